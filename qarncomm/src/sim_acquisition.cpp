#include "sim_acquisition.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "sim_formats.hpp"
#include "sim_model.hpp"
#include "sim_zle.hpp"

namespace qarnsim {

namespace {

constexpr uint32_t kFirstDppFirmwareCode = 0x80;
constexpr uint32_t kDacMidScale = 0x8000;
constexpr uint32_t kAllGroupChannels = 0xFF;
constexpr uint32_t kChannelBlocks = 16;
constexpr uint32_t kHighestChannelTriggerBit = 29;  // 31 and 30: software and TRG-IN

uint32_t firmwareCode(const QarnSimBoard& description) {
    return (description.firmwareRevision >> 8) & 0xFF;
}

bool standardFirmware(const QarnSimBoard& description) {
    return firmwareCode(description) < kFirstDppFirmwareCode;
}

// The pulse-processing firmwares whose data formats are modelled, by family
// and firmware code.
enum class DppKind { None, Psd, Pha, Ci };

struct DppFirmware {
    int family;
    uint32_t code;
    DppKind kind;
};

constexpr DppFirmware kDppFirmwares[] = {
    {0, 0x80, DppKind::Pha},   // Cedar
    {7, 0x80, DppKind::Pha},   // Poplar
    {13, 0x80, DppKind::Pha},  // Spruce
    {3, 0x82, DppKind::Ci},    // Alder
    {12, 0x82, DppKind::Ci},   // Rowan
    {3, 0x83, DppKind::Psd},   //
    {12, 0x83, DppKind::Psd},  //
    {5, 0x84, DppKind::Psd},   // Myrtle
    {11, 0x88, DppKind::Psd},  // Ebony
    {11, 0x8B, DppKind::Pha},  //
};

DppKind dppKind(const QarnSimBoard& description) {
    for (const DppFirmware& f : kDppFirmwares)
        if (f.family == description.familyCode && f.code == firmwareCode(description))
            return f.kind;
    return DppKind::None;
}

bool runsZleFirmware(const QarnSimBoard& description) {
    return description.familyCode == kZleFamilyCode &&
           firmwareCode(description) == kZleFirmwareCode;
}

int inputCount(const QarnSimBoard& description, const FamilyProfile* family) {
    if (family == nullptr || family->convertersPerChannel <= 0) return 0;
    return std::clamp(description.converterChannels / family->convertersPerChannel, 0,
                      Acquisition::kMaxInputs);
}

// The two converter streams of an Olive input: even and odd sample positions.
Samples interleavedStream(const Samples& samples, size_t phase) {
    Samples stream;
    stream.reserve(samples.size() / 2 + 1);
    for (size_t i = phase; i < samples.size(); i += 2) stream.push_back(samples[i]);
    return stream;
}

// Appends the plain packing of one channel record.
void appendPlainWords(Packing packing, bool pack25, const Samples& samples,
                      std::vector<uint32_t>& out) {
    switch (packing) {
        case Packing::Plain8:
            return packPlain8(samples, out);
        case Packing::Alder:
            return pack25 ? packPack25(samples, out) : packPlain16(samples, out);
        case Packing::Myrtle:
            return packMyrtle(samples, out);
        default:
            return packPlain16(samples, out);
    }
}

std::vector<uint32_t> plainWords(Packing packing, bool pack25, const Samples& samples) {
    std::vector<uint32_t> words;
    appendPlainWords(packing, pack25, samples, words);
    return words;
}

}  // namespace

Acquisition::Acquisition(const QarnSimBoard& description, const FamilyProfile* family,
                         FamilyModel* model)
    : description_(description),
      family_(rulesFor(description.familyCode)),
      zle_(runsZleFirmware(description)),
      rules_(standardFirmware(description) || zle_ ? family_ : nullptr),
      model_(model),
      channels_(inputCount(description, family)) {
    const int adcBits = family_ ? family_->adcBits : 12;
    signals_.fill(defaultSignal(adcBits));
    psdSources_.fill(defaultPsdSource(adcBits));
    phaSources_.fill(defaultPhaSource(adcBits));
    std::unique_ptr<DppFormat> format;
    switch (dppKind(description)) {
        case DppKind::Psd:
            format = makePsdFormat(description.familyCode, signals_, psdSources_, lastSamples_);
            break;
        case DppKind::Pha:
            format = makePhaFormat(description.familyCode, signals_, phaSources_, lastSamples_);
            break;
        case DppKind::Ci:
            format = makeCiFormat(signals_, psdSources_, lastSamples_);
            break;
        case DppKind::None:
            break;
    }
    if (format) dpp_ = std::make_unique<DppAcquisition>(std::move(format), channels_);
}

// ---------------------------------------------------------------------------
// Run control

void Acquisition::powerOn(RegisterFile& registers) {
    // The DC offset DACs start at mid-scale (baseline in the middle of the
    // range) and every channel of a Hazel group takes part in its trigger.
    for (uint32_t block = 0; block < kChannelBlocks; ++block) {
        registers[reg::channelRegister(block, reg::kDcOffsetOffset) / 4] = kDacMidScale;
        if (family_ != nullptr && family_->scheme == ChannelScheme::Groups)
            registers[reg::channelRegister(block, reg::kGroupTriggerMaskOffset) / 4] =
                kAllGroupChannels;
    }
    noise_.reseed(description_.seed);
    counter_ = 0;
    runStart_ = now_;
    wasRunning_ = false;
    startedByTrigger_ = false;
    for (auto& samples : lastSamples_) samples.clear();
    if (dpp_) dpp_->clear();
}

void Acquisition::clear() {
    counter_ = 0;
    runStart_ = now_;
    if (dpp_) dpp_->clear();
}

// Start mode 0 runs on the run bit; modes 1 and 3 run while the run bit is
// set and S-IN is high; mode 2 arms with the run bit and starts with the
// first TRG-IN pulse.
bool Acquisition::running(const RegisterFile& registers) const {
    const uint32_t control = registers[reg::kAcqControl / 4];
    if (!(control & reg::kRunBit)) return false;
    switch (control & reg::kStartModeMask) {
        case reg::kStartSoftware:
            return true;
        case reg::kStartOnFirstTrigger:
            return startedByTrigger_;
        default:
            return startInput_;
    }
}

void Acquisition::updateRunState(const RegisterFile& registers, OutputMemory& memory) {
    if (!(registers[reg::kAcqControl / 4] & reg::kRunBit)) startedByTrigger_ = false;
    const bool run = running(registers);
    if (run && !wasRunning_) {
        // A run starts with the event counter and the time tag at zero.
        counter_ = 0;
        runStart_ = now_;
        if (dpp_) dpp_->clear();
    }
    // A DPP board closes its open aggregates when the run stops.
    if (!run && wasRunning_ && dpp_) dpp_->runStopped(now_, runStart_, view(registers), memory);
    wasRunning_ = run;
}

void Acquisition::setStartInput(bool high, const RegisterFile& registers, OutputMemory& memory) {
    startInput_ = high;
    updateRunState(registers, memory);
}

BoardRegisters Acquisition::view(const RegisterFile& registers) const {
    return BoardRegisters(registers, description_.memorySizeCode & 0xFF, channels_);
}

bool Acquisition::memoryFull(const RegisterFile& registers, const OutputMemory& memory) const {
    if (model_ != nullptr) return memory.size() >= model_->memoryEvents(registers);
    return memory.size() >= view(registers).bufferCount();
}

// ---------------------------------------------------------------------------
// Triggers and time

void Acquisition::softwareTrigger(const RegisterFile& registers, OutputMemory& memory) {
    if (running(registers) &&
        (registers[reg::kTriggerSourceMask / 4] & reg::kSoftwareTriggerEnable))
        acquire(now_, registers, memory);
}

void Acquisition::triggerInput(const RegisterFile& registers, OutputMemory& memory) {
    const uint32_t control = registers[reg::kAcqControl / 4];
    if ((control & reg::kRunBit) && (control & reg::kStartModeMask) == reg::kStartOnFirstTrigger &&
        !startedByTrigger_) {
        startedByTrigger_ = true;  // this pulse starts the run; it is not acquired
        updateRunState(registers, memory);
        return;
    }
    if (running(registers) &&
        (registers[reg::kTriggerSourceMask / 4] & reg::kExternalTriggerEnable))
        acquire(now_, registers, memory);
}

int Acquisition::setPulseRate(double pulsesPerSecond) {
    if (!(pulsesPerSecond >= 0) || pulsesPerSecond > 1e9) return QARNComm_InvalidParam;
    pulsePeriodNs_ = pulsesPerSecond > 0 ? 1e9 / pulsesPerSecond : 0;
    // The first pulse comes one period from now.
    pulseOrigin_ = now_;
    nextPulse_ = 1;
    return QARNComm_Success;
}

uint64_t Acquisition::pulseTime(uint64_t index) const {
    return pulseOrigin_ +
           static_cast<uint64_t>(std::floor(static_cast<double>(index) * pulsePeriodNs_));
}

void Acquisition::advance(uint64_t ns, const RegisterFile& registers, OutputMemory& memory) {
    const uint64_t end = now_ + std::min(ns, UINT64_MAX - now_);
    if (dpp_ && pulsePeriodNs_ > 0 && pulseTime(nextPulse_) <= end) {
        // Every pulse reaches the channels, which trigger themselves on it.
        if (running(registers)) {
            const BoardRegisters r = view(registers);
            while (pulseTime(nextPulse_) <= end) {
                now_ = pulseTime(nextPulse_++);
                dpp_->trigger(now_, runStart_, DppTrigger::Pulse, r, memory, noise_);
            }
        }
        nextPulse_ = firstPulseAfter(end);
    } else if (pulsePeriodNs_ > 0 && pulseTime(nextPulse_) <= end) {
        const bool fires =
            rules_ != nullptr && running(registers) && selfTriggerFires(view(registers));
        // Only pulses that trigger while there is room cost an event; the rest
        // are passed over at once.
        while (fires && pulseTime(nextPulse_) <= end && !memoryFull(registers, memory)) {
            now_ = pulseTime(nextPulse_++);
            acquire(now_, registers, memory);
        }
        nextPulse_ = firstPulseAfter(end);
    }
    now_ = end;
}

uint64_t Acquisition::firstPulseAfter(uint64_t time) const {
    const double estimate = std::floor(static_cast<double>(time - pulseOrigin_) / pulsePeriodNs_);
    uint64_t index = std::max(nextPulse_, static_cast<uint64_t>(estimate));
    while (pulseTime(index) <= time) ++index;
    while (index > nextPulse_ && pulseTime(index - 1) > time) --index;
    return index;
}

// A self trigger fires when a channel whose trigger source is enabled in
// 0x810C sees the pulse cross its threshold: the baseline at or below the
// threshold and the pulse's peak above it (mirrored for negative polarity).
bool Acquisition::selfTriggerFires(const BoardRegisters& r) const {
    const uint32_t sources = r[reg::kTriggerSourceMask];
    for (const Input& input : boardInputs(*rules_, r, false)) {
        if (!input.selected || input.triggerBit > kHighestChannelTriggerBit ||
            !((sources >> input.triggerBit) & 1))
            continue;
        const uint32_t control = r.channel(input.thresholdBlock, reg::kThresholdOffset);
        const double threshold = control & reg::kThresholdMask;
        const double level = baseline(r, input.dacBlock);
        const double peak = signals_[input.entry].amplitude;
        if (control & reg::kNegativePolarity) {
            if (level >= threshold && level - peak < threshold) return true;
        } else if (level <= threshold && level + peak > threshold) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Events

// Fir's odd-channel converters carry an offset error of 1.5 to 3 counts of
// either sign, fixed per board by its seed; in DES mode they digitise the
// even input in turn with the even converter, so the error shows as an
// alternating pattern until their DC offsets trim it away.
double Acquisition::converterError(uint32_t block) const {
    if (rules_ == nullptr || !rules_->oddConverterErrors || block % 2 == 0) return 0;
    const double size = 1.5 + 1.5 * hashUniform(description_.seed, block);
    return hashUniform(description_.seed, block + 0x100) < 0.5 ? -size : size;
}

double Acquisition::baseline(const BoardRegisters& r, uint32_t block) const {
    return baselineForDac(r.channel(block, reg::kDcOffsetOffset) & reg::kDcOffsetMask,
                          rules_->adcBits) +
           converterError(block);
}

void Acquisition::acquire(uint64_t time, const RegisterFile& registers, OutputMemory& memory) {
    if (dpp_) {
        dpp_->trigger(time, runStart_, DppTrigger::Forced, view(registers), memory, noise_);
        return;
    }
    if (memoryFull(registers, memory)) return;  // no free buffer: the trigger is lost
    try {
        if (rules_ != nullptr) {
            memory.push_back(buildEvent(time, view(registers)));
            ++counter_;
        } else if (model_ != nullptr) {
            TriggerContext trigger;
            trigger.counter = counter_;
            trigger.timeTag = static_cast<uint32_t>((time - runStart_) / kTimeTagTickNs);
            trigger.boardId = registers[reg::kBoardId / 4] & reg::kBoardIdMask;
            trigger.pattern = pattern_;
            trigger.noise = &noise_;
            trigger.signals = signals_.data();
            trigger.lastSamples = lastSamples_.data();
            trigger.inputs = kMaxInputs;
            auto event = model_->buildEvent(registers, trigger);
            if (event.empty()) return;  // nothing stored in the board's present mode
            memory.push_back(std::move(event));
            ++counter_;
        }
        // Other boards with formats of their own (DPP firmware) store
        // nothing.
    } catch (const std::bad_alloc&) {
        // A record too large for the host's memory: the trigger is lost.
    }
}

std::vector<uint32_t> Acquisition::buildEvent(uint64_t time, const BoardRegisters& r) {
    if (zle_) return buildZleAggregate(time, r);
    const FamilyRules& rules = *rules_;
    const uint32_t length = rules.recordLength(r);
    const uint32_t pulseStart = length - rules.postTrigger(r, length);
    const double tick = samplesPerTick(rules, r);
    const double middle = (std::ldexp(1.0, rules.adcBits) - 1) / 2;
    const std::vector<Input> inputs = boardInputs(rules, r, true);

    // The records of the inputs in this event replace the last ones in
    // place; the other inputs have none.
    std::array<bool, kMaxInputs> digitized{};
    for (const Input& input : inputs) {
        digitized[input.entry] = true;
        Waveform w;
        w.length = length;
        w.adcBits = rules.adcBits;
        w.baseline = baseline(r, input.dacBlock);
        // The odd samples of an interleaved input come from the converter
        // of trimBlock, off the even ones by that converter's own offset.
        w.oddBaseline = input.trimBlock == input.dacBlock
                            ? w.baseline
                            : w.baseline + baseline(r, input.trimBlock) - middle;
        w.pulseStart = pulseStart;
        w.direction =
            r.channel(input.thresholdBlock, reg::kThresholdOffset) & reg::kNegativePolarity ? -1
                                                                                            : 1;
        w.samplesPerTick = tick;
        w.signal = signals_[input.entry];
        digitize(w, noise_, pulses_[input.entry], lastSamples_[input.entry]);
    }
    for (size_t entry = 0; entry < lastSamples_.size(); ++entry)
        if (!digitized[entry]) lastSamples_[entry].clear();

    const uint32_t zsMode = (r[reg::kBoardConfig] & reg::kZsModeMask) >> reg::kZsModeShift;
    EventHeader header;
    header.boardId = r[reg::kBoardId] & reg::kBoardIdMask;
    header.pattern = pattern_;
    header.counter = counter_;
    header.timeTag = static_cast<uint32_t>((time - runStart_) / kTimeTagTickNs);
    header.pack25 = rules.packing == Packing::Alder && r.pack25();
    header.zeroSuppressed = zsMode != 0 && rules.suppression.lengthBits != 0;

    // The body is built after room for the header, which is written once the
    // event's size is known.
    std::vector<uint32_t> event(4);
    const size_t wordsPerInput = rules.packing == Packing::Plain8 ? length / 4 + 1 : length / 2 + 2;
    event.reserve(4 + inputs.size() * wordsPerInput);
    // A channel block too long for the family's length field makes the
    // board store the event unsuppressed rather than lose samples.
    if (header.zeroSuppressed && !encodeSuppressed(r, inputs, &event, &header.mask)) {
        header.zeroSuppressed = false;
        event.resize(4);
    }
    if (!header.zeroSuppressed) encodePlain(r, inputs, &event, &header.mask);
    const auto words = headerWords(header, static_cast<uint32_t>(event.size()));
    std::copy(words.begin(), words.end(), event.begin());
    return event;
}

// Zero-suppressed body: one channel block a stored input.  False when a
// block does not fit the family's format.
bool Acquisition::encodeSuppressed(const BoardRegisters& r, const std::vector<Input>& inputs,
                                   std::vector<uint32_t>* body, uint32_t* mask) {
    const FamilyRules& rules = *rules_;
    const bool pack25 = rules.packing == Packing::Alder && r.pack25();
    std::vector<Input> stored;
    for (const Input& input : inputs)
        if (!rules.suppression.evenInputsOnly || input.entry % 2 == 0) stored.push_back(input);
    *mask = headerMask(rules, r, stored);
    const uint32_t mode = (r[reg::kBoardConfig] & reg::kZsModeMask) >> reg::kZsModeShift;
    const uint32_t granuleSamples = pack25 ? 5 : rules.packing == Packing::Plain8 ? 4 : 2;
    const uint32_t granuleWords = pack25 ? 2 : 1;
    // Alder's pack-2.5 blocks count their suppressed words in the length.
    SuppressionFormat format = rules.suppression;
    if (pack25) format.skipsCounted = true;
    for (const Input& input : stored) {
        const Samples& samples = lastSamples_[input.entry];
        const auto settings =
            suppressionSettings(mode, r.channel(input.thresholdBlock, reg::kZsThresholdOffset),
                                r.channel(input.thresholdBlock, reg::kZsSamplesOffset));
        if (!appendSuppressedChannel(*body, plainWords(rules.packing, pack25, samples),
                                     keptSamples(samples, settings), granuleSamples, granuleWords,
                                     format))
            return false;
    }
    return true;
}

void Acquisition::encodePlain(const BoardRegisters& r, const std::vector<Input>& inputs,
                              std::vector<uint32_t>* body, uint32_t* mask) {
    const FamilyRules& rules = *rules_;
    *mask = headerMask(rules, r, inputs);
    switch (rules.packing) {
        case Packing::Hazel:
            // Inputs come a whole group at a time, in channel order.
            for (size_t first = 0; first + 8 <= inputs.size(); first += 8) {
                std::array<const Samples*, 8> group;
                for (size_t k = 0; k < 8; ++k) group[k] = &lastSamples_[inputs[first + k].entry];
                appendHazelGroup(*body, group);
            }
            return;
        case Packing::Olive:
            // One stream a converter read out: 4k+1 the even samples, 4k+3
            // the odd ones.
            for (const Input& input : inputs) {
                for (size_t phase = 0; phase < 2; ++phase) {
                    if (!((*mask >> (4 * input.entry + 1 + 2 * phase)) & 1)) continue;
                    packMyrtle(interleavedStream(lastSamples_[input.entry], phase), *body);
                }
            }
            return;
        default:
            for (const Input& input : inputs)
                appendPlainWords(rules.packing, rules.packing == Packing::Alder && r.pack25(),
                                 lastSamples_[input.entry], *body);
            return;
    }
}

// ---------------------------------------------------------------------------
// Test hooks

int Acquisition::setSignal(int channel, const QarnSimSignal& s) {
    if (channel < 0 || channel >= kMaxInputs) return QARNComm_InvalidParam;
    if (!std::isfinite(s.amplitude) || !(s.noise >= 0) || !std::isfinite(s.noise) ||
        !(s.riseTime >= 0) || !std::isfinite(s.riseTime) || !(s.decayTime >= 0) ||
        !std::isfinite(s.decayTime))
        return QARNComm_InvalidParam;
    signals_[static_cast<size_t>(channel)] = s;
    return QARNComm_Success;
}

int Acquisition::signal(int channel, QarnSimSignal* s) const {
    if (channel < 0 || channel >= kMaxInputs || s == nullptr) return QARNComm_InvalidParam;
    *s = signals_[static_cast<size_t>(channel)];
    return QARNComm_Success;
}

int Acquisition::setPsdSource(int channel, const QarnSimPsdSource& s) {
    if (channel < 0 || channel >= kMaxInputs) return QARNComm_InvalidParam;
    const double values[] = {s.neutronShare, s.minAmplitude, s.maxAmplitude, s.fastDecay,
                             s.slowDecay,    s.gammaTail,    s.neutronTail};
    for (double v : values)
        if (!std::isfinite(v)) return QARNComm_InvalidParam;
    auto share = [](double v) { return v >= 0 && v <= 1; };
    if (!share(s.neutronShare) || !share(s.gammaTail) || !share(s.neutronTail) ||
        s.minAmplitude < 0 || s.maxAmplitude < s.minAmplitude || !(s.fastDecay > 0) ||
        !(s.slowDecay > 0))
        return QARNComm_InvalidParam;
    psdSources_[static_cast<size_t>(channel)] = s;
    return QARNComm_Success;
}

int Acquisition::psdSource(int channel, QarnSimPsdSource* s) const {
    if (channel < 0 || channel >= kMaxInputs || s == nullptr) return QARNComm_InvalidParam;
    *s = psdSources_[static_cast<size_t>(channel)];
    return QARNComm_Success;
}

int Acquisition::setPhaSource(int channel, const QarnSimPhaSource& s) {
    if (channel < 0 || channel >= kMaxInputs) return QARNComm_InvalidParam;
    if (int c = checkPhaSource(s); c != 0) return c;
    phaSources_[static_cast<size_t>(channel)] = s;
    return QARNComm_Success;
}

int Acquisition::phaSource(int channel, QarnSimPhaSource* s) const {
    if (channel < 0 || channel >= kMaxInputs || s == nullptr) return QARNComm_InvalidParam;
    *s = phaSources_[static_cast<size_t>(channel)];
    return QARNComm_Success;
}

int Acquisition::dppEvents(int channel, QarnSimDppEvent* events, size_t max) const {
    if (channel < 0 || channel >= kMaxInputs || (events == nullptr && max != 0))
        return QARNComm_InvalidParam;
    if (!dpp_) return 0;
    return dpp_->storedEvents(channel, events, max);
}

int Acquisition::lastSamples(int channel, uint16_t* samples, size_t max) const {
    if (channel < 0 || channel >= kMaxInputs || (samples == nullptr && max != 0))
        return QARNComm_InvalidParam;
    const auto& last = lastSamples_[static_cast<size_t>(channel)];
    std::copy_n(last.begin(), std::min(max, last.size()), samples);
    return static_cast<int>(std::min<size_t>(last.size(), INT32_MAX));
}

}  // namespace qarnsim
