#pragma once
// QUORVEL_STALLS=1: how long the desk's event loop at times did not come round, and which of
// those gaps the whole machine caused.
//
// A 1 ms timer on the GUI thread notes how late each of its ticks comes; the longest gap
// between two ticks from one second after the start (the longest time the loop did not come
// round) is printed at the end, with when the gaps over 5 ms ended. Each gap is split as the
// system's scheduler counted the thread's time: on a processor (the desk's own work), waiting
// for one (the machine busy with others), and the rest blocked (the disk, a lock, a page fault).
//
// Beside it, one ticker thread per processor, pinned to it (at real-time priority where the
// system allows), sleeps 1 ms at a time and notes when it wakes more than 2 ms late. Where every
// processor's ticker was late at once, the whole machine stood still (a virtual machine whose
// host did not run it, say): no work of the desk's can shorten such a freeze. The report names
// the gaps that overlap a freeze and the longest gap outside them, the desk's own.
//
// Off by default: it wakes the loop a thousand times a second, and every processor as often.
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/freezewatch.h"

namespace quorvel {

class StallWatch {
public:
    StallWatch();
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;
    void Start();
    // Prints the report on stderr (and ends the tickers).
    void Report();

private:
    using Clock = std::chrono::steady_clock;
    struct Sched {
        double onCpuMs = 0, waitingMs = 0; // -1: not known
    };
    struct Gap {
        double ms = 0, at = 0; // its length, and its end in seconds from the start
        Sched sched;
    };
    static void Print(const Gap& g);
    Sched ReadSched() const;
    void Tick();
    QTimer m_timer;
    int m_schedStat = -1;
    Clock::time_point m_start, m_last;
    Sched m_lastSched;
    Gap m_longest;
    std::vector<Gap> m_over5; // every gap over 5 ms, in order
    std::unique_ptr<FreezeWatch> m_freezes;
};

} // namespace quorvel
