// Vector kernels of the packed formats.
//
// The packed formats put 10- or 12-bit samples at fixed bit positions; with
// a byte shuffle (SSSE3) each sample's two bytes are moved into a 16-bit
// lane, and one multiply and one shift per lane drop the neighbouring bits:
// multiplying by 2^(k - b) moves a sample starting at bit b of its lane to
// bit k and pushes the bits above it out of the lane, shifting right by k
// brings it down again.  The kernels are compiled for SSSE3 and used only
// when the processor has it; the callers decode whatever a kernel leaves
// with the plain code.
#include <atomic>
#include <cstring>

#include "decoding.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WAVECORE_SSSE3 1
#else
#define WAVECORE_SSSE3 0
#endif

namespace wavecore::decoding {

namespace {

bool processorHasKernels() {
#if WAVECORE_SSSE3
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

std::atomic<bool>& kernelsOn() {
    static std::atomic<bool> on{processorHasKernels()};
    return on;
}

}  // namespace

bool vectorKernels() {
    return kernelsOn().load(std::memory_order_relaxed);
}

void useVectorKernels(bool on) {
    kernelsOn().store(on && processorHasKernels());
}

#if WAVECORE_SSSE3

#define WAVECORE_KERNEL __attribute__((target("ssse3")))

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

// Lanes of `bytes` picked by `shuffle`, each sample starting at the bit of
// its lane that `scale` (2^(k - bit)) names, reduced to its own bits.
template <int K>
WAVECORE_KERNEL inline __m128i extractLanes(__m128i bytes, __m128i shuffle, __m128i scale) {
    return _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(bytes, shuffle), scale), K);
}

}  // namespace

WAVECORE_KERNEL size_t tenBitGroupsVector(const uint8_t* words, size_t groups, uint16_t* out) {
    // Sample j of word i starts at bit 10j of the word: bytes 4i + j, bit
    // 2j of the lane.  Twelve samples: eight lanes, then four.
    const __m128i shuffleA = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 4, 5, 5, 6, 6, 7, 8, 9, 9, 10);
    const __m128i shuffleB =
        _mm_setr_epi8(10, 11, 12, 13, 13, 14, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i scaleA = _mm_setr_epi16(64, 16, 4, 64, 16, 4, 64, 16);
    const __m128i scaleB = _mm_setr_epi16(4, 64, 16, 4, 0, 0, 0, 0);
    const __m128i threeSamples = _mm_set1_epi32(-1);
    size_t g = 0;
    for (; g < groups; ++g, words += 16, out += 12) {
        prefetchAhead(words);
        const __m128i w = load128(words);
        // Every word's code (bits 31..30) must be 3.
        const __m128i codes = _mm_cmpeq_epi32(_mm_srai_epi32(w, 30), threeSamples);
        if (_mm_movemask_ps(_mm_castsi128_ps(codes)) != 0xF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), extractLanes<6>(w, shuffleA, scaleA));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8), extractLanes<6>(w, shuffleB, scaleB));
    }
    return g;
}

WAVECORE_KERNEL size_t pack25Vector(const uint8_t* source, size_t doublePairs, uint16_t* out) {
    // Squeezing bits 31..30 out of each word leaves five contiguous 12-bit
    // samples in each 64-bit lane: sample t at bit 12t, i.e. bytes 1.5t.
    const __m128i lowWord = _mm_set1_epi64x(0x3FFFFFFF);
    const __m128i highWord = _mm_set1_epi64x(0x0FFFFFFFC0000000);
    const __m128i shuffleA = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 9, 10, 11, 12);
    const __m128i shuffleB =
        _mm_setr_epi8(12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i scaleA = _mm_setr_epi16(16, 1, 16, 1, 16, 16, 1, 16);
    const __m128i scaleB = _mm_setr_epi16(1, 16, 0, 0, 0, 0, 0, 0);
    for (size_t d = 0; d < doublePairs; ++d, source += 16, out += 10) {
        prefetchAhead(source);
        const __m128i w = load128(source);
        const __m128i packed =
            _mm_or_si128(_mm_and_si128(w, lowWord), _mm_and_si128(_mm_srli_epi64(w, 2), highWord));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         extractLanes<4>(packed, shuffleA, scaleA));
        const int lastTwo = _mm_cvtsi128_si32(extractLanes<4>(packed, shuffleB, scaleB));
        std::memcpy(out + 8, &lastTwo, sizeof lastTwo);
    }
    return doublePairs;
}

WAVECORE_KERNEL size_t hazelBlocksVector(const uint8_t* source, size_t blocks,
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

#else

// Without the kernels nothing is decoded here; the callers' plain code does it all.
size_t tenBitGroupsVector(const uint8_t*, size_t, uint16_t*) {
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
