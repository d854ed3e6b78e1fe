// The decoders' fast paths against their plain counterparts, on random and
// malformed events of every format: the vector kernels of every width the
// processor runs against the plain code, in both modes, and a new record
// (one block, its arrays cleared where nothing was decoded) against the same
// decoding into cleared arrays of the caller.  Each event vector holds
// exactly the event, so that a read past it is a heap overflow the address
// sanitizer reports.
#include <functional>
#include <random>
#include <string>

#include "decode_support.hpp"

namespace {

using namespace decode_test;
using wavecore::decoding::Kernels;

constexpr uint32_t kZs = 1u << 24;
constexpr uint32_t kPack25 = 1u << 25;
constexpr uint32_t kGood = 1u << 31;

class UseKernels {
  public:
    explicit UseKernels(Kernels k) { wavecore::decoding::useKernels(k); }
    ~UseKernels() { wavecore::decoding::useKernels(wavecore::decoding::bestKernels()); }
};

// ---------------------------------------------------------------------------
// Random events

using Random = std::mt19937;

uint32_t below(Random& r, uint32_t n) {
    return n == 0 ? 0 : static_cast<uint32_t>(r() % n);
}
bool chance(Random& r, double p) {
    return std::uniform_real_distribution<double>(0, 1)(r) < p;
}

Words randomWords(Random& r, size_t n) {
    Words w(n);
    for (auto& x : w) x = static_cast<uint32_t>(r());
    return w;
}

// Ten-bit words of one stream: mostly full words, now and then an empty
// one, ending with a short word (or running to the end of its share).
Words tenBitStream(Random& r, size_t words) {
    Words w;
    const size_t end = below(r, static_cast<uint32_t>(words + 2));
    for (size_t i = 0; i < words; ++i) {
        uint32_t code = chance(r, 0.02) ? 0 : 3;
        if (i == end) code = 1 + below(r, 2);
        w.push_back(code << 30 | (static_cast<uint32_t>(r()) & 0x3FFFFFFF));
    }
    return w;
}

// One zero-suppressed channel block: good and skip blocks; `packedCounts`
// counts the skipped words in the length (Alder packed, Fir).
Words zsBlock(Random& r, uint32_t lengthBits, bool skipsCounted) {
    Words block = {0};
    uint64_t length = 1;
    const uint32_t blocks = below(r, 6);
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t count = below(r, 40);
        if (chance(r, 0.5)) {
            block.push_back(kGood | count);
            const Words data = randomWords(r, count);
            block.insert(block.end(), data.begin(), data.end());
            length += 1 + count;
        } else {
            block.push_back(count);
            length += 1 + (skipsCounted ? count : 0);
        }
    }
    block[0] = static_cast<uint32_t>(length) & lengthBits;
    return block;
}

struct Format {
    const char* name;
    int family;
    Decoder decoder;
    bool eightBit;
    unsigned entries;  // record entries a filled record gets arrays for
    // Header words 1 and 2 and the body of a random event.
    std::function<void(Random&, uint32_t*, uint32_t*, Words*)> make;
};

// A zero-suppressed body: a block for every channel 0, stride, 2 x stride,
// ... below 8 whose bit is set in the mask (word 1: `flags` and the mask).
void zsBody(Random& r, uint32_t* word1, Words* body, uint32_t flags, uint32_t lengthBits,
            bool skipsCounted, unsigned stride);

uint32_t someMask(Random& r, uint32_t bits) {
    return chance(r, 0.05)
               ? 0
               : (static_cast<uint32_t>(r()) & ((1u << bits) - 1)) | 1u << below(r, bits);
}

void zsBody(Random& r, uint32_t* word1, Words* body, uint32_t flags, uint32_t lengthBits,
            bool skipsCounted, unsigned stride) {
    *word1 = flags | someMask(r, 8);
    body->clear();
    for (unsigned c = 0; c < 8; c += stride) {
        if ((*word1 >> c & 1) == 0) continue;
        const Words block = zsBlock(r, lengthBits, skipsCounted);
        body->insert(body->end(), block.begin(), block.end());
    }
}

void plainBody(Random& r, uint32_t* word1, uint32_t*, Words* body, uint32_t flags) {
    *word1 = flags | someMask(r, 8);
    *body = randomWords(r, below(r, 400));
}

std::vector<Format> formats() {
    return {
        {"Cedar plain", QARN_DGTZ_FAMILY_CEDAR, Cedar_DecodeEvent, false, 8,
         [](Random& r, uint32_t* w1, uint32_t* w2, Words* b) { plainBody(r, w1, w2, b, 0); }},
        {"Ebony plain", QARN_DGTZ_FAMILY_EBONY, Ebony_DecodeEvent, false, 16,
         [](Random& r, uint32_t* w1, uint32_t* w2, Words* b) {
             plainBody(r, w1, w2, b, 0);
             *w2 = (static_cast<uint32_t>(r()) & 0xFF) << 24;
         }},
        {"Birch plain", QARN_DGTZ_FAMILY_BIRCH, Birch_DecodeEvent, true, 8,
         [](Random& r, uint32_t* w1, uint32_t* w2, Words* b) { plainBody(r, w1, w2, b, 0); }},
        {"Alder pack-2.5", QARN_DGTZ_FAMILY_ALDER, Alder_DecodeEvent, false, 8,
         [](Random& r, uint32_t* w1, uint32_t* w2, Words* b) { plainBody(r, w1, w2, b, kPack25); }},
        {"Hazel", QARN_DGTZ_FAMILY_HAZEL, Hazel_DecodeEvent, false, 64,
         [](Random& r, uint32_t* w1, uint32_t*, Words* b) {
             *w1 = someMask(r, 8);
             const uint32_t groups = static_cast<uint32_t>(std::popcount(*w1));
             // Whole blocks mostly, now and then a word more or less.
             size_t words = 9 * groups * below(r, 12);
             if (chance(r, 0.3)) words += below(r, 5);
             if (chance(r, 0.2) && words > 0) words -= 1;
             *b = randomWords(r, words);
         }},
        {"Myrtle", QARN_DGTZ_FAMILY_MYRTLE, Myrtle_DecodeEvent, false, 8,
         [](Random& r, uint32_t* w1, uint32_t*, Words* b) {
             *w1 = someMask(r, 8);
             const size_t share = below(r, 80);
             b->clear();
             for (int c = std::popcount(*w1); c > 0; --c) {
                 const Words s = tenBitStream(r, share);
                 b->insert(b->end(), s.begin(), s.end());
             }
             if (chance(r, 0.2)) b->resize(b->size() + below(r, 4), 0xFFFFFFFF);
         }},
        {"Olive", QARN_DGTZ_FAMILY_MYRTLE, Olive_DecodeEvent, false, 2,
         [](Random& r, uint32_t* w1, uint32_t*, Words* b) {
             const uint32_t masks[] = {0x0A, 0xA0, 0xAA, 0x22, 0x88, 0x28, 0x0B};
             *w1 = masks[below(r, 7)];
             const size_t share = below(r, 120);
             b->clear();
             for (int s = std::popcount(*w1); s > 0; --s) {
                 const Words stream = tenBitStream(r, share);
                 b->insert(b->end(), stream.begin(), stream.end());
             }
         }},
        {"Cedar suppressed", QARN_DGTZ_FAMILY_CEDAR, Cedar_DecodeEvent, false, 8,
         [](Random& r, uint32_t* w1, uint32_t*, Words* b) {
             zsBody(r, w1, b, kZs, 0xFFFF, false, 1);
         }},
        {"Alder packed suppressed", QARN_DGTZ_FAMILY_ALDER, Alder_DecodeEvent, false, 8,
         [](Random& r, uint32_t* w1, uint32_t*, Words* b) {
             zsBody(r, w1, b, kZs | kPack25, 0xFFFF, true, 1);
         }},
        {"Birch suppressed", QARN_DGTZ_FAMILY_BIRCH, Birch_DecodeEvent, true, 8,
         [](Random& r, uint32_t* w1, uint32_t*, Words* b) {
             zsBody(r, w1, b, kZs, 0x1FFFFF, false, 1);
         }},
        {"Fir suppressed", QARN_DGTZ_FAMILY_FIR, Fir_DecodeEvent, true, 8,
         [](Random& r, uint32_t* w1, uint32_t*, Words* b) {
             zsBody(r, w1, b, kZs, 0xFF, true, 2);
         }},
    };
}

// The event, now and then damaged: bits flipped in the body, or a size
// field that cuts the body short or claims words beyond it (which are then
// there, so that the event still lies in its buffer).
Words eventOf(Random& r, const Format& f) {
    uint32_t word1 = 0, word2 = 0;
    Words body;
    f.make(r, &word1, &word2, &body);
    if (chance(r, 0.3) && !body.empty())
        for (int flips = 1 + below(r, 3); flips > 0; --flips)
            body[below(r, static_cast<uint32_t>(body.size()))] ^= 1u << below(r, 32);
    if (chance(r, 0.05)) body = randomWords(r, below(r, 200));
    Words w = event(word1, body, word2);
    if (chance(r, 0.1)) {
        const uint32_t size = below(r, static_cast<uint32_t>(w.size() + 40));
        w[0] = size;
        if (size > w.size()) {
            const Words more = randomWords(r, size - w.size());
            w.insert(w.end(), more.begin(), more.end());
        }
    }
    return w;
}

// ---------------------------------------------------------------------------
// What a decoding left

struct Outcome {
    int result = 0;
    bool handedOut = false;
    std::vector<uint32_t> sizes;
    std::vector<std::vector<uint16_t>> arrays;  // widened
    bool operator==(const Outcome&) const = default;
};

// Enough to see where two outcomes part.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{result " << o.result << (o.handedOut ? ", handed out" : "") << ", sizes";
    for (size_t e = 0; e < o.sizes.size(); ++e)
        if (o.sizes[e] != 0) *os << " [" << e << "]=" << o.sizes[e];
    *os << ", samples";
    for (size_t e = 0; e < o.arrays.size(); ++e) {
        if (o.arrays[e].empty()) continue;
        *os << " [" << e << "]:";
        for (size_t i = 0; i < std::min<size_t>(o.arrays[e].size(), 40); ++i)
            *os << ' ' << o.arrays[e][i];
        if (o.arrays[e].size() > 40) *os << " ...";
    }
    *os << '}';
}

// The record as a client sees it: each entry's size and its samples up to
// that size (gaps the decoder left below it included).
template <class Record>
Outcome outcomeOf(int result, const Record* record) {
    Outcome o;
    o.result = result;
    if (record == nullptr) return o;
    for (unsigned e = 0; e < Traits<Record>::kEntries; ++e) {
        o.sizes.push_back(record->channelSize[e]);
        const auto* data = record->channelData[e];
        o.arrays.emplace_back(data, data + (data == nullptr ? 0 : record->channelSize[e]));
    }
    return o;
}

template <class Record>
Outcome decodeNew(const Format& f, int handle, const Words& w) {
    void* record = nullptr;
    const int result = f.decoder(handle, bytes(w), &record);
    auto* typed = static_cast<Record*>(record);
    Outcome o = outcomeOf(result, typed);
    o.handedOut = typed != nullptr;
    // What was not decoded reads 0, also in gaps below a channel's size.
    if (typed != nullptr)
        for (unsigned e = 0; e < Traits<Record>::kEntries; ++e) {
            const auto* data = typed->channelData[e];
            const size_t capacity = wavecore::sampleCapacity(data);
            for (size_t i = typed->channelSize[e]; i < capacity; ++i)
                EXPECT_EQ(data[i], 0) << "entry " << e << " sample " << i;
        }
    Traits<Record>::release(&typed);
    return o;
}

// Filling mode: arrays of `capacity` samples for the first `entries`
// entries, holding a pattern, so that what the decoder leaves alone shows.
template <class Record>
Outcome decodeInto(const Format& f, int handle, const Words& w, size_t capacity) {
    Record* r = Traits<Record>::create();
    for (unsigned e = 0; e < f.entries; ++e) {
        auto* data = static_cast<typename Traits<Record>::Sample*>(
            wavecore::allocateSamples(capacity, sizeof(typename Traits<Record>::Sample)));
        for (size_t i = 0; i < capacity; ++i)
            data[i] = static_cast<typename Traits<Record>::Sample>(0xA5 + 7 * i + e);
        r->channelData[e] = data;
    }
    void* record = r;
    const int result = f.decoder(handle, bytes(w), &record);
    EXPECT_EQ(record, r);
    Outcome o = outcomeOf(result, r);
    Traits<Record>::release(&r);
    return o;
}

// The arrays a new record got, cleared, as the caller's arrays.
template <class Record>
Outcome decodeIntoLikeNew(const Format& f, int handle, const Words& w) {
    void* fresh = nullptr;
    if (f.decoder(handle, bytes(w), &fresh) != 0) return {};
    auto* made = static_cast<Record*>(fresh);
    Record* r = Traits<Record>::create();
    for (unsigned e = 0; e < Traits<Record>::kEntries; ++e)
        if (made->channelData[e] != nullptr)
            r->channelData[e] = static_cast<typename Traits<Record>::Sample*>(
                wavecore::allocateSamples(wavecore::sampleCapacity(made->channelData[e]),
                                          sizeof(typename Traits<Record>::Sample)));
    Traits<Record>::release(&made);
    void* record = r;
    const int result = f.decoder(handle, bytes(w), &record);
    Outcome o = outcomeOf(result, r);
    o.handedOut = true;
    Traits<Record>::release(&r);
    return o;
}

template <class Record>
void compareOne(const Format& f, int handle, const Words& w, Random& random) {
    std::vector<Kernels> tiers;
    for (Kernels k : {Kernels::Plain, Kernels::Ssse3, Kernels::Avx2, Kernels::Avx512})
        if (k <= wavecore::decoding::bestKernels()) tiers.push_back(k);
    const size_t capacities[] = {below(random, 16), 64 + below(random, 400), 4096};

    Outcome newPlain;
    std::vector<Outcome> intoPlain;
    for (Kernels k : tiers) {
        SCOPED_TRACE("kernels " + std::to_string(static_cast<int>(k)));
        UseKernels use(k);
        const Outcome made = decodeNew<Record>(f, handle, w);
        std::vector<Outcome> into;
        for (size_t capacity : capacities)
            into.push_back(decodeInto<Record>(f, handle, w, capacity));
        if (k == Kernels::Plain) {
            newPlain = made;
            intoPlain = into;
        } else {
            EXPECT_EQ(made, newPlain) << "new record";
            for (size_t i = 0; i < into.size(); ++i)
                EXPECT_EQ(into[i], intoPlain[i]) << "arrays of " << capacities[i];
        }
        // A new record holds what the same arrays, cleared, receive.
        if (made.result == 0) {
            EXPECT_EQ(decodeIntoLikeNew<Record>(f, handle, w), made);
        }
    }
}

class DecodeDifferential : public SimTest {};

TEST_F(DecodeDifferential, FastPathsDecodeAsThePlainOnes) {
    Random random(2024);
    int link = 0;
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.name);
        const int board = attach(f.family, link);
        const int handle = open(link++);
        for (int n = 0; n < 40; ++n) {
            SCOPED_TRACE("event " + std::to_string(n));
            // Each channel's fill value follows its register, set at random.
            for (uint32_t ch = 0; ch < 8; ++ch)
                qarnsim_poke(board, 0x1024 + 0x100 * ch, chance(random, 0.5) ? kGood : 0);
            const Words w = eventOf(random, f);
            if (f.eightBit)
                compareOne<UINT8Event>(f, handle, w, random);
            else
                compareOne<UINT16Event>(f, handle, w, random);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
