/*
 * holly_corrections: one event of a Holly board (DRS4 switched-capacitor
 * digitizer) decoded twice, without and with the DRS4 corrections read from
 * the board's group flashes.  One input's trace is drawn both ways side by
 * side, with the RMS of its baseline before and after correction.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qarnsim.h"
#include "wavecore.h"

/* Triggers a single event on one Holly board and decodes the same readout buffer twice, switching
   only the correction setting in between, so the two traces differ by the corrections alone. main
   drives the sequence as chains of checked calls that stop at the first failure. decodeInput
   copies one input's samples out of each decoded record, and the plot functions then draw both
   copies on one shared vertical scale. Cleanup runs whether or not the chain succeeded. */
#define INPUT 3          /* input of group 0 that is drawn */
/* The plot reads samples FIRST to FIRST + COLUMNS * PER_COLUMN - 1, here 300 to 659. Enlarging any
   of the three must keep that end within the 1024 samples of the arrays in main. */
#define FIRST 300        /* first sample drawn */
#define COLUMNS 36       /* characters a plot is wide */
#define PER_COLUMN 10    /* samples a character column covers */
#define ROWS 12          /* lines a plot is high */
#define BASELINE_END 300 /* samples 0 .. BASELINE_END - 1 precede the pulse */
#define PERIOD_NS 0.2    /* 5 GS/s */

static int check(const char* what, QARN_DGTZ_ErrorCode code) {
    if (code != QARN_DGTZ_Success)
        fprintf(stderr, "  %s failed: %d (%s)\n", what, code, QARN_DGTZ_ErrorCodeText(code));
    return code == QARN_DGTZ_Success;
}

/* Decodes the event into a new record and copies the input's samples. */
static int decodeInput(int handle, char* event, float* samples, uint32_t* count,
                       uint16_t* startCell) {
    /* A null record makes the decoder allocate one, which is released below once the samples are
       copied. */
    void* record = NULL;
    if (!check("decode", QARN_DGTZ_DecodeEvent(handle, event, &record))) return 0;
    const HollyGroup* group = &((HollyEvent*)record)->groups[0];
    *count = group->channelSize[INPUT] < 1024 ? group->channelSize[INPUT] : 1024;
    /* The count was capped at 1024, the size of the caller's arrays. The copy has to come before
       the record is freed, because the samples are reached through it. */
    memcpy(samples, group->channelData[INPUT], *count * sizeof(float));
    *startCell = group->startIndexCell;
    QARN_DGTZ_FreeEvent(handle, &record);
    return 1;
}

/* Takes the mean in a first pass and the deviations from it in a second, so a constant offset does
   not count as noise. The array must hold at least BASELINE_END samples. */
static double baselineRms(const float* samples) {
    double sum = 0, squares = 0;
    for (int i = 0; i < BASELINE_END; ++i) sum += samples[i];
    const double mean = sum / BASELINE_END;
    for (int i = 0; i < BASELINE_END; ++i) squares += (samples[i] - mean) * (samples[i] - mean);
    return sqrt(squares / BASELINE_END);
}

/* Column c of a plot: the range of the samples it covers, as rows. */
static void columnRange(const float* samples, int c, double low, double high, int* top,
                        int* bottom) {
    /* Column 0 covers samples 300 to 309 and column 35 samples 650 to 659. Starting both extremes
       from the first sample avoids needing sentinel values. */
    float min = samples[FIRST + c * PER_COLUMN], max = min;
    for (int i = 0; i < PER_COLUMN; ++i) {
        const float v = samples[FIRST + c * PER_COLUMN + i];
        if (v < min) min = v;
        if (v > max) max = v;
    }
    *top = (int)((high - max) / (high - low) * (ROWS - 1) + 0.5);
    *bottom = (int)((high - min) / (high - low) * (ROWS - 1) + 0.5);
}

/* Row 0 is the highest level, row ROWS - 1 the lowest. With low 0 and high 1100, a column ranging
   from 200 to 500 gets top 6 and bottom 9, so rows 6 to 9 show '#'. high must exceed low, since
   the scaling divides by their difference. */
static void plotRow(const float* samples, int row, double low, double high) {
    for (int c = 0; c < COLUMNS; ++c) {
        int top, bottom;
        columnRange(samples, c, low, high, &top, &bottom);
        putchar(row >= top && row <= bottom ? '#' : ' ');
    }
}

int main(void) {
    int handle = -1;
    /* The Holly board of the default bus sits on USB link 6. */
    if (!check("open", QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 6, 0, 0, &handle))) return 1;
    /* The simulator addresses the board by its own id, not by the library handle. The pulse is set
       before the trigger is sent, so that the recorded event can contain it. */
    int board = qarnsim_find(QARNComm_USB, 6, 0, 0);
    const QarnSimSignal pulse = {300.0, 1.0, 20.0, 120.0};
    qarnsim_set_signal(board, INPUT, &pulse);

    /* Each && runs the next call only if the one before succeeded, so the order is part of the
       logic: the board is configured and the tables loaded before the start, and the trigger comes
       last. */
    int ok =
        check("group enables", QARN_DGTZ_SetGroupEnableMask(handle, 0x1)) &&
        check("record length", QARN_DGTZ_SetRecordLength(handle, 1024, 0)) &&
        check("sampling frequency",
              QARN_DGTZ_SetDRS4SamplingFrequency(handle, QARN_DGTZ_DRS4_5GHz)) &&
        check("post-trigger", QARN_DGTZ_SetPostTriggerSize(handle, 60)) &&
        check("software trigger", QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY)) &&
        check("correction tables", QARN_DGTZ_LoadDRS4CorrectionData(handle, QARN_DGTZ_DRS4_5GHz)) &&
        check("start", QARN_DGTZ_SWStartAcquisition(handle)) &&
        check("trigger", QARN_DGTZ_SendSWtrigger(handle));

    char* buffer = NULL;
    uint32_t allocated = 0, size = 0;
    EventInfo info;
    char* event = NULL;
    static float raw[1024], corrected[1024];
    uint32_t rawCount = 0, correctedCount = 0;
    uint16_t startCell = 0;
    /* Both decodes read the event inside buffer, which therefore has to stay allocated until the
       second is done. Corrections are switched off explicitly for the first, as the tables are
       already loaded. */
    ok = ok &&
         check("readout buffer", QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &allocated)) &&
         check("read", QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_POLLING_MBLT, buffer, &size)) &&
         check("locate", QARN_DGTZ_GetEventInfo(handle, buffer, size, 0, &info, &event)) &&
         check("corrections off", QARN_DGTZ_DisableDRS4Correction(handle)) &&
         decodeInput(handle, event, raw, &rawCount, &startCell) &&
         check("corrections on", QARN_DGTZ_EnableDRS4Correction(handle)) &&
         decodeInput(handle, event, corrected, &correctedCount, &startCell);
    /* The plot needs 660 samples, and the range search below indexes both arrays alike, so the
       counts must match. */
    if (ok && (rawCount < FIRST + COLUMNS * PER_COLUMN || correctedCount != rawCount)) {
        fprintf(stderr, "  unexpected record length %u\n", rawCount);
        ok = 0;
    }

    if (ok) {
        /* One range over both traces keeps their heights comparable side by side. */
        double low = raw[FIRST], high = raw[FIRST];
        for (int i = FIRST; i < FIRST + COLUMNS * PER_COLUMN; ++i) {
            low = fmin(low, fmin(raw[i], corrected[i]));
            high = fmax(high, fmax(raw[i], corrected[i]));
        }
        printf("  group 0, input %d: %u samples at 5 GS/s, readout from DRS4 cell %u\n", INPUT,
               rawCount, startCell);
        printf("  %-7s %-*s   %s\n", "counts", COLUMNS + 1, "raw", "corrected");
        for (int row = 0; row < ROWS; ++row) {
            if (row == 0 || row == ROWS - 1)
                printf("  %7.0f|", row == 0 ? high : low);
            else
                printf("         |");
            plotRow(raw, row, low, high);
            printf("   |");
            plotRow(corrected, row, low, high);
            putchar('\n');
        }
        printf("         +");
        for (int i = 0; i < COLUMNS; ++i) putchar('-');
        printf("   +");
        for (int i = 0; i < COLUMNS; ++i) putchar('-');
        /* Samples 300 and 660 at 0.2 ns give axis labels of 60 and 132 ns. */
        const double start = FIRST * PERIOD_NS, end = (FIRST + COLUMNS * PER_COLUMN) * PERIOD_NS;
        /* The start label takes 6 characters and the end label is right-aligned in the other 30,
           together the 36 columns of a plot. */
        printf("\n         %-6.0f%*.0f ns  %-6.0f%*.0f ns\n", start, COLUMNS - 6, end, start,
               COLUMNS - 6, end);
        printf(
            "  baseline RMS over the first %d samples (%.0f ns): raw %.1f counts, "
            "corrected %.1f counts\n",
            BASELINE_END, BASELINE_END * PERIOD_NS, baselineRms(raw), baselineRms(corrected));
        printf(
            "  each column spans %.0f ns (%d samples); '#' marks the range of its samples in "
            "ADC counts.\n  Raw: every cell's pedestal and position offset, unevenly spaced "
            "cells.\n  Corrected: offsets removed, resampled onto a uniform %.1f ns grid.\n",
            PER_COLUMN * PERIOD_NS, PER_COLUMN, PERIOD_NS);
    }
    /* buffer is still null when an earlier step failed before the allocation. */
    if (buffer != NULL) QARN_DGTZ_FreeReadoutBuffer(&buffer);
    QARN_DGTZ_CloseDigitizer(handle);
    return ok ? 0 : 1;
}
