/*
 * Models the register interface of a sampling chip and a page-programmed EEPROM through the state
 * changes that port accesses cause. In the chip, a command picks the register that later data
 * reads and writes reach, and a written value stays apart from the applied copy until an apply
 * command. In the EEPROM, bytes gather until one is flagged last; then the transfer sets the read
 * position or programs a page.
 */
#include "sim_sam.hpp"

#include <algorithm>

namespace qarnsim {

namespace {

constexpr uint32_t kSelect = 0x2000;
constexpr uint32_t kApply = 0x1000;
// Lacks the 0x1000 bit, so command() has to match the whole word rather than test a flag.
constexpr uint32_t kApplyRegister5 = 0x0A05;
constexpr uint32_t kRegisterBits = 0x1F;
constexpr unsigned kTimingRegister = 5;
constexpr unsigned kModeRegister = 2;
constexpr unsigned kFirstWordRegister = 16;
constexpr uint32_t kModeStrobe = 1u << 15;
constexpr uint32_t kTimingBits = 0x3FF;

constexpr uint32_t kLastByte = 0x100;

// Values the registers hold after a chip reset.
constexpr std::array<uint32_t, SamChip::kRegisters> kResetValues = {
    0x0000, 0x0200, 0x0001, 0x0000, 0x0000, 0x03FF, 0x0000, 0x0000,
};

}  // namespace

void SamChip::powerOn() {
    registers_ = kResetValues;
    applied_ = kResetValues;
    selected_ = 0;
}

void SamChip::command(uint32_t value) {
    if (value & kSelect)
        selected_ = value & kRegisterBits;
    else if (value == kApplyRegister5)
        apply(kTimingRegister);
    else if ((value & kApply) && (value & kRegisterBits) != kTimingRegister)
        apply(value & kRegisterBits);
}

uint32_t SamChip::read() const {
    // Whole-word registers show their low half alone: 0x12345678 reads as 0x56780000.
    return (registers_[selected_] & 0xFFFF) << 16;
}

void SamChip::write(uint32_t value) {
    if (selected_ >= kFirstWordRegister)
        registers_[selected_] = value;
    else if (selected_ == kModeRegister)
        registers_[selected_] = value & 0xFFFF & ~kModeStrobe;
    else if (selected_ == kTimingRegister)
        registers_[selected_] = value & kTimingBits;
    else
        registers_[selected_] = value & 0xFFFF;
}

void PiggybackEeprom::resetProtocol() {
    readPosition_ = 0;
    addressBytes_ = 0;
    dataBytes_ = 0;
}

void PiggybackEeprom::port(uint32_t word, bool writable) {
    const auto byte = static_cast<uint8_t>(word & 0xFF);
    if (addressBytes_ < 2) {
        address_ = addressBytes_ == 0 ? uint32_t{byte} << 8 : address_ | byte;
        ++addressBytes_;
    } else {
        // The page buffer wraps: bytes beyond a page overwrite its start.
        page_[dataBytes_ % kPageBytes] = byte;
        ++dataBytes_;
    }
    if (!(word & kLastByte)) return;
    // A lone address byte flagged last changes neither the data nor the read position.
    if (addressBytes_ == 2 && dataBytes_ == 0) {
        readPosition_ = address_;
    } else if (dataBytes_ > 0 && writable) {
        const uint32_t pageStart = address_ & ~(kPageBytes - 1);
        const uint32_t count = std::min(dataBytes_, kPageBytes);
        // Three bytes sent to 0x12FE land at 0x12FE, 0x12FF and 0x1200, since the sum is masked to
        // the page.
        for (uint32_t i = 0; i < count; ++i)
            at(pageStart | ((address_ + i) & (kPageBytes - 1))) = page_[i];
    }
    addressBytes_ = 0;
    dataBytes_ = 0;
}

uint8_t PiggybackEeprom::next() {
    const uint8_t byte = at(readPosition_);
    readPosition_ = (readPosition_ + 1) % kBytes;
    return byte;
}

}  // namespace qarnsim
