// Which channels (or groups of channels) the board acquires: the channel
// enable register 0x8120.
#include <algorithm>

#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

QARN_DGTZ_ErrorCode code(int value) {
    return static_cast<QARN_DGTZ_ErrorCode>(value);
}

// Blocks of the two Olive inputs that the library never enables.
constexpr uint32_t kOliveIdleBlocks = 0x55;

bool isOlive(const DigitizerEntry& board) {
    return familyOps(board.FamilyCode) == &kOliveOps;
}

bool isDesktopOrNim(const DigitizerEntry& board) {
    return board.FormFactor == QARN_DGTZ_DESKTOP || board.FormFactor == QARN_DGTZ_NIM;
}

}  // namespace

}  // namespace wavecore

using namespace wavecore;

extern "C" {

QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelEnableMask(int handle, uint32_t* mask) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (mask == nullptr) return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    // These boards enable groups, not channels.
    if (ops == &kHazelOps || ops == &kHollyOps) return QARN_DGTZ_FunctionNotAllowed;
    uint32_t value = 0;
    if (COMMON_Read32(handle, reg::kChannelEnableMask, &value) != 0) return QARN_DGTZ_CommError;
    if (!isOlive(board)) {
        *mask = value & lowBitsMask(static_cast<uint32_t>(board.Channels));
        return QARN_DGTZ_Success;
    }
    if ((value & kOliveIdleBlocks) != 0) {
        // A block enabled that the library never enables: report the raw bits.
        *mask = value & 0xFF;
        return QARN_DGTZ_GenericError;
    }
    uint32_t inputs = 0;
    const int n = std::min(board.Channels, kOliveInputsInRegister);
    for (int i = 0; i < n; ++i)
        if (((value >> (4 * i)) & kOliveSamplingBlocks) != 0) inputs |= 1u << i;
    *mask = inputs;
    return QARN_DGTZ_Success;
}

// The enable mask as the register holds it (Olive: the sampling blocks of
// each enabled input).
int COMMON_GetChannelEnableMask(int handle, uint32_t* mask) {
    if (mask == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t channels = 0;
    if (int c = QARN_DGTZ_GetChannelEnableMask(handle, &channels); c != 0) return c;
    const DigitizerEntry& board = boardRecord(handle);
    if (!isOlive(board)) {
        *mask = channels;
        return 0;
    }
    *mask = oliveEnableBlocks(channels, board.Channels);
    return 0;
}

// Changing the enabled channels changes the event size, so a planned DPP
// aggregation is planned again.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelEnableMask(int handle, uint32_t mask) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    // SAM boards enable groups through their own control; family code 10
    // has nothing to enable.
    if (ops != nullptr && ops != &kLarchOps) {
        if (ops->setChannelEnableMask == nullptr) return QARN_DGTZ_FunctionNotAllowed;
        // Fir checks its masks itself; the smaller units are checked here
        // against the channels they have.
        if (ops != &kFirOps && isDesktopOrNim(board) && COMMON_ValidateBitMask(handle, mask) != 0)
            return QARN_DGTZ_InvalidParam;
        if (int c = ops->setChannelEnableMask(handle, mask); c != 0) return code(c);
    }
    return code(reapplyDppAggregation(handle));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupEnableMask(int handle, uint32_t mask) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    switch (boardRecord(handle).HardwareModel) {
        case QARN_DGTZ_MODEL_HOLLY_DESKTOP:
        case QARN_DGTZ_MODEL_HOLLY_NIM:
            if ((mask & ~0x3u) != 0) return QARN_DGTZ_InvalidParam;
            [[fallthrough]];
        case QARN_DGTZ_MODEL_HAZEL_DESKTOP:
        case QARN_DGTZ_MODEL_HAZEL_NIM:
            if (COMMON_ValidateBitMask(handle, mask) != 0) return QARN_DGTZ_InvalidParam;
            break;
        case QARN_DGTZ_MODEL_HOLLY_VME:
            if ((mask & ~0xFu) != 0) return QARN_DGTZ_InvalidParam;
            if (COMMON_ValidateBitMask(handle, mask) != 0) return QARN_DGTZ_InvalidParam;
            break;
        case QARN_DGTZ_MODEL_HAZEL_VME:
            break;
        default:
            return QARN_DGTZ_FunctionNotAllowed;
    }
    return code(Hazel_SetGroupEnableMask(handle, mask));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupEnableMask(int handle, uint32_t* mask) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (mask == nullptr) return QARN_DGTZ_InvalidParam;
    const FamilyOps* ops = familyOps(boardRecord(handle).FamilyCode);
    if (ops != &kHazelOps && ops != &kHollyOps && ops != &kLarchOps)
        return QARN_DGTZ_FunctionNotAllowed;
    uint32_t value = 0;
    if (COMMON_Read32(handle, reg::kChannelEnableMask, &value) != 0) return QARN_DGTZ_CommError;
    *mask = value & 0xFF;
    return QARN_DGTZ_Success;
}

}  // extern "C"
