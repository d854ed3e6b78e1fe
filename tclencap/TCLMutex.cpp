#include "TCLMutex.h"

// Tcl creates the mutex on first lock; finalising releases it.
CTCLMutex::~CTCLMutex() {
    Tcl_MutexFinalize(&m_Mutex);
}

void CTCLMutex::acquire() {
    Tcl_MutexLock(&m_Mutex);
}

void CTCLMutex::release() {
    Tcl_MutexUnlock(&m_Mutex);
}
