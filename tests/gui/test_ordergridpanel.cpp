/*
 * Tests the order grid on the admin page, TabSheet4. Panel builds a shown TForm3 over a fresh
 * TempDir under a comma decimal locale. It places transactions through desk.entry.OpenOrder and
 * edits legs through the engine cursor m_CDSOrderliste, finding each leg by the OrderID read from
 * the display cursor m_CDSOrderlisteAnzeige. The tests then read the three sum labels and grab the
 * grid as an image, checking band and text colours pixel by pixel. They also check column titles,
 * widths and check boxes, and confirm that header clicks and typing neither sort nor move the
 * display cursor.
 */
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "desk/core/orderlist.h"
#include "desk/uSkarlin.h"
#include "tests/support/localescope.h"
#include "tests/support/tempdir.h"
#include "tests/support/testpaths.h"

using namespace quorvel;

namespace {

// Two broker entries, both ticked, passed to every OpenOrder call.
const std::vector<BrokerItem> kBrokers = {{"1", true}, {"2", true}};

// Members initialise in declaration order, so the directory and the comma locale exist before the
// form is built, and desk and grid bind to the form once it exists. The constructor shows the form
// at 1280 x 800 and makes the admin page current, so the grid is laid out before anything is
// grabbed.
struct Panel {
    test::TempDir dir;
    test::LocaleScope comma{','};
    TForm3 form{test::PathsIn(dir), ""};
    Desk& desk = form.DeskCore();
    TDBSortGrid& grid = *form.DBSortGrid1;
    Panel() {
        form.resize(1280, 800);
        form.show();
        form.PageControl1->setCurrentWidget(form.TabSheet4);
    }
    // A transaction of two legs (or one real leg and an empty one).
    void Place(double lots, int direction = 3) {
        // Every call uses table 0 and the same spread, count and loss values; only lots and
        // direction vary. The last argument is true only for direction 3. The screenshot test's
        // single transaction with direction 1 gets stNoLeg on its second leg.
        desk.entry.OpenOrder(0, lots, 1, direction, 0.0002, kBrokers, 1, 0.0001, false, -0.0005,
                             direction == 3);
    }
    // Sets fields of the leg with this record number (display order) through the engine cursor.
    void SetLeg(int recNo, const std::vector<std::pair<const char*, Variant>>& values) {
        // Display record numbers are 1-based and are not engine positions: in the sum test,
        // display record 1 is the engine's last record. So the id is peeked from the display
        // cursor and then located in the engine cursor.
        ClientDataSet& a = desk.orders.m_CDSOrderlisteAnzeige;
        int id = 0;
        a.PeekRecord(recNo, [&] { id = a.FieldByName("OrderID").AsInteger(); });
        ClientDataSet& e = desk.orders.m_CDSOrderliste;
        ASSERT_TRUE(e.Locate("OrderID", Variant(static_cast<int32_t>(id))));
        e.Edit();
        for (const auto& [field, v] : values) e.FieldByName(field).SetValue(v);
        // Each leg is edited and posted on its own; the sum labels and colours are read right
        // after, so they must follow every Post.
        e.Post();
    }
    // Scrolls the cell into view first, then shifts its rect from viewport to grid coordinates, so
    // it indexes into an image of the whole grid.
    QRect Cell(int row, const char* field) {
        const QModelIndex i = grid.model()->index(row, grid.GetColIndexByFieldname(field));
        grid.scrollTo(i);
        return grid.visualRect(i).translated(grid.viewport()->geometry().topLeft());
    }
    // Scrolling changes what grab() shows, so callers grab again after every Cell call.
    QImage Grab() { return grid.grab().toImage(); }
};

// The label's text and its window-text colour, compared as a pair.
std::pair<QString, QRgb> Label(const TValueLabel* l) {
    return {l->text(), l->palette().color(QPalette::WindowText).rgb()};
}
const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 128, 0), kBlack = qRgb(0, 0, 0);
const QRgb kBand = qRgb(192, 220, 192), kWhite = qRgb(255, 255, 255);

// Whether some pixel of the cell is close to the colour (text is drawn antialiased).
bool HasInk(const QImage& img, const QRect& r, QColor want) {
    // Each channel may differ by up to 39. The loops stop before r.right() and r.bottom(), so the
    // last column and row of the rect are not scanned.
    for (int y = r.top(); y < r.bottom(); ++y)
        for (int x = r.left(); x < r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
                std::abs(c.blue() - want.blue()) < 40)
                return true;
        }
    return false;
}

} // namespace

TEST(OrderGridPanel, SumLabelsFollowEveryPostAndDelete) {
    Panel p;
    auto labels = [&] {
        return std::vector<std::pair<QString, QRgb>>{Label(p.form.m_lSummelots), Label(p.form.m_lSummeGewinn),
                                                     Label(p.form.m_lSummeGewinnPips)};
    };
    using L = std::vector<std::pair<QString, QRgb>>;
    // An empty list.
    EXPECT_EQ(labels(), (L{{"Lots: 0,00", kBlack}, {"P/L: 0,00", kRed}, {"P/L Pips: 0,00000", kRed}}));
    // Open legs only: lots add up, no profit yet.
    p.Place(0.5);
    // Each Place makes two legs of its lots: 2 x 0,5 + 2 x 0,1 = 1,20.
    p.Place(0.1);
    EXPECT_EQ(labels(), (L{{"Lots: 1,20", kBlack}, {"P/L: 0,00", kRed}, {"P/L Pips: 0,00000", kRed}}));
    // Profits that sum to exactly zero.
    p.SetLeg(1, {{"Gewinn", Variant(12.5)}, {"GewinnPips", Variant(0.0002)}});
    EXPECT_EQ(labels(), (L{{"Lots: 1,20", kBlack}, {"P/L: 12,50", kGreen}, {"P/L Pips: 0,00020", kGreen}}));
    p.SetLeg(2, {{"Gewinn", Variant(-12.5)}, {"GewinnPips", Variant(-0.0002)}});
    EXPECT_EQ(labels(), (L{{"Lots: 1,20", kBlack}, {"P/L: 0,00", kBlack}, {"P/L Pips: 0,00000", kBlack}}));
    // Record 4 is the second leg of the second transaction, since display order is oldest first.
    // The sum becomes 12,50 - 12,50 - 3,25 = -3,25.
    p.SetLeg(4, {{"Gewinn", Variant(-3.25)}, {"GewinnPips", Variant(-0.00001)}});
    EXPECT_EQ(labels(), (L{{"Lots: 1,20", kBlack}, {"P/L: -3,25", kRed}, {"P/L Pips: -0,00001", kRed}}));
    // "Delete Order" on the second transaction.
    p.grid.setCurrentIndex(p.grid.model()->index(2, 0));
    p.form.Button14->click();
    EXPECT_EQ(labels(), (L{{"Lots: 1,00", kBlack}, {"P/L: 0,00", kBlack}, {"P/L Pips: 0,00000", kBlack}}));
    // A delete through the engine cursor updates them too.
    ClientDataSet& e = p.desk.orders.m_CDSOrderliste;
    e.Last(); // the oldest leg: +12.50
    e.Delete();
    // What is left is the 0,5 leg with -12,50.
    EXPECT_EQ(labels(), (L{{"Lots: 0,50", kBlack}, {"P/L: -12,50", kRed}, {"P/L Pips: -0,00020", kRed}}));
}

TEST(OrderGridPanel, PairsOfRowsAreBandedAndProfitAndOrderNumbersColoured) {
    Panel p;
    // Three transactions give six rows; each consecutive pair of rows is one transaction.
    for (int t = 0; t < 3; ++t) p.Place(0.1);
    p.SetLeg(1,
             {{"Gewinn", Variant(-12.5)}, {"GewinnPips", Variant(0.0)}, {"Ticket", Variant(int32_t{4711})}});
    p.SetLeg(3,
             {{"Gewinn", Variant(7.0)}, {"GewinnPips", Variant(-0.0003)}, {"Ticket", Variant(int32_t{815})}});
    p.SetLeg(6, {{"Ticket", Variant(int32_t{99})}});
    // The selected cell, focused, on a banded row: the band and the colours apply to it too.
    QApplication::setActiveWindow(&p.form);
    p.grid.setFocus();
    p.grid.setCurrentIndex(p.grid.model()->index(2, p.grid.GetColIndexByFieldname("Gewinn")));
    ASSERT_TRUE(p.grid.hasFocus());
    for (const char* field : {"Nr", "Gewinn"}) {
        SCOPED_TRACE(field);
        QImage img = p.Grab();
        for (int row = 0; row < 6; ++row) {
            SCOPED_TRACE(row);
            const QRect c = p.Cell(row, field);
            // Cell may scroll the grid, so the image is taken again after it.
            img = p.Grab();
            // Only rows 2 and 3, the middle transaction's two legs, carry the band; the first and
            // third pairs stay white.
            EXPECT_EQ(img.pixel(c.left() + 1, c.top() + 1), row == 2 || row == 3 ? kBand : kWhite);
        }
    }
    QImage img = p.Grab();
    QRect c = p.Cell(0, "Gewinn");
    img = p.Grab();
    // Row 0 has Gewinn -12,5 and is drawn red; row 2 has +7 and is drawn green with no red.
    EXPECT_TRUE(HasInk(img, c, QColor(kRed)));
    c = p.Cell(2, "Gewinn");
    img = p.Grab();
    EXPECT_TRUE(HasInk(img, c, QColor(kGreen)));
    EXPECT_FALSE(HasInk(img, c, QColor(kRed)));
    // A price gain of 0 or none keeps the normal colour.
    for (int row : {0, 1}) {
        c = p.Cell(row, "GewinnPips");
        img = p.Grab();
        EXPECT_FALSE(HasInk(img, c, QColor(kRed)));
        EXPECT_FALSE(HasInk(img, c, QColor(kGreen)));
    }
    // Row 2 has Gewinn +7 but GewinnPips -0,0003, so the pips column is coloured red by its own
    // sign.
    c = p.Cell(2, "GewinnPips");
    img = p.Grab();
    EXPECT_TRUE(HasInk(img, c, QColor(kRed)));
    // Rows 0, 2 and 5 carry the tickets 4711, 815 and 99, and each is drawn in blue.
    for (int row : {0, 2, 5}) {
        c = p.Cell(row, "Ticket");
        img = p.Grab();
        EXPECT_TRUE(HasInk(img, c, QColor(0, 0, 255)));
    }
    c = p.Cell(0, "Kurs"); // other columns keep the grid's font colour
    img = p.Grab();
    EXPECT_FALSE(HasInk(img, c, QColor(0, 0, 255)));
    // The text itself: display format and locale.
    EXPECT_EQ(p.grid.model()->index(0, p.grid.GetColIndexByFieldname("Gewinn")).data().toString(), "-12,50");
}

// The grid shows the display cursor's 26 columns under their titles.
TEST(OrderGridPanel, ShowsTheColumnsOfTheDisplayCursorAndTheirCheckBoxes) {
    Panel p;
    p.Place(0.1);
    DataSetModel* m = p.form.OrderModel();
    ASSERT_EQ(m->columnCount(), 26);
    QStringList titles;
    for (int c = 0; c < m->columnCount(); ++c) titles << m->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles.join("|"),
              "No.|OrderTime|Account No.|Tab|ID|Lots|Direc.|O-Spread|MaxLoss|Status|Tr-O-Time|"
              "OpenTime|Tr-O-Price|O-Price|Ta-O-Spread|Order No.|Tr-C-Time|CloseTime|C-Spread|"
              "SL-C|FoAC|Tr-C-Price|C-Price|Ta-C-Spread|P/ L Pips|P/ L");
    // Wider columns for wider fields, every title readable.
    EXPECT_GT(p.grid.columnWidth(p.grid.GetColIndexByFieldname("Account")),
              p.grid.columnWidth(p.grid.GetColIndexByFieldname("EAID")));
    // Every column must be at least as wide as its title measured in the header font.
    const QFontMetrics fm(p.grid.horizontalHeader()->font());
    for (int c = 0; c < m->columnCount(); ++c)
        EXPECT_GE(p.grid.columnWidth(c), fm.horizontalAdvance(titles[c]));
    // "FoAC" is ticked on a transaction placed with auto close, "SL-C" is not.
    const QImage img = p.Grab();
    // Looks for any pixel with gray below 96 in a 7 x 7 square. The square sits 3 pixels inside a
    // 13-pixel box centred in the band that CheckBoxBand gives for the cell. A tick darkens that
    // square; an empty box leaves it light.
    auto ticked = [&](const char* field) {
        const QRect band = TDBSortGrid::CheckBoxBand(p.Cell(0, field));
        const QRect box(band.left() + (band.width() - 13) / 2 + 3, band.top() + 3, 7, 7);
        const QImage now = p.Grab();
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (qGray(now.pixel(x, y)) < 96) return true;
        return false;
    };
    (void)img;
    // The two-leg transaction from Place(0.1) shows AutoClose ticked and SlippageAusgleich
    // unticked in its first row.
    EXPECT_TRUE(ticked("AutoClose"));
    EXPECT_FALSE(ticked("SlippageAusgleich"));
    // The grid is read-only, and its options lack dgEditing.
    EXPECT_TRUE(p.grid.ReadOnly);
    EXPECT_FALSE(p.grid.Options() & dgEditing);
}

TEST(OrderGridPanel, ScreenshotsOfTenTransactionsInMixedStatuses) {
    // Each row of statuses holds the two legs of one transaction, in display order.
    Panel p;
    const int statuses[][2] = {{stToOpen, stToOpen},       {stPending, stPending}, {stOpened, stOpened},
                               {stCloseCond, stCloseCond}, {stToClose, stClosed},  {stClosed, stClosed},
                               {stCanceled, stOpened},     {stClosed, stClosed},   {stOpened, stNoLeg},
                               {stToOpen, stToOpen}};
    // Transaction t has 0,1 x (t + 1) lots. Only transaction 8 uses direction 1, which leaves its
    // second leg as stNoLeg.
    for (int t = 0; t < 10; ++t) p.Place(0.1 * (t + 1), t == 8 ? 1 : 3);
    for (int t = 0; t < 10; ++t)
        for (int leg = 0; leg < 2; ++leg) {
            // Record numbers run 1..20, two per transaction; for example, t = 4 with leg 1 gives
            // record 10.
            const int rec = 2 * t + leg + 1;
            const int st = statuses[t][leg];
            std::vector<std::pair<const char*, Variant>> v = {{"Status", Variant(int32_t{st})}};
            // Ticket, price, EA and account are filled only for status values at or above
            // stOpened, except stCanceled.
            if (st >= stOpened && st != stCanceled) {
                v.push_back({"Ticket", Variant(int32_t{100000 + rec})});
                v.push_back({"Kurs", Variant(1.1 + rec * 0.0001)});
                v.push_back({"EAID", Variant(int32_t{leg + 1})});
                v.push_back({"Account", Variant(int32_t{5550000 + rec})});
            }
            if (st == stClosed) {
                // The profit is 3,5 x rec, negated when rec is a multiple of 3. For example,
                // record 10 gives +35,0 and pips 0,0035, while record 12 gives -42,0.
                const double g = (rec % 3 == 0 ? -1.0 : 1.0) * 3.5 * rec;
                v.push_back({"Gewinn", Variant(g)});
                v.push_back({"GewinnPips", Variant(g / 10000.0)});
                v.push_back({"CloseKurs", Variant(1.1 + rec * 0.0002)});
            }
            // Record 18 is the empty second leg and stays unedited, yet still counts among the 20
            // rows checked at the end.
            if (st == stNoLeg) continue;
            p.SetLeg(rec, v);
        }
    p.grid.setFocus();
    // Row 4, column 1 is made current so the selection appears in the screenshot.
    p.grid.setCurrentIndex(p.grid.model()->index(4, 1));
    QApplication::processEvents();
    ASSERT_TRUE(p.form.grab().save(QUORVEL_SCREENSHOT_DIR "/admin_panel.png"));
    // Scrolling to the far right brings the last columns into the second screenshot, which is of
    // TabSheet4 alone.
    p.grid.horizontalScrollBar()->setValue(p.grid.horizontalScrollBar()->maximum());
    QApplication::processEvents();
    ASSERT_TRUE(p.form.TabSheet4->grab().save(QUORVEL_SCREENSHOT_DIR "/admin_panel_right.png"));
    EXPECT_EQ(p.grid.model()->rowCount(), 20);
}

TEST(OrderGridPanel, SortingStaysOffTitleClicksAndTypingMoveNothing) {
    Panel p;
    for (int i = 0; i < 3; ++i) p.Place(0.1 * (i + 1));
    ClientDataSet& shown = p.desk.orders.m_CDSOrderlisteAnzeige;
    // Record 2 is made current and the index field names are saved, to compare after the clicks
    // and typing.
    shown.SetRecNo(2);
    const std::string index = shown.IndexFieldNames();
    // Even after SetSortColumn is called directly, the header click on Lots and typing "1" leave
    // SortColumn at -1. The index field names and RecNo are unchanged, and no key history is kept.
    p.grid.SetSortColumn(p.grid.GetColIndexByFieldname("Lots"));
    QHeaderView* header = p.grid.horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(p.grid.GetColIndexByFieldname("Lots")) + 5, 5));
    QTest::keyClicks(&p.grid, "1");
    EXPECT_EQ(p.grid.SortColumn(), -1);
    EXPECT_EQ(shown.IndexFieldNames(), index);
    EXPECT_EQ(shown.RecNo(), 2);
    EXPECT_EQ(p.grid.KeyHistory(), "");
}
