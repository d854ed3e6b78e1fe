/*
 * Reports a failed check on stderr, then aborts the process, so control never returns to the
 * caller.
 */
#include "TCLAssert.h"

#include <cstdio>
#include <cstdlib>

namespace tclencap {

void assertionFailed(const char* expression, const char* file, int line, const char* function) {
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expression);
    std::abort();
}

}  // namespace tclencap
