// Test fixture: a bus emptied before each test, and every board record of
// the library released after it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "qarnsim.h"
#include "wavecore.h"
#include "wavecore_family.h"

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Attach a board of the family at USB link `link` (other fields default).
    static int attach(int family, int link = 0, int formFactor = 1);
    static int attach(const QarnSimBoard& description);
    // Open the board at USB link `link`; fails the test when the open fails.
    static int open(int link = 0);

    // The accesses a board received since the log was last cleared.
    static std::vector<QarnSimAccess> log(int board);
    static int writesTo(int board, uint32_t address);
    // A register's content as the board holds it (no log, no faults).
    static uint32_t peek(int board, uint32_t address);
};
