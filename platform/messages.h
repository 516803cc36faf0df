#pragma once
// The window message record the EAs send, and the list of every EA message the desk knows.
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// One EA message. Result is 0 when the handler starts; what it holds at the end is the answer.
struct TMessage {
    int32_t Msg = 0;
    int32_t WParam = 0;
    int32_t LParam = 0;
    int32_t Result = 0;
};
static_assert(sizeof(TMessage) == 16);

constexpr int32_t WM_COPYDATA = 0x004A;
constexpr int32_t WM_APP = 0x8000;

// What a message's WParam names.
enum class WParamIs : uint8_t {
    Nothing, // a value of its own, or nothing
    EA,      // the EA ID of the EA that sends it
    Leg,     // the OrderID of a leg
};

// The part of the desk whose handler answers a message.
enum class MsgOwner : uint8_t {
    None,             // no handler: the default handling answers 0
    PriceFeed,        // the quotes, the account, the character box and the EAs' parameters
    OpeningHandshake, // the questions and reports that open a leg
    Closing,          // the close question and the close trigger
    CloseReports,     // a closed leg's time, price and profit
    Failures,         // a failed leg, a cancel and the EA's counter-order notices
};

namespace EAMsg {

// The answer of a message that depends on the desk's state.
inline constexpr std::nullopt_t kVaries = std::nullopt;

// When a message's answer waits until every change the desk made before it is on disk: an
// answer an EA acts on must not outlive a crash that takes the change back. The answer that
// tells the EA to do nothing (`idle`) goes at once: whatever a crash takes back, the EA did
// nothing on the strength of it.
struct Wait {
    enum Kind : uint8_t { Never, Always, UnlessIdle } kind;
    int32_t idle;
};
inline constexpr Wait kNever{Wait::Never, 0};
inline constexpr Wait kAlways{Wait::Always, 0};
constexpr Wait UnlessIdle(int32_t idle) {
    return Wait{Wait::UnlessIdle, idle};
}

// Every message of the EA protocol, once: the name of the desk's handler of it, its number,
// the part that owns the handler, what its WParam names (the EA that sends it, the OrderID of
// a leg, or nothing), whether it reports what the EA did to that leg, the answer when it never
// varies, and whether its answer waits until the desk's changes are on disk (always, never,
// or unless it is the answer that tells the EA to do nothing). Everything else about the
// protocol is read from this list.
// clang-format off
#define QUORVEL_EA_MESSAGES(X)                                                                               \
    /* quotes and the price store */                                                                         \
    X(NewDataBid,                  WM_APP + 400, PriceFeed,        EA,      false, 2,       kNever)          \
    X(NewDataAsk,                  WM_APP + 401, PriceFeed,        EA,      false, 1,       kNever)          \
    /* sent by some EAs; never had a handler */                                                              \
    X(Reserved402,                 WM_APP + 402, None,             Nothing, false, 0,       kNever)          \
    X(NewDataAccount,              WM_APP + 403, PriceFeed,        EA,      false, 4,       kNever)          \
    X(DataComplete,                WM_APP + 404, PriceFeed,        EA,      false, 5,       kNever)          \
    X(NewDataCompanyName,          WM_COPYDATA,  PriceFeed,        EA,      false, 6,       kNever)          \
    /* orders: hand-shake, closing, reports and failures */                                                  \
    X(OrderQuestion,               WM_APP + 500, OpeningHandshake, EA,      false, kVaries, UnlessIdle(-1))  \
    X(GetOrderType,                WM_APP + 501, OpeningHandshake, Leg,     false, kVaries, kAlways)         \
    X(GetOrderLots,                WM_APP + 502, OpeningHandshake, Leg,     false, kVaries, kAlways)         \
    X(OrderOpened,                 WM_APP + 503, OpeningHandshake, Leg,     true,  0,       kAlways)         \
    X(OrderClosed,                 WM_APP + 504, CloseReports,     Leg,     true,  0,       kAlways)         \
    X(OrderError,                  WM_APP + 505, OpeningHandshake, Leg,     true,  0,       kAlways)         \
    X(OrderOpenPrice,              WM_APP + 506, OpeningHandshake, Leg,     true,  0,       kAlways)         \
    X(OrderCloseQuestions,         WM_APP + 507, Closing,          Leg,     false, kVaries, UnlessIdle(0))   \
    X(OrderClosePrice,             WM_APP + 508, CloseReports,     Leg,     true,  0,       kAlways)         \
    X(OrderProfitLoss,             WM_APP + 509, CloseReports,     Leg,     true,  0,       kAlways)         \
    X(GetOrderID,                  WM_APP + 510, OpeningHandshake, Nothing, false, kVaries, kAlways)         \
    X(RetryOrderExecution,         WM_APP + 511, Failures,         Leg,     true,  kVaries, kAlways)         \
    X(CancelOrder,                 WM_APP + 512, Failures,         Leg,     true,  0,       kAlways)         \
    X(GetTriggerPrice,             WM_APP + 513, OpeningHandshake, Leg,     false, kVaries, kAlways)         \
    X(ShowEAMessage,               WM_APP + 514, Failures,         Leg,     true,  0,       kAlways)         \
    X(ParamCounterCheckSeconds,    WM_APP + 515, PriceFeed,        EA,      false, 0,       kNever)          \
    X(GetTriggerPriceClose,        WM_APP + 516, Closing,          Leg,     false, kVaries, kAlways)         \
    /* parameter questions answered from the settings bar */                                                 \
    X(GetEALoopTime,               WM_APP + 600, PriceFeed,        Nothing, false, kVaries, kNever)          \
    X(GetEARequoteWaitMS,          WM_APP + 601, PriceFeed,        Nothing, false, 0,       kNever)          \
    X(GetEAMaxRequotes,            WM_APP + 602, PriceFeed,        Nothing, false, kVaries, kNever)          \
    X(GetEASlippage,               WM_APP + 603, PriceFeed,        Nothing, false, kVaries, kNever)          \
    X(GetEAMaxCounterCheckSeconds, WM_APP + 604, PriceFeed,        Nothing, false, kVaries, kNever)
// clang-format on

// The messages by name: EAMsg::OrderQuestion is WM_APP + 500.
#define QUORVEL_EA_MESSAGE_NUMBER(name, number, owner, wparam, reports, answer, waits) name = number,
enum Number : int32_t { QUORVEL_EA_MESSAGES(QUORVEL_EA_MESSAGE_NUMBER) };
#undef QUORVEL_EA_MESSAGE_NUMBER

// One line of the list.
struct Message {
    Number number;
    std::string_view name; // the handler's
    MsgOwner owner;
    WParamIs wparam;
    bool reports;                  // the EA reports what it did to the leg its WParam names
    std::optional<int32_t> answer; // none: it varies
    Wait waits;                    // when its answer waits for the disk
};

#define QUORVEL_EA_MESSAGE_LINE(name, number, owner, wparam, reports, answer, waits)                         \
    Message{name, #name, MsgOwner::owner, WParamIs::wparam, reports, answer, waits},
inline constexpr Message kProtocol[] = {QUORVEL_EA_MESSAGES(QUORVEL_EA_MESSAGE_LINE)};
#undef QUORVEL_EA_MESSAGE_LINE

// What a message's WParam names: the EA that sends it (the quotes, the account, the character
// box, the order question and the counter-check seconds), a leg (the order messages but for
// the order question and the ticket lookup) or nothing. A switch, as the link asks it of
// every message.
#define QUORVEL_EA_MESSAGE_CASE(name, number, owner, wparam, reports, answer, waits)                         \
    case name:                                                                                               \
        return WParamIs::wparam;
constexpr WParamIs WhatWParamNames(int32_t msg) {
    switch (msg) {
        QUORVEL_EA_MESSAGES(QUORVEL_EA_MESSAGE_CASE)
    default:
        return WParamIs::Nothing;
    }
}
#undef QUORVEL_EA_MESSAGE_CASE
constexpr bool WParamNamesEA(int32_t msg) {
    return WhatWParamNames(msg) == WParamIs::EA;
}

} // namespace EAMsg

// The place of a message number in the list; -1 for a number the protocol does not have.
// (Indices rather than pointers: the sanitizers' null checks are no constant expressions.)
constexpr int MessageIndex(int32_t msg) {
    for (size_t i = 0; i < std::size(EAMsg::kProtocol); ++i)
        if (EAMsg::kProtocol[i].number == msg) return static_cast<int>(i);
    return -1;
}

// The list's line of a message number; null for a number the protocol does not have.
inline const EAMsg::Message* FindMessage(int32_t msg) {
    const int i = MessageIndex(msg);
    return i < 0 ? nullptr : &EAMsg::kProtocol[i];
}

// The handler's name of a message number ("OrderQuestion"); empty for an unknown number.
constexpr std::string_view MessageName(int32_t msg) {
    const int i = MessageIndex(msg);
    return i < 0 ? std::string_view() : EAMsg::kProtocol[i].name;
}

// The answer a message always gets; none when it varies or the number is unknown.
constexpr std::optional<int32_t> FixedAnswer(int32_t msg) {
    const int i = MessageIndex(msg);
    return i < 0 ? std::nullopt : EAMsg::kProtocol[i].answer;
}

// Whether a message reports what its EA did to the leg its WParam names (a ticket, a fill, a
// close, a failure, a cancel, a notice on its counter order).
constexpr bool ReportsOnLeg(int32_t msg) {
    const int i = MessageIndex(msg);
    return i >= 0 && EAMsg::kProtocol[i].reports;
}

// The terminal machine behind a connection of the remote link, as the link authenticated it:
// its enrolled name, where the connection comes from ("host:port") and the EA IDs it was
// enrolled with (inclusive ranges, ascending).
struct RemoteMachine {
    std::string name;
    std::string address;
    std::vector<std::pair<int32_t, int32_t>> eaIds;

    bool Owns(int32_t ea) const {
        for (const auto& [first, last] : eaIds)
            if (ea >= first && ea <= last) return true;
        return false;
    }
    // "1-5,9", as LinkMachines.ini writes them.
    std::string IdsText() const {
        std::string s;
        for (const auto& [first, last] : eaIds) {
            if (!s.empty()) s += ',';
            s += std::to_string(first);
            if (last != first) s += "-" + std::to_string(last);
        }
        return s;
    }
};

// Who sent a message, as far as the link can tell: the one EA its connection has spoken for
// (the EA IDs that the connection's records named), or none. A connection that has named no
// EA yet, has named more than one, or said that several EAs share it speaks for none. A
// connection of the remote link also names its machine; the local socket names none.
struct MessageSender {
    MessageSender(int32_t sender = 0, std::shared_ptr<const RemoteMachine> from = nullptr)
        : ea(sender), machine(std::move(from)) {}
    int32_t ea = 0;                               // 0: not known
    std::shared_ptr<const RemoteMachine> machine; // null: the local socket
};

// A record a client sends on its own connection, never an EA message: the EAs behind this
// connection are many (a program that forwards several EAs' messages), so the desk takes
// none of its records for one EA's. The desk answers kSharedConnectionTaken; a desk that
// does not know the record answers 0, as for any number without a handler.
constexpr int32_t kSharedConnection = -0x5145; // no window message has a negative number
constexpr int32_t kSharedConnectionTaken = 1;

// Whether the answer `m` (its Result set) must wait until the desk's changes are on disk. A
// number the protocol does not have never waits.
constexpr bool AnswerWaitsForDisk(const TMessage& m) {
    const int i = MessageIndex(m.Msg);
    if (i < 0) return false;
    const EAMsg::Wait w = EAMsg::kProtocol[i].waits;
    return w.kind == EAMsg::Wait::Always || (w.kind == EAMsg::Wait::UnlessIdle && m.Result != w.idle);
}

// A message as an operator or a script names it: the desk's handler of it ("DataComplete"), or
// its number as the protocol writes it ("WM_APP+404", "wm_app + 0x194", "WM_APP", "WM_COPYDATA",
// without regard to case or blanks), or a plain number (decimal, or hexadecimal after "0x"),
// any 32-bit value; none for any other text.
inline std::optional<int32_t> ParseMessage(std::string_view text) {
    for (const EAMsg::Message& m : EAMsg::kProtocol)
        if (text == m.name) return m.number;
    std::string s;
    for (const char c : text)
        if (c != ' ' && c != '\t') s += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (s == "WM_COPYDATA") return WM_COPYDATA;
    int64_t base = 0;
    std::string_view rest = s;
    if (rest.substr(0, 6) == "WM_APP") {
        base = WM_APP;
        rest.remove_prefix(6);
        if (rest.empty()) return WM_APP;
        if (rest[0] != '+') return std::nullopt;
        rest.remove_prefix(1);
    }
    const bool hex = rest.size() > 2 && rest[0] == '0' && rest[1] == 'X';
    if (hex) rest.remove_prefix(2);
    if (rest.empty() || (rest[0] == '-' && (hex || base != 0))) return std::nullopt;
    int64_t v = 0;
    const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v, hex ? 16 : 10);
    if (r.ec != std::errc() || r.ptr != rest.data() + rest.size()) return std::nullopt;
    v += base;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

} // namespace quorvel
