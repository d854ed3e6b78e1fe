// Round trips through the simulated boards: every standard family acquires
// through the library (open, record length, post-trigger, masks, software
// triggers, block transfers in both read modes), and every decoded sample
// and header field is compared with what the board really stored.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "acq_fixture.hpp"
#include "acquisition_support.hpp"
#include "registers.hpp"

namespace {

namespace reg = wavecore::reg;
using namespace acquisition_test;

// What the board sends for one channel (group, input).
enum class Format { Plain16, Plain8, Pack25, TenBit, Olive, Hazel };

struct Case {
    const char* name;
    int family;
    uint32_t recordLength;  // as requested; the board may round it
    uint32_t enable;        // channels; Hazel: groups; Olive: inputs
    Format format;
    bool des = false;
    QARN_DGTZ_ZS_Mode zs = QARN_DGTZ_ZS_NONE;
    // Zero suppression: the threshold logic (bit 31 of 0x1n24) and the
    // value the suppressed samples must read as.
    bool positiveLogic = true;
    uint16_t fill = 0;
    // Amplitude mode: this channel sees no pulse and is dropped whole.
    int silentChannel = -1;
};

// Test names and failure messages show the case by its name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

int adcBits(int family) {
    switch (family) {
        case QARN_DGTZ_FAMILY_BIRCH:
        case QARN_DGTZ_FAMILY_FIR:
            return 8;
        case QARN_DGTZ_FAMILY_MYRTLE:
        case QARN_DGTZ_FAMILY_OLIVE:
            return 10;
        case QARN_DGTZ_FAMILY_ALDER:
        case QARN_DGTZ_FAMILY_ROWAN:
        case QARN_DGTZ_FAMILY_HAZEL:
            return 12;
        default:
            return 14;
    }
}

// Half-way up the default pulse (1/8 of the range) over a mid-scale
// baseline: the pulse crosses it, the baseline noise never does.
uint32_t zsThreshold(int family) {
    const uint32_t range = 1u << adcBits(family);
    return range / 2 + range / 16;
}

// Samples around each crossing kept by the zero-length encoding.
constexpr uint32_t kLookBack = 1;
constexpr uint32_t kLookAhead = 2;
// Amplitude mode: samples in a row beyond the threshold.
constexpr uint32_t kAmplitudeRun = 4;

bool isFirPairs(const Case& c) {
    return c.family == QARN_DGTZ_FAMILY_FIR && c.zs != QARN_DGTZ_ZS_NONE;
}

bool eightBit(int family) {
    return family == QARN_DGTZ_FAMILY_BIRCH || family == QARN_DGTZ_FAMILY_FIR;
}

// Samples a zero-suppressed block stores together.
uint32_t granuleSamples(Format f) {
    switch (f) {
        case Format::Plain8:
            return 4;
        case Format::Pack25:
            return 5;
        default:
            return 2;
    }
}

// Record entries and the board inputs whose samples they must hold.
struct Entry {
    unsigned entry;
    int input;
};

std::vector<Entry> entriesOf(const Case& c) {
    std::vector<Entry> entries;
    for (unsigned bit = 0; bit < 16; ++bit) {
        if (!(c.enable >> bit & 1)) continue;
        if (c.format == Format::Hazel) {
            for (unsigned k = 0; k < 8; ++k) entries.push_back({8 * bit + k, int(8 * bit + k)});
        } else if (isFirPairs(c)) {
            // Zero-suppressed Fir data comes one block a channel pair.
            if (bit % 2 == 0) entries.push_back({bit / 2, int(bit)});
        } else {
            entries.push_back({bit, int(bit)});
        }
    }
    return entries;
}

uint32_t expectedInfoMask(const Case& c) {
    return isFirPairs(c) ? c.enable & 0x55 : c.enable;
}

// Body words of one event in the plain formats; 0 when it varies.
uint64_t plainBodyWords(const Case& c, uint64_t length) {
    if (c.zs != QARN_DGTZ_ZS_NONE) return 0;
    const uint64_t n = static_cast<uint64_t>(std::popcount(c.enable));
    switch (c.format) {
        case Format::Plain16:
            return n * ((length + 1) / 2);
        case Format::Plain8:
            return n * ((length + 3) / 4);
        case Format::Pack25:
            return n * 2 * ((length + 4) / 5);
        case Format::TenBit:
            return n * ((length + 2) / 3);
        case Format::Olive:
            return n * 2 * ((length / 2 + 2) / 3);
        case Format::Hazel:
            return n * 3 * length;
    }
    return 0;
}

// What the decoder must give for a channel whose true samples are `truth`:
// the samples themselves, or, under zero suppression, the stored groups of
// samples with the fill value in between (nothing for an empty block).
std::vector<uint16_t> decodedView(const Case& c, const std::vector<uint16_t>& truth) {
    if (c.zs == QARN_DGTZ_ZS_NONE) return truth;
    const uint32_t threshold = zsThreshold(c.family);
    auto beyond = [&](uint16_t v) { return c.positiveLogic ? v > threshold : v < threshold; };
    const size_t n = truth.size();
    std::vector<bool> kept(n, false);
    if (c.zs == QARN_DGTZ_ZS_AMP) {
        uint32_t run = 0;
        for (uint16_t v : truth)
            if ((run = beyond(v) ? run + 1 : 0) >= kAmplitudeRun) kept.assign(n, true);
    } else {
        for (size_t k = 0; k < n; ++k) {
            if (!beyond(truth[k])) continue;
            for (size_t j = k >= kLookBack ? k - kLookBack : 0; j < n && j <= k + kLookAhead; ++j)
                kept[j] = true;
        }
    }
    if (std::find(kept.begin(), kept.end(), true) == kept.end()) return {};
    const uint32_t g = granuleSamples(c.format);
    std::vector<uint16_t> view(n, c.fill);
    for (size_t first = 0; first < n; first += g) {
        const size_t last = std::min(n, first + g);
        if (std::find(kept.begin() + first, kept.begin() + last, true) != kept.begin() + last)
            std::copy(truth.begin() + first, truth.begin() + last, view.begin() + first);
    }
    return view;
}

uint32_t recordSize(bool eightBit, void* record, unsigned entry) {
    return eightBit ? static_cast<const UINT8Event*>(record)->channelSize[entry]
                    : static_cast<const UINT16Event*>(record)->channelSize[entry];
}

// What the board stored for one trigger.
struct Stored {
    uint32_t pattern;
    uint64_t clock;                              // simulated time of the trigger
    std::vector<std::vector<uint16_t>> samples;  // per entry of entriesOf()
};

uint32_t word(const char* event, int i) {
    uint32_t w;
    std::memcpy(&w, event + 4 * i, 4);
    return w;
}

class RoundTrip : public AcqTest, public ::testing::WithParamInterface<Case> {
  protected:
    static constexpr uint32_t kBoardId = 0x13;
    static constexpr uint32_t kEventsPerTransfer = 2;
    static constexpr int kTriggers = 5;

    void configure(const TestBoard& b, const Case& c);
    void acquireAndCompare(const TestBoard& b, const Case& c, QARN_DGTZ_ReadMode mode);
};

void RoundTrip::configure(const TestBoard& b, const Case& c) {
    const int h = b.handle;
    if (c.des) {
        ASSERT_EQ(QARN_DGTZ_SetDESMode(h, QARN_DGTZ_ENABLE), QARN_DGTZ_Success);
        // The Fir centring leaves the acquisition running.
        ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(h), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_ClearData(h), QARN_DGTZ_Success);
    }
    if (c.format == Format::Pack25) {
        ASSERT_EQ(QARN_DGTZ_SetEventPackaging(h, 1), QARN_DGTZ_Success);
    }
    if (c.format == Format::Hazel) {
        ASSERT_EQ(QARN_DGTZ_SetGroupEnableMask(h, c.enable), QARN_DGTZ_Success);
    } else {
        ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(h, c.enable), QARN_DGTZ_Success);
    }
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(h, c.recordLength, 0), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetPostTriggerSize(h, 50), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(h, QARN_DGTZ_TRGMODE_ACQ_ONLY), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(h, kEventsPerTransfer), QARN_DGTZ_Success);

    if (c.zs != QARN_DGTZ_ZS_NONE) {
        ASSERT_EQ(QARN_DGTZ_SetZeroSuppressionMode(h, c.zs), QARN_DGTZ_Success);
        const uint32_t threshold = zsThreshold(c.family);
        const int32_t samples = c.zs == QARN_DGTZ_ZS_AMP ? int32_t{kAmplitudeRun}
                                                         : int32_t(kLookBack << 16 | kLookAhead);
        for (uint32_t ch = 0; ch < 8; ++ch) {
            if (!(c.enable >> ch & 1)) continue;
            ASSERT_EQ(QARN_DGTZ_SetChannelZSParams(h, ch, QARN_DGTZ_ZS_FINE,
                                                   static_cast<int32_t>(threshold), samples),
                      QARN_DGTZ_Success);
            // A negative threshold cannot name a level to stay below: the
            // logic bit is cleared in the register itself.
            if (!c.positiveLogic) {
                ASSERT_EQ(QARN_DGTZ_WriteRegister(
                              h, reg::channelRegister(reg::kChannelZsThreshold, ch), threshold),
                          QARN_DGTZ_Success);
            }
        }
        if (c.silentChannel >= 0) {
            QarnSimSignal silent{};
            ASSERT_EQ(qarnsim_get_signal(b.sim, c.silentChannel, &silent), 0);
            silent.amplitude = 0;
            ASSERT_EQ(qarnsim_set_signal(b.sim, c.silentChannel, &silent), 0);
        }
    }
    b.poke(0xEF08, kBoardId);
}

void RoundTrip::acquireAndCompare(const TestBoard& b, const Case& c, QARN_DGTZ_ReadMode mode) {
    const int h = b.handle;
    const bool bytes = eightBit(c.family);
    const std::vector<Entry> entries = entriesOf(c);
    uint32_t length = 0;
    ASSERT_EQ(QARN_DGTZ_GetRecordLength(h, &length, 0), QARN_DGTZ_Success);

    char* buffer = nullptr;
    uint32_t capacity = 0;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(h, &buffer, &capacity), QARN_DGTZ_Success);
    void* filled = nullptr;
    ASSERT_EQ(QARN_DGTZ_AllocateEvent(h, &filled), QARN_DGTZ_Success);

    // The run: triggers with a new front-panel pattern each, and what the
    // board stored for each of them.
    const uint64_t beforeStart = clockOf(b.sim);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(h), QARN_DGTZ_Success);
    const uint64_t afterStart = clockOf(b.sim);
    std::vector<Stored> stored;
    for (int i = 0; i < kTriggers; ++i) {
        const uint32_t pattern = 0x1234u + 0x1111u * static_cast<uint32_t>(i);
        ASSERT_EQ(qarnsim_set_pattern(b.sim, pattern), 0);
        ASSERT_EQ(QARN_DGTZ_SendSWtrigger(h), QARN_DGTZ_Success);
        Stored s{pattern, clockOf(b.sim), {}};
        for (const Entry& e : entries) s.samples.push_back(lastSamples(b.sim, e.input));
        stored.push_back(std::move(s));
    }
    ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(h), QARN_DGTZ_Success);
    ASSERT_EQ(qarnsim_stored_events(b.sim), kTriggers);
    for (const auto& s : stored)
        for (const auto& samples : s.samples) ASSERT_EQ(samples.size(), length);

    // Read until the board is empty; every event is located, counted,
    // decoded both ways and compared.
    const uint64_t bodyWords = plainBodyWords(c, length);
    uint64_t runStart = 0;
    size_t next = 0;
    for (int reads = 0; next < stored.size(); ++reads) {
        ASSERT_LT(reads, kTriggers) << "the board never gave every event";
        uint32_t size = 0;
        ASSERT_EQ(QARN_DGTZ_ReadData(h, mode, buffer, &size), QARN_DGTZ_Success);
        uint32_t count = 0;
        ASSERT_EQ(QARN_DGTZ_GetNumEvents(h, buffer, size, &count), QARN_DGTZ_Success);
        ASSERT_EQ(count,
                  mode == QARN_DGTZ_READ_POLLING_MBLT
                      ? 1u
                      : std::min<uint32_t>(kEventsPerTransfer, uint32_t(stored.size() - next)));
        uint64_t tiled = 0;
        for (uint32_t i = 0; i < count; ++i, ++next) {
            SCOPED_TRACE("event " + std::to_string(next));
            const Stored& truth = stored[next];
            EventInfo info{};
            char* event = nullptr;
            ASSERT_EQ(QARN_DGTZ_GetEventInfo(h, buffer, size, int32_t(i), &info, &event),
                      QARN_DGTZ_Success);
            tiled += info.EventSize;
            if (bodyWords != 0) {
                EXPECT_EQ(info.EventSize, 4 * (4 + bodyWords));
            }
            EXPECT_EQ(info.BoardId, kBoardId);
            EXPECT_EQ(info.Pattern, truth.pattern);
            EXPECT_EQ(info.ChannelMask, expectedInfoMask(c));
            EXPECT_EQ(info.EventCounter, next);
            // The time tag counts 8 ns ticks from the start of the run.
            if (next == 0) {
                runStart = truth.clock - uint64_t{info.TriggerTimeTag} * 8;
                EXPECT_GT(runStart, beforeStart);
                EXPECT_LE(runStart, afterStart);
            }
            EXPECT_EQ(uint64_t{info.TriggerTimeTag} * 8, truth.clock - runStart);
            // The format the case is about, not a fallback.
            EXPECT_EQ((word(event, 1) >> 24) & 1, c.zs != QARN_DGTZ_ZS_NONE ? 1u : 0u);
            EXPECT_EQ((word(event, 1) >> 25) & 1, c.format == Format::Pack25 ? 1u : 0u);

            void* allocated = nullptr;
            ASSERT_EQ(QARN_DGTZ_DecodeEvent(h, event, &allocated), QARN_DGTZ_Success);
            ASSERT_NE(allocated, nullptr);
            ASSERT_EQ(QARN_DGTZ_DecodeEvent(h, event, &filled), QARN_DGTZ_Success);
            const unsigned recordEntries = bytes ? 8 : QARN_DGTZ_MAX_CHANNELS;
            for (void* record : {allocated, filled}) {
                for (size_t e = 0; e < entries.size(); ++e) {
                    SCOPED_TRACE("entry " + std::to_string(entries[e].entry));
                    const auto expected = decodedView(c, truth.samples[e]);
                    EXPECT_EQ(recordChannel(bytes, record, entries[e].entry), expected);
                }
                // Entries of no channel in the event stay empty.
                for (unsigned entry = 0; entry < recordEntries; ++entry) {
                    if (std::none_of(entries.begin(), entries.end(),
                                     [&](const Entry& e) { return e.entry == entry; })) {
                        EXPECT_EQ(recordSize(bytes, record, entry), 0u) << "entry " << entry;
                    }
                }
            }
            EXPECT_EQ(QARN_DGTZ_FreeEvent(h, &allocated), QARN_DGTZ_Success);
        }
        EXPECT_EQ(tiled, size);  // the events tile the transfer
    }
    EXPECT_EQ(qarnsim_stored_events(b.sim), 0);
    uint32_t size = 99;
    EXPECT_EQ(QARN_DGTZ_ReadData(h, mode, buffer, &size), QARN_DGTZ_Success);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(QARN_DGTZ_FreeEvent(h, &filled), QARN_DGTZ_Success);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
}

TEST_P(RoundTrip, EverySampleAndHeaderField) {
    const Case& c = GetParam();
    const TestBoard b = board(c.family);
    ASSERT_NO_FATAL_FAILURE(configure(b, c));
    for (auto mode : {QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, QARN_DGTZ_READ_POLLING_MBLT}) {
        SCOPED_TRACE(mode == QARN_DGTZ_READ_POLLING_MBLT ? "polling" : "block transfer");
        ASSERT_NO_FATAL_FAILURE(acquireAndCompare(b, c, mode));
    }
}

using F = Format;
constexpr auto kZle = QARN_DGTZ_ZS_ZLE;

const Case kCases[] = {
    // name, family, record length, enable, format, DES, suppression, logic, fill
    {"Cedar", QARN_DGTZ_FAMILY_CEDAR, 1000, 0xA5, F::Plain16},
    {"Poplar", QARN_DGTZ_FAMILY_POPLAR, 500, 0x9, F::Plain16},
    {"Spruce", QARN_DGTZ_FAMILY_SPRUCE, 700, 0xFF, F::Plain16},
    {"Alder", QARN_DGTZ_FAMILY_ALDER, 1000, 0x3C, F::Plain16},
    {"Rowan", QARN_DGTZ_FAMILY_ROWAN, 600, 0x6, F::Plain16},
    {"AlderPack25", QARN_DGTZ_FAMILY_ALDER, 1000, 0x81, F::Pack25},
    {"Ebony", QARN_DGTZ_FAMILY_EBONY, 1000, 0x8105, F::Plain16},
    {"Birch", QARN_DGTZ_FAMILY_BIRCH, 1000, 0x5A, F::Plain8},
    {"Fir", QARN_DGTZ_FAMILY_FIR, 1000, 0xC3, F::Plain8},
    {"FirDes", QARN_DGTZ_FAMILY_FIR, 1000, 0x05, F::Plain8, true},
    {"Hazel", QARN_DGTZ_FAMILY_HAZEL, 300, 0x05, F::Hazel},
    {"Myrtle", QARN_DGTZ_FAMILY_MYRTLE, 100, 0x11, F::TenBit},
    {"MyrtleDes", QARN_DGTZ_FAMILY_MYRTLE, 100, 0x82, F::TenBit, true},
    {"Olive", QARN_DGTZ_FAMILY_OLIVE, 200, 0x3, F::Olive},
    {"CedarZlePositive", QARN_DGTZ_FAMILY_CEDAR, 1000, 0x03, F::Plain16, false, kZle, true, 0xFFFF},
    {"CedarZleNegative", QARN_DGTZ_FAMILY_CEDAR, 1000, 0x06, F::Plain16, false, kZle, false,
     0x0000},
    {"CedarAmplitude", QARN_DGTZ_FAMILY_CEDAR, 500, 0x03, F::Plain16, false, QARN_DGTZ_ZS_AMP, true,
     0xFFFF, 1},
    {"AlderZlePositive", QARN_DGTZ_FAMILY_ALDER, 1000, 0x05, F::Plain16, false, kZle, true, 0xFFFF},
    {"AlderZleNegative", QARN_DGTZ_FAMILY_ALDER, 1000, 0x05, F::Plain16, false, kZle, false,
     0x0000},
    {"AlderPack25ZlePositive", QARN_DGTZ_FAMILY_ALDER, 1000, 0x09, F::Pack25, false, kZle, true,
     0x0000},
    {"AlderPack25ZleNegative", QARN_DGTZ_FAMILY_ALDER, 1000, 0x09, F::Pack25, false, kZle, false,
     0xFFFF},
    {"BirchZle", QARN_DGTZ_FAMILY_BIRCH, 1000, 0x03, F::Plain8, false, kZle, true, 0xFF},
    {"FirZlePositive", QARN_DGTZ_FAMILY_FIR, 400, 0x0F, F::Plain8, false, kZle, true, 0x00},
    {"FirZleNegative", QARN_DGTZ_FAMILY_FIR, 400, 0x14, F::Plain8, false, kZle, false, 0xFF},
};

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The trigger lies where the post-trigger setting puts it: the pulse of a
// noise-free signal with a one-sample rise starts at the trigger, the given
// share of the record before its end, to within one post-trigger unit.
struct PostTriggerCase {
    const char* name;
    int family;
    bool des;
    uint32_t enable;  // Olive: inputs; Hazel: groups
    int input;
    uint32_t unit;  // samples per post-trigger unit
    uint16_t decimation = 1;
};

void PrintTo(const PostTriggerCase& c, std::ostream* os) {
    *os << c.name;
}

const PostTriggerCase kPostTriggerCases[] = {
    {"Cedar", QARN_DGTZ_FAMILY_CEDAR, false, 0x1, 0, 2},
    {"Alder", QARN_DGTZ_FAMILY_ALDER, false, 0x1, 0, 4},
    {"Birch", QARN_DGTZ_FAMILY_BIRCH, false, 0x1, 0, 8},
    {"Fir", QARN_DGTZ_FAMILY_FIR, false, 0x1, 0, 8},
    {"FirDes", QARN_DGTZ_FAMILY_FIR, true, 0x1, 0, 16},
    {"Hazel", QARN_DGTZ_FAMILY_HAZEL, false, 0x1, 3, 1},
    {"HazelDecimated", QARN_DGTZ_FAMILY_HAZEL, false, 0x4, 17, 1, 4},
    {"Myrtle", QARN_DGTZ_FAMILY_MYRTLE, false, 0x1, 0, 16},
    {"MyrtleDes", QARN_DGTZ_FAMILY_MYRTLE, true, 0x2, 1, 32},
    {"Olive", QARN_DGTZ_FAMILY_OLIVE, false, 0x1, 0, 64},
    {"Ebony", QARN_DGTZ_FAMILY_EBONY, false, 0x1, 0, 8},
};

class PostTrigger : public AcqTest, public ::testing::WithParamInterface<PostTriggerCase> {};

TEST_P(PostTrigger, PulseStartsAtTheTrigger) {
    const PostTriggerCase& c = GetParam();
    constexpr uint32_t kPercent = 30;
    const TestBoard b = board(c.family);
    // DES mode without the centring: only the sample positions matter here.
    if (c.des) b.setDes(true);
    const double amplitude = std::ldexp(1.0, adcBits(c.family)) / 4;
    const QarnSimSignal step{amplitude, 0, 1, 16};
    ASSERT_EQ(qarnsim_set_signal(b.sim, c.input, &step), 0);
    if (c.decimation != 1) {
        ASSERT_EQ(QARN_DGTZ_SetDecimationFactor(b.handle, c.decimation), QARN_DGTZ_Success);
    }
    if (c.family == QARN_DGTZ_FAMILY_HAZEL) {
        ASSERT_EQ(QARN_DGTZ_SetGroupEnableMask(b.handle, c.enable), QARN_DGTZ_Success);
    } else {
        ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(b.handle, c.enable), QARN_DGTZ_Success);
    }
    ASSERT_EQ(
        QARN_DGTZ_SetRecordLength(b.handle, c.family == QARN_DGTZ_FAMILY_HAZEL ? 300 : 1000, 0),
        QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetPostTriggerSize(b.handle, kPercent), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), QARN_DGTZ_Success);
    uint32_t length = 0;
    ASSERT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &length, 0), QARN_DGTZ_Success);
    char* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &size), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), QARN_DGTZ_Success);
    const auto events = readAndDecode(b.handle, buffer, eightBit(c.family));
    ASSERT_EQ(events.size(), 1u);
    const auto& samples = events[0].channels[static_cast<size_t>(c.input)];
    ASSERT_EQ(samples.size(), length);
    const auto start = std::find_if(samples.begin(), samples.end(),
                                    [&](uint16_t v) { return v > samples[0] + amplitude / 2; });
    ASSERT_NE(start, samples.end());
    const double expected = length * (100.0 - kPercent) / 100;
    EXPECT_NEAR(double(start - samples.begin()), expected, c.unit);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), QARN_DGTZ_Success);
}

INSTANTIATE_TEST_SUITE_P(Families, PostTrigger, ::testing::ValuesIn(kPostTriggerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
