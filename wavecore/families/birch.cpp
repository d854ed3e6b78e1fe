// Birch boards.
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kBirchOps = {
    .name = "Birch",
};

}  // namespace wavecore
