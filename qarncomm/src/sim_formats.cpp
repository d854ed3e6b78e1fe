#include "sim_formats.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qarnsim {

namespace {

constexpr uint32_t kEventMarker = 0xAu << 28;
constexpr uint32_t kSizeMask = 0x0FFFFFFF;
constexpr uint32_t kGoodBlock = 1u << 31;
constexpr uint32_t kLargestBlockCount = 0xFFFFF;  // control word bits 19:0
constexpr uint32_t kCoarseWeightUnit = 64;

uint32_t sampleAt(const Samples& s, size_t i) {
    return i < s.size() ? s[i] : 0;
}

bool beyond(uint32_t sample, const SuppressionSettings& s) {
    return s.positiveLogic ? sample > s.threshold : sample < s.threshold;
}

}  // namespace

std::array<uint32_t, 4> headerWords(const EventHeader& h, uint32_t sizeWords) {
    return {
        kEventMarker | (sizeWords & kSizeMask),
        (h.boardId & 0x1F) << 27 | uint32_t{h.pack25} << 25 | uint32_t{h.zeroSuppressed} << 24 |
            (h.pattern & 0xFFFF) << 8 | (h.mask & 0xFF),
        ((h.mask >> 8) & 0xFF) << 24 | (h.counter & 0xFFFFFF),
        h.timeTag,
    };
}

// Two samples a word, the first in the low half: on a little-endian host
// the words are the samples' own bytes.
void packPlain16(const Samples& s, std::vector<uint32_t>& out) {
    const size_t first = out.size();
    out.resize(first + (s.size() + 1) / 2);
    uint32_t* words = out.data() + first;
    if constexpr (std::endian::native == std::endian::little) {
        if (!s.empty()) std::memcpy(words, s.data(), s.size() * sizeof(uint16_t));
    } else {
        for (size_t w = 0; 2 * w + 1 < s.size(); ++w) words[w] = s[2 * w] | s[2 * w + 1] << 16;
        if (s.size() % 2 != 0) words[s.size() / 2] = s.back();
    }
}

void packPlain8(const Samples& s, std::vector<uint32_t>& out) {
    const size_t first = out.size();
    out.resize(first + (s.size() + 3) / 4);
    for (size_t w = first; w < out.size(); ++w)
        for (size_t b = 0; b < 4; ++b)
            out[w] |= (sampleAt(s, 4 * (w - first) + b) & 0xFF) << (8 * b);
}

// Five 12-bit samples in a pair of words; bits 31:30 of both stay clear.
void packPack25(const Samples& s, std::vector<uint32_t>& out) {
    const size_t pairs = (s.size() + 4) / 5;
    for (size_t p = 0; p < pairs; ++p) {
        uint32_t v[5];
        for (size_t k = 0; k < 5; ++k) v[k] = sampleAt(s, 5 * p + k) & 0xFFF;
        out.push_back(v[0] | v[1] << 12 | (v[2] & 0x3F) << 24);
        out.push_back(v[2] >> 6 | v[3] << 6 | v[4] << 18);
    }
}

// Three 10-bit samples a word; bits 31:30 say how many the word holds: 3
// (more words follow), or 2 or 1 in the channel's last word.
void packMyrtle(const Samples& s, std::vector<uint32_t>& out) {
    const size_t words = (s.size() + 2) / 3;
    for (size_t w = 0; w < words; ++w) {
        const size_t held = std::min<size_t>(3, s.size() - 3 * w);
        uint32_t word = static_cast<uint32_t>(held) << 30;
        for (size_t k = 0; k < held; ++k) word |= (s[3 * w + k] & 0x3FF) << (10 * k);
        out.push_back(word);
    }
}

// Each block is one 288-bit little-endian number: sample j of channel k at
// bits 36k + 12j .. 36k + 12j + 11.
void appendHazelGroup(std::vector<uint32_t>& body, const std::array<const Samples*, 8>& group) {
    const size_t length = group[0]->size();
    for (size_t first = 0; first < length; first += 3) {
        uint32_t block[9] = {};
        for (uint32_t k = 0; k < 8; ++k) {
            for (uint32_t j = 0; j < 3; ++j) {
                const uint32_t value = sampleAt(*group[k], first + j) & 0xFFF;
                const uint32_t bit = 36 * k + 12 * j;
                block[bit / 32] |= value << (bit % 32);
                if (bit % 32 > 20) block[bit / 32 + 1] |= value >> (32 - bit % 32);
            }
        }
        body.insert(body.end(), block, block + 9);
    }
}

SuppressionSettings suppressionSettings(uint32_t mode, uint32_t thresholdRegister,
                                        uint32_t samplesRegister) {
    SuppressionSettings s;
    s.mode = static_cast<SuppressionMode>(mode & 3);
    s.threshold = thresholdRegister & reg::kZsThresholdMask;
    s.positiveLogic = thresholdRegister & reg::kZsPositiveLogic;
    s.coarseWeight = thresholdRegister & reg::kZsCoarseWeight;
    s.samples = samplesRegister;
    return s;
}

std::vector<bool> keptSamples(const Samples& samples, const SuppressionSettings& s) {
    const size_t n = samples.size();
    switch (s.mode) {
        case SuppressionMode::None:
            return std::vector<bool>(n, true);
        case SuppressionMode::Amplitude: {
            // Kept whole when at least N consecutive samples lie beyond the
            // threshold (N from 0x1n28, at least 1).
            const uint32_t needed = std::max<uint32_t>(1, s.samples);
            uint32_t run = 0;
            for (uint16_t v : samples) {
                run = beyond(v, s) ? run + 1 : 0;
                if (run >= needed) return std::vector<bool>(n, true);
            }
            return std::vector<bool>(n, false);
        }
        case SuppressionMode::Integral: {
            // Kept whole when the samples' excess beyond the threshold adds up
            // to the value of 0x1n28 (in units of 64 counts with the coarse
            // weight).
            uint64_t sum = 0;
            for (uint16_t v : samples)
                if (beyond(v, s)) sum += s.positiveLogic ? v - s.threshold : s.threshold - v;
            const uint64_t needed = std::max<uint64_t>(
                1, uint64_t{s.samples} * (s.coarseWeight ? kCoarseWeightUnit : 1));
            return std::vector<bool>(n, sum >= needed);
        }
        case SuppressionMode::Zle: {
            // Every sample beyond the threshold is kept with the look-back
            // (0x1n28 bits 31:16) samples before it and the look-ahead (bits
            // 15:0) samples after it.
            const size_t back = s.samples >> 16, ahead = s.samples & 0xFFFF;
            std::vector<bool> kept(n, false);
            size_t keepUntil = 0;  // one past the last sample kept by look-ahead
            for (size_t i = 0; i < n; ++i) {
                if (!beyond(samples[i], s)) continue;
                const size_t from = std::max(i >= back ? i - back : 0, keepUntil);
                const size_t to = std::min(n, i + ahead + 1);
                for (size_t k = from; k < to; ++k) kept[k] = true;
                keepUntil = std::max(keepUntil, to);
            }
            return kept;
        }
    }
    return std::vector<bool>(n, true);
}

bool appendSuppressedChannel(std::vector<uint32_t>& body, const std::vector<uint32_t>& words,
                             const std::vector<bool>& kept, uint32_t granuleSamples,
                             uint32_t granuleWords, const SuppressionFormat& format) {
    // A group of words is stored when any of its samples is kept.
    const size_t granules = words.size() / granuleWords;
    std::vector<bool> good(granules, false);
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i] && i / granuleSamples < granules) good[i / granuleSamples] = true;

    std::vector<uint32_t> block{0};  // the length word, filled in below
    uint64_t skipped = 0;
    // A channel with nothing kept is an empty block.
    if (std::find(good.begin(), good.end(), true) != good.end()) {
        for (size_t g = 0; g < granules;) {
            const bool stored = good[g];
            size_t end = g + 1;
            while (end < granules && good[end] == stored &&
                   (end - g + 1) * granuleWords <= kLargestBlockCount)
                ++end;
            const uint32_t count = static_cast<uint32_t>((end - g) * granuleWords);
            block.push_back((stored ? kGoodBlock : 0) | count);
            if (stored)
                block.insert(block.end(),
                             words.begin() + static_cast<std::ptrdiff_t>(g * granuleWords),
                             words.begin() + static_cast<std::ptrdiff_t>(end * granuleWords));
            else
                skipped += count;
            g = end;
        }
    }
    // A suppressed channel goes into the memory buffer of its plain record:
    // a block needing more words than the record with one length and one
    // control word, as samples wavering about the threshold can make it,
    // does not fit.
    if (block.size() > words.size() + 2) return false;
    const uint64_t length = block.size() + (format.skipsCounted ? skipped : 0);
    if (length >= (uint64_t{1} << format.lengthBits)) return false;
    block[0] = static_cast<uint32_t>(length);
    body.insert(body.end(), block.begin(), block.end());
    return true;
}

}  // namespace qarnsim
