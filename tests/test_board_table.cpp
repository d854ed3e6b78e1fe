// Board table, handle check, register helpers and status translation.
#include <atomic>
#include <chrono>
#include <thread>

#include "QARNComm.h"
#include "sim_fixture.hpp"

namespace {

using BoardTable = SimTest;

// The mapping is many-to-one, so a status cannot be recovered from its code. Statuses -1 and -2
// both become -1, while -3, -12, -13 and the out-of-table values 1, 1000 and -1000 all become -2.
TEST(StatusTranslation, FollowsTheTable) {
    const struct {
        int status, code;
    } rows[] = {{0, 0},    {-1, -1},  {-2, -1},  {-3, -2},   {-4, -3},   {-5, -4},
                {-6, -5},  {-7, -18}, {-8, -24}, {-9, -6},   {-10, -25}, {-11, -17},
                {-12, -2}, {-13, -2}, {1, -2},   {1000, -2}, {-1000, -2}};
    // The streamed status identifies the failing row, which the code alone could not, since
    // several rows expect the same one.
    for (const auto& row : rows)
        EXPECT_EQ(COMMON_TraslateErrorCode(row.status), row.code) << row.status;
}

// The two lookups do not cover the same codes: -31 has a name but no text. Callers that print the
// text have to allow for a null pointer even when the name is known.
TEST(ResultCodes, NamesAndTexts) {
    EXPECT_STREQ(QARN_DGTZ_ErrorCodeText(-21), "The vent is invalid");
    EXPECT_STREQ(QARN_DGTZ_ErrorCodeName(-17), "QARN_DGTZ_FunctionNotAllowed");
    EXPECT_EQ(QARN_DGTZ_ErrorCodeText(-12), nullptr);
    EXPECT_EQ(QARN_DGTZ_ErrorCodeText(-31), nullptr);
    EXPECT_STREQ(QARN_DGTZ_ErrorCodeName(-31), "QARN_DGTZ_InvalidSamplingFrequency");
}

// The channel replaces bits 8 to 11 instead of being added or ORed in. That is why 0x1380 with
// channel 0 goes back to 0x1080; an OR would leave it at 0x1380.
TEST(ChannelAddress, ReplacesTheChannelNibble) {
    EXPECT_EQ(COMMON_GetChannelAddress(0x1080, 3), 0x1380u);
    EXPECT_EQ(COMMON_GetChannelAddress(0x1380, 0), 0x1080u);
    // The upper sixteen bits do not count: 0xFFFF0005 has 18 bits set, but the result is 2, from
    // the 0x0005 half.
    EXPECT_EQ(COMMON_GetNumberOfBits(0xFFFF0005), 2);
}

TEST_F(BoardTable, HandleCheck) {
    // Before the first open, each record must be free with a link handle of -1, the same state a
    // close has to restore.
    for (const auto& board : DigitizerTable) {
        EXPECT_EQ(board.InUse, 0);
        EXPECT_EQ(board.CommHandle, -1);
    }
    attach(QARN_DGTZ_FAMILY_CEDAR);
    const int h = open();
    uint32_t value = 0;
    // The value h + 1 is a plausible number with no open board behind it, so a range check alone
    // would not refuse it. The negative and the huge value must be refused before they are used as
    // an index.
    for (int bad : {-1, 100, h + 1, 1 << 30})
        EXPECT_EQ(QARN_DGTZ_ReadRegister(bad, 0x8000, &value), QARN_DGTZ_InvalidHandle) << bad;
    EXPECT_EQ(QARN_DGTZ_ReadRegister(h, 0x8000, &value), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_CloseDigitizer(h), QARN_DGTZ_Success);
    // The number that worked just before is refused once the board is closed, and a second close
    // reports the same error instead of touching the link again.
    EXPECT_EQ(QARN_DGTZ_ReadRegister(h, 0x8000, &value), QARN_DGTZ_InvalidHandle);
    EXPECT_EQ(QARN_DGTZ_CloseDigitizer(h), QARN_DGTZ_InvalidHandle);
}

TEST_F(BoardTable, RegisterAccessTranslatesStatuses) {
    const int board = attach(QARN_DGTZ_FAMILY_CEDAR);
    const int h = open();
    EXPECT_EQ(QARN_DGTZ_WriteRegister(h, 0x8020, 42), QARN_DGTZ_Success);
    uint32_t value = 0;
    EXPECT_EQ(QARN_DGTZ_ReadRegister(h, 0x8020, &value), QARN_DGTZ_Success);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(QARN_DGTZ_WriteRegister(h, 0x8021, 1), QARN_DGTZ_InvalidParam);  // unaligned
    EXPECT_EQ(QARN_DGTZ_WriteRegister(h, 0xF030, 1), QARN_DGTZ_CommError);     // read-only
    // The last argument is how many matching accesses fail, here one. The simulator returns a
    // link-level status, and the caller must see its translated counterpart.
    qarnsim_fail(board, 'r', 0x8020, QARNComm_Timeout, 1);
    EXPECT_EQ(QARN_DGTZ_ReadRegister(h, 0x8020, &value), QARN_DGTZ_Timeout);
}

// A failing link close is reported, but the record is given back all the same. A caller must
// therefore not retry with the old handle: the next open may already have received that number, as
// the last line shows.
TEST_F(BoardTable, CloseFailureStillFreesTheRecord) {
    const int board = attach(QARN_DGTZ_FAMILY_CEDAR);
    const int h = open();
    // The link handle is copied now because the close resets the field to -1; the later comparison
    // proves that there was a real link to lose.
    const int comm = DigitizerTable[h].CommHandle;
    qarnsim_fail(board, 'c', 0, QARNComm_CommError, 1);
    EXPECT_EQ(QARN_DGTZ_CloseDigitizer(h), QARN_DGTZ_CommError);
    EXPECT_EQ(DigitizerTable[h].InUse, 0);
    EXPECT_EQ(DigitizerTable[h].CommHandle, -1);
    EXPECT_NE(comm, -1);
    EXPECT_EQ(open(), h);
}

TEST_F(BoardTable, BitMaskHelpers) {
    const int board = attach(QARN_DGTZ_FAMILY_CEDAR);
    const int h = open();
    uint32_t value = 0;
    // Traced through the three helpers: 0xF0 with 0x0F set gives 0xFF, clearing 0x30 gives 0xCF,
    // and writing 0x500 under mask 0xF00 replaces just that nibble, giving 0x5CF.
    QARN_DGTZ_WriteRegister(h, 0x8020, 0xF0);
    EXPECT_EQ(COMMON_SetRegisterBitMask(h, 0x8020, 0x0F), 0);
    EXPECT_EQ(COMMON_ClearRegisterBitMask(h, 0x8020, 0x30), 0);
    EXPECT_EQ(COMMON_WriteRegisterBitMask(h, 0x8020, 0x500, 0xF00), 0);
    QARN_DGTZ_ReadRegister(h, 0x8020, &value);
    EXPECT_EQ(value, 0x5CFu);

    // Three failures serve three helpers, one read each. Setting and clearing replace the link
    // status with a read-failure code, whereas the masked write hands the link status through
    // untranslated, so callers cannot treat the three results alike.
    qarnsim_fail(board, 'r', 0x8020, QARNComm_CommError, 3);
    EXPECT_EQ(COMMON_SetRegisterBitMask(h, 0x8020, 1), QARN_DGTZ_ReadRegisterFail);
    EXPECT_EQ(COMMON_ClearRegisterBitMask(h, 0x8020, 1), QARN_DGTZ_ReadRegisterFail);
    EXPECT_EQ(COMMON_WriteRegisterBitMask(h, 0x8020, 1, 1), QARNComm_CommError);  // raw
    // The read failures are used up by now, so each helper gets past its read and fails at the
    // write instead.
    qarnsim_fail(board, 'w', 0x8020, QARNComm_BusError, 3);
    EXPECT_EQ(COMMON_SetRegisterBitMask(h, 0x8020, 1), QARN_DGTZ_WriteRegisterFail);
    EXPECT_EQ(COMMON_ClearRegisterBitMask(h, 0x8020, 1), QARN_DGTZ_WriteRegisterFail);
    EXPECT_EQ(COMMON_WriteRegisterBitMask(h, 0x8020, 1, 1), QARNComm_BusError);
}

TEST_F(BoardTable, WaitForBits) {
    const int board = attach(QARN_DGTZ_FAMILY_CEDAR);
    const int h = open();
    QARN_DGTZ_WriteRegister(h, 0x8020, 0x5);
    // With 0x5 in the register, bits 0 and 2 are set and bits 1 and 3 clear. Mask 0x5 is thus
    // satisfied when waiting for 1, and mask 0xA when waiting for 0.
    EXPECT_EQ(COMMON_WaitBITStatus(h, 0x8020, 0x5, 1), 0);
    EXPECT_EQ(COMMON_WaitBITStatus(h, 0x8020, 0xA, 0), 0);

    // Clearing the log makes its size equal to the number of polls made by the wait below.
    qarnsim_log_clear(board);
    const auto start = std::chrono::steady_clock::now();
    // Bit 1 is clear in 0x5 and nothing changes it, so the wait runs to its limit of 800 reads.
    // The time bound of 700 ms is looser than one millisecond per read, but still catches a loop
    // that polls without pausing.
    EXPECT_EQ(COMMON_WaitBITStatus(h, 0x8020, 0x2, 1), QARN_DGTZ_Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_EQ(log(board).size(), 800u);

    // A failed read ends the wait at once with the translated status; it is not counted as one
    // more unsuccessful poll.
    qarnsim_fail(board, 'r', 0x8020, QARNComm_InvalidParam, 1);
    EXPECT_EQ(COMMON_WaitBITStatus(h, 0x8020, 0x2, 1), QARN_DGTZ_InvalidParam);
}

TEST_F(BoardTable, SerialInterfaceAccess) {
    const int board = attach(QARN_DGTZ_FAMILY_CEDAR);
    const int h = open();
    qarnsim_log_clear(board);
    EXPECT_EQ(COMMON_WriteSPIRegister(h, 2, 0x12, 0x34), 0);
    // Channel 2 shows up as the third hex digit: 0x10B4 becomes 0x12B4. One serial write costs one
    // access to that register and one to 0x12B8, which is also where a read picks up its data.
    EXPECT_EQ(writesTo(board, 0x12B4), 1);
    EXPECT_EQ(writesTo(board, 0x12B8), 1);
    uint32_t data = 0;
    qarnsim_poke(board, 0x12B8, 0x77);
    EXPECT_EQ(COMMON_ReadSPIRegister(h, 2, 0x12, &data), 0);
    EXPECT_EQ(data, 0x77u);
    EXPECT_EQ(COMMON_WaitSPIFree(h, 2), 0);

    // An interface that stays busy ends the access after the bounded wait.
    qarnsim_force(board, 0x1288, 0x4, 0x4);
    qarnsim_log_clear(board);
    // The busy check comes before the first write, so a busy interface is left alone and 0x12B4
    // sees no access. Both transfers report the expired wait as a communication error, while the
    // wait called directly reports a timeout.
    EXPECT_EQ(COMMON_WriteSPIRegister(h, 2, 0x12, 0x34), QARN_DGTZ_CommError);
    EXPECT_EQ(writesTo(board, 0x12B4), 0);
    EXPECT_EQ(COMMON_ReadSPIRegister(h, 2, 0x12, &data), QARN_DGTZ_CommError);
    EXPECT_EQ(COMMON_WaitSPIFree(h, 2), QARN_DGTZ_Timeout);
}

TEST_F(BoardTable, ThreadsHammeringRegistersOfOneAndOfTwoBoards) {
    attach(QARN_DGTZ_FAMILY_CEDAR, 0);
    attach(QARN_DGTZ_FAMILY_ALDER, 1);
    const int a = open(0), b = open(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([=] {
            const int h = t < 3 ? a : b;  // three threads share board a
            // Each thread has its own register, 0x8020 to 0x802C in steps of 4. No thread may
            // overwrite another's value, so a mismatch means that accesses were mixed up.
            const uint32_t address = 0x8020 + 4 * static_cast<uint32_t>(t);
            for (uint32_t i = 0; i < 3000; ++i) {
                uint32_t value = 0;
                // A failed ASSERT returns from this lambda only, so one thread stops while the
                // others carry on until the joins.
                ASSERT_EQ(QARN_DGTZ_WriteRegister(h, address, i), QARN_DGTZ_Success);
                ASSERT_EQ(QARN_DGTZ_ReadRegister(h, address, &value), QARN_DGTZ_Success);
                ASSERT_EQ(value, i);
            }
        });
    }
    for (auto& t : threads) t.join();
}

// Opens and closes from several threads at once: each thread has boards of
// its own, and all of them contend for one more.  No two opens may share a
// record, no link may stay open behind a record, and afterwards every board
// opens again.
TEST_F(BoardTable, ThreadsOpeningAndClosingBoards) {
    constexpr int kThreads = 4, kOwnBoards = 2, kRounds = 40;
    constexpr int kContested = kThreads * kOwnBoards;
    std::vector<int> sims;
    // The bound is inclusive: links 0 to 7 are the threads' own boards and link 8 is the contested
    // one, nine in all.
    for (int link = 0; link <= kContested; ++link)
        sims.push_back(attach(QARN_DGTZ_FAMILY_CEDAR, link));
    std::atomic<int> contestedOpens{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while earlier threads
        // are still running.
        threads.emplace_back([t, &contestedOpens] {
            for (int round = 0; round < kRounds; ++round) {
                int handles[kOwnBoards + 1];
                // Links are split by thread, so thread 3 uses 6 and 7. Nobody else opens those,
                // and hence these opens must succeed in every round.
                for (int i = 0; i < kOwnBoards; ++i)
                    ASSERT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, t * kOwnBoards + i, 0, 0,
                                                      &handles[i]),
                              QARN_DGTZ_Success);
                int& contested = handles[kOwnBoards];
                const QARN_DGTZ_ErrorCode result =
                    QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, kContested, 0, 0, &contested);
                ASSERT_TRUE(result == QARN_DGTZ_Success || result == QARN_DGTZ_AlreadyOpen)
                    << result;
                if (result == QARN_DGTZ_Success) ++contestedOpens;
                // The contested handle is closed only by the thread whose open succeeded. After a
                // refusal, that slot holds no handle this thread may close.
                const int opened = result == QARN_DGTZ_Success ? kOwnBoards + 1 : kOwnBoards;
                for (int i = 0; i < opened; ++i)
                    ASSERT_EQ(QARN_DGTZ_CloseDigitizer(handles[i]), QARN_DGTZ_Success);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Without this check the test could pass even if the contested open had been refused every
    // time.
    EXPECT_GT(contestedOpens.load(), 0);
    for (const auto& record : DigitizerTable) EXPECT_EQ(record.InUse, 0);
    for (int sim : sims) EXPECT_EQ(qarnsim_is_open(sim), 0) << "board " << sim;
    // These boards stay open while the loop goes on, so all nine need records at the same time.
    for (int link = 0; link <= kContested; ++link) {
        const int h = open(link);
        ASSERT_GE(h, 0) << "link " << link;
        EXPECT_EQ(DigitizerTable[h].InUse, 1);
    }
}

// Two threads closing one board: one closes it, the other finds the record
// free; the link is closed once.
TEST_F(BoardTable, TwoThreadsClosingOneBoard) {
    // The check and the release of a record have to act as one step. If both threads could pass
    // the check first, both would report success and the count would reach 2.
    const int sim = attach(QARN_DGTZ_FAMILY_CEDAR);
    for (int round = 0; round < 50; ++round) {
        const int h = open();
        std::atomic<int> closed{0};
        auto closer = [h, &closed] {
            const QARN_DGTZ_ErrorCode result = QARN_DGTZ_CloseDigitizer(h);
            EXPECT_TRUE(result == QARN_DGTZ_Success || result == QARN_DGTZ_InvalidHandle);
            if (result == QARN_DGTZ_Success) ++closed;
        };
        std::thread a(closer), b(closer);
        a.join();
        b.join();
        ASSERT_EQ(closed.load(), 1);
        ASSERT_EQ(qarnsim_is_open(sim), 0);
    }
}

}  // namespace
