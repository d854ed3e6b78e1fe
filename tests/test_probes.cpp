// Virtual probes: every row of each firmware's probe table (the bits of the
// board configuration a probe sets, and the probe read back from them), the
// supported lists, the name table, and the raw interface with its code
// ranges per firmware revision.
#include <cstring>

#include "acq_fixture.hpp"
#include "dpp_support.hpp"
#include "registers.hpp"

namespace {

using namespace dpp_test;
namespace reg = wavecore::reg;

// Tests set the board configuration with poke, call the library, and inspect the register with
// peek. The setters are thus checked against the register itself and not merely against the
// library's own getters.
class Probes : public AcqTest {
  protected:
    // The revision enters the description before board() opens it, since the raw interface chooses
    // its code ranges by revision; testing another revision takes a new board. The default 0x10 is
    // 16, the number that the raw tables below write in decimal.
    TestBoard dppBoard(int family, uint32_t code, uint32_t minor = 0x10) {
        QarnSimBoard d = dppDescription(family, code, 1, link_++);
        d.firmwareRevision = firmwareWord(code, minor);
        return board(d);
    }
    // Advanced for each description made, including the one a test builds without dppBoard, so
    // boards open at the same time have different link numbers.
    int link_ = 0;
};

// Family and code together decide which probe table applies: the two Ebony firmwares share a
// family but not their rows, while Cedar PHA and Ebony PHA share their rows across families.
struct Firmware {
    const char* what;
    int family;
    uint32_t code;
};

const Firmware kAlderPsdBoard = {"Alder PSD", QARN_DGTZ_FAMILY_ALDER, kAlderPsd};
const Firmware kAlderCiBoard = {"Alder CI", QARN_DGTZ_FAMILY_ALDER, kAlderCi};
const Firmware kEbonyPsdBoard = {"Ebony PSD", QARN_DGTZ_FAMILY_EBONY, kEbonyPsd};
const Firmware kMyrtlePsdBoard = {"Myrtle PSD", QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd};
const Firmware kCedarPhaBoard = {"Cedar PHA", QARN_DGTZ_FAMILY_CEDAR, kCedarPha};
const Firmware kEbonyPhaBoard = {"Ebony PHA", QARN_DGTZ_FAMILY_EBONY, kEbonyPha};

// One row of a probe table: setting `probe` on `trace` leaves `bits` in the
// bits of `mask` of 0x8000 and every other bit as it was.
struct Row {
    // The index counts the firmware's own traces, so its meaning changes with the board: trace 2
    // is a selectable field on Ebony PSD but a fixed trace on Alder PSD.
    int32_t trace;
    // The library-wide number, which also indexes the name table, not the value stored in the
    // register: probe 13 on Alder trace 4 is stored as field value 3.
    int32_t probe;
    // Bits inside the mask must equal `bits`, bits outside must keep their starting value.
    // Changing a mask therefore changes what the row demands, not just what it looks at.
    uint32_t mask;
    uint32_t bits;
};

constexpr uint32_t kDual = 1u << 11;

// Trace 1 uses bit 11 as its switch and bits 12..13 as its code, so probe 6 is 0x0800 + 0x1000 =
// 0x1800. Trace 4 has bits 23..25 and trace 5 bits 26..28. The PSD and CI firmwares are both run
// against these rows.
const Row kAlderRows[] = {
    {1, 5, 0x3800, 0x0800},          {1, 6, 0x3800, 0x1800},          {1, 8, 0x3800, 0},
    {4, 19, 0x03800000, 0},          {4, 20, 0x03800000, 1u << 23},   {4, 21, 0x03800000, 2u << 23},
    {4, 13, 0x03800000, 3u << 23},   {4, 23, 0x03800000, 4u << 23},   {4, 22, 0x03800000, 5u << 23},
    {5, 25, 0x1C000000, 0},          {5, 20, 0x1C000000, 1u << 26},   {5, 16, 0x1C000000, 2u << 26},
    {5, 15, 0x1C000000, 3u << 26},   {5, 23, 0x1C000000, 4u << 26},   {5, 22, 0x1C000000, 5u << 26},
};

// The two analog traces have one selection bit each: bit 12 for trace 0, bit 13 for trace 1, with
// bit 11 switching trace 1 on. Probe 7 on trace 1 thus needs 0x2000 + 0x0800 = 0x2800. The digital
// fields lie at bits 23..25 and 26..28.
const Row kEbonyRows[] = {
    {0, 0, 0x1000, 0},
    {0, 7, 0x1000, 0x1000},
    {1, 5, 0x2800, 0x0800},
    {1, 7, 0x2800, 0x2800},
    {1, 8, 0x0800, 0},  // bit 13 stays
    {2, 24, 0x03800000, 0},
    {2, 20, 0x03800000, 1u << 23},
    {2, 21, 0x03800000, 2u << 23},
    {2, 13, 0x03800000, 3u << 23},
    {2, 23, 0x03800000, 4u << 23},
    {2, 22, 0x03800000, 5u << 23},
    {2, 26, 0x03800000, 7u << 23},
    {3, 25, 0x1C000000, 0},
    {3, 20, 0x1C000000, 1u << 26},
    {3, 16, 0x1C000000, 2u << 26},
    {3, 15, 0x1C000000, 3u << 26},
    {3, 23, 0x1C000000, 4u << 26},
    {3, 22, 0x1C000000, 5u << 26},
    {3, 26, 0x1C000000, 7u << 26},
};

// Myrtle's digital traces also turn on bit 26; the other trace shows
// probe 20 (field value 1) in the starting configuration.
const Row kMyrtleRows[] = {
    {1, 5, 0x3800, 0x0800},
    {1, 8, 0x3800, 0},
    {3, 24, 0x04700000, 0x04000000},
    {3, 20, 0x04700000, 0x04100000},
    {3, 21, 0x04700000, 0x04200000},
    {3, 13, 0x04700000, 0x04300000},
    {3, 23, 0x04700000, 0x04400000},
    {3, 22, 0x04700000, 0x04500000},
    {3, 27, 0x04700000, 0x04700000},
    {4, 25, 0x07800000, 0x04000000},
    {4, 20, 0x07800000, 0x04800000},
    {4, 16, 0x07800000, 0x05000000},
    {4, 15, 0x07800000, 0x05800000},
    {4, 23, 0x07800000, 0x06000000},
    {4, 22, 0x07800000, 0x06800000},
    {4, 27, 0x07800000, 0x07800000},
};

// Trace 0 uses bits 12..13. Trace 1 uses bits 14..15 with bit 11 as its switch, so probe 4, code
// 2, is 0x8000 + 0x0800 = 0x8800. Trace 2 is a four-bit field at bits 20..23. Codes do not follow
// probe numbers: 23 is code 3, between 11 and 12.
const Row kPhaRows[] = {
    {0, 0, 0x3000, 0},
    {0, 1, 0x3000, 0x1000},
    {0, 2, 0x3000, 0x2000},
    {0, 3, 0x3000, 0x3000},
    {1, 0, 0xC800, 0x0800},
    {1, 6, 0xC800, 0x4800},
    {1, 4, 0xC800, 0x8800},
    {1, 5, 0xC800, 0xC800},
    {1, 8, 0xC800, 0},
    {2, 9, 0x00F00000, 0},
    {2, 10, 0x00F00000, 1u << 20},
    {2, 11, 0x00F00000, 2u << 20},
    {2, 23, 0x00F00000, 3u << 20},
    {2, 12, 0x00F00000, 4u << 20},
    {2, 13, 0x00F00000, 5u << 20},
    {2, 14, 0x00F00000, 6u << 20},
    {2, 15, 0x00F00000, 7u << 20},
    {2, 16, 0x00F00000, 8u << 20},  // settable, though not in the list
    {2, 17, 0x00F00000, 9u << 20},
    {2, 18, 0x00F00000, 10u << 20},
    {2, 19, 0x00F00000, 11u << 20},
};

struct TableCase {
    Firmware firmware;
    // In 0x1FFFF900 bits 11..28 are all ones, so a row expecting zeros shows that the setter
    // clears old codes. Myrtle needs a milder start: bits 12..13 clear, or its analog traces
    // cannot be read back, and both digital fields at 1, or choosing None on one trace could
    // switch both off.
    uint32_t start;  // 0x8000 before each row
    std::vector<Row> rows;
};

TEST_F(Probes, EveryRowOfEveryTable) {
    const TableCase cases[] = {
        {kAlderPsdBoard, 0x1FFFF900, {std::begin(kAlderRows), std::end(kAlderRows)}},
        {kAlderCiBoard, 0x1FFFF900, {std::begin(kAlderRows), std::end(kAlderRows)}},
        {kEbonyPsdBoard, 0x1FFFF900, {std::begin(kEbonyRows), std::end(kEbonyRows)}},
        {kMyrtlePsdBoard, 0x0C9FC900, {std::begin(kMyrtleRows), std::end(kMyrtleRows)}},
        {kCedarPhaBoard, 0x1FFFF900, {std::begin(kPhaRows), std::end(kPhaRows)}},
        {kEbonyPhaBoard, 0x1FFFF900, {std::begin(kPhaRows), std::end(kPhaRows)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware.what);
        qarnsim_clear();
        const TestBoard b = dppBoard(c.firmware.family, c.firmware.code);
        for (const Row& r : c.rows) {
            SCOPED_TRACE(testing::Message() << "trace " << r.trace << " probe " << r.probe);
            // Restored for every row, so a row neither depends on its predecessor nor passes
            // because the wanted code was already left there.
            b.poke(reg::kBoardConfig, c.start);
            ASSERT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(b.handle, r.trace, r.probe), QARN_DGTZ_Success);
            const uint32_t config = b.peek(reg::kBoardConfig);
            EXPECT_EQ(config & r.mask, r.bits);
            // This catches writes into a neighbouring field. Ebony's probe 8 on trace 1 must turn
            // 0x1FFFF900 into 0x1FFFF100: bit 11 goes, and bit 13, outside that row's mask, has to
            // stay.
            EXPECT_EQ(config & ~r.mask, c.start & ~r.mask);
            // No probe has the number -5, so a getter that reports success without writing its
            // output fails the comparison below.
            int32_t probe = -5;
            ASSERT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(b.handle, r.trace, &probe), QARN_DGTZ_Success);
            EXPECT_EQ(probe, r.probe);
        }
    }
}

// Fixed traces show one probe: setting it touches nothing, another probe is
// refused, reading reports it.
TEST_F(Probes, FixedTraces) {
    const struct {
        Firmware firmware;
        int32_t trace;
        int32_t probe;
    } cases[] = {
        {kAlderPsdBoard, 0, 0},  {kAlderPsdBoard, 2, 26},  {kAlderPsdBoard, 3, 24},
        {kMyrtlePsdBoard, 0, 0}, {kMyrtlePsdBoard, 2, 26}, {kCedarPhaBoard, 3, 26},
        {kEbonyPhaBoard, 3, 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firmware.what << " trace " << c.trace);
        qarnsim_clear();
        const TestBoard b = dppBoard(c.firmware.family, c.firmware.code);
        b.poke(reg::kBoardConfig, 0x100);
        // The log is emptied after the poke, so the zero size below speaks for the library call
        // alone: accepting the fixed probe must not even read the register.
        qarnsim_log_clear(b.sim);
        EXPECT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(b.handle, c.trace, c.probe), QARN_DGTZ_Success);
        EXPECT_EQ(qarnsim_log_size(b.sim), 0);
        // Probe 9 is a real probe, selectable on PHA trace 2, so the refusal depends on the trace
        // and not on the number being unknown.
        EXPECT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(b.handle, c.trace, 9), QARN_DGTZ_InvalidProbe);
        int32_t probe = -5;
        ASSERT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(b.handle, c.trace, &probe), QARN_DGTZ_Success);
        EXPECT_EQ(probe, c.probe);
    }
}

// The lists are compared as vectors, so their order is part of the contract as well as their
// content. They may be narrower than what the setter takes: PHA probe 16 on trace 2 is settable
// but not listed.
TEST_F(Probes, SupportedLists) {
    using List = std::vector<int32_t>;
    const struct {
        Firmware firmware;
        std::vector<List> traces;
    } cases[] = {
        {kAlderPsdBoard,
         {{0}, {5, 6, 8}, {26}, {24}, {19, 20, 21, 13, 23, 22}, {25, 20, 16, 15, 23, 22}}},
        {kEbonyPsdBoard,
         {{0, 7}, {5, 7, 8}, {24, 20, 21, 13, 23, 22, 26}, {25, 20, 16, 15, 23, 22, 26}}},
        {kMyrtlePsdBoard,
         {{0}, {5, 8}, {26}, {24, 20, 21, 13, 23, 22, 27}, {25, 20, 16, 15, 23, 22, 27}}},
        {kCedarPhaBoard,
         {{0, 1, 2, 3}, {0, 6, 4, 5, 8}, {9, 10, 11, 23, 12, 13, 14, 15, 17, 18, 19}, {26}}},
        {kEbonyPhaBoard,
         {{0, 1, 2, 3}, {0, 6, 4, 5, 8}, {9, 10, 11, 23, 12, 13, 14, 15, 17, 18, 19}, {26}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware.what);
        qarnsim_clear();
        const TestBoard b = dppBoard(c.firmware.family, c.firmware.code);
        for (size_t t = 0; t < c.traces.size(); ++t) {
            int32_t probes[QARN_DGTZ_MAX_SUPPORTED_PROBES];
            int32_t count = -1;
            ASSERT_EQ(QARN_DGTZ_GetDPP_SupportedVirtualProbes(b.handle, static_cast<int32_t>(t),
                                                              probes, &count),
                      QARN_DGTZ_Success);
            EXPECT_EQ(List(probes, probes + count), c.traces[t]) << "trace " << t;
        }
        int32_t probes[QARN_DGTZ_MAX_SUPPORTED_PROBES];
        int32_t count = 0;
        // The number of lists is also the first invalid trace index: 6 for Alder PSD, 5 for
        // Myrtle, 4 for the others. Adding a trace to a firmware moves this limit.
        const auto traces = static_cast<int32_t>(c.traces.size());
        EXPECT_EQ(QARN_DGTZ_GetDPP_SupportedVirtualProbes(b.handle, traces, probes, &count),
                  QARN_DGTZ_InvalidProbeTrace);
        EXPECT_EQ(QARN_DGTZ_GetDPP_SupportedVirtualProbes(b.handle, -1, probes, &count),
                  QARN_DGTZ_InvalidProbeTrace);
        // Trace 0 exists on all these boards, so the null array is the one reason left for the
        // error.
        EXPECT_EQ(QARN_DGTZ_GetDPP_SupportedVirtualProbes(b.handle, 0, nullptr, &count),
                  QARN_DGTZ_InvalidParam);
    }
}

TEST(ProbeNames, TheNameTable) {
    // The position is the probe number used in the rows above, so an entry inserted in the middle
    // would shift the later ones. The name does not identify a probe: 8 and 27 are both "None".
    const char* const names[] = {"Input",
                                 "RC-CR",
                                 "RC-CR2",
                                 "Trapezoid",
                                 "Trapezoid - Baseline",
                                 "Baseline",
                                 "Threshold",
                                 "CFD",
                                 "None",
                                 "TRG Validation Win.",
                                 "Armed",
                                 "Peak Run",
                                 "Peaking",
                                 "Coincidence Win.",
                                 "Baseline Holdoff",
                                 "TRG Holdoff",
                                 "TRG Validation",
                                 "ACQ Veto",
                                 "Baseline Flat Monitor Veto",
                                 "External TRG",
                                 "Over Threshold",
                                 "TRG Out",
                                 "Coincidence",
                                 "PileUp",
                                 "Gate",
                                 "Gate Short",
                                 "Trigger",
                                 "None"};
    for (int32_t p = 0; p < 28; ++p) {
        char name[QARN_DGTZ_DPP_PROBE_NAME_LENGTH];
        // With no zero byte in the buffer beforehand, the terminator that the string comparison
        // relies on must come from the library.
        std::memset(name, 'x', sizeof name);
        ASSERT_EQ(QARN_DGTZ_GetDPP_VirtualProbeName(p, name), QARN_DGTZ_Success);
        EXPECT_STREQ(name, names[p]);
    }
    char name[QARN_DGTZ_DPP_PROBE_NAME_LENGTH] = "unchanged";
    EXPECT_EQ(QARN_DGTZ_GetDPP_VirtualProbeName(28, name), QARN_DGTZ_InvalidProbe);
    EXPECT_EQ(QARN_DGTZ_GetDPP_VirtualProbeName(-1, name), QARN_DGTZ_InvalidProbe);
    EXPECT_EQ(QARN_DGTZ_GetDPP_VirtualProbeName(INT32_MIN, name), QARN_DGTZ_InvalidProbe);
    // Checked after three refusals in a row: a number outside 0..27 must leave the caller's buffer
    // alone, not empty it.
    EXPECT_STREQ(name, "unchanged");
    EXPECT_EQ(QARN_DGTZ_GetDPP_VirtualProbeName(0, nullptr), QARN_DGTZ_InvalidParam);
}

TEST_F(Probes, RefusedTracesProbesAndCodes) {
    const TestBoard pha = dppBoard(QARN_DGTZ_FAMILY_CEDAR, kCedarPha);
    pha.poke(reg::kBoardConfig, 0x100);
    EXPECT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(pha.handle, 4, 0), QARN_DGTZ_InvalidProbeTrace);
    EXPECT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(pha.handle, -1, 0), QARN_DGTZ_InvalidProbeTrace);
    // Probes 5 and 26 are valid PHA probes, but on traces 1 and 3. A setter that checked just the
    // number, and not the pair of trace and probe, would let these two calls through.
    EXPECT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(pha.handle, 0, 5), QARN_DGTZ_InvalidProbe);
    EXPECT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(pha.handle, 2, 26), QARN_DGTZ_InvalidProbe);
    EXPECT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(pha.handle, 2, 1000), QARN_DGTZ_InvalidProbe);
    EXPECT_EQ(pha.peek(reg::kBoardConfig), 0x100u);
    int32_t probe = 99;
    EXPECT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(pha.handle, 9, &probe), QARN_DGTZ_InvalidProbeTrace);
    EXPECT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(pha.handle, 0, nullptr), QARN_DGTZ_InvalidParam);
    // A field value no probe has: -2, the output -1.
    pha.poke(reg::kBoardConfig, 0x100 | 12u << 20);
    EXPECT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(pha.handle, 2, &probe), QARN_DGTZ_GenericError);
    EXPECT_EQ(probe, -1);
    // A failed read is reported and nothing is written.
    qarnsim_fail(pha.sim, 'r', reg::kBoardConfig, QARNComm_BusError, 1);
    // Probe 3 on trace 0 is a valid pair, so the error can come only from the injected read
    // failure. The setter has to read the register to keep the other fields; writing without that
    // value would destroy them.
    EXPECT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(pha.handle, 0, 3), QARN_DGTZ_CommError);
    EXPECT_EQ(pha.peek(reg::kBoardConfig), 0x100 | 12u << 20);

    const TestBoard alder = dppBoard(QARN_DGTZ_FAMILY_ALDER, kAlderPsd);
    // Bits 23..25 hold 7, while Alder's codes for trace 4 end at 5.
    alder.poke(reg::kBoardConfig, 0x100 | 7u << 23);
    EXPECT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(alder.handle, 4, &probe), QARN_DGTZ_GenericError);

    // Standard firmware has no probes.
    QarnSimBoard plain = dppDescription(QARN_DGTZ_FAMILY_CEDAR, 0, 1, link_++);
    // The zero revision word replaces the one from dppDescription. The board is described here and
    // not by dppBoard, which would put a DPP firmware word in its place.
    plain.firmwareRevision = 0;
    const TestBoard standard = board(plain);
    EXPECT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(standard.handle, 0, 0), QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(standard.handle, 0, &probe),
              QARN_DGTZ_FunctionNotAllowed);
    int32_t probes[QARN_DGTZ_MAX_SUPPORTED_PROBES], count = 0;
    EXPECT_EQ(QARN_DGTZ_GetDPP_SupportedVirtualProbes(standard.handle, 0, probes, &count),
              QARN_DGTZ_FunctionNotAllowed);
    // Handles are checked against the board limit, so the limit itself is already out of range.
    EXPECT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(QARN_DGTZ_MAX_BOARDS, 0, 0), QARN_DGTZ_InvalidHandle);
}

// The second analog trace shows None (8) while bit 11 is clear.  Ebony's
// None leaves bit 13 as it was.
TEST_F(Probes, TheSecondAnalogTraceOff) {
    const TestBoard ebony = dppBoard(QARN_DGTZ_FAMILY_EBONY, kEbonyPsd);
    // 0x2900 is bits 13, 11 and 8: the second trace is on and shows probe 7. Taking away bit 11
    // alone gives 0x2100.
    ebony.poke(reg::kBoardConfig, 0x2900);
    ASSERT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(ebony.handle, 1, 8), QARN_DGTZ_Success);
    EXPECT_EQ(ebony.peek(reg::kBoardConfig), 0x2100u);
    int32_t probe = 0;
    // Bit 13 is still set here, so the getter must look at bit 11 before the selection bit; the
    // other way round it would report 7.
    ASSERT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(ebony.handle, 1, &probe), QARN_DGTZ_Success);
    EXPECT_EQ(probe, 8);
    // Myrtle's analog traces need bits 13..12 clear.
    const TestBoard myrtle = dppBoard(QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd);
    // 0x1900 has bit 12 set and the second trace switched on, a combination that stands for no
    // Myrtle probe on either analog trace.
    myrtle.poke(reg::kBoardConfig, 0x1900);
    EXPECT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(myrtle.handle, 0, &probe), QARN_DGTZ_GenericError);
    EXPECT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(myrtle.handle, 1, &probe), QARN_DGTZ_GenericError);
    // Bit 12 is still set, but bit 11 is now clear, and for trace 1 that settles the answer: None,
    // without an error.
    myrtle.poke(reg::kBoardConfig, 0x1100);
    ASSERT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(myrtle.handle, 1, &probe), QARN_DGTZ_Success);
    EXPECT_EQ(probe, 8);
}

// Myrtle's digital traces share bit 26: None on both clears it and both
// fields; a probe on one while the other shows None gives the other the
// None code.
TEST_F(Probes, MyrtleDigitalTracesShareTheirSwitch) {
    const TestBoard b = dppBoard(QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd);
    b.poke(reg::kBoardConfig, 0x100 | 1u << 26 | 7u << 23 | 2u << 20);  // 27 on trace 4
    // Trace 4 already shows None (code 7) and trace 3 probe 21 (code 2). Once trace 3 becomes None
    // too, no digital trace is left, so the switch and both fields go to zero and just 0x100
    // remains.
    ASSERT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(b.handle, 3, 27), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kBoardConfig), 0x100u);
    int32_t probe = 0;
    // Both fields are now 0, which would mean probes 24 and 25 with the switch on. The getter must
    // test bit 26 first to report 27 for both.
    for (int32_t trace : {3, 4}) {
        ASSERT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(b.handle, trace, &probe), QARN_DGTZ_Success);
        EXPECT_EQ(probe, 27);
    }
    // Turning bit 26 on for trace 4 also wakes trace 3, whose field is 0. Without code 7 written
    // there, trace 3 would jump from None to probe 24.
    ASSERT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(b.handle, 4, 16), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kBoardConfig), 0x100u | 1u << 26 | 2u << 23 | 7u << 20);
    ASSERT_EQ(QARN_DGTZ_GetDPP_VirtualProbe(b.handle, 3, &probe), QARN_DGTZ_Success);
    EXPECT_EQ(probe, 27);
    // The other trace holding a code with no probe: -2, nothing written.
    b.poke(reg::kBoardConfig, 0x100 | 1u << 26 | 6u << 23);
    // Trace 4 holds 6, a gap between codes 5 and 7. The requested probe 20 is valid for trace 3,
    // yet the call fails, because the setter has to interpret the other trace before it writes.
    EXPECT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(b.handle, 3, 20), QARN_DGTZ_GenericError);
    EXPECT_EQ(b.peek(reg::kBoardConfig), 0x100u | 1u << 26 | 6u << 23);
}

// ---------------------------------------------------------------------------
// The raw interface

struct RawCase {
    const char* what;
    uint32_t minor;  // firmware revision
    int32_t mode, analog, digital1, digital2;
    // Zero is success. For other values `bits` is not looked at, since the register must then be
    // unchanged.
    int result;
    uint32_t bits;  // bits 11..13 and 23..28 of 0x8000 afterwards
};

// The switch and analog code in bits 11..13 and the two three-bit digital codes in bits 23..28.
// Ebony PSD uses the same layout, so its cases share this mask.
constexpr uint32_t kAlderRawFields = 0x7u << 11 | 0x3Fu << 23;

// Takes the codes as stored, after the library has removed its offsets, and masks nothing, so each
// must fit its field. alderCodes(1, 2, 0, 5) is 0x0800 + 0x2000 + 0x14000000 = 0x14002800.
uint32_t alderCodes(uint32_t mode, uint32_t analog, uint32_t d1, uint32_t d2) {
    return mode << 11 | analog << 12 | d1 << 23 | d2 << 26;
}

// The setter is passed as a pointer so that PSD and CI share one check. `fields` lists the bits
// the call may replace; the rest must survive, except bit 8, which a successful raw call sets.
void checkRaw(const TestBoard& b, const RawCase& c,
              QARN_DGTZ_ErrorCode (*set)(int, int32_t, int32_t, int32_t, int32_t),
              uint32_t fields) {
    SCOPED_TRACE(c.what);
    // All fields start as ones and bit 8 as zero, so stale codes and a missing bit 8 both show.
    // For Alder the start is 0xFF803800; the first revision 6 case must turn it into 0xF4002900.
    const uint32_t start = 0xE0000000 | fields;  // codes refused leave it
    b.poke(reg::kBoardConfig, start);
    EXPECT_EQ(set(b.handle, c.mode, c.analog, c.digital1, c.digital2), c.result);
    const uint32_t config = b.peek(reg::kBoardConfig);
    if (c.result != 0) {
        // The whole word is compared, so a refused digital code must not leave the mode or analog
        // part of the same call behind.
        EXPECT_EQ(config, start);
        return;
    }
    EXPECT_EQ(config & fields, c.bits);
    EXPECT_EQ(config & ~fields, (start & ~fields) | 0x100);
}

// From revision 6 the digital codes 11..16 are stored less 11, so 11 and 16 become 0 and 5;
// revision 5 stores 0..7 directly. Mode and analog are cut to their bits (3 to 1, 7 to 3), but
// digital codes are refused: -1 shifted to bit 26 would also set bits 29..31.
TEST_F(Probes, RawAlderPsdCodes) {
    const RawCase cases[] = {
        {"revision 6: codes 11..16 less 11", 6, 1, 2, 11, 16, 0, alderCodes(1, 2, 0, 5)},
        {"mode and analog are masked", 6, 3, 7, 12, 13, 0, alderCodes(1, 3, 1, 2)},
        {"revision 6: 10 is refused", 6, 0, 0, 10, 11, QARN_DGTZ_InvalidParam, 0},
        {"revision 6: 17 is refused", 6, 0, 0, 11, 17, QARN_DGTZ_InvalidParam, 0},
        {"revision 5: codes 0..7 as they are", 5, 0, 1, 7, 3, 0, alderCodes(0, 1, 7, 3)},
        {"revision 5: 8 is refused", 5, 0, 0, 8, 0, QARN_DGTZ_InvalidParam, 0},
        {"revision 5: a negative code would spill", 5, 0, 0, 0, -1, QARN_DGTZ_InvalidParam, 0},
    };
    for (const RawCase& c : cases) {
        qarnsim_clear();
        const TestBoard b = dppBoard(QARN_DGTZ_FAMILY_ALDER, kAlderPsd, c.minor);
        checkRaw(b, c, QARN_DGTZ_SetDPP_PSD_VirtualProbe, kAlderRawFields);
    }
}

// Support is not a simple minimum: revision 16 takes codes 0..3, 21 is refused outright, and 22
// takes shifted codes, with 9 stored as 5. The -8 case shows why the range is checked before
// masking: its low three bits are 0 and would pass for a valid code.
TEST_F(Probes, RawAlderCiCodes) {
    const RawCase cases[] = {
        {"revision 22: codes less 4", 22, 0, 1, 4, 9, 0, alderCodes(0, 1, 0, 5)},
        {"revision 22: 8 is refused", 22, 0, 0, 8, 5, QARN_DGTZ_InvalidParam, 0},
        {"revision 22: digital 2 from 5", 22, 0, 0, 4, 4, QARN_DGTZ_InvalidParam, 0},
        {"revision 21 has no such interface", 21, 0, 0, 4, 5, QARN_DGTZ_DPPFirmwareNotSupported, 0},
        {"revision 16: codes 0..3", 16, 1, 0, 3, 2, 0, alderCodes(1, 0, 3, 2)},
        {"revision 16: 4 is refused", 16, 0, 0, 4, 0, QARN_DGTZ_InvalidParam, 0},
        {"revision 16: a negative code would spill", 16, 0, 0, -8, 0, QARN_DGTZ_InvalidParam, 0},
    };
    for (const RawCase& c : cases) {
        qarnsim_clear();
        const TestBoard b = dppBoard(QARN_DGTZ_FAMILY_ALDER, kAlderCi, c.minor);
        checkRaw(b, c, QARN_DGTZ_SetDPP_CI_VirtualProbe, kAlderRawFields);
    }
}

// Worked out: digital 1 code 12 gives 9, modulo 8 = 1; 17 gives 14, stored as 6. Code 10 becomes 7
// on both traces, as 10 - 3 = 7 and 10 - 11 = -1, which wraps to 7. Digital 1 code 11 would wrap
// to a plausible 0, so it must be refused by range, before the arithmetic.
TEST_F(Probes, RawEbonyPsdCodes) {
    const RawCase cases[] = {
        {"digital 1 less 3, digital 2 less 11, modulo 8", 16, 1, 3, 12, 16, 0,
         alderCodes(1, 3, 1, 5)},
        {"the None codes", 16, 0, 0, 10, 10, 0, alderCodes(0, 0, 7, 7)},
        {"digital 1 17", 16, 0, 0, 17, 11, 0, alderCodes(0, 0, 6, 0)},
        {"digital 1 11 is refused", 16, 0, 0, 11, 11, QARN_DGTZ_InvalidParam, 0},
        {"digital 2 17 is refused", 16, 0, 0, 12, 17, QARN_DGTZ_InvalidParam, 0},
    };
    for (const RawCase& c : cases) {
        qarnsim_clear();
        const TestBoard b = dppBoard(QARN_DGTZ_FAMILY_EBONY, kEbonyPsd, c.minor);
        checkRaw(b, c, QARN_DGTZ_SetDPP_PSD_VirtualProbe, kAlderRawFields);
    }
    const TestBoard b = dppBoard(QARN_DGTZ_FAMILY_EBONY, kEbonyPsd);
    // The getter returns the stored fields without undoing the setter's offsets. Its results can
    // therefore not be passed back to the setter: the 3 read here is no digital 1 code.
    b.poke(reg::kBoardConfig, alderCodes(1, 2, 3, 4));
    int32_t mode = 0, analog = 0, d1 = 0, d2 = 0;
    ASSERT_EQ(EbonyDPP_PSD_GetVirtualProbe(b.handle, &mode, &analog, &d1, &d2), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(analog, 2);
    EXPECT_EQ(d1, 3);
    EXPECT_EQ(d2, 4);
    // The raw getter is not routed for Ebony.
    EXPECT_EQ(QARN_DGTZ_GetDPP_PSD_VirtualProbe(b.handle, &mode, &analog, &d1, &d2),
              QARN_DGTZ_FunctionNotAllowed);
}

TEST_F(Probes, RawMyrtleCodes) {
    // The older layout has two single bits, 23 and 24, that encode the pair of codes jointly:
    // first code 8 with 10 sets bit 23, with 9 it sets bit 24, and first code 9 sets both whatever
    // the second is.
    constexpr uint32_t kOld = 3u << 23 | 1u << 11;
    // The newer layout puts the first digital code in bits 20..22 and the second in bits 23..25,
    // with bit 26 as their common switch. Codes are stored less 11, so the pair 12, 16 gives 1 and
    // 5; None (10) is stored as 7 while the other trace is in use.
    constexpr uint32_t kNew = 0x7Fu << 20 | 1u << 11;
    const struct {
        RawCase raw;
        // Kept with each case because the revisions own different bits; the older setter must
        // leave bits 20..22, 25 and 26 untouched.
        uint32_t fields;
    } cases[] = {
        // Before revision 6: bits 23 and 24.
        {{"10, 10", 5, 1, 0, 10, 10, 0, 1u << 11}, kOld},
        {{"10, 8", 5, 0, 0, 10, 8, 0, 1u << 23}, kOld},
        {{"10, 9", 5, 0, 0, 10, 9, 0, 1u << 24}, kOld},
        {{"9, any", 5, 0, 0, 9, 10, 0, 3u << 23}, kOld},
        {{"8, 8", 5, 0, 0, 8, 8, 0, 1u << 23}, kOld},
        {{"8, 10", 5, 0, 0, 8, 10, 0, 1u << 23}, kOld},
        {{"8, 9", 5, 0, 0, 8, 9, 0, 1u << 24}, kOld},
        {{"11 is refused", 5, 0, 0, 11, 8, QARN_DGTZ_InvalidParam, 0}, kOld},
        // Revision 6: bit 26 and the two fields.
        {{"12, 16", 6, 0, 0, 12, 16, 0, 1u << 26 | 5u << 23 | 1u << 20}, kNew},
        {{"17 is code 0", 6, 1, 0, 17, 11, 0, 1u << 26 | 1u << 11}, kNew},
        {{"None on the first trace", 6, 0, 0, 10, 12, 0, 1u << 26 | 1u << 23 | 7u << 20}, kNew},
        {{"None on both: off", 6, 0, 0, 10, 10, 0, 0}, kNew},
        {{"9 is refused", 6, 0, 0, 9, 12, QARN_DGTZ_InvalidParam, 0}, kNew},
    };
    for (const auto& c : cases) {
        qarnsim_clear();
        const TestBoard b = dppBoard(QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd, c.raw.minor);
        checkRaw(b, c.raw, QARN_DGTZ_SetDPP_PSD_VirtualProbe, c.fields);
    }
}

TEST_F(Probes, RawPhaCodes) {
    const TestBoard b = dppBoard(QARN_DGTZ_FAMILY_CEDAR, kCedarPha);
    b.poke(reg::kBoardConfig, 0xFFFFFFFF);
    ASSERT_EQ(QARN_DGTZ_SetDPP_PHA_VirtualProbe(b.handle, 1, 2, 3, 0x1B), QARN_DGTZ_Success);
    // 0xFF0F07FF is what remains after clearing bits 11..15 and 20..23. The digital code 0x1B is
    // cut to four bits, 0xB, and the result is 0xFFBFEFFF.
    EXPECT_EQ(b.peek(reg::kBoardConfig), 0xFF0F07FFu | 1u << 11 | 2u << 12 | 3u << 14 | 0xBu << 20);
    int32_t mode = 0, analog1 = 0, analog2 = 0, digital = 0;
    ASSERT_EQ(QARN_DGTZ_GetDPP_PHA_VirtualProbe(b.handle, &mode, &analog1, &analog2, &digital), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(analog1, 2);
    EXPECT_EQ(analog2, 3);
    EXPECT_EQ(digital, 0xB);
    // An analog 2 code beyond its two bits does not reach bit 16.
    b.poke(reg::kBoardConfig, 0x100);
    // 4 shifted to bit 14 lands on bit 16, which belongs to no probe field, so the code has to be
    // masked before the shift.
    ASSERT_EQ(QARN_DGTZ_SetDPP_PHA_VirtualProbe(b.handle, 0, 0, 4, 0), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kBoardConfig), 0x100u);
    ASSERT_EQ(QARN_DGTZ_GetDPP_PHA_VirtualProbe(b.handle, &mode, &analog1, &analog2, &digital), 0);
    EXPECT_EQ(mode, 0);
    // A stored analog 2 code has two bits and ends at 3, so 4 cannot be confused with one. The
    // getter makes it up from the clear mode bit.
    EXPECT_EQ(analog2, 4);  // the second trace is off
    qarnsim_fail(b.sim, 'r', reg::kBoardConfig, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_GetDPP_PHA_VirtualProbe(b.handle, &mode, &analog1, &analog2, &digital),
              QARN_DGTZ_CommError);
    // The fault is armed again for the setter, because the getter's failed read above has used up
    // the first one.
    qarnsim_fail(b.sim, 'r', reg::kBoardConfig, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_SetDPP_PHA_VirtualProbe(b.handle, 0, 0, 0, 0), QARN_DGTZ_CommError);
}

// Each raw interface serves its firmware only; the PSD and CI getters are
// not implemented.
TEST_F(Probes, RawRouting) {
    const TestBoard ebonyPha = dppBoard(QARN_DGTZ_FAMILY_EBONY, kEbonyPha);
    const TestBoard alder = dppBoard(QARN_DGTZ_FAMILY_ALDER, kAlderPsd);
    const TestBoard myrtle = dppBoard(QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd);
    const TestBoard ci = dppBoard(QARN_DGTZ_FAMILY_ALDER, kAlderCi);
    int32_t a = 0, b2 = 0, c = 0, d = 0;
    EXPECT_EQ(QARN_DGTZ_SetDPP_PHA_VirtualProbe(ebonyPha.handle, 0, 0, 0, 0),
              QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetDPP_PHA_VirtualProbe(alder.handle, &a, &b2, &c, &d),
              QARN_DGTZ_FunctionNotAllowed);
    // 12 and 10 are codes that the Ebony PSD setter accepts, so this refusal comes from the
    // firmware and not from a range check.
    EXPECT_EQ(QARN_DGTZ_SetDPP_PSD_VirtualProbe(ebonyPha.handle, 0, 0, 12, 10),
              QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_SetDPP_PSD_VirtualProbe(ci.handle, 0, 0, 0, 0),
              QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_SetDPP_CI_VirtualProbe(alder.handle, 0, 0, 0, 0),
              QARN_DGTZ_FunctionNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetDPP_PSD_VirtualProbe(alder.handle, &a, &b2, &c, &d),
              QARN_DGTZ_NotYetImplemented);
    EXPECT_EQ(QARN_DGTZ_GetDPP_PSD_VirtualProbe(myrtle.handle, &a, &b2, &c, &d),
              QARN_DGTZ_NotYetImplemented);
    EXPECT_EQ(QARN_DGTZ_GetDPP_CI_VirtualProbe(ci.handle, &a, &b2, &c, &d),
              QARN_DGTZ_NotYetImplemented);
    // The family routine on another firmware: -29.
    EXPECT_EQ(AlderDPP_PSD_SetVirtualProbe(myrtle.handle, 0, 0, 11, 11),
              QARN_DGTZ_DPPFirmwareNotSupported);
    // A failed read of the board configuration writes nothing.
    alder.poke(reg::kBoardConfig, 0x5);
    qarnsim_fail(alder.sim, 'r', reg::kBoardConfig, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_SetDPP_PSD_VirtualProbe(alder.handle, 0, 0, 11, 11), QARN_DGTZ_CommError);
    // Bit 8 was clear at the start and a successful raw call sets it, so the unchanged 0x5 shows
    // that no write followed the failed read, even though the requested digital codes would be
    // stored as zeros.
    EXPECT_EQ(alder.peek(reg::kBoardConfig), 0x5u);
}

}  // namespace
