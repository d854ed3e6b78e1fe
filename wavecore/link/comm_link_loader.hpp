// Loading a communication library: the process-wide link and, for tests,
// the loading step on its own.
#pragma once

#include <string>

#include "comm_link.h"

namespace wavecore::link {

struct LoadedLink {
    WavecoreCommLink ops{};  // the library's operations, or a link reaching nothing
    bool loaded = false;
    bool simulated = false;   // chosen as the simulated link layer
    std::string description;  // the library's path, or why it could not be loaded
};

// Loads the library named by `setting` (the WAVECORE_LINK value; null or
// empty: `buildDefault`).  "simulated" names the simulated link layer,
// `simulatedName`; anything else is a path or name for the dynamic loader.
LoadedLink loadCommLink(const char* setting, const char* buildDefault, const char* simulatedName);

// The link of this process, loaded on the first call.
const LoadedLink& processLink();

}  // namespace wavecore::link
