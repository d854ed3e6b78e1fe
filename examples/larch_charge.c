/*
 * larch_charge: the Larch board on the simulated bus in charge mode.  The
 * SAM chips integrate each channel over a window of cells and the board
 * sends one charge word per channel and trigger; the library corrects each
 * charge for the pedestals of the window's cells and scales it.
 *
 * The demo plays the detector: before each trigger it gives every input a
 * pulse whose height it draws from a spectrum of two lines over a flat
 * continuum (each channel's lines a little higher than the previous
 * channel's).  After 1000 triggers each channel's charges are drawn as a
 * histogram: channel 0 in full, every channel as one line of density
 * characters.  The simulator knows the charge each pulse should give; the
 * run ends with how far the corrected and the uncorrected charges of the
 * last trigger lie from it.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "qarnsim.h"
#include "wavecore.h"

#define CHANNELS 16
#define BATCHES 10
#define TRIGGERS_PER_BATCH 100
#define EVENTS (BATCHES * TRIGGERS_PER_BATCH)
#define BINS 64
#define ROWS 10
#define WINDOW_START 490 /* cells after the start cell: the pulse comes at 512 */
#define WINDOW_LENGTH 150

static int check(const char* what, QARN_DGTZ_ErrorCode code) {
    if (code != QARN_DGTZ_Success)
        printf("    %s failed: %d (%s)\n", what, code, QARN_DGTZ_ErrorCodeText(code));
    return code == QARN_DGTZ_Success;
}

/* A small generator of the demo's own, so that every run draws the same. */
static uint64_t state = 0x9E3779B97F4A7C15ull;
static double uniform(void) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (double)(state >> 11) / 9007199254740992.0;
}
static double gaussian(void) {
    const double u = uniform() + 1e-12, v = uniform();
    return sqrt(-2 * log(u)) * cos(6.283185307179586 * v);
}

/* A pulse height in ADC counts: 45 % the first line, 30 % the second (1.6
 * times higher), each 4 % wide; the rest flat below the second. */
static double pulseHeight(int channel) {
    const double line = 140 + 12 * channel;
    const double pick = uniform();
    if (pick < 0.45) return line * (1 + 0.04 * gaussian());
    if (pick < 0.75) return 1.6 * line * (1 + 0.04 * gaussian());
    return 1.6 * line * uniform();
}

static float charges[CHANNELS][EVENTS];
static int counts[CHANNELS];
static uint32_t lastBatchBytes; /* what the last batch's block transfer read */

/* One batch: a pulse per input and a trigger, TRIGGERS_PER_BATCH times, then
 * one block transfer decoded into the lists. */
static int acquireBatch(int handle, int sim, char* buffer, void** lists) {
    QarnSimSignal signal = {0, 1, 4, 16};
    if (!check("start", QARN_DGTZ_SWStartAcquisition(handle))) return 0;
    for (int t = 0; t < TRIGGERS_PER_BATCH; ++t) {
        for (int c = 0; c < CHANNELS; ++c) {
            signal.amplitude = pulseHeight(c);
            qarnsim_set_signal(sim, c, &signal);
        }
        if (!check("trigger", QARN_DGTZ_SendSWtrigger(handle))) return 0;
    }
    uint32_t size = 0;
    int32_t found[CHANNELS] = {0};
    if (!check("stop", QARN_DGTZ_SWStopAcquisition(handle)) ||
        !check("read",
               QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size)) ||
        !check("decode", QARN_DGTZ_GetDPPEvents(handle, buffer, size, lists, found)))
        return 0;
    lastBatchBytes = size;
    for (int c = 0; c < CHANNELS; ++c) {
        const LarchDPP_CI_Event* events = (const LarchDPP_CI_Event*)lists[c];
        for (int k = 0; k < found[c] && counts[c] < EVENTS; ++k)
            charges[c][counts[c]++] = events[k].Charge;
    }
    return 1;
}

/* Bin k covers [k, k + 1) x width from 0. */
static void histogram(int channel, double width, int* bins) {
    memset(bins, 0, sizeof(int) * BINS);
    for (int k = 0; k < counts[channel]; ++k) {
        const int bin = (int)floor(charges[channel][k] / width);
        if (bin >= 0 && bin < BINS) ++bins[bin];
    }
}

static void drawFull(int channel, double width, const char* unit) {
    int bins[BINS], most = 1;
    histogram(channel, width, bins);
    for (int k = 0; k < BINS; ++k)
        if (bins[k] > most) most = bins[k];
    printf("  channel %d: events per bin of %.1f %s\n", channel, width, unit);
    for (int r = ROWS; r >= 1; --r) {
        const double level = (double)most * r / ROWS;
        if (r == ROWS || r == ROWS / 2)
            printf("  %5.0f |", level);
        else
            printf("        |");
        for (int k = 0; k < BINS; ++k) putchar(bins[k] >= level - most / (2.0 * ROWS) ? '#' : ' ');
        putchar('\n');
    }
    printf("        +");
    for (int k = 0; k < BINS; ++k) putchar(k % 8 == 0 ? '+' : '-');
    printf("\n         0%*.0f %s\n", BINS - 1, BINS * width, unit);
}

static void drawDensity(int channel, double width) {
    static const char shades[] = " .:-=+*#%@";
    int bins[BINS], most = 1;
    histogram(channel, width, bins);
    for (int k = 0; k < BINS; ++k)
        if (bins[k] > most) most = bins[k];
    printf("  %2d %5d |", channel, counts[channel]);
    for (int k = 0; k < BINS; ++k) {
        const int shade = bins[k] == 0 ? 0 : 1 + (int)((double)bins[k] / most * 8.999);
        putchar(shades[shade]);
    }
    printf("|\n");
}

int main(void) {
    const int sim = qarnsim_find(0, 9, 0, 0); /* the Larch board of the default bus */
    int handle = -1;
    printf("Larch board on USB link 9, charge mode:\n");
    if (sim < 0 || !check("open", QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 9, 0, 0, &handle)))
        return 1;

    LarchDPP_CI_Params params;
    memset(&params, 0, sizeof params);
    for (int c = 0; c < CHANNELS; ++c) {
        params.WindowStart[c] = WINDOW_START;
        params.WindowLength[c] = WINDOW_LENGTH;
    }
    void* lists[CHANNELS] = {0};
    char* buffer = NULL;
    uint32_t bytes = 0, bufferSize = 0;
    int ok =
        check("charge mode", QARN_DGTZ_SetDPPAcquisitionMode(handle, QARN_DGTZ_DPP_ACQ_MODE_List,
                                                             QARN_DGTZ_DPP_SAVE_PARAM_TimeOnly)) &&
        check("windows", QARN_DGTZ_SetDPPParameters(handle, 0xFFFF, &params)) &&
        check("aggregates per transfer",
              QARN_DGTZ_SetMaxNumAggregatesBLT(handle, TRIGGERS_PER_BATCH)) &&
        check("software trigger mode",
              QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY)) &&
        check("event lists", QARN_DGTZ_MallocDPPEvents(handle, lists, &bytes)) &&
        check("readout buffer", QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &bufferSize));
    for (int b = 0; ok && b < BATCHES; ++b) ok = acquireBatch(handle, sim, buffer, lists);

    if (ok) {
        const double scale = DigitizerTable[handle].LarchSamplingFrequency * 0.00061 / 50;
        const double largest = 1.6 * (140 + 12 * (CHANNELS - 1)) * 1.15 * 18.5 * scale;
        const double width = ceil(largest / BINS * 10) / 10;
        printf(
            "  %d triggers; every channel integrated over cells %d..%d after the start cell,\n"
            "  less the mean of the record's first 16 cells over each cell of the window;\n"
            "  pedestals corrected; the charge scaled by %.1f MS/s x 0.00061 / 50 = %.4f a\n"
            "  count x sample (charge units below)\n\n",
            EVENTS, WINDOW_START, WINDOW_START + WINDOW_LENGTH - 1,
            DigitizerTable[handle].LarchSamplingFrequency, scale);
        drawFull(0, width, "charge units");
        printf("\n  every channel, events per bin as density ' .:-=+*#%%@' (0 .. the most):\n");
        printf("  ch events 0%*s%.0f charge units\n", BINS - 2, "", BINS * width);
        for (int c = 0; c < CHANNELS; ++c) drawDensity(c, width);

        /* The last trigger once more, its charges decoded without the
         * pedestal correction too. */
        int32_t found[CHANNELS] = {0};
        ok = check("no correction", QARN_DGTZ_SetSAMCorrectionLevel(handle, 0)) &&
             check("decode", QARN_DGTZ_GetDPPEvents(handle, buffer, lastBatchBytes, lists, found));
        printf(
            "\n  last trigger: the charge the simulated detector's pulse gives, and how far\n"
            "  the decoded charges lie from it (charge units):\n");
        printf("    %-8s %10s %12s %12s\n", "channel", "expected", "corrected", "uncorrected");
        for (int c = 0; ok && c < 6; ++c) {
            double clean = 0;
            if (qarnsim_last_clean_charge(sim, c, &clean) != 1 || counts[c] == 0 || found[c] == 0)
                continue;
            const LarchDPP_CI_Event* raw = (const LarchDPP_CI_Event*)lists[c];
            printf("    %-8d %10.1f %+12.2f %+12.2f\n", c, clean * scale,
                   charges[c][counts[c] - 1] - clean * scale,
                   raw[found[c] - 1].Charge - clean * scale);
        }
    }
    QARN_DGTZ_FreeDPPEvents(handle, lists);
    if (buffer != NULL) QARN_DGTZ_FreeReadoutBuffer(&buffer);
    QARN_DGTZ_CloseDigitizer(handle);
    return ok ? 0 : 1;
}
