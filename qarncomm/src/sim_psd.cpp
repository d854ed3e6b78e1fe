// The data format of the pulse-shape-discrimination (PSD) firmware: per
// event a time tag, the waveform (samples with digital traces), an extras
// word and a charge word, each when the board configuration asks for it.
//
// The charges are those of the pulse the detector delivered, digitised with
// the board's noise and integrated over the channel's gates: the short gate
// (0x1n54 samples) and the long gate (0x1n58 samples) both start 0x1n5C
// samples before the trigger.  Gamma-like pulses decay fast, neutron-like
// ones carry a slow tail, so the share of the long charge outside the short
// gate tells them apart.
#include <algorithm>
#include <cmath>

#include "sim_psd.hpp"

namespace qarnsim {

namespace {

// Channel registers read by the firmware.
constexpr uint32_t kRecordLengthOffset = 0x20;
constexpr uint32_t kPreTriggerOffset = 0x38;
constexpr uint32_t kShortGateOffset = 0x54;
constexpr uint32_t kLongGateOffset = 0x58;
constexpr uint32_t kGateOffsetOffset = 0x5C;
constexpr uint32_t kThresholdOffset = 0x60;
constexpr uint32_t kControlOffset = 0x80;

// Channel control 0x1n80.
constexpr uint32_t kChargeSensitivityBits = 0x7;
constexpr uint32_t kSelfTriggerOff = 1u << 24;

// Board configuration 0x8000: what each event carries, the second analog
// trace and the probe fields.
constexpr uint32_t kStoreSamples = 1u << 16;
constexpr uint32_t kStoreExtras = 1u << 17;  // with event quantities
constexpr uint32_t kStoreCharge = 1u << 18;
constexpr uint32_t kStoreTimeTag = 1u << 19;
constexpr uint32_t kDualTraceBit = 1u << 11;
constexpr uint32_t kMyrtleDigitalProbesOn = 1u << 26;

// Format word (word 1 of a channel aggregate).
constexpr uint32_t kCarriesSamples = 1u << 27;
constexpr uint32_t kCarriesExtras = 1u << 28;
constexpr uint32_t kCarriesTimeTag = 1u << 29;
constexpr uint32_t kCarriesCharge = 1u << 30;
constexpr uint32_t kDualTrace = 1u << 31;
constexpr uint32_t kOddChannel = 1u << 31;  // Ebony time tag

constexpr uint32_t kShortChargeBits = 0x7FFF;
constexpr uint32_t kLongChargeBits = 0xFFFF;
constexpr uint32_t kChargeSaturated = 1u << 15;

// The probe codes of the digital traces in the board configuration.
Probe alderProbe(unsigned trace, uint32_t config) {
    switch (trace) {
        case 0:
            return Probe::Trigger;
        case 1:
            return Probe::Gate;
        case 2:
            return ((config >> 23) & 7) == 1 ? Probe::OverThreshold : Probe::None;
        default: {
            const uint32_t code = (config >> 26) & 7;
            return code == 0 ? Probe::ShortGate : code == 1 ? Probe::OverThreshold : Probe::None;
        }
    }
}

Probe ebonyProbe(unsigned trace, uint32_t config) {
    const uint32_t code = trace == 0 ? (config >> 23) & 7 : (config >> 26) & 7;
    if (code == 7) return Probe::Trigger;
    if (code == 1) return Probe::OverThreshold;
    if (code == 0) return trace == 0 ? Probe::Gate : Probe::ShortGate;
    return Probe::None;
}

Probe myrtleProbe(unsigned trace, uint32_t config) {
    const uint32_t code = trace == 0 ? (config >> 20) & 7 : (config >> 23) & 7;
    if (code == 1) return Probe::OverThreshold;
    if (code == 0) return trace == 0 ? Probe::Gate : Probe::ShortGate;
    return Probe::None;
}

constexpr PsdFamily kAlder = {12, 4, 0x3FFFF,    0xFFF, 0xFFF, 1, false, 32, SamplePacking::TwoSamples,
                              12, 4, alderProbe, true};
constexpr PsdFamily kEbony = {14, 2, 0x3FFFF,    0xFFF, 0xFFF, 4, true, 31, SamplePacking::TwoSamples,
                              14, 2, ebonyProbe, false};
constexpr PsdFamily kMyrtle = {
    10, 1, 0x3FFFFF, 0xFFFF, 0xFFFF, 8, false, 32, SamplePacking::ThreeSamples, 0, 0, myrtleProbe, false};

}  // namespace

const PsdFamily kAlderPsdFamily = kAlder;

uint32_t PsdFormat::formatWord(const BoardRegisters& r, uint32_t channel) const {
    const uint32_t config = r[reg::kBoardConfig];
    uint32_t format = 0;
    const bool quantities = (config & (kStoreCharge | kStoreTimeTag)) != 0;
    if (config & kStoreSamples) {
        format |= kCarriesSamples | (r.channel(channel, kRecordLengthOffset) &
                                     f_.recordUnitBits & f_.samplesBits);
    }
    if (config & kStoreTimeTag) format |= kCarriesTimeTag;
    if (config & kStoreCharge) format |= kCarriesCharge;
    if ((config & kStoreExtras) && quantities) format |= kCarriesExtras;
    if (config & kDualTraceBit) format |= kDualTrace;
    if (f_.packing == SamplePacking::TwoSamples) {
        format |= ((config >> 23) & 7) << 16;  // digital probe 1
        format |= ((config >> 26) & 7) << 19;  // digital probe 2
        format |= ((config >> 12) & 3) << 22;  // analog probe
    } else if (config & kMyrtleDigitalProbesOn) {
        format |= 1u << 18;
        format |= ((config >> 20) & 7) << 19;
        format |= ((config >> 23) & 7) << 22;
    }
    return format;
}


// The input around the trigger: from the earlier of the record start and
// the gate start to the later of their ends.
Stream PsdFormat::digitise(const BoardRegisters& r, uint32_t channel, uint32_t recordSamples,
                           uint32_t preTrigger, double amplitude, double tail,
                           NoiseGenerator& noise) const {
    const QarnSimSignal& signal = signals_[channel];
    const QarnSimPsdSource& source = sources_[channel];
    const uint32_t control = r.channel(channel, kControlOffset);
    Stream s;
    s.baseline =
        baselineForDac(r.channel(channel, reg::kDcOffsetOffset) & reg::kDcOffsetMask, f_.adcBits);
    s.direction = (control & reg::kNegativePolarity) ? -1 : 1;
    s.threshold = r.channel(channel, kThresholdOffset) & 0xFFF;
    s.shortGate = r.channel(channel, kShortGateOffset) & 0x3FF;
    s.longGate = r.channel(channel, kLongGateOffset) & 0x3FFF;
    s.gateOffset = r.channel(channel, kGateOffsetOffset) & 0xFF;
    const uint32_t before = std::max(preTrigger, s.gateOffset);
    const uint64_t gateEnd = uint64_t{before} - s.gateOffset + std::max(s.longGate, s.shortGate);
    const uint64_t recordEnd = uint64_t{before} - preTrigger + recordSamples;
    const size_t length = static_cast<size_t>(std::max(gateEnd, recordEnd));
    s.trigger = before;

    QarnSimSignal fast{amplitude * (1 - tail), 0, signal.riseTime, source.fastDecay};
    QarnSimSignal slow{amplitude * tail, 0, signal.riseTime, source.slowDecay};
    const double top = std::ldexp(1.0, f_.adcBits) - 1;
    s.values.resize(length);
    for (size_t i = 0; i < length; ++i) {
        const double d = static_cast<double>(i) - static_cast<double>(before);
        double v = s.baseline + s.direction * (pulseValue(fast, d) + pulseValue(slow, d));
        if (signal.noise > 0) v += signal.noise * noise.gaussian();
        s.values[i] = std::clamp(std::floor(v + 0.5), 0.0, top);
    }
    return s;
}

// The charges over the two gates, baseline subtracted, in the pulse's
// direction, divided by 2^sensitivity (0x1n80 bits 2..0); a charge beyond
// its field is saturated and flagged.
uint32_t PsdFormat::chargeWord(const Stream& s, uint32_t control, QarnSimDppEvent& event) const {
    const uint32_t sensitivity = control & kChargeSensitivityBits;
    double shortSum = 0, longSum = 0;
    for (size_t i = 0; i < s.values.size(); ++i) {
        const int64_t d = static_cast<int64_t>(i) - static_cast<int64_t>(s.trigger);
        const double v = s.direction * (s.values[i] - s.baseline);
        if (s.inGate(d, s.shortGate)) shortSum += v;
        if (s.inGate(d, s.longGate)) longSum += v;
    }
    const double scale = std::ldexp(1.0, -static_cast<int>(sensitivity));
    bool saturated = false;
    auto charge = [&](double sum, uint32_t bits) {
        const double q = std::floor(std::max(sum, 0.0) * scale);
        if (q > bits) {
            saturated = true;
            return bits;
        }
        return static_cast<uint32_t>(q);
    };
    event.chargeShort = charge(shortSum, kShortChargeBits);
    event.chargeLong = charge(longSum, kLongChargeBits);
    return (event.chargeLong << 16) | (saturated ? kChargeSaturated : 0) | event.chargeShort;
}

// The record window of the stream as sample words: the analog value and, per
// sample, the digital traces.  With the dual trace on, the input shares the
// words with a second analog trace (the baseline, or the threshold level).
void PsdFormat::appendSamples(const BoardRegisters& r, const Stream& s, size_t first,
                              uint32_t samples, std::vector<uint32_t>& words) const {
    const uint32_t config = r[reg::kBoardConfig];
    const bool dual = (config & kDualTraceBit) != 0;
    const uint32_t sampleBits = (1u << f_.adcBits) - 1;
    const double probeLevel = f_.thresholdProbe && ((config >> 12) & 3) == 1
                                  ? s.baseline + s.direction * s.threshold
                                  : s.baseline;
    auto value = [&](size_t i) { return i < s.values.size() ? s.values[i] : s.baseline; };
    auto digital = [&](unsigned trace, size_t i) -> uint32_t {
        const int64_t d = static_cast<int64_t>(i) - static_cast<int64_t>(s.trigger);
        return s.probe(f_.probe(trace, config), d, value(i)) ? 1 : 0;
    };
    auto level = [&](double v) {
        return static_cast<uint32_t>(std::clamp(std::floor(v + 0.5), 0.0, double(sampleBits)));
    };
    if (f_.packing == SamplePacking::TwoSamples) {
        for (uint32_t k = 0; 2 * k < samples; ++k) {
            const size_t i = first + 2 * k;
            const uint32_t a = dual ? level(probeLevel) : level(value(i));
            const uint32_t b = dual ? level(value(i)) : level(value(i + 1));
            uint32_t word = a | (b << 16);
            for (unsigned t = 0; t < f_.digitalTraces; ++t) {
                word |= digital(t, i) << (f_.digitalShift + t);
                word |= digital(t, i + 1) << (f_.digitalShift + t + 16);
            }
            words.push_back(word);
        }
        return;
    }
    // Myrtle: three 10-bit samples a word; bits 31..30 mark the trigger
    // sample.  With the digital probes on, each sample keeps 8 bits and
    // carries two digital traces in bits 8 and 9.
    const bool probes = (config & kMyrtleDigitalProbesOn) != 0;
    for (uint32_t k = 0; 3 * k < samples; ++k) {
        uint32_t word = 0;
        for (uint32_t j = 0; j < 3; ++j) {
            const uint32_t position = 3 * k + j;
            const size_t i = first + (dual ? position & ~1u : position);
            uint32_t sample = dual && position % 2 == 1 ? level(probeLevel) : level(value(i));
            if (probes) sample = ((sample >> 2) & 0xFF) | digital(0, i) << 8 | digital(1, i) << 9;
            word |= (sample & 0x3FF) << (10 * j);
            if (first + position == s.trigger) word |= (j + 1) << 30;
        }
        words.push_back(word);
    }
}

bool PsdFormat::makeEvent(const BoardRegisters& r, uint32_t channel, uint32_t format,
                          uint64_t ticks, DppTrigger trigger, NoiseGenerator& noise,
                          std::vector<uint32_t>& words, QarnSimDppEvent& event) {
    const bool timeTag = format & kCarriesTimeTag;
    const bool samples = format & kCarriesSamples;
    const bool extras = format & kCarriesExtras;
    const bool charge = format & kCarriesCharge;
    if (!timeTag && !samples && !extras && !charge) return false;

    // The detector: a pulse of the source's mix and heights.
    const QarnSimPsdSource& source = sources_[channel];
    event.neutron = noise.uniform() < source.neutronShare ? 1 : 0;
    event.amplitude =
        source.minAmplitude + (source.maxAmplitude - source.minAmplitude) * noise.uniform();
    const uint32_t control = r.channel(channel, kControlOffset);
    if (trigger == DppTrigger::Pulse &&
        ((control & kSelfTriggerOff) ||
         event.amplitude < (r.channel(channel, kThresholdOffset) & 0xFFF)))
        return false;

    const uint32_t units = format & f_.samplesBits;
    const uint32_t recordSamples =
        samples ? units * 4 * (f_.packing == SamplePacking::TwoSamples ? 2 : 3) : 0;
    const uint32_t preTrigger = std::min(
        (r.channel(channel, kPreTriggerOffset) & 0x3FF) * f_.preTriggerUnit, recordSamples);
    const Stream s = digitise(r, channel, recordSamples, preTrigger, event.amplitude,
                              event.neutron ? source.neutronTail : source.gammaTail, noise);

    const uint64_t wraps = ticks >> f_.timeTagBits;
    event.timeTag = static_cast<uint32_t>(ticks & ((uint64_t{1} << f_.timeTagBits) - 1));
    if (timeTag) words.push_back(event.timeTag | (f_.pairs && channel % 2 == 1 ? kOddChannel : 0));
    if (samples) {
        appendSamples(r, s, s.trigger - preTrigger, recordSamples, words);
        keepInputSamples(s.values, s.baseline, s.trigger - preTrigger, recordSamples,
                         lastSamples_[channel]);
    }
    // The extras word: time-tag roll-overs since the start of the run, and
    // the baseline in ADC counts.
    const uint32_t extrasWord = static_cast<uint32_t>((wraps & 0xFFFF) << 16) |
                                (static_cast<uint32_t>(std::lround(s.baseline)) & 0xFFFF);
    if (extras) {
        event.extras = extrasWord;
        words.push_back(extrasWord);
    }
    const uint32_t chargeValue = chargeWord(s, control, event);
    if (charge) {
        words.push_back(chargeValue);
    } else {
        event.chargeShort = event.chargeLong = 0;
        event.charge = 0;
    }
    return true;
}

QarnSimPsdSource defaultPsdSource(int adcBits) {
    const double range = std::ldexp(1.0, adcBits);
    QarnSimPsdSource s{};
    s.neutronShare = 0.3;
    s.minAmplitude = range / 32;
    s.maxAmplitude = range / 4;
    s.fastDecay = 6;
    s.slowDecay = 80;
    s.gammaTail = 0.05;
    s.neutronTail = 0.3;
    return s;
}

std::unique_ptr<DppFormat> makePsdFormat(int familyCode,
                                         const std::array<QarnSimSignal, 64>& signals,
                                         const std::array<QarnSimPsdSource, 64>& sources,
                                         InputSamples& lastSamples) {
    switch (familyCode) {
        case 3:
        case 12:
            return std::make_unique<PsdFormat>(kAlder, signals, sources, lastSamples);
        case 5:
            return std::make_unique<PsdFormat>(kMyrtle, signals, sources, lastSamples);
        case 11:
            return std::make_unique<PsdFormat>(kEbony, signals, sources, lastSamples);
        default:
            return nullptr;
    }
}

}  // namespace qarnsim
