// The qarnsim Tcl package seen from both sides: the script drives the
// simulated bus while this test talks to the boards through the link layer,
// as the digitizer library would.
#include <gtest/gtest.h>

#include <string>

#include "QARNComm.h"
#include "qarnsim.h"
#include "tcl_fixture.hpp"

namespace {

// Each test gets one Cedar board, attached by the script and opened over link 3. `board_` is what
// the script's attach returned and goes into later commands; `handle_` is the link layer's own
// handle to the same board.
class QarnsimPackageTest : public TclTest {
  protected:
    // The package must be loaded before any `qarnsim` command, and the clear comes before the
    // attach. The link number 3 has to match in the attach and the open.
    void SetUp() override {
        TclTest::SetUp();
        eval(std::string("load ") + QARNSIM_TCL_LIBRARY + " Qarnsim");
        eval("qarnsim clear");
        board_ = eval("qarnsim attach -family cedar -linknum 3");
        ASSERT_EQ(QARNComm_OpenDevice(QARNComm_USB, 3, 0, 0, &handle_), 0);
    }
    // Google Test runs this even when the assertion in `SetUp` fails, so `handle_` may still be -1
    // here.
    void TearDown() override {
        QARNComm_CloseDevice(handle_);
        qarnsim_reset();
        TclTest::TearDown();
    }
    std::string qarnsim(const std::string& words) { return eval("qarnsim " + words); }

    std::string board_;
    int handle_ = -1;
};

TEST_F(QarnsimPackageTest, TheLogListsLinkAccessesAndClears) {
    uint32_t value = 0;
    ASSERT_EQ(QARNComm_Write32(handle_, 0x8000, 0x5), 0);
    ASSERT_EQ(QARNComm_Read32(handle_, 0x8000, &value), 0);
    // `-clear` returns the entries and then empties the log, so the second query yields an empty
    // string.
    EXPECT_EQ(qarnsim("log " + board_ + " -clear"), "{w 0x8000 0x00000005} {r 0x8000 0x00000005}");
    EXPECT_EQ(qarnsim("log " + board_), "");
    EXPECT_EQ(qarnsim("isopen " + board_), "1");
}

TEST_F(QarnsimPackageTest, FailInjectsStatusesForTheGivenCount) {
    uint32_t value = 0;
    // Without a count the failure hits one access: the first read gets -2, the next succeeds.
    qarnsim("fail " + board_ + " r 0x8000 -2");
    EXPECT_EQ(QARNComm_Read32(handle_, 0x8000, &value), -2);
    EXPECT_EQ(QARNComm_Read32(handle_, 0x8000, &value), 0);

    // A count of -1 keeps failing until a later `fail` with count 0 removes it.
    qarnsim("fail " + board_ + " w 0x8000 -7 -1");
    EXPECT_EQ(QARNComm_Write32(handle_, 0x8000, 1), -7);
    EXPECT_EQ(QARNComm_Write32(handle_, 0x8000, 1), -7);
    qarnsim("fail " + board_ + " w 0x8000 0 0");
    EXPECT_EQ(QARNComm_Write32(handle_, 0x8000, 1), 0);
}

TEST_F(QarnsimPackageTest, ForcedBitsReachLinkReads) {
    uint32_t value = 0;
    qarnsim("poke " + board_ + " 0x8000 0xF0");
    // Mask 0x0F selects the forced bits: (0xF0 & ~0x0F) | 0x05 = 0xF5 on the link, while `peek`
    // still shows the stored 0xF0.
    qarnsim("force " + board_ + " 0x8000 0x0F 0x05");
    ASSERT_EQ(QARNComm_Read32(handle_, 0x8000, &value), 0);
    EXPECT_EQ(value, 0xF5u);
    EXPECT_EQ(qarnsim("peek " + board_ + " 0x8000"), "0x000000F0");
}

TEST_F(QarnsimPackageTest, IrqAssertsTheBoardInterrupt) {
    // The wait must fail first, or the success after `irq` would prove nothing.
    EXPECT_NE(QARNComm_IRQWait(handle_, 0), 0);
    qarnsim("irq " + board_);
    EXPECT_EQ(QARNComm_IRQWait(handle_, 0), 0);
}

TEST_F(QarnsimPackageTest, PushedWordsAreReadByBlockTransfer) {
    qarnsim("push " + board_ + " {0xA0000003 0x12345678 0xFFFFFFFF}");
    uint32_t buffer[8] = {};
    int words = 0;
    // The capacity is given in bytes (32) but the result comes back in words (3).
    QARNComm_MBLTRead(handle_, 0, buffer, sizeof buffer, &words);
    ASSERT_EQ(words, 3);
    EXPECT_EQ(buffer[1], 0x12345678u);
    EXPECT_EQ(buffer[2], 0xFFFFFFFFu);
}

}  // namespace
