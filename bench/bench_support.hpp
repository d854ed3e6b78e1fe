// Measurement shared by the benchmarks: the CPU time of the calling thread,
// and the rate of memcpy over as many bytes, the baseline every figure is
// reported against (measured in the same run, the same way).
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <vector>

namespace bench {

// CPU time of this thread: the machine may be shared.
inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Bytes per second memcpy copies from `source` (`bytes` bytes) into a
// buffer of its own, over at least 0.1 s.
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
