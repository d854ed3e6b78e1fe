// Decoding of zero-suppressed events: channel blocks of control words, good
// blocks of stored words and skip blocks filled with the channel's fill
// value.  Events are written by hand from the documented layout.
#include "decode_support.hpp"

namespace {

using namespace decode_test;

constexpr uint32_t kZs = 1u << 24;
constexpr uint32_t kPack25 = 1u << 25;
constexpr uint32_t kGood = 1u << 31;      // control word: stored words follow
constexpr uint32_t kLogicSet = 1u << 31;  // zero-suppression threshold register

uint32_t zsRegister(unsigned channel) {
    return 0x1024 + 0x100 * channel;
}

class DecodeZs : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        // One board of each family on its own link.
        const int families[] = {QARN_DGTZ_FAMILY_CEDAR, QARN_DGTZ_FAMILY_ALDER,
                                QARN_DGTZ_FAMILY_BIRCH, QARN_DGTZ_FAMILY_FIR};
        for (int link = 0; link < 4; ++link) {
            boards_[link] = attach(families[link], link);
            handles_[link] = open(link);
        }
    }
    int board(int family) const { return boards_[index(family)]; }
    int handle(int family) const { return handles_[index(family)]; }

  private:
    static int index(int family) {
        switch (family) {
            case QARN_DGTZ_FAMILY_CEDAR:
                return 0;
            case QARN_DGTZ_FAMILY_ALDER:
                return 1;
            case QARN_DGTZ_FAMILY_BIRCH:
                return 2;
            default:
                return 3;
        }
    }
    int boards_[4] = {};
    int handles_[4] = {};
};

std::vector<uint16_t> repeat(size_t n, uint16_t v) {
    return std::vector<uint16_t>(n, v);
}
template <class T>
std::vector<T> join(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sixteen-bit families: the fill value follows bit 31 of the channel's
// threshold register, the packed Alder variant the other way round.
TEST_F(DecodeZs, SixteenBitBlocksAndFillValues) {
    const std::vector<uint16_t> pair = {0x555, 0xAAB, 0x02A, 0x000, 0x000};
    const struct {
        const char* what;
        int family;
        uint32_t flags;
        Words channel0;
        bool logicSet;
        std::vector<uint16_t> expected;
    } rows[] = {
        // clang-format off
        // Length 2, a skip block of 4 words: 8 suppressed samples.
        {"Cedar skip, logic clear", QARN_DGTZ_FAMILY_CEDAR, 0, {2, 4}, false, repeat(8, 0x0000)},
        {"Cedar skip, logic set", QARN_DGTZ_FAMILY_CEDAR, 0, {2, 4}, true, repeat(8, 0xFFFF)},
        // Length 3, a good block of one word: its two samples.
        {"Cedar good", QARN_DGTZ_FAMILY_CEDAR, 0, {3, kGood | 1, 0xBBBBAAAA}, false,
         {0xAAAA, 0xBBBB}},
        {"Alder skip, logic set", QARN_DGTZ_FAMILY_ALDER, 0, {4, 1, kGood | 1, 0x00020001}, true,
         {0xFFFF, 0xFFFF, 1, 2}},
        // Packed: the length counts the suppressed words too; two words are
        // five samples.
        {"Alder packed, logic clear", QARN_DGTZ_FAMILY_ALDER, kPack25,
         {1 + 1 + 2 + 1 + 2, 2, kGood | 2, 0xEAAAB555, 0xC0000000}, false,
         join(repeat(5, 0xFFFF), pair)},
        {"Alder packed, logic set", QARN_DGTZ_FAMILY_ALDER, kPack25, {4, 2}, true,
         repeat(5, 0x0000)},
        // An odd skip stands for trunc(2.5 x 1) = 2 samples, and the next
        // block starts right after them.
        {"Alder packed, odd skip", QARN_DGTZ_FAMILY_ALDER, kPack25,
         {1 + 1 + 1 + 1 + 2, 1, kGood | 2, 0xEAAAB555, 0xC0000000}, false,
         join(repeat(2, 0xFFFF), pair)},
        // clang-format on
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        qarnsim_poke(board(row.family), zsRegister(0), row.logicSet ? kLogicSet : 0);
        // Channel 1 follows with an empty block (length 1).
        Words body = row.channel0;
        body.push_back(1);
        const Decoder decoder =
            row.family == QARN_DGTZ_FAMILY_CEDAR ? Cedar_DecodeEvent : Alder_DecodeEvent;
        expectBothModes<UINT16Event>(decoder, handle(row.family),
                                     event(kZs | row.flags | 0x03, body), {{0, row.expected}},
                                     {0, 1}, 64);
    }
}

TEST_F(DecodeZs, BirchFillsWithOnesAndReadsTwentyOneBitLengths) {
    // Bits above bit 20 of the length word are not part of the length.
    const Words w = event(kZs | 0x01, {0xFFE00004, 1, kGood | 1, 0x44332211});
    expectBothModes<UINT8Event>(Birch_DecodeEvent, handle(QARN_DGTZ_FAMILY_BIRCH), w,
                                {{0, {0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44}}}, {0}, 16);
    const auto reads = log(board(QARN_DGTZ_FAMILY_BIRCH));
    for (const auto& access : reads) EXPECT_NE(access.address & 0xF0FF, 0x1024u);
}

// Fir reads its zero-suppressed data in channel pairs: entry k holds the block
// of channel 2k and takes the fill value from channel 2k's register.
TEST_F(DecodeZs, FirChannelPairs) {
    const int b = board(QARN_DGTZ_FAMILY_FIR);
    qarnsim_poke(b, zsRegister(0), 0);          // entry 0: 0xFF
    qarnsim_poke(b, zsRegister(1), 0);          // channel 1: not used
    qarnsim_poke(b, zsRegister(2), kLogicSet);  // entry 1: 0x00
    // Channel 0: the length counts the two suppressed words.
    const Words channel0 = {1 + 1 + 2, 2};
    // Channel 2: one suppressed word, then one stored word.
    const Words channel2 = {1 + 1 + 1 + 1 + 1, 1, kGood | 1, 0x44332211};
    const Words w = event(kZs | 0x05, join(channel0, channel2));
    expectBothModes<UINT8Event>(
        Fir_DecodeEvent, handle(QARN_DGTZ_FAMILY_FIR), w,
        {{0, std::vector<uint8_t>(8, 0xFF)}, {1, {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44}}}, {0, 1},
        16);
}

TEST_F(DecodeZs, ThresholdRegisterReadFailure) {
    const int b = board(QARN_DGTZ_FAMILY_CEDAR);
    const int h = handle(QARN_DGTZ_FAMILY_CEDAR);
    const Words w = event(kZs | 0x03, {3, kGood | 1, 0x00020001, 3, kGood | 1, 0x00040003});
    qarnsim_fail(b, 'r', zsRegister(1), QARNComm_CommError, -1);
    const auto a = decodeAllocating<UINT16Event>(Cedar_DecodeEvent, h, w);
    EXPECT_EQ(a.result, QARN_DGTZ_ReadRegisterFail);
    EXPECT_FALSE(a.handedOut);
    // A filled record keeps what was decoded before the failure.
    const auto f = decodeFilling<UINT16Event>(Cedar_DecodeEvent, h, w, {0, 1}, 8);
    EXPECT_EQ(f.result, QARN_DGTZ_ReadRegisterFail);
    EXPECT_EQ(f.channels, (Map16{{0, {1, 2}}}));
}

// Corrupt blocks: refused in both modes, with no read outside the event and
// no record handed out.
TEST_F(DecodeZs, MalformedBlocksAreRefused) {
    const struct {
        const char* what;
        int family;
        uint32_t word1;
        Words body;
    } rows[] = {
        // clang-format off
        {"length 0", QARN_DGTZ_FAMILY_CEDAR, kZs | 0x01, {0}},
        {"length past the event", QARN_DGTZ_FAMILY_CEDAR, kZs | 0x01, {5, 1}},
        {"good count past the block", QARN_DGTZ_FAMILY_CEDAR, kZs | 0x01,
         {2, kGood | 5, 1, 2, 3, 4, 5}},
        {"good count past the event", QARN_DGTZ_FAMILY_CEDAR, kZs | 0x01, {16, kGood | 5, 1}},
        {"second channel's block missing", QARN_DGTZ_FAMILY_CEDAR, kZs | 0x03, {2, 4}},
        {"skips beyond the channel memory", QARN_DGTZ_FAMILY_CEDAR, kZs | 0x01,
         {4, 0xFFFFF, 0xFFFFF, 0xFFFFF}},
        {"Birch skips beyond the channel memory", QARN_DGTZ_FAMILY_BIRCH, kZs | 0x01, {2, 0xFFFFF}},
        {"Fir skip past its block", QARN_DGTZ_FAMILY_FIR, kZs | 0x01, {2, 5}},
        {"Alder packed skip past its block", QARN_DGTZ_FAMILY_ALDER, kZs | kPack25 | 0x01, {2, 4}},
        {"Alder packed good count past the event", QARN_DGTZ_FAMILY_ALDER, kZs | kPack25 | 0x01,
         {8, kGood | 6, 1, 2}},
        // clang-format on
    };
    auto refused = []<class Record>(Decoder decoder, int handle, const Words& w) {
        const auto a = decodeAllocating<Record>(decoder, handle, w);
        EXPECT_EQ(a.result, QARN_DGTZ_InvalidEvent);
        EXPECT_FALSE(a.handedOut);
        EXPECT_EQ(decodeFilling<Record>(decoder, handle, w, {0, 1}, 8).result,
                  QARN_DGTZ_InvalidEvent);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Words w = event(row.word1, row.body);
        const int h = handle(row.family);
        switch (row.family) {
            case QARN_DGTZ_FAMILY_CEDAR:
                refused.operator()<UINT16Event>(Cedar_DecodeEvent, h, w);
                break;
            case QARN_DGTZ_FAMILY_ALDER:
                refused.operator()<UINT16Event>(Alder_DecodeEvent, h, w);
                break;
            case QARN_DGTZ_FAMILY_BIRCH:
                refused.operator()<UINT8Event>(Birch_DecodeEvent, h, w);
                break;
            default:
                refused.operator()<UINT8Event>(Fir_DecodeEvent, h, w);
        }
    }
}

// A channel that expands to more samples than the caller's array holds is
// cut at the array's end.
TEST_F(DecodeZs, FillingModeCutsAtTheArray) {
    const int h = handle(QARN_DGTZ_FAMILY_CEDAR);
    // A skip of 2^20 - 1 words (2 Mi samples), then a good word.
    const Words w = event(kZs | 0x01, {4, 0xFFFFF, kGood | 1, 0x00020001});
    const auto f = decodeFilling<UINT16Event>(Cedar_DecodeEvent, h, w, {0}, 6);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.channels, (Map16{{0, repeat(6, 0)}}));
    // Allocating mode sizes the array to the whole channel.
    const auto a = decodeAllocating<UINT16Event>(Cedar_DecodeEvent, h, w);
    EXPECT_EQ(a.result, 0);
    ASSERT_EQ(a.channels.at(0).size(), 2u * 0xFFFFF + 2);
    EXPECT_EQ(a.channels.at(0).back(), 2);
}

}  // namespace
