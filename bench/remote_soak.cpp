// The remote link's soak, against a running desk (bench/remote_soak.sh starts one):
//
//   remote_soak flood --connect HOST:PORT --cert FILE --socket PATH --ea ID --local-ea ID --seconds S
//       For S seconds: silent connections from one address (up to 4,095 at once, reopened as the
//       desk closes them) and from 250 more (20 each, renewed every 3 s), junk (HTTP, bytes that
//       are not TLS, a TLS record header cut short, connections dropped at once) from two
//       threads; meanwhile a machine's connection (EA ID over TLS) and a local EA (over the
//       socket) send bursts of 16 records and check that every answer is its record, in order,
//       with its fixed answer. Prints what it saw; the exit code is 1 when an answer was missing,
//       wrong or out of order.
//   remote_soak cpu --pid PID --seconds S
//       The share of a processor that each thread of the process used over S seconds, from
//       /proc/PID/task/*/stat.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/ealink.h"
#include "platform/messages.h"
#include "platform/tlslink.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

uint16_t g_port = 0;

// A non-blocking connection from `source` to the desk's port; -1 when none was made.
int ConnectFrom(const std::string& source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A reset rather than TIME_WAIT when we close: the flood reuses its ports.
    const linger off{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(g_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the desk has closed `fd` (or it failed).
bool Gone(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return false;
    char b[256];
    const ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN);
}

struct Counts {
    std::atomic<uint64_t> opened{0}, closedByDesk{0};
};

// Silent connections from `sources`, at most `each` per address at once. A connection the desk
// closed is reopened at once; every `renewMs` all are closed and opened anew (0: never).
void Silent(const std::vector<std::string>& sources, int each, int renewMs, const std::atomic<bool>& stop,
            Counts& n) {
    std::vector<std::vector<int>> fds(sources.size());
    auto renewAt = Clock::now() + std::chrono::milliseconds(renewMs);
    while (!stop.load()) {
        const auto round = Clock::now();
        const bool renew = renewMs > 0 && round >= renewAt;
        if (renew) renewAt = round + std::chrono::milliseconds(renewMs);
        int made = 0;
        for (size_t s = 0; s < sources.size(); ++s) {
            auto& mine = fds[s];
            for (size_t i = 0; i < mine.size();) {
                if (renew || Gone(mine[i])) {
                    if (!renew) n.closedByDesk.fetch_add(1);
                    close(mine[i]);
                    mine[i] = mine.back();
                    mine.pop_back();
                    continue;
                }
                ++i;
            }
            while (static_cast<int>(mine.size()) < each && made < 200) {
                const int fd = ConnectFrom(sources[s]);
                if (fd < 0) break;
                mine.push_back(fd);
                n.opened.fetch_add(1);
                ++made;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // at most 2,000 a second
    }
    for (auto& mine : fds)
        for (int fd : mine) close(fd);
}

// Junk of every kind, one connection after another, from `base`.1 .. `base`.250.
void Junk(const std::string& base, const std::atomic<bool>& stop, Counts& n) {
    static const std::string kinds[] = {
        "GET / HTTP/1.0\r\n\r\n", std::string("\x16\x03\x01\x01\x00\x01", 6), // a TLS record header cut short
        std::string("\x00\x80\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16), // a link record
        "", // dropped at once
    };
    std::mt19937 rng(7);
    uint64_t i = 0;
    while (!stop.load()) {
        const int fd = ConnectFrom(base + "." + std::to_string(1 + i % 250));
        ++i;
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        n.opened.fetch_add(1);
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        const std::string& k = kinds[rng() % 4];
        if (!k.empty()) [[maybe_unused]]
            ssize_t w = send(fd, k.data(), k.size(), MSG_NOSIGNAL);
        close(fd);
        if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1)); // about 2,000 a second
    }
}

struct Order {
    std::atomic<uint64_t> answers{0}, wrong{0};
    std::atomic<bool> broke{false};
    std::string error;
};

// Bursts of 16 records, each answer checked against its record: the same Msg, WParam and
// LParam (a running number) and the message's fixed answer.
template <class Send, class Receive>
void Trade(int32_t ea, Send send, Receive receive, const std::atomic<bool>& stop, Order& o) {
    static const int32_t msgs[] = {EAMsg::NewDataBid, EAMsg::NewDataAsk, EAMsg::NewDataAccount,
                                   EAMsg::DataComplete};
    int32_t seq = 0;
    try {
        while (!stop.load()) {
            std::vector<TMessage> sent;
            for (int i = 0; i < 16; ++i) {
                sent.push_back(TMessage{msgs[i % 4], ea, seq++, 0});
                send(sent.back());
            }
            for (const TMessage& m : sent) {
                const TMessage a = receive();
                o.answers.fetch_add(1);
                if (a.Msg != m.Msg || a.WParam != m.WParam || a.LParam != m.LParam ||
                    a.Result != *FixedAnswer(m.Msg))
                    o.wrong.fetch_add(1);
            }
        }
    } catch (const std::exception& e) {
        o.broke = true;
        o.error = e.what();
    }
}

// The local socket, with records sent ahead of their answers.
class LocalPipe {
public:
    bool Connect(const std::string& path) { return m_c.Connect(path); }
    void Send(const TMessage& m) {
        unsigned char b[16];
        EncodeMessage(m, b);
        m_c.SendRaw(b, 16);
    }
    TMessage Receive() {
        unsigned char b[16];
        size_t have = 0;
        while (have < 16) {
            const ssize_t n = read(m_c.Fd(), b + have, 16 - have);
            if (n <= 0) throw LinkError("the desk closed the link");
            have += static_cast<size_t>(n);
        }
        return DecodeMessage(b);
    }

private:
    LinkClient m_c;
};

std::map<std::string, std::string> Args(int argc, char** argv) {
    std::map<std::string, std::string> a;
    for (int i = 2; i + 1 < argc; i += 2) a[argv[i]] = argv[i + 1];
    return a;
}

int Flood(const std::map<std::string, std::string>& a) {
    std::string host;
    if (!SplitHostPort(a.at("--connect"), host, g_port)) return 2;
    const int seconds = std::stoi(a.at("--seconds"));
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);

    RemoteLinkClient machine;
    if (!machine.Connect(a.at("--connect"), a.at("--cert"))) {
        std::fprintf(stderr, "remote_soak: %s\n", machine.Error().c_str());
        return 2;
    }
    LocalPipe local;
    if (!local.Connect(a.at("--socket"))) {
        std::fprintf(stderr, "remote_soak: no desk on %s\n", a.at("--socket").c_str());
        return 2;
    }
    std::atomic<bool> stopFlood{false}, stopTrade{false};
    Counts oneAddress, many, junk;
    std::vector<std::string> manyAddresses;
    for (int i = 1; i <= 250; ++i) manyAddresses.push_back("127.0.1." + std::to_string(i));
    std::vector<std::thread> flood;
    flood.emplace_back(Silent, std::vector<std::string>{"127.0.0.2"}, 4095, 0, std::cref(stopFlood),
                       std::ref(oneAddress));
    flood.emplace_back(Silent, manyAddresses, 20, 3000, std::cref(stopFlood), std::ref(many));
    flood.emplace_back(Junk, "127.0.2", std::cref(stopFlood), std::ref(junk));
    flood.emplace_back(Junk, "127.0.3", std::cref(stopFlood), std::ref(junk));

    Order remote, near;
    const int32_t ea = std::stoi(a.at("--ea")), localEa = std::stoi(a.at("--local-ea"));
    std::thread tradeRemote([&] {
        Trade(
            ea, [&](const TMessage& m) { machine.SendRecord(m); }, [&] { return machine.ReceiveAnswer(); },
            stopTrade, remote);
    });
    std::thread tradeLocal([&] {
        Trade(
            localEa, [&](const TMessage& m) { local.Send(m); }, [&] { return local.Receive(); }, stopTrade,
            near);
    });
    const auto start = Clock::now();
    for (int s = 1; s <= seconds; ++s) {
        std::this_thread::sleep_until(start + std::chrono::seconds(s));
        if (s % 10 == 0 || s == seconds)
            std::printf(
                "%3d s  flood: %llu silent from one address (%llu closed by the desk), %llu silent from "
                "250 (%llu closed), %llu junk; answers in order: machine %llu, local %llu\n",
                s, static_cast<unsigned long long>(oneAddress.opened.load()),
                static_cast<unsigned long long>(oneAddress.closedByDesk.load()),
                static_cast<unsigned long long>(many.opened.load()),
                static_cast<unsigned long long>(many.closedByDesk.load()),
                static_cast<unsigned long long>(junk.opened.load()),
                static_cast<unsigned long long>(remote.answers.load() - remote.wrong.load()),
                static_cast<unsigned long long>(near.answers.load() - near.wrong.load()));
        std::fflush(stdout);
    }
    stopFlood = true;
    for (auto& t : flood) t.join();
    // The link right after the flood: both still trade.
    const uint64_t remoteAt = remote.answers.load(), localAt = near.answers.load();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stopTrade = true;
    tradeRemote.join();
    tradeLocal.join();
    const bool afterwards = remote.answers.load() > remoteAt && near.answers.load() > localAt;
    std::printf("after the flood: machine %llu more answers, local %llu more\n",
                static_cast<unsigned long long>(remote.answers.load() - remoteAt),
                static_cast<unsigned long long>(near.answers.load() - localAt));
    for (const auto& [name, o] : {std::pair<const char*, Order*>{"machine (TLS)", &remote}, {"local", &near}})
        std::printf("%-14s %llu answers, %llu wrong or out of order%s%s\n", name,
                    static_cast<unsigned long long>(o->answers.load()),
                    static_cast<unsigned long long>(o->wrong.load()), o->broke ? "; the link broke: " : "",
                    o->broke ? o->error.c_str() : "");
    const bool ok = !remote.broke && !near.broke && remote.wrong == 0 && near.wrong == 0 && afterwards;
    std::printf("%s\n", ok ? "every answer in order" : "ANSWERS MISSING, WRONG OR OUT OF ORDER");
    return ok ? 0 : 1;
}

// utime + stime of each thread, in clock ticks, with its name.
std::map<int, std::pair<std::string, uint64_t>> ThreadTimes(int pid) {
    std::map<int, std::pair<std::string, uint64_t>> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::vector<std::string> f;
        size_t at = close + 2;
        while (at < line.size()) {
            const size_t sp = line.find(' ', at);
            f.push_back(line.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
            if (sp == std::string::npos) break;
            at = sp + 1;
        }
        if (f.size() < 13) continue;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        out[std::atoi(e->d_name)] = {line.substr(open + 1, close - open - 1),
                                     std::stoull(f[11]) + std::stoull(f[12])};
    }
    closedir(d);
    return out;
}

int Cpu(const std::map<std::string, std::string>& a) {
    const int pid = std::stoi(a.at("--pid")), seconds = std::stoi(a.at("--seconds"));
    const auto before = ThreadTimes(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = ThreadTimes(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double highest = 0;
    std::printf("CPU of each of the desk's %zu threads over %.1f s (%% of one processor):\n", after.size(),
                wall);
    for (const auto& [tid, now] : after) {
        const auto it = before.find(tid);
        const uint64_t was = it == before.end() ? 0 : it->second.second;
        const double pct = 100.0 * static_cast<double>(now.second - was) / tick / wall;
        highest = std::max(highest, pct);
        std::printf("  %7d %-16s %5.1f%%\n", tid, now.first.c_str(), pct);
    }
    std::printf("highest: %.1f%%\n", highest);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: remote_soak flood|cpu ...\n");
        return 2;
    }
    try {
        const auto a = Args(argc, argv);
        if (std::strcmp(argv[1], "flood") == 0) return Flood(a);
        if (std::strcmp(argv[1], "cpu") == 0) return Cpu(a);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "remote_soak: %s\n", e.what());
    }
    return 2;
}
