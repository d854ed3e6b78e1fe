// The libFuzzer entry: the target is named by the environment variable
// WAVECORE_FUZZ_TARGET (./run fuzz sets it for each target in turn).
#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.hpp"

namespace {

const wavecore_fuzz::FuzzTarget* selectedTarget() {
    static const wavecore_fuzz::FuzzTarget* target = [] {
        const char* name = std::getenv("WAVECORE_FUZZ_TARGET");
        const wavecore_fuzz::FuzzTarget* found = wavecore_fuzz::findTarget(name);
        if (found == nullptr) {
            std::fprintf(stderr, "set WAVECORE_FUZZ_TARGET to one of:");
            for (size_t t = 0; t < wavecore_fuzz::kFuzzTargetCount; ++t)
                std::fprintf(stderr, " %s", wavecore_fuzz::kFuzzTargets[t].name);
            std::fprintf(stderr, "\n");
            std::exit(2);
        }
        return found;
    }();
    return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return selectedTarget()->run(data, size);
}
