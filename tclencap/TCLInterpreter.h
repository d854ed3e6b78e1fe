// CTCLInterpreter: a Tcl interpreter.  The wrapper owns the interpreter:
// destroying it deletes the interpreter, so a wrapper around an interpreter
// that belongs to someone else (the one that loaded an extension) is kept
// for the life of the process.
#pragma once

#include <tcl.h>

#include <string>

class CTCLInterpreter {
  public:
    explicit CTCLInterpreter(Tcl_Interp* pInterp);
    CTCLInterpreter(const CTCLInterpreter&) = delete;
    CTCLInterpreter& operator=(const CTCLInterpreter&) = delete;
    virtual ~CTCLInterpreter();

    Tcl_Interp* getTclInterpreter() const { return m_pInterp; }

    // Evaluates at global level and returns the string result; a failing
    // script throws CTCLException carrying Tcl's message.
    std::string Eval(const char* script);
    std::string Eval(const std::string& script) { return Eval(script.c_str()); }

    void setResult(const char* text);
    void setResult(const std::string& text) { setResult(text.c_str()); }

  private:
    Tcl_Interp* m_pInterp;
};
