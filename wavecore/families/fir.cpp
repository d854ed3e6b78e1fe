// Fir boards.
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kFirOps = {
    .name = "Fir",
};

}  // namespace wavecore
