// Holly boards: DRS4 switched-capacitor digitizers.
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kHollyOps = {
    .name = "Holly",
};

}  // namespace wavecore
