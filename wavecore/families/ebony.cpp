// Ebony boards: up to 16 channels of 14-bit samples.  The channel memory is
// counted in blocks of 10 samples, and every event carries one block more
// than its record length.
#include <bit>

#include "acquisition_rules.hpp"
#include "board.hpp"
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
    .freeEvent = freeUINT16EventRecord,
    .setChannelEnableMask = Cedar_SetChannelEnableMask,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

// The desktop unit needs one start-up setting, which depends on the unit.
int Ebony_InitRoutine(int handle) {
    const DigitizerEntry& board = boardRecord(handle);
    if (board.HardwareModel != QARN_DGTZ_MODEL_EBONY_DESKTOP) return 0;
    const uint32_t value = board.Info.SerialNumber == kSerialNeedingStartupFix ? 8 : 0;
    return COMMON_Write32(handle, reg::kEbonyStartup, value) == 0 ? 0 : QARN_DGTZ_CommError;
}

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

}  // extern "C"
