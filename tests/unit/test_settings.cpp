/*
 * Checks how a Desk reads config.ini into its controls and settings, writes it back, and reports
 * values it cannot use, with config.ini kept in a temporary directory. Each test either writes raw
 * ini text or leaves the file absent. It then builds a Run, calls LoadConfig, FormCreate or
 * SaveConfig, and compares control texts, check marks, frame ticks, settings fields, notes or the
 * file's exact bytes. The fixture puts a comma decimal locale in force, so real values show with
 * ',' unless a test sets its own scope. The last test exercises the spin-edit reading and clamping
 * helpers on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "desk/core/desk.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/profile.h"
#include "tests/support/fakes.h"
#include "tests/support/localescope.h"
#include "tests/support/tempdir.h"
#include "tests/support/testpaths.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The controls as the window lays them out, before config.ini is read.
void SetDesignValues(FakeControls& c) {
    // The design texts below are spelled with ',' and rewritten to the current separator, so they
    // stay parseable when a test installs a point locale before building a Run.
    const char sep = Locale().decimalSeparator;
    // Replaces every ',' with the locale's separator; under a point locale "-0,00040" becomes
    // "-0.00040".
    auto real = [sep](const char* s) {
        std::string t(s);
        for (char& ch : t)
            if (ch == ',') ch = sep;
        return t;
    };
    // Several design values differ from the config defaults (LoopTime 250 versus 200, Timeout 7
    // versus 4, Slippage 2 versus 16), so a test can tell whether loading replaced a control.
    c.text[Ctl::seRequoteAnzahl] = "2";
    c.text[Ctl::seLoopTime] = "250";
    c.text[Ctl::seTimeOut] = "7";
    c.text[Ctl::seSlippage] = "2";
    c.text[Ctl::seMaxAutoTrades] = "5";
    c.text[Ctl::seTradeIntervall] = "10";
    c.text[Ctl::seDelayPos2] = "300";
    c.text[Ctl::seMaxCounterCheck] = "180";
    c.text[Ctl::reAlert] = real("0,00000");
    c.text[Ctl::reAlertIntervall] = real("0,1");
    c.text[Ctl::rePRIDynamic] = real("0,0030");
    // Standby starts unticked while its default is ticked; cbAlertAktiv and cbAutoTrade have no
    // config key, so their values here are what the tests expect after loading.
    c.checked[Ctl::chkbStandby] = false;
    c.checked[Ctl::cbAlertAktiv] = true;
    c.checked[Ctl::cbAutoTrade] = false;
    c.checked[Ctl::chkbDelayMode] = false;
    c.checked[Ctl::chkbSeqMode] = true;
    c.checked[Ctl::chkbAddCanT] = false;
    c.checked[Ctl::chkbAddCloT] = false;
    // Every frame gets the same values, including frames whose group or table the file never
    // mentions.
    for (auto& f : c.frames) {
        f.text[FrameCtl::reLots1] = real("1,00");
        f.text[FrameCtl::reSpread1] = real("-0,00040");
        f.text[FrameCtl::reMaxVerlust] = real("0,00000");
        f.text[FrameCtl::reCloseSpread1] = real("-0,00020");
        f.checked[FrameCtl::rbBuySell1] = true;
        f.checked[FrameCtl::rbSpreadKleinerGleich1] = true;
        f.checked[FrameCtl::rbCloseSpreadKleiner1] = true;
        f.checked[FrameCtl::cbAutoClose] = true;
        f.checked[FrameCtl::cbSlippageAusgleich1] = true;
    }
}

// Binary mode keeps "\r\n" intact, so tests can compare the file byte for byte; an unopenable path
// yields an empty string.
std::string ReadRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Binary mode writes "\r\n" as given; the temporary stream truncates any existing file and is
// closed at the end of the statement, before the desk reads it.
void WriteRaw(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// "[section]" and "key=value" lines of a written file, in file order.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& path) {
    // A trailing '\r' is stripped and blank lines are skipped; a section line becomes (line, "")
    // and a key line is split at its first '=', so "a=b=c" gives ("a", "b=c") and a line without
    // '=' gives (line, "").
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(ReadRaw(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '[') {
            out.emplace_back(line, "");
        } else {
            const size_t eq = line.find('=');
            out.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
        }
    }
    return out;
}

class Settings : public ::testing::Test {
protected:
    // Declared before dir and before any Run a test builds, so the comma locale is active for the
    // whole test and is restored after everything else is gone.
    LocaleScope comma{','};

    // A desk with its controls at their design values and the broker lists prepared, as the
    // creation sequence has them when config.ini is read.
    struct Run {
        FakeControls controls;
        FakeView view;
        ManualClock clock{46000.5};
        Desk desk;
        // controls, view and clock are declared before desk and so exist when the desk takes them;
        // design values are set afterwards, then each table t gets its broker list starting at
        // 10t+1 (table 0 from 1, table 19 from 191).
        explicit Run(const DeskPaths& paths) : desk(controls, view, clock, paths) {
            SetDesignValues(controls);
            for (int t = 0; t < kMaxTables; ++t) desk.InitializeBrokerIDList(t, 10 * t + 1);
        }
    };

    // Builds the paths inside the fixture's temporary directory on each call.
    DeskPaths Paths() const { return test::PathsIn(dir); }

    TempDir dir;
};

// The 21 [Defaults] keys in the order the writer emits them; index i+1 in a written file's entries
// is kDefaultsKeys[i], because entry 0 is the section line.
const std::vector<const char*> kDefaultsKeys = {"Standby",
                                                "OrderAttempts",
                                                "LoopTime",
                                                "Timeout",
                                                "Tables",
                                                "Slippage",
                                                "AlertLevel",
                                                "AutoSaveMinutes",
                                                "MaxAutoTrades",
                                                "AutoTradeInterval",
                                                "AlertInterval",
                                                "Del",
                                                "DelMode",
                                                "SeqMode",
                                                "CombinationPause",
                                                "PRIDynamic",
                                                "SimultaneousClosing",
                                                "ClosingPause",
                                                "CloseTime",
                                                "AddCanT",
                                                "AddCloT"};
// The seven keys written in each group section, in writer order.
const std::vector<const char*> kGroupKeysWritten = {
    "Lots", "OpenSpread", "CloseSpread", "Direction", "MaxLoss", "SlippageCorrection", "ForcedAutoClose"};

} // namespace

TEST_F(Settings, WithoutAFileEverySettingTakesItsDefault) {
    // No config.ini exists, so LoadConfig applies every default and, as the next test shows,
    // writes them out.
    Run r(Paths());
    r.desk.LoadConfig();
    const FakeControls& c = r.controls;
    EXPECT_TRUE(c.Checked(Ctl::chkbStandby));
    EXPECT_EQ(c.Text(Ctl::seRequoteAnzahl), "2");
    EXPECT_EQ(c.Text(Ctl::seLoopTime), "200");
    EXPECT_EQ(c.Text(Ctl::seTimeOut), "4");
    // Timeout 4 is also kept divided by 86400 as CONNECTION_TIMEOUT.
    EXPECT_DOUBLE_EQ(r.desk.settings.CONNECTION_TIMEOUT, 4.0 / 86400.0);
    EXPECT_EQ(r.desk.settings.m_iAnzahlTabellen, 1);
    EXPECT_EQ(c.Text(Ctl::seSlippage), "16");
    EXPECT_EQ(c.Text(Ctl::reAlert), "-0,00018");
    EXPECT_EQ(r.desk.settings.autoSaveMinutes, 3);
    // AutoSaveMinutes 3 becomes a 3 x 60000 = 180000 ms timer interval.
    EXPECT_EQ(r.view.autoSaveMs, 180000u);
    EXPECT_EQ(r.desk.settings.maxAutoTrades, 2);
    EXPECT_EQ(c.Text(Ctl::seMaxAutoTrades), "2");
    EXPECT_EQ(r.desk.settings.autoTradeInterval, 1);
    EXPECT_EQ(c.Text(Ctl::seTradeIntervall), "1");
    EXPECT_EQ(c.Text(Ctl::reAlertIntervall), "1,0");
    EXPECT_EQ(c.Text(Ctl::seDelayPos2), "100");
    EXPECT_FALSE(c.Checked(Ctl::chkbDelayMode));
    EXPECT_TRUE(c.Checked(Ctl::chkbSeqMode));
    EXPECT_EQ(r.desk.settings.combinationPauseMS, 500);
    EXPECT_EQ(c.Text(Ctl::rePRIDynamic), "0,0010");
    EXPECT_EQ(r.desk.settings.simultaneousClosing, 2);
    EXPECT_EQ(r.desk.settings.closingPauseSeconds, 1.0);
    EXPECT_EQ(c.Text(Ctl::seMaxCounterCheck), "60");
    EXPECT_TRUE(c.Checked(Ctl::chkbAddCanT));
    EXPECT_TRUE(c.Checked(Ctl::chkbAddCloT));
    // Controls without a key keep their design values.
    EXPECT_TRUE(c.Checked(Ctl::cbAlertAktiv));
    EXPECT_FALSE(c.Checked(Ctl::cbAutoTrade));
    // Defaults tick the brokers of the first 10 tables and untick the rest, matching
    // BrokerID1..100 = 1 and BrokerID101..200 = 0 in the written file.
    for (int t = 0; t < kMaxTables; ++t) {
        const auto& f = c.frames[t];
        // The real boxes show two decimals here ("0,10") while the file holds "0,1".
        EXPECT_EQ(f.text.at(FrameCtl::reLots1), "0,10") << t;
        EXPECT_EQ(f.text.at(FrameCtl::reSpread1), "-0,00019") << t;
        EXPECT_EQ(f.text.at(FrameCtl::reMaxVerlust), "-0,00010") << t;
        EXPECT_EQ(f.text.at(FrameCtl::reCloseSpread1), "-0,00009") << t;
        EXPECT_TRUE(c.FrameChecked(t, FrameCtl::rbBuySell1));
        EXPECT_FALSE(c.FrameChecked(t, FrameCtl::rbBuy1));
        EXPECT_FALSE(c.FrameChecked(t, FrameCtl::cbSlippageAusgleich1));
        EXPECT_TRUE(c.FrameChecked(t, FrameCtl::cbAutoClose));
        EXPECT_TRUE(c.FrameChecked(t, FrameCtl::rbSpreadKleinerGleich1));
        for (int k = 0; k < 10; ++k) EXPECT_EQ(f.ticks[k], t < 10) << t << " " << k;
    }
}

TEST_F(Settings, TheDefaultFileHoldsEveryKeyInOrderAndASecondStartReadsTheSameValues) {
    const DeskPaths paths = Paths();
    Run first(paths);
    first.desk.LoadConfig();
    ASSERT_TRUE(FileExists(paths.configIni));

    // 21 + 7 + 7 + 200 keys, sections and keys in the writer's order.
    std::vector<std::pair<std::string, std::string>> expected;
    expected.emplace_back("[Defaults]", "");
    const std::vector<const char*> defaultsValues = {"1",   "2",     "200", "4", "1",   "16", "-0,00018",
                                                     "3",   "2",     "1",   "1", "100", "0",  "1",
                                                     "500", "0,001", "2",   "1", "60",  "1",  "1"};
    for (size_t i = 0; i < kDefaultsKeys.size(); ++i)
        expected.emplace_back(kDefaultsKeys[i], defaultsValues[i]);
    // General format: fixed notation down to 0.00001.
    const std::vector<const char*> groupValues = {"0,1", "-0,00019", "-0,00009", "a", "-0,0001", "0", "1"};
    // Two group sections are written; the later tests show Group_1 covering frames 0..9 and
    // Group_2 frames 10..19.
    for (const char* g : {"[===== Group_1 =====]", "[===== Group_2 =====]"}) {
        expected.emplace_back(g, "");
        for (size_t i = 0; i < kGroupKeysWritten.size(); ++i)
            expected.emplace_back(kGroupKeysWritten[i], groupValues[i]);
    }
    expected.emplace_back("[===== BrokerIDs =====]", "");
    for (int n = 1; n <= 200; ++n)
        expected.emplace_back("BrokerID" + std::to_string(n), n <= 100 ? "1" : "0");
    EXPECT_EQ(Entries(paths.configIni), expected);
    EXPECT_EQ(expected.size(), 4u + 21 + 7 + 7 + 200);

    // A second desk reads the file the first one wrote, and must end with identical controls and
    // the file's bytes untouched.
    const std::string bytes = ReadRaw(paths.configIni);
    Run second(paths);
    second.desk.LoadConfig();
    EXPECT_EQ(ReadRaw(paths.configIni), bytes); // an existing file is not written
    EXPECT_EQ(second.controls.text, first.controls.text);
    EXPECT_EQ(second.controls.checked, first.controls.checked);
    for (int t = 0; t < kMaxTables; ++t) {
        EXPECT_EQ(second.controls.frames[t].text, first.controls.frames[t].text);
        EXPECT_EQ(second.controls.frames[t].checked, first.controls.frames[t].checked);
        EXPECT_EQ(second.controls.frames[t].ticks, first.controls.frames[t].ticks);
    }
    EXPECT_EQ(second.view.autoSaveMs, first.view.autoSaveMs);
    EXPECT_EQ(second.desk.settings.closingPauseSeconds, first.desk.settings.closingPauseSeconds);
    EXPECT_EQ(second.desk.settings.combinationPauseMS, first.desk.settings.combinationPauseMS);
}

TEST_F(Settings, MissingKeysTakeTheirDefaultsAndTheFileStaysAsItWas) {
    const DeskPaths paths = Paths();
    // Only Timeout and one Group_2 key are present; everything else must fall back to defaults
    // without the file being rewritten.
    const std::string text = "[Defaults]\r\nTimeout=9\r\n[===== Group_2 =====]\r\nLots=0,7\r\n";
    WriteRaw(paths.configIni, text);
    Run r(paths);
    r.desk.LoadConfig();
    EXPECT_EQ(r.controls.Text(Ctl::seTimeOut), "9");
    EXPECT_EQ(r.controls.Text(Ctl::seLoopTime), "200");
    EXPECT_TRUE(r.controls.Checked(Ctl::chkbStandby));
    // Frame 3 belongs to Group_1, which has no keys here, so it gets the default lots rather than
    // 0,7.
    EXPECT_EQ(r.controls.frames[3].text.at(FrameCtl::reLots1), "0,10");
    // Frame 12 is in Group_2; "0,7" is shown with the box's two decimals as "0,70".
    EXPECT_EQ(r.controls.frames[12].text.at(FrameCtl::reLots1), "0,70");
    EXPECT_EQ(ReadRaw(paths.configIni), text);
}

TEST_F(Settings, ValueFormsAndClampsOfTheDefaultsSection) {
    struct Case {
        const char* key;
        const char* text;
        Ctl control;
        const char* shown; // spin or real edit text; for check boxes "1" or "0"
    };
    // One key per case: hex is accepted ("0x10" gives 16), non-integers and empty text give the
    // default, and Slippage, OrderAttempts and AutoTradeInterval are clamped in their controls
    // while LoopTime and CloseTime are not.
    const Case cases[] = {
        {"Standby", "0", Ctl::chkbStandby, "0"},
        {"Standby", "2", Ctl::chkbStandby, "1"},
        {"Standby", "-1", Ctl::chkbStandby, "1"},
        {"Standby", "yes", Ctl::chkbStandby, "1"},    // a word gives the default
        {"DelMode", "True", Ctl::chkbDelayMode, "0"}, // default false
        {"SeqMode", "0", Ctl::chkbSeqMode, "0"},
        {"Timeout", "0x10", Ctl::seTimeOut, "16"},
        {"Timeout", "0X1f", Ctl::seTimeOut, "31"},
        {"Timeout", "4.5", Ctl::seTimeOut, "4"},
        {"Timeout", "", Ctl::seTimeOut, "4"},
        {"Slippage", "500", Ctl::seSlippage, "100"},
        {"OrderAttempts", "-3", Ctl::seRequoteAnzahl, "0"},
        {"LoopTime", "-5", Ctl::seLoopTime, "-5"}, // no limits
        {"CloseTime", "99999", Ctl::seMaxCounterCheck, "99999"},
        {"AlertLevel", "-0.00018", Ctl::reAlert, "-0,00018"}, // the other separator: default
        {"AlertLevel", "-0,0002", Ctl::reAlert, "-0,00020"},
        {"AlertLevel", "-0,000123456", Ctl::reAlert, "-0,00012"}, // rounded by the box
        {"AlertLevel", "x", Ctl::reAlert, "-0,00018"},
        {"AlertInterval", "2,5", Ctl::reAlertIntervall, "2,5"},
        {"PRIDynamic", "0,0025", Ctl::rePRIDynamic, "0,0025"},
        {"MaxAutoTrades", "7", Ctl::seMaxAutoTrades, "7"},
        {"AutoTradeInterval", "0", Ctl::seTradeIntervall, "1"},
        {"AutoTradeInterval", "20000", Ctl::seTradeIntervall, "10000"},
    };
    const DeskPaths paths = Paths();
    for (const Case& k : cases) {
        // Each case starts from a file holding just that one key, so every other value is a
        // default.
        WriteRaw(paths.configIni, std::string("[Defaults]\r\n") + k.key + "=" + k.text + "\r\n");
        Run r(paths);
        r.desk.LoadConfig();
        // Relies on every check-box enumerator in Ctl coming at or after chkbStandby, and every
        // spin or real edit before it.
        const bool isCheck = k.control >= Ctl::chkbStandby;
        const std::string shown =
            isCheck ? (r.controls.Checked(k.control) ? "1" : "0") : r.controls.Text(k.control);
        EXPECT_EQ(shown, k.shown) << k.key << "=" << k.text;
    }
    // Fields keep what was read.
    WriteRaw(paths.configIni, "[Defaults]\r\nAutoTradeInterval=0\r\nTables=3\r\nAutoSaveMinutes=0\r\n"
                              "CombinationPause=0x100\r\nClosingPause=2,5\r\nSimultaneousClosing=5\r\n");
    Run r(paths);
    r.desk.LoadConfig();
    EXPECT_EQ(r.desk.settings.autoTradeInterval, 0);
    EXPECT_EQ(r.desk.settings.m_iAnzahlTabellen, 3);
    EXPECT_EQ(r.view.autoSaveMs, 0u); // no automatic save
    EXPECT_EQ(r.desk.settings.combinationPauseMS, 256);
    EXPECT_EQ(r.desk.settings.closingPauseSeconds, 2.5);
    EXPECT_EQ(r.desk.settings.simultaneousClosing, 5);
}

// What the desk cannot use as it stands is told, one line per key, with the text found and the
// value used; what it reads stays as the reading above has it.
TEST_F(Settings, ValuesTheDeskCannotUseAreToldOneLineEach) {
    struct Case {
        const char* ini;
        std::vector<std::string> notes;
    };
    // The first case is all usable values, including Standby=2, LoopTime=0, a hex Timeout and
    // AutoSaveMinutes=0, and must give no notes at all.
    const Case cases[] = {
        {"[Defaults]\r\nTables=3\r\nLoopTime=0\r\nStandby=2\r\nTimeout=0x10\r\nAlertLevel=-0,0002\r\n"
         "AutoSaveMinutes=0\r\n[===== Group_1 =====]\r\nLots=0,5\r\n",
         {}},
        {"[Defaults]\r\nTables=abc\r\n", {"config.ini: [Defaults] Tables=abc is not a number; 1 is used"}},
        {"[Defaults]\r\nTables=21\r\n", {"config.ini: [Defaults] Tables=21 lies outside 0..20; 20 is used"}},
        {"[Defaults]\r\nStandby=maybe\r\nDelMode=True\r\n",
         {"config.ini: [Defaults] Standby=maybe is not a number; 1 (ticked) is used",
          "config.ini: [Defaults] DelMode=True is not a number; 0 (unticked) is used"}},
        {"[Defaults]\r\nLoopTime=-5\r\nTimeout=4.5\r\nDel=-1\r\nCloseTime=\r\n",
         {"config.ini: [Defaults] LoopTime=-5 is a negative time; -5 is used",
          "config.ini: [Defaults] Timeout=4.5 is not a number; 4 is used",
          "config.ini: [Defaults] Del=-1 is a negative time; -1 is used",
          "config.ini: [Defaults] CloseTime= is not a number; 60 is used"}},
        {"[Defaults]\r\nCombinationPause=-500\r\nClosingPause=-0,5\r\nAlertInterval=x\r\n",
         {"config.ini: [Defaults] AlertInterval=x is not a number; 1 is used",
          "config.ini: [Defaults] CombinationPause=-500 is a negative time; -500 is used",
          "config.ini: [Defaults] ClosingPause=-0,5 is a negative time; -0,5 is used"}},
        {"[Defaults]\r\nSlippage=500\r\nOrderAttempts=-3\r\nAutoTradeInterval=0\r\nAutoSaveMinutes=-1\r\n",
         {"config.ini: [Defaults] Slippage=500 lies outside 0..100; 100 is used",
          "config.ini: [Defaults] AutoSaveMinutes=-1 lies outside 0..35791; 0 is used",
          "config.ini: [Defaults] AutoTradeInterval=0 lies outside 1..10000; 1 is used",
          "config.ini: [Defaults] OrderAttempts=-3 lies outside 0..100; 0 is used"}},
        {"[===== Group_2 =====]\r\nLots=0.5\r\nForcedAutoClose=ja\r\n[===== BrokerIDs "
         "=====]\r\nBrokerID7=x\r\n",
         {"config.ini: [===== Group_2 =====] Lots=0.5 is not a number; 0,1 is used",
          "config.ini: [===== Group_2 =====] ForcedAutoClose=ja is not a number; 1 (ticked) is used",
          "config.ini: [===== BrokerIDs =====] BrokerID7=x is not a number; 1 (ticked) is used"}},
    };
    const DeskPaths paths = Paths();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        WriteRaw(paths.configIni, c.ini);
        Run r(paths);
        r.desk.LoadConfig();
        // Both lists are sorted so that only the set of notes counts, not the order in which the
        // reader emits them; duplicates would still be caught.
        std::vector<std::string> notes = r.desk.settings.configNotes, want = c.notes;
        std::sort(notes.begin(), notes.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(notes, want);
    }
}

// "Tables" and "AutoSaveMinutes" are held within what the window and the timer can take, and
// the interval is worked out without wrapping.
TEST_F(Settings, TablesAndTheAutoSaveIntervalAreClampedAtReading) {
    struct Case {
        const char* tables;
        const char* minutes;
        int tablesHeld, minutesHeld;
        unsigned intervalMs;
    };
    // The minutes cap 35791 is the largest whole minute count whose milliseconds fit a signed
    // 32-bit value: 35791 x 60000 = 2147460000 is at most 2147483647, while 35792 x 60000 =
    // 2147520000 is not.
    const Case cases[] = {
        {"20", "1", 20, 1, 60000u},
        {"21", "0", 20, 0, 0u},
        {"2147483647", "87903664", 20, 35791, 2147460000u}, // not a save every 512 ms
        {"-2147483648", "-1", 0, 0, 0u},
        {"0", "35791", 0, 35791, 2147460000u},
        {"-3", "71583", 0, 35791, 2147460000u}, // 71,583 x 60,000 leaves 32 bits by 20 s
        {"1", "2147483647", 1, 35791, 2147460000u},
    };
    const DeskPaths paths = Paths();
    for (const Case& c : cases) {
        WriteRaw(paths.configIni, std::string("[Defaults]\r\nTables=") + c.tables +
                                      "\r\nAutoSaveMinutes=" + c.minutes + "\r\n");
        Run r(paths);
        // FormCreate runs the whole creation, so maxIDs and the timer reflect the clamped values;
        // maxIDs is 10 per table.
        r.desk.FormCreate();
        EXPECT_EQ(r.desk.settings.m_iAnzahlTabellen, c.tablesHeld) << c.tables;
        EXPECT_EQ(r.desk.settings.maxIDs, 10 * c.tablesHeld) << c.tables;
        EXPECT_EQ(r.desk.settings.autoSaveMinutes, c.minutesHeld) << c.minutes;
        EXPECT_EQ(r.view.autoSaveMs, c.intervalMs) << c.minutes;
        // The grid has one row per table plus one, so Tables=20 gives 21 rows and Tables=0 gives
        // 1.
        r.desk.UpdateWatchGrid(); // the Watch grid's row count from "Tables"
        EXPECT_EQ(r.view.watch.rows, c.tablesHeld + 1) << c.tables;
    }
}

TEST_F(Settings, GroupSectionsAndBrokerTicksReachTheirFrames) {
    const DeskPaths paths = Paths();
    // CloseSpread in the exponent form that earlier desks wrote.
    WriteRaw(paths.configIni,
             "[===== Group_1 =====]\r\nLots=0,125\r\nDirection=b\r\nMaxLoss=-0,0003\r\n"
             "SlippageCorrection=1\r\nForcedAutoClose=0\r\nCloseSpread=-7E-5\r\n"
             "[===== Group_2 =====]\r\nDirection=s\r\nOpenSpread=-0,0005\r\n"
             "CloseSpread=0,0001\r\n"
             "[===== BrokerIDs =====]\r\nBrokerID5=0\r\nBrokerID105=1\r\nBrokerID200=yes\r\n");
    Run r(paths);
    r.desk.LoadConfig();
    const FakeControls& c = r.controls;
    // Frames 0, 2 and 9 all take Group_1's values, so each group's keys reach every frame of its
    // group.
    for (int t : {0, 2, 9}) {
        // 0,125 is shown with two decimals as "0,12"; the exponent form "-7E-5" of CloseSpread is
        // accepted and shown as "-0,00007".
        EXPECT_EQ(c.frames[t].text.at(FrameCtl::reLots1), "0,12") << t; // two decimals
        EXPECT_TRUE(c.FrameChecked(t, FrameCtl::rbBuy1));
        EXPECT_FALSE(c.FrameChecked(t, FrameCtl::rbBuySell1));
        EXPECT_EQ(c.frames[t].text.at(FrameCtl::reMaxVerlust), "-0,00030");
        EXPECT_TRUE(c.FrameChecked(t, FrameCtl::cbSlippageAusgleich1));
        EXPECT_FALSE(c.FrameChecked(t, FrameCtl::cbAutoClose));
        EXPECT_EQ(c.frames[t].text.at(FrameCtl::reCloseSpread1), "-0,00007") << t;
    }
    for (int t : {10, 19}) {
        // Group_2 gives no Lots, so these frames get the default 0,10 rather than keeping the
        // design value 1,00.
        EXPECT_EQ(c.frames[t].text.at(FrameCtl::reLots1), "0,10") << t;
        EXPECT_TRUE(c.FrameChecked(t, FrameCtl::rbSell1));
        EXPECT_EQ(c.frames[t].text.at(FrameCtl::reSpread1), "-0,00050");
        EXPECT_EQ(c.frames[t].text.at(FrameCtl::reCloseSpread1), "0,00010");
    }
    // BrokerIDn maps to frame (n-1)/10, tick (n-1)%10: ID 5 is frame 0 tick 4, ID 105 frame 10
    // tick 4, ID 200 frame 19 tick 9.
    EXPECT_FALSE(c.frames[0].ticks[4]); // EA 5
    EXPECT_TRUE(c.frames[0].ticks[5]);
    EXPECT_TRUE(c.frames[10].ticks[4]); // EA 105
    EXPECT_FALSE(c.frames[10].ticks[5]);
    EXPECT_FALSE(c.frames[19].ticks[9]); // EA 200: a word gives the default, unticked
}

TEST_F(Settings, DirectionIsComparedExactly) {
    const DeskPaths paths = Paths();
    // Only the exact texts "b" and "s" pick buy or sell; "B", "buy", "a" and an empty value all
    // give buy-sell.
    for (auto [text, expected] :
         {std::pair{"b", FrameCtl::rbBuy1}, std::pair{"s", FrameCtl::rbSell1},
          std::pair{"B", FrameCtl::rbBuySell1}, std::pair{"buy", FrameCtl::rbBuySell1},
          std::pair{"a", FrameCtl::rbBuySell1}, std::pair{"", FrameCtl::rbBuySell1}}) {
        WriteRaw(paths.configIni, std::string("[===== Group_1 =====]\r\nDirection=") + text + "\r\n");
        Run r(paths);
        // Ticking sell beforehand shows the read also clears a radio that a different direction
        // had selected.
        r.controls.SetFrameChecked(0, FrameCtl::rbSell1, true); // something else before the read
        r.desk.LoadConfig();
        for (FrameCtl rb : {FrameCtl::rbBuy1, FrameCtl::rbBuySell1, FrameCtl::rbSell1})
            EXPECT_EQ(r.controls.FrameChecked(0, rb), rb == expected) << '"' << text << '"';
    }
}

TEST_F(Settings, TheWriterTakesFieldsAndEachGroupsLastFrame) {
    const DeskPaths paths = Paths();
    Run r(paths);
    r.desk.settings.maxAutoTrades = 4;
    r.desk.settings.autoTradeInterval = 0;
    // The writer takes maxAutoTrades and autoTradeInterval from the settings fields, so these spin
    // texts must not appear in the file.
    r.controls.text[Ctl::seMaxAutoTrades] = "9";  // the fields are written, not the spin edits
    r.controls.text[Ctl::seTradeIntervall] = "8"; //
    r.controls.text[Ctl::seSlippage] = "abc";     // not an integer: the lower limit
    r.controls.SetFrameRealValue(3, FrameCtl::reLots1, 0.3);
    r.controls.SetFrameRealValue(9, FrameCtl::reLots1, 0.9);
    r.controls.SetFrameChecked(9, FrameCtl::rbSell1, true);
    r.controls.SetFrameChecked(19, FrameCtl::rbBuy1, true);
    // Table 15 holds brokers 151..160, so exactly those keys drop out while 150 and 161 remain.
    r.controls.frames[15].exists = false; // a table without a frame writes nothing
    r.desk.SaveConfig();
    const auto e = Entries(paths.configIni);
    // Finds a key within a named section by tracking the last section line seen; returns
    // "<missing>" when the key is absent from that section.
    auto value = [&](const std::string& section, const std::string& key) {
        bool in = false;
        for (const auto& [k, v] : e) {
            if (k.front() == '[')
                in = k == "[" + section + "]";
            else if (in && k == key)
                return v;
        }
        return std::string("<missing>");
    };
    EXPECT_EQ(value("Defaults", "MaxAutoTrades"), "4");
    EXPECT_EQ(value("Defaults", "AutoTradeInterval"), "0");
    EXPECT_EQ(value("Defaults", "Slippage"), "0");
    // Group_1 is written from its last frame, 9, so its lots 0,9 win over frame 3's 0,3; likewise
    // frame 9's sell gives "s" and frame 19's buy gives "b" for Group_2.
    EXPECT_EQ(value("===== Group_1 =====", "Lots"), "0,9");
    EXPECT_EQ(value("===== Group_1 =====", "Direction"), "s");
    EXPECT_EQ(value("===== Group_2 =====", "Direction"), "b");
    EXPECT_EQ(value("===== BrokerIDs =====", "BrokerID150"), "1");
    EXPECT_EQ(value("===== BrokerIDs =====", "BrokerID151"), "<missing>");
    EXPECT_EQ(value("===== BrokerIDs =====", "BrokerID160"), "<missing>");
    EXPECT_EQ(value("===== BrokerIDs =====", "BrokerID161"), "1");
}

TEST_F(Settings, FloatsFollowThePointLocale) {
    // Created after the fixture's comma scope, so '.' is in force for this test and is undone
    // before the fixture's scope ends.
    test::LocaleScope point('.');
    const DeskPaths paths = Paths();
    {
        Run r(paths);
        r.desk.LoadConfig();
        EXPECT_EQ(r.controls.Text(Ctl::reAlert), "-0.00018");
        EXPECT_EQ(r.controls.frames[0].text.at(FrameCtl::reLots1), "0.10");
    }
    auto e = Entries(paths.configIni);
    // Entry 7 is kDefaultsKeys[6] (AlertLevel) and entry 16 is kDefaultsKeys[15] (PRIDynamic),
    // since entry 0 is the [Defaults] line.
    EXPECT_EQ(e[7], (std::pair<std::string, std::string>{"AlertLevel", "-0.00018"}));
    EXPECT_EQ(e[16], (std::pair<std::string, std::string>{"PRIDynamic", "0.001"}));
    // A file written under a comma locale gives the defaults of its floats here.
    WriteRaw(paths.configIni, "[Defaults]\r\nAlertLevel=-0,0002\r\nAlertInterval=2.5\r\n");
    Run r(paths);
    r.desk.LoadConfig();
    EXPECT_EQ(r.controls.Text(Ctl::reAlert), "-0.00018");
    EXPECT_EQ(r.controls.Text(Ctl::reAlertIntervall), "2.5");
}

TEST_F(Settings, AFailedWriteStopsTheCreationAndNothingIsOverwritten) {
    DeskPaths paths = Paths();
    // With no file and an unwritable path, LoadConfig must fail when it tries to write the
    // defaults.
    paths.configIni = dir.File("missing/config.ini"); // the directory does not exist
    WriteRaw(paths.dataDat, "previous snapshot");
    {
        Run r(paths);
        try {
            r.desk.LoadConfig();
            FAIL() << "no error";
        } catch (const IniWriteError& e) {
            // The exception carries the path in its message without a final full stop; the stop
            // box below adds one.
            EXPECT_EQ(std::string(e.what()), "In " + paths.configIni + " kann nicht geschrieben werden");
        }
    }
    FakeControls controls;
    SetDesignValues(controls);
    FakeView view;
    ManualClock clock{46000.5};
    {
        // The Desk is built without Run so that only FormCreate prepares broker lists and state,
        // as in the real creation sequence.
        Desk desk(controls, view, clock, paths);
        // Guarded catches the write failure and turns it into the single stop box checked below.
        desk.Guarded([&] { desk.FormCreate(); }); // as the window runs its creation
        ASSERT_EQ(view.stopBoxes.size(), 1u);
        EXPECT_EQ(view.stopBoxes[0], "In " + paths.configIni + " kann nicht geschrieben werden.");
        EXPECT_EQ(controls.Text(Ctl::seTimeOut), "4"); // what was read stays applied
        EXPECT_EQ(desk.settings.maxIDs, 0);            // the creation stopped before it
        EXPECT_FALSE(desk.files.m_bPricesLoaded);
        desk.Guarded([&] { desk.FormDestroy(); });
    }
    // The existing data.dat keeps its bytes through the failed creation and FormDestroy.
    EXPECT_EQ(ReadRaw(paths.dataDat), "previous snapshot");
}

TEST_F(Settings, CreationPreparesTheBrokerListsBeforeReadingTheFile) {
    const DeskPaths paths = Paths();
    WriteRaw(paths.configIni, "[Defaults]\r\nTables=2\r\n[===== BrokerIDs =====]\r\nBrokerID3=0\r\n");
    FakeControls controls;
    SetDesignValues(controls);
    FakeView view;
    ManualClock clock{46000.5};
    Desk desk(controls, view, clock, paths);
    // FormCreate prepares the broker lists first and then reads the file, so BrokerID3=0 lands on
    // an existing list and unticks frame 0's third entry.
    desk.FormCreate();
    EXPECT_TRUE(view.stopBoxes.empty());
    const std::vector<std::string> first = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    EXPECT_EQ(controls.frames[0].brokers, first);
    EXPECT_EQ(controls.frames[19].brokers.front(), "191");
    EXPECT_EQ(controls.frames[19].brokers.back(), "200");
    EXPECT_EQ(controls.frames[0].ticks,
              std::vector<bool>({true, true, false, true, true, true, true, true, true, true}));
    EXPECT_EQ(controls.frames[10].ticks, std::vector<bool>(10, false));
    // maxIDs is 10 per table: Tables=2 gives 20.
    EXPECT_EQ(desk.settings.maxIDs, 20);
}

TEST_F(Settings, ResetATRestoresTheConfiguredCredits) {
    const DeskPaths paths = Paths();
    WriteRaw(paths.configIni, "[Defaults]\r\nMaxAutoTrades=3\r\n");
    Run r(paths);
    r.desk.LoadConfig();
    // The spin is changed afterwards, so the reset must go back to the configured value 3, not
    // keep 7.
    r.controls.text[Ctl::seMaxAutoTrades] = "7"; // credits given back meanwhile
    r.controls.checked[Ctl::cbAutoTrade] = false;
    r.desk.orderControls.ResetAutoTrade();
    EXPECT_EQ(r.controls.Text(Ctl::seMaxAutoTrades), "3");
    EXPECT_TRUE(r.controls.Checked(Ctl::cbAutoTrade));
}

TEST(SpinEdit, ReadsTextAsAnIntegerAndClampsWhenItHasARange) {
    struct Read {
        const char* text;
        SpinRange range;
        int32_t value;
    };
    // Reading never clamps; text that is not a 32-bit integer gives the range's lower limit: "abc"
    // with 1..10000 gives 1, while "1,5" and "2147483648" with 0..100 or 0..0 give 0.
    for (const Read& c : {Read{"12", {0, 100}, 12}, Read{"", {0, 0}, 0}, Read{"abc", {1, 10000}, 1},
                          Read{"1,5", {0, 100}, 0}, Read{"-7", {0, 0}, -7}, Read{"2147483648", {0, 0}, 0},
                          Read{"500", {0, 100}, 500}}) // reading does not clamp
        EXPECT_EQ(SpinTextToValue(c.text, c.range), c.value) << c.text;
    struct Clamp {
        int32_t in;
        SpinRange range;
        int32_t out;
    };
    // A range of 0..0 means no limits, so -5 and INT32_MAX pass unchanged; other ranges pull
    // values to their nearest end.
    for (const Clamp& c :
         {Clamp{500, {0, 100}, 100}, Clamp{-3, {0, 100}, 0}, Clamp{0, {1, 10000}, 1},
          Clamp{20000, {1, 10000}, 10000}, Clamp{-5, {0, 0}, -5}, Clamp{INT32_MAX, {0, 0}, INT32_MAX}})
        EXPECT_EQ(SpinClamp(c.in, c.range), c.out) << c.in;
    FakeControls controls;
    // Setting a spin clamps to that control's range: Slippage's 0..100 turns 500 into 100, while
    // LoopTime has no limits and keeps -1.
    controls.SetSpinValue(Ctl::seSlippage, 500);
    EXPECT_EQ(controls.Text(Ctl::seSlippage), "100");
    controls.SetSpinValue(Ctl::seLoopTime, -1);
    EXPECT_EQ(controls.Text(Ctl::seLoopTime), "-1");
    controls.text[Ctl::seTradeIntervall] = "x";
    // Unreadable text reads as the lower limit of seTradeIntervall's 1..10000 range.
    EXPECT_EQ(controls.SpinValue(Ctl::seTradeIntervall), 1);
}
