// Ebony boards.  Their self triggers are formed per pair of channels: the
// pair register (0x1n84 of the pair's even channel n) selects which of the
// two channels of the pair triggers, and the trigger masks hold one bit per
// pair.
#include <algorithm>
#include <bit>

#include "acquisition_rules.hpp"
#include "board.hpp"
#include "channel_settings.hpp"
#include "decoding.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

constexpr uint32_t kSerialNeedingStartupFix = 439;
constexpr uint64_t kSamplesPerMemoryUnit = 655360;  // channel memory per memory size code
constexpr uint64_t kBlockSamples = 10;
constexpr uint32_t kLargestDivision = 10;

uint64_t channelMemory(int handle) {
    const int32_t code = boardRecord(handle).MemorySizeCode;
    return code > 0 ? static_cast<uint64_t>(code) * kSamplesPerMemoryUnit : 0;
}

constexpr uint32_t kPairSelection = 0x3;        // pair register bits 1..0
constexpr uint32_t kCalibrationDone = 1u << 3;  // channel status
constexpr uint32_t kStartCalibration = 0;

int calibrateConverters(int handle, int /*channels: read from the board*/) {
    return Ebony_Calibrate(handle);
}

// Samples are 14 bits wide; the two bits above them carry no sample.
constexpr uint16_t kSampleBits = 0x3FFF;

}  // namespace

const FamilyOps kEbonyOps = {
    .name = "Ebony",
    .initRoutine = Ebony_InitRoutine,
    .setRecordLength = Ebony_SetRecordLength,
    .getRecordLength = Ebony_GetRecordLength,
    .setPostTriggerSize = Ebony_SetPostTriggerSize,
    .getPostTriggerSize = Ebony_GetPostTriggerSize,
    .mallocReadoutBuffer = Ebony_MallocReadoutBuffer,
    .allocateEvent = Ebony_AllocateEvent,
    .decodeEvent = Ebony_DecodeEvent,
    .freeEvent = freeUINT16EventRecord,
    .setChannelEnableMask = Cedar_SetChannelEnableMask,
    .setChannelSelfTrigger = Ebony_SetChannelSelfTrigger,
    .getChannelSelfTrigger = Ebony_GetChannelSelfTrigger,
    .setChannelDCOffset = Cedar_SetChannelDCOffset,
    .getChannelDCOffset = Cedar_GetChannelDCOffset,
    .setChannelTriggerThreshold = Cedar_SetChannelTriggerThreshold,
    .getChannelTriggerThreshold = Cedar_GetChannelTriggerThreshold,
    .calibrate = calibrateConverters,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

// The event takes whole blocks plus one; the memory is divided into the
// fewest buffers (of 2^c) that still hold it.  A length beyond the whole
// channel memory fits no buffer and is refused.
int Ebony_SetRecordLength(int handle, uint32_t samples) {
    const uint64_t memory = channelMemory(handle);
    const uint64_t eventSamples = ceilDiv(samples, kBlockSamples) * kBlockSamples + kBlockSamples;
    uint32_t division = kLargestDivision;
    uint64_t bufferSamples = memory >> division;
    while (eventSamples > bufferSamples) {
        if (division == 0) return QARN_DGTZ_InvalidParam;
        bufferSamples = memory >> --division;
    }
    if (COMMON_Write32(handle, reg::kBufferOrganization, division) != 0) return QARN_DGTZ_CommError;
    const uint64_t customSize =
        bufferSamples == eventSamples ? 0 : eventSamples / kBlockSamples - 1;
    if (COMMON_Write32(handle, reg::kCustomSize, static_cast<uint32_t>(customSize)) != 0)
        return QARN_DGTZ_CommError;
    return 0;
}

int Ebony_GetRecordLength(int handle, uint32_t* samples) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t customSize = 0;
    if (COMMON_Read32(handle, reg::kCustomSize, &customSize) != 0) return QARN_DGTZ_CommError;
    uint64_t length = 0;
    if (customSize != 0) {
        length = kBlockSamples * customSize;
    } else {
        uint32_t division = 0;
        if (COMMON_Read32(handle, reg::kBufferOrganization, &division) != 0)
            return QARN_DGTZ_CommError;
        const uint64_t buffer = division >= 64 ? 0 : channelMemory(handle) >> division;
        length = buffer > kBlockSamples ? buffer - kBlockSamples : 0;
    }
    if (length > UINT32_MAX) return QARN_DGTZ_GenericError;
    *samples = static_cast<uint32_t>(length);
    return 0;
}

// The post-trigger register counts units of 8 samples, at most the record.
int Ebony_SetPostTriggerSize(int handle, uint8_t percent) {
    return setPostTrigger(handle, Ebony_GetRecordLength, [percent](uint64_t length) {
        const uint64_t units = length / 8;
        const uint64_t value = ceilDiv(units * percent, 100);
        return value > units ? uint64_t{0} : value;
    });
}

int Ebony_GetPostTriggerSize(int handle, uint8_t* percent) {
    return getPostTrigger(handle, Ebony_GetRecordLength, percent,
                          [](double length, double value) { return 8 * value * 100 / length; });
}

// Per event: a 16-byte header and, per enabled channel, the samples with
// their framing.
int Ebony_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    uint32_t enabled = 0;
    if (bytes != nullptr && readEnabledChannels(handle, &enabled) != 0) {
        *bytes = 0;
        return QARN_DGTZ_CommError;
    }
    const uint64_t channels = static_cast<uint64_t>(std::popcount(enabled));
    return readoutBufferSize(handle, Ebony_GetRecordLength, bytes, [channels](uint64_t length) {
        return channels * (2 * length + 136) + 16;
    });
}

int Ebony_AllocateEvent(int handle, void** event) {
    return allocateEnabledChannels(handle, Ebony_GetRecordLength, 16, SampleWidth::Bits16, event);
}

// The desktop unit needs one start-up setting, which depends on the unit.
int Ebony_InitRoutine(int handle) {
    const DigitizerEntry& board = boardRecord(handle);
    if (board.HardwareModel != QARN_DGTZ_MODEL_EBONY_DESKTOP) return 0;
    const uint32_t value = board.Info.SerialNumber == kSerialNeedingStartupFix ? 8 : 0;
    return COMMON_Write32(handle, reg::kEbonyStartup, value) == 0 ? 0 : QARN_DGTZ_CommError;
}

// Every pair with a requested channel gets its selection; the pair is then
// routed when either of its channels is enabled.
int Ebony_SetChannelSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask) {
    const auto channels = static_cast<uint32_t>(boardRecord(handle).Channels);
    uint32_t enabled = 0;
    if (COMMON_Read32(handle, reg::kChannelEnableMask, &enabled) != 0) return QARN_DGTZ_CommError;
    uint32_t pairs = 0, enabledPairs = 0;
    for (uint32_t pair = 0; 2 * pair < std::min(channels, kChannelBlocks); ++pair) {
        const uint32_t first = 2 * pair;
        if ((enabled >> first) & kPairSelection) enabledPairs |= 1u << pair;
        const uint32_t requested = (mask >> first) & kPairSelection;
        if (requested == 0) continue;
        if (COMMON_WriteRegisterBitMask(handle,
                                        reg::channelRegister(reg::kChannelPairSelfTrigger, first),
                                        requested, kPairSelection) != 0)
            return QARN_DGTZ_CommError;
        pairs |= 1u << pair;
    }
    const uint32_t pairBits = lowBitsMask(channels > 0 ? channels - 1 : 0);
    return routeSelfTriggers(handle, mode, pairs & enabledPairs, pairs & pairBits);
}

// A channel triggers when its pair register selects it; its routing is then
// that of its pair.  Both channels of a pair share the even channel's
// register.
int Ebony_GetChannelSelfTrigger(int handle, uint32_t channel, QARN_DGTZ_TriggerMode* mode) {
    if (channelOutOfRange(boardRecord(handle), channel)) return QARN_DGTZ_InvalidChannel;
    uint32_t selection = 0;
    if (int code =
            readBlockRegister16(handle, reg::kChannelPairSelfTrigger, channel & ~1u, &selection);
        code != 0)
        return code;
    if (!(selection & (1u << (channel % 2)))) {
        *mode = QARN_DGTZ_TRGMODE_DISABLED;
        return 0;
    }
    return readSelfTriggerRoute(handle, channel / 2, mode);
}

// Starts the converter calibration and waits until every converter channel
// reports it done.
int Ebony_Calibrate(int handle) {
    uint32_t info = 0;
    if (COMMON_Read32(handle, reg::kBoardInfo, &info) != 0) return QARN_DGTZ_CommError;
    const uint32_t converters = std::min((info >> 16) & 0xFF, kChannelBlocks);
    if (COMMON_Write32(handle, reg::kCalibrationControl, kStartCalibration) != 0)
        return QARN_DGTZ_CommError;
    for (uint32_t ch = 0; ch < converters; ++ch) {
        if (int code = COMMON_WaitSPIFree(handle, ch); code != 0) return code;
        if (int code = COMMON_WaitBITStatus(handle, reg::channelRegister(reg::kChannelStatus, ch),
                                            kCalibrationDone, 1);
            code != 0)
            return code;
    }
    return 0;
}

// Sixteen channels: the mask of channels 0..7 is in header word 1, that of
// channels 8..15 in the top byte of word 2.  Zero-suppressed Ebony data is not
// decoded.
int Ebony_DecodeEvent(int handle, const char* event, void** record) {
    (void)handle;
    decoding::EventHeader header;
    if (int code = decoding::readHeader(event, &header); code != 0) return code;
    if (header.zeroSuppressed()) return QARN_DGTZ_NotYetImplemented;
    const uint32_t mask =
        (header.words[2] >> decoding::kEbonyHighMaskShift) << 8 | header.channelMask();
    return decoding::decodePlain16(header, record, mask, 16, kSampleBits);
}

}  // extern "C"
