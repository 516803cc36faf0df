// quorvel-ea: a command-line EA. Sends one message to the running desk and prints the answer,
// or drives the desk with many simulated EAs and measures the link.
//
//   quorvel-ea send MSG WPARAM LPARAM
//   quorvel-ea bench [--clients N] [--seconds S] [--msg MSG] [--wparam W] [--lparam L]
//                    [--quotes-per-second Q] [--every S] [--no-echo] [--socket PATH]
//   quorvel-ea fleet --eas N --seconds S [...]     many EAs trading (see tools/fleet.cpp)
//   quorvel-ea prepare DIR --eas N [...]           a desk folder for the fleet
//   quorvel-ea check DIR                           how the transactions of a run ended
//   quorvel-ea enrol NAME --ids 1-50 [--dir DESKDIR] [--out FILE]   a terminal machine's file
//   quorvel-ea revoke NAME [--dir DESKDIR]                          that machine connects no more
// send, bench and fleet talk to a desk on another machine with --connect HOST:PORT --cert FILE.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/ealink.h"
#include "platform/linkcerts.h"
#include "platform/messages.h"
#include "platform/tlslink.h"
#include "tools/cli.h"
#include "tools/fleet.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

// What every command that talks to a desk takes besides its own options.
constexpr const char* kConnectionNotes =
    "connection (any command that talks to a desk):\n"
    "  --socket PATH           the desk's socket [default $XDG_RUNTIME_DIR/Quorvel/TForm3,\n"
    "                          or /tmp/Quorvel-<uid>/TForm3]\n"
    "  --connect HOST:PORT --cert FILE\n"
    "                          a desk on another machine, over its remote link, with the\n"
    "                          machine's file from quorvel-ea enrol";

void Overview(std::FILE* to) {
    std::fprintf(to,
                 "usage: quorvel-ea COMMAND [ARGUMENTS]\n"
                 "\n"
                 "A command-line EA for the Quorvel desk, and the tools around it.\n"
                 "\n"
                 "commands:\n"
                 "  send MSG WPARAM LPARAM   send one message to the desk and print its answer\n"
                 "  bench                    measure the link's round trips against an echo server\n"
                 "  fleet                    play many EAs trading against the running desk\n"
                 "  prepare DIR              write a desk folder for the fleet (config.ini, order list)\n"
                 "  check DIR                tell how the transactions in DIR/Orderlist.xml ended\n"
                 "  enrol NAME               enrol a terminal machine for the remote link\n"
                 "  revoke NAME              stop an enrolled machine from connecting\n"
                 "  help [COMMAND]           this overview, or a command's help\n"
                 "\n"
                 "quorvel-ea COMMAND --help tells a command's arguments, their defaults and ranges.\n"
                 "\n"
                 "%s\n",
                 kConnectionNotes);
}

// Parses a whole string as a 32-bit integer; base 0 lets strtoll take 0x hex and leading-zero
// octal besides decimal, so "0x7fffffff" passes while "2147483648" or "12abc" fail.
bool ParseInt(const char* s, int32_t& out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, 0);
    // Rejects an overflow reported through errno, any trailing characters, and values outside
    // int32, so nothing is silently truncated by the cast below.
    if (errno || !end || *end || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// A message as the operator names it (see quorvel::ParseMessage).
bool ParseMessage(const std::string& text, int32_t& out) {
    // Copies into out only on success, so a failed parse leaves the caller's value, such as
    // bench's default message, as it was.
    const std::optional<int32_t> msg = quorvel::ParseMessage(text);
    if (msg) out = *msg;
    return msg.has_value();
}

// Validates all three arguments before connecting, so a typo never reaches the desk. Exit codes
// are 1 when no desk answers or the link fails, and whatever cli::ExitCode gives for help or usage
// errors.
int Send(int argc, char** argv, const std::string& path) {
    const cli::Command c{
        "send",
        "MSG WPARAM LPARAM",
        "Sends one message to the desk, as an EA does, and prints the desk's answer (the\n"
        "message's Result). MSG is a number, 0x hex, a name such as WM_APP+404 or\n"
        "WM_COPYDATA, or the name of the desk's handler of it, such as DataComplete; WPARAM\n"
        "and LPARAM are 32-bit integers. Exit code 1 when no desk answers.",
        {"MSG", "WPARAM", "LPARAM"},
        {},
        std::string("example: quorvel-ea send WM_APP+400 1 123456   (EA 1's bid 1.23456; the "
                    "desk answers 2)\n\n") +
            kConnectionNotes};
    std::vector<std::string> args;
    // args holds the three positional arguments in order, which the indexing below relies on.
    if (const cli::Outcome r = cli::Parse(c, argc, argv, args); r != cli::Outcome::Run)
        return cli::ExitCode(r);
    int32_t msg = 0, wp = 0, lp = 0;
    if (!ParseMessage(args[0], msg))
        return cli::Complain(c, "MSG " + args[0] +
                                    ": not a message of the protocol (a number, WM_APP+N, "
                                    "WM_COPYDATA or a handler's name such as DataComplete)");
    if (!ParseInt(args[1].c_str(), wp))
        return cli::Complain(c, "WPARAM " + args[1] + ": not a 32-bit integer");
    if (!ParseInt(args[2].c_str(), lp))
        return cli::Complain(c, "LPARAM " + args[2] + ": not a 32-bit integer");
    // A refused connection is reported through Error(); a failure after connecting arrives as a
    // LinkError from Send instead, so both paths are handled.
    EaConnection client;
    if (!client.Connect(path)) {
        std::fprintf(stderr, "quorvel-ea: no desk is running (%s)\n", client.Error().c_str());
        return 1;
    }
    try {
        std::printf("%d\n", client.Send(msg, wp, lp));
    } catch (const LinkError& e) {
        std::fprintf(stderr, "quorvel-ea: %s\n", e.what());
        return 1;
    }
    return 0;
}

// ---- load generator ------------------------------------------------------------------------

struct BenchOptions {
    // Defaults give one client sending GetEALoopTime with WParam 1 back to back for three seconds,
    // compared against the echo baseline.
    int clients = 1;
    double seconds = 3;
    int32_t msg = EAMsg::GetEALoopTime;
    int32_t wparam = 1;
    int32_t lparam = 0;
    double quotesPerSecond = 0; // aggregate; 0: back-to-back single messages
    bool echo = true;
    double every = 0; // seconds per line of the timeline; 0: no timeline
};

// Counts and percentiles gathered over all clients of one load run; the slot vectors stay empty
// unless a timeline was asked for.
struct BenchResult {
    uint64_t messages = 0;
    uint64_t quotes = 0;
    double seconds = 0;
    double p50 = 0, p99 = 0, max = 0; // microseconds
    int failedClients = 0;
    // The timeline: per interval of `every` seconds, the messages sent and their longest
    // round trip (microseconds).
    std::vector<uint64_t> slotMessages;
    std::vector<double> slotMax;
};

// Runs o.clients threads, each with its own connection, latency vector and send-time vector, so no
// sample is shared while sending. Vectors are merged only after every thread has joined. Latencies
// are microseconds as float, and send times are seconds from the common start.
BenchResult RunLoad(const std::string& path, const BenchOptions& o) {
    std::vector<std::vector<float>> lat(static_cast<size_t>(o.clients));
    std::vector<std::vector<float>> sentAt(static_cast<size_t>(o.clients)); // seconds from start
    std::vector<uint64_t> quotes(static_cast<size_t>(o.clients), 0);
    std::atomic<int> failed{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    const auto dur = std::chrono::duration<double>(o.seconds);
    Clock::time_point start{};
    std::vector<std::thread> threads;
    for (int c = 0; c < o.clients; ++c) {
        // Each thread connects first and then waits at the barrier, so connection setup is outside
        // the measured time and all clients begin sending at the same start.
        threads.emplace_back([&, c] {
            EaConnection client;
            auto& my = lat[static_cast<size_t>(c)];
            auto& myAt = sentAt[static_cast<size_t>(c)];
            // Reserving up front keeps reallocation out of the timed loop: 4096 samples for paced
            // quotes, about a million for back-to-back sending. Send times share that capacity
            // only when a timeline is kept.
            my.reserve(o.quotesPerSecond > 0 ? 1 << 12 : 1 << 20);
            if (o.every > 0) myAt.reserve(my.capacity());
            const bool ok = client.Connect(path);
            // Counted as ready even when the connection failed; otherwise the main thread would
            // wait forever for this client at the barrier.
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            if (!ok) {
                failed.fetch_add(1);
                return;
            }
            // start is read only after go is seen true, and the main thread stores start before
            // go, so every client sees the same start and deadline.
            const auto end = start + std::chrono::duration_cast<Clock::duration>(dur);
            // Times one round trip from just before Send to its return, and records its send time
            // relative to start for the timeline.
            auto timed = [&](int32_t msg, int32_t wp, int32_t lp) {
                const auto t0 = Clock::now();
                client.Send(msg, wp, lp);
                my.push_back(std::chrono::duration<float, std::micro>(Clock::now() - t0).count());
                if (o.every > 0) myAt.push_back(std::chrono::duration<float>(t0 - start).count());
            };
            try {
                if (o.quotesPerSecond > 0) {
                    // Each client quotes as its own EA, paced so that all clients together
                    // send the aggregate rate of complete quotes.
                    const double perClient = o.quotesPerSecond / o.clients;
                    // Example: 1000 quotes a second over 4 clients gives 250 per client, a gap of
                    // 4 ms between one client's quotes.
                    const auto gap = std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(1.0 / perClient));
                    // Staggers the clients evenly over one gap so their quotes do not arrive
                    // together; with a 4 ms gap and 4 clients, client 2 starts at 2 ms.
                    auto next = start + gap * c / o.clients;
                    // WParam is reused as the number of EAs quoting; clients cycle over IDs
                    // 1..wparam, so with wparam 50 client 73 quotes as EA 24. A non-positive
                    // wparam puts every client on EA 1.
                    const int32_t id = o.wparam > 0 ? (c % o.wparam) + 1 : 1;
                    // Each quote sends bid, ask 12 points above it, and DataComplete, three timed
                    // messages per counted quote.
                    int32_t px = 110000 + c;
                    while (next < end) {
                        std::this_thread::sleep_until(next);
                        timed(EAMsg::NewDataBid, id, px);
                        timed(EAMsg::NewDataAsk, id, px + 12);
                        timed(EAMsg::DataComplete, id, 0);
                        ++quotes[static_cast<size_t>(c)];
                        // Alternates +1 and -1 after odd and even quote counts, so the price moves
                        // back and forth between two values instead of drifting.
                        px += (quotes[static_cast<size_t>(c)] & 1) ? 1 : -1;
                        next += gap;
                    }
                } else {
                    while (Clock::now() < end) timed(o.msg, o.wparam, o.lparam);
                }
            } catch (const LinkError&) {
                // A link failure stops only this client; the samples it took before the failure
                // still count in the result.
                failed.fetch_add(1);
            }
        });
    }
    while (ready.load() < o.clients) std::this_thread::yield();
    // Set only after every client is connected and waiting, then released by go.
    start = Clock::now();
    go.store(true);
    for (auto& t : threads) t.join();
    BenchResult r;
    // Measured after the joins, so it includes the time the slowest client took to finish its last
    // round trip.
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (o.every > 0) {
        // Example: a run of 3.02 s with --every 1 gives 4 slots. A message sent at 2.5 s lands in
        // slot 2, and anything past the last slot is clamped into it.
        const size_t slots = static_cast<size_t>(r.seconds / o.every) + 1;
        r.slotMessages.assign(slots, 0);
        r.slotMax.assign(slots, 0.0);
        for (size_t c = 0; c < lat.size(); ++c)
            for (size_t k = 0; k < sentAt[c].size(); ++k) {
                const size_t s = std::min(slots - 1, static_cast<size_t>(sentAt[c][k] / o.every));
                ++r.slotMessages[s];
                r.slotMax[s] = std::max(r.slotMax[s], static_cast<double>(lat[c][k]));
            }
    }
    std::vector<float> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    for (auto q : quotes) r.quotes += q;
    r.messages = all.size();
    r.failedClients = failed.load();
    if (!all.empty()) {
        // Takes element floor(p*n), capped at the last, by partial ordering. With 1000 samples p99
        // is the 991st smallest. The second call reorders the already partly ordered vector, which
        // nth_element permits.
        auto pct = [&](double p) {
            const size_t k =
                std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())));
            std::nth_element(all.begin(), all.begin() + static_cast<long>(k), all.end());
            return static_cast<double>(all[k]);
        };
        r.p50 = pct(0.50);
        r.p99 = pct(0.99);
        r.max = *std::max_element(all.begin(), all.end());
    }
    return r;
}

// A plain echo server over the same kind of socket: one thread per connection, no handler.
class EchoServer {
public:
    // Removes any stale socket file first, since bind fails on an existing path. A failed socket,
    // bind or listen leaves m_fd at -1, which Ok() reports.
    explicit EchoServer(std::string path) : m_path(std::move(path)) {
        unlink(m_path.c_str());
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, m_path.c_str(), sizeof a.sun_path - 1);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 4096) != 0) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        // Each accepted connection gets a detached thread that reads exactly 16 bytes, gathering
        // partial reads, and sends the same 16 back. A connection ends on end of file, a read
        // error or a short send.
        m_accept = std::thread([this] {
            for (;;) {
                int c = accept(m_fd, nullptr, nullptr);
                if (c < 0) return;
                std::thread([c] {
                    unsigned char b[16];
                    for (;;) {
                        size_t have = 0;
                        while (have < 16) {
                            ssize_t n = read(c, b + have, 16 - have);
                            if (n <= 0) {
                                close(c);
                                return;
                            }
                            have += static_cast<size_t>(n);
                        }
                        // MSG_NOSIGNAL makes a client that went away an error here rather than a
                        // SIGPIPE for the whole process.
                        if (send(c, b, 16, MSG_NOSIGNAL) != 16) {
                            close(c);
                            return;
                        }
                    }
                }).detach();
            }
        });
    }
    ~EchoServer() {
        if (m_fd >= 0) {
            // Shutting down the listening socket makes the blocked accept fail, so the accept loop
            // returns and the join below can finish.
            shutdown(m_fd, SHUT_RDWR);
            close(m_fd);
        }
        if (m_accept.joinable()) m_accept.join();
        unlink(m_path.c_str());
    }
    bool Ok() const { return m_fd >= 0; }

private:
    std::string m_path;
    int m_fd = -1;
    std::thread m_accept;
};

// Rates are messages and quotes over the run's measured seconds. Timeline lines are labelled by
// slot start, k times every.
void Print(const char* who, const BenchResult& r, double every) {
    std::printf("%-6s messages %llu in %.2f s: %.0f msg/s", who, static_cast<unsigned long long>(r.messages),
                r.seconds, r.messages / r.seconds);
    if (r.quotes) std::printf(", %.0f complete quotes/s", r.quotes / r.seconds);
    std::printf("; round trip p50 %.1f us, p99 %.1f us, max %.1f us", r.p50, r.p99, r.max);
    if (r.failedClients) std::printf("; %d clients failed", r.failedClients);
    std::printf("\n");
    for (size_t k = 0; k < r.slotMessages.size(); ++k)
        std::printf("  %7.1f s +%.1f: %8llu messages, max %.1f us\n", static_cast<double>(k) * every, every,
                    static_cast<unsigned long long>(r.slotMessages[k]), r.slotMax[k]);
}

// Runs the load against the desk, then a comparison run: the local socket when the desk was
// reached over --connect, otherwise a private echo server. Exit code 1 when any client failed in
// the compared runs or no desk answers.
int Bench(int argc, char** argv, const std::string& path) {
    BenchOptions o;
    std::string msgText = "GetEALoopTime";
    bool noEcho = false;
    cli::Command c{
        "bench",
        "[options]",
        "Measures the desk's link: clients send messages back to back (or complete quotes at a\n"
        "pace) for the given seconds, then the same load runs against a plain echo server\n"
        "over the same kind of socket, and the desk's round trips are told beside the\n"
        "echo's, as ratios. Over --connect the same load then runs on the local socket.",
        {},
        {cli::Integer("--clients", "N", "connections, each sending one message at a time", o.clients, 1,
                      4096),
         cli::Real("--seconds", "S", "how long each load runs", o.seconds, 0.01, 86400),
         cli::Default(cli::Text("--msg", "MSG", "the message sent back to back", msgText),
                      "GetEALoopTime (WM_APP+600)"),
         cli::Integer("--wparam", "W", "its WParam; with --quotes-per-second, the EAs quoting", o.wparam,
                      INT32_MIN, INT32_MAX),
         cli::Integer("--lparam", "L", "its LParam", o.lparam, INT32_MIN, INT32_MAX),
         cli::Real("--quotes-per-second", "Q",
                   "complete quotes (400, 401, 404) a second over all clients; 0: back to back",
                   o.quotesPerSecond, 0, 1e7),
         cli::Real("--every", "S", "print the messages and the longest round trip of every S seconds",
                   o.every, 0, 3600),
         cli::Switch("--no-echo", "no echo baseline", noEcho)},
        kConnectionNotes};
    std::vector<std::string> none;
    if (const cli::Outcome r = cli::Parse(c, argc, argv, none); r != cli::Outcome::Run)
        return cli::ExitCode(r);
    // --msg is parsed after the options so that names such as WM_APP+600 or handler names are
    // accepted, not only numbers.
    if (!ParseMessage(msgText, o.msg))
        return cli::Complain(c, "--msg " + msgText + ": not a message of the protocol");
    o.echo = !noEcho;
    {
        // A single probe connection lets an absent desk fail fast with one message, instead of
        // every client failing inside RunLoad; it closes at the end of the block.
        EaConnection probe;
        if (!probe.Connect(path)) {
            std::fprintf(stderr, "quorvel-ea: no desk is running (%s)\n", probe.Error().c_str());
            return 1;
        }
    }
    std::printf("%d clients, %.1f s, %s\n", o.clients, o.seconds,
                o.quotesPerSecond > 0 ? "paced complete quotes (400, 401, 404)" : "back-to-back messages");
    const BenchResult desk = RunLoad(path, o);
    // Labelled tls when the connection goes over the remote link, desk for the local socket.
    Print(EaConnection::Remote() ? "tls" : "desk", desk, o.every);
    if (EaConnection::Remote()) {
        // The same desk through its local socket, in the same run.
        EaConnection::UseRemote("", "");
        const BenchResult local = RunLoad(path, o);
        Print("unix", local, o.every);
        std::printf("tls - unix: p50 %+.1f us, p99 %+.1f us\n", desk.p50 - local.p50, desk.p99 - local.p99);
        // The remote comparison replaces the echo baseline; --no-echo has no effect on this path.
        return desk.failedClients || local.failedClients ? 1 : 0;
    }
    if (o.echo) {
        // The process id in the name keeps two benches running at once from removing each other's
        // echo socket.
        const std::string echoPath = LinkDirectory() + "/echo-" + std::to_string(getpid());
        EchoServer echo(echoPath);
        if (!echo.Ok()) {
            std::fprintf(stderr, "quorvel-ea: cannot start the echo baseline\n");
            return 1;
        }
        const BenchResult base = RunLoad(echoPath, o);
        Print("echo", base, o.every);
        // Guarded so a run that measured nothing prints no ratio divided by zero.
        if (base.p50 > 0 && base.messages > 0)
            std::printf("ratio desk/echo: p50 %.2f, p99 %.2f, throughput %.2f\n", desk.p50 / base.p50,
                        desk.p99 / base.p99, (desk.messages / desk.seconds) / (base.messages / base.seconds));
    }
    return desk.failedClients ? 1 : 0;
}

// enrol NAME --ids RANGES [--dir DESKDIR] [--out FILE], revoke NAME [--dir DESKDIR]
int Machines(const std::string& cmd, int argc, char** argv) {
    // dir defaults to the current folder. out stays empty unless --out is given and is filled from
    // the name below.
    std::string dir = ".", out, idsText;
    const bool enrol = cmd == "enrol";
    cli::Command c{cmd,
                   enrol ? "NAME --ids LIST [options]" : "NAME [options]",
                   enrol
                       ? "Enrols a terminal machine for the desk's remote link: signs a client certificate\n"
                         "for it and writes the machine's file (its certificate and key and the desk's\n"
                         "certificate, mode 0600), and records the machine in DESKDIR/LinkMachines.ini. The\n"
                         "desk's key and certificate are created in DESKDIR at the first enrolment. A name\n"
                         "already enrolled, or IDs that overlap another machine's, are refused."
                       : "Revokes an enrolled machine: it no longer connects, and its open connections are\n"
                         "closed within a second.",
                   {"NAME"},
                   {cli::Default(cli::Text("--dir", "DESKDIR", "the desk's working folder", dir), ".")},
                   ""};
    // --ids and --out exist only for enrol; revoke's help and parsing never see them.
    if (enrol) {
        c.options.push_back(cli::Required(cli::Text(
            "--ids", "LIST", "the EA IDs the machine speaks for, such as 1-50 or 1-20,41,45-50", idsText)));
        c.options.push_back(cli::Default(cli::Text("--out", "FILE", "the machine's file", out), "NAME.pem"));
    }
    std::vector<std::string> args;
    if (const cli::Outcome r = cli::Parse(c, argc, argv, args); r != cli::Outcome::Run)
        return cli::ExitCode(r);
    const std::string name = args[0];
    // The NAME.pem shown in the help is only text; this line sets the actual default, and revoke
    // never uses it.
    if (out.empty()) out = name + ".pem";
    try {
        if (cmd == "revoke") {
            RevokeMachine(dir, name);
            std::printf("Revoked %s: it no longer connects to the desk in %s\n", name.c_str(), dir.c_str());
            return 0;
        }
        EaIdRanges ids;
        // The IDs are checked before the desk's credentials are loaded or created, so a bad --ids
        // writes nothing to DESKDIR.
        if (!EaIdRanges::Parse(idsText, ids))
            return cli::Complain(c, "--ids " + idsText +
                                        ": allowed EA IDs 1..200 such as 1-50 or 1-20,41,45-50");
        bool created = false;
        // Creates the desk's key and certificate on the first enrolment and reports that, so the
        // operator knows new desk credentials now exist.
        const DeskCredentials desk = LoadOrCreateDeskCredentials(dir, &created);
        if (created) std::printf("Created the desk's link key and certificate in %s\n", dir.c_str());
        EnrolMachine(dir, name, ids, out);
        std::printf("Enrolled %s for EA IDs %s: %s\ndesk certificate SHA-256 %s\n", name.c_str(),
                    ids.Text().c_str(), out.c_str(), desk.fingerprint.c_str());
        return 0;
    } catch (const LinkError& e) {
        std::fprintf(stderr, "quorvel-ea: %s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    // No command at all is a usage error: the overview goes to stderr with exit code 2, while an
    // asked-for help goes to stdout with 0.
    if (argc < 2) {
        Overview(stderr);
        return 2;
    }
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || (cmd == "help" && argc == 2)) {
        Overview(stdout);
        return 0;
    }
    std::string path = LinkSocketPath();
    std::string connectTo, certFile;
    std::vector<char*> rest;
    // rest holds non-const char* like argv, so the injected --help needs writable storage that
    // lives until the command runs.
    static char help[] = "--help";
    // Connection options are taken out wherever they appear after the command, and the rest is
    // left for the command's own parser. A --socket, --connect or --cert with no value after it is
    // passed through unchanged.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc)
            path = argv[++i];
        else if (std::strcmp(argv[i], "--connect") == 0 && i + 1 < argc)
            connectTo = argv[++i];
        else if (std::strcmp(argv[i], "--cert") == 0 && i + 1 < argc)
            certFile = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    // "help fleet" is "fleet --help".
    std::string name = cmd;
    if (cmd == "help") {
        if (rest.empty()) {
            Overview(stdout);
            return 0;
        }
        name = rest.front();
        // Dispatch then runs the named command with only --help, so help X prints exactly what X
        // --help does.
        rest = {help};
    }
    // Giving only one of --connect and --cert is refused with exit code 2.
    if (connectTo.empty() != certFile.empty()) {
        std::fprintf(stderr, "quorvel-ea: --connect and --cert go together\n");
        return 2;
    }
    // Set before dispatch, so send, bench and fleet all connect over the remote link when it is
    // named.
    if (!connectTo.empty()) EaConnection::UseRemote(connectTo, certFile);
    const int n = static_cast<int>(rest.size());
    if (name == "enrol" || name == "revoke") return Machines(name, n, rest.data());
    if (name == "send") return Send(n, rest.data(), path);
    if (name == "bench") return Bench(n, rest.data(), path);
    if (name == "fleet") return fleet::FleetCommand(n, rest.data(), path);
    if (name == "prepare") return fleet::PrepareCommand(n, rest.data());
    if (name == "check") return fleet::CheckCommand(n, rest.data());
    // Both an unknown command and help with an unknown name end here with exit code 2.
    std::fprintf(stderr, "quorvel-ea: unknown command %s (quorvel-ea --help lists them)\n", name.c_str());
    return 2;
}
