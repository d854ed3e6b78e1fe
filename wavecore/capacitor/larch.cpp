// Larch boards: SAM switched-capacitor digitizers.
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kLarchOps = {
    .name = "Larch",
};

}  // namespace wavecore
