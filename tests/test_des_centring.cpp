// Switching a Fir board to dual-edge sampling: the baseline centring of
// the odd channels runs on software-triggered events read from the board.
// The events are stored in the board's output memory beforehand; the board
// gives them back in order, one per block transfer.
#include "sim_fixture.hpp"

namespace {

constexpr uint32_t kBoardConfig = 0x8000;
constexpr uint32_t kDesBit = 1u << 12;

class DesCentring : public SimTest {
  protected:
    // A Fir VME board (eight channels, DES mode off), opened.
    static int openFir(int* board) {
        *board = attach(QARN_DGTZ_FAMILY_FIR);
        return open();
    }

    // Stores one event of the eight-bit plain format: every channel of the
    // mask gets `samples` bytes; channel ch's bytes are all means[ch].
    static void pushEvent(int board, uint32_t mask, uint32_t samples,
                          const std::vector<uint8_t>& means) {
        std::vector<uint8_t> body;
        for (uint32_t ch = 0; ch < 8; ++ch)
            if (mask & (1u << ch)) body.insert(body.end(), samples, means[ch]);
        // An event without samples still has one body word, shared by more
        // channels than it has bytes.
        if (body.empty()) body.assign(4, 0);
        while (body.size() % 4) body.push_back(0);
        const auto bodyWords = static_cast<uint32_t>(body.size() / 4);
        std::vector<uint32_t> words = {0xA0000000u | (4 + bodyWords), mask, 1, 0};
        for (uint32_t w = 0; w < bodyWords; ++w)
            words.push_back(body[4 * w] | body[4 * w + 1] << 8 | body[4 * w + 2] << 16 |
                            uint32_t{body[4 * w + 3]} << 24);
        ASSERT_EQ(qarnsim_push(board, words.data(), words.size()), 0);
    }
};

const std::vector<uint8_t> kCentred(8, 127);

TEST_F(DesCentring, CentredChannelsSwitchAtOnce) {
    int board = -1;
    const int h = openFir(&board);
    ASSERT_EQ(DigitizerTable[h].Model, QARN_DGTZ_MODEL_BIRCH_VME);
    pushEvent(board, 0xAA, 16, {0, 128, 0, 127, 0, 128, 0, 127});
    qarnsim_log_clear(board);

    ASSERT_EQ(QARN_DGTZ_SetDESMode(h, QARN_DGTZ_ENABLE), QARN_DGTZ_Success);
    EXPECT_EQ(peek(board, kBoardConfig) & kDesBit, kDesBit);
    EXPECT_EQ(DigitizerTable[h].Model, QARN_DGTZ_MODEL_FIR_VME);
    EXPECT_EQ(peek(board, 0x8120), 0xAAu);       // the odd channels, as the centring left them
    EXPECT_EQ(peek(board, 0x8100) & 0x4, 0x4u);  // acquisition left running
    for (uint32_t ch = 1; ch < 8; ch += 2) EXPECT_EQ(writesTo(board, 0x1098 + 0x100 * ch), 0);

    ASSERT_EQ(QARN_DGTZ_SetDESMode(h, QARN_DGTZ_DISABLE), QARN_DGTZ_Success);
    EXPECT_EQ(peek(board, kBoardConfig) & kDesBit, 0u);
    EXPECT_EQ(DigitizerTable[h].Model, QARN_DGTZ_MODEL_BIRCH_VME);
}

TEST_F(DesCentring, OffsetsStepTowardsTheCentre) {
    int board = -1;
    const int h = openFir(&board);
    ASSERT_EQ(QARN_DGTZ_SetChannelDCOffset(h, 1, 0x8000), 0);
    ASSERT_EQ(QARN_DGTZ_SetChannelDCOffset(h, 3, 0x8000), 0);
    ASSERT_EQ(QARN_DGTZ_SetChannelDCOffset(h, 5, 50), 0);
    // Channel 1 reads high, channel 3 low, channel 5 low near the DAC's end;
    // an event with no samples tells nothing; then all are centred.
    pushEvent(board, 0xAA, 16, {0, 129, 0, 126, 0, 100, 0, 127});
    pushEvent(board, 0xFF, 0, kCentred);
    pushEvent(board, 0xAA, 16, kCentred);

    ASSERT_EQ(QARN_DGTZ_SetDESMode(h, QARN_DGTZ_ENABLE), QARN_DGTZ_Success);
    EXPECT_EQ(peek(board, 0x1198), 0x8000u + 100);
    EXPECT_EQ(peek(board, 0x1398), 0x8000u - 100);
    EXPECT_EQ(peek(board, 0x1598), 0u);     // clamped at the bottom of the range
    EXPECT_EQ(writesTo(board, 0x1798), 0);  // centred from the start: left alone
}

TEST_F(DesCentring, FailedCentringLeavesDesModeOff) {
    int board = -1;
    const int h = openFir(&board);
    qarnsim_fail(board, 'b', 0, QARNComm_CommError, -1);
    EXPECT_EQ(QARN_DGTZ_SetDESMode(h, QARN_DGTZ_ENABLE), QARN_DGTZ_CommError);
    EXPECT_EQ(peek(board, kBoardConfig) & kDesBit, 0u);
    EXPECT_EQ(DigitizerTable[h].Model, QARN_DGTZ_MODEL_BIRCH_VME);
    qarnsim_fail(board, 'b', 0, 0, 0);

    // An event that does not decode ends the centring with the decoder's
    // code; its record is released (the sanitizer checks for leaks).
    qarnsim_clear();
    const int second = openFir(&board);
    pushEvent(board, 0x00, 16, kCentred);
    EXPECT_EQ(QARN_DGTZ_Calibrate(second), QARN_DGTZ_InvalidEvent);
    EXPECT_EQ(peek(board, kBoardConfig) & kDesBit, 0u);

    // A board in DES mode centres with DES mode off and stays there when
    // the centring fails.
    qarnsim_clear();
    const int third = openFir(&board);
    pushEvent(board, 0xAA, 16, kCentred);
    ASSERT_EQ(QARN_DGTZ_SetDESMode(third, QARN_DGTZ_ENABLE), QARN_DGTZ_Success);
    qarnsim_fail(board, 'b', 0, QARNComm_CommError, -1);
    EXPECT_EQ(QARN_DGTZ_Calibrate(third), QARN_DGTZ_CommError);
    EXPECT_EQ(peek(board, kBoardConfig) & kDesBit, 0u);
    EXPECT_EQ(DigitizerTable[third].Model, QARN_DGTZ_MODEL_BIRCH_VME);
    qarnsim_fail(board, 'b', 0, 0, 0);
}

TEST_F(DesCentring, InspectionShowsOnlyEnabledChannels) {
    const int board = attach(QARN_DGTZ_FAMILY_CEDAR);
    const int h = open();
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(h, 0x05), 0);
    ASSERT_EQ(QARN_DGTZ_SetAnalogInspectionMonParams(h, 0x07, 0, QARN_DGTZ_AM_MAGNIFY_2X,
                                                     QARN_DGTZ_AM_INSPECTORINVERTER_P_1X),
              0);
    EXPECT_EQ(peek(board, 0x8150), 0x05u | 1u << 20);
    qarnsim_clear();
    QarnSimBoard description{};
    description.familyCode = QARN_DGTZ_FAMILY_CEDAR;
    description.firmwareRevision = 0x1A058010;  // pulse-processing firmware: no inspection output
    attach(description);
    const int dpp = open();
    EXPECT_EQ(QARN_DGTZ_SetAnalogInspectionMonParams(dpp, 1, 0, QARN_DGTZ_AM_MAGNIFY_1X,
                                                     QARN_DGTZ_AM_INSPECTORINVERTER_P_1X),
              QARN_DGTZ_FunctionNotAllowed);
}

}  // namespace
