/*
 * Maps generated names to integer handles, with one inner map per namespace, so a name is found
 * only under the namespace it was created in. Creation makes a missing namespace itself; deletion
 * reports failure by throwing a string, lookup by returning a negative code.
 */
#include "HandleRegistry.h"

CHandleRegistry& CHandleRegistry::instance() {
    static CHandleRegistry* registry = new CHandleRegistry;
    return *registry;
}

void CHandleRegistry::createNamespace(const std::string& nameSpace) {
    if (m_Namespaces.count(nameSpace) != 0)
        throw std::string("Duplicate handle namespace creation attempted: ") + nameSpace;
    // operator[] inserts the empty name map, which is all this statement is for.
    m_Namespaces[nameSpace];
}

std::string CHandleRegistry::createHandle(const std::string& nameSpace, const std::string& prefix,
                                          int value) {
    try {
        createNamespace(nameSpace);
    } catch (const std::string&) {
        // The namespace exists already: its names are kept.
    }
    // With the counter at 4, prefix "a" gives "a_4", and the next handle ends in _5 whatever its
    // namespace.
    const std::string name = prefix + "_" + std::to_string(m_Counter);
    m_Namespaces[nameSpace][name] = value;
    ++m_Counter;
    return name;
}

void CHandleRegistry::deleteHandle(const std::string& nameSpace, const std::string& name) {
    auto names = m_Namespaces.find(nameSpace);
    if (names == m_Namespaces.end())
        throw "No such namespace in delete: " + nameSpace + "::" + name;
    // The namespace stays when its last name goes, so later lookups return kNoSuchHandle, not
    // kNoSuchNamespace.
    if (names->second.erase(name) == 0)
        throw "No such handle to delete: " + nameSpace + "::" + name;
}

int CHandleRegistry::findHandle(const std::string& nameSpace, const std::string& name) const {
    auto names = m_Namespaces.find(nameSpace);
    if (names == m_Namespaces.end()) return kNoSuchNamespace;
    auto entry = names->second.find(name);
    if (entry == names->second.end()) return kNoSuchHandle;
    return entry->second;
}
