// Fir boards: eight-bit converters that can interleave pairs of channels in
// dual-edge sampling (DES) mode.  In DES mode the odd channels' converters
// sample the even channels' inputs on the other clock edge, so their
// baselines must match: switching DES on centres them first.
#include <algorithm>

#include "acquisition_rules.hpp"
#include "board.hpp"
#include "channel_settings.hpp"
#include "decoding.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

int firGeometry(int handle, BufferGeometry* geometry) {
    bool des = false;
    if (readDesMode(handle, &des) != 0) return QARN_DGTZ_CommError;
    *geometry = bufferGeometry(GeometryFamily::Fir, boardRecord(handle).MemorySizeCode, des);
    return 0;
}

// Samples per post-trigger unit: 8, or 16 in DES mode.
int firPostTriggerUnit(int handle, uint64_t* unit) {
    return desDependent(handle, 8, 16, unit);
}

// Baseline centring: the odd channels' DC offsets are moved in steps until
// the mean of a software-triggered event lies within half a count of 127.5,
// the middle of the eight-bit range.
constexpr uint32_t kOddChannelsOfFour = 0x0A;
constexpr uint32_t kOddChannelsOfEight = 0xAA;
constexpr uint64_t kLowestCentredMean = 127;   // 126.5 < mean
constexpr uint64_t kHighestCentredMean = 128;  // mean < 128.5
constexpr int64_t kDcOffsetStep = 100;
constexpr int64_t kLargestDcOffset = 0xFFFF;
constexpr int kDacSettleMs = 50;
constexpr int kMaxCentringRounds = 1310;
constexpr uint32_t kRecordChannels = 8;  // channels of an eight-bit event record

// Moves a channel's DC offset one step towards the centre.
int stepDcOffset(int handle, uint32_t channel, bool raise) {
    uint32_t offset = 0;
    if (int code = QARN_DGTZ_GetChannelDCOffset(handle, channel, &offset); code != 0) return code;
    const int64_t moved = static_cast<int64_t>(offset) + (raise ? kDcOffsetStep : -kDcOffsetStep);
    const auto clamped = static_cast<uint32_t>(std::clamp<int64_t>(moved, 0, kLargestDcOffset));
    if (int code = QARN_DGTZ_SetChannelDCOffset(handle, channel, clamped); code != 0) return code;
    dsleep(kDacSettleMs);
    return 0;
}

// Looks at the pending channels of one decoded event: a channel whose mean
// is centred leaves the pending set, the others are moved one step.  A
// channel without samples tells nothing and stays pending as it is.
int centrePendingChannels(int handle, uint32_t channels, const UINT8Event& event,
                          uint32_t* pending) {
    for (uint32_t ch = 1; ch < std::min(channels, kRecordChannels); ch += 2) {
        if (!(*pending & (1u << ch))) continue;
        const uint8_t* samples = event.channelData[ch];
        const size_t count = std::min<size_t>(event.channelSize[ch], sampleCapacity(samples));
        if (count == 0) continue;
        uint64_t sum = 0;
        for (size_t i = 0; i < count; ++i) sum += samples[i];
        const uint64_t mean = sum / count;
        if (mean >= kLowestCentredMean && mean <= kHighestCentredMean) {
            *pending &= ~(1u << ch);
            continue;
        }
        if (int code = stepDcOffset(handle, ch, mean > kHighestCentredMean); code != 0) return code;
    }
    return 0;
}

// One round: trigger, read and decode one event, centre from it.  The
// event record is released on every path.
int centringRound(int handle, uint32_t channels, char* buffer, uint32_t* pending) {
    uint32_t size = 0, events = 0;
    EventInfo info{};
    char* event = nullptr;
    if (int code = QARN_DGTZ_SendSWtrigger(handle); code != 0) return code;
    if (int code = QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size);
        code != 0)
        return code;
    if (int code = QARN_DGTZ_GetNumEvents(handle, buffer, size, &events); code != 0) return code;
    if (int code = QARN_DGTZ_GetEventInfo(handle, buffer, size, 0, &info, &event); code != 0)
        return code;

    void* record = nullptr;
    int code = QARN_DGTZ_DecodeEvent(handle, event, &record);
    if (code == 0 && record == nullptr) code = QARN_DGTZ_InvalidEvent;
    if (code == 0)
        code = centrePendingChannels(handle, channels, *static_cast<UINT8Event*>(record), pending);
    if (record != nullptr) {
        const int freed = QARN_DGTZ_FreeEvent(handle, &record);
        if (code == 0) code = freed;
    }
    return code;
}

// Enables the odd channels, makes sure the software trigger starts the
// acquisition and runs centring rounds until every odd channel is centred.
// Acquisition is left running with these settings.
int centreOddChannels(int handle, uint32_t channels, char* buffer) {
    uint32_t pending = channels == 4 ? kOddChannelsOfFour : kOddChannelsOfEight;
    if (int code = QARN_DGTZ_SetChannelEnableMask(handle, pending); code != 0) return code;
    QARN_DGTZ_TriggerMode trigger = QARN_DGTZ_TRGMODE_DISABLED;
    if (int code = QARN_DGTZ_GetSWTriggerMode(handle, &trigger); code != 0) return code;
    if (trigger != QARN_DGTZ_TRGMODE_ACQ_ONLY && trigger != QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT)
        if (int code = QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY); code != 0)
            return code;
    if (int code = QARN_DGTZ_SetAcquisitionMode(handle, QARN_DGTZ_ACQ_SOFTWARE); code != 0)
        return code;
    if (int code = QARN_DGTZ_SetMaxNumEventsBLT(handle, 1); code != 0) return code;
    if (int code = QARN_DGTZ_SWStartAcquisition(handle); code != 0) return code;

    for (int round = 0; round < kMaxCentringRounds; ++round) {
        if (int code = centringRound(handle, channels, buffer, &pending); code != 0) return code;
        if (pending == 0) return 0;
    }
    return QARN_DGTZ_CalibrationError;
}

// The DES bit of the board configuration.  In DES mode the board samples as
// its own model; without, as the Birch model of its form factor.  0 or the
// bit helper's code.
int switchDesMode(int handle, bool on) {
    DigitizerEntry& board = boardRecord(handle);
    if (int code = on ? COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, reg::kDesMode)
                      : COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, reg::kDesMode);
        code != 0)
        return code;
    board.Model = on ? board.HardwareModel : modelWithoutDes(board.HardwareModel);
    return 0;
}

// The record has one entry per input, at most eight.
unsigned recordEntries(int handle) {
    return static_cast<unsigned>(std::clamp(boardRecord(handle).Channels, 0, 8));
}

// Zero-suppressed data comes in channel pairs: record entry k holds the block
// of channel 2k, with 8-bit block lengths that count the suppressed words as
// well.  Suppressed samples read 0x00 with the threshold logic set, 0xFF
// without.  In DES mode a channel memory holds 2 x 4096 x 1024 samples.
decoding::ZsLayout zeroSuppressedLayout(int handle) {
    return {
        .format = {.lengthBits = 0xFF,
                   .packing = decoding::ZsPacking::Bytes8,
                   .lengthCountsSuppressedWords = true,
                   .maxChannelSamples = 2 * 4096 * 1024},
        .entries = recordEntries(handle),
        .channelStride = 2,
        .fillFromRegister = true,
        .fillWhenLogicSet = 0x00,
        .fillWhenLogicClear = 0xFF,
    };
}

}  // namespace

const FamilyOps kFirOps = {
    .name = "Fir",
    .setRecordLength = Fir_SetRecordLength,
    .getRecordLength = Fir_GetRecordLength,
    .setPostTriggerSize = Fir_SetPostTriggerSize,
    .getPostTriggerSize = Fir_GetPostTriggerSize,
    .mallocReadoutBuffer = Fir_MallocReadoutBuffer,
    .allocateEvent = Fir_AllocateEvent,
    .decodeEvent = Fir_DecodeEvent,
    .freeEvent = freeUINT8EventRecord,
    .setChannelEnableMask = Fir_SetChannelEnableMask,
    .setChannelSelfTrigger = Fir_SetChannelSelfTrigger,
    .getChannelSelfTrigger = Fir_GetChannelSelfTrigger,
    .setChannelDCOffset = Fir_SetChannelDCOffset,
    .getChannelDCOffset = Fir_GetChannelDCOffset,
    .setChannelTriggerThreshold = Fir_SetChannelTriggerThreshold,
    .getChannelTriggerThreshold = Fir_GetChannelTriggerThreshold,
    .setZeroSuppressionMode = Birch_SetZeroSuppressionMode,
    .setChannelZSParams = Fir_SetChannelZSParams,
    .getChannelZSParams = Fir_GetChannelZSParams,
    .setAnalogMonitor = Birch_SetAnalogMonitor,
    .getAnalogMonitor = Cedar_GetAnalogMonitor,
    .setDESMode = Fir_SetDESMode,
    .calibrate = Fir_Calibrate,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Fir_SetRecordLength(int handle, uint32_t samples) {
    return setBufferedRecordLength(handle, firGeometry, samples);
}

int Fir_GetRecordLength(int handle, uint32_t* samples) {
    return getBufferedRecordLength(handle, firGeometry, samples);
}

int Fir_SetPostTriggerSize(int handle, uint8_t percent) {
    uint64_t unit = 0;
    if (int code = firPostTriggerUnit(handle, &unit); code != 0) return code;
    return setPostTrigger(handle, Fir_GetRecordLength, [unit, percent](uint64_t length) {
        return length / unit * percent / 100;
    });
}

int Fir_GetPostTriggerSize(int handle, uint8_t* percent) {
    uint64_t unit = 0;
    if (int code = firPostTriggerUnit(handle, &unit); code != 0) return code;
    return getPostTrigger(
        handle, Fir_GetRecordLength, percent,
        [unit](double length, double value) { return value * double(unit) / length * 100; });
}

int Fir_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    return readoutBufferSize(handle, Fir_GetRecordLength, bytes,
                             [](uint64_t length) { return 8 * (8 * length + 138); });
}

// An array for every enabled channel, and for every entry that a
// zero-suppressed event fills: those put the block of channel 2k in entry k.
// Whether an event is suppressed shows only in its header, so a record made
// for the board's settings holds either kind.
int Fir_AllocateEvent(int handle, void** event) {
    if (event == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t length = 0, enabled = 0;
    if (Fir_GetRecordLength(handle, &length) != 0) return QARN_DGTZ_CommError;
    if (readEnabledChannels(handle, &enabled) != 0) return QARN_DGTZ_CommError;
    const unsigned entries = recordEntries(handle);
    enabled &= lowBitsMask(entries);
    uint32_t pairEntries = 0;
    for (unsigned k = 0; 2 * k < entries; ++k)
        if ((enabled >> (2 * k)) & 1) pairEntries |= 1u << k;
    return allocateUINT8Event(enabled | pairEntries, length, event);
}

// Eight channels at most; in DES mode only the sampling (even) channels may
// be enabled.
int Fir_SetChannelEnableMask(int handle, uint32_t mask) {
    if (mask > 0xFF) return QARN_DGTZ_InvalidParam;
    if (int code = COMMON_ValidateBitMask(handle, mask); code != 0) return code;
    return COMMON_TraslateErrorCode(COMMON_Write32(handle, reg::kChannelEnableMask, mask));
}

int Fir_SetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t value) {
    return Cedar_SetChannelTriggerThreshold(handle, channel, value);
}

int Fir_GetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t* value) {
    return Cedar_GetChannelTriggerThreshold(handle, channel, value);
}

// The full register is written: Fir boards take no range check here.
int Fir_SetChannelDCOffset(int handle, uint32_t channel, uint32_t value) {
    if (channelOutOfRange(boardRecord(handle), channel)) return QARN_DGTZ_InvalidChannel;
    return writeDcOffset(handle, channel, value);
}

int Fir_GetChannelDCOffset(int handle, uint32_t channel, uint32_t* value) {
    return Cedar_GetChannelDCOffset(handle, channel, value);
}

int Fir_SetChannelZSParams(int handle, uint32_t channel, QARN_DGTZ_ThresholdWeight weight,
                           int32_t threshold, int32_t samples) {
    return Cedar_SetChannelZSParams(handle, channel, weight, threshold, samples);
}

int Fir_GetChannelZSParams(int handle, uint32_t channel, QARN_DGTZ_ThresholdWeight* weight,
                           int32_t* threshold, int32_t* samples) {
    return Cedar_GetChannelZSParams(handle, channel, weight, threshold, samples);
}

// Fir routes every requested channel, enabled or not; in DES mode only the
// channels that sample may be requested.
int Fir_SetChannelSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask) {
    if (int code = COMMON_ValidateBitMask(handle, mask); code != 0) return code;
    return routeSelfTriggers(handle, mode, mask & 0xFF, mask & 0xFF);
}

int Fir_GetChannelSelfTrigger(int handle, uint32_t channel, QARN_DGTZ_TriggerMode* mode) {
    return Cedar_GetChannelSelfTrigger(handle, channel, mode);
}

// The odd converters are read out as channels of their own only while DES
// mode is off (in DES mode they sample the even inputs), so a board in DES
// mode leaves it for the centring and returns to it afterwards.  A failed
// centring leaves DES mode off, as a failed switch to DES mode does.
int Fir_Calibrate(int handle, int channels) {
    bool des = false;
    if (int status = readDesMode(handle, &des); status != 0)
        return COMMON_TraslateErrorCode(status);
    if (des) {
        if (int code = switchDesMode(handle, false); code != 0) return code;
    }
    char* buffer = nullptr;
    uint32_t bufferSize = 0;
    if (int code = QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &bufferSize); code != 0)
        return code;
    const int code =
        centreOddChannels(handle, static_cast<uint32_t>(std::max(channels, 0)), buffer);
    QARN_DGTZ_FreeReadoutBuffer(&buffer);
    if (code != 0 || !des) return code;
    return switchDesMode(handle, true);
}

// DES on: centre the odd channels, then switch.
int Fir_SetDESMode(int handle, int mode) {
    if (mode == 1) {
        if (int code = Fir_Calibrate(handle, boardRecord(handle).Channels); code != 0) return code;
        return switchDesMode(handle, true);
    }
    return switchDesMode(handle, false);
}

int Fir_DecodeEvent(int handle, const char* event, void** record) {
    decoding::EventHeader header;
    if (int code = decoding::readHeader(event, &header); code != 0) return code;
    if (header.zeroSuppressed())
        return decoding::decodeZeroSuppressed8(handle, header, record,
                                               zeroSuppressedLayout(handle));
    return decoding::decodePlain8(header, record, header.channelMask(), recordEntries(handle));
}

}  // extern "C"
