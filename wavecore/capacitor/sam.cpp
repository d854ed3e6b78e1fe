// SAM chips of Larch boards and the EEPROMs of their piggy-back cards.
//
// A SAM chip has 32 registers that the board reaches indirectly through its
// group's register block: a write of 0x2000 | r to 0x1n84 selects register
// r, after which 0x1n28 reads its value in bits 31..16 and takes a new value
// on a write; 0x1000 | r (0x0A05 for register 5) makes the chip take the new
// value into use.  The piggy-back EEPROM is a byte stream behind one
// register per piggy-back: two address bytes (the second flagged with bit
// 8) set the read position, after which every read gives the next byte;
// address bytes followed by data bytes (the last one flagged) program them.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "QARNComm.h"
#include "board.hpp"
#include "larch.hpp"

namespace wavecore::larch {

namespace {

// A chip that does not take a value after this many writes is not answering.
constexpr int kWriteVerifyAttempts = 16;

// Chip and piggy-back resets, then the time the chips need to come up.
constexpr int kChipResetMs = 10;

// The EEPROM needs this long after being addressed before it gives data, and
// after a page of data before it takes the next.
constexpr int kEepromAccessMs = 20;
constexpr uint32_t kEepromLastByte = 0x100;  // flags the last byte of a transfer
constexpr uint32_t kEepromPageBytes = 256;
// Words moved by one multi-access (the EEPROM's read position runs on from
// one to the next).
constexpr int kEepromChunkWords = 256;

// Sampling frequencies of the codes 0..3 in MS/s, as the time correction
// takes them.
constexpr double kSamplingFrequencies[] = {312.0, 625.0, 1250.0, 2500.0};
constexpr int32_t kHighRangeCodes = 2;    // codes 2 and 3 sample in the high range
constexpr uint32_t kRangeSetting = 0x2E;  // SAM register 3 at every frequency

int statusOf(int status) {
    return status == 0 ? 0 : QARN_DGTZ_CommError;
}

int writeGroup(int handle, uint32_t group0Address, uint32_t group, uint32_t value) {
    return statusOf(COMMON_Write32(handle, reg::groupRegister(group0Address, group), value));
}

int readGroup(int handle, uint32_t group0Address, uint32_t group, uint32_t* value) {
    return statusOf(COMMON_Read32(handle, reg::groupRegister(group0Address, group), value));
}

int select(int handle, uint32_t group, uint32_t r) {
    return writeGroup(handle, reg::kSamCommand, group, sam::kSelect | r);
}

// The chip's 16-bit view of a register as 0x1n28 reads it.
uint32_t chipValue(uint32_t dataRegister) {
    return dataRegister >> 16;
}

// Applies a register's value, then reads the data register back as the
// chip's command protocol expects.
int applyAndRead(int handle, uint32_t group, uint32_t command) {
    uint32_t ignored = 0;
    if (writeGroup(handle, reg::kSamCommand, group, command) != 0) return QARN_DGTZ_CommError;
    return readGroup(handle, reg::kSamData, group, &ignored);
}

// Sets or clears `bit` of register 2 (compared over bits 14..0).
int setModeBit(int handle, uint32_t group, uint32_t bit, bool on) {
    uint32_t value = 0;
    if (samRead(handle, group, sam::kModeRegister, &value) != 0) return QARN_DGTZ_CommError;
    value &= 0x7FFF;
    value = on ? value | bit : value & ~bit;
    return samWriteVerify(handle, group, sam::kModeRegister, value, 0x7FFF);
}

// Register 2 with its offset-calibrated bit set or cleared; a plain write.
int markOffsetsCalibrated(int handle, uint32_t group, bool calibrated) {
    uint32_t value = 0;
    if (samRead(handle, group, sam::kModeRegister, &value) != 0) return QARN_DGTZ_CommError;
    value &= 0x7FFF & ~sam::kOffsetDacsCalibrated;
    if (calibrated) value |= sam::kOffsetDacsCalibrated;
    return writeGroup(handle, reg::kSamData, group, value);
}

bool piggybackOutOfRange(int handle, int piggyback) {
    return piggyback < 0 ||
           static_cast<uint32_t>(piggyback) >= groupsOf(handle) / kGroupsPerPiggyback;
}

bool spanOutOfRange(uint32_t address, int length) {
    return length <= 0 || uint64_t{address} + static_cast<uint32_t>(length) > eeprom::kBytes;
}

// Moves `count` words through the piggy-back's EEPROM port.
int eepromWrite(int handle, uint32_t port, const uint32_t* words, int count) {
    uint32_t addresses[kEepromPageBytes + 2];
    int statuses[kEepromPageBytes + 2];
    std::fill_n(addresses, count, port);
    return statusOf(
        QARNComm_MultiWrite32(boardRecord(handle).CommHandle, addresses, count, words, statuses));
}

int eepromRead(int handle, uint32_t port, uint8_t* bytes, int count) {
    uint32_t addresses[kEepromChunkWords];
    uint32_t words[kEepromChunkWords];
    int statuses[kEepromChunkWords];
    std::fill_n(addresses, kEepromChunkWords, port);
    for (int done = 0; done < count;) {
        const int n = std::min(count - done, kEepromChunkWords);
        if (QARNComm_MultiRead32(boardRecord(handle).CommHandle, addresses, n, words, statuses) !=
            0)
            return QARN_DGTZ_CommError;
        for (int i = 0; i < n; ++i) bytes[done + i] = static_cast<uint8_t>(words[i] & 0xFF);
        done += n;
    }
    return 0;
}

// The two offset-DAC entries of a calibration entry: bytes 2 and 0, each
// written twice, the second time with bit 6 inverted.
uint32_t offsetDacWord(const uint8_t* entry) {
    const uint32_t d = entry[2], e = entry[0];
    const uint32_t dInverted = d ^ 0x40, eInverted = e ^ 0x40;
    return dInverted << 24 | d << 16 | eInverted << 8 | e;
}

}  // namespace

int samRead(int handle, uint32_t group, uint32_t r, uint32_t* value) {
    uint32_t data = 0;
    if (select(handle, group, r) != 0 || readGroup(handle, reg::kSamData, group, &data) != 0)
        return QARN_DGTZ_CommError;
    *value = chipValue(data);
    return 0;
}

int samWrite(int handle, uint32_t group, uint32_t r, uint32_t value) {
    if (select(handle, group, r) != 0) return QARN_DGTZ_CommError;
    return writeGroup(handle, reg::kSamData, group, value);
}

int samApply(int handle, uint32_t group, uint32_t r) {
    return applyAndRead(handle, group,
                        r == sam::kTimingRegister ? sam::kApplyRegister5 : sam::kApply | r);
}

int samWriteVerify(int handle, uint32_t group, uint32_t r, uint32_t value, uint32_t mask) {
    uint32_t data = 0;
    if (select(handle, group, r) != 0 || readGroup(handle, reg::kSamData, group, &data) != 0)
        return QARN_DGTZ_CommError;
    for (int attempt = 0; (chipValue(data) & mask) != (value & mask); ++attempt) {
        if (attempt == kWriteVerifyAttempts) return QARN_DGTZ_CommError;
        if (writeGroup(handle, reg::kSamData, group, value) != 0 ||
            readGroup(handle, reg::kSamData, group, &data) != 0)
            return QARN_DGTZ_CommError;
    }
    return 0;
}

}  // namespace wavecore::larch

using namespace wavecore;
using namespace wavecore::larch;

extern "C" {

int SAM_Reset_Pbk(int handle) {
    return statusOf(COMMON_Write32(handle, reg::kSamPiggybackReset, 1));
}

int SAM_Reset_Chip(int handle) {
    if (COMMON_Write32(handle, reg::kSamChipReset, 1) != 0) return QARN_DGTZ_CommError;
    dsleep(kChipResetMs);
    return 0;
}

// The chip set-up after a reset, group by group: control, mode (bit 15 of
// the mode register is a strobe and reads back clear), the sampling range
// of the current frequency, trigger and timing registers.
int SAM_Init_Common_Reg(int handle) {
    for (uint32_t group = 0; group < groupsOf(handle); ++group) {
        if (samWriteVerify(handle, group, sam::kControlRegister, 0x02E9, 0xFFFF) != 0 ||
            samApply(handle, group, sam::kControlRegister) != 0 ||
            samApply(handle, group, sam::kControlRegister) != 0)
            return QARN_DGTZ_CommError;
        if (samWriteVerify(handle, group, sam::kModeRegister, 0xC081, 0x7FFF) != 0 ||
            samApply(handle, group, sam::kModeRegister) != 0)
            return QARN_DGTZ_CommError;
        int32_t frequency = 0;
        if (QARN_DGTZ_GetSAMSamplingFrequency(handle, &frequency) != 0 ||
            QARN_DGTZ_SetSAMSamplingFrequency(handle, frequency) != 0)
            return QARN_DGTZ_CommError;
        if (samWriteVerify(handle, group, sam::kTriggerRegister, 0xF001, 0xFFFF) != 0 ||
            samApply(handle, group, sam::kTriggerRegister) != 0)
            return QARN_DGTZ_CommError;
        if (samWriteVerify(handle, group, sam::kTimingRegister, 0, 0x03FF) != 0 ||
            samApply(handle, group, sam::kTimingRegister) != 0)
            return QARN_DGTZ_CommError;
    }
    return 0;
}

int Larch_Read_EEPROM(int handle, int piggyback, uint16_t address, int length, uint8_t* buffer) {
    if (buffer == nullptr || piggybackOutOfRange(handle, piggyback) ||
        spanOutOfRange(address, length))
        return QARN_DGTZ_InvalidParam;
    const uint32_t port =
        reg::piggybackRegister(reg::kEepromPort, static_cast<uint32_t>(piggyback));
    const uint32_t addressBytes[2] = {(address >> 8) & 0xFFu, (address & 0xFFu) | kEepromLastByte};
    if (eepromWrite(handle, port, addressBytes, 2) != 0) return QARN_DGTZ_CommError;
    dsleep(kEepromAccessMs);
    return eepromRead(handle, port, buffer, length);
}

// Data goes in pieces that never cross a 256-byte page, since the EEPROM
// wraps a write at the end of its page.  Write protection is restored
// whatever happened.
int Larch_Write_EEPROM(int handle, int piggyback, uint16_t address, int length,
                       const uint8_t* data) {
    if (data == nullptr || piggybackOutOfRange(handle, piggyback) ||
        spanOutOfRange(address, length))
        return QARN_DGTZ_InvalidParam;
    const auto p = static_cast<uint32_t>(piggyback);
    const uint32_t port = reg::piggybackRegister(reg::kEepromPort, p);
    const uint32_t protect = reg::piggybackRegister(reg::kEepromWriteProtect, p);
    if (COMMON_Write32(handle, protect, 0) != 0) return QARN_DGTZ_CommError;
    int result = 0;
    uint32_t at = address;
    for (uint32_t done = 0; done < static_cast<uint32_t>(length) && result == 0;) {
        const uint32_t n = std::min(static_cast<uint32_t>(length) - done,
                                    kEepromPageBytes - (at % kEepromPageBytes));
        uint32_t words[kEepromPageBytes + 2];
        words[0] = (at >> 8) & 0xFF;
        words[1] = at & 0xFF;
        for (uint32_t i = 0; i < n; ++i) words[2 + i] = data[done + i];
        words[n + 1] |= kEepromLastByte;
        result = eepromWrite(handle, port, words, static_cast<int>(n + 2));
        dsleep(kEepromAccessMs);
        done += n;
        at += n;
    }
    if (COMMON_Write32(handle, protect, 1) != 0) result = QARN_DGTZ_CommError;
    return result;
}

// The offset DACs of the cells, calibrated per chip: with both chips'
// calibrations marked, the option bits and the sixteen offset registers of
// both chips are programmed and the chips told to use them; otherwise the
// chips run on their own offsets.
int Larch_Read_SAMDACsOffsets_From_EEPROM(int handle) {
    const uint32_t groups = groupsOf(handle);
    if (groups < kGroupsPerPiggyback) return 0;
    // Marker and entries of one chip, read together.
    constexpr uint32_t kFirst = eeprom::kOffsetMarker;
    constexpr uint32_t kSpan = eeprom::kOffsetEntries + 4 * sam::kOffsetRegisters - kFirst;
    int result = 0;
    for (uint32_t p = 0; p < groups / kGroupsPerPiggyback; ++p) {
        const int pbk = static_cast<int>(p);
        uint8_t chip[2][kSpan];
        bool marked = true;
        for (uint32_t c = 0; c < 2; ++c) {
            if (Larch_Read_EEPROM(handle, pbk,
                                  static_cast<uint16_t>(eeprom::kChipBlock[c] + kFirst), kSpan,
                                  chip[c]) != 0) {
                result = QARN_DGTZ_CommError;
                marked = false;
            } else if (chip[c][0] != eeprom::kOffsetMarkerValue) {
                marked = false;
            }
        }
        const uint32_t firstGroup = p * kGroupsPerPiggyback;
        uint8_t options = 0;
        if (marked && Larch_Read_EEPROM(handle, pbk, eeprom::kSamOptions, 1, &options) != 0) {
            result = QARN_DGTZ_CommError;
            marked = false;
        }
        for (uint32_t c = 0; c < 2; ++c) {
            const uint32_t group = firstGroup + c;
            if (!marked) {
                if (markOffsetsCalibrated(handle, group, false) != 0) result = QARN_DGTZ_CommError;
                continue;
            }
            if (setModeBit(handle, group, sam::kOption0, options & 1) != 0 ||
                setModeBit(handle, group, sam::kOption1, options & 2) != 0)
                result = QARN_DGTZ_CommError;
        }
        if (!marked) continue;
        for (uint32_t c = 0; c < 2; ++c) {
            const uint8_t* entries = chip[c] + (eeprom::kOffsetEntries - kFirst);
            for (uint32_t k = 0; k < sam::kOffsetRegisters; ++k)
                if (samWrite(handle, firstGroup + c, sam::kFirstOffsetRegister + k,
                             offsetDacWord(entries + 4 * k)) != 0)
                    result = QARN_DGTZ_CommError;
        }
        for (uint32_t c = 0; c < 2; ++c)
            if (markOffsetsCalibrated(handle, firstGroup + c, true) != 0)
                result = QARN_DGTZ_CommError;
    }
    return result;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetSAMSamplingFrequency(int handle, int32_t* frequency) {
    if (int code = requireLarch(handle); code != 0) return static_cast<QARN_DGTZ_ErrorCode>(code);
    if (frequency == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t code = 0;
    if (COMMON_Read32(handle, reg::kSamplingFrequency, &code) != 0) return QARN_DGTZ_CommError;
    if (code >= std::size(kSamplingFrequencies)) return QARN_DGTZ_GenericError;
    *frequency = static_cast<int32_t>(code);
    boardRecord(handle).LarchSamplingFrequency = kSamplingFrequencies[code];
    return QARN_DGTZ_Success;
}

// The code goes to every group's frequency register; each chip gets the
// range setting and the mode register of group 0's chip with the range bit
// of the new frequency.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetSAMSamplingFrequency(int handle, int32_t frequency) {
    if (int code = requireLarch(handle); code != 0) return static_cast<QARN_DGTZ_ErrorCode>(code);
    if (frequency < 0 || frequency >= static_cast<int32_t>(std::size(kSamplingFrequencies)))
        return QARN_DGTZ_InvalidParam;
    uint32_t mode = 0;
    if (samRead(handle, 0, sam::kModeRegister, &mode) != 0) return QARN_DGTZ_CommError;
    mode = frequency < kHighRangeCodes ? mode & (0x7FFF & ~sam::kHighFrequencyRange)
                                       : (mode & 0x7FFF) | sam::kHighFrequencyRange;
    if (COMMON_Write32(handle, reg::kAllSamplingFrequency, static_cast<uint32_t>(frequency)) != 0)
        return QARN_DGTZ_CommError;
    for (uint32_t group = 0; group < groupsOf(handle); ++group)
        if (samWrite(handle, group, sam::kRangeRegister, kRangeSetting) != 0 ||
            samWrite(handle, group, sam::kModeRegister, mode) != 0)
            return QARN_DGTZ_CommError;
    boardRecord(handle).LarchSamplingFrequency =
        kSamplingFrequencies[static_cast<size_t>(frequency)];
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode _QARN_DGTZ_Read_EEPROM(int handle, int32_t piggyback, uint16_t address,
                                           int32_t length, uint8_t* buffer) {
    if (int code = requireLarch(handle); code != 0) return static_cast<QARN_DGTZ_ErrorCode>(code);
    return static_cast<QARN_DGTZ_ErrorCode>(
        Larch_Read_EEPROM(handle, piggyback, address, length, buffer));
}

QARN_DGTZ_ErrorCode _QARN_DGTZ_Write_EEPROM(int handle, int32_t piggyback, uint16_t address,
                                            int32_t length, const uint8_t* buffer) {
    if (int code = requireLarch(handle); code != 0) return static_cast<QARN_DGTZ_ErrorCode>(code);
    return static_cast<QARN_DGTZ_ErrorCode>(
        Larch_Write_EEPROM(handle, piggyback, address, length, buffer));
}

}  // extern "C"
