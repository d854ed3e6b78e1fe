// Helpers of the pulse-processing tests: firmware words, hand-written
// aggregates and event lists that release themselves.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "event_records.hpp"
#include "qarnsim.h"
#include "wavecore.h"

namespace dpp_test {

using Words = std::vector<uint32_t>;

// A channel firmware revision word: a build number in the upper half (the
// open checks want one), the firmware code, the minor release.
constexpr uint32_t firmwareWord(uint32_t code, uint32_t minor = 0x10) {
    return 0x00010000 | (code << 8) | minor;
}

constexpr uint32_t kAlderPsd = 0x83;
constexpr uint32_t kMyrtlePsd = 0x84;
constexpr uint32_t kEbonyPsd = 0x88;

// A VME board with PSD firmware on USB link `link`.  Its version byte
// (0x35) makes an Alder board one whose eight channels all run the PSD
// firmware.
inline QarnSimBoard psdDescription(int family, uint32_t code, uint32_t memoryCode, int link) {
    QarnSimBoard d{};
    d.familyCode = family;
    d.formFactor = 1;
    d.linkNumber = link;
    d.version = 0x35;
    d.memorySizeCode = memoryCode;
    d.firmwareRevision = firmwareWord(code);
    return d;
}

// Format-word flags of a channel aggregate.
constexpr uint32_t kSamples = 1u << 27;
constexpr uint32_t kExtras = 1u << 28;
constexpr uint32_t kTimeTag = 1u << 29;
constexpr uint32_t kCharge = 1u << 30;
constexpr uint32_t kDual = 1u << 31;

// A channel aggregate: marker and size, format, the event words.
inline Words channelAggregate(uint32_t format, const Words& events) {
    Words w{0x80000000u | static_cast<uint32_t>(2 + events.size()), format};
    w.insert(w.end(), events.begin(), events.end());
    return w;
}

// A board aggregate: size, channel mask, two words the walk does not read,
// then the channel aggregates in mask order.
inline Words boardAggregate(uint32_t mask, std::initializer_list<Words> channels) {
    Words body;
    for (const Words& c : channels) body.insert(body.end(), c.begin(), c.end());
    Words w{0xA0000000u | static_cast<uint32_t>(4 + body.size()), mask, 0, 0};
    w.insert(w.end(), body.begin(), body.end());
    return w;
}

// A copy of `w` with word `index` replaced.
inline Words withWord(Words w, size_t index, uint32_t value) {
    w[index] = value;
    return w;
}

inline Words concat(std::initializer_list<Words> parts) {
    Words w;
    for (const Words& p : parts) w.insert(w.end(), p.begin(), p.end());
    return w;
}

// Event lists as the library allocates them (with their capacities
// remembered), released at the end of the test.
struct Lists {
    void* lists[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
    int32_t counts[QARN_DGTZ_MAX_DPP_CHANNELS] = {};

    Lists() = default;
    // Channels 0..n-1 get a list of `capacity` events.
    Lists(unsigned n, size_t capacity) {
        for (unsigned c = 0; c < n; ++c) give(c, capacity);
    }
    ~Lists() {
        for (void*& l : lists) wavecore::freeSamples(l);
    }
    Lists(const Lists&) = delete;
    Lists& operator=(const Lists&) = delete;

    void give(unsigned channel, size_t capacity) {
        wavecore::freeSamples(lists[channel]);
        lists[channel] = wavecore::allocateSamples(capacity, sizeof(DPP_PSD_Event));
    }
    const DPP_PSD_Event& event(unsigned channel, size_t i) const {
        return static_cast<const DPP_PSD_Event*>(lists[channel])[i];
    }
};

}  // namespace dpp_test
