// The desk with its remote link switched on in config.ini: a terminal machine enrolled with
// quorvel-ea trades through TLS on 127.0.0.1, and what the link refuses is in the
// notifications. Without the key nothing of it exists.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "desk/core/orderlist.h"
#include "desk_process.h"
#include "platform/files.h"
#include "platform/linkcerts.h"
#include "platform/tlslink.h"
#include "tests/support/tempdir.h"
#include "transaction_steps.h"

using namespace quorvel;
using namespace quorvel::e2e;

namespace {

// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Runs quorvel-ea with `args`; its output (stdout and stderr) and exit code.
std::pair<int, std::string> Tool(const fs::path& root, const std::string& args) {
    const std::string cmd = "cd " + root.string() + " && XDG_RUNTIME_DIR=" + (root / "xdg").string() + " " +
                            QUORVEL_EA_BINARY + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    const int status = p ? pclose(p) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// config.ini with the remote link on `listen`, after `defaults` (lines of [Defaults], if any).
void WriteConfig(const fs::path& root, const std::string& listen, const std::string& defaults = "") {
    WriteFileAtomic((root / "bin" / "config.ini").string(),
                    (defaults.empty() ? "" : "[Defaults]\r\n" + defaults) + "[Link]\r\nListen=" + listen +
                        "\r\n");
}

// Whether something accepts TCP connections on 127.0.0.1:port.
bool Accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Starts the desk with its remote link on a free port and waits until that listens; the
// address, or "" when it never did. A port taken meanwhile by another test is tried again.
std::string StartListening(DeskProcess& desk, const fs::path& root, const std::string& defaults = "") {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint16_t port = FreePort();
        WriteConfig(root, "127.0.0.1:" + std::to_string(port), defaults);
        if (!desk.Start()) return "";
        for (int i = 0; i < 200; ++i) {
            if (Accepts(port)) return "127.0.0.1:" + std::to_string(port);
            if (desk.StdErr().find("Remote link not started") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        desk.Stop();
        fs::remove(root / "stderr.log");
    }
    return "";
}

// One table, awake, no modes, no pauses, no automatic save.
constexpr const char* kAwake =
    "Standby=0\r\nSeqMode=0\r\nDelMode=0\r\nTables=1\r\nTimeout=60\r\n"
    "AlertLevel=-1\r\nAutoSaveMinutes=0\r\nCombinationPause=0\r\nClosingPause=0\r\n";

// Enrols `name` for the desk in `root`; the path of its file.
std::string Enrol(const fs::path& root, const std::string& name, const std::string& ids) {
    EaIdRanges r;
    EXPECT_TRUE(EaIdRanges::Parse(ids, r));
    const std::string file = (root / (name + ".pem")).string();
    EnrolMachine(root.string(), name, r, file);
    return file;
}

std::string Notes(const fs::path& root) {
    return ReadWholeFile((root / "Notifications.txt").string()).value_or("");
}

// A TCP connection from the loopback address `source` to 127.0.0.1:port that says nothing.
int SilentFrom(const char* source, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(const std::string& address) {
    return static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

void Quote(RemoteLinkClient& c, int32_t ea, int32_t bid, int32_t ask) {
    c.Send(EAMsg::NewDataBid, ea, bid);
    c.Send(EAMsg::NewDataAsk, ea, ask);
    c.Send(EAMsg::DataComplete, ea, 0);
}

} // namespace

TEST(DeskRemoteLink, AnEnrolledMachineTradesAndAForeignClaimIsTold) {
    test::TempDir dir;
    DeskProcess desk(dir.Path());
    const std::string address = StartListening(desk, dir.Path());
    ASSERT_FALSE(address.empty()) << desk.StdErr();
    EXPECT_TRUE(fs::exists(dir.Path() / kLinkKeyFile));

    auto [rc, out] = Tool(dir.Path(), "enrol m1 --ids 1-5");
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find(CertificateFingerprint(*ReadWholeFile((dir.Path() / kLinkCertFile).string()))),
              std::string::npos)
        << out;
    std::tie(rc, out) = Tool(dir.Path(), "send WM_APP+401 2 12345 --connect " + address + " --cert m1.pem");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "1\n");
    std::tie(rc, out) = Tool(dir.Path(), "send WM_APP+401 9 12345 --connect " + address + " --cert m1.pem");
    EXPECT_NE(rc, 0) << out;
    std::tie(rc, out) = Tool(dir.Path(), "revoke m1");
    EXPECT_EQ(rc, 0) << out;
    std::tie(rc, out) = Tool(dir.Path(), "send WM_APP+401 2 12345 --connect " + address + " --cert m1.pem");
    EXPECT_NE(rc, 0) << out;
    // The refusals reach the notifications through the loop: the local link still answers.
    LinkClient ea;
    ASSERT_TRUE(ea.Connect(desk.SocketPath()));
    EXPECT_EQ(ea.Send(EAMsg::GetEARequoteWaitMS, 0, 0), 0);
    EXPECT_EQ(desk.Stop(), 0);
    const std::string notes = ReadWholeFile((dir.Path() / "Notifications.txt").string()).value_or("");
    EXPECT_NE(notes.find("claimed EA 9, which is not one of its EAs (1-5)"), std::string::npos) << notes;
    EXPECT_NE(notes.find("machine \"m1\" (127.0.0.1:"), std::string::npos) << notes;
    EXPECT_NE(notes.find("is revoked"), std::string::npos) << notes;
}

TEST(DeskRemoteLink, OffByDefaultAndABadAddressLeavesTheLocalLink) {
    test::TempDir dir;
    DeskProcess desk(dir.Path());
    ASSERT_TRUE(desk.Start()) << desk.StdErr();
    EXPECT_EQ(desk.Stop(), 0);
    EXPECT_FALSE(fs::exists(dir.Path() / kLinkKeyFile));
    EXPECT_FALSE(fs::exists(dir.Path() / kLinkCertFile));

    WriteConfig(dir.Path(), "nowhere");
    ASSERT_TRUE(desk.Start()) << desk.StdErr();
    LinkClient ea;
    ASSERT_TRUE(ea.Connect(desk.SocketPath()));
    EXPECT_EQ(ea.Send(EAMsg::NewDataBid, 1, 123456), 2);
    EXPECT_EQ(desk.Stop(), 0);
    EXPECT_NE(desk.StdErr().find("Remote link not started: [Link] Listen=nowhere is not host:port"),
              std::string::npos)
        << desk.StdErr();
}

TEST(DeskRemoteLink, AMachineActsOnlyOnTheLegsOfItsOwnEAs) {
    test::TempDir dir;
    DeskProcess desk(dir.Path());
    WriteWaitingTransactions(dir.Path() / "Orderlist.xml", 1, -0.0001); // legs 1 (EA 1) and 2 (EA 2)
    const std::string a = Enrol(dir.Path(), "a", "1-2"), b = Enrol(dir.Path(), "b", "3-4");
    const std::string address = StartListening(desk, dir.Path(), kAwake);
    ASSERT_FALSE(address.empty()) << desk.StdErr();
    RemoteLinkClient ca, cb;
    ASSERT_TRUE(ca.Connect(address, a)) << ca.Error();
    ASSERT_TRUE(cb.Connect(address, b)) << cb.Error();
    // Before any hand-out the legs are those of the EAs their transaction names: a's.
    EXPECT_EQ(cb.Send(EAMsg::CancelOrder, 1, 0), 0);
    EXPECT_EQ(ca.Send(EAMsg::GetOrderType, 1, 0), 1);
    // a's EAs quote, the transaction triggers and EA 1 collects the buy leg.
    Quote(ca, 1, 120000, 120005);
    Quote(ca, 2, 120010, 120015);
    ASSERT_EQ(ca.Send(EAMsg::OrderQuestion, 1, 0), 1);
    EXPECT_EQ(cb.Send(EAMsg::GetOrderType, 1, 0), 0);
    EXPECT_EQ(cb.Send(EAMsg::OrderOpened, 1, 4444), 0);
    EXPECT_EQ(ca.Send(EAMsg::OrderOpened, 1, 1111), 0);
    // The local socket is not bound by it.
    LinkClient local;
    ASSERT_TRUE(local.Connect(desk.SocketPath()));
    EXPECT_EQ(local.Send(EAMsg::GetOrderType, 2, 0), 2);
    EXPECT_EQ(desk.Stop(), 0) << desk.StdErr();

    ClientDataSet saved("saved");
    saved.LoadFromFile((dir.Path() / "Orderlist.xml").string());
    ASSERT_TRUE(saved.Locate("OrderID", Variant(int32_t{1})));
    EXPECT_EQ(saved.FieldByName("Ticket").AsInteger(), 1111);
    EXPECT_EQ(saved.FieldByName("Status").AsInteger(), stOpened);
    const std::string notes = Notes(dir.Path());
    for (const char* told :
         {"REPORT IGNORED: Order 1 is not a leg of machine \"b\" (EA IDs 3-4; its EAs: 1, 2): CancelOrder 0",
          "QUESTION REFUSED: Order 1 is not a leg of machine \"b\" (EA IDs 3-4; EA=1 holds it): GetOrderType",
          "UNTRACKED POSITION: MANUAL CLOSE REQUIRED: OrderNo=4444 - Order 1 is not a leg of machine \"b\" "
          "(EA "
          "IDs 3-4; EA=1 holds it)"})
        EXPECT_NE(notes.find(told), std::string::npos) << told << "\n" << notes;
}

// At a desk that may open 128 files: the link takes 64 EAs, 32 of them over the remote link,
// and 16 handshakes at once.
TEST(DeskRemoteLink, AtItsLimitsTheDeskKeepsTheLocalLinksShareAndNamesTheMachineItRefuses) {
    test::TempDir dir;
    DeskProcess desk(dir.Path());
    desk.SetOpenFilesLimit(128, 128);
    const std::string big = Enrol(dir.Path(), "big", "1-10"); // 40 connections of its own
    const std::string address = StartListening(desk, dir.Path());
    ASSERT_FALSE(address.empty()) << desk.StdErr();
    std::vector<std::unique_ptr<RemoteLinkClient>> in;
    int refused = 0;
    for (int i = 0; i < 34; ++i) {
        auto c = std::make_unique<RemoteLinkClient>();
        ASSERT_TRUE(c->Connect(address, big)) << i << ": " << c->Error();
        try {
            ASSERT_EQ(c->Send(EAMsg::NewDataAccount, 1 + i % 10, i), 4);
            in.push_back(std::move(c));
        } catch (const LinkError&) {
            ++refused;
        }
    }
    EXPECT_EQ(in.size(), 32u);
    EXPECT_EQ(refused, 2);
    // Silent connections from two more addresses take no more than the handshakes' share: the
    // local EAs and the machine's connections are served meanwhile.
    std::vector<int> silent;
    for (const char* from : {"127.0.0.2", "127.0.0.3"})
        for (int i = 0; i < 20; ++i) silent.push_back(SilentFrom(from, PortOf(address)));
    std::vector<std::unique_ptr<LinkClient>> local;
    for (int i = 0; i < 20; ++i) {
        local.push_back(std::make_unique<LinkClient>());
        ASSERT_TRUE(local.back()->Connect(desk.SocketPath()));
        EXPECT_EQ(local.back()->Send(EAMsg::NewDataAccount, 100 + i, 1), 4) << i;
    }
    for (auto& c : in) EXPECT_EQ(c->Send(EAMsg::NewDataBid, 3, 1), 2);
    for (int fd : silent) close(fd);
    in.clear();
    local.clear();
    EXPECT_EQ(desk.Stop(), 0) << desk.StdErr();
    const std::string notes = Notes(dir.Path());
    EXPECT_NE(notes.find("refused: the desk takes no more EAs over the remote link"), std::string::npos)
        << notes;
    EXPECT_NE(notes.find("machine \"big\" (127.0.0.1:"), std::string::npos) << notes;
    EXPECT_NE(notes.find("given up to make room for a new connection: it has waited longest"),
              std::string::npos)
        << notes;
}

TEST(DeskRemoteLink, AFloodOfJunkHidesNoClaimAndItsCountIsSavedAtTheShutDown) {
    test::TempDir dir;
    DeskProcess desk(dir.Path());
    const std::string a = Enrol(dir.Path(), "a", "1-5");
    Enrol(dir.Path(), "b", "6-10");
    const std::string address = StartListening(desk, dir.Path());
    ASSERT_FALSE(address.empty()) << desk.StdErr();
    const int flood = 3 * RemoteLinkServer::kLogsPerMinute;
    for (int i = 0; i < flood; ++i) {
        const int fd = SilentFrom("127.0.0.1", PortOf(address));
        ASSERT_GE(fd, 0);
        const char junk[] = "GET / HTTP/1.0\r\n\r\n";
        [[maybe_unused]] ssize_t n = send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
        char buf[64];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        close(fd);
    }
    RemoteLinkClient c;
    ASSERT_TRUE(c.Connect(address, a)) << c.Error();
    EXPECT_THROW(c.Send(EAMsg::NewDataBid, 7, 1), LinkError);
    // Stopped at once, well within the minute.
    EXPECT_EQ(desk.Stop(), 0) << desk.StdErr();
    const std::string notes = Notes(dir.Path());
    EXPECT_NE(notes.find("claimed EA 7, which is not one of its EAs (1-5)"), std::string::npos) << notes;
    EXPECT_NE(notes.find("Remote link: not told one by one: "), std::string::npos) << notes;
    EXPECT_NE(notes.find(" failed handshakes"), std::string::npos) << notes;
}

TEST(DeskRemoteLink, AListOfMachinesOthersMayWriteKeepsTheRemoteLinkOff) {
    test::TempDir dir;
    DeskProcess desk(dir.Path());
    Enrol(dir.Path(), "m1", "1-5");
    const fs::path list = dir.Path() / kLinkMachinesFile;
    fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read);
    WriteConfig(dir.Path(), "127.0.0.1:" + std::to_string(FreePort()));
    ASSERT_TRUE(desk.Start()) << desk.StdErr();
    LinkClient ea;
    ASSERT_TRUE(ea.Connect(desk.SocketPath()));
    EXPECT_EQ(ea.Send(EAMsg::NewDataBid, 1, 123456), 2);
    EXPECT_EQ(desk.Stop(), 0);
    const std::string why = "LinkMachines.ini may be written by others: its permissions are 0664, not 0600.";
    EXPECT_NE(desk.StdErr().find("Remote link not started: "), std::string::npos) << desk.StdErr();
    EXPECT_NE(desk.StdErr().find(why), std::string::npos) << desk.StdErr();
    EXPECT_NE(Notes(dir.Path()).find(why), std::string::npos);
}
