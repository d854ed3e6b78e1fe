// Decoding throughput of the standard event formats.
//
// Each benchmark decodes a whole readout buffer (100 events of about 1024
// samples per channel, every channel enabled), in filling mode (into one
// record, reused for every event: the record the first event was decoded
// into) and in allocating mode (a new record per event, released again).
// Every iteration copies the same buffer with memcpy and then decodes it,
// both timed; "vs_memcpy" is the decoding rate over the memcpy rate.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.hpp"
#include "qarnsim.h"
#include "wavecore.h"
#include "wavecore_family.h"

namespace {

using Words = std::vector<uint32_t>;
using Decoder = int (*)(int, const char*, void**);

constexpr int kEvents = 100;
constexpr uint32_t kZs = 1u << 24;
constexpr uint32_t kPack25 = 1u << 25;

// ---------------------------------------------------------------------------
// Encoders: a readout buffer of kEvents events of one format.

uint32_t sampleValue(unsigned event, unsigned channel, unsigned i, uint32_t bits) {
    return (event * 131 + channel * 17 + i * 7) & ((1u << bits) - 1);
}

struct Buffer {
    Words words;
    std::vector<const char*> events;

    void add(uint32_t word1, uint32_t word2, const Words& body) {
        words.push_back(static_cast<uint32_t>(4 + body.size()));
        words.push_back(word1);
        words.push_back(word2);
        words.push_back(0);
        words.insert(words.end(), body.begin(), body.end());
    }
    // Event pointers are taken once the buffer no longer moves.
    void index() {
        events.clear();
        for (size_t at = 0; at < words.size(); at += words[at] & 0x0FFFFFFF)
            events.push_back(reinterpret_cast<const char*>(&words[at]));
    }
    size_t bytes() const { return words.size() * 4; }
};

Buffer plain16(unsigned channels, bool ebony) {
    Buffer b;
    for (unsigned e = 0; e < kEvents; ++e) {
        Words body;
        for (unsigned c = 0; c < channels; ++c)
            for (unsigned i = 0; i < 1024; i += 2)
                body.push_back(sampleValue(e, c, i, 14) | sampleValue(e, c, i + 1, 14) << 16);
        const uint32_t mask = (1u << channels) - 1;
        b.add(mask & 0xFF, ebony ? (mask >> 8) << 24 : 0, body);
    }
    return b;
}

Buffer plain8(unsigned channels) {
    Buffer b;
    for (unsigned e = 0; e < kEvents; ++e) {
        Words body;
        for (unsigned c = 0; c < channels; ++c)
            for (unsigned i = 0; i < 1024; i += 4) {
                uint32_t w = 0;
                for (unsigned j = 0; j < 4; ++j) w |= sampleValue(e, c, i + j, 8) << (8 * j);
                body.push_back(w);
            }
        b.add((1u << channels) - 1, 0, body);
    }
    return b;
}

// Five 12-bit samples in two words; 410 words (1025 samples) per channel.
Buffer pack25() {
    Buffer b;
    for (unsigned e = 0; e < kEvents; ++e) {
        Words body;
        for (unsigned c = 0; c < 8; ++c)
            for (unsigned i = 0; i < 1025; i += 5) {
                uint32_t s[5];
                for (unsigned j = 0; j < 5; ++j) s[j] = sampleValue(e, c, i + j, 12);
                body.push_back(s[0] | s[1] << 12 | (s[2] & 0x3F) << 24);
                body.push_back(s[2] >> 6 | s[3] << 6 | s[4] << 18);
            }
        b.add(kPack25 | 0xFF, 0, body);
    }
    return b;
}

// Eight groups of eight channels; 342 nine-word blocks (1026 samples per
// channel) per group.  Sample j of channel k sits at bit 36k + 12j.
Buffer hazel() {
    Buffer b;
    for (unsigned e = 0; e < kEvents; ++e) {
        Words body;
        for (unsigned g = 0; g < 8; ++g)
            for (unsigned block = 0; block < 342; ++block) {
                uint32_t w[9] = {};
                for (unsigned k = 0; k < 8; ++k)
                    for (unsigned j = 0; j < 3; ++j) {
                        const uint32_t v = sampleValue(e, 8 * g + k, 3 * block + j, 12);
                        for (unsigned bit = 0; bit < 12; ++bit)
                            if (v >> bit & 1) {
                                const unsigned at = 36 * k + 12 * j + bit;
                                w[at / 32] |= 1u << (at % 32);
                            }
                    }
                body.insert(body.end(), w, w + 9);
            }
        b.add(0xFF, 0, body);
    }
    return b;
}

// Ten-bit words: `samples` samples, three per word, the last word's code
// ending the stream.
void tenBitStream(Words& body, unsigned e, unsigned c, unsigned samples) {
    for (unsigned i = 0; i < samples; i += 3) {
        const unsigned n = std::min(3u, samples - i);
        const uint32_t code = n == 3 && i + 3 < samples ? 3 : n;
        uint32_t w = code << 30;
        for (unsigned j = 0; j < n; ++j) w |= sampleValue(e, c, i + j, 10) << (10 * j);
        body.push_back(w);
    }
}

Buffer myrtle() {
    Buffer b;
    for (unsigned e = 0; e < kEvents; ++e) {
        Words body;
        for (unsigned c = 0; c < 8; ++c) tenBitStream(body, e, c, 1024);
        b.add(0xFF, 0, body);
    }
    return b;
}

// Two inputs, each from two interleaved streams of 512 samples.
Buffer olive() {
    Buffer b;
    for (unsigned e = 0; e < kEvents; ++e) {
        Words body;
        for (unsigned stream = 0; stream < 4; ++stream) tenBitStream(body, e, stream, 512);
        b.add(0xAA, 0, body);
    }
    return b;
}

// Per channel, alternating good and skip blocks of 64 words each, 1024
// samples in all.
Buffer zeroSuppressed(bool eightBit) {
    Buffer b;
    const unsigned samplesPerWord = eightBit ? 4 : 2;
    const unsigned pairs = 1024 / (2 * 64 * samplesPerWord);
    for (unsigned e = 0; e < kEvents; ++e) {
        Words body;
        for (unsigned c = 0; c < 8; ++c) {
            Words block = {0};
            for (unsigned p = 0; p < pairs; ++p) {
                block.push_back((1u << 31) | 64);
                for (unsigned i = 0; i < 64; ++i) block.push_back(sampleValue(e, c, i, 32));
                block.push_back(64);
            }
            block[0] = static_cast<uint32_t>(block.size());
            body.insert(body.end(), block.begin(), block.end());
        }
        b.add(kZs | 0xFF, 0, body);
    }
    return b;
}

// The decoders take a handle of an opened (simulated) board: one per family.
int boardHandle(int family) {
    static std::map<int, int> handles;
    if (auto it = handles.find(family); it != handles.end()) return it->second;
    return handles[family] = bench::openSimulatedBoard(family).handle;
}

// ---------------------------------------------------------------------------
// Measurement

void decodeBuffer(benchmark::State& state, int family, Decoder decoder, const Buffer& buffer,
                  bool allocating) {
    const int handle = boardHandle(family);
    if (handle < 0) {
        state.SkipWithError("no simulated board");
        return;
    }
    // Filling mode reuses one record: the one the first event was decoded
    // into, whose arrays fit every event of the buffer.
    void* reused = nullptr;
    if (!allocating && decoder(handle, buffer.events.front(), &reused) != 0) {
        state.SkipWithError("decoding failed");
        return;
    }
    std::vector<char> target(buffer.bytes(), 1);
    const auto* source = reinterpret_cast<const char*>(buffer.words.data());
    bool failed = false;
    const bench::Totals t = bench::alternate(
        state,
        [&] {
            for (const char* event : buffer.events) {
                void* record = reused;
                failed |= decoder(handle, event, &record) != 0;
                benchmark::DoNotOptimize(record);
                if (allocating) QARN_DGTZ_FreeEvent(handle, &record);
            }
        },
        [&] {
            std::memcpy(target.data(), source, target.size());
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        });
    if (reused != nullptr) QARN_DGTZ_FreeEvent(handle, &reused);
    if (failed) state.SkipWithError("decoding failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.bytes()));
    state.counters["events"] = static_cast<double>(buffer.events.size());
    state.counters["vs_memcpy"] = t.baselineRatio();
}

struct Format {
    const char* name;
    int family;
    Decoder decoder;
    std::function<Buffer()> encode;
    const char* fillingTarget;
};

}  // namespace

namespace bench {

void registerDecodeBenchmarks() {
    describeGroup("decode",
                  "decoding 100 events (8 channels x 1024 samples unless named) per iteration; "
                  "vs_memcpy = decoding rate / memcpy rate of the same bytes, timed alternately "
                  "(1.0: as fast as copying the buffer)");
    // Olive boards cannot be opened in this build; their decoder does not
    // use the board, so a Myrtle board's handle serves.
    static const Format formats[] = {
        {"plain16_cedar", QARN_DGTZ_FAMILY_CEDAR, Cedar_DecodeEvent,
         [] { return plain16(8, false); }, ""},
        {"plain16_ebony", QARN_DGTZ_FAMILY_EBONY, Ebony_DecodeEvent,
         [] { return plain16(16, true); }, ""},
        {"plain8_birch", QARN_DGTZ_FAMILY_BIRCH, Birch_DecodeEvent, [] { return plain8(8); }, ""},
        {"pack25_alder", QARN_DGTZ_FAMILY_ALDER, Alder_DecodeEvent, pack25, ">= 0.6"},
        {"groups_hazel", QARN_DGTZ_FAMILY_HAZEL, Hazel_DecodeEvent, hazel, ">= 0.6"},
        {"tenbit_myrtle", QARN_DGTZ_FAMILY_MYRTLE, Myrtle_DecodeEvent, myrtle, ">= 0.6"},
        {"interleaved_olive", QARN_DGTZ_FAMILY_MYRTLE, Olive_DecodeEvent, olive, ">= 0.5"},
        {"zs16_cedar", QARN_DGTZ_FAMILY_CEDAR, Cedar_DecodeEvent,
         [] { return zeroSuppressed(false); }, ">= 0.5"},
        {"zs8_birch", QARN_DGTZ_FAMILY_BIRCH, Birch_DecodeEvent,
         [] { return zeroSuppressed(true); }, ">= 0.5"},
    };
    for (const Format& f : formats) {
        for (bool allocating : {false, true}) {
            const std::string name =
                std::string("decode/") + f.name + (allocating ? "/allocating" : "/filling");
            const bool plain = *f.fillingTarget == 0;
            const std::string target = !allocating ? f.fillingTarget
                                       : plain     ? ">= 0.6, >= half of filling"
                                                   : ">= half of filling";
            add(name, "vs_memcpy", target, [&f, allocating](benchmark::State& state) {
                static std::map<const Format*, Buffer> buffers;
                auto it = buffers.find(&f);
                if (it == buffers.end()) {
                    it = buffers.emplace(&f, f.encode()).first;
                    it->second.index();
                }
                decodeBuffer(state, f.family, f.decoder, it->second, allocating);
            });
        }
    }
}

}  // namespace bench
