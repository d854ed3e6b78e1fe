// Replays the committed corpus of every registered fuzz target through the
// same target functions the fuzzer runs: corpus/<target>/<input>.  A target
// without a corpus directory fails the replay, so that every target is
// seeded.  `--list` prints the target names (used by ./run fuzz).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_targets.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    using namespace wavecore_fuzz;
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (size_t t = 0; t < kFuzzTargetCount; ++t) std::printf("%s\n", kFuzzTargets[t].name);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY | --list\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (size_t t = 0; t < kFuzzTargetCount; ++t) {
        const FuzzTarget& target = kFuzzTargets[t];
        const fs::path directory = fs::path(argv[1]) / target.name;
        if (!fs::is_directory(directory)) {
            std::fprintf(stderr, "%s: no corpus directory %s\n", target.name, directory.c_str());
            ++failures;
            continue;
        }
        size_t inputs = 0;
        for (const auto& entry : fs::directory_iterator(directory)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream file(entry.path(), std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
            target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++inputs;
        }
        std::printf("%s: %zu inputs replayed\n", target.name, inputs);
        if (inputs == 0) {
            std::fprintf(stderr, "%s: the corpus is empty\n", target.name);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
