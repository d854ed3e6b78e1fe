/*
 * zle_tour: one run of a Myrtle board with the zero-length-encoding (ZLE)
 * firmware on the simulated bus.  The board keeps only the stretches of each
 * waveform around its pulses and replaces the rest by skip words; the
 * library extracts the channel events of every readout and expands them
 * back into whole waveforms.  Per channel the share of samples the board
 * suppressed is shown, then one expanded waveform as a text plot with the
 * suppressed stretches marked.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qarnsim.h"
#include "wavecore.h"

#define ZLE_FIRMWARE_REVISION 0x1A058510u /* firmware code 0x85 */
#define ZLE_LINK 30
#define CHANNELS 4
#define TRIGGERS 5
#define RECORD_LENGTH 600
#define PLOT_COLUMNS 75
#define PLOT_ROWS 10

static int check(const char* what, QARN_DGTZ_ErrorCode code) {
    if (code != QARN_DGTZ_Success)
        printf("    %s failed: %d (%s)\n", what, code, QARN_DGTZ_ErrorCodeText(code));
    return code == QARN_DGTZ_Success;
}

/* The detector: pulses of different heights and polarities on channels 0-2,
 * nothing but baseline noise on channel 3. */
static void shapeSignals(int sim) {
    static const double amplitudes[CHANNELS] = {150, 60, 240, 0};
    for (int ch = 0; ch < CHANNELS; ++ch) {
        QarnSimSignal signal;
        qarnsim_get_signal(sim, ch, &signal);
        signal.amplitude = amplitudes[ch];
        signal.noise = 1.5;
        signal.riseTime = 6;
        signal.decayTime = 40;
        qarnsim_set_signal(sim, ch, &signal);
    }
}

/* Samples within 10 counts of the baseline (mid-scale, about 512) are
 * suppressed; a pulse keeps 12 samples before it and 24 after it. */
static int configure(int handle) {
    ZLEParams params;
    memset(&params, 0, sizeof params);
    for (int ch = 0; ch < QARN_DGTZ_ZLE_CHANNELS; ++ch) {
        params.upperThreshold[ch] = 522;
        params.lowerThreshold[ch] = 502;
        params.lookBack[ch] = 12;
        params.lookAhead[ch] = 24;
        params.baselineWindow[ch] = 3; /* 32 samples */
        params.minimumWidth[ch] = 2;
        params.baselineStart[ch] = 0;
    }
    return check("channel enable mask",
                 QARN_DGTZ_SetChannelEnableMask(handle, (1u << CHANNELS) - 1)) &&
           check("record length", QARN_DGTZ_SetRecordLength(handle, RECORD_LENGTH, 0)) &&
           check("post-trigger", QARN_DGTZ_SetPostTriggerSize(handle, 60)) &&
           check("negative pulses on channel 1",
                 QARN_DGTZ_SetChannelPulsePolarity(handle, 1, QARN_DGTZ_PULSE_NEGATIVE)) &&
           check("ZLE parameters", QARN_DGTZ_SetZLEParameters(handle, 0xFF, &params)) &&
           check("software trigger mode",
                 QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY)) &&
           check("aggregates per transfer", QARN_DGTZ_SetMaxNumAggregatesBLT(handle, TRIGGERS));
}

/* The waveform in PLOT_COLUMNS columns of PLOT_ROWS levels: '*' where the
 * board transmitted samples, '.' where every sample of the column was
 * suppressed and filled with the baseline; a ruler marks the suppressed
 * columns with '-' and the transmitted ones with '#'. */
static void plotWaveform(const ZLEWaveform* w, uint32_t length) {
    long min = 1L << 20, max = -1;
    for (uint32_t i = 0; i < length; ++i) {
        if (w->samples[i] < min) min = w->samples[i];
        if (w->samples[i] > max) max = w->samples[i];
    }
    if (max == min) ++max;
    char grid[PLOT_ROWS][PLOT_COLUMNS + 1];
    char ruler[PLOT_COLUMNS + 1];
    for (int r = 0; r < PLOT_ROWS; ++r) {
        memset(grid[r], ' ', PLOT_COLUMNS);
        grid[r][PLOT_COLUMNS] = '\0';
    }
    for (int col = 0; col < PLOT_COLUMNS; ++col) {
        uint32_t first = (uint32_t)((uint64_t)length * col / PLOT_COLUMNS);
        uint32_t last = (uint32_t)((uint64_t)length * (col + 1) / PLOT_COLUMNS);
        int suppressed = 1;
        for (uint32_t i = first; i < last; ++i) {
            if (!w->suppressed[i]) suppressed = 0;
            int row = (int)((w->samples[i] - min) * (PLOT_ROWS - 1) / (max - min));
            char* cell = &grid[PLOT_ROWS - 1 - row][col];
            if (w->suppressed[i]) {
                if (*cell == ' ') *cell = '.';
            } else {
                *cell = '*';
            }
        }
        ruler[col] = suppressed ? '-' : '#';
    }
    ruler[PLOT_COLUMNS] = '\0';
    for (int r = 0; r < PLOT_ROWS; ++r) {
        long level = max - (long)r * (max - min) / (PLOT_ROWS - 1);
        printf("    %5ld |%s\n", level, grid[r]);
    }
    printf("          +%.*s\n", PLOT_COLUMNS,
           "---------------------------------------------------------------------------");
    printf("           %s\n", ruler);
    printf("           0%*u samples\n", PLOT_COLUMNS - 9, length - 1);
    printf("    y: ADC counts; x: sample number, %u samples a column\n",
           (length + PLOT_COLUMNS - 1) / PLOT_COLUMNS);
    printf("    * transmitted sample   . suppressed (filled with the baseline)\n");
    printf("    ruler: # column with transmitted samples, - column wholly suppressed\n");
}

int main(void) {
    QarnSimBoard description;
    memset(&description, 0, sizeof description);
    description.familyCode = QARN_DGTZ_FAMILY_MYRTLE;
    description.linkNumber = ZLE_LINK;
    description.formFactor = QARN_DGTZ_VME64X;
    description.firmwareRevision = ZLE_FIRMWARE_REVISION;
    const int sim = qarnsim_attach(&description);
    int handle = -1;
    if (sim < 0 || !check("open", QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, ZLE_LINK, 0, 0, &handle)))
        return 1;
    shapeSignals(sim);
    if (!configure(handle)) return 1;
    uint32_t length = 0;
    QARN_DGTZ_GetRecordLength(handle, &length, 0);

    char* buffer = NULL;
    uint32_t bufferSize = 0, size = 0;
    ZLEEvent* events[QARN_DGTZ_ZLE_CHANNELS] = {0};
    uint32_t counts[QARN_DGTZ_ZLE_CHANNELS] = {0};
    uint32_t bytes = 0;
    ZLEWaveform* waveform = NULL;
    int ok = check("readout buffer", QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &bufferSize)) &&
             check("event arrays", QARN_DGTZ_MallocZLEEvents(handle, events, &bytes)) &&
             check("waveform", QARN_DGTZ_MallocZLEWaveforms(handle, &waveform, &bytes)) &&
             check("start", QARN_DGTZ_SWStartAcquisition(handle));
    if (ok) {
        for (int i = 0; i < TRIGGERS; ++i) QARN_DGTZ_SendSWtrigger(handle);
        ok = check("read", QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer,
                                              &size)) &&
             check("channel events", QARN_DGTZ_GetZLEEvents(handle, buffer, size, events, counts));
        QARN_DGTZ_SWStopAcquisition(handle);
    }
    if (ok) {
        /* The plain format would send three samples a word. */
        const uint32_t plainBytes =
            TRIGGERS * CHANNELS * ((length + 2) / 3 + 3) * 4 + TRIGGERS * 16;
        printf(
            "    Myrtle board with ZLE firmware: record length %u samples, %d triggers,\n"
            "    %u bytes read (%u without suppression)\n",
            length, TRIGGERS, size, plainBytes);
        printf("    channel  events  samples  suppressed  baseline (ADC counts)\n");
        for (int ch = 0; ch < CHANNELS; ++ch) {
            uint64_t samples = 0, suppressed = 0;
            for (uint32_t e = 0; e < counts[ch]; ++e) {
                if (!check("expansion",
                           QARN_DGTZ_DecodeZLEWaveforms(handle, &events[ch][e], waveform)))
                    continue;
                for (uint32_t i = 0; i < waveform->sampleCount && i < length; ++i) {
                    ++samples;
                    suppressed += waveform->suppressed[i];
                }
            }
            printf("    ch%-2d    %6u  %7llu  %8.1f %%  %u\n", ch, counts[ch],
                   (unsigned long long)samples,
                   samples ? 100.0 * (double)suppressed / (double)samples : 0.0,
                   counts[ch] ? events[ch][0].baseline : 0);
        }
        if (counts[0] > 0 &&
            check("expansion", QARN_DGTZ_DecodeZLEWaveforms(handle, &events[0][0], waveform))) {
            printf("\n    channel 0, first trigger, expanded (time tag %u, baseline %u):\n",
                   events[0][0].timeTag, events[0][0].baseline);
            plotWaveform(waveform, length);
        }
    }
    QARN_DGTZ_FreeZLEWaveforms(handle, &waveform);
    QARN_DGTZ_FreeZLEEvents(handle, events);
    if (buffer) QARN_DGTZ_FreeReadoutBuffer(&buffer);
    QARN_DGTZ_CloseDigitizer(handle);
    return ok ? 0 : 1;
}
