#include "sim_family.hpp"

#include <cstring>

namespace qarnsim {

namespace {

// Channels per form factor follow the model table of the boards: VME
// modules carry the most channels, desktop and NIM units fewer.  Poplar and
// Rowan report two converter channels per input, Olive four (each of its
// inputs is sampled by four interleaved converter cores).
constexpr FamilyProfile kFamilies[] = {
    {0, "cedar", {8, 4, 4}, 1, 4},    {1, "birch", {8, 4, 4}, 1, 2},
    {2, "fir", {8, 4, 4}, 1, 2},      {3, "alder", {8, 4, 4}, 1, 2},
    {4, "hazel", {64, 32, 32}, 1, 2}, {5, "myrtle", {8, 4, 4}, 1, 2},
    {6, "holly", {32, 16, 16}, 1, 2}, {7, "poplar", {4, 2, 2}, 2, 4},
    {8, "olive", {2, 1, 1}, 4, 2},    {9, "larch", {16, 8, 8}, 1, 2},
    {11, "ebony", {16, 8, 8}, 1, 1},  {12, "rowan", {4, 2, 2}, 2, 2},
    {13, "spruce", {8, 4, 4}, 1, 4},
};

}  // namespace

const FamilyProfile* findFamily(int code) {
    for (const auto& family : kFamilies)
        if (family.code == code) return &family;
    return nullptr;
}

const FamilyProfile* findFamilyByWord(const char* word) {
    if (word == nullptr) return nullptr;
    for (const auto& family : kFamilies)
        if (std::strcmp(family.word, word) == 0) return &family;
    return nullptr;
}

int modelChannels(const FamilyProfile& family, int formFactor) {
    switch (formFactor) {
        case 0:
        case 1:
            return family.channels[0];
        case 2:
            return family.channels[1];
        case 3:
            return family.channels[2];
        default:
            return 0;
    }
}

}  // namespace qarnsim
