/*
 * Runs scripts in the wrapped interpreter and turns any status but TCL_OK into a CTCLException,
 * which takes its message from the interpreter result.
 */
#include "TCLInterpreter.h"

#include "TCLException.h"

CTCLInterpreter::CTCLInterpreter(Tcl_Interp* pInterp) : m_pInterp(pInterp) {}

CTCLInterpreter::~CTCLInterpreter() {
    Tcl_DeleteInterp(m_pInterp);
}

std::string CTCLInterpreter::Eval(const char* script) {
    // Global level, as Tcl_GlobalEval does.
    const int status = Tcl_EvalEx(m_pInterp, script, -1, TCL_EVAL_GLOBAL);
    if (status != TCL_OK)
        throw CTCLException(this, status, "CTCLInterpreter::Eval - Evaluating expression");
    // Returned as a copy, so later evaluations cannot alter it.
    return Tcl_GetStringResult(m_pInterp);
}

void CTCLInterpreter::setResult(const char* text) {
    Tcl_SetObjResult(m_pInterp, Tcl_NewStringObj(text, -1));
}
