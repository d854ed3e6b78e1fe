// Shared machinery of the standard-firmware event decoders.
//
// Board data is untrusted: every read of an event body goes through a
// BodyReader, which is bounded by the event size in header word 0 and
// reports a read that would leave the event, so that a corrupt event gives
// QARN_DGTZ_InvalidEvent (-21) and never a read outside it.  Every write goes
// to an array whose capacity the RecordBuilder knows, so that no event,
// however malformed, writes past the arrays of the record it fills.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "event_records.hpp"
#include "wavecore_family.h"

namespace wavecore::decoding {

// Event header: four 32-bit words ahead of the samples.
constexpr uint32_t kHeaderWords = 4;
constexpr uint32_t kEventSizeMask = 0x0FFFFFFF;     // word 0: size in words, header included
constexpr uint32_t kChannelMaskBits = 0xFF;         // word 1: channel (group) mask
constexpr uint32_t kZeroSuppressedFlag = 1u << 24;  // word 1: zero-suppressed body
constexpr uint32_t kPack25Flag = 1u << 25;          // word 1: Alder 2.5-samples-per-word body
constexpr unsigned kEbonyHighMaskShift = 24;        // word 2 bits 31..24: channels 8..15

// Little-endian words at any alignment: the readout buffer holds the words
// as the board sent them.
inline uint32_t loadWord(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    return w;
}
inline uint64_t loadDoubleWord(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// Stores four 16-bit samples, packed lowest first in `lanes`, at
// out[0..3] with one store instead of four.
inline void storeFourSamples(uint16_t* out, uint64_t lanes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &lanes, sizeof lanes);
    } else {
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint16_t>(lanes >> (16 * i));
    }
}

struct EventHeader {
    const uint8_t* event = nullptr;
    uint32_t sizeWords = 0;  // S: the event's size in words, header included
    uint32_t words[kHeaderWords] = {};

    uint32_t channelMask() const { return words[1] & kChannelMaskBits; }
    bool zeroSuppressed() const { return (words[1] & kZeroSuppressedFlag) != 0; }
    bool pack25() const { return (words[1] & kPack25Flag) != 0; }
    const uint8_t* body() const { return event + kHeaderWords * 4; }
    size_t bodyBytes() const { return (size_t{sizeWords} - kHeaderWords) * 4; }
};

// Reads the header of the event at `event`: -21 for a null pointer or an
// event too short to carry a header and at least one body word.
int readHeader(const char* event, EventHeader* header);

// Plain formats split the body evenly between the channels (groups) whose
// mask bits are set: the number of bytes each one owns.  -21 for an empty
// mask.
inline int plainShare(const EventHeader& header, uint32_t mask, size_t* share) {
    const auto enabled = static_cast<unsigned>(std::popcount(mask));
    if (enabled == 0) return QARN_DGTZ_InvalidEvent;
    *share = header.bodyBytes() / enabled;
    return 0;
}

// Sequential cursor over an event body.  Every read is checked against the
// event size; a read that would leave the event fails and leaves the cursor
// where it was.
class BodyReader {
  public:
    explicit BodyReader(const EventHeader& header)
        : data_(header.body()), size_(header.bodyBytes()) {}

    size_t position() const { return position_; }
    size_t bytesLeft() const { return size_ - position_; }

    // The next `bytes` bytes (the cursor moves past them), or nullptr when
    // they are not all inside the event.
    const uint8_t* take(size_t bytes) {
        if (bytes > bytesLeft()) return nullptr;
        const uint8_t* p = data_ + position_;
        position_ += bytes;
        return p;
    }
    bool readWord(uint32_t* word) {
        const uint8_t* p = take(4);
        if (p == nullptr) return false;
        *word = loadWord(p);
        return true;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// ---------------------------------------------------------------------------
// Records

template <class Record>
struct RecordKind;
template <>
struct RecordKind<UINT16Event> {
    using Sample = uint16_t;
    static constexpr unsigned kEntries = QARN_DGTZ_MAX_CHANNELS;
    static UINT16Event* create() { return newUINT16Event(); }
    static UINT16Event* createBlock(uint64_t entries, const size_t samples[]) {
        return newUINT16EventBlock(entries, samples, false);
    }
    static void release(UINT16Event** record) { COMMON_FreeUINT16Event(record); }
};
template <>
struct RecordKind<UINT8Event> {
    using Sample = uint8_t;
    static constexpr unsigned kEntries = 8;
    static UINT8Event* create() { return newUINT8Event(); }
    static UINT8Event* createBlock(uint64_t entries, const size_t samples[]) {
        return newUINT8EventBlock(entries, samples, false);
    }
    static void release(UINT8Event** record) { COMMON_FreeUINT8Event(record); }
};

// The record a decoder fills.  A caller's pointer holding null asks for a new
// record (allocating mode): it is handed out only on success, and everything
// allocated is released on every failure.  A pointer holding a record
// (filling mode) has its arrays filled up to their capacities; an array the
// library did not allocate has capacity 0 and receives nothing.
//
// In allocating mode the decoder names the arrays it will fill before
// start() (plan), and the record is made in one allocation with them.  Their
// samples are not cleared in advance: whatever of an array the decoder has
// not written when it sets the channel's size is cleared then, so that a new
// record's arrays hold zeros beyond (and in any gap below) what was decoded.
// An entry opened without a plan gets an array of its own.
template <class Record>
class RecordBuilder {
  public:
    using Kind = RecordKind<Record>;
    using Sample = typename Kind::Sample;
    static constexpr unsigned kEntries = Kind::kEntries;

    explicit RecordBuilder(void** record)
        : caller_(record), allocating_(record != nullptr && *record == nullptr) {}
    ~RecordBuilder() {
        if (allocating_ && record_ != nullptr) Kind::release(&record_);
    }
    RecordBuilder(const RecordBuilder&) = delete;
    RecordBuilder& operator=(const RecordBuilder&) = delete;

    // Allocating mode: entry `entry` will receive up to `samples` samples.
    // Called before start(); ignored in filling mode.
    void plan(unsigned entry, size_t samples) {
        planned_ |= uint64_t{1} << entry;
        planSamples_[entry] = samples;
    }

    // Allocating mode creates a zero-filled record (with the planned arrays);
    // filling mode marks every channel as absent until it is decoded.  0, -3
    // (no record pointer) or -22.
    int start() {
        if (caller_ == nullptr) return QARN_DGTZ_InvalidParam;
        if (allocating_) {
            record_ = planned_ != 0 ? Kind::createBlock(planned_, planSamples_) : Kind::create();
            if (record_ == nullptr) return QARN_DGTZ_OutOfMemory;
        } else {
            record_ = static_cast<Record*>(*caller_);
            carved_ = CarvedArrays(record_);
            for (auto& size : record_->channelSize) size = 0;
        }
        return 0;
    }

    // Allocating mode (known from the caller's pointer, also before start()).
    bool allocating() const { return allocating_; }

    // The array of record entry `entry`, which will receive up to
    // `samplesToAllocate` samples in allocating mode (its planned size when
    // it was planned).  0 or -22.
    int openChannel(unsigned entry, size_t samplesToAllocate, Sample** data, size_t* capacity) {
        if (!allocating_) {
            capacity_[entry] = carved_.capacityOf(entry, record_->channelData[entry]);
        } else if ((planned_ >> entry & 1) != 0) {
            capacity_[entry] = planSamples_[entry];
        } else {
            record_->channelData[entry] =
                static_cast<Sample*>(allocateSamples(samplesToAllocate, sizeof(Sample)));
            if (record_->channelData[entry] == nullptr) return QARN_DGTZ_OutOfMemory;
            capacity_[entry] = samplesToAllocate;
        }
        *data = record_->channelData[entry];
        *capacity = capacity_[entry];
        return 0;
    }

    // The channel produced `produced` samples, of which `stored` fitted in
    // its array (written from its start; a new record's array is cleared
    // from there on).
    void setSize(unsigned entry, uint64_t produced, uint64_t stored) {
        record_->channelSize[entry] = static_cast<uint32_t>(stored);
        if (produced > 0 && capacity_[entry] == 0) channelWithoutArray_ = true;
        if (allocating_ && stored < capacity_[entry])
            std::memset(record_->channelData[entry] + stored, 0,
                        (capacity_[entry] - stored) * sizeof(Sample));
    }
    // Samples written in order from the start of the array.
    void setSize(unsigned entry, uint64_t produced) {
        setSize(entry, produced, produced < capacity_[entry] ? produced : capacity_[entry]);
    }

    // Ends the decoding with `result`.  Success hands a new record to the
    // caller; a filled record with a channel that had samples but no array
    // reports -19 (the other channels are decoded).  A failure releases a
    // new record and leaves null in the caller's pointer.
    int finish(int result) {
        if (allocating_) {
            if (result == 0) {
                *caller_ = record_;
                record_ = nullptr;
            } else {
                Kind::release(&record_);
            }
        } else if (result == 0 && channelWithoutArray_) {
            result = QARN_DGTZ_InvalidBuffer;
        }
        return result;
    }

  private:
    void** caller_;
    Record* record_ = nullptr;
    bool allocating_;
    bool channelWithoutArray_ = false;
    uint64_t planned_ = 0;
    size_t planSamples_[kEntries];  // valid where planned_ has the entry's bit
    CarvedArrays carved_;
    size_t capacity_[kEntries];  // valid for the entries opened
};

// ---------------------------------------------------------------------------
// Vector kernels of the packed formats, used where the processor has them.
// Each returns how many units it decoded; the caller decodes the rest with
// the plain code.  Tests turn them off to check them against the plain code.

enum class Kernels { Plain, Ssse3, Avx2, Avx512 };
Kernels bestKernels();            // the best the processor runs
void useKernels(Kernels wanted);  // at most the best
// The ones in use: the best, unless turned down.  Asked for at every
// channel, so read without a call.
extern std::atomic<Kernels> kernelsInUse;
inline Kernels kernels() {
    return kernelsInUse.load(std::memory_order_relaxed);
}
inline bool vectorKernels() {
    return kernels() != Kernels::Plain;
}

// Groups of four ten-bit words that all carry three samples, from the
// start, stopping at the first group that does not: 12 samples per group
// to out.  Returns the groups decoded.
size_t tenBitGroupsVector(const uint8_t* words, size_t groups, uint16_t* out);
// The same for a stream whose samples go to every other position: the 12
// samples of group g to out[24g], out[24g + 2], ..., out[24g + 22].  The
// positions between keep what they hold (they may be read and written back
// unchanged); out[0 .. 24 x groups) must all lie in the array.
size_t tenBitGroupsStridedVector(const uint8_t* words, size_t groups, uint16_t* out);
// Pairs of 2.5-samples-per-word pairs (16 bytes, 10 samples each).
size_t pack25Vector(const uint8_t* source, size_t doublePairs, uint16_t* out);
// Hazel nine-word blocks: three samples of each of eight channels per block
// to data[k][3b..3b+2], and 0 to data[k][3b+3] (the arrays need room for it).
size_t hazelBlocksVector(const uint8_t* source, size_t blocks, uint16_t* const data[8]);

// ---------------------------------------------------------------------------
// Sample unpacking

// Copies `count` 16-bit little-endian samples, each ANDed with `keep`, to
// out[0..count).
void copyHalves(const uint8_t* source, size_t count, uint16_t keep, uint16_t* out);

// 2.5-samples-per-word packing: each pair of words carries five 12-bit
// samples.  Unpacks the trunc(2.5 x words) samples of `words` words (a last
// unpaired word carries two whole samples) into out[first..), storing only
// those below `capacity`.  Returns the number of samples produced.
size_t unpackPack25(const uint8_t* source, size_t words, uint16_t* out, size_t first,
                    size_t capacity);
inline uint64_t pack25Samples(uint64_t words) {
    return words * 5 / 2;
}

// Ten-bit words: bits 31..30 hold a code, bits 29..0 up to three samples.
// Code 3: three samples, continue; 2: two samples, last word of the channel;
// 1: one sample, last word; 0: no sample, continue.
struct TenBitResult {
    uint64_t produced = 0;  // samples the words carried
    uint64_t stored = 0;    // samples that fitted below the capacity
};
// Decodes at most `maxWords` words from the reader, up to and including the
// word that ends the channel.  Sample k goes to out[first + k x stride]
// (stride 1 or 2) when that index is below `capacity` (out may be null with
// capacity 0 to skip the channel).  0, or -21 when the words would leave the
// event.
int decodeTenBitChannel(BodyReader& reader, size_t maxWords, uint16_t* out, size_t capacity,
                        size_t first, size_t stride, TenBitResult* result);

// ---------------------------------------------------------------------------
// Plain formats

// Each channel whose mask bit is set (record entries below `entries`), in
// ascending order, takes the next `bytesPerChannel` bytes of the body and
// receives `samples` samples: unpack(source, data, capacity) stores those
// that fit in its array.
template <class Record, class Unpack>
int decodeChannelShares(const EventHeader& header, void** record, uint32_t mask, unsigned entries,
                        size_t bytesPerChannel, size_t samples, Unpack unpack) {
    using Builder = RecordBuilder<Record>;
    Builder builder(record);
    entries = std::min(entries, Builder::kEntries);
    for (unsigned channel = 0; channel < entries; ++channel)
        if ((mask >> channel & 1) != 0) builder.plan(channel, samples);
    if (int code = builder.start(); code != 0) return builder.finish(code);
    BodyReader reader(header);
    for (unsigned channel = 0; channel < entries; ++channel) {
        if ((mask >> channel & 1) == 0) continue;
        const uint8_t* source = reader.take(bytesPerChannel);
        if (source == nullptr) return builder.finish(QARN_DGTZ_InvalidEvent);
        typename Builder::Sample* data = nullptr;
        size_t capacity = 0;
        if (int code = builder.openChannel(channel, samples, &data, &capacity); code != 0)
            return builder.finish(code);
        unpack(source, data, capacity);
        builder.setSize(channel, samples);
    }
    return builder.finish(0);
}

// Each channel whose mask bit is set (entries 0..entries-1) receives
// floor(share / 2) 16-bit samples ANDed with `keep`.
int decodePlain16(const EventHeader& header, void** record, uint32_t mask, unsigned entries,
                  uint16_t keep);
// Each channel whose mask bit is set receives `share` 8-bit samples.
int decodePlain8(const EventHeader& header, void** record, uint32_t mask, unsigned entries);

// ---------------------------------------------------------------------------
// Zero-suppressed formats
//
// The body holds one block per enabled channel.  The block's first word
// gives its length in words, itself included; then control words follow,
// each with a count L in bits 19..0 and bit 31 telling whether L stored
// words follow (good block) or L words' worth of samples were suppressed
// (skip block, filled with the channel's fill value).

enum class ZsPacking {
    Halves16,  // two 16-bit samples per word
    Bytes8,    // four 8-bit samples per word
    Pack25,    // five 12-bit samples per two words
};

struct ZsFormat {
    uint32_t lengthBits;  // mask of the block length in the block's first word
    ZsPacking packing;
    // The block length counts the suppressed words of skip blocks too.
    bool lengthCountsSuppressedWords;
    // A channel cannot expand to more samples than the channel memory holds;
    // a block claiming more is corrupt.
    uint64_t maxChannelSamples;
};

struct ZsLayout {
    ZsFormat format;
    // Record entry k holds the block of channel k x channelStride, present
    // when that channel's mask bit is set.
    unsigned entries;
    unsigned channelStride;
    // The fill value comes from bit 31 of the channel's zero-suppression
    // threshold register (the threshold logic) ...
    bool fillFromRegister;
    uint16_t fillWhenLogicSet;
    uint16_t fillWhenLogicClear;  // ... or is always this one.
};

// Decodes a zero-suppressed event into a UINT16Event (Halves16, Pack25) or a
// UINT8Event (Bytes8).  0, -10 (threshold register read), -21, -22, -19.
int decodeZeroSuppressed16(int handle, const EventHeader& header, void** record,
                           const ZsLayout& layout);
int decodeZeroSuppressed8(int handle, const EventHeader& header, void** record,
                          const ZsLayout& layout);

}  // namespace wavecore::decoding
