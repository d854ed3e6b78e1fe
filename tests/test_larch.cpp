// Larch boards against the simulator: opening and resetting VME and desktop
// boards, the SAM chip set-up, the piggy-back EEPROMs and the calibration
// read from them, and the board and channel settings.
#include <cmath>
#include <cstring>
#include <string>

#include "board.hpp"
#include "larch_support.hpp"

namespace {

using namespace larch_test;
namespace lreg = wavecore::larch::reg;

// Distance between the register blocks of neighbouring groups. The per-group register given as
// 0x1040 for group 0 is at 0x1140 for group 1 and 0x1340 for group 3.
constexpr uint32_t kGroupStride = 0x100;

// Takes the register's address as it is in group 0 and steps it up one block per group, so
// groupAddress(0x103C, 2) is 0x123C. The group number is not checked; callers keep it below the
// board's group count.
uint32_t groupAddress(uint32_t group0Address, uint32_t group) {
    return group0Address + kGroupStride * group;
}

// ---------------------------------------------------------------------------
// Open

TEST_F(LarchTest, VmeDesktopAndNimBoardsOpenWithTheirPiggybacksCalibration) {
    // A group is two channels served by one chip, and a piggy-back carries two groups, so the VME
    // board has four piggy-backs and the smaller boards two. The loops below rely on these ratios.
    const struct {
        int formFactor;
        int model, channels, groups;
    } cases[] = {{kVme, QARN_DGTZ_MODEL_LARCH_VME, 16, 8},
                 {kDesktop, QARN_DGTZ_MODEL_LARCH_DESKTOP, 8, 4},
                 {kNim, QARN_DGTZ_MODEL_LARCH_NIM, 8, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formFactor);
        qarnsim_clear();
        const LarchBoard b = openLarch(c.formFactor);
        const DigitizerEntry& r = b.record();
        EXPECT_EQ(r.Model, c.model);
        EXPECT_EQ(r.Channels, c.channels);
        EXPECT_EQ(r.Groups, c.groups);
        EXPECT_EQ(r.FirmwareCode, wavecore::firmware::kLarch);
        EXPECT_EQ(r.SamCorrectionLevel, 3);
        EXPECT_EQ(r.ThresholdCalLoaded, 1);
        EXPECT_EQ(r.LarchSamplingFrequency, 2500.0);  // the board's power-on code 3
        EXPECT_EQ(r.Info.SamCorrectionLoaded, 1u);
        EXPECT_STREQ(r.Info.ChannelFirmwareRel, "0.01.16");  // revision 0x1A050110
        // The low half of the revision, 0x0110, split into its two bytes. The second byte is kept
        // as 0x10 here and appears in decimal, as 16, in the release string above.
        EXPECT_EQ(r.LarchFirmware[0], 0x01);
        EXPECT_EQ(r.LarchFirmware[1], 0x10);
        EXPECT_EQ(r.LarchFirmware[2], 0x0);

        for (int p = 0; p < c.groups / 2; ++p) {
            // The EEPROM holds the gain as one byte in tenths, so a byte of 25 stands for 2.5. All
            // four channels of the piggy-back share it.
            const float gain = eeprom(b.sim, p, 0x0031, 1)[0] / 10.0f;
            // k runs over the four channels of one piggy-back: k < 2 picks the first chip's EEPROM
            // area, otherwise the second's, and k % 2 picks the channel within the chip. Channel 6
            // is p = 1, k = 2, so it is the first channel of the second chip.
            for (int k = 0; k < 4; ++k) {
                const int ch = 4 * p + k;
                EXPECT_FLOAT_EQ(r.PbkGain[ch], gain) << ch;
                EXPECT_EQ(r.ThresholdCal[ch],
                          eeprom16(b.sim, p, (k < 2 ? 0x0600 : 0x3800) + 2 * (k % 2)));
                // A table is 1024 cells of two bytes, or 0x800 bytes, which is the step between
                // the two channels of a chip. The pedestal tables therefore start at 0x0700,
                // 0x0F00, 0x3900 and 0x4100, and the time tables at 0x1700, 0x1F00, 0x4900 and
                // 0x5100.
                const uint32_t pedestals = (k < 2 ? 0x0700 : 0x3900) + 0x800 * (k % 2);
                const uint32_t times = (k < 2 ? 0x1700 : 0x4900) + 0x800 * (k % 2);
                // The first and last cells catch a table that is shifted or cut short, and one in
                // between catches a wrong step. Cell 517 is at byte offset 1034, or 0x40A, so both
                // bytes of the address change.
                for (int cell : {0, 517, 1023}) {
                    // Pedestals are unsigned sixteenths: a stored 0x8000 becomes 2048.0.
                    EXPECT_FLOAT_EQ(r.PedestalTable[ch][cell],
                                    eeprom16(b.sim, p, pedestals + 2 * cell) * 0.0625f);
                    // Time corrections use the same sixteenths but are signed, hence the cast:
                    // 0xFFF0 is -16 and must load as -1.0, not as 4095.0.
                    EXPECT_FLOAT_EQ(
                        r.TimeTable[ch][cell],
                        static_cast<int16_t>(eeprom16(b.sim, p, times + 2 * cell)) * 0.0625f);
                }
                EXPECT_EQ(r.DcOffset[ch], 0x7FFF);
                EXPECT_EQ(r.Threshold[ch], 0x7FFF);
            }
            // Both chips of the piggy-back: set up, on the highest sampling
            // range, with the EEPROM's option bits and offset DACs in use.
            const uint32_t options = eeprom(b.sim, p, 0x0044, 1)[0] & 3;
            for (int chip = 0; chip < 2; ++chip) {
                const int g = 2 * p + chip;
                EXPECT_EQ(sam(b.sim, g, 1), 0x02E9u);
                // 0xC081 with its strobe bit clear, the range bit, offsets calibrated,
                // option bits 6 and 7 from the EEPROM.
                EXPECT_EQ(sam(b.sim, g, 2), 0x4029u | options << 6) << g;
                EXPECT_EQ(sam(b.sim, g, 3), 0x2Eu);
                EXPECT_EQ(sam(b.sim, g, 5), 0u);
                EXPECT_EQ(sam(b.sim, g, 6), 0xF001u);
                for (int k = 0; k < 16; ++k) {
                    // Each chip has sixteen offset entries of four bytes, loaded into chip
                    // registers 16 to 31. Only bytes 0 and 2 of an entry go into the register.
                    const auto entry = eeprom(b.sim, p, (chip ? 0x3840 : 0x0640) + 4 * k, 4);
                    // Each of the two bytes goes into the word twice, once as it is and once with
                    // bit 6 inverted above it. With d = 0x12 and e = 0x34 the register must hold
                    // 0x52127434.
                    const uint32_t d = entry[2], e = entry[0];
                    EXPECT_EQ(sam(b.sim, g, 16 + k),
                              (d ^ 0x40) << 24 | d << 16 | (e ^ 0x40) << 8 | e);
                }
                uint32_t value = 0, applied = 0;
                // A chip keeps the value last written apart from the value in use, and a write
                // alone changes only the first. Comparing the two shows that the set-up also sent
                // the command to take each register.
                for (int reg : {1, 5, 6}) {
                    ASSERT_EQ(qarnsim_sam_peek(b.sim, g, reg, &value, &applied), 0);
                    EXPECT_EQ(applied, value) << "register " << reg << " taken into use";
                }
                // Bit 1 of this register is the continuous trigger, so a value of 1 in the low
                // three bits also means that opening leaves that trigger off.
                EXPECT_EQ(peek(b.sim, groupAddress(0x103C, g)) & 7, 1u);
            }
        }
        EXPECT_EQ(peek(b.sim, 0x8000) & 0x114, 0x114u);
        // Only the top two bits are checked here; the low byte of the same register holds the
        // groups that may trigger the acquisition, which the self-trigger test looks at.
        EXPECT_EQ(peek(b.sim, 0x810C) & 0xC0000000, 0xC0000000);
        EXPECT_EQ(peek(b.sim, 0x1070), 0xFu);
        EXPECT_EQ(peek(b.sim, 0x8074), 100u);
        EXPECT_EQ(peek(b.sim, 0x800C), 0u);
        // Groups the board lacks are never written.
        for (const auto& a : log(b.sim)) {
            // The block number of a per-group address is its group: a write to 0x1454 gives 4,
            // which is fine on the VME board but fails on a board with four groups.
            if (a.kind == 'w' && a.address >= 0x1000 && a.address < 0x2000) {
                EXPECT_LT((a.address - 0x1000) / kGroupStride, static_cast<uint32_t>(c.groups))
                    << std::hex << a.address;
            }
        }
        EXPECT_EQ(QARN_DGTZ_CloseDigitizer(b.handle), QARN_DGTZ_Success);
    }
}

// The chip set-up, register by register, for group 0: select, read, write
// until the value reads back, then the chip's command to take it.
TEST_F(LarchTest, SamRegisterAccessSequence) {
    const LarchBoard b = openLarch(kDesktop);
    // Opening has already set the chips up, so they are reset first. The first reads in the table
    // below depend on it, as they expect the values registers hold after a reset, such as 0x0200
    // in register 1.
    ASSERT_EQ(SAM_Reset_Chip(b.handle), 0);
    // Cleared between the reset and the set-up, so that the first logged access is the first entry
    // of the table.
    qarnsim_log_clear(b.sim);
    ASSERT_EQ(SAM_Init_Common_Reg(b.handle), 0);
    std::vector<QarnSimAccess> group0;
    for (const auto& a : log(b.sim))
        if (a.address == 0x1084 || a.address == 0x1028) group0.push_back(a);
    // 0x1084 takes the commands and 0x1028 carries the data. A command of 0x2000 plus a register
    // number selects that register, and 0x1000 plus the number makes the chip use its value. Data
    // is written in the low half of the word but read back in the high half, so 0x02E9 returns as
    // 0x02E90000.
    const struct {
        char kind;
        uint32_t address, value;
    } expected[] = {
        {'w', 0x1084, 0x2001}, {'r', 0x1028, 0x02000000},  // register 1 after a reset: 0x0200
        {'w', 0x1028, 0x02E9}, {'r', 0x1028, 0x02E90000},  // written, read back
        {'w', 0x1084, 0x1001}, {'r', 0x1028, 0x02E90000},  // taken into use, twice
        {'w', 0x1084, 0x1001}, {'r', 0x1028, 0x02E90000},
        {'w', 0x1084, 0x2002}, {'r', 0x1028, 0x00010000},  // register 2: bit 15 reads back 0
        {'w', 0x1028, 0xC081}, {'r', 0x1028, 0x40810000},
        {'w', 0x1084, 0x1002}, {'r', 0x1028, 0x40810000},
        {'w', 0x1084, 0x2002}, {'r', 0x1028, 0x40810000},  // frequency: mode register read,
        {'w', 0x1084, 0x2003}, {'w', 0x1028, 0x2E},        // range, mode with the range bit
        {'w', 0x1084, 0x2002}, {'w', 0x1028, 0x4089},
        {'w', 0x1084, 0x2006}, {'r', 0x1028, 0x00000000},  // register 6
        {'w', 0x1028, 0xF001}, {'r', 0x1028, 0xF0010000},
        {'w', 0x1084, 0x1006}, {'r', 0x1028, 0xF0010000},
        {'w', 0x1084, 0x2005}, {'r', 0x1028, 0x03FF0000},  // register 5: compared over 10 bits
        {'w', 0x1028, 0x0000}, {'r', 0x1028, 0x00000000},
        {'w', 0x1084, 0x0A05}, {'r', 0x1028, 0x00000000},  // its own command
    };
    // The table is only the start of the sequence, so more accesses may follow. The check has to
    // be fatal, because the loop indexes group0 by the table's length.
    ASSERT_GE(group0.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(group0[i].kind, expected[i].kind);
        EXPECT_EQ(group0[i].address, expected[i].address);
        EXPECT_EQ(group0[i].value, expected[i].value);
    }
}

// The set-up writes a chip register until it reads back as written. A chip that never answers must
// end that loop with an error rather than hang the open, and the failed open must give back both
// the table slot and the link.
TEST_F(LarchTest, ChipThatNeverTakesAValueFailsTheOpenAfterBoundedAttempts) {
    const int sim = attach(QARN_DGTZ_FAMILY_LARCH, 0, kDesktop);
    // The mask selects the bits to override and the last argument gives their value. The high
    // half, where the chip's data comes back, now reads 0 and can never match the 0x02E9 written
    // to register 1.
    qarnsim_force(sim, 0x1028, 0xFFFF0000, 0);  // the chip's data never reads back
    int h = -1;
    EXPECT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 0, 0, 0, &h), QARN_DGTZ_CommError);
    // Sixteen data writes to group 0 in all: the open gives up on the value that will not stick
    // and does not go on to the later registers.
    EXPECT_EQ(writes(sim, 0x1028).size(), 16u);
    for (const auto& record : DigitizerTable) EXPECT_EQ(record.InUse, 0);
    EXPECT_EQ(qarnsim_is_open(sim), 0);
}

TEST_F(LarchTest, OpenFailures) {
    // Each row breaks one access of a different step of the open. The code returned depends on the
    // step: some report the communication error itself, others turn a failed write into
    // WriteRegisterFail.
    const struct {
        char access;
        uint32_t address;
        QARN_DGTZ_ErrorCode code;
    } cases[] = {
        {'w', 0x800C, QARN_DGTZ_CommError},  // buffer organisation
        {'w', 0x807C, QARN_DGTZ_CommError},  // chip reset
        {'w', 0x810C, QARN_DGTZ_WriteRegisterFail},
        {'r', 0x1040, QARN_DGTZ_CommError},          // sampling frequency
        {'w', 0x1054, QARN_DGTZ_WriteRegisterFail},  // DAC of group 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.access << std::hex << c.address);
        qarnsim_clear();
        const int sim = attach(QARN_DGTZ_FAMILY_LARCH, 0, kDesktop);
        // A count of -1 keeps the failure in force for every such access, where the tests that
        // pass 1 want a single one to fail.
        qarnsim_fail(sim, c.access, c.address, QARNComm_CommError, -1);
        int h = -1;
        EXPECT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 0, 0, 0, &h), c.code);
        for (const auto& record : DigitizerTable) EXPECT_EQ(record.InUse, 0);
        EXPECT_EQ(qarnsim_is_open(sim), 0);
    }
}

// A piggy-back whose EEPROM cannot be read leaves its channels on the
// defaults, and the failure is reported where the tables are loaded.
TEST_F(LarchTest, UnreadableEepromLeavesDefaultsAndIsReported) {
    const int sim = attach(QARN_DGTZ_FAMILY_LARCH, 0, kVme);
    // There is one EEPROM port per piggy-back, two groups apart: piggy-back 0 uses 0x100C and
    // piggy-back 1 uses 0x120C. The failure is set before the open, so the board is attached and
    // opened in separate steps here.
    qarnsim_fail(sim, 'r', 0x120C, QARNComm_CommError, -1);  // piggy-back 1's port
    const int h = open();
    const DigitizerEntry& r = DigitizerTable[h];
    // The open itself succeeds; the missing calibration shows only in this flag and in the default
    // values of channels 4 to 7.
    EXPECT_EQ(r.Info.SamCorrectionLoaded, 0u);
    for (int ch = 4; ch < 8; ++ch) {
        EXPECT_EQ(r.PbkGain[ch], 1.0f);
        EXPECT_EQ(r.ThresholdCal[ch], 0x7FFF);  // adds nothing to the threshold
        EXPECT_EQ(r.PedestalTable[ch][100], 2048.0f);
        EXPECT_EQ(r.TimeTable[ch][100], 0.0f);
    }
    EXPECT_NE(r.PedestalTable[0][100], 2048.0f);  // piggy-back 0 was read
    EXPECT_EQ(sam(sim, 2, 2) & 0x20, 0u);         // its chips use their own offsets
    EXPECT_EQ(sam(sim, 0, 2) & 0x20, 0x20u);
    // The open carries on with defaults, but each loader called by itself passes the transfer
    // error to its caller.
    EXPECT_EQ(QARN_DGTZ_LoadSAMCorrectionData(h), QARN_DGTZ_CommError);
    EXPECT_EQ(Larch_Read_PBK_Gain(h), QARN_DGTZ_CommError);
    EXPECT_EQ(Larch_Read_TriggerThresholdDACs_From_EEPROM(h), QARN_DGTZ_CommError);
    EXPECT_EQ(Larch_Read_SAMDACsOffsets_From_EEPROM(h), QARN_DGTZ_CommError);
    // An error code and count of 0 lift the failure. The next load then fills the tables of the
    // open board, and r, a reference to the live record, sees the change without a reopen.
    qarnsim_fail(sim, 'r', 0x120C, 0, 0);
    EXPECT_EQ(QARN_DGTZ_LoadSAMCorrectionData(h), QARN_DGTZ_Success);
    EXPECT_EQ(r.Info.SamCorrectionLoaded, 1u);
    EXPECT_NE(r.PedestalTable[4][100], 2048.0f);
}

// A table counts as present only if its marker byte in the EEPROM is right. One bad pedestal
// marker costs the whole piggy-back its pedestals, both chips included, but leaves its time tables
// and the other piggy-backs alone.
TEST_F(LarchTest, MissingTableMarkersOnOnePiggyback) {
    const LarchBoard b = openLarch(kVme);
    setEeprom(b.sim, 1, 0x382A, {0x00});  // pedestal marker of piggy-back 1's second chip
    const float time5 = b.record().TimeTable[5][7];
    EXPECT_EQ(QARN_DGTZ_LoadSAMCorrectionData(b.handle), 1);
    EXPECT_EQ(b.record().Info.SamCorrectionLoaded, 0u);
    for (int ch = 0; ch < 16; ++ch) {
        const bool defaulted = ch >= 4 && ch < 8;
        // Checks both directions: channels 4 to 7 must have fallen back to 2048.0, and every other
        // channel must still hold something else.
        EXPECT_EQ(b.record().PedestalTable[ch][7] == 2048.0f, defaulted) << ch;
    }
    EXPECT_EQ(b.record().TimeTable[5][7], time5);  // time markers still valid
    // 0xD5 is the value that marks this table as present. With it back in place, a reload alone
    // restores the pedestals and the flag.
    setEeprom(b.sim, 1, 0x382A, {0xD5});
    EXPECT_EQ(QARN_DGTZ_LoadSAMCorrectionData(b.handle), 0);
    EXPECT_EQ(b.record().Info.SamCorrectionLoaded, 1u);
}

// ---------------------------------------------------------------------------
// Reset

TEST_F(LarchTest, ResetSetsTheChipsUpAgain) {
    for (int formFactor : {kVme, kDesktop}) {
        SCOPED_TRACE(formFactor);
        qarnsim_clear();
        const LarchBoard b = openLarch(formFactor);
        // Set by hand so that the check after the reset can show that the reset clears it.
        b.record().AggregationConfigured = 1;
        qarnsim_log_clear(b.sim);
        ASSERT_EQ(QARN_DGTZ_Reset(b.handle), QARN_DGTZ_Success);
        EXPECT_EQ(writes(b.sim, 0x807C).size(), 2u);  // before and within the chip set-up
        // 0x8054 is the board-wide form of the per-group DAC register 0x1054. The four words load
        // DACs 0 to 3 of every group with 0x8000: DACs 0 and 1 are the thresholds of the even and
        // odd channel, DACs 2 and 3 their DC offsets.
        EXPECT_EQ(writes(b.sim, 0x8054),
                  (std::vector<uint32_t>{0x308000, 0x318000, 0x328000, 0x338000}));
        EXPECT_EQ(peek(b.sim, 0x810C) & 0xC00000FF, 0xC00000FFu);
        EXPECT_EQ(peek(b.sim, 0x8000) & 0x114, 0x114u);
        EXPECT_EQ(peek(b.sim, 0x1070), 0xFu);
        for (int g = 0; g < b.record().Groups; ++g) {
            EXPECT_EQ(sam(b.sim, g, 1), 0x02E9u);
            EXPECT_EQ(sam(b.sim, g, 6), 0xF001u);
        }
        EXPECT_EQ(b.record().FirmwareCode, wavecore::firmware::kLarch);
        EXPECT_EQ(b.record().AggregationConfigured, 0);
        // The reset command is sent twice during a reset, so a single failure hits the first one,
        // and that alone must make the whole reset fail.
        qarnsim_fail(b.sim, 'w', 0x807C, QARNComm_CommError, 1);
        EXPECT_EQ(QARN_DGTZ_Reset(b.handle), QARN_DGTZ_CommError);
    }
}

// ---------------------------------------------------------------------------
// DC offsets and thresholds

TEST_F(LarchTest, ThresholdCalibration) {
    // The DAC value is the threshold plus 1.02 times the distance of the DC offset from 0x7FFF,
    // scaled down by the piggy-back gain. With calibration loaded, the distance of ThresholdCal
    // from 0x7FFF is added. The result is cut to a whole number and held within 0 to 0xFFFF, so
    // 440.8 is sent as 440, or 0x1B8, and -20 as 0.
    const LarchBoard b = openLarch(kVme);
    const float kNan = std::nanf("");
    // The register follows from channel / 2 and the DAC from the channel's parity: channel 15 is
    // the odd channel of group 7, so its word goes to 0x1754 and starts with 0x31. The calibrated
    // rows keep the DC offset at 0x7FFF and the gain at 1, so only the calibration moves them, by
    // 50 up or down.
    const struct {
        uint32_t channel, threshold;
        int32_t dcOffset;
        float gain;
        int calibrated;
        int32_t calibration;
        uint32_t address, word;
    } cases[] = {
        {0, 0x7FFF, 0x7FFF, 1.0f, 0, 0, 0x1054, 0x307FFF},
        {1, 0x7FFF, 0x7FFF, 1.0f, 0, 0, 0x1054, 0x317FFF},
        {0, 1000, 0x7FFF - 1000, 1.0f, 0, 0, 0x1054, 0x300000},  // 1000 - 1020 = -20
        {2, 1000, 0x7FFF + 100, 2.5f, 0, 0, 0x1154, 0x3001B8},   // 1102 / 2.5 = 440.8
        {3, 0x7FFF, 0x7FFF, 1.0f, 1, 0x7FFF + 50, 0x1154, 0x318031},
        {4, 0x7FFF, 0x7FFF, 1.0f, 1, 0x7FFF - 50, 0x1254, 0x307FCD},
        {15, 0xFFFF, 0xFFFF, 0.5f, 0, 0, 0x1754, 0x31FFFF},  // clamped high
        {5, 0x7FFF, 0x7FFF, 0.0f, 0, 0, 0x1254, 0x317FFF},   // a gain of 0 counts as 1
        {6, 0x7FFF, 0x7FFF, kNan, 0, 0, 0x1354, 0x307FFF},
        {7, 0xFFFFFFFF, 0x7FFF, 1.0f, 0, 0, 0x1354, 0x31FFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        DigitizerEntry& r = b.record();
        // The inputs are put straight into the record, so the calculation is tried with chosen
        // values without going through the EEPROM or the offset DAC.
        r.DcOffset[c.channel] = c.dcOffset;
        r.PbkGain[c.channel] = c.gain;
        r.ThresholdCalLoaded = c.calibrated;
        r.ThresholdCal[c.channel] = c.calibration;
        qarnsim_log_clear(b.sim);
        ASSERT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(b.handle, c.channel, c.threshold), 0);
        EXPECT_EQ(lastWrite(b.sim, c.address), c.word);
        uint32_t back = 0;
        EXPECT_EQ(QARN_DGTZ_GetChannelTriggerThreshold(b.handle, c.channel, &back), 0);
        // The getter returns what the caller asked for, not what the DAC was given: channel 7
        // reads back 0xFFFFFFFF although its DAC was held at 0xFFFF.
        EXPECT_EQ(back, c.threshold);
    }
}

// The threshold sent to the DAC depends on the DC offset, so changing the offset has to send the
// threshold again. Otherwise the trigger level would stay where the old baseline was.
TEST_F(LarchTest, DcOffsetLoadsItsDacAndMovesTheThreshold) {
    const LarchBoard b = openLarch(kDesktop);
    // With calibration off and a gain of 1, the only thing that can move the threshold word is the
    // offset itself.
    b.record().ThresholdCalLoaded = 0;
    b.record().PbkGain[3] = 1.0f;
    qarnsim_log_clear(b.sim);
    ASSERT_EQ(QARN_DGTZ_SetChannelDCOffset(b.handle, 3, 0x7FFF + 100), 0);
    // Channel 3 is the odd channel of group 1: DAC 3 gets the offset first, 0x7FFF + 100, then DAC
    // 1 gets the threshold. The threshold is still 0x7FFF from the open, and 100 steps of offset
    // move it by 102.
    EXPECT_EQ(writes(b.sim, 0x1154),
              (std::vector<uint32_t>{0x338000 + 99, 0x310000 | (0x7FFF + 102)}));
    uint32_t value = 0;
    EXPECT_EQ(QARN_DGTZ_GetChannelDCOffset(b.handle, 3, &value), 0);
    EXPECT_EQ(value, 0x7FFFu + 100);

    // Channels and values the DAC register cannot take are refused before
    // anything is written.
    qarnsim_log_clear(b.sim);
    // The code for a bad channel depends on the function called: the public DC offset setter
    // reports InvalidParam where the Larch one reports InvalidChannel.
    EXPECT_EQ(Larch_SetChannelDCOffset(b.handle, 8, 0x1000), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(Larch_SetChannelDCOffset(b.handle, 1, 0x10000), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_SetChannelDCOffset(b.handle, 8, 0x1000), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(Larch_SetChannelTriggerThreshold(b.handle, 8, 0x1000), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(b.handle, 16, 0x1000), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(log(b.sim).size(), 0u);
    qarnsim_fail(b.sim, 'w', 0x1054, QARNComm_CommError, 1);
    EXPECT_EQ(Larch_SetChannelDCOffset(b.handle, 0, 0x1000), QARN_DGTZ_WriteRegisterFail);
}

// ---------------------------------------------------------------------------
// EEPROM

TEST_F(LarchTest, PiggybackGains) {
    // The gain byte counts only if the marker at 0x0039 is 0xC6. A stored gain of 0 loads as 1.0
    // even with a valid marker, which keeps it usable as a divisor in the threshold calculation.
    const struct {
        uint8_t gain, marker;
        float expected;
    } cases[] = {{25, 0xC6, 2.5f}, {10, 0xC6, 1.0f}, {0, 0xC6, 1.0f}, {25, 0x00, 1.0f}};
    const LarchBoard b = openLarch(kVme);
    const float other = b.record().PbkGain[0];
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.gain});
        setEeprom(b.sim, 2, 0x0031, {c.gain});
        setEeprom(b.sim, 2, 0x0039, {c.marker});
        ASSERT_EQ(Larch_Read_PBK_Gain(b.handle), 0);
        // Piggy-back 2 serves channels 8 to 11; channel 0, on piggy-back 0, must keep its gain.
        for (int ch = 8; ch < 12; ++ch) EXPECT_EQ(b.record().PbkGain[ch], c.expected);
        EXPECT_EQ(b.record().PbkGain[0], other);
    }
}

TEST_F(LarchTest, EepromReadAndWriteProtocol) {
    const LarchBoard b = openLarch(kDesktop);
    qarnsim_log_clear(b.sim);
    uint8_t bytes[4] = {};
    ASSERT_EQ(Larch_Read_EEPROM(b.handle, 1, 0x0600, 4, bytes), 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), eeprom(b.sim, 1, 0x0600, 4));
    // Only the address is written, high byte first. Bit 8 on the last byte, 0x00 sent as 0x100,
    // ends the transfer, and the data is then read from the same port.
    EXPECT_EQ(writes(b.sim, 0x120C), (std::vector<uint32_t>{0x06, 0x100}));

    // Sixteen bytes across a page boundary go in two pieces, each within its
    // page, with write protection lifted only meanwhile.
    const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    qarnsim_log_clear(b.sim);
    // The first eight bytes fill 0x2FF8 to 0x2FFF and the other eight start at the next page,
    // 0x3000.
    ASSERT_EQ(_QARN_DGTZ_Write_EEPROM(b.handle, 0, 0x2FF8, 16, data), QARN_DGTZ_Success);
    EXPECT_EQ(eeprom(b.sim, 0, 0x2FF8, 16), std::vector<uint8_t>(data, data + 16));
    EXPECT_EQ(writes(b.sim, 0x1078), (std::vector<uint32_t>{0, 1}));
    // Each piece sends its own two address bytes and then its data. Bit 8 is set only on the last
    // data byte, so 8 goes out as 0x108 and 16 as 0x110.
    EXPECT_EQ(writes(b.sim, 0x100C),
              (std::vector<uint32_t>{0x2F, 0xF8, 1, 2,  3,  4,  5,  6,  7,  0x108,
                                     0x30, 0x00, 9, 10, 11, 12, 13, 14, 15, 0x110}));
    uint8_t back[16] = {};
    ASSERT_EQ(_QARN_DGTZ_Read_EEPROM(b.handle, 0, 0x2FF8, 16, back), QARN_DGTZ_Success);
    EXPECT_EQ(std::memcmp(back, data, 16), 0);

    // A write-protected piggy-back ignores data sent to it.
    QARN_DGTZ_WriteRegister(b.handle, 0x100C, 0x2F);
    QARN_DGTZ_WriteRegister(b.handle, 0x100C, 0xF8);
    QARN_DGTZ_WriteRegister(b.handle, 0x100C, 0x1AA);
    // The three writes above address 0x2FF8 and send 0xAA with the end bit, but without lifting
    // protection through 0x1078. The byte keeps the 1 stored earlier.
    EXPECT_EQ(eeprom(b.sim, 0, 0x2FF8, 1)[0], 1);
}

TEST_F(LarchTest, EepromAccessChecks) {
    const LarchBoard b = openLarch(kDesktop);
    uint8_t bytes[8] = {};
    // Each row breaks one precondition: the piggy-back must exist, the length must be positive,
    // the buffer must not be null, and the range must end within the 16-bit address space. Two
    // bytes from 0xFFFF would need address 0x10000.
    const struct {
        int piggyback;
        uint32_t address;
        int length;
        uint8_t* buffer;
    } refused[] = {
        {2, 0, 1, bytes},       // a desktop board has two piggy-backs
        {-1, 0, 1, bytes},      //
        {0, 0xFFFF, 2, bytes},  // past the end of the EEPROM
        {0, 0, 0, bytes},       //
        {0, 0, -4, bytes},      //
        {0, 0, 4, nullptr},     //
    };
    qarnsim_log_clear(b.sim);
    for (const auto& c : refused) {
        SCOPED_TRACE(c.piggyback);
        EXPECT_EQ(Larch_Read_EEPROM(b.handle, c.piggyback, static_cast<uint16_t>(c.address),
                                    c.length, c.buffer),
                  QARN_DGTZ_InvalidParam);
        EXPECT_EQ(Larch_Write_EEPROM(b.handle, c.piggyback, static_cast<uint16_t>(c.address),
                                     c.length, c.buffer),
                  QARN_DGTZ_InvalidParam);
    }
    // Reads and writes alike refuse these arguments before touching a register, so the EEPROM port
    // and its protection are left as they were.
    EXPECT_EQ(log(b.sim).size(), 0u);

    // Transfer failures are reported; protection is restored after a failed write.
    qarnsim_fail(b.sim, 'r', 0x100C, QARNComm_CommError, 1);
    EXPECT_EQ(Larch_Read_EEPROM(b.handle, 0, 0, 4, bytes), QARN_DGTZ_CommError);
    qarnsim_fail(b.sim, 'w', 0x100C, QARNComm_CommError, 1);
    EXPECT_EQ(Larch_Write_EEPROM(b.handle, 0, 0x3000, 4, bytes), QARN_DGTZ_CommError);
    // The write failed after protection had been lifted. Protection must be back on that path too,
    // or later stray writes to the port would change the EEPROM.
    EXPECT_EQ(peek(b.sim, 0x1078), 1u);
}

TEST_F(LarchTest, PiggybackSerialNumber) {
    const LarchBoard b = openLarch(kDesktop);
    // The serial is an eight-byte field at address 0, counted only if the marker at 0x0037 is
    // 0xC8. A wrong marker is not an error: the call succeeds and gives the text "-1.-1".
    const struct {
        std::vector<uint8_t> text;
        uint8_t marker;
        const char* expected;
    } cases[] = {
        {{'1', '2', '3', '4', '5', '6', '7', 0}, 0xC8, "1234567"},
        {{'A', 'B', 'C', 0, 'X', 'X', 'X', 'X'}, 0xC8, "ABC"},
        {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, 0xC8, "ABCDEFG"},  // cut to fit its field
        {{'1', '2', '3', '4', '5', '6', '7', 0}, 0x00, "-1.-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        setEeprom(b.sim, 1, 0x0000, c.text);
        setEeprom(b.sim, 1, 0x0037, {c.marker});
        char serial[8];
        // Filled with a non-zero byte so that a missing terminator cannot pass by chance. The
        // memchr check is fatal because the string comparison would otherwise run past the array.
        std::memset(serial, 'x', sizeof serial);
        ASSERT_EQ(Larch_Read_PbkSerialNumber(b.handle, 1, serial), 0);
        ASSERT_NE(std::memchr(serial, 0, sizeof serial), nullptr);
        EXPECT_STREQ(serial, c.expected);
    }
    char serial[8];
    EXPECT_EQ(Larch_Read_PbkSerialNumber(b.handle, 2, serial), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(Larch_Read_PbkSerialNumber(-1, 0, serial), QARN_DGTZ_InvalidHandle);
}

// ---------------------------------------------------------------------------
// Board settings

TEST_F(LarchTest, RecordLengthAndReadoutBuffer) {
    const LarchBoard b = openLarch(kVme);
    // The register counts units of 16 samples, so a length must be a multiple of 16 from 16 to
    // 1024. 1000 is 62.5 units and is refused; 1040 is a whole 65 units but still too long.
    const struct {
        uint32_t samples;
        QARN_DGTZ_ErrorCode code;
        uint32_t units;
    } cases[] = {{1000, QARN_DGTZ_InvalidParam, 0},
                 {1024, QARN_DGTZ_Success, 64},
                 {16, QARN_DGTZ_Success, 1},
                 {0, QARN_DGTZ_InvalidParam, 0},
                 {1040, QARN_DGTZ_InvalidParam, 0}};  // longer than the chip's 1024 cells
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        qarnsim_log_clear(b.sim);
        EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, c.samples, 0), c.code);
        if (c.code != 0) {
            EXPECT_EQ(log(b.sim).size(), 0u);
            continue;
        }
        EXPECT_EQ(writes(b.sim, 0x1044), std::vector<uint32_t>{c.units});
        uint32_t length = 0;
        EXPECT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &length, 0), 0);
        EXPECT_EQ(length, c.samples);
    }
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 4), 0);
    char* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), 0);
    // The buffer is sized for the longest record, although the loop left the length at 16. With
    // the event layout used in the last test, eight groups of 64 frames of 17 words plus one word,
    // and 4 header words, make 8716 words or 34864 bytes, which fits in 35840.
    EXPECT_EQ(size, 4u * 35840);
    QARN_DGTZ_FreeReadoutBuffer(&buffer);
}

// A frequency code has to reach two places in every group: the group's own register and the range
// bit of the chip's mode register, which is set for codes 2 and 3 only. Chip register 3 gets the
// same value for all four codes.
TEST_F(LarchTest, SamplingFrequency) {
    const LarchBoard b = openLarch(kDesktop);
    const double kFrequencies[] = {312.0, 625.0, 1250.0, 2500.0};
    for (int32_t code = 0; code < 4; ++code) {
        SCOPED_TRACE(code);
        ASSERT_EQ(QARN_DGTZ_SetSAMSamplingFrequency(b.handle, code), 0);
        EXPECT_EQ(b.record().LarchSamplingFrequency, kFrequencies[code]);
        for (int g = 0; g < 4; ++g) {
            EXPECT_EQ(peek(b.sim, groupAddress(0x1040, g)), static_cast<uint32_t>(code));
            EXPECT_EQ(sam(b.sim, g, 2) & 0x8, code >= 2 ? 0x8u : 0u);
            EXPECT_EQ(sam(b.sim, g, 3), 0x2Eu);
        }
        int32_t back = -1;
        EXPECT_EQ(QARN_DGTZ_GetSAMSamplingFrequency(b.handle, &back), 0);
        EXPECT_EQ(back, code);
    }
    EXPECT_EQ(QARN_DGTZ_SetSAMSamplingFrequency(b.handle, 4), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_SetSAMSamplingFrequency(b.handle, -1), QARN_DGTZ_InvalidParam);
    // Makes the register read as 5, outside the four known codes, which the getter must report as
    // an error instead of passing on. The empty mask further down lifts this again before the
    // transfer failure is tried.
    qarnsim_force(b.sim, 0x1040, ~0u, 5);
    int32_t code = -1;
    EXPECT_EQ(QARN_DGTZ_GetSAMSamplingFrequency(b.handle, &code), QARN_DGTZ_GenericError);
    qarnsim_force(b.sim, 0x1040, 0, 0);
    qarnsim_fail(b.sim, 'r', 0x1040, QARNComm_CommError, 1);
    EXPECT_EQ(QARN_DGTZ_GetSAMSamplingFrequency(b.handle, &code), QARN_DGTZ_CommError);
}

TEST_F(LarchTest, AcquisitionModeAndCorrectionLevel) {
    const LarchBoard b = openLarch(kDesktop);
    EXPECT_EQ(QARN_DGTZ_SetSAMAcquisitionMode(b.handle, 2), QARN_DGTZ_InvalidParam);
    ASSERT_EQ(QARN_DGTZ_SetSAMAcquisitionMode(b.handle, 1), 0);
    // Charge mode adds bit 4 to the 0x0F that the open leaves in this register, in every group;
    // mode 0 takes it off again.
    for (int g = 0; g < 4; ++g) EXPECT_EQ(peek(b.sim, groupAddress(0x1070, g)), 0x1Fu);
    uint32_t mode = 0;
    EXPECT_EQ(QARN_DGTZ_GetSAMAcquisitionMode(b.handle, &mode), 0);
    EXPECT_EQ(mode, 1u);
    // The firmware class follows the acquisition mode: in charge mode the board counts as a kDppCi
    // board, and going back to mode 0 returns it to kDppNone.
    EXPECT_EQ(wavecore::GetDPPFirmwareClass(b.handle), wavecore::kDppCi);
    ASSERT_EQ(QARN_DGTZ_SetSAMAcquisitionMode(b.handle, 0), 0);
    EXPECT_EQ(peek(b.sim, 0x1370), 0xFu);
    EXPECT_EQ(wavecore::GetDPPFirmwareClass(b.handle), wavecore::kDppNone);
    // While the board is running, these settings are refused, with NotReady for the mode and
    // FunctionNotAllowed for the triggers.
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), 0);
    EXPECT_EQ(QARN_DGTZ_SetSAMAcquisitionMode(b.handle, 1), QARN_DGTZ_NotReady);
    EXPECT_EQ(Larch_EnableContinuousTrigger(b.handle, 1), QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_SetChannelSelfTrigger(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY, 1),
              QARN_DGTZ_FunctionNotAllowed);
    ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), 0);

    int32_t level = -1;
    EXPECT_EQ(QARN_DGTZ_GetSAMCorrectionLevel(b.handle, &level), 0);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(QARN_DGTZ_SetSAMCorrectionLevel(b.handle, 1), 0);
    EXPECT_EQ(QARN_DGTZ_GetSAMCorrectionLevel(b.handle, &level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(_QARN_DGTZ_TriggerThreshold(b.handle, 0), 0);
    // This flag decides whether ThresholdCal is added when a threshold is sent to its DAC.
    EXPECT_EQ(b.record().ThresholdCalLoaded, 0);
}

// The software start arms the chips ahead of the run bit.
TEST_F(LarchTest, SoftwareStartArmsTheChips) {
    const LarchBoard b = openLarch(kDesktop);
    qarnsim_log_clear(b.sim);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), 0);
    std::vector<uint32_t> order;
    for (const auto& a : log(b.sim))
        if (a.kind == 'w') order.push_back(a.address);
    ASSERT_GE(order.size(), 4u);
    // Only the first four writes are fixed, and more may follow. 0x8100, which holds the run bit,
    // has to come after the others so that the chips are ready when the run begins.
    EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.begin() + 4),
              (std::vector<uint32_t>{0x813C, 0x8010, 0x8018, 0x8100}));
}

TEST_F(LarchTest, PostTriggerPulseGeneratorAndTriggerEdges) {
    const LarchBoard b = openLarch(kDesktop);
    // Groups and channels the board lacks never reach a register.
    qarnsim_log_clear(b.sim);
    uint32_t value = 0;
    EXPECT_EQ(QARN_DGTZ_SetSAMPostTriggerSize(b.handle, 4, 10), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_SetSAMPostTriggerSize(b.handle, -1, 10), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_GetSAMPostTriggerSize(b.handle, 8, &value), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_EnableSAMPulseGen(b.handle, 8, 0xFFFF, 1), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_DisableSAMPulseGen(b.handle, -1), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_SetTriggerPolarity(b.handle, 8, QARN_DGTZ_TriggerOnFallingEdge),
              QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(log(b.sim).size(), 0u);

    // The register takes eight bits, so 0x1A5 is stored, and read back, as 0xA5.
    ASSERT_EQ(QARN_DGTZ_SetSAMPostTriggerSize(b.handle, 3, 0x1A5), 0);
    EXPECT_EQ(peek(b.sim, 0x1330), 0xA5u);
    EXPECT_EQ(QARN_DGTZ_GetSAMPostTriggerSize(b.handle, 3, &value), 0);
    EXPECT_EQ(value, 0xA5u);

    ASSERT_EQ(QARN_DGTZ_EnableSAMPulseGen(b.handle, 3, 0xABCD, 1), 0);
    ASSERT_EQ(QARN_DGTZ_EnableSAMPulseGen(b.handle, 2, 0x1234, 1), 0);
    // The two channels of a group share one pattern register, the odd channel in the high half and
    // the even one in the low half, so setting one must keep the other's pattern.
    EXPECT_EQ(peek(b.sim, 0x1134), 0xABCD1234u);
    // Bit 0 enables the even channel, bit 1 the odd one, and bit 2 holds the last argument for
    // both. Disabling channel 3 takes 0x7 to 0x5, and enabling channel 2 again with a last
    // argument of 0 leaves 0x1.
    EXPECT_EQ(peek(b.sim, 0x112C), 0x7u);
    ASSERT_EQ(QARN_DGTZ_DisableSAMPulseGen(b.handle, 3), 0);
    EXPECT_EQ(peek(b.sim, 0x112C), 0x5u);
    ASSERT_EQ(QARN_DGTZ_EnableSAMPulseGen(b.handle, 2, 0x1234, 0), 0);
    EXPECT_EQ(peek(b.sim, 0x112C), 0x1u);
    EXPECT_EQ(QARN_DGTZ_SendSAMPulse(b.handle), 0);

    // The register also holds other settings, so the checks are made against its earlier value. In
    // group 2, falling edge is bit 5 for channel 4 and bit 7 for channel 5, together 0xA0, and
    // each must change without the other.
    const uint32_t before = peek(b.sim, 0x123C);
    ASSERT_EQ(QARN_DGTZ_SetTriggerPolarity(b.handle, 5, QARN_DGTZ_TriggerOnFallingEdge), 0);
    ASSERT_EQ(QARN_DGTZ_SetTriggerPolarity(b.handle, 4, QARN_DGTZ_TriggerOnFallingEdge), 0);
    EXPECT_EQ(peek(b.sim, 0x123C), before | 0xA0);
    ASSERT_EQ(QARN_DGTZ_SetTriggerPolarity(b.handle, 5, QARN_DGTZ_TriggerOnRisingEdge), 0);
    EXPECT_EQ(peek(b.sim, 0x123C), before | 0x20);
    QARN_DGTZ_TriggerPolarity edge{};
    EXPECT_EQ(QARN_DGTZ_GetTriggerPolarity(b.handle, 5, &edge), QARN_DGTZ_FunctionNotAllowed);

    ASSERT_EQ(Larch_EnableContinuousTrigger(b.handle, 1), 0);
    for (int g = 0; g < 4; ++g) EXPECT_EQ(peek(b.sim, groupAddress(0x103C, g)) & 2, 2u);
    ASSERT_EQ(Larch_EnableContinuousTrigger(b.handle, 0), 0);
    for (int g = 0; g < 4; ++g) EXPECT_EQ(peek(b.sim, groupAddress(0x103C, g)) & 2, 0u);
}

TEST_F(LarchTest, SelfTriggers) {
    const LarchBoard b = openLarch(kDesktop);
    qarnsim_poke(b.sim, 0x8120, 0x0B);  // groups 0, 1 and 3 enabled
    // Mask 0x16 is channels 1, 2 and 4: the odd channel of group 0 sets bit 6 there, and the even
    // channels of groups 1 and 2 set bit 4. Group 2 is selected in its own register but stays out
    // of the board masks because it is not enabled, which leaves 0x03.
    const struct {
        QARN_DGTZ_TriggerMode mode;
        uint32_t mask;
        uint32_t sources, outputs;  // group bits of 0x810C and 0x8110 afterwards
        uint32_t selected[4];       // bits 4 and 6 of 0x1n3C
    } cases[] = {
        // Channels 1, 2 and 4: groups 0, 1, 2; group 2 is not enabled.
        {QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x16, 0x03, 0x00, {0x40, 0x10, 0x10, 0x00}},
        {QARN_DGTZ_TRGMODE_EXTOUT_ONLY, 0x16, 0x00, 0x03, {0x40, 0x10, 0x10, 0x00}},
        {QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT, 0x16, 0x03, 0x03, {0x40, 0x10, 0x10, 0x00}},
        // Taking both channels of group 0 and one of group 1 out: only
        // group 0 leaves the masks.
        {QARN_DGTZ_TRGMODE_DISABLED, 0x07, 0x02, 0x02, {0x00, 0x40, 0x50, 0x50}},
    };
    // The rows run in order on one board, and the last depends on the one before: it starts with
    // groups 0 and 1 in both masks. Mask 0x07 then selects the channels not named, so group 1
    // keeps channel 3 and stays, leaving 0x02.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(QARN_DGTZ_SetChannelSelfTrigger(b.handle, c.mode, c.mask), 0);
        EXPECT_EQ(peek(b.sim, 0x810C) & 0xFF, c.sources);
        EXPECT_EQ(peek(b.sim, 0x8110) & 0xFF, c.outputs);
        for (int g = 0; g < 4; ++g)
            EXPECT_EQ(peek(b.sim, groupAddress(0x103C, g)) & 0x50, c.selected[g]) << g;
    }
    EXPECT_EQ(QARN_DGTZ_SetChannelSelfTrigger(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x100),
              QARN_DGTZ_InvalidParam);  // channel 8 of a desktop board
    QARN_DGTZ_TriggerMode mode{};
    EXPECT_EQ(QARN_DGTZ_GetChannelSelfTrigger(b.handle, 0, &mode), QARN_DGTZ_NotYetImplemented);
}

// Every SAM entry point refuses boards of other families and bad handles.
TEST_F(LarchTest, SamEntryPointsServeOnlyLarchBoards) {
    attach(QARN_DGTZ_FAMILY_CEDAR);
    const int h = open();
    uint32_t u = 0;
    int32_t i = 0;
    uint8_t bytes[4] = {};
    // The same calls are made with a valid handle of another family and with a handle that does
    // not exist. The two must give different codes, so the handle is checked before the family.
    for (int handle : {h, -1}) {
        const QARN_DGTZ_ErrorCode want =
            handle == h ? QARN_DGTZ_FunctionNotAllowed : QARN_DGTZ_InvalidHandle;
        SCOPED_TRACE(handle);
        EXPECT_EQ(QARN_DGTZ_SetSAMSamplingFrequency(handle, 1), want);
        EXPECT_EQ(QARN_DGTZ_GetSAMSamplingFrequency(handle, &i), want);
        EXPECT_EQ(QARN_DGTZ_SetSAMPostTriggerSize(handle, 0, 1), want);
        EXPECT_EQ(QARN_DGTZ_GetSAMPostTriggerSize(handle, 0, &u), want);
        EXPECT_EQ(QARN_DGTZ_SetSAMAcquisitionMode(handle, 0), want);
        EXPECT_EQ(QARN_DGTZ_GetSAMAcquisitionMode(handle, &u), want);
        EXPECT_EQ(QARN_DGTZ_SetSAMCorrectionLevel(handle, 3), want);
        EXPECT_EQ(QARN_DGTZ_GetSAMCorrectionLevel(handle, &i), want);
        EXPECT_EQ(QARN_DGTZ_LoadSAMCorrectionData(handle), want);
        EXPECT_EQ(QARN_DGTZ_EnableSAMPulseGen(handle, 0, 1, 0), want);
        EXPECT_EQ(QARN_DGTZ_DisableSAMPulseGen(handle, 0), want);
        EXPECT_EQ(QARN_DGTZ_SendSAMPulse(handle), want);
        EXPECT_EQ(_QARN_DGTZ_Read_EEPROM(handle, 0, 0, 4, bytes), want);
        EXPECT_EQ(_QARN_DGTZ_Write_EEPROM(handle, 0, 0, 4, bytes), want);
        EXPECT_EQ(_QARN_DGTZ_TriggerThreshold(handle, 1), want);
        EXPECT_EQ(Larch_EnableContinuousTrigger(handle, 1), want);
    }
}

// ---------------------------------------------------------------------------
// The simulated board behind the link

TEST_F(LarchTest, SimulatedBoardRegistersAndEvents) {
    const LarchBoard b = openLarch(kDesktop);
    const int h = b.handle;
    // Board-wide writes reach every group's register.
    ASSERT_EQ(QARN_DGTZ_WriteRegister(h, 0x8040, 2), 0);
    for (int g = 0; g < 4; ++g) EXPECT_EQ(peek(b.sim, groupAddress(0x1040, g)), 2u);
    // Commands read back as bus errors.
    uint32_t value = 0;
    EXPECT_EQ(QARN_DGTZ_ReadRegister(h, 0x807C, &value), QARN_DGTZ_CommError);
    EXPECT_EQ(QARN_DGTZ_ReadRegister(h, 0x801C, &value), QARN_DGTZ_CommError);
    // Register 5 keeps 10 bits and is taken into use by its own command only.
    uint32_t applied = 0;
    // Selects register 5 on group 1's chip, writes it and sends the ordinary take command. Of
    // 0x1234 the low ten bits, 0x234, are kept, and the value in use stays 0 until 0x0A05 is sent.
    ASSERT_EQ(QARN_DGTZ_WriteRegister(h, 0x1184, 0x2005), 0);
    ASSERT_EQ(QARN_DGTZ_WriteRegister(h, 0x1128, 0x1234), 0);
    ASSERT_EQ(QARN_DGTZ_WriteRegister(h, 0x1184, 0x1005), 0);
    ASSERT_EQ(qarnsim_sam_peek(b.sim, 1, 5, &value, &applied), 0);
    EXPECT_EQ(value, 0x234u);
    EXPECT_EQ(applied, 0u);
    ASSERT_EQ(QARN_DGTZ_WriteRegister(h, 0x1184, 0x0A05), 0);
    ASSERT_EQ(qarnsim_sam_peek(b.sim, 1, 5, &value, &applied), 0);
    EXPECT_EQ(applied, 0x234u);

    // An event: per group the information bytes (group, post-trigger,
    // record length in units of 16, frequency code, marker 0x5A, start cell,
    // trigger count), frames of 17 words, and one word after them.
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(h, 32, 0), 0);
    ASSERT_EQ(QARN_DGTZ_SetSAMPostTriggerSize(h, 2, 25), 0);
    ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(h, QARN_DGTZ_TRGMODE_ACQ_ONLY), 0);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(h), 0);
    ASSERT_EQ(QARN_DGTZ_SendSWtrigger(h), 0);
    ASSERT_EQ(QARN_DGTZ_SendSWtrigger(h), 0);
    void* record = nullptr;
    char* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(h, &buffer, &size), 0);
    ASSERT_EQ(QARN_DGTZ_ReadData(h, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size), 0);
    EventInfo info{};
    char* event = nullptr;
    ASSERT_EQ(QARN_DGTZ_GetEventInfo(h, buffer, size, 0, &info, &event), 0);
    // Four header words, then four groups of 35 words: 32 samples are two frames of 17, plus the
    // word after them. That is 144 words, or 576 bytes.
    EXPECT_EQ(info.EventSize, 4u * (4 + 4 * 35));
    EXPECT_EQ(info.ChannelMask, 0x0Fu);
    ASSERT_EQ(QARN_DGTZ_DecodeEvent(h, event, &record), 0);
    const LarchGroup& g2 = static_cast<LarchEvent*>(record)->Group[2];
    EXPECT_EQ(g2.HeaderA, 2);
    EXPECT_EQ(g2.HeaderC, 25);
    // HeaderB is the record length in units of 16, so 32 samples give 2. HeaderD is the frequency
    // code, which is 2 because of the board-wide write to 0x8040 at the start of the test.
    EXPECT_EQ(g2.HeaderB, 2);
    EXPECT_EQ(g2.HeaderD, 2);
    EXPECT_EQ(g2.HeaderE, 0x5A);
    EXPECT_LT(g2.StartCell, 1024);
    EXPECT_EQ(g2.GroupCounter, 0u);
    ASSERT_EQ(QARN_DGTZ_ReadData(h, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size), 0);
    ASSERT_EQ(QARN_DGTZ_GetEventInfo(h, buffer, size, 0, &info, &event), 0);
    ASSERT_EQ(QARN_DGTZ_DecodeEvent(h, event, &record), 0);
    // The first read took only the first event, so the second event arrives with this read, again
    // at index 0, and its trigger count has gone up from 0 to 1.
    EXPECT_EQ(static_cast<LarchEvent*>(record)->Group[0].GroupCounter, 1u);
    QARN_DGTZ_FreeEvent(h, &record);
    QARN_DGTZ_FreeReadoutBuffer(&buffer);

    // In charge mode the board stores no waveforms.
    ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(h), 0);
    // The stop before this is needed, as the mode cannot be changed during a run. Both earlier
    // events have been read out, so any event counted at the end could only come from the trigger
    // in charge mode.
    ASSERT_EQ(QARN_DGTZ_SetSAMAcquisitionMode(h, 1), 0);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(h), 0);
    ASSERT_EQ(QARN_DGTZ_SendSWtrigger(h), 0);
    EXPECT_EQ(qarnsim_stored_events(b.sim), 0);
}

}  // namespace
