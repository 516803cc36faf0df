// The opening hand-shake: an EA collects its Pending leg, reads direction, lots and trigger
// price, and reports ticket, error or fill; the second fill stores the achieved open spread.
#include <gtest/gtest.h>

#include "openingfixture.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Short names for the message codes given to Send. Each one is answered through the message's
// result value.
constexpr int32_t QUESTION = EAMsg::OrderQuestion, TYPE = EAMsg::GetOrderType, LOTS = EAMsg::GetOrderLots,
                  OPENED = EAMsg::OrderOpened, ERROR = EAMsg::OrderError, PRICE = EAMsg::OrderOpenPrice,
                  BY_TICKET = EAMsg::GetOrderID, TRIGGER = EAMsg::GetTriggerPrice;

// Triggered sets EA 1's ask to 123456 and EA 2's bid to 123475, five-decimal prices as integers.
// Their difference, 1.23456 − 1.23475 = −0.00019, equals the target spread, so the order triggers.
// For a sell-only order the Pending leg checked is buy + 1. Callers rely on the sell leg's ID
// always being the returned ID + 1.
struct Handshake : OpeningDesk {
    // A transaction triggered on buy EA 1 (ask 1.23456) and sell EA 2 (bid 1.23475).
    int Triggered(const Order& o) {
        SetQuote(1, 123440, 123456);
        SetQuote(2, 123475, 123480);
        const int buy = Place(o);
        desk->CheckOrders();
        EXPECT_EQ(Int(o.buySell == 2 ? buy + 1 : buy, "Status"), stPending);
        return buy;
    }
    int Triggered() {
        Order o;
        o.spread = -0.00019;
        return Triggered(o);
    }
    // Reset starts each loop case from a reopened order list and a last-trade table filled with
    // 0.0. It also clears the notifications and beeps the fake view recorded, so the counts apply
    // to one case only.
    void Reset() {
        desk->orders.m_CDSOrderliste.Close();
        desk->orders.OpenOrderList();
        desk->trigger.LastTrades().Fill(0.0);
        view.notifications.clear();
        view.beeps = 0;
    }
    // Status and other integer fields are set as 32-bit Variants through I.
    Variant I(int v) { return Variant(static_cast<int32_t>(v)); }
};

TEST_F(Handshake, TwoEAsTakeATransactionFromTriggerToCloseCondition) {
    Order o;
    o.spread = -0.00019;
    o.lots = 0.29;
    o.slippage = true;
    const int buy = Triggered(o), sell = buy + 1;
    ASSERT_EQ(Send(QUESTION, 1), buy);
    ASSERT_EQ(Send(QUESTION, 2), sell);
    EXPECT_EQ(Send(TYPE, buy), 1);
    EXPECT_EQ(Send(TYPE, sell), 2);
    // Lots go over the link in hundredths, so 0.29 lots is answered as 29.
    EXPECT_EQ(Send(LOTS, buy), 29);
    EXPECT_EQ(Send(TRIGGER, buy), 123456);
    EXPECT_EQ(Send(TRIGGER, sell), 123475);
    // Each OPENED report answers 0 and makes one beep, which is where the two beeps counted at the
    // end come from.
    EXPECT_EQ(Send(OPENED, buy, 9001), 0);
    EXPECT_EQ(Send(OPENED, sell, 9002), 0);
    EXPECT_EQ(Send(QUESTION, 1), -1); // nothing Pending any more
    // After only the first fill the leg is Opened and TO_Spread stays null. The spread is stored
    // only when the second fill arrives.
    EXPECT_EQ(Send(PRICE, buy, 123456), 0);
    EXPECT_EQ(Int(buy, "Status"), stOpened);
    EXPECT_TRUE(Get(buy, "TO_Spread").IsNull());
    EXPECT_EQ(Send(PRICE, sell, 123470), 0);
    for (int id : {buy, sell}) {
        EXPECT_EQ(Int(id, "Status"), stCloseCond);
        // The achieved spread is buy fill minus sell fill: 1.23456 − 1.23470 = −0.00014, five
        // points short of the −0.00019 target.
        EXPECT_DOUBLE_EQ(Real(id, "TO_Spread"), -0.00014);
        EXPECT_NEAR(Real(id, "CloseSpread"), -0.00014, 1e-12); // -0.00009 less the 0.00005 slippage
    }
    EXPECT_DOUBLE_EQ(Real(buy, "Kurs"), 1.23456);
    EXPECT_DOUBLE_EQ(Real(sell, "Kurs"), 1.23470);
    EXPECT_EQ(Int(buy, "Ticket"), 9001);
    // A ticket lookup passes 0 in wParam and the ticket in lParam.
    EXPECT_EQ(Send(BY_TICKET, 0, 9002), sell);
    EXPECT_EQ(view.beeps, 2);
    EXPECT_TRUE(view.stopBoxes.empty());
}

// An EA with a Pending leg gets that leg's ID. Standby, no work, or an EA ID of 0, negative or
// above 20 gives −1.
TEST_F(Handshake, AnOrderQuestionAnswersMinusOneForNone) {
    const int buy = Triggered();
    struct Case {
        const char* what;
        bool standby;
        int ea;
        int result;
    };
    const Case cases[] = {
        {"the leg of EA 1", false, 1, buy}, {"again the same leg", false, 1, buy},
        {"Standby", true, 1, -1},           {"an EA without work", false, 3, -1},
        {"EA ID 0", false, 0, -1},          {"EA ID beyond the tables", false, 21, -1},
        {"negative EA ID", false, -5, -1},
    };
    for (const Case& c : cases) {
        // The Standby box is set before each question, so a case can block the hand-out even after
        // earlier cases handed it out.
        controls.checked[Ctl::chkbStandby] = c.standby;
        EXPECT_EQ(Send(QUESTION, c.ea), c.result) << c.what;
    }
    EXPECT_EQ(Int(buy, "Status"), stPending); // handing out changes nothing
    // With the order list closed the question finds nothing and answers −1.
    desk->orders.CloseOrderList();
    controls.checked[Ctl::chkbStandby] = false;
    EXPECT_EQ(Send(QUESTION, 1), -1);
}

// Once an EA has more than one Pending leg, only its newest counts. A delay on the newest holds
// back the older ones as well.
TEST_F(Handshake, OnlyTheEAsNewestPendingLegIsConsidered) {
    // A pause of zero lets the second transaction reach Pending in the next check, which the
    // ASSERT below requires.
    desk->settings.combinationPauseMS = 0;
    const int older = Triggered();
    Order o;
    o.spread = -0.00019;
    const int newer = Place(o);
    desk->CheckOrders();
    ASSERT_EQ(Int(newer, "Status"), stPending);
    EXPECT_EQ(Send(QUESTION, 1), newer);
    // While the newer one is delayed, the older is not handed out either.
    Set(newer, "OpenDelayUntil", Variant(clock.Now() + 1.0 / 86400.0));
    EXPECT_EQ(Send(QUESTION, 1), -1);
    // Reporting the newer leg opened takes it out of Pending, so the older leg is next.
    Send(OPENED, newer, 5);
    EXPECT_EQ(Send(QUESTION, 1), older);
}

// 0.25 / 86400 days is 250 ms. At 249 ms the leg is still held, and at exactly 250 ms it is handed
// out, so the delay time itself counts as over.
TEST_F(Handshake, ADelayedLegGoesFromItsDelayTimeOn) {
    const int buy = Triggered();
    Set(buy, "OpenDelayUntil", Variant(clock.Now() + 0.25 / 86400.0));
    clock.AdvanceSeconds(0.249);
    EXPECT_EQ(Send(QUESTION, 1), -1);
    clock.AdvanceSeconds(0.001);
    EXPECT_EQ(Send(QUESTION, 1), buy);
}

// The cases of a step of the local time: forward or back by an hour, then the time that passes.
struct Step {
    // stepSeconds shifts the local time, and afterSeconds is the time that actually passes
    // afterwards.
    const char* what;
    double stepSeconds;
    double afterSeconds;
    bool over;
};

// The 250 ms delay must expire by elapsed time alone. An hour's jump either way must neither free
// the leg early nor hold it an hour longer.
TEST_F(Handshake, ADelayLastsItsMillisecondsWhateverTheLocalTimeDoes) {
    const Step cases[] = {
        {"an hour back, within the delay", -3600, 0.249, false},
        {"an hour back, the delay over", -3600, 0.251, true},
        {"an hour ahead, within the delay", 3600, 0.249, false},
        {"an hour ahead, the delay over", 3600, 0.251, true},
    };
    // Delay mode with 250 ms in seDelayPos2 gives the second leg of this rising case its delay.
    controls.checked[Ctl::chkbDelayMode] = true;
    controls.text[Ctl::seDelayPos2] = "250";
    for (const Step& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        // Rising from buy EA 1 to sell EA 2: the sell leg follows by the delay.
        SetQuote(1, 120000, 120010, 200);
        SetQuote(2, 120020, 120040, 0);
        const int buy = Place(), sell = buy + 1;
        desk->CheckOrders();
        ASSERT_EQ(Int(sell, "Status"), stPending);
        const TDateTime until = Real(sell, "OpenDelayUntil");
        ASSERT_EQ(Send(QUESTION, 1), buy);
        // The step comes after EA 1 has collected the buy leg, so only the sell leg's wait is
        // affected.
        clock.StepSeconds(c.stepSeconds);
        clock.AdvanceSeconds(c.afterSeconds);
        EXPECT_EQ(Send(QUESTION, 2), c.over ? sell : -1);
        // The stored delay time stays as it was set, even though the local time has moved.
        EXPECT_EQ(Real(sell, "OpenDelayUntil"), until); // stored and shown as it was set
    }
}

// A Pending leg goes back to To Open after a minute of elapsed time, 30 s being within that minute
// and 61 s beyond it, however the local clock jumps. Both legs go back together.
TEST_F(Handshake, APendingLegGoesBackAfterItsMinuteWhateverTheLocalTimeDoes) {
    const Step cases[] = {
        {"an hour back, 30 s later", -3600, 30, false},
        {"an hour back, 61 s later", -3600, 61, true},
        {"an hour ahead, 30 s later", 3600, 30, false},
        {"an hour ahead, 61 s later", 3600, 61, true},
    };
    for (const Step& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        const int buy = Triggered(), sell = buy + 1;
        const TDateTime pending = Real(buy, "PendingTime");
        clock.StepSeconds(c.stepSeconds);
        clock.AdvanceSeconds(c.afterSeconds);
        desk->TimerResetPendingTimer();
        for (int id : {buy, sell}) EXPECT_EQ(Int(id, "Status"), c.over ? stToOpen : stPending);
        if (!c.over) {
            // A leg that stays Pending keeps its original PendingTime.
            EXPECT_EQ(Real(buy, "PendingTime"), pending);
        }
    }
}

// An ended transaction earns its credit between 60 and 300 seconds after it was cancelled
// (timed from when it triggered) or closed, whatever the local time did meanwhile.
TEST_F(Handshake, AnEndedTransactionEarnsItsCreditWhateverTheLocalTimeDoes) {
    const Step cases[] = {
        {"an hour back, 30 s later", -3600, 30, false},
        {"an hour back, 90 s later", -3600, 90, true},
        {"an hour ahead, 30 s later", 3600, 30, false},
        {"an hour ahead, 90 s later", 3600, 90, true},
    };
    // With both boxes checked, cancelled and closed transactions both add to seMaxAutoTrades. It
    // starts at 0 in each case, so a credit shows as 1.
    controls.checked[Ctl::chkbAddCanT] = true;
    controls.checked[Ctl::chkbAddCloT] = true;
    for (bool closed : {false, true})
        for (const Step& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (closed ? ", closed" : ", cancelled"));
            Reset();
            controls.text[Ctl::seMaxAutoTrades] = "0";
            desk->TimerResetPendingTimer(); // the sweep has seen the list
            const int buy = Triggered(), sell = buy + 1;
            if (closed) {
                ASSERT_EQ(Send(QUESTION, 1), buy);
                ASSERT_EQ(Send(QUESTION, 2), sell);
                Send(OPENED, buy, 9001);
                Send(OPENED, sell, 9002);
                // Opening 600 s after the trigger shows that a closed transaction is timed from
                // its close. Otherwise 30 s after the close would already be past the 60 s mark.
                clock.AdvanceSeconds(600); // opened long after it triggered
                Send(EAMsg::OrderClosed, buy);
                Send(EAMsg::OrderClosed, sell);
                ASSERT_EQ(Int(buy, "Status"), stClosed);
            } else {
                // Cancelling by status alone is timed from the trigger, so 30 s is too early and
                // 90 s falls within the 60 to 300 s window.
                Set(buy, "Status", I(stCanceled));
                Set(sell, "Status", I(stCanceled));
            }
            clock.StepSeconds(c.stepSeconds);
            clock.AdvanceSeconds(c.afterSeconds);
            desk->TimerResetPendingTimer();
            EXPECT_EQ(controls.SpinValue(Ctl::seMaxAutoTrades), c.over ? 1 : 0);
        }
}

// A leg marked OpenAfterCounterOrder is released only when its counter order is Opened or in Close
// Condition. A Closed or Canceled counter cancels the leg. Any other status, or a FirstOrderID
// that matches no order, keeps it Pending.
TEST_F(Handshake, ASequentialLegFollowsItsCounterOrder) {
    struct Case {
        int counterStatus; // -2: no counter order
        int result;        // 1: released
        int status;
    };
    const Case cases[] = {
        {stOpened, 1, stPending},   {stCloseCond, 1, stPending}, {stCanceled, -1, stCanceled},
        {stClosed, -1, stCanceled}, {stToOpen, -1, stPending},   {stPending, -1, stPending},
        {stToClose, -1, stPending}, {-2, -1, stPending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counterStatus);
        Reset();
        const int buy = Triggered(), sell = buy + 1;
        Set(sell, "OpenAfterCounterOrder", Variant(true));
        if (c.counterStatus == -2)
            Set(sell, "FirstOrderID", I(999));
        else
            Set(buy, "Status", I(c.counterStatus));
        // One second passes so that OpenDelayUntil, set to the release time, can be told apart
        // from the trigger time.
        clock.AdvanceSeconds(1);
        EXPECT_EQ(Send(QUESTION, 2), c.result == 1 ? sell : -1);
        EXPECT_EQ(Int(sell, "Status"), c.status);
        if (c.result == 1)
            EXPECT_EQ(Real(sell, "OpenDelayUntil"), clock.Now());
        else
            EXPECT_TRUE(Get(sell, "OpenDelayUntil").IsNull());
    }
}

// The newer sell leg waits on a counter order that is already closed. The first question cancels
// it and answers −1, and only the next question reaches EA 2's older leg.
TEST_F(Handshake, ALegWaitingOnAClosedCounterFreesTheEAsOlderLegs) {
    desk->settings.combinationPauseMS = 0;
    const int older = Triggered();
    const int newer = Triggered();
    Set(newer + 1, "OpenAfterCounterOrder", Variant(true));
    Set(newer, "Status", I(stClosed));
    EXPECT_EQ(Send(QUESTION, 2), -1); // the waiting leg is cancelled
    EXPECT_EQ(Send(QUESTION, 2), older + 1);
}

TEST_F(Handshake, DirectionLotsAndTriggerPriceOnTheLink) {
    const int buy = Triggered(), sell = buy + 1;
    struct Case {
        double value; // lots; trigger price; <0: null
        int32_t lots, trigger;
    };
    const Case cases[] = {
        {0.29, 29, 29},  {0.1, 10, 10},
        {1.0, 100, 100}, {0.125, 12, 12},                        // halves go to the even neighbour
        {0.375, 38, 38}, {30000000.0, -1294967296, -1294967296}, // the low 32 bits of 3,000,000,000
        {-1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Set(buy, "Lots", c.value < 0 ? Variant() : Variant(c.value));
        Set(buy, "TrigOpenKurs", c.value < 0 ? Variant() : Variant(c.value / 1000.0));
        EXPECT_EQ(Send(LOTS, buy), c.lots);
        EXPECT_EQ(Send(TRIGGER, buy), c.trigger);
    }
    EXPECT_EQ(Send(TRIGGER, sell), 123475);
    EXPECT_EQ(Send(TYPE, buy), 1);
    EXPECT_EQ(Send(TYPE, sell), 2);
    // With OrderType set to otNone the sell leg still answers 2.
    Set(sell, "OrderType", I(otNone));
    EXPECT_EQ(Send(TYPE, sell), 2);
    // An order ID not in the list answers 0 to each of these questions. Once the list is closed,
    // lots and trigger answer −1.
    for (int32_t msg : {TYPE, LOTS, TRIGGER}) EXPECT_EQ(Send(msg, 777), 0) << msg;
    desk->orders.CloseOrderList();
    EXPECT_EQ(Send(LOTS, buy), -1);
    EXPECT_EQ(Send(TRIGGER, buy), -1);
}

// An OPENED report always stores the ticket and the time it was received. A leg from No Leg up to
// Opened becomes Opened, and later statuses stay as they are. Every report beeps once and sends
// one EXECUTED notification.
TEST_F(Handshake, AnOpenedReportStoresTicketAndTimeAndKeepsLaterStatuses) {
    struct Case {
        int from, to;
    };
    const Case cases[] = {{stNoLeg, stOpened},    {stToOpen, stOpened}, {stPending, stOpened},
                          {stCanceled, stOpened}, {stOpened, stOpened}, {stCloseCond, stCloseCond},
                          {stToClose, stToClose}, {stClosed, stClosed}};
    const int buy = Triggered(), sell = buy + 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        view.notifications.clear();
        view.beeps = 0;
        Set(sell, "Status", I(c.from));
        clock.AdvanceSeconds(1);
        EXPECT_EQ(Send(OPENED, sell, 4242 + c.from), 0);
        EXPECT_EQ(Int(sell, "Status"), c.to);
        EXPECT_EQ(Int(sell, "Ticket"), 4242 + c.from);
        EXPECT_EQ(Real(sell, "OrderOpenTime"), clock.Now());
        EXPECT_EQ(view.beeps, 1);
        EXPECT_EQ(view.notifications,
                  std::vector<std::string>{"SELL-Order EXECUTED: OrderNo=" + std::to_string(4242 + c.from) +
                                           " - Account=5002 - EA=2"});
    }
    view.notifications.clear();
    Set(sell, "Status", I(stOpened)); // an open counter order: the buy leg does not stand alone
    // A null account gives an empty value after "Account=".
    Set(buy, "Account", Variant());
    Send(OPENED, buy, -7);
    EXPECT_EQ(view.notifications,
              std::vector<std::string>{"BUY-Order EXECUTED: OrderNo=-7 - Account= - EA=1"});
    // An order that is not in the list: nothing, no beep.
    view.notifications.clear();
    view.beeps = 0;
    EXPECT_EQ(Send(OPENED, 999, 1), 0);
    EXPECT_TRUE(view.notifications.empty());
    EXPECT_EQ(view.beeps, 0);
}

// An error report answers 0 and sends one notification with the code, including −1. It does not
// beep and does not change any status. An order not in the list is ignored silently.
TEST_F(Handshake, AnErrorReportOnlyNotifies) {
    const int buy = Triggered(), sell = buy + 1;
    EXPECT_EQ(Send(ERROR, buy, 130), 0);
    EXPECT_EQ(Send(ERROR, sell, -1), 0);
    EXPECT_EQ(Send(ERROR, 999, 5), 0);
    EXPECT_EQ(view.notifications, (std::vector<std::string>{"ERROR (130): BUY-Order - Account=5001 - EA=1",
                                                            "ERROR (-1): SELL-Order - Account=5002 - EA=2"}));
    EXPECT_EQ(view.beeps, 0);
    EXPECT_EQ(Int(buy, "Status"), stPending);
    EXPECT_EQ(Int(sell, "Status"), stPending);
}

// Achieved spread is buy fill minus sell fill. When it is worse than the −0.00019 target and
// correction is on, the close spread drops by the difference. Example, one point worse: 1.23456 −
// 1.23474 = −0.00018, so −0.00009 − 0.00001 = −0.00010. A sell fill below the buy fill gives
// 0.001, so the close spread becomes −0.00009 − 0.00119 = −0.00128. A better result is not
// corrected. Both fill orders must agree.
TEST_F(Handshake, TheSecondFillStoresTheOpenSpreadAndTheCloseRule) {
    struct Case {
        const char* what;
        int32_t buyFill, sellFill;
        bool slippage;
        int closeBedingung;
        double toSpread, closeSpread;
        int status;
    };
    // Target -0.00019, close spread -0.00009.
    const Case cases[] = {
        {"slippage of 5 points corrected", 123456, 123470, true, 1, -0.00014, -0.00014, stCloseCond},
        {"exactly the target: no correction", 123456, 123475, true, 1, -0.00019, -0.00009, stCloseCond},
        {"one point worse", 123456, 123474, true, 1, -0.00018, -0.00010, stCloseCond},
        {"better than the target", 123456, 123480, true, 1, -0.00024, -0.00009, stCloseCond},
        {"correction off", 123456, 123470, false, 1, -0.00014, -0.00009, stCloseCond},
        {"no close condition", 123456, 123470, true, 0, -0.00014, -0.00009, stOpened},
        {"sell fill below the buy fill", 123500, 123400, true, 1, 0.001, -0.00128, stCloseCond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool sellFirst : {false, true}) {
            Reset();
            Order o;
            o.spread = -0.00019;
            o.slippage = c.slippage;
            const int buy = Triggered(o), sell = buy + 1;
            // CloseBedingung 0 leaves both legs Opened instead of moving them to Close Condition.
            Set(buy, "CloseBedingung", I(c.closeBedingung));
            Set(sell, "CloseBedingung", I(c.closeBedingung));
            Send(OPENED, buy, 1);
            Send(OPENED, sell, 2);
            if (sellFirst) {
                Send(PRICE, sell, c.sellFill);
                // After a single fill the sell leg is only Opened and has no spread.
                EXPECT_EQ(Int(sell, "Status"), stOpened);
                EXPECT_TRUE(Get(sell, "TO_Spread").IsNull());
                Send(PRICE, buy, c.buyFill);
            } else {
                Send(PRICE, buy, c.buyFill);
                Send(PRICE, sell, c.sellFill);
            }
            for (int id : {buy, sell}) {
                EXPECT_DOUBLE_EQ(Real(id, "TO_Spread"), c.toSpread);
                EXPECT_NEAR(Real(id, "CloseSpread"), c.closeSpread, 1e-12);
                EXPECT_EQ(Int(id, "Status"), c.status);
            }
            EXPECT_DOUBLE_EQ(Real(buy, "Kurs"), c.buyFill / 100000.0);
            EXPECT_DOUBLE_EQ(Real(sell, "Kurs"), c.sellFill / 100000.0);
        }
    }
}

// A second fill that arrives after its counter order is To Close or Closed still stores the
// spread, but does not move the counter order back. Repeated reports lower the close spread only
// once.
TEST_F(Handshake, ALateOrRepeatedFillReopensNothingAndCorrectsOnce) {
    Order o;
    o.spread = -0.00019;
    o.slippage = true;
    // The counter order was put to To Close or closed before the second fill arrived.
    for (int status : {stToClose, stClosed}) {
        SCOPED_TRACE(status);
        Reset();
        const int buy = Triggered(o), sell = buy + 1;
        Send(OPENED, buy, 1);
        Send(OPENED, sell, 2);
        Send(PRICE, buy, 123456);
        // The counter order is moved on between the two fills.
        Set(buy, "Status", I(status));
        Send(PRICE, sell, 123470);
        EXPECT_EQ(Int(buy, "Status"), status);
        EXPECT_DOUBLE_EQ(Real(buy, "TO_Spread"), -0.00014);
        EXPECT_EQ(Int(sell, "Status"), stCloseCond);
        // The same report again, after both legs were closed: they stay closed.
        Set(sell, "Status", I(status));
        Send(PRICE, sell, 123470);
        EXPECT_EQ(Int(buy, "Status"), status);
        EXPECT_EQ(Int(sell, "Status"), status);
    }
    // A repeated report lowers the close spread only once, on both legs.
    Reset();
    const int buy = Triggered(o), sell = buy + 1;
    Send(PRICE, buy, 123456);
    // Three identical sell fills, then the buy fill again, must still give a single 0.00005
    // correction.
    for (int k = 0; k < 3; ++k) Send(PRICE, sell, 123470);
    Send(PRICE, buy, 123456);
    for (int id : {buy, sell}) {
        EXPECT_DOUBLE_EQ(Real(id, "TO_Spread"), -0.00014);
        EXPECT_NEAR(Real(id, "CloseSpread"), -0.00014, 1e-12);
    }
}

// In a one-sided transaction the single fill alone moves the leg on, and no open spread is stored.
// The absent sell leg stays at No Leg.
TEST_F(Handshake, AOneSidedTransactionIsOpenWithItsOneFill) {
    for (int close : {1, 0}) {
        Reset();
        Order o;
        o.buySell = 1;
        o.closeBedingung = close;
        const int buy = Triggered(o);
        Set(buy, "CloseBedingung", I(close));
        Send(OPENED, buy, 77);
        Send(PRICE, buy, 123456);
        EXPECT_EQ(Int(buy, "Status"), close ? stCloseCond : stOpened);
        EXPECT_TRUE(Get(buy, "TO_Spread").IsNull());
        EXPECT_DOUBLE_EQ(Real(buy, "Kurs"), 1.23456);
        EXPECT_EQ(Int(buy + 1, "Status"), stNoLeg);
    }
    // Without a close spread the status stays.
    Reset();
    Order o;
    o.buySell = 2;
    const int empty = Triggered(o), sell = empty + 1;
    // The sell leg's close spread is cleared before the fill.
    Set(sell, "CloseSpread", Variant());
    Send(OPENED, sell, 78);
    Send(PRICE, sell, 123470);
    EXPECT_EQ(Int(sell, "Status"), stOpened);
    // An order that is not in the list changes nothing.
    EXPECT_EQ(Send(PRICE, 999, 1), 0);
    EXPECT_TRUE(view.stopBoxes.empty());
}

// The newest order with a given ticket wins, so after both legs report 5555 the sell leg is found.
// An unknown ticket or ticket 0 answers −1.
TEST_F(Handshake, ATicketIsTurnedIntoTheNewestOrderCarryingIt) {
    const int buy = Triggered(), sell = buy + 1;
    EXPECT_EQ(Send(BY_TICKET, 0, 5555), -1);
    Send(OPENED, buy, 5555);
    EXPECT_EQ(Send(BY_TICKET, 0, 5555), buy);
    Send(OPENED, sell, 5555);
    EXPECT_EQ(Send(BY_TICKET, 0, 5555), sell);
    EXPECT_EQ(Send(BY_TICKET, 0, 0), -1);
}

// A leg whose counter order is Closed or Canceled before its EA first collects it is cancelled
// silently. Once collected, it keeps being handed out. Any other counter status leaves it Pending.
TEST_F(Handshake, ALegWhoseCounterEndedBeforeItWasHandedOutIsCanceled) {
    struct Case {
        int counter; // the counter order's status when the EA asks
        bool handed; // the leg's EA collected it before
        bool goes;   // the leg is handed out
    };
    const Case cases[] = {
        {stClosed, false, false}, {stCanceled, false, false}, {stClosed, true, true},
        {stCanceled, true, true}, {stPending, false, true},   {stToOpen, false, true},
        {stOpened, false, true},  {stToClose, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counter << (c.handed ? " handed out" : ""));
        Reset();
        const int buy = Triggered(), sell = buy + 1;
        if (c.handed) {
            ASSERT_EQ(Send(QUESTION, 1), buy);
        }
        Set(sell, "Status", I(c.counter));
        EXPECT_EQ(Send(QUESTION, 1), c.goes ? buy : -1);
        EXPECT_EQ(Int(buy, "Status"), c.goes ? stPending : stCanceled);
        EXPECT_TRUE(view.notifications.empty());
    }
}

// EA 1 collects the buy leg and then says nothing for more than a minute: the sweep gives the
// leg to EA 3. Two positions for one leg are never left untold.
TEST_F(Handshake, ALegTakenFromASilentEAIsNeverExecutedTwiceUntold) {
    struct Case {
        const char* what;
        bool lateFirst; // EA 1's late report comes before EA 3's
    };
    const Case cases[] = {{"EA 3 reports first", false}, {"EA 1 reports first", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        // EA 3 gives no quote yet, so the first check cannot choose it.
        SetQuote(3, 0, 0, -1); // EA 3 quotes only after the sweep
        const int buy = Triggered(), sell = buy + 1;
        ASSERT_EQ(Send(QUESTION, 1), buy);
        // 61 s without a report lets the sweep put both legs back to To Open.
        clock.AdvanceSeconds(61);
        desk->TimerResetPendingTimer();
        ASSERT_EQ(Int(buy, "Status"), stToOpen);
        ASSERT_EQ(Int(sell, "Status"), stToOpen);
        // EA 1's quote is now stale, so the next check hands the buy leg to EA 3.
        SetQuote(1, 123440, 123456, 10000); // stale
        SetQuote(2, 123475, 123480);
        SetQuote(3, 123440, 123450);
        desk->CheckOrders();
        ASSERT_EQ(Int(buy, "EAID"), 3);
        ASSERT_EQ(Send(QUESTION, 3), buy);
        view.notifications.clear();
        // The first ticket reported stays on the leg, and the second is announced as an untracked
        // position. Swapping them covers both orders of arrival.
        const int first = c.lateFirst ? 901 : 903, second = c.lateFirst ? 903 : 901;
        Send(OPENED, buy, first);
        Send(OPENED, buy, second);
        Send(OPENED, buy, first); // repeated: nothing new
        EXPECT_EQ(Int(buy, "Ticket"), first);
        EXPECT_EQ(Int(buy, "Status"), stOpened);
        const std::string untracked =
            "UNTRACKED POSITION: MANUAL CLOSE REQUIRED: OrderNo=" + std::to_string(second) + " - Order " +
            std::to_string(buy) + " was handed to EA=1 and EA=3 and keeps OrderNo=" + std::to_string(first);
        // The untracked line appears exactly once among three notifications, even though the first
        // ticket is reported twice.
        EXPECT_EQ(std::count(view.notifications.begin(), view.notifications.end(), untracked), 1);
        EXPECT_EQ(view.notifications.size(), 3u);
    }
}

// The same change of hands, with the link telling who speaks: EA 3 holds the leg and has
// reported its fill; every later report of EA 1 on the leg changes nothing and is told once.
TEST_F(Handshake, AReportFromAnEAThatNoLongerHoldsTheLegChangesNothing) {
    // Unlike Send, this dispatches with a MessageSender naming the EA. That lets the desk compare
    // the sender with the EA holding the leg.
    auto from = [&](int ea, int32_t msg, int32_t wp, int32_t lp) {
        TMessage m{msg, wp, lp, 0};
        desk->Dispatch(m, MessageSender{ea});
        return m.Result;
    };
    SetQuote(3, 0, 0, -1);
    const int buy = Triggered(), sell = buy + 1;
    ASSERT_EQ(from(1, QUESTION, 1, 0), buy);
    clock.AdvanceSeconds(61);
    desk->TimerResetPendingTimer();
    SetQuote(1, 123440, 123456, 10000); // stale
    SetQuote(2, 123475, 123480);
    SetQuote(3, 123440, 123450);
    desk->CheckOrders();
    ASSERT_EQ(from(3, QUESTION, 3, 0), buy);
    ASSERT_EQ(from(2, QUESTION, 2, 0), sell);
    // EA 3's fill of 1.09983 against EA 2's 1.10000 puts both legs in Close Condition and fixes
    // the spread that the late reports must leave alone.
    from(3, OPENED, buy, 3000001);
    from(3, PRICE, buy, 109983);
    from(2, OPENED, sell, 2000001);
    from(2, PRICE, sell, 110000);
    ASSERT_EQ(Int(buy, "Status"), stCloseCond);
    const double spread = Real(buy, "TO_Spread");
    view.notifications.clear();
    view.beeps = 0;

    struct Late {
        int32_t msg, lparam;
        const char* told;
    };
    const std::string order = std::to_string(buy);
    const Late late[] = {
        {OPENED, 1000001,
         "UNTRACKED POSITION: MANUAL CLOSE REQUIRED: OrderNo=1000001 - Order 1 is held by EA=3, not by EA=1"},
        {PRICE, 109984, "REPORT IGNORED: EA=1 does not hold Order 1 (EA=3 does): OrderOpenPrice 109984"},
        {ERROR, 130, "REPORT IGNORED: EA=1 does not hold Order 1 (EA=3 does): OrderError 130"},
        {EAMsg::RetryOrderExecution, 0,
         "REPORT IGNORED: EA=1 does not hold Order 1 (EA=3 does): RetryOrderExecution 0"},
        {EAMsg::CancelOrder, 0, "REPORT IGNORED: EA=1 does not hold Order 1 (EA=3 does): CancelOrder 0"},
        {EAMsg::OrderClosed, 0, "REPORT IGNORED: EA=1 does not hold Order 1 (EA=3 does): OrderClosed 0"},
        {EAMsg::OrderClosePrice, 109990,
         "REPORT IGNORED: EA=1 does not hold Order 1 (EA=3 does): OrderClosePrice 109990"},
        {EAMsg::OrderProfitLoss, 700,
         "REPORT IGNORED: EA=1 does not hold Order 1 (EA=3 does): OrderProfitLoss 700"},
        {EAMsg::ShowEAMessage, 2, "REPORT IGNORED: EA=1 does not hold Order 1 (EA=3 does): ShowEAMessage 2"},
    };
    // The expected texts name Order 1, so they only match while the buy leg's ID is 1.
    ASSERT_EQ(buy, 1) << "the texts name Order 1";
    for (const Late& l : late) {
        SCOPED_TRACE(l.told);
        view.notifications.clear();
        EXPECT_EQ(from(1, l.msg, buy, l.lparam), 0);
        // A second identical report is not told again.
        from(1, l.msg, buy, l.lparam); // repeated: told once
        EXPECT_EQ(view.notifications, std::vector<std::string>{l.told});
        EXPECT_EQ(Int(buy, "Ticket"), 3000001);
        EXPECT_EQ(Real(buy, "Kurs"), 1.09983);
        EXPECT_EQ(Real(buy, "TO_Spread"), spread);
        EXPECT_EQ(Int(buy, "Status"), stCloseCond);
        EXPECT_EQ(Int(sell, "Status"), stCloseCond);
        // The ignored OrderProfitLoss report leaves Gewinn null.
        EXPECT_TRUE(Get(buy, "Gewinn").IsNull());
    }
    // Of all the ignored reports, only the untracked position beeps.
    EXPECT_EQ(view.beeps, 1) << "the untracked position beeps";
    // The holder's own reports are taken, and so are those whose sender the link cannot tell.
    from(3, PRICE, buy, 109982);
    EXPECT_EQ(Real(buy, "Kurs"), 1.09982);
    Send(PRICE, buy, 109981);
    EXPECT_EQ(Real(buy, "Kurs"), 1.09981);
}

// EA 1 collects the buy leg, is silent for more than a minute, and reports its fill before the
// leg is handed to anyone else: the position is EA 1's, and the leg names it again.
TEST_F(Handshake, ALateReportOfALegTakenBackNamesItsEAAgain) {
    const int buy = Triggered();
    ASSERT_EQ(Send(QUESTION, 1), buy);
    clock.AdvanceSeconds(61);
    desk->TimerResetPendingTimer();
    ASSERT_EQ(Int(buy, "Status"), stToOpen);
    // The sweep cleared EAID. A late OPENED report from EA 1 before the leg is handed on restores
    // EA 1 and account 5001.
    ASSERT_TRUE(Get(buy, "EAID").IsNull());
    Send(OPENED, buy, 77);
    EXPECT_EQ(Int(buy, "Status"), stOpened);
    EXPECT_EQ(Int(buy, "Ticket"), 77);
    EXPECT_EQ(Int(buy, "EAID"), 1);
    EXPECT_EQ(Int(buy, "Account"), 5001);
}

TEST_F(Handshake, ALegKeepsTheTicketsOfItsOneEA) {
    // Without a change of hands a new ticket replaces the old one, as the EA reports it.
    const int buy = Triggered();
    ASSERT_EQ(Send(QUESTION, 1), buy);
    Send(OPENED, buy, 11);
    Send(OPENED, buy, 12);
    EXPECT_EQ(Int(buy, "Ticket"), 12);
    // With no change of hands each OPENED report replaces the ticket and sends its own
    // notification, so there are two.
    EXPECT_EQ(view.notifications.size(), 2u);
}

// Which answers reach their EA only once the desk's changes are on disk: every answer the EA
// acts on, and none of those that tell it to do nothing, taken from the handlers themselves.
TEST_F(Handshake, OnlyAnswersAnEAActsOnWaitForTheDisk) {
    const int buy = Triggered();
    // Dispatch has no sender here. AnswerWaitsForDisk then judges each message by its handled
    // result.
    auto waits = [&](int32_t msg, int32_t wp, int32_t lp = 0) {
        TMessage m{msg, wp, lp, 0};
        desk->Dispatch(m);
        return Desk::AnswerWaitsForDisk(m);
    };
    // An answer of −1 tells the EA to do nothing, so it does not wait for the disk.
    EXPECT_FALSE(waits(QUESTION, 3)) << "EA 3 has no Pending leg";
    EXPECT_TRUE(waits(QUESTION, 1)) << "the buy leg is handed out";
    EXPECT_TRUE(waits(TYPE, buy));
    EXPECT_TRUE(waits(LOTS, buy));
    EXPECT_TRUE(waits(TRIGGER, buy));
    EXPECT_TRUE(waits(OPENED, buy, 9001));
    EXPECT_TRUE(waits(PRICE, buy, 123456));
    EXPECT_FALSE(waits(QUESTION, 1)) << "nothing Pending any more";
    // A close question on a leg not in To Close gets an answer that waits for nothing.
    EXPECT_FALSE(waits(EAMsg::OrderCloseQuestions, buy)) << "the leg is not in To Close";
    Set(buy, "Status", I(stToClose));
    Set(buy, "ForceClose", Variant(true));
    EXPECT_TRUE(waits(EAMsg::OrderCloseQuestions, buy)) << "a forced close goes at once";
    EXPECT_TRUE(waits(EAMsg::OrderClosed, buy, 9001));
    // Price data and DataComplete messages never wait for the disk.
    EXPECT_FALSE(waits(EAMsg::NewDataBid, 1, 123440));
    EXPECT_FALSE(waits(EAMsg::DataComplete, 1));
}

} // namespace
