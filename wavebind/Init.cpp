// Entry point of the qarndigitizer extension, called by Tcl's load.
#include <tcl.h>

#include <cstdio>
#include <memory>

#include "Digitizer.h"
#include "Package.h"

extern "C" __attribute__((visibility("default"))) int Qarndigitizerwrap_Init(Tcl_Interp* interp) {
    // Without the stubs table no Tcl call can be made: going on would crash
    // in the first one, so the load fails here with Tcl's message.
    if (Tcl_InitStubs(interp, "8.2", 0) == nullptr) {
        std::fputs("Failed to initialize the stubs interface trying to continue\n", stderr);
        return TCL_ERROR;
    }
    return wavebind::initialisePackage(
        interp, [](CTCLInterpreter& wrapper) { return std::make_unique<CDigitizer>(wrapper); });
}
