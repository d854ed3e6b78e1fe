// Larch waveform events: hand-written events decoded into the event record,
// the pedestal and time corrections on small hand-made tables, and round
// trips through the simulator in which the corrected waveforms follow the
// signal the simulated board was given.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "decode_support.hpp"
#include "larch_support.hpp"

namespace {

using namespace larch_test;
using decode_test::bytes;
using decode_test::event;
using decode_test::Words;
using wavecore::larch::Corrections;
using wavecore::larch::correctTime;
using wavecore::larch::decodeEvent;

constexpr uint32_t kCells = 1024;

// A word of a group block: one sample of each channel as a 12-bit code
// (the value with its top bit inverted), an information byte on top.
uint32_t sampleWord(uint32_t even, uint32_t odd, uint32_t top = 0) {
    return top << 24 | ((odd ^ 0x800) & 0xFFF) << 12 | ((even ^ 0x800) & 0xFFF);
}

// A block of `samples` samples per channel: frames of a word without samples
// (its low bits set, so that decoding it would show) and 16 sample words,
// then one more word.  Sample j of the even channel is even(j).
template <class Even, class Odd>
Words block(uint32_t samples, Even even, Odd odd) {
    Words w;
    for (uint32_t j = 0; j < samples; ++j) {
        if (j % 16 == 0) w.push_back(0x00FFFFFF);
        w.push_back(sampleWord(even(j), odd(j)));
    }
    w.push_back(0x00FFFFFF);
    return w;
}

Words concat(std::initializer_list<Words> parts) {
    Words all;
    for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<float> samplesOf(const LarchEvent* e, unsigned group, unsigned channel) {
    const LarchGroup& g = e->Group[group];
    return std::vector<float>(g.DataChannel[channel], g.DataChannel[channel] + g.ChSize);
}

// A record with two arrays of `samples` floats for the groups of `groups`.
LarchEvent* recordFor(uint32_t groups, uint32_t samples) {
    LarchEvent* e = nullptr;
    EXPECT_EQ(wavecore::larch::allocateEvent(groups, samples, &e), 0);
    return e;
}

// Correction tables owned by a test.
struct Tables {
    float pedestal[16][kCells] = {};
    float time[16][kCells] = {};
    Corrections corrections(int level, double frequency = 1000) const {
        Corrections c;
        c.level = level;
        c.samplingFrequency = frequency;
        c.pedestal = pedestal;
        c.time = time;
        return c;
    }
};

int decode(const Words& w, LarchEvent** e, const Corrections& c = Corrections{}) {
    void* record = *e;
    const int result = decodeEvent(bytes(w), &record, c);
    *e = static_cast<LarchEvent*>(record);
    return result;
}

using LarchDecode = LarchTest;

// ---------------------------------------------------------------------------
// Hand-written events

TEST_F(LarchDecode, SamplesAreTwelveBitCodesWithTheTopBitInverted) {
    const struct {
        uint32_t code;
        float value;
    } cases[] = {
        {0x000, 2048.0f}, {0xFFF, 2047.0f}, {0x800, 0.0f}, {0x7FF, 4095.0f}, {0x801, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const Words w = event(0x01, {0, c.code | (c.code ^ 0xFFF) << 12});
        LarchEvent* e = recordFor(0x01, 4);
        ASSERT_EQ(decode(w, &e), 0);
        EXPECT_EQ(samplesOf(e, 0, 0), std::vector<float>{c.value});
        EXPECT_EQ(samplesOf(e, 0, 1), std::vector<float>{4095.0f - c.value});
        FreeLarchEvent(&e);
    }
}

// One group, a block of 35 words: words 0, 17 and 34 carry no samples.
TEST_F(LarchDecode, EverySeventeenthWordCarriesNoSamples) {
    Words body(35);
    for (uint32_t k = 0; k < 35; ++k) body[k] = k % 17 == 0 ? 0x00FFFFFF : sampleWord(k, k + 100);
    LarchEvent* e = recordFor(0x01, 64);
    ASSERT_EQ(decode(event(0x01, body), &e), 0);
    ASSERT_EQ(e->Group[0].ChSize, 32u);
    std::vector<float> even, odd;
    for (uint32_t k = 0; k < 35; ++k)
        if (k % 17 != 0) even.push_back(float(k)), odd.push_back(float(k + 100));
    EXPECT_EQ(samplesOf(e, 0, 0), even);
    EXPECT_EQ(samplesOf(e, 0, 1), odd);
    FreeLarchEvent(&e);
}

TEST_F(LarchDecode, InformationBytesInTheTopBytesOfTheFirstWords) {
    Words body = block(
        32, [](uint32_t) { return 0; }, [](uint32_t) { return 0; });
    const uint8_t tops[19] = {0xEE, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xEE,
                              0x99, 0xEE, 0xFC, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05};
    for (uint32_t k = 0; k < 19; ++k) body[k] |= uint32_t{tops[k]} << 24;
    LarchEvent* e = recordFor(0x01, 32);
    std::memset(e->Group[0].Reserved, 0xAB, sizeof e->Group[0].Reserved);
    ASSERT_EQ(decode(event(0x01, body), &e), 0);
    const LarchGroup& g = e->Group[0];
    EXPECT_EQ(g.HeaderA, 0x2211);
    EXPECT_EQ(g.HeaderC, 0x4433);
    EXPECT_EQ(g.HeaderB, 0x6655);
    EXPECT_EQ(g.HeaderD, 0x8877);
    EXPECT_EQ(g.HeaderE, 0x99);
    EXPECT_EQ(g.StartCell, 0x03FC);
    EXPECT_EQ(g.GroupCounter, 0x0504030201ull);
    EXPECT_EQ(std::count(std::begin(g.Reserved), std::end(g.Reserved), 0), 24);
    EXPECT_EQ(samplesOf(e, 0, 0), std::vector<float>(32, 0.0f));  // the tops are not samples
    FreeLarchEvent(&e);
}

// Blocks follow in group order; a group absent from the event keeps what
// its entry held.
TEST_F(LarchDecode, PresentGroupsInOrderAbsentOnesUntouched) {
    auto value = [](uint32_t base) { return [base](uint32_t j) { return base + j; }; };
    const Words w =
        event(0x05, concat({block(16, value(10), value(20)), block(16, value(30), value(40))}));
    LarchEvent* e = recordFor(0xFF, 16);
    e->Group[1].ChSize = 77;
    e->Group[1].DataChannel[0][0] = -1.0f;
    ASSERT_EQ(decode(w, &e), 0);
    EXPECT_EQ(std::vector<uint8_t>(e->GroupPresent, e->GroupPresent + 8),
              (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(samplesOf(e, 0, 1)[5], 25.0f);
    EXPECT_EQ(samplesOf(e, 2, 0)[15], 45.0f);
    EXPECT_EQ(e->Group[1].ChSize, 77u);
    EXPECT_EQ(e->Group[1].DataChannel[0][0], -1.0f);
    FreeLarchEvent(&e);
}

// Events whose header cannot describe a Larch event are refused before
// anything is read or written.
TEST_F(LarchDecode, MalformedEventsAreRefused) {
    const struct {
        const char* what;
        Words words;
    } cases[] = {
        {"size below the header", {3, 0x01, 0, 0, 0x800800}},
        {"size 0", {0, 0x01, 0, 0}},
        {"no group in the mask", event(0x00, Words(35, 0x800800))},
        {"mask bits above the group mask", event(0x100, Words(35, 0x800800))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LarchEvent* e = recordFor(0x01, 64);
        e->GroupPresent[0] = 7;
        EXPECT_EQ(decode(c.words, &e), QARN_DGTZ_InvalidEvent);
        EXPECT_EQ(e->GroupPresent[0], 7);
        FreeLarchEvent(&e);
        void* none = nullptr;
        EXPECT_EQ(decodeEvent(bytes(c.words), &none, Corrections{}), QARN_DGTZ_InvalidEvent);
        EXPECT_EQ(none, nullptr);
    }
    // A header-only event with a group: present, without samples.
    LarchEvent* e = recordFor(0x01, 64);
    ASSERT_EQ(decode(event(0x01, {}), &e), 0);
    EXPECT_EQ(e->GroupPresent[0], 1);
    EXPECT_EQ(e->Group[0].ChSize, 0u);
    FreeLarchEvent(&e);
}

// The record has arrays only for the groups enabled when it was
// allocated: a present group without arrays gets no samples, the others
// are decoded, and the decoding says that samples were left out.
TEST_F(LarchDecode, PresentGroupWithoutArraysIsReported) {
    auto flat = [](uint32_t) { return 5u; };
    const Words w = event(0x03, concat({block(16, flat, flat), block(16, flat, flat)}));
    LarchEvent* e = recordFor(0x01, 16);
    ASSERT_EQ(decode(w, &e), QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(samplesOf(e, 0, 0), std::vector<float>(16, 5.0f));
    EXPECT_EQ(e->GroupPresent[1], 1);
    EXPECT_EQ(e->Group[1].ChSize, 0u);
    EXPECT_EQ(e->Group[1].DataChannel[0], nullptr);
    FreeLarchEvent(&e);

    // Arrays the library did not allocate have no known size: nothing is
    // written into them.
    LarchEvent foreign{};
    float outside[16] = {};
    foreign.Group[0].DataChannel[0] = foreign.Group[0].DataChannel[1] = outside;
    void* record = &foreign;
    EXPECT_EQ(decodeEvent(bytes(event(0x01, block(16, flat, flat))), &record, Corrections{}),
              QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(foreign.Group[0].ChSize, 0u);
    EXPECT_EQ(outside[0], 0.0f);
}

// An event longer than the arrays (the record length grew after the record
// was allocated) fills the arrays and no more.
TEST_F(LarchDecode, EventLongerThanTheArraysKeepsWhatFits) {
    const Words w = event(0x01, block(
                                    64, [](uint32_t j) { return j; }, [](uint32_t) { return 0; }));
    LarchEvent* e = recordFor(0x01, 16);
    ASSERT_EQ(decode(w, &e), 0);
    ASSERT_EQ(e->Group[0].ChSize, 16u);
    EXPECT_EQ(samplesOf(e, 0, 0).back(), 15.0f);
    FreeLarchEvent(&e);
}

// Without a record the decoder allocates one with arrays of the event's
// length for the groups present.
TEST_F(LarchDecode, NullRecordIsAllocatedForTheEvent) {
    auto ramp = [](uint32_t j) { return j; };
    LarchEvent* e = nullptr;
    ASSERT_EQ(decode(event(0x82, concat({block(48, ramp, ramp), block(48, ramp, ramp)})), &e), 0);
    ASSERT_NE(e, nullptr);
    for (unsigned g = 0; g < 8; ++g) {
        const bool present = g == 1 || g == 7;
        EXPECT_EQ(e->GroupPresent[g], present);
        EXPECT_EQ(e->Group[g].DataChannel[0] != nullptr, present);
        if (present) {
            EXPECT_EQ(e->Group[g].ChSize, 48u);
            EXPECT_EQ(wavecore::sampleCapacity(e->Group[g].DataChannel[1]), 48u);
        }
    }
    FreeLarchEvent(&e);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(FreeLarchEvent(&e), 0);
}

// Whatever the board sends within an event's bounds, the decoder reads only
// the event and writes only into the arrays it knows: random headers and
// bodies against records of random shapes, at every correction level (the
// sanitizers watch every access).
TEST_F(LarchDecode, ArbitraryWordsStayWithinTheEventAndTheArrays) {
    auto tables = std::make_unique<Tables>();
    uint64_t state = 0x5EED;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    for (uint32_t cell = 0; cell < kCells; ++cell)
        for (int c = 0; c < 16; ++c) {
            tables->pedestal[c][cell] = float(next() % 4096);
            tables->time[c][cell] = float(int(next() % 2001) - 1000);
        }
    for (int round = 0; round < 3000; ++round) {
        Words w(4 + next() % 400);
        for (auto& word : w) word = next();
        w[0] = (w[0] & 0xF0000000) | static_cast<uint32_t>(w.size());  // the event's own size
        if (round % 3 == 0) w[1] &= ~0xFEu;                            // few groups: long blocks
        const int level = static_cast<int>(next() % 4);
        const double frequency = round % 50 == 0 ? 0.0 : 312.0 * (1 + next() % 8);
        LarchEvent* e = round % 4 == 0 ? nullptr : recordFor(next() & 0xFF, next() % 300);
        const int result = decode(w, &e, tables->corrections(level, frequency));
        ASSERT_TRUE(result == 0 || result == QARN_DGTZ_InvalidEvent ||
                    result == QARN_DGTZ_InvalidBuffer)
            << result;
        if (e != nullptr) {
            for (const LarchGroup& g : e->Group) {
                EXPECT_LE(g.ChSize, wavecore::sampleCapacity(g.DataChannel[0]));
                for (uint32_t j = 0; j < g.ChSize; ++j)
                    ASSERT_FALSE(std::isnan(g.DataChannel[0][j]));
            }
        }
        FreeLarchEvent(&e);
    }
}

// ---------------------------------------------------------------------------
// Corrections

// With the record starting at cell 1020, samples 0, 1, 2, ... lose the
// pedestals of cells 1020, 1021, 1022, 1023, 0, 1, ...
TEST_F(LarchDecode, PedestalCorrectionWrapsAroundTheCells) {
    auto tables = std::make_unique<Tables>();
    for (uint32_t cell = 0; cell < kCells; ++cell) {
        tables->pedestal[4][cell] = float(cell);
        tables->pedestal[5][cell] = float(cell) + 0.5f;
    }
    Words body = block(
        16, [](uint32_t) { return 2000; }, [](uint32_t) { return 3000; });
    body[12] |= 0xFCu << 24;  // start cell 0x3FC = 1020
    body[13] |= 0x03u << 24;
    const Words w = event(0x04, body);
    const struct {
        int level;
        std::vector<float> even, odd;  // first six samples
    } cases[] = {
        {0, {2000, 2000, 2000, 2000, 2000, 2000}, {3000, 3000, 3000, 3000, 3000, 3000}},
        {1, {980, 979, 978, 977, 2000, 1999}, {1979.5, 1978.5, 1977.5, 1976.5, 2999.5, 2998.5}},
        {3, {980, 979, 978, 977, 2000, 1999}, {1979.5, 1978.5, 1977.5, 1976.5, 2999.5, 2998.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        LarchEvent* e = recordFor(0x04, 16);
        ASSERT_EQ(decode(w, &e, tables->corrections(c.level)), 0);
        const auto even = samplesOf(e, 2, 0), odd = samplesOf(e, 2, 1);
        EXPECT_EQ(std::vector<float>(even.begin(), even.begin() + 6), c.even);
        EXPECT_EQ(std::vector<float>(odd.begin(), odd.begin() + 6), c.odd);
        FreeLarchEvent(&e);
    }
}

// Sample k taken at k + table[cell of k - 1] / f, re-sampled at 0, 1, ...:
// through samples of a parabola the quadratic interpolation gives the
// parabola itself.  The table starts at cell 0 for sample 1.
TEST_F(LarchDecode, TimeCorrectionOnAHandMadeTable) {
    float table[kCells] = {};
    const float offsets[] = {30, -20, 10, 0, -40, 25, 15};  // x 1/f: 0.3, -0.2, ...
    std::copy(std::begin(offsets), std::end(offsets), table);
    auto parabola = [](double x) { return 2 * x * x - 3 * x + 5; };
    const uint32_t n = 8;
    std::vector<float> samples(n);
    for (uint32_t k = 0; k < n; ++k)
        samples[k] = static_cast<float>(parabola(k + table[(k + kCells - 1) % kCells] / 100.0));
    // The table entry of sample 0 is cell 1023 with startCell 0.
    EXPECT_EQ(table[1023], 0.0f);
    correctTime(samples.data(), n, 0, table, 100.0);
    for (uint32_t j = 0; j < n; ++j) EXPECT_NEAR(samples[j], parabola(j), 1e-3) << j;
}

TEST_F(LarchDecode, TimeCorrectionLeavesSamplesItCannotCorrect) {
    const std::vector<float> ramp = {3, 1, 4, 1, 5, 9, 2, 6};
    float zeros[kCells] = {};
    float shifted[kCells] = {};
    shifted[0] = 50;  // samples 1 and 2 taken at the same time 1.5
    shifted[1] = -50;
    const double kInf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        uint32_t n;
        const float* table;
        double frequency;
    } unchanged[] = {
        {"a table of zeros", 8, zeros, 100.0},     {"one sample", 1, shifted, 100.0},
        {"two samples", 2, shifted, 100.0},        {"no frequency", 8, shifted, 0.0},
        {"no finite frequency", 8, shifted, kInf},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.what);
        std::vector<float> samples(ramp.begin(), ramp.begin() + c.n);  // exactly n: no room beyond
        correctTime(samples.data(), c.n, 0, c.table, c.frequency);
        EXPECT_EQ(samples, std::vector<float>(ramp.begin(), ramp.begin() + c.n));
    }
    // Where two samples share their time, those outputs keep the samples.
    std::vector<float> samples = ramp;
    correctTime(samples.data(), 8, 0, shifted, 100.0);
    EXPECT_EQ(samples[1], ramp[1]);
    EXPECT_EQ(samples[2], ramp[2]);
    for (float s : samples) EXPECT_TRUE(std::isfinite(s));
    EXPECT_EQ(std::vector<float>(samples.begin() + 4, samples.end()),
              std::vector<float>(ramp.begin() + 4, ramp.end()));
}

// ---------------------------------------------------------------------------
// Through the library and the simulator

class LarchAcquisition : public LarchTest {
  protected:
    // One software-triggered event of the board, as the words it read out.
    static Words acquire(const LarchBoard& b) {
        EXPECT_EQ(QARN_DGTZ_SetSWTriggerMode(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), 0);
        EXPECT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), 0);
        EXPECT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), 0);
        EXPECT_EQ(QARN_DGTZ_SWStopAcquisition(b.handle), 0);
        char* buffer = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), 0);
        EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size),
                  0);
        EventInfo info{};
        char* at = nullptr;
        EXPECT_EQ(QARN_DGTZ_GetEventInfo(b.handle, buffer, size, 0, &info, &at), 0);
        Words words(info.EventSize / 4);
        if (at != nullptr) std::memcpy(words.data(), at, info.EventSize);
        QARN_DGTZ_FreeReadoutBuffer(&buffer);
        return words;
    }

    static std::vector<double> clean(int sim, int channel) {
        std::vector<double> values(kCells);
        values.resize(static_cast<size_t>(
            qarnsim_last_clean_signal(sim, channel, values.data(), values.size())));
        return values;
    }
};

// Corrected waveforms follow the signal the board was given to within its
// noise (1 count); with the pedestals alone the cells' timing errors show on
// the pulse's edges; uncorrected samples are the board's ADC codes.
TEST_F(LarchAcquisition, CorrectedWaveformsFollowTheCleanSignal) {
    for (int32_t frequency : {3, 1}) {
        SCOPED_TRACE(frequency);
        qarnsim_clear();
        const LarchBoard b = openLarch(kVme);
        ASSERT_EQ(QARN_DGTZ_SetSAMSamplingFrequency(b.handle, frequency), 0);
        ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 512, 0), 0);
        ASSERT_EQ(QARN_DGTZ_SetChannelDCOffset(b.handle, 5, 0x7FFF + 1600), 0);  // +100 counts
        if (frequency == 1) {
            // At the lower frequency the cells' timing errors are four times
            // larger in samples; a pulse of the same height rising over eight
            // samples is what the quadratic interpolation follows well.
            const QarnSimSignal slower{512, 1, 8, 32};
            for (int ch = 0; ch < 16; ++ch) ASSERT_EQ(qarnsim_set_signal(b.sim, ch, &slower), 0);
        }
        const Words w = acquire(b);
        double worst[4] = {};
        for (int level : {0, 1, 3}) {
            SCOPED_TRACE(level);
            ASSERT_EQ(QARN_DGTZ_SetSAMCorrectionLevel(b.handle, level), 0);
            void* record = nullptr;
            ASSERT_EQ(QARN_DGTZ_AllocateEvent(b.handle, &record), 0);
            ASSERT_EQ(QARN_DGTZ_DecodeEvent(b.handle, const_cast<char*>(bytes(w)), &record), 0);
            const auto* e = static_cast<const LarchEvent*>(record);
            for (int ch = 0; ch < 16; ++ch) {
                const auto samples = samplesOf(e, ch / 2, ch % 2);
                ASSERT_EQ(samples.size(), 512u);
                if (level == 0) {
                    std::vector<uint16_t> raw(512);
                    ASSERT_EQ(qarnsim_last_samples(b.sim, ch, raw.data(), raw.size()), 512);
                    EXPECT_EQ(samples, std::vector<float>(raw.begin(), raw.end()));
                    continue;
                }
                const auto expected = clean(b.sim, ch);
                ASSERT_EQ(expected.size(), 512u);
                double sumSquares = 0;
                for (size_t j = 0; j < 512; ++j) {
                    const double d = samples[j] - expected[j];
                    sumSquares += d * d;
                    worst[level] = std::max(worst[level], std::fabs(d));
                }
                if (level == 3) {
                    EXPECT_LT(std::sqrt(sumSquares / 512), 1.5) << ch;
                }
            }
            QARN_DGTZ_FreeEvent(b.handle, &record);
        }
        EXPECT_LT(worst[3], 8.0);
        EXPECT_GT(worst[1], 2 * worst[3]);
        EXPECT_NEAR(clean(b.sim, 5)[0], 100.0, 0.1);
    }
}

TEST_F(LarchAcquisition, RecordArraysForTheEnabledGroups) {
    const LarchBoard b = openLarch(kDesktop);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, 256, 0), 0);
    ASSERT_EQ(QARN_DGTZ_WriteRegister(b.handle, 0x8120, 0x5), 0);  // groups 0 and 2
    void* record = nullptr;
    ASSERT_EQ(QARN_DGTZ_AllocateEvent(b.handle, &record), 0);
    const auto* e = static_cast<const LarchEvent*>(record);
    for (unsigned g = 0; g < 8; ++g)
        for (float* data : e->Group[g].DataChannel)
            EXPECT_EQ(wavecore::sampleCapacity(data), g == 0 || g == 2 ? 256u : 0u) << g;
    const Words w = acquire(b);
    EXPECT_EQ(w[1] & 0xFF, 0x5u);
    ASSERT_EQ(QARN_DGTZ_DecodeEvent(b.handle, const_cast<char*>(bytes(w)), &record), 0);
    EXPECT_EQ(e->Group[2].ChSize, 256u);
    EXPECT_EQ(QARN_DGTZ_FreeEvent(b.handle, &record), 0);
    EXPECT_EQ(record, nullptr);

    // A failed record-length read allocates nothing.
    qarnsim_fail(b.sim, 'r', 0x1044, QARNComm_CommError, 1);
    EXPECT_EQ(QARN_DGTZ_AllocateEvent(b.handle, &record), QARN_DGTZ_CommError);
    EXPECT_EQ(record, nullptr);
}

}  // namespace
