// The standard-firmware decoders of every family, in both modes, and the
// vector kernels against the plain code.
#include <vector>

#include "event_records.hpp"
#include "fuzz_boards.hpp"
#include "fuzz_targets.hpp"
#include "wavecore.h"

namespace wavecore_fuzz {

namespace {

constexpr uint32_t kMostEventsDecoded = 32;

bool eightBitFamily(int familyCode) {
    return familyCode == QARN_DGTZ_FAMILY_BIRCH || familyCode == QARN_DGTZ_FAMILY_FIR;
}

// What a decoded record holds: each entry's samples, as 16-bit values.
struct Samples {
    int result = 0;
    std::vector<std::vector<uint16_t>> entries;
    bool operator==(const Samples&) const = default;
};

template <class Record>
Samples samplesOf(const char* target, int result, const void* record) {
    Samples s;
    s.result = result;
    if (record == nullptr) return s;
    const auto* r = static_cast<const Record*>(record);
    constexpr size_t kEntries = sizeof r->channelSize / sizeof r->channelSize[0];
    for (size_t e = 0; e < kEntries; ++e) {
        const size_t capacity = wavecore::sampleCapacity(r->channelData[e]);
        if (r->channelSize[e] > capacity)
            reportFault(target, "a channel claims more samples than its array holds");
        s.entries.emplace_back(r->channelData[e], r->channelData[e] + r->channelSize[e]);
    }
    return s;
}

Samples samplesOf(const char* target, int familyCode, int result, const void* record) {
    return eightBitFamily(familyCode) ? samplesOf<UINT8Event>(target, result, record)
                                      : samplesOf<UINT16Event>(target, result, record);
}

// Allocating mode: a record only on success.
Samples decodeAllocating(const char* target, int handle, int familyCode, char* event) {
    void* record = nullptr;
    const int result = QARN_DGTZ_DecodeEvent(handle, event, &record);
    if (result != QARN_DGTZ_Success && record != nullptr)
        reportFault(target, "a failed decode handed out a record");
    Samples s = samplesOf(target, familyCode, result, record);
    if (record != nullptr) QARN_DGTZ_FreeEvent(handle, &record);
    return s;
}

// Filling mode: the record the library allocates for the board's settings.
void decodeFilling(const char* target, int handle, int familyCode, char* event) {
    void* record = nullptr;
    if (QARN_DGTZ_AllocateEvent(handle, &record) != QARN_DGTZ_Success || record == nullptr) return;
    void* filled = record;
    const int result = QARN_DGTZ_DecodeEvent(handle, event, &filled);
    if (filled != record) reportFault(target, "filling mode replaced the caller's record");
    samplesOf(target, familyCode, result, record);
    QARN_DGTZ_FreeEvent(handle, &record);
}

// Runs decode(handle, family, event) on every event of the buffer that the
// library locates.
template <typename Decode>
int forEachEvent(const uint8_t* data, size_t size, Decode decode) {
    if (size < kSettingsBytes) return 0;
    const BoardSettings settings = settingsOf(data);
    const int handle = boardFor(settings);
    if (handle < 0) return 0;
    const ExactBuffer buffer(data + kSettingsBytes, size - kSettingsBytes);
    forEachLocatedEvent(handle, buffer, kMostEventsDecoded,
                        [&](char* event) { decode(handle, settings, event); });
    return 0;
}

}  // namespace

int fuzzStandardDecoders(const uint8_t* data, size_t size) {
    return forEachEvent(data, size, [](int handle, const BoardSettings& settings, char* event) {
        useKernels(settings.kernels);
        decodeAllocating("standard_decoders", handle, settings.familyCode, event);
        decodeFilling("standard_decoders", handle, settings.familyCode, event);
    });
}

// Every event decodes to the same samples with the chosen kernels as with
// the plain code.
int fuzzKernels(const uint8_t* data, size_t size) {
    return forEachEvent(data, size, [](int handle, const BoardSettings& settings, char* event) {
        useKernels(0);
        const Samples plain = decodeAllocating("kernels", handle, settings.familyCode, event);
        useKernels(settings.kernels == 0 ? 3 : settings.kernels);
        const Samples vector = decodeAllocating("kernels", handle, settings.familyCode, event);
        if (!(plain == vector)) reportFault("kernels", "the kernels and the plain code disagree");
    });
}

}  // namespace wavecore_fuzz
