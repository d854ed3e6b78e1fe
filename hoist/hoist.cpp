// hoist: brings a shared library into the process by path, without looking
// for or calling any initialisation function in it.  Scripts use it to make
// the libraries another extension depends on resident before loading that
// extension.  A library loaded this way stays loaded for the life of the
// process.
#include <tcl.h>

#include <cstdio>

#define HOIST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* const kPackageName = "hoist";
const char* const kPackageVersion = "1.0";
const char* const kSafeRefusal =
    "hoist loads native code and is not available in a safe interpreter";

// hoist path: a load failure is not an error of the command; Tcl's message,
// the status and the path are left in the result.
int hoistCommand(ClientData /*unused*/, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, objc, objv, "hoist requires only one parameter: the library path");
        return TCL_ERROR;
    }
    Tcl_PackageInitProc* noProcedure = nullptr;
    Tcl_LoadHandle loadHandle = nullptr;
    Tcl_FSUnloadFileProc* unloadProcedure = nullptr;
    const int status = Tcl_FSLoadFile(interp, objv[1], nullptr, nullptr, &noProcedure, &noProcedure,
                                      &loadHandle, &unloadProcedure);
    if (status != TCL_OK) {
        char formattedStatus[32];
        std::snprintf(formattedStatus, sizeof formattedStatus, " %d ", status);
        Tcl_AppendResult(interp, formattedStatus, " attempting to load ",
                         Tcl_GetStringFromObj(objv[1], nullptr), static_cast<char*>(nullptr));
    }
    return TCL_OK;
}

// Without the stubs table no Tcl call can be made, so a failed
// initialisation ends here (Tcl_InitStubs has left its message).
bool initialiseStubs(Tcl_Interp* interp) {
    if (Tcl_InitStubs(interp, "8.2", 0) == nullptr) {
        std::fputs("Failed to initialize the Tcl stubs interface\n", stderr);
        return false;
    }
    return true;
}

}  // namespace

HOIST_EXPORT int Hoist_Init(Tcl_Interp* interp) {
    if (!initialiseStubs(interp)) return TCL_ERROR;
    if (Tcl_IsSafe(interp)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(kSafeRefusal, -1));
        return TCL_ERROR;
    }
    if (Tcl_PkgProvide(interp, kPackageName, kPackageVersion) != TCL_OK) {
        char message[1000];
        std::snprintf(message, sizeof message, "Failed to provide package %s version %s\n",
                      kPackageName, kPackageVersion);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
        return TCL_ERROR;
    }
    if (Tcl_CreateObjCommand(interp, "hoist", hoistCommand, nullptr, nullptr) == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Failed to create hoist command", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// A safe interpreter must not reach native code: loading a library runs its
// constructors with the full rights of the process.
HOIST_EXPORT int Hoist_SafeInit(Tcl_Interp* interp) {
    if (!initialiseStubs(interp)) return TCL_ERROR;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(kSafeRefusal, -1));
    return TCL_ERROR;
}
