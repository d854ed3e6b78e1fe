// CTCLObjectProcessor: an object that is a Tcl command.  Construction
// registers the command; each call wraps the words in CTCLObjects (unbound)
// and runs the call operator.  Whatever the body throws becomes a Tcl error,
// so no C++ exception ever unwinds through the interpreter.
#pragma once

#include <tcl.h>

#include <string>
#include <vector>

#include "TCLInterpreterObject"
#include "TCLObject"

class CTCLObjectProcessor : public CTCLInterpreterObject {
  public:
    CTCLObjectProcessor(CTCLInterpreter& interp, const std::string& name);
    CTCLObjectProcessor(const CTCLObjectProcessor&) = delete;
    CTCLObjectProcessor& operator=(const CTCLObjectProcessor&) = delete;
    ~CTCLObjectProcessor() override;

    // The command body: sets the interpreter result and returns a Tcl status.
    virtual int operator()(CTCLInterpreter& interp, std::vector<CTCLObject>& objv) = 0;
    // Called when Tcl deletes the command (rename to "", interpreter deleted).
    virtual void onDelete();

    void Register();
    void Unregister();

    const std::string& getName() const { return m_Name; }
    bool isRegistered() const { return m_fRegistered; }

  private:
    static int objectCommandDispatch(ClientData pProcessor, Tcl_Interp* pInterp, int objc,
                                     Tcl_Obj* const objv[]);
    static void objectCommandDelete(ClientData pProcessor);

    Tcl_Command m_Token;
    bool m_fRegistered;
    std::string m_Name;
};
