// CTCLMutex: a Tcl mutex, created on first use; Synchronize holds one for
// the lifetime of a scope.
#pragma once

#include <tcl.h>

class CTCLMutex {
  public:
    CTCLMutex() = default;
    CTCLMutex(const CTCLMutex&) = delete;
    CTCLMutex& operator=(const CTCLMutex&) = delete;
    virtual ~CTCLMutex();

    void acquire();
    void release();

  private:
    Tcl_Mutex m_Mutex = nullptr;
};

class Synchronize {
  public:
    explicit Synchronize(CTCLMutex& mutex) : m_pMutex(&mutex) { m_pMutex->acquire(); }
    Synchronize(const Synchronize&) = delete;
    Synchronize& operator=(const Synchronize&) = delete;
    virtual ~Synchronize() { m_pMutex->release(); }

  private:
    CTCLMutex* m_pMutex;
};
