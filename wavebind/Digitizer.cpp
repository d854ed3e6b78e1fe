// The ensemble itself: construction, dispatch under the command lock, and the
// four basic subcommands open, close, writeRegister and readRegister.
#include "Digitizer.h"

#include <atomic>

#include "CommandHelpers.h"
#include "HandleRegistry.h"
#include "Subcommands.h"
#include "TCLInterpreter.h"
#include "TCLMutex.h"
#include "wavecore.h"

using namespace wavebind;

namespace {

const char* const kCommandName = "::QARN::digitizer";
const char* const kHandleNamespace = "QARN";
const char* const kHandlePrefix = "digitizer";

// One lock for every subcommand of every interpreter of the process: the
// library's read-modify-write helpers are not atomic between threads.  The
// thread holding it may take it again: readEvents742 services the event
// loop while it reads a board, and the scripts that run then (interrupt
// scripts, timers) may call the ensemble.
class CommandLock {
  public:
    void acquire() {
        const Tcl_ThreadId self = Tcl_GetCurrentThread();
        if (m_Owner.load(std::memory_order_acquire) == self) {
            ++m_Depth;
            return;
        }
        m_Mutex.acquire();
        m_Owner.store(self, std::memory_order_release);
        m_Depth = 1;
    }
    void release() {
        if (--m_Depth != 0) return;
        m_Owner.store(nullptr, std::memory_order_release);
        m_Mutex.release();
    }

  private:
    CTCLMutex m_Mutex;
    std::atomic<Tcl_ThreadId> m_Owner{nullptr};
    unsigned m_Depth = 0;  // used by the owning thread only
};

class CommandLockGuard {
  public:
    explicit CommandLockGuard(CommandLock& lock) : m_Lock(lock) { m_Lock.acquire(); }
    CommandLockGuard(const CommandLockGuard&) = delete;
    CommandLockGuard& operator=(const CommandLockGuard&) = delete;
    ~CommandLockGuard() { m_Lock.release(); }

  private:
    CommandLock& m_Lock;
};

// Made by the first ensemble and never destroyed.
CommandLock& commandLock() {
    static CommandLock* lock = new CommandLock;
    return *lock;
}

}  // namespace

CDigitizer::CDigitizer(CTCLInterpreter& interp)
    : CTCLObjectProcessor(interp, kCommandName), m_Keywords(makeDigitizerKeywords()) {
    for (std::size_t i = 0; i < kDigitizerSubcommandCount; ++i)
        m_Subcommands.emplace(kDigitizerSubcommands[i].name, kDigitizerSubcommands[i].handler);
    commandLock();
}

CDigitizer::~CDigitizer() {
    removeAllRegistrations();
}

std::shared_ptr<CorrectionCacheEntry> CDigitizer::correctionCache(int handle) {
    auto& entry = m_CorrectionCache[handle];
    if (!entry) entry = std::make_shared<CorrectionCacheEntry>();
    return entry;
}

void CDigitizer::dropCorrectionCache(int handle) {
    m_CorrectionCache.erase(handle);
}

int CDigitizer::operator()(CTCLInterpreter& interp, std::vector<CTCLObject>& words) {
    if (words.size() < 2) {
        reportError(interp, words, "Insufficient command line parameters");
        return TCL_ERROR;
    }
    for (CTCLObject& word : words) word.Bind(&interp);
    auto subcommand = m_Subcommands.find(static_cast<std::string>(words[1]));
    if (subcommand == m_Subcommands.end()) {
        reportError(interp, words, "Invalid subcommand");
        return TCL_ERROR;
    }
    std::string failure;
    try {
        CommandLockGuard guard(commandLock());
        return subcommand->second(*this, interp, words);
    } catch (...) {
        failure = caughtText("Subcommand threw an unexpected exception");
    }
    reportError(interp, words, failure);
    return TCL_ERROR;
}

// ---------------------------------------------------------------------------
// open, close, writeRegister, readRegister

namespace wavebind {

int openCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    requireAtLeast(words, 4, kTooFew);
    const int linkType =
        digitizer.keywords().connectionTypes.valueOf(static_cast<std::string>(words[2]));
    const int linkNumber = getIntParam(words[3], "Link id must be an integer");
    // The optical link reaches a chain of nodes and, through a bridge, VME
    // boards: it takes a node and a base address.  USB ignores extra words.
    if (linkType == QARN_DGTZ_OpticalLink) {
        requireAtLeast(words, 5, kTooFew);
        requireAtMost(words, 6, kTooMany);
    }
    const int node = words.size() >= 5 ? getIntParam(words[4], "Node must be an integer") : 0;
    const int baseAddress =
        words.size() == 6 ? getIntParam(words[5], "VME Address must be an integer") : 0;

    int handle = -1;
    check(QARN_DGTZ_OpenDigitizer(static_cast<QARN_DGTZ_ConnectionType>(linkType), linkNumber, node,
                                  static_cast<uint32_t>(baseAddress), &handle));
    interp.setResult(
        CHandleRegistry::instance().createHandle(kHandleNamespace, kHandlePrefix, handle));
    return TCL_OK;
}

// The name goes first, so a board that fails to close is not reachable any
// more.  Whatever the close returns, nothing of the board's may outlive it
// here: its interrupt watcher would otherwise wait on a dead handle and then
// fire for the next board that gets the same library slot, and its DRS4
// tables would correct that board's events.  (The library frees the slot
// even when the link reports a failed close.)  A readout of this board in
// progress further up the stack keeps the tables it uses until it ends.
int closeCommand(CDigitizer& digitizer, CTCLInterpreter&, Words& words) {
    requireExactly(words, 3, kWrongCount);
    const int handle = lookupHandle(words[2]);
    CHandleRegistry::instance().deleteHandle(kHandleNamespace, getStringParam(words[2]));
    digitizer.removeBoardRegistration(handle);
    digitizer.dropCorrectionCache(handle);
    check(QARN_DGTZ_CloseDigitizer(handle));
    return TCL_OK;
}

int writeRegisterCommand(CDigitizer&, CTCLInterpreter&, Words& words) {
    requireExactly(words, 5, kWrongCount);
    const int address = getIntParam(words[3], "Register address must be an integer");
    const int value = getIntParam(words[4], "Register write value must be an integer");
    check(QARN_DGTZ_WriteRegister(lookupHandle(words[2]), static_cast<uint32_t>(address),
                                  static_cast<uint32_t>(value)));
    return TCL_OK;
}

int readRegisterCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, 4, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const int address = getIntParam(words[3]);
    uint32_t value = 0;
    check(QARN_DGTZ_ReadRegister(handle, static_cast<uint32_t>(address), &value));
    setIntResult(interp, value);
    return TCL_OK;
}

}  // namespace wavebind
