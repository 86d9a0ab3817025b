#pragma once

// How much slower than a native processor this machine runs the tests, measured once at start-up,
// and a test's time bounds scaled by it. Under qemu-user a processor is emulated about four times
// slower; in a virtual machine under TCG, such as the drivers test's arm64 board, slower still;
// under the sanitizers memory accesses cost several times more. A bound that keeps a test from
// hanging on one machine then fails on another that is merely slow.

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

// The processor's pace: 1 on a native core, more on a slower one, never less. The work is what a
// test's program does most (arithmetic, loads and stores through a small table) and takes about
// 20 ms on a native core of an amd64 or arm64 machine of the 2020s; the best of three runs, so that
// a moment of another process's load counts little. Measured as the test program starts, before
// any test takes its time.
inline const double processorSlowness = [] {
    constexpr double nativeMs = 20;
    double bestMs = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto began = std::chrono::steady_clock::now();
        std::vector<std::uint32_t> table(1 << 14, 1);
        std::uint32_t x = 1;
        for (int round = 0; round < 1000; ++round)
            for (std::size_t i = 1; i < table.size(); ++i) {
                x = x * 1664525u + 1013904223u;
                table[i] = table[i - 1] ^ (x >> 7) ^ table[(i * 7) & (table.size() - 1)];
            }
        volatile std::uint32_t kept = table.back();
        (void)kept;
        bestMs = std::min(bestMs, std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - began)
                                      .count());
    }
    const double measured = std::max(1.0, bestMs / nativeMs);
    qInfo("time bounds scaled by %.1f, this processor's slowness", measured);
    return measured;
}();

// A time bound that holds on a native core, as it holds on this machine.
template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> bound) {
    return std::chrono::milliseconds(
        std::int64_t(std::chrono::duration<double, std::milli>(bound).count() * processorSlowness));
}

// The same, in milliseconds as Qt's timers and QElapsedTimer count them.
inline qint64 scaledMs(qint64 boundMs) {
    return scaled(std::chrono::milliseconds(boundMs)).count();
}
