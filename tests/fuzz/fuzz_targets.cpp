/*
 * Holds the table that ties target names to functions, so that the fuzzer entry and the corpus
 * replay run the same code, and the shared way to end the process on a fault.
 */
#include "fuzz_targets.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wavecore_fuzz {

// One row per target: its name (also the name of its corpus directory) and
// its function.
const FuzzTarget kFuzzTargets[] = {
    {"navigation", fuzzNavigation},
    {"standard_decoders", fuzzStandardDecoders},
    {"kernels", fuzzKernels},
    {"dpp_decoders", fuzzDppDecoders},
    {"dpp_psd", fuzzDppPsd},
    {"zle", fuzzZle},
    {"holly_events", fuzzHollyEvents},
    {"drs4_correction", fuzzDrs4Correction},
    {"larch_waveforms", fuzzLarchWaveforms},
    {"larch_charge", fuzzLarchCharge},
};
const size_t kFuzzTargetCount = sizeof kFuzzTargets / sizeof kFuzzTargets[0];

const FuzzTarget* findTarget(const char* name) {
    // getenv gives a null pointer for an unset variable, which strcmp must not receive.
    if (name == nullptr) return nullptr;
    for (const auto& target : kFuzzTargets)
        if (std::strcmp(target.name, name) == 0) return &target;
    return nullptr;
}

void reportFault(const char* target, const char* what) {
    std::fprintf(stderr, "fuzz target %s: %s\n", target, what);
    std::abort();
}

}  // namespace wavecore_fuzz
