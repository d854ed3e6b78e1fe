// The decoders of the pulse-processing (PSD) and zero-length-encoding (ZLE)
// firmware: the board-aggregate walk with each family's channel-aggregate
// decoder and the waveform decoders, and the ZLE extraction and expansion,
// into lists and records from the library's own allocation calls.
#include <algorithm>
#include <iterator>
#include <vector>

#include "event_records.hpp"
#include "fuzz_boards.hpp"
#include "fuzz_firmware_boards.hpp"
#include "fuzz_targets.hpp"
#include "wavecore.h"

namespace wavecore_fuzz {

namespace {

// A negative marker that no real event count can equal, so an entry the library left alone can be
// told from one it set to 0.
constexpr int32_t kUntouched = -7;

// Tests only where the pointer starts. The end is exclusive, so a 16-byte buffer accepts offsets 0
// to 15 and an empty one accepts nothing. A caller that allows null has to test for it first.
bool inside(const void* p, const ExactBuffer& buffer) {
    const auto* at = static_cast<const char*>(p);
    return at >= buffer.data() && at < buffer.data() + buffer.size();
}

// The samples every trace of a waveform record has room for.
size_t traceCapacity(const DPP_PSD_Waveforms& w) {
    using wavecore::sampleCapacity;
    // The smallest of the six traces decides, because one SampleCount covers them all: five traces
    // of 64 samples and one of 32 give 32.
    size_t capacity = sampleCapacity(w.AnalogTrace1);
    for (const void* trace :
         {static_cast<const void*>(w.AnalogTrace2), static_cast<const void*>(w.DigitalTrace1),
          static_cast<const void*>(w.DigitalTrace2), static_cast<const void*>(w.DigitalTrace3),
          static_cast<const void*>(w.DigitalTrace4)})
        capacity = std::min(capacity, sampleCapacity(trace));
    return capacity;
}

// The waveform of every decoded event of one channel.
void decodeWaveforms(int handle, const DPP_PSD_Event* list, int32_t count,
                     const ExactBuffer& buffer, DPP_PSD_Waveforms* record) {
    const char* target = "dpp_psd";
    for (int32_t i = 0; i < count; ++i) {
        // The decoder gets a copy, so whatever it writes to the event cannot change the list.
        DPP_PSD_Event event = list[i];
        if (event.Waveform != nullptr && !inside(event.Waveform, buffer))
            reportFault(target, "an event's samples lie outside the buffer");
        const int result = QARN_DGTZ_DecodeDPPWaveforms(handle, &event, record);
        if (result != QARN_DGTZ_Success && result != QARN_DGTZ_InvalidBuffer)
            reportFault(target, "a waveform decode gave neither 0 nor -19");
        // Tested after a refusal too: the record is reused from event to event, so its SampleCount
        // has to fit the traces whatever the decode returned.
        if (record->SampleCount > traceCapacity(*record))
            reportFault(target, "a waveform claims more samples than its traces hold");
    }
}

// One readout buffer decoded for every enabled channel.
void decodePsd(int handle, int channels, const ExactBuffer& buffer, void** lists,
               DPP_PSD_Waveforms* record) {
    const char* target = "dpp_psd";
    int32_t counts[QARN_DGTZ_MAX_DPP_CHANNELS];
    // Filled before the call so that a refusal can be checked for side effects, which an array of
    // zeros could not show.
    std::fill(std::begin(counts), std::end(counts), kUntouched);
    const int result = QARN_DGTZ_GetDPPEvents(handle, buffer.data(), buffer.size(), lists, counts);
    if (result != QARN_DGTZ_Success) {
        if (result != QARN_DGTZ_InvalidEvent)
            reportFault(target, "a malformed buffer gave another code than -21");
        // The whole array is tested, also past the board's channels: a refusal must leave every
        // count as it was, so even a 0 here is a fault.
        for (int32_t count : counts)
            if (count != kUntouched) reportFault(target, "a refused buffer counted events");
        return;
    }
    for (int c = 0; c < channels; ++c) {
        // The signed 64-bit type keeps the comparison with the signed count free of a conversion
        // to unsigned. An entry still at -7 fails the test below zero, so success also requires a
        // count for each of the board's channels.
        const auto capacity = static_cast<int64_t>(wavecore::sampleCapacity(lists[c]));
        if (counts[c] < 0 || counts[c] > capacity)
            reportFault(target, "a channel counts more events than its list holds");
        decodeWaveforms(handle, static_cast<DPP_PSD_Event*>(lists[c]), counts[c], buffer, record);
    }
}

// Expands one channel event, and again with the plain code when vector
// kernels are chosen: both must give the same waveform.
struct Expanded {
    int result = 0;
    std::vector<uint16_t> samples;
    std::vector<uint8_t> suppressed;
    bool operator==(const Expanded&) const = default;
};

// Uses whichever kernels are selected when it is called, and returns its own copies of the output,
// because the next expansion writes into the same waveform.
Expanded expand(int handle, const ZLEEvent& event, ZLEWaveform* waveform, size_t entries) {
    const char* target = "zle";
    Expanded x;
    x.result = QARN_DGTZ_DecodeZLEWaveforms(handle, &event, waveform);
    if (x.result != QARN_DGTZ_Success && x.result != QARN_DGTZ_InvalidEvent)
        reportFault(target, "an expansion gave neither 0 nor -21");
    // Has to come before the copies below, which read sampleCount entries from both arrays.
    if (waveform->sampleCount > entries)
        reportFault(target, "a waveform claims more samples than it holds");
    // Copied after a refusal as well, so two runs compare equal only if they also leave the same
    // waveform behind for a refused event.
    x.samples.assign(waveform->samples, waveform->samples + waveform->sampleCount);
    x.suppressed.assign(waveform->suppressed, waveform->suppressed + waveform->sampleCount);
    return x;
}

}  // namespace

// The settings bytes choose the board, the rest is decoded as one readout. Input too short for the
// settings, or a board that does not open, ends the run without a fault.
int fuzzDppPsd(const uint8_t* data, size_t size) {
    if (size < kPsdSettingsBytes) return 0;
    const PsdSettings settings = psdSettingsOf(data);
    const int handle = psdBoardFor(settings);
    if (handle < 0) return 0;
    const int channels = psdChannels(settings.board);
    // An input of exactly the settings bytes is still decoded, as an empty readout.
    const ExactBuffer buffer(data + kPsdSettingsBytes, size - kPsdSettingsBytes);
    void* lists[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
    void* record = nullptr;
    uint32_t bytes = 0;
    if (QARN_DGTZ_MallocDPPEvents(handle, lists, &bytes) != QARN_DGTZ_Success)
        reportFault("dpp_psd", "the event lists could not be allocated");
    if (QARN_DGTZ_MallocDPPWaveforms(handle, &record, &bytes) != QARN_DGTZ_Success)
        reportFault("dpp_psd", "the waveform record could not be allocated");
    decodePsd(handle, channels, buffer, lists, static_cast<DPP_PSD_Waveforms*>(record));
    QARN_DGTZ_FreeDPPWaveforms(handle, record);
    QARN_DGTZ_FreeDPPEvents(handle, lists);
    return 0;
}

// Extracts the events once, then expands each of them with the chosen kernels and, unless those
// are the plain ones, a second time with the plain kernels as the reference.
int fuzzZle(const uint8_t* data, size_t size) {
    const char* target = "zle";
    if (size < kZleSettingsBytes) return 0;
    const ZleSettings settings = zleSettingsOf(data);
    const int handle = zleBoardFor(settings);
    if (handle < 0) return 0;
    const ExactBuffer buffer(data + kZleSettingsBytes, size - kZleSettingsBytes);
    ZLEEvent* events[QARN_DGTZ_ZLE_CHANNELS] = {};
    ZLEWaveform* waveform = nullptr;
    uint32_t bytes = 0;
    if (QARN_DGTZ_MallocZLEEvents(handle, events, &bytes) != QARN_DGTZ_Success)
        reportFault(target, "the event arrays could not be allocated");
    if (QARN_DGTZ_MallocZLEWaveforms(handle, &waveform, &bytes) != QARN_DGTZ_Success)
        reportFault(target, "the waveform could not be allocated");
    // The number of samples the waveform is taken to hold, used as the bound in expand: a custom
    // size of 10 gives 96, and 0 still gives 16.
    const size_t entries = size_t{settings.customSize} * 8 + 16;

    // Zeros, not the marker of the PSD path: the loop below also runs after a refusal, and a
    // channel the extraction never reached must then count no events.
    uint32_t counts[QARN_DGTZ_ZLE_CHANNELS] = {};
    const int result = QARN_DGTZ_GetZLEEvents(handle, buffer.data(), buffer.size(), events, counts);
    if (result != QARN_DGTZ_Success && result != QARN_DGTZ_InvalidEvent)
        reportFault(target, "a malformed buffer gave another code than -21");
    // The events extracted before a fault stay valid: all are expanded.
    for (size_t k = 0; k < QARN_DGTZ_ZLE_CHANNELS; ++k) {
        // The capacity is taken as bytes here, hence the division by the event size; the PSD lists
        // compare theirs with the count directly.
        if (counts[k] > wavecore::sampleCapacity(events[k]) / sizeof(ZLEEvent))
            reportFault(target, "a channel counts more events than its array holds");
        for (uint32_t e = 0; e < counts[k]; ++e) {
            if (!inside(events[k][e].data, buffer))
                reportFault(target, "a channel event lies outside the buffer");
            const Expanded chosen = expand(handle, events[k][e], waveform, entries);
            if (settings.kernels == 0) continue;
            // The order matters: the chosen kernels must be selected again before the next event,
            // or its first expansion would also be plain and the comparison would test the plain
            // code against itself.
            useKernels(0);
            const Expanded plain = expand(handle, events[k][e], waveform, entries);
            useKernels(settings.kernels);
            if (!(chosen == plain))
                reportFault(target, "the vector and the plain expansion disagree");
        }
    }
    QARN_DGTZ_FreeZLEWaveforms(handle, &waveform);
    QARN_DGTZ_FreeZLEEvents(handle, events);
    return 0;
}

}  // namespace wavecore_fuzz
