// Throughput of the zero-length-encoding firmware's data path: extracting
// the channel events of a readout buffer and expanding them into waveforms.
//
// A buffer holds 100 board aggregates of eight channels with records of
// 1024 samples, in two shapes: "sparse" (one pulse of 120 samples sent, the
// rest suppressed) and "dense" (four pulses, three quarters of each record
// sent).  Each benchmark reports its rate over the buffer's bytes next to
// memcpy of the same bytes measured in the same run ("vs_memcpy"); the
// expansion also against memcpy of the bytes it writes (samples and flags,
// "vs_memcpy_out"), since a suppressed stretch of a few bytes expands to
// kilobytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qarnsim.h"
#include "wavecore.h"

namespace {

using Words = std::vector<uint32_t>;

constexpr int kAggregates = 100;
constexpr uint32_t kChannels = 8;
constexpr uint32_t kRecordLength = 1024;
constexpr uint32_t kZleFirmwareRevision = 0x1A058510;

// A record: alternating runs of suppressed samples (in units of eight) and
// of sent samples (in words of three).
struct Run {
    uint32_t skipUnits;
    uint32_t sampleWords;
};

Words channelEvent(unsigned aggregate, unsigned channel, const std::vector<Run>& runs) {
    Words w = {0, aggregate * 1000u, 500};
    uint32_t v = aggregate * 131 + channel * 17;
    for (const Run& r : runs) {
        if (r.skipUnits != 0) w.push_back(r.skipUnits);
        for (uint32_t i = 0; i < r.sampleWords; ++i, v += 7)
            w.push_back(3u << 30 | (v & 0x3FF) | ((v + 1) & 0x3FF) << 10 | ((v + 2) & 0x3FF) << 20);
    }
    w[0] = static_cast<uint32_t>(w.size());
    return w;
}

Words readoutBuffer(const std::vector<Run>& runs) {
    Words buffer;
    for (unsigned a = 0; a < kAggregates; ++a) {
        const size_t first = buffer.size();
        buffer.insert(buffer.end(), {0xA0000000, 0xFF, a, a * 1000u});
        for (unsigned c = 0; c < kChannels; ++c) {
            const Words e = channelEvent(a, c, runs);
            buffer.insert(buffer.end(), e.begin(), e.end());
        }
        buffer[first] |= static_cast<uint32_t>(buffer.size() - first);
    }
    return buffer;
}

// 400 + 120 + 504 samples; four times 64 + 192 samples.
const std::vector<Run> kSparse = {{50, 40}, {63, 0}};
const std::vector<Run> kDense = {{8, 64}, {8, 64}, {8, 64}, {8, 64}};

int zleBoard() {
    static int handle = [] {
        QarnSimBoard description{};
        description.familyCode = QARN_DGTZ_FAMILY_MYRTLE;
        description.formFactor = QARN_DGTZ_VME64X;
        description.firmwareRevision = kZleFirmwareRevision;
        qarnsim_attach(&description);
        int h = -1;
        if (QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 0, 0, 0, &h) != 0) return -1;
        if (QARN_DGTZ_SetChannelEnableMask(h, 0xFF) != 0 ||
            QARN_DGTZ_SetRecordLength(h, kRecordLength, 0) != 0 ||
            QARN_DGTZ_SetMaxNumAggregatesBLT(h, kAggregates) != 0)
            return -1;
        return h;
    }();
    return handle;
}

// A readout buffer of one shape with the library's arrays for it.
struct Readout {
    int handle = zleBoard();
    Words words;
    ZLEEvent* events[kChannels] = {};
    uint32_t counts[kChannels] = {};
    ZLEWaveform* waveform = nullptr;

    explicit Readout(const std::vector<Run>& runs) : words(readoutBuffer(runs)) {
        uint32_t bytes = 0;
        QARN_DGTZ_MallocZLEEvents(handle, events, &bytes);
        QARN_DGTZ_MallocZLEWaveforms(handle, &waveform, &bytes);
    }
    ~Readout() {
        QARN_DGTZ_FreeZLEWaveforms(handle, &waveform);
        QARN_DGTZ_FreeZLEEvents(handle, events);
    }
    char* data() { return reinterpret_cast<char*>(words.data()); }
    size_t bytes() const { return words.size() * 4; }
    bool extract() {
        return QARN_DGTZ_GetZLEEvents(handle, data(), static_cast<uint32_t>(bytes()), events,
                                      counts) == 0;
    }
};

// Runs `round` (false: failed) for every iteration and reports the rate over
// the buffer's bytes next to memcpy of them; the CPU seconds and rounds
// are returned for further figures.
template <class Round>
bool measure(benchmark::State& state, Readout& readout, Round round, double* seconds,
             size_t* rounds) {
    const double before = bench::memcpyRate(readout.data(), readout.bytes());
    const double start = bench::cpuSeconds();
    *rounds = 0;
    for (auto _ : state) {
        if (!round()) {
            state.SkipWithError("the library refused the data");
            return false;
        }
        ++*rounds;
    }
    *seconds = bench::cpuSeconds() - start;
    const double memcpyRate = (before + bench::memcpyRate(readout.data(), readout.bytes())) / 2;
    const size_t bytes = readout.bytes();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["memcpy_GB/s"] = memcpyRate / 1e9;
    state.counters["vs_memcpy"] = static_cast<double>(*rounds * bytes) / *seconds / memcpyRate;
    return true;
}

void extract(benchmark::State& state, const std::vector<Run>& runs) {
    Readout readout(runs);
    if (readout.handle < 0 || readout.events[0] == nullptr) {
        state.SkipWithError("no simulated board");
        return;
    }
    double seconds = 0;
    size_t rounds = 0;
    measure(
        state, readout,
        [&] {
            benchmark::DoNotOptimize(readout.events[0]);
            return readout.extract();
        },
        &seconds, &rounds);
    state.counters["channel_events"] = kAggregates * kChannels;
}

void expand(benchmark::State& state, const std::vector<Run>& runs) {
    Readout readout(runs);
    if (readout.handle < 0 || readout.waveform == nullptr || !readout.extract()) {
        state.SkipWithError("no simulated board or no channel events");
        return;
    }
    // The bytes one round writes: every waveform's samples and flags.
    const size_t written = size_t{kAggregates} * kChannels * kRecordLength * 3;
    std::vector<char> expanded(written);
    const double beforeOut = bench::memcpyRate(expanded.data(), written);
    double seconds = 0;
    size_t rounds = 0;
    const bool done = measure(
        state, readout,
        [&] {
            for (uint32_t c = 0; c < kChannels; ++c) {
                for (uint32_t e = 0; e < readout.counts[c]; ++e) {
                    if (QARN_DGTZ_DecodeZLEWaveforms(readout.handle, &readout.events[c][e],
                                                     readout.waveform) != 0)
                        return false;
                    benchmark::DoNotOptimize(readout.waveform->samples);
                }
            }
            return true;
        },
        &seconds, &rounds);
    if (!done) return;
    const double memcpyOut = (beforeOut + bench::memcpyRate(expanded.data(), written)) / 2;
    state.counters["vs_memcpy_out"] = static_cast<double>(rounds * written) / seconds / memcpyOut;
    state.counters["bytes_out_per_in"] =
        static_cast<double>(written) / static_cast<double>(readout.bytes());
}

void registerBenchmarks() {
    static const struct {
        const char* name;
        const std::vector<Run>* runs;
    } shapes[] = {{"sparse", &kSparse}, {"dense", &kDense}};
    for (const auto& shape : shapes) {
        const std::vector<Run>* runs = shape.runs;
        benchmark::RegisterBenchmark((std::string("zle/extract/") + shape.name).c_str(),
                                     [runs](benchmark::State& s) { extract(s, *runs); });
        benchmark::RegisterBenchmark((std::string("zle/expand/") + shape.name).c_str(),
                                     [runs](benchmark::State& s) { expand(s, *runs); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    qarnsim_clear();
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
