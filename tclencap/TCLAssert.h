// Programming-error checks of the object layer.  They stay active in every
// build: a wrapper used without its interpreter or without its value would
// otherwise hand a null pointer to Tcl and crash far from the mistake.
#pragma once

namespace tclencap {

[[noreturn]] void assertionFailed(const char* expression, const char* file, int line,
                                  const char* function);

}  // namespace tclencap

#define TCLENCAP_ASSERT(expression)      \
    ((expression) ? static_cast<void>(0) \
                  : ::tclencap::assertionFailed(#expression, __FILE__, __LINE__, __func__))
