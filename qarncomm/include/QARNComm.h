/*
 * QARNComm.h - the communication layer beneath wavecore.
 *
 * Register accesses, multi-accesses, block transfers and interrupt
 * operations over the links that reach a digitizer board (USB, optical
 * link through a PCI or PCIe card, VME behind a bridge).  Every operation
 * returns a status: 0 for success, a negative QARNComm_ErrorCode otherwise.
 *
 * This project ships a simulated link layer with virtual boards behind
 * these same names (libqarncomm-sim); wavecore loads it, or a site's
 * communication library, when the process first needs the link.
 */
#ifndef QARNCOMM_H
#define QARNCOMM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exported by a communication library.  A program that provides these
 * operations itself (wavecore forwards them to the library it loads) may
 * define QARNCOMM_API before including this header. */
#ifndef QARNCOMM_API
#if defined(__GNUC__)
#define QARNCOMM_API __attribute__((visibility("default")))
#else
#define QARNCOMM_API
#endif
#endif

/* Link types. */
typedef enum QARNComm_ConnectionType {
    QARNComm_USB = 0,
    QARNComm_OpticalLink = 1
} QARNComm_ConnectionType;

/* Statuses returned by every operation. */
typedef enum QARNComm_ErrorCode {
    QARNComm_Success = 0,
    QARNComm_BusError = -1,
    QARNComm_CommError = -2,
    QARNComm_GenericError = -3,
    QARNComm_InvalidParam = -4,
    QARNComm_InvalidLinkType = -5,
    QARNComm_InvalidHandle = -6,
    QARNComm_Timeout = -7,
    QARNComm_OpenFailed = -8,
    QARNComm_TooManyDevices = -9,
    QARNComm_AlreadyOpen = -10,
    QARNComm_NotSupported = -11,
    QARNComm_Terminated = -13 /* block transfer ended by the board */
} QARNComm_ErrorCode;

/* Items of QARNComm_Info. */
enum { QARNComm_InfoVmeBridgeHandle = 5 };

QARNCOMM_API int QARNComm_OpenDevice(int linkType, int linkNumber, int node,
                                     uint32_t vmeBaseAddress, int* handle);
QARNCOMM_API int QARNComm_CloseDevice(int handle);

QARNCOMM_API int QARNComm_Read32(int handle, uint32_t address, uint32_t* value);
QARNCOMM_API int QARNComm_Write32(int handle, uint32_t address, uint32_t value);
QARNCOMM_API int QARNComm_Read16(int handle, uint32_t address, uint16_t* value);
QARNCOMM_API int QARNComm_Write16(int handle, uint32_t address, uint16_t value);

/* count accesses in array order; statuses[i] receives the status of access
 * i; the result is 0 when all succeeded, else the first failing status. */
QARNCOMM_API int QARNComm_MultiRead32(int handle, const uint32_t* addresses, int count,
                                      uint32_t* values, int* statuses);
QARNCOMM_API int QARNComm_MultiWrite32(int handle, const uint32_t* addresses, int count,
                                       const uint32_t* values, int* statuses);
QARNCOMM_API int QARNComm_MultiRead16(int handle, const uint32_t* addresses, int count,
                                      uint16_t* values, int* statuses);
QARNCOMM_API int QARNComm_MultiWrite16(int handle, const uint32_t* addresses, int count,
                                       const uint16_t* values, int* statuses);

/* Block transfer of the board's output memory.  maxSize is in bytes, count
 * is returned in 32-bit words.  QARNComm_Terminated: the board ended the
 * transfer; count still holds the words of this call. */
QARNCOMM_API int QARNComm_MBLTRead(int handle, uint32_t address, void* buffer, int maxSize,
                                   int* count);

QARNCOMM_API int QARNComm_IRQEnable(int handle);
QARNCOMM_API int QARNComm_IRQDisable(int handle);
/* Waits up to timeout milliseconds for the board's interrupt. */
QARNCOMM_API int QARNComm_IRQWait(int handle, uint32_t timeout);
QARNCOMM_API int QARNComm_IACKCycle(int handle, int level, int32_t* vector);

/* VME interrupts of the bridge at (linkType, linkNumber, node). */
QARNCOMM_API int QARNComm_VMEIRQWait(int linkType, int linkNumber, int node, uint8_t levelMask,
                                     uint32_t timeout, int* vmeHandle);
QARNCOMM_API int QARNComm_VMEIRQCheck(int vmeHandle, uint8_t* mask);
QARNCOMM_API int QARNComm_VMEIACKCycle32(int vmeHandle, uint8_t level, uint32_t* vector);

/* Item QARNComm_InfoVmeBridgeHandle writes the 32-bit handle of the VME
 * bridge through which the board is reached. */
QARNCOMM_API int QARNComm_Info(int handle, int item, void* destination);

#ifdef __cplusplus
}
#endif

#endif /* QARNCOMM_H */
