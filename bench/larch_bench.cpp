// Decoding throughput of Larch waveform events.
//
// The simulated VME Larch board (16 channels, records of the chips' whole
// 1024 cells) stores 100 software-triggered events; each benchmark decodes
// the whole readout buffer into one record whose arrays are reused, at one
// correction level: none, the pedestals, the pedestals and the sample
// times.  Next to the events per second of one core it reports the rate
// over the buffer's bytes against memcpy of the same bytes, timed
// alternately ("vs_memcpy").
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
#include "qarnsim.h"
#include "wavecore.h"

namespace {

constexpr int kEvents = 100;
constexpr uint32_t kRecordLength = 1024;

struct Acquired {
    int handle = -1;
    std::vector<char> bytes;
    std::vector<size_t> events;  // offsets
};

// The board of the default bus, opened once, and its events.
const Acquired& acquired() {
    static const Acquired run = [] {
        Acquired a;
        a.handle = bench::openSimulatedBoard(QARN_DGTZ_FAMILY_LARCH).handle;
        if (a.handle < 0) return a;
        char* buffer = nullptr;
        uint32_t size = 0;
        if (QARN_DGTZ_SetRecordLength(a.handle, kRecordLength, -1) != 0 ||
            QARN_DGTZ_SetMaxNumEventsBLT(a.handle, kEvents) != 0 ||
            QARN_DGTZ_SetSWTriggerMode(a.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY) != 0 ||
            QARN_DGTZ_SWStartAcquisition(a.handle) != 0)
            return a;
        for (int i = 0; i < kEvents; ++i) QARN_DGTZ_SendSWtrigger(a.handle);
        QARN_DGTZ_SWStopAcquisition(a.handle);
        if (QARN_DGTZ_MallocReadoutBuffer(a.handle, &buffer, &size) != 0) return a;
        // A block transfer gives at most 2 MiB: read until the board is empty.
        const uint32_t capacity = size;
        while (a.events.size() < kEvents) {
            size = capacity;
            if (QARN_DGTZ_ReadData(a.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size) !=
                    0 ||
                size == 0)
                break;
            uint32_t count = 0;
            QARN_DGTZ_GetNumEvents(a.handle, buffer, size, &count);
            for (uint32_t i = 0; i < count; ++i) {
                EventInfo info{};
                char* event = nullptr;
                if (QARN_DGTZ_GetEventInfo(a.handle, buffer, size, static_cast<int32_t>(i), &info,
                                           &event) != 0)
                    break;
                a.events.push_back(a.bytes.size());
                a.bytes.insert(a.bytes.end(), event, event + info.EventSize);
            }
        }
        QARN_DGTZ_FreeReadoutBuffer(&buffer);
        return a;
    }();
    return run;
}

void decodeLarch(benchmark::State& state, int level) {
    const Acquired& a = acquired();
    if (a.events.size() != kEvents)
        return state.SkipWithError("no events from the simulated Larch board");
    QARN_DGTZ_SetSAMCorrectionLevel(a.handle, level);
    void* record = nullptr;
    if (QARN_DGTZ_AllocateEvent(a.handle, &record) != 0) return state.SkipWithError("no record");
    std::vector<char> buffer = a.bytes, copy(a.bytes.size());
    bool failed = false;
    const bench::Totals totals = bench::alternate(
        state,
        [&] {
            for (size_t offset : a.events) {
                failed |= QARN_DGTZ_DecodeEvent(a.handle, buffer.data() + offset, &record) != 0;
                benchmark::DoNotOptimize(record);
            }
        },
        [&] {
            std::memcpy(copy.data(), buffer.data(), buffer.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
    QARN_DGTZ_FreeEvent(a.handle, &record);
    if (failed) return state.SkipWithError("decoding failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.events.size()));
    state.counters["events/s/core"] =
        totals.work > 0 ? static_cast<double>(state.iterations() * a.events.size()) / totals.work
                        : 0;
    state.counters["channels"] = 16;
    state.counters["vs_memcpy"] = totals.baselineRatio();
}

}  // namespace

namespace bench {

void registerLarchBenchmarks() {
    describeGroup("larch",
                  "Larch waveform decoding of 100 events of 16 channels x 1024 cells into one "
                  "reused record, at each correction level; events/s/core in thread CPU time, "
                  "vs_memcpy = rate over the events' bytes / memcpy of them, timed alternately");
    static const struct {
        const char* name;
        int level;
    } levels[] = {
        {"larch/waveform/raw", 0},
        {"larch/waveform/pedestal", QARN_DGTZ_SAM_CORRECTION_PEDESTAL},
        {"larch/waveform/pedestal_and_time",
         QARN_DGTZ_SAM_CORRECTION_PEDESTAL | QARN_DGTZ_SAM_CORRECTION_TIME},
    };
    for (const auto& l : levels)
        add(l.name, "events/s/core", "",
            [level = l.level](benchmark::State& state) { decodeLarch(state, level); });
}

}  // namespace bench
