// Larch boards in charge mode: window programming, the acquisition mode,
// the event lists, hand-written charge aggregates (well-formed, truncated,
// mis-masked, of the wrong size) and a round trip through the simulated
// board whose corrected charges match the integrals of the signal it was
// given.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "board.hpp"
#include "decode_support.hpp"
#include "decoding.hpp"
#include "event_records.hpp"
#include "larch_support.hpp"

namespace {

using namespace larch_test;
using decode_test::bytes;
using decode_test::Words;

constexpr uint32_t kCells = 1024;
// One group's block is 256 pairs of words, the even channel's word first. A channel therefore gets
// at most 256 events from one aggregate, and the list capacities and expected counts below rest on
// that figure.
constexpr uint32_t kBlockWords = 512;

// A charge word: bit 23 valid, 23-bit charge, start cell / 16 in 29..24.
uint32_t chargeWord(int32_t charge, uint32_t cell = 0, bool valid = true) {
    // A negative charge is cut to its low 23 bits in two's complement, so -7 is stored as
    // 0x7FFFF9. The division drops the low four bits of the cell: 1008 gives 63 in bits 29..24,
    // while 1015 would give the same. Cells must stay below 1024 or they spill into bit 30.
    return (valid ? 1u << 23 : 0) | (static_cast<uint32_t>(charge) & 0x7FFFFF) | (cell / 16) << 24;
}

// A charge aggregate: header with `size` words (0: the size of what follows)
// and the group mask, then one block per entry of `blocks`, each padded with
// zero words (pairs without charges) to 512 words.
Words aggregate(uint32_t mask, const std::vector<Words>& blocks, uint32_t size = 0) {
    Words w = {0, mask, 0, 0};
    for (const Words& block : blocks) {
        Words padded = block;
        // This also cuts a block longer than 512 words, so an oversized block cannot be written
        // this way.
        padded.resize(kBlockWords, 0);
        w.insert(w.end(), padded.begin(), padded.end());
    }
    // The size word is filled in last, once the blocks are in place. It counts the four header
    // words too, so one block gives 516. A nonzero `size` is taken as it is, which lets a test
    // write a header that contradicts its contents.
    w[0] = 0xA0000000 | (size != 0 ? size : static_cast<uint32_t>(w.size()));
    return w;
}

Words concat(std::initializer_list<Words> parts) {
    Words all;
    for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The 16 list pointers of a Larch board, released with the test.
struct Lists {
    // Entries start out null, so a channel without a list can be told from one with a list, and
    // the destructor sees no stray pointers.
    void* events[16] = {};
    int32_t counts[16] = {};
    // A failed ASSERT returns from the test early, and the destructor still releases the lists
    // then. Pass this struct by reference: a copy would release the same pointers a second time.
    ~Lists() { Larch_FreeDPPEvents(events); }
    // Lists of `capacity` events for the channels of `channels`.
    void allocate(uint32_t channels, size_t capacity) {
        // Entries are overwritten without being released, so call this once on a fresh object.
        for (uint32_t c = 0; c < 16; ++c)
            if ((channels >> c) & 1)
                events[c] = wavecore::allocateSamples(capacity, sizeof(LarchDPP_CI_Event));
    }
    // Neither the pointer nor the index is checked here. Check the count of the channel first,
    // since entries past it were not written by the decoding.
    const LarchDPP_CI_Event& event(int channel, int k) const {
        return static_cast<const LarchDPP_CI_Event*>(events[channel])[k];
    }
};

class LarchCharge : public LarchTest {
  protected:
    // Without a `size` the whole of `w` is decoded. An explicit size is in bytes, so a test can
    // end the buffer inside an aggregate or even inside a word.
    static int decode(const LarchBoard& b, const Words& w, Lists& lists, uint32_t size = ~0u) {
        return QARN_DGTZ_GetDPPEvents(b.handle, const_cast<char*>(bytes(w)),
                                      size != ~0u ? size : static_cast<uint32_t>(4 * w.size()),
                                      lists.events, lists.counts);
    }
    // All 16 channels get the same window and setting, and a test then changes single entries.
    // ModeFlag stays 0 from the value initialisation, which selects baseline subtraction; set it
    // after this call.
    static LarchDPP_CI_Params windows(uint32_t start, uint16_t length, float setting = 0) {
        LarchDPP_CI_Params p{};
        for (int c = 0; c < 16; ++c) {
            p.WindowStart[c] = start;
            p.WindowLength[c] = length;
            p.FloatParam[c] = setting;
        }
        return p;
    }
    // This is the factor between the charge in a word and the Charge of an event. It depends on
    // the sampling frequency held in the record, so read it after the frequency is set. Dividing a
    // Charge by it gives back sample counts, as the round trip does to compare with the simulator.
    static double scaleOf(const LarchBoard& b) {
        return b.record().LarchSamplingFrequency * 0.00061 / 50;
    }
};

// ---------------------------------------------------------------------------
// Parameters and mode

TEST_F(LarchCharge, ParametersOutsideTheirRangesWriteNothing) {
    const LarchBoard b = openLarch(kVme);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        int channel;
        uint32_t start;
        uint16_t length;
        float setting;
    } cases[] = {
        {"window start 0", 3, 0, 10, 1},
        {"window start 1024", 0, 1024, 0, 1},
        {"window past cell 1023", 15, 1000, 30, 1},
        {"setting 256: whole part past bit 31", 7, 10, 10, 256},
        {"negative setting", 2, 10, 10, -0.5f},
        {"setting not a number", 9, 10, 10, nan},
        {"infinite setting", 9, 10, 10, inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from parameters that are good for every channel and spoils one channel
        // only, so a refusal can come from nothing else.
        LarchDPP_CI_Params p = windows(10, 10, 1);
        p.WindowStart[c.channel] = c.start;
        p.WindowLength[c.channel] = c.length;
        p.FloatParam[c.channel] = c.setting;
        // The log still holds the writes made while opening the board, which would otherwise be
        // counted against the call under test.
        qarnsim_log_clear(b.sim);
        EXPECT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0xFFFF, &p), QARN_DGTZ_InvalidParam);
        // All channels have to be checked before the first register is written. With checks made
        // channel by channel, the bad window of channel 15 would be found only after the earlier
        // channels had been programmed.
        for (const auto& a : log(b.sim)) EXPECT_NE(a.kind, 'w') << std::hex << a.address;
    }
    // The edges of the ranges are taken.
    LarchDPP_CI_Params edges = windows(1, 0, 255.99f);
    // Start plus length comes to exactly 1023 for both channels: 1023 + 0 and 23 + 1000. The
    // refused window above reaches 1000 + 30 = 1030.
    edges.WindowStart[4] = 1023;
    edges.WindowStart[5] = 23;
    edges.WindowLength[5] = 1000;
    EXPECT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0, &edges), 0);
}

TEST_F(LarchCharge, WindowsAndSettingsReachEveryGroup) {
    const LarchBoard b = openLarch(kVme);
    ASSERT_EQ(QARN_DGTZ_SetSAMSamplingFrequency(b.handle, 1), 0);  // 625 MS/s
    LarchDPP_CI_Params p{};
    for (uint32_t c = 0; c < 16; ++c) {
        // Every channel gets its own start and length, so a value sent to the wrong group or to
        // the other channel of a pair shows up.
        p.WindowStart[c] = 100 + c;
        p.WindowLength[c] = static_cast<uint16_t>(200 + c);
        p.FloatParam[c] = c == 6 ? 1.5f : 0.0f;
    }
    p.ModeFlag = 1;
    // The mask given here is 0, yet all eight groups are expected to be programmed: the argument
    // does not select channels.
    ASSERT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0, &p), 0);
    for (uint32_t g = 0; g < 8; ++g) {
        const uint32_t base = 0x1000 + 0x100 * g;
        // Group g serves channels 2g and 2g + 1. The even channel has its start at 0x58 and its
        // length at 0x80; for the odd one the start is at 0xA4 and the length below it at 0xA0.
        // Group 3, for example, holds start 106 at 0x1358 and start 107 at 0x13A4.
        EXPECT_EQ(peek(b.sim, base + 0x58), 100 + 2 * g);
        EXPECT_EQ(peek(b.sim, base + 0x80), 200 + 2 * g);
        EXPECT_EQ(peek(b.sim, base + 0xA4), 101 + 2 * g);
        EXPECT_EQ(peek(b.sim, base + 0xA0), 201 + 2 * g);
        EXPECT_EQ(peek(b.sim, base + 0x70) & 0x20, 0x20u) << "no baseline subtraction";
    }
    // 1.5 at 625 MS/s: G = 625 x 0.00061 / 1000, trunc(1.5 x 50 / G) = 196721.
    EXPECT_EQ(peek(b.sim, 0x1348), (1u << 23) | 196721);
    // Channel 7 shares group 3 with channel 6 but has a setting of 0, which is written as a plain
    // 0 without bit 23.
    EXPECT_EQ(peek(b.sim, 0x134C), 0u);
    // The record has to keep the parameters because the decoding takes the windows and ModeFlag
    // for the pedestal correction from there. Both structs were zeroed before being filled, so
    // comparing their bytes is meaningful.
    EXPECT_EQ(std::memcmp(&b.record().LarchChargeParams, &p, sizeof p), 0);

    p.ModeFlag = 2;  // anything but 1 subtracts the baseline
    ASSERT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0, &p), 0);
    EXPECT_EQ(peek(b.sim, 0x1770) & 0x20, 0u);
}

TEST_F(LarchCharge, DesktopBoardChecksAndProgramsItsOwnChannels) {
    const LarchBoard b = openLarch(kDesktop);
    LarchDPP_CI_Params p = windows(50, 20);
    p.WindowStart[8] = 0;  // beyond the board's 8 channels: not looked at
    p.FloatParam[15] = -1;
    ASSERT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0, &p), 0);
    // 0x1458 would be the window start of channel 8, in a fifth group that this board does not
    // have. The check after it reads group 3, the last one present.
    EXPECT_EQ(writesTo(b.sim, 0x1458), 0);
    EXPECT_EQ(peek(b.sim, 0x1358), 50u);
}

TEST_F(LarchCharge, FailuresOfTheBoardAreReported) {
    const LarchBoard b = openLarch(kVme);
    LarchDPP_CI_Params p = windows(10, 10);
    const struct {
        char kind;
        uint32_t address;
        int expected;
    } cases[] = {
        {'r', 0x1040, QARN_DGTZ_CommError},  // sampling frequency
        {'r', 0x1070, QARN_DGTZ_CommError},
        {'w', 0x8070, QARN_DGTZ_CommError},
        {'w', 0x15A4, QARN_DGTZ_CommError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << std::hex << c.address);
        // The failures cover separate steps of the call: reading the frequency, reading and
        // writing the mode bits, and writing a window start, here that of channel 11 in group 5.
        // Each must come back to the caller as a communication error.
        qarnsim_fail(b.sim, c.kind, c.address, QARNComm_CommError, 1);
        EXPECT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0, &p), c.expected);
        // The failure is taken back before the next case, so that one the call did not run into
        // cannot be blamed on a later address.
        qarnsim_fail(b.sim, c.kind, c.address, 0, 0);
    }
    // A frequency code the board should not hold.
    qarnsim_poke(b.sim, 0x1040, 7);
    // The read itself succeeds this time and only the value is unusable, hence a different error
    // from the cases above. It also shows that the frequency is read from the board on each call.
    EXPECT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0, &p), QARN_DGTZ_GenericError);
}

TEST_F(LarchCharge, AcquisitionModeSwitchesEveryGroup) {
    const LarchBoard b = openLarch(kVme);
    DPPAcqMode mode{};
    DPPSaveParam param{};
    EXPECT_EQ(QARN_DGTZ_GetDPPAcquisitionMode(b.handle, &mode, &param),
              QARN_DGTZ_FunctionNotAllowed);
    ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_List,
                                              QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly),
              0);
    for (uint32_t g = 0; g < 8; ++g) EXPECT_EQ(peek(b.sim, 0x1070 + 0x100 * g) & 0x10, 0x10u);
    // The class follows the acquisition mode: kDppCi in charge mode and kDppNone in waveform mode.
    // Allocating event lists depends on it, as the next test shows.
    EXPECT_EQ(wavecore::GetDPPFirmwareClass(b.handle), wavecore::kDppCi);
    uint32_t samMode = 0;
    EXPECT_EQ(QARN_DGTZ_GetSAMAcquisitionMode(b.handle, &samMode), 0);
    EXPECT_EQ(samMode, 1u);

    EXPECT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
                                              QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly),
              QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope,
                                              QARN_DGTZ_DPP_SAVE_PARAM_EnergyOnly),
              QARN_DGTZ_InvalidParam);
    // The two refused calls must have left the board in charge mode; a switch made before the
    // arguments were checked would show here.
    EXPECT_EQ(wavecore::GetDPPFirmwareClass(b.handle), wavecore::kDppCi);
    ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope,
                                              QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly),
              0);
    EXPECT_EQ(peek(b.sim, 0x1770) & 0x10, 0u);
    EXPECT_EQ(wavecore::GetDPPFirmwareClass(b.handle), wavecore::kDppNone);

    qarnsim_fail(b.sim, 'w', 0x8070, QARNComm_CommError, 1);
    EXPECT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_List,
                                              QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly),
              QARN_DGTZ_CommError);
}

// ---------------------------------------------------------------------------
// Event lists

TEST_F(LarchCharge, ListsForTheEnabledGroupsOnly) {
    const LarchBoard vme = openLarch(kVme, 0);
    // Waveform mode is no DPP class: no lists.
    Lists lists;
    uint32_t bytes = 0;
    EXPECT_EQ(QARN_DGTZ_MallocDPPEvents(vme.handle, lists.events, &bytes),
              QARN_DGTZ_FunctionNotAllowed);
    ASSERT_EQ(QARN_DGTZ_SetSAMAcquisitionMode(vme.handle, 1), 0);
    ASSERT_EQ(QARN_DGTZ_SetMaxNumAggregatesBLT(vme.handle, 3), 0);
    ASSERT_EQ(QARN_DGTZ_MallocDPPEvents(vme.handle, lists.events, &bytes), 0);
    EXPECT_EQ(bytes, 3u * 2048 * 16);  // 16 lists of 3 x 256 events
    for (void* list : lists.events) {
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(wavecore::sampleCapacity(list), 3u * 256);
    }
    // Released whatever mode the board is in by then.
    ASSERT_EQ(QARN_DGTZ_SetSAMAcquisitionMode(vme.handle, 0), 0);
    // Reads of the mode register fail from here on, so a release that asked the board for its mode
    // first would return an error and leave the lists allocated.
    qarnsim_fail(vme.sim, 'r', 0x1070, QARNComm_CommError, -1);
    EXPECT_EQ(QARN_DGTZ_FreeDPPEvents(vme.handle, lists.events), 0);
    for (void* list : lists.events) EXPECT_EQ(list, nullptr);
    qarnsim_fail(vme.sim, 'r', 0x1070, 0, 0);

    // Every one of the 16 entries is set, whatever the caller left in them,
    // so that the release frees only lists (ASan would see anything else).
    const LarchBoard desktop = openLarch(kDesktop, 1);
    ASSERT_EQ(QARN_DGTZ_SetSAMAcquisitionMode(desktop.handle, 1), 0);
    ASSERT_EQ(QARN_DGTZ_WriteRegister(desktop.handle, 0x8120, 0xF5), 0);  // 4..7: no such groups
    Lists partial;
    for (void*& entry : partial.events) entry = reinterpret_cast<void*>(uintptr_t{0x10});
    ASSERT_EQ(QARN_DGTZ_MallocDPPEvents(desktop.handle, partial.events, &bytes), 0);
    // Mask 0xF5 names groups 0, 2 and 4 to 7, of which the board has only 0 and 2. That leaves
    // channels 0, 1, 4 and 5 with one list of 256 events each, 2048 bytes per list.
    EXPECT_EQ(bytes, 1u * 2048 * 4);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(partial.events[c] != nullptr, c == 0 || c == 1 || c == 4 || c == 5) << c;

    qarnsim_fail(desktop.sim, 'r', 0x8120, QARNComm_CommError, 1);
    Lists failed;
    EXPECT_EQ(QARN_DGTZ_MallocDPPEvents(desktop.handle, failed.events, &bytes),
              QARN_DGTZ_CommError);
    // `bytes` still held the size from the successful call, so the failing call must have set it
    // to 0 itself.
    EXPECT_EQ(bytes, 0u);
}

// ---------------------------------------------------------------------------
// Hand-written aggregates

TEST_F(LarchCharge, ChargeWords) {
    const LarchBoard b = openLarch(kVme);
    ASSERT_EQ(QARN_DGTZ_SetSAMCorrectionLevel(b.handle, 0), 0);  // only scaled
    const double scale = scaleOf(b);
    ASSERT_GT(scale, 0);
    // Bit 23 alone decides whether there is an event, and bit 22 is the sign. 0x00FFFFFF has all
    // 23 charge bits set and reads as -1, 0x00BFFFFF is the largest charge, 4194303, and
    // 0x00C00000 the smallest. In 0x3F800003 the cell field is 63, giving cell 63 x 16 = 1008.
    const struct {
        uint32_t word;
        bool event;
        int32_t charge;
        int32_t cell;
    } cases[] = {
        {0x00800010, true, 16, 0},       {0x00FFFFFF, true, -1, 0},
        {0x00000010, false, 0, 0},       {0x00BFFFFF, true, 4194303, 0},
        {0x00C00000, true, -4194304, 0}, {0x3F800003, true, 3, 1008},
        {0xC0800001, true, 1, 0},  // bits 31..30 mean nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        Lists lists;
        lists.allocate(0x3, 256);
        // The word for both channels of group 0.
        ASSERT_EQ(decode(b, aggregate(0x1, {{c.word, c.word}}), lists), 0);
        for (int ch = 0; ch < 2; ++ch) {
            // The count is asserted first because the entry read below is only filled when there
            // was an event.
            ASSERT_EQ(lists.counts[ch], c.event ? 1 : 0);
            if (!c.event) continue;
            EXPECT_FLOAT_EQ(lists.event(ch, 0).Charge, static_cast<float>(c.charge * scale));
            EXPECT_EQ(lists.event(ch, 0).Cell, c.cell);
        }
    }
}

TEST_F(LarchCharge, PairsGroupsAndAggregatesFillTheListsInOrder) {
    const LarchBoard b = openLarch(kVme);
    ASSERT_EQ(QARN_DGTZ_SetSAMCorrectionLevel(b.handle, 0), 0);
    const double scale = scaleOf(b);
    Lists lists;
    lists.allocate(0xFFFF, 512);
    // Group 1: pairs 0 and 2 hold charges of the even channel, pair 1 of the
    // odd one; group 6: the last pair.
    Words group1 = {chargeWord(1, 16), chargeWord(0, 0, false), chargeWord(0, 0, false),
                    chargeWord(2, 32), chargeWord(3, 48),       0};
    Words group6(kBlockWords, 0);
    // Words 510 and 511 are pair 255, the last of the block, so a loop that stops early loses
    // them.
    group6[510] = chargeWord(6);
    group6[511] = chargeWord(7);
    // Blocks follow in ascending group order, so mask 0x42 means group 1 and then group 6. The
    // aggregate in the middle is a bare header and must be stepped over. The third one adds to the
    // lists of group 1 behind the events of the first.
    const Words w = concat({aggregate(0x42, {group1, group6}), aggregate(0, {}),
                            aggregate(0x02, {{chargeWord(4), chargeWord(5)}})});
    ASSERT_EQ(decode(b, w, lists), 0);
    const int32_t expectedCounts[16] = {0, 0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0};
    for (int c = 0; c < 16; ++c) EXPECT_EQ(lists.counts[c], expectedCounts[c]) << c;
    const float even[] = {1, 3, 4}, odd[] = {2, 5};
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(lists.event(2, k).Charge, float(even[k] * scale));
    for (int k = 0; k < 2; ++k) EXPECT_FLOAT_EQ(lists.event(3, k).Charge, float(odd[k] * scale));
    // Pairs without a charge leave no gap: the second event of channel 2 comes from pair 2 and
    // brings the start cell of that pair, 48.
    EXPECT_EQ(lists.event(2, 1).Cell, 48);
    EXPECT_FLOAT_EQ(lists.event(13, 0).Charge, float(7 * scale));
}

TEST_F(LarchCharge, MalformedAggregatesAreRefused) {
    const LarchBoard b = openLarch(kDesktop);  // 4 groups
    const Words one = aggregate(0x1, {{chargeWord(1), chargeWord(2)}});
    Words blockPastAggregate = one;
    // The size claims 515 words while the header and one block need 516, so the block ends one
    // word past its aggregate. The next case errs the other way, with 517 words for the same
    // block.
    blockPastAggregate[0] = 0xA0000000 | (4 + 511);
    Words sizeAboveBlocks = one;
    sizeAboveBlocks.push_back(0);
    sizeAboveBlocks[0] = 0xA0000000 | (4 + 513);
    Words emptyAggregateWithMask = {0xA0000000 | 4, 0x1, 0, 0};
    // Sizes and masks that contradict the data are errors, whereas a buffer too short for a header
    // counts as empty and gives 0. In the row with two aggregates the second lacks its last word,
    // and the events of the first are not reported either.
    const struct {
        const char* what;
        Words words;
        uint32_t size;  // bytes given; ~0: all
        int expected;
    } cases[] = {
        {"a group's block runs past its aggregate", blockPastAggregate, ~0u, -21},
        {"the aggregate holds more than its blocks", sizeAboveBlocks, ~0u, -21},
        {"the aggregate runs past the buffer", one, 4 * 300, -21},
        {"the size word runs past the buffer", aggregate(0x1, {{}}, 100000), ~0u, -21},
        {"a mask bit of a group the board lacks", aggregate(0x11, {{}, {}}), ~0u, -21},
        {"a mask bit above the groups", aggregate(0x80, {{}}), ~0u, -21},
        {"groups without their blocks", emptyAggregateWithMask, ~0u, -21},
        {"good aggregate after a truncated one", concat({one, one}), 4 * (516 + 515), -21},
        {"a buffer of one word", one, 4, 0},
        {"a buffer of 7 bytes", one, 7, 0},
        {"no buffer", {}, 0, 0},
        {"a mask of 0 skips four words whatever the size",
         concat({Words{0xA0000000 | 9999, 0, 0, 0}, one}), ~0u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lists lists;
        lists.allocate(0xFF, 256);
        // 77 is a marker no decoding here could produce, so it separates a count set to 0 from one
        // never written.
        for (int32_t& n : lists.counts) n = 77;
        // An empty vector may have no storage, so a one-word buffer stands in for it. The size
        // below is still taken from the case's own words and stays 0.
        const Words w = c.words.empty() ? Words{0} : c.words;
        const uint32_t size = c.size == ~0u ? static_cast<uint32_t>(4 * c.words.size()) : c.size;
        // Among the cases that succeed, only the one with mask 0 has a full aggregate behind it.
        // It shows that the size 9999 in the skipped header is ignored, since channels 0 and 1
        // then get their event from the next aggregate.
        EXPECT_EQ(decode(b, w, lists, size), c.expected);
        // Counts of the board's channels: 0 on failure and for an empty
        // buffer; the rest of the caller's array untouched.
        for (int ch = 0; ch < 8; ++ch)
            EXPECT_EQ(lists.counts[ch], c.expected == 0 && ch < 2 && size >= 4 * 516 ? 1 : 0);
        for (int ch = 8; ch < 16; ++ch) EXPECT_EQ(lists.counts[ch], 77);
    }
}

// Full blocks take the vector kernels where the processor has them: every
// kernel gives the plain code's events to the bit, for full blocks and for
// blocks with a word without a charge (stored again word by word).
TEST_F(LarchCharge, KernelsGiveThePlainCodesEvents) {
    using wavecore::decoding::Kernels;
    const LarchBoard b = openLarch(kVme);
    // The window is put straight into the record, which is where the decoding looks for it. It
    // matters at level 1, where the pedestal correction runs; level 0 compares the scaling alone.
    b.record().LarchChargeParams = windows(300, 200);
    // The fixed seed gives the same words on every run, and the unsigned arithmetic wraps at 32
    // bits by definition.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<Words> blocks(8, Words(kBlockWords));
    // The mask clears bits 31, 30 and 23, and bit 23 is then set again, so every word is valid and
    // holds a random charge and start cell.
    for (Words& block : blocks)
        for (uint32_t& word : block) word = (next() & 0x3F7FFFFF) | 1u << 23;
    Words withGap = blocks[5];
    // Word 301 is the odd channel's word of pair 150. In group 5 that is channel 11, which
    // therefore ends with 256 + 255 = 511 events while channel 10 has 512.
    withGap[301] &= ~(1u << 23);
    const Words w = concat({aggregate(0xFF, blocks), aggregate(0x20, {withGap})});
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(QARN_DGTZ_SetSAMCorrectionLevel(b.handle, level), 0);
        std::vector<std::vector<LarchDPP_CI_Event>> plain;
        // The plain code must come first, because its events are the reference for the other
        // kernels.
        for (Kernels kernels : {Kernels::Plain, Kernels::Avx2, Kernels::Avx512}) {
            wavecore::decoding::useKernels(kernels);
            Lists lists;
            lists.allocate(0xFFFF, 512);
            ASSERT_EQ(decode(b, w, lists), 0);
            std::vector<std::vector<LarchDPP_CI_Event>> decoded;
            for (int c = 0; c < 16; ++c) {
                ASSERT_EQ(lists.counts[c], c == 10 ? 512 : c == 11 ? 511 : 256) << c;
                const auto* e = static_cast<const LarchDPP_CI_Event*>(lists.events[c]);
                decoded.emplace_back(e, e + lists.counts[c]);
            }
            if (kernels == Kernels::Plain) {
                plain = decoded;
                continue;
            }
            for (int c = 0; c < 16; ++c)
                ASSERT_EQ(std::memcmp(decoded[c].data(), plain[c].data(),
                                      decoded[c].size() * sizeof(LarchDPP_CI_Event)),
                          0)
                    << "kernels " << static_cast<int>(kernels) << " channel " << c;
        }
        // The choice of kernels outlives this test, so the best one is put back for the tests that
        // follow.
        wavecore::decoding::useKernels(wavecore::decoding::bestKernels());
    }
}

// A charge never goes where no list, or no room, was allocated for it: the
// decoding stops with -21 and counts nothing.
TEST_F(LarchCharge, ChargesBeyondTheListsAreRefused) {
    const LarchBoard b = openLarch(kVme);
    Words full(kBlockWords);
    // The charges run from 0 to 511. The first word has charge 0 but is valid, so it counts as an
    // event and the block fills 256 entries for each channel.
    for (uint32_t k = 0; k < kBlockWords; ++k) full[k] = chargeWord(static_cast<int32_t>(k));
    const Words invalidOnly(kBlockWords, chargeWord(5, 32, false));
    // The capacity is that of the list itself, not an assumed 256, as the list of 100 shows. Only
    // valid words need a list or room in it: a block of invalid words passes with no list at all,
    // and also after a list is full.
    const struct {
        const char* what;
        uint32_t lists;  // channels with lists
        size_t capacity;
        Words words;
        int expected;
    } cases[] = {
        {"group 2 has no lists", 0x3, 256, aggregate(0x5, {full, full}), -21},
        {"only the odd channel has a list", 0x2, 256, aggregate(0x1, {full}), -21},
        {"a list without charges needs no room", 0x0, 256, aggregate(0x1, {invalidOnly}), 0},
        {"256 charges fill a list", 0x3, 256, aggregate(0x1, {full}), 0},
        {"two aggregates overfill it", 0x3, 256,
         concat({aggregate(0x1, {full}), aggregate(0x1, {{chargeWord(1)}})}), -21},
        {"a smaller list than allocated", 0x3, 100, aggregate(0x1, {full}), -21},
        {"invalid words beyond a full list", 0x3, 256,
         concat({aggregate(0x1, {full}), aggregate(0x1, {invalidOnly})}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lists lists;
        lists.allocate(c.lists, c.capacity);
        ASSERT_EQ(decode(b, c.words, lists), c.expected);
        // This includes channels decoded before the failure. With mask 0x5 group 0 has lists and
        // could be stored, but group 2 stops the decoding and the counts of channels 0 and 1 must
        // be 0 as well.
        if (c.expected != 0) {
            for (int32_t n : lists.counts) EXPECT_EQ(n, 0);
        }
    }
}

// The pedestals of the window's cells (counted from 2048) come off the
// charge, and, unless ModeFlag is set, the mean pedestal of the 16 cells from
// the start cell goes back on for each cell of the window; the cells wrap at
// 1024.
TEST_F(LarchCharge, PedestalCorrectionOnAHandMadeTable) {
    const LarchBoard b = openLarch(kVme);
    DigitizerEntry& record = b.record();
    for (uint32_t cell = 0; cell < kCells; ++cell) {
        // Channel 4 deviates from 2048 by -3 to 3 in a pattern of seven cells, channel 5 by a
        // slope from -48 to about -32. The slope jumps between cells 1023 and 0, so an index that
        // is off or wraps wrongly changes the sum.
        record.PedestalTable[4][cell] = 2048.0f + static_cast<float>(cell % 7) - 3.0f;
        record.PedestalTable[5][cell] = 2000.0f + static_cast<float>(cell) / 64.0f;
    }
    const double scale = scaleOf(b);
    // The window starts at the event's cell plus the window start. In the second case that is 1008
    // + 100 = 1108, which wraps to cell 84. In the third it runs from cell 513 through 1023 and on
    // from 0 to 510. A length of 0 leaves the charge uncorrected.
    const struct {
        uint32_t modeFlag;
        uint32_t start;
        uint16_t length;
        uint32_t cell;
    } cases[] = {
        {0, 10, 30, 0},
        {0, 100, 900, 1008},  // the window and the baseline wrap
        {1, 1, 1022, 512},
        {3, 500, 0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.modeFlag << " " << c.start << " " << c.length << " " << c.cell);
        record.LarchChargeParams = windows(c.start, c.length);
        record.LarchChargeParams.ModeFlag = c.modeFlag;
        // Only bit 0 of the level switches the pedestal correction on, so level 3 must give the
        // same charge as level 1.
        for (int level : {0, 1, 3}) {
            ASSERT_EQ(QARN_DGTZ_SetSAMCorrectionLevel(b.handle, level), 0);
            Lists lists;
            lists.allocate(0x30, 256);
            ASSERT_EQ(
                decode(b, aggregate(0x4, {{chargeWord(1000, c.cell), chargeWord(-7, c.cell)}}),
                       lists),
                0);
            for (int ch : {4, 5}) {
                double q = ch == 4 ? 1000 : -7;
                if (level & 1) {
                    const float* p = record.PedestalTable[ch];
                    double window = 0, baseline = 0;
                    for (uint32_t k = 0; k < c.length; ++k)
                        window += p[(c.cell + c.start + k) % kCells] - 2048.0;
                    for (uint32_t k = 0; k < 16; ++k) baseline += p[(c.cell + k) % kCells] - 2048.0;
                    q -= window;
                    // The board subtracted a baseline that carried the pedestals of its own 16
                    // cells, so their mean times the window length is added back. In the first
                    // case channel 5 has a window sum of -1428.52 and a baseline term of -1436.48,
                    // which turns -7 into -7 + 1428.52 - 1436.48 = -14.97.
                    if (c.modeFlag == 0) q += baseline * 0.0625 * c.length;
                }
                EXPECT_NEAR(lists.event(ch, 0).Charge, q * scale,
                            1e-4 * std::fabs(q * scale) + 1e-6)
                    << ch << " level " << level;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Through the simulated board

class LarchChargeRoundTrip : public LarchCharge {
  protected:
    // `triggers` software triggers in charge mode, read out and decoded into
    // the lists.
    static void acquire(const LarchBoard& b, int triggers, Lists& lists) {
        std::vector<char> data = triggerAndRead(b, triggers);
        // With all eight groups enabled an aggregate has 4 + 8 x 512 = 4100 words, so three
        // triggers give 49200 bytes.
        EXPECT_EQ(data.size(), static_cast<size_t>(triggers) * 4 * (4 + 8 * kBlockWords));
        EXPECT_EQ(QARN_DGTZ_GetDPPEvents(b.handle, data.data(), static_cast<uint32_t>(data.size()),
                                         lists.events, lists.counts),
                  0);
    }
    static void allocate(const LarchBoard& b, int aggregates, Lists& lists) {
        uint32_t allocated = 0;
        // The maximum number of aggregates has to be set before the allocation, which sizes each
        // list as 256 events per aggregate. `aggregates` must cover the triggers that are read out
        // in one go.
        ASSERT_EQ(QARN_DGTZ_SetMaxNumAggregatesBLT(b.handle, static_cast<uint32_t>(aggregates)), 0);
        ASSERT_EQ(QARN_DGTZ_MallocDPPEvents(b.handle, lists.events, &allocated), 0);
    }
};

// Corrected charges are the integrals of the signal the board was given, to
// within the noise of the samples summed; uncorrected ones carry the cells'
// pedestals.  With the baseline subtracted the board takes the mean of the
// record's first 16 samples, whose noise weighs the window's length.
TEST_F(LarchChargeRoundTrip, CorrectedChargesMatchTheSimulatedIntegrals) {
    const QarnSimSignal signal{400, 1, 4, 16};
    for (uint32_t modeFlag : {0u, 1u}) {
        SCOPED_TRACE(modeFlag);
        // Each round starts from a cleared simulation and a newly opened board, because the first
        // round ends with the correction switched off.
        qarnsim_clear();
        const LarchBoard b = openLarch(kVme);
        ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 1024, 0), 0);  // the pulse at sample 512
        // Only channel 3 gets an offset. It adds 100 x 150 = 15000 to the integral when the
        // baseline is kept and cancels when it is subtracted, which is why the check on it below
        // applies to ModeFlag 1 only.
        ASSERT_EQ(QARN_DGTZ_SetChannelDCOffset(b.handle, 3, 0x7FFF + 1600), 0);  // +100 counts
        for (int ch = 0; ch < 16; ++ch) ASSERT_EQ(qarnsim_set_signal(b.sim, ch, &signal), 0);
        ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_List,
                                                  QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly),
                  0);
        // The window covers samples 490 to 639 and so contains the pulse at 512. Channel 9 looks
        // at samples 700 to 849 instead.
        LarchDPP_CI_Params p = windows(490, 150, 2.0f);
        p.WindowStart[9] = 700;  // after the pulse: the baseline alone
        p.ModeFlag = modeFlag;
        ASSERT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0xFFFF, &p), 0);
        const double scale = scaleOf(b);

        Lists lists;
        allocate(b, 3, lists);
        acquire(b, 3, lists);
        double correctedSquares = 0;
        const uint32_t length = 150;
        // With a noise of one count per sample, 150 samples give sqrt(150) = 12.2. The mean of 16
        // samples, multiplied by 150, adds a variance of 150 x 150 / 16, which brings the total to
        // 39.4.
        const double noise =
            std::sqrt(length + (modeFlag == 0 ? double(length) * length / 16 : 0.0));
        for (int ch = 0; ch < 16; ++ch) {
            SCOPED_TRACE(ch);
            ASSERT_EQ(lists.counts[ch], 3);
            double clean = 0;
            ASSERT_EQ(qarnsim_last_clean_charge(b.sim, ch, &clean), 1);
            if (ch != 9) {
                EXPECT_GT(clean, 5000);
            }
            if (ch == 3 && modeFlag == 1) {
                EXPECT_GT(clean, 100.0 * length);
            }
            // Noise, the rounding of the samples and the cells' timing errors.
            const double error = lists.event(ch, 2).Charge / scale - clean;
            EXPECT_NEAR(error, 0, 5 * noise + 0.5 * length / 4 + 20);
            correctedSquares += error * error;
            EXPECT_EQ(lists.event(ch, 2).Cell % 16, 0);
        }

        // The same aggregates decoded without the pedestal correction.
        ASSERT_EQ(QARN_DGTZ_SetSAMCorrectionLevel(b.handle, 0), 0);
        // This is one new trigger. Decoding starts the counts again from 0, so its event is at
        // index 0 and overwrites the earlier one.
        acquire(b, 1, lists);
        double rawSquares = 0;
        for (int ch = 0; ch < 16; ++ch) {
            double clean = 0;
            ASSERT_EQ(qarnsim_last_clean_charge(b.sim, ch, &clean), 1);
            const double error = lists.event(ch, 0).Charge / scale - clean;
            rawSquares += error * error;
        }
        // These are sums of squares over the same 16 channels, so a factor of 9 means that the
        // typical error without correction is more than three times as large.
        EXPECT_GT(rawSquares, 9 * correctedSquares);
    }
}

TEST_F(LarchChargeRoundTrip, OnlyTheEnabledGroupsAreStored) {
    const LarchBoard b = openLarch(kDesktop);
    ASSERT_EQ(QARN_DGTZ_SetSAMAcquisitionMode(b.handle, 1), 0);
    ASSERT_EQ(QARN_DGTZ_WriteRegister(b.handle, 0x8120, 0xA), 0);  // groups 1 and 3
    LarchDPP_CI_Params p = windows(400, 300);
    ASSERT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0, &p), 0);
    Lists lists;
    allocate(b, 1, lists);
    std::vector<char> data = triggerAndRead(b, 1);
    // Groups that are disabled take no space in the aggregate: 4 header words and two blocks, 1028
    // words in all. The helper `acquire` expects eight blocks and cannot be used here.
    EXPECT_EQ(data.size(), 4u * (4 + 2 * kBlockWords));
    EXPECT_EQ(QARN_DGTZ_GetDPPEvents(b.handle, data.data(), static_cast<uint32_t>(data.size()),
                                     lists.events, lists.counts),
              0);
    const int32_t expected[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(lists.counts[ch], expected[ch]) << ch;
    double clean = 0;
    // Channel 0 belongs to group 0, which is disabled, so the simulator has no integral for it.
    // Channel 6 is in group 3 and has one.
    EXPECT_EQ(qarnsim_last_clean_charge(b.sim, 0, &clean), 0);
    EXPECT_EQ(qarnsim_last_clean_charge(b.sim, 6, &clean), 1);
}

}  // namespace
