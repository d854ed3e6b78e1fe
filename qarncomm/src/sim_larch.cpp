#include "sim_larch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "sim_acquisition.hpp"
#include "sim_formats.hpp"

namespace qarnsim {

namespace {

// Registers of a group's block 0x1n00 (offsets) and board-wide registers.
constexpr uint32_t kEepromPortOffset = 0x0C;
constexpr uint32_t kSamDataOffset = 0x28;
constexpr uint32_t kPostTriggerOffset = 0x30;
constexpr uint32_t kSamplingFrequencyOffset = 0x40;
constexpr uint32_t kRecordLengthOffset = 0x44;
constexpr uint32_t kDacOffset = 0x54;
constexpr uint32_t kAcquisitionModeOffset = 0x70;
constexpr uint32_t kEepromProtectOffset = 0x78;
constexpr uint32_t kSamCommandOffset = 0x84;
constexpr uint32_t kPiggybackStride = 0x200;  // a piggy-back's registers: every other group block
constexpr uint32_t kAllSamplingFrequency = 0x8040;
constexpr uint32_t kAllDac = 0x8054;
constexpr uint32_t kAllAcquisitionMode = 0x8070;
constexpr uint32_t kPiggybackReset = 0x8010;
constexpr uint32_t kSendPulse = 0x801C;
constexpr uint32_t kChipReset = 0x807C;
constexpr uint32_t kGroupEnableMask = 0x8120;

constexpr uint32_t kChargeMode = 1u << 4;  // acquisition mode
constexpr uint32_t kWriteProtected = 1u << 0;
// DAC register: value in bits 15..0, channel of the group in bit 16,
// selector in bits 23..17.
constexpr uint32_t kDacValueBits = 0xFFFF;
constexpr uint32_t kThresholdSelector = 0x30 >> 1;
constexpr uint32_t kOffsetSelector = 0x32 >> 1;
constexpr uint32_t kDacMidScale = 0x8000;

// Power-on settings: every group enabled, records of the whole chip,
// the highest sampling frequency, the trigger in the middle of the record.
constexpr uint32_t kRecordUnit = 16;
constexpr uint32_t kLongestRecordUnits = LarchModel::kCells / kRecordUnit;
constexpr uint32_t kPowerOnFrequencyCode = 3;
constexpr uint32_t kPowerOnPostTrigger = 50;  // percent of the record after the trigger
constexpr uint32_t kLargestPostTrigger = 100;
constexpr double kSamplingFrequencies[] = {312.5, 625.0, 1250.0, 2500.0};  // MS/s

// Event blocks: frames of 17 words, the first without samples; one word
// after the last frame.  Samples are 12-bit codes with the top bit inverted.
constexpr uint32_t kFrameWords = 17;
constexpr uint32_t kFrameSamples = 16;
constexpr uint32_t kAdcTop = 4095;
constexpr uint32_t kCodeTopBit = 0x800;
constexpr uint8_t kBlockMarker = 0x5A;

// EEPROM layout (byte addresses; 16-bit values low byte first).
constexpr uint32_t kSerialNumber = 0x0000;
constexpr uint32_t kGain = 0x0031;
constexpr uint32_t kSerialMarker = 0x0037;
constexpr uint32_t kGainMarker = 0x0039;
constexpr uint32_t kSamOptions = 0x0044;
constexpr uint32_t kChipBlocks[2] = {0x0600, 0x3800};
constexpr uint32_t kMarkers = 0x28;  // in a chip block: offset, threshold, pedestal, time
constexpr uint8_t kMarkerValues[4] = {0xD7, 0xD6, 0xD5, 0xD4};
constexpr uint32_t kOffsetEntries = 0x40;
constexpr uint32_t kOffsetEntryCount = 16;
constexpr uint32_t kPedestalTables[2] = {0x0700, 0x3900};
constexpr uint32_t kTimeTables[2] = {0x1700, 0x4900};
constexpr uint32_t kTableBytes = 2 * LarchModel::kCells;
constexpr double kTableUnit = 0.0625;

bool groupRegister(uint32_t address, uint32_t* group, uint32_t* offset) {
    if (address < reg::kChannelBlockFirst || address > reg::kChannelBlockLast) return false;
    *group = (address - reg::kChannelBlockFirst) / reg::kChannelBlockStride;
    *offset = address % reg::kChannelBlockStride;
    return true;
}

uint32_t piggybackRegister(uint32_t offset, uint32_t piggyback) {
    return reg::kChannelBlockFirst + offset + kPiggybackStride * piggyback;
}

void store16(PiggybackEeprom& eeprom, uint32_t address, uint32_t value) {
    eeprom.at(address) = static_cast<uint8_t>(value);
    eeprom.at(address + 1) = static_cast<uint8_t>(value >> 8);
}

}  // namespace

LarchModel::LarchModel(const QarnSimBoard& description)
    : groups_(std::clamp<uint32_t>(
                  static_cast<uint32_t>(std::max(description.converterChannels, 0)) / 2, 2,
                  kMaxGroups) &
              ~1u),
      chips_(groups_),
      eeproms_(groups_ / 2) {
    generateCalibration(description);
}

// The analog errors of every cell, fixed by the board's seed: a pedestal of
// about 2048 counts (the channel's own offset, a ripple along the cells and
// a scatter per cell) and a sampling instant off by up to a tenth of a
// sample at the highest frequency.  The EEPROMs get them as the tables that
// undo them, with the rest of the piggy-backs' calibration.
void LarchModel::generateCalibration(const QarnSimBoard& description) {
    NoiseGenerator g(uint64_t{description.seed} * 0x9E3779B97F4A7C15ull + 0x5A4Dull);
    constexpr double kTwoPi = 2 * std::numbers::pi;
    for (uint32_t c = 0; c < 2 * groups_; ++c) {
        const double offset = (g.uniform() - 0.5) * 80;
        const double phase = g.uniform() * kTwoPi;
        for (uint32_t cell = 0; cell < kCells; ++cell) {
            const double pedestal =
                2048 + offset + 3 * std::sin(kTwoPi * cell / 64 + phase) + 6 * g.gaussian();
            const double time = 250 * (0.7 * std::sin(kTwoPi * 3 * cell / kCells + phase) +
                                       0.3 * (2 * g.uniform() - 1));
            calibration_[c].pedestal[cell] =
                static_cast<uint16_t>(std::lround(pedestal / kTableUnit));
            calibration_[c].time[cell] = static_cast<int16_t>(std::lround(time / kTableUnit));
        }
    }
    for (uint32_t p = 0; p < piggybacks(); ++p) {
        PiggybackEeprom& e = eeproms_[p];
        char serial[8];
        std::snprintf(serial, sizeof serial, "%07u",
                      (description.serialNumber * 10 + p) % 10000000);
        for (uint32_t i = 0; i < sizeof serial; ++i)
            e.at(kSerialNumber + i) = static_cast<uint8_t>(serial[i]);
        e.at(kGain) = static_cast<uint8_t>(8 + g.next() % 7);  // gain 0.8 .. 1.4
        e.at(kSerialMarker) = 0xC8;
        e.at(kGainMarker) = 0xC6;
        e.at(kSamOptions) = static_cast<uint8_t>(g.next() & 3);
        for (uint32_t chip = 0; chip < 2; ++chip) {
            const uint32_t block = kChipBlocks[chip];
            for (uint32_t k = 0; k < 2; ++k)
                store16(e, block + 2 * k, static_cast<uint32_t>(0x7FFF - 300 + g.next() % 601));
            for (uint32_t m = 0; m < 4; ++m) e.at(block + kMarkers + m) = kMarkerValues[m];
            for (uint32_t k = 0; k < kOffsetEntryCount; ++k) {
                const uint32_t entry = block + kOffsetEntries + 4 * k;
                e.at(entry) = static_cast<uint8_t>(g.next() & 0x3F);
                e.at(entry + 1) = 0;
                e.at(entry + 2) = static_cast<uint8_t>(g.next() & 0x3F);
                e.at(entry + 3) = 0;
            }
        }
    }
    writeTables();
}

void LarchModel::writeTables() {
    for (uint32_t p = 0; p < piggybacks(); ++p)
        for (uint32_t chip = 0; chip < 2; ++chip)
            for (uint32_t k = 0; k < 2; ++k) {
                const Calibration& cal = calibration_[4 * p + 2 * chip + k];
                for (uint32_t cell = 0; cell < kCells; ++cell) {
                    store16(eeproms_[p], kPedestalTables[chip] + k * kTableBytes + 2 * cell,
                            cal.pedestal[cell]);
                    store16(eeproms_[p], kTimeTables[chip] + k * kTableBytes + 2 * cell,
                            static_cast<uint16_t>(cal.time[cell]));
                }
            }
}

// ---------------------------------------------------------------------------
// Registers

void LarchModel::powerOn(RegisterFile& registers) {
    auto set = [&registers](uint32_t address, uint32_t value) { registers[address / 4] = value; };
    set(kGroupEnableMask, (1u << groups_) - 1);
    set(reg::channelRegister(0, kRecordLengthOffset), kLongestRecordUnits);
    for (uint32_t g = 0; g < groups_; ++g) {
        set(reg::channelRegister(g, kSamplingFrequencyOffset), kPowerOnFrequencyCode);
        set(reg::channelRegister(g, kPostTriggerOffset), kPowerOnPostTrigger);
    }
    for (uint32_t p = 0; p < piggybacks(); ++p) {
        set(piggybackRegister(kEepromProtectOffset, p), kWriteProtected);
        eeproms_[p].resetProtocol();
    }
    for (SamChip& chip : chips_) chip.powerOn();
    offsetDac_.fill(kDacMidScale);
    thresholdDac_.fill(kDacMidScale);
    for (auto& samples : clean_) samples.clear();
}

bool LarchModel::readOnly(uint32_t) const {
    return false;
}

// The chip reset and the test pulse are commands.
bool LarchModel::writeOnly(uint32_t address) const {
    return address == kChipReset || address == kSendPulse;
}

bool LarchModel::read(uint32_t address, const RegisterFile&, uint32_t* value) {
    uint32_t group = 0, offset = 0;
    if (!groupRegister(address, &group, &offset)) return false;
    if (offset == kSamDataOffset && group < groups_) {
        *value = chips_[group].read();
        return true;
    }
    if (offset == kEepromPortOffset && group % 2 == 0 && group / 2 < piggybacks()) {
        *value = eeproms_[group / 2].next();
        return true;
    }
    return false;
}

void LarchModel::write(uint32_t address, uint32_t value, RegisterFile& registers) {
    auto broadcast = [&](uint32_t offset) {
        for (uint32_t g = 0; g < groups_; ++g)
            registers[reg::channelRegister(g, offset) / 4] = value;
    };
    switch (address) {
        case kAllSamplingFrequency:
            broadcast(kSamplingFrequencyOffset);
            return;
        case kAllAcquisitionMode:
            broadcast(kAcquisitionModeOffset);
            return;
        case kAllDac:
            broadcast(kDacOffset);
            for (uint32_t g = 0; g < groups_; ++g) loadDac(g, value);
            return;
        case kChipReset:
            for (SamChip& chip : chips_) chip.powerOn();
            return;
        case kPiggybackReset:
            // Ends any EEPROM transfer left half-way (a link access that failed).
            for (PiggybackEeprom& eeprom : eeproms_) eeprom.resetProtocol();
            return;
        default:
            break;
    }
    uint32_t group = 0, offset = 0;
    if (!groupRegister(address, &group, &offset)) return;
    if (offset == kEepromPortOffset && group % 2 == 0 && group / 2 < piggybacks()) {
        const uint32_t p = group / 2;
        const bool writable =
            (registers[piggybackRegister(kEepromProtectOffset, p) / 4] & kWriteProtected) == 0;
        eeproms_[p].port(value, writable);
        return;
    }
    if (group >= groups_) return;
    switch (offset) {
        case kSamCommandOffset:
            chips_[group].command(value);
            break;
        case kSamDataOffset:
            chips_[group].write(value);
            break;
        case kDacOffset:
            loadDac(group, value);
            break;
        default:
            break;
    }
}

void LarchModel::loadDac(uint32_t group, uint32_t value) {
    const uint32_t channel = 2 * group + ((value >> 16) & 1);
    switch ((value >> 17) & 0x7F) {
        case kThresholdSelector:
            thresholdDac_[channel] = value & kDacValueBits;
            break;
        case kOffsetSelector:
            offsetDac_[channel] = value & kDacValueBits;
            break;
        default:
            break;  // the group's other DACs are not modelled
    }
}

// ---------------------------------------------------------------------------
// Events

std::vector<uint32_t> LarchModel::buildEvent(const RegisterFile& registers,
                                             const TriggerContext& trigger) {
    // Charge integration has a format of its own, not modelled: the board
    // stores nothing in that mode.
    if (registers[reg::channelRegister(0, kAcquisitionModeOffset) / 4] & kChargeMode) return {};
    for (size_t i = 0; i < trigger.inputs; ++i) trigger.lastSamples[i].clear();
    for (auto& samples : clean_) samples.clear();
    const uint32_t mask = registers[kGroupEnableMask / 4] & ((1u << groups_) - 1);
    std::vector<uint32_t> event(4);
    for (uint32_t g = 0; g < groups_; ++g)
        if ((mask >> g) & 1) appendGroup(event, registers, g, trigger);
    EventHeader header;
    header.boardId = trigger.boardId;
    header.pattern = trigger.pattern;
    header.mask = mask;
    header.counter = trigger.counter;
    header.timeTag = trigger.timeTag;
    const auto words = headerWords(header, static_cast<uint32_t>(event.size()));
    std::copy(words.begin(), words.end(), event.begin());
    return event;
}

// One group's block.  Sample k of a channel is taken at k plus its cell's
// timing error, over the cell's pedestal, with the channel's noise; the
// chip starts the record at a cell of its own for each trigger.
void LarchModel::appendGroup(std::vector<uint32_t>& event, const RegisterFile& registers,
                             uint32_t group, const TriggerContext& trigger) {
    // One record length for the whole board, in group 0's block.
    const uint32_t units =
        std::min(registers[reg::channelRegister(0, kRecordLengthOffset) / 4], kLongestRecordUnits);
    const uint32_t length = units * kRecordUnit;
    const uint32_t frequencyCode =
        registers[reg::channelRegister(group, kSamplingFrequencyOffset) / 4] & 3;
    const double frequency = kSamplingFrequencies[frequencyCode];
    const uint32_t post = std::min(
        registers[reg::channelRegister(group, kPostTriggerOffset) / 4] & 0xFF, kLargestPostTrigger);
    const double pulseStart = length - std::lround(double(length) * post / 100);
    const uint32_t startCell = static_cast<uint32_t>(trigger.noise->next() % kCells);

    uint32_t codes[2][kCells] = {};
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t c = 2 * group + k;
        const Calibration& cal = calibration_[c];
        const QarnSimSignal& signal = trigger.signals[c];
        // The DC offset moves the baseline over the converter range, up with
        // the DAC value, the middle of the range at mid-scale.
        const double baseline = (double(offsetDac_[c]) - 0x7FFF) / 16.0;
        std::vector<double>& clean = clean_[c];
        std::vector<uint16_t> unused;
        std::vector<uint16_t>& raw = c < trigger.inputs ? trigger.lastSamples[c] : unused;
        clean.resize(length);
        raw.resize(length);
        for (uint32_t j = 0; j < length; ++j) {
            clean[j] = baseline + smoothPulseValue(signal, j - pulseStart);
            const double error =
                cal.time[(startCell + j + kCells - 1) % kCells] * kTableUnit / frequency;
            const double level = cal.pedestal[(startCell + j) % kCells] * kTableUnit + baseline +
                                 smoothPulseValue(signal, j + error - pulseStart) +
                                 signal.noise * trigger.noise->gaussian();
            raw[j] =
                static_cast<uint16_t>(std::clamp(std::floor(level + 0.5), 0.0, double(kAdcTop)));
            codes[k][j] = raw[j] ^ kCodeTopBit;
        }
    }

    // Information bytes in the top bytes of words 1..18.
    uint8_t information[19] = {};
    auto put16 = [&information](unsigned word, uint32_t value) {
        information[word] = static_cast<uint8_t>(value);
        information[word + 1] = static_cast<uint8_t>(value >> 8);
    };
    put16(1, group);                 // A: the group
    put16(3, post);                  // C: the post-trigger setting
    put16(5, units);                 // B: the record length in units of 16 samples
    put16(7, frequencyCode);         // D: the sampling frequency code
    information[10] = kBlockMarker;  // E
    put16(12, startCell);
    for (unsigned i = 0; i < 5; ++i)
        information[14 + i] = static_cast<uint8_t>(uint64_t{trigger.counter} >> (8 * i));

    const uint32_t words = units * kFrameWords + 1;
    for (uint32_t w = 0, j = 0; w < words; ++w) {
        uint32_t word = w < std::size(information) ? uint32_t{information[w]} << 24 : 0;
        if (w % kFrameWords == 0) {
            word |= w / kFrameWords;  // frame number
        } else {
            word |= codes[0][j] | codes[1][j] << 12;
            ++j;
        }
        event.push_back(word);
    }
    static_assert(kFrameSamples == kFrameWords - 1);
}

// ---------------------------------------------------------------------------
// Test hooks

int LarchModel::eepromRead(int piggyback, uint32_t address, uint8_t* bytes, size_t n) const {
    if (piggyback < 0 || static_cast<uint32_t>(piggyback) >= piggybacks() ||
        address + n > PiggybackEeprom::kBytes || (bytes == nullptr && n != 0))
        return QARNComm_InvalidParam;
    for (size_t i = 0; i < n; ++i)
        bytes[i] = eeproms_[static_cast<size_t>(piggyback)].at(address + static_cast<uint32_t>(i));
    return QARNComm_Success;
}

int LarchModel::eepromWrite(int piggyback, uint32_t address, const uint8_t* bytes, size_t n) {
    if (piggyback < 0 || static_cast<uint32_t>(piggyback) >= piggybacks() ||
        address + n > PiggybackEeprom::kBytes || (bytes == nullptr && n != 0))
        return QARNComm_InvalidParam;
    for (size_t i = 0; i < n; ++i)
        eeproms_[static_cast<size_t>(piggyback)].at(address + static_cast<uint32_t>(i)) = bytes[i];
    return QARNComm_Success;
}

int LarchModel::samRegister(int group, int r, uint32_t* value, uint32_t* applied) const {
    if (group < 0 || static_cast<uint32_t>(group) >= groups_ || r < 0 ||
        static_cast<unsigned>(r) >= SamChip::kRegisters || value == nullptr)
        return QARNComm_InvalidParam;
    const SamChip& chip = chips_[static_cast<size_t>(group)];
    *value = chip.value(static_cast<unsigned>(r));
    if (applied != nullptr) *applied = chip.applied(static_cast<unsigned>(r));
    return QARNComm_Success;
}

int LarchModel::cleanSignal(int channel, double* values, size_t max) const {
    if (channel < 0 || channel >= Acquisition::kMaxInputs || (values == nullptr && max != 0))
        return QARNComm_InvalidParam;
    if (static_cast<uint32_t>(channel) >= kChannels) return 0;
    const auto& clean = clean_[static_cast<size_t>(channel)];
    std::copy_n(clean.begin(), std::min(max, clean.size()), values);
    return static_cast<int>(clean.size());
}

}  // namespace qarnsim
