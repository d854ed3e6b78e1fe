// No silent event loss: a long acquisition on a simulated board, triggered
// by software and by a free-running pulser, read with both read modes while
// block transfers and event-size reads fail now and then and a buffer too
// small for one event is offered from time to time.  The board numbers its
// events; from those numbers every event it produced must have been
// delivered exactly once, or have been lost in a read that returned an
// error.  The run is bounded by a fixed number of reads and is the same on
// every run (seeded choices, simulated clock).
#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "QARNComm.h"
#include "sim_fixture.hpp"

namespace {

using Soak = SimTest;

constexpr int kReads = 3000;
constexpr uint32_t kRecordLength = 1024;
constexpr uint32_t kEventsPerTransfer = 8;
constexpr uint32_t kEventSizeRegister = 0x814C;

struct Delivery {
    int read;  // index of the read that delivered the event
};

TEST_F(Soak, EveryEventIsDeliveredOnceOrLostWithAnError) {
    const int sim = attach(QARN_DGTZ_FAMILY_CEDAR);
    const int h = open();

    // A buffer sized for short events only: too small once the records are
    // longer.
    char* smallBuffer = nullptr;
    char* buffer = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(h, 16, -1), 0);
    ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(h, 0x3), 0);
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(h, &smallBuffer, &bytes), 0);
    ASSERT_EQ(QARN_DGTZ_SetRecordLength(h, kRecordLength, -1), 0);
    ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(h, kEventsPerTransfer), 0);
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(h, &buffer, &bytes), 0);

    // Software triggers and self triggers of channel 0 from the pulser.
    ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(h, QARN_DGTZ_TRGMODE_ACQ_ONLY), 0);
    ASSERT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, 0, 9000), 0);  // above the baseline
    ASSERT_EQ(QARN_DGTZ_SetChannelSelfTrigger(h, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x1), 0);
    const QarnSimSignal pulse{2000, 5, 4, 20};
    ASSERT_EQ(qarnsim_set_signal(sim, 0, &pulse), 0);
    ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(h), 0);
    ASSERT_EQ(qarnsim_set_pulse_rate(sim, 2000), 0);

    std::mt19937 random(20240611);
    auto chance = [&random](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    std::map<uint32_t, Delivery> delivered;  // event counter -> delivery
    std::vector<int> failedReads;
    int duplicates = 0, tooSmall = 0, undecodable = 0;

    // Takes every event of a read's data into the books.
    auto account = [&](int read, char* data, uint32_t size) {
        uint32_t events = 0;
        ASSERT_EQ(QARN_DGTZ_GetNumEvents(h, data, size, &events), 0);
        for (uint32_t i = 0; size != 0 && i < events; ++i) {
            EventInfo info{};
            char* event = nullptr;
            ASSERT_EQ(QARN_DGTZ_GetEventInfo(h, data, size, static_cast<int32_t>(i), &info, &event),
                      0);
            if (!delivered.emplace(info.EventCounter, Delivery{read}).second) ++duplicates;
            void* record = nullptr;
            if (QARN_DGTZ_DecodeEvent(h, event, &record) != 0) ++undecodable;
            if (record != nullptr) QARN_DGTZ_FreeEvent(h, &record);
        }
    };

    int read = 0;
    for (; read < kReads; ++read) {
        for (int t = std::uniform_int_distribution<int>(0, 3)(random); t > 0; --t)
            QARN_DGTZ_SendSWtrigger(h);
        qarnsim_advance(sim, std::uniform_int_distribution<uint64_t>(0, 3000000)(random));
        if (chance(5)) qarnsim_fail(sim, 'b', 0, QARNComm_CommError, 1);
        if (chance(3)) qarnsim_fail(sim, 'r', kEventSizeRegister, QARNComm_CommError, 1);
        char* target = chance(5) ? smallBuffer : buffer;
        const QARN_DGTZ_ReadMode mode =
            chance(20) ? QARN_DGTZ_READ_POLLING_MBLT : QARN_DGTZ_READ_SLAVE_TERMINATED_BLT;
        uint32_t size = 0;
        const QARN_DGTZ_ErrorCode result = QARN_DGTZ_ReadData(h, mode, target, &size);
        qarnsim_fail(sim, 'b', 0, 0, 0);
        qarnsim_fail(sim, 'r', kEventSizeRegister, 0, 0);
        if (result == QARN_DGTZ_InvalidBuffer) ++tooSmall;
        // A full buffer reports what it holds: those events are delivered.
        if (result == QARN_DGTZ_Success || result == QARN_DGTZ_InvalidBuffer)
            account(read, target, size);
        if (result != QARN_DGTZ_Success) failedReads.push_back(read);
    }

    // The last event marks the end; then everything still on the board is
    // read without faults.
    ASSERT_EQ(qarnsim_set_pulse_rate(sim, 0), 0);
    ASSERT_EQ(QARN_DGTZ_SendSWtrigger(h), 0);
    ASSERT_EQ(QARN_DGTZ_SWStopAcquisition(h), 0);
    for (int drain = 0; drain < 1000 && qarnsim_stored_events(sim) > 0; ++drain, ++read) {
        uint32_t size = 0;
        ASSERT_EQ(QARN_DGTZ_ReadData(h, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size), 0);
        account(read, buffer, size);
    }
    EXPECT_EQ(qarnsim_stored_events(sim), 0);

    EXPECT_EQ(duplicates, 0) << "events delivered twice";
    EXPECT_EQ(undecodable, 0);
    ASSERT_FALSE(delivered.empty());
    const uint32_t produced = delivered.rbegin()->first + 1;
    // Every gap lies between two deliveries with a failed read between them.
    int lost = 0;
    for (uint32_t counter = 0; counter < produced; ++counter) {
        if (delivered.count(counter)) continue;
        ++lost;
        auto after = delivered.upper_bound(counter);
        const int from = after == delivered.begin() ? 0 : std::prev(after)->second.read;
        const int to = after->second.read;
        const bool explained =
            std::any_of(failedReads.begin(), failedReads.end(),
                        [from, to](int failed) { return failed >= from && failed <= to; });
        EXPECT_TRUE(explained) << "event " << counter << " vanished between reads " << from
                               << " and " << to << " without an error";
    }
    // The run exercised what it is about.
    EXPECT_GT(produced, 5000u);
    EXPECT_GT(tooSmall, 50);
    EXPECT_GT(failedReads.size(), 200u);
    EXPECT_LT(lost, static_cast<int>(produced) / 10);

    QARN_DGTZ_FreeReadoutBuffer(&buffer);
    QARN_DGTZ_FreeReadoutBuffer(&smallBuffer);
}

}  // namespace
