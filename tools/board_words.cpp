/*
 * Turns board places, board codes and result codes into the words the tools print, and reads
 * places and numbers back from text. Parsing is strict: the whole text has to fit, and the parsed
 * value is written only on success. A code without a word still gets a readable text made from its
 * number.
 */
#include "board_words.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace wavecore::tools {

namespace {

// The family code of the board information register; code 10 is no family.
const char* const kFamilies[] = {"cedar",  "birch", "fir",   "alder", "hazel", "myrtle", "holly",
                                 "poplar", "olive", "larch", nullptr, "ebony", "rowan",  "spruce"};
const char* const kFormFactors[] = {"vme64", "vme64x", "desktop", "nim"};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) parts.push_back(part);
    // std::getline drops an empty last piece, so it is added back. Without this, "optical:0:1:"
    // would split into three parts and pass as a place without a VME base.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

}  // namespace

bool parseUnsigned(const std::string& text, uint64_t largest, uint64_t* value) {
    // strtoull would accept these, and would turn "-1" into a huge positive number.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // The base is given outright, so "010" means ten and not octal eight. A bare "0x" is read as
    // decimal and fails at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed > largest) return false;
    *value = parsed;
    return true;
}

bool parsePlace(const std::string& text, BoardPlace* place, std::string* error) {
    const std::vector<std::string> parts = split(text, ':');
    BoardPlace parsed;
    uint64_t number = 0;
    auto fail = [&](const std::string& why) {
        *error = "\"" + text + "\" is not a board place (" + why +
                 "): usb:LINK or optical:LINK:NODE[:VMEBASE]";
        return false;
    };
    if (parts.empty()) return fail("empty");
    if (parts[0] == "usb") {
        if (parts.size() != 2) return fail("a USB place has a link number only");
    } else if (parts[0] == "optical" || parts[0] == "pciOptical" || parts[0] == "pcieOptical") {
        parsed.link = QARN_DGTZ_OpticalLink;
        if (parts.size() != 3 && parts.size() != 4)
            return fail("an optical place has a link number, a node and perhaps a VME base");
    } else {
        return fail("unknown link \"" + parts[0] + "\"");
    }
    // The bound is the largest 32-bit int, so the cast below cannot change the value.
    if (!parseUnsigned(parts[1], 0x7FFFFFFF, &number)) return fail("bad link number");
    parsed.linkNumber = static_cast<int>(number);
    if (parts.size() > 2) {
        if (!parseUnsigned(parts[2], 0x7FFFFFFF, &number)) return fail("bad node");
        parsed.node = static_cast<int>(number);
    }
    if (parts.size() > 3) {
        if (!parseUnsigned(parts[3], 0xFFFFFFFF, &number)) return fail("bad VME base address");
        parsed.vmeBaseAddress = static_cast<uint32_t>(number);
    }
    *place = parsed;
    return true;
}

std::string placeText(const BoardPlace& place) {
    if (place.link == QARN_DGTZ_USB) return "usb:" + std::to_string(place.linkNumber);
    std::string text =
        "optical:" + std::to_string(place.linkNumber) + ":" + std::to_string(place.node);
    // A base of 0 means none, so "optical:1:0:0" comes back as "optical:1:0"; the pciOptical and
    // pcieOptical words also come back as "optical".
    if (place.vmeBaseAddress != 0) {
        char base[16];
        std::snprintf(base, sizeof base, ":0x%08X", place.vmeBaseAddress);
        text += base;
    }
    return text;
}

std::string resultText(QARN_DGTZ_ErrorCode code) {
    const char* text = QARN_DGTZ_ErrorCodeText(code);
    return std::string(text != nullptr ? text : "Unknown error") + " (" + std::to_string(code) +
           ")";
}

std::string familyWord(uint32_t familyCode) {
    // Code 10 has a null entry and code 14 lies past the table, so both fall through to the
    // numbered text.
    if (familyCode < std::size(kFamilies) && kFamilies[familyCode] != nullptr)
        return kFamilies[familyCode];
    return "family " + std::to_string(familyCode);
}

std::string formFactorWord(uint32_t formFactor) {
    if (formFactor < std::size(kFormFactors)) return kFormFactors[formFactor];
    return "form factor " + std::to_string(formFactor);
}

}  // namespace wavecore::tools
