#include "sim_signal.hpp"

#include <algorithm>
#include <cmath>

namespace qarnsim {

uint64_t NoiseGenerator::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double NoiseGenerator::uniform() {
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

// Four uniforms have variance 4/12; scaling by sqrt(3) gives RMS 1.  Close
// enough to a Gaussian for baseline noise, and cheap.
double NoiseGenerator::gaussian() {
    const double sum = uniform() + uniform() + uniform() + uniform() - 2.0;
    return sum * 1.7320508075688772;
}

double hashUniform(uint64_t seed, uint64_t key) {
    NoiseGenerator g(seed * 0x2545F4914F6CDD1Dull + key);
    return g.uniform();
}

QarnSimSignal defaultSignal(int adcBits) {
    const double scale = std::ldexp(1.0, adcBits);
    QarnSimSignal s{};
    s.amplitude = scale / 8;
    s.noise = std::max(0.5, scale / 4096);
    s.riseTime = 4;
    s.decayTime = 16;
    return s;
}

double pulseValue(const QarnSimSignal& signal, double d) {
    if (d < 0 || signal.amplitude == 0) return 0;
    const double rise = std::max(signal.riseTime, 1e-9);
    if (d < rise) return signal.amplitude * (d + 1 > rise ? 1.0 : (d + 1) / rise);
    const double decay = std::max(signal.decayTime, 1e-9);
    return signal.amplitude * std::exp(-(d - rise + 1) / decay);
}

double smoothPulseValue(const QarnSimSignal& signal, double d) {
    if (!(d > 0) || signal.amplitude == 0) return 0;
    const double rise = std::max(signal.riseTime, 1e-9);
    if (d < rise) {
        const double x = d / rise;
        return signal.amplitude * x * x * (3 - 2 * x);
    }
    const double decay = std::max(signal.decayTime, 1e-9);
    return signal.amplitude * std::exp(-(d - rise) / decay);
}

double baselineForDac(uint32_t dac, int adcBits) {
    const double top = std::ldexp(1.0, adcBits) - 1;
    return (65535.0 - static_cast<double>(dac & 0xFFFF)) / 65535.0 * top;
}

std::vector<uint16_t> digitize(const Waveform& w, NoiseGenerator& noise) {
    std::vector<uint16_t> samples(w.length);
    const double top = std::ldexp(1.0, w.adcBits) - 1;
    const double tick = w.samplesPerTick > 0 ? w.samplesPerTick : 1;
    // Past this many normal-rate samples the pulse is below a thousandth of
    // a count: no need to evaluate it any further.
    const double amplitude = std::fabs(w.signal.amplitude);
    const double pulseEnd =
        amplitude > 1e-3 ? std::max(w.signal.riseTime, 0.0) +
                               std::max(w.signal.decayTime, 0.0) * std::log(amplitude / 1e-3) + 2
                         : 0;
    for (uint32_t i = 0; i < w.length; ++i) {
        double v = (i % 2 == 0) ? w.baseline : w.oddBaseline;
        if (i >= w.pulseStart) {
            const double d = (i - w.pulseStart) / tick;
            if (d < pulseEnd) v += w.direction * pulseValue(w.signal, d);
        }
        if (w.signal.noise > 0) v += w.signal.noise * noise.gaussian();
        samples[i] = static_cast<uint16_t>(std::clamp(std::floor(v + 0.5), 0.0, top));
    }
    return samples;
}

}  // namespace qarnsim
