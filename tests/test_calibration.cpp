// Converter calibrations and the start-up routines that load calibration
// data: Ebony, Myrtle and Olive, end to end on the simulated boards.
#include "sim_fixture.hpp"

namespace {

constexpr uint32_t kBoardConfig = 0x8000;
constexpr uint32_t kDesBit = 1u << 12;
constexpr uint32_t kCalibrationControl = 0x809C;

class Calibration : public SimTest {
  protected:
    // Values come back in the order they were written, so comparing the whole vector checks their
    // number and order as well. The log keeps growing until it is cleared, so clear it first to
    // see a single operation.
    static std::vector<uint32_t> writtenValues(int board, uint32_t address) {
        std::vector<uint32_t> values;
        for (const auto& a : log(board))
            if (a.kind == 'w' && a.address == address) values.push_back(a.value);
        return values;
    }
};

// The Olive calibration page as the board's flash holds it.
std::vector<uint8_t> oliveCalibrationPage(int handle) {
    // Reads page 5. The 264 in the descriptor and the size of the buffer must agree, because the
    // read gets only a bare pointer.
    FlashDescriptor flash{handle, 0xEF30, 0xEF2C, 0, 4, 264};
    std::vector<uint8_t> page(264);
    EXPECT_EQ(ReadFlashPage(&flash, page.data(), 5), 0);
    return page;
}

// The bytes are promoted to int before the shift, so the result lies in 0 to 65535 and is never
// negative: 0x7F, 0x10 gives 0x7F10. The caller must ensure that at + 1 is within the vector.
int32_t bigEndian16(const std::vector<uint8_t>& bytes, size_t at) {
    return (bytes[at] << 8) | bytes[at + 1];
}

TEST_F(Calibration, OnlyBoardsWithCalibratedConvertersCalibrate) {
    const struct {
        int family;
        QARN_DGTZ_ErrorCode code;
    } cases[] = {
        {QARN_DGTZ_FAMILY_CEDAR, QARN_DGTZ_FunctionNotAllowed},
        {QARN_DGTZ_FAMILY_HAZEL, QARN_DGTZ_FunctionNotAllowed},
        {QARN_DGTZ_FAMILY_EBONY, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_MYRTLE, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_OLIVE, QARN_DGTZ_Success},
    };
    for (const auto& c : cases) {
        // Removing the previous case's board makes sure that the open below finds the family under
        // test.
        qarnsim_clear();
        attach(c.family);
        const int h = open();
        EXPECT_EQ(QARN_DGTZ_Calibrate(h), c.code) << "family " << c.family;
    }
    EXPECT_EQ(QARN_DGTZ_Calibrate(100), QARN_DGTZ_InvalidHandle);
}

TEST_F(Calibration, EbonyWaitsForEveryConverter) {
    const int board = attach(QARN_DGTZ_FAMILY_EBONY);  // 16 converter channels
    const int h = open();
    qarnsim_log_clear(board);
    ASSERT_EQ(Ebony_Calibrate(h), QARN_DGTZ_Success);
    // A single start write of 0 serves all sixteen converters; the waiting is then done channel by
    // channel.
    EXPECT_EQ(writtenValues(board, kCalibrationControl), std::vector<uint32_t>{0});
    for (uint32_t ch = 0; ch < 16; ++ch) {
        int reads = 0;
        for (const auto& a : log(board))
            if (a.kind == 'r' && a.address == 0x1088 + 0x100 * ch) ++reads;
        EXPECT_GE(reads, 2) << "channel " << ch;  // the serial interface, then bit 3
    }

    // Channel 5 has its status at 0x1088 + 0x500 = 0x1588. Holding its bit 3 at 0 shows that one
    // stuck converter is enough to fail the whole calibration.
    qarnsim_force(board, 0x1588, 1u << 3, 0);  // converter 5 never finishes
    EXPECT_EQ(Ebony_Calibrate(h), QARN_DGTZ_Timeout);
}

TEST_F(Calibration, MyrtleTimeoutSwitchesDesOff) {
    const int board = attach(QARN_DGTZ_FAMILY_MYRTLE);
    const int h = open();
    qarnsim_force(board, 0x1388, 1u << 6, 0);  // converter 3 never finishes
    qarnsim_log_clear(board);
    EXPECT_EQ(QARN_DGTZ_SetDESMode(h, QARN_DGTZ_ENABLE), QARN_DGTZ_Timeout);
    // The single value 2 in the control register proves that the calibration was started. The mode
    // bit is clear again afterwards, so a timeout does not leave the board in a half-calibrated
    // DES mode.
    EXPECT_EQ(peek(board, kBoardConfig) & kDesBit, 0u);
    EXPECT_EQ(writtenValues(board, kCalibrationControl), std::vector<uint32_t>{2});

    // A DES switch whose mode update fails reports that failure as it is.
    qarnsim_force(board, 0x1388, 0, 0);
    qarnsim_fail(board, 'w', kBoardConfig, QARNComm_CommError, 1);
    EXPECT_EQ(QARN_DGTZ_SetDESMode(h, QARN_DGTZ_ENABLE), QARN_DGTZ_WriteRegisterFail);
}

TEST_F(Calibration, OliveOpensWithItsFlashCalibration) {
    const struct {
        int formFactor;
        int inputs;
    } cases[] = {{QARN_DGTZ_VME64, 2}, {QARN_DGTZ_DESKTOP, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "form factor " << c.formFactor);
        qarnsim_clear();
        const int board = attach(QARN_DGTZ_FAMILY_OLIVE, 0, c.formFactor);
        const int h = open();
        const DigitizerEntry& record = DigitizerTable[h];
        EXPECT_EQ(peek(board, kBoardConfig) & kDesBit, kDesBit);
        EXPECT_EQ(writesTo(board, 0x813C), 1);

        const auto page = oliveCalibrationPage(h);
        for (int input = 0; input < c.inputs; ++input) {
            // Each input's block in the page is 58 bytes long and begins with its offset word:
            // bytes 0 and 1 for input 0, bytes 58 and 59 for input 1.
            const int32_t word = bigEndian16(page, 58u * static_cast<size_t>(input));
            EXPECT_GT(word, 0x7E00);  // a plausible calibration: near mid-scale
            EXPECT_LT(word, 0x8200);
            // The word must arrive in two places: the record, which later offset requests use, and
            // the register of the input's first channel. Inputs are four channels apart, hence
            // 0x1098 and 0x1498.
            EXPECT_EQ(record.OliveAdcCalibration[input], word);
            EXPECT_EQ(peek(board, 0x1098 + 0x400u * static_cast<uint32_t>(input)),
                      static_cast<uint32_t>(word));
        }
        // Each input's four cores get their constants: two SPI registers for
        // even cores, five for odd cores.
        int spiWrites = 0;
        // The mask drops the channel digit, so 0x10B4, 0x11B4 and so on all match. Two even cores
        // with 2 writes and two odd cores with 5 make 14 per input.
        for (const auto& a : log(board))
            if (a.kind == 'w' && (a.address & 0xF0FF) == 0x10B4) ++spiWrites;
        EXPECT_EQ(spiWrites, 14 * c.inputs);
        EXPECT_EQ(writesTo(board, 0x1498), c.inputs == 2 ? 1 : 0);

        // A requested offset of mid-scale lands on the calibration word.
        ASSERT_EQ(QARN_DGTZ_SetChannelDCOffset(h, 0, 0x8000), 0);
        // Requests are shifted by the calibration: if the word were 0x7F10, asking for 0x8000
        // would put 0x7F10 in the register.
        EXPECT_EQ(peek(board, 0x1098), static_cast<uint32_t>(record.OliveAdcCalibration[0]));
        EXPECT_EQ(QARN_DGTZ_CloseDigitizer(h), QARN_DGTZ_Success);
    }
}

TEST_F(Calibration, OliveResetLoadsTheCalibrationAgain) {
    const int board = attach(QARN_DGTZ_FAMILY_OLIVE);
    const int h = open();
    const int32_t word = DigitizerTable[h].OliveAdcCalibration[1];
    // Wiping the stored word means that it can only match again if the reset really reloads it.
    DigitizerTable[h].OliveAdcCalibration[1] = 0;
    qarnsim_log_clear(board);
    ASSERT_EQ(QARN_DGTZ_Reset(h), QARN_DGTZ_Success);
    EXPECT_EQ(DigitizerTable[h].OliveAdcCalibration[1], word);
    EXPECT_EQ(peek(board, 0x1498), static_cast<uint32_t>(word));
    EXPECT_EQ(peek(board, kBoardConfig) & kDesBit, kDesBit);  // DES back on after the reset
}

TEST_F(Calibration, OliveCalibratesOnlyInDesMode) {
    const int board = attach(QARN_DGTZ_FAMILY_OLIVE);
    const int h = open();
    // Poking 0 switches DES off behind the library's back. The mode must be checked before the
    // start write, so the control register stays untouched.
    qarnsim_poke(board, kBoardConfig, 0);
    qarnsim_log_clear(board);
    EXPECT_EQ(Olive_Calibrate(h, 2), QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(writesTo(board, kCalibrationControl), 0);
}

TEST_F(Calibration, OliveWithAnUnreadableFlashDoesNotOpen) {
    const int board = attach(QARN_DGTZ_FAMILY_OLIVE);
    // The fault lasts for one read of the flash register. The failed open has to release both link
    // and record, or the second open, which meets no fault, could not succeed.
    qarnsim_fail(board, 'r', 0xEF30, QARNComm_CommError, 1);
    int h = -1;
    EXPECT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 0, 0, 0, &h), QARN_DGTZ_FlashCorrupted);
    EXPECT_EQ(qarnsim_is_open(board), 0);
    EXPECT_EQ(DigitizerTable[0].InUse, 0);
    EXPECT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 0, 0, 0, &h), QARN_DGTZ_Success);
}

}  // namespace
