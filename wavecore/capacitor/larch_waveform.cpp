// Larch waveform events: the event record, decoding, and the pedestal and
// time corrections.
//
// After the four header words (word 0 bits 27..0: size in words; word 1 bits
// 7..0: group mask) come the blocks of the present groups in group order,
// W = (size - 4) / groups words each.  In a block every 17th word (0, 17,
// 34, ...) starts a frame and carries no samples; every other word carries
// one sample of each channel of the group, bits 11..0 for the even channel
// and bits 23..12 for the odd one, as 12-bit codes with the top bit
// inverted.  The top bytes of words 1..18 carry the group's information
// bytes, among them the SAM cell where the record starts.
//
// Board data is untrusted: the decoding reads only the words that header
// word 0 gives the event and writes only into arrays whose size the library
// knows.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decoding.hpp"
#include "event_records.hpp"
#include "larch.hpp"

namespace wavecore::larch {

namespace {

using decoding::kEventSizeMask;
using decoding::kHeaderWords;
using decoding::loadWord;

constexpr uint32_t kGroupMaskBits = 0xFF;
constexpr uint32_t kFrameWords = 17;  // a frame: one word without samples, then 16 with
constexpr uint32_t kFrameSamples = kFrameWords - 1;
constexpr uint32_t kInformationWords = 19;  // words 0..18 carry information bytes
constexpr uint32_t kSampleBits = 0xFFF;
constexpr unsigned kOddSampleShift = 12;
constexpr uint32_t kCodeTopBit = 0x800;
constexpr uint32_t kCellMask = kCells - 1;
static_assert((kCells & kCellMask) == 0, "cells are a power of two");

// Sample times this close are taken as one: no interpolation through them.
constexpr float kSmallestNodeDistance = 1e-4f;

// Samples a block of `words` words carries per channel.
uint32_t samplesInBlock(uint32_t words) {
    return words - (words + kFrameWords - 1) / kFrameWords;
}

// The top byte of each of the block's first words, as the information
// fields lay them out.
void readInformation(const uint8_t* block, uint32_t words, LarchGroup& group) {
    uint8_t top[kInformationWords] = {};
    for (uint32_t k = 0; k < std::min(words, kInformationWords); ++k) top[k] = block[4 * k + 3];
    auto half = [&top](unsigned low) {
        return static_cast<uint16_t>(top[low] | top[low + 1] << 8);
    };
    group.HeaderA = half(1);
    group.HeaderC = half(3);
    group.HeaderB = half(5);
    group.HeaderD = half(7);
    group.HeaderE = top[10];
    group.StartCell = half(12);
    group.GroupCounter = 0;
    for (unsigned i = 0; i < 5; ++i) group.GroupCounter |= uint64_t{top[14 + i]} << (8 * i);
    std::memset(group.Reserved, 0, sizeof group.Reserved);
}

float sampleOf(uint32_t code) {
    return static_cast<float>((code & kSampleBits) ^ kCodeTopBit);
}

// The first `count` samples of both channels of a block, each with the
// pedestal of its cell subtracted when pedestals are given.
template <bool kSubtractPedestals>
void unpackSamples(const uint8_t* block, uint32_t count, uint32_t startCell, float* even,
                   float* odd, const float* evenPedestals, const float* oddPedestals) {
    uint32_t cell = startCell & kCellMask;
    for (uint32_t j = 0, frame = 0; j < count; frame += kFrameWords) {
        const uint8_t* words = block + 4 * (frame + 1);
        const uint32_t n = std::min(kFrameSamples, count - j);
        for (uint32_t i = 0; i < n; ++i, ++j) {
            const uint32_t w = loadWord(words + 4 * i);
            even[j] = sampleOf(w);
            odd[j] = sampleOf(w >> kOddSampleShift);
            if constexpr (kSubtractPedestals) {
                even[j] -= evenPedestals[cell];
                odd[j] -= oddPedestals[cell];
                cell = (cell + 1) & kCellMask;
            }
        }
    }
}

// Quadratic Lagrange interpolation at 0 through (t[i], v[i]), the times
// relative to the output's own (small numbers, so that floats keep their
// precision); `fallback` when two of the times coincide.
float interpolateAtZero(const float t[3], const float v[3], float fallback) {
    const float d01 = t[0] - t[1], d02 = t[0] - t[2], d12 = t[1] - t[2];
    if (!(std::fabs(d01) > kSmallestNodeDistance && std::fabs(d02) > kSmallestNodeDistance &&
          std::fabs(d12) > kSmallestNodeDistance))
        return fallback;
    // The three Lagrange weights over their common denominator.
    const float sum =
        v[0] * (t[1] * t[2] * d12) - v[1] * (t[0] * t[2] * d02) + v[2] * (t[0] * t[1] * d01);
    return sum / (d01 * d02 * d12);
}

}  // namespace

// Sample k was taken at k + table[cell of k - 1] / f.  Output j is the
// parabola through the samples j - 1, j, j + 1 (0, 1, 2 at the start and the
// last three at the end) taken at j.  Outputs are computed from the samples
// as they were: a window of three keeps the ones already overwritten.
void correctTime(float* samples, uint32_t n, uint32_t startCell, const float* timeTable,
                 double frequency) {
    if (n < 3 || !(frequency > 0) || !std::isfinite(frequency)) return;
    const auto period = static_cast<float>(1.0 / frequency);
    auto offset = [&](uint32_t k) {
        return timeTable[(startCell + k + kCellMask) & kCellMask] * period;
    };
    float d[3] = {offset(0), offset(1), offset(2)};  // timing errors of the window's samples
    float v[3] = {samples[0], samples[1], samples[2]};
    const float first[3] = {d[0], 1 + d[1], 2 + d[2]};
    samples[0] = interpolateAtZero(first, v, v[0]);
    for (uint32_t j = 1; j + 1 < n; ++j) {
        if (j >= 2) {
            d[0] = d[1], d[1] = d[2], d[2] = offset(j + 1);
            v[0] = v[1], v[1] = v[2], v[2] = samples[j + 1];
        }
        const float around[3] = {d[0] - 1, d[1], d[2] + 1};
        samples[j] = interpolateAtZero(around, v, v[1]);
    }
    const float last[3] = {d[0] - 2, d[1] - 1, d[2]};
    samples[n - 1] = interpolateAtZero(last, v, v[2]);
}

int allocateEvent(uint32_t groups, uint32_t samples, LarchEvent** event) {
    auto* record = static_cast<LarchEvent*>(std::calloc(1, sizeof(LarchEvent)));
    if (record == nullptr) return QARN_DGTZ_OutOfMemory;
    for (uint32_t g = 0; g < kMaxGroups; ++g) {
        if (((groups >> g) & 1) == 0) continue;
        for (float*& data : record->Group[g].DataChannel) {
            data = static_cast<float*>(allocateSamples(samples, sizeof(float)));
            if (data == nullptr) {
                FreeLarchEvent(&record);
                return QARN_DGTZ_OutOfMemory;
            }
        }
    }
    *event = record;
    return 0;
}

int decodeEvent(const char* event, void** record, const Corrections& corrections) {
    if (record == nullptr) return QARN_DGTZ_InvalidParam;
    if (event == nullptr) return QARN_DGTZ_InvalidEvent;
    const auto* bytes = reinterpret_cast<const uint8_t*>(event);
    const uint32_t size = loadWord(bytes) & kEventSizeMask;
    if (size < kHeaderWords) return QARN_DGTZ_InvalidEvent;
    const uint32_t mask = loadWord(bytes + 4) & kGroupMaskBits;
    if (mask == 0) return QARN_DGTZ_InvalidEvent;
    const uint32_t words = (size - kHeaderWords) / static_cast<uint32_t>(std::popcount(mask));
    const uint32_t produced = samplesInBlock(words);

    auto* target = static_cast<LarchEvent*>(*record);
    const bool allocating = target == nullptr;
    if (allocating)
        if (int c = allocateEvent(mask, produced, &target); c != 0) return c;

    const bool pedestals = (corrections.level & QARN_DGTZ_SAM_CORRECTION_PEDESTAL) != 0 &&
                           corrections.pedestal != nullptr;
    const bool times =
        (corrections.level & QARN_DGTZ_SAM_CORRECTION_TIME) != 0 && corrections.time != nullptr;
    bool withoutArrays = false;
    const uint8_t* block = bytes + kHeaderWords * 4;
    for (uint32_t g = 0; g < kMaxGroups; ++g) {
        LarchGroup& group = target->Group[g];
        target->GroupPresent[g] = (mask >> g) & 1;
        if (!target->GroupPresent[g]) continue;
        readInformation(block, words, group);
        const size_t capacity =
            std::min(sampleCapacity(group.DataChannel[0]), sampleCapacity(group.DataChannel[1]));
        const auto stored = static_cast<uint32_t>(std::min<size_t>(produced, capacity));
        if (produced > 0 && capacity == 0) withoutArrays = true;
        float* even = group.DataChannel[0];
        float* odd = group.DataChannel[1];
        const uint32_t c = kChannelsPerGroup * g;
        if (pedestals)
            unpackSamples<true>(block, stored, group.StartCell, even, odd, corrections.pedestal[c],
                                corrections.pedestal[c + 1]);
        else
            unpackSamples<false>(block, stored, group.StartCell, even, odd, nullptr, nullptr);
        group.ChSize = stored;
        if (times) {
            correctTime(even, stored, group.StartCell, corrections.time[c],
                        corrections.samplingFrequency);
            correctTime(odd, stored, group.StartCell, corrections.time[c + 1],
                        corrections.samplingFrequency);
        }
        block += size_t{words} * 4;
    }
    if (allocating) *record = target;
    return withoutArrays ? QARN_DGTZ_InvalidBuffer : 0;
}

}  // namespace wavecore::larch

using namespace wavecore;

extern "C" {

int FreeLarchEvent(LarchEvent** event) {
    if (event == nullptr || *event == nullptr) return 0;
    for (LarchGroup& group : (*event)->Group)
        for (float*& data : group.DataChannel) {
            freeSamples(data);
            data = nullptr;
        }
    std::free(*event);
    *event = nullptr;
    return 0;
}

}  // extern "C"
