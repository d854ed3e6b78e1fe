// Cedar boards (also Poplar and Spruce).
#include "board.hpp"
#include "decoding.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

// Zero-suppressed data: 16-bit block lengths, two samples per stored word,
// suppressed samples filled with the value the threshold logic names.  No
// channel memory holds more than 4096 x 1024 samples.
constexpr decoding::ZsLayout kZeroSuppressed = {
    .format = {.lengthBits = 0xFFFF,
               .packing = decoding::ZsPacking::Halves16,
               .lengthCountsSuppressedWords = false,
               .maxChannelSamples = 4096 * 1024},
    .entries = 8,
    .channelStride = 1,
    .fillFromRegister = true,
    .fillWhenLogicSet = 0xFFFF,
    .fillWhenLogicClear = 0x0000,
};

}  // namespace

const FamilyOps kCedarOps = {
    .name = "Cedar",
    .decodeEvent = Cedar_DecodeEvent,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Cedar_DecodeEvent(int handle, const char* event, void** record) {
    decoding::EventHeader header;
    if (int code = decoding::readHeader(event, &header); code != 0) return code;
    if (header.zeroSuppressed())
        return decoding::decodeZeroSuppressed16(handle, header, record, kZeroSuppressed);
    return decoding::decodePlain16(header, record, header.channelMask(), 8, 0xFFFF);
}

}  // extern "C"
