// The Larch charge-mode decoder into lists from QARN_DGTZ_MallocDPPEvents.
#include <cmath>

#include "event_records.hpp"
#include "fuzz_boards.hpp"
#include "fuzz_targets.hpp"
#include "wavecore.h"

namespace wavecore_fuzz {

namespace {

constexpr const char* kTarget = "larch_charge";
constexpr int kLists = 16;

// Counts stay within the lists, and every charge counted is a number.
void checkLists(int result, void* const* lists, const int32_t* counts) {
    for (int c = 0; c < kLists; ++c) {
        // After a failed decoding the counts must still be the zeros the caller set, and the lists
        // are not looked at.
        if (result != QARN_DGTZ_Success) {
            if (counts[c] != 0) reportFault(kTarget, "a failed decoding counted events");
            continue;
        }
        if (counts[c] < 0 || static_cast<size_t>(counts[c]) > wavecore::sampleCapacity(lists[c]))
            reportFault(kTarget, "a channel counts more events than its list holds");
        // Reached only once the count is known to fit, so the loop reads inside the list. A cell
        // must be a multiple of 16: 48 passes, 50 is reported.
        const auto* events = static_cast<const LarchDPP_CI_Event*>(lists[c]);
        for (int32_t k = 0; k < counts[c]; ++k)
            if (!std::isfinite(events[k].Charge) || events[k].Cell % 16 != 0)
                reportFault(kTarget, "a decoded charge is not a number or its cell not a step");
    }
}

}  // namespace

int fuzzLarchCharge(const uint8_t* data, size_t size) {
    // An input too short for its settings is ignored, not reported.
    if (size < kLarchChargeSettingsBytes) return 0;
    const int handle = larchChargeBoardFor(larchChargeSettingsOf(data));
    if (handle < 0) return 0;
    const ExactBuffer buffer(data + kLarchChargeSettingsBytes, size - kLarchChargeSettingsBytes);
    void* lists[kLists];
    uint32_t bytes = 0;
    if (QARN_DGTZ_MallocDPPEvents(handle, lists, &bytes) != QARN_DGTZ_Success) return 0;
    // The zeros matter: a decoder that fails before touching the counts must pass the check for
    // failed decodings.
    int32_t counts[kLists] = {};
    const int result = QARN_DGTZ_GetDPPEvents(handle, buffer.data(), buffer.size(), lists, counts);
    // Must run before the lists are freed, since it reads the events in them.
    checkLists(result, lists, counts);
    QARN_DGTZ_FreeDPPEvents(handle, lists);
    return 0;
}

}  // namespace wavecore_fuzz
