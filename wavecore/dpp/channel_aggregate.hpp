// The channel-aggregate layout that the PSD firmware of every family, the
// PHA firmware of Ebony and the CI firmware of Alder share, and the decoding
// of its events into any firmware's event records.
//
// Word 0: bit 31 set, the size in words (both header words included); word
// 1: the format (sample words per event / 4 in the low bits, flags of the
// items each event carries, probe codes); then the events, each: time tag,
// 4 x S sample words, extras word, quantity word (charge or energy), as the
// flags say.  Ebony aggregates hold the events of a channel pair, bit 31 of
// each time tag telling the channel.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework.hpp"

namespace wavecore::dpp {

constexpr uint32_t kAggregateMarker = 1u << 31;
constexpr uint32_t kCarriesSamples = 1u << 27;
constexpr uint32_t kCarriesExtras = 1u << 28;
constexpr uint32_t kCarriesTimeTag = 1u << 29;
constexpr uint32_t kCarriesQuantity = 1u << 30;  // charge (PSD, CI) or energy (PHA)
constexpr uint32_t kDualTrace = 1u << 31;
constexpr uint32_t kOddChannelEvent = 1u << 31;  // Ebony time tag
constexpr uint32_t kEbonyTimeTagBits = 0x7FFFFFFF;
constexpr size_t kAggregateHeaderWords = 2;

struct ChannelAggregateLayout {
    uint32_t sizeBits;      // word 0
    uint32_t reservedBits;  // word 0 bits that must be clear
    uint32_t samplesBits;   // word 1: S, sample words per event / 4
    bool needsTimeTag;      // events without a time tag are malformed
};

constexpr ChannelAggregateLayout kAlderLayout = {0x3FFFF, 0, 0xFFF, false};
constexpr ChannelAggregateLayout kMyrtleLayout = {0x3FFFFF, 0x7FC00000, 0xFFFF, false};
constexpr ChannelAggregateLayout kEbonyLayout = {0x3FFFF, 0, 0xFFF, true};

// Where the items of one event lie, in words from the event's start.
struct EventLayout {
    uint32_t format = 0;
    size_t words = 0;  // event size
    size_t count = 0;  // events in the aggregate
    bool timeTag = false;
    bool samples = false;
    bool extras = false;
    bool quantity = false;
    size_t sampleWords = 0;  // counted in the event size even without the samples flag
};

// Checks the aggregate header against the layout and against the words
// that can be read.  0 or -21.
inline int readLayout(WordSpan aggregate, const ChannelAggregateLayout& f, EventLayout* layout) {
    if (aggregate.size() < kAggregateHeaderWords) return QARN_DGTZ_InvalidEvent;
    const uint32_t word0 = aggregate[0];
    if ((word0 & kAggregateMarker) == 0 || (word0 & f.reservedBits) != 0)
        return QARN_DGTZ_InvalidEvent;
    const size_t size = word0 & f.sizeBits;
    if (size < kAggregateHeaderWords || size > aggregate.size()) return QARN_DGTZ_InvalidEvent;
    const uint32_t format = aggregate[1];
    layout->format = format;
    layout->timeTag = (format & kCarriesTimeTag) != 0;
    // Samples flagged but none counted: the event has no waveform.
    layout->samples = (format & kCarriesSamples) != 0 && (format & f.samplesBits) != 0;
    layout->extras = (format & kCarriesExtras) != 0;
    layout->quantity = (format & kCarriesQuantity) != 0;
    layout->sampleWords = size_t{4} * (format & f.samplesBits);
    layout->words = layout->sampleWords + layout->timeTag + layout->extras + layout->quantity;
    if (layout->words == 0 || (f.needsTimeTag && !layout->timeTag)) return QARN_DGTZ_InvalidEvent;
    // Sizes fit 22 bits and events are at most 4 x 0xFFFF + 3 words: one
    // 32-bit division gives the count, its product checks the remainder.
    const auto body = static_cast<uint32_t>(size - kAggregateHeaderWords);
    const auto eventWords = static_cast<uint32_t>(layout->words);
    const uint32_t count = body / eventWords;
    if (count * eventWords != body) return QARN_DGTZ_InvalidEvent;
    layout->count = count;
    return 0;
}

// The aggregates of one readout mostly repeat the header of the one before
// (same size, same format): the layout is worked out once for each header.
class LayoutMemory {
  public:
    int read(WordSpan aggregate, const ChannelAggregateLayout& f, EventLayout* layout) {
        if (aggregate.size() >= kAggregateHeaderWords && known_ && aggregate[0] == word0_ &&
            aggregate[1] == format_ && size_ <= aggregate.size()) {
            *layout = layout_;
            return 0;
        }
        if (int c = readLayout(aggregate, f, layout); c != 0) return c;
        known_ = true;
        word0_ = aggregate[0];
        format_ = aggregate[1];
        size_ = word0_ & f.sizeBits;
        layout_ = *layout;
        return 0;
    }

  private:
    bool known_ = false;
    uint32_t word0_ = 0;
    uint32_t format_ = 0;
    size_t size_ = 0;
    EventLayout layout_;
};

// Stores a record as consecutive little-endian 64-bit words straight from
// registers, one store a word: the decoders write their event records this
// way where the record's layout allows it (a temporary record costs a
// store-forwarding stall per event).
template <size_t N>
inline void storeRecordWords(void* record, const uint64_t (&words)[N]) {
    auto* slot = static_cast<unsigned char*>(record);
    for (size_t i = 0; i < N; ++i) std::memcpy(slot + 8 * i, &words[i], 8);
}

inline uint64_t pointerBits(const void* pointer) {
    uint64_t bits = 0;
    std::memcpy(&bits, &pointer, sizeof pointer);
    return bits;
}

// The words of one event; absent items are 0.  Sample words counted in the
// event size are skipped even when the flag says the event carries none.
struct EventWords {
    uint32_t timeTag = 0;
    const uint8_t* samples = nullptr;  // first sample word inside the buffer
    uint32_t extras = 0;
    uint32_t quantity = 0;

    // The sample words as the event records point at them.
    uint32_t* waveform() const {
        return reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(samples));
    }
};

inline EventWords eventWords(WordSpan aggregate, size_t at, const EventLayout& l) {
    EventWords w;
    if (l.timeTag) w.timeTag = aggregate[at++];
    if (l.samples) w.samples = aggregate.address(at);
    at += l.sampleWords;
    if (l.extras) w.extras = aggregate[at++];
    if (l.quantity) w.quantity = aggregate[at];
    return w;
}

// Every event of the aggregate belongs to one channel (Alder, Myrtle):
// read(aggregate, at, layout, record) fills the record of the event at word
// `at`.  0 or -21.
template <class Event, class ReadEvent>
int decodeChannel(WordSpan aggregate, const ChannelAggregateLayout& f,
                  EventListWriter<Event>& list, LayoutMemory& memory, ReadEvent&& read) {
    EventLayout l;
    if (int c = memory.read(aggregate, f, &l); c != 0) return c;
    Event* out = list.reserve(l.count);
    if (out == nullptr) return QARN_DGTZ_InvalidEvent;
    for (size_t e = 0, at = kAggregateHeaderWords; e < l.count; ++e, at += l.words)
        read(aggregate, at, l, out[e]);
    return 0;
}

// Ebony: the events of a channel pair, each time tag's bit 31 telling the
// channel.  0 or -21.
template <class Event, class ReadEvent>
int decodeChannelPair(WordSpan aggregate, EventListWriter<Event>& even,
                      EventListWriter<Event>& odd, LayoutMemory& memory, ReadEvent&& read) {
    EventLayout l;
    if (int c = memory.read(aggregate, kEbonyLayout, &l); c != 0) return c;
    for (size_t e = 0, at = kAggregateHeaderWords; e < l.count; ++e, at += l.words) {
        // The time tag (always present) names the channel.
        const bool oddChannel = (aggregate[at] & kOddChannelEvent) != 0;
        Event* slot = oddChannel ? odd.next() : even.next();
        if (slot == nullptr) return QARN_DGTZ_InvalidEvent;
        read(aggregate, at, l, *slot);
    }
    return 0;
}

// The channel-aggregate decoders of the board-aggregate walk.
template <class Event, class ReadEvent>
struct ChannelDecoder {
    const ChannelAggregateLayout& layout;
    ReadEvent read;
    LayoutMemory memory;
    int operator()(WordSpan aggregate, EventListWriter<Event>* writers, uint32_t /*channel*/) {
        return decodeChannel(aggregate, layout, writers[0], memory, read);
    }
};

template <class Event, class ReadEvent>
struct ChannelPairDecoder {
    ReadEvent read;
    LayoutMemory memory;
    int operator()(WordSpan aggregate, EventListWriter<Event>* writers, uint32_t /*channel*/) {
        return decodeChannelPair(aggregate, writers[0], writers[1], memory, read);
    }
};

constexpr AggregateWalk kChannelWalk = {8, false};
constexpr AggregateWalk kPairWalk = {16, true};

// The board-aggregate walk over a readout buffer of single-channel (Alder,
// Myrtle) aggregates.
template <class Event, class ReadEvent>
int getChannelEvents(int handle, const ChannelAggregateLayout& f, ReadEvent read,
                     const char* buffer, uint32_t bufferSize, void** events, int32_t* numEvents) {
    ChannelDecoder<Event, ReadEvent> decode{f, read, {}};
    return walkBoardAggregates<Event>(kChannelWalk, decode, boardRecord(handle).Channels, buffer,
                                      bufferSize, events, numEvents);
}

// The same over aggregates of channel pairs (Ebony).
template <class Event, class ReadEvent>
int getChannelPairEvents(int handle, ReadEvent read, const char* buffer, uint32_t bufferSize,
                         void** events, int32_t* numEvents) {
    ChannelPairDecoder<Event, ReadEvent> decode{read, {}};
    return walkBoardAggregates<Event>(kPairWalk, decode, boardRecord(handle).Channels, buffer,
                                      bufferSize, events, numEvents);
}

// The exported single-channel decoder: the aggregate's readable words and
// the capacity of the event array are the caller's.
template <class Event, class ReadEvent>
int decodeOneChannel(const uint32_t* aggregate, uint32_t words, Event* events, uint32_t capacity,
                     int32_t* count, const ChannelAggregateLayout& f, ReadEvent read) {
    if (count == nullptr) return QARN_DGTZ_InvalidParam;
    EventListWriter<Event> list(events, capacity);
    const WordSpan span(aggregate, aggregate == nullptr ? 0 : words);
    LayoutMemory memory;
    if (int c = decodeChannel(span, f, list, memory, read); c != 0) return c;
    *count = static_cast<int32_t>(list.count());
    return 0;
}

// The exported pair decoder (Ebony).
template <class Event, class ReadEvent>
int decodeOnePair(const uint32_t* aggregate, uint32_t words, Event* even, uint32_t evenCapacity,
                  Event* odd, uint32_t oddCapacity, int32_t counts[2], ReadEvent read) {
    if (counts == nullptr) return QARN_DGTZ_InvalidParam;
    EventListWriter<Event> lists[2] = {{even, evenCapacity}, {odd, oddCapacity}};
    const WordSpan span(aggregate, aggregate == nullptr ? 0 : words);
    LayoutMemory memory;
    if (int c = decodeChannelPair(span, lists[0], lists[1], memory, read); c != 0) return c;
    counts[0] = static_cast<int32_t>(lists[0].count());
    counts[1] = static_cast<int32_t>(lists[1].count());
    return 0;
}

// The Alder sample words (two 12-bit samples a word, four digital traces)
// into a waveform record; the PSD and the CI firmware share them.  0, or -19
// when the record's traces hold fewer samples than the format says.
int decodeAlderWaveform(uint32_t format, const uint32_t* waveform, DPP_PSD_Waveforms* w);

}  // namespace wavecore::dpp
