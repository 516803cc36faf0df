/*
 * Finds the spans in which the whole machine stood still. The constructor starts one ticker thread
 * for each processor the process may run on, and pins each thread to its processor. Each ticker
 * sleeps to absolute 1 ms deadlines and records every wake later than kLate as a span in its own
 * list in m_late, so no lock is needed. Stop sets m_stop and joins the threads; after that,
 * Freezes intersects the lists through CommonSpans.
 */
#include "platform/freezewatch.h"

#include <algorithm>
#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace quorvel {

FreezeWatch::FreezeWatch() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // When the affinity cannot be read, no ticker starts, m_late stays empty and Freezes returns
    // no span.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    std::vector<int> processors;
    for (int p = 0; p < CPU_SETSIZE; ++p)
        if (CPU_ISSET(p, &allowed)) processors.push_back(p);
    // Sized before any thread starts, so the reference each ticker takes to its own list is never
    // moved by a later resize.
    m_late.resize(processors.size());
    for (size_t k = 0; k < processors.size(); ++k)
        m_threads.emplace_back([this, k, p = processors[k]] { Tick(k, p); });
}

FreezeWatch::~FreezeWatch() {
    Stop();
}

void FreezeWatch::Stop() {
    m_stop.store(true);
    for (std::thread& t : m_threads)
        if (t.joinable()) t.join();
}

void FreezeWatch::Tick(size_t k, int processor) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    // Real-time priority where the system grants it, so that only the machine, not the desk's
    // own threads, can keep the ticker from its processor.
    sched_param prio{};
    prio.sched_priority = 1;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &prio) != 0) m_realTime.store(false);
    std::vector<Span>& late = m_late[k];
    constexpr size_t kMostSpans = 1000000;
    Clock::time_point due = Clock::now();
    while (!m_stop.load(std::memory_order_relaxed)) {
        due += std::chrono::milliseconds(1);
        // The deadline is the steady clock's count handed to CLOCK_MONOTONIC, so the two clocks
        // must share an epoch; an absolute deadline also keeps an interrupted sleep from drifting
        // when it is retried.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
        const Clock::time_point now = Clock::now();
        // Example: due at 10 ms and woken at 13 ms records {10, 13}, and the next deadline becomes
        // 14 ms; each list holds at most a million spans.
        if (now - due > kLate && late.size() < kMostSpans) late.push_back({due, now});
        // After a late wake the next tick is counted from now: one stall is one span.
        if (now - due > std::chrono::milliseconds(1)) due = now;
    }
}

// Intersects sorted, non-overlapping lists pairwise with two cursors. Example: {[0,5],[8,12]} and
// {[3,10]} give {[3,5],[8,10]}. An empty list empties the result, and no lists give none.
std::vector<FreezeWatch::Span> FreezeWatch::CommonSpans(const std::vector<std::vector<Span>>& lists) {
    if (lists.empty()) return {};
    std::vector<Span> common = lists[0];
    for (size_t k = 1; k < lists.size(); ++k) {
        std::vector<Span> next;
        const std::vector<Span>& other = lists[k];
        size_t i = 0, j = 0;
        while (i < common.size() && j < other.size()) {
            const Clock::time_point from = std::max(common[i].from, other[j].from);
            const Clock::time_point to = std::min(common[i].to, other[j].to);
            if (from < to) next.push_back({from, to});
            // The span that ends first meets nothing further.
            if (common[i].to < other[j].to)
                ++i;
            else
                ++j;
        }
        common = std::move(next);
    }
    return common;
}

std::vector<FreezeWatch::Span> FreezeWatch::Freezes() const {
    return CommonSpans(m_late);
}

} // namespace quorvel
