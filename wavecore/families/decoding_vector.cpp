// Vector kernels of the packed formats.
//
// The packed formats put 10- or 12-bit samples at fixed bit positions; with
// a byte shuffle (SSSE3) each sample's two bytes are moved into a 16-bit
// lane, and one multiply and one shift per lane drop the neighbouring bits:
// multiplying by 2^(k - b) moves a sample starting at bit b of its lane to
// bit k and pushes the bits above it out of the lane, shifting right by k
// brings it down again.  The kernels are compiled for SSSE3, and the
// ten-bit and 2.5-samples-per-word ones also for AVX2 (two 128-bit lanes
// side by side, each decoded as by the SSSE3 kernel) and for AVX-512 with
// the byte permute (VBMI), which moves the two bytes of every sample of 64
// input bytes into its 16-bit lane at once and shifts each lane by its own
// count; each is used only when the processor has it.  The callers decode
// whatever a kernel leaves with the plain code.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "decoding.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WAVECORE_X86 1
#else
#define WAVECORE_X86 0
#endif

namespace wavecore::decoding {

Kernels bestKernels() {
#if WAVECORE_X86
    static const Kernels best = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi"))
            return Kernels::Avx512;
        if (__builtin_cpu_supports("avx2")) return Kernels::Avx2;
        if (__builtin_cpu_supports("ssse3")) return Kernels::Ssse3;
        return Kernels::Plain;
    }();
    return best;
#else
    return Kernels::Plain;
#endif
}

std::atomic<Kernels> kernelsInUse{bestKernels()};

void useKernels(Kernels wanted) {
    kernelsInUse.store(std::min(wanted, bestKernels()));
}

#if WAVECORE_X86

#define WAVECORE_KERNEL __attribute__((target("ssse3")))
#define WAVECORE_KERNEL_AVX2 __attribute__((target("avx2")))
#define WAVECORE_KERNEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

WAVECORE_KERNEL inline __m128i load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The kernels read the readout buffer once, front to back, faster than the
// processor fetches it on its own: ask for the data a kilobyte ahead (a hint
// only, never a fault, even past the end of the buffer).
inline void prefetchAhead(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p) + 1024, _MM_HINT_T0);
}

// How to cut the samples out of 16 bytes: the bytes of each 16-bit lane and
// the scale 2^(k - bit) of the bit each sample starts at.  Two passes (A
// with eight lanes, B with the rest) when the bytes hold more than eight
// samples.
struct LaneCut {
    __m128i shuffleA, scaleA, shuffleB, scaleB;
};

// Ten-bit words: sample j of word i starts at bit 10j of the word, bytes
// 4i + j, bit 2j of the lane; k = 6.  Four words, twelve samples.
WAVECORE_KERNEL LaneCut tenBitCut() {
    return {_mm_setr_epi8(0, 1, 1, 2, 2, 3, 4, 5, 5, 6, 6, 7, 8, 9, 9, 10),
            _mm_setr_epi16(64, 16, 4, 64, 16, 4, 64, 16),
            _mm_setr_epi8(10, 11, 12, 13, 13, 14, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1),
            _mm_setr_epi16(4, 64, 16, 4, 0, 0, 0, 0)};
}
constexpr int kTenBitK = 6;

// 2.5 samples per word: squeezing bits 31..30 out of each word leaves five
// contiguous 12-bit samples in each 64-bit lane, sample t at bit 12t, i.e.
// bytes 1.5t; k = 4.  Two pairs of words, ten samples.
WAVECORE_KERNEL LaneCut pack25Cut() {
    return {_mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 9, 10, 11, 12),
            _mm_setr_epi16(16, 1, 16, 1, 16, 16, 1, 16),
            _mm_setr_epi8(12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
            _mm_setr_epi16(1, 16, 0, 0, 0, 0, 0, 0)};
}
constexpr int kPack25K = 4;
constexpr uint64_t kLowWordBits = 0x3FFFFFFF;
constexpr uint64_t kHighWordBits = 0x0FFFFFFFC0000000;

// Lanes of `bytes` picked by `shuffle`, each sample starting at the bit of
// its lane that `scale` names, reduced to its own bits.
template <int K>
WAVECORE_KERNEL inline __m128i extractLanes(__m128i bytes, __m128i shuffle, __m128i scale) {
    return _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(bytes, shuffle), scale), K);
}
template <int K>
WAVECORE_KERNEL_AVX2 inline __m256i extractLanes(__m256i bytes, __m256i shuffle, __m256i scale) {
    return _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(bytes, shuffle), scale), K);
}
WAVECORE_KERNEL_AVX2 inline __m256i bothLanes(__m128i v) {
    return _mm256_broadcastsi128_si256(v);
}

// The four ten-bit words at `words`, when every one carries three samples
// (code 3 in bits 31..30).
WAVECORE_KERNEL inline bool loadFullWords(const uint8_t* words, __m128i* w) {
    prefetchAhead(words);
    *w = load128(words);
    const __m128i codes = _mm_cmpeq_epi32(_mm_srai_epi32(*w, 30), _mm_set1_epi32(-1));
    return _mm_movemask_ps(_mm_castsi128_ps(codes)) == 0xF;
}

WAVECORE_KERNEL size_t tenBitGroupsSsse3(const uint8_t* words, size_t groups, uint16_t* out) {
    const LaneCut cut = tenBitCut();
    size_t g = 0;
    __m128i w;
    for (; g < groups && loadFullWords(words, &w); ++g, words += 16, out += 12) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         extractLanes<kTenBitK>(w, cut.shuffleA, cut.scaleA));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8),
                         extractLanes<kTenBitK>(w, cut.shuffleB, cut.scaleB));
    }
    return g;
}

// Two groups at a time, one per 128-bit lane.
WAVECORE_KERNEL_AVX2 size_t tenBitGroupsAvx2(const uint8_t* words, size_t groups, uint16_t* out) {
    const LaneCut cut = tenBitCut();
    const __m256i shuffleA = bothLanes(cut.shuffleA), scaleA = bothLanes(cut.scaleA);
    const __m256i shuffleB = bothLanes(cut.shuffleB), scaleB = bothLanes(cut.scaleB);
    const __m256i threeSamples = _mm256_set1_epi32(-1);
    size_t g = 0;
    for (; g + 2 <= groups; g += 2, words += 32, out += 24) {
        prefetchAhead(words);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
        const __m256i codes = _mm256_cmpeq_epi32(_mm256_srai_epi32(w, 30), threeSamples);
        if (_mm256_movemask_ps(_mm256_castsi256_ps(codes)) != 0xFF) break;
        const __m256i a = extractLanes<kTenBitK>(w, shuffleA, scaleA);
        const __m256i b = extractLanes<kTenBitK>(w, shuffleB, scaleB);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(a));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8), _mm256_castsi256_si128(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(a, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 20), _mm256_extracti128_si256(b, 1));
    }
    // A last group, or the groups from one whose words do not all carry
    // three samples.
    return g + tenBitGroupsSsse3(words, groups - g, out);
}

// Every other position: each sample's lane is paired with the position
// after it, which keeps what it held.
WAVECORE_KERNEL size_t tenBitGroupsStridedSsse3(const uint8_t* words, size_t groups,
                                                uint16_t* out) {
    const LaneCut cut = tenBitCut();
    const __m128i sampleLanes = _mm_set1_epi32(0xFFFF);
    auto put = [sampleLanes](uint16_t* at, __m128i spread) {
        const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(at),
            _mm_or_si128(_mm_and_si128(spread, sampleLanes), _mm_andnot_si128(sampleLanes, held)));
    };
    size_t g = 0;
    __m128i w;
    for (; g < groups && loadFullWords(words, &w); ++g, words += 16, out += 24) {
        const __m128i a = extractLanes<kTenBitK>(w, cut.shuffleA, cut.scaleA);
        const __m128i b = extractLanes<kTenBitK>(w, cut.shuffleB, cut.scaleB);
        put(out, _mm_unpacklo_epi16(a, a));
        put(out + 8, _mm_unpackhi_epi16(a, a));
        put(out + 16, _mm_unpacklo_epi16(b, b));
    }
    return g;
}

WAVECORE_KERNEL size_t pack25Ssse3(const uint8_t* source, size_t doublePairs, uint16_t* out) {
    const LaneCut cut = pack25Cut();
    const __m128i lowWord = _mm_set1_epi64x(kLowWordBits);
    const __m128i highWord = _mm_set1_epi64x(kHighWordBits);
    for (size_t d = 0; d < doublePairs; ++d, source += 16, out += 10) {
        prefetchAhead(source);
        const __m128i w = load128(source);
        const __m128i packed =
            _mm_or_si128(_mm_and_si128(w, lowWord), _mm_and_si128(_mm_srli_epi64(w, 2), highWord));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         extractLanes<kPack25K>(packed, cut.shuffleA, cut.scaleA));
        const int lastTwo =
            _mm_cvtsi128_si32(extractLanes<kPack25K>(packed, cut.shuffleB, cut.scaleB));
        std::memcpy(out + 8, &lastTwo, sizeof lastTwo);
    }
    return doublePairs;
}

// Two double pairs at a time, one per 128-bit lane.
WAVECORE_KERNEL_AVX2 size_t pack25Avx2(const uint8_t* source, size_t doublePairs, uint16_t* out) {
    const LaneCut cut = pack25Cut();
    const __m256i shuffleA = bothLanes(cut.shuffleA), scaleA = bothLanes(cut.scaleA);
    const __m256i shuffleB = bothLanes(cut.shuffleB), scaleB = bothLanes(cut.scaleB);
    const __m256i lowWord = _mm256_set1_epi64x(kLowWordBits);
    const __m256i highWord = _mm256_set1_epi64x(kHighWordBits);
    size_t d = 0;
    for (; d + 2 <= doublePairs; d += 2, source += 32, out += 20) {
        prefetchAhead(source);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
        const __m256i packed = _mm256_or_si256(_mm256_and_si256(w, lowWord),
                                               _mm256_and_si256(_mm256_srli_epi64(w, 2), highWord));
        const __m256i a = extractLanes<kPack25K>(packed, shuffleA, scaleA);
        const __m256i b = extractLanes<kPack25K>(packed, shuffleB, scaleB);
        const int lastTwo[2] = {_mm256_extract_epi32(b, 0), _mm256_extract_epi32(b, 4)};
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(a));
        std::memcpy(out + 8, &lastTwo[0], sizeof lastTwo[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 10), _mm256_extracti128_si256(a, 1));
        std::memcpy(out + 18, &lastTwo[1], sizeof lastTwo[1]);
    }
    return d + pack25Ssse3(source, doublePairs - d, out);
}

// GCC 12's AVX-512 intrinsics start their results from a deliberately
// undefined value, which its own uninitialised-use analysis then reports
// (GCC bug 105593); nothing here reads an undefined lane.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// Where each 16-bit output lane of a 64-byte AVX-512 step takes its two
// bytes from and how far it shifts them: lane s of the step gets bytes
// byte(s), byte(s) + 1, shifted right by shift(s).
struct LaneSource {
    uint8_t bytes[64];    // low byte of lane s at 2s, high byte at 2s + 1
    uint16_t shifts[32];  // one per lane
};

// Lane L of a step vector stands for position `first` + L of the output;
// `spread`: only the even positions hold samples (sample p / 2), the others
// are left alone.  Sample s lies in unit s / perUnit of the input (units of
// unitBytes bytes), at bit `bits` x (s % perUnit) of the unit: byte
// unitBytes x unit + bit / 8 of the step, shifted by bit % 8.
constexpr LaneSource laneSource(unsigned first, bool spread, unsigned perUnit, unsigned unitBytes,
                                unsigned bits) {
    LaneSource l{};
    for (unsigned lane = 0; lane < 32; lane += spread ? 2 : 1) {
        const unsigned s = spread ? (first + lane) / 2 : first + lane;
        const unsigned bit = bits * (s % perUnit);
        const unsigned byte = (unitBytes * (s / perUnit) + bit / 8) & 63;
        l.bytes[2 * lane] = static_cast<uint8_t>(byte);
        l.bytes[2 * lane + 1] = static_cast<uint8_t>((byte + 1) & 63);
        l.shifts[lane] = static_cast<uint16_t>(bit % 8);
    }
    return l;
}

// Ten-bit words: three samples of 10 bits a word.
constexpr LaneSource tenBitLanes(unsigned first) {
    return laneSource(first, false, 3, 4, 10);
}
// 2.5 samples per word, once bits 31..30 of each word are squeezed out:
// five contiguous 12-bit samples a pair of words.
constexpr LaneSource pack25Lanes(unsigned first) {
    return laneSource(first, false, 5, 8, 12);
}
// Ten-bit samples spread over every other lane; step vector v of three.
constexpr LaneSource tenBitStridedLanes(unsigned vector) {
    return laneSource(32 * vector, true, 3, 4, 10);
}

constexpr LaneSource kTenBitFirst = tenBitLanes(0), kTenBitSecond = tenBitLanes(32);
constexpr LaneSource kTenBitStrided[3] = {tenBitStridedLanes(0), tenBitStridedLanes(1),
                                          tenBitStridedLanes(2)};
constexpr LaneSource kPack25First = pack25Lanes(0), kPack25Second = pack25Lanes(32);

WAVECORE_KERNEL_AVX512 inline __m512i lanesOf(__m512i bytes, const LaneSource& l, __m512i keep) {
    const __m512i permute = _mm512_loadu_si512(l.bytes);
    const __m512i shifts = _mm512_loadu_si512(l.shifts);
    return _mm512_and_si512(_mm512_srlv_epi16(_mm512_permutexvar_epi8(permute, bytes), shifts),
                            keep);
}

// The sixteen ten-bit words at `words`, when every one carries three
// samples (code 3 in bits 31..30).
WAVECORE_KERNEL_AVX512 inline bool loadFullWords(const uint8_t* words, __m512i* w) {
    prefetchAhead(words);
    *w = _mm512_loadu_si512(words);
    return _mm512_cmpeq_epi32_mask(_mm512_srai_epi32(*w, 30), _mm512_set1_epi32(-1)) == 0xFFFF;
}

// Sixteen words (four groups) a step: 48 samples.
WAVECORE_KERNEL_AVX512 size_t tenBitGroupsAvx512(const uint8_t* words, size_t groups,
                                                 uint16_t* out) {
    const __m512i keep = _mm512_set1_epi16(0x3FF);
    size_t g = 0;
    __m512i w;
    for (; g + 4 <= groups && loadFullWords(words, &w); g += 4, words += 64, out += 48) {
        _mm512_storeu_si512(out, lanesOf(w, kTenBitFirst, keep));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                            _mm512_castsi512_si256(lanesOf(w, kTenBitSecond, keep)));
    }
    return g + tenBitGroupsAvx2(words, groups - g, out);
}

// Sixteen words a step, their 48 samples to every other one of 96
// positions: stores masked to the even lanes leave the others alone.  A last
// step of fewer than four groups masks its loads and stores to those
// (masked-out lanes are not accessed).
WAVECORE_KERNEL_AVX512 bool tenBitStridedStep(const uint8_t* words, unsigned groups,
                                              uint16_t* out) {
    const __m512i keep = _mm512_set1_epi16(0x3FF);
    const auto wordLanes = static_cast<__mmask16>((1u << (4 * groups)) - 1);
    const __m512i w = _mm512_maskz_loadu_epi32(wordLanes, words);
    const __mmask16 full = _mm512_cmpeq_epi32_mask(_mm512_srai_epi32(w, 30), _mm512_set1_epi32(-1));
    if ((full & wordLanes) != wordLanes) return false;
    const unsigned positions = 24 * groups;  // out[0 .. positions) is the step's
    for (unsigned v = 0; 32 * v < positions; ++v) {
        const unsigned lanes = std::min(32u, positions - 32 * v);
        const auto inStep = static_cast<__mmask32>(lanes == 32 ? ~0u : (1u << lanes) - 1);
        _mm512_mask_storeu_epi16(out + 32 * v, 0x55555555 & inStep,
                                 lanesOf(w, kTenBitStrided[v], keep));
    }
    return true;
}

WAVECORE_KERNEL_AVX512 size_t tenBitGroupsStridedAvx512(const uint8_t* words, size_t groups,
                                                        uint16_t* out) {
    const __m512i keep = _mm512_set1_epi16(0x3FF);
    size_t g = 0;
    __m512i w;
    for (; g + 4 <= groups; g += 4, words += 64, out += 96) {
        if (!loadFullWords(words, &w)) return g;
        _mm512_mask_storeu_epi16(out, 0x55555555, lanesOf(w, kTenBitStrided[0], keep));
        _mm512_mask_storeu_epi16(out + 32, 0x55555555, lanesOf(w, kTenBitStrided[1], keep));
        _mm512_mask_storeu_epi16(out + 64, 0x55555555, lanesOf(w, kTenBitStrided[2], keep));
    }
    if (g < groups && tenBitStridedStep(words, static_cast<unsigned>(groups - g), out)) g = groups;
    return g;
}

// Eight pairs of words (four double pairs) a step: 40 samples.
WAVECORE_KERNEL_AVX512 size_t pack25Avx512(const uint8_t* source, size_t doublePairs,
                                           uint16_t* out) {
    const __m512i keep = _mm512_set1_epi16(0xFFF);
    const __m512i lowWord = _mm512_set1_epi64(kLowWordBits);
    const __m512i highWord = _mm512_set1_epi64(static_cast<long long>(kHighWordBits));
    size_t d = 0;
    for (; d + 4 <= doublePairs; d += 4, source += 64, out += 40) {
        prefetchAhead(source);
        const __m512i w = _mm512_loadu_si512(source);
        const __m512i packed = _mm512_or_si512(_mm512_and_si512(w, lowWord),
                                               _mm512_and_si512(_mm512_srli_epi64(w, 2), highWord));
        _mm512_storeu_si512(out, lanesOf(packed, kPack25First, keep));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                         _mm512_castsi512_si128(lanesOf(packed, kPack25Second, keep)));
    }
    return d + pack25Avx2(source, doublePairs - d, out);
}

#pragma GCC diagnostic pop

}  // namespace

size_t tenBitGroupsVector(const uint8_t* words, size_t groups, uint16_t* out) {
    switch (kernels()) {
        case Kernels::Avx512:
            return tenBitGroupsAvx512(words, groups, out);
        case Kernels::Avx2:
            return tenBitGroupsAvx2(words, groups, out);
        case Kernels::Ssse3:
            return tenBitGroupsSsse3(words, groups, out);
        default:
            return 0;
    }
}

size_t tenBitGroupsStridedVector(const uint8_t* words, size_t groups, uint16_t* out) {
    switch (kernels()) {
        case Kernels::Avx512:
            return tenBitGroupsStridedAvx512(words, groups, out);
        case Kernels::Avx2:
        case Kernels::Ssse3:
            return tenBitGroupsStridedSsse3(words, groups, out);
        default:
            return 0;
    }
}

size_t pack25Vector(const uint8_t* source, size_t doublePairs, uint16_t* out) {
    switch (kernels()) {
        case Kernels::Avx512:
            return pack25Avx512(source, doublePairs, out);
        case Kernels::Avx2:
            return pack25Avx2(source, doublePairs, out);
        case Kernels::Ssse3:
            return pack25Ssse3(source, doublePairs, out);
        default:
            return 0;
    }
}

namespace {

WAVECORE_KERNEL size_t hazelBlocksSsse3(const uint8_t* source, size_t blocks,
                                        uint16_t* const data[8]) {
    // Channels 2p and 2p + 1 share the 72 bits from byte 9p of the block:
    // six 12-bit samples at bytes 1.5t.  The lanes hold the first channel's
    // three samples, a zero, the second channel's three, a zero.  The last
    // pair is loaded from byte 20 so that the load ends with the block.
    const __m128i shuffle0 = _mm_setr_epi8(0, 1, 1, 2, 3, 4, -1, -1, 4, 5, 6, 7, 7, 8, -1, -1);
    const __m128i shuffle7 =
        _mm_setr_epi8(7, 8, 8, 9, 10, 11, -1, -1, 11, 12, 13, 14, 14, 15, -1, -1);
    const __m128i scale = _mm_setr_epi16(16, 1, 16, 0, 1, 16, 1, 0);
    for (size_t b = 0; b < blocks; ++b, source += 36) {
        prefetchAhead(source);
        const size_t first = 3 * b;
        const __m128i pairs[4] = {
            extractLanes<4>(load128(source), shuffle0, scale),
            extractLanes<4>(load128(source + 9), shuffle0, scale),
            extractLanes<4>(load128(source + 18), shuffle0, scale),
            extractLanes<4>(load128(source + 20), shuffle7, scale),
        };
        for (int p = 0; p < 4; ++p) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(data[2 * p] + first), pairs[p]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(data[2 * p + 1] + first),
                             _mm_unpackhi_epi64(pairs[p], pairs[p]));
        }
    }
    return blocks;
}

}  // namespace

size_t hazelBlocksVector(const uint8_t* source, size_t blocks, uint16_t* const data[8]) {
    return kernels() == Kernels::Plain ? 0 : hazelBlocksSsse3(source, blocks, data);
}

#else

// Without the kernels nothing is decoded here; the callers' plain code does it all.
size_t tenBitGroupsVector(const uint8_t*, size_t, uint16_t*) {
    return 0;
}
size_t tenBitGroupsStridedVector(const uint8_t*, size_t, uint16_t*) {
    return 0;
}
size_t pack25Vector(const uint8_t*, size_t, uint16_t*) {
    return 0;
}
size_t hazelBlocksVector(const uint8_t*, size_t, uint16_t* const[8]) {
    return 0;
}

#endif

}  // namespace wavecore::decoding
