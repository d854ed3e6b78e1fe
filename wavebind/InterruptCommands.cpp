// Interrupt subcommands: scripts run when a board or a VME bus interrupts,
// and the VME interrupt check and acknowledge cycle.  Each registration owns
// a watcher thread and the script event the watcher queues; both are
// created, replaced and removed only in the interpreter's thread.
#include <string>
#include <vector>

#include "CommandHelpers.h"
#include "Digitizer.h"
#include "Subcommands.h"
#include "TCLInterpreter.h"
#include "wavecore.h"

// ---------------------------------------------------------------------------
// Watchers

void CInterruptWatcher::stop() {
    requestStop();
    if (isRunning()) Join();
}

const int CInterruptWatcher::kWaitTimedOut = QARN_DGTZ_Timeout;

bool CDigitizerIRQEvent::waitForInterrupt() {
    return waitInSlices(static_cast<uint32_t>(m_Timeout), [this](uint32_t slice) {
        return static_cast<int>(QARN_DGTZ_IRQWait(m_Handle, slice));
    });
}

// The script's timeout is the time one wait may take in all; the wait is cut
// into slices so that the watcher can still be stopped within one slice.
bool CVMEIRQEvent::waitForInterrupt() {
    return waitInSlices(m_Source.timeoutMs, [this](uint32_t slice) {
        return static_cast<int>(QARN_DGTZ_VMEIRQWait(
            static_cast<QARN_DGTZ_ConnectionType>(m_Source.linkType), m_Source.linkNumber,
            m_Source.node, m_Source.levelMask, slice, &m_VmeHandle));
    });
}

// ---------------------------------------------------------------------------
// Registrations

namespace {

// Stops a registration's watcher, then destroys it and the script event.
// The script event goes after the watcher has been joined, so nothing can
// queue it any more; records still queued for it are deleted with it, and a
// registration removed by its own script keeps its event until that
// dispatch has returned.
template <typename Registration>
void dismantle(Registration& registration) {
    if (registration.watcher) registration.watcher->stop();
    registration.watcher.reset();
    registration.script.reset();
}

// Tcl creates a thread's event-queue mutex on the queue's first use, and
// that creation is not synchronised with other threads queueing to it.  The
// queue is used once here, before a watcher exists, so that the watcher's
// first event finds the mutex made.
int matchNoEvent(Tcl_Event*, ClientData) {
    return 0;
}

void startWatcher(CInterruptWatcher& watcher) {
    Tcl_DeleteEvents(matchNoEvent, nullptr);
    watcher.Start();
}

std::string scriptOf(const CTCLEventPtr<CInterruptScriptEvent>& script) {
    return script ? script->getScript() : std::string();
}

}  // namespace

std::string CDigitizer::boardInterruptScript(int handle) const {
    auto registration = m_BoardWatchers.find(handle);
    return registration == m_BoardWatchers.end() ? std::string()
                                                 : scriptOf(registration->second.script);
}

void CDigitizer::setBoardInterruptScript(int handle, const std::string& script) {
    removeBoardRegistration(handle);
    if (script.empty()) return;
    BoardRegistration& registration = m_BoardWatchers[handle];
    registration.script.reset(new CInterruptScriptEvent(getInterpreter(), script));
    registration.watcher = std::make_unique<CDigitizerIRQEvent>(handle, registration.script.get());
    startWatcher(*registration.watcher);
}

void CDigitizer::removeBoardRegistration(int handle) {
    auto registration = m_BoardWatchers.find(handle);
    if (registration == m_BoardWatchers.end()) return;
    dismantle(registration->second);
    m_BoardWatchers.erase(registration);
}

std::list<CDigitizer::VmeRegistration>::iterator CDigitizer::findVme(
    const VmeInterruptSource& source) {
    for (auto registration = m_VmeWatchers.begin(); registration != m_VmeWatchers.end();
         ++registration)
        if (registration->source.samePlace(source)) return registration;
    return m_VmeWatchers.end();
}

std::list<CDigitizer::VmeRegistration>::const_iterator CDigitizer::findVme(
    const VmeInterruptSource& source) const {
    return const_cast<CDigitizer*>(this)->findVme(source);
}

std::string CDigitizer::vmeInterruptScript(const VmeInterruptSource& source) const {
    auto registration = findVme(source);
    return registration == m_VmeWatchers.end() ? std::string() : scriptOf(registration->script);
}

void CDigitizer::setVmeInterruptScript(const VmeInterruptSource& source,
                                       const std::string& script) {
    auto existing = findVme(source);
    if (existing != m_VmeWatchers.end()) removeVmeRegistration(existing);
    if (script.empty()) return;
    VmeRegistration& registration = m_VmeWatchers.emplace_back();
    registration.source = source;
    registration.script.reset(new CInterruptScriptEvent(getInterpreter(), script));
    registration.watcher = std::make_unique<CVMEIRQEvent>(source, registration.script.get());
    startWatcher(*registration.watcher);
}

void CDigitizer::removeVmeRegistration(std::list<VmeRegistration>::iterator registration) {
    dismantle(*registration);
    m_VmeWatchers.erase(registration);
}

// All watchers are asked first and joined afterwards, so they end together.
void CDigitizer::stopAllWatchers() {
    for (auto& [handle, registration] : m_BoardWatchers)
        if (registration.watcher) registration.watcher->requestStop();
    for (auto& registration : m_VmeWatchers)
        if (registration.watcher) registration.watcher->requestStop();
    for (auto& [handle, registration] : m_BoardWatchers)
        if (registration.watcher) registration.watcher->stop();
    for (auto& registration : m_VmeWatchers)
        if (registration.watcher) registration.watcher->stop();
}

void CDigitizer::removeAllRegistrations() {
    stopAllWatchers();
    while (!m_BoardWatchers.empty()) removeBoardRegistration(m_BoardWatchers.begin()->first);
    while (!m_VmeWatchers.empty()) removeVmeRegistration(m_VmeWatchers.begin());
}

// ---------------------------------------------------------------------------
// Subcommands

namespace wavebind {

namespace {

constexpr int kHighestVmeLevel = 7;

// The bridge handle through which the board is reached on the VME bus.
int32_t vmeBridgeOf(int handle) {
    BoardInfo info{};
    check(QARN_DGTZ_GetInfo(handle, &info));
    return info.VmeHandle;
}

}  // namespace

// onInterrupt handle ?script?
int onInterruptCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    requireAtLeast(words, 3, kTooFew);
    requireAtMost(words, 4, kTooMany);
    const int handle = lookupHandle(words[2]);
    if (words.size() == 3) {
        interp.setResult(digitizer.boardInterruptScript(handle));
        return TCL_OK;
    }
    digitizer.setBoardInterruptScript(handle, getStringParam(words[3]));
    return TCL_OK;
}

// onVmeInterrupt node linkType linkNumber levels timeout ?script?
int onVmeInterruptCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    requireAtLeast(words, 7, kTooFew);
    requireAtMost(words, 8, kTooMany);
    const int node = getIntParam(words[2]);
    const std::string linkWord = getStringParam(words[3]);
    const int linkNumber = getIntParam(words[4]);
    std::vector<CTCLObject> levels = words[5].getListElements();
    const int timeout = getIntParam(words[6]);
    const int linkType = digitizer.keywords().connectionTypes.valueOf(linkWord);

    uint8_t mask = 0;
    for (CTCLObject& levelWord : levels) {
        const int level = getIntParam(levelWord);
        if (level < 0 || level > kHighestVmeLevel)
            throw std::string("VME IPLs must be in the range [0..7].");
        mask = static_cast<uint8_t>(mask | (1u << level));
    }
    const VmeInterruptSource source{linkType, linkNumber, node, mask,
                                    static_cast<uint32_t>(timeout)};

    if (words.size() == 7) {
        interp.setResult(digitizer.vmeInterruptScript(source));
        return TCL_OK;
    }
    const std::string script = getStringParam(words[7]);
    // A negative timeout would read as an endless wait, and the watcher
    // could then never be stopped.
    if (!script.empty() && timeout < 0)
        throw std::string("VME interrupt timeout must not be negative");
    digitizer.setVmeInterruptScript(source, script);
    return TCL_OK;
}

// checkVmeIPL handle -> mask of the VME levels asserted on the board's bridge
int checkVmeIPLCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, 3, kWrongCount);
    const int handle = lookupHandle(words[2]);
    uint8_t mask = 0;
    check(QARN_DGTZ_VMEIRQCheck(vmeBridgeOf(handle), &mask));
    setIntResult(interp, static_cast<int>(mask));
    return TCL_OK;
}

// VMEIack handle level -> the vector of the board acknowledged at that level
int vmeIackCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, 4, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const int level = getIntParam(words[3]);
    int32_t vector = 0;
    check(QARN_DGTZ_VMEIACKCycle(vmeBridgeOf(handle), static_cast<uint8_t>(level), &vector));
    setIntResult(interp, vector);
    return TCL_OK;
}

}  // namespace wavebind
