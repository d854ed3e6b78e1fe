// The generic layer of the pulse-processing firmware: the routing table,
// the acquisition-mode routing, the aggregation planner, the event lists
// and waveform records, and the readout-buffer sizes of the aggregates.
#include "framework.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "event_records.hpp"
#include "family_ops.hpp"
#include "registers.hpp"

namespace wavecore::dpp {

namespace {

// The family routines report plain int status values, and this converts them to the public enum
// without translating anything. The entry points call their local status c because a local named
// code would hide this helper.
QARN_DGTZ_ErrorCode code(int value) {
    return static_cast<QARN_DGTZ_ErrorCode>(value);
}

// Adapters from the typed family routines to the untyped table members.
template <class Params, int (*Routine)(int, uint32_t, const Params*)>
int setParameters(int handle, uint32_t channelMask, const void* params) {
    // Routine is a template argument, so each instantiation is an ordinary function that fits the
    // untyped table member and needs no stored state. The cast is unchecked: params must point to
    // the structure of the firmware that the handle was routed to.
    return Routine(handle, channelMask, static_cast<const Params*>(params));
}
template <class Event, class Waveforms, int (*Routine)(const Event*, Waveforms*)>
int decodeWaveforms(const void* event, void* waveforms) {
    // Both casts are unchecked, so the event and the waveform record must have the types of the
    // column that decodes them. A column therefore has to pair its allocation, readout and
    // decoding members on the same structures.
    return Routine(static_cast<const Event*>(event), static_cast<Waveforms*>(waveforms));
}

// ---------------------------------------------------------------------------
// The routing table.  One column per firmware class and family; the rows are
// the members.  The Larch charge mode is not part of this library yet: its
// cells are null.

const DppOps kPhaCedarOps = {
    .name = "PHA/Cedar",
    .setDPPParameters = setParameters<DPP_PHA_Params, CedarDPP_PHA_SetDPPParameters>,
    .setDPPEventAggregation = CedarDPP_PHA_SetDPPEventAggregation,
    .setDPPPreTriggerSize = CedarDPP_PHA_SetDPPPreTriggerSize,
    .getDPPPreTriggerSize = CedarDPP_PHA_GetDPPPreTriggerSize,
    .mallocDPPEvents = CedarDPP_PHA_MallocDPPEvents,
    .freeDPPEvents = CedarDPP_PHA_FreeDPPEvents,
    .getDPPEvents = CedarDPP_PHA_GetDPPEvents,
    .mallocDPPWaveforms = CedarDPP_PHA_MallocDPPWaveforms,
    .freeDPPWaveforms = CedarDPP_PHA_FreeDPPWaveforms,
    .decodeDPPWaveforms =
        decodeWaveforms<DPP_PHA_Event, DPP_PHA_Waveforms, CedarDPP_PHA_DecodeDPPWaveforms>,
};

// Only the parameters, events and waveforms are specific to PHA here; aggregation and pre-trigger
// go through the Ebony PSD routines. As in the Cedar PHA column, the trigger-mode members stay
// null, which makes the trigger-mode entry points answer FunctionNotAllowed.
const DppOps kPhaEbonyOps = {
    .name = "PHA/Ebony",
    .setDPPParameters = setParameters<DPP_PHA_Params, EbonyDPP_PHA_SetDPPParameters>,
    .setDPPEventAggregation = EbonyDPP_PSD_SetDPPEventAggregation,
    .setDPPPreTriggerSize = EbonyDPP_PSD_SetDPPPreTriggerSize,
    .getDPPPreTriggerSize = EbonyDPP_PSD_GetDPPPreTriggerSize,
    .mallocDPPEvents = EbonyDPP_PHA_MallocDPPEvents,
    .freeDPPEvents = EbonyDPP_PHA_FreeDPPEvents,
    .getDPPEvents = EbonyDPP_PHA_GetDPPEvents,
    .mallocDPPWaveforms = EbonyDPP_PHA_MallocDPPWaveforms,
    .freeDPPWaveforms = EbonyDPP_PHA_FreeDPPWaveforms,
    .decodeDPPWaveforms =
        decodeWaveforms<DPP_PHA_Event, DPP_PHA_Waveforms, EbonyDPP_PHA_DecodeDPPWaveforms>,
};

// The waveform record is allocated and released by the Ebony PSD routines, because the PSD columns
// share the DPP_PSD_Waveforms structure; only the decoder is Alder's own.
const DppOps kPsdAlderOps = {
    .name = "PSD/Alder",
    .setDPPParameters = setParameters<DPP_PSD_Params, AlderDPP_PSD_SetDPPParameters>,
    .setDPPEventAggregation = AlderDPP_PSD_SetDPPEventAggregation,
    .setDPPPreTriggerSize = AlderDPP_PSD_SetDPPPreTriggerSize,
    .getDPPPreTriggerSize = AlderDPP_PSD_GetDPPPreTriggerSize,
    .mallocDPPEvents = AlderDPP_PSD_MallocDPPEvents,
    .freeDPPEvents = AlderDPP_PSD_FreeDPPEvents,
    .getDPPEvents = AlderDPP_PSD_GetDPPEvents,
    .mallocDPPWaveforms = EbonyDPP_PSD_MallocDPPWaveforms,
    .freeDPPWaveforms = EbonyDPP_PSD_FreeDPPWaveforms,
    .decodeDPPWaveforms =
        decodeWaveforms<DPP_PSD_Event, DPP_PSD_Waveforms, AlderDPP_PSD_DecodeDPPWaveforms>,
    .setDPPTriggerMode = AlderDPP_PSD_SetDPPTriggerMode,
    .getDPPTriggerMode = AlderDPP_PSD_GetDPPTriggerMode,
};

// The event lists come from the Alder allocator, since both families fill DPP_PSD_Event.
// Aggregation, pre-trigger, readout, decoding and trigger mode have Myrtle routines.
const DppOps kPsdMyrtleOps = {
    .name = "PSD/Myrtle",
    .setDPPParameters = setParameters<DPP_PSD_Params, MyrtleDPP_PSD_SetDPPParameters>,
    .setDPPEventAggregation = MyrtleDPP_PSD_SetDPPEventAggregation,
    .setDPPPreTriggerSize = MyrtleDPP_PSD_SetDPPPreTriggerSize,
    .getDPPPreTriggerSize = MyrtleDPP_PSD_GetDPPPreTriggerSize,
    .mallocDPPEvents = AlderDPP_PSD_MallocDPPEvents,
    .freeDPPEvents = AlderDPP_PSD_FreeDPPEvents,
    .getDPPEvents = MyrtleDPP_PSD_GetDPPEvents,
    .mallocDPPWaveforms = EbonyDPP_PSD_MallocDPPWaveforms,
    .freeDPPWaveforms = EbonyDPP_PSD_FreeDPPWaveforms,
    .decodeDPPWaveforms =
        decodeWaveforms<DPP_PSD_Event, DPP_PSD_Waveforms, MyrtleDPP_PSD_DecodeDPPWaveforms>,
    .setDPPTriggerMode = MyrtleDPP_PSD_SetDPPTriggerMode,
    .getDPPTriggerMode = MyrtleDPP_PSD_GetDPPTriggerMode,
};

// Event lists and trigger mode are borrowed from Alder, while the waveform allocator defined for
// this family also serves the other PSD columns. A change to one of these shared routines
// therefore reaches several columns.
const DppOps kPsdEbonyOps = {
    .name = "PSD/Ebony",
    .setDPPParameters = setParameters<DPP_PSD_Params, EbonyDPP_PSD_SetDPPParameters>,
    .setDPPEventAggregation = EbonyDPP_PSD_SetDPPEventAggregation,
    .setDPPPreTriggerSize = EbonyDPP_PSD_SetDPPPreTriggerSize,
    .getDPPPreTriggerSize = EbonyDPP_PSD_GetDPPPreTriggerSize,
    .mallocDPPEvents = AlderDPP_PSD_MallocDPPEvents,
    .freeDPPEvents = AlderDPP_PSD_FreeDPPEvents,
    .getDPPEvents = EbonyDPP_PSD_GetDPPEvents,
    .mallocDPPWaveforms = EbonyDPP_PSD_MallocDPPWaveforms,
    .freeDPPWaveforms = EbonyDPP_PSD_FreeDPPWaveforms,
    .decodeDPPWaveforms =
        decodeWaveforms<DPP_PSD_Event, DPP_PSD_Waveforms, EbonyDPP_PSD_DecodeDPPWaveforms>,
    .setDPPTriggerMode = AlderDPP_PSD_SetDPPTriggerMode,
    .getDPPTriggerMode = AlderDPP_PSD_GetDPPTriggerMode,
};

// Charge integration on Alder-based boards; it shares the PSD aggregation,
// trigger-mode and waveform-record routines.
const DppOps kCiOps = {
    .name = "CI",
    .setDPPParameters = setParameters<DPP_CI_Params, AlderDPP_CI_SetDPPParameters>,
    .setDPPEventAggregation = AlderDPP_PSD_SetDPPEventAggregation,
    .setDPPPreTriggerSize = AlderDPP_CI_SetDPPPreTriggerSize,
    .getDPPPreTriggerSize = AlderDPP_CI_GetDPPPreTriggerSize,
    .mallocDPPEvents = AlderDPP_CI_MallocDPPEvents,
    .freeDPPEvents = AlderDPP_CI_FreeDPPEvents,
    .getDPPEvents = AlderDPP_CI_GetDPPEvents,
    .mallocDPPWaveforms = EbonyDPP_PSD_MallocDPPWaveforms,
    .freeDPPWaveforms = EbonyDPP_PSD_FreeDPPWaveforms,
    .decodeDPPWaveforms =
        decodeWaveforms<DPP_CI_Event, DPP_PSD_Waveforms, AlderDPP_CI_DecodeDPPWaveforms>,
    .setDPPTriggerMode = AlderDPP_PSD_SetDPPTriggerMode,
    .getDPPTriggerMode = AlderDPP_PSD_GetDPPTriggerMode,
};

// The charge mode of a Larch board (class CI): the CI column with the Larch
// event lists, which are not part of this library yet.  Its events are not
// CI events: neither the CI pre-trigger nor the CI waveform decoder serves
// them.
const DppOps kCiLarchOps = {
    .name = "CI/Larch",
    .setDPPEventAggregation = AlderDPP_PSD_SetDPPEventAggregation,
    .mallocDPPWaveforms = EbonyDPP_PSD_MallocDPPWaveforms,
    .freeDPPWaveforms = EbonyDPP_PSD_FreeDPPWaveforms,
    .setDPPTriggerMode = AlderDPP_PSD_SetDPPTriggerMode,
    .getDPPTriggerMode = AlderDPP_PSD_GetDPPTriggerMode,
};

// Parameters and events of a Larch board, whatever its firmware.
const DppOps kLarchFamilyFirstOps = {
    .name = "Larch",
};

// One routing rule: the firmware class must be equal, and the family must be the same FamilyOps
// object, compared by address.
struct DppColumn {
    int dppClass;
    const FamilyOps* family;  // nullptr: any family not listed before
    const DppOps* ops;
};

// The first matching row wins, so the order matters. The Larch row must stay before the CI row
// with the null family, which would otherwise also take Larch boards and hand them CI event
// routines.
const DppColumn kColumns[] = {
    {kDppPha, &kCedarOps, &kPhaCedarOps},    // Cedar, Poplar, Spruce
    {kDppPha, &kEbonyOps, &kPhaEbonyOps},    //
    {kDppPsd, &kAlderOps, &kPsdAlderOps},    // Alder, Rowan
    {kDppPsd, &kMyrtleOps, &kPsdMyrtleOps},  //
    {kDppPsd, &kEbonyOps, &kPsdEbonyOps},    //
    {kDppCi, &kLarchOps, &kCiLarchOps},      //
    {kDppCi, nullptr, &kCiOps},              // any other family
};

}  // namespace

// Looks up the column by firmware class and family. The handle must already have passed
// COMMON_CheckHandle, because the board record is read without another check.
const DppOps* dppOps(int handle) {
    const int dppClass = GetDPPFirmwareClass(handle);
    const FamilyOps* family = familyOps(boardRecord(handle).FamilyCode);
    for (const DppColumn& column : kColumns)
        if (column.dppClass == dppClass && (column.family == nullptr || column.family == family))
            return column.ops;
    // No column for this class and family, for instance a PHA class on an Alder board. The entry
    // points turn the null into FunctionNotAllowed.
    return nullptr;
}

// Used for setting parameters and reading events. A Larch board gets the empty Larch column before
// its firmware class is even looked at, so both calls are refused there; other boards are routed
// as in dppOps.
const DppOps* dppOpsFamilyFirst(int handle) {
    if (familyOps(boardRecord(handle).FamilyCode) == &kLarchOps) return &kLarchFamilyFirstOps;
    return dppOps(handle);
}

// ---------------------------------------------------------------------------
// Acquisition-mode routing
//
// The DPP acquisition mode is routed on the family and the firmware code
// rather than on the firmware class: some DPP codes are accepted without
// action on families that do not run them.

namespace {

// Maps a firmware code to one bit of a 32-bit set: kFirstDpp gives bit 0 and kFirstDpp + 31 gives
// bit 31. A code outside that range gives 0, which matches no set, not even kEveryCode, and also
// keeps the shift within the width of the type.
constexpr uint32_t codeBit(uint8_t code) {
    return code >= firmware::kFirstDpp && code < firmware::kFirstDpp + 32
               ? 1u << (code - firmware::kFirstDpp)
               : 0;
}
// Unites the bits of several codes at compile time. A code outside the range of codeBit would add
// nothing and raise no error, so such a code in a table row would have no effect.
constexpr uint32_t codeBits(std::initializer_list<uint8_t> codes) {
    uint32_t bits = 0;
    for (uint8_t c : codes) bits |= codeBit(c);
    return bits;
}

// One row per family. The two code sets are tested in a fixed order, acceptedCodes first, so a
// code present in both would be accepted without action and never reach the set or get routine.
struct AcquisitionModeRow {
    const FamilyOps* family;
    uint32_t routedCodes;    // codes whose firmware has the mode
    uint32_t acceptedCodes;  // codes that accept the call without action (0)
    int (*set)(int handle, DPPAcqMode mode, DPPSaveParam param);
    int (*get)(int handle, DPPAcqMode* mode, DPPSaveParam* param);
    bool reportReplan;         // a re-run of the planner reports its failure
    bool refusesOscilloscope;  // modes 0 and 3 are -3
};

// With this set and null routines, the Larch row refuses each code: the code counts as routed, but
// there is nothing to call.
constexpr uint32_t kEveryCode = 0xFFFFFFFF;

// The Larch charge mode's Larch_SetDPPAcquisitionMode is not built: null.
const AcquisitionModeRow kAcquisitionModeRows[] = {
    {&kCedarOps, codeBits({0x80}), codeBits({0x81, 0x82, 0x83, 0x84}),
     CedarDPP_PHA_SetAcquisitionMode, CedarDPP_PHA_GetAcquisitionMode, false, false},
    {&kAlderOps, codeBits({0x82, 0x83}), codeBits({0x80, 0x81, 0x84}),
     AlderDPP_PSD_SetDPPAcquisitionMode, AlderDPP_PSD_GetDPPAcquisitionMode, true, false},
    {&kMyrtleOps, codeBits({0x84}), codeBits({0x80, 0x81, 0x82, 0x83}),
     AlderDPP_PSD_SetDPPAcquisitionMode, AlderDPP_PSD_GetDPPAcquisitionMode, true, false},
    {&kEbonyOps, codeBits({0x88, 0x8B}), 0, AlderDPP_PSD_SetDPPAcquisitionMode,
     AlderDPP_PSD_GetDPPAcquisitionMode, true, true},
    {&kLarchOps, kEveryCode, 0, nullptr, nullptr, false, false},
};

// Finds the row of the board's family by address. A family without a row yields null, which the
// mode entry points report as FunctionNotAllowed.
const AcquisitionModeRow* acquisitionModeRow(const DigitizerEntry& board) {
    const FamilyOps* family = familyOps(board.FamilyCode);
    for (const AcquisitionModeRow& row : kAcquisitionModeRows)
        if (row.family == family) return &row;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The aggregation planner

namespace {

// Upper bound for both explicit and automatic requests: a request for 5000 events is planned as
// 1023 without an error.
constexpr uint32_t kMaxEventsPerAggregate = 1023;
// The search for a buffer organisation starts here. A code b stands for 2 to the power b buffers,
// so code 10 means 1024 buffers.
constexpr uint32_t kHighestBufferCode = 10;
// Bounds the automatic transfer limit of Cedar. The final aggregates per transfer are bounded by
// the same number at the end of planAggregation, which also covers a limit given by the caller.
constexpr uint32_t kMaxCedarAggregatesPerTransfer = 1023;
// Four 32-bit words at the start of each board aggregate. The planner subtracts them again when it
// needs the bytes that carry channel data.
constexpr uint64_t kBoardAggregateHeaderBytes = 16;

// Turns a flag into a factor of 0 or 1, so that the formulas below can switch their terms on and
// off without branches.
uint64_t w(bool flag) {
    return flag ? 1 : 0;
}

// Memory taken by one event, in units of 16 bytes. With waveforms and list both on and 1000
// samples it is 1 + 1 + 125 = 127. The product is formed before the division, so a remainder of
// samples below eight is dropped.
uint64_t alderFootprint(bool W, bool L, uint64_t R) {
    return w(W || L) + w(L) + w(W) * R / 8;
}
// Size of the same event in the readout, in 32-bit words and with two samples per word. With both
// flags on and 1000 samples it is 500 + 1 + 2 = 503 words, which stays within the 127 x 4 = 508
// words of the footprint.
uint64_t alderEventWords(bool W, bool L, uint64_t R) {
    return w(W) * R / 2 + w(W) + 2 * w(L);
}
// Same scheme as alderFootprint, but with three samples per word a 16-byte unit holds twelve. With
// both flags on and 1200 samples it is 1 + 1 + 100 = 102 units.
uint64_t myrtleFootprint(bool W, bool L, uint64_t R) {
    return w(W || L) + w(L) + w(W) * R / 12;
}
// With both flags on and 1200 samples this gives 400 + 1 + 2 = 403 words, against 102 x 4 = 408
// words of footprint.
uint64_t myrtleEventWords(bool W, bool L, uint64_t R) {
    return w(W) * R / 3 + w(W) + 2 * w(L);
}
// Cedar counts its footprint in 32-bit words, not in 16-byte units, which is why its
// memoryWordsPerCode is four times that of the others. With both flags on and 500 samples it is
// 250 + 2 = 252.
uint64_t cedarFootprint(bool W, bool L, uint64_t R) {
    return w(W) * R / 2 + 2 * w(L);
}
// Equal to cedarFootprint, because both are in words here; one event takes as much memory as it
// takes in the readout.
uint64_t cedarEventWords(bool W, bool L, uint64_t R) {
    return R / 2 * w(W) + 2 * w(L);
}

// Bytes of one board aggregate of `events` events per channel aggregate.
uint64_t boardAggregateBytes(const PlannerRules& rules, const PlannerInputs& in, uint64_t events) {
    // Each enabled channel contributes its events plus two words of its own. One Alder channel
    // with 4 events of 503 words gives 4 x 503 + 2 = 2014 words, so the board aggregate is 16 + 4
    // x 2014 = 8072 bytes.
    uint64_t words = 0;
    for (uint32_t c = 0; c < rules.channels; ++c)
        if ((in.enabledChannels >> c) & 1)
            words += events * rules.eventWords(in.waveforms, in.list, in.recordLength[c]) + 2;
    return kBoardAggregateHeaderBytes + 4 * words;
}

// Rounds a quotient down to a count. Zero and negative values become 0, because converting a
// negative double to an unsigned type is undefined.
uint64_t truncated(double value) {
    return value <= 0 ? 0 : static_cast<uint64_t>(std::trunc(value));
}

}  // namespace

// Alder divides its memory by the footprint of the highest enabled channel and leaves the
// automatic transfer limit unbounded by the buffer count. When no buffer organisation fits, the
// plan falls back to code 0 rather than failing.
const PlannerRules kAlderPlanner = {
    .name = "Alder",
    .channels = 8,
    .memoryWordsPerCode = 65536,
    .footprint = alderFootprint,
    .eventWords = alderEventWords,
    .divideByLargestFootprint = false,
    .boundTransferByBuffers = false,
    .lowestBufferCode = 1,
    .noBufferIsError = false,
    .cedarArithmetic = false,
};

// Differs from Alder in its sample packing, in searching down to code 0, and in reporting
// OutOfMemory when nothing fits.
const PlannerRules kMyrtlePlanner = {
    .name = "Myrtle",
    .channels = 8,
    .memoryWordsPerCode = 65536,
    .footprint = myrtleFootprint,
    .eventWords = myrtleEventWords,
    .divideByLargestFootprint = false,
    .boundTransferByBuffers = false,
    .lowestBufferCode = 0,
    .noBufferIsError = true,
    .cedarArithmetic = false,
};

// Uses the Alder event layout for sixteen channels. It divides by the largest footprint and also
// bounds the automatic transfer limit by the number of buffers.
const PlannerRules kEbonyPlanner = {
    .name = "Ebony",
    .channels = 16,
    .memoryWordsPerCode = 65536,
    .footprint = alderFootprint,
    .eventWords = alderEventWords,
    .divideByLargestFootprint = true,
    .boundTransferByBuffers = true,
    .lowestBufferCode = 1,
    .noBufferIsError = false,
    .cedarArithmetic = false,
};

// cedarArithmetic switches several steps of planAggregation at once: the handling of negative
// requests, the automatic event count, the two words kept free in each buffer, and the cap on
// aggregates per transfer. The memory unit is a 32-bit word.
const PlannerRules kCedarPlanner = {
    .name = "Cedar",
    .channels = 8,
    .memoryWordsPerCode = 262144,
    .footprint = cedarFootprint,
    .eventWords = cedarEventWords,
    .divideByLargestFootprint = false,
    .boundTransferByBuffers = false,
    .lowestBufferCode = 1,
    .noBufferIsError = false,
    .cedarArithmetic = true,
};

// Computes a plan without touching the board. An events or maxSize of 0 asks for an automatic
// choice. The steps build on each other: events per aggregate, then the buffer code that holds
// them, then the aggregate size, then how many aggregates a transfer carries. The plan is written
// only on success.
int planAggregation(const PlannerRules& rules, const PlannerInputs& in, int32_t events,
                    int32_t maxSize, AggregationPlan* plan) {
    // Channels beyond those of the family are dropped before counting, since n later scales the
    // automatic transfer limit.
    const uint32_t enabled = in.enabledChannels & lowBitsMask(rules.channels);
    const uint64_t n = static_cast<uint64_t>(std::popcount(enabled));
    uint64_t largest = 0;
    uint64_t last = 0;  // the footprint of the highest enabled channel
    for (uint32_t c = 0; c < rules.channels; ++c) {
        if (((enabled >> c) & 1) == 0) continue;
        last = rules.footprint(in.waveforms, in.list, in.recordLength[c]);
        largest = std::max(largest, last);
    }
    // With unequal record lengths the choice matters. Take footprints of 127 and, on the highest
    // channel, 27, with 512 units to share: dividing by the last gives 18 events, dividing by the
    // largest gives 4.
    const uint64_t divisor = rules.divideByLargestFootprint ? largest : last;
    // A zero divisor means that no channel is enabled or that an event takes no space, for
    // instance when both waveforms and list are off. Stopping here also prevents the divisions
    // below by zero.
    if (divisor == 0) return QARN_DGTZ_GenericError;

    // In the family's own unit, 16 bytes or one word for Cedar. An Alder memory code of 8 gives 8
    // x 65536 = 524288 units. The product is formed in 64 bits so that it cannot wrap.
    const uint64_t memory = uint64_t{in.memorySizeCode} * rules.memoryWordsPerCode;

    // Events per aggregate.
    uint64_t perAggregate = 0;
    if (events != 0) {
        if (events < 0) {
            // Cedar takes a negative request as one event; the others have no
            // meaning for it.
            if (!rules.cedarArithmetic) return QARN_DGTZ_InvalidParam;
            perAggregate = 1;
        } else {
            perAggregate =
                std::min<uint64_t>(static_cast<uint64_t>(events), kMaxEventsPerAggregate);
        }
    } else if (!rules.cedarArithmetic) {
        // Aims at filling a 1024th of the memory, the size of one buffer at code 10. With 524288
        // units and a footprint of 127, 512 / 127 is rounded down to 4 events. The first test
        // guarantees at least one event, since the divisor is never above the largest footprint.
        perAggregate =
            memory / 1024 <= largest
                ? 1
                : std::min<uint64_t>(truncated(static_cast<double>(memory) * 0.0009765625 /
                                               static_cast<double>(divisor)),
                                     kMaxEventsPerAggregate);
    } else {
        // Cedar leaves two words of each buffer free. With memory code 1 this is 262144 / 1024 - 2
        // = 254 words, which holds 127 list-only events of two words. The arithmetic is signed
        // because a small memory makes the result negative.
        const int64_t room = static_cast<int64_t>(memory / 1024) - 2;
        if (room < static_cast<int64_t>(largest)) {
            perAggregate = 1;
        } else {
            perAggregate =
                std::min<uint64_t>(truncated(static_cast<double>(room) / static_cast<double>(last)),
                                   kMaxEventsPerAggregate);
            if (perAggregate == 0) perAggregate = 1;
        }
    }

    // Buffer organisation: the most buffers that still hold one aggregate.
    bool fits = false;
    uint32_t bufferCode = 0;
    // Tries many small buffers first and halves their number at each step. For 4 events of
    // footprint 127 the need is 508 units, and code 10 already offers 524288 >> 10 = 512.
    for (uint32_t b = kHighestBufferCode; b >= rules.lowestBufferCode; --b) {
        const uint64_t buffer = memory >> b;
        const uint64_t used = largest * perAggregate;
        // Cedar must keep two words free, and its buffer >= 2 test stops the unsigned subtraction
        // from wrapping. The other families need strictly more room than they use.
        fits = rules.cedarArithmetic ? buffer >= 2 && used <= buffer - 2 : used < buffer;
        if (fits) {
            bufferCode = b;
            break;
        }
        // b is unsigned, so when the lowest code is 0 the decrement would wrap to a huge value and
        // the loop condition would stay true. This exit ends the search instead.
        if (b == 0) break;
    }
    if (fits && bufferCode == rules.lowestBufferCode) return QARN_DGTZ_OutOfMemory;
    if (!fits) {
        if (rules.noBufferIsError) return QARN_DGTZ_OutOfMemory;
        bufferCode = 0;
    }
    // Code 10 gives 1024 buffers and code 0 gives one.
    const uint64_t buffers = uint64_t{1} << bufferCode;

    // The board aggregate size is kept in a 32-bit field of the board record.
    const uint64_t aggregate = boardAggregateBytes(rules, in, perAggregate);
    // Checked before the size is used further: planOnBoard stores it in an int32_t, and the retry
    // below relies on the transfer limit fitting one as well.
    if (aggregate > INT32_MAX) return QARN_DGTZ_InvalidParam;

    // Transfer limit.
    int64_t transfer = maxSize;
    if (maxSize == 0) {
        // Protects the divisions below, whose divisor is the aggregate without its header.
        if (aggregate <= kBoardAggregateHeaderBytes) return QARN_DGTZ_GenericError;
        const double body = static_cast<double>(aggregate - kBoardAggregateHeaderBytes);
        if (rules.cedarArithmetic) {
            // The divisor is the aggregate in words without its four header words. One list-only
            // channel with 127 events has a body of 256 words, so 262144 / 256 = 1024 aggregates
            // are cut to 1023, and the limit becomes 1023 x 1040 = 1063920 bytes.
            const double count =
                std::min<double>(std::trunc(static_cast<double>(n * memory) /
                                            static_cast<double>(aggregate / 4 - 4)),
                                 kMaxCedarAggregatesPerTransfer);
            transfer = static_cast<int64_t>(count) * static_cast<int64_t>(aggregate);
        } else {
            // All enabled channels' memory in bytes, at 16 bytes per unit. For one channel with
            // 524288 units that is 8388608 bytes; with a body of 8056 bytes it holds 1041
            // aggregates, and 16 x 1041 header bytes are added to give 8405264. Ebony would count
            // only 1024 headers.
            const uint64_t p = n * memory * 16;
            uint64_t count = truncated(static_cast<double>(p) / body);
            if (rules.boundTransferByBuffers) count = std::min(count, buffers);
            transfer = static_cast<int64_t>(p + 16 * count);
        }
    }

    // The limit must be strictly larger than one aggregate. With an automatic event count and a
    // limit of 8072 bytes, 4 events of 503 words just miss it, while 3 need 6060 bytes and are
    // planned instead. That retry passes a nonzero event count, so it cannot recurse again. An
    // explicit count is refused, and a negative limit always ends in InvalidParam.
    if (transfer <= static_cast<int64_t>(aggregate)) {
        if (events != 0) return QARN_DGTZ_InvalidParam;
        // An automatic request that does not fit the limit: fewer events.
        for (uint64_t fewer = perAggregate - 1; fewer >= 1; --fewer)
            if (static_cast<int64_t>(boardAggregateBytes(rules, in, fewer)) < transfer)
                return planAggregation(rules, in, static_cast<int32_t>(fewer),
                                       static_cast<int32_t>(transfer), plan);
        return QARN_DGTZ_InvalidParam;
    }

    // Never more aggregates than there are buffers. The quotient is at least 1, because the limit
    // was shown above to exceed one aggregate. In the example, 8405264 / 8072 gives 1041, which
    // 1024 buffers reduce to 1024.
    uint64_t perTransfer = std::min<uint64_t>(
        buffers, truncated(static_cast<double>(transfer) / static_cast<double>(aggregate)));
    // Takes effect only with 1024 buffers, the one organisation that exceeds the cap.
    if (rules.cedarArithmetic) perTransfer = std::min<uint64_t>(perTransfer, 1023);
    plan->eventsPerAggregate = static_cast<uint32_t>(perAggregate);
    plan->bufferCode = bufferCode;
    plan->boardAggregateBytes = aggregate;
    plan->transferBytes = static_cast<uint64_t>(transfer);
    plan->aggregatesPerTransfer = static_cast<uint32_t>(perTransfer);
    return 0;
}

namespace {

using RecordLengthGetter = int (*)(int handle, uint32_t* samples, uint32_t channel);

// The planner on a board: reads what the plan depends on, plans, and
// programs the three registers.  The requests are stored before anything
// else, so that even a rejected request is tried again when the event size
// changes.
int planOnBoard(int handle, const PlannerRules& rules, RecordLengthGetter recordLength,
                int32_t events, int32_t maxSize) {
    // The reference points into the board record, so the assignments below persist after this call
    // and after any early return.
    DigitizerEntry& board = boardRecord(handle);
    board.AggregationMaxSizeRequest = maxSize;
    board.AggregationConfigured = 1;
    board.AggregationEventsRequest = events;

    PlannerInputs in;
    // A firmware that accepts the mode calls without action reports no mode:
    // it is planned as List.
    DPPAcqMode mode = QARN_DGTZ_DPP_ACQ_MODE_List;
    DPPSaveParam param = QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime;
    // An accepted firmware code returns Success without writing mode or param, so the values set
    // above are what the planner then sees.
    if (int c = QARN_DGTZ_GetDPPAcquisitionMode(handle, &mode, &param); c != 0) return c;
    in.waveforms =
        mode == QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope || mode == QARN_DGTZ_DPP_ACQ_MODE_Mixed;
    in.list = mode == QARN_DGTZ_DPP_ACQ_MODE_List || mode == QARN_DGTZ_DPP_ACQ_MODE_Mixed;
    uint32_t mask = 0;
    if (int c = QARN_DGTZ_GetChannelEnableMask(handle, &mask); c != 0) return c;
    // Channels above the family's count are masked off, so the loop below and the planner look at
    // the same set.
    in.enabledChannels = mask & lowBitsMask(rules.channels);
    // Only enabled channels are asked for their record length, and the first failure ends planning
    // before any register is written.
    for (uint32_t c = 0; c < rules.channels; ++c) {
        if (((in.enabledChannels >> c) & 1) == 0) continue;
        uint32_t samples = 0;
        if (int status = recordLength(handle, &samples, c); status != 0) return status;
        in.recordLength[c] = samples;
    }
    // A negative memory code is treated as 0; cast directly to unsigned, it would become an
    // enormous memory.
    in.memorySizeCode = static_cast<uint32_t>(std::max(board.MemorySizeCode, 0));

    AggregationPlan plan;
    // Planning comes before the first write, so a request that cannot be planned leaves the three
    // registers as they were.
    if (int c = planAggregation(rules, in, events, maxSize, &plan); c != 0) return c;
    if (int c = QARN_DGTZ_WriteRegister(handle, reg::kEventsPerAggregate,
                                        plan.eventsPerAggregate & reg::kEventsPerAggregateMask);
        c != 0)
        return c;
    // Stored only after the event count has reached the board. dppEventAggregation later
    // multiplies this size by the aggregates per transfer, so it has to describe what was
    // programmed.
    board.BoardAggregateSize = static_cast<int32_t>(plan.boardAggregateBytes);
    if (int c = QARN_DGTZ_WriteRegister(handle, reg::kBufferOrganization, plan.bufferCode); c != 0)
        return c;
    // A failure at this last step, or at the buffer organisation before it, leaves the earlier
    // writes in place; nothing is rolled back.
    return QARN_DGTZ_SetMaxNumAggregatesBLT(handle, plan.aggregatesPerTransfer);
}

// Alder-based boards plan from the record length of the firmware they run
// (the CI firmware has one for every channel).
int alderRecordLength(int handle, uint32_t* samples, uint32_t channel) {
    // Needed because the CI columns share the Alder PSD aggregation routine; the firmware code,
    // not the table, decides here which record length is read. The CI value is the same for each
    // channel that asks.
    if (boardRecord(handle).FirmwareCode == firmware::kAlderCi)
        return AlderDPP_CI_GetRecordLength(handle, samples);
    return AlderDPP_PSD_GetRecordLength(handle, samples, channel);
}

// The PHA firmware of Cedar-based boards has one record length for every
// channel.
int cedarRecordLength(int handle, uint32_t* samples, uint32_t /*channel*/) {
    // Takes the channel only to match the getter type that planOnBoard expects.
    return CedarDPP_PHA_GetRecordLength(handle, samples);
}

// The largest events per aggregate of the enabled channels and the bytes of
// a full block transfer.
int dppEventAggregation(int handle, uint32_t* eventsPerAggregate, uint32_t* bytesPerTransfer) {
    // Both outputs are written together at the end, so on any error the caller's values stay
    // unchanged.
    if (eventsPerAggregate == nullptr || bytesPerTransfer == nullptr) return QARN_DGTZ_InvalidParam;
    const DigitizerEntry& board = boardRecord(handle);
    uint32_t mask = 0;
    if (int code = QARN_DGTZ_GetChannelEnableMask(handle, &mask); code != 0) return code;
    uint32_t largest = 0;
    // The 32 limit keeps the shift of the 32-bit mask defined even if the record names more
    // channels.
    for (int32_t c = 0; c < board.Channels && c < 32; ++c) {
        if (((mask >> c) & 1) == 0) continue;
        uint32_t events = 0;
        if (int code = QARN_DGTZ_GetNumEventsPerAggregate(handle, &events, c); code != 0)
            return code;
        largest = std::max(largest, events);
    }
    uint32_t aggregates = 0;
    if (int code = QARN_DGTZ_GetMaxNumAggregatesBLT(handle, &aggregates); code != 0) return code;
    // Uses the size stored by the last successful event-count write in planOnBoard. With 1024
    // aggregates of 8072 bytes the result is 8265728. A negative stored size counts as 0.
    const uint64_t bytes =
        uint64_t{aggregates} * static_cast<uint64_t>(std::max(board.BoardAggregateSize, 0));
    if (bytes > UINT32_MAX) return QARN_DGTZ_InvalidParam;
    *eventsPerAggregate = largest;
    *bytesPerTransfer = static_cast<uint32_t>(bytes);
    return 0;
}

}  // namespace

// Event lists are allocated with allocateSamples, so their capacity is obtained from the matching
// query of that allocator.
size_t listCapacity(const void* list) {
    return sampleCapacity(list);
}

// ---------------------------------------------------------------------------
// Readout-buffer sizes of the aggregates

namespace {

// A size computed in 64 bits, handed out in 32.
int sizeResult(uint64_t bytes, uint32_t* out) {
    // On overflow the output is left as it was, and the caller gets OutOfMemory instead of a size
    // cut to 32 bits.
    if (bytes > UINT32_MAX) return QARN_DGTZ_OutOfMemory;
    *out = static_cast<uint32_t>(bytes);
    return 0;
}

// Bounds the loop of COMMON_GetMaxBoardAggrSize. Channels from 32 on add nothing there, since
// COMMON_GetChannelAggrSize reports 0 bytes for them.
uint32_t channelCount(int handle) {
    return static_cast<uint32_t>(std::clamp(boardRecord(handle).Info.Channels, 0u, 64u));
}

}  // namespace

}  // namespace wavecore::dpp

using namespace wavecore;
using namespace wavecore::dpp;

extern "C" {

// ---------------------------------------------------------------------------
// Entry points

QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPParameters(int handle, uint32_t channelMask, void* params) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    // Routed by family first, so a Larch board is refused here even if its firmware class has a
    // column. The route is tested before the pointer: an unavailable call with a null params
    // reports FunctionNotAllowed, not InvalidParam. The other entry points that check pointers
    // keep this order.
    const DppOps* ops = dppOpsFamilyFirst(handle);
    if (ops == nullptr || ops->setDPPParameters == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    if (params == nullptr) return QARN_DGTZ_InvalidParam;
    return code(ops->setDPPParameters(handle, channelMask, params));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPEventAggregation(int handle, int32_t threshold,
                                                     int32_t maxSize) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DppOps* ops = dppOps(handle);
    if (ops == nullptr || ops->setDPPEventAggregation == nullptr)
        return QARN_DGTZ_FunctionNotAllowed;
    // The argument named threshold reaches the planners as the requested events per aggregate,
    // with 0 for automatic. A maxSize of 0 likewise lets the planner choose the transfer limit.
    return code(ops->setDPPEventAggregation(handle, threshold, maxSize));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPPreTriggerSize(int handle, int32_t channel, uint32_t samples) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DppOps* ops = dppOps(handle);
    if (ops == nullptr || ops->setDPPPreTriggerSize == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    return code(ops->setDPPPreTriggerSize(handle, channel, samples));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPPreTriggerSize(int handle, int32_t channel, uint32_t* samples) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DppOps* ops = dppOps(handle);
    if (ops == nullptr || ops->getDPPPreTriggerSize == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    return code(ops->getDPPPreTriggerSize(handle, channel, samples));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPTriggerMode(int handle, int32_t mode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DppOps* ops = dppOps(handle);
    if (ops == nullptr || ops->setDPPTriggerMode == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    // The mode value is passed on unchecked; judging it is left to the family routine.
    return code(ops->setDPPTriggerMode(handle, mode));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPTriggerMode(int handle, int32_t* mode) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DppOps* ops = dppOps(handle);
    if (ops == nullptr || ops->getDPPTriggerMode == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    if (mode == nullptr) return QARN_DGTZ_InvalidParam;
    return code(ops->getDPPTriggerMode(handle, mode));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_MallocDPPEvents(int handle, void** events, uint32_t* allocatedSize) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DppOps* ops = dppOps(handle);
    if (ops == nullptr || ops->mallocDPPEvents == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    if (events == nullptr || allocatedSize == nullptr) return QARN_DGTZ_InvalidParam;
    // events is an array with one pointer per channel, not a single pointer. What is allocated
    // depends on the channel mask and aggregation at this moment, so both should be set
    // beforehand. The lists belong to the caller until FreeDPPEvents.
    return code(ops->mallocDPPEvents(handle, events, allocatedSize));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPEvents(int handle, char* buffer, uint32_t bufferSize,
                                           void** events, int32_t* numEvents) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    // Routed by family first, unlike the allocation and release of the lists, which use the class
    // table.
    const DppOps* ops = dppOpsFamilyFirst(handle);
    if (ops == nullptr || ops->getDPPEvents == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    // A null buffer is allowed together with a size of 0, so an empty readout can be passed on.
    if (events == nullptr || numEvents == nullptr || (buffer == nullptr && bufferSize != 0))
        return QARN_DGTZ_InvalidParam;
    return code(ops->getDPPEvents(handle, buffer, bufferSize, events, numEvents));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_FreeDPPEvents(int handle, void** events) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DppOps* ops = dppOps(handle);
    if (ops == nullptr || ops->freeDPPEvents == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    if (events == nullptr) return QARN_DGTZ_InvalidParam;
    // Takes the same pointer array that MallocDPPEvents filled, and the handle of the same board,
    // because the handle selects the matching release routine.
    return code(ops->freeDPPEvents(handle, events));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_MallocDPPWaveforms(int handle, void** waveforms,
                                                 uint32_t* allocatedSize) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DppOps* ops = dppOps(handle);
    if (ops == nullptr || ops->mallocDPPWaveforms == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    if (waveforms == nullptr || allocatedSize == nullptr) return QARN_DGTZ_InvalidParam;
    return code(ops->mallocDPPWaveforms(handle, waveforms, allocatedSize));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_DecodeDPPWaveforms(int handle, void* event, void* waveforms) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DppOps* ops = dppOps(handle);
    if (ops == nullptr || ops->decodeDPPWaveforms == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    if (event == nullptr || waveforms == nullptr) return QARN_DGTZ_InvalidParam;
    // The decoder itself gets no handle; the handle only selects the column. The event and the
    // record must therefore come from a board of the same routing, as nothing in them is compared
    // with it.
    return code(ops->decodeDPPWaveforms(event, waveforms));
}

QARN_DGTZ_ErrorCode QARN_DGTZ_FreeDPPWaveforms(int handle, void* waveforms) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DppOps* ops = dppOps(handle);
    if (ops == nullptr || ops->freeDPPWaveforms == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    // A null record is passed through rather than refused; the Ebony PSD routine treats it as
    // nothing to release.
    return code(ops->freeDPPWaveforms(handle, waveforms));
}

// Only boards running a DPP firmware have the mode; the board configuration
// gets the DPP layout (bit 8 set, bit 1 clear) first.
QARN_DGTZ_ErrorCode QARN_DGTZ_SetDPPAcquisitionMode(int handle, DPPAcqMode mode,
                                                    DPPSaveParam param) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DigitizerEntry& board = boardRecord(handle);
    if (!isDppFirmware(board)) return QARN_DGTZ_FunctionNotAllowed;
    // Done before the row is looked up, so codes that are accepted without action get this layout
    // too. The second change is attempted only if the first succeeded, and either failure is
    // reported as CommError whatever its original code.
    if (COMMON_SetRegisterBitMask(handle, reg::kBoardConfig, reg::kDppConfigBit8) != 0 ||
        COMMON_ClearRegisterBitMask(handle, reg::kBoardConfig, reg::kDppConfigBit1) != 0)
        return QARN_DGTZ_CommError;
    const AcquisitionModeRow* row = acquisitionModeRow(board);
    if (row == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    const uint32_t bit = codeBit(board.FirmwareCode);
    // Success without a routine being called and without planning again, since the mode has not
    // changed.
    if ((row->acceptedCodes & bit) != 0) return QARN_DGTZ_Success;
    if ((row->routedCodes & bit) == 0 || row->set == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    const int rawMode = static_cast<int>(mode);
    // Compared as an integer because the value 3 is tested as a plain number. For Ebony both modes
    // are refused before the set routine is called.
    if (row->refusesOscilloscope &&
        (rawMode == QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope || rawMode == 3))
        return QARN_DGTZ_InvalidParam;
    // The event size follows the mode: the planned aggregation follows it.
    const int result = row->set(handle, mode, param);
    // Runs even when setting the mode failed, but the error of the set routine takes precedence. A
    // failed re-run is reported only where the row asks for it; for Cedar it is dropped and the
    // call still succeeds.
    const int replanned = reapplyDppAggregation(handle);
    if (result != 0 || !row->reportReplan) return code(result);
    return code(replanned);
}

QARN_DGTZ_ErrorCode QARN_DGTZ_GetDPPAcquisitionMode(int handle, DPPAcqMode* mode,
                                                    DPPSaveParam* param) {
    if (int c = COMMON_CheckHandle(handle); c != 0) return code(c);
    const DigitizerEntry& board = boardRecord(handle);
    if (!isDppFirmware(board)) return QARN_DGTZ_FunctionNotAllowed;
    const AcquisitionModeRow* row = acquisitionModeRow(board);
    if (row == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    const uint32_t bit = codeBit(board.FirmwareCode);
    // Succeeds before the pointers are checked and without writing to them. Callers in this
    // library therefore preset mode and param to List and EnergyAndTime.
    if ((row->acceptedCodes & bit) != 0) return QARN_DGTZ_Success;
    if ((row->routedCodes & bit) == 0 || row->get == nullptr) return QARN_DGTZ_FunctionNotAllowed;
    if (mode == nullptr || param == nullptr) return QARN_DGTZ_InvalidParam;
    return code(row->get(handle, mode, param));
}

// ---------------------------------------------------------------------------
// Planner variants

int AlderDPP_PSD_SetDPPEventAggregation(int handle, int32_t events, int32_t maxSize) {
    // Also serves the CI and CI/Larch columns, which is why the record length is chosen by
    // firmware code in alderRecordLength.
    return planOnBoard(handle, kAlderPlanner, alderRecordLength, events, maxSize);
}

int MyrtleDPP_PSD_SetDPPEventAggregation(int handle, int32_t events, int32_t maxSize) {
    return planOnBoard(handle, kMyrtlePlanner, MyrtleDPP_PSD_GetRecordLength, events, maxSize);
}

int EbonyDPP_PSD_SetDPPEventAggregation(int handle, int32_t events, int32_t maxSize) {
    // Used by both the PSD and the PHA column of Ebony, so a change to its rules affects both
    // firmwares.
    return planOnBoard(handle, kEbonyPlanner, EbonyDPP_PSD_GetRecordLength, events, maxSize);
}

int CedarDPP_PHA_SetDPPEventAggregation(int handle, int32_t events, int32_t maxSize) {
    return planOnBoard(handle, kCedarPlanner, cedarRecordLength, events, maxSize);
}

int AlderDPP_PSD_GetDPPEventAggregation(int handle, uint32_t* eventsPerAggregate,
                                        uint32_t* bytesPerTransfer) {
    return dppEventAggregation(handle, eventsPerAggregate, bytesPerTransfer);
}

int CedarDPP_PHA_GetDPPEventAggregation(int handle, uint32_t* eventsPerAggregate,
                                        uint32_t* bytesPerTransfer) {
    return dppEventAggregation(handle, eventsPerAggregate, bytesPerTransfer);
}

// ---------------------------------------------------------------------------
// Event lists and waveform records

}  // extern "C"

namespace wavecore::dpp {

// Each enabled channel gets a list for the events of a full block transfer:
// aggregates per transfer x events per aggregate.
int allocateEventLists(int handle, void** events, uint32_t* allocatedSize, size_t eventBytes) {
    // The array must have room for the board's channels, up to QARN_DGTZ_MAX_DPP_CHANNELS, because
    // that many entries are written.
    if (events == nullptr || allocatedSize == nullptr) return QARN_DGTZ_InvalidParam;
    *allocatedSize = 0;
    const DigitizerEntry& board = boardRecord(handle);
    const uint32_t channels =
        std::min<uint32_t>(std::max(board.Channels, 0), QARN_DGTZ_MAX_DPP_CHANNELS);
    // A board without channels is no error: the call succeeds with size 0 and leaves the array
    // untouched.
    if (channels == 0) return 0;
    // Cleared before anything can fail, so that after an error the array holds no stale pointers,
    // and the clean-up below releases only what this call allocated.
    for (uint32_t c = 0; c < channels; ++c) events[c] = nullptr;
    uint32_t aggregates = 0;
    uint32_t mask = 0;
    uint32_t perAggregate = 0;
    uint32_t transferBytes = 0;
    if (int c = QARN_DGTZ_GetMaxNumAggregatesBLT(handle, &aggregates); c != 0) return c;
    if (int c = QARN_DGTZ_GetChannelEnableMask(handle, &mask); c != 0) return c;
    if (int c = dppEventAggregation(handle, &perAggregate, &transferBytes); c != 0) return c;
    // Each list is sized for the channel with the most events. With 1024 aggregates of 4 events a
    // list holds 4096, and two enabled channels together need 8192 events.
    const uint64_t perList = uint64_t{aggregates} * perAggregate;
    const uint64_t lists = static_cast<uint64_t>(std::popcount(mask & lowBitsMask(channels)));
    const uint64_t total = perList * eventBytes * lists;
    // The total is tested before the first allocation, because it is handed out in 32 bits.
    if (total > UINT32_MAX) return QARN_DGTZ_OutOfMemory;
    for (uint32_t c = 0; c < channels; ++c) {
        if (((mask >> c) & 1) == 0) continue;
        events[c] = allocateSamples(static_cast<size_t>(perList), eventBytes);
        if (events[c] == nullptr) {
            // Releases the lists already made and clears their entries, so the caller has nothing
            // to free. allocatedSize is still 0 from the start.
            freeEventLists(handle, events);
            return QARN_DGTZ_OutOfMemory;
        }
    }
    *allocatedSize = static_cast<uint32_t>(total);
    return 0;
}

// The pointers are cleared, so that a second release frees nothing twice.
int freeEventLists(int handle, void** events) {
    if (events == nullptr) return 0;
    const int32_t channels =
        std::min<int32_t>(boardRecord(handle).Channels, QARN_DGTZ_MAX_DPP_CHANNELS);
    // Walks over disabled channels too, whose entries allocateEventLists left null. A negative
    // channel count makes the loop run zero times.
    for (int32_t c = 0; c < channels; ++c) {
        freeSamples(events[c]);
        events[c] = nullptr;
    }
    return 0;
}

}  // namespace wavecore::dpp

extern "C" {

int AlderDPP_PSD_MallocDPPEvents(int handle, void** events, uint32_t* allocatedSize) {
    // Shared by the Alder, Myrtle and Ebony PSD columns, all of which decode DPP_PSD_Event.
    return allocateEventLists(handle, events, allocatedSize, sizeof(DPP_PSD_Event));
}

int AlderDPP_PSD_FreeDPPEvents(int handle, void** events) {
    return freeEventLists(handle, events);
}

// One record with two analog and four digital traces as long as the longest
// record of the enabled channels.
int EbonyDPP_PSD_MallocDPPWaveforms(int handle, void** waveforms, uint32_t* allocatedSize) {
    if (waveforms == nullptr || allocatedSize == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t mask = 0;
    if (int c = QARN_DGTZ_GetChannelEnableMask(handle, &mask); c != 0) return c;
    uint32_t longest = 0;
    for (int c = 0; c < QARN_DGTZ_MAX_DPP_CHANNELS; ++c) {
        // Disabled channels do not lengthen the traces. Enabling a channel with longer records
        // afterwards therefore calls for a new record.
        if (((mask >> c) & 1) == 0) continue;
        uint32_t samples = 0;
        // Any failure to read a record length is reported as CommError; the original code is not
        // passed on.
        if (QARN_DGTZ_GetRecordLength(handle, &samples, c) != 0) return QARN_DGTZ_CommError;
        longest = std::max(longest, samples);
    }
    // Zeroed memory makes all trace pointers null, so the release routine can be called on a
    // record that is only partly filled.
    auto* record = static_cast<DPP_PSD_Waveforms*>(std::calloc(1, sizeof(DPP_PSD_Waveforms)));
    if (record == nullptr) return QARN_DGTZ_OutOfMemory;
    record->AnalogTrace1 = static_cast<uint16_t*>(allocateSamples(longest, sizeof(uint16_t)));
    record->AnalogTrace2 = static_cast<uint16_t*>(allocateSamples(longest, sizeof(uint16_t)));
    uint8_t** digital[] = {&record->DigitalTrace1, &record->DigitalTrace2, &record->DigitalTrace3,
                           &record->DigitalTrace4};
    // Failures are collected instead of returned one by one, so a single clean-up path below
    // serves all six traces.
    bool complete = record->AnalogTrace1 != nullptr && record->AnalogTrace2 != nullptr;
    for (uint8_t** trace : digital) {
        *trace = static_cast<uint8_t*>(allocateSamples(longest, sizeof(uint8_t)));
        complete = complete && *trace != nullptr;
    }
    if (!complete) {
        // Releases whichever traces were obtained and the record itself. The caller's outputs have
        // not been written at this point.
        EbonyDPP_PSD_FreeDPPWaveforms(handle, record);
        return QARN_DGTZ_OutOfMemory;
    }
    *waveforms = record;
    *allocatedSize = 8 * longest + static_cast<uint32_t>(sizeof(DPP_PSD_Waveforms));
    return 0;
}

// Releases the six traces before the record that holds their pointers. The record pointer is
// passed by value, so the caller's copy is not cleared, unlike the entries in freeEventLists, and
// must not be released a second time.
int EbonyDPP_PSD_FreeDPPWaveforms(int /*handle*/, void* waveforms) {
    auto* record = static_cast<DPP_PSD_Waveforms*>(waveforms);
    if (record == nullptr) return 0;
    freeSamples(record->AnalogTrace1);
    freeSamples(record->AnalogTrace2);
    freeSamples(record->DigitalTrace1);
    freeSamples(record->DigitalTrace2);
    freeSamples(record->DigitalTrace3);
    freeSamples(record->DigitalTrace4);
    std::free(record);
    return 0;
}

// ---------------------------------------------------------------------------
// Readout-buffer sizes

int COMMON_GetNumSamplesInWord(int handle, uint32_t* samples) {
    // The packing agrees with the planner's event sizes, which divide the samples by 2, or by 3
    // for Myrtle. On an unsupported firmware the output is not written, so callers must check the
    // status before dividing by it.
    if (samples == nullptr) return QARN_DGTZ_InvalidParam;
    switch (boardRecord(handle).FirmwareCode) {
        case firmware::kCedarPha:
        case firmware::kAlderCi:
        case firmware::kAlderPsd:
        case firmware::kEbonyPsd:
        case firmware::kEbonyPha:
            *samples = 2;
            return 0;
        case firmware::kMyrtlePsd:
            *samples = 3;  // 10-bit samples
            return 0;
        default:
            return QARN_DGTZ_DPPFirmwareNotSupported;
    }
}

// Per event: the sample words in Oscilloscope and Mixed mode, and three
// words of event quantities in List and Mixed mode.
int COMMON_GetEventSize(int handle, uint32_t channel, uint32_t* bytes) {
    // Computes the size from the current settings instead of measuring an event. A disabled
    // channel, or one beyond 31, gives 0 bytes with success, so callers can sum over channels
    // without checking the mask first.
    if (bytes == nullptr) return QARN_DGTZ_InvalidParam;
    *bytes = 0;
    DPPAcqMode mode = QARN_DGTZ_DPP_ACQ_MODE_List;
    DPPSaveParam param = QARN_DGTZ_DPP_SAVE_PARAM_EnergyAndTime;
    if (int c = QARN_DGTZ_GetDPPAcquisitionMode(handle, &mode, &param); c != 0) return c;
    uint32_t mask = 0;
    if (int c = COMMON_GetChannelEnableMask(handle, &mask); c != 0) return c;
    if (channel >= 32 || ((mask >> channel) & 1) == 0) return 0;
    const bool waveforms =
        mode == QARN_DGTZ_DPP_ACQ_MODE_Oscilloscope || mode == QARN_DGTZ_DPP_ACQ_MODE_Mixed;
    const bool quantities =
        mode == QARN_DGTZ_DPP_ACQ_MODE_List || mode == QARN_DGTZ_DPP_ACQ_MODE_Mixed;
    uint64_t words = 0;
    if (waveforms) {
        uint32_t samples = 0;
        uint32_t perWord = 0;
        if (int c = QARN_DGTZ_GetRecordLength(handle, &samples, static_cast<int>(channel)); c != 0)
            return c;
        // The status check also protects the division below, since perWord stays 0 when the
        // firmware is not supported.
        if (int c = COMMON_GetNumSamplesInWord(handle, &perWord); c != 0) return c;
        words = samples / perWord;
    }
    if (quantities) words += 3;
    // In Mixed mode with 1000 samples at two per word this is 500 + 3 = 503 words, or 2012 bytes.
    return sizeResult(4 * words, bytes);
}

int COMMON_GetChannelAggrSize(int handle, uint32_t channel, uint32_t* bytes) {
    if (bytes == nullptr) return QARN_DGTZ_InvalidParam;
    *bytes = 0;
    uint32_t mask = 0;
    if (int c = COMMON_GetChannelEnableMask(handle, &mask); c != 0) return c;
    // A disabled channel sends no aggregate, so not even the 8 bytes added below are counted.
    if (channel >= 32 || ((mask >> channel) & 1) == 0) return 0;
    uint32_t events = 0;
    // Reads the event count of this very channel from its own register, so channels with different
    // counts are sized correctly.
    if (int c = QARN_DGTZ_ReadRegister(
            handle, reg::channelRegister(reg::kChannelEventsPerAggregate, channel), &events);
        c != 0)
        return c;
    uint32_t eventBytes = 0;
    if (int c = COMMON_GetEventSize(handle, channel, &eventBytes); c != 0) return c;
    // The 8 bytes are the two words per channel that boardAggregateBytes also counts. Four events
    // of 2012 bytes give 8056.
    return sizeResult(uint64_t{events} * eventBytes + 8, bytes);
}

int COMMON_GetMaxBoardAggrSize(int handle, uint32_t* bytes) {
    if (bytes == nullptr) return QARN_DGTZ_InvalidParam;
    // Starts with the 16 bytes of the board aggregate header and adds each channel. With the
    // single channel of 8056 bytes the total is 8072, the same as the planner's figure. The sum is
    // kept in 64 bits until sizeResult checks it.
    uint64_t total = 16;
    const uint32_t channels = channelCount(handle);
    for (uint32_t c = 0; c < channels; ++c) {
        uint32_t channelBytes = 0;
        if (int code = COMMON_GetChannelAggrSize(handle, c, &channelBytes); code != 0) return code;
        total += channelBytes;
    }
    return sizeResult(total, bytes);
}

// Allocates nothing: it returns the size a readout buffer needs for a full block transfer. With
// 1024 aggregates of 8072 bytes that is 8265728 + 8 = 8265736. The aggregation must be programmed
// first, because both factors are read from the board's current settings.
int COMMON_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    if (bytes == nullptr) return QARN_DGTZ_InvalidParam;
    uint32_t aggregates = 0;
    uint32_t boardBytes = 0;
    if (int c = QARN_DGTZ_GetMaxNumAggregatesBLT(handle, &aggregates); c != 0) return c;
    if (int c = COMMON_GetMaxBoardAggrSize(handle, &boardBytes); c != 0) return c;
    return sizeResult(uint64_t{aggregates} * boardBytes + 8, bytes);
}

int AlderDPP_PSD_MallocReadoutBuffer(int handle, uint32_t* bytes) {
    return COMMON_MallocReadoutBuffer(handle, bytes);
}

}  // extern "C"
