// Decoding throughput of DPP aggregates: PSD (Alder), PHA (Cedar, Ebony)
// and CI (Alder).
//
// A simulated board acquires in List mode (time tag and charge or energy per
// event) on all its channels until its output memory is full; one block
// transfer then fills a readout buffer with the aggregates the planner sized
// it for.  The benchmark decodes that buffer with QARN_DGTZ_GetDPPEvents into
// event lists from QARN_DGTZ_MallocDPPEvents, and reports its rate next to
// memcpy of the same bytes, timed alternately ("vs_memcpy"), and the events
// decoded per second.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
#include "qarnsim.h"
#include "wavecore.h"

namespace {

struct Readout {
    int handle = -1;
    std::vector<char> bytes;  // one full block transfer
    const char* error = nullptr;
};

// A board and its firmware's parameters for the run; `aggregates`, when not
// 0, limits a block transfer to that many board aggregates (the planner's
// choice otherwise).
struct Setup {
    int family;
    uint32_t firmwareRevision;
    uint32_t enableMask;
    int (*program)(int handle, uint32_t mask);
    uint32_t aggregates = 0;
};

int programPsd(int handle, uint32_t mask) {
    DPP_PSD_Params params{};
    for (int c = 0; c < 16; ++c) {
        params.Chan54[c] = 16;
        params.Chan58[c] = 64;
        params.Chan5C[c] = 4;
        params.ChanCtlLow[c] = 1;
        params.ChanActive[c] = 1;
    }
    return QARN_DGTZ_SetDPPParameters(handle, mask, &params);
}

int programPha(int handle, uint32_t mask) {
    DPP_PHA_Params params{};
    for (int c = 0; c < 16; ++c) {
        params.Ch68[c] = 5120;
        params.Ch5C[c] = 1280;
        params.Ch60[c] = 640;
        params.NormFactor[c] = 1.0f;
    }
    return QARN_DGTZ_SetDPPParameters(handle, mask, &params);
}

int programCi(int handle, uint32_t mask) {
    DPP_CI_Params params{};
    for (int c = 0; c < 8; ++c) {
        params.Chan58[c] = 64;
        params.Chan5C[c] = 4;
        params.ChanActive[c] = 1;
    }
    return QARN_DGTZ_SetDPPParameters(handle, mask, &params);
}

const Setup kAlderPsd = {QARN_DGTZ_FAMILY_ALDER, 0x00018310, 0xFF, programPsd};
const Setup kCedarPha = {QARN_DGTZ_FAMILY_CEDAR, 0x00018010, 0xFF, programPha};
const Setup kEbonyPha = {QARN_DGTZ_FAMILY_EBONY, 0x00018B10, 0xFFFF, programPha};
const Setup kAlderCi = {QARN_DGTZ_FAMILY_ALDER, 0x00018210, 0xFF, programCi};
// Transfers of 16 aggregates: buffer and event lists stay in the caches.
const Setup kAlderPsdShort = {QARN_DGTZ_FAMILY_ALDER, 0x00018310, 0xFF, programPsd, 16};
const Setup kCedarPhaShort = {QARN_DGTZ_FAMILY_CEDAR, 0x00018010, 0xFF, programPha, 16};
const Setup kEbonyPhaShort = {QARN_DGTZ_FAMILY_EBONY, 0x00018B10, 0xFFFF, programPha, 16};
const Setup kAlderCiShort = {QARN_DGTZ_FAMILY_ALDER, 0x00018210, 0xFF, programCi, 16};

// The board, programmed and run until its memory is full, and one read.
Readout fullReadout(const Setup& setup) {
    Readout r;
    QarnSimBoard description{};
    description.familyCode = setup.family;
    description.formFactor = QARN_DGTZ_VME64X;
    description.version = 0x35;  // every channel of an Alder board runs the firmware
    description.memorySizeCode = 1;
    description.firmwareRevision = setup.firmwareRevision;
    const bench::SimulatedBoard b = bench::openSimulatedBoard(description);
    const int sim = b.board;
    r.handle = b.handle;
    if (r.handle < 0) {
        r.error = "no simulated board";
        return r;
    }
    if (QARN_DGTZ_SetChannelEnableMask(r.handle, setup.enableMask) != 0 ||
        setup.program(r.handle, setup.enableMask) != 0 ||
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
    if (setup.aggregates != 0 &&
        QARN_DGTZ_SetMaxNumAggregatesBLT(r.handle, setup.aggregates) != 0) {
        r.error = "aggregates per transfer refused";
        return r;
    }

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

// The readout of the board of `setup`, acquired once for all the runs of
// its benchmark; one board at a time is on the bus.
const Readout& readoutOf(const Setup* setup) {
    static const Setup* current = nullptr;
    static Readout readout;
    if (current != setup) {
        if (readout.handle >= 0) QARN_DGTZ_CloseDigitizer(readout.handle);
        readout = fullReadout(*setup);
        current = setup;
    }
    return readout;
}

void getDppEvents(benchmark::State& state, const Setup* setup) {
    const Readout& readout = readoutOf(setup);
    if (readout.error != nullptr) return state.SkipWithError(readout.error);
    void* lists[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
    uint32_t listBytes = 0;
    if (QARN_DGTZ_MallocDPPEvents(readout.handle, lists, &listBytes) != 0)
        return state.SkipWithError("no event lists");
    // The readout buffer as the library hands it out: a malloc'd block.
    const size_t size = readout.bytes.size();
    char* buffer = static_cast<char*>(std::malloc(size));
    std::copy(readout.bytes.begin(), readout.bytes.end(), buffer);
    std::vector<char> target(size, 1);
    int32_t counts[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
    bool failed = false;
    const bench::Totals t = bench::alternate(
        state,
        [&] {
            failed |= QARN_DGTZ_GetDPPEvents(readout.handle, buffer, static_cast<uint32_t>(size),
                                             lists, counts) != 0;
            benchmark::DoNotOptimize(lists[0]);
            benchmark::ClobberMemory();
        },
        [&] {
            std::memcpy(target.data(), buffer, size);
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        });
    if (failed) state.SkipWithError("decoding failed");
    size_t events = 0;
    for (int32_t c : counts) events += static_cast<size_t>(c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events));
    state.counters["events"] = static_cast<double>(events);
    state.counters["buffer_kB"] = static_cast<double>(size) / 1e3;
    state.counters["vs_memcpy"] = t.baselineRatio();
    state.counters["Mevents/s"] =
        t.work > 0 ? static_cast<double>(state.iterations() * events) / t.work / 1e6 : 0;
    std::free(buffer);
    QARN_DGTZ_FreeDPPEvents(readout.handle, lists);
}

}  // namespace

namespace bench {

void registerDppBenchmarks() {
    describeGroup("dpp",
                  "QARN_DGTZ_GetDPPEvents over one block transfer of list-mode aggregates (PSD "
                  "and CI on Alder, PHA on Cedar and Ebony; at the planner's transfer size and at "
                  "16 aggregates a transfer); vs_memcpy = decoding rate / memcpy rate of the "
                  "same bytes, timed alternately");
    static const struct {
        const char* name;
        const Setup* setup;
    } setups[] = {
        {"psd_list_alder_8ch", &kAlderPsd},
        {"pha_list_cedar_8ch", &kCedarPha},
        {"pha_list_ebony_16ch", &kEbonyPha},
        {"ci_list_alder_8ch", &kAlderCi},
        {"psd_list_alder_8ch_16agg", &kAlderPsdShort},
        {"pha_list_cedar_8ch_16agg", &kCedarPhaShort},
        {"pha_list_ebony_16ch_16agg", &kEbonyPhaShort},
        {"ci_list_alder_8ch_16agg", &kAlderCiShort},
    };
    for (const auto& s : setups)
        add(std::string("dpp/GetDPPEvents/") + s.name, "vs_memcpy", "",
            [setup = s.setup](benchmark::State& state) { getDppEvents(state, setup); });
}

}  // namespace bench
