// The zero-length-encoding (ZLE) firmware of Myrtle boards (firmware code
// 0x85): per trigger one board aggregate with a channel event for every
// enabled channel, in which the stretches near the baseline are replaced by
// skip words.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_formats.hpp"
#include "sim_layout.hpp"

namespace qarnsim {

constexpr uint32_t kZleFirmwareCode = 0x85;
constexpr int kZleFamilyCode = 5;  // Myrtle

// Registers of the firmware: offsets in the channel blocks.
namespace reg {
constexpr uint32_t kChannelCustomSizeOffset = 0x20;  // copy of 0x8020
constexpr uint32_t kZleBaselineWindowOffset = 0x34;
constexpr uint32_t kZleUpperThresholdOffset = 0x54;
constexpr uint32_t kZleLowerThresholdOffset = 0x58;
constexpr uint32_t kZleLookAheadOffset = 0x5C;
constexpr uint32_t kZleLookBackOffset = 0x60;
constexpr uint32_t kZleMinimumWidthOffset = 0x64;
constexpr uint32_t kZleBaselineStartOffset = 0x68;
}  // namespace reg

// The converter runs on past the end of the record; the last sample word of
// a channel event carries up to this many samples beyond it.
constexpr uint32_t kZleSamplesPastRecord = 2;

struct ZleChannelSettings {
    uint32_t upperThreshold = 0;   // samples above it belong to a pulse
    uint32_t lowerThreshold = 0;   // samples below it belong to a pulse
    uint32_t lookBack = 0;         // samples sent before a pulse
    uint32_t lookAhead = 0;        // samples sent after it
    uint32_t minimumWidth = 1;     // samples in a row outside the band that make a pulse
    uint32_t baselineStart = 0;    // first sample of the baseline window
    uint32_t baselineSamples = 4;  // samples averaged for the baseline
};

// The settings of the channel whose registers are in `block`.
ZleChannelSettings zleChannelSettings(const BoardRegisters& r, uint32_t block);

// Samples of the channel's record: 8 x its custom size, never more than one
// memory buffer holds.
uint32_t zleRecordLength(const BoardRegisters& r, uint32_t block);

// The baseline the board measures: the rounded mean of the window's samples
// inside the record (0 when none is).
uint32_t zleBaseline(const Samples& record, uint32_t length, const ZleChannelSettings& s);

// Which samples of the record are sent: each pulse with its look-back and
// look-ahead samples.
std::vector<bool> zleSentSamples(const Samples& record, uint32_t length,
                                 const ZleChannelSettings& s);

// Appends one channel event: size, time tag, baseline, then a skip word for
// every run of whole eight-sample stretches that are not sent, and sample
// words for the rest.  `samples` holds the record and kZleSamplesPastRecord
// samples more.
void appendZleChannelEvent(std::vector<uint32_t>& aggregate, const Samples& samples,
                           uint32_t length, uint32_t timeTag, const ZleChannelSettings& s);

}  // namespace qarnsim
