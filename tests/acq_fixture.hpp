// Boards opened with the settings the acquisition tests need.
#pragma once

#include "sim_fixture.hpp"

struct TestBoard {
    int sim = -1;     // simulator id
    int handle = -1;  // library handle

    uint32_t peek(uint32_t address) const;
    void poke(uint32_t address, uint32_t value) const;
    void setDes(bool on) const;
    DigitizerEntry& record() const;
};

class AcqTest : public SimTest {
  protected:
    void SetUp() override;

    // Attach a board of the family at the next free USB link and open it.
    TestBoard board(int family, uint32_t memorySizeCode = 0, int formFactor = 1,
                    uint32_t firmwareRevision = 0);
    // Attach the board described and open it where it is attached.
    TestBoard board(const QarnSimBoard& description);
    // A board the library takes for another family than the simulator's: a
    // Cedar board relabelled as Olive (whose start-up needs the converter
    // calibration) or family code 10 (which cannot be opened).
    TestBoard relabelled(int family, int channels, int model);

  private:
    int nextLink_ = 0;
};
