// Cedar boards, and the register-level channel settings that the other
// standard families share with them.
#include "acquisition_rules.hpp"
#include "board.hpp"
#include "channel_settings.hpp"
#include "decoding.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

// Gives the buffer layout that the record length functions below work from, looked up by the
// board's memory size code. It has no failure of its own; the result code is there because it is
// passed as a callback to setBufferedRecordLength and getBufferedRecordLength.
int cedarGeometry(int handle, BufferGeometry* geometry) {
    *geometry = bufferGeometry(GeometryFamily::Cedar, boardRecord(handle).MemorySizeCode, false);
    return 0;
}

constexpr uint32_t kAnalogMonitorModes = 0x7;  // 0x8144 bits 2..0
// The setter refuses modes above this one, while the getter masks with the three mode bits, so
// other bits of the register never reach the caller's enum.
constexpr uint32_t kLargestAnalogMonitorMode = QARN_DGTZ_AM_VOLTAGE;
constexpr uint32_t kLargestDcOffset = 0xFFFF;

// Zero-suppression threshold register 0x1n24: a 28-bit threshold, the
// weight (coarse) in bit 30 and in bit 31 the logic: set when the threshold
// is not negative.
constexpr uint32_t kZsThresholdBits = 0x0FFFFFFF;
// Top bit of the 28-bit field. It means "negative" only while bit 31 is clear; with bit 31 set it
// is an ordinary value bit.
constexpr uint32_t kZsThresholdSign = 1u << 27;
constexpr uint32_t kZsCoarseWeight = 1u << 30;
constexpr uint32_t kZsPositiveLogic = 1u << 31;
// The two limits differ in size because bit 31 tells the signs apart: a non-negative threshold may
// use all 28 bits, up to 268435455, while a negative one needs bit 27 as its sign and stops at
// -134217728.
constexpr int32_t kSmallestZsThreshold = -(1 << 27);
constexpr int32_t kLargestZsThreshold = (1 << 28) - 1;

// Analog inspection register 0x8150: channel mask bits 7..0, offset, the
// magnification in bits 21..20 and the inverted signal in bit 31.
constexpr uint32_t kInspectionChannels = 0xFF;
constexpr uint32_t kInspectionOffsetShift = 7;
constexpr uint32_t kInspectionOffsetBits = 0x3FF;
constexpr uint32_t kInspectionNegativeOffset = 1u << 10;
constexpr uint32_t kInspectionOffsetField = 0x000FFF00;  // bits 19..8
constexpr uint32_t kInspectionMagnifyShift = 20;
constexpr uint32_t kInspectionMagnifyBits = 0x3;
constexpr uint32_t kInspectionInverted = 1u << 31;
// A value handed to the caller, not a bit of the register: the getter returns it as the offset
// when any bit of the offset field is set.
constexpr uint32_t kInspectionOffsetPresent = 0x80000000;

// Turns any failing status into one result code here, so callers pass it on as it is and must not
// translate it again.
int setBits(int handle, uint32_t address, uint32_t bits) {
    return COMMON_SetRegisterBitMask(handle, address, bits) == 0 ? 0 : QARN_DGTZ_CommError;
}

int clearBits(int handle, uint32_t address, uint32_t bits) {
    return COMMON_ClearRegisterBitMask(handle, address, bits) == 0 ? 0 : QARN_DGTZ_CommError;
}

// Zero-suppressed data: 16-bit block lengths, two samples per stored word,
// suppressed samples filled with the value the threshold logic names.  No
// channel memory holds more than 4096 x 1024 samples.
constexpr decoding::ZsLayout kZeroSuppressed = {
    .format = {.lengthBits = 0xFFFF,
               .packing = decoding::ZsPacking::Halves16,
               .lengthCountsSuppressedWords = false,
               .maxChannelSamples = 4096 * 1024},
    .entries = 8,
    .channelStride = 1,
    .fillFromRegister = true,
    .fillWhenLogicSet = 0xFFFF,
    .fillWhenLogicClear = 0x0000,
};

}  // namespace

int routeSelfTriggers(int handle, QARN_DGTZ_TriggerMode mode, uint32_t settable,
                      uint32_t clearable) {
    // Each destination is decided on its own, so a mode that names neither clears both. With mode
    // 2, settable 0x03 and clearable 0xFF, the source mask loses bits 0xFF and the output mask
    // gains bits 0x03.
    const bool toAcquisition =
        mode == QARN_DGTZ_TRGMODE_ACQ_ONLY || mode == QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT;
    const bool toOutput =
        mode == QARN_DGTZ_TRGMODE_EXTOUT_ONLY || mode == QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT;
    // The two masks are updated one after the other with no rollback: a failure here leaves the
    // output mask untouched, but a failure of the second step leaves the new source routing in
    // force.
    if (int code = toAcquisition ? setBits(handle, reg::kTriggerSourceMask, settable)
                                 : clearBits(handle, reg::kTriggerSourceMask, clearable);
        code != 0)
        return code;
    return toOutput ? setBits(handle, reg::kTriggerOutMask, settable)
                    : clearBits(handle, reg::kTriggerOutMask, clearable);
}

int routeEnabledSelfTriggers(int handle, QARN_DGTZ_TriggerMode mode, uint32_t requested,
                             uint32_t existing) {
    uint32_t enabled = 0;
    // The enable register is read before anything is written, so a failed read changes no routing.
    // It is sampled at this call only: a channel enabled later is not routed until the routing is
    // set again.
    if (COMMON_Read32(handle, reg::kChannelEnableMask, &enabled) != 0) return QARN_DGTZ_CommError;
    // With requested 0x0F, enabled 0x05, existing 0xFF and mode 1, the source mask gains 0x05 and
    // the output mask loses 0x0F. Requested channels 1 and 3 are disabled, so they are not added
    // to the source mask, yet they are still cleared from the output mask.
    return routeSelfTriggers(handle, mode, requested & enabled, requested & existing);
}

int readSelfTriggerRoute(int handle, uint32_t bit, QARN_DGTZ_TriggerMode* mode) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, so the bit is checked before it
    // is used below. The mode is stored only after both reads succeed.
    if (bit >= 32) return QARN_DGTZ_InvalidChannel;
    uint32_t source = 0, output = 0;
    if (COMMON_Read32(handle, reg::kTriggerSourceMask, &source) != 0 ||
        COMMON_Read32(handle, reg::kTriggerOutMask, &output) != 0)
        return QARN_DGTZ_ReadRegisterFail;
    *mode = static_cast<QARN_DGTZ_TriggerMode>(((output >> bit) & 1) * 2 + ((source >> bit) & 1));
    return 0;
}

int writeBlockRegister(int handle, uint32_t channel0Address, uint32_t block, uint32_t value) {
    if (block >= kChannelBlocks) return QARN_DGTZ_InvalidChannel;
    return COMMON_TraslateErrorCode(
        COMMON_Write32(handle, reg::channelRegister(channel0Address, block), value));
}

int readBlockRegister16(int handle, uint32_t channel0Address, uint32_t block, uint32_t* value) {
    // The block is checked before its address is formed, and the caller's value is left untouched
    // on either failure.
    if (block >= kChannelBlocks) return QARN_DGTZ_InvalidChannel;
    uint32_t raw = 0;
    if (COMMON_Read32(handle, reg::channelRegister(channel0Address, block), &raw) != 0)
        return QARN_DGTZ_ReadRegisterFail;
    *value = raw & 0xFFFF;
    return 0;
}

int writeTriggerThreshold(int handle, uint32_t block, uint32_t value) {
    if (block >= kChannelBlocks) return QARN_DGTZ_InvalidChannel;
    if (value > reg::kTriggerThresholdBits) return QARN_DGTZ_InvalidParam;
    // The mask confines the change to the threshold bits, so the range check above must come
    // first: without it, a larger value would not fit the field being replaced.
    return COMMON_TraslateErrorCode(COMMON_WriteRegisterBitMask(
        handle, reg::channelRegister(reg::kChannelTriggerThreshold, block), value,
        reg::kTriggerThresholdBits));
}

int writeDcOffset(int handle, uint32_t block, uint32_t value) {
    // writeBlockRegister checks the block too, but the wait below already takes the block number,
    // so it has to be checked before that.
    if (block >= kChannelBlocks) return QARN_DGTZ_InvalidChannel;
    if (int code = COMMON_WaitSPIFree(handle, block); code != 0) return code;
    return writeBlockRegister(handle, reg::kChannelDcOffset, block, value);
}

int readDcOffset(int handle, uint32_t block, uint32_t* value) {
    if (block >= kChannelBlocks) return QARN_DGTZ_InvalidChannel;
    // The wait's result is already a result code and is returned untranslated.
    if (int code = COMMON_WaitSPIFree(handle, block); code != 0) return code;
    return readBlockRegister16(handle, reg::kChannelDcOffset, block, value);
}

// The entries follow the member order of FamilyOps, as C++ requires of designated initializers.
// Allocation, decoding and freeing belong together: all three deal in records of 16-bit samples,
// so replacing one means checking the others.
const FamilyOps kCedarOps = {
    .name = "Cedar",
    .setRecordLength = Cedar_SetRecordLength,
    .getRecordLength = Cedar_GetRecordLength,
    .setPostTriggerSize = Cedar_SetPostTriggerSize,
    .getPostTriggerSize = Cedar_GetPostTriggerSize,
    .mallocReadoutBuffer = Cedar_MallocReadoutBuffer,
    .allocateEvent = Cedar_AllocateEvent,
    .decodeEvent = Cedar_DecodeEvent,
    .freeEvent = freeUINT16EventRecord,
    .setChannelEnableMask = Cedar_SetChannelEnableMask,
    .setChannelSelfTrigger = Cedar_SetChannelSelfTrigger,
    .getChannelSelfTrigger = Cedar_GetChannelSelfTrigger,
    .setChannelDCOffset = Cedar_SetChannelDCOffset,
    .getChannelDCOffset = Cedar_GetChannelDCOffset,
    .setChannelTriggerThreshold = Cedar_SetChannelTriggerThreshold,
    .getChannelTriggerThreshold = Cedar_GetChannelTriggerThreshold,
    .setZeroSuppressionMode = Cedar_SetZeroSuppressionMode,
    .setChannelZSParams = Cedar_SetChannelZSParams,
    .getChannelZSParams = Cedar_GetChannelZSParams,
    .setAnalogMonitor = Cedar_SetAnalogMonitor,
    .getAnalogMonitor = Cedar_GetAnalogMonitor,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Cedar_SetRecordLength(int handle, uint32_t samples) {
    return setBufferedRecordLength(handle, cedarGeometry, samples);
}

int Cedar_GetRecordLength(int handle, uint32_t* samples) {
    return getBufferedRecordLength(handle, cedarGeometry, samples);
}

// The post-trigger register counts units of 2 samples.
int Cedar_SetPostTriggerSize(int handle, uint8_t percent) {
    // The percentage is rounded to samples first and then halved to register units, dropping any
    // remainder. A length of 1000 at 50 percent gives 500 samples and a register value of 250. The
    // 64-bit length keeps the product from overflowing.
    return setPostTrigger(handle, Cedar_GetRecordLength, [percent](uint64_t length) {
        return ceilDiv(length * percent, 100) / 2;
    });
}

int Cedar_GetPostTriggerSize(int handle, uint8_t* percent) {
    // Reverses the setter in floating point, so the division keeps its fraction: register value
    // 250 with length 1000 gives 2 * 250 / 1000 * 100 = 50.
    return getPostTrigger(handle, Cedar_GetRecordLength, percent,
                          [](double length, double value) { return 2 * value / length * 100; });
}

int Cedar_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    // Each sample of record length costs 16 bytes, and 1104 bytes are added whatever the length:
    // 1000 samples need 8 * 2138 = 17104 bytes. The size follows the current record length, so ask
    // again after changing it.
    return readoutBufferSize(handle, Cedar_GetRecordLength, bytes,
                             [](uint64_t length) { return 8 * (2 * length + 138); });
}

int Cedar_AllocateEvent(int handle, void** event) {
    // The eight entries and the 16-bit width must match what Cedar_DecodeEvent passes to the
    // decoder. The record length is read at this call; plain decoding into an existing record
    // copies no more than its arrays hold.
    return allocateEnabledChannels(handle, Cedar_GetRecordLength, 8, SampleWidth::Bits16, event);
}

// The PSD firmware of the first Alder board variant acquires the even
// channels only.
int Cedar_SetChannelEnableMask(int handle, uint32_t mask) {
    const DigitizerEntry& board = boardRecord(handle);
    // Alder is recognised by its operations table rather than by a family code. 0x55 keeps
    // channels 0, 2, 4 and 6: a request of 0xFF becomes 0x55, and 0xAA becomes 0, which is written
    // without an error.
    if (familyOps(board.FamilyCode) == &kAlderOps && board.FirmwareCode == firmware::kAlderPsd &&
        board.VariantFlag == 0)
        mask &= 0x55;
    // Replaces the whole register, so a channel missing from the mask is turned off. Set this
    // before the self triggers, whose routing depends on it.
    return COMMON_TraslateErrorCode(COMMON_Write32(handle, reg::kChannelEnableMask, mask));
}

int Cedar_SetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t value) {
    // This limit is the board's own channel count; writeTriggerThreshold adds the limit of the
    // register space.
    if (channelOutOfRange(boardRecord(handle), channel)) return QARN_DGTZ_InvalidChannel;
    return writeTriggerThreshold(handle, channel, value);
}

int Cedar_GetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t* value) {
    if (channelOutOfRange(boardRecord(handle), channel)) return QARN_DGTZ_InvalidChannel;
    // The low 16 bits are exactly the threshold, so the polarity and other settings in the upper
    // half are dropped.
    return readBlockRegister16(handle, reg::kChannelTriggerThreshold, channel, value);
}

// The mode is a two-bit field: writing the whole field lets every mode,
// "none" included, replace the one before.
int Cedar_SetZeroSuppressionMode(int handle, QARN_DGTZ_ZS_Mode mode) {
    // Masking after the shift keeps an oversized mode from reaching neighbouring bits of the board
    // configuration.
    const uint32_t field = (static_cast<uint32_t>(mode) << reg::kZsModeShift) & reg::kZsModeMask;
    return COMMON_WriteRegisterBitMask(handle, reg::kBoardConfig, field, reg::kZsModeMask) == 0
               ? 0
               : QARN_DGTZ_CommError;
}

int Cedar_SetChannelSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask) {
    const auto channels = static_cast<uint32_t>(boardRecord(handle).Channels);
    // Only bits that name channels may be cleared: on an eight-channel board a request of
    // 0xFFFFFFFF clears at most 0xFF, leaving the higher bits of both trigger masks alone.
    return routeEnabledSelfTriggers(handle, mode, mask, lowBitsMask(channels));
}

int Cedar_GetChannelSelfTrigger(int handle, uint32_t channel, QARN_DGTZ_TriggerMode* mode) {
    if (channelOutOfRange(boardRecord(handle), channel)) return QARN_DGTZ_InvalidChannel;
    return readSelfTriggerRoute(handle, channel, mode);
}

int Cedar_SetChannelDCOffset(int handle, uint32_t channel, uint32_t value) {
    if (channelOutOfRange(boardRecord(handle), channel)) return QARN_DGTZ_InvalidChannel;
    // The largest accepted offset is 65535; a larger one is refused before the wait for the serial
    // interface begins.
    if (value > kLargestDcOffset) return QARN_DGTZ_InvalidParam;
    return writeDcOffset(handle, channel, value);
}

int Cedar_GetChannelDCOffset(int handle, uint32_t channel, uint32_t* value) {
    if (channelOutOfRange(boardRecord(handle), channel)) return QARN_DGTZ_InvalidChannel;
    return readDcOffset(handle, channel, value);
}

// A threshold must fit the 28-bit field: from -2^27 (read back sign-extended
// from bit 27 while bit 31 is clear) up to 2^28 - 1.
int Cedar_SetChannelZSParams(int handle, uint32_t channel, QARN_DGTZ_ThresholdWeight weight,
                             int32_t threshold, int32_t samples) {
    // The register space limit is checked here as well because the threshold register is accessed
    // directly below, without writeBlockRegister's own check.
    if (channelOutOfRange(boardRecord(handle), channel) || channel >= kChannelBlocks)
        return QARN_DGTZ_InvalidChannel;
    if (threshold < kSmallestZsThreshold || threshold > kLargestZsThreshold)
        return QARN_DGTZ_InvalidParam;
    // Keeps the low 28 bits of the two's complement form: -5 becomes 0x0FFFFFFB, or 0x4FFFFFFB
    // with coarse weight, while 100 with fine weight ends as 0x80000064.
    uint32_t value = static_cast<uint32_t>(threshold) & kZsThresholdBits;
    if (weight == QARN_DGTZ_ZS_COARSE) value |= kZsCoarseWeight;
    // Zero counts as positive. This bit also matters after acquisition: zero-suppressed decoding
    // reads this register again to choose the fill for suppressed samples, 0xFFFF when set and 0
    // when clear. Changing the sign before stored events are decoded therefore changes their fill.
    if (threshold >= 0) value |= kZsPositiveLogic;
    // The threshold goes first; if the sample count then fails to write, the new threshold stays
    // in force beside the old count.
    if (COMMON_Write32(handle, reg::channelRegister(reg::kChannelZsThreshold, channel), value) != 0)
        return QARN_DGTZ_WriteRegisterFail;
    return writeBlockRegister(handle, reg::kChannelZsSamples, channel,
                              static_cast<uint32_t>(samples));
}

int Cedar_GetChannelZSParams(int handle, uint32_t channel, QARN_DGTZ_ThresholdWeight* weight,
                             int32_t* threshold, int32_t* samples) {
    if (channelOutOfRange(boardRecord(handle), channel) || channel >= kChannelBlocks)
        return QARN_DGTZ_InvalidChannel;
    uint32_t value = 0, count = 0;
    if (COMMON_Read32(handle, reg::channelRegister(reg::kChannelZsThreshold, channel), &value) != 0)
        return QARN_DGTZ_ReadRegisterFail;
    *weight = (value & kZsCoarseWeight) ? QARN_DGTZ_ZS_COARSE : QARN_DGTZ_ZS_FINE;
    uint32_t bits = value & kZsThresholdBits;
    // Restores the four upper bits of a negative threshold: 0x0FFFFFFB with bit 31 clear becomes
    // 0xFFFFFFFB, which is -5. With bit 31 set, 0x08000000 stays 134217728 instead of turning
    // negative.
    if (!(value & kZsPositiveLogic) && (bits & kZsThresholdSign)) bits |= ~kZsThresholdBits;
    *threshold = static_cast<int32_t>(bits);
    // Weight and threshold have already been stored by now, so a failure here leaves the caller
    // with those two updated and the sample count unchanged.
    if (COMMON_Read32(handle, reg::channelRegister(reg::kChannelZsSamples, channel), &count) != 0)
        return QARN_DGTZ_ReadRegisterFail;
    *samples = static_cast<int32_t>(count);
    return 0;
}

int Cedar_SetAnalogMonitor(int handle, QARN_DGTZ_AnalogMonitorOutputMode mode) {
    // The unsigned cast makes a negative mode a huge number, so one comparison rejects both ends.
    if (static_cast<uint32_t>(mode) > kLargestAnalogMonitorMode) return QARN_DGTZ_InvalidParam;
    return COMMON_Write32(handle, reg::kAnalogMonitorMode, static_cast<uint32_t>(mode)) == 0
               ? 0
               : QARN_DGTZ_WriteRegisterFail;
}

int Cedar_GetAnalogMonitor(int handle, QARN_DGTZ_AnalogMonitorOutputMode* mode) {
    uint32_t value = 0;
    if (COMMON_Read32(handle, reg::kAnalogMonitorMode, &value) != 0)
        return QARN_DGTZ_ReadRegisterFail;
    *mode = static_cast<QARN_DGTZ_AnalogMonitorOutputMode>(value & kAnalogMonitorModes);
    return 0;
}

// The offset field of the inspection register is not settled: the setter
// puts the offset's low ten bits at bits 16..7 and flags a negative offset in
// bit 10; the getter can only tell whether anything is set in bits 19..8.
int Cedar_SetAnalogInspectionMonParams(int handle, uint32_t channelMask, uint32_t offset,
                                       QARN_DGTZ_AnalogMonitorMagnify magnify,
                                       QARN_DGTZ_AnalogMonitorInspectorInverter inverter) {
    // Both choices are checked before the value is built, since a magnification above 3 would
    // spill past its two bits into higher ones.
    if (static_cast<uint32_t>(magnify) > kInspectionMagnifyBits ||
        static_cast<uint32_t>(inverter) > QARN_DGTZ_AM_INSPECTORINVERTER_N_1X)
        return QARN_DGTZ_InvalidParam;
    uint32_t value = channelMask & kInspectionChannels;
    value |= (offset & kInspectionOffsetBits) << kInspectionOffsetShift;
    if (static_cast<int32_t>(offset) < 0) value |= kInspectionNegativeOffset;
    // Magnification code 2, for example, contributes 0x00200000.
    value |= static_cast<uint32_t>(magnify) << kInspectionMagnifyShift;
    if (inverter == QARN_DGTZ_AM_INSPECTORINVERTER_N_1X) value |= kInspectionInverted;
    return COMMON_Write32(handle, reg::kAnalogInspection, value) == 0 ? 0
                                                                      : QARN_DGTZ_WriteRegisterFail;
}

int Cedar_GetAnalogInspectionMonParams(int handle, uint32_t* channelMask, uint32_t* offset,
                                       QARN_DGTZ_AnalogMonitorMagnify* magnify,
                                       QARN_DGTZ_AnalogMonitorInspectorInverter* inverter) {
    uint32_t value = 0;
    // All four results come from this single read, so they describe one register state, and none
    // is stored if it fails.
    if (COMMON_Read32(handle, reg::kAnalogInspection, &value) != 0)
        return QARN_DGTZ_ReadRegisterFail;
    *channelMask = value & kInspectionChannels;
    *offset = (value & kInspectionOffsetField) ? kInspectionOffsetPresent : 0;
    *magnify = static_cast<QARN_DGTZ_AnalogMonitorMagnify>((value >> kInspectionMagnifyShift) &
                                                           kInspectionMagnifyBits);
    *inverter = (value & kInspectionInverted) ? QARN_DGTZ_AM_INSPECTORINVERTER_N_1X
                                              : QARN_DGTZ_AM_INSPECTORINVERTER_P_1X;
    return 0;
}

int Cedar_DecodeEvent(int handle, const char* event, void** record) {
    decoding::EventHeader header;
    // Must come first: it rejects a null event or one with no words after the header, and fills
    // the header that both decoders work from.
    if (int code = decoding::readHeader(event, &header); code != 0) return code;
    // This path needs the board handle because the fill values come from the channels' threshold
    // registers; plain events are decoded from their bytes alone.
    if (header.zeroSuppressed())
        return decoding::decodeZeroSuppressed16(handle, header, record, kZeroSuppressed);
    // The keep mask 0xFFFF leaves all 16 bits of each sample unchanged, which lets little-endian
    // machines copy a channel's samples as one block.
    return decoding::decodePlain16(header, record, header.channelMask(), 8, 0xFFFF);
}

}  // extern "C"
