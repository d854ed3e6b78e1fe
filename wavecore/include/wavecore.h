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

/* Parameters of the pulse-height-analysis (PHA) firmware (Cedar-based
 * boards and Ebony), given to QARN_DGTZ_SetDPPParameters.  Per-channel
 * arrays indexed by channel.  Each time field is in nanoseconds and is
 * written in units of the channel's time unit P = 10 ns (Ebony 8 ns) x
 * 2^TimeShift; Ch68 / P and Ch5C / P also set the normalisation of the
 * energy filter (a power of two found against NormFactor).  The meaning of
 * the registers (filter times, thresholds, hold-offs) is the firmware's. */
typedef struct DPP_PHA_Params {
    int32_t Ch68[16];       /* 0x1n68 = Ch68 / P */
    int32_t Ch60[16];       /* 0x1n60 = Ch60 / P */
    int32_t Ch5C[16];       /* 0x1n5C = Ch5C / P */
    int32_t Ch64[16];       /* 0x1n64 = (Ch64 / P) & 0x1FFF */
    int32_t Ch54[16];       /* 0x1n54 = Ch54 */
    int32_t Ch58[16];       /* 0x1n58 = Ch58 / P */
    int32_t Ch6C[16];       /* 0x1n6C = Ch6C & 0x3FFF */
    int32_t ChCtl20[16];    /* bits 22..20 of 0x1n80 */
    int32_t ChCtl12[16];    /* bits 13..12 of 0x1n80 */
    int32_t Ch78[16];       /* 0x1n78 = (Ch78 / 8P) & 0xFF */
    int32_t Ch7C[16];       /* 0x1n7C = (Ch7C / P) & 0xFF */
    int32_t Spare[16];      /* not used */
    int32_t Ch74[16];       /* 0x1n74 = (Ch74 / 8P) & 0x3F */
    int32_t Ch70[16];       /* 0x1n70 = (Ch70 / P) & 0x3FF when Ch70Enable, else 0 */
    int32_t Ch70Enable[16];
    int32_t ChCtl10[16];    /* ORed into 0x1n80 from bit 10 */
    float NormFactor[16];   /* above 0 */
    int32_t TimeShift[16];  /* the time unit; bits 9..8 of 0x1n80 */
} DPP_PHA_Params;

/* One PHA event. */
typedef struct DPP_PHA_Event {
    uint32_t Format; /* word 1 of its channel aggregate */
    /* Cedar-based boards: the time tag extended to 64 bits by the roll-overs
     * counted since the run started, in sampling-clock ticks; Ebony: the
     * 31-bit time tag.  0 when the event has no energy word (Cedar). */
    uint64_t TimeStamp;
    uint16_t Energy;      /* bits 15..0 of the energy word */
    uint16_t EnergyFlags; /* bits 31..16 of the energy word */
    /* The event's first sample word inside the readout buffer it was decoded
     * from (valid while that buffer is unchanged), NULL without samples. */
    uint32_t* Waveform;
    uint32_t Extras; /* the extras word (Ebony); 0 on Cedar-based boards */
} DPP_PHA_Event;

/* The waveform of one PHA event, from QARN_DGTZ_MallocDPPWaveforms. */
typedef struct DPP_PHA_Waveforms {
    uint32_t SampleCount; /* samples decoded into each trace */
    uint8_t DualTrace;
    uint8_t AnalogProbe1; /* probe codes of the traces, from the event's Format */
    uint8_t AnalogProbe2;
    uint8_t DigitalProbe;
    uint16_t* AnalogTrace1;
    uint16_t* AnalogTrace2;
    uint8_t* DigitalTrace1; /* one byte, 0 or 1, per sample */
    uint8_t* DigitalTrace2;
} DPP_PHA_Waveforms;

/* Parameters of the charge-integration (CI) firmware of Alder-based boards,
 * given to QARN_DGTZ_SetDPPParameters; the per-channel arrays are indexed by
 * channel. */
typedef struct DPP_CI_Params {
    uint32_t Board8064;      /* 0x8064 = value & 0xFFF */
    uint32_t Spare;          /* not used */
    int32_t Board8074;       /* 0x8074 in units of 128, rounded up, at most 15 */
    uint32_t Chan60[8];      /* 0x1n60 = value & 0xFFF */
    uint32_t ChanActive[8];  /* bit 0 clear: the channel's self trigger is off */
    uint32_t ChanCtlLow[8];  /* bits 1..0 of 0x1n80 */
    uint32_t Chan58[8];      /* 0x1n58 = value & 0xFFF */
    uint32_t Chan5C[8];      /* 0x1n5C = value & 0xFF */
    uint32_t Chan6C[8];      /* 0x1n6C = value & 0xFF */
    uint32_t ChanCtl20[8];   /* bits 22..20 of 0x1n80 */
    uint32_t ChanCtl17[8];   /* bit 17 of 0x1n80 */
} DPP_CI_Params;

/* One CI event; its waveform decodes into a DPP_PSD_Waveforms record. */
typedef struct DPP_CI_Event {
    uint32_t Format;   /* word 1 of its channel aggregate */
    uint32_t TimeTag;  /* 0 when the event has none */
    int16_t Charge;    /* the charge, saturated to 16 bits; 0 when absent */
    int16_t ExtrasLow; /* extras word & 0xFFF; 0 when absent */
    uint32_t* Waveform;
} DPP_CI_Event;

/* Virtual probes: names are held in fields of this many bytes, and the
 * longest list of probes one trace supports has this many entries. */
#define QARN_DGTZ_DPP_PROBE_NAME_LENGTH 50
#define QARN_DGTZ_MAX_SUPPORTED_PROBES 11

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

/* Charge-mode parameters of a SAM board, given to QARN_DGTZ_SetDPPParameters
 * (the channel mask is not used: every channel of the board is set).  The
 * chip integrates channel c over WindowLength[c] cells starting
 * WindowStart[c] cells after the cell where its record starts; 1 <=
 * WindowStart, WindowStart + WindowLength <= 1023. */
typedef struct LarchDPP_CI_Params {
    uint32_t ModeFlag;         /* 1: the board subtracts no baseline (bit 5 of 0x8070);
                                * non-zero: the correction adds none back */
    uint32_t WindowStart[16];  /* registers 0x1n58 (even channel), 0x1nA4 (odd) */
    uint16_t WindowLength[16]; /* registers 0x1n80 (even channel), 0x1nA0 (odd) */
    uint8_t Spare[64];         /* not used */
    float FloatParam[16];      /* 0 <= value < 256: registers 0x1n48 (even), 0x1n4C (odd) */
} LarchDPP_CI_Params;

/* One charge of a Larch board in charge mode, from QARN_DGTZ_GetDPPEvents:
 * the integral over the channel's window, pedestal-corrected when the SAM
 * correction level has QARN_DGTZ_SAM_CORRECTION_PEDESTAL, scaled by
 * sampling frequency (MS/s) x 0.00061 / 50 per ADC count and sample. */
typedef struct LarchDPP_CI_Event {
    float Charge;
    int32_t Cell; /* SAM cell where the record started (a multiple of 16) */
} LarchDPP_CI_Event;

/* Decoded event of a Larch board: one entry per group of two channels
 * (one SAM chip).  Allocated by QARN_DGTZ_AllocateEvent (or by
 * QARN_DGTZ_DecodeEvent given a null record) and released by
 * QARN_DGTZ_FreeEvent. */
typedef struct LarchGroup {
    uint32_t ChSize;       /* samples per channel decoded */
    float* DataChannel[2]; /* samples of the group's even and odd channel */
    uint16_t HeaderA;      /* information bytes of the group's block */
    uint16_t HeaderB;
    uint16_t HeaderC;
    uint16_t HeaderD;
    uint8_t HeaderE;
    uint16_t StartCell;    /* SAM cell of the first sample */
    uint64_t GroupCounter; /* 40-bit trigger count of the group */
    uint8_t Reserved[24];
} LarchGroup;

typedef struct LarchEvent {
    uint8_t GroupPresent[8]; /* 1 for each group present in the last decoded event */
    LarchGroup Group[8];
} LarchEvent;

/* SAM correction levels (bits of the level): per-cell pedestal
 * subtraction and time re-sampling. */
#define QARN_DGTZ_SAM_CORRECTION_PEDESTAL 1
#define QARN_DGTZ_SAM_CORRECTION_TIME 2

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

/* Opens the board at (linkType, linkNumber, node, vmeBaseAddress; the base
 * is 0 for a board not behind a VME bridge), identifies it (family, model,
 * form factor, channels, firmware), runs the family's start-up steps and
 * brings it to the default readout state: one event per block transfer,
 * event-aligned readout.  *handle receives the board handle (0..99), the
 * first argument of every other entry point.  0; -6 when 100 boards are
 * open; the translated communication failure of the open (-24 nothing
 * answers there, -25 already open, -4 bad link type); -7 a board version
 * this library does not accept; -2 no channel reports a firmware revision;
 * -29 pulse-processing firmware too old for this library; -17 a family this
 * library cannot open.  A failed open leaves nothing open. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_OpenDigitizer(QARN_DGTZ_ConnectionType linkType,
                                                         int linkNumber, int node,
                                                         uint32_t vmeBaseAddress, int* handle);
/* Closes the link and frees the handle, also when the close fails.  Stops
 * nothing on the board: stop the acquisition first.  0, -5, or the
 * translated communication failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_CloseDigitizer(int handle);
/* Copies the board information record filled at open (model, channels, form
 * factor, family, firmware releases, serial number, PCB revision, ADC bits).
 * No board access.  0, -5. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetInfo(int handle, BoardInfo* info);
/* One 32-bit read of the board register at `address` (0x0000..0xFFFC, a
 * multiple of 4).  0, -5, or the translated communication failure (-1 bus
 * error, -3 an address the board does not have). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_ReadRegister(int handle, uint32_t address,
                                                        uint32_t* value);
/* One 32-bit write of `value` to the board register at `address`.  Results
 * as QARN_DGTZ_ReadRegister; writing a read-only register gives -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_WriteRegister(int handle, uint32_t address,
                                                         uint32_t value);

/* The communication library this process reaches its boards through,
 * chosen when the link is first used: the WAVECORE_LINK environment variable
 * ("simulated", or the path of a communication library), or else the link
 * chosen when the library was built.  `description` (size bytes, always
 * terminated; may be NULL) receives the library's path or, when it could not
 * be loaded, the reason; `simulated` (may be NULL) 1 when it is the
 * simulated link layer.  0, or -24 when no library could be loaded (every
 * open then fails with -24). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetLinkLibrary(char* description, uint32_t size,
                                                          int* simulated);

/* ------------------------------------------------------------------ */
/* Acquisition control and interrupts                                  */

/* Software reset: the board's registers return to their power-on values,
 * its memory is emptied and the acquisition stops; the library then waits
 * for the board to be ready and restores its default readout state (and
 * runs the Olive and Ebony start-up routines).  Settings must be made
 * again.  0, -5, -1, or the start-up routine's failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_Reset(int handle);
/* Empties the board's output memory and restarts the event counter and the
 * trigger time tag.  0, -5, or the translated failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_ClearData(int handle);
/* One software trigger: stores an event when the board is running and the
 * software trigger is enabled (QARN_DGTZ_SetSWTriggerMode).  0, -5, or the
 * translated failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SendSWtrigger(int handle);
/* Sets the run bit.  In software start mode waits (up to 50 polls, 10 ms
 * apart) until the board reports running; with a start by S-IN or by the
 * first trigger (QARN_DGTZ_SetAcquisitionMode, run synchronisation) returns
 * as soon as the run is armed.  0, -5, -1 (the board never reported
 * running, or a failed access). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SWStartAcquisition(int handle);
/* Clears the run bit and returns the start mode to software.  Events
 * stored before the stop stay in the memory.  0, -5, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SWStopAcquisition(int handle);
/* Configures the board's interrupt: raised when `eventNumber` (1..1024)
 * events are stored.  On a VME-addressed board `level` (1..7) is the VME
 * interrupt level and `statusId` the vector; elsewhere both are unused.
 * `mode`: QARN_DGTZ_IRQ_MODE_RORA (released by a register access) or
 * QARN_DGTZ_IRQ_MODE_ROAK (released by the acknowledge cycle).  state
 * QARN_DGTZ_DISABLE switches it off.  0, -5, -3 (eventNumber 0, or a VME
 * level whose low 3 bits are 0), -8 level above 7, -9 eventNumber above
 * 1024, -10/-11 failed register access, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetInterruptConfig(int handle, QARN_DGTZ_EnaDis state,
                                                              uint8_t level, uint32_t statusId,
                                                              uint16_t eventNumber,
                                                              QARN_DGTZ_IRQMode mode);
/* The interrupt configuration as the board holds it.  Disabled: *state 0
 * and the other outputs untouched.  0, -5, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetInterruptConfig(int handle, QARN_DGTZ_EnaDis* state,
                                                              uint8_t* level, uint32_t* statusId,
                                                              uint16_t* eventNumber,
                                                              QARN_DGTZ_IRQMode* mode);
/* Enables the interrupt again as last configured (after an acknowledge on
 * VME, or on the optical link).  0, -5, -27 never configured, -1, -11. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_RearmInterrupt(int handle);
/* Blocks until the board's interrupt is asserted or `timeout` milliseconds
 * pass.  Takes no board lock: other threads may use the board meanwhile.
 * 0 interrupt, -18 timeout, -5, or the translated failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_IRQWait(int handle, uint32_t timeout);
/* Interrupt acknowledge cycle: *vector receives the board's vector (also
 * when the cycle fails).  0, -5, or the translated failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_IACKCycle(int handle, int32_t* vector);
/* Blocks until one of the VME interrupt levels in `levelMask` (bit L for
 * level L) is asserted on the VME bridge reached at (linkType, linkNumber,
 * node), or `timeout` milliseconds pass.  *vmeHandle receives the bridge's
 * handle for QARN_DGTZ_VMEIRQCheck and QARN_DGTZ_VMEIACKCycle.  No board
 * handle.  0, -18 timeout, or the translated failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_VMEIRQWait(QARN_DGTZ_ConnectionType linkType,
                                                      int linkNumber, int node, uint8_t levelMask,
                                                      uint32_t timeout, int32_t* vmeHandle);
/* The VME interrupt levels pending on the bridge `vmeHandle` (from
 * QARN_DGTZ_VMEIRQWait, or BoardInfo.VmeHandle): bit L for level L.  0, or
 * the translated failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_VMEIRQCheck(int32_t vmeHandle, uint8_t* mask);
/* Acknowledge cycle at VME level `level` on the bridge `vmeHandle`:
 * *vector receives the vector of the board that answers.  0, -1 nobody
 * answers, or the translated failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_VMEIACKCycle(int32_t vmeHandle, uint8_t level,
                                                        int32_t* vector);

/* ------------------------------------------------------------------ */
/* Trigger and channel configuration                                   */

/* What a software trigger does: DISABLED nothing, ACQ_ONLY triggers the
 * acquisition, EXTOUT_ONLY drives the trigger output, ACQ_AND_EXTOUT both
 * (any other value disables).  0, -5, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetSWTriggerMode(int handle, QARN_DGTZ_TriggerMode mode);
/* The software trigger's mode as the board holds it.  0, -5, -3 (null
 * output), -10. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetSWTriggerMode(int handle,
                                                            QARN_DGTZ_TriggerMode* mode);
/* What a pulse on the external trigger input (TRG-IN) does; modes as for
 * QARN_DGTZ_SetSWTriggerMode.  0, -5, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetExtTriggerInputMode(int handle,
                                                                  QARN_DGTZ_TriggerMode mode);
/* The external trigger input's mode.  0, -5, -3 (null output), -10. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetExtTriggerInputMode(int handle,
                                                                  QARN_DGTZ_TriggerMode* mode);
/* The mode of the self triggers of the channels in `channelMask`: a channel
 * self-triggers when its signal crosses its threshold
 * (QARN_DGTZ_SetChannelTriggerThreshold); ACQ modes only take part for
 * enabled channels.  0, -5, -3 (a channel the board lacks), -17 (Hazel and
 * Holly: use the group calls), -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelSelfTrigger(int handle,
                                                                 QARN_DGTZ_TriggerMode mode,
                                                                 uint32_t channelMask);
/* The self-trigger mode of one channel.  0, -5, -3 (null output), -13 (a
 * channel the board lacks, or an even channel of a Myrtle board in DES
 * mode), -17 (Hazel, Holly), -99 (Larch), -10. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelSelfTrigger(int handle, uint32_t channel,
                                                                 QARN_DGTZ_TriggerMode* mode);
/* Hazel: the self-trigger mode of the groups (eight channels each) in
 * `groupMask`.  0, -5, -17 on other families, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupSelfTrigger(int handle,
                                                               QARN_DGTZ_TriggerMode mode,
                                                               uint32_t groupMask);
/* Hazel: the self-trigger mode of one group.  0, -5, -13, -17, -10. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupSelfTrigger(int handle, uint32_t group,
                                                               QARN_DGTZ_TriggerMode* mode);
/* Hazel and Holly: which groups of eight channels are acquired (bit g for
 * group g).  0, -5, -3 (a group the board lacks), -13 (mask above 0xFF),
 * -17 on boards that enable channels one by one. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupEnableMask(int handle, uint32_t mask);
/* Hazel, Holly, Larch: the group enable mask.  0, -5, -17, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupEnableMask(int handle, uint32_t* mask);
/* Which channels are acquired (bit n for channel n).  0, -5, -3 (on
 * desktop and NIM boards and on Fir boards: a channel the board lacks or,
 * in DES mode, one that mode does not sample), -17 (Hazel, Holly: use the
 * group mask), -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelEnableMask(int handle, uint32_t mask);
/* The channel enable mask.  0, -5, -17 (Hazel, Holly), -2 (an Olive
 * register with bits the library does not set; *mask then holds its raw low
 * byte), -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelEnableMask(int handle, uint32_t* mask);
/* Hazel: which channels of group `group` take part in its self trigger
 * (bits 0..7).  0, -5, -3, -13, -17 on other families. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelGroupMask(int handle, uint32_t group,
                                                               uint32_t channelMask);
/* Hazel: the trigger channel mask of a group.  0, -5, -13, -17, -10. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelGroupMask(int handle, uint32_t group,
                                                               uint32_t* channelMask);
/* The share of the record after the trigger, 0..100 percent; the board
 * holds it in its own units, so the read-back may differ by a unit.  0,
 * -5, -3 (above 100), -17 (Larch; Alder and Rowan with DPP-CI firmware),
 * -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetPostTriggerSize(int handle, uint32_t percent);
/* The post-trigger share in percent, computed back from the board's
 * units.  0, -5, -17, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetPostTriggerSize(int handle, uint32_t* percent);
/* The DC offset DAC of one channel, 0..0xFFFF (0x8000 puts the baseline
 * at mid-scale).  Waits for the channel's serial interface first.  0, -5,
 * -3 (a value above 0xFFFF, a channel the board lacks, or a failed
 * access), -17 (Hazel: use the group offset). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelDCOffset(int handle, uint32_t channel,
                                                              uint32_t value);
/* A channel's DC offset DAC value.  0, -5, -3, -17. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelDCOffset(int handle, uint32_t channel,
                                                              uint32_t* value);
/* Hazel: the DC offset DAC of a group of eight channels, 0..0xFFFF.  0,
 * -5, -3, -13, -17 on other families. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupDCOffset(int handle, uint32_t group,
                                                            uint32_t value);
/* Hazel: a group's DC offset.  0, -5, -13, -17, -10. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupDCOffset(int handle, uint32_t group,
                                                            uint32_t* value);
/* The self-trigger threshold of one channel, in ADC counts.  0, -5, -13 (a
 * channel the board lacks, or an even Myrtle channel in DES mode), -17
 * (Hazel, Holly), -7, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelTriggerThreshold(int handle, uint32_t channel,
                                                                      uint32_t threshold);
/* A channel's self-trigger threshold.  0, -5, -3, -13, -17. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelTriggerThreshold(int handle, uint32_t channel,
                                                                      uint32_t* threshold);
/* Hazel: the self-trigger threshold of a group, in ADC counts.  0, -5,
 * -13, -17 on other families, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetGroupTriggerThreshold(int handle, uint32_t group,
                                                                    uint32_t threshold);
/* Hazel: a group's self-trigger threshold.  0, -5, -13, -17, -10. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetGroupTriggerThreshold(int handle, uint32_t group,
                                                                    uint32_t* threshold);
/* The polarity of a channel's pulses (POSITIVE or NEGATIVE): the direction
 * in which its self trigger crosses the threshold.  Olive boards only in
 * DES mode.  0, -5, -13, -2 (Olive without DES mode), -3 (failed access),
 * -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelPulsePolarity(int handle, uint32_t channel,
                                                                   QARN_DGTZ_PulsePolarity pol);
/* A channel's pulse polarity.  0, -5, -13, -2 (Olive: the two converter
 * blocks disagree, or DES mode off), -3, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelPulsePolarity(int handle, uint32_t channel,
                                                                   QARN_DGTZ_PulsePolarity* pol);
/* Zero suppression of the standard firmware: NONE, INT (integral; not on
 * Birch, Fir, Alder, Rowan), ZLE (keeps the samples around a threshold
 * crossing), AMP (keeps whole channels above a threshold).  Set the
 * channel parameters with QARN_DGTZ_SetChannelZSParams.  0, -5, -3, -17
 * (families without it), -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetZeroSuppressionMode(int handle,
                                                                  QARN_DGTZ_ZS_Mode mode);
/* The zero-suppression mode.  0, -5, -17, -10. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetZeroSuppressionMode(int handle,
                                                                  QARN_DGTZ_ZS_Mode* mode);
/* A channel's zero-suppression parameters: the threshold (ADC counts; its
 * sign selects the logic: not negative keeps samples above, negative below)
 * with FINE or COARSE weight, and `samples` (ZLE: samples kept before and
 * after a crossing; AMP: consecutive samples needed).  0, -5, -3, -13, -17
 * (families and firmware without it). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetChannelZSParams(int handle, uint32_t channel,
                                                              QARN_DGTZ_ThresholdWeight weight,
                                                              int32_t threshold, int32_t samples);
/* A channel's zero-suppression parameters.  0, -5, -3, -13, -17. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetChannelZSParams(int handle, uint32_t channel,
                                                              QARN_DGTZ_ThresholdWeight* weight,
                                                              int32_t* threshold, int32_t* samples);

/* ------------------------------------------------------------------ */
/* Acquisition-mode and board-level settings                           */

/* How a run starts: SOFTWARE (QARN_DGTZ_SWStartAcquisition) or S_IN (while
 * the S-IN input is high, once armed).  Other values change nothing.
 * Always 0 once the handle is valid (-5). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetAcquisitionMode(int handle, QARN_DGTZ_AcqMode mode);
/* The start mode bits of the board (2 and 3 appear after a run
 * synchronisation setting).  0, -5, -10. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetAcquisitionMode(int handle, QARN_DGTZ_AcqMode* mode);
/* How several boards start together: Disabled, TriggerInOutDaisyChain
 * (runs start with the first trigger, passed on through TRG-OUT),
 * TriggerOutSinDaisyChain and SinFanout (runs start with S-IN),
 * GpioDaisyChain.  Every step runs; the result is the OR of the steps'
 * codes (0 when all succeeded); -5. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetRunSynchronizationMode(int handle,
                                                                     QARN_DGTZ_RunSyncMode mode);
/* The run synchronisation mode last set through this library.  0, -5. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetRunSynchronizationMode(int handle,
                                                                     QARN_DGTZ_RunSyncMode* mode);
/* What the analog monitor output shows: MAJORITY, TEST, INSPECT (not on
 * Birch-type boards), OCCUPANCY, VOLTAGE.  0, -5, -3, -17, -11. */
WAVECORE_API QARN_DGTZ_ErrorCode
QARN_DGTZ_SetAnalogMonOutput(int handle, QARN_DGTZ_AnalogMonitorOutputMode mode);
/* The analog monitor mode.  0, -5, -17, -10. */
WAVECORE_API QARN_DGTZ_ErrorCode
QARN_DGTZ_GetAnalogMonOutput(int handle, QARN_DGTZ_AnalogMonitorOutputMode* mode);
/* Cedar, Poplar, Spruce with standard firmware: the inspection monitor
 * shows the enabled channels of `channelMask` with an offset, a
 * magnification (1x..8x) and a polarity.  0, -5, -3, -17. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetAnalogInspectionMonParams(
    int handle, uint32_t channelMask, uint32_t offset, QARN_DGTZ_AnalogMonitorMagnify magnify,
    QARN_DGTZ_AnalogMonitorInspectorInverter inverter);
/* The inspection monitor parameters.  0, -5, -17, or the translated
 * failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetAnalogInspectionMonParams(
    int handle, uint32_t* channelMask, uint32_t* offset, QARN_DGTZ_AnalogMonitorMagnify* magnify,
    QARN_DGTZ_AnalogMonitorInspectorInverter* inverter);
/* Lets block transfers run across event boundaries.  The readout and
 * navigation calls of this library need event-aligned readout (set at open
 * and reset): use this only with a reader of your own.  0, -5, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_DisableEventAlignedReadout(int handle);
/* Alder, Rowan: nonzero packs five 12-bit samples in two words (pack-2.5),
 * 0 two samples a word.  0, -5, -17 on other families, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetEventPackaging(int handle, int mode);
/* Alder, Rowan: 1 with pack-2.5 packing, else 0.  0, -5, -17, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetEventPackaging(int handle, int* mode);
/* At most `events` (0..1024; 0: no limit) whole events per block transfer.
 * Size readout buffers after changing it.  0, -5, -3, or the translated
 * failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetMaxNumEventsBLT(int handle, uint32_t events);
/* The events per block transfer (1024 and above read as 1023).  0, -5,
 * -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetMaxNumEventsBLT(int handle, uint32_t* events);
/* Pulse-processing firmware: at most `aggregates` (0..65535) aggregates per
 * block transfer (the register the standard firmware uses for events).  0,
 * -5, -3, or the translated failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetMaxNumAggregatesBLT(int handle, uint32_t aggregates);
/* The aggregates per block transfer, as the register holds it.  0, -5,
 * -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetMaxNumAggregatesBLT(int handle, uint32_t* aggregates);
/* Pulse-processing firmware: events per channel aggregate (Alder, Rowan:
 * per channel, up to 1023; others: board-wide, -3 above 1023).  0, -5,
 * -3. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetNumEventsPerAggregate(int handle, uint32_t events,
                                                                    int channel);
/* Pulse-processing firmware: events per aggregate.  0, -5, -3, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetNumEventsPerAggregate(int handle, uint32_t* events,
                                                                    int channel);
/* Dual-edge sampling (Fir, Myrtle; Olive can only switch it on): the
 * channels sample on both clock edges at twice the rate, using the
 * converters of their neighbours.  The switch runs the family's
 * calibration.  0, -5, -17, or the calibration's failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDESMode(int handle, QARN_DGTZ_EnaDis on);
/* Fir, Myrtle, Olive: the DES mode.  0, -5, -17, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDESMode(int handle, QARN_DGTZ_EnaDis* on);
/* Hazel: keep one sample in `factor` (1, 2, 4, ..., 128).  0, -5, -3,
 * -17, or the translated failure. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDecimationFactor(int handle, uint16_t factor);
/* Hazel: the decimation factor.  0, -5, -17, -2 (the board and the library
 * disagree), -10. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDecimationFactor(int handle, uint16_t* factor);
/* The level of the front-panel logic signals: NIM or TTL.  0, -5, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetIOLevel(int handle, QARN_DGTZ_IOLevel level);
/* The front-panel signal level.  0, -5, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetIOLevel(int handle, QARN_DGTZ_IOLevel* level);
/* The edge of the trigger signal the board triggers on: rising or falling
 * (board-wide on the standard firmware: `channel` is not used there).  0,
 * -5, -17 (pulse-processing firmware), -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetTriggerPolarity(int handle, uint32_t channel,
                                                              QARN_DGTZ_TriggerPolarity edge);
/* The trigger edge.  0, -5, -17, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetTriggerPolarity(int handle, uint32_t channel,
                                                              QARN_DGTZ_TriggerPolarity* edge);
/* channel: used by DPP firmware with per-channel record lengths; a channel
 * outside the board's channels selects every channel where that applies. */
/* Samples per channel in one event.  The board holds a record in a whole
 * number of memory locations, so the read-back may be a little longer
 * (QARN_DGTZ_GetRecordLength); the longest record depends on the family and
 * its memory.  Changing it changes the size of readout buffers and event
 * records: allocate them afterwards.  0, -5, -3 (too long, or a failed
 * access). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetRecordLength(int handle, uint32_t samples,
                                                           int channel);
/* Samples per channel in one event, as the board holds it.  0, -5, -3. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetRecordLength(int handle, uint32_t* samples,
                                                           int channel);

/* ------------------------------------------------------------------ */
/* Readout and decoding                                                */

/* Allocates a readout buffer large enough for one block transfer with the
 * board's current record length, enabled channels and events per transfer;
 * *size receives its size in bytes.  The buffer belongs to the caller:
 * release it with QARN_DGTZ_FreeReadoutBuffer.  0, -5, -2 (size 0), -17,
 * -22. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_MallocReadoutBuffer(int handle, char** buffer,
                                                               uint32_t* size);
/* Releases a buffer of QARN_DGTZ_MallocReadoutBuffer and sets *buffer to
 * NULL.  0, -19 (no buffer). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_FreeReadoutBuffer(char** buffer);
/* Fills `buffer` (from QARN_DGTZ_MallocReadoutBuffer, for the current
 * settings) by block transfer with the events the board holds, whole
 * events only; *bufferSize receives the bytes read (0 when there were
 * none).  mode: SLAVE_TERMINATED_BLT reads until the board ends the
 * transfer, POLLING_MBLT reads the next event's size first; other modes
 * give -1.  0, -5, -3 (null buffer), -1 (failed transfer; size 0). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_ReadData(int handle, QARN_DGTZ_ReadMode mode,
                                                    char* buffer, uint32_t* bufferSize);
/* Counts the events in the first bufferSize bytes of a buffer filled by
 * QARN_DGTZ_ReadData.  0 (size 0 or null buffer: 0 events), -5, -19
 * (fewer than 16 bytes). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetNumEvents(int handle, char* buffer,
                                                        uint32_t bufferSize, uint32_t* numEvents);
/* Locates event `index` (from 0) in the buffer: *info receives its header
 * (size, board id, pattern, channel mask, event counter, trigger time tag)
 * and *event points at it inside the buffer (nothing is copied; it is
 * valid while the buffer is).  0, -5, -19 (short buffer, or an event
 * running past its end), -20 (no such event). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetEventInfo(int handle, char* buffer,
                                                        uint32_t bufferSize, int32_t index,
                                                        EventInfo* info, char** event);
/* Allocates an empty event record for the board's current record length
 * and enabled channels (UINT16Event, or UINT8Event on Birch and Fir), to
 * decode into again and again.  Release it with QARN_DGTZ_FreeEvent.  0,
 * -5, -1, -17, -22. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_AllocateEvent(int handle, void** event);
/* Decodes the event at `event` (from QARN_DGTZ_GetEventInfo) into
 * *record: channel i's samples in channelData[i], channelSize[i] of them.
 * With *record NULL the decoder allocates the record (release it with
 * QARN_DGTZ_FreeEvent); a record from QARN_DGTZ_AllocateEvent is reused.
 * Board data is checked: a malformed event gives -21 and never a read or
 * write outside the event or the record.  0, -5, -21, -22, -17.  Events of
 * pulse-processing firmware are not decoded here (0, record untouched). */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_DecodeEvent(int handle, char* event, void** record);
/* Releases a record of QARN_DGTZ_AllocateEvent or QARN_DGTZ_DecodeEvent
 * with all its sample arrays and sets *record to NULL.  0, -5, -19 (no
 * record), -3. */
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
/* Frees a waveform of QARN_DGTZ_MallocZLEWaveforms with its arrays and sets
 * *waveform to null. */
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

/* Runs the board's converter calibration (Ebony, Myrtle, Olive; Fir in DES
 * mode centres its odd channels) and waits for it.  0, -5, -17 (families
 * without one), -23, or a failed access. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_Calibrate(int handle);

/* ------------------------------------------------------------------ */
/* Pulse-processing firmware                                           */

/* Each of these gives -5 for a handle that is not open and -17 on boards
 * whose firmware has no such setting (standard firmware, and DPP firmware
 * this library build does not program); a null output gives -3. */

/* The DPP acquisition mode (Oscilloscope, List: quantities only, Mixed:
 * quantities and waveforms) and the quantities each event stores.  0, -3
 * (a combination the firmware lacks), -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPAcquisitionMode(int handle, DPPAcqMode mode,
                                                                 DPPSaveParam param);
/* The DPP acquisition mode and stored quantities.  0, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPAcquisitionMode(int handle, DPPAcqMode* mode,
                                                                 DPPSaveParam* param);
/* What triggers the DPP channels (normal, coincidence, ...: the firmware's
 * codes).  0, -3, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPTriggerMode(int handle, int32_t mode);
/* The DPP trigger mode.  0, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPTriggerMode(int handle, int32_t* mode);
/* Programs the channels of channelMask from the firmware's parameter record
 * (DPP_PSD_Params, DPP_PHA_Params or DPP_CI_Params: gates, filters,
 * thresholds, pile-up rejection, ...).  0, -3 (null record, or a value out
 * of its range), -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPParameters(int handle, uint32_t channelMask,
                                                            void* params);
/* Plans the aggregates: events per aggregate (0: as many as fit), and the
 * largest block transfer in bytes (0: as the memory allows); record-length
 * and enable-mask changes plan again with the same request.  0, -3, -22 (no
 * buffer organisation holds the request), -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPEventAggregation(int handle, int32_t threshold,
                                                                  int32_t maxSize);
/* Samples recorded before the trigger in a channel's waveforms; a negative
 * channel, or one the board lacks, sets every channel.  0, -3, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPPreTriggerSize(int handle, int32_t channel,
                                                                uint32_t samples);
/* A channel's pre-trigger samples.  0, -3, -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPPreTriggerSize(int handle, int32_t channel,
                                                                uint32_t* samples);

/* Event lists: events[c] is the list of channel c (NULL for a channel not
 * enabled when the lists were allocated); the caller's array has one entry
 * per board channel (Larch boards in charge mode: always 16 entries, of
 * LarchDPP_CI_Event).  A list holds what one readout buffer can carry under
 * the aggregation settings of the time of its allocation: after a change of
 * those, allocate the lists again.  GetDPPEvents fills each list from index
 * 0 and writes the number of events of each channel to numEvents (one entry
 * per board channel); data that does not fit the lists, or that belongs to
 * a channel without a list, gives -21 with nothing counted. */
/* Allocates the lists for the current aggregation; *allocatedSize
 * receives their bytes.  Release them with QARN_DGTZ_FreeDPPEvents.  0, -3,
 * -17, -22. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_MallocDPPEvents(int handle, void** events,
                                                           uint32_t* allocatedSize);
/* Decodes the aggregates of a readout buffer into the lists, never reading
 * past bufferSize or writing past a list.  0, -3, -17, -21. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPEvents(int handle, char* buffer,
                                                        uint32_t bufferSize, void** events,
                                                        int32_t* numEvents);
/* Frees every list and sets its pointer to NULL. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_FreeDPPEvents(int handle, void** events);

/* One waveform record (DPP_PSD_Waveforms for PSD), holding the traces of
 * one event at a time, sized for the longest record of the enabled
 * channels; release it with QARN_DGTZ_FreeDPPWaveforms.  0, -3, -17, -22,
 * -1. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_MallocDPPWaveforms(int handle, void** waveforms,
                                                              uint32_t* allocatedSize);
/* The analog and digital traces of one event of a list (Mixed mode) into
 * the waveform record, bounded by the record's arrays.  0, -3, -17, -21. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_DecodeDPPWaveforms(int handle, void* event,
                                                              void* waveforms);
/* Frees a waveform record of QARN_DGTZ_MallocDPPWaveforms.  0, -3, -17. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_FreeDPPWaveforms(int handle, void* waveforms);

/* Virtual probes: the signals the analog and digital traces of a waveform
 * show.  Traces are numbered per firmware (analog traces first, then the
 * digital ones); probes by the numbers of QARN_DGTZ_GetDPP_VirtualProbeName.
 * -32 for a trace the firmware does not have, -33 for a probe the trace
 * cannot show, -2 when the board holds a setting that names no probe. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPP_VirtualProbe(int handle, int32_t trace,
                                                               int32_t probe);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPP_VirtualProbe(int handle, int32_t trace,
                                                               int32_t* probe);
/* probes: room for QARN_DGTZ_MAX_SUPPORTED_PROBES entries. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPP_SupportedVirtualProbes(int handle,
                                                                         int32_t trace,
                                                                         int32_t* probes,
                                                                         int32_t* count);
/* name: room for QARN_DGTZ_DPP_PROBE_NAME_LENGTH bytes. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPP_VirtualProbeName(int32_t probe, char* name);

/* The older interface that writes the firmware's probe codes directly. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPP_PSD_VirtualProbe(int handle, int32_t mode,
                                                                   int32_t analog,
                                                                   int32_t digital1,
                                                                   int32_t digital2);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPP_PSD_VirtualProbe(int handle, int32_t* mode,
                                                                   int32_t* analog,
                                                                   int32_t* digital1,
                                                                   int32_t* digital2);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPP_PHA_VirtualProbe(int handle, int32_t mode,
                                                                   int32_t analog1,
                                                                   int32_t analog2,
                                                                   int32_t digital);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPP_PHA_VirtualProbe(int handle, int32_t* mode,
                                                                   int32_t* analog1,
                                                                   int32_t* analog2,
                                                                   int32_t* digital);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPP_CI_VirtualProbe(int handle, int32_t mode,
                                                                  int32_t analog,
                                                                  int32_t digital1,
                                                                  int32_t digital2);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPP_CI_VirtualProbe(int handle, int32_t* mode,
                                                                  int32_t* analog,
                                                                  int32_t* digital1,
                                                                  int32_t* digital2);

/* ------------------------------------------------------------------ */
/* Larch boards: SAM chips                                             */

/* Sampling frequency code 0..3: 312.5, 625, 1250 or 2500 MS/s. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetSAMSamplingFrequency(int handle, int32_t frequency);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetSAMSamplingFrequency(int handle, int32_t* frequency);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetSAMPostTriggerSize(int handle, int32_t group,
                                                                 uint32_t value);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetSAMPostTriggerSize(int handle, int32_t group,
                                                                 uint32_t* value);
/* 0 waveforms, 1 charge integration. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetSAMAcquisitionMode(int handle, uint32_t mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetSAMAcquisitionMode(int handle, uint32_t* mode);
/* Bits QARN_DGTZ_SAM_CORRECTION_PEDESTAL and QARN_DGTZ_SAM_CORRECTION_TIME. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SetSAMCorrectionLevel(int handle, int32_t level);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_GetSAMCorrectionLevel(int handle, int32_t* level);
/* Reads the correction tables from the piggy-back EEPROMs: 0, 1 when a
 * piggy-back holds no valid tables (its channels keep the defaults), or a
 * negative code when an EEPROM transfer failed. */
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_LoadSAMCorrectionData(int handle);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_EnableSAMPulseGen(int handle, int32_t channel,
                                                             uint16_t pattern, int32_t mode);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_DisableSAMPulseGen(int handle, int32_t channel);
WAVECORE_API QARN_DGTZ_ErrorCode QARN_DGTZ_SendSAMPulse(int handle);
/* Piggy-back EEPROM access: `length` bytes at `address` of piggy-back
 * `piggyback` (serving channels 4p..4p+3). */
WAVECORE_API QARN_DGTZ_ErrorCode _QARN_DGTZ_Read_EEPROM(int handle, int32_t piggyback,
                                                        uint16_t address, int32_t length,
                                                        uint8_t* buffer);
WAVECORE_API QARN_DGTZ_ErrorCode _QARN_DGTZ_Write_EEPROM(int handle, int32_t piggyback,
                                                         uint16_t address, int32_t length,
                                                         const uint8_t* buffer);
/* Whether the threshold DAC calibration is applied (1) or not (0). */
WAVECORE_API QARN_DGTZ_ErrorCode _QARN_DGTZ_TriggerThreshold(int handle, int32_t value);

#ifdef __cplusplus
}
#endif

#endif /* WAVECORE_H */
