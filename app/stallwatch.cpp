/*
 * Measures how long the GUI event loop goes between ticks of a 1 ms precise timer, and splits each
 * gap by the thread's scheduler counters. Start sets the baseline time and counters, creates the
 * FreezeWatch and starts the timer. Each Tick measures the gap since the previous tick, keeps
 * every gap over 5 ms and the longest. Report prints those, then stops the FreezeWatch and
 * separates gaps that overlap a whole-machine freeze from the rest.
 */
#include "app/stallwatch.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

// ---- the event loop's ticks ------------------------------------------------------------------

StallWatch::StallWatch() {
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
    // Kept open and re-read with pread at offset 0 on each tick, so a reading is one system call;
    // -1 on failure makes every reading unknown.
    m_schedStat = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
}

StallWatch::~StallWatch() {
    if (m_schedStat >= 0) close(m_schedStat);
}

void StallWatch::Start() {
    // The first gap is measured from Start itself.
    m_start = m_last = Clock::now();
    m_lastSched = ReadSched();
    m_freezes = std::make_unique<FreezeWatch>();
    m_timer.start(1);
}

void StallWatch::Print(const Gap& g) {
    std::fprintf(stderr, "%.2f ms", g.ms);
    // A negative time means the scheduler counters could not be read, so only the length is
    // printed.
    if (g.sched.onCpuMs >= 0)
        std::fprintf(stderr, " (%.2f on a processor, %.2f waiting for one)", g.sched.onCpuMs,
                     g.sched.waitingMs);
}

void StallWatch::Report() {
    std::fprintf(stderr,
                 "quorvel: longest gap between two 1 ms ticks of the loop from 1 s after the start: ");
    Print(m_longest);
    std::fprintf(stderr, ", ending at %.1f s; %zu over 5 ms", m_longest.at, m_over5.size());
    // At most 8 gaps are listed; the count before them covers all of them.
    for (size_t k = 0; k < m_over5.size() && k < 8; ++k) {
        std::fprintf(stderr, "%s%.1f s: ", k ? "; " : " (at ", m_over5[k].at);
        Print(m_over5[k]);
    }
    std::fprintf(stderr, m_over5.empty() ? "\n" : ")\n");
    // Called without Start, there is no freeze watch and only the first line is printed.
    if (!m_freezes) return;
    m_freezes->Stop();
    const std::vector<FreezeWatch::Span> freezes = m_freezes->Freezes();
    double longestFreeze = 0;
    for (const FreezeWatch::Span& f : freezes)
        longestFreeze =
            std::max(longestFreeze, std::chrono::duration<double, std::milli>(f.to - f.from).count());
    // A gap overlaps a freeze when the two share a moment.
    size_t overlapping = 0;
    const Gap* ownLongest = nullptr;
    std::vector<const Gap*> ownOver20; // the desk's own gaps over 20 ms, in order
    for (const Gap& g : m_over5) {
        // The gap's span is rebuilt from its end and length: at = 12.5, ms = 30 gives 12.470 s to
        // 12.500 s after the start.
        const Clock::time_point end =
            m_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(g.at));
        const Clock::time_point begin = end - std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double, std::milli>(g.ms));
        const bool frozen = std::any_of(freezes.begin(), freezes.end(), [&](const FreezeWatch::Span& f) {
            return f.from < end && begin < f.to;
        });
        if (frozen) {
            ++overlapping;
            continue;
        }
        // Pointers into m_over5 stay valid, since the vector is not changed while Report runs.
        if (!ownLongest || g.ms > ownLongest->ms) ownLongest = &g;
        if (g.ms > 20.0) ownOver20.push_back(&g);
    }
    std::fprintf(
        stderr,
        "quorvel: freezes of the whole machine (the 1 ms tickers of all %zu processors late by over %lld ms "
        "at once%s): %zu, the longest %.1f ms; %zu of the %zu gaps over 5 ms overlap one; outside them ",
        m_freezes->Tickers(), static_cast<long long>(FreezeWatch::kLate.count()),
        m_freezes->RealTime() ? ", at real-time priority" : ", at normal priority", freezes.size(),
        longestFreeze, overlapping, m_over5.size());
    if (ownLongest) {
        std::fprintf(stderr, "the longest gap over 5 ms is ");
        Print(*ownLongest);
        std::fprintf(stderr, ", ending at %.1f s; %zu over 20 ms", ownLongest->at, ownOver20.size());
        for (size_t k = 0; k < ownOver20.size() && k < 8; ++k) {
            std::fprintf(stderr, "%s%.1f s: ", k ? "; " : " (at ", ownOver20[k]->at);
            Print(*ownOver20[k]);
        }
        std::fprintf(stderr, ownOver20.empty() ? "\n" : ")\n");
    } else {
        std::fprintf(stderr, "no gap is over 5 ms\n");
    }
}

StallWatch::Sched StallWatch::ReadSched() const {
    char buf[128];
    unsigned long long onCpu = 0, waiting = 0;
    // The first two fields of schedstat are nanoseconds run on a processor and nanoseconds spent
    // waiting for one; one byte is kept for the terminator.
    const ssize_t n = m_schedStat < 0 ? -1 : pread(m_schedStat, buf, sizeof buf - 1, 0);
    if (n <= 0) return Sched{-1, -1};
    buf[n] = '\0';
    if (std::sscanf(buf, "%llu %llu", &onCpu, &waiting) != 2) return Sched{-1, -1};
    return Sched{static_cast<double>(onCpu) / 1e6, static_cast<double>(waiting) / 1e6};
}

void StallWatch::Tick() {
    const Clock::time_point now = Clock::now();
    const Sched sched = ReadSched();
    Gap g;
    g.ms = std::chrono::duration<double, std::milli>(now - m_last).count();
    g.at = std::chrono::duration<double>(now - m_start).count();
    // A difference only when both readings are known: 1500.0 then 1503.2 ms on a processor gives
    // 3.2 for the gap.
    if (sched.onCpuMs >= 0 && m_lastSched.onCpuMs >= 0)
        g.sched = Sched{sched.onCpuMs - m_lastSched.onCpuMs, sched.waitingMs - m_lastSched.waitingMs};
    else
        g.sched = Sched{-1, -1};
    m_last = now;
    m_lastSched = sched;
    // The baseline is already moved on, so the first counted gap still runs from the previous
    // tick.
    if (g.at < 1.0) return; // the window's first showing
    // The cap bounds memory on a very long run; the longest gap is still tracked past it.
    if (g.ms > 5.0 && m_over5.size() < 1000000) m_over5.push_back(g);
    if (g.ms > m_longest.ms) m_longest = g;
}

} // namespace quorvel
