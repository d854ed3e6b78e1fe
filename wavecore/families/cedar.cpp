// Cedar boards (Poplar and Spruce boards use the same functions).
#include "acquisition_rules.hpp"
#include "board.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

int cedarGeometry(int handle, BufferGeometry* geometry) {
    *geometry = bufferGeometry(GeometryFamily::Cedar, boardRecord(handle).MemorySizeCode, false);
    return 0;
}

}  // namespace

const FamilyOps kCedarOps = {
    .name = "Cedar",
    .setRecordLength = Cedar_SetRecordLength,
    .getRecordLength = Cedar_GetRecordLength,
    .setPostTriggerSize = Cedar_SetPostTriggerSize,
    .getPostTriggerSize = Cedar_GetPostTriggerSize,
    .mallocReadoutBuffer = Cedar_MallocReadoutBuffer,
    .allocateEvent = Cedar_AllocateEvent,
    .freeEvent = freeUINT16EventRecord,
    .setChannelEnableMask = Cedar_SetChannelEnableMask,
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
    return setPostTrigger(handle, Cedar_GetRecordLength, [percent](uint64_t length) {
        return ceilDiv(length * percent, 100) / 2;
    });
}

int Cedar_GetPostTriggerSize(int handle, uint8_t* percent) {
    return getPostTrigger(handle, Cedar_GetRecordLength, percent,
                          [](double length, double value) { return 2 * value / length * 100; });
}

int Cedar_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    return readoutBufferSize(handle, Cedar_GetRecordLength, bytes,
                             [](uint64_t length) { return 8 * (2 * length + 138); });
}

int Cedar_AllocateEvent(int handle, void** event) {
    return allocateEnabledChannels(handle, Cedar_GetRecordLength, 8, SampleWidth::Bits16, event);
}

// The PSD firmware of the first Alder board variant acquires the even
// channels only.
int Cedar_SetChannelEnableMask(int handle, uint32_t mask) {
    const DigitizerEntry& board = boardRecord(handle);
    if (familyOps(board.FamilyCode) == &kAlderOps && board.FirmwareCode == firmware::kAlderPsd &&
        board.VariantFlag == 0)
        mask &= 0x55;
    return COMMON_TraslateErrorCode(COMMON_Write32(handle, reg::kChannelEnableMask, mask));
}

}  // extern "C"
