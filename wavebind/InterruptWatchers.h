// Interrupt watchers: threads that block in the library's interrupt waits and
// queue a script event to the interpreter's thread each time a wait
// succeeds.  A watcher is stopped by setting its flag and joining it; it
// notices the flag when its current wait returns, so a board watcher stops
// within 100 ms and a VME watcher within its timeout.
#pragma once

#include <atomic>
#include <cstdint>

#include "TCLThread.h"

class CTCLEvent;

// A watcher that can be asked to stop from the owning thread.
class CInterruptWatcher : public CTCLThreadEventSource {
  public:
    explicit CInterruptWatcher(CTCLEvent* pEvent) : CTCLThreadEventSource(pEvent) {}

    void requestStop() { m_fStop = true; }
    // Asks the thread to stop and waits until it has ended.  A watcher that
    // never started, or has already ended, returns at once.
    void stop();

  protected:
    bool stopRequested() override { return m_fStop; }

  private:
    std::atomic<bool> m_fStop{false};
};

// Waits for one board's interrupt.
class CDigitizerIRQEvent : public CInterruptWatcher {
  public:
    static constexpr int kWaitTimeoutMs = 100;

    CDigitizerIRQEvent(int handle, CTCLEvent* pEvent)
        : CInterruptWatcher(pEvent), m_Handle(handle), m_Timeout(kWaitTimeoutMs) {}

  protected:
    bool waitForEvent() override;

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
    CVMEIRQEvent(const VmeInterruptSource& source, CTCLEvent* pEvent)
        : CInterruptWatcher(pEvent), m_Source(source) {}

  protected:
    bool waitForEvent() override;

  private:
    VmeInterruptSource m_Source;
    int32_t m_VmeHandle = -1;  // the bridge that answered the last wait
};
