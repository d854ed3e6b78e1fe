/*
 * psd_scatter: a pulse-shape-discrimination run on a simulated Alder board
 * with PSD firmware.  The detector delivers gamma-like pulses (fast decay)
 * and neutron-like pulses (a slow tail); the firmware integrates each pulse
 * over a short and a long gate.  The run programs the gates, plans the
 * aggregation, acquires in List mode, reads the board by block transfer and
 * decodes the events, then draws the PSD ratio (long - short) / long against
 * the long charge: the two kinds of particle fall in two separate bands.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qarnsim.h"
#include "wavecore.h"

#define COLUMNS 64
#define ROWS 30
#define WANTED_EVENTS 20000

static int check(const char* what, QARN_DGTZ_ErrorCode code) {
    if (code != QARN_DGTZ_Success)
        fprintf(stderr, "%s failed: %d (%s)\n", what, code, QARN_DGTZ_ErrorCodeText(code));
    return code == QARN_DGTZ_Success;
}

struct Point {
    double longCharge;
    double psd;
};

/* The scatter: event density per cell, drawn with characters that darken
 * as the count grows. */
static void draw(const struct Point* points, size_t n, double maxCharge) {
    static const char shades[] = " .:-=+*#%@";
    static unsigned cells[ROWS][COLUMNS];
    unsigned most = 0;
    memset(cells, 0, sizeof cells);
    for (size_t i = 0; i < n; ++i) {
        int col = (int)(points[i].longCharge / maxCharge * COLUMNS);
        int row = (int)(points[i].psd * ROWS);
        if (col < 0 || col >= COLUMNS || row < 0 || row >= ROWS) continue;
        if (++cells[row][col] > most) most = cells[row][col];
    }
    printf("  PSD = (long - short) / long\n");
    for (int row = ROWS - 1; row >= 0; --row) {
        if (row % 6 == 5)
            printf("  %4.2f |", (row + 1) / (double)ROWS);
        else
            printf("       |");
        for (int col = 0; col < COLUMNS; ++col) {
            unsigned c = cells[row][col];
            int shade = c == 0 ? 0 : 1 + (int)((double)c * (sizeof shades - 3) / most);
            putchar(shades[shade]);
        }
        putchar('\n');
    }
    printf("  0.00 +");
    for (int col = 0; col < COLUMNS; ++col) putchar(col % 16 == 0 ? '+' : '-');
    printf("\n        0");
    for (int tick = 1; tick < 4; ++tick) printf("%16.0f", maxCharge * tick / 4);
    printf("%14.0f\n", maxCharge);
    printf("        long charge (ADC counts x samples / 2, charge sensitivity 1)\n");
    printf("  legend: '%s' from one event per cell to the densest cell (%u events)\n", shades + 1,
           most);
}

int main(void) {
    /* The bus holds one Alder board with PSD firmware (code 0x83). */
    qarnsim_clear();
    QarnSimBoard description = {0};
    description.familyCode = QARN_DGTZ_FAMILY_ALDER;
    description.formFactor = QARN_DGTZ_VME64X;
    description.version = 0x35;
    description.memorySizeCode = 1;
    description.firmwareRevision = 0x00018310;
    const int sim = qarnsim_attach(&description);
    QarnSimPsdSource source;
    qarnsim_get_psd_source(sim, 0, &source);
    source.neutronShare = 0.35;
    qarnsim_set_psd_source(sim, 0, &source);
    /* A noisy detector: the bands widen where the charges are small. */
    QarnSimSignal signal;
    qarnsim_get_signal(sim, 0, &signal);
    signal.noise = 12;
    qarnsim_set_signal(sim, 0, &signal);

    int handle = -1;
    if (!check("open", QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 0, 0, 0, &handle))) return 1;

    /* Gates: the short one 16 samples, the long one 120, both opening 4
     * samples before the trigger; a threshold of 40 counts. */
    DPP_PSD_Params params;
    memset(&params, 0, sizeof params);
    for (int c = 0; c < 16; ++c) {
        params.Chan54[c] = 16;
        params.Chan58[c] = 120;
        params.Chan5C[c] = 4;
        params.Chan60[c] = 40;
        params.ChanCtlLow[c] = 1;
        params.ChanActive[c] = 1;
    }
    int ok =
        check("enable mask", QARN_DGTZ_SetChannelEnableMask(handle, 0x1)) &&
        check("parameters", QARN_DGTZ_SetDPPParameters(handle, 0x1, &params)) &&
        check("mode", QARN_DGTZ_SetDPPAcquisitionMode(handle, QARN_DGTZ_DPP_ACQ_MODE_List,
                                                      QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime)) &&
        check("aggregation", QARN_DGTZ_SetDPPEventAggregation(handle, 0, 0));
    uint32_t perAggregate = 0, perTransfer = 0;
    QARN_DGTZ_GetNumEventsPerAggregate(handle, &perAggregate, 0);
    QARN_DGTZ_GetMaxNumAggregatesBLT(handle, &perTransfer);
    printf("  planned: %u events per aggregate, %u aggregates per block transfer\n", perAggregate,
           perTransfer);

    char* buffer = NULL;
    uint32_t bufferSize = 0;
    void* lists[QARN_DGTZ_MAX_DPP_CHANNELS] = {0};
    uint32_t listBytes = 0;
    ok = ok &&
         check("readout buffer", QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &bufferSize)) &&
         check("event lists", QARN_DGTZ_MallocDPPEvents(handle, lists, &listBytes));

    struct Point* points = malloc(sizeof *points * (WANTED_EVENTS + 4096));
    size_t n = 0;
    double maxCharge = 0;
    unsigned reads = 0;
    if (ok && points != NULL && check("start", QARN_DGTZ_SWStartAcquisition(handle))) {
        qarnsim_set_pulse_rate(sim, 200000);
        while (n < WANTED_EVENTS) {
            qarnsim_advance(sim, 5000000); /* 5 ms of detector time */
            uint32_t filled = 0;
            if (!check("read", QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT,
                                                  buffer, &filled)))
                break;
            if (filled == 0) continue;
            ++reads;
            int32_t counts[QARN_DGTZ_MAX_DPP_CHANNELS] = {0};
            if (!check("decode", QARN_DGTZ_GetDPPEvents(handle, buffer, filled, lists, counts)))
                break;
            const DPP_PSD_Event* events = lists[0];
            for (int32_t i = 0; i < counts[0] && n < WANTED_EVENTS + 4096; ++i) {
                const double l = events[i].ChargeLong, s = events[i].ChargeShort;
                points[n].longCharge = l;
                points[n].psd = l > 0 ? (l - s) / l : 0;
                if (l > maxCharge) maxCharge = l;
                ++n;
            }
        }
        qarnsim_set_pulse_rate(sim, 0);
        check("stop", QARN_DGTZ_SWStopAcquisition(handle));
    }
    printf("  %zu events from %u block transfers\n\n", n, reads);
    if (n > 0) draw(points, n, maxCharge * 1.02);

    /* The simulator knows which pulses were neutron-like: the bands hold
     * what they should. */
    static QarnSimDppEvent made[WANTED_EVENTS + 4096];
    int total = qarnsim_dpp_events(sim, 0, made, sizeof made / sizeof made[0]);
    if (total > (int)(sizeof made / sizeof made[0])) total = sizeof made / sizeof made[0];
    unsigned bands[2] = {0}, wrong = 0;
    for (int i = 0; i < total && (size_t)i < n; ++i) {
        const int neutronBand = points[i].psd > 0.5;
        ++bands[neutronBand];
        wrong += neutronBand != made[i].neutron;
    }
    printf(
        "\n  below PSD 0.5: %u gamma-like events; above: %u neutron-like events;"
        " %u in the other band than their pulse shape\n",
        bands[0], bands[1], wrong);

    free(points);
    QARN_DGTZ_FreeDPPEvents(handle, lists);
    QARN_DGTZ_FreeReadoutBuffer(&buffer);
    QARN_DGTZ_CloseDigitizer(handle);
    return ok ? 0 : 1;
}
