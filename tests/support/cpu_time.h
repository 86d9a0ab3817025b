#pragma once

#include <chrono>
#include <ctime>

// Processor time this process has used, all threads together.
inline std::chrono::nanoseconds processCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}
