// A Tk shell built with the project's sanitizer flags, so that the
// extensions built with them load into an instrumented windowing process.
// At exit Tcl is finalised before the process ends, as in tclsh_sanitized.
#include <tk.h>

#include <cstdint>
#include <cstdlib>

namespace {

int appInit(Tcl_Interp* interp) {
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) return TCL_ERROR;
    Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
    return TCL_OK;
}

[[noreturn]] void exitAfterFinalize(ClientData status) {
    Tcl_Finalize();
    std::exit(static_cast<int>(reinterpret_cast<std::intptr_t>(status)));
}

}  // namespace

int main(int argc, char** argv) {
    Tcl_SetExitProc(exitAfterFinalize);
    Tk_Main(argc, argv, appInit);
    return 0;
}
