// The generic layer of the pulse-processing firmware: the aggregation
// planner in its four variants, the board-aggregate walk on hand-written
// buffers, the routing of the DPP calls and the re-planning when the event
// size changes.
#include <cstring>

#include "acq_fixture.hpp"
#include "dpp_support.hpp"
#include "framework.hpp"
#include "registers.hpp"

namespace {

using namespace dpp_test;
namespace reg = wavecore::reg;
using wavecore::dpp::AggregationPlan;
using wavecore::dpp::PlannerInputs;
using wavecore::dpp::PlannerRules;

// ---------------------------------------------------------------------------
// The planner's arithmetic

struct PlanCase {
    // Printed through SCOPED_TRACE, because the rows share one test body and a failing expectation
    // would not otherwise say which row it belongs to.
    const char* what;
    const PlannerRules* rules;
    bool waveforms;
    bool list;
    // Scales the channel memory. In the Cedar rows code 1 means 262144 words, which buffer code 10
    // divides into 1024 buffers of 256 words.
    uint32_t memoryCode;
    std::vector<uint64_t> recordLengths;  // channels 0.. (0: disabled)
    // Requested events per aggregate. 0 lets the planner choose, and 5000 is clipped to 1023. A
    // negative request is an error under the Alder rules but counts as one event under the Cedar
    // rules.
    int32_t events;
    // Limit in bytes, 0 for none. The aggregate must stay strictly below it: 30 events on eight
    // list channels take 16 + 8 * 4 * (30 * 2 + 2) = 2000 bytes, so a limit of 2000 gives 29
    // events (1936 bytes), and an explicit 32 events (2128 bytes) fails against a limit of 2128.
    int32_t maxSize;
    int result;
    // Compared only when result is 0, so rows that expect an error leave it empty.
    AggregationPlan plan;  // events, buffer code, aggregate bytes, transfer bytes, per transfer
};

// Turns a row into planner inputs. The position in recordLengths is the channel number, so {160,
// 80} gives the mask 0x3 with 160 samples on channel 0 and 80 on channel 1. An empty list gives
// mask 0, which the planner answers with GenericError.
PlannerInputs inputsOf(const PlanCase& c) {
    PlannerInputs in;
    in.waveforms = c.waveforms;
    in.list = c.list;
    in.memorySizeCode = c.memoryCode;
    for (size_t i = 0; i < c.recordLengths.size(); ++i) {
        // A zero length leaves the mask bit clear, so a row can disable a channel in the middle
        // without shifting the numbers of those after it.
        if (c.recordLengths[i] == 0) continue;
        in.enabledChannels |= 1u << i;
        in.recordLength[i] = c.recordLengths[i];
    }
    return in;
}

using wavecore::dpp::kAlderPlanner;
using wavecore::dpp::kCedarPlanner;
using wavecore::dpp::kEbonyPlanner;
using wavecore::dpp::kMyrtlePlanner;

// Eight enabled channels of 8 samples. The length has to be nonzero for inputsOf to enable the
// channel, but with waveforms off it adds nothing to the two words an event takes.
const std::vector<uint64_t> kEightListChannels(8, 8);

// The expected sizes can be worked out by hand. An aggregate is 16 header bytes plus, for each
// channel, two header words and its events. Cedar automatic: a 256-word buffer less the two free
// words holds 254 / 2 = 127 events, so the aggregate is 16 + 8 * 4 * (127 * 2 + 2) = 8208 bytes
// and the transfer 1023 * 8208 = 8396784. In Alder's mixed rows an event takes one word for two
// samples plus three more, so 160 and 80 samples give 83 and 43 words.
const PlanCase kPlanCases[] = {
    // List mode, 8 channels, memory code 1: every event takes two words.
    {"Alder automatic",
     &kAlderPlanner,
     false,
     true,
     1,
     kEightListChannels,
     0,
     0,
     0,
     {32, 9, 2128, 8452144, 512}},
    {"an explicit request is clipped to 1023",
     &kAlderPlanner,
     false,
     true,
     1,
     kEightListChannels,
     5000,
     0,
     0,
     {1023, 5, 65552, 8390656, 32}},
    {"an automatic request shrinks to fit the limit",
     &kAlderPlanner,
     false,
     true,
     1,
     kEightListChannels,
     0,
     2000,
     0,
     {29, 10, 1936, 2000, 1}},
    {"an explicit request that cannot fit the limit",
     &kAlderPlanner,
     false,
     true,
     1,
     kEightListChannels,
     32,
     2128,
     QARN_DGTZ_InvalidParam,
     {}},
    {"a negative request",
     &kAlderPlanner,
     false,
     true,
     1,
     kEightListChannels,
     -4,
     0,
     QARN_DGTZ_InvalidParam,
     {}},
    {"no channel enabled", &kAlderPlanner, false, true, 1, {}, 0, 0, QARN_DGTZ_GenericError, {}},
    {"nothing stored per event",
     &kAlderPlanner,
     false,
     false,
     1,
     kEightListChannels,
     0,
     0,
     QARN_DGTZ_GenericError,
     {}},
    // Mixed mode, channel 0 with 160 samples (footprint 22), channel 1 with
    // 80 (footprint 12): Alder divides by the highest channel's footprint.
    {"Alder divides by the last footprint",
     &kAlderPlanner,
     true,
     true,
     1,
     {160, 80},
     0,
     0,
     0,
     {5, 9, 2552, 2110368, 512}},
    {"Ebony divides by the largest and bounds the transfer by its buffers",
     &kEbonyPlanner,
     true,
     true,
     1,
     {160, 80},
     0,
     0,
     0,
     {2, 10, 1040, 2113536, 1024}},
    {"Alder: an aggregate only two buffers hold",
     &kAlderPlanner,
     true,
     true,
     1,
     {32760},
     5,
     0,
     QARN_DGTZ_OutOfMemory,
     {}},
    {"Alder: an aggregate no buffer holds takes code 0",
     &kAlderPlanner,
     true,
     true,
     1,
     {32760},
     8,
     0,
     0,
     {8, 0, 524280, 1048608, 1}},
    {"Myrtle automatic",
     &kMyrtlePlanner,
     true,
     true,
     1,
     {120},
     0,
     0,
     0,
     {5, 10, 884, 1067904, 1024}},
    {"Myrtle: an aggregate only one buffer holds",
     &kMyrtlePlanner,
     true,
     true,
     1,
     {480000},
     0,
     0,
     QARN_DGTZ_OutOfMemory,
     {}},
    {"Myrtle: an aggregate no buffer holds",
     &kMyrtlePlanner,
     true,
     true,
     1,
     {786420},
     0,
     0,
     QARN_DGTZ_OutOfMemory,
     {}},
    // Cedar: 262144 words per memory code, two words kept free in a buffer,
    // at most 1023 aggregates a transfer.
    {"Cedar automatic",
     &kCedarPlanner,
     false,
     true,
     1,
     kEightListChannels,
     0,
     0,
     0,
     {127, 10, 8208, 8396784, 1023}},
    {"Cedar takes a negative request as one event",
     &kCedarPlanner,
     false,
     true,
     1,
     kEightListChannels,
     -7,
     0,
     0,
     {1, 10, 144, 147312, 1023}},
};

// Runs the planner as plain arithmetic, with no board attached: the inputs come from the row and
// the plan goes to a local variable. A wrong value here therefore points at the rules or the
// formula and not at register access.
TEST(DppPlanner, Variants) {
    for (const PlanCase& c : kPlanCases) {
        SCOPED_TRACE(c.what);
        AggregationPlan plan;
        const int result =
            wavecore::dpp::planAggregation(*c.rules, inputsOf(c), c.events, c.maxSize, &plan);
        // Fatal, because the plan means nothing when the result code differs from the expected
        // one. The first such row ends the whole table, so later rows are not reported until it
        // passes.
        ASSERT_EQ(result, c.result);
        if (result != 0) continue;
        EXPECT_EQ(plan.eventsPerAggregate, c.plan.eventsPerAggregate);
        EXPECT_EQ(plan.bufferCode, c.plan.bufferCode);
        EXPECT_EQ(plan.boardAggregateBytes, c.plan.boardAggregateBytes);
        EXPECT_EQ(plan.transferBytes, c.plan.transferBytes);
        EXPECT_EQ(plan.aggregatesPerTransfer, c.plan.aggregatesPerTransfer);
    }
}

// ---------------------------------------------------------------------------
// The planner on boards

class Dpp : public AcqTest {
  protected:
    // Attaches a DPP board of the given family and firmware code, on a link of its own so that one
    // test can hold several boards. The code need not be a PSD one: the Cedar query test passes
    // 0x80 for PHA.
    TestBoard psdBoard(int family, uint32_t code, uint32_t memoryCode = 1) {
        return board(dppDescription(family, code, memoryCode, nextLink_++));
    }
    // Link number for the next board, raised by one with each call of psdBoard. DppWalk relies on
    // this when it adds an Ebony board beside its Alder board.
    int nextLink_ = 20;
};

// Puts a board in List mode with energy and time saved, the setting in which an event takes two
// words, and enables the given channels. The ASSERT macros return only from this helper: after a
// failure here the calling test still goes on.
void listMode(const TestBoard& b, uint32_t channels) {
    ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_List,
                                              QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
              QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, channels), QARN_DGTZ_Success);
}

// Follows one plan from the request to the registers, the board record and the read-back query.
// The numbers are those of the "Alder automatic" row of the planner table.
TEST_F(Dpp, PlannerProgramsTheBoard) {
    const TestBoard b = psdBoard(QARN_DGTZ_FAMILY_ALDER, kAlderPsd);
    listMode(b, 0xFF);
    ASSERT_EQ(QARN_DGTZ_SetDPPEventAggregation(b.handle, 0, 0), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kEventsPerAggregate), 32u);
    EXPECT_EQ(b.peek(reg::kBufferOrganization), 9u);
    EXPECT_EQ(b.peek(reg::kMaxEventsPerBlt), 512u);
    // 16 + 8 * 4 * (32 * 2 + 2) = 2128 bytes: the board header plus eight channel aggregates of 66
    // words.
    EXPECT_EQ(b.record().BoardAggregateSize, 2128);
    EXPECT_EQ(b.record().AggregationConfigured, 1);

    uint32_t perAggregate = 0, perTransfer = 0;
    ASSERT_EQ(AlderDPP_PSD_GetDPPEventAggregation(b.handle, &perAggregate, &perTransfer), 0);
    EXPECT_EQ(perAggregate, 32u);
    // The query multiplies the aggregates per transfer by the recorded aggregate size, giving
    // 1089536 bytes. This is not the planner's transferBytes, which is 8452144 for the same plan.
    EXPECT_EQ(perTransfer, 512u * 2128);

    // A rejected request is stored (and planned again later) but leaves the
    // registers and the recorded aggregate size as they were.
    EXPECT_EQ(QARN_DGTZ_SetDPPEventAggregation(b.handle, 32, 100), QARN_DGTZ_InvalidParam);
    // The 32 events need 2128 bytes, far over the limit of 100, so the plan fails. The request
    // fields still change, and the flag stays set from the earlier success.
    EXPECT_EQ(b.record().AggregationConfigured, 1);
    EXPECT_EQ(b.record().AggregationEventsRequest, 32);
    EXPECT_EQ(b.record().AggregationMaxSizeRequest, 100);
    EXPECT_EQ(b.record().BoardAggregateSize, 2128);
    EXPECT_EQ(b.peek(reg::kEventsPerAggregate), 32u);

    // A failing register write is reported.
    qarnsim_fail(b.sim, 'w', reg::kBufferOrganization, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_SetDPPEventAggregation(b.handle, 0, 0), QARN_DGTZ_CommError);
}

// Mode, record length, events per aggregate and enabled channels change the
// event size: each plans the aggregation again with the stored requests.
TEST_F(Dpp, EventSizeChangesPlanAgain) {
    const TestBoard b = psdBoard(QARN_DGTZ_FAMILY_ALDER, kAlderPsd);
    listMode(b, 0xFF);
    // Stores an automatic request (0, 0). The changes below are planned from this stored pair and
    // not from the last result.
    ASSERT_EQ(QARN_DGTZ_SetDPPEventAggregation(b.handle, 0, 0), QARN_DGTZ_Success);
    ASSERT_EQ(b.peek(reg::kEventsPerAggregate), 32u);

    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0x1), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kMaxEventsPerBlt), 512u);
    // One channel is left of eight, so the aggregate shrinks to 280 bytes while the events per
    // aggregate stay at 32.
    EXPECT_EQ(b.record().BoardAggregateSize, 16 + 4 * (32 * 2 + 2));

    ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
                                              QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
              QARN_DGTZ_Success);
    // The mode change alone does not fix the event size in Mixed mode. The record length decides
    // the footprint, so it is set before the register is checked.
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 160, 0), QARN_DGTZ_Success);
    // Mixed, 160 samples: footprint 22, so 64 / 22 = 2 events.
    EXPECT_EQ(b.peek(reg::kEventsPerAggregate), 2u);

    // Clears the register behind the library's back, so that the 2 read below can only come from a
    // new write.
    b.poke(reg::kEventsPerAggregate, 0);
    ASSERT_EQ(QARN_DGTZ_SetNumEventsPerAggregate(b.handle, 7, 0), QARN_DGTZ_Success);
    // The 7 does not survive: the re-plan works from the stored request of 0, chooses
    // automatically and arrives at 64 / 22 = 2 again.
    EXPECT_EQ(b.peek(reg::kEventsPerAggregate), 2u);

    // A re-plan that fails makes the change fail.
    ASSERT_EQ(QARN_DGTZ_SetDPPEventAggregation(b.handle, 1000, 0), QARN_DGTZ_OutOfMemory);
    // The rejected request for 1000 events was stored all the same, so both calls below plan with
    // it and fail. The record-length call reports this as InvalidParam, whereas the channel-mask
    // call passes on the planner's OutOfMemory.
    EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 160, 0), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0x1), QARN_DGTZ_OutOfMemory);
}

// The Cedar variant of the events-per-aggregate query, on a Cedar board with
// the PHA firmware.
TEST_F(Dpp, CedarEventAggregationQuery) {
    const TestBoard b = psdBoard(QARN_DGTZ_FAMILY_CEDAR, 0x80);
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0x5), QARN_DGTZ_Success);
    // The three channels hold different values so that the answer shows which register was read:
    // 12 from channel 0, 99 from disabled channel 1, 40 from channel 2, which is enabled but not
    // first.
    b.poke(reg::channelRegister(reg::kChannelEventsPerAggregate, 0), 12);
    b.poke(reg::channelRegister(reg::kChannelEventsPerAggregate, 1), 99);  // not enabled
    b.poke(reg::channelRegister(reg::kChannelEventsPerAggregate, 2), 40);
    b.poke(reg::kMaxEventsPerBlt, 3);
    // Set by hand because no aggregation was planned here. The query takes the size from the board
    // record, hence 3 aggregates * 1000 bytes = 3000 per transfer.
    b.record().BoardAggregateSize = 1000;
    uint32_t perAggregate = 0, perTransfer = 0;
    ASSERT_EQ(CedarDPP_PHA_GetDPPEventAggregation(b.handle, &perAggregate, &perTransfer), 0);
    // Cedar reports the first enabled channel's events per aggregate.
    EXPECT_EQ(perAggregate, 12u);
    EXPECT_EQ(perTransfer, 3000u);
    qarnsim_fail(b.sim, 'r', reg::kMaxEventsPerBlt, QARNComm_BusError, 1);
    // Marker values: after a failed register read the caller's variable must still hold 77, so the
    // query may not store a partial answer.
    perAggregate = perTransfer = 77;
    EXPECT_EQ(CedarDPP_PHA_GetDPPEventAggregation(b.handle, &perAggregate, &perTransfer),
              QARN_DGTZ_CommError);
    EXPECT_EQ(perAggregate, 77u);
}

// ---------------------------------------------------------------------------
// Routing

TEST_F(Dpp, AcquisitionModeRouting) {
    // Each row runs on a freshly attached board. The result and the quantity bits are listed
    // separately because Alder with code 0x84 and Cedar PHA succeed without programming bits 18
    // and 19.
    const struct {
        const char* what;
        int family;
        uint32_t code;  // 0: standard firmware
        DPPAcqMode mode;
        int result;
        bool quantitiesWritten;  // bits 18..19 programmed
    } cases[] = {
        {"Alder PSD", QARN_DGTZ_FAMILY_ALDER, kAlderPsd, QARN_DGTZ_DPP_ACQ_MODE_List, 0, true},
        {"Rowan PSD", QARN_DGTZ_FAMILY_ROWAN, kAlderPsd, QARN_DGTZ_DPP_ACQ_MODE_List, 0, true},
        {"Alder with code 0x84: accepted", QARN_DGTZ_FAMILY_ALDER, 0x84,
         QARN_DGTZ_DPP_ACQ_MODE_List, 0, false},
        {"Myrtle PSD", QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd, QARN_DGTZ_DPP_ACQ_MODE_List, 0, true},
        {"Ebony PSD", QARN_DGTZ_FAMILY_EBONY, kEbonyPsd, QARN_DGTZ_DPP_ACQ_MODE_Mixed, 0, true},
        {"Ebony PSD refuses Oscilloscope", QARN_DGTZ_FAMILY_EBONY, kEbonyPsd,
         QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope, QARN_DGTZ_InvalidParam, false},
        {"Ebony with code 0x84", QARN_DGTZ_FAMILY_EBONY, 0x84, QARN_DGTZ_DPP_ACQ_MODE_List,
         QARN_DGTZ_FunctionNotAllowed, false},
        {"Cedar PHA: its own bits", QARN_DGTZ_FAMILY_CEDAR, 0x80, QARN_DGTZ_DPP_ACQ_MODE_List, 0,
         false},
        {"Birch with a DPP code", QARN_DGTZ_FAMILY_BIRCH, 0x83, QARN_DGTZ_DPP_ACQ_MODE_List,
         QARN_DGTZ_FunctionNotAllowed, false},
        {"code 0x7F is standard firmware", QARN_DGTZ_FAMILY_ALDER, 0x7F,
         QARN_DGTZ_DPP_ACQ_MODE_List, QARN_DGTZ_FunctionNotAllowed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = board(c.family, 0, 1, c.code ? firmwareWord(c.code) : 0);
        // Starts with bit 1 set and bit 8 clear, the reverse of the DPP layout. A DPP firmware
        // must turn 0x002 into 0x100, while standard firmware, including code 0x7F, must leave
        // 0x002 alone.
        b.poke(reg::kBoardConfig, reg::kDppConfigBit1);
        EXPECT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, c.mode,
                                                  QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
                  c.result);
        const uint32_t config = b.peek(reg::kBoardConfig);
        // The DPP layout comes first on every DPP firmware, refused or not.
        EXPECT_EQ(config & 0x102, c.code >= 0x80 ? 0x100u : 0x2u);
        EXPECT_EQ((config & 0xC0000) == 0xC0000, c.quantitiesWritten);
    }
}

TEST_F(Dpp, AcquisitionModeReadBack) {
    const TestBoard b = psdBoard(QARN_DGTZ_FAMILY_ALDER, kAlderPsd);
    DPPAcqMode mode{};
    DPPSaveParam param{};
    // No acquisition mode has been set on this board yet, and the read-back reports that as an
    // error instead of a default mode.
    EXPECT_EQ(QARN_DGTZ_GetDPPAcquisitionMode(b.handle, &mode, &param), QARN_DGTZ_WrongAcqMode);
    // Bit 19 stands for the time and bit 18 for the energy, while bits 17 and 16 are both set in
    // the modes with waveforms. Mixed with energy and time is therefore 0xF and List with time
    // alone 0x8.
    const struct {
        DPPAcqMode mode;
        DPPSaveParam param;
        uint32_t bits;  // 0x8000 bits 19..16
    } cases[] = {
        {QARN_DGTZ_DPP_ACQ_MODE_List, QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly, 0x8},
        {QARN_DGTZ_DPP_ACQ_MODE_List, QARN_DGTZ_DPP_SAVE_PARAM_EnergyOnly, 0x4},
        {QARN_DGTZ_DPP_ACQ_MODE_Mixed, QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime, 0xF},
        {QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope, QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime, 0x3},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, c.mode, c.param), QARN_DGTZ_Success);
        EXPECT_EQ((b.peek(reg::kBoardConfig) >> 16) & 0xF, c.bits);
        // Wipes the value left by the previous row, so that a query which stores nothing cannot
        // pass by accident.
        param = QARN_DGTZ_DPP_SAVE_PARAM_None;
        ASSERT_EQ(QARN_DGTZ_GetDPPAcquisitionMode(b.handle, &mode, &param), QARN_DGTZ_Success);
        EXPECT_EQ(mode, c.mode);
        // Oscilloscope mode reports no quantities.
        if (c.mode != QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope) {
            EXPECT_EQ(param, c.param);
        }
    }
    // A mode the enumeration does not name stores nothing.
    ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, static_cast<DPPAcqMode>(3),
                                              QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
              QARN_DGTZ_Success);
    // The previous row left 0x3 here, so 0 shows that the four bits are cleared even though the
    // mode is unknown and the call succeeds.
    EXPECT_EQ((b.peek(reg::kBoardConfig) >> 16) & 0xF, 0u);
}

// Cells of the routing table: what each column serves.
TEST_F(Dpp, RoutingColumns) {
    // Each row calls one function from three different columns on the same board. The columns are
    // routed independently: CI firmware refuses a pre-trigger for channel 0 yet allocates lists
    // and accepts the trigger mode.
    const struct {
        const char* what;
        int family;
        uint32_t code;
        int preTrigger;   // SetDPPPreTriggerSize
        int lists;        // MallocDPPEvents
        int triggerMode;  // SetDPPTriggerMode
    } cases[] = {
        {"PSD/Alder", QARN_DGTZ_FAMILY_ALDER, kAlderPsd, 0, 0, 0},
        {"PSD/Myrtle", QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd, 0, 0, QARN_DGTZ_FunctionNotAllowed},
        {"PSD/Ebony", QARN_DGTZ_FAMILY_EBONY, kEbonyPsd, 0, 0, 0},
        {"PHA/Ebony shares the Ebony PSD pre-trigger", QARN_DGTZ_FAMILY_EBONY, 0x8B, 0, 0,
         QARN_DGTZ_FunctionNotAllowed},
        {"PHA/Cedar", QARN_DGTZ_FAMILY_CEDAR, 0x80, 0, 0, QARN_DGTZ_FunctionNotAllowed},
        {"PHA/Poplar", QARN_DGTZ_FAMILY_POPLAR, 0x80, 0, 0, QARN_DGTZ_FunctionNotAllowed},
        {"CI: only the board-wide pre-trigger; the PSD trigger mode", QARN_DGTZ_FAMILY_ALDER, 0x82,
         QARN_DGTZ_InvalidChannel, 0, 0},
        {"standard firmware", QARN_DGTZ_FAMILY_ALDER, 0, QARN_DGTZ_FunctionNotAllowed,
         QARN_DGTZ_FunctionNotAllowed, QARN_DGTZ_FunctionNotAllowed},
        {"PSD code on a Birch board", QARN_DGTZ_FAMILY_BIRCH, kAlderPsd,
         QARN_DGTZ_FunctionNotAllowed, QARN_DGTZ_FunctionNotAllowed, QARN_DGTZ_FunctionNotAllowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = board(c.family, 0, 1, c.code ? firmwareWord(c.code) : 0);
        EXPECT_EQ(QARN_DGTZ_SetDPPPreTriggerSize(b.handle, 0, 8), c.preTrigger);
        void* lists[QARN_DGTZ_MAX_DPP_CHANNELS] = {};
        uint32_t bytes = 0;
        EXPECT_EQ(QARN_DGTZ_MallocDPPEvents(b.handle, lists, &bytes), c.lists);
        // Lists are released only where the allocation was expected to succeed. On the other
        // boards the pointers stay null and there is nothing to give back.
        if (c.lists == 0) {
            EXPECT_EQ(QARN_DGTZ_FreeDPPEvents(b.handle, lists), QARN_DGTZ_Success);
        }
        EXPECT_EQ(QARN_DGTZ_SetDPPTriggerMode(b.handle, 1), c.triggerMode);
    }
    // Handles are table indices below QARN_DGTZ_MAX_BOARDS, so this is the first value out of
    // range. It must be refused before any routing by board takes place.
    EXPECT_EQ(QARN_DGTZ_SetDPPEventAggregation(QARN_DGTZ_MAX_BOARDS, 0, 0),
              QARN_DGTZ_InvalidHandle);
}

// ---------------------------------------------------------------------------
// Event lists

TEST_F(Dpp, EventListsHoldAFullTransfer) {
    // The room in a list is events per aggregate times aggregates per transfer, here 4 * 3 = 12.
    // The mask 0x21 enables channels 0 and 5, so two lists are allocated.
    const TestBoard b = psdBoard(QARN_DGTZ_FAMILY_ALDER, kAlderPsd);
    listMode(b, 0x21);
    ASSERT_EQ(QARN_DGTZ_SetDPPEventAggregation(b.handle, 4, 0), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetMaxNumAggregatesBLT(b.handle, 3), QARN_DGTZ_Success);
    void* lists[8];
    // Fills the pointers with garbage so that the null check below proves that the allocation
    // clears the entries of disabled channels itself. Without that, the release would follow wild
    // pointers.
    std::memset(lists, 0xAB, sizeof lists);
    uint32_t bytes = 0;
    ASSERT_EQ(QARN_DGTZ_MallocDPPEvents(b.handle, lists, &bytes), QARN_DGTZ_Success);
    EXPECT_EQ(bytes, 2 * 12 * sizeof(DPP_PSD_Event));
    for (unsigned c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(lists[c] != nullptr, c == 0 || c == 5);
        EXPECT_EQ(wavecore::sampleCapacity(lists[c]), c == 0 || c == 5 ? 12u : 0u);
    }
    ASSERT_EQ(QARN_DGTZ_FreeDPPEvents(b.handle, lists), QARN_DGTZ_Success);
    for (void* l : lists) EXPECT_EQ(l, nullptr);
    // A second release frees nothing twice.
    EXPECT_EQ(QARN_DGTZ_FreeDPPEvents(b.handle, lists), QARN_DGTZ_Success);
}

// ---------------------------------------------------------------------------
// The board-aggregate walk

// Two events of two words each (time tag, charge) in one Alder aggregate.
Words twoEvents(uint32_t firstTimeTag) {
    // Each event is a time tag followed by a charge word whose low half is the short charge and
    // high half the long one: 0x00C80096 gives 0x96 and 0xC8. With its two header words the
    // channel aggregate is six words long.
    return channelAggregate(kTimeTag | kCharge,
                            {firstTimeTag, 0x00640032, firstTimeTag + 10, 0x00C80096});
}

// Decodes with handle 0, which DppWalk::SetUp makes sure is the Alder board. The byte count is
// separate from the vector's size so that a test can offer only the front part of a buffer.
int walk(const Words& words, Lists& lists, size_t bytes) {
    return AlderDPP_PSD_GetDPPEvents(0, reinterpret_cast<const char*>(words.data()),
                                     static_cast<uint32_t>(bytes), lists.lists, lists.counts);
}
int walk(const Words& words, Lists& lists) {
    return walk(words, lists, words.size() * 4);
}

class DppWalk : public Dpp {
  protected:
    void SetUp() override {
        Dpp::SetUp();
        alder_ = psdBoard(QARN_DGTZ_FAMILY_ALDER, kAlderPsd);
        // walk() passes handle 0 without looking at alder_, so the fixture must stop here if the
        // board got another one.
        ASSERT_EQ(alder_.handle, 0);
    }
    TestBoard alder_;
};

// Channel aggregates follow the set bits of the mask in rising order: with 0x5 the second one
// belongs to channel 2. The next board aggregate appends to the lists, so channel 0 ends with 2 +
// 2 events and its last time tag is 300 + 10.
TEST_F(DppWalk, AggregatesFillTheListsInOrder) {
    Lists lists(8, 8);
    const Words buffer = concat({boardAggregate(0x5, {twoEvents(100), twoEvents(200)}),
                                 boardAggregate(0x1, {twoEvents(300)})});
    ASSERT_EQ(walk(buffer, lists), 0);
    EXPECT_EQ(lists.counts[0], 4);
    EXPECT_EQ(lists.counts[1], 0);
    EXPECT_EQ(lists.counts[2], 2);
    EXPECT_EQ(lists.event(0, 0).TimeTag, 100u);
    EXPECT_EQ(lists.event(0, 3).TimeTag, 310u);
    EXPECT_EQ(lists.event(2, 1).TimeTag, 210u);
    EXPECT_EQ(lists.event(2, 1).ChargeShort, 0x96);
    EXPECT_EQ(lists.event(2, 1).ChargeLong, 0xC8);
}

TEST_F(DppWalk, EmptyAndShortBuffers) {
    Lists lists(8, 8);
    const Words buffer = boardAggregate(0x1, {twoEvents(1)});
    // Zero to four bytes: nothing to decode, every count 0.
    for (size_t bytes = 0; bytes <= 4; ++bytes) {
        SCOPED_TRACE(bytes);
        // Starts from 99 so that the zeros below must have been written by the decoder, even when
        // it is given no bytes at all.
        std::fill(std::begin(lists.counts), std::end(lists.counts), 99);
        EXPECT_EQ(walk(buffer, lists, bytes), 0);
        for (int c = 0; c < 8; ++c) EXPECT_EQ(lists.counts[c], 0);
    }
    // A zero channel mask moves on by the four header words, whatever the
    // size says.
    const Words skipped = concat({{0xA0000002, 0, 0, 0}, boardAggregate(0x2, {twoEvents(7)})});
    ASSERT_EQ(walk(skipped, lists), 0);
    EXPECT_EQ(lists.counts[1], 2);
    // A null buffer is accepted when its size is 0.
    EXPECT_EQ(AlderDPP_PSD_GetDPPEvents(0, nullptr, 0, lists.lists, lists.counts), 0);
}

TEST_F(DppWalk, MalformedBuffersAreRefused) {
    // Ten words, 40 bytes: four of board header, two of channel header and four of events. Word 0
    // holds the board size, word 1 the channel mask and word 4 the channel size with bit 31 set.
    // The cases below change one of these or cut the buffer.
    const Words good = boardAggregate(0x1, {twoEvents(1)});
    auto with = [&](size_t index, uint32_t value) { return withWord(good, index, value); };
    const struct {
        const char* what;
        Words words;
        size_t bytes;
    } cases[] = {
        {"board size beyond the buffer", with(0, 0xA0000000 | 11), 40},
        {"board size too small", with(0, 0xA0000009), 40},
        {"board size too large for its channels", concat({with(0, 0xA000000B), {0}}), 44},
        {"board size below the header", concat({with(0, 0xA0000002), {0, 0, 0, 0, 0, 0, 0}}), 40},
        {"channel size beyond the board aggregate", with(4, 0x80000007), 40},
        {"channel size zero", with(4, 0x80000000), 40},
        {"a channel the mask names twice over", with(1, 0x3), 40},
        {"truncated buffer", good, 36},
        {"truncated header", good, 12},
        {"truncated channel header", with(0, 0xA0000005), 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lists lists(8, 8);
        // The opposite of the empty-buffer test: on a refused buffer the counts must keep their
        // old values, so the decoder may not clear or raise them before it has found the aggregate
        // sound.
        std::fill(std::begin(lists.counts), std::end(lists.counts), 99);
        // The decoder reads at most the given bytes: a copy of that length
        // lets the sanitizer see any read beyond them.
        std::vector<char> copy(c.bytes);
        std::memcpy(copy.data(), c.words.data(), std::min(c.bytes, c.words.size() * 4));
        const int result = AlderDPP_PSD_GetDPPEvents(0, copy.data(), static_cast<uint32_t>(c.bytes),
                                                     lists.lists, lists.counts);
        EXPECT_EQ(result, QARN_DGTZ_InvalidEvent);
        EXPECT_EQ(lists.counts[0], 99);  // nothing counted
    }
}

// Lists take at most what they were allocated for, and a channel without a
// list takes nothing: both end the walk with -21.
TEST_F(DppWalk, ListsAreNeverOverfilled) {
    // Two board aggregates with two events each for channel 0, so four places are needed. A
    // capacity of 3 fails in the second aggregate and 4 fits exactly.
    const Words buffer =
        concat({boardAggregate(0x1, {twoEvents(1)}), boardAggregate(0x1, {twoEvents(2)})});
    Lists small(8, 3);
    EXPECT_EQ(walk(buffer, small), QARN_DGTZ_InvalidEvent);
    Lists exact(8, 4);
    EXPECT_EQ(walk(buffer, exact), 0);
    EXPECT_EQ(exact.counts[0], 4);

    Lists missing(8, 4);
    wavecore::freeSamples(missing.lists[0]);
    missing.lists[0] = nullptr;
    EXPECT_EQ(walk(buffer, missing), QARN_DGTZ_InvalidEvent);

    // Lists the library did not allocate have no known room.
    DPP_PSD_Event own[8];
    // Channel 0 has real room for eight events, but the walk asks the library's own record of the
    // allocation and not the caller, so it refuses a list it cannot measure.
    void* foreign[8] = {own};
    int32_t counts[8];
    EXPECT_EQ(AlderDPP_PSD_GetDPPEvents(0, reinterpret_cast<const char*>(buffer.data()),
                                        static_cast<uint32_t>(buffer.size() * 4), foreign, counts),
              QARN_DGTZ_InvalidEvent);
}

// On Ebony a mask bit names a pair of channels: bit 1 stands for channels 2 and 3. Within the
// pair, bit 31 of the time tag is clear for the even channel and set for the odd one, so tags 5
// and 7 go to channel 2, and 6 and 8 to channel 3.
TEST_F(DppWalk, EbonyPairsFillBothChannels) {
    const TestBoard ebony = psdBoard(QARN_DGTZ_FAMILY_EBONY, kEbonyPsd);
    // Pair 1 (channels 2 and 3): time tags alternate between the channels.
    const Words buffer = boardAggregate(
        0x2, {channelAggregate(kTimeTag | kCharge,
                               {5, 0x10, 0x80000006, 0x20, 7, 0x30, 0x80000008, 0x40})});
    // Ebony has sixteen channels, two for each mask bit, so it needs sixteen lists where the Alder
    // tests use eight.
    Lists lists(16, 4);
    ASSERT_EQ(EbonyDPP_PSD_GetDPPEvents(ebony.handle, reinterpret_cast<const char*>(buffer.data()),
                                        static_cast<uint32_t>(buffer.size() * 4), lists.lists,
                                        lists.counts),
              0);
    EXPECT_EQ(lists.counts[2], 2);
    EXPECT_EQ(lists.counts[3], 2);
    EXPECT_EQ(lists.event(2, 1).TimeTag, 7u);
    EXPECT_EQ(lists.event(3, 0).TimeTag, 6u);  // bit 31 names the channel, not the time
    EXPECT_EQ(lists.event(3, 1).ChargeShort, 0x40);

    // The odd half of a pair without a list takes nothing.
    wavecore::freeSamples(lists.lists[3]);
    lists.lists[3] = nullptr;
    // Channel 2 still has its list, but the events of channel 3 have nowhere to go, and that is
    // enough to refuse the buffer.
    EXPECT_EQ(EbonyDPP_PSD_GetDPPEvents(ebony.handle, reinterpret_cast<const char*>(buffer.data()),
                                        static_cast<uint32_t>(buffer.size() * 4), lists.lists,
                                        lists.counts),
              QARN_DGTZ_InvalidEvent);
}

}  // namespace
