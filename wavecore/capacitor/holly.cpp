// Holly boards: DRS4 switched-capacitor digitizers.  The 32 inputs (16 on
// desktop and NIM units) form groups of eight, one DRS4 chip each; every
// group also records a trigger channel (the fast trigger input) and carries
// its own flash with the chip's correction tables.  Samples leave the board
// as packed 12-bit values and are decoded into floats, corrected with the
// tables when the client has loaded and enabled them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "acquisition_rules.hpp"
#include "board.hpp"
#include "decoding.hpp"
#include "drs4_correction.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

QARN_DGTZ_ErrorCode code(int value) {
    return static_cast<QARN_DGTZ_ErrorCode>(value);
}

constexpr uint32_t kGroups = QARN_DGTZ_HOLLY_GROUPS;
constexpr uint32_t kChannelsPerGroup = 8;

// Registers of the Holly boards.
constexpr uint32_t kSamplingFrequencyWrite = 0x80D8;  // broadcast to every group
constexpr uint32_t kSamplingFrequencyRead = 0x10D8;   // group 0's copy
constexpr uint32_t kGroupPostTrigger = 0x1014;        // group n's copy of 0x8114
constexpr uint32_t kGroupDcOffset = 0x1098;  // bits 18..16 channel in the group, 15..0 value
constexpr uint32_t kDcOffsetChannelShift = 16;
constexpr uint32_t kDcOffsetValueBits = 0xFFFF;
constexpr uint32_t kDcOffsetReadSelect = 0x10A4;  // channel whose offset 0x1n98 reads back
constexpr uint32_t kFastTriggerThreshold = 0x10D4;
constexpr uint32_t kFastTriggerDcOffset = 0x10DC;
constexpr uint32_t kBufferOrganizationValue = 10;

// Board configuration bits.
constexpr uint32_t kFastTriggerDigitizing = 1u << 11;
constexpr uint32_t kFastTriggerAcquisition = 1u << 12;
constexpr uint32_t kOutputSelectShift = 28;  // bits 31..28: what the outputs show
constexpr uint32_t kOutputSelectMask = 0xFu << kOutputSelectShift;
// Front panel I/O control bits of the output modes.
constexpr uint32_t kIoBit16 = 1u << 16;
constexpr uint32_t kIoBit17 = 1u << 17;
constexpr uint32_t kIoBit18 = 1u << 18;
constexpr uint32_t kIoBit19 = 1u << 19;

// Record lengths in samples, by the code of the custom size register.
constexpr uint32_t kRecordLengths[] = {1024, 520, 256, 136};

// Post-trigger factor of each sampling frequency code (0: 5 GS/s, 1: 2.5
// GS/s, 2: 1 GS/s): the register counts p x R x P / 850,000.
constexpr uint32_t kPostTriggerFactors[] = {200, 400, 1000};
constexpr double kPostTriggerDivisor = 8500;

// One event of four full groups (header, 3072 + 384 data words, tag).
constexpr uint32_t kLargestEventBytes = 55344;

int lengthOfCode(uint32_t code, uint32_t* samples) {
    if (code >= std::size(kRecordLengths)) return QARN_DGTZ_InvalidParam;
    *samples = kRecordLengths[code];
    return 0;
}

// The record length the post-trigger arithmetic needs: 0, -1, or -3 when
// the custom size register holds no length code.
int recordLength(int handle, uint32_t* samples) {
    uint32_t value = 0;
    if (COMMON_Read32(handle, reg::kCustomSize, &value) != 0) return QARN_DGTZ_CommError;
    return lengthOfCode(value, samples);
}

// The post-trigger factor of the current sampling frequency: 0, -1, or -31
// for a code outside the table.
int postTriggerFactor(int handle, uint32_t* factor) {
    uint32_t value = 0;
    if (COMMON_Read32(handle, kSamplingFrequencyRead, &value) != 0) return QARN_DGTZ_CommError;
    if (value >= std::size(kPostTriggerFactors)) return QARN_DGTZ_InvalidSamplingFrequency;
    *factor = kPostTriggerFactors[value];
    return 0;
}

// Channel numbers come from callers: a channel the board does not have
// would address registers outside its groups.
bool channelOutOfGroups(int handle, uint32_t channel) {
    return channelOutOfRange(boardRecord(handle), channel);
}

// The group registers exist for the four groups the chip layout has.
bool groupOutOfRange(uint32_t group) {
    return group >= kGroups;
}

int writeGroupRegister(int handle, uint32_t channel0Address, uint32_t group, uint32_t value) {
    if (groupOutOfRange(group)) return QARN_DGTZ_InvalidParam;
    return COMMON_TraslateErrorCode(
        COMMON_Write32(handle, reg::channelRegister(channel0Address, group), value));
}

int readGroupRegister(int handle, uint32_t channel0Address, uint32_t group, uint32_t* value) {
    if (groupOutOfRange(group)) return QARN_DGTZ_InvalidParam;
    if (value == nullptr) return QARN_DGTZ_InvalidParam;
    return COMMON_TraslateErrorCode(
        COMMON_Read32(handle, reg::channelRegister(channel0Address, group), value));
}

// Output signal modes: what the front panel I/O control and the board
// configuration's output selection hold for each.
int setOutputSelection(int handle, uint32_t selection) {
    return COMMON_WriteRegisterBitMask(handle, reg::kBoardConfig, selection << kOutputSelectShift,
                                       kOutputSelectMask);
}

constexpr int kOutputSignalModes = 8;

// Programs a valid mode (0..7): 0, or -1 at the first failed access.
int applyOutputSignalMode(int handle, int mode) {
    auto io = [handle](bool set, uint32_t bits) {
        return set ? COMMON_SetRegisterBitMask(handle, reg::kFrontPanelIo, bits)
                   : COMMON_ClearRegisterBitMask(handle, reg::kFrontPanelIo, bits);
    };
    int result = 0;
    switch (mode) {
        case 0:
            result = io(false, kIoBit16 | kIoBit17);
            if (result == 0) result = setOutputSelection(handle, 0);
            break;
        case 4:
            result = io(true, kIoBit18);
            if (result == 0) result = io(true, kIoBit16);
            break;
        case 5:
            result = io(false, kIoBit18 | kIoBit19);
            if (result == 0) result = io(true, kIoBit16);
            break;
        default: {  // 1, 2, 3 select themselves, 6 selects 4, 7 selects 0
            const uint32_t selection = mode == 6 ? 4 : mode == 7 ? 0 : static_cast<uint32_t>(mode);
            result = io(true, kIoBit17);
            if (result == 0) result = setOutputSelection(handle, selection);
            break;
        }
    }
    return result == 0 ? 0 : QARN_DGTZ_CommError;
}

// ---------------------------------------------------------------------------
// Event records

HollyEvent* newHollyEvent() {
    return static_cast<HollyEvent*>(std::calloc(1, sizeof(HollyEvent)));
}

int freeHollyEventRecord(void** record) {
    auto* event = static_cast<HollyEvent*>(*record);
    *record = nullptr;
    return COMMON_FreeHollyEvent(&event);
}

using decoding::BodyReader;
using decoding::EventHeader;
using drs4::GroupSamples;

constexpr uint32_t kGroupMaskBits = 0xF;  // header word 1 bits 3..0

// Group header fields.
constexpr uint32_t kDataWordsMask = 0xFFF;      // S: words of the eight inputs
constexpr uint32_t kTriggerPresent = 1u << 12;  // the trigger channel follows
constexpr uint32_t kTriggerWordsShift = 3;      // T = S / 8, bits 11..3
constexpr uint32_t kTriggerWordsMask = 0x1FF;
constexpr uint32_t kFrequencyShift = 16;  // bits 17..16
constexpr uint32_t kFrequencyMask = 0x3;
constexpr uint32_t kStartCellShift = 20;  // bits 29..20
constexpr uint32_t kStartCellMask = 0x3FF;
constexpr uint32_t kTimeTagMask = 0x3FFFFFFF;

constexpr size_t kTripleBytes = 12;  // one sample of each of the eight inputs
constexpr uint32_t kSampleBits = 12;

// Sample j of every input lies in triple j, read as one 96-bit
// little-endian number: input c at bits 12c .. 12c + 11.
void unpackInputs(const uint8_t* data, uint32_t samples, GroupSamples& group) {
    for (uint32_t j = 0; j < samples; ++j, data += kTripleBytes) {
        const uint64_t low = decoding::loadDoubleWord(data);  // bits 0..63
        const uint32_t high = decoding::loadWord(data + 8);   // bits 64..95
        group.raw[0][j] = static_cast<uint16_t>(low & 0xFFF);
        group.raw[1][j] = static_cast<uint16_t>((low >> 12) & 0xFFF);
        group.raw[2][j] = static_cast<uint16_t>((low >> 24) & 0xFFF);
        group.raw[3][j] = static_cast<uint16_t>((low >> 36) & 0xFFF);
        group.raw[4][j] = static_cast<uint16_t>((low >> 48) & 0xFFF);
        group.raw[5][j] = static_cast<uint16_t>(((low >> 60) | (high << 4)) & 0xFFF);
        group.raw[6][j] = static_cast<uint16_t>((high >> 8) & 0xFFF);
        group.raw[7][j] = static_cast<uint16_t>((high >> 20) & 0xFFF);
    }
}

// The trigger channel is a continuous little-endian stream of 12-bit
// samples: sample m at bits 12m .. 12m + 11, two bytes holding each.
void unpackTrigger(const uint8_t* stream, uint32_t samples, uint16_t* out) {
    for (uint32_t m = 0; m < samples; ++m) {
        const uint32_t bit = m * kSampleBits;
        const uint8_t* at = stream + bit / 8;
        const uint32_t pair = at[0] | uint32_t{at[1]} << 8;
        out[m] = static_cast<uint16_t>((pair >> (bit % 8)) & 0xFFF);
    }
}

// Reads group g's words into the work area: header, S words of the inputs,
// T words of the trigger channel, the time tag word.  -21 for a group that
// leaves the event or holds more than a ring of samples.
int readGroup(BodyReader& reader, GroupSamples& group, uint32_t* timeTag) {
    uint32_t header = 0;
    if (!reader.readWord(&header)) return QARN_DGTZ_InvalidEvent;
    const uint32_t dataWords = header & kDataWordsMask;
    const uint32_t triggerWords =
        header & kTriggerPresent ? (header >> kTriggerWordsShift) & kTriggerWordsMask : 0;
    const uint32_t samples = dataWords / 3;
    const uint32_t triggerSamples = triggerWords * 32 / kSampleBits;
    if (samples > drs4::kCells || triggerSamples > drs4::kCells) return QARN_DGTZ_InvalidEvent;
    const uint8_t* data = reader.take(size_t{dataWords} * 4);
    const uint8_t* trigger = reader.take(size_t{triggerWords} * 4);
    uint32_t tag = 0;
    if (data == nullptr || trigger == nullptr || !reader.readWord(&tag))
        return QARN_DGTZ_InvalidEvent;

    group.useFirstArea();
    group.startCell = (header >> kStartCellShift) & kStartCellMask;
    group.frequency = (header >> kFrequencyShift) & kFrequencyMask;
    for (unsigned c = 0; c < drs4::kInputChannels; ++c) group.count[c] = samples;
    group.count[drs4::kTriggerChannel] = triggerSamples;
    unpackInputs(data, samples, group);
    unpackTrigger(trigger, triggerSamples, group.raw[drs4::kTriggerChannel]);
    *timeTag = tag & kTimeTagMask;
    return 0;
}

// The record a Holly decoder fills.  A caller's pointer holding null asks
// for a new record, handed out only on success; a pointer holding a record
// has its arrays filled up to their capacities (arrays the library did not
// allocate hold nothing, and a channel that had samples for one gives -19).
class HollyRecordBuilder {
  public:
    explicit HollyRecordBuilder(void** caller) : caller_(caller) {}
    ~HollyRecordBuilder() {
        if (allocating_ && record_ != nullptr) COMMON_FreeHollyEvent(&record_);
    }
    HollyRecordBuilder(const HollyRecordBuilder&) = delete;
    HollyRecordBuilder& operator=(const HollyRecordBuilder&) = delete;

    int start() {
        allocating_ = *caller_ == nullptr;
        record_ = allocating_ ? newHollyEvent() : static_cast<HollyEvent*>(*caller_);
        return record_ == nullptr ? QARN_DGTZ_OutOfMemory : 0;
    }

    // A group not in the event: no samples, and no arrays in a new record.
    void absent(unsigned g) {
        HollyGroup& group = record_->groups[g];
        record_->groupPresent[g] = 0;
        for (auto& size : group.channelSize) size = 0;
    }

    // The arrays of group g for the samples the work area holds: new ones
    // in allocating mode, the caller's otherwise.  Arrays with room for all
    // the samples become their destinations.
    int prepare(unsigned g, GroupSamples& samples) {
        HollyGroup& group = record_->groups[g];
        for (unsigned c = 0; c < drs4::kGroupChannels; ++c) {
            const uint32_t produced = samples.count[c];
            if (allocating_) {
                group.channelData[c] =
                    static_cast<float*>(allocateSamples(produced, sizeof(float)));
                if (group.channelData[c] == nullptr) return QARN_DGTZ_OutOfMemory;
                capacity_[g][c] = produced;
            } else {
                capacity_[g][c] = sampleCapacity(group.channelData[c]);
            }
            if (produced > 0 && capacity_[g][c] >= produced)
                samples.destination[c] = group.channelData[c];
        }
        return 0;
    }

    // The samples, where they are not in their arrays already, up to each
    // array's capacity.
    void store(unsigned g, const GroupSamples& samples, uint32_t timeTag) {
        HollyGroup& group = record_->groups[g];
        record_->groupPresent[g] = 1;
        group.triggerTimeTag = timeTag;
        group.startIndexCell = static_cast<uint16_t>(samples.startCell);
        for (unsigned c = 0; c < drs4::kGroupChannels; ++c) {
            const uint32_t produced = samples.count[c];
            const size_t capacity = capacity_[g][c];
            const auto stored = static_cast<uint32_t>(std::min<size_t>(produced, capacity));
            if (stored > 0 && samples.samples[c] != group.channelData[c])
                std::memcpy(group.channelData[c], samples.samples[c], stored * sizeof(float));
            group.channelSize[c] = stored;
            if (produced > 0 && capacity == 0) channelWithoutArray_ = true;
        }
    }

    int finish(int result) {
        if (allocating_) {
            if (result == 0) {
                *caller_ = record_;
                record_ = nullptr;
            }
        } else if (result == 0 && channelWithoutArray_) {
            result = QARN_DGTZ_InvalidBuffer;
        }
        return result;
    }

  private:
    void** caller_;
    HollyEvent* record_ = nullptr;
    bool allocating_ = false;
    bool channelWithoutArray_ = false;
    size_t capacity_[kGroups][drs4::kGroupChannels] = {};
};

// The work areas of a decoding (over 100 KiB), made once per thread: a
// decoder handing out events at a high rate should not map and clear them
// for every event.
struct DecodingWork {
    GroupSamples group;
    drs4::CorrectionWork correction;
};

DecodingWork* decodingWork() {
    thread_local std::unique_ptr<DecodingWork> work;
    if (!work) work.reset(new (std::nothrow) DecodingWork);
    return work.get();
}

// The groups present in the event follow each other in group order.
int decodeHollyEvent(const char* event, const DRS4CorrectionSet* corrections, void** record) {
    if (record == nullptr) return QARN_DGTZ_InvalidParam;
    EventHeader header;
    if (int c = decoding::readHeader(event, &header); c != 0) return c;
    const uint32_t mask = header.words[1] & kGroupMaskBits;
    if (mask == 0) return QARN_DGTZ_InvalidEvent;

    DecodingWork* work = decodingWork();
    if (work == nullptr) return QARN_DGTZ_OutOfMemory;
    HollyRecordBuilder builder(record);
    if (int c = builder.start(); c != 0) return builder.finish(c);
    BodyReader reader(header);
    for (unsigned g = 0; g < kGroups; ++g) {
        if ((mask >> g & 1) == 0) {
            builder.absent(g);
            continue;
        }
        uint32_t timeTag = 0;
        if (int c = readGroup(reader, work->group, &timeTag); c != 0) return builder.finish(c);
        if (int c = builder.prepare(g, work->group); c != 0) return builder.finish(c);
        // Frequency code 3 has no tables: such a group stays uncorrected.
        const uint32_t f = work->group.frequency;
        const DRS4CorrectionTable* table =
            corrections != nullptr && f < drs4::kFrequencies ? corrections->tables[g][f] : nullptr;
        if (table != nullptr)
            drs4::correctGroup(*table, drs4::samplePeriodNs(f), work->group, work->correction);
        else
            drs4::rawToFloats(work->group);
        builder.store(g, work->group, timeTag);
    }
    return builder.finish(0);
}

}  // namespace

const FamilyOps kHollyOps = {
    .name = "Holly",
    .setRecordLength = Holly_SetRecordLength,
    .getRecordLength = Holly_GetRecordLength,
    .setPostTriggerSize = Holly_SetPostTriggerSize,
    .getPostTriggerSize = Holly_GetPostTriggerSize,
    .mallocReadoutBuffer = Holly_MallocReadoutBuffer,
    .allocateEvent = Holly_AllocateEvent,
    .decodeEvent = Holly_DecodeEvent,
    .freeEvent = freeHollyEventRecord,
    .setChannelDCOffset = Holly_SetChannelDCOffset,
    .getChannelDCOffset = Holly_GetChannelDCOffset,
};

}  // namespace wavecore

using namespace wavecore;

namespace {

bool isHolly(int handle) {
    return boardRecord(handle).FamilyCode == QARN_DGTZ_FAMILY_HOLLY;
}

// The sampling frequency calls also refuse boards running pulse-processing
// firmware.
bool hollyWithStandardFirmware(int handle) {
    return isHolly(handle) && !isDppFirmware(boardRecord(handle));
}

// The group functions of the generic interface check the group against the
// board's groups.
QARN_DGTZ_ErrorCode groupCall(int handle, uint32_t group, int (*function)(int, uint32_t, uint32_t),
                              uint32_t value) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (!isHolly(handle)) return QARN_DGTZ_FunctionNotAllowed;
    if (group >= static_cast<uint32_t>(boardRecord(handle).Groups)) return QARN_DGTZ_InvalidParam;
    return code(function(handle, group, value));
}

QARN_DGTZ_ErrorCode groupRead(int handle, uint32_t group, int (*function)(int, uint32_t, uint32_t*),
                              uint32_t* value) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (!isHolly(handle)) return QARN_DGTZ_FunctionNotAllowed;
    if (value == nullptr || group >= static_cast<uint32_t>(boardRecord(handle).Groups))
        return QARN_DGTZ_InvalidParam;
    return code(function(handle, group, value));
}

// Only Holly boards have the output signal modes; the charge-integration
// firmware of Alder boards refuses them, every other board has not got them
// yet.
template <class Mode>
QARN_DGTZ_ErrorCode routeOutputSignalMode(int handle, int (*hollyFunction)(int, Mode), Mode mode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (isHolly(handle)) return code(hollyFunction(handle, mode));
    const DigitizerEntry& board = boardRecord(handle);
    if (board.FamilyCode == QARN_DGTZ_FAMILY_ALDER && board.FirmwareCode == firmware::kAlderCi)
        return QARN_DGTZ_FunctionNotAllowed;
    return QARN_DGTZ_NotYetImplemented;
}

}  // namespace

extern "C" {

int COMMON_FreeHollyEvent(HollyEvent** event) {
    if (event == nullptr || *event == nullptr) return 0;
    for (HollyGroup& group : (*event)->groups) {
        for (float*& data : group.channelData) {
            freeSamples(data);
            data = nullptr;
        }
    }
    std::free(*event);
    *event = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// Record length and post-trigger

int Holly_SetRecordLength(int handle, uint32_t samples) {
    const auto* found = std::find(std::begin(kRecordLengths), std::end(kRecordLengths), samples);
    if (found == std::end(kRecordLengths)) return QARN_DGTZ_InvalidParam;
    const auto lengthCode = static_cast<uint32_t>(found - std::begin(kRecordLengths));
    if (COMMON_Write32(handle, reg::kCustomSize, lengthCode) != 0 ||
        COMMON_Write32(handle, reg::kBufferOrganization, kBufferOrganizationValue) != 0)
        return QARN_DGTZ_CommError;
    return 0;
}

// A register holding no length code leaves the output as it was.
int Holly_GetRecordLength(int handle, uint32_t* samples) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t value = 0;
    if (COMMON_Read32(handle, reg::kCustomSize, &value) != 0) return QARN_DGTZ_CommError;
    lengthOfCode(value, samples);
    return 0;
}

// The post-trigger register counts in units that depend on the sample
// period: ceil(p x R x P / 100 / 8500).  The product fits 32 bits (at most
// 100 x 1024 x 1000).
int Holly_SetPostTriggerSize(int handle, uint8_t percent) {
    uint32_t length = 0, factor = 0;
    if (int c = recordLength(handle, &length); c != 0) return c;
    if (int c = postTriggerFactor(handle, &factor); c != 0) return c;
    const uint32_t product = uint32_t{percent} * length * factor;
    const auto value =
        static_cast<uint32_t>(std::ceil(double(product) / 100 / kPostTriggerDivisor));
    return COMMON_TraslateErrorCode(COMMON_Write32(handle, reg::kPostTrigger, value));
}

// Every group holds a copy of the post-trigger register; the first that
// answers is read.
int Holly_GetPostTriggerSize(int handle, uint8_t* percent) {
    if (percent == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t length = 0, factor = 0;
    if (int c = recordLength(handle, &length); c != 0) return c;
    if (int c = postTriggerFactor(handle, &factor); c != 0) return c;
    for (uint32_t g = 0; g < kGroups; ++g) {
        uint32_t value = 0;
        if (COMMON_Read32(handle, reg::channelRegister(kGroupPostTrigger, g), &value) != 0)
            continue;
        *percent = clampedPercent(
            std::trunc(double(value) * (100 * kPostTriggerDivisor) / (double(factor) * length)));
        return 0;
    }
    return QARN_DGTZ_CommError;
}

// ---------------------------------------------------------------------------
// Readout buffer and records

int Holly_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    if (bytes == nullptr) return QARN_DGTZ_InvalidParam;
    *bytes = 0;
    uint32_t events = 0;
    if (QARN_DGTZ_GetMaxNumEventsBLT(handle, &events) != 0) return QARN_DGTZ_CommError;
    return storeBufferSize(uint64_t{events} * kLargestEventBytes, bytes);
}

// Nine arrays of R floats for every enabled group.
int Holly_AllocateEvent(int handle, void** event) {
    if (event == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t length = 0, groups = 0;
    if (QARN_DGTZ_GetRecordLength(handle, &length, 0) != 0) return QARN_DGTZ_CommError;
    if (QARN_DGTZ_GetGroupEnableMask(handle, &groups) != 0) return QARN_DGTZ_CommError;
    HollyEvent* record = newHollyEvent();
    if (record == nullptr) return QARN_DGTZ_OutOfMemory;
    for (uint32_t g = 0; g < kGroups; ++g) {
        if ((groups >> g & 1) == 0) continue;
        for (float*& data : record->groups[g].channelData) {
            data = static_cast<float*>(allocateSamples(length, sizeof(float)));
            if (data == nullptr) {
                COMMON_FreeHollyEvent(&record);
                return QARN_DGTZ_OutOfMemory;
            }
        }
    }
    *event = record;
    return 0;
}

// Decodes with the tables of the frequencies whose correction is in use.
int Holly_DecodeEvent(int handle, const char* event, void** record) {
    const DigitizerEntry& board = boardRecord(handle);
    DRS4CorrectionSet corrections{};
    for (uint32_t f = 0; f < drs4::kFrequencies; ++f) {
        if (!board.CorrectionInUse[f]) continue;
        for (uint32_t g = 0; g < kGroups; ++g)
            corrections.tables[g][f] = &board.DrsCorrectionTables[g][f];
    }
    return decodeHollyEvent(event, &corrections, record);
}

int Holly_DecodeEventCorrected(const char* event, const DRS4CorrectionSet* corrections,
                               void** record) {
    return decodeHollyEvent(event, corrections, record);
}

// ---------------------------------------------------------------------------
// Channel and group settings

// The DC offset DACs of a group are loaded through its serial interface:
// bits 18..16 name the channel within the group.
int Holly_SetChannelDCOffset(int handle, uint32_t channel, uint32_t value) {
    if (channelOutOfGroups(handle, channel)) return QARN_DGTZ_InvalidChannel;
    const uint32_t group = channel / kChannelsPerGroup;
    if (int c = COMMON_WaitSPIFree(handle, group); c != 0) return c;
    const uint32_t word =
        (channel % kChannelsPerGroup) << kDcOffsetChannelShift | (value & kDcOffsetValueBits);
    return COMMON_TraslateErrorCode(
        COMMON_Write32(handle, reg::channelRegister(kGroupDcOffset, group), word));
}

int Holly_GetChannelDCOffset(int handle, uint32_t channel, uint32_t* value) {
    if (value == nullptr) return QARN_DGTZ_InvalidParam;
    if (channelOutOfGroups(handle, channel)) return QARN_DGTZ_InvalidChannel;
    const uint32_t group = channel / kChannelsPerGroup;
    if (int s = COMMON_Write32(handle, reg::channelRegister(kDcOffsetReadSelect, group),
                               channel % kChannelsPerGroup);
        s != 0)
        return COMMON_TraslateErrorCode(s);
    if (int c = COMMON_WaitSPIFree(handle, group); c != 0) return c;
    return COMMON_TraslateErrorCode(
        COMMON_Read32(handle, reg::channelRegister(kGroupDcOffset, group), value));
}

int Holly_SetOutputSignalMode(int handle, int mode) {
    if (mode < 0 || mode >= kOutputSignalModes) return QARN_DGTZ_InvalidChannel;
    return applyOutputSignalMode(handle, mode);
}

// Modes that the registers do not describe leave the output as it was.
int Holly_GetOutputSignalMode(int handle, int* mode) {
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t io = 0;
    if (COMMON_Read32(handle, reg::kFrontPanelIo, &io) != 0) return QARN_DGTZ_CommError;
    switch ((io >> 16) & 0x3) {
        case 0:
            *mode = 0;
            break;
        case 1: {
            const uint32_t high = (io >> 18) & 0x3;
            if (high == 1) *mode = 4;
            if (high == 0) *mode = 5;
            break;
        }
        case 2: {
            uint32_t config = 0;
            if (COMMON_Read32(handle, reg::kBoardConfig, &config) != 0) return QARN_DGTZ_CommError;
            static constexpr int kModesOfSelection[] = {7, 1, 2, 3, 6};
            const uint32_t selection = (config & kOutputSelectMask) >> kOutputSelectShift;
            if (selection < std::size(kModesOfSelection)) *mode = kModesOfSelection[selection];
            break;
        }
        default:
            break;
    }
    return 0;
}

int Holly_SetGroupFastTriggerThreshold(int handle, uint32_t group, uint32_t value) {
    return writeGroupRegister(handle, kFastTriggerThreshold, group, value);
}

int Holly_GetGroupFastTriggerThreshold(int handle, uint32_t group, uint32_t* value) {
    return readGroupRegister(handle, kFastTriggerThreshold, group, value);
}

int Holly_SetGroupFastTriggerDCOffset(int handle, uint32_t group, uint32_t value) {
    return writeGroupRegister(handle, kFastTriggerDcOffset, group, value);
}

int Holly_GetGroupFastTriggerDCOffset(int handle, uint32_t group, uint32_t* value) {
    return readGroupRegister(handle, kFastTriggerDcOffset, group, value);
}

// ---------------------------------------------------------------------------
// Entry points that serve Holly boards only

// The post-trigger register counts in units of the sample period, so the
// percentage is written again after the frequency changes.  When the
// current settings hold no valid frequency or length code there is no
// percentage to keep: the frequency is still set, and the post-trigger is
// left to the client.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetDRS4SamplingFrequency(int handle,
                                                       QARN_DGTZ_DRS4Frequency frequencyCode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (!hollyWithStandardFirmware(handle)) return QARN_DGTZ_FunctionNotAllowed;
    const auto frequency = static_cast<uint32_t>(frequencyCode);
    if (frequency >= std::size(kPostTriggerFactors)) return QARN_DGTZ_InvalidParam;
    uint32_t percent = 0;
    const int current = QARN_DGTZ_GetPostTriggerSize(handle, &percent);
    const bool keepPercent = current == 0;
    if (!keepPercent && current != QARN_DGTZ_InvalidSamplingFrequency &&
        current != QARN_DGTZ_InvalidParam)
        return QARN_DGTZ_CommError;
    if (COMMON_Write32(handle, kSamplingFrequencyWrite, frequency) != 0) return QARN_DGTZ_CommError;
    if (keepPercent && QARN_DGTZ_SetPostTriggerSize(handle, percent) != 0)
        return QARN_DGTZ_CommError;
    return QARN_DGTZ_Success;
}

// A register holding no frequency code leaves the output as it was.
QARN_DGTZ_ErrorCode QARN_DGTZ_GetDRS4SamplingFrequency(int handle,
                                                       QARN_DGTZ_DRS4Frequency* frequencyCode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (!hollyWithStandardFirmware(handle)) return QARN_DGTZ_FunctionNotAllowed;
    if (frequencyCode == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t value = 0;
    if (COMMON_Read32(handle, kSamplingFrequencyRead, &value) != 0) return QARN_DGTZ_CommError;
    if (value < std::size(kPostTriggerFactors))
        *frequencyCode = static_cast<QARN_DGTZ_DRS4Frequency>(value);
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetFastTriggerMode(int handle, QARN_DGTZ_TriggerMode mode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (!isHolly(handle)) return QARN_DGTZ_FunctionNotAllowed;
    if (mode == QARN_DGTZ_TRGMODE_EXTOUT_ONLY || mode == QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT)
        return QARN_DGTZ_InvalidParam;
    return code(switchRegisterBits(handle, reg::kBoardConfig, kFastTriggerAcquisition,
                                   mode == QARN_DGTZ_TRGMODE_ACQ_ONLY));
}

// Reads the bit on any board.
QARN_DGTZ_ErrorCode QARN_DGTZ_GetFastTriggerMode(int handle, QARN_DGTZ_TriggerMode* mode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t config = 0;
    if (COMMON_Read32(handle, reg::kBoardConfig, &config) != 0) return QARN_DGTZ_ReadRegisterFail;
    *mode =
        config & kFastTriggerAcquisition ? QARN_DGTZ_TRGMODE_ACQ_ONLY : QARN_DGTZ_TRGMODE_DISABLED;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetFastTriggerDigitizing(int handle, QARN_DGTZ_EnaDis enable) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (!isHolly(handle)) return QARN_DGTZ_FunctionNotAllowed;
    return code(switchRegisterBits(handle, reg::kBoardConfig, kFastTriggerDigitizing,
                                   enable != QARN_DGTZ_DISABLE));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetFastTriggerDigitizing(int handle, QARN_DGTZ_EnaDis* enable) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (!isHolly(handle)) return QARN_DGTZ_FunctionNotAllowed;
    if (enable == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t config = 0;
    if (COMMON_Read32(handle, reg::kBoardConfig, &config) != 0) return QARN_DGTZ_CommError;
    *enable = config & kFastTriggerDigitizing ? QARN_DGTZ_ENABLE : QARN_DGTZ_DISABLE;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupFastTriggerThreshold(int handle, uint32_t group,
                                                           uint32_t threshold) {
    return groupCall(handle, group, Holly_SetGroupFastTriggerThreshold, threshold);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupFastTriggerThreshold(int handle, uint32_t group,
                                                           uint32_t* threshold) {
    return groupRead(handle, group, Holly_GetGroupFastTriggerThreshold, threshold);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupFastTriggerDCOffset(int handle, uint32_t group,
                                                          uint32_t offset) {
    return groupCall(handle, group, Holly_SetGroupFastTriggerDCOffset, offset);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupFastTriggerDCOffset(int handle, uint32_t group,
                                                          uint32_t* offset) {
    return groupRead(handle, group, Holly_GetGroupFastTriggerDCOffset, offset);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetOutputSignalMode(int handle, int mode) {
    return routeOutputSignalMode(handle, Holly_SetOutputSignalMode, mode);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetOutputSignalMode(int handle, int* mode) {
    return routeOutputSignalMode(handle, Holly_GetOutputSignalMode, mode);
}

}  // extern "C"
