/*
 * Simulates one trigger as a zero-length-encoded board aggregate. For each input a record is
 * digitized, the runs outside the threshold band are marked together with their margins, and the
 * record is packed into skip words and three-sample words. Marking covers the whole record before
 * packing starts, because look-back reaches samples that precede a pulse. Sizes are written last,
 * in the channel event and in the board header, since they depend on how much was skipped.
 */
#include "sim_zle.hpp"

#include <algorithm>
#include <cmath>

#include "sim_acquisition.hpp"

namespace qarnsim {

namespace {

constexpr uint32_t kSamplesPerCustomUnit = 8;
constexpr uint32_t kSamplesPerSkipUnit = 8;
constexpr uint32_t kLargestSkipCount = 0xFFFFF;  // skip word bits 19:0
// Bits 31:30 are both set in a sample word; a skip count stays within 20 bits, so a reader can
// tell the two apart.
constexpr uint32_t kSampleWordCode = 3u << 30;
constexpr uint32_t kLargestBufferCode = 10;
constexpr uint64_t kSmallMemoryLocations = 128;  // memory size code 2
constexpr uint64_t kLargeMemoryLocations = 1024;
constexpr uint64_t kReservedLocations = 4;
constexpr uint64_t kSamplesPerLocation = 12;

uint32_t sampleWord(const Samples& s, size_t first) {
    uint32_t word = kSampleWordCode;
    // Sample k takes bits 10k to 10k+9: samples 1, 2, 3 give 0xC0300801. Places past the end of
    // the vector hold 0.
    for (size_t k = 0; k < 3; ++k)
        word |= (first + k < s.size() ? s[first + k] & 0x3FFu : 0u) << (10 * k);
    return word;
}

}  // namespace

ZleChannelSettings zleChannelSettings(const BoardRegisters& r, uint32_t block) {
    ZleChannelSettings s;
    s.upperThreshold = r.channel(block, reg::kZleUpperThresholdOffset) & 0x3FF;
    s.lowerThreshold = r.channel(block, reg::kZleLowerThresholdOffset) & 0x3FF;
    s.lookBack = r.channel(block, reg::kZleLookBackOffset) & 0xFFF;
    s.lookAhead = r.channel(block, reg::kZleLookAheadOffset) & 0xFFF;
    // A register value of 0 counts as 1: a single sample outside the band then makes a pulse.
    s.minimumWidth = std::max(1u, r.channel(block, reg::kZleMinimumWidthOffset) & 0x7F);
    s.baselineStart = r.channel(block, reg::kZleBaselineStartOffset) & 0xFF;
    // The three-bit code gives windows of 4 (code 0) to 512 samples (code 7).
    s.baselineSamples = 4u << (r.channel(block, reg::kZleBaselineWindowOffset) & 7);
    return s;
}

// With 2^N buffers (N from 0x800C) a buffer holds (2^(10-N) x S - 4)
// locations of twelve samples.
uint32_t zleRecordLength(const BoardRegisters& r, uint32_t block) {
    const uint64_t locations =
        r.memorySizeCode() == 2 ? kSmallMemoryLocations : kLargeMemoryLocations;
    // With memory size code 2 and buffer code 10 this is (128 - 4) x 12 = 1488 samples, so a
    // custom size of 200 (1600 samples) is cut to 1488.
    const uint64_t buffer =
        ((locations << (kLargestBufferCode - r.bufferCode())) - kReservedLocations) *
        kSamplesPerLocation;
    const uint64_t custom =
        uint64_t{r.channel(block, reg::kChannelCustomSizeOffset)} * kSamplesPerCustomUnit;
    return static_cast<uint32_t>(std::min(custom, buffer));
}

uint32_t zleBaseline(const Samples& record, uint32_t length, const ZleChannelSettings& s) {
    // Both ends are clamped to the record; a window that starts at or past its end is empty and
    // must not reach the division.
    const uint64_t from = std::min<uint64_t>(s.baselineStart, length);
    const uint64_t to = std::min<uint64_t>(from + s.baselineSamples, length);
    if (to == from) return 0;
    uint64_t sum = 0;
    for (uint64_t i = from; i < to; ++i) sum += record[i];
    // Adding half the divisor rounds to nearest: a sum of 10 over 4 samples gives (10 + 2) / 4 =
    // 3.
    return static_cast<uint32_t>((sum + (to - from) / 2) / (to - from)) & 0x3FF;
}

std::vector<bool> zleSentSamples(const Samples& record, uint32_t length,
                                 const ZleChannelSettings& s) {
    std::vector<bool> sent(length, false);
    auto outside = [&](size_t i) {
        return record[i] > s.upperThreshold || record[i] < s.lowerThreshold;
    };
    for (size_t i = 0; i < length;) {
        if (!outside(i)) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < length && outside(end)) ++end;
        // The run is [i, end). With look-back 4 and look-ahead 2, a run over samples 10 to 12
        // marks 6 to 14. Margins of neighbouring pulses may overlap, and a run that is too short
        // marks nothing.
        if (end - i >= s.minimumWidth) {
            const size_t from = i > s.lookBack ? i - s.lookBack : 0;
            const size_t to = std::min<size_t>(length, end + s.lookAhead);
            std::fill(sent.begin() + static_cast<std::ptrdiff_t>(from),
                      sent.begin() + static_cast<std::ptrdiff_t>(to), true);
        }
        i = end;
    }
    return sent;
}

// The firmware walks the record in stretches: eight samples none of which
// is sent become part of a skip word; otherwise the next three samples go
// out as a sample word.  The expansion therefore puts every sample back at
// its own place.
void appendZleChannelEvent(std::vector<uint32_t>& aggregate, const Samples& samples,
                           uint32_t length, uint32_t timeTag, const ZleChannelSettings& s) {
    const std::vector<bool> sent = zleSentSamples(samples, length, s);
    // sentBefore[i]: samples sent among the first i.
    std::vector<uint32_t> sentBefore(length + 1, 0);
    // Equal counts at both ends of a stretch prove that none of its samples is sent, without
    // looking at them again.
    for (uint32_t i = 0; i < length; ++i) sentBefore[i + 1] = sentBefore[i] + sent[i];

    // An index, not a pointer, because push_back may move the words.
    const size_t first = aggregate.size();
    aggregate.push_back(0);  // the size, filled in below
    aggregate.push_back(timeTag);
    aggregate.push_back(zleBaseline(samples, length, s));
    uint32_t skipped = 0;  // eight-sample stretches not yet written
    auto flushSkips = [&] {
        while (skipped > 0) {
            const uint32_t count = std::min(skipped, kLargestSkipCount);
            aggregate.push_back(count);
            skipped -= count;
        }
    };
    // Example: length 16 with samples 9 and 10 sent gives one skip for 0 to 7, then words starting
    // at 8, 11 and 14. Fewer than eight samples remain from 11 on, so they go out although
    // unmarked, and the last word reaches sample 16, past the record.
    for (uint32_t i = 0; i < length;) {
        if (length - i >= kSamplesPerSkipUnit &&
            sentBefore[i + kSamplesPerSkipUnit] == sentBefore[i]) {
            ++skipped;
            i += kSamplesPerSkipUnit;
            continue;
        }
        // Pending skips must precede the sample word, or the expansion would misplace its samples.
        flushSkips();
        aggregate.push_back(sampleWord(samples, i));
        i += 3;
    }
    flushSkips();
    aggregate[first] = static_cast<uint32_t>(aggregate.size() - first);
}

// One aggregate: the event header (the channel mask of the channel events),
// then a channel event for every enabled input.
std::vector<uint32_t> Acquisition::buildZleAggregate(uint64_t time, const BoardRegisters& r) {
    const FamilyRules& rules = *rules_;
    const double tick = samplesPerTick(rules, r);
    const std::vector<Input> inputs = boardInputs(rules, r, true);
    const auto timeTag = static_cast<uint32_t>((time - runStart_) / kTimeTagTickNs);

    EventHeader header;
    header.boardId = r[reg::kBoardId] & reg::kBoardIdMask;
    header.pattern = pattern_;
    header.counter = counter_;
    header.timeTag = timeTag;
    header.mask = headerMask(rules, r, inputs);

    // Room for the four header words, filled at the end when the total size is known.
    std::vector<uint32_t> aggregate(4);
    // An input that takes no part in this event must not keep samples of an earlier one.
    for (auto& samples : lastSamples_) samples.clear();
    for (const Input& input : inputs) {
        const uint32_t length = zleRecordLength(r, input.dacBlock);
        Waveform w;
        w.length = length + kZleSamplesPastRecord;
        w.adcBits = rules.adcBits;
        w.baseline = w.oddBaseline = baseline(r, input.dacBlock);
        // Counted from the record length without the extra samples, which would otherwise shift
        // the pulse.
        w.pulseStart = length - rules.postTrigger(r, length);
        w.direction =
            r.channel(input.thresholdBlock, reg::kThresholdOffset) & reg::kNegativePolarity ? -1
                                                                                            : 1;
        w.samplesPerTick = tick;
        w.signal = signals_[input.entry];
        Samples samples;
        digitize(w, noise_, pulses_[input.entry], samples);
        appendZleChannelEvent(aggregate, samples, length, timeTag,
                              zleChannelSettings(r, input.thresholdBlock));
        lastSamples_[input.entry].assign(samples.begin(), samples.begin() + length);
    }
    const auto words = headerWords(header, static_cast<uint32_t>(aggregate.size()));
    std::copy(words.begin(), words.end(), aggregate.begin());
    return aggregate;
}

}  // namespace qarnsim
