#include "tcl_fixture.hpp"

namespace {

// Creates the interpreter that initialises the stubs table, and finalises
// Tcl when the tests are over so that nothing it held looks like a leak.
class TclEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        Tcl_FindExecutable(nullptr);
        stubsOwner_ = Tcl_CreateInterp();
        // The parenthesised name calls the stubs library's function, which
        // fills the table the object layer uses.
        ASSERT_NE((Tcl_InitStubs)(stubsOwner_, "8.6", 0), nullptr);
    }
    void TearDown() override {
        Tcl_DeleteInterp(stubsOwner_);
        Tcl_Finalize();
    }

  private:
    Tcl_Interp* stubsOwner_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TclEnvironment);

}  // namespace

void TclTest::SetUp() {
    interp_ = std::make_unique<CTCLInterpreter>(Tcl_CreateInterp());
}

void TclTest::TearDown() {
    drainEvents();
    interp_.reset();
}

std::string TclTest::eval(const std::string& script) {
    if (Tcl_EvalEx(raw(), script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
        ADD_FAILURE() << "script failed: " << script << ": " << Tcl_GetStringResult(raw());
    return Tcl_GetStringResult(raw());
}

void TclTest::drainEvents() {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
    }
}
