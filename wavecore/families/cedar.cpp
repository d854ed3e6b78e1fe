// Cedar boards.
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kCedarOps = {
    .name = "Cedar",
};

}  // namespace wavecore
