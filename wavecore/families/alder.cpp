// Alder boards.
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kAlderOps = {
    .name = "Alder",
};

}  // namespace wavecore
