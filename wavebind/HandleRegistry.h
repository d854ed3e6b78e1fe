// CHandleRegistry: names for library handles, grouped in namespaces.  Names
// are formed from a prefix and a creation counter shared by all namespaces,
// so a name is never given twice in a process, even after its handle was
// closed: a script holding a stale name gets an error, never another board.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CHandleRegistry {
  public:
    static constexpr int kNoSuchNamespace = -1;
    static constexpr int kNoSuchHandle = -2;

    // The process-wide registry, created on first use and never destroyed.
    static CHandleRegistry& instance();

    // Stores value under prefix_<counter> and returns the name.
    std::string createHandle(const std::string& nameSpace, const std::string& prefix, int value);
    void deleteHandle(const std::string& nameSpace, const std::string& name);
    // The stored value, kNoSuchNamespace or kNoSuchHandle.
    int findHandle(const std::string& nameSpace, const std::string& name) const;

  private:
    void createNamespace(const std::string& nameSpace);

    std::map<std::string, std::map<std::string, int>> m_Namespaces;
    uint64_t m_Counter = 0;
};
