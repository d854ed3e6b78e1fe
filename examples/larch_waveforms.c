/*
 * larch_waveforms: one run of the Larch board on the simulated bus in
 * waveform mode.  The event is decoded twice, without corrections and with
 * the pedestal and time corrections the board's piggy-back EEPROMs hold, and
 * one channel is drawn both ways: around the pulse and, zoomed, along the
 * baseline, where each SAM cell's own pedestal shows in the raw samples.
 * The simulator knows the signal its detector gave; the run ends with how
 * far each decoding lies from it.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qarnsim.h"
#include "wavecore.h"

#define RECORD 256
#define CHANNEL 0
#define ROWS 14
#define COLUMNS 72
#define NOMINAL_PEDESTAL 2048.0f

static int check(const char* what, QARN_DGTZ_ErrorCode code) {
    if (code != QARN_DGTZ_Success)
        printf("    %s failed: %d (%s)\n", what, code, QARN_DGTZ_ErrorCodeText(code));
    return code == QARN_DGTZ_Success;
}

/* The channel's samples of the event decoded at a correction level. */
static int decodeAt(int handle, char* event, int level, float* samples, uint32_t* startCell) {
    void* record = NULL;
    if (!check("set correction level", QARN_DGTZ_SetSAMCorrectionLevel(handle, level)) ||
        !check("allocate event", QARN_DGTZ_AllocateEvent(handle, &record)))
        return 0;
    int ok = check("decode event", QARN_DGTZ_DecodeEvent(handle, event, &record));
    const LarchGroup* group = &((LarchEvent*)record)->Group[CHANNEL / 2];
    if (ok && group->ChSize != RECORD) {
        printf("    %u samples decoded, %d expected\n", group->ChSize, RECORD);
        ok = 0;
    }
    if (ok) {
        memcpy(samples, group->DataChannel[CHANNEL % 2], sizeof(float) * RECORD);
        *startCell = group->StartCell;
    }
    QARN_DGTZ_FreeEvent(handle, &record);
    return ok;
}

/* Two traces over samples first..first+COLUMNS-1, one column a sample:
 * '.' the raw sample less the nominal pedestal, 'o' the corrected one,
 * '*' where both fall on the same character. */
static void plot(const char* title, const float* raw, const float* corrected, int first) {
    float low = 0, high = 0;
    for (int i = 0; i < COLUMNS; ++i) {
        float a = raw[first + i] - NOMINAL_PEDESTAL, b = corrected[first + i];
        if (i == 0 || a < low) low = a;
        if (i == 0 || b < low) low = b;
        if (i == 0 || a > high) high = a;
        if (i == 0 || b > high) high = b;
    }
    if (high - low < 1) high = low + 1;
    char grid[ROWS][COLUMNS + 1];
    for (int r = 0; r < ROWS; ++r) {
        memset(grid[r], ' ', COLUMNS);
        grid[r][COLUMNS] = '\0';
    }
    for (int i = 0; i < COLUMNS; ++i) {
        const float values[2] = {raw[first + i] - NOMINAL_PEDESTAL, corrected[first + i]};
        for (int k = 0; k < 2; ++k) {
            int row = (int)lroundf((values[k] - low) / (high - low) * (ROWS - 1));
            char* at = &grid[ROWS - 1 - row][i];
            const char mark = k == 0 ? '.' : 'o';
            *at = (*at == ' ' || *at == mark) ? mark : '*';
        }
    }
    printf("  %s (ADC counts)\n", title);
    for (int r = 0; r < ROWS; ++r) {
        const float level = high - (high - low) * r / (ROWS - 1);
        if (r == 0 || r == ROWS - 1 || r == ROWS / 2)
            printf("  %7.1f |%s\n", level, grid[r]);
        else
            printf("          |%s\n", grid[r]);
    }
    printf("          +");
    for (int i = 0; i < COLUMNS; ++i) putchar(i % 8 == 0 ? '+' : '-');
    printf("\n           sample %d", first);
    printf("%*s%d\n", COLUMNS - 14, "sample ", first + COLUMNS - 1);
}

/* RMS and largest distance of a decoded trace from the clean signal. */
static void deviation(const char* what, const float* samples, float offset, const double* clean) {
    double sum = 0, worst = 0;
    for (int i = 0; i < RECORD; ++i) {
        const double d = samples[i] - offset - clean[i];
        sum += d * d;
        if (fabs(d) > worst) worst = fabs(d);
    }
    printf("    %-38s %6.1f %8.1f\n", what, sqrt(sum / RECORD), worst);
}

int main(void) {
    const int sim = qarnsim_find(0, 9, 0, 0); /* the Larch board of the default bus */
    int handle = -1;
    printf("Larch board on USB link 9:\n");
    if (sim < 0 || !check("open", QARN_DGTZ_OpenDigitizer(QARN_DGTZ_USB, 9, 0, 0, &handle)))
        return 1;

    static float raw[RECORD], pedestals[RECORD], corrected[RECORD];
    static double clean[RECORD];
    char* buffer = NULL;
    uint32_t size = 0, startCell = 0;
    int32_t frequency = 0;
    int ok = check("set record length", QARN_DGTZ_SetRecordLength(handle, RECORD, -1)) &&
             check("get frequency", QARN_DGTZ_GetSAMSamplingFrequency(handle, &frequency)) &&
             check("software trigger mode",
                   QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY)) &&
             check("start", QARN_DGTZ_SWStartAcquisition(handle)) &&
             check("trigger", QARN_DGTZ_SendSWtrigger(handle)) &&
             check("stop", QARN_DGTZ_SWStopAcquisition(handle)) &&
             check("readout buffer", QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &size)) &&
             check("read",
                   QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size));
    EventInfo info;
    char* event = NULL;
    ok =
        ok && check("locate event", QARN_DGTZ_GetEventInfo(handle, buffer, size, 0, &info, &event));
    ok = ok && decodeAt(handle, event, 0, raw, &startCell) &&
         decodeAt(handle, event, QARN_DGTZ_SAM_CORRECTION_PEDESTAL, pedestals, &startCell) &&
         decodeAt(handle, event, QARN_DGTZ_SAM_CORRECTION_PEDESTAL | QARN_DGTZ_SAM_CORRECTION_TIME,
                  corrected, &startCell);
    ok = ok && qarnsim_last_clean_signal(sim, CHANNEL, clean, RECORD) == RECORD;
    if (ok) {
        static const double kMsps[] = {312.5, 625.0, 1250.0, 2500.0};
        const double msps = kMsps[frequency & 3];
        printf("  %u bytes read, event %u, group mask 0x%02X; channel %d starts at SAM cell %u\n",
               size, info.EventCounter, info.ChannelMask, CHANNEL, startCell);
        printf("  sampling at %.1f MS/s: one sample every %.2f ns, %d samples a channel\n\n", msps,
               1000.0 / msps, RECORD);
        plot("the pulse", raw, corrected, RECORD / 2 - 16);
        printf("\n");
        plot("the baseline, zoomed: every cell has a pedestal of its own", raw, corrected, 0);
        printf(
            "\n  legend: '.' raw sample less the nominal pedestal 2048, 'o' corrected sample,\n"
            "          '*' both; y in ADC counts (12-bit), x in samples\n\n");
        printf("  distance from the signal the simulated detector gave (ADC counts):\n");
        printf("    %-38s %6s %8s\n", "", "RMS", "largest");
        deviation("raw, less the nominal pedestal", raw, NOMINAL_PEDESTAL, clean);
        deviation("pedestals corrected", pedestals, 0, clean);
        deviation("pedestals and sample times corrected", corrected, 0, clean);
    }
    if (buffer != NULL) QARN_DGTZ_FreeReadoutBuffer(&buffer);
    QARN_DGTZ_CloseDigitizer(handle);
    return ok ? 0 : 1;
}
