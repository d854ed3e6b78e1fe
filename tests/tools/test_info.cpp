// wavecore-info and the choice of the communication library, as a user meets
// them: the program run with WAVECORE_LINK set one way or another.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "subprocess.hpp"

namespace {

const std::string kInfo = WAVECORE_INFO;

nlohmann::json jsonOf(const ProgramResult& result) {
    return nlohmann::json::parse(result.out, nullptr, false);
}

TEST(InfoProgram, ListsTheSimulatedBus) {
    const ProgramResult result = Program::run(kInfo, {"--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const nlohmann::json report = jsonOf(result);
    ASSERT_FALSE(report.is_discarded()) << result.out;
    EXPECT_TRUE(report["link"]["simulated"].get<bool>());
    EXPECT_NE(report["link"]["library"].get<std::string>().find("libqarncomm-sim"),
              std::string::npos);
    const auto& boards = report["boards"];
    ASSERT_EQ(boards.size(), 19u);  // the default set of the simulated bus
    const auto& first = boards[0];
    EXPECT_EQ(first["place"], "usb:0");
    EXPECT_EQ(first["family"], "cedar");
    EXPECT_EQ(first["formFactor"], "vme64x");
    EXPECT_EQ(first["channels"], 8);
    EXPECT_EQ(first["adcBits"], 14);
    EXPECT_EQ(first["serialNumber"], 1000);
    EXPECT_EQ(boards[18]["place"], "optical:1:0:0x32110000");
    for (const auto& board : boards)
        EXPECT_TRUE(board.contains("model") != board.contains("error")) << board.dump();

    const ProgramResult table = Program::run(kInfo, {"--board", "optical:0:1"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_NE(table.out.find("PLACE"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("optical:0:1"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("alder   nim"), std::string::npos) << table.out;
}

TEST(InfoProgram, AskedForBoardsMustOpenAndOptionsMustBeRight) {
    const ProgramResult absent = Program::run(kInfo, {"--board", "usb:40"});
    EXPECT_EQ(absent.exitCode, 1);
    EXPECT_NE(absent.out.find("not opened: Unable to open the digitizer (-24)"), std::string::npos)
        << absent.out;
    const ProgramResult bad = Program::run(kInfo, {"--board", "vme:1"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("\"vme:1\" is not a board place"), std::string::npos) << bad.err;
    EXPECT_EQ(Program::run(kInfo, {"--colour"}).exitCode, 2);
}

// WAVECORE_LINK chooses the communication library of the process.
TEST(LinkChoice, ChosenByTheEnvironment) {
    const ProgramResult simulated = Program::run(kInfo, {"--json"}, {"WAVECORE_LINK=simulated"});
    ASSERT_EQ(simulated.exitCode, 0) << simulated.err;
    EXPECT_TRUE(jsonOf(simulated)["link"]["simulated"].get<bool>());

    // A library named by its path is used as a site's library: the program
    // then looks for boards at the usual places instead of asking the bus.
    const ProgramResult byPath =
        Program::run(kInfo, {"--json"}, {std::string("WAVECORE_LINK=") + QARNCOMM_SIM_LIBRARY});
    ASSERT_EQ(byPath.exitCode, 0) << byPath.err;
    const nlohmann::json report = jsonOf(byPath);
    EXPECT_FALSE(report["link"]["simulated"].get<bool>());
    ASSERT_GE(report["boards"].size(), 1u);
    EXPECT_EQ(report["boards"][0]["place"], "usb:0");

    // Nothing at the path: a clear message, no crash.
    const ProgramResult missing =
        Program::run(kInfo, {}, {"WAVECORE_LINK=/nonexistent/libQARNComm.so"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot load the communication library "
                               "(WAVECORE_LINK=/nonexistent/libQARNComm.so)"),
              std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;

    // A library that is not a communication library.
    const ProgramResult foreign = Program::run(kInfo, {}, {"WAVECORE_LINK=libm.so.6"});
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_NE(foreign.err.find("it has no QARNComm_OpenDevice"), std::string::npos) << foreign.err;
}

// With no library, every open fails with the open code, and the reason is
// at hand for the message.
TEST(LinkChoice, OpenWithoutALibraryFailsCleanly) {
    const ProgramResult result = Program::run(WAVECORE_ACQUIRE, {"-o", "/nonexistent/x.h5"},
                                              {"WAVECORE_LINK=/nonexistent/libQARNComm.so"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("cannot open the board at usb:0: Unable to open the digitizer (-24); "
                              "link: cannot load the communication library"),
              std::string::npos)
        << result.err;
}

}  // namespace
