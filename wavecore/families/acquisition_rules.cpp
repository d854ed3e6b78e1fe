#include "acquisition_rules.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "event_records.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

constexpr int kOtherSizes = -1;            // any memory size code not listed before
constexpr uint32_t kLargestDivision = 10;  // the memory is cut into at most 2^10 buffers

struct GeometryRow {
    GeometryFamily family;
    int memorySizeCode;
    bool altMode;
    BufferGeometry geometry;
};

// Samples per buffer at 1024 buffers (B), custom-size unit (u) and longest
// accepted record length of each family.  Alder accepts up to its whole
// channel memory; Myrtle in DES mode stops at the length it takes without.
// Fir picks its buffer without regard to DES mode but reports a whole buffer
// twice as long in DES mode, where both clock edges fill it.
constexpr GeometryRow kGeometries[] = {
    {GeometryFamily::Alder, 2, false, {1024, 4, 1, 1024u << 10, false, false, 1}},
    {GeometryFamily::Alder, 2, true, {1280, 5, 1, 1280u << 10, false, false, 1}},
    {GeometryFamily::Alder, kOtherSizes, false, {8192, 4, 1, 8192u << 10, false, false, 1}},
    {GeometryFamily::Alder, kOtherSizes, true, {10240, 5, 1, 10240u << 10, false, false, 1}},
    {GeometryFamily::Birch, kOtherSizes, false, {2048, 8, 1, 2097152, false, false, 1}},
    {GeometryFamily::Cedar, 1, false, {512, 2, 1, 524288, false, false, 1}},
    {GeometryFamily::Cedar, kOtherSizes, false, {4096, 2, 1, 4194304, false, false, 1}},
    {GeometryFamily::Fir, kOtherSizes, false, {4096, 8, 1, 4194304, true, false, 1}},
    {GeometryFamily::Fir, kOtherSizes, true, {4096, 16, 1, 4194304, true, false, 2}},
    {GeometryFamily::Hazel, 2, false, {192, 3, 2, 196608, false, true, 1}},
    {GeometryFamily::Hazel, kOtherSizes, false, {1536, 3, 2, 1572864, false, true, 1}},
    {GeometryFamily::Myrtle, 2, false, {1792, 7, 1, 1835008, true, false, 1}},
    {GeometryFamily::Myrtle, 2, true, {3584, 14, 1, 1835008, true, false, 1}},
    {GeometryFamily::Myrtle, kOtherSizes, false, {14336, 7, 1, 14680064, true, false, 1}},
    {GeometryFamily::Myrtle, kOtherSizes, true, {28672, 14, 1, 14680064, true, false, 1}},
};

// B x 2^(10 - N) for the value N of the buffer organisation register; a
// value above 10 divides further, down to nothing.
uint64_t wholeBufferSamples(uint64_t bufferSamples, uint32_t division) {
    if (division <= kLargestDivision) return bufferSamples << (kLargestDivision - division);
    const uint32_t shift = division - kLargestDivision;
    return shift >= 64 ? 0 : bufferSamples >> shift;
}

}  // namespace

BufferGeometry bufferGeometry(GeometryFamily family, int memorySizeCode, bool altMode) {
    // Families without an alternative mode ignore it.
    const bool hasAltMode = family == GeometryFamily::Alder || family == GeometryFamily::Fir ||
                            family == GeometryFamily::Myrtle;
    if (!hasAltMode) altMode = false;
    for (const auto& row : kGeometries) {
        if (row.family != family || row.altMode != altMode) continue;
        if (row.memorySizeCode == memorySizeCode || row.memorySizeCode == kOtherSizes)
            return row.geometry;
    }
    return kGeometries[std::size(kGeometries) - 1]
        .geometry;  // not reached: every family has a catch-all row
}

int setBufferedRecordLength(int handle, GeometryReader readGeometry, uint32_t samples) {
    BufferGeometry g{};
    if (int code = readGeometry(handle, &g); code != 0) return code;

    // 64-bit arithmetic throughout: a length near 2^32 must not wrap into a
    // small one when it is rounded up.
    uint64_t length = samples;
    if (g.roundToUnit) length = ceilDiv(length, g.unitNumerator) * g.unitNumerator;
    if (length > g.largestLength) return QARN_DGTZ_InvalidParam;

    // The smallest buffer (the finest division of the memory) holding the event.
    uint32_t i = 0;
    while (i < kLargestDivision && length > (uint64_t{g.bufferSamples} << i)) ++i;

    uint64_t customSize = 0;
    if (length < (uint64_t{g.bufferSamples} << i)) {
        const uint64_t scaled = length * g.unitDenominator;
        if (g.evenCustomSize) {
            customSize = scaled / g.unitNumerator;
            customSize += customSize & 1;
        } else {
            customSize = ceilDiv(scaled, g.unitNumerator);
        }
    }
    if (COMMON_Write32(handle, reg::kCustomSize, static_cast<uint32_t>(customSize)) != 0)
        return QARN_DGTZ_CommError;
    if (COMMON_Write32(handle, reg::kBufferOrganization, kLargestDivision - i) != 0)
        return QARN_DGTZ_CommError;
    return 0;
}

int getBufferedRecordLength(int handle, GeometryReader readGeometry, uint32_t* samples) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    BufferGeometry g{};
    if (int code = readGeometry(handle, &g); code != 0) return code;
    uint32_t customSize = 0;
    if (COMMON_Read32(handle, reg::kCustomSize, &customSize) != 0) return QARN_DGTZ_CommError;
    uint64_t length = 0;
    if (customSize != 0) {
        length = uint64_t{customSize} * g.unitNumerator / g.unitDenominator;
    } else {
        uint32_t division = 0;
        if (COMMON_Read32(handle, reg::kBufferOrganization, &division) != 0)
            return QARN_DGTZ_CommError;
        length = wholeBufferSamples(uint64_t{g.bufferSamples} * g.wholeBufferScale, division);
    }
    if (length > UINT32_MAX) return QARN_DGTZ_GenericError;
    *samples = static_cast<uint32_t>(length);
    return 0;
}

int desDependent(int handle, uint64_t off, uint64_t on, uint64_t* value) {
    bool des = false;
    if (readDesMode(handle, &des) != 0) return QARN_DGTZ_CommError;
    *value = des ? on : off;
    return 0;
}

int writePostTriggerRegister(int handle, uint64_t value) {
    const uint32_t word = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
    return COMMON_TraslateErrorCode(COMMON_Write32(handle, reg::kPostTrigger, word));
}

int readPostTriggerRegister(int handle, uint32_t* value) {
    return COMMON_Read32(handle, reg::kPostTrigger, value) == 0 ? 0 : QARN_DGTZ_CommError;
}

uint8_t clampedPercent(double percent) {
    if (!(percent > 0)) return 0;  // also NaN
    if (percent > 100) return 100;
    return static_cast<uint8_t>(std::trunc(percent));
}

int storeBufferSize(uint64_t size, uint32_t* bytes) {
    if (size > UINT32_MAX) {
        *bytes = 0;
        return QARN_DGTZ_OutOfMemory;
    }
    *bytes = static_cast<uint32_t>(size);
    return 0;
}

namespace {

// One block holding the record and its cleared arrays.
template <class Record>
int allocateRecord(Record* (*newBlock)(uint64_t, const size_t[], bool), uint64_t channels,
                   uint32_t samples, void** event) {
    size_t lengths[std::size(Record{}.channelData)];
    std::fill(std::begin(lengths), std::end(lengths), size_t{samples});
    Record* record = newBlock(channels, lengths, true);
    if (record == nullptr) return QARN_DGTZ_OutOfMemory;
    *event = record;
    return 0;
}

}  // namespace

int allocateUINT16Event(uint64_t channels, uint32_t samples, void** event) {
    return allocateRecord<UINT16Event>(newUINT16EventBlock, channels, samples, event);
}

int allocateUINT8Event(uint32_t channels, uint32_t samples, void** event) {
    return allocateRecord<UINT8Event>(newUINT8EventBlock, channels, samples, event);
}

int readEnabledChannels(int handle, uint32_t* mask) {
    return QARN_DGTZ_GetChannelEnableMask(handle, mask) == 0 ? 0 : QARN_DGTZ_CommError;
}

int allocateEnabledChannels(int handle, RecordLengthReader readLength, uint32_t channelLimit,
                            SampleWidth width, void** event) {
    if (event == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t length = 0, enabled = 0;
    if (readLength(handle, &length) != 0) return QARN_DGTZ_CommError;
    if (readEnabledChannels(handle, &enabled) != 0) return QARN_DGTZ_CommError;
    enabled &= lowBitsMask(channelLimit);
    return width == SampleWidth::Bits16 ? allocateUINT16Event(enabled, length, event)
                                        : allocateUINT8Event(enabled, length, event);
}

}  // namespace wavecore
