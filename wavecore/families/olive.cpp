// Olive boards: two inputs, each sampled by four interleaved converter cores
// in dual-edge (DES) mode, the only mode in which the inputs sample.  Input
// k uses the four converter register blocks 4k .. 4k + 3: its DC offset
// lives in block 4k, its trigger threshold in block 4k + 1, and its bits in
// the enable and trigger masks are bits 4k .. 4k + 3, of which bit 4k + 1
// carries its self trigger.
#include <algorithm>
#include <bit>
#include <iterator>

#include "acquisition_rules.hpp"
#include "board.hpp"
#include "channel_settings.hpp"
#include "decoding.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

// 0 with DES mode on, -2 with it off, -1 when it cannot be read.
int requireDesMode(int handle) {
    bool des = false;
    if (readDesMode(handle, &des) != 0) return QARN_DGTZ_CommError;
    return des ? 0 : QARN_DGTZ_GenericError;
}

// Enabling an input enables its sampling converter blocks.
int setOliveChannelEnableMask(int handle, uint32_t mask) {
    return Cedar_SetChannelEnableMask(handle,
                                      oliveEnableBlocks(mask, boardRecord(handle).Channels));
}

int oliveRecordLength(int handle, uint32_t* samples) {
    return QARN_DGTZ_GetRecordLength(handle, samples, 0) == 0 ? 0 : QARN_DGTZ_CommError;
}

constexpr uint32_t kBlocksPerInput = 4;
constexpr uint32_t kThresholdBlock = 1;  // block of the input's threshold and trigger bit

// The DC offset DAC value for the input's mid-scale is calibrated per board:
// the calibration word is the DAC value that centres the input, so a
// requested offset is shifted by the word's distance from 0x8000.
constexpr int64_t kDacMidScale = 0x8000;
constexpr int64_t kLargestDcOffset = 0xFFFF;

// Factory calibration in the board flash: page 5 (264-byte pages), one
// 58-byte block per input, big-endian values.
constexpr int kCalibrationPage = 5;
constexpr int kCalibrationPageBytes = 264;
constexpr size_t kCalibrationBlockBytes = 58;
constexpr size_t kCoreConstantsA = 2;   // bytes 2 + 4j: converter SPI register 2 / 10
constexpr size_t kCoreConstantsB = 18;  // bytes 18 + 4j: SPI register 3 / 11
// Odd cores also take SPI registers 12, 13 and 14 from these bytes (core 1, core 3).
constexpr size_t kOddCoreExtras[2][3] = {{34, 38, 50}, {42, 46, 54}};
constexpr uint32_t kEvenCoreRegisters[2] = {2, 3};
constexpr uint32_t kOddCoreRegisters[5] = {10, 11, 12, 13, 14};
constexpr uint32_t kVmeFormFactors = 2;  // form factor bytes below this are VME modules

constexpr int kCalibrationSettleMs = 100;
constexpr int kStartupSettleMs = 500;

uint32_t bigEndian(const uint8_t* bytes, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes[i];
    return value;
}

uint32_t block(uint32_t input, uint32_t offset = 0) {
    return kBlocksPerInput * input + offset;
}

// The inputs sample only in DES mode: -13 for an input the board lacks, -1
// when the mode cannot be read, -2 when it is off.
int checkInput(int handle, uint32_t input) {
    if (channelOutOfRange(boardRecord(handle), input)) return QARN_DGTZ_InvalidChannel;
    return requireDesMode(handle);
}

int checkDcOffsetInput(int handle, uint32_t input) {
    if (input >= std::size(boardRecord(handle).OliveAdcCalibration))
        return QARN_DGTZ_InvalidChannel;
    return checkInput(handle, input);
}

int64_t calibrationShift(int handle, uint32_t input) {
    return int64_t{boardRecord(handle).OliveAdcCalibration[input]} - kDacMidScale;
}

uint32_t clampDac(int64_t value) {
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, kLargestDcOffset));
}

// DES mode can only be switched on: the board does not sample otherwise.
int setDesMode(int handle, int on) {
    return on == 1 ? Myrtle_SetDESMode(handle, 1) : QARN_DGTZ_FunctionNotAllowed;
}

// Loads the constants of one input's four converter cores from its block.
int loadInputCalibration(int handle, uint32_t input, const uint8_t* data) {
    const uint32_t dcOffsetWord = bigEndian(data, 2);
    if (int code = COMMON_WaitSPIFree(handle, block(input)); code != 0) return code;
    if (int status = COMMON_Write32(
            handle, reg::channelRegister(reg::kChannelDcOffset, block(input)), dcOffsetWord);
        status != 0)
        return COMMON_TraslateErrorCode(status);
    boardRecord(handle).OliveAdcCalibration[input] = static_cast<int32_t>(dcOffsetWord);

    // The cores take their constants as they come: a core that misses one
    // shows in its data, not here.
    for (uint32_t core = 0; core < kBlocksPerInput; ++core) {
        const uint32_t target = block(input, core);
        const uint32_t* registers = core % 2 ? kOddCoreRegisters : kEvenCoreRegisters;
        COMMON_WriteSPIRegister(handle, target, registers[0],
                                bigEndian(data + kCoreConstantsA + 4 * core, 4));
        COMMON_WriteSPIRegister(handle, target, registers[1],
                                bigEndian(data + kCoreConstantsB + 4 * core, 4));
        if (core % 2 == 0) continue;
        for (int extra = 0; extra < 3; ++extra)
            COMMON_WriteSPIRegister(handle, target, registers[2 + extra],
                                    bigEndian(data + kOddCoreExtras[core / 2][extra], 4));
    }
    return 0;
}

// The streams of an input fill alternate positions; when one stream is
// longer, the other's positions past its end are gaps below the channel's
// size.  A new record reads 0 there.
void clearStreamGaps(uint16_t* data, uint64_t stored, uint64_t evenSamples, uint64_t oddSamples) {
    if (evenSamples == oddSamples) return;
    const uint64_t firstGap = evenSamples > oddSamples ? 2 * oddSamples + 1 : 2 * evenSamples;
    for (uint64_t i = firstGap; i < stored; i += 2) data[i] = 0;
}

}  // namespace

const FamilyOps kOliveOps = {
    .name = "Olive",
    .initRoutine = Olive_InitRoutine,
    .setRecordLength = Olive_SetRecordLength,
    .getRecordLength = Olive_GetRecordLength,
    .setPostTriggerSize = Olive_SetPostTriggerSize,
    .getPostTriggerSize = Olive_GetPostTriggerSize,
    .mallocReadoutBuffer = Myrtle_MallocReadoutBuffer,
    .allocateEvent = Olive_AllocateEvent,
    .decodeEvent = Olive_DecodeEvent,
    .freeEvent = freeUINT16EventRecord,
    .setChannelEnableMask = setOliveChannelEnableMask,
    .setChannelSelfTrigger = Olive_SetChannelSelfTrigger,
    .getChannelSelfTrigger = Olive_GetChannelSelfTrigger,
    .setChannelDCOffset = Olive_SetChannelDCOffset,
    .getChannelDCOffset = Olive_GetChannelDCOffset,
    .setChannelTriggerThreshold = Olive_SetChannelTriggerThreshold,
    .getChannelTriggerThreshold = Olive_GetChannelTriggerThreshold,
    .setAnalogMonitor = Birch_SetAnalogMonitor,
    .getAnalogMonitor = Cedar_GetAnalogMonitor,
    .setDESMode = setDesMode,
    .calibrate = Olive_Calibrate,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Olive_SetRecordLength(int handle, uint32_t samples) {
    if (int code = requireDesMode(handle); code != 0) return code;
    const uint64_t half = (uint64_t{samples} + 1) / 2;
    return Myrtle_SetRecordLength(handle, static_cast<uint32_t>(half));
}

int Olive_GetRecordLength(int handle, uint32_t* samples) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    if (int code = requireDesMode(handle); code != 0) return code;
    uint32_t half = 0;
    if (int code = Myrtle_GetRecordLength(handle, &half); code != 0) return code;
    const uint64_t length = uint64_t{half} * 2;
    if (length > UINT32_MAX) return QARN_DGTZ_GenericError;
    *samples = static_cast<uint32_t>(length);
    return 0;
}

int Olive_SetPostTriggerSize(int handle, uint8_t percent) {
    if (int code = requireDesMode(handle); code != 0) return code;
    return Myrtle_SetPostTriggerSize(handle, percent);
}

int Olive_GetPostTriggerSize(int handle, uint8_t* percent) {
    if (int code = requireDesMode(handle); code != 0) return code;
    return Myrtle_GetPostTriggerSize(handle, percent);
}

int Olive_AllocateEvent(int handle, void** event) {
    return allocateEnabledChannels(handle, oliveRecordLength, 2, SampleWidth::Bits16, event);
}

int Olive_SetChannelDCOffset(int handle, uint32_t channel, uint32_t value) {
    if (int code = checkDcOffsetInput(handle, channel); code != 0) return code;
    const uint32_t dac = clampDac(int64_t{value} + calibrationShift(handle, channel));
    return writeDcOffset(handle, block(channel), dac);
}

int Olive_GetChannelDCOffset(int handle, uint32_t channel, uint32_t* value) {
    if (int code = checkDcOffsetInput(handle, channel); code != 0) return code;
    uint32_t dac = 0;
    if (int code = readDcOffset(handle, block(channel), &dac); code != 0) return code;
    *value = clampDac(int64_t{dac} - calibrationShift(handle, channel));
    return 0;
}

int Olive_SetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t value) {
    if (int code = checkInput(handle, channel); code != 0) return code;
    return writeTriggerThreshold(handle, block(channel, kThresholdBlock), value);
}

int Olive_GetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t* value) {
    if (int code = checkInput(handle, channel); code != 0) return code;
    return readBlockRegister16(handle, reg::kChannelTriggerThreshold,
                               block(channel, kThresholdBlock), value);
}

// The request is converted to the inputs' trigger bits.  Those are routed
// when the input is enabled and unrouted on request, for either input.
int Olive_SetChannelSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask) {
    const auto inputs = static_cast<uint32_t>(boardRecord(handle).Channels);
    if (int code = requireDesMode(handle); code != 0) return code;
    if (COMMON_ValidateBitMask(handle, mask) != 0) return QARN_DGTZ_InvalidParam;
    uint32_t triggerBits = 0;
    for (uint32_t input = 0; input < inputs && input < 32 / kBlocksPerInput; ++input)
        if (mask & (1u << input)) triggerBits |= 1u << block(input, kThresholdBlock);
    return routeEnabledSelfTriggers(handle, mode, triggerBits,
                                    lowBitsMask(kBlocksPerInput * inputs));
}

int Olive_GetChannelSelfTrigger(int handle, uint32_t channel, QARN_DGTZ_TriggerMode* mode) {
    if (int code = checkInput(handle, channel); code != 0) return code;
    return readSelfTriggerRoute(handle, block(channel, kThresholdBlock), mode);
}

// The converter cores calibrate only while they interleave.
int Olive_Calibrate(int handle, int channels) {
    bool des = false;
    if (int status = readDesMode(handle, &des); status != 0)
        return COMMON_TraslateErrorCode(status);
    if (!des) return QARN_DGTZ_FunctionNotAllowed;
    return Myrtle_Calibrate(handle, static_cast<int>(kBlocksPerInput) * std::max(channels, 0));
}

// Loads the factory calibration of every input from the board flash: the DC
// offset calibration word into the input's DAC (and the board record, which
// converts offsets with it) and the constants of its four converter cores.
// VME modules carry two inputs, desktop and NIM units one.
int Olive_LoadADCCalibrationData(int handle) {
    FlashDescriptor flash{handle,
                          static_cast<int32_t>(reg::kFlashData),
                          static_cast<int32_t>(reg::kFlashSelect),
                          0,
                          4,
                          kCalibrationPageBytes};
    uint8_t page[kCalibrationPageBytes];
    if (ReadFlashPage(&flash, page, kCalibrationPage) != 0) return QARN_DGTZ_FlashCorrupted;
    uint32_t formFactor = 0;
    if (COMMON_Read32(handle, reg::kRomFormFactor, &formFactor) != 0) return QARN_DGTZ_CommError;
    const uint32_t inputs = (formFactor & 0xFF) < kVmeFormFactors ? 2 : 1;
    for (uint32_t input = 0; input < inputs; ++input)
        if (int code = loadInputCalibration(handle, input, page + kCalibrationBlockBytes * input);
            code != 0)
            return code;
    return 0;
}

// Olive boards are usable only after DES mode is switched on (with its
// converter calibration) and the converter cores are loaded with their
// calibration constants.
int Olive_InitRoutine(int handle) {
    if (boardRecord(handle).FamilyCode != QARN_DGTZ_FAMILY_OLIVE)
        return QARN_DGTZ_FunctionNotAllowed;
    if (Myrtle_SetDESMode(handle, 1) != 0) return QARN_DGTZ_CommError;
    if (int code = Olive_LoadADCCalibrationData(handle); code != 0) return code;
    dsleep(kCalibrationSettleMs);
    if (COMMON_Write32(handle, reg::kOliveStartup, 0) != 0) return QARN_DGTZ_CommError;
    dsleep(kStartupSettleMs);
    return 0;
}

// The header mask has one bit per converter stream: bits 1 and 3 carry
// input 0, bits 5 and 7 input 1; the even bits name no stream.  Each stream
// is coded like Myrtle data; the first stream of an input gives its even
// sample positions, the second its odd ones.
int Olive_DecodeEvent(int handle, const char* event, void** record) {
    (void)handle;
    using namespace wavecore::decoding;
    constexpr uint32_t kNoStreamBits = 0x55;
    EventHeader header;
    if (int code = readHeader(event, &header); code != 0) return code;
    const uint32_t mask = header.channelMask();
    const unsigned streams = static_cast<unsigned>(std::popcount(mask));
    if ((mask & kNoStreamBits) != 0 || streams == 0 || streams % 2 != 0)
        return QARN_DGTZ_InvalidEvent;
    size_t share = 0;
    if (int code = plainShare(header, mask, &share); code != 0) return code;
    RecordBuilder<UINT16Event> builder(record);
    for (unsigned input = 0; input < 2; ++input)
        if ((mask >> (4 * input + 1) & 1) != 0) builder.plan(input, 2 * share);
    if (int code = builder.start(); code != 0) return builder.finish(code);
    BodyReader reader(header);
    for (unsigned input = 0; input < 2; ++input) {
        const bool evenStream = (mask >> (4 * input + 1) & 1) != 0;
        const bool oddStream = (mask >> (4 * input + 3) & 1) != 0;
        // Without its first stream the input is absent; a second stream
        // alone is passed over.
        uint16_t* data = nullptr;
        size_t capacity = 0;
        if (evenStream)
            if (int code = builder.openChannel(input, 2 * share, &data, &capacity); code != 0)
                return builder.finish(code);
        TenBitResult even, odd;
        int code = 0;
        if (evenStream) code = decodeTenBitChannel(reader, share / 4, data, capacity, 0, 2, &even);
        if (code == 0 && oddStream)
            code = decodeTenBitChannel(reader, share / 4, data, capacity, 1, 2, &odd);
        if (evenStream) {
            const uint64_t stored = even.stored + odd.stored;
            if (builder.allocating()) clearStreamGaps(data, stored, even.produced, odd.produced);
            builder.setSize(input, even.produced + odd.produced, stored);
        }
        if (code != 0) return builder.finish(code);
    }
    return builder.finish(0);
}

}  // extern "C"
