// Olive boards: two inputs, each sampled by four interleaved converter cores
// in dual-edge mode.
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kOliveOps = {
    .name = "Olive",
    .initRoutine = Olive_InitRoutine,
};

}  // namespace wavecore

extern "C" {

// Olive boards are usable only after DES mode is switched on and the
// converter cores are loaded with their calibration constants from flash;
// until the calibration support is available, opening one is refused.
int Olive_InitRoutine(int handle) {
    (void)handle;
    return QARN_DGTZ_FunctionNotAllowed;
}

}  // extern "C"
