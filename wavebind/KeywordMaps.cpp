// The keyword maps: the words scripts use for library settings.  Keywords
// are case-sensitive.
#include "Digitizer.h"

// Exact lookup with find, which never inserts, so it works on the const tables that
// CDigitizer::keywords() hands out. An unknown word throws the table's message as a std::string.
int KeywordTable::valueOf(const std::string& keyword) const {
    auto entry = values.find(keyword);
    // A table may leave its message null. A std::string must not be built from a null pointer, so
    // empty text is thrown instead.
    if (entry == values.end()) throw std::string(unknownKeyword != nullptr ? unknownKeyword : "");
    return entry->second;
}

// Scans the whole map, because it is sorted by keyword and not by value. Where keywords share a
// value the first in sort order wins: 1 in connectionTypes gives "embedded", not "pciOptical".
std::string KeywordTable::keywordOf(int value) const {
    for (const auto& [keyword, keywordValue] : values)
        if (keywordValue == value) return keyword;
    throw std::string(unknownValue != nullptr ? unknownValue : "");
}

// The map is keyed by the code itself, so a direct find replaces the scan and each code has one
// keyword.
std::string CodeTable::keywordOf(int code) const {
    auto entry = keywords.find(code);
    // The message is used without a null check, so every CodeTable must supply one, as both tables
    // built below do.
    if (entry == keywords.end()) throw std::string(unknownValue);
    return entry->second;
}

// The numbers must match the library's own: CVMEIRQEvent, for one, casts the connection type
// straight to the library's enum. Three connection keywords share the value 1, so onVmeInterrupt
// sees them as one link, and a script set with "pcieOptical" replaces one set with "pciOptical"
// for the same link number and node.
DigitizerKeywords makeDigitizerKeywords() {
    // Designated initialisers must keep the member order of DigitizerKeywords. Within a
    // KeywordTable the map is followed by the unknown-keyword message, then the unknown-value
    // message; a CodeTable has only the latter.
    return DigitizerKeywords{
        .connectionTypes = {{{"usb", 0}, {"pciOptical", 1}, {"pcieOptical", 1}, {"embedded", 1}},
                            "Invalid connection type string",
                            nullptr},
        .formFactors = {{{0, "vme64"}, {1, "vme64x"}, {2, "desktop"}, {3, "nim"}},
                        "Unknown form factor code"},
        // The family code of the board information register; code 10 is
        // not a family.
        .families = {{{0, "cedar"},
                      {1, "birch"},
                      {2, "fir"},
                      {3, "alder"},
                      {4, "hazel"},
                      {5, "myrtle"},
                      {6, "holly"},
                      {7, "poplar"},
                      {8, "olive"},
                      {9, "larch"},
                      {11, "ebony"},
                      {12, "rowan"},
                      {13, "spruce"}},
                     "Unknown form factor code."},
        .triggerModes = {{{"disabled", 0}, {"acq", 1}, {"extout", 2}, {"both", 3}},
                         "Invalid trigger mode string",
                         "Invalid trigger mode passed to lookupTriggerMode!"},
        .zeroSuppressionModes = {{{"none", 0}, {"int", 1}, {"zle", 2}, {"amp", 3}},
                                 "Invalid zero supppression mode string",
                                 "Invalid zero suppression mode value"},
        .runSynchronizationModes = {{{"Disabled", 0},
                                     {"TriggerInOutDaisyChain", 1},
                                     {"TriggerOutSinDaisyChain", 2},
                                     {"SinFanout", 3},
                                     {"GpioDaisyChain", 4}},
                                    "No such synchronization mode",
                                    "No such synchronization mode"},
        .monitorModes =
            {{{"majority", 0}, {"test", 1}, {"inspect", 2}, {"occupancy", 3}, {"voltage", 4}},
             "Invalid analog inspection mode",
             "Invalid inspection mode"},
        .magnifications = {{{"1x", 0}, {"2x", 1}, {"4x", 2}, {"8x", 3}},
                           "Invalid magnification string",
                           nullptr},
        .readModes = {{{"slaveTerminatedBLT", 0},
                       {"slaveTerminated2eVME", 1},
                       {"slaveTerminated2eSST", 2},
                       {"pollingMBLT", 3},
                       {"polling2eVME", 4},
                       {"polling2eSST", 5}},
                      "Invalid read mode string",
                      nullptr},
        .ioLevels = {{{"nim", 0}, {"ttl", 1}},
                     "Invalid I/O level string",
                     "Unknown value for I/O levels from QARN_DGTZ_GetIOLevel"},
    };
}
