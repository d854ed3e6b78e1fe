// Event formats of the standard firmware: the header and the ways the
// families pack samples into 32-bit words, plain and zero-suppressed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim_layout.hpp"

namespace qarnsim {

using Samples = std::vector<uint16_t>;

struct EventHeader {
    uint32_t boardId = 0;  // 5 bits
    uint32_t pattern = 0;  // 16 bits
    uint32_t mask = 0;     // 16 bits; Ebony's upper byte goes to word 2
    uint32_t counter = 0;  // 24 bits
    uint32_t timeTag = 0;
    bool zeroSuppressed = false;
    bool pack25 = false;
};

// The four header words; word 0 carries the size in words (28 bits) and the
// event marker 0xA in bits 31:28.
std::array<uint32_t, 4> headerWords(const EventHeader& header, uint32_t sizeWords);

// Plain packings of one channel record, appended to `out`.
void packPlain16(const Samples& samples, std::vector<uint32_t>& out);
void packPlain8(const Samples& samples, std::vector<uint32_t>& out);
void packPack25(const Samples& samples, std::vector<uint32_t>& out);
void packMyrtle(const Samples& samples, std::vector<uint32_t>& out);
// The 9-word blocks of one Hazel group (eight records of equal length,
// a multiple of 3).
void appendHazelGroup(std::vector<uint32_t>& body, const std::array<const Samples*, 8>& group);

// Zero suppression of one channel.
enum class SuppressionMode { None = 0, Integral = 1, Zle = 2, Amplitude = 3 };

struct SuppressionSettings {
    SuppressionMode mode = SuppressionMode::None;
    uint32_t threshold = 0;
    bool positiveLogic = true;  // samples above the threshold count, else those below
    bool coarseWeight = false;  // the integral counts in units of 64
    uint32_t samples = 0;       // 0x1n28
};

SuppressionSettings suppressionSettings(uint32_t mode, uint32_t thresholdRegister,
                                        uint32_t samplesRegister);

// Which samples the board keeps: all, none or the runs around the
// threshold crossings.
std::vector<bool> keptSamples(const Samples& samples, const SuppressionSettings& settings);

// Appends the channel block: the block length word, then good blocks (bit 31
// set, count of words that follow) and skip blocks (bit 31 clear, count of
// suppressed words).  `words` is the plain packing of the channel, a group of
// `granuleWords` words holding `granuleSamples` samples.  Returns false and
// appends nothing when the block length does not fit the family's field or
// the block takes more words than the plain record, a length word and a
// control word.
bool appendSuppressedChannel(std::vector<uint32_t>& body, const std::vector<uint32_t>& words,
                             const std::vector<bool>& kept, uint32_t granuleSamples,
                             uint32_t granuleWords, const SuppressionFormat& format);

}  // namespace qarnsim
