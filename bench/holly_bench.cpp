// Decoding throughput of Holly events: 32 inputs (four DRS4 groups of
// eight) of 1024 12-bit samples, 48 KiB an event.
//
// Each benchmark decodes a buffer of 100 such events, every group starting
// at another cell and a fifth of them with a spike, into one record whose
// arrays are reused (filling) or into a new record per event (allocating):
// without corrections, and with every DRS4 correction (offsets, spikes,
// resampling).  Next to its own rate each reports events per second and the
// rate of memcpy over the same bytes, measured in the same run, and the
// ratio of the two ("vs_memcpy").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "event_records.hpp"
#include "wavecore.h"
#include "wavecore_family.h"

namespace {

using Words = std::vector<uint32_t>;

constexpr int kEvents = 100;
constexpr int kGroups = 4;
constexpr uint32_t kSamples = 1024;

// A fixed generator (splitmix64): the same data on every run.
struct Generator {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int between(int low, int high) {
        return low + static_cast<int>(next() % static_cast<uint64_t>(high - low + 1));
    }
};

// Tables of the 5 GS/s code: pedestals of tens of counts, small position
// offsets, cells 0.18 to 0.22 ns wide.
std::vector<std::unique_ptr<DRS4CorrectionTable>> makeTables() {
    Generator g{42};
    std::vector<std::unique_ptr<DRS4CorrectionTable>> tables;
    for (int group = 0; group < kGroups; ++group) {
        auto t = std::make_unique<DRS4CorrectionTable>();
        for (int c = 0; c < 9; ++c)
            for (uint32_t k = 0; k < kSamples; ++k) {
                t->cellOffset[c][k] = static_cast<int16_t>(g.between(-60, 60));
                t->sampleOffset[c][k] = static_cast<int8_t>(g.between(-8, 8));
            }
        float time = 0;
        for (uint32_t k = 0; k < kSamples; ++k) {
            t->timeCorrection[k] = time;
            time += 0.18f + 0.04f * static_cast<float>(g.between(0, 1000)) / 1000;
        }
        tables.push_back(std::move(t));
    }
    return tables;
}

struct Buffer {
    Words words;
    std::vector<const char*> events;
    size_t bytes() const { return words.size() * 4; }
};

// Events of four groups without trigger channels: a baseline of 2000
// counts with a little noise and the tables' offsets, a pulse, and in a
// fifth of the events a dip of 80 counts common to a group's inputs.
Buffer makeEvents(const std::vector<std::unique_ptr<DRS4CorrectionTable>>& tables) {
    Generator g{7};
    Buffer b;
    std::vector<size_t> starts;
    for (int e = 0; e < kEvents; ++e) {
        starts.push_back(b.words.size());
        const size_t head = b.words.size();
        b.words.insert(b.words.end(), {0, 0xF, static_cast<uint32_t>(e), 0});
        for (int group = 0; group < kGroups; ++group) {
            const uint32_t startCell = static_cast<uint32_t>(g.between(0, 1023));
            b.words.push_back(3 * kSamples | startCell << 20);
            const bool spike = e % 5 == 0;
            const DRS4CorrectionTable& table = *tables[static_cast<size_t>(group)];
            for (uint32_t j = 0; j < kSamples; ++j) {
                uint32_t s[8];
                for (int c = 0; c < 8; ++c) {
                    int v = 2000 + g.between(-2, 2) +
                            table.cellOffset[c][(startCell + j) % kSamples] +
                            table.sampleOffset[c][j];
                    if (j >= 400 && j < 600) v += 300 - static_cast<int>(j - 400);
                    if (spike && j == 700) v -= 80;
                    s[c] = static_cast<uint32_t>(v) & 0xFFF;
                }
                b.words.push_back(s[0] | s[1] << 12 | s[2] << 24);
                b.words.push_back(s[2] >> 8 | s[3] << 4 | s[4] << 16 | s[5] << 28);
                b.words.push_back(s[5] >> 4 | s[6] << 8 | s[7] << 20);
            }
            b.words.push_back(static_cast<uint32_t>(e));
        }
        b.words[head] = static_cast<uint32_t>(b.words.size() - head);
    }
    for (size_t at : starts) b.events.push_back(reinterpret_cast<const char*>(&b.words[at]));
    return b;
}

// A record as AllocateEvent gives it for four groups at 1024 samples.
HollyEvent* fillingRecord() {
    auto* r = static_cast<HollyEvent*>(std::calloc(1, sizeof(HollyEvent)));
    for (HollyGroup& group : r->groups)
        for (float*& data : group.channelData)
            data = static_cast<float*>(wavecore::allocateSamples(kSamples, sizeof(float)));
    return r;
}

void decodeEvents(benchmark::State& state, bool corrected, bool allocating) {
    static const auto tables = makeTables();
    static const Buffer buffer = makeEvents(tables);
    DRS4CorrectionSet set{};
    for (int group = 0; group < kGroups; ++group) set.tables[group][0] = tables[group].get();
    const DRS4CorrectionSet* corrections = corrected ? &set : nullptr;
    const double before = bench::memcpyRate(buffer.words.data(), buffer.bytes());
    HollyEvent* filled = allocating ? nullptr : fillingRecord();

    const double start = bench::cpuSeconds();
    size_t rounds = 0;
    for (auto _ : state) {
        for (const char* event : buffer.events) {
            void* record = filled;
            if (Holly_DecodeEventCorrected(event, corrections, &record) != 0) {
                state.SkipWithError("decoding failed");
                break;
            }
            benchmark::DoNotOptimize(record);
            if (allocating) {
                auto* r = static_cast<HollyEvent*>(record);
                COMMON_FreeHollyEvent(&r);
            }
        }
        ++rounds;
    }
    const double seconds = bench::cpuSeconds() - start;
    COMMON_FreeHollyEvent(&filled);

    const double memcpyBytesPerSecond =
        (before + bench::memcpyRate(buffer.words.data(), buffer.bytes())) / 2;
    const double decodeBytesPerSecond = static_cast<double>(rounds * buffer.bytes()) / seconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.bytes()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * buffer.events.size()));
    state.counters["events/s"] = static_cast<double>(rounds * buffer.events.size()) / seconds;
    state.counters["memcpy_GB/s"] = memcpyBytesPerSecond / 1e9;
    state.counters["vs_memcpy"] = decodeBytesPerSecond / memcpyBytesPerSecond;
}

void registerBenchmarks() {
    for (bool corrected : {false, true})
        for (bool allocating : {false, true}) {
            const std::string name = std::string("holly/") +
                                     (corrected ? "corrected" : "uncorrected") +
                                     (allocating ? "/allocating" : "/filling");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [corrected, allocating](benchmark::State& s) {
                                             decodeEvents(s, corrected, allocating);
                                         });
        }
}

}  // namespace

int main(int argc, char** argv) {
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
