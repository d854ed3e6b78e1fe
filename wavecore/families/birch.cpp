// Birch boards.  Their channel settings are Cedar's; the zero-suppression
// and analog monitor functions here also serve Fir, Alder and the other
// families whose boards lack the integral suppression and the inspection
// output.
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kBirchOps = {
    .name = "Birch",
    .setChannelSelfTrigger = Cedar_SetChannelSelfTrigger,
    .getChannelSelfTrigger = Cedar_GetChannelSelfTrigger,
    .setChannelDCOffset = Cedar_SetChannelDCOffset,
    .getChannelDCOffset = Cedar_GetChannelDCOffset,
    .setChannelTriggerThreshold = Cedar_SetChannelTriggerThreshold,
    .getChannelTriggerThreshold = Cedar_GetChannelTriggerThreshold,
    .setZeroSuppressionMode = Birch_SetZeroSuppressionMode,
    .setChannelZSParams = Cedar_SetChannelZSParams,
    .getChannelZSParams = Cedar_GetChannelZSParams,
    .setAnalogMonitor = Birch_SetAnalogMonitor,
    .getAnalogMonitor = Cedar_GetAnalogMonitor,
};

}  // namespace wavecore

extern "C" {

// These boards have no integral zero suppression.
int Birch_SetZeroSuppressionMode(int handle, QARN_DGTZ_ZS_Mode mode) {
    if (mode == QARN_DGTZ_ZS_INT) return QARN_DGTZ_InvalidParam;
    return Cedar_SetZeroSuppressionMode(handle, mode);
}

// These boards have no inspection output.
int Birch_SetAnalogMonitor(int handle, QARN_DGTZ_AnalogMonitorOutputMode mode) {
    if (mode == QARN_DGTZ_AM_INSPECT) return QARN_DGTZ_InvalidParam;
    return Cedar_SetAnalogMonitor(handle, mode);
}

int Birch_GetAnalogMonitor(int handle, QARN_DGTZ_AnalogMonitorOutputMode* mode) {
    return Cedar_GetAnalogMonitor(handle, mode);
}

}  // extern "C"
