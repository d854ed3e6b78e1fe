/*
 * wavecore.h - control library for waveform digitizer boards.
 *
 * A client opens a board with QARN_DGTZ_OpenDigitizer and receives a board
 * handle (0..99), the first argument of every other entry point.  Every
 * entry point returns a QARN_DGTZ_ErrorCode: 0 for success, a negative code
 * for a failure.  Blocks of memory handed to the client (readout buffers,
 * event records) belong to it and are released with the matching free call.
 */
#ifndef WAVECORE_H
#define WAVECORE_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define WAVECORE_API __attribute__((visibility("default")))
#else
#define WAVECORE_API
#endif

#define QARN_DGTZ_MAX_BOARDS 100
#define QARN_DGTZ_MAX_CHANNELS 64

/* ------------------------------------------------------------------ */
/* Result codes                                                        */

typedef enum QARN_DGTZ_ErrorCode {
    QARN_DGTZ_Success = 0,
    QARN_DGTZ_CommError = -1,
    QARN_DGTZ_GenericError = -2,
    QARN_DGTZ_InvalidParam = -3,
    QARN_DGTZ_InvalidLinkType = -4,
    QARN_DGTZ_InvalidHandle = -5,
    QARN_DGTZ_MaxDevicesError = -6,
    QARN_DGTZ_BadBoardType = -7,
    QARN_DGTZ_BadInterruptLevel = -8,
    QARN_DGTZ_BadEventNumber = -9,
    QARN_DGTZ_ReadRegisterFail = -10,
    QARN_DGTZ_WriteRegisterFail = -11,
    QARN_DGTZ_InvalidChannel = -13,
    QARN_DGTZ_ChannelBusy = -14,
    QARN_DGTZ_InvalidFPIOMode = -15,
    QARN_DGTZ_WrongAcqMode = -16,
    QARN_DGTZ_FunctionNotAllowed = -17,
    QARN_DGTZ_Timeout = -18,
    QARN_DGTZ_InvalidBuffer = -19,
    QARN_DGTZ_EventNotFound = -20,
    QARN_DGTZ_InvalidEvent = -21,
    QARN_DGTZ_OutOfMemory = -22,
    QARN_DGTZ_CalibrationError = -23,
    QARN_DGTZ_OpenFailed = -24,
    QARN_DGTZ_AlreadyOpen = -25,
    QARN_DGTZ_NotReady = -26,
    QARN_DGTZ_InterruptNotConfigured = -27,
    QARN_DGTZ_FlashCorrupted = -28,
    QARN_DGTZ_DPPFirmwareNotSupported = -29,
    QARN_DGTZ_InvalidSamplingFrequency = -31,
    QARN_DGTZ_InvalidProbeTrace = -32,
    QARN_DGTZ_InvalidProbe = -33,
    QARN_DGTZ_NotYetImplemented = -99
} QARN_DGTZ_ErrorCode;

/* The symbolic name ("QARN_DGTZ_InvalidParam") and the message text
 * ("Invalid parameter") of a result code; NULL for a code without one. */
WAVECORE_API const char* QARN_DGTZ_ErrorCodeName(int code);
WAVECORE_API const char* QARN_DGTZ_ErrorCodeText(int code);

/* ------------------------------------------------------------------ */
/* Identification                                                      */

typedef enum QARN_DGTZ_ConnectionType {
    QARN_DGTZ_USB = 0,
    QARN_DGTZ_OpticalLink = 1
} QARN_DGTZ_ConnectionType;

typedef enum QARN_DGTZ_FamilyCode {
    QARN_DGTZ_FAMILY_CEDAR = 0,
    QARN_DGTZ_FAMILY_BIRCH = 1,
    QARN_DGTZ_FAMILY_FIR = 2,
    QARN_DGTZ_FAMILY_ALDER = 3,
    QARN_DGTZ_FAMILY_HAZEL = 4,
    QARN_DGTZ_FAMILY_MYRTLE = 5,
    QARN_DGTZ_FAMILY_HOLLY = 6,
    QARN_DGTZ_FAMILY_POPLAR = 7,
    QARN_DGTZ_FAMILY_OLIVE = 8,
    QARN_DGTZ_FAMILY_LARCH = 9,
    QARN_DGTZ_FAMILY_NONE = 10,
    QARN_DGTZ_FAMILY_EBONY = 11,
    QARN_DGTZ_FAMILY_ROWAN = 12,
    QARN_DGTZ_FAMILY_SPRUCE = 13
} QARN_DGTZ_FamilyCode;

typedef enum QARN_DGTZ_FormFactor {
    QARN_DGTZ_VME64 = 0,
    QARN_DGTZ_VME64X = 1,
    QARN_DGTZ_DESKTOP = 2,
    QARN_DGTZ_NIM = 3
} QARN_DGTZ_FormFactor;

typedef enum QARN_DGTZ_BoardModel {
    QARN_DGTZ_MODEL_CEDAR_VME = 0,
    QARN_DGTZ_MODEL_BIRCH_VME = 1,
    QARN_DGTZ_MODEL_FIR_VME = 2,
    QARN_DGTZ_MODEL_ALDER_VME = 3,
    QARN_DGTZ_MODEL_HAZEL_VME = 4,
    QARN_DGTZ_MODEL_MYRTLE_VME = 5,
    QARN_DGTZ_MODEL_CEDAR_DESKTOP = 6,
    QARN_DGTZ_MODEL_BIRCH_DESKTOP = 7,
    QARN_DGTZ_MODEL_FIR_DESKTOP = 8,
    QARN_DGTZ_MODEL_ALDER_DESKTOP = 9,
    QARN_DGTZ_MODEL_HAZEL_DESKTOP = 10,
    QARN_DGTZ_MODEL_MYRTLE_DESKTOP = 11,
    QARN_DGTZ_MODEL_CEDAR_NIM = 12,
    QARN_DGTZ_MODEL_BIRCH_NIM = 13,
    QARN_DGTZ_MODEL_FIR_NIM = 14,
    QARN_DGTZ_MODEL_ALDER_NIM = 15,
    QARN_DGTZ_MODEL_HAZEL_NIM = 16,
    QARN_DGTZ_MODEL_MYRTLE_NIM = 17,
    QARN_DGTZ_MODEL_HOLLY_DESKTOP = 18,
    QARN_DGTZ_MODEL_HOLLY_NIM = 19,
    QARN_DGTZ_MODEL_HOLLY_VME = 20,
    QARN_DGTZ_MODEL_POPLAR_DESKTOP = 21,
    QARN_DGTZ_MODEL_POPLAR_NIM = 22,
    QARN_DGTZ_MODEL_POPLAR_VME = 23,
    QARN_DGTZ_MODEL_OLIVE_DESKTOP = 24,
    QARN_DGTZ_MODEL_OLIVE_NIM = 25,
    QARN_DGTZ_MODEL_OLIVE_VME = 26,
    QARN_DGTZ_MODEL_LARCH_DESKTOP = 27,
    QARN_DGTZ_MODEL_LARCH_NIM = 28,
    QARN_DGTZ_MODEL_LARCH_VME = 29,
    QARN_DGTZ_MODEL_EBONY_DESKTOP = 30,
    QARN_DGTZ_MODEL_EBONY_NIM = 31,
    QARN_DGTZ_MODEL_EBONY_VME = 32,
    QARN_DGTZ_MODEL_ROWAN_DESKTOP = 33,
    QARN_DGTZ_MODEL_ROWAN_NIM = 34,
    QARN_DGTZ_MODEL_ROWAN_VME = 35,
    QARN_DGTZ_MODEL_SPRUCE_DESKTOP = 36,
    QARN_DGTZ_MODEL_SPRUCE_NIM = 37,
    QARN_DGTZ_MODEL_SPRUCE_VME = 38
} QARN_DGTZ_BoardModel;

/* Board information record, filled at open. */
typedef struct BoardInfo {
    char ModelName[12];
    uint32_t Model;
    uint32_t Channels;
    uint32_t FormFactor;
    uint32_t FamilyCode;
    char BoardFirmwareRel[20];
    char ChannelFirmwareRel[40];
    uint32_t SerialNumber;
    char AuxiliaryTexts[4][8];
    uint32_t PcbRevision;
    uint32_t AdcBits;
    uint32_t SamCorrectionLoaded;
    int32_t CommHandle;
    int32_t VmeHandle;
} BoardInfo;

/* ------------------------------------------------------------------ */
/* Settings                                                            */

typedef enum QARN_DGTZ_EnaDis { QARN_DGTZ_DISABLE = 0, QARN_DGTZ_ENABLE = 1 } QARN_DGTZ_EnaDis;

typedef enum QARN_DGTZ_TriggerMode {
    QARN_DGTZ_TRGMODE_DISABLED = 0,
    QARN_DGTZ_TRGMODE_ACQ_ONLY = 1,
    QARN_DGTZ_TRGMODE_EXTOUT_ONLY = 2,
    QARN_DGTZ_TRGMODE_ACQ_AND_EXTOUT = 3
} QARN_DGTZ_TriggerMode;

typedef enum QARN_DGTZ_PulsePolarity {
    QARN_DGTZ_PULSE_POSITIVE = 0,
    QARN_DGTZ_PULSE_NEGATIVE = 1
} QARN_DGTZ_PulsePolarity;

typedef enum QARN_DGTZ_ZS_Mode {
    QARN_DGTZ_ZS_NONE = 0,
    QARN_DGTZ_ZS_INT = 1,
    QARN_DGTZ_ZS_ZLE = 2,
    QARN_DGTZ_ZS_AMP = 3
} QARN_DGTZ_ZS_Mode;

typedef enum QARN_DGTZ_ThresholdWeight {
    QARN_DGTZ_ZS_FINE = 0,
    QARN_DGTZ_ZS_COARSE = 1
} QARN_DGTZ_ThresholdWeight;

typedef enum QARN_DGTZ_AcqMode {
    QARN_DGTZ_ACQ_SOFTWARE = 0,
    QARN_DGTZ_ACQ_S_IN = 1
} QARN_DGTZ_AcqMode;

typedef enum QARN_DGTZ_RunSyncMode {
    QARN_DGTZ_RUN_SYNC_Disabled = 0,
    QARN_DGTZ_RUN_SYNC_TriggerInOutDaisyChain = 1,
    QARN_DGTZ_RUN_SYNC_TriggerOutSinDaisyChain = 2,
    QARN_DGTZ_RUN_SYNC_SinFanout = 3,
    QARN_DGTZ_RUN_SYNC_GpioDaisyChain = 4
} QARN_DGTZ_RunSyncMode;

typedef enum QARN_DGTZ_AnalogMonitorOutputMode {
    QARN_DGTZ_AM_MAJORITY = 0,
    QARN_DGTZ_AM_TEST = 1,
    QARN_DGTZ_AM_INSPECT = 2,
    QARN_DGTZ_AM_OCCUPANCY = 3,
    QARN_DGTZ_AM_VOLTAGE = 4
} QARN_DGTZ_AnalogMonitorOutputMode;

typedef enum QARN_DGTZ_AnalogMonitorMagnify {
    QARN_DGTZ_AM_MAGNIFY_1X = 0,
    QARN_DGTZ_AM_MAGNIFY_2X = 1,
    QARN_DGTZ_AM_MAGNIFY_4X = 2,
    QARN_DGTZ_AM_MAGNIFY_8X = 3
} QARN_DGTZ_AnalogMonitorMagnify;

typedef enum QARN_DGTZ_AnalogMonitorInspectorInverter {
    QARN_DGTZ_AM_INSPECTORINVERTER_P_1X = 0,
    QARN_DGTZ_AM_INSPECTORINVERTER_N_1X = 1
} QARN_DGTZ_AnalogMonitorInspectorInverter;

typedef enum QARN_DGTZ_IOLevel {
    QARN_DGTZ_IOLevel_NIM = 0,
    QARN_DGTZ_IOLevel_TTL = 1
} QARN_DGTZ_IOLevel;

typedef enum QARN_DGTZ_TriggerPolarity {
    QARN_DGTZ_TriggerOnRisingEdge = 0,
    QARN_DGTZ_TriggerOnFallingEdge = 1
} QARN_DGTZ_TriggerPolarity;

typedef enum QARN_DGTZ_IRQMode {
    QARN_DGTZ_IRQ_MODE_RORA = 0,
    QARN_DGTZ_IRQ_MODE_ROAK = 1
} QARN_DGTZ_IRQMode;

typedef enum QARN_DGTZ_ReadMode {
    QARN_DGTZ_READ_SLAVE_TERMINATED_BLT = 0,
    QARN_DGTZ_READ_SLAVE_TERMINATED_2EVME = 1,
    QARN_DGTZ_READ_SLAVE_TERMINATED_2ESST = 2,
    QARN_DGTZ_READ_POLLING_MBLT = 3,
    QARN_DGTZ_READ_POLLING_2EVME = 4,
    QARN_DGTZ_READ_POLLING_2ESST = 5
} QARN_DGTZ_ReadMode;

/* ------------------------------------------------------------------ */
/* Readout records                                                     */

/* Header information of one event in a readout buffer. */
typedef struct EventInfo {
    uint32_t EventSize; /* bytes */
    uint32_t BoardId;
    uint32_t Pattern;
    uint32_t ChannelMask;
    uint32_t EventCounter;
    uint32_t TriggerTimeTag;
} EventInfo;

/* Decoded event of the 16-bit families (Alder, Cedar, Ebony, Hazel,
 * Myrtle, Olive): channel i is entry i. */
typedef struct UINT16Event {
    uint32_t channelSize[QARN_DGTZ_MAX_CHANNELS];
    uint16_t* channelData[QARN_DGTZ_MAX_CHANNELS];
} UINT16Event;

/* Decoded event of the 8-bit families (Birch, Fir). */
typedef struct UINT8Event {
    uint32_t channelSize[8];
    uint8_t* channelData[8];
} UINT8Event;

/* Decoded event of a Holly board.  Each of the four groups holds eight
 * channels and the group's trigger channel (entry 8), as 32-bit floats:
 * raw 12-bit counts, or counts with the DRS4 corrections applied. */
#define QARN_DGTZ_HOLLY_GROUPS 4
#define QARN_DGTZ_HOLLY_GROUP_CHANNELS 9 /* eight inputs and the trigger channel */

typedef struct HollyGroup {
    uint32_t channelSize[QARN_DGTZ_HOLLY_GROUP_CHANNELS]; /* 0: trigger channel not digitised */
    float* channelData[QARN_DGTZ_HOLLY_GROUP_CHANNELS];
    uint32_t triggerTimeTag; /* 30 bits */
    uint16_t startIndexCell; /* DRS4 cell 0..1023 at which the readout started */
} HollyGroup;

typedef struct HollyEvent {
    uint8_t groupPresent[QARN_DGTZ_HOLLY_GROUPS];
    HollyGroup groups[QARN_DGTZ_HOLLY_GROUPS];
} HollyEvent;

/* DRS4 sampling frequency codes of Holly boards. */
typedef enum QARN_DGTZ_DRS4Frequency {
    QARN_DGTZ_DRS4_5GHz = 0,
    QARN_DGTZ_DRS4_2_5GHz = 1,
    QARN_DGTZ_DRS4_1GHz = 2
} QARN_DGTZ_DRS4Frequency;

/* Zero-length-encoding (ZLE) firmware of Myrtle boards (firmware code
 * 0x85).  The board sends, per trigger, one board aggregate holding a
 * channel event for every enabled channel 0..7: its time tag, the baseline
 * the board measured, then ten-bit sample words for the stretches around
 * pulses and skip words for the stretches near the baseline. */
#define QARN_DGTZ_ZLE_CHANNELS 8

/* One channel event of a readout buffer.  data points at the channel event
 * inside the buffer (it is not copied): valid while the buffer is. */
typedef struct ZLEEvent {
    uint32_t timeTag;
    uint32_t baseline; /* ADC counts, 10 bits */
    uint32_t* data;
} ZLEEvent;

/* A channel event expanded into its whole waveform: samples[i] for i below
 * sampleCount, suppressed[i] 1 where the board suppressed the sample (the
 * baseline stands in for it), 0 where it was transmitted.  The arrays hold
 * the ZLE record length + 16 entries (QARN_DGTZ_MallocZLEWaveforms). */
typedef struct ZLEWaveform {
    uint32_t sampleCount;
    uint16_t* samples;
    uint8_t* suppressed;
} ZLEWaveform;

/* Settings of the ZLE firmware; element n of each array goes to channel n,
 * masked to the bits the register holds.  A sample outside the band from
 * lowerThreshold to upperThreshold belongs to a pulse; minimumWidth such
 * samples in a row (0 and 1: one) open a pulse region, which is transmitted
 * with lookBack samples before it and lookAhead samples after it.  The
 * baseline is the mean of 4 x 2^baselineWindow samples from sample
 * baselineStart of the record. */
typedef struct ZLEParams {
    int32_t upperThreshold[QARN_DGTZ_ZLE_CHANNELS]; /* 0x1n54, bits 9..0, ADC counts */
    int32_t lowerThreshold[QARN_DGTZ_ZLE_CHANNELS]; /* 0x1n58, bits 9..0, ADC counts */
    int32_t lookBack[QARN_DGTZ_ZLE_CHANNELS];       /* 0x1n60, bits 11..0, samples */
    int32_t lookAhead[QARN_DGTZ_ZLE_CHANNELS];      /* 0x1n5C, bits 11..0, samples */
    int32_t baselineWindow[QARN_DGTZ_ZLE_CHANNELS]; /* 0x1n34, bits 2..0 */
    int32_t minimumWidth[QARN_DGTZ_ZLE_CHANNELS];   /* 0x1n64, bits 6..0, samples */
    int32_t baselineStart[QARN_DGTZ_ZLE_CHANNELS];  /* 0x1n68, bits 7..0, samples */
    uint32_t boardSetting;                          /* 0x8038, written whole */
} ZLEParams;

/* Serial flash descriptor (ReadFlashPage, WriteFlashPage). */
typedef struct FlashDescriptor {
    int32_t Handle;
    int32_t DataRegister;
    int32_t SelectRegister;
    int32_t SelectValue;
    int32_t AccessWidth;
    int32_t PageSize;
} FlashDescriptor;

/* ------------------------------------------------------------------ */
/* Pulse-processing (DPP) records                                      */

/* Boards with DPP firmware have at most this many channels. */
#define QARN_DGTZ_MAX_DPP_CHANNELS 16

/* What the firmware stores per event: waveforms only, event quantities only,
 * or both. */
typedef enum DPPAcqMode {
    QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope = 0,
    QARN_DGTZ_DPP_ACQ_MODE_List = 1,
    QARN_DGTZ_DPP_ACQ_MODE_Mixed = 2
} DPPAcqMode;

/* Which event quantities the firmware stores in List and Mixed mode.  The
 * getters report None when the board stores none. */
typedef enum DPPSaveParam {
    QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly = 0,
    QARN_DGTZ_DPP_SAVE_PARAM_EnergyOnly = 1,
    QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime = 2,
    QARN_DGTZ_DPP_SAVE_PARAM_None = 3
} DPPSaveParam;

/* Parameters of the pulse-shape-discrimination (PSD) firmware, given to
 * QARN_DGTZ_SetDPPParameters.  The per-channel arrays are indexed by
 * channel; each field names the register it programs (0x1n54 is register
 * 0x1054 + 0x100 x channel).  The library moves the values into the
 * registers; their meaning (gates, thresholds, hold-offs) is the firmware's. */
typedef struct DPP_PSD_Params {
    uint32_t Board8064;
    uint32_t Spare;
    int32_t Board8074;
    uint32_t Chan60[16];
    uint32_t ChanActive[16]; /* bit 0 clear: the channel's self trigger is off */
    uint32_t ChanCtlLow[16];
    uint32_t Chan54[16];
    uint32_t Chan58[16];
    uint32_t Chan5C[16];
    uint32_t Chan6C[16];
    uint32_t ChanCtl20[16];
    uint32_t ChanCtl17[16];
    uint32_t PileUpRejection; /* 1: pile-up rejection on */
    uint32_t Board807C;
} DPP_PSD_Params;

/* One PSD event. */
typedef struct DPP_PSD_Event {
    uint32_t Format;     /* word 1 of its channel aggregate */
    uint32_t TimeTag;    /* trigger time tag; 0 when the event has none */
    int16_t ChargeShort; /* charge in the short gate */
    uint16_t ChargeLong; /* charge in the long gate (16 bits) */
    int16_t ExtrasLow;   /* low bits of the extras word */
    int16_t ChargeFlag;  /* bit 15 of the charge word, kept in place (0 or 0x8000) */
    /* The event's first sample word inside the readout buffer it was decoded
     * from (valid while that buffer is unchanged), NULL without samples. */
    uint32_t* Waveform;
    uint32_t Extras; /* the whole extras word (Ebony); 0 on the other families */
} DPP_PSD_Event;

/* The waveform of one PSD (or CI) event, from QARN_DGTZ_MallocDPPWaveforms. */
typedef struct DPP_PSD_Waveforms {
    uint32_t SampleCount; /* samples decoded into each trace */
    uint8_t DualTrace;
    uint8_t AnalogProbe;
    uint8_t DigitalProbe1;
    uint8_t DigitalProbe2;
    uint16_t* AnalogTrace1;
    uint16_t* AnalogTrace2;
    uint8_t* DigitalTrace1; /* one byte, 0 or 1, per sample */
    uint8_t* DigitalTrace2;
    uint8_t* DigitalTrace3;
    uint8_t* DigitalTrace4;
} DPP_PSD_Waveforms;

/* ------------------------------------------------------------------ */
/* Switched-capacitor records kept per board                           */

/* Correction data of one DRS4 group for one sampling frequency (31,744
 * bytes): the pedestal of every cell, the offset of every sample position
 * counted from the start of readout (channel 8 is the trigger channel), and
 * the time of every cell within the ring in nanoseconds. */
typedef struct DRS4CorrectionTable {
    int16_t cellOffset[9][1024];
    int8_t sampleOffset[9][1024];
    float timeCorrection[1024];
} DRS4CorrectionTable;

#define QARN_DGTZ_DRS4_TABLE_BYTES 31744

/* Charge-mode parameters of a SAM board. */
typedef struct LarchDPP_CI_Params {
    uint32_t ModeFlag;
    uint32_t WindowStart[16];
    uint16_t WindowLength[16];
    uint8_t Spare[64];
    float FloatParam[16];
} LarchDPP_CI_Params;

/* ------------------------------------------------------------------ */
/* The board table                                                     */

typedef struct DigitizerEntry {
    int32_t InUse;
    int32_t CommHandle;
    int32_t LinkType;
    uint8_t FirmwareCode;
    uint8_t ZleFirmware;
    int32_t HardwareModel;
    int32_t Model;
    int32_t FamilyCode;
    int32_t FormFactor;
    int32_t MemorySizeCode;
    int32_t VmeAddressed;
    int32_t DecimationFactor;
    int32_t Channels;
    int32_t Groups;
    uint8_t IrqLevel;
    uint8_t IrqConfigured;
    int32_t CorrectionInUse[3];
    int32_t SamCorrectionLevel;
    int32_t ThresholdCalLoaded;
    int32_t CorrectionLoaded[3];
    int32_t DppSupported;
    int32_t AggregationConfigured;
    int32_t AggregationEventsRequest;
    int32_t AggregationMaxSizeRequest;
    DRS4CorrectionTable DrsCorrectionTables[4][3];
    float PedestalTable[16][1024];
    float TimeTable[16][1024];
    double LarchSamplingFrequency;
    int32_t RunSyncMode;
    int32_t TimeTagRollovers[64];
    int32_t VariantFlag;
    int32_t OliveAdcCalibration[2];
    int32_t BoardAggregateSize;
    BoardInfo Info;
    uint8_t LarchFirmware[3];
    float PbkGain[16];
    int32_t DcOffset[16];
    int32_t Threshold[16];
    int32_t ThresholdCal[16];
    LarchDPP_CI_Params LarchChargeParams;
    pthread_mutex_t Lock;
} DigitizerEntry;

/* One record per board handle. */
WAVECORE_API extern DigitizerEntry DigitizerTable[QARN_DGTZ_MAX_BOARDS];

/* ------------------------------------------------------------------ */
/* Board life cycle and registers                                      */

WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_OpenDigitizer(QARN_DGTZ_ConnectionType linkType,
                                                         int linkNumber, int node,
                                                         uint32_t vmeBaseAddress, int* handle);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_CloseDigitizer(int handle);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetInfo(int handle, BoardInfo* info);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_ReadRegister(int handle, uint32_t address,
                                                        uint32_t* value);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_WriteRegister(int handle, uint32_t address,
                                                         uint32_t value);

/* ------------------------------------------------------------------ */
/* Acquisition control and interrupts                                  */

WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_Reset(int handle);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_ClearData(int handle);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SendSWtrigger(int handle);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SWStartAcquisition(int handle);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SWStopAcquisition(int handle);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetInterruptConfig(int handle, QARN_DGTZ_EnaDis state,
                                                              uint8_t level, uint32_t statusId,
                                                              uint16_t eventNumber,
                                                              QARN_DGTZ_IRQMode mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetInterruptConfig(int handle, QARN_DGTZ_EnaDis* state,
                                                              uint8_t* level, uint32_t* statusId,
                                                              uint16_t* eventNumber,
                                                              QARN_DGTZ_IRQMode* mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_RearmInterrupt(int handle);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_IRQWait(int handle, uint32_t timeout);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_IACKCycle(int handle, int32_t* vector);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_VMEIRQWait(QARN_DGTZ_ConnectionType linkType,
                                                      int linkNumber, int node, uint8_t levelMask,
                                                      uint32_t timeout, int32_t* vmeHandle);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_VMEIRQCheck(int32_t vmeHandle, uint8_t* mask);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_VMEIACKCycle(int32_t vmeHandle, uint8_t level,
                                                        int32_t* vector);

/* ------------------------------------------------------------------ */
/* Trigger and channel configuration                                   */

WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetSWTriggerMode(int handle, QARN_DGTZ_TriggerMode mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetSWTriggerMode(int handle,
                                                            QARN_DGTZ_TriggerMode* mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetExtTriggerInputMode(int handle,
                                                                  QARN_DGTZ_TriggerMode mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetExtTriggerInputMode(int handle,
                                                                  QARN_DGTZ_TriggerMode* mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelSelfTrigger(int handle,
                                                                 QARN_DGTZ_TriggerMode mode,
                                                                 uint32_t channelMask);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelSelfTrigger(int handle, uint32_t channel,
                                                                 QARN_DGTZ_TriggerMode* mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupSelfTrigger(int handle,
                                                               QARN_DGTZ_TriggerMode mode,
                                                               uint32_t groupMask);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupSelfTrigger(int handle, uint32_t group,
                                                               QARN_DGTZ_TriggerMode* mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupEnableMask(int handle, uint32_t mask);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupEnableMask(int handle, uint32_t* mask);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelEnableMask(int handle, uint32_t mask);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelEnableMask(int handle, uint32_t* mask);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelGroupMask(int handle, uint32_t group,
                                                               uint32_t channelMask);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelGroupMask(int handle, uint32_t group,
                                                               uint32_t* channelMask);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetPostTriggerSize(int handle, uint32_t percent);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetPostTriggerSize(int handle, uint32_t* percent);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelDCOffset(int handle, uint32_t channel,
                                                              uint32_t value);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelDCOffset(int handle, uint32_t channel,
                                                              uint32_t* value);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupDCOffset(int handle, uint32_t group,
                                                            uint32_t value);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupDCOffset(int handle, uint32_t group,
                                                            uint32_t* value);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelTriggerThreshold(int handle, uint32_t channel,
                                                                      uint32_t threshold);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelTriggerThreshold(int handle, uint32_t channel,
                                                                      uint32_t* threshold);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupTriggerThreshold(int handle, uint32_t group,
                                                                    uint32_t threshold);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupTriggerThreshold(int handle, uint32_t group,
                                                                    uint32_t* threshold);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelPulsePolarity(int handle, uint32_t channel,
                                                                   QARN_DGTZ_PulsePolarity pol);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelPulsePolarity(int handle, uint32_t channel,
                                                                   QARN_DGTZ_PulsePolarity* pol);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetZeroSuppressionMode(int handle,
                                                                  QARN_DGTZ_ZS_Mode mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetZeroSuppressionMode(int handle,
                                                                  QARN_DGTZ_ZS_Mode* mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelZSParams(int handle, uint32_t channel,
                                                              QARN_DGTZ_ThresholdWeight weight,
                                                              int32_t threshold, int32_t samples);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelZSParams(int handle, uint32_t channel,
                                                              QARN_DGTZ_ThresholdWeight* weight,
                                                              int32_t* threshold, int32_t* samples);

/* ------------------------------------------------------------------ */
/* Acquisition-mode and board-level settings                           */

WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetAcquisitionMode(int handle, QARN_DGTZ_AcqMode mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetAcquisitionMode(int handle, QARN_DGTZ_AcqMode* mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetRunSynchronizationMode(int handle,
                                                                     QARN_DGTZ_RunSyncMode mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetRunSynchronizationMode(int handle,
                                                                     QARN_DGTZ_RunSyncMode* mode);
WAVECORE_API QARN_DGTZ_ErrorCode
QARN_DGTZ_SetAnalogMonOutput(int handle, QARN_DGTZ_AnalogMonitorOutputMode mode);
WAVECORE_API QARN_DGTZ_ErrorCode
QARN_DGTZ_GetAnalogMonOutput(int handle, QARN_DGTZ_AnalogMonitorOutputMode* mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetAnalogInspectionMonParams(
    int handle, uint32_t channelMask, uint32_t offset, QARN_DGTZ_AnalogMonitorMagnify magnify,
    QARN_DGTZ_AnalogMonitorInspectorInverter inverter);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetAnalogInspectionMonParams(
    int handle, uint32_t* channelMask, uint32_t* offset, QARN_DGTZ_AnalogMonitorMagnify* magnify,
    QARN_DGTZ_AnalogMonitorInspectorInverter* inverter);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_DisableEventAlignedReadout(int handle);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetEventPackaging(int handle, int mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetEventPackaging(int handle, int* mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetMaxNumEventsBLT(int handle, uint32_t events);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetMaxNumEventsBLT(int handle, uint32_t* events);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetMaxNumAggregatesBLT(int handle, uint32_t aggregates);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetMaxNumAggregatesBLT(int handle, uint32_t* aggregates);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetNumEventsPerAggregate(int handle, uint32_t events,
                                                                    int channel);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetNumEventsPerAggregate(int handle, uint32_t* events,
                                                                    int channel);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDESMode(int handle, QARN_DGTZ_EnaDis on);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDESMode(int handle, QARN_DGTZ_EnaDis* on);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDecimationFactor(int handle, uint16_t factor);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDecimationFactor(int handle, uint16_t* factor);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetIOLevel(int handle, QARN_DGTZ_IOLevel level);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetIOLevel(int handle, QARN_DGTZ_IOLevel* level);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetTriggerPolarity(int handle, uint32_t channel,
                                                              QARN_DGTZ_TriggerPolarity edge);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetTriggerPolarity(int handle, uint32_t channel,
                                                              QARN_DGTZ_TriggerPolarity* edge);
/* channel: used by DPP firmware with per-channel record lengths; a channel
 * outside the board's channels selects every channel where that applies. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetRecordLength(int handle, uint32_t samples,
                                                           int channel);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetRecordLength(int handle, uint32_t* samples,
                                                           int channel);

/* ------------------------------------------------------------------ */
/* Readout and decoding                                                */

WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_MallocReadoutBuffer(int handle, char** buffer,
                                                               uint32_t* size);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_FreeReadoutBuffer(char** buffer);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_ReadData(int handle, QARN_DGTZ_ReadMode mode,
                                                    char* buffer, uint32_t* bufferSize);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetNumEvents(int handle, char* buffer,
                                                        uint32_t bufferSize, uint32_t* numEvents);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetEventInfo(int handle, char* buffer,
                                                        uint32_t bufferSize, int32_t index,
                                                        EventInfo* info, char** event);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_AllocateEvent(int handle, void** event);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_DecodeEvent(int handle, char* event, void** record);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_FreeEvent(int handle, void** record);

/* ------------------------------------------------------------------ */
/* Holly boards (DRS4 switched-capacitor digitizers)                   */

WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDRS4SamplingFrequency(int handle,
                                                                    QARN_DGTZ_DRS4Frequency code);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDRS4SamplingFrequency(int handle,
                                                                    QARN_DGTZ_DRS4Frequency* code);
/* Mode 1 (acquisition only) lets the fast trigger start the acquisition. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetFastTriggerMode(int handle,
                                                              QARN_DGTZ_TriggerMode mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetFastTriggerMode(int handle,
                                                              QARN_DGTZ_TriggerMode* mode);
/* Enabled, each group's trigger channel records the fast trigger input. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetFastTriggerDigitizing(int handle,
                                                                    QARN_DGTZ_EnaDis enable);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetFastTriggerDigitizing(int handle,
                                                                    QARN_DGTZ_EnaDis* enable);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupFastTriggerThreshold(int handle, uint32_t group,
                                                                        uint32_t threshold);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupFastTriggerThreshold(int handle, uint32_t group,
                                                                        uint32_t* threshold);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupFastTriggerDCOffset(int handle, uint32_t group,
                                                                       uint32_t offset);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupFastTriggerDCOffset(int handle, uint32_t group,
                                                                       uint32_t* offset);
/* The signal of the front panel outputs, modes 0..7. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetOutputSignalMode(int handle, int mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetOutputSignalMode(int handle, int* mode);

/* DRS4 corrections.  Loading the tables of a frequency code from the groups'
 * flash also turns their correction on; Disable turns every correction off
 * and Enable turns it on again for every frequency whose tables are loaded.
 * GetCorrectionTables copies the table of each group (Groups tables of
 * QARN_DGTZ_DRS4_TABLE_BYTES bytes, little-endian) to `destination`, which
 * must hold them all. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_LoadDRS4CorrectionData(int handle,
                                                                  QARN_DGTZ_DRS4Frequency code);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetCorrectionTables(int handle, int code,
                                                               void* destination);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_EnableDRS4Correction(int handle);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_DisableDRS4Correction(int handle);

/* ------------------------------------------------------------------ */
/* Zero-length-encoding firmware (Myrtle)                              */

/* Each of these gives -17 on boards other than Myrtle.  On a Myrtle board
 * without the ZLE firmware they return 0 and do nothing (the Malloc calls
 * hand out null pointers and 0 bytes, QARN_DGTZ_GetZLEEvents reports 0
 * events). */

/* The channel events of a readout buffer, per channel: events[k] receives
 * those of channel k (arrays from QARN_DGTZ_MallocZLEEvents), counts[k]
 * their number.  -21 for a malformed buffer, and for events that do not fit
 * their channel's array (a channel with no array, or more events than it
 * holds); the entries filled until then stay valid and are counted. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetZLEEvents(int handle, char* buffer,
                                                        uint32_t bufferSize,
                                                        ZLEEvent* events[QARN_DGTZ_ZLE_CHANNELS],
                                                        uint32_t counts[QARN_DGTZ_ZLE_CHANNELS]);
/* An array for every enabled channel 0..7 (null for the others), each
 * holding as many events as the aggregates of one block transfer. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_MallocZLEEvents(int handle,
                                                           ZLEEvent* events[QARN_DGTZ_ZLE_CHANNELS],
                                                           uint32_t* allocatedBytes);
/* Frees the arrays and sets the pointers to null. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_FreeZLEEvents(int handle,
                                                         ZLEEvent* events[QARN_DGTZ_ZLE_CHANNELS]);
/* A waveform for the current ZLE record length; freed (and the pointer set
 * to null) by QARN_DGTZ_FreeZLEWaveforms. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_MallocZLEWaveforms(int handle, ZLEWaveform** waveform,
                                                              uint32_t* allocatedBytes);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_FreeZLEWaveforms(int handle, ZLEWaveform** waveform);
/* Expands one channel event into the waveform: 0, or -21 for an event
 * without data or one that expands to more samples than the waveform holds
 * (sampleCount then counts the samples written). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_DecodeZLEWaveforms(int handle, const ZLEEvent* event,
                                                              ZLEWaveform* waveform);
/* Programs the channels of channelMask and the board setting; every write
 * is attempted, the result is that of the first that failed. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetZLEParameters(int handle, uint32_t channelMask,
                                                            const ZLEParams* params);

/* ------------------------------------------------------------------ */
/* Calibration                                                         */

WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_Calibrate(int handle);

/* ------------------------------------------------------------------ */
/* Pulse-processing firmware                                           */

/* The acquisition mode and the event quantities stored. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPAcquisitionMode(int handle, DPPAcqMode mode,
                                                                 DPPSaveParam param);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPAcquisitionMode(int handle, DPPAcqMode* mode,
                                                                 DPPSaveParam* param);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPTriggerMode(int handle, int32_t mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPTriggerMode(int handle, int32_t* mode);
/* params: the firmware's parameter record (DPP_PSD_Params for PSD). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPParameters(int handle, uint32_t channelMask,
                                                            void* params);
/* Plans the aggregates: events per aggregate (0: as many as fit), and the
 * largest block transfer in bytes (0: as the memory allows). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPEventAggregation(int handle, int32_t threshold,
                                                                  int32_t maxSize);
/* channel: negative or not a channel of the board sets every channel. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPPreTriggerSize(int handle, int32_t channel,
                                                                uint32_t samples);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPPreTriggerSize(int handle, int32_t channel,
                                                                uint32_t* samples);

/* Event lists: events[c] is the list of channel c (NULL for a channel not
 * enabled when the lists were allocated); the caller's array has one entry
 * per board channel.  A list holds what one readout buffer can carry under
 * the aggregation settings of the time of its allocation: after a change of
 * those, allocate the lists again.  GetDPPEvents fills each list from index
 * 0 and writes the number of events of each channel to numEvents (one entry
 * per board channel); data that does not fit the lists, or that belongs to
 * a channel without a list, gives -21 with nothing counted. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_MallocDPPEvents(int handle, void** events,
                                                           uint32_t* allocatedSize);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPEvents(int handle, char* buffer,
                                                        uint32_t bufferSize, void** events,
                                                        int32_t* numEvents);
/* Frees every list and sets its pointer to NULL. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_FreeDPPEvents(int handle, void** events);

/* One waveform record, holding the traces of one event at a time. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_MallocDPPWaveforms(int handle, void** waveforms,
                                                              uint32_t* allocatedSize);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_DecodeDPPWaveforms(int handle, void* event,
                                                              void* waveforms);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_FreeDPPWaveforms(int handle, void* waveforms);

#ifdef __cplusplus
}
#endif

#endif /* WAVECORE_H */
