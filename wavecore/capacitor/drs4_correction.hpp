// DRS4 corrections of Holly groups: the work area a group is decoded into
// and the corrections applied to it, and the correction tables read from
// each group's flash.
//
// A DRS4 chip samples into a ring of 1024 capacitor cells and reads the
// ring out from the cell where sampling stopped (the start index cell).
// Every cell has its own pedestal, every position after the start of the
// readout its own residual offset, the cells are not equally spaced in time,
// and a readout now and then shows a dip common to all eight inputs of the
// chip (a spike).  The tables of each group and sampling frequency remove
// these from the decoded samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wavecore_family.h"

namespace wavecore::drs4 {

constexpr uint32_t kCells = 1024;
constexpr unsigned kGroupChannels = 9;  // eight inputs and the trigger channel
constexpr unsigned kInputChannels = 8;
constexpr unsigned kTriggerChannel = 8;
constexpr unsigned kFrequencies = 3;  // codes with tables: 5, 2.5 and 1 GS/s

static_assert(sizeof(DRS4CorrectionTable) == QARN_DGTZ_DRS4_TABLE_BYTES);

// The sample period in nanoseconds of a group header's frequency field
// (0..3; the unused code 3 runs at the 5 GS/s period).
double samplePeriodNs(unsigned frequency);

// One group being decoded: its channels' raw counts, then their samples as
// floats, at most a whole ring each.  Each channel's samples are a row of
// one of two areas: resampling reads one and writes the other.  Rows are
// padded so that the channels of a sample do not all fall into the same
// cache set.
constexpr uint32_t kRowStride = kCells + 16;
struct GroupSamples {
    uint16_t raw[kGroupChannels][kRowStride];
    float* samples[kGroupChannels];  // the rows the channels' samples are in
    // Where the samples of a channel should end up (a record's array with
    // room for them all), or null: the last step writes them there.
    float* destination[kGroupChannels];
    uint32_t count[kGroupChannels];  // samples held: N for the inputs, the trigger channel's own
    uint32_t startCell;              // cell of sample 0
    uint32_t frequency;              // frequency field of the group header (0..3)
    float area[2][kGroupChannels][kRowStride];

    GroupSamples() { useFirstArea(); }
    GroupSamples(const GroupSamples&) = delete;
    GroupSamples& operator=(const GroupSamples&) = delete;
    void useFirstArea() {
        for (unsigned c = 0; c < kGroupChannels; ++c) {
            samples[c] = area[0][c];
            destination[c] = nullptr;
        }
    }
};

// Scratch space of the corrections, one per decoding: the resampling plan
// (with two slots beyond the last output) and the inputs sample by sample.
struct CorrectionWork {
    uint16_t index[kCells + 2];
    double from[kCells + 2];  // time of sample index - 1
    double step[kCells + 2];  // from sample index - 1 to sample index
    float weight[kCells + 2];
    float bySample[kCells][kInputChannels];  // the inputs' samples, sample by sample
};

// A page of a group flash.  Of a page of cell offsets, bytes 0..255 are the
// offsets of 256 cells as signed bytes, except that the byte 0x7F takes the
// next of the four 16-bit little-endian extension words in bytes 256..263
// (the fifth escape starting again at the first word); an extension word of
// 0 stands for 127.
constexpr size_t kFlashPageBytes = 264;
void decodeCellPage(const uint8_t (&page)[kFlashPageBytes], int16_t* offsets);

// The raw counts of a group as its samples, uncorrected.
void rawToFloats(GroupSamples& group);

// The samples of a group from its raw counts corrected with its table: cell
// and sample offsets, the first-sample fix, removal of spikes common to the
// eight inputs, and resampling onto the uniform time grid of the sample
// period.  Counts below the length a step needs leave that step out, and no
// step reads or writes beyond a channel's count.
void correctGroup(const DRS4CorrectionTable& table, double samplePeriod, GroupSamples& group,
                  CorrectionWork& work);

}  // namespace wavecore::drs4
