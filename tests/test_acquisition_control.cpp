// Reset, start and stop, and the interrupt configuration, waits and
// acknowledges.
#include <algorithm>

#include "sim_fixture.hpp"

namespace {

constexpr uint32_t kBoardConfig = 0x8000;
constexpr uint32_t kAcqControl = 0x8100;
constexpr uint32_t kAcqStatus = 0x8104;
constexpr uint32_t kReadoutControl = 0xEF00;
constexpr uint32_t kStatusId = 0xEF14;
constexpr uint32_t kEventNumber = 0xEF18;
constexpr uint32_t kMaxEventsPerBlt = 0xEF1C;
// Used both in the description of the simulated board and in the open call, so that the open
// addresses the board just attached.
constexpr uint32_t kVmeBase = 0x32100000;

// What QARN_DGTZ_GetInterruptConfig reports; the initial values show what
// it leaves untouched.
struct InterruptSettings {
    // Starts as enabled, so a reported QARN_DGTZ_DISABLE can only have been written by the call.
    QARN_DGTZ_EnaDis state = QARN_DGTZ_ENABLE;
    // 0x77 differs from every level, status/ID and event number these tests configure, so finding
    // it afterwards means the field was not written.
    uint8_t level = 0x77;
    uint32_t statusId = 0x77;
    uint16_t events = 0x77;
    QARN_DGTZ_IRQMode mode = QARN_DGTZ_IRQ_MODE_RORA;
};

class AcquisitionControl : public SimTest {
  protected:
    static InterruptSettings interruptSettings(int h) {
        InterruptSettings s;
        EXPECT_EQ(
            QARN_DGTZ_GetInterruptConfig(h, &s.state, &s.level, &s.statusId, &s.events, &s.mode),
            QARN_DGTZ_Success);
        return s;
    }

    // Counterpart of writesTo for reads: it counts the 'r' entries at one address since the log
    // was last cleared. Clear the log first to count the polls of a single call.
    static int readsOf(int board, uint32_t address) {
        const auto entries = log(board);
        return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const auto& a) {
            return a.kind == 'r' && a.address == address;
        }));
    }

    // A Cedar board behind the VME bridge on optical link 1, opened.
    static int openVmeBoard(int* board) {
        QarnSimBoard description{};
        description.familyCode = QARN_DGTZ_FAMILY_CEDAR;
        description.linkType = QARN_DGTZ_OpticalLink;
        description.linkNumber = 1;
        description.vmeBaseAddress = kVmeBase;
        *board = attach(description);
        int h = -1;
        EXPECT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_OpticalLink, 1, 0, kVmeBase, &h), 0);
        return h;
    }

    // A Cedar board on optical link 0, opened.
    static int openLinkBoard(int* board) {
        // The link number and VME base address stay 0, matching the open call below. Link 0 also
        // keeps this board apart from the VME one on link 1, so a test can hold both open.
        QarnSimBoard description{};
        description.familyCode = QARN_DGTZ_FAMILY_CEDAR;
        description.linkType = QARN_DGTZ_OpticalLink;
        *board = attach(description);
        int h = -1;
        EXPECT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_OpticalLink, 0, 0, 0, &h), 0);
        return h;
    }
};

TEST_F(AcquisitionControl, ResetRestoresTheLibraryDefaults) {
    // The DES bit has to be poked before the board is opened, because the model in the table is
    // already settled when open returns.
    const int board = attach(QARN_DGTZ_FAMILY_FIR);
    qarnsim_poke(board, kBoardConfig, 1u << 12);  // DES mode on: the Fir model
    const int h = open();
    ASSERT_EQ(DigitizerTable[h].Model, QARN_DGTZ_MODEL_FIR_VME);
    // 7 and 0 are chosen to differ from what the reset must restore: one event per block transfer
    // and bit 4 of the readout control set.
    ASSERT_EQ(QARN_DGTZ_WriteRegister(h, kMaxEventsPerBlt, 7), 0);
    ASSERT_EQ(QARN_DGTZ_WriteRegister(h, kReadoutControl, 0), 0);
    DigitizerTable[h].AggregationConfigured = 1;
    DigitizerTable[h].AggregationEventsRequest = 5;

    EXPECT_EQ(QARN_DGTZ_Reset(h), QARN_DGTZ_Success);
    EXPECT_EQ(writesTo(board, 0xEF24), 1);
    EXPECT_EQ(DigitizerTable[h].Model, QARN_DGTZ_MODEL_BIRCH_VME);  // DES is off after a reset
    // Only Model follows the DES state. HardwareModel keeps the identity found at open, so the two
    // differ from here on.
    EXPECT_EQ(DigitizerTable[h].HardwareModel, QARN_DGTZ_MODEL_FIR_VME);
    EXPECT_EQ(peek(board, kMaxEventsPerBlt), 1u);
    EXPECT_EQ(peek(board, kReadoutControl) & 0x10, 0x10u);
    EXPECT_EQ(DigitizerTable[h].AggregationConfigured, 0);
    EXPECT_EQ(DigitizerTable[h].AggregationEventsRequest, 0);
}

TEST_F(AcquisitionControl, ResetThatNeverSeesTheBoardReadyFails) {
    // An Ebony desktop unit 439 gets its start-up setting at open and after
    // a reset; a board that does not come back ready must not get it.
    QarnSimBoard description{};
    description.familyCode = QARN_DGTZ_FAMILY_EBONY;
    description.formFactor = QARN_DGTZ_DESKTOP;
    description.serialNumber = 439;
    const int board = attach(description);
    const int h = open();
    qarnsim_log_clear(board);
    // Bit 8 of the status register is held at 0, so the reset never reads the board as ready and
    // ends in a timeout.
    qarnsim_force(board, kAcqStatus, 1u << 8, 0);
    EXPECT_EQ(QARN_DGTZ_Reset(h), QARN_DGTZ_Timeout);
    EXPECT_EQ(writesTo(board, 0x8168), 0);

    // An empty mask forces no bits, which lifts the fault. No write to 0x8168 has been logged so
    // far, so the single one counted below belongs to this second reset.
    qarnsim_force(board, kAcqStatus, 0, 0);
    EXPECT_EQ(QARN_DGTZ_Reset(h), QARN_DGTZ_Success);
    EXPECT_EQ(writesTo(board, 0x8168), 1);
}

TEST_F(AcquisitionControl, SoftwareStartWaitsForTheRunBit) {
    const int board = attach(QARN_DGTZ_FAMILY_CEDAR);
    const int h = open();
    EXPECT_EQ(QARN_DGTZ_SWStartAcquisition(h), QARN_DGTZ_Success);
    EXPECT_EQ(peek(board, kAcqControl) & 0x4, 0x4u);

    // Stopping clears the run bit, the start mode and bits 31:28.
    qarnsim_poke(board, kAcqControl, 0xF0000107);
    EXPECT_EQ(QARN_DGTZ_SWStopAcquisition(h), QARN_DGTZ_Success);
    // Of 0xF0000107 only bit 8 is left: the top four bits and bits 2:0 are gone, and a setting
    // outside those fields must survive a stop.
    EXPECT_EQ(peek(board, kAcqControl), 0x100u);

    qarnsim_force(board, kAcqStatus, 0x4, 0);  // the board never reports running
    qarnsim_log_clear(board);
    EXPECT_EQ(QARN_DGTZ_SWStartAcquisition(h), QARN_DGTZ_CommError);
    // The start polls the status 50 times before it reports a communication error. Clearing the
    // log just before the call keeps earlier reads out of this count.
    EXPECT_EQ(readsOf(board, kAcqStatus), 50);

    // Started by an external signal: nothing to wait for.
    qarnsim_poke(board, kAcqControl, 0x1);
    qarnsim_log_clear(board);
    EXPECT_EQ(QARN_DGTZ_SWStartAcquisition(h), QARN_DGTZ_Success);
    // Start mode 1 is kept and the run bit is added: 0x1 | 0x4 = 0x5.
    EXPECT_EQ(peek(board, kAcqControl), 0x5u);
    EXPECT_EQ(readsOf(board, kAcqStatus), 0);
}

TEST_F(AcquisitionControl, RunningPhaBoardKeepsItsRolloverCounters) {
    QarnSimBoard description{};
    description.familyCode = QARN_DGTZ_FAMILY_CEDAR;
    description.firmwareRevision = 0x1A058010;  // DPP-PHA, minor release 16
    const int board = attach(description);
    const int h = open();
    // Any non-zero count serves as a marker here: it shows whether a start cleared the counters.
    DigitizerTable[h].TimeTagRollovers[3] = 7;

    qarnsim_poke(board, kAcqControl, 0x4);  // already running
    qarnsim_log_clear(board);
    EXPECT_EQ(QARN_DGTZ_SWStartAcquisition(h), QARN_DGTZ_Success);
    // With the run bit already set, the start returns success without writing the control
    // register, and therefore without clearing counters that belong to the run in progress.
    EXPECT_EQ(writesTo(board, kAcqControl), 0);
    EXPECT_EQ(DigitizerTable[h].TimeTagRollovers[3], 7);

    // Clearing the run bit by a poke stops the board without going through the library, so the
    // stop call cannot be what clears the counter.
    qarnsim_poke(board, kAcqControl, 0);
    EXPECT_EQ(QARN_DGTZ_SWStartAcquisition(h), QARN_DGTZ_Success);
    EXPECT_EQ(DigitizerTable[h].TimeTagRollovers[3], 0);  // a new run counts afresh
}

TEST_F(AcquisitionControl, SimpleCommandsTranslateTheirFailure) {
    const int board = attach(QARN_DGTZ_FAMILY_CEDAR);
    const int h = open();
    EXPECT_EQ(QARN_DGTZ_SendSWtrigger(h), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_ClearData(h), QARN_DGTZ_Success);
    EXPECT_EQ(writesTo(board, 0x8108), 1);
    EXPECT_EQ(writesTo(board, 0xEF28), 1);
    // The failure is armed for one access only. The command must turn the communication layer's
    // timeout into the library's own code instead of passing the raw value on.
    qarnsim_fail(board, 'w', 0x8108, QARNComm_Timeout, 1);
    EXPECT_EQ(QARN_DGTZ_SendSWtrigger(h), QARN_DGTZ_Timeout);
    EXPECT_EQ(QARN_DGTZ_Reset(99), QARN_DGTZ_InvalidHandle);
    EXPECT_EQ(QARN_DGTZ_SWStartAcquisition(-1), QARN_DGTZ_InvalidHandle);
}

TEST_F(AcquisitionControl, InterruptLevelAndEventNumberLimits) {
    int vmeBoard = -1, linkBoard = -1;
    const int vme = openVmeBoard(&vmeBoard);
    const int link = openLinkBoard(&linkBoard);
    // The level is checked only behind the VME bridge, where 0 and 8 are invalid parameters but 9
    // has a code of its own; the link board accepts both 0 and 9. The event number is limited on
    // both boards: 1025 is refused, and 0 is refused too.
    const struct {
        bool onVme;
        uint8_t level;
        uint16_t events;
        QARN_DGTZ_ErrorCode code;
    } cases[] = {
        {true, 0, 1, QARN_DGTZ_InvalidParam},      {true, 8, 1, QARN_DGTZ_InvalidParam},
        {true, 9, 1, QARN_DGTZ_BadInterruptLevel}, {false, 0, 1, QARN_DGTZ_Success},
        {false, 9, 1, QARN_DGTZ_Success},          {true, 1, 0, QARN_DGTZ_InvalidParam},
        {true, 1, 1025, QARN_DGTZ_BadEventNumber}, {false, 1, 1025, QARN_DGTZ_BadEventNumber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "vme " << c.onVme << " level " << int(c.level) << " events " << c.events);
        const int board = c.onVme ? vmeBoard : linkBoard;
        qarnsim_log_clear(board);
        EXPECT_EQ(QARN_DGTZ_SetInterruptConfig(c.onVme ? vme : link, QARN_DGTZ_ENABLE, c.level,
                                               0xAB, c.events, QARN_DGTZ_IRQ_MODE_RORA),
                  c.code);
        // A refused configuration must leave no trace in the event number register, since a
        // half-applied one would change when the board interrupts.
        if (c.code != QARN_DGTZ_Success) {
            EXPECT_EQ(writesTo(board, kEventNumber), 0);
        }
    }
    EXPECT_EQ(
        QARN_DGTZ_SetInterruptConfig(vme, QARN_DGTZ_ENABLE, 2, 0xAB, 1024, QARN_DGTZ_IRQ_MODE_RORA),
        QARN_DGTZ_Success);
    // The register holds the event count minus one, so the upper limit of 1024 is stored as 1023.
    EXPECT_EQ(peek(vmeBoard, kEventNumber), 1023u);
    EXPECT_EQ(
        QARN_DGTZ_SetInterruptConfig(vme, QARN_DGTZ_DISABLE, 2, 0xAB, 0, QARN_DGTZ_IRQ_MODE_RORA),
        QARN_DGTZ_InvalidParam);  // event number 0, even when disabling
}

TEST_F(AcquisitionControl, InterruptSettingsReplaceTheEarlierOnes) {
    int vmeBoard = -1, linkBoard = -1;
    const int vme = openVmeBoard(&vmeBoard);
    const int link = openLinkBoard(&linkBoard);

    ASSERT_EQ(
        QARN_DGTZ_SetInterruptConfig(vme, QARN_DGTZ_ENABLE, 3, 0x55, 10, QARN_DGTZ_IRQ_MODE_ROAK),
        0);
    InterruptSettings s = interruptSettings(vme);
    EXPECT_EQ(s.state, QARN_DGTZ_ENABLE);
    EXPECT_EQ(s.level, 3);
    EXPECT_EQ(s.statusId, 0x55u);
    EXPECT_EQ(s.events, 10);
    EXPECT_EQ(s.mode, QARN_DGTZ_IRQ_MODE_ROAK);

    ASSERT_EQ(
        QARN_DGTZ_SetInterruptConfig(vme, QARN_DGTZ_ENABLE, 4, 0x55, 10, QARN_DGTZ_IRQ_MODE_RORA),
        0);
    // The second call must replace the level, not add to it: merging 3 and 4 would leave 7. Bit 7
    // is in the mask as well, because it has to drop when the mode changes from ROAK to RORA.
    EXPECT_EQ(peek(vmeBoard, kReadoutControl) & 0x87, 4u);
    EXPECT_EQ(DigitizerTable[vme].IrqLevel, 4);

    ASSERT_EQ(
        QARN_DGTZ_SetInterruptConfig(link, QARN_DGTZ_ENABLE, 0, 0, 1, QARN_DGTZ_IRQ_MODE_ROAK), 0);
    // On a link board bit 3 enables the interrupt and bit 7 selects ROAK, giving 0x88. Going back
    // to RORA must clear bit 7 and leave bit 3 set, giving 0x08.
    EXPECT_EQ(peek(linkBoard, kReadoutControl) & 0x88, 0x88u);
    ASSERT_EQ(
        QARN_DGTZ_SetInterruptConfig(link, QARN_DGTZ_ENABLE, 0, 0, 1, QARN_DGTZ_IRQ_MODE_RORA), 0);
    EXPECT_EQ(peek(linkBoard, kReadoutControl) & 0x88, 0x08u);
    s = interruptSettings(link);
    EXPECT_EQ(s.state, QARN_DGTZ_ENABLE);
    EXPECT_EQ(s.statusId, 0x77u);  // a board on a link has no status/ID
    EXPECT_EQ(s.mode, QARN_DGTZ_IRQ_MODE_RORA);
}

TEST_F(AcquisitionControl, RearmNeedsAConfigurationAndEnablesAgain) {
    int board = -1;
    const int h = openVmeBoard(&board);
    EXPECT_EQ(QARN_DGTZ_RearmInterrupt(h), QARN_DGTZ_InterruptNotConfigured);

    ASSERT_EQ(QARN_DGTZ_SetInterruptConfig(h, QARN_DGTZ_ENABLE, 2, 0, 1, QARN_DGTZ_IRQ_MODE_RORA),
              0);
    // Disabling passes level 0, which an enable would refuse on this VME board. The event number
    // still has to be valid, hence the 1.
    ASSERT_EQ(QARN_DGTZ_SetInterruptConfig(h, QARN_DGTZ_DISABLE, 0, 0, 1, QARN_DGTZ_IRQ_MODE_RORA),
              0);
    const InterruptSettings disabled = interruptSettings(h);
    EXPECT_EQ(disabled.state, QARN_DGTZ_DISABLE);
    EXPECT_EQ(disabled.level, 0x77);  // untouched while disabled

    EXPECT_EQ(QARN_DGTZ_RearmInterrupt(h), QARN_DGTZ_Success);
    // Level 2 comes from the enabling call. The 0 passed while disabling must not have replaced
    // it, or there would be nothing to enable again.
    EXPECT_EQ(peek(board, kReadoutControl) & 0x7, 2u);
    EXPECT_EQ(interruptSettings(h).state, QARN_DGTZ_ENABLE);
}

TEST_F(AcquisitionControl, InterruptWaitAndAcknowledge) {
    int board = -1;
    const int h = openLinkBoard(&board);
    ASSERT_EQ(QARN_DGTZ_SetInterruptConfig(h, QARN_DGTZ_ENABLE, 0, 0, 1, QARN_DGTZ_IRQ_MODE_ROAK),
              0);
    // The acknowledge cycle returns this register as its vector, so a known value here can be
    // recognised below.
    qarnsim_poke(board, kStatusId, 0x5A);
    int32_t vector = 0;
    EXPECT_EQ(QARN_DGTZ_IACKCycle(h, &vector), QARN_DGTZ_CommError);  // nobody interrupts
    EXPECT_EQ(vector, 0x5A);  // the vector is copied out all the same
    EXPECT_EQ(QARN_DGTZ_IRQWait(h, 5), QARN_DGTZ_Timeout);

    qarnsim_raise_irq(board);
    EXPECT_EQ(QARN_DGTZ_IRQWait(h, 1000), QARN_DGTZ_Success);
    // The vector still holds 0x5A from the failed acknowledge, so it is zeroed to make the next
    // comparison meaningful.
    vector = 0;
    EXPECT_EQ(QARN_DGTZ_IACKCycle(h, &vector), QARN_DGTZ_Success);
    EXPECT_EQ(vector, 0x5A);
    // In ROAK mode the acknowledge releases the request, so a further wait finds nothing pending
    // and times out.
    EXPECT_EQ(QARN_DGTZ_IRQWait(h, 5), QARN_DGTZ_Timeout);
}

TEST_F(AcquisitionControl, VmeInterruptsPassThroughTheBridge) {
    int board = -1;
    const int h = openVmeBoard(&board);
    ASSERT_EQ(
        QARN_DGTZ_SetInterruptConfig(h, QARN_DGTZ_ENABLE, 3, 0xC3, 1, QARN_DGTZ_IRQ_MODE_ROAK), 0);
    qarnsim_raise_irq(board);
    int32_t bridge = -1;
    // Interrupt level 3 is bit 3 of the mask, 1 << 3 = 0x08. The wait names the link, not the
    // board, and hands back a handle to the bridge.
    ASSERT_EQ(QARN_DGTZ_VMEIRQWait(QARN_DGTZ_OpticalLink, 1, 0, 0x08, 1000, &bridge), 0);
    // The bridge handle is the one the board's own record holds, so the check and acknowledge
    // calls below work on the connection that the open already made.
    EXPECT_EQ(bridge, DigitizerTable[h].Info.VmeHandle);
    uint8_t pending = 0;
    EXPECT_EQ(QARN_DGTZ_VMEIRQCheck(bridge, &pending), QARN_DGTZ_Success);
    EXPECT_EQ(pending, 0x08);
    int32_t vector = 0;
    EXPECT_EQ(QARN_DGTZ_VMEIACKCycle(bridge, 3, &vector), QARN_DGTZ_Success);
    // The vector read through the bridge is the status/ID given when the interrupt was configured.
    EXPECT_EQ(vector, 0xC3);
    EXPECT_EQ(QARN_DGTZ_VMEIRQWait(QARN_DGTZ_OpticalLink, 1, 0, 0x08, 5, &bridge),
              QARN_DGTZ_Timeout);
}

}  // namespace
