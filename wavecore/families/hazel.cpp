// Hazel boards: 64 channels in 8 groups of 8; enables, triggers and the
// event layout work per group.
#include "acquisition_rules.hpp"
#include "board.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

constexpr uint32_t kGroups = 8;
constexpr uint32_t kChannelsPerGroup = 8;

int hazelGeometry(int handle, BufferGeometry* geometry) {
    *geometry = bufferGeometry(GeometryFamily::Hazel, boardRecord(handle).MemorySizeCode, false);
    return 0;
}

// The decimation factor last set; the board runs undecimated until one is.
uint64_t decimationFactor(int handle) {
    const int32_t factor = boardRecord(handle).DecimationFactor;
    return factor > 0 ? static_cast<uint64_t>(factor) : 1;
}

}  // namespace

const FamilyOps kHazelOps = {
    .name = "Hazel",
    .setRecordLength = Hazel_SetRecordLength,
    .getRecordLength = Hazel_GetRecordLength,
    .setPostTriggerSize = Hazel_SetPostTriggerSize,
    .getPostTriggerSize = Hazel_GetPostTriggerSize,
    .mallocReadoutBuffer = Hazel_MallocReadoutBuffer,
    .allocateEvent = Hazel_AllocateEvent,
    .freeEvent = freeUINT16EventRecord,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Hazel_SetRecordLength(int handle, uint32_t samples) {
    return setBufferedRecordLength(handle, hazelGeometry, samples);
}

int Hazel_GetRecordLength(int handle, uint32_t* samples) {
    return getBufferedRecordLength(handle, hazelGeometry, samples);
}

// The post-trigger register counts decimated samples.
int Hazel_SetPostTriggerSize(int handle, uint8_t percent) {
    const uint64_t factor = decimationFactor(handle);
    return setPostTrigger(handle, Hazel_GetRecordLength, [factor, percent](uint64_t length) {
        return ceilDiv(length * factor * percent, 100);
    });
}

int Hazel_GetPostTriggerSize(int handle, uint8_t* percent) {
    const double factor = double(decimationFactor(handle));
    return getPostTrigger(
        handle, Hazel_GetRecordLength, percent,
        [factor](double length, double value) { return value / factor / length * 100; });
}

int Hazel_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    return readoutBufferSize(handle, Hazel_GetRecordLength, bytes,
                             [](uint64_t length) { return 128 * length + 8720; });
}

// Every channel of an enabled group gets an array.
int Hazel_AllocateEvent(int handle, void** event) {
    if (event == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t length = 0, groups = 0;
    if (Hazel_GetRecordLength(handle, &length) != 0) return QARN_DGTZ_CommError;
    if (QARN_DGTZ_GetGroupEnableMask(handle, &groups) != 0) return QARN_DGTZ_CommError;
    uint64_t channels = 0;
    for (uint32_t g = 0; g < kGroups; ++g)
        if ((groups >> g) & 1) channels |= uint64_t{0xFF} << (g * kChannelsPerGroup);
    return allocateUINT16Event(channels, length, event);
}

int Hazel_SetGroupEnableMask(int handle, uint32_t mask) {
    if (mask > 0xFF) return QARN_DGTZ_InvalidChannel;
    return COMMON_TraslateErrorCode(COMMON_Write32(handle, reg::kChannelEnableMask, mask));
}

}  // extern "C"
