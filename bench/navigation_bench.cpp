// Locating every event of a readout buffer of 1024 events one by one, as a
// client does before decoding them, against one walk over the headers that
// reads the same header information (the baseline, measured in the same
// run).  Locating in reverse order shows the cost of walking from the first
// event for every event.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qarnsim.h"
#include "wavecore.h"

namespace {

constexpr int kEvents = 1024;

struct Fixture {
    int handle = -1;
    std::vector<char> buffer;

    Fixture() {
        qarnsim_clear();
        QarnSimBoard description{};
        description.familyCode = QARN_DGTZ_FAMILY_CEDAR;
        qarnsim_attach(&description);
        QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 0, 0, 0, &handle);
        // Events of varying size, as zero-suppressed data gives.
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < kEvents; ++i) {
            const uint32_t size = 4 + (i * 37) % 200;
            words.push_back(0xA0000000u | size);
            words.push_back(0x0F);
            words.push_back(i);
            words.push_back(i * 1000);
            words.resize(words.size() + size - 4, i);
        }
        buffer.resize(words.size() * 4);
        std::memcpy(buffer.data(), words.data(), buffer.size());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

uint32_t wordAt(const char* buffer, size_t offset) {
    uint32_t w;
    std::memcpy(&w, buffer + offset, sizeof w);
    return w;
}

void SingleHeaderWalk(benchmark::State& state) {
    Fixture& f = fixture();
    const char* buffer = f.buffer.data();
    const size_t size = f.buffer.size();
    for (auto _ : state) {
        size_t offset = 0;
        while (offset + 16 <= size) {
            EventInfo info;
            const uint32_t w0 = wordAt(buffer, offset), w1 = wordAt(buffer, offset + 4),
                           w2 = wordAt(buffer, offset + 8);
            info.EventSize = (w0 & 0x0FFFFFFF) * 4;
            info.BoardId = w1 >> 27;
            info.Pattern = (w1 >> 8) & 0xFFFF;
            info.ChannelMask = w1 & 0xFF;
            info.EventCounter = w2 & 0xFFFFFF;
            info.TriggerTimeTag = wordAt(buffer, offset + 12);
            benchmark::DoNotOptimize(info);
            if (info.EventSize == 0) break;
            offset += info.EventSize;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(SingleHeaderWalk);

// Locates every event, by index from `first` in steps of `step`.
void locateEveryEvent(benchmark::State& state, int32_t first, int32_t step) {
    Fixture& f = fixture();
    const uint32_t size = static_cast<uint32_t>(f.buffer.size());
    for (auto _ : state) {
        for (int32_t n = 0, i = first; n < kEvents; ++n, i += step) {
            EventInfo info;
            char* event = nullptr;
            QARN_DGTZ_GetEventInfo(f.handle, f.buffer.data(), size, i, &info, &event);
            benchmark::DoNotOptimize(info);
            benchmark::DoNotOptimize(event);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void LocateEveryEventInOrder(benchmark::State& state) {
    locateEveryEvent(state, 0, 1);
}
BENCHMARK(LocateEveryEventInOrder);

void LocateEveryEventInReverse(benchmark::State& state) {
    locateEveryEvent(state, kEvents - 1, -1);
}
BENCHMARK(LocateEveryEventInReverse);

}  // namespace

BENCHMARK_MAIN();
