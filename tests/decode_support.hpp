// Helpers of the event decoding tests: hand-written events and a uniform
// view of what a decoder produced, in allocating and in filling mode.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "decoding.hpp"
#include "event_records.hpp"
#include "sim_fixture.hpp"

namespace decode_test {

using Words = std::vector<uint32_t>;
using Decoder = int (*)(int, const char*, void**);

// An event: header word 0 holds the size (header included), then words 1..3,
// then the body.  The vector holds exactly the event, so that a read past its
// end is a heap overflow the address sanitizer reports.
inline Words event(uint32_t word1, const Words& body, uint32_t word2 = 0) {
    Words w;
    w.reserve(4 + body.size());
    w = {static_cast<uint32_t>(4 + body.size()), word1, word2, 0x12345678};
    w.insert(w.end(), body.begin(), body.end());
    return w;
}

inline const char* bytes(const Words& w) {
    return reinterpret_cast<const char*>(w.data());
}

// Sample type, number of entries, creation and release of each record type.
template <class Record>
using Traits = wavecore::decoding::RecordKind<Record>;

using Map16 = std::map<unsigned, std::vector<uint16_t>>;
using Map8 = std::map<unsigned, std::vector<uint8_t>>;

// What a decoder left in a record: the channelSize samples of every entry.
template <class Record>
struct Decoded {
    using Sample = typename Traits<Record>::Sample;
    int result = 0;
    bool handedOut = false;                            // allocating mode: a record was stored
    std::map<unsigned, std::vector<Sample>> channels;  // entries with channelSize > 0
    std::vector<bool> hasArray = std::vector<bool>(Traits<Record>::kEntries);
};

template <class Record>
Decoded<Record> collect(int result, const Record* record) {
    Decoded<Record> d;
    d.result = result;
    if (record == nullptr) return d;
    for (unsigned e = 0; e < Traits<Record>::kEntries; ++e) {
        d.hasArray[e] = record->channelData[e] != nullptr;
        if (record->channelSize[e] == 0) continue;
        EXPECT_LE(record->channelSize[e], wavecore::sampleCapacity(record->channelData[e]))
            << "entry " << e;
        d.channels[e].assign(record->channelData[e],
                             record->channelData[e] + record->channelSize[e]);
    }
    return d;
}

// Allocating mode: the decoder is given a null record pointer.
template <class Record>
Decoded<Record> decodeAllocating(Decoder decoder, int handle, const Words& w) {
    void* record = nullptr;
    const int result = decoder(handle, bytes(w), &record);
    auto* typed = static_cast<Record*>(record);
    Decoded<Record> d = collect(result, typed);
    d.handedOut = typed != nullptr;
    Traits<Record>::release(&typed);
    return d;
}

// A record as the library's AllocateEvent gives it: an array of `capacity`
// samples for every entry in `entries`.
template <class Record>
Record* recordWithArrays(std::initializer_list<unsigned> entries, size_t capacity) {
    Record* r = Traits<Record>::create();
    for (unsigned e : entries)
        r->channelData[e] = static_cast<typename Traits<Record>::Sample*>(
            wavecore::allocateSamples(capacity, sizeof(typename Traits<Record>::Sample)));
    return r;
}

template <class Record>
Decoded<Record> decodeFilling(Decoder decoder, int handle, const Words& w,
                              std::initializer_list<unsigned> entries, size_t capacity) {
    Record* r = recordWithArrays<Record>(entries, capacity);
    void* record = r;
    const int result = decoder(handle, bytes(w), &record);
    EXPECT_EQ(record, r) << "filling mode must keep the caller's record";
    Decoded<Record> d = collect(result, r);
    Traits<Record>::release(&r);
    return d;
}

// Decodes in both modes (filling mode with arrays of `capacity` samples for
// `entries`) and expects success with exactly the expected channels.
template <class Record>
void expectBothModes(Decoder decoder, int handle, const Words& w,
                     const std::map<unsigned, std::vector<typename Traits<Record>::Sample>>& want,
                     std::initializer_list<unsigned> entries, size_t capacity) {
    const auto a = decodeAllocating<Record>(decoder, handle, w);
    EXPECT_EQ(a.result, 0);
    EXPECT_TRUE(a.handedOut);
    EXPECT_EQ(a.channels, want) << "allocating mode";
    const auto f = decodeFilling<Record>(decoder, handle, w, entries, capacity);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.channels, want) << "filling mode";
}

}  // namespace decode_test
