// The acquisition of a simulated board: run control and start modes,
// triggers (software, TRG-IN, channel self triggers on a pulser of set rate),
// the simulated clock, and the events it stores in the output memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "qarnsim.h"
#include "sim_board.hpp"
#include "sim_dpp.hpp"
#include "sim_family.hpp"
#include "sim_layout.hpp"
#include "sim_signal.hpp"

namespace qarnsim {

class FamilyModel;

class Acquisition {
  public:
    static constexpr int kMaxInputs = 64;
    // Simulated time one link access (register access, block transfer) takes.
    static constexpr uint64_t kAccessTimeNs = 10000;
    // The trigger time tag counts ticks of this length.
    static constexpr uint64_t kTimeTagTickNs = 8;

    // `model`: the family's own event format, or nullptr.
    Acquisition(const QarnSimBoard& description, const FamilyProfile* family, FamilyModel* model);

    // Everything below runs with the board lock held.

    // A freshly powered board: power-on values of the acquisition registers,
    // stopped, counters at zero, noise generator reseeded.  The detector
    // signals, the pulser and the front-panel inputs keep their settings.
    void powerOn(RegisterFile& registers);
    // Software clear: the event counter and the time tag start again.
    void clear();
    // After a write of the acquisition control register (run bit, start mode).
    void controlWritten(const RegisterFile& registers, OutputMemory& memory) {
        updateRunState(registers, memory);
    }

    // The board runs the zero-length-encoding firmware: it stores board
    // aggregates of channel events.
    bool zleFirmware() const { return zle_; }

    bool running(const RegisterFile& registers) const;
    bool memoryFull(const RegisterFile& registers, const OutputMemory& memory) const;

    void softwareTrigger(const RegisterFile& registers, OutputMemory& memory);
    // A pulse on the TRG-IN input.
    void triggerInput(const RegisterFile& registers, OutputMemory& memory);
    // The level of the S-IN input.
    void setStartInput(bool high, const RegisterFile& registers, OutputMemory& memory);

    // Let ns of simulated time pass; the pulser fires on the way.
    void advance(uint64_t ns, const RegisterFile& registers, OutputMemory& memory);
    uint64_t now() const { return now_; }

    // Test hooks.
    void setPattern(uint32_t pattern) { pattern_ = pattern & 0xFFFF; }
    int setPulseRate(double pulsesPerSecond);
    int setSignal(int channel, const QarnSimSignal& signal);
    int signal(int channel, QarnSimSignal* signal) const;
    // Samples of one input in the last stored event, before packing and
    // suppression; the number of samples of that input (0 when absent).
    int lastSamples(int channel, uint16_t* samples, size_t max) const;

    // The PSD detector of an input, and the events a DPP board stored.
    int setPsdSource(int channel, const QarnSimPsdSource& source);
    int psdSource(int channel, QarnSimPsdSource* source) const;
    int dppEvents(int channel, QarnSimDppEvent* events, size_t max) const;
    // The PHA detector of an input.
    int setPhaSource(int channel, const QarnSimPhaSource& source);
    int phaSource(int channel, QarnSimPhaSource* source) const;

  private:
    BoardRegisters view(const RegisterFile& registers) const;
    void updateRunState(const RegisterFile& registers, OutputMemory& memory);
    // One trigger at `time`: an event stored, or the trigger lost when the
    // output memory is full.
    void acquire(uint64_t time, const RegisterFile& registers, OutputMemory& memory);
    std::vector<uint32_t> buildEvent(uint64_t time, const BoardRegisters& r);
    std::vector<uint32_t> buildZleAggregate(uint64_t time, const BoardRegisters& r);
    bool encodeSuppressed(const BoardRegisters& r, const std::vector<Input>& inputs,
                          std::vector<uint32_t>* body, uint32_t* mask);
    void encodePlain(const BoardRegisters& r, const std::vector<Input>& inputs,
                     std::vector<uint32_t>* body, uint32_t* mask);
    bool selfTriggerFires(const BoardRegisters& r) const;
    double baseline(const BoardRegisters& r, uint32_t block) const;
    double converterError(uint32_t block) const;
    uint64_t pulseTime(uint64_t index) const;
    uint64_t firstPulseAfter(uint64_t time) const;

    const QarnSimBoard description_;
    const FamilyRules* const family_;  // nullptr: a family without a standard format
    const bool zle_;                   // Myrtle with the zero-length-encoding firmware
    const FamilyRules* const rules_;   // family_ with standard or ZLE firmware, else
                                       // nullptr: the board stores no events of these formats
    FamilyModel* const model_;         // a format of the family's own, or nullptr
    const int channels_;

    uint64_t now_ = 0;
    uint64_t runStart_ = 0;  // time tag origin
    uint32_t counter_ = 0;
    bool wasRunning_ = false;
    bool startInput_ = false;        // S-IN level
    bool startedByTrigger_ = false;  // start mode 2: TRG-IN pulse seen since arming
    uint32_t pattern_ = 0;

    double pulsePeriodNs_ = 0;  // 0: the pulser is off
    uint64_t pulseOrigin_ = 0;
    uint64_t nextPulse_ = 0;

    NoiseGenerator noise_;
    std::array<QarnSimSignal, kMaxInputs> signals_{};
    std::array<PulseShape, kMaxInputs> pulses_{};
    std::array<QarnSimPsdSource, kMaxInputs> psdSources_{};
    std::array<QarnSimPhaSource, kMaxInputs> phaSources_{};
    InputSamples lastSamples_{};
    // Boards with a pulse-processing firmware whose format is modelled.
    std::unique_ptr<DppAcquisition> dpp_;
};

}  // namespace qarnsim
