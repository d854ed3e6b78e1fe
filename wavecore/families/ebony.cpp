// Ebony boards.
#include "board.hpp"
#include "decoding.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

constexpr uint32_t kSerialNeedingStartupFix = 439;

// Samples are 14 bits wide; the two bits above them carry no sample.
constexpr uint16_t kSampleBits = 0x3FFF;

}  // namespace

const FamilyOps kEbonyOps = {
    .name = "Ebony",
    .initRoutine = Ebony_InitRoutine,
    .decodeEvent = Ebony_DecodeEvent,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

// The desktop unit needs one start-up setting, which depends on the unit.
int Ebony_InitRoutine(int handle) {
    const DigitizerEntry& board = boardRecord(handle);
    if (board.HardwareModel != QARN_DGTZ_MODEL_EBONY_DESKTOP) return 0;
    const uint32_t value = board.Info.SerialNumber == kSerialNeedingStartupFix ? 8 : 0;
    return COMMON_Write32(handle, reg::kEbonyStartup, value) == 0 ? 0 : QARN_DGTZ_CommError;
}

// Sixteen channels: the mask of channels 0..7 is in header word 1, that of
// channels 8..15 in the top byte of word 2.  Zero-suppressed Ebony data is not
// decoded.
int Ebony_DecodeEvent(int handle, const char* event, void** record) {
    (void)handle;
    decoding::EventHeader header;
    if (int code = decoding::readHeader(event, &header); code != 0) return code;
    if (header.zeroSuppressed()) return QARN_DGTZ_NotYetImplemented;
    const uint32_t mask =
        (header.words[2] >> decoding::kEbonyHighMaskShift) << 8 | header.channelMask();
    return decoding::decodePlain16(header, record, mask, 16, kSampleBits);
}

}  // extern "C"
