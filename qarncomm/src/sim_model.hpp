// Boards whose families need more than the common register model: chips
// reached through registers of their own, calibration memories on the
// board, and an event format of their own (the SAM chips and piggy-back
// EEPROMs of Larch boards).  The board calls its model with its lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qarnsim.h"
#include "sim_board.hpp"
#include "sim_signal.hpp"

namespace qarnsim {

// What the acquisition knows of one accepted trigger.
struct TriggerContext {
    uint32_t counter = 0;  // events stored since the run started
    uint32_t timeTag = 0;
    uint32_t boardId = 0;
    uint32_t pattern = 0;
    NoiseGenerator* noise = nullptr;               // the board's seeded generator
    const QarnSimSignal* signals = nullptr;        // the detector signal of every input
    std::vector<uint16_t>* lastSamples = nullptr;  // per input: the ADC codes stored
    size_t inputs = 0;                             // entries of signals and lastSamples
};

class FamilyModel {
  public:
    virtual ~FamilyModel() = default;

    // Power-on values of the family's registers and chips (also on a
    // software reset); calibration memories keep their content.
    virtual void powerOn(RegisterFile& registers) = 0;
    virtual bool readOnly(uint32_t address) const = 0;
    virtual bool writeOnly(uint32_t address) const = 0;
    // The value a read gives for a register with behaviour; false for a
    // register that reads as it was written.
    virtual bool read(uint32_t address, const RegisterFile& registers, uint32_t* value) = 0;
    // The effect of a write; the board stores the value as for any register.
    virtual void write(uint32_t address, uint32_t value, RegisterFile& registers) = 0;
    // The event an accepted trigger stores; empty when the board stores
    // none in its present mode.
    virtual std::vector<uint32_t> buildEvent(const RegisterFile& registers,
                                             const TriggerContext& trigger) = 0;
    // Events the output memory holds.
    virtual size_t memoryEvents(const RegisterFile& registers) const = 0;
    // The signal of an input in the last event as a board free of the
    // chips' errors and of noise would record it (switched-capacitor
    // boards); copies up to max values and returns their number.
    virtual int cleanSignal(int input, double* values, size_t max) const {
        (void)input, (void)values, (void)max;
        return 0;
    }
};

// The model of the board's family, or nullptr for the families the common
// register model covers.
std::unique_ptr<FamilyModel> makeFamilyModel(const QarnSimBoard& description);

}  // namespace qarnsim
