// Fir boards: 8-bit samples.
#include <algorithm>

#include "board.hpp"
#include "decoding.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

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
    .decodeEvent = Fir_DecodeEvent,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int Fir_DecodeEvent(int handle, const char* event, void** record) {
    decoding::EventHeader header;
    if (int code = decoding::readHeader(event, &header); code != 0) return code;
    if (header.zeroSuppressed())
        return decoding::decodeZeroSuppressed8(handle, header, record,
                                               zeroSuppressedLayout(handle));
    return decoding::decodePlain8(header, record, header.channelMask(), recordEntries(handle));
}

}  // extern "C"
