// Alder boards (Rowan boards use the same functions).  Besides the plain
// 16-bit samples, Alder can pack five 12-bit samples into two words
// ("pack-2.5"), which changes the samples a buffer holds.
#include "acquisition_rules.hpp"
#include "board.hpp"
#include "decoding.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

int alderGeometry(int handle, BufferGeometry* geometry) {
    int packed = 0;
    if (Alder_GetEventPackaging(handle, &packed) != 0) return QARN_DGTZ_CommError;
    *geometry =
        bufferGeometry(GeometryFamily::Alder, boardRecord(handle).MemorySizeCode, packed != 0);
    return 0;
}

using namespace decoding;

// The largest record a channel memory holds: 8192 x 1024 samples, or
// 10240 x 1024 when the board packs 2.5 samples per word.
constexpr uint64_t kLargestRecord = 8192 * 1024;
constexpr uint64_t kLargestPackedRecord = 10240 * 1024;

// Zero-suppressed data: 16-bit block lengths.  The fill value follows the
// threshold logic; the packed variant fills with the opposite value, and its
// block length counts the suppressed words as well.
constexpr ZsLayout kZeroSuppressed = {
    .format = {.lengthBits = 0xFFFF,
               .packing = ZsPacking::Halves16,
               .lengthCountsSuppressedWords = false,
               .maxChannelSamples = kLargestRecord},
    .entries = 8,
    .channelStride = 1,
    .fillFromRegister = true,
    .fillWhenLogicSet = 0xFFFF,
    .fillWhenLogicClear = 0x0000,
};
constexpr ZsLayout kZeroSuppressedPacked = {
    .format = {.lengthBits = 0xFFFF,
               .packing = ZsPacking::Pack25,
               .lengthCountsSuppressedWords = true,
               .maxChannelSamples = kLargestPackedRecord},
    .entries = 8,
    .channelStride = 1,
    .fillFromRegister = true,
    .fillWhenLogicSet = 0x0000,
    .fillWhenLogicClear = 0xFFFF,
};

// Each enabled channel owns an equal number of words of the body, five
// 12-bit samples per pair of words.
int decodePacked(const EventHeader& header, void** record) {
    const uint32_t mask = header.channelMask();
    size_t share = 0;
    if (int code = plainShare(header, mask, &share); code != 0) return code;
    const size_t words = share / 4;
    return decodeChannelShares<UINT16Event>(
        header, record, mask, 8, 4 * words, static_cast<size_t>(pack25Samples(words)),
        [words](const uint8_t* source, uint16_t* data, size_t capacity) {
            unpackPack25(source, words, data, 0, capacity);
        });
}

}  // namespace

const FamilyOps kAlderOps = {
    .name = "Alder",
    .setRecordLength = Alder_SetRecordLength,
    .getRecordLength = Alder_GetRecordLength,
    .setPostTriggerSize = Alder_SetPostTriggerSize,
    .getPostTriggerSize = Alder_GetPostTriggerSize,
    .mallocReadoutBuffer = Alder_MallocReadoutBuffer,
    .allocateEvent = Alder_AllocateEvent,
    .decodeEvent = Alder_DecodeEvent,
    .freeEvent = freeUINT16EventRecord,
    .setEventPackaging = Alder_SetEventPackaging,
    .getEventPackaging = Alder_GetEventPackaging,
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

int Alder_SetEventPackaging(int handle, int mode) {
    const int code =
        mode != 0 ? COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, reg::kAlderPack25)
                  : COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, reg::kAlderPack25);
    return code == 0 ? 0 : QARN_DGTZ_CommError;
}

int Alder_GetEventPackaging(int handle, int* mode) {
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t config = 0;
    if (COMMON_Read32(handle, reg::kBoardConfig, &config) != 0) return QARN_DGTZ_CommError;
    *mode = (config & reg::kAlderPack25) != 0 ? 1 : 0;
    return 0;
}

int Alder_SetRecordLength(int handle, uint32_t samples) {
    return setBufferedRecordLength(handle, alderGeometry, samples);
}

int Alder_GetRecordLength(int handle, uint32_t* samples) {
    return getBufferedRecordLength(handle, alderGeometry, samples);
}

// The post-trigger register counts units of 4 samples in both packagings.
int Alder_SetPostTriggerSize(int handle, uint8_t percent) {
    return setPostTrigger(handle, Alder_GetRecordLength,
                          [percent](uint64_t length) { return length * percent / 100 / 4; });
}

int Alder_GetPostTriggerSize(int handle, uint8_t* percent) {
    return getPostTrigger(handle, Alder_GetRecordLength, percent,
                          [](double length, double value) { return 4 * value / length * 100; });
}

// Per event: the header and up to 8 channels of 16-bit samples, with room
// for the channel framing.
int Alder_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    return readoutBufferSize(handle, Alder_GetRecordLength, bytes,
                             [](uint64_t length) { return 8 * (2 * length + 138); });
}

int Alder_AllocateEvent(int handle, void** event) {
    return allocateEnabledChannels(handle, Alder_GetRecordLength, 8, SampleWidth::Bits16, event);
}

int Alder_DecodeEvent(int handle, const char* event, void** record) {
    decoding::EventHeader header;
    if (int code = decoding::readHeader(event, &header); code != 0) return code;
    if (header.zeroSuppressed())
        return decoding::decodeZeroSuppressed16(
            handle, header, record, header.pack25() ? kZeroSuppressedPacked : kZeroSuppressed);
    if (header.pack25()) return decodePacked(header, record);
    return decoding::decodePlain16(header, record, header.channelMask(), 8, 0xFFFF);
}

}  // extern "C"
