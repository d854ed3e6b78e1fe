/*
 * comm_link.h - the communication library a process uses, chosen when the
 * link is first needed.
 *
 * wavecore is linked against no communication library.  It calls the
 * QARNComm_ operations through forwarders (comm_calls.cpp) that reach the
 * library loaded here: the project's simulated link layer, or a site's
 * communication library given at build time or by the WAVECORE_LINK
 * environment variable.  wavebind, which talks to the communication library
 * directly for the Holly flash, forwards through the same loaded library.
 */
#ifndef WAVECORE_COMM_LINK_H
#define WAVECORE_COMM_LINK_H

#include <stdint.h>

#include "wavecore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every operation of the communication layer, each returning a status: name (after
 * QARNComm_), parameter list and argument list. */
#define WAVECORE_COMM_OPERATIONS(X)                                                               \
    X(OpenDevice, (int linkType, int linkNumber, int node, uint32_t vmeBaseAddress, int* handle), \
      (linkType, linkNumber, node, vmeBaseAddress, handle))                                       \
    X(CloseDevice, (int handle), (handle))                                                        \
    X(Read32, (int handle, uint32_t address, uint32_t* value), (handle, address, value))          \
    X(Write32, (int handle, uint32_t address, uint32_t value), (handle, address, value))          \
    X(Read16, (int handle, uint32_t address, uint16_t* value), (handle, address, value))          \
    X(Write16, (int handle, uint32_t address, uint16_t value), (handle, address, value))          \
    X(MultiRead32,                                                                                \
      (int handle, const uint32_t* addresses, int count, uint32_t* values, int* statuses),        \
      (handle, addresses, count, values, statuses))                                               \
    X(MultiWrite32,                                                                               \
      (int handle, const uint32_t* addresses, int count, const uint32_t* values, int* statuses),  \
      (handle, addresses, count, values, statuses))                                               \
    X(MultiRead16,                                                                                \
      (int handle, const uint32_t* addresses, int count, uint16_t* values, int* statuses),        \
      (handle, addresses, count, values, statuses))                                               \
    X(MultiWrite16,                                                                               \
      (int handle, const uint32_t* addresses, int count, const uint16_t* values, int* statuses),  \
      (handle, addresses, count, values, statuses))                                               \
    X(MBLTRead, (int handle, uint32_t address, void* buffer, int maxSize, int* count),            \
      (handle, address, buffer, maxSize, count))                                                  \
    X(IRQEnable, (int handle), (handle))                                                          \
    X(IRQDisable, (int handle), (handle))                                                         \
    X(IRQWait, (int handle, uint32_t timeout), (handle, timeout))                                 \
    X(IACKCycle, (int handle, int level, int32_t* vector), (handle, level, vector))               \
    X(VMEIRQWait,                                                                                 \
      (int linkType, int linkNumber, int node, uint8_t levelMask, uint32_t timeout,               \
       int* vmeHandle),                                                                           \
      (linkType, linkNumber, node, levelMask, timeout, vmeHandle))                                \
    X(VMEIRQCheck, (int vmeHandle, uint8_t* mask), (vmeHandle, mask))                             \
    X(VMEIACKCycle32, (int vmeHandle, uint8_t level, uint32_t* vector),                           \
      (vmeHandle, level, vector))                                                                 \
    X(Info, (int handle, int item, void* destination), (handle, item, destination))

/* The operations of the loaded library.  When no library could be loaded
 * they answer as a link that reaches nothing: opens fail with "open failed",
 * everything else with "invalid handle". */
typedef struct WavecoreCommLink {
#define WAVECORE_COMM_POINTER(name, params, args) int(*name) params;
    WAVECORE_COMM_OPERATIONS(WAVECORE_COMM_POINTER)
#undef WAVECORE_COMM_POINTER
} WavecoreCommLink;

/* The process's communication library, loaded on the first call. */
WAVECORE_API const WavecoreCommLink* COMMON_CommLink(void);

#ifdef __cplusplus
}
#endif

#endif /* WAVECORE_COMM_LINK_H */
