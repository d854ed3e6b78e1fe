// The communication library of the process: chosen from the WAVECORE_LINK
// environment variable, or the choice made at build time, and loaded with
// the dynamic loader on the first use of the link.  Nothing else of the
// library's behaviour depends on the environment.
#include "comm_link.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QARNComm.h"
#include "comm_link_loader.hpp"

namespace wavecore::link {

namespace {

constexpr const char* kSimulatedWord = "simulated";
constexpr const char* kLinkVariable = "WAVECORE_LINK";

// A link that reaches nothing, for a process whose communication library
// could not be loaded: every open fails, every handle is unknown.
template <typename... Arguments>
void discard(Arguments&&...) {}

#define WAVECORE_UNAVAILABLE(name, params, args) \
    int unavailable##name params {               \
        discard args;                            \
        return QARNComm_InvalidHandle;           \
    }
WAVECORE_COMM_OPERATIONS(WAVECORE_UNAVAILABLE)
#undef WAVECORE_UNAVAILABLE

int openWithoutLink(int, int, int, uint32_t, int*) {
    return QARNComm_OpenFailed;
}
int vmeWaitWithoutLink(int, int, int, uint8_t, uint32_t, int*) {
    return QARNComm_OpenFailed;
}

WavecoreCommLink unavailableLink() {
    WavecoreCommLink ops{};
#define WAVECORE_SET_UNAVAILABLE(name, params, args) ops.name = unavailable##name;
    WAVECORE_COMM_OPERATIONS(WAVECORE_SET_UNAVAILABLE)
#undef WAVECORE_SET_UNAVAILABLE
    ops.OpenDevice = openWithoutLink;
    ops.VMEIRQWait = vmeWaitWithoutLink;
    return ops;
}

bool isFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The directory of the object (shared library or program) holding this code.
std::string ownDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownDirectory), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string loaderError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

// The simulated link layer: the copy already in the process (a program
// linked against it, a Tcl package that brought it), else the one installed
// beside this library, else wherever the dynamic loader finds it.
void* openSimulated(const char* name, std::string* error) {
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD)) return handle;
    const std::string directory = ownDirectory();
    if (!directory.empty() && isFile(directory + "/" + name)) {
        if (void* handle = dlopen((directory + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL))
            return handle;
    }
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) *error = loaderError();
    return handle;
}

std::string loadedPath(void* handle, const std::string& otherwise) {
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] != '\0')
        return map->l_name;
    return otherwise;
}

}  // namespace

LoadedLink loadCommLink(const char* setting, const char* buildDefault, const char* simulatedName) {
    LoadedLink link;
    link.ops = unavailableLink();
    const bool fromEnvironment = setting != nullptr && setting[0] != '\0';
    const std::string choice = fromEnvironment ? setting : buildDefault;
    const std::string origin = fromEnvironment ? std::string(kLinkVariable) + "=" + choice
                                               : "the build's default link " + choice;
    link.simulated = choice == kSimulatedWord;

    std::string error;
    void* handle = nullptr;
    if (link.simulated) {
        handle = openSimulated(simulatedName, &error);
    } else {
        handle = dlopen(choice.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) error = loaderError();
    }
    if (handle == nullptr) {
        link.description = "cannot load the communication library (" + origin + "): " + error;
        return link;
    }

    WavecoreCommLink ops{};
    std::string missing;
#define WAVECORE_RESOLVE(name, params, args)                                      \
    ops.name = reinterpret_cast<int(*) params>(dlsym(handle, "QARNComm_" #name)); \
    if (ops.name == nullptr && missing.empty()) missing = "QARNComm_" #name;
    WAVECORE_COMM_OPERATIONS(WAVECORE_RESOLVE)
#undef WAVECORE_RESOLVE
    const std::string path = loadedPath(handle, link.simulated ? simulatedName : choice);
    if (!missing.empty()) {
        dlclose(handle);
        link.description = "cannot use " + path + " as the communication library (" + origin +
                           "): it has no " + missing;
        return link;
    }
    link.ops = ops;
    link.loaded = true;
    link.description = link.simulated ? "simulated link layer " + path : path;
    return link;
}

const LoadedLink& processLink() {
#ifndef WAVECORE_DEFAULT_LINK
#define WAVECORE_DEFAULT_LINK "simulated"
#endif
#ifndef WAVECORE_SIMULATED_LINK_NAME
#define WAVECORE_SIMULATED_LINK_NAME "libqarncomm-sim.so.1"
#endif
    // Loaded once; the library stays in the process to its end.  The
    // variable is ignored in programs running with raised privileges.
    static const LoadedLink link = loadCommLink(secure_getenv(kLinkVariable), WAVECORE_DEFAULT_LINK,
                                                WAVECORE_SIMULATED_LINK_NAME);
    return link;
}

}  // namespace wavecore::link

extern "C" {

const WavecoreCommLink* COMMON_CommLink(void) {
    return &wavecore::link::processLink().ops;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetLinkLibrary(char* description, uint32_t size, int* simulated) {
    const auto& link = wavecore::link::processLink();
    if (description != nullptr && size > 0)
        std::snprintf(description, size, "%s", link.description.c_str());
    if (simulated != nullptr) *simulated = link.loaded && link.simulated ? 1 : 0;
    return link.loaded ? QARN_DGTZ_Success : QARN_DGTZ_OpenFailed;
}

}  // extern "C"
