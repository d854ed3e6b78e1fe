// Locating every event of a readout buffer of 1024 events one by one, as a
// client does before decoding them, in order, in reverse and in random
// order, against one walk over the headers that reads the same header
// information (the baseline, timed alternately in the same run).
#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "harness.hpp"
#include "wavecore.h"

namespace {

// The fixture's event count, the length of each visiting order and the items counted per iteration
// all rest on this one value, so they change together.
constexpr int kEvents = 1024;

struct Fixture {
    int handle = -1;
    std::vector<char> buffer;

    Fixture() {
        handle = bench::openSimulatedBoard(QARN_DGTZ_FAMILY_CEDAR).handle;
        // Events of varying size, as zero-suppressed data gives.
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < kEvents; ++i) {
            // Sizes are in 32-bit words, header included, and run from 4 to 203: event 0 is a bare
            // header, event 1 has 4 + 37 = 41 words (164 bytes). An event's offset therefore can't
            // be computed from its index; it depends on all the sizes before it.
            const uint32_t size = 4 + (i * 37) % 200;
            words.push_back(0xA0000000u | size);
            words.push_back(0x0F);
            words.push_back(i);
            words.push_back(i * 1000);
            // The four header words are already pushed, so only size - 4 payload words are added;
            // for event 0 that is none.
            words.resize(words.size() + size - 4, i);
        }
        buffer.resize(words.size() * 4);
        std::memcpy(buffer.data(), words.data(), buffer.size());
    }
};

Fixture& fixture() {
    // Built on the first call and then shared by the three orders, so one board is opened and all
    // of them search the same bytes.
    static Fixture f;
    return f;
}

uint32_t wordAt(const char* buffer, size_t offset) {
    uint32_t w;
    std::memcpy(&w, buffer + offset, sizeof w);
    return w;
}

// One pass over the headers, reading what GetEventInfo reports.
void walkHeaders(const std::vector<char>& buffer) {
    const char* data = buffer.data();
    const size_t size = buffer.size();
    size_t offset = 0;
    // A whole 16-byte header must remain, since all four of its words are read below.
    while (offset + 16 <= size) {
        EventInfo info;
        const uint32_t w0 = wordAt(data, offset), w1 = wordAt(data, offset + 4),
                       w2 = wordAt(data, offset + 8);
        // The low 28 bits hold the size in words; the mask drops the 0xA tag, so 0xA0000029 gives
        // 41 words, 164 bytes.
        info.EventSize = (w0 & 0x0FFFFFFF) * 4;
        info.BoardId = w1 >> 27;
        info.Pattern = (w1 >> 8) & 0xFFFF;
        info.ChannelMask = w1 & 0xFF;
        info.EventCounter = w2 & 0xFFFFFF;
        info.TriggerTimeTag = wordAt(data, offset + 12);
        benchmark::DoNotOptimize(info);
        // A zero size would leave the offset where it is and loop forever.
        if (info.EventSize == 0) break;
        offset += info.EventSize;
    }
}

void locateEveryEvent(benchmark::State& state, const std::vector<int32_t>& order) {
    // Fetched before the timed loop, so building the buffer is not charged to either side.
    Fixture& f = fixture();
    const uint32_t size = static_cast<uint32_t>(f.buffer.size());
    bool failed = false;
    const bench::Totals t = bench::alternate(
        state,
        [&] {
            for (int32_t i : order) {
                EventInfo info;
                char* event = nullptr;
                failed |= QARN_DGTZ_GetEventInfo(f.handle, f.buffer.data(), size, i, &info,
                                                 &event) != QARN_DGTZ_Success;
                benchmark::DoNotOptimize(info);
                benchmark::DoNotOptimize(event);
            }
        },
        [&] { walkHeaders(f.buffer); });
    if (failed) state.SkipWithError("an event was not found");
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.counters["x_walk"] = t.workRatio();
}

}  // namespace

namespace bench {

void registerNavigationBenchmarks() {
    describeGroup("locate",
                  "QARN_DGTZ_GetEventInfo for each of the 1024 events of one buffer; x_walk = "
                  "its time / the time of one walk over all headers, timed alternately "
                  "(1.0: no dearer than walking the buffer once)");
    // Static because the registered lambdas keep pointers to these vectors and run after this
    // function has returned.
    static std::vector<int32_t> inOrder(kEvents), reverse, shuffled;
    std::iota(inOrder.begin(), inOrder.end(), 0);
    reverse.assign(inOrder.rbegin(), inOrder.rend());
    shuffled = inOrder;
    // The fixed seed repeats the same shuffle from run to run.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
    const struct {
        const char* name;
        const std::vector<int32_t>* order;
    } orders[] = {
        {"locate/in_order", &inOrder}, {"locate/reverse", &reverse}, {"locate/random", &shuffled}};
    for (const auto& o : orders)
        add(o.name, "x_walk", "<= 2",
            [order = o.order](benchmark::State& state) { locateEveryEvent(state, *order); });
}

}  // namespace bench
