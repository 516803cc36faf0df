// Legs tied to their machine: over the remote link a record that names a leg is taken only
// from the machine that holds the leg - the one whose EA the leg was handed to, or, before any
// hand-out, one whose EA IDs the leg's transaction names. Anything else answers 0, changes
// nothing and is told once. The local socket is not bound by it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "openingfixture.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

struct RemoteLegs : OpeningDesk {
    static std::shared_ptr<const RemoteMachine> Machine(const std::string& name,
                                                        std::vector<std::pair<int32_t, int32_t>> ids) {
        auto m = std::make_shared<RemoteMachine>();
        m->name = name;
        m->address = "10.0.0.9:40000";
        m->eaIds = std::move(ids);
        return m;
    }
    int32_t From(const std::shared_ptr<const RemoteMachine>& machine, int32_t ea, int32_t msg, int32_t wp,
                 int32_t lp = 0) {
        TMessage m{msg, wp, lp, 0};
        desk->Dispatch(m, MessageSender{ea, machine});
        return m.Result;
    }
    // Every field of the leg, as text.
    std::string LegText(int orderID) const {
        std::string s;
        for (const FieldDef& f : OrderListFieldDefs())
            s += f.name + "=" + Get(orderID, f.name).AsString() + ";";
        return s;
    }
    // A transaction of table 0 over EAs 1-4, not triggered: both legs wait, naming no EA.
    int Waiting() {
        Order o;
        o.spread = -0.00100; // out of reach
        return Place(o);
    }
};

TEST_F(RemoteLegs, ALegNotHandedOutIsTakenFromAMachineOwningAnEAItsTransactionNames) {
    const int buy = Waiting(), sell = buy + 1;
    Set(sell, "ID1", Variant(int32_t{6}));   // the counter order's broker list
    Set(buy, "EAID", Variant(int32_t{8}));   // the leg's own EA, as Edit Orders may set it
    Set(sell, "EAID", Variant(int32_t{12})); // the counter order's EA
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> ids;
        bool holds;
    };
    const Case cases[] = {
        {"a broker of the leg", {{3, 3}}, true},        {"brokers of both legs", {{1, 2}}, true},
        {"the counter order's broker", {{6, 6}}, true}, {"the leg's EA", {{8, 8}}, true},
        {"the counter order's EA", {{12, 12}}, true},   {"none of them", {{9, 11}, {13, 20}}, false},
        {"an ID next to them", {{5, 5}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.notifications.clear();
        const auto machine = Machine(c.what, c.ids);
        EXPECT_EQ(From(machine, 0, EAMsg::GetOrderType, buy), c.holds ? 1 : 0);
        EXPECT_EQ(view.notifications.size(), c.holds ? 0u : 1u);
    }
    // Refused, a cancel changes nothing; the machine that holds the leg cancels it.
    const std::string before = LegText(buy);
    EXPECT_EQ(From(Machine("far", {{20, 30}}), 0, EAMsg::CancelOrder, buy), 0);
    EXPECT_EQ(LegText(buy), before);
    EXPECT_EQ(
        view.notifications.back(),
        "REPORT IGNORED: Order 1 is not a leg of machine \"far\" (EA IDs 20-30; its EAs: 1, 2, 3, 4, 6, 8, "
        "12): CancelOrder 0");
    ASSERT_EQ(buy, 1) << "the texts name Order 1";
    From(Machine("near", {{1, 4}}), 0, EAMsg::CancelOrder, buy);
    EXPECT_EQ(Int(buy, "Status"), stCanceled);
}

TEST_F(RemoteLegs, ALegHandedOutIsTakenOnlyFromTheMachineOfItsEA) {
    SetQuote(1, 123440, 123456);
    SetQuote(2, 123475, 123480);
    Order o;
    o.spread = -0.00019;
    const int buy = Place(o), sell = buy + 1;
    desk->CheckOrders();
    ASSERT_EQ(Int(buy, "Status"), stPending);
    ASSERT_EQ(buy, 1) << "the texts name Order 1";
    const auto mine = Machine("mine", {{1, 1}});
    const auto theirs = Machine("theirs", {{2, 4}}); // brokers of the leg, but not its EA
    ASSERT_EQ(From(mine, 1, EAMsg::OrderQuestion, 1), buy);
    ASSERT_EQ(From(theirs, 2, EAMsg::OrderQuestion, 2), sell);
    view.notifications.clear();
    view.beeps = 0;

    const std::string lead = "Order 1 is not a leg of machine \"theirs\" (EA IDs 2-4; EA=1 holds it)";
    struct Case {
        int32_t msg, lparam;
        std::string told;
    };
    const Case cases[] = {
        {EAMsg::GetOrderType, 0, "QUESTION REFUSED: " + lead + ": GetOrderType"},
        {EAMsg::GetOrderLots, 0, "QUESTION REFUSED: " + lead + ": GetOrderLots"},
        {EAMsg::GetTriggerPrice, 0, "QUESTION REFUSED: " + lead + ": GetTriggerPrice"},
        {EAMsg::OrderCloseQuestions, 0, "QUESTION REFUSED: " + lead + ": OrderCloseQuestions"},
        {EAMsg::GetTriggerPriceClose, 0, "QUESTION REFUSED: " + lead + ": GetTriggerPriceClose"},
        {EAMsg::OrderOpened, 777, "UNTRACKED POSITION: MANUAL CLOSE REQUIRED: OrderNo=777 - " + lead},
        {EAMsg::OrderError, 130, "REPORT IGNORED: " + lead + ": OrderError 130"},
        {EAMsg::OrderOpenPrice, 123460, "REPORT IGNORED: " + lead + ": OrderOpenPrice 123460"},
        {EAMsg::OrderClosed, 0, "REPORT IGNORED: " + lead + ": OrderClosed 0"},
        {EAMsg::OrderClosePrice, 123500, "REPORT IGNORED: " + lead + ": OrderClosePrice 123500"},
        {EAMsg::OrderProfitLoss, 900, "REPORT IGNORED: " + lead + ": OrderProfitLoss 900"},
        {EAMsg::RetryOrderExecution, 0, "REPORT IGNORED: " + lead + ": RetryOrderExecution 0"},
        {EAMsg::CancelOrder, 0, "REPORT IGNORED: " + lead + ": CancelOrder 0"},
        {EAMsg::ShowEAMessage, 2, "REPORT IGNORED: " + lead + ": ShowEAMessage 2"},
    };
    const std::string buyBefore = LegText(buy), sellBefore = LegText(sell);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        ASSERT_EQ(EAMsg::WhatWParamNames(c.msg), WParamIs::Leg);
        view.notifications.clear();
        EXPECT_EQ(From(theirs, 2, c.msg, buy, c.lparam), 0);
        EXPECT_EQ(From(theirs, 3, c.msg, buy, c.lparam), 0); // told once per machine, leg and message
        EXPECT_EQ(view.notifications, std::vector<std::string>{c.told});
        EXPECT_EQ(LegText(buy), buyBefore);
        EXPECT_EQ(LegText(sell), sellBefore);
    }
    EXPECT_EQ(view.beeps, 1) << "the untracked position beeps";
    // The machine that holds the leg is answered; so is the local socket, as before.
    EXPECT_EQ(From(mine, 1, EAMsg::GetOrderType, buy), 1);
    EXPECT_EQ(From(nullptr, 0, EAMsg::GetOrderType, buy), 1);
    EXPECT_EQ(From(nullptr, 0, EAMsg::GetOrderType, sell), 2);
    From(mine, 1, EAMsg::OrderOpened, buy, 5551);
    EXPECT_EQ(Int(buy, "Ticket"), 5551);
    EXPECT_EQ(Int(buy, "Status"), stOpened);
    // Records that name no leg of the list are the handlers' as before: an OrderID the list
    // does not have, a ticket, the machine's own EA.
    view.notifications.clear();
    EXPECT_EQ(From(theirs, 2, EAMsg::GetOrderType, 999), 0);
    EXPECT_EQ(From(theirs, 2, EAMsg::GetOrderID, 0, 5551), buy);
    EXPECT_EQ(From(theirs, 2, EAMsg::GetOrderType, sell), 2);
    EXPECT_TRUE(view.notifications.empty());
}

} // namespace
