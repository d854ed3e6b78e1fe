// CTCLException: a Tcl call failed.  The reason code is the Tcl status and
// the reason text the interpreter's result at the moment of the failure,
// that is Tcl's own message.
#pragma once

#include <string>

#include "Exception.h"
#include "TCLInterpreterObject"

class CTCLException : public CTCLInterpreterObject, public CException {
  public:
    CTCLException(CTCLInterpreter* pInterp, int reason, const char* action);
    CTCLException(const CTCLException& other) = default;
    CTCLException& operator=(const CTCLException& other) = default;

    const char* reasonText() const override { return m_Result.c_str(); }
    int reasonCode() const override { return m_Reason; }

  private:
    int m_Reason;
    std::string m_Result;
};
