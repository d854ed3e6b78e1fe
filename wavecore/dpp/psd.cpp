// The pulse-shape-discrimination (PSD) firmware of Alder (and Rowan),
// Myrtle and Ebony boards: parameter programming, acquisition and trigger
// modes, per-channel record length and pre-trigger, the channel-aggregate
// decoders and the waveform decoders.  The three families share one set of
// routines that differ only where the tables below say so.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "channel_aggregate.hpp"
#include "event_records.hpp"
#include "framework.hpp"
#include "registers.hpp"

namespace wavecore::dpp {

namespace {

// ---------------------------------------------------------------------------
// Registers

constexpr uint32_t kChannelShortGate = 0x1054;  // 0x1n54 .. 0x1n6C: moved as tabled
constexpr uint32_t kChannel58 = 0x1058;
constexpr uint32_t kChannel5C = 0x105C;
constexpr uint32_t kChannel60 = 0x1060;
constexpr uint32_t kChannel6C = 0x106C;
constexpr uint32_t kChannelRecordLength = 0x1020;
constexpr uint32_t kChannelPreTrigger = 0x1038;
constexpr uint32_t kBoard8064 = 0x8064;
constexpr uint32_t kBoard8074 = 0x8074;
constexpr uint32_t kBoard807C = 0x807C;
constexpr uint32_t kAllRecordLengths = 0x8020;
constexpr uint32_t kAllPreTriggers = 0x8038;

// Channel control 0x1n80.
constexpr unsigned kChanCtl17Shift = 17;
constexpr unsigned kPolarityShift = 16;
constexpr unsigned kChanCtl20Shift = 20;
// The sense is inverted: the bit is set for a channel whose ChanActive is even, and stays 0 for
// one that triggers itself.
constexpr uint32_t kSelfTriggerOff = 1u << 24;

// Board configuration 0x8000.
constexpr uint32_t kTriggerModeUsed = 1u << 2;
// Setting an acquisition mode writes both bits together, but reading it back takes either one
// alone as waveforms being on.
constexpr uint32_t kWaveformBits = (1u << 16) | (1u << 17);
constexpr uint32_t kQuantityBit18 = 1u << 18;
constexpr uint32_t kQuantityBit19 = 1u << 19;
constexpr uint32_t kQuantityBits = kQuantityBit18 | kQuantityBit19;
// The four bits that describe the acquisition mode. They are cleared as a group before a new mode
// is put in, so nothing of the old mode survives.
constexpr uint32_t kModeBits = kWaveformBits | kQuantityBits;
constexpr unsigned kTriggerModeShift = 20;
// Covers bits 20 and 21. Pile-up rejection sits directly above at bit 22, so a wider trigger mode
// field would run into it.
constexpr uint32_t kTriggerModeBits = 3u << kTriggerModeShift;
constexpr uint32_t kPileUpRejection = 1u << 22;

// The largest record is 4095 * 8 = 32760 samples. The same constant serves as the upper limit when
// writing and as the bit mask when reading.
constexpr uint32_t kLargestRecordUnits = 0xFFF;   // Alder, Ebony: units of 8 samples
// The largest record is 65535 * 12 = 786420 samples, which still fits 32 bits when a register
// value is turned back into samples.
constexpr uint32_t kLargestMyrtleUnits = 0xFFFF;  // units of 12 samples
constexpr uint32_t kLargestBoard8074 = 1023;

// ---------------------------------------------------------------------------
// Families

struct PsdFamily {
    const char* name;
    // This field and the next two are masks applied to the caller's parameters: bits outside them
    // are dropped without an error.
    uint32_t board8064Bits;
    uint32_t chan60Bits;
    uint32_t chanCtlLowBits;
    bool hasChanCtl17;        // bit 17 of 0x1n80 (Myrtle writes it 0)
    bool hasPileUpRejection;  // bit 22 of 0x8000 (Myrtle leaves it)
    bool hasBoard807C;
    // When set, a failed write of 0x8074 ends the parameter programming before the board
    // configuration is read or changed. The other families carry on and report the failure at the
    // end.
    bool stopsAtFailed8074;
    // Pre-trigger: register units of `preTriggerUnit` samples, rounded up;
    // at most `largestPreTrigger` units.
    uint32_t preTriggerUnit;
    uint32_t largestPreTrigger;
};

constexpr PsdFamily kAlder = {"Alder", 0xFFF, 0xFFF, 3, true, true, true, false, 1, 511};
constexpr PsdFamily kEbony = {"Ebony", 0x3FFF, 0xFFF, 7, true, true, true, false, 4, 511};
constexpr PsdFamily kMyrtle = {"Myrtle", 0x3FF, 0x7F, 7, false, false, false, true, 8, 1023};

// The clamp comes before the conversion to unsigned, so a negative channel count gives 0 rather
// than a huge number. The limit of 16 also bounds the loop over channels and its shifts of the
// channel mask.
uint32_t channelCount(int handle) {
    return static_cast<uint32_t>(std::clamp(boardRecord(handle).Channels, 0, 16));
}

// The 0x8074 parameter goes to the register in units of 8, rounded, at
// most 1023 (a negative value counts as too large).
uint32_t board8074Value(int32_t value) {
    // The sum is formed in double, so adding 7 cannot overflow near the top of int32_t. Values 1
    // to 8 give 1 unit and 9 gives 2. 8184 still gives 1023, while 8185 reaches 1024 and is held
    // at 1023. Truncation goes toward zero, so -14 to 0 give 0 units and -15 is the first negative
    // value to end up at 1023.
    const double units = std::trunc((static_cast<double>(value) + 7) * 0.125);
    return units < 0 || units > kLargestBoard8074 ? kLargestBoard8074
                                                  : static_cast<uint32_t>(units);
}

// Programs the selected channels first, then the board registers, then the board configuration.
// Most failures do not stop the sequence: the remaining registers are still written and the
// collected result is returned at the end. An error therefore means the board may be partly
// programmed, not that it is unchanged.
int setParameters(int handle, uint32_t channelMask, const DPP_PSD_Params* p,
                  const PsdFamily& family) {
    if (p == nullptr) return QARN_DGTZ_InvalidParam;
    FirstFailure failure;
    // Every register write passes through here so that its result is recorded. The returned code
    // lets a caller react to this one write.
    auto write = [&](uint32_t address, uint32_t value) {
        return failure(QARN_DGTZ_WriteRegister(handle, address, value));
    };
    for (uint32_t c = 0; c < channelCount(handle); ++c) {
        // Mask bits at or above the board's channel count are ignored without an error. A mask of
        // 0 still programs the board-wide registers below.
        if (((channelMask >> c) & 1) == 0) continue;
        // Values are masked, not clamped: 1024 in this 10-bit field is written as 0, not as 1023.
        // The 0x8074 parameter is treated differently and saturates.
        write(reg::channelRegister(kChannelShortGate, c), p->Chan54[c] & 0x3FF);
        write(reg::channelRegister(kChannel58, c), p->Chan58[c] & 0x3FFF);
        write(reg::channelRegister(kChannel5C, c), p->Chan5C[c] & 0xFF);
        write(reg::channelRegister(kChannel60, c), p->Chan60[c] & family.chan60Bits);
        write(reg::channelRegister(kChannel6C, c), p->Chan6C[c] & 0x3FF);
        // The channel control carries the polarity too: without it the
        // register is not written, rather than written with a wrong one.
        QARN_DGTZ_PulsePolarity polarity = QARN_DGTZ_PULSE_POSITIVE;
        // The parameters hold no polarity, so it is taken from the library's own getter. On
        // failure only this channel's control word is skipped, the registers written above keep
        // their new values, and the loop goes on with the next channel.
        if (failure(QARN_DGTZ_GetChannelPulsePolarity(handle, c, &polarity)) != 0) continue;
        // The control word is built from zero, not read and modified, so any bit not set in the
        // following lines is written as 0.
        uint32_t control = p->ChanCtlLow[c] & family.chanCtlLowBits;
        if (family.hasChanCtl17) control |= (p->ChanCtl17[c] & 1) << kChanCtl17Shift;
        control |= (static_cast<uint32_t>(polarity) & 1) << kPolarityShift;
        control |= (p->ChanCtl20[c] & 7) << kChanCtl20Shift;
        // Only the lowest bit of ChanActive counts, so 2 switches the self-trigger off just as 0
        // does.
        if ((p->ChanActive[c] & 1) == 0) control |= kSelfTriggerOff;
        write(reg::channelRegister(reg::kChannelControl, c), control);
    }
    write(kBoard8064, p->Board8064 & family.board8064Bits);
    if (family.hasBoard807C) write(kBoard807C, p->Board807C & 0xFFF);
    // The write stands first in the condition so that it is carried out for every family. Only
    // then does the family decide whether its failure ends the function.
    if (write(kBoard8074, board8074Value(p->Board8074)) != 0 && family.stopsAtFailed8074)
        return failure.result;
    uint32_t config = 0;
    // Without a successful read there is no base value to modify, so the function returns instead
    // of writing a configuration made up from 0.
    if (failure(QARN_DGTZ_ReadRegister(handle, reg::kBoardConfig, &config)) != 0)
        return failure.result;
    config |= reg::kDppConfigBit8;
    // Only the exact value 1 turns rejection on here, and any other value clears the bit.
    // AlderDPP_PSD_SetPURRejectionEnabled, in contrast, accepts any nonzero value. For Myrtle bit
    // 22 is written back as it was read.
    if (family.hasPileUpRejection)
        config = p->PileUpRejection == 1 ? config | kPileUpRejection : config & ~kPileUpRejection;
    write(reg::kBoardConfig, config);
    return failure.result;
}

// Read-modify-write of the board configuration; every write sets bit 8.  A
// failed read writes nothing: the board configuration is never rewritten
// from a value that was not read.
template <class Change>
int changeBoardConfig(int handle, Change change) {
    // The setters for acquisition mode, pile-up rejection and trigger mode all go through here,
    // each passing a function from the old value to the new one. The read and the write are
    // separate calls with no lock around them here, so two threads changing the same board could
    // lose one of the changes.
    uint32_t config = 0;
    if (int c = QARN_DGTZ_ReadRegister(handle, reg::kBoardConfig, &config); c != 0) return c;
    // Bit 8 is added after the change has run, so no change function can clear it.
    config = change(config) | reg::kDppConfigBit8;
    return QARN_DGTZ_WriteRegister(handle, reg::kBoardConfig, config);
}

// ---------------------------------------------------------------------------
// Record length and pre-trigger

// Alder and Myrtle: one register per channel, the board-wide one for a
// channel beyond the eighth.
uint32_t recordLengthRegister(uint32_t channel, uint32_t perChannel) {
    // Ebony passes 16 as perChannel, the other two families 8. Channel is unsigned, so a caller's
    // -1 arrives as a very large number and also selects the board-wide register.
    return channel < perChannel ? reg::channelRegister(kChannelRecordLength, channel)
                                : kAllRecordLengths;
}

// The record length in register `address`: units of `unitSamples` samples
// in the bits of `unitBits`.  Written only when the read succeeds.
int readRecordLength(int handle, uint32_t address, uint32_t unitBits, uint32_t unitSamples,
                     uint32_t* samples) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t units = 0;
    const int c = QARN_DGTZ_ReadRegister(handle, address, &units);
    // The mask removes register bits outside the field before scaling. With 8-sample units, a
    // field of 0x10 reads as 128 samples.
    if (c == 0) *samples = (units & unitBits) * unitSamples;
    return c;
}

// A negative channel, or one the board does not have, selects the register for all channels. The
// sign is tested first, so the cast in the comparison only sees values from 0 upward.
uint32_t preTriggerRegister(int handle, int32_t channel) {
    return channel < 0 || static_cast<uint32_t>(channel) >= channelCount(handle)
               ? kAllPreTriggers
               : reg::channelRegister(kChannelPreTrigger, static_cast<uint32_t>(channel));
}

int setPreTrigger(int handle, int32_t channel, uint32_t samples, const PsdFamily& family) {
    // Rounds up in 64 bits, so a sample count near the 32-bit maximum cannot wrap to a small unit
    // count and pass the check below. For Ebony 5 samples become (5 + 3) / 4 = 2 units, which is 8
    // samples.
    const uint64_t units = (uint64_t{samples} + family.preTriggerUnit - 1) / family.preTriggerUnit;
    // Too long a pre-trigger is refused before anything is written. The limits in samples are 511
    // for Alder, 511 * 4 = 2044 for Ebony and 1023 * 8 = 8184 for Myrtle.
    if (units > family.largestPreTrigger) return QARN_DGTZ_InvalidParam;
    return QARN_DGTZ_WriteRegister(handle, preTriggerRegister(handle, channel),
                                   static_cast<uint32_t>(units));
}

// Returns the rounded length the register holds, not the one requested: Ebony set to 5 samples
// reads back as 8. On any error the caller's variable is left untouched.
int getPreTrigger(int handle, int32_t channel, uint32_t* samples, const PsdFamily& family) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    // The setter takes such a channel to mean all channels, but reading needs one particular
    // channel. After this check preTriggerRegister can only return a per-channel address.
    if (channel < 0 || static_cast<uint32_t>(channel) >= channelCount(handle))
        return QARN_DGTZ_InvalidChannel;
    uint32_t units = 0;
    if (int c = QARN_DGTZ_ReadRegister(handle, preTriggerRegister(handle, channel), &units); c != 0)
        return c;
    *samples = units * family.preTriggerUnit;
    return 0;
}

// ---------------------------------------------------------------------------
// Channel aggregates (layout in channel_aggregate.hpp): the quantity word
// holds the charges, bits 14..0 the short one, 31..16 the long one, bit 15
// the saturation flag.

// What goes from the event words into the record.
struct PsdRecordFormat {
    const ChannelAggregateLayout& layout;
    // Mask for the part of the extras word kept in ExtrasLow: the low 12 bits for Alder and
    // Myrtle, the low 16 for Ebony.
    uint32_t extrasLowBits;
    // When false, Extras is written as 0, so a reused event slot does not keep an old value.
    bool keepsExtras;  // the whole extras word goes to Extras
    uint32_t timeTagBits;
};

// These constants are passed to PsdEventReader as template arguments by reference. They need
// static storage duration for that, and the masks and the extras choice are then known at compile
// time.
constexpr PsdRecordFormat kAlderRecord = {kAlderLayout, 0xFFF, false, 0xFFFFFFFF};
constexpr PsdRecordFormat kMyrtleRecord = {kMyrtleLayout, 0xFFF, false, 0xFFFFFFFF};
constexpr PsdRecordFormat kEbonyRecord = {kEbonyLayout, 0xFFFF, true, kEbonyTimeTagBits};

// The record as four 64-bit words, so that an event is written with four
// stores straight from registers (the field order and widths of
// DPP_PSD_Event, little-endian).
constexpr bool kEventAsWords =
    std::endian::native == std::endian::little && sizeof(void*) == 8 &&
    sizeof(DPP_PSD_Event) == 32 &&
    offsetof(DPP_PSD_Event, TimeTag) == 4 && offsetof(DPP_PSD_Event, ChargeShort) == 8 &&
    offsetof(DPP_PSD_Event, ChargeLong) == 10 && offsetof(DPP_PSD_Event, ExtrasLow) == 12 &&
    offsetof(DPP_PSD_Event, ChargeFlag) == 14 && offsetof(DPP_PSD_Event, Waveform) == 16 &&
    offsetof(DPP_PSD_Event, Extras) == 24;

// One event from its words into its slot.
template <const PsdRecordFormat& f>
struct PsdEventReader {
    // The aggregate decoders call this once for each event, with the event's position and the
    // layout worked out from the aggregate. It overwrites all fields of the slot, so the slot
    // needs no clearing beforehand.
    void operator()(WordSpan aggregate, size_t at, const EventLayout& l, DPP_PSD_Event& e) const {
        const EventWords w = eventWords(aggregate, at, l);
        uint32_t* waveform = w.waveform();
        const uint32_t charge = w.quantity;
        // Both branches must produce the same record. A change to a field or mask in one has to be
        // repeated in the other, since a given platform compiles only one of them.
        if constexpr (kEventAsWords) {
            // The format fills the low half and the time tag the high half, matching offsets 0 and
            // 4 of the record on a little-endian machine.
            const uint64_t head = l.format | uint64_t{w.timeTag & f.timeTagBits} << 32;
            // The charge word already has the short charge in its low half and the long one above
            // it, so only bit 15 must be removed. That bit moves up by 48 to bit 63, where it
            // reads as 0x8000 in ChargeFlag. A charge word of 0x01238045 gives short 0x45, long
            // 0x123 and flag 0x8000.
            const uint64_t charges = (charge & 0xFFFF7FFF) |
                                     uint64_t{w.extras & f.extrasLowBits} << 32 |
                                     uint64_t{charge & 0x8000} << 48;
            const uint64_t kept = f.keepsExtras ? w.extras : 0;
            storeRecordWords(&e, {head, charges, pointerBits(waveform), kept});
        } else {
            e.Format = l.format;
            e.TimeTag = w.timeTag & f.timeTagBits;
            e.ChargeShort = static_cast<int16_t>(charge & 0x7FFF);
            e.ChargeLong = static_cast<uint16_t>(charge >> 16);
            e.ExtrasLow = static_cast<int16_t>(w.extras & f.extrasLowBits);
            // The flag keeps its position instead of becoming 1. As a signed 16-bit value it reads
            // -32768, so test it for nonzero, not for being positive.
            e.ChargeFlag = static_cast<int16_t>(charge & 0x8000);
            e.Waveform = waveform;
            e.Extras = f.keepsExtras ? w.extras : 0;
        }
    }
};

// ---------------------------------------------------------------------------
// Waveforms

constexpr unsigned kAnalogProbeShift = 22;  // Alder, Ebony format bits 23..22
constexpr unsigned kDigitalProbe1Shift = 16;
constexpr unsigned kDigitalProbe2Shift = 19;
constexpr uint32_t kMyrtleDigitalProbesOn = 1u << 18;

// The samples every trace of the record has room for: arrays this library
// did not allocate hold none.
size_t traceCapacity(const DPP_PSD_Waveforms& w) {
    // Taking the smallest of the six lets the decoders write to all traces under one common limit.
    // If a single trace has no room, the capacity is 0 and no samples are decoded at all.
    return std::min({sampleCapacity(w.AnalogTrace1), sampleCapacity(w.AnalogTrace2),
                     sampleCapacity(w.DigitalTrace1), sampleCapacity(w.DigitalTrace2),
                     sampleCapacity(w.DigitalTrace3), sampleCapacity(w.DigitalTrace4)});
}

// Two samples a word, each with digital bits above it.
struct TwoSampleFormat {
    // Mask of the analog value in each 16-bit half. The digital bits lie directly above it, so
    // this mask and the shifts must agree.
    uint32_t sampleBits;
    unsigned digitalShifts[4];  // bit of digital trace t in the low half
    unsigned digitalTraces;     // traces with bits; the others are 0
};

constexpr TwoSampleFormat kAlderSamples = {0xFFF, {12, 13, 14, 15}, 4};
// A 14-bit sample leaves only bits 14 and 15 for digital traces. The two zero shifts merely fill
// the array, as digitalTraces keeps their bits from being used.
constexpr TwoSampleFormat kEbonySamples = {0x3FFF, {14, 15, 0, 0}, 2};

// Fills in the probe settings from the format word first and then unpacks as many words as both
// the event and the traces allow. The settings are therefore valid even when no samples can be
// delivered.
int decodeTwoSampleWaveform(uint32_t format, const uint32_t* waveform, DPP_PSD_Waveforms* w,
                            const TwoSampleFormat& f) {
    if (w == nullptr) return QARN_DGTZ_InvalidParam;
    // The length field counts units of 8 samples, so 3 means 24 samples in 12 words. The result is
    // even, and halving it below loses nothing.
    const uint32_t samples = (format & 0xFFF) * 8;
    w->DualTrace = (format & kDualTrace) != 0;
    w->AnalogProbe = static_cast<uint8_t>((format >> kAnalogProbeShift) & 3);
    w->DigitalProbe1 = static_cast<uint8_t>((format >> kDigitalProbe1Shift) & 7);
    w->DigitalProbe2 = static_cast<uint8_t>((format >> kDigitalProbe2Shift) & 7);
    // Reset before the early return, so a record reused for an event without a waveform does not
    // keep its old sample count. Such an event counts as success.
    w->SampleCount = 0;
    if (waveform == nullptr) return 0;
    const size_t capacity = traceCapacity(*w);
    // Only whole words are decoded. With room for 25 samples, 12 words are used and the last place
    // stays unwritten.
    const size_t words = std::min<size_t>(samples / 2, capacity / 2);
    const WordSpan source(waveform, words);
    uint8_t* digital[] = {w->DigitalTrace1, w->DigitalTrace2, w->DigitalTrace3, w->DigitalTrace4};
    for (size_t k = 0; k < words; ++k) {
        const uint32_t word = source[k];
        const uint16_t a = static_cast<uint16_t>(word & f.sampleBits);
        const uint16_t b = static_cast<uint16_t>((word >> 16) & f.sampleBits);
        // In dual-trace mode each word holds one sample of each trace: the upper half belongs to
        // the first trace, the lower half to the second. Each value is stored twice, so both
        // traces keep the full sample count and stay aligned with the digital traces.
        if (w->DualTrace) {
            w->AnalogTrace1[2 * k] = w->AnalogTrace1[2 * k + 1] = b;
            w->AnalogTrace2[2 * k] = w->AnalogTrace2[2 * k + 1] = a;
        } else {
            w->AnalogTrace1[2 * k] = a;
            w->AnalogTrace1[2 * k + 1] = b;
            // The second trace is cleared explicitly, since the arrays may still hold an earlier
            // dual-trace event.
            w->AnalogTrace2[2 * k] = w->AnalogTrace2[2 * k + 1] = 0;
        }
        // The digital bits belong to the two halves of the word in both analog modes, so they are
        // not doubled. The later sample's bit lies 16 positions higher: for Alder trace 0 that is
        // bit 12, then bit 28.
        for (unsigned t = 0; t < 4; ++t) {
            const bool used = t < f.digitalTraces;
            const unsigned shift = f.digitalShifts[t];
            digital[t][2 * k] = used ? static_cast<uint8_t>((word >> shift) & 1) : 0;
            digital[t][2 * k + 1] = used ? static_cast<uint8_t>((word >> (shift + 16)) & 1) : 0;
        }
    }
    w->SampleCount = static_cast<uint32_t>(2 * words);
    // Traces that are too short give an error, but the samples that did fit have been decoded and
    // SampleCount tells how many there are.
    return w->SampleCount < samples ? QARN_DGTZ_InvalidBuffer : 0;
}

// Myrtle: three 10-bit samples a word; bits 31..30 mark one of them (the
// trigger).  With the digital probes on, bits 9 and 8 of each sample carry
// two digital traces and the analog value keeps 8 bits.
int decodeMyrtleWaveform(const DPP_PSD_Event* event, DPP_PSD_Waveforms* w) {
    // Follows the same pattern as the two-sample decoder: settings first, then samples up to the
    // capacity, then an error if the record was cut short. The unpacking differs because three
    // samples share a word and dual-trace data repeats only every two words.
    if (event == nullptr || w == nullptr) return QARN_DGTZ_InvalidParam;
    const uint32_t format = event->Format;
    const uint32_t samples = (format & 0xFFFF) * 12;
    w->DualTrace = (format & kDualTrace) != 0;
    w->AnalogProbe = 0;
    const bool probesOn = (format & kMyrtleDigitalProbesOn) != 0;
    // Bit 18 decides how the probe fields are laid out. With it set they are two 3-bit fields
    // starting at bits 19 and 22; with it clear there is one 2-bit field at bit 16 and the second
    // probe is reported as 0.
    w->DigitalProbe1 = static_cast<uint8_t>(probesOn ? (format >> 19) & 7 : (format >> 16) & 3);
    w->DigitalProbe2 = static_cast<uint8_t>(probesOn ? (format >> 22) & 7 : 0);
    w->SampleCount = 0;
    if (event->Waveform == nullptr) return 0;
    const size_t limit = std::min<size_t>(samples, traceCapacity(*w));
    // A word can straddle the end of the traces, because limit need not be a multiple of 3. The
    // writes in the word loop go through these two helpers, which drop positions past the limit.
    auto put16 = [limit](uint16_t* trace, size_t at, uint16_t value) {
        if (at < limit) trace[at] = value;
    };
    auto put8 = [limit](uint8_t* trace, size_t at, uint8_t value) {
        if (at < limit) trace[at] = value;
    };
    // Clears the traces that some of the modes below do not write, so no data of an earlier event
    // remains. AnalogTrace1 and DigitalTrace1 are left out because the word loop fills them in
    // every mode.
    for (size_t i = 0; i < limit; ++i)
        w->AnalogTrace2[i] = w->DigitalTrace2[i] = w->DigitalTrace3[i] = w->DigitalTrace4[i] = 0;
    w->SampleCount = static_cast<uint32_t>(limit);
    // The sample count is a multiple of 12, so only an empty record ends here.
    if (samples <= 2) return limit < samples ? QARN_DGTZ_InvalidBuffer : 0;
    // With the probes off, a nonzero DigitalProbe1 also means that bits 8 and 9 of each sample are
    // digital and must be kept out of the analog value.
    const bool flagged = probesOn || w->DigitalProbe1 != 0;
    // Rounded up, so a last word that fits only in part is still read: a limit of 25 gives 9
    // words, and the ninth supplies a single sample.
    const size_t words = (limit + 2) / 3;
    const WordSpan source(event->Waveform, words);
    for (size_t k = 0; k < words; ++k) {
        const uint32_t word = source[k];
        const size_t first = 3 * k;
        for (size_t i = 0; i < 3; ++i) put8(w->DigitalTrace1, first + i, 0);
        const uint32_t marked = word >> 30;
        // The mark counts from 1, with 0 meaning no sample in this word. In word 4, which starts
        // at sample 12, a mark of 2 sets sample 13.
        if (marked != 0) put8(w->DigitalTrace1, first + marked - 1, 1);
        uint16_t value[3];
        for (size_t i = 0; i < 3; ++i) {
            const uint32_t sample = (word >> (10 * i)) & 0x3FF;
            if (flagged) {
                put8(w->DigitalTrace2, first + i, (sample >> 8) & 1);
                put8(w->DigitalTrace3, first + i, (sample >> 9) & 1);
                // Multiplying by 4 brings the 8-bit value back to the scale of a 10-bit sample, so
                // 255 becomes 1020.
                value[i] = static_cast<uint16_t>((sample & 0xFF) * 4);
            } else {
                value[i] = static_cast<uint16_t>(sample);
            }
        }
        if (!w->DualTrace) {
            for (size_t i = 0; i < 3; ++i) put16(w->AnalogTrace1, first + i, value[i]);
        } else if (k % 2 == 0) {
            // Samples alternate between the traces, each shown twice.
            put16(w->AnalogTrace1, first, value[0]);
            put16(w->AnalogTrace1, first + 1, value[0]);
            put16(w->AnalogTrace2, first, value[1]);
            put16(w->AnalogTrace2, first + 1, value[1]);
            put16(w->AnalogTrace1, first + 2, value[2]);
            put16(w->AnalogTrace1, first + 3, value[2]);
        } else {
            // The odd word starts by filling the second trace from the last position of the word
            // before it. Since k is at least 1 here, first is at least 3 and the subtraction
            // cannot wrap.
            put16(w->AnalogTrace2, first - 1, value[0]);
            put16(w->AnalogTrace2, first, value[0]);
            put16(w->AnalogTrace1, first + 1, value[1]);
            put16(w->AnalogTrace1, first + 2, value[1]);
            put16(w->AnalogTrace2, first + 1, value[2]);
            put16(w->AnalogTrace2, first + 2, value[2]);
        }
    }
    return limit < samples ? QARN_DGTZ_InvalidBuffer : 0;
}

}  // namespace

// Declared outside the unnamed namespace so that other source files can link to it. It takes the
// format word and the waveform pointer separately, for callers that have no DPP_PSD_Event.
int decodeAlderWaveform(uint32_t format, const uint32_t* waveform, DPP_PSD_Waveforms* w) {
    return decodeTwoSampleWaveform(format, waveform, w, kAlderSamples);
}

}  // namespace wavecore::dpp

using namespace wavecore;
using namespace wavecore::dpp;

extern "C" {

// ---------------------------------------------------------------------------
// Parameters

int AlderDPP_PSD_SetDPPParameters(int handle, uint32_t channelMask, const DPP_PSD_Params* params) {
    return setParameters(handle, channelMask, params, kAlder);
}

int EbonyDPP_PSD_SetDPPParameters(int handle, uint32_t channelMask, const DPP_PSD_Params* params) {
    return setParameters(handle, channelMask, params, kEbony);
}

int MyrtleDPP_PSD_SetDPPParameters(int handle, uint32_t channelMask, const DPP_PSD_Params* params) {
    return setParameters(handle, channelMask, params, kMyrtle);
}

// ---------------------------------------------------------------------------
// Acquisition mode, pile-up rejection, trigger mode

// Waveforms: bits 16 and 17; event quantities: param 0 bit 19, param 1 bit
// 18, param 2 both.
int AlderDPP_PSD_SetDPPAcquisitionMode(int handle, DPPAcqMode mode, DPPSaveParam param) {
    const int rawMode = static_cast<int>(mode);
    const int rawParam = static_cast<int>(param);
    // A param other than these three leaves the quantity bits at 0. List mode then ends up with no
    // mode bit set, and mixed mode with the waveform bits alone, which the getter reports as
    // oscilloscope.
    uint32_t quantities = 0;
    if (rawParam == QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly) quantities = kQuantityBit19;
    if (rawParam == QARN_DGTZ_DPP_SAVE_PARAM_EnergyOnly) quantities = kQuantityBit18;
    if (rawParam == QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime) quantities = kQuantityBits;
    // An unlisted mode also leaves 0, and the write below then clears all four mode bits.
    // AlderDPP_PSD_GetDPPAcquisitionMode answers that state with QARN_DGTZ_WrongAcqMode.
    uint32_t bits = 0;
    // Oscilloscope mode stores no event quantities, so the param argument has no effect here.
    if (rawMode == QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope) bits = kWaveformBits;
    if (rawMode == QARN_DGTZ_DPP_ACQ_MODE_Mixed) bits = kWaveformBits | quantities;
    if (rawMode == QARN_DGTZ_DPP_ACQ_MODE_List) bits = quantities;
    return changeBoardConfig(handle,
                             [bits](uint32_t config) { return (config & ~kModeBits) | bits; });
}

int AlderDPP_PSD_GetDPPAcquisitionMode(int handle, DPPAcqMode* mode, DPPSaveParam* param) {
    if (mode == nullptr || param == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t config = 0;
    if (int c = QARN_DGTZ_ReadRegister(handle, reg::kBoardConfig, &config); c != 0) return c;
    const bool waveforms = (config & kWaveformBits) != 0;
    const bool quantities = (config & kQuantityBits) != 0;
    if (!waveforms && !quantities) return QARN_DGTZ_WrongAcqMode;
    // No quantity is stored in this mode, so param is left as the caller had it and must not be
    // relied on.
    if (waveforms && !quantities) {
        *mode = QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope;
        return 0;
    }
    *mode = waveforms ? QARN_DGTZ_DPP_ACQ_MODE_Mixed : QARN_DGTZ_DPP_ACQ_MODE_List;
    // Both bits are tested together first, because the single test of bit 19 below would also
    // match when bit 18 is set too.
    if ((config & kQuantityBits) == kQuantityBits)
        *param = QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime;
    else
        *param = (config & kQuantityBit19) != 0 ? QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly
                                                : QARN_DGTZ_DPP_SAVE_PARAM_EnergyOnly;
    return 0;
}

int AlderDPP_PSD_SetPURRejectionEnabled(int handle, int32_t enabled) {
    return changeBoardConfig(handle, [enabled](uint32_t config) {
        return enabled != 0 ? config | kPileUpRejection : config & ~kPileUpRejection;
    });
}

// Answers without contacting the board, in line with setParameters leaving bit 22 alone for this
// family.
int MyrtleDPP_PSD_SetPURRejectionEnabled(int, int32_t) {
    return QARN_DGTZ_FunctionNotAllowed;
}

// Bit 2 is set whenever a trigger mode other than 0 is written, and left as
// it was for mode 0.
int AlderDPP_PSD_SetDPPTriggerMode(int handle, int32_t mode) {
    return changeBoardConfig(handle, [mode](uint32_t config) {
        // Only the two low bits of mode fit the field. Starting from a configuration of 0x100,
        // mode 2 gives 0x200104: the field, bit 2 and bit 8. Going back to mode 0 gives 0x104,
        // with bit 2 still set.
        config =
            (config & ~kTriggerModeBits) | ((static_cast<uint32_t>(mode) & 3) << kTriggerModeShift);
        return mode != 0 ? config | kTriggerModeUsed : config;
    });
}

int AlderDPP_PSD_GetDPPTriggerMode(int handle, int32_t* mode) {
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t config = 0;
    const int c = QARN_DGTZ_ReadRegister(handle, reg::kBoardConfig, &config);
    // Bit 2 plays no part in the answer, so mode 0 reads as 0 whether or not another mode was set
    // earlier.
    if (c == 0) *mode = static_cast<int32_t>((config & kTriggerModeBits) >> kTriggerModeShift);
    return c;
}

int MyrtleDPP_PSD_SetDPPTriggerMode(int, int32_t) {
    return QARN_DGTZ_FunctionNotAllowed;
}

int MyrtleDPP_PSD_GetDPPTriggerMode(int, int32_t*) {
    return QARN_DGTZ_FunctionNotAllowed;
}

// ---------------------------------------------------------------------------
// Record length: units of 8 samples (Alder, Ebony) or 12 (Myrtle).  The
// units field of Alder and Ebony has 12 bits: longer records are refused
// rather than wrapped to a short one.

int AlderDPP_PSD_SetRecordLength(int handle, uint32_t samples, uint32_t channel) {
    // Rounds down, but to no less than one unit: 7 samples become 8, and 23 become 16. Reading the
    // length back shows the rounded value. 32767 samples are still accepted as 4095 units, while
    // 32768 are refused.
    const uint32_t units = samples < 8 ? 1 : samples / 8;
    if (units > kLargestRecordUnits) return QARN_DGTZ_InvalidParam;
    return QARN_DGTZ_WriteRegister(handle, recordLengthRegister(channel, 8), units);
}

int AlderDPP_PSD_GetRecordLength(int handle, uint32_t* samples, uint32_t channel) {
    return readRecordLength(handle, recordLengthRegister(channel, 8), kLargestRecordUnits, 8,
                            samples);
}

// Ebony programs a record length per channel pair, in the even channel's
// register.
int EbonyDPP_PSD_SetRecordLength(int handle, uint32_t samples, uint32_t channel) {
    // An odd channel is refused so that it cannot silently change its even partner's length. From
    // 16 upward the number selects the board-wide register, so odd and even no longer matter.
    if (channel < 16 && channel % 2 != 0) return QARN_DGTZ_InvalidParam;
    // Unlike the Alder setter this rounds up, so 23 samples become 3 units, or 24 samples. The
    // 64-bit sum keeps a very large request from wrapping to a short record, and 0 samples still
    // give one unit.
    const uint64_t units = samples < 8 ? 1 : (uint64_t{samples} + 7) / 8;
    if (units > kLargestRecordUnits) return QARN_DGTZ_InvalidParam;
    return QARN_DGTZ_WriteRegister(handle, recordLengthRegister(channel, 16),
                                   static_cast<uint32_t>(units));
}

int EbonyDPP_PSD_GetRecordLength(int handle, uint32_t* samples, uint32_t channel) {
    // Reading accepts either channel of a pair and uses the even one's register, so channel 5
    // returns the length of channel 4. Channels from 16 upward pass through unchanged to the
    // board-wide register.
    const uint32_t pairChannel = channel < 16 ? channel & ~1u : channel;
    return readRecordLength(handle, recordLengthRegister(pairChannel, 16), kLargestRecordUnits, 8,
                            samples);
}

// Myrtle rounds up to whole units of 12 samples, at most 0xFFFF units.
int MyrtleDPP_PSD_SetRecordLength(int handle, uint32_t samples, uint32_t channel) {
    // Too long a request is cut to the maximum instead of refused, so the caller gets success with
    // a shorter record. 13 samples become 2 units, or 24 samples. There is no minimum: 0 samples
    // write 0 units.
    const uint64_t units = std::min<uint64_t>((uint64_t{samples} + 11) / 12, kLargestMyrtleUnits);
    return QARN_DGTZ_WriteRegister(handle, recordLengthRegister(channel, 8),
                                   static_cast<uint32_t>(units));
}

int MyrtleDPP_PSD_GetRecordLength(int handle, uint32_t* samples, uint32_t channel) {
    return readRecordLength(handle, recordLengthRegister(channel, 8), kLargestMyrtleUnits, 12,
                            samples);
}

// ---------------------------------------------------------------------------
// Pre-trigger

int AlderDPP_PSD_SetDPPPreTriggerSize(int handle, int32_t channel, uint32_t samples) {
    return setPreTrigger(handle, channel, samples, kAlder);
}
int EbonyDPP_PSD_SetDPPPreTriggerSize(int handle, int32_t channel, uint32_t samples) {
    return setPreTrigger(handle, channel, samples, kEbony);
}
int MyrtleDPP_PSD_SetDPPPreTriggerSize(int handle, int32_t channel, uint32_t samples) {
    return setPreTrigger(handle, channel, samples, kMyrtle);
}
int AlderDPP_PSD_GetDPPPreTriggerSize(int handle, int32_t channel, uint32_t* samples) {
    return getPreTrigger(handle, channel, samples, kAlder);
}
int EbonyDPP_PSD_GetDPPPreTriggerSize(int handle, int32_t channel, uint32_t* samples) {
    return getPreTrigger(handle, channel, samples, kEbony);
}
int MyrtleDPP_PSD_GetDPPPreTriggerSize(int handle, int32_t channel, uint32_t* samples) {
    return getPreTrigger(handle, channel, samples, kMyrtle);
}

// ---------------------------------------------------------------------------
// Aggregates and events

int AlderDPP_PSD_DecodeDPPAggregate(const uint32_t* aggregate, uint32_t words,
                                    DPP_PSD_Event* events, uint32_t capacity, int32_t* count) {
    // The layout argument steers the walk through the aggregate and the reader's template argument
    // the filling of each record. Both must belong to the same family.
    return decodeOneChannel(aggregate, words, events, capacity, count, kAlderLayout,
                            PsdEventReader<kAlderRecord>{});
}

int MyrtleDPP_PSD_DecodeDPPAggregate(const uint32_t* aggregate, uint32_t words,
                                     DPP_PSD_Event* events, uint32_t capacity, int32_t* count) {
    return decodeOneChannel(aggregate, words, events, capacity, count, kMyrtleLayout,
                            PsdEventReader<kMyrtleRecord>{});
}

int EbonyDPP_PSD_DecodeDPPAggregate(const uint32_t* aggregate, uint32_t words, DPP_PSD_Event* even,
                                    uint32_t evenCapacity, DPP_PSD_Event* odd, uint32_t oddCapacity,
                                    int32_t counts[2]) {
    // An Ebony aggregate holds a channel pair, so its events are split between two arrays, each
    // with its own capacity and its own entry in counts.
    return decodeOnePair(aggregate, words, even, evenCapacity, odd, oddCapacity, counts,
                         PsdEventReader<kEbonyRecord>{});
}

int AlderDPP_PSD_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize, void** events,
                              int32_t* numEvents) {
    // The events arrive as void**, so the record type has to be named in the template argument. It
    // must match the type the reader fills.
    return getChannelEvents<DPP_PSD_Event>(handle, kAlderLayout, PsdEventReader<kAlderRecord>{},
                                           buffer, bufferSize, events, numEvents);
}

int MyrtleDPP_PSD_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize, void** events,
                               int32_t* numEvents) {
    return getChannelEvents<DPP_PSD_Event>(handle, kMyrtleLayout, PsdEventReader<kMyrtleRecord>{},
                                           buffer, bufferSize, events, numEvents);
}

int EbonyDPP_PSD_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize, void** events,
                              int32_t* numEvents) {
    return getChannelPairEvents<DPP_PSD_Event>(handle, PsdEventReader<kEbonyRecord>{}, buffer,
                                               bufferSize, events, numEvents);
}

// ---------------------------------------------------------------------------
// Waveforms

int AlderDPP_PSD_DecodeDPPWaveforms(const DPP_PSD_Event* event, DPP_PSD_Waveforms* waveforms) {
    // The event is checked here because its fields are read before the shared decoder runs. The
    // decoder itself checks the waveforms pointer.
    if (event == nullptr) return QARN_DGTZ_InvalidParam;
    return decodeTwoSampleWaveform(event->Format, event->Waveform, waveforms, kAlderSamples);
}

int EbonyDPP_PSD_DecodeDPPWaveforms(const DPP_PSD_Event* event, DPP_PSD_Waveforms* waveforms) {
    if (event == nullptr) return QARN_DGTZ_InvalidParam;
    return decodeTwoSampleWaveform(event->Format, event->Waveform, waveforms, kEbonySamples);
}

int MyrtleDPP_PSD_DecodeDPPWaveforms(const DPP_PSD_Event* event, DPP_PSD_Waveforms* waveforms) {
    // No check is needed here, as the Myrtle decoder takes the whole event and tests both pointers
    // itself.
    return decodeMyrtleWaveform(event, waveforms);
}

// ---------------------------------------------------------------------------
// Ebony readout buffer: per enabled channel the events of an aggregate (the
// sample words when waveforms are stored, one word for each of bits 17..19
// of the board configuration) and the aggregate header; per aggregate the
// board header; as many aggregates as one block transfer carries.

int EbonyDPP_PSD_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    // Calculates the number of bytes from the board's present settings and allocates nothing
    // itself. A later change of mode, channel mask, record length or events per aggregate makes
    // the result outdated. The output is written only on success.
    if (bytes == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t config = 0;
    if (int c = QARN_DGTZ_ReadRegister(handle, reg::kBoardConfig, &config); c != 0) return c;
    // Moves bits 16 to 19 down to 0 to 3. Bit 0 then tells whether sample words are stored, and
    // each of the other three stands for one more word per event.
    const uint32_t stored = (config >> 16) & 0xF;
    uint32_t mask = 0;
    if (int c = QARN_DGTZ_GetChannelEnableMask(handle, &mask); c != 0) return c;
    uint64_t sum = 0;
    for (uint32_t c = 0; c < 16; ++c) {
        if (((mask >> c) & 1) == 0) continue;
        uint64_t words = 0;
        if ((stored & 1) != 0) {
            uint32_t samples = 0;
            if (int code = QARN_DGTZ_GetRecordLength(handle, &samples, static_cast<int>(c));
                code != 0)
                return code;
            // Two samples share a word, so a record of 24 samples takes 12 words.
            words = samples / 2;
        }
        words += ((stored >> 1) & 1) + ((stored >> 2) & 1) + ((stored >> 3) & 1);
        uint32_t events = 0;
        if (int code = QARN_DGTZ_ReadRegister(
                handle, reg::channelRegister(reg::kChannelEventsPerAggregate, c), &events);
            code != 0)
            return code;
        // The 2 is the aggregate header in words. With 12 sample words, all three extra words and
        // 10 events, a channel adds 15 * 10 + 2 = 152 words.
        sum += words * events + 2;
    }
    uint32_t aggregates = 0;
    if (int c = QARN_DGTZ_ReadRegister(handle, reg::kMaxEventsPerBlt, &aggregates); c != 0)
        return c;
    // The added 4 is the board header in words, and the leading 4 turns words into bytes. One
    // channel of 152 words and 5 aggregates give 4 * 5 * 156 = 3120 bytes.
    const uint64_t size = 4 * uint64_t{aggregates} * (sum + 4);
    // A size that does not fit the 32-bit output is reported as an error, since a truncated one
    // would lead to a buffer that is too small.
    if (size > UINT32_MAX) return QARN_DGTZ_OutOfMemory;
    *bytes = static_cast<uint32_t>(size);
    return 0;
}

}  // extern "C"
