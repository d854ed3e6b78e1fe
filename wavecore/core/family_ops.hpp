// Per-family dispatch.  Every family has one read-only table of the
// functions that serve it; the entry points route through the table of the
// board's family code.  A null member means the operation is not allowed for
// that family (-17).  Poplar and Spruce use Cedar's table, Rowan uses Alder's.
// Where DPP firmware changes a route, the entry point says so next to the
// lookup.
#pragma once

#include <cstdint>

#include "wavecore_family.h"

namespace wavecore {

// The zero-length-encoding firmware of a family: record length, readout
// buffer, channel events and waveforms, parameters.  The entry points use
// it on boards whose record says they run that firmware (ZleFirmware).
struct ZleOps {
    int (*setRecordLength)(int handle, uint32_t samples) = nullptr;
    int (*getRecordLength)(int handle, uint32_t* samples) = nullptr;
    int (*readoutBufferSize)(int handle, uint32_t* bytes) = nullptr;
    int (*getEvents)(char* buffer, uint32_t bufferSize, ZLEEvent** events,
                     uint32_t* counts) = nullptr;
    int (*mallocEvents)(int handle, ZLEEvent** events, uint32_t* bytes) = nullptr;
    int (*freeEvents)(ZLEEvent** events) = nullptr;
    int (*mallocWaveforms)(int handle, ZLEWaveform** waveform, uint32_t* bytes) = nullptr;
    int (*freeWaveforms)(ZLEWaveform** waveform) = nullptr;
    int (*decodeWaveforms)(const ZLEEvent* event, ZLEWaveform* waveform) = nullptr;
    int (*setParameters)(int handle, uint32_t channelMask, const ZLEParams* params) = nullptr;
};

extern const ZleOps kMyrtleZleOps;

struct FamilyOps {
    const char* name = nullptr;

    // Start-up routine run at open and after a reset (Olive, Ebony).
    int (*initRoutine)(int handle) = nullptr;

    // Record length, post-trigger, buffers and events of standard firmware.
    int (*setRecordLength)(int handle, uint32_t samples) = nullptr;
    int (*getRecordLength)(int handle, uint32_t* samples) = nullptr;
    int (*setPostTriggerSize)(int handle, uint8_t percent) = nullptr;
    int (*getPostTriggerSize)(int handle, uint8_t* percent) = nullptr;
    int (*mallocReadoutBuffer)(int handle, uint32_t* bytes) = nullptr;
    int (*allocateEvent)(int handle, void** event) = nullptr;
    int (*decodeEvent)(int handle, const char* event, void** record) = nullptr;
    int (*freeEvent)(void** record) = nullptr;
    int (*setEventPackaging)(int handle, int mode) = nullptr;
    int (*getEventPackaging)(int handle, int* mode) = nullptr;

    // Channel settings.
    int (*setChannelEnableMask)(int handle, uint32_t mask) = nullptr;
    int (*setChannelSelfTrigger)(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask) = nullptr;
    int (*getChannelSelfTrigger)(int handle, uint32_t channel,
                                 QARN_DGTZ_TriggerMode* mode) = nullptr;
    int (*setChannelDCOffset)(int handle, uint32_t channel, uint32_t value) = nullptr;
    int (*getChannelDCOffset)(int handle, uint32_t channel, uint32_t* value) = nullptr;
    int (*setChannelTriggerThreshold)(int handle, uint32_t channel, uint32_t value) = nullptr;
    int (*getChannelTriggerThreshold)(int handle, uint32_t channel, uint32_t* value) = nullptr;
    int (*setZeroSuppressionMode)(int handle, QARN_DGTZ_ZS_Mode mode) = nullptr;
    int (*setChannelZSParams)(int handle, uint32_t channel, QARN_DGTZ_ThresholdWeight weight,
                              int32_t threshold, int32_t samples) = nullptr;
    int (*getChannelZSParams)(int handle, uint32_t channel, QARN_DGTZ_ThresholdWeight* weight,
                              int32_t* threshold, int32_t* samples) = nullptr;
    int (*setAnalogMonitor)(int handle, QARN_DGTZ_AnalogMonitorOutputMode mode) = nullptr;
    int (*getAnalogMonitor)(int handle, QARN_DGTZ_AnalogMonitorOutputMode* mode) = nullptr;

    // Dual-edge sampling and calibration.
    int (*setDESMode)(int handle, int on) = nullptr;
    int (*calibrate)(int handle, int channels) = nullptr;

    // Zero-length-encoding firmware, where the family has one.
    const ZleOps* zle = nullptr;

    // With DES mode on, the even channels of these boards are not sampled:
    // channel settings of an even channel give -13.
    bool evenChannelsIdleInDesMode = false;

    // Boards whose chips need setting up (Larch): steps run last at open,
    // after the common steps of a reset, and ahead of a software start.
    int (*openRoutine)(int handle) = nullptr;
    int (*resetRoutine)(int handle) = nullptr;
    int (*startRoutine)(int handle) = nullptr;
    // A trigger edge per channel (Larch); other boards have one edge for the
    // whole board in the board configuration.
    int (*setTriggerPolarity)(int handle, uint32_t channel,
                              QARN_DGTZ_TriggerPolarity edge) = nullptr;
};

extern const FamilyOps kCedarOps;
extern const FamilyOps kBirchOps;
extern const FamilyOps kFirOps;
extern const FamilyOps kAlderOps;
extern const FamilyOps kHazelOps;
extern const FamilyOps kMyrtleOps;
extern const FamilyOps kHollyOps;
extern const FamilyOps kOliveOps;
extern const FamilyOps kLarchOps;
extern const FamilyOps kEbonyOps;

// The table of a family code; nullptr for code 10 and codes no family uses.
const FamilyOps* familyOps(int familyCode);

}  // namespace wavecore
