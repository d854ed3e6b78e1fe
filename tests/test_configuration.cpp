// Trigger and channel configuration: the routing of the generic entry
// points to the families, their checks, and the register effects of the
// family functions.
#include "board.hpp"
#include "sim_fixture.hpp"

namespace {

// Tests of trigger, threshold, offset, polarity, zero suppression, monitor and decimation settings
// against simulated boards. A test attaches a board description, opens it, calls the library with
// the handle, then compares the return code and the simulated registers, which it reads with peek
// under the separate board number. Registers are often poked beforehand with the opposite of the
// expected bits, so that a call that writes nothing cannot pass. Some tests edit the open record
// in DigitizerTable or schedule register failures to reach branches that a plain board would not
// take. Tests that go through several families clear the simulator before they attach the next
// board.
class Configuration : public SimTest {
  protected:
    // Attaches a board of the family (VME unless told otherwise) and opens it.
    static int openFamily(int family, int* board, int formFactor = QARN_DGTZ_VME64X,
                          uint32_t firmwareRevision = 0) {
        // The braces zero every field that is not set below, so a test depends only on the family,
        // form factor and firmware revision it names.
        QarnSimBoard description{};
        description.familyCode = family;
        description.formFactor = formFactor;
        description.firmwareRevision = firmwareRevision;
        *board = attach(description);
        return open();
    }
};

constexpr uint32_t kBoardConfig = 0x8000;
constexpr uint32_t kDesBit = 1u << 12;
// In both trigger masks bit 31 is the software trigger and bit 30 the external input. The low bits
// stand for the self-trigger sources, whose meaning depends on the family: a channel on Cedar, a
// channel pair on Ebony, a group on Hazel.
constexpr uint32_t kSourceMask = 0x810C;
constexpr uint32_t kOutputMask = 0x8110;
constexpr uint32_t kEnableMask = 0x8120;

// Bit 0 of the mode routes the trigger to acquisition and bit 1 to the output, so mode 3 sets the
// bit in both masks. Mode 5 has no meaning here: the set still succeeds, clears both bits and
// reads back as 0.
TEST_F(Configuration, SoftwareAndExternalTriggerModes) {
    int board = -1;
    const int h = openFamily(QARN_DGTZ_FAMILY_CEDAR, &board);
    const struct {
        int mode;
        uint32_t source, output;  // the trigger bit in 0x810C and 0x8110
        int readBack;
    } cases[] = {{0, 0, 0, 0}, {1, 1, 0, 1}, {2, 0, 1, 2}, {3, 1, 1, 3}, {5, 0, 0, 0}};
    for (uint32_t bit : {31u, 30u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "bit " << bit << " mode " << c.mode);
            // Each mask starts as the inverse of what is expected. Mode 1 starts with source 0 and
            // output 0xFFFFFFFF, so the set must raise the bit in one register and clear it in the
            // other.
            qarnsim_poke(board, kSourceMask, c.source ? 0 : 0xFFFFFFFF);
            qarnsim_poke(board, kOutputMask, c.output ? 0 : 0xFFFFFFFF);
            const auto mode = static_cast<QARN_DGTZ_TriggerMode>(c.mode);
            QARN_DGTZ_TriggerMode back{};
            if (bit == 31) {
                ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(h, mode), 0);
                ASSERT_EQ(QARN_DGTZ_GetSWTriggerMode(h, &back), 0);
            } else {
                ASSERT_EQ(QARN_DGTZ_SetExtTriggerInputMode(h, mode), 0);
                ASSERT_EQ(QARN_DGTZ_GetExtTriggerInputMode(h, &back), 0);
            }
            EXPECT_EQ((peek(board, kSourceMask) >> bit) & 1, c.source);
            EXPECT_EQ((peek(board, kOutputMask) >> bit) & 1, c.output);
            EXPECT_EQ(back, c.readBack);
        }
    }
    // The count of -1 keeps the failure in force for both calls below. The set fails on a read
    // because it has to fetch the mask before changing one bit of it. The two directions report
    // the same fault with different codes.
    qarnsim_fail(board, 'r', kOutputMask, QARNComm_CommError, -1);
    QARN_DGTZ_TriggerMode back{};
    EXPECT_EQ(QARN_DGTZ_SetSWTriggerMode(h, QARN_DGTZ_TRGMODE_ACQ_ONLY), QARN_DGTZ_CommError);
    EXPECT_EQ(QARN_DGTZ_GetSWTriggerMode(h, &back), QARN_DGTZ_ReadRegisterFail);
}

TEST_F(Configuration, LarchSwitchesAnUnusedTriggerInputOff) {
    int board = -1;
    const int h = openFamily(QARN_DGTZ_FAMILY_CEDAR, &board);
    // Only the model in the open record changes, and the simulated board is still a Cedar. The set
    // must therefore choose the extra write to 0x817C from the record. Bit 0 there is 1 while the
    // input is disabled and returns to 0 as soon as a mode uses it.
    DigitizerTable[h].Model = QARN_DGTZ_MODEL_LARCH_DESKTOP;  // the register layout of a Larch
    ASSERT_EQ(QARN_DGTZ_SetExtTriggerInputMode(h, QARN_DGTZ_TRGMODE_DISABLED), 0);
    EXPECT_EQ(peek(board, 0x817C) & 1, 1u);
    ASSERT_EQ(QARN_DGTZ_SetExtTriggerInputMode(h, QARN_DGTZ_TRGMODE_EXTOUT_ONLY), 0);
    EXPECT_EQ(peek(board, 0x817C) & 1, 0u);
}

TEST_F(Configuration, SelfTriggerRouting) {
    // family (opened) or a family code given to an open Cedar record afterwards
    const struct {
        // A recordFamily of -1 keeps the family found at open. The two last rows replace it in the
        // record with a code that has no self-trigger routing: the set is refused, while the get
        // still answers Success.
        int family;
        int recordFamily;
        QARN_DGTZ_ErrorCode set, get;
    } cases[] = {
        {QARN_DGTZ_FAMILY_CEDAR, -1, QARN_DGTZ_Success, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_BIRCH, -1, QARN_DGTZ_Success, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_FIR, -1, QARN_DGTZ_Success, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_ALDER, -1, QARN_DGTZ_Success, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_MYRTLE, -1, QARN_DGTZ_Success, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_POPLAR, -1, QARN_DGTZ_Success, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_OLIVE, -1, QARN_DGTZ_Success, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_EBONY, -1, QARN_DGTZ_Success, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_ROWAN, -1, QARN_DGTZ_Success, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_SPRUCE, -1, QARN_DGTZ_Success, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_HAZEL, -1, QARN_DGTZ_FunctionNotAllowed, QARN_DGTZ_FunctionNotAllowed},
        {QARN_DGTZ_FAMILY_HOLLY, -1, QARN_DGTZ_FunctionNotAllowed, QARN_DGTZ_FunctionNotAllowed},
        {QARN_DGTZ_FAMILY_LARCH, -1, QARN_DGTZ_Success, QARN_DGTZ_NotYetImplemented},
        {QARN_DGTZ_FAMILY_CEDAR, QARN_DGTZ_FAMILY_NONE, QARN_DGTZ_FunctionNotAllowed,
         QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_CEDAR, 14, QARN_DGTZ_FunctionNotAllowed, QARN_DGTZ_Success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.family << " record " << c.recordFamily);
        qarnsim_clear();
        int board = -1;
        const int h = openFamily(c.family, &board);
        if (c.recordFamily >= 0) DigitizerTable[h].FamilyCode = c.recordFamily;
        EXPECT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x1), c.set);
        // The variable starts with a mode that no row sets, so a get that returns Success without
        // writing its output can be told from one that writes a result. The row with
        // QARN_DGTZ_FAMILY_NONE expects exactly that untouched value.
        auto mode = QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT;  // channel 0 is not enabled: never read back
        EXPECT_EQ(QARN_DGTZ_GetChannelSelfTrigger(h, 0, &mode), c.get);
        if (c.recordFamily == QARN_DGTZ_FAMILY_NONE) {
            EXPECT_EQ(mode, QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT);  // no output
        }
        // Channel 64 gives InvalidChannel on every row, even on Hazel and Holly, where channel 0
        // gives FunctionNotAllowed. The range check therefore has to run before the choice by
        // family.
        EXPECT_EQ(QARN_DGTZ_GetChannelSelfTrigger(h, 64, &mode), QARN_DGTZ_InvalidChannel);
        EXPECT_EQ(QARN_DGTZ_CloseDigitizer(h), QARN_DGTZ_Success);
    }
}

TEST_F(Configuration, CedarRoutesOnlyEnabledChannels) {
    int board = -1;
    const int h = openFamily(QARN_DGTZ_FAMILY_CEDAR, &board);
    qarnsim_poke(board, kEnableMask, 0x01);
    qarnsim_poke(board, kOutputMask, 0xFF);
    // Request 0x03 meets enable mask 0x01. The source mask becomes 0x03 & 0x01 = 0x01, but the
    // output mask loses both requested bits, 0xFF & ~0x03 = 0xFC. Enabling limits what is switched
    // on, not what is switched off.
    ASSERT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x03), 0);
    EXPECT_EQ(peek(board, kSourceMask), 0x01u);  // channel 1 is not enabled
    EXPECT_EQ(peek(board, kOutputMask), 0xFCu);  // but it is taken off the output
    QARN_DGTZ_TriggerMode mode{};
    ASSERT_EQ(QARN_DGTZ_GetChannelSelfTrigger(h, 0, &mode), 0);
    EXPECT_EQ(mode, QARN_DGTZ_TRGMODE_ACQ_ONLY);
    // Bit 8 would be a ninth channel on a board with eight, and the whole request is refused
    // instead of being cut down to the valid bits.
    EXPECT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x100),
              QARN_DGTZ_InvalidParam);
}

TEST_F(Configuration, AlderDppRoutesThroughTheBoardConfiguration) {
    int board = -1;
    // This firmware revision makes the library treat the Alder as a DPP board. Bit 7 of the board
    // configuration then follows the acquisition half of the mode: set for ACQ_AND_EXTOUT, cleared
    // for EXTOUT_ONLY.
    const int h = openFamily(QARN_DGTZ_FAMILY_ALDER, &board, QARN_DGTZ_VME64X, 0x1A058310);
    ASSERT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT, 0x1), 0);
    EXPECT_EQ(peek(board, kBoardConfig) & 0x80, 0x80u);
    ASSERT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_EXTOUT_ONLY, 0x1), 0);
    EXPECT_EQ(peek(board, kBoardConfig) & 0x80, 0u);

    // A family step that fails is reported, not covered by the DPP step.
    qarnsim_fail(board, 'r', kEnableMask, QARNComm_CommError, 1);
    // The set runs the family's routing first, which reads the enable mask, and then the DPP step.
    // The single failure hits the first of them, and its code must survive to the caller.
    EXPECT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x1),
              QARN_DGTZ_CommError);
}

// Ebony routes triggers by pairs of channels. The masks carry one bit per pair, and a two-bit
// field at 0x1084 + 0x200 * pair selects which channels of the pair take part.
TEST_F(Configuration, EbonyRoutesChannelPairs) {
    int board = -1;
    const int h = openFamily(QARN_DGTZ_FAMILY_EBONY, &board);
    qarnsim_poke(board, kEnableMask, 0x08);  // channel 3 (pair 1) enabled
    qarnsim_poke(board, kOutputMask, 0xFF);
    // Request 0x09 holds channels 0 and 3. Channel 0 is the first of pair 0 and gives field value
    // 1; channel 3 is the second of pair 1 and gives 2. Enable mask 0x08 covers pair 1 only, so
    // the source mask is 0x2, while both pairs leave the output mask: 0xFF & ~0x03 = 0xFC.
    ASSERT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x09), 0);
    EXPECT_EQ(peek(board, 0x1084) & 3, 0x1u);   // pair 0: channel 0
    EXPECT_EQ(peek(board, 0x1284) & 3, 0x2u);   // pair 1: channel 3
    EXPECT_EQ(peek(board, kSourceMask), 0x2u);  // only pair 1 has an enabled channel
    EXPECT_EQ(peek(board, kOutputMask), 0xFCu);

    const struct {
        uint32_t channel;
        QARN_DGTZ_TriggerMode mode;
    } reads[] = {{0, QARN_DGTZ_TRGMODE_DISABLED},  // pair 0 is not routed
                 {1, QARN_DGTZ_TRGMODE_DISABLED},  // not selected in its pair
                 {2, QARN_DGTZ_TRGMODE_DISABLED},
                 {3, QARN_DGTZ_TRGMODE_ACQ_ONLY}};  // read from the pair's register 0x1284
    // A channel reads as routed only if its pair is in a mask and its own bit is set in the pair's
    // field. Channel 2 fails the second test: pair 1 is routed, but its field is 2, which selects
    // channel 3 alone. The variable is preset to another mode so that DISABLED must really be
    // written.
    for (const auto& r : reads) {
        QARN_DGTZ_TriggerMode mode = QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT;
        ASSERT_EQ(QARN_DGTZ_GetChannelSelfTrigger(h, r.channel, &mode), 0);
        EXPECT_EQ(mode, r.mode) << "channel " << r.channel;
    }
}

TEST_F(Configuration, OliveInputsCanBeRoutedAndUnrouted) {
    int board = -1;
    const int h = openFamily(QARN_DGTZ_FAMILY_OLIVE, &board);
    // An Olive input is spread over several converter blocks, and the masks are indexed by block.
    // In the source mask input 0 appears as bit 1 and input 1 as bit 5, so request 0x3 yields 0x02
    // | 0x20 = 0x22. Taking input 1 off clears bit 5 and must leave bit 1 alone.
    qarnsim_poke(board, kEnableMask, 0xAA);  // both inputs enabled
    ASSERT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x3), 0);
    EXPECT_EQ(peek(board, kSourceMask), 0x22u);
    ASSERT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_DISABLED, 0x2), 0);
    EXPECT_EQ(peek(board, kSourceMask), 0x02u);
    QARN_DGTZ_TriggerMode mode{};
    ASSERT_EQ(QARN_DGTZ_GetChannelSelfTrigger(h, 0, &mode), 0);
    EXPECT_EQ(mode, QARN_DGTZ_TRGMODE_ACQ_ONLY);
    ASSERT_EQ(QARN_DGTZ_GetChannelSelfTrigger(h, 1, &mode), 0);
    EXPECT_EQ(mode, QARN_DGTZ_TRGMODE_DISABLED);
}

TEST_F(Configuration, MyrtleEvenChannelsAreIdleInDesMode) {
    int board = -1;
    const int h = openFamily(QARN_DGTZ_FAMILY_MYRTLE, &board);
    for (bool des : {true, false}) {
        // The DES bit is poked after the board was opened, without going through
        // QARN_DGTZ_SetDESMode. The checks below can only follow it if the library reads the mode
        // from the board at each call and keeps no copy of its own.
        qarnsim_poke(board, kBoardConfig, des ? kDesBit : 0);
        for (uint32_t channel : {2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "DES " << des << " channel " << channel);
            // In DES mode channel 2 is refused by setters and getters alike, while the odd channel
            // 3 keeps working. Without DES both are ordinary channels.
            const auto expected =
                des && channel == 2 ? QARN_DGTZ_InvalidChannel : QARN_DGTZ_Success;
            uint32_t value = 0;
            QARN_DGTZ_TriggerMode mode{};
            EXPECT_EQ(QARN_DGTZ_SetChannelDCOffset(h, channel, 0x1000), expected);
            EXPECT_EQ(QARN_DGTZ_GetChannelDCOffset(h, channel, &value), expected);
            EXPECT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, channel, 50), expected);
            EXPECT_EQ(QARN_DGTZ_GetChannelTriggerThreshold(h, channel, &value), expected);
            EXPECT_EQ(QARN_DGTZ_GetChannelSelfTrigger(h, channel, &mode), expected);
        }
    }
}

TEST_F(Configuration, DcOffsets) {
    int board = -1;
    const int h = openFamily(QARN_DGTZ_FAMILY_CEDAR, &board);
    // Channel registers lie 0x100 apart, so the offset of channel 3 is at 0x1098 + 3 * 0x100 =
    // 0x1398.
    ASSERT_EQ(QARN_DGTZ_SetChannelDCOffset(h, 3, 0x1234), 0);
    EXPECT_EQ(peek(board, 0x1398), 0x1234u);
    uint32_t value = 0;
    ASSERT_EQ(QARN_DGTZ_GetChannelDCOffset(h, 3, &value), 0);
    EXPECT_EQ(value, 0x1234u);

    // The family function tells a value above 16 bits from a channel that does not exist. The
    // generic setter folds both into InvalidParam, whereas the generic getter passes
    // InvalidChannel on, so callers cannot treat the two alike.
    EXPECT_EQ(Cedar_SetChannelDCOffset(h, 0, 0x10000), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(Cedar_SetChannelDCOffset(h, 8, 0), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_SetChannelDCOffset(h, 8, 0), QARN_DGTZ_InvalidParam);  // any failure
    EXPECT_EQ(QARN_DGTZ_GetChannelDCOffset(h, 8, &value), QARN_DGTZ_InvalidChannel);

    // The DAC is loaded through the channel's serial interface: a failing
    // write is reported once, as the failure of the channel setting.
    qarnsim_fail(board, 'w', 0x1098, QARNComm_CommError, 1);
    EXPECT_EQ(Cedar_SetChannelDCOffset(h, 0, 1), QARN_DGTZ_CommError);

    qarnsim_clear();
    const int fir = openFamily(QARN_DGTZ_FAMILY_FIR, &board);
    EXPECT_EQ(QARN_DGTZ_SetChannelDCOffset(fir, 1, 0x12345), 0);  // no range check on Fir
    EXPECT_EQ(QARN_DGTZ_SetChannelDCOffset(fir, 8, 0), QARN_DGTZ_InvalidParam);
}

// The register receives the requested value plus the calibration's distance from 0x8000, limited
// to 16 bits, and the getter subtracts that distance again. With calibration 0x8000 - 256, a
// request of 1000 is written as 744 and reads back as 1000. A clamped request does not survive: 80
// - 256 is written as 0 and reads back as 256.
TEST_F(Configuration, OliveDcOffsetFollowsTheCalibrationWord) {
    int board = -1;
    const int h = openFamily(QARN_DGTZ_FAMILY_OLIVE, &board);
    const struct {
        int32_t calibration;
        uint32_t requested, written, readBack;
    } cases[] = {
        {0x8000 - 256, 80, 0, 256},  // the sum is clamped at 0
        {0x8000 - 256, 1000, 744, 1000},
        {0x8000 + 256, 0xFFF0, 0xFFFF, 0xFEFF},  // and at 0xFFFF
        {0x8000, 0x1234, 0x1234, 0x1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "calibration " << c.calibration << " value " << c.requested);
        // The calibration word is taken from the record at the time of the call, so each row can
        // replace it without opening the board again.
        DigitizerTable[h].OliveAdcCalibration[1] = c.calibration;
        ASSERT_EQ(QARN_DGTZ_SetChannelDCOffset(h, 1, c.requested), 0);
        EXPECT_EQ(peek(board, 0x1498), c.written);  // input 1: converter block 4
        uint32_t value = 0;
        ASSERT_EQ(QARN_DGTZ_GetChannelDCOffset(h, 1, &value), 0);
        EXPECT_EQ(value, c.readBack);
    }
    qarnsim_poke(board, kBoardConfig, 0);  // the inputs do not sample without DES mode
    EXPECT_EQ(Olive_SetChannelDCOffset(h, 0, 0), QARN_DGTZ_GenericError);
    // DES mode is still off here, yet input 2 gives InvalidChannel and not GenericError: the input
    // number is checked before the mode.
    EXPECT_EQ(Olive_SetChannelDCOffset(h, 2, 0), QARN_DGTZ_InvalidChannel);
}

TEST_F(Configuration, TriggerThresholds) {
    int board = -1;
    int h = openFamily(QARN_DGTZ_FAMILY_CEDAR, &board);
    // The threshold is the low half of the channel control register; the
    // polarity above it stays as it was set.
    ASSERT_EQ(QARN_DGTZ_SetChannelPulsePolarity(h, 2, QARN_DGTZ_PULSE_NEGATIVE), 0);
    ASSERT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 2, 0x0123), 0);
    // Bit 16 is the negative polarity set just before, and the low 16 bits are the threshold,
    // hence 0x10000 + 0x0123. A set that wrote the whole register would flip the pulse polarity
    // without notice.
    EXPECT_EQ(peek(board, 0x1280), 0x10123u);
    uint32_t value = 0;
    ASSERT_EQ(QARN_DGTZ_GetChannelTriggerThreshold(h, 2, &value), 0);
    EXPECT_EQ(value, 0x0123u);
    EXPECT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 2, 0x10000), QARN_DGTZ_InvalidParam);
    // The refused value must not have reached the board, not even its low 16 bits, which would
    // have made the threshold 0.
    EXPECT_EQ(peek(board, 0x1280), 0x10123u);
    EXPECT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 8, 1), QARN_DGTZ_InvalidChannel);
    qarnsim_fail(board, 'w', 0x1280, QARNComm_Timeout, 1);
    EXPECT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 2, 1), QARN_DGTZ_Timeout);  // not -2
    // With no family in the record the setter and the getter answer with different codes, and both
    // are fixed here.
    DigitizerTable[h].FamilyCode = QARN_DGTZ_FAMILY_NONE;
    EXPECT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 0, 1), QARN_DGTZ_BadBoardType);
    EXPECT_EQ(QARN_DGTZ_GetChannelTriggerThreshold(h, 0, &value), QARN_DGTZ_InvalidParam);

    qarnsim_clear();
    h = openFamily(QARN_DGTZ_FAMILY_OLIVE, &board);
    ASSERT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 1, 77), 0);
    EXPECT_EQ(peek(board, 0x1580), 77u);  // input 1: converter block 5

    for (int family : {QARN_DGTZ_FAMILY_HAZEL, QARN_DGTZ_FAMILY_HOLLY}) {
        qarnsim_clear();
        h = openFamily(family, &board);
        // On these two families thresholds belong to groups, so the channel function refuses even
        // a valid channel.
        EXPECT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 0, 1), QARN_DGTZ_FunctionNotAllowed);
        // Holly boards set their offsets per channel through the group.
        EXPECT_EQ(QARN_DGTZ_SetChannelDCOffset(h, 0, 1), family == QARN_DGTZ_FAMILY_HOLLY
                                                             ? QARN_DGTZ_Success
                                                             : QARN_DGTZ_FunctionNotAllowed);
    }
}

TEST_F(Configuration, HazelGroupSettings) {
    int board = -1;
    const int h = openFamily(QARN_DGTZ_FAMILY_HAZEL, &board);  // 64 channels, 16 per group
    // Group registers use the same 0x100 spacing as channels: group 7 is at 0x1080 + 0x700 =
    // 0x1780.
    ASSERT_EQ(QARN_DGTZ_SetGroupTriggerThreshold(h, 7, 0x321), 0);
    EXPECT_EQ(peek(board, 0x1780), 0x321u);
    ASSERT_EQ(QARN_DGTZ_SetGroupDCOffset(h, 2, 0x4000), 0);
    EXPECT_EQ(peek(board, 0x1298), 0x4000u);
    uint32_t value = 0;
    ASSERT_EQ(QARN_DGTZ_GetGroupDCOffset(h, 2, &value), 0);
    EXPECT_EQ(value, 0x4000u);
    EXPECT_EQ(QARN_DGTZ_SetGroupDCOffset(h, 2, 0x10000), QARN_DGTZ_InvalidParam);
    ASSERT_EQ(QARN_DGTZ_SetChannelGroupMask(h, 1, 0xFFFF), 0);
    EXPECT_EQ(peek(board, 0x11A8), 0xFFFFu);
    EXPECT_EQ(QARN_DGTZ_SetChannelGroupMask(h, 1, 0x10000), QARN_DGTZ_InvalidParam);

    // 0x105 names groups 0, 2 and 8. The ninth bit is dropped without an error and 0x05 is
    // written, unlike the Cedar channel function, which refuses a mask with excess bits.
    ASSERT_EQ(QARN_DGTZ_SetGroupSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT, 0x105), 0);
    EXPECT_EQ(peek(board, kSourceMask), 0x05u);
    QARN_DGTZ_TriggerMode mode{};
    ASSERT_EQ(QARN_DGTZ_GetGroupSelfTrigger(h, 2, &mode), 0);
    EXPECT_EQ(mode, QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT);

    // There are eight group register blocks, whatever the channel count.
    qarnsim_log_clear(board);
    EXPECT_EQ(QARN_DGTZ_SetGroupTriggerThreshold(h, 8, 1), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_GetGroupTriggerThreshold(h, 8, &value), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_SetGroupDCOffset(h, 8, 1), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_GetGroupSelfTrigger(h, 8, &mode), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_SetChannelGroupMask(h, 8, 1), QARN_DGTZ_InvalidChannel);
    // As a signed number this group is -1 and would pass a bare "less than 8" test, so it checks
    // that the comparison is unsigned.
    EXPECT_EQ(QARN_DGTZ_SetGroupTriggerThreshold(h, 0xFFFFFFFF, 1), QARN_DGTZ_InvalidChannel);
    // The empty log proves that each refusal came before the board was touched. A check made after
    // the access would return the same codes but could already have changed a register of
    // something else.
    EXPECT_EQ(qarnsim_log_size(board), 0);

    qarnsim_clear();
    const int desktop = openFamily(QARN_DGTZ_FAMILY_HAZEL, &board, QARN_DGTZ_DESKTOP);
    // A desktop Hazel has eight channels per group, not sixteen, so bit 8 is already out of range
    // although the VME board above accepted 0xFFFF.
    EXPECT_EQ(QARN_DGTZ_SetChannelGroupMask(desktop, 0, 0x100), QARN_DGTZ_InvalidParam);

    qarnsim_clear();
    const int cedar = openFamily(QARN_DGTZ_FAMILY_CEDAR, &board);
    EXPECT_EQ(QARN_DGTZ_SetGroupTriggerThreshold(cedar, 0, 1), QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_SetGroupSelfTrigger(cedar, QARN_DGTZ_TRGMODE_ACQ_ONLY, 1),
              QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_SetChannelGroupMask(cedar, 0, 1), QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_SetGroupDCOffset(cedar, 0, 1), QARN_DGTZ_FunctionNotAllowed);
}

TEST_F(Configuration, PulsePolarity) {
    int board = -1;
    int h = openFamily(QARN_DGTZ_FAMILY_CEDAR, &board);
    qarnsim_poke(board, 0x1280, 0x0000ABCD);
    ASSERT_EQ(QARN_DGTZ_SetChannelPulsePolarity(h, 2, QARN_DGTZ_PULSE_NEGATIVE), 0);
    // Only bit 16 may change. The threshold 0xABCD below it is kept in both directions.
    EXPECT_EQ(peek(board, 0x1280), 0x0001ABCDu);
    QARN_DGTZ_PulsePolarity pol{};
    ASSERT_EQ(QARN_DGTZ_GetChannelPulsePolarity(h, 2, &pol), 0);
    EXPECT_EQ(pol, QARN_DGTZ_PULSE_NEGATIVE);
    ASSERT_EQ(QARN_DGTZ_SetChannelPulsePolarity(h, 2, QARN_DGTZ_PULSE_POSITIVE), 0);
    EXPECT_EQ(peek(board, 0x1280), 0x0000ABCDu);

    qarnsim_log_clear(board);
    // With 0x100 per channel, 112 would address 0x1080 + 0x7000 = 0x8080, among the board-wide
    // registers, and 0xFFFFFFFF would wrap round to 0x0F80. The channel must therefore be checked
    // before an address is formed from it.
    for (uint32_t channel : {8u, 112u, 0xFFFFFFFFu})
        EXPECT_EQ(QARN_DGTZ_SetChannelPulsePolarity(h, channel, QARN_DGTZ_PULSE_NEGATIVE),
                  QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(qarnsim_log_size(board), 0);
    qarnsim_fail(board, 'r', 0x1080, QARNComm_CommError, 1);
    // The getter reports a failed read as InvalidParam, not as the communication error behind it.
    EXPECT_EQ(QARN_DGTZ_GetChannelPulsePolarity(h, 0, &pol), QARN_DGTZ_InvalidParam);

    // Olive: the polarity of input 1 lives in converter blocks 5 and 7.
    qarnsim_clear();
    h = openFamily(QARN_DGTZ_FAMILY_OLIVE, &board);
    ASSERT_EQ(QARN_DGTZ_SetChannelPulsePolarity(h, 1, QARN_DGTZ_PULSE_NEGATIVE), 0);
    EXPECT_EQ(peek(board, 0x1580) & 0x10000, 0x10000u);
    EXPECT_EQ(peek(board, 0x1780) & 0x10000, 0x10000u);
    ASSERT_EQ(QARN_DGTZ_GetChannelPulsePolarity(h, 1, &pol), 0);
    EXPECT_EQ(pol, QARN_DGTZ_PULSE_NEGATIVE);
    // Clearing one block makes the two converters of the input disagree. There is then no single
    // polarity to return, and the getter gives GenericError instead of picking one.
    qarnsim_poke(board, 0x1780, 0);
    EXPECT_EQ(QARN_DGTZ_GetChannelPulsePolarity(h, 1, &pol), QARN_DGTZ_GenericError);
    qarnsim_poke(board, kBoardConfig, 0);
    EXPECT_EQ(QARN_DGTZ_SetChannelPulsePolarity(h, 1, QARN_DGTZ_PULSE_NEGATIVE),
              QARN_DGTZ_GenericError);
}

TEST_F(Configuration, ZeroSuppressionMode) {
    int board = -1;
    int h = openFamily(QARN_DGTZ_FAMILY_CEDAR, &board);
    qarnsim_poke(board, kBoardConfig, 0x10);
    QARN_DGTZ_ZS_Mode mode{};
    // QARN_DGTZ_ZS_NONE comes last on purpose: the check after the loop can then expect the
    // register back at its starting value 0x10, which shows that the mode bits are cleared and bit
    // 4 was never disturbed.
    for (auto set : {QARN_DGTZ_ZS_AMP, QARN_DGTZ_ZS_INT, QARN_DGTZ_ZS_NONE}) {
        ASSERT_EQ(QARN_DGTZ_SetZeroSuppressionMode(h, set), 0);
        ASSERT_EQ(QARN_DGTZ_GetZeroSuppressionMode(h, &mode), 0);
        EXPECT_EQ(mode, set);
    }
    EXPECT_EQ(peek(board, kBoardConfig), 0x10u);  // "none" restored, other bits kept

    // Set and get are decided separately. Birch refuses the INT mode and Holly refuses the set
    // altogether, yet both still answer a get. On Cedar the refusal comes with the firmware
    // revision, since the board with revision 0 above accepts the modes.
    const struct {
        int family;
        uint32_t firmware;
        QARN_DGTZ_ZS_Mode mode;
        QARN_DGTZ_ErrorCode set, get;
    } cases[] = {
        {QARN_DGTZ_FAMILY_BIRCH, 0, QARN_DGTZ_ZS_INT, QARN_DGTZ_InvalidParam, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_ALDER, 0, QARN_DGTZ_ZS_ZLE, QARN_DGTZ_Success, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_CEDAR, 0x1A058010, QARN_DGTZ_ZS_ZLE, QARN_DGTZ_FunctionNotAllowed,
         QARN_DGTZ_FunctionNotAllowed},
        {QARN_DGTZ_FAMILY_HAZEL, 0, QARN_DGTZ_ZS_ZLE, QARN_DGTZ_FunctionNotAllowed,
         QARN_DGTZ_FunctionNotAllowed},
        {QARN_DGTZ_FAMILY_HOLLY, 0, QARN_DGTZ_ZS_ZLE, QARN_DGTZ_FunctionNotAllowed,
         QARN_DGTZ_Success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.family);
        qarnsim_clear();
        h = openFamily(c.family, &board, QARN_DGTZ_VME64X, c.firmware);
        EXPECT_EQ(QARN_DGTZ_SetZeroSuppressionMode(h, c.mode), c.set);
        EXPECT_EQ(QARN_DGTZ_GetZeroSuppressionMode(h, &mode), c.get);
    }
}

TEST_F(Configuration, ZeroSuppressionParametersReadBackAsSet) {
    int board = -1;
    const int h = openFamily(QARN_DGTZ_FAMILY_CEDAR, &board);
    // Bit 30 of the register marks the coarse weight, bit 31 a threshold that is not negative, and
    // the low 28 bits hold the threshold in two's complement. So coarse 100 becomes 0xC0000064,
    // and fine -5 becomes 0x10000000 - 5 = 0x0FFFFFFB with both top bits clear.
    const struct {
        QARN_DGTZ_ThresholdWeight weight;
        int32_t threshold;
        uint32_t reg;
    } cases[] = {
        {QARN_DGTZ_ZS_COARSE, 100, 0xC0000064},
        {QARN_DGTZ_ZS_FINE, 0, 0x80000000},
        {QARN_DGTZ_ZS_FINE, -5, 0x0FFFFFFB},
        {QARN_DGTZ_ZS_COARSE, (1 << 28) - 1, 0xCFFFFFFF},
        {QARN_DGTZ_ZS_FINE, -(1 << 27), 0x08000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold);
        ASSERT_EQ(QARN_DGTZ_SetChannelZSParams(h, 5, c.weight, c.threshold, 33), 0);
        EXPECT_EQ(peek(board, 0x1524), c.reg);
        EXPECT_EQ(peek(board, 0x1528), 33u);
        QARN_DGTZ_ThresholdWeight weight{};
        int32_t threshold = 0, samples = 0;
        ASSERT_EQ(QARN_DGTZ_GetChannelZSParams(h, 5, &weight, &threshold, &samples), 0);
        EXPECT_EQ(weight, c.weight);
        EXPECT_EQ(threshold, c.threshold);
        EXPECT_EQ(samples, 33);
    }
    // These are the first values past each end. The range is lopsided: up to 2^28 - 1 above zero,
    // because the sign has its own bit, but only down to -2^27 below it.
    for (int32_t threshold : {1 << 28, -(1 << 27) - 1})
        EXPECT_EQ(QARN_DGTZ_SetChannelZSParams(h, 5, QARN_DGTZ_ZS_FINE, threshold, 1),
                  QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_SetChannelZSParams(h, 8, QARN_DGTZ_ZS_FINE, 0, 1),
              QARN_DGTZ_InvalidChannel);
    qarnsim_fail(board, 'w', 0x1524, QARNComm_CommError, 1);
    EXPECT_EQ(Cedar_SetChannelZSParams(h, 5, QARN_DGTZ_ZS_FINE, 0, 1), QARN_DGTZ_WriteRegisterFail);

    qarnsim_clear();
    const int myrtle = openFamily(QARN_DGTZ_FAMILY_MYRTLE, &board);
    EXPECT_EQ(QARN_DGTZ_SetChannelZSParams(myrtle, 1, QARN_DGTZ_ZS_FINE, 0, 1),
              QARN_DGTZ_FunctionNotAllowed);
}

TEST_F(Configuration, AnalogMonitorOutput) {
    const struct {
        int family;
        uint32_t firmware;
        int mode;
        QARN_DGTZ_ErrorCode set;
    } cases[] = {
        {QARN_DGTZ_FAMILY_CEDAR, 0, 2, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_CEDAR, 0, 5, QARN_DGTZ_InvalidParam},
        {QARN_DGTZ_FAMILY_BIRCH, 0, 2, QARN_DGTZ_InvalidParam},  // no inspection output
        {QARN_DGTZ_FAMILY_HAZEL, 0, 4, QARN_DGTZ_Success},
        {QARN_DGTZ_FAMILY_CEDAR, 0x1A058010, 1, QARN_DGTZ_FunctionNotAllowed},
        {QARN_DGTZ_FAMILY_EBONY, 0, 1, QARN_DGTZ_FunctionNotAllowed},
        {QARN_DGTZ_FAMILY_HOLLY, 0, 1, QARN_DGTZ_FunctionNotAllowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.family << " mode " << c.mode);
        qarnsim_clear();
        int board = -1;
        const int h = openFamily(c.family, &board, QARN_DGTZ_VME64X, c.firmware);
        const auto mode = static_cast<QARN_DGTZ_AnalogMonitorOutputMode>(c.mode);
        EXPECT_EQ(QARN_DGTZ_SetAnalogMonOutput(h, mode), c.set);
        QARN_DGTZ_AnalogMonitorOutputMode back{};
        const auto get = QARN_DGTZ_GetAnalogMonOutput(h, &back);
        // A board that refuses the set must refuse the get as well. Where only the mode was
        // invalid, the get is not checked, since nothing new was written.
        if (c.set == QARN_DGTZ_FunctionNotAllowed) {
            EXPECT_EQ(get, QARN_DGTZ_FunctionNotAllowed);
        } else if (c.set == QARN_DGTZ_Success) {
            EXPECT_EQ(get, QARN_DGTZ_Success);
            EXPECT_EQ(back, mode);
        }
    }
}

TEST_F(Configuration, AnalogInspectionRegister) {
    int board = -1;
    const int h = openFamily(QARN_DGTZ_FAMILY_CEDAR, &board);
    ASSERT_EQ(Cedar_SetAnalogInspectionMonParams(h, 0x05, 3, QARN_DGTZ_AM_MAGNIFY_4X,
                                                 QARN_DGTZ_AM_INSPECTORINVERTER_N_1X),
              0);
    // The fields are the channel mask at the bottom, the offset from bit 7, the magnification at
    // bits 20 and 21 and the inverter at bit 31. With 4X coded as 2 the sum is 0x80200185.
    EXPECT_EQ(peek(board, 0x8150), 0x05u | 3u << 7 | 2u << 20 | 1u << 31);
    ASSERT_EQ(Cedar_SetAnalogInspectionMonParams(h, 0x01, static_cast<uint32_t>(-2),
                                                 QARN_DGTZ_AM_MAGNIFY_1X,
                                                 QARN_DGTZ_AM_INSPECTORINVERTER_P_1X),
              0);
    // A negative offset is kept as its low ten bits: -2 & 0x3FF = 0x3FE, shifted up by 7. Without
    // that cut the sign bits would run into the magnification and inverter fields, which must both
    // be 0 here.
    EXPECT_EQ(peek(board, 0x8150), 0x01u | (0x3FEu << 7) | 1u << 10);
    EXPECT_EQ(Cedar_SetAnalogInspectionMonParams(h, 0x01, 0, QARN_DGTZ_AnalogMonitorMagnify(4),
                                                 QARN_DGTZ_AM_INSPECTORINVERTER_P_1X),
              QARN_DGTZ_InvalidParam);

    // Here mask 0x03, offset bits 8 and 16, magnification 2 and the inverter are set. The getter
    // does not return the offset as a number, so a value passed to the setter cannot be recovered
    // with it.
    qarnsim_poke(board, 0x8150, 0x80210103);
    uint32_t mask = 0, offset = 0;
    QARN_DGTZ_AnalogMonitorMagnify magnify{};
    QARN_DGTZ_AnalogMonitorInspectorInverter inverter{};
    ASSERT_EQ(QARN_DGTZ_GetAnalogInspectionMonParams(h, &mask, &offset, &magnify, &inverter), 0);
    EXPECT_EQ(mask, 0x03u);
    EXPECT_EQ(offset, 0x80000000u);  // something is set in the offset field
    EXPECT_EQ(magnify, QARN_DGTZ_AM_MAGNIFY_4X);
    EXPECT_EQ(inverter, QARN_DGTZ_AM_INSPECTORINVERTER_N_1X);

    qarnsim_clear();
    const int birch = openFamily(QARN_DGTZ_FAMILY_BIRCH, &board);
    EXPECT_EQ(QARN_DGTZ_SetAnalogInspectionMonParams(birch, 1, 0, QARN_DGTZ_AM_MAGNIFY_1X,
                                                     QARN_DGTZ_AM_INSPECTORINVERTER_P_1X),
              QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetAnalogInspectionMonParams(birch, &mask, &offset, &magnify, &inverter),
              QARN_DGTZ_FunctionNotAllowed);
}

TEST_F(Configuration, DesModeSwitches) {
    // Olive inputs sample only in DES mode, so switching it off is refused there. Birch and Cedar
    // refuse to switch it on.
    const struct {
        int family;
        QARN_DGTZ_EnaDis on;
        QARN_DGTZ_ErrorCode code;
    } refused[] = {
        {QARN_DGTZ_FAMILY_OLIVE, QARN_DGTZ_DISABLE, QARN_DGTZ_FunctionNotAllowed},
        {QARN_DGTZ_FAMILY_BIRCH, QARN_DGTZ_ENABLE, QARN_DGTZ_FunctionNotAllowed},
        {QARN_DGTZ_FAMILY_CEDAR, QARN_DGTZ_ENABLE, QARN_DGTZ_FunctionNotAllowed},
    };
    int board = -1;
    for (const auto& c : refused) {
        qarnsim_clear();
        const int h = openFamily(c.family, &board);
        EXPECT_EQ(QARN_DGTZ_SetDESMode(h, c.on), c.code) << "family " << c.family;
    }

    // Myrtle calibrates its converters after every switch.
    qarnsim_clear();
    const int h = openFamily(QARN_DGTZ_FAMILY_MYRTLE, &board);
    for (auto on : {QARN_DGTZ_ENABLE, QARN_DGTZ_DISABLE}) {
        // The log is cleared on each pass so that the writes of one switch are not counted for the
        // next. Each switch must write 2 and then 0 to 0x809C, in that order and once each.
        qarnsim_log_clear(board);
        ASSERT_EQ(QARN_DGTZ_SetDESMode(h, on), QARN_DGTZ_Success);
        EXPECT_EQ((peek(board, kBoardConfig) & kDesBit) != 0, on == QARN_DGTZ_ENABLE);
        std::vector<uint32_t> control;
        for (const auto& a : log(board))
            if (a.kind == 'w' && a.address == 0x809C) control.push_back(a.value);
        EXPECT_EQ(control, (std::vector<uint32_t>{2, 0}));
    }
}

TEST_F(Configuration, HazelDecimation) {
    int board = -1;
    const int h = openFamily(QARN_DGTZ_FAMILY_HAZEL, &board);
    EXPECT_EQ(DigitizerTable[h].DecimationFactor, 1);
    // The factor must be a power of two from 1 to 128. 3 is not a power of two, and 256 would need
    // exponent 8, one more than the register may hold.
    EXPECT_EQ(QARN_DGTZ_SetDecimationFactor(h, 3), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_SetDecimationFactor(h, 256), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_SetDecimationFactor(h, 0), QARN_DGTZ_InvalidParam);
    ASSERT_EQ(QARN_DGTZ_SetDecimationFactor(h, 16), 0);
    // The register holds the exponent and the record the factor: 16 = 2^4 is stored as 4.
    EXPECT_EQ(peek(board, 0x8044), 4u);
    EXPECT_EQ(DigitizerTable[h].DecimationFactor, 16);
    uint16_t factor = 0;
    ASSERT_EQ(QARN_DGTZ_GetDecimationFactor(h, &factor), 0);
    EXPECT_EQ(factor, 16);
    qarnsim_poke(board, 0x8044, 5);  // changed behind the library's back
    // The record still says 16 while register value 5 means 32. The getter compares the two and
    // reports the mismatch instead of trusting either.
    EXPECT_EQ(QARN_DGTZ_GetDecimationFactor(h, &factor), QARN_DGTZ_GenericError);
    qarnsim_poke(board, 0x8044, 0);
    DigitizerTable[h].DecimationFactor = 0;  // no factor known: no decimation
    ASSERT_EQ(QARN_DGTZ_GetDecimationFactor(h, &factor), 0);
    EXPECT_EQ(factor, 1);

    // The factor is taken from the board at open and after a reset.
    const struct {
        uint32_t reg;
        bool readFails;
        int factor;
    } opens[] = {{2, false, 4}, {7, false, 128}, {8, false, 1}, {3, true, 1}};
    for (const auto& o : opens) {
        SCOPED_TRACE(testing::Message() << "register " << o.reg << " fails " << o.readFails);
        qarnsim_clear();
        const int hazel = attach(QARN_DGTZ_FAMILY_HAZEL);
        // The register has to be set between attaching and opening, because the library reads it
        // at open; openFamily would leave no room for that. Exponents 2 and 7 give factors 4 and
        // 128, while 8 is out of range and falls back to 1, as does a failed read.
        qarnsim_poke(hazel, 0x8044, o.reg);
        if (o.readFails) qarnsim_fail(hazel, 'r', 0x8044, QARNComm_CommError, -1);
        const int opened = open();
        EXPECT_EQ(DigitizerTable[opened].DecimationFactor, o.factor);
        // A wrong factor is planted so that the check after the reset shows the record being
        // refreshed. On the last row the register still cannot be read, and the reset must succeed
        // all the same with factor 1.
        DigitizerTable[opened].DecimationFactor = 64;
        ASSERT_EQ(QARN_DGTZ_Reset(opened), QARN_DGTZ_Success);
        EXPECT_EQ(DigitizerTable[opened].DecimationFactor, 1);  // the reset cleared the register
        EXPECT_EQ(QARN_DGTZ_CloseDigitizer(opened), QARN_DGTZ_Success);
    }

    qarnsim_clear();
    const int cedar = openFamily(QARN_DGTZ_FAMILY_CEDAR, &board);
    EXPECT_EQ(QARN_DGTZ_SetDecimationFactor(cedar, 2), QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetDecimationFactor(cedar, &factor), QARN_DGTZ_FunctionNotAllowed);
}

}  // namespace
