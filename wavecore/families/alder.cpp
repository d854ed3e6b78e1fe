// Alder boards.
#include "board.hpp"
#include "decoding.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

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
    .decodeEvent = Alder_DecodeEvent,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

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
