// Fault sweep: every entry point that touches a board is called with its
// N-th link access failing, for every N the call makes, once with only that
// access failing and once with it and every later access failing.  Each
// faulted call must not crash, must not leak (the sanitizer build checks
// that at exit), must report a negative result, and must leave the board in
// a state where it closes and opens again.
//
// The calls are one table (kCalls), the boards another (kBoards): a new
// entry point joins the sweep with one row, a new kind of board with one
// board.  The few failures a call is meant to ride over are listed in
// kIgnoredFailures with their reason; a faulted call that reports success
// for any other failure fails the test.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QARNComm.h"
#include "registers.hpp"
#include "sim_fixture.hpp"

namespace {

constexpr int kInjectedStatus = QARNComm_CommError;

// ---------------------------------------------------------------------------
// Boards

struct SweptBoard {
    const char* name;
    QarnSimBoard description;
    // Opening the board takes long (an Olive board waits 0.6 s for its
    // converters): it is closed and opened again once per entry point
    // instead of after every faulted call, and only the entry points named
    // in `ownCalls` are swept (the others run the code of another family,
    // swept there).
    bool slowOpen = false;
    std::vector<std::string> ownCalls = {};
    // Copies swept side by side: more for boards whose calls mostly wait.
    int copies = 2;
    // The board's calls move whole streams through one register (a Larch
    // board reads its piggy-back EEPROMs byte by byte, tens of thousands of
    // reads at open): of each run of accesses of one kind to one register,
    // only the first and the last are failed.  The others take the same
    // path as the first.
    bool collapseStreams = false;
};

QarnSimBoard boardOf(int family, uint32_t firmware = 0, int formFactor = 1) {
    QarnSimBoard d{};
    d.familyCode = family;
    d.firmwareRevision = firmware;
    d.formFactor = formFactor;
    return d;
}

QarnSimBoard opticalBoard(int family, uint32_t vmeBase = 0) {
    QarnSimBoard d = boardOf(family);
    d.linkType = QARNComm_OpticalLink;
    d.vmeBaseAddress = vmeBase;
    return d;
}

const SweptBoard kBoards[] = {
    {"cedar", boardOf(QARN_DGTZ_FAMILY_CEDAR)},
    {"birch", boardOf(QARN_DGTZ_FAMILY_BIRCH)},
    // Fir's DES switch and calibration centre the baselines in rounds with
    // a 50 ms wait each.
    {"fir", boardOf(QARN_DGTZ_FAMILY_FIR), false, {}, 12},
    {"alder", boardOf(QARN_DGTZ_FAMILY_ALDER)},
    {"hazel", boardOf(QARN_DGTZ_FAMILY_HAZEL)},
    {"myrtle", boardOf(QARN_DGTZ_FAMILY_MYRTLE)},
    {"holly", boardOf(QARN_DGTZ_FAMILY_HOLLY)},
    {"poplar", boardOf(QARN_DGTZ_FAMILY_POPLAR)},
    {"olive",
     boardOf(QARN_DGTZ_FAMILY_OLIVE, 0, QARN_DGTZ_DESKTOP),
     true,
     {"Reset", "SetChannelEnableMask", "GetChannelEnableMask", "SetChannelDCOffset",
      "GetChannelDCOffset", "SetChannelTriggerThreshold", "SetChannelSelfTrigger",
      "GetChannelSelfTrigger", "SetRecordLength", "GetRecordLength", "SetPostTriggerSize",
      "MallocReadoutBuffer", "AllocateEvent", "GetNumEventsPerAggregate", "SetDESMode",
      "Calibrate"},
     12},
    // Larch: a desktop unit (two piggy-backs to read at open, not four).
    {"larch",
     boardOf(QARN_DGTZ_FAMILY_LARCH, 0, QARN_DGTZ_DESKTOP),
     true,
     {"Reset",
      "SWStartAcquisition",
      "SetExtTriggerInputMode",
      "SetChannelSelfTrigger",
      "GetGroupEnableMask",
      "SetChannelDCOffset",
      "SetChannelTriggerThreshold",
      "SetTriggerPolarity",
      "SetRecordLength",
      "GetRecordLength",
      "MallocReadoutBuffer",
      "AllocateEvent",
      "DecodeEvent",
      "SetSAMSamplingFrequency",
      "GetSAMSamplingFrequency",
      "SetSAMPostTriggerSize",
      "GetSAMPostTriggerSize",
      "SetSAMAcquisitionMode",
      "GetSAMAcquisitionMode",
      "LoadSAMCorrectionData",
      "EnableSAMPulseGen",
      "DisableSAMPulseGen",
      "SendSAMPulse",
      "ReadEEPROM",
      "WriteEEPROM",
      "SetLarchChargeParameters",
      "SetLarchChargeMode",
      "MallocLarchChargeEvents"},
     8,
     true},
    {"ebonyDesktop", boardOf(QARN_DGTZ_FAMILY_EBONY, 0, QARN_DGTZ_DESKTOP)},
    {"rowan", boardOf(QARN_DGTZ_FAMILY_ROWAN)},
    {"spruce", boardOf(QARN_DGTZ_FAMILY_SPRUCE)},
    // The links that arm interrupts through the communication layer.
    {"cedarOptical", opticalBoard(QARN_DGTZ_FAMILY_CEDAR)},
    {"cedarVme", opticalBoard(QARN_DGTZ_FAMILY_CEDAR, 0x32100000)},
    // Firmware that changes what open and reset program.
    {"cedarPha", boardOf(QARN_DGTZ_FAMILY_CEDAR, 0x1A058010)},
    {"alderPsd", boardOf(QARN_DGTZ_FAMILY_ALDER, 0x1A058310)},
    {"myrtlePsd", boardOf(QARN_DGTZ_FAMILY_MYRTLE, 0x1A058410)},
    {"ebonyPsd", boardOf(QARN_DGTZ_FAMILY_EBONY, 0x1A058810)},
    {"ebonyPha", boardOf(QARN_DGTZ_FAMILY_EBONY, 0x1A058B10)},
    {"alderCi", boardOf(QARN_DGTZ_FAMILY_ALDER, 0x1A058210)},
    {"myrtleZle", boardOf(QARN_DGTZ_FAMILY_MYRTLE, 0x1A058510)},
};

void PrintTo(const SweptBoard& board, std::ostream* os) {
    *os << board.name;
}

int openBoard(const QarnSimBoard& d, int* handle) {
    return QARN_DGTZ_OpenDigitizer(static_cast<QARN_DGTZ_ConnectionType>(d.linkType), d.linkNumber,
                                   d.node, d.vmeBaseAddress, handle);
}

// ---------------------------------------------------------------------------
// Calls

struct Context {
    int handle = -1;
    int sim = -1;
    const QarnSimBoard* description = nullptr;
    char* buffer = nullptr;  // a readout buffer of the board, when it has one
};

using Call = int (*)(const Context&);
using Prepare = void (*)(const Context&);

struct SweptCall {
    const char* name;
    Call call;
    // Puts the board in the state the call needs, before the fault is armed.
    Prepare prepare = nullptr;
};

// A Cedar event of one channel, zero-suppressed: decoding it reads the
// channel's zero-suppression register.
std::vector<uint32_t> zeroSuppressedEvent() {
    return {7, 0x01000001, 0, 0, 3, 0x80000001, 0x00020001};
}

void raiseInterrupt(const Context& c) {
    qarnsim_raise_irq(c.sim);
}

void configureInterrupts(const Context& c) {
    QARN_DGTZ_SetInterruptConfig(c.handle, QARN_DGTZ_ENABLE, 3, 0xBEEF, 1, QARN_DGTZ_IRQ_MODE_ROAK);
}

// Interrupts configured, and one event stored so that the board asserts.
void storeEventWithInterrupts(const Context& c) {
    configureInterrupts(c);
    const uint32_t event[] = {5, 0x00000001, 1, 10, 0x00020001};
    qarnsim_push(c.sim, event, 5);
}

// Two events in an emptied output memory.
void storeEvents(const Context& c) {
    QARN_DGTZ_ClearData(c.handle);
    const uint32_t event[] = {6, 0x00000001, 1, 10, 0x00020001, 0x00040003};
    qarnsim_push(c.sim, event, 6);
    qarnsim_push(c.sim, event, 6);
}

// Fir's DES switch and calibration centre the baselines from events the
// board acquires: a reset brings back the DC offsets and the noise generator
// of the first run, so that every run takes the same path.
void resetFir(const Context& c) {
    if (c.description->familyCode == QARN_DGTZ_FAMILY_FIR) QARN_DGTZ_Reset(c.handle);
}

// Lets every converter calibration still going on finish (each block reports
// it done after three status reads), so that the next calibration polls as
// the first one did.
void settleCalibrations(const Context& c) {
    for (uint32_t block = 0; block < 16; ++block)
        for (int read = 0; read < 4; ++read) {
            uint32_t status = 0;
            QARN_DGTZ_ReadRegister(c.handle, 0x1088 + 0x100 * block, &status);
        }
}

// Fir's baseline centring restarted from the same board state, no
// calibration pending, and an Olive board back in DES mode (a failed
// calibration switches it off, and Olive boards calibrate only in DES mode).
void quietConverters(const Context& c) {
    resetFir(c);
    if (c.description->familyCode == QARN_DGTZ_FAMILY_OLIVE)
        QARN_DGTZ_SetDESMode(c.handle, QARN_DGTZ_ENABLE);
    settleCalibrations(c);
}

// A transfer that a faulted call broke off leaves a piggy-back EEPROM
// waiting for its rest until the piggy-backs are reset.
void resetPiggybacks(const Context& c) {
    if (c.description->familyCode == QARN_DGTZ_FAMILY_LARCH) SAM_Reset_Pbk(c.handle);
}

void stopAcquisition(const Context& c) {
    QARN_DGTZ_SWStopAcquisition(c.handle);
}

int readData(const Context& c, QARN_DGTZ_ReadMode mode) {
    if (c.buffer == nullptr) return QARN_DGTZ_InvalidBuffer;
    uint32_t size = 0;
    return QARN_DGTZ_ReadData(c.handle, mode, c.buffer, &size);
}

FlashDescriptor flashOf(const Context& c) {
    const int pageSize = c.description->flashPageSize == 0 ? 264 : c.description->flashPageSize;
    return FlashDescriptor{c.handle,
                           static_cast<int32_t>(wavecore::reg::kFlashData),
                           static_cast<int32_t>(wavecore::reg::kFlashSelect),
                           0,
                           4,
                           pageSize};
}

// The channel firmware code of the swept board (0: standard firmware).
uint32_t firmwareCode(const Context& c) {
    return (c.description->firmwareRevision >> 8) & 0xFF;
}

// Per-channel record lengths exist only with pulse-processing and ZLE
// firmware; elsewhere the channel is not used and the board-wide rows
// sweep the same path.
bool hasFirmware(const Context& c) {
    return firmwareCode(c) != 0;
}

// Pile-up rejection is a routine of the PSD firmware of each family.
int setPileUpRejection(const Context& c) {
    const uint32_t code = firmwareCode(c);
    switch (c.description->familyCode) {
        case QARN_DGTZ_FAMILY_ALDER:
            if (code == 0x83) return AlderDPP_PSD_SetPURRejectionEnabled(c.handle, 1);
            break;
        case QARN_DGTZ_FAMILY_EBONY:
            if (code == 0x88) return AlderDPP_PSD_SetPURRejectionEnabled(c.handle, 1);
            break;
        case QARN_DGTZ_FAMILY_MYRTLE:
            if (code == 0x84) return MyrtleDPP_PSD_SetPURRejectionEnabled(c.handle, 1);
            break;
        default:
            break;
    }
    return QARN_DGTZ_FunctionNotAllowed;
}

// On boards with pulse-processing firmware: List mode and the aggregation
// planned, so that the planner and the calls that change the event size
// (and plan again) run to their end.
void planListMode(const Context& c) {
    QARN_DGTZ_SetDPPAcquisitionMode(c.handle, QARN_DGTZ_DPP_ACQ_MODE_List,
                                    QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime);
    QARN_DGTZ_SetDPPEventAggregation(c.handle, 4, 0);
}

bool isLarch(const Context& c) {
    return c.description->familyCode == QARN_DGTZ_FAMILY_LARCH;
}

// A Larch board in charge mode (its DPP class is CI then).
void enterChargeMode(const Context& c) {
    QARN_DGTZ_SetSAMAcquisitionMode(c.handle, 1);
}

int setLarchChargeParameters(const Context& c) {
    if (!isLarch(c)) return QARN_DGTZ_FunctionNotAllowed;
    LarchDPP_CI_Params p{};
    for (int ch = 0; ch < 16; ++ch) {
        p.WindowStart[ch] = 100;
        p.WindowLength[ch] = 200;
        p.FloatParam[ch] = 1.5f;
    }
    return QARN_DGTZ_SetDPPParameters(c.handle, 0, &p);
}

// clang-format off
const SweptCall kCalls[] = {
    // Registers and acquisition control.
    {"ReadRegister", [](const Context& c) -> int { uint32_t v; return QARN_DGTZ_ReadRegister(c.handle, 0x8000, &v); }},
    {"WriteRegister", [](const Context& c) -> int { return QARN_DGTZ_WriteRegister(c.handle, 0x8020, 4); }},
    {"Reset", [](const Context& c) -> int { return QARN_DGTZ_Reset(c.handle); }, settleCalibrations},
    {"ClearData", [](const Context& c) -> int { return QARN_DGTZ_ClearData(c.handle); }},
    {"SendSWtrigger", [](const Context& c) -> int { return QARN_DGTZ_SendSWtrigger(c.handle); }},
    {"SWStartAcquisition", [](const Context& c) -> int { return QARN_DGTZ_SWStartAcquisition(c.handle); }, stopAcquisition},
    {"SWStopAcquisition", [](const Context& c) -> int { return QARN_DGTZ_SWStopAcquisition(c.handle); }},
    // Interrupts.
    {"SetInterruptConfig", [](const Context& c) -> int { return QARN_DGTZ_SetInterruptConfig(c.handle, QARN_DGTZ_ENABLE, 3, 0xBEEF, 4, QARN_DGTZ_IRQ_MODE_ROAK); }},
    {"DisableInterrupts", [](const Context& c) -> int { return QARN_DGTZ_SetInterruptConfig(c.handle, QARN_DGTZ_DISABLE, 3, 0, 1, QARN_DGTZ_IRQ_MODE_RORA); }, configureInterrupts},
    {"GetInterruptConfig", [](const Context& c) -> int { QARN_DGTZ_EnaDis s; uint8_t l; uint32_t id; uint16_t n; QARN_DGTZ_IRQMode m; return QARN_DGTZ_GetInterruptConfig(c.handle, &s, &l, &id, &n, &m); }, configureInterrupts},
    {"RearmInterrupt", [](const Context& c) -> int { return QARN_DGTZ_RearmInterrupt(c.handle); }, configureInterrupts},
    {"IRQWait", [](const Context& c) -> int { return QARN_DGTZ_IRQWait(c.handle, 0); }, raiseInterrupt},
    {"IACKCycle", [](const Context& c) -> int { int32_t v; return QARN_DGTZ_IACKCycle(c.handle, &v); }, raiseInterrupt},
    {"VMEIACKCycle", [](const Context& c) -> int { BoardInfo info{}; QARN_DGTZ_GetInfo(c.handle, &info); int32_t v; return QARN_DGTZ_VMEIACKCycle(info.VmeHandle, 3, &v); }, storeEventWithInterrupts},
    // Trigger and channel configuration.
    {"SetSWTriggerMode", [](const Context& c) -> int { return QARN_DGTZ_SetSWTriggerMode(c.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY); }},
    {"GetSWTriggerMode", [](const Context& c) -> int { QARN_DGTZ_TriggerMode m; return QARN_DGTZ_GetSWTriggerMode(c.handle, &m); }},
    {"SetExtTriggerInputMode", [](const Context& c) -> int { return QARN_DGTZ_SetExtTriggerInputMode(c.handle, QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT); }},
    {"GetExtTriggerInputMode", [](const Context& c) -> int { QARN_DGTZ_TriggerMode m; return QARN_DGTZ_GetExtTriggerInputMode(c.handle, &m); }},
    {"SetChannelSelfTrigger", [](const Context& c) -> int { return QARN_DGTZ_SetChannelSelfTrigger(c.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x3); }, stopAcquisition},
    {"GetChannelSelfTrigger", [](const Context& c) -> int { QARN_DGTZ_TriggerMode m; return QARN_DGTZ_GetChannelSelfTrigger(c.handle, 1, &m); }},
    {"SetGroupSelfTrigger", [](const Context& c) -> int { return QARN_DGTZ_SetGroupSelfTrigger(c.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY, 0x3); }},
    {"GetGroupSelfTrigger", [](const Context& c) -> int { QARN_DGTZ_TriggerMode m; return QARN_DGTZ_GetGroupSelfTrigger(c.handle, 1, &m); }},
    {"SetGroupEnableMask", [](const Context& c) -> int { return QARN_DGTZ_SetGroupEnableMask(c.handle, 0x3); }},
    {"GetGroupEnableMask", [](const Context& c) -> int { uint32_t m; return QARN_DGTZ_GetGroupEnableMask(c.handle, &m); }},
    {"SetChannelEnableMask", [](const Context& c) -> int { return QARN_DGTZ_SetChannelEnableMask(c.handle, 0x3); }, planListMode},
    {"GetChannelEnableMask", [](const Context& c) -> int { uint32_t m; return QARN_DGTZ_GetChannelEnableMask(c.handle, &m); }},
    {"SetChannelGroupMask", [](const Context& c) -> int { return QARN_DGTZ_SetChannelGroupMask(c.handle, 1, 0x0F); }},
    {"GetChannelGroupMask", [](const Context& c) -> int { uint32_t m; return QARN_DGTZ_GetChannelGroupMask(c.handle, 1, &m); }},
    {"SetPostTriggerSize", [](const Context& c) -> int { return QARN_DGTZ_SetPostTriggerSize(c.handle, 40); }},
    {"GetPostTriggerSize", [](const Context& c) -> int { uint32_t p; return QARN_DGTZ_GetPostTriggerSize(c.handle, &p); }},
    {"SetChannelDCOffset", [](const Context& c) -> int { return QARN_DGTZ_SetChannelDCOffset(c.handle, 1, 0x7000); }},
    {"GetChannelDCOffset", [](const Context& c) -> int { uint32_t v; return QARN_DGTZ_GetChannelDCOffset(c.handle, 1, &v); }},
    {"SetGroupDCOffset", [](const Context& c) -> int { return QARN_DGTZ_SetGroupDCOffset(c.handle, 1, 0x7000); }},
    {"GetGroupDCOffset", [](const Context& c) -> int { uint32_t v; return QARN_DGTZ_GetGroupDCOffset(c.handle, 1, &v); }},
    {"SetChannelTriggerThreshold", [](const Context& c) -> int { return QARN_DGTZ_SetChannelTriggerThreshold(c.handle, 1, 100); }},
    {"GetChannelTriggerThreshold", [](const Context& c) -> int { uint32_t v; return QARN_DGTZ_GetChannelTriggerThreshold(c.handle, 1, &v); }},
    {"SetGroupTriggerThreshold", [](const Context& c) -> int { return QARN_DGTZ_SetGroupTriggerThreshold(c.handle, 1, 100); }},
    {"GetGroupTriggerThreshold", [](const Context& c) -> int { uint32_t v; return QARN_DGTZ_GetGroupTriggerThreshold(c.handle, 1, &v); }},
    {"SetChannelPulsePolarity", [](const Context& c) -> int { return QARN_DGTZ_SetChannelPulsePolarity(c.handle, 1, QARN_DGTZ_PULSE_NEGATIVE); }},
    {"GetChannelPulsePolarity", [](const Context& c) -> int { QARN_DGTZ_PulsePolarity p; return QARN_DGTZ_GetChannelPulsePolarity(c.handle, 1, &p); }},
    {"SetZeroSuppressionMode", [](const Context& c) -> int { return QARN_DGTZ_SetZeroSuppressionMode(c.handle, QARN_DGTZ_ZS_ZLE); }},
    {"GetZeroSuppressionMode", [](const Context& c) -> int { QARN_DGTZ_ZS_Mode m; return QARN_DGTZ_GetZeroSuppressionMode(c.handle, &m); }},
    {"SetChannelZSParams", [](const Context& c) -> int { return QARN_DGTZ_SetChannelZSParams(c.handle, 1, QARN_DGTZ_ZS_FINE, 50, 4); }},
    {"GetChannelZSParams", [](const Context& c) -> int { QARN_DGTZ_ThresholdWeight w; int32_t t, s; return QARN_DGTZ_GetChannelZSParams(c.handle, 1, &w, &t, &s); }},
    // Acquisition-mode and board-level settings.
    {"SetAcquisitionMode", [](const Context& c) -> int { return QARN_DGTZ_SetAcquisitionMode(c.handle, QARN_DGTZ_ACQ_S_IN); }},
    {"GetAcquisitionMode", [](const Context& c) -> int { QARN_DGTZ_AcqMode m; return QARN_DGTZ_GetAcquisitionMode(c.handle, &m); }},
    {"SetRunSynchronizationMode", [](const Context& c) -> int { return QARN_DGTZ_SetRunSynchronizationMode(c.handle, QARN_DGTZ_RUN_SYNC_TriggerInOutDaisyChain); }},
    {"GetRunSynchronizationMode", [](const Context& c) -> int { QARN_DGTZ_RunSyncMode m; return QARN_DGTZ_GetRunSynchronizationMode(c.handle, &m); }},
    {"SetAnalogMonOutput", [](const Context& c) -> int { return QARN_DGTZ_SetAnalogMonOutput(c.handle, QARN_DGTZ_AM_INSPECT); }},
    {"GetAnalogMonOutput", [](const Context& c) -> int { QARN_DGTZ_AnalogMonitorOutputMode m; return QARN_DGTZ_GetAnalogMonOutput(c.handle, &m); }},
    {"SetAnalogInspectionMonParams", [](const Context& c) -> int { return QARN_DGTZ_SetAnalogInspectionMonParams(c.handle, 0x3, 100, QARN_DGTZ_AM_MAGNIFY_2X, QARN_DGTZ_AM_INSPECTORINVERTER_N_1X); }},
    {"GetAnalogInspectionMonParams", [](const Context& c) -> int { uint32_t m, o; QARN_DGTZ_AnalogMonitorMagnify g; QARN_DGTZ_AnalogMonitorInspectorInverter i; return QARN_DGTZ_GetAnalogInspectionMonParams(c.handle, &m, &o, &g, &i); }},
    {"DisableEventAlignedReadout", [](const Context& c) -> int { return QARN_DGTZ_DisableEventAlignedReadout(c.handle); }},
    {"SetEventPackaging", [](const Context& c) -> int { return QARN_DGTZ_SetEventPackaging(c.handle, 1); }},
    {"GetEventPackaging", [](const Context& c) -> int { int m; return QARN_DGTZ_GetEventPackaging(c.handle, &m); }},
    {"SetMaxNumEventsBLT", [](const Context& c) -> int { return QARN_DGTZ_SetMaxNumEventsBLT(c.handle, 8); }},
    {"GetMaxNumEventsBLT", [](const Context& c) -> int { uint32_t n; return QARN_DGTZ_GetMaxNumEventsBLT(c.handle, &n); }},
    {"SetMaxNumAggregatesBLT", [](const Context& c) -> int { return QARN_DGTZ_SetMaxNumAggregatesBLT(c.handle, 8); }},
    {"GetMaxNumAggregatesBLT", [](const Context& c) -> int { uint32_t n; return QARN_DGTZ_GetMaxNumAggregatesBLT(c.handle, &n); }},
    {"SetNumEventsPerAggregate", [](const Context& c) -> int { return QARN_DGTZ_SetNumEventsPerAggregate(c.handle, 4, 0); }, planListMode},
    {"GetNumEventsPerAggregate", [](const Context& c) -> int { uint32_t n; return QARN_DGTZ_GetNumEventsPerAggregate(c.handle, &n, 0); }},
    {"SetDESMode", [](const Context& c) -> int { return QARN_DGTZ_SetDESMode(c.handle, QARN_DGTZ_ENABLE); }, quietConverters},
    {"GetDESMode", [](const Context& c) -> int { QARN_DGTZ_EnaDis m; return QARN_DGTZ_GetDESMode(c.handle, &m); }},
    {"SetDecimationFactor", [](const Context& c) -> int { return QARN_DGTZ_SetDecimationFactor(c.handle, 4); }},
    {"GetDecimationFactor", [](const Context& c) -> int { uint16_t f; return QARN_DGTZ_GetDecimationFactor(c.handle, &f); }},
    {"SetIOLevel", [](const Context& c) -> int { return QARN_DGTZ_SetIOLevel(c.handle, QARN_DGTZ_IOLevel_TTL); }},
    {"GetIOLevel", [](const Context& c) -> int { QARN_DGTZ_IOLevel l; return QARN_DGTZ_GetIOLevel(c.handle, &l); }},
    {"SetTriggerPolarity", [](const Context& c) -> int { return QARN_DGTZ_SetTriggerPolarity(c.handle, 1, QARN_DGTZ_TriggerOnFallingEdge); }},
    {"GetTriggerPolarity", [](const Context& c) -> int { QARN_DGTZ_TriggerPolarity p; return QARN_DGTZ_GetTriggerPolarity(c.handle, 1, &p); }},
    {"SetRecordLength", [](const Context& c) -> int { return QARN_DGTZ_SetRecordLength(c.handle, 240, -1); }, planListMode},
    {"GetRecordLength", [](const Context& c) -> int { uint32_t n; return QARN_DGTZ_GetRecordLength(c.handle, &n, -1); }},
    // Readout and decoding.
    {"MallocReadoutBuffer", [](const Context& c) -> int { char* b = nullptr; uint32_t n; const int r = QARN_DGTZ_MallocReadoutBuffer(c.handle, &b, &n); if (b) QARN_DGTZ_FreeReadoutBuffer(&b); return r; }, planListMode},
    {"ReadDataBlockTransfer", [](const Context& c) -> int { return readData(c, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT); }, storeEvents},
    {"ReadDataPolling", [](const Context& c) -> int { return readData(c, QARN_DGTZ_READ_POLLING_MBLT); }, storeEvents},
    {"AllocateEvent", [](const Context& c) -> int { void* e = nullptr; const int r = QARN_DGTZ_AllocateEvent(c.handle, &e); if (e) QARN_DGTZ_FreeEvent(c.handle, &e); return r; }},
    {"DecodeEvent", [](const Context& c) -> int { auto w = zeroSuppressedEvent(); void* e = nullptr; const int r = QARN_DGTZ_DecodeEvent(c.handle, reinterpret_cast<char*>(w.data()), &e); if (e) QARN_DGTZ_FreeEvent(c.handle, &e); return r; }},
    // Calibration and flash.
    {"Calibrate", [](const Context& c) -> int { return QARN_DGTZ_Calibrate(c.handle); }, quietConverters},
    {"ReadFlashPage", [](const Context& c) -> int { FlashDescriptor f = flashOf(c); std::vector<uint8_t> page(1056); return ReadFlashPage(&f, page.data(), 7); }},
    {"WriteFlashPage", [](const Context& c) -> int { FlashDescriptor f = flashOf(c); std::vector<uint8_t> page(1056, 0x5A); return WriteFlashPage(&f, page.data(), 7); }},
    // Holly boards (loading the correction tables takes some 190,000
    // accesses per frequency: its page reads are faulted in the Holly tests).
    {"SetDRS4SamplingFrequency", [](const Context& c) -> int { return QARN_DGTZ_SetDRS4SamplingFrequency(c.handle, QARN_DGTZ_DRS4_1GHz); }},
    {"GetDRS4SamplingFrequency", [](const Context& c) -> int { QARN_DGTZ_DRS4Frequency f; return QARN_DGTZ_GetDRS4SamplingFrequency(c.handle, &f); }},
    {"SetFastTriggerMode", [](const Context& c) -> int { return QARN_DGTZ_SetFastTriggerMode(c.handle, QARN_DGTZ_TRGMODE_ACQ_ONLY); }},
    {"GetFastTriggerMode", [](const Context& c) -> int { QARN_DGTZ_TriggerMode m; return QARN_DGTZ_GetFastTriggerMode(c.handle, &m); }},
    {"SetFastTriggerDigitizing", [](const Context& c) -> int { return QARN_DGTZ_SetFastTriggerDigitizing(c.handle, QARN_DGTZ_ENABLE); }},
    {"GetFastTriggerDigitizing", [](const Context& c) -> int { QARN_DGTZ_EnaDis e; return QARN_DGTZ_GetFastTriggerDigitizing(c.handle, &e); }},
    {"SetGroupFastTriggerThreshold", [](const Context& c) -> int { return QARN_DGTZ_SetGroupFastTriggerThreshold(c.handle, 1, 100); }},
    {"GetGroupFastTriggerThreshold", [](const Context& c) -> int { uint32_t v; return QARN_DGTZ_GetGroupFastTriggerThreshold(c.handle, 1, &v); }},
    {"SetGroupFastTriggerDCOffset", [](const Context& c) -> int { return QARN_DGTZ_SetGroupFastTriggerDCOffset(c.handle, 1, 0x7000); }},
    {"GetGroupFastTriggerDCOffset", [](const Context& c) -> int { uint32_t v; return QARN_DGTZ_GetGroupFastTriggerDCOffset(c.handle, 1, &v); }},
    {"SetOutputSignalMode", [](const Context& c) -> int { return QARN_DGTZ_SetOutputSignalMode(c.handle, 5); }},
    {"GetOutputSignalMode", [](const Context& c) -> int { int m; return QARN_DGTZ_GetOutputSignalMode(c.handle, &m); }},
    // SAM boards.
    {"SetSAMSamplingFrequency", [](const Context& c) -> int { return QARN_DGTZ_SetSAMSamplingFrequency(c.handle, 1); }},
    {"GetSAMSamplingFrequency", [](const Context& c) -> int { int32_t f; return QARN_DGTZ_GetSAMSamplingFrequency(c.handle, &f); }},
    {"SetSAMPostTriggerSize", [](const Context& c) -> int { return QARN_DGTZ_SetSAMPostTriggerSize(c.handle, 1, 30); }},
    {"GetSAMPostTriggerSize", [](const Context& c) -> int { uint32_t v; return QARN_DGTZ_GetSAMPostTriggerSize(c.handle, 1, &v); }},
    {"SetSAMAcquisitionMode", [](const Context& c) -> int { return QARN_DGTZ_SetSAMAcquisitionMode(c.handle, 1); }, stopAcquisition},
    {"GetSAMAcquisitionMode", [](const Context& c) -> int { uint32_t m; return QARN_DGTZ_GetSAMAcquisitionMode(c.handle, &m); }},
    {"LoadSAMCorrectionData", [](const Context& c) -> int { return QARN_DGTZ_LoadSAMCorrectionData(c.handle); }, resetPiggybacks},
    {"EnableSAMPulseGen", [](const Context& c) -> int { return QARN_DGTZ_EnableSAMPulseGen(c.handle, 3, 0xA5A5, 1); }},
    {"DisableSAMPulseGen", [](const Context& c) -> int { return QARN_DGTZ_DisableSAMPulseGen(c.handle, 3); }},
    {"SendSAMPulse", [](const Context& c) -> int { return QARN_DGTZ_SendSAMPulse(c.handle); }},
    {"ReadEEPROM", [](const Context& c) -> int { uint8_t b[16]; return _QARN_DGTZ_Read_EEPROM(c.handle, 1, 0x0600, 16, b); }, resetPiggybacks},
    {"WriteEEPROM", [](const Context& c) -> int { const uint8_t b[4] = {1, 2, 3, 4}; return _QARN_DGTZ_Write_EEPROM(c.handle, 1, 0x7000, 4, b); }, resetPiggybacks},
    // Pulse-processing firmware.
    {"SetDPPEventAggregation", [](const Context& c) -> int { return QARN_DGTZ_SetDPPEventAggregation(c.handle, 4, 0); }, planListMode},
    {"SetDPP_VirtualProbe", [](const Context& c) -> int { return QARN_DGTZ_SetDPP_VirtualProbe(c.handle, 0, 1); }},
    {"GetDPP_VirtualProbe", [](const Context& c) -> int { int32_t p; return QARN_DGTZ_GetDPP_VirtualProbe(c.handle, 0, &p); }},
    {"GetDPP_SupportedVirtualProbes", [](const Context& c) -> int { int32_t p[QARN_DGTZ_MAX_SUPPORTED_PROBES], n; return QARN_DGTZ_GetDPP_SupportedVirtualProbes(c.handle, 1, p, &n); }},
    {"SetDPPPreTriggerSize", [](const Context& c) -> int { return QARN_DGTZ_SetDPPPreTriggerSize(c.handle, 0, 32); }},
    {"GetDPPPreTriggerSize", [](const Context& c) -> int { uint32_t n; return QARN_DGTZ_GetDPPPreTriggerSize(c.handle, 0, &n); }},
    {"SetDPPParameters", [](const Context& c) -> int {
         // Each firmware reads its own parameter record.
         DPP_PSD_Params psd{};
         psd.PileUpRejection = 1;
         DPP_PHA_Params pha{};
         DPP_CI_Params ci{};
         for (float& n : pha.NormFactor) n = 1.0f;
         const uint32_t firmware = (c.description->firmwareRevision >> 8) & 0xFF;
         void* p = firmware == 0x80 || firmware == 0x8B ? static_cast<void*>(&pha)
                   : firmware == 0x82                   ? static_cast<void*>(&ci)
                                                         : static_cast<void*>(&psd);
         return QARN_DGTZ_SetDPPParameters(c.handle, 0x3, p); }},
    {"SetDPPAcquisitionMode", [](const Context& c) -> int { return QARN_DGTZ_SetDPPAcquisitionMode(c.handle, QARN_DGTZ_DPP_ACQ_MODE_Mixed, QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime); }, planListMode},
    {"GetDPPAcquisitionMode", [](const Context& c) -> int { DPPAcqMode m; DPPSaveParam p; return QARN_DGTZ_GetDPPAcquisitionMode(c.handle, &m, &p); }},
    {"SetDPPTriggerMode", [](const Context& c) -> int { return QARN_DGTZ_SetDPPTriggerMode(c.handle, 1); }},
    {"GetDPPTriggerMode", [](const Context& c) -> int { int32_t m; return QARN_DGTZ_GetDPPTriggerMode(c.handle, &m); }},
    {"SetPURRejectionEnabled", setPileUpRejection},
    {"SetRecordLengthOfChannel", [](const Context& c) -> int { return hasFirmware(c) ? QARN_DGTZ_SetRecordLength(c.handle, 240, 2) : QARN_DGTZ_FunctionNotAllowed; }, planListMode},
    {"GetRecordLengthOfChannel", [](const Context& c) -> int { uint32_t n; return hasFirmware(c) ? QARN_DGTZ_GetRecordLength(c.handle, &n, 2) : QARN_DGTZ_FunctionNotAllowed; }},
    {"MallocDPPEvents", [](const Context& c) -> int { void* lists[QARN_DGTZ_MAX_DPP_CHANNELS] = {}; uint32_t n; const int r = QARN_DGTZ_MallocDPPEvents(c.handle, lists, &n); QARN_DGTZ_FreeDPPEvents(c.handle, lists); return r; }},
    {"MallocDPPWaveforms", [](const Context& c) -> int { void* w = nullptr; uint32_t n; const int r = QARN_DGTZ_MallocDPPWaveforms(c.handle, &w, &n); QARN_DGTZ_FreeDPPWaveforms(c.handle, w); return r; }},
    // Larch boards in charge mode.
    {"SetLarchChargeParameters", setLarchChargeParameters},
    {"SetLarchChargeMode", [](const Context& c) -> int { return isLarch(c) ? QARN_DGTZ_SetDPPAcquisitionMode(c.handle, QARN_DGTZ_DPP_ACQ_MODE_List, QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly) : QARN_DGTZ_FunctionNotAllowed; }},
    {"MallocLarchChargeEvents", [](const Context& c) -> int { if (!isLarch(c)) return QARN_DGTZ_FunctionNotAllowed; void* lists[16]; uint32_t n; const int r = QARN_DGTZ_MallocDPPEvents(c.handle, lists, &n); return r != 0 ? r : QARN_DGTZ_FreeDPPEvents(c.handle, lists); }, enterChargeMode},
    // Zero-length-encoding firmware.
    {"SetZLEParameters", [](const Context& c) -> int { const ZLEParams p{}; return QARN_DGTZ_SetZLEParameters(c.handle, 0x3, &p); }},
    {"MallocZLEEvents", [](const Context& c) -> int { ZLEEvent* events[QARN_DGTZ_ZLE_CHANNELS] = {}; uint32_t n; const int r = QARN_DGTZ_MallocZLEEvents(c.handle, events, &n); QARN_DGTZ_FreeZLEEvents(c.handle, events); return r; }},
    {"MallocZLEWaveforms", [](const Context& c) -> int { ZLEWaveform* w = nullptr; uint32_t n; const int r = QARN_DGTZ_MallocZLEWaveforms(c.handle, &w, &n); QARN_DGTZ_FreeZLEWaveforms(c.handle, &w); return r; }},
};
// clang-format on

// ---------------------------------------------------------------------------
// Failures a call rides over by design

bool isRead(const QarnSimAccess& a, uint32_t address) {
    return a.kind == 'r' && a.address == address;
}
bool isWrite(const QarnSimAccess& a, uint32_t address) {
    return a.kind == 'w' && a.address == address;
}
bool inChannelBlock(const QarnSimAccess& a, uint32_t offset) {
    return a.address >= 0x1000 && a.address < 0x2000 && (a.address & 0xFF) == offset;
}

struct IgnoredFailure {
    const char* call;  // "open" for QARN_DGTZ_OpenDigitizer
    int family;        // -1: every family
    bool (*matches)(const QarnSimAccess& access);
    const char* reason;
    int firmwareCode = -1;  // the channel firmware's code; -1: every firmware
};

// The serial-interface accesses of an Olive converter core's set-up.
bool isConverterSetUp(const QarnSimAccess& a) {
    return (a.kind == 'r' && inChannelBlock(a, 0x88)) ||
           (a.kind == 'w' && (inChannelBlock(a, 0xB4) || inChannelBlock(a, 0xB8)));
}
bool isDecimationRead(const QarnSimAccess& a) {
    return isRead(a, 0x8044);
}

// Every Holly group holds a copy of the post-trigger register.
bool isPostTriggerCopyRead(const QarnSimAccess& a) {
    return a.kind == 'r' && inChannelBlock(a, 0x14);
}

bool isEventsPerAggregateRead(const QarnSimAccess& a) {
    return a.kind == 'r' && inChannelBlock(a, 0x34);
}

constexpr const char* kFirstChannelThatAnswers =
    "boards with one setting for all channels report the first enabled channel that answers";

constexpr const char* kConverterSetUp = "the converter cores' set-up writes are not checked";
constexpr const char* kPostTriggerCopies =
    "the post-trigger is read from the first group copy that answers";
constexpr const char* kDecimationFallback =
    "the decimation factor is taken as 1 when the decimation register cannot be read";

// Larch: a piggy-back EEPROM that cannot be read leaves its channels on the
// defaults (open ignores the calibration readers, as the table loading
// reports it); the offset-DAC calibration of the chips is applied where it
// can be.
bool isEepromTransfer(const QarnSimAccess& a) {
    return inChannelBlock(a, 0x0C) && ((a.address - 0x1000) >> 8) % 2 == 0;
}
bool isSamAccess(const QarnSimAccess& a) {
    return inChannelBlock(a, 0x84) || inChannelBlock(a, 0x28);
}

constexpr const char* kPiggybackCalibration =
    "the piggy-backs' calibration is applied where it can be read and programmed";

bool anyAccess(const QarnSimAccess&) {
    return true;
}
constexpr const char* kPhaReplan =
    "a PHA setting is reported, not the aggregation planned again after it";

const IgnoredFailure kIgnoredFailures[] = {
    {"open", QARN_DGTZ_FAMILY_LARCH, isEepromTransfer, kPiggybackCalibration},
    {"open", QARN_DGTZ_FAMILY_LARCH, isSamAccess, kPiggybackCalibration},
    {"SWStartAcquisition", QARN_DGTZ_FAMILY_LARCH,
     [](const QarnSimAccess& a) {
         return isWrite(a, 0x813C) || isWrite(a, 0x8010) || isWrite(a, 0x8018);
     },
     "the SAM chips' arming for a run is not checked; the run bit decides"},
    {"MallocReadoutBuffer", QARN_DGTZ_FAMILY_LARCH,
     [](const QarnSimAccess& a) { return isRead(a, 0x1070); },
     "a SAM board's readout buffer does not depend on its acquisition mode (the DPP class read)"},
    {"MallocLarchChargeEvents", QARN_DGTZ_FAMILY_LARCH,
     [](const QarnSimAccess& a) { return isRead(a, 0xEF1C); },
     "a transfer is taken to carry at least one aggregate when the count cannot be read"},
    {"SetChannelSelfTrigger", QARN_DGTZ_FAMILY_LARCH,
     [](const QarnSimAccess& a) { return inChannelBlock(a, 0x3C); },
     "the channels' trigger selection in each group is written without a check"},
    {"open", -1, [](const QarnSimAccess& a) { return a.kind == 'r' && inChannelBlock(a, 0x8C); },
     "the channel firmware search goes on with the next channel"},
    {"Reset", -1, [](const QarnSimAccess& a) { return isWrite(a, 0xEF24); },
     "a failed software reset write is not reported; the defaults are applied anyway"},
    {"GetNumEventsPerAggregate", -1, isEventsPerAggregateRead, kFirstChannelThatAnswers},
    // The event lists are sized from the events per aggregate the board
    // reports, with the same rule.
    {"MallocDPPEvents", QARN_DGTZ_FAMILY_EBONY, isEventsPerAggregateRead, kFirstChannelThatAnswers},
    {"MallocDPPEvents", QARN_DGTZ_FAMILY_CEDAR, isEventsPerAggregateRead, kFirstChannelThatAnswers},
    {"open", QARN_DGTZ_FAMILY_OLIVE, isConverterSetUp, kConverterSetUp},
    {"Reset", QARN_DGTZ_FAMILY_OLIVE, isConverterSetUp, kConverterSetUp},
    {"GetPostTriggerSize", QARN_DGTZ_FAMILY_HOLLY, isPostTriggerCopyRead, kPostTriggerCopies},
    {"SetDRS4SamplingFrequency", QARN_DGTZ_FAMILY_HOLLY, isPostTriggerCopyRead, kPostTriggerCopies},
    {"open", QARN_DGTZ_FAMILY_HAZEL, isDecimationRead, kDecimationFallback},
    {"Reset", QARN_DGTZ_FAMILY_HAZEL, isDecimationRead, kDecimationFallback},
    // On PHA boards the record length and the acquisition mode apply the
    // planned aggregation again as far as it goes; the result is the
    // setting's own (whose failures come before any of these accesses).
    {"SetRecordLength", QARN_DGTZ_FAMILY_CEDAR, anyAccess, kPhaReplan, 0x80},
    {"SetRecordLengthOfChannel", QARN_DGTZ_FAMILY_CEDAR, anyAccess, kPhaReplan, 0x80},
    {"SetDPPAcquisitionMode", QARN_DGTZ_FAMILY_CEDAR, anyAccess, kPhaReplan, 0x80},
};

const IgnoredFailure* ignoredFailure(const std::string& call, int family, int firmwareCode,
                                     const QarnSimAccess& access) {
    for (const auto& ignored : kIgnoredFailures)
        if (call == ignored.call && (ignored.family < 0 || ignored.family == family) &&
            (ignored.firmwareCode < 0 || ignored.firmwareCode == firmwareCode) &&
            ignored.matches(access))
            return &ignored;
    return nullptr;
}

std::string describe(const QarnSimAccess& a) {
    char text[64];
    std::snprintf(text, sizeof text, "%c 0x%04X", a.kind, a.address);
    return text;
}

// ---------------------------------------------------------------------------
// The sweep

// One copy of the swept board on a link of its own.  The faulted calls of
// one entry point are shared out between several copies swept side by side
// in threads of their own: most of the time goes into the waits of the
// calls (an Olive board's start-up alone takes 0.6 s), and the library is
// safe for threads on different boards.
class BoardCopy {
  public:
    BoardCopy(const SweptBoard& board, int link) : board_(board) {
        board_.description.linkNumber = link;
        // The same noise on every copy: calls that acquire take the same path.
        board_.description.seed = 1;
        sim_ = qarnsim_attach(&board_.description);
        EXPECT_GE(sim_, 0);
    }
    ~BoardCopy() {
        if (buffer_ != nullptr) QARN_DGTZ_FreeReadoutBuffer(&buffer_);
    }

    int family() const { return board_.description.familyCode; }
    int sim() const { return sim_; }
    int open() { return openBoard(board_.description, &handle_); }
    int close() {
        const int result = QARN_DGTZ_CloseDigitizer(handle_);
        handle_ = -1;
        return result;
    }
    void allocateBuffer() {
        uint32_t bytes = 0;
        if (QARN_DGTZ_MallocReadoutBuffer(handle_, &buffer_, &bytes) != QARN_DGTZ_Success)
            buffer_ = nullptr;
    }
    Context context() const { return Context{handle_, sim_, &board_.description, buffer_}; }

    uint64_t accesses() const {
        uint64_t n = 0;
        EXPECT_EQ(qarnsim_access_count(sim_, &n), 0);
        return n;
    }
    void armFault(uint64_t n, int count) {
        EXPECT_EQ(qarnsim_fail_nth(sim_, n, kInjectedStatus, count), 0);
    }
    void disarmFault() { qarnsim_fail_nth(sim_, 0, 0, 0); }

    // The link closed; the library holds no record of this board.
    void expectClosed(const std::string& where) const {
        EXPECT_EQ(qarnsim_is_open(sim_), 0) << where << ": the link stayed open";
    }
    // Closes the board and opens it again: false when it does not open.
    bool reopen(const std::string& where) {
        EXPECT_EQ(close(), QARN_DGTZ_Success) << where;
        expectClosed(where);
        const int result = open();
        EXPECT_EQ(result, QARN_DGTZ_Success) << where << ": the board does not open again";
        return result == QARN_DGTZ_Success;
    }

    // Judges one faulted call by its result and the access the fault hit.
    // A failure a call rides over by design is counted under its reason.
    void judge(const std::string& call, int result, const std::string& where) {
        QarnSimAccess hit{};
        if (qarnsim_fault_hit(sim_, &hit) != 0) {
            ADD_FAILURE() << where << ": the call took another path than without the fault";
            return;
        }
        if (result < 0) return;
        const int firmwareCode =
            static_cast<int>((board_.description.firmwareRevision >> 8) & 0xFF);
        if (const IgnoredFailure* ignored = ignoredFailure(call, family(), firmwareCode, hit)) {
            ++ignored_[call + ": " + ignored->reason];
            return;
        }
        ADD_FAILURE() << where << ": the failure of " << describe(hit)
                      << " is reported as success (" << result << ")";
    }

    const std::map<std::string, int>& ignored() const { return ignored_; }

  private:
    SweptBoard board_;
    int sim_ = -1;
    int handle_ = -1;
    char* buffer_ = nullptr;
    std::map<std::string, int> ignored_;
};

const char* modeName(int count) {
    return count == 1 ? "only" : "from";
}

class FaultSweep : public SimTest, public ::testing::WithParamInterface<SweptBoard> {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        const SweptBoard& board = GetParam();
        for (int link = 0; link < board.copies; ++link)
            copies_.push_back(std::make_unique<BoardCopy>(board, link));
    }
    void TearDown() override {
        std::map<std::string, int> ignored;
        for (const auto& copy : copies_)
            for (const auto& [reason, count] : copy->ignored()) ignored[reason] += count;
        for (const auto& [reason, count] : ignored)
            std::printf("[ ignored  ] %s: %d faulted calls (%s)\n", GetParam().name, count,
                        reason.c_str());
        copies_.clear();
        SimTest::TearDown();
    }

    // Runs work(copy, index) for every copy, each in a thread of its own.
    template <typename Work>
    void runOnEveryCopy(Work work) {
        std::vector<std::thread> threads;
        for (size_t c = 0; c < copies_.size(); ++c)
            threads.emplace_back([&, c] { work(*copies_[c], c); });
        for (auto& t : threads) t.join();
    }

    std::vector<std::unique_ptr<BoardCopy>> copies_;
};

// Which of the `count` accesses of a call (logged from its start) are
// failed one by one: all, or with streams collapsed the first and the last
// of each run of accesses of one kind to one register.  The first access
// of an open is the link's open, which the register log does not hold.
std::vector<bool> sweptAccesses(int sim, uint64_t count, bool collapseStreams, bool open) {
    std::vector<bool> swept(count, true);
    if (!collapseStreams) return swept;
    std::vector<QarnSimAccess> log(static_cast<size_t>(qarnsim_log_size(sim)));
    if (!log.empty()) qarnsim_log_read(sim, 0, log.data(), log.size());
    const size_t first = open ? 1 : 0;
    if (log.size() + first != count) return swept;  // other accesses besides registers
    auto same = [&log](size_t a, size_t b) {
        return log[a].kind == log[b].kind && log[a].address == log[b].address;
    };
    for (size_t i = 1; i + 1 < log.size(); ++i)
        if (same(i - 1, i) && same(i, i + 1)) swept[first + i] = false;
    return swept;
}

TEST_P(FaultSweep, OpenAndClose) {
    BoardCopy& first = *copies_.front();
    qarnsim_log_clear(first.sim());
    const uint64_t before = first.accesses();
    const int dryResult = first.open();
    const uint64_t openAccesses = first.accesses() - before;
    const std::vector<bool> swept =
        sweptAccesses(first.sim(), openAccesses, GetParam().collapseStreams, true);
    if (dryResult == QARN_DGTZ_Success) {
        ASSERT_EQ(first.close(), QARN_DGTZ_Success);
    }

    const size_t copies = copies_.size();
    runOnEveryCopy([openAccesses, copies, &swept](BoardCopy& copy, size_t c) {
        for (uint64_t n = 1 + c; n <= openAccesses; n += copies) {
            if (!swept[n - 1]) continue;
            for (int count : {1, -1}) {
                const std::string where =
                    std::string("open, access ") + modeName(count) + " " + std::to_string(n);
                copy.armFault(n, count);
                const int result = copy.open();
                copy.disarmFault();
                copy.judge("open", result, where);
                if (result == QARN_DGTZ_Success) {
                    EXPECT_EQ(copy.close(), QARN_DGTZ_Success) << where;
                }
                copy.expectClosed(where);
            }
        }
    });
    for (const auto& record : DigitizerTable) EXPECT_EQ(record.InUse, 0);
    if (dryResult != QARN_DGTZ_Success) return;

    // A close whose link close fails still frees the record, and the board
    // opens again.
    ASSERT_EQ(first.open(), QARN_DGTZ_Success);
    const uint64_t beforeClose = first.accesses();
    first.armFault(1, 1);
    EXPECT_LT(first.close(), 0);
    first.disarmFault();
    EXPECT_EQ(first.accesses() - beforeClose, 1u);
    first.expectClosed("close");
    for (const auto& record : DigitizerTable) EXPECT_EQ(record.InUse, 0);
    EXPECT_EQ(first.open(), QARN_DGTZ_Success);
}

TEST_P(FaultSweep, EntryPoints) {
    for (auto& copy : copies_) {
        if (copy->open() != QARN_DGTZ_Success)
            GTEST_SKIP() << GetParam().name << " boards do not open in this build";
        copy->allocateBuffer();
    }
    const bool reopenEachCall = !GetParam().slowOpen;

    const std::vector<std::string>& ownCalls = GetParam().ownCalls;
    for (const SweptCall& row : kCalls) {
        if (!ownCalls.empty() &&
            std::find(ownCalls.begin(), ownCalls.end(), row.name) == ownCalls.end())
            continue;
        // Each copy makes the call once without a fault, so that all of
        // them start their faulted calls from the same state, and then its
        // share of the faulted calls.
        std::vector<uint64_t> callAccesses(copies_.size());
        runOnEveryCopy([&](BoardCopy& copy, size_t c) {
            if (row.prepare) row.prepare(copy.context());
            qarnsim_log_clear(copy.sim());
            const uint64_t before = copy.accesses();
            row.call(copy.context());
            callAccesses[c] = copy.accesses() - before;
            const std::vector<bool> swept =
                sweptAccesses(copy.sim(), callAccesses[c], GetParam().collapseStreams, false);
            for (uint64_t n = 1 + c; n <= callAccesses[c]; n += copies_.size()) {
                if (!swept[n - 1]) continue;
                for (int count : {1, -1}) {
                    const std::string where = std::string(row.name) + ", access " +
                                              modeName(count) + " " + std::to_string(n);
                    if (row.prepare) row.prepare(copy.context());
                    copy.armFault(n, count);
                    const int result = row.call(copy.context());
                    copy.disarmFault();
                    copy.judge(row.name, result, where);
                    if (reopenEachCall && !copy.reopen(where)) return;
                }
            }
            if (!reopenEachCall) copy.reopen(row.name);
        });
        for (uint64_t n : callAccesses)
            EXPECT_EQ(n, callAccesses.front()) << row.name << ": the copies took other paths";
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, FaultSweep, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
