// The Holly decoder and the DRS4 corrections.
//
// holly_events input layout:
//
//   byte 0   bit 0 decode with the correction tables of the simulated Holly
//            board (all three frequencies), bits 2:1 the record: 0 a new
//            one, 1 arrays of 1024 floats, 2 arrays of 16 floats, 3 no
//            arrays at all
//   then     the readout buffer, as a block transfer would have filled it
//
// drs4_correction input layout (the corrections alone, on a work area):
//
//   bytes 0-1   start cell (bits 9:0), little-endian
//   bytes 2-3   samples of the eight inputs (up to 1024)
//   bytes 4-5   samples of the trigger channel (up to 1024)
//   byte 6      frequency code (bits 1:0)
//   then        the table's bytes, repeated to fill its 31,744 bytes; the
//               raw 12-bit samples are taken from the same bytes
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "drs4_correction.hpp"
#include "event_records.hpp"
#include "fuzz_boards.hpp"
#include "fuzz_targets.hpp"
#include "qarnsim.h"
#include "wavecore.h"

namespace wavecore_fuzz {

namespace {

namespace drs4 = wavecore::drs4;

constexpr uint32_t kMostEventsDecoded = 16;
constexpr int kHollyLink = QARN_DGTZ_FAMILY_HOLLY;  // USB link of the default bus's Holly board

struct HollyBoard {
    int handle = -1;
    DRS4CorrectionSet corrections{};
    DRS4CorrectionTable tables[QARN_DGTZ_HOLLY_GROUPS][drs4::kFrequencies];
};

// The Holly board of the default bus, opened once, and the tables it was
// made with.
const HollyBoard* hollyBoard() {
    static HollyBoard* board = [] {
        auto* b = new HollyBoard;
        const int sim = qarnsim_find(0, kHollyLink, 0, 0);
        if (sim < 0 || QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, kHollyLink, 0, 0, &b->handle) !=
                           QARN_DGTZ_Success)
            return b;
        for (int g = 0; g < QARN_DGTZ_HOLLY_GROUPS; ++g)
            for (int f = 0; f < static_cast<int>(drs4::kFrequencies); ++f)
                if (qarnsim_drs4_table(sim, g, f, &b->tables[g][f], sizeof b->tables[g][f]) > 0)
                    b->corrections.tables[g][f] = &b->tables[g][f];
        return b;
    }();
    return board;
}

HollyEvent* recordWithArrays(size_t capacity) {
    auto* r = static_cast<HollyEvent*>(std::calloc(1, sizeof(HollyEvent)));
    for (HollyGroup& group : r->groups)
        for (float*& data : group.channelData)
            data = static_cast<float*>(wavecore::allocateSamples(capacity, sizeof(float)));
    return r;
}

// No channel claims more samples than its array holds, and corrected
// samples are numbers.
void checkRecord(const HollyEvent& event, bool corrected) {
    for (const HollyGroup& group : event.groups)
        for (size_t c = 0; c < QARN_DGTZ_HOLLY_GROUP_CHANNELS; ++c) {
            if (group.channelSize[c] > wavecore::sampleCapacity(group.channelData[c]))
                reportFault("holly_events", "a channel claims more samples than its array holds");
            for (uint32_t j = 0; corrected && j < group.channelSize[c]; ++j)
                if (!std::isfinite(group.channelData[c][j]))
                    reportFault("holly_events", "a corrected sample is not a number");
        }
}

void decode(char* event, bool corrected, unsigned records) {
    const DRS4CorrectionSet* corrections = corrected ? &hollyBoard()->corrections : nullptr;
    if (records == 0) {
        void* record = nullptr;
        const int result = Holly_DecodeEventCorrected(event, corrections, &record);
        if (result != QARN_DGTZ_Success && record != nullptr)
            reportFault("holly_events", "a failed decode handed out a record");
        auto* holly = static_cast<HollyEvent*>(record);
        if (holly != nullptr) checkRecord(*holly, corrected);
        COMMON_FreeHollyEvent(&holly);
        return;
    }
    HollyEvent* holly = records == 3 ? static_cast<HollyEvent*>(std::calloc(1, sizeof(HollyEvent)))
                                     : recordWithArrays(records == 1 ? 1024 : 16);
    void* record = holly;
    Holly_DecodeEventCorrected(event, corrections, &record);
    if (record != holly) reportFault("holly_events", "filling mode replaced the caller's record");
    checkRecord(*holly, corrected);
    COMMON_FreeHollyEvent(&holly);
}

// Rows beyond the counts hold these; a step that writes there, or reads
// them into a sample, shows.
float unused(uint32_t j) {
    return -1e6f - 16.0f * static_cast<float>(j);
}

}  // namespace

int fuzzHollyEvents(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const HollyBoard* board = hollyBoard();
    if (board->handle < 0) return 0;
    const bool corrected = (data[0] & 0x1) != 0;
    const unsigned records = (data[0] >> 1) & 0x3;
    const ExactBuffer buffer(data + 1, size - 1);
    uint32_t events = 0;
    if (QARN_DGTZ_GetNumEvents(board->handle, buffer.data(), buffer.size(), &events) !=
        QARN_DGTZ_Success)
        return 0;
    for (uint32_t i = 0; i < events && i < kMostEventsDecoded; ++i) {
        EventInfo info{};
        char* event = nullptr;
        if (QARN_DGTZ_GetEventInfo(board->handle, buffer.data(), buffer.size(),
                                   static_cast<int32_t>(i), &info, &event) == QARN_DGTZ_Success)
            decode(event, corrected, records);
    }
    return 0;
}

int fuzzDrs4Correction(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 7;
    if (size < kHeader) return 0;
    static auto* group = new drs4::GroupSamples;
    static auto* work = new drs4::CorrectionWork;
    static auto* table = new DRS4CorrectionTable;
    const uint8_t* tail = data + kHeader;
    const size_t tailSize = size - kHeader;
    auto* tableBytes = reinterpret_cast<uint8_t*>(table);
    for (size_t i = 0; i < sizeof *table; ++i)
        tableBytes[i] = tailSize == 0 ? 0 : tail[i % tailSize];

    group->useFirstArea();
    group->startCell = (data[0] | data[1] << 8) & 0x3FF;
    const uint32_t inputs = std::min<uint32_t>(data[2] | data[3] << 8, drs4::kCells);
    const uint32_t trigger = std::min<uint32_t>(data[4] | data[5] << 8, drs4::kCells);
    group->frequency = data[6] & 0x3;
    for (unsigned c = 0; c < drs4::kGroupChannels; ++c) {
        group->count[c] = c == drs4::kTriggerChannel ? trigger : inputs;
        for (uint32_t j = 0; j < drs4::kRowStride; ++j) {
            const size_t at = (c * drs4::kCells + j) * 2;
            group->raw[c][j] =
                tailSize == 0 ? 0 : (tail[at % tailSize] | tail[(at + 1) % tailSize] << 8) & 0xFFF;
            group->area[0][c][j] = unused(j);
            group->area[1][c][j] = unused(j);
        }
    }
    drs4::correctGroup(*table, drs4::samplePeriodNs(group->frequency), *group, *work);
    for (unsigned c = 0; c < drs4::kGroupChannels; ++c)
        for (uint32_t j = 0; j < drs4::kRowStride; ++j) {
            if (j < group->count[c]) {
                if (!std::isfinite(group->samples[c][j]))
                    reportFault("drs4_correction", "a corrected sample is not a number");
            } else if (group->area[0][c][j] != unused(j) || group->area[1][c][j] != unused(j)) {
                reportFault("drs4_correction", "a row was written beyond its channel's count");
            }
        }
    return 0;
}

}  // namespace wavecore_fuzz
