// Record length, post-trigger, readout-buffer size and event allocation of
// the standard firmware.  The families differ in their constants and in a
// few formulas; the procedures are shared and live here once.
#pragma once

#include <cstdint>

#include "board.hpp"

namespace wavecore {

// Each channel's memory is divided into 2^N equal buffers (N = 0..10) and an
// event occupies one buffer; the custom-size register can shorten the event
// below the buffer, in units of unitNumerator / unitDenominator samples.
struct BufferGeometry {
    uint32_t bufferSamples;     // samples one buffer holds when N = 10
    uint32_t unitNumerator;     // samples per custom-size unit ...
    uint32_t unitDenominator;   // ... as a fraction (Hazel: 3/2)
    uint32_t largestLength;     // longest record length the family accepts
    bool roundToUnit;           // the length is first rounded up to whole units
    bool evenCustomSize;        // custom size floor(R / u), made even (Hazel)
    uint32_t wholeBufferScale;  // factor on the read-back of a whole buffer
};

enum class GeometryFamily { Alder, Birch, Cedar, Fir, Hazel, Myrtle };

// The geometry of a family for the board's memory size code; `altMode` is
// the pack-2.5 packaging on Alder and DES mode on Fir and Myrtle.
BufferGeometry bufferGeometry(GeometryFamily family, int memorySizeCode, bool altMode);

// Reads what the geometry depends on (packaging, DES state): 0 or -1.
using GeometryReader = int (*)(int handle, BufferGeometry* geometry);

// Programs the buffer organisation and custom size for a record length:
// 0, -1 for a failed write, -3 beyond the family's longest length.
int setBufferedRecordLength(int handle, GeometryReader readGeometry, uint32_t samples);
// The record length the two registers describe: 0, -1 for a failed read,
// -2 for register contents that describe no representable length.
int getBufferedRecordLength(int handle, GeometryReader readGeometry, uint32_t* samples);

// A value that depends on DES mode: `off` or `on`; 0, or -1 when the DES
// state cannot be read.
int desDependent(int handle, uint64_t off, uint64_t on, uint64_t* value);

// The family's own record-length read-back.
using RecordLengthReader = int (*)(int handle, uint32_t* samples);

// The post-trigger register: write (translated status) and read (0 or -1).
int writePostTriggerRegister(int handle, uint64_t value);
int readPostTriggerRegister(int handle, uint32_t* value);
// A post-trigger percentage computed from the register, kept within 0..100.
uint8_t clampedPercent(double percent);

// Post-trigger setter: the record length is read first (its failure is
// returned before anything is written), then `toRegister(R)` is written.
template <class ToRegister>
int setPostTrigger(int handle, RecordLengthReader readLength, ToRegister toRegister) {
    uint32_t length = 0;
    if (int code = readLength(handle, &length); code != 0) return code;
    return writePostTriggerRegister(handle, toRegister(uint64_t{length}));
}

// Post-trigger read-back: `toPercent(R, reg)`, or 0 for a record length of 0.
template <class ToPercent>
int getPostTrigger(int handle, RecordLengthReader readLength, uint8_t* percent,
                   ToPercent toPercent) {
    if (percent == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t length = 0, value = 0;
    if (int code = readLength(handle, &length); code != 0) return code;
    if (int code = readPostTriggerRegister(handle, &value); code != 0) return code;
    *percent = length == 0 ? 0 : clampedPercent(toPercent(double(length), double(value)));
    return 0;
}

// ceil(a / b) for b > 0.
constexpr uint64_t ceilDiv(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

// Stores a readout-buffer size that the 32-bit size output can carry: 0, or
// -22 (size output 0) for a buffer larger than can be allocated.
int storeBufferSize(uint64_t size, uint32_t* bytes);

// Readout-buffer size: the maximum events per block transfer times the bytes
// one event of record length R can take, `bytesPerEvent(R)`.  A failed read
// of the record length or of the event count is returned (size output 0).
template <class BytesPerEvent>
int readoutBufferSize(int handle, RecordLengthReader readLength, uint32_t* bytes,
                      BytesPerEvent bytesPerEvent) {
    if (bytes == nullptr) return QARN_DGTZ_InvalidParam;
    *bytes = 0;
    uint32_t length = 0, events = 0;
    if (int code = readLength(handle, &length); code != 0) return code;
    if (QARN_DGTZ_GetMaxNumEventsBLT(handle, &events) != 0) return QARN_DGTZ_CommError;
    return storeBufferSize(uint64_t{events} * bytesPerEvent(uint64_t{length}), bytes);
}

// A zero-filled event record with an array of `samples` samples for every
// channel whose bit is set in `channels` (bit i: entry i); channelSize stays
// 0.  -22 when an allocation fails, with nothing left allocated.
int allocateUINT16Event(uint64_t channels, uint32_t samples, void** event);
int allocateUINT8Event(uint32_t channels, uint32_t samples, void** event);

// The enabled channels as a mask of channels (Olive included): 0 or -1.
int readEnabledChannels(int handle, uint32_t* mask);

enum class SampleWidth { Bits8, Bits16 };

// An empty record for the board's current settings: an array of R samples
// (R from `readLength`) for every enabled channel below `channelLimit`.
// -1 when the record length or the enable mask cannot be read, -22 when an
// allocation fails.
int allocateEnabledChannels(int handle, RecordLengthReader readLength, uint32_t channelLimit,
                            SampleWidth width, void** event);

}  // namespace wavecore
