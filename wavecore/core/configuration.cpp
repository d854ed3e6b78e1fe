// Trigger and channel configuration: the generic entry points.  Each checks
// the handle and the ranges common to every board, then either programs the
// board's common registers itself or hands the work to the function of the
// board's family (the FamilyOps table).  Family functions return result
// codes; the entry points pass them on, or reduce them to -3 where a row
// says so, and never translate them again.
#include "board.hpp"
#include "channel_settings.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

constexpr uint32_t kLargestGroup = 7;  // group register blocks 0x1000 .. 0x1700
// The bit is active when set: switching the Larch trigger input on means clearing it, switching
// the input off means setting it.
constexpr uint32_t kLarchTriggerInputOff = 1u << 0;
// Olive: the polarity is set in the second and fourth converter blocks of
// the input.
constexpr uint32_t kOliveBlocksPerInput = 4;
// These are block numbers relative to the input's first block. PolarityRegisters has one address
// slot per entry, so a longer list here needs a larger array there.
constexpr uint32_t kOlivePolarityBlocks[] = {1, 3};

// This is a plain cast, so the argument must already be a library result code. A raw communication
// status from COMMON_Read32 or COMMON_Write32 has to be replaced by a library code before it gets
// here.
QARN_DGTZ_ErrorCode result(int code) {
    return static_cast<QARN_DGTZ_ErrorCode>(code);
}

// The rows that report any failure of the family function as an invalid
// parameter.
QARN_DGTZ_ErrorCode invalidParamOnFailure(int code) {
    // Any nonzero code is flattened, so a caller cannot tell a refused value from a failed
    // register access inside the family function.
    return code == 0 ? QARN_DGTZ_Success : QARN_DGTZ_InvalidParam;
}

// Guards the group and decimation entry points. They call fixed family functions instead of going
// through the FamilyOps table, so this test is what keeps boards of other families out of them.
bool isHazel(const DigitizerEntry& board) {
    return board.FamilyCode == QARN_DGTZ_FAMILY_HAZEL;
}

// Cedar, Poplar and Spruce boards with pulse-processing firmware have none
// of the standard firmware's zero suppression and monitor settings.
bool cedarWithDppFirmware(const DigitizerEntry& board, const FamilyOps* ops) {
    // Comparing the table pointer covers every family that shares the Cedar functions without
    // listing family codes. A null table compares unequal and gives false.
    return ops == &kCedarOps && isDppFirmware(board);
}

// Group numbers are checked against the board's channel count and, since a
// board has at most eight group register blocks, against the last group.
bool groupOutOfRange(const DigitizerEntry& board, uint32_t group) {
    // Both limits are needed. On a board with 64 channels, group 9 passes the channel check and
    // only the second test stops it; on a board with 4 channels, group 5 already fails the first.
    return channelOutOfRange(board, group) || group > kLargestGroup;
}

// On boards whose even channels are idle in DES mode (Myrtle), settings of
// an even channel are refused while DES mode is on.
int desChannelRule(int handle, const FamilyOps& ops, uint32_t channel) {
    // Families without the rule leave before any register is read, so callers can apply the check
    // to every board without extra bus traffic.
    if (!ops.evenChannelsIdleInDesMode) return 0;
    bool des = false;
    // A failed read is reported instead of being taken as DES mode off, which would let an idle
    // channel through.
    if (readDesMode(handle, &des) != 0) return QARN_DGTZ_CommError;
    // With DES mode on, channel 2 is refused and channel 3 accepted; with it off, both pass. Only
    // the parity is looked at, so callers check the channel range themselves.
    return des && channel % 2 == 0 ? QARN_DGTZ_InvalidChannel : 0;
}

// Bit 31 (software trigger) or bit 30 (external trigger input) of the
// trigger source and trigger output masks, routed like a self trigger.
QARN_DGTZ_ErrorCode setTriggerSource(int handle, uint32_t bit, QARN_DGTZ_TriggerMode mode) {
    // The bit number becomes a one-bit mask, 30 giving 0x40000000, and both mask arguments name
    // this single source.
    return result(routeSelfTriggers(handle, mode, 1u << bit, 1u << bit));
}

// The null check sits here so that both trigger source getters share it. The handle must already
// have been checked by the entry point.
QARN_DGTZ_ErrorCode getTriggerSource(int handle, uint32_t bit, QARN_DGTZ_TriggerMode* mode) {
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    // The read side takes the bit number itself, not the mask that the setter builds from it.
    return result(readSelfTriggerRoute(handle, bit, mode));
}

// These are bit numbers, while registers.hpp holds the same two sources as masks.
constexpr uint32_t kSoftwareTriggerBit = 31;
constexpr uint32_t kExternalTriggerBit = 30;
// The two forms must stay in step: if either definition is changed alone, the build stops instead
// of the wrong source being routed.
static_assert(1u << kSoftwareTriggerBit == reg::kSoftwareTriggerBit);
static_assert(1u << kExternalTriggerBit == reg::kExternalTriggerBit);

// The channel control register(s) holding a channel's polarity bit.
struct PolarityRegisters {
    // Only the first count entries are register addresses. Olive inputs fill both, all other
    // boards just the first.
    uint32_t addresses[2];
    int count;
};

// -13 for a channel the board lacks; on Olive -1 when the DES mode cannot be
// read and -2 when it is off (its inputs sample only in DES mode).
int polarityRegisters(int handle, uint32_t channel, PolarityRegisters* registers) {
    const DigitizerEntry& board = boardRecord(handle);
    // For Olive the channel number is an input number, and it is checked before it is multiplied
    // up to a converter block number.
    if (channelOutOfRange(board, channel)) return QARN_DGTZ_InvalidChannel;
    if (board.FamilyCode != QARN_DGTZ_FAMILY_OLIVE) {
        // A second limit besides the board's channel count: the channel number is used directly as
        // a register block number, so it must also stay within the blocks that exist.
        if (channel >= kChannelBlocks) return QARN_DGTZ_InvalidChannel;
        *registers = {{reg::channelRegister(reg::kChannelControl, channel)}, 1};
        return 0;
    }
    // The DES mode is read from the board on each call, so the answer follows the current setting
    // and costs a bus access even when the polarity is only being read.
    bool des = false;
    if (readDesMode(handle, &des) != 0) return QARN_DGTZ_CommError;
    if (!des) return QARN_DGTZ_GenericError;
    *registers = {};
    // Input 0 gives blocks 1 and 3, input 1 gives blocks 4 + 1 = 5 and 4 + 3 = 7. The structure
    // was zeroed just before, so count starts at 0 and ends at 2.
    for (uint32_t block : kOlivePolarityBlocks)
        registers->addresses[registers->count++] =
            reg::channelRegister(reg::kChannelControl, kOliveBlocksPerInput * channel + block);
    return 0;
}

// Families whose boards have the zero-suppression mode field in the board
// configuration (with standard firmware).
bool hasZeroSuppressionModeField(const DigitizerEntry& board) {
    // The firmware is tested before the family, so pulse-processing firmware rules the field out
    // on every board.
    if (isDppFirmware(board)) return false;
    switch (board.FamilyCode) {
        case QARN_DGTZ_FAMILY_HAZEL:
        case QARN_DGTZ_FAMILY_MYRTLE:
        case QARN_DGTZ_FAMILY_OLIVE:
        case QARN_DGTZ_FAMILY_LARCH:
        case QARN_DGTZ_FAMILY_EBONY:
            return false;
        // A family not listed above counts as having the field. A new family without it must be
        // added to the list, or its configuration bits would be reported as a suppression mode.
        default:
            return true;
    }
}

}  // namespace

}  // namespace wavecore

using namespace wavecore;

extern "C" {

// ---------------------------------------------------------------------------
// Software trigger and external trigger input

QARN_DGTZ_ErrorCode QARN_DGTZ_SetSWTriggerMode(int handle, QARN_DGTZ_TriggerMode mode) {
    // The handle check comes first here and in every entry point below, because the record lookup
    // and the register access that follow use the handle as a table index; COMMON_Read32 and
    // COMMON_Write32 do not test it.
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    return setTriggerSource(handle, kSoftwareTriggerBit, mode);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetSWTriggerMode(int handle, QARN_DGTZ_TriggerMode* mode) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    return getTriggerSource(handle, kSoftwareTriggerBit, mode);
}

// Larch boards also switch their trigger input off when it is not used.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetExtTriggerInputMode(int handle, QARN_DGTZ_TriggerMode mode) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    // The routing is changed first, and a failure ends the call before the Larch input switch is
    // touched. If the switch fails later, the new routing stays in place.
    if (auto code = setTriggerSource(handle, kExternalTriggerBit, mode); code != 0) return code;
    if (!isLarchModel(boardRecord(handle).Model)) return QARN_DGTZ_Success;
    // Used means one of these three modes. Any other value, the disabled mode included, switches
    // the input off.
    const bool used = mode == QARN_DGTZ_TRGMODE_ACQ_ONLY || mode == QARN_DGTZ_TRGMODE_EXTOUT_ONLY ||
                      mode == QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT;
    const int code =
        used ? COMMON_ClearRegisterBitMask(handle, reg::kLarchTriggerInput, kLarchTriggerInputOff)
             : COMMON_SetRegisterBitMask(handle, reg::kLarchTriggerInput, kLarchTriggerInputOff);
    // The bit mask helpers tell a failed read from a failed write; both are reported here as a
    // communication error.
    return code == 0 ? QARN_DGTZ_Success : QARN_DGTZ_CommError;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetExtTriggerInputMode(int handle, QARN_DGTZ_TriggerMode* mode) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    // Only the routing is read back. The separate Larch input switch does not enter into the
    // reported mode.
    return getTriggerSource(handle, kExternalTriggerBit, mode);
}

// ---------------------------------------------------------------------------
// Self triggers

// With pulse-processing firmware, Alder and Rowan boards also route the
// self triggers to the acquisition through bit 7 of the board configuration.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode,
                                                    uint32_t channelMask) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    // The null table must be tested before its member, and the same order is kept wherever both
    // tests share a condition.
    if (ops == nullptr || ops->setChannelSelfTrigger == nullptr)
        return QARN_DGTZ_FunctionNotAllowed;
    // The mask is checked only once the family is known to support the call, so an unsupported
    // board answers FunctionNotAllowed whatever the mask is.
    if (COMMON_ValidateBitMask(handle, channelMask) != 0) return QARN_DGTZ_InvalidParam;
    if (int code = ops->setChannelSelfTrigger(handle, mode, channelMask); code != 0)
        return result(code);
    // For every other combination of family and firmware, the family function has done the whole
    // job. The pointer comparison takes in each family that shares the Alder table.
    if (ops != &kAlderOps || !isDppFirmware(board)) return QARN_DGTZ_Success;
    // Output-only and disabled both count as not going to the acquisition, so they clear the bit.
    // It is a single bit for the whole board: the mode of the latest call decides it, whatever
    // channels its mask names.
    const bool toAcquisition =
        mode == QARN_DGTZ_TRGMODE_ACQ_ONLY || mode == QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT;
    // The helpers read the register, change the one bit and write it back, so the rest of the
    // board configuration is kept.
    const int code =
        toAcquisition
            ? COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, reg::kDppSelfTriggerRouting)
            : COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, reg::kDppSelfTriggerRouting);
    return code == 0 ? QARN_DGTZ_Success : QARN_DGTZ_CommError;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelSelfTrigger(int handle, uint32_t channel,
                                                    QARN_DGTZ_TriggerMode* mode) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    // This precedes the DES rule below, which looks only at whether the number is even or odd.
    if (channelOutOfRange(board, channel)) return QARN_DGTZ_InvalidChannel;
    // Larch is answered here, before its function table is looked up, so it gets its own code
    // instead of FunctionNotAllowed.
    if (board.FamilyCode == QARN_DGTZ_FAMILY_LARCH) return QARN_DGTZ_NotYetImplemented;
    const FamilyOps* ops = familyOps(board.FamilyCode);
    // The mode is not written on this path, so the variable keeps whatever value the caller gave
    // it.
    if (ops == nullptr) return QARN_DGTZ_Success;  // no family: nothing routed, nothing reported
    if (ops->getChannelSelfTrigger == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    if (int code = desChannelRule(handle, *ops, channel); code != 0) return result(code);
    return result(ops->getChannelSelfTrigger(handle, channel, mode));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode,
                                                  uint32_t groupMask) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    if (!isHazel(boardRecord(handle))) return QARN_DGTZ_FunctionNotAllowed;
    // The mode and group mask are passed on as given, and the family function's code is returned
    // unchanged.
    return result(Hazel_SetGroupSelfTrigger(handle, mode, groupMask));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupSelfTrigger(int handle, uint32_t group,
                                                  QARN_DGTZ_TriggerMode* mode) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    // The family is tested before the pointer, so a board of another family answers
    // FunctionNotAllowed even when the pointer is null. The other Hazel-only getters keep this
    // order.
    if (!isHazel(board)) return QARN_DGTZ_FunctionNotAllowed;
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    if (groupOutOfRange(board, group)) return QARN_DGTZ_InvalidChannel;
    return result(Hazel_GetGroupSelfTrigger(handle, group, mode));
}

// ---------------------------------------------------------------------------
// Hazel group trigger masks

QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelGroupMask(int handle, uint32_t group,
                                                  uint32_t channelMask) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    if (!isHazel(board)) return QARN_DGTZ_FunctionNotAllowed;
    // A board with 64 channels in 8 groups has 8 channels per group. A record with no groups gives
    // 0 instead of dividing by zero.
    const int channelsPerGroup = board.Groups > 0 ? board.Channels / board.Groups : 0;
    // With 8 channels per group, the mask 0xFF is accepted and 0x100 is refused. Only the mask is
    // checked at this level; the group number is passed on as given.
    if (channelMask & ~lowBitsMask(static_cast<uint32_t>(channelsPerGroup)))
        return QARN_DGTZ_InvalidParam;
    return result(Hazel_SetGroupTriggerMask(handle, group, channelMask));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelGroupMask(int handle, uint32_t group,
                                                  uint32_t* channelMask) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    if (!isHazel(boardRecord(handle))) return QARN_DGTZ_FunctionNotAllowed;
    if (channelMask == nullptr) return QARN_DGTZ_InvalidParam;
    return result(Hazel_GetGroupTriggerMask(handle, group, channelMask));
}

// ---------------------------------------------------------------------------
// DC offsets

QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelDCOffset(int handle, uint32_t channel, uint32_t value) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    if (ops == nullptr) return QARN_DGTZ_Success;  // no family: no offset to set
    if (ops->setChannelDCOffset == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    // The parity rule needs a channel that exists, so the range is tested here for these families
    // only. For the others the number goes to the family function as given, and a refusal there
    // comes back as InvalidParam, not InvalidChannel.
    if (ops->evenChannelsIdleInDesMode) {
        if (channelOutOfRange(board, channel)) return QARN_DGTZ_InvalidChannel;
        if (int code = desChannelRule(handle, *ops, channel); code != 0) return result(code);
    }
    return invalidParamOnFailure(ops->setChannelDCOffset(handle, channel, value));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelDCOffset(int handle, uint32_t channel, uint32_t* value) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    if (value == nullptr) return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    // Unlike the setter, the getter checks the channel range for every family before anything else
    // about the board is looked at.
    if (channelOutOfRange(board, channel)) return QARN_DGTZ_InvalidChannel;
    const FamilyOps* ops = familyOps(board.FamilyCode);
    // The setter can succeed by doing nothing on a board without a family, but here there is no
    // offset to hand back, so the call fails.
    if (ops == nullptr) return QARN_DGTZ_InvalidParam;
    if (ops->getChannelDCOffset == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    // This result is returned directly, so an idle channel or a failed DES read keeps its own
    // code. Only the family function's failures are reduced to InvalidParam.
    if (int code = desChannelRule(handle, *ops, channel); code != 0) return result(code);
    return invalidParamOnFailure(ops->getChannelDCOffset(handle, channel, value));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupDCOffset(int handle, uint32_t group, uint32_t value) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    if (!isHazel(board)) return QARN_DGTZ_FunctionNotAllowed;
    if (groupOutOfRange(board, group)) return QARN_DGTZ_InvalidChannel;
    // The Cedar channel function also serves as the group writer, with the group number passed in
    // place of the channel number. A change to that function therefore reaches Hazel boards as
    // well.
    return result(Cedar_SetChannelDCOffset(handle, group, value));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupDCOffset(int handle, uint32_t group, uint32_t* value) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    if (!isHazel(board)) return QARN_DGTZ_FunctionNotAllowed;
    if (value == nullptr) return QARN_DGTZ_InvalidParam;
    if (groupOutOfRange(board, group)) return QARN_DGTZ_InvalidChannel;
    // Reading goes through a function of Hazel's own, although writing borrows Cedar's, so a
    // change to how the offset is stored has to be made on both sides.
    return result(Hazel_GetGroupDCOffset(handle, group, value));
}

// ---------------------------------------------------------------------------
// Trigger thresholds

QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelTriggerThreshold(int handle, uint32_t channel,
                                                         uint32_t threshold) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    // A board without a family is refused before its channel number is examined. The getter below
    // refuses it too, but with InvalidParam.
    if (ops == nullptr) return QARN_DGTZ_BadBoardType;
    if (channelOutOfRange(board, channel)) return QARN_DGTZ_InvalidChannel;
    if (ops->setChannelTriggerThreshold == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    // This comes after the range and support checks because it may read the board; calls that are
    // wrong in themselves are refused without bus traffic.
    if (int code = desChannelRule(handle, *ops, channel); code != 0) return result(code);
    return result(ops->setChannelTriggerThreshold(handle, channel, threshold));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelTriggerThreshold(int handle, uint32_t channel,
                                                         uint32_t* threshold) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    if (threshold == nullptr) return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    if (ops == nullptr) return QARN_DGTZ_InvalidParam;
    if (channelOutOfRange(board, channel)) return QARN_DGTZ_InvalidChannel;
    if (ops->getChannelTriggerThreshold == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    if (int code = desChannelRule(handle, *ops, channel); code != 0) return result(code);
    // The setter passes the family's code on, while the getter reduces it, so the same underlying
    // failure can carry different codes in the two directions.
    return invalidParamOnFailure(ops->getChannelTriggerThreshold(handle, channel, threshold));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupTriggerThreshold(int handle, uint32_t group,
                                                       uint32_t threshold) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    if (!isHazel(board)) return QARN_DGTZ_FunctionNotAllowed;
    // The group number is settled here; the threshold value goes to the family function unchecked
    // by this level.
    if (groupOutOfRange(board, group)) return QARN_DGTZ_InvalidChannel;
    return result(Hazel_SetGroupTriggerThreshold(handle, group, threshold));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupTriggerThreshold(int handle, uint32_t group,
                                                       uint32_t* threshold) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    if (!isHazel(board)) return QARN_DGTZ_FunctionNotAllowed;
    if (threshold == nullptr) return QARN_DGTZ_InvalidParam;
    if (groupOutOfRange(board, group)) return QARN_DGTZ_InvalidChannel;
    return result(Hazel_GetGroupTriggerThreshold(handle, group, threshold));
}

// ---------------------------------------------------------------------------
// Pulse polarity: bit 16 of the channel control register (negative pulses).

QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelPulsePolarity(int handle, uint32_t channel,
                                                      QARN_DGTZ_PulsePolarity pol) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    PolarityRegisters registers;
    // All channel and DES mode checks happen in this call, and the register list is valid only
    // when it returns 0.
    if (int code = polarityRegisters(handle, channel, &registers); code != 0) return result(code);
    // Every value other than negative clears the bit and so selects positive pulses.
    const uint32_t bit = pol == QARN_DGTZ_PULSE_NEGATIVE ? reg::kNegativePolarity : 0;
    // The masked write changes only the polarity bit and keeps the other channel control bits. On
    // Olive the two blocks are written one after the other, so a failure on the second can leave
    // them different, which the getter reports as a generic error.
    for (int i = 0; i < registers.count; ++i)
        if (COMMON_WriteRegisterBitMask(handle, registers.addresses[i], bit,
                                        reg::kNegativePolarity) != 0)
            return QARN_DGTZ_InvalidParam;
    return QARN_DGTZ_Success;
}

// Olive inputs whose two polarity bits disagree report -2.
QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelPulsePolarity(int handle, uint32_t channel,
                                                      QARN_DGTZ_PulsePolarity* pol) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    if (pol == nullptr) return QARN_DGTZ_InvalidParam;
    PolarityRegisters registers;
    if (int code = polarityRegisters(handle, channel, &registers); code != 0) return result(code);
    uint32_t bits[2] = {};
    for (int i = 0; i < registers.count; ++i) {
        uint32_t value = 0;
        if (COMMON_Read32(handle, registers.addresses[i], &value) != 0)
            return QARN_DGTZ_InvalidParam;
        // Keeping the polarity bit alone matters for the comparison below: other control bits may
        // differ between the two blocks without counting as a disagreement.
        bits[i] = value & reg::kNegativePolarity;
    }
    // On boards with one register the second entry is just the initial zero, so the comparison is
    // limited to a count of 2. On disagreement the caller's variable is not written.
    if (registers.count == 2 && bits[0] != bits[1]) return QARN_DGTZ_GenericError;
    *pol = bits[0] ? QARN_DGTZ_PULSE_NEGATIVE : QARN_DGTZ_PULSE_POSITIVE;
    return QARN_DGTZ_Success;
}

// ---------------------------------------------------------------------------
// Zero suppression

QARN_DGTZ_ErrorCode QARN_DGTZ_SetZeroSuppressionMode(int handle, QARN_DGTZ_ZS_Mode mode) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    // The null test comes first because the other conditions depend on the table. Boards sharing
    // the Cedar table do have a setter, so only the firmware test keeps it from being used with
    // pulse-processing firmware.
    if (ops == nullptr || ops->setZeroSuppressionMode == nullptr ||
        cedarWithDppFirmware(board, ops))
        return QARN_DGTZ_FunctionNotAllowed;
    return result(ops->setZeroSuppressionMode(handle, mode));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetZeroSuppressionMode(int handle, QARN_DGTZ_ZS_Mode* mode) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    // The getter reads a register field common to these families, so it relies on this family list
    // and not on an entry in the function table.
    if (!hasZeroSuppressionModeField(boardRecord(handle))) return QARN_DGTZ_FunctionNotAllowed;
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t config = 0;
    // The mode is written only after a good read. Its field is shifted down to bit 0 and cast as
    // it is, so the enumeration values must match the field's codes.
    if (COMMON_Read32(handle, reg::kBoardConfig, &config) != 0) return QARN_DGTZ_ReadRegisterFail;
    *mode = static_cast<QARN_DGTZ_ZS_Mode>((config & reg::kZsModeMask) >> reg::kZsModeShift);
    return QARN_DGTZ_Success;
}

// The suppression parameters belong to the standard firmware.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelZSParams(int handle, uint32_t channel,
                                                 QARN_DGTZ_ThresholdWeight weight,
                                                 int32_t threshold, int32_t samples) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    // The channel is checked before the firmware, so a channel the board lacks gives
    // InvalidChannel even where the parameters are not available at all.
    if (channelOutOfRange(board, channel)) return QARN_DGTZ_InvalidChannel;
    const FamilyOps* ops = familyOps(board.FamilyCode);
    if (ops == nullptr || ops->setChannelZSParams == nullptr || isDppFirmware(board))
        return QARN_DGTZ_FunctionNotAllowed;
    return invalidParamOnFailure(
        ops->setChannelZSParams(handle, channel, weight, threshold, samples));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelZSParams(int handle, uint32_t channel,
                                                 QARN_DGTZ_ThresholdWeight* weight,
                                                 int32_t* threshold, int32_t* samples) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    // All three outputs are required; a caller interested in one value must still supply the
    // others.
    if (weight == nullptr || threshold == nullptr || samples == nullptr)
        return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    if (channelOutOfRange(board, channel)) return QARN_DGTZ_InvalidChannel;
    const FamilyOps* ops = familyOps(board.FamilyCode);
    if (ops == nullptr || ops->getChannelZSParams == nullptr || isDppFirmware(board))
        return QARN_DGTZ_FunctionNotAllowed;
    return invalidParamOnFailure(
        ops->getChannelZSParams(handle, channel, weight, threshold, samples));
}

// ---------------------------------------------------------------------------
// Analog monitor output

QARN_DGTZ_ErrorCode QARN_DGTZ_SetAnalogMonOutput(int handle,
                                                 QARN_DGTZ_AnalogMonitorOutputMode mode) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    // The same conditions guard the getter below, so a board that refuses to set the monitor mode
    // for its firmware also refuses to report one.
    if (ops == nullptr || ops->setAnalogMonitor == nullptr || cedarWithDppFirmware(board, ops))
        return QARN_DGTZ_FunctionNotAllowed;
    return result(ops->setAnalogMonitor(handle, mode));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetAnalogMonOutput(int handle,
                                                 QARN_DGTZ_AnalogMonitorOutputMode* mode) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    if (ops == nullptr || ops->getAnalogMonitor == nullptr || cedarWithDppFirmware(board, ops))
        return QARN_DGTZ_FunctionNotAllowed;
    // The pointer is tested last, so an unsupported board reports that first.
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    return result(ops->getAnalogMonitor(handle, mode));
}

// The inspection output shows channels that are enabled; the others are
// dropped from the request.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetAnalogInspectionMonParams(
    int handle, uint32_t channelMask, uint32_t offset, QARN_DGTZ_AnalogMonitorMagnify magnify,
    QARN_DGTZ_AnalogMonitorInspectorInverter inverter) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    // A null table differs from the Cedar table, so this comparison also covers boards without a
    // family.
    if (ops != &kCedarOps || isDppFirmware(board)) return QARN_DGTZ_FunctionNotAllowed;
    uint32_t enabled = 0;
    // Only boards on the Cedar table get this far, so the mask holds one bit per channel and not
    // Olive's converter blocks.
    if (int code = COMMON_GetChannelEnableMask(handle, &enabled); code != 0) return result(code);
    // A request for 0x0F with channels 0x05 enabled shows 0x05. Since the enable mask stops at the
    // board's last channel, bits for channels the board lacks are dropped in the same way.
    const uint32_t shown = channelMask & enabled;
    // The reduced mask is what gets validated, so asking for a disabled channel is not an error in
    // itself.
    if (COMMON_ValidateBitMask(handle, shown) != 0) return QARN_DGTZ_InvalidParam;
    return result(Cedar_SetAnalogInspectionMonParams(handle, shown, offset, magnify, inverter));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetAnalogInspectionMonParams(
    int handle, uint32_t* channelMask, uint32_t* offset, QARN_DGTZ_AnalogMonitorMagnify* magnify,
    QARN_DGTZ_AnalogMonitorInspectorInverter* inverter) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    if (familyOps(board.FamilyCode) != &kCedarOps || isDppFirmware(board))
        return QARN_DGTZ_FunctionNotAllowed;
    // Family and firmware are settled first; after that all four outputs must be present before
    // the family function is called.
    if (channelMask == nullptr || offset == nullptr || magnify == nullptr || inverter == nullptr)
        return QARN_DGTZ_InvalidParam;
    return result(
        Cedar_GetAnalogInspectionMonParams(handle, channelMask, offset, magnify, inverter));
}

// ---------------------------------------------------------------------------
// Dual-edge sampling and decimation

QARN_DGTZ_ErrorCode QARN_DGTZ_SetDESMode(int handle, QARN_DGTZ_EnaDis on) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const FamilyOps* ops = familyOps(boardRecord(handle).FamilyCode);
    // The DES mode also governs other calls: while it is on, settings of even channels are refused
    // on boards with the idle-channel rule, and while it is off, Olive pulse polarity cannot be
    // set or read.
    if (ops == nullptr || ops->setDESMode == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return result(ops->setDESMode(handle, on));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetDecimationFactor(int handle, uint16_t factor) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    if (!isHazel(boardRecord(handle))) return QARN_DGTZ_FunctionNotAllowed;
    // The factor is not checked at this level, and the family function's code is returned
    // unchanged.
    return result(Hazel_SetDecimationFactor(handle, factor));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDecimationFactor(int handle, uint16_t* factor) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    if (!isHazel(boardRecord(handle))) return QARN_DGTZ_FunctionNotAllowed;
    if (factor == nullptr) return QARN_DGTZ_InvalidParam;
    return result(Hazel_GetDecimationFactor(handle, factor));
}

}  // extern "C"
