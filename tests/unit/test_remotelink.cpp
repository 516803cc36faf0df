// The remote EA link: enrolment and revocation of terminal machines, the TLS link's refusals,
// and the records it carries to the desk's own link server. Everything on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/ealink.h"
#include "platform/files.h"
#include "platform/linkcerts.h"
#include "platform/tlslink.h"
#include "tests/support/tempdir.h"

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// A desk in miniature: its link server served on a thread of its own, the remote link in
// front of it, the handled records (with the machine each came from) and the refusals kept for
// the test.
class RemoteDesk {
public:
    // Sets up a small desk. The link server's handler records each message and where it came from,
    // then answers WParam plus LParam. The remote link's hand-over callback queues each new
    // connection and wakes the serving thread through the eventfd. The notice callback keeps each
    // notice's text and kind. The members these callbacks use are declared before m_server and
    // m_remote, so they are built first and destroyed last.
    explicit RemoteDesk(int handshakeMs = 5000)
        : m_server([this](TMessage& m, const MessageSender& from) {
              {
                  // The handler runs on the serving thread while the test thread reads m_seen and
                  // m_senders through Seen() and Senders(), so every access takes m_mutex.
                  std::lock_guard<std::mutex> g(m_mutex);
                  m_seen.push_back(m);
                  // A remote record is kept as "name ids", for example "london-1 1-5,9". A record
                  // from the local socket has no machine and is kept as "".
                  m_senders.push_back(from.machine ? from.machine->name + " " + from.machine->IdsText() : "");
              }
              // The sum is taken in unsigned arithmetic, so it wraps instead of overflowing a
              // signed int. For example, WParam 3 and LParam 110000 give 110003, and 0 and -4 give
              // -4; AnEnrolledMachineTradesThroughTheDesk checks both.
              m.Result =
                  static_cast<int32_t>(static_cast<uint32_t>(m.WParam) + static_cast<uint32_t>(m.LParam));
          }),
          m_remote(
              m_dir.Path().string(),
              [this](std::unique_ptr<LinkTransport> t, std::shared_ptr<const RemoteMachine> machine) {
                  // As the desk does: the serving thread adopts what the remote link hands over.
                  std::lock_guard<std::mutex> g(m_mutex);
                  // The remote link's threads only queue the connection here. Adopt runs later on
                  // the serving thread, the only thread that touches m_server after Listen.
                  m_handed.emplace_back(std::move(t), std::move(machine));
                  // Writing 1 to the eventfd makes m_wake readable, so the poll in the loop
                  // returns at once instead of waiting out its 20 ms timeout.
                  const uint64_t one = 1;
                  [[maybe_unused]] ssize_t n = write(m_wake, &one, sizeof one);
              },
              [this](RemoteNotice kind, const std::string& text) {
                  std::lock_guard<std::mutex> g(m_mutex);
                  // m_logs and m_kinds are always pushed together under one lock, so index i of
                  // each describes the same notice; Logs(kind) depends on this.
                  m_logs.push_back(text);
                  m_kinds.push_back(kind);
              }) {
        // The local socket lives under the temporary directory. It listens before the serving
        // thread starts, so PollFd() is valid from the loop's first pass.
        m_server.Listen(m_dir.File("run/TForm3"));
        m_loop = std::thread([this] {
            while (!m_stop.load()) {
                // The 20 ms timeout bounds how long the loop can go without checking m_stop, and
                // so how long the destructor's join can wait.
                pollfd p[2] = {{m_server.PollFd(), POLLIN, 0}, {m_wake, POLLIN, 0}};
                // A timeout or a poll error skips the rest of the pass and goes back to check
                // m_stop.
                if (poll(p, 2, 20) <= 0) continue;
                if (p[1].revents) {
                    uint64_t v;
                    // Without EFD_SEMAPHORE, one read returns the whole counter and resets it to
                    // zero, so several hand-overs that arrived together are drained by a single
                    // wake.
                    [[maybe_unused]] ssize_t n = read(m_wake, &v, sizeof v);
                    std::vector<
                        std::pair<std::unique_ptr<LinkTransport>, std::shared_ptr<const RemoteMachine>>>
                        handed;
                    {
                        std::lock_guard<std::mutex> g(m_mutex);
                        // Swapping the queue out keeps m_mutex held only briefly. The remote link
                        // can go on queueing while the batch is adopted, and the handler, which
                        // also locks m_mutex, is not held up by it.
                        handed.swap(m_handed);
                    }
                    for (auto& [t, machine] : handed)
                        if (m_server.Adopt(std::move(t), machine) == 0) m_notAdopted.fetch_add(1);
                }
                // ProcessReady runs on every pass in which either descriptor was ready, including
                // passes that only adopted new connections.
                m_server.ProcessReady();
            }
        });
        // The handshake timeout is set before the remote link starts listening. Tests that need
        // stalled handshakes to stay open pass 30000 ms, and those that need them given up quickly
        // pass 300 ms.
        m_remote.SetHandshakeTimeout(handshakeMs);
        // Port 0 lets the system pick a free port. Address() and the tests read it back through
        // Port().
        m_remote.Listen("127.0.0.1:0");
    }
    // Teardown order matters. The remote link closes first, so nothing more is handed over. The
    // loop is stopped and joined before m_server closes, so ProcessReady never runs on a closed
    // server. The eventfd, which the loop polls, is closed last.
    ~RemoteDesk() {
        m_remote.Close();
        m_stop.store(true);
        m_loop.join();
        m_server.Close();
        close(m_wake);
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(m_remote.Port()); }
    std::string Dir() const { return m_dir.Path().string(); }
    // This is the list of enrolled machines. Tests copy it, rename a new version over it and
    // change its mode while the desk runs.
    std::string MachinesFile() const { return m_dir.File(kLinkMachinesFile); }
    // Enrols `name` and returns the path of its file.
    std::string Enrol(const std::string& name, const std::string& ids) {
        EaIdRanges r;
        EXPECT_TRUE(EaIdRanges::Parse(ids, r));
        const std::string file = m_dir.File(name + ".pem");
        EnrolMachine(Dir(), name, r, file);
        return file;
    }
    size_t Seen() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_seen.size();
    }
    // The machine of each handled record: "name ids", or "" for the local socket.
    std::vector<std::string> Senders() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_senders;
    }
    std::vector<std::string> Logs() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_logs;
    }
    // The notices of one kind.
    std::vector<std::string> Logs(RemoteNotice kind) {
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<std::string> out;
        for (size_t i = 0; i < m_logs.size(); ++i)
            if (m_kinds[i] == kind) out.push_back(m_logs[i]);
        return out;
    }
    // A notice counts once however often `part` occurs in it. Logs() copies the notices under the
    // lock, so this can run while new notices arrive.
    size_t CountLogs(const std::string& part) {
        size_t n = 0;
        for (const std::string& l : Logs()) n += l.find(part) != std::string::npos;
        return n;
    }
    // Waits (up to ten seconds) for a refusal that contains `part`.
    bool WaitForLog(const std::string& part) {
        // 1000 tries, 10 ms apart, give roughly the ten seconds promised above.
        for (int i = 0; i < 1000; ++i) {
            if (CountLogs(part) > 0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Waits (up to ten seconds) until no handshake is going on.
    bool WaitForNoHandshakes() { return WaitForHandshakes(0); }
    // Waits (up to ten seconds) until `n` handshakes are going on.
    bool WaitForHandshakes(size_t n) {
        // The final comparison is made after the loop, so a count that is reached only on the last
        // try still passes.
        for (int i = 0; i < 1000 && m_remote.HandshakeCount() != n; ++i) std::this_thread::sleep_for(10ms);
        return m_remote.HandshakeCount() == n;
    }
    // Connections the link server did not take.
    int NotAdopted() const { return m_notAdopted.load(); }
    RemoteLinkServer& Remote() { return m_remote; }
    LinkServer& Server() { return m_server; }

private:
    TempDir m_dir;
    std::mutex m_mutex;
    // The counter starts at zero. Non-blocking means a read at zero fails instead of hanging the
    // serving thread.
    int m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Connections handed over by the remote link but not yet adopted. Both the remote link's
    // threads and the serving thread use it, always under m_mutex.
    std::vector<std::pair<std::unique_ptr<LinkTransport>, std::shared_ptr<const RemoteMachine>>> m_handed;
    std::vector<TMessage> m_seen;
    std::vector<std::string> m_senders;
    std::vector<std::string> m_logs;
    std::vector<RemoteNotice> m_kinds;
    // The serving thread writes it and the test thread reads it, hence atomic.
    std::atomic<int> m_notAdopted{0};
    // m_server and m_remote come after every member their callbacks use. m_loop comes last,
    // because it is started in the constructor body and joined before m_server closes.
    LinkServer m_server;
    RemoteLinkServer m_remote;
    std::atomic<bool> m_stop{false};
    std::thread m_loop;
};

// The soft open-files limit of this process lowered for a test, and restored.
class OpenFilesLimit {
public:
    // Only the soft limit is lowered and the hard limit is left alone, so the destructor can raise
    // the soft limit back without privilege.
    explicit OpenFilesLimit(rlim_t soft) {
        EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &m_saved), 0);
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    // Restores both the soft and hard values saved in the constructor.
    ~OpenFilesLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

// Every descriptor of this process taken (the soft limit lowered to just above those open, the
// rest filled) until Release.
class NoDescriptorLeft {
public:
    // Reads the highest open descriptor number from /proc/self/fd. It then sets the soft limit to
    // that number plus 8 and opens /dev/null until open fails. For example, with descriptor 20 the
    // highest, the limit becomes 28, and descriptors 21 to 27, plus any lower gaps, are filled.
    NoDescriptorLeft() {
        int highest = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::atoi(e.path().filename().c_str()));
        m_limit = std::make_unique<OpenFilesLimit>(static_cast<rlim_t>(highest) + 8);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) m_fds.push_back(fd);
        // EMFILE shows that the loop stopped because the per-process limit was reached, not
        // because of some other failure.
        EXPECT_EQ(errno, EMFILE);
    }
    ~NoDescriptorLeft() { Release(); }
    // Closes the held descriptors first, then restores the limit. Calling it again, as the
    // destructor does after an explicit Release, finds nothing left to do.
    void Release() {
        for (int fd : m_fds) close(fd);
        m_fds.clear();
        m_limit.reset();
    }

private:
    // Held by pointer so that Release can restore the limit at a chosen moment, after the
    // descriptors are closed.
    std::unique_ptr<OpenFilesLimit> m_limit;
    std::vector<int> m_fds;
};

// A TCP socket bound to the loopback address `source` (127.0.0.2, say), not yet connected.
int TcpSocketFrom(const char* source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Kept apart from TcpSocketFrom so that a socket can be made while descriptors remain and
// connected later, when none are left: connect needs no new descriptor.
bool TcpConnectSocket(int fd, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// A connection from `source` that says nothing; -1 when it did not connect.
int SilentFrom(const char* source, uint16_t port) {
    const int fd = TcpSocketFrom(source);
    if (fd >= 0 && !TcpConnectSocket(fd, port)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A plain TCP connection to the remote link.
int TcpConnect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the desk closes `fd` (end of stream or reset) within ten seconds.
bool ClosedByDesk(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    char b[64];
    while (true) {
        const ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) return true;
        if (poll(&p, 1, 10000) <= 0) return false;
    }
}

// Whether a machine's client can still talk: connect and one round trip.
bool Talks(const RemoteDesk& desk, const std::string& file, int32_t id) {
    RemoteLinkClient c;
    if (!c.Connect(desk.Address(), file)) return false;
    try {
        return c.Send(EAMsg::NewDataBid, id, 100) == id + 100;
    } catch (const LinkError&) {
        return false;
    }
}

// The mask keeps the permission bits plus the setuid, setgid and sticky bits, and drops the file
// type, so 0600 compares directly.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

// IDs start at 1 and may not pass 1000000. Ranges run upward, with no spaces or empty parts. A
// range of one ID prints as that ID alone: "9-9" becomes "9".
TEST(RemoteLinkIds, RangesParseOnlyWhatTheyShould) {
    struct Case {
        const char* text;
        bool ok;
        const char* canonical;
    };
    const Case cases[] = {
        {"1-50", true, "1-50"}, {"7", true, "7"},     {"1-3,5,9-9", true, "1-3,5,9"},
        {"", false, ""},        {"0-5", false, ""},   {"5-1", false, ""},
        {"1-", false, ""},      {"1,,2", false, ""},  {"1-50,", false, ""},
        {"-3", false, ""},      {"1 - 5", false, ""}, {"99999999999", false, ""},
        {"1000001", false, ""}, {"abc", false, ""},
    };
    for (const Case& c : cases) {
        EaIdRanges r;
        // The canonical text is checked only for accepted inputs. A refused parse promises nothing
        // about r.
        EXPECT_EQ(EaIdRanges::Parse(c.text, r), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r.Text(), c.canonical) << c.text;
        }
    }
    EaIdRanges r;
    ASSERT_TRUE(EaIdRanges::Parse("1-3,10-12", r));
    // Both ends of each range are inside, and the neighbours just outside them, including 0 and
    // -1, are not.
    for (int32_t id : {1, 2, 3, 10, 12}) EXPECT_TRUE(r.Contains(id)) << id;
    for (int32_t id : {0, 4, 9, 13, -1}) EXPECT_FALSE(r.Contains(id)) << id;
}

// Only data messages and OrderQuestion are checked against the machine's EA IDs. Messages whose
// WParam holds an OrderID, unused messages and numbers the desk does not know pass whatever their
// WParam holds.
TEST(RemoteLinkIds, OnlyTheMessagesThatNameAnEaAreChecked) {
    EaIdRanges mine;
    ASSERT_TRUE(EaIdRanges::Parse("1-5", mine));
    struct Case {
        int32_t msg;
        int32_t wparam;
        bool passes;
    };
    const Case cases[] = {
        {EAMsg::NewDataBid, 3, true},
        {EAMsg::NewDataBid, 7, false},
        {EAMsg::NewDataAsk, 7, false},
        {EAMsg::NewDataAccount, 0, false},
        {EAMsg::DataComplete, 6, false},
        {EAMsg::NewDataCompanyName, 9, false},
        {EAMsg::OrderQuestion, 200, false},
        {EAMsg::ParamCounterCheckSeconds, -1, false},
        {EAMsg::OrderQuestion, 5, true},
        {EAMsg::GetOrderType, 7, true},   // an OrderID
        {EAMsg::GetEALoopTime, 99, true}, // not used
        {12345, 7, true},                 // a number the desk does not know
    };
    for (const Case& c : cases) {
        // claimed starts at 0 so that the check below shows MayClaim itself wrote the refused
        // WParam into it.
        int32_t claimed = 0;
        EXPECT_EQ(MayClaim(TMessage{c.msg, c.wparam, 0, 0}, mine, claimed), c.passes)
            << c.msg << " " << c.wparam;
        if (!c.passes) {
            EXPECT_EQ(claimed, c.wparam);
        }
    }
}

// Forty bytes hold two 16-byte records and 8 more bytes. Feed returns how many bytes it took and
// stops at a record's end. With step 40, for example, the first Feed takes 16 bytes, the second
// takes the next 16, and the last 8 stay partial.
TEST(RemoteLinkIds, FramerCutsAStreamIntoRecords) {
    unsigned char stream[40];
    EncodeMessage(TMessage{EAMsg::NewDataBid, 1, 2, 0}, stream);
    EncodeMessage(TMessage{EAMsg::DataComplete, 3, 4, 9}, stream + 16);
    // Filler bytes that start a third record which never completes.
    for (int i = 32; i < 40; ++i) stream[i] = static_cast<unsigned char>(i);
    for (size_t step : {1u, 3u, 16u, 40u}) {
        RecordFramer f;
        std::vector<TMessage> got;
        size_t at = 0;
        while (at < sizeof stream) {
            at += f.Feed(stream + at, std::min(step, sizeof stream - at));
            if (f.Complete()) got.push_back(f.Take());
        }
        ASSERT_EQ(got.size(), 2u) << step;
        EXPECT_EQ(got[0].Msg, EAMsg::NewDataBid);
        EXPECT_EQ(got[1].LParam, 4);
        EXPECT_EQ(got[1].Result, 9);
        EXPECT_EQ(f.Partial(), 8u) << step;
    }
}

// IPv6 hosts need brackets, the port must be all digits up to 65535, and neither host nor port may
// be empty.
TEST(RemoteLinkIds, HostAndPortSplit) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:7400", true, "127.0.0.1", 7400},
        {"[::1]:0", true, "::1", 0},
        {"desk.example:65535", true, "desk.example", 65535},
        {"127.0.0.1", false, "", 0},
        {":7400", false, "", 0},
        {"h:65536", false, "", 0},
        {"h:", false, "", 0},
        {"::1:80", false, "", 0},
        {"h:8a", false, "", 0},
        {"[::1]80", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        // port starts at 1 so the "[::1]:0" case shows that 0 was really written.
        uint16_t port = 1;
        EXPECT_EQ(SplitHostPort(c.text, host, port), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

// The second call loads the same credentials instead of making new ones. The fingerprint is 95
// characters (32 * 3 - 1). The key and certificate are readable only by their owner.
TEST(RemoteLinkEnrolment, CredentialsAreCreatedOnceAndPrivate) {
    TempDir dir;
    bool created = false;
    const DeskCredentials first = LoadOrCreateDeskCredentials(dir.Path().string(), &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(first.fingerprint.size(), 32u * 3 - 1);
    EXPECT_EQ(ModeOf(dir.File(kLinkKeyFile)), 0600u);
    EXPECT_EQ(ModeOf(dir.File(kLinkCertFile)), 0600u);
    const DeskCredentials again = LoadOrCreateDeskCredentials(dir.Path().string(), &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(again.fingerprint, first.fingerprint);

    EaIdRanges ids;
    ASSERT_TRUE(EaIdRanges::Parse("1-50", ids));
    EnrolMachine(dir.Path().string(), "london-1", ids, dir.File("london-1.pem"));
    // The machine's file, which carries its credentials, is also created with mode 0600.
    EXPECT_EQ(ModeOf(dir.File("london-1.pem")), 0600u);
    const auto machines = LoadEnrolledMachines(dir.Path().string());
    ASSERT_EQ(machines.size(), 1u);
    EXPECT_EQ(machines[0].name, "london-1");
    EXPECT_EQ(machines[0].ids.Text(), "1-50");
    EXPECT_FALSE(machines[0].revoked);
}

// Each bad pair of files must raise a LinkError that names the reason. The files must be left
// exactly as written, never replaced with new credentials.
TEST(RemoteLinkEnrolment, BadCredentialFilesAreRefusedAndKept) {
    struct Case {
        const char* name;
        const char* key;  // nullptr: no file
        const char* cert; // nullptr: no file
        mode_t mode;
        const char* reason;
    };
    const Case cases[] = {
        {"key only", "x", nullptr, 0600, "is missing"},
        {"certificate only", nullptr, "x", 0600, "is missing"},
        {"not PEM", "garbage", "garbage", 0600, "holds no private key"},
        {"readable by others", "x", "x", 0644, "not 0600"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A null text means that file is not written at all. Each file that is written gets the
        // case's mode.
        for (auto [name, text] : {std::pair{kLinkKeyFile, c.key}, {kLinkCertFile, c.cert}}) {
            if (!text) continue;
            WriteFileAtomic(dir.File(name), text);
            chmod(dir.File(name).c_str(), c.mode);
        }
        try {
            LoadOrCreateDeskCredentials(dir.Path().string());
            // Reached only if the load did not throw, which counts as a failure.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const LinkError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
        // The content must be unchanged, so a refused load leaves the bad files for the operator.
        if (c.key) {
            EXPECT_EQ(*ReadWholeFile(dir.File(kLinkKeyFile)), c.key) << c.name;
        }
        if (c.cert) {
            EXPECT_EQ(*ReadWholeFile(dir.File(kLinkCertFile)), c.cert) << c.name;
        }
    }
}

// Names must be unique regardless of case and may not contain a space. No EA ID may be in two
// machines (50 is in both "1-50" and "50-60"), and revoking an unknown name throws. A refused
// enrolment writes no machine file.
TEST(RemoteLinkEnrolment, NamesAndIdsAreNotShared) {
    TempDir dir;
    const std::string d = dir.Path().string();
    EaIdRanges a, b, c;
    ASSERT_TRUE(EaIdRanges::Parse("1-50", a));
    ASSERT_TRUE(EaIdRanges::Parse("50-60", b));
    ASSERT_TRUE(EaIdRanges::Parse("51-60", c));
    EnrolMachine(d, "one", a, dir.File("one.pem"));
    EXPECT_THROW(EnrolMachine(d, "one", c, dir.File("x.pem")), LinkError);      // enrolled already
    EXPECT_THROW(EnrolMachine(d, "ONE", c, dir.File("x.pem")), LinkError);      // the same, by case
    EXPECT_THROW(EnrolMachine(d, "two", b, dir.File("x.pem")), LinkError);      // ID 50 is taken
    EXPECT_THROW(EnrolMachine(d, "bad name", c, dir.File("x.pem")), LinkError); // not a name
    EXPECT_THROW(RevokeMachine(d, "nobody"), LinkError);
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.pem")));
    EnrolMachine(d, "two", c, dir.File("two.pem"));
    RevokeMachine(d, "one");
    // After revocation, one's range 1-50 can go to a new machine. The list still holds the revoked
    // entry, so it counts three.
    EnrolMachine(d, "three", a, dir.File("three.pem")); // one's IDs are free once it is revoked
    EXPECT_EQ(LoadEnrolledMachines(d).size(), 3u);
}

// A machine enrolled for EAs 1-5 is served through the TLS link, and each answer is the handler's
// sum.
TEST(RemoteLink, AnEnrolledMachineTradesThroughTheDesk) {
    RemoteDesk desk;
    const std::string file = desk.Enrol("m1", "1-5");
    RemoteLinkClient c;
    ASSERT_TRUE(c.Connect(desk.Address(), file)) << c.Error();
    EXPECT_EQ(c.Send(EAMsg::NewDataBid, 3, 110000), 110003);
    // GetOrderType's WParam is an OrderID, so 77 passes although it is outside 1-5.
    EXPECT_EQ(c.Send(EAMsg::GetOrderType, 77, 1), 78); // an OrderID, not an EA ID
    EXPECT_EQ(c.Send(EAMsg::GetEALoopTime, 0, -4), -4);
    EXPECT_EQ(desk.Seen(), 3u);
    // The same records, sent without waiting, come back in order.
    for (int i = 0; i < 20; ++i) c.SendRecord(TMessage{EAMsg::NewDataAsk, 5, i, 0});
    // Twenty records are sent before any answer is read, and the answers come back in order: the
    // answer to record i is 5 + i.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(c.ReceiveAnswer().Result, 5 + i);
    EXPECT_TRUE(desk.Logs().empty());
}

TEST(RemoteLink, AClaimOfAnotherMachinesEaClosesTheConnection) {
    RemoteDesk desk;
    const std::string a = desk.Enrol("a", "1-5");
    desk.Enrol("b", "6-10");
    // NewDataBid, OrderQuestion and NewDataCompanyName all carry an EA ID in WParam. Claiming EA
    // 7, which belongs to machine b, must end the connection.
    for (int32_t msg : {static_cast<int32_t>(EAMsg::NewDataBid), static_cast<int32_t>(EAMsg::OrderQuestion),
                        static_cast<int32_t>(EAMsg::NewDataCompanyName)}) {
        RemoteLinkClient c;
        ASSERT_TRUE(c.Connect(desk.Address(), a)) << c.Error();
        // A valid record first proves the connection was working before the bad claim.
        EXPECT_EQ(c.Send(EAMsg::NewDataBid, 1, 1), 2);
        const size_t before = desk.Seen();
        EXPECT_THROW(c.Send(msg, 7, 1), LinkError) << msg;
        // The refused record never reaches the handler.
        EXPECT_EQ(desk.Seen(), before) << msg; // the desk never handled it
    }
    EXPECT_TRUE(desk.WaitForLog("machine \"a\" (127.0.0.1:"));
    EXPECT_TRUE(desk.WaitForLog("claimed EA 7, which is not one of its EAs (1-5)"));
    // The refusal ends only that connection; the machine may reconnect and use its own EAs.
    EXPECT_TRUE(Talks(desk, a, 2)); // its own EAs go on
}

// Revoking a running desk's machine refuses its new connections and closes its open one, while
// other machines go on.
TEST(RemoteLink, RevocationStopsNewAndOpenConnections) {
    RemoteDesk desk;
    const std::string file = desk.Enrol("gone", "1-5");
    const std::string other = desk.Enrol("stays", "6-9");
    RemoteLinkClient open;
    ASSERT_TRUE(open.Connect(desk.Address(), file)) << open.Error();
    EXPECT_EQ(open.Send(EAMsg::NewDataBid, 1, 1), 2);
    RevokeMachine(desk.Dir(), "gone");
    EXPECT_FALSE(Talks(desk, file, 1));
    EXPECT_TRUE(desk.WaitForLog("machine \"gone\" (127.0.0.1:"));
    EXPECT_TRUE(desk.WaitForLog("is revoked; connection closed"));
    EXPECT_TRUE(ClosedByDesk(open.Fd())); // the connection that was open goes too
    EXPECT_TRUE(Talks(desk, other, 6));

    // Enrolled again, the name gets a new certificate; the old one stays out.
    const std::string old = desk.Dir() + "/gone-old.pem";
    // The old file is moved aside so that enrolling the same name again writes a new file at the
    // original path. The old certificate is then refused as replaced.
    std::filesystem::rename(file, old);
    desk.Enrol("gone", "1-5");
    EXPECT_TRUE(Talks(desk, file, 1));
    EXPECT_FALSE(Talks(desk, old, 1));
    EXPECT_TRUE(desk.WaitForLog("presents a certificate that was replaced"));
}

// Each RemoteDesk has its own directory and so its own credentials. Enrolling the same name in
// both shows that the name alone does not let a machine in.
TEST(RemoteLink, ACertificateTheDeskDidNotSignIsRefused) {
    RemoteDesk desk;
    RemoteDesk stranger;
    const std::string foreign = stranger.Enrol("m1", "1-5");
    desk.Enrol("m1", "1-5"); // the same name, enrolled here: the signature still decides
    // The machine does not take this desk for its own...
    EXPECT_FALSE(Talks(desk, foreign, 1));
    EXPECT_TRUE(desk.WaitForLog("failed the TLS handshake"));
    // ...and the desk does not take the stranger's machine, even when it trusts this desk.
    std::string forged = *ReadWholeFile(foreign);
    forged.erase(forged.rfind("-----BEGIN CERTIFICATE-----"));
    forged += *ReadWholeFile(desk.Dir() + "/" + kLinkCertFile);
    const std::string forgedFile = desk.Dir() + "/forged.pem";
    WriteFileAtomic(forgedFile, forged);
    EXPECT_FALSE(Talks(desk, forgedFile, 1));
    EXPECT_TRUE(desk.WaitForLog("(certificate signature failure)")) << ::testing::PrintToString(desk.Logs());
    EXPECT_EQ(desk.Seen(), 0u);

    // A machine's file that is no file of a machine does not connect at all.
    const std::string junk = desk.Dir() + "/junk.pem";
    WriteFileAtomic(junk, "not a certificate");
    RemoteLinkClient c;
    EXPECT_FALSE(c.Connect(desk.Address(), junk));
    EXPECT_NE(c.Error().find("is not a machine's file"), std::string::npos) << c.Error();
}

TEST(RemoteLink, AMachineNotEnrolledIsRefused) {
    RemoteDesk desk;
    // Signed by this desk, but not in its list (as if the list had lost it).
    const std::string file = desk.Enrol("ghost", "1-5");
    // The list is replaced with one that holds only "other", so ghost's certificate is genuine but
    // names no enrolled machine.
    WriteFileAtomic(desk.Dir() + "/" + kLinkMachinesFile, "[other]\r\nSerial=01\r\nIDs=1-5\r\n");
    EXPECT_FALSE(Talks(desk, file, 1));
    EXPECT_TRUE(desk.WaitForLog("machine \"ghost\" (127.0.0.1:"));
    EXPECT_TRUE(desk.WaitForLog("is not enrolled; connection closed"));
    EXPECT_EQ(desk.Seen(), 0u);
}

// A record sent without TLS fails the handshake, and the desk closes the connection without
// handling it.
TEST(RemoteLink, APlainTcpClientGetsNothingIn) {
    RemoteDesk desk;
    const int fd = TcpConnect(desk.Remote().Port());
    ASSERT_GE(fd, 0);
    unsigned char rec[16];
    EncodeMessage(TMessage{EAMsg::NewDataBid, 1, 1, 0}, rec);
    ASSERT_EQ(send(fd, rec, sizeof rec, MSG_NOSIGNAL), 16);
    EXPECT_TRUE(ClosedByDesk(fd));
    close(fd);
    EXPECT_TRUE(desk.WaitForLog("failed the TLS handshake"));
    EXPECT_EQ(desk.Seen(), 0u);
}

TEST(RemoteLink, AStalledHandshakeIsGivenUpAndBlocksNoOne) {
    // With a 300 ms timeout, the two stalled connections are closed soon. The machine's own
    // handshake is served while they stall.
    RemoteDesk desk(300);
    const std::string file = desk.Enrol("m1", "1-5");
    // Silent, and a TLS record header that promises more than ever comes.
    const int silent = TcpConnect(desk.Remote().Port());
    const int partial = TcpConnect(desk.Remote().Port());
    ASSERT_GE(silent, 0);
    ASSERT_GE(partial, 0);
    const unsigned char header[] = {0x16, 0x03, 0x01, 0x01, 0x00, 0x01};
    ASSERT_EQ(send(partial, header, sizeof header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof header));
    EXPECT_TRUE(Talks(desk, file, 2)); // served while both stall
    EXPECT_TRUE(ClosedByDesk(silent));
    EXPECT_TRUE(ClosedByDesk(partial));
    close(silent);
    close(partial);
    // The notice names the configured timeout.
    EXPECT_TRUE(desk.WaitForLog("did not finish the TLS handshake within 300 ms"));
    EXPECT_TRUE(desk.WaitForNoHandshakes());
}

// A thousand connections open and close at once. About a third send HTTP junk first: every i with
// i % 3 == 1, that is 1, 4, 7 and so on. Afterwards no handshake is left and a machine can still
// connect.
TEST(RemoteLink, AThousandConnectionsOpenedAndDroppedLeaveNothingBehind) {
    RemoteDesk desk;
    const std::string file = desk.Enrol("m1", "1-5");
    RemoteLinkClient steady;
    ASSERT_TRUE(steady.Connect(desk.Address(), file)) << steady.Error();
    for (int i = 0; i < 1000; ++i) {
        const int fd = TcpConnect(desk.Remote().Port());
        ASSERT_GE(fd, 0) << i;
        if (i % 3 == 1) {
            const char junk[] = "GET / HTTP/1.0\r\n\r\n";
            [[maybe_unused]] ssize_t n = send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
        }
        close(fd);
        if (i % 100 == 0) {
            // i = 0, 100, ..., 900: ten round trips on the steady connection while the flood goes
            // on.
            EXPECT_EQ(steady.Send(EAMsg::NewDataBid, 4, i), 4 + i) << i;
        }
    }
    EXPECT_TRUE(desk.WaitForNoHandshakes());
    EXPECT_TRUE(Talks(desk, file, 1));
    // The refusals are told, but not a thousand times: at most the budget of each kind.
    EXPECT_TRUE(desk.WaitForLog("127.0.0.1:"));
    // (the run may straddle the turn of a minute: two windows at most)
    for (RemoteNotice kind : {RemoteNotice::Handshake, RemoteNotice::Capacity})
        EXPECT_LE(desk.Logs(kind).size(), 2u * RemoteLinkServer::kLogsPerMinute);
    // The overall bound allows four windows' worth of notices, plus two more.
    EXPECT_LE(desk.Logs().size(), 4u * RemoteLinkServer::kLogsPerMinute + 2);
}

TEST(RemoteLink, BadListenAddressesAreRefusedWithTheReason) {
    TempDir dir;
    // The cases are: no port, a port above 65535, a port that is not a number, and a bracket left
    // open. Each gets a fresh server because Listen throws.
    for (const char* bad : {"7400", "127.0.0.1:99999", "127.0.0.1:x", "[::1:7400"}) {
        RemoteLinkServer s(dir.Path().string(), nullptr, nullptr);
        EXPECT_THROW(s.Listen(bad), LinkError) << bad;
    }
}

// ---- descriptors ----------------------------------------------------------------------------

TEST(RemoteLinkDescriptors, TheHandshakesTakeTheirShareOfTheOpenFilesLimitAndTheLocalLinkKeepsItsOwn) {
    // MaxConnections is half the soft limit here and in the next test: 256 gives 128, and 128
    // gives 64.
    OpenFilesLimit limit(256);
    RemoteDesk desk(30000);
    const std::string file = desk.Enrol("m1", "1-5");
    ASSERT_EQ(desk.Remote().MaxHandshakes(), 256u / RemoteLinkServer::kHandshakeShareOfFiles);
    ASSERT_EQ(desk.Server().MaxConnections(), 128u);
    // 42 silent connections from three addresses, each within its own share: at most 32 are
    // held, and each one beyond takes the place of one that has waited longer.
    std::vector<int> silent;
    // Three addresses with 14 connections each make 42 silent connections.
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        for (int i = 0; i < 14; ++i) {
            const int fd = SilentFrom(from, desk.Remote().Port());
            ASSERT_GE(fd, 0) << from;
            silent.push_back(fd);
        }
    EXPECT_TRUE(desk.WaitForLog("given up to make room for a new connection: it has waited longest for its "
                                "handshake; connection closed"));
    size_t closed = 0;
    // Waits up to five seconds until each silent connection is either closed by the desk or still
    // counted as a handshake.
    for (int i = 0; i < 500 && closed + desk.Remote().HandshakeCount() != silent.size(); ++i) {
        std::this_thread::sleep_for(10ms);
        closed = 0;
        for (int fd : silent) {
            pollfd p{fd, POLLIN, 0};
            // These sockets never send, so the desk has nothing to answer them. A zero-timeout
            // poll that finds one readable therefore means the desk closed it.
            closed += poll(&p, 1, 0) == 1;
        }
    }
    EXPECT_EQ(closed + desk.Remote().HandshakeCount(), silent.size());
    // With at most 32 held, at least 42 - 32 = 10 must have been closed.
    EXPECT_GE(closed, silent.size() - 32);
    EXPECT_LE(desk.Remote().HandshakeCount(), 32u);
    // The local link answers meanwhile, and a machine gets a place: it finishes its handshake
    // long before 32 more connections come.
    LinkClient ea;
    // The local link answers while the remote handshakes are at their cap, because it has its own
    // share of descriptors.
    ASSERT_TRUE(ea.Connect(desk.Server().Path())) << ea.Error();
    EXPECT_EQ(ea.Send(EAMsg::NewDataBid, 1, 1), 2);
    EXPECT_TRUE(Talks(desk, file, 1));
    for (int fd : silent) close(fd);
    EXPECT_TRUE(desk.WaitForNoHandshakes());
}

TEST(RemoteLinkDescriptors, AdoptedConnectionsTakeHalfOfTheLinksCapAndNameTheirMachine) {
    // A soft limit of 128 gives MaxConnections 64, and half of that, 32, is the cap for adopted
    // connections.
    OpenFilesLimit limit(128);
    TempDir dir;
    LinkServer server([](TMessage& m, const MessageSender& from) {
        // A remote connection is answered with the length of its machine's name; a local one is
        // answered with -1.
        m.Result = from.machine ? static_cast<int32_t>(from.machine->name.size()) : -1;
    });
    server.Listen(dir.File("run/TForm3"));
    ASSERT_EQ(server.MaxConnections(), 64u);
    ASSERT_EQ(server.MaxAdopted(), 32u);
    auto machine = std::make_shared<RemoteMachine>();
    machine->name = "london-1";
    machine->address = "10.0.0.7:50000";
    machine->eaIds = {{1, 5}};
    std::vector<int> ends;
    // i runs from 0 to 32, 33 adoptions in all. The first 32 get a nonzero id and the 33rd gets 0.
    for (int i = 0; i <= 32; ++i) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // The adopted end is made non-blocking. The other end is kept in ends so each connection
        // stays open until the test finishes.
        fcntl(pair[0], F_SETFL, O_NONBLOCK);
        const uint64_t id = server.Adopt(MakeSocketTransport(pair[0]), machine);
        EXPECT_EQ(id != 0, i < 32) << i;
        ends.push_back(pair[1]);
    }
    // The local EAs keep the other half.
    LinkClient local;
    ASSERT_TRUE(local.Connect(server.Path()));
    std::atomic<bool> stop{false};
    // This thread serves the link so that the test thread can make blocking Sends and reads.
    std::thread serve([&] {
        while (!stop.load()) {
            pollfd p{server.PollFd(), POLLIN, 0};
            if (poll(&p, 1, 20) > 0) server.ProcessReady();
        }
    });
    EXPECT_EQ(local.Send(EAMsg::NewDataBid, 1, 1), -1); // no machine
    // An adopted connection's records name its machine.
    unsigned char rec[16];
    EncodeMessage(TMessage{EAMsg::NewDataBid, 1, 1, 0}, rec);
    // A raw 16-byte record is written on the far end of the first adopted pair, and the answer is
    // read back from it.
    ASSERT_EQ(write(ends[0], rec, 16), 16);
    ASSERT_EQ(read(ends[0], rec, 16), 16);
    // "london-1" has 8 characters, so 8 shows the record was tagged with its machine.
    EXPECT_EQ(DecodeMessage(rec).Result, 8); // "london-1"
    // The serving thread is stopped and joined before the ends are closed, so it never processes
    // their hang-ups.
    stop = true;
    serve.join();
    for (int fd : ends) close(fd);
}

TEST(RemoteLinkDescriptors, WithNoDescriptorLeftAcceptingPausesInsteadOfSpinning) {
    RemoteDesk desk(300);
    const std::string file = desk.Enrol("m1", "1-5");
    // Sockets made while there are descriptors, connected when there are none.
    std::vector<int> waiting;
    // Making a socket needs a descriptor, so these are made before NoDescriptorLeft takes the
    // rest. Connecting later needs none.
    for (int i = 0; i < 3; ++i) waiting.push_back(TcpSocketFrom("127.0.0.2"));
    NoDescriptorLeft none;
    const auto start = std::chrono::steady_clock::now();
    // The kernel completes the connections in the listen backlog even though the desk cannot
    // accept them.
    for (int fd : waiting) ASSERT_TRUE(TcpConnectSocket(fd, desk.Remote().Port()));
    for (int i = 0; i < 1000 && desk.Remote().DescriptorShortfalls() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(desk.Remote().DescriptorShortfalls(), 0u);
    // A full second runs with no descriptors, so the shortfall count reflects how often the
    // threads retried.
    std::this_thread::sleep_for(1s);
    const uint64_t shortfalls = desk.Remote().DescriptorShortfalls();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    none.Release();
    // Each thread tries again only after its pause.
    const auto pauses = elapsed / RemoteLinkServer::kAcceptPause + 2;
    EXPECT_LE(shortfalls, static_cast<uint64_t>(RemoteLinkServer::kLanes * pauses));
    EXPECT_TRUE(desk.WaitForLog("no descriptor left for a new connection (Too many open files); "
                                "accepting pauses for 100 ms"));
    // Then the waiting connections are taken (and given up as silent), and a machine talks.
    for (int fd : waiting) {
        EXPECT_TRUE(ClosedByDesk(fd));
        close(fd);
    }
    EXPECT_TRUE(desk.WaitForLog("127.0.0.2:"));
    EXPECT_TRUE(Talks(desk, file, 1));
}

// One more silent connection than an address's share comes from a single address. The extra one is
// refused, while other addresses and a machine are still served.
TEST(RemoteLinkDescriptors, OneAddressHoldsNoMoreThanItsShareOfTheHandshakes) {
    RemoteDesk desk(30000);
    const std::string file = desk.Enrol("m1", "1-5");
    const int share = RemoteLinkServer::kHandshakesPerAddress;
    std::vector<int> silent;
    for (int i = 0; i <= share; ++i) {
        const int fd = SilentFrom("127.0.0.2", desk.Remote().Port());
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    EXPECT_TRUE(
        desk.WaitForLog("refused: " + std::to_string(share) + " handshakes from 127.0.0.2 are going on"));
    // One of them is closed at once (the two threads accept side by side: not always the last).
    size_t closed = 0;
    for (int i = 0; i < 500 && closed == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        for (int fd : silent) {
            pollfd p{fd, POLLIN, 0};
            closed += poll(&p, 1, 0) == 1;
        }
    }
    // Exactly one is refused. Which one depends on how the accepting threads interleave.
    EXPECT_EQ(closed, 1u);
    // Other addresses are served meanwhile: a machine talks, a silent one waits.
    EXPECT_TRUE(Talks(desk, file, 3));
    const int other = SilentFrom("127.0.0.3", desk.Remote().Port());
    ASSERT_GE(other, 0);
    // The first address holds its full share and the second address holds one more.
    EXPECT_TRUE(desk.WaitForHandshakes(static_cast<size_t>(share) + 1));
    for (int fd : silent) close(fd);
    close(other);
    EXPECT_TRUE(desk.WaitForNoHandshakes());
    // Its share comes back as its handshakes end.
    const int again = SilentFrom("127.0.0.2", desk.Remote().Port());
    ASSERT_GE(again, 0);
    EXPECT_TRUE(desk.WaitForHandshakes(1));
    close(again);
}

// ---- the list of machines ----------------------------------------------------------------

TEST(RemoteLinkMachines, AListThatCannotBeReadKeepsTheOneReadBeforeAndIsToldOnce) {
    RemoteDesk desk(300);
    const std::string a = desk.Enrol("a", "1-5");
    const std::string b = desk.Enrol("b", "6-10");
    RemoteLinkClient ca, cb;
    ASSERT_TRUE(ca.Connect(desk.Address(), a)) << ca.Error();
    ASSERT_TRUE(cb.Connect(desk.Address(), b)) << cb.Error();
    EXPECT_EQ(ca.Send(EAMsg::NewDataBid, 1, 1), 2);
    EXPECT_EQ(cb.Send(EAMsg::NewDataBid, 6, 1), 7);
    // The operator revokes "a" while the desk has no descriptor left to read the list with.
    TempDir scratch;
    // The revocation is done on a scratch copy, so the live list changes only at the rename below.
    std::filesystem::copy_file(desk.MachinesFile(), scratch.File(kLinkMachinesFile));
    RevokeMachine(scratch.Path().string(), "a");
    const std::string next = desk.MachinesFile() + ".next";
    std::filesystem::copy_file(scratch.File(kLinkMachinesFile), next);
    {
        NoDescriptorLeft none;
        // rename needs no new descriptor, so it works with none left. It swaps the list in one
        // step while the desk cannot open it.
        ASSERT_EQ(rename(next.c_str(), desk.MachinesFile().c_str()), 0);
        EXPECT_TRUE(desk.WaitForLog("Too many open files"));
        std::this_thread::sleep_for(2500ms); // two more checks of the list
        // Nobody was cut or refused: both machines go on.
        EXPECT_EQ(ca.Send(EAMsg::NewDataBid, 2, 1), 3);
        EXPECT_EQ(cb.Send(EAMsg::NewDataBid, 7, 1), 8);
    }
    // However many checks fail, the Machines kind is told just once.
    EXPECT_EQ(desk.Logs(RemoteNotice::Machines).size(), 1u) << ::testing::PrintToString(desk.Logs());
    EXPECT_EQ(desk.CountLogs("connection closed"), 0u) << ::testing::PrintToString(desk.Logs());
    // Read again at the next check, though the file has not changed since.
    EXPECT_TRUE(desk.WaitForLog("LinkMachines.ini is read again."));
    EXPECT_TRUE(desk.WaitForLog("machine \"a\" (127.0.0.1:"));
    EXPECT_TRUE(desk.WaitForLog("is revoked; connection closed"));
    EXPECT_TRUE(ClosedByDesk(ca.Fd()));
    EXPECT_EQ(cb.Send(EAMsg::NewDataBid, 8, 1), 9);
    EXPECT_TRUE(Talks(desk, b, 9));
    EXPECT_FALSE(Talks(desk, a, 1));
}

TEST(RemoteLinkMachines, AListThatOthersMayWriteIsNotTaken) {
    struct Case {
        const char* what;
        mode_t mode;
        const char* reason; // nullptr: taken
    };
    // A list that the group or others may write is refused. A list others may only read is taken.
    const Case cases[] = {
        {"group may write", 0620, "may be written by others: its permissions are 0620, not 0600."},
        {"others may write", 0646, "may be written by others: its permissions are 0646, not 0600."},
        {"all may write", 0666, "may be written by others: its permissions are 0666, not 0600."},
        {"others may read", 0644, nullptr},
        {"private", 0600, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string d = dir.Path().string(), path = dir.File(kLinkMachinesFile);
        EaIdRanges one, two;
        ASSERT_TRUE(EaIdRanges::Parse("1-5", one));
        ASSERT_TRUE(EaIdRanges::Parse("6-9", two));
        EnrolMachine(d, "one", one, dir.File("one.pem"));
        EXPECT_EQ(ModeOf(path), 0600u);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        const std::string before = *ReadWholeFile(path);
        // No callbacks are given; only Listen is used here.
        RemoteLinkServer s(d, nullptr, nullptr);
        if (!c.reason) {
            // A list readable by others is taken. The next enrolment rewrites it with mode 0600.
            EXPECT_NO_THROW(s.Listen("127.0.0.1:0"));
            EnrolMachine(d, "two", two, dir.File("two.pem"));
            EXPECT_EQ(ModeOf(path), 0600u); // written anew, private
            RevokeMachine(d, "one");
            // The revoked machine stays in the list, so two entries remain.
            EXPECT_EQ(LoadEnrolledMachines(d).size(), 2u);
            continue;
        }
        // Listen, enrol, revoke and load must each refuse a writable list with a LinkError that
        // names the path and the permissions.
        for (const auto& attempt : std::vector<std::function<void()>>{
                 [&] { s.Listen("127.0.0.1:0"); }, [&] { EnrolMachine(d, "two", two, dir.File("two.pem")); },
                 [&] { RevokeMachine(d, "one"); }, [&] { LoadEnrolledMachines(d); }}) {
            try {
                attempt();
                ADD_FAILURE() << "taken";
            } catch (const LinkError& e) {
                EXPECT_NE(std::string(e.what()).find(path + " " + c.reason), std::string::npos) << e.what();
            }
        }
        // A refusal leaves the list's content and mode untouched and writes no machine file for
        // "two".
        EXPECT_EQ(*ReadWholeFile(path), before);
        EXPECT_EQ(ModeOf(path), c.mode);
        EXPECT_FALSE(std::filesystem::exists(dir.File("two.pem")));
    }
}

// A list path that is a directory or a symbolic link is refused, both by ReadEnrolledMachines,
// which reports instead of throwing, and by Listen.
TEST(RemoteLinkMachines, AListThatIsNoFileIsNotTaken) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); },
         "is not a regular file."},
        {"a symbolic link", [](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); },
         "is a symbolic link, not a file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File(kLinkMachinesFile);
        c.make(path);
        const MachinesRead r = ReadEnrolledMachines(dir.Path().string());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, path + " " + c.reason);
        RemoteLinkServer s(dir.Path().string(), nullptr, nullptr);
        EXPECT_THROW(s.Listen("127.0.0.1:0"), LinkError);
    }
    // A directory with no list at all reads as ok, with no machines.
    TempDir empty; // no list at all: no machine yet
    const MachinesRead r = ReadEnrolledMachines(empty.Path().string());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.machines.empty());
}

// When the list becomes writable by others while the desk runs, the desk keeps the machines it
// read before and says so. Once the mode is 0600 again, it reads the list again. That makes two
// Machines notices.
TEST(RemoteLinkMachines, AListMadeWritableWhileTheDeskRunsKeepsTheOneReadBefore) {
    RemoteDesk desk;
    const std::string a = desk.Enrol("a", "1-5");
    ASSERT_TRUE(Talks(desk, a, 1));
    ASSERT_EQ(chmod(desk.MachinesFile().c_str(), 0666), 0);
    EXPECT_TRUE(desk.WaitForLog("may be written by others: its permissions are 0666, not 0600. The machines "
                                "read before stay enrolled until it is read."));
    EXPECT_TRUE(Talks(desk, a, 2));
    ASSERT_EQ(chmod(desk.MachinesFile().c_str(), 0600), 0);
    EXPECT_TRUE(desk.WaitForLog("LinkMachines.ini is read again."));
    EXPECT_EQ(desk.Logs(RemoteNotice::Machines).size(), 2u) << ::testing::PrintToString(desk.Logs());
    EXPECT_TRUE(Talks(desk, a, 3));
}

// ---- machines, their connections and their records ---------------------------------------

TEST(RemoteLink, AMachinesRecordsNameItToTheDesk) {
    RemoteDesk desk;
    const std::string file = desk.Enrol("london-1", "1-5,9");
    ASSERT_TRUE(Talks(desk, file, 9));
    LinkClient local;
    ASSERT_TRUE(local.Connect(desk.Server().Path()));
    // The local socket may use EA 9 too, since the link checks only records that arrive over TLS.
    EXPECT_EQ(local.Send(EAMsg::NewDataBid, 9, 1), 10);
    EXPECT_EQ(desk.Senders(), (std::vector<std::string>{"london-1 1-5,9", ""}));
}

// A machine may hold kConnectionsPerEaId connections for each of its EA IDs. Machine "one" has one
// ID, so one more connection beyond the cap is refused, while other machines are not held back.
TEST(RemoteLink, AMachineKeepsAtMostFourConnectionsForEachOfItsEAs) {
    RemoteDesk desk;
    const std::string one = desk.Enrol("one", "7");
    const std::string other = desk.Enrol("other", "8");
    const size_t cap = RemoteLinkServer::kConnectionsPerEaId;
    std::vector<std::unique_ptr<RemoteLinkClient>> open;
    for (size_t i = 0; i < cap; ++i) {
        open.push_back(std::make_unique<RemoteLinkClient>());
        ASSERT_TRUE(open.back()->Connect(desk.Address(), one)) << open.back()->Error();
        EXPECT_EQ(open.back()->Send(EAMsg::NewDataBid, 7, 1), 8);
    }
    EXPECT_FALSE(Talks(desk, one, 7));
    EXPECT_TRUE(desk.WaitForLog("machine \"one\" (127.0.0.1:"));
    EXPECT_TRUE(desk.WaitForLog(") has 4 connections open, as many as its 1 EA IDs allow (4 each); "
                                "connection closed"));
    EXPECT_TRUE(Talks(desk, other, 8)); // other machines are not held back
    for (auto& c : open) EXPECT_EQ(c->Send(EAMsg::NewDataBid, 7, 2), 9);
    // A connection that ends gives its place back.
    open.pop_back();
    bool talks = false;
    for (int i = 0; i < 100 && !talks; ++i) {
        talks = Talks(desk, one, 7);
        if (!talks) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(talks);
    // Refusals over the cap happen in the remote link, before any hand-over, so the link server
    // never turns one away.
    EXPECT_EQ(desk.NotAdopted(), 0);
}

// Three minutes' budget of junk handshakes shows that each kind of notice has its own budget. The
// untold failures are counted and reported at Close.
TEST(RemoteLink, EachKindOfRefusalHasItsOwnBudgetAndTheCountComesAtClose) {
    RemoteDesk desk;
    const std::string a = desk.Enrol("a", "1-5");
    desk.Enrol("b", "6-10");
    // A flood of junk: more failed handshakes than a minute's budget.
    const int flood = 3 * RemoteLinkServer::kLogsPerMinute;
    for (int i = 0; i < flood; ++i) {
        const int fd = TcpConnect(desk.Remote().Port());
        ASSERT_GE(fd, 0);
        const char junk[] = "GET / HTTP/1.0\r\n\r\n";
        [[maybe_unused]] ssize_t n = send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
        // Each junk connection is closed by the desk before the next opens, so the handshakes
        // never reach any cap and every one fails as a handshake.
        EXPECT_TRUE(ClosedByDesk(fd));
        close(fd);
    }
    // A claim of another machine's EA right after it is told all the same.
    RemoteLinkClient c;
    ASSERT_TRUE(c.Connect(desk.Address(), a)) << c.Error();
    // This claim belongs to a different kind of notice, so the handshake flood has not used up its
    // budget.
    EXPECT_THROW(c.Send(EAMsg::NewDataBid, 7, 1), LinkError);
    EXPECT_TRUE(desk.WaitForLog("claimed EA 7, which is not one of its EAs (1-5)"));
    EXPECT_TRUE(desk.WaitForNoHandshakes());
    const size_t told = desk.Logs(RemoteNotice::Handshake).size();
    EXPECT_LT(told, static_cast<size_t>(flood));
    // The rest are counted, and the count is told at Close (if the minute has not ended first).
    desk.Remote().Close();
    const std::vector<std::string> counts = desk.Logs(RemoteNotice::Counts);
    ASSERT_FALSE(counts.empty());
    size_t untold = 0;
    for (const std::string& line : counts) {
        // Checks that each line starts with the prefix: rfind at position 0 finds it only there.
        EXPECT_EQ(line.rfind("Remote link: not told one by one: ", 0), 0u) << line;
        // The number follows the first ": " after "one by one". stoul stops at the first character
        // that is not a digit.
        const size_t at = line.find(": ", line.find("one by one")) + 2;
        untold += std::stoul(line.substr(at));
        EXPECT_NE(line.find(" failed handshakes"), std::string::npos) << line;
    }
    // Every failed handshake is either told one by one or counted at Close, never both and never
    // neither.
    EXPECT_EQ(told + untold, static_cast<size_t>(flood));
}
