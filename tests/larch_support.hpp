// Helpers of the Larch tests: boards on the simulated bus and what they hold
// behind the link (EEPROM bytes, SAM chip registers, logged writes).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "larch.hpp"
#include "sim_fixture.hpp"

namespace larch_test {

constexpr int kVme = 1;  // form factors
constexpr int kDesktop = 2;
constexpr int kNim = 3;

struct LarchBoard {
    int sim = -1;
    int handle = -1;
    DigitizerEntry& record() const { return DigitizerTable[handle]; }
};

class LarchTest : public SimTest {
  protected:
    // Attach a Larch board at USB link `link` and open it.
    static LarchBoard openLarch(int formFactor = kVme, int link = 0) {
        LarchBoard b;
        b.sim = attach(QARN_DGTZ_FAMILY_LARCH, link, formFactor);
        b.handle = open(link);
        return b;
    }

    static std::vector<uint8_t> eeprom(int sim, int piggyback, uint32_t address, size_t n) {
        std::vector<uint8_t> bytes(n);
        EXPECT_EQ(qarnsim_eeprom_read(sim, piggyback, address, bytes.data(), n), 0);
        return bytes;
    }
    static void setEeprom(int sim, int piggyback, uint32_t address, std::vector<uint8_t> bytes) {
        EXPECT_EQ(qarnsim_eeprom_write(sim, piggyback, address, bytes.data(), bytes.size()), 0);
    }
    static uint16_t eeprom16(int sim, int piggyback, uint32_t address) {
        const auto b = eeprom(sim, piggyback, address, 2);
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }

    static uint32_t sam(int sim, int group, int r) {
        uint32_t value = 0;
        EXPECT_EQ(qarnsim_sam_peek(sim, group, r, &value, nullptr), 0);
        return value;
    }

    // Values written to `address` since the log was cleared, in order.
    static std::vector<uint32_t> writes(int sim, uint32_t address) {
        std::vector<uint32_t> values;
        for (const auto& a : log(sim))
            if (a.kind == 'w' && a.address == address) values.push_back(a.value);
        return values;
    }
    static uint32_t lastWrite(int sim, uint32_t address) {
        const auto values = writes(sim, address);
        EXPECT_FALSE(values.empty()) << std::hex << address;
        return values.empty() ? 0xDEADBEEF : values.back();
    }
};

}  // namespace larch_test
