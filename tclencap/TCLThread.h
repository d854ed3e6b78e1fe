// CTCLThread: a joinable Tcl thread running run().  CTCLThreadEventSource:
// a thread that waits for something again and again and queues its event to
// the thread that created it each time the wait succeeds.
#pragma once

#include <tcl.h>

#include <atomic>
#include <memory>
#include <mutex>

class CTCLEvent;

// Something a thread owns and destroys when it exits.
class CTCLThreadPayload {
  public:
    virtual ~CTCLThreadPayload() = default;
};

class CTCLThread {
  public:
    CTCLThread() = default;
    CTCLThread(const CTCLThread&) = delete;
    CTCLThread& operator=(const CTCLThread&) = delete;
    // Destroying a running thread from another thread throws
    // std::logic_error: the thread would go on running on a dead object.
    // From the thread itself it ends the thread.
    virtual ~CTCLThread() noexcept(false);

    void Start();
    Tcl_ThreadId getId() const;
    int Join();
    // Called in the thread itself; does not return.
    [[noreturn]] void Exit(int code);

    bool isRunning() const { return m_fRunning; }
    void setPayload(std::unique_ptr<CTCLThreadPayload> payload) { m_pPayload = std::move(payload); }

  protected:
    virtual int run() = 0;

  private:
    static Tcl_ThreadCreateType threadMain(ClientData pThread);

    Tcl_ThreadId m_Id{};
    std::unique_ptr<CTCLThreadPayload> m_pPayload;
    std::atomic<bool> m_fRunning{false};
    bool m_fStarted = false;  // a thread exists that has not been joined yet
    mutable std::mutex m_IdLock;
};

class CTCLThreadEventSource : public CTCLThread {
  public:
    // A failed wait that came back sooner than this did not wait at all
    // (a closed board, a broken link); the source then pauses for
    // kFailurePauseMs so that it does not spin a core.
    static constexpr int kImmediateFailureMs = 1;
    static constexpr int kFailurePauseMs = 10;

    // Events go to the queue of the thread that constructs the source.
    explicit CTCLThreadEventSource(CTCLEvent* pEvent, Tcl_QueuePosition position = TCL_QUEUE_TAIL);

  protected:
    int run() override;
    virtual bool stopRequested();
    // Blocks until the awaited thing happens or a timeout expires; true only
    // if it happened.
    virtual bool waitForEvent() = 0;

  private:
    CTCLEvent* m_pEvent;
    Tcl_ThreadId m_TargetThread;
    Tcl_QueuePosition m_Position;
};
