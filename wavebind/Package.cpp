#include "Package.h"

#include <mutex>
#include <string>
#include <vector>

#include "CommandHelpers.h"
#include "Digitizer.h"
#include "TCLInterpreter.h"

namespace wavebind {

namespace {

const char* const kPackageName = "qarndigitizer";
const char* const kPackageVersion = "1.0";
const char* const kNamespace = "::QARN";

// Every ensemble alive in the process, for the exit handler.  Never
// destroyed: the exit handler may run while static objects are destroyed.
std::mutex& liveLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::vector<CDigitizer*>& liveDigitizers() {
    static auto* digitizers = new std::vector<CDigitizer*>;
    return *digitizers;
}

// Interpreter wrappers are kept for the life of the process: destroying one
// deletes its interpreter.
std::vector<CTCLInterpreter*>& interpreterWrappers() {
    static auto* wrappers = new std::vector<CTCLInterpreter*>;
    return *wrappers;
}

// The process is ending: no watcher may still be waiting or queueing
// events while Tcl finalises.
void stopWatchersAtExit(ClientData) {
    std::lock_guard lock(liveLock());
    for (CDigitizer* digitizer : liveDigitizers()) digitizer->stopAllWatchers();
}

// The interpreter is going away: its ensemble and every registration go with
// it, so no script event can run against the deleted interpreter.
void destroyWithInterpreter(ClientData pDigitizer, Tcl_Interp*) {
    auto* digitizer = static_cast<CDigitizer*>(pDigitizer);
    {
        std::lock_guard lock(liveLock());
        std::erase(liveDigitizers(), digitizer);
    }
    delete digitizer;
}

void keepAlive(CDigitizer* digitizer) {
    std::lock_guard lock(liveLock());
    static bool exitHandlerInstalled = false;
    if (!exitHandlerInstalled) {
        Tcl_CreateExitHandler(stopWatchersAtExit, nullptr);
        exitHandlerInstalled = true;
    }
    liveDigitizers().push_back(digitizer);
}

}  // namespace

int initialisePackage(Tcl_Interp* interp, const DigitizerFactory& makeDigitizer) {
    auto* wrapper = new CTCLInterpreter(interp);
    interpreterWrappers().push_back(wrapper);
    const int provided = Tcl_PkgProvide(interp, kPackageName, kPackageVersion);
    if (provided != TCL_OK) return provided;

    std::string failure;
    try {
        // A namespace the script made before loading the package is used as
        // it is.
        if (Tcl_FindNamespace(interp, kNamespace, nullptr, 0) == nullptr &&
            Tcl_CreateNamespace(interp, kNamespace, nullptr, nullptr) == nullptr)
            throw std::string(Tcl_GetStringResult(interp));
        std::unique_ptr<CDigitizer> digitizer = makeDigitizer(*wrapper);
        keepAlive(digitizer.get());
        Tcl_CallWhenDeleted(interp, destroyWithInterpreter, digitizer.get());
        digitizer.release();
        return TCL_OK;
    } catch (...) {
        failure = caughtText("Package load failed, uanticipated exception type thrown");
    }
    wrapper->setResult(failure);
    return TCL_ERROR;
}

}  // namespace wavebind
