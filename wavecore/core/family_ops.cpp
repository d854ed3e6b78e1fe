// The one place that maps a family code to the table of functions serving it.
#include "family_ops.hpp"

namespace wavecore {

// Picks one of the shared constant tables by switch, so callers never free the result and must
// test it for null before reading a member.
const FamilyOps* familyOps(int familyCode) {
    switch (familyCode) {
        // Edits to this table reach three families that identify.cpp sizes differently: a VME
        // Poplar has 4 channels, a VME Cedar 8.
        case QARN_DGTZ_FAMILY_CEDAR:
        case QARN_DGTZ_FAMILY_POPLAR:
        case QARN_DGTZ_FAMILY_SPRUCE:
            return &kCedarOps;
        case QARN_DGTZ_FAMILY_BIRCH:
            return &kBirchOps;
        case QARN_DGTZ_FAMILY_FIR:
            return &kFirOps;
        case QARN_DGTZ_FAMILY_ALDER:
        case QARN_DGTZ_FAMILY_ROWAN:
            return &kAlderOps;
        case QARN_DGTZ_FAMILY_HAZEL:
            return &kHazelOps;
        case QARN_DGTZ_FAMILY_MYRTLE:
            return &kMyrtleOps;
        case QARN_DGTZ_FAMILY_HOLLY:
            return &kHollyOps;
        case QARN_DGTZ_FAMILY_OLIVE:
            return &kOliveOps;
        case QARN_DGTZ_FAMILY_LARCH:
            return &kLarchOps;
        case QARN_DGTZ_FAMILY_EBONY:
            return &kEbonyOps;
        default:
            // Null alone does not stop a board from opening; QARN_DGTZ_OpenDigitizer just skips
            // initRoutine and openRoutine.
            return nullptr;
    }
}

}  // namespace wavecore
