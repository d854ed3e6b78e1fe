// Decoding throughput of Holly events: 32 inputs (four DRS4 groups of
// eight) of 1024 12-bit samples, 48 KiB an event.
//
// Each benchmark decodes a buffer of 100 such events, every group starting
// at another cell and a fifth of them with a spike, into one record whose
// arrays are reused (filling) or into a new record per event (allocating):
// without corrections, and with every DRS4 correction (offsets, spikes,
// resampling).  Next to its own rate each reports events per second and its
// rate over the events' bytes against memcpy of the same bytes, timed
// alternately ("vs_memcpy").
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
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

void decodeEvents(benchmark::State& state, bool corrected, bool allocating) {
    static const auto tables = makeTables();
    static const Buffer buffer = makeEvents(tables);
    DRS4CorrectionSet set{};
    for (int group = 0; group < kGroups; ++group) set.tables[group][0] = tables[group].get();
    const DRS4CorrectionSet* corrections = corrected ? &set : nullptr;
    // Filling mode reuses a record the decoder made for the first event.
    void* filled = nullptr;
    if (!allocating && Holly_DecodeEventCorrected(buffer.events[0], corrections, &filled) != 0)
        return state.SkipWithError("decoding failed");
    std::vector<char> copy(buffer.bytes());
    bool failed = false;
    const bench::Totals totals = bench::alternate(
        state,
        [&] {
            for (const char* event : buffer.events) {
                void* record = filled;
                failed |= Holly_DecodeEventCorrected(event, corrections, &record) != 0;
                benchmark::DoNotOptimize(record);
                if (allocating) {
                    auto* r = static_cast<HollyEvent*>(record);
                    COMMON_FreeHollyEvent(&r);
                }
            }
        },
        [&] {
            std::memcpy(copy.data(), buffer.words.data(), copy.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
    auto* record = static_cast<HollyEvent*>(filled);
    COMMON_FreeHollyEvent(&record);
    if (failed) return state.SkipWithError("decoding failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.bytes()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * buffer.events.size()));
    state.counters["events/s"] =
        totals.work > 0
            ? static_cast<double>(state.iterations() * buffer.events.size()) / totals.work
            : 0;
    state.counters["vs_memcpy"] = totals.baselineRatio();
}

}  // namespace

namespace bench {

void registerHollyBenchmarks() {
    describeGroup("holly",
                  "Holly decoding of 100 events of 32 inputs x 1024 samples (a fifth with a "
                  "spike), into a reused record (filling) or a new one per event (allocating), "
                  "without and with every DRS4 correction; vs_memcpy = rate over the events' "
                  "bytes / memcpy of them, timed alternately");
    for (bool corrected : {false, true})
        for (bool allocating : {false, true}) {
            const std::string name = std::string("holly/") +
                                     (corrected ? "corrected" : "uncorrected") +
                                     (allocating ? "/allocating" : "/filling");
            add(name, "vs_memcpy", "", [corrected, allocating](benchmark::State& s) {
                decodeEvents(s, corrected, allocating);
            });
        }
}

}  // namespace bench
