// The generic layer of the pulse-processing (DPP) firmware: the routing of
// the DPP entry points to the routines of each firmware and family, the
// aggregation planner, and the walk over the board aggregates of a readout
// buffer that every firmware's event decoder shares.
//
// Board data is untrusted.  A readout buffer is read only through a
// WordSpan, which knows how many words it holds; events go to the event
// lists only through an EventListWriter, which knows how many events the
// list was allocated for.  Malformed data gives -21, never a read or a
// write outside the buffer or the lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "board.hpp"
#include "decoding.hpp"
#include "wavecore_family.h"

namespace wavecore::dpp {

// ---------------------------------------------------------------------------
// Routing

// The routines that serve the DPP entry points for one column of the routing
// table (one firmware class on one family).  A null member is an operation
// the column does not have, or whose routine this library does not build
// yet: -17.
struct DppOps {
    const char* name = nullptr;
    int (*setDPPParameters)(int handle, uint32_t channelMask, const void* params) = nullptr;
    int (*setDPPEventAggregation)(int handle, int32_t events, int32_t maxSize) = nullptr;
    int (*setDPPPreTriggerSize)(int handle, int32_t channel, uint32_t samples) = nullptr;
    int (*getDPPPreTriggerSize)(int handle, int32_t channel, uint32_t* samples) = nullptr;
    int (*mallocDPPEvents)(int handle, void** events, uint32_t* allocatedSize) = nullptr;
    int (*freeDPPEvents)(int handle, void** events) = nullptr;
    int (*getDPPEvents)(int handle, const char* buffer, uint32_t bufferSize, void** events,
                        int32_t* numEvents) = nullptr;
    int (*mallocDPPWaveforms)(int handle, void** waveforms, uint32_t* allocatedSize) = nullptr;
    int (*freeDPPWaveforms)(int handle, void* waveforms) = nullptr;
    int (*decodeDPPWaveforms)(const void* event, void* waveforms) = nullptr;
    int (*setDPPTriggerMode)(int handle, int32_t mode) = nullptr;
    int (*getDPPTriggerMode)(int handle, int32_t* mode) = nullptr;
};

// The column of the board's firmware class and family, or nullptr when the
// board has no DPP firmware this library routes.
const DppOps* dppOps(int handle);
// The same for the two operations that look at the family first: a Larch
// board takes its own routines whatever its firmware.
const DppOps* dppOpsFamilyFirst(int handle);

// The first failure of a sequence of register accesses that all run: the
// parameter routines write every register and report the first that failed.
struct FirstFailure {
    int result = 0;
    int operator()(int code) {
        if (result == 0) result = code;
        return code;
    }
};

// ---------------------------------------------------------------------------
// The aggregation planner

// The four variants of the planner differ in the sizes of an event and of
// its memory footprint, in the channel memory, and in a few steps.
struct PlannerRules {
    const char* name;
    uint32_t channels;            // channels examined: 8, Ebony 16
    uint64_t memoryWordsPerCode;  // channel memory words per memory size code
    // Memory locations one event takes, and its 32-bit words, for record
    // length R with waveforms (W) and event quantities (L) stored.
    uint64_t (*footprint)(bool waveforms, bool list, uint64_t recordLength);
    uint64_t (*eventWords)(bool waveforms, bool list, uint64_t recordLength);
    bool divideByLargestFootprint;  // automatic events: divide by the largest footprint
                                    // (else by the highest enabled channel's)
    bool boundTransferByBuffers;    // automatic transfer limit: at most 2^B aggregates
    uint32_t lowestBufferCode;      // the buffer codes searched: 10 down to this one
    bool noBufferIsError;           // no buffer code fits: -22 (else code 0)
    bool cedarArithmetic;           // the Cedar forms of the events, buffer and transfer steps
};

extern const PlannerRules kAlderPlanner;
extern const PlannerRules kMyrtlePlanner;
extern const PlannerRules kEbonyPlanner;
extern const PlannerRules kCedarPlanner;

// What the planner reads from the board.
struct PlannerInputs {
    bool waveforms = false;  // Oscilloscope or Mixed mode
    bool list = false;       // List or Mixed mode
    uint32_t memorySizeCode = 0;
    uint32_t enabledChannels = 0;                            // bit c: channel c enabled
    uint64_t recordLength[QARN_DGTZ_MAX_DPP_CHANNELS] = {};  // samples, enabled channels
};

// What it programs.
struct AggregationPlan {
    uint32_t eventsPerAggregate = 0;     // register 0x8034
    uint32_t bufferCode = 0;             // register 0x800C
    uint64_t boardAggregateBytes = 0;    // one board aggregate
    uint64_t transferBytes = 0;          // the transfer limit
    uint32_t aggregatesPerTransfer = 0;  // register 0xEF1C
};

// The plan for an events-per-aggregate request (0: automatic) and a size
// limit in bytes (0: automatic): 0, -2 (no channel enabled, empty
// aggregate), -3 (the request cannot fit the limit), -22 (no buffer
// organisation holds the aggregate).  An automatic request that does not fit
// the limit is planned again with fewer events.
int planAggregation(const PlannerRules& rules, const PlannerInputs& inputs, int32_t events,
                    int32_t maxSize, AggregationPlan* plan);

// ---------------------------------------------------------------------------
// Reading board data

// A bounded run of little-endian 32-bit words of a readout buffer, at any
// alignment.  Every index is checked by the caller against size().
class WordSpan {
  public:
    WordSpan() = default;
    WordSpan(const void* data, size_t words)
        : data_(static_cast<const uint8_t*>(data)), words_(words) {}

    size_t size() const { return words_; }
    uint32_t operator[](size_t i) const { return decoding::loadWord(data_ + 4 * i); }
    // The words [first, first + count); the caller checks that they exist.
    WordSpan sub(size_t first, size_t count) const { return WordSpan(data_ + 4 * first, count); }
    // Address of word i inside the buffer (events point into the buffer).
    const uint8_t* address(size_t i) const { return data_ + 4 * i; }

  private:
    const uint8_t* data_ = nullptr;
    size_t words_ = 0;
};

// Appends events to one channel's list, never beyond the capacity the list
// was allocated with.  A channel without a list has capacity 0.
template <class Event>
class EventListWriter {
  public:
    EventListWriter() = default;
    EventListWriter(Event* list, size_t capacity) : list_(list), capacity_(list ? capacity : 0) {}

    size_t count() const { return count_; }
    size_t room() const { return capacity_ - count_; }
    // The next free slot (the count moves past it), or nullptr when full.
    Event* next() { return count_ < capacity_ ? &list_[count_++] : nullptr; }
    // `n` consecutive slots, or nullptr when they do not all fit.
    Event* reserve(size_t n) {
        if (n > room()) return nullptr;
        Event* first = list_ + count_;
        count_ += n;
        return first;
    }

  private:
    Event* list_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
};

// A firmware's channel-aggregate decoder is a callable
//     int decode(WordSpan aggregate, EventListWriter<Event>* writers,
//                uint32_t channel)
// that decodes the channel aggregate at the start of `aggregate` (which ends
// where the board aggregate ends) into the writers of the channel it belongs
// to (pairs: the even and the odd channel, writers[0] and writers[1]; channel
// is the first of them): 0 or -21.  One decoder serves one walk, so it may
// remember what the aggregates before told it.

// Board-aggregate header: word 0 the size in words (header included), word 1
// the mask of the channels (pairs) that have a channel aggregate.
constexpr uint32_t kBoardAggregateSizeMask = 0x0FFFFFFF;
constexpr uint32_t kBoardAggregateMaskBits = 0xFF;
constexpr size_t kBoardAggregateHeaderWords = 4;
constexpr uint32_t kChannelAggregateSizeMask = 0x7FFFFFFF;

// How a firmware's board aggregates are laid out.
struct AggregateWalk {
    uint32_t listChannels;  // per-channel lists and counters: 8, Ebony 16
    bool channelPairs;      // a mask bit stands for the channel pair 2j, 2j + 1
};

// The walk over the board aggregates of a readout buffer of `bufferSize`
// bytes, decoding each channel aggregate with `decode` and filling the event
// lists of the first `channels` channels (at most
// walk.listChannels) from index 0.  Lists are bounded by the capacity they
// were allocated with (allocateSamples).  0 with the counts written, or -21
// (nothing counted) for malformed data, data beyond a list's capacity or for
// a channel without a list.  A buffer too short for a board aggregate
// decodes nothing.
template <class Event, class Decoder>
int walkBoardAggregates(const AggregateWalk& walk, Decoder& decode, int32_t channels,
                        const char* buffer, uint32_t bufferSize, void** events, int32_t* numEvents);

// The capacity, in events, of a list from allocateSamples.
size_t listCapacity(const void* list);

// Event lists of records of `eventBytes` bytes, one for each enabled channel
// (null for the others), each for the events of one full block transfer
// (aggregates per transfer x events per aggregate): 0, the failing read's
// code, or -22 with nothing left allocated.
int allocateEventLists(int handle, void** events, uint32_t* allocatedSize, size_t eventBytes);
// Frees the lists of the board's channels and clears their pointers.
int freeEventLists(int handle, void** events);

template <class Event, class Decoder>
int walkBoardAggregates(const AggregateWalk& walk, Decoder& decode, int32_t channels,
                        const char* buffer, uint32_t bufferSize, void** events,
                        int32_t* numEvents) {
    if (events == nullptr || numEvents == nullptr) return QARN_DGTZ_InvalidParam;
    const uint32_t listed =
        channels < 0 ? 0 : std::min(static_cast<uint32_t>(channels), walk.listChannels);
    EventListWriter<Event> writers[QARN_DGTZ_MAX_DPP_CHANNELS];
    for (uint32_t c = 0; c < listed; ++c) {
        auto* list = static_cast<Event*>(events[c]);
        writers[c] = EventListWriter<Event>(list, listCapacity(list));
    }
    const WordSpan words(buffer, buffer == nullptr ? 0 : bufferSize / 4);
    const uint32_t stride = walk.channelPairs ? 2 : 1;
    size_t i = 0;
    // Each board aggregate needs at least its size and mask words.
    while (i + 1 < words.size()) {
        const size_t size = words[i] & kBoardAggregateSizeMask;
        const uint32_t mask = words[i + 1] & kBoardAggregateMaskBits;
        if (size > words.size() - i) return QARN_DGTZ_InvalidEvent;
        const size_t next = i + size;
        i += kBoardAggregateHeaderWords;
        if (mask == 0) continue;
        if (next < i) return QARN_DGTZ_InvalidEvent;
        for (uint32_t j = 0; j < 8; ++j) {
            if (((mask >> j) & 1) == 0) continue;
            // A channel the board does not have, or one without a list,
            // cannot take the data.
            if (stride * j >= listed || i >= next) return QARN_DGTZ_InvalidEvent;
            const WordSpan aggregate = words.sub(i, next - i);
            if (int code = decode(aggregate, &writers[stride * j], stride * j); code != 0)
                return QARN_DGTZ_InvalidEvent;
            const size_t length = aggregate[0] & kChannelAggregateSizeMask;
            if (length == 0 || length > next - i) return QARN_DGTZ_InvalidEvent;
            i += length;
        }
        if (i != next) return QARN_DGTZ_InvalidEvent;
    }
    for (uint32_t c = 0; c < listed; ++c) numEvents[c] = static_cast<int32_t>(writers[c].count());
    return 0;
}

}  // namespace wavecore::dpp
