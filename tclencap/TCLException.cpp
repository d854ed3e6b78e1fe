/*
 * Copies the interpreter's result into a string at construction, so later evaluations cannot
 * change the message.
 */
#include "TCLException.h"

#include "TCLInterpreter.h"

CTCLException::CTCLException(CTCLInterpreter* pInterp, int reason, const char* action)
    : CTCLInterpreterObject(pInterp),
      CException(action),
      m_Reason(reason),
      m_Result(Tcl_GetStringResult(getInterpreter()->getTclInterpreter())) {}
