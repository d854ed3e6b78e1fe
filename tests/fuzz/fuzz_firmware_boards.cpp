/*
 * Opens simulated boards carrying PSD or ZLE firmware and converts between the leading bytes of a
 * fuzz input and the register values those bytes stand for. Input bytes become a settings struct,
 * the board is opened through the library, and the values are then poked into the simulator by its
 * own id. The encoders undo the decoders for values that fit their fields, which the seed writer
 * uses as a round-trip check.
 */
#include "fuzz_firmware_boards.hpp"

#include "fuzz_boards.hpp"
#include "qarnsim.h"
#include "registers.hpp"
#include "wavecore.h"

namespace wavecore_fuzz {

namespace {

namespace reg = wavecore::reg;

// A channel firmware revision word: build number, firmware code, minor
// release.
constexpr uint32_t firmwareWord(uint32_t code) {
    // Code 0x83 gives 0x00018310. The code must fit in eight bits, or it would run into the build
    // number.
    return 0x00010000 | code << 8 | 0x10;
}

struct FirmwareBoard {
    int family;
    uint32_t firmwareCode;
    int link;  // beyond the links of the default bus
};

// Version byte 0x35: every channel of an Alder board runs the PSD firmware.
constexpr uint8_t kPsdBoardVersion = 0x35;
// The row index is the board number in PsdSettings, and each row has a link of its own.
constexpr FirmwareBoard kPsd[kPsdBoards] = {
    {QARN_DGTZ_FAMILY_ALDER, 0x83, 100},
    {QARN_DGTZ_FAMILY_MYRTLE, 0x84, 101},
    {QARN_DGTZ_FAMILY_EBONY, 0x88, 102},
};
constexpr FirmwareBoard kZle = {QARN_DGTZ_FAMILY_MYRTLE, 0x85, 110};

constexpr uint32_t kModeShift = 16;
constexpr uint32_t kModeBits = 0xFu << kModeShift;
constexpr uint32_t kAggregatesBits = 0xF;

OpenBoard openFirmwareBoard(const FirmwareBoard& b, uint8_t version) {
    QarnSimBoard d{};
    d.familyCode = b.family;
    d.formFactor = 1;
    d.version = version;
    d.firmwareRevision = firmwareWord(b.firmwareCode);
    return openBoardOnLink(b.link, &d);
}

int channelsOf(int handle) {
    BoardInfo info{};
    // A failed query counts as no channels, so psdBoardFor then enables none and skips its channel
    // loop.
    if (QARN_DGTZ_GetInfo(handle, &info) != QARN_DGTZ_Success) return 0;
    return static_cast<int>(info.Channels);
}

uint32_t channelMask(int channels) {
    // Shifting a 32-bit value by 32 is undefined, so a full mask is chosen separately. 8 channels
    // give 0xFF, 0 channels give 0.
    return channels >= 32 ? 0xFFFFFFFF : (1u << channels) - 1;
}

}  // namespace

PsdSettings psdSettingsOf(const uint8_t* data) {
    PsdSettings s;
    // Two bits can say 3, which wraps to board 0.
    s.board = (data[0] & 3) % kPsdBoards;
    s.modeBits = data[0] >> 4;
    s.enableMask = data[1] | uint32_t{data[2]} << 8;
    s.recordUnits = data[3];
    s.eventsPerAggregate = data[4];
    s.aggregatesPerTransfer = data[5] & kAggregatesBits;
    return s;
}

void encodePsdSettings(const PsdSettings& s, uint8_t* bytes) {
    // Board 2 with mode bits 5 gives 0x52. The board is not masked here, so it must already be
    // below 4.
    bytes[0] = static_cast<uint8_t>(s.board | (s.modeBits & 0xF) << 4);
    bytes[1] = static_cast<uint8_t>(s.enableMask);
    bytes[2] = static_cast<uint8_t>(s.enableMask >> 8);
    bytes[3] = static_cast<uint8_t>(s.recordUnits);
    bytes[4] = static_cast<uint8_t>(s.eventsPerAggregate);
    bytes[5] = static_cast<uint8_t>(s.aggregatesPerTransfer & kAggregatesBits);
}

ZleSettings zleSettingsOf(const uint8_t* data) {
    ZleSettings s;
    s.enableMask = data[0];
    s.customSize = data[1];
    s.aggregatesPerTransfer = data[2];
    s.kernels = data[3] & 3;
    return s;
}

void encodeZleSettings(const ZleSettings& s, uint8_t* bytes) {
    bytes[0] = static_cast<uint8_t>(s.enableMask);
    bytes[1] = static_cast<uint8_t>(s.customSize);
    bytes[2] = static_cast<uint8_t>(s.aggregatesPerTransfer);
    bytes[3] = static_cast<uint8_t>(s.kernels & 3);
}

int psdChannels(int board) {
    return channelsOf(psdBoard(board));
}

int psdBoard(int board, int* sim) {
    const OpenBoard open = openFirmwareBoard(kPsd[board % kPsdBoards], kPsdBoardVersion);
    if (sim != nullptr) *sim = open.sim;
    return open.handle;
}

int psdBoardFor(const PsdSettings& s) {
    int sim = -1;
    const int handle = psdBoard(s.board, &sim);
    if (handle < 0) return -1;
    const int channels = channelsOf(handle);
    uint32_t config = 0;
    qarnsim_peek(sim, reg::kBoardConfig, &config);
    // Read, change and write back: the configuration bits outside 19:16 keep their values.
    qarnsim_poke(sim, reg::kBoardConfig, (config & ~kModeBits) | (s.modeBits << kModeShift));
    qarnsim_poke(sim, reg::kChannelEnableMask, s.enableMask & channelMask(channels));
    for (int c = 0; c < channels; ++c) {
        const auto channel = static_cast<uint32_t>(c);
        qarnsim_poke(sim, reg::channelRegister(reg::kChannelCustomSize, channel), s.recordUnits);
        qarnsim_poke(sim, reg::channelRegister(reg::kChannelEventsPerAggregate, channel),
                     s.eventsPerAggregate);
    }
    qarnsim_poke(sim, reg::kMaxEventsPerBlt, s.aggregatesPerTransfer);
    return handle;
}

int zleBoard(int* sim) {
    const OpenBoard open = openFirmwareBoard(kZle, 0);
    if (sim != nullptr) *sim = open.sim;
    return open.handle;
}

int zleBoardFor(const ZleSettings& s) {
    int sim = -1;
    const int handle = zleBoard(&sim);
    if (handle < 0) return -1;
    qarnsim_poke(sim, reg::kChannelEnableMask, s.enableMask);
    // Without channelRegister this is the register of channel 0 alone.
    qarnsim_poke(sim, reg::kChannelCustomSize, s.customSize);
    qarnsim_poke(sim, reg::kMaxEventsPerBlt, s.aggregatesPerTransfer);
    // The kernels are no board register, so they are chosen by a call instead of a poke.
    useKernels(s.kernels);
    return handle;
}

}  // namespace wavecore_fuzz
