// Hazel boards.
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kHazelOps = {
    .name = "Hazel",
};

}  // namespace wavecore
