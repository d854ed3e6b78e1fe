// Larch boards: internal view shared by the board control (larch.cpp), the
// SAM chip and EEPROM access (sam.cpp) and the waveform decoding
// (larch_waveform.cpp).
//
// A Larch board digitises with SAM switched-capacitor chips, two per
// piggy-back card.  Each chip serves one group of two channels and has 1024
// cells; each piggy-back has an EEPROM with its serial number, gain, DAC
// calibration and the per-cell correction tables of its four channels.
#pragma once

#include <cstdint>

#include "wavecore_family.h"

namespace wavecore::larch {

constexpr uint32_t kMaxGroups = 8;
constexpr uint32_t kMaxChannels = 16;
constexpr uint32_t kChannelsPerGroup = 2;
constexpr uint32_t kGroupsPerPiggyback = 2;
constexpr uint32_t kChannelsPerPiggyback = 4;
constexpr uint32_t kCells = 1024;  // SAM cells: the deepest record a chip holds

// Registers.  Per-group registers at 0x1n00 + offset (n = group); writes of
// 0x80xx reach the 0x1nxx register of every group at once.
namespace reg {
constexpr uint32_t kGroupStride = 0x100;
constexpr uint32_t kSamData = 0x1028;            // selected SAM register: read bits 31..16, write
constexpr uint32_t kPulseEnable = 0x102C;        // bit 0/1 pulse on channel 2g/2g+1, bit 2 mode
constexpr uint32_t kPostTrigger = 0x1030;        // bits 7..0
constexpr uint32_t kPulsePattern = 0x1034;       // bits 15..0 channel 2g, 31..16 channel 2g+1
constexpr uint32_t kTriggerControl = 0x103C;     // see the bits below
constexpr uint32_t kSamplingFrequency = 0x1040;  // frequency code 0..3
constexpr uint32_t kRecordLength = 0x1044;       // samples / 16
constexpr uint32_t kDac = 0x1054;                // loads one 16-bit DAC of the group
constexpr uint32_t kAcquisitionMode = 0x1070;    // bit 4: charge integration
constexpr uint32_t kSamCommand = 0x1084;         // SAM register select and commands
constexpr uint32_t kChannelFirmware = 0x108C;
constexpr uint32_t kEepromPort = 0x100C;          // + 0x200 x piggy-back
constexpr uint32_t kEepromWriteProtect = 0x1078;  // + 0x200 x piggy-back: 0 writable, 1 protected
constexpr uint32_t kPiggybackStride = 0x200;

constexpr uint32_t kBoardConfig = 0x8000;
constexpr uint32_t kBufferOrganization = 0x800C;
constexpr uint32_t kSamPiggybackReset = 0x8010;
constexpr uint32_t kStartArm = 0x8018;
constexpr uint32_t kSendPulse = 0x801C;
constexpr uint32_t kAllSamplingFrequency = 0x8040;
constexpr uint32_t kAllDac = 0x8054;
constexpr uint32_t kAllAcquisitionMode = 0x8070;
constexpr uint32_t kTriggerHoldOff = 0x8074;
constexpr uint32_t kSamChipReset = 0x807C;
constexpr uint32_t kAcqControl = 0x8100;
constexpr uint32_t kTriggerSourceMask = 0x810C;
constexpr uint32_t kTriggerOutMask = 0x8110;
constexpr uint32_t kStartReady = 0x813C;

constexpr uint32_t kLarchConfigBits = 0x114;  // board configuration bits set at open and reset

// Trigger control 0x1n3C.
constexpr uint32_t kTriggerEnable = 1u << 0;
constexpr uint32_t kContinuousTrigger = 1u << 1;
constexpr uint32_t kTriggerControlBit2 = 1u << 2;
constexpr uint32_t kSelfTriggerEven = 1u << 4;
constexpr uint32_t kFallingEdgeEven = 1u << 5;
constexpr uint32_t kSelfTriggerOdd = 1u << 6;
constexpr uint32_t kFallingEdgeOdd = 1u << 7;

constexpr uint32_t kChargeModeBit = 1u << 4;  // acquisition mode
constexpr uint32_t kRunBit = 1u << 2;         // acquisition control

// DAC register: value | (channel & 1) << 16 | selector.
constexpr uint32_t kThresholdDac = 0x300000;
constexpr uint32_t kOffsetDac = 0x320000;
constexpr uint32_t kDacChannelShift = 16;
constexpr uint32_t kDacMidScale = 0x8000;

constexpr uint32_t groupRegister(uint32_t group0Address, uint32_t group) {
    return group0Address + kGroupStride * group;
}
constexpr uint32_t piggybackRegister(uint32_t address, uint32_t piggyback) {
    return address + kPiggybackStride * piggyback;
}
}  // namespace reg

// SAM chip registers (0..31) and their commands through 0x1n84.
namespace sam {
constexpr uint32_t kSelect = 0x2000;          // | register
constexpr uint32_t kApply = 0x1000;           // | register: the chip takes the new value
constexpr uint32_t kApplyRegister5 = 0x0A05;  // register 5 has a command of its own
constexpr uint32_t kControlRegister = 1;
constexpr uint32_t kModeRegister = 2;
constexpr uint32_t kRangeRegister = 3;
constexpr uint32_t kTimingRegister = 5;
constexpr uint32_t kTriggerRegister = 6;
constexpr uint32_t kFirstOffsetRegister = 16;  // 16..31: offset DACs of the cells
constexpr uint32_t kOffsetRegisters = 16;
// Register 2.
constexpr uint32_t kHighFrequencyRange = 1u << 3;  // codes 2 and 3
constexpr uint32_t kOffsetDacsCalibrated = 1u << 5;
constexpr uint32_t kOption0 = 1u << 6;
constexpr uint32_t kOption1 = 1u << 7;
}  // namespace sam

// EEPROM byte addresses (16-bit values low byte first).  The tables of the
// piggy-back's channels 0 and 1 lie with the first chip's calibration, those
// of channels 2 and 3 with the second chip's.
namespace eeprom {
constexpr uint32_t kBytes = 0x10000;
constexpr uint32_t kSerialNumber = 0x0000;
constexpr uint32_t kSerialNumberBytes = 8;
constexpr uint32_t kGain = 0x0031;  // gain x 10
constexpr uint32_t kSerialMarker = 0x0037;
constexpr uint32_t kGainMarker = 0x0039;
constexpr uint32_t kSamOptions = 0x0044;  // bit 0 -> SAM register 2 bit 6, bit 1 -> bit 7
constexpr uint32_t kChipBlock[2] = {0x0600, 0x3800};  // per chip: calibration block
constexpr uint32_t kThresholdCalibration = 0x00;      // in the chip block: 2 words
constexpr uint32_t kOffsetMarker = 0x28;
constexpr uint32_t kThresholdMarker = 0x29;
constexpr uint32_t kPedestalMarker = 0x2A;
constexpr uint32_t kTimeMarker = 0x2B;
constexpr uint32_t kOffsetEntries = 0x40;                  // 16 entries of 4 bytes
constexpr uint32_t kPedestalTables[2] = {0x0700, 0x3900};  // channel 0 (2), then 1 (3)
constexpr uint32_t kTimeTables[2] = {0x1700, 0x4900};
constexpr uint32_t kTableBytes = 2 * kCells;

constexpr uint8_t kSerialMarkerValue = 0xC8;
constexpr uint8_t kGainMarkerValue = 0xC6;
constexpr uint8_t kOffsetMarkerValue = 0xD7;
constexpr uint8_t kThresholdMarkerValue = 0xD6;
constexpr uint8_t kPedestalMarkerValue = 0xD5;
constexpr uint8_t kTimeMarkerValue = 0xD4;
}  // namespace eeprom

// Tables hold 16 times the value: pedestals unsigned, time offsets signed.
constexpr float kTableUnit = 0.0625f;

// 0 for the handle of an open Larch board, -5 for an invalid handle, -17 for
// a board of another family (larch.cpp).
int requireLarch(int handle);

// The groups of the board, at most kMaxGroups.
uint32_t groupsOf(int handle);

// ---------------------------------------------------------------------------
// SAM chip access (sam.cpp).  Every routine returns 0 or -1.

// Register r of the group's chip: select it, then read its 16-bit value.
int samRead(int handle, uint32_t group, uint32_t r, uint32_t* value);
// Selects r and writes `value` (the chip keeps the low 16 bits of registers
// 0..15 and the whole word of its offset registers).
int samWrite(int handle, uint32_t group, uint32_t r, uint32_t value);
// The chip takes a register's new value into use.
int samApply(int handle, uint32_t group, uint32_t r);
// Writes until the bits of `mask` read back as written; -1 after a bounded
// number of attempts.
int samWriteVerify(int handle, uint32_t group, uint32_t r, uint32_t value, uint32_t mask);

// ---------------------------------------------------------------------------
// Decoding and correction (larch_waveform.cpp).

// What the corrections of one decoding need from the board record.
struct Corrections {
    int level = 0;                              // QARN_DGTZ_SAM_CORRECTION_* bits
    double samplingFrequency = 0;               // MS/s; 0: unknown, no time correction
    const float (*pedestal)[kCells] = nullptr;  // [16][1024]
    const float (*time)[kCells] = nullptr;      // [16][1024]
};

// Decodes the event at `event` (header word 0 bounds it) into *record (a
// LarchEvent from allocateEvent, or null to allocate one sized for the
// event) and applies the corrections.  0, -19 (a present group without
// arrays in the record), -21 (malformed event) or -22.
int decodeEvent(const char* event, void** record, const Corrections& corrections);

// The time correction of one channel: samples[0..n) taken at the times
// k + timeTable[(startCell + k - 1) mod 1024] / frequency are re-sampled at
// the times 0..n-1 by quadratic interpolation.
void correctTime(float* samples, uint32_t n, uint32_t startCell, const float* timeTable,
                 double frequency);

// A record with two arrays of `samples` floats for each group in `groups`.
int allocateEvent(uint32_t groups, uint32_t samples, LarchEvent** event);

}  // namespace wavecore::larch
