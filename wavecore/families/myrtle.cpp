// Myrtle boards.
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kMyrtleOps = {
    .name = "Myrtle",
};

}  // namespace wavecore
