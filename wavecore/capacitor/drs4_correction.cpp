// DRS4 correction tables of Holly boards: reading them from the group
// flashes, keeping them in the board record, and applying them to the
// samples of a group.
#include "drs4_correction.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "QARNComm.h"
#include "board.hpp"
#include "registers.hpp"

namespace wavecore::drs4 {

namespace {

QARN_DGTZ_ErrorCode code(int value) {
    return static_cast<QARN_DGTZ_ErrorCode>(value);
}

bool validFrequency(int frequency) {
    return frequency >= 0 && frequency < static_cast<int>(kFrequencies);
}

// ---------------------------------------------------------------------------
// Group flash

// Each group's flash sits behind three registers of the group's block: its
// status (busy while it works), a chip select (1 selects it) and a data
// register that shifts one byte per 16-bit access.
constexpr uint32_t kFlashStatus = 0x1088;
constexpr uint32_t kFlashSelect = 0x10CC;
constexpr uint32_t kFlashData = 0x10D0;
constexpr uint16_t kFlashBusy = 1u << 2;
constexpr uint16_t kSelected = 1;
constexpr uint16_t kDeselected = 0;
constexpr uint16_t kPageRead = 0xD2;
constexpr uint32_t kPageAddressShift = 9;  // 264-byte pages
constexpr size_t kPageBytes = kFlashPageBytes;
constexpr size_t kEntryBytes = 256;  // bytes 0..255 of a page carry entries
constexpr int kBusyPolls = 100;      // 1 ms apart: far longer than a page read takes

// The data and status registers are read alternately, one pair per byte.
constexpr int kPageReads = 2 * static_cast<int>(kPageBytes);

uint32_t groupRegister(uint32_t address, uint32_t group) {
    return reg::channelRegister(address, group);
}

// Reads page `page` of the group's flash into `bytes`: 0, or -28 when any
// access fails or the flash stays busy.  The board lock is held throughout,
// so that no other access of the board comes between the steps.
int readGroupFlashPage(DigitizerEntry& board, uint32_t group, uint32_t page,
                       uint8_t (&bytes)[kPageBytes]) {
    const int comm = board.CommHandle;
    const uint32_t status = groupRegister(kFlashStatus, group);
    const uint32_t select = groupRegister(kFlashSelect, group);
    const uint32_t data = groupRegister(kFlashData, group);

    lock(&board.Lock);
    int result = QARN_DGTZ_FlashCorrupted;
    bool selected = false;
    [&] {
        uint16_t flags = kFlashBusy;
        for (int poll = 0; poll < kBusyPolls; ++poll) {
            if (QARNComm_Read16(comm, status, &flags) != 0) return;
            if ((flags & kFlashBusy) == 0) break;
            dsleep(1);
        }
        if ((flags & kFlashBusy) != 0) return;
        if (QARNComm_Write16(comm, select, kSelected) != 0) return;
        selected = true;
        const uint32_t address = page << kPageAddressShift;
        const uint16_t command[] = {kPageRead,
                                    static_cast<uint16_t>((address >> 16) & 0xFF),
                                    static_cast<uint16_t>((address >> 8) & 0xFF),
                                    0,
                                    0,
                                    0,
                                    0,
                                    0};
        for (uint16_t byte : command)
            if (QARNComm_Write16(comm, data, byte) != 0) return;
        uint32_t addresses[kPageReads];
        uint32_t values[kPageReads] = {};
        int statuses[kPageReads] = {};
        for (int i = 0; i < kPageReads; i += 2) {
            addresses[i] = data;
            addresses[i + 1] = status;
        }
        if (QARNComm_MultiRead32(comm, addresses, kPageReads, values, statuses) != 0) return;
        for (size_t i = 0; i < kPageBytes; ++i) bytes[i] = static_cast<uint8_t>(values[2 * i]);
        if (QARNComm_Write16(comm, select, kDeselected) != 0) return;
        selected = false;
        result = 0;
    }();
    // A failed read leaves the flash deselected where the link still allows.
    if (selected) QARNComm_Write16(comm, select, kDeselected);
    unlock(&board.Lock);
    return result;
}

// Page numbers of the tables of a group and frequency code.
constexpr uint32_t kEvenGroupBase = 0x800;
constexpr uint32_t kOddGroupBase = 0xC00;
constexpr uint32_t kFrequencyStride = 0x100;
constexpr uint32_t kSampleOffsetPages = 0x40;
constexpr uint32_t kTimePages = 0xA0;
constexpr uint32_t kPagesPerChannel = 4;
constexpr uint32_t kTimePageCount = 16;

uint32_t tableBase(uint32_t group, int frequency) {
    return (group % 2 == 0 ? kEvenGroupBase : kOddGroupBase) +
           kFrequencyStride * static_cast<uint32_t>(frequency);
}

// Reads one table; `table` is written only when every page was read.
int loadTable(DigitizerEntry& board, uint32_t group, int frequency, DRS4CorrectionTable* table) {
    std::unique_ptr<DRS4CorrectionTable> read(new (std::nothrow) DRS4CorrectionTable);
    if (!read) return QARN_DGTZ_OutOfMemory;
    const uint32_t base = tableBase(group, frequency);
    uint8_t page[kPageBytes];
    for (uint32_t c = 0; c < kGroupChannels; ++c) {
        for (uint32_t p = 0; p < kPagesPerChannel; ++p) {
            if (int r = readGroupFlashPage(board, group, base + kPagesPerChannel * c + p, page))
                return r;
            decodeCellPage(page, &read->cellOffset[c][kEntryBytes * p]);
        }
        for (uint32_t p = 0; p < kPagesPerChannel; ++p) {
            if (int r = readGroupFlashPage(
                    board, group, base + kSampleOffsetPages + kPagesPerChannel * c + p, page))
                return r;
            std::memcpy(&read->sampleOffset[c][kEntryBytes * p], page, kEntryBytes);
        }
    }
    constexpr size_t kTimesPerPage = kEntryBytes / sizeof(float);
    for (uint32_t p = 0; p < kTimePageCount; ++p) {
        if (int r = readGroupFlashPage(board, group, base + kTimePages + p, page)) return r;
        for (size_t i = 0; i < kTimesPerPage; ++i) {
            uint32_t bits = 0;
            for (int b = 3; b >= 0; --b) bits = bits << 8 | page[4 * i + static_cast<size_t>(b)];
            read->timeCorrection[kTimesPerPage * p + i] = std::bit_cast<float>(bits);
        }
    }
    *table = *read;
    return 0;
}

bool isHolly(const DigitizerEntry& board) {
    return board.FamilyCode == QARN_DGTZ_FAMILY_HOLLY;
}

uint32_t groupsOf(const DigitizerEntry& board) {
    return static_cast<uint32_t>(std::clamp(board.Groups, 0, int{QARN_DGTZ_HOLLY_GROUPS}));
}

// The layout handed out: the table's fields in order, little-endian.
void storeLittleEndian(const DRS4CorrectionTable& table, uint8_t* out) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &table, sizeof table);
        return;
    }
    auto put = [&out](uint32_t value, int bytes) {
        for (int b = 0; b < bytes; ++b) *out++ = static_cast<uint8_t>(value >> (8 * b));
    };
    for (const auto& channel : table.cellOffset)
        for (int16_t v : channel) put(static_cast<uint16_t>(v), 2);
    for (const auto& channel : table.sampleOffset)
        for (int8_t v : channel) put(static_cast<uint8_t>(v), 1);
    for (float v : table.timeCorrection) put(std::bit_cast<uint32_t>(v), 4);
}

// ---------------------------------------------------------------------------
// Corrections

// Four floats at a time.
using Float4 = float __attribute__((vector_size(16)));
using Lanes4 = int __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, Float4 v) {
    std::memcpy(p, &v, sizeof v);
}

// Four rows of four become four columns of four.
inline void transpose4(Float4& a, Float4& b, Float4& c, Float4& d) {
    const Float4 ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const Float4 ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Float4 cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Float4 cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
}

constexpr float kSpikeThreshold = 30;  // counts
// The spike rules look up to three samples ahead of the start.
constexpr uint32_t kShortestSpikeScan = 4;

// The raw counts less the offsets of their cells and positions, as floats.
void subtractOffsets(const DRS4CorrectionTable& table, GroupSamples& group) {
    const uint32_t start = group.startCell % kCells;
    for (unsigned c = 0; c < kGroupChannels; ++c) {
        const uint16_t* raw = group.raw[c];
        float* s = group.samples[c];
        const int16_t* cell = table.cellOffset[c];
        const int8_t* position = table.sampleOffset[c];
        const uint32_t n = std::min(group.count[c], kCells);
        // Sample j lies in cell (j + start) mod 1024: up to the end of the
        // ring, then from its beginning.
        const uint32_t beforeWrap = std::min(n, kCells - start);
        for (uint32_t j = 0; j < beforeWrap; ++j)
            s[j] = static_cast<float>(int32_t{raw[j]} - (cell[start + j] + position[j]));
        for (uint32_t j = beforeWrap; j < n; ++j)
            s[j] = static_cast<float>(int32_t{raw[j]} - (cell[j - beforeWrap] + position[j]));
    }
}

// A dip at position i of a channel of n samples (n >= 4, 1 <= i < n).  The
// comparisons run in this order, so that nothing beyond the channel is read.
bool dipAt(const float* s, uint32_t n, uint32_t i) {
    if (i == 1)
        return s[2] - s[1] > kSpikeThreshold ||
               (s[3] - s[1] > kSpikeThreshold && s[3] - s[2] > kSpikeThreshold);
    if (i == n - 1) return s[n - 2] - s[n - 1] > kSpikeThreshold;
    return s[i - 1] - s[i] > kSpikeThreshold &&
           (s[i + 1] - s[i] > kSpikeThreshold || i == n - 2 || s[i + 2] - s[i] > kSpikeThreshold);
}

// Fills the dip at position i of a channel of n samples (n >= 4, i < n).
void fillDip(float* s, uint32_t n, uint32_t i) {
    if (i == 1) {
        if (s[2] - s[1] > kSpikeThreshold) {
            s[0] = s[1] = s[2];
        } else {
            s[0] = s[1] = s[2] = s[3];
        }
    } else if (i == n - 1) {
        s[i] = s[n - 2];
    } else if (s[i + 1] - s[i] > kSpikeThreshold) {
        s[i] = (s[i - 1] + s[i + 1]) * 0.5f;
    } else if (i == n - 2) {
        s[i] = s[n - 1] = s[n - 3];
    } else {
        s[i] = s[i + 1] = (s[i - 1] + s[i + 2]) * 0.5f;
    }
}

// A spike is a dip at the same position in all eight inputs; it is filled
// there and in the trigger channel (over that channel's own samples).
void removeSpikeAt(GroupSamples& group, uint32_t n, uint32_t i) {
    for (unsigned c = 0; c < kInputChannels; ++c)
        if (!dipAt(group.samples[c], n, i)) return;
    for (unsigned c = 0; c < kInputChannels; ++c) fillDip(group.samples[c], n, i);
    const uint32_t triggerCount = group.count[kTriggerChannel];
    if (triggerCount >= kShortestSpikeScan && i < triggerCount)
        fillDip(group.samples[kTriggerChannel], triggerCount, i);
}

// Positions from 2 on are a dip only where the first input falls by more
// than the threshold: four positions are looked at together, and only
// where one of them falls is each tested in full, in order, on the data as
// the earlier repairs left it.
void removeSpikes(GroupSamples& group) {
    const uint32_t n = group.count[0];
    if (n < kShortestSpikeScan) return;
    removeSpikeAt(group, n, 1);
    const float* first = group.samples[0];
    uint32_t i = 2;
    for (; i + 4 <= n; i += 4) {
        const Lanes4 falls = load4(first + i - 1) - load4(first + i) > kSpikeThreshold;
        if ((falls[0] | falls[1] | falls[2] | falls[3]) == 0) continue;
        for (uint32_t j = i; j < i + 4; ++j) removeSpikeAt(group, n, j);
    }
    for (; i < n; ++i) removeSpikeAt(group, n, i);
}

// The interpolation of m samples onto the uniform grid: output l (at time
// l x period) comes from samples index[l] - 1 and index[l], index[l] being
// the first sample at or after its time (the last sample, extrapolating,
// for outputs after it), weighted by weight[l].  The sample times add up the
// cell times from the start cell on.
//
// Rather than searching the samples for each output, each interval between
// two samples claims the outputs whose times it spans.  Cells are about a
// period wide, so an interval spans none, one or two of them: two slots are
// written without asking, and the next interval overwrites what was not
// this one's.  Outputs after the last sample extrapolate from the last
// interval.  Every index lies in 1 .. m - 1, whatever the tables hold.
void planResampling(const float* cellTimes, uint32_t startCell, uint32_t m, double period,
                    CorrectionWork& work) {
    const double ring = kCells * period;
    const double perPeriod = 1 / period;
    const auto last = static_cast<uint16_t>(m - 1);
    uint16_t* index = work.index;
    double* from = work.from;
    double* step = work.step;
    auto claim = [index, from, step](uint32_t l, uint32_t k, double before, double interval) {
        index[l] = static_cast<uint16_t>(k);
        from[l] = before;
        step[l] = interval;
    };
    double before = 0;    // time of sample k - 1
    double interval = 0;  // from sample k - 1 to sample k
    uint32_t first = 1;   // the first output after sample k - 1
    for (uint32_t k = 1; k < m; ++k) {
        const uint32_t cell = (startCell + k) % kCells;
        const uint32_t previous = (startCell + k - 1) % kCells;
        interval = double{cellTimes[cell]} - double{cellTimes[previous]};
        if (interval <= 0) interval += ring;  // the ring wrapped between the two cells
        const double time = before + interval;
        // The last output at or before this sample, within 0 .. m - 1.
        double through = time * perPeriod;
        through = through > 0 ? through : 0;  // also NaN
        through = through < last ? through : last;
        const auto claimed = static_cast<uint32_t>(through);
        claim(first, k, before, interval);
        claim(first + 1, k, before, interval);
        for (uint32_t l = first + 2; l <= claimed; ++l) claim(l, k, before, interval);
        first = claimed + 1;
        if (k + 1 < m) before = time;
    }
    for (uint32_t l = first; l < m; ++l) claim(l, last, before, interval);
    // Cells that take no time (or tables that make no sense) give the
    // earlier sample rather than a division by zero, a weight that is no
    // number or one no float holds.  Sane tables give weights of 0 to 1, a
    // little more where the last interval extrapolates.
    constexpr double kLargestWeight = kCells;
    for (uint32_t l = 1; l < m; ++l) {
        const double w = (l * period - from[l]) / step[l];
        work.weight[l] =
            step[l] > 0 && std::fabs(w) <= kLargestWeight ? static_cast<float>(w) : 0.0f;
    }
}

// Resamples one row with the plan of m samples: out[0] = in[1], out[l] by
// the plan.
void resampleRow(const float* in, float* out, uint32_t m, const CorrectionWork& work) {
    out[0] = in[1];
    for (uint32_t l = 1; l < m; ++l) {
        const uint32_t k = work.index[l];
        out[l] = in[k - 1] + (in[k] - in[k - 1]) * work.weight[l];
    }
}

// The eight inputs share the plan: their samples are resampled eight at a
// time, one sample of every input in two four-lane vectors.  The rows are
// turned into that order (transposed four by four) on the way in, and back
// on the way out.
// Rows of the eight inputs (kRowStride apart) to work.bySample[j][c].
void inputsBySample(const float* rows, uint32_t m, CorrectionWork& work) {
    uint32_t j = 0;
    for (; j + 4 <= m; j += 4) {
        for (unsigned half = 0; half < kInputChannels; half += 4) {
            const float* r = rows + half * kRowStride + j;
            Float4 a = load4(r), b = load4(r + kRowStride), c = load4(r + 2 * kRowStride),
                   d = load4(r + 3 * kRowStride);
            transpose4(a, b, c, d);
            store4(&work.bySample[j][half], a);
            store4(&work.bySample[j + 1][half], b);
            store4(&work.bySample[j + 2][half], c);
            store4(&work.bySample[j + 3][half], d);
        }
    }
    for (; j < m; ++j)
        for (unsigned c = 0; c < kInputChannels; ++c)
            work.bySample[j][c] = rows[c * kRowStride + j];
}

// Output l of the eight inputs, as two vectors.
inline void resampledInputs(const CorrectionWork& work, uint32_t l, Float4* low, Float4* high) {
    const uint32_t k = work.index[l];
    const float w = work.weight[l];
    const Float4 lowBefore = load4(&work.bySample[k - 1][0]);
    const Float4 highBefore = load4(&work.bySample[k - 1][4]);
    *low = lowBefore + (load4(&work.bySample[k][0]) - lowBefore) * w;
    *high = highBefore + (load4(&work.bySample[k][4]) - highBefore) * w;
}

// Resamples the eight inputs from their rows at `in` to the rows `out`.
void resampleInputs(const float* in, float* const out[kInputChannels], uint32_t m,
                    CorrectionWork& work) {
    inputsBySample(in, m, work);
    for (unsigned c = 0; c < kInputChannels; ++c) out[c][0] = work.bySample[1][c];
    uint32_t l = 1;
    for (; l + 4 <= m; l += 4) {
        Float4 low[4], high[4];
        for (uint32_t i = 0; i < 4; ++i) resampledInputs(work, l + i, &low[i], &high[i]);
        transpose4(low[0], low[1], low[2], low[3]);
        transpose4(high[0], high[1], high[2], high[3]);
        for (unsigned c = 0; c < 4; ++c) {
            store4(out[c] + l, low[c]);
            store4(out[c + 4] + l, high[c]);
        }
    }
    for (; l < m; ++l) {
        Float4 low, high;
        resampledInputs(work, l, &low, &high);
        for (unsigned c = 0; c < 4; ++c) {
            out[c][l] = low[c];
            out[c + 4][l] = high[c];
        }
    }
}

// The eight inputs, whose rows are always in the same area, are resampled
// together, into their destinations or the other area; the trigger channel
// is resampled over its own samples, which are fewer when the group's size
// is not a multiple of 24 words.
void resampleGroup(const DRS4CorrectionTable& table, double period, GroupSamples& group,
                   CorrectionWork& work) {
    auto target = [&group](unsigned c) {
        if (group.destination[c] != nullptr) return group.destination[c];
        return group.samples[c] == group.area[0][c] ? group.area[1][c] : group.area[0][c];
    };
    const uint32_t m = std::min(group.count[0], kCells);
    if (m >= 2) {
        for (unsigned c = 0; c < kInputChannels; ++c) group.samples[c][0] = group.samples[c][1];
        planResampling(table.timeCorrection, group.startCell, m, period, work);
        float* out[kInputChannels];
        for (unsigned c = 0; c < kInputChannels; ++c) out[c] = target(c);
        resampleInputs(group.samples[0], out, m, work);
        for (unsigned c = 0; c < kInputChannels; ++c) group.samples[c] = out[c];
    }
    const uint32_t n = std::min(group.count[kTriggerChannel], kCells);
    if (n < 2) return;
    if (n != m) planResampling(table.timeCorrection, group.startCell, n, period, work);
    group.samples[kTriggerChannel][0] = group.samples[kTriggerChannel][1];
    float* out = target(kTriggerChannel);
    resampleRow(group.samples[kTriggerChannel], out, n, work);
    group.samples[kTriggerChannel] = out;
}

}  // namespace

void decodeCellPage(const uint8_t (&page)[kFlashPageBytes], int16_t* offsets) {
    constexpr uint8_t kEscape = 0x7F;
    constexpr size_t kExtensionWords = 4;
    int16_t extension[kExtensionWords];
    for (size_t w = 0; w < kExtensionWords; ++w) {
        const auto word =
            static_cast<uint16_t>(page[kEntryBytes + 2 * w] | page[kEntryBytes + 2 * w + 1] << 8);
        extension[w] = word == 0 ? int16_t{127} : static_cast<int16_t>(word);
    }
    size_t escapes = 0;
    for (size_t i = 0; i < kEntryBytes; ++i)
        offsets[i] = page[i] == kEscape ? extension[escapes++ % kExtensionWords]
                                        : static_cast<int8_t>(page[i]);
}

double samplePeriodNs(unsigned frequency) {
    switch (frequency) {
        case 1:
            return 0.4;
        case 2:
            return 1.0;
        default:
            return 0.2;
    }
}

void rawToFloats(GroupSamples& group) {
    for (unsigned c = 0; c < kGroupChannels; ++c) {
        if (group.destination[c] != nullptr) group.samples[c] = group.destination[c];
        float* s = group.samples[c];
        const uint32_t n = std::min(group.count[c], kCells);
        for (uint32_t j = 0; j < n; ++j) s[j] = group.raw[c][j];
    }
}

void correctGroup(const DRS4CorrectionTable& table, double samplePeriod, GroupSamples& group,
                  CorrectionWork& work) {
    subtractOffsets(table, group);
    for (unsigned c = 0; c < kGroupChannels; ++c)
        if (group.count[c] >= 2) group.samples[c][0] = group.samples[c][1];
    removeSpikes(group);
    resampleGroup(table, samplePeriod, group, work);
}

}  // namespace wavecore::drs4

using namespace wavecore;
using namespace wavecore::drs4;

extern "C" {

int Holly_LoadCorrectionTables(int handle, DRS4CorrectionTable* table, uint32_t group,
                               int frequency) {
    if (table == nullptr || group >= QARN_DGTZ_HOLLY_GROUPS || !validFrequency(frequency))
        return QARN_DGTZ_InvalidParam;
    return loadTable(boardRecord(handle), group, frequency, table);
}

// A table that fails to load leaves its frequency without corrections: its
// tables may now be partly those of the new load.
QARN_DGTZ_ErrorCode QARN_DGTZ_LoadDRS4CorrectionData(int handle,
                                                     QARN_DGTZ_DRS4Frequency frequency) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    DigitizerEntry& board = boardRecord(handle);
    if (isDppFirmware(board) || !isHolly(board)) return QARN_DGTZ_FunctionNotAllowed;
    const int f = static_cast<int>(frequency);
    if (!validFrequency(f)) return QARN_DGTZ_InvalidParam;
    for (uint32_t g = 0; g < groupsOf(board); ++g) {
        if (int c = loadTable(board, g, f, &board.DrsCorrectionTables[g][f]); c != 0) {
            board.CorrectionLoaded[f] = 0;
            board.CorrectionInUse[f] = 0;
            return code(c);
        }
    }
    board.CorrectionLoaded[f] = 1;
    board.CorrectionInUse[f] = 1;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetCorrectionTables(int handle, int frequency, void* destination) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    DigitizerEntry& board = boardRecord(handle);
    if (isDppFirmware(board)) return QARN_DGTZ_FunctionNotAllowed;
    if (!validFrequency(frequency) || destination == nullptr) return QARN_DGTZ_InvalidParam;
    if (!isHolly(board)) return QARN_DGTZ_FunctionNotAllowed;
    auto* out = static_cast<uint8_t*>(destination);
    for (uint32_t g = 0; g < groupsOf(board); ++g) {
        DRS4CorrectionTable& table = board.DrsCorrectionTables[g][frequency];
        // Tables that are not loaded are not in use either, so the decoder
        // never reads one while it is being filled here.
        if (!board.CorrectionLoaded[frequency])
            if (int c = loadTable(board, g, frequency, &table); c != 0) return code(c);
        storeLittleEndian(table, out + size_t{QARN_DGTZ_DRS4_TABLE_BYTES} * g);
    }
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_EnableDRS4Correction(int handle) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    DigitizerEntry& board = boardRecord(handle);
    if (isDppFirmware(board) || !isHolly(board)) return QARN_DGTZ_FunctionNotAllowed;
    for (unsigned f = 0; f < kFrequencies; ++f)
        board.CorrectionInUse[f] = board.CorrectionLoaded[f];
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_DisableDRS4Correction(int handle) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    DigitizerEntry& board = boardRecord(handle);
    if (isDppFirmware(board) || !isHolly(board)) return QARN_DGTZ_FunctionNotAllowed;
    for (unsigned f = 0; f < kFrequencies; ++f) board.CorrectionInUse[f] = 0;
    return QARN_DGTZ_Success;
}

}  // extern "C"
