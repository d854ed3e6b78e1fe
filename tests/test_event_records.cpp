// Records the decoders make: the record and its arrays in one block, which
// QARN_DGTZ_FreeEvent releases whatever the client did to the arrays, and
// which a client may hand back to decode the next events into.
#include <cstdlib>
#include <string>

#include "decode_support.hpp"

namespace {

using namespace decode_test;

class EventRecords : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        attach(QARN_DGTZ_FAMILY_CEDAR, 0);
        handle_ = open(0);
    }
    int handle_ = -1;
};

// Channels 0..3, `perChannel` samples each, from `first` on.
Words plainEvent(uint16_t first, unsigned perChannel) {
    Words body;
    uint16_t v = first;
    for (unsigned c = 0; c < 4; ++c)
        for (unsigned i = 0; i < perChannel; i += 2, v += 2)
            body.push_back(uint32_t{v} | uint32_t(v + 1) << 16);
    return event(0x0F, body);
}

// Whatever the client left in the record's arrays, the release takes back
// exactly what the library gave out (the address sanitizer reports any
// leak, double or foreign release).
TEST_F(EventRecords, ReleasedWhateverTheClientDidToTheArrays) {
    const struct {
        const char* what;
        void (*change)(UINT16Event*);
    } cases[] = {
        {"untouched", [](UINT16Event*) {}},
        {"two arrays swapped",
         [](UINT16Event* r) { std::swap(r->channelData[0], r->channelData[1]); }},
        {"an array moved to another entry",
         [](UINT16Event* r) {
             r->channelData[9] = r->channelData[2];
             r->channelData[2] = nullptr;
         }},
        {"an array dropped", [](UINT16Event* r) { r->channelData[3] = nullptr; }},
        {"an array of the client's own",
         [](UINT16Event* r) { r->channelData[2] = static_cast<uint16_t*>(std::malloc(16)); }},
        {"an array from the library's allocation",
         [](UINT16Event* r) {
             r->channelData[5] = static_cast<uint16_t*>(wavecore::allocateSamples(8, 2));
         }},
    };
    const Words w = plainEvent(1, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool throughEntryPoint : {true, false}) {
            void* record = nullptr;
            ASSERT_EQ(Cedar_DecodeEvent(handle_, bytes(w), &record), 0);
            c.change(static_cast<UINT16Event*>(record));
            if (throughEntryPoint) {
                EXPECT_EQ(QARN_DGTZ_FreeEvent(handle_, &record), QARN_DGTZ_Success);
                EXPECT_EQ(record, nullptr);
            } else {
                auto* typed = static_cast<UINT16Event*>(record);
                EXPECT_EQ(COMMON_FreeUINT16Event(&typed), 0);
                EXPECT_EQ(typed, nullptr);
            }
        }
    }
}

// A record handed back fills as a new one would, up to the arrays it came
// with; an array moved to another entry still holds what it can.
TEST_F(EventRecords, AReturnedRecordTakesTheNextEvents) {
    void* record = nullptr;
    ASSERT_EQ(Cedar_DecodeEvent(handle_, bytes(plainEvent(1, 8)), &record), 0);
    auto* r = static_cast<UINT16Event*>(record);

    const Words next = plainEvent(100, 8);
    const auto fresh = decodeAllocating<UINT16Event>(Cedar_DecodeEvent, handle_, next);
    ASSERT_EQ(Cedar_DecodeEvent(handle_, bytes(next), &record), 0);
    EXPECT_EQ(record, r);
    EXPECT_EQ(collect(0, r).channels, fresh.channels);

    // Longer channels are cut at the arrays the record came with.
    const Words longer = plainEvent(200, 12);
    ASSERT_EQ(Cedar_DecodeEvent(handle_, bytes(longer), &record), 0);
    for (unsigned c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        ASSERT_EQ(r->channelSize[c], 8u);
        EXPECT_EQ(r->channelData[c][0], 200 + 12 * c);
        EXPECT_EQ(r->channelData[c][7], 200 + 12 * c + 7);
    }

    std::swap(r->channelData[0], r->channelData[1]);
    ASSERT_EQ(Cedar_DecodeEvent(handle_, bytes(next), &record), 0);
    EXPECT_EQ(collect(0, r).channels, fresh.channels);
    EXPECT_EQ(QARN_DGTZ_FreeEvent(handle_, &record), QARN_DGTZ_Success);
}

}  // namespace
