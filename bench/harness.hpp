// What every benchmark of the suite shares: thread CPU time, benchmarks that
// time their work and a baseline alternately in the same run, a line above
// each group saying what it measures, and the summary table at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "qarnsim.h"

namespace bench {

// CPU time of this thread, in seconds: the machine may be shared, and work
// and baseline are timed the same way.
double cpuSeconds();

// The line printed above the first benchmark of `group` (the name up to its
// first '/'): what is measured and what the figures mean.
void describeGroup(const std::string& group, const std::string& description);

// A benchmark whose headline figure is the counter `figure`, listed in the
// summary table with the target it is held against (empty: none).
benchmark::internal::Benchmark* add(const std::string& name, const std::string& figure,
                                    const std::string& target,
                                    std::function<void(benchmark::State&)> body);

// Times `work` and `baseline` one after the other in every iteration, so
// that both see the same machine; the iteration time is the work's.  The
// machine may be shared: an iteration in which something else ran shows as
// an outlier, so the figures are medians over the iterations.
struct Totals {
    double work = 0;                       // seconds, all iterations
    double baseline = 0;                   // seconds, all iterations
    std::vector<double> workOverBaseline;  // one per iteration

    // The median of work time / baseline time ...
    double workRatio() const;
    // ... and of baseline time / work time (the rate of the work relative
    // to the baseline's).
    double baselineRatio() const;
};
template <class Work, class Baseline>
Totals alternate(benchmark::State& state, Work&& work, Baseline&& baseline) {
    Totals totals;
    for (auto _ : state) {
        const double t0 = cpuSeconds();
        baseline();
        const double t1 = cpuSeconds();
        work();
        const double t2 = cpuSeconds();
        totals.baseline += t1 - t0;
        totals.work += t2 - t1;
        if (t1 > t0) totals.workOverBaseline.push_back((t2 - t1) / (t1 - t0));
        state.SetIterationTime(t2 - t1);
    }
    return totals;
}

// Times `work` alone (setup outside the timing is the caller's).
template <class Work>
double timed(Work&& work) {
    const double t0 = cpuSeconds();
    work();
    return cpuSeconds() - t0;
}

// A simulated board of the family, on a USB link of its own, opened: its
// simulator id and its library handle (-1 when either step failed).
struct SimulatedBoard {
    int board = -1;
    int handle = -1;
    int link = -1;
};
SimulatedBoard openSimulatedBoard(int family);
// The same for a board described in full (its link is chosen here).
SimulatedBoard openSimulatedBoard(QarnSimBoard description);
// Attached but not opened (handle -1).
SimulatedBoard attachSimulatedBoard(int family);
SimulatedBoard attachSimulatedBoard(QarnSimBoard description);

// The groups of the suite, registered in this order by main().
void registerDecodeBenchmarks();
void registerNavigationBenchmarks();
void registerSimulatorBenchmarks();
void registerAcquisitionBenchmarks();
void registerTclBenchmarks();
void registerDppBenchmarks();
void registerZleBenchmarks();
void registerLarchBenchmarks();
void registerHollyBenchmarks();

// Link rates the acquisition figures are set against, bytes per second.
constexpr double kUsb2Rate = 40e6;
constexpr double kOpticalRate = 125e6;
constexpr double kFastOpticalRate = 312e6;

}  // namespace bench
