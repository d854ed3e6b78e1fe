// The simulated link layer on its own: a board digitising its inputs for
// every software trigger (signal, noise, packing into the event format) and
// the block transfers that empty its output memory.  It must never be what
// limits a benchmark or a user's test, so it is held against the fastest
// optical link.
#include <vector>

#include "QARNComm.h"
#include "harness.hpp"
#include "wavecore.h"

namespace {

constexpr int kEvents = 100;
constexpr uint32_t kSoftwareTrigger = 0x8108;

// A Cedar board (8 channels, 14-bit samples, two per word) acquiring
// 1024-sample records on software triggers, and its communication handle.
struct Board {
    int handle = -1;
    int comm = -1;
    bool ready = false;

    explicit Board(uint32_t recordLength) {
        handle = bench::openSimulatedBoard(QARN_DGTZ_FAMILY_CEDAR).handle;
        BoardInfo info{};
        ready = handle >= 0 && QARN_DGTZ_GetInfo(handle, &info) == 0 &&
                QARN_DGTZ_SetRecordLength(handle, recordLength, 0) == 0 &&
                QARN_DGTZ_SetChannelEnableMask(handle, 0xFF) == 0 &&
                QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY) == 0 &&
                QARN_DGTZ_SetMaxNumEventsBLT(handle, 1023) == 0 &&
                QARN_DGTZ_SWStartAcquisition(handle) == 0;
        comm = info.CommHandle;
    }
};

void generateAndTransfer(benchmark::State& state) {
    static Board board(1024);
    if (!board.ready) {
        state.SkipWithError("board setup failed");
        return;
    }
    std::vector<uint32_t> buffer(kEvents * (4 + 8 * 512) + 1024);
    uint64_t bytes = 0;
    bool failed = false;
    double seconds = 0;
    for (auto _ : state) {
        const double t = bench::timed([&] {
            for (int i = 0; i < kEvents; ++i)
                failed |= QARNComm_Write32(board.comm, kSoftwareTrigger, 1) != 0;
            int status = 0;
            size_t offset = 0;
            do {
                int words = 0;
                const int room = static_cast<int>((buffer.size() - offset) * 4);
                status = QARNComm_MBLTRead(board.comm, 0, buffer.data() + offset, room, &words);
                offset += static_cast<size_t>(words);
                if (status == 0 && offset == buffer.size()) offset = 0;
            } while (status == 0);
            failed |= status != QARNComm_Terminated;
            bytes += offset * 4;
        });
        seconds += t;
        state.SetIterationTime(t);
    }
    if (failed) state.SkipWithError("a trigger or a transfer failed");
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB_per_s"] = rate / 1e6;
    state.counters["events_per_s"] = seconds > 0 ? kEvents * state.iterations() / seconds : 0;
    state.counters["x_optical312"] = rate / bench::kFastOpticalRate;
}

}  // namespace

namespace bench {

void registerSimulatorBenchmarks() {
    describeGroup("simulator",
                  "the simulated link layer alone: 100 software triggers (each digitises 8 "
                  "channels x 1024 samples into a plain 16-bit event) and the block transfers "
                  "that read them; MB_per_s = event bytes per CPU second (x_optical312: "
                  "over the fastest optical link, 312 MB/s)");
    add("simulator/generate_and_transfer", "MB_per_s", ">= 320", generateAndTransfer);
}

}  // namespace bench
