/*
 * Attaches simulated boards, opens them through the library and hands tests both ends: the
 * simulator id for register access and the handle for the library's table entry. One board
 * overload fills in a description and passes it to the other, which attaches before it opens.
 */
#include "acq_fixture.hpp"

#include "registers.hpp"

uint32_t TestBoard::peek(uint32_t address) const {
    uint32_t value = 0;
    EXPECT_EQ(qarnsim_peek(sim, address, &value), 0);
    return value;
}

void TestBoard::poke(uint32_t address, uint32_t value) const {
    EXPECT_EQ(qarnsim_poke(sim, address, value), 0);
}

// Only the kDesMode bits change; the rest of the configuration is written back as read.
void TestBoard::setDes(bool on) const {
    const uint32_t config = peek(wavecore::reg::kBoardConfig);
    poke(wavecore::reg::kBoardConfig,
         on ? config | wavecore::reg::kDesMode : config & ~wavecore::reg::kDesMode);
}

DigitizerEntry& TestBoard::record() const {
    return DigitizerTable[handle];
}

void AcqTest::SetUp() {
    SimTest::SetUp();
    nextLink_ = 0;
}

TestBoard AcqTest::board(int family, uint32_t memorySizeCode, int formFactor,
                         uint32_t firmwareRevision) {
    QarnSimBoard description{};
    description.familyCode = family;
    // Successive calls in one test get links 0, 1, 2; the overload taking a description does not
    // advance the counter.
    description.linkNumber = nextLink_;
    description.formFactor = formFactor;
    description.memorySizeCode = memorySizeCode;
    description.firmwareRevision = firmwareRevision;
    ++nextLink_;
    return board(description);
}

TestBoard AcqTest::board(const QarnSimBoard& description) {
    TestBoard b;
    b.sim = attach(description);
    EXPECT_EQ(QARN_DGTZ_OpenDigitizer(static_cast<QARN_DGTZ_ConnectionType>(description.linkType),
                                      description.linkNumber, description.node,
                                      description.vmeBaseAddress, &b.handle),
              QARN_DGTZ_Success);
    return b;
}

// The board is opened as Cedar first, then only the library's entry is edited, so the simulator
// still holds a Cedar board.
TestBoard AcqTest::relabelled(int family, int channels, int model) {
    TestBoard b = board(QARN_DGTZ_FAMILY_CEDAR);
    DigitizerEntry& r = b.record();
    r.FamilyCode = family;
    r.Info.FamilyCode = static_cast<uint32_t>(family);
    r.Channels = channels;
    r.Info.Channels = static_cast<uint32_t>(channels);
    r.Groups = 1;
    r.Model = r.HardwareModel = model;
    return b;
}
