// Holly boards: their settings, the decoding of hand-written events, the
// DRS4 corrections on known data, the correction tables in the group
// flashes, and acquisitions whose corrected traces are compared with the
// clean signal the simulated board digitised.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "acq_fixture.hpp"
#include "board.hpp"
#include "drs4_correction.hpp"
#include "event_records.hpp"
#include "registers.hpp"

namespace {

namespace reg = wavecore::reg;
namespace drs4 = wavecore::drs4;
using Words = std::vector<uint32_t>;

constexpr int kNotAllowed = QARN_DGTZ_FunctionNotAllowed;
constexpr uint32_t kGroupFlashStatus = 0x1088;
constexpr uint32_t kGroupFlashData = 0x10D0;
constexpr uint32_t kFrequencyRead = 0x10D8;
constexpr uint32_t kFrequencyWrite = 0x80D8;

uint32_t groupRegister(uint32_t address, uint32_t group) {
    return address + 0x100 * group;
}

constexpr uint32_t firmwareRevision(uint32_t code) {
    return 0x01000000 | (code << 8) | 0x10;
}

// ---------------------------------------------------------------------------
// Hand-written events

// One group: sample j of the eight inputs, the trigger channel's samples
// (empty: not digitised), the header fields.
struct Group {
    std::vector<std::array<uint16_t, 8>> inputs;
    std::vector<uint16_t> trigger;
    uint32_t startCell = 0;
    uint32_t frequency = 0;
    uint32_t timeTag = 0;
};

// n samples of every input, different for every input and sample; the
// trigger channel (when asked for) has n samples as well.
Group patterned(uint32_t n, bool trigger, uint32_t startCell, uint32_t seed) {
    Group g;
    g.startCell = startCell;
    g.timeTag = 0x3000000 + seed;
    for (uint32_t j = 0; j < n; ++j) {
        std::array<uint16_t, 8> sample;
        for (uint32_t c = 0; c < 8; ++c) sample[c] = (seed * 977 + c * 311 + j * 13) & 0xFFF;
        g.inputs.push_back(sample);
    }
    if (trigger)
        for (uint32_t j = 0; j < n; ++j) g.trigger.push_back((seed * 53 + j * 29 + 7) & 0xFFF);
    return g;
}

// Samples the trigger channel of a group carries: T = S / 8 words of
// 12-bit samples.
uint32_t triggerWords(const Group& g) {
    return g.trigger.empty() ? 0 : 3 * static_cast<uint32_t>(g.inputs.size()) / 8;
}
uint32_t triggerSamples(const Group& g) {
    return triggerWords(g) * 32 / 12;
}

// Header, S = 3N words of triples, T words of the trigger stream, tag.
Words groupWords(const Group& g) {
    const auto n = static_cast<uint32_t>(g.inputs.size());
    Words w{3 * n | (g.trigger.empty() ? 0 : 1u << 12) | g.frequency << 16 | g.startCell << 20};
    for (const auto& s : g.inputs) {
        w.push_back(s[0] | s[1] << 12 | uint32_t(s[2]) << 24);
        w.push_back(s[2] >> 8 | s[3] << 4 | s[4] << 16 | uint32_t(s[5]) << 28);
        w.push_back(s[5] >> 4 | s[6] << 8 | s[7] << 20);
    }
    const size_t stream = w.size();
    w.resize(stream + triggerWords(g), 0);
    for (uint32_t m = 0; m < triggerSamples(g); ++m) {
        const uint32_t bit = 12 * m, value = m < g.trigger.size() ? g.trigger[m] : 0;
        w[stream + bit / 32] |= value << (bit % 32);
        if (bit % 32 > 20) w[stream + bit / 32 + 1] |= value >> (32 - bit % 32);
    }
    w.push_back(g.timeTag);
    return w;
}

// An event of the groups of `mask`, in group order; word 0 holds the size.
Words hollyEvent(uint32_t mask, const std::vector<Group>& groups) {
    Words body;
    for (const Group& g : groups) {
        const Words w = groupWords(g);
        body.insert(body.end(), w.begin(), w.end());
    }
    Words event{static_cast<uint32_t>(4 + body.size()), mask, 0, 0};
    event.insert(event.end(), body.begin(), body.end());
    return event;
}

const char* bytes(const Words& w) {
    return reinterpret_cast<const char*>(w.data());
}

// What a decoded group holds.
struct DecodedGroup {
    bool present = false;
    std::array<std::vector<float>, 9> channels;
    uint32_t startCell = 0;
    uint32_t timeTag = 0;
    bool operator==(const DecodedGroup&) const = default;
};
using Decoded = std::array<DecodedGroup, 4>;

Decoded collect(const HollyEvent& event) {
    Decoded d;
    for (int g = 0; g < 4; ++g) {
        const HollyGroup& group = event.groups[g];
        d[g].present = event.groupPresent[g] != 0;
        if (!d[g].present) continue;
        d[g].startCell = group.startIndexCell;
        d[g].timeTag = group.triggerTimeTag;
        for (int c = 0; c < 9; ++c) {
            EXPECT_LE(group.channelSize[c], wavecore::sampleCapacity(group.channelData[c]));
            if (group.channelSize[c] > 0)
                d[g].channels[c].assign(group.channelData[c],
                                        group.channelData[c] + group.channelSize[c]);
        }
    }
    return d;
}

// The raw samples of a group as floats, as decoding without corrections
// gives them.
DecodedGroup raw(const Group& g) {
    DecodedGroup d;
    d.present = true;
    d.startCell = g.startCell;
    d.timeTag = g.timeTag & 0x3FFFFFFF;
    for (const auto& s : g.inputs)
        for (int c = 0; c < 8; ++c) d.channels[c].push_back(s[c]);
    for (uint32_t m = 0; m < triggerSamples(g); ++m) d.channels[8].push_back(g.trigger[m]);
    return d;
}

Decoded expected(uint32_t mask, const std::vector<Group>& groups) {
    Decoded d;
    size_t next = 0;
    for (int g = 0; g < 4; ++g)
        if (mask >> g & 1) d[g] = raw(groups[next++]);
    return d;
}

struct Result {
    int code = 0;
    bool handedOut = false;
    Decoded groups;
};

Result decodeAllocating(const Words& event, const DRS4CorrectionSet* corrections = nullptr) {
    void* record = nullptr;
    Result r;
    r.code = Holly_DecodeEventCorrected(bytes(event), corrections, &record);
    auto* holly = static_cast<HollyEvent*>(record);
    r.handedOut = holly != nullptr;
    if (holly) r.groups = collect(*holly);
    COMMON_FreeHollyEvent(&holly);
    return r;
}

// A record as AllocateEvent hands it out: nine arrays of `capacity` floats
// for every group of `mask`.
HollyEvent* recordWithArrays(uint32_t mask, size_t capacity) {
    auto* r = static_cast<HollyEvent*>(std::calloc(1, sizeof(HollyEvent)));
    for (int g = 0; g < 4; ++g)
        if (mask >> g & 1)
            for (float*& data : r->groups[g].channelData)
                data = static_cast<float*>(wavecore::allocateSamples(capacity, sizeof(float)));
    return r;
}

Result decodeFilling(const Words& event, uint32_t arrays, size_t capacity,
                     const DRS4CorrectionSet* corrections = nullptr) {
    HollyEvent* r = recordWithArrays(arrays, capacity);
    void* record = r;
    Result result;
    result.code = Holly_DecodeEventCorrected(bytes(event), corrections, &record);
    EXPECT_EQ(record, r) << "filling mode keeps the caller's record";
    result.groups = collect(*r);
    COMMON_FreeHollyEvent(&r);
    return result;
}

Decoded truncated(Decoded d, size_t capacity) {
    for (auto& g : d)
        for (auto& channel : g.channels)
            if (channel.size() > capacity) channel.resize(capacity);
    return d;
}

TEST(HollyDecode, GroupLayouts) {
    const struct {
        const char* what;
        uint32_t mask;
        std::vector<Group> groups;
    } cases[] = {
        {"one group, no trigger channel, start cell 0", 0x1, {patterned(136, false, 0, 1)}},
        {"groups 0 and 2 with trigger channels, start cell 1023",
         0x5,
         {patterned(256, true, 1023, 2), patterned(256, true, 1022, 3)}},
        {"four groups, the trigger channel in some",
         0xF,
         {patterned(520, true, 5, 4), patterned(520, false, 600, 5), patterned(520, true, 1000, 6),
          patterned(520, false, 17, 7)}},
        {"a whole ring: S = 3072, T = 384, 3458 words a group",
         0x3,
         {patterned(1024, true, 512, 8), patterned(1024, true, 511, 9)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Words event = hollyEvent(c.mask, c.groups);
        const Decoded want = expected(c.mask, c.groups);
        const Result a = decodeAllocating(event);
        EXPECT_EQ(a.code, 0);
        EXPECT_TRUE(a.groups == want) << "allocating mode";
        const Result full = decodeFilling(event, c.mask, 1024);
        EXPECT_EQ(full.code, 0);
        EXPECT_TRUE(full.groups == want) << "filling mode";
        // Arrays shorter than the groups are filled up to their capacity.
        const Result shorter = decodeFilling(event, c.mask, 100);
        EXPECT_EQ(shorter.code, 0);
        EXPECT_TRUE(shorter.groups == truncated(want, 100)) << "filling mode, 100 floats";
    }
    EXPECT_EQ(groupWords(patterned(1024, true, 0, 1)).size(), 3458u);
}

// Channel 2 of a triple lies in bits 31..24 of its first word and bits
// 3..0 of its second.
TEST(HollyDecode, SampleAcrossTwoWords) {
    Group g = patterned(8, false, 0, 1);
    g.inputs[0] = {0, 0, 0xABC, 0, 0, 0, 0, 0};
    const Words words = groupWords(g);
    EXPECT_EQ(words[1], 0xBC000000u);
    EXPECT_EQ(words[2], 0x0000000Au);
    const Result r = decodeAllocating(hollyEvent(0x1, {g}));
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.groups[0].channels[2][0], float(0xABC));
}

// Board data is untrusted: nothing is read outside the event (the vector
// holds exactly the event, so the address sanitizer sees any such read).
TEST(HollyDecode, MalformedEvents) {
    const Words good = hollyEvent(0x3, {patterned(16, true, 3, 1), patterned(16, false, 4, 2)});
    auto cut = [&good](size_t words) {
        Words w(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(words));
        w[0] = static_cast<uint32_t>(words);
        return w;
    };
    const size_t firstGroup = 1 + 48 + 6 + 1;  // header, triples, trigger stream, tag
    Words overlong = hollyEvent(0x1, {patterned(16, false, 0, 1)});
    overlong[4] = (overlong[4] & ~0xFFFu) | 3075;  // 1025 samples: more than a ring
    overlong[0] = 4 + 1 + 3075 + 1;
    overlong.resize(overlong[0]);
    const struct {
        const char* what;
        Words event;
    } cases[] = {
        {"no group in the mask", {6, 0x0, 0, 0, 0, 0}},
        {"a header and nothing else", {4, 0x1, 0, 0}},
        {"a size below the header", {2, 0x1, 0, 0}},
        {"the group header missing", cut(4)},
        {"the inputs' words cut", cut(4 + 1 + 20)},
        {"the trigger stream cut", cut(4 + 1 + 48 + 3)},
        {"the time tag missing", cut(4 + firstGroup - 1)},
        {"the second group cut", cut(4 + firstGroup + 30)},
        {"more samples than the ring holds", overlong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result a = decodeAllocating(c.event);
        EXPECT_EQ(a.code, QARN_DGTZ_InvalidEvent);
        EXPECT_FALSE(a.handedOut);
        EXPECT_EQ(decodeFilling(c.event, 0xF, 16).code, QARN_DGTZ_InvalidEvent);
    }
    void* record = nullptr;
    EXPECT_EQ(Holly_DecodeEventCorrected(nullptr, nullptr, &record), QARN_DGTZ_InvalidEvent);
    EXPECT_EQ(Holly_DecodeEventCorrected(bytes(good), nullptr, nullptr), QARN_DGTZ_InvalidParam);
}

// Random damage to good events (the event size never beyond the bytes at
// hand, as the readout guarantees), decoded with tables of random bytes:
// every decoding ends in 0 or -21 in both modes, and stays within the event,
// the tables and the arrays (the address sanitizer watches).
TEST(HollyDecode, DamagedEventsStayInBounds) {
    std::mt19937 random(12);
    auto table = std::make_unique<DRS4CorrectionTable>();
    auto* tableBytes = reinterpret_cast<uint8_t*>(table.get());
    for (size_t i = 0; i < sizeof *table; ++i) tableBytes[i] = static_cast<uint8_t>(random());
    DRS4CorrectionSet set{};
    for (auto& group : set.tables)
        for (auto& t : group) t = table.get();
    Group ten = patterned(10, true, 1023, 5);  // S = 30: eight trigger samples
    const Words bases[] = {
        hollyEvent(0xF, {patterned(64, true, 1000, 1), patterned(32, false, 3, 2),
                         patterned(16, true, 512, 3), patterned(8, false, 0, 4)}),
        hollyEvent(0x2, {ten}),
    };
    for (int round = 0; round < 400; ++round) {
        Words event = bases[round % 2];
        const int damages = 1 + static_cast<int>(random() % 4);
        for (int d = 0; d < damages; ++d) event[4 + random() % (event.size() - 4)] = random();
        if (random() % 3 == 0) event[1] = random();
        if (random() % 3 == 0) event.resize(4 + random() % (event.size() - 3));
        event[0] = (random() & 0xF0000000u) |
                   static_cast<uint32_t>(std::min<size_t>(event.size(), random() % 4096));
        SCOPED_TRACE(round);
        for (const DRS4CorrectionSet* corrections :
             {&set, static_cast<DRS4CorrectionSet*>(nullptr)}) {
            const Result a = decodeAllocating(event, corrections);
            EXPECT_TRUE(a.code == 0 || a.code == QARN_DGTZ_InvalidEvent) << a.code;
            EXPECT_EQ(a.handedOut, a.code == 0);
            const int filling = decodeFilling(event, 0xF, 16, corrections).code;
            EXPECT_TRUE(filling == 0 || filling == QARN_DGTZ_InvalidEvent) << filling;
        }
    }
}

// Arrays the library did not allocate have no known capacity: nothing is
// written to them, and the caller learns that samples were left out.
TEST(HollyDecode, FillingArraysOfUnknownSize) {
    const Words event = hollyEvent(0x1, {patterned(8, false, 0, 1)});
    auto* r = static_cast<HollyEvent*>(std::calloc(1, sizeof(HollyEvent)));
    float own[8] = {};
    r->groups[0].channelData[0] = own;
    void* record = r;
    EXPECT_EQ(Holly_DecodeEventCorrected(bytes(event), nullptr, &record), QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(r->groups[0].channelSize[0], 0u);
    EXPECT_EQ(own[0], 0.0f);
    r->groups[0].channelData[0] = nullptr;
    COMMON_FreeHollyEvent(&r);
    EXPECT_EQ(r, nullptr);
}

// ---------------------------------------------------------------------------
// Corrections on known data

// A table that changes nothing: no offsets, cells one sample period apart.
// Tests use the 1 GS/s code, whose period (1 ns) makes the times exact.
constexpr uint32_t k1GHz = 2;
constexpr double kPeriod1GHz = 1.0;

std::unique_ptr<DRS4CorrectionTable> neutralTable() {
    auto t = std::make_unique<DRS4CorrectionTable>();
    std::memset(t.get(), 0, sizeof *t);
    for (int k = 0; k < 1024; ++k) t->timeCorrection[k] = static_cast<float>(k);
    return t;
}

// What the float rows hold beyond the counts: values far out of the range
// of samples, different at every position, so that a sample computed from
// them stands out and so does any write over them.
constexpr float unused(uint32_t j) {
    return -1e6f - 16.0f * static_cast<float>(j);
}

// A group of n input samples and `trigger` trigger samples of raw counts
// `level`; the float rows hold unused(j), so that a step reading beyond a
// count shows up in the output, and one writing beyond it in the rows.
std::unique_ptr<drs4::GroupSamples> flatGroup(uint32_t n, uint32_t trigger, uint16_t level,
                                              uint32_t startCell = 0) {
    auto g = std::make_unique<drs4::GroupSamples>();
    for (auto& area : g->area)
        for (auto& row : area)
            for (uint32_t j = 0; j < drs4::kRowStride; ++j) row[j] = unused(j);
    for (unsigned c = 0; c < 9; ++c) {
        g->count[c] = c == 8 ? trigger : n;
        std::fill(std::begin(g->raw[c]), std::end(g->raw[c]), level);
    }
    g->startCell = startCell;
    g->frequency = k1GHz;
    return g;
}

void correct(const DRS4CorrectionTable& table, drs4::GroupSamples& g) {
    auto work = std::make_unique<drs4::CorrectionWork>();
    drs4::correctGroup(table, kPeriod1GHz, g, *work);
}

// Every sample within a channel's count is an ordinary number; beyond it,
// both rows of the channel are untouched.
void expectWithinCounts(const drs4::GroupSamples& g) {
    for (unsigned c = 0; c < 9; ++c)
        for (uint32_t j = 0; j < drs4::kRowStride; ++j) {
            const bool within = j < g.count[c];
            if (within && std::fabs(g.samples[c][j]) < 1e5f) continue;
            if (!within && g.area[0][c][j] == unused(j) && g.area[1][c][j] == unused(j)) continue;
            ADD_FAILURE() << "channel " << c << " sample " << j << " (count " << g.count[c]
                          << ") holds " << g.samples[c][j] << " / " << g.area[0][c][j] << " / "
                          << g.area[1][c][j];
            return;
        }
}

TEST(Drs4Correction, CellPageEscapes) {
    uint8_t page[drs4::kFlashPageBytes];
    std::memset(page, 0x7F, 256);
    const int16_t words[] = {5, 0, -3, 7};
    for (int w = 0; w < 4; ++w) {
        page[256 + 2 * w] = static_cast<uint8_t>(words[w]);
        page[257 + 2 * w] = static_cast<uint8_t>(static_cast<uint16_t>(words[w]) >> 8);
    }
    int16_t offsets[256];
    drs4::decodeCellPage(page, offsets);
    const int16_t cycle[] = {5, 127, -3, 7};
    for (int i = 0; i < 256; ++i) ASSERT_EQ(offsets[i], cycle[i % 4]) << i;

    page[0] = 0x80;  // -128
    page[1] = 0x7E;  // 126
    page[2] = 0x7F;  // the first escape of the page
    drs4::decodeCellPage(page, offsets);
    EXPECT_EQ(offsets[0], -128);
    EXPECT_EQ(offsets[1], 126);
    EXPECT_EQ(offsets[2], 5);
    EXPECT_EQ(offsets[3], 127);
}

// Offsets of cell (j + start) mod 1024 and of position j, over the wrap
// of the ring.
TEST(Drs4Correction, OffsetsFollowTheStartCell) {
    auto table = neutralTable();
    for (int c = 0; c < 9; ++c)
        for (int k = 0; k < 1024; ++k) {
            table->cellOffset[c][k] = static_cast<int16_t>((k * 7 + c) % 300 - 150);
            table->sampleOffset[c][k] = static_cast<int8_t>(k % 11 - 5);
        }
    for (uint32_t start : {0u, 1000u, 1023u}) {
        SCOPED_TRACE(start);
        auto g = flatGroup(64, 64, 0, start);
        for (unsigned c = 0; c < 9; ++c)
            for (uint32_t j = 0; j < 64; ++j)
                g->raw[c][j] = static_cast<uint16_t>(
                    2000 + table->cellOffset[c][(j + start) % 1024] + table->sampleOffset[c][j]);
        correct(*table, *g);
        for (unsigned c = 0; c < 9; ++c)
            for (uint32_t j = 0; j < 64; ++j) ASSERT_EQ(g->samples[c][j], 2000.0f) << c << " " << j;
    }
}

// Cells of unequal widths: samples of a signal rising linearly in time come
// out rising linearly in the sample index.  Start cells near the end of the
// ring cross its wrap, where the time difference is negative and the ring's
// length is added.
TEST(Drs4Correction, ResamplingOntoTheUniformGrid) {
    auto table = neutralTable();
    double time = 0;
    std::array<double, 1024> width{};
    for (int k = 0; k < 1024; ++k) {
        width[k] = k % 2 == 0 ? 0.5 : 1.5;
        table->timeCorrection[k] = static_cast<float>(time);
        time += width[k];
    }
    for (uint32_t start : {0u, 1020u}) {
        SCOPED_TRACE(start);
        auto g = flatGroup(32, 0, 0, start);
        double t = 0;
        for (uint32_t j = 0; j < 32; ++j) {
            for (unsigned c = 0; c < 8; ++c) g->raw[c][j] = static_cast<uint16_t>(10 * t);
            t += width[(start + j) % 1024];
        }
        const float second = g->raw[0][1];
        correct(*table, *g);
        EXPECT_EQ(g->samples[0][0], second) << "the first output is the second sample";
        for (uint32_t l = 1; l < 32; ++l) EXPECT_NEAR(g->samples[3][l], 10.0 * l, 1e-3) << l;
    }
}

TEST(Drs4Correction, Spikes) {
    const struct {
        const char* what;
        uint32_t at;
        uint32_t width;
        unsigned channels;  // inputs that show the dip
        bool repaired;
    } cases[] = {
        {"in seven of the eight inputs: left as it is", 100, 1, 7, false},
        {"one sample in all eight", 100, 1, 8, true},
        {"two samples in all eight", 200, 2, 8, true},
        {"at the second sample", 1, 1, 8, true},
        {"at the last sample", 255, 1, 8, true},
        {"two samples at the end", 254, 2, 8, true},
    };
    auto table = neutralTable();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = flatGroup(256, 256, 2000);
        for (unsigned ch = 0; ch < 9; ++ch)
            for (uint32_t j = c.at; j < c.at + c.width; ++j)
                if (ch < c.channels || ch == 8) g->raw[ch][j] = 1920;
        correct(*table, *g);
        for (unsigned ch = 0; ch < 9; ++ch) {
            const float want = c.repaired || (ch >= c.channels && ch != 8) ? 2000 : 1920;
            for (uint32_t j = c.at; j < c.at + c.width; ++j)
                EXPECT_EQ(g->samples[ch][j], want) << "channel " << ch << " sample " << j;
        }
    }
}

// Short channels, a trigger channel shorter than the inputs (a group size
// that is not a multiple of 24 words) and time tables that make no sense:
// every step stays within each channel's count and gives numbers.
TEST(Drs4Correction, StepsStayWithinTheCounts) {
    auto neutral = neutralTable();
    auto zeroStep = neutralTable();  // one step of exactly -1024 periods
    zeroStep->timeCorrection[6] = zeroStep->timeCorrection[5] - 1024;
    auto garbage = neutralTable();
    for (float& t : garbage->timeCorrection) t = std::numeric_limits<float>::quiet_NaN();
    garbage->timeCorrection[3] = std::numeric_limits<float>::infinity();
    auto uneven = neutralTable();  // resampling that moves every sample
    for (int k = 0; k < 1024; ++k) uneven->timeCorrection[k] = k + (k % 2) * 0.5f;
    auto tiny = neutralTable();  // cells far shorter than a period: enormous weights
    for (int k = 0; k < 1024; ++k) tiny->timeCorrection[k] = k * 1e-40f;
    const struct {
        const char* what;
        uint32_t inputs, trigger;
        const DRS4CorrectionTable* table;
    } cases[] = {
        {"one sample", 1, 1, neutral.get()},
        {"two samples", 2, 2, neutral.get()},
        {"three samples", 3, 0, neutral.get()},
        {"ten inputs' samples, eight of the trigger channel", 10, 8, uneven.get()},
        {"a time step of exactly -1024 periods", 64, 64, zeroStep.get()},
        {"times that are not numbers", 64, 64, garbage.get()},
        {"cells of almost no time", 64, 64, tiny.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = flatGroup(c.inputs, c.trigger, 2000);
        // A dip in every channel at the last position the inputs have.
        if (c.inputs >= 4)
            for (unsigned ch = 0; ch < 9; ++ch)
                if (c.inputs - 1 < g->count[ch]) g->raw[ch][c.inputs - 1] = 1900;
        correct(*c.table, *g);
        expectWithinCounts(*g);
    }
}

// The frequency field selects the table; code 3 has none.
TEST(Drs4Correction, FrequencyCodeThreeStaysUncorrected) {
    auto table = neutralTable();
    for (auto& cells : table->cellOffset) std::fill(std::begin(cells), std::end(cells), 100);
    DRS4CorrectionSet set{};
    for (auto& group : set.tables)
        for (auto& t : group) t = table.get();
    Group g = patterned(16, true, 9, 3);
    g.frequency = 3;
    const Result uncorrected = decodeAllocating(hollyEvent(0x1, {g}), &set);
    ASSERT_EQ(uncorrected.code, 0);
    EXPECT_TRUE(uncorrected.groups == expected(0x1, {g}));
    g.frequency = 2;
    const Result corrected = decodeAllocating(hollyEvent(0x1, {g}), &set);
    ASSERT_EQ(corrected.code, 0);
    EXPECT_EQ(corrected.groups[0].channels[0][5], float(g.inputs[5][0]) - 100);
}

// Corrected samples go straight into arrays with room for them all, and
// are copied as far as they fit into shorter ones.
TEST(Drs4Correction, EveryKindOfRecord) {
    auto table = neutralTable();
    for (int k = 0; k < 1024; ++k) table->timeCorrection[k] = k + (k % 3) * 0.25f;
    for (auto& cells : table->cellOffset) std::fill(std::begin(cells), std::end(cells), 7);
    DRS4CorrectionSet set{};
    for (auto& group : set.tables) group[2] = table.get();
    std::vector<Group> groups = {patterned(64, true, 1000, 1), patterned(64, false, 3, 2)};
    for (Group& g : groups) g.frequency = 2;
    const Words event = hollyEvent(0x9, groups);
    const Result allocated = decodeAllocating(event, &set);
    ASSERT_EQ(allocated.code, 0);
    EXPECT_NE(allocated.groups[0].channels[1][10], float(groups[0].inputs[10][1]) - 7);
    const Result full = decodeFilling(event, 0x9, 1024, &set);
    EXPECT_EQ(full.code, 0);
    EXPECT_TRUE(full.groups == allocated.groups);
    const Result shorter = decodeFilling(event, 0x9, 20, &set);
    EXPECT_EQ(shorter.code, 0);
    EXPECT_TRUE(shorter.groups == truncated(allocated.groups, 20));
}

// ---------------------------------------------------------------------------
// Settings

class HollyBoard : public AcqTest {
  protected:
    // An open Holly board acquiring all four groups and the trigger
    // channels on software triggers, with slow pulses on its inputs.
    TestBoard acquiringHolly(uint32_t length);
};

TEST_F(HollyBoard, RecordLengths) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_HOLLY);
    const struct { uint32_t samples, code; } lengths[] = {{1024, 0}, {520, 1}, {256, 2}, {136, 3}};
    for (const auto& l : lengths) {
        SCOPED_TRACE(l.samples);
        qarnsim_log_clear(b.sim);
        ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, l.samples, 0), QARN_DGTZ_Success);
        EXPECT_EQ(b.peek(reg::kCustomSize), l.code);
        EXPECT_EQ(b.peek(reg::kBufferOrganization), 10u);
        uint32_t length = 0;
        EXPECT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &length, 0), QARN_DGTZ_Success);
        EXPECT_EQ(length, l.samples);
    }
    qarnsim_log_clear(b.sim);
    EXPECT_EQ(Holly_SetRecordLength(b.handle, 1000), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(qarnsim_log_size(b.sim), 0);
}

TEST_F(HollyBoard, PostTrigger) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_HOLLY);
    const struct {
        uint32_t frequency, samples, percent, value, readBack;
    } cases[] = {
        {0, 1024, 50, 13, 53},  // ceil(50 x 1024 x 200 / 100 / 8500)
        {2, 1024, 50, 61, 50},
        {1, 136, 100, 7, 100},
        {0, 256, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " " << c.samples << " " << c.percent);
        b.poke(kFrequencyRead, c.frequency);
        ASSERT_EQ(QARN_DGTZ_SetRecordLength(b.handle, c.samples, 0), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetPostTriggerSize(b.handle, c.percent), QARN_DGTZ_Success);
        EXPECT_EQ(b.peek(reg::kPostTrigger), c.value);
        uint32_t percent = 0;
        EXPECT_EQ(QARN_DGTZ_GetPostTriggerSize(b.handle, &percent), QARN_DGTZ_Success);
        EXPECT_EQ(percent, c.readBack);
    }
}

// A new frequency takes the post-trigger percentage with it; registers
// holding codes outside the tables are reported once, as what they are, and
// do not keep the frequency from being set.
TEST_F(HollyBoard, SamplingFrequency) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_HOLLY);
    ASSERT_EQ(QARN_DGTZ_SetPostTriggerSize(b.handle, 50), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetDRS4SamplingFrequency(b.handle, QARN_DGTZ_DRS4_1GHz), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(kFrequencyRead), 2u);
    EXPECT_EQ(b.peek(reg::kPostTrigger), 64u);  // the 53 % the register gave
    QARN_DGTZ_DRS4Frequency frequency = QARN_DGTZ_DRS4_5GHz;
    EXPECT_EQ(QARN_DGTZ_GetDRS4SamplingFrequency(b.handle, &frequency), QARN_DGTZ_Success);
    EXPECT_EQ(frequency, QARN_DGTZ_DRS4_1GHz);
    EXPECT_EQ(QARN_DGTZ_SetDRS4SamplingFrequency(b.handle, static_cast<QARN_DGTZ_DRS4Frequency>(3)),
              QARN_DGTZ_InvalidParam);

    uint32_t percent = 0;
    b.poke(kFrequencyRead, 5);
    EXPECT_EQ(QARN_DGTZ_GetDRS4SamplingFrequency(b.handle, &frequency), QARN_DGTZ_Success);
    EXPECT_EQ(frequency, QARN_DGTZ_DRS4_1GHz) << "left as it was";
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(b.handle, 50), QARN_DGTZ_InvalidSamplingFrequency);
    EXPECT_EQ(QARN_DGTZ_GetPostTriggerSize(b.handle, &percent), QARN_DGTZ_InvalidSamplingFrequency);
    ASSERT_EQ(QARN_DGTZ_SetDRS4SamplingFrequency(b.handle, QARN_DGTZ_DRS4_2_5GHz),
              QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(kFrequencyRead), 1u);
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(b.handle, 50), QARN_DGTZ_Success);

    // A custom size register without a length code: no post-trigger to
    // compute (no division by a length of 0).
    b.poke(reg::kCustomSize, 7);
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(b.handle, 50), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_GetPostTriggerSize(b.handle, &percent), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_SetDRS4SamplingFrequency(b.handle, QARN_DGTZ_DRS4_5GHz), QARN_DGTZ_Success);
    uint32_t length = 0xDEAD;
    EXPECT_EQ(QARN_DGTZ_GetRecordLength(b.handle, &length, 0), QARN_DGTZ_Success);
    EXPECT_EQ(length, 0xDEADu);

    qarnsim_fail(b.sim, 'w', kFrequencyWrite, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_SetDRS4SamplingFrequency(b.handle, QARN_DGTZ_DRS4_1GHz),
              QARN_DGTZ_CommError);
}

TEST_F(HollyBoard, FastTrigger) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_HOLLY);
    const uint32_t before = b.peek(reg::kBoardConfig);
    for (auto mode : {QARN_DGTZ_TRGMODE_EXTOUT_ONLY, QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT})
        EXPECT_EQ(QARN_DGTZ_SetFastTriggerMode(b.handle, mode), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(b.peek(reg::kBoardConfig), before);
    QARN_DGTZ_TriggerMode mode = QARN_DGTZ_TRGMODE_DISABLED;
    ASSERT_EQ(QARN_DGTZ_SetFastTriggerMode(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), 0);
    EXPECT_EQ(b.peek(reg::kBoardConfig), before | 1u << 12);
    EXPECT_EQ(QARN_DGTZ_GetFastTriggerMode(b.handle, &mode), 0);
    EXPECT_EQ(mode, QARN_DGTZ_TRGMODE_ACQ_ONLY);
    ASSERT_EQ(QARN_DGTZ_SetFastTriggerMode(b.handle, static_cast<QARN_DGTZ_TriggerMode>(9)), 0);
    EXPECT_EQ(b.peek(reg::kBoardConfig), before);

    QARN_DGTZ_EnaDis digitizing = QARN_DGTZ_DISABLE;
    ASSERT_EQ(QARN_DGTZ_SetFastTriggerDigitizing(b.handle, QARN_DGTZ_ENABLE), 0);
    EXPECT_EQ(b.peek(reg::kBoardConfig), before | 1u << 11);
    EXPECT_EQ(QARN_DGTZ_GetFastTriggerDigitizing(b.handle, &digitizing), 0);
    EXPECT_EQ(digitizing, QARN_DGTZ_ENABLE);
    qarnsim_fail(b.sim, 'r', reg::kBoardConfig, QARNComm_BusError, 1);
    EXPECT_EQ(QARN_DGTZ_GetFastTriggerMode(b.handle, &mode), QARN_DGTZ_ReadRegisterFail);
}

// Mode, then what the front panel I/O control (bits 19..16) and the output
// selection of the board configuration (bits 31..28) hold.
TEST_F(HollyBoard, OutputSignalModes) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_HOLLY);
    const struct {
        int mode;
        uint32_t io, selection;
    } modes[] = {{1, 0x2, 1}, {2, 0x2, 2}, {3, 0x2, 3}, {6, 0x2, 4},
                 {7, 0x2, 0}, {0, 0x0, 0}, {4, 0x5, 0}, {5, 0x1, 0}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        b.poke(reg::kFrontPanelIo, 0x0000000F);
        b.poke(reg::kBoardConfig, 0x50000010);
        ASSERT_EQ(QARN_DGTZ_SetOutputSignalMode(b.handle, m.mode), QARN_DGTZ_Success);
        EXPECT_EQ(b.peek(reg::kFrontPanelIo), 0xFu | m.io << 16);
        const uint32_t config = b.peek(reg::kBoardConfig);
        EXPECT_EQ(config & 0x0FFFFFFF, 0x10u);
        if (m.mode != 4 && m.mode != 5) {
            EXPECT_EQ(config >> 28, m.selection);
        }
        int back = -1;
        EXPECT_EQ(QARN_DGTZ_GetOutputSignalMode(b.handle, &back), QARN_DGTZ_Success);
        EXPECT_EQ(back, m.mode);
    }
    EXPECT_EQ(QARN_DGTZ_SetOutputSignalMode(b.handle, 8), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_SetOutputSignalMode(b.handle, -1), QARN_DGTZ_InvalidChannel);

    const TestBoard cedar = board(QARN_DGTZ_FAMILY_CEDAR);
    const TestBoard ci = board(QARN_DGTZ_FAMILY_ALDER, 0, 1, firmwareRevision(0x82));
    int mode = 0;
    EXPECT_EQ(QARN_DGTZ_SetOutputSignalMode(cedar.handle, 1), QARN_DGTZ_NotYetImplemented);
    EXPECT_EQ(QARN_DGTZ_GetOutputSignalMode(cedar.handle, &mode), QARN_DGTZ_NotYetImplemented);
    EXPECT_EQ(QARN_DGTZ_SetOutputSignalMode(ci.handle, 1), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetOutputSignalMode(ci.handle, &mode), kNotAllowed);
}

// Channel and group numbers never leave the register blocks of the groups
// the board has.
TEST_F(HollyBoard, ChannelAndGroupSettings) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_HOLLY);
    ASSERT_EQ(QARN_DGTZ_SetChannelDCOffset(b.handle, 13, 0x1234), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(0x1198), 5u << 16 | 0x1234);
    ASSERT_EQ(QARN_DGTZ_SetChannelDCOffset(b.handle, 31, 0x12345), QARN_DGTZ_Success);
    uint32_t value = 0;
    EXPECT_EQ(QARN_DGTZ_GetChannelDCOffset(b.handle, 13, &value), QARN_DGTZ_Success);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(b.peek(0x11A4), 5u);
    EXPECT_EQ(QARN_DGTZ_GetChannelDCOffset(b.handle, 31, &value), QARN_DGTZ_Success);
    EXPECT_EQ(value, 0x2345u);

    qarnsim_log_clear(b.sim);
    EXPECT_EQ(Holly_SetChannelDCOffset(b.handle, 32, 1), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(Holly_GetChannelDCOffset(b.handle, 32, &value), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_SetChannelDCOffset(b.handle, 32, 1), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(Holly_SetGroupFastTriggerThreshold(b.handle, 4, 1), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(Holly_GetGroupFastTriggerDCOffset(b.handle, 4, &value), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_SetGroupFastTriggerDCOffset(b.handle, 4, 1), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(qarnsim_log_size(b.sim), 0);

    ASSERT_EQ(QARN_DGTZ_SetGroupFastTriggerThreshold(b.handle, 3, 0x51), QARN_DGTZ_Success);
    ASSERT_EQ(QARN_DGTZ_SetGroupFastTriggerDCOffset(b.handle, 3, 0x8800), QARN_DGTZ_Success);
    EXPECT_EQ(b.peek(0x13D4), 0x51u);
    EXPECT_EQ(b.peek(0x13DC), 0x8800u);
    EXPECT_EQ(QARN_DGTZ_GetGroupFastTriggerThreshold(b.handle, 3, &value), QARN_DGTZ_Success);
    EXPECT_EQ(value, 0x51u);

    // A desktop unit has two groups, sixteen channels.
    QarnSimBoard desktop{};
    desktop.familyCode = QARN_DGTZ_FAMILY_HOLLY;
    desktop.formFactor = QARN_DGTZ_DESKTOP;
    desktop.linkNumber = 40;
    const TestBoard small = board(desktop);
    qarnsim_log_clear(small.sim);
    EXPECT_EQ(Holly_SetChannelDCOffset(small.handle, 16, 1), QARN_DGTZ_InvalidChannel);
    EXPECT_EQ(QARN_DGTZ_SetGroupFastTriggerThreshold(small.handle, 2, 1), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_GetGroupFastTriggerThreshold(small.handle, 2, &value),
              QARN_DGTZ_InvalidParam);
    EXPECT_EQ(qarnsim_log_size(small.sim), 0);
}

// The calls that exist for Holly boards refuse other boards.
TEST_F(HollyBoard, OtherBoardsAreRefused) {
    const TestBoard cedar = board(QARN_DGTZ_FAMILY_CEDAR);
    const int h = cedar.handle;
    QARN_DGTZ_DRS4Frequency frequency;
    QARN_DGTZ_EnaDis enable;
    QARN_DGTZ_TriggerMode mode;
    uint32_t value = 0;
    uint8_t tables[4 * QARN_DGTZ_DRS4_TABLE_BYTES];
    EXPECT_EQ(QARN_DGTZ_SetDRS4SamplingFrequency(h, QARN_DGTZ_DRS4_5GHz), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetDRS4SamplingFrequency(h, &frequency), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_SetFastTriggerMode(h, QARN_DGTZ_TRGMODE_ACQ_ONLY), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetFastTriggerMode(h, &mode), QARN_DGTZ_Success);  // reads the bit anywhere
    EXPECT_EQ(QARN_DGTZ_SetFastTriggerDigitizing(h, QARN_DGTZ_ENABLE), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetFastTriggerDigitizing(h, &enable), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_SetGroupFastTriggerThreshold(h, 0, 1), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetGroupFastTriggerDCOffset(h, 0, &value), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_LoadDRS4CorrectionData(h, QARN_DGTZ_DRS4_5GHz), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetCorrectionTables(h, 0, tables), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_EnableDRS4Correction(h), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_DisableDRS4Correction(h), kNotAllowed);

    const TestBoard dpp = board(QARN_DGTZ_FAMILY_HOLLY, 0, 1, firmwareRevision(0x83));
    EXPECT_EQ(QARN_DGTZ_SetDRS4SamplingFrequency(dpp.handle, QARN_DGTZ_DRS4_5GHz), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_LoadDRS4CorrectionData(dpp.handle, QARN_DGTZ_DRS4_5GHz), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_GetCorrectionTables(dpp.handle, 0, tables), kNotAllowed);
    EXPECT_EQ(QARN_DGTZ_EnableDRS4Correction(dpp.handle), kNotAllowed);
}

// ---------------------------------------------------------------------------
// Correction tables in the group flashes

std::vector<uint8_t> generatedTables(const TestBoard& b, int frequency, int groups) {
    std::vector<uint8_t> tables(static_cast<size_t>(groups) * QARN_DGTZ_DRS4_TABLE_BYTES);
    for (int g = 0; g < groups; ++g)
        EXPECT_EQ(qarnsim_drs4_table(b.sim, g, frequency,
                                     tables.data() + size_t{QARN_DGTZ_DRS4_TABLE_BYTES} * g,
                                     QARN_DGTZ_DRS4_TABLE_BYTES),
                  QARN_DGTZ_DRS4_TABLE_BYTES);
    return tables;
}

std::vector<uint8_t> libraryTables(const TestBoard& b, int frequency, int groups) {
    std::vector<uint8_t> tables(static_cast<size_t>(groups) * QARN_DGTZ_DRS4_TABLE_BYTES, 0xEE);
    EXPECT_EQ(QARN_DGTZ_GetCorrectionTables(b.handle, frequency, tables.data()), QARN_DGTZ_Success);
    return tables;
}

TEST_F(HollyBoard, TablesFromTheGroupFlashes) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_HOLLY);
    const DigitizerEntry& r = b.record();
    ASSERT_EQ(QARN_DGTZ_LoadDRS4CorrectionData(b.handle, QARN_DGTZ_DRS4_2_5GHz), QARN_DGTZ_Success);
    EXPECT_EQ(r.CorrectionLoaded[1], 1);
    EXPECT_EQ(r.CorrectionInUse[1], 1);
    EXPECT_TRUE(libraryTables(b, 1, 4) == generatedTables(b, 1, 4));
    // Read for the copy only: the frequency is not marked as loaded.
    EXPECT_TRUE(libraryTables(b, 0, 4) == generatedTables(b, 0, 4));
    EXPECT_EQ(r.CorrectionLoaded[0], 0);
    EXPECT_EQ(r.CorrectionInUse[0], 0);
    // The tables differ from one frequency and one group to the next.
    EXPECT_FALSE(generatedTables(b, 0, 4) == generatedTables(b, 1, 4));

    EXPECT_EQ(QARN_DGTZ_DisableDRS4Correction(b.handle), QARN_DGTZ_Success);
    EXPECT_EQ(r.CorrectionInUse[1], 0);
    EXPECT_EQ(QARN_DGTZ_EnableDRS4Correction(b.handle), QARN_DGTZ_Success);
    EXPECT_EQ(r.CorrectionInUse[0], 0);
    EXPECT_EQ(r.CorrectionInUse[1], 1);
    EXPECT_EQ(r.CorrectionInUse[2], 0);

    // Another board opened in the same record starts without tables.
    ASSERT_EQ(QARN_DGTZ_CloseDigitizer(b.handle), QARN_DGTZ_Success);
    int again = -1;
    ASSERT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 0, 0, 0, &again), QARN_DGTZ_Success);
    ASSERT_EQ(again, b.handle);
    EXPECT_EQ(r.CorrectionLoaded[1], 0);
    EXPECT_EQ(r.CorrectionInUse[1], 0);
}

TEST_F(HollyBoard, LoadChecks) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_HOLLY);
    const DigitizerEntry& r = b.record();
    EXPECT_EQ(QARN_DGTZ_EnableDRS4Correction(b.handle), QARN_DGTZ_Success);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(r.CorrectionInUse[f], 0) << "nothing loaded yet";
    qarnsim_log_clear(b.sim);
    EXPECT_EQ(QARN_DGTZ_LoadDRS4CorrectionData(b.handle, static_cast<QARN_DGTZ_DRS4Frequency>(3)),
              QARN_DGTZ_InvalidParam);
    EXPECT_EQ(QARN_DGTZ_GetCorrectionTables(b.handle, 3, nullptr), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(qarnsim_log_size(b.sim), 0);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(r.CorrectionLoaded[f], 0);
        EXPECT_EQ(r.CorrectionInUse[f], 0);
    }
    DRS4CorrectionTable table;
    EXPECT_EQ(Holly_LoadCorrectionTables(b.handle, &table, 4, 0), QARN_DGTZ_InvalidParam);
    EXPECT_EQ(Holly_LoadCorrectionTables(b.handle, &table, 0, 3), QARN_DGTZ_InvalidParam);
}

// A flash that stays busy, or an access that fails, ends the load with -28;
// a failed reload leaves its frequency uncorrected.
TEST_F(HollyBoard, FlashFailures) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_HOLLY);
    const DigitizerEntry& r = b.record();
    ASSERT_EQ(QARN_DGTZ_LoadDRS4CorrectionData(b.handle, QARN_DGTZ_DRS4_5GHz), QARN_DGTZ_Success);

    qarnsim_force(b.sim, groupRegister(kGroupFlashStatus, 2), 1u << 2, 1u << 2);
    EXPECT_EQ(QARN_DGTZ_LoadDRS4CorrectionData(b.handle, QARN_DGTZ_DRS4_5GHz),
              QARN_DGTZ_FlashCorrupted);
    EXPECT_EQ(r.CorrectionLoaded[0], 0);
    EXPECT_EQ(r.CorrectionInUse[0], 0);
    qarnsim_force(b.sim, groupRegister(kGroupFlashStatus, 2), 0, 0);

    qarnsim_fail(b.sim, 'r', groupRegister(kGroupFlashData, 1), QARNComm_CommError, 1);
    DRS4CorrectionTable table;
    std::memset(&table, 0x5A, sizeof table);
    EXPECT_EQ(Holly_LoadCorrectionTables(b.handle, &table, 1, 0), QARN_DGTZ_FlashCorrupted);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&table)[100], 0x5A) << "nothing of a failed load";
    // The failed page read left the flash deselected.
    EXPECT_EQ(b.peek(groupRegister(0x10CC, 1)), 0u);
    EXPECT_EQ(Holly_LoadCorrectionTables(b.handle, &table, 1, 0), QARN_DGTZ_Success);
}

// ---------------------------------------------------------------------------
// Acquisitions

struct Acquired {
    Decoded groups;
    std::array<std::array<std::vector<float>, 9>, 4> clean;
    std::array<std::array<std::vector<uint16_t>, 9>, 4> raw;
};

// Triggers one event and decodes it with the library; what the board
// digitised comes with it.
Acquired acquireOne(const TestBoard& b, char* buffer) {
    Acquired a;
    EXPECT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), QARN_DGTZ_Success);
    uint32_t size = 0;
    EXPECT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_POLLING_MBLT, buffer, &size), 0);
    EventInfo info{};
    char* event = nullptr;
    EXPECT_EQ(QARN_DGTZ_GetEventInfo(b.handle, buffer, size, 0, &info, &event), 0);
    void* record = nullptr;
    EXPECT_EQ(QARN_DGTZ_DecodeEvent(b.handle, event, &record), QARN_DGTZ_Success);
    if (record == nullptr) return a;
    a.groups = collect(*static_cast<HollyEvent*>(record));
    EXPECT_EQ(QARN_DGTZ_FreeEvent(b.handle, &record), QARN_DGTZ_Success);
    for (int g = 0; g < 4; ++g)
        for (int c = 0; c < 9; ++c) {
            const int input = c == 8 ? 32 + g : 8 * g + c;
            std::vector<double> clean(1024);
            clean.resize(
                static_cast<size_t>(qarnsim_last_clean_signal(b.sim, input, clean.data(), 1024)));
            a.clean[g][c].assign(clean.begin(), clean.end());
            a.raw[g][c].resize(1024);
            a.raw[g][c].resize(
                static_cast<size_t>(qarnsim_last_samples(b.sim, input, a.raw[g][c].data(), 1024)));
        }
    return a;
}

// The fast trigger input idles at 2800 counts and goes down to 2000.
bool nearTriggerEdge(const std::vector<float>& clean, size_t j) {
    for (size_t k = j < 3 ? 0 : j - 3; k <= j + 3 && k < clean.size(); ++k)
        if (std::fabs(clean[k] - 2800) > 0.5 && std::fabs(clean[k] - 2000) > 0.5) return true;
    return false;
}

long firstBelow(const std::vector<float>& trace, float level) {
    return std::find_if(trace.begin(), trace.end(), [level](float v) { return v < level; }) -
           trace.begin();
}

TestBoard HollyBoard::acquiringHolly(uint32_t length) {
    const TestBoard b = board(QARN_DGTZ_FAMILY_HOLLY);
    EXPECT_EQ(QARN_DGTZ_SetGroupEnableMask(b.handle, 0xF), 0);
    EXPECT_EQ(QARN_DGTZ_SetRecordLength(b.handle, length, 0), 0);
    EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(b.handle, 60), 0);
    EXPECT_EQ(QARN_DGTZ_SetFastTriggerDigitizing(b.handle, QARN_DGTZ_ENABLE), 0);
    EXPECT_EQ(QARN_DGTZ_SetSWTriggerMode(b.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY), 0);
    // Pulses slow enough for linear interpolation between the cells: at
    // most 8 counts a sample period.
    for (int input = 0; input < 32; ++input) {
        const QarnSimSignal signal{300.0 + 5 * input, 1.0, 60, 240};
        EXPECT_EQ(qarnsim_set_signal(b.sim, input, &signal), 0);
    }
    EXPECT_EQ(QARN_DGTZ_SWStartAcquisition(b.handle), 0);
    return b;
}

// With the tables of the sampling frequency the decoded traces follow the
// clean signal to within the noise (at most 3.5 RMS, and rounding) and the
// linear interpolation (about 2 counts at the corners of the pulses); the
// raw ones are off by the cell pedestals and the uneven cell times.
// Without corrections the decoder gives the raw samples.
TEST_F(HollyBoard, CorrectedTracesFollowTheCleanSignal) {
    const TestBoard b = acquiringHolly(1024);
    char* buffer = nullptr;
    uint32_t allocated = 0;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &allocated), 0);

    const Acquired uncorrected = acquireOne(b, buffer);
    double rawError = 0;
    for (int g = 0; g < 4; ++g) {
        ASSERT_TRUE(uncorrected.groups[g].present);
        for (int c = 0; c < 9; ++c) {
            const auto& raw = uncorrected.raw[g][c];
            ASSERT_EQ(uncorrected.groups[g].channels[c],
                      std::vector<float>(raw.begin(), raw.end()));
            for (size_t j = 0; j < raw.size(); ++j)
                rawError =
                    std::max(rawError, double{std::fabs(raw[j] - uncorrected.clean[g][c][j])});
        }
    }
    EXPECT_GT(rawError, 100);

    ASSERT_EQ(QARN_DGTZ_LoadDRS4CorrectionData(b.handle, QARN_DGTZ_DRS4_5GHz), 0);
    std::vector<uint32_t> startCells;
    for (int event = 0; event < 6; ++event) {
        SCOPED_TRACE(event);
        const Acquired a = acquireOne(b, buffer);
        for (int g = 0; g < 4; ++g) {
            startCells.push_back(a.groups[g].startCell);
            for (int c = 0; c < 9; ++c) {
                const auto& got = a.groups[g].channels[c];
                const auto& clean = a.clean[g][c];
                ASSERT_EQ(got.size(), 1024u);
                ASSERT_EQ(clean.size(), 1024u);
                double worst = 0, squares = 0;
                size_t compared = 0;
                for (size_t j = 0; j < got.size(); ++j) {
                    // The edges of the fast trigger pulse are steeper than
                    // linear interpolation between the cells can follow.
                    if (c == 8 && nearTriggerEdge(clean, j)) continue;
                    const double d = got[j] - clean[j];
                    worst = std::max(worst, std::fabs(d));
                    squares += d * d;
                    ++compared;
                }
                EXPECT_LT(worst, 8.0) << "group " << g << " channel " << c;
                EXPECT_LT(std::sqrt(squares / compared), 1.2) << "group " << g << " channel " << c;
            }
            // The fast trigger pulse falls where the trigger was.
            EXPECT_NEAR(firstBelow(a.groups[g].channels[8], 2400), firstBelow(a.clean[g][8], 2400),
                        1);
        }
    }
    std::sort(startCells.begin(), startCells.end());
    EXPECT_GT(std::unique(startCells.begin(), startCells.end()) - startCells.begin(), 12)
        << "the readout starts at a different cell every time";

    ASSERT_EQ(QARN_DGTZ_DisableDRS4Correction(b.handle), 0);
    const Acquired off = acquireOne(b, buffer);
    EXPECT_EQ(off.groups[1].channels[4],
              std::vector<float>(off.raw[1][4].begin(), off.raw[1][4].end()));
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), 0);
}

// Records from AllocateEvent hold the enabled groups at the record length;
// decoding fills them.
TEST_F(HollyBoard, AllocatedRecords) {
    const TestBoard b = acquiringHolly(256);
    ASSERT_EQ(QARN_DGTZ_SetGroupEnableMask(b.handle, 0x5), 0);
    void* record = nullptr;
    ASSERT_EQ(QARN_DGTZ_AllocateEvent(b.handle, &record), QARN_DGTZ_Success);
    auto* holly = static_cast<HollyEvent*>(record);
    for (int g = 0; g < 4; ++g)
        for (float* data : holly->groups[g].channelData)
            EXPECT_EQ(wavecore::sampleCapacity(data), g % 2 == 0 ? 256u : 0u);

    char* buffer = nullptr;
    uint32_t allocated = 0;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(b.handle, &buffer, &allocated), 0);
    EXPECT_EQ(allocated, 55344u);
    ASSERT_EQ(QARN_DGTZ_SendSWtrigger(b.handle), 0);
    uint32_t size = 0;
    ASSERT_EQ(QARN_DGTZ_ReadData(b.handle, QARN_DGTZ_READ_POLLING_MBLT, buffer, &size), 0);
    EventInfo info{};
    char* event = nullptr;
    ASSERT_EQ(QARN_DGTZ_GetEventInfo(b.handle, buffer, size, 0, &info, &event), 0);
    EXPECT_EQ(info.ChannelMask, 0x5u);
    ASSERT_EQ(QARN_DGTZ_DecodeEvent(b.handle, event, &record), QARN_DGTZ_Success);
    EXPECT_EQ(record, holly);
    EXPECT_EQ(holly->groupPresent[2], 1);
    EXPECT_EQ(holly->groupPresent[1], 0);
    EXPECT_EQ(holly->groups[2].channelSize[8], 256u);
    EXPECT_EQ(QARN_DGTZ_FreeEvent(b.handle, &record), QARN_DGTZ_Success);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(QARN_DGTZ_FreeReadoutBuffer(&buffer), 0);
}

}  // namespace
