// What every benchmark measures the same way: this thread's CPU time, and
// the rate of memcpy over the same bytes as the baseline of a run.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <vector>

namespace bench {

// CPU time of this thread: the machine may be shared, and both rates are
// measured the same way as the benchmark's own.
inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Bytes per second of memcpy copying `bytes` bytes from `source`, over at
// least a tenth of a second.
inline double memcpyRate(const void* source, size_t bytes) {
    std::vector<char> target(bytes);
    std::memset(target.data(), 1, target.size());
    const double start = cpuSeconds();
    size_t copies = 0;
    double seconds = 0;
    do {
        std::memcpy(target.data(), source, target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        ++copies;
        seconds = cpuSeconds() - start;
    } while (seconds < 0.1);
    return static_cast<double>(copies * target.size()) / seconds;
}

}  // namespace bench
