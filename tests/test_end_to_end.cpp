// Acquisition end to end on simulated boards: converter calibrations and
// sampling-mode switches followed by real acquisitions, self triggers from
// the pulser, interrupts raised by stored events, a full output memory, and
// a readout buffer too small for the events.
#include <algorithm>
#include <cmath>

#include "acq_fixture.hpp"
#include "acquisition_support.hpp"
#include "registers.hpp"

namespace {

namespace reg = wavecore::reg;
using namespace acquisition_test;

constexpr uint32_t kVmeBase = 0x32100000;

// Power-on DC offsets put the baseline at mid-scale; the default pulse is
// 1/8 of the range high.
constexpr double baselineOf(int adcBits) {
    return (65535.0 - 0x8000) / 65535 * ((1 << adcBits) - 1);
}
constexpr double pulseOf(int adcBits) {
    return (1 << adcBits) / 8.0;
}
// A threshold half-way up the pulse.
constexpr uint32_t crossedBy(int adcBits) {
    return static_cast<uint32_t>(baselineOf(adcBits) + pulseOf(adcBits) / 2);
}
constexpr double kCedarBaseline = baselineOf(14);
constexpr double kCedarPulse = pulseOf(14);

class EndToEnd : public AcqTest {
  protected:
    // A Cedar board on an optical link, behind a VME bridge when `vmeBase`
    // is not 0.
    TestBoard opticalBoard(int linkNumber, uint32_t vmeBase, int formFactor) {
        QarnSimBoard description{};
        description.linkType = QARN_DGTZ_OpticalLink;
        description.linkNumber = linkNumber;
        description.vmeBaseAddress = vmeBase;
        description.familyCode = QARN_DGTZ_FAMILY_CEDAR;
        description.formFactor = formFactor;
        return board(description);
    }

    // Channels, record length, software triggers and events per transfer.
    static void softwareTriggered(const TestBoard& b, uint32_t channels, uint32_t length,
                                  uint32_t eventsPerTransfer) {
        ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, channels), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, length, 0), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY),
                  QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, eventsPerTransfer), QARN_DGTZ_Success);
    }

    static void triggers(const TestBoard& b, int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), QARN_DGTZ_Success);
    }

    static char* readoutBuffer(const TestBoard& b) {
        char* buffer = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_Success);
        return buffer;
    }
};

// ---------------------------------------------------------------------------
// Calibration and sampling modes

// From power-on values the odd converters of a Fir board are off by a few
// counts; the centring brings their baselines to the middle of the range,
// and in DES mode they then sample the even inputs in step with the even
// converters.
TEST_F(EndToEnd, FirCentringAndDesMode) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_FIR);
    ASSERT_EQ(b.record().Model, QARN_DGTZ_MODEL_BIRCH_VME);

    ASSERT_EQ(QARN_DGTZ_Calibrate(b.handle), QARN_DGTZ_Success);
    // The centring leaves the odd channels enabled and the board running.
    char* buffer = readoutBuffer(b);
    triggers(b, 1);
    auto events = readAndDecode(b.handle, buffer, true);
    ASSERT_EQ(events.size(), 1u);
    for (unsigned ch = 1; ch < 8; ch += 2) {
        const auto& samples = events[0].channels[ch];
        ASSERT_FALSE(samples.empty()) << ch;
        const double m = mean(samples, 0, samples.size());
        EXPECT_GE(m, 127.0) << ch;
        EXPECT_LT(m, 129.0) << ch;
    }

    ASSERT_EQ(QARN_DGTZ_SetDESMode(b.handle, QARN_DGTZ_ENABLE), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kBoardConfig) & reg::kDesMode, reg::kDesMode);
    EXPECT_EQ(b.record().Model, QARN_DGTZ_MODEL_FIR_VME);

    // In DES mode each even input is sampled at twice the rate: its even
    // samples from its own converter, its odd ones from the centred odd one.
    ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_ClearData(b.handle), QARN_DGTZ_Success);
    ASSERT_NO_FATAL_FAILURE(softwareTriggered(b, 0x55, 2000, 1));
    ASSERT_EQ(QARN_DGTZ_SetPostTriggerSize(b.handle, 10), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
    buffer = readoutBuffer(b);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
    triggers(b, 1);
    events = readAndDecode(b.handle, buffer, true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].info.ChannelMask, 0x55u);
    for (unsigned ch = 0; ch < 8; ch += 2) {
        const auto& samples = events[0].channels[ch];
        ASSERT_EQ(samples.size(), 2000u) << ch;
        EXPECT_EQ(samples, lastSamples(b.sim, int(ch)));
        // The baseline: everything well before the pulse.
        const double even = mean(samples, 0, 1600, 2), odd = mean(samples, 1, 1600, 2);
        EXPECT_NEAR(odd, 128.0, 1.5) << ch;
        EXPECT_NEAR(odd, even, 2.0) << ch;
    }
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);

    // Calibrating again in DES mode centres with DES mode off, where the odd
    // converters are read out on their own, and returns to DES mode.
    ASSERT_EQ(QARN_DGTZ_Calibrate(b.handle), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(reg::kBoardConfig) & reg::kDesMode, reg::kDesMode);
    EXPECT_EQ(b.record().Model, QARN_DGTZ_MODEL_FIR_VME);
}

// Myrtle calibrates its converters on every change of the sampling mode;
// in DES mode it acquires the odd channels at twice the rate.
TEST_F(EndToEnd, MyrtleDesSwitchCalibratesAndChangesTheAcquiredChannels) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_MYRTLE);
    const struct {
        QARN_DGTZ_EnaDis des;
        uint32_t channels;
        uint32_t length;  // 100 samples rounded to whole memory locations
    } steps[] = {{QARN_DGTZ_ENABLE, 0xAA, 112}, {QARN_DGTZ_DISABLE, 0xFF, 105}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.des == QARN_DGTZ_ENABLE ? "DES on" : "DES off");
        qarnsim_log_clear(b.sim);
        ASSERT_EQ(QARN_DGTZ_SetDESMode(b.handle, step.des), QARN_DGTZ_Success);
        std::vector<uint32_t> calibrationWrites;
        int statusReads = 0;
        for (const auto& a : log(b.sim)) {
            if (a.kind == 'w' && a.address == reg::kCalibrationControl)
                calibrationWrites.push_back(a.value);
            if (a.kind == 'r' && (a.address & 0xF0FF) == reg::kChannelStatus) ++statusReads;
        }
        EXPECT_EQ(calibrationWrites, (std::vector<uint32_t>{2, 0}));
        EXPECT_GE(statusReads, 8);  // every converter channel reported done
        QARN_DGTZ_EnaDis des = QARN_DGTZ_DISABLE;
        ASSERT_EQ(QARN_DGTZ_GetDESMode(b.handle, &des), QARN_DGTZ_Success);
        EXPECT_EQ(des, step.des);

        ASSERT_NO_FATAL_FAILURE(softwareTriggered(b, step.channels, 100, 1));
        char* buffer = readoutBuffer(b);
        ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
        triggers(b, 1);
        const auto events = readAndDecode(b.handle, buffer, false);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].info.ChannelMask, step.channels);
        for (unsigned ch = 0; ch < 8; ++ch) {
            const bool acquired = (step.channels >> ch) & 1;
            EXPECT_EQ(events[0].channels[ch].size(), acquired ? step.length : 0u) << ch;
            if (acquired) {
                EXPECT_EQ(events[0].channels[ch], lastSamples(b.sim, int(ch))) << ch;
            }
        }
        ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
    }
    ASSERT_EQ(QARN_DGTZ_Calibrate(b.handle), QARN_DGTZ_Success);
}

// An Olive board is usable straight after open and again after a reset:
// both switch DES mode on and load the converter calibration from flash.
TEST_F(EndToEnd, OliveOpensResetsAndAcquires) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_OLIVE);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "after open" : "after reset");
        if (round == 1) {
            b.poke(reg::kChannelDcOffset, 0);
            ASSERT_EQ(QARN_DGTZ_Reset(b.handle), QARN_DGTZ_Success);
        }
        EXPECT_EQ(b.peek(reg::kBoardConfig) & reg::kDesMode, reg::kDesMode);
        // Input 0's DAC holds its calibration word.
        EXPECT_EQ(int32_t(b.peek(reg::kChannelDcOffset)), b.record().OliveAdcCalibration[0]);
        EXPECT_NE(b.record().OliveAdcCalibration[0], 0);

        ASSERT_NO_FATAL_FAILURE(softwareTriggered(b, 0x3, 300, 2));
        uint32_t length = 0;
        ASSERT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &length, 0), QARN_DGTZ_Success);
        char* buffer = readoutBuffer(b);
        ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
        triggers(b, 1);
        const auto events = readAndDecode(b.handle, buffer, false);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].info.ChannelMask, 0x3u);
        for (int input = 0; input < 2; ++input) {
            EXPECT_EQ(events[0].channels[input].size(), length);
            EXPECT_EQ(events[0].channels[input], lastSamples(b.sim, input));
        }
        ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), QARN_DGTZ_Success);
        EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
    }
}

// ---------------------------------------------------------------------------
// Self triggers

// The pulser feeds every input; only the channels routed to the acquisition
// trigger whose threshold the pulse crosses, in the direction of their
// polarity, trigger the board.  Each event holds every enabled channel.
TEST_F(EndToEnd, SelfTriggersFromThePulser) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    const int h = b.handle;
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(h, 0x0F), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(h, 200, 0), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetPostTriggerSize(h, 50), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(h, 100), QARN_DGTZ_Success);
    const uint32_t crossed = crossedBy(14);
    const auto aboveThePeak = static_cast<uint32_t>(kCedarBaseline + kCedarPulse + 200);
    const auto belowTheBaseline = static_cast<uint32_t>(kCedarBaseline - kCedarPulse / 2);
    ASSERT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 0, crossed), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 1, aboveThePeak), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 4, crossed), QARN_DGTZ_Success);
    // Channel 2 looks for downward pulses below the baseline; the polarity
    // set first must survive the threshold.
    ASSERT_EQ(QARN_DGTZ_SetChannelPulsePolarity(h, 2, QARN_DGTZ_PULSE_NEGATIVE), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 2, belowTheBaseline), QARN_DGTZ_Success);
    QARN_DGTZ_PulsePolarity polarity = QARN_DGTZ_PULSE_POSITIVE;
    ASSERT_EQ(QARN_DGTZ_GetChannelPulsePolarity(h, 2, &polarity), QARN_DGTZ_Success);
    EXPECT_EQ(polarity, QARN_DGTZ_PULSE_NEGATIVE);
    uint32_t threshold = 0;
    ASSERT_EQ(QARN_DGTZ_GetChannelTriggerThreshold(h, 2, &threshold), QARN_DGTZ_Success);
    EXPECT_EQ(threshold, belowTheBaseline);
    char* buffer = readoutBuffer(b);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(h), QARN_DGTZ_Success);

    constexpr double kRate = 1000;                  // pulses per second
    constexpr uint64_t kPeriodTicks = 1000000 / 8;  // 1 ms in 8 ns ticks
    const struct {
        const char* what;
        uint32_t requested;
        size_t events;
    } rounds[] = {
        {"a threshold above the peak", 0x02, 0},
        // Only enabled channels are routed to the acquisition trigger.
        {"a channel not enabled", 0x10, 0},
        {"a downward pulse below the baseline", 0x04, 10},
        {"an upward pulse", 0x01, 10},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.what);
        ASSERT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_DISABLED, 0xFF),
                  QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_ONLY, round.requested),
                  QARN_DGTZ_Success);
        ASSERT_EQ(qarnsim_set_pulse_rate(b.sim, kRate), 0);
        ASSERT_EQ(qarnsim_advance(b.sim, 10500000), 0);  // ten pulses
        ASSERT_EQ(qarnsim_set_pulse_rate(b.sim, 0), 0);
        const auto events = readAndDecode(h, buffer, false);
        ASSERT_EQ(events.size(), round.events);
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].info.ChannelMask, 0x0Fu);
            if (i > 0) {
                EXPECT_EQ(events[i].info.TriggerTimeTag - events[i - 1].info.TriggerTimeTag,
                          kPeriodTicks);
            }
            // Every input saw the pulse: up on the positive channels, down
            // on channel 2.
            const auto& up = events[i].channels[0];
            const auto& down = events[i].channels[2];
            ASSERT_EQ(up.size(), 200u);
            ASSERT_EQ(down.size(), 200u);
            EXPECT_GT(*std::max_element(up.begin(), up.end()), crossed);
            EXPECT_LT(*std::min_element(down.begin(), down.end()), belowTheBaseline);
        }
    }
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
}

// Hazel triggers per group, from the group's selected channels; Ebony per
// channel pair, from the channels the pair selects; Olive from the
// threshold of each input's second converter block.
struct RoutedTrigger {
    const char* what;
    int family;
    void (*setUp)(int handle, int sim);
    uint32_t channelMask;  // of the events
    size_t events;
};

void silence(int sim, int input) {
    QarnSimSignal s{};
    ASSERT_EQ(qarnsim_get_signal(sim, input, &s), 0);
    s.amplitude = 0;
    ASSERT_EQ(qarnsim_set_signal(sim, input, &s), 0);
}

void hazelGroupOne(int h, uint32_t selectedChannels) {
    ASSERT_EQ(QARN_DGTZ_SetGroupEnableMask(h, 0x2), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetGroupTriggerThreshold(h, 1, crossedBy(12)), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetChannelGroupMask(h, 1, selectedChannels), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetGroupSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x2), QARN_DGTZ_Success);
}

void ebonyPairZero(int h, uint32_t thresholdChannel) {
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(h, 0x3), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, thresholdChannel, crossedBy(14)),
              QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x2),
              QARN_DGTZ_Success);
}

const RoutedTrigger kRoutedTriggers[] = {
    {"Hazel group from a selected channel", QARN_DGTZ_FAMILY_HAZEL,
     [](int h, int sim) {
         silence(sim, 12);
         hazelGroupOne(h, 0x20);  // channel 13
     },
     0x2, 10},
    {"Hazel group whose selected channel sees no pulse", QARN_DGTZ_FAMILY_HAZEL,
     [](int h, int sim) {
         silence(sim, 12);
         hazelGroupOne(h, 0x10);  // channel 12
     },
     0x2, 0},
    {"Ebony pair from its selected channel", QARN_DGTZ_FAMILY_EBONY,
     [](int h, int) { ebonyPairZero(h, 1); }, 0x3, 10},
    {"Ebony pair with the unselected channel crossing", QARN_DGTZ_FAMILY_EBONY,
     [](int h, int) { ebonyPairZero(h, 0); }, 0x3, 0},
    {"Olive input", QARN_DGTZ_FAMILY_OLIVE,
     [](int h, int) {
         ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(h, 0x1), QARN_DGTZ_Success);
         ASSERT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 0, crossedBy(10)), QARN_DGTZ_Success);
         ASSERT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x1),
                   QARN_DGTZ_Success);
     },
     0x1, 10},
};

TEST_F(EndToEnd, SelfTriggersOfGroupsPairsAndInterleavedInputs) {
    for (const auto& c : kRoutedTriggers) {
        SCOPED_TRACE(c.what);
        qarnsim_clear();
        const TestBoard b = board(c.family);
        ASSERT_NO_FATAL_FAILURE(c.setUp(b.handle, b.sim));
        ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 300, 0), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(b.handle, 100), QARN_DGTZ_Success);
        char* buffer = readoutBuffer(b);
        ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
        ASSERT_EQ(qarnsim_set_pulse_rate(b.sim, 1000), 0);
        ASSERT_EQ(qarnsim_advance(b.sim, 10500000), 0);  // ten pulses
        ASSERT_EQ(qarnsim_set_pulse_rate(b.sim, 0), 0);
        const auto events = readAndDecode(b.handle, buffer, false);
        EXPECT_EQ(events.size(), c.events);
        for (const auto& e : events) EXPECT_EQ(e.info.ChannelMask, c.channelMask);
        EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
        QARN_DGTZ_CloseDigitizer(b.handle);
    }
}

// ---------------------------------------------------------------------------
// Interrupts

// A board on an optical link interrupts when the stored events reach the
// configured number.  Released on register access (RORA) the interrupt lasts
// until the events are read; released on acknowledge (ROAK) the board stays
// quiet until it is rearmed.
TEST_F(EndToEnd, BoardInterruptsFromStoredEvents) {
    const TestBoard b = opticalBoard(0, 0, QARN_DGTZ_VME64X);
    const int h = b.handle;
    ASSERT_NO_FATAL_FAILURE(softwareTriggered(b, 0x1, 100, 10));
    char* buffer = readoutBuffer(b);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(h), QARN_DGTZ_Success);
    int32_t vector = -1;

    ASSERT_EQ(QARN_DGTZ_SetInterruptConfig(h, QARN_DGTZ_ENABLE, 1, 0, 3, QARN_DGTZ_IRQ_MODE_RORA),
              QARN_DGTZ_Success);
    triggers(b, 2);
    EXPECT_EQ(QARN_DGTZ_IRQWait(h, 1), QARN_DGTZ_Timeout);
    triggers(b, 1);
    EXPECT_EQ(QARN_DGTZ_IRQWait(h, 1000), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_IACKCycle(h, &vector), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_IRQWait(h, 1000), QARN_DGTZ_Success);  // the events are still there
    EXPECT_EQ(readAndDecode(h, buffer, false).size(), 3u);
    EXPECT_EQ(QARN_DGTZ_IRQWait(h, 1), QARN_DGTZ_Timeout);

    ASSERT_EQ(QARN_DGTZ_SetInterruptConfig(h, QARN_DGTZ_ENABLE, 1, 0, 2, QARN_DGTZ_IRQ_MODE_ROAK),
              QARN_DGTZ_Success);
    triggers(b, 2);
    EXPECT_EQ(QARN_DGTZ_IRQWait(h, 1000), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_IACKCycle(h, &vector), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_IRQWait(h, 1), QARN_DGTZ_Timeout);
    EXPECT_EQ(qarnsim_stored_events(b.sim), 2);
    ASSERT_EQ(QARN_DGTZ_RearmInterrupt(h), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_IRQWait(h, 1000), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_IACKCycle(h, &vector), QARN_DGTZ_Success);
    EXPECT_EQ(readAndDecode(h, buffer, false).size(), 2u);
    ASSERT_EQ(QARN_DGTZ_RearmInterrupt(h), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_IRQWait(h, 1), QARN_DGTZ_Timeout);

    ASSERT_EQ(QARN_DGTZ_SetInterruptConfig(h, QARN_DGTZ_DISABLE, 1, 0, 2, QARN_DGTZ_IRQ_MODE_ROAK),
              QARN_DGTZ_Success);
    triggers(b, 3);
    EXPECT_EQ(QARN_DGTZ_IRQWait(h, 1), QARN_DGTZ_Timeout);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
}

// A board behind a VME bridge interrupts on its level; the bridge is waited
// on, checked and acknowledged without the board handle.  Acknowledging in
// ROAK mode takes the level off the board until it is rearmed.
TEST_F(EndToEnd, VmeInterruptsFromStoredEvents) {
    const TestBoard b = opticalBoard(1, kVmeBase, QARN_DGTZ_VME64);
    const int h = b.handle;
    ASSERT_NO_FATAL_FAILURE(softwareTriggered(b, 0x1, 100, 10));
    char* buffer = readoutBuffer(b);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(h), QARN_DGTZ_Success);
    ASSERT_EQ(
        QARN_DGTZ_SetInterruptConfig(h, QARN_DGTZ_ENABLE, 5, 0xA5, 2, QARN_DGTZ_IRQ_MODE_ROAK),
        QARN_DGTZ_Success);
    constexpr uint8_t kLevel5 = 1u << 5;
    int32_t bridge = -1, vector = -1;
    uint8_t pending = 0xFF;

    triggers(b, 1);
    EXPECT_EQ(QARN_DGTZ_VMEIRQWait(QARN_DGTZ_OpticalLink, 1, 0, kLevel5, 1, &bridge),
              QARN_DGTZ_Timeout);
    triggers(b, 1);
    ASSERT_EQ(QARN_DGTZ_VMEIRQWait(QARN_DGTZ_OpticalLink, 1, 0, kLevel5, 1000, &bridge),
              QARN_DGTZ_Success);
    EXPECT_EQ(bridge, b.record().Info.VmeHandle);
    // Another level is not asserted.
    EXPECT_EQ(QARN_DGTZ_VMEIRQWait(QARN_DGTZ_OpticalLink, 1, 0, 1u << 3, 1, &bridge),
              QARN_DGTZ_Timeout);
    ASSERT_EQ(QARN_DGTZ_VMEIRQCheck(bridge, &pending), QARN_DGTZ_Success);
    EXPECT_EQ(pending, kLevel5);
    ASSERT_EQ(QARN_DGTZ_VMEIACKCycle(bridge, 5, &vector), QARN_DGTZ_Success);
    EXPECT_EQ(vector, 0xA5);
    ASSERT_EQ(QARN_DGTZ_VMEIRQCheck(bridge, &pending), QARN_DGTZ_Success);
    EXPECT_EQ(pending, 0);

    ASSERT_EQ(QARN_DGTZ_RearmInterrupt(h), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_VMEIRQWait(QARN_DGTZ_OpticalLink, 1, 0, kLevel5, 1000, &bridge),
              QARN_DGTZ_Success);
    EXPECT_EQ(readAndDecode(h, buffer, false).size(), 2u);
    EXPECT_EQ(QARN_DGTZ_VMEIRQWait(QARN_DGTZ_OpticalLink, 1, 0, kLevel5, 1, &bridge),
              QARN_DGTZ_Timeout);
    EXPECT_EQ(QARN_DGTZ_VMEIACKCycle(bridge, 5, &vector), QARN_DGTZ_CommError);  // nobody asserts
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
}

// ---------------------------------------------------------------------------
// Output memory and readout buffers

// The output memory holds 2^N events; triggers finding it full are lost.
// What it holds is read out whole over several transfers.
TEST_F(EndToEnd, FullOutputMemoryLosesTriggersAndReadsOutWhole) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR, 1);  // 512 x 1024 samples a channel
    ASSERT_NO_FATAL_FAILURE(softwareTriggered(b, 0x1, 512 << 7, 3));
    ASSERT_EQ(b.peek(reg::kBufferOrganization), 3u);  // eight buffers
    char* buffer = readoutBuffer(b);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
    triggers(b, 12);
    EXPECT_EQ(qarnsim_stored_events(b.sim), 8);
    const auto lastStored = lastSamples(b.sim, 0);

    std::vector<Decoded> events;
    for (size_t expected : {3, 3, 2, 0}) {
        const auto read = readAndDecode(b.handle, buffer, false);
        EXPECT_EQ(read.size(), expected);
        events.insert(events.end(), read.begin(), read.end());
    }
    ASSERT_EQ(events.size(), 8u);
    for (uint32_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].info.EventCounter, i);
        EXPECT_EQ(events[i].channels[0].size(), 512u << 7);
    }
    EXPECT_EQ(events.back().channels[0], lastStored);

    // With room again the board stores the next trigger.
    triggers(b, 1);
    const auto next = readAndDecode(b.handle, buffer, false);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].info.EventCounter, 8u);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
}

// A buffer allocated for one record length is too small once a larger one
// is set: the read is refused without writing past the buffer, the event
// stays on the board, and a buffer allocated for the new length reads it
// whole.
TEST_F(EndToEnd, ReadoutBufferTooSmallForANewRecordLength) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    ASSERT_NO_FATAL_FAILURE(softwareTriggered(b, 0xFF, 1000, 1));
    char* small = readoutBuffer(b);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 10000, 0), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
    triggers(b, 1);
    const auto stored = lastSamples(b.sim, 7);

    for (auto mode : {QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, QARN_DGTZ_READ_POLLING_MBLT}) {
        uint32_t size = 99;
        EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, mode, small, &size), QARN_DGTZ_InvalidBuffer);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(qarnsim_stored_events(b.sim), 1);
    }
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&small), QARN_DGTZ_Success);

    char* large = readoutBuffer(b);
    const auto events = readAndDecode(b.handle, large, false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].channels[7], stored);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&large), QARN_DGTZ_Success);
}

// Zero suppression with the threshold in the baseline noise cuts every
// channel into runs of a word or two; the event must still fit the readout
// buffer sized for the record length, and decode to the board's samples.
TEST_F(EndToEnd, SuppressionInTheNoiseStillFitsTheReadoutBuffer) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    ASSERT_NO_FATAL_FAILURE(softwareTriggered(b, 0xFF, 1000, 1));
    ASSERT_EQ(QARN_DGTZ_SetZeroSuppressionMode(b.handle, QARN_DGTZ_ZS_ZLE), QARN_DGTZ_Success);
    for (uint32_t ch = 0; ch < 8; ++ch)
        ASSERT_EQ(QARN_DGTZ_SetChannelZSParams(b.handle, ch, QARN_DGTZ_ZS_FINE,
                                               static_cast<int32_t>(kCedarBaseline), 0),
                  QARN_DGTZ_Success);
    char* buffer = readoutBuffer(b);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
    triggers(b, 1);
    const auto events = readAndDecode(b.handle, buffer, false);
    ASSERT_EQ(events.size(), 1u);
    for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(events[0].channels[ch], lastSamples(b.sim, ch));
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
}

}  // namespace
