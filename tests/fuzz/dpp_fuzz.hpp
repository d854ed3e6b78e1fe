// The boards with pulse-processing firmware the dpp_decoders target decodes
// for, and the settings bytes that start its inputs (layout in
// dpp_decoders.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qarnsim.h"
#include "wavecore.h"

namespace wavecore_fuzz {

constexpr size_t kDppSettingsBytes = 5;

// The event and waveform records of a firmware.
enum class DppRecords { Psd, Pha, Ci };

struct DppFirmware {
    const char* name;
    int family;
    uint32_t firmwareRevision;  // channel firmware word: code and minor release
    DppRecords records;
};

inline constexpr DppFirmware kDppFirmwares[] = {
    {"cedar-pha", QARN_DGTZ_FAMILY_CEDAR, 0x00018010, DppRecords::Pha},
    {"ebony-pha", QARN_DGTZ_FAMILY_EBONY, 0x00018B10, DppRecords::Pha},
    {"alder-ci", QARN_DGTZ_FAMILY_ALDER, 0x00018210, DppRecords::Ci},
    {"alder-psd", QARN_DGTZ_FAMILY_ALDER, 0x00018310, DppRecords::Psd},
    {"myrtle-psd", QARN_DGTZ_FAMILY_MYRTLE, 0x00018410, DppRecords::Psd},
    {"ebony-psd", QARN_DGTZ_FAMILY_EBONY, 0x00018810, DppRecords::Psd},
};

// A VME board running the firmware on every channel (version byte 0x35),
// memory size code 1.
inline QarnSimBoard dppBoardDescription(const DppFirmware& f) {
    QarnSimBoard d{};
    d.familyCode = f.family;
    d.formFactor = 1;
    d.version = 0x35;
    d.memorySizeCode = 1;
    d.firmwareRevision = f.firmwareRevision;
    return d;
}

}  // namespace wavecore_fuzz
