// Interrupt watchers: threads that block in the library's interrupt waits and
// queue a script event to the interpreter's thread when a wait succeeds.  A
// watcher is stopped by setting its flag and joining it.  However long the
// timeout a script gives, a watcher waits in slices of at most 100 ms and
// looks at its flag between them, so cancelling, replacing, closing and
// process exit never wait longer than one slice for it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "TCLEvent.h"
#include "TCLThread.h"

// The script of an interrupt registration.  It is queued at most once at a
// time: an interrupt stays asserted until a script has serviced the board,
// and every wait meanwhile succeeds at once.  Queueing a run per wait would
// fill the event queue faster than the interpreter empties it, so that
// timers and other events of the application would never run again.  A run
// pending already answers the interrupt; one asserted again while the script
// runs queues the next run.
class CInterruptScriptEvent : public CTCLScriptEvent {
  public:
    using CTCLScriptEvent::CTCLScriptEvent;

    // True, and a run marked pending, when none was pending.
    bool claimRun() { return !m_fPending.exchange(true); }
    int dispatchEvent(EventArguments* data, int flags, Tcl_Event* event) override {
        m_fPending = false;
        return CTCLScriptEvent::dispatchEvent(data, flags, event);
    }

  private:
    std::atomic<bool> m_fPending{false};
};

// A watcher that can be asked to stop from the owning thread.  A wait that
// succeeds while the script's run is still pending reports nothing: the
// event source then pauses briefly before waiting again.
class CInterruptWatcher : public CTCLThreadEventSource {
  public:
    // The longest single wait in the library.
    static constexpr uint32_t kWaitSliceMs = 100;

    explicit CInterruptWatcher(CInterruptScriptEvent* pScript)
        : CTCLThreadEventSource(pScript), m_pScript(pScript) {}

    void requestStop() { m_fStop = true; }
    // Asks the thread to stop and waits until it has ended.  A watcher that
    // never started, or has already ended, returns at once.
    void stop();

  protected:
    bool stopRequested() override { return m_fStop; }
    bool waitForEvent() final { return waitForInterrupt() && m_pScript->claimRun(); }
    // Blocks until the interrupt or the timeout; true for an interrupt.
    virtual bool waitForInterrupt() = 0;
    // Waits up to `timeoutMs` in total for an interrupt, by calls of
    // waitOnce(slice) of at most kWaitSliceMs each, returning early when a
    // stop is requested.  waitOnce returns the library's result: 0 for an
    // interrupt, the timeout code when the slice passed quietly; any other
    // failure ends the wait.  True for an interrupt.
    template <typename WaitOnce>
    bool waitInSlices(uint32_t timeoutMs, WaitOnce waitOnce);

  private:
    static const int kWaitTimedOut;  // the library's timeout code

    CInterruptScriptEvent* m_pScript;
    std::atomic<bool> m_fStop{false};
};

template <typename WaitOnce>
bool CInterruptWatcher::waitInSlices(uint32_t timeoutMs, WaitOnce waitOnce) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const auto slice = static_cast<uint32_t>(
            std::clamp<int64_t>(left.count(), 0, static_cast<int64_t>(kWaitSliceMs)));
        const int result = waitOnce(slice);
        if (result == 0) return true;
        if (result != kWaitTimedOut || stopRequested() || Clock::now() >= deadline) return false;
    }
}

// Waits for one board's interrupt.
class CDigitizerIRQEvent : public CInterruptWatcher {
  public:
    static constexpr int kWaitTimeoutMs = static_cast<int>(kWaitSliceMs);

    CDigitizerIRQEvent(int handle, CInterruptScriptEvent* pScript)
        : CInterruptWatcher(pScript), m_Handle(handle), m_Timeout(kWaitTimeoutMs) {}

  protected:
    bool waitForInterrupt() override;

  private:
    int m_Handle;
    int m_Timeout;
};

// The VME levels awaited on one VME bridge (link type, link number, node).
struct VmeInterruptSource {
    int linkType;
    int linkNumber;
    int node;
    uint8_t levelMask;
    uint32_t timeoutMs;

    bool samePlace(const VmeInterruptSource& other) const {
        return linkType == other.linkType && linkNumber == other.linkNumber && node == other.node;
    }
};

// Waits for any of a set of VME interrupt levels on one bridge.
class CVMEIRQEvent : public CInterruptWatcher {
  public:
    CVMEIRQEvent(const VmeInterruptSource& source, CInterruptScriptEvent* pScript)
        : CInterruptWatcher(pScript), m_Source(source) {}

  protected:
    bool waitForInterrupt() override;

  private:
    VmeInterruptSource m_Source;
    int32_t m_VmeHandle = -1;  // the bridge that answered the last wait
};
