// The SAM chip of a Larch group and the EEPROM of a piggy-back card, as the
// board's registers reach them.
//
// SAM chip: 32 registers behind the group's command register 0x1n84 and
// data register 0x1n28.  A command 0x2000 | r selects register r; the data
// register then reads the selected register's value in bits 31..16 and
// takes a new value on a write.  0x1000 | r (0x0A05 for register 5, which
// ignores 0x1005) makes the chip take the register's value into use.
// Registers 0..15 hold 16 bits, register 2's bit 15 is a strobe that reads
// back clear and register 5 holds 10 bits; the offset registers 16..31 hold
// a whole word (two 8-bit DAC values and their mirrors).
//
// Piggy-back EEPROM: 64 KiB behind one port register.  Each write carries
// one byte in bits 7..0; bit 8 flags the last byte of a transfer.  A
// transfer of two bytes (address high, address low) sets the read
// position, from which every read of the port gives the next byte.  A
// longer transfer (address high, address low, data) programs the data when
// the card is not write-protected; writes wrap within the 256-byte page of
// the address.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qarnsim {

class SamChip {
  public:
    static constexpr unsigned kRegisters = 32;

    void powerOn();                // chip reset
    void command(uint32_t value);  // a write of the command register
    uint32_t read() const;         // a read of the data register
    void write(uint32_t value);    // a write of the data register
    uint32_t value(unsigned r) const { return registers_[r % kRegisters]; }
    uint32_t applied(unsigned r) const { return applied_[r % kRegisters]; }

  private:
    void apply(unsigned r) { applied_[r] = registers_[r]; }

    std::array<uint32_t, kRegisters> registers_{};
    std::array<uint32_t, kRegisters> applied_{};  // values the chip works with
    unsigned selected_ = 0;
};

class PiggybackEeprom {
  public:
    static constexpr uint32_t kBytes = 0x10000;
    static constexpr uint32_t kPageBytes = 256;

    PiggybackEeprom() : data_(kBytes, 0xFF) {}

    void resetProtocol();                     // power-on: no transfer under way
    void port(uint32_t word, bool writable);  // a write of the port register
    uint8_t next();                           // a read of the port register

    // Direct access (calibration at manufacture, tests).
    uint8_t& at(uint32_t address) { return data_[address % kBytes]; }
    uint8_t at(uint32_t address) const { return data_[address % kBytes]; }

  private:
    std::vector<uint8_t> data_;
    uint32_t readPosition_ = 0;
    // The transfer under way: address bytes, then the page buffer.
    uint32_t addressBytes_ = 0;
    uint32_t address_ = 0;
    std::array<uint8_t, kPageBytes> page_{};
    uint32_t dataBytes_ = 0;
};

}  // namespace qarnsim
