#include "TCLThread.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Exception.h"
#include "TCLAssert.h"
#include "TCLEvent.h"

CTCLThread::~CTCLThread() noexcept(false) {
    if (!m_fRunning) {
        // A thread that has passed Exit but was never joined is at its very
        // end; joining it releases what the system keeps for it.
        if (m_fStarted) {
            try {
                Join();
            } catch (const std::logic_error&) {
            }
        }
        return;
    }
    Tcl_ThreadId id;
    {
        std::lock_guard lock(m_IdLock);
        id = m_Id;
    }
    if (Tcl_GetCurrentThread() == id) Exit(0);
    throw std::logic_error("Attempting to destroy a running thread");
}

// The running flag is set before the new thread exists, so that the thread
// can never reach Exit while still counted as not running.  The id lock
// keeps the new thread from reading m_Id before it has been stored.
void CTCLThread::Start() {
    std::lock_guard lock(m_IdLock);
    if (m_fRunning || m_fStarted)
        throw std::logic_error("Attempting to start a thread that has not been joined");
    m_fRunning = true;
    const int status =
        Tcl_CreateThread(&m_Id, threadMain, this, TCL_THREAD_STACK_DEFAULT, TCL_THREAD_JOINABLE);
    if (status != TCL_OK) {
        m_fRunning = false;
        throw std::runtime_error("Failed to start thread");
    }
    m_fStarted = true;
}

Tcl_ThreadId CTCLThread::getId() const {
    if (!m_fRunning) throw std::logic_error("Attempting to get thread id of unstarted string");
    std::lock_guard lock(m_IdLock);
    return m_Id;
}

// A thread can be joined once.  Joining one that was never started, or one
// already joined, would hand the system a stale id, so both are refused here
// before Tcl is asked.
int CTCLThread::Join() {
    Tcl_ThreadId id;
    {
        std::lock_guard lock(m_IdLock);
        if (!m_fStarted)
            throw std::logic_error("Double join or attempt to join a non-joinable thread");
        id = m_Id;
    }
    int exitCode = 0;
    if (Tcl_JoinThread(id, &exitCode) != TCL_OK)
        throw std::logic_error("Double join or attempt to join a non-joinable thread");
    std::lock_guard lock(m_IdLock);
    m_fStarted = false;
    return exitCode;
}

void CTCLThread::Exit(int code) {
    if (!m_fRunning) throw std::logic_error("Attempting to Exit non running thread");
    m_fRunning = false;
    m_pPayload.reset();
    Tcl_FinalizeThread();
    Tcl_ExitThread(code);
    std::abort();  // Tcl_ExitThread does not return
}

// An exception escaping run() would terminate the process; the failures
// this layer and its users throw end the thread with exit code -1 instead.
// There is deliberately no catch-all: the forced unwind of Tcl_ExitThread
// (an Exit called inside run) must pass through.
Tcl_ThreadCreateType CTCLThread::threadMain(ClientData pThread) {
    auto* thread = static_cast<CTCLThread*>(pThread);
    int code = -1;
    try {
        code = thread->run();
    } catch (const std::exception&) {
    } catch (const std::string&) {
    } catch (const char*) {
    } catch (const CException&) {
    }
    thread->Exit(code);
    TCL_THREAD_CREATE_RETURN;
}

CTCLThreadEventSource::CTCLThreadEventSource(CTCLEvent* pEvent, Tcl_QueuePosition position)
    : m_pEvent(pEvent), m_TargetThread(Tcl_GetCurrentThread()), m_Position(position) {
    TCLENCAP_ASSERT(m_pEvent != nullptr);
}

bool CTCLThreadEventSource::stopRequested() {
    return false;
}

int CTCLThreadEventSource::run() {
    using Clock = std::chrono::steady_clock;
    while (!stopRequested()) {
        const auto waitStart = Clock::now();
        if (waitForEvent()) {
            m_pEvent->queueTo(m_TargetThread, m_Position);
        } else if (Clock::now() - waitStart < std::chrono::milliseconds(kImmediateFailureMs)) {
            Tcl_Sleep(kFailurePauseMs);
        }
    }
    return 0;
}
