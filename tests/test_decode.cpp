// Decoding of the plain and packed event formats.  The events are written by
// hand from the documented bit layouts, so that a wrong bit position cannot
// hide behind an encoder that shares it.
#include <algorithm>
#include <array>
#include <string>

#include "decode_support.hpp"
#include "decoding.hpp"

namespace {

using namespace decode_test;

constexpr uint32_t kZeroSuppressed = 1u << 24;
constexpr uint32_t kPack25 = 1u << 25;

class Decode : public SimTest {
  protected:
    // A handle of an opened board of the family (the decoders read the
    // board record and, for zero-suppressed data, its registers).
    static int boardOf(int family, int link = 0) {
        attach(family, link);
        return open(link);
    }
};

TEST_F(Decode, PlainSixteenBitSplitsTheBodyBetweenEnabledChannels) {
    // Mask 0x05, S = 8: 16 body bytes, 8 bytes (4 samples) each for channels
    // 0 and 2, low half of each word first.
    const Words w = event(0x05, {0x00020001, 0x00040003, 0x00060005, 0x00080007});
    const Map16 want = {{0, {1, 2, 3, 4}}, {2, {5, 6, 7, 8}}};
    const struct {
        Decoder decoder;
        int family;
    } boards[] = {{Alder_DecodeEvent, QARN_DGTZ_FAMILY_ALDER},
                  {Cedar_DecodeEvent, QARN_DGTZ_FAMILY_CEDAR}};
    int link = 0;
    for (const auto& board : boards) {
        SCOPED_TRACE(board.family);
        const int h = boardOf(board.family, link++);
        expectBothModes<UINT16Event>(board.decoder, h, w, want, {0, 2}, 1024);
        const auto a = decodeAllocating<UINT16Event>(board.decoder, h, w);
        for (unsigned e = 0; e < QARN_DGTZ_MAX_CHANNELS; ++e)
            EXPECT_EQ(a.hasArray[e], e == 0 || e == 2) << e;
    }
}

TEST_F(Decode, EbonyHasSixteenChannelsOfFourteenBits) {
    const int h = boardOf(QARN_DGTZ_FAMILY_EBONY);
    // Channels 0, 8 and 15: bit 0 of word 1, bits 24 and 31 of word 2.
    const Words w = event(0x01, {0xFFFFC001, 0x00050004, 0x00070006}, 0x81u << 24);
    expectBothModes<UINT16Event>(Ebony_DecodeEvent, h, w,
                                 {{0, {0x0001, 0x3FFF}}, {8, {4, 5}}, {15, {6, 7}}}, {0, 8, 15},
                                 16);
}

TEST_F(Decode, EbonyZeroSuppressedEventIsRefusedWithoutTouchingTheRecord) {
    const int h = boardOf(QARN_DGTZ_FAMILY_EBONY);
    const Words w = event(kZeroSuppressed | 0x01, {0x00000002, 0x00000004});
    void* record = nullptr;
    EXPECT_EQ(Ebony_DecodeEvent(h, bytes(w), &record), QARN_DGTZ_NotYetImplemented);
    EXPECT_EQ(record, nullptr);

    UINT16Event* filled = recordWithArrays<UINT16Event>({0}, 4);
    filled->channelSize[0] = 3;
    filled->channelData[0][0] = 0xBEEF;
    record = filled;
    EXPECT_EQ(Ebony_DecodeEvent(h, bytes(w), &record), QARN_DGTZ_NotYetImplemented);
    EXPECT_EQ(record, filled);
    EXPECT_EQ(filled->channelSize[0], 3u);
    EXPECT_EQ(filled->channelData[0][0], 0xBEEF);
    COMMON_FreeUINT16Event(&filled);
}

TEST_F(Decode, PlainEightBit) {
    const int birch = boardOf(QARN_DGTZ_FAMILY_BIRCH, 0);
    expectBothModes<UINT8Event>(Birch_DecodeEvent, birch, event(0x03, {0x04030201, 0x08070605}),
                                {{0, {1, 2, 3, 4}}, {1, {5, 6, 7, 8}}}, {0, 1}, 16);
    const int fir = boardOf(QARN_DGTZ_FAMILY_FIR, 1);
    expectBothModes<UINT8Event>(Fir_DecodeEvent, fir, event(0x81, {0x04030201, 0x08070605}),
                                {{0, {1, 2, 3, 4}}, {7, {5, 6, 7, 8}}}, {0, 7}, 16);
}

TEST_F(Decode, AlderPack25) {
    const int h = boardOf(QARN_DGTZ_FAMILY_ALDER);
    // Bits 31..30 of both words carry nothing; sample 3 takes its low six
    // bits from the first word.
    expectBothModes<UINT16Event>(Alder_DecodeEvent, h,
                                 event(kPack25 | 0x01, {0xEAAAB555, 0xC0000000}),
                                 {{0, {0x555, 0xAAB, 0x02A, 0x000, 0x000}}}, {0}, 16);
    // Three words per channel: trunc(2.5 x 3) = 7 samples, the unpaired word
    // giving its two whole samples; the next channel starts at its own
    // share.
    const Words odd = event(
        kPack25 | 0x03, {0xEAAAB555, 0xC0000000, 0x00123456, 0x00ABC001, 0x00000000, 0x00000000});
    expectBothModes<UINT16Event>(
        Alder_DecodeEvent, h, odd,
        {{0, {0x555, 0xAAB, 0x02A, 0x000, 0x000, 0x456, 0x123}}, {1, {1, 0xABC, 0, 0, 0, 0, 0}}},
        {0, 1}, 16);
}

TEST_F(Decode, MyrtleChannelEndsAtItsCodeWord) {
    const int h = boardOf(QARN_DGTZ_FAMILY_MYRTLE);
    auto word = [](uint32_t code, uint32_t a, uint32_t b, uint32_t c) {
        return code << 30 | c << 20 | b << 10 | a;
    };
    // Two channels, six words each.  Channel 0 ends with its third word
    // (code 2): 3 + 3 + 2 samples; channel 1 starts with the fourth word.
    const Words w =
        event(0x03, {word(3, 1, 2, 3), word(3, 4, 5, 6), word(2, 7, 8, 0x3FF),
                     word(0, 0x3FF, 0x3FF, 0x3FF), word(1, 9, 0x3FF, 0x3FF), 0, 0, 0, 0, 0, 0, 0});
    expectBothModes<UINT16Event>(Myrtle_DecodeEvent, h, w,
                                 {{0, {1, 2, 3, 4, 5, 6, 7, 8}}, {1, {9}}}, {0, 1}, 16);
    // An array shorter than the channel keeps what fits.
    const auto cut = decodeFilling<UINT16Event>(Myrtle_DecodeEvent, h, w, {0, 1}, 5);
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.channels, (Map16{{0, {1, 2, 3, 4, 5}}, {1, {9}}}));
}

TEST_F(Decode, OliveInterleavesTheTwoStreamsOfAnInput) {
    // Olive boards cannot be opened yet; their decoder does not use the
    // board, so any open board's handle serves.
    const int h = boardOf(QARN_DGTZ_FAMILY_MYRTLE);
    auto word = [](uint32_t code, uint32_t a, uint32_t b, uint32_t c) {
        return code << 30 | c << 20 | b << 10 | a;
    };
    // Bits 1 and 3: input 0.  The first stream fills positions 0, 2, 4, ...,
    // the second 1, 3, 5, ...
    const Words body = {word(3, 10, 11, 12), word(2, 13, 14, 0), word(3, 20, 21, 22),
                        word(1, 23, 0, 0)};
    expectBothModes<UINT16Event>(Olive_DecodeEvent, h, event(0x0A, body),
                                 {{0, {10, 20, 11, 21, 12, 22, 13, 23, 14}}}, {0, 1}, 32);
    // Input 1 from bits 5 and 7; input 0 absent.
    const auto one = decodeAllocating<UINT16Event>(Olive_DecodeEvent, h, event(0xA0, body));
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(one.channels, (Map16{{1, {10, 20, 11, 21, 12, 22, 13, 23, 14}}}));
    EXPECT_FALSE(one.hasArray[0]);
}

TEST_F(Decode, HazelBlockLayout) {
    const int h = boardOf(QARN_DGTZ_FAMILY_HAZEL);
    // Single bits of a nine-word block, each naming one sample: sample j of
    // channel k sits at bits 36k + 12j of the block read as one number.
    const struct {
        std::vector<std::pair<unsigned, uint32_t>> words;
        unsigned channel, sample;
        uint16_t expected;
    } rows[] = {
        {{{0, 0x00000ABC}}, 0, 0, 0xABC},                   // bits 0..11
        {{{0, 0xBC000000}, {1, 0x0000000A}}, 0, 2, 0xABC},  // bits 24..35, across a word
        {{{1, 0x0000ABC0}}, 1, 0, 0xABC},                   // bits 36..47
        {{{4, 0x0000ABC0}}, 3, 2, 0xABC},                   // bits 132..143
        {{{4, 0x0ABC0000}}, 4, 0, 0xABC},                   // bits 144..155
        {{{8, 0xFFF00000}}, 7, 2, 0xFFF},                   // bits 276..287, the block's last
    };
    for (const auto& row : rows) {
        Words body(9, 0);
        for (auto [index, value] : row.words) body[index] = value;
        // Group 1: record entries 8..15.
        const auto d = decodeAllocating<UINT16Event>(Hazel_DecodeEvent, h, event(0x02, body));
        ASSERT_EQ(d.result, 0);
        for (unsigned k = 0; k < 8; ++k) {
            std::vector<uint16_t> want(3, 0);
            if (k == row.channel) want[row.sample] = row.expected;
            EXPECT_EQ(d.channels.at(8 + k), want)
                << "sample " << row.sample << " of channel " << row.channel << ", channel " << k;
        }
    }
    // Two groups: the second group's block follows the first one's.
    Words two(18, 0);
    two[0] = 0x00000123;   // group 0, channel 0, sample 0
    two[17] = 0x45600000;  // group 2, channel 7, sample 2
    const auto d = decodeAllocating<UINT16Event>(Hazel_DecodeEvent, h, event(0x05, two));
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.channels.at(0), (std::vector<uint16_t>{0x123, 0, 0}));
    EXPECT_EQ(d.channels.at(23), (std::vector<uint16_t>{0, 0, 0x456}));
    EXPECT_EQ(d.channels.size(), 16u);
}

// A filled record keeps what fits in each array and reports what it stored;
// a channel of the event without an array gets nothing and the result says
// so, the others are decoded.
TEST_F(Decode, FillingModeStopsAtTheCallersArrays) {
    const int h = boardOf(QARN_DGTZ_FAMILY_ALDER);
    const Words w = event(0x05, {0x00020001, 0x00040003, 0x00060005, 0x00080007});
    const auto cut = decodeFilling<UINT16Event>(Alder_DecodeEvent, h, w, {0, 2}, 3);
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.channels, (Map16{{0, {1, 2, 3}}, {2, {5, 6, 7}}}));

    const auto missing = decodeFilling<UINT16Event>(Alder_DecodeEvent, h, w, {0}, 8);
    EXPECT_EQ(missing.result, QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(missing.channels, (Map16{{0, {1, 2, 3, 4}}}));

    // An array the library did not allocate has no known size: untouched.
    std::array<uint16_t, 4> foreign = {9, 9, 9, 9};
    UINT16Event* r = recordWithArrays<UINT16Event>({0}, 8);
    r->channelData[2] = foreign.data();
    void* record = r;
    EXPECT_EQ(Alder_DecodeEvent(h, bytes(w), &record), QARN_DGTZ_InvalidBuffer);
    EXPECT_EQ(r->channelSize[2], 0u);
    EXPECT_EQ(foreign, (std::array<uint16_t, 4>{9, 9, 9, 9}));
    r->channelData[2] = nullptr;
    COMMON_FreeUINT16Event(&r);

    // Hazel's whole blocks stop at the arrays as well.
    const int hazel = boardOf(QARN_DGTZ_FAMILY_HAZEL, 1);
    Words block(9, 0);
    block[0] = 0x00200100;  // channel 0, samples 0x100 and 0x200
    const auto hz = decodeFilling<UINT16Event>(Hazel_DecodeEvent, hazel, event(0x01, block),
                                               {0, 1, 2, 3, 4, 5, 6, 7}, 2);
    EXPECT_EQ(hz.result, 0);
    EXPECT_EQ(hz.channels.at(0), (std::vector<uint16_t>{0x100, 0x200}));
}

// Events every decoder must refuse before touching the record.
TEST_F(Decode, UndecodableEventsAreRefused) {
    const int h = boardOf(QARN_DGTZ_FAMILY_CEDAR);
    const struct {
        const char* what;
        Words words;
    } events[] = {
        {"empty mask", event(0x00, {0x1, 0x2})},
        {"header only", event(0x01, {})},
        {"size 3", {3, 0x01, 0, 0, 0x1, 0x2}},
        {"size 0", {0, 0x01, 0, 0, 0x1, 0x2}},
    };
    const struct {
        const char* name;
        Decoder decoder;
        bool eightBit;
    } decoders[] = {
        {"Alder", Alder_DecodeEvent, false},   {"Cedar", Cedar_DecodeEvent, false},
        {"Ebony", Ebony_DecodeEvent, false},   {"Hazel", Hazel_DecodeEvent, false},
        {"Myrtle", Myrtle_DecodeEvent, false}, {"Olive", Olive_DecodeEvent, false},
        {"Birch", Birch_DecodeEvent, true},    {"Fir", Fir_DecodeEvent, true},
    };
    for (const auto& d : decoders) {
        for (const auto& e : events) {
            SCOPED_TRACE(std::string(d.name) + ": " + e.what);
            void* record = nullptr;
            EXPECT_EQ(d.decoder(h, bytes(e.words), &record), QARN_DGTZ_InvalidEvent);
            EXPECT_EQ(record, nullptr);
            UINT16Event filled16{};
            UINT8Event filled8{};
            filled16.channelSize[0] = filled8.channelSize[0] = 7;
            record = d.eightBit ? static_cast<void*>(&filled8) : static_cast<void*>(&filled16);
            EXPECT_EQ(d.decoder(h, bytes(e.words), &record), QARN_DGTZ_InvalidEvent);
            EXPECT_EQ(d.eightBit ? filled8.channelSize[0] : filled16.channelSize[0], 7u);
        }
        void* record = nullptr;
        EXPECT_EQ(d.decoder(h, nullptr, &record), QARN_DGTZ_InvalidEvent) << d.name;
        const Words good = event(0x0A, {0x1, 0x2});
        EXPECT_EQ(d.decoder(h, bytes(good), nullptr), QARN_DGTZ_InvalidParam) << d.name;
    }
    // Olive: even mask bits name no stream, and the streams come in pairs.
    for (uint32_t mask : {0x01u, 0x0Bu, 0x02u, 0x2Au}) {
        void* record = nullptr;
        EXPECT_EQ(Olive_DecodeEvent(h, bytes(event(mask, {0, 0, 0, 0})), &record),
                  QARN_DGTZ_InvalidEvent)
            << mask;
        EXPECT_EQ(record, nullptr);
    }
}

// A group's last block lies past the event: refused, nothing read outside.
TEST_F(Decode, HazelBlockPastTheEventIsRefused) {
    const int h = boardOf(QARN_DGTZ_FAMILY_HAZEL);
    for (const Words& body : {Words(3, 0), Words(12, 0)}) {
        const auto a = decodeAllocating<UINT16Event>(Hazel_DecodeEvent, h, event(0x01, body));
        EXPECT_EQ(a.result, QARN_DGTZ_InvalidEvent);
        EXPECT_FALSE(a.handedOut);
        const auto f = decodeFilling<UINT16Event>(Hazel_DecodeEvent, h, event(0x01, body),
                                                  {0, 1, 2, 3, 4, 5, 6, 7}, 8);
        EXPECT_EQ(f.result, QARN_DGTZ_InvalidEvent);
    }
}

}  // namespace

namespace {

// Long channels, so that the word-at-a-time and vector paths run, decoded
// with each set of kernels the processor runs; the samples come from small encoders
// of the layouts pinned down by the hand-written events above.
uint16_t sampleAt(unsigned channel, unsigned i, unsigned bits) {
    return static_cast<uint16_t>((channel * 37 + i * 11 + (i >> 3)) & ((1u << bits) - 1));
}

struct Packed {
    const char* name;
    int family;
    Decoder decoder;
    uint32_t word1;
    Words body;
    Map16 expected;
};

Packed myrtleEvent() {
    Packed p{"Myrtle", QARN_DGTZ_FAMILY_MYRTLE, Myrtle_DecodeEvent, 0x03, {}, {}};
    // Channel 0: 100 samples, channel 1: 61 samples, each in 40 words.
    const unsigned lengths[2] = {100, 61};
    for (unsigned c = 0; c < 2; ++c) {
        Words words;
        for (unsigned i = 0; i < lengths[c]; i += 3) {
            const unsigned n = std::min(3u, lengths[c] - i);
            uint32_t w = (n == 3 && i + 3 < lengths[c] ? 3u : n) << 30;
            for (unsigned j = 0; j < n; ++j) {
                w |= uint32_t{sampleAt(c, i + j, 10)} << (10 * j);
                p.expected[c].push_back(sampleAt(c, i + j, 10));
            }
            words.push_back(w);
        }
        words.resize(40, 0);
        p.body.insert(p.body.end(), words.begin(), words.end());
    }
    return p;
}

Packed pack25Event() {
    Packed p{"Alder pack-2.5", QARN_DGTZ_FAMILY_ALDER, Alder_DecodeEvent, kPack25 | 0x81, {}, {}};
    // 41 words per channel: 20 pairs and one unpaired word.
    for (unsigned c : {0u, 7u}) {
        for (unsigned i = 0; i < 100; i += 5) {
            uint32_t s[5];
            for (unsigned j = 0; j < 5; ++j) s[j] = sampleAt(c, i + j, 12);
            p.body.push_back(0xC0000000 | s[0] | s[1] << 12 | (s[2] & 0x3F) << 24);
            p.body.push_back(0xC0000000 | s[2] >> 6 | s[3] << 6 | s[4] << 18);
            for (unsigned j = 0; j < 5; ++j) p.expected[c].push_back(static_cast<uint16_t>(s[j]));
        }
        p.body.push_back(sampleAt(c, 100, 12) | uint32_t{sampleAt(c, 101, 12)} << 12);
        p.expected[c].push_back(sampleAt(c, 100, 12));
        p.expected[c].push_back(sampleAt(c, 101, 12));
    }
    return p;
}

Packed hazelEvent() {
    Packed p{"Hazel", QARN_DGTZ_FAMILY_HAZEL, Hazel_DecodeEvent, 0x12, {}, {}};
    // Groups 1 and 4, 7 blocks each: 21 samples per channel.
    for (unsigned g : {1u, 4u})
        for (unsigned b = 0; b < 7; ++b) {
            uint32_t w[9] = {};
            for (unsigned k = 0; k < 8; ++k)
                for (unsigned j = 0; j < 3; ++j) {
                    const uint16_t v = sampleAt(8 * g + k, 3 * b + j, 12);
                    for (unsigned bit = 0; bit < 12; ++bit) {
                        const unsigned at = 36 * k + 12 * j + bit;
                        w[at / 32] |= uint32_t{(v >> bit) & 1u} << (at % 32);
                    }
                    p.expected[8 * g + k].push_back(v);
                }
            p.body.insert(p.body.end(), w, w + 9);
        }
    return p;
}

using wavecore::decoding::Kernels;

// Runs the decoders with the given kernels, and with the best ones again
// afterwards.
class UseKernels {
  public:
    explicit UseKernels(Kernels k) { wavecore::decoding::useKernels(k); }
    ~UseKernels() { wavecore::decoding::useKernels(wavecore::decoding::bestKernels()); }
};

Map16 cut(const Map16& channels, size_t capacity) {
    Map16 out;
    for (const auto& [e, samples] : channels)
        out[e].assign(samples.begin(), samples.begin() + std::min(capacity, samples.size()));
    return out;
}

}  // namespace

TEST_F(Decode, LongPackedChannels) {
    int link = 0;
    for (const Packed& p : {myrtleEvent(), pack25Event(), hazelEvent()}) {
        const int h = boardOf(p.family, link++);
        const Words w = event(p.word1, p.body);
        size_t longest = 0;
        std::vector<unsigned> entries;
        for (const auto& [e, samples] : p.expected) {
            longest = std::max(longest, samples.size());
            entries.push_back(e);
        }
        for (Kernels k : {Kernels::Plain, Kernels::Ssse3, Kernels::Avx2}) {
            if (k > wavecore::decoding::bestKernels()) continue;
            SCOPED_TRACE(std::string(p.name) + ", kernels " + std::to_string(static_cast<int>(k)));
            UseKernels kernels(k);
            const auto a = decodeAllocating<UINT16Event>(p.decoder, h, w);
            EXPECT_EQ(a.result, 0);
            EXPECT_EQ(a.channels, p.expected);
            // Arrays around the channel length: the fast paths must stop at
            // their ends.
            for (size_t capacity : {longest + 8, longest + 1, longest, longest - 1, size_t{13}}) {
                UINT16Event* r = recordWithArrays<UINT16Event>({}, 0);
                for (unsigned e : entries)
                    r->channelData[e] =
                        static_cast<uint16_t*>(wavecore::allocateSamples(capacity, 2));
                void* record = r;
                EXPECT_EQ(p.decoder(h, bytes(w), &record), 0) << capacity;
                EXPECT_EQ(collect(0, r).channels, cut(p.expected, capacity)) << capacity;
                COMMON_FreeUINT16Event(&r);
            }
        }
    }
}
