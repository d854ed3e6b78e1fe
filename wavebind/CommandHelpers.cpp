/*
 * Common steps of the Tcl commands: checking the number of words, converting parameters, finding
 * handles, and setting results or errors. The checks and conversions fail by throwing a
 * std::string that is already the text for the user. In a catch block, caughtText turns whatever
 * was thrown into such a text, and reportError puts it into the interpreter together with the
 * command that failed.
 */
#include "CommandHelpers.h"

#include "Exception.h"
#include "HandleRegistry.h"
#include "TCLInterpreter.h"
#include "wavecore.h"

namespace wavebind {

namespace {

const char* const kHandleNamespace = "QARN";

}  // namespace

void requireAtLeast(const Words& words, std::size_t count, const char* message) {
    if (words.size() < count) throw std::string(message);
}

void requireExactly(const Words& words, std::size_t count, const char* message) {
    if (words.size() != count) throw std::string(message);
}

void requireAtMost(const Words& words, std::size_t count, const char* message) {
    if (words.size() > count) throw std::string(message);
}

// The conversions replace Tcl's own message by the subcommand's.
int getIntParam(CTCLObject& word, const char* message) {
    try {
        return static_cast<int>(word);
    } catch (...) {
        throw std::string(message);
    }
}

std::string getStringParam(const CTCLObject& word, const char* message) {
    try {
        return static_cast<std::string>(word);
    } catch (...) {
        throw std::string(message);
    }
}

bool getBoolParam(CTCLObject& word, const char* message) {
    try {
        return static_cast<bool>(word);
    } catch (...) {
        throw std::string(message);
    }
}

// The name is looked up without its namespace, which is added only in the message. The two special
// return values become separate errors, so a caller gets only a handle that was found.
int lookupHandle(const CTCLObject& word) {
    const std::string name = static_cast<std::string>(word);
    const int handle = CHandleRegistry::instance().findHandle(kHandleNamespace, name);
    if (handle == CHandleRegistry::kNoSuchNamespace)
        throw std::string("Namespace QARN does not exist");
    if (handle == CHandleRegistry::kNoSuchHandle)
        throw "The handle: QARN::" + name + " does not exist";
    return handle;
}

void setIntResult(CTCLInterpreter& interp, uint32_t value) {
    // The cast selects the int overload; without it this function would call itself.
    setIntResult(interp, static_cast<int>(value));
}

void setIntResult(CTCLInterpreter& interp, int value) {
    Tcl_SetObjResult(interp.getTclInterpreter(), Tcl_NewIntObj(value));
}

void setResult(CTCLInterpreter& interp, const CTCLObject& value) {
    Tcl_SetObjResult(interp.getTclInterpreter(), value.getObject());
}

std::string errorMessage(int code) {
    const char* text = QARN_DGTZ_ErrorCodeText(code);
    return text != nullptr ? text : "Unknown error";
}

void check(int code) {
    if (code != 0) throw errorMessage(code);
}

// Call this only inside a catch block: the bare throw raises the current exception again to sort
// it by type, and with none active it ends the program. Other types, std::exception among them,
// give the fallback text.
std::string caughtText(const char* otherwise) {
    try {
        throw;
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text;
    } catch (const CException& exception) {
        return exception.reasonText();
    } catch (...) {
        return otherwise;
    }
}

void reportError(CTCLInterpreter& interp, const Words& words, const std::string& text) {
    Tcl_Interp* raw = interp.getTclInterpreter();
    // The result must be set first, because Tcl starts the error trace from the current result
    // when the first piece is added.
    interp.setResult(text);
    Tcl_AddErrorInfo(raw, " Processing QARN digitizer command:\n");
    CTCLObject commandLine = newList(interp);
    // Building a list keeps the word boundaries visible in the trace, even for words with spaces.
    for (const CTCLObject& word : words) commandLine += word;
    Tcl_AppendObjToErrorInfo(raw, commandLine.getObject());
}

CTCLObject newList(CTCLInterpreter& interp) {
    CTCLObject list;
    list.Bind(&interp);
    return list;
}

}  // namespace wavebind
