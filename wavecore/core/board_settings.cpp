// Board-wide settings: how a run starts and is synchronised between boards,
// front-panel level and trigger edge, event packaging, how many events one
// block transfer carries, events per aggregate, and the record length and
// post-trigger routed to the families.
#include <algorithm>
#include <cstring>

#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

constexpr uint32_t kMaxEventsPerBlt = 1024;
constexpr uint32_t kLargestReportedEventsPerBlt = 1023;
constexpr uint32_t kMaxAggregatesPerBlt = 65535;
constexpr uint32_t kMaxEventsPerAggregate = 1023;

QARN_DGTZ_ErrorCode code(int value) {
    return static_cast<QARN_DGTZ_ErrorCode>(value);
}

bool isCedarBased(const FamilyOps* ops) {
    return ops == &kCedarOps;
}
bool isAlderBased(const FamilyOps* ops) {
    return ops == &kAlderOps;
}

// What the record-length calls do for the board's family and firmware.  The
// pulse-processing firmwares program their record length per channel through
// their own functions; some DPP firmwares have no record length at all.
struct LengthRoute {
    enum Kind {
        Family,   // the family's standard-firmware function
        Nothing,  // nothing to do: 0, no output
        Zle,      // the zero-length-encoding firmware's function
        Invalid,  // -3
        Dpp,      // the firmware's functions, then the aggregation re-planned
    } kind = Family;
    int (*setDpp)(int handle, uint32_t samples, uint32_t channel) = nullptr;
    int (*getDpp)(int handle, uint32_t* samples, uint32_t channel) = nullptr;
    // A failed re-plan fails the call.  The Cedar PHA record length sets the
    // buffer organisation itself, which stays when the re-plan fails.
    bool reportsReplan = true;
};

// The PHA (Cedar-based) and CI firmwares have one record length for every
// channel.
int setCedarPhaRecordLength(int handle, uint32_t samples, uint32_t) {
    return CedarDPP_PHA_SetRecordLength(handle, samples);
}
int getCedarPhaRecordLength(int handle, uint32_t* samples, uint32_t) {
    return CedarDPP_PHA_GetRecordLength(handle, samples);
}
int setAlderCiRecordLength(int handle, uint32_t samples, uint32_t) {
    return AlderDPP_CI_SetRecordLength(handle, samples);
}
int getAlderCiRecordLength(int handle, uint32_t* samples, uint32_t) {
    return AlderDPP_CI_GetRecordLength(handle, samples);
}

constexpr LengthRoute kFamilyRoute{LengthRoute::Family};
constexpr LengthRoute kNothingRoute{LengthRoute::Nothing};
constexpr LengthRoute kZleRoute{LengthRoute::Zle};
constexpr LengthRoute kInvalidRoute{LengthRoute::Invalid};
constexpr LengthRoute kAlderPsdRoute{LengthRoute::Dpp, AlderDPP_PSD_SetRecordLength,
                                     AlderDPP_PSD_GetRecordLength};
constexpr LengthRoute kMyrtlePsdRoute{LengthRoute::Dpp, MyrtleDPP_PSD_SetRecordLength,
                                      MyrtleDPP_PSD_GetRecordLength};
constexpr LengthRoute kEbonyDppRoute{LengthRoute::Dpp, EbonyDPP_PSD_SetRecordLength,
                                     EbonyDPP_PSD_GetRecordLength};
constexpr LengthRoute kCedarPhaRoute{LengthRoute::Dpp, setCedarPhaRecordLength,
                                     getCedarPhaRecordLength, false};
constexpr LengthRoute kAlderCiRoute{LengthRoute::Dpp, setAlderCiRecordLength,
                                    getAlderCiRecordLength};

LengthRoute recordLengthRoute(int handle, const FamilyOps* ops, bool setter) {
    const DigitizerEntry& board = boardRecord(handle);
    const uint8_t fw = board.FirmwareCode;
    const bool dpp = fw >= firmware::kFirstDpp;
    if (ops == nullptr) return kNothingRoute;
    if (board.ZleFirmware && ops->zle != nullptr) return kZleRoute;
    if (isCedarBased(ops)) {
        if (setter) {
            if (fw == firmware::kCedarPha)
                return board.DppSupported ? kCedarPhaRoute : kInvalidRoute;
            if (fw == firmware::kUnassignedDpp || fw == firmware::kAlderCi) return kNothingRoute;
            return kFamilyRoute;
        }
        return GetDPPFirmwareClass(handle) == kDppPha ? kCedarPhaRoute : kFamilyRoute;
    }
    if (isAlderBased(ops)) {
        if (fw == firmware::kAlderPsd) return kAlderPsdRoute;
        if (fw == firmware::kAlderCi) return kAlderCiRoute;
        if (fw == firmware::kCedarPha || fw == firmware::kUnassignedDpp ||
            fw == firmware::kMyrtlePsd)
            return kNothingRoute;
        return kFamilyRoute;
    }
    if (ops == &kMyrtleOps) {
        if (fw == firmware::kMyrtlePsd) return kMyrtlePsdRoute;
        return dpp && fw < firmware::kMyrtlePsd ? kNothingRoute : kFamilyRoute;
    }
    if (ops == &kOliveOps) return dpp && fw <= firmware::kMyrtlePsd ? kNothingRoute : kFamilyRoute;
    if (ops == &kEbonyOps) {
        if (fw == firmware::kEbonyPsd || fw == firmware::kEbonyPha) return kEbonyDppRoute;
        if (!setter && dpp && fw <= firmware::kMyrtlePsd) return kNothingRoute;
        return kFamilyRoute;
    }
    return kFamilyRoute;
}

// The longest record of the enabled channel pairs of an Ebony board (the
// even channel of each pair holds the pair's length); 0 when none is
// enabled.  0 or the failing call's code.
int longestEbonyPairRecord(int handle, uint32_t* samples) {
    uint32_t mask = 0;
    if (int c = QARN_DGTZ_GetChannelEnableMask(handle, &mask); c != 0) return c;
    uint32_t longest = 0;
    for (int32_t i = 0; i < boardRecord(handle).Channels && i < 32; i += 2) {
        if (((mask >> i) & 1) == 0) continue;
        uint32_t length = 0;
        if (int c = EbonyDPP_PSD_GetRecordLength(handle, &length, static_cast<uint32_t>(i)); c != 0)
            return c;
        longest = std::max(longest, length);
    }
    *samples = longest;
    return 0;
}

QARN_DGTZ_ErrorCode routeResult(int result) {
    return result < 0 ? QARN_DGTZ_InvalidParam : QARN_DGTZ_Success;
}

// Follows the record-length route; where it leads to the family (or to its
// zero-length-encoding firmware), calls the family's `member` (`zleMember`)
// with `argument`: 0, or -3 for any failure of it.  The DPP routes take the
// channel and are followed by the callers.
template <class Member, class ZleMember, class Argument>
QARN_DGTZ_ErrorCode routeRecordLength(int handle, bool setter, Member member, ZleMember zleMember,
                                      Argument argument) {
    const FamilyOps* ops = familyOps(boardRecord(handle).FamilyCode);
    int (*function)(int, Argument) = nullptr;
    switch (recordLengthRoute(handle, ops, setter).kind) {
        case LengthRoute::Nothing:
            return QARN_DGTZ_Success;
        case LengthRoute::Invalid:
            return QARN_DGTZ_InvalidParam;
        case LengthRoute::Dpp:
            return QARN_DGTZ_FunctionNotAllowed;
        case LengthRoute::Zle:
            function = ops->zle->*zleMember;
            break;
        case LengthRoute::Family:
            function = ops->*member;
            break;
    }
    if (function == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return routeResult(function(handle, argument));
}

}  // namespace

int reapplyDppAggregation(int handle) {
    const DigitizerEntry& board = boardRecord(handle);
    if (board.DppSupported == 0 || board.AggregationConfigured == 0) return 0;
    return QARN_DGTZ_SetDPPEventAggregation(handle, board.AggregationEventsRequest,
                                            board.AggregationMaxSizeRequest);
}

}  // namespace wavecore

using namespace wavecore;

extern "C" {

QARN_DGTZ_ErrorCode QARN_DGTZ_SetAcquisitionMode(int handle, QARN_DGTZ_AcqMode mode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    switch (mode) {
        case QARN_DGTZ_ACQ_SOFTWARE:
            if (COMMON_ClearRegisterBitMask(handle, reg::kAcqControl, reg::kStartModeMask) != 0)
                return QARN_DGTZ_CommError;
            break;
        case QARN_DGTZ_ACQ_S_IN: {
            uint32_t control = 0;
            if (COMMON_Read32(handle, reg::kAcqControl, &control) != 0)
                return QARN_DGTZ_ReadRegisterFail;
            control = (control & ~reg::kStartModeMask) | reg::kStartModeSIn;
            if (COMMON_Write32(handle, reg::kAcqControl, control) != 0)
                return QARN_DGTZ_WriteRegisterFail;
            break;
        }
        default:
            return QARN_DGTZ_Success;
    }
    // The pulse-processing time-tag extension restarts with the new mode.
    std::memset(boardRecord(handle).TimeTagRollovers, 0,
                sizeof boardRecord(handle).TimeTagRollovers);
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetAcquisitionMode(int handle, QARN_DGTZ_AcqMode* mode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t control = 0;
    if (COMMON_Read32(handle, reg::kAcqControl, &control) != 0) return QARN_DGTZ_ReadRegisterFail;
    // A run-synchronisation setting can leave start modes 2 and 3, which the
    // enumeration does not name: store the number as the enumeration's int.
    const int startMode = static_cast<int>(control & reg::kStartModeMask);
    static_assert(sizeof(QARN_DGTZ_AcqMode) == sizeof(int));
    std::memcpy(mode, &startMode, sizeof startMode);
    return QARN_DGTZ_Success;
}

// Every step runs even after a failed one, so that a board is never left
// half-way between two modes without the caller knowing which steps failed.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetRunSynchronizationMode(int handle, QARN_DGTZ_RunSyncMode mode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    DigitizerEntry& board = boardRecord(handle);
    board.RunSyncMode = mode;
    // Every step runs even after a failed one, so the board ends up as close
    // to the requested mode as it can.  The result is the first failure:
    // combining the codes of two different failures would name a third.
    int result = 0;
    auto step = [&result](int stepResult) {
        if (result == 0) result = stepResult;
    };
    step(COMMON_ClearRegisterBitMask(handle, reg::kFrontPanelIo, reg::kTriggerOutFunctionMask));
    switch (mode) {
        case QARN_DGTZ_RUN_SYNC_TriggerInOutDaisyChain:
            step(COMMON_SetRegisterBitMask(handle, reg::kFrontPanelIo, reg::kTriggerOutDaisyChain));
            step(COMMON_ClearRegisterBitMask(handle, reg::kAcqControl, reg::kStartControlMask));
            step(COMMON_SetRegisterBitMask(handle, reg::kAcqControl, reg::kStartModeFirstTrigger));
            break;
        case QARN_DGTZ_RUN_SYNC_TriggerOutSinDaisyChain:
        case QARN_DGTZ_RUN_SYNC_SinFanout:
            step(COMMON_SetRegisterBitMask(handle, reg::kFrontPanelIo, reg::kTriggerOutDaisyChain));
            step(COMMON_ClearRegisterBitMask(handle, reg::kAcqControl, reg::kStartControlMask));
            step(COMMON_SetRegisterBitMask(handle, reg::kAcqControl, reg::kStartModeSIn));
            break;
        case QARN_DGTZ_RUN_SYNC_GpioDaisyChain:
            step(COMMON_ClearRegisterBitMask(handle, reg::kAcqControl, reg::kStartControlMask));
            step(COMMON_SetRegisterBitMask(handle, reg::kAcqControl, reg::kStartModeSIn));
            break;
        default:
            step(COMMON_ClearRegisterBitMask(handle, reg::kAcqControl, reg::kStartControlMask));
            board.RunSyncMode = QARN_DGTZ_RUN_SYNC_Disabled;
            break;
    }
    return code(result);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetRunSynchronizationMode(int handle, QARN_DGTZ_RunSyncMode* mode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    *mode = static_cast<QARN_DGTZ_RunSyncMode>(boardRecord(handle).RunSyncMode);
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_DisableEventAlignedReadout(int handle) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (COMMON_ClearRegisterBitMask(handle, reg::kReadoutControl, reg::kEventAlignedReadout) != 0)
        return QARN_DGTZ_CommError;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetEventPackaging(int handle, int mode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const FamilyOps* ops = familyOps(boardRecord(handle).FamilyCode);
    if (ops == nullptr || ops->setEventPackaging == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return code(ops->setEventPackaging(handle, mode));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetEventPackaging(int handle, int* mode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    const FamilyOps* ops = familyOps(boardRecord(handle).FamilyCode);
    if (ops == nullptr || ops->getEventPackaging == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return code(ops->getEventPackaging(handle, mode));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetMaxNumEventsBLT(int handle, uint32_t events) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (events > kMaxEventsPerBlt) return QARN_DGTZ_InvalidParam;
    return code(COMMON_TraslateErrorCode(COMMON_Write32(handle, reg::kMaxEventsPerBlt, events)));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetMaxNumAggregatesBLT(int handle, uint32_t aggregates) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (aggregates > kMaxAggregatesPerBlt) return QARN_DGTZ_InvalidParam;
    return code(
        COMMON_TraslateErrorCode(COMMON_Write32(handle, reg::kMaxEventsPerBlt, aggregates)));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetMaxNumEventsBLT(int handle, uint32_t* events) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (events == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t value = 0;
    if (COMMON_Read32(handle, reg::kMaxEventsPerBlt, &value) != 0) return QARN_DGTZ_CommError;
    *events = value >= kMaxEventsPerBlt ? kLargestReportedEventsPerBlt : value;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetMaxNumAggregatesBLT(int handle, uint32_t* aggregates) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (aggregates == nullptr) return QARN_DGTZ_InvalidParam;
    if (COMMON_Read32(handle, reg::kMaxEventsPerBlt, aggregates) != 0) return QARN_DGTZ_CommError;
    return QARN_DGTZ_Success;
}

// Alder and Rowan count events per aggregate per channel, the other families
// board-wide.  A channel number selects a register block, so it must name an
// existing channel.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetNumEventsPerAggregate(int handle, uint32_t events, int channel) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DigitizerEntry& board = boardRecord(handle);
    int status = 0;
    if (isAlderBased(familyOps(board.FamilyCode))) {
        const uint32_t ch = static_cast<uint32_t>(channel);
        if (channelOutOfRange(board, ch)) return QARN_DGTZ_InvalidParam;
        status = COMMON_Write32(handle, reg::channelRegister(reg::kChannelEventsPerAggregate, ch),
                                events & reg::kEventsPerAggregateMask);
    } else {
        if (events > kMaxEventsPerAggregate) return QARN_DGTZ_InvalidParam;
        status = COMMON_Write32(handle, reg::kEventsPerAggregate, events);
    }
    if (status != 0) return QARN_DGTZ_InvalidParam;
    return reapplyDppAggregation(handle) == 0 ? QARN_DGTZ_Success : QARN_DGTZ_InvalidParam;
}

// Families with a board-wide setting report the first enabled channel's
// register that answers (the channel argument is not used).
QARN_DGTZ_ErrorCode QARN_DGTZ_GetNumEventsPerAggregate(int handle, uint32_t* events, int channel) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (events == nullptr) return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    if (isAlderBased(ops) || ops == &kMyrtleOps) {
        const uint32_t ch = static_cast<uint32_t>(channel);
        if (channelOutOfRange(board, ch)) return QARN_DGTZ_InvalidParam;
        if (COMMON_Read32(handle, reg::channelRegister(reg::kChannelEventsPerAggregate, ch),
                          events) != 0)
            return QARN_DGTZ_InvalidParam;
        return QARN_DGTZ_Success;
    }
    uint32_t enabled = 0;
    if (COMMON_GetChannelEnableMask(handle, &enabled) != 0) return QARN_DGTZ_InvalidParam;
    // Olive enables four converter blocks per input.
    const int blocks = board.Channels * (ops == &kOliveOps ? 4 : 1);
    for (int i = 0; i < blocks && i < 32; ++i) {
        if (((enabled >> i) & 1) == 0) continue;
        uint32_t value = 0;
        if (COMMON_Read32(handle, reg::channelRegister(reg::kChannelEventsPerAggregate, i),
                          &value) != 0)
            continue;
        *events = value < kMaxEventsPerAggregate ? value : kMaxEventsPerAggregate;
        return QARN_DGTZ_Success;
    }
    return QARN_DGTZ_CommError;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDESMode(int handle, QARN_DGTZ_EnaDis* on) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (on == nullptr) return QARN_DGTZ_InvalidParam;
    if (!COMMON_SupportDESMode(handle)) return QARN_DGTZ_FunctionNotAllowed;
    bool des = false;
    if (readDesMode(handle, &des) != 0) return QARN_DGTZ_CommError;
    *on = des ? QARN_DGTZ_ENABLE : QARN_DGTZ_DISABLE;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetIOLevel(int handle, QARN_DGTZ_IOLevel level) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    return code(switchRegisterBits(handle, reg::kFrontPanelIo, reg::kTtlLevel,
                                   level != QARN_DGTZ_IOLevel_NIM));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetIOLevel(int handle, QARN_DGTZ_IOLevel* level) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (level == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t io = 0;
    if (COMMON_Read32(handle, reg::kFrontPanelIo, &io) != 0) return QARN_DGTZ_CommError;
    *level = (io & reg::kTtlLevel) != 0 ? QARN_DGTZ_IOLevel_TTL : QARN_DGTZ_IOLevel_NIM;
    return QARN_DGTZ_Success;
}

// One trigger edge for the whole board, the channel not used, except on
// boards with an edge per channel (SAM).  Pulse-processing firmwares set
// their edges in their own parameters.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetTriggerPolarity(int handle, uint32_t channel,
                                                 QARN_DGTZ_TriggerPolarity edge) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DigitizerEntry& board = boardRecord(handle);
    if (isDppFirmware(board) && board.FirmwareCode != firmware::kLarch)
        return QARN_DGTZ_FunctionNotAllowed;
    if (const FamilyOps* ops = familyOps(board.FamilyCode); ops && ops->setTriggerPolarity)
        return code(ops->setTriggerPolarity(handle, channel, edge));
    const int result =
        edge == QARN_DGTZ_TriggerOnFallingEdge
            ? COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, reg::kTriggerEdgeFalling)
            : COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, reg::kTriggerEdgeFalling);
    return result == 0 ? QARN_DGTZ_Success : QARN_DGTZ_CommError;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetTriggerPolarity(int handle, uint32_t channel,
                                                 QARN_DGTZ_TriggerPolarity* edge) {
    (void)channel;
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (edge == nullptr) return QARN_DGTZ_InvalidParam;
    if (isDppFirmware(boardRecord(handle))) return QARN_DGTZ_FunctionNotAllowed;
    uint32_t config = 0;
    if (COMMON_Read32(handle, reg::kBoardConfig, &config) != 0) return QARN_DGTZ_CommError;
    *edge = (config & reg::kTriggerEdgeFalling) != 0 ? QARN_DGTZ_TriggerOnFallingEdge
                                                     : QARN_DGTZ_TriggerOnRisingEdge;
    return QARN_DGTZ_Success;
}

// A DPP record length changes the event size: the planned aggregation is
// planned again.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetRecordLength(int handle, uint32_t samples, int channel) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const LengthRoute route =
        recordLengthRoute(handle, familyOps(boardRecord(handle).FamilyCode), true);
    if (route.kind == LengthRoute::Dpp) {
        if (int c = route.setDpp(handle, samples, static_cast<uint32_t>(channel)); c != 0)
            return routeResult(c);
        const int replanned = reapplyDppAggregation(handle);
        return route.reportsReplan ? routeResult(replanned) : QARN_DGTZ_Success;
    }
    return routeRecordLength(handle, true, &FamilyOps::setRecordLength, &ZleOps::setRecordLength,
                             samples);
}

// The standard firmwares have one record length for every channel; the DPP
// firmwares one per channel (Ebony PHA reports its longest for a channel
// outside the board).
QARN_DGTZ_ErrorCode QARN_DGTZ_GetRecordLength(int handle, uint32_t* samples, int channel) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    const LengthRoute route = recordLengthRoute(handle, familyOps(board.FamilyCode), false);
    if (route.kind == LengthRoute::Dpp) {
        if (board.FirmwareCode == firmware::kEbonyPha &&
            channelOutOfRange(board, static_cast<uint32_t>(channel)))
            return routeResult(longestEbonyPairRecord(handle, samples));
        return routeResult(route.getDpp(handle, samples, static_cast<uint32_t>(channel)));
    }
    return routeRecordLength(handle, false, &FamilyOps::getRecordLength, &ZleOps::getRecordLength,
                             samples);
}

// The family functions convert the percentage into their register units.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetPostTriggerSize(int handle, uint32_t percent) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (percent > 100) return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    const FamilyOps* ops = familyOps(board.FamilyCode);
    if (ops == nullptr) return QARN_DGTZ_Success;
    // The charge-integration firmware has no post-trigger.
    if (isAlderBased(ops) && board.FirmwareCode == firmware::kAlderCi)
        return QARN_DGTZ_FunctionNotAllowed;
    if (ops->setPostTriggerSize == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return code(ops->setPostTriggerSize(handle, static_cast<uint8_t>(percent)));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetPostTriggerSize(int handle, uint32_t* percent) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (percent == nullptr) return QARN_DGTZ_InvalidParam;
    *percent = 0;
    const FamilyOps* ops = familyOps(boardRecord(handle).FamilyCode);
    if (ops == nullptr || ops->getPostTriggerSize == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    uint8_t value = 0;
    const int result = ops->getPostTriggerSize(handle, &value);
    *percent = value;
    return code(result);
}

}  // extern "C"
