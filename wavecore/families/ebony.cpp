// Ebony boards.
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

constexpr uint32_t kSerialNeedingStartupFix = 439;

}  // namespace

const FamilyOps kEbonyOps = {
    .name = "Ebony",
    .initRoutine = Ebony_InitRoutine,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

// The desktop unit needs one start-up setting, which depends on the unit.
int Ebony_InitRoutine(int handle) {
    const DigitizerEntry& board = boardRecord(handle);
    if (board.HardwareModel != QARN_DGTZ_MODEL_EBONY_DESKTOP) return 0;
    const uint32_t value = board.Info.SerialNumber == kSerialNeedingStartupFix ? 8 : 0;
    return COMMON_Write32(handle, reg::kEbonyStartup, value) == 0 ? 0 : QARN_DGTZ_CommError;
}

}  // extern "C"
