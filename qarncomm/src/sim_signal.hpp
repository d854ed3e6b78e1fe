// The analog side of a simulated board: what a detector puts on an input
// (baseline, noise, one pulse per trigger) and how a converter turns it into
// ADC counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qarnsim.h"

namespace qarnsim {

// A fixed, portable generator (splitmix64): one seed gives the same noise on
// every platform and compiler, so a test can replay a board's data.
class NoiseGenerator {
  public:
    explicit NoiseGenerator(uint64_t seed = 0) : state_(seed) {}
    void reseed(uint64_t seed) { state_ = seed; }
    uint64_t next();
    double uniform();   // [0, 1)
    double gaussian();  // mean 0, RMS 1 (sum of four uniforms)
    // Passes over the draws of `gaussians` calls of gaussian() and returns
    // the state they start from (the caller computes them itself).
    uint64_t take(size_t gaussians);

  private:
    uint64_t state_;
};

// A value in [0, 1) fixed by a seed and a key, for per-channel constants
// (converter offset errors) that must not depend on the order of events.
double hashUniform(uint64_t seed, uint64_t key);

// The signal a board's input sees when nobody changed it: a pulse of an
// eighth of the converter range, a few samples wide, over a little noise.
QarnSimSignal defaultSignal(int adcBits);

// One converter record of one input.
struct Waveform {
    uint32_t length = 0;  // samples
    int adcBits = 14;
    double baseline = 0;        // ADC counts, even samples
    double oddBaseline = 0;     // odd samples (a second, interleaved converter)
    uint32_t pulseStart = 0;    // first sample of the pulse; >= length: not in the record
    int direction = 1;          // +1 positive pulses, -1 negative
    double samplesPerTick = 1;  // record samples per sample of the normal rate (DES: 2)
    QarnSimSignal signal{};
};

// The pulse height d normal-rate samples after its start: a linear rise to
// the amplitude over riseTime samples, then an exponential decay.
double pulseValue(const QarnSimSignal& signal, double d);

// The same pulse as an analog front end shapes it, for boards that sample
// at instants between the nominal ones (switched-capacitor cells): an
// S-shaped rise to the amplitude over riseTime samples, smooth at both
// ends, then the exponential decay; continuous at every d.
double smoothPulseValue(const QarnSimSignal& signal, double d);

// The heights of one signal's pulse at one sampling rate, one per record
// sample from the pulse's start until it has died away, evaluated once and
// kept while the signal and the rate stay the same (every channel of every
// event of a board usually sees the same pulse).
class PulseShape {
  public:
    // At least the first `samples` heights, or all until the pulse has died
    // away when that comes first.
    const std::vector<double>& heights(const QarnSimSignal& signal, double samplesPerTick,
                                       size_t samples);

  private:
    bool valid_ = false;
    bool complete_ = false;  // every height until the pulse died away is in heights_
    QarnSimSignal signal_{};
    double samplesPerTick_ = 0;
    std::vector<double> heights_;
};

// Whether digitize may take several samples at a time (where the processor
// can); the answer is whether it does.
bool useVectorSamples(bool wanted);

// The ADC counts of a record, clipped to the converter range, into
// `samples` (resized to the record).  `shape` holds the pulse heights of
// earlier records, to be used again.
void digitize(const Waveform& waveform, NoiseGenerator& noise, PulseShape& shape,
              std::vector<uint16_t>& samples);

// The baseline in ADC counts that a DC offset DAC value gives: the DAC moves
// the input range over the whole converter scale, the baseline falling as
// the DAC value rises (0 at the top of the scale, 0xFFFF at the bottom).
double baselineForDac(uint32_t dac, int adcBits);

}  // namespace qarnsim
