// Myrtle boards: ten-bit converters that interleave pairs of channels in
// dual-edge sampling (DES) mode, where only the odd channels sample.  Every
// change of the sampling mode is followed by a converter calibration.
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

int myrtleGeometry(int handle, BufferGeometry* geometry) {
    bool des = false;
    if (readDesMode(handle, &des) != 0) return QARN_DGTZ_CommError;
    *geometry = bufferGeometry(GeometryFamily::Myrtle, boardRecord(handle).MemorySizeCode, des);
    return 0;
}

// The post-trigger register counts units of 16 samples (32 in DES mode),
// and the board adds a latency of 4 units to what is programmed.
constexpr int64_t kPostTriggerLatency = 4;

int myrtlePostTriggerUnit(int handle, uint64_t* unit) {
    return desDependent(handle, 16, 32, unit);
}

constexpr uint32_t kStartCalibration = 2;
constexpr uint32_t kCalibrationIdle = 0;
constexpr uint32_t kCalibrationDone = 1u << 6;  // channel status

}  // namespace

const FamilyOps kMyrtleOps = {
    .name = "Myrtle",
    .setRecordLength = Myrtle_SetRecordLength,
    .getRecordLength = Myrtle_GetRecordLength,
    .setPostTriggerSize = Myrtle_SetPostTriggerSize,
    .getPostTriggerSize = Myrtle_GetPostTriggerSize,
    .mallocReadoutBuffer = Myrtle_MallocReadoutBuffer,
    .allocateEvent = Myrtle_AllocateEvent,
    .decodeEvent = Myrtle_DecodeEvent,
    .freeEvent = freeUINT16EventRecord,
    .setChannelEnableMask = Cedar_SetChannelEnableMask,
    .setChannelSelfTrigger = Cedar_SetChannelSelfTrigger,
    .getChannelSelfTrigger = Cedar_GetChannelSelfTrigger,
    .setChannelDCOffset = Cedar_SetChannelDCOffset,
    .getChannelDCOffset = Cedar_GetChannelDCOffset,
    .setChannelTriggerThreshold = Cedar_SetChannelTriggerThreshold,
    .getChannelTriggerThreshold = Cedar_GetChannelTriggerThreshold,
    .setAnalogMonitor = Birch_SetAnalogMonitor,
    .getAnalogMonitor = Cedar_GetAnalogMonitor,
    .setDESMode = Myrtle_SetDESMode,
    .calibrate = Myrtle_Calibrate,
    .zle = &kMyrtleZleOps,
    .evenChannelsIdleInDesMode = true,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Myrtle_SetRecordLength(int handle, uint32_t samples) {
    return setBufferedRecordLength(handle, myrtleGeometry, samples);
}

int Myrtle_GetRecordLength(int handle, uint32_t* samples) {
    return getBufferedRecordLength(handle, myrtleGeometry, samples);
}

// A share too small to cover the latency programs no delay at all.
int Myrtle_SetPostTriggerSize(int handle, uint8_t percent) {
    uint64_t unit = 0;
    if (int code = myrtlePostTriggerUnit(handle, &unit); code != 0) return code;
    return setPostTrigger(handle, Myrtle_GetRecordLength, [unit, percent](uint64_t length) {
        const int64_t units =
            static_cast<int64_t>(ceilDiv(length * percent, 100 * unit)) - kPostTriggerLatency;
        return units < 0 || static_cast<uint64_t>(units) > length ? uint64_t{0}
                                                                  : static_cast<uint64_t>(units);
    });
}

int Myrtle_GetPostTriggerSize(int handle, uint8_t* percent) {
    uint64_t unit = 0;
    if (int code = myrtlePostTriggerUnit(handle, &unit); code != 0) return code;
    return getPostTrigger(handle, Myrtle_GetRecordLength, percent,
                          [unit](double length, double value) {
                              return (value + kPostTriggerLatency) * 100 * double(unit) / length;
                          });
}

// Olive boards use this size as well, with Myrtle's record length.
int Myrtle_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    return readoutBufferSize(handle, Myrtle_GetRecordLength, bytes,
                             [](uint64_t length) { return 8 * (4 * (7 * length / 3) + 142); });
}

int Myrtle_AllocateEvent(int handle, void** event) {
    return allocateEnabledChannels(handle, Myrtle_GetRecordLength, 8, SampleWidth::Bits16, event);
}

// Starts the converter calibration and waits for each of the first
// `channels` converter channels.  Interleaved samples of converters that
// did not calibrate are useless, so a calibration that does not finish
// switches DES mode off.
int Myrtle_Calibrate(int handle, int channels) {
    if (int status = COMMON_Write32(handle, reg::kCalibrationControl, kStartCalibration);
        status != 0)
        return COMMON_TraslateErrorCode(status);
    const auto converters = static_cast<uint32_t>(std::clamp<int>(channels, 0, kChannelBlocks));
    for (uint32_t ch = 0; ch < converters; ++ch) {
        const int code = COMMON_WaitBITStatus(handle, reg::channelRegister(reg::kChannelStatus, ch),
                                              kCalibrationDone, 1);
        if (code != 0) {
            const int off = COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, reg::kDesMode);
            return off != 0 ? off : code;
        }
    }
    return COMMON_TraslateErrorCode(
        COMMON_Write32(handle, reg::kCalibrationControl, kCalibrationIdle));
}

// Switches DES mode (1 on, anything else off) and calibrates every
// converter channel the board reports.
int Myrtle_SetDESMode(int handle, int mode) {
    const int code = mode == 1
                         ? COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, reg::kDesMode)
                         : COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, reg::kDesMode);
    if (code != 0) return code;
    uint32_t info = 0;
    if (int status = COMMON_Read32(handle, reg::kBoardInfo, &info); status != 0)
        return COMMON_TraslateErrorCode(status);
    return Myrtle_Calibrate(handle, static_cast<int>((info >> 16) & 0xFF));
}

// Each enabled channel owns an equal number of words; its data ends early at
// a word whose code says so, and the next channel starts right after it.
int Myrtle_DecodeEvent(int handle, const char* event, void** record) {
    (void)handle;
    using namespace decoding;
    EventHeader header;
    if (int code = readHeader(event, &header); code != 0) return code;
    const uint32_t mask = header.channelMask();
    size_t share = 0;
    if (int code = plainShare(header, mask, &share); code != 0) return code;
    RecordBuilder<UINT16Event> builder(record);
    for (unsigned channel = 0; channel < 8; ++channel)
        if ((mask >> channel & 1) != 0) builder.plan(channel, share);
    if (int code = builder.start(); code != 0) return builder.finish(code);
    BodyReader reader(header);
    for (unsigned channel = 0; channel < 8; ++channel) {
        if ((mask >> channel & 1) == 0) continue;
        uint16_t* data = nullptr;
        size_t capacity = 0;
        if (int code = builder.openChannel(channel, share, &data, &capacity); code != 0)
            return builder.finish(code);
        TenBitResult samples;
        const int code = decodeTenBitChannel(reader, share / 4, data, capacity, 0, 1, &samples);
        builder.setSize(channel, samples.produced, samples.stored);
        if (code != 0) return builder.finish(code);
    }
    return builder.finish(0);
}

}  // extern "C"
