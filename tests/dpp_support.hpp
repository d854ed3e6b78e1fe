// Helpers of the pulse-processing tests: firmware words, hand-written
// aggregates and event lists that release themselves.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "acq_fixture.hpp"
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

constexpr uint32_t kCedarPha = 0x80;
constexpr uint32_t kAlderCi = 0x82;
constexpr uint32_t kAlderPsd = 0x83;
constexpr uint32_t kMyrtlePsd = 0x84;
constexpr uint32_t kEbonyPsd = 0x88;
constexpr uint32_t kEbonyPha = 0x8B;

// A VME board with DPP firmware on USB link `link`.  Its version byte
// (0x35) makes an Alder board one whose eight channels all run the DPP
// firmware.
inline QarnSimBoard dppDescription(int family, uint32_t code, uint32_t memoryCode, int link) {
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

// Event lists of `Event` records as the library allocates them (with their
// capacities remembered), released at the end of the test.
template <class Event>
struct EventLists {
    void* lists[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
    int32_t counts[QARN_DGTZ_MAX_DPP_CHANNELS] = {};

    EventLists() = default;
    // Channels 0..n-1 get a list of `capacity` events.
    EventLists(unsigned n, size_t capacity) {
        for (unsigned c = 0; c < n; ++c) give(c, capacity);
    }
    ~EventLists() {
        for (void*& l : lists) wavecore::freeSamples(l);
    }
    EventLists(const EventLists&) = delete;
    EventLists& operator=(const EventLists&) = delete;

    void give(unsigned channel, size_t capacity) {
        wavecore::freeSamples(lists[channel]);
        lists[channel] = wavecore::allocateSamples(capacity, sizeof(Event));
    }
    const Event& event(unsigned channel, size_t i) const {
        return static_cast<const Event*>(lists[channel])[i];
    }
};

using Lists = EventLists<DPP_PSD_Event>;

// The words of one block transfer from the board.
inline Words firstReadout(const TestBoard& b) {
    char* buffer = nullptr;
    uint32_t size = 0, filled = 0;
    EXPECT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &filled),
              QARN_DGTZ_Success);
    Words words(filled / 4);
    if (filled != 0) std::memcpy(words.data(), buffer, filled);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
    return words;
}

// Reads the board until it is empty, decoding every transfer into event
// lists and, when `waveforms`, the waveform of every event into one record:
// onEvent(channel, event, record) sees each event (record null without
// waveforms).  Returns the number of transfers that carried data.
template <class Event, class OnEvent>
int readEveryEvent(const TestBoard& b, bool waveforms, OnEvent onEvent) {
    const auto channels = static_cast<size_t>(b.record().Channels);
    char* buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_Success);
    void* lists[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
    uint32_t bytes = 0;
    EXPECT_EQ(QARN_DGTZ_MallocDPPEvents(b.handle, lists, &bytes), QARN_DGTZ_Success);
    void* record = nullptr;
    if (waveforms) {
        EXPECT_EQ(QARN_DGTZ_MallocDPPWaveforms(b.handle, &record, &bytes), QARN_DGTZ_Success);
    }
    int reads = 0;
    for (;;) {
        uint32_t filled = 0;
        EXPECT_EQ(
            QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &filled),
            QARN_DGTZ_Success);
        if (filled == 0) break;
        ++reads;
        int32_t counts[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
        EXPECT_EQ(QARN_DGTZ_GetDPPEvents(b.handle, buffer, filled, lists, counts),
                  QARN_DGTZ_Success);
        for (size_t c = 0; c < channels; ++c) {
            for (int32_t i = 0; i < counts[c]; ++i) {
                auto& event = static_cast<Event*>(lists[c])[i];
                if (waveforms) {
                    EXPECT_EQ(QARN_DGTZ_DecodeDPPWaveforms(b.handle, &event, record),
                              QARN_DGTZ_Success);
                }
                onEvent(c, event, record);
            }
        }
    }
    EXPECT_EQ(QARN_DGTZ_FreeDPPWaveforms(b.handle, record), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_FreeDPPEvents(b.handle, lists), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
    return reads;
}

// Board data is untrusted: 400 corrupted copies of a real readout (words
// with flipped bits, sizes bent, buffers cut short) decode or are refused
// with -21, and every event of the ones that decode gives its waveform or
// -19; nothing is read or written outside the buffer, the lists or the
// traces (the sanitizers watch).  Returns how many copies decoded.
template <class Event>
int decodeCorruptedCopies(const TestBoard& b, const Words& original) {
    void* lists[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
    void* record = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(QARN_DGTZ_MallocDPPEvents(b.handle, lists, &bytes), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_MallocDPPWaveforms(b.handle, &record, &bytes), QARN_DGTZ_Success);
    uint64_t state = 12345;
    auto next = [&state](uint64_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    };
    int decoded = 0;
    for (int round = 0; round < 400 && !original.empty(); ++round) {
        Words words = original;
        for (uint64_t k = 0, flips = 1 + next(4); k < flips; ++k) {
            uint32_t& w = words[next(words.size())];
            // Sizes and flags are where corruption does harm: the low and
            // the top bits more often than the rest.
            const uint64_t bit = next(3) == 0 ? next(32) : next(2) == 0 ? next(8) : 24 + next(8);
            w ^= 1u << bit;
        }
        const size_t length = next(5) == 0 ? next(words.size() * 4 + 1) : words.size() * 4;
        std::vector<char> copy(length);
        if (length != 0) std::memcpy(copy.data(), words.data(), length);
        int32_t counts[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
        const QARN_DGTZ_ErrorCode result = QARN_DGTZ_GetDPPEvents(
            b.handle, copy.data(), static_cast<uint32_t>(length), lists, counts);
        EXPECT_TRUE(result == QARN_DGTZ_Success || result == QARN_DGTZ_InvalidEvent) << result;
        if (result != QARN_DGTZ_Success) continue;
        ++decoded;
        for (int c = 0; c < b.record().Channels; ++c)
            for (int32_t i = 0; i < counts[c]; ++i) {
                const QARN_DGTZ_ErrorCode w = QARN_DGTZ_DecodeDPPWaveforms(
                    b.handle, &static_cast<Event*>(lists[c])[i], record);
                EXPECT_TRUE(w == QARN_DGTZ_Success || w == QARN_DGTZ_InvalidBuffer) << w;
            }
    }
    EXPECT_EQ(QARN_DGTZ_FreeDPPWaveforms(b.handle, record), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_FreeDPPEvents(b.handle, lists), QARN_DGTZ_Success);
    return decoded;
}

}  // namespace dpp_test
