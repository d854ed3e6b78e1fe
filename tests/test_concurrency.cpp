// Several threads on the library at once, as an acquisition program runs
// it: two threads read out two boards while a third configures both and a
// fourth waits for the first board's interrupts.  Run under ThreadSanitizer
// by `./run test tsan`; the counts bound the run, not the clock.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sim_fixture.hpp"

namespace {

using Concurrency = SimTest;

constexpr int kReads = 200;
constexpr int kSettings = 300;

void readOut(int handle, std::atomic<int>* events) {
    char* buffer = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &bytes), QARN_DGTZ_Success);
    for (int read = 0; read < kReads; ++read) {
        ASSERT_EQ(QARN_DGTZ_SendSWtrigger(handle), QARN_DGTZ_Success);
        uint32_t size = 0, count = 0;
        const QARN_DGTZ_ErrorCode result =
            QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size);
        // Record lengths change under the reader: a buffer may be too small.
        ASSERT_TRUE(result == QARN_DGTZ_Success || result == QARN_DGTZ_InvalidBuffer) << result;
        ASSERT_EQ(QARN_DGTZ_GetNumEvents(handle, buffer, size, &count), QARN_DGTZ_Success);
        for (uint32_t i = 0; size != 0 && i < count; ++i) {
            EventInfo info{};
            char* event = nullptr;
            if (QARN_DGTZ_GetEventInfo(handle, buffer, size, static_cast<int32_t>(i), &info,
                                       &event) != QARN_DGTZ_Success)
                continue;
            void* record = nullptr;
            if (QARN_DGTZ_DecodeEvent(handle, event, &record) == QARN_DGTZ_Success) ++*events;
            if (record != nullptr) QARN_DGTZ_FreeEvent(handle, &record);
        }
    }
    QARN_DGTZ_FreeReadoutBuffer(&buffer);
}

TEST_F(Concurrency, ReadoutConfigurationAndAnInterruptWatcher) {
    attach(QARN_DGTZ_FAMILY_CEDAR, 0);
    attach(QARN_DGTZ_FAMILY_ALDER, 1);
    const int boards[] = {open(0), open(1)};
    for (int h : boards) {
        ASSERT_EQ(QARN_DGTZ_SetRecordLength(h, 64, -1), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetChannelEnableMask(h, 0x3), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetMaxNumEventsBLT(h, 4), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SetSWTriggerMode(h, QARN_DGTZ_TRGMODE_ACQ_ONLY), QARN_DGTZ_Success);
        ASSERT_EQ(QARN_DGTZ_SWStartAcquisition(h), QARN_DGTZ_Success);
    }
    // The first board interrupts while it holds an event.
    ASSERT_EQ(
        QARN_DGTZ_SetInterruptConfig(boards[0], QARN_DGTZ_ENABLE, 1, 0, 1, QARN_DGTZ_IRQ_MODE_RORA),
        QARN_DGTZ_Success);

    std::atomic<bool> stop{false};
    std::atomic<int> interrupts{0}, events[2] = {0, 0};
    std::thread watcher([&] {
        while (!stop) {
            if (QARN_DGTZ_IRQWait(boards[0], 10) == QARN_DGTZ_Success) {
                ++interrupts;
                int32_t vector = 0;
                QARN_DGTZ_IACKCycle(boards[0], &vector);
                std::this_thread::yield();
            }
        }
    });
    std::thread configurer([&] {
        for (int i = 0; i < kSettings; ++i) {
            const int h = boards[i % 2];
            const auto channel = static_cast<uint32_t>(i % 2);
            EXPECT_EQ(QARN_DGTZ_SetChannelDCOffset(h, channel, 0x7000 + 16 * i), QARN_DGTZ_Success);
            EXPECT_EQ(QARN_DGTZ_SetChannelTriggerThreshold(h, channel, 100 + i), QARN_DGTZ_Success);
            EXPECT_EQ(QARN_DGTZ_SetPostTriggerSize(h, 10 + i % 80), QARN_DGTZ_Success);
            EXPECT_EQ(QARN_DGTZ_SetRecordLength(h, i % 3 == 0 ? 96 : 64, -1), QARN_DGTZ_Success);
            uint32_t value = 0;
            EXPECT_EQ(QARN_DGTZ_GetChannelDCOffset(h, channel, &value), QARN_DGTZ_Success);
        }
    });
    std::thread readers[] = {std::thread(readOut, boards[0], &events[0]),
                             std::thread(readOut, boards[1], &events[1])};
    for (auto& t : readers) t.join();
    configurer.join();
    // On a loaded machine the readers may have taken every event before the
    // watcher ran: one more event, left on the board, raises an interrupt
    // that the watcher must see.
    if (interrupts.load() == 0) {
        EXPECT_EQ(QARN_DGTZ_SendSWtrigger(boards[0]), QARN_DGTZ_Success);
        for (int wait = 0; wait < 1000 && interrupts.load() == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    watcher.join();

    EXPECT_GT(events[0].load(), 0);
    EXPECT_GT(events[1].load(), 0);
    EXPECT_GT(interrupts.load(), 0);
}

}  // namespace
