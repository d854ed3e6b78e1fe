#include "TCLEvent.h"

#include <cstring>

#include "Exception.h"
#include "TCLInterpreter.h"
#include "TCLObject"

EventArguments* makeEventArguments(const std::vector<std::string>& arguments) {
    auto* block = reinterpret_cast<EventArguments*>(Tcl_Alloc(sizeof(EventArguments)));
    block->count = arguments.size();
    block->arguments = nullptr;
    if (!arguments.empty()) {
        block->arguments = reinterpret_cast<char**>(
            Tcl_Alloc(static_cast<unsigned>(arguments.size() * sizeof(char*))));
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& text = arguments[i];
            block->arguments[i] = Tcl_Alloc(static_cast<unsigned>(text.size() + 1));
            std::memcpy(block->arguments[i], text.c_str(), text.size() + 1);
        }
    }
    return block;
}

void freeEventArguments(EventArguments* block) {
    if (block == nullptr) return;
    for (std::size_t i = 0; i < block->count; ++i) Tcl_Free(block->arguments[i]);
    if (block->arguments != nullptr) Tcl_Free(reinterpret_cast<char*>(block->arguments));
    Tcl_Free(reinterpret_cast<char*>(block));
}

// Records still waiting for this event would run against a destroyed object:
// they leave the queue of the current thread together with the event.
CTCLEvent::~CTCLEvent() {
    TCLENCAP_ASSERT(m_DispatchDepth == 0);
    Tcl_DeleteEvents(isQueuedFor, this);
}

EventArguments* CTCLEvent::eventData() {
    return nullptr;
}

void CTCLEvent::queueTo(Tcl_ThreadId target, Tcl_QueuePosition position) {
    auto* record = reinterpret_cast<QueuedEvent*>(Tcl_Alloc(sizeof(QueuedEvent)));
    record->header.proc = tclEventProc;
    record->header.nextPtr = nullptr;
    record->event = this;
    record->data = eventData();
    Tcl_ThreadQueueEvent(target, &record->header, position);
    Tcl_ThreadAlert(target);
}

void CTCLEvent::release(CTCLEvent* event) {
    if (event == nullptr) return;
    if (event->m_DispatchDepth > 0) {
        // Called from inside the event's own dispatch: the records still
        // queued go now, the object when the dispatch returns.
        Tcl_DeleteEvents(isQueuedFor, event);
        event->m_fReleasePending = true;
        return;
    }
    delete event;
}

// Tcl marks the record it is servicing by clearing its procedure; that one
// is left for Tcl to unlink and free when its dispatch returns.
int CTCLEvent::isQueuedFor(Tcl_Event* event, ClientData target) {
    if (event->proc != tclEventProc) return 0;
    auto* record = reinterpret_cast<QueuedEvent*>(event);
    if (record->event != target) return 0;
    freeEventArguments(record->data);
    record->data = nullptr;
    return 1;
}

int CTCLEvent::tclEventProc(Tcl_Event* event, int flags) {
    auto* record = reinterpret_cast<QueuedEvent*>(event);
    CTCLEvent* target = record->event;
    int finished = 1;
    ++target->m_DispatchDepth;
    try {
        finished = target->dispatchEvent(record->data, flags, event);
    } catch (...) {
        // Nothing may unwind through Tcl's event loop; the event is dropped.
        finished = 1;
    }
    --target->m_DispatchDepth;
    if (target->m_DispatchDepth == 0 && target->m_fReleasePending) {
        // The owner let go of the event while it ran: this record must not
        // run again.
        finished = 1;
        delete target;
    }
    if (finished) {
        freeEventArguments(record->data);
        record->data = nullptr;
    }
    return finished;
}

CTCLScriptEvent::CTCLScriptEvent(CTCLInterpreter* pInterp, const std::string& script)
    : m_CreatorThread(Tcl_GetCurrentThread()), m_pInterpreter(pInterp), m_Script(script) {}

int CTCLScriptEvent::dispatchEvent(EventArguments* data, int /*flags*/, Tcl_Event* /*event*/) {
    std::string command = m_Script;
    if (data != nullptr && data->count != 0) {
        CTCLObject arguments;
        arguments.Bind(m_pInterpreter);
        for (std::size_t i = 0; i < data->count; ++i) arguments += data->arguments[i];
        command += " ";
        command += std::string(arguments);
    }
    // An interpreter being deleted runs no more scripts; one the script
    // deletes stays usable until the failure has been reported.
    Tcl_Interp* pInterp = m_pInterpreter->getTclInterpreter();
    if (Tcl_InterpDeleted(pInterp)) return 1;
    struct Preserved {
        Tcl_Interp* pInterp;
        explicit Preserved(Tcl_Interp* p) : pInterp(p) { Tcl_Preserve(pInterp); }
        ~Preserved() { Tcl_Release(pInterp); }
    } preserved(pInterp);
    try {
        m_pInterpreter->Eval(command);
    } catch (const CException& failure) {
        m_pInterpreter->setResult(failure.reasonText());
        Tcl_BackgroundError(pInterp);
    }
    return 1;
}
