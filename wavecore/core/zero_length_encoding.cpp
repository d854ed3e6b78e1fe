// Entry points of the zero-length-encoding firmware.  They serve the
// families whose table names such a firmware (Myrtle); on a board of such a
// family that runs its standard firmware they do nothing.
#include <algorithm>

#include "board.hpp"
#include "family_ops.hpp"

namespace wavecore {

namespace {

QARN_DGTZ_ErrorCode code(int value) {
    return static_cast<QARN_DGTZ_ErrorCode>(value);
}

enum class ZleRoute { NotAllowed, StandardFirmware, Zle };

// The ZLE functions of the board, when it runs that firmware.
ZleRoute zleRoute(int handle, const ZleOps** ops) {
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* family = familyOps(board.FamilyCode);
    if (family == nullptr || family->zle == nullptr) return ZleRoute::NotAllowed;
    *ops = family->zle;
    return board.ZleFirmware ? ZleRoute::Zle : ZleRoute::StandardFirmware;
}

// Checks the handle and follows the route: `call(ops)` for a board with the
// ZLE firmware, `standard()` for one without it, -17 for other families.
template <class Call, class Standard>
QARN_DGTZ_ErrorCode routeZle(int handle, Call call, Standard standard) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const ZleOps* ops = nullptr;
    switch (zleRoute(handle, &ops)) {
        case ZleRoute::NotAllowed:
            return QARN_DGTZ_FunctionNotAllowed;
        case ZleRoute::StandardFirmware:
            standard();
            return QARN_DGTZ_Success;
        case ZleRoute::Zle:
            break;
    }
    return code(call(*ops));
}

void nothing() {}

}  // namespace

}  // namespace wavecore

using namespace wavecore;

extern "C" {

// Without the ZLE firmware there are no channel events: every count is 0.
QARN_DGTZ_ErrorCode QARN_DGTZ_GetZLEEvents(int handle, char* buffer, uint32_t bufferSize,
                                           ZLEEvent** events, uint32_t* counts) {
    return routeZle(
        handle,
        [&](const ZleOps& ops) { return ops.getEvents(buffer, bufferSize, events, counts); },
        [counts] {
            if (counts != nullptr) std::fill_n(counts, QARN_DGTZ_ZLE_CHANNELS, 0u);
        });
}

QARN_DGTZ_ErrorCode QARN_DGTZ_MallocZLEEvents(int handle, ZLEEvent** events,
                                              uint32_t* allocatedBytes) {
    return routeZle(
        handle, [&](const ZleOps& ops) { return ops.mallocEvents(handle, events, allocatedBytes); },
        [&] {
            if (events != nullptr) std::fill_n(events, QARN_DGTZ_ZLE_CHANNELS, nullptr);
            if (allocatedBytes != nullptr) *allocatedBytes = 0;
        });
}

QARN_DGTZ_ErrorCode QARN_DGTZ_FreeZLEEvents(int handle, ZLEEvent** events) {
    return routeZle(
        handle, [&](const ZleOps& ops) { return ops.freeEvents(events); }, nothing);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_MallocZLEWaveforms(int handle, ZLEWaveform** waveform,
                                                 uint32_t* allocatedBytes) {
    return routeZle(
        handle,
        [&](const ZleOps& ops) { return ops.mallocWaveforms(handle, waveform, allocatedBytes); },
        [&] {
            if (waveform != nullptr) *waveform = nullptr;
            if (allocatedBytes != nullptr) *allocatedBytes = 0;
        });
}

QARN_DGTZ_ErrorCode QARN_DGTZ_FreeZLEWaveforms(int handle, ZLEWaveform** waveform) {
    return routeZle(
        handle, [&](const ZleOps& ops) { return ops.freeWaveforms(waveform); }, nothing);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_DecodeZLEWaveforms(int handle, const ZLEEvent* event,
                                                 ZLEWaveform* waveform) {
    return routeZle(
        handle, [&](const ZleOps& ops) { return ops.decodeWaveforms(event, waveform); }, nothing);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetZLEParameters(int handle, uint32_t channelMask,
                                               const ZLEParams* params) {
    return routeZle(
        handle, [&](const ZleOps& ops) { return ops.setParameters(handle, channelMask, params); },
        nothing);
}

}  // extern "C"
