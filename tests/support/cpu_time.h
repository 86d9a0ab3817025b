#pragma once

#include <chrono>
#include <ctime>

// Processor time used by the calling thread: the user-interface thread, where a port that keeps
// signalling would spin.
inline std::chrono::nanoseconds threadCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}
