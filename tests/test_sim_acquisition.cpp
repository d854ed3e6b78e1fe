// Simulated boards that acquire: run control, triggers, the simulated clock
// and the events they store, checked through the communication layer only.
// The samples are unpacked here with bit extraction written from the event
// format description, independently of the library's decoders.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>

#include "QARNComm.h"
#include "sim_fixture.hpp"

namespace {

using Words = std::vector<uint32_t>;
using Samples = std::vector<uint16_t>;

constexpr uint32_t kConfig = 0x8000;
constexpr uint32_t kBufferOrganization = 0x800C;
constexpr uint32_t kCustomSize = 0x8020;
constexpr uint32_t kAcqControl = 0x8100;
constexpr uint32_t kAcqStatus = 0x8104;
constexpr uint32_t kSoftwareTrigger = 0x8108;
constexpr uint32_t kTriggerSources = 0x810C;
constexpr uint32_t kPostTrigger = 0x8114;
constexpr uint32_t kEnableMask = 0x8120;
constexpr uint32_t kRun = 1u << 2;
constexpr uint32_t kSoftwareSource = 1u << 31;
constexpr uint32_t kDes = 1u << 12;
constexpr uint32_t kPack25 = 1u << 11;

uint32_t channelRegister(uint32_t n, uint32_t offset) {
    return 0x1000 + 0x100 * n + offset;
}

// --- Unpacking, from the format description ---------------------------------

Samples unpack16(const uint32_t* w, size_t words) {
    Samples s;
    for (size_t i = 0; i < words; ++i) {
        s.push_back(w[i] & 0xFFFF);
        s.push_back(w[i] >> 16);
    }
    return s;
}

Samples unpack8(const uint32_t* w, size_t words) {
    Samples s;
    for (size_t i = 0; i < words; ++i)
        for (int b = 0; b < 4; ++b) s.push_back((w[i] >> (8 * b)) & 0xFF);
    return s;
}

Samples unpack25(const uint32_t* w, size_t words) {
    Samples s;
    for (size_t i = 0; i + 1 < words; i += 2) {
        const uint32_t w0 = w[i], w1 = w[i + 1];
        s.push_back(w0 & 0xFFF);
        s.push_back((w0 >> 12) & 0xFFF);
        s.push_back(((w0 >> 24) & 0x3F) | (w1 & 0x3F) << 6);
        s.push_back((w1 >> 6) & 0xFFF);
        s.push_back((w1 >> 18) & 0xFFF);
    }
    return s;
}

// Myrtle words: code in bits 31:30, samples in 9:0, 19:10, 29:20.
Samples unpackMyrtle(const uint32_t* w, size_t words) {
    Samples s;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t code = w[i] >> 30;
        for (uint32_t k = 0; k < (code == 3 ? 3 : code); ++k)
            s.push_back((w[i] >> (10 * k)) & 0x3FF);
        if (code == 1 || code == 2) break;
    }
    return s;
}

// Hazel: 9-word blocks, sample j of channel k at bits 36k + 12j of the block.
std::vector<Samples> unpackHazelGroup(const uint32_t* w, size_t words) {
    std::vector<Samples> channels(8);
    for (size_t block = 0; block + 9 <= words; block += 9) {
        for (uint32_t k = 0; k < 8; ++k) {
            for (uint32_t j = 0; j < 3; ++j) {
                const uint32_t bit = 36 * k + 12 * j;
                uint64_t pair = w[block + bit / 32];
                if (bit / 32 + 1 < 9) pair |= uint64_t{w[block + bit / 32 + 1]} << 32;
                channels[k].push_back((pair >> (bit % 32)) & 0xFFF);
            }
        }
    }
    return channels;
}

double mean(const Samples& s, size_t from, size_t to) {
    to = std::min(to, s.size());
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += s[i];
    return to > from ? sum / static_cast<double>(to - from) : 0;
}

// --- Fixture ----------------------------------------------------------------

class SimAcquisition : public SimTest {
  protected:
    void TearDown() override {
        if (comm >= 0) QARNComm_CloseDevice(comm);
        SimTest::TearDown();
    }

    // A board of the family on USB link 0, its link open, event-aligned readout.
    void useBoard(int family, int formFactor = 1, uint32_t seed = 0) {
        QarnSimBoard description{};
        description.familyCode = family;
        description.formFactor = formFactor;
        description.seed = seed;
        useBoard(description);
    }
    void useBoard(const QarnSimBoard& description) {
        if (comm >= 0) QARNComm_CloseDevice(comm);
        comm = -1;
        qarnsim_clear();
        board = attach(description);
        ASSERT_EQ(QARNComm_OpenDevice(description.linkType, description.linkNumber,
                                      description.node, description.vmeBaseAddress, &comm),
                  0);
        write(0xEF00, 0x10);
    }

    void write(uint32_t address, uint32_t value) {
        ASSERT_EQ(QARNComm_Write32(comm, address, value), 0) << std::hex << address;
    }
    uint32_t read(uint32_t address) {
        uint32_t value = 0;
        EXPECT_EQ(QARNComm_Read32(comm, address, &value), 0) << std::hex << address;
        return value;
    }
    void start() {
        write(kTriggerSources, kSoftwareSource);
        write(kAcqControl, kRun);
    }
    void trigger() { write(kSoftwareTrigger, 0); }

    // The next stored event, whole (one event per transfer).
    Words readEvent() {
        Words buffer(1u << 20);
        int words = 0;
        const int status =
            QARNComm_MBLTRead(comm, 0, buffer.data(), static_cast<int>(buffer.size() * 4), &words);
        EXPECT_TRUE(status == 0 || status == QARNComm_Terminated) << status;
        buffer.resize(static_cast<size_t>(words));
        return buffer;
    }
    Samples lastSamples(int channel) {
        Samples s(1u << 20);
        const int n = qarnsim_last_samples(board, channel, s.data(), s.size());
        EXPECT_GE(n, 0);
        s.resize(static_cast<size_t>(std::max(n, 0)));
        return s;
    }
    void setSignal(int channel, double amplitude, double noise = 0) {
        QarnSimSignal s{};
        ASSERT_EQ(qarnsim_get_signal(board, channel, &s), 0);
        s.amplitude = amplitude;
        s.noise = noise;
        ASSERT_EQ(qarnsim_set_signal(board, channel, &s), 0);
    }

    int board = -1;
    int comm = -1;
};

// --- Run control and header ----------------------------------------------------

TEST_F(SimAcquisition, EventsOnlyWhileRunningWithTheSoftwareTriggerEnabled) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kTriggerSources, kSoftwareSource);
    trigger();  // stopped
    write(kTriggerSources, 0);
    write(kAcqControl, kRun);
    EXPECT_EQ(read(kAcqStatus) & 0x4, 0x4u);
    trigger();  // running, software trigger not a trigger source
    EXPECT_EQ(qarnsim_stored_events(board), 0);
    EXPECT_EQ(read(kAcqStatus) & 0x8, 0u);

    write(kTriggerSources, kSoftwareSource);
    trigger();
    EXPECT_EQ(qarnsim_stored_events(board), 1);
    EXPECT_EQ(read(kAcqStatus) & 0x8, 0x8u);  // event ready
    write(kAcqControl, 0);
    trigger();
    EXPECT_EQ(qarnsim_stored_events(board), 1);
}

TEST_F(SimAcquisition, HeaderWords) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(0xEF08, 0x15);  // board id
    qarnsim_set_pattern(board, 0xBEEF);
    write(kEnableMask, 0x05);
    write(kCustomSize, 50);  // 100 samples a channel
    start();
    trigger();
    qarnsim_advance(board, 80000);
    trigger();  // the write itself takes 10 us more

    const Words first = readEvent(), second = readEvent();
    ASSERT_EQ(first.size(), 4u + 2 * 50);
    EXPECT_EQ(first[0], 0xA0000000u | 104);  // event marker and size
    EXPECT_EQ(first[1] >> 27, 0x15u);
    EXPECT_EQ((first[1] >> 8) & 0xFFFF, 0xBEEFu);
    EXPECT_EQ(first[1] & 0xFF, 0x05u);
    EXPECT_EQ(first[1] & (3u << 24), 0u);  // neither zero-suppressed nor pack-2.5
    EXPECT_EQ(first[2], 0u);
    EXPECT_EQ(second[2], 1u);
    EXPECT_EQ(second[3] - first[3], 90000u / 8);  // 8 ns ticks

    // A new run starts the counter and the time tag again.
    write(kAcqControl, 0);
    qarnsim_advance(board, 1000000);
    write(kAcqControl, kRun);
    trigger();
    const Words third = readEvent();
    EXPECT_EQ(third[2], 0u);
    EXPECT_EQ(third[3], 10000u / 8);
}

TEST_F(SimAcquisition, EbonyCarriesTheUpperChannelMaskInWordTwo) {
    useBoard(QARN_DGTZ_FAMILY_EBONY);
    write(kEnableMask, 0x8105);
    start();
    trigger();
    const Words event = readEvent();
    EXPECT_EQ(event[1] & 0xFF, 0x05u);
    EXPECT_EQ(event[2] >> 24, 0x81u);
    EXPECT_EQ(event[2] & 0xFFFFFF, 0u);
    EXPECT_EQ(event[0] & 0x0FFFFFFF, 4u + 4 * 630 / 2);  // four channels of 630 samples
}

// --- Record length -------------------------------------------------------------

struct LengthCase {
    const char* name;
    int family;
    uint32_t memorySizeCode;  // 0: the family's usual one
    uint32_t bufferCode, customSize, config;
    uint32_t enableMask;
    uint32_t samples;  // per input
    uint32_t eventWords;
};

// Event sizes by family and register settings: the record length read-back
// rules, with the family's packing of the body.
const LengthCase kLengths[] = {
    {"cedar whole buffer", 0, 0, 10, 0, 0, 0x1, 4096, 4 + 2048},
    {"cedar custom", 0, 0, 10, 100, 0, 0x1, 200, 4 + 100},
    {"cedar small memory", 0, 1, 10, 0, 0, 0x3, 512, 4 + 2 * 256},
    {"cedar buffer code above 10", 0, 0, 0xFFFFFFFF, 0, 0, 0x1, 4096, 4 + 2048},
    {"cedar custom beyond the buffer", 0, 0, 10, 5000, 0, 0x1, 4096, 4 + 2048},
    {"alder", 3, 0, 10, 0, 0, 0x1, 1024, 4 + 512},
    {"alder custom", 3, 0, 9, 257, 0, 0x1, 1028, 4 + 514},
    {"alder pack-2.5", 3, 0, 10, 0, kPack25, 0x1, 1280, 4 + 512},
    {"alder pack-2.5 custom", 3, 0, 10, 200, kPack25, 0x1, 1000, 4 + 400},
    {"alder large memory", 3, 4, 10, 0, 0, 0x1, 8192, 4 + 4096},
    {"birch", 1, 0, 10, 0, 0, 0x1, 2048, 4 + 512},
    {"birch custom", 1, 0, 10, 10, 0, 0x1, 80, 4 + 20},
    {"fir", 2, 0, 10, 0, 0, 0x1, 4096, 4 + 1024},
    {"fir des", 2, 0, 10, 0, kDes, 0x1, 8192, 4 + 2048},
    {"fir des custom", 2, 0, 10, 10, kDes, 0x1, 160, 4 + 40},
    {"hazel", 4, 0, 10, 0, 0, 0x1, 192, 4 + 64 * 9},
    {"hazel custom", 4, 0, 7, 666, 0, 0x1, 999, 4 + 333 * 9},
    {"hazel large memory", 4, 4, 9, 0, 0, 0x3, 3072, 4 + 2 * 1024 * 9},
    {"myrtle", 5, 0, 10, 0, 0, 0x1, 1792, 4 + 598},
    {"myrtle custom", 5, 0, 10, 15, 0, 0x1, 105, 4 + 35},
    {"myrtle des", 5, 0, 10, 15, kDes, 0x2, 210, 4 + 70},
    {"olive", 8, 0, 10, 15, kDes, 0x0A, 420, 4 + 2 * 70},
    {"ebony", 11, 0, 10, 0, 0, 0x1, 630, 4 + 315},
    {"ebony custom", 11, 0, 9, 100, 0, 0x1, 1000, 4 + 500},
    {"ebony buffer", 11, 0, 9, 0, 0, 0x1, 1270, 4 + 635},
    {"poplar", 7, 0, 10, 100, 0, 0x1, 200, 4 + 100},
    {"rowan pack-2.5", 12, 0, 10, 200, kPack25, 0x1, 1000, 4 + 400},
};

TEST_F(SimAcquisition, RecordLengthFromBufferOrganisationAndCustomSize) {
    for (const auto& c : kLengths) {
        SCOPED_TRACE(c.name);
        QarnSimBoard description{};
        description.familyCode = c.family;
        description.formFactor = 1;
        description.memorySizeCode = c.memorySizeCode;
        useBoard(description);
        write(kBufferOrganization, c.bufferCode);
        write(kCustomSize, c.customSize);
        write(kConfig, c.config);
        write(kEnableMask, c.enableMask);
        start();
        trigger();
        const Words event = readEvent();
        ASSERT_EQ(event.size(), c.eventWords);
        EXPECT_EQ(event[0] & 0x0FFFFFFF, c.eventWords);
        const int input = c.family == 5 && (c.config & kDes) ? 1 : 0;
        EXPECT_EQ(lastSamples(input).size(), c.samples);
    }
}

TEST_F(SimAcquisition, OutputMemoryHoldsTwoToTheNEventsAndFurtherTriggersAreLost) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kBufferOrganization, 2);
    write(kCustomSize, 8);
    start();
    for (int i = 0; i < 5; ++i) trigger();
    EXPECT_EQ(qarnsim_stored_events(board), 4);
    EXPECT_EQ(read(kAcqStatus) & 0x18, 0x18u);  // event ready, memory full
    EXPECT_EQ(readEvent()[2], 0u);
    EXPECT_EQ(read(kAcqStatus) & 0x10, 0u);
    trigger();
    EXPECT_EQ(qarnsim_stored_events(board), 4);
    Words last;
    for (int i = 0; i < 4; ++i) last = readEvent();
    EXPECT_EQ(last[2], 4u);  // the lost trigger was not counted
}

TEST_F(SimAcquisition, ClearAndResetEmptyTheMemory) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kCustomSize, 8);
    start();
    trigger();
    trigger();
    write(0xEF28, 0);  // clear: memory emptied, counter from zero
    EXPECT_EQ(qarnsim_stored_events(board), 0);
    trigger();
    EXPECT_EQ(readEvent()[2], 0u);
    trigger();
    write(0xEF24, 0);  // reset: memory emptied, stopped, power-on values
    EXPECT_EQ(qarnsim_stored_events(board), 0);
    EXPECT_EQ(read(kAcqStatus) & 0x4, 0u);
    EXPECT_EQ(read(channelRegister(3, 0x98)), 0x8000u);  // DC offsets at mid-scale
    trigger();
    EXPECT_EQ(qarnsim_stored_events(board), 0);
}

// --- Samples ------------------------------------------------------------------

// Every packing, unpacked here from the format description, gives back the
// board's own samples.
TEST_F(SimAcquisition, PackedSamplesUnpackToTheBoardsSamples) {
    struct Case {
        const char* name;
        int family;
        uint32_t config, customSize, enableMask;
        std::vector<int> inputs;  // in event order
    };
    const Case cases[] = {
        {"cedar", 0, 0, 40, 0x82, {1, 7}},
        {"alder", 3, 0, 20, 0x03, {0, 1}},
        {"alder pack-2.5", 3, kPack25, 16, 0x09, {0, 3}},
        {"birch", 1, 0, 10, 0x11, {0, 4}},
        {"ebony", 11, 0, 8, 0x0201, {0, 9}},
        {"myrtle", 5, 0, 11, 0x05, {0, 2}},  // 77 samples: a last word of code 2
        {"myrtle des", 5, kDes, 5, 0x0F, {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useBoard(c.family);
        write(kConfig, c.config);
        write(kCustomSize, c.customSize);
        write(kEnableMask, c.enableMask);
        start();
        trigger();
        const Words event = readEvent();
        const size_t share = (event.size() - 4) / c.inputs.size();
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            const Samples expected = lastSamples(c.inputs[i]);
            const uint32_t* words = event.data() + 4 + i * share;
            Samples unpacked;
            if (c.family == 1) {
                unpacked = unpack8(words, share);
            } else if (c.config & kPack25) {
                unpacked = unpack25(words, share);
            } else if (c.family == 5) {
                unpacked = unpackMyrtle(words, share);
            } else {
                unpacked = unpack16(words, share);
            }
            if (c.family == 11) {
                for (uint16_t s : unpacked) EXPECT_EQ(s & 0xC000, 0) << "14-bit samples";
            }
            EXPECT_EQ(unpacked, expected) << "input " << c.inputs[i];
        }
    }
}

TEST_F(SimAcquisition, HazelGroupsOfNineWordBlocks) {
    useBoard(QARN_DGTZ_FAMILY_HAZEL);
    write(kCustomSize, 20);  // 30 samples: ten blocks a group
    write(kEnableMask, 0x82);
    start();
    trigger();
    const Words event = readEvent();
    ASSERT_EQ(event.size(), 4u + 2 * 90);
    EXPECT_EQ(event[1] & 0xFF, 0x82u);
    for (int g : {1, 7}) {
        const auto channels = unpackHazelGroup(event.data() + 4 + (g == 7 ? 90 : 0), 90);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(channels[k], lastSamples(8 * g + k)) << g << k;
    }
    EXPECT_TRUE(lastSamples(0).empty());
}

TEST_F(SimAcquisition, OliveInterleavesTwoConverterStreamsPerInput) {
    useBoard(QARN_DGTZ_FAMILY_OLIVE);
    write(kConfig, kDes);
    write(kCustomSize, 3);  // 42 samples a stream, 84 an input
    write(kEnableMask, 0xAA);
    start();
    trigger();
    const Words event = readEvent();
    EXPECT_EQ(event[1] & 0xFF, 0xAAu);
    ASSERT_EQ(event.size(), 4u + 4 * 14);
    for (int k = 0; k < 2; ++k) {
        const Samples input = lastSamples(k);
        ASSERT_EQ(input.size(), 84u);
        const Samples even = unpackMyrtle(event.data() + 4 + 28 * k, 14);
        const Samples odd = unpackMyrtle(event.data() + 4 + 28 * k + 14, 14);
        for (size_t i = 0; i < 42; ++i) {
            EXPECT_EQ(even[i], input[2 * i]);
            EXPECT_EQ(odd[i], input[2 * i + 1]);
        }
    }
    // Only bits 1 and 3 of a nibble are read out.
    write(kEnableMask, 0x0F);
    trigger();
    EXPECT_EQ(readEvent()[1] & 0xFF, 0x0Au);
}

// Baseline from the DC offset, the pulse where the post-trigger puts it and
// in the direction of the polarity.
TEST_F(SimAcquisition, SamplesLookLikeADetectorSignal) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kCustomSize, 500);   // 1000 samples
    write(kPostTrigger, 200);  // 400 samples after the trigger: pulse at 600
    write(kEnableMask, 0x3);
    write(channelRegister(1, 0x98), 0xC000);
    write(channelRegister(1, 0x80), 1u << 16);  // negative
    setSignal(0, 3000, 2);
    setSignal(1, 3000, 2);
    start();
    trigger();
    const Samples positive = lastSamples(0), negative = lastSamples(1);
    ASSERT_EQ(positive.size(), 1000u);
    EXPECT_NEAR(mean(positive, 0, 600), 8191.5, 1);
    EXPECT_NEAR(mean(negative, 0, 600), 4095.8, 1);
    const auto peak = std::max_element(positive.begin(), positive.end()) - positive.begin();
    const auto dip = std::min_element(negative.begin(), negative.end()) - negative.begin();
    EXPECT_GE(peak, 600);
    EXPECT_LT(peak, 606);
    EXPECT_GE(dip, 600);
    EXPECT_LT(dip, 606);
    EXPECT_NEAR(positive[static_cast<size_t>(peak)], 8191.5 + 3000, 10);
    EXPECT_NEAR(negative[static_cast<size_t>(dip)], 4095.8 - 3000, 10);
    EXPECT_NEAR(mean(positive, 900, 1000), 8191.5, 1);  // decayed

    // The converter range clips the signal.
    setSignal(0, 20000);
    trigger();
    const Samples clipped = lastSamples(0);
    EXPECT_EQ(*std::max_element(clipped.begin(), clipped.end()), 16383);
}

TEST_F(SimAcquisition, SameSeedSameData) {
    auto eventOf = [this](uint32_t seed) {
        useBoard(QARN_DGTZ_FAMILY_ALDER, 1, seed);
        write(kEnableMask, 0xFF);
        write(kCustomSize, 64);
        start();
        trigger();
        return readEvent();
    };
    const Words a = eventOf(7), b = eventOf(7), c = eventOf(8);
    EXPECT_EQ(a, b);
    EXPECT_NE(std::vector<uint32_t>(a.begin() + 4, a.end()),
              std::vector<uint32_t>(c.begin() + 4, c.end()));
    // A reset brings the noise generator back to its seed.
    write(0xEF24, 0);
    write(kEnableMask, 0xFF);
    write(kCustomSize, 64);
    start();
    trigger();
    const Words again = readEvent();
    EXPECT_EQ(std::vector<uint32_t>(again.begin() + 4, again.end()),
              std::vector<uint32_t>(c.begin() + 4, c.end()));
}

// Where the processor can, the boards digitise several samples at a time:
// the events are the same, to the bit, as those of the sample-by-sample path
// (odd record lengths, interleaved and decimated sampling, negative and
// clipped pulses, noise or none).
TEST_F(SimAcquisition, VectorSamplesAreTheSampleBySampleSamples) {
    struct Case {
        const char* what;
        int family;
        uint32_t config, customSize, decimation;
        double amplitude, noise;
    } cases[] = {
        {"cedar", QARN_DGTZ_FAMILY_CEDAR, 0, 251, 0, 2000, 3.3},
        {"cedar clipped, no noise", QARN_DGTZ_FAMILY_CEDAR, 0, 33, 0, 20000, 0},
        {"fir des", QARN_DGTZ_FAMILY_FIR, kDes, 37, 0, -40, 0.7},
        {"hazel decimated", QARN_DGTZ_FAMILY_HAZEL, 0, 30, 2, 900, 1.9},
        {"myrtle", QARN_DGTZ_FAMILY_MYRTLE, 0, 29, 0, 300, 2.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Words> events[2];
        for (int vector : {1, 0}) {
            qarnsim_vector_samples(vector);
            useBoard(c.family, 1, 99);
            write(kConfig, c.config);
            write(kCustomSize, c.customSize);
            write(kPostTrigger, c.customSize / 3);
            write(0x8044, c.decimation);  // Hazel: 2^n
            write(kEnableMask, 0xFF);
            write(channelRegister(1, 0x80), 1u << 16);  // negative pulses on input 1
            for (int ch = 0; ch < 8; ++ch) setSignal(ch, c.amplitude * (ch + 1) / 4, c.noise);
            start();
            for (int i = 0; i < 3; ++i) {
                trigger();
                events[vector].push_back(readEvent());
            }
        }
        qarnsim_vector_samples(1);
        ASSERT_EQ(events[0].size(), 3u);
        EXPECT_GT(events[0][0].size(), 4u);
        EXPECT_EQ(events[0], events[1]);
    }
}

// --- Zero suppression ----------------------------------------------------------

struct Block {
    bool good;
    uint32_t count;
    size_t firstSample;  // position in the channel record
};

// Walks one channel block from its length word; `skipsCounted` for the
// families whose length counts the suppressed words too.  `words` gets the
// words the block takes; a block running past `end` fails the test.
std::vector<Block> walkChannel(const uint32_t* w, const uint32_t* end, uint32_t lengthMask,
                               bool skipsCounted, uint32_t samplesPerWord, size_t* words) {
    std::vector<Block> blocks;
    *words = 0;
    if (w >= end) {
        ADD_FAILURE() << "no channel block";
        return blocks;
    }
    const uint32_t length = w[0] & lengthMask;
    size_t remaining = length - 1, at = 1, sample = 0;
    while (remaining > 0) {
        if (w + at >= end) {
            ADD_FAILURE() << "channel block runs past the event";
            return blocks;
        }
        const uint32_t control = w[at++];
        const uint32_t count = control & 0xFFFFF;
        const bool good = control >> 31;
        blocks.push_back({good, count, sample});
        sample += count * samplesPerWord;
        const size_t used = 1 + (good || skipsCounted ? count : 0);
        if (used > remaining) {
            ADD_FAILURE() << "control word beyond the block length";
            return blocks;
        }
        remaining -= used;
        if (good) at += count;
    }
    *words = at;
    return blocks;
}

TEST_F(SimAcquisition, ZeroLengthEncodingKeepsRunsAroundThePulse) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kConfig, 2u << 16);  // ZLE
    write(kCustomSize, 100);   // 200 samples
    write(kPostTrigger, 50);   // pulse at 100
    write(kEnableMask, 0x3);
    setSignal(0, 2000, 1);
    setSignal(1, 2000, 1);
    const uint32_t positiveLogic = 1u << 31;
    write(channelRegister(0, 0x24), positiveLogic | 9000);
    write(channelRegister(0, 0x28), 4u << 16 | 6);           // 4 samples before, 6 after
    write(channelRegister(1, 0x24), positiveLogic | 12000);  // above the peak
    start();
    trigger();
    const Words event = readEvent();
    EXPECT_EQ(event[1] & (1u << 24), 1u << 24);
    EXPECT_EQ(event[1] & 0xFF, 0x3u);

    const Samples samples = lastSamples(0);
    size_t used = 0;
    const auto blocks =
        walkChannel(event.data() + 4, event.data() + event.size(), 0xFFFF, false, 2, &used);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_FALSE(blocks[0].good);
    EXPECT_TRUE(blocks[1].good);
    EXPECT_FALSE(blocks[2].good);
    EXPECT_EQ(blocks[0].count + blocks[1].count + blocks[2].count, 100u);
    // The good block holds the samples over the threshold with their margins.
    const size_t from = blocks[1].firstSample, to = from + 2 * blocks[1].count;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] > 9000) {
            EXPECT_GE(i, from + 4);
            EXPECT_LT(i + 6, to + 1);
        }
    EXPECT_EQ(unpack16(event.data() + 4 + 3, blocks[1].count),
              Samples(samples.begin() + static_cast<long>(from),
                      samples.begin() + static_cast<long>(to)));
    // Nothing crosses on channel 1: an empty block, and the event ends there.
    EXPECT_EQ(event[4 + used], 1u);
    EXPECT_EQ(event.size(), 4 + used + 1);
}

TEST_F(SimAcquisition, AmplitudeAndIntegralModesKeepOrDropWholeChannels) {
    struct Case {
        uint32_t mode, threshold, samples;
        bool kept;
    };
    // Baseline 8191, a noise-free pulse of 2000 counts: 17 samples above
    // 9000, and about 5900 counts above 9191 in all.
    const Case cases[] = {
        {3, 9000, 17, true},  // AMP: 17 samples in a row
        {3, 9000, 18, false},
        {3, 10500, 1, false},   // above the peak
        {1, 9191, 5000, true},  // INT
        {1, 9191, 7000, false},
        {1, 9191 | 1u << 30, 80, true},  // coarse weight: units of 64
        {1, 9191 | 1u << 30, 100, false},
    };
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kCustomSize, 100);
    write(kPostTrigger, 50);
    write(kEnableMask, 0x1);
    setSignal(0, 2000, 0);
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " threshold " << c.threshold);
        write(kConfig, c.mode << 16);
        write(channelRegister(0, 0x24), (1u << 31) | c.threshold);
        write(channelRegister(0, 0x28), c.samples);
        trigger();
        const Words event = readEvent();
        if (c.kept) {
            ASSERT_EQ(event.size(), 4u + 2 + 100);
            EXPECT_EQ(event[4], 102u);
            EXPECT_EQ(event[5], (1u << 31) | 100);
            EXPECT_EQ(unpack16(event.data() + 6, 100), lastSamples(0));
        } else {
            ASSERT_EQ(event.size(), 5u);
            EXPECT_EQ(event[4], 1u);
        }
    }
}

// Negative logic keeps the samples below the threshold.
TEST_F(SimAcquisition, NegativeLogicFollowsADownwardPulse) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kConfig, 3u << 16);
    write(kCustomSize, 100);
    write(kPostTrigger, 50);
    write(kEnableMask, 0x1);
    write(channelRegister(0, 0x80), 1u << 16);
    write(channelRegister(0, 0x24), 7000);  // bit 31 clear
    write(channelRegister(0, 0x28), 2);
    setSignal(0, 2000, 0);
    start();
    trigger();
    EXPECT_EQ(readEvent().size(), 4u + 2 + 100);
}

// The families' block layouts: field widths, what the length counts, and
// the sample groups of a good block.
TEST_F(SimAcquisition, SuppressedBlockLayoutsOfTheFamilies) {
    struct Case {
        const char* name;
        int family;
        uint32_t config, customSize, post;
        uint32_t lengthMask;
        bool skipsCounted;
        uint32_t samplesPerWord;  // Alder pack-2.5: 5 per two words
    };
    const Case cases[] = {
        {"alder", 3, 0, 50, 25, 0xFFFF, false, 2},
        {"alder pack-2.5", 3, kPack25, 40, 25, 0xFFFF, true, 0},
        {"birch", 1, 0, 25, 12, 0x1FFFFF, false, 4},
        {"fir", 2, 0, 25, 12, 0xFF, true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useBoard(c.family);
        write(kConfig, c.config | 2u << 16);
        write(kCustomSize, c.customSize);
        write(kPostTrigger, c.post);
        write(kEnableMask, 0x3);
        const double top = c.family == 3 ? 4095 : 255;
        for (int ch = 0; ch < 2; ++ch) {
            setSignal(ch, top / 4, 0);
            write(channelRegister(ch, 0x24), (1u << 31) | static_cast<uint32_t>(top / 2 + top / 8));
            write(channelRegister(ch, 0x28), 2u << 16 | 2);
        }
        start();
        trigger();
        const Words event = readEvent();
        EXPECT_EQ(event[1] & (1u << 24), 1u << 24);
        EXPECT_EQ((event[1] >> 25) & 1, c.config & kPack25 ? 1u : 0u);
        // Fir stores one block a channel pair, with the even channel.
        EXPECT_EQ(event[1] & 0xFF, c.family == 2 ? 0x1u : 0x3u);

        const Samples samples = lastSamples(0);
        size_t used = 0;
        const auto blocks = walkChannel(event.data() + 4, event.data() + event.size(), c.lengthMask,
                                        c.skipsCounted, c.samplesPerWord, &used);
        ASSERT_EQ(blocks.size(), 3u);
        ASSERT_TRUE(blocks[1].good);
        const uint32_t* good = event.data() + 4 + 3;
        const uint32_t total = blocks[0].count + blocks[1].count + blocks[2].count;
        if (c.samplesPerWord == 0) {
            EXPECT_EQ(total * 5 / 2, samples.size());
            EXPECT_EQ(blocks[1].count % 2, 0u);
            const Samples unpacked = unpack25(good, blocks[1].count);
            const size_t from = blocks[0].count * 5 / 2;
            EXPECT_EQ(unpacked,
                      Samples(samples.begin() + static_cast<long>(from),
                              samples.begin() + static_cast<long>(from + unpacked.size())));
        } else {
            EXPECT_EQ(total * c.samplesPerWord, samples.size());
            const Samples unpacked = c.samplesPerWord == 4 ? unpack8(good, blocks[1].count)
                                                           : unpack16(good, blocks[1].count);
            EXPECT_EQ(unpacked, Samples(samples.begin() + static_cast<long>(blocks[1].firstSample),
                                        samples.begin() + static_cast<long>(blocks[1].firstSample +
                                                                            unpacked.size())));
        }
    }
}

// A Fir block counts its suppressed words in an 8-bit length: a record too
// long for it is stored without suppression rather than cut.
TEST_F(SimAcquisition, FirRecordTooLongForItsBlockLengthIsStoredPlain) {
    useBoard(QARN_DGTZ_FAMILY_FIR);
    write(kConfig, 2u << 16);
    write(kCustomSize, 200);  // 1600 samples: 400 words
    write(kPostTrigger, 100);
    write(kEnableMask, 0x3);
    write(channelRegister(0, 0x24), (1u << 31) | 140);
    start();
    trigger();
    const Words event = readEvent();
    EXPECT_EQ(event[1] & (1u << 24), 0u);
    EXPECT_EQ(event[1] & 0xFF, 0x3u);
    EXPECT_EQ(event.size(), 4u + 2 * 400);
}

// Noise wavering about the threshold cuts a channel into blocks of a word or
// two, each with its control word: suppressed, it would outgrow the plain
// record, so the board stores the event plain.
TEST_F(SimAcquisition, SuppressionThatWouldGrowTheEventIsNotApplied) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kConfig, 2u << 16);
    write(kCustomSize, 500);  // 1000 samples: 500 words
    write(kEnableMask, 0x1);
    setSignal(0, 0, 4);  // no pulse: baseline noise only, about 8191
    write(channelRegister(0, 0x24), (1u << 31) | 8191);
    start();
    trigger();
    const Words event = readEvent();
    EXPECT_EQ(event[1] & (1u << 24), 0u);
    EXPECT_EQ(event.size(), 4u + 500);
}

// --- Dual-edge sampling -------------------------------------------------------

TEST_F(SimAcquisition, FirOddConvertersFollowTheirDcOffsetAndInterleaveInDesMode) {
    useBoard(QARN_DGTZ_FAMILY_FIR);
    write(kCustomSize, 256);  // 2048 samples
    write(kEnableMask, 0xAA);
    for (int ch = 0; ch < 8; ++ch) setSignal(ch, 0, 0.5);
    start();
    trigger();
    readEvent();
    double error[8] = {};
    for (int ch = 1; ch < 8; ch += 2) {
        error[ch] = mean(lastSamples(ch), 0, 2048) - 127.5;
        EXPECT_GE(std::fabs(error[ch]), 1.3) << ch;
        EXPECT_LE(std::fabs(error[ch]), 3.2) << ch;
    }
    // Raising a DC offset lowers the baseline: 100 units move it by 100 x 256 / 65536.
    write(channelRegister(1, 0x98), 0x8000 + 1000);
    trigger();
    readEvent();
    EXPECT_NEAR(mean(lastSamples(1), 0, 2048) - 127.5, error[1] - 3.9, 0.3);

    // DES mode: even inputs only, twice the samples; the odd samples come
    // from the odd converter and carry its offset.
    write(kConfig, kDes);
    write(kEnableMask, 0xFF);
    trigger();
    const Words event = readEvent();
    EXPECT_EQ(event[1] & 0xFF, 0x55u);
    const Samples input = lastSamples(2);
    ASSERT_EQ(input.size(), 4096u);
    double even = 0, odd = 0;
    for (size_t i = 0; i < input.size(); i += 2) {
        even += input[i];
        odd += input[i + 1];
    }
    EXPECT_NEAR((odd - even) / 2048, error[3], 0.3);
    EXPECT_TRUE(lastSamples(3).empty());
}

// The centring a host runs before it switches Fir to DES mode: move each odd
// channel's DC offset by 100 until the mean of its samples, in whole counts,
// is 127 or 128.  From power-on values a few rounds do it.
TEST_F(SimAcquisition, FirOddChannelsCentreWithinAFewRounds) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        useBoard(QARN_DGTZ_FAMILY_FIR, 1, seed);
        write(kEnableMask, 0xAA);
        start();
        uint32_t pending = 0xAA;
        int rounds = 0;
        while (pending != 0 && rounds < 20) {
            ++rounds;
            trigger();
            const Words event = readEvent();
            const size_t share = (event.size() - 4) / 4;
            for (int ch = 1; ch < 8; ch += 2) {
                const Samples s = unpack8(event.data() + 4 + share * (ch / 2), share);
                const uint64_t m = std::accumulate(s.begin(), s.end(), uint64_t{0}) / s.size();
                if (!((pending >> ch) & 1)) continue;
                if (m == 127 || m == 128) {
                    pending &= ~(1u << ch);
                    continue;
                }
                const uint32_t dac = read(channelRegister(ch, 0x98));
                write(channelRegister(ch, 0x98), m > 128 ? dac + 100 : dac - 100);
            }
        }
        EXPECT_EQ(pending, 0u);
        EXPECT_LE(rounds, 10);
    }
}

TEST_F(SimAcquisition, MyrtleDesModeAcquiresTheOddChannels) {
    useBoard(QARN_DGTZ_FAMILY_MYRTLE);
    write(kCustomSize, 10);
    write(kEnableMask, 0xFF);
    write(kConfig, kDes);
    start();
    trigger();
    const Words event = readEvent();
    EXPECT_EQ(event[1] & 0xFF, 0xAAu);
    EXPECT_EQ(lastSamples(1).size(), 140u);
    EXPECT_TRUE(lastSamples(0).empty());
}

// --- Self triggers, start modes, interrupts ----------------------------------

TEST_F(SimAcquisition, SelfTriggersAtThePulserRate) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kCustomSize, 16);
    write(kEnableMask, 0x1);
    setSignal(0, 2000, 0);
    write(channelRegister(0, 0x80), 9000);  // between the baseline and the peak
    write(kTriggerSources, 0x1);
    write(kAcqControl, kRun);
    ASSERT_EQ(qarnsim_set_pulse_rate(board, 1000), 0);
    qarnsim_advance(board, 10000000 - 1);  // 10 ms
    ASSERT_EQ(qarnsim_stored_events(board), 9);
    // Every access takes 10 us: the first poll brings the tenth pulse.
    int polls = 0;
    while (qarnsim_stored_events(board) == 9 && polls < 1000) {
        read(kAcqStatus);
        ++polls;
    }
    EXPECT_EQ(polls, 1);
    Words previous = readEvent();
    for (int i = 1; i < 10; ++i) {
        const Words event = readEvent();
        EXPECT_EQ(event[2], static_cast<uint32_t>(i));
        EXPECT_EQ(event[3] - previous[3], 125000u);  // 1 ms of 8 ns ticks
        previous = event;
    }

    struct Case {
        const char* name;
        uint32_t control, sources;
        bool fires;
    };
    const Case cases[] = {
        {"threshold above the peak", 11000, 0x1, false},
        {"threshold below the baseline", 5000, 0x1, false},
        {"not a trigger source", 9000, 0x2, false},
        {"negative polarity, threshold above the baseline", 1u << 16 | 9000, 0x1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(channelRegister(0, 0x80), c.control);
        write(kTriggerSources, c.sources);
        write(0xEF28, 0);
        qarnsim_advance(board, 5000000);
        EXPECT_EQ(qarnsim_stored_events(board) > 0, c.fires);
    }
    // A downward pulse crosses a threshold below the baseline.
    write(channelRegister(0, 0x80), 1u << 16 | 7000);
    write(kTriggerSources, 0x1);
    write(0xEF28, 0);
    qarnsim_advance(board, 5000000);
    EXPECT_EQ(qarnsim_stored_events(board), 5);
    // A full memory loses the rest.
    write(kBufferOrganization, 3);
    qarnsim_advance(board, 50000000);
    EXPECT_EQ(qarnsim_stored_events(board), 8);
}

// Hazel triggers per group (its channels selected by 0x1gA8), Ebony per
// channel pair (selected by 0x1n84 of the pair's even channel).
TEST_F(SimAcquisition, GroupAndPairSelfTriggers) {
    struct Case {
        int family;
        uint32_t sources, selectRegister, select, thresholdRegister;
        int pulsedInput;
        bool fires;
    };
    const Case cases[] = {
        {4, 0x2, 0x11A8, 0xFF, 0x1180, 12, true},   // group 1, channel 12
        {4, 0x2, 0x11A8, 0xEF, 0x1180, 12, false},  // channel 12 not selected
        {4, 0x1, 0x11A8, 0xFF, 0x1180, 12, false},  // group 0 only
        {11, 0x2, 0x1284, 0x2, 0x1380, 3, true},    // pair 1, odd channel selected
        {11, 0x2, 0x1284, 0x1, 0x1380, 3, false},   // only the even channel selected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.family << " " << c.select);
        useBoard(c.family);
        for (int ch = 0; ch < 16; ++ch) setSignal(ch, 0, 0);
        const double top = 16383.0 / (c.family == 4 ? 4 : 1);
        setSignal(c.pulsedInput, top / 4, 0);
        write(kCustomSize, 6);
        write(c.selectRegister, c.select);
        write(c.thresholdRegister, static_cast<uint32_t>(top / 2 + top / 8));
        write(kTriggerSources, c.sources);
        write(kAcqControl, kRun);
        qarnsim_set_pulse_rate(board, 1000);
        qarnsim_advance(board, 3000000);
        EXPECT_EQ(qarnsim_stored_events(board), c.fires ? 3 : 0);
    }
}

TEST_F(SimAcquisition, ExternalStartModes) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kCustomSize, 8);
    write(kTriggerSources, kSoftwareSource | 1u << 30);

    // Mode 1: armed by the run bit, running while S-IN is high.
    write(kAcqControl, kRun | 1);
    EXPECT_EQ(read(kAcqStatus) & 0x4, 0u);
    trigger();
    EXPECT_EQ(qarnsim_stored_events(board), 0);
    qarnsim_set_start_input(board, 1);
    EXPECT_EQ(read(kAcqStatus) & 0x4, 0x4u);
    trigger();
    EXPECT_EQ(qarnsim_stored_events(board), 1);
    qarnsim_set_start_input(board, 0);
    EXPECT_EQ(read(kAcqStatus) & 0x4, 0u);

    // Mode 2: the first TRG-IN pulse starts the run; later ones trigger.
    write(0xEF28, 0);
    write(kAcqControl, kRun | 2);
    EXPECT_EQ(read(kAcqStatus) & 0x4, 0u);
    qarnsim_trigger_input(board);
    EXPECT_EQ(read(kAcqStatus) & 0x4, 0x4u);
    EXPECT_EQ(qarnsim_stored_events(board), 0);
    qarnsim_trigger_input(board);
    EXPECT_EQ(qarnsim_stored_events(board), 1);
    write(kAcqControl, 2);  // disarmed: the next run waits for a pulse again
    write(kAcqControl, kRun | 2);
    EXPECT_EQ(read(kAcqStatus) & 0x4, 0u);
}

TEST_F(SimAcquisition, StoredEventsAssertTheInterrupt) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kCustomSize, 8);
    write(0xEF18, 1);     // two events
    write(0xEF00, 0x18);  // optical-link interrupt, event-aligned readout
    start();
    trigger();
    EXPECT_EQ(QARNComm_IRQWait(comm, 1), QARNComm_Timeout);
    trigger();
    EXPECT_EQ(QARNComm_IRQWait(comm, 1), 0);
    readEvent();
    EXPECT_EQ(QARNComm_IRQWait(comm, 1), QARNComm_Timeout);
    // Self-triggered events raise it while the host only polls.
    write(kTriggerSources, 0x1);
    setSignal(0, 2000, 0);
    write(channelRegister(0, 0x80), 9000);
    qarnsim_set_pulse_rate(board, 10000);
    for (int i = 0; i < 20; ++i) read(kAcqStatus);
    EXPECT_EQ(QARNComm_IRQWait(comm, 1), 0);
}

// Following the wall clock, the pulser fills the memory while the host only
// waits for the interrupt: no access, no advance.  An advance still jumps
// ahead, and a reset brings back the deterministic clock.
TEST_F(SimAcquisition, ClockFollowingTheWallClock) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kCustomSize, 8);
    write(kEnableMask, 0x1);
    setSignal(0, 2000, 0);
    write(channelRegister(0, 0x80), 9000);
    write(kTriggerSources, 0x1);
    write(0xEF18, 4);     // five events
    write(0xEF00, 0x18);  // optical-link interrupt, event-aligned readout
    write(kAcqControl, kRun);
    qarnsim_follow_wall_clock(1);
    ASSERT_EQ(qarnsim_following_wall_clock(), 1);
    ASSERT_EQ(qarnsim_set_pulse_rate(board, 1000), 0);
    uint64_t before = 0, after = 0;
    qarnsim_clock(board, &before);
    EXPECT_EQ(QARNComm_IRQWait(comm, 60000), 0);
    qarnsim_clock(board, &after);
    EXPECT_GE(qarnsim_stored_events(board), 5);
    EXPECT_GE(after - before, 5000000u);  // five pulser periods at least

    qarnsim_advance(board, 3000000000);
    uint64_t jumped = 0;
    qarnsim_clock(board, &jumped);
    EXPECT_GE(jumped, after + 3000000000);

    qarnsim_reset();
    EXPECT_EQ(qarnsim_following_wall_clock(), 0);
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    qarnsim_clock(board, &before);
    read(kAcqStatus);
    qarnsim_clock(board, &after);
    EXPECT_EQ(after - before, 10000u);  // one access, 10 us
}

// One thread drains the memory while another lets the pulser fill it: every
// event arrives whole, once, in order.
TEST_F(SimAcquisition, ReadoutWhileThePulserFillsTheMemory) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    write(kCustomSize, 8);
    write(kEnableMask, 0x1);
    write(kBufferOrganization, 4);
    setSignal(0, 2000, 0);
    write(channelRegister(0, 0x80), 9000);
    write(kTriggerSources, 0x1);
    write(kAcqControl, kRun);
    qarnsim_set_pulse_rate(board, 100000);
    std::atomic<bool> done{false};
    std::thread pulser([&] {
        for (int i = 0; i < 300; ++i) qarnsim_advance(board, 20000);
        qarnsim_set_pulse_rate(board, 0);
        done = true;
    });
    uint32_t expected = 0;
    Words buffer(4096);
    // The reader's own accesses take time too, and the pulser fires in it.
    while (!done || qarnsim_stored_events(board) > 0) {
        int words = 0;
        QARNComm_MBLTRead(comm, 0, buffer.data(), static_cast<int>(buffer.size() * 4), &words);
        if (words == 0) continue;
        ASSERT_EQ(words, 12);
        EXPECT_EQ(buffer[0], 0xA000000Cu);
        EXPECT_EQ(buffer[2], expected++);
    }
    pulser.join();
    EXPECT_GE(expected, 16u);  // at least one memory full; the rest may be lost
}

TEST_F(SimAcquisition, ControlCallsCheckTheirArguments) {
    useBoard(QARN_DGTZ_FAMILY_CEDAR);
    QarnSimSignal s{};
    EXPECT_EQ(qarnsim_set_signal(board, 64, &s), QARNComm_InvalidParam);
    EXPECT_EQ(qarnsim_set_signal(board, -1, &s), QARNComm_InvalidParam);
    s.noise = -1;
    EXPECT_EQ(qarnsim_set_signal(board, 0, &s), QARNComm_InvalidParam);
    EXPECT_EQ(qarnsim_set_signal(board, 0, nullptr), QARNComm_InvalidParam);
    EXPECT_EQ(qarnsim_set_pulse_rate(board, -1), QARNComm_InvalidParam);
    EXPECT_EQ(qarnsim_set_pulse_rate(board, NAN), QARNComm_InvalidParam);
    EXPECT_EQ(qarnsim_set_pulse_rate(board + 1, 1), QARNComm_InvalidParam);
    EXPECT_EQ(qarnsim_advance(board + 1, 1), QARNComm_InvalidParam);
    EXPECT_EQ(qarnsim_last_samples(board, 0, nullptr, 1), QARNComm_InvalidParam);
    EXPECT_EQ(qarnsim_last_samples(board, 0, nullptr, 0), 0);
    uint64_t before = 0, after = 0;
    ASSERT_EQ(qarnsim_clock(board, &before), 0);
    read(kAcqStatus);
    ASSERT_EQ(qarnsim_clock(board, &after), 0);
    EXPECT_EQ(after - before, 10000u);
}

// Boards with DPP firmware store aggregates, not these events.
TEST_F(SimAcquisition, BoardsWithoutAStandardFormatStoreNothing) {
    QarnSimBoard description{};
    description.familyCode = QARN_DGTZ_FAMILY_CEDAR;
    description.firmwareRevision = 0x1A058010;  // DPP firmware code 0x80
    useBoard(description);
    start();
    trigger();
    EXPECT_EQ(qarnsim_stored_events(board), 0);
}

}  // namespace
