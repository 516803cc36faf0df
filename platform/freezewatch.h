#pragma once
// One ticker thread per processor, pinned to it (at real-time priority where the system
// allows), sleeps 1 ms at a time and notes when it wakes more than 2 ms late. Where every
// processor's ticker was late at once, the whole machine stood still (a virtual machine whose
// host did not run it, say): no program on it could have done anything meanwhile.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quorvel {

// The processors' tickers: the spans in which every one of them woke late.
class FreezeWatch {
public:
    using Clock = std::chrono::steady_clock;
    struct Span {
        Clock::time_point from, to;
    };
    FreezeWatch();
    ~FreezeWatch();
    FreezeWatch(const FreezeWatch&) = delete;
    FreezeWatch& operator=(const FreezeWatch&) = delete;

    // The spans in which every ticker was late, in order (call after Stop).
    std::vector<Span> Freezes() const;
    void Stop();
    bool RealTime() const { return m_realTime.load(); }
    size_t Tickers() const { return m_late.size(); }

    // The spans that lie in every one of the lists (each in order, none overlapping).
    static std::vector<Span> CommonSpans(const std::vector<std::vector<Span>>& lists);

    // A ticker that wakes this late counts as late.
    static constexpr std::chrono::milliseconds kLate{2};

private:
    void Tick(size_t cpu, int processor);
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_realTime{true};
    std::vector<std::vector<Span>> m_late; // per ticker, written by it alone until Stop
    std::vector<std::thread> m_threads;
};

} // namespace quorvel
