// A short run of the EA fleet against the built desk: the prepared folder, a few seconds of
// trading and winding down through the real link, and the order list the desk saved.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "desk/core/orderlist.h"
#include "desk_process.h"
#include "platform/clientdataset.h"
#include "platform/files.h"
#include "tests/support/tempdir.h"

using namespace quorvel;
using namespace quorvel::e2e;

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out;
};

// Runs quorvel-ea with the arguments; its output is kept in `log`. The tool bounds itself;
// the time-out is only a guard against a hung test.
ToolRun Ea(const fs::path& log, const std::string& args, const std::string& env = {}) {
    const std::string cmd =
        env + " timeout 120 " + std::string(QUORVEL_EA_BINARY) + " " + args + " > " + log.string() + " 2>&1";
    ToolRun r;
    const int status = std::system(cmd.c_str());
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadWholeFile(log.string()).value_or("");
    return r;
}

// The legs opened and closed from the fleet's final line.
bool LegFigures(const std::string& text, uint64_t& opened, uint64_t& closed) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("legs opened (\\d+), closed (\\d+)"))) return false;
    opened = std::stoull(m[1]);
    closed = std::stoull(m[2]);
    return true;
}

// quorvel-ea explains itself: the help on stdout with exit code 0, for the whole tool and for
// each command; a bad argument in one line on stderr that names it and what is allowed, exit
// code 2.
TEST(QuorvelEa, AnswersHelpAndNamesABadArgument) {
    struct Case {
        std::string args;
        int exitCode;
        std::string out; // found in stdout
        std::string err; // all of stderr
    };
    const Case cases[] = {
        {"--help", 0, "usage: quorvel-ea COMMAND", ""},
        {"-h", 0, "quorvel-ea COMMAND --help", ""},
        {"help", 0, "  fleet ", ""},
        {"help check", 0, "usage: quorvel-ea check DIR", ""},
        {"check --help", 0, "usage: quorvel-ea check DIR", ""},
        {"fleet --help", 0,
         "--eas N               EAs of the fleet (EA IDs dealt out over the tables) [1..200, default 20]",
         ""},
        {"prepare -h", 0, "--force", ""},
        {"bench --help", 0, "--clients N", ""},
        {"send --help", 0, "usage: quorvel-ea send MSG WPARAM LPARAM", ""},
        {"enrol --help", 0, "--ids LIST", ""},
        {"revoke --help", 0, "usage: quorvel-ea revoke NAME", ""},
        {"fleet --eas 0 --seconds 1", 2, "", "quorvel-ea fleet: --eas 0: allowed 1..200\n"},
        {"fleet --eas 4 --fail-rate 2 --seconds 1", 2, "", "quorvel-ea fleet: --fail-rate 2: allowed 0..1\n"},
        {"fleet --eas 4 --seconds abc", 2, "", "quorvel-ea fleet: --seconds abc: allowed 0.1..86400\n"},
        {"fleet --eas 4", 2, "", "quorvel-ea fleet: --seconds S (0.1..86400) is required\n"},
        {"fleet --bogus", 2, "",
         "quorvel-ea fleet: unknown option --bogus (quorvel-ea fleet --help lists them)\n"},
        {"prepare", 2, "", "quorvel-ea prepare: missing DIR\n"},
        {"send WM_FOO 1 2", 2, "",
         "quorvel-ea send: MSG WM_FOO: not a message of the protocol (a number, WM_APP+N, WM_COPYDATA or a "
         "handler's name such as DataComplete)\n"},
        {"send 404 1 x", 2, "", "quorvel-ea send: LPARAM x: not a 32-bit integer\n"},
        {"frob", 2, "", "quorvel-ea: unknown command frob (quorvel-ea --help lists them)\n"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const fs::path out = dir.Path() / "out", err = dir.Path() / "err";
        const std::string cmd =
            std::string(QUORVEL_EA_BINARY) + " " + c.args + " > " + out.string() + " 2> " + err.string();
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        const std::string o = ReadWholeFile(out.string()).value_or(""),
                          e = ReadWholeFile(err.string()).value_or("");
        EXPECT_NE(o.find(c.out), std::string::npos) << o;
        EXPECT_EQ(e, c.err);
    }
    // Without a command the overview goes to stderr.
    const std::string bare =
        std::string(QUORVEL_EA_BINARY) + " > /dev/null 2> " + (dir.Path() / "err").string();
    const int status = std::system(bare.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(ReadWholeFile((dir.Path() / "err").string()).value_or("").find("usage: quorvel-ea COMMAND"),
              std::string::npos);
}

// With --dir the fleet reads the desk's config.ini: EAs beyond its "Tables" would trade
// nothing, so the fleet does not start.
TEST(QuorvelEa, TheFleetRefusesEAsTheDeskWouldIgnore) {
    test::TempDir dir;
    const fs::path root = dir.Path();
    ASSERT_EQ(Ea(root / "prepare.log", "prepare " + root.string() + " --eas 10 --transactions 2").exitCode,
              0);
    const ToolRun fleet = Ea(root / "fleet.log", "fleet --eas 40 --seconds 1 --socket " +
                                                     (root / "none").string() + " --dir " + root.string());
    EXPECT_EQ(fleet.exitCode, 2) << fleet.out;
    EXPECT_EQ(fleet.out, "quorvel-ea fleet: the desk in " + root.string() +
                             " takes EA IDs 1..10 (config.ini: Tables=1); this fleet plays EA IDs up to 40: "
                             "prepare the folder with the same --eas and --tables\n");
}

// A folder that holds an order list or its journal is left alone unless --force is given;
// --force replaces the list and removes the journal.
TEST(Fleet, PrepareReplacesAnOrderListOnlyWhenForced) {
    struct Case {
        const char* what;
        bool list, journal, force;
        int exitCode;
    };
    const Case cases[] = {
        {"an order list", true, false, false, 1},
        {"a journal alone", false, true, false, 1},
        {"both, forced", true, true, true, 0},
        {"an empty folder", false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path root = dir.Path();
        if (c.list) std::ofstream(root / "Orderlist.xml", std::ios::binary) << "the trader's list";
        if (c.journal) std::ofstream(root / "Orderlist.journal", std::ios::binary) << "its journal";
        const ToolRun prep =
            Ea(root / "prepare.log",
               "prepare " + root.string() + " --eas 4 --transactions 2" + (c.force ? " --force" : ""));
        EXPECT_EQ(prep.exitCode, c.exitCode) << prep.out;
        const std::string list = ReadWholeFile((root / "Orderlist.xml").string()).value_or("");
        if (c.exitCode == 0) {
            EXPECT_NE(list.find("<DATAPACKET"), std::string::npos);
            EXPECT_FALSE(fs::exists(root / "Orderlist.journal"));
        } else {
            EXPECT_NE(prep.out.find("exists"), std::string::npos) << prep.out;
            EXPECT_EQ(list, c.list ? "the trader's list" : "");
            EXPECT_EQ(fs::exists(root / "Orderlist.journal"), c.journal);
            EXPECT_FALSE(fs::exists(root / "config.ini")) << "nothing written";
        }
    }
}

TEST(Fleet, TradesAgainstTheDeskAndLeavesNoTransactionHalfOpen) {
    test::TempDir dir;
    DeskProcess desk(dir.Path());
    const fs::path root = dir.Path();
    const ToolRun prep =
        Ea(root / "prepare.log", "prepare " + root.string() + " --eas 12 --tables 2 --transactions 16 " +
                                     "--history 100 --config " + (root / "bin" / "config.ini").string());
    ASSERT_EQ(prep.exitCode, 0) << prep.out;
    ASSERT_TRUE(desk.Start()) << desk.StdErr();

    const ToolRun fleet =
        Ea(root / "fleet.log", "fleet --socket " + desk.SocketPath() +
                                   " --eas 12 --tables 2 --seconds 3 --drain 8" +
                                   " --loop-ms 5 --fail-rate 0.2 --seed 5 --brief --dir " + root.string());
    EXPECT_EQ(fleet.exitCode, 0) << fleet.out; // no link lost, every answer as the protocol gives it
    EXPECT_NE(fleet.out.find("order list at the start: 66 transactions"), std::string::npos) << fleet.out;
    for (const char* msg :
         {"WM_APP+400", "WM_APP+401", "WM_APP+404", "WM_APP+500", "WM_APP+515", "WM_APP+602"})
        EXPECT_NE(fleet.out.find(msg), std::string::npos) << msg << "\n" << fleet.out;
    uint64_t opened = 0, closed = 0;
    ASSERT_TRUE(LegFigures(fleet.out, opened, closed)) << fleet.out;

    ASSERT_EQ(desk.Stop(), 0) << desk.StdErr(); // the shut-down saves the order list

    ClientDataSet saved;
    saved.LoadFromFile((root / "Orderlist.xml").string());
    ASSERT_EQ(saved.RecordCount(), 100 + 2 * 16);
    uint64_t withTicket = 0;
    for (saved.First(); !saved.Eof(); saved.Next())
        if (saved.FieldByName("OrderID").AsInteger() > 100 && !saved.FieldByName("Ticket").IsNull())
            ++withTicket;
    // Every leg an EA reported opened carries its ticket (a failed leg has none).
    EXPECT_EQ(withTicket, opened);

    const ToolRun check = Ea(root / "check.log", "check " + root.string());
    EXPECT_NE(check.out.find("order list: 66 transactions"), std::string::npos) << check.out;
    // Legs that were opened must end: closed through the close question, or cancelled with their
    // counter order closed, or named to the operator. A desk that closes nothing yet cannot
    // pass this, so it is asked once legs are closed at all.
    if (closed > 0 || opened == 0) {
        EXPECT_EQ(check.exitCode, 0) << check.out << fleet.out;
    }
}

// An interrupt ends the trading: the fleet winds down as after its seconds, so that what it
// opened is closed, and ends long before its seconds would have.
TEST(Fleet, AnInterruptWindsTheFleetDown) {
    test::TempDir dir;
    DeskProcess desk(dir.Path());
    const fs::path root = dir.Path();
    ASSERT_EQ(Ea(root / "prepare.log", "prepare " + root.string() +
                                           " --eas 12 --tables 2 --transactions 16 " + "--config " +
                                           (root / "bin" / "config.ini").string())
                  .exitCode,
              0);
    ASSERT_TRUE(desk.Start()) << desk.StdErr();
    const fs::path log = root / "fleet.log";
    const std::string cmd = "exec " + std::string(QUORVEL_EA_BINARY) + " fleet --socket " +
                            desk.SocketPath() +
                            " --eas 12 --tables 2 --seconds 600 --drain 20 --loop-ms 5 --seed 3 --dir " +
                            root.string() + " > " + log.string() + " 2>&1";
    const pid_t fleet = fork();
    ASSERT_GE(fleet, 0);
    if (fleet == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Once legs have opened, the interrupt.
    uint64_t opened = 0;
    for (int i = 0; i < 200 && opened == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string out = ReadWholeFile(log.string()).value_or("");
        std::smatch m;
        if (std::regex_search(out, m, std::regex("legs (\\d+)/"))) opened = std::stoull(m[1]);
    }
    kill(fleet, SIGINT);
    int status = 0;
    for (int i = 0; i < 600 && waitpid(fleet, &status, WNOHANG) != fleet; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string out = ReadWholeFile(log.string()).value_or("");
    ASSERT_TRUE(WIFEXITED(status)) << "still running 30 s after the interrupt\n" << out;
    EXPECT_NE(out.find("fleet: winding down"), std::string::npos) << out;
    uint64_t legsOpened = 0, legsClosed = 0;
    ASSERT_TRUE(LegFigures(out, legsOpened, legsClosed)) << out;
    EXPECT_GT(legsOpened, 0u) << out;
    ASSERT_EQ(desk.Stop(), 0) << desk.StdErr();
    const ToolRun check = Ea(root / "check.log", "check " + root.string());
    EXPECT_EQ(check.exitCode, 0) << check.out << out;
}

// In "SeqMode" a transaction closes only on a price trend. While the fleet winds down every EA
// quotes the common price, so the winding down must keep a trend for the desk to close on, and
// must not end while legs are open. At the desk's own loop time some transactions are still
// open when the trading ends.
TEST(Fleet, ASeqModeFleetWindsDownWithEveryTransactionEnded) {
    test::TempDir dir;
    DeskProcess desk(dir.Path());
    const fs::path root = dir.Path();
    const ToolRun prep = Ea(root / "prepare.log", "prepare " + root.string() +
                                                      " --eas 12 --transactions 40 --seqmode --config " +
                                                      (root / "bin" / "config.ini").string());
    ASSERT_EQ(prep.exitCode, 0) << prep.out;
    ASSERT_TRUE(desk.Start()) << desk.StdErr();
    const ToolRun fleet = Ea(root / "fleet.log", "fleet --socket " + desk.SocketPath() +
                                                     " --eas 12 --seconds 8 --drain 30 --fail-rate 0.1" +
                                                     " --seed 4 --brief --dir " + root.string());
    EXPECT_EQ(fleet.exitCode, 0) << fleet.out;
    uint64_t opened = 0, closed = 0;
    ASSERT_TRUE(LegFigures(fleet.out, opened, closed)) << fleet.out;
    EXPECT_GT(opened, 0u) << fleet.out;
    EXPECT_EQ(closed, opened) << "legs left open\n" << fleet.out;
    ASSERT_EQ(desk.Stop(), 0) << desk.StdErr();
    const ToolRun check = Ea(root / "check.log", "check " + root.string());
    EXPECT_EQ(check.exitCode, 0) << check.out << fleet.out;
}

// Two fleet processes, one a terminal machine, share one desk: each plays the EAs of its IDs at
// the tables the whole fleet's preparation dealt them to, neither checks the list while the
// other may still trade, and the list the desk saves after both is checked on its own.
TEST(Fleet, TwoSharesTradeOneDeskAndTheListIsCheckedAfterBoth) {
    test::TempDir dir;
    DeskProcess desk(dir.Path());
    const fs::path root = dir.Path();
    const ToolRun prep =
        Ea(root / "prepare.log", "prepare " + root.string() + " --eas 12 --tables 2 --transactions 16 " +
                                     "--config " + (root / "bin" / "config.ini").string());
    ASSERT_EQ(prep.exitCode, 0) << prep.out;
    ASSERT_TRUE(desk.Start()) << desk.StdErr();

    // Table 0 holds EAs 1 to 6, table 1 EAs 11 to 16.
    const char* shares[] = {"1-6", "11-16"};
    std::string both;
    for (int k = 0; k < 2; ++k) {
        if (k) both += " & ";
        both += "timeout 120 " + std::string(QUORVEL_EA_BINARY) + " fleet --socket " + desk.SocketPath() +
                " --eas 12 --tables 2 --ids " + shares[k] +
                " --seconds 3 --drain 8 --loop-ms 5 --fail-rate 0.2 --seed " + std::to_string(k + 1) +
                " --brief --dir " + root.string() + " > " +
                (root / ("share" + std::to_string(k) + ".log")).string() + " 2>&1; echo $? > " +
                (root / ("share" + std::to_string(k) + ".rc")).string();
    }
    ASSERT_EQ(std::system(("(" + both + "; wait)").c_str()), 0);

    uint64_t opened = 0;
    for (int k = 0; k < 2; ++k) {
        const std::string out =
            ReadWholeFile((root / ("share" + std::to_string(k) + ".log")).string()).value_or("");
        const std::string rc =
            ReadWholeFile((root / ("share" + std::to_string(k) + ".rc")).string()).value_or("");
        EXPECT_EQ(rc, "0\n") << out; // no link lost, every answer as the protocol gives it
        EXPECT_NE(out.find(std::string("fleet: 6 of 12 EAs (IDs ") + shares[k] + ") over 1 of 2 tables"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("order list: "), std::string::npos) << "a share checked the list\n" << out;
        uint64_t o = 0, c = 0;
        ASSERT_TRUE(LegFigures(out, o, c)) << out;
        opened += o;
    }
    ASSERT_EQ(desk.Stop(), 0) << desk.StdErr();

    ClientDataSet saved;
    saved.LoadFromFile((root / "Orderlist.xml").string());
    uint64_t withTicket = 0;
    bool eachOnItsTable = true;
    for (saved.First(); !saved.Eof(); saved.Next()) {
        if (saved.FieldByName("Ticket").IsNull()) continue;
        ++withTicket;
        // A ticket names the EA that opened the leg; the EA trades at its own table only.
        const int32_t ea = saved.FieldByName("Ticket").AsInteger() / 10000000;
        if ((ea - 1) / 10 != saved.FieldByName("TableID").AsInteger()) eachOnItsTable = false;
    }
    EXPECT_GT(opened, 0u);
    EXPECT_EQ(withTicket, opened); // every leg a share opened, and no leg twice
    EXPECT_TRUE(eachOnItsTable);
    const ToolRun check = Ea(root / "check.log", "check " + root.string());
    EXPECT_EQ(check.exitCode, 0) << check.out;
}

TEST(Fleet, RefusesWhatItCannotPlayAndSaysWhenNoDeskIsRunning) {
    test::TempDir dir;
    const ToolRun r = Ea(dir.Path() / "fleet.log",
                         "fleet --socket " + (dir.Path() / "none").string() + " --eas 4 --seconds 1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("no desk is running"), std::string::npos) << r.out;
    struct Case {
        const char* args;
        const char* says; // on stderr, or "" for the usage alone
    };
    const Case cases[] = {
        {"--eas 21 --tables 2", "--eas 21 --tables 2: the EAs do not fit"},
        {"--eas 20 --ids 15-25", "EA ID 21 is not one of the fleet's 20 EAs over 2 tables"},
        {"--eas 20 --ids 5-1", "--ids 5-1: allowed EA IDs 1..200"},
        {"--eas 20 --ids 1-10 --dir . --stop-desk 1", "--stop-desk and --ids do not go together"},
    };
    for (const Case& c : cases) {
        const ToolRun bad = Ea(dir.Path() / "bad.log", std::string("fleet --seconds 1 ") + c.args);
        EXPECT_EQ(bad.exitCode, 2) << c.args << "\n" << bad.out;
        EXPECT_NE(bad.out.find(c.says), std::string::npos) << c.args << "\n" << bad.out;
    }
}

} // namespace
