// Fir boards: 8-bit samples; in DES mode the even channels sample on both
// clock edges and the odd channels are idle.
#include "acquisition_rules.hpp"
#include "board.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

int firGeometry(int handle, BufferGeometry* geometry) {
    bool des = false;
    if (readDesMode(handle, &des) != 0) return QARN_DGTZ_CommError;
    *geometry = bufferGeometry(GeometryFamily::Fir, boardRecord(handle).MemorySizeCode, des);
    return 0;
}

// Samples per post-trigger unit: 8, or 16 in DES mode.
int firPostTriggerUnit(int handle, uint64_t* unit) {
    return desDependent(handle, 8, 16, unit);
}

}  // namespace

const FamilyOps kFirOps = {
    .name = "Fir",
    .setRecordLength = Fir_SetRecordLength,
    .getRecordLength = Fir_GetRecordLength,
    .setPostTriggerSize = Fir_SetPostTriggerSize,
    .getPostTriggerSize = Fir_GetPostTriggerSize,
    .mallocReadoutBuffer = Fir_MallocReadoutBuffer,
    .allocateEvent = Fir_AllocateEvent,
    .freeEvent = freeUINT8EventRecord,
    .setChannelEnableMask = Fir_SetChannelEnableMask,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Fir_SetRecordLength(int handle, uint32_t samples) {
    return setBufferedRecordLength(handle, firGeometry, samples);
}

int Fir_GetRecordLength(int handle, uint32_t* samples) {
    return getBufferedRecordLength(handle, firGeometry, samples);
}

int Fir_SetPostTriggerSize(int handle, uint8_t percent) {
    uint64_t unit = 0;
    if (int code = firPostTriggerUnit(handle, &unit); code != 0) return code;
    return setPostTrigger(handle, Fir_GetRecordLength, [unit, percent](uint64_t length) {
        return length / unit * percent / 100;
    });
}

int Fir_GetPostTriggerSize(int handle, uint8_t* percent) {
    uint64_t unit = 0;
    if (int code = firPostTriggerUnit(handle, &unit); code != 0) return code;
    return getPostTrigger(
        handle, Fir_GetRecordLength, percent,
        [unit](double length, double value) { return value * double(unit) / length * 100; });
}

int Fir_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    return readoutBufferSize(handle, Fir_GetRecordLength, bytes,
                             [](uint64_t length) { return 8 * (8 * length + 138); });
}

int Fir_AllocateEvent(int handle, void** event) {
    const uint32_t channels = static_cast<uint32_t>(boardRecord(handle).Channels);
    return allocateEnabledChannels(handle, Fir_GetRecordLength, channels, SampleWidth::Bits8,
                                   event);
}

// Eight channels at most; in DES mode only the sampling (even) channels may
// be enabled.
int Fir_SetChannelEnableMask(int handle, uint32_t mask) {
    if (mask > 0xFF) return QARN_DGTZ_InvalidParam;
    if (int code = COMMON_ValidateBitMask(handle, mask); code != 0) return code;
    return COMMON_TraslateErrorCode(COMMON_Write32(handle, reg::kChannelEnableMask, mask));
}

}  // extern "C"
