// Virtual probes: which internal signal of the pulse processing each analog
// and digital trace of a waveform shows.  Bit fields of the board
// configuration 0x8000 choose them; bit 11 turns on the second analog trace.
//
// Two interfaces: the per-trace one, with probe numbers named by a table and
// one table per firmware saying which field each trace has and which probes
// it can show; and the older raw one, which writes the firmware's own codes.
// Every change is a read-modify-write of 0x8000, and a value is checked
// against its field before it is written, so that it cannot reach the bits
// beside it.
#include <cstring>

#include "board.hpp"
#include "registers.hpp"
#include "wavecore_family.h"

namespace wavecore::dpp {

namespace {

// The internal routines pass results around as plain int; the entry points convert them to the
// public enum here, with the number unchanged.
QARN_DGTZ_ErrorCode code(int value) {
    return static_cast<QARN_DGTZ_ErrorCode>(value);
}

// ---------------------------------------------------------------------------
// Probe names

constexpr int32_t kProbeCount = 28;
// Both None constants are indexes into kProbeNames. Index 8 is what an analog trace shows while
// the dual-trace bit is off, and 27 is what a Myrtle digital trace shows when it is off. They
// share the text "None" but are different probe numbers, so one cannot stand in for the other in a
// lookup.
constexpr int32_t kNone = 8;
constexpr int32_t kMyrtleNone = 27;

// The row index is the public probe number, and the tables below refer to rows by that number.
// Inserting or reordering a row would therefore change the meaning of table entries and of numbers
// callers hold. Each row is a full fixed-length array, padded with zeros by the initializer.
const char kProbeNames[kProbeCount][QARN_DGTZ_DPP_PROBE_NAME_LENGTH] = {
    "Input",
    "RC-CR",
    "RC-CR2",
    "Trapezoid",
    "Trapezoid - Baseline",
    "Baseline",
    "Threshold",
    "CFD",
    "None",
    "TRG Validation Win.",
    "Armed",
    "Peak Run",
    "Peaking",
    "Coincidence Win.",
    "Baseline Holdoff",
    "TRG Holdoff",
    "TRG Validation",
    "ACQ Veto",
    "Baseline Flat Monitor Veto",
    "External TRG",
    "Over Threshold",
    "TRG Out",
    "Coincidence",
    "PileUp",
    "Gate",
    "Gate Short",
    "Trigger",
    "None",
};

// ---------------------------------------------------------------------------
// Probe tables

constexpr uint32_t kDualTraceBit = 1u << 11;
// Valid for the Myrtle table only: in the Alder and Ebony tables bit 26 is the lowest bit of the
// second digital field (bits 28..26).
constexpr uint32_t kMyrtleDigitalProbesOn = 1u << 26;
constexpr uint32_t kMyrtleDigitalFields = 0x3Fu << 20;  // bits 25..20
// Must equal the value of the kMyrtleNone choice in both Myrtle digital rules, because probeShown
// finds None through that choice while myrtleDigitalConfig writes this constant.
constexpr uint32_t kMyrtleDigitalNone = 7;

// What choosing a probe does to bit 11. Untouched leaves it as read, so a digital trace cannot
// switch the second analog trace on or off.
enum class Dual { Untouched, Clear, Set };

// A probe a trace can show, and the field value (and dual-trace bit) that
// shows it.
struct ProbeChoice {
    int32_t probe;
    uint32_t value;
    Dual dual = Dual::Untouched;
    // Used where None should only switch the trace off and the old selection may remain in the
    // field. Such a choice is skipped when the field is decoded.
    bool keepsField = false;  // the field stays as it is (only the dual bit changes)
    // False makes a probe settable and readable without supportedProbes reporting it.
    bool listed = true;       // in the list of supported probes
};

// The PHA digital trace uses all 12 places, so a thirteenth choice there needs a larger value
// here.
constexpr size_t kMostChoices = 12;

// The tables fill this struct by position: shift, bits, fixed, myrtleDigital, count, choices. A
// new member must go at the end or every written-out rule needs changing. The count is kept by
// hand; places beyond it hold probe 0 with value 0, so a count that is too high would offer
// "Input" on that trace.
struct TraceRule {
    unsigned shift = 0;  // the trace's field of 0x8000
    uint32_t bits = 0;   // its width, as a mask; 0: no field
    bool fixed = false;  // the trace shows choices[0] only; nothing is written
    bool myrtleDigital = false;  // shares bit 26 with the other Myrtle digital trace
    size_t count = 0;
    ProbeChoice choices[kMostChoices] = {};
};

struct ProbeTable {
    const char* name;
    // The number of rules in use; traceRule refuses indexes from here up, since the remaining
    // rules are only defaults.
    size_t traces;
    TraceRule rules[6];
};

// The mask stays 0, so probeShown reports the probe without comparing any field of the
// configuration.
constexpr TraceRule fixedTrace(int32_t probe) {
    TraceRule r;
    r.fixed = true;
    r.count = 1;
    r.choices[0] = {probe, 0};
    return r;
}

// On trace 1, Baseline (5) and None both have field value 0 and differ only in bit 11. Choosing
// Threshold (6) there writes 1 to bits 13..12 and sets bit 11, which together give 0x1800. The
// digital traces 4 and 5 use bits 25..23 and 28..26, where codes 6 and 7 name no probe.
const ProbeTable kAlderPsdProbes = {
    "Alder PSD",
    6,
    {
        fixedTrace(0),
        {12, 3, false, false, 3, {{5, 0, Dual::Set}, {6, 1, Dual::Set}, {kNone, 0, Dual::Clear}}},
        fixedTrace(26),
        fixedTrace(24),
        {23, 7, false, false, 6, {{19, 0}, {20, 1}, {21, 2}, {13, 3}, {23, 4}, {22, 5}}},
        {26, 7, false, false, 6, {{25, 0}, {20, 1}, {16, 2}, {15, 3}, {23, 4}, {22, 5}}},
    },
};

// Here the two analog traces have one bit each, 12 and 13, instead of a common two-bit field. None
// on trace 1 clears bit 11 and leaves bit 13 as it was. Both digital fields skip code 6, so a
// board holding 6 there reads back as an error.
const ProbeTable kEbonyPsdProbes = {
    "Ebony PSD",
    4,
    {
        {12, 1, false, false, 2, {{0, 0}, {7, 1}}},
        {13,
         1,
         false,
         false,
         3,
         {{5, 0, Dual::Set}, {7, 1, Dual::Set}, {kNone, 0, Dual::Clear, true}}},
        {23, 7, false, false, 7, {{24, 0}, {20, 1}, {21, 2}, {13, 3}, {23, 4}, {22, 5}, {26, 7}}},
        {26, 7, false, false, 7, {{25, 0}, {20, 1}, {16, 2}, {15, 3}, {23, 4}, {22, 5}, {26, 7}}},
    },
};

// Myrtle's first analog trace shows the input only while bits 13..12 are
// clear; its second one the baseline.  The digital traces 3 and 4 need bit 26
// (digital probes on), which both share.
const ProbeTable kMyrtlePsdProbes = {
    "Myrtle PSD",
    5,
    {
        {12, 3, true, false, 1, {{0, 0}}},
        {12, 3, false, false, 2, {{5, 0, Dual::Set}, {kNone, 0, Dual::Clear}}},
        fixedTrace(26),
        {20,
         7,
         false,
         true,
         7,
         {{24, 0}, {20, 1}, {21, 2}, {13, 3}, {23, 4}, {22, 5}, {kMyrtleNone, 7}}},
        {23,
         7,
         false,
         true,
         7,
         {{25, 0}, {20, 1}, {16, 2}, {15, 3}, {23, 4}, {22, 5}, {kMyrtleNone, 7}}},
    },
};

// Cedar-based and Ebony PHA.  Probe 16 can be set on the digital trace but
// is not in its list.
const ProbeTable kPhaProbes = {
    "PHA",
    4,
    {
        {12, 3, false, false, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {14,
         3,
         false,
         false,
         5,
         {{0, 0, Dual::Set},
          {6, 1, Dual::Set},
          {4, 2, Dual::Set},
          {5, 3, Dual::Set},
          {kNone, 0, Dual::Clear}}},
        {20,
         0xF,
         false,
         false,
         12,
         {{9, 0},
          {10, 1},
          {11, 2},
          {23, 3},
          {12, 4},
          {13, 5},
          {14, 6},
          {15, 7},
          {16, 8, Dual::Untouched, false, false},
          {17, 9},
          {18, 10},
          {19, 11}}},
        fixedTrace(26),
    },
};

// The per-trace interface routes on the firmware code.
struct ProbeRoute {
    uint8_t firmwareCode;
    const ProbeTable* table;
};

// The CI firmware shares the Alder PSD table, and both PHA firmwares share one. A firmware code
// missing from this list has no per-trace interface, and the entry points answer
// FunctionNotAllowed for it.
constexpr ProbeRoute kProbeRoutes[] = {
    {firmware::kCedarPha, &kPhaProbes},        {firmware::kAlderCi, &kAlderPsdProbes},
    {firmware::kAlderPsd, &kAlderPsdProbes},   {firmware::kMyrtlePsd, &kMyrtlePsdProbes},
    {firmware::kEbonyPsd, &kEbonyPsdProbes},   {firmware::kEbonyPha, &kPhaProbes},
};

const ProbeTable* probeTable(int handle) {
    const uint8_t fw = boardRecord(handle).FirmwareCode;
    for (const ProbeRoute& route : kProbeRoutes)
        if (route.firmwareCode == fw) return route.table;
    return nullptr;
}

const TraceRule* traceRule(const ProbeTable& table, int32_t trace) {
    // The sign is tested before the conversion to size_t, so the second comparison only sees
    // non-negative values.
    if (trace < 0 || static_cast<size_t>(trace) >= table.traces) return nullptr;
    return &table.rules[trace];
}

// Null means that the trace cannot show the probe. The search covers unlisted choices too, which
// is how probe 16 of the PHA digital trace can be set.
const ProbeChoice* choiceFor(const TraceRule& rule, int32_t probe) {
    for (size_t i = 0; i < rule.count; ++i)
        if (rule.choices[i].probe == probe) return &rule.choices[i];
    return nullptr;
}

// True for the second analog trace of each table. It is derived from the choices, so a rule needs
// no separate flag saying that bit 11 governs it.
bool hasDualBit(const TraceRule& rule) {
    for (size_t i = 0; i < rule.count; ++i)
        if (rule.choices[i].dual != Dual::Untouched) return true;
    return false;
}

uint32_t fieldOf(const TraceRule& rule, uint32_t config) {
    return (config >> rule.shift) & rule.bits;
}

// The value is masked before it is shifted, so a value too large loses its upper bits instead of
// spilling into the next field. For Alder trace 5 with value 3, bits 28..26 are cleared and
// 0x0C000000 is put in; all other bits stay as read.
uint32_t withField(const TraceRule& rule, uint32_t config, uint32_t value) {
    return (config & ~(rule.bits << rule.shift)) | ((value & rule.bits) << rule.shift);
}

// The probe the configuration shows on a trace: 0 or -2 (a field value that
// names no probe).
int probeShown(const TraceRule& rule, uint32_t config, int32_t* probe) {
    // Only Myrtle trace 0 is fixed and has a mask as well: it reports Input when bits 13..12 are 0
    // and an error otherwise.
    if (rule.fixed) {
        // A fixed trace whose field must be clear shows nothing known else.
        if (rule.bits != 0 && fieldOf(rule, config) != rule.choices[0].value)
            return QARN_DGTZ_GenericError;
        *probe = rule.choices[0].probe;
        return 0;
    }
    // The on/off bits are looked at before the field, because a field may keep an old code while
    // its trace is off. With bit 11 clear, Ebony PSD trace 1 is None whatever bit 13 holds.
    const bool dualOn = (config & kDualTraceBit) != 0;
    if (hasDualBit(rule) && !dualOn) {
        *probe = kNone;
        return 0;
    }
    // With bit 26 clear both digital fields are meaningless. After this test, None can still be
    // found below through code 7, when only one of the two traces is off.
    if (rule.myrtleDigital && (config & kMyrtleDigitalProbesOn) == 0) {
        *probe = kMyrtleNone;
        return 0;
    }
    const uint32_t value = fieldOf(rule, config);
    for (size_t i = 0; i < rule.count; ++i) {
        const ProbeChoice& c = rule.choices[i];
        // Bit 11 is known to be set here for a trace that depends on it, so a choice that clears
        // the bit cannot be the one shown. Without this condition, value 0 would fit both Baseline
        // and None, and the answer would depend on their order in the table.
        if (c.value == value && c.dual != Dual::Clear && !c.keepsField) {
            *probe = c.probe;
            return 0;
        }
    }
    // An unmatched code, such as 6 in an Alder digital field, leaves *probe as the caller set it.
    return QARN_DGTZ_GenericError;
}

int readConfig(int handle, uint32_t* config) {
    return QARN_DGTZ_ReadRegister(handle, reg::kBoardConfig, config);
}

// Myrtle's two digital traces share the "digital probes on" bit: a trace
// showing None (27) keeps it on only for the other trace, and a trace turned
// on while the other shows None gives the other the None code.
uint32_t myrtleDigitalConfig(const ProbeTable& table, int32_t trace, int32_t probe,
                             uint32_t config, int32_t otherProbe) {
    const TraceRule& rule = table.rules[trace];
    const TraceRule& other = table.rules[trace == 3 ? 4 : 3];
    // otherProbe is what the other trace showed before the change. It is None if bit 26 was clear
    // or if the other field held 7.
    const bool on = probe != kMyrtleNone || otherProbe != kMyrtleNone;
    // Both traces are None: bit 26 goes off and the two fields are cleared as well, so no old code
    // comes back when the bit is next set.
    if (!on) return config & ~(kMyrtleDigitalProbesOn | kMyrtleDigitalFields);
    config |= kMyrtleDigitalProbesOn;
    // The lookup result is used without a null test; setProbe has already found this probe in the
    // same rule.
    config = withField(rule, config, choiceFor(rule, probe)->value);
    // While bit 26 was clear the other field could hold any code, and setting the bit would make
    // that probe appear. Example: trace 3 is set to TRG Out (21) with both traces off. Its field
    // becomes 2, the field of trace 4 becomes 7 and bit 26 is set, which gives 0x07A00000 in these
    // bits.
    if (otherProbe == kMyrtleNone) config = withField(other, config, kMyrtleDigitalNone);
    return config;
}

// Trace and probe are both checked before the board is accessed, so a bad argument costs no
// register traffic. The trace is checked first and decides which error is returned when both are
// wrong.
int setProbe(int handle, const ProbeTable& table, int32_t trace, int32_t probe) {
    const TraceRule* rule = traceRule(table, trace);
    if (rule == nullptr) return QARN_DGTZ_InvalidProbeTrace;
    const ProbeChoice* choice = choiceFor(*rule, probe);
    if (choice == nullptr) return QARN_DGTZ_InvalidProbe;
    // A fixed trace accepts its one probe and succeeds without reading or writing the register.
    if (rule->fixed) return 0;
    uint32_t config = 0;
    if (int c = readConfig(handle, &config); c != 0) return c;
    if (rule->myrtleDigital) {
        int32_t otherProbe = -1;
        // The other trace is decoded from the configuration just read, since its state decides bit
        // 26. If its field holds a code that names no probe, the call returns the error and writes
        // nothing.
        if (int c = probeShown(table.rules[trace == 3 ? 4 : 3], config, &otherProbe); c != 0)
            return c;
        config = myrtleDigitalConfig(table, trace, probe, config, otherProbe);
    } else {
        // The field and bit 11 are changed in the same local copy and written once, so the board
        // gets the new probe and the new trace state together.
        if (!choice->keepsField) config = withField(*rule, config, choice->value);
        if (choice->dual == Dual::Set) config |= kDualTraceBit;
        if (choice->dual == Dual::Clear) config &= ~kDualTraceBit;
    }
    return QARN_DGTZ_WriteRegister(handle, reg::kBoardConfig, config);
}

int getProbe(int handle, const ProbeTable& table, int32_t trace, int32_t* probe) {
    if (probe == nullptr) return QARN_DGTZ_InvalidParam;
    const TraceRule* rule = traceRule(table, trace);
    if (rule == nullptr) return QARN_DGTZ_InvalidProbeTrace;
    *probe = -1;
    // From here on *probe is -1, and it stays so if the read fails or the field names no probe.
    // With an invalid trace it is not touched at all.
    uint32_t config = 0;
    if (int c = readConfig(handle, &config); c != 0) return c;
    return probeShown(*rule, config, probe);
}

// Answers from the table alone, without reading the board. The caller's array must have room for
// every listed probe of the trace, at most 11 (the PHA digital trace); its size is not passed in.
// On an error neither output is written.
int supportedProbes(const ProbeTable& table, int32_t trace, int32_t* probes, int32_t* count) {
    if (probes == nullptr || count == nullptr) return QARN_DGTZ_InvalidParam;
    const TraceRule* rule = traceRule(table, trace);
    if (rule == nullptr) return QARN_DGTZ_InvalidProbeTrace;
    int32_t n = 0;
    for (size_t i = 0; i < rule->count; ++i)
        if (rule->choices[i].listed) probes[n++] = rule->choices[i].probe;
    *count = n;
    return 0;
}

// ---------------------------------------------------------------------------
// The raw interface

// The minor revision of the channel firmware, which must be the firmware of
// `code`: 0 or -29.
int firmwareRevision(int handle, int code, int* minor) {
    // An error of COMMON_GetFWRel is passed on as it is. The major number is compared only after a
    // successful call, and callers look at the revision only when the result is 0.
    int major = -1;
    *minor = -1;
    if (int c = COMMON_GetFWRel(&boardRecord(handle).Info, &major, minor); c != 0) return c;
    return major == code ? 0 : QARN_DGTZ_DPPFirmwareNotSupported;
}

bool within(int32_t value, int32_t lowest, int32_t highest) {
    return value >= lowest && value <= highest;
}

// Read-modify-write of the board configuration, bit 8 set: a failed read
// writes nothing.
template <class Change>
int changeConfig(int handle, Change change) {
    uint32_t config = 0;
    if (int c = readConfig(handle, &config); c != 0) return c;
    // Bit 8 is added after the change has been applied, so a change function cannot leave it
    // cleared. The per-trace setProbe writes without this step and keeps bit 8 as read.
    return QARN_DGTZ_WriteRegister(handle, reg::kBoardConfig, change(config) | reg::kDppConfigBit8);
}

// The Alder layout of the raw codes: the dual trace (bit 11), the analog
// probe (bits 13..12), the digital probes (bits 25..23 and 28..26), each
// code already within its field.
int writeAlderCodes(int handle, int32_t mode, int32_t analog, uint32_t digital1,
                    uint32_t digital2) {
    // mode and analog are cut down to their fields here, so mode 2 counts as 0. The digital codes
    // are shifted in unmasked and must be 0..7 on entry, which each caller ensures by a range
    // check or by & 7. Example: mode 1, analog 2, digital codes 2 and 5 give 0x15002800 before bit
    // 8 is added.
    return changeConfig(handle, [=](uint32_t config) {
        config &= ~(0x7u << 11 | 0x3Fu << 23);
        return config | (static_cast<uint32_t>(mode) & 1) << 11 |
               (static_cast<uint32_t>(analog) & 3) << 12 | digital1 << 23 | digital2 << 26;
    });
}

// These are compared with the major number from COMMON_GetFWRel in firmwareRevision, while the
// routing tables compare the board record's FirmwareCode.
constexpr int kAlderCiCode = 130;
constexpr int kAlderPsdCode = 131;
constexpr int kMyrtlePsdCode = 132;

// The raw PSD interface routes on code and family.
struct RawPsdRoute {
    uint8_t firmwareCode;
    int family1;
    int family2;
    int (*set)(int, int32_t, int32_t, int32_t, int32_t);
    int (*get)(int, int32_t*, int32_t*, int32_t*, int32_t*);
};

const RawPsdRoute kRawPsdRoutes[] = {
    {firmware::kMyrtlePsd, QARN_DGTZ_FAMILY_MYRTLE, QARN_DGTZ_FAMILY_MYRTLE,
     MyrtleDPP_PSD_SetVirtualProbe, MyrtleDPP_PSD_GetVirtualProbe},
    {firmware::kEbonyPsd, QARN_DGTZ_FAMILY_EBONY, QARN_DGTZ_FAMILY_EBONY,
     EbonyDPP_PSD_SetVirtualProbe, nullptr},
    {firmware::kAlderPsd, QARN_DGTZ_FAMILY_ALDER, QARN_DGTZ_FAMILY_ROWAN,
     AlderDPP_PSD_SetVirtualProbe, AlderDPP_PSD_GetVirtualProbe},
};

const RawPsdRoute* rawPsdRoute(int handle) {
    const DigitizerEntry& board = boardRecord(handle);
    for (const RawPsdRoute& route : kRawPsdRoutes)
        if (board.FirmwareCode == route.firmwareCode &&
            (board.FamilyCode == route.family1 || board.FamilyCode == route.family2))
            return &route;
    return nullptr;
}

}  // namespace

}  // namespace wavecore::dpp

using namespace wavecore;
using namespace wavecore::dpp;

extern "C" {

// ---------------------------------------------------------------------------
// Per trace: the family routines

int CedarDPP_PHA_SetDPP_VirtualProbe(int handle, int32_t trace, int32_t probe) {
    return setProbe(handle, kPhaProbes, trace, probe);
}
int EbonyDPP_PHA_SetDPP_VirtualProbe(int handle, int32_t trace, int32_t probe) {
    return setProbe(handle, kPhaProbes, trace, probe);
}
int AlderDPP_PSD_SetDPP_VirtualProbe(int handle, int32_t trace, int32_t probe) {
    return setProbe(handle, kAlderPsdProbes, trace, probe);
}
int MyrtleDPP_PSD_SetDPP_VirtualProbe(int handle, int32_t trace, int32_t probe) {
    return setProbe(handle, kMyrtlePsdProbes, trace, probe);
}
int EbonyDPP_PSD_SetDPP_VirtualProbe(int handle, int32_t trace, int32_t probe) {
    return setProbe(handle, kEbonyPsdProbes, trace, probe);
}

int CedarDPP_PHA_GetDPP_VirtualProbe(int handle, int32_t trace, int32_t* probe) {
    return getProbe(handle, kPhaProbes, trace, probe);
}
int EbonyDPP_PHA_GetDPP_VirtualProbe(int handle, int32_t trace, int32_t* probe) {
    return getProbe(handle, kPhaProbes, trace, probe);
}
int AlderDPP_PSD_GetDPP_VirtualProbe(int handle, int32_t trace, int32_t* probe) {
    return getProbe(handle, kAlderPsdProbes, trace, probe);
}
int MyrtleDPP_PSD_GetDPP_VirtualProbe(int handle, int32_t trace, int32_t* probe) {
    return getProbe(handle, kMyrtlePsdProbes, trace, probe);
}
int EbonyDPP_PSD_GetDPP_VirtualProbe(int handle, int32_t trace, int32_t* probe) {
    return getProbe(handle, kEbonyPsdProbes, trace, probe);
}

int CedarDPP_PHA_GetDPP_SupportedVirtualProbes(int32_t trace, int32_t* probes, int32_t* count) {
    return supportedProbes(kPhaProbes, trace, probes, count);
}
int EbonyDPP_PHA_GetDPP_SupportedVirtualProbes(int32_t trace, int32_t* probes, int32_t* count) {
    return supportedProbes(kPhaProbes, trace, probes, count);
}
int AlderDPP_PSD_GetDPP_SupportedVirtualProbes(int32_t trace, int32_t* probes, int32_t* count) {
    return supportedProbes(kAlderPsdProbes, trace, probes, count);
}
int MyrtleDPP_PSD_GetDPP_SupportedVirtualProbes(int32_t trace, int32_t* probes, int32_t* count) {
    return supportedProbes(kMyrtlePsdProbes, trace, probes, count);
}
int EbonyDPP_PSD_GetDPP_SupportedVirtualProbes(int32_t trace, int32_t* probes, int32_t* count) {
    return supportedProbes(kEbonyPsdProbes, trace, probes, count);
}

// ---------------------------------------------------------------------------
// Raw codes

// Revision 6 and later take the digital codes 11..16; older revisions 0..7.
int AlderDPP_PSD_SetVirtualProbe(int handle, int32_t mode, int32_t analog, int32_t digital1,
                                 int32_t digital2) {
    int revision = 0;
    if (int c = firmwareRevision(handle, kAlderPsdCode, &revision); c != 0) return c;
    // The new codes are the old field values moved up by 11, so subtracting lowest gives the field
    // value in both cases. On revision 6, code 13 becomes 2 and code 16 becomes 5; on older
    // revisions the code is the field value itself.
    const int32_t lowest = revision >= 6 ? 11 : 0;
    const int32_t highest = revision >= 6 ? 16 : 7;
    if (!within(digital1, lowest, highest) || !within(digital2, lowest, highest))
        return QARN_DGTZ_InvalidParam;
    return writeAlderCodes(handle, mode, analog, static_cast<uint32_t>(digital1 - lowest),
                           static_cast<uint32_t>(digital2 - lowest));
}

// Revision 22 and later take digital 1 in 4..9 and digital 2 in 5..9 (8
// neither); revision 21 has no such interface; older ones take 0..3.
int AlderDPP_CI_SetVirtualProbe(int handle, int32_t mode, int32_t analog, int32_t digital1,
                                int32_t digital2) {
    int revision = 0;
    if (int c = firmwareRevision(handle, kAlderCiCode, &revision); c != 0) return c;
    // This test has to come before the split at 22, otherwise revision 21 would be handled like
    // the older ones.
    if (revision == 21) return QARN_DGTZ_DPPFirmwareNotSupported;
    if (revision >= 22) {
        if (!within(digital1, 4, 9) || !within(digital2, 5, 9) || digital1 == 8 || digital2 == 8)
            return QARN_DGTZ_InvalidParam;
        // Both codes have the same offset of 4 although digital 2 starts at 5, so its field never
        // receives 0 on these revisions. Code 8 would give 4 and has been refused above.
        return writeAlderCodes(handle, mode, analog, static_cast<uint32_t>(digital1 - 4),
                               static_cast<uint32_t>(digital2 - 4));
    }
    if (!within(digital1, 0, 3) || !within(digital2, 0, 3)) return QARN_DGTZ_InvalidParam;
    return writeAlderCodes(handle, mode, analog, static_cast<uint32_t>(digital1),
                           static_cast<uint32_t>(digital2));
}

// Digital 1 in 12..17 or 10 (None), digital 2 in 10..16; the codes go to
// the fields modulo 8.
int EbonyDPP_PSD_SetVirtualProbe(int handle, int32_t mode, int32_t analog, int32_t digital1,
                                 int32_t digital2) {
    // The firmware revision is not asked for here, so the accepted codes are the same for every
    // revision.
    if (!(within(digital1, 12, 17) || digital1 == 10) || !within(digital2, 10, 16))
        return QARN_DGTZ_InvalidParam;
    // Unsigned arithmetic followed by & 7 brings None to code 7 on both probes: 10 - 3 is 7, and
    // 10 - 11 wraps round to a number whose low three bits are 7. Digital 1 code 12 becomes 1, and
    // digital 2 code 11 becomes 0.
    return writeAlderCodes(handle, mode, analog, static_cast<uint32_t>(digital1 - 3) & 7,
                           static_cast<uint32_t>(digital2 - 11) & 7);
}

// Gives the field values as the register holds them, not the codes that
// EbonyDPP_PSD_SetVirtualProbe takes: digital 1 set as 12 reads back as 1.
int EbonyDPP_PSD_GetVirtualProbe(int handle, int32_t* mode, int32_t* analog, int32_t* digital1,
                                 int32_t* digital2) {
    if (mode == nullptr || analog == nullptr || digital1 == nullptr || digital2 == nullptr)
        return QARN_DGTZ_InvalidParam;
    uint32_t config = 0;
    if (int c = readConfig(handle, &config); c != 0) return c;
    *mode = static_cast<int32_t>((config >> 11) & 1);
    *analog = static_cast<int32_t>((config >> 12) & 3);
    *digital1 = static_cast<int32_t>((config >> 23) & 7);
    *digital2 = static_cast<int32_t>((config >> 26) & 7);
    return 0;
}

// Before revision 6 two bits (23, 24) select the digital probes from codes
// 8..10; later revisions have the two fields of the per-trace interface and
// bit 26, codes 10 (None) and 12..17 (digital 1) or 10..16 (digital 2).
int MyrtleDPP_PSD_SetVirtualProbe(int handle, int32_t mode, int32_t /*analog*/, int32_t digital1,
                                  int32_t digital2) {
    int revision = 0;
    if (int c = firmwareRevision(handle, kMyrtlePsdCode, &revision); c != 0) return c;
    // The analog argument is ignored, and bits 13..12 stay as read on both revision paths.
    const uint32_t dual = (static_cast<uint32_t>(mode) & 1) << 11;
    if (revision < 6) {
        if (!within(digital1, 8, 10) || !within(digital2, 8, 10)) return QARN_DGTZ_InvalidParam;
        constexpr uint32_t kBit23 = 1u << 23, kBit24 = 1u << 24;
        // The order of the tests sets the priority. Digital 1 at 9 sets both bits whatever digital
        // 2 is; otherwise digital 2 at 9 sets bit 24 alone, even with digital 1 at 8. An 8 on
        // either side then sets bit 23, and 10 on both leaves the two bits clear.
        uint32_t bits = 0;
        if (digital1 == 9)
            bits = kBit23 | kBit24;
        else if (digital2 == 9)
            bits = kBit24;
        else if (digital1 == 8 || digital2 == 8)
            bits = kBit23;
        return changeConfig(handle, [=](uint32_t config) {
            return (config & ~(kBit23 | kBit24 | kDualTraceBit)) | bits | dual;
        });
    }
    if (!(within(digital1, 12, 17) || digital1 == 10) || !within(digital2, 10, 16))
        return QARN_DGTZ_InvalidParam;
    const bool none = digital1 == 10 && digital2 == 10;
    // Code 17 would give 6 by the subtraction and is mapped to field value 0 instead; 12..16 give
    // 1..5. Code 10 wraps round to 7, the None value of the per-trace interface, so one probe can
    // be off while the other is on.
    const uint32_t field1 = digital1 == 17 ? 0 : static_cast<uint32_t>(digital1 - 11) & 7;
    const uint32_t field2 = static_cast<uint32_t>(digital2 - 11) & 7;
    return changeConfig(handle, [=](uint32_t config) {
        // With both codes at 10, bit 26 and the two fields stay cleared. With digital 1 at 10 and
        // digital 2 at 12, bit 26, 7 in bits 22..20 and 1 in bits 25..23 are set, together
        // 0x04F00000.
        config &= ~(kMyrtleDigitalProbesOn | kMyrtleDigitalFields | kDualTraceBit);
        if (!none) config |= kMyrtleDigitalProbesOn | field1 << 20 | field2 << 23;
        return config | dual;
    });
}

// Clears the probe fields, then sets them from the codes.
int CedarDPP_PHA_SetVirtualProbe(int handle, int32_t mode, int32_t analog1, int32_t analog2,
                                 int32_t digital) {
    // Bits 15..11 hold the mode and both analog probes, bits 23..20 the digital probe. The bits
    // set afterwards lie within this mask.
    constexpr uint32_t kFields = 0x1Fu << 11 | 0xFu << 20;
    const uint32_t bits = (static_cast<uint32_t>(mode) & 1) << 11 |
                          (static_cast<uint32_t>(analog1) & 3) << 12 |
                          ((static_cast<uint32_t>(analog2) << 14) & 0xFFFF) |
                          (static_cast<uint32_t>(digital) & 0xF) << 20;
    // Clearing comes first because setting bits alone could not bring a field from 3 down to 1.
    // The second call runs only if the first returned 0, and a failure of either is reported as
    // CommError in place of its own code.
    if (COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, kFields) != 0 ||
        COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, bits) != 0)
        return QARN_DGTZ_CommError;
    return 0;
}

// The second analog probe reads 4 while the second trace is off.
int CedarDPP_PHA_GetVirtualProbe(int handle, int32_t* mode, int32_t* analog1, int32_t* analog2,
                                 int32_t* digital) {
    if (mode == nullptr || analog1 == nullptr || analog2 == nullptr || digital == nullptr)
        return QARN_DGTZ_InvalidParam;
    uint32_t config = 0;
    // As in the setter, the original error code is replaced by CommError, and the outputs are not
    // written.
    if (readConfig(handle, &config) != 0) return QARN_DGTZ_CommError;
    const bool dual = (config & kDualTraceBit) != 0;
    *mode = dual ? 1 : 0;
    *analog1 = static_cast<int32_t>((config >> 12) & 3);
    *analog2 = dual ? static_cast<int32_t>((config >> 14) & 3) : 4;
    *digital = static_cast<int32_t>((config >> 20) & 0xF);
    return 0;
}

int AlderDPP_PSD_GetVirtualProbe(int, int32_t*, int32_t*, int32_t*, int32_t*) {
    return QARN_DGTZ_NotYetImplemented;
}
int MyrtleDPP_PSD_GetVirtualProbe(int, int32_t*, int32_t*, int32_t*, int32_t*) {
    return QARN_DGTZ_NotYetImplemented;
}
int AlderDPP_CI_GetVirtualProbe(int, int32_t*, int32_t*, int32_t*, int32_t*) {
    return QARN_DGTZ_NotYetImplemented;
}

// ---------------------------------------------------------------------------
// Entry points

QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPP_VirtualProbe(int handle, int32_t trace, int32_t probe) {
    // The handle is checked before probeTable, which looks up the board record with it; the other
    // entry points that take a handle keep the same order.
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const ProbeTable* table = probeTable(handle);
    if (table == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return code(setProbe(handle, *table, trace, probe));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPP_VirtualProbe(int handle, int32_t trace, int32_t* probe) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const ProbeTable* table = probeTable(handle);
    if (table == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return code(getProbe(handle, *table, trace, probe));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPP_SupportedVirtualProbes(int handle, int32_t trace,
                                                            int32_t* probes, int32_t* count) {
    // A valid handle is needed only to find the firmware's table; the board's configuration is not
    // read.
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const ProbeTable* table = probeTable(handle);
    if (table == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return code(supportedProbes(*table, trace, probes, count));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPP_VirtualProbeName(int32_t probe, char* name) {
    if (name == nullptr) return QARN_DGTZ_InvalidParam;
    if (probe < 0 || probe >= kProbeCount) return QARN_DGTZ_InvalidProbe;
    // The whole row is copied, padding included, so the caller's buffer must hold
    // QARN_DGTZ_DPP_PROBE_NAME_LENGTH bytes even for a short name such as "CFD".
    std::memcpy(name, kProbeNames[probe], QARN_DGTZ_DPP_PROBE_NAME_LENGTH);
    return QARN_DGTZ_Success;
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPP_PSD_VirtualProbe(int handle, int32_t mode, int32_t analog,
                                                      int32_t digital1, int32_t digital2) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    // The route depends on the family too, so a board with a known PSD firmware code but an
    // unlisted family is refused here, although the per-trace interface would accept it.
    const RawPsdRoute* route = rawPsdRoute(handle);
    if (route == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return code(route->set(handle, mode, analog, digital1, digital2));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPP_PSD_VirtualProbe(int handle, int32_t* mode, int32_t* analog,
                                                      int32_t* digital1, int32_t* digital2) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const RawPsdRoute* route = rawPsdRoute(handle);
    // For Ebony PSD the route exists but has no get, so setting raw codes is allowed and reading
    // them back gives FunctionNotAllowed.
    if (route == nullptr || route->get == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return code(route->get(handle, mode, analog, digital1, digital2));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPP_PHA_VirtualProbe(int handle, int32_t mode, int32_t analog1,
                                                      int32_t analog2, int32_t digital) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    // Only the Cedar PHA firmware has raw PHA codes; Ebony PHA is refused here and is reached
    // through the per-trace interface.
    if (boardRecord(handle).FirmwareCode != firmware::kCedarPha)
        return QARN_DGTZ_FunctionNotAllowed;
    return code(CedarDPP_PHA_SetVirtualProbe(handle, mode, analog1, analog2, digital));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPP_PHA_VirtualProbe(int handle, int32_t* mode, int32_t* analog1,
                                                      int32_t* analog2, int32_t* digital) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (boardRecord(handle).FirmwareCode != firmware::kCedarPha)
        return QARN_DGTZ_FunctionNotAllowed;
    return code(CedarDPP_PHA_GetVirtualProbe(handle, mode, analog1, analog2, digital));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPP_CI_VirtualProbe(int handle, int32_t mode, int32_t analog,
                                                     int32_t digital1, int32_t digital2) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    // The gate is the firmware class, not the FirmwareCode used by the other entry points. The
    // routine called next also checks the major number, so a board that passes here can still get
    // DPPFirmwareNotSupported.
    if (GetDPPFirmwareClass(handle) != kDppCi) return QARN_DGTZ_FunctionNotAllowed;
    return code(AlderDPP_CI_SetVirtualProbe(handle, mode, analog, digital1, digital2));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPP_CI_VirtualProbe(int handle, int32_t* mode, int32_t* analog,
                                                     int32_t* digital1, int32_t* digital2) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    if (GetDPPFirmwareClass(handle) != kDppCi) return QARN_DGTZ_FunctionNotAllowed;
    return code(AlderDPP_CI_GetVirtualProbe(handle, mode, analog, digital1, digital2));
}

}  // extern "C"
