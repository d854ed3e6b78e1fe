#include "TCLObject"

#include "TCLException.h"
#include "TCLInterpreter.h"

CTCLObject::CTCLObject() : m_pObject(Tcl_NewObj()) {
    TCLENCAP_ASSERT(m_pObject != 0);
    Tcl_IncrRefCount(m_pObject);
}

CTCLObject::CTCLObject(Tcl_Obj* pObject) : m_pObject(pObject) {
    TCLENCAP_ASSERT(m_pObject != 0);
    Tcl_IncrRefCount(m_pObject);
}

CTCLObject::CTCLObject(const CTCLObject& other)
    : CTCLInterpreterObject(other), m_pObject(other.m_pObject) {
    Tcl_IncrRefCount(m_pObject);
}

CTCLObject& CTCLObject::operator=(const CTCLObject& other) {
    // Take the new reference first: other may hold the same value.
    Tcl_IncrRefCount(other.m_pObject);
    Tcl_DecrRefCount(m_pObject);
    m_pObject = other.m_pObject;
    CTCLInterpreterObject::operator=(other);
    return *this;
}

CTCLObject::~CTCLObject() {
    Tcl_DecrRefCount(m_pObject);
}

Tcl_Interp* CTCLObject::rawInterpreter() const {
    return getInterpreter()->getTclInterpreter();
}

// A value shared with other holders is replaced by a fresh one before it is
// set, so the others keep what they had.
void CTCLObject::makeWritableScalar() {
    if (Tcl_IsShared(m_pObject)) {
        Tcl_DecrRefCount(m_pObject);
        m_pObject = Tcl_NewObj();
        Tcl_IncrRefCount(m_pObject);
    }
}

// A shared list is duplicated before an element is appended.
void CTCLObject::makeWritableList() {
    if (Tcl_IsShared(m_pObject)) {
        Tcl_Obj* copy = Tcl_DuplicateObj(m_pObject);
        Tcl_IncrRefCount(copy);
        Tcl_DecrRefCount(m_pObject);
        m_pObject = copy;
    }
}

CTCLObject& CTCLObject::operator=(int value) {
    makeWritableScalar();
    Tcl_SetIntObj(m_pObject, value);
    return *this;
}

CTCLObject& CTCLObject::operator=(const char* value) {
    makeWritableScalar();
    Tcl_SetStringObj(m_pObject, value != nullptr ? value : "", -1);
    return *this;
}

CTCLObject& CTCLObject::operator=(const std::string& value) {
    makeWritableScalar();
    Tcl_SetStringObj(m_pObject, value.data(), static_cast<int>(value.size()));
    return *this;
}

CTCLObject& CTCLObject::operator=(double value) {
    makeWritableScalar();
    Tcl_SetDoubleObj(m_pObject, value);
    return *this;
}

namespace {

// Converts with one of Tcl's Get...FromObj calls; a failure throws with the
// interpreter's message and the given action text.
template <typename Value>
Value convert(CTCLInterpreter* pInterp, Tcl_Obj* pObject,
              int (*getFromObj)(Tcl_Interp*, Tcl_Obj*, Value*), const char* action) {
    Value value{};
    const int status = getFromObj(pInterp->getTclInterpreter(), pObject, &value);
    if (status != TCL_OK) throw CTCLException(pInterp, status, action);
    return value;
}

}  // namespace

CTCLObject::operator int() {
    return convert<int>(getInterpreter(), m_pObject, Tcl_GetIntFromObj,
                        "CTCLObject::operator int - Conversion to int failed");
}

CTCLObject::operator double() {
    return convert<double>(getInterpreter(), m_pObject, Tcl_GetDoubleFromObj,
                           "CTCLObject::operator double - failed to parse as dbl.");
}

CTCLObject::operator bool() {
    return convert<int>(getInterpreter(), m_pObject, Tcl_GetBooleanFromObj,
                        "CTCLObject::operator bool - failed to parse as bool") != 0;
}

CTCLObject::operator std::string() const {
    int length = 0;
    const char* text = Tcl_GetStringFromObj(m_pObject, &length);
    return std::string(text, static_cast<std::size_t>(length));
}

CTCLObject& CTCLObject::operator+=(int element) {
    CTCLObject value;
    value = element;
    return appendElement(value.m_pObject);
}

CTCLObject& CTCLObject::operator+=(const char* element) {
    CTCLObject value;
    value = element;
    return appendElement(value.m_pObject);
}

CTCLObject& CTCLObject::operator+=(double element) {
    CTCLObject value;
    value = element;
    return appendElement(value.m_pObject);
}

CTCLObject& CTCLObject::operator+=(const CTCLObject& element) {
    // Keep the element alive across the copy on write below: it may be the
    // very value this wrapper holds.
    CTCLObject keep(element);
    return appendElement(keep.m_pObject);
}

// The list takes its own reference to the element.  A list cannot contain
// itself (its string form would never end), so appending a list to itself
// appends a copy of it.
CTCLObject& CTCLObject::appendElement(Tcl_Obj* element) {
    Tcl_Interp* pInterp = rawInterpreter();
    makeWritableList();
    if (element == m_pObject) element = Tcl_DuplicateObj(element);
    const int status = Tcl_ListObjAppendElement(pInterp, m_pObject, element);
    if (status != TCL_OK) {
        // The element was not taken; a duplicate made above is freed here.
        Tcl_IncrRefCount(element);
        Tcl_DecrRefCount(element);
        throw CTCLException(getInterpreter(), status, "CTCLObject::operator+=");
    }
    return *this;
}

std::vector<CTCLObject> CTCLObject::getListElements() {
    CTCLInterpreter* pInterp = getInterpreter();
    int count = 0;
    Tcl_Obj** elements = nullptr;
    const int status =
        Tcl_ListObjGetElements(pInterp->getTclInterpreter(), m_pObject, &count, &elements);
    if (status != TCL_OK) throw CTCLException(pInterp, status, "CTCLObject::getListElements");
    std::vector<CTCLObject> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        result.emplace_back(elements[i]);
        result.back().Bind(pInterp);
    }
    return result;
}

int CTCLObject::llength() {
    CTCLInterpreter* pInterp = getInterpreter();
    int length = 0;
    const int status = Tcl_ListObjLength(pInterp->getTclInterpreter(), m_pObject, &length);
    if (status != TCL_OK) throw CTCLException(pInterp, status, "CTCLObject::llength()");
    return length;
}

// An index outside the list gives an empty value, as Tcl's lindex does.
CTCLObject CTCLObject::lindex(int index) {
    CTCLInterpreter* pInterp = getInterpreter();
    Tcl_Obj* element = nullptr;
    const int status = Tcl_ListObjIndex(pInterp->getTclInterpreter(), m_pObject, index, &element);
    if (status != TCL_OK) throw CTCLException(pInterp, status, "CTCLObject::lindex");
    CTCLObject result;
    result.Bind(pInterp);
    if (element != nullptr && element != result.m_pObject) {
        Tcl_IncrRefCount(element);
        Tcl_DecrRefCount(result.m_pObject);
        result.m_pObject = element;
    }
    return result;
}
