// Events handed from worker threads to the thread that owns an interpreter.
//
// A worker queues a QueuedEvent record naming a CTCLEvent; Tcl runs
// tclEventProc for it in the target thread, which calls dispatchEvent.
// The CTCLEvent must outlive its queued records, so:
//   - destroying a CTCLEvent (in the thread whose queue holds its records)
//     deletes the records still waiting;
//   - a dispatch may remove the very registration it belongs to: owners
//     destroy events through CTCLEvent::release (or CTCLEventDeleter), which
//     delays the destruction until the running dispatch has returned.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CTCLInterpreter;

// Arguments carried by a queued event; the block and every string are
// allocated with Tcl_Alloc and released by freeEventArguments.
struct EventArguments {
    std::size_t count;
    char** arguments;
};

EventArguments* makeEventArguments(const std::vector<std::string>& arguments);
void freeEventArguments(EventArguments* block);

class CTCLEvent {
  public:
    CTCLEvent() = default;
    CTCLEvent(const CTCLEvent&) = delete;
    CTCLEvent& operator=(const CTCLEvent&) = delete;
    virtual ~CTCLEvent();

    // Runs in the target thread; returns 1 when the event is finished.  The
    // argument block belongs to the queued record and is freed with it.
    virtual int dispatchEvent(EventArguments* data, int flags, Tcl_Event* event) = 0;
    // The argument block to carry with the next queued record (null: none).
    virtual EventArguments* eventData();

    // Queues one record for this event to the thread's queue and wakes it.
    void queueTo(Tcl_ThreadId target, Tcl_QueuePosition position);

    // Destroys the event now, or when its running dispatch returns.
    static void release(CTCLEvent* event);

  private:
    static int tclEventProc(Tcl_Event* event, int flags);
    static int isQueuedFor(Tcl_Event* event, ClientData target);

    int m_DispatchDepth = 0;
    bool m_fReleasePending = false;
};

struct CTCLEventDeleter {
    void operator()(CTCLEvent* event) const { CTCLEvent::release(event); }
};
template <typename Event>
using CTCLEventPtr = std::unique_ptr<Event, CTCLEventDeleter>;

// The record handed to Tcl.  Tcl frees it after tclEventProc returns 1 or
// when it is deleted from the queue.
struct QueuedEvent {
    Tcl_Event header;
    CTCLEvent* event;
    EventArguments* data;
};

// Evaluates a script at global level in the interpreter, followed by the
// record's arguments as list elements.  A failing script is reported through
// the interpreter's background-error handler.
class CTCLScriptEvent : public CTCLEvent {
  public:
    CTCLScriptEvent(CTCLInterpreter* pInterp, const std::string& script);

    int dispatchEvent(EventArguments* data, int flags, Tcl_Event* event) override;
    std::string getScript() const { return m_Script; }

  private:
    Tcl_ThreadId m_CreatorThread;
    CTCLInterpreter* m_pInterpreter;
    std::string m_Script;
};
