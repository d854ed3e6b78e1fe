// Writes the seed corpus of the board-based fuzz targets: events acquired
// from the simulated boards of every family with standard decoders, in
// their plain, packed, DES and zero-suppressed formats, from the boards
// with PSD and ZLE firmware in their modes, from the Larch board in both of
// its modes, and the aggregates of the boards with pulse-processing firmware
// (PHA, CI, PSD) in List and Mixed mode.  Each input is the target's
// settings bytes followed by one block transfer's data.  Then the Holly
// seeds: events of the simulated Holly board, and inputs of the DRS4
// corrections with one of its tables (layouts in holly.cpp).
//
//   fuzz_seed_corpus tests/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dpp_fuzz.hpp"
#include "fuzz_boards.hpp"
#include "fuzz_firmware_boards.hpp"
#include "qarnsim.h"
#include "registers.hpp"
#include "wavecore.h"

namespace fs = std::filesystem;
using namespace wavecore_fuzz;

namespace {

// One acquisition from a standard board. The same settings program the board here and are encoded
// in front of the data, so a replay decodes with the configuration that produced it.
struct Seed {
    const char* name;
    BoardSettings settings;
    uint32_t zsThreshold;  // zero-suppression threshold of every channel
};

// Fields not given here keep the defaults of BoardSettings.
BoardSettings board(int family, uint32_t mask, uint32_t customSize, int kernels = 3) {
    BoardSettings s;
    s.familyCode = family;
    s.enableMask = mask;
    s.customSize = customSize;
    s.kernels = kernels;
    return s;
}

// This and the next two helpers change a copy and return it, so they nest in the table, as in
// suppressed(pack25(board(...)), ...).
BoardSettings pack25(BoardSettings s) {
    s.pack25 = true;
    return s;
}
BoardSettings des(BoardSettings s) {
    s.des = true;
    return s;
}
BoardSettings suppressed(BoardSettings s, uint32_t mode, bool fillLogic) {
    s.zeroSuppression = mode;
    s.zsFillLogic = fillLogic;
    return s;
}

constexpr uint32_t kPostTrigger = 0x8114;

// Zero-suppression modes of the board configuration.
constexpr uint32_t kZle = 2, kAmp = 3;

// The threshold is nonzero just in the rows built with suppressed(). The names become file names
// behind "seed-", so they must be unique among these rows.
const Seed kSeeds[] = {
    {"cedar-plain", board(QARN_DGTZ_FAMILY_CEDAR, 0xFF, 4), 0},
    {"cedar-zle", suppressed(board(QARN_DGTZ_FAMILY_CEDAR, 0x05, 16, 0), kZle, true), 8250},
    {"cedar-amp", suppressed(board(QARN_DGTZ_FAMILY_CEDAR, 0x03, 8), kAmp, true), 8300},
    {"poplar-plain", board(QARN_DGTZ_FAMILY_POPLAR, 0x03, 6, 1), 0},
    {"spruce-plain", board(QARN_DGTZ_FAMILY_SPRUCE, 0x81, 3), 0},
    {"birch-plain", board(QARN_DGTZ_FAMILY_BIRCH, 0x0F, 4), 0},
    {"birch-zle", suppressed(board(QARN_DGTZ_FAMILY_BIRCH, 0x0F, 8), kZle, true), 140},
    {"fir-plain", board(QARN_DGTZ_FAMILY_FIR, 0xFF, 2), 0},
    {"fir-des", des(board(QARN_DGTZ_FAMILY_FIR, 0x55, 2)), 0},
    {"fir-zle", suppressed(board(QARN_DGTZ_FAMILY_FIR, 0x05, 8), kZle, true), 140},
    {"alder-plain", board(QARN_DGTZ_FAMILY_ALDER, 0xFF, 4, 2), 0},
    {"alder-pack25", pack25(board(QARN_DGTZ_FAMILY_ALDER, 0x13, 9, 2)), 0},
    {"alder-pack25-zle", suppressed(pack25(board(QARN_DGTZ_FAMILY_ALDER, 0x03, 16)), kZle, true),
     2070},
    {"alder-zle", suppressed(board(QARN_DGTZ_FAMILY_ALDER, 0x06, 12), kZle, true), 2070},
    {"rowan-plain", board(QARN_DGTZ_FAMILY_ROWAN, 0x03, 5), 0},
    {"hazel-groups", board(QARN_DGTZ_FAMILY_HAZEL, 0x03, 6, 1), 0},
    {"hazel-one-group", board(QARN_DGTZ_FAMILY_HAZEL, 0x04, 4), 0},
    {"myrtle-plain", board(QARN_DGTZ_FAMILY_MYRTLE, 0xFF, 2), 0},
    {"myrtle-des", des(board(QARN_DGTZ_FAMILY_MYRTLE, 0xAA, 3, 2)), 0},
    {"olive-inputs", des(board(QARN_DGTZ_FAMILY_OLIVE, 0xAA, 2)), 0},
    {"ebony-plain", board(QARN_DGTZ_FAMILY_EBONY, 0xF1, 1, 0), 0},
};

// `triggers` software triggers in a run of their own, the output memory
// emptied first.
void triggerRun(int handle, int triggers) {
    // Boards stay open from one seed to the next, so events left by an earlier run would otherwise
    // come first in this readout.
    QARN_DGTZ_ClearData(handle);
    QARN_DGTZ_SWStartAcquisition(handle);
    for (int t = 0; t < triggers; ++t) QARN_DGTZ_SendSWtrigger(handle);
    // Stopping does not read anything: the events wait in the output memory for the caller's block
    // transfer.
    QARN_DGTZ_SWStopAcquisition(handle);
}

// A pulse on every input, so that self triggers, suppression and packing
// see more than a flat baseline.
void shapeSignals(int sim) {
    const QarnSimSignal pulse{400, 3, 3, 12};
    // Covers 64 inputs whatever the board has. Results are ignored, so an input the board lacks
    // does not end the loop.
    for (int input = 0; input < 64; ++input) qarnsim_set_signal(sim, input, &pulse);
}

// Two software-triggered events of the board, read in one block transfer.
std::vector<char> acquire(const Seed& seed) {
    // The navigation target programs its board through the same call, so the seed is later decoded
    // under the same settings.
    const int handle = boardFor(seed.settings);
    if (handle < 0) return {};
    BoardInfo info{};
    QARN_DGTZ_GetInfo(handle, &info);
    // boardFor returns only a library handle, while the pokes below need the simulator id. The
    // default bus is searched with the family code as link number.
    const int sim = qarnsim_find(0, seed.settings.familyCode, 0, 0);
    shapeSignals(sim);
    // Channel register blocks lie 0x100 apart, so block 3 is at the base address plus 0x300. All
    // 16 are visited, however many channels the board has.
    for (uint32_t block = 0; block < 16; ++block) {
        uint32_t threshold = 0;
        qarnsim_peek(sim, wavecore::reg::kChannelZsThreshold + 0x100 * block, &threshold);
        // The OR keeps bits already set in the register, and a seed threshold of 0 leaves its
        // value as it was.
        qarnsim_poke(sim, wavecore::reg::kChannelZsThreshold + 0x100 * block,
                     threshold | seed.zsThreshold);
        qarnsim_poke(sim, wavecore::reg::kChannelZsSamples + 0x100 * block, 2);
    }
    // The pulse in the middle of the record.
    qarnsim_poke(sim, kPostTrigger, seed.settings.customSize / 2);
    QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY);
    // Matches the two triggers sent below, so that one transfer can carry both events.
    QARN_DGTZ_SetMaxNumEventsBLT(handle, 2);
    char* buffer = nullptr;
    uint32_t capacity = 0;
    // Comes after the last setting, so the size the library works out is for this configuration.
    if (QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &capacity) != QARN_DGTZ_Success) return {};
    triggerRun(handle, 2);
    uint32_t size = 0;
    std::vector<char> data;
    // A failed read leaves the vector empty, which main reports as a board without data.
    if (QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size) ==
        QARN_DGTZ_Success)
        data.assign(buffer, buffer + size);
    QARN_DGTZ_FreeReadoutBuffer(&buffer);
    QARN_DGTZ_ClearData(handle);
    return data;
}

// The board of a pulse-processing firmware on USB link `link`, acquiring
// three software triggers on four channels (two pairs on Ebony) in the mode,
// two events an aggregate; one block transfer.
std::vector<char> acquireDpp(const DppFirmware& firmware, int link, DPPAcqMode mode) {
    // The description is a copy, so giving it another link does not affect other users of the
    // firmware's description.
    QarnSimBoard description = dppBoardDescription(firmware);
    description.linkNumber = link;
    // The List and Mixed runs of one firmware use the same link: the first attaches the board, the
    // second finds it there and attaches nothing.
    if (qarnsim_find(0, link, 0, 0) < 0 && qarnsim_attach(&description) < 0) return {};
    int handle = -1;
    if (QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, link, 0, 0, &handle) != QARN_DGTZ_Success) return {};
    // All three parameter blocks are filled, but only the one that matches the firmware's record
    // type is passed on below.
    DPP_PSD_Params psd{};
    DPP_PHA_Params pha{};
    DPP_CI_Params ci{};
    for (int c = 0; c < 16; ++c) {
        psd.Chan54[c] = 8;
        psd.Chan58[c] = 40;
        psd.ChanActive[c] = 1;
        pha.Ch68[c] = 5000;
        pha.Ch5C[c] = 1000;
        pha.NormFactor[c] = 1.0f;
    }
    // The CI block is filled for 8 channels, not 16 as the other two are.
    for (int c = 0; c < 8; ++c) {
        ci.Chan58[c] = 40;
        ci.ChanActive[c] = 1;
    }
    // The casts are needed: the conditional operator finds no common type for pointers to
    // unrelated structs. A firmware that is neither PHA nor CI gets the PSD block.
    void* params = firmware.records == DppRecords::Pha   ? static_cast<void*>(&pha)
                   : firmware.records == DppRecords::Ci ? static_cast<void*>(&ci)
                                                         : static_cast<void*>(&psd);
    // The results of these settings calls are not checked one by one. If a refused setting leaves
    // the run without data, writeDppSeeds sees the empty vector and stops.
    QARN_DGTZ_SetChannelEnableMask(handle, 0x0F);
    QARN_DGTZ_SetDPPParameters(handle, 0x0F, params);
    QARN_DGTZ_SetDPPAcquisitionMode(handle, mode, QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime);
    // Runs for c = 0 and c = 2, one call for each pair among the four channels.
    for (int c = 0; c < 4; c += 2) QARN_DGTZ_SetRecordLength(handle, 64, c);
    QARN_DGTZ_SetDPPPreTriggerSize(handle, -1, 16);
    // Three triggers at two events an aggregate do not divide evenly, so the run does not end on a
    // full aggregate.
    QARN_DGTZ_SetDPPEventAggregation(handle, 2, 0);
    QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY);
    std::vector<char> data;
    char* buffer = nullptr;
    uint32_t capacity = 0, size = 0;
    if (QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &capacity) == QARN_DGTZ_Success) {
        QARN_DGTZ_ClearData(handle);
        QARN_DGTZ_SWStartAcquisition(handle);
        for (int i = 0; i < 3; ++i) QARN_DGTZ_SendSWtrigger(handle);
        QARN_DGTZ_SWStopAcquisition(handle);
        if (QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size) ==
            QARN_DGTZ_Success)
            data.assign(buffer, buffer + size);
        QARN_DGTZ_FreeReadoutBuffer(&buffer);
    }
    // Closed on each run that opened the board, so the next mode can open the same link again. The
    // simulated board itself stays attached.
    QARN_DGTZ_CloseDigitizer(handle);
    return data;
}

// Returns the exit status of the program, which main passes on: 0, or 1 at the first firmware and
// mode without data. Seeds written before that stay on disk.
int writeDppSeeds(const fs::path& corpus) {
    const fs::path directory = corpus / "dpp_decoders";
    fs::create_directories(directory);
    for (size_t f = 0; f < std::size(kDppFirmwares); ++f) {
        const DppFirmware& firmware = kDppFirmwares[f];
        for (const DPPAcqMode mode : {QARN_DGTZ_DPP_ACQ_MODE_List, QARN_DGTZ_DPP_ACQ_MODE_Mixed}) {
            const bool mixed = mode == QARN_DGTZ_DPP_ACQ_MODE_Mixed;
            // The index f selects the firmware, its own link (f = 2 gives link 42) and the first
            // settings byte, so all three must keep following the order of kDppFirmwares.
            const std::vector<char> data = acquireDpp(firmware, 40 + static_cast<int>(f), mode);
            const std::string name =
                std::string(firmware.name) + (mixed ? "-mixed" : "-list");
            if (data.empty()) {
                std::fprintf(stderr, "%s: the board gave no data\n", name.c_str());
                return 1;
            }
            // Lists for every channel, of 255 events; traces of 64 x 4 samples.
            const uint8_t settings[kDppSettingsBytes] = {static_cast<uint8_t>(f), 0xFF, 0xFF, 0xFF,
                                                         64};
            // Opening for output truncates, so a second run replaces the seed of that name.
            std::ofstream file(directory / ("seed-" + name), std::ios::binary);
            file.write(reinterpret_cast<const char*>(settings), sizeof settings);
            file.write(data.data(), static_cast<std::streamsize>(data.size()));
            std::printf("%s: %zu bytes\n", name.c_str(), data.size());
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Pulse-processing (PSD) and zero-length-encoding (ZLE) firmware

bool succeeded(int result, const char* seed, const char* what) {
    // Names the step that failed on stderr and hands back a plain truth value. The callers join
    // these with ||, so the first failure skips the later steps.
    if (result != QARN_DGTZ_Success) std::fprintf(stderr, "%s: %s gave %d\n", seed, what, result);
    return result == QARN_DGTZ_Success;
}

// Reads the board's output memory in one block transfer.
std::vector<char> readOut(int handle, const char* seed) {
    // Returns an empty vector when allocation or transfer fails, or when the board holds nothing.
    // writeFirmwareSeeds treats all three as a seed without events.
    char* buffer = nullptr;
    uint32_t capacity = 0, size = 0;
    std::vector<char> data;
    if (!succeeded(QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &capacity), seed, "the buffer"))
        return data;
    if (succeeded(QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size),
                  seed, "the readout"))
        data.assign(buffer, buffer + size);
    QARN_DGTZ_FreeReadoutBuffer(&buffer);
    // The board stays open, so its memory is emptied for the next seed.
    QARN_DGTZ_ClearData(handle);
    return data;
}

uint32_t peek(int sim, uint32_t address) {
    // Starts at 0, so a register that cannot be read counts as 0.
    uint32_t value = 0;
    qarnsim_peek(sim, address, &value);
    return value;
}

// Holds what a client would ask of the library. The register values that result are read back into
// a PsdSettings, so the unit conversions stay with the library.
struct PsdSeed {
    const char* name;
    int board;  // 0 Alder, 1 Myrtle, 2 Ebony
    uint32_t enableMask;
    DPPAcqMode mode;
    uint32_t recordLength;  // samples
    int32_t eventsPerAggregate;
    // PsdSettings encodes four bits of this: 16 would come back as 0 and fail the check in
    // writeFirmwareSeeds.
    uint32_t aggregatesPerTransfer;  // at most 15
    bool pulser;                     // self triggers from the pulser besides software triggers
};

constexpr DPPAcqMode kList = QARN_DGTZ_DPP_ACQ_MODE_List;
constexpr DPPAcqMode kMixed = QARN_DGTZ_DPP_ACQ_MODE_Mixed;
constexpr DPPAcqMode kOscilloscope = QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope;

// The masks leave gaps on purpose of coverage: 0x0D enables channels 0, 2 and 3, and 0x0303
// enables 0, 1, 8 and 9, which needs the second mask byte of the input.
const PsdSeed kPsdSeeds[] = {
    {"alder-list", 0, 0x0D, kList, 64, 4, 8, true},
    {"alder-mixed", 0, 0x81, kMixed, 64, 3, 4, false},
    {"alder-oscilloscope", 0, 0x02, kOscilloscope, 128, 2, 4, false},
    {"myrtle-list", 1, 0x0B, kList, 72, 4, 8, true},
    {"myrtle-mixed", 1, 0x11, kMixed, 72, 3, 4, false},
    {"myrtle-oscilloscope", 1, 0x01, kOscilloscope, 96, 2, 4, false},
    {"ebony-list", 2, 0x3C, kList, 64, 4, 8, true},
    {"ebony-mixed", 2, 0x0303, kMixed, 64, 3, 4, false},
};

// Programs the board as a client would, acquires a few software triggers
// (and pulser events), and reads the settings the target needs back from
// the board's registers.
std::vector<char> acquirePsd(const PsdSeed& seed, PsdSettings* settings) {
    int sim = -1;
    const int handle = psdBoard(seed.board, &sim);
    if (handle < 0) return {};
    DPP_PSD_Params p{};
    // All 16 entries are filled, so the same block serves each board, whichever channels the mask
    // selects.
    for (int c = 0; c < 16; ++c) {
        p.Chan54[c] = 16;   // short gate
        p.Chan58[c] = 120;  // long gate
        p.Chan5C[c] = 4;    // gates open 4 samples before the trigger
        p.ChanCtlLow[c] = 1;
        p.ChanActive[c] = 1;
    }
    const char* n = seed.name;
    // Each step must succeed, or the seed is given up with the step's name printed. Nothing is
    // acquired before the whole configuration is in place.
    if (!succeeded(QARN_DGTZ_SetChannelEnableMask(handle, seed.enableMask), n, "the mask") ||
        !succeeded(QARN_DGTZ_SetDPPParameters(handle, seed.enableMask, &p), n, "the parameters") ||
        !succeeded(QARN_DGTZ_SetDPPAcquisitionMode(handle, seed.mode,
                                                   QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
                   n, "the mode") ||
        !succeeded(QARN_DGTZ_SetRecordLength(handle, seed.recordLength, -1), n, "the length") ||
        !succeeded(QARN_DGTZ_SetDPPPreTriggerSize(handle, -1, 16), n, "the pre-trigger") ||
        !succeeded(QARN_DGTZ_SetDPPEventAggregation(handle, seed.eventsPerAggregate, 0), n,
                   "the aggregation") ||
        !succeeded(QARN_DGTZ_SetMaxNumAggregatesBLT(handle, seed.aggregatesPerTransfer), n,
                   "the aggregates per transfer") ||
        !succeeded(QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), n, "triggers"))
        return {};
    QARN_DGTZ_ClearData(handle);
    QARN_DGTZ_SWStartAcquisition(handle);
    // Seven triggers divide evenly by none of the aggregate sizes in the table: at 4 events, 3 are
    // left over, and at 3 or 2 events, 1 is.
    for (int t = 0; t < 7; ++t) QARN_DGTZ_SendSWtrigger(handle);
    if (seed.pulser) {
        // The rate is set after the start and returned to 0 before the stop. Left on, the pulser
        // would add self triggers to later seeds, as the board stays open.
        qarnsim_set_pulse_rate(sim, 20000);
        qarnsim_advance(sim, 500000);
        qarnsim_set_pulse_rate(sim, 0);
    }
    QARN_DGTZ_SWStopAcquisition(handle);

    namespace reg = wavecore::reg;
    settings->board = seed.board;
    // Shifted down as PsdSettings keeps it: a configuration of 0x00050000 gives 5.
    settings->modeBits = (peek(sim, reg::kBoardConfig) >> 16) & 0xF;
    settings->enableMask = peek(sim, reg::kChannelEnableMask);
    // Here and in the next line one register address stands for all channels, because psdBoardFor
    // writes a single value to each of them.
    settings->recordUnits = peek(sim, reg::kChannelCustomSize);
    settings->eventsPerAggregate = peek(sim, reg::kChannelEventsPerAggregate);
    settings->aggregatesPerTransfer = peek(sim, reg::kMaxEventsPerBlt);
    return readOut(handle, n);
}

// The events the library decodes from a seed with its settings: the seed
// must hold some.
// The events the DPP calls decode from `data` on the board, into lists of
// their own allocation.
int dppEventsOf(int handle, std::vector<char>& data) {
    // The null entries matter: the lists are freed below even if allocating them failed.
    void* lists[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
    uint32_t bytes = 0;
    int32_t counts[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
    int events = 0;
    if (QARN_DGTZ_MallocDPPEvents(handle, lists, &bytes) == QARN_DGTZ_Success &&
        QARN_DGTZ_GetDPPEvents(handle, data.data(), static_cast<uint32_t>(data.size()), lists,
                               counts) == QARN_DGTZ_Success)
        for (int32_t count : counts) events += count;
    QARN_DGTZ_FreeDPPEvents(handle, lists);
    // Stays 0 when allocation or decoding fails, which the caller reports as a seed without
    // events.
    return events;
}

// Takes the data by value because the library wants a writable buffer, while the caller still has
// to write the acquired bytes to the file. psdBoardFor programs the board from the settings alone,
// so the count shows that the encoded values are enough to decode the data.
int psdEventsOf(const PsdSettings& settings, std::vector<char> data) {
    return dppEventsOf(psdBoardFor(settings), data);
}

struct ZleSeed {
    const char* name;
    uint32_t enableMask;
    uint32_t recordLength;  // samples
    int triggers;
    // Has a whole byte in the ZLE input, so the 16 of one row fits here, unlike in a PSD seed.
    uint32_t aggregatesPerTransfer;
    int32_t upperThreshold, lowerThreshold;  // a narrow band keeps most samples
    int kernels;
};

// The rows vary the band from 494-530 to 511-512, the mask (0xB5 enables channels 0, 2, 4, 5 and
// 7) and the kernels.
const ZleSeed kZleSeeds[] = {
    {"zle-sparse", 0xB5, 1000, 4, 8, 530, 494, 3},
    {"zle-dense", 0x5B, 90, 3, 16, 512, 511, 0},
    {"zle-one-channel", 0x01, 240, 2, 4, 530, 494, 1},
};

std::vector<char> acquireZle(const ZleSeed& seed, ZleSettings* settings) {
    int sim = -1;
    const int handle = zleBoard(&sim);
    if (handle < 0) return {};
    ZLEParams params{};
    // The parameters are given for each channel, so the enable mask alone decides which ones take
    // part.
    for (int k = 0; k < QARN_DGTZ_ZLE_CHANNELS; ++k) {
        params.upperThreshold[k] = seed.upperThreshold;
        params.lowerThreshold[k] = seed.lowerThreshold;
        params.lookBack[k] = 4;
        params.lookAhead[k] = 9;
        params.minimumWidth[k] = 1;
    }
    const char* n = seed.name;
    // As in acquirePsd, the first refused setting ends the seed before any trigger is sent.
    if (!succeeded(QARN_DGTZ_SetMaxNumAggregatesBLT(handle, seed.aggregatesPerTransfer), n,
                   "the aggregates per transfer") ||
        !succeeded(QARN_DGTZ_SetChannelEnableMask(handle, seed.enableMask), n, "the mask") ||
        !succeeded(QARN_DGTZ_SetRecordLength(handle, seed.recordLength, 0), n, "the length") ||
        !succeeded(QARN_DGTZ_SetZLEParameters(handle, 0xFF, &params), n, "the parameters") ||
        !succeeded(QARN_DGTZ_SetPostTriggerSize(handle, 40), n, "the post-trigger") ||
        !succeeded(QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), n, "triggers"))
        return {};
    triggerRun(handle, seed.triggers);

    namespace reg = wavecore::reg;
    settings->enableMask = peek(sim, reg::kChannelEnableMask);
    // Read back in register units. At 8 samples a unit, 1000 samples are 125, while 2048 would be
    // 256, too much for the input's single byte, and would fail the round trip.
    settings->customSize = peek(sim, reg::kChannelCustomSize);
    settings->aggregatesPerTransfer = peek(sim, reg::kMaxEventsPerBlt);
    // No register holds the kernels, so they are copied from the seed.
    settings->kernels = seed.kernels;
    return readOut(handle, n);
}

int zleEventsOf(const ZleSettings& settings, std::vector<char> data) {
    const int handle = zleBoardFor(settings);
    // Null from the start, because the free below also runs after a failed allocation.
    ZLEEvent* events[QARN_DGTZ_ZLE_CHANNELS] = {};
    uint32_t bytes = 0, counts[QARN_DGTZ_ZLE_CHANNELS] = {};
    int total = 0;
    if (QARN_DGTZ_MallocZLEEvents(handle, events, &bytes) == QARN_DGTZ_Success &&
        QARN_DGTZ_GetZLEEvents(handle, data.data(), static_cast<uint32_t>(data.size()), events,
                               counts) == QARN_DGTZ_Success)
        for (uint32_t count : counts) total += static_cast<int>(count);
    QARN_DGTZ_FreeZLEEvents(handle, events);
    return total;
}

// Writes one input: settings bytes, then the data.
void writeSeed(const fs::path& corpus, const char* target, const char* name,
               const uint8_t* settings, size_t settingsBytes, const std::vector<char>& data) {
    const fs::path directory = corpus / target;
    // A directory that already exists is no error, so repeated calls for one target are fine.
    fs::create_directories(directory);
    std::ofstream file(directory / (std::string("seed-") + name), std::ios::binary);
    file.write(reinterpret_cast<const char*>(settings),
               static_cast<std::streamsize>(settingsBytes));
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// How the seeds of a firmware target are acquired, checked and encoded.
template <class FirmwareSeed, class Settings>
struct FirmwareTarget {
    const char* name;
    size_t settingsBytes;
    // Returns the readout and fills in the settings to store with it. An empty vector means
    // failure, and the settings may then be untouched.
    std::vector<char> (*acquire)(const FirmwareSeed&, Settings*);
    // Receives its own copy of the data and reprograms the board from the settings before
    // counting.
    int (*eventsOf)(const Settings&, std::vector<char>);
    void (*encode)(const Settings&, uint8_t*);
    // Must undo encode for values that fit, since writeFirmwareSeeds compares the result with the
    // original settings.
    Settings (*decode)(const uint8_t*);
};

// Acquires every seed, checks that its settings fit the input's bytes and
// that the library finds events in it with those settings, and writes it.
template <class FirmwareSeed, class Settings, size_t N>
bool writeFirmwareSeeds(const fs::path& corpus, const FirmwareTarget<FirmwareSeed, Settings>& t,
                        const FirmwareSeed (&seeds)[N]) {
    for (const FirmwareSeed& seed : seeds) {
        Settings settings;
        const std::vector<char> data = t.acquire(seed, &settings);
        std::vector<uint8_t> bytes(t.settingsBytes);
        t.encode(settings, bytes.data());
        // Catches a value wider than its field: a ZLE mask of 0x1FF would be stored as 0xFF, and
        // the file would then describe another configuration than the one acquired.
        if (!(t.decode(bytes.data()) == settings)) {
            std::fprintf(stderr, "%s: the settings do not fit the input's bytes\n", seed.name);
            return false;
        }
        // Empty data is not passed to the library. It counts as no events and is refused below.
        const int events = data.empty() ? 0 : t.eventsOf(settings, data);
        if (events == 0) {
            std::fprintf(stderr, "%s: no events found\n", seed.name);
            return false;
        }
        // Written only after both checks. A later seed that fails ends the run but leaves the
        // files written so far.
        writeSeed(corpus, t.name, seed.name, bytes.data(), bytes.size(), data);
        std::printf("%s: %zu bytes, %d events\n", seed.name, data.size(), events);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Larch boards

// Events acquired with one group enable mask and record length, decoded
// with the seed's own settings (records shorter than the events, groups
// without arrays).
struct LarchSeed {
    const char* name;
    LarchSettings acquired;
    // These are the settings stored in the input. The acquired ones are used only to produce the
    // data.
    LarchSettings decoded;
};

// The third row is the one whose halves differ: its data is acquired with 0xFF and 2 but decoded
// with 0x0F and 1.
const LarchSeed kLarchSeeds[] = {
    {"larch-all-groups-corrected", {3, 4, 0xFF, 2}, {3, 4, 0xFF, 2}},
    {"larch-two-groups-raw", {0, 2, 0x05, 4}, {0, 2, 0x05, 4}},
    {"larch-pedestals-short-arrays", {1, 1, 0xFF, 2}, {1, 1, 0x0F, 1}},
    {"larch-times-unknown-frequency", {2, 0, 0x81, 3}, {2, 0, 0x81, 3}},
};

// Two software-triggered events.
std::vector<char> acquireLarch(const LarchSeed& seed, LarchSettings* settings) {
    const int handle = larchBoardFor(seed.acquired);
    if (handle < 0) return {};
    const char* n = seed.name;
    // larchBoardFor has already programmed the seed's settings. The two events per transfer match
    // the two triggers below.
    if (!succeeded(QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), n, "triggers") ||
        !succeeded(QARN_DGTZ_SetMaxNumEventsBLT(handle, 2), n, "the events per transfer"))
        return {};
    triggerRun(handle, 2);
    *settings = seed.decoded;
    return readOut(handle, n);
}

// Only counts the events in the buffer, without decoding them, so it shows that the data can be
// navigated under the decoding settings.
int larchEventsOf(const LarchSettings& settings, std::vector<char> data) {
    const int handle = larchBoardFor(settings);
    uint32_t events = 0;
    if (QARN_DGTZ_GetNumEvents(handle, data.data(), static_cast<uint32_t>(data.size()), &events) !=
        QARN_DGTZ_Success)
        return 0;
    return static_cast<int>(events);
}

// Larch boards in charge mode: aggregates of a few triggers with windows
// the parameter call accepts.
struct LarchChargeSeed {
    const char* name;
    // One set serves both acquisition and decoding, unlike in LarchSeed.
    LarchChargeSettings settings;
    int triggers;
};

const LarchChargeSeed kLarchChargeSeeds[] = {
    {"larch-charge-corrected", {true, false, 4, 0xFF, 2, 120, 1}, 2},
    {"larch-charge-raw-two-groups", {false, true, 2, 0x05, 3, 10, 2}, 3},
};

std::vector<char> acquireLarchCharge(const LarchChargeSeed& seed, LarchChargeSettings* settings) {
    const int handle = larchChargeBoardFor(seed.settings);
    if (handle < 0) return {};
    const char* n = seed.name;
    // Takes a copy of the parameters the library holds for this board and submits it through the
    // public call, so windows that the call refuses end the seed here.
    LarchDPP_CI_Params params = DigitizerTable[handle].LarchChargeParams;
    if (!succeeded(QARN_DGTZ_SetDPPParameters(handle, 0, &params), n, "the windows") ||
        !succeeded(QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), n, "triggers"))
        return {};
    triggerRun(handle, seed.triggers);
    *settings = seed.settings;
    return readOut(handle, n);
}

int larchChargeEventsOf(const LarchChargeSettings& settings, std::vector<char> data) {
    return dppEventsOf(larchChargeBoardFor(settings), data);
}

// The name is the corpus directory and must equal the target's name in kFuzzTargets, or the replay
// will not find these seeds. The same holds for the three targets below.
const FirmwareTarget<PsdSeed, PsdSettings> kPsdTarget = {
    "dpp_psd", kPsdSettingsBytes, acquirePsd, psdEventsOf, encodePsdSettings, psdSettingsOf};
const FirmwareTarget<ZleSeed, ZleSettings> kZleTarget = {
    "zle", kZleSettingsBytes, acquireZle, zleEventsOf, encodeZleSettings, zleSettingsOf};
const FirmwareTarget<LarchSeed, LarchSettings> kLarchTarget = {
    "larch_waveforms", kLarchSettingsBytes, acquireLarch,
    larchEventsOf,     encodeLarchSettings, larchSettingsOf};
const FirmwareTarget<LarchChargeSeed, LarchChargeSettings> kLarchChargeTarget = {
    "larch_charge",      kLarchChargeSettingsBytes, acquireLarchCharge,
    larchChargeEventsOf, encodeLarchChargeSettings, larchChargeSettingsOf};

// Holly boards: events of the simulated Holly board of the default bus in a
// few layouts, each behind the settings byte of holly_events (bit 0
// corrections, bits 2:1 the record), and inputs of drs4_correction with one
// of the board's correction tables.
struct HollySeed {
    const char* name;
    // Stored unchanged as the first byte of the input.
    uint8_t settings;
    uint32_t groups;
    uint32_t recordLength;
    bool triggerChannel;
    QARN_DGTZ_DRS4Frequency frequency;
};

// Settings 0x5 ask for corrections and arrays of 16 floats, 0x3 for corrections and arrays of
// 1024, and 0x6 for a record without arrays and no corrections.
const HollySeed kHollySeeds[] = {
    {"holly-four-groups", 0x1, 0xF, 1024, true, QARN_DGTZ_DRS4_5GHz},
    {"holly-short-records", 0x3, 0x5, 136, false, QARN_DGTZ_DRS4_5GHz},
    {"holly-1ghz-small-arrays", 0x5, 0x2, 520, true, QARN_DGTZ_DRS4_1GHz},
    {"holly-no-arrays", 0x6, 0x1, 256, true, QARN_DGTZ_DRS4_2_5GHz},
};

constexpr int kHollyLink = QARN_DGTZ_FAMILY_HOLLY;

// Writes its seeds without the checks of writeFirmwareSeeds: a readout that is not empty is enough
// here.
bool writeHollySeeds(const fs::path& corpus) {
    const int sim = qarnsim_find(0, kHollyLink, 0, 0);
    int handle = -1;
    if (sim < 0 ||
        QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, kHollyLink, 0, 0, &handle) != QARN_DGTZ_Success)
        return false;
    shapeSignals(sim);
    bool ok = true;
    for (const HollySeed& seed : kHollySeeds) {
        // The settings come before the buffer is allocated, and the buffer is allocated anew for
        // each seed, because groups and record length change from row to row.
        QARN_DGTZ_SetGroupEnableMask(handle, seed.groups);
        QARN_DGTZ_SetRecordLength(handle, seed.recordLength, 0);
        QARN_DGTZ_SetDRS4SamplingFrequency(handle, seed.frequency);
        QARN_DGTZ_SetPostTriggerSize(handle, 50);
        QARN_DGTZ_SetFastTriggerDigitizing(
            handle, seed.triggerChannel ? QARN_DGTZ_ENABLE : QARN_DGTZ_DISABLE);
        QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY);
        char* buffer = nullptr;
        uint32_t capacity = 0, size = 0;
        if (QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &capacity) != QARN_DGTZ_Success) {
            // Remembers the failure and goes on with the other seeds. The function still returns
            // false at the end.
            ok = false;
            continue;
        }
        QARN_DGTZ_SWStartAcquisition(handle);
        QARN_DGTZ_SendSWtrigger(handle);
        QARN_DGTZ_SWStopAcquisition(handle);
        std::vector<char> bytes;
        // A read can succeed and deliver nothing, so the size is tested as well.
        if (QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size) ==
                QARN_DGTZ_Success &&
            size > 0)
            bytes.assign(buffer, buffer + size);
        else
            ok = false;
        QARN_DGTZ_FreeReadoutBuffer(&buffer);
        // Also runs after a failed read and then writes the settings byte alone, while ok makes
        // the program end with status 1.
        writeSeed(corpus, "holly_events", seed.name, &seed.settings, 1, bytes);
    }
    QARN_DGTZ_CloseDigitizer(handle);

    std::vector<char> table(QARN_DGTZ_DRS4_TABLE_BYTES);
    // Uses the simulator id, which does not depend on the handle just closed. Arguments 1 and 0
    // are the group and the frequency code. A table of another size than expected is refused.
    if (qarnsim_drs4_table(sim, 1, 0, table.data(), table.size()) != QARN_DGTZ_DRS4_TABLE_BYTES)
        return false;
    // Start cell 1000 with 1024 samples runs past the last cell, 1023, and start cell 1023 does so
    // after one sample. The last row has no trigger samples at all.
    const struct {
        const char* name;
        uint16_t startCell, inputs, trigger;
        uint8_t frequency;
        bool wholeTable;
    } corrections[] = {
        {"whole-ring", 1000, 1024, 1024, 0, true},
        {"short-trigger-channel", 1023, 10, 8, 1, true},
        {"three-samples", 5, 3, 0, 3, false},
    };
    for (const auto& c : corrections) {
        // The seven bytes fuzzDrs4Correction reads first, low byte before high: start cell 1000 is
        // 0x03E8 and becomes E8 03.
        const uint8_t header[] = {static_cast<uint8_t>(c.startCell & 0xFF),
                                  static_cast<uint8_t>(c.startCell >> 8),
                                  static_cast<uint8_t>(c.inputs & 0xFF),
                                  static_cast<uint8_t>(c.inputs >> 8),
                                  static_cast<uint8_t>(c.trigger & 0xFF),
                                  static_cast<uint8_t>(c.trigger >> 8),
                                  c.frequency};
        // The target repeats the bytes it gets until the table is full, so 64 bytes are also a
        // complete input.
        const std::vector<char> bytes(table.begin(),
                                      c.wholeTable ? table.end() : table.begin() + 64);
        writeSeed(corpus, "drs4_correction", c.name, header, sizeof header, bytes);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    // Every standard-firmware target takes the same input layout.
    const char* const targets[] = {"navigation", "standard_decoders", "kernels"};
    // Each seed is acquired once, and the same bytes are written for all three targets.
    for (const Seed& seed : kSeeds) {
        const std::vector<char> data = acquire(seed);
        if (data.empty()) {
            std::fprintf(stderr, "%s: the board gave no data\n", seed.name);
            return 1;
        }
        uint8_t settings[kSettingsBytes];
        encodeSettings(seed.settings, settings);
        for (const char* target : targets)
            writeSeed(corpus, target, seed.name, settings, sizeof settings, data);
        std::printf("%s: %zu bytes\n", seed.name, data.size());
    }
    // The first group that fails ends the program. It has already printed the reason, so nothing
    // is added here.
    if (!writeFirmwareSeeds(corpus, kPsdTarget, kPsdSeeds) ||
        !writeFirmwareSeeds(corpus, kZleTarget, kZleSeeds) ||
        !writeFirmwareSeeds(corpus, kLarchTarget, kLarchSeeds) ||
        !writeFirmwareSeeds(corpus, kLarchChargeTarget, kLarchChargeSeeds))
        return 1;
    if (!writeHollySeeds(corpus)) {
        std::fprintf(stderr, "the Holly board gave no data\n");
        return 1;
    }
    // Runs last, and its result is the exit status.
    return writeDppSeeds(corpus);
}
