// Words for the boards as the command-line tools show them and take them:
// family and form-factor keywords (the digitizer package's words), the place
// of a board on the links, and the library's result codes.
#pragma once

#include <cstdint>
#include <string>

#include "wavecore.h"

namespace wavecore::tools {

// Where a board is reached: link type, link number, node on the optical
// link, VME base address behind a VME bridge (0: none).
struct BoardPlace {
    QARN_DGTZ_ConnectionType link = QARN_DGTZ_USB;
    int linkNumber = 0;
    int node = 0;
    uint32_t vmeBaseAddress = 0;
};

// "usb:LINK" or "optical:LINK:NODE[:BASE]" (numbers in decimal or 0x hex);
// false with a message in *error when the text is not a place.
bool parsePlace(const std::string& text, BoardPlace* place, std::string* error);
// The text form parsePlace reads.
std::string placeText(const BoardPlace& place);

// "cedar", "birch", ...; "family N" for a code without a name.
std::string familyWord(uint32_t familyCode);
// "vme64", "vme64x", "desktop", "nim"; "form factor N" otherwise.
std::string formFactorWord(uint32_t formFactor);

// A text field of the board information record, up to its first zero byte
// and never beyond the field.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    std::size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return std::string(field, length);
}

// "Invalid parameter (-3)": a result code's message and its number.
std::string resultText(QARN_DGTZ_ErrorCode code);

// An unsigned number in decimal or with a 0x prefix, at most `largest`;
// false when the text is not one.
bool parseUnsigned(const std::string& text, uint64_t largest, uint64_t* value);

}  // namespace wavecore::tools
