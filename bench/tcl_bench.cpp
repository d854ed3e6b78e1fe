// The Tcl side: readEvents against the library calls it makes, done in C on
// the same events; traceToList of one 1024-sample trace; and the whole
// acquisition chain driven from a script.  The package is the
// qarndigitizer of this build, loaded into an interpreter of this process,
// so that it and the C code share the library and the simulated boards.
#include <string>
#include <vector>

#include "QARNComm.h"
#include "harness.hpp"
#include "qarnsim.h"
#include "wavecore.h"

#ifdef WAVECORE_BENCH_TCL
#include <tcl.h>

namespace {

constexpr int kEvents = 100;

// One interpreter for the whole run, with the package loaded.
Tcl_Interp* interpreter() {
    static Tcl_Interp* interp = [] {
        Tcl_FindExecutable(nullptr);
        Tcl_Interp* i = Tcl_CreateInterp();
        const std::string script = std::string("lappend auto_path {") + WAVECORE_TCL_PACKAGES +
                                   "}; package require qarndigitizer";
        if (Tcl_Init(i) != TCL_OK || Tcl_Eval(i, script.c_str()) != TCL_OK)
            return (Tcl_Interp*)nullptr;
        return i;
    }();
    return interp;
}

// Evaluates a script; its result, or "" with ok cleared on an error.
std::string eval(const std::string& script, bool* ok) {
    Tcl_Interp* interp = interpreter();
    if (interp == nullptr || Tcl_Eval(interp, script.c_str()) != TCL_OK) {
        *ok = false;
        return "";
    }
    return Tcl_GetStringResult(interp);
}

// The settings both sides use: 8 channels x 1024 samples, up to 100 events
// a block transfer.
bool configureInC(int handle) {
    return QARN_DGTZ_SetRecordLength(handle, 1024, 0) == 0 &&
           QARN_DGTZ_SetChannelEnableMask(handle, 0xFF) == 0 &&
           QARN_DGTZ_SetMaxNumEventsBLT(handle, kEvents) == 0 &&
           QARN_DGTZ_SetSWTriggerMode(handle, QARN_DGTZ_TRGMODE_ACQ_ONLY) == 0;
}

// A Cedar board opened from Tcl: its simulator id and its handle name.
struct TclBoard {
    int board = -1;
    std::string name;
    bool ok = true;

    TclBoard() {
        const bench::SimulatedBoard b = bench::attachSimulatedBoard(QARN_DGTZ_FAMILY_CEDAR);
        board = b.board;
        name = eval("::QARN::digitizer open usb " + std::to_string(b.link), &ok);
        const std::string d = "::QARN::digitizer ";
        eval(d + "setRecordLength " + name + " 1024; " + d + "setChannelEnables " + name +
                 " 0xFF; " + d + "setMaxAggregatesBLT " + name + " " + std::to_string(kEvents) +
                 "; " + d + "setSwTriggerMode " + name + " acq",
             &ok);
        ok = ok && board >= 0;
    }
};

// 100 events as a board stores them, to be pushed into a board's output
// memory again and again.
const std::vector<std::vector<uint32_t>>& recordedEvents() {
    static const std::vector<std::vector<uint32_t>> events = [] {
        std::vector<std::vector<uint32_t>> list;
        const bench::SimulatedBoard b = bench::openSimulatedBoard(QARN_DGTZ_FAMILY_CEDAR);
        BoardInfo info{};
        if (b.handle < 0 || !configureInC(b.handle) || QARN_DGTZ_GetInfo(b.handle, &info) != 0 ||
            QARN_DGTZ_SWStartAcquisition(b.handle) != 0)
            return list;
        for (int i = 0; i < kEvents; ++i) QARN_DGTZ_SendSWtrigger(b.handle);
        std::vector<uint32_t> words(kEvents * (4 + 4 * 1024) + 64);
        int count = 0;
        QARNComm_MBLTRead(info.CommHandle, 0, words.data(), static_cast<int>(words.size() * 4),
                          &count);
        for (size_t at = 0; at < static_cast<size_t>(count);) {
            const size_t size = words[at] & 0x0FFFFFFF;
            if (size == 0 || at + size > static_cast<size_t>(count)) break;
            list.emplace_back(words.begin() + at, words.begin() + at + size);
            at += size;
        }
        QARN_DGTZ_SWStopAcquisition(b.handle);
        return list;
    }();
    return events;
}

void pushEvents(int board) {
    for (const auto& e : recordedEvents()) qarnsim_push(board, e.data(), e.size());
}

// What readEvents asks of the library, done in C: a readout buffer, one
// read, and every event located, decoded into a new record and released.
bool readEventsInC(int handle) {
    char* buffer = nullptr;
    uint32_t capacity = 0, size = 0, count = 0;
    if (QARN_DGTZ_MallocReadoutBuffer(handle, &buffer, &capacity) != 0) return false;
    bool ok = QARN_DGTZ_ReadData(handle, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size) == 0 &&
              QARN_DGTZ_GetNumEvents(handle, buffer, size, &count) == 0;
    for (uint32_t i = 0; ok && i < count; ++i) {
        EventInfo info{};
        char* event = nullptr;
        void* record = nullptr;
        ok = QARN_DGTZ_GetEventInfo(handle, buffer, size, static_cast<int32_t>(i), &info, &event) ==
                 0 &&
             QARN_DGTZ_DecodeEvent(handle, event, &record) == 0;
        benchmark::DoNotOptimize(record);
        if (record != nullptr) QARN_DGTZ_FreeEvent(handle, &record);
    }
    QARN_DGTZ_FreeReadoutBuffer(&buffer);
    return ok && count == static_cast<uint32_t>(kEvents);
}

// What the Tcl objects of a readEvents result cost on their own: the same
// lists ({pattern mask timeTag {{count 2 bytes} ...}} per event, the
// samples copied into byte arrays) made from the recorded events with Tcl's
// calls alone, and released.
void listObjectsOnly() {
    const auto& events = recordedEvents();
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    Tcl_Obj* two = Tcl_NewIntObj(2);
    Tcl_Obj* count = Tcl_NewIntObj(1024);
    for (const auto& e : events) {
        Tcl_Obj* channels[8];
        for (int c = 0; c < 8; ++c) {
            Tcl_Obj* elements[] = {
                count, two,
                Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(e.data() + 4 + 512 * c),
                                    2048)};
            channels[c] = Tcl_NewListObj(3, elements);
        }
        Tcl_Obj* event[] = {Tcl_NewIntObj(static_cast<int>(e[1] >> 8 & 0xFFFF)),
                            Tcl_NewIntObj(static_cast<int>(e[1] & 0xFF)),
                            Tcl_NewIntObj(static_cast<int>(e[3])), Tcl_NewListObj(8, channels)};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(4, event));
    }
    Tcl_DecrRefCount(list);
}

void readEventsAgainstC(benchmark::State& state) {
    static const bench::SimulatedBoard c = bench::openSimulatedBoard(QARN_DGTZ_FAMILY_CEDAR);
    static const bool cReady = c.handle >= 0 && configureInC(c.handle);
    static TclBoard tcl;
    if (!cReady || !tcl.ok || recordedEvents().size() != kEvents)
        return state.SkipWithError("board setup failed");
    Tcl_Interp* interp = interpreter();
    Tcl_Obj* command = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(command);
    for (const char* word : {"::QARN::digitizer", "readEvents"})
        Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj(word, -1));
    Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj(tcl.name.c_str(), -1));
    Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj("slaveTerminatedBLT", -1));
    bool ok = true;
    double cSeconds = 0, tclSeconds = 0;
    bench::Totals ratios, objectRatios;
    for (auto _ : state) {
        pushEvents(c.board);
        const double inC = bench::timed([&] { ok &= readEventsInC(c.handle); });
        cSeconds += inC;
        pushEvents(tcl.board);
        const double t = bench::timed([&] {
            ok &= Tcl_EvalObjEx(interp, command, 0) == TCL_OK;
            // The result's objects are freed as part of the work.
            Tcl_ResetResult(interp);
        });
        tclSeconds += t;
        const double objects = bench::timed(listObjectsOnly);
        if (inC > 0) {
            ratios.workOverBaseline.push_back(t / inC);
            objectRatios.workOverBaseline.push_back(objects / inC);
        }
        state.SetIterationTime(t);
    }
    Tcl_DecrRefCount(command);
    if (!ok) state.SkipWithError("a read failed");
    state.counters["x_C"] = ratios.workRatio();
    state.counters["objects_x_C"] = objectRatios.workRatio();
    state.counters["C_us"] = cSeconds / static_cast<double>(state.iterations()) * 1e6;
}

void traceToList(benchmark::State& state) {
    Tcl_Interp* interp = interpreter();
    if (interp == nullptr) return state.SkipWithError("no interpreter");
    // A channel of a recorded event: a baseline with noise and a pulse.
    const auto& events = recordedEvents();
    if (events.empty()) return state.SkipWithError("no recorded event");
    const auto* samples = reinterpret_cast<const unsigned char*>(events.front().data() + 4);
    Tcl_Obj* bytes = Tcl_NewByteArrayObj(samples, 2048);
    Tcl_Obj* trace[] = {Tcl_NewStringObj("::QARN::digitizer", -1),
                        Tcl_NewStringObj("traceToList", -1), bytes, Tcl_NewIntObj(1024),
                        Tcl_NewIntObj(2)};
    // Tcl's own way of doing the same: binary scan into a list.
    Tcl_Obj* scan[] = {Tcl_NewStringObj("binary", -1), Tcl_NewStringObj("scan", -1), bytes,
                       Tcl_NewStringObj("su1024", -1), Tcl_NewStringObj("values", -1)};
    for (Tcl_Obj* o : trace) Tcl_IncrRefCount(o);
    for (Tcl_Obj* o : scan) Tcl_IncrRefCount(o);
    constexpr int kCalls = 100;
    bool ok = true;
    const bench::Totals t = bench::alternate(
        state,
        [&] {
            for (int i = 0; i < kCalls; ++i) {
                ok &= Tcl_EvalObjv(interp, 5, trace, TCL_EVAL_GLOBAL) == TCL_OK;
                Tcl_ResetResult(interp);
            }
        },
        [&] {
            for (int i = 0; i < kCalls; ++i) {
                ok &= Tcl_EvalObjv(interp, 5, scan, TCL_EVAL_GLOBAL) == TCL_OK;
                Tcl_UnsetVar(interp, "values", TCL_GLOBAL_ONLY);
                Tcl_ResetResult(interp);
            }
        });
    for (Tcl_Obj* o : trace) Tcl_DecrRefCount(o);
    for (Tcl_Obj* o : scan) Tcl_DecrRefCount(o);
    if (!ok) state.SkipWithError("a call failed");
    const double calls = static_cast<double>(state.iterations()) * kCalls;
    state.counters["us_per_call"] = t.work / calls * 1e6;
    state.counters["x_binary_scan"] = t.workRatio();
}

void acquireFromTcl(benchmark::State& state) {
    static TclBoard tcl;
    static bool started =
        tcl.ok && (eval("::QARN::digitizer startAcquisition " + tcl.name, &tcl.ok), tcl.ok);
    if (!started) return state.SkipWithError("board setup failed");
    Tcl_Interp* interp = interpreter();
    const std::string h = tcl.name;
    Tcl_Obj* script =
        Tcl_NewStringObj(("for {set i 0} {$i < " + std::to_string(kEvents) +
                          "} {incr i} {::QARN::digitizer trigger " + h +
                          "}; lindex [::QARN::digitizer readEvents " + h + " slaveTerminatedBLT] 0")
                             .c_str(),
                         -1);
    Tcl_IncrRefCount(script);
    bool ok = true;
    uint64_t events = 0;
    double seconds = 0;
    for (auto _ : state) {
        int count = 0;
        const double t = bench::timed([&] {
            ok &= Tcl_EvalObjEx(interp, script, 0) == TCL_OK &&
                  Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &count) == TCL_OK;
            Tcl_ResetResult(interp);
        });
        events += static_cast<uint64_t>(count);
        seconds += t;
        state.SetIterationTime(t);
    }
    Tcl_DecrRefCount(script);
    if (!ok || events == 0) return state.SkipWithError("the acquisition failed");
    // Each event: the four header words and 8 channels of 1024 16-bit samples.
    const double rate = static_cast<double>(events) * (16 + 8 * 2048) / seconds;
    state.counters["events_per_s"] = static_cast<double>(events) / seconds;
    state.counters["MB_per_s"] = rate / 1e6;
    state.counters["x_usb2"] = rate / bench::kUsb2Rate;
    state.counters["x_optical125"] = rate / bench::kOpticalRate;
    state.counters["x_optical312"] = rate / bench::kFastOpticalRate;
}

}  // namespace

namespace bench {

void registerTclBenchmarks() {
    describeGroup(
        "tcl",
        "the qarndigitizer package in an interpreter of this process; x_C = "
        "readEvents of 100 events (8 channels x 1024 samples) / the same library calls "
        "made from C on the same events; traceToList of one recorded channel (1024 16-bit "
        "samples) per call (x_binary_scan: over Tcl's binary scan su1024); acquire: triggers and "
        "readEvents from a script, per CPU second, next to the link rates");
    add("tcl/read_events", "x_C", "<= 1.5", readEventsAgainstC);
    add("tcl/trace_to_list", "us_per_call", "", traceToList);
    add("tcl/acquire_software_triggers", "MB_per_s", "USB 2.0: 40, optical: 125 / 312",
        acquireFromTcl);
}

}  // namespace bench

#else

namespace bench {
void registerTclBenchmarks() {}
}  // namespace bench

#endif
