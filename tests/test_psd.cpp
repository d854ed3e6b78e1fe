// The PSD firmware: channel-aggregate and waveform decoders on hand-written
// words, parameter programming, record length, pre-trigger, trigger mode and
// the readout-buffer sizes.
#include "acq_fixture.hpp"
#include "dpp_support.hpp"
#include "registers.hpp"

namespace {

using namespace dpp_test;
namespace reg = wavecore::reg;

// ---------------------------------------------------------------------------
// Channel aggregates

int decodeAlder(const Words& w, std::vector<DPP_PSD_Event>& events, int32_t* count) {
    // The vector's size is passed as the array's capacity, so a test sets how many events fit by
    // sizing the vector before the call.
    return AlderDPP_PSD_DecodeDPPAggregate(w.data(), static_cast<uint32_t>(w.size()), events.data(),
                                           static_cast<uint32_t>(events.size()), count);
}

TEST(PsdAggregate, TimeTagAndChargeEvents) {
    // Three events of two words: time tag, charge (long 31..16, flag 15,
    // short 14..0).
    const Words w = channelAggregate(kTimeTag | kCharge,
                                     {1000, 0x01F48064, 2000, 0xFFFF7FFF, 3000, 0x00000000});
    std::vector<DPP_PSD_Event> events(3);
    // Starts at a value no decode can produce, so the check below also proves that the count was
    // written.
    int32_t count = -1;
    ASSERT_EQ(decodeAlder(w, events, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(events[0].Format, kTimeTag | kCharge);
    EXPECT_EQ(events[0].TimeTag, 1000u);
    // The first charge word is 0x01F48064: the high half 0x01F4 is 500, and the low half 0x8064 is
    // the flag bit plus 0x64.
    EXPECT_EQ(events[0].ChargeShort, 0x64);
    EXPECT_EQ(events[0].ChargeLong, 500);
    // The flag stays at bit 15 and is not reduced to 1, so a set flag reads as -32768 in the
    // signed field. Test it against zero, not against 1.
    EXPECT_EQ(events[0].ChargeFlag, static_cast<int16_t>(0x8000));
    EXPECT_EQ(events[1].ChargeShort, 0x7FFF);
    EXPECT_EQ(events[1].ChargeLong, 0xFFFF);  // the whole 16-bit long charge
    EXPECT_EQ(events[1].ChargeFlag, 0);
    EXPECT_EQ(events[2].TimeTag, 3000u);
    // The format announces neither samples nor extras, so these members have to be null or zero in
    // each event.
    for (const auto& e : events) {
        EXPECT_EQ(e.Waveform, nullptr);
        EXPECT_EQ(e.ExtrasLow, 0);
        EXPECT_EQ(e.Extras, 0u);
    }
}

TEST(PsdAggregate, EveryItemInItsPlace) {
    // S = 1: four sample words between the time tag and the extras word.
    const uint32_t format = kTimeTag | kSamples | kExtras | kCharge | 1;
    // One event of 1 + 4 + 1 + 1 = 7 words, behind the two header words that hold the size and the
    // format.
    const Words w = channelAggregate(format, {77, 0xA1, 0xA2, 0xA3, 0xA4, 0xABCD1234, 0x00020001});
    std::vector<DPP_PSD_Event> events(1);
    int32_t count = 0;
    ASSERT_EQ(decodeAlder(w, events, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(events[0].TimeTag, 77u);
    // The event does not copy its samples: Waveform points into the aggregate itself, at w[3],
    // after two header words and the time tag. The aggregate has to outlive the events decoded
    // from it.
    ASSERT_EQ(events[0].Waveform, &w[3]);
    EXPECT_EQ(events[0].ExtrasLow, 0x234);  // Alder keeps 12 bits
    EXPECT_EQ(events[0].Extras, 0u);
    EXPECT_EQ(events[0].ChargeShort, 1);
    EXPECT_EQ(events[0].ChargeLong, 2);

    // Ebony keeps 16 bits and the whole word.
    std::vector<DPP_PSD_Event> even(1), odd(1);
    int32_t counts[2] = {};
    ASSERT_EQ(EbonyDPP_PSD_DecodeDPPAggregate(w.data(), static_cast<uint32_t>(w.size()),
                                              even.data(), 1, odd.data(), 1, counts),
              0);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(even[0].ExtrasLow, 0x1234);
    EXPECT_EQ(even[0].Extras, 0xABCD1234u);
}

// Sample words counted in the event size are skipped even when the flag
// says the events carry none: the next items are read where they lie.
TEST(PsdAggregate, SampleWordsWithoutTheFlagAreSkipped) {
    // Each event is six words: time tag, four sample words, charge. A decoder that trusted the
    // missing flag and did not skip would read 0xEE as the charge, and would look for the second
    // event in the wrong place.
    const Words w =
        channelAggregate(kTimeTag | kCharge | 1, {5, 0xEE, 0xEE, 0xEE, 0xEE, 0x00030002,  //
                                                  6, 0xEE, 0xEE, 0xEE, 0xEE, 0x00050004});
    std::vector<DPP_PSD_Event> events(2);
    int32_t count = 0;
    ASSERT_EQ(decodeAlder(w, events, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(events[1].TimeTag, 6u);
    EXPECT_EQ(events[1].ChargeShort, 4);
    EXPECT_EQ(events[1].ChargeLong, 5);
    EXPECT_EQ(events[1].Waveform, nullptr);
}

TEST(PsdAggregate, MalformedAggregatesAreRefused) {
    // Two events of two words behind the two header words, so the true size is 6. Word 0 holds the
    // marker bit and the size, word 1 the format; each case below spoils one of them or cuts the
    // words short.
    const Words good = channelAggregate(kTimeTag | kCharge, {1, 2, 3, 4});
    // Leaves the good aggregate as it is and returns an altered copy, so the cases do not affect
    // each other and the checks after the loop can still use it.
    auto with = [&](size_t index, uint32_t value) { return withWord(good, index, value); };
    const struct {
        const char* what;
        Words words;
        bool myrtle;
    } cases[] = {
        {"marker bit clear", with(0, 0x00000006), false},
        {"size below the header", with(0, 0x80000001), false},
        {"size beyond the words", with(0, 0x80000007), false},
        {"size not a whole number of events", with(0, 0x80000005), false},
        {"events of no words", with(1, 0), false},
        {"a single word", Words{0x80000006}, false},
        {"no words", Words{}, false},
        {"Myrtle: reserved bits set", with(0, 0x80400006), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Room for four events, more than the two in the good aggregate, so a refusal cannot come
        // from a full array.
        std::vector<DPP_PSD_Event> events(4);
        // A refused aggregate must leave the caller's count alone; 99 is there to show a stray
        // write.
        int32_t count = 99;
        const uint32_t n = static_cast<uint32_t>(c.words.size());
        const int result =
            c.myrtle ? MyrtleDPP_PSD_DecodeDPPAggregate(c.words.data(), n, events.data(), 4, &count)
                     : AlderDPP_PSD_DecodeDPPAggregate(c.words.data(), n, events.data(), 4, &count);
        EXPECT_EQ(result, QARN_DGTZ_InvalidEvent);
        EXPECT_EQ(count, 99);
    }
    // Myrtle's size field is wider than Alder's.
    std::vector<DPP_PSD_Event> events(2);
    int32_t count = 0;
    // The unaltered aggregate passes the Myrtle decoder, so the reserved-bits case above was
    // refused for its header and not for its contents.
    EXPECT_EQ(MyrtleDPP_PSD_DecodeDPPAggregate(good.data(), 6, events.data(), 2, &count), 0);
    EXPECT_EQ(count, 2);
    // More events than the array holds.
    EXPECT_EQ(AlderDPP_PSD_DecodeDPPAggregate(good.data(), 6, events.data(), 1, &count),
              QARN_DGTZ_InvalidEvent);
    // Ebony events need their time tag.
    const Words chargeOnly = channelAggregate(kCharge, {1, 2});
    int32_t counts[2];
    EXPECT_EQ(EbonyDPP_PSD_DecodeDPPAggregate(chargeOnly.data(), 4, events.data(), 2, events.data(),
                                              2, counts),
              QARN_DGTZ_InvalidEvent);
}

// ---------------------------------------------------------------------------
// Waveforms

// A waveform record with traces of `samples` samples, released at the end.
struct Waveforms {
    DPP_PSD_Waveforms w{};
    explicit Waveforms(size_t samples) {
        // The traces have to come from the library's allocator, because the decoders limit
        // themselves to the length a trace was allocated for and refuse memory they do not know.
        // The second argument matches the sample width: 2 bytes for analog, 1 for digital.
        w.AnalogTrace1 = static_cast<uint16_t*>(wavecore::allocateSamples(samples, 2));
        w.AnalogTrace2 = static_cast<uint16_t*>(wavecore::allocateSamples(samples, 2));
        for (uint8_t** t : {&w.DigitalTrace1, &w.DigitalTrace2, &w.DigitalTrace3, &w.DigitalTrace4})
            *t = static_cast<uint8_t*>(wavecore::allocateSamples(samples, 1));
    }
    ~Waveforms() {
        // Memory from allocateSamples goes back through freeSamples, which is its counterpart, and
        // not through free or delete.
        wavecore::freeSamples(w.AnalogTrace1);
        wavecore::freeSamples(w.AnalogTrace2);
        for (uint8_t* t : {w.DigitalTrace1, w.DigitalTrace2, w.DigitalTrace3, w.DigitalTrace4})
            wavecore::freeSamples(t);
    }
    // Copies the first SampleCount samples into ints so that they compare with a plain list and
    // print as numbers. The length comes from the last decode, so a wrong sample count fails the
    // comparison too.
    std::vector<int> analog(int trace) const {
        const uint16_t* a = trace == 1 ? w.AnalogTrace1 : w.AnalogTrace2;
        return {a, a + w.SampleCount};
    }
    std::vector<int> digital(int trace) const {
        const uint8_t* const traces[] = {w.DigitalTrace1, w.DigitalTrace2, w.DigitalTrace3,
                                         w.DigitalTrace4};
        // Traces are numbered from 1 as in the record's member names; the number is not checked,
        // so it must lie in 1..4.
        return {traces[trace - 1], traces[trace - 1] + w.SampleCount};
    }
};

// The event only borrows the sample words, so the vector has to outlive it and must not reallocate
// while the event is in use. Taking a non-const reference keeps a temporary from being passed.
DPP_PSD_Event eventWith(uint32_t format, Words& samples) {
    DPP_PSD_Event e{};
    e.Format = format;
    e.Waveform = samples.data();
    return e;
}

TEST(PsdWaveform, AlderSingleAndDualTrace) {
    // S = 1: eight samples in four words; digital bits 12..15 and 28..31.
    Words words{0x10020001 | 0x1000, 0x20040003 | 0x20000000, 0x00060005 | 0xC000,
                0x80080007 | 0x4000};
    // Alder's probe selections sit in the format word: the analog probe from bit 22, the first
    // digital probe from bit 16 and the second from bit 19.
    const uint32_t probes = (2u << 22) | (5u << 16) | (3u << 19);
    DPP_PSD_Event e = eventWith(kSamples | probes | 1, words);
    Waveforms r(8);
    ASSERT_EQ(AlderDPP_PSD_DecodeDPPWaveforms(&e, &r.w), 0);
    EXPECT_EQ(r.w.SampleCount, 8u);
    EXPECT_EQ(r.w.AnalogProbe, 2);
    EXPECT_EQ(r.w.DigitalProbe1, 5);
    EXPECT_EQ(r.w.DigitalProbe2, 3);
    // The low half of each word is the earlier sample. The bits above the 12-bit value must not
    // leak into it: the low half of the third word is 0xC005 and gives 5.
    EXPECT_EQ(r.analog(1), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // A single-trace event still fills the second analog trace, with zeros, so nothing from an
    // earlier decode remains in it.
    EXPECT_EQ(r.analog(2), std::vector<int>(8, 0));
    // Bits 12 to 15 of each half word go to digital traces 1 to 4. The first word is 0x10021001,
    // with bit 12 set in both halves, hence the two leading ones here.
    EXPECT_EQ(r.digital(1), (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.digital(2), (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(r.digital(3), (std::vector<int>{0, 0, 0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(r.digital(4), (std::vector<int>{0, 0, 0, 0, 1, 0, 0, 1}));

    e.Format |= kDual;
    ASSERT_EQ(AlderDPP_PSD_DecodeDPPWaveforms(&e, &r.w), 0);
    EXPECT_EQ(r.w.DualTrace, 1);
    // In dual-trace mode the high half of a word belongs to trace 1 and the low half to trace 2.
    // Each value is stored twice, so both traces keep eight entries: the first word holds 1 and 2
    // and gives 2, 2 here and 1, 1 in the other.
    EXPECT_EQ(r.analog(1), (std::vector<int>{2, 2, 4, 4, 6, 6, 8, 8}));
    EXPECT_EQ(r.analog(2), (std::vector<int>{1, 1, 3, 3, 5, 5, 7, 7}));
}

TEST(PsdWaveform, EbonySamplesAreFourteenBits) {
    // The low half 0x3FFF is the largest 14-bit value with both digital bits clear. The high half
    // 0x8001 is the value 1 with bit 15 set, which shows up as the second entry of digital trace
    // 2; bit 14 feeds digital trace 1.
    Words words{0x80013FFF, 0x40004001, 0, 0};
    DPP_PSD_Event e = eventWith(kSamples | 1, words);
    Waveforms r(8);
    ASSERT_EQ(EbonyDPP_PSD_DecodeDPPWaveforms(&e, &r.w), 0);
    EXPECT_EQ(r.analog(1), (std::vector<int>{0x3FFF, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.digital(1), (std::vector<int>{0, 0, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(r.digital(2), (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 0}));
    // Fourteen value bits leave room for two digital bits only, so traces 3 and 4 are zeroed.
    EXPECT_EQ(r.digital(3), std::vector<int>(8, 0));
    EXPECT_EQ(r.digital(4), std::vector<int>(8, 0));
}

// Packs three 10-bit samples, the earliest in the lowest bits, with the mark in bits 30 and 31.
// Nothing is masked, so a sample above 0x3FF would run into its neighbour.
uint32_t myrtleWord(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t mark = 0) {
    return s0 | s1 << 10 | s2 << 20 | mark << 30;
}

TEST(PsdWaveform, MyrtleTraces) {
    // Samples 1..12, the third of the second word marked.
    Words words{myrtleWord(1, 2, 3), myrtleWord(4, 5, 6, 3), myrtleWord(7, 8, 9),
                myrtleWord(10, 11, 12)};
    DPP_PSD_Event e = eventWith(kSamples | 1, words);
    Waveforms r(12);
    ASSERT_EQ(MyrtleDPP_PSD_DecodeDPPWaveforms(&e, &r.w), 0);
    EXPECT_EQ(r.w.SampleCount, 12u);
    EXPECT_EQ(r.analog(1), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // The mark counts from 1 within its word and 0 means no sample: mark 3 in the second word is
    // sample 3 + 3 = 6, at index 5.
    EXPECT_EQ(r.digital(1), (std::vector<int>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));

    // Dual trace: the samples alternate between the traces, each twice.
    e.Format |= kDual;
    ASSERT_EQ(MyrtleDPP_PSD_DecodeDPPWaveforms(&e, &r.w), 0);
    // The order differs from Alder's dual trace: here the first sample of a pair goes to trace 1
    // and the second to trace 2.
    EXPECT_EQ(r.analog(1), (std::vector<int>{1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11}));
    EXPECT_EQ(r.analog(2), (std::vector<int>{2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12}));

    // Digital probes on (format bit 18): bits 9 and 8 of each sample are two
    // digital traces, the analog value keeps 8 bits.
    words = {myrtleWord(0x301, 0x102, 0x203), 0, 0, 0};
    // Myrtle places its probe selections differently from Alder: the first digital probe starts at
    // bit 19 and the second at bit 22.
    e.Format = kSamples | (1u << 18) | (2u << 19) | (4u << 22) | 1;
    ASSERT_EQ(MyrtleDPP_PSD_DecodeDPPWaveforms(&e, &r.w), 0);
    EXPECT_EQ(r.w.DigitalProbe1, 2);
    EXPECT_EQ(r.w.DigitalProbe2, 4);
    // The 8 remaining bits are shifted up by two, which keeps the 10-bit scale: 0x301 holds 1 and
    // gives 4, 0x203 holds 3 and gives 12.
    EXPECT_EQ(r.analog(1)[0], 4);
    EXPECT_EQ(r.analog(1)[2], 12);
    // Bit 8 goes to digital trace 2 and bit 9 to digital trace 3. The first sample, 0x301, has
    // both set; 0x102 has only bit 8 and 0x203 only bit 9, which tells the two apart.
    EXPECT_EQ(r.digital(2)[0], 1);
    EXPECT_EQ(r.digital(3)[0], 1);
    EXPECT_EQ(r.digital(2)[1], 1);
    EXPECT_EQ(r.digital(3)[1], 0);
    EXPECT_EQ(r.digital(2)[2], 0);
    EXPECT_EQ(r.digital(3)[2], 1);
}

// The sample count comes from the data; the traces hold what they were
// allocated for.  A longer waveform fills them and reports -19.
TEST(PsdWaveform, TracesAreNeverOverfilled) {
    Words words(4 * 3, 0x00010001);  // S = 3: 24 two-sample words' worth
    DPP_PSD_Event alder = eventWith(kSamples | 3, words);
    // Ten samples are fewer than each decoder would produce from the twelve words: 24 for Alder
    // and Ebony, 36 for Myrtle. Ten is also no multiple of Myrtle's three samples a word, so the
    // limit falls inside a word.
    Waveforms r(10);
    EXPECT_EQ(AlderDPP_PSD_DecodeDPPWaveforms(&alder, &r.w), QARN_DGTZ_InvalidBuffer);
    // The count reports what was stored, not what the event held, so a caller who reads
    // SampleCount entries stays inside the traces even after the error.
    EXPECT_EQ(r.w.SampleCount, 10u);
    alder.Format |= kDual;
    EXPECT_EQ(EbonyDPP_PSD_DecodeDPPWaveforms(&alder, &r.w), QARN_DGTZ_InvalidBuffer);
    DPP_PSD_Event myrtle = eventWith(kSamples | kDual | 3, words);
    EXPECT_EQ(MyrtleDPP_PSD_DecodeDPPWaveforms(&myrtle, &r.w), QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(r.w.SampleCount, 10u);

    // A record whose traces the library did not allocate takes nothing.
    uint16_t a1[4], a2[4];
    uint8_t d[4][4];
    // The values are positional: five zeroed leading members, then the two analog and four digital
    // trace pointers in the order the structure declares them.
    DPP_PSD_Waveforms foreign{0, 0, 0, 0, 0, a1, a2, d[0], d[1], d[2], d[3]};
    EXPECT_EQ(AlderDPP_PSD_DecodeDPPWaveforms(&alder, &foreign), QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(foreign.SampleCount, 0u);

    // An event without samples decodes to an empty waveform.
    DPP_PSD_Event none{};
    // The size field is 5 but the samples flag is clear, and Waveform is null. The flag decides:
    // the null pointer is not followed, and the count of 10 left by the earlier decodes drops to
    // 0.
    none.Format = 5;
    EXPECT_EQ(AlderDPP_PSD_DecodeDPPWaveforms(&none, &r.w), 0);
    EXPECT_EQ(r.w.SampleCount, 0u);
}

// ---------------------------------------------------------------------------
// Registers

class Psd : public AcqTest {
  protected:
    // Each board gets the next link number, so one test can hold several boards open side by side.
    TestBoard psdBoard(int family, uint32_t code) {
        return board(dppDescription(family, code, 1, link_++));
    }
    int link_ = 0;
};

// Most values are deliberately wider than their register fields, so the register checks show what
// each family masks off. The low bits of Chan54 carry the channel number, which reveals a value
// written to the wrong channel.
DPP_PSD_Params sampleParams() {
    DPP_PSD_Params p{};
    p.Board8064 = 0xFFFFFFFF;
    p.Board8074 = 9;
    p.Board807C = 0x12345;
    p.PileUpRejection = 1;
    for (int c = 0; c < 16; ++c) {
        p.Chan54[c] = 0xFFFFF000 | static_cast<uint32_t>(c);
        p.Chan58[c] = 0xFFFF0000 | 100u;
        p.Chan5C[c] = 0x1FF;
        p.Chan60[c] = 0xFFFF;
        p.Chan6C[c] = 0x7FF;
        p.ChanCtlLow[c] = 0xF;
        p.ChanCtl20[c] = 0xF;
        p.ChanCtl17[c] = 1;
        p.ChanActive[c] = c % 2;  // odd channels active
    }
    return p;
}

TEST_F(Psd, ParametersReachTheirRegisters) {
    const struct {
        const char* what;
        int family;
        uint32_t code;
        // The control word collects several fields: 0x1720003 is bit 24 for an inactive channel,
        // three bits of ChanCtl20 at 20..22, ChanCtl17 at bit 17, and ChanCtlLow cut to two bits.
        // Ebony and Myrtle keep three low bits, and Myrtle has no bit 17.
        uint32_t board8064, chan60, control0;  // control of channel 0 (inactive, positive)
        bool writes807C;
        bool pileUp;
    } cases[] = {
        {"Alder", QARN_DGTZ_FAMILY_ALDER, kAlderPsd, 0xFFF, 0xFFF, 0x1720003, true, true},
        {"Ebony", QARN_DGTZ_FAMILY_EBONY, kEbonyPsd, 0x3FFF, 0xFFF, 0x1720007, true, true},
        {"Myrtle", QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd, 0x3FF, 0x7F, 0x1700007, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = psdBoard(c.family, c.code);
        // Polarity shares the channel control register with the DPP parameters. It is set first,
        // and on channel 1 only, to show that programming the parameters carries it over.
        ASSERT_EQ(QARN_DGTZ_SetChannelPulsePolarity(b.handle, 1, QARN_DGTZ_PULSE_NEGATIVE), 0);
        DPP_PSD_Params p = sampleParams();
        ASSERT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0x3, &p), QARN_DGTZ_Success);
        // Channel registers lie 0x100 apart, so 0x1054 and 0x1154 are the same setting for
        // channels 0 and 1. The upper bits of 0xFFFFF000 are dropped and only the channel number
        // remains.
        EXPECT_EQ(b.peek(0x1054), 0u);
        EXPECT_EQ(b.peek(0x1154), 1u);
        EXPECT_EQ(b.peek(0x1058), 100u);
        EXPECT_EQ(b.peek(0x105C), 0xFFu);
        EXPECT_EQ(b.peek(0x1060), c.chan60);
        EXPECT_EQ(b.peek(0x106C), 0x3FFu);
        EXPECT_EQ(b.peek(0x1080), c.control0);
        // Channel 1: active (bit 24 clear), negative polarity (bit 16).
        EXPECT_EQ(b.peek(0x1180), (c.control0 & ~(1u << 24)) | (1u << 16));
        EXPECT_EQ(b.peek(0x1254), 0u);  // not in the mask
        EXPECT_EQ(b.peek(0x8064), c.board8064);
        // 0x12345 is cut to 12 bits, giving 0x345. On Myrtle the register has to stay untouched.
        EXPECT_EQ(b.peek(0x807C), c.writes807C ? 0x345u : 0u);
        EXPECT_EQ(b.peek(0x8074), 2u);
        EXPECT_EQ((b.peek(reg::kBoardConfig) >> 22) & 1, c.pileUp ? 1u : 0u);
        EXPECT_EQ(b.peek(reg::kBoardConfig) & reg::kDppConfigBit8, reg::kDppConfigBit8);
    }
}

// The value is stored in units of eight, rounded up and limited to 1023: 9 gives 2, and 10000
// would give 1250 and is held at the limit. A negative value also ends at the limit, and INT32_MAX
// must not overflow while it is rounded.
TEST_F(Psd, Board8074Units) {
    const TestBoard b = psdBoard(QARN_DGTZ_FAMILY_ALDER, kAlderPsd);
    const struct {
        int32_t value;
        uint32_t written;
    } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {10000, 1023}, {-100, 1023}, {INT32_MAX, 1023}};
    DPP_PSD_Params p{};
    for (const auto& c : cases) {
        p.Board8074 = c.value;
        // An empty channel mask leaves only the board-wide registers to program, which is all this
        // test looks at.
        ASSERT_EQ(AlderDPP_PSD_SetDPPParameters(b.handle, 0, &p), 0);
        EXPECT_EQ(b.peek(0x8074), c.written) << c.value;
    }
}

// Every write is attempted; the first failure is the result.
TEST_F(Psd, ParameterFailuresAreReported) {
    const TestBoard b = psdBoard(QARN_DGTZ_FAMILY_ALDER, kAlderPsd);
    DPP_PSD_Params p = sampleParams();
    // Only one write, to channel 0, fails. The checks after it look at a later channel, a board
    // register and the board configuration to show that programming went on.
    qarnsim_fail(b.sim, 'w', 0x1058, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0x3, &p), QARN_DGTZ_CommError);
    EXPECT_EQ(b.peek(0x1158), 100u);
    EXPECT_EQ(b.peek(0x8074), 2u);
    EXPECT_EQ(b.peek(reg::kBoardConfig) & (1u << 22), 1u << 22);

    // Without the polarity the channel control is left alone.
    b.poke(0x1080, 0xAAAA);
    // The control register is read first to learn the polarity. If that read fails, writing anyway
    // could flip the channel's polarity, so the old content must survive.
    qarnsim_fail(b.sim, 'r', 0x1080, QARNComm_BusError, 1);
    EXPECT_NE(QARN_DGTZ_SetDPPParameters(b.handle, 0x1, &p), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(0x1080), 0xAAAAu);

    // A failed read of the board configuration never writes it back.
    b.poke(reg::kBoardConfig, 0x5);
    // Board configuration is changed by read, modify and write. Writing after a failed read would
    // replace bits that belong to other settings.
    qarnsim_fail(b.sim, 'r', reg::kBoardConfig, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0, &p), QARN_DGTZ_CommError);
    EXPECT_EQ(b.peek(reg::kBoardConfig), 0x5u);

    // Myrtle stops at a failed 0x8074 write.
    const TestBoard myrtle = psdBoard(QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd);
    myrtle.poke(reg::kBoardConfig, 0);
    qarnsim_fail(myrtle.sim, 'w', 0x8074, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_SetDPPParameters(myrtle.handle, 0, &p), QARN_DGTZ_CommError);
    // A complete run would have set kDppConfigBit8 here, so the zero shows that Myrtle returned
    // before it reached the board configuration.
    EXPECT_EQ(myrtle.peek(reg::kBoardConfig), 0u);
    EXPECT_EQ(QARN_DGTZ_SetDPPParameters(myrtle.handle, 0, nullptr), QARN_DGTZ_InvalidParam);
}

// The register counts blocks of samples. Alder uses blocks of 8 and rounds down, but never below
// one: 1001 gives 125 blocks, or 1000 samples. Ebony rounds up to 126 blocks, or 1008. Myrtle's
// blocks hold 12 samples: 84 blocks, also 1008. The limit is 4095 blocks, so Ebony already refuses
// 32761, which would round up to 4096.
TEST_F(Psd, RecordLengthPerFamily) {
    const struct {
        const char* what;
        int family;
        uint32_t code;
        uint32_t samples;
        int channel;
        int result;
        uint32_t address;  // register written
        uint32_t units;
        uint32_t readBack;
    } cases[] = {
        {"Alder below 8", QARN_DGTZ_FAMILY_ALDER, kAlderPsd, 7, 2, 0, 0x1220, 1, 8},
        {"Alder 1001", QARN_DGTZ_FAMILY_ALDER, kAlderPsd, 1001, 2, 0, 0x1220, 125, 1000},
        {"Alder every channel", QARN_DGTZ_FAMILY_ALDER, kAlderPsd, 800, 8, 0, 0x8020, 100, 800},
        {"Alder longest", QARN_DGTZ_FAMILY_ALDER, kAlderPsd, 32767, 0, 0, 0x1020, 4095, 32760},
        {"Alder too long", QARN_DGTZ_FAMILY_ALDER, kAlderPsd, 32768, 0, QARN_DGTZ_InvalidParam,
         0x1020, 0, 0},
        {"Ebony 1001", QARN_DGTZ_FAMILY_EBONY, kEbonyPsd, 1001, 4, 0, 0x1420, 126, 1008},
        {"Ebony odd channel", QARN_DGTZ_FAMILY_EBONY, kEbonyPsd, 1001, 5, QARN_DGTZ_InvalidParam,
         0x1520, 0, 0},
        {"Ebony too long", QARN_DGTZ_FAMILY_EBONY, kEbonyPsd, 32761, 0, QARN_DGTZ_InvalidParam,
         0x1020, 0, 0},
        {"Myrtle 1001", QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd, 1001, 1, 0, 0x1120, 84, 1008},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = psdBoard(c.family, c.code);
        EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, c.samples, c.channel), c.result);
        // For a refused length the expected value is 0: the check has to come before the register
        // is written.
        EXPECT_EQ(b.peek(c.address), c.units);
        if (c.result != 0) continue;
        uint32_t samples = 0;
        ASSERT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &samples, c.channel), QARN_DGTZ_Success);
        EXPECT_EQ(samples, c.readBack);
    }
    // Ebony: an odd channel reads its pair's length.
    qarnsim_clear();
    const TestBoard ebony = psdBoard(QARN_DGTZ_FAMILY_EBONY, kEbonyPsd);
    // Ebony keeps one length per channel pair, in the even channel's register. Setting it through
    // an odd channel is refused, as the table shows, but reading through one is allowed.
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(ebony.handle, 80, 6), QARN_DGTZ_Success);
    uint32_t samples = 0;
    ASSERT_EQ(QARN_DGTZ_GetRecordLength(ebony.handle, &samples, 7), QARN_DGTZ_Success);
    EXPECT_EQ(samples, 80u);
}

TEST_F(Psd, EbonyPhaReportsTheLongestPair) {
    const TestBoard b = psdBoard(QARN_DGTZ_FAMILY_EBONY, 0x8B);
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0x5), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 100, 0), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 300, 2), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 900, 4), QARN_DGTZ_Success);  // not enabled
    uint32_t samples = 0;
    ASSERT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &samples, -1), QARN_DGTZ_Success);
    // Channel -1 asks for the whole board. With channels 0 and 2 enabled the lengths are 104 and
    // 304 after rounding up to 8, and the longer wins; the 900 on channel 4 does not count.
    EXPECT_EQ(samples, 304u);
}

// Pre-trigger units are 1 sample on Alder, 4 on Ebony and 8 on Myrtle, rounded up, so the value
// read back may exceed the one asked for. Near 2^32 the rounding itself is the danger: 0xFFFFFFFF
// + 7 wraps to 6, which would pass as 0 units, so the range must hold before the addition.
TEST_F(Psd, PreTriggerPerFamily) {
    const struct {
        const char* what;
        int family;
        uint32_t code;
        int channel;
        uint32_t samples;
        int result;
        uint32_t address;
        uint32_t units;
        uint32_t readBack;
    } cases[] = {
        {"Alder", QARN_DGTZ_FAMILY_ALDER, kAlderPsd, 3, 511, 0, 0x1338, 511, 511},
        {"Alder beyond the limit", QARN_DGTZ_FAMILY_ALDER, kAlderPsd, 3, 512,
         QARN_DGTZ_InvalidParam, 0x1338, 0, 0},
        {"Ebony rounds up to 4", QARN_DGTZ_FAMILY_EBONY, kEbonyPsd, 9, 5, 0, 0x1938, 2, 8},
        {"Myrtle rounds up to 8", QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd, 0, 9, 0, 0x1038, 2, 16},
        {"Myrtle beyond the limit", QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd, 0, 8200,
         QARN_DGTZ_InvalidParam, 0x1038, 0, 0},
        {"Myrtle: no wrap near 2^32", QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd, 0, 0xFFFFFFFF,
         QARN_DGTZ_InvalidParam, 0x1038, 0, 0},
        {"every channel", QARN_DGTZ_FAMILY_ALDER, kAlderPsd, -1, 64, 0, 0x8038, 64, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = psdBoard(c.family, c.code);
        EXPECT_EQ(QARN_DGTZ_SetDPPPreTriggerSize(b.handle, c.channel, c.samples), c.result);
        EXPECT_EQ(b.peek(c.address), c.units);
        uint32_t samples = 0xDEAD;
        if (c.channel < 0) {
            // A channel outside the board has no pre-trigger to report.
            EXPECT_EQ(QARN_DGTZ_GetDPPPreTriggerSize(b.handle, c.channel, &samples),
                      QARN_DGTZ_InvalidChannel);
            // The failed call must not touch the output, hence the unusual starting value.
            EXPECT_EQ(samples, 0xDEADu);
        } else if (c.result == 0) {
            ASSERT_EQ(QARN_DGTZ_GetDPPPreTriggerSize(b.handle, c.channel, &samples), 0);
            EXPECT_EQ(samples, c.readBack);
        }
    }
}

TEST_F(Psd, TriggerModeAndPileUpRejection) {
    const TestBoard b = psdBoard(QARN_DGTZ_FAMILY_ALDER, kAlderPsd);
    b.poke(reg::kBoardConfig, 0);
    ASSERT_EQ(QARN_DGTZ_SetDPPTriggerMode(b.handle, 6), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kBoardConfig), 0x200104u);  // mode & 3 in bits 21..20, bits 8 and 2
    int32_t mode = -1;
    ASSERT_EQ(QARN_DGTZ_GetDPPTriggerMode(b.handle, &mode), QARN_DGTZ_Success);
    // The getter returns only the two stored bits: 6 & 3 is 2, so a mode above 3 does not read
    // back as it was given.
    EXPECT_EQ(mode, 2);
    // Mode 0 leaves bit 2 as it was.
    ASSERT_EQ(QARN_DGTZ_SetDPPTriggerMode(b.handle, 0), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kBoardConfig), 0x104u);

    // Any nonzero argument means on. Were the 5 shifted into place as it is, it would also set bit
    // 24 and disturb a neighbouring setting.
    ASSERT_EQ(AlderDPP_PSD_SetPURRejectionEnabled(b.handle, 5), 0);
    EXPECT_EQ(b.peek(reg::kBoardConfig) & (1u << 22), 1u << 22);
    ASSERT_EQ(AlderDPP_PSD_SetPURRejectionEnabled(b.handle, 0), 0);
    EXPECT_EQ(b.peek(reg::kBoardConfig) & (1u << 22), 0u);
    EXPECT_EQ(MyrtleDPP_PSD_SetPURRejectionEnabled(b.handle, 1), QARN_DGTZ_FunctionNotAllowed);
}

// ---------------------------------------------------------------------------
// Readout-buffer sizes

TEST_F(Psd, ReadoutBufferSizes) {
    // Alder: one block transfer of the largest board aggregate.
    const TestBoard alder = psdBoard(QARN_DGTZ_FAMILY_ALDER, kAlderPsd);
    // The size depends on enabled channels, acquisition mode, record length and events per
    // aggregate, so all of these are set before the buffer is requested.
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(alder.handle, 0x3), 0);
    ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(alder.handle, QARN_DGTZ_DPP_ACQ_MODE_List,
                                              QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
              0);
    uint32_t bytes = 0;
    ASSERT_EQ(COMMON_GetEventSize(alder.handle, 0, &bytes), 0);
    EXPECT_EQ(bytes, 12u);
    ASSERT_EQ(COMMON_GetEventSize(alder.handle, 2, &bytes), 0);
    EXPECT_EQ(bytes, 0u);  // not enabled
    ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(alder.handle, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
                                              QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
              0);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(alder.handle, 96, 0), 0);
    ASSERT_EQ(COMMON_GetEventSize(alder.handle, 0, &bytes), 0);
    // 96 samples at two per word are 48 words, plus the three words a list event already needs: 51
    // words, or 204 bytes.
    EXPECT_EQ(bytes, (48u + 3) * 4);
    alder.poke(0x1034, 10);
    alder.poke(0x1134, 20);
    alder.poke(reg::kMaxEventsPerBlt, 3);
    char* buffer = nullptr;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(alder.handle, &buffer, &bytes), 0);
    // Channel 1's record length is 0: three words an event.
    EXPECT_EQ(bytes, 3 * (16 + (10 * 204 + 8) + (20 * 12 + 8)) + 8);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), 0);

    // Ebony: per enabled channel the words of bits 16..19, the events per
    // aggregate and the aggregate header.
    const TestBoard ebony = psdBoard(QARN_DGTZ_FAMILY_EBONY, kEbonyPsd);
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(ebony.handle, 0x3), 0);
    ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(ebony.handle, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
                                              QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
              0);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(ebony.handle, 1000, 0), 0);
    ebony.poke(0x1034, 4);
    ebony.poke(0x1134, 5);
    ebony.poke(reg::kMaxEventsPerBlt, 2);
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(ebony.handle, &buffer, &bytes), 0);
    // In words: an event is 1000 / 2 + 3 = 503, each channel adds a two-word header and each board
    // aggregate four more. That is 2014 + 2517 + 4 = 4535 words, times 2 aggregates and 4 bytes,
    // or 36280. Channel 1 has no length of its own and uses that of its pair, set through channel
    // 0.
    EXPECT_EQ(bytes, 4 * 2 * ((503 * 4 + 2) + (503 * 5 + 2) + 4));
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), 0);

    // A size beyond 32 bits is refused, not wrapped.
    ebony.poke(reg::kMaxEventsPerBlt, 0xFFFF);
    ebony.poke(0x1034, 0x3FF);
    ebony.poke(0x1134, 0x3FF);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(ebony.handle, 32000, 0), 0);
    EXPECT_EQ(EbonyDPP_PSD_MallocReadoutBuffer(ebony.handle, &bytes), QARN_DGTZ_OutOfMemory);
}

}  // namespace
