// The reference a trading measurement is compared with: a server that answers the EAs' records
// over the same kind of socket as the desk, on one thread with one epoll set, at once and with
// no work behind the answers: the protocol's fixed answers, and plausible hand-outs (about one
// order question in 30 answers a leg, one close question in 70 says close, and every close
// question says close once the trading time is over). No order list, no journal, no window.
// The fleet runs against it exactly as against the desk, so that the desk's round trips can
// be read as ratios to what the machine gives a server that does nothing, in the same run.
//
//   reference_desk --socket PATH [--trade-seconds S] [--seed K]
//
// Prints "ready" once it listens; ends on SIGTERM or SIGINT.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/ealink.h"
#include "platform/messages.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEAs = 200; // EA IDs 1..200

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

struct Leg {
    int32_t ea;
    int32_t type; // 1 buy, 2 sell
};

class Reference {
public:
    Reference(double tradeSeconds, uint64_t seed)
        : m_tradeEnd(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(tradeSeconds))),
          m_rng(seed) {}

    int32_t Answer(const TMessage& m) {
        if (const std::optional<int32_t> fixed = FixedAnswer(m.Msg)) {
            if (m.Msg == EAMsg::NewDataBid || m.Msg == EAMsg::NewDataAsk) Note(m);
            return *fixed;
        }
        const bool trading = Clock::now() < m_tradeEnd;
        switch (m.Msg) {
        case EAMsg::OrderQuestion: {
            if (!trading || m_rng() % 30 != 0) return -1;
            const int32_t id = m_nextOrderID++;
            m_legs[id] = Leg{m.WParam, id % 2 == 0 ? 1 : 2};
            return id;
        }
        case EAMsg::GetOrderType:
            return LegOf(m.WParam).type;
        case EAMsg::GetOrderLots:
            return 10; // 0.10 lots
        case EAMsg::GetTriggerPrice:
        case EAMsg::GetTriggerPriceClose:
            return Price(LegOf(m.WParam), m.Msg == EAMsg::GetTriggerPriceClose);
        case EAMsg::OrderCloseQuestions: {
            if (trading && m_rng() % 70 != 0) return 0;
            m_legs.erase(m.WParam);
            return 1;
        }
        case EAMsg::RetryOrderExecution:
            return 0; // the EA gives the leg up
        case EAMsg::GetOrderID:
            return -1;
        case EAMsg::GetEALoopTime:
            return 200;
        case EAMsg::GetEAMaxRequotes:
            return 2;
        case EAMsg::GetEASlippage:
            return 16;
        case EAMsg::GetEAMaxCounterCheckSeconds:
            return 60;
        default:
            return 0;
        }
    }

private:
    void Note(const TMessage& m) {
        if (m.WParam < 1 || m.WParam > kEAs) return;
        (m.Msg == EAMsg::NewDataBid ? m_bid : m_ask)[static_cast<size_t>(m.WParam)] = m.LParam;
    }
    Leg LegOf(int32_t orderID) const {
        const auto it = m_legs.find(orderID);
        return it == m_legs.end() ? Leg{0, 1} : it->second;
    }
    // The price a leg opens at (a buy at its EA's ask, a sell at its bid) or closes at.
    int32_t Price(const Leg& leg, bool close) const {
        if (leg.ea < 1 || leg.ea > kEAs) return 0;
        const bool atAsk = (leg.type == 1) != close;
        return (atAsk ? m_ask : m_bid)[static_cast<size_t>(leg.ea)];
    }

    Clock::time_point m_tradeEnd;
    std::mt19937_64 m_rng;
    int32_t m_nextOrderID = 1;
    std::unordered_map<int32_t, Leg> m_legs;
    std::vector<int32_t> m_bid = std::vector<int32_t>(kEAs + 1, 0);
    std::vector<int32_t> m_ask = std::vector<int32_t>(kEAs + 1, 0);
};

struct Conn {
    unsigned char buf[16];
    unsigned have = 0;
};

int Usage() {
    std::fprintf(stderr, "usage: reference_desk --socket PATH [--trade-seconds S] [--seed K]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string path;
    double tradeSeconds = 1e9;
    uint64_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--socket")
            path = argv[i + 1];
        else if (a == "--trade-seconds")
            tradeSeconds = std::atof(argv[i + 1]);
        else if (a == "--seed")
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        else
            return Usage();
    }
    if (path.empty() || argc % 2 == 0) return Usage();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    RaiseOpenFilesLimit();

    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return Usage();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 4096) != 0) {
        std::fprintf(stderr, "reference_desk: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    std::printf("ready\n");
    std::fflush(stdout);

    Reference ref(tradeSeconds, seed);
    std::unordered_map<int, Conn> conns;
    epoll_event events[256];
    auto drop = [&](int fd) {
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        conns.erase(fd);
    };
    while (!g_stop) {
        const int n = epoll_wait(ep, events, 256, 100);
        for (int k = 0; k < n; ++k) {
            const int fd = events[k].data.fd;
            if (fd == listener) {
                for (;;) {
                    const int c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0) break;
                    epoll_event cev{};
                    cev.events = EPOLLIN | EPOLLRDHUP;
                    cev.data.fd = c;
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                    conns[c];
                }
                continue;
            }
            Conn& c = conns[fd];
            // One record in flight per connection: read what is there, answer each whole record.
            for (;;) {
                const ssize_t r = read(fd, c.buf + c.have, sizeof c.buf - c.have);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                    drop(fd);
                    break;
                }
                if (r < 0) break;
                c.have += static_cast<unsigned>(r);
                if (c.have < sizeof c.buf) continue;
                c.have = 0;
                TMessage m = DecodeMessage(c.buf);
                m.Result = ref.Answer(m);
                unsigned char out[16];
                EncodeMessage(m, out);
                // The EA waits for this answer: a full socket buffer cannot happen with one
                // record in flight, so a short write means the EA is gone.
                if (send(fd, out, sizeof out, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof out)) {
                    drop(fd);
                    break;
                }
            }
        }
    }
    close(listener);
    unlink(path.c_str());
    return 0;
}
