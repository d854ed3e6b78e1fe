// Test fixture for code that runs inside a Tcl interpreter: a fresh
// interpreter per test, wrapped (and so deleted) by a CTCLInterpreter.
// The object layer calls Tcl through the stubs table; the test environment
// initialises it once from a real interpreter of the full Tcl library.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <memory>
#include <string>

#include "TCLInterpreter.h"

class TclTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    Tcl_Interp* raw() const { return interp_->getTclInterpreter(); }
    // Evaluates a script that must succeed and returns its result.
    std::string eval(const std::string& script);
    // Services every event (and idle callback) that is ready, without waiting.
    void drainEvents();

    std::unique_ptr<CTCLInterpreter> interp_;
};
