#include "TCLObjectProcessor.h"

#include <string>

#include "Exception.h"
#include "TCLException.h"
#include "TCLInterpreter.h"

CTCLObjectProcessor::CTCLObjectProcessor(CTCLInterpreter& interp, const std::string& name)
    : CTCLInterpreterObject(&interp), m_Token(nullptr), m_fRegistered(false), m_Name(name) {
    Register();
}

// Tcl may already have deleted the command (renamed to "", interpreter
// deleted); objectCommandDelete then cleared the registration and the token
// is not touched again.
CTCLObjectProcessor::~CTCLObjectProcessor() {
    if (m_fRegistered) {
        try {
            Unregister();
        } catch (...) {
            // A destructor cannot report; the command is gone either way.
        }
    }
}

void CTCLObjectProcessor::onDelete() {}

void CTCLObjectProcessor::Register() {
    if (m_fRegistered)
        throw CStateException("true", "false",
                              "Registering a CTCLObjectCommand - already registered");
    m_Token = Tcl_CreateObjCommand(getInterpreter()->getTclInterpreter(), m_Name.c_str(),
                                   objectCommandDispatch, this, objectCommandDelete);
    m_fRegistered = true;
}

void CTCLObjectProcessor::Unregister() {
    if (!m_fRegistered)
        throw CStateException("false", "true",
                              "Unregistering a CTCLObjectCommand - not registered");
    const int status = Tcl_DeleteCommandFromToken(getInterpreter()->getTclInterpreter(), m_Token);
    if (status != 0) throw CTCLException(getInterpreter(), status, "Unregistering object command");
    m_fRegistered = false;
    m_Token = nullptr;
}

namespace {

void setErrorText(Tcl_Interp* pInterp, const char* text) {
    Tcl_SetObjResult(pInterp, Tcl_NewStringObj(text, -1));
}

}  // namespace

int CTCLObjectProcessor::objectCommandDispatch(ClientData pProcessor, Tcl_Interp* pInterp, int objc,
                                               Tcl_Obj* const objv[]) {
    auto* processor = static_cast<CTCLObjectProcessor*>(pProcessor);
    try {
        std::vector<CTCLObject> words;
        words.reserve(static_cast<std::size_t>(objc));
        for (int i = 0; i < objc; ++i) words.emplace_back(objv[i]);
        return (*processor)(*processor->getInterpreter(), words);
    } catch (const std::string& text) {
        setErrorText(pInterp, text.c_str());
    } catch (const char* text) {
        setErrorText(pInterp, text);
    } catch (const CException& failure) {
        setErrorText(pInterp, failure.reasonText());
    } catch (...) {
        setErrorText(pInterp, "Unexpected exception type processing a Tcl command");
    }
    return TCL_ERROR;
}

// Tcl has deleted the command: the token is no longer valid, so the
// processor stops counting as registered and can be destroyed or registered
// again safely.
void CTCLObjectProcessor::objectCommandDelete(ClientData pProcessor) {
    auto* processor = static_cast<CTCLObjectProcessor*>(pProcessor);
    processor->m_fRegistered = false;
    processor->m_Token = nullptr;
    processor->onDelete();
}
