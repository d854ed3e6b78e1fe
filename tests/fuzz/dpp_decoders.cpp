// The pulse-processing decoders (PHA, CI and PSD firmwares) over an
// untrusted readout buffer: the board-aggregate walk with each firmware's
// channel-aggregate decoder into event lists of a chosen capacity, then the
// waveform decoder on every event into traces of a chosen length.
//
// Input layout:
//
//   byte 0   firmware (index into kFirmwares)
//   byte 1   channels 0..7 that have an event list
//   byte 2   channels 8..15 that have an event list (Ebony)
//   byte 3   capacity of each event list, in events
//   byte 4   length of the waveform traces, in units of 4 samples
//   then     the readout buffer, as a block transfer would have filled it
#include <iterator>

#include "dpp_fuzz.hpp"
#include "event_records.hpp"
#include "fuzz_boards.hpp"
#include "fuzz_targets.hpp"
#include "qarnsim.h"
#include "wavecore.h"

namespace wavecore_fuzz {

namespace {

using wavecore::allocateSamples;
using wavecore::freeSamples;
using wavecore::sampleCapacity;

constexpr const char* kTarget = "dpp_decoders";
constexpr uint32_t kMostWaveformsDecoded = 64;

// A USB link above the default bus's for each firmware's board.
constexpr int kFirstLink = 40;

struct OpenDppBoard {
    int handle = -1;
    bool tried = false;
};

OpenDppBoard openDppBoards[std::size(kDppFirmwares)];

int dppBoardFor(size_t firmware) {
    OpenDppBoard& board = openDppBoards[firmware];
    if (board.tried) return board.handle;
    board.tried = true;
    const int link = kFirstLink + static_cast<int>(firmware);
    if (qarnsim_find(0, link, 0, 0) < 0) {
        QarnSimBoard d = dppBoardDescription(kDppFirmwares[firmware]);
        d.linkNumber = link;
        if (qarnsim_attach(&d) < 0) return -1;
    }
    int handle = -1;
    if (QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, link, 0, 0, &handle) == QARN_DGTZ_Success)
        board.handle = handle;
    return board.handle;
}

// Traces the library allocated, of `samples` samples each.
template <class Waveforms>
struct Traces {
    Waveforms w{};
    explicit Traces(size_t samples) {
        w.AnalogTrace1 = static_cast<uint16_t*>(allocateSamples(samples, 2));
        w.AnalogTrace2 = static_cast<uint16_t*>(allocateSamples(samples, 2));
        w.DigitalTrace1 = static_cast<uint8_t*>(allocateSamples(samples, 1));
        w.DigitalTrace2 = static_cast<uint8_t*>(allocateSamples(samples, 1));
        if constexpr (requires { w.DigitalTrace3; }) {
            w.DigitalTrace3 = static_cast<uint8_t*>(allocateSamples(samples, 1));
            w.DigitalTrace4 = static_cast<uint8_t*>(allocateSamples(samples, 1));
        }
    }
    ~Traces() {
        freeSamples(w.AnalogTrace1);
        freeSamples(w.AnalogTrace2);
        freeSamples(w.DigitalTrace1);
        freeSamples(w.DigitalTrace2);
        if constexpr (requires { w.DigitalTrace3; }) {
            freeSamples(w.DigitalTrace3);
            freeSamples(w.DigitalTrace4);
        }
    }
    Traces(const Traces&) = delete;
    Traces& operator=(const Traces&) = delete;
};

template <class Event, class Waveforms>
void decode(int handle, const uint8_t* settings, const ExactBuffer& buffer) {
    const uint32_t listed = settings[1] | uint32_t{settings[2]} << 8;
    const size_t capacity = settings[3];
    void* lists[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
    for (uint32_t c = 0; c < QARN_DGTZ_MAX_DPP_CHANNELS; ++c)
        if ((listed >> c) & 1) lists[c] = allocateSamples(capacity, sizeof(Event));
    int32_t counts[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
    const int result =
        QARN_DGTZ_GetDPPEvents(handle, buffer.data(), buffer.size(), lists, counts);
    if (result != QARN_DGTZ_Success && result != QARN_DGTZ_InvalidEvent)
        reportFault(kTarget, "the walk gave neither success nor -21");
    if (result == QARN_DGTZ_Success) {
        Traces<Waveforms> traces(size_t{settings[4]} * 4);
        uint32_t decoded = 0;
        for (uint32_t c = 0; c < QARN_DGTZ_MAX_DPP_CHANNELS; ++c) {
            if (counts[c] < 0 || static_cast<size_t>(counts[c]) > sampleCapacity(lists[c]))
                reportFault(kTarget, "a count beyond its list's capacity");
            for (int32_t i = 0; i < counts[c] && decoded < kMostWaveformsDecoded; ++i, ++decoded) {
                auto& event = static_cast<Event*>(lists[c])[i];
                const auto* samples = reinterpret_cast<const char*>(event.Waveform);
                if (samples != nullptr &&
                    (samples < buffer.data() || samples >= buffer.data() + buffer.size()))
                    reportFault(kTarget, "an event's samples lie outside the buffer");
                const int w = QARN_DGTZ_DecodeDPPWaveforms(handle, &event, &traces.w);
                if (w != QARN_DGTZ_Success && w != QARN_DGTZ_InvalidBuffer)
                    reportFault(kTarget, "a waveform gave neither success nor -19");
                if (traces.w.SampleCount > sampleCapacity(traces.w.AnalogTrace1))
                    reportFault(kTarget, "a waveform claims more samples than its traces hold");
            }
        }
    }
    for (void*& list : lists) freeSamples(list);
}

}  // namespace

int fuzzDppDecoders(const uint8_t* data, size_t size) {
    if (size < kDppSettingsBytes) return 0;
    const size_t firmware = data[0] % std::size(kDppFirmwares);
    const int handle = dppBoardFor(firmware);
    if (handle < 0) return 0;
    const ExactBuffer buffer(data + kDppSettingsBytes, size - kDppSettingsBytes);
    switch (kDppFirmwares[firmware].records) {
        case DppRecords::Psd:
            decode<DPP_PSD_Event, DPP_PSD_Waveforms>(handle, data, buffer);
            break;
        case DppRecords::Pha:
            decode<DPP_PHA_Event, DPP_PHA_Waveforms>(handle, data, buffer);
            break;
        case DppRecords::Ci:
            decode<DPP_CI_Event, DPP_PSD_Waveforms>(handle, data, buffer);
            break;
    }
    return 0;
}

}  // namespace wavecore_fuzz
