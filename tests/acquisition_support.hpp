// Helpers of the tests that acquire through the library on simulated boards:
// what the board stored, and what the library read and decoded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qarnsim.h"
#include "wavecore.h"

namespace acquisition_test {

// The board's simulated clock.
inline uint64_t clockOf(int sim) {
    uint64_t ns = 0;
    EXPECT_EQ(qarnsim_clock(sim, &ns), 0);
    return ns;
}

// The samples of one input in the last event the board stored.
inline std::vector<uint16_t> lastSamples(int sim, int input) {
    std::vector<uint16_t> samples(1u << 16);
    const int n = qarnsim_last_samples(sim, input, samples.data(), samples.size());
    EXPECT_GE(n, 0);
    samples.resize(static_cast<size_t>(std::max(n, 0)));
    return samples;
}

// The channelSize samples of one entry of a decoded record, of either width.
inline std::vector<uint16_t> recordChannel(bool eightBit, const void* record, unsigned entry) {
    if (eightBit) {
        const auto* r = static_cast<const UINT8Event*>(record);
        if (entry >= 8 || r->channelData[entry] == nullptr) return {};
        return {r->channelData[entry], r->channelData[entry] + r->channelSize[entry]};
    }
    const auto* r = static_cast<const UINT16Event*>(record);
    if (entry >= QARN_DGTZ_MAX_CHANNELS || r->channelData[entry] == nullptr) return {};
    return {r->channelData[entry], r->channelData[entry] + r->channelSize[entry]};
}

// One event as the library delivered it: its header and its channels.
struct Decoded {
    EventInfo info{};
    std::vector<std::vector<uint16_t>> channels;  // per record entry; empty when absent
};

// One QARN_DGTZ_ReadData call, then every event of the transfer located and
// decoded into a record of its own, which is freed again.  The read's result
// goes to `result` when given, else it must succeed.
inline std::vector<Decoded> readAndDecode(
    int handle, char* buffer, bool eightBit,
    QARN_DGTZ_ReadMode mode = QARN_DGTZ_READ_SLAVE_TERMINATED_BLT,
    QARN_DGTZ_ErrorCode* result = nullptr) {
    std::vector<Decoded> events;
    uint32_t size = 0;
    const QARN_DGTZ_ErrorCode read = QARN_DGTZ_ReadData(handle, mode, buffer, &size);
    if (result != nullptr) {
        *result = read;
    } else {
        EXPECT_EQ(read, QARN_DGTZ_Success);
    }
    if (read != QARN_DGTZ_Success) return events;
    uint32_t count = 0;
    EXPECT_EQ(QARN_DGTZ_GetNumEvents(handle, buffer, size, &count), QARN_DGTZ_Success);
    if (size == 0) return events;
    for (uint32_t i = 0; i < count; ++i) {
        Decoded d;
        char* event = nullptr;
        EXPECT_EQ(
            QARN_DGTZ_GetEventInfo(handle, buffer, size, static_cast<int32_t>(i), &d.info, &event),
            QARN_DGTZ_Success);
        if (event == nullptr) break;
        void* record = nullptr;
        EXPECT_EQ(QARN_DGTZ_DecodeEvent(handle, event, &record), QARN_DGTZ_Success);
        if (record == nullptr) break;
        const unsigned entries = eightBit ? 8 : QARN_DGTZ_MAX_CHANNELS;
        for (unsigned e = 0; e < entries; ++e)
            d.channels.push_back(recordChannel(eightBit, record, e));
        EXPECT_EQ(QARN_DGTZ_FreeEvent(handle, &record), QARN_DGTZ_Success);
        events.push_back(std::move(d));
    }
    return events;
}

// Mean of samples [first, last) taken every `step`.
inline double mean(const std::vector<uint16_t>& samples, size_t first, size_t last,
                   size_t step = 1) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = first; i < last && i < samples.size(); i += step, ++n) sum += samples[i];
    return n == 0 ? 0 : sum / static_cast<double>(n);
}

}  // namespace acquisition_test
