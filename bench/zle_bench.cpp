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

struct Arrays {
    ZLEEvent* events[kChannels] = {};
    uint32_t counts[kChannels] = {};
    ZLEWaveform* waveform = nullptr;
    explicit Arrays(int handle) {
        uint32_t bytes = 0;
        QARN_DGTZ_MallocZLEEvents(handle, events, &bytes);
        QARN_DGTZ_MallocZLEWaveforms(handle, &waveform, &bytes);
    }
    ~Arrays() {
        QARN_DGTZ_FreeZLEWaveforms(zleBoard(), &waveform);
        QARN_DGTZ_FreeZLEEvents(zleBoard(), events);
    }
};

void report(benchmark::State& state, size_t bytes, double seconds, size_t rounds,
            double memcpyBytesPerSecond) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["memcpy_GB/s"] = memcpyBytesPerSecond / 1e9;
    state.counters["vs_memcpy"] =
        static_cast<double>(rounds * bytes) / seconds / memcpyBytesPerSecond;
}

void extract(benchmark::State& state, const std::vector<Run>& runs) {
    const int handle = zleBoard();
    if (handle < 0) {
        state.SkipWithError("no simulated board");
        return;
    }
    Words buffer = readoutBuffer(runs);
    const size_t bytes = buffer.size() * 4;
    auto* data = reinterpret_cast<char*>(buffer.data());
    Arrays arrays(handle);
    const double before = bench::memcpyRate(data, bytes);
    const double start = bench::cpuSeconds();
    size_t rounds = 0;
    for (auto _ : state) {
        if (QARN_DGTZ_GetZLEEvents(handle, data, static_cast<uint32_t>(bytes), arrays.events,
                                   arrays.counts) != 0) {
            state.SkipWithError("extraction failed");
            break;
        }
        benchmark::DoNotOptimize(arrays.events[0]);
        ++rounds;
    }
    const double seconds = bench::cpuSeconds() - start;
    report(state, bytes, seconds, rounds, (before + bench::memcpyRate(data, bytes)) / 2);
    state.counters["channel_events"] = kAggregates * kChannels;
}

void expand(benchmark::State& state, const std::vector<Run>& runs) {
    const int handle = zleBoard();
    if (handle < 0) {
        state.SkipWithError("no simulated board");
        return;
    }
    Words buffer = readoutBuffer(runs);
    const size_t bytes = buffer.size() * 4;
    auto* data = reinterpret_cast<char*>(buffer.data());
    Arrays arrays(handle);
    if (QARN_DGTZ_GetZLEEvents(handle, data, static_cast<uint32_t>(bytes), arrays.events,
                               arrays.counts) != 0 ||
        arrays.waveform == nullptr) {
        state.SkipWithError("extraction failed");
        return;
    }
    // The bytes one round writes: every waveform's samples and flags.
    const size_t written = size_t{kAggregates} * kChannels * kRecordLength * 3;
    std::vector<char> expanded(written);
    const double before = bench::memcpyRate(data, bytes);
    const double beforeOut = bench::memcpyRate(expanded.data(), written);
    const double start = bench::cpuSeconds();
    size_t rounds = 0;
    for (auto _ : state) {
        for (uint32_t c = 0; c < kChannels; ++c) {
            for (uint32_t e = 0; e < arrays.counts[c]; ++e) {
                if (QARN_DGTZ_DecodeZLEWaveforms(handle, &arrays.events[c][e], arrays.waveform) !=
                    0) {
                    state.SkipWithError("expansion failed");
                    return;
                }
                benchmark::DoNotOptimize(arrays.waveform->samples);
            }
        }
        ++rounds;
    }
    const double seconds = bench::cpuSeconds() - start;
    report(state, bytes, seconds, rounds, (before + bench::memcpyRate(data, bytes)) / 2);
    const double memcpyOut = (beforeOut + bench::memcpyRate(expanded.data(), written)) / 2;
    state.counters["vs_memcpy_out"] = static_cast<double>(rounds * written) / seconds / memcpyOut;
    state.counters["bytes_out_per_in"] = static_cast<double>(written) / static_cast<double>(bytes);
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
