// Measurement helpers shared by the benchmarks.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace bench {

// CPU time of this thread: the machine may be shared, and every rate is
// measured the same way as the benchmark's own.
inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Bytes per CPU second that memcpy moves from `source`: the baseline the
// decoders are compared with.
inline double memcpyRate(const char* source, size_t bytes) {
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
