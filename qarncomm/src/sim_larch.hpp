// A simulated Larch board: SAM switched-capacitor chips, one per group of
// two channels, on piggy-back cards of two chips with an EEPROM each.
//
// Every cell of a SAM chip has a pedestal of its own and samples a little
// early or late; the board is built with such a calibration, generated from
// its seed, and its EEPROMs hold the tables that undo it (the layout wavecore
// reads).  The waveform events carry the pedestals and the timing errors,
// so the library's corrections visibly restore the signal; the signal a
// perfect board would have recorded is kept for comparison.  In charge mode
// the board stores aggregates of per-channel charges, integrals of the same
// recorded samples over programmed windows of cells, pedestals included.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim_model.hpp"
#include "sim_sam.hpp"

namespace qarnsim {

class LarchModel : public FamilyModel {
  public:
    static constexpr uint32_t kMaxGroups = 8;
    static constexpr uint32_t kChannels = 2 * kMaxGroups;
    static constexpr uint32_t kCells = 1024;

    explicit LarchModel(const QarnSimBoard& description);

    void powerOn(RegisterFile& registers) override;
    bool readOnly(uint32_t address) const override;
    bool writeOnly(uint32_t address) const override;
    bool read(uint32_t address, const RegisterFile& registers, uint32_t* value) override;
    void write(uint32_t address, uint32_t value, RegisterFile& registers) override;
    std::vector<uint32_t> buildEvent(const RegisterFile& registers,
                                     const TriggerContext& trigger) override;
    size_t memoryEvents(const RegisterFile&) const override { return kMemoryEvents; }

    // Test hooks.
    int eepromRead(int piggyback, uint32_t address, uint8_t* bytes, size_t n) const;
    int eepromWrite(int piggyback, uint32_t address, const uint8_t* bytes, size_t n);
    int samRegister(int group, int r, uint32_t* value, uint32_t* applied) const;
    // The signal of a channel in the last event at the record's sample
    // times, without pedestals, timing errors and noise.
    int cleanSignal(int channel, double* values, size_t max) const override;
    // The charge of a channel in the last charge-mode event computed from
    // that signal: 1 with *charge set, 0 when the last event had none.
    int cleanCharge(int channel, double* charge) const;

  private:
    static constexpr size_t kMemoryEvents = 128;

    struct Calibration {
        std::array<uint16_t, kCells> pedestal;  // 16 x ADC counts
        std::array<int16_t, kCells> time;       // 16 x offset in samples x frequency (MS/s)
    };

    uint32_t piggybacks() const { return groups_ / 2; }
    void generateCalibration(const QarnSimBoard& description);
    void writeTables();
    void loadDac(uint32_t group, uint32_t value);
    class ChannelRecording;

    void appendGroup(std::vector<uint32_t>& event, const RegisterFile& registers, uint32_t group,
                     const TriggerContext& trigger);
    void appendChargeGroup(std::vector<uint32_t>& event, const RegisterFile& registers,
                           uint32_t group, const TriggerContext& trigger);

    const uint32_t groups_;
    std::vector<SamChip> chips_;
    std::vector<PiggybackEeprom> eeproms_;
    std::array<Calibration, kChannels> calibration_{};
    std::array<uint32_t, kChannels> offsetDac_{};
    std::array<uint32_t, kChannels> thresholdDac_{};
    std::array<std::vector<double>, kChannels> clean_;
    std::array<std::optional<double>, kChannels> cleanCharge_{};
};

}  // namespace qarnsim
