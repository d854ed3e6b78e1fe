// Board register map: addresses and bit fields, named once.
#pragma once

#include <cstdint>

namespace wavecore::reg {

// Board-wide registers.
constexpr uint32_t kBoardConfig = 0x8000;
constexpr uint32_t kZleRecordLengthA = 0x8004;
constexpr uint32_t kZleRecordLengthB = 0x8008;
constexpr uint32_t kBufferOrganization = 0x800C;
constexpr uint32_t kCustomSize = 0x8020;
constexpr uint32_t kEventsPerAggregate = 0x8034;
constexpr uint32_t kDecimation = 0x8044;
constexpr uint32_t kCalibrationControl = 0x809C;
constexpr uint32_t kAcqControl = 0x8100;
constexpr uint32_t kAcqStatus = 0x8104;
constexpr uint32_t kSoftwareTrigger = 0x8108;
constexpr uint32_t kTriggerSourceMask = 0x810C;
constexpr uint32_t kTriggerOutMask = 0x8110;
constexpr uint32_t kPostTrigger = 0x8114;
constexpr uint32_t kFrontPanelIo = 0x811C;
constexpr uint32_t kChannelEnableMask = 0x8120;
constexpr uint32_t kBoardFirmwareRevision = 0x8124;
constexpr uint32_t kOliveStartup = 0x813C;
constexpr uint32_t kBoardInfo = 0x8140;
constexpr uint32_t kAnalogMonitorMode = 0x8144;
constexpr uint32_t kEventSize = 0x814C;
constexpr uint32_t kAnalogInspection = 0x8150;
constexpr uint32_t kEbonyStartup = 0x8168;
constexpr uint32_t kLarchTriggerInput = 0x817C;

// Readout and interrupt control.
constexpr uint32_t kReadoutControl = 0xEF00;
constexpr uint32_t kInterruptStatusId = 0xEF14;
constexpr uint32_t kInterruptEventNumber = 0xEF18;
constexpr uint32_t kMaxEventsPerBlt = 0xEF1C;
constexpr uint32_t kSoftwareReset = 0xEF24;
constexpr uint32_t kSoftwareClear = 0xEF28;
constexpr uint32_t kFlashSelect = 0xEF2C;
constexpr uint32_t kFlashData = 0xEF30;

// Configuration ROM.
constexpr uint32_t kRomVersion = 0xF030;
constexpr uint32_t kRomFormFactor = 0xF034;
constexpr uint32_t kRomPcbRevision0 = 0xF040;
constexpr uint32_t kRomPcbRevision1 = 0xF044;
constexpr uint32_t kRomPcbRevision2 = 0xF048;
constexpr uint32_t kRomPcbRevision3 = 0xF04C;
constexpr uint32_t kRomSerialHigh = 0xF080;
constexpr uint32_t kRomSerialLow = 0xF084;

// Per-channel (per-group) registers, channel 0; channel n is 0x100 * n above.
constexpr uint32_t kChannelZsThreshold = 0x1024;
constexpr uint32_t kChannelZsSamples = 0x1028;
constexpr uint32_t kChannelEventsPerAggregate = 0x1034;
constexpr uint32_t kChannelProbeControl = 0x1034;
constexpr uint32_t kChannelProbeReading = 0x1040;
constexpr uint32_t kChannelTriggerThreshold = 0x1080;
constexpr uint32_t kChannelControl = 0x1080;
constexpr uint32_t kChannelPairSelfTrigger = 0x1084;
constexpr uint32_t kChannelStatus = 0x1088;
constexpr uint32_t kChannelFirmwareRevision = 0x108C;
constexpr uint32_t kChannelDcOffset = 0x1098;
constexpr uint32_t kGroupTriggerMask = 0x10A8;
constexpr uint32_t kSpiAddress = 0x10B4;
constexpr uint32_t kSpiData = 0x10B8;
constexpr uint32_t kChannelStride = 0x100;

// Zero-length-encoding firmware (Myrtle): board setting, channel 0's copy of
// the custom size, and the channel settings.
constexpr uint32_t kZleBoardSetting = 0x8038;
constexpr uint32_t kChannelCustomSize = 0x1020;
constexpr uint32_t kZleBaselineWindow = 0x1034;
constexpr uint32_t kZleUpperThreshold = 0x1054;
constexpr uint32_t kZleLowerThreshold = 0x1058;
constexpr uint32_t kZleLookAhead = 0x105C;
constexpr uint32_t kZleLookBack = 0x1060;
constexpr uint32_t kZleMinimumWidth = 0x1064;
constexpr uint32_t kZleBaselineStart = 0x1068;

// Bits.
constexpr uint32_t kTriggerEdgeFalling = 1u << 6;     // board configuration
constexpr uint32_t kDppSelfTriggerRouting = 1u << 7;  // board configuration, Alder/Rowan DPP
constexpr uint32_t kDppConfigBit8 = 1u << 8;          // board configuration, DPP and Holly
constexpr uint32_t kDppConfigBit1 = 1u << 1;
constexpr uint32_t kAlderPack25 = 1u << 11;  // board configuration
constexpr uint32_t kDesMode = 1u << 12;      // board configuration
constexpr uint32_t kZsModeShift = 16;        // board configuration bits 17:16
constexpr uint32_t kZsModeMask = 3u << 16;
constexpr uint32_t kStartModeMask = 0x3;                          // acquisition control bits 1:0
constexpr uint32_t kStartModeSIn = 0x1;                           // run starts on the S-IN input
constexpr uint32_t kStartModeFirstTrigger = 0x2;                  // run starts on the first trigger
constexpr uint32_t kRunBit = 1u << 2;                             // acquisition control / status
constexpr uint32_t kStartControlMask = kStartModeMask | kRunBit;  // acquisition control bits 2:0
constexpr uint32_t kBoardReady = 1u << 8;                         // acquisition status
constexpr uint32_t kSoftwareTriggerBit = 1u << 31;                // trigger source / output masks
constexpr uint32_t kExternalTriggerBit = 1u << 30;
constexpr uint32_t kTtlLevel = 1u << 0;  // front-panel I/O
constexpr uint32_t kTriggerOutFunctionMask = 0xFu << 16;
constexpr uint32_t kTriggerOutDaisyChain = 1u << 16;  // trigger output passes the run on
constexpr uint32_t kVmeIrqLevelMask = 0x7;            // readout control
constexpr uint32_t kOpticalIrqEnable = 1u << 3;
constexpr uint32_t kEventAlignedReadout = 1u << 4;
constexpr uint32_t kReleaseOnAcknowledge = 1u << 7;
constexpr uint32_t kSpiBusy = 1u << 2;               // channel status
constexpr uint32_t kNegativePolarity = 1u << 16;     // channel control
constexpr uint32_t kTriggerThresholdBits = 0xFFFF;   // channel control bits 15:0
constexpr uint32_t kEventsPerAggregateMask = 0x3FF;  // per-channel events per aggregate
constexpr uint32_t kZsThresholdLogic = 1u << 31;     // channel zero-suppression threshold

// Address of a per-channel register of channel (or group) n.
constexpr uint32_t channelRegister(uint32_t channel0Address, uint32_t n) {
    return channel0Address + kChannelStride * n;
}

}  // namespace wavecore::reg
