/*
 * acquisition_tour: one run on a board of every standard family on the
 * simulated bus.  Each run sets the record length and post-trigger, enables
 * every channel, starts, sends software triggers, reads the output memory by
 * block transfer, locates the events and decodes one of them; every channel
 * is summarised and drawn as a one-line plot.  Two more runs show Alder's
 * packed samples and Cedar's zero suppression, decoded into a record
 * allocated beforehand.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qarnsim.h"
#include "wavecore.h"

#define PLOT_COLUMNS 64

static int check(const char* what, QARN_DGTZ_ErrorCode code) {
    if (code != QARN_DGTZ_Success)
        printf("    %s failed: %d (%s)\n", what, code, QARN_DGTZ_ErrorCodeText(code));
    return code == QARN_DGTZ_Success;
}

/* Samples a zero-suppressing board did not send are filled with this value
 * (when the run suppresses): they are left out of the summary and the plot. */
static long suppressedFill = -1;

static long sampleAt(const void* samples, int bytesPerSample, uint32_t i) {
    return bytesPerSample == 1 ? ((const uint8_t*)samples)[i] : ((const uint16_t*)samples)[i];
}

/* One line per channel: sample count, minimum, maximum, mean, and the trace
 * squeezed into PLOT_COLUMNS characters whose height grows with the level. */
static void plotChannel(int channel, uint32_t count, const void* samples, int bytesPerSample) {
    static const char levels[] = "_.-~=+*#@";
    long min = 0, max = 0;
    double sum = 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        long v = sampleAt(samples, bytesPerSample, i);
        if (v == suppressedFill) continue;
        if (kept == 0 || v < min) min = v;
        if (kept == 0 || v > max) max = v;
        sum += (double)v;
        ++kept;
    }
    if (kept == 0) {
        printf("    ch%-2d %6u samples, none sent by the board\n", channel, count);
        return;
    }
    char line[PLOT_COLUMNS + 1];
    for (int col = 0; col < PLOT_COLUMNS; ++col) {
        uint32_t first = (uint32_t)((uint64_t)count * col / PLOT_COLUMNS);
        uint32_t last = (uint32_t)((uint64_t)count * (col + 1) / PLOT_COLUMNS);
        if (last <= first) last = first + 1;
        /* The extreme of the column: pulses of either polarity stay visible. */
        long extreme = -1;
        double mid = (min + max) / 2.0;
        for (uint32_t i = first; i < last && i < count; ++i) {
            long v = sampleAt(samples, bytesPerSample, i);
            if (v == suppressedFill) continue;
            if (extreme < 0 || labs(v - (long)mid) > labs(extreme - (long)mid)) extreme = v;
        }
        line[col] = extreme < 0 ? ' '
                    : max > min ? levels[(extreme - min) * 8 / (max - min)]
                                : levels[0];
    }
    line[PLOT_COLUMNS] = '\0';
    printf("    ch%-2d %6u samples  min %5ld  max %5ld  mean %8.1f  |%s|\n", channel, kept, min,
           max, sum / kept, line);
}

/* The simulated boards count their trigger time tag in ticks of 8 ns. */
#define TIME_TAG_TICK_NS 8.0

static void showEvent(const EventInfo* info, void* record, int family) {
    /* Hazel boards enable and report their channels by groups of eight. */
    const char* maskName = family == QARN_DGTZ_FAMILY_HAZEL ? "group mask" : "channel mask";
    printf(
        "    event %u: %u bytes, %s 0x%X, pattern 0x%04X, time tag %u (%.2f us after the start)\n",
        info->EventCounter, info->EventSize, maskName, info->ChannelMask, info->Pattern,
        info->TriggerTimeTag, info->TriggerTimeTag * TIME_TAG_TICK_NS / 1000.0);
    if (family == QARN_DGTZ_FAMILY_BIRCH || family == QARN_DGTZ_FAMILY_FIR) {
        const UINT8Event* event = record;
        for (int ch = 0; ch < 8; ++ch)
            if (event->channelData[ch])
                plotChannel(ch, event->channelSize[ch], event->channelData[ch], 1);
    } else {
        const UINT16Event* event = record;
        for (int ch = 0; ch < QARN_DGTZ_MAX_CHANNELS; ++ch)
            if (event->channelData[ch] && (ch < 8 || event->channelSize[ch]))
                plotChannel(ch, event->channelSize[ch], event->channelData[ch], 2);
    }
}

/* A run: configure, trigger, read, decode event 0 (into `record` when one is
 * given, otherwise into a record the decoder allocates). */
static void run(int handle, int family, uint32_t recordLength, QARN_DGTZ_ReadMode mode,
                void* record) {
    BoardInfo info;
    QARN_DGTZ_GetInfo(handle, &info);
    uint32_t allChannels = info.Channels >= 32 ? 0xFFFFFFFFu : (1u << info.Channels) - 1;
    if (family == QARN_DGTZ_FAMILY_HAZEL)
        check("group enable mask", QARN_DGTZ_SetGroupEnableMask(handle, 0x3));
    else if (!check("channel enable mask", QARN_DGTZ_SetChannelEnableMask(handle, allChannels)))
        return;
    if (!check("record length", QARN_DGTZ_SetRecordLength(handle, recordLength, 0))) return;
    check("post-trigger", QARN_DGTZ_SetPostTriggerSize(handle, 40));
    check("software trigger mode", QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY));
    check("events per transfer", QARN_DGTZ_SetMaxNumEventsBLT(handle, 4));
    uint32_t length = 0;
    QARN_DGTZ_GetRecordLength(handle, &length, 0);

    char* buffer = NULL;
    uint32_t bufferSize = 0;
    if (!check("readout buffer", QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &bufferSize)))
        return;
    QARN_DGTZ_ClearData(handle); /* nothing left over from an earlier run */
    if (check("start", QARN_DGTZ_SWStartAcquisition(handle))) {
        for (int i = 0; i < 3; ++i) QARN_DGTZ_SendSWtrigger(handle);
        uint32_t size = 0, events = 0;
        if (check("read", QARN_DGTZ_ReadData(handle, mode, buffer, &size)) &&
            check("count", QARN_DGTZ_GetNumEvents(handle, buffer, size, &events))) {
            printf("    record length %u samples, %s read %u bytes holding %u events\n", length,
                   mode == QARN_DGTZ_READ_POLLING_MBLT ? "polling" : "block-transfer", size,
                   events);
            EventInfo eventInfo;
            char* event = NULL;
            if (events > 0 && check("locate", QARN_DGTZ_GetEventInfo(handle, buffer, size, 0,
                                                                     &eventInfo, &event))) {
                void* decoded = record;
                if (check("decode", QARN_DGTZ_DecodeEvent(handle, event, &decoded)))
                    showEvent(&eventInfo, decoded, family);
                if (record == NULL) QARN_DGTZ_FreeEvent(handle, &decoded);
            }
        }
        QARN_DGTZ_SWStopAcquisition(handle);
    }
    QARN_DGTZ_FreeReadoutBuffer(&buffer);
}

static int openUsb(int link, const char* title) {
    int handle = -1;
    printf("\n%s (usb link %d)\n", title, link);
    if (!check("open", QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, link, 0, 0, &handle))) return -1;
    BoardInfo info;
    QARN_DGTZ_GetInfo(handle, &info);
    printf("    %s, %u channels, %u-bit samples\n", info.ModelName, info.Channels, info.AdcBits);
    return handle;
}

static void legend(void) {
    printf(
        "Each run: the record length in samples per channel, the bytes one read brought\n"
        "and the events in them; then the first event: its header (the time tag counts\n"
        "8 ns ticks of the board's trigger clock from the start of the run) and one line\n"
        "per channel: the samples, their minimum, maximum and mean in ADC counts, and\n"
        "the record drawn in %d columns, left to right in time.  Each column shows the\n"
        "sample of its stretch of the record farthest from the channel's mid-range, on\n"
        "the scale _ . - ~ = + * # @ from the channel's minimum to its maximum: the\n"
        "flat baseline draws as _, the pulse after the trigger as a peak of @.\n",
        PLOT_COLUMNS);
}

int main(void) {
    legend();
    static const struct {
        int family;
        const char* name;
        uint32_t recordLength;
    } boards[] = {
        {QARN_DGTZ_FAMILY_CEDAR, "Cedar: 14-bit samples", 1024},
        {QARN_DGTZ_FAMILY_BIRCH, "Birch: 8-bit samples", 1024},
        {QARN_DGTZ_FAMILY_FIR, "Fir: 8-bit samples", 1024},
        {QARN_DGTZ_FAMILY_ALDER, "Alder: 12-bit samples", 1024},
        {QARN_DGTZ_FAMILY_HAZEL, "Hazel: channel groups of eight", 513},
        {QARN_DGTZ_FAMILY_MYRTLE, "Myrtle: 10-bit samples, three to a word", 1050},
        {QARN_DGTZ_FAMILY_POPLAR, "Poplar", 1024},
        {QARN_DGTZ_FAMILY_OLIVE, "Olive: interleaved converters", 1024},
        {QARN_DGTZ_FAMILY_EBONY, "Ebony: 16 channels", 1000},
        {QARN_DGTZ_FAMILY_ROWAN, "Rowan", 1024},
        {QARN_DGTZ_FAMILY_SPRUCE, "Spruce", 1024},
    };
    for (size_t i = 0; i < sizeof boards / sizeof boards[0]; ++i) {
        int handle = openUsb(boards[i].family, boards[i].name);
        if (handle < 0) continue;
        run(handle, boards[i].family, boards[i].recordLength,
            i % 2 ? QARN_DGTZ_READ_POLLING_MBLT : QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, NULL);
        QARN_DGTZ_CloseDigitizer(handle);
    }

    int handle = openUsb(QARN_DGTZ_FAMILY_ALDER, "Alder with five samples packed in two words");
    if (handle >= 0) {
        QARN_DGTZ_SetEventPackaging(handle, 1);
        run(handle, QARN_DGTZ_FAMILY_ALDER, 1000, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, NULL);
        QARN_DGTZ_CloseDigitizer(handle);
    }

    handle = openUsb(QARN_DGTZ_FAMILY_CEDAR,
                     "Cedar with zero suppression, decoded into an allocated record");
    if (handle >= 0) {
        QARN_DGTZ_SetChannelEnableMask(handle, 0xFF);
        QARN_DGTZ_SetRecordLength(handle, 1024, 0);
        void* record = NULL;
        if (check("zero suppression", QARN_DGTZ_SetZeroSuppressionMode(handle, QARN_DGTZ_ZS_ZLE)) &&
            check("allocate", QARN_DGTZ_AllocateEvent(handle, &record))) {
            /* Keep the samples 500 counts above the mid-scale baseline, with
             * eight samples before and after each crossing. */
            for (uint32_t ch = 0; ch < 8; ++ch)
                QARN_DGTZ_SetChannelZSParams(handle, ch, QARN_DGTZ_ZS_FINE, 8192 + 500, 8);
            suppressedFill = 0xFFFF; /* bit 31 of each threshold register is set */
            run(handle, QARN_DGTZ_FAMILY_CEDAR, 1024, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, record);
            QARN_DGTZ_FreeEvent(handle, &record);
        }
        QARN_DGTZ_CloseDigitizer(handle);
    }
    return 0;
}
