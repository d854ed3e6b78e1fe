// Larch boards: SAM switched-capacitor digitizers.  Board-level control:
// start-up at open and after a reset, record length and readout buffer,
// per-channel DC offsets and calibrated trigger thresholds, self triggers
// and trigger edges, the pulse generator, the SAM acquisition mode and the
// calibration read from the piggy-back EEPROMs (serial numbers, gains,
// threshold DAC calibration, correction tables).
#include "larch.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "board.hpp"
#include "family_ops.hpp"

namespace wavecore::larch {

namespace {

// The public entry points return the enum while the helpers pass plain ints, so each status goes
// through this cast unchanged, including values such as the 1 of Larch_LoadCorrectionTables.
QARN_DGTZ_ErrorCode code(int value) {
    return static_cast<QARN_DGTZ_ErrorCode>(value);
}

constexpr uint32_t kRecordLengthUnit = 16;  // samples per unit of the record-length register
// The readout buffer holds this much per event: the largest event, a full
// record of 1024 cells from every group.
constexpr uint64_t kEventBufferBytes = 35840;
// Also the zero point of the threshold arithmetic: a DC offset of exactly this value moves the
// threshold by nothing.
constexpr uint32_t kDacMidScale = 0x7FFF;  // DC offset and threshold defaults
constexpr uint32_t kLargestDacValue = 0xFFFF;
// A DC offset moves the input by 1.02 threshold DAC units per offset unit.
constexpr double kOffsetToThreshold = 1.02;
constexpr float kPedestalDefault = 2048.0f;
// Equal to kDacMidScale, so the correction word minus mid-scale is 0 and an uncalibrated channel
// keeps its computed level.
constexpr int32_t kNeutralThresholdCalibration = 0x7FFF;
constexpr float kGainUnit = 0.1f;  // the EEPROM holds the gain x 10
constexpr int32_t kFullCorrection =
    QARN_DGTZ_SAM_CORRECTION_PEDESTAL | QARN_DGTZ_SAM_CORRECTION_TIME;
constexpr uint32_t kTriggerHoldOffDefault = 100;
constexpr uint32_t kWaveformModeDefault = 0xF;           // acquisition mode register at start-up
constexpr uint32_t kTriggerSourcesAtOpen = 0xC0000000;   // software and external trigger
// Applied after a reset only; the open routine starts without the self trigger bits 7..0.
constexpr uint32_t kTriggerSourcesAtReset = 0xC00000FF;  // and every group's self trigger
constexpr uint32_t kPostTriggerBits = 0xFF;
constexpr uint32_t kPulseModeBit = 1u << 2;  // pulse enable register

// Folds every nonzero status of a register access into the one communication error, so the caller
// does not see which failure it was.
int statusOf(int status) {
    return status == 0 ? 0 : QARN_DGTZ_CommError;
}

uint32_t groupRegisterOf(uint32_t group0Address, uint32_t group) {
    return reg::groupRegister(group0Address, group);
}

// Two limits apply: the board's own channel count, and the 16 channels that the per-channel tables
// are laid out for. Passing both makes the channel usable as an index into the board record.
bool channelOutOfRange(int handle, uint32_t channel) {
    return wavecore::channelOutOfRange(boardRecord(handle), channel) || channel >= kMaxChannels;
}

// A negative group is refused, so -1 is not a way to address all groups. The sign is tested before
// the cast to unsigned.
bool groupOutOfRange(int handle, int32_t group) {
    return group < 0 || static_cast<uint32_t>(group) >= groupsOf(handle);
}

// The division drops a group without a partner: 8 groups give 4 piggy-backs, 1 group gives 0 and
// the calibration loops then do not run.
uint32_t piggybacksOf(int handle) {
    return groupsOf(handle) / kGroupsPerPiggyback;
}

// Separates the error from the answer, which share one int in Larch_IsBoardAcquiring: a negative
// state is a failure and leaves *acquiring untouched, otherwise nonzero means running.
int boardAcquiring(int handle, bool* acquiring) {
    const int state = Larch_IsBoardAcquiring(handle);
    if (state < 0) return QARN_DGTZ_CommError;
    *acquiring = state != 0;
    return 0;
}

// A DAC value from a computed level: truncated toward zero and held to the
// DAC's range before it becomes an integer.
uint32_t dacValue(double level) {
    // Written as a negated comparison because every comparison with NaN is false, so a plain
    // "level <= 0" would let NaN through to the cast. Converting a double outside the target's
    // range to an integer is undefined, hence both ends are handled first: -12.5 gives 0, 70000
    // gives 65535, 1234.9 gives 1234.
    if (!(level > 0)) return 0;  // also NaN
    if (level >= kLargestDacValue) return kLargestDacValue;
    return static_cast<uint32_t>(std::trunc(level));
}

uint16_t littleEndian16(const uint8_t* bytes) {
    // The low byte comes first: the bytes 0x34, 0x12 give 0x1234.
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// Nothing of a board opened earlier in the same record carries over: its
// calibration, tables and settings belong to that board.
void forgetPreviousBoard(DigitizerEntry& board) {
    // The values chosen here are harmless ones for a board whose EEPROMs are never read: gain 1
    // leaves a threshold as it is, a cleared ThresholdCalLoaded keeps the calibration words out of
    // the sum, and a sampling frequency of 0 means that no time correction is made.
    board.SamCorrectionLevel = 0;
    board.ThresholdCalLoaded = 0;
    board.LarchSamplingFrequency = 0;
    std::memset(board.LarchFirmware, 0, sizeof board.LarchFirmware);
    std::fill(std::begin(board.PbkGain), std::end(board.PbkGain), 1.0f);
    std::fill(std::begin(board.DcOffset), std::end(board.DcOffset), 0);
    std::fill(std::begin(board.Threshold), std::end(board.Threshold), 0);
    std::fill(std::begin(board.ThresholdCal), std::end(board.ThresholdCal),
              kNeutralThresholdCalibration);
    for (auto& cells : board.PedestalTable) std::fill(std::begin(cells), std::end(cells), 0.0f);
    for (auto& cells : board.TimeTable) std::fill(std::begin(cells), std::end(cells), 0.0f);
    std::memset(&board.LarchChargeParams, 0, sizeof board.LarchChargeParams);
    board.Info.SamCorrectionLoaded = 0;
}

// The channel firmware revision of the first group that reports one.
int readChannelFirmware(int handle) {
    for (uint32_t group = 0; group < groupsOf(handle); ++group) {
        uint32_t revision = 0;
        // A group whose read fails or whose upper 16 bits are all zero is passed over, and the
        // next one is tried. The fields are cut from one word: 0x16120A03 stores 0x0A, 0x03 and
        // 0x1. If no group qualifies the function fails, and the open fails with it.
        if (COMMON_Read32(handle, groupRegisterOf(reg::kChannelFirmware, group), &revision) == 0 &&
            (revision >> 16) != 0) {
            uint8_t* firmware = boardRecord(handle).LarchFirmware;
            firmware[0] = static_cast<uint8_t>(revision >> 8);
            firmware[1] = static_cast<uint8_t>(revision);
            firmware[2] = static_cast<uint8_t>((revision >> 20) & 0xF);
            return 0;
        }
    }
    return QARN_DGTZ_CommError;
}

// Two tables of 1024 16-bit cells (pedestals unsigned, time offsets signed)
// for channels `first` and `first` + 1, committed only when both were read.
int loadTablePair(int handle, int piggyback, uint32_t address, uint32_t first, bool isSigned,
                  float (*tables)[kCells]) {
    // Both tables lie next to each other in the EEPROM, so one transfer of 4096 bytes fetches
    // them. Reading into a local buffer is what keeps the board's tables unchanged when the
    // transfer fails.
    uint8_t bytes[2 * eeprom::kTableBytes];
    if (Larch_Read_EEPROM(handle, piggyback, static_cast<uint16_t>(address), sizeof bytes, bytes) !=
        0)
        return QARN_DGTZ_CommError;
    for (uint32_t k = 0; k < 2; ++k) {
        const uint8_t* table = bytes + k * eeprom::kTableBytes;
        for (uint32_t cell = 0; cell < kCells; ++cell) {
            // The same bits mean different things in the two kinds of table: 0xFFF0 is 65520 as a
            // pedestal, which scales to 4095.0, but -16 as a time offset, which scales to -1.0.
            // The cast through int16_t makes that difference.
            const uint16_t raw = littleEndian16(table + 2 * cell);
            const float value =
                isSigned ? static_cast<float>(static_cast<int16_t>(raw)) : static_cast<float>(raw);
            tables[first + k][cell] = value * kTableUnit;
        }
    }
    return 0;
}

}  // namespace

// The handle is checked before its record is looked up, so an invalid handle yields the handle
// error and not the family error.
int requireLarch(int handle) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return c;
    return boardRecord(handle).FamilyCode == QARN_DGTZ_FAMILY_LARCH ? 0
                                                                    : QARN_DGTZ_FunctionNotAllowed;
}

uint32_t groupsOf(int handle) {
    // A negative count is raised to 0 before the cast; cast directly it would become a huge
    // unsigned number and be cut to 8 groups. Loops over the result stay within the 8 groups of
    // the register map.
    return std::min(static_cast<uint32_t>(std::max(boardRecord(handle).Groups, 0)), kMaxGroups);
}

}  // namespace wavecore::larch

namespace wavecore {

namespace {

// Adapts the untyped pointer of the family table to the typed FreeLarchEvent. The caller's pointer
// is cleared before the record is released, so it is null afterwards whatever status comes back.
int freeLarchEventRecord(void** record) {
    auto* event = static_cast<LarchEvent*>(*record);
    *record = nullptr;
    return FreeLarchEvent(&event);
}

}  // namespace

// Designated initializers have to follow the declaration order of FamilyOps, and a member not
// named here takes its default. The routines listed are called through this table, and several of
// them do not check the board family themselves, unlike the entry points that start with
// requireLarch.
const FamilyOps kLarchOps = {
    .name = "Larch",
    .setRecordLength = Larch_SetRecordLength,
    .getRecordLength = Larch_GetRecordLength,
    .mallocReadoutBuffer = Larch_MallocReadoutBuffer,
    .allocateEvent = Larch_AllocateEvent,
    .decodeEvent = Larch_DecodeEvent,
    .freeEvent = freeLarchEventRecord,
    .setChannelSelfTrigger = Larch_SetChannelSelfTrigger,
    .setChannelDCOffset = Larch_SetChannelDCOffset,
    .getChannelDCOffset = Larch_GetChannelDCOffset,
    .setChannelTriggerThreshold = Larch_SetChannelTriggerThreshold,
    .getChannelTriggerThreshold = Larch_GetChannelTriggerThreshold,
    .openRoutine = Larch_InitAtOpen,
    .resetRoutine = Larch_InitAtReset,
    .startRoutine = Larch_SWStartAcquisition,
    .setTriggerPolarity = Larch_SetTriggerPolarity,
};

}  // namespace wavecore

using namespace wavecore;
using namespace wavecore::larch;

extern "C" {

// ---------------------------------------------------------------------------
// Start-up

// After the common steps of open: the chips reset and set up, the
// piggy-backs' calibration read (a piggy-back that cannot be read leaves
// its channels on the defaults), every DC offset and threshold at
// mid-scale, the correction tables loaded and full correction selected.
int Larch_InitAtOpen(int handle) {
    DigitizerEntry& board = boardRecord(handle);
    // This has to come first, because the later steps fill the same record with the new board's
    // calibration and settings.
    forgetPreviousBoard(board);
    board.FirmwareCode = firmware::kLarch;
    if (COMMON_Write32(handle, reg::kBufferOrganization, 0) != 0) return QARN_DGTZ_CommError;
    if (SAM_Reset_Pbk(handle) != 0 || SAM_Reset_Chip(handle) != 0) return QARN_DGTZ_CommError;
    if (int c = COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, reg::kLarchConfigBits); c != 0)
        return c;
    if (int c = COMMON_SetRegisterBitMask(handle, reg::kTriggerSourceMask, kTriggerSourcesAtOpen);
        c != 0)
        return c;
    if (int c = SAM_Init_Common_Reg(handle); c != 0) return c;

    // The gains and threshold calibration must be in the record before the channel loop below,
    // since Larch_SetChannelTriggerThreshold computes each DAC value from them. The results are
    // dropped on purpose: an unreadable EEPROM must not keep the board from opening.
    Larch_Read_SAMDACsOffsets_From_EEPROM(handle);
    Larch_Read_TriggerThresholdDACs_From_EEPROM(handle);
    Larch_Read_PBK_Gain(handle);

    if (COMMON_Write32(handle, reg::kAllAcquisitionMode, kWaveformModeDefault) != 0)
        return QARN_DGTZ_CommError;
    // The mask names three bits but the value carries only the enable bit, so continuous
    // triggering and bit 2 are written as 0 in each group.
    for (uint32_t group = 0; group < groupsOf(handle); ++group)
        if (COMMON_WriteRegisterBitMask(
                handle, groupRegisterOf(reg::kTriggerControl, group), reg::kTriggerEnable,
                reg::kTriggerEnable | reg::kContinuousTrigger | reg::kTriggerControlBit2) != 0)
            return QARN_DGTZ_CommError;
    // Setting the offset also rewrites the threshold from the record, which still holds 0 at this
    // point. The second call then puts the threshold at mid-scale, computed with the offset just
    // stored, so the order of the two matters.
    for (uint32_t channel = 0; channel < static_cast<uint32_t>(board.Channels); ++channel) {
        if (int c = Larch_SetChannelDCOffset(handle, channel, kDacMidScale); c != 0) return c;
        if (int c = Larch_SetChannelTriggerThreshold(handle, channel, kDacMidScale); c != 0)
            return c;
    }
    if (int c = readChannelFirmware(handle); c != 0) return c;

    // The status is ignored: without valid tables the board still opens, with SamCorrectionLoaded
    // at 0. Selecting full correction is then still workable, since the pedestals are at their
    // 2048 default and the time offsets at 0 for a channel whose tables were not read.
    QARN_DGTZ_LoadSAMCorrectionData(handle);
    board.SamCorrectionLevel = kFullCorrection;
    // The value itself is not used here, but a call that fails makes the open fail.
    int32_t frequency = 0;
    if (int c = QARN_DGTZ_GetSAMSamplingFrequency(handle, &frequency); c != 0) return c;
    return statusOf(COMMON_Write32(handle, reg::kTriggerHoldOff, kTriggerHoldOffDefault));
}

// After the common steps of a reset: the chips reset and set up again, and
// every DAC of every group back at mid-scale.
int Larch_InitAtReset(int handle) {
    // One word for each DAC of a group: threshold and offset, for the even and the odd channel.
    // The values come to 0x308000, 0x318000, 0x328000 and 0x338000.
    static constexpr uint32_t kMidScaleDacs[] = {
        reg::kThresholdDac | reg::kDacMidScale,
        reg::kThresholdDac | 1u << reg::kDacChannelShift | reg::kDacMidScale,
        reg::kOffsetDac | reg::kDacMidScale,
        reg::kOffsetDac | 1u << reg::kDacChannelShift | reg::kDacMidScale,
    };
    if (COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, reg::kLarchConfigBits) != 0 ||
        COMMON_Write32(handle, reg::kSamPiggybackReset, 1) != 0 ||
        COMMON_Write32(handle, reg::kSamChipReset, 1) != 0)
        return QARN_DGTZ_CommError;
    boardRecord(handle).FirmwareCode = firmware::kLarch;
    if (COMMON_Write32(handle, reg::kBufferOrganization, 0) != 0 || SAM_Reset_Pbk(handle) != 0 ||
        SAM_Reset_Chip(handle) != 0 ||
        COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, reg::kLarchConfigBits) != 0 ||
        COMMON_SetRegisterBitMask(handle, reg::kTriggerSourceMask, kTriggerSourcesAtReset) != 0 ||
        SAM_Init_Common_Reg(handle) != 0 ||
        COMMON_Write32(handle, reg::kAllAcquisitionMode, kWaveformModeDefault) != 0)
        return QARN_DGTZ_CommError;
    // The address reaches every group at once, so four writes set the DACs of the whole board
    // without a loop over channels.
    for (uint32_t dac : kMidScaleDacs)
        if (COMMON_Write32(handle, reg::kAllDac, dac) != 0) return QARN_DGTZ_CommError;
    return 0;
}

// ---------------------------------------------------------------------------
// Record length, readout buffer, acquisition

// A record is at most the chip's 1024 cells, in steps of 16 samples.
int Larch_SetRecordLength(int handle, uint32_t samples) {
    // Accepted lengths run from 16 to 1024. 1024 is written as 64 units; 1000 is refused because
    // it leaves a remainder of 8, and 0 is refused although it is a multiple of 16.
    if (samples == 0 || samples % kRecordLengthUnit != 0 || samples > kCells)
        return QARN_DGTZ_InvalidParam;
    if (COMMON_Write32(handle, reg::kRecordLength, samples / kRecordLengthUnit) != 0 ||
        COMMON_Write32(handle, reg::kBufferOrganization, 0) != 0)
        return QARN_DGTZ_CommError;
    return 0;
}

int Larch_GetRecordLength(int handle, uint32_t* samples) {
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t units = 0;
    if (COMMON_Read32(handle, reg::kRecordLength, &units) != 0) return QARN_DGTZ_CommError;
    // Guards the multiplication against wrapping: a register value of 0x10000000 would otherwise
    // come out as a length of 0. *samples is left alone on every error.
    if (units > UINT32_MAX / kRecordLengthUnit) return QARN_DGTZ_GenericError;
    *samples = units * kRecordLengthUnit;
    return 0;
}

// Only the size is worked out here; no memory is allocated in this routine.
int Larch_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    if (bytes == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t events = 0;
    if (QARN_DGTZ_GetMaxNumEventsBLT(handle, &events) != 0) return QARN_DGTZ_CommError;
    // The product is formed in 64 bits so that it can be compared before it is narrowed. 119837
    // events is the largest count that still fits in 32 bits; one more is refused.
    const uint64_t size = uint64_t{events} * kEventBufferBytes;
    if (size > UINT32_MAX) return QARN_DGTZ_GenericError;
    *bytes = static_cast<uint32_t>(size);
    return 0;
}

// The record is sized for the record length and the enabled groups at the time of the call.
// Enabling a further group afterwards calls for a new record, since decodeEvent reports an error
// for a present group without arrays. *event is written only on success.
int Larch_AllocateEvent(int handle, void** event) {
    if (event == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t length = 0, groups = 0;
    if (QARN_DGTZ_GetRecordLength(handle, &length, 0) != 0) return QARN_DGTZ_CommError;
    if (QARN_DGTZ_GetGroupEnableMask(handle, &groups) != 0) return QARN_DGTZ_CommError;
    LarchEvent* record = nullptr;
    if (int c = allocateEvent(groups, length, &record); c != 0) return c;
    *event = record;
    return 0;
}

int Larch_DecodeEvent(int handle, const char* event, void** record) {
    const DigitizerEntry& board = boardRecord(handle);
    // The tables are passed as pointers into the board record and not copied, and level and
    // frequency are picked up afresh for each event. A changed correction level therefore acts
    // from the next decoded event on.
    Corrections corrections;
    corrections.level = board.SamCorrectionLevel;
    corrections.samplingFrequency = board.LarchSamplingFrequency;
    corrections.pedestal = board.PedestalTable;
    corrections.time = board.TimeTable;
    return decodeEvent(event, record, corrections);
}

int Larch_SWStartAcquisition(int handle) {
    // The list is walked in order, so arming comes last, after the ready write and the piggy-back
    // reset. The first failing write stops the sequence before the board is armed.
    for (uint32_t address : {reg::kStartReady, reg::kSamPiggybackReset, reg::kStartArm})
        if (COMMON_Write32(handle, address, 1) != 0) return QARN_DGTZ_CommError;
    return 0;
}

// One int carries three answers: 1 running, 0 stopped, negative when the register could not be
// read. Callers must test for the negative case before treating the result as a truth value.
int Larch_IsBoardAcquiring(int handle) {
    uint32_t control = 0;
    if (COMMON_Read32(handle, reg::kAcqControl, &control) != 0) return QARN_DGTZ_CommError;
    return (control & reg::kRunBit) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Channel settings

// The DC offset DAC of the channel, then its threshold again: the threshold
// DAC follows the offset.
int Larch_SetChannelDCOffset(int handle, uint32_t channel, uint32_t value) {
    if (channelOutOfRange(handle, channel)) return QARN_DGTZ_InvalidChannel;
    if (value > kLargestDacValue) return QARN_DGTZ_InvalidParam;
    DigitizerEntry& board = boardRecord(handle);
    // The DAC word packs the value, the channel's place in its group and the selector. For channel
    // 3 and value 0x1234 this gives 0x331234, written to group 1 at 0x1154.
    const uint32_t dac = value | (channel & 1) << reg::kDacChannelShift | reg::kOffsetDac;
    if (COMMON_Write32(handle, groupRegisterOf(reg::kDac, channel / kChannelsPerGroup), dac) != 0)
        return QARN_DGTZ_WriteRegisterFail;
    // Stored only once the DAC has taken the value, and before the threshold is set again, because
    // that computation reads DcOffset from the record.
    board.DcOffset[channel] = static_cast<int32_t>(value);
    return Larch_SetChannelTriggerThreshold(handle, channel,
                                            static_cast<uint32_t>(board.Threshold[channel]));
}

int Larch_GetChannelDCOffset(int handle, uint32_t channel, uint32_t* value) {
    if (value == nullptr) return QARN_DGTZ_InvalidParam;
    if (channelOutOfRange(handle, channel)) return QARN_DGTZ_InvalidChannel;
    *value = static_cast<uint32_t>(boardRecord(handle).DcOffset[channel]);
    return 0;
}

// The threshold DAC value: the threshold, moved with the channel's DC
// offset, divided by the piggy-back's gain and shifted by the DAC's
// calibration when it is applied.
int Larch_SetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t value) {
    if (channelOutOfRange(handle, channel)) return QARN_DGTZ_InvalidChannel;
    DigitizerEntry& board = boardRecord(handle);
    // The requested value is kept, not the DAC value derived from it. The getter thus returns what
    // the caller asked for, and each later offset change starts again from the request, so
    // truncation and clamping do not build up.
    board.Threshold[channel] = static_cast<int32_t>(value);
    double gain = board.PbkGain[channel];
    // The negated test also catches NaN; together with the finiteness test it ensures that the
    // division below has a usable divisor, 1 in the doubtful cases.
    if (!(gain > 0) || !std::isfinite(gain)) gain = 1.0;
    // Worked example: threshold 32767, offset 42767 and gain 2 give (32767 + 10000 * 1.02) / 2 =
    // 21483.5. A calibration word of 32867 then adds 100, and 21583.5 is truncated to 21583. The
    // calibration is added after the division, so the gain does not scale it.
    double level = (double(value) +
                    (double(board.DcOffset[channel]) - double(kDacMidScale)) * kOffsetToThreshold) /
                   gain;
    // Only the value 1 applies the calibration; _QARN_DGTZ_TriggerThreshold can store another
    // value to leave it out.
    if (board.ThresholdCalLoaded == 1)
        level += double(board.ThresholdCal[channel]) - double(kDacMidScale);
    const uint32_t dac =
        dacValue(level) | (channel & 1) << reg::kDacChannelShift | reg::kThresholdDac;
    if (COMMON_Write32(handle, groupRegisterOf(reg::kDac, channel / kChannelsPerGroup), dac) != 0)
        return QARN_DGTZ_WriteRegisterFail;
    return 0;
}

int Larch_GetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t* value) {
    if (value == nullptr) return QARN_DGTZ_InvalidParam;
    if (channelOutOfRange(handle, channel)) return QARN_DGTZ_InvalidChannel;
    *value = static_cast<uint32_t>(boardRecord(handle).Threshold[channel]);
    return 0;
}

// Self triggers are enabled per group in the trigger source and output
// masks and selected per channel in the group's trigger control.  Mode 1
// routes them to the acquisition, 2 to the trigger output, 3 to both; any
// other mode takes the channels of the mask out.
int Larch_SetChannelSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask) {
    // Triggers may be rerouted only while the board is stopped, so the state is read first and
    // nothing has been written when the call is refused.
    bool acquiring = false;
    if (boardAcquiring(handle, &acquiring) != 0) return QARN_DGTZ_CommError;
    if (acquiring) return QARN_DGTZ_FunctionNotAllowed;
    uint32_t enabled = 0;
    if (QARN_DGTZ_GetGroupEnableMask(handle, &enabled) != 0) return QARN_DGTZ_CommError;
    uint32_t anyChannel = 0, bothChannels = 0;
    // Each group owns two neighbouring bits of the channel mask. A mask of 0x0D has channels 0, 2
    // and 3: group 0 yields the pair 01 and group 1 the pair 11, so anyChannel becomes 0b11 and
    // bothChannels 0b10.
    for (uint32_t group = 0; group < kMaxGroups; ++group) {
        const uint32_t pair = (mask >> (kChannelsPerGroup * group)) & 3;
        if (pair != 0) anyChannel |= 1u << group;
        if (pair == 3) bothChannels |= 1u << group;
    }
    // Bits are set only for groups that are enabled, whereas modes 1 and 2 clear the opposite mask
    // for every group named, enabled or not.
    const uint32_t anyEnabled = anyChannel & enabled;
    auto set = [handle](uint32_t address, uint32_t bits) {
        return COMMON_SetRegisterBitMask(handle, address, bits);
    };
    auto clear = [handle](uint32_t address, uint32_t bits) {
        return COMMON_ClearRegisterBitMask(handle, address, bits);
    };
    int result = 0;
    const bool selecting = mode == QARN_DGTZ_TRGMODE_ACQ_ONLY ||
                           mode == QARN_DGTZ_TRGMODE_EXTOUT_ONLY ||
                           mode == QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT;
    switch (mode) {
        case QARN_DGTZ_TRGMODE_ACQ_ONLY:
            result = set(reg::kTriggerSourceMask, anyEnabled) != 0 ||
                     clear(reg::kTriggerOutMask, anyChannel) != 0;
            break;
        case QARN_DGTZ_TRGMODE_EXTOUT_ONLY:
            result = clear(reg::kTriggerSourceMask, anyChannel) != 0 ||
                     set(reg::kTriggerOutMask, anyEnabled) != 0;
            break;
        case QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT:
            result = set(reg::kTriggerSourceMask, anyEnabled) != 0 ||
                     set(reg::kTriggerOutMask, anyEnabled) != 0;
            break;
        default:
            // A group leaves the masks only when both of its channels are taken out. With one
            // channel in the mask its group bits stay, because the other channel may still need
            // them.
            result = clear(reg::kTriggerSourceMask, bothChannels & enabled) != 0 ||
                     clear(reg::kTriggerOutMask, bothChannels & enabled) != 0;
            break;
    }
    if (result != 0) return QARN_DGTZ_CommError;
    for (uint32_t group = 0; group < groupsOf(handle); ++group) {
        const uint32_t address = groupRegisterOf(reg::kTriggerControl, group);
        uint32_t control = 0;
        if (COMMON_Read32(handle, address, &control) != 0) continue;
        const bool even = (mask >> (kChannelsPerGroup * group)) & 1;
        const bool odd = (mask >> (kChannelsPerGroup * group + 1)) & 1;
        // Both select bits are cleared first and then rebuilt, while the edge and enable bits of
        // the register are kept. With mask 0x1, a selecting mode gives group 0 the even bit and
        // not the odd one; in any other mode the comparison turns round, giving the odd bit and
        // not the even one.
        control &= ~(reg::kSelfTriggerEven | reg::kSelfTriggerOdd);
        if (even == selecting) control |= reg::kSelfTriggerEven;
        if (odd == selecting) control |= reg::kSelfTriggerOdd;
        COMMON_Write32(handle, address, control);
    }
    return 0;
}

// Only the falling-edge value sets the bit; every other value of the argument selects the rising
// edge. Channel 5, for example, is the odd channel of group 2, so bit 7 of 0x123C is changed.
int Larch_SetTriggerPolarity(int handle, uint32_t channel, QARN_DGTZ_TriggerPolarity edge) {
    if (channelOutOfRange(handle, channel)) return QARN_DGTZ_InvalidChannel;
    const uint32_t address = groupRegisterOf(reg::kTriggerControl, channel / kChannelsPerGroup);
    const uint32_t bit = channel % 2 ? reg::kFallingEdgeOdd : reg::kFallingEdgeEven;
    const int result = edge == QARN_DGTZ_TriggerOnFallingEdge
                           ? COMMON_SetRegisterBitMask(handle, address, bit)
                           : COMMON_ClearRegisterBitMask(handle, address, bit);
    return statusOf(result);
}

// A trigger at the end of every record, for looking at the baseline.
int Larch_EnableContinuousTrigger(int handle, int enable) {
    if (int c = requireLarch(handle); c != 0) return c;
    bool acquiring = false;
    if (boardAcquiring(handle, &acquiring) != 0) return QARN_DGTZ_CommError;
    if (acquiring) return QARN_DGTZ_FunctionNotAllowed;
    // The groups are changed one after another, and a failure returns at once, so the groups
    // before it already have the new setting.
    for (uint32_t group = 0; group < groupsOf(handle); ++group) {
        const uint32_t address = groupRegisterOf(reg::kTriggerControl, group);
        const int result =
            enable ? COMMON_SetRegisterBitMask(handle, address, reg::kContinuousTrigger)
                   : COMMON_ClearRegisterBitMask(handle, address, reg::kContinuousTrigger);
        if (result != 0) return QARN_DGTZ_CommError;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Piggy-back calibration

int Larch_Read_PbkSerialNumber(int handle, int piggyback, char serial[8]) {
    if (int c = requireLarch(handle); c != 0) return c;
    if (serial == nullptr) return QARN_DGTZ_InvalidParam;
    static constexpr char kUnknown[] = "-1.-1";
    // The placeholder goes in before any transfer, so the caller finds a terminated string even
    // when the EEPROM read fails. The size includes the terminator, 6 of the 8 bytes the caller
    // must provide.
    std::memcpy(serial, kUnknown, sizeof kUnknown);
    uint8_t text[eeprom::kSerialNumberBytes] = {};
    uint8_t marker = 0;
    if (int c = Larch_Read_EEPROM(handle, piggyback, eeprom::kSerialNumber, sizeof text, text);
        c != 0)
        return c;
    if (int c = Larch_Read_EEPROM(handle, piggyback, eeprom::kSerialMarker, 1, &marker); c != 0)
        return c;
    // A missing marker is not an error: the call succeeds and the placeholder is the only sign
    // that there is no serial number.
    if (marker != eeprom::kSerialMarkerValue) return 0;
    // The text fills at most the field, its terminator included.
    size_t length = 0;
    while (length < sizeof text - 1 && text[length] != 0) ++length;
    // At most 7 characters are copied and the rest of the 8 bytes is zeroed, which guarantees the
    // terminator and wipes what is left of the placeholder. A 3-character number is followed by 5
    // zero bytes.
    std::memcpy(serial, text, length);
    std::memset(serial + length, 0, eeprom::kSerialNumberBytes - length);
    return 0;
}

// The threshold DAC calibration words of the piggy-backs' channels; a
// piggy-back that cannot be read leaves its channels uncalibrated.
int Larch_Read_TriggerThresholdDACs_From_EEPROM(int handle) {
    DigitizerEntry& board = boardRecord(handle);
    int result = 0;
    if (groupsOf(handle) >= kGroupsPerPiggyback) {
        for (uint32_t p = 0; p < piggybacksOf(handle); ++p) {
            for (uint32_t chip = 0; chip < 2; ++chip) {
                uint8_t words[4];
                // The first of the chip's two channels: piggy-back 1, chip 1 gives 1 * 4 + 1 * 2 =
                // 6, so its words belong to channels 6 and 7.
                const uint32_t first = p * kChannelsPerPiggyback + chip * kChannelsPerGroup;
                if (Larch_Read_EEPROM(handle, static_cast<int>(p),
                                      static_cast<uint16_t>(eeprom::kChipBlock[chip] +
                                                            eeprom::kThresholdCalibration),
                                      sizeof words, words) != 0) {
                    board.ThresholdCal[first] = board.ThresholdCal[first + 1] =
                        kNeutralThresholdCalibration;
                    // The error is remembered but the loop goes on, so one unreadable chip block
                    // does not cost the others their calibration.
                    result = QARN_DGTZ_CommError;
                    continue;
                }
                board.ThresholdCal[first] = littleEndian16(words);
                board.ThresholdCal[first + 1] = littleEndian16(words + 2);
            }
        }
    }
    // Set even after a failed read, which does no harm because the affected channels hold the
    // neutral word and gain no shift from it.
    board.ThresholdCalLoaded = 1;
    return result;
}

// A piggy-back's gain is marked valid in its EEPROM; a gain of 0 is no gain
// (thresholds are divided by it) and counts as unmarked.
int Larch_Read_PBK_Gain(int handle) {
    DigitizerEntry& board = boardRecord(handle);
    if (groupsOf(handle) < kGroupsPerPiggyback) return 0;
    // One transfer of 9 bytes spans both fields: the gain at 0x31 arrives as byte 0 and its marker
    // at 0x39 as byte 8.
    constexpr uint32_t kSpan = eeprom::kGainMarker - eeprom::kGain + 1;
    int result = 0;
    for (uint32_t p = 0; p < piggybacksOf(handle); ++p) {
        uint8_t bytes[kSpan];
        float gain = 1.0f;
        if (Larch_Read_EEPROM(handle, static_cast<int>(p), eeprom::kGain, kSpan, bytes) != 0)
            result = QARN_DGTZ_CommError;
        else if (bytes[kSpan - 1] == eeprom::kGainMarkerValue && bytes[0] != 0)
            gain = static_cast<float>(bytes[0]) * kGainUnit;
        // Written for every piggy-back, also after a failed read or without a marker, so no
        // earlier gain survives: its four channels then get 1. With a valid marker, a byte of 15
        // gives 1.5.
        std::fill_n(board.PbkGain + p * kChannelsPerPiggyback, kChannelsPerPiggyback, gain);
    }
    return result;
}

// Pedestals of every channel back to 2048, then each piggy-back's tables
// where both of its chips' blocks are marked valid.  1 when a piggy-back
// lacks valid tables, -1 when an EEPROM transfer failed.  A table that was
// not read whole is not used: its channels keep the 2048 pedestals and the
// time offsets they had.
int Larch_LoadCorrectionTables(int handle) {
    DigitizerEntry& board = boardRecord(handle);
    const auto channels =
        std::min(static_cast<uint32_t>(std::max(board.Channels, 0)), kMaxChannels);
    // Done before the early return and before any read, so every channel has usable pedestals
    // whatever happens next. The time tables are not reset here.
    for (uint32_t c = 0; c < channels; ++c)
        std::fill(std::begin(board.PedestalTable[c]), std::end(board.PedestalTable[c]),
                  kPedestalDefault);
    if (groupsOf(handle) < kGroupsPerPiggyback) return 0;
    bool missing = false, failed = false;
    for (uint32_t p = 0; p < piggybacksOf(handle); ++p) {
        const int pbk = static_cast<int>(p);
        bool pedestals = true, times = true;
        for (uint32_t chip = 0; chip < 2; ++chip) {
            // The two marker bytes are adjacent and come in one read, pedestal first. They start
            // at 0, which matches neither marker value.
            uint8_t markers[2] = {};
            if (Larch_Read_EEPROM(
                    handle, pbk,
                    static_cast<uint16_t>(eeprom::kChipBlock[chip] + eeprom::kPedestalMarker),
                    sizeof markers, markers) != 0)
                failed = true;
            // The flags gather over both chips, so one bad marker rules out that kind of table for
            // all four channels of the piggy-back. Pedestals and time offsets are judged apart:
            // one kind can load while the other is missing, and the result is still 1.
            pedestals &= markers[0] == eeprom::kPedestalMarkerValue;
            times &= markers[1] == eeprom::kTimeMarkerValue;
        }
        missing |= !pedestals || !times;
        for (uint32_t chip = 0; chip < 2; ++chip) {
            const uint32_t first = p * kChannelsPerPiggyback + chip * kChannelsPerGroup;
            if (pedestals && loadTablePair(handle, pbk, eeprom::kPedestalTables[chip], first, false,
                                           board.PedestalTable) != 0)
                failed = true;
            if (times && loadTablePair(handle, pbk, eeprom::kTimeTables[chip], first, true,
                                       board.TimeTable) != 0)
                failed = true;
        }
    }
    // A failed transfer outranks missing tables when both occurred. LoadSAMCorrectionData treats
    // either as not loaded.
    return failed ? QARN_DGTZ_CommError : missing ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Entry points of the SAM boards

QARN_DGTZ_ErrorCode QARN_DGTZ_SetSAMPostTriggerSize(int handle, int32_t group, uint32_t value) {
    if (int c = requireLarch(handle); c != 0) return code(c);
    if (groupOutOfRange(handle, group)) return QARN_DGTZ_InvalidChannel;
    // Only the low 8 bits reach the register, so a value of 300 is written as 44.
    return code(statusOf(
        COMMON_Write32(handle, groupRegisterOf(reg::kPostTrigger, static_cast<uint32_t>(group)),
                       value & kPostTriggerBits)));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetSAMPostTriggerSize(int handle, int32_t group, uint32_t* value) {
    if (int c = requireLarch(handle); c != 0) return code(c);
    if (value == nullptr) return QARN_DGTZ_InvalidParam;
    if (groupOutOfRange(handle, group)) return QARN_DGTZ_InvalidChannel;
    uint32_t raw = 0;
    if (COMMON_Read32(handle, groupRegisterOf(reg::kPostTrigger, static_cast<uint32_t>(group)),
                      &raw) != 0)
        return QARN_DGTZ_CommError;
    *value = raw & kPostTriggerBits;
    return QARN_DGTZ_Success;
}

// Waveforms (0) or charge integration (1), for every group at once; only
// while the board is not acquiring.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetSAMAcquisitionMode(int handle, uint32_t mode) {
    if (int c = requireLarch(handle); c != 0) return code(c);
    if (mode > 1) return QARN_DGTZ_InvalidParam;
    bool acquiring = false;
    if (boardAcquiring(handle, &acquiring) != 0) return QARN_DGTZ_CommError;
    if (acquiring) return QARN_DGTZ_NotReady;
    uint32_t value = 0;
    // Group 0 serves as the model: its register is read, the charge bit changed and the result
    // written to every group, which leaves all groups with the same mode and the same other bits.
    // The getter can therefore look at group 0 alone.
    if (COMMON_Read32(handle, reg::kAcquisitionMode, &value) != 0) return QARN_DGTZ_CommError;
    value = mode == 1 ? value | reg::kChargeModeBit : value & ~reg::kChargeModeBit;
    return code(statusOf(COMMON_Write32(handle, reg::kAllAcquisitionMode, value)));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetSAMAcquisitionMode(int handle, uint32_t* mode) {
    if (int c = requireLarch(handle); c != 0) return code(c);
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t value = 0;
    if (COMMON_Read32(handle, reg::kAcquisitionMode, &value) != 0) return QARN_DGTZ_CommError;
    *mode = (value & reg::kChargeModeBit) != 0 ? 1 : 0;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetSAMCorrectionLevel(int handle, int32_t level) {
    if (int c = requireLarch(handle); c != 0) return code(c);
    // Only the record changes; no register is written, and the level is stored without a check of
    // its bits.
    boardRecord(handle).SamCorrectionLevel = level;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetSAMCorrectionLevel(int handle, int32_t* level) {
    if (int c = requireLarch(handle); c != 0) return code(c);
    if (level == nullptr) return QARN_DGTZ_InvalidParam;
    *level = boardRecord(handle).SamCorrectionLevel;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_LoadSAMCorrectionData(int handle) {
    if (int c = requireLarch(handle); c != 0) return code(c);
    DigitizerEntry& board = boardRecord(handle);
    if (board.Groups > 0) {
        // The status may be positive: 1 means that valid tables are missing on some piggy-back, so
        // callers have to compare with 0 and not just look for negative codes. Tables that did
        // load stay in the record.
        if (int c = Larch_LoadCorrectionTables(handle); c != 0) {
            board.Info.SamCorrectionLoaded = 0;
            return code(c);
        }
    }
    board.Info.SamCorrectionLoaded = 1;
    return QARN_DGTZ_Success;
}

// The test pulse generator of a channel: its 16-bit pattern in the group's
// pattern register, and its enable bit with the group's mode bit.
QARN_DGTZ_ErrorCode QARN_DGTZ_EnableSAMPulseGen(int handle, int32_t channel, uint16_t pattern,
                                                int32_t mode) {
    if (int c = requireLarch(handle); c != 0) return code(c);
    if (channel < 0 || channelOutOfRange(handle, static_cast<uint32_t>(channel)))
        return QARN_DGTZ_InvalidChannel;
    const uint32_t group = static_cast<uint32_t>(channel) / kChannelsPerGroup;
    const uint32_t position = static_cast<uint32_t>(channel) % kChannelsPerGroup;
    const uint32_t patternAddress = groupRegisterOf(reg::kPulsePattern, group);
    const uint32_t enableAddress = groupRegisterOf(reg::kPulseEnable, group);
    uint32_t patterns = 0, enables = 0;
    if (COMMON_Read32(handle, patternAddress, &patterns) != 0) return QARN_DGTZ_CommError;
    const uint32_t shift = 16 * position;
    // Only this channel's half of the register is replaced. For channel 3 the shift is 16, so
    // pattern 0xABCD lands in bits 31..16 and channel 2 keeps its own. The pattern is widened to
    // 32 bits before the shift, as a promoted int could overflow.
    patterns = (patterns & ~(0xFFFFu << shift)) | uint32_t{pattern} << shift;
    // The pattern is in place before the enable bit is written further down. It is read back after
    // the write; the value is not compared, but a failing read ends the call with the generator's
    // enable bits unchanged.
    if (COMMON_Write32(handle, patternAddress, patterns) != 0 ||
        COMMON_Read32(handle, patternAddress, &patterns) != 0 ||
        COMMON_Read32(handle, enableAddress, &enables) != 0)
        return QARN_DGTZ_CommError;
    enables |= 1u << position;
    // Both channels of a group share the mode bit, so enabling one channel also sets the mode for
    // its neighbour.
    enables = mode != 0 ? enables | kPulseModeBit : enables & ~kPulseModeBit;
    return code(statusOf(COMMON_Write32(handle, enableAddress, enables)));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_DisableSAMPulseGen(int handle, int32_t channel) {
    if (int c = requireLarch(handle); c != 0) return code(c);
    if (channel < 0 || channelOutOfRange(handle, static_cast<uint32_t>(channel)))
        return QARN_DGTZ_InvalidChannel;
    const uint32_t group = static_cast<uint32_t>(channel) / kChannelsPerGroup;
    const uint32_t position = static_cast<uint32_t>(channel) % kChannelsPerGroup;
    // Only the channel's enable bit is cleared; the pattern and the shared mode bit stay for the
    // next use.
    return code(statusOf(COMMON_ClearRegisterBitMask(
        handle, groupRegisterOf(reg::kPulseEnable, group), 1u << position)));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SendSAMPulse(int handle) {
    if (int c = requireLarch(handle); c != 0) return code(c);
    // A board-level address with no channel argument. The status goes through the common
    // translation here and not through statusOf.
    return code(COMMON_TraslateErrorCode(COMMON_Write32(handle, reg::kSendPulse, 1)));
}

QARN_DGTZ_ErrorCode _QARN_DGTZ_TriggerThreshold(int handle, int32_t value) {
    if (int c = requireLarch(handle); c != 0) return code(c);
    // The stored value acts the next time a threshold or DC offset is set; the DACs are not
    // rewritten here.
    boardRecord(handle).ThresholdCalLoaded = value;
    return QARN_DGTZ_Success;
}

}  // extern "C"
