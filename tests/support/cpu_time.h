#pragma once

#include <QTest>

#include <chrono>
#include <ctime>

// Processor time used by the calling thread: the user-interface thread, where a port that keeps
// signalling would spin.
inline std::chrono::nanoseconds threadCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Processor time the calling thread uses while the event loop runs for `ms` milliseconds: what a
// wait costs where nothing spins, under a slow checker such as valgrind as well.
inline std::chrono::nanoseconds threadCpuTimeOfWait(int ms) {
    const auto before = threadCpuTime();
    QTest::qWait(ms);
    return threadCpuTime() - before;
}
