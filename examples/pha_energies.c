/*
 * pha_energies: a pulse-height-analysis run on a simulated Cedar board with
 * PHA firmware.  The detector delivers pulses whose heights form three
 * peaks over a falling background; the firmware's trapezoid filter turns
 * each pulse into an energy.  The run programs the filter (with a gain of
 * exactly 1, so that an energy is the pulse height in ADC counts), plans the
 * aggregation, acquires in List mode, reads the board by block transfer,
 * decodes the events and draws the energy spectrum: the peaks stand above
 * the background at the heights the simulator was given.  Then the virtual
 * probes: what each waveform trace can show, and one event in Mixed mode
 * with the trapezoid, the baseline and the peaking window on its traces.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qarnsim.h"
#include "wavecore.h"

#define BINS 64
#define BIN_WIDTH 64 /* energy channels a bin */
#define ROWS 16
#define WANTED_EVENTS 60000

static int check(const char* what, QARN_DGTZ_ErrorCode code) {
    if (code != QARN_DGTZ_Success)
        fprintf(stderr, "%s failed: %d (%s)\n", what, code, QARN_DGTZ_ErrorCodeText(code));
    return code == QARN_DGTZ_Success;
}

/* The peaks the detector delivers: height and RMS width in ADC counts,
 * share of the pulses. */
static const QarnSimPhaPeak kPeaks[] = {{1000, 14, 1.0}, {1800, 18, 0.5}, {3200, 24, 0.8}};
#define PEAK_COUNT (sizeof kPeaks / sizeof kPeaks[0])

/* Energy-word flags 17 and 18 mark the time tag's roll-overs and resets:
 * such events carry no pulse. */
static int isMark(const DPP_PHA_Event* e) {
    return (e->EnergyFlags & 0x6) != 0;
}

/* The spectrum with a logarithmic count axis: row r stands for
 * most^(r / ROWS) counts, so that the background shows beside the peaks. */
static void drawSpectrum(const unsigned* bins) {
    unsigned most = 2;
    for (int b = 0; b < BINS; ++b)
        if (bins[b] > most) most = bins[b];
    printf("  counts per bin of %d energy channels (logarithmic)\n", BIN_WIDTH);
    for (int row = ROWS; row >= 1; --row) {
        const double level = pow(most, (row - 0.5) / ROWS);
        if (row % 4 == 0)
            printf("  %6.0f |", pow(most, (double)row / ROWS));
        else
            printf("         |");
        for (int b = 0; b < BINS; ++b) putchar(bins[b] >= level ? '#' : ' ');
        putchar('\n');
    }
    printf("         +");
    for (int b = 0; b < BINS; ++b) putchar(b % 8 == 0 ? '+' : '-');
    printf("\n         ");
    for (int b = 0; b < BINS; b += 8) printf("%-8d", b * BIN_WIDTH);
    printf("\n         ");
    /* Where the peaks given to the simulator are. */
    char marks[BINS + 1];
    memset(marks, ' ', BINS);
    marks[BINS] = '\0';
    for (size_t p = 0; p < PEAK_COUNT; ++p) marks[(int)(kPeaks[p].height / BIN_WIDTH)] = '^';
    printf("%s\n", marks);
    printf("         energy (channels; the gain is 1: ADC counts of pulse height)\n");
    printf("  legend: '#' counts of the bin, '^' a peak height given to the simulator\n");
}

/* The traces of one event as a small plot: the first analog trace (its
 * range scaled to the rows), the digital trace and the trigger under it. */
static void drawTraces(const DPP_PHA_Waveforms* w, const char* analog, const char* digital) {
    enum { COLUMNS = 64, HEIGHT = 8 };
    const uint32_t n = w->SampleCount;
    if (n == 0) return;
    int lo = 0, hi = 1;
    for (uint32_t i = 0; i < n; ++i) {
        const int v = (int16_t)w->AnalogTrace1[i];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    printf("  %s (%d .. %d), one column every %u samples\n", analog, lo, hi,
           (n + COLUMNS - 1) / COLUMNS);
    for (int row = HEIGHT; row >= 1; --row) {
        printf("    |");
        for (int col = 0; col < COLUMNS; ++col) {
            const uint32_t i = (uint32_t)col * n / COLUMNS;
            const int v = (int16_t)w->AnalogTrace1[i];
            putchar((v - lo) * HEIGHT >= (row - 1) * (hi - lo) + (hi - lo) / 2 ? '*' : ' ');
        }
        putchar('\n');
    }
    printf("    +");
    for (int col = 0; col < COLUMNS; ++col) putchar('-');
    printf("\n    |");
    for (int col = 0; col < COLUMNS; ++col) {
        int on = 0;
        for (uint32_t i = (uint32_t)col * n / COLUMNS; i < (uint32_t)(col + 1) * n / COLUMNS; ++i)
            on |= w->DigitalTrace1[i];
        putchar(on ? '=' : ' ');
    }
    printf("  %s\n    |", digital);
    for (int col = 0; col < COLUMNS; ++col) {
        int on = 0;
        for (uint32_t i = (uint32_t)col * n / COLUMNS; i < (uint32_t)(col + 1) * n / COLUMNS; ++i)
            on |= w->DigitalTrace2[i];
        putchar(on ? '|' : ' ');
    }
    printf("  Trigger\n");
}

static const char* probeName(int32_t probe, char* name) {
    if (QARN_DGTZ_GetDPP_VirtualProbeName(probe, name) != QARN_DGTZ_Success) strcpy(name, "?");
    return name;
}

int main(void) {
    /* The bus holds one Cedar board with PHA firmware (code 0x80). */
    qarnsim_clear();
    QarnSimBoard description = {0};
    description.familyCode = QARN_DGTZ_FAMILY_CEDAR;
    description.formFactor = QARN_DGTZ_VME64X;
    description.version = 0x35;
    description.memorySizeCode = 1;
    description.firmwareRevision = 0x00018010;
    const int sim = qarnsim_attach(&description);
    QarnSimPhaSource source;
    memset(&source, 0, sizeof source);
    source.peakCount = (int)PEAK_COUNT;
    memcpy(source.peaks, kPeaks, sizeof kPeaks);
    source.backgroundWeight = 3;
    source.backgroundSlope = 900;
    qarnsim_set_pha_source(sim, 0, &source);
    /* A preamplifier: pulses that rise in 10 samples and decay in 512. */
    QarnSimSignal signal;
    qarnsim_get_signal(sim, 0, &signal);
    signal.riseTime = 10;
    signal.decayTime = 512;
    signal.noise = 3;
    qarnsim_set_signal(sim, 0, &signal);

    int handle = -1;
    if (!check("open", QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 0, 0, 0, &handle))) return 1;

    /* The trapezoid in ns (10 ns a sample): decay M = 512 samples, rise
     * k = 128, flat top 64, the energy read 160 samples after the trigger;
     * M x k = 2^16, so the normalisation makes the gain exactly 1. */
    DPP_PHA_Params params;
    memset(&params, 0, sizeof params);
    for (int c = 0; c < 16; ++c) {
        params.Ch68[c] = 5120;
        params.Ch5C[c] = 1280;
        params.Ch60[c] = 640;
        params.Ch64[c] = 1600;
        params.Ch58[c] = 100;
        params.Ch6C[c] = 50; /* threshold: 50 counts */
        params.NormFactor[c] = 1.0f;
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

    static unsigned bins[BINS];
    unsigned events = 0, marks = 0, reads = 0, beyond = 0;
    uint64_t lastStamp = 0;
    if (ok && check("start", QARN_DGTZ_SWStartAcquisition(handle))) {
        qarnsim_set_pulse_rate(sim, 100000);
        while (events < WANTED_EVENTS) {
            qarnsim_advance(sim, 20000000); /* 20 ms of detector time */
            uint32_t filled = 0;
            if (!check("read", QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT,
                                                  buffer, &filled)))
                break;
            if (filled == 0) continue;
            ++reads;
            int32_t counts[QARN_DGTZ_MAX_DPP_CHANNELS] = {0};
            if (!check("decode", QARN_DGTZ_GetDPPEvents(handle, buffer, filled, lists, counts)))
                break;
            const DPP_PHA_Event* list = lists[0];
            for (int32_t i = 0; i < counts[0]; ++i) {
                if (isMark(&list[i])) {
                    ++marks;
                    continue;
                }
                ++events;
                lastStamp = list[i].TimeStamp;
                const unsigned bin = list[i].Energy / BIN_WIDTH;
                if (bin < BINS)
                    ++bins[bin];
                else
                    ++beyond;
            }
        }
        qarnsim_set_pulse_rate(sim, 0);
        check("stop", QARN_DGTZ_SWStopAcquisition(handle));
    }
    printf("  %u events (and %u time-tag marks) from %u block transfers, %.3f s of detector time\n",
           events, marks, reads, (double)lastStamp * 10e-9);
    printf("  (%u events above energy %d are not drawn)\n\n", beyond, BINS * BIN_WIDTH);
    drawSpectrum(bins);

    /* Each peak against the background beside it. */
    printf("\n");
    for (size_t p = 0; p < PEAK_COUNT; ++p) {
        const int at = (int)(kPeaks[p].height / BIN_WIDTH);
        const int left = at - 3 < 0 ? 0 : at - 3, right = at + 3 >= BINS ? BINS - 1 : at + 3;
        const double background = (bins[left] + bins[right]) / 2.0;
        unsigned top = 0;
        int where = at;
        for (int b = at - 1; b <= at + 1; ++b)
            if (b >= 0 && b < BINS && bins[b] > top) top = bins[b], where = b;
        printf("  peak given at %4.0f: highest bin %4d..%4d with %5u counts, %.1f x the background"
               " beside it\n",
               kPeaks[p].height, where * BIN_WIDTH, (where + 1) * BIN_WIDTH - 1, top,
               background > 0 ? top / background : (double)top);
    }

    /* The virtual probes of the PHA firmware, trace by trace. */
    printf("\n  virtual probes (trace: the probes it can show)\n");
    static const char* const traceNames[] = {"analog 1", "analog 2", "digital 1", "digital 2"};
    char name[QARN_DGTZ_DPP_PROBE_NAME_LENGTH];
    for (int32_t t = 0; t < 4; ++t) {
        int32_t probes[QARN_DGTZ_MAX_SUPPORTED_PROBES], count = 0;
        if (!check("supported probes",
                   QARN_DGTZ_GetDPP_SupportedVirtualProbes(handle, t, probes, &count)))
            break;
        printf("    %-9s:", traceNames[t]);
        for (int32_t i = 0; i < count; ++i)
            printf("%s %s", i == 0 ? "" : ",", probeName(probes[i], name));
        printf("\n");
    }

    /* One event in Mixed mode with the trapezoid, the baseline and the
     * peaking window on its traces; what the List run left in the board's
     * memory goes first. */
    void* record = NULL;
    uint32_t recordBytes = 0;
    ok = ok && check("clear", QARN_DGTZ_ClearData(handle)) &&
         check("probe", QARN_DGTZ_SetDPP_VirtualProbe(handle, 0, 3)) &&
         check("probe", QARN_DGTZ_SetDPP_VirtualProbe(handle, 1, 5)) &&
         check("probe", QARN_DGTZ_SetDPP_VirtualProbe(handle, 2, 12)) &&
         check("mode", QARN_DGTZ_SetDPPAcquisitionMode(handle, QARN_DGTZ_DPP_ACQ_MODE_Mixed,
                                                       QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime)) &&
         check("record length", QARN_DGTZ_SetRecordLength(handle, 512, -1)) &&
         check("pre-trigger", QARN_DGTZ_SetDPPPreTriggerSize(handle, -1, 64)) &&
         check("aggregation", QARN_DGTZ_SetDPPEventAggregation(handle, 1, 0)) &&
         check("software trigger", QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY));
    QARN_DGTZ_FreeDPPEvents(handle, lists);
    QARN_DGTZ_FreeReadoutBuffer(&buffer);
    ok = ok && check("readout buffer", QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &bufferSize)) &&
         check("event lists", QARN_DGTZ_MallocDPPEvents(handle, lists, &listBytes)) &&
         check("waveform record", QARN_DGTZ_MallocDPPWaveforms(handle, &record, &recordBytes)) &&
         check("start", QARN_DGTZ_SWStartAcquisition(handle));
    for (int t = 0; ok && t < 8; ++t) ok = check("trigger", QARN_DGTZ_SendSWtrigger(handle));
    ok = ok && check("stop", QARN_DGTZ_SWStopAcquisition(handle));
    uint32_t filled = 0;
    int32_t counts[QARN_DGTZ_MAX_DPP_CHANNELS] = {0};
    ok = ok &&
         check("read", QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer,
                                          &filled)) &&
         check("decode", QARN_DGTZ_GetDPPEvents(handle, buffer, filled, lists, counts));
    /* The event of the highest energy of eight. */
    const DPP_PHA_Event* list = lists[0];
    int32_t highest = -1;
    for (int32_t i = 0; ok && i < counts[0]; ++i)
        if (!isMark(&list[i]) && (highest < 0 || list[i].Energy > list[highest].Energy))
            highest = i;
    if (ok && highest >= 0 &&
        check("waveform", QARN_DGTZ_DecodeDPPWaveforms(handle, (void*)&list[highest], record))) {
        const int32_t i = highest;
        int32_t shown[4];
        for (int32_t t = 0; t < 4; ++t) QARN_DGTZ_GetDPP_VirtualProbe(handle, t, &shown[t]);
        printf("\n  the highest of eight events in Mixed mode, energy %u; its traces show:\n",
               list[i].Energy);
        for (int32_t t = 0; t < 4; ++t)
            printf("    %-9s: %s\n", traceNames[t], probeName(shown[t], name));
        char analog[QARN_DGTZ_DPP_PROBE_NAME_LENGTH], digital[QARN_DGTZ_DPP_PROBE_NAME_LENGTH];
        drawTraces(record, probeName(shown[0], analog), probeName(shown[2], digital));
        const DPP_PHA_Waveforms* w = record;
        printf("  the second analog trace (%s) stays at %d ADC counts\n",
               probeName(shown[1], name), (int16_t)w->AnalogTrace2[0]);
    }

    QARN_DGTZ_FreeDPPWaveforms(handle, record);
    QARN_DGTZ_FreeDPPEvents(handle, lists);
    QARN_DGTZ_FreeReadoutBuffer(&buffer);
    QARN_DGTZ_CloseDigitizer(handle);
    return ok ? 0 : 1;
}
