// Hazel boards: 64 channels in eight groups of eight, 12-bit samples.
#include <algorithm>

#include "board.hpp"
#include "decoding.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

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
    .decodeEvent = Hazel_DecodeEvent,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Hazel_DecodeEvent(int handle, const char* event, void** record) {
    (void)handle;
    decoding::EventHeader header;
    if (int code = decoding::readHeader(event, &header); code != 0) return code;
    return decodeGroups(header, record);
}

}  // extern "C"
