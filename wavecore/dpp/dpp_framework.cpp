// Generic entry points of the pulse-processing firmware.  Boards with DPP
// firmware are identified at open, but their parameter programming,
// aggregation planning and event decoding are not part of this library
// build: every such call is refused as not allowed for the module.
#include "board.hpp"

extern "C" {

QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPEventAggregation(int handle, int32_t threshold,
                                                     int32_t maxSize) {
    (void)threshold;
    (void)maxSize;
    if (int code = COMMON_CheckHandle(handle); code != 0)
        return static_cast<QARN_DGTZ_ErrorCode>(code);
    return QARN_DGTZ_FunctionNotAllowed;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPPreTriggerSize(int handle, int32_t channel, uint32_t samples) {
    (void)channel;
    (void)samples;
    if (int code = COMMON_CheckHandle(handle); code != 0)
        return static_cast<QARN_DGTZ_ErrorCode>(code);
    return QARN_DGTZ_FunctionNotAllowed;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPPreTriggerSize(int handle, int32_t channel, uint32_t* samples) {
    (void)channel;
    (void)samples;
    if (int code = COMMON_CheckHandle(handle); code != 0)
        return static_cast<QARN_DGTZ_ErrorCode>(code);
    return QARN_DGTZ_FunctionNotAllowed;
}

}  // extern "C"
