// Hazel boards: 32 or 64 channels in groups of eight.  Thresholds, trigger
// masks, self triggers and DC offsets are set per group, in the group's
// register block 0x1g00 (g = 0..7).
#include <algorithm>
#include <bit>

#include "acquisition_rules.hpp"
#include "board.hpp"
#include "channel_settings.hpp"
#include "decoding.hpp"
#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

constexpr uint32_t kGroups = 8;
constexpr uint32_t kChannelsPerGroup = 8;

int hazelGeometry(int handle, BufferGeometry* geometry) {
    *geometry = bufferGeometry(GeometryFamily::Hazel, boardRecord(handle).MemorySizeCode, false);
    return 0;
}

// The decimation factor last set; the board runs undecimated until one is.
uint64_t decimationFactor(int handle) {
    const int32_t factor = boardRecord(handle).DecimationFactor;
    return factor > 0 ? static_cast<uint64_t>(factor) : 1;
}

constexpr uint32_t kLargestGroup = 7;
constexpr uint32_t kGroupMaskBits = 0xFF;
constexpr uint32_t kLargestDcOffset = 0xFFFF;
constexpr uint32_t kDecimationExponents = 8;  // factors 1, 2, 4, ..., 128

bool groupOutOfRange(uint32_t group) {
    return group > kLargestGroup;
}

using namespace decoding;

// A group's data is a run of nine-word blocks.  Each block holds three
// consecutive samples of each of the group's eight channels: read as one
// 288-bit little-endian number, sample j of channel k lies at bit 36k + 12j.
constexpr unsigned kGroupChannels = 8;
constexpr size_t kBlockBytes = 36;
constexpr size_t kBlockSamples = 3;  // per channel

// Where channel k's 36 bits start: a 64-bit load at this byte, shifted right
// by this many bits.  The last channel's load is moved back so that it ends
// with the block.
struct ChannelBits {
    unsigned byte;
    unsigned shift;
};
constexpr ChannelBits channelBits(unsigned k) {
    const unsigned bit = 36 * k;
    const unsigned byte = std::min(bit / 8, unsigned{kBlockBytes} - 8);
    return {byte, bit - 8 * byte};
}

// Channel k's three samples of the block, in the low three 16-bit lanes
// (the fourth is 0).
inline uint64_t unpackChannel(const uint8_t* block, unsigned k) {
    const ChannelBits at = channelBits(k);
    const uint64_t bits = loadDoubleWord(block + at.byte) >> at.shift;
    return (bits & 0xFFF) | ((bits & 0xFFF000) << 4) | ((bits & 0xFFF000000) << 8);
}

// Unpacks `blocks` blocks into the group's arrays, from sample 0 on; samples
// beyond an array's capacity are dropped.
void unpackGroup(const uint8_t* source, size_t blocks, uint16_t* const data[kGroupChannels],
                 const size_t capacity[kGroupChannels]) {
    const size_t smallest = *std::min_element(capacity, capacity + kGroupChannels);
    // Each block's samples of a channel go in one four-lane store, the
    // fourth lane landing where the next block's first sample goes: the
    // arrays need one sample to spare.
    if (smallest >= blocks * kBlockSamples + 1) {
        const size_t done = vectorKernels() ? hazelBlocksVector(source, blocks, data) : 0;
        source += done * kBlockBytes;
        for (size_t b = done; b < blocks; ++b, source += kBlockBytes)
            for (unsigned k = 0; k < kGroupChannels; ++k)
                storeFourSamples(data[k] + b * kBlockSamples, unpackChannel(source, k));
        return;
    }
    for (size_t b = 0; b < blocks; ++b, source += kBlockBytes) {
        const size_t first = b * kBlockSamples;
        for (unsigned k = 0; k < kGroupChannels; ++k) {
            const uint64_t samples = unpackChannel(source, k);
            for (size_t j = 0; j < kBlockSamples && first + j < capacity[k]; ++j)
                data[k][first + j] = static_cast<uint16_t>(samples >> (16 * j));
        }
    }
}

// The mask is the group mask; the body is shared between the enabled groups
// and read on from one group to the next.
int decodeGroups(const EventHeader& header, void** record) {
    const uint32_t mask = header.channelMask();
    size_t share = 0;
    if (int code = plainShare(header, mask, &share); code != 0) return code;
    const size_t perChannel = share / 12;
    const size_t toAllocate = share / 8;
    const size_t blocks = (perChannel + kBlockSamples - 1) / kBlockSamples;
    RecordBuilder<UINT16Event> builder(record);
    for (unsigned group = 0; group < 8; ++group)
        if ((mask >> group & 1) != 0)
            for (unsigned k = 0; k < kGroupChannels; ++k)
                builder.plan(group * kGroupChannels + k, toAllocate);
    if (int code = builder.start(); code != 0) return builder.finish(code);
    BodyReader reader(header);
    for (unsigned group = 0; group < 8; ++group) {
        if ((mask >> group & 1) == 0) continue;
        // Whole blocks only: the group's last block must lie in the event.
        const uint8_t* source = reader.take(blocks * kBlockBytes);
        if (source == nullptr) return builder.finish(QARN_DGTZ_InvalidEvent);
        uint16_t* data[kGroupChannels];
        size_t capacity[kGroupChannels];
        const unsigned firstEntry = group * kGroupChannels;
        for (unsigned k = 0; k < kGroupChannels; ++k)
            if (int code = builder.openChannel(firstEntry + k, toAllocate, &data[k], &capacity[k]);
                code != 0)
                return builder.finish(code);
        unpackGroup(source, blocks, data, capacity);
        for (unsigned k = 0; k < kGroupChannels; ++k) builder.setSize(firstEntry + k, perChannel);
    }
    return builder.finish(0);
}

}  // namespace

const FamilyOps kHazelOps = {
    .name = "Hazel",
    .setRecordLength = Hazel_SetRecordLength,
    .getRecordLength = Hazel_GetRecordLength,
    .setPostTriggerSize = Hazel_SetPostTriggerSize,
    .getPostTriggerSize = Hazel_GetPostTriggerSize,
    .mallocReadoutBuffer = Hazel_MallocReadoutBuffer,
    .allocateEvent = Hazel_AllocateEvent,
    .decodeEvent = Hazel_DecodeEvent,
    .freeEvent = freeUINT16EventRecord,
    .setAnalogMonitor = Birch_SetAnalogMonitor,
    .getAnalogMonitor = Cedar_GetAnalogMonitor,
};

void refreshDecimationFactor(int handle) {
    DigitizerEntry& board = boardRecord(handle);
    board.DecimationFactor = 1;
    if (board.FamilyCode != QARN_DGTZ_FAMILY_HAZEL) return;
    uint32_t exponent = 0;
    if (COMMON_Read32(handle, reg::kDecimation, &exponent) == 0 && exponent < kDecimationExponents)
        board.DecimationFactor = 1 << exponent;
}

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Hazel_SetRecordLength(int handle, uint32_t samples) {
    return setBufferedRecordLength(handle, hazelGeometry, samples);
}

int Hazel_GetRecordLength(int handle, uint32_t* samples) {
    return getBufferedRecordLength(handle, hazelGeometry, samples);
}

// The post-trigger register counts decimated samples.
int Hazel_SetPostTriggerSize(int handle, uint8_t percent) {
    const uint64_t factor = decimationFactor(handle);
    return setPostTrigger(handle, Hazel_GetRecordLength, [factor, percent](uint64_t length) {
        return ceilDiv(length * factor * percent, 100);
    });
}

int Hazel_GetPostTriggerSize(int handle, uint8_t* percent) {
    const double factor = double(decimationFactor(handle));
    return getPostTrigger(
        handle, Hazel_GetRecordLength, percent,
        [factor](double length, double value) { return value / factor / length * 100; });
}

int Hazel_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    return readoutBufferSize(handle, Hazel_GetRecordLength, bytes,
                             [](uint64_t length) { return 128 * length + 8720; });
}

// Every channel of an enabled group gets an array.
int Hazel_AllocateEvent(int handle, void** event) {
    if (event == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t length = 0, groups = 0;
    if (Hazel_GetRecordLength(handle, &length) != 0) return QARN_DGTZ_CommError;
    if (QARN_DGTZ_GetGroupEnableMask(handle, &groups) != 0) return QARN_DGTZ_CommError;
    uint64_t channels = 0;
    for (uint32_t g = 0; g < kGroups; ++g)
        if ((groups >> g) & 1) channels |= uint64_t{0xFF} << (g * kChannelsPerGroup);
    return allocateUINT16Event(channels, length, event);
}

int Hazel_SetGroupEnableMask(int handle, uint32_t mask) {
    if (mask > 0xFF) return QARN_DGTZ_InvalidChannel;
    return COMMON_TraslateErrorCode(COMMON_Write32(handle, reg::kChannelEnableMask, mask));
}

int Hazel_SetGroupTriggerThreshold(int handle, uint32_t group, uint32_t value) {
    if (groupOutOfRange(group)) return QARN_DGTZ_InvalidChannel;
    return writeTriggerThreshold(handle, group, value);
}

int Hazel_GetGroupTriggerThreshold(int handle, uint32_t group, uint32_t* value) {
    if (groupOutOfRange(group)) return QARN_DGTZ_InvalidChannel;
    return readBlockRegister16(handle, reg::kChannelTriggerThreshold, group, value);
}

// The channels of a group whose self triggers form the group's trigger.
int Hazel_SetGroupTriggerMask(int handle, uint32_t group, uint32_t mask) {
    if (groupOutOfRange(group)) return QARN_DGTZ_InvalidChannel;
    return writeBlockRegister(handle, reg::kGroupTriggerMask, group, mask);
}

int Hazel_GetGroupTriggerMask(int handle, uint32_t group, uint32_t* mask) {
    if (groupOutOfRange(group)) return QARN_DGTZ_InvalidChannel;
    return readBlockRegister16(handle, reg::kGroupTriggerMask, group, mask);
}

// Every requested group is routed, enabled or not.
int Hazel_SetGroupSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask) {
    return routeSelfTriggers(handle, mode, mask & kGroupMaskBits, mask & kGroupMaskBits);
}

int Hazel_GetGroupSelfTrigger(int handle, uint32_t group, QARN_DGTZ_TriggerMode* mode) {
    if (groupOutOfRange(group)) return QARN_DGTZ_InvalidChannel;
    return readSelfTriggerRoute(handle, group, mode);
}

int Hazel_SetGroupDCOffset(int handle, uint32_t group, uint32_t value) {
    if (groupOutOfRange(group)) return QARN_DGTZ_InvalidChannel;
    if (value > kLargestDcOffset) return QARN_DGTZ_InvalidParam;
    return writeDcOffset(handle, group, value);
}

int Hazel_GetGroupDCOffset(int handle, uint32_t group, uint32_t* value) {
    if (groupOutOfRange(group)) return QARN_DGTZ_InvalidChannel;
    return readDcOffset(handle, group, value);
}

// The board decimates by 2^i with i = 0..7 in the decimation register.
int Hazel_SetDecimationFactor(int handle, uint16_t factor) {
    if (!std::has_single_bit(factor) || factor >= (1u << kDecimationExponents))
        return QARN_DGTZ_InvalidParam;
    const auto exponent = static_cast<uint32_t>(std::countr_zero(factor));
    const int status = COMMON_Write32(handle, reg::kDecimation, exponent);
    if (status == 0) boardRecord(handle).DecimationFactor = factor;
    return COMMON_TraslateErrorCode(status);
}

// The factor read from the board must be the one the library works with.
int Hazel_GetDecimationFactor(int handle, uint16_t* factor) {
    uint32_t exponent = 0;
    if (COMMON_Read32(handle, reg::kDecimation, &exponent) != 0) return QARN_DGTZ_ReadRegisterFail;
    const int remembered = boardRecord(handle).DecimationFactor;
    if (exponent >= kDecimationExponents || (1 << exponent) != (remembered == 0 ? 1 : remembered))
        return QARN_DGTZ_GenericError;
    *factor = static_cast<uint16_t>(1u << exponent);
    return 0;
}

int Hazel_DecodeEvent(int handle, const char* event, void** record) {
    (void)handle;
    decoding::EventHeader header;
    if (int code = decoding::readHeader(event, &header); code != 0) return code;
    return decodeGroups(header, record);
}

}  // extern "C"
