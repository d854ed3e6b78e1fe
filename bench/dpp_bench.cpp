// Decoding throughput of PSD aggregates.
//
// A simulated Alder board with PSD firmware acquires in List mode (time tag
// and charge per event) on its eight channels until its output memory is
// full; one block transfer then fills a readout buffer with the aggregates
// the planner sized it for.  The benchmark decodes that buffer with
// QARN_DGTZ_GetDPPEvents into event lists from QARN_DGTZ_MallocDPPEvents,
// and reports its rate next to memcpy of the same bytes, measured in the
// same run ("vs_memcpy"), and the events decoded per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench_support.hpp"
#include "qarnsim.h"
#include "wavecore.h"

namespace {

struct Readout {
    int handle = -1;
    std::vector<char> bytes;  // one full block transfer
    size_t events = 0;
    const char* error = nullptr;
};

// The board, programmed and run until its memory is full, and one read.
Readout fullReadout() {
    Readout r;
    qarnsim_clear();
    QarnSimBoard description{};
    description.familyCode = QARN_DGTZ_FAMILY_ALDER;
    description.formFactor = QARN_DGTZ_VME64X;
    description.version = 0x35;  // eight PSD channels
    description.memorySizeCode = 1;
    description.firmwareRevision = 0x00018310;
    const int sim = qarnsim_attach(&description);
    if (QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 0, 0, 0, &r.handle) != 0) {
        r.error = "no simulated board";
        return r;
    }
    DPP_PSD_Params params{};
    for (int c = 0; c < 16; ++c) {
        params.Chan54[c] = 16;
        params.Chan58[c] = 64;
        params.Chan5C[c] = 4;
        params.ChanCtlLow[c] = 1;
        params.ChanActive[c] = 1;
    }
    if (QARN_DGTZ_SetChannelEnableMask(r.handle, 0xFF) != 0 ||
        QARN_DGTZ_SetDPPParameters(r.handle, 0xFF, &params) != 0 ||
        QARN_DGTZ_SetDPPAcquisitionMode(r.handle, QARN_DGTZ_DPP_ACQ_MODE_List,
                                        QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime) != 0 ||
        QARN_DGTZ_SetDPPEventAggregation(r.handle, 0, 0) != 0 ||
        QARN_DGTZ_SWStartAcquisition(r.handle) != 0) {
        r.error = "configuration failed";
        return r;
    }
    // Enough pulses to fill every buffer of the output memory.
    qarnsim_set_pulse_rate(sim, 1e6);
    qarnsim_advance(sim, 40000000);
    qarnsim_set_pulse_rate(sim, 0);
    QARN_DGTZ_SWStopAcquisition(r.handle);

    char* buffer = nullptr;
    uint32_t size = 0;
    uint32_t filled = 0;
    if (QARN_DGTZ_MallocReadoutBuffer(r.handle, &buffer, &size) != 0 ||
        QARN_DGTZ_ReadData(r.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &filled) != 0) {
        r.error = "readout failed";
        return r;
    }
    r.bytes.assign(buffer, buffer + filled);
    QARN_DGTZ_FreeReadoutBuffer(&buffer);
    return r;
}

void getDppEvents(benchmark::State& state) {
    static Readout readout = fullReadout();
    if (readout.error != nullptr) {
        state.SkipWithError(readout.error);
        return;
    }
    void* lists[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
    uint32_t listBytes = 0;
    if (QARN_DGTZ_MallocDPPEvents(readout.handle, lists, &listBytes) != 0) {
        state.SkipWithError("no event lists");
        return;
    }
    // The readout buffer as the library hands it out: a malloc'd block.
    char* buffer = static_cast<char*>(std::malloc(readout.bytes.size()));
    std::copy(readout.bytes.begin(), readout.bytes.end(), buffer);
    const uint32_t size = static_cast<uint32_t>(readout.bytes.size());
    int32_t counts[QARN_DGTZ_MAX_DPP_CHANNELS] = {};

    const double before = bench::memcpyRate(buffer, size);
    const double start = bench::cpuSeconds();
    size_t rounds = 0;
    for (auto _ : state) {
        if (QARN_DGTZ_GetDPPEvents(readout.handle, buffer, size, lists, counts) != 0) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(lists[0]);
        benchmark::ClobberMemory();
        ++rounds;
    }
    const double seconds = bench::cpuSeconds() - start;
    size_t events = 0;
    for (int32_t c : counts) events += static_cast<size_t>(c);

    const double memcpyBytesPerSecond = (before + bench::memcpyRate(buffer, size)) / 2;
    const double decodeBytesPerSecond = static_cast<double>(rounds) * size / seconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events));
    state.counters["events"] = static_cast<double>(events);
    state.counters["buffer_kB"] = size / 1e3;
    state.counters["memcpy_GB/s"] = memcpyBytesPerSecond / 1e9;
    state.counters["vs_memcpy"] = decodeBytesPerSecond / memcpyBytesPerSecond;
    state.counters["Mevents/s"] = static_cast<double>(rounds * events) / seconds / 1e6;

    std::free(buffer);
    QARN_DGTZ_FreeDPPEvents(readout.handle, lists);
}

BENCHMARK(getDppEvents)->Name("dpp/GetDPPEvents/psd_list_alder_8ch");

}  // namespace

BENCHMARK_MAIN();
