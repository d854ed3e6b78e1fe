// The zero-length-encoding firmware of Myrtle boards: record length and
// buffers, extraction of the channel events from board aggregates and their
// expansion into waveforms (buffers written by hand, malformed ones
// included), the parameter registers, and round trips through a simulated
// board running the firmware.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "acq_fixture.hpp"
#include "acquisition_support.hpp"
#include "decoding.hpp"

namespace {

using Words = std::vector<uint32_t>;

constexpr uint32_t kZleFirmwareRevision = 0x1A058510;  // firmware code 0x85
// Bits 30 and 31 of a data word hold its code. Code 3 marks three samples, and code 0 a skip whose
// low bits count units of 8 suppressed samples. The expansion tests below show that codes 1 and 2
// add nothing to the waveform.
constexpr uint32_t kSampleWord = 3u << 30;
// Bit 24 of word 2 may be set next to the 10-bit baseline. Extraction accepts it and leaves it out
// of the baseline it reports, so kBaselineFlag | 0x3FF gives 0x3FF.
constexpr uint32_t kBaselineFlag = 1u << 24;

// The first sample sits in the lowest 10 bits: sampleWord(1, 2, 3) is 0xC0300801. The arguments
// are not masked, so callers must keep each at or below 0x3FF or it spills into its neighbour.
uint32_t sampleWord(uint32_t s0, uint32_t s1, uint32_t s2) {
    return kSampleWord | s0 | s1 << 10 | s2 << 20;
}

// A channel event: size, time tag, word 2, data words.
Words channelEvent(uint32_t timeTag, uint32_t word2, const Words& data) {
    // The size word counts itself, the time tag and word 2 as well as the data, so an event with
    // one data word has size 4 and one without data has size 3.
    Words w = {static_cast<uint32_t>(3 + data.size()), timeTag, word2};
    w.insert(w.end(), data.begin(), data.end());
    return w;
}

// A board aggregate of the channel events, in mask order.
Words aggregate(uint32_t mask, const std::vector<Words>& events) {
    // The four header words come first, and the size is filled in once the events are appended.
    // Nothing here compares the mask with the number of events; the caller has to pass one event
    // per mask bit.
    Words w = {0xA0000000, mask, 0x00000007, 0x12345678};
    for (const Words& e : events) w.insert(w.end(), e.begin(), e.end());
    // The OR works because the low bits of the first word are still zero. One channel event with
    // one data word makes 4 + 4 = 8 words, so the word becomes 0xA0000008.
    w[0] |= static_cast<uint32_t>(w.size());
    return w;
}

// The parts need not be whole aggregates. The tests also append single filler words and cut-off
// aggregates this way.
Words join(std::initializer_list<Words> parts) {
    Words w;
    for (const Words& p : parts) w.insert(w.end(), p.begin(), p.end());
    return w;
}

// Fixture for boards with the ZLE firmware. Its helpers each run one complete allocate, fill and
// free cycle of the library and return plain vectors, so the tests can compare results without
// holding library memory.
class Zle : public AcqTest {
  protected:
    // A Myrtle board with the ZLE firmware; all eight channels enabled and
    // room for `aggregates` aggregates per block transfer.
    TestBoard zleBoard(uint32_t aggregates = 4, uint32_t enable = 0xFF) {
        TestBoard b = board(QARN_DGTZ_FAMILY_MYRTLE, 0, 1, kZleFirmwareRevision);
        // The firmware revision passed to the board must have been recognised. Otherwise the ZLE
        // calls would answer success and do nothing, and the tests would fail far from the cause.
        EXPECT_EQ(b.record().ZleFirmware, 1);
        // The number of aggregates sets how many events each channel's array holds, and the enable
        // mask sets which channels get an array. Both must therefore be in place before
        // QARN_DGTZ_MallocZLEEvents runs.
        EXPECT_EQ(QARN_DGTZ_SetMaxNumAggregatesBLT(b.handle, aggregates), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, enable), QARN_DGTZ_Success);
        return b;
    }

    // Extracts the channel events of `words` into arrays allocated for the
    // board: the result, and the events of every channel.
    struct Extracted {
        int result = 0;
        // There are eight entries whatever the enable mask is, so tests can index by channel
        // number. A channel without an array keeps an empty vector.
        std::vector<std::vector<ZLEEvent>> channels = std::vector<std::vector<ZLEEvent>>(8);
    };
    // The returned events still point into `words` through their data member, so `words` must
    // outlive the result and must not be resized while the result is in use.
    static Extracted extract(const TestBoard& b, Words& words, uint32_t bytes) {
        ZLEEvent* events[8] = {};
        uint32_t allocated = 0;
        EXPECT_EQ(QARN_DGTZ_MallocZLEEvents(b.handle, events, &allocated), QARN_DGTZ_Success);
        uint32_t counts[8];
        // A count the library forgets to set stays at 0xDEAD and fails the bound of 64 below,
        // which lies well above the 4 events per array that the callers of this helper configure.
        std::fill_n(counts, 8, 0xDEAD);
        Extracted x;
        x.result = QARN_DGTZ_GetZLEEvents(b.handle, reinterpret_cast<char*>(words.data()), bytes,
                                          events, counts);
        for (int k = 0; k < 8; ++k) {
            EXPECT_LE(counts[k], 64u);
            // A channel that was not enabled at allocation has no array, so the library may not
            // report any event for it.
            if (events[k] != nullptr)
                x.channels[k].assign(events[k], events[k] + counts[k]);
            else
                EXPECT_EQ(counts[k], 0u);
        }
        // The events were copied out above. Freeing the arrays leaves their data pointers usable,
        // since those refer to the caller's words and not to the arrays.
        EXPECT_EQ(QARN_DGTZ_FreeZLEEvents(b.handle, events), QARN_DGTZ_Success);
        return x;
    }
    static Extracted extract(const TestBoard& b, Words& words) {
        return extract(b, words, static_cast<uint32_t>(words.size() * 4));
    }

    // The waveform a channel event expands to.
    struct Expanded {
        int result = 0;
        std::vector<uint16_t> samples;
        std::vector<uint8_t> suppressed;
    };
    // The size of the waveform follows the record length at the moment of allocation, so a test
    // that needs a certain capacity sets the record length before calling this.
    static Expanded expand(const TestBoard& b, const ZLEEvent& event) {
        ZLEWaveform* waveform = nullptr;
        uint32_t bytes = 0;
        EXPECT_EQ(QARN_DGTZ_MallocZLEWaveforms(b.handle, &waveform, &bytes), QARN_DGTZ_Success);
        Expanded x;
        if (waveform == nullptr) return x;
        // The decoder has to write the count itself, on failure too. A count left at this value
        // would show up as a vector of the wrong length.
        waveform->sampleCount = 0xDEAD;
        x.result = QARN_DGTZ_DecodeZLEWaveforms(b.handle, &event, waveform);
        // The samples are copied whatever the result was, because tests of rejected events also
        // check the part of the waveform that was expanded before the error.
        x.samples.assign(waveform->samples, waveform->samples + waveform->sampleCount);
        x.suppressed.assign(waveform->suppressed, waveform->suppressed + waveform->sampleCount);
        EXPECT_EQ(QARN_DGTZ_FreeZLEWaveforms(b.handle, &waveform), QARN_DGTZ_Success);
        EXPECT_EQ(waveform, nullptr);
        return x;
    }
};

// ---------------------------------------------------------------------------
// Record length and buffers

TEST_F(Zle, RecordLengthRegistersAndReadBack) {
    const struct {
        // The same buffer code holds more on boards with memory size code 1: at code 10 it takes
        // 1020 blocks of 12 samples (12240), against 124 blocks (1488) with memory size code 2.
        uint32_t memorySizeCode;
        uint32_t requested;
        QARN_DGTZ_ErrorCode result;
        uint32_t customSize;  // 0x8020
        // Each step down doubles the buffer. With memory size code 2, code 10 is 128 blocks, code
        // 9 is 256 and code 0 is 128 x 1024, four blocks of each being unavailable for the record.
        uint32_t buffers;     // 0x800C
        // The length read back is the custom size times 8, so it can exceed the request. 1489
        // samples need 125 blocks, ceil(187.5) = 188 is written, and 188 x 8 = 1504 comes back.
        uint32_t readBack;
    } rows[] = {
        // b = 9 blocks of 12 samples, 108 samples: 0x8020 = ceil(1.5 b) = 14.
        {2, 100, QARN_DGTZ_Success, 14, 10, 112},
        {2, 0, QARN_DGTZ_Success, 0, 10, 0},
        {2, 12, QARN_DGTZ_Success, 2, 10, 16},
        // (128 - 4) x 12 = 1488 samples fit the smallest buffer; one more
        // block needs buffers twice as large.
        {2, 1488, QARN_DGTZ_Success, 186, 10, 1488},
        {2, 1489, QARN_DGTZ_Success, 188, 9, 1504},
        {1, 12240, QARN_DGTZ_Success, 1530, 10, 12240},
        {1, 12241, QARN_DGTZ_Success, 1532, 9, 12256},
        // The whole memory: (128 x 1024 - 4) x 12 samples on the small one.
        {2, 1572816, QARN_DGTZ_Success, 196602, 0, 1572816},
        {2, 1572817, QARN_DGTZ_InvalidParam, 0, 0, 0},
        {1, 0xFFFFFFFF, QARN_DGTZ_InvalidParam, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.memorySizeCode) + "/" + std::to_string(row.requested));
        const TestBoard b =
            board(QARN_DGTZ_FAMILY_MYRTLE, row.memorySizeCode, 1, kZleFirmwareRevision);
        // Opening the board may itself access registers. Clearing the log here makes the write
        // counts below cover the record length call alone.
        qarnsim_log_clear(b.sim);
        EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, row.requested, 0), row.result);
        if (row.result != QARN_DGTZ_Success) {
            // Rejected before anything is written.
            EXPECT_EQ(writesTo(b.sim, 0x8020) + writesTo(b.sim, 0x800C), 0);
        } else {
            EXPECT_EQ(b.peek(0x8020), row.customSize);
            EXPECT_EQ(b.peek(0x800C), row.buffers);
            uint32_t length = 0;
            EXPECT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &length, 0), QARN_DGTZ_Success);
            EXPECT_EQ(length, row.readBack);
        }
        // Each row opens a board of its own, so it is closed before the next row opens another.
        // The checks above are EXPECTs, which do not leave the loop early and skip this.
        QARN_DGTZ_CloseDigitizer(b.handle);
    }
}

// Armed register failures must reach the caller as error codes. The read failure must also leave
// the caller's output untouched, which the preset value of 7 makes visible.
TEST_F(Zle, RecordLengthFailuresOfTheBoard) {
    const TestBoard b = zleBoard();
    qarnsim_fail(b.sim, 'w', 0x800C, -2, 1);
    EXPECT_EQ(Myrtle_ZLE_SetRecordLength(b.handle, 100), QARN_DGTZ_CommError);
    qarnsim_fail(b.sim, 'r', 0x1020, -2, 1);
    uint32_t length = 7;
    EXPECT_NE(Myrtle_ZLE_GetRecordLength(b.handle, &length), 0);
    EXPECT_EQ(length, 7u);
    // A custom size whose length does not fit 32 bits describes no record.
    b.poke(0x1020, 0x20000000);
    // 0x20000000 units of 8 samples are 2^32, one more than a uint32_t holds. The family function
    // and the public one report this with different codes, and both are pinned here.
    EXPECT_EQ(Myrtle_ZLE_GetRecordLength(b.handle, &length), QARN_DGTZ_GenericError);
    EXPECT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &length, 0), QARN_DGTZ_InvalidParam);
}

TEST_F(Zle, ReadoutBufferEventArraysAndWaveforms) {
    // Mask 0x29 has bits 0, 3 and 5 set, which gives the three event arrays expected further down.
    const TestBoard b = zleBoard(5, 0x29);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 100, 0), QARN_DGTZ_Success);  // 112
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 5), QARN_DGTZ_Success);
    // (floor(112 / 3) x 64 + 80) x 5 events.
    const uint32_t expected = (112 / 3 * 64 + 80) * 5;
    char* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_Success);
    EXPECT_EQ(size, expected);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
    // The family function called directly must agree with the public entry point, in the size and
    // in the buffer being one that QARN_DGTZ_FreeReadoutBuffer accepts.
    ASSERT_EQ(Myrtle_ZLE_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_Success);
    EXPECT_EQ(size, expected);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
    qarnsim_fail(b.sim, 'r', 0xEF1C, -2, 1);
    EXPECT_EQ(Myrtle_ZLE_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_CommError);

    // One array of 5 events for each of channels 0, 3 and 5.
    ZLEEvent* events[8];
    // Entries start as non-null rubbish, so the check below proves that the allocation overwrites
    // all eight and sets those of channels that are not enabled to null.
    std::fill_n(events, 8, reinterpret_cast<ZLEEvent*>(1));
    uint32_t bytes = 0;
    ASSERT_EQ(QARN_DGTZ_MallocZLEEvents(b.handle, events, &bytes), QARN_DGTZ_Success);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(events[k] != nullptr, k == 0 || k == 3 || k == 5) << k;
    EXPECT_EQ(bytes, 3 * 5 * sizeof(ZLEEvent));
    EXPECT_EQ(QARN_DGTZ_FreeZLEEvents(b.handle, events), QARN_DGTZ_Success);
    for (ZLEEvent* e : events) EXPECT_EQ(e, nullptr);
    // When this register read fails, no array may be left behind: every entry has to be null, or
    // the caller would hold memory from a call that reported failure.
    qarnsim_fail(b.sim, 'r', 0x8120, -2, 1);
    EXPECT_NE(QARN_DGTZ_MallocZLEEvents(b.handle, events, &bytes), QARN_DGTZ_Success);
    for (ZLEEvent* e : events) EXPECT_EQ(e, nullptr);

    // R + 16 samples and as many flags.
    ZLEWaveform* waveform = nullptr;
    ASSERT_EQ(QARN_DGTZ_MallocZLEWaveforms(b.handle, &waveform, &bytes), QARN_DGTZ_Success);
    ASSERT_NE(waveform, nullptr);
    // 112 + 16 = 128 entries take two bytes for the sample and one for the flag, 384 bytes in all,
    // plus the structure itself.
    EXPECT_EQ(bytes, 128 * 3 + sizeof(ZLEWaveform));
    // Samples and flags share one block, with the flags starting right behind the last sample.
    EXPECT_EQ(waveform->suppressed, reinterpret_cast<uint8_t*>(waveform->samples + 128));
    EXPECT_EQ(QARN_DGTZ_FreeZLEWaveforms(b.handle, &waveform), QARN_DGTZ_Success);
    EXPECT_EQ(waveform, nullptr);
    // The pointer is null after the first call, and freeing it a second time must still succeed.
    EXPECT_EQ(QARN_DGTZ_FreeZLEWaveforms(b.handle, &waveform), QARN_DGTZ_Success);
    qarnsim_fail(b.sim, 'r', 0x1020, -2, 1);
    EXPECT_EQ(QARN_DGTZ_MallocZLEWaveforms(b.handle, &waveform, &bytes), QARN_DGTZ_CommError);
    EXPECT_EQ(waveform, nullptr);
}

// Only Myrtle boards have the firmware; a Myrtle board running its standard
// firmware answers 0 and hands out or fills nothing.
TEST_F(Zle, RoutingByFamilyAndFirmware) {
    const TestBoard standard = board(QARN_DGTZ_FAMILY_MYRTLE);
    const TestBoard cedar = board(QARN_DGTZ_FAMILY_CEDAR);
    Words words = aggregate(0x01, {channelEvent(1, 0, {sampleWord(1, 2, 3)})});
    auto* buffer = reinterpret_cast<char*>(words.data());
    const auto size = static_cast<uint32_t>(words.size() * 4);
    // The zeroed array serves as a detector: if the call on the standard firmware stored an event,
    // its data pointer would no longer be null.
    ZLEEvent array[4] = {};
    ZLEEvent* events[8] = {array};
    uint32_t counts[8];
    std::fill_n(counts, 8, 9u);
    EXPECT_EQ(QARN_DGTZ_GetZLEEvents(standard.handle, buffer, size, events, counts),
              QARN_DGTZ_Success);
    for (uint32_t c : counts) EXPECT_EQ(c, 0u);
    EXPECT_EQ(array[0].data, nullptr);
    uint32_t bytes = 9;
    // All entries point at a local array, so the null checks below show that the call replaced
    // them although it allocated nothing.
    std::fill_n(events, 8, &array[0]);
    EXPECT_EQ(QARN_DGTZ_MallocZLEEvents(standard.handle, events, &bytes), QARN_DGTZ_Success);
    for (ZLEEvent* e : events) EXPECT_EQ(e, nullptr);
    EXPECT_EQ(bytes, 0u);
    ZLEWaveform* waveform = reinterpret_cast<ZLEWaveform*>(1);
    EXPECT_EQ(QARN_DGTZ_MallocZLEWaveforms(standard.handle, &waveform, &bytes), QARN_DGTZ_Success);
    EXPECT_EQ(waveform, nullptr);
    const ZLEParams params{};
    qarnsim_log_clear(standard.sim);
    EXPECT_EQ(QARN_DGTZ_SetZLEParameters(standard.handle, 0xFF, &params), QARN_DGTZ_Success);
    // The log must be empty altogether, so the call may not even read a register on a board
    // without the firmware.
    EXPECT_EQ(log(standard.sim).size(), 0u);

    EXPECT_EQ(QARN_DGTZ_GetZLEEvents(cedar.handle, buffer, size, events, counts),
              QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_MallocZLEWaveforms(cedar.handle, &waveform, &bytes),
              QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_SetZLEParameters(cedar.handle, 0xFF, &params),
              QARN_DGTZ_FunctionNotAllowed);
    // A handle equal to QARN_DGTZ_MAX_BOARDS is already out of range. The next call passes null
    // pointers as well, and still gets InvalidHandle because the handle is judged before the other
    // arguments.
    EXPECT_EQ(QARN_DGTZ_FreeZLEEvents(QARN_DGTZ_MAX_BOARDS, events), QARN_DGTZ_InvalidHandle);
    EXPECT_EQ(QARN_DGTZ_DecodeZLEWaveforms(-1, nullptr, nullptr), QARN_DGTZ_InvalidHandle);
}

// ---------------------------------------------------------------------------
// Extraction

TEST_F(Zle, ExtractsChannelEventsOfEveryAggregate) {
    const TestBoard b = zleBoard();
    // The data are one sample word and the skip word 4, which makes this event 5 words long. Its
    // partner below has no data at all and consists of its 3 header words.
    const Words ch1 = channelEvent(0x111, 0x155, {sampleWord(1, 2, 3), 4});
    const Words ch6 = channelEvent(0x666, kBaselineFlag | 0x3FF, {});
    // Mask 0x42 names channels 1 and 6, so the two events are handed out to those channels in that
    // order.
    Words words = join({aggregate(0x42, {ch1, ch6}),
                        // An empty aggregate is its four header words.
                        {0, 0, 0xFFFFFFFF, 0xFFFFFFFF},
                        aggregate(0x02, {channelEvent(0x222, 7, {5})}),
                        // A last single word is no aggregate (64-bit filler).
                        {0xFFFFFFFF}});
    const Extracted x = extract(b, words);
    EXPECT_EQ(x.result, QARN_DGTZ_Success);
    ASSERT_EQ(x.channels[1].size(), 2u);
    ASSERT_EQ(x.channels[6].size(), 1u);
    for (int k : {0, 2, 3, 4, 5, 7}) EXPECT_TRUE(x.channels[k].empty()) << k;
    EXPECT_EQ(x.channels[1][0].timeTag, 0x111u);
    EXPECT_EQ(x.channels[1][0].baseline, 0x155u);
    // The data pointer refers to the event's own size word, the first one after the 4 header
    // words, and not to its first data word. The decoder relies on this to find the event's
    // length.
    EXPECT_EQ(x.channels[1][0].data, &words[4]);
    EXPECT_EQ(x.channels[6][0].timeTag, 0x666u);
    EXPECT_EQ(x.channels[6][0].baseline, 0x3FFu);
    // Channel 6 follows directly behind channel 1's five words, at index 4 + 5 = 9.
    EXPECT_EQ(x.channels[6][0].data, &words[4 + ch1.size()]);
    EXPECT_EQ(x.channels[1][1].timeTag, 0x222u);
    EXPECT_EQ(x.channels[1][1].baseline, 7u);
}

// Malformed buffers stop the extraction with -21; what was filled before
// stays valid and counted.  Every buffer is exactly as long as its words, so
// that a read beyond it is caught by the address sanitizer.
TEST_F(Zle, MalformedBuffersAndFullArrays) {
    // The rows below patch this 8-word aggregate by index: 0 is the aggregate size, 1 the mask, 4
    // the size of the channel event, 5 its time tag, 6 its word 2 and 7 its sample word.
    const Words good = aggregate(0x01, {channelEvent(1, 0, {sampleWord(1, 2, 3)})});
    // The words are taken by value, so every row starts from an unchanged `good`.
    auto with = [](Words w, size_t index, uint32_t value) {
        w[index] = value;
        return w;
    };
    // Only the buffer shrinks; the size word still claims all 8 words, which is what makes the
    // aggregate run past the end.
    auto truncated = [](Words w, size_t words) {
        w.resize(words);
        return w;
    };
    // An event counts once it has passed its own checks. With size 9 the event at words 4 to 7 is
    // accepted and the word left over then fails, giving 1. With size 7 the same event would end
    // at word 8, beyond the aggregate, giving 0.
    const struct {
        const char* what;
        Words words;
        QARN_DGTZ_ErrorCode result;
        size_t channel0;  // events of channel 0 filled
    } rows[] = {
        {"one good aggregate", good, QARN_DGTZ_Success, 1},
        {"aggregate larger than its channel events", join({with(good, 0, 0xA0000009), {0}}),
         QARN_DGTZ_InvalidEvent, 1},
        {"channel event runs past its aggregate", with(good, 0, 0xA0000007), QARN_DGTZ_InvalidEvent,
         0},
        {"aggregate size beyond the buffer", with(good, 0, 0xA0000010), QARN_DGTZ_InvalidEvent, 0},
        {"aggregate size below its header", with(good, 0, 0xA0000002), QARN_DGTZ_InvalidEvent, 0},
        {"channel event beyond the aggregate", with(good, 4, 5), QARN_DGTZ_InvalidEvent, 0},
        {"channel event shorter than its header", with(good, 4, 2), QARN_DGTZ_InvalidEvent, 0},
        {"channel event of zero words", with(good, 4, 0), QARN_DGTZ_InvalidEvent, 0},
        {"channel event size beyond 22 bits", with(good, 4, 0x00400004), QARN_DGTZ_InvalidEvent, 0},
        {"channel event bit 31", with(good, 4, 0x80000004), QARN_DGTZ_InvalidEvent, 0},
        {"channel event bit 30", with(good, 4, 0x40000004), QARN_DGTZ_InvalidEvent, 0},
        {"word 2 beyond baseline and bit 24", with(good, 6, 0x400), QARN_DGTZ_InvalidEvent, 0},
        {"word 2 with bit 24", with(good, 6, kBaselineFlag | 5), QARN_DGTZ_Success, 1},
        {"aggregate cut by the buffer end", truncated(good, 6), QARN_DGTZ_InvalidEvent, 0},
        {"second aggregate cut", join({good, truncated(good, 5)}), QARN_DGTZ_InvalidEvent, 1},
        {"second aggregate's header cut", join({good, truncated(good, 2)}), QARN_DGTZ_InvalidEvent,
         1},
        {"a channel not enabled at allocation",
         aggregate(0x03, {channelEvent(1, 0, {}), channelEvent(2, 0, {})}), QARN_DGTZ_InvalidEvent,
         1},
        // Arrays hold 4 events (aggregates per block transfer).
        {"five aggregates for arrays of four", join({good, good, good, good, good}),
         QARN_DGTZ_InvalidEvent, 4},
    };
    // Only channel 0 gets an array, with room for 4 events. The last two rows depend on both
    // limits: channel 1 has nowhere to go, and neither has a fifth event.
    const TestBoard b = zleBoard(4, 0x01);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Words words = row.words;
        const Extracted x = extract(b, words);
        EXPECT_EQ(x.result, row.result);
        EXPECT_EQ(x.channels[0].size(), row.channel0);
    }
}

// A buffer too short to hold an aggregate header extracts nothing, even with
// an unsigned word count of 0 or 1.
TEST_F(Zle, BuffersOfFewerThanTwoWords) {
    const TestBoard b = zleBoard();
    // The words claim an aggregate of 6 words with channel 0 present, so an extraction that
    // trusted them would read past the vector.
    Words words = {0xA0000006, 0x01};
    // Byte counts 0 to 3 amount to no whole word and 4 to 7 to one, which is still less than the
    // two words an aggregate needs to be looked at.
    for (uint32_t bytes = 0; bytes < 8; ++bytes) {
        SCOPED_TRACE(bytes);
        const Extracted x = extract(b, words, bytes);
        EXPECT_EQ(x.result, QARN_DGTZ_Success);
        for (const auto& c : x.channels) EXPECT_TRUE(c.empty());
    }
    uint32_t counts[8] = {};
    // With a size of 0 neither the buffer nor the array of events is needed; both may be null.
    EXPECT_EQ(QARN_DGTZ_GetZLEEvents(b.handle, nullptr, 0, nullptr, counts), QARN_DGTZ_Success);
}

// Corrupted copies of a buffer the simulated board sent (bits flipped,
// words overwritten, the end cut anywhere): extraction and expansion answer
// 0 or -21 and never read or write outside the buffer and the arrays (the
// address sanitizer watches every copy, each exactly as long as its data).
TEST_F(Zle, CorruptedBoardDataStaysInBounds) {
    // Mask 0x5B enables channels 0, 1, 3, 4 and 6, so most corruptions fall into aggregates with
    // several events one behind the other.
    const TestBoard b = zleBoard(16, 0x5B);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 90, 0), QARN_DGTZ_Success);
    ZLEParams params{};
    for (int n = 0; n < 8; ++n) {
        params.upperThreshold[n] = 530;
        params.lowerThreshold[n] = 494;
        params.lookBack[n] = 4;
        params.lookAhead[n] = 9;
    }
    ASSERT_EQ(QARN_DGTZ_SetZLEParameters(b.handle, 0xFF, &params), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
    for (int t = 0; t < 3; ++t) ASSERT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), QARN_DGTZ_Success);
    // The readout buffer is sized from this number of events, so it has to be set before the
    // allocation below.
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 16), QARN_DGTZ_Success);
    char* buffer = nullptr;
    uint32_t size = 0, read = 0;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &read),
              QARN_DGTZ_Success);
    // The data are copied out so that the readout buffer can be released; the rounds below work on
    // vectors alone.
    const Words original(reinterpret_cast<uint32_t*>(buffer),
                         reinterpret_cast<uint32_t*>(buffer) + read / 4);
    ASSERT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
    ASSERT_GT(original.size(), 40u);

    ZLEEvent* events[8] = {};
    uint32_t bytes = 0, counts[8] = {};
    ASSERT_EQ(QARN_DGTZ_MallocZLEEvents(b.handle, events, &bytes), QARN_DGTZ_Success);
    ZLEWaveform* waveform = nullptr;
    ASSERT_EQ(QARN_DGTZ_MallocZLEWaveforms(b.handle, &waveform, &bytes), QARN_DGTZ_Success);
    // A request of 90 samples is 8 blocks of 12, stored as 12 units of 8, so the record is 96
    // samples. The waveform has 16 entries more.
    const uint32_t entries = 96 + 16;
    // The fixed start value makes every run corrupt the data in the same way, so a failing round
    // can be repeated.
    uint64_t state = 0x2545F4914F6CDD1Dull;
    // A linear congruential generator whose upper 31 bits are returned, as its low bits repeat
    // after short periods. Results therefore never have bit 31 set.
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    int succeeded = 0, rejected = 0;
    for (int round = 0; round < 3000; ++round) {
        Words copy = original;
        for (uint32_t changes = 1 + next() % 3; changes > 0; --changes) {
            const size_t at = next() % copy.size();
            // Half of the changes flip one bit, which keeps the word plausible, and the other half
            // replace it. Since next() leaves bit 31 clear, only flips or untouched data carry
            // that bit.
            copy[at] = next() % 2 ? copy[at] ^ (1u << next() % 32) : next();
        }
        // A new vector, so that its memory ends where its data does.
        const size_t kept = next() % 4 == 0 ? next() % (copy.size() + 1) : copy.size();
        copy = Words(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(kept));
        // Sometimes the size is one byte short, so the last word is incomplete. For an empty copy
        // the subtraction would wrap around, which is why the call below passes 0 in that case.
        const auto bytesKept = static_cast<uint32_t>(copy.size() * 4 - (next() % 4 == 0 ? 1 : 0));
        const int result = QARN_DGTZ_GetZLEEvents(b.handle, reinterpret_cast<char*>(copy.data()),
                                                  copy.empty() ? 0 : bytesKept, events, counts);
        ASSERT_TRUE(result == QARN_DGTZ_Success || result == QARN_DGTZ_InvalidEvent) << result;
        (result == 0 ? succeeded : rejected)++;
        for (int k = 0; k < 8; ++k) {
            ASSERT_LE(counts[k], 16u);
            for (uint32_t e = 0; e < counts[k]; ++e) {
                // The events counted are expanded even if the extraction was rejected, because
                // what was filled before the error is promised to be valid.
                const int expanded =
                    QARN_DGTZ_DecodeZLEWaveforms(b.handle, &events[k][e], waveform);
                ASSERT_TRUE(expanded == QARN_DGTZ_Success || expanded == QARN_DGTZ_InvalidEvent);
                ASSERT_LE(waveform->sampleCount, entries);
            }
        }
    }
    // Both outcomes must occur often, or the rounds would have tested only one path.
    EXPECT_GT(succeeded, 100);
    EXPECT_GT(rejected, 100);
    EXPECT_EQ(QARN_DGTZ_FreeZLEWaveforms(b.handle, &waveform), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_FreeZLEEvents(b.handle, events), QARN_DGTZ_Success);
}

// ---------------------------------------------------------------------------
// Expansion

TEST_F(Zle, ExpandsSampleAndSkipWords) {
    const TestBoard b = zleBoard();
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 100, 0), QARN_DGTZ_Success);  // 112 + 16
    const uint16_t base = 0x155;
    // A skip of 2 units stands for 2 x 8 = 16 samples, each filled with the event's baseline and
    // flagged as suppressed.
    const std::vector<uint16_t> baseline16(16, base);
    const struct {
        const char* what;
        Words data;
        QARN_DGTZ_ErrorCode result;
        std::vector<uint16_t> samples;
        std::vector<uint8_t> suppressed;
    } rows[] = {
        {"skip 2 then one sample word",
         {2, sampleWord(1, 2, 0x3FF)},
         QARN_DGTZ_Success,
         [&] {
             auto s = baseline16;
             s.insert(s.end(), {1, 2, 0x3FF});
             return s;
         }(),
         [] {
             std::vector<uint8_t> f(16, 1);
             f.insert(f.end(), {0, 0, 0});
             return f;
         }()},
        {"codes 1 and 2 carry nothing",
         {1u << 30 | 0x3FF, 2u << 30 | 0x3FF, sampleWord(4, 5, 6)},
         QARN_DGTZ_Success,
         {4, 5, 6},
         {0, 0, 0}},
        {"no data words", {}, QARN_DGTZ_Success, {}, {}},
        {"skip count of zero", {0, sampleWord(7, 8, 9)}, QARN_DGTZ_Success, {7, 8, 9}, {0, 0, 0}},
        // 128 entries: a skip of 16 x 8 fills them all, one more sample word
        // does not fit.
        {"skips fill the waveform",
         {16},
         QARN_DGTZ_Success,
         std::vector<uint16_t>(128, base),
         std::vector<uint8_t>(128, 1)},
        {"sample word past the waveform",
         {15, sampleWord(1, 1, 1), sampleWord(2, 2, 2), sampleWord(3, 3, 3)},
         QARN_DGTZ_InvalidEvent,
         [&] {
             // 15 x 8 = 120 baseline samples and two sample words fill 126 of the 128 entries. The
             // third word would end at 129, so it is refused whole and the first 126 stay.
             std::vector<uint16_t> s(120, base);
             s.insert(s.end(), {1, 1, 1, 2, 2, 2});
             return s;
         }(),
         [] {
             std::vector<uint8_t> f(120, 1);
             f.insert(f.end(), 6, 0);
             return f;
         }()},
        {"skip of 17 x 8 samples", {17}, QARN_DGTZ_InvalidEvent, {}, {}},
        {"skip of 2^20 - 1 units",
         {sampleWord(1, 2, 3), 0xFFFFF},
         QARN_DGTZ_InvalidEvent,
         {1, 2, 3},
         {0, 0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Words event = channelEvent(0, base, row.data);
        // The event is built by hand with the data pointer at the size word, the same layout that
        // extraction produces.
        const Expanded x = expand(b, ZLEEvent{0, base, event.data()});
        EXPECT_EQ(x.result, row.result);
        EXPECT_EQ(x.samples, row.samples);
        EXPECT_EQ(x.suppressed, row.suppressed);
    }

    // The expansion reads the 22-bit size: words beyond it are not data.
    Words event = channelEvent(0, base, {sampleWord(1, 2, 3), 0xFFFFF});
    // The low 22 bits are 4, so the event has one data word and the huge skip behind it is
    // ignored. Extraction would reject this size word because of the bits above; the expansion
    // masks them off.
    event[0] = 0x00C00004;
    EXPECT_EQ(expand(b, ZLEEvent{0, base, event.data()}).samples, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(expand(b, ZLEEvent{0, base, nullptr}).result, QARN_DGTZ_InvalidEvent);
}

// A waveform whose arrays the library did not allocate receives nothing.
TEST_F(Zle, WaveformsNotFromTheLibrary) {
    const TestBoard b = zleBoard();
    uint16_t samples[64] = {};
    uint8_t flags[64] = {};
    ZLEWaveform own{0, samples, flags};
    Words event = channelEvent(0, 1, {sampleWord(1, 2, 3)});
    const ZLEEvent e{0, 1, event.data()};
    EXPECT_EQ(QARN_DGTZ_DecodeZLEWaveforms(b.handle, &e, &own), QARN_DGTZ_InvalidEvent);
    // The count is set to zero on refusal, so a caller that ignores the result sees an empty
    // waveform.
    EXPECT_EQ(own.sampleCount, 0u);
    EXPECT_EQ(samples[0], 0);

    // Nor does a library waveform whose flag array was replaced.
    ZLEWaveform* waveform = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(QARN_DGTZ_MallocZLEWaveforms(b.handle, &waveform, &bytes), QARN_DGTZ_Success);
    // The library's own pointer is kept and put back, so that the waveform can be decoded into and
    // then released in the state in which it was allocated.
    uint8_t* original = waveform->suppressed;
    waveform->suppressed = flags;
    EXPECT_EQ(QARN_DGTZ_DecodeZLEWaveforms(b.handle, &e, waveform), QARN_DGTZ_InvalidEvent);
    waveform->suppressed = original;
    EXPECT_EQ(QARN_DGTZ_DecodeZLEWaveforms(b.handle, &e, waveform), QARN_DGTZ_Success);
    EXPECT_EQ(waveform->sampleCount, 3u);
    EXPECT_EQ(QARN_DGTZ_DecodeZLEWaveforms(b.handle, &e, nullptr), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_FreeZLEWaveforms(b.handle, &waveform), QARN_DGTZ_Success);
}

// Long runs of sample words go through the vector kernels where the
// processor has them; the plain code must give the same waveform.
TEST_F(Zle, VectorAndPlainExpansionAgree) {
    const TestBoard b = zleBoard();
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 1000, 0), QARN_DGTZ_Success);
    Words data;
    // Consecutive samples count upwards, so a kernel that swaps, drops or repeats one produces a
    // visible difference.
    uint32_t v = 1;
    for (int run = 0; run < 10; ++run) {
        // Runs of 1, 6, 11 up to 46 sample words, so the kernels see short runs as well as long
        // ones that end at varying offsets.
        for (int i = 0; i < run * 5 + 1; ++i, v += 3)
            data.push_back(sampleWord(v & 0x3FF, (v + 1) & 0x3FF, (v + 2) & 0x3FF));
        data.push_back(static_cast<uint32_t>(run % 3));  // skip words of 0..2 units
        if (run % 4 == 1) data.push_back(2u << 30);
    }
    Words event = channelEvent(0, 0x200, data);
    const ZLEEvent e{0, 0x200, event.data()};
    // The choice of kernels is global state. It is remembered here and restored after the plain
    // pass, or the second expansion and later tests would use the plain code too.
    const auto best = wavecore::decoding::kernels();
    wavecore::decoding::useKernels(wavecore::decoding::Kernels::Plain);
    const Expanded plain = expand(b, e);
    wavecore::decoding::useKernels(best);
    const Expanded vector = expand(b, e);
    EXPECT_EQ(plain.result, QARN_DGTZ_Success);
    EXPECT_EQ(vector.result, QARN_DGTZ_Success);
    EXPECT_EQ(plain.samples, vector.samples);
    EXPECT_EQ(plain.suppressed, vector.suppressed);
    // The runs hold 235 sample words, that is 705 samples, and the skips add 9 units of 8, that is
    // 72. The words of code 2 add nothing. Without this, two equally short waveforms would pass.
    EXPECT_EQ(plain.samples.size(), 777u);
}

// ---------------------------------------------------------------------------
// Parameters

TEST_F(Zle, ParameterRegistersAndMasks) {
    const TestBoard b = zleBoard();
    // Every per-channel value is wider than its register field, so the test shows the masking.
    // Some also depend on n, so that mixing up two channels would be noticed.
    ZLEParams params{};
    for (int n = 0; n < 8; ++n) {
        params.upperThreshold[n] = -1;
        params.lowerThreshold[n] = 0x7000 + n;
        params.lookBack[n] = -1;
        params.lookAhead[n] = 0x12345 + n;
        params.baselineWindow[n] = 0xFF;
        params.minimumWidth[n] = 0x1FF;
        params.baselineStart[n] = 0x1234;
    }
    params.boardSetting = 0xCAFEF00D;
    qarnsim_log_clear(b.sim);
    ASSERT_EQ(QARN_DGTZ_SetZLEParameters(b.handle, 0x105, &params), QARN_DGTZ_Success);
    // Channels 0 and 2 (bit 8 names no channel), in this order, then the
    // board setting.
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t n : {0u, 2u}) {
        // Channel registers lie 0x100 apart: 0x1054 of channel 0 becomes 0x1254 for channel 2.
        // There 0x12345 + 2 is cut to 0x347.
        const uint32_t c = 0x100 * n;
        expected.insert(expected.end(), {{0x1054 + c, 0x3FF},
                                         {0x1058 + c, 0x3FF & (0x7000 + n)},
                                         {0x1060 + c, 0xFFF},
                                         {0x105C + c, 0xFFF & (0x12345 + n)},
                                         {0x1034 + c, 0x7},
                                         {0x1064 + c, 0x7F},
                                         {0x1068 + c, 0x34}});
    }
    // The board setting is written once, after all channels and without a mask.
    expected.push_back({0x8038, 0xCAFEF00D});
    // Comparing the complete sequence of writes checks the order as well, and that no unexpected
    // register is written.
    std::vector<std::pair<uint32_t, uint32_t>> written;
    for (const auto& a : log(b.sim))
        if (a.kind == 'w') written.push_back({a.address, a.value});
    EXPECT_EQ(written, expected);

    // Every write is attempted; the first failure is reported, not a
    // combination of the failures' codes.
    qarnsim_log_clear(b.sim);
    qarnsim_fail(b.sim, 'w', 0x1058, QARNComm_Timeout, 1);
    // The second failure comes at the last write. Its code must not replace or mix with the
    // earlier timeout.
    qarnsim_fail(b.sim, 'w', 0x8038, QARNComm_InvalidParam, 1);
    EXPECT_EQ(QARN_DGTZ_SetZLEParameters(b.handle, 0x01, &params), QARN_DGTZ_Timeout);
    // One channel takes 7 writes and the board setting one more; of these 8, two fail and 6 are
    // logged.
    EXPECT_EQ(log(b.sim).size(), 6u);  // the failed writes are not logged
    EXPECT_EQ(QARN_DGTZ_SetZLEParameters(b.handle, 0x01, nullptr), QARN_DGTZ_InvalidParam);
}

// ---------------------------------------------------------------------------
// Round trips through a simulated board running the firmware

// Every channel event expands into the waveform the board digitized: the
// transmitted samples equal, the suppressed ones equal to the baseline, and
// no sample outside the threshold band (nor its look-back and look-ahead
// neighbours) suppressed.
TEST_F(Zle, RoundTripThroughTheSimulatedBoard) {
    // Mask 0xB5 enables channels 0, 2, 4, 5 and 7, the same list as `channels` below; the two must
    // be changed together.
    const TestBoard b = zleBoard(8, 0xB5);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 1000, 0), QARN_DGTZ_Success);
    // 1000 samples need 84 blocks of 12, stored as 126 units of 8, which is 1008 samples.
    const uint32_t length = 1008;
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 8), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetPostTriggerSize(b.handle, 40), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), QARN_DGTZ_Success);
    // Baseline at mid-scale (511.5 counts) with about one count of noise;
    // pulses of 128 counts up (channels 0, 2, 4) or down (5, 7).
    ZLEParams params{};
    // Look-back, look-ahead, baseline window and baseline start vary with the channel, so
    // parameters that reached the wrong channel would break the checks below.
    for (int n = 0; n < 8; ++n) {
        params.upperThreshold[n] = 530;
        params.lowerThreshold[n] = 494;
        params.lookBack[n] = 5 + n;
        params.lookAhead[n] = 20 - n;
        params.baselineWindow[n] = n % 4;
        params.minimumWidth[n] = 1;
        params.baselineStart[n] = 3 * n;
        if (n >= 5) {
            ASSERT_EQ(QARN_DGTZ_SetChannelPulsePolarity(b.handle, n, QARN_DGTZ_PULSE_NEGATIVE),
                      QARN_DGTZ_Success);
        }
    }
    ASSERT_EQ(QARN_DGTZ_SetZLEParameters(b.handle, 0xFF, &params), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);

    const int triggers = 6;
    const std::vector<int> channels = {0, 2, 4, 5, 7};
    // Per trigger, the samples of every input as the board digitized them.
    std::vector<std::vector<std::vector<uint16_t>>> stored(triggers);
    // lastSamples only gives the latest record of an input, so it has to be fetched after each
    // trigger, before the next one replaces it.
    for (int t = 0; t < triggers; ++t) {
        ASSERT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), QARN_DGTZ_Success);
        for (int n = 0; n < 8; ++n) stored[t].push_back(acquisition_test::lastSamples(b.sim, n));
    }
    char* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_Success);
    uint32_t read = 0;
    ASSERT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &read),
              QARN_DGTZ_Success);
    uint32_t aggregates = 0;
    ASSERT_EQ(QARN_DGTZ_GetNumEvents(b.handle, buffer, read, &aggregates), QARN_DGTZ_Success);
    ASSERT_EQ(aggregates, uint32_t(triggers));

    // The events will point into `buffer`, which therefore has to stay allocated until the last
    // waveform has been decoded.
    ZLEEvent* events[8] = {};
    uint32_t bytes = 0, counts[8] = {};
    ASSERT_EQ(QARN_DGTZ_MallocZLEEvents(b.handle, events, &bytes), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_GetZLEEvents(b.handle, buffer, read, events, counts), QARN_DGTZ_Success);
    ZLEWaveform* waveform = nullptr;
    ASSERT_EQ(QARN_DGTZ_MallocZLEWaveforms(b.handle, &waveform, &bytes), QARN_DGTZ_Success);

    size_t suppressedTotal = 0, samplesTotal = 0;
    for (int n = 0; n < 8; ++n) {
        const bool enabled = std::find(channels.begin(), channels.end(), n) != channels.end();
        ASSERT_EQ(counts[n], enabled ? uint32_t(triggers) : 0u) << n;
        for (int t = 0; enabled && t < triggers; ++t) {
            SCOPED_TRACE("channel " + std::to_string(n) + ", trigger " + std::to_string(t));
            // Aggregates are extracted in the order in which they were sent, so event t of every
            // enabled channel belongs to trigger t and can be compared with stored[t].
            const ZLEEvent& e = events[n][t];
            EventInfo info{};
            char* at = nullptr;
            ASSERT_EQ(QARN_DGTZ_GetEventInfo(b.handle, buffer, read, t, &info, &at),
                      QARN_DGTZ_Success);
            EXPECT_EQ(e.timeTag, info.TriggerTimeTag);
            EXPECT_EQ(info.ChannelMask, 0xB5u);
            const std::vector<uint16_t>& original = stored[t][n];
            // Window codes 0 to 3 stand for 4, 8, 16 and 32 samples. Channel 7 has code 3 and
            // start 21, so its mean covers samples 21 to 52.
            ASSERT_EQ(original.size(), length);
            // The board's baseline: the rounded mean of its window.
            const uint32_t window = 4u << (n % 4), from = 3u * n;
            const uint32_t sum =
                std::accumulate(original.begin() + from, original.begin() + from + window, 0u);
            // Adding half the window rounds to nearest: four samples with the sum 2046 have the
            // mean 511.5, and (2046 + 2) / 4 gives 512.
            EXPECT_EQ(e.baseline, (sum + window / 2) / window);

            ASSERT_EQ(QARN_DGTZ_DecodeZLEWaveforms(b.handle, &e, waveform), QARN_DGTZ_Success);
            // The last sample word may reach two samples past the record.
            ASSERT_GE(waveform->sampleCount, length);
            // Sample words always carry three samples. If one unit of 8 is skipped and the other
            // 1000 samples follow in one run, they take 334 words with 1002 samples, and the count
            // is 1010.
            ASSERT_LE(waveform->sampleCount, length + 2);
            for (uint32_t i = 0; i < length; ++i) {
                if (waveform->suppressed[i]) {
                    ASSERT_EQ(waveform->samples[i], e.baseline) << i;
                    // No pulse sample has this one in its look-back or
                    // look-ahead stretch.
                    const uint32_t ahead = 20 - n, back = 5 + n;
                    // A pulse sample at k protects the next `ahead` and the previous `back`
                    // samples. Seen from i, the pulse would lie between i - ahead and i + back:
                    // for channel 0 and i = 100, from 80 to 105. The clamps keep the unsigned
                    // index from wrapping below 0 and stop at the record's end.
                    for (uint32_t k = i >= ahead ? i - ahead : 0;
                         k <= std::min(length - 1, i + back); ++k)
                        ASSERT_TRUE(original[k] >= 494 && original[k] <= 530)
                            << "pulse sample " << k << " suppressed at " << i;
                    ++suppressedTotal;
                } else {
                    // A sample that was sent must match the digitized record at the same index, so
                    // a skip of the wrong length would shift everything after it and fail here.
                    ASSERT_EQ(waveform->samples[i], original[i]) << i;
                }
            }
            samplesTotal += length;
        }
    }
    // Most of each record is quiet baseline.
    EXPECT_GT(suppressedTotal, samplesTotal / 2);
    // At least one sample must have been transmitted, or the comparison with the digitized record
    // would never have run.
    EXPECT_LT(suppressedTotal, samplesTotal);

    EXPECT_EQ(QARN_DGTZ_FreeZLEWaveforms(b.handle, &waveform), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_FreeZLEEvents(b.handle, events), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
}

}  // namespace
