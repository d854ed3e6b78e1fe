// The data format of the pulse-height-analysis (PHA) firmware: per event a
// time tag, the waveform (two analog and two digital traces chosen by the
// probe fields of 0x8000), an energy word and, on Ebony, an extras word.
//
// The detector delivers pulses whose heights follow the input's spectrum
// (peaks over a falling background); the energy of a pulse of height A is
// A x M x k / 2^K, the gain of the trapezoid filter the channel's registers
// set (decay M in 0x1n68, rise k in 0x1n5C, normalisation shift K in 0x1n80
// bits 5..0).  The waveform's signals are computed from the digitised input:
// RC-CR and RC-CR2 (differences over the input rise time 0x1n58), and the
// trapezoid itself (flat top 0x1n60).
//
// Cedar-based boards: 30-bit time tags in units of 2^e ticks (e: 0x1n80 bits
// 9..8); each time the tag is reset (run start, software clear) or rolls over
// the channel stores a marker event before its next one, energy word bit 18
// or bit 17 set.  Ebony: the Ebony PSD layout, 31-bit time tags, the
// roll-overs counted in the extras word.
#include <algorithm>
#include <cmath>

#include "sim_dpp.hpp"

namespace qarnsim {

namespace {

// Channel registers.
constexpr uint32_t kRecordLengthOffset = 0x20;
constexpr uint32_t kPreTriggerOffset = 0x38;
constexpr uint32_t kInputRiseOffset = 0x58;
constexpr uint32_t kTrapezoidRiseOffset = 0x5C;
constexpr uint32_t kFlatTopOffset = 0x60;
constexpr uint32_t kPeakingOffset = 0x64;
constexpr uint32_t kDecayOffset = 0x68;
constexpr uint32_t kThresholdOffset = 0x6C;
constexpr uint32_t kValidationWindowOffset = 0x70;
constexpr uint32_t kTriggerHoldOffOffset = 0x74;
constexpr uint32_t kBaselineHoldOffOffset = 0x7C;
constexpr uint32_t kControlOffset = 0x80;

// Channel control 0x1n80.
constexpr uint32_t kNormalisationBits = 0x3F;
constexpr unsigned kTimeShiftShift = 8;

// Board configuration 0x8000.
constexpr uint32_t kDualTraceBit = 1u << 11;
constexpr uint32_t kStoreSamples = 1u << 16;
constexpr uint32_t kCedarStoreTimeTag = 1u << 17;
constexpr uint32_t kCedarStoreEnergy = 1u << 18;
constexpr uint32_t kEbonyStoreExtras = 1u << 17;  // with event quantities
constexpr uint32_t kEbonyStoreEnergy = 1u << 18;
constexpr uint32_t kEbonyStoreTimeTag = 1u << 19;

// Format words.
constexpr uint32_t kCedarTimeTag = 1u << 28;
constexpr uint32_t kCedarEnergy = 1u << 29;
constexpr uint32_t kCedarSamples = 1u << 30;
constexpr uint32_t kEbonySamples = 1u << 27;
constexpr uint32_t kEbonyExtras = 1u << 28;
constexpr uint32_t kEbonyTimeTag = 1u << 29;
constexpr uint32_t kEbonyEnergy = 1u << 30;
constexpr uint32_t kDualTrace = 1u << 31;
constexpr uint32_t kOddChannel = 1u << 31;  // Ebony time tag

constexpr unsigned kCedarTimeTagBits = 30;
constexpr unsigned kEbonyTimeTagBits = 31;
constexpr uint32_t kRolledOver = 1u << 17;
constexpr uint32_t kTimeTagReset = 1u << 18;
constexpr uint32_t kLargestEnergy = 0xFFFF;

// Filter lengths beyond this many samples are taken as this many.
constexpr int64_t kLongestFilter = 16384;
constexpr int64_t kPeakingWindow = 4;

struct PhaFamily {
    int adcBits;
    uint64_t tickNs;
    bool ebony;               // the Ebony PSD layout (channel pairs, extras word)
    uint32_t recordUnit;      // samples per unit of 0x1n20
    uint32_t preTriggerUnit;  // samples per unit of 0x1n38
    uint32_t samplesBits;     // format word: sample words (Cedar) or their fourth (Ebony)
};

constexpr PhaFamily kCedar = {14, 10, false, 2, 2, 0xFFFF};
constexpr PhaFamily kEbony = {14, 2, true, 8, 4, 0xFFF};

// The digital probe codes of 0x8000 bits 23..20.
enum DigitalProbe : uint32_t {
    kValidationWindow = 0,
    kArmed = 1,
    kPeakRun = 2,
    kPileUp = 3,
    kPeaking = 4,
    kCoincidenceWindow = 5,
    kBaselineHoldOff = 6,
    kTriggerHoldOff = 7,
    kTriggerValidation = 8,
    kExternalTrigger = 11,
};

// The signals of one event around its trigger, in samples of the stream.
struct Signals {
    std::vector<double> input;  // digitised, ADC counts
    std::vector<double> rcCr;   // signed, pulse direction up
    std::vector<double> rcCr2;
    std::vector<double> trapezoid;
    size_t recordStart = 0;
    size_t trigger = 0;
    double baseline = 0;
};

// The channel's filter settings in samples.
struct Filter {
    int64_t inputRise;
    int64_t rise;
    int64_t flatTop;
    double decay;
    int shift;  // normalisation: 2^-shift
    int64_t peaking;
    int64_t validationWindow;
    int64_t triggerHoldOff;
    int64_t baselineHoldOff;
    uint32_t threshold;
};

int64_t samplesOf(uint32_t value, unsigned timeShift) {
    return std::min<int64_t>(int64_t{value} << timeShift, kLongestFilter);
}

Filter filterOf(const BoardRegisters& r, uint32_t channel) {
    const uint32_t control = r.channel(channel, kControlOffset);
    const unsigned timeShift = (control >> kTimeShiftShift) & 3;
    Filter f;
    f.inputRise = std::max<int64_t>(1, samplesOf(r.channel(channel, kInputRiseOffset), timeShift));
    f.rise = samplesOf(r.channel(channel, kTrapezoidRiseOffset), timeShift);
    f.flatTop = samplesOf(r.channel(channel, kFlatTopOffset), timeShift);
    f.decay = static_cast<double>(samplesOf(r.channel(channel, kDecayOffset), timeShift));
    f.shift = static_cast<int>(control & kNormalisationBits);
    f.peaking = samplesOf(r.channel(channel, kPeakingOffset) & 0x1FFF, timeShift);
    f.validationWindow = samplesOf(r.channel(channel, kValidationWindowOffset) & 0x3FF, timeShift);
    f.triggerHoldOff = 8 * samplesOf(r.channel(channel, kTriggerHoldOffOffset) & 0x3F, timeShift);
    f.baselineHoldOff = samplesOf(r.channel(channel, kBaselineHoldOffOffset) & 0xFF, timeShift);
    f.threshold = r.channel(channel, kThresholdOffset) & 0x3FFF;
    return f;
}

// The energy of a pulse: its height times the gain of the trapezoid.
uint32_t energyOf(double height, const BoardRegisters& r, uint32_t channel) {
    const double m = r.channel(channel, kDecayOffset);
    const double k = r.channel(channel, kTrapezoidRiseOffset);
    const int shift = static_cast<int>(r.channel(channel, kControlOffset) & kNormalisationBits);
    const double energy = std::floor(std::ldexp(height * m * k, -shift) + 0.5);
    return static_cast<uint32_t>(std::clamp(energy, 0.0, double(kLargestEnergy)));
}

// A pulse height from the spectrum: a peak or the background, by weight.
double drawHeight(const QarnSimPhaSource& source, NoiseGenerator& noise) {
    double total = source.backgroundWeight;
    for (int p = 0; p < source.peakCount; ++p) total += source.peaks[p].weight;
    double pick = noise.uniform() * total;
    for (int p = 0; p < source.peakCount; ++p) {
        const QarnSimPhaPeak& peak = source.peaks[p];
        if (pick < peak.weight) return std::max(0.0, peak.height + peak.width * noise.gaussian());
        pick -= peak.weight;
    }
    return -source.backgroundSlope * std::log(1 - noise.uniform());
}

// A signed probe value in the 14 bits of a sample, divided by 2 or 4.
uint32_t signedSample(double value, int divisor) {
    const double q = std::clamp(std::floor(value / divisor + 0.5), -8192.0, 8191.0);
    return static_cast<uint32_t>(static_cast<int32_t>(q)) & 0x3FFF;
}

class PhaFormat : public DppFormat {
  public:
    PhaFormat(const PhaFamily& family, const std::array<QarnSimSignal, 64>& signals,
              const std::array<QarnSimPhaSource, 64>& sources, InputSamples& lastSamples)
        : f_(family), signals_(signals), sources_(sources), lastSamples_(lastSamples) {
        restart();
    }

    bool channelPairs() const override { return f_.ebony; }
    uint64_t tickNs() const override { return f_.tickNs; }
    uint32_t aggregateSizeBits() const override { return f_.ebony ? 0x3FFFF : 0x7FFFFFFF; }

    uint32_t formatWord(const BoardRegisters& r, uint32_t channel) const override {
        const uint32_t config = r[reg::kBoardConfig];
        uint32_t format = ((config >> 12) & 3) << 22 |  // analog probe 1
                          ((config >> 14) & 3) << 20 |  // analog probe 2
                          ((config >> 20) & 0xF) << 16;  // digital probe
        if (config & kDualTraceBit) format |= kDualTrace;
        const uint32_t units = r.channel(channel, kRecordLengthOffset) & f_.samplesBits;
        if (!f_.ebony) {
            format |= ((r.channel(channel, kControlOffset) >> kTimeShiftShift) & 3) << 24;
            if (config & kStoreSamples) format |= kCedarSamples | units;
            if (config & kCedarStoreTimeTag) format |= kCedarTimeTag;
            if (config & kCedarStoreEnergy) format |= kCedarEnergy;
            return format;
        }
        const bool quantities = (config & (kEbonyStoreEnergy | kEbonyStoreTimeTag)) != 0;
        if (config & kStoreSamples) format |= kEbonySamples | units;
        if (config & kEbonyStoreTimeTag) format |= kEbonyTimeTag;
        if (config & kEbonyStoreEnergy) format |= kEbonyEnergy;
        if ((config & kEbonyStoreExtras) && quantities) format |= kEbonyExtras;
        return format;
    }

    bool makeEvent(const BoardRegisters& r, uint32_t channel, uint32_t format, uint64_t ticks,
                   DppTrigger trigger, NoiseGenerator& noise, std::vector<uint32_t>& words,
                   QarnSimDppEvent& event) override;
    bool makeMarker(const BoardRegisters& r, uint32_t channel, uint32_t format, uint64_t ticks,
                    std::vector<uint32_t>& words, QarnSimDppEvent& event) override;

    void restart() override {
        resetPending_.fill(true);
        rollovers_.fill(0);
    }

  private:
    struct Layout {
        bool timeTag, samples, extras, energy;
        uint32_t sampleWords;
    };
    Layout layoutOf(uint32_t format) const {
        if (!f_.ebony)
            return {(format & kCedarTimeTag) != 0, (format & kCedarSamples) != 0, false,
                    (format & kCedarEnergy) != 0, format & f_.samplesBits};
        return {(format & kEbonyTimeTag) != 0, (format & kEbonySamples) != 0,
                (format & kEbonyExtras) != 0, (format & kEbonyEnergy) != 0,
                4 * (format & f_.samplesBits)};
    }

    Signals signalsOf(const QarnSimSignal& signal, const Filter& filter, double baseline,
                      int direction, uint32_t recordSamples, uint32_t preTrigger, double height,
                      NoiseGenerator& noise) const;
    void appendSamples(uint32_t config, const Signals& s, const Filter& filter,
                       DppTrigger trigger, uint32_t recordSamples,
                       std::vector<uint32_t>& words) const;

    const PhaFamily& f_;
    const std::array<QarnSimSignal, 64>& signals_;
    const std::array<QarnSimPhaSource, 64>& sources_;
    InputSamples& lastSamples_;
    // Cedar: a reset marker still to be stored, and the roll-overs marked,
    // per channel.
    std::array<bool, 16> resetPending_{};
    std::array<uint64_t, 16> rollovers_{};
};

// The input from `history` samples before the record (so that the filters
// have settled) to the record's end, and the signals computed from it.
Signals PhaFormat::signalsOf(const QarnSimSignal& signal, const Filter& filter, double baseline,
                             int direction, uint32_t recordSamples, uint32_t preTrigger,
                             double height, NoiseGenerator& noise) const {
    const auto history = static_cast<size_t>(2 * filter.rise + filter.flatTop + 2 * filter.inputRise);
    Signals s;
    s.baseline = baseline;
    s.recordStart = history;
    s.trigger = history + preTrigger;
    const size_t length = history + recordSamples;
    QarnSimSignal pulse = signal;
    pulse.amplitude = height;
    const double top = std::ldexp(1.0, f_.adcBits) - 1;
    s.input.resize(length);
    std::vector<double> x(length);  // the pulse, baseline removed, upwards
    for (size_t i = 0; i < length; ++i) {
        const double d = static_cast<double>(i) - static_cast<double>(s.trigger);
        double v = baseline + direction * pulseValue(pulse, d);
        if (signal.noise > 0) v += signal.noise * noise.gaussian();
        s.input[i] = std::clamp(std::floor(v + 0.5), 0.0, top);
        x[i] = direction * (s.input[i] - baseline);
    }
    auto at = [](const std::vector<double>& v, int64_t i) {
        return i < 0 ? 0.0 : v[static_cast<size_t>(i)];
    };
    s.rcCr.resize(length);
    s.rcCr2.resize(length);
    s.trapezoid.resize(length);
    const int64_t k = filter.rise, l = filter.rise + filter.flatTop;
    double p = 0, sum = 0;
    for (size_t n = 0; n < length; ++n) {
        const auto i = static_cast<int64_t>(n);
        s.rcCr[n] = x[n] - at(x, i - filter.inputRise);
        s.rcCr2[n] = s.rcCr[n] - at(s.rcCr, i - filter.inputRise);
        // The trapezoid: the pulse's step deconvolved from its decay, then
        // a rise of k, a flat top of m, a fall of k.
        const double d = x[n] - at(x, i - k) - at(x, i - l) + at(x, i - k - l);
        p += d;
        sum += p + filter.decay * d;
        s.trapezoid[n] = std::ldexp(sum, -filter.shift);
    }
    return s;
}

// Two samples a word: single trace, two samples of the first analog trace;
// dual trace, the first analog trace in the high half and the second in the
// low half, one value each for two samples.  Bits 14 and 30: the digital
// probe; bits 15 and 31: the trigger.
void PhaFormat::appendSamples(uint32_t config, const Signals& s, const Filter& filter,
                              DppTrigger trigger, uint32_t recordSamples,
                              std::vector<uint32_t>& words) const {
    const uint32_t probe1 = (config >> 12) & 3;
    const uint32_t probe2 = (config >> 14) & 3;
    const uint32_t digitalProbe = (config >> 20) & 0xF;
    const bool dual = (config & kDualTraceBit) != 0;
    auto first = [&](size_t i) -> uint32_t {
        switch (probe1) {
            case 0:
                return static_cast<uint32_t>(s.input[i]) & 0x3FFF;
            case 1:
                return signedSample(s.rcCr[i], 2);
            case 2:
                return signedSample(s.rcCr2[i], 2);
            default:
                return signedSample(s.trapezoid[i], 4);
        }
    };
    auto second = [&](size_t i) -> uint32_t {
        switch (probe2) {
            case 0:
                return static_cast<uint32_t>(s.input[i]) & 0x3FFF;
            case 1:
                return signedSample(filter.threshold, 2);
            case 2:
                return signedSample(s.trapezoid[i], 4);
            default:
                return signedSample(s.baseline, 4);
        }
    };
    const auto triggerAt = static_cast<int64_t>(s.trigger);
    auto digital = [&](size_t i) -> uint32_t {
        const int64_t d = static_cast<int64_t>(i) - triggerAt;
        switch (digitalProbe) {
            case kValidationWindow:
                return d >= 0 && d < filter.validationWindow;
            case kArmed:
                return d < 0;
            case kPeakRun:
                return d >= 0 && d < filter.rise + filter.flatTop;
            case kPeaking:
                return d >= filter.peaking && d < filter.peaking + kPeakingWindow;
            case kBaselineHoldOff:
                return d >= 0 && d < filter.baselineHoldOff;
            case kTriggerHoldOff:
                return d >= 0 && d < filter.triggerHoldOff;
            case kTriggerValidation:
                return d == 0;
            case kExternalTrigger:
                return d == 0 && trigger == DppTrigger::Forced;
            default:  // pile-up, coincidences, vetoes: none in the simulation
                return 0;
        }
    };
    for (uint32_t k = 0; 2 * k < recordSamples; ++k) {
        const size_t i = s.recordStart + 2 * k;
        const uint32_t lo = dual ? second(i) : first(i);
        const uint32_t hi = first(dual ? i : i + 1);
        words.push_back(lo | digital(i) << 14 | (i == s.trigger ? 1u : 0u) << 15 |  //
                        hi << 16 | digital(i + 1) << 30 | (i + 1 == s.trigger ? 1u : 0u) << 31);
    }
}

bool PhaFormat::makeEvent(const BoardRegisters& r, uint32_t channel, uint32_t format,
                          uint64_t ticks, DppTrigger trigger, NoiseGenerator& noise,
                          std::vector<uint32_t>& words, QarnSimDppEvent& event) {
    const Layout l = layoutOf(format);
    if (!l.timeTag && !l.samples && !l.extras && !l.energy) return false;
    const Filter filter = filterOf(r, channel);
    const double height = drawHeight(sources_[channel], noise);
    event.amplitude = height;
    if (trigger == DppTrigger::Pulse && height < filter.threshold) return false;

    const uint32_t config = r[reg::kBoardConfig];
    const uint32_t control = r.channel(channel, kControlOffset);
    const uint32_t recordSamples = l.samples ? 2 * l.sampleWords : 0;
    const uint32_t preTrigger = std::min(
        (r.channel(channel, kPreTriggerOffset) & 0x3FF) * f_.preTriggerUnit, recordSamples);
    const double baseline =
        baselineForDac(r.channel(channel, reg::kDcOffsetOffset) & reg::kDcOffsetMask, f_.adcBits);
    const int direction = (control & reg::kNegativePolarity) ? -1 : 1;

    uint32_t timeTag = 0;
    uint64_t wraps = 0;
    if (f_.ebony) {
        timeTag = static_cast<uint32_t>(ticks & ((uint64_t{1} << kEbonyTimeTagBits) - 1));
        wraps = ticks >> kEbonyTimeTagBits;
        event.timeStamp = ticks;
    } else {
        const unsigned scale = (format >> 24) & 3;
        const uint64_t tagTicks = ticks >> scale;
        timeTag = static_cast<uint32_t>(tagTicks & ((uint64_t{1} << kCedarTimeTagBits) - 1));
        event.timeStamp = tagTicks << scale;
    }
    event.timeTag = timeTag;
    if (l.timeTag) words.push_back(timeTag | (f_.ebony && channel % 2 == 1 ? kOddChannel : 0));
    if (l.samples) {
        const Signals s = signalsOf(signals_[channel], filter, baseline, direction, recordSamples,
                                    preTrigger, height, noise);
        appendSamples(config, s, filter, trigger, recordSamples, words);
        keepInputSamples(s.input, baseline, s.recordStart, recordSamples, lastSamples_[channel]);
    }
    // Ebony's extras word: the time-tag roll-overs since the run started and
    // the baseline.
    if (l.extras) {
        event.extras = static_cast<uint32_t>((wraps & 0xFFFF) << 16) |
                       (static_cast<uint32_t>(std::lround(baseline)) & 0xFFFF);
        words.push_back(event.extras);
    }
    if (l.energy) {
        event.energy = energyOf(height, r, channel);
        words.push_back(event.energy);
    }
    return true;
}

// Before a channel's first event after the time tag was reset, and after
// each roll-over of its 30-bit tag, a Cedar board stores a marker: time tag
// 0, energy 0, energy-word bit 18 (reset) or 17 (rolled over).
bool PhaFormat::makeMarker(const BoardRegisters& /*r*/, uint32_t channel, uint32_t format,
                           uint64_t ticks, std::vector<uint32_t>& words, QarnSimDppEvent& event) {
    const Layout l = layoutOf(format);
    if (f_.ebony || !l.energy || channel >= resetPending_.size()) return false;
    const unsigned scale = (format >> 24) & 3;
    const uint64_t wraps = (ticks >> scale) >> kCedarTimeTagBits;
    uint32_t flag = 0;
    if (resetPending_[channel]) {
        resetPending_[channel] = false;
        rollovers_[channel] = 0;
        flag = kTimeTagReset;
    } else if (rollovers_[channel] < wraps) {
        ++rollovers_[channel];
        flag = kRolledOver;
    } else {
        return false;
    }
    event.timeTag = 0;
    event.energy = flag;
    event.amplitude = 0;
    event.timeStamp = (rollovers_[channel] << kCedarTimeTagBits) << scale;
    if (l.timeTag) words.push_back(0);
    if (l.samples) words.insert(words.end(), l.sampleWords, 0);
    words.push_back(flag);
    return true;
}

}  // namespace

QarnSimPhaSource defaultPhaSource(int adcBits) {
    const double range = std::ldexp(1.0, adcBits);
    QarnSimPhaSource s{};
    s.peakCount = 2;
    s.peaks[0] = {range / 8, range / 512, 1.0};
    s.peaks[1] = {range / 4, range / 320, 0.6};
    s.backgroundWeight = 1.5;
    s.backgroundSlope = range / 16;
    return s;
}

int checkPhaSource(const QarnSimPhaSource& s) {
    if (s.peakCount < 0 || s.peakCount > QARNSIM_MAX_PHA_PEAKS) return QARNComm_InvalidParam;
    auto fine = [](double v) { return std::isfinite(v) && v >= 0; };
    double total = s.backgroundWeight;
    if (!fine(s.backgroundWeight) || !std::isfinite(s.backgroundSlope) ||
        (s.backgroundWeight > 0 && !(s.backgroundSlope > 0)))
        return QARNComm_InvalidParam;
    for (int p = 0; p < s.peakCount; ++p) {
        const QarnSimPhaPeak& peak = s.peaks[p];
        if (!fine(peak.height) || !fine(peak.width) || !fine(peak.weight))
            return QARNComm_InvalidParam;
        total += peak.weight;
    }
    return total > 0 && std::isfinite(total) ? QARNComm_Success : QARNComm_InvalidParam;
}

std::unique_ptr<DppFormat> makePhaFormat(int familyCode,
                                         const std::array<QarnSimSignal, 64>& signals,
                                         const std::array<QarnSimPhaSource, 64>& sources,
                                         InputSamples& lastSamples) {
    switch (familyCode) {
        case 0:   // Cedar
        case 7:   // Poplar
        case 13:  // Spruce
            return std::make_unique<PhaFormat>(kCedar, signals, sources, lastSamples);
        case 11:
            return std::make_unique<PhaFormat>(kEbony, signals, sources, lastSamples);
        default:
            return nullptr;
    }
}

}  // namespace qarnsim
