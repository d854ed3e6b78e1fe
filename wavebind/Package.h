// Package initialisation of qarndigitizer, shared by the extension's entry
// point and the tests (which supply a processor factory of their own to
// exercise a failing initialisation).
#pragma once

#include <tcl.h>

#include <functional>
#include <memory>

class CDigitizer;
class CTCLInterpreter;

namespace wavebind {

using DigitizerFactory = std::function<std::unique_ptr<CDigitizer>(CTCLInterpreter&)>;

// Provides the package, creates ::QARN and the ensemble.  On failure the
// interpreter result holds the reason and only what this call built is
// destroyed: the interpreter itself stays untouched.
int initialisePackage(Tcl_Interp* interp, const DigitizerFactory& makeDigitizer);

}  // namespace wavebind
