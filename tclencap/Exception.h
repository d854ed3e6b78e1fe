// The object layer's own failure types.  CException carries what was being
// done (the action text, at most 1023 characters); subclasses add why
// (reasonText) and a numeric code (reasonCode).
#pragma once

#include <string>

class CException {
  public:
    static constexpr unsigned kActionSize = 1024;

    explicit CException(const char* action);
    CException(const CException& other);
    CException& operator=(const CException& other);
    virtual ~CException() = default;

    virtual const char* reasonText() const;
    virtual int reasonCode() const;
    virtual void assignFrom(const CException& other);

    const char* actionText() const { return m_Action; }

  private:
    void storeAction(const char* action);

    char m_Action[kActionSize];
};

// An object used in a state that does not allow the operation.
class CStateException : public CException {
  public:
    CStateException(const char* erroneousState, const char* allowedState, const char* action);

    const char* reasonText() const override { return m_Text.c_str(); }

  private:
    std::string m_Text;
};
