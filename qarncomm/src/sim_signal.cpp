/*
 * Turns a described waveform into ADC samples: baseline, plus a pulse that rises and decays, plus
 * pseudo-random noise, rounded and clipped to the converter range. digitize() takes pulse heights
 * from a PulseShape cache, reserves the noise states the record needs and puts everything into a
 * SampleRecipe. An AVX2 loop then makes groups of four samples where enabled, and the plain loop
 * makes the rest. The split works because the generator's state moves by a constant, so the noise
 * of sample i follows from the start state and i alone.
 */
#include "sim_signal.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qarnsim {

namespace {

// Odd, so repeated adding visits all 2^64 states before one comes back.
constexpr uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ull;

// The output for one state of the sequence.
inline uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly; the result is at least 0 and below 1.
inline double toUniform(uint64_t bits) {
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// Four uniforms have variance 4/12; scaling by sqrt(3) gives RMS 1.  Close
// enough to a Gaussian for baseline noise, and cheap.
inline double fromUniforms(double a, double b, double c, double d) {
    // The sum lies in 0 .. 4, so the noise stays within about 3.46 times its RMS.
    return (a + b + c + d - 2.0) * 1.7320508075688772;
}

}  // namespace

uint64_t NoiseGenerator::next() {
    return mix(state_ += kGoldenGamma);
}

double NoiseGenerator::uniform() {
    return toUniform(next());
}

// Three draws are named because C++ leaves the evaluation order of arguments open; samplesPlain
// relies on the first state feeding the first uniform.
double NoiseGenerator::gaussian() {
    const double a = uniform();
    const double b = uniform();
    const double c = uniform();
    return fromUniforms(a, b, c, uniform());
}

// Returns the state before the skipped draws and leaves the generator where that many gaussian()
// calls would; the product wraps modulo 2^64, as the state does.
uint64_t NoiseGenerator::take(size_t gaussians) {
    const uint64_t state = state_;
    state_ += 4 * gaussians * kGoldenGamma;
    return state;
}

double hashUniform(uint64_t seed, uint64_t key) {
    NoiseGenerator g(seed * 0x2545F4914F6CDD1Dull + key);
    return g.uniform();
}

QarnSimSignal defaultSignal(int adcBits) {
    const double scale = std::ldexp(1.0, adcBits);
    QarnSimSignal s{};
    s.amplitude = scale / 8;
    // At 14 bits this gives 4 counts; at 10 bits scale / 4096 is 0.25, so the floor of 0.5
    // applies.
    s.noise = std::max(0.5, scale / 4096);
    s.riseTime = 4;
    s.decayTime = 16;
    return s;
}

double pulseValue(const QarnSimSignal& signal, double d) {
    if (d < 0 || signal.amplitude == 0) return 0;
    const double rise = std::max(signal.riseTime, 1e-9);
    // With a rise of 4, d = 0, 1, 2, 3 give 0.25, 0.5, 0.75 and 1 times the amplitude, and the
    // decay starts at d = 4. The cap at 1 matters for fractional d, where d + 1 can pass the rise.
    if (d < rise) return signal.amplitude * (d + 1 > rise ? 1.0 : (d + 1) / rise);
    const double decay = std::max(signal.decayTime, 1e-9);
    return signal.amplitude * std::exp(-(d - rise + 1) / decay);
}

double smoothPulseValue(const QarnSimSignal& signal, double d) {
    // Written as a negation so that a NaN also gives 0.
    if (!(d > 0) || signal.amplitude == 0) return 0;
    const double rise = std::max(signal.riseTime, 1e-9);
    if (d < rise) {
        const double x = d / rise;
        // A cubic with zero slope at both ends: half the amplitude at x = 0.5, and the full
        // amplitude at x = 1, where the decay takes over without a step.
        return signal.amplitude * x * x * (3 - 2 * x);
    }
    const double decay = std::max(signal.decayTime, 1e-9);
    return signal.amplitude * std::exp(-(d - rise) / decay);
}

double baselineForDac(uint32_t dac, int adcBits) {
    const double top = std::ldexp(1.0, adcBits) - 1;
    // The scale is inverted: DAC 0 puts the baseline at the top of the range, 65535 at 0.
    return (65535.0 - static_cast<double>(dac & 0xFFFF)) / 65535.0 * top;
}

// The pulse has died away (below a thousandth of a count) this many
// normal-rate samples after its start.
double pulseEnd(const QarnSimSignal& signal) {
    // Solves amplitude x exp(-t / decay) = 0.001 for t. Amplitude 2048, rise 4 and decay 16 give
    // about 4 + 232.5 + 2 = 238.5.
    const double amplitude = std::fabs(signal.amplitude);
    return amplitude > 1e-3 ? std::max(signal.riseTime, 0.0) +
                                  std::max(signal.decayTime, 0.0) * std::log(amplitude / 1e-3) + 2
                            : 0;
}

// Heights are computed once and extended when a longer record asks for more. The result can be
// shorter than `samples`, when the pulse has ended, or longer, after an earlier larger request, so
// callers must go by its size. A later call may change the vector behind the reference.
const std::vector<double>& PulseShape::heights(const QarnSimSignal& signal, double samplesPerTick,
                                               size_t samples) {
    // Noise is left out of the comparison because the heights don't depend on it.
    const bool same = valid_ && signal.amplitude == signal_.amplitude &&
                      signal.riseTime == signal_.riseTime &&
                      signal.decayTime == signal_.decayTime && samplesPerTick == samplesPerTick_;
    if (!same) {
        heights_.clear();
        valid_ = true;
        complete_ = false;
        signal_ = signal;
        samplesPerTick_ = samplesPerTick;
    }
    const double end = pulseEnd(signal);
    while (!complete_ && heights_.size() < samples) {
        const double d = static_cast<double>(heights_.size()) / samplesPerTick;
        if (d < end)
            heights_.push_back(pulseValue(signal, d));
        else
            complete_ = true;
    }
    return heights_;
}

namespace {

// How each sample of a record is made: the baseline of its converter, the
// pulse where it runs, the noise, rounded and clipped to the converter
// range.
struct SampleRecipe {
    double baselines[2];  // even, odd samples
    uint32_t pulseStart;
    const double* pulse;  // heights from the pulse's start
    size_t pulseSamples;
    double direction;
    double noise;    // RMS; 0: no noise, and none drawn
    uint64_t state;  // of the noise generator at sample 0
    double top;      // of the converter range
};

// round(v) clipped to 0 .. top (a whole number): v + 0.5 rounded down.
inline uint16_t quantize(double v, double top) {
    // The negated test catches NaN as well as negatives, and both limits are checked before the
    // cast, which is undefined for values out of range.
    const double t = v + 0.5;
    if (!(t >= 0)) return 0;
    if (t >= top) return static_cast<uint16_t>(top);
    return static_cast<uint16_t>(static_cast<int64_t>(t));
}

// Sample i draws the gaussian of the states state + (4i + 1..4) x gamma.
void samplesPlain(const SampleRecipe& r, uint16_t* out, uint32_t first, uint32_t end) {
    for (uint32_t i = first; i < end; ++i) {
        double v = r.baselines[i % 2];
        if (i >= r.pulseStart && i - r.pulseStart < r.pulseSamples)
            v += r.direction * r.pulse[i - r.pulseStart];
        if (r.noise > 0) {
            // Widened before multiplying by 4, which could overflow 32 bits.
            const uint64_t at = r.state + 4 * uint64_t{i} * kGoldenGamma;
            v += r.noise * fromUniforms(toUniform(mix(at + kGoldenGamma)),
                                        toUniform(mix(at + 2 * kGoldenGamma)),
                                        toUniform(mix(at + 3 * kGoldenGamma)),
                                        toUniform(mix(at + 4 * kGoldenGamma)));
        }
        out[i] = quantize(v, r.top);
    }
}

#if defined(__x86_64__)
// Enables AVX2 for the marked functions alone, so the rest still runs on x86-64 processors without
// it; calls must be guarded by haveAvx2().
#define QARNSIM_AVX2 __attribute__((target("avx2")))

// 64-bit products of 64-bit lanes, from 32-bit multiplies.
QARNSIM_AVX2 inline __m256i multiply64(__m256i a, __m256i b) {
    // AVX2 has no 64-bit multiply. The product of the two high halves is left out because it would
    // start at bit 64.
    const __m256i low = _mm256_mul_epu32(a, b);
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), b),
                                           _mm256_mul_epu32(a, _mm256_srli_epi64(b, 32)));
    return _mm256_add_epi64(low, _mm256_slli_epi64(cross, 32));
}

// Must keep the shifts and constants of mix(), or the two loops would give different noise.
QARNSIM_AVX2 inline __m256i mix4(__m256i z) {
    z = multiply64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)),
                   _mm256_set1_epi64x(static_cast<long long>(0xBF58476D1CE4E5B9ull)));
    z = multiply64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)),
                   _mm256_set1_epi64x(static_cast<long long>(0x94D049BB133111EBull)));
    return _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
}

// (bits >> 11) x 2^-53 as toUniform gives it: the 53-bit value is
// converted exactly, in two halves of fewer than 52 bits each.
QARNSIM_AVX2 inline __m256d uniform4(__m256i bits) {
    const __m256i x = _mm256_srli_epi64(bits, 11);
    // Putting an integer n below 2^52 into the mantissa bits of 2^52 makes the double 2^52 + n;
    // subtracting 2^52 leaves n. The halves here have 32 and 21 bits.
    const __m256i exponent = _mm256_set1_epi64x(0x4330000000000000);  // 2^52
    const __m256d twoTo52 = _mm256_set1_pd(0x1.0p52);
    const __m256d low =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(
                          _mm256_and_si256(x, _mm256_set1_epi64x(0xFFFFFFFF)), exponent)),
                      twoTo52);
    const __m256d high = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(x, 32), exponent)), twoTo52);
    const __m256d value = _mm256_add_pd(_mm256_mul_pd(high, _mm256_set1_pd(0x1.0p32)), low);
    return _mm256_mul_pd(value, _mm256_set1_pd(0x1.0p-53));
}

// Four samples at a time, each lane doing what samplesPlain does, operation
// for operation, so that the samples are the same to the bit.  Outside the
// pulse the lanes add 0.0, which changes no value.
QARNSIM_AVX2 uint32_t samplesAvx2(const SampleRecipe& r, uint16_t* out, uint32_t length) {
    const __m256i gamma = _mm256_set1_epi64x(static_cast<long long>(kGoldenGamma));
    // Four samples of four states each.
    const __m256i step = _mm256_set1_epi64x(static_cast<long long>(16 * kGoldenGamma));
    __m256i at = _mm256_setr_epi64x(static_cast<long long>(r.state),
                                    static_cast<long long>(r.state + 4 * kGoldenGamma),
                                    static_cast<long long>(r.state + 8 * kGoldenGamma),
                                    static_cast<long long>(r.state + 12 * kGoldenGamma));
    // i stays a multiple of 4, so even lanes always hold even samples.
    const __m256d baselines =
        _mm256_setr_pd(r.baselines[0], r.baselines[1], r.baselines[0], r.baselines[1]);
    const __m256d noise = _mm256_set1_pd(r.noise);
    const __m256d two = _mm256_set1_pd(2.0), root3 = _mm256_set1_pd(1.7320508075688772);
    const __m256d half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd();
    const __m256d top = _mm256_set1_pd(r.top);
    // In 64 bits, so a late pulse start plus the pulse length can't wrap.
    const uint64_t pulseEnd = uint64_t{r.pulseStart} + r.pulseSamples;
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4, at = _mm256_add_epi64(at, step)) {
        __m256d v = baselines;
        if (i + 4 > r.pulseStart && i < pulseEnd) {
            alignas(32) double heights[4];
            for (uint32_t l = 0; l < 4; ++l) {
                const uint32_t s = i + l;
                heights[l] = s >= r.pulseStart && s - r.pulseStart < r.pulseSamples
                                 ? r.direction * r.pulse[s - r.pulseStart]
                                 : 0.0;
            }
            v = _mm256_add_pd(v, _mm256_load_pd(heights));
        }
        if (r.noise > 0) {
            const __m256i s1 = _mm256_add_epi64(at, gamma);
            const __m256i s2 = _mm256_add_epi64(s1, gamma);
            const __m256i s3 = _mm256_add_epi64(s2, gamma);
            const __m256i s4 = _mm256_add_epi64(s3, gamma);
            // Adds in the order of fromUniforms, as another order could round differently.
            __m256d sum = _mm256_add_pd(uniform4(mix4(s1)), uniform4(mix4(s2)));
            sum = _mm256_add_pd(sum, uniform4(mix4(s3)));
            sum = _mm256_add_pd(sum, uniform4(mix4(s4)));
            const __m256d gaussian = _mm256_mul_pd(_mm256_sub_pd(sum, two), root3);
            v = _mm256_add_pd(v, _mm256_mul_pd(noise, gaussian));
        }
        // max(t, 0) also turns a NaN into 0, as quantize does.
        const __m256d t = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(v, half), zero), top);
        // Truncation completes the rounding, since 0.5 was added and t isn't negative. The pack
        // narrows to 16 bits and the low half, four samples, is stored.
        const __m128i whole = _mm256_cvttpd_epi32(t);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi32(whole, whole));
    }
    // The first sample not made; up to three remain for samplesPlain.
    return i;
}

bool haveAvx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}
#endif

// Starts true even without AVX2, so digitize() checks the processor too.
std::atomic<bool> vectorSamples{true};

}  // namespace

// Returns the setting in force, which can be false although true was wanted.
bool useVectorSamples(bool wanted) {
#if defined(__x86_64__)
    vectorSamples.store(wanted && haveAvx2());
#else
    vectorSamples.store(false);
#endif
    return vectorSamples.load();
}

void digitize(const Waveform& w, NoiseGenerator& noise, PulseShape& shape,
              std::vector<uint16_t>& samples) {
    samples.resize(w.length);
    const double tick = w.samplesPerTick > 0 ? w.samplesPerTick : 1;
    // The recipe points into this vector, so `shape` must not be used again until the samples are
    // made.
    const std::vector<double>& pulse =
        shape.heights(w.signal, tick, w.pulseStart < w.length ? w.length - w.pulseStart : 0);
    SampleRecipe r;
    r.baselines[0] = w.baseline;
    r.baselines[1] = w.oddBaseline;
    r.pulseStart = w.pulseStart;
    r.pulse = pulse.data();
    r.pulseSamples = pulse.size();
    r.direction = w.direction;
    r.noise = w.signal.noise > 0 ? w.signal.noise : 0;
    // Reserves four states per sample, so the next record continues the sequence; a record without
    // noise leaves the generator untouched.
    r.state = r.noise > 0 ? noise.take(w.length) : 0;
    r.top = std::ldexp(1.0, w.adcBits) - 1;
    uint32_t done = 0;
#if defined(__x86_64__)
    if (vectorSamples.load(std::memory_order_relaxed) && haveAvx2())
        done = samplesAvx2(r, samples.data(), w.length);
#endif
    samplesPlain(r, samples.data(), done, w.length);
}

}  // namespace qarnsim
