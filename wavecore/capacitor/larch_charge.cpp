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

#if defined(__x86_64__)
#include <immintrin.h>
#define WAVECORE_LARCH_X86 1
#else
#define WAVECORE_LARCH_X86 0
#endif

namespace wavecore::larch {

namespace {

// Window and charge-setting registers of a group (0x1n00 + offset): the
// even channel's, then the odd channel's.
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

// Whether a value fits the charge setting: 0 up to (not including) 256, a
// number.
bool chargeSettingFits(float value) {
    return value >= 0 && value < kLargestChargeSetting;
}

// The value of the charge setting register for a value that fits, at
// sampling frequency f (MS/s).
uint32_t chargeSetting(float value, double frequency) {
    const double t = value;
    const double unit = frequency * kVoltsPerCount / 1000;
    const auto whole = static_cast<uint64_t>(std::trunc(t));
    const auto units = static_cast<uint64_t>(std::trunc(t * kChargeUnitsPerValue / unit));
    return static_cast<uint32_t>((whole << kWholePartShift) | (units & kChargeUnitBits));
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
// the range.  The terms are kept scaled, ready to add to a scaled charge;
// all 0 without the correction.  A channel's terms are worked out the
// first time one of its blocks is decoded.
class ChargeTerms {
  public:
    ChargeTerms(const DigitizerEntry& board, bool corrected, double scale)
        : board_(board), corrected_(corrected), scale_(scale) {}

    const float* of(uint32_t channel) {
        if (!ready_[channel]) prepare(channel);
        return terms_[channel];
    }

  private:
    void prepare(uint32_t channel) {
        ready_[channel] = true;
        if (!corrected_) return;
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
            terms_[channel][step] = static_cast<float>(term * scale_);
        }
    }

    const DigitizerEntry& board_;
    const bool corrected_;
    const double scale_;
    bool ready_[kMaxChannels] = {};
    float terms_[kMaxChannels][kCellSteps] = {};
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
    size_t room() const { return capacity - count; }
};

// What decodes one channel's words of a block.
struct ChannelDecoding {
    ChargeList& list;
    const float* terms;  // scaled correction per start cell step
    float scale;
    bool corrected;  // the terms are not all 0

    // The event a word gives, stored at the next free slot, which the caller
    // knows to exist; the count moves on only for a valid word (the cell
    // goes to the next free event either way).
    void store(uint32_t word) {
        const uint32_t step = (word >> kCellShift) & kCellBits;
        LarchDPP_CI_Event& event = list.events[list.count];
        event.Charge = static_cast<float>(chargeOf(word)) * scale + terms[step];
        event.Cell = static_cast<int32_t>(step * kCellUnit);
        list.count += (word & kValidBit) != 0 ? 1 : 0;
    }
    // The same for a list that may be full or missing: 0, or -21 for a
    // valid word without room.
    int storeChecked(uint32_t word) {
        if (list.room() > 0) {
            store(word);
            return 0;
        }
        return (word & kValidBit) != 0 ? QARN_DGTZ_InvalidEvent : 0;
    }
};

// The event of one word, as if it were valid.
inline LarchDPP_CI_Event eventOf(uint32_t word, const float* terms, float scale) {
    const uint32_t step = (word >> kCellShift) & kCellBits;
    return {static_cast<float>(chargeOf(word)) * scale + terms[step],
            static_cast<int32_t>(step * kCellUnit)};
}

// A block's words as 256 events of each channel from `even` and `odd`, as
// if every word held a charge: no word is passed over, so the loop runs
// straight.  Whether every word did.
bool storeAll(const uint8_t* block, LarchDPP_CI_Event* even, LarchDPP_CI_Event* odd,
              const float* evenTerms, const float* oddTerms, float scale) {
    uint32_t valid = kValidBit;
    for (size_t k = 0; k < kGroupBlockWords / 2; ++k) {
        const uint32_t evenWord = decoding::loadWord(block + 8 * k);
        const uint32_t oddWord = decoding::loadWord(block + 8 * k + 4);
        valid &= evenWord & oddWord;
        even[k] = eventOf(evenWord, evenTerms, scale);
        odd[k] = eventOf(oddWord, oddTerms, scale);
    }
    return valid != 0;
}

#if WAVECORE_LARCH_X86

#define WAVECORE_LARCH_AVX2 __attribute__((target("avx2")))

// Eight valid words of one channel into eight events: the charge sign
// extended from its 23 bits, converted, scaled, the correction term of its
// start cell gathered and added (multiply and add apart, as the plain code
// does, so that both give the same floats), and each charge stored next to
// its cell.
template <bool kCorrected>
WAVECORE_LARCH_AVX2 inline void storeEightAvx2(__m256i words, const float* terms, __m256 scales,
                                               LarchDPP_CI_Event* out) {
    const __m256i steps = _mm256_and_si256(_mm256_srli_epi32(words, kCellShift),
                                           _mm256_set1_epi32(static_cast<int>(kCellBits)));
    const __m256i charges = _mm256_srai_epi32(_mm256_slli_epi32(words, 9), 9);
    const __m256 scaled = _mm256_mul_ps(_mm256_cvtepi32_ps(charges), scales);
    __m256 values = scaled;
    if constexpr (kCorrected) values = _mm256_add_ps(scaled, _mm256_i32gather_ps(terms, steps, 4));
    const __m256i cells = _mm256_slli_epi32(steps, 4);
    const __m256i low = _mm256_unpacklo_epi32(_mm256_castps_si256(values), cells);
    const __m256i high = _mm256_unpackhi_epi32(_mm256_castps_si256(values), cells);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4),
                        _mm256_permute2x128_si256(low, high, 0x31));
}

// storeAll with AVX2, eight events of each channel from 16 words at a
// time.
template <bool kCorrected>
WAVECORE_LARCH_AVX2 bool storeAllAvx2(const uint8_t* block, LarchDPP_CI_Event* even,
                                      LarchDPP_CI_Event* odd, const float* evenTerms,
                                      const float* oddTerms, float scale) {
    const __m256 scales = _mm256_set1_ps(scale);
    __m256i valid = _mm256_set1_epi32(static_cast<int>(kValidBit));
    for (size_t k = 0; k < kGroupBlockWords / 2; k += 8) {
        const __m256 a = _mm256_loadu_ps(reinterpret_cast<const float*>(block + 8 * k));
        const __m256 b = _mm256_loadu_ps(reinterpret_cast<const float*>(block + 8 * k + 32));
        valid = _mm256_and_si256(valid,
                                 _mm256_and_si256(_mm256_castps_si256(a), _mm256_castps_si256(b)));
        // Per 128-bit lane: words 0, 2 of a, then 0, 2 of b (even), 1, 3
        // (odd); the swap of the middle 64-bit pieces puts the eight in order.
        const __m256i evens = _mm256_permute4x64_epi64(
            _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8);
        const __m256i odds = _mm256_permute4x64_epi64(
            _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8);
        storeEightAvx2<kCorrected>(evens, evenTerms, scales, even + k);
        storeEightAvx2<kCorrected>(odds, oddTerms, scales, odd + k);
    }
    const __m256i bits = _mm256_cmpeq_epi32(valid, _mm256_set1_epi32(static_cast<int>(kValidBit)));
    return _mm256_movemask_epi8(bits) == -1;
}

#define WAVECORE_LARCH_AVX512 __attribute__((target("avx512f")))

// GCC 12's AVX-512 intrinsics fill the lanes they leave alone from an
// undefined value, which its own uninitialised-use analysis then reports
// (GCC bug 105593); nothing here reads an undefined lane.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// Sixteen valid words of one channel into sixteen events, as storeEightAvx2;
// the 64 terms are looked up from four registers, 32 at a time.
template <bool kCorrected>
WAVECORE_LARCH_AVX512 inline void storeSixteenAvx512(__m512i words, const __m512* terms,
                                                     __m512 scales, LarchDPP_CI_Event* out) {
    const __m512i steps = _mm512_and_si512(_mm512_srli_epi32(words, kCellShift),
                                           _mm512_set1_epi32(static_cast<int>(kCellBits)));
    const __m512i charges = _mm512_srai_epi32(_mm512_slli_epi32(words, 9), 9);
    __m512 values = _mm512_mul_ps(_mm512_cvtepi32_ps(charges), scales);
    if constexpr (kCorrected) {
        const __m512 low = _mm512_permutex2var_ps(terms[0], steps, terms[1]);
        const __m512 high = _mm512_permutex2var_ps(terms[2], steps, terms[3]);
        const __mmask16 upper = _mm512_test_epi32_mask(steps, _mm512_set1_epi32(32));
        values = _mm512_add_ps(values, _mm512_mask_blend_ps(upper, low, high));
    }
    const __m512i cells = _mm512_slli_epi32(steps, 4);
    const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second =
        _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const __m512i bits = _mm512_castps_si512(values);
    _mm512_storeu_si512(out, _mm512_permutex2var_epi32(bits, first, cells));
    _mm512_storeu_si512(out + 8, _mm512_permutex2var_epi32(bits, second, cells));
}

// storeAll with AVX-512, sixteen events of each channel from 32 words at a
// time.
template <bool kCorrected>
WAVECORE_LARCH_AVX512 bool storeAllAvx512(const uint8_t* block, LarchDPP_CI_Event* even,
                                          LarchDPP_CI_Event* odd, const float* evenTerms,
                                          const float* oddTerms, float scale) {
    const __m512 scales = _mm512_set1_ps(scale);
    __m512 evenTable[4], oddTable[4];
    for (int k = 0; k < 4; ++k) {
        evenTable[k] = _mm512_loadu_ps(evenTerms + 16 * k);
        oddTable[k] = _mm512_loadu_ps(oddTerms + 16 * k);
    }
    const __m512i evenWords =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i oddWords =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    __m512i valid = _mm512_set1_epi32(static_cast<int>(kValidBit));
    for (size_t k = 0; k < kGroupBlockWords / 2; k += 16) {
        const __m512i a = _mm512_loadu_si512(block + 8 * k);
        const __m512i b = _mm512_loadu_si512(block + 8 * k + 64);
        valid = _mm512_and_si512(valid, _mm512_and_si512(a, b));
        storeSixteenAvx512<kCorrected>(_mm512_permutex2var_epi32(a, evenWords, b), evenTable,
                                       scales, even + k);
        storeSixteenAvx512<kCorrected>(_mm512_permutex2var_epi32(a, oddWords, b), oddTable, scales,
                                       odd + k);
    }
    return _mm512_cmpneq_epi32_mask(valid, _mm512_set1_epi32(static_cast<int>(kValidBit))) == 0;
}

#pragma GCC diagnostic pop

#endif

// storeAll for the two channels' lists, with the kernels in use.
bool storeAllOf(const uint8_t* block, const ChannelDecoding& even, const ChannelDecoding& odd) {
    auto* evenEvents = even.list.events + even.list.count;
    auto* oddEvents = odd.list.events + odd.list.count;
#if WAVECORE_LARCH_X86
    if (decoding::kernels() >= decoding::Kernels::Avx512)
        return even.corrected ? storeAllAvx512<true>(block, evenEvents, oddEvents, even.terms,
                                                     odd.terms, even.scale)
                              : storeAllAvx512<false>(block, evenEvents, oddEvents, even.terms,
                                                      odd.terms, even.scale);
    if (decoding::kernels() >= decoding::Kernels::Avx2)
        return even.corrected ? storeAllAvx2<true>(block, evenEvents, oddEvents, even.terms,
                                                   odd.terms, even.scale)
                              : storeAllAvx2<false>(block, evenEvents, oddEvents, even.terms,
                                                    odd.terms, even.scale);
#endif
    return storeAll(block, evenEvents, oddEvents, even.terms, odd.terms, even.scale);
}

// Decodes one group's 256 pairs into the lists of its two channels: 0, or
// -21 when a valid charge finds its channel without a list or its list
// full.  Lists with room for the whole block take it without a check per
// word, and without looking at each word's valid bit when all are set.
int decodeGroupBlock(dpp::WordSpan block, ChannelDecoding even, ChannelDecoding odd) {
    constexpr size_t kPairs = kGroupBlockWords / 2;
    if (even.list.room() >= kPairs && odd.list.room() >= kPairs) {
        // Most blocks are full: stored as such, and stored again word by
        // word when some word held no charge (the lists have the room).
        if (storeAllOf(block.address(0), even, odd)) {
            even.list.count += kPairs;
            odd.list.count += kPairs;
            return 0;
        }
        for (size_t i = 0; i < kGroupBlockWords; i += 2) {
            even.store(block[i]);
            odd.store(block[i + 1]);
        }
        return 0;
    }
    for (size_t i = 0; i < kGroupBlockWords; i += 2) {
        if (int c = even.storeChecked(block[i]); c != 0) return c;
        if (int c = odd.storeChecked(block[i + 1]); c != 0) return c;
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
        if (!chargeSettingFits(params->FloatParam[c])) return QARN_DGTZ_InvalidParam;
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
        const uint32_t evenSetting = chargeSetting(params->FloatParam[even], frequency);
        const uint32_t oddSetting = chargeSetting(params->FloatParam[odd], frequency);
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
    const double scale = board.LarchSamplingFrequency * kVoltsPerCount / 50;
    const auto chargeScale = static_cast<float>(scale);
    const bool corrected = (board.SamCorrectionLevel & QARN_DGTZ_SAM_CORRECTION_PEDESTAL) != 0;
    ChargeTerms terms(board, corrected, scale);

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
            const uint32_t even = kChannelsPerGroup * g, odd = even + 1;
            if (int c = decodeGroupBlock(words.sub(i, kGroupBlockWords),
                                         {lists[even], terms.of(even), chargeScale, corrected},
                                         {lists[odd], terms.of(odd), chargeScale, corrected});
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
