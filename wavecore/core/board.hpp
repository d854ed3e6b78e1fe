// Internal view of the board table shared by the core and the families.
#pragma once

#include <cstdint>

#include "wavecore_family.h"

namespace wavecore {

// Firmware codes of the channel firmware (bits 15:8 of its revision).
namespace firmware {
constexpr uint8_t kFirstDpp = 0x80;
constexpr uint8_t kCedarPha = 0x80;
constexpr uint8_t kUnassignedDpp = 0x81;  // a DPP code no firmware of this library uses
constexpr uint8_t kAlderCi = 0x82;
constexpr uint8_t kAlderPsd = 0x83;
constexpr uint8_t kMyrtlePsd = 0x84;
constexpr uint8_t kMyrtleZle = 0x85;
constexpr uint8_t kLarch = 0x86;
constexpr uint8_t kEbonyPsd = 0x88;
constexpr uint8_t kEbonyPha = 0x8B;
}  // namespace firmware

// DPP firmware classes given by GetDPPFirmwareClass.
enum DppClass { kDppNone = -1, kDppPha = 0, kDppPsd = 1, kDppCi = 2 };

// Takes the first record no open or open board holds and claims it for the
// caller (-1 when all are taken); releaseClaimedRecord frees it again
// (CommHandle -1, InUse 0).  Safe from any number of threads.
int claimFreeRecord();
void releaseClaimedRecord(int handle);

inline DigitizerEntry& boardRecord(int handle) {
    return DigitizerTable[handle];
}

inline bool isDppFirmware(const DigitizerEntry& board) {
    return board.FirmwareCode >= firmware::kFirstDpp;
}

// Channel and group numbers come from callers, also from scripts: they are
// compared as unsigned so that a negative number fails the upper bound.
inline bool channelOutOfRange(const DigitizerEntry& board, uint32_t channel) {
    return channel >= static_cast<uint32_t>(board.Channels);
}

// Reads `count` registers in one multi-access, under the board lock for the
// whole of it: statuses[i] is the communication status of addresses[i]
// (a failure for every register when the multi-access could not be made).
void readRegisters(int handle, const uint32_t* addresses, int count, uint32_t* values,
                   int* statuses);

// The DPP class of the board's firmware, or -29 for a DPP firmware too old
// for this library.
int GetDPPFirmwareClass(int handle);

// Board configuration that DPP and Holly firmware need: bit 8 set and bit 1
// clear (the zero-length-encoding firmware wants bit 8 clear).  Returns 0 or
// the failing bit-mask helper's code (-10, -11).
int applyFirmwareConfiguration(int handle);

// Reads the DES bit of the board configuration: raw communication status.
int readDesMode(int handle, bool* on);

// Runs the DPP aggregation planner again with the arguments of its last run,
// so that the aggregates follow a changed event size: the planner's result,
// or 0 when no aggregation was planned (or DPP is not supported).
int reapplyDppAggregation(int handle);
inline bool isLarchModel(int model) {
    return model >= QARN_DGTZ_MODEL_LARCH_DESKTOP && model <= QARN_DGTZ_MODEL_LARCH_VME;
}

inline bool isHollyModel(int model) {
    return model >= QARN_DGTZ_MODEL_HOLLY_DESKTOP && model <= QARN_DGTZ_MODEL_HOLLY_VME;
}

// The model a Fir board counts as while DES mode is off: the Birch model of
// its form factor (the NIM unit keeps its own model).  Other models are
// returned unchanged.
inline int modelWithoutDes(int hardwareModel) {
    switch (hardwareModel) {
        case QARN_DGTZ_MODEL_FIR_VME:
            return QARN_DGTZ_MODEL_BIRCH_VME;
        case QARN_DGTZ_MODEL_FIR_DESKTOP:
            return QARN_DGTZ_MODEL_BIRCH_DESKTOP;
        default:
            return hardwareModel;
    }
}

// Hazel boards remember their decimation factor: it is taken from the
// decimation register (2^value) at open and after a reset, and is 1 when
// that register cannot be read or holds no valid exponent.  Other boards
// do not decimate: their factor is 1.
void refreshDecimationFactor(int handle);

// Sets (or clears) the bits of `mask` in a register by read-modify-write:
// 0, or -1 when the read or the write fails.
inline int switchRegisterBits(int handle, uint32_t address, uint32_t mask, bool set) {
    const int result = set ? COMMON_SetRegisterBitMask(handle, address, mask)
                           : COMMON_ClearRegisterBitMask(handle, address, mask);
    return result == 0 ? 0 : QARN_DGTZ_CommError;
}

// 2^n - 1 for n = 0..32, computed without overflow.
inline uint32_t lowBitsMask(uint32_t n) {
    return n >= 32 ? 0xFFFFFFFFu : static_cast<uint32_t>((uint64_t{1} << n) - 1);
}

// An Olive input owns four bits of the channel enable register, one per
// converter block (bits 4i .. 4i + 3 for input i); of these the library
// enables the two blocks that sample, bits 1 and 3.
constexpr uint32_t kOliveSamplingBlocks = 0xA;
constexpr int32_t kOliveInputsInRegister = 8;

// The register form of a mask of Olive inputs.
inline uint32_t oliveEnableBlocks(uint32_t inputs, int32_t channels) {
    uint32_t blocks = 0;
    for (int32_t i = 0; i < channels && i < kOliveInputsInRegister; ++i)
        if ((inputs >> i) & 1) blocks |= kOliveSamplingBlocks << (4 * i);
    return blocks;
}

}  // namespace wavecore
