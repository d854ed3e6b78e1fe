/*
 * wavecore_family.h - the lower layer of wavecore: register helpers shared
 * by every family and the per-family functions behind the QARN_DGTZ_ entry
 * points.  Family functions check their own ranges but not the board handle
 * (the entry points do); they return the raw status of a failing register
 * access or a result code, as each documents.
 */
#ifndef WAVECORE_FAMILY_H
#define WAVECORE_FAMILY_H

#include "wavecore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Shared helpers                                                      */

/* Communication status -> result code. */
WAVECORE_API int COMMON_TraslateErrorCode(int status);
/* 0 for an open board's handle, -5 otherwise. */
WAVECORE_API int COMMON_CheckHandle(int handle);

/* One locked 32-bit access; raw communication status. */
WAVECORE_API int COMMON_Read32(int handle, uint32_t address, uint32_t* value);
WAVECORE_API int COMMON_Write32(int handle, uint32_t address, uint32_t value);
/* Read-modify-write: -10 when the read fails, -11 when the write fails. */
WAVECORE_API int COMMON_SetRegisterBitMask(int handle, uint32_t address, uint32_t mask);
WAVECORE_API int COMMON_ClearRegisterBitMask(int handle, uint32_t address, uint32_t mask);
/* Writes (data & mask) | (old & ~mask); raw status of the failing access. */
WAVECORE_API int COMMON_WriteRegisterBitMask(int handle, uint32_t address, uint32_t data,
                                             uint32_t mask);
/* Polls until every bit of mask reads as level (0 or 1): 0, the translated
 * read failure, or -18 after 800 polls 1 ms apart. */
WAVECORE_API int COMMON_WaitBITStatus(int handle, uint32_t address, uint32_t mask, int level);
WAVECORE_API int COMMON_WaitSPIFree(int handle, uint32_t group);
WAVECORE_API int COMMON_WriteSPIRegister(int handle, uint32_t group, uint32_t spiAddress,
                                         uint32_t data);
WAVECORE_API int COMMON_ReadSPIRegister(int handle, uint32_t group, uint32_t spiAddress,
                                        uint32_t* data);
WAVECORE_API uint32_t COMMON_GetChannelAddress(uint32_t base, uint32_t channel);
WAVECORE_API int COMMON_GetNumberOfBits(uint32_t value);

WAVECORE_API int COMMON_GetInfo(int handle, BoardInfo* info);
WAVECORE_API int COMMON_GetFWRel(const BoardInfo* info, int* major, int* minor);
WAVECORE_API int COMMON_SupportDESMode(int handle);
WAVECORE_API int COMMON_ValidateBitMask(int handle, uint32_t mask);
WAVECORE_API int COMMON_GetChannelEnableMask(int handle, uint32_t* mask);

WAVECORE_API int COMMON_FreeUINT16Event(UINT16Event** event);
WAVECORE_API int COMMON_FreeUINT8Event(UINT8Event** event);
WAVECORE_API int COMMON_FreeHollyEvent(HollyEvent** event);

WAVECORE_API void dsleep(int milliseconds);
WAVECORE_API void lock(pthread_mutex_t* mutex);
WAVECORE_API void unlock(pthread_mutex_t* mutex);

/* Serial flash page access. */
WAVECORE_API int ReadFlashPage(FlashDescriptor* flash, uint8_t* buffer, int page);
WAVECORE_API int WriteFlashPage(FlashDescriptor* flash, const uint8_t* data, int page);

/* ------------------------------------------------------------------ */
/* Record length, post-trigger, buffers and events                     */

#define WAVECORE_DECLARE_ACQUISITION_FAMILY(Family)                             \
    WAVECORE_API int Family##_SetRecordLength(int handle, uint32_t samples);    \
    WAVECORE_API int Family##_GetRecordLength(int handle, uint32_t* samples);   \
    WAVECORE_API int Family##_SetPostTriggerSize(int handle, uint8_t percent);  \
    WAVECORE_API int Family##_GetPostTriggerSize(int handle, uint8_t* percent); \
    WAVECORE_API int Family##_AllocateEvent(int handle, void** event);          \
    WAVECORE_API int Family##_DecodeEvent(int handle, const char* event, void** record);

WAVECORE_DECLARE_ACQUISITION_FAMILY(Alder)
WAVECORE_DECLARE_ACQUISITION_FAMILY(Birch)
WAVECORE_DECLARE_ACQUISITION_FAMILY(Cedar)
WAVECORE_DECLARE_ACQUISITION_FAMILY(Ebony)
WAVECORE_DECLARE_ACQUISITION_FAMILY(Fir)
WAVECORE_DECLARE_ACQUISITION_FAMILY(Hazel)
WAVECORE_DECLARE_ACQUISITION_FAMILY(Holly)
WAVECORE_DECLARE_ACQUISITION_FAMILY(Myrtle)
WAVECORE_DECLARE_ACQUISITION_FAMILY(Olive)

/* Readout buffer size in bytes (computed only). Myrtle's serves Olive. */
WAVECORE_API int Alder_MallocReadoutBuffer(int handle, uint32_t* bytes);
WAVECORE_API int Birch_MallocReadoutBuffer(int handle, uint32_t* bytes);
WAVECORE_API int Cedar_MallocReadoutBuffer(int handle, uint32_t* bytes);
WAVECORE_API int Ebony_MallocReadoutBuffer(int handle, uint32_t* bytes);
WAVECORE_API int Fir_MallocReadoutBuffer(int handle, uint32_t* bytes);
WAVECORE_API int Hazel_MallocReadoutBuffer(int handle, uint32_t* bytes);
WAVECORE_API int Holly_MallocReadoutBuffer(int handle, uint32_t* bytes);
WAVECORE_API int Myrtle_MallocReadoutBuffer(int handle, uint32_t* bytes);

WAVECORE_API int Alder_SetEventPackaging(int handle, int mode);
WAVECORE_API int Alder_GetEventPackaging(int handle, int* mode);

/* ------------------------------------------------------------------ */
/* Channel settings                                                    */

WAVECORE_API int Cedar_SetChannelEnableMask(int handle, uint32_t mask);
WAVECORE_API int Cedar_SetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t value);
WAVECORE_API int Cedar_GetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t* value);
WAVECORE_API int Cedar_SetZeroSuppressionMode(int handle, QARN_DGTZ_ZS_Mode mode);
WAVECORE_API int Cedar_SetChannelSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask);
WAVECORE_API int Cedar_GetChannelSelfTrigger(int handle, uint32_t channel,
                                             QARN_DGTZ_TriggerMode* mode);
WAVECORE_API int Cedar_SetChannelDCOffset(int handle, uint32_t channel, uint32_t value);
WAVECORE_API int Cedar_GetChannelDCOffset(int handle, uint32_t channel, uint32_t* value);
WAVECORE_API int Cedar_SetChannelZSParams(int handle, uint32_t channel,
                                          QARN_DGTZ_ThresholdWeight weight, int32_t threshold,
                                          int32_t samples);
WAVECORE_API int Cedar_GetChannelZSParams(int handle, uint32_t channel,
                                          QARN_DGTZ_ThresholdWeight* weight, int32_t* threshold,
                                          int32_t* samples);
WAVECORE_API int Cedar_SetAnalogMonitor(int handle, QARN_DGTZ_AnalogMonitorOutputMode mode);
WAVECORE_API int Cedar_GetAnalogMonitor(int handle, QARN_DGTZ_AnalogMonitorOutputMode* mode);
WAVECORE_API int Cedar_SetAnalogInspectionMonParams(
    int handle, uint32_t channelMask, uint32_t offset, QARN_DGTZ_AnalogMonitorMagnify magnify,
    QARN_DGTZ_AnalogMonitorInspectorInverter inverter);
WAVECORE_API int Cedar_GetAnalogInspectionMonParams(
    int handle, uint32_t* channelMask, uint32_t* offset, QARN_DGTZ_AnalogMonitorMagnify* magnify,
    QARN_DGTZ_AnalogMonitorInspectorInverter* inverter);

WAVECORE_API int Birch_SetZeroSuppressionMode(int handle, QARN_DGTZ_ZS_Mode mode);
WAVECORE_API int Birch_SetAnalogMonitor(int handle, QARN_DGTZ_AnalogMonitorOutputMode mode);
WAVECORE_API int Birch_GetAnalogMonitor(int handle, QARN_DGTZ_AnalogMonitorOutputMode* mode);

WAVECORE_API int Fir_SetChannelEnableMask(int handle, uint32_t mask);
WAVECORE_API int Fir_SetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t value);
WAVECORE_API int Fir_GetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t* value);
WAVECORE_API int Fir_SetChannelDCOffset(int handle, uint32_t channel, uint32_t value);
WAVECORE_API int Fir_GetChannelDCOffset(int handle, uint32_t channel, uint32_t* value);
WAVECORE_API int Fir_SetChannelZSParams(int handle, uint32_t channel,
                                        QARN_DGTZ_ThresholdWeight weight, int32_t threshold,
                                        int32_t samples);
WAVECORE_API int Fir_GetChannelZSParams(int handle, uint32_t channel,
                                        QARN_DGTZ_ThresholdWeight* weight, int32_t* threshold,
                                        int32_t* samples);
WAVECORE_API int Fir_SetChannelSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask);
WAVECORE_API int Fir_GetChannelSelfTrigger(int handle, uint32_t channel,
                                           QARN_DGTZ_TriggerMode* mode);

WAVECORE_API int Ebony_SetChannelSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask);
WAVECORE_API int Ebony_GetChannelSelfTrigger(int handle, uint32_t channel,
                                             QARN_DGTZ_TriggerMode* mode);

WAVECORE_API int Hazel_SetGroupEnableMask(int handle, uint32_t mask);
WAVECORE_API int Hazel_SetGroupTriggerThreshold(int handle, uint32_t group, uint32_t value);
WAVECORE_API int Hazel_GetGroupTriggerThreshold(int handle, uint32_t group, uint32_t* value);
WAVECORE_API int Hazel_SetGroupTriggerMask(int handle, uint32_t group, uint32_t mask);
WAVECORE_API int Hazel_GetGroupTriggerMask(int handle, uint32_t group, uint32_t* mask);
WAVECORE_API int Hazel_SetGroupSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask);
WAVECORE_API int Hazel_GetGroupSelfTrigger(int handle, uint32_t group, QARN_DGTZ_TriggerMode* mode);
WAVECORE_API int Hazel_SetGroupDCOffset(int handle, uint32_t group, uint32_t value);
WAVECORE_API int Hazel_GetGroupDCOffset(int handle, uint32_t group, uint32_t* value);
WAVECORE_API int Hazel_SetDecimationFactor(int handle, uint16_t factor);
WAVECORE_API int Hazel_GetDecimationFactor(int handle, uint16_t* factor);

WAVECORE_API int Olive_SetChannelDCOffset(int handle, uint32_t channel, uint32_t value);
WAVECORE_API int Olive_GetChannelDCOffset(int handle, uint32_t channel, uint32_t* value);
WAVECORE_API int Olive_SetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t value);
WAVECORE_API int Olive_GetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t* value);
WAVECORE_API int Olive_SetChannelSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask);
WAVECORE_API int Olive_GetChannelSelfTrigger(int handle, uint32_t channel,
                                             QARN_DGTZ_TriggerMode* mode);

/* ------------------------------------------------------------------ */
/* Holly boards                                                        */

WAVECORE_API int Holly_SetChannelDCOffset(int handle, uint32_t channel, uint32_t value);
WAVECORE_API int Holly_GetChannelDCOffset(int handle, uint32_t channel, uint32_t* value);
WAVECORE_API int Holly_SetOutputSignalMode(int handle, int mode);
WAVECORE_API int Holly_GetOutputSignalMode(int handle, int* mode);
WAVECORE_API int Holly_SetGroupFastTriggerThreshold(int handle, uint32_t group, uint32_t value);
WAVECORE_API int Holly_GetGroupFastTriggerThreshold(int handle, uint32_t group, uint32_t* value);
WAVECORE_API int Holly_SetGroupFastTriggerDCOffset(int handle, uint32_t group, uint32_t value);
WAVECORE_API int Holly_GetGroupFastTriggerDCOffset(int handle, uint32_t group, uint32_t* value);

/* Reads the correction table of one group and frequency code from the
 * group's flash, holding the board lock for each page: 0, -3 for a group or
 * code out of range, -28 for a failed or timed-out flash access. */
WAVECORE_API int Holly_LoadCorrectionTables(int handle, DRS4CorrectionTable* table, uint32_t group,
                                            int frequency);

/* The correction tables a Holly decoder applies: tables[g][F] serves group g
 * at frequency code F; a null entry leaves such groups uncorrected. */
typedef struct DRS4CorrectionSet {
    const DRS4CorrectionTable* tables[QARN_DGTZ_HOLLY_GROUPS][3];
} DRS4CorrectionSet;

/* Holly_DecodeEvent with the caller's tables instead of the board's
 * (corrections null: no correction).  Needs no board. */
WAVECORE_API int Holly_DecodeEventCorrected(const char* event, const DRS4CorrectionSet* corrections,
                                            void** record);

/* ------------------------------------------------------------------ */
/* Zero-length-encoding firmware of Myrtle                             */

/* Record length in samples: 0, -1 for a failed write, -3 for a length no
 * buffer organisation holds (nothing written). */
WAVECORE_API int Myrtle_ZLE_SetRecordLength(int handle, uint32_t samples);
/* 8 x the custom size of channel 0: 0, the raw status of a failed read, or
 * -2 for a register value that describes no 32-bit length. */
WAVECORE_API int Myrtle_ZLE_GetRecordLength(int handle, uint32_t* samples);
/* Allocates a readout buffer for the current settings: 0, -1 (settings not
 * readable), -2 (size 0) or -22.  Freed by QARN_DGTZ_FreeReadoutBuffer. */
WAVECORE_API int Myrtle_ZLE_MallocReadoutBuffer(int handle, char** buffer, uint32_t* size);
WAVECORE_API int Myrtle_ZLE_GetEvents(char* buffer, uint32_t bufferSize,
                                      ZLEEvent* events[QARN_DGTZ_ZLE_CHANNELS],
                                      uint32_t counts[QARN_DGTZ_ZLE_CHANNELS]);
WAVECORE_API int Myrtle_ZLE_MallocEvents(int handle, ZLEEvent* events[QARN_DGTZ_ZLE_CHANNELS],
                                         uint32_t* allocatedBytes);
WAVECORE_API int Myrtle_ZLE_FreeEvents(ZLEEvent* events[QARN_DGTZ_ZLE_CHANNELS]);
WAVECORE_API int Myrtle_ZLE_MallocWaveforms(int handle, ZLEWaveform** waveform,
                                            uint32_t* allocatedBytes);
WAVECORE_API int Myrtle_ZLE_FreeWaveforms(ZLEWaveform** waveform);
WAVECORE_API int Myrtle_ZLE_DecodeWaveforms(const ZLEEvent* event, ZLEWaveform* waveform);
WAVECORE_API int Myrtle_ZLE_SetParameters(int handle, uint32_t channelMask,
                                          const ZLEParams* params);

/* ------------------------------------------------------------------ */
/* Calibration, DES switching, initialisation                          */

WAVECORE_API int Ebony_Calibrate(int handle);
WAVECORE_API int Myrtle_Calibrate(int handle, int channels);
WAVECORE_API int Olive_Calibrate(int handle, int channels);
WAVECORE_API int Fir_Calibrate(int handle, int channels);
WAVECORE_API int Olive_LoadADCCalibrationData(int handle);
WAVECORE_API int Fir_SetDESMode(int handle, int mode);
WAVECORE_API int Myrtle_SetDESMode(int handle, int mode);
WAVECORE_API int Ebony_InitRoutine(int handle);
WAVECORE_API int Olive_InitRoutine(int handle);

/* ------------------------------------------------------------------ */
/* Pulse-processing firmware                                           */

/* Readout-buffer sizes of DPP aggregates, in bytes; every failing call
 * returns its code. */
WAVECORE_API int COMMON_GetNumSamplesInWord(int handle, uint32_t* samples);
WAVECORE_API int COMMON_GetEventSize(int handle, uint32_t channel, uint32_t* bytes);
WAVECORE_API int COMMON_GetChannelAggrSize(int handle, uint32_t channel, uint32_t* bytes);
WAVECORE_API int COMMON_GetMaxBoardAggrSize(int handle, uint32_t* bytes);
WAVECORE_API int COMMON_MallocReadoutBuffer(int handle, uint32_t* bytes);

/* The aggregation planner in its four variants, and the events per aggregate
 * and bytes per block transfer the event lists are sized for. */
WAVECORE_API int AlderDPP_PSD_SetDPPEventAggregation(int handle, int32_t events, int32_t maxSize);
WAVECORE_API int MyrtleDPP_PSD_SetDPPEventAggregation(int handle, int32_t events, int32_t maxSize);
WAVECORE_API int EbonyDPP_PSD_SetDPPEventAggregation(int handle, int32_t events, int32_t maxSize);
WAVECORE_API int CedarDPP_PHA_SetDPPEventAggregation(int handle, int32_t events, int32_t maxSize);
WAVECORE_API int AlderDPP_PSD_GetDPPEventAggregation(int handle, uint32_t* eventsPerAggregate,
                                                     uint32_t* bytesPerTransfer);
WAVECORE_API int CedarDPP_PHA_GetDPPEventAggregation(int handle, uint32_t* eventsPerAggregate,
                                                     uint32_t* bytesPerTransfer);

/* Event lists (DPP_PSD_Event) and waveform records of the PSD (and CI)
 * firmware. */
WAVECORE_API int AlderDPP_PSD_MallocDPPEvents(int handle, void** events, uint32_t* allocatedSize);
WAVECORE_API int AlderDPP_PSD_FreeDPPEvents(int handle, void** events);
WAVECORE_API int EbonyDPP_PSD_MallocDPPWaveforms(int handle, void** waveforms,
                                                 uint32_t* allocatedSize);
WAVECORE_API int EbonyDPP_PSD_FreeDPPWaveforms(int handle, void* waveforms);

/* PSD parameters, record length (per channel; a channel beyond the board's
 * sets every channel) and pre-trigger. */
WAVECORE_API int AlderDPP_PSD_SetDPPParameters(int handle, uint32_t channelMask,
                                               const DPP_PSD_Params* params);
WAVECORE_API int EbonyDPP_PSD_SetDPPParameters(int handle, uint32_t channelMask,
                                               const DPP_PSD_Params* params);
WAVECORE_API int MyrtleDPP_PSD_SetDPPParameters(int handle, uint32_t channelMask,
                                                const DPP_PSD_Params* params);
WAVECORE_API int AlderDPP_PSD_SetRecordLength(int handle, uint32_t samples, uint32_t channel);
WAVECORE_API int EbonyDPP_PSD_SetRecordLength(int handle, uint32_t samples, uint32_t channel);
WAVECORE_API int MyrtleDPP_PSD_SetRecordLength(int handle, uint32_t samples, uint32_t channel);
WAVECORE_API int AlderDPP_PSD_GetRecordLength(int handle, uint32_t* samples, uint32_t channel);
WAVECORE_API int EbonyDPP_PSD_GetRecordLength(int handle, uint32_t* samples, uint32_t channel);
WAVECORE_API int MyrtleDPP_PSD_GetRecordLength(int handle, uint32_t* samples, uint32_t channel);
WAVECORE_API int AlderDPP_PSD_SetDPPPreTriggerSize(int handle, int32_t channel, uint32_t samples);
WAVECORE_API int EbonyDPP_PSD_SetDPPPreTriggerSize(int handle, int32_t channel, uint32_t samples);
WAVECORE_API int MyrtleDPP_PSD_SetDPPPreTriggerSize(int handle, int32_t channel, uint32_t samples);
WAVECORE_API int AlderDPP_PSD_GetDPPPreTriggerSize(int handle, int32_t channel, uint32_t* samples);
WAVECORE_API int EbonyDPP_PSD_GetDPPPreTriggerSize(int handle, int32_t channel, uint32_t* samples);
WAVECORE_API int MyrtleDPP_PSD_GetDPPPreTriggerSize(int handle, int32_t channel, uint32_t* samples);

/* Acquisition mode (every PSD family, Ebony PHA and Alder CI), pile-up
 * rejection and trigger mode.  The Myrtle pile-up and trigger-mode routines
 * return -17. */
WAVECORE_API int AlderDPP_PSD_SetDPPAcquisitionMode(int handle, DPPAcqMode mode,
                                                    DPPSaveParam param);
WAVECORE_API int AlderDPP_PSD_GetDPPAcquisitionMode(int handle, DPPAcqMode* mode,
                                                    DPPSaveParam* param);
WAVECORE_API int AlderDPP_PSD_SetPURRejectionEnabled(int handle, int32_t enabled);
WAVECORE_API int MyrtleDPP_PSD_SetPURRejectionEnabled(int handle, int32_t enabled);
WAVECORE_API int AlderDPP_PSD_SetDPPTriggerMode(int handle, int32_t mode);
WAVECORE_API int AlderDPP_PSD_GetDPPTriggerMode(int handle, int32_t* mode);
WAVECORE_API int MyrtleDPP_PSD_SetDPPTriggerMode(int handle, int32_t mode);
WAVECORE_API int MyrtleDPP_PSD_GetDPPTriggerMode(int handle, int32_t* mode);

/* Channel-aggregate decoders.  `aggregate` points at word 0 of a channel
 * aggregate of which `words` words are readable; the events go to `events`
 * (room for `capacity` of them).  Anything malformed, or more events than
 * fit, gives -21.  Ebony aggregates carry the events of a channel pair: the
 * even channel's go to `even`, the odd channel's to `odd`, and their numbers
 * to counts[0] and counts[1]. */
WAVECORE_API int AlderDPP_PSD_DecodeDPPAggregate(const uint32_t* aggregate, uint32_t words,
                                                 DPP_PSD_Event* events, uint32_t capacity,
                                                 int32_t* count);
WAVECORE_API int MyrtleDPP_PSD_DecodeDPPAggregate(const uint32_t* aggregate, uint32_t words,
                                                  DPP_PSD_Event* events, uint32_t capacity,
                                                  int32_t* count);
WAVECORE_API int EbonyDPP_PSD_DecodeDPPAggregate(const uint32_t* aggregate, uint32_t words,
                                                 DPP_PSD_Event* even, uint32_t evenCapacity,
                                                 DPP_PSD_Event* odd, uint32_t oddCapacity,
                                                 int32_t counts[2]);

/* The board-aggregate walk with each family's decoder. */
WAVECORE_API int AlderDPP_PSD_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize,
                                           void** events, int32_t* numEvents);
WAVECORE_API int EbonyDPP_PSD_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize,
                                           void** events, int32_t* numEvents);
WAVECORE_API int MyrtleDPP_PSD_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize,
                                            void** events, int32_t* numEvents);

/* The waveform of one event into a record from EbonyDPP_PSD_MallocDPPWaveforms:
 * 0, -21 for a malformed event, -19 when the event holds more samples than
 * the record's traces (those that fit are decoded). */
WAVECORE_API int AlderDPP_PSD_DecodeDPPWaveforms(const DPP_PSD_Event* event,
                                                 DPP_PSD_Waveforms* waveforms);
WAVECORE_API int EbonyDPP_PSD_DecodeDPPWaveforms(const DPP_PSD_Event* event,
                                                 DPP_PSD_Waveforms* waveforms);
WAVECORE_API int MyrtleDPP_PSD_DecodeDPPWaveforms(const DPP_PSD_Event* event,
                                                  DPP_PSD_Waveforms* waveforms);

/* Readout buffer sizes: the common DPP size (Alder, Myrtle, Olive) and
 * Ebony's own (PSD and PHA). */
WAVECORE_API int AlderDPP_PSD_MallocReadoutBuffer(int handle, uint32_t* bytes);
WAVECORE_API int EbonyDPP_PSD_MallocReadoutBuffer(int handle, uint32_t* bytes);

/* ------------------------------------------------------------------ */
/* PHA firmware: Cedar-based boards (Cedar, Poplar, Spruce) and Ebony      */

/* Parameters: every selected channel's registers are written; the result is
 * the first failure, -3 for a time unit, normalisation factor or filter
 * time that cannot be written. */
WAVECORE_API int CedarDPP_PHA_SetDPPParameters(int handle, uint32_t channelMask,
                                               const DPP_PHA_Params* params);
WAVECORE_API int EbonyDPP_PHA_SetDPPParameters(int handle, uint32_t channelMask,
                                               const DPP_PHA_Params* params);
/* One record length for every channel; it also sets the buffer
 * organisation. */
WAVECORE_API int CedarDPP_PHA_SetRecordLength(int handle, uint32_t samples);
WAVECORE_API int CedarDPP_PHA_GetRecordLength(int handle, uint32_t* samples);
WAVECORE_API int CedarDPP_PHA_SetDPPPreTriggerSize(int handle, int32_t channel, uint32_t samples);
WAVECORE_API int CedarDPP_PHA_GetDPPPreTriggerSize(int handle, int32_t channel, uint32_t* samples);
WAVECORE_API int CedarDPP_PHA_SetAcquisitionMode(int handle, DPPAcqMode mode, DPPSaveParam param);
WAVECORE_API int CedarDPP_PHA_GetAcquisitionMode(int handle, DPPAcqMode* mode,
                                                 DPPSaveParam* param);
WAVECORE_API int CedarDPP_PHA_MallocReadoutBuffer(int handle, uint32_t* bytes);

/* Event lists of DPP_PHA_Event and waveform records of DPP_PHA_Waveforms. */
WAVECORE_API int CedarDPP_PHA_MallocDPPEvents(int handle, void** events, uint32_t* allocatedSize);
WAVECORE_API int EbonyDPP_PHA_MallocDPPEvents(int handle, void** events, uint32_t* allocatedSize);
WAVECORE_API int CedarDPP_PHA_FreeDPPEvents(int handle, void** events);
WAVECORE_API int EbonyDPP_PHA_FreeDPPEvents(int handle, void** events);
WAVECORE_API int CedarDPP_PHA_MallocDPPWaveforms(int handle, void** waveforms,
                                                 uint32_t* allocatedSize);
WAVECORE_API int EbonyDPP_PHA_MallocDPPWaveforms(int handle, void** waveforms,
                                                 uint32_t* allocatedSize);
WAVECORE_API int CedarDPP_PHA_FreeDPPWaveforms(int handle, void* waveforms);
WAVECORE_API int EbonyDPP_PHA_FreeDPPWaveforms(int handle, void* waveforms);

/* Events.  The Cedar decoder extends the time tags with the board's
 * roll-over counters, which carry over from one call to the next (they are
 * updated only by a call that succeeds).  The Ebony channel-aggregate
 * decoder takes its arguments as EbonyDPP_PSD_DecodeDPPAggregate does. */
WAVECORE_API int CedarDPP_PHA_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize,
                                           void** events, int32_t* numEvents);
WAVECORE_API int EbonyDPP_PHA_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize,
                                           void** events, int32_t* numEvents);
WAVECORE_API int EbonyDPP_PHA_DecodeDPPAggregate(const uint32_t* aggregate, uint32_t words,
                                                 DPP_PHA_Event* even, uint32_t evenCapacity,
                                                 DPP_PHA_Event* odd, uint32_t oddCapacity,
                                                 int32_t counts[2]);
/* 0, or -19 when the event holds more samples than the record's traces (those
 * that fit are decoded). */
WAVECORE_API int CedarDPP_PHA_DecodeDPPWaveforms(const DPP_PHA_Event* event,
                                                 DPP_PHA_Waveforms* waveforms);
WAVECORE_API int EbonyDPP_PHA_DecodeDPPWaveforms(const DPP_PHA_Event* event,
                                                 DPP_PHA_Waveforms* waveforms);

/* ------------------------------------------------------------------ */
/* CI firmware: Alder-based boards                                     */

WAVECORE_API int AlderDPP_CI_SetDPPParameters(int handle, uint32_t channelMask,
                                              const DPP_CI_Params* params);
WAVECORE_API int AlderDPP_CI_SetRecordLength(int handle, uint32_t samples);
WAVECORE_API int AlderDPP_CI_GetRecordLength(int handle, uint32_t* samples);
/* Only the board-wide pre-trigger exists: a channel of 0 or more is -13. */
WAVECORE_API int AlderDPP_CI_SetDPPPreTriggerSize(int handle, int32_t channel, uint32_t samples);
WAVECORE_API int AlderDPP_CI_GetDPPPreTriggerSize(int handle, int32_t channel, uint32_t* samples);
/* param must be 4, mode List or Mixed. */
WAVECORE_API int AlderDPP_CI_SetAcquisitionMode(int handle, DPPAcqMode mode, int32_t param);
WAVECORE_API int AlderDPP_CI_MallocDPPEvents(int handle, void** events, uint32_t* allocatedSize);
WAVECORE_API int AlderDPP_CI_FreeDPPEvents(int handle, void** events);
/* Arguments as AlderDPP_PSD_DecodeDPPAggregate. */
WAVECORE_API int AlderDPP_CI_DecodeDPPAggregate(const uint32_t* aggregate, uint32_t words,
                                                DPP_CI_Event* events, uint32_t capacity,
                                                int32_t* count);
WAVECORE_API int AlderDPP_CI_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize,
                                          void** events, int32_t* numEvents);
WAVECORE_API int AlderDPP_CI_DecodeDPPWaveforms(const DPP_CI_Event* event,
                                                DPP_PSD_Waveforms* waveforms);

/* ------------------------------------------------------------------ */
/* Virtual probes                                                       */

/* One trace at a time, by probe number. */
WAVECORE_API int CedarDPP_PHA_SetDPP_VirtualProbe(int handle, int32_t trace, int32_t probe);
WAVECORE_API int EbonyDPP_PHA_SetDPP_VirtualProbe(int handle, int32_t trace, int32_t probe);
WAVECORE_API int AlderDPP_PSD_SetDPP_VirtualProbe(int handle, int32_t trace, int32_t probe);
WAVECORE_API int MyrtleDPP_PSD_SetDPP_VirtualProbe(int handle, int32_t trace, int32_t probe);
WAVECORE_API int EbonyDPP_PSD_SetDPP_VirtualProbe(int handle, int32_t trace, int32_t probe);
WAVECORE_API int CedarDPP_PHA_GetDPP_VirtualProbe(int handle, int32_t trace, int32_t* probe);
WAVECORE_API int EbonyDPP_PHA_GetDPP_VirtualProbe(int handle, int32_t trace, int32_t* probe);
WAVECORE_API int AlderDPP_PSD_GetDPP_VirtualProbe(int handle, int32_t trace, int32_t* probe);
WAVECORE_API int MyrtleDPP_PSD_GetDPP_VirtualProbe(int handle, int32_t trace, int32_t* probe);
WAVECORE_API int EbonyDPP_PSD_GetDPP_VirtualProbe(int handle, int32_t trace, int32_t* probe);
/* probes: room for QARN_DGTZ_MAX_SUPPORTED_PROBES entries. */
WAVECORE_API int CedarDPP_PHA_GetDPP_SupportedVirtualProbes(int32_t trace, int32_t* probes,
                                                            int32_t* count);
WAVECORE_API int EbonyDPP_PHA_GetDPP_SupportedVirtualProbes(int32_t trace, int32_t* probes,
                                                            int32_t* count);
WAVECORE_API int AlderDPP_PSD_GetDPP_SupportedVirtualProbes(int32_t trace, int32_t* probes,
                                                            int32_t* count);
WAVECORE_API int MyrtleDPP_PSD_GetDPP_SupportedVirtualProbes(int32_t trace, int32_t* probes,
                                                             int32_t* count);
WAVECORE_API int EbonyDPP_PSD_GetDPP_SupportedVirtualProbes(int32_t trace, int32_t* probes,
                                                            int32_t* count);

/* The firmware's own codes, written as they are (-3 for codes outside their
 * fields, -29 for another firmware or a revision without the interface). */
WAVECORE_API int AlderDPP_PSD_SetVirtualProbe(int handle, int32_t mode, int32_t analog,
                                              int32_t digital1, int32_t digital2);
WAVECORE_API int AlderDPP_CI_SetVirtualProbe(int handle, int32_t mode, int32_t analog,
                                             int32_t digital1, int32_t digital2);
WAVECORE_API int EbonyDPP_PSD_SetVirtualProbe(int handle, int32_t mode, int32_t analog,
                                              int32_t digital1, int32_t digital2);
WAVECORE_API int MyrtleDPP_PSD_SetVirtualProbe(int handle, int32_t mode, int32_t analog,
                                               int32_t digital1, int32_t digital2);
WAVECORE_API int CedarDPP_PHA_SetVirtualProbe(int handle, int32_t mode, int32_t analog1,
                                              int32_t analog2, int32_t digital);
/* The Alder, Myrtle and CI getters are not implemented (-99). */
WAVECORE_API int EbonyDPP_PSD_GetVirtualProbe(int handle, int32_t* mode, int32_t* analog,
                                              int32_t* digital1, int32_t* digital2);
WAVECORE_API int AlderDPP_PSD_GetVirtualProbe(int handle, int32_t* mode, int32_t* analog,
                                              int32_t* digital1, int32_t* digital2);
WAVECORE_API int MyrtleDPP_PSD_GetVirtualProbe(int handle, int32_t* mode, int32_t* analog,
                                               int32_t* digital1, int32_t* digital2);
WAVECORE_API int AlderDPP_CI_GetVirtualProbe(int handle, int32_t* mode, int32_t* analog,
                                             int32_t* digital1, int32_t* digital2);
WAVECORE_API int CedarDPP_PHA_GetVirtualProbe(int handle, int32_t* mode, int32_t* analog1,
                                              int32_t* analog2, int32_t* digital);
/* Larch boards: SAM chips on piggy-back cards                         */

WAVECORE_API int Larch_SetRecordLength(int handle, uint32_t samples);
WAVECORE_API int Larch_GetRecordLength(int handle, uint32_t* samples);
WAVECORE_API int Larch_MallocReadoutBuffer(int handle, uint32_t* bytes);
/* *event receives a LarchEvent with arrays for the enabled groups. */
WAVECORE_API int Larch_AllocateEvent(int handle, void** event);
/* *record: a LarchEvent, or null to have one allocated for the event. */
WAVECORE_API int Larch_DecodeEvent(int handle, const char* event, void** record);
WAVECORE_API int FreeLarchEvent(LarchEvent** event);

WAVECORE_API int Larch_SetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t value);
WAVECORE_API int Larch_GetChannelTriggerThreshold(int handle, uint32_t channel, uint32_t* value);
WAVECORE_API int Larch_SetChannelDCOffset(int handle, uint32_t channel, uint32_t value);
WAVECORE_API int Larch_GetChannelDCOffset(int handle, uint32_t channel, uint32_t* value);
WAVECORE_API int Larch_SetChannelSelfTrigger(int handle, QARN_DGTZ_TriggerMode mode, uint32_t mask);
WAVECORE_API int Larch_SetTriggerPolarity(int handle, uint32_t channel,
                                          QARN_DGTZ_TriggerPolarity edge);
WAVECORE_API int Larch_EnableContinuousTrigger(int handle, int enable);
WAVECORE_API int Larch_SWStartAcquisition(int handle);
/* 1 while acquiring, 0 when not, -1 when the control register cannot be read. */
WAVECORE_API int Larch_IsBoardAcquiring(int handle);

/* Start-up steps at open and after a reset. */
WAVECORE_API int Larch_InitAtOpen(int handle);
WAVECORE_API int Larch_InitAtReset(int handle);

/* SAM chips and piggy-back EEPROMs. */
WAVECORE_API int SAM_Reset_Pbk(int handle);
WAVECORE_API int SAM_Reset_Chip(int handle);
WAVECORE_API int SAM_Init_Common_Reg(int handle);
WAVECORE_API int Larch_Read_EEPROM(int handle, int piggyback, uint16_t address, int length,
                                   uint8_t* buffer);
WAVECORE_API int Larch_Write_EEPROM(int handle, int piggyback, uint16_t address, int length,
                                    const uint8_t* data);
/* The piggy-back's serial number text, NUL-terminated within the 8 bytes. */
WAVECORE_API int Larch_Read_PbkSerialNumber(int handle, int piggyback, char serial[8]);
WAVECORE_API int Larch_Read_SAMDACsOffsets_From_EEPROM(int handle);
WAVECORE_API int Larch_Read_TriggerThresholdDACs_From_EEPROM(int handle);
WAVECORE_API int Larch_Read_PBK_Gain(int handle);
WAVECORE_API int Larch_LoadCorrectionTables(int handle);

/* Charge mode.  The event lists of a Larch board are an array of 16
 * entries whatever the board: LarchDPP_CI_MallocDPPEvents sets all of them
 * (two lists per enabled group, NULL for the others) and
 * Larch_FreeDPPEvents frees and clears every non-null one. */
WAVECORE_API int Larch_SetDPPParameters(int handle, const LarchDPP_CI_Params* params);
WAVECORE_API int Larch_SetDPPAcquisitionMode(int handle, DPPAcqMode mode, DPPSaveParam param);
WAVECORE_API int LarchDPP_CI_MallocDPPEvents(int handle, void** events, uint32_t* allocatedSize);
WAVECORE_API int LarchDPP_CI_GetDPPEvents(int handle, const char* buffer, uint32_t bufferSize,
                                          void** events, int32_t* numEvents);
WAVECORE_API int Larch_FreeDPPEvents(void** events);

#ifdef __cplusplus
}
#endif

#endif /* WAVECORE_FAMILY_H */
