// The pulse-shape-discrimination (PSD) data format, shared with the
// charge-integration (CI) firmware of Alder boards, which stores the same
// pulses with a charge word of its own.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim_dpp.hpp"

namespace qarnsim {

enum class SamplePacking { TwoSamples, ThreeSamples };

// What a digital trace shows.
enum class Probe { None, Trigger, Gate, ShortGate, OverThreshold };

struct PsdFamily {
    int adcBits;
    uint64_t tickNs;  // time tag: the sampling clock
    uint32_t aggregateSizeBits;
    uint32_t samplesBits;  // format word: S, sample words per event / 4
    uint32_t recordUnitBits;
    uint32_t preTriggerUnit;  // samples per unit of 0x1n38
    bool pairs;
    uint32_t timeTagBits;  // the rest counts roll-overs in the extras word
    SamplePacking packing;
    unsigned digitalShift;  // two samples a word: bit of the first digital trace
    unsigned digitalTraces;
    Probe (*probe)(unsigned trace, uint32_t config);
    bool thresholdProbe;  // analog probe code 1 shows the threshold level
};

extern const PsdFamily kAlderPsdFamily;

// One event's record of the input stream around the trigger.
struct Stream {
    std::vector<double> values;  // digitised, before clipping to 16 bits
    size_t trigger = 0;          // index of the trigger sample
    double baseline = 0;
    int direction = 1;
    uint32_t threshold = 0;
    uint32_t shortGate = 0;
    uint32_t longGate = 0;
    uint32_t gateOffset = 0;

    // Sample `d` samples after the trigger (negative: before it).
    bool inGate(int64_t d, uint32_t gate) const {
        return d >= -static_cast<int64_t>(gateOffset) &&
               d < -static_cast<int64_t>(gateOffset) + static_cast<int64_t>(gate);
    }
    bool probe(Probe p, int64_t d, double value) const {
        switch (p) {
            case Probe::Trigger:
                return d == 0;
            case Probe::Gate:
                return inGate(d, longGate);
            case Probe::ShortGate:
                return inGate(d, shortGate);
            case Probe::OverThreshold:
                return direction * (value - baseline) >= threshold;
            default:
                return false;
        }
    }
};

class PsdFormat : public DppFormat {
  public:
    PsdFormat(const PsdFamily& family, const std::array<QarnSimSignal, 64>& signals,
              const std::array<QarnSimPsdSource, 64>& sources, InputSamples& lastSamples)
        : f_(family), signals_(signals), sources_(sources), lastSamples_(lastSamples) {}

    bool channelPairs() const override { return f_.pairs; }
    uint64_t tickNs() const override { return f_.tickNs; }
    uint32_t aggregateSizeBits() const override { return f_.aggregateSizeBits; }
    uint32_t formatWord(const BoardRegisters& r, uint32_t channel) const override;
    bool makeEvent(const BoardRegisters& r, uint32_t channel, uint32_t format, uint64_t ticks,
                   DppTrigger trigger, NoiseGenerator& noise, std::vector<uint32_t>& words,
                   QarnSimDppEvent& event) override;

  protected:
    // The charge word of an event of the channel whose control register
    // (0x1n80) is `control`, described in `event` too.
    virtual uint32_t chargeWord(const Stream& s, uint32_t control, QarnSimDppEvent& event) const;

  private:
    Stream digitise(const BoardRegisters& r, uint32_t channel, uint32_t recordSamples,
                    uint32_t preTrigger, double amplitude, double tail,
                    NoiseGenerator& noise) const;
    void appendSamples(const BoardRegisters& r, const Stream& s, size_t first, uint32_t samples,
                       std::vector<uint32_t>& words) const;

    const PsdFamily& f_;
    const std::array<QarnSimSignal, 64>& signals_;
    const std::array<QarnSimPsdSource, 64>& sources_;
    InputSamples& lastSamples_;
};

}  // namespace qarnsim
