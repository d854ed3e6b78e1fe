/*
 * qarnsim.h - control interface of the simulated link layer.
 *
 * Tests, demos and benchmarks use these calls to put virtual boards on the
 * simulated bus, to look at and change their registers behind the back of
 * the communication layer, to inject faults and to follow every register
 * access a board received.  The contract is documented in qarncomm/README.md.
 */
#ifndef QARNSIM_H
#define QARNSIM_H

#include <stddef.h>
#include <stdint.h>

#include "QARNComm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Description of a board to attach.  A zero-initialised record plus a
 * family code gives a sensible board: a USB board on link 0, VME64 form
 * factor, a board version that the open checks accept, standard firmware,
 * the family's usual memory size. */
typedef struct QarnSimBoard {
    int linkType; /* 0 USB, 1 optical link */
    int linkNumber;
    int node;
    uint32_t vmeBaseAddress;        /* 0: not behind a VME bridge */
    int familyCode;                 /* family code of the board information register */
    int formFactor;                 /* 0 VME64, 1 VME64X, 2 desktop, 3 NIM (any value accepted) */
    uint8_t version;                /* configuration ROM 0xF030; 0: 0x11 */
    uint32_t firmwareRevision;      /* channel firmware revision word; 0: standard firmware */
    uint32_t boardFirmwareRevision; /* mother-board revision 0x8124; 0: default */
    uint32_t memorySizeCode;        /* bits 15:8 of 0x8140; 0: the family's usual size */
    uint32_t serialNumber;          /* 0: derived from the board id */
    int converterChannels;          /* bits 23:16 of 0x8140; 0: from family and form factor */
    uint32_t pcbRevision;           /* 0: 1 */
    uint32_t seed;                  /* seed of the simulated signal noise; 0: from the board id */
    int flashPageSize;              /* serial flash page: 264, 528 or 1056 bytes; others: 264 */
} QarnSimBoard;

/* The signal a detector puts on one input.  Every trigger (software, TRG-IN
 * or a pulse of the pulser) shows one pulse at the trigger position: a
 * linear rise to the amplitude, then an exponential decay, in the direction
 * of the channel's polarity, over a baseline set by its DC offset. */
typedef struct QarnSimSignal {
    double amplitude; /* pulse height in ADC counts; 0: no pulse */
    double noise;     /* RMS of the baseline noise in ADC counts */
    double riseTime;  /* samples (at the normal sampling rate) from the start to the peak */
    double decayTime; /* decay time constant, in the same samples */
} QarnSimSignal;

/* The detector behind an input of a board with pulse-shape-discrimination
 * (PSD) firmware.  Each pulse is gamma-like (mostly a fast decay) or
 * neutron-like (a larger slow tail), the neutron share of the pulses set by
 * neutronShare; its height is drawn uniformly between minAmplitude and
 * maxAmplitude.  A pulse of height A is, `d` samples after its rise,
 * A x ((1 - tail) x exp(-d / fastDecay) + tail x exp(-d / slowDecay)).  The
 * rise time and the noise come from the input's QarnSimSignal; the pulse
 * rate is the pulser's (qarnsim_set_pulse_rate). */
typedef struct QarnSimPsdSource {
    double neutronShare; /* 0..1 */
    double minAmplitude; /* ADC counts */
    double maxAmplitude;
    double fastDecay;   /* samples */
    double slowDecay;   /* samples */
    double gammaTail;   /* share of a gamma-like pulse's height in the slow tail, 0..1 */
    double neutronTail; /* the same for a neutron-like pulse */
} QarnSimPsdSource;

/* One peak of the pulse-height spectrum a detector delivers to an input of
 * a board with PHA firmware. */
typedef struct QarnSimPhaPeak {
    double height; /* pulse height at the peak, ADC counts */
    double width;  /* RMS of the heights, ADC counts */
    double weight; /* share of the pulses, relative to the other peaks and the background */
} QarnSimPhaPeak;

#define QARNSIM_MAX_PHA_PEAKS 8

/* The detector behind an input of a board with pulse-height-analysis (PHA)
 * firmware: each pulse's height comes from one of the peaks or from the
 * background, chosen by their weights; background heights fall as
 * exp(-height / backgroundSlope).  The pulse shape (rise, decay) and the
 * noise are the input's QarnSimSignal; the pulse rate the pulser's. */
typedef struct QarnSimPhaSource {
    int peakCount; /* 0..QARNSIM_MAX_PHA_PEAKS */
    QarnSimPhaPeak peaks[QARNSIM_MAX_PHA_PEAKS];
    double backgroundWeight;
    double backgroundSlope; /* ADC counts */
} QarnSimPhaSource;

/* One event a board with DPP firmware stored, as the simulator made it. */
typedef struct QarnSimDppEvent {
    uint64_t time;        /* the board clock at the trigger, ns */
    uint32_t timeTag;     /* the time tag as stored */
    uint32_t extras;      /* the extras word as stored (0 when not stored) */
    uint32_t chargeShort; /* PSD: the charges as stored (0 when not stored) */
    uint32_t chargeLong;
    int neutron;      /* 1: a neutron-like pulse, 0: gamma-like */
    double amplitude; /* pulse height, ADC counts (0 for the PHA markers) */
    /* PHA: the energy word as stored, the energy in bits 15..0 and flags
     * above (bit 17: the time tag rolled over, bit 18: it was reset; the
     * board stores such markers as events of their own); 0 when not stored. */
    uint32_t energy;
    /* The time the event stands for in ticks of the time tag since the run
     * started, roll-overs included (PHA on Cedar-based boards: the decoded
     * time stamp, in sampling-clock ticks). */
    uint64_t timeStamp;
    /* CI: the charge as integrated, a 23-bit two's-complement number, before
     * the library saturates it to 16 bits; 0 when not stored. */
    int32_t charge;
} QarnSimDppEvent;

/* One logged register access. */
typedef struct QarnSimAccess {
    char kind;     /* 'r' read, 'w' write (qarnsim_fault_hit: also 'b', 'o', 'c', 'i') */
    uint8_t width; /* 4 or 2 bytes */
    uint32_t address;
    uint32_t value;
} QarnSimAccess;

/* Attach a board; returns its id (>= 0) or a negative status
 * (QARNComm_InvalidParam when a board is already attached at that place). */
QARNCOMM_API int qarnsim_attach(const QarnSimBoard* description);
/* Detach every board (open handles become invalid) and restore the default
 * set, with the deterministic clock. */
QARNCOMM_API void qarnsim_reset(void);
/* Detach every board, leaving the bus empty. */
QARNCOMM_API void qarnsim_clear(void);
/* Id of the board attached at that place, or QARNComm_InvalidParam. */
QARNCOMM_API int qarnsim_find(int linkType, int linkNumber, int node, uint32_t vmeBaseAddress);
/* Number of boards on the bus; ids of the attached boards in attach order. */
QARNCOMM_API int qarnsim_board_ids(int* ids, int maxIds);
/* Copy of the description a board was attached with (defaults filled in). */
QARNCOMM_API int qarnsim_describe(int board, QarnSimBoard* description);

/* Set or read a register's content directly: no behaviour, no log, no faults. */
QARNCOMM_API int qarnsim_poke(int board, uint32_t address, uint32_t value);
QARNCOMM_API int qarnsim_peek(int board, uint32_t address, uint32_t* value);

/* The next count accesses of kind access ('r' read, 'w' write, 'b' block
 * transfer, 'o' open, 'c' close; the address is ignored for the last three)
 * at address return status.  count -1: until called again with count 0;
 * count 0 removes the fault. */
QARNCOMM_API int qarnsim_fail(int board, char access, uint32_t address, int status, int count);

/* Fail link accesses by number, whatever their kind: the n-th access the
 * board receives from now on (1: the next one) returns status; with count -1
 * every later access as well, with count 1 that access only.  n 0 or count
 * 0 removes the fault.  Every link operation on the board counts: register
 * accesses (each access of a multi-access), block transfers, opens, closes
 * and the interrupt operations (enable, disable, wait, acknowledge). */
QARNCOMM_API int qarnsim_fail_nth(int board, uint64_t n, int status, int count);
/* Link accesses the board has received since it was attached, counted as
 * for qarnsim_fail_nth (failed ones included). */
QARNCOMM_API int qarnsim_access_count(int board, uint64_t* count);
/* The first access the numbered fault failed: kind ('r', 'w', 'b', 'o', 'c',
 * 'i' interrupt operation), width and address (value 0), also after the
 * fault was removed, until the next one is set.  Returns
 * QARNComm_InvalidParam when it has failed none. */
QARNCOMM_API int qarnsim_fault_hit(int board, QarnSimAccess* access);

/* Until forced again with mask 0, reads of the register return the bits of
 * mask from value and the others as the board has them. */
QARNCOMM_API int qarnsim_force(int board, uint32_t address, uint32_t mask, uint32_t value);

/* Store one event (or one aggregate) of raw words in the output memory. */
QARNCOMM_API int qarnsim_push(int board, const uint32_t* words, size_t n);
/* Number of events held in the output memory. */
QARNCOMM_API int qarnsim_stored_events(int board);

/* Assert the board's interrupt until it is acknowledged. */
QARNCOMM_API int qarnsim_raise_irq(int board);

/* Access log: number of entries, a copy of entries [first, first + max),
 * and clearing.  The log keeps the newest 1,048,576 accesses. */
QARNCOMM_API int qarnsim_log_size(int board);
QARNCOMM_API int qarnsim_log_read(int board, size_t first, QarnSimAccess* entries, size_t max);
QARNCOMM_API int qarnsim_log_clear(int board);

/* 1 while a communication handle on the board is open, 0 otherwise. */
QARNCOMM_API int qarnsim_is_open(int board);

/* Front-panel inputs: the 16-bit input pattern latched with every trigger,
 * the level of S-IN (start modes 1 and 3 run while it is high) and one pulse
 * on TRG-IN (starts an armed run in start mode 2, else triggers when bit 30
 * of 0x810C is set). */
QARNCOMM_API int qarnsim_set_pattern(int board, uint32_t pattern);
QARNCOMM_API int qarnsim_set_start_input(int board, int level);
QARNCOMM_API int qarnsim_trigger_input(int board);

/* The detector signal of input `channel` (0..63; Hazel 8g + k, Olive the
 * input, not the converter) and the rate of the free-running pulser that
 * feeds every input, in pulses per simulated second (0: off; at most 1e9).
 * The first pulse comes one period after the rate is set. */
QARNCOMM_API int qarnsim_set_signal(int board, int channel, const QarnSimSignal* signal);
QARNCOMM_API int qarnsim_get_signal(int board, int channel, QarnSimSignal* signal);
QARNCOMM_API int qarnsim_set_pulse_rate(int board, double pulsesPerSecond);

/* Simulated time: let `nanoseconds` pass (the pulser fires on the way), and
 * read the board's clock.  Every link access also takes 10 microseconds. */
QARNCOMM_API int qarnsim_advance(int board, uint64_t nanoseconds);
QARNCOMM_API int qarnsim_clock(int board, uint64_t* nanoseconds);

/* With on nonzero, the clock of every board (those attached later too)
 * follows the wall clock: from that moment it moves with real time instead
 * of a fixed step per link access, so the pulser fires at its real rate and
 * an interrupt wait sees the events arrive while it waits.  qarnsim_advance
 * still lets time jump ahead.  Off, the default (and again after
 * qarnsim_reset or qarnsim_clear), gives the deterministic clock: the same
 * accesses give the same events every run. */
QARNCOMM_API void qarnsim_follow_wall_clock(int on);
QARNCOMM_API int qarnsim_following_wall_clock(void);

/* The ADC samples of one input (numbered as for qarnsim_set_signal) in the
 * last event the board stored, before packing and zero suppression: copies
 * up to max of them and returns their number (0 when the input was not in
 * that event).  Boards with DPP firmware: the input samples of the last
 * event of the input that carried a waveform. */
QARNCOMM_API int qarnsim_last_samples(int board, int channel, uint16_t* samples, size_t max);

/* Holly boards.  Inputs are numbered 8g + k for input k of group g, and
 * 32 + g for the trigger channel of group g (qarnsim_last_samples gives
 * their raw 12-bit samples, cell and position offsets and spikes included;
 * qarnsim_last_clean_signal their clean signal, see below).
 * qarnsim_drs4_table copies the correction table the board
 * was made with for a group and frequency code (0..2), in the 31,744-byte
 * little-endian layout the library reads from the group's flash, and
 * returns its size; -4 for a bad argument or a destination below that size,
 * -11 when the board is not a Holly board. */
QARNCOMM_API int qarnsim_drs4_table(int board, int group, int frequency, void* table, size_t bytes);

/* The PSD detector of an input (0..63); -4 for values out of range (shares
 * outside 0..1, decays not above 0, a negative or reversed amplitude
 * range, values that are not finite). */
QARNCOMM_API int qarnsim_set_psd_source(int board, int channel, const QarnSimPsdSource* source);
QARNCOMM_API int qarnsim_get_psd_source(int board, int channel, QarnSimPsdSource* source);

/* The PHA detector of an input (0..63); -4 for a peak count outside
 * 0..QARNSIM_MAX_PHA_PEAKS, heights, widths, weights or a background weight
 * below 0, no weight above 0, a background slope not above 0 where the
 * background has weight, or values that are not finite. */
QARNCOMM_API int qarnsim_set_pha_source(int board, int channel, const QarnSimPhaSource* source);
QARNCOMM_API int qarnsim_get_pha_source(int board, int channel, QarnSimPhaSource* source);

/* The events of one input that a board with DPP firmware stored in its
 * output memory since its run started (or the last clear), oldest first:
 * copies up to max of them and returns how many there are (the newest
 * 65,536 are kept). */
QARNCOMM_API int qarnsim_dpp_events(int board, int channel, QarnSimDppEvent* events, size_t max);

/* Larch boards (SAM chips on piggy-back cards of two chips).
 *
 * The bytes of a piggy-back's EEPROM, read or written directly (no
 * protocol, no write protection, no log): piggy-back p serves channels
 * 4p..4p+3; the address and count must stay within its 64 KiB. */
QARNCOMM_API int qarnsim_eeprom_read(int board, int piggyback, uint32_t address, uint8_t* bytes,
                                     size_t n);
QARNCOMM_API int qarnsim_eeprom_write(int board, int piggyback, uint32_t address,
                                      const uint8_t* bytes, size_t n);
/* Register r (0..31) of the SAM chip of a group: the value written last and
 * the value the chip works with (taken by the chip's apply command);
 * `applied` may be NULL. */
QARNCOMM_API int qarnsim_sam_peek(int board, int group, int r, uint32_t* value, uint32_t* applied);
/* Switched-capacitor boards (Larch, Holly): the signal of an input in the
 * last event the board stored, at the nominal sample times (a uniform
 * grid), without the cells' pedestals and timing errors, spikes and noise:
 * what a fully corrected waveform should show.  Larch: in ADC counts from
 * the middle of the range; Holly: in ADC counts.  Copies up to max values
 * and returns their number (0 when the input was not in that event or the
 * board has no switched-capacitor chips). */
QARNCOMM_API int qarnsim_last_clean_signal(int board, int channel, double* values, size_t max);
/* The charge of an input in the last event a Larch board stored in charge
 * mode, integrated from that clean signal over the input's window (less the
 * baseline of the record's first 16 samples over the window unless the
 * board subtracts none), in ADC counts x samples: what a pedestal-corrected
 * charge should show before scaling.  1 with *charge set, 0 when the last
 * event holds no charge of the input (or the board is no Larch board). */
QARNCOMM_API int qarnsim_last_clean_charge(int board, int channel, double* charge);

/* Every board digitises its inputs several samples at a time where the
 * processor has the vector instructions for it, with the very values the
 * sample-by-sample model gives.  0 turns that off for the whole process (to
 * compare the two), 1 turns it on again; the result is 1 when the vector
 * path is in use afterwards, 0 when not. */
QARNCOMM_API int qarnsim_vector_samples(int on);

#ifdef __cplusplus
}
#endif

#endif /* QARNSIM_H */
