// The QARNComm_ operations as this code's callers see them, each forwarding
// to the communication library the process loaded (comm_link.cpp).  They
// are local to the library or extension that includes them, so they never
// stand in for the loaded library's own functions.
#define QARNCOMM_API __attribute__((visibility("hidden")))
#include "QARNComm.h"
#include "comm_link.h"

extern "C" {

#define WAVECORE_FORWARD(name, params, args) \
    int QARNComm_##name params {             \
        return COMMON_CommLink()->name args; \
    }
WAVECORE_COMM_OPERATIONS(WAVECORE_FORWARD)
#undef WAVECORE_FORWARD

}  // extern "C"
