// Alder boards (and Rowan boards, which use Alder's functions).
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

const FamilyOps kAlderOps = {
    .name = "Alder",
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
