// Writes the seed corpus of the board-based fuzz targets: events acquired
// from the simulated boards of every family with standard decoders, in
// their plain, packed, DES and zero-suppressed formats.  Each input is the
// four settings bytes followed by one block transfer's data.  Then the
// Holly seeds: events of the simulated Holly board, and inputs of the DRS4
// corrections with one of its tables (layouts in holly.cpp).
//
//   fuzz_seed_corpus tests/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_boards.hpp"
#include "qarnsim.h"
#include "registers.hpp"
#include "wavecore.h"

namespace fs = std::filesystem;
using namespace wavecore_fuzz;

namespace {

struct Seed {
    const char* name;
    BoardSettings settings;
    uint32_t zsThreshold;  // zero-suppression threshold of every channel
};

BoardSettings board(int family, uint32_t mask, uint32_t customSize, int kernels = 3) {
    BoardSettings s;
    s.familyCode = family;
    s.enableMask = mask;
    s.customSize = customSize;
    s.kernels = kernels;
    return s;
}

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

// A pulse on every input, so that self triggers, suppression and packing
// see more than a flat baseline.
void shapeSignals(int sim) {
    const QarnSimSignal pulse{400, 3, 3, 12};
    for (int input = 0; input < 64; ++input) qarnsim_set_signal(sim, input, &pulse);
}

// Two software-triggered events of the board, read in one block transfer.
std::vector<char> acquire(const Seed& seed) {
    const int handle = boardFor(seed.settings);
    if (handle < 0) return {};
    BoardInfo info{};
    QARN_DGTZ_GetInfo(handle, &info);
    const int sim = qarnsim_find(0, seed.settings.familyCode, 0, 0);
    shapeSignals(sim);
    for (uint32_t block = 0; block < 16; ++block) {
        uint32_t threshold = 0;
        qarnsim_peek(sim, wavecore::reg::kChannelZsThreshold + 0x100 * block, &threshold);
        qarnsim_poke(sim, wavecore::reg::kChannelZsThreshold + 0x100 * block,
                     threshold | seed.zsThreshold);
        qarnsim_poke(sim, wavecore::reg::kChannelZsSamples + 0x100 * block, 2);
    }
    // The pulse in the middle of the record.
    qarnsim_poke(sim, kPostTrigger, seed.settings.customSize / 2);
    QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY);
    QARN_DGTZ_SetMaxNumEventsBLT(handle, 2);
    char* buffer = nullptr;
    uint32_t capacity = 0;
    if (QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &capacity) != QARN_DGTZ_Success) return {};
    QARN_DGTZ_ClearData(handle);
    QARN_DGTZ_SWStartAcquisition(handle);
    QARN_DGTZ_SendSWtrigger(handle);
    QARN_DGTZ_SendSWtrigger(handle);
    QARN_DGTZ_SWStopAcquisition(handle);
    uint32_t size = 0;
    std::vector<char> data;
    if (QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size) ==
        QARN_DGTZ_Success)
        data.assign(buffer, buffer + size);
    QARN_DGTZ_FreeReadoutBuffer(&buffer);
    QARN_DGTZ_ClearData(handle);
    return data;
}

// Holly boards: events of the simulated Holly board of the default bus in a
// few layouts, each behind the settings byte of holly_events (bit 0
// corrections, bits 2:1 the record), and inputs of drs4_correction with one
// of the board's correction tables.
struct HollySeed {
    const char* name;
    uint8_t settings;
    uint32_t groups;
    uint32_t recordLength;
    bool triggerChannel;
    QARN_DGTZ_DRS4Frequency frequency;
};

const HollySeed kHollySeeds[] = {
    {"holly-four-groups", 0x1, 0xF, 1024, true, QARN_DGTZ_DRS4_5GHz},
    {"holly-short-records", 0x3, 0x5, 136, false, QARN_DGTZ_DRS4_5GHz},
    {"holly-1ghz-small-arrays", 0x5, 0x2, 520, true, QARN_DGTZ_DRS4_1GHz},
    {"holly-no-arrays", 0x6, 0x1, 256, true, QARN_DGTZ_DRS4_2_5GHz},
};

constexpr int kHollyLink = QARN_DGTZ_FAMILY_HOLLY;

void writeSeed(const fs::path& corpus, const char* target, const std::string& name,
               const std::vector<char>& bytes) {
    fs::create_directories(corpus / target);
    std::ofstream file(corpus / target / ("seed-" + name), std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::printf("%s/%s: %zu bytes\n", target, name.c_str(), bytes.size());
}

bool writeHollySeeds(const fs::path& corpus) {
    const int sim = qarnsim_find(0, kHollyLink, 0, 0);
    int handle = -1;
    if (sim < 0 ||
        QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, kHollyLink, 0, 0, &handle) != QARN_DGTZ_Success)
        return false;
    shapeSignals(sim);
    bool ok = true;
    for (const HollySeed& seed : kHollySeeds) {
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
            ok = false;
            continue;
        }
        QARN_DGTZ_SWStartAcquisition(handle);
        QARN_DGTZ_SendSWtrigger(handle);
        QARN_DGTZ_SWStopAcquisition(handle);
        std::vector<char> bytes{static_cast<char>(seed.settings)};
        if (QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size) ==
                QARN_DGTZ_Success &&
            size > 0)
            bytes.insert(bytes.end(), buffer, buffer + size);
        else
            ok = false;
        QARN_DGTZ_FreeReadoutBuffer(&buffer);
        writeSeed(corpus, "holly_events", seed.name, bytes);
    }
    QARN_DGTZ_CloseDigitizer(handle);

    std::vector<char> table(QARN_DGTZ_DRS4_TABLE_BYTES);
    if (qarnsim_drs4_table(sim, 1, 0, table.data(), table.size()) != QARN_DGTZ_DRS4_TABLE_BYTES)
        return false;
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
        std::vector<char> bytes = {
            static_cast<char>(c.startCell & 0xFF), static_cast<char>(c.startCell >> 8),
            static_cast<char>(c.inputs & 0xFF),    static_cast<char>(c.inputs >> 8),
            static_cast<char>(c.trigger & 0xFF),   static_cast<char>(c.trigger >> 8),
            static_cast<char>(c.frequency)};
        bytes.insert(bytes.end(), table.begin(), c.wholeTable ? table.end() : table.begin() + 64);
        writeSeed(corpus, "drs4_correction", c.name, bytes);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
        return 2;
    }
    // Every board-based target takes the same input layout.
    const char* const targets[] = {"navigation", "standard_decoders", "kernels"};
    for (const Seed& seed : kSeeds) {
        const std::vector<char> data = acquire(seed);
        if (data.empty()) {
            std::fprintf(stderr, "%s: the board gave no data\n", seed.name);
            return 1;
        }
        uint8_t settings[kSettingsBytes];
        encodeSettings(seed.settings, settings);
        for (const char* target : targets) {
            const fs::path directory = fs::path(argv[1]) / target;
            fs::create_directories(directory);
            std::ofstream file(directory / (std::string("seed-") + seed.name), std::ios::binary);
            file.write(reinterpret_cast<const char*>(settings), sizeof settings);
            file.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        std::printf("%s: %zu bytes\n", seed.name, data.size());
    }
    if (!writeHollySeeds(argv[1])) {
        std::fprintf(stderr, "the Holly board gave no data\n");
        return 1;
    }
    return 0;
}
