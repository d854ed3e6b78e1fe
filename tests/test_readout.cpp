// The readout path: buffers, block transfers, counting and locating events,
// and the routes of the event-record calls.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "acq_fixture.hpp"
#include "board.hpp"
#include "registers.hpp"

namespace {

namespace reg = wavecore::reg;

using Readout = AcqTest;

constexpr int kNotAllowed = QARN_DGTZ_FunctionNotAllowed;

// Places the firmware code in bits 8 and up of the revision word: code 0x80 gives 0x01008010.
constexpr uint32_t firmwareRevision(uint32_t code) {
    return 0x01000000 | (code << 8) | 0x10;
}

// One event as the board stores it: the four header words, then the body.
std::vector<uint32_t> makeEvent(uint32_t words, uint32_t counter, uint32_t word1 = 0x01) {
    // The vector has at least the four header words even when `words` is smaller, while the size
    // field keeps the value asked for. `makeEvent(0, 1)` thus gives 16 bytes whose header claims a
    // size of 0.
    std::vector<uint32_t> event(words < 4 ? 4 : words, 0);
    event[0] = 0xA0000000u | words;
    event[1] = word1;
    event[2] = counter & 0xFFFFFF;
    event[3] = 1000 + counter;
    // Body words carry the event counter and their own index, so word 5 of event 2 is 0x20005 and
    // a byte comparison notices data from the wrong event or position.
    for (uint32_t i = 4; i < event.size(); ++i) event[i] = counter * 0x10000 + i;
    return event;
}

// The assertion ends only this helper when it fails; the calling test goes on.
void push(const TestBoard& b, const std::vector<uint32_t>& event) {
    ASSERT_EQ(qarnsim_push(b.sim, event.data(), event.size()), 0);
}

// The bytes of events laid one after the other, cut or padded to `bytes`.
std::vector<char> bufferOf(const std::vector<std::vector<uint32_t>>& events, size_t bytes) {
    std::vector<char> buffer;
    for (const auto& e : events) {
        const char* p = reinterpret_cast<const char*>(e.data());
        buffer.insert(buffer.end(), p, p + e.size() * 4);
    }
    // Cutting is how tests get an event that runs past the end: sizes of 4 and 100 words make 416
    // bytes, and a resize to 40 leaves the second header with two body words. Growing pads with
    // zero bytes.
    buffer.resize(bytes);
    return buffer;
}

// A Cedar board whose readout buffer holds 1136 bytes: one event of a
// record length of 2 samples, with the room the size rule gives.
struct SmallBuffer {
    TestBoard board;
    // Allocated by the library, so it must go back through `QARN_DGTZ_FreeReadoutBuffer`; the
    // struct does not free it.
    char* buffer = nullptr;
    uint32_t size = 0;
};

// Other tests build on the 1136 bytes checked here, which are 284 words: an event of 284 words
// fills the buffer exactly and one of 400 words cannot fit. If the size changes, those event sizes
// must change with it.
SmallBuffer smallBuffer(const TestBoard& b) {
    SmallBuffer s{b};
    EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 2, 0), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &s.buffer, &s.size), QARN_DGTZ_Success);
    EXPECT_EQ(s.size, 1136u);
    return s;
}

// ---------------------------------------------------------------------------
// Block transfers

TEST_F(Readout, ReadModes) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    SmallBuffer s = smallBuffer(b);
    // A nonzero start value shows that the call itself writes the 0, here for an empty board,
    // where both read modes succeed without data.
    uint32_t size = 99;

    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_POLLING_MBLT, s.buffer, &size),
              QARN_DGTZ_Success);
    EXPECT_EQ(size, 0u);
    size = 99;
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, s.buffer, &size),
              QARN_DGTZ_Success);
    EXPECT_EQ(size, 0u);

    // The events take 40, 80 and 16 bytes, so each size read below tells which events were
    // transferred.
    const auto first = makeEvent(10, 1), second = makeEvent(20, 2), third = makeEvent(4, 3);
    push(b, first);
    push(b, second);
    push(b, third);
    // These two modes are refused on this board, and the refusal must neither leave a stale size
    // nor consume an event: all three are still stored afterwards.
    for (auto mode : {QARN_DGTZ_READ_SLAVE_TERMINATED_2EVME, QARN_DGTZ_READ_POLLING_2ESST}) {
        size = 99;
        EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, mode, s.buffer, &size), QARN_DGTZ_CommError);
        EXPECT_EQ(size, 0u);
    }
    EXPECT_EQ(qarnsim_stored_events(b.sim), 3);

    // Polling reads the next event alone.
    ASSERT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_POLLING_MBLT, s.buffer, &size),
              QARN_DGTZ_Success);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(std::memcmp(s.buffer, first.data(), 40), 0);

    // A slave-terminated transfer takes what the board gives per transfer.
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 10), QARN_DGTZ_Success);
    // The limit of 10 events leaves room for both remaining ones, so a single read returns 80 + 16
    // = 96 bytes, laid end to end in storage order.
    ASSERT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, s.buffer, &size),
              QARN_DGTZ_Success);
    EXPECT_EQ(size, 96u);
    EXPECT_EQ(std::memcmp(s.buffer, second.data(), 80), 0);
    EXPECT_EQ(std::memcmp(s.buffer + 80, third.data(), 16), 0);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&s.buffer), QARN_DGTZ_Success);
}

TEST_F(Readout, ReadFailures) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    SmallBuffer s = smallBuffer(b);
    push(b, makeEvent(10, 1));
    uint32_t size = 99;
    // Each injected status has a count of 1, so it affects just the next matching access and the
    // steps don't disturb one another.
    qarnsim_fail(b.sim, 'b', 0, QARNComm_CommError, 1);
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, s.buffer, &size),
              QARN_DGTZ_CommError);
    EXPECT_EQ(size, 0u);
    // A polling read depends on the event size register, so a bus error there fails the read and
    // is reported as a communication error.
    qarnsim_fail(b.sim, 'r', reg::kEventSize, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_POLLING_MBLT, s.buffer, &size),
              QARN_DGTZ_CommError);
    qarnsim_fail(b.sim, 'b', 0, QARNComm_Terminated, 1);  // fewer bytes than announced
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_POLLING_MBLT, s.buffer, &size),
              QARN_DGTZ_CommError);
    EXPECT_EQ(size, 0u);

    // A pointer the library did not allocate is refused, whatever its real size, because the read
    // has no known capacity to stay within. A null pointer gets a different status, the one for a
    // bad parameter.
    char own[64];
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, own, &size),
              QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, nullptr, &size),
              QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_ReadData(42, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, s.buffer, &size),
              QARN_DGTZ_InvalidHandle);
    // After all these failures the event is still on the board, so a caller can try the read
    // again.
    EXPECT_EQ(qarnsim_stored_events(b.sim), 1);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&s.buffer), QARN_DGTZ_Success);
}

// The buffer bounds every transfer: data that does not fit stays on the
// board and the read reports the buffer as too small.
TEST_F(Readout, TransfersStopAtTheEndOfTheBuffer) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    SmallBuffer s = smallBuffer(b);
    uint32_t size = 0;

    // Both read modes must refuse this event before moving any data. The size register is checked
    // after each attempt, because a transfer that had begun would have lowered the 1600 bytes
    // still pending.
    push(b, makeEvent(400, 1));  // 1600 bytes
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_POLLING_MBLT, s.buffer, &size),
              QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(size, 0u);
    uint32_t pending = 0;
    ASSERT_EQ(QARN_DGTZ_ReadRegister(b.handle, reg::kEventSize, &pending), QARN_DGTZ_Success);
    EXPECT_EQ(pending, 1600u);  // untouched on the board

    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, s.buffer, &size),
              QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(QARN_DGTZ_ReadRegister(b.handle, reg::kEventSize, &pending), QARN_DGTZ_Success);
    EXPECT_EQ(pending, 1600u);  // not started either

    // Events that fit are read; the one that does not stays for the next read.
    ASSERT_EQ(QARN_DGTZ_WriteRegister(b.handle, reg::kSoftwareClear, 1), QARN_DGTZ_Success);
    push(b, makeEvent(10, 2));
    push(b, makeEvent(400, 3));
    // With up to 10 events allowed, it is the buffer space and not the event limit that holds back
    // the second event: 40 + 1600 bytes exceed 1136.
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 10), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, s.buffer, &size),
              QARN_DGTZ_Success);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(qarnsim_stored_events(b.sim), 1);
    ASSERT_EQ(QARN_DGTZ_WriteRegister(b.handle, reg::kSoftwareClear, 1), QARN_DGTZ_Success);

    // Words streamed across events without event-aligned readout.
    ASSERT_EQ(QARN_DGTZ_DisableEventAlignedReadout(b.handle), QARN_DGTZ_Success);
    // Five events of 400 bytes make 2000 bytes. Without alignment the transfer runs on until the
    // buffer is full, 336 bytes into the third event, so the read returns the error together with
    // a size of 1136.
    for (uint32_t i = 0; i < 5; ++i) push(b, makeEvent(100, i));
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, s.buffer, &size),
              QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(size, 1136u);
    // Discards the rest of the cut event and those behind it; otherwise the next read would begin
    // in the middle of old data.
    ASSERT_EQ(QARN_DGTZ_WriteRegister(b.handle, reg::kSoftwareClear, 1), QARN_DGTZ_Success);

    // Data filling the buffer exactly is a complete read.
    push(b, makeEvent(284, 7));
    // 284 words are 1136 bytes. A full buffer alone is therefore no error; the status depends on
    // whether data is left on the board.
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, s.buffer, &size),
              QARN_DGTZ_Success);
    EXPECT_EQ(size, 1136u);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&s.buffer), QARN_DGTZ_Success);
}

TEST_F(Readout, EmptySuccessfulTransfersEndTheRead) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    SmallBuffer s = smallBuffer(b);
    push(b, makeEvent(10, 1));
    // A read loop that waits for an error or a full buffer would never finish here, as each
    // transfer reports success and brings nothing. The first empty transfer has to end it.
    qarnsim_fail(b.sim, 'b', 0, QARNComm_Success, -1);  // status 0, no words, every time
    uint32_t size = 99;
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, s.buffer, &size),
              QARN_DGTZ_Success);
    EXPECT_EQ(size, 0u);
    // A count of 0 removes the injection, which would otherwise last because of the -1.
    qarnsim_fail(b.sim, 'b', 0, QARNComm_Success, 0);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&s.buffer), QARN_DGTZ_Success);
}

TEST_F(Readout, FreeingReadoutBuffers) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    SmallBuffer s = smallBuffer(b);
    // Keeps the address after the library has nulled `s.buffer`. Freeing through it must be
    // refused, since the address no longer belongs to a live buffer; this is what stops a double
    // free through a second pointer.
    char* copy = s.buffer;
    char own[16];
    char* ownPointer = own;
    char* none = nullptr;
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(nullptr), QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&none), QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&ownPointer), QARN_DGTZ_InvalidBuffer);
    // A refused pointer is left as it was; it is set to null only when the buffer was really
    // freed.
    EXPECT_EQ(ownPointer, own);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&s.buffer), QARN_DGTZ_Success);
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&copy), QARN_DGTZ_InvalidBuffer);
}

TEST_F(Readout, ReadoutBufferRoutes) {
    const struct {
        const char* what;
        int family;
        // 0 means that no revision is passed on, which differs from a revision built from code 0.
        uint32_t firmwareCode;
        int result;
    } cases[] = {
        {"Cedar PHA", QARN_DGTZ_FAMILY_CEDAR, 0x80, 0},
        {"Alder PSD", QARN_DGTZ_FAMILY_ALDER, 0x83, 0},
        {"Alder CI: sized from the aggregates", QARN_DGTZ_FAMILY_ALDER, 0x82, 0},
        {"Myrtle PSD", QARN_DGTZ_FAMILY_MYRTLE, 0x84, 0},
        {"Ebony PSD", QARN_DGTZ_FAMILY_EBONY, 0x88, 0},
        {"Ebony PHA", QARN_DGTZ_FAMILY_EBONY, 0x8B, 0},
        {"Holly", QARN_DGTZ_FAMILY_HOLLY, 0, 0},
        {"Myrtle ZLE: the standard size", QARN_DGTZ_FAMILY_MYRTLE, 0x85, 0},
        {"Rowan", QARN_DGTZ_FAMILY_ROWAN, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous row's board before the next one is attached.
        qarnsim_clear();
        const TestBoard b =
            board(c.family, 0, 1, c.firmwareCode ? firmwareRevision(c.firmwareCode) : 0);
        char* buffer = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), c.result);
        // The buffer pointer must be set exactly when the call succeeds, so callers can test
        // either one.
        EXPECT_EQ(buffer != nullptr, c.result == 0);
        if (buffer != nullptr) {
            EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
        }
    }
    // A board without a known family has no size rule to apply, so the allocation is refused.
    const TestBoard none = relabelled(QARN_DGTZ_FAMILY_NONE, 8, 0);
    char* buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(QARN_DGTZ_MallocReadoutBuffer(none.handle, &buffer, &size), kNotAllowed);
}

// ---------------------------------------------------------------------------
// Counting and locating

struct CountCase {
    const char* what;
    std::vector<uint32_t> eventWords;  // sizes of the events laid out
    // May be smaller than the events laid out, to cut the last one, or equal to their total.
    size_t bytes;                      // buffer size
    uint32_t count;
};

// An event counts as soon as its 16 header bytes fit, whether or not its body does. With sizes 4
// and 100 in 40 bytes, the second header ends at byte 32 and is counted; with sizes 4 and 4 in 31
// bytes, the second header would end at 32 and is not. A header of size 0 is counted itself, but
// hides whatever follows it.
TEST_F(Readout, CountingEvents) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    const CountCase cases[] = {
        {"one header-only event", {4}, 16, 1},
        {"events of 4 and 6 words", {4, 6}, 40, 2},
        {"a header-only event at the very end", {4, 4}, 32, 2},
        {"a last event running past the end", {4, 100}, 40, 2},
        {"a last header that does not fit is not read", {4, 4}, 31, 1},
        {"a header of size 0 ends the walk", {4, 0, 4}, 48, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint32_t>> events;
        for (uint32_t words : c.eventWords) events.push_back(makeEvent(words, 1));
        // Exactly the buffer's bytes on the heap: a read beyond them is caught.
        std::vector<char> buffer = bufferOf(events, c.bytes);
        uint32_t count = 0;
        EXPECT_EQ(QARN_DGTZ_GetNumEvents(b.handle, buffer.data(), uint32_t(c.bytes), &count),
                  QARN_DGTZ_Success);
        EXPECT_EQ(count, c.count);
    }
    // Starting from 5 shows that the call resets the count.
    uint32_t count = 5;
    char header[16] = {};
    // Handle 42 is not open, yet an empty or null buffer still succeeds with a count of 0: these
    // cases are settled before the handle is looked up. Once there is data to walk, the handle
    // matters.
    EXPECT_EQ(QARN_DGTZ_GetNumEvents(42, header, 0, &count), QARN_DGTZ_Success);
    EXPECT_EQ(count, 0u);
    count = 5;
    EXPECT_EQ(QARN_DGTZ_GetNumEvents(42, nullptr, 16, &count), QARN_DGTZ_Success);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QARN_DGTZ_GetNumEvents(42, header, 16, &count), QARN_DGTZ_InvalidHandle);
    // A size of 0 means no events, but 1 to 15 bytes cannot hold a header and are an error.
    EXPECT_EQ(QARN_DGTZ_GetNumEvents(b.handle, header, 15, &count), QARN_DGTZ_InvalidBuffer);
}

TEST_F(Readout, LocatingEvents) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    std::vector<uint32_t> first = makeEvent(10, 0);
    // Header word 1 holds the board id in bits 27 to 31, the pattern in bits 8 to 23 and the
    // channel mask in the low byte.
    first[1] = (0x15u << 27) | (0xBEEFu << 8) | 0x5A;
    // The counter is the low 24 bits only, so the 0x81 in the top byte must not show up in it.
    first[2] = (0x81u << 24) | 0x123456;
    first[3] = 0xCAFEBABE;
    // 40 bytes for the first event plus 16 for the second: the last header ends exactly at byte
    // 56.
    std::vector<char> buffer = bufferOf({first, makeEvent(4, 1)}, 56);
    EventInfo info{};
    char* event = nullptr;
    ASSERT_EQ(QARN_DGTZ_GetEventInfo(b.handle, buffer.data(), 56, 0, &info, &event),
              QARN_DGTZ_Success);
    // The header gives the size in words, the info in bytes: 10 words become 40.
    EXPECT_EQ(info.EventSize, 40u);
    EXPECT_EQ(info.BoardId, 0x15u);
    EXPECT_EQ(info.Pattern, 0xBEEFu);
    EXPECT_EQ(info.ChannelMask, 0x5Au);
    EXPECT_EQ(info.EventCounter, 0x123456u);
    EXPECT_EQ(info.TriggerTimeTag, 0xCAFEBABEu);
    EXPECT_EQ(event, buffer.data());
    // The header-only event at the very end is found.
    ASSERT_EQ(QARN_DGTZ_GetEventInfo(b.handle, buffer.data(), 56, 1, &info, &event),
              QARN_DGTZ_Success);
    EXPECT_EQ(info.EventSize, 16u);
    EXPECT_EQ(event, buffer.data() + 40);

    // Past the last event and before the first give the same status, so a caller can loop until
    // the event is not found.
    EXPECT_EQ(QARN_DGTZ_GetEventInfo(b.handle, buffer.data(), 56, 2, &info, &event),
              QARN_DGTZ_EventNotFound);
    EXPECT_EQ(QARN_DGTZ_GetEventInfo(b.handle, buffer.data(), 56, -1, &info, &event),
              QARN_DGTZ_EventNotFound);
    EXPECT_EQ(QARN_DGTZ_GetEventInfo(b.handle, buffer.data(), 39, 0, &info, &event),
              QARN_DGTZ_InvalidBuffer);  // the event runs past the buffer
    EXPECT_EQ(QARN_DGTZ_GetEventInfo(b.handle, buffer.data(), 15, 0, &info, &event),
              QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(QARN_DGTZ_GetEventInfo(b.handle, nullptr, 56, 0, &info, &event),
              QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(QARN_DGTZ_GetEventInfo(b.handle, buffer.data(), 56, 0, nullptr, &event),
              QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_GetEventInfo(42, buffer.data(), 56, 0, &info, &event),
              QARN_DGTZ_InvalidHandle);

    // A header of size 0 is found as an empty event and ends the walk.
    std::vector<char> zero = bufferOf({makeEvent(4, 0), makeEvent(0, 1), makeEvent(4, 2)}, 48);
    // The call succeeds for the event of size 0 itself; the one behind it cannot be reached,
    // because a size of 0 gives no way to step forward.
    ASSERT_EQ(QARN_DGTZ_GetEventInfo(b.handle, zero.data(), 48, 1, &info, &event),
              QARN_DGTZ_Success);
    EXPECT_EQ(info.EventSize, 0u);
    EXPECT_EQ(QARN_DGTZ_GetEventInfo(b.handle, zero.data(), 48, 2, &info, &event),
              QARN_DGTZ_EventNotFound);
}

TEST_F(Readout, ChannelMasksOfEbonyAndOliveEvents) {
    const TestBoard ebony = board(QARN_DGTZ_FAMILY_EBONY);
    std::vector<uint32_t> words = makeEvent(4, 0, 0x05);
    // On Ebony the top byte of word 2 is the upper half of the channel mask: 0x81 above the 0x05
    // of word 1 gives 0x8105. On Cedar the same byte is left out of the mask.
    words[2] |= 0x81u << 24;
    EventInfo info{};
    char* event = nullptr;
    ASSERT_EQ(QARN_DGTZ_GetEventInfo(ebony.handle, reinterpret_cast<char*>(words.data()), 16, 0,
                                     &info, &event),
              QARN_DGTZ_Success);
    EXPECT_EQ(info.ChannelMask, 0x8105u);

    const TestBoard olive = relabelled(QARN_DGTZ_FAMILY_OLIVE, 2, QARN_DGTZ_MODEL_OLIVE_VME);
    const struct {
        // Each hex digit of the header mask stands for one input, which counts as present only
        // when the digit is exactly 0xA. 0xAB therefore gives just input 1 (mask 0x2), and 0x22
        // gives none.
        uint32_t headerMask;
        uint32_t inputs;
    } cases[] = {{0xAA, 0x3}, {0xA0, 0x2}, {0x0A, 0x1}, {0xAB, 0x2}, {0x22, 0x0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headerMask);
        words = makeEvent(4, 0, c.headerMask);
        ASSERT_EQ(QARN_DGTZ_GetEventInfo(olive.handle, reinterpret_cast<char*>(words.data()), 16, 0,
                                         &info, &event),
                  QARN_DGTZ_Success);
        EXPECT_EQ(info.ChannelMask, c.inputs);
    }
}

// The plain walk over the headers from the first event, as a reference.
struct Located {
    int result;
    EventInfo info;
    // Distance of the event from the start of the buffer in bytes, or -1 if none was located.
    long offset;
    bool operator==(const Located& o) const {
        // The info is compared even for failed lookups. Both sides start from a zeroed one, so the
        // library must also leave the caller's info untouched when it finds nothing.
        return result == o.result && offset == o.offset &&
               std::memcmp(&info, &o.info, sizeof info) == 0;
    }
};

Located plainWalk(const char* buffer, uint32_t size, int32_t index) {
    Located r{QARN_DGTZ_EventNotFound, {}, -1};
    // Copies the word out, as a position in a char buffer need not be aligned for a direct 32-bit
    // read.
    auto word = [buffer](uint64_t at) {
        uint32_t w;
        std::memcpy(&w, buffer + at, 4);
        return w;
    };
    if (size < 16) return {QARN_DGTZ_InvalidBuffer, {}, -1};
    // 64 bits keep the sum of offset and event size from wrapping when a header claims up to
    // 0x0FFFFFFF words.
    uint64_t offset = 0;
    for (int32_t i = 0;; ++i) {
        const uint64_t bytes = uint64_t(word(offset) & 0x0FFFFFFF) * 4;
        // The index is compared before the size is tested for 0, which is why an event of size 0
        // can be found. An index of -1 never matches and walks on to the end.
        if (i == index) {
            if (offset + bytes > size) return {QARN_DGTZ_InvalidBuffer, {}, -1};
            r.result = 0;
            r.info = {uint32_t(bytes),
                      word(offset + 4) >> 27,
                      (word(offset + 4) >> 8) & 0xFFFF,
                      word(offset + 4) & 0xFF,
                      word(offset + 8) & 0xFFFFFF,
                      word(offset + 12)};
            r.offset = long(offset);
            return r;
        }
        // Without this return the offset would stand still and the loop would not end unless the
        // index came up.
        if (bytes == 0) return r;
        offset += bytes;
        // The next header must fit whole. In 56 bytes with events of 40 and 16, the offset goes 0,
        // 40, 56, and 56 + 16 is past the end, so index 2 is not found.
        if (offset + 16 > size) return r;
    }
}

Located locate(int handle, char* buffer, uint32_t size, int32_t index) {
    Located r{0, {}, -1};
    char* event = nullptr;
    r.result = QARN_DGTZ_GetEventInfo(handle, buffer, size, index, &r.info, &event);
    // The event pointer is turned into an offset so that it can be compared with the plain walk;
    // on failure the offset stays -1.
    if (r.result == 0) r.offset = event - buffer;
    return r;
}

// Random events of 4 to 40 words, now and then one running past the end.
void fillRandomEvents(std::vector<char>& buffer, std::mt19937& random, uint32_t counterBase) {
    std::uniform_int_distribution<uint32_t> words(4, 40);
    size_t at = 0;
    uint32_t counter = counterBase;
    // Fewer than 16 bytes left cannot take a header, so they keep whatever the buffer held before.
    while (at + 16 <= buffer.size()) {
        auto e = makeEvent(words(random), counter++, random() & 0xFF);
        // Only the last event can be clipped, and its header is always whole because at least 16
        // bytes remain. Its size field still tells the full length, which makes it run past the
        // end.
        const size_t n = std::min(e.size() * 4, buffer.size() - at);
        std::memcpy(buffer.data() + at, e.data(), n);
        // Advances by the full size rather than the clipped one, so a clipped event ends the loop.
        at += e.size() * 4;
    }
}

void expectSameAsPlainWalk(int handle, std::vector<char>& buffer, uint32_t size,
                           const std::vector<int32_t>& order) {
    for (int32_t index : order) {
        SCOPED_TRACE(index);
        ASSERT_EQ(locate(handle, buffer.data(), size, index),
                  plainWalk(buffer.data(), size, index));
    }
}

// Runs from -1 to n + 1, so it covers the n valid indices and three invalid ones: for n = 5 the
// order is -1, 0 and so on up to 6.
std::vector<int32_t> forward(int32_t n) {
    std::vector<int32_t> order;
    for (int32_t i = -1; i <= n + 1; ++i) order.push_back(i);
    return order;
}

TEST_F(Readout, LocatingAgreesWithThePlainWalkWhateverTheOrder) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    // A fixed seed makes a failing run repeatable.
    std::mt19937 random(7);
    std::vector<char> buffer(6000);
    fillRandomEvents(buffer, random, 0);
    uint32_t n = 0;
    ASSERT_EQ(QARN_DGTZ_GetNumEvents(b.handle, buffer.data(), 6000, &n), QARN_DGTZ_Success);
    const int32_t count = int32_t(n);

    // Reversed, the order starts past the last event and then steps back each time, so a position
    // remembered from the previous lookup is always too far on.
    std::vector<int32_t> backward = forward(count);
    std::reverse(backward.begin(), backward.end());
    std::vector<int32_t> shuffled = forward(count);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    // Mixes the same index twice, a single step back, a jump to the last event, a return to the
    // first and an index past the end. Events are at most 160 bytes, so 6000 bytes hold at least
    // 37 and these indices exist.
    std::vector<int32_t> repeated = {3, 3, 5, 5, 4, count - 1, count - 1, 0, count};
    for (const auto* order : {&backward, &shuffled, &repeated})
        expectSameAsPlainWalk(b.handle, buffer, 6000, *order);

    // Shorter sizes of the same buffer, and another buffer in between.
    std::vector<char> other(3000);
    // Counters from 500 up do not occur in the first buffer, which holds at most 375 events
    // counted from 0, so an answer taken from the wrong buffer shows.
    fillRandomEvents(other, random, 500);
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(locate(b.handle, buffer.data(), 6000, i), plainWalk(buffer.data(), 6000, i));
        // The same address with a smaller size must not be answered from what was learned at 6000
        // bytes: the event crossing byte 2500 becomes an invalid buffer, and later ones are not
        // found.
        ASSERT_EQ(locate(b.handle, buffer.data(), 2500, i), plainWalk(buffer.data(), 2500, i));
        ASSERT_EQ(locate(b.handle, other.data(), 3000, i), plainWalk(other.data(), 3000, i));
    }
}

TEST_F(Readout, LocatingAgreesWithThePlainWalkAfterTheContentChanges) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    std::mt19937 random(11);
    std::vector<char> buffer(6000);
    for (uint32_t round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // New events in place; the first event stays the same, as when a
        // client copies in data that starts alike.
        std::vector<char> firstEvent(buffer.begin(), buffer.begin() + 64);
        fillRandomEvents(buffer, random, 100 * round);
        // Address, size and opening bytes now match the previous round, so none of them reveals
        // that the rest is new. The 64 bytes may end inside an event and later offsets may then
        // land on body words, which does no harm, as both walks read the same bytes.
        if (round > 0) std::memcpy(buffer.data(), firstEvent.data(), 64);
        uint32_t n = 0;
        ASSERT_EQ(QARN_DGTZ_GetNumEvents(b.handle, buffer.data(), 6000, &n), QARN_DGTZ_Success);
        // Locate halfway, then change the events after the remembered one.
        expectSameAsPlainWalk(b.handle, buffer, 6000, {0, 1, 2, int32_t(n / 2)});
        // The replacement covers bytes 2000 to 5999 and need not begin on an event boundary.
        std::vector<char> changed(buffer.size() - 2000);
        fillRandomEvents(changed, random, 1000 + round);
        std::memcpy(buffer.data() + 2000, changed.data(), changed.size());
        // The number of events may have grown with the change, so the indices go well beyond the
        // old count.
        expectSameAsPlainWalk(b.handle, buffer, 6000, forward(int32_t(n) + 20));
    }
}

// Malformed buffers (headers of size 0, sizes running past the end, bytes
// past the last whole header), two boards and two buffers in turn, queried
// in random order: the index answers exactly as a walk from the first event.
TEST_F(Readout, LocatingInMalformedBuffersAgreesWithThePlainWalk) {
    // Two boards of the same family, so that lookups through one handle can alternate with those
    // through the other on the same buffers.
    const TestBoard boards[] = {board(QARN_DGTZ_FAMILY_CEDAR), board(QARN_DGTZ_FAMILY_CEDAR)};
    std::mt19937 random(23);
    std::uniform_int_distribution<uint32_t> words(0, 24);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<char> buffers[2];
        for (auto& buffer : buffers) {
            std::vector<uint32_t> all;
            while (all.size() < 300) {
                // Mostly plausible events; now and then a size of 0 or one
                // far past the end.
                const uint32_t kind = random() % 16;
                // One event in 16 on average claims size 0, and as many claim the largest size the
                // 28-bit field can hold; the others are 4 to 28 words.
                const uint32_t size = kind == 0 ? 0 : kind == 1 ? 0x0FFFFFFF : 4 + words(random);
                // The storage is clamped to 4 to 28 words whatever the claimed size; the true
                // claim is then written over the header below.
                auto e = makeEvent(std::clamp<uint32_t>(size, 4, 28), uint32_t(all.size()));
                e[0] = 0xA0000000u | size;
                all.insert(all.end(), e.begin(), e.end());
            }
            // Gives a length from 16 bytes to one less than was generated, often not a multiple of
            // 4. At least one header always fits, and the copy never reads past `all`.
            buffer.resize(16 + random() % (all.size() * 4 - 16));
            std::memcpy(buffer.data(), all.data(), buffer.size());
        }
        for (int query = 0; query < 200; ++query) {
            const auto& b = boards[random() % 2];
            auto& buffer = buffers[random() % 2];
            const auto size = uint32_t(buffer.size());
            // Indices run from -1 to 46, beyond the end of many of these buffers.
            const int32_t index = int32_t(random() % 48) - 1;
            ASSERT_EQ(locate(b.handle, buffer.data(), size, index),
                      plainWalk(buffer.data(), size, index))
                << "event " << index;
        }
    }
}

TEST_F(Readout, LocatingAfterAReadIntoTheSameBuffer) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    // The record length and the event limit are set before the allocation, so that the buffer is
    // sized for them.
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 1000, 0), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 100), QARN_DGTZ_Success);
    char* buffer = nullptr;
    uint32_t capacity = 0;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &capacity), QARN_DGTZ_Success);
    // Two reads of the same total size whose events differ after the first.
    const std::vector<std::vector<uint32_t>> reads[] = {
        {makeEvent(8, 0), makeEvent(8, 1), makeEvent(8, 2), makeEvent(8, 3)},
        {makeEvent(8, 0), makeEvent(4, 1), makeEvent(12, 2), makeEvent(8, 3)},
    };
    for (const auto& events : reads) {
        for (const auto& e : events) push(b, e);
        uint32_t size = 0;
        ASSERT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size),
                  QARN_DGTZ_Success);
        ASSERT_EQ(size, 128u);
        for (int32_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(locate(b.handle, buffer, size, i), plainWalk(buffer, size, i));
        }
    }
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
}

// ---------------------------------------------------------------------------
// Event records

TEST_F(Readout, EventRecordRoutes) {
    // The records of DPP boards are the standard ones, and they are freed.
    for (uint32_t code : {0x83u, 0x84u}) {
        const TestBoard alder = board(QARN_DGTZ_FAMILY_ALDER, 0, 1, firmwareRevision(code));
        void* record = nullptr;
        ASSERT_EQ(QARN_DGTZ_AllocateEvent(alder.handle, &record), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_FreeEvent(alder.handle, &record), QARN_DGTZ_Success);
        EXPECT_EQ(record, nullptr);
        // DPP data is not decoded here.
        char header[16] = {};
        // The record is null after the free, and decoding reports success without creating a new
        // one, so callers cannot take success to mean that a record was filled.
        EXPECT_EQ(QARN_DGTZ_DecodeEvent(alder.handle, header, &record), QARN_DGTZ_Success);
        EXPECT_EQ(record, nullptr);
    }

    const TestBoard holly = board(QARN_DGTZ_FAMILY_HOLLY);
    const TestBoard none = relabelled(QARN_DGTZ_FAMILY_NONE, 8, 0);
    // A local object the library never allocated. Freeing it on the board without a family must
    // succeed without touching the object or clearing the pointer.
    UINT16Event standIn{};
    void* record = nullptr;
    EXPECT_EQ(QARN_DGTZ_AllocateEvent(holly.handle, &record), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_FreeEvent(holly.handle, &record), QARN_DGTZ_Success);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(QARN_DGTZ_AllocateEvent(none.handle, &record), kNotAllowed);
    record = &standIn;
    EXPECT_EQ(QARN_DGTZ_FreeEvent(none.handle, &record), QARN_DGTZ_Success);  // nothing to do
    EXPECT_EQ(record, &standIn);
    char header[16] = {};
    EXPECT_EQ(QARN_DGTZ_DecodeEvent(none.handle, header, &record), QARN_DGTZ_Success);

    record = nullptr;
    // The missing record is reported before the invalid handle, which is why handle 42 does not
    // give the handle error here, as it does for the decode call below.
    EXPECT_EQ(QARN_DGTZ_FreeEvent(42, &record), QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(QARN_DGTZ_FreeEvent(42, nullptr), QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(QARN_DGTZ_DecodeEvent(holly.handle, nullptr, &record), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_DecodeEvent(42, header, &record), QARN_DGTZ_InvalidHandle);
}

}  // namespace
