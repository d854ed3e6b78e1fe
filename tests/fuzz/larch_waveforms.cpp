// The Larch waveform decoder with its corrections, in both modes.
#include "event_records.hpp"
#include "fuzz_boards.hpp"
#include "fuzz_targets.hpp"
#include "wavecore.h"

namespace wavecore_fuzz {

namespace {

constexpr const char* kTarget = "larch_waveforms";
// Bounds the work one input can cause, since each event is decoded twice.
constexpr uint32_t kMostEventsDecoded = 32;

// No group of a record claims more samples than both of its arrays hold.
void checkRecord(const void* record) {
    // A failed decode leaves no record, so there is nothing to check.
    if (record == nullptr) return;
    for (const LarchGroup& group : static_cast<const LarchEvent*>(record)->Group)
        for (const float* data : group.DataChannel)
            if (group.ChSize > wavecore::sampleCapacity(data))
                reportFault(kTarget, "a group claims more samples than its arrays hold");
}

// Decodes one event twice: with a null pointer, where the decoder supplies the record, and into a
// record allocated beforehand, which it must fill in place.
void decodeBothWays(int handle, char* event) {
    void* allocated = nullptr;
    const int result = QARN_DGTZ_DecodeEvent(handle, event, &allocated);
    if (result != QARN_DGTZ_Success && allocated != nullptr)
        reportFault(kTarget, "a failed decode handed out a record");
    checkRecord(allocated);
    if (allocated != nullptr) QARN_DGTZ_FreeEvent(handle, &allocated);

    void* record = nullptr;
    // Failing to allocate is not a fault of the decoder, so the second half is just skipped.
    if (QARN_DGTZ_AllocateEvent(handle, &record) != QARN_DGTZ_Success || record == nullptr) return;
    // The decoder gets a copy of the pointer, so a replaced record shows as a difference and the
    // original can still be freed.
    void* filled = record;
    // The result is not needed: even after a failed decode the caller's record must stay in place
    // and claim no more samples than it holds.
    QARN_DGTZ_DecodeEvent(handle, event, &filled);
    if (filled != record) reportFault(kTarget, "filling mode replaced the caller's record");
    checkRecord(record);
    QARN_DGTZ_FreeEvent(handle, &record);
}

}  // namespace

int fuzzLarchWaveforms(const uint8_t* data, size_t size) {
    if (size < kLarchSettingsBytes) return 0;
    const int handle = larchBoardFor(larchSettingsOf(data));
    if (handle < 0) return 0;
    const ExactBuffer buffer(data + kLarchSettingsBytes, size - kLarchSettingsBytes);
    forEachLocatedEvent(handle, buffer, kMostEventsDecoded,
                        [handle](char* event) { decodeBothWays(handle, event); });
    return 0;
}

}  // namespace wavecore_fuzz
