// Throughput of the zero-length-encoding firmware's data path: extracting
// the channel events of a readout buffer and expanding them into waveforms.
//
// A buffer holds 100 board aggregates of eight channels with records of
// 1024 samples, in two shapes: "sparse" (one pulse of 120 samples sent, the
// rest suppressed) and "dense" (four pulses, three quarters of each record
// sent).  Each benchmark reports its rate over the buffer's bytes next to
// memcpy of the same bytes timed alternately ("vs_memcpy"); the expansion
// also against memcpy of the bytes it writes (samples and flags,
// "vs_memcpy_out"), since a suppressed stretch of a few bytes expands to
// kilobytes.
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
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
        const int h = bench::openSimulatedBoard(description).handle;
        if (h < 0) return -1;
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

// Runs `round` (false: failed) in every iteration, after memcpy of the
// buffer's bytes and, when `outBytes` is not 0, memcpy of that many bytes,
// each timed: vs_memcpy over the first, vs_memcpy_out over the second.
template <class Round>
void measure(benchmark::State& state, Readout& readout, size_t outBytes, Round round) {
    std::vector<char> in(readout.bytes(), 1), outSource(outBytes, 2), out(outBytes, 1);
    bench::Totals overIn, overOut;
    bool failed = false;
    for (auto _ : state) {
        const double t0 = bench::cpuSeconds();
        std::memcpy(in.data(), readout.data(), in.size());
        benchmark::DoNotOptimize(in.data());
        const double t1 = bench::cpuSeconds();
        if (outBytes != 0) std::memcpy(out.data(), outSource.data(), outBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        const double t2 = bench::cpuSeconds();
        failed |= !round();
        const double t3 = bench::cpuSeconds();
        if (t1 > t0) overIn.workOverBaseline.push_back((t3 - t2) / (t1 - t0));
        if (t2 > t1) overOut.workOverBaseline.push_back((t3 - t2) / (t2 - t1));
        state.SetIterationTime(t3 - t2);
    }
    if (failed) return state.SkipWithError("the library refused the data");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * readout.bytes()));
    state.counters["vs_memcpy"] = overIn.baselineRatio();
    if (outBytes != 0) {
        state.counters["vs_memcpy_out"] = overOut.baselineRatio();
        state.counters["bytes_out_per_in"] =
            static_cast<double>(outBytes) / static_cast<double>(readout.bytes());
    }
}

void extract(benchmark::State& state, const std::vector<Run>& runs) {
    Readout readout(runs);
    if (readout.handle < 0 || readout.events[0] == nullptr)
        return state.SkipWithError("no simulated board");
    measure(state, readout, 0, [&] {
        benchmark::DoNotOptimize(readout.events[0]);
        return readout.extract();
    });
    state.counters["channel_events"] = kAggregates * kChannels;
}

void expand(benchmark::State& state, const std::vector<Run>& runs) {
    Readout readout(runs);
    if (readout.handle < 0 || readout.waveform == nullptr || !readout.extract())
        return state.SkipWithError("no simulated board or no channel events");
    // The bytes one round writes: every waveform's samples and flags.
    const size_t written = size_t{kAggregates} * kChannels * kRecordLength * 3;
    measure(state, readout, written, [&] {
        for (uint32_t c = 0; c < kChannels; ++c) {
            for (uint32_t e = 0; e < readout.counts[c]; ++e) {
                if (QARN_DGTZ_DecodeZLEWaveforms(readout.handle, &readout.events[c][e],
                                                 readout.waveform) != 0)
                    return false;
                benchmark::DoNotOptimize(readout.waveform->samples);
            }
        }
        return true;
    });
}

}  // namespace

namespace bench {

void registerZleBenchmarks() {
    describeGroup("zle",
                  "the zero-length-encoding firmware on 100 aggregates of 8 channels x 1024 "
                  "samples (sparse: one pulse sent; dense: three quarters sent): extracting the "
                  "channel events and expanding them into waveforms; vs_memcpy = rate over the "
                  "buffer's bytes / memcpy of them, vs_memcpy_out = expansion rate over the "
                  "bytes written / memcpy of as many, both timed alternately");
    static const struct {
        const char* name;
        const std::vector<Run>* runs;
    } shapes[] = {{"sparse", &kSparse}, {"dense", &kDense}};
    for (const auto& shape : shapes) {
        const std::vector<Run>* runs = shape.runs;
        add(std::string("zle/extract/") + shape.name, "vs_memcpy", "",
            [runs](benchmark::State& s) { extract(s, *runs); });
        add(std::string("zle/expand/") + shape.name, "vs_memcpy_out", "",
            [runs](benchmark::State& s) { expand(s, *runs); });
    }
}

}  // namespace bench
