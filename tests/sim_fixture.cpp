/*
 * Clears the simulated bus before a test and closes every digitizer still open after it, and gives
 * tests static helpers that attach a board, open it through the library, and read its access log
 * or registers directly from the simulator.
 */
#include "sim_fixture.hpp"

void SimTest::SetUp() {
    qarnsim_clear();
}

void SimTest::TearDown() {
    // Handles still in use are closed before the simulator is reset, so a test may end, or fail
    // early, without closing what it opened.
    for (int h = 0; h < QARN_DGTZ_MAX_BOARDS; ++h)
        if (DigitizerTable[h].InUse) QARN_DGTZ_CloseDigitizer(h);
    qarnsim_reset();
}

int SimTest::attach(int family, int link, int formFactor) {
    QarnSimBoard description{};
    description.familyCode = family;
    description.linkNumber = link;
    description.formFactor = formFactor;
    return attach(description);
}

int SimTest::attach(const QarnSimBoard& description) {
    const int id = qarnsim_attach(&description);
    EXPECT_GE(id, 0);
    return id;
}

int SimTest::open(int link) {
    int handle = -1;
    EXPECT_EQ(QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, link, 0, 0, &handle), QARN_DGTZ_Success);
    return handle;
}

std::vector<QarnSimAccess> SimTest::log(int board) {
    std::vector<QarnSimAccess> entries(static_cast<size_t>(qarnsim_log_size(board)));
    if (!entries.empty()) qarnsim_log_read(board, 0, entries.data(), entries.size());
    return entries;
}

int SimTest::writesTo(int board, uint32_t address) {
    int n = 0;
    for (const auto& a : log(board))
        if (a.kind == 'w' && a.address == address) ++n;
    return n;
}

uint32_t SimTest::peek(int board, uint32_t address) {
    uint32_t value = 0;
    EXPECT_EQ(qarnsim_peek(board, address, &value), 0);
    return value;
}
