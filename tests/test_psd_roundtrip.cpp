// PSD boards end to end on the simulated bus: configure, acquire, read,
// decode, and compare every event with what the simulated board generated.
#include <cmath>
#include <cstring>
#include <deque>

#include "acq_fixture.hpp"
#include "dpp_support.hpp"

namespace {

using namespace dpp_test;

// The events of each channel that the library decoded from one run.
struct Decoded {
    std::vector<std::vector<DPP_PSD_Event>> events;  // per channel
    std::vector<std::vector<DPP_PSD_Waveforms>> waveforms;
    int reads = 0;
};

class PsdRoundTrip : public AcqTest {
  protected:
    struct Setup {
        int family;
        uint32_t code;
        uint32_t channels;  // enable mask
        DPPAcqMode mode;
        uint32_t recordLength;
        uint32_t preTrigger;
        int32_t eventsPerAggregate;
    };

    TestBoard open(const Setup& s) {
        const TestBoard b = board(dppDescription(s.family, s.code, 1, 0));
        DPP_PSD_Params p{};
        for (int c = 0; c < 16; ++c) {
            p.Chan54[c] = 16;   // short gate
            p.Chan58[c] = 120;  // long gate
            p.Chan5C[c] = 4;    // gates open 4 samples before the trigger
            p.Chan60[c] = 0;    // every pulse triggers
            p.ChanCtlLow[c] = 1;
            p.ChanActive[c] = 1;
        }
        EXPECT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, s.channels), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, s.channels, &p), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetDPPAcquisitionMode(b.handle, s.mode,
                                                  QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
                  QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, s.recordLength, -1), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetDPPPreTriggerSize(b.handle, -1, s.preTrigger), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetDPPEventAggregation(b.handle, s.eventsPerAggregate, 0),
                  QARN_DGTZ_Success);
        return b;
    }

    // Reads the board until it is empty, decoding every transfer (and the
    // waveform of every event in Oscilloscope and Mixed mode).
    Decoded readAll(const TestBoard& b, bool waveforms) {
        Decoded run;
        const int channels = b.record().Channels;
        run.events.resize(static_cast<size_t>(channels));
        run.waveforms.resize(static_cast<size_t>(channels));
        run.reads = readEveryEvent<DPP_PSD_Event>(
            b, waveforms, [&](size_t c, const DPP_PSD_Event& event, const void* record) {
                run.events[c].push_back(event);
                if (record == nullptr) return;
                copies_.emplace_back(*static_cast<const DPP_PSD_Waveforms*>(record));
                run.waveforms[c].push_back(copies_.back().view());
            });
        return run;
    }

    static std::vector<QarnSimDppEvent> generated(const TestBoard& b, int channel) {
        std::vector<QarnSimDppEvent> events(QarnSimDppEventsMax);
        const int n = qarnsim_dpp_events(b.sim, channel, events.data(), events.size());
        EXPECT_GE(n, 0);
        events.resize(static_cast<size_t>(std::max(n, 0)));
        return events;
    }
    static constexpr size_t QarnSimDppEventsMax = 4096;

    // A decoded waveform whose traces outlive the record they came from.
    struct TraceCopy {
        std::vector<uint16_t> a1, a2;
        std::vector<uint8_t> d[4];
        DPP_PSD_Waveforms header;
        explicit TraceCopy(const DPP_PSD_Waveforms& w) : header(w) {
            const size_t n = w.SampleCount;
            a1.assign(w.AnalogTrace1, w.AnalogTrace1 + n);
            a2.assign(w.AnalogTrace2, w.AnalogTrace2 + n);
            const uint8_t* traces[] = {w.DigitalTrace1, w.DigitalTrace2, w.DigitalTrace3,
                                       w.DigitalTrace4};
            for (int t = 0; t < 4; ++t) d[t].assign(traces[t], traces[t] + n);
        }
        DPP_PSD_Waveforms view() {
            DPP_PSD_Waveforms w = header;
            w.AnalogTrace1 = a1.data();
            w.AnalogTrace2 = a2.data();
            w.DigitalTrace1 = d[0].data();
            w.DigitalTrace2 = d[1].data();
            w.DigitalTrace3 = d[2].data();
            w.DigitalTrace4 = d[3].data();
            return w;
        }
    };
    std::deque<TraceCopy> copies_;
};

// Every decoded event is the one the board generated: time tag, charges
// and extras, in order.
void expectSameEvents(const std::vector<DPP_PSD_Event>& decoded,
                      const std::vector<QarnSimDppEvent>& made, bool ebony) {
    ASSERT_EQ(decoded.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoded[i].TimeTag, made[i].timeTag);
        EXPECT_EQ(static_cast<uint32_t>(decoded[i].ChargeShort), made[i].chargeShort);
        EXPECT_EQ(decoded[i].ChargeLong, made[i].chargeLong);
        EXPECT_EQ(decoded[i].Extras, ebony ? made[i].extras : 0u);
        EXPECT_EQ(static_cast<uint32_t>(decoded[i].ExtrasLow),
                  made[i].extras & (ebony ? 0xFFFFu : 0xFFFu));
    }
}

const struct FamilyCase {
    const char* what;
    int family;
    uint32_t code;
    uint32_t channels;
    uint32_t recordLength;  // a whole number of the family's units
    bool ebony;
} kFamilies[] = {
    {"Alder", QARN_DGTZ_FAMILY_ALDER, kAlderPsd, 0x0D, 64, false},
    {"Myrtle", QARN_DGTZ_FAMILY_MYRTLE, kMyrtlePsd, 0x0B, 72, false},
    {"Ebony", QARN_DGTZ_FAMILY_EBONY, kEbonyPsd, 0x3C, 64, true},
};

TEST_F(PsdRoundTrip, ListMode) {
    for (const FamilyCase& f : kFamilies) {
        SCOPED_TRACE(f.what);
        qarnsim_clear();
        const TestBoard b =
            open({f.family, f.code, f.channels, QARN_DGTZ_DPP_ACQ_MODE_List, 64, 16, 4});
        ASSERT_EQ(qarnsim_set_pulse_rate(b.sim, 20000), 0);
        ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
        ASSERT_EQ(qarnsim_advance(b.sim, 1000000), 0);  // 20 pulses, 5 full aggregates
        ASSERT_EQ(qarnsim_set_pulse_rate(b.sim, 0), 0);
        ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), QARN_DGTZ_Success);
        const Decoded run = readAll(b, false);
        for (int c = 0; c < b.record().Channels; ++c) {
            SCOPED_TRACE(c);
            const auto made = generated(b, c);
            EXPECT_EQ(made.size() != 0, ((f.channels >> c) & 1) != 0);
            expectSameEvents(run.events[static_cast<size_t>(c)], made, f.ebony);
            for (const auto& e : run.events[static_cast<size_t>(c)]) {
                EXPECT_EQ(e.Waveform, nullptr);
                EXPECT_NE(e.ChargeLong, 0);
            }
        }
        EXPECT_GE(run.events[3].size(), 20u);
    }
}

// Mixed mode adds the waveform: a record of the programmed length with the
// trigger where the pre-trigger puts it.
TEST_F(PsdRoundTrip, MixedModeWithWaveforms) {
    for (const FamilyCase& f : kFamilies) {
        SCOPED_TRACE(f.what);
        qarnsim_clear();
        copies_.clear();
        const uint32_t preTrigger = 16;
        const TestBoard b = open({f.family, f.code, f.channels, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
                                  f.recordLength, preTrigger, 3});
        ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), 0);
        ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
        for (int i = 0; i < 7; ++i) ASSERT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), 0);
        ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), QARN_DGTZ_Success);
        const Decoded run = readAll(b, true);
        for (int c = 0; c < b.record().Channels; ++c) {
            if (((f.channels >> c) & 1) == 0) continue;
            SCOPED_TRACE(c);
            const auto& events = run.events[static_cast<size_t>(c)];
            expectSameEvents(events, generated(b, c), f.ebony);
            ASSERT_EQ(events.size(), 7u);
            for (size_t i = 0; i < events.size(); ++i) {
                const DPP_PSD_Waveforms& w = run.waveforms[static_cast<size_t>(c)][i];
                ASSERT_EQ(w.SampleCount, f.recordLength);
                // The trigger trace (Alder's first digital trace, Myrtle's
                // word mark) marks the pre-trigger sample; Ebony shows its
                // gate there by default.
                EXPECT_EQ(w.DigitalTrace1[preTrigger], 1);
                EXPECT_EQ(w.DigitalTrace1[preTrigger - 5], 0);
                // The pulse rises after the trigger, above the baseline that
                // the extras word reports.
                const int baseline = events[i].ExtrasLow;
                EXPECT_NEAR(w.AnalogTrace1[0], baseline, 16);
                EXPECT_GT(w.AnalogTrace1[preTrigger + 4], baseline + 10);
            }
        }
    }
}

// The time tag counts the sampling clock from the start of the run and wraps;
// the extras word counts the wraps.
TEST_F(PsdRoundTrip, TimeTagsRollOver) {
    const TestBoard b =
        open({QARN_DGTZ_FAMILY_EBONY, kEbonyPsd, 0x3, QARN_DGTZ_DPP_ACQ_MODE_Mixed, 16, 0, 1});
    ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), 0);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), 0);
    // Ebony's 31-bit time tag of 2 ns ticks wraps after 4.29 s.
    ASSERT_EQ(qarnsim_advance(b.sim, 5000000000ull), 0);
    ASSERT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), 0);
    ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), QARN_DGTZ_Success);
    const Decoded run = readAll(b, false);
    const auto made = generated(b, 1);
    ASSERT_EQ(run.events[1].size(), 2u);
    expectSameEvents(run.events[1], made, true);
    EXPECT_EQ(run.events[1][0].Extras >> 16, 0u);
    EXPECT_EQ(run.events[1][1].Extras >> 16, 1u);
    EXPECT_LT(run.events[1][1].TimeTag, 0x7FFFFFFFu);
    const uint64_t ticks =
        (uint64_t{run.events[1][1].Extras >> 16} << 31) | run.events[1][1].TimeTag;
    EXPECT_NEAR(static_cast<double>(ticks) * 2, 5.0e9, 1.0e6);
}

// The long and the short charge separate the two pulse shapes.
TEST_F(PsdRoundTrip, ShapesSeparate) {
    const TestBoard b =
        open({QARN_DGTZ_FAMILY_ALDER, kAlderPsd, 0x1, QARN_DGTZ_DPP_ACQ_MODE_List, 64, 16, 0});
    QarnSimPsdSource source{};
    ASSERT_EQ(qarnsim_get_psd_source(b.sim, 0, &source), 0);
    source.neutronShare = 0.5;
    ASSERT_EQ(qarnsim_set_psd_source(b.sim, 0, &source), 0);
    source.neutronShare = 1.5;
    EXPECT_EQ(qarnsim_set_psd_source(b.sim, 0, &source), QARNComm_InvalidParam);
    ASSERT_EQ(qarnsim_set_pulse_rate(b.sim, 100000), 0);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
    ASSERT_EQ(qarnsim_advance(b.sim, 2000000), 0);
    ASSERT_EQ(qarnsim_set_pulse_rate(b.sim, 0), 0);
    ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), QARN_DGTZ_Success);
    const Decoded run = readAll(b, false);
    const auto made = generated(b, 0);
    ASSERT_EQ(run.events[0].size(), made.size());
    ASSERT_GE(made.size(), 150u);
    int neutrons = 0;
    for (size_t i = 0; i < made.size(); ++i) {
        const DPP_PSD_Event& e = run.events[0][i];
        const double psd = (double(e.ChargeLong) - e.ChargeShort) / e.ChargeLong;
        EXPECT_EQ(psd > 0.55, made[i].neutron == 1) << i << " psd " << psd;
        neutrons += made[i].neutron;
    }
    EXPECT_GT(neutrons, 50);
    EXPECT_LT(neutrons, 150);
}

// Board data is untrusted: corrupted copies of real readouts (words with
// flipped bits, sizes bent, buffers cut short) decode or are refused with
// -21, and never read or write outside the buffer, the lists or the traces.
TEST_F(PsdRoundTrip, CorruptedReadoutsStayInBounds) {
    for (const FamilyCase& f : kFamilies) {
        SCOPED_TRACE(f.what);
        qarnsim_clear();
        const TestBoard b = open(
            {f.family, f.code, f.channels, QARN_DGTZ_DPP_ACQ_MODE_Mixed, f.recordLength, 8, 2});
        ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), 0);
        ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), 0);
        ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), QARN_DGTZ_Success);

        const Words original = firstReadout(b);
        ASSERT_GT(original.size(), 8u);
        EXPECT_GT(decodeCorruptedCopies<DPP_PSD_Event>(b, original), 0);
    }
}

}  // namespace
