// The zero-length-encoding (ZLE) firmware of Myrtle boards.
//
// The board keeps only the stretches of each waveform around pulses.  Per
// trigger it sends one board aggregate: a four-word header (word 0 bits
// 27..0 the aggregate's size in words, word 1 bits 7..0 the channel mask),
// then one channel event per channel in the mask, in ascending order.  A
// channel event is its size in words (header included, bits 31..30 clear),
// the time tag, the baseline (bits 9..0; bit 24 may be set besides), and
// data words: bits 31..30 = 3 carry three ten-bit samples, bits 31..30 = 0
// stand for 8 x (bits 19..0) samples near the baseline that were not sent,
// and the other codes carry nothing.
//
// Board data is untrusted: the extraction checks every aggregate and
// channel event against the buffer before it reads or hands out anything,
// and the expansion writes only into arrays whose size the library knows.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "acquisition_rules.hpp"
#include "board.hpp"
#include "decoding.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "readout_buffers.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

using decoding::loadWord;

constexpr size_t kChannels = QARN_DGTZ_ZLE_CHANNELS;

// Board aggregate.
constexpr uint32_t kAggregateHeaderWords = 4;
constexpr uint32_t kAggregateSizeMask = 0x0FFFFFFF;  // word 0
constexpr uint32_t kAggregateChannelMask = 0xFF;     // word 1

// Channel event.
constexpr uint32_t kChannelEventHeaderWords = 3;
constexpr uint32_t kChannelEventFlags = 0xC0000000;     // word 0: must be clear
constexpr uint32_t kChannelEventSizeMask = 0x7FFFFFFF;  // word 0, as the walk reads it
// The expansion reads the size from bits 21..0 (enough for the longest
// record the memory holds); a channel event claiming more is corrupt.
constexpr uint32_t kExpandedSizeMask = 0x003FFFFF;
constexpr uint32_t kBaselineBits = 0x3FF;  // word 2
constexpr uint32_t kBaselineFlag = 1u << 24;

// Data words.
constexpr uint32_t kSampleWord = 3;  // bits 31..30
constexpr uint32_t kSkipWord = 0;
constexpr uint32_t kSkipCountMask = 0xFFFFF;
constexpr uint64_t kSamplesPerSkipUnit = 8;
constexpr size_t kSamplesPerWord = 3;

// Record length: whole blocks of twelve samples (four sample words); the
// custom size counts units of eight samples.
constexpr uint64_t kSamplesPerBlock = 12;
constexpr uint32_t kSamplesPerCustomUnit = 8;
// Each channel's memory is split into 2^(10 - p) buffers; one holds
// (2^p x S - 4) x 12 samples, S = 128 locations on the small memory, 1024
// on the large one.
constexpr uint32_t kLargestBufferExponent = 10;
constexpr uint64_t kSmallMemoryLocations = 128;
constexpr uint64_t kLargeMemoryLocations = 1024;
constexpr uint64_t kReservedLocations = 4;
constexpr int32_t kSmallMemoryCode = 2;

// Most aggregates one block transfer can carry.
constexpr uint64_t kMaxAggregatesPerBlt = 65535;

// A waveform owns one block of samples and flags: n 16-bit samples, then n
// one-byte flags, n = record length + 16.
constexpr uint64_t kWaveformSpare = 16;
constexpr size_t kWaveformBytesPerEntry = sizeof(uint16_t) + sizeof(uint8_t);

// The arrays of this firmware are registered with their size in bytes
// (allocateSamples of one-byte entries), so that an array of any element
// size handed back never lets a write run past its end.
void* allocateBytes(uint64_t bytes) {
    if (bytes > SIZE_MAX) return nullptr;
    return allocateSamples(static_cast<size_t>(bytes), 1);
}

// The entries of a waveform's block; 0 when the waveform's arrays are not
// the block the library allocated for it.  A client expands into the same
// waveform again and again: each thread remembers the last block it found.
size_t waveformEntries(const ZLEWaveform& waveform) {
    struct Found {
        const void* block = nullptr;
        size_t entries = 0;
        uint64_t releases = 0;
    };
    thread_local Found last;
    const uint64_t releases = sampleArrayReleases();
    size_t entries = 0;
    if (waveform.samples != nullptr && waveform.samples == last.block &&
        releases == last.releases) {
        entries = last.entries;
    } else {
        entries = sampleCapacity(waveform.samples) / kWaveformBytesPerEntry;
        last = {waveform.samples, entries, releases};
    }
    if (entries == 0) return 0;
    const auto* flags = reinterpret_cast<const uint8_t*>(waveform.samples + entries);
    return waveform.suppressed == flags ? entries : 0;
}

// Fills of a few dozen entries, inline: a library call costs more than the
// stores themselves.
inline void fillFlags(uint8_t* out, size_t n, uint8_t value) {
    const uint64_t pattern = 0x0101010101010101ull * value;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(out + i, &pattern, 8);
    for (; i < n; ++i) out[i] = value;
}
inline void fillSamples(uint16_t* out, size_t n, uint16_t value) {
    const uint64_t pattern = 0x0001000100010001ull * value;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) std::memcpy(out + i, &pattern, 8);
    for (; i < n; ++i) out[i] = value;
}

uint32_t wordAt(const char* buffer, uint64_t index) {
    return loadWord(reinterpret_cast<const uint8_t*>(buffer) + 4 * index);
}

// A channel event's word 2 carries the baseline and at most the one flag.
bool baselineWordValid(uint32_t word) {
    return (word & ~(kBaselineBits | kBaselineFlag)) == 0;
}

int zleLengthForSizing(int handle, uint32_t* samples) {
    return QARN_DGTZ_GetRecordLength(handle, samples, 0) == 0 ? 0 : QARN_DGTZ_CommError;
}

// Readout buffer: per event (aggregate) 64 bytes for every three samples of
// the record and 80 more, E events per block transfer.
int zleReadoutBufferSize(int handle, uint32_t* bytes) {
    return readoutBufferSize(handle, zleLengthForSizing, bytes,
                             [](uint64_t length) { return length / 3 * 64 + 80; });
}

// Appends the three samples of a sample word at out[0..2] (flags 0).
inline void putSampleWord(uint32_t word, uint16_t* samples, uint8_t* flags) {
    samples[0] = static_cast<uint16_t>(word & 0x3FF);
    samples[1] = static_cast<uint16_t>((word >> 10) & 0x3FF);
    samples[2] = static_cast<uint16_t>((word >> 20) & 0x3FF);
    flags[0] = flags[1] = flags[2] = 0;
}

}  // namespace

const ZleOps kMyrtleZleOps = {
    .setRecordLength = Myrtle_ZLE_SetRecordLength,
    .getRecordLength = Myrtle_ZLE_GetRecordLength,
    .readoutBufferSize = zleReadoutBufferSize,
    .getEvents = Myrtle_ZLE_GetEvents,
    .mallocEvents = Myrtle_ZLE_MallocEvents,
    .freeEvents = Myrtle_ZLE_FreeEvents,
    .mallocWaveforms = Myrtle_ZLE_MallocWaveforms,
    .freeWaveforms = Myrtle_ZLE_FreeWaveforms,
    .decodeWaveforms = Myrtle_ZLE_DecodeWaveforms,
    .setParameters = Myrtle_ZLE_SetParameters,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

// The record is rounded up to whole blocks b of twelve samples; the custom
// size is ceil(1.5 b) units of eight samples, and the memory is split into
// as many buffers as still hold the record.
int Myrtle_ZLE_SetRecordLength(int handle, uint32_t samples) {
    const uint64_t blocks = ceilDiv(samples, kSamplesPerBlock);
    const uint64_t rounded = blocks * kSamplesPerBlock;
    const uint64_t locations = boardRecord(handle).MemorySizeCode == kSmallMemoryCode
                                   ? kSmallMemoryLocations
                                   : kLargeMemoryLocations;
    uint32_t p = 0;
    while (p <= kLargestBufferExponent &&
           rounded > ((locations << p) - kReservedLocations) * kSamplesPerBlock)
        ++p;
    if (p > kLargestBufferExponent) return QARN_DGTZ_InvalidParam;
    const auto customSize = static_cast<uint32_t>((rounded >> 3) + blocks % 2);
    if (COMMON_Write32(handle, reg::kCustomSize, customSize) != 0) return QARN_DGTZ_CommError;
    if (COMMON_Write32(handle, reg::kBufferOrganization, kLargestBufferExponent - p) != 0)
        return QARN_DGTZ_CommError;
    return 0;
}

// Channel 0's copy of the custom size, which the board keeps per channel.
int Myrtle_ZLE_GetRecordLength(int handle, uint32_t* samples) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t customSize = 0;
    if (int status = COMMON_Read32(handle, reg::kChannelCustomSize, &customSize); status != 0)
        return status;
    const uint64_t length = uint64_t{customSize} * kSamplesPerCustomUnit;
    if (length > UINT32_MAX) return QARN_DGTZ_GenericError;
    *samples = static_cast<uint32_t>(length);
    return 0;
}

int Myrtle_ZLE_MallocReadoutBuffer(int handle, char** buffer, uint32_t* size) {
    if (buffer == nullptr || size == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t bytes = 0;
    if (int code = zleReadoutBufferSize(handle, &bytes); code != 0) return code;
    return allocateReadoutBuffer(bytes, buffer, size);
}

// Walks the board aggregates of the buffer.  Each channel event is checked
// (flags, word 2, its size against its aggregate, which must lie inside the
// buffer) before it is handed out; the aggregate's channel events must add
// up to its size.  An aggregate with an empty mask is its four header words.
int Myrtle_ZLE_GetEvents(char* buffer, uint32_t bufferSize, ZLEEvent** events, uint32_t* counts) {
    if (counts == nullptr) return QARN_DGTZ_InvalidParam;
    std::fill_n(counts, kChannels, 0u);
    const uint64_t words = bufferSize / 4;
    if (words < 2) return 0;
    if (buffer == nullptr || events == nullptr) return QARN_DGTZ_InvalidParam;

    size_t capacity[kChannels];
    for (size_t k = 0; k < kChannels; ++k)
        capacity[k] = sampleCapacity(events[k]) / sizeof(ZLEEvent);

    uint64_t at = 0;
    while (at + 1 < words) {
        const uint64_t aggregateWords = wordAt(buffer, at) & kAggregateSizeMask;
        const uint32_t mask = wordAt(buffer, at + 1) & kAggregateChannelMask;
        uint64_t next = at + kAggregateHeaderWords;
        if (mask == 0) {
            at = next;
            continue;
        }
        const uint64_t end = at + aggregateWords;
        if (aggregateWords < kAggregateHeaderWords || end > words) return QARN_DGTZ_InvalidEvent;
        for (size_t k = 0; k < kChannels; ++k) {
            if ((mask >> k & 1) == 0) continue;
            if (next + kChannelEventHeaderWords > end) return QARN_DGTZ_InvalidEvent;
            const uint32_t word0 = wordAt(buffer, next);
            const uint32_t word2 = wordAt(buffer, next + 2);
            if ((word0 & kChannelEventFlags) != 0 || !baselineWordValid(word2))
                return QARN_DGTZ_InvalidEvent;
            const uint64_t eventWords = word0 & kChannelEventSizeMask;
            if (eventWords < kChannelEventHeaderWords || eventWords > kExpandedSizeMask ||
                next + eventWords > end)
                return QARN_DGTZ_InvalidEvent;
            // More events than the channel's array holds (or no array):
            // the buffer was not read with the settings it was made for.
            if (counts[k] >= capacity[k]) return QARN_DGTZ_InvalidEvent;
            ZLEEvent& e = events[k][counts[k]++];
            e.timeTag = wordAt(buffer, next + 1);
            e.baseline = word2 & kBaselineBits;
            e.data = reinterpret_cast<uint32_t*>(buffer + 4 * next);
            next += eventWords;
        }
        if (next != end) return QARN_DGTZ_InvalidEvent;
        at = next;
    }
    return 0;
}

// One array for each enabled channel 0..7, holding the most aggregates one
// block transfer can carry.
int Myrtle_ZLE_MallocEvents(int handle, ZLEEvent** events, uint32_t* allocatedBytes) {
    if (events == nullptr || allocatedBytes == nullptr) return QARN_DGTZ_InvalidParam;
    std::fill_n(events, kChannels, nullptr);
    *allocatedBytes = 0;
    uint32_t aggregates = 0, enabled = 0;
    if (int code = QARN_DGTZ_GetMaxNumAggregatesBLT(handle, &aggregates); code != 0) return code;
    if (int code = QARN_DGTZ_GetChannelEnableMask(handle, &enabled); code != 0) return code;
    const uint64_t perChannel = std::min<uint64_t>(aggregates, kMaxAggregatesPerBlt);
    uint64_t total = 0;
    for (size_t k = 0; k < kChannels; ++k) {
        if ((enabled >> k & 1) == 0) continue;
        events[k] = static_cast<ZLEEvent*>(allocateBytes(perChannel * sizeof(ZLEEvent)));
        if (events[k] == nullptr) {
            Myrtle_ZLE_FreeEvents(events);
            return QARN_DGTZ_OutOfMemory;
        }
        total += perChannel * sizeof(ZLEEvent);
    }
    *allocatedBytes = static_cast<uint32_t>(total);  // at most 8 x 65535 events
    return 0;
}

int Myrtle_ZLE_FreeEvents(ZLEEvent** events) {
    if (events == nullptr) return 0;
    for (size_t k = 0; k < kChannels; ++k) {
        freeSamples(events[k]);
        events[k] = nullptr;
    }
    return 0;
}

int Myrtle_ZLE_MallocWaveforms(int handle, ZLEWaveform** waveform, uint32_t* allocatedBytes) {
    if (waveform == nullptr || allocatedBytes == nullptr) return QARN_DGTZ_InvalidParam;
    *waveform = nullptr;
    *allocatedBytes = 0;
    uint32_t length = 0;
    if (Myrtle_ZLE_GetRecordLength(handle, &length) != 0) return QARN_DGTZ_CommError;
    const uint64_t entries = uint64_t{length} + kWaveformSpare;
    const uint64_t bytes = entries * kWaveformBytesPerEntry + sizeof(ZLEWaveform);
    if (bytes > UINT32_MAX) return QARN_DGTZ_OutOfMemory;
    auto* record = static_cast<ZLEWaveform*>(std::calloc(1, sizeof(ZLEWaveform)));
    void* block = allocateBytes(entries * kWaveformBytesPerEntry);
    if (record == nullptr || block == nullptr) {
        std::free(record);
        freeSamples(block);
        return QARN_DGTZ_OutOfMemory;
    }
    record->samples = static_cast<uint16_t*>(block);
    record->suppressed = reinterpret_cast<uint8_t*>(record->samples + entries);
    *waveform = record;
    *allocatedBytes = static_cast<uint32_t>(bytes);
    return 0;
}

int Myrtle_ZLE_FreeWaveforms(ZLEWaveform** waveform) {
    if (waveform == nullptr || *waveform == nullptr) return 0;
    freeSamples((*waveform)->samples);
    std::free(*waveform);
    *waveform = nullptr;
    return 0;
}

// Sample words append their three samples, skip words 8 x L copies of the
// baseline flagged as suppressed.  Runs of sample words are unpacked four at
// a time where the processor has vector instructions.
int Myrtle_ZLE_DecodeWaveforms(const ZLEEvent* event, ZLEWaveform* waveform) {
    if (event == nullptr || waveform == nullptr) return QARN_DGTZ_InvalidParam;
    waveform->sampleCount = 0;
    if (event->data == nullptr) return QARN_DGTZ_InvalidEvent;
    const size_t capacity = waveformEntries(*waveform);
    const auto* data = reinterpret_cast<const uint8_t*>(event->data);
    const size_t words = loadWord(data) & kExpandedSizeMask;
    const auto baseline = static_cast<uint16_t>(event->baseline);
    uint16_t* samples = waveform->samples;
    uint8_t* flags = waveform->suppressed;
    const bool vector = decoding::vectorKernels();
    size_t produced = 0;
    int result = 0;
    for (size_t i = kChannelEventHeaderWords; i < words;) {
        if (vector) {
            const size_t groups = std::min((words - i) / 4, (capacity - produced) / 12);
            const size_t done = groups == 0 ? 0
                                            : decoding::tenBitGroupsVector(data + 4 * i, groups,
                                                                           samples + produced);
            if (done != 0) {
                fillFlags(flags + produced, 12 * done, 0);
                i += 4 * done;
                produced += 12 * done;
                if (i == words) break;
            }
        }
        const uint32_t word = loadWord(data + 4 * i++);
        const uint32_t code = word >> 30;
        if (code == kSampleWord) {
            if (capacity - produced < kSamplesPerWord) {
                result = QARN_DGTZ_InvalidEvent;
                break;
            }
            putSampleWord(word, samples + produced, flags + produced);
            produced += kSamplesPerWord;
        } else if (code == kSkipWord) {
            const uint64_t skipped = (word & kSkipCountMask) * kSamplesPerSkipUnit;
            if (capacity - produced < skipped) {
                result = QARN_DGTZ_InvalidEvent;
                break;
            }
            fillSamples(samples + produced, skipped, baseline);
            fillFlags(flags + produced, skipped, 1);
            produced += skipped;
        }
    }
    waveform->sampleCount = static_cast<uint32_t>(produced);
    return result;
}

// Every write is attempted; the first failure is the result.
int Myrtle_ZLE_SetParameters(int handle, uint32_t channelMask, const ZLEParams* params) {
    if (params == nullptr) return QARN_DGTZ_InvalidParam;
    struct ChannelSetting {
        const int32_t* values;
        uint32_t address;  // channel 0's register
        uint32_t bits;
    };
    const ChannelSetting settings[] = {
        {params->upperThreshold, reg::kZleUpperThreshold, 0x3FF},
        {params->lowerThreshold, reg::kZleLowerThreshold, 0x3FF},
        {params->lookBack, reg::kZleLookBack, 0xFFF},
        {params->lookAhead, reg::kZleLookAhead, 0xFFF},
        {params->baselineWindow, reg::kZleBaselineWindow, 0x7},
        {params->minimumWidth, reg::kZleMinimumWidth, 0x7F},
        {params->baselineStart, reg::kZleBaselineStart, 0xFF},
    };
    int result = 0;
    auto write = [handle, &result](uint32_t address, uint32_t value) {
        const int code = QARN_DGTZ_WriteRegister(handle, address, value);
        if (result == 0) result = code;
    };
    const auto channels = static_cast<uint32_t>(
        std::clamp<int32_t>(boardRecord(handle).Channels, 0, int32_t{kChannels}));
    for (uint32_t n = 0; n < channels; ++n) {
        if ((channelMask >> n & 1) == 0) continue;
        for (const ChannelSetting& s : settings)
            write(reg::channelRegister(s.address, n), static_cast<uint32_t>(s.values[n]) & s.bits);
    }
    write(reg::kZleBoardSetting, params->boardSetting);
    return result;
}

}  // extern "C"
