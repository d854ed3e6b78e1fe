// Olive boards: two inputs, each sampled by four interleaved converter cores
// in dual-edge mode.  The board works only in DES mode; its record length
// and post-trigger are those of Myrtle on half the samples.
#include "acquisition_rules.hpp"
#include "board.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

// 0 with DES mode on, -2 with it off, -1 when it cannot be read.
int requireDesMode(int handle) {
    bool des = false;
    if (readDesMode(handle, &des) != 0) return QARN_DGTZ_CommError;
    return des ? 0 : QARN_DGTZ_GenericError;
}

// Enabling an input enables its sampling converter blocks.
int setOliveChannelEnableMask(int handle, uint32_t mask) {
    return Cedar_SetChannelEnableMask(handle,
                                      oliveEnableBlocks(mask, boardRecord(handle).Channels));
}

int oliveRecordLength(int handle, uint32_t* samples) {
    return QARN_DGTZ_GetRecordLength(handle, samples, 0) == 0 ? 0 : QARN_DGTZ_CommError;
}

}  // namespace

const FamilyOps kOliveOps = {
    .name = "Olive",
    .initRoutine = Olive_InitRoutine,
    .setRecordLength = Olive_SetRecordLength,
    .getRecordLength = Olive_GetRecordLength,
    .setPostTriggerSize = Olive_SetPostTriggerSize,
    .getPostTriggerSize = Olive_GetPostTriggerSize,
    .mallocReadoutBuffer = Myrtle_MallocReadoutBuffer,
    .allocateEvent = Olive_AllocateEvent,
    .freeEvent = freeUINT16EventRecord,
    .setChannelEnableMask = setOliveChannelEnableMask,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

// Olive boards are usable only after DES mode is switched on and the
// converter cores are loaded with their calibration constants from flash;
// until the calibration support is available, opening one is refused.
int Olive_InitRoutine(int handle) {
    (void)handle;
    return QARN_DGTZ_FunctionNotAllowed;
}

int Olive_SetRecordLength(int handle, uint32_t samples) {
    if (int code = requireDesMode(handle); code != 0) return code;
    const uint64_t half = (uint64_t{samples} + 1) / 2;
    return Myrtle_SetRecordLength(handle, static_cast<uint32_t>(half));
}

int Olive_GetRecordLength(int handle, uint32_t* samples) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    if (int code = requireDesMode(handle); code != 0) return code;
    uint32_t half = 0;
    if (int code = Myrtle_GetRecordLength(handle, &half); code != 0) return code;
    const uint64_t length = uint64_t{half} * 2;
    if (length > UINT32_MAX) return QARN_DGTZ_GenericError;
    *samples = static_cast<uint32_t>(length);
    return 0;
}

int Olive_SetPostTriggerSize(int handle, uint8_t percent) {
    if (int code = requireDesMode(handle); code != 0) return code;
    return Myrtle_SetPostTriggerSize(handle, percent);
}

int Olive_GetPostTriggerSize(int handle, uint8_t* percent) {
    if (int code = requireDesMode(handle); code != 0) return code;
    return Myrtle_GetPostTriggerSize(handle, percent);
}

int Olive_AllocateEvent(int handle, void** event) {
    return allocateEnabledChannels(handle, oliveRecordLength, 2, SampleWidth::Bits16, event);
}

}  // extern "C"
