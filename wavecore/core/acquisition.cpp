// Acquisition control and interrupts: reset, memory clear, software
// trigger, start and stop, and the board and VME interrupts.
#include <cstring>

#include "QARNComm.h"
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

// Reset: besides the board-ready bit, the status bits 7:6 that were set
// before the reset must come back before the board is used again.
constexpr uint32_t kReadyBitsKeptOverReset = 0xC0;
constexpr int kResetSettleMs = 10;

// A software start is confirmed by the run bit of the acquisition status.
constexpr int kStartPolls = 50;
constexpr int kStartPollMs = 10;

// Stopping clears the run bit, the start mode (back to software) and bits
// 31:28 of the acquisition control.
constexpr uint32_t kKeptOverStop = 0x0FFFFFF8;

// The board interrupts after 1 .. 1024 stored events (register holds n - 1).
constexpr uint32_t kLargestInterruptEvents = 1024;
constexpr uint32_t kInterruptEventBits = 0x3FF;
constexpr uint32_t kLargestVmeLevel = 7;
constexpr int kAcknowledgeLevel = 1;

QARN_DGTZ_ErrorCode result(int code) {
    return static_cast<QARN_DGTZ_ErrorCode>(code);
}

QARN_DGTZ_ErrorCode translated(int status) {
    return result(COMMON_TraslateErrorCode(status));
}

bool linkInterruptsNeedArming(const DigitizerEntry& board) {
    return board.LinkType != QARN_DGTZ_USB;
}

}  // namespace

}  // namespace wavecore

using namespace wavecore;

extern "C" {

// A reset brings the board to its power-on state; the library's defaults
// (one event per block transfer, event-aligned readout, the firmware's
// board configuration, the family start-up steps) are applied again once
// the board reports ready.
QARN_DGTZ_ErrorCode QARN_DGTZ_Reset(int handle) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    DigitizerEntry& board = boardRecord(handle);
    uint32_t status = 0;
    if (int s = COMMON_Read32(handle, reg::kAcqStatus, &status); s != 0) return translated(s);
    const uint32_t ready = (status & kReadyBitsKeptOverReset) | reg::kBoardReady;

    // DES mode is off after a reset.  A reset write that fails is not
    // reported: the defaults below are applied either way.
    if (COMMON_Write32(handle, reg::kSoftwareReset, 0) == 0)
        board.Model = modelWithoutDes(board.HardwareModel);

    if (COMMON_Write32(handle, reg::kMaxEventsPerBlt, 1) != 0 ||
        COMMON_SetRegisterBitMask(handle, reg::kReadoutControl, reg::kEventAlignedReadout) != 0)
        return QARN_DGTZ_CommError;
    dsleep(kResetSettleMs);
    if (int code = COMMON_WaitBITStatus(handle, reg::kAcqStatus, ready, 1); code != 0)
        return result(code);

    if (applyFirmwareConfiguration(handle) != 0) return QARN_DGTZ_CommError;
    refreshDecimationFactor(handle);
    if (const FamilyOps* ops = familyOps(board.FamilyCode)) {
        if (ops->resetRoutine)
            if (int code = ops->resetRoutine(handle); code != 0) return result(code);
        if (ops->initRoutine)
            if (int code = ops->initRoutine(handle); code != 0) return result(code);
    }

    board.AggregationConfigured = 0;
    board.AggregationEventsRequest = 0;
    board.AggregationMaxSizeRequest = 0;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_ClearData(int handle) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    return translated(COMMON_Write32(handle, reg::kSoftwareClear, 0));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SendSWtrigger(int handle) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    return translated(COMMON_Write32(handle, reg::kSoftwareTrigger, 0));
}

// Sets the run bit.  With a software start mode the start is confirmed by
// the acquisition status; with an external start (a signal or a
// synchronisation chain) the run begins later, on the signal.
QARN_DGTZ_ErrorCode QARN_DGTZ_SWStartAcquisition(int handle) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    DigitizerEntry& board = boardRecord(handle);
    // Boards whose chips are armed for a run (SAM); the run bit is set
    // whatever the arming reports.
    if (const FamilyOps* ops = familyOps(board.FamilyCode); ops && ops->startRoutine)
        ops->startRoutine(handle);
    if (board.FirmwareCode == firmware::kCedarPha || board.FirmwareCode == firmware::kAlderCi) {
        uint32_t config = 0;
        if (COMMON_Read32(handle, reg::kBoardConfig, &config) != 0)
            return QARN_DGTZ_ReadRegisterFail;
        if (board.FirmwareCode == firmware::kCedarPha) {
            // A run already going on keeps its time-tag roll-over counts.
            uint32_t status = 0;
            if (COMMON_Read32(handle, reg::kAcqStatus, &status) != 0) return QARN_DGTZ_CommError;
            if (status & reg::kRunBit) return QARN_DGTZ_Success;
            std::memset(board.TimeTagRollovers, 0, sizeof board.TimeTagRollovers);
        }
    }

    uint32_t control = 0;
    if (COMMON_Read32(handle, reg::kAcqControl, &control) != 0) return QARN_DGTZ_CommError;
    int s = COMMON_Write32(handle, reg::kAcqControl, control | reg::kRunBit);
    if (control & reg::kStartModeMask) return translated(s);

    for (int poll = 0; s == 0 && poll < kStartPolls; ++poll) {
        if (poll > 0) dsleep(kStartPollMs);
        uint32_t status = 0;
        s = COMMON_Read32(handle, reg::kAcqStatus, &status);
        if (s == 0 && (status & reg::kRunBit)) return QARN_DGTZ_Success;
    }
    return s != 0 ? translated(s) : QARN_DGTZ_CommError;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SWStopAcquisition(int handle) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    uint32_t control = 0;
    if (COMMON_Read32(handle, reg::kAcqControl, &control) != 0) return QARN_DGTZ_CommError;
    return translated(COMMON_Write32(handle, reg::kAcqControl, control & kKeptOverStop));
}

// A VME-addressed board interrupts on the VME level in bits 2:0 of the
// readout control; a board on a link interrupts through the link when bit 3
// is set.  Bit 7 selects release by the acknowledge cycle (ROAK) instead of
// by a register access (RORA).
QARN_DGTZ_ErrorCode QARN_DGTZ_SetInterruptConfig(int handle, QARN_DGTZ_EnaDis state, uint8_t level,
                                                 uint32_t statusId, uint16_t eventNumber,
                                                 QARN_DGTZ_IRQMode mode) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    DigitizerEntry& board = boardRecord(handle);
    if (eventNumber == 0) return QARN_DGTZ_InvalidParam;

    if (state == QARN_DGTZ_DISABLE) {
        if (board.VmeAddressed) {
            if (int code = COMMON_ClearRegisterBitMask(handle, reg::kReadoutControl,
                                                       reg::kVmeIrqLevelMask);
                code != 0)
                return result(code);
            if (QARNComm_IRQDisable(board.CommHandle) != 0) return QARN_DGTZ_WriteRegisterFail;
            return QARN_DGTZ_Success;
        }
        return result(
            COMMON_ClearRegisterBitMask(handle, reg::kReadoutControl, reg::kOpticalIrqEnable));
    }

    if (eventNumber > kLargestInterruptEvents) return QARN_DGTZ_BadEventNumber;
    if (board.VmeAddressed) {
        if ((level & kLargestVmeLevel) == 0) return QARN_DGTZ_InvalidParam;
        if (level > kLargestVmeLevel) return QARN_DGTZ_BadInterruptLevel;
    }
    if (COMMON_Write32(handle, reg::kInterruptEventNumber, eventNumber - 1u) != 0)
        return QARN_DGTZ_WriteRegisterFail;

    const uint32_t release = mode == QARN_DGTZ_IRQ_MODE_ROAK ? reg::kReleaseOnAcknowledge : 0;
    if (board.VmeAddressed) {
        if (COMMON_Write32(handle, reg::kInterruptStatusId, statusId) != 0)
            return QARN_DGTZ_WriteRegisterFail;
        // The level field and the release bit become exactly what was asked.
        if (COMMON_WriteRegisterBitMask(handle, reg::kReadoutControl, level | release,
                                        reg::kVmeIrqLevelMask | reg::kReleaseOnAcknowledge) != 0)
            return QARN_DGTZ_CommError;
    } else if (COMMON_WriteRegisterBitMask(
                   handle, reg::kReadoutControl, reg::kOpticalIrqEnable | release,
                   reg::kOpticalIrqEnable | reg::kReleaseOnAcknowledge) != 0) {
        return QARN_DGTZ_CommError;
    }
    if (linkInterruptsNeedArming(board) && QARNComm_IRQEnable(board.CommHandle) != 0)
        return QARN_DGTZ_WriteRegisterFail;
    if (board.VmeAddressed) board.IrqLevel = level;
    board.IrqConfigured = 1;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetInterruptConfig(int handle, QARN_DGTZ_EnaDis* state,
                                                 uint8_t* level, uint32_t* statusId,
                                                 uint16_t* eventNumber, QARN_DGTZ_IRQMode* mode) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    if (state == nullptr || level == nullptr || statusId == nullptr || eventNumber == nullptr ||
        mode == nullptr)
        return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    uint32_t control = 0;
    if (COMMON_Read32(handle, reg::kReadoutControl, &control) != 0) return QARN_DGTZ_CommError;
    const bool enabled = (control & reg::kOpticalIrqEnable) ||
                         (board.VmeAddressed && (control & reg::kVmeIrqLevelMask));
    if (!enabled) {
        *state = QARN_DGTZ_DISABLE;
        return QARN_DGTZ_Success;
    }
    *state = QARN_DGTZ_ENABLE;
    *level = static_cast<uint8_t>(control & reg::kVmeIrqLevelMask);
    uint32_t events = 0;
    if (COMMON_Read32(handle, reg::kInterruptEventNumber, &events) != 0) return QARN_DGTZ_CommError;
    *eventNumber = static_cast<uint16_t>((events & kInterruptEventBits) + 1);
    if (board.VmeAddressed && COMMON_Read32(handle, reg::kInterruptStatusId, statusId) != 0)
        return QARN_DGTZ_CommError;
    *mode =
        (control & reg::kReleaseOnAcknowledge) ? QARN_DGTZ_IRQ_MODE_ROAK : QARN_DGTZ_IRQ_MODE_RORA;
    return QARN_DGTZ_Success;
}

// After a release on acknowledge a VME board has cleared its level: the
// configured level is set again and the link re-armed.
QARN_DGTZ_ErrorCode QARN_DGTZ_RearmInterrupt(int handle) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    const DigitizerEntry& board = boardRecord(handle);
    if (!board.IrqConfigured) return QARN_DGTZ_InterruptNotConfigured;
    if (board.VmeAddressed &&
        COMMON_SetRegisterBitMask(handle, reg::kReadoutControl,
                                  board.IrqLevel & reg::kVmeIrqLevelMask) != 0)
        return QARN_DGTZ_CommError;
    if (linkInterruptsNeedArming(board) && QARNComm_IRQEnable(board.CommHandle) != 0)
        return QARN_DGTZ_WriteRegisterFail;
    return QARN_DGTZ_Success;
}

// Interrupt waits block in the communication layer without the board lock,
// so other threads keep access to the board meanwhile.
QARN_DGTZ_ErrorCode QARN_DGTZ_IRQWait(int handle, uint32_t timeout) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    return translated(QARNComm_IRQWait(boardRecord(handle).CommHandle, timeout));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_IACKCycle(int handle, int32_t* vector) {
    if (int code = COMMON_CheckHandle(handle); code != 0) return result(code);
    if (vector == nullptr) return QARN_DGTZ_InvalidParam;
    int32_t answered = 0;
    const int s = QARNComm_IACKCycle(boardRecord(handle).CommHandle, kAcknowledgeLevel, &answered);
    *vector = answered;
    return translated(s);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_VMEIRQWait(QARN_DGTZ_ConnectionType linkType, int linkNumber,
                                         int node, uint8_t levelMask, uint32_t timeout,
                                         int32_t* vmeHandle) {
    if (vmeHandle == nullptr) return QARN_DGTZ_InvalidParam;
    return translated(
        QARNComm_VMEIRQWait(linkType, linkNumber, node, levelMask, timeout, vmeHandle));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_VMEIRQCheck(int32_t vmeHandle, uint8_t* mask) {
    if (mask == nullptr) return QARN_DGTZ_InvalidParam;
    return translated(QARNComm_VMEIRQCheck(vmeHandle, mask));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_VMEIACKCycle(int32_t vmeHandle, uint8_t level, int32_t* vector) {
    if (vector == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t answered = 0;
    const int s = QARNComm_VMEIACKCycle32(vmeHandle, level, &answered);
    *vector = static_cast<int32_t>(answered);
    return translated(s);
}

}  // extern "C"
