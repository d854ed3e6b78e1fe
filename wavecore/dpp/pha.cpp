// The pulse-height-analysis (PHA) firmware of the Cedar-based boards
// (Cedar, Poplar, Spruce; code 0x80) and of Ebony (0x8B): parameter
// programming with the normalisation of the energy filter, the Cedar record
// length, pre-trigger and acquisition mode, the two channel-aggregate formats
// (Cedar with time stamps extended by the time-tag roll-overs, Ebony in the
// Ebony PSD layout), event lists and waveform records, and the waveform
// decoder.  Ebony PHA takes its record length, pre-trigger, acquisition mode
// and planner from the Ebony PSD routines.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "channel_aggregate.hpp"
#include "event_records.hpp"
#include "framework.hpp"
#include "registers.hpp"

namespace wavecore::dpp {

namespace {

// ---------------------------------------------------------------------------
// Registers

constexpr uint32_t kChannel54 = 0x1054;
constexpr uint32_t kChannel58 = 0x1058;
constexpr uint32_t kChannel5C = 0x105C;
constexpr uint32_t kChannel60 = 0x1060;
constexpr uint32_t kChannel64 = 0x1064;
constexpr uint32_t kChannel68 = 0x1068;
constexpr uint32_t kChannel6C = 0x106C;
constexpr uint32_t kChannel70 = 0x1070;
constexpr uint32_t kChannel74 = 0x1074;
constexpr uint32_t kChannel78 = 0x1078;
constexpr uint32_t kChannel7C = 0x107C;
constexpr uint32_t kChannelRecordLength = 0x1020;
constexpr uint32_t kChannelPreTrigger = 0x1038;
constexpr uint32_t kAllRecordLengths = 0x8020;
constexpr uint32_t kAllPreTriggers = 0x8038;

// Channel control 0x1n80: the normalisation shift in the low bits, then the
// time shift (bits 9..8), ChCtl10 from bit 10, ChCtl12 (bits 13..12), the
// polarity (bit 16) and ChCtl20 (bits 22..20).
constexpr int kLargestNormalisationShift = 63;
constexpr unsigned kTimeShiftShift = 8;
constexpr unsigned kChCtl10Shift = 10;
constexpr unsigned kChCtl12Shift = 12;
constexpr unsigned kPolarityShift = 16;
constexpr unsigned kChCtl20Shift = 20;

// Board configuration 0x8000: waveforms, time tag, energy.
constexpr uint32_t kStoreWaveforms = 1u << 16;
constexpr uint32_t kStoreTimeTag = 1u << 17;
constexpr uint32_t kStoreEnergy = 1u << 18;
constexpr uint32_t kModeBits = kStoreWaveforms | kStoreTimeTag | kStoreEnergy;

constexpr uint32_t kLargestPreTrigger = 1023;  // units of 2 samples

// ---------------------------------------------------------------------------
// Parameters

struct PhaFamily {
    const char* name;
    int64_t timeBase;   // ns of the time unit at TimeShift 0
    uint32_t channels;  // channels the parameter record programs
};

constexpr PhaFamily kCedar = {"Cedar", 10, 8};
constexpr PhaFamily kEbony = {"Ebony", 8, 16};

// The time unit base x 2^TimeShift in ns, or 0 when it is not a positive
// 32-bit number.
int64_t timeUnit(const PhaFamily& family, int32_t timeShift) {
    const double unit = std::trunc(static_cast<double>(family.timeBase) * std::ldexp(1.0, timeShift));
    return unit >= 1 && unit <= INT32_MAX ? static_cast<int64_t>(unit) : 0;
}

// The normalisation shift of the energy filter: the smallest k for which
// A x B / (normFactor x 2^k) falls below 2, the product and the powers of
// two exact; -1 when no k of 0..63 does.
int normalisationShift(uint64_t product, double normFactor) {
    for (int k = 0; k <= kLargestNormalisationShift; ++k)
        if (static_cast<double>(product) / (normFactor * std::ldexp(1.0, k)) < 2) return k;
    return -1;
}

// A time in ns in units of `unit` ns, truncated toward zero.
uint32_t inUnits(int32_t time, int64_t unit) {
    return static_cast<uint32_t>(static_cast<int64_t>(time) / unit);
}

int setParameters(int handle, uint32_t channelMask, const DPP_PHA_Params* p,
                  const PhaFamily& family) {
    if (p == nullptr) return QARN_DGTZ_InvalidParam;
    FirstFailure failure;
    auto write = [&](uint32_t address, uint32_t c, uint32_t value) {
        failure(QARN_DGTZ_WriteRegister(handle, reg::channelRegister(address, c), value));
    };
    const uint32_t channels =
        std::min(family.channels, static_cast<uint32_t>(std::clamp(boardRecord(handle).Channels, 0, 16)));
    for (uint32_t c = 0; c < channels; ++c) {
        if (((channelMask >> c) & 1) == 0) continue;
        // What cannot be written stops the programming before the channel's
        // registers; the channels before keep theirs.
        const int64_t unit = timeUnit(family, p->TimeShift[c]);
        if (unit == 0 || !(p->NormFactor[c] > 0)) return QARN_DGTZ_InvalidParam;
        const int64_t a = p->Ch68[c] / unit;
        const int64_t b = p->Ch5C[c] / unit;
        if (a < 0 || b < 0) return QARN_DGTZ_InvalidParam;
        const int shift = normalisationShift(static_cast<uint64_t>(a * b), p->NormFactor[c]);
        if (shift < 0) return QARN_DGTZ_InvalidParam;

        // The channel control carries the polarity too: without it the
        // register is not written, rather than written with a wrong one.
        QARN_DGTZ_PulsePolarity polarity = QARN_DGTZ_PULSE_POSITIVE;
        if (failure(QARN_DGTZ_GetChannelPulsePolarity(handle, c, &polarity)) == 0) {
            const uint32_t control =
                static_cast<uint32_t>(p->ChCtl10[c]) << kChCtl10Shift |
                (static_cast<uint32_t>(polarity) & 1) << kPolarityShift |
                (static_cast<uint32_t>(p->ChCtl20[c]) & 7) << kChCtl20Shift |
                (static_cast<uint32_t>(p->ChCtl12[c]) & 3) << kChCtl12Shift |
                (static_cast<uint32_t>(p->TimeShift[c]) & 3) << kTimeShiftShift |
                static_cast<uint32_t>(shift);
            write(reg::kChannelControl, c, control);
        }
        write(kChannel54, c, static_cast<uint32_t>(p->Ch54[c]));
        write(kChannel58, c, inUnits(p->Ch58[c], unit));
        write(kChannel5C, c, static_cast<uint32_t>(b));
        write(kChannel60, c, inUnits(p->Ch60[c], unit));
        write(kChannel64, c, inUnits(p->Ch64[c], unit) & 0x1FFF);
        write(kChannel68, c, static_cast<uint32_t>(a));
        write(kChannel6C, c, static_cast<uint32_t>(p->Ch6C[c]) & 0x3FFF);
        write(kChannel70, c, p->Ch70Enable[c] != 0 ? inUnits(p->Ch70[c], unit) & 0x3FF : 0);
        write(kChannel74, c, inUnits(p->Ch74[c], 8 * unit) & 0x3F);
        write(kChannel78, c, inUnits(p->Ch78[c], 8 * unit) & 0xFF);
        write(kChannel7C, c, inUnits(p->Ch7C[c], unit) & 0xFF);
    }
    return failure.result;
}

// ---------------------------------------------------------------------------
// Cedar channel aggregates
//
// Word 0: bit 31 set, the size in words (bits 30..0, both header words
// included); word 1: the format (sample words per event in bits 15..0, the
// time-stamp scale exponent e in bits 25..24, bit 28 time tag, bit 29
// energy word, bit 30 samples, bit 31 dual trace, probe codes in 23..16);
// then the events, each: time tag, S sample words, energy word.  The time
// tag has 30 bits; the energy word's bit 17 tells that the tag rolled over
// since the channel's event before, bit 18 that it was reset.

constexpr uint32_t kCedarSizeBits = 0x7FFFFFFF;
constexpr uint32_t kCedarSamplesBits = 0xFFFF;
constexpr unsigned kScaleShift = 24;
constexpr uint32_t kCedarTimeTag = 1u << 28;
constexpr uint32_t kCedarEnergy = 1u << 29;
constexpr uint32_t kCedarSamples = 1u << 30;
constexpr uint32_t kCedarTimeTagBits = 0x3FFFFFFF;
constexpr unsigned kCedarTimeTagWidth = 30;
constexpr uint32_t kRolledOver = 1u << 17;
constexpr uint32_t kTimeTagReset = 1u << 18;

// The record as five 64-bit words (the field order and widths of
// DPP_PHA_Event, little-endian): format, time stamp, energy word, waveform,
// extras.
constexpr bool kEventAsWords =
    std::endian::native == std::endian::little && sizeof(void*) == 8 &&
    sizeof(DPP_PHA_Event) == 40 && offsetof(DPP_PHA_Event, TimeStamp) == 8 &&
    offsetof(DPP_PHA_Event, Energy) == 16 && offsetof(DPP_PHA_Event, EnergyFlags) == 18 &&
    offsetof(DPP_PHA_Event, Waveform) == 24 && offsetof(DPP_PHA_Event, Extras) == 32;

inline void writeEvent(DPP_PHA_Event& e, uint32_t format, uint64_t stamp, uint32_t energy,
                       uint32_t* waveform, uint32_t extras) {
    if constexpr (kEventAsWords) {
        storeRecordWords(&e, {format, stamp, energy, pointerBits(waveform), extras});
    } else {
        e.Format = format;
        e.TimeStamp = stamp;
        e.Energy = static_cast<uint16_t>(energy);
        e.EnergyFlags = static_cast<uint16_t>(energy >> 16);
        e.Waveform = waveform;
        e.Extras = extras;
    }
}

// One aggregate of a channel whose time tags `rollovers` extends.
int decodeCedarAggregate(WordSpan aggregate, EventListWriter<DPP_PHA_Event>& list,
                         uint32_t& rollovers) {
    if (aggregate.size() < kAggregateHeaderWords) return QARN_DGTZ_InvalidEvent;
    const uint32_t word0 = aggregate[0];
    const size_t size = word0 & kCedarSizeBits;
    if ((word0 & kAggregateMarker) == 0 || size < kAggregateHeaderWords || size > aggregate.size())
        return QARN_DGTZ_InvalidEvent;
    const uint32_t format = aggregate[1];
    const bool timeTag = (format & kCedarTimeTag) != 0;
    const bool energy = (format & kCedarEnergy) != 0;
    const size_t sampleWords = format & kCedarSamplesBits;
    // Samples flagged but none counted: the event has no waveform.
    const bool samples = (format & kCedarSamples) != 0 && sampleWords != 0;
    const unsigned scale = (format >> kScaleShift) & 3;
    // The sample words count in the event size even without the samples
    // flag.
    const size_t eventWords = sampleWords + timeTag + energy;
    if (eventWords == 0) return QARN_DGTZ_InvalidEvent;
    const size_t body = size - kAggregateHeaderWords;
    const size_t count = body / eventWords;
    if (count * eventWords != body) return QARN_DGTZ_InvalidEvent;
    DPP_PHA_Event* out = list.reserve(count);
    if (out == nullptr) return QARN_DGTZ_InvalidEvent;
    uint32_t tag = 0;  // an event without a time tag has the one before
    for (size_t e = 0, at = kAggregateHeaderWords; e < count; ++e) {
        if (timeTag) tag = aggregate[at++] & kCedarTimeTagBits;
        uint32_t* waveform =
            samples ? reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(aggregate.address(at)))
                    : nullptr;
        at += sampleWords;
        // Without an energy word the event has no energy and no time stamp.
        const uint32_t word = energy ? aggregate[at++] : 0;
        uint64_t stamp = 0;
        if (word & kTimeTagReset) {
            rollovers = 0;
        } else if (energy) {
            if (word & kRolledOver) ++rollovers;
            stamp = ((uint64_t{rollovers} << kCedarTimeTagWidth) + tag) << scale;
        }
        writeEvent(out[e], format, stamp, word, waveform, 0);
    }
    return 0;
}

// The Cedar decoder of the walk.  It extends the time tags with copies of the
// board's roll-over counters, which a walk that succeeds hands back: a call
// refused as malformed leaves the counters as they were.
struct CedarDecoder {
    uint32_t rollovers[8] = {};
    int operator()(WordSpan aggregate, EventListWriter<DPP_PHA_Event>* writers, uint32_t channel) {
        if (channel >= 8) return QARN_DGTZ_InvalidEvent;
        return decodeCedarAggregate(aggregate, writers[0], rollovers[channel]);
    }
};

// ---------------------------------------------------------------------------
// Ebony channel aggregates: the Ebony PSD layout with an energy word in the
// place of the charge word.

struct EbonyPhaEventReader {
    void operator()(WordSpan aggregate, size_t at, const EventLayout& l, DPP_PHA_Event& e) const {
        const EventWords w = eventWords(aggregate, at, l);
        writeEvent(e, l.format, w.timeTag & kEbonyTimeTagBits, w.quantity, w.waveform(), w.extras);
    }
};

// ---------------------------------------------------------------------------
// Waveforms
//
// Two 14-bit samples a word (bits 13..0 and 29..16), the digital traces in
// bits 14, 30 and 15, 31.  In dual trace the high sample is the first analog
// trace and the low one the second, each shown twice.  Probes other than the
// input carry signed values divided by 2 or 4, which are multiplied back.

constexpr uint32_t kSampleBits = 0x3FFF;
constexpr uint32_t kSampleSign = 1u << 13;
constexpr uint16_t kSignExtension = 0xC000;

// A 14-bit value as 16 bits, sign-extended and scaled for a signed probe.
uint16_t probeValue(uint32_t sample, uint32_t probe, bool secondTrace) {
    if (probe == 0) return static_cast<uint16_t>(sample);
    uint16_t value = static_cast<uint16_t>(sample);
    if (sample & kSampleSign) value |= kSignExtension;
    const bool byFour = secondTrace ? probe >= 2 : probe == 3;
    return static_cast<uint16_t>(value * (byFour ? 4 : 2));
}

size_t traceCapacity(const DPP_PHA_Waveforms& w) {
    return std::min({sampleCapacity(w.AnalogTrace1), sampleCapacity(w.AnalogTrace2),
                     sampleCapacity(w.DigitalTrace1), sampleCapacity(w.DigitalTrace2)});
}

int decodeWaveform(uint32_t format, const uint32_t* waveform, uint32_t samples,
                   DPP_PHA_Waveforms* w) {
    if (w == nullptr) return QARN_DGTZ_InvalidParam;
    w->DualTrace = (format & kDualTrace) != 0;
    w->AnalogProbe1 = static_cast<uint8_t>((format >> 22) & 3);
    w->AnalogProbe2 = static_cast<uint8_t>((format >> 20) & 3);
    w->DigitalProbe = static_cast<uint8_t>((format >> 16) & 0xF);
    w->SampleCount = 0;
    if (waveform == nullptr) return 0;
    const size_t words = std::min<size_t>(samples / 2, traceCapacity(*w) / 2);
    const WordSpan source(waveform, words);
    for (size_t k = 0; k < words; ++k) {
        const uint32_t word = source[k];
        const uint32_t lo = word & kSampleBits;
        const uint32_t hi = (word >> 16) & kSampleBits;
        uint16_t u = probeValue(w->DualTrace ? hi : lo, w->AnalogProbe1, false);
        uint16_t v = probeValue(hi, w->AnalogProbe1, false);
        uint16_t t = w->DualTrace ? probeValue(lo, w->AnalogProbe2, true) : 0;
        w->AnalogTrace1[2 * k] = u;
        w->AnalogTrace1[2 * k + 1] = v;
        w->AnalogTrace2[2 * k] = w->AnalogTrace2[2 * k + 1] = t;
        w->DigitalTrace1[2 * k] = static_cast<uint8_t>((word >> 14) & 1);
        w->DigitalTrace1[2 * k + 1] = static_cast<uint8_t>((word >> 30) & 1);
        w->DigitalTrace2[2 * k] = static_cast<uint8_t>((word >> 15) & 1);
        w->DigitalTrace2[2 * k + 1] = static_cast<uint8_t>((word >> 31) & 1);
    }
    w->SampleCount = static_cast<uint32_t>(2 * words);
    return w->SampleCount < samples ? QARN_DGTZ_InvalidBuffer : 0;
}

}  // namespace

}  // namespace wavecore::dpp

using namespace wavecore;
using namespace wavecore::dpp;

extern "C" {

// ---------------------------------------------------------------------------
// Parameters

int CedarDPP_PHA_SetDPPParameters(int handle, uint32_t channelMask, const DPP_PHA_Params* params) {
    return setParameters(handle, channelMask, params, kCedar);
}

int EbonyDPP_PHA_SetDPPParameters(int handle, uint32_t channelMask, const DPP_PHA_Params* params) {
    return setParameters(handle, channelMask, params, kEbony);
}

// ---------------------------------------------------------------------------
// Cedar record length, pre-trigger and acquisition mode

// The record length (units of two samples, one for every channel) also
// splits the channel memory into buffers: the most buffers that hold a
// record.
int CedarDPP_PHA_SetRecordLength(int handle, uint32_t samples) {
    const bool smallMemory = boardRecord(handle).MemorySizeCode == 1;
    const double locations = 2.0 * samples;
    const double limit = smallMemory ? 524288 : 4194304;
    const double unit = smallMemory ? 1024 : 8192;
    const double total = smallMemory ? 0x100000 : 0x800000;
    if (locations > limit) return QARN_DGTZ_InvalidParam;
    int p = 3;
    while (p < 10 && locations / (std::ldexp(1.0, p) * unit) > 1) ++p;
    if (QARN_DGTZ_WriteRegister(handle, kAllRecordLengths, (samples + 1) / 2) != 0)
        return QARN_DGTZ_CommError;
    const double perBuffer = std::trunc(total / std::ldexp(1.0, 10 - p));
    const uint32_t bufferCode = static_cast<uint32_t>(locations + 16 > perBuffer ? 9 - p : 10 - p);
    return QARN_DGTZ_WriteRegister(handle, reg::kBufferOrganization, bufferCode) == 0
               ? 0
               : QARN_DGTZ_CommError;
}

// Every channel has the same record length: the lowest enabled one's is
// reported.
int CedarDPP_PHA_GetRecordLength(int handle, uint32_t* samples) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t mask = 0;
    if (int c = QARN_DGTZ_GetChannelEnableMask(handle, &mask); c != 0) return c;
    for (uint32_t c = 0; c < 8; ++c) {
        if (((mask >> c) & 1) == 0) continue;
        uint32_t units = 0;
        const int result =
            QARN_DGTZ_ReadRegister(handle, reg::channelRegister(kChannelRecordLength, c), &units);
        if (result == 0) *samples = 2 * units;
        return result;
    }
    return QARN_DGTZ_GenericError;
}

// Units of two samples, rounded; a channel outside the board sets every
// channel.
int CedarDPP_PHA_SetDPPPreTriggerSize(int handle, int32_t channel, uint32_t samples) {
    const uint64_t units = (uint64_t{samples} + 1) / 2;
    if (units > kLargestPreTrigger) return QARN_DGTZ_InvalidParam;
    const bool every =
        channel < 0 || channelOutOfRange(boardRecord(handle), static_cast<uint32_t>(channel));
    const uint32_t address =
        every ? kAllPreTriggers
              : reg::channelRegister(kChannelPreTrigger, static_cast<uint32_t>(channel));
    return QARN_DGTZ_WriteRegister(handle, address, static_cast<uint32_t>(units));
}

// Only the common value can be read back.
int CedarDPP_PHA_GetDPPPreTriggerSize(int handle, int32_t channel, uint32_t* samples) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    if (channel >= 0) return QARN_DGTZ_InvalidChannel;
    uint32_t units = 0;
    if (int c = QARN_DGTZ_ReadRegister(handle, kAllPreTriggers, &units); c != 0) return c;
    *samples = 2 * units;
    return 0;
}

// Bit 16 stores waveforms (Oscilloscope and Mixed mode); bits 17 and 18 the
// time tag and the energy (param 0: time tag, 1: energy, 2: both).  The
// bits are set first, then the others cleared.
int CedarDPP_PHA_SetAcquisitionMode(int handle, DPPAcqMode mode, DPPSaveParam param) {
    const int rawMode = static_cast<int>(mode);
    const int rawParam = static_cast<int>(param);
    uint32_t set = 0;
    if (rawMode == QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope) {
        set = kStoreWaveforms;
    } else if (rawMode == QARN_DGTZ_DPP_ACQ_MODE_List || rawMode == QARN_DGTZ_DPP_ACQ_MODE_Mixed) {
        if (rawParam == QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly)
            set = kStoreTimeTag;
        else if (rawParam == QARN_DGTZ_DPP_SAVE_PARAM_EnergyOnly)
            set = kStoreEnergy;
        else if (rawParam == QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime)
            set = kStoreTimeTag | kStoreEnergy;
        else
            return QARN_DGTZ_InvalidParam;
        if (rawMode == QARN_DGTZ_DPP_ACQ_MODE_Mixed) set |= kStoreWaveforms;
    } else {
        return 0;
    }
    const uint32_t clear = kModeBits & ~set;
    if (COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, set) != 0) return QARN_DGTZ_CommError;
    if (clear != 0 && COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, clear) != 0)
        return QARN_DGTZ_CommError;
    return 0;
}

int CedarDPP_PHA_GetAcquisitionMode(int handle, DPPAcqMode* mode, DPPSaveParam* param) {
    if (mode == nullptr || param == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t config = 0;
    if (QARN_DGTZ_ReadRegister(handle, reg::kBoardConfig, &config) != 0)
        return QARN_DGTZ_CommError;
    // Bits 18..17: 0 nothing, 1 time tag, 2 energy, 3 both.
    static constexpr DPPSaveParam kStored[] = {
        QARN_DGTZ_DPP_SAVE_PARAM_None, QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly,
        QARN_DGTZ_DPP_SAVE_PARAM_EnergyOnly, QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime};
    const uint32_t stored = (config >> 17) & 3;
    if ((config & kStoreWaveforms) == 0)
        *mode = QARN_DGTZ_DPP_ACQ_MODE_List;
    else
        *mode = stored == 0 ? QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope : QARN_DGTZ_DPP_ACQ_MODE_Mixed;
    *param = kStored[stored];
    return 0;
}

int CedarDPP_PHA_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    return COMMON_MallocReadoutBuffer(handle, bytes);
}

// ---------------------------------------------------------------------------
// Event lists and waveform records

int CedarDPP_PHA_MallocDPPEvents(int handle, void** events, uint32_t* allocatedSize) {
    return allocateEventLists(handle, events, allocatedSize, sizeof(DPP_PHA_Event));
}

int EbonyDPP_PHA_MallocDPPEvents(int handle, void** events, uint32_t* allocatedSize) {
    return allocateEventLists(handle, events, allocatedSize, sizeof(DPP_PHA_Event));
}

int CedarDPP_PHA_FreeDPPEvents(int handle, void** events) {
    return freeEventLists(handle, events);
}

int EbonyDPP_PHA_FreeDPPEvents(int handle, void** events) {
    return CedarDPP_PHA_FreeDPPEvents(handle, events);
}

// Two analog and two digital traces as long as the longest record of the
// enabled channels (Cedar-based boards have one record length; an Ebony
// board one per channel pair).
int CedarDPP_PHA_MallocDPPWaveforms(int handle, void** waveforms, uint32_t* allocatedSize) {
    if (waveforms == nullptr || allocatedSize == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t samples = 0;
    if (QARN_DGTZ_GetRecordLength(handle, &samples, -1) != 0) return QARN_DGTZ_CommError;
    auto* record = static_cast<DPP_PHA_Waveforms*>(std::calloc(1, sizeof(DPP_PHA_Waveforms)));
    if (record == nullptr) return QARN_DGTZ_OutOfMemory;
    record->AnalogTrace1 = static_cast<uint16_t*>(allocateSamples(samples, sizeof(uint16_t)));
    record->AnalogTrace2 = static_cast<uint16_t*>(allocateSamples(samples, sizeof(uint16_t)));
    record->DigitalTrace1 = static_cast<uint8_t*>(allocateSamples(samples, sizeof(uint8_t)));
    record->DigitalTrace2 = static_cast<uint8_t*>(allocateSamples(samples, sizeof(uint8_t)));
    if (record->AnalogTrace1 == nullptr || record->AnalogTrace2 == nullptr ||
        record->DigitalTrace1 == nullptr || record->DigitalTrace2 == nullptr) {
        CedarDPP_PHA_FreeDPPWaveforms(handle, record);
        return QARN_DGTZ_OutOfMemory;
    }
    *waveforms = record;
    *allocatedSize = 6 * samples + static_cast<uint32_t>(sizeof(DPP_PHA_Waveforms));
    return 0;
}

int EbonyDPP_PHA_MallocDPPWaveforms(int handle, void** waveforms, uint32_t* allocatedSize) {
    return CedarDPP_PHA_MallocDPPWaveforms(handle, waveforms, allocatedSize);
}

int CedarDPP_PHA_FreeDPPWaveforms(int /*handle*/, void* waveforms) {
    auto* record = static_cast<DPP_PHA_Waveforms*>(waveforms);
    if (record == nullptr) return 0;
    freeSamples(record->AnalogTrace1);
    freeSamples(record->AnalogTrace2);
    freeSamples(record->DigitalTrace1);
    freeSamples(record->DigitalTrace2);
    std::free(record);
    return 0;
}

int EbonyDPP_PHA_FreeDPPWaveforms(int handle, void* waveforms) {
    return CedarDPP_PHA_FreeDPPWaveforms(handle, waveforms);
}

// ---------------------------------------------------------------------------
// Events

int CedarDPP_PHA_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize, void** events,
                              int32_t* numEvents) {
    DigitizerEntry& board = boardRecord(handle);
    CedarDecoder decode;
    for (uint32_t c = 0; c < 8; ++c) decode.rollovers[c] = static_cast<uint32_t>(board.TimeTagRollovers[c]);
    const int result = walkBoardAggregates<DPP_PHA_Event>(kChannelWalk, decode, board.Channels,
                                                          buffer, bufferSize, events, numEvents);
    if (result == 0)
        for (uint32_t c = 0; c < 8; ++c)
            board.TimeTagRollovers[c] = static_cast<int32_t>(decode.rollovers[c]);
    return result;
}

int EbonyDPP_PHA_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize, void** events,
                              int32_t* numEvents) {
    return getChannelPairEvents<DPP_PHA_Event>(handle, EbonyPhaEventReader{}, buffer, bufferSize,
                                               events, numEvents);
}

int EbonyDPP_PHA_DecodeDPPAggregate(const uint32_t* aggregate, uint32_t words,
                                    DPP_PHA_Event* even, uint32_t evenCapacity, DPP_PHA_Event* odd,
                                    uint32_t oddCapacity, int32_t counts[2]) {
    return decodeOnePair(aggregate, words, even, evenCapacity, odd, oddCapacity, counts,
                         EbonyPhaEventReader{});
}

// ---------------------------------------------------------------------------
// Waveforms: S sample words (Cedar), 4 x S (Ebony), two samples each.

int CedarDPP_PHA_DecodeDPPWaveforms(const DPP_PHA_Event* event, DPP_PHA_Waveforms* waveforms) {
    if (event == nullptr) return QARN_DGTZ_InvalidParam;
    return decodeWaveform(event->Format, event->Waveform, (event->Format & 0xFFFF) * 2, waveforms);
}

int EbonyDPP_PHA_DecodeDPPWaveforms(const DPP_PHA_Event* event, DPP_PHA_Waveforms* waveforms) {
    if (event == nullptr) return QARN_DGTZ_InvalidParam;
    return decodeWaveform(event->Format, event->Waveform, (event->Format & 0xFFF) * 8, waveforms);
}

}  // extern "C"
