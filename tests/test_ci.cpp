// The CI firmware of Alder boards: the charge saturation, channel aggregates
// on hand-written words, parameters, record length, pre-trigger and its own
// acquisition-mode routine.
#include "acq_fixture.hpp"
#include "dpp_support.hpp"
#include "registers.hpp"

namespace {

using namespace dpp_test;
namespace reg = wavecore::reg;
using CiLists = EventLists<DPP_CI_Event>;

// The vector's size is passed as the capacity, so a test limits the decoder simply by how many
// events it allocates.
int decodeCi(const Words& w, std::vector<DPP_CI_Event>& events, int32_t* count) {
    return AlderDPP_CI_DecodeDPPAggregate(w.data(), static_cast<uint32_t>(w.size()), events.data(),
                                          static_cast<uint32_t>(events.size()), count);
}

// The charge word holds a 23-bit two's-complement charge; the event keeps
// it in 16 bits, saturated.
TEST(CiAggregate, ChargesSaturateToSixteenBits) {
    // For a charge with bit 22 set, the value is the 23-bit number minus 0x800000: 0x7F8000 gives
    // -32768 and still fits, while 0x7F7FFF gives -32769 and is held at -32768.
    const struct {
        uint32_t word;
        int charge;
    } cases[] = {
        {0x003FFF, 16383},
        {0x007FFF, 32767},   // the largest that fits
        {0x008000, 0x7FFF},  // one more saturates
        {0x3FFFFF, 0x7FFF},  // the largest 23-bit charge
        {0x7FFFFF, -1},      // all ones in bits 22..0
        {0x7F8000, -32768},  // the most negative that fits
        {0x7F7FFF, -32768},  // one less saturates
        {0x400000, -32768},  // the most negative 23-bit charge
        {0x000000, 0},
        {0xFF003FFF, 16383},  // bits above 22 are not the charge's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        // With the charge as the only item an event is one word long, so the aggregate is two
        // header words followed by the case's word.
        const Words w = channelAggregate(kCharge, {c.word});
        std::vector<DPP_CI_Event> events(1);
        int32_t count = 0;
        ASSERT_EQ(decodeCi(w, events, &count), 0);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(events[0].Charge, c.charge);
    }
}

TEST(CiAggregate, EveryItemInItsPlace) {
    // S = 1: four sample words between the time tag and the extras word.
    const uint32_t format = kTimeTag | kSamples | kExtras | kCharge | 1;
    const Words w = channelAggregate(format, {77, 1, 2, 3, 4, 0xABCD1234, 0x0000FF,  //
                                              88, 5, 6, 7, 8, 0x00000FFF, 0x7FFFFE});
    // Each event takes 7 words: time tag, four sample words, extras and charge. After the two
    // header words the events start at w[2] and w[9], which puts their samples at w[3] and w[10].
    std::vector<DPP_CI_Event> events(2);
    int32_t count = 0;
    ASSERT_EQ(decodeCi(w, events, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(events[0].Format, format);
    EXPECT_EQ(events[0].TimeTag, 77u);
    // The event points into the aggregate and holds no copy of the samples, so the word buffer
    // must outlive any use of the waveform.
    EXPECT_EQ(events[0].Waveform, &w[3]);
    // Only the low twelve bits of the extras word are kept: 0xABCD1234 gives 0x234.
    EXPECT_EQ(events[0].ExtrasLow, 0x234);
    EXPECT_EQ(events[0].Charge, 0xFF);
    EXPECT_EQ(events[1].TimeTag, 88u);
    EXPECT_EQ(events[1].Waveform, &w[10]);
    EXPECT_EQ(events[1].ExtrasLow, 0xFFF);
    EXPECT_EQ(events[1].Charge, -2);

    // Without the flags the items are 0, the sample words skipped.
    const Words bare = channelAggregate(kTimeTag | 1, {5, 0xEE, 0xEE, 0xEE, 0xEE});
    // The events still hold the values of the previous decode, so the zeros and the null pointer
    // below show that the decoder overwrites absent items instead of leaving old ones behind.
    ASSERT_EQ(decodeCi(bare, events, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(events[0].TimeTag, 5u);
    EXPECT_EQ(events[0].Waveform, nullptr);
    EXPECT_EQ(events[0].Charge, 0);
    EXPECT_EQ(events[0].ExtrasLow, 0);
}

TEST(CiAggregate, MalformedAggregatesAreRefused) {
    // Six words in all: two of header, then two events of time tag and charge. Each case below
    // spoils one property of this aggregate or of the limits passed with it.
    const Words good = channelAggregate(kTimeTag | kCharge, {1, 2, 3, 4});
    // Works on a copy, so the cases do not affect one another. For example, a size of 5 leaves
    // three words after the header, which two-word events cannot fill evenly.
    auto with = [&](size_t index, uint32_t value) { return withWord(good, index, value); };
    const struct {
        const char* what;
        Words words;
        uint32_t readable;
        uint32_t capacity;
    } cases[] = {
        {"marker bit clear", with(0, 6), 6, 4},
        {"size below the header", with(0, 0x80000001), 6, 4},
        {"size beyond the readable words", good, 5, 4},
        {"size not a whole number of events", with(0, 0x80000005), 6, 4},
        {"events of no words", with(1, 0), 6, 4},
        {"more events than the array holds", good, 6, 1},
        {"a single word", Words{0x80000006}, 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DPP_CI_Event> events(4);
        // The value 99 can only survive if a refused aggregate leaves the count alone, so callers
        // must look at the result before the count.
        int32_t count = 99;
        EXPECT_EQ(AlderDPP_CI_DecodeDPPAggregate(c.words.data(), c.readable, events.data(),
                                                 c.capacity, &count),
                  QARN_DGTZ_InvalidEvent);
        EXPECT_EQ(count, 99);
    }
    // Missing data counts as a bad event, but a missing count pointer is a bad parameter, even
    // with a good aggregate.
    int32_t count = 0;
    EXPECT_EQ(AlderDPP_CI_DecodeDPPAggregate(nullptr, 6, nullptr, 0, &count),
              QARN_DGTZ_InvalidEvent);
    EXPECT_EQ(AlderDPP_CI_DecodeDPPAggregate(good.data(), 6, nullptr, 0, nullptr),
              QARN_DGTZ_InvalidParam);
}

// The waveform words are the Alder PSD ones, into a PSD waveform record.
TEST(CiWaveform, AlderSampleWords) {
    // Each word carries two samples, the earlier one in its low half. The top bits of a half are
    // digital traces: 0x1002 is sample value 2 with the first trace's bit set.
    Words words{0x10020001, 0x20040003 | 0x20000000, 0x00060005, 0x00080007};
    DPP_CI_Event e{};
    // The format selects what the record reports: bit 22 becomes the analog probe, the 4 at bit 16
    // the first digital probe, and the low 1 stands for four words, thus 8 samples.
    e.Format = kSamples | (1u << 22) | (4u << 16) | 1;
    e.Waveform = words.data();
    DPP_PSD_Waveforms w{};
    // The decoder fills arrays that the caller provides, here with room for exactly 8 samples
    // each. They come from the library's own allocator and go back through its matching free
    // function.
    w.AnalogTrace1 = static_cast<uint16_t*>(wavecore::allocateSamples(8, 2));
    w.AnalogTrace2 = static_cast<uint16_t*>(wavecore::allocateSamples(8, 2));
    for (uint8_t** t : {&w.DigitalTrace1, &w.DigitalTrace2, &w.DigitalTrace3, &w.DigitalTrace4})
        *t = static_cast<uint8_t*>(wavecore::allocateSamples(8, 1));
    ASSERT_EQ(AlderDPP_CI_DecodeDPPWaveforms(&e, &w), 0);
    EXPECT_EQ(w.SampleCount, 8u);
    EXPECT_EQ(w.AnalogProbe, 1);
    EXPECT_EQ(w.DigitalProbe1, 4);
    // Values 1 to 8 come out clean, which shows that the digital bits are stripped from the analog
    // samples.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(w.AnalogTrace1[i], i + 1);
    EXPECT_EQ(w.DigitalTrace1[1], 1);  // bit 28 of the first word
    EXPECT_EQ(w.DigitalTrace2[3], 1);  // bit 29 of the second
    EXPECT_EQ(AlderDPP_CI_DecodeDPPWaveforms(nullptr, &w), QARN_DGTZ_InvalidParam);
    wavecore::freeSamples(w.AnalogTrace1);
    wavecore::freeSamples(w.AnalogTrace2);
    for (uint8_t* t : {w.DigitalTrace1, w.DigitalTrace2, w.DigitalTrace3, w.DigitalTrace4})
        wavecore::freeSamples(t);
}

// ---------------------------------------------------------------------------
// Registers

class Ci : public AcqTest {
  protected:
    // Each call takes the next link number, so a test can create several boards without two of
    // them sharing a link.
    TestBoard ciBoard(uint32_t minor = 0x10) {
        QarnSimBoard d = dppDescription(QARN_DGTZ_FAMILY_ALDER, kAlderCi, 1, link_++);
        d.firmwareRevision = firmwareWord(kAlderCi, minor);
        return board(d);
    }
    int link_ = 0;
};

DPP_CI_Params ciParams() {
    DPP_CI_Params p{};
    // Most values here are wider than the fields they go to, so that the tests can see the surplus
    // bits being cut off: 0x1FF has to arrive as 0xFF.
    p.Board8064 = 0xFFFFFFFF;
    p.Board8074 = 129;
    for (int c = 0; c < 8; ++c) {
        p.Chan58[c] = 0xFFFF0000 | 100u;
        p.Chan5C[c] = 0x1FF;
        p.Chan60[c] = 0xFFFF;
        p.Chan6C[c] = 0x7FF;
        p.ChanCtlLow[c] = 0xF;
        p.ChanCtl20[c] = 0xF;
        p.ChanCtl17[c] = 3;
        p.ChanActive[c] = c % 2;  // odd channels active
    }
    return p;
}

TEST_F(Ci, ParametersReachTheirRegisters) {
    const TestBoard b = ciBoard();
    // The polarity is set first because it shares the channel's control register with these
    // parameters. Its bit 16 must still be there after they are written.
    ASSERT_EQ(QARN_DGTZ_SetChannelPulsePolarity(b.handle, 1, QARN_DGTZ_PULSE_NEGATIVE), 0);
    DPP_CI_Params p = ciParams();
    // Mask 0x3 selects channels 0 and 1; channel 2 stays at zero although the structure holds
    // values for it.
    ASSERT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, 0x3, &p), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(0x1058), 100u);
    EXPECT_EQ(b.peek(0x105C), 0xFFu);
    EXPECT_EQ(b.peek(0x1060), 0xFFFu);
    EXPECT_EQ(b.peek(0x106C), 0xFFu);
    // Channel 0: inactive (bit 24), ChanCtlLow & 3, bit 17, ChanCtl20 & 7.
    EXPECT_EQ(b.peek(0x1080), 0x1720003u);
    // Made up of 7 at bit 20, bit 17, the polarity in bit 16 and 3 in the low bits. Only the
    // lowest bit of ChanCtl17 counts: the full 3 would also have set bit 18.
    EXPECT_EQ(b.peek(0x1180), 0x0730003u);  // active, negative polarity
    EXPECT_EQ(b.peek(0x1258), 0u);          // not in the mask
    EXPECT_EQ(b.peek(0x8064), 0xFFFu);
    // 129 is one more than a full unit of 128, so it is rounded up to 2.
    EXPECT_EQ(b.peek(0x8074), 2u);
}

TEST_F(Ci, Board8074InUnitsOf128) {
    const TestBoard b = ciBoard();
    const struct {
        int32_t value;
        uint32_t written;
    } cases[] = {{0, 0},       {1, 1},   {128, 1},  {129, 2},       {1920, 15},
                 {1921, 15},   {5000, 15}, {-100, 0}, {-1000, 15}, {INT32_MAX, 15}};
    DPP_CI_Params p{};
    // Positive values round up to whole units and stop at 15: 1920 is exactly 15 units, and 1921
    // would need 16 but stays at 15.
    for (const auto& c : cases) {
        p.Board8074 = c.value;
        // An empty channel mask still programs the board-wide registers, so these can be tested
        // without touching any channel.
        ASSERT_EQ(AlderDPP_CI_SetDPPParameters(b.handle, 0, &p), 0);
        EXPECT_EQ(b.peek(0x8074), c.written) << c.value;
    }
}

// The first failure stops the programming.
TEST_F(Ci, TheFirstFailureStops) {
    const TestBoard b = ciBoard();
    DPP_CI_Params p = ciParams();
    // Failing in the middle of channel 0 exposes the order of the writes: 0x1058 is already done,
    // while 0x106C, channel 1 and the board-wide registers have not been reached. Nothing is
    // rolled back, so a failed call leaves the board partly programmed.
    qarnsim_fail(b.sim, 'w', 0x1060, QARNComm_BusError, 1);
    EXPECT_EQ(AlderDPP_CI_SetDPPParameters(b.handle, 0x3, &p), QARN_DGTZ_CommError);
    EXPECT_EQ(b.peek(0x1058), 100u);
    EXPECT_EQ(b.peek(0x106C), 0u);
    EXPECT_EQ(b.peek(0x1158), 0u);
    EXPECT_EQ(b.peek(0x8074), 0u);
    // The control register is read before it is written, to keep the bits that belong to others.
    // If that read fails, the write must not happen, as it would be based on an unknown value.
    qarnsim_fail(b.sim, 'r', 0x1080, QARNComm_BusError, 1);
    EXPECT_NE(AlderDPP_CI_SetDPPParameters(b.handle, 0x1, &p), 0);
    EXPECT_EQ(b.peek(0x1080), 0u);
    EXPECT_EQ(b.peek(0x8064), 0u);
    // Mask 0 skips the channels, so the call reaches this last register directly.
    qarnsim_fail(b.sim, 'w', 0x8074, QARNComm_BusError, 1);
    EXPECT_EQ(AlderDPP_CI_SetDPPParameters(b.handle, 0, &p), QARN_DGTZ_CommError);
    EXPECT_EQ(AlderDPP_CI_SetDPPParameters(b.handle, 0, nullptr), QARN_DGTZ_InvalidParam);
}

TEST_F(Ci, RecordLengthForEveryChannel) {
    const struct {
        uint32_t samples;
        int result;
        uint32_t units;
        uint32_t readBack;
    } cases[] = {
        {0, 0, 1, 8},
        {7, 0, 1, 8},
        {1001, 0, 125, 1000},
        {32767, 0, 4095, 32760},
        {32768, QARN_DGTZ_InvalidParam, 4095, 32760},  // 4096 units would wrap to 0
        {0xFFFFFFFF, QARN_DGTZ_InvalidParam, 4095, 32760},
    };
    const TestBoard b = ciBoard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        // Lengths are stored in units of 8 samples, rounded down but at least one: 1001 gives 125
        // units, read back as 1000. The channel number makes no difference, since channel 3 is set
        // and channel 5 read, both through the board-wide register.
        EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, c.samples, 3), c.result);
        // A refused length must leave the register alone, so the last two rows expect the 4095
        // written by the row before them. Their order in the table therefore matters.
        EXPECT_EQ(b.peek(0x8020), c.units);
        uint32_t samples = 0;
        ASSERT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &samples, 5), QARN_DGTZ_Success);
        EXPECT_EQ(samples, c.readBack);
    }
}

TEST_F(Ci, OnlyTheBoardWidePreTrigger) {
    const TestBoard b = ciBoard();
    // Channel -1 addresses the whole board. A real channel number is refused before anything is
    // written.
    EXPECT_EQ(QARN_DGTZ_SetDPPPreTriggerSize(b.handle, 0, 100), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(b.peek(0x8038), 0u);
    ASSERT_EQ(QARN_DGTZ_SetDPPPreTriggerSize(b.handle, -1, 100), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(0x8038), 100u);
    // 511 is the largest accepted value. 512 is refused rather than cut down, and the earlier 100
    // stays in place.
    EXPECT_EQ(QARN_DGTZ_SetDPPPreTriggerSize(b.handle, -1, 512), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(b.peek(0x8038), 100u);
    ASSERT_EQ(QARN_DGTZ_SetDPPPreTriggerSize(b.handle, -1, 511), QARN_DGTZ_Success);
    uint32_t samples = 0;
    EXPECT_EQ(QARN_DGTZ_GetDPPPreTriggerSize(b.handle, 2, &samples), QARN_DGTZ_InvalidChannel);
    ASSERT_EQ(QARN_DGTZ_GetDPPPreTriggerSize(b.handle, -1, &samples), QARN_DGTZ_Success);
    EXPECT_EQ(samples, 511u);
}

TEST_F(Ci, OwnAcquisitionModeRoutine) {
    const TestBoard b = ciBoard();
    // Bit 16 is preset so that list mode has something to clear; mixed mode then has to set it
    // again.
    b.poke(reg::kBoardConfig, 0x10000);
    qarnsim_log_clear(b.sim);
    EXPECT_EQ(AlderDPP_CI_SetAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_List, 0),
              QARN_DGTZ_InvalidParam);
    EXPECT_EQ(AlderDPP_CI_SetAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope, 4),
              QARN_DGTZ_InvalidParam);
    // An empty log proves that the arguments are checked before the first register access, reads
    // included.
    EXPECT_EQ(qarnsim_log_size(b.sim), 0);  // the board untouched
    ASSERT_EQ(AlderDPP_CI_SetAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_List, 4), 0);
    EXPECT_EQ(b.peek(reg::kBoardConfig), 0u);
    ASSERT_EQ(AlderDPP_CI_SetAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_Mixed, 4), 0);
    EXPECT_EQ(b.peek(reg::kBoardConfig), 0x10000u);
    // The routine reads the configuration, changes it and writes it back. Each half has its own
    // failure code, in place of the translated link status.
    qarnsim_fail(b.sim, 'r', reg::kBoardConfig, QARNComm_BusError, 1);
    EXPECT_EQ(AlderDPP_CI_SetAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_List, 4),
              QARN_DGTZ_ReadRegisterFail);
    qarnsim_fail(b.sim, 'w', reg::kBoardConfig, QARNComm_BusError, 1);
    EXPECT_EQ(AlderDPP_CI_SetAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_List, 4),
              QARN_DGTZ_WriteRegisterFail);

    // The generic setter takes the PSD routine for CI boards.
    ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_List,
                                              QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
              QARN_DGTZ_Success);
    // Bit 16 is clear for list mode, but bits 18 and 19 are set. The CI routine above left the
    // whole register at 0 for the same mode, so this value tells the two routines apart.
    EXPECT_EQ((b.peek(reg::kBoardConfig) >> 16) & 0xF, 0xCu);
}

// The event lists hold CI records, the waveform record is the PSD one.
TEST_F(Ci, ListsAndWaveformRecords) {
    const TestBoard b = ciBoard();
    // Mask 0x9 enables channels 0 and 3, which leaves a gap in the channel numbers.
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0x9), 0);
    ASSERT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
                                              QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
              0);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 64, -1), 0);
    ASSERT_EQ(QARN_DGTZ_SetDPPEventAggregation(b.handle, 5, 0), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetMaxNumAggregatesBLT(b.handle, 2), QARN_DGTZ_Success);
    void* lists[QARN_DGTZ_MAX_DPP_CHANNELS];
    uint32_t bytes = 0;
    ASSERT_EQ(QARN_DGTZ_MallocDPPEvents(b.handle, lists, &bytes), QARN_DGTZ_Success);
    // 5 events per aggregate times 2 aggregates per transfer makes room for 10 events in each of
    // the two enabled channels.
    EXPECT_EQ(bytes, 2 * 10 * sizeof(DPP_CI_Event));
    // Lists are indexed by channel number and not packed, so the second enabled channel is found
    // at index 3.
    EXPECT_EQ(wavecore::sampleCapacity(lists[3]), 10u);
    ASSERT_EQ(QARN_DGTZ_FreeDPPEvents(b.handle, lists), QARN_DGTZ_Success);
    void* record = nullptr;
    ASSERT_EQ(QARN_DGTZ_MallocDPPWaveforms(b.handle, &record, &bytes), QARN_DGTZ_Success);
    // Each sample takes 8 bytes: two analog traces of 2 bytes and four digital traces of 1 byte.
    // For 64 samples that is 512 bytes plus the record itself.
    EXPECT_EQ(bytes, 8 * 64 + sizeof(DPP_PSD_Waveforms));
    ASSERT_EQ(QARN_DGTZ_FreeDPPWaveforms(b.handle, record), QARN_DGTZ_Success);
}

}  // namespace
