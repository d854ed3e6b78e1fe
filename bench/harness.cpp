/*
 * Collects the benchmarks, runs them with Google Benchmark and closes the console output with a
 * summary of headline figures. Registration goes through describeGroup and add, which fill two
 * shared tables: group descriptions, and headline figures by benchmark name. While the benchmarks
 * run, Reporter looks each finished run up in those tables and keeps its headline value or error
 * until Finalize prints them. The rest serves the benchmark bodies: a thread CPU clock, simulated
 * boards on links of their own, and medians of the timing ratios.
 */
#include "harness.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "qarnsim.h"
#include "wavecore.h"

namespace bench {

namespace {

// `figure` must equal the name of a counter the benchmark sets, or its summary line is left out;
// `target` is only printed, never compared with the value.
struct Headline {
    std::string figure;
    std::string target;
};

std::map<std::string, std::string>& groups() {
    static std::map<std::string, std::string> descriptions;
    return descriptions;
}

// Benchmarks in the order they were added, with their headline figures.
std::vector<std::pair<std::string, Headline>>& headlines() {
    static std::vector<std::pair<std::string, Headline>> list;
    return list;
}

// "decode/zs8_birch/filling" gives "decode"; a name without a slash is its own group, since find
// then returns npos.
std::string groupOf(const std::string& name) {
    return name.substr(0, name.find('/'));
}

// The console output with a description line above each group and, at the
// end, one line per benchmark: its headline figure (the median where the
// runs were repeated) and the target.
class Reporter : public benchmark::ConsoleReporter {
  public:
    // Only the tabular flag is passed, so counters get columns and colour stays off.
    Reporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            const std::string group = groupOf(name);
            if (group != lastGroup_) {
                lastGroup_ = group;
                auto it = groups().find(group);
                if (it != groups().end())
                    std::fprintf(stdout, "\n== %s: %s\n", group.c_str(), it->second.c_str());
                // The base class writes through a C++ stream; flushing first keeps the heading
                // above its rows.
                std::fflush(stdout);
            }
            if (run.error_occurred) {
                errors_[name] = run.error_message;
                continue;
            }
            // With repetitions, each single run overwrites the value and the median, reported
            // after them, replaces it; mean and deviation are ignored.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) {
                for (const auto& [benchmark, headline] : headlines()) {
                    if (benchmark != name) continue;
                    auto counter = run.counters.find(headline.figure);
                    if (counter != run.counters.end()) values_[name] = counter->second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::FILE* out = stdout;
        std::fprintf(out, "\nSummary (median of the repetitions where repeated)\n");
        std::fprintf(out, "%-44s %-14s %12s   %s\n", "benchmark", "figure", "value", "target");
        for (const auto& [name, headline] : headlines()) {
            // An error outranks a value, so a benchmark with one failed repetition is listed as
            // failed.
            if (auto e = errors_.find(name); e != errors_.end()) {
                std::fprintf(out, "%-44s %-14s %12s   %s\n", name.c_str(), headline.figure.c_str(),
                             "failed", e->second.c_str());
                continue;
            }
            auto v = values_.find(name);
            if (v == values_.end()) continue;  // filtered out
            std::fprintf(out, "%-44s %-14s %12.3f   %s\n", name.c_str(), headline.figure.c_str(),
                         v->second, headline.target.c_str());
        }
        std::fflush(out);
    }

  private:
    std::string lastGroup_;
    std::map<std::string, double> values_;
    std::map<std::string, std::string> errors_;
};

}  // namespace

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Each call takes a new link number, even if attaching fails, so boards never share a link. The
// description is a copy: whatever link the caller set is replaced.
SimulatedBoard attachSimulatedBoard(QarnSimBoard description) {
    static int nextLink = 0;
    SimulatedBoard b;
    b.link = nextLink++;
    description.linkType = QARN_DGTZ_USB;
    description.linkNumber = b.link;
    b.board = qarnsim_attach(&description);
    return b;
}

namespace {

// A board of the family as a VME module, the rest as the simulator chooses.
QarnSimBoard described(int family) {
    QarnSimBoard description{};
    description.familyCode = family;
    description.formFactor = QARN_DGTZ_VME64X;
    return description;
}

}  // namespace

SimulatedBoard attachSimulatedBoard(int family) {
    return attachSimulatedBoard(described(family));
}

SimulatedBoard openSimulatedBoard(QarnSimBoard description) {
    SimulatedBoard b = attachSimulatedBoard(description);
    // The handle is reset after a failed open, so that callers can rely on a negative handle
    // meaning no board.
    if (b.board >= 0 && QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, b.link, 0, 0, &b.handle) != 0)
        b.handle = -1;
    return b;
}

SimulatedBoard openSimulatedBoard(int family) {
    return openSimulatedBoard(described(family));
}

// The median, taken on a copy because nth_element reorders. For an even count it is the upper
// middle one: of 1, 2, 3, 4 it returns 3. No samples give 0.
double Totals::workRatio() const {
    if (workOverBaseline.empty()) return 0;
    std::vector<double> sorted = workOverBaseline;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    return sorted[sorted.size() / 2];
}

// Inverts time into speed: work taking twice the baseline's time gives 0.5. The 0 of an empty run
// stays 0 instead of being divided by.
double Totals::baselineRatio() const {
    const double r = workRatio();
    return r > 0 ? 1 / r : 0;
}

void describeGroup(const std::string& group, const std::string& description) {
    groups()[group] = description;
}

// Manual timing obliges `body` to call SetIterationTime in every iteration. The part of `name`
// before the first slash should match a describeGroup call, otherwise no heading is printed.
benchmark::internal::Benchmark* add(const std::string& name, const std::string& figure,
                                    const std::string& target,
                                    std::function<void(benchmark::State&)> body) {
    headlines().emplace_back(name, Headline{figure, target});
    return benchmark::RegisterBenchmark(name.c_str(), std::move(body))
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench

int main(int argc, char** argv) {
    // Only the boards the benchmarks attach.
    qarnsim_clear();
    // Registration has to precede RunSpecifiedBenchmarks, and its order is also the order of the
    // summary.
    bench::registerDecodeBenchmarks();
    bench::registerNavigationBenchmarks();
    bench::registerSimulatorBenchmarks();
    bench::registerAcquisitionBenchmarks();
    bench::registerTclBenchmarks();
    bench::registerDppBenchmarks();
    bench::registerZleBenchmarks();
    bench::registerLarchBenchmarks();
    bench::registerHollyBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Reporter reporter;  // plain text: the output often goes to a file
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
