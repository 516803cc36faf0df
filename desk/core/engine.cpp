// Helpers shared by the opening and the closing of transactions.
#include "desk/core/engine.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvel {

namespace {

// Compared as whole milliseconds and strictly: an EA silent for exactly 60000 ms still counts as
// present, and at 60001 ms it is gone.
constexpr int64_t kGoneAfterMs = 60000; // an EA silent for longer is gone

} // namespace

// Only the per-leg memory is cleared; lastHeard is left, so an EA's silence keeps counting across
// a reopened list, while WasHandedOut is false for every leg until new hand-outs.
void EngineState::ForgetLegs() {
    handedOut.clear();
    refusedReports.clear();
    refusedLegs.clear();
    openDelays.clear();
    closeDelays.clear();
    pendingTimes.clear();
    closeTimes.clear();
}

// The watch registers itself with the list and deregisters in its destructor, so the list must
// outlive it; copying is deleted because the list keeps this address.
ListClosedWatch::ListClosedWatch(ClientDataSet& list, std::function<void()> closed)
    : m_list(list), m_closed(std::move(closed)) {
    m_list.AddObserver(this);
}

ListClosedWatch::~ListClosedWatch() {
    m_list.RemoveObserver(this);
}

// A Reset while the list stays active (a reload) does not count as a close, and edits or appends
// never do.
void ListClosedWatch::DataChanged(Change change, int /*row*/) {
    if (change == Change::Reset && !m_list.Active()) m_closed();
}

// Worked example: newer Ask 105 and Bid 103, older Ask 100 and Bid 100, give x = (5 + 3) / 2 = 4;
// with rePRIDynamic 2 the tolerance is 2 * 103 / 100 = 2.06, so the trend is +1.
int EngineContext::GetTrend(int first, int second) const {
    // Both IDs index the quote arrays: an ID outside them has no quote and no trend.
    if (first < 1 || first > kMaxEAs || second < 1 || second > kMaxEAs) return 0;
    const PriceStore& p = prices;
    // Two quotes this desk received are compared by when they came in, so that a step of the
    // local time between them changes nothing; otherwise by their local times.
    const bool received = p.Time[first] == p.TimeStamped[first] && p.Time[second] == p.TimeStamped[second];
    const EAArray<TDateTime>& time = received ? p.TimeReceived : p.Time;
    // Equal times make `second` the newer quote.
    const bool firstNewer = time[first] > time[second];
    const int newer = firstNewer ? first : second;
    const int older = firstNewer ? second : first;
    // The limit is compared directly with the difference of two time values, so it must be in
    // their unit.
    if (std::fabs(time[first] - time[second]) > limits.CONNECTION_TIMEOUT) return 0;
    // The move of the mid price in points, computed on the whole points the EAs sent: a mid
    // price that did not move is exactly 0.
    const double x = static_cast<double>((p.Ask[newer] - p.Ask[older]) + (p.Bid[newer] - p.Bid[older])) / 2.0;
    const double tol = controls.RealValue(Ctl::rePRIDynamic) * static_cast<double>(p.Bid[newer]) / 100.0;
    if (x > tol) return 1;
    if (-tol > x) return -1;
    return 0;
}

TDateTime EngineContext::GetDelayPos2Time(const ClockReading& now) const {
    // TDateTime counts days, so the spin's milliseconds are divided by 86400000; 1500 ms adds
    // about 0.0000174.
    return now.local + static_cast<double>(controls.SpinValue(Ctl::seDelayPos2)) / 86400000.0;
}

// A connection that speaks for an EA skips the WParam lookup; a leg never handed out leaves ea at
// 0, which is invalid, so no time is noted. MayReturnToOpen reads the times noted here.
void EngineContext::NoteSender(const TMessage& m, const MessageSender& from) {
    int ea = from.ea;
    switch (ea != 0 ? WParamIs::Nothing : EAMsg::WhatWParamNames(m.Msg)) {
    case WParamIs::EA:
        ea = m.WParam;
        break;
    case WParamIs::Leg: {
        const auto it = state.handedOut.find(m.WParam);
        if (it != state.handedOut.end()) ea = it->second.ea;
        break;
    }
    case WParamIs::Nothing:
        break;
    }
    if (IsValidEAID(ea)) state.lastHeard[static_cast<size_t>(ea)] = clock.Monotonic();
}

bool EngineContext::RefuseForeignReport(TMessage& m, const MessageSender& from) {
    if (from.ea == 0 || !ReportsOnLeg(m.Msg)) return false;
    const auto it = state.handedOut.find(m.WParam);
    if (it == state.handedOut.end() || it->second.ea == from.ea) return false;
    m.Result = 0;
    // Result is set to 0 before the duplicate check, so a repeated refusal still answers 0 but
    // shows nothing again.
    if (!state.refusedReports.insert({m.WParam, from.ea, m.Msg}).second) return true;
    const std::string order = std::to_string(m.WParam), sender = std::to_string(from.ea),
                      holder = std::to_string(it->second.ea);
    if (m.Msg == EAMsg::OrderOpened) {
        // The EA holds a position that the list does not track.
        view.Beep();
        view.ShowNotification(
            "UNTRACKED POSITION: MANUAL CLOSE REQUIRED: OrderNo=" + std::to_string(m.LParam) + " - Order " +
            order + " is held by EA=" + holder + ", not by EA=" + sender);
        return true;
    }
    view.ShowNotification("REPORT IGNORED: EA=" + sender + " does not hold Order " + order +
                          " (EA=" + holder + " does): " + std::string(MessageName(m.Msg)) + " " +
                          std::to_string(m.LParam));
    return true;
}

// `out` is reset first, so a false return leaves it empty. A recorded hand-out decides alone;
// otherwise k = -1 reads EAID and k = 0..9 read ID1 + k, which relies on ID1..ID10 being
// consecutive enumerators.
bool EngineContext::ClaimantsOf(int32_t orderID, LegClaimants& out) const {
    out = {};
    if (!orders.m_CDSOrderliste.Active() || orders.LookupLeg(orderID, LegColumn::OrderID).IsNull())
        return false;
    const auto it = state.handedOut.find(orderID);
    if (it != state.handedOut.end()) {
        out.handedTo = it->second.ea;
        return true;
    }
    const int32_t counter = orders.GetCounterOrderID(orderID);
    for (const int32_t leg : {orderID, counter}) {
        // A missing counter order reads as -1 and is skipped.
        if (leg == -1) continue;
        for (int k = -1; k < 10; ++k) {
            const LegColumn c =
                k < 0 ? LegColumn::EAID : static_cast<LegColumn>(static_cast<int>(LegColumn::ID1) + k);
            const Variant v = orders.LookupLeg(leg, c);
            if (!v.IsNull() && v.AsInteger() > 0) out.named.push_back(v.AsInteger());
        }
    }
    std::sort(out.named.begin(), out.named.end());
    out.named.erase(std::unique(out.named.begin(), out.named.end()), out.named.end());
    return true;
}

// With no hand-out, owning any one named EA is enough; a leg naming no EA is Foreign to every
// machine.
EngineContext::LegRight EngineContext::RightToLeg(const TMessage& m, const MessageSender& from,
                                                  LegClaimants* claimants) const {
    if (!from.machine || EAMsg::WhatWParamNames(m.Msg) != WParamIs::Leg) return LegRight::None;
    LegClaimants c;
    if (!ClaimantsOf(m.WParam, c)) return LegRight::None;
    bool holds = false;
    if (c.handedTo != 0)
        holds = from.machine->Owns(c.handedTo);
    else
        for (const int32_t ea : c.named) holds = holds || from.machine->Owns(ea);
    if (claimants) *claimants = std::move(c);
    return holds ? LegRight::Holds : LegRight::Foreign;
}

bool EngineContext::RefuseForeignLeg(TMessage& m, const MessageSender& from) {
    LegClaimants c;
    if (RightToLeg(m, from, &c) != LegRight::Foreign) return false;
    m.Result = 0;
    const std::string& machine = from.machine->name;
    // Duplicates are keyed by the machine's name, so two machines sharing a name are told only
    // once between them.
    if (!state.refusedLegs.insert({machine, m.WParam, m.Msg}).second) return true;
    std::string holder;
    if (c.handedTo != 0) {
        holder = "EA=" + std::to_string(c.handedTo) + " holds it";
    } else if (c.named.empty()) {
        holder = "it names no EA";
    } else {
        holder = "its EAs: ";
        for (size_t i = 0; i < c.named.size(); ++i) holder += (i ? ", " : "") + std::to_string(c.named[i]);
    }
    const std::string leg = "Order " + std::to_string(m.WParam) + " is not a leg of machine \"" + machine +
                            "\" (EA IDs " + from.machine->IdsText() + "; " + holder + ")";
    if (m.Msg == EAMsg::OrderOpened) {
        // The machine reports a position that the list does not track.
        view.Beep();
        view.ShowNotification(
            "UNTRACKED POSITION: MANUAL CLOSE REQUIRED: OrderNo=" + std::to_string(m.LParam) + " - " + leg);
        return true;
    }
    if (ReportsOnLeg(m.Msg)) {
        view.ShowNotification("REPORT IGNORED: " + leg + ": " + std::string(MessageName(m.Msg)) + " " +
                              std::to_string(m.LParam));
        return true;
    }
    view.ShowNotification("QUESTION REFUSED: " + leg + ": " + std::string(MessageName(m.Msg)));
    return true;
}

// operator[] creates an entry with ea 0 on the first hand-out. Example: handed to 3 and then 7
// gives ea 7, earlier 3 and reported false; OrderOpened uses this to spot a second ticket.
void EngineContext::NoteHandOut(int32_t orderID, int ea) {
    EngineState::HandOut& h = state.handedOut[orderID];
    if (h.ea == ea) return;
    if (h.ea != 0) {
        h.earlier = h.ea;
        h.reported = false;
    }
    h.ea = ea;
}

bool EngineContext::MayReturnToOpen(int32_t orderID) const {
    const auto it = state.handedOut.find(orderID);
    if (it == state.handedOut.end()) return true;
    const int ea = it->second.ea;
    // An EA ID out of range cannot be checked for silence, so the leg may go back.
    if (!IsValidEAID(ea)) return true;
    // In whole milliseconds, the resolution of the clock.
    const double silentMs = (clock.Monotonic() - state.lastHeard[static_cast<size_t>(ea)]) * 86400000.0;
    return std::llround(silentMs) > kGoneAfterMs;
}

} // namespace quorvel
