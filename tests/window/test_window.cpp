// quorvel-window under Wine and Xvfb, reached by Windows EAs built with mingw-w64 (64-bit and
// 32-bit, as terminals are), in front of the built desk or of a link server that records what
// arrives. Each test has its own X server, Wine prefix and desk.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "desk/core/pricestore.h"
#include "platform/ealink.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "tests/e2e/desk_process.h"
#include "tests/e2e/transaction_steps.h"
#include "winesession.h"

using namespace quorvel;
using namespace quorvel::e2e;
using wine::Child;
using wine::Session;

namespace {

const fs::path kPreparedPrefix = fs::path(QUORVEL_WINDOW_TEST_DIR) / "wineprefix";

// A folder of the test's own beside the prepared prefix (so that its copy can hard-link to it).
class RunDir {
public:
    RunDir() {
        fs::create_directories(fs::path(QUORVEL_WINDOW_TEST_DIR) / "runs");
        std::string tmpl = (fs::path(QUORVEL_WINDOW_TEST_DIR) / "runs" / "run-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        m_path = tmpl;
    }
    ~RunDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// One table, awake, no pauses, no automatic save: what the EAs' answers depend on is theirs.
void WriteConfig(const fs::path& deskRoot, int tables = 1) {
    fs::create_directories(deskRoot / "bin");
    std::ofstream ini(deskRoot / "bin" / "config.ini", std::ios::binary);
    ini << "[Defaults]\r\nStandby=0\r\nSeqMode=0\r\nDelMode=0\r\nTables=" << tables
        << "\r\nTimeout=60\r\nAlertLevel=-1\r\nAutoSaveMinutes=0\r\nCombinationPause=0\r\nClosingPause=0\r\n";
}

// 32-bit programs need Debian's 32-bit Wine, which only the i386 architecture ships: where it
// could not be installed (scripts/install-deps.sh --window says so), the 32-bit runs are skipped.
#define SKIP_WITHOUT_WINE_FOR(bits)                                                                          \
    if ((bits) == 32 && !fs::exists("/usr/lib/wine/wine"))                                                   \
    GTEST_SKIP() << "Debian's 32-bit Wine (wine32:i386) is not installed on this machine"

const char* EAProgram(int bits) {
    return bits == 32 ? QUORVEL_WINDOW_EA32 : QUORVEL_WINDOW_EA64;
}

// A Windows EA in the session, driven a line at a time.
class WindowsEA {
public:
    WindowsEA(Session& s, const std::string& name, int bits)
        : m_c(s.Start(name, {"wine", EAProgram(bits)})) {}
    Child& Process() { return m_c; }

    // Finds the window as an EA does; its caption.
    std::string Find() {
        m_c.WriteLine("find");
        return Line();
    }
    int32_t Send(int32_t msg, int32_t wparam, int32_t lparam) {
        m_c.WriteLine(Command(msg, wparam, lparam));
        return Answer();
    }
    static std::string Command(int32_t msg, int32_t wparam, int32_t lparam) {
        return "send " + std::to_string(msg) + " " + std::to_string(wparam) + " " + std::to_string(lparam);
    }
    std::string Line() {
        std::string line;
        if (!m_c.ReadLine(line)) return "(no line)";
        return line;
    }
    int32_t Answer() {
        const std::string line = Line();
        char* end = nullptr;
        const long v = std::strtol(line.c_str(), &end, 10);
        if (line.empty() || *end) ADD_FAILURE() << "not an answer: " << line;
        return static_cast<int32_t>(v);
    }

private:
    Child& m_c;
};

// Starts the window in the session and waits for its "ready".
Child& StartWindow(Session& s, const std::vector<std::string>& args, const wine::Env& env = {}) {
    std::vector<std::string> argv{QUORVEL_WINDOW_LAUNCHER};
    argv.insert(argv.end(), args.begin(), args.end());
    Child& w = s.Start("window", argv, env);
    std::string line;
    EXPECT_TRUE(w.ReadLine(line)) << s.Log("window");
    EXPECT_EQ(line, "ready") << s.Log("window");
    return w;
}

// "Bits64", "Bits32": the EA's build in the test's name.
std::string BitsName(const ::testing::TestParamInfo<int>& p) {
    return "Bits" + std::to_string(p.param);
}

using Send = std::function<int32_t(int32_t, int32_t, int32_t)>;

// Every message of the list, numbers outside it, then a quote through to a trigger and the
// hand-shake of both legs: the answers in order. The fixed answers and the hand-shake's
// values are checked on the way; `desk` has one waiting transaction between EA 1 (buy) and
// EA 2 (sell) at -0.00002.
std::vector<int32_t> Trade(const Send& send) {
    std::vector<int32_t> answers;
    auto ask = [&](int32_t msg, int32_t w, int32_t l) {
        answers.push_back(send(msg, w, l));
        return answers.back();
    };
    for (const EAMsg::Message& m : EAMsg::kProtocol) {
        SCOPED_TRACE(std::string(m.name));
        // EA 3 is valid and in no transaction; WM_COPYDATA names no valid EA, so no box opens.
        const int32_t w = m.number == EAMsg::NewDataCompanyName ? 0
                          : m.wparam == WParamIs::EA            ? 3
                          : m.wparam == WParamIs::Leg           ? 999999
                                                                : 0;
        const int32_t answer = ask(m.number, w, m.number == EAMsg::NewDataAccount ? 5550003 : 120000);
        if (m.answer) {
            EXPECT_EQ(answer, *m.answer);
        }
    }
    for (int32_t outside : {WM_APP + 399, WM_APP + 405, WM_APP + 517, WM_APP + 605, 0x0401})
        EXPECT_EQ(ask(outside, 1, 1), 0) << outside;

    for (int32_t round = 0; round < 2; ++round) {
        EXPECT_EQ(ask(EAMsg::NewDataBid, 1, 120000), 2);
        EXPECT_EQ(ask(EAMsg::NewDataAsk, 1, 120005), 1);
        EXPECT_EQ(ask(EAMsg::DataComplete, 1, 0), 5);
        EXPECT_EQ(ask(EAMsg::NewDataBid, 2, 120010), 2);
        EXPECT_EQ(ask(EAMsg::NewDataAsk, 2, 120015), 1);
        EXPECT_EQ(ask(EAMsg::DataComplete, 2, 0), 5);
    }
    for (int32_t ea : {1, 2}) {
        SCOPED_TRACE(ea);
        const int32_t leg = ask(EAMsg::OrderQuestion, ea, 0);
        EXPECT_GT(leg, 0);
        EXPECT_EQ(ask(EAMsg::GetOrderType, leg, 0), ea); // 1 buy, 2 sell
        EXPECT_EQ(ask(EAMsg::GetOrderLots, leg, 0), 10);
        EXPECT_GT(ask(EAMsg::GetTriggerPrice, leg, 0), 0);
        const int32_t ticket = 70000 + ea;
        EXPECT_EQ(ask(EAMsg::OrderOpened, leg, ticket), 0);
        EXPECT_EQ(ask(EAMsg::OrderOpenPrice, leg, ea == 1 ? 120005 : 120010), 0);
        EXPECT_EQ(ask(EAMsg::GetOrderID, 0, ticket), leg);
        EXPECT_EQ(ask(EAMsg::OrderCloseQuestions, leg, 0), 0); // open, waiting for its close spread
        EXPECT_EQ(ask(EAMsg::OrderQuestion, ea, 0), -1);       // nothing more to do
    }
    return answers;
}

class WindowProtocol : public ::testing::TestWithParam<int> {};

// An EA behind the window gets what an EA on the socket gets, message by message.
TEST_P(WindowProtocol, AnEAGetsTheSameAnswersAsOverTheSocket) {
    SKIP_WITHOUT_WINE_FOR(GetParam());
    RunDir dir;
    Session session(dir.Path() / "wine", kPreparedPrefix);
    std::vector<int32_t> through[2];
    for (int way = 0; way < 2; ++way) {
        const fs::path root = dir.Path() / (way == 0 ? "window-desk" : "socket-desk");
        WriteConfig(root);
        WriteWaitingTransactions(root / "Orderlist.xml", 1, -0.0001);
        DeskProcess desk(root);
        ASSERT_TRUE(desk.Start()) << desk.StdErr();
        if (way == 0) {
            StartWindow(session, {"--socket", desk.SocketPath()});
            WindowsEA ea(session, "ea", GetParam());
            ASSERT_EQ(ea.Find(), "found Quorvel");
            through[0] = Trade([&](int32_t m, int32_t w, int32_t l) { return ea.Send(m, w, l); });
            // A message outside the list gets the window's default handling: the caption's length.
            EXPECT_EQ(ea.Send(0x000E /* WM_GETTEXTLENGTH */, 0, 0), 7);
        } else {
            LinkClient ea;
            ASSERT_TRUE(ea.Connect(desk.SocketPath()));
            through[1] = Trade([&](int32_t m, int32_t w, int32_t l) { return ea.Send(m, w, l); });
        }
        EXPECT_EQ(desk.Stop(), 0);
    }
    EXPECT_EQ(through[0], through[1]);
}

INSTANTIATE_TEST_SUITE_P(Window, WindowProtocol, ::testing::Values(64, 32), BitsName);

// Runs a link server on a thread of its own and keeps every record its handler was given, with
// the EA the link took it for; the answer is WParam + LParam.
struct RecordingDesk {
    struct Seen {
        TMessage m;
        int32_t sender;
    };
    explicit RecordingDesk(const std::string& path)
        : server([this](TMessage& m, const MessageSender& from) {
              m.Result =
                  static_cast<int32_t>(static_cast<uint32_t>(m.WParam) + static_cast<uint32_t>(m.LParam));
              std::lock_guard lock(mutex);
              seen.push_back({m, from.ea});
          }) {
        server.Listen(path);
        loop = std::thread([this] {
            while (!stop.load()) {
                pollfd p{server.PollFd(), POLLIN, 0};
                if (poll(&p, 1, 20) > 0) server.ProcessReady();
            }
        });
    }
    ~RecordingDesk() {
        stop.store(true);
        loop.join();
    }
    std::vector<Seen> Records() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<Seen> seen;
    LinkServer server;
    std::atomic<bool> stop{false};
    std::thread loop;
};

class WindowRecords : public ::testing::TestWithParam<int> {};

// Each message goes out as one record, as sent (WM_COPYDATA with its dwData in LParam, signs
// kept both ways), on a connection that the desk takes for no single EA; the Result comes back.
TEST_P(WindowRecords, EachMessageIsOneRecordOnAConnectionNoEAOwns) {
    SKIP_WITHOUT_WINE_FOR(GetParam());
    RunDir dir;
    Session session(dir.Path() / "wine", kPreparedPrefix);
    const std::string path = (dir.Path() / "link" / "TForm3").string();
    RecordingDesk desk(path);
    StartWindow(session, {"--socket", path});
    WindowsEA ea(session, "ea", GetParam());
    ASSERT_EQ(ea.Find(), "found Quorvel");
    struct Case {
        int32_t msg, wparam, lparam;
    };
    const Case cases[] = {
        {EAMsg::NewDataBid, 1, 120000},
        {EAMsg::NewDataBid, 1, 120001},
        {EAMsg::NewDataCompanyName, 7, 'Q'},
        {EAMsg::NewDataCompanyName, -5, -123456},
        {EAMsg::GetOrderLots, 2147483647, -1},
        {EAMsg::OrderOpened, -2147483647 - 1, 70001},
        {EAMsg::GetEAMaxCounterCheckSeconds, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ea.Send(c.msg, c.wparam, c.lparam),
                  static_cast<int32_t>(static_cast<uint32_t>(c.wparam) + static_cast<uint32_t>(c.lparam)));
    // Outside the list: never sent to the desk.
    EXPECT_EQ(ea.Send(WM_APP + 405, 1, 1), 0);
    EXPECT_EQ(ea.Send(0x000E /* WM_GETTEXTLENGTH */, 0, 0), 7);

    const auto seen = desk.Records();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].m.Msg, cases[i].msg);
        EXPECT_EQ(seen[i].m.WParam, cases[i].wparam);
        EXPECT_EQ(seen[i].m.LParam, cases[i].lparam);
        EXPECT_EQ(seen[i].sender, 0); // EA 1 alone spoke first, yet the link takes it for no EA
    }
}

INSTANTIATE_TEST_SUITE_P(Window, WindowRecords, ::testing::Values(64, 32), BitsName);

class WindowManyEAs : public ::testing::TestWithParam<int> {};

// Twenty terminals' EAs at once, each sending its quotes, questions and messages outside the
// list back to back: every EA gets every answer, in its order, and the desk keeps every EA's
// own quote.
TEST_P(WindowManyEAs, TwentyEAsAtOnceGetEveryAnswerInOrder) {
    SKIP_WITHOUT_WINE_FOR(GetParam());
    constexpr int kEAs = 20, kRounds = 25;
    RunDir dir;
    Session session(dir.Path() / "wine", kPreparedPrefix);
    WriteConfig(dir.Path() / "desk", 2);
    DeskProcess desk(dir.Path() / "desk");
    ASSERT_TRUE(desk.Start()) << desk.StdErr();
    StartWindow(session, {"--socket", desk.SocketPath()});

    std::vector<std::unique_ptr<WindowsEA>> eas;
    std::vector<std::vector<int32_t>> expected(kEAs);
    for (int i = 0; i < kEAs; ++i) {
        const int32_t id = i + 1;
        eas.push_back(std::make_unique<WindowsEA>(session, "ea" + std::to_string(id), GetParam()));
        Child& c = eas.back()->Process();
        c.WriteLine("find");
        auto add = [&](int32_t msg, int32_t w, int32_t l, int32_t answer) {
            c.WriteLine(WindowsEA::Command(msg, w, l));
            expected[static_cast<size_t>(i)].push_back(answer);
        };
        for (int32_t r = 0; r < kRounds; ++r) {
            add(EAMsg::NewDataBid, id, 120000 + 10 * id + r, 2);
            add(EAMsg::NewDataAsk, id, 120003 + 10 * id + r, 1);
            add(EAMsg::NewDataAccount, id, 5550000 + id, 4);
            add(EAMsg::DataComplete, id, 0, 5);
            add(EAMsg::GetEALoopTime, 0, 0, 200);
            add(EAMsg::GetEASlippage, 0, 0, 16);
            add(EAMsg::OrderQuestion, id, 0, -1);
            add(EAMsg::Reserved402, id, 0, 0);
            add(WM_APP + 405, id, 0, 0);
            add(EAMsg::NewDataCompanyName, 0, 'a' + r, 6);
        }
        c.WriteLine("quit");
    }
    for (int i = 0; i < kEAs; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(eas[static_cast<size_t>(i)]->Line(), "found Quorvel");
        std::vector<int32_t> got;
        for (size_t k = 0; k < expected[static_cast<size_t>(i)].size(); ++k)
            got.push_back(eas[static_cast<size_t>(i)]->Answer());
        EXPECT_EQ(got, expected[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(desk.Stop(), 0);
    PriceStore p;
    const auto bytes = ReadWholeFile((dir.Path() / "desk" / "Data.dat").string());
    ASSERT_TRUE(bytes);
    p.Deserialize(*bytes);
    for (int32_t id = 1; id <= kEAs; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(p.Bid[id], 120000 + 10 * id + kRounds - 1);
        EXPECT_EQ(p.Ask[id], 120003 + 10 * id + kRounds - 1);
        EXPECT_EQ(p.Accounts[id], 5550000 + id);
    }
}

INSTANTIATE_TEST_SUITE_P(Window, WindowManyEAs, ::testing::Values(64, 32), BitsName);

// A WM_COPYDATA of a valid EA opens the desk's box: its EA waits for the answer 6 until the box
// closes (here: the desk is told to end), while the other EAs go on being answered.
TEST(Window, ABoxKeepsOnlyItsOwnEAWaiting) {
    RunDir dir;
    Session session(dir.Path() / "wine", kPreparedPrefix);
    WriteConfig(dir.Path() / "desk");
    DeskProcess desk(dir.Path() / "desk");
    ASSERT_TRUE(desk.Start()) << desk.StdErr();
    StartWindow(session, {"--socket", desk.SocketPath()});
    WindowsEA boxed(session, "boxed", 64), other(session, "other", 64);
    ASSERT_EQ(boxed.Find(), "found Quorvel");
    ASSERT_EQ(other.Find(), "found Quorvel");

    boxed.Process().WriteLine(WindowsEA::Command(EAMsg::NewDataCompanyName, 1, 'Q'));
    // Let the record reach the desk and its box open (the answers below come either way).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int32_t r = 0; r < 5; ++r) {
        EXPECT_EQ(other.Send(EAMsg::NewDataBid, 2, 120000 + r), 2);
        EXPECT_EQ(other.Send(EAMsg::NewDataAsk, 2, 120005 + r), 1);
        EXPECT_EQ(other.Send(EAMsg::GetEALoopTime, 0, 0), 200);
    }
    EXPECT_FALSE(boxed.Process().LineWaiting()) << "answered before its box closed";

    EXPECT_EQ(desk.Stop(SIGTERM), 0) << desk.StdErr();
    EXPECT_EQ(boxed.Answer(), 6);
    EXPECT_NE(desk.StdErr().find("Skarlin: Q\n"), std::string::npos) << desk.StdErr();
    // The desk is gone: the window answers 0, at once.
    EXPECT_EQ(other.Send(EAMsg::NewDataBid, 2, 120000), 0);
    EXPECT_EQ(other.Send(EAMsg::GetEALoopTime, 0, 0), 0);
}

// The desk killed and started again under a running window: meanwhile every message is
// answered 0, and then the new desk answers through the window.
TEST(Window, ServesOnAcrossARestartOfTheDesk) {
    RunDir dir;
    Session session(dir.Path() / "wine", kPreparedPrefix);
    WriteConfig(dir.Path() / "desk");
    DeskProcess desk(dir.Path() / "desk");
    ASSERT_TRUE(desk.Start()) << desk.StdErr();
    StartWindow(session, {"--socket", desk.SocketPath()});
    WindowsEA ea(session, "ea", 64);
    ASSERT_EQ(ea.Find(), "found Quorvel");
    EXPECT_EQ(ea.Send(EAMsg::NewDataBid, 1, 120000), 2);

    desk.Kill();
    for (const EAMsg::Message& m : EAMsg::kProtocol)
        EXPECT_EQ(ea.Send(m.number, m.number == EAMsg::NewDataCompanyName ? 1 : 2, 5), 0) << m.name;

    ASSERT_TRUE(desk.Start()) << desk.StdErr();
    int32_t answer = 0;
    for (int i = 0; i < 100 && answer != 2; ++i) {
        answer = ea.Send(EAMsg::NewDataBid, 1, 120001);
        if (answer != 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(ea.Send(EAMsg::GetEALoopTime, 0, 0), 200);
    const std::string log = session.Log("window");
    EXPECT_NE(log.find("lost the desk"), std::string::npos) << log;
    EXPECT_NE(log.rfind("forwarding to the desk"), log.find("forwarding to the desk")) << log;
}

// Started before the desk and without --socket: it answers 0 until the desk answers at its
// own socket ($XDG_RUNTIME_DIR/Quorvel/TForm3), then forwards to it.
TEST(Window, WaitsForTheDeskAtTheDesksOwnSocket) {
    RunDir dir;
    Session session(dir.Path() / "wine", kPreparedPrefix);
    WriteConfig(dir.Path() / "desk");
    DeskProcess desk(dir.Path() / "desk");
    StartWindow(session, {}, {{"XDG_RUNTIME_DIR", (dir.Path() / "desk" / "xdg").string()}});
    WindowsEA ea(session, "ea", 64);
    ASSERT_EQ(ea.Find(), "found Quorvel");
    EXPECT_EQ(ea.Send(EAMsg::GetEALoopTime, 0, 0), 0);

    ASSERT_TRUE(desk.Start()) << desk.StdErr();
    int32_t answer = 0;
    for (int i = 0; i < 100 && answer != 200; ++i) {
        answer = ea.Send(EAMsg::GetEALoopTime, 0, 0);
        if (answer != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(answer, 200);
    EXPECT_NE(session.Log("window").find("no desk at " + desk.SocketPath()), std::string::npos)
        << session.Log("window");
}

// SIGTERM ends the window with exit code 0 even while a message waits for the desk's answer;
// the desk goes on serving its other EAs.
TEST(Window, EndsOnSIGTERMWhileAMessageWaits) {
    RunDir dir;
    Session session(dir.Path() / "wine", kPreparedPrefix);
    WriteConfig(dir.Path() / "desk");
    DeskProcess desk(dir.Path() / "desk");
    ASSERT_TRUE(desk.Start()) << desk.StdErr();
    Child& window = StartWindow(session, {"--socket", desk.SocketPath()});
    WindowsEA ea(session, "ea", 64);
    ASSERT_EQ(ea.Find(), "found Quorvel");
    ea.Process().WriteLine(WindowsEA::Command(EAMsg::NewDataCompanyName, 1, 'Q'));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    EXPECT_EQ(window.Stop(SIGTERM), 0) << session.Log("window");
    EXPECT_EQ(ea.Answer(), 0);
    EXPECT_NE(session.Log("window").find("ended by signal 15"), std::string::npos) << session.Log("window");
    LinkClient direct;
    ASSERT_TRUE(direct.Connect(desk.SocketPath()));
    EXPECT_EQ(direct.Send(EAMsg::GetEALoopTime, 0, 0), 200);
    EXPECT_EQ(desk.Stop(), 0);
}

} // namespace

// `window_tests --prepare-prefix` makes the Wine prefix the tests copy (once per build).
int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--prepare-prefix") {
        const std::string why = wine::PreparePrefix(kPreparedPrefix);
        if (!why.empty()) std::fprintf(stderr, "window_tests: %s\n", why.c_str());
        return why.empty() ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
