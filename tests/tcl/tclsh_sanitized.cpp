// A Tcl shell built with the project's sanitizer flags, so that extensions
// built with them load into an instrumented process and every test script
// runs under AddressSanitizer and LeakSanitizer.  At exit Tcl is finalised
// before the process ends, so that what Tcl still holds is released and
// what remains is a real leak.
#include <tcl.h>

#include <cstdint>
#include <cstdlib>

namespace {

int appInit(Tcl_Interp* interp) {
    return Tcl_Init(interp);
}

[[noreturn]] void exitAfterFinalize(ClientData status) {
    Tcl_Finalize();
    std::exit(static_cast<int>(reinterpret_cast<std::intptr_t>(status)));
}

}  // namespace

int main(int argc, char** argv) {
    Tcl_SetExitProc(exitAfterFinalize);
    Tcl_Main(argc, argv, appInit);
    return 0;
}
