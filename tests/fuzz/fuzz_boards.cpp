/*
 * Turns the first bytes of a fuzz input into settings, programs them into a simulated board and
 * hands back the library handle to decode with. The settings functions only convert between bytes
 * and structs; boardFor and larchBoardFor open the board through openBoardOnLink, which keeps it
 * open for later inputs. Since boards are shared that way, each call has to write all the settings
 * it controls, or an earlier input would show through. ExactBuffer then holds the remaining bytes
 * for the decoders.
 */
#include "fuzz_boards.hpp"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>

#include "decoding.hpp"
#include "qarnsim.h"
#include "registers.hpp"
#include "wavecore.h"

namespace wavecore_fuzz {

namespace {

// The families with standard decoders; Poplar, Spruce and Rowan share
// Cedar's and Alder's but route through their own family codes.
constexpr int kDecodedFamilies[] = {
    QARN_DGTZ_FAMILY_CEDAR,  QARN_DGTZ_FAMILY_BIRCH,  QARN_DGTZ_FAMILY_FIR,
    QARN_DGTZ_FAMILY_ALDER,  QARN_DGTZ_FAMILY_HAZEL,  QARN_DGTZ_FAMILY_MYRTLE,
    QARN_DGTZ_FAMILY_POPLAR, QARN_DGTZ_FAMILY_OLIVE,  QARN_DGTZ_FAMILY_EBONY,
    QARN_DGTZ_FAMILY_ROWAN,  QARN_DGTZ_FAMILY_SPRUCE,
};
constexpr size_t kFamilyCount = std::size(kDecodedFamilies);
constexpr uint32_t kChannelBlocks = 16;

}  // namespace

// Boards are remembered by link, but only an open handle ends the search early: after a failure
// the next call tries again. The result is a copy, with handle -1 when the board could not be
// attached or opened.
OpenBoard openBoardOnLink(int link, const QarnSimBoard* description) {
    static std::map<int, OpenBoard> boards;
    OpenBoard& board = boards[link];
    if (board.handle >= 0) return board;
    board.sim = qarnsim_find(0, link, 0, 0);
    if (board.sim < 0 && description != nullptr) {
        QarnSimBoard attached = *description;
        // The description's own link is overridden, so that the open call below and later searches
        // find the board under the requested number.
        attached.linkType = 0;
        attached.linkNumber = link;
        board.sim = qarnsim_attach(&attached);
    }
    if (board.sim < 0) return board;
    int handle = -1;
    if (QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, link, 0, 0, &handle) == QARN_DGTZ_Success)
        board.handle = handle;
    return board;
}

BoardSettings settingsOf(const uint8_t* data) {
    BoardSettings s;
    // The remainder maps any byte to one of the 11 families: 13 gives index 2, Fir.
    s.familyCode = kDecodedFamilies[data[0] % kFamilyCount];
    s.enableMask = data[1];
    s.customSize = data[2];
    // For example, 0x5A gives DES mode, zero suppression 2, fill logic and kernels 2, without
    // pack-2.5. Bit 7 is ignored.
    s.pack25 = (data[3] & 0x01) != 0;
    s.des = (data[3] & 0x02) != 0;
    s.zeroSuppression = (data[3] >> 2) & 0x3;
    s.zsFillLogic = (data[3] & 0x10) != 0;
    s.kernels = (data[3] >> 5) & 0x3;
    return s;
}

void encodeSettings(const BoardSettings& s, uint8_t* bytes) {
    bytes[0] = 0;
    for (size_t i = 0; i < kFamilyCount; ++i)
        if (kDecodedFamilies[i] == s.familyCode) bytes[0] = static_cast<uint8_t>(i);
    bytes[1] = static_cast<uint8_t>(s.enableMask);
    bytes[2] = static_cast<uint8_t>(s.customSize);
    // The masks keep a value that is too large from spilling into the neighbouring fields.
    bytes[3] = static_cast<uint8_t>((s.pack25 ? 0x01 : 0) | (s.des ? 0x02 : 0) |
                                    (s.zeroSuppression & 0x3) << 2 | (s.zsFillLogic ? 0x10 : 0) |
                                    (s.kernels & 0x3) << 5);
}

int boardFor(const BoardSettings& s) {
    // The default simulated bus holds a board of every family on the USB
    // link numbered by its family code.
    const OpenBoard board = openBoardOnLink(s.familyCode, nullptr);
    if (board.handle < 0) return -1;
    namespace reg = wavecore::reg;
    uint32_t config = 0;
    qarnsim_peek(board.sim, reg::kBoardConfig, &config);
    // Only the fields set below are cleared; the board's other configuration bits stay. The
    // kernels setting is not applied here but through useKernels.
    config &= ~(reg::kAlderPack25 | reg::kDesMode | reg::kZsModeMask);
    if (s.pack25) config |= reg::kAlderPack25;
    if (s.des) config |= reg::kDesMode;
    config |= s.zeroSuppression << reg::kZsModeShift;
    qarnsim_poke(board.sim, reg::kBoardConfig, config);
    qarnsim_poke(board.sim, reg::kChannelEnableMask, s.enableMask);
    qarnsim_poke(board.sim, reg::kCustomSize, s.customSize);
    // Written in both cases, so a fill-logic bit from an earlier input is cleared. The blocks lie
    // 0x100 apart.
    for (uint32_t block = 0; block < kChannelBlocks; ++block)
        qarnsim_poke(board.sim, reg::kChannelZsThreshold + 0x100 * block,
                     s.zsFillLogic ? reg::kZsThresholdLogic : 0);
    return board.handle;
}

LarchSettings larchSettingsOf(const uint8_t* data) {
    LarchSettings s;
    s.correctionLevel = data[0] & 0x3;
    // Three bits can hold 0 to 7 but there are five choices, so 5, 6 and 7 wrap to 0, 1 and 2.
    s.frequency = ((data[0] >> 2) & 0x7) % 5;
    s.groupMask = data[1];
    s.recordUnits = data[2];
    return s;
}

void encodeLarchSettings(const LarchSettings& s, uint8_t* bytes) {
    bytes[0] = static_cast<uint8_t>((s.correctionLevel & 0x3) | (s.frequency % 5) << 2);
    bytes[1] = static_cast<uint8_t>(s.groupMask);
    bytes[2] = static_cast<uint8_t>(s.recordUnits);
}

int larchBoardFor(const LarchSettings& s) {
    static constexpr double kFrequencies[] = {0, 312.0, 625.0, 1250.0, 2500.0};
    constexpr uint32_t kGroupEnableMask = 0x8120;
    constexpr uint32_t kRecordLength = 0x1044;
    const OpenBoard board = openBoardOnLink(QARN_DGTZ_FAMILY_LARCH, nullptr);
    if (board.handle < 0) return -1;
    qarnsim_poke(board.sim, kGroupEnableMask, s.groupMask);
    qarnsim_poke(board.sim, kRecordLength, s.recordUnits);
    // These two settings live in the library's own table, not in board registers. The handle is
    // the index, so the check for a negative one must come first.
    DigitizerTable[board.handle].SamCorrectionLevel = s.correctionLevel;
    DigitizerTable[board.handle].LarchSamplingFrequency = kFrequencies[s.frequency % 5];
    return board.handle;
}

void useKernels(int kernels) {
    using wavecore::decoding::Kernels;
    static constexpr Kernels kChoices[] = {Kernels::Plain, Kernels::Ssse3, Kernels::Avx2,
                                           Kernels::Avx2};
    // The mask keeps the index within the four choices; 2 and 3 both select Avx2.
    wavecore::decoding::useKernels(kChoices[kernels & 3]);
}

ExactBuffer::ExactBuffer(const uint8_t* data, size_t size) : size_(static_cast<uint32_t>(size)) {
    // malloc(0) may give null; one byte keeps the pointer valid while the
    // size stays 0.
    data_ = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    // Skipped when empty, since data may then be null, which memcpy does not allow even for zero
    // bytes.
    if (size != 0) std::memcpy(data_, data, size);
}

ExactBuffer::~ExactBuffer() {
    std::free(data_);
}

}  // namespace wavecore_fuzz
