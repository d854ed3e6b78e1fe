// A Tcl shell (or, built with WAVECORE_SHELL_WITH_TK, a Tk shell) built with
// the project's sanitizer flags, so that extensions built with them load
// into an instrumented process and every test script runs under
// AddressSanitizer and LeakSanitizer.  At exit Tcl is finalised before the
// process ends, so that what Tcl still holds is released and what remains
// is a real leak.
#ifdef WAVECORE_SHELL_WITH_TK
#include <tk.h>
#else
#include <tcl.h>
#endif

#include <cstdint>
#include <cstdlib>

namespace {

int appInit(Tcl_Interp* interp) {
    if (Tcl_Init(interp) != TCL_OK) return TCL_ERROR;
#ifdef WAVECORE_SHELL_WITH_TK
    if (Tk_Init(interp) != TCL_OK) return TCL_ERROR;
    Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
#endif
    return TCL_OK;
}

[[noreturn]] void exitAfterFinalize(ClientData status) {
    Tcl_Finalize();
    std::exit(static_cast<int>(reinterpret_cast<std::intptr_t>(status)));
}

}  // namespace

int main(int argc, char** argv) {
    Tcl_SetExitProc(exitAfterFinalize);
#ifdef WAVECORE_SHELL_WITH_TK
    Tk_Main(argc, argv, appInit);
#else
    Tcl_Main(argc, argv, appInit);
#endif
    return 0;
}
