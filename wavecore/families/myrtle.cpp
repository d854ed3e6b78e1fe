// Myrtle boards: 10-bit samples packed three to a word; in DES mode the odd
// channels sample on both clock edges and the even channels are idle.
#include <algorithm>

#include "acquisition_rules.hpp"
#include "board.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

int myrtleGeometry(int handle, BufferGeometry* geometry) {
    bool des = false;
    if (readDesMode(handle, &des) != 0) return QARN_DGTZ_CommError;
    *geometry = bufferGeometry(GeometryFamily::Myrtle, boardRecord(handle).MemorySizeCode, des);
    return 0;
}

// The post-trigger register counts units of 16 samples (32 in DES mode),
// and the board adds a latency of 4 units to what is programmed.
constexpr int64_t kPostTriggerLatency = 4;

int myrtlePostTriggerUnit(int handle, uint64_t* unit) {
    return desDependent(handle, 16, 32, unit);
}

}  // namespace

const FamilyOps kMyrtleOps = {
    .name = "Myrtle",
    .setRecordLength = Myrtle_SetRecordLength,
    .getRecordLength = Myrtle_GetRecordLength,
    .setPostTriggerSize = Myrtle_SetPostTriggerSize,
    .getPostTriggerSize = Myrtle_GetPostTriggerSize,
    .mallocReadoutBuffer = Myrtle_MallocReadoutBuffer,
    .allocateEvent = Myrtle_AllocateEvent,
    .freeEvent = freeUINT16EventRecord,
    .setChannelEnableMask = Cedar_SetChannelEnableMask,
    .evenChannelsIdleInDesMode = true,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Myrtle_SetRecordLength(int handle, uint32_t samples) {
    return setBufferedRecordLength(handle, myrtleGeometry, samples);
}

int Myrtle_GetRecordLength(int handle, uint32_t* samples) {
    return getBufferedRecordLength(handle, myrtleGeometry, samples);
}

// A share too small to cover the latency programs no delay at all.
int Myrtle_SetPostTriggerSize(int handle, uint8_t percent) {
    uint64_t unit = 0;
    if (int code = myrtlePostTriggerUnit(handle, &unit); code != 0) return code;
    return setPostTrigger(handle, Myrtle_GetRecordLength, [unit, percent](uint64_t length) {
        const int64_t units =
            static_cast<int64_t>(ceilDiv(length * percent, 100 * unit)) - kPostTriggerLatency;
        return units < 0 || static_cast<uint64_t>(units) > length ? uint64_t{0}
                                                                  : static_cast<uint64_t>(units);
    });
}

int Myrtle_GetPostTriggerSize(int handle, uint8_t* percent) {
    uint64_t unit = 0;
    if (int code = myrtlePostTriggerUnit(handle, &unit); code != 0) return code;
    return getPostTrigger(handle, Myrtle_GetRecordLength, percent,
                          [unit](double length, double value) {
                              return (value + kPostTriggerLatency) * 100 * double(unit) / length;
                          });
}

// Olive boards use this size as well, with Myrtle's record length.
int Myrtle_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    return readoutBufferSize(handle, Myrtle_GetRecordLength, bytes,
                             [](uint64_t length) { return 8 * (4 * (7 * length / 3) + 142); });
}

int Myrtle_AllocateEvent(int handle, void** event) {
    return allocateEnabledChannels(handle, Myrtle_GetRecordLength, 8, SampleWidth::Bits16, event);
}

}  // extern "C"
