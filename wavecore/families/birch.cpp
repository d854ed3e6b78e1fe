// Birch boards.  Their channel settings are Cedar's; the zero-suppression
// and analog monitor functions here also serve Fir, Alder and the other
// families whose boards lack the integral suppression and the inspection
// output.
#include "acquisition_rules.hpp"
#include "board.hpp"
#include "decoding.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

int birchGeometry(int handle, BufferGeometry* geometry) {
    *geometry = bufferGeometry(GeometryFamily::Birch, boardRecord(handle).MemorySizeCode, false);
    return 0;
}

// Zero-suppressed data: 21-bit block lengths, four samples per stored word.
// Suppressed samples always read as 0xFF, so no register is consulted.  The
// channel memory holds 2048 x 1024 samples.
constexpr decoding::ZsLayout kZeroSuppressed = {
    .format = {.lengthBits = 0x1FFFFF,
               .packing = decoding::ZsPacking::Bytes8,
               .lengthCountsSuppressedWords = false,
               .maxChannelSamples = 2048 * 1024},
    .entries = 8,
    .channelStride = 1,
    .fillFromRegister = false,
    .fillWhenLogicSet = 0xFF,
    .fillWhenLogicClear = 0xFF,
};

}  // namespace

const FamilyOps kBirchOps = {
    .name = "Birch",
    .setRecordLength = Birch_SetRecordLength,
    .getRecordLength = Birch_GetRecordLength,
    .setPostTriggerSize = Birch_SetPostTriggerSize,
    .getPostTriggerSize = Birch_GetPostTriggerSize,
    .mallocReadoutBuffer = Birch_MallocReadoutBuffer,
    .allocateEvent = Birch_AllocateEvent,
    .decodeEvent = Birch_DecodeEvent,
    .freeEvent = freeUINT8EventRecord,
    .setChannelEnableMask = Cedar_SetChannelEnableMask,
    .setChannelSelfTrigger = Cedar_SetChannelSelfTrigger,
    .getChannelSelfTrigger = Cedar_GetChannelSelfTrigger,
    .setChannelDCOffset = Cedar_SetChannelDCOffset,
    .getChannelDCOffset = Cedar_GetChannelDCOffset,
    .setChannelTriggerThreshold = Cedar_SetChannelTriggerThreshold,
    .getChannelTriggerThreshold = Cedar_GetChannelTriggerThreshold,
    .setZeroSuppressionMode = Birch_SetZeroSuppressionMode,
    .setChannelZSParams = Cedar_SetChannelZSParams,
    .getChannelZSParams = Cedar_GetChannelZSParams,
    .setAnalogMonitor = Birch_SetAnalogMonitor,
    .getAnalogMonitor = Cedar_GetAnalogMonitor,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Birch_SetRecordLength(int handle, uint32_t samples) {
    return setBufferedRecordLength(handle, birchGeometry, samples);
}

int Birch_GetRecordLength(int handle, uint32_t* samples) {
    return getBufferedRecordLength(handle, birchGeometry, samples);
}

// The post-trigger register counts units of 8 samples.
int Birch_SetPostTriggerSize(int handle, uint8_t percent) {
    return setPostTrigger(handle, Birch_GetRecordLength, [percent](uint64_t length) {
        return ceilDiv(length * percent, 100) / 8;
    });
}

int Birch_GetPostTriggerSize(int handle, uint8_t* percent) {
    return getPostTrigger(handle, Birch_GetRecordLength, percent,
                          [](double length, double value) { return 8 * value / length * 100; });
}

int Birch_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    return readoutBufferSize(handle, Birch_GetRecordLength, bytes,
                             [](uint64_t length) { return 8 * (8 * length + 138); });
}

int Birch_AllocateEvent(int handle, void** event) {
    return allocateEnabledChannels(handle, Birch_GetRecordLength, 8, SampleWidth::Bits8, event);
}

// These boards have no integral zero suppression.
int Birch_SetZeroSuppressionMode(int handle, QARN_DGTZ_ZS_Mode mode) {
    if (mode == QARN_DGTZ_ZS_INT) return QARN_DGTZ_InvalidParam;
    return Cedar_SetZeroSuppressionMode(handle, mode);
}

// These boards have no inspection output.
int Birch_SetAnalogMonitor(int handle, QARN_DGTZ_AnalogMonitorOutputMode mode) {
    if (mode == QARN_DGTZ_AM_INSPECT) return QARN_DGTZ_InvalidParam;
    return Cedar_SetAnalogMonitor(handle, mode);
}

int Birch_GetAnalogMonitor(int handle, QARN_DGTZ_AnalogMonitorOutputMode* mode) {
    return Cedar_GetAnalogMonitor(handle, mode);
}

int Birch_DecodeEvent(int handle, const char* event, void** record) {
    decoding::EventHeader header;
    if (int code = decoding::readHeader(event, &header); code != 0) return code;
    if (header.zeroSuppressed())
        return decoding::decodeZeroSuppressed8(handle, header, record, kZeroSuppressed);
    return decoding::decodePlain8(header, record, header.channelMask(), 8);
}

}  // extern "C"
