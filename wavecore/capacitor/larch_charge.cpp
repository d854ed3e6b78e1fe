// Larch boards in charge mode: for each trigger the SAM chips integrate each
// channel over a window of cells and the board sends one charge word per
// channel.  Programming of the windows, the event lists and the decoding
// of the charge aggregates with pedestal correction and scaling.
//
// Charge aggregate: four header words (word 0 bits 27..0: size in words;
// word 1 bits 7..0: group mask), then for each present group in order 512
// words, 256 pairs (even channel, odd channel).  A word: bit 23 valid, bits
// 22..0 the charge in two's complement, bits 29..24 the start cell / 16.
//
// Board data is untrusted: every block is checked against its aggregate and
// the buffer before a word of it is read, and events go to the lists only
// within the capacity they were allocated with.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "board.hpp"
#include "event_records.hpp"
#include "framework.hpp"
#include "larch.hpp"

namespace wavecore::larch {

namespace {

// Window and threshold registers of a group (0x1n00 + offset): the even
// channel's, then the odd channel's.
constexpr uint32_t kEvenWindowStart = 0x1058;
constexpr uint32_t kEvenWindowLength = 0x1080;
constexpr uint32_t kEvenChargeSetting = 0x1048;
constexpr uint32_t kOddWindowStart = 0x10A4;
constexpr uint32_t kOddWindowLength = 0x10A0;
constexpr uint32_t kOddChargeSetting = 0x104C;

constexpr uint32_t kLastWindowCell = kCells - 1;  // a window ends at or before cell 1023
// Sampling frequencies (MS/s) of the frequency codes for the charge
// settings.
constexpr double kChargeFrequencies[] = {312.5, 625.0, 1250.0, 2500.0};
// The charge setting: the whole part of the value in bits 31..23, the value
// in charge units in bits 22..0.  The whole part must fit its nine bits and
// keep the word a positive 32-bit number.
constexpr double kLargestChargeSetting = 256.0;
constexpr unsigned kWholePartShift = 23;
constexpr uint64_t kChargeUnitBits = 0x7FFFFF;
constexpr double kChargeUnitsPerValue = 50.0;
constexpr double kVoltsPerCount = 0.00061;  // and the 1/1000 and 1/50 of the scalings below

// Charge words.
constexpr size_t kGroupBlockWords = 512;  // 256 pairs
constexpr uint32_t kValidBit = 1u << 23;
constexpr uint32_t kChargeBits = 0x7FFFFF;
constexpr uint32_t kChargeSignBit = 1u << 22;
constexpr unsigned kCellShift = 24;
constexpr uint32_t kCellBits = 0x3F;
constexpr uint32_t kCellUnit = 16;
constexpr uint32_t kCellSteps = kCellBits + 1;  // start cells a charge word can name
constexpr uint32_t kBaselineCells = 16;
constexpr double kBaselineWeight = 0.0625;
constexpr float kPedestalMiddle = 2048.0f;

constexpr size_t kEventsPerAggregate = 256;  // per list

// The value of the charge setting register for value t at sampling
// frequency f (MS/s); false for a value outside 0..256 (or not a number).
bool chargeSetting(float value, double frequency, uint32_t* setting) {
    const double t = value;
    if (!(t >= 0 && t < kLargestChargeSetting)) return false;
    const double unit = frequency * kVoltsPerCount / 1000;
    const auto whole = static_cast<uint64_t>(std::trunc(t));
    const auto units = static_cast<uint64_t>(std::trunc(t * kChargeUnitsPerValue / unit));
    *setting = static_cast<uint32_t>((whole << kWholePartShift) | (units & kChargeUnitBits));
    return true;
}

// The 23-bit two's-complement charge of a word.
int32_t chargeOf(uint32_t word) {
    const uint32_t raw = word & kChargeBits;
    return static_cast<int32_t>(raw) - static_cast<int32_t>((raw & kChargeSignBit) << 1);
}

// What the pedestal correction adds to the charge of a channel for each
// start cell a word can name: minus the window's pedestals, plus (unless
// the board subtracts no baseline) the baseline of the 16 cells from the
// start cell over the window's length.  Pedestals count from the middle of
// the range.  Computed for a channel the first time one of its charges
// needs it.
class PedestalCorrection {
  public:
    PedestalCorrection(const DigitizerEntry& board, bool enabled)
        : board_(board), enabled_(enabled) {}

    bool enabled() const { return enabled_; }
    double of(uint32_t channel, uint32_t cellStep) {
        if (!ready_[channel]) prepare(channel);
        return term_[channel][cellStep];
    }

  private:
    void prepare(uint32_t channel) {
        // sums[n]: the pedestals of cells 0..n-1, going round the chip twice
        // so that any run of up to 1024 cells is one difference.
        double sums[2 * kCells + 1];
        sums[0] = 0;
        const float* pedestal = board_.PedestalTable[channel];
        for (uint32_t n = 0; n < 2 * kCells; ++n)
            sums[n + 1] = sums[n] + (pedestal[n % kCells] - kPedestalMiddle);
        auto run = [&sums](uint32_t first, uint64_t length) {
            // Whole turns of the chip, then the rest from `first` (mod 1024).
            const uint64_t turns = length / kCells;
            const auto rest = static_cast<uint32_t>(length % kCells);
            return static_cast<double>(turns) * sums[kCells] + sums[first + rest] - sums[first];
        };
        const LarchDPP_CI_Params& params = board_.LarchChargeParams;
        const uint32_t start = params.WindowStart[channel];
        const uint32_t length = params.WindowLength[channel];
        const bool baseline = params.ModeFlag == 0;
        for (uint32_t step = 0; step < kCellSteps; ++step) {
            const uint32_t cell = step * kCellUnit;
            const auto windowFirst = static_cast<uint32_t>((uint64_t{cell} + start) % kCells);
            double term = -run(windowFirst, length);
            if (baseline) term += run(cell, kBaselineCells) * kBaselineWeight * length;
            term_[channel][step] = term;
        }
        ready_[channel] = true;
    }

    const DigitizerEntry& board_;
    const bool enabled_;
    bool ready_[kMaxChannels] = {};
    double term_[kMaxChannels][kCellSteps] = {};
};

// The board's channels, at most the 16 a Larch board can have.
uint32_t channelsOf(const DigitizerEntry& board) {
    return std::min<uint32_t>(static_cast<uint32_t>(std::max(board.Channels, 0)), kMaxChannels);
}

// One channel's list: the events decoded so far and the room it has.
struct ChargeList {
    LarchDPP_CI_Event* events = nullptr;
    size_t capacity = 0;
    size_t count = 0;
};

// Decodes one group's 256 pairs into the lists of its two channels: 0, or
// -21 when a valid charge finds its channel without a list or its list
// full.
int decodeGroupBlock(dpp::WordSpan block, uint32_t group, ChargeList* lists,
                     PedestalCorrection& correction, double scale) {
    for (size_t i = 0; i < kGroupBlockWords; ++i) {
        const uint32_t word = block[i];
        const uint32_t channel = kChannelsPerGroup * group + static_cast<uint32_t>(i & 1);
        ChargeList& list = lists[channel];
        const uint32_t cellStep = (word >> kCellShift) & kCellBits;
        const bool room = list.count < list.capacity;
        // The cell goes to the next free event whether or not the word
        // holds a charge.
        if (room) list.events[list.count].Cell = static_cast<int32_t>(cellStep * kCellUnit);
        if ((word & kValidBit) == 0) continue;
        if (!room) return QARN_DGTZ_InvalidEvent;
        double charge = chargeOf(word);
        if (correction.enabled()) charge += correction.of(channel, cellStep);
        list.events[list.count++].Charge = static_cast<float>(charge * scale);
    }
    return 0;
}

}  // namespace

}  // namespace wavecore::larch

using namespace wavecore;
using namespace wavecore::larch;

extern "C" {

// Windows and charge settings of every channel the board has, then the
// baseline choice; the record keeps the parameters for the decoding.
int Larch_SetDPPParameters(int handle, const LarchDPP_CI_Params* params) {
    if (int c = requireLarch(handle); c != 0) return c;
    if (params == nullptr) return QARN_DGTZ_InvalidParam;
    DigitizerEntry& board = boardRecord(handle);
    const uint32_t channels = channelsOf(board);
    for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t start = params->WindowStart[c];
        if (start < 1 || start > kLastWindowCell ||
            uint64_t{start} + params->WindowLength[c] > kLastWindowCell)
            return QARN_DGTZ_InvalidParam;
        if (!std::isfinite(params->FloatParam[c]) || params->FloatParam[c] < 0 ||
            params->FloatParam[c] >= kLargestChargeSetting)
            return QARN_DGTZ_InvalidParam;
    }
    int32_t frequencyCode = 0;
    if (int c = QARN_DGTZ_GetSAMSamplingFrequency(handle, &frequencyCode); c != 0) return c;
    if (frequencyCode < 0 || frequencyCode >= static_cast<int32_t>(std::size(kChargeFrequencies)))
        return QARN_DGTZ_GenericError;
    const double frequency = kChargeFrequencies[frequencyCode];

    if (int c = setAcquisitionModeBits(handle, reg::kNoBaselineBit, params->ModeFlag == 1); c != 0)
        return c;

    for (uint32_t g = 0; g < channels / kChannelsPerGroup; ++g) {
        const uint32_t even = kChannelsPerGroup * g;
        const uint32_t odd = even + 1;
        uint32_t evenSetting = 0, oddSetting = 0;
        chargeSetting(params->FloatParam[even], frequency, &evenSetting);
        chargeSetting(params->FloatParam[odd], frequency, &oddSetting);
        const struct {
            uint32_t address;
            uint32_t value;
        } writes[] = {
            {kEvenWindowStart, params->WindowStart[even]},
            {kEvenWindowLength, params->WindowLength[even]},
            {kEvenChargeSetting, evenSetting},
            {kOddWindowStart, params->WindowStart[odd]},
            {kOddWindowLength, params->WindowLength[odd]},
            {kOddChargeSetting, oddSetting},
        };
        for (const auto& w : writes)
            if (COMMON_Write32(handle, reg::groupRegister(w.address, g), w.value) != 0)
                return QARN_DGTZ_CommError;
    }
    board.LarchChargeParams = *params;
    return 0;
}

// Charge integration (mode 1) or waveforms (any other mode but 2); the
// board keeps no event quantities to choose from, so the parameter must be
// 0.
int Larch_SetDPPAcquisitionMode(int handle, DPPAcqMode mode, DPPSaveParam param) {
    if (int c = requireLarch(handle); c != 0) return c;
    if (mode == QARN_DGTZ_DPP_ACQ_MODE_Mixed || param != 0) return QARN_DGTZ_InvalidParam;
    return setAcquisitionModeBits(handle, reg::kChargeModeBit, mode == QARN_DGTZ_DPP_ACQ_MODE_List);
}

// Two lists per enabled group, each for 256 events of every aggregate of a
// block transfer.  All 16 entries are set (null for the groups without
// lists), so that Larch_FreeDPPEvents frees only what was allocated here.
int LarchDPP_CI_MallocDPPEvents(int handle, void** events, uint32_t* allocatedSize) {
    if (int c = requireLarch(handle); c != 0) return c;
    if (events == nullptr || allocatedSize == nullptr) return QARN_DGTZ_InvalidParam;
    *allocatedSize = 0;
    std::fill_n(events, kMaxChannels, nullptr);
    uint32_t aggregates = 1;
    (void)QARN_DGTZ_GetMaxNumAggregatesBLT(handle, &aggregates);
    // A transfer carries at least one aggregate.
    aggregates = std::max(aggregates, 1u);
    uint32_t mask = 0;
    if (QARN_DGTZ_GetGroupEnableMask(handle, &mask) != 0) return QARN_DGTZ_CommError;
    mask &= lowBitsMask(groupsOf(handle));
    if (mask == 0) return 0;
    const uint64_t perList = uint64_t{aggregates} * kEventsPerAggregate;
    const uint64_t total = perList * sizeof(LarchDPP_CI_Event) * kChannelsPerGroup *
                           static_cast<uint64_t>(std::popcount(mask));
    if (total > UINT32_MAX) return QARN_DGTZ_OutOfMemory;
    for (uint32_t g = 0; g < kMaxGroups; ++g) {
        if (((mask >> g) & 1) == 0) continue;
        for (uint32_t k = 0; k < kChannelsPerGroup; ++k) {
            void*& list = events[kChannelsPerGroup * g + k];
            list = allocateSamples(static_cast<size_t>(perList), sizeof(LarchDPP_CI_Event));
            if (list == nullptr) {
                Larch_FreeDPPEvents(events);
                return QARN_DGTZ_OutOfMemory;
            }
        }
    }
    *allocatedSize = static_cast<uint32_t>(total);
    return 0;
}

int LarchDPP_CI_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize, void** events,
                             int32_t* numEvents) {
    if (int c = requireLarch(handle); c != 0) return c;
    if (events == nullptr || numEvents == nullptr || (buffer == nullptr && bufferSize != 0))
        return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    const uint32_t groups = groupsOf(handle);
    const uint32_t channels = channelsOf(board);
    std::fill_n(numEvents, channels, 0);

    ChargeList lists[kMaxChannels];
    for (uint32_t c = 0; c < kChannelsPerGroup * groups; ++c) {
        lists[c].events = static_cast<LarchDPP_CI_Event*>(events[c]);
        lists[c].capacity = lists[c].events ? dpp::listCapacity(lists[c].events) : 0;
    }
    PedestalCorrection correction(
        board, (board.SamCorrectionLevel & QARN_DGTZ_SAM_CORRECTION_PEDESTAL) != 0);
    const double scale = board.LarchSamplingFrequency * kVoltsPerCount / 50;

    // A buffer of less than two words holds no aggregate: nothing decoded.
    const dpp::WordSpan words(buffer, bufferSize / 4);
    size_t i = 0;
    while (i + 1 < words.size()) {
        const size_t size = words[i] & dpp::kBoardAggregateSizeMask;
        const uint32_t mask = words[i + 1] & dpp::kBoardAggregateMaskBits;
        const size_t next = i + size;
        i += dpp::kBoardAggregateHeaderWords;
        if (mask == 0) continue;
        // The aggregate must lie within the buffer and hold its groups; a
        // group the board does not have cannot be taken.
        if (size > words.size() - (i - dpp::kBoardAggregateHeaderWords) || next < i ||
            (mask >> groups) != 0)
            return QARN_DGTZ_InvalidEvent;
        for (uint32_t g = 0; g < groups; ++g) {
            if (((mask >> g) & 1) == 0) continue;
            if (next - i < kGroupBlockWords) return QARN_DGTZ_InvalidEvent;
            if (int c =
                    decodeGroupBlock(words.sub(i, kGroupBlockWords), g, lists, correction, scale);
                c != 0)
                return c;
            i += kGroupBlockWords;
        }
        if (i != next) return QARN_DGTZ_InvalidEvent;
    }
    for (uint32_t c = 0; c < std::min(channels, kChannelsPerGroup * groups); ++c)
        numEvents[c] = static_cast<int32_t>(lists[c].count);
    return 0;
}

// Frees the lists among the 16 entries and clears their pointers.
int Larch_FreeDPPEvents(void** events) {
    if (events == nullptr) return 0;
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
        freeSamples(events[c]);
        events[c] = nullptr;
    }
    return 0;
}

}  // extern "C"
