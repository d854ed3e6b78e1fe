// Myrtle boards: ten-bit converters that interleave pairs of channels in
// dual-edge sampling (DES) mode, where only the odd channels sample.  Every
// change of the sampling mode is followed by a converter calibration.
#include <algorithm>

#include "board.hpp"
#include "channel_settings.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

constexpr uint32_t kStartCalibration = 2;
constexpr uint32_t kCalibrationIdle = 0;
constexpr uint32_t kCalibrationDone = 1u << 6;  // channel status

}  // namespace

const FamilyOps kMyrtleOps = {
    .name = "Myrtle",
    .setChannelSelfTrigger = Cedar_SetChannelSelfTrigger,
    .getChannelSelfTrigger = Cedar_GetChannelSelfTrigger,
    .setChannelDCOffset = Cedar_SetChannelDCOffset,
    .getChannelDCOffset = Cedar_GetChannelDCOffset,
    .setChannelTriggerThreshold = Cedar_SetChannelTriggerThreshold,
    .getChannelTriggerThreshold = Cedar_GetChannelTriggerThreshold,
    .setAnalogMonitor = Birch_SetAnalogMonitor,
    .getAnalogMonitor = Cedar_GetAnalogMonitor,
    .setDESMode = Myrtle_SetDESMode,
    .calibrate = Myrtle_Calibrate,
    .evenChannelsIdleInDesMode = true,
};

}  // namespace wavecore

using namespace wavecore;

extern "C" {

// Starts the converter calibration and waits for each of the first
// `channels` converter channels.  Interleaved samples of converters that
// did not calibrate are useless, so a calibration that does not finish
// switches DES mode off.
int Myrtle_Calibrate(int handle, int channels) {
    if (int status = COMMON_Write32(handle, reg::kCalibrationControl, kStartCalibration);
        status != 0)
        return COMMON_TraslateErrorCode(status);
    const auto converters = static_cast<uint32_t>(std::clamp<int>(channels, 0, kChannelBlocks));
    for (uint32_t ch = 0; ch < converters; ++ch) {
        const int code = COMMON_WaitBITStatus(
            handle, reg::channelRegister(reg::kChannelStatus, ch), kCalibrationDone, 1);
        if (code != 0) {
            const int off = COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, reg::kDesMode);
            return off != 0 ? off : code;
        }
    }
    return COMMON_TraslateErrorCode(
        COMMON_Write32(handle, reg::kCalibrationControl, kCalibrationIdle));
}

// Switches DES mode (1 on, anything else off) and calibrates every
// converter channel the board reports.
int Myrtle_SetDESMode(int handle, int mode) {
    const int code =
        mode == 1 ? COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, reg::kDesMode)
                  : COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, reg::kDesMode);
    if (code != 0) return code;
    uint32_t info = 0;
    if (int status = COMMON_Read32(handle, reg::kBoardInfo, &info); status != 0)
        return COMMON_TraslateErrorCode(status);
    return Myrtle_Calibrate(handle, static_cast<int>((info >> 16) & 0xFF));
}

}  // extern "C"
