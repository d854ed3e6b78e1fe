/*
 * Every constructor and assignment ends in storeAction, which copies the text into the object's
 * own buffer. Assignment gets there through the virtual assignFrom, so a subclass can extend it.
 */
#include "Exception.h"

#include <cstring>

CException::CException(const char* action) {
    storeAction(action);
}

CException::CException(const CException& other) {
    storeAction(other.m_Action);
}

CException& CException::operator=(const CException& other) {
    if (this != &other) assignFrom(other);
    return *this;
}

const char* CException::reasonText() const {
    return "Unspecified Exception";
}

int CException::reasonCode() const {
    return -1;
}

void CException::assignFrom(const CException& other) {
    // storeAction clears the buffer before reading its source, so self-assignment would erase the
    // text.
    if (this != &other) storeAction(other.m_Action);
}

// The buffer is zero-filled first, so a text of kActionSize characters or
// more is cut to kActionSize - 1 and still terminated.
void CException::storeAction(const char* action) {
    std::memset(m_Action, 0, sizeof m_Action);
    if (action != nullptr) std::strncpy(m_Action, action, sizeof m_Action - 1);
}

CStateException::CStateException(const char* erroneousState, const char* allowedState,
                                 const char* action)
    : CException(action) {
    m_Text = "Invalid object state when: ";
    // Reads back the stored copy, so a null action adds nothing and a long one is already cut.
    m_Text += actionText();
    m_Text += " relevant erroneous state: ";
    m_Text += erroneousState != nullptr ? erroneousState : "";
    m_Text += " relevant allowed state: ";
    m_Text += allowedState != nullptr ? allowedState : "";
}
