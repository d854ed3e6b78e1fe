// Birch boards: 8-bit samples.
#include "board.hpp"
#include "decoding.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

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
    .decodeEvent = Birch_DecodeEvent,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Birch_DecodeEvent(int handle, const char* event, void** record) {
    decoding::EventHeader header;
    if (int code = decoding::readHeader(event, &header); code != 0) return code;
    if (header.zeroSuppressed())
        return decoding::decodeZeroSuppressed8(handle, header, record, kZeroSuppressed);
    return decoding::decodePlain8(header, record, header.channelMask(), 8);
}

}  // extern "C"
