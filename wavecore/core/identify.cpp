// Opening a board: finding out what it is (family, form factor, model,
// channels, firmware), filling its record and information record, and
// bringing it into the library's default state.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "QARNComm.h"
#include "board.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore {

namespace {

// SAM acquisition mode of Larch boards: bit 4 charge integration.
constexpr uint32_t kLarchAcquisitionMode = 0x1070;
constexpr uint32_t kLarchChargeMode = 1u << 4;

// What identification needs to know of each family code.
struct FamilyIdentity {
    const char* name;  // used in model names
    int models[3];     // model codes of the VME, desktop and NIM form factors
    int channels[3];
    int groups[3];
    int adcBits;
    int channelDivisor;   // converter channels per input in register 0x8140
    bool versionChecked;  // board version must be in one of the known lists
};

constexpr FamilyIdentity kFamilies[] = {
    /* 0 Cedar  */ {"Cedar", {0, 6, 12}, {8, 4, 4}, {1, 1, 1}, 14, 1, true},
    /* 1 Birch  */ {"Birch", {1, 7, 13}, {8, 4, 4}, {1, 1, 1}, 8, 1, false},
    /* 2 Fir    */ {"Fir", {2, 8, 14}, {8, 4, 4}, {1, 1, 1}, 8, 1, false},
    /* 3 Alder  */ {"Alder", {3, 9, 15}, {8, 4, 4}, {1, 1, 1}, 12, 1, true},
    /* 4 Hazel  */ {"Hazel", {4, 10, 16}, {64, 32, 32}, {4, 4, 4}, 12, 1, false},
    /* 5 Myrtle */ {"Myrtle", {5, 11, 17}, {8, 4, 4}, {1, 1, 1}, 10, 1, false},
    /* 6 Holly  */ {"Holly", {20, 18, 19}, {32, 16, 16}, {4, 2, 2}, 12, 1, false},
    /* 7 Poplar */ {"Poplar", {23, 21, 22}, {4, 2, 2}, {1, 1, 1}, 14, 2, true},
    /* 8 Olive  */ {"Olive", {26, 24, 25}, {2, 1, 1}, {1, 1, 1}, 10, 4, false},
    /* 9 Larch  */ {"Larch", {29, 27, 28}, {16, 8, 8}, {8, 4, 4}, 12, 1, false},
    /* 10       */ {nullptr, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 1, false},
    /* 11 Ebony */ {"Ebony", {32, 30, 31}, {16, 8, 8}, {1, 1, 1}, 14, 1, false},
    /* 12 Rowan */ {"Rowan", {35, 33, 34}, {4, 2, 2}, {1, 1, 1}, 12, 2, true},
    /* 13 Spruce*/ {"Spruce", {38, 36, 37}, {8, 4, 4}, {1, 1, 1}, 14, 1, true},
};

const FamilyIdentity* identity(int familyCode) {
    if (familyCode < 0 || familyCode >= static_cast<int>(std::size(kFamilies))) return nullptr;
    const FamilyIdentity* family = &kFamilies[familyCode];
    return family->name ? family : nullptr;
}

// Column of the model table: 0 VME (form factors 0 and 1), 1 desktop, 2 NIM.
int formFactorColumn(int formFactor) {
    switch (formFactor) {
        case QARN_DGTZ_VME64:
        case QARN_DGTZ_VME64X:
            return 0;
        case QARN_DGTZ_DESKTOP:
            return 1;
        case QARN_DGTZ_NIM:
            return 2;
        default:
            return -1;
    }
}

struct CodeRange {
    uint16_t first, last;
};

// Board versions (version byte << 8 | form-factor byte) of the families
// whose hardware exists in two variants.
constexpr CodeRange kVersionListA[] = {
    {0x1100, 0x1103}, {0x1200, 0x1201}, {0x1302, 0x1303}, {0x3000, 0x3003},
    {0x3100, 0x3101}, {0x3200, 0x3201}, {0x3300, 0x3301}, {0x3402, 0x3403},
    {0x4000, 0x4001}, {0x4100, 0x4102}, {0x4202, 0x4202},
};
constexpr CodeRange kVersionListB[] = {
    {0x3202, 0x3203}, {0x3500, 0x3501}, {0x3600, 0x3601}, {0x3700, 0x3701}, {0x3802, 0x3803},
    {0x3902, 0x3903}, {0x3A02, 0x3A03}, {0x4200, 0x4201}, {0x4300, 0x4301}, {0x4400, 0x4401},
    {0x9002, 0x9002}, {0x9102, 0x9102}, {0x9202, 0x9202}, {0xD002, 0xD002}, {0xD102, 0xD102},
    {0xD202, 0xD202}, {0xE002, 0xE003}, {0xE102, 0xE103},
};

template <size_t N>
bool inList(const CodeRange (&list)[N], uint32_t code) {
    for (const auto& range : list)
        if (code >= range.first && code <= range.last) return true;
    return false;
}

// Model name: family and form factor, at most 11 characters.
void formatModelName(char (&name)[12], int familyCode, int formFactor) {
    static constexpr const char* kFormNames[] = {"VME", "Desk", "NIM"};
    const FamilyIdentity* family = identity(familyCode);
    const int column = formFactorColumn(formFactor);
    if (family == nullptr || column < 0) {
        std::snprintf(name, sizeof name, "%s", "UNKNOWN");
        return;
    }
    std::snprintf(name, sizeof name, "%s %s", family->name, kFormNames[column]);
}

// Formats into a fixed text field, cutting the text to what fits.
template <size_t N, typename... Args>
void formatBounded(char (&field)[N], const char* format, Args... args) {
    char text[128];
    std::snprintf(text, sizeof text, format, args...);
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

// The first channel register block that reports a firmware revision: a
// successful read with a nonzero upper half.  Olive inputs each use four
// converter blocks, so four times as many blocks are searched.
bool findChannelFirmware(int handle, uint32_t* revision) {
    const DigitizerEntry& board = boardRecord(handle);
    int blocks = board.Channels;
    if (board.FamilyCode == QARN_DGTZ_FAMILY_OLIVE) blocks *= 4;
    for (int ch = 0; ch < blocks; ++ch) {
        uint32_t value = 0;
        if (COMMON_Read32(handle, reg::channelRegister(reg::kChannelFirmwareRevision, ch),
                          &value) == 0 &&
            (value >> 16) != 0) {
            *revision = value;
            return true;
        }
    }
    return false;
}

}  // namespace

int applyFirmwareConfiguration(int handle) {
    const DigitizerEntry& board = boardRecord(handle);
    auto dppLayout = [handle] {
        if (int code = COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, reg::kDppConfigBit8);
            code != 0)
            return code;
        return COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, reg::kDppConfigBit1);
    };
    if (isDppFirmware(board)) {
        const int code =
            board.FirmwareCode == firmware::kMyrtleZle
                ? COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, reg::kDppConfigBit8)
                : dppLayout();
        if (code != 0) return code;
    }
    if (isHollyModel(board.Model)) return dppLayout();
    return 0;
}

int readDesMode(int handle, bool* on) {
    uint32_t config = 0;
    const int status = COMMON_Read32(handle, reg::kBoardConfig, &config);
    if (status == 0) *on = (config & reg::kDesMode) != 0;
    return status;
}

int GetDPPFirmwareClass(int handle) {
    const DigitizerEntry& board = boardRecord(handle);
    const int unsupported = board.DppSupported ? 0 : QARN_DGTZ_DPPFirmwareNotSupported;
    switch (board.FirmwareCode) {
        case firmware::kCedarPha:
            return unsupported ? unsupported : kDppPha;
        case firmware::kAlderCi:
            return unsupported ? unsupported : kDppCi;
        case firmware::kAlderPsd:
        case firmware::kMyrtlePsd:
        case firmware::kEbonyPsd:
            return kDppPsd;
        case firmware::kEbonyPha:
            return unsupported ? unsupported : kDppPha;
        case firmware::kLarch: {
            // A SAM board integrates charge (CI class) while its acquisition
            // mode reads 1.
            uint32_t mode = 0;
            if (COMMON_Read32(handle, kLarchAcquisitionMode, &mode) != 0) return kDppNone;
            return (mode & kLarchChargeMode) != 0 ? kDppCi : kDppNone;
        }
        default:
            return kDppNone;
    }
}

}  // namespace wavecore

using namespace wavecore;

extern "C" {

int COMMON_GetInfo(int handle, BoardInfo* info) {
    DigitizerEntry& board = boardRecord(handle);
    std::memset(info, 0, sizeof *info);
    info->CommHandle = board.CommHandle;
    info->VmeHandle = -1;
    int32_t bridge = -1;
    if (QARNComm_Info(board.CommHandle, QARNComm_InfoVmeBridgeHandle, &bridge) == 0)
        info->VmeHandle = bridge;

    uint32_t boardInfo = 0, version = 0, formFactor = 0;
    if (int s = COMMON_Read32(handle, reg::kBoardInfo, &boardInfo); s != 0)
        return COMMON_TraslateErrorCode(s);
    info->Channels = (boardInfo >> 16) & 0xFF;
    if (int s = COMMON_Read32(handle, reg::kRomVersion, &version); s != 0)
        return COMMON_TraslateErrorCode(s);
    if (int s = COMMON_Read32(handle, reg::kRomFormFactor, &formFactor); s != 0)
        return COMMON_TraslateErrorCode(s);

    formatModelName(info->ModelName, board.FamilyCode, board.FormFactor);
    if (const FamilyIdentity* family = identity(board.FamilyCode)) {
        info->AdcBits = static_cast<uint32_t>(family->adcBits);
        info->Channels /= static_cast<uint32_t>(family->channelDivisor);
    }

    // A release byte can reach 255, so a text field can be too short for the
    // whole text: format with a bound and keep what fits.
    uint32_t motherboard = 0;
    if (COMMON_Read32(handle, reg::kBoardFirmwareRevision, &motherboard) != 0)
        return QARN_DGTZ_CommError;
    formatBounded(info->BoardFirmwareRel, "%02d.%02d - Build %04X", (motherboard >> 8) & 0xFF,
                  motherboard & 0xFF, motherboard >> 16);

    uint32_t revision = 0;
    if (!findChannelFirmware(handle, &revision)) return QARN_DGTZ_CommError;
    if (board.FamilyCode == QARN_DGTZ_FAMILY_LARCH)
        formatBounded(info->ChannelFirmwareRel, "%01d.%02d.%02d", (revision >> 20) & 0xF,
                      (revision >> 8) & 0xFF, revision & 0xFF);
    else
        formatBounded(info->ChannelFirmwareRel, "%02d.%02d - Build %04X", (revision >> 8) & 0xFF,
                      revision & 0xFF, revision >> 16);

    uint32_t high = 0, low = 0;
    if (COMMON_Read32(handle, reg::kRomSerialHigh, &high) != 0 ||
        COMMON_Read32(handle, reg::kRomSerialLow, &low) != 0)
        return QARN_DGTZ_CommError;
    info->SerialNumber = ((high & 0xFF) << 8) | (low & 0xFF);

    static constexpr uint32_t kPcbRegisters[] = {reg::kRomPcbRevision0, reg::kRomPcbRevision1,
                                                 reg::kRomPcbRevision2, reg::kRomPcbRevision3};
    uint32_t pcb = 0;
    for (uint32_t address : kPcbRegisters) {
        uint32_t byte = 0;
        if (COMMON_Read32(handle, address, &byte) != 0) return QARN_DGTZ_CommError;
        pcb = (pcb << 8) | (byte & 0xFF);
    }
    info->PcbRevision = pcb;

    info->FamilyCode = static_cast<uint32_t>(board.FamilyCode);
    info->FormFactor = static_cast<uint32_t>(board.FormFactor);
    info->Model = static_cast<uint32_t>(board.Model);
    return 0;
}

int COMMON_GetFWRel(const BoardInfo* info, int* major, int* minor) {
    int a = 0, b = 0;
    if (std::sscanf(info->ChannelFirmwareRel, "%d.%d", &a, &b) == 2) {
        *major = a;
        *minor = b;
    }
    return 0;
}

int COMMON_SupportDESMode(int handle) {
    switch (boardRecord(handle).Info.FamilyCode) {
        case QARN_DGTZ_FAMILY_FIR:
        case QARN_DGTZ_FAMILY_MYRTLE:
        case QARN_DGTZ_FAMILY_OLIVE:
            return 1;
        default:
            return 0;
    }
}

int COMMON_ValidateBitMask(int handle, uint32_t mask) {
    const DigitizerEntry& board = boardRecord(handle);
    const int n = board.FamilyCode == QARN_DGTZ_FAMILY_HAZEL ? board.Groups : board.Channels;
    uint32_t valid = lowBitsMask(static_cast<uint32_t>(n));
    if (COMMON_SupportDESMode(handle)) {
        bool des = false;
        if (readDesMode(handle, &des) != 0) return QARN_DGTZ_CommError;
        if (des) {
            switch (board.Info.FamilyCode) {
                case QARN_DGTZ_FAMILY_FIR:
                    valid &= 0x55555555u;  // even channels sample in DES mode
                    break;
                case QARN_DGTZ_FAMILY_OLIVE:
                    valid &= 3u;
                    break;
                case QARN_DGTZ_FAMILY_MYRTLE:
                    valid &= 0xAAAAAAAAu;  // odd channels sample in DES mode
                    break;
            }
        }
    }
    return (mask & ~valid) != 0 ? QARN_DGTZ_InvalidParam : 0;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetInfo(int handle, BoardInfo* info) {
    if (int code = COMMON_CheckHandle(handle); code != 0)
        return static_cast<QARN_DGTZ_ErrorCode>(code);
    if (info == nullptr) return QARN_DGTZ_InvalidParam;
    *info = boardRecord(handle).Info;
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_OpenDigitizer(QARN_DGTZ_ConnectionType linkType, int linkNumber,
                                            int node, uint32_t vmeBaseAddress, int* handle) {
    if (handle == nullptr) return QARN_DGTZ_InvalidParam;
    const int h = claimFreeRecord();
    if (h < 0) return QARN_DGTZ_MaxDevicesError;
    DigitizerEntry& board = DigitizerTable[h];

    int commHandle = -1;
    if (int s = QARNComm_OpenDevice(linkType, linkNumber, node, vmeBaseAddress, &commHandle);
        s != 0) {
        releaseClaimedRecord(h);
        return static_cast<QARN_DGTZ_ErrorCode>(COMMON_TraslateErrorCode(s));
    }
    board.CommHandle = commHandle;

    // Every failure from here on closes the link and leaves the record free.
    auto fail = [&board, h](int code) {
        QARNComm_CloseDevice(board.CommHandle);
        releaseClaimedRecord(h);
        return static_cast<QARN_DGTZ_ErrorCode>(code);
    };
    auto failTranslated = [&fail](int status) { return fail(COMMON_TraslateErrorCode(status)); };

    uint32_t version = 0, formFactor = 0, boardInfo = 0;
    if (int s = COMMON_Read32(h, reg::kRomVersion, &version); s != 0) return failTranslated(s);
    if (int s = COMMON_Read32(h, reg::kRomFormFactor, &formFactor); s != 0)
        return failTranslated(s);
    if (int s = COMMON_Read32(h, reg::kBoardInfo, &boardInfo); s != 0) return failTranslated(s);
    if (int s = COMMON_Read32(h, reg::kRomFormFactor, &formFactor); s != 0)
        return failTranslated(s);

    board.FamilyCode = static_cast<int32_t>(boardInfo & 0xFF);
    board.FormFactor = static_cast<int32_t>(formFactor);
    board.ZleFirmware = 0;
    // A record is reused by the next board opened in it: nothing of the
    // previous board's interrupt or run settings may carry over.
    board.IrqConfigured = 0;
    board.IrqLevel = 0;
    board.RunSyncMode = 0;
    board.VariantFlag = 0;
    std::memset(board.TimeTagRollovers, 0, sizeof board.TimeTagRollovers);
    // DRS4 correction tables were read from the previous board's flash.
    std::memset(board.CorrectionLoaded, 0, sizeof board.CorrectionLoaded);
    std::memset(board.CorrectionInUse, 0, sizeof board.CorrectionInUse);

    const FamilyIdentity* family = identity(board.FamilyCode);
    if (family != nullptr && family->versionChecked) {
        const uint32_t code = ((version & 0xFF) << 8) | (formFactor & 0xFF);
        if (inList(kVersionListA, code))
            board.VariantFlag = 0;
        else if (inList(kVersionListB, code))
            board.VariantFlag = 1;
        else
            return fail(QARN_DGTZ_BadBoardType);
    }

    const int column = formFactorColumn(board.FormFactor);
    if (family != nullptr && column >= 0) {
        board.Model = family->models[column];
        board.Channels = family->channels[column];
        board.Groups = family->groups[column];
    } else {
        board.Model = board.Channels = board.Groups = 0;
    }
    board.HardwareModel = board.Model;

    if (board.FamilyCode == QARN_DGTZ_FAMILY_FIR || board.FamilyCode == QARN_DGTZ_FAMILY_MYRTLE) {
        uint32_t config = 0;
        if (int s = COMMON_Read32(h, reg::kBoardConfig, &config); s != 0) return failTranslated(s);
        // Without DES mode a Fir board samples like the Birch model of its
        // form factor (the NIM unit keeps its own model).
        if ((config & reg::kDesMode) == 0) board.Model = modelWithoutDes(board.Model);
    }

    if (int code = COMMON_GetInfo(h, &board.Info); code != 0) return fail(code);

    // A Hazel board keeps decimating by the factor its decimation register
    // holds; the record must know it before the start-up routines and any
    // size computation run.
    refreshDecimationFactor(h);

    if (const FamilyOps* ops = familyOps(board.FamilyCode); ops && ops->initRoutine)
        if (int code = ops->initRoutine(h); code != 0) return fail(code);

    board.MemorySizeCode = static_cast<int32_t>((boardInfo >> 8) & 0xFF);
    board.LinkType = linkType;
    board.InUse = 1;

    uint32_t revision = 0;
    if (!findChannelFirmware(h, &revision)) return fail(QARN_DGTZ_GenericError);

    const bool myrtleModel = board.Model == QARN_DGTZ_MODEL_MYRTLE_VME ||
                             board.Model == QARN_DGTZ_MODEL_MYRTLE_DESKTOP ||
                             board.Model == QARN_DGTZ_MODEL_MYRTLE_NIM;
    const uint8_t firmwareCode = static_cast<uint8_t>((revision >> 8) & 0xFF);
    if (myrtleModel && firmwareCode == firmware::kMyrtleZle) {
        if (int s = COMMON_Write32(h, reg::kZleRecordLengthA, 8); s != 0) return failTranslated(s);
        if (int s = COMMON_Write32(h, reg::kZleRecordLengthB, 0x80); s != 0)
            return failTranslated(s);
        board.ZleFirmware = 1;
    }

    board.FirmwareCode = firmwareCode;
    board.DppSupported = 1;
    board.VmeAddressed = vmeBaseAddress != 0 ? 1 : 0;
    if (firmwareCode == firmware::kCedarPha || firmwareCode == firmware::kAlderCi)
        board.DppSupported = (revision & 0xFF) > 15 ? 1 : 0;

    if (GetDPPFirmwareClass(h) == QARN_DGTZ_DPPFirmwareNotSupported)
        return fail(QARN_DGTZ_DPPFirmwareNotSupported);

    board.AggregationConfigured = 0;
    board.AggregationEventsRequest = 0;
    board.AggregationMaxSizeRequest = 0;
    *handle = h;

    if (int s = COMMON_Write32(h, reg::kMaxEventsPerBlt, 1); s != 0) return failTranslated(s);
    if (int code = COMMON_SetRegisterBitMask(h, reg::kReadoutControl, reg::kEventAlignedReadout);
        code != 0)
        return fail(code);
    if (int code = applyFirmwareConfiguration(h); code != 0) return fail(code);

    // Boards with chips of their own (SAM) set them up last.
    if (const FamilyOps* ops = familyOps(board.FamilyCode); ops && ops->openRoutine)
        if (int code = ops->openRoutine(h); code != 0) return fail(code);

    board.BoardAggregateSize = 0;
    return QARN_DGTZ_Success;
}

}  // extern "C"
