// Identification data of the simulated board families: what the board
// information register and the configuration ROM of each family hold.
#pragma once

#include <cstdint>

namespace qarnsim {

struct FamilyProfile {
    int code;                  // family code, byte 0 of 0x8140
    const char* word;          // lower-case family word used by scripts
    int channels[3];           // channels of the VME, desktop and NIM models
    int convertersPerChannel;  // converter channels reported in 0x8140 per channel
    uint32_t memorySizeCode;   // usual memory size code, bits 15:8 of 0x8140
};

// The profile of a family code, or nullptr for a code no family uses.
const FamilyProfile* findFamily(int code);

// The profile whose word matches (case-sensitive), or nullptr.
const FamilyProfile* findFamilyByWord(const char* word);

// Model channels of a family for a form factor; 0 when the form factor has no model.
int modelChannels(const FamilyProfile& family, int formFactor);

}  // namespace qarnsim
