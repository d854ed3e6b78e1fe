// The charge-integration (CI) firmware of Alder-based boards (code 0x82):
// parameter programming, the board-wide record length and pre-trigger, its
// own acquisition-mode routine, and the events in the Alder channel-aggregate
// layout with one charge each, saturated to 16 bits.  The generic calls use
// the Alder PSD acquisition-mode, trigger-mode and aggregation routines.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "channel_aggregate.hpp"
#include "framework.hpp"
#include "registers.hpp"

namespace wavecore::dpp {

namespace {

constexpr uint32_t kChannel58 = 0x1058;
constexpr uint32_t kChannel5C = 0x105C;
constexpr uint32_t kChannel60 = 0x1060;
constexpr uint32_t kChannel6C = 0x106C;
constexpr uint32_t kBoard8064 = 0x8064;
constexpr uint32_t kBoard8074 = 0x8074;
constexpr uint32_t kAllRecordLengths = 0x8020;
constexpr uint32_t kAllPreTriggers = 0x8038;

// Channel control 0x1n80.
constexpr unsigned kChanCtl17Shift = 17;
constexpr unsigned kPolarityShift = 16;
constexpr unsigned kChanCtl20Shift = 20;
constexpr uint32_t kSelfTriggerOff = 1u << 24;

// Board configuration 0x8000.
constexpr uint32_t kStoreWaveforms = 1u << 16;

constexpr uint32_t kCiChannels = 8;
constexpr uint32_t kLargestRecordUnits = 0xFFF;  // units of 8 samples
constexpr uint32_t kLargestPreTrigger = 511;
constexpr uint32_t kLargestBoard8074 = 15;
constexpr int32_t kOnlySaveParam = 4;

// The 0x8074 parameter goes to the register in units of 128, rounded up, at
// most 15 (a negative result counts as too large).
uint32_t board8074Value(int32_t value) {
    const double units = std::trunc((static_cast<double>(value) + 127) / 128);
    return units < 0 || units > kLargestBoard8074 ? kLargestBoard8074
                                                  : static_cast<uint32_t>(units);
}

// The charge word holds a 23-bit two's-complement charge (bit 22 the sign);
// the event keeps 16 bits of it, a charge beyond them saturated: a negative
// charge fits when bits 22..15 are all ones, a positive one when they are
// all zeros.
int16_t saturatedCharge(uint32_t word) {
    const int32_t charge = static_cast<int32_t>(word << 9) >> 9;
    return static_cast<int16_t>(std::clamp<int32_t>(charge, INT16_MIN, INT16_MAX));
}

// The record as three 64-bit words (the field order and widths of
// DPP_CI_Event, little-endian): format and time tag, charge and extras,
// waveform.
constexpr bool kEventAsWords =
    std::endian::native == std::endian::little && sizeof(void*) == 8 &&
    sizeof(DPP_CI_Event) == 24 && offsetof(DPP_CI_Event, TimeTag) == 4 &&
    offsetof(DPP_CI_Event, Charge) == 8 && offsetof(DPP_CI_Event, ExtrasLow) == 10 &&
    offsetof(DPP_CI_Event, Waveform) == 16;

struct CiEventReader {
    void operator()(WordSpan aggregate, size_t at, const EventLayout& l, DPP_CI_Event& e) const {
        const EventWords w = eventWords(aggregate, at, l);
        const int16_t charge = saturatedCharge(w.quantity);
        const auto extras = static_cast<uint16_t>(w.extras & 0xFFF);
        if constexpr (kEventAsWords) {
            storeRecordWords(&e, {l.format | uint64_t{w.timeTag} << 32,
                                  uint64_t{static_cast<uint16_t>(charge)} | uint64_t{extras} << 16,
                                  pointerBits(w.waveform())});
        } else {
            e.Format = l.format;
            e.TimeTag = w.timeTag;
            e.Charge = charge;
            e.ExtrasLow = static_cast<int16_t>(extras);
            e.Waveform = w.waveform();
        }
    }
};

}  // namespace

}  // namespace wavecore::dpp

using namespace wavecore;
using namespace wavecore::dpp;

extern "C" {

// The channels of the mask, each: 0x1n58, 0x1n5C, 0x1n60, 0x1n6C and the
// channel control with the channel's polarity; then the board settings.  The
// first failure stops the programming.
int AlderDPP_CI_SetDPPParameters(int handle, uint32_t channelMask, const DPP_CI_Params* p) {
    if (p == nullptr) return QARN_DGTZ_InvalidParam;
    const uint32_t channels = std::min<uint32_t>(
        kCiChannels, static_cast<uint32_t>(std::max(boardRecord(handle).Channels, 0)));
    int result = 0;
    auto write = [&](uint32_t address, uint32_t value) {
        result = QARN_DGTZ_WriteRegister(handle, address, value);
        return result;
    };
    for (uint32_t c = 0; c < channels; ++c) {
        if (((channelMask >> c) & 1) == 0) continue;
        if (write(reg::channelRegister(kChannel58, c), p->Chan58[c] & 0xFFF) != 0 ||
            write(reg::channelRegister(kChannel5C, c), p->Chan5C[c] & 0xFF) != 0 ||
            write(reg::channelRegister(kChannel60, c), p->Chan60[c] & 0xFFF) != 0 ||
            write(reg::channelRegister(kChannel6C, c), p->Chan6C[c] & 0xFF) != 0)
            return result;
        QARN_DGTZ_PulsePolarity polarity = QARN_DGTZ_PULSE_POSITIVE;
        if (int status = QARN_DGTZ_GetChannelPulsePolarity(handle, c, &polarity); status != 0)
            return status;
        uint32_t control = (p->ChanCtlLow[c] & 3) | (p->ChanCtl17[c] & 1) << kChanCtl17Shift |
                           (static_cast<uint32_t>(polarity) & 1) << kPolarityShift |
                           (p->ChanCtl20[c] & 7) << kChanCtl20Shift;
        if ((p->ChanActive[c] & 1) == 0) control |= kSelfTriggerOff;
        if (write(reg::channelRegister(reg::kChannelControl, c), control) != 0) return result;
    }
    if (write(kBoard8064, p->Board8064 & 0xFFF) != 0) return result;
    return write(kBoard8074, board8074Value(p->Board8074));
}

// One record length for every channel, in units of 8 samples; the units
// field has 12 bits: longer records are refused rather than wrapped.
int AlderDPP_CI_SetRecordLength(int handle, uint32_t samples) {
    const uint32_t units = samples < 8 ? 1 : samples / 8;
    if (units > kLargestRecordUnits) return QARN_DGTZ_InvalidParam;
    return QARN_DGTZ_WriteRegister(handle, kAllRecordLengths, units);
}

int AlderDPP_CI_GetRecordLength(int handle, uint32_t* samples) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t units = 0;
    const int c = QARN_DGTZ_ReadRegister(handle, kAllRecordLengths, &units);
    if (c == 0) *samples = (units & kLargestRecordUnits) * 8;
    return c;
}

// Only the board-wide pre-trigger exists, in samples.
int AlderDPP_CI_SetDPPPreTriggerSize(int handle, int32_t channel, uint32_t samples) {
    if (channel >= 0) return QARN_DGTZ_InvalidChannel;
    if (samples > kLargestPreTrigger) return QARN_DGTZ_InvalidParam;
    return QARN_DGTZ_WriteRegister(handle, kAllPreTriggers, samples);
}

int AlderDPP_CI_GetDPPPreTriggerSize(int handle, int32_t channel, uint32_t* samples) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    if (channel >= 0) return QARN_DGTZ_InvalidChannel;
    return QARN_DGTZ_ReadRegister(handle, kAllPreTriggers, samples);
}

// The firmware stores its one set of event quantities (param 4) in List
// mode, and the waveforms besides in Mixed mode.
int AlderDPP_CI_SetAcquisitionMode(int handle, DPPAcqMode mode, int32_t param) {
    const int rawMode = static_cast<int>(mode);
    if (param != kOnlySaveParam ||
        (rawMode != QARN_DGTZ_DPP_ACQ_MODE_List && rawMode != QARN_DGTZ_DPP_ACQ_MODE_Mixed))
        return QARN_DGTZ_InvalidParam;
    uint32_t config = 0;
    if (QARN_DGTZ_ReadRegister(handle, reg::kBoardConfig, &config) != 0)
        return QARN_DGTZ_ReadRegisterFail;
    config &= ~kStoreWaveforms;
    if (rawMode == QARN_DGTZ_DPP_ACQ_MODE_Mixed) config |= kStoreWaveforms;
    if (QARN_DGTZ_WriteRegister(handle, reg::kBoardConfig, config) != 0)
        return QARN_DGTZ_WriteRegisterFail;
    return 0;
}

int AlderDPP_CI_MallocDPPEvents(int handle, void** events, uint32_t* allocatedSize) {
    return allocateEventLists(handle, events, allocatedSize, sizeof(DPP_CI_Event));
}

int AlderDPP_CI_FreeDPPEvents(int handle, void** events) {
    return freeEventLists(handle, events);
}

int AlderDPP_CI_DecodeDPPAggregate(const uint32_t* aggregate, uint32_t words,
                                   DPP_CI_Event* events, uint32_t capacity, int32_t* count) {
    return decodeOneChannel(aggregate, words, events, capacity, count, kAlderLayout,
                            CiEventReader{});
}

int AlderDPP_CI_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize, void** events,
                             int32_t* numEvents) {
    return getChannelEvents<DPP_CI_Event>(handle, kAlderLayout, CiEventReader{}, buffer,
                                          bufferSize, events, numEvents);
}

int AlderDPP_CI_DecodeDPPWaveforms(const DPP_CI_Event* event, DPP_PSD_Waveforms* waveforms) {
    if (event == nullptr) return QARN_DGTZ_InvalidParam;
    return decodeAlderWaveform(event->Format, event->Waveform, waveforms);
}

}  // extern "C"
