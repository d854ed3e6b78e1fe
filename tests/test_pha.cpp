// The PHA firmware: the Cedar and Ebony channel aggregates on hand-written
// words (the time-stamp extension across readouts included), the waveform
// decoder, parameter programming with the normalisation search, the Cedar
// record length, pre-trigger and acquisition mode.
#include <cmath>

#include "acq_fixture.hpp"
#include "dpp_support.hpp"
#include "registers.hpp"

namespace {

using namespace dpp_test;
namespace reg = wavecore::reg;
using PhaLists = EventLists<DPP_PHA_Event>;

// Cedar format word: bit 28 time tag, 29 energy word, 30 samples (S words in
// bits 15..0), 31 dual trace; the time-stamp scale exponent in bits 25..24.
constexpr uint32_t kCedarTimeTag = 1u << 28;
constexpr uint32_t kCedarEnergy = 1u << 29;
constexpr uint32_t kCedarSamples = 1u << 30;
constexpr uint32_t kRolledOver = 1u << 17;
constexpr uint32_t kReset = 1u << 18;
constexpr uint64_t kWrap = uint64_t{1} << 30;

uint32_t scale(uint32_t e) {
    return e << 24;
}

class Pha : public AcqTest {
  protected:
    TestBoard phaBoard(int family = QARN_DGTZ_FAMILY_CEDAR, uint32_t code = kCedarPha,
                       uint32_t memoryCode = 1) {
        return board(dppDescription(family, code, memoryCode, link_++));
    }
    // The Cedar walk over hand-written board aggregates.
    int cedarEvents(const TestBoard& b, const Words& words, PhaLists& lists) {
        return QARN_DGTZ_GetDPPEvents(b.handle,
                                      reinterpret_cast<char*>(const_cast<uint32_t*>(words.data())),
                                      static_cast<uint32_t>(words.size() * 4), lists.lists,
                                      lists.counts);
    }
    int link_ = 0;
};

// ---------------------------------------------------------------------------
// Cedar channel aggregates

TEST_F(Pha, CedarEventsCarryEveryItemInItsPlace) {
    const TestBoard b = phaBoard();
    // S = 2 sample words between the time tag and the energy word; e = 1.
    const uint32_t format = kCedarTimeTag | kCedarSamples | kCedarEnergy | scale(1) | 2;
    const Words words = boardAggregate(
        0x4, {channelAggregate(format, {0x40000005, 0xA1, 0xA2, 0x00091234,  //
                                        7, 0xB1, 0xB2, 0xFFFF0042})});
    PhaLists lists(8, 4);
    ASSERT_EQ(cedarEvents(b, words, lists), QARN_DGTZ_Success);
    ASSERT_EQ(lists.counts[2], 2);
    const DPP_PHA_Event& first = lists.event(2, 0);
    EXPECT_EQ(first.Format, format);
    EXPECT_EQ(first.TimeStamp, 5u * 2);  // 30 bits of the time tag, scaled by 2^e
    EXPECT_EQ(first.Energy, 0x1234);
    EXPECT_EQ(first.EnergyFlags, 0x0009);
    EXPECT_EQ(first.Extras, 0u);
    ASSERT_EQ(first.Waveform, &words[4 + 3]);
    const DPP_PHA_Event& second = lists.event(2, 1);
    EXPECT_EQ(second.Energy, 0x42);
    EXPECT_EQ(second.EnergyFlags, 0xFFFF);  // flags other than 17 and 18 pass through
    // 0xFFFF0042 has bit 18 set: the extension restarts, the stamp is 0.
    EXPECT_EQ(second.TimeStamp, 0u);
    EXPECT_EQ(second.Waveform, &words[4 + 7]);
}

// Sample words counted in the event size are skipped without the samples
// flag; an event without a time tag has the one before; one without an
// energy word has no energy and no time stamp.
TEST_F(Pha, CedarEventsWithoutSomeItems) {
    const TestBoard b = phaBoard();
    PhaLists lists(8, 4);
    const Words skipped =
        boardAggregate(0x1, {channelAggregate(kCedarTimeTag | kCedarEnergy | 1,
                                              {100, 0xEEEE, 0x10, 200, 0xEEEE, 0x20})});
    ASSERT_EQ(cedarEvents(b, skipped, lists), QARN_DGTZ_Success);
    EXPECT_EQ(lists.event(0, 1).TimeStamp, 200u);
    EXPECT_EQ(lists.event(0, 1).Energy, 0x20);
    EXPECT_EQ(lists.event(0, 1).Waveform, nullptr);

    const Words energyOnly = boardAggregate(0x1, {channelAggregate(kCedarEnergy, {0x10, 0x20})});
    ASSERT_EQ(cedarEvents(b, energyOnly, lists), QARN_DGTZ_Success);
    EXPECT_EQ(lists.event(0, 1).TimeStamp, 0u);
    EXPECT_EQ(lists.event(0, 1).Energy, 0x20);

    const Words tagsOnly = boardAggregate(0x1, {channelAggregate(kCedarTimeTag, {300, 400})});
    ASSERT_EQ(cedarEvents(b, tagsOnly, lists), QARN_DGTZ_Success);
    ASSERT_EQ(lists.counts[0], 2);
    EXPECT_EQ(lists.event(0, 1).TimeStamp, 0u);
    EXPECT_EQ(lists.event(0, 1).Energy, 0);
    EXPECT_EQ(lists.event(0, 1).EnergyFlags, 0);
}

// The 30-bit time tag extended by the roll-overs the energy words flag: the
// counter carries over from one readout to the next.
TEST_F(Pha, CedarTimeStampsContinueAcrossReadouts) {
    const TestBoard b = phaBoard();
    const uint32_t format = kCedarTimeTag | kCedarEnergy | scale(2);
    const struct {
        const char* what;
        Words events;                   // time tag, energy word pairs
        std::vector<uint64_t> stamps;   // expected time stamps
        int32_t rollovers;              // the channel's counter after the readout
    } readouts[] = {
        {"two roll-overs in a row", {0x3FFFFFF0, kRolledOver | 1, 0x10, kRolledOver | 2},
         {(kWrap + 0x3FFFFFF0) << 2, (2 * kWrap + 0x10) << 2}, 2},
        {"the next readout goes on", {0x20, 3, 0x7FFFFFFF, kRolledOver | 4},
         {(2 * kWrap + 0x20) << 2, (3 * kWrap + 0x3FFFFFFF) << 2}, 3},
        {"a reset starts again from zero", {0x30, kReset | kRolledOver | 5, 0x40, 6},
         {0, 0x40 << 2}, 0},
    };
    PhaLists lists(8, 2);
    for (const auto& r : readouts) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(cedarEvents(b, boardAggregate(0x8, {channelAggregate(format, r.events)}), lists),
                  QARN_DGTZ_Success);
        ASSERT_EQ(lists.counts[3], 2);
        EXPECT_EQ(lists.event(3, 0).TimeStamp, r.stamps[0]);
        EXPECT_EQ(lists.event(3, 1).TimeStamp, r.stamps[1]);
        EXPECT_EQ(b.record().TimeTagRollovers[3], r.rollovers);
        EXPECT_EQ(b.record().TimeTagRollovers[2], 0);
    }

    // A readout refused as malformed leaves the counters as they were: the
    // same buffer read again (into larger lists) counts its roll-overs once.
    const Words later = boardAggregate(
        0x8, {channelAggregate(format, {0x50, kRolledOver | 7, 0x60, kRolledOver | 8, 0x70, 9})});
    ASSERT_EQ(cedarEvents(b, later, lists), QARN_DGTZ_InvalidEvent);
    EXPECT_EQ(b.record().TimeTagRollovers[3], 0);
    PhaLists larger(8, 3);
    ASSERT_EQ(cedarEvents(b, later, larger), QARN_DGTZ_Success);
    EXPECT_EQ(larger.event(3, 2).TimeStamp, (2 * kWrap + 0x70) << 2);
    EXPECT_EQ(b.record().TimeTagRollovers[3], 2);

    // A new acquisition mode counts afresh.
    ASSERT_EQ(QARN_DGTZ_SetAcquisitionMode(b.handle, QARN_DGTZ_ACQ_SOFTWARE), QARN_DGTZ_Success);
    EXPECT_EQ(b.record().TimeTagRollovers[3], 0);
}

TEST_F(Pha, MalformedCedarAggregatesAreRefused) {
    const TestBoard b = phaBoard();
    const uint32_t format = kCedarTimeTag | kCedarEnergy;
    const Words good = channelAggregate(format, {1, 2, 3, 4});
    auto with = [&](size_t index, uint32_t value) { return withWord(good, index, value); };
    const struct {
        const char* what;
        Words aggregate;
    } cases[] = {
        {"marker bit clear", with(0, 6)},
        {"size below the header", with(0, 0x80000001)},
        {"size beyond the board aggregate", with(0, 0x80000007)},
        {"size not a whole number of events", with(0, 0x80000005)},
        {"events of no words", with(1, 0)},
        {"no sample words, but flags", with(1, kCedarSamples)},
        {"a header cut short", Words{0x80000006}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PhaLists lists(8, 4);
        lists.counts[0] = 99;
        EXPECT_EQ(cedarEvents(b, boardAggregate(0x1, {c.aggregate}), lists),
                  QARN_DGTZ_InvalidEvent);
        EXPECT_EQ(lists.counts[0], 99);
    }
    // More events than the list holds, and a channel without a list.
    PhaLists small(8, 1);
    EXPECT_EQ(cedarEvents(b, boardAggregate(0x1, {good}), small), QARN_DGTZ_InvalidEvent);
    PhaLists missing(1, 4);
    EXPECT_EQ(cedarEvents(b, boardAggregate(0x2, {good}), missing), QARN_DGTZ_InvalidEvent);
    // Buffers too short for a board aggregate decode nothing.
    PhaLists lists(8, 4);
    char bytesOfNothing[4] = {};
    for (uint32_t bytes : {0u, 3u, 4u}) {
        lists.counts[0] = 99;
        EXPECT_EQ(QARN_DGTZ_GetDPPEvents(b.handle, bytesOfNothing, bytes, lists.lists, lists.counts),
                  QARN_DGTZ_Success);
        EXPECT_EQ(lists.counts[0], 0);
    }
}

// ---------------------------------------------------------------------------
// Ebony channel aggregates: the Ebony PSD layout, an energy word in place of
// the charges.

TEST(PhaAggregate, EbonyPairsWithEnergiesAndExtras) {
    const uint32_t format = kTimeTag | kSamples | kExtras | kCharge | 1;
    const Words w = channelAggregate(format, {0x80000010, 1, 2, 3, 4, 0xABCD0001, 0x00050E00,  //
                                              0x7FFFFFFF, 5, 6, 7, 8, 0x2, 0x00010123});
    std::vector<DPP_PHA_Event> even(1), odd(1);
    int32_t counts[2] = {-1, -1};
    ASSERT_EQ(EbonyDPP_PHA_DecodeDPPAggregate(w.data(), static_cast<uint32_t>(w.size()),
                                              even.data(), 1, odd.data(), 1, counts),
              0);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(odd[0].TimeStamp, 0x10u);  // bit 31 names the odd channel
    EXPECT_EQ(odd[0].Energy, 0x0E00);
    EXPECT_EQ(odd[0].EnergyFlags, 5);
    EXPECT_EQ(odd[0].Extras, 0xABCD0001u);
    EXPECT_EQ(odd[0].Waveform, &w[3]);
    EXPECT_EQ(even[0].TimeStamp, 0x7FFFFFFFu);
    EXPECT_EQ(even[0].Energy, 0x0123);
    EXPECT_EQ(even[0].Format, format);

    // Time tags are required; sizes must hold whole events; lists bound.
    const Words energyOnly = channelAggregate(kCharge, {1, 2});
    EXPECT_EQ(EbonyDPP_PHA_DecodeDPPAggregate(energyOnly.data(), 4, even.data(), 1, odd.data(), 1,
                                              counts),
              QARN_DGTZ_InvalidEvent);
    EXPECT_EQ(EbonyDPP_PHA_DecodeDPPAggregate(w.data(), static_cast<uint32_t>(w.size() - 1),
                                              even.data(), 1, odd.data(), 1, counts),
              QARN_DGTZ_InvalidEvent);
    EXPECT_EQ(EbonyDPP_PHA_DecodeDPPAggregate(w.data(), static_cast<uint32_t>(w.size()),
                                              even.data(), 1, odd.data(), 0, counts),
              QARN_DGTZ_InvalidEvent);
    const Words empty = channelAggregate(kTimeTag, {});
    ASSERT_EQ(EbonyDPP_PHA_DecodeDPPAggregate(empty.data(), 2, nullptr, 0, nullptr, 0, counts), 0);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
}

// ---------------------------------------------------------------------------
// Waveforms

struct PhaWaveforms {
    DPP_PHA_Waveforms w{};
    explicit PhaWaveforms(size_t samples) {
        w.AnalogTrace1 = static_cast<uint16_t*>(wavecore::allocateSamples(samples, 2));
        w.AnalogTrace2 = static_cast<uint16_t*>(wavecore::allocateSamples(samples, 2));
        w.DigitalTrace1 = static_cast<uint8_t*>(wavecore::allocateSamples(samples, 1));
        w.DigitalTrace2 = static_cast<uint8_t*>(wavecore::allocateSamples(samples, 1));
    }
    ~PhaWaveforms() {
        wavecore::freeSamples(w.AnalogTrace1);
        wavecore::freeSamples(w.AnalogTrace2);
        wavecore::freeSamples(w.DigitalTrace1);
        wavecore::freeSamples(w.DigitalTrace2);
    }
    std::vector<int> analog(int trace) const {
        const uint16_t* a = trace == 1 ? w.AnalogTrace1 : w.AnalogTrace2;
        return {a, a + w.SampleCount};
    }
    std::vector<int> digital(int trace) const {
        const uint8_t* d = trace == 1 ? w.DigitalTrace1 : w.DigitalTrace2;
        return {d, d + w.SampleCount};
    }
};

uint32_t sampleWord(uint32_t lo, uint32_t hi) {
    return lo | hi << 16;
}

uint32_t probes(uint32_t analog1, uint32_t analog2, uint32_t digital) {
    return analog1 << 22 | analog2 << 20 | digital << 16;
}

TEST(PhaWaveform, SingleTraceSamplesAndDigitalTraces) {
    // S = 2 words: four samples; digital bits 14/30 and 15/31.
    Words words{sampleWord(1 | 0x4000, 2 | 0x8000), sampleWord(0x3FFF | 0xC000, 4)};
    DPP_PHA_Event e{};
    e.Format = kCedarSamples | probes(0, 2, 9) | 2;
    e.Waveform = words.data();
    PhaWaveforms r(4);
    ASSERT_EQ(CedarDPP_PHA_DecodeDPPWaveforms(&e, &r.w), 0);
    EXPECT_EQ(r.w.SampleCount, 4u);
    EXPECT_EQ(r.w.DualTrace, 0);
    EXPECT_EQ(r.w.AnalogProbe1, 0);
    EXPECT_EQ(r.w.AnalogProbe2, 2);
    EXPECT_EQ(r.w.DigitalProbe, 9);
    // The input (probe 0) is not signed.
    EXPECT_EQ(r.analog(1), (std::vector<int>{1, 2, 0x3FFF, 4}));
    EXPECT_EQ(r.analog(2), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(r.digital(1), (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(r.digital(2), (std::vector<int>{0, 1, 1, 0}));
}

// Probes other than the input are 14-bit two's-complement values divided by
// 2 (trace 1 codes 1, 2; trace 2 code 1) or by 4 (trace 1 code 3; trace 2
// codes 2, 3); the decoder multiplies them back in 16 bits.
TEST(PhaWaveform, SignedProbesAreScaledBack) {
    const struct {
        const char* what;
        bool dual;
        uint32_t analog1, analog2;
        uint32_t lo, hi;
        int trace1, trace2;  // both samples of trace 1 (dual) or the first two; trace 2
    } cases[] = {
        {"dual, probe 3, most negative", true, 3, 0, 0x0005, 0x2000, 0x8000, 5},
        {"dual, probe 3, most positive", true, 3, 0, 0x0005, 0x1FFF, 0x7FFC, 5},
        {"dual, probe 1 doubles", true, 1, 0, 0, 0x3FFF, 0xFFFE, 0},
        {"dual, probe 2 doubles", true, 2, 0, 0, 0x0010, 0x0020, 0},
        {"dual, second trace code 1 doubles", true, 0, 1, 0x3FFE, 7, 7, 0xFFFC},
        {"dual, second trace code 2 by four", true, 0, 2, 0x0003, 7, 7, 12},
        {"dual, second trace code 3 by four", true, 0, 3, 0x2000, 7, 7, 0x8000},
        {"single, probe 1", false, 1, 3, 0x3FFF, 0x0001, 0xFFFE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Words words{sampleWord(c.lo, c.hi)};
        DPP_PHA_Event e{};
        e.Format = kCedarSamples | (c.dual ? kDual : 0) | probes(c.analog1, c.analog2, 0) | 1;
        e.Waveform = words.data();
        PhaWaveforms r(2);
        ASSERT_EQ(CedarDPP_PHA_DecodeDPPWaveforms(&e, &r.w), 0);
        EXPECT_EQ(r.analog(1)[0], c.trace1);
        if (c.dual) {
            EXPECT_EQ(r.analog(1)[1], c.trace1);
            EXPECT_EQ(r.analog(2), (std::vector<int>{c.trace2, c.trace2}));
        } else {
            EXPECT_EQ(r.analog(1)[1], 2);
            EXPECT_EQ(r.analog(2), (std::vector<int>{0, 0}));
        }
    }
}

// The sample count: Cedar S words x 2, Ebony 4 x S words x 2.  Traces take
// what they were allocated for; a longer waveform reports -19.
TEST(PhaWaveform, SampleCountsAndBounds) {
    Words words(16, sampleWord(3, 4));
    DPP_PHA_Event e{};
    e.Waveform = words.data();
    e.Format = kSamples | 2;  // Ebony: 2 x 4 words, 16 samples
    PhaWaveforms r(16);
    ASSERT_EQ(EbonyDPP_PHA_DecodeDPPWaveforms(&e, &r.w), 0);
    EXPECT_EQ(r.w.SampleCount, 16u);
    e.Format = kCedarSamples | 3;  // Cedar: 3 words, 6 samples
    ASSERT_EQ(CedarDPP_PHA_DecodeDPPWaveforms(&e, &r.w), 0);
    EXPECT_EQ(r.w.SampleCount, 6u);

    PhaWaveforms small(5);
    e.Format = kCedarSamples | 16;
    EXPECT_EQ(CedarDPP_PHA_DecodeDPPWaveforms(&e, &small.w), QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(small.w.SampleCount, 4u);
    e.Format = kSamples | 0xFFF;
    EXPECT_EQ(EbonyDPP_PHA_DecodeDPPWaveforms(&e, &small.w), QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(small.w.SampleCount, 4u);
    // Traces the library did not allocate take nothing.
    uint16_t a[4];
    uint8_t d[4];
    DPP_PHA_Waveforms foreign{0, 0, 0, 0, 0, a, a, d, d};
    EXPECT_EQ(CedarDPP_PHA_DecodeDPPWaveforms(&e, &foreign), QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(foreign.SampleCount, 0u);
    // No samples: an empty waveform.
    e.Waveform = nullptr;
    EXPECT_EQ(CedarDPP_PHA_DecodeDPPWaveforms(&e, &r.w), 0);
    EXPECT_EQ(r.w.SampleCount, 0u);
    EXPECT_EQ(CedarDPP_PHA_DecodeDPPWaveforms(nullptr, &r.w), QARN_DGTZ_InvalidParam);
}

// ---------------------------------------------------------------------------
// Parameters

DPP_PHA_Params phaParams(int32_t timeShift) {
    DPP_PHA_Params p{};
    for (int c = 0; c < 16; ++c) {
        p.TimeShift[c] = timeShift;
        p.NormFactor[c] = 1.0f;
        p.Ch68[c] = 2000;
        p.Ch5C[c] = 200;
        p.Ch54[c] = -7;  // not scaled, not masked
        p.Ch58[c] = 1000;
        p.Ch60[c] = 400;
        p.Ch64[c] = 1000000;
        p.Ch6C[c] = 0x7FFFF;
        p.Ch70[c] = 100000;
        p.Ch70Enable[c] = 1;
        p.Ch74[c] = 100000;
        p.Ch78[c] = 1000;
        p.Ch7C[c] = 100000;
        p.ChCtl10[c] = 1;
        p.ChCtl12[c] = 7;
        p.ChCtl20[c] = 0xF;
    }
    return p;
}

// The time unit P: Cedar 10 ns, Ebony 8 ns, times 2^TimeShift.
TEST_F(Pha, TimeParametersInUnitsOfTheTimeShift) {
    const struct {
        const char* what;
        int family;
        uint32_t code;
        int32_t timeShift;
        uint32_t ch58, ch68, ch5C, ch60, ch64, ch70, ch74, ch78, ch7C;
    } cases[] = {
        // P = 20: 1000 / 20 = 50; 0x1n78 in units of 8P: trunc(1000 / 160) = 6.
        {"Cedar, TimeShift 1", QARN_DGTZ_FAMILY_CEDAR, kCedarPha, 1, 50, 100, 10, 20, 50000 & 0x1FFF,
         5000 & 0x3FF, 625 & 0x3F, 6, 5000 & 0xFF},
        {"Cedar, TimeShift 0", QARN_DGTZ_FAMILY_CEDAR, kCedarPha, 0, 100, 200, 20, 40,
         100000 & 0x1FFF, 10000 & 0x3FF, 1250 & 0x3F, 12, 10000 & 0xFF},
        {"Ebony, TimeShift 2", QARN_DGTZ_FAMILY_EBONY, kEbonyPha, 2, 31, 62, 6, 12, 31250 & 0x1FFF,
         3125 & 0x3FF, 390 & 0x3F, 3, 3125 & 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = phaBoard(c.family, c.code);
        DPP_PHA_Params p = phaParams(c.timeShift);
        ASSERT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0x2, &p), QARN_DGTZ_Success);
        EXPECT_EQ(b.peek(0x1158), c.ch58);
        EXPECT_EQ(b.peek(0x1168), c.ch68);
        EXPECT_EQ(b.peek(0x115C), c.ch5C);
        EXPECT_EQ(b.peek(0x1160), c.ch60);
        EXPECT_EQ(b.peek(0x1164), c.ch64);
        EXPECT_EQ(b.peek(0x1170), c.ch70);
        EXPECT_EQ(b.peek(0x1174), c.ch74);
        EXPECT_EQ(b.peek(0x1178), c.ch78);
        EXPECT_EQ(b.peek(0x117C), c.ch7C);
        EXPECT_EQ(b.peek(0x1154), static_cast<uint32_t>(-7));
        EXPECT_EQ(b.peek(0x116C), 0x3FFFu);
        EXPECT_EQ(b.peek(0x1058), 0u);  // channel 0 not in the mask
        // 0x1n80: ChCtl10 << 10 | ChCtl20 & 7 << 20 | ChCtl12 & 3 << 12 |
        // TimeShift & 3 << 8 | the normalisation shift.
        const uint32_t control = b.peek(0x1180);
        EXPECT_EQ(control & ~0xFFu, 0x700400u | 0x3000u | uint32_t(c.timeShift & 3) << 8);
    }
    // Without the enable, 0x1n70 is 0.
    qarnsim_clear();
    const TestBoard b = phaBoard();
    DPP_PHA_Params p = phaParams(0);
    p.Ch70Enable[0] = 0;
    b.poke(0x1070, 0x55);
    ASSERT_EQ(CedarDPP_PHA_SetDPPParameters(b.handle, 0x1, &p), 0);
    EXPECT_EQ(b.peek(0x1070), 0u);
}

// The normalisation shift K is the smallest k for which
// A x B / (NormFactor x 2^k) < 2, A = Ch68 / P and B = Ch5C / P, the product
// in 64 bits; a K that does not fit (none of 0..63) and negative A or B
// cannot be written: -3.
TEST_F(Pha, NormalisationSearch) {
    const struct {
        const char* what;
        int32_t ch68, ch5C;  // ns, P = 10
        float normFactor;
        int result;
        uint32_t shift;
    } cases[] = {
        {"A 100, B 10: 1000 / 512 < 2", 1000, 100, 1.0f, 0, 9},
        {"a product below 2", 10, 10, 1.0f, 0, 0},
        {"exactly 2 needs the next power", 20, 10, 1.0f, 0, 1},
        {"a larger factor", 1000, 100, 4.0f, 0, 7},
        {"beyond 32 bits: 2e8 x 1e8", 2000000000, 1000000000, 1.0f, 0, 54},
        {"largest registers", INT32_MAX, INT32_MAX, 0.5f, 0, 56},
        {"no shift fits", INT32_MAX, INT32_MAX, 1e-30f, QARN_DGTZ_InvalidParam, 0},
        {"a factor of 0", 1000, 100, 0.0f, QARN_DGTZ_InvalidParam, 0},
        {"a negative factor", 1000, 100, -1.0f, QARN_DGTZ_InvalidParam, 0},
        {"not a number", 1000, 100, std::nanf(""), QARN_DGTZ_InvalidParam, 0},
        {"a negative time", -1000, 100, 1.0f, QARN_DGTZ_InvalidParam, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = phaBoard();
        DPP_PHA_Params p = phaParams(0);
        p.Ch68[0] = c.ch68;
        p.Ch5C[0] = c.ch5C;
        p.NormFactor[0] = c.normFactor;
        b.poke(0x1080, 0xDEAD);
        EXPECT_EQ(CedarDPP_PHA_SetDPPParameters(b.handle, 0x1, &p), c.result);
        if (c.result == 0) {
            EXPECT_EQ(b.peek(0x1080) & 0xFF, c.shift);
        } else {
            EXPECT_EQ(b.peek(0x1080), 0xDEADu);  // nothing of the channel written
        }
    }
}

TEST_F(Pha, TimeUnitsThatCannotBeWritten) {
    const TestBoard b = phaBoard();
    for (int32_t timeShift : {-4, -100, 28, 1000}) {
        SCOPED_TRACE(timeShift);
        DPP_PHA_Params p = phaParams(timeShift);
        EXPECT_EQ(CedarDPP_PHA_SetDPPParameters(b.handle, 0x1, &p), QARN_DGTZ_InvalidParam);
    }
    // A half unit is still a time unit: 10 x 2^-1 = 5 ns.
    DPP_PHA_Params p = phaParams(-1);
    ASSERT_EQ(CedarDPP_PHA_SetDPPParameters(b.handle, 0x1, &p), 0);
    EXPECT_EQ(b.peek(0x1058), 200u);
    // Channels before the one refused keep their writes.
    p = phaParams(0);
    p.NormFactor[1] = 0;
    EXPECT_EQ(CedarDPP_PHA_SetDPPParameters(b.handle, 0x3, &p), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(b.peek(0x1058), 100u);
    EXPECT_EQ(b.peek(0x1158), 0u);
    EXPECT_EQ(CedarDPP_PHA_SetDPPParameters(b.handle, 0x1, nullptr), QARN_DGTZ_InvalidParam);
}

// Every register is written; the first failure is the result.
TEST_F(Pha, ParameterFailuresAreReported) {
    const TestBoard b = phaBoard();
    const DPP_PHA_Params p = phaParams(0);
    qarnsim_fail(b.sim, 'w', 0x1058, QARNComm_BusError, 1);
    qarnsim_fail(b.sim, 'w', 0x117C, QARNComm_Timeout, 1);
    EXPECT_EQ(CedarDPP_PHA_SetDPPParameters(b.handle, 0x3, &p), QARN_DGTZ_CommError);
    EXPECT_EQ(b.peek(0x1068), 200u);
    EXPECT_EQ(b.peek(0x1158), 100u);
    EXPECT_EQ(b.peek(0x107C), 10000u & 0xFF);

    // Without the polarity the channel control is left alone, the rest is
    // written.
    b.poke(0x1080, 0xAAAA);
    b.poke(0x1060, 0);
    qarnsim_fail(b.sim, 'r', 0x1080, QARNComm_BusError, 1);
    EXPECT_NE(CedarDPP_PHA_SetDPPParameters(b.handle, 0x1, &p), 0);
    EXPECT_EQ(b.peek(0x1080), 0xAAAAu);
    EXPECT_EQ(b.peek(0x1060), 40u);

    // The polarity reaches bit 16.
    ASSERT_EQ(QARN_DGTZ_SetChannelPulsePolarity(b.handle, 1, QARN_DGTZ_PULSE_NEGATIVE), 0);
    ASSERT_EQ(CedarDPP_PHA_SetDPPParameters(b.handle, 0x2, &p), 0);
    EXPECT_EQ(b.peek(0x1180) & (1u << 16), 1u << 16);
}

// ---------------------------------------------------------------------------
// Cedar record length, pre-trigger, acquisition mode

TEST_F(Pha, CedarRecordLengthAndBufferCode) {
    const struct {
        const char* what;
        uint32_t memoryCode;
        uint32_t samples;
        int result;
        uint32_t units, bufferCode;
    } cases[] = {
        // X = 2000, p = 3 (2000 / 8192 <= 1), Q = 0x100000 / 128 = 8192.
        {"1000 samples, memory code 1", 1, 1000, 0, 500, 7},
        {"X + 16 up to Q", 1, 4088, 0, 2044, 7},
        {"X + 16 beyond Q", 1, 4090, 0, 2045, 6},
        {"the next power", 1, 4097, 0, 2049, 6},
        {"odd samples round up", 1, 1001, 0, 501, 7},
        {"the memory limit", 1, 262144, 0, 131072, 0},
        {"beyond the limit", 1, 262145, QARN_DGTZ_InvalidParam, 0, 0},
        // Larger memory: U = 8192, W = 0x800000.
        {"1000 samples, memory code 4", 4, 1000, 0, 500, 7},
        {"beyond the larger limit", 4, 2097153, QARN_DGTZ_InvalidParam, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = phaBoard(QARN_DGTZ_FAMILY_CEDAR, kCedarPha, c.memoryCode);
        ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0x6), 0);
        const uint32_t organisation = b.peek(reg::kBufferOrganization);
        EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, c.samples, 5), c.result);
        EXPECT_EQ(b.peek(0x8020), c.units);
        if (c.result != 0) {
            EXPECT_EQ(b.peek(reg::kBufferOrganization), organisation);
            continue;
        }
        EXPECT_EQ(b.peek(reg::kBufferOrganization), c.bufferCode);
        uint32_t samples = 0;
        ASSERT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &samples, 0), QARN_DGTZ_Success);
        EXPECT_EQ(samples, 2 * c.units);  // from the lowest enabled channel
    }
}

TEST_F(Pha, CedarRecordLengthFailures) {
    const TestBoard b = phaBoard();
    uint32_t samples = 0;
    // No enabled channel has a record length to report.
    EXPECT_EQ(CedarDPP_PHA_GetRecordLength(b.handle, &samples), QARN_DGTZ_GenericError);
    qarnsim_fail(b.sim, 'w', 0x8020, QARNComm_BusError, 1);
    EXPECT_EQ(CedarDPP_PHA_SetRecordLength(b.handle, 100), QARN_DGTZ_CommError);
    qarnsim_fail(b.sim, 'w', reg::kBufferOrganization, QARNComm_BusError, 1);
    EXPECT_EQ(CedarDPP_PHA_SetRecordLength(b.handle, 100), QARN_DGTZ_CommError);
    // A planned aggregation follows the record length; a re-plan that
    // fails leaves the buffer organisation the record length set.
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0x1), 0);
    ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_List,
                                              QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
              0);
    ASSERT_EQ(QARN_DGTZ_SetDPPEventAggregation(b.handle, 0, 0), QARN_DGTZ_Success);
    const uint32_t planned = b.peek(reg::kBufferOrganization);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 1000, -1), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kBufferOrganization), planned);  // List mode: no samples
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0), QARN_DGTZ_GenericError);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 1000, -1), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kBufferOrganization), 7u);
}

TEST_F(Pha, CedarPreTrigger) {
    const TestBoard b = phaBoard();
    const struct {
        int32_t channel;
        uint32_t samples;
        int result;
        uint32_t address, units;
    } cases[] = {
        {3, 101, 0, 0x1338, 51},
        {3, 2046, 0, 0x1338, 1023},
        {3, 2047, QARN_DGTZ_InvalidParam, 0x1338, 1023},
        {3, 0xFFFFFFFF, QARN_DGTZ_InvalidParam, 0x1338, 1023},
        {-1, 64, 0, 0x8038, 32},
        {8, 10, 0, 0x8038, 5},  // not a channel of the board: every channel
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QARN_DGTZ_SetDPPPreTriggerSize(b.handle, c.channel, c.samples), c.result);
        EXPECT_EQ(b.peek(c.address), c.units);
    }
    uint32_t samples = 0xDEAD;
    EXPECT_EQ(QARN_DGTZ_GetDPPPreTriggerSize(b.handle, 0, &samples), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(samples, 0xDEADu);
    ASSERT_EQ(QARN_DGTZ_GetDPPPreTriggerSize(b.handle, -1, &samples), QARN_DGTZ_Success);
    EXPECT_EQ(samples, 10u);
}

TEST_F(Pha, CedarAcquisitionModeBits) {
    const TestBoard b = phaBoard();
    const struct {
        DPPAcqMode mode;
        int param;
        int result;
        uint32_t bits;  // 0x8000 bits 18..16 afterwards
        DPPAcqMode readMode;
        DPPSaveParam readParam;
    } cases[] = {
        {QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope, 2, 0, 0x1, QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope,
         QARN_DGTZ_DPP_SAVE_PARAM_None},
        {QARN_DGTZ_DPP_ACQ_MODE_List, 0, 0, 0x2, QARN_DGTZ_DPP_ACQ_MODE_List,
         QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly},
        {QARN_DGTZ_DPP_ACQ_MODE_List, 1, 0, 0x4, QARN_DGTZ_DPP_ACQ_MODE_List,
         QARN_DGTZ_DPP_SAVE_PARAM_EnergyOnly},
        {QARN_DGTZ_DPP_ACQ_MODE_List, 2, 0, 0x6, QARN_DGTZ_DPP_ACQ_MODE_List,
         QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime},
        {QARN_DGTZ_DPP_ACQ_MODE_Mixed, 0, 0, 0x3, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
         QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly},
        {QARN_DGTZ_DPP_ACQ_MODE_Mixed, 1, 0, 0x5, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
         QARN_DGTZ_DPP_SAVE_PARAM_EnergyOnly},
        {QARN_DGTZ_DPP_ACQ_MODE_Mixed, 2, 0, 0x7, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
         QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime},
        // Refused or ignored: the bits stay.
        {QARN_DGTZ_DPP_ACQ_MODE_List, 3, QARN_DGTZ_InvalidParam, 0x7, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
         QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime},
        {static_cast<DPPAcqMode>(3), 2, 0, 0x7, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
         QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << "/" << c.param);
        EXPECT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, c.mode,
                                                  static_cast<DPPSaveParam>(c.param)),
                  c.result);
        EXPECT_EQ((b.peek(reg::kBoardConfig) >> 16) & 7, c.bits);
        DPPAcqMode mode{};
        DPPSaveParam param{};
        ASSERT_EQ(QARN_DGTZ_GetDPPAcquisitionMode(b.handle, &mode, &param), QARN_DGTZ_Success);
        EXPECT_EQ(mode, c.readMode);
        EXPECT_EQ(param, c.readParam);
    }
    // Nothing stored: List with param 3.
    b.poke(reg::kBoardConfig, 0x100);
    DPPAcqMode mode{};
    DPPSaveParam param{};
    ASSERT_EQ(CedarDPP_PHA_GetAcquisitionMode(b.handle, &mode, &param), 0);
    EXPECT_EQ(mode, QARN_DGTZ_DPP_ACQ_MODE_List);
    EXPECT_EQ(param, QARN_DGTZ_DPP_SAVE_PARAM_None);
    qarnsim_fail(b.sim, 'r', reg::kBoardConfig, QARNComm_BusError, 1);
    EXPECT_EQ(CedarDPP_PHA_GetAcquisitionMode(b.handle, &mode, &param), QARN_DGTZ_CommError);
    qarnsim_fail(b.sim, 'w', reg::kBoardConfig, QARNComm_BusError, 1);
    EXPECT_EQ(CedarDPP_PHA_SetAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_List,
                                              QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly),
              QARN_DGTZ_CommError);
}

// ---------------------------------------------------------------------------
// Event lists, waveform records and the readout buffer

TEST_F(Pha, ListsRecordsAndBuffersAreSizedForTheFirmware) {
    for (uint32_t code : {kCedarPha, kEbonyPha}) {
        SCOPED_TRACE(code);
        qarnsim_clear();
        const int family = code == kCedarPha ? QARN_DGTZ_FAMILY_CEDAR : QARN_DGTZ_FAMILY_EBONY;
        const TestBoard b = phaBoard(family, code);
        ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0x5), 0);
        ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
                                                  QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
                  0);
        ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 96, 0), 0);
        ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 200, 2), 0);  // Cedar: every channel
        ASSERT_EQ(QARN_DGTZ_SetDPPEventAggregation(b.handle, 4, 0), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetMaxNumAggregatesBLT(b.handle, 3), QARN_DGTZ_Success);
        void* lists[QARN_DGTZ_MAX_DPP_CHANNELS];
        uint32_t bytes = 0;
        ASSERT_EQ(QARN_DGTZ_MallocDPPEvents(b.handle, lists, &bytes), QARN_DGTZ_Success);
        EXPECT_EQ(bytes, 2 * 12 * sizeof(DPP_PHA_Event));
        EXPECT_EQ(wavecore::sampleCapacity(lists[2]), 12u);
        EXPECT_EQ(lists[1], nullptr);
        ASSERT_EQ(QARN_DGTZ_FreeDPPEvents(b.handle, lists), QARN_DGTZ_Success);
        EXPECT_EQ(lists[0], nullptr);

        void* record = nullptr;
        ASSERT_EQ(QARN_DGTZ_MallocDPPWaveforms(b.handle, &record, &bytes), QARN_DGTZ_Success);
        EXPECT_EQ(bytes, 6 * 200 + sizeof(DPP_PHA_Waveforms));  // the longest record
        auto* w = static_cast<DPP_PHA_Waveforms*>(record);
        EXPECT_EQ(wavecore::sampleCapacity(w->DigitalTrace2), 200u);
        ASSERT_EQ(QARN_DGTZ_FreeDPPWaveforms(b.handle, record), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_FreeDPPWaveforms(b.handle, nullptr), QARN_DGTZ_Success);

        char* buffer = nullptr;
        ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &bytes), QARN_DGTZ_Success);
        EXPECT_GT(bytes, 3u * 4 * 2 * (200 / 2));
        EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
    }
}

// The common size rule on a Cedar board: per channel the events per
// aggregate of 0x1n34 x (samples / 2 + 3 words) + 2 words, the header, as
// many aggregates as one transfer carries.
TEST_F(Pha, CedarReadoutBufferSize) {
    const TestBoard b = phaBoard();
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0x3), 0);
    ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
                                              QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
              0);
    ASSERT_EQ(CedarDPP_PHA_SetRecordLength(b.handle, 100), 0);
    b.poke(0x1034, 10);
    b.poke(0x1134, 20);
    b.poke(reg::kMaxEventsPerBlt, 3);
    uint32_t bytes = 0;
    ASSERT_EQ(CedarDPP_PHA_MallocReadoutBuffer(b.handle, &bytes), 0);
    EXPECT_EQ(bytes, 3 * (16 + (10 * 53 * 4 + 8) + (20 * 53 * 4 + 8)) + 8);
}

}  // namespace
