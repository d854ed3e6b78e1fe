// Board-wide settings, enable masks and the routing of the record-length and
// post-trigger calls by family and firmware.
#include <cstring>

#include "acq_fixture.hpp"
#include "board.hpp"
#include "registers.hpp"

namespace {

namespace reg = wavecore::reg;

using BoardSettings = AcqTest;

// A channel firmware revision word: build, firmware code, minor release.
constexpr uint32_t firmwareRevision(uint32_t code, uint32_t minor = 0x10) {
    // The code sits in bits 15:8 and the minor release in bits 7:0, so firmwareRevision(0x83)
    // gives 0x01008310. Arguments are not masked: a minor release above 0xFF would spill into the
    // code.
    return 0x01000000 | (code << 8) | minor;
}

// The three bits include the run bit (value 4) as well as the start mode, so a running board in
// mode 1 gives 5.
int startMode(const TestBoard& b) {
    return static_cast<int>(b.peek(reg::kAcqControl) & 7);
}

TEST_F(BoardSettings, AcquisitionMode) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    b.poke(reg::kAcqControl, 0x107);
    // Entry 63 is marked here and entry 0 for the next mode, so a clear that covered only the
    // first counters would be noticed.
    b.record().TimeTagRollovers[63] = 5;
    ASSERT_EQ(QARN_DGTZ_SetAcquisitionMode(b.handle, QARN_DGTZ_ACQ_SOFTWARE), QARN_DGTZ_Success);
    // Only bits 1:0 are replaced: 0x107 becomes 0x104, with the run bit and bit 8 kept. Mode S_IN
    // then puts 1 in the same field, giving 0x105.
    EXPECT_EQ(b.peek(reg::kAcqControl), 0x104u);
    EXPECT_EQ(b.record().TimeTagRollovers[63], 0);

    b.record().TimeTagRollovers[0] = 5;
    ASSERT_EQ(QARN_DGTZ_SetAcquisitionMode(b.handle, QARN_DGTZ_ACQ_S_IN), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kAcqControl), 0x105u);
    EXPECT_EQ(b.record().TimeTagRollovers[0], 0);

    // Any other mode changes nothing.
    b.record().TimeTagRollovers[0] = 5;
    EXPECT_EQ(QARN_DGTZ_SetAcquisitionMode(b.handle, static_cast<QARN_DGTZ_AcqMode>(2)),
              QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kAcqControl), 0x105u);
    // An ignored mode returns success but must leave the rollover counters alone too, so the
    // marker stays.
    EXPECT_EQ(b.record().TimeTagRollovers[0], 5);

    // Start modes the enumeration does not name are reported as numbers.
    b.poke(reg::kAcqControl, 0x3);
    QARN_DGTZ_AcqMode mode{};
    ASSERT_EQ(QARN_DGTZ_GetAcquisitionMode(b.handle, &mode), QARN_DGTZ_Success);
    int value = 0;
    // The bytes are copied into an int because 3 has no enumerator to compare with; the getter
    // hands back the register field as it stands.
    std::memcpy(&value, &mode, sizeof value);
    EXPECT_EQ(value, 3);

    // The software mode reports a failed write as a general communication error, whereas S_IN
    // tells a failed read from a failed write. Each fault is armed for a single access, so none is
    // left over for the next call.
    qarnsim_fail(b.sim, 'w', reg::kAcqControl, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_SetAcquisitionMode(b.handle, QARN_DGTZ_ACQ_SOFTWARE), QARN_DGTZ_CommError);
    qarnsim_fail(b.sim, 'r', reg::kAcqControl, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_SetAcquisitionMode(b.handle, QARN_DGTZ_ACQ_S_IN),
              QARN_DGTZ_ReadRegisterFail);
    qarnsim_fail(b.sim, 'w', reg::kAcqControl, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_SetAcquisitionMode(b.handle, QARN_DGTZ_ACQ_S_IN),
              QARN_DGTZ_WriteRegisterFail);
    qarnsim_fail(b.sim, 'r', reg::kAcqControl, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_GetAcquisitionMode(b.handle, &mode), QARN_DGTZ_ReadRegisterFail);
}

TEST_F(BoardSettings, RunSynchronizationModes) {
    // The requested mode selects both register fields and the value kept in the record. Values
    // without a case of their own, such as 7, fall back to mode 0 in all three.
    const struct {
        int mode;
        uint32_t triggerOutFunction;  // bits 19:16 of the front-panel I/O register
        int startMode;                // bits 2:0 of the acquisition control
        int stored;
    } cases[] = {{1, 1, 2, 1}, {2, 1, 1, 2}, {3, 1, 1, 3},
                 {4, 0, 1, 4}, {0, 0, 0, 0}, {7, 0, 0, 0}};
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // All four function bits start set, so the setter has to replace the field. For mode 1,
        // 0xF0001 becomes 0x10001; merging would leave it unchanged. The control register goes
        // from 0x107 to 0x102 in the same case.
        b.poke(reg::kFrontPanelIo, 0xF0001);  // TTL level kept
        b.poke(reg::kAcqControl, 0x107);
        ASSERT_EQ(QARN_DGTZ_SetRunSynchronizationMode(b.handle,
                                                      static_cast<QARN_DGTZ_RunSyncMode>(c.mode)),
                  QARN_DGTZ_Success);
        EXPECT_EQ(b.peek(reg::kFrontPanelIo), (c.triggerOutFunction << 16) | 1);
        EXPECT_EQ(b.peek(reg::kAcqControl), 0x100u | static_cast<uint32_t>(c.startMode));
        // Cleared after the setter so that the empty log below proves the getter answers from the
        // record and never asks the board.
        qarnsim_log_clear(b.sim);
        QARN_DGTZ_RunSyncMode stored{};
        EXPECT_EQ(QARN_DGTZ_GetRunSynchronizationMode(b.handle, &stored), QARN_DGTZ_Success);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(qarnsim_log_size(b.sim), 0);
    }
}

TEST_F(BoardSettings, RunSynchronizationRunsEveryStepAndReportsTheFirstFailure) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    b.poke(reg::kAcqControl, 0);
    // A count of -1 keeps the fault in place, so the second call below meets it again without its
    // being armed anew.
    qarnsim_fail(b.sim, 'r', reg::kFrontPanelIo, QARNComm_BusError, -1);
    EXPECT_EQ(QARN_DGTZ_SetRunSynchronizationMode(b.handle, QARN_DGTZ_RUN_SYNC_SinFanout),
              QARN_DGTZ_ReadRegisterFail);
    EXPECT_EQ(startMode(b), 1);  // the steps after the failed ones ran
    qarnsim_fail(b.sim, 'w', reg::kAcqControl, QARNComm_BusError, -1);
    // A failed read and a failed write: the read's code, not a mixture of
    // both that would read as a bad event number.
    EXPECT_EQ(QARN_DGTZ_SetRunSynchronizationMode(b.handle, QARN_DGTZ_RUN_SYNC_SinFanout),
              QARN_DGTZ_ReadRegisterFail);
    // The mode is recorded although both calls failed, so the getter will report the mode last
    // requested, not one known to have reached the board.
    EXPECT_EQ(b.record().RunSyncMode, QARN_DGTZ_RUN_SYNC_SinFanout);
}

TEST_F(BoardSettings, EventsPerBlockTransfer) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    uint32_t n = 0;
    // 1024 is the largest value accepted and is written unchanged, but the getter caps what it
    // returns at 1023, so this one setting does not read back as it was set.
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 1024), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kMaxEventsPerBlt), 1024u);
    EXPECT_EQ(QARN_DGTZ_GetMaxNumEventsBLT(b.handle, &n), QARN_DGTZ_Success);
    EXPECT_EQ(n, 1023u);
    qarnsim_log_clear(b.sim);
    EXPECT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 1025), QARN_DGTZ_InvalidParam);
    // Aggregates share the register with events but have a wider range, up to 65535, and their
    // getter applies no cap. Both refusals must come before the register is written.
    EXPECT_EQ(QARN_DGTZ_SetMaxNumAggregatesBLT(b.handle, 65536), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(writesTo(b.sim, reg::kMaxEventsPerBlt), 0);

    ASSERT_EQ(QARN_DGTZ_SetMaxNumAggregatesBLT(b.handle, 65535), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_GetMaxNumAggregatesBLT(b.handle, &n), QARN_DGTZ_Success);
    EXPECT_EQ(n, 65535u);

    // A failed write is translated, so a timeout stays a timeout, while either getter turns any
    // failed read into a communication error. The second fault is armed twice, once for each
    // getter.
    qarnsim_fail(b.sim, 'w', reg::kMaxEventsPerBlt, QARNComm_Timeout, 1);
    EXPECT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 5), QARN_DGTZ_Timeout);
    qarnsim_fail(b.sim, 'r', reg::kMaxEventsPerBlt, QARNComm_Timeout, 2);
    EXPECT_EQ(QARN_DGTZ_GetMaxNumEventsBLT(b.handle, &n), QARN_DGTZ_CommError);
    EXPECT_EQ(QARN_DGTZ_GetMaxNumAggregatesBLT(b.handle, &n), QARN_DGTZ_CommError);
}

TEST_F(BoardSettings, EventsPerAggregateChannelsStayInTheirBlock) {
    const TestBoard alder = board(QARN_DGTZ_FAMILY_ALDER);  // 8 channels
    // Alder keeps one register per channel, 0x100 apart: channel 3 is at 0x1034 + 3 * 0x100 =
    // 0x1334. The value is cut to ten bits, so 0x7FF is stored as 0x3FF without an error.
    ASSERT_EQ(QARN_DGTZ_SetNumEventsPerAggregate(alder.handle, 0x7FF, 3), QARN_DGTZ_Success);
    EXPECT_EQ(alder.peek(0x1334), 0x3FFu);
    qarnsim_log_clear(alder.sim);
    // Channel 8 is the first past the end. Without the check its address would be 0x1834, outside
    // the per-channel block, so neither call may touch the board.
    for (int channel : {8, 15, -1}) {
        SCOPED_TRACE(channel);
        uint32_t n = 0;
        EXPECT_EQ(QARN_DGTZ_SetNumEventsPerAggregate(alder.handle, 1, channel),
                  QARN_DGTZ_InvalidParam);
        EXPECT_EQ(QARN_DGTZ_GetNumEventsPerAggregate(alder.handle, &n, channel),
                  QARN_DGTZ_InvalidParam);
    }
    EXPECT_EQ(qarnsim_log_size(alder.sim), 0);
    uint32_t n = 0;
    alder.poke(0x1334, 5000);
    EXPECT_EQ(QARN_DGTZ_GetNumEventsPerAggregate(alder.handle, &n, 3), QARN_DGTZ_Success);
    EXPECT_EQ(n, 5000u);  // as read

    const TestBoard cedar = board(QARN_DGTZ_FAMILY_CEDAR);
    // Cedar refuses 1024 where Alder would cut it to ten bits. Its setter writes one board-wide
    // register and ignores the channel, which is why channel 99 is accepted.
    EXPECT_EQ(QARN_DGTZ_SetNumEventsPerAggregate(cedar.handle, 1024, 0), QARN_DGTZ_InvalidParam);
    ASSERT_EQ(QARN_DGTZ_SetNumEventsPerAggregate(cedar.handle, 1023, 99), QARN_DGTZ_Success);
    EXPECT_EQ(cedar.peek(reg::kEventsPerAggregate), 1023u);
    qarnsim_fail(cedar.sim, 'w', reg::kEventsPerAggregate, QARNComm_BusError, 1);
    // On this route a failed write is reported as an invalid parameter, so that code does not
    // prove that the arguments were wrong.
    EXPECT_EQ(QARN_DGTZ_SetNumEventsPerAggregate(cedar.handle, 1, 0), QARN_DGTZ_InvalidParam);
}

TEST_F(BoardSettings, EventsPerAggregateOfTheFirstEnabledChannelThatAnswers) {
    const TestBoard cedar = board(QARN_DGTZ_FAMILY_CEDAR);
    // Channels 1 and 2 are enabled. The getter ignores the channel it is given and takes the
    // lowest enabled one, so it returns the 2 of channel 1 and not the 1 of channel 0.
    cedar.poke(reg::kChannelEnableMask, 0x6);
    cedar.poke(0x1034, 1);
    cedar.poke(0x1134, 2);
    cedar.poke(0x1234, 5000);
    uint32_t n = 0;
    ASSERT_EQ(QARN_DGTZ_GetNumEventsPerAggregate(cedar.handle, &n, 0), QARN_DGTZ_Success);
    EXPECT_EQ(n, 2u);
    // When channel 1 does not answer, the search moves on to channel 2, whose 5000 is capped at
    // 1023, unlike Alder's value, which comes back as read.
    qarnsim_fail(cedar.sim, 'r', 0x1134, QARNComm_BusError, 1);
    ASSERT_EQ(QARN_DGTZ_GetNumEventsPerAggregate(cedar.handle, &n, 0), QARN_DGTZ_Success);
    EXPECT_EQ(n, 1023u);
    // No enabled channel leaves nobody to ask, which is a communication error; a mask that cannot
    // be read is reported as an invalid parameter instead.
    cedar.poke(reg::kChannelEnableMask, 0);
    EXPECT_EQ(QARN_DGTZ_GetNumEventsPerAggregate(cedar.handle, &n, 0), QARN_DGTZ_CommError);
    qarnsim_fail(cedar.sim, 'r', reg::kChannelEnableMask, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_GetNumEventsPerAggregate(cedar.handle, &n, 0), QARN_DGTZ_InvalidParam);

    // Olive: input 1 enables converter blocks 5 and 7.
    const TestBoard olive = relabelled(QARN_DGTZ_FAMILY_OLIVE, 2, QARN_DGTZ_MODEL_OLIVE_VME);
    // 0xA0 sets bits 5 and 7. The lowest one gives the register to read, 0x1034 + 5 * 0x100 =
    // 0x1534.
    olive.poke(reg::kChannelEnableMask, 0xA0);
    olive.poke(0x1534, 9);
    ASSERT_EQ(QARN_DGTZ_GetNumEventsPerAggregate(olive.handle, &n, 0), QARN_DGTZ_Success);
    EXPECT_EQ(n, 9u);
}

TEST_F(BoardSettings, FrontPanelEdgeAndReadoutBits) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    ASSERT_EQ(QARN_DGTZ_SetIOLevel(b.handle, QARN_DGTZ_IOLevel_TTL), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kFrontPanelIo) & 1, 1u);
    QARN_DGTZ_IOLevel level{};
    EXPECT_EQ(QARN_DGTZ_GetIOLevel(b.handle, &level), QARN_DGTZ_Success);
    EXPECT_EQ(level, QARN_DGTZ_IOLevel_TTL);
    ASSERT_EQ(QARN_DGTZ_SetIOLevel(b.handle, QARN_DGTZ_IOLevel_NIM), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kFrontPanelIo) & 1, 0u);

    QARN_DGTZ_TriggerPolarity edge{};
    // The edge is one bit for the whole board: set through channel 3, it is read back through
    // channel 0.
    ASSERT_EQ(QARN_DGTZ_SetTriggerPolarity(b.handle, 3, QARN_DGTZ_TriggerOnFallingEdge),
              QARN_DGTZ_Success);
    EXPECT_NE(b.peek(reg::kBoardConfig) & reg::kTriggerEdgeFalling, 0u);
    EXPECT_EQ(QARN_DGTZ_GetTriggerPolarity(b.handle, 0, &edge), QARN_DGTZ_Success);
    EXPECT_EQ(edge, QARN_DGTZ_TriggerOnFallingEdge);
    ASSERT_EQ(QARN_DGTZ_SetTriggerPolarity(b.handle, 0, QARN_DGTZ_TriggerOnRisingEdge),
              QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kBoardConfig) & reg::kTriggerEdgeFalling, 0u);

    EXPECT_NE(b.peek(reg::kReadoutControl) & reg::kEventAlignedReadout, 0u);  // set at open
    ASSERT_EQ(QARN_DGTZ_DisableEventAlignedReadout(b.handle), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kReadoutControl) & reg::kEventAlignedReadout, 0u);

    // Two failures are armed because each call uses one. The setter also starts with a read, since
    // it must keep the other bits of the register, and it stops there when that read fails.
    qarnsim_fail(b.sim, 'r', reg::kFrontPanelIo, QARNComm_BusError, 2);
    EXPECT_EQ(QARN_DGTZ_SetIOLevel(b.handle, QARN_DGTZ_IOLevel_TTL), QARN_DGTZ_CommError);
    EXPECT_EQ(QARN_DGTZ_GetIOLevel(b.handle, &level), QARN_DGTZ_CommError);
    qarnsim_fail(b.sim, 'r', reg::kReadoutControl, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_DisableEventAlignedReadout(b.handle), QARN_DGTZ_CommError);
}

// (SAM boards have an edge per channel, set by their own function.)
TEST_F(BoardSettings, TriggerEdgeRefusedForPulseProcessingBoards) {
    // The standard-firmware Cedar board above accepts these calls. Here firmware code 0x83 makes
    // both the setter and the getter refuse.
    const TestBoard psd = board(QARN_DGTZ_FAMILY_ALDER, 0, 1, firmwareRevision(0x83));
    QARN_DGTZ_TriggerPolarity edge{};
    EXPECT_EQ(QARN_DGTZ_SetTriggerPolarity(psd.handle, 0, QARN_DGTZ_TriggerOnFallingEdge),
              QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetTriggerPolarity(psd.handle, 0, &edge), QARN_DGTZ_FunctionNotAllowed);
}

TEST_F(BoardSettings, DesModeAndPackagingOnlyWhereTheBoardHasThem) {
    for (int family : {QARN_DGTZ_FAMILY_FIR, QARN_DGTZ_FAMILY_MYRTLE}) {
        const TestBoard b = board(family);
        b.setDes(true);
        QARN_DGTZ_EnaDis on{};
        EXPECT_EQ(QARN_DGTZ_GetDESMode(b.handle, &on), QARN_DGTZ_Success);
        EXPECT_EQ(on, QARN_DGTZ_ENABLE);
        qarnsim_fail(b.sim, 'r', reg::kBoardConfig, QARNComm_BusError, 1);
        EXPECT_EQ(QARN_DGTZ_GetDESMode(b.handle, &on), QARN_DGTZ_CommError);
    }
    // Rowan uses the same packing bit as Alder. Writing 0 afterwards shows that the setter can
    // clear the bit as well as set it.
    for (int family : {QARN_DGTZ_FAMILY_ALDER, QARN_DGTZ_FAMILY_ROWAN}) {
        const TestBoard b = board(family);
        int mode = 0;
        ASSERT_EQ(QARN_DGTZ_SetEventPackaging(b.handle, 1), QARN_DGTZ_Success);
        EXPECT_NE(b.peek(reg::kBoardConfig) & reg::kAlderPack25, 0u);
        EXPECT_EQ(QARN_DGTZ_GetEventPackaging(b.handle, &mode), QARN_DGTZ_Success);
        EXPECT_EQ(mode, 1);
        ASSERT_EQ(QARN_DGTZ_SetEventPackaging(b.handle, 0), QARN_DGTZ_Success);
        EXPECT_EQ(b.peek(reg::kBoardConfig) & reg::kAlderPack25, 0u);
    }
    for (int family : {QARN_DGTZ_FAMILY_CEDAR, QARN_DGTZ_FAMILY_BIRCH, QARN_DGTZ_FAMILY_HAZEL,
                       QARN_DGTZ_FAMILY_HOLLY, QARN_DGTZ_FAMILY_EBONY}) {
        SCOPED_TRACE(family);
        const TestBoard b = board(family);
        QARN_DGTZ_EnaDis on{};
        int mode = 0;
        // A refusal is the expected answer on these families, for the getters as well as the
        // setter, so callers cannot probe for the feature by reading it.
        EXPECT_EQ(QARN_DGTZ_GetDESMode(b.handle, &on), QARN_DGTZ_FunctionNotAllowed);
        EXPECT_EQ(QARN_DGTZ_SetEventPackaging(b.handle, 1), QARN_DGTZ_FunctionNotAllowed);
        EXPECT_EQ(QARN_DGTZ_GetEventPackaging(b.handle, &mode), QARN_DGTZ_FunctionNotAllowed);
    }
}

// ---------------------------------------------------------------------------
// Routing of the record length and post-trigger

struct LengthRouteCase {
    // Each row gives a family and firmware code, the results of the setter and the getter, and
    // what each really did. The last two columns are needed because several routes return success
    // without programming the standard registers or without filling the output.
    const char* what;
    int family;
    uint32_t firmwareCode;  // 0: standard firmware
    int setResult;
    int getResult;
    bool setWrites;  // the standard registers are programmed
    bool getOutput;  // the getter writes its output
};

// An int copy of the code, so that the tables can mix it with plain 0 in their int result columns.
constexpr int kNotAllowed = QARN_DGTZ_FunctionNotAllowed;

const LengthRouteCase kLengthRoutes[] = {
    {"Cedar standard", QARN_DGTZ_FAMILY_CEDAR, 0, 0, 0, true, true},
    // One record length for every channel, in 0x8020; read back from the
    // lowest enabled channel (none: -3).
    {"Cedar PHA", QARN_DGTZ_FAMILY_CEDAR, 0x80, 0, QARN_DGTZ_InvalidParam, true, false},
    {"Cedar code 0x82", QARN_DGTZ_FAMILY_CEDAR, 0x82, 0, 0, false, true},
    {"Spruce PHA", QARN_DGTZ_FAMILY_SPRUCE, 0x80, 0, QARN_DGTZ_InvalidParam, true, false},
    {"Alder CI", QARN_DGTZ_FAMILY_ALDER, 0x82, 0, 0, true, true},
    {"Rowan PSD", QARN_DGTZ_FAMILY_ROWAN, 0x83, 0, 0, false, true},
    {"Alder code 0x84", QARN_DGTZ_FAMILY_ALDER, 0x84, 0, 0, false, false},
    {"Myrtle PSD", QARN_DGTZ_FAMILY_MYRTLE, 0x84, 0, 0, false, true},
    {"Myrtle ZLE", QARN_DGTZ_FAMILY_MYRTLE, 0x85, 0, 0, true, true},
    {"Myrtle code 0x81", QARN_DGTZ_FAMILY_MYRTLE, 0x81, 0, 0, false, false},
    {"Ebony PSD", QARN_DGTZ_FAMILY_EBONY, 0x88, 0, 0, false, true},
    {"Ebony PHA", QARN_DGTZ_FAMILY_EBONY, 0x8B, 0, 0, false, true},
    {"Ebony code 0x82", QARN_DGTZ_FAMILY_EBONY, 0x82, 0, 0, true, false},
    {"Birch", QARN_DGTZ_FAMILY_BIRCH, 0, 0, 0, true, true},
    {"Holly: its own lengths only", QARN_DGTZ_FAMILY_HOLLY, 0, QARN_DGTZ_InvalidParam, 0, false,
     true},
};

TEST_F(BoardSettings, RecordLengthRoutes) {
    for (const auto& c : kLengthRoutes) {
        SCOPED_TRACE(c.what);
        // The bus is emptied for each row because every board is attached at link 0.
        qarnsim_clear();
        const TestBoard b =
            board(c.family, 0, 1, c.firmwareCode ? firmwareRevision(c.firmwareCode) : 0);
        // Opening a board may write registers too, so the log is cleared before the writes of the
        // setter are counted.
        qarnsim_log_clear(b.sim);
        EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 1000, 0), c.setResult);
        EXPECT_EQ(writesTo(b.sim, reg::kCustomSize) > 0, c.setWrites);
        // A marker no row can produce from the requested 1000 samples; if it is still there, the
        // getter returned without writing its output.
        uint32_t length = 0xDEAD;
        EXPECT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &length, 0), c.getResult);
        EXPECT_EQ(length != 0xDEAD, c.getOutput);
    }
}

TEST_F(BoardSettings, RecordLengthOfRelabelledFamilies) {
    const TestBoard olive = relabelled(QARN_DGTZ_FAMILY_OLIVE, 2, QARN_DGTZ_MODEL_OLIVE_VME);
    // The firmware code is changed in the record alone, after the open, so the routing has to
    // follow the record.
    olive.record().FirmwareCode = 0x83;
    const TestBoard none = relabelled(QARN_DGTZ_FAMILY_NONE, 8, 0);
    uint32_t length = 0xDEAD;
    for (const TestBoard* b : {&olive, &none}) {
        qarnsim_log_clear(b->sim);
        EXPECT_EQ(QARN_DGTZ_SetRecordLength(b->handle, 1000, 0), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_GetRecordLength(b->handle, &length, 0), QARN_DGTZ_Success);
        // For both boards the calls report success and do nothing: no register access, and the
        // output keeps its marker.
        EXPECT_EQ(qarnsim_log_size(b->sim), 0);
    }
    EXPECT_EQ(length, 0xDEADu);
}

TEST_F(BoardSettings, PostTriggerRoutes) {
    const TestBoard ci = board(QARN_DGTZ_FAMILY_ALDER, 0, 1, firmwareRevision(0x82));
    const TestBoard holly = board(QARN_DGTZ_FAMILY_HOLLY);
    const TestBoard larch = board(QARN_DGTZ_FAMILY_LARCH);
    const TestBoard none = relabelled(QARN_DGTZ_FAMILY_NONE, 8, 0);
    uint32_t percent = 7;

    // On this firmware only the setter is refused; the getter is still routed to the family's own
    // function.
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(ci.handle, 50), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetPostTriggerSize(ci.handle, &percent), QARN_DGTZ_Success);  // Alder's
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(holly.handle, 50), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_GetPostTriggerSize(holly.handle, &percent), QARN_DGTZ_Success);
    // With 13 register steps reading as 53 %, one step is worth about 4 %. A request for 50 %
    // therefore cannot be met exactly and comes back slightly higher.
    EXPECT_EQ(percent, 53u);  // 1024 samples at 5 GS/s: register 13
    // Set to a non-zero value again so that the 0 below shows that the refused getter on Larch
    // clears its output.
    percent = 7;
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(larch.handle, 50), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetPostTriggerSize(larch.handle, &percent), kNotAllowed);
    EXPECT_EQ(percent, 0u);
    qarnsim_log_clear(none.sim);
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(none.handle, 50), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_GetPostTriggerSize(none.handle, &percent), kNotAllowed);
    EXPECT_EQ(qarnsim_log_size(none.sim), 0);
    // The range check comes before the routing: 101 % is an invalid parameter even on boards that
    // refuse the setter or ignore it.
    for (const TestBoard* b : {&ci, &holly, &larch, &none})
        EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(b->handle, 101), QARN_DGTZ_InvalidParam);
}

// ---------------------------------------------------------------------------
// Enable masks

TEST_F(BoardSettings, ChannelEnableMaskRead) {
    // The register may hold more bits than the board has channels, and the getter trims them: 0xFF
    // on a four-channel desktop Cedar reads as 0x0F. Families that enable groups refuse and leave
    // the output at its 0xBAD marker.
    const struct {
        const char* what;
        int family;
        int formFactor;
        uint32_t registerValue;
        int result;
        uint32_t mask;
    } cases[] = {
        {"Cedar desktop: its four channels", QARN_DGTZ_FAMILY_CEDAR, 2, 0xFF, 0, 0x0F},
        {"Ebony: sixteen channels", QARN_DGTZ_FAMILY_EBONY, 1, 0xFFFFFFFF, 0, 0xFFFF},
        {"Hazel enables groups", QARN_DGTZ_FAMILY_HAZEL, 1, 0xFF, kNotAllowed, 0xBAD},
        {"Holly enables groups", QARN_DGTZ_FAMILY_HOLLY, 1, 0xFF, kNotAllowed, 0xBAD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = board(c.family, 0, c.formFactor);
        b.poke(reg::kChannelEnableMask, c.registerValue);
        uint32_t mask = 0xBAD;
        EXPECT_EQ(QARN_DGTZ_GetChannelEnableMask(b.handle, &mask), c.result);
        EXPECT_EQ(mask, c.mask);
    }
}

TEST_F(BoardSettings, OliveEnableMaskIsOnePerInput) {
    const TestBoard b = relabelled(QARN_DGTZ_FAMILY_OLIVE, 2, QARN_DGTZ_MODEL_OLIVE_VME);
    // Input 0 owns bits 1 and 3 (0x0A), input 1 bits 5 and 7 (0xA0). One bit of a pair is enough
    // to count the input as enabled, so 0x02 gives mask 0x1 and the completed form 0x0A. Bit 0 of
    // 0x0B belongs to no input: the call fails, yet the raw value is handed out. In 0x1A0 bit 8 is
    // dropped.
    const struct {
        uint32_t registerValue;
        int result;
        uint32_t mask;
        uint32_t registerForm;
    } cases[] = {
        {0x0A, 0, 0x1, 0x0A},  {0x02, 0, 0x1, 0x0A},
        {0xA8, 0, 0x3, 0xAA},  {0x0B, QARN_DGTZ_GenericError, 0x0B, 0},
        {0x1A0, 0, 0x2, 0xA0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registerValue);
        b.poke(reg::kChannelEnableMask, c.registerValue);
        uint32_t mask = 0, registerForm = 0;
        EXPECT_EQ(QARN_DGTZ_GetChannelEnableMask(b.handle, &mask), c.result);
        EXPECT_EQ(mask, c.mask);
        // The internal function returns the same selection in register form, both bits of each
        // pair set, and returns 0 when the pattern is invalid.
        EXPECT_EQ(COMMON_GetChannelEnableMask(b.handle, &registerForm), c.result);
        EXPECT_EQ(registerForm, c.registerForm);
    }
    // Writing goes the other way: input 1 alone expands to 0xA0, both inputs to 0xAA.
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0x2), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kChannelEnableMask), 0xA0u);
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0x3), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kChannelEnableMask), 0xAAu);
}

TEST_F(BoardSettings, ChannelEnableMaskWrite) {
    // A mask beyond the board's channels is refused and nothing is written. The Alder PSD row
    // differs: 0xFF is accepted but reduced to the even channels, 0x55, and still reports success,
    // whereas Fir in DES mode refuses an odd channel outright.
    const struct {
        const char* what;
        int family;
        int formFactor;
        uint32_t firmware;
        bool des;
        uint32_t mask;
        int result;
        uint32_t written;  // register afterwards (0xBAD: untouched)
    } cases[] = {
        {"Cedar VME", QARN_DGTZ_FAMILY_CEDAR, 1, 0, false, 0x81, 0, 0x81},
        {"Cedar desktop beyond its channels", QARN_DGTZ_FAMILY_CEDAR, 2, 0, false, 0x10,
         QARN_DGTZ_InvalidParam, 0xBAD},
        {"Myrtle NIM", QARN_DGTZ_FAMILY_MYRTLE, 3, 0, false, 0x0F, 0, 0x0F},
        {"Fir beyond 8 channels", QARN_DGTZ_FAMILY_FIR, 1, 0, false, 0x100, QARN_DGTZ_InvalidParam,
         0xBAD},
        {"Fir DES: odd channels idle", QARN_DGTZ_FAMILY_FIR, 1, 0, true, 0x02,
         QARN_DGTZ_InvalidParam, 0xBAD},
        {"Fir DES: even channels", QARN_DGTZ_FAMILY_FIR, 1, 0, true, 0x05, 0, 0x05},
        {"Alder PSD first variant: even channels", QARN_DGTZ_FAMILY_ALDER, 1,
         firmwareRevision(0x83), false, 0xFF, 0, 0x55},
        {"Hazel", QARN_DGTZ_FAMILY_HAZEL, 1, 0, false, 0x1, kNotAllowed, 0xBAD},
        {"Holly", QARN_DGTZ_FAMILY_HOLLY, 1, 0, false, 0x1, kNotAllowed, 0xBAD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = board(c.family, 0, c.formFactor, c.firmware);
        b.setDes(c.des);
        // The marker goes in after the open and the DES switch, so that finding it later means the
        // setter itself left the register alone.
        b.poke(reg::kChannelEnableMask, 0xBAD);
        EXPECT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, c.mask), c.result);
        EXPECT_EQ(b.peek(reg::kChannelEnableMask), c.written);
    }
}

TEST_F(BoardSettings, ChannelEnableMaskReappliesThePlannedAggregation) {
    const TestBoard larch = board(QARN_DGTZ_FAMILY_LARCH);
    const TestBoard none = relabelled(QARN_DGTZ_FAMILY_NONE, 8, 0);
    for (const TestBoard* b : {&larch, &none}) {
        // Larch and a board without a family accept the call but have no mask to write, so success
        // here comes with an empty log.
        qarnsim_log_clear(b->sim);
        EXPECT_EQ(QARN_DGTZ_SetChannelEnableMask(b->handle, 0x3), QARN_DGTZ_Success);
        EXPECT_EQ(qarnsim_log_size(b->sim), 0);
    }
    // With an aggregation planned, its planner runs again and gives the
    // result (the planner is not part of this build: -17).
    const TestBoard cedar = board(QARN_DGTZ_FAMILY_CEDAR);
    cedar.record().AggregationConfigured = 1;
    EXPECT_EQ(QARN_DGTZ_SetChannelEnableMask(cedar.handle, 0x3), kNotAllowed);
    // This setter runs the planner as well, but replaces the planner's own result with an invalid
    // parameter.
    EXPECT_EQ(QARN_DGTZ_SetNumEventsPerAggregate(cedar.handle, 4, 0), QARN_DGTZ_InvalidParam);
    // Without DPP support the planner is skipped even though an aggregation is still marked as
    // configured, so the result is that of the mask write alone.
    cedar.record().DppSupported = 0;
    EXPECT_EQ(QARN_DGTZ_SetChannelEnableMask(cedar.handle, 0x3), QARN_DGTZ_Success);

    qarnsim_fail(cedar.sim, 'w', reg::kChannelEnableMask, QARNComm_Timeout, 1);
    EXPECT_EQ(QARN_DGTZ_SetChannelEnableMask(cedar.handle, 0x3), QARN_DGTZ_Timeout);
}

TEST_F(BoardSettings, GroupEnableMask) {
    // Desktop boards are checked against their number of groups, and so is Holly in VME form.
    // Hazel in VME form is limited only to one byte, with a different code: 0xF0 passes, 0x100 is
    // an invalid channel.
    const struct {
        const char* what;
        int family;
        int formFactor;
        uint32_t mask;
        int result;
        uint32_t written;
    } cases[] = {
        {"Holly desktop: two groups", QARN_DGTZ_FAMILY_HOLLY, 2, 0x04, QARN_DGTZ_InvalidParam,
         0xBAD},
        {"Holly VME: four groups", QARN_DGTZ_FAMILY_HOLLY, 1, 0x04, 0, 0x04},
        {"Holly VME beyond", QARN_DGTZ_FAMILY_HOLLY, 1, 0x10, QARN_DGTZ_InvalidParam, 0xBAD},
        {"Hazel desktop beyond its groups", QARN_DGTZ_FAMILY_HAZEL, 2, 0x10, QARN_DGTZ_InvalidParam,
         0xBAD},
        {"Hazel VME is not checked", QARN_DGTZ_FAMILY_HAZEL, 1, 0xF0, 0, 0xF0},
        {"Hazel VME beyond a byte", QARN_DGTZ_FAMILY_HAZEL, 1, 0x100, QARN_DGTZ_InvalidChannel,
         0xBAD},
        {"Cedar", QARN_DGTZ_FAMILY_CEDAR, 1, 0x1, kNotAllowed, 0xBAD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = board(c.family, 0, c.formFactor);
        b.poke(reg::kChannelEnableMask, 0xBAD);
        EXPECT_EQ(QARN_DGTZ_SetGroupEnableMask(b.handle, c.mask), c.result);
        EXPECT_EQ(b.peek(reg::kChannelEnableMask), c.written);
    }

    const TestBoard hazel = board(QARN_DGTZ_FAMILY_HAZEL);
    const TestBoard cedar = board(QARN_DGTZ_FAMILY_CEDAR);
    // Bit 8 lies outside the group byte, so 0x1A5 must read back as 0xA5.
    hazel.poke(reg::kChannelEnableMask, 0x1A5);
    uint32_t mask = 0;
    EXPECT_EQ(QARN_DGTZ_GetGroupEnableMask(hazel.handle, &mask), QARN_DGTZ_Success);
    EXPECT_EQ(mask, 0xA5u);
    EXPECT_EQ(QARN_DGTZ_GetGroupEnableMask(cedar.handle, &mask), kNotAllowed);
    qarnsim_fail(hazel.sim, 'r', reg::kChannelEnableMask, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_GetGroupEnableMask(hazel.handle, &mask), QARN_DGTZ_CommError);
}

TEST_F(BoardSettings, InvalidHandleComesFirst) {
    // No board is opened in this test, so 5, 7 and 3 are as invalid as -1. The handle has to be
    // checked before the routing, which takes the family and firmware from the board's record.
    uint32_t value = 0;
    EXPECT_EQ(QARN_DGTZ_SetRecordLength(5, 1000, 0), QARN_DGTZ_InvalidHandle);
    EXPECT_EQ(QARN_DGTZ_GetPostTriggerSize(-1, &value), QARN_DGTZ_InvalidHandle);
    EXPECT_EQ(QARN_DGTZ_SetChannelEnableMask(100, 1), QARN_DGTZ_InvalidHandle);
    EXPECT_EQ(QARN_DGTZ_SetRunSynchronizationMode(7, QARN_DGTZ_RUN_SYNC_SinFanout),
              QARN_DGTZ_InvalidHandle);
    EXPECT_EQ(QARN_DGTZ_GetMaxNumEventsBLT(3, &value), QARN_DGTZ_InvalidHandle);
}

}  // namespace
