// Converter calibration on request: the boards with interleaved or very fast
// converters calibrate them (Ebony, Myrtle, Olive) or centre their
// baselines (Fir); other boards have nothing to calibrate.
#include "board.hpp"
#include "family_ops.hpp"

extern "C" {

QARN_DGTZ_ErrorCode QARN_DGTZ_Calibrate(int handle) {
    if (int code = COMMON_CheckHandle(handle); code != 0)
        return static_cast<QARN_DGTZ_ErrorCode>(code);
    const DigitizerEntry& board = wavecore::boardRecord(handle);
    const wavecore::FamilyOps* ops = wavecore::familyOps(board.FamilyCode);
    if (ops == nullptr || ops->calibrate == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return static_cast<QARN_DGTZ_ErrorCode>(ops->calibrate(handle, board.Channels));
}

}  // extern "C"
