// Event counting and location over an untrusted readout buffer.
#include "fuzz_boards.hpp"
#include "fuzz_targets.hpp"
#include "wavecore.h"

namespace wavecore_fuzz {

namespace {

constexpr uint32_t kMostEventsLocated = 256;

// Locates event i and checks that what is reported lies inside the buffer.
void locate(int handle, const ExactBuffer& buffer, int32_t index) {
    EventInfo info{};
    char* event = nullptr;
    const int result =
        QARN_DGTZ_GetEventInfo(handle, buffer.data(), buffer.size(), index, &info, &event);
    if (result != QARN_DGTZ_Success) return;
    const uint64_t offset = static_cast<uint64_t>(event - buffer.data());
    if (event < buffer.data() || offset + 16 > buffer.size() ||
        offset + info.EventSize > buffer.size())
        reportFault("navigation", "a located event lies outside the buffer");
}

}  // namespace

int fuzzNavigation(const uint8_t* data, size_t size) {
    if (size < kSettingsBytes) return 0;
    const int handle = boardFor(settingsOf(data));
    if (handle < 0) return 0;
    const ExactBuffer buffer(data + kSettingsBytes, size - kSettingsBytes);
    uint32_t events = 0;
    if (QARN_DGTZ_GetNumEvents(handle, buffer.data(), buffer.size(), &events) != QARN_DGTZ_Success)
        return 0;
    const uint32_t located = events < kMostEventsLocated ? events : kMostEventsLocated;
    // In order (the library continues from the last event located), then
    // backwards and past the end.
    for (uint32_t i = 0; i <= located; ++i) locate(handle, buffer, static_cast<int32_t>(i));
    for (uint32_t i = located; i-- > 0;) locate(handle, buffer, static_cast<int32_t>(i));
    locate(handle, buffer, -1);
    return 0;
}

}  // namespace wavecore_fuzz
