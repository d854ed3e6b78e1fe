#include "decoding.hpp"

#include <algorithm>
#include <bit>

#include "board.hpp"
#include "registers.hpp"

namespace wavecore::decoding {

int readHeader(const char* event, EventHeader* header) {
    if (event == nullptr) return QARN_DGTZ_InvalidEvent;
    const auto* bytes = reinterpret_cast<const uint8_t*>(event);
    const uint32_t sizeWords = loadWord(bytes) & kEventSizeMask;
    // The size bounds every later read, the header words included.
    if (sizeWords <= kHeaderWords) return QARN_DGTZ_InvalidEvent;
    header->event = bytes;
    header->sizeWords = sizeWords;
    for (uint32_t i = 0; i < kHeaderWords; ++i) header->words[i] = loadWord(bytes + 4 * i);
    return 0;
}

void copyHalves(const uint8_t* source, size_t count, uint16_t keep, uint16_t* out) {
    if (count == 0) return;
    if constexpr (std::endian::native == std::endian::little) {
        if (keep == 0xFFFF) {
            std::memcpy(out, source, count * 2);
        } else {
            for (size_t i = 0; i < count; ++i) {
                uint16_t half;
                std::memcpy(&half, source + 2 * i, 2);
                out[i] = half & keep;
            }
        }
        return;
    }
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint16_t>((source[2 * i] | source[2 * i + 1] << 8) & keep);
}

namespace {

// Two words, five 12-bit samples: 1 and 2 in the first word, 3 split between
// the words (six bits each, the first word's bits the low ones), 4 and 5 in
// the second.  Bits 31..30 of both words carry no sample.
inline void unpackPair(const uint8_t* source, uint16_t* out) {
    // Both words at once, the first in the low half: sample 3 is bits 29..24
    // and 37..32.  Samples 1..4 go to their 16-bit lanes in one store.
    const uint64_t w = loadDoubleWord(source);
    storeFourSamples(out, (w & 0xFFF) | ((w << 4) & 0x0FFF0000) | ((w << 8) & 0x3F00000000) |
                              ((w << 6) & 0xFC000000000) | ((w << 10) & 0x0FFF000000000000));
    out[4] = static_cast<uint16_t>((w >> 50) & 0xFFF);
}

// An unpaired first word still carries its two whole samples.
inline void unpackSingle(const uint8_t* source, uint16_t* out) {
    const uint32_t w0 = loadWord(source);
    out[0] = static_cast<uint16_t>(w0 & 0xFFF);
    out[1] = static_cast<uint16_t>((w0 >> 12) & 0xFFF);
}

inline void storeBounded(const uint16_t* samples, size_t count, uint16_t* out, size_t first,
                         size_t capacity) {
    for (size_t j = 0; j < count && first + j < capacity; ++j) out[first + j] = samples[j];
}

}  // namespace

size_t unpackPack25(const uint8_t* source, size_t words, uint16_t* out, size_t first,
                    size_t capacity) {
    const size_t total = static_cast<size_t>(pack25Samples(words));
    const size_t pairs = words / 2;
    const bool unpaired = (words & 1) != 0;
    if (first <= capacity && total <= capacity - first) {
        uint16_t* o = out + first;
        size_t p = 0;
        if (vectorKernels() && pairs >= 2) {
            const size_t doublePairs = pack25Vector(source, pairs / 2, o);
            p = 2 * doublePairs;
            source += 8 * p;
            o += 5 * p;
        }
        for (; p < pairs; ++p, source += 8, o += 5) unpackPair(source, o);
        if (unpaired) unpackSingle(source, o);
        return total;
    }
    // The array ends inside these samples: unpack through a scratch block.
    uint16_t scratch[5];
    size_t index = first;
    for (size_t p = 0; p < pairs && index < capacity; ++p, source += 8, index += 5) {
        unpackPair(source, scratch);
        storeBounded(scratch, 5, out, index, capacity);
    }
    // Still room after every pair: the source is at the unpaired word.
    if (unpaired && index < capacity) {
        unpackSingle(source, scratch);
        storeBounded(scratch, 2, out, index, capacity);
    }
    return total;
}

namespace {

// Writes the word's three samples to out[0], out[Stride], out[2 x Stride].
// Consecutive samples are written with one store, which also writes 0 to
// out[3]: the caller guarantees room for it.
template <size_t Stride>
inline void putTenBitSamples(uint32_t word, uint16_t* out) {
    if constexpr (Stride == 1) {
        const uint64_t w = word;
        storeFourSamples(out, (w & 0x3FF) | ((w & 0xFFC00) << 6) | ((w & 0x3FF00000) << 12));
    } else {
        out[0] = static_cast<uint16_t>(word & 0x3FF);
        out[Stride] = static_cast<uint16_t>((word >> 10) & 0x3FF);
        out[2 * Stride] = static_cast<uint16_t>((word >> 20) & 0x3FF);
    }
}

template <size_t Stride>
int decodeTenBit(BodyReader& reader, size_t maxWords, uint16_t* out, size_t capacity, size_t first,
                 TenBitResult* result) {
    constexpr uint64_t kBothCodes3 = 0xC0000000C0000000;
    const size_t available = std::min(maxWords, reader.bytesLeft() / 4);
    const uint8_t* words = reader.take(0);
    size_t index = first;
    size_t used = 0;
    uint64_t produced = 0;
    uint64_t stored = 0;
    bool ended = false;
    while (used < available && !ended) {
        if (vectorKernels() && index <= capacity) {
            // Groups of four words whose 12 samples (and, with stride 2, the
            // positions between them) lie in the array.
            const size_t groups =
                std::min((available - used) / 4, (capacity - index) / (12 * Stride));
            size_t done = 0;
            if (groups != 0) {
                if constexpr (Stride == 1)
                    done = tenBitGroupsVector(words + 4 * used, groups, out + index);
                else
                    done = tenBitGroupsStridedVector(words + 4 * used, groups, out + index);
            }
            used += 4 * done;
            index += 12 * Stride * done;
            produced += 12 * done;
            stored += 12 * done;
        }
        // Runs of four three-sample words that fit in the array (with one
        // sample to spare for the last store): no checks per sample.
        while (used + 4 <= available && index + 12 * Stride + 1 <= capacity) {
            const uint64_t a = loadDoubleWord(words + 4 * used);
            const uint64_t b = loadDoubleWord(words + 4 * used + 8);
            if ((a & b & kBothCodes3) != kBothCodes3) break;
            uint16_t* o = out + index;
            putTenBitSamples<Stride>(static_cast<uint32_t>(a), o);
            putTenBitSamples<Stride>(static_cast<uint32_t>(a >> 32), o + 3 * Stride);
            putTenBitSamples<Stride>(static_cast<uint32_t>(b), o + 6 * Stride);
            putTenBitSamples<Stride>(static_cast<uint32_t>(b >> 32), o + 9 * Stride);
            used += 4;
            index += 12 * Stride;
            produced += 12;
            stored += 12;
        }
        if (used == available) break;
        const uint32_t w = loadWord(words + 4 * used++);
        // The code is also the number of samples the word carries.
        const uint32_t code = w >> 30;
        uint16_t samples[4];
        putTenBitSamples<1>(w, samples);
        for (uint32_t j = 0; j < code; ++j)
            if (index + j * Stride < capacity) {
                out[index + j * Stride] = samples[j];
                ++stored;
            }
        index += code * Stride;
        produced += code;
        ended = code == 1 || code == 2;
    }
    result->produced = produced;
    result->stored = stored;
    reader.take(used * 4);
    // The channel's words run past the end of the event.
    if (!ended && used < maxWords) return QARN_DGTZ_InvalidEvent;
    return 0;
}

}  // namespace

int decodeTenBitChannel(BodyReader& reader, size_t maxWords, uint16_t* out, size_t capacity,
                        size_t first, size_t stride, TenBitResult* result) {
    *result = {};
    if (stride == 1) return decodeTenBit<1>(reader, maxWords, out, capacity, first, result);
    if (stride == 2) return decodeTenBit<2>(reader, maxWords, out, capacity, first, result);
    return QARN_DGTZ_InvalidParam;
}

int decodePlain16(const EventHeader& header, void** record, uint32_t mask, unsigned entries,
                  uint16_t keep) {
    size_t share = 0;
    if (int code = plainShare(header, mask, &share); code != 0) return code;
    const size_t samples = share / 2;
    return decodeChannelShares<UINT16Event>(
        header, record, mask, entries, 2 * samples, samples,
        [samples, keep](const uint8_t* source, uint16_t* data, size_t capacity) {
            copyHalves(source, std::min(samples, capacity), keep, data);
        });
}

int decodePlain8(const EventHeader& header, void** record, uint32_t mask, unsigned entries) {
    size_t share = 0;
    if (int code = plainShare(header, mask, &share); code != 0) return code;
    return decodeChannelShares<UINT8Event>(
        header, record, mask, entries, share, share,
        [share](const uint8_t* source, uint8_t* data, size_t capacity) {
            if (capacity > 0) std::memcpy(data, source, std::min(share, capacity));
        });
}

// ---------------------------------------------------------------------------
// Zero-suppressed formats

namespace {

constexpr uint32_t kZsWordCountBits = 0xFFFFF;  // control word bits 19..0
constexpr size_t kZsLookAhead = 1024;           // bytes
constexpr uint32_t kZsStoredWords = 1u << 31;   // control word: the words follow

uint64_t zsSamples(ZsPacking packing, uint64_t words) {
    switch (packing) {
        case ZsPacking::Halves16:
            return 2 * words;
        case ZsPacking::Bytes8:
            return 4 * words;
        case ZsPacking::Pack25:
            // A skip block stands for as many samples as a good block of the
            // same length carries, so that the next block lands right after.
            return pack25Samples(words);
    }
    return 0;
}

template <class Sample>
void storeWords(ZsPacking packing, const uint8_t* source, size_t words, Sample* out, size_t first,
                size_t capacity) {
    if constexpr (sizeof(Sample) == 1) {
        const size_t bytes = 4 * words;
        if (first < capacity) std::memcpy(out + first, source, std::min(bytes, capacity - first));
    } else if (packing == ZsPacking::Pack25) {
        unpackPack25(source, words, out, first, capacity);
    } else if (first < capacity) {
        copyHalves(source, std::min(2 * words, capacity - first), 0xFFFF, out + first);
    }
}

// The fill values of the formats repeat one byte (0x00, 0xFF, 0xFFFF):
// those are written as bytes, with the widest stores the processor has.
template <class Sample>
void fillSamples(Sample* out, size_t count, Sample fill) {
    const auto low = static_cast<uint8_t>(fill);
    if (sizeof(Sample) == 1 || static_cast<Sample>(fill >> 8) == low)
        std::memset(out, low, count * sizeof(Sample));
    else
        std::fill_n(out, count, fill);
}

// Walks one channel block from the reader's position, writing the samples
// into out[0..capacity) (nothing when out is null).  *produced receives the
// channel's sample count, also on failure (the samples decoded so far).
// 0, or -21 for a block that does not fit the event, whose counts run past
// its own length, or that expands beyond the channel memory.
template <class Sample>
int walkZsBlock(BodyReader& reader, const ZsFormat& format, Sample fill, Sample* out,
                size_t capacity, uint64_t* produced) {
    *produced = 0;
    uint32_t lengthWord = 0;
    if (!reader.readWord(&lengthWord)) return QARN_DGTZ_InvalidEvent;
    const uint32_t length = lengthWord & format.lengthBits;
    // The length counts the length word itself.
    if (length == 0) return QARN_DGTZ_InvalidEvent;
    uint64_t wordsLeft = length - 1;
    uint64_t count = 0;
    while (wordsLeft > 0) {
        // The walk hops from control word to control word through the
        // buffer: ask for what lies ahead before it is needed (a hint only,
        // never a fault, even past the event).
        __builtin_prefetch(reader.take(0) + kZsLookAhead);
        uint32_t control = 0;
        if (!reader.readWord(&control)) return QARN_DGTZ_InvalidEvent;
        --wordsLeft;
        const uint32_t words = control & kZsWordCountBits;
        const uint64_t samples = zsSamples(format.packing, words);
        if (samples > format.maxChannelSamples - count) return QARN_DGTZ_InvalidEvent;
        if (control & kZsStoredWords) {
            if (words > wordsLeft) return QARN_DGTZ_InvalidEvent;
            const uint8_t* source = reader.take(size_t{words} * 4);
            if (source == nullptr) return QARN_DGTZ_InvalidEvent;
            wordsLeft -= words;
            if (out != nullptr) storeWords(format.packing, source, words, out, count, capacity);
        } else {
            if (format.lengthCountsSuppressedWords) {
                if (words > wordsLeft) return QARN_DGTZ_InvalidEvent;
                wordsLeft -= words;
            }
            if (out != nullptr && count < capacity)
                fillSamples(out + count, std::min<uint64_t>(samples, capacity - count), fill);
        }
        count += samples;
        *produced = count;
    }
    return 0;
}

template <class Record>
int decodeZeroSuppressed(int handle, const EventHeader& header, void** record,
                         const ZsLayout& layout) {
    using Builder = RecordBuilder<Record>;
    using Sample = typename Builder::Sample;
    const uint32_t mask = header.channelMask();
    if (mask == 0) return QARN_DGTZ_InvalidEvent;
    Builder builder(record);
    const unsigned entries = std::min(layout.entries, Builder::kEntries);
    auto present = [&](unsigned entry) {
        const uint32_t channel = entry * layout.channelStride;
        return channel < 8 && (mask >> channel & 1) != 0;
    };
    // A new record's arrays are sized by a first walk over the blocks that
    // only counts.  It stops at a malformed block, whose failure is reported
    // when the decoding reaches that channel, as a walk channel by channel
    // would.
    unsigned malformedEntry = entries;
    int malformed = 0;
    if (builder.allocating()) {
        BodyReader counting(header);
        for (unsigned entry = 0; entry < entries; ++entry) {
            if (!present(entry)) continue;
            uint64_t samples = 0;
            malformed = walkZsBlock<Sample>(counting, layout.format, 0, nullptr, 0, &samples);
            if (malformed != 0) {
                malformedEntry = entry;
                break;
            }
            builder.plan(entry, static_cast<size_t>(samples));
        }
    }
    if (int code = builder.start(); code != 0) return builder.finish(code);
    // The fill values come from the channels' zero-suppression threshold
    // registers, read in one multi-access; a channel whose read failed ends
    // the decoding when it is reached.
    uint32_t addresses[Builder::kEntries], thresholds[Builder::kEntries];
    int statuses[Builder::kEntries];
    int reads = 0;
    if (layout.fillFromRegister)
        for (unsigned entry = 0; entry < entries; ++entry)
            if (present(entry))
                addresses[reads++] =
                    reg::channelRegister(reg::kChannelZsThreshold, entry * layout.channelStride);
    readRegisters(handle, addresses, reads, thresholds, statuses);
    BodyReader reader(header);
    int read = 0;
    for (unsigned entry = 0; entry < entries; ++entry) {
        if (!present(entry)) continue;
        auto fill = static_cast<Sample>(layout.fillWhenLogicClear);
        if (layout.fillFromRegister) {
            if (statuses[read] != 0) return builder.finish(QARN_DGTZ_ReadRegisterFail);
            if (thresholds[read++] & reg::kZsThresholdLogic)
                fill = static_cast<Sample>(layout.fillWhenLogicSet);
        }
        if (entry == malformedEntry) return builder.finish(malformed);
        Sample* data = nullptr;
        size_t capacity = 0;
        if (int code = builder.openChannel(entry, 0, &data, &capacity); code != 0)
            return builder.finish(code);
        uint64_t produced = 0;
        const int code =
            walkZsBlock<Sample>(reader, layout.format, fill, data, capacity, &produced);
        builder.setSize(entry, produced);
        if (code != 0) return builder.finish(code);
    }
    return builder.finish(0);
}

}  // namespace

int decodeZeroSuppressed16(int handle, const EventHeader& header, void** record,
                           const ZsLayout& layout) {
    return decodeZeroSuppressed<UINT16Event>(handle, header, record, layout);
}

int decodeZeroSuppressed8(int handle, const EventHeader& header, void** record,
                          const ZsLayout& layout) {
    return decodeZeroSuppressed<UINT8Event>(handle, header, record, layout);
}

}  // namespace wavecore::decoding
