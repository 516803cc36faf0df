/*
 * Drives the main window TForm3 under GoogleTest and Qt. Each test builds the window over a fresh
 * TempDir through test::PathsIn, and some then show it, because showing is what trims the page
 * control to the configured table count. The tests cover the tab layout, frame lookup by index,
 * the modal box raised by a link message, the live reading of controls through
 * DeskCore().Controls(), and a screenshot. The link test runs two LinkClient threads against the
 * form's path while the main thread pumps the Qt event loop, so the modal box and the desk's
 * replies can both make progress.
 */
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "components/NumEdit.h"
#include "desk/uSkarlin.h"
#include "desk/windows/uFrmTable.h"
#include "platform/widgets/spinedit.h"
#include "tests/support/tempdir.h"
#include "tests/support/testpaths.h"

using namespace quorvel;

namespace {

// Before the first showing, all 24 pages exist: 20 table tabs captioned Tab 0 to Tab 19, then
// Watch, ADMIN PANEL, Debug and Spreadlog. GetFrameTable returns a frame for 0..19 and null for 20
// or a negative index.
TEST(MainWindow, PagesStandInTheirOrderWithTheirCaptions) {
    test::TempDir dir;
    TForm3 form(test::PathsIn(dir), "");
    EXPECT_EQ(form.windowTitle(), "Quorvel");
    ASSERT_EQ(form.PageControl1->count(), 24);
    for (int t = 0; t < 20; ++t) EXPECT_EQ(form.PageControl1->tabText(t), QString("Tab %1").arg(t));
    EXPECT_EQ(form.PageControl1->tabText(20), "Watch");
    EXPECT_EQ(form.PageControl1->tabText(21), "ADMIN PANEL");
    EXPECT_EQ(form.PageControl1->tabText(22), "Debug");
    EXPECT_EQ(form.PageControl1->tabText(23), "Spreadlog");
    // Index 3 holds TabSheet5, so object names do not follow tab positions.
    EXPECT_EQ(form.PageControl1->widget(3)->objectName(), "TabSheet5");
    EXPECT_EQ(form.Button19->text(), "Popup");
    EXPECT_EQ(form.Button17->text(), "Reset Tabs");
    for (int t = 0; t < 20; ++t) EXPECT_NE(form.GetFrameTable(t), nullptr);
    EXPECT_EQ(form.GetFrameTable(20), nullptr);
    EXPECT_EQ(form.GetFrameTable(-1), nullptr);
}

// With m_iAnzahlTabellen at 3, showing keeps 3 table tabs plus the four other pages, 7 in all.
// Watch moves to index 3, and the admin page at index 4 becomes current.
TEST(MainWindow, FirstShowingRemovesUnusedTablesAndShowsTheAdminPanel) {
    test::TempDir dir;
    TForm3 form(test::PathsIn(dir), "");
    form.DeskCore().settings.m_iAnzahlTabellen = 3;
    form.show();
    ASSERT_EQ(form.PageControl1->count(), 7);
    EXPECT_EQ(form.PageControl1->tabText(2), "Tab 2");
    EXPECT_EQ(form.PageControl1->tabText(3), "Watch");
    EXPECT_EQ(form.PageControl1->currentWidget(), form.TabSheet4);
    EXPECT_EQ(form.GetActiveTableIndex(), 4);
    // Indices 5 and 6 are Debug and Spreadlog, which stay in the control but hidden.
    EXPECT_FALSE(form.PageControl1->isTabVisible(5));
    EXPECT_FALSE(form.PageControl1->isTabVisible(6));
    EXPECT_NE(form.GetFrameTable(2), nullptr);
    // A page now sits at index 3, but frames past the kept tables are gone, so GetFrameTable(3)
    // yields null.
    EXPECT_EQ(form.GetFrameTable(3), nullptr);
    EXPECT_EQ(form.GetFrameTable(19), nullptr);
    EXPECT_FALSE(form.Button17->isVisible());
    // Making a table tab current makes its frame the active frame.
    form.PageControl1->setCurrentIndex(1);
    EXPECT_EQ(form.GetActiveFrame(), form.GetFrameTable(1));
}

// At 20 tables nothing is removed, so the count stays at the 24 seen before showing.
TEST(MainWindow, TwentyTablesKeepEveryPage) {
    test::TempDir dir;
    TForm3 form(test::PathsIn(dir), "");
    form.DeskCore().settings.m_iAnzahlTabellen = 20;
    form.show();
    EXPECT_EQ(form.PageControl1->count(), 24);
}

// Returns the first visible message box among the top-level widgets, or null. Both the poll
// callback and the failure path use it to find the modal box.
QMessageBox* OpenBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

// The one-character box of WM_COPYDATA is modal; while it is open the desk goes on answering
// other EAs, and the EA that sent it gets 6 when the box is closed.
TEST(MainWindow, CopyDataBoxKeepsServingOtherEAs) {
    test::TempDir dir;
    const std::string path = dir.File("xdg/TForm3");
    TForm3 form(test::PathsIn(dir), path);
    form.DeskCore().settings.maxIDs = 10;

    // The value -1 means no reply yet; the wait loop, the poll callback and the failure path all
    // test for it.
    std::atomic<int32_t> boxResult{-1};
    std::atomic<int> othersAnswered{0};
    std::atomic<bool> othersDone{false};
    std::thread boxEA([&] {
        LinkClient c;
        // This send blocks in the client until the desk closes its box, which the test expects to
        // read "A".
        if (c.Connect(path)) boxResult = c.Send(EAMsg::NewDataCompanyName, 1, 65);
    });
    QString boxText;
    bool othersWhileOpen = false;
    std::thread otherEA;
    // Poll for the modal box; once it is up, let another EA talk, then close the box.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMessageBox* box = OpenBox();
        if (!box) return;
        // The first tick that sees the box records its text and starts the second client, and
        // leaves the box open.
        if (!otherEA.joinable()) {
            boxText = box->text();
            otherEA = std::thread([&] {
                LinkClient c;
                if (!c.Connect(path)) return;
                // Sends twenty NewDataAsk values to index 2, from 1000 to 1019, and counts each
                // reply of 1. The last value sent is what prices.Ask[2] must hold at the end.
                for (int i = 0; i < 20; ++i)
                    if (c.Send(EAMsg::NewDataAsk, 2, 1000 + i) == 1) ++othersAnswered;
                othersDone = true;
            });
            return;
        }
        // Once the second client has finished, the callback records whether the first client was
        // still waiting, which shows the twenty replies came while the box was up. Only then does
        // it accept the box.
        if (othersDone.load()) {
            othersWhileOpen = boxResult.load() == -1;
            box->accept();
        }
    });
    poll.start();
    QElapsedTimer clock;
    clock.start();
    // The box and the poll timer both live on this thread, so it pumps events for up to 10 seconds
    // instead of blocking on a join.
    while (boxResult.load() == -1 && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    poll.stop();
    // On timeout, the test reports how far it got, accepts any box still open, and pumps up to 100
    // more rounds so the first client can return before the joins.
    if (boxResult.load() == -1) {
        ADD_FAILURE() << "the box never closed; box seen: " << (OpenBox() != nullptr)
                      << " other started: " << otherEA.joinable() << " answered " << othersAnswered.load();
        if (QMessageBox* box = OpenBox()) box->accept();
        for (int i = 0; i < 100 && boxResult.load() == -1; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    boxEA.join();
    if (otherEA.joinable()) otherEA.join();
    EXPECT_EQ(boxText, "A");
    EXPECT_EQ(othersAnswered.load(), 20);
    EXPECT_TRUE(othersWhileOpen);
    EXPECT_EQ(boxResult.load(), 6);
    // 1019 comes from the last of the twenty sends, 1000 + 19.
    EXPECT_EQ(form.DeskCore().prices.Ask[2], 1019);
}

// The desk reads what the controls hold at the moment of use, whether typed, clicked, stepped
// or set by the program.
TEST(MainWindow, TheDeskReadsWhatTheControlsHoldNow) {
    test::TempDir dir;
    TForm3 form(test::PathsIn(dir), "");
    form.show();
    const IDeskControls& read = form.DeskCore().Controls();
    form.m_reAlert->clear();
    // The text is typed with a comma as the decimal separator, and RealValue must parse it to
    // -0.00033.
    QTest::keyClicks(form.m_reAlert, "-0,00033");
    EXPECT_EQ(read.Text(Ctl::reAlert), "-0,00033");
    EXPECT_DOUBLE_EQ(read.RealValue(Ctl::reAlert), -0.00033);
    form.m_seDelayPos2->SetValue(250);
    EXPECT_EQ(read.SpinValue(Ctl::seDelayPos2), 250);
    const bool standby = form.m_chkbStandby->isChecked();
    // The click lands at x = 4, mid-height, on the box of the check box. The desk must then read
    // the opposite of the state recorded just before.
    QTest::mouseClick(form.m_chkbStandby, Qt::LeftButton, {}, QPoint(4, form.m_chkbStandby->height() / 2));
    EXPECT_EQ(read.Checked(Ctl::chkbStandby), !standby);
    form.m_chkbSeqMode->setChecked(false);
    EXPECT_FALSE(read.Checked(Ctl::chkbSeqMode));
    // The third broker item of frame 0 is toggled directly, and BrokerChecked(0, 2) must follow.
    // The list holds 10 entries.
    QListWidgetItem* third = form.GetFrameTable(0)->m_lbBrokerIDs1->item(2);
    const bool ticked = third->checkState() == Qt::Checked;
    third->setCheckState(ticked ? Qt::Unchecked : Qt::Checked);
    EXPECT_EQ(read.BrokerChecked(0, 2), !ticked);
    EXPECT_EQ(read.BrokerCount(0), 10);
}

TEST(MainWindow, ScreenshotOfTheMainWindow) {
    test::TempDir dir;
    TForm3 form(test::PathsIn(dir), "");
    // A fixed size keeps the saved image the same dimensions on every run.
    form.resize(1280, 800);
    form.show();
    EXPECT_TRUE(form.grab().save(QString(QUORVEL_SCREENSHOT_DIR) + "/main_window.png"));
}

} // namespace
