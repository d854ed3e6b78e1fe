// Fuzz targets: functions that take one untrusted input and feed it to the
// library.  The same functions serve the libFuzzer executable (built with
// clang and -DWAVECORE_FUZZ=ON) and the replay of the committed corpus in
// the ordinary test build.  A target joins both by one row in kFuzzTargets
// (fuzz_targets.cpp) and a corpus directory corpus/<name>/.
//
// A target returns 0.  A fault it detects beyond what the sanitizers see
// (a record that claims more samples than its arrays hold, two kernels
// disagreeing) ends the process through reportFault.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wavecore_fuzz {

using TargetFunction = int (*)(const uint8_t* data, size_t size);

struct FuzzTarget {
    const char* name;
    TargetFunction run;
};

extern const FuzzTarget kFuzzTargets[];
extern const size_t kFuzzTargetCount;

// The target of that name, or nullptr.
const FuzzTarget* findTarget(const char* name);

// Prints what went wrong and aborts: the fuzzer keeps the input.
[[noreturn]] void reportFault(const char* target, const char* what);

// The targets.
int fuzzNavigation(const uint8_t* data, size_t size);
int fuzzStandardDecoders(const uint8_t* data, size_t size);
int fuzzKernels(const uint8_t* data, size_t size);
int fuzzDppDecoders(const uint8_t* data, size_t size);
int fuzzDppPsd(const uint8_t* data, size_t size);
int fuzzZle(const uint8_t* data, size_t size);
int fuzzHollyEvents(const uint8_t* data, size_t size);
int fuzzDrs4Correction(const uint8_t* data, size_t size);
int fuzzLarchWaveforms(const uint8_t* data, size_t size);
int fuzzLarchCharge(const uint8_t* data, size_t size);

}  // namespace wavecore_fuzz
