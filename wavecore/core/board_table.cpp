// The board table, the handle check, the locked register access and the
// register helpers every family builds on.
#include <cstring>
#include <ctime>
#include <mutex>

#include "QARNComm.h"
#include "board.hpp"
#include "registers.hpp"

DigitizerEntry DigitizerTable[QARN_DGTZ_MAX_BOARDS];

namespace {

constexpr int kWaitPolls = 800;  // bounded waits: 800 polls, 1 ms apart

// Opens and closes may come from several threads at once.  A record is
// claimed by one open from the moment it is chosen until its board is
// closed (or the open fails); choosing and releasing happen under one lock,
// so two opens never take the same record and a link is never left open
// behind a record another open overwrote.  The register paths keep their
// per-board locks and never take this one.
std::mutex tableLock;
bool recordClaimed[QARN_DGTZ_MAX_BOARDS];

}  // namespace

namespace wavecore {

int claimFreeRecord() {
    std::lock_guard guard(tableLock);
    for (int h = 0; h < QARN_DGTZ_MAX_BOARDS; ++h) {
        if (!recordClaimed[h]) {
            recordClaimed[h] = true;
            return h;
        }
    }
    return -1;
}

void releaseClaimedRecord(int handle) {
    std::lock_guard guard(tableLock);
    DigitizerEntry& board = DigitizerTable[handle];
    board.CommHandle = -1;
    board.InUse = 0;
    recordClaimed[handle] = false;
}

}  // namespace wavecore

// Runs once when the library is loaded, before any entry point.
extern "C" __attribute__((constructor)) void QARN_DGTZ_init() {
    for (auto& board : DigitizerTable) {
        std::memset(static_cast<void*>(&board), 0, sizeof board);
        board.CommHandle = -1;
        pthread_mutex_init(&board.Lock, nullptr);
    }
}

extern "C" {

void dsleep(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void lock(pthread_mutex_t* mutex) {
    pthread_mutex_lock(mutex);
}

void unlock(pthread_mutex_t* mutex) {
    pthread_mutex_unlock(mutex);
}

int COMMON_TraslateErrorCode(int status) {
    static constexpr int kCodes[] = {
        QARN_DGTZ_Success,             // 0
        QARN_DGTZ_CommError,           // -1 bus error
        QARN_DGTZ_CommError,           // -2 communication error
        QARN_DGTZ_GenericError,        // -3 generic
        QARN_DGTZ_InvalidParam,        // -4 invalid parameter
        QARN_DGTZ_InvalidLinkType,     // -5 invalid link type
        QARN_DGTZ_InvalidHandle,       // -6 invalid handle
        QARN_DGTZ_Timeout,             // -7 timeout
        QARN_DGTZ_OpenFailed,          // -8 open failed
        QARN_DGTZ_MaxDevicesError,     // -9 too many devices
        QARN_DGTZ_AlreadyOpen,         // -10 already open
        QARN_DGTZ_FunctionNotAllowed,  // -11 not supported
    };
    if (status > 0 || status < -11) return QARN_DGTZ_GenericError;
    return kCodes[-status];
}

int COMMON_CheckHandle(int handle) {
    if (handle < 0 || handle >= QARN_DGTZ_MAX_BOARDS) return QARN_DGTZ_InvalidHandle;
    return DigitizerTable[handle].InUse == 1 ? 0 : QARN_DGTZ_InvalidHandle;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_CloseDigitizer(int handle) {
    // Checked under the table lock: of two threads closing one handle, one
    // closes the link and the other finds the record free.
    std::lock_guard guard(tableLock);
    if (int code = COMMON_CheckHandle(handle); code != 0)
        return static_cast<QARN_DGTZ_ErrorCode>(code);
    DigitizerEntry& board = DigitizerTable[handle];
    const int status = QARNComm_CloseDevice(board.CommHandle);
    board.CommHandle = -1;
    board.InUse = 0;
    recordClaimed[handle] = false;
    return static_cast<QARN_DGTZ_ErrorCode>(COMMON_TraslateErrorCode(status));
}

int COMMON_Read32(int handle, uint32_t address, uint32_t* value) {
    DigitizerEntry& board = DigitizerTable[handle];
    lock(&board.Lock);
    const int status = QARNComm_Read32(board.CommHandle, address, value);
    unlock(&board.Lock);
    return status;
}

int COMMON_Write32(int handle, uint32_t address, uint32_t value) {
    DigitizerEntry& board = DigitizerTable[handle];
    lock(&board.Lock);
    const int status = QARNComm_Write32(board.CommHandle, address, value);
    unlock(&board.Lock);
    return status;
}

}  // extern "C"

namespace wavecore {

void readRegisters(int handle, const uint32_t* addresses, int count, uint32_t* values,
                   int* statuses) {
    for (int i = 0; i < count; ++i) statuses[i] = QARNComm_GenericError;
    if (count <= 0) return;
    DigitizerEntry& board = DigitizerTable[handle];
    lock(&board.Lock);
    QARNComm_MultiRead32(board.CommHandle, addresses, count, values, statuses);
    unlock(&board.Lock);
}

}  // namespace wavecore

extern "C" {

QARN_DGTZ_ErrorCode QARN_DGTZ_ReadRegister(int handle, uint32_t address, uint32_t* value) {
    if (int code = COMMON_CheckHandle(handle); code != 0)
        return static_cast<QARN_DGTZ_ErrorCode>(code);
    if (value == nullptr) return QARN_DGTZ_InvalidParam;
    return static_cast<QARN_DGTZ_ErrorCode>(
        COMMON_TraslateErrorCode(COMMON_Read32(handle, address, value)));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_WriteRegister(int handle, uint32_t address, uint32_t value) {
    if (int code = COMMON_CheckHandle(handle); code != 0)
        return static_cast<QARN_DGTZ_ErrorCode>(code);
    return static_cast<QARN_DGTZ_ErrorCode>(
        COMMON_TraslateErrorCode(COMMON_Write32(handle, address, value)));
}

int COMMON_SetRegisterBitMask(int handle, uint32_t address, uint32_t mask) {
    uint32_t value = 0;
    if (COMMON_Read32(handle, address, &value) != 0) return QARN_DGTZ_ReadRegisterFail;
    if (COMMON_Write32(handle, address, value | mask) != 0) return QARN_DGTZ_WriteRegisterFail;
    return 0;
}

int COMMON_ClearRegisterBitMask(int handle, uint32_t address, uint32_t mask) {
    uint32_t value = 0;
    if (COMMON_Read32(handle, address, &value) != 0) return QARN_DGTZ_ReadRegisterFail;
    if (COMMON_Write32(handle, address, value & ~mask) != 0) return QARN_DGTZ_WriteRegisterFail;
    return 0;
}

int COMMON_WriteRegisterBitMask(int handle, uint32_t address, uint32_t data, uint32_t mask) {
    uint32_t value = 0;
    if (int status = COMMON_Read32(handle, address, &value); status != 0) return status;
    return COMMON_Write32(handle, address, (data & mask) | (value & ~mask));
}

int COMMON_WaitBITStatus(int handle, uint32_t address, uint32_t mask, int level) {
    for (int poll = 0; poll < kWaitPolls; ++poll) {
        uint32_t value = 0;
        if (int status = COMMON_Read32(handle, address, &value); status != 0)
            return COMMON_TraslateErrorCode(status);
        if (level == 0) value = ~value;
        if ((value & mask) == mask) return 0;
        dsleep(1);
    }
    return QARN_DGTZ_Timeout;
}

int COMMON_WaitSPIFree(int handle, uint32_t group) {
    return COMMON_WaitBITStatus(handle, wavecore::reg::kChannelStatus | (group << 8),
                                wavecore::reg::kSpiBusy, 0);
}

}  // extern "C"

namespace {

// Waits until the serial interface of the group's converters is free; the
// SPI accesses fail with -1 when the interface stays busy.
int waitSpiIdle(int handle, uint32_t groupOffset) {
    for (int poll = 0; poll < kWaitPolls; ++poll) {
        uint32_t status = 0;
        if (COMMON_Read32(handle, wavecore::reg::kChannelStatus + groupOffset, &status) != 0)
            return QARN_DGTZ_CommError;
        if ((status & wavecore::reg::kSpiBusy) == 0) return 0;
        dsleep(1);
    }
    return QARN_DGTZ_CommError;
}

}  // namespace

extern "C" {

int COMMON_WriteSPIRegister(int handle, uint32_t group, uint32_t spiAddress, uint32_t data) {
    const uint32_t n = (group & 0xFFFFFF) << 8;
    if (int code = waitSpiIdle(handle, n); code != 0) return code;
    if (COMMON_Write32(handle, wavecore::reg::kSpiAddress + n, spiAddress) != 0)
        return QARN_DGTZ_CommError;
    if (COMMON_Write32(handle, wavecore::reg::kSpiData + n, data) != 0) return QARN_DGTZ_CommError;
    dsleep(1);
    return 0;
}

int COMMON_ReadSPIRegister(int handle, uint32_t group, uint32_t spiAddress, uint32_t* data) {
    const uint32_t n = (group & 0xFFFFFF) << 8;
    if (int code = waitSpiIdle(handle, n); code != 0) return code;
    if (COMMON_Write32(handle, wavecore::reg::kSpiAddress + n, spiAddress) != 0)
        return QARN_DGTZ_CommError;
    if (COMMON_Read32(handle, wavecore::reg::kSpiData + n, data) != 0) return QARN_DGTZ_CommError;
    dsleep(1);
    return 0;
}

uint32_t COMMON_GetChannelAddress(uint32_t base, uint32_t channel) {
    return (base & ~0xF00u) | ((channel & 0xFFFF) << 8);
}

int COMMON_GetNumberOfBits(uint32_t value) {
    return __builtin_popcount(value & 0xFFFF);
}

}  // extern "C"
