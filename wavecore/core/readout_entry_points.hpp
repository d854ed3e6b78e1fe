// Entry points of the readout and acquisition-settings code that the Fir
// baseline centring and the analog inspection settings call.  They are
// referenced weakly, so that the library links in a build without that
// code; callers check that what they need is present and refuse with -17
// when it is absent.
#pragma once

#include "wavecore_family.h"

#pragma weak QARN_DGTZ_MallocReadoutBuffer
#pragma weak QARN_DGTZ_FreeReadoutBuffer
#pragma weak QARN_DGTZ_ReadData
#pragma weak QARN_DGTZ_GetNumEvents
#pragma weak QARN_DGTZ_GetEventInfo
#pragma weak QARN_DGTZ_DecodeEvent
#pragma weak QARN_DGTZ_FreeEvent
#pragma weak QARN_DGTZ_SetChannelEnableMask
#pragma weak QARN_DGTZ_SetAcquisitionMode
#pragma weak QARN_DGTZ_SetMaxNumEventsBLT
#pragma weak COMMON_GetChannelEnableMask

namespace wavecore {

inline bool readoutEntryPointsPresent() {
    return QARN_DGTZ_MallocReadoutBuffer && QARN_DGTZ_FreeReadoutBuffer && QARN_DGTZ_ReadData &&
           QARN_DGTZ_GetNumEvents && QARN_DGTZ_GetEventInfo && QARN_DGTZ_DecodeEvent &&
           QARN_DGTZ_FreeEvent && QARN_DGTZ_SetChannelEnableMask &&
           QARN_DGTZ_SetAcquisitionMode && QARN_DGTZ_SetMaxNumEventsBLT &&
           COMMON_GetChannelEnableMask;
}

}  // namespace wavecore
