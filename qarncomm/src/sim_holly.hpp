// Holly boards of the simulated bus: four DRS4 groups of eight inputs and a
// trigger channel, each group with its own flash holding the chip's
// correction tables.
//
// The tables are generated per board from its serial number (the same
// board always has the same chips).  Every event is digitised the way a
// DRS4 chip does it: the readout starts at a cell that changes from event
// to event, each sample carries the pedestal of its cell and the offset of
// its position, sample times follow the unequal cell widths of the ring,
// and now and then all inputs of a group show a dip at the same sample (a
// spike).  A library applying the tables gets back the clean signal on a
// uniform time grid, which the board keeps for the tests to compare with.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "qarnsim.h"
#include "sim_board.hpp"
#include "sim_flash.hpp"
#include "sim_model.hpp"
#include "sim_signal.hpp"

namespace qarnsim {

// The correction data of one group for one sampling frequency, as the
// library reads it from the flash.
struct Drs4Table {
    static constexpr int kChannels = 9;  // eight inputs and the trigger channel
    static constexpr int kCells = 1024;
    int16_t cellOffset[kChannels][kCells];
    int8_t sampleOffset[kChannels][kCells];
    float timeCorrection[kCells];  // ns: time of each cell within the ring
    double cellWidth[kCells];      // ns: the widths the times add up from
};

class HollyModel : public FamilyModel {
  public:
    static constexpr int kGroups = 4;
    static constexpr int kInputsPerGroup = 8;
    static constexpr int kFrequencies = 3;
    // Inputs as qarnsim numbers them: 8g + k, then the trigger channels of
    // groups 0..3 as 32..35.
    static constexpr int kFirstTriggerInput = 32;
    static constexpr int kInputs = kFirstTriggerInput + kGroups;

    explicit HollyModel(const QarnSimBoard& description);

    // Register behaviour, called with the board lock held.  read() answers
    // the registers whose reads have behaviour (false for the others);
    // write() acts on a write as the register file stores the value.
    void powerOn(RegisterFile& registers) override;
    bool readOnly(uint32_t) const override { return false; }
    bool writeOnly(uint32_t) const override { return false; }
    bool read(uint32_t address, const RegisterFile& registers, uint32_t* value) override;
    void write(uint32_t address, uint32_t value, RegisterFile& registers) override;

    // One event from the registers at the time of the trigger; the raw
    // samples of every input go to the trigger's lastSamples (entries
    // 0..35).
    std::vector<uint32_t> buildEvent(const RegisterFile& registers,
                                     const TriggerContext& trigger) override;
    // The buffers of the memory organisation, as on the standard boards.
    size_t memoryEvents(const RegisterFile& registers) const override;

    // The clean signal of an input in the last event, in ADC counts, on
    // the uniform grid of the sample period: what corrected decoding should
    // give.
    int cleanSignal(int input, double* values, size_t max) const override;
    // A generated table in the library's 31,744-byte little-endian layout.
    int table(int group, int frequency, void* destination, size_t bytes) const;

  private:
    const Drs4Table& tableFor(int group, int frequency) const;

    const QarnSimBoard description_;
    const int groups_;
    mutable std::array<std::unique_ptr<Drs4Table>, kGroups * kFrequencies> tables_;  // 3g + F
    std::vector<std::unique_ptr<SerialFlash>> flashes_;
    std::array<uint32_t, kGroups * kInputsPerGroup> dac_{};
    std::array<std::vector<double>, kInputs> lastClean_;
};

}  // namespace qarnsim
