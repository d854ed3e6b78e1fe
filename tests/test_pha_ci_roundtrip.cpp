// PHA and CI boards end to end on the simulated bus: configure, acquire,
// read, decode, and compare every event (energies, charges, time stamps,
// probe traces) with what the simulated board generated.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>

#include "acq_fixture.hpp"
#include "dpp_support.hpp"

namespace {

using namespace dpp_test;

constexpr uint32_t kResetMark = 1u << 18;
constexpr uint32_t kRollOverMark = 1u << 17;

// A decoded waveform whose traces outlive the record they came from.
struct Traces {
    uint32_t sampleCount = 0;
    std::vector<int> analog1, analog2;  // 16-bit samples as signed values
    std::vector<uint8_t> digital[4];
    uint32_t probes[4] = {};  // PHA: analog 1, analog 2, digital; PSD: analog, digital 1, 2
    bool dual = false;

    explicit Traces(const DPP_PHA_Waveforms& w)
        : sampleCount(w.SampleCount),
          analog1(w.AnalogTrace1, w.AnalogTrace1 + w.SampleCount),
          analog2(w.AnalogTrace2, w.AnalogTrace2 + w.SampleCount),
          probes{w.AnalogProbe1, w.AnalogProbe2, w.DigitalProbe, 0},
          dual(w.DualTrace != 0) {
        for (int& v : analog1) v = static_cast<int16_t>(v);
        for (int& v : analog2) v = static_cast<int16_t>(v);
        digital[0].assign(w.DigitalTrace1, w.DigitalTrace1 + w.SampleCount);
        digital[1].assign(w.DigitalTrace2, w.DigitalTrace2 + w.SampleCount);
    }
    explicit Traces(const DPP_PSD_Waveforms& w)
        : sampleCount(w.SampleCount),
          analog1(w.AnalogTrace1, w.AnalogTrace1 + w.SampleCount),
          analog2(w.AnalogTrace2, w.AnalogTrace2 + w.SampleCount),
          probes{w.AnalogProbe, w.DigitalProbe1, w.DigitalProbe2, 0},
          dual(w.DualTrace != 0) {
        const uint8_t* d[] = {w.DigitalTrace1, w.DigitalTrace2, w.DigitalTrace3, w.DigitalTrace4};
        for (int t = 0; t < 4; ++t) digital[t].assign(d[t], d[t] + w.SampleCount);
    }
};

// The events of each channel that the library decoded from one run.
template <class Event>
struct Decoded {
    std::vector<std::vector<Event>> events;  // per channel
    std::vector<std::vector<Traces>> traces;
    int reads = 0;
};

class PhaCiRoundTrip : public AcqTest {
  protected:
    // Reads the board until it is empty, decoding every transfer (and the
    // waveform of every event when asked).
    template <class Event, class Waveforms>
    Decoded<Event> readAll(const TestBoard& b, bool waveforms) {
        Decoded<Event> run;
        const auto channels = static_cast<size_t>(b.record().Channels);
        run.events.resize(channels);
        run.traces.resize(channels);
        run.reads = readEveryEvent<Event>(
            b, waveforms, [&](size_t c, const Event& event, const void* record) {
                run.events[c].push_back(event);
                if (record != nullptr)
                    run.traces[c].emplace_back(*static_cast<const Waveforms*>(record));
            });
        return run;
    }

    // A run of `triggers` software triggers.
    static void triggeredRun(const TestBoard& b, int triggers) {
        ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), 0);
        ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
        for (int i = 0; i < triggers; ++i) ASSERT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), 0);
        ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), QARN_DGTZ_Success);
    }

    // A run of `nanoseconds` with the pulser at `rate` pulses a second.
    static void pulsedRun(const TestBoard& b, double rate, uint64_t nanoseconds) {
        ASSERT_EQ(qarnsim_set_pulse_rate(b.sim, rate), 0);
        ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
        ASSERT_EQ(qarnsim_advance(b.sim, nanoseconds), 0);
        ASSERT_EQ(qarnsim_set_pulse_rate(b.sim, 0), 0);
        ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), QARN_DGTZ_Success);
    }

    static std::vector<QarnSimDppEvent> generated(const TestBoard& b, int channel) {
        std::vector<QarnSimDppEvent> events(4096);
        const int n = qarnsim_dpp_events(b.sim, channel, events.data(), events.size());
        EXPECT_GE(n, 0);
        events.resize(static_cast<size_t>(std::max(n, 0)));
        return events;
    }

    static std::vector<int> lastSamples(const TestBoard& b, int channel) {
        std::vector<uint16_t> samples(70000);
        const int n = qarnsim_last_samples(b.sim, channel, samples.data(), samples.size());
        return {samples.begin(), samples.begin() + std::max(n, 0)};
    }

    int link_ = 0;
};

// ---------------------------------------------------------------------------
// PHA

struct PhaSetup {
    const char* what;
    int family;
    uint32_t code;
    uint32_t channels;  // enable mask
    bool cedar;
};

const PhaSetup kPhaBoards[] = {
    {"Cedar", QARN_DGTZ_FAMILY_CEDAR, kCedarPha, 0x0B, true},
    {"Spruce", QARN_DGTZ_FAMILY_SPRUCE, kCedarPha, 0x01, true},
    {"Ebony", QARN_DGTZ_FAMILY_EBONY, kEbonyPha, 0x3C, false},
};

// A trapezoid of rise 100, flat top 50 and decay 500 samples (Cedar: 10 ns
// a unit; Ebony 8 ns): gain 500 x 100 / 2^15.
constexpr double kGain = 500.0 * 100 / 32768;
constexpr uint32_t kRecordLength = 400;
constexpr uint32_t kPreTrigger = 100;
constexpr uint32_t kPeakingSamples = 120;

class PhaRoundTrip : public PhaCiRoundTrip {
  protected:
    TestBoard open(const PhaSetup& s, DPPAcqMode mode, int32_t eventsPerAggregate) {
        const TestBoard b = board(dppDescription(s.family, s.code, 1, link_++));
        const int32_t unit = s.cedar ? 10 : 8;
        DPP_PHA_Params p{};
        for (int c = 0; c < 16; ++c) {
            p.Ch68[c] = 500 * unit;
            p.Ch5C[c] = 100 * unit;
            p.Ch60[c] = 50 * unit;
            p.Ch64[c] = static_cast<int32_t>(kPeakingSamples) * unit;
            p.Ch58[c] = 10 * unit;
            p.NormFactor[c] = 1.0f;
            QarnSimSignal signal{};
            EXPECT_EQ(qarnsim_get_signal(b.sim, c, &signal), 0);
            signal.decayTime = 500;
            signal.noise = 2;
            EXPECT_EQ(qarnsim_set_signal(b.sim, c, &signal), 0);
        }
        EXPECT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, s.channels), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, s.channels, &p), QARN_DGTZ_Success);
        EXPECT_EQ(
            QARN_DGTZ_SetDPPAcquisitionMode(b.handle, mode, QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
            QARN_DGTZ_Success);
        for (int c = 0; c < 16; c += s.cedar ? 16 : 2)
            EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, kRecordLength, c), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetDPPPreTriggerSize(b.handle, -1, kPreTrigger), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetDPPEventAggregation(b.handle, eventsPerAggregate, 0),
                  QARN_DGTZ_Success);
        const uint32_t first = static_cast<uint32_t>(std::countr_zero(s.channels));
        EXPECT_EQ(b.peek(0x1068 + 0x100 * first), 500u);
        EXPECT_EQ(b.peek(0x1080 + 0x100 * first) & 0xFF, 15u);  // 500 x 100 / 2^15 < 2
        return b;
    }
};

// Every decoded event is the one the board generated: energy and flags,
// time stamp (Cedar: extended by the roll-overs; Ebony: the time tag),
// extras.
void expectSameEvents(const std::vector<DPP_PHA_Event>& decoded,
                      const std::vector<QarnSimDppEvent>& made, bool cedar) {
    ASSERT_EQ(decoded.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoded[i].Energy, made[i].energy & 0xFFFF);
        EXPECT_EQ(decoded[i].EnergyFlags, made[i].energy >> 16);
        if (cedar) {
            EXPECT_EQ(decoded[i].TimeStamp, made[i].timeStamp);
            EXPECT_EQ(decoded[i].Extras, 0u);
        } else {
            EXPECT_EQ(decoded[i].TimeStamp, made[i].timeTag);
            EXPECT_EQ(decoded[i].Extras, made[i].extras);
        }
    }
}

bool isMark(const DPP_PHA_Event& e) {
    return (e.EnergyFlags << 16 & (kResetMark | kRollOverMark)) != 0;
}

TEST_F(PhaRoundTrip, ListMode) {
    for (const PhaSetup& s : kPhaBoards) {
        SCOPED_TRACE(s.what);
        qarnsim_clear();
        const TestBoard b = open(s, QARN_DGTZ_DPP_ACQ_MODE_List, 4);
        pulsedRun(b, 20000, 1000000);
        const auto run = readAll<DPP_PHA_Event, DPP_PHA_Waveforms>(b, false);
        for (int c = 0; c < b.record().Channels; ++c) {
            SCOPED_TRACE(c);
            const auto made = generated(b, c);
            const auto& events = run.events[static_cast<size_t>(c)];
            expectSameEvents(events, made, s.cedar);
            if (((s.channels >> c) & 1) == 0) {
                EXPECT_TRUE(made.empty());
                continue;
            }
            // Cedar: the run's reset mark, then the pulses.
            ASSERT_GE(events.size(), s.cedar ? 21u : 20u);
            EXPECT_EQ(isMark(events[0]), s.cedar);
            const size_t first = s.cedar ? 1 : 0;
            for (size_t i = first; i < events.size(); ++i) {
                EXPECT_FALSE(isMark(events[i]));
                EXPECT_EQ(events[i].Waveform, nullptr);
                // The energy is the pulse height times the trapezoid's gain.
                EXPECT_NEAR(events[i].Energy, made[i].amplitude * kGain, 1.0);
                // One pulse every 50 us, time stamps in ticks of the clock.
                const double tick = s.cedar ? 10 : 2;
                if (i > first) {
                    EXPECT_NEAR(
                        static_cast<double>(events[i].TimeStamp - events[i - 1].TimeStamp) * tick,
                        50000.0, tick);
                }
            }
        }
    }
}

// Mixed mode adds the waveform: the input as the first analog trace, the
// trigger in the second digital trace.  Then the probes change what the
// traces show: the trapezoid, whose flat top is the event's energy, the
// baseline in the second analog trace, the peaking window.
TEST_F(PhaRoundTrip, MixedModeWithProbeTraces) {
    for (const PhaSetup& s : kPhaBoards) {
        SCOPED_TRACE(s.what);
        qarnsim_clear();
        const TestBoard b = open(s, QARN_DGTZ_DPP_ACQ_MODE_Mixed, 3);
        triggeredRun(b, 5);
        const auto inputs = readAll<DPP_PHA_Event, DPP_PHA_Waveforms>(b, true);
        for (int c = 0; c < b.record().Channels; ++c) {
            if (((s.channels >> c) & 1) == 0) continue;
            SCOPED_TRACE(c);
            const auto& events = inputs.events[static_cast<size_t>(c)];
            const auto& traces = inputs.traces[static_cast<size_t>(c)];
            expectSameEvents(events, generated(b, c), s.cedar);
            ASSERT_EQ(events.size(), s.cedar ? 6u : 5u);
            for (size_t i = s.cedar ? 1 : 0; i < events.size(); ++i) {
                const Traces& t = traces[i];
                ASSERT_EQ(t.sampleCount, kRecordLength);
                EXPECT_FALSE(t.dual);
                EXPECT_EQ(t.digital[1][kPreTrigger], 1);  // the trigger
                EXPECT_EQ(std::count(t.digital[1].begin(), t.digital[1].end(), 1), 1);
            }
            // The last event's input is the record the board digitised.
            EXPECT_EQ(traces.back().analog1, lastSamples(b, c));
        }

        // Trapezoid on the first analog trace, the baseline on the second,
        // the peaking window on the first digital trace.
        ASSERT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(b.handle, 0, 3), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(b.handle, 1, 5), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetDPP_VirtualProbe(b.handle, 2, 12), QARN_DGTZ_Success);
        triggeredRun(b, 3);
        const auto probes = readAll<DPP_PHA_Event, DPP_PHA_Waveforms>(b, true);
        const int c = std::countr_zero(s.channels);
        const auto& events = probes.events[static_cast<size_t>(c)];
        ASSERT_EQ(events.size(), s.cedar ? 4u : 3u);
        for (size_t i = s.cedar ? 1 : 0; i < events.size(); ++i) {
            SCOPED_TRACE(i);
            const Traces& t = probes.traces[static_cast<size_t>(c)][i];
            EXPECT_TRUE(t.dual);
            EXPECT_EQ(t.probes[0], 3u);  // trapezoid
            EXPECT_EQ(t.probes[1], 3u);  // baseline
            EXPECT_EQ(t.probes[2], 4u);  // peaking
            const int flatTop = *std::max_element(t.analog1.begin(), t.analog1.end());
            EXPECT_NEAR(flatTop, events[i].Energy, 0.03 * events[i].Energy + 8);
            EXPECT_NEAR(t.analog1[kPreTrigger - 10], 0, 8);  // before the pulse
            EXPECT_NEAR(t.analog2[0], (1 << 14) / 2, 4);     // the baseline, mid-scale
            EXPECT_EQ(t.digital[0][kPreTrigger + kPeakingSamples], 1);
            EXPECT_EQ(t.digital[0][kPreTrigger + kPeakingSamples - 1], 0);
            EXPECT_EQ(t.digital[1][kPreTrigger], 1);
        }
    }
}

// The 30-bit time tag of a Cedar board rolls over every 2^30 ticks (10.7 s):
// the board marks each roll-over, and the library's counter carries the
// extension from one readout to the next.
TEST_F(PhaRoundTrip, CedarTimeStampsAcrossRollOvers) {
    const TestBoard b = open(kPhaBoards[0], QARN_DGTZ_DPP_ACQ_MODE_List, 1);
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, 0x1), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), 0);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
    ASSERT_EQ(qarnsim_advance(b.sim, 1000), 0);
    ASSERT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), 0);
    const auto first = readAll<DPP_PHA_Event, DPP_PHA_Waveforms>(b, false);
    ASSERT_EQ(first.events[0].size(), 2u);  // the reset mark and the event
    EXPECT_EQ(b.record().TimeTagRollovers[0], 0);

    ASSERT_EQ(qarnsim_advance(b.sim, 25000000000ull), 0);  // two roll-overs
    ASSERT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), 0);
    const auto second = readAll<DPP_PHA_Event, DPP_PHA_Waveforms>(b, false);
    const auto& events = second.events[0];
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].EnergyFlags << 16, kRollOverMark);
    EXPECT_EQ(events[0].TimeStamp, uint64_t{1} << 30);
    EXPECT_EQ(events[1].TimeStamp, uint64_t{2} << 30);
    EXPECT_EQ(b.record().TimeTagRollovers[0], 2);
    const auto made = generated(b, 0);
    ASSERT_EQ(made.size(), 5u);
    EXPECT_EQ(events[2].TimeStamp, made[4].timeStamp);
    EXPECT_NEAR(static_cast<double>(events[2].TimeStamp) * 10, 25.0e9, 1.0e6);
    EXPECT_LT(made[4].timeTag, 1u << 30);
    ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), QARN_DGTZ_Success);
}

// The energies of a run stand where the spectrum's peaks are, scaled by the
// gain.
TEST_F(PhaRoundTrip, EnergiesFollowTheSpectrum) {
    const TestBoard b = open(kPhaBoards[0], QARN_DGTZ_DPP_ACQ_MODE_List, 0);
    QarnSimPhaSource source{};
    source.peakCount = 2;
    source.peaks[0] = {1000, 10, 1};
    source.peaks[1] = {3000, 20, 1};
    ASSERT_EQ(qarnsim_set_pha_source(b.sim, 0, &source), 0);
    QarnSimPhaSource bad = source;
    bad.peaks[1].weight = -1;
    EXPECT_EQ(qarnsim_set_pha_source(b.sim, 0, &bad), QARNComm_InvalidParam);
    pulsedRun(b, 100000, 2000000);
    const auto run = readAll<DPP_PHA_Event, DPP_PHA_Waveforms>(b, false);
    const auto& events = run.events[0];
    ASSERT_GE(events.size(), 150u);
    int low = 0, high = 0;
    for (const DPP_PHA_Event& e : events) {
        if (isMark(e)) continue;
        if (std::fabs(e.Energy - 1000 * kGain) < 5 * 10 * kGain) ++low;
        if (std::fabs(e.Energy - 3000 * kGain) < 5 * 20 * kGain) ++high;
    }
    EXPECT_EQ(low + high, static_cast<int>(events.size()) - 1);
    EXPECT_GT(low, 50);
    EXPECT_GT(high, 50);
}

// ---------------------------------------------------------------------------
// CI

class CiRoundTrip : public PhaCiRoundTrip {
  protected:
    TestBoard open(uint32_t channels, DPPAcqMode mode, int32_t eventsPerAggregate,
                   uint32_t gate = 120, uint32_t sensitivity = 0) {
        const TestBoard b = board(dppDescription(QARN_DGTZ_FAMILY_ALDER, kAlderCi, 1, link_++));
        DPP_CI_Params p{};
        for (int c = 0; c < 8; ++c) {
            p.Chan58[c] = gate;
            p.Chan5C[c] = 4;
            p.ChanCtlLow[c] = sensitivity;
            p.ChanActive[c] = 1;
        }
        EXPECT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, channels), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetDPPParameters(b.handle, channels, &p), QARN_DGTZ_Success);
        EXPECT_EQ(
            QARN_DGTZ_SetDPPAcquisitionMode(b.handle, mode, QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime),
            QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 64, -1), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetDPPPreTriggerSize(b.handle, -1, 16), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_SetDPPEventAggregation(b.handle, eventsPerAggregate, 0),
                  QARN_DGTZ_Success);
        return b;
    }
};

int saturated(int32_t charge) {
    return std::clamp(charge, -32768, 32767);
}

void expectSameEvents(const std::vector<DPP_CI_Event>& decoded,
                      const std::vector<QarnSimDppEvent>& made) {
    ASSERT_EQ(decoded.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoded[i].TimeTag, made[i].timeTag);
        EXPECT_EQ(decoded[i].Charge, saturated(made[i].charge));
        EXPECT_EQ(static_cast<uint32_t>(decoded[i].ExtrasLow), made[i].extras & 0xFFF);
    }
}

TEST_F(CiRoundTrip, ListMode) {
    const TestBoard b = open(0x0D, QARN_DGTZ_DPP_ACQ_MODE_List, 4);
    pulsedRun(b, 20000, 1000000);
    const auto run = readAll<DPP_CI_Event, DPP_PSD_Waveforms>(b, false);
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        const auto made = generated(b, c);
        expectSameEvents(run.events[static_cast<size_t>(c)], made);
        EXPECT_EQ(made.size(), ((0x0Du >> c) & 1) ? 20u : 0u);
        for (const auto& e : run.events[static_cast<size_t>(c)]) {
            EXPECT_GT(e.Charge, 0);
            EXPECT_EQ(e.Waveform, nullptr);
        }
    }
}

// Long tails over a long gate give charges beyond 16 bits, which saturate;
// an input without pulses gives charges around zero, some negative.
TEST_F(CiRoundTrip, MixedModeChargesSaturate) {
    const TestBoard b = open(0x03, QARN_DGTZ_DPP_ACQ_MODE_Mixed, 5, 2000, 0);
    QarnSimPsdSource source{};
    ASSERT_EQ(qarnsim_get_psd_source(b.sim, 0, &source), 0);
    source.minAmplitude = 100;
    source.maxAmplitude = 600;
    source.neutronShare = 0.5;
    source.neutronTail = 1.0;
    source.slowDecay = 400;
    ASSERT_EQ(qarnsim_set_psd_source(b.sim, 0, &source), 0);
    source.minAmplitude = source.maxAmplitude = 0;  // the noise alone
    ASSERT_EQ(qarnsim_set_psd_source(b.sim, 1, &source), 0);
    triggeredRun(b, 40);
    const auto run = readAll<DPP_CI_Event, DPP_PSD_Waveforms>(b, true);
    int saturatedCharges = 0, negative = 0;
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const auto made = generated(b, c);
        const auto& events = run.events[static_cast<size_t>(c)];
        expectSameEvents(events, made);
        ASSERT_EQ(events.size(), 40u);
        for (size_t i = 0; i < events.size(); ++i) {
            saturatedCharges += made[i].charge > 32767 && events[i].Charge == 32767;
            negative += events[i].Charge < 0;
            const Traces& t = run.traces[static_cast<size_t>(c)][i];
            ASSERT_EQ(t.sampleCount, 64u);
            EXPECT_EQ(t.digital[0][16], 1);  // the trigger at the pre-trigger sample
        }
        EXPECT_EQ(run.traces[static_cast<size_t>(c)].back().analog1, lastSamples(b, c));
    }
    EXPECT_GT(saturatedCharges, 5);
    EXPECT_GT(negative, 0);
}

// ---------------------------------------------------------------------------
// Board data is untrusted: corrupted copies of real readouts decode or are
// refused, always in bounds.

TEST_F(PhaRoundTrip, CorruptedReadoutsStayInBounds) {
    for (const PhaSetup& s : kPhaBoards) {
        SCOPED_TRACE(s.what);
        qarnsim_clear();
        const TestBoard b = open(s, QARN_DGTZ_DPP_ACQ_MODE_Mixed, 2);
        triggeredRun(b, 4);
        const Words original = firstReadout(b);
        ASSERT_GT(original.size(), 8u);
        EXPECT_GT(decodeCorruptedCopies<DPP_PHA_Event>(b, original), 0);
    }
}

TEST_F(CiRoundTrip, CorruptedReadoutsStayInBounds) {
    const TestBoard b = open(0x0D, QARN_DGTZ_DPP_ACQ_MODE_Mixed, 2);
    triggeredRun(b, 4);
    const Words original = firstReadout(b);
    ASSERT_GT(original.size(), 8u);
    EXPECT_GT(decodeCorruptedCopies<DPP_CI_Event>(b, original), 0);
}

}  // namespace
