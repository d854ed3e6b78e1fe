// The simulated link layer: the contract the library and every test rely on.
#include <chrono>
#include <thread>

#include "QARNComm.h"
#include "sim_fixture.hpp"

namespace {

// Each test starts with one simulated board already opened over the link. Calls of the library
// under test take comm, the link handle; the qarnsim_ hooks take board, the simulator's id for the
// same board. The two numbers are not interchangeable.
class LinkLayer : public SimTest {
  protected:
    // A failed open is a fatal assertion, so the test body does not run with an unusable handle.
    void SetUp() override {
        SimTest::SetUp();
        board = attach(QARN_DGTZ_FAMILY_CEDAR);
        ASSERT_EQ(QARNComm_OpenDevice(0, 0, 0, 0, &comm), 0);
    }
    // Runs even when a fatal assertion ended the body while comm was closed, so the close status
    // is ignored. The board's handle goes first, then the base fixture, the reverse of SetUp.
    void TearDown() override {
        QARNComm_CloseDevice(comm);
        SimTest::TearDown();
    }
    // A failed read records a test failure with the address in hex and still returns 0. A caller
    // that expects 0 therefore depends on the status check in here.
    uint32_t read(uint32_t address) {
        uint32_t value = 0;
        EXPECT_EQ(QARNComm_Read32(comm, address, &value), 0) << std::hex << address;
        return value;
    }
    // Stores one event in the board's memory. The first word of the events used here is their
    // length in words, itself included: {4, 0, 0, 0} is four words long. A new event must keep
    // that count right, since transfers are cut at event boundaries.
    void push(std::vector<uint32_t> words) { qarnsim_push(board, words.data(), words.size()); }

    int board = -1;
    int comm = -1;
};

// The three refusals differ: the link is already in use, nothing is attached at link number 7, and
// 4 is no link type.
TEST_F(LinkLayer, OpenAndCloseStatuses) {
    int other = -1;
    EXPECT_EQ(QARNComm_OpenDevice(0, 0, 0, 0, &other), QARNComm_AlreadyOpen);
    EXPECT_EQ(QARNComm_OpenDevice(0, 7, 0, 0, &other), QARNComm_OpenFailed);
    EXPECT_EQ(QARNComm_OpenDevice(4, 0, 0, 0, &other), QARNComm_InvalidLinkType);
    EXPECT_EQ(qarnsim_is_open(board), 1);
    EXPECT_EQ(QARNComm_CloseDevice(comm), 0);
    EXPECT_EQ(qarnsim_is_open(board), 0);
    EXPECT_EQ(QARNComm_CloseDevice(comm), QARNComm_InvalidHandle);
    // Leaves the fixture as SetUp made it, with an open handle for TearDown.
    ASSERT_EQ(QARNComm_OpenDevice(0, 0, 0, 0, &comm), 0);
}

TEST_F(LinkLayer, EveryOperationRejectsAnUnknownHandle) {
    // Only one handle is open here, so this value cannot belong to another device. The buffers and
    // counts below are real ones, which leaves the handle as the reason for each refusal.
    const int bad = comm + 1000;
    uint32_t v32 = 0, address = 0x8000;
    uint16_t v16 = 0;
    int status = 0, words = 0;
    int32_t vector = 0;
    EXPECT_EQ(QARNComm_Read32(bad, 0x8000, &v32), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_Write32(bad, 0x8000, 1), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_Read16(bad, 0x8000, &v16), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_Write16(bad, 0x8000, 1), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_MultiRead32(bad, &address, 1, &v32, &status), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_MultiWrite32(bad, &address, 1, &v32, &status), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_MultiRead16(bad, &address, 1, &v16, &status), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_MultiWrite16(bad, &address, 1, &v16, &status), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_MBLTRead(bad, 0, &v32, 4, &words), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_IRQEnable(bad), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_IRQDisable(bad), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_IRQWait(bad, 1), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_IACKCycle(bad, 1, &vector), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_Info(bad, 5, &vector), QARNComm_InvalidHandle);
    EXPECT_EQ(QARNComm_CloseDevice(bad), QARNComm_InvalidHandle);
}

TEST_F(LinkLayer, RegisterSpace) {
    EXPECT_EQ(QARNComm_Write32(comm, 0x8020, 0xDEADBEEF), 0);
    EXPECT_EQ(read(0x8020), 0xDEADBEEFu);

    uint32_t value = 0;
    // 0x8022 is a multiple of 2 but not of 4, so it is refused for a 32-bit access, although a
    // 16-bit access may use it.
    EXPECT_EQ(QARNComm_Read32(comm, 0x8022, &value), QARNComm_InvalidParam);   // unaligned
    EXPECT_EQ(QARNComm_Read32(comm, 0x10000, &value), QARNComm_InvalidParam);  // outside
    EXPECT_EQ(QARNComm_Write32(comm, 0xF030, 1), QARNComm_BusError);           // ROM
    EXPECT_EQ(QARNComm_Write32(comm, 0x8140, 1), QARNComm_BusError);           // board info
    EXPECT_EQ(QARNComm_Read32(comm, 0xEF24, &value), QARNComm_BusError);       // reset

    EXPECT_EQ(read(0x8140), 0x00080400u);  // 8 channels, memory code 4, family 0
    EXPECT_EQ(read(0x108C), 0x1A050110u);
    EXPECT_EQ(read(0x178C), 0x1A050110u);
    // The mask keeps bits 2, 3 and 6. The expected 0x48 means bit 2 clear and bits 3 and 6 set;
    // the other status bits are free to vary.
    EXPECT_EQ(read(0x1388) & 0x4C, 0x48u);  // serial interface idle, calibrations done

    EXPECT_EQ(read(0x8104) & 0x104, 0x100u);  // ready, not running
    // The write's status is not checked; bit 2 appearing in the next read of 0x8104 is the proof
    // that it took effect.
    QARNComm_Write32(comm, 0x8100, 0x4);
    EXPECT_EQ(read(0x8104) & 0x104, 0x104u);
}

// Writing 0xEF28 empties the memory but keeps register settings, so 77 survives. Writing 0xEF24
// does both. The event is pushed again in between so that the reset has something to remove.
TEST_F(LinkLayer, ResetRestoresPowerOnValuesAndClearEmptiesMemory) {
    QARNComm_Write32(comm, 0x8020, 77);
    push({4, 0, 0, 0});
    QARNComm_Write32(comm, 0xEF28, 0);
    EXPECT_EQ(qarnsim_stored_events(board), 0);
    EXPECT_EQ(read(0x8020), 77u);
    push({4, 0, 0, 0});
    QARNComm_Write32(comm, 0xEF24, 0);
    EXPECT_EQ(qarnsim_stored_events(board), 0);
    EXPECT_EQ(read(0x8020), 0u);
    EXPECT_EQ(read(0x800C), 10u);
    EXPECT_EQ(read(0xF030), 0x11u);
}

TEST_F(LinkLayer, SixteenBitAndMultiAccesses) {
    EXPECT_EQ(QARNComm_Write16(comm, 0x8020, 0x1234), 0);
    EXPECT_EQ(QARNComm_Write16(comm, 0x8022, 0xABCD), 0);
    // The lower address holds the low half: 0x1234 at 0x8020 and 0xABCD at 0x8022 read back as
    // 0xABCD1234.
    EXPECT_EQ(read(0x8020), 0xABCD1234u);
    uint16_t half = 0;
    EXPECT_EQ(QARNComm_Read16(comm, 0x8022, &half), 0);
    EXPECT_EQ(half, 0xABCD);
    EXPECT_EQ(QARNComm_Read16(comm, 0x8021, &half), QARNComm_InvalidParam);

    // The read-only address sits in the middle to show that a failure does not stop the list: the
    // third write is still carried out, while the call as a whole returns the error.
    const uint32_t addresses[] = {0x8024, 0xF030, 0x8028};
    const uint32_t values[] = {1, 2, 3};
    int statuses[3] = {};
    EXPECT_EQ(QARNComm_MultiWrite32(comm, addresses, 3, values, statuses), QARNComm_BusError);
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], QARNComm_BusError);
    EXPECT_EQ(statuses[2], 0);
    uint32_t back[3] = {};
    EXPECT_EQ(QARNComm_MultiRead32(comm, addresses, 3, back, statuses), 0);
    EXPECT_EQ(back[0], 1u);
    EXPECT_EQ(back[2], 3u);
}

TEST_F(LinkLayer, FaultsAndForcedBits) {
    uint32_t value = 0;
    // The last argument is the number of accesses to fail. Only matching accesses use it up, so
    // the read of 0x8004 in between leaves one fault pending.
    qarnsim_fail(board, 'r', 0x8000, QARNComm_CommError, 2);
    EXPECT_EQ(QARNComm_Read32(comm, 0x8000, &value), QARNComm_CommError);
    EXPECT_EQ(QARNComm_Read32(comm, 0x8004, &value), 0);  // other addresses unaffected
    EXPECT_EQ(QARNComm_Read32(comm, 0x8000, &value), QARNComm_CommError);
    EXPECT_EQ(QARNComm_Read32(comm, 0x8000, &value), 0);

    // A count of -1 keeps failing until the fault is removed, which the later call with count 0
    // does.
    qarnsim_fail(board, 'w', 0x8000, QARNComm_Timeout, -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(QARNComm_Write32(comm, 0x8000, 1), QARNComm_Timeout);
    qarnsim_fail(board, 'w', 0x8000, 0, 0);
    EXPECT_EQ(QARNComm_Write32(comm, 0x8000, 1), 0);

    qarnsim_force(board, 0x8104, 0x100, 0);  // hold the board not ready
    EXPECT_EQ(read(0x8104) & 0x100, 0u);
    // A mask of 0 lifts the forcing, and the board's own ready bit shows again.
    qarnsim_force(board, 0x8104, 0, 0);
    EXPECT_EQ(read(0x8104) & 0x100, 0x100u);

    // An open fault can only be seen on a fresh open, as a second open of a link in use is refused
    // anyway. The fault has count 1, so the retry succeeds.
    QARNComm_CloseDevice(comm);
    qarnsim_fail(board, 'o', 0, QARNComm_CommError, 1);
    EXPECT_EQ(QARNComm_OpenDevice(0, 0, 0, 0, &comm), QARNComm_CommError);
    ASSERT_EQ(QARNComm_OpenDevice(0, 0, 0, 0, &comm), 0);
    qarnsim_fail(board, 'c', 0, QARNComm_CommError, 1);
    EXPECT_EQ(QARNComm_CloseDevice(comm), QARNComm_CommError);
    EXPECT_EQ(qarnsim_is_open(board), 0);  // the handle is released all the same
    ASSERT_EQ(QARNComm_OpenDevice(0, 0, 0, 0, &comm), 0);
}

// Numbered faults count every link operation on the board, whatever its
// kind, and report the first access they failed.
TEST_F(LinkLayer, NumberedFaults) {
    uint64_t before = 0, after = 0;
    ASSERT_EQ(qarnsim_access_count(board, &before), 0);
    QarnSimAccess hit{};
    // Before any numbered fault has struck there is no access to report.
    EXPECT_EQ(qarnsim_fault_hit(board, &hit), QARNComm_InvalidParam);

    // Only the third access fails: a read, a block transfer, then a write.
    uint32_t value = 0, words[4];
    int count = 0;
    ASSERT_EQ(qarnsim_fail_nth(board, 3, QARNComm_CommError, 1), 0);
    EXPECT_EQ(QARNComm_Read32(comm, 0x8000, &value), 0);
    // The memory is empty, so the transfer ends at once with no words, yet it counts as the second
    // access.
    EXPECT_EQ(QARNComm_MBLTRead(comm, 0, words, sizeof words, &count), QARNComm_Terminated);
    EXPECT_EQ(QARNComm_Write32(comm, 0x8020, 7), QARNComm_CommError);
    EXPECT_EQ(QARNComm_Write32(comm, 0x8020, 7), 0);
    ASSERT_EQ(qarnsim_fault_hit(board, &hit), 0);
    EXPECT_EQ(hit.kind, 'w');
    EXPECT_EQ(hit.address, 0x8020u);

    // From the second on: interrupt operations and closes count as well.
    ASSERT_EQ(qarnsim_fail_nth(board, 2, QARNComm_Timeout, -1), 0);
    EXPECT_EQ(QARNComm_IRQEnable(comm), 0);
    EXPECT_EQ(QARNComm_IRQWait(comm, 0), QARNComm_Timeout);
    int32_t vector = 0;
    EXPECT_EQ(QARNComm_IACKCycle(comm, 1, &vector), QARNComm_Timeout);
    EXPECT_EQ(QARNComm_Read32(comm, 0x8000, &value), QARNComm_Timeout);
    ASSERT_EQ(qarnsim_fault_hit(board, &hit), 0);
    // The acknowledge and the read failed after the wait did, but the record keeps the first hit,
    // the wait.
    EXPECT_EQ(hit.kind, 'i');
    ASSERT_EQ(qarnsim_fail_nth(board, 0, 0, 0), 0);
    EXPECT_EQ(QARNComm_Read32(comm, 0x8000, &value), 0);

    ASSERT_EQ(qarnsim_access_count(board, &after), 0);
    // Four accesses under the first fault, four under the second and one after it was disarmed
    // make nine. Failed accesses count; the qarnsim_ calls do not.
    EXPECT_EQ(after - before, 9u);
    // The accepted counts above are 1, for a single access, and -1, for every access from the
    // numbered one on; 2 is refused.
    EXPECT_EQ(qarnsim_fail_nth(board, 1, QARNComm_CommError, 2), QARNComm_InvalidParam);
}

TEST_F(LinkLayer, AccessLog) {
    qarnsim_log_clear(board);
    QARNComm_Write32(comm, 0x8020, 5);
    read(0x8020);
    const auto entries = log(board);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, 'w');
    EXPECT_EQ(entries[0].address, 0x8020u);
    EXPECT_EQ(entries[0].value, 5u);
    EXPECT_EQ(entries[1].kind, 'r');
    uint32_t peeked = 0;
    qarnsim_peek(board, 0x8020, &peeked);  // the test hooks are not logged
    qarnsim_poke(board, 0x8020, 6);
    EXPECT_EQ(log(board).size(), 2u);
    // Read only after the log size was compared, because this access adds an entry of its own.
    EXPECT_EQ(read(0x8020), 6u);
}

TEST_F(LinkLayer, BlockTransferEndsAtEventBoundariesAndTheEventLimit) {
    QARNComm_Write32(comm, 0xEF00, 0x10);  // event-aligned readout
    QARNComm_Write32(comm, 0xEF1C, 2);     // two events per transfer
    push({4, 1, 1, 1});
    push({6, 2, 2, 2, 2, 2});
    push({5, 3, 3, 3, 3});
    // The register gives the size in bytes of the next event alone: 4 words are 16 bytes, not the
    // 60 bytes of all three events.
    EXPECT_EQ(read(0x814C), 16u);

    uint32_t buffer[64] = {};
    int words = 0;
    EXPECT_EQ(QARNComm_MBLTRead(comm, 0, buffer, sizeof buffer, &words), QARNComm_Terminated);
    // The buffer has room for all 15 words, but the limit of two events ends the transfer after 4
    // + 6 = 10. Word 4 is then the length word of the second event.
    EXPECT_EQ(words, 10);
    EXPECT_EQ(buffer[4], 6u);
    EXPECT_EQ(read(0x814C), 20u);

    // Exactly the bytes asked for: the board does not end the transfer.
    EXPECT_EQ(QARNComm_MBLTRead(comm, 0, buffer, 20, &words), 0);
    EXPECT_EQ(words, 5);
    // With nothing stored, a transfer is not an error: it ends as terminated with a count of 0.
    EXPECT_EQ(QARNComm_MBLTRead(comm, 0, buffer, sizeof buffer, &words), QARNComm_Terminated);
    EXPECT_EQ(words, 0);
    EXPECT_EQ(read(0x814C), 0u);
}

TEST_F(LinkLayer, BlockTransferPiecesAndStreaming) {
    QARNComm_Write32(comm, 0xEF00, 0x10);
    push({6, 1, 2, 3, 4, 5});
    uint32_t buffer[16] = {};
    int words = 0;
    // An event larger than the transfer comes in pieces.
    EXPECT_EQ(QARNComm_MBLTRead(comm, 0, buffer, 16, &words), 0);
    EXPECT_EQ(words, 4);
    // Four of the six words are gone, so the register now gives the remaining two, 8 bytes. The
    // next transfer brings 4 and 5, and stops at the event's end.
    EXPECT_EQ(read(0x814C), 8u);
    EXPECT_EQ(QARNComm_MBLTRead(comm, 0, buffer, 64, &words), QARNComm_Terminated);
    EXPECT_EQ(words, 2);
    EXPECT_EQ(buffer[1], 5u);

    // Without event alignment the words stream across events.
    QARNComm_Write32(comm, 0xEF00, 0);
    push({4, 1, 1, 1});
    push({4, 2, 2, 2});
    EXPECT_EQ(QARNComm_MBLTRead(comm, 0, buffer, 24, &words), 0);
    // 24 bytes are six words: the whole first event and the first two words of the second, so
    // buffer[5] is the word after the second event's length.
    EXPECT_EQ(words, 6);
    EXPECT_EQ(buffer[5], 2u);

    qarnsim_fail(board, 'b', 0, QARNComm_CommError, 1);
    EXPECT_EQ(QARNComm_MBLTRead(comm, 0, buffer, 64, &words), QARNComm_CommError);
}

TEST_F(LinkLayer, BoardInterrupt) {
    EXPECT_EQ(QARNComm_IRQWait(comm, 5), QARNComm_Timeout);
    QARNComm_Write32(comm, 0xEF14, 0x55);
    // The register holds one less than the number of events that raises the interrupt: with 1, a
    // single event leaves the wait to time out and the second one ends it.
    QARNComm_Write32(comm, 0xEF18, 1);  // two events
    QARNComm_Write32(comm, 0xEF00, 0x08);
    push({4, 0, 0, 0});
    EXPECT_EQ(QARNComm_IRQWait(comm, 5), QARNComm_Timeout);
    push({4, 0, 0, 0});
    EXPECT_EQ(QARNComm_IRQWait(comm, 5), 0);

    // Release on a register access: the interrupt stays until the data is read.
    int32_t vector = 0;
    EXPECT_EQ(QARNComm_IACKCycle(comm, 1, &vector), 0);
    EXPECT_EQ(vector, 0x55);
    EXPECT_EQ(QARNComm_IRQWait(comm, 5), 0);
    // Emptying the memory takes away the cause of the request, which the acknowledge alone did
    // not.
    QARNComm_Write32(comm, 0xEF28, 0);
    EXPECT_EQ(QARNComm_IRQWait(comm, 5), QARNComm_Timeout);

    // Release on acknowledge: quiet until the link is re-armed.
    QARNComm_Write32(comm, 0xEF00, 0x88);
    push({4, 0, 0, 0});
    push({4, 0, 0, 0});
    EXPECT_EQ(QARNComm_IRQWait(comm, 5), 0);
    EXPECT_EQ(QARNComm_IACKCycle(comm, 1, &vector), 0);
    EXPECT_EQ(QARNComm_IRQWait(comm, 5), QARNComm_Timeout);
    // The two events are still stored, so re-arming raises the request again without new data.
    QARNComm_IRQEnable(comm);
    EXPECT_EQ(QARNComm_IRQWait(comm, 5), 0);
}

TEST_F(LinkLayer, InterruptWaitWakesWhenRaised) {
    // The checks before join are non-fatal on purpose of need: a fatal one would return with the
    // thread still joinable, and destroying it then ends the program.
    std::thread raiser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        qarnsim_raise_irq(board);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QARNComm_IRQWait(comm, 5000), 0);
    // The bound lies below the 5 second timeout, so a wait that slept through the interrupt cannot
    // meet it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    raiser.join();
    int32_t vector = 0;
    EXPECT_EQ(QARNComm_IACKCycle(comm, 1, &vector), 0);
    EXPECT_EQ(QARNComm_IRQWait(comm, 5), QARNComm_Timeout);
}

TEST_F(LinkLayer, VmeInterruptsOfABridge) {
    QarnSimBoard description{};
    description.linkType = 1;
    description.linkNumber = 3;
    description.vmeBaseAddress = 0x32100000;
    const int vmeBoard = attach(description);
    int vme = -1;
    ASSERT_EQ(QARNComm_OpenDevice(1, 3, 0, 0x32100000, &vme), 0);
    // Starts at a value that is neither a valid handle nor the -1 a failed query leaves, so an
    // output left unwritten would show.
    int32_t bridge = -2;
    EXPECT_EQ(QARNComm_Info(vme, 5, &bridge), 0);
    EXPECT_GE(bridge, 0);
    int32_t none = 0;
    EXPECT_NE(QARNComm_Info(comm, 5, &none), 0);  // a USB board has no bridge
    EXPECT_EQ(none, -1);

    int waited = -1;
    EXPECT_EQ(QARNComm_VMEIRQWait(1, 3, 0, 0xFF, 5, &waited), QARNComm_Timeout);
    QARNComm_Write32(vme, 0xEF14, 0xAB);
    QARNComm_Write32(vme, 0xEF00, 0x80 | 3);  // level 3, release on acknowledge
    uint32_t event[] = {4, 0, 0, 0};
    qarnsim_push(vmeBoard, event, 4);
    // Bit n of the mask stands for level n, so a wait for level 4 does not see the level 3
    // request. No event number was set on this board, and one event is enough.
    EXPECT_EQ(QARNComm_VMEIRQWait(1, 3, 0, 1u << 4, 5, &waited), QARNComm_Timeout);
    EXPECT_EQ(QARNComm_VMEIRQWait(1, 3, 0, 1u << 3, 5, &waited), 0);
    EXPECT_EQ(waited, bridge);
    uint8_t mask = 0;
    EXPECT_EQ(QARNComm_VMEIRQCheck(bridge, &mask), 0);
    EXPECT_EQ(mask, 1u << 3);
    uint32_t vector = 0;
    // Acknowledging a level without a request fails and leaves the level 3 request standing for
    // the next call.
    EXPECT_EQ(QARNComm_VMEIACKCycle32(bridge, 2, &vector), QARNComm_BusError);
    EXPECT_EQ(QARNComm_VMEIACKCycle32(bridge, 3, &vector), 0);
    EXPECT_EQ(vector, 0xABu);
    EXPECT_EQ(read(0xEF00) & 0x7, 0u);  // acknowledged: level cleared until re-armed
    EXPECT_EQ(QARNComm_VMEIRQCheck(bridge, &mask), 0);
    EXPECT_EQ(mask, 0u);
    QARNComm_CloseDevice(vme);
}

TEST_F(LinkLayer, ConcurrentAccessesOfManyThreads) {
    const int second = attach(QARN_DGTZ_FAMILY_BIRCH, 1);
    int comm2 = -1;
    ASSERT_EQ(QARNComm_OpenDevice(0, 1, 0, 0, &comm2), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Odd threads share one handle and even threads the other, so both the same board and
            // different boards are accessed at once. Each thread has its own register, from 0x8020
            // to 0x802C, so it must read back exactly what it wrote.
            const int h = t % 2 ? comm : comm2;
            const uint32_t address = 0x8020 + 4 * static_cast<uint32_t>(t);
            for (uint32_t i = 0; i < 2000; ++i) {
                uint32_t value = 0;
                ASSERT_EQ(QARNComm_Write32(h, address, i), 0);
                ASSERT_EQ(QARNComm_Read32(h, address, &value), 0);
                ASSERT_EQ(value, i);
            }
        });
    }
    // The threads use comm2 and the fixture by reference, so they must finish before the handle is
    // closed.
    for (auto& t : threads) t.join();
    QARNComm_CloseDevice(comm2);
    (void)second;
}

// Uses no fixture: the reset brings back the simulator's default boards, which are what is tested.
// In that set a board's link number equals its family code, so the loop variable serves both for
// the search and as the expected family.
TEST(DefaultSet, HoldsEveryFamily) {
    qarnsim_reset();
    for (int family : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13}) {
        const int id = qarnsim_find(0, family, 0, 0);
        ASSERT_GE(id, 0) << family;
        QarnSimBoard description{};
        qarnsim_describe(id, &description);
        EXPECT_EQ(description.familyCode, family);
    }
    EXPECT_GE(qarnsim_find(1, 1, 0, 0x32100000), 0);
}

}  // namespace
