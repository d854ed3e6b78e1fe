// The whole acquisition chain in C on a simulated board: triggers (software
// or the board's own self triggers), QARN_DGTZ_ReadData, then every event
// located, decoded into a new record and released.  The figures are events
// and bytes per CPU second, next to what the links carry.
#include "harness.hpp"
#include "qarnsim.h"
#include "wavecore.h"

namespace {

constexpr int kEventsPerRead = 100;

// A Cedar board: 8 channels x 1024 samples, plain 16-bit events of 16 KiB,
// at most kEventsPerRead events per block transfer.
struct Acquisition {
    int handle = -1;
    char* buffer = nullptr;
    uint32_t capacity = 0;
    bool ready = false;

    explicit Acquisition(bool selfTriggered) {
        const bench::SimulatedBoard b = bench::openSimulatedBoard(QARN_DGTZ_FAMILY_CEDAR);
        handle = b.handle;
        ready = handle >= 0 && QARN_DGTZ_SetRecordLength(handle, 1024, 0) == 0 &&
                QARN_DGTZ_SetChannelEnableMask(handle, 0xFF) == 0 &&
                QARN_DGTZ_SetMaxNumEventsBLT(handle, kEventsPerRead) == 0 &&
                QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &capacity) == 0;
        if (!ready) return;
        if (selfTriggered) {
            // Every input sees the pulser; channel 0 triggers on it.  At ten
            // million pulses per simulated second every link access (10 us
            // of simulated time) finds the output memory refilled.
            ready =
                QARN_DGTZ_SetChannelTriggerThreshold(handle, 0, 9000) == 0 &&
                QARN_DGTZ_SetChannelSelfTrigger(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x01) == 0 &&
                qarnsim_set_pulse_rate(b.board, 1e7) == 0;
        } else {
            ready = QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY) == 0;
        }
        ready = ready && QARN_DGTZ_SWStartAcquisition(handle) == 0;
    }
};

// Reads the board once and decodes every event: the events read, and the
// bytes, added to the totals; false on any failure.
bool readAndDecode(const Acquisition& a, uint64_t* events, uint64_t* bytes) {
    uint32_t size = 0, count = 0;
    if (QARN_DGTZ_ReadData(a.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, a.buffer, &size) != 0 ||
        QARN_DGTZ_GetNumEvents(a.handle, a.buffer, size, &count) != 0)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        EventInfo info{};
        char* event = nullptr;
        void* record = nullptr;
        if (QARN_DGTZ_GetEventInfo(a.handle, a.buffer, size, static_cast<int32_t>(i), &info,
                                   &event) != 0 ||
            QARN_DGTZ_DecodeEvent(a.handle, event, &record) != 0)
            return false;
        benchmark::DoNotOptimize(record);
        QARN_DGTZ_FreeEvent(a.handle, &record);
    }
    *events += count;
    *bytes += size;
    return true;
}

void report(benchmark::State& state, uint64_t events, uint64_t bytes, double seconds) {
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["events_per_s"] = seconds > 0 ? static_cast<double>(events) / seconds : 0;
    state.counters["MB_per_s"] = rate / 1e6;
    state.counters["x_usb2"] = rate / bench::kUsb2Rate;
    state.counters["x_optical125"] = rate / bench::kOpticalRate;
    state.counters["x_optical312"] = rate / bench::kFastOpticalRate;
}

// Every iteration: `triggers` software triggers (none: the board triggers
// itself), then one read decoded whole.
void acquire(benchmark::State& state, const Acquisition& a, int triggers) {
    if (!a.ready) return state.SkipWithError("board setup failed");
    uint64_t events = 0, bytes = 0;
    double seconds = 0;
    bool ok = true;
    for (auto _ : state) {
        const double t = bench::timed([&] {
            for (int i = 0; i < triggers; ++i) ok &= QARN_DGTZ_SendSWtrigger(a.handle) == 0;
            ok &= readAndDecode(a, &events, &bytes);
        });
        seconds += t;
        state.SetIterationTime(t);
    }
    if (!ok || events == 0) return state.SkipWithError("the acquisition failed");
    report(state, events, bytes, seconds);
}

void softwareTriggers(benchmark::State& state) {
    static const Acquisition a(false);
    acquire(state, a, kEventsPerRead);
}

void selfTriggers(benchmark::State& state) {
    static const Acquisition a(true);
    acquire(state, a, 0);
}

}  // namespace

namespace bench {

void registerAcquisitionBenchmarks() {
    describeGroup("acquire_c",
                  "start, triggers, QARN_DGTZ_ReadData of up to 100 events (8 channels x 1024 "
                  "samples), locate, decode (new record) and free each, in C on a simulated "
                  "board; MB_per_s = raw event bytes per CPU second, x_usb2 / x_optical125 / "
                  "x_optical312 = that over what USB 2.0 (40 MB/s) and the optical links (125, "
                  "312 MB/s) carry");
    add("acquire_c/software_triggers", "MB_per_s", "USB 2.0: 40, optical: 125 / 312",
        softwareTriggers);
    add("acquire_c/self_triggers", "MB_per_s", "USB 2.0: 40, optical: 125 / 312", selfTriggers);
}

}  // namespace bench
