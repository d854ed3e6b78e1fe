/*
 * Opens a digitizer board, applies the settings of a run and carries its events to a sink.
 * Configuring the board also reads the outcome back into description_, and the record length and
 * channel list found there are what each later event is checked against, so configure() has to
 * succeed before run(). A run owns the readout buffer, loops over block transfers until a limit or
 * a stop request, then reads what is left in the board. Board failures travel upwards as false
 * with the text in error_, and standard exceptions of the sink are turned into the same form.
 */
#include "acquisition.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace wavecore::tools {

namespace {

using Clock = std::chrono::steady_clock;

// Reads that find the board's memory empty after the stop before the
// remaining events count as read out.
constexpr int kDrainReads = 1000;
constexpr auto kIdlePause = std::chrono::milliseconds(1);
constexpr uint32_t kFirstDppFirmwareCode = 0x80;

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// configure() turns the answer into bytesPerSample, and from there it decides which record type
// every decoded event is read as.
bool eightBitSamples(uint32_t family) {
    return family == QARN_DGTZ_FAMILY_BIRCH || family == QARN_DGTZ_FAMILY_FIR;
}

// The channels a record holds samples for, and their sample arrays.
struct RecordChannels {
    // Both arrays start out empty, so a null record, or a channel past the end of the record's own
    // arrays, counts as absent. The pointers still belong to the record, which has to outlive this
    // object.
    const void* samples[QARN_DGTZ_MAX_CHANNELS] = {};
    uint32_t counts[QARN_DGTZ_MAX_CHANNELS] = {};

    RecordChannels(const void* record, bool eightBit) {
        if (record == nullptr) return;
        if (eightBit) {
            take(static_cast<const UINT8Event*>(record));
        } else {
            take(static_cast<const UINT16Event*>(record));
        }
    }

  private:
    template <class Record>
    void take(const Record* event) {
        for (size_t c = 0; c < std::size(event->channelData); ++c) {
            samples[c] = event->channelData[c];
            counts[c] = event->channelSize[c];
        }
    }
};

// A record of the library, returned to it on every path.
class EventRecord {
  public:
    explicit EventRecord(int handle) : handle_(handle) {}
    ~EventRecord() {
        if (record_ != nullptr) QARN_DGTZ_FreeEvent(handle_, &record_);
    }
    EventRecord(const EventRecord&) = delete;
    EventRecord& operator=(const EventRecord&) = delete;
    void** slot() { return &record_; }
    const void* get() const { return record_; }

  private:
    int handle_;
    void* record_ = nullptr;
};

// A readout buffer of the library, returned to it on every path.
class ReadoutBuffer {
  public:
    ~ReadoutBuffer() {
        if (data_ != nullptr) QARN_DGTZ_FreeReadoutBuffer(&data_);
    }
    char** slot() { return &data_; }
    char* get() const { return data_; }

  private:
    char* data_ = nullptr;
};

}  // namespace

AcquisitionRun::AcquisitionRun(const AcquireSettings& settings) : settings_(settings) {
    description_.place = placeText(settings.place);
    char link[512] = "";
    // Asked before the open, so the name is at hand for the message when the open fails.
    QARN_DGTZ_GetLinkLibrary(link, sizeof link, nullptr);
    description_.linkLibrary = link;
    const QARN_DGTZ_ErrorCode code =
        QARN_DGTZ_OpenDigitizer(settings.place.link, settings.place.linkNumber, settings.place.node,
                                settings.place.vmeBaseAddress, &handle_);
    if (code != QARN_DGTZ_Success) {
        // The open call was given the address of handle_, so the value is set back: opened() and
        // the destructor both go by its sign.
        handle_ = -1;
        error_ = "cannot open the board at " + description_.place + ": " + resultText(code);
        // This code is also what an open returns when no communication library could be loaded,
        // and the link text then holds the reason.
        if (code == QARN_DGTZ_OpenFailed) error_ += "; link: " + description_.linkLibrary;
    }
}

AcquisitionRun::~AcquisitionRun() {
    if (handle_ < 0) return;
    // run() stops the board itself, but an exception that is not a std::exception passes it by;
    // this stop covers that case before the handle is closed.
    QARN_DGTZ_SWStopAcquisition(handle_);
    QARN_DGTZ_CloseDigitizer(handle_);
}

bool AcquisitionRun::fail(const std::string& what, QARN_DGTZ_ErrorCode code) {
    error_ = what + ": " + resultText(code);
    return false;
}

bool AcquisitionRun::configure() {
    RunDescription& d = description_;
    if (auto code = QARN_DGTZ_GetInfo(handle_, &d.info); code != QARN_DGTZ_Success)
        return fail("board information", code);
    const uint32_t family = d.info.FamilyCode;
    if (family == QARN_DGTZ_FAMILY_HOLLY || family == QARN_DGTZ_FAMILY_LARCH) {
        error_ = familyWord(family) +
                 " boards record switched-capacitor events, which wavecore-acquire does not write";
        return false;
    }
    if (DigitizerTable[handle_].FirmwareCode >= kFirstDppFirmwareCode) {
        error_ = "the board runs pulse-processing or zero-length-encoding firmware (code " +
                 hex(DigitizerTable[handle_].FirmwareCode) +
                 "); wavecore-acquire writes standard-firmware waveforms only";
        return false;
    }
    // Hazel takes masks, offsets and thresholds per group of eight channels. With 64 channels that
    // makes 8 units and an all mask of 0xFF.
    d.groupMask = family == QARN_DGTZ_FAMILY_HAZEL;
    d.bytesPerSample = eightBitSamples(family) ? 1 : 2;
    const uint32_t units = d.groupMask ? d.info.Channels / 8 : d.info.Channels;
    // Shifting a 32-bit value by 32 is undefined in C++, hence the separate case for 32 units and
    // more.
    const uint32_t all = units >= 32 ? 0xFFFFFFFFu : (1u << units) - 1;
    const uint32_t mask =
        settings_.enableMask >= 0 ? static_cast<uint32_t>(settings_.enableMask) : all;
    const char* unit = d.groupMask ? "group" : "channel";

    QARN_DGTZ_ErrorCode code = d.groupMask ? QARN_DGTZ_SetGroupEnableMask(handle_, mask)
                                           : QARN_DGTZ_SetChannelEnableMask(handle_, mask);
    if (code != QARN_DGTZ_Success)
        return fail(std::string(unit) + " enable mask " + hex(mask), code);
    // A negative value means unset and leaves the board alone, while 0 is a real request that the
    // board may refuse.
    if (settings_.recordLength >= 0) {
        code = QARN_DGTZ_SetRecordLength(handle_, static_cast<uint32_t>(settings_.recordLength), 0);
        if (code != QARN_DGTZ_Success)
            return fail("record length " + std::to_string(settings_.recordLength), code);
    }
    if (settings_.postTrigger >= 0) {
        code = QARN_DGTZ_SetPostTriggerSize(handle_, static_cast<uint32_t>(settings_.postTrigger));
        if (code != QARN_DGTZ_Success)
            return fail("post-trigger " + std::to_string(settings_.postTrigger) + " %", code);
    }
    // On group boards the channel number is a group number: entry 1 covers channels 8 to 15.
    // Entries are applied in list order, so the last one wins when a number appears twice.
    for (const auto& [channel, value] : settings_.dcOffsets) {
        code = d.groupMask ? QARN_DGTZ_SetGroupDCOffset(handle_, channel, value)
                           : QARN_DGTZ_SetChannelDCOffset(handle_, channel, value);
        if (code != QARN_DGTZ_Success)
            return fail("DC offset of " + std::string(unit) + " " + std::to_string(channel), code);
    }
    for (const auto& [channel, value] : settings_.thresholds) {
        code = d.groupMask ? QARN_DGTZ_SetGroupTriggerThreshold(handle_, channel, value)
                           : QARN_DGTZ_SetChannelTriggerThreshold(handle_, channel, value);
        if (code != QARN_DGTZ_Success)
            return fail("trigger threshold of " + std::string(unit) + " " + std::to_string(channel),
                        code);
    }

    auto mode = [](bool on) {
        return on ? QARN_DGTZ_TRGMODE_ACQ_ONLY : QARN_DGTZ_TRGMODE_DISABLED;
    };
    if ((code = QARN_DGTZ_SetSWTriggerMode(handle_, mode(settings_.softwareTrigger))) != 0)
        return fail("software trigger", code);
    if ((code = QARN_DGTZ_SetExtTriggerInputMode(handle_, mode(settings_.externalTrigger))) != 0)
        return fail("external trigger", code);
    code = d.groupMask ? QARN_DGTZ_SetGroupSelfTrigger(handle_, mode(settings_.selfTrigger), all)
                       : QARN_DGTZ_SetChannelSelfTrigger(handle_, mode(settings_.selfTrigger), all);
    if (settings_.selfTrigger && code == QARN_DGTZ_Success)
        code = d.groupMask ? QARN_DGTZ_SetGroupSelfTrigger(handle_, mode(true), mask)
                           : QARN_DGTZ_SetChannelSelfTrigger(handle_, mode(true), mask);
    // A board without self triggers is fine as long as none are asked for.
    if (code != QARN_DGTZ_Success &&
        (settings_.selfTrigger || code != QARN_DGTZ_FunctionNotAllowed))
        return fail("self trigger", code);
    if ((code = QARN_DGTZ_SetMaxNumEventsBLT(handle_, settings_.eventsPerRead)) != 0)
        return fail("events per read " + std::to_string(settings_.eventsPerRead), code);

    // What the board now holds.
    if ((code = QARN_DGTZ_GetRecordLength(handle_, &d.recordLength, 0)) != 0)
        return fail("record length read-back", code);
    QARN_DGTZ_GetPostTriggerSize(handle_, &d.postTrigger);
    code = d.groupMask ? QARN_DGTZ_GetGroupEnableMask(handle_, &d.enableMask)
                       : QARN_DGTZ_GetChannelEnableMask(handle_, &d.enableMask);
    if (code != QARN_DGTZ_Success) return fail("enable mask read-back", code);
    std::string triggers;
    for (auto [on, name] : {std::pair{settings_.softwareTrigger, "software"},
                            std::pair{settings_.externalTrigger, "external"},
                            std::pair{settings_.selfTrigger, "self"}})
        if (on) triggers += (triggers.empty() ? "" : ",") + std::string(name);
    d.triggers = triggers;

    // The channels an event carries: those the library gives an array.
    EventRecord record(handle_);
    // This record is never filled with an event; it only shows the layout and is freed on return.
    // The mask has to be set by now, because a record without arrays is reported below as a mask
    // that matches nothing.
    if ((code = QARN_DGTZ_AllocateEvent(handle_, record.slot())) != 0)
        return fail("event record", code);
    const RecordChannels channels(record.get(), d.bytesPerSample == 1);
    d.channels.clear();
    // Walking the channels upwards keeps the list sorted, and readOnce() relies on the same order
    // when it collects samples.
    for (uint32_t c = 0; c < QARN_DGTZ_MAX_CHANNELS; ++c) {
        if (channels.samples[c] == nullptr) continue;
        d.channels.push_back(c);
        // Per-channel settings as the board holds them; Hazel sets them per group.
        uint32_t offset = 0, threshold = 0;
        // Channel 13 of a group board reads the values of group 13 / 8 = 1.
        const uint32_t index = d.groupMask ? c / 8 : c;
        const bool offsetRead =
            (d.groupMask ? QARN_DGTZ_GetGroupDCOffset(handle_, index, &offset)
                         : QARN_DGTZ_GetChannelDCOffset(handle_, index, &offset)) == 0;
        const bool thresholdRead =
            (d.groupMask ? QARN_DGTZ_GetGroupTriggerThreshold(handle_, index, &threshold)
                         : QARN_DGTZ_GetChannelTriggerThreshold(handle_, index, &threshold)) == 0;
        d.dcOffsets.push_back(offsetRead ? offset : -1);
        d.thresholds.push_back(thresholdRead ? threshold : -1);
    }
    if (d.channels.empty()) {
        error_ = "no " + std::string(unit) + " of the enable mask " + hex(mask) +
                 " exists on this " + std::to_string(d.info.Channels) + "-channel board";
        return false;
    }
    return true;
}

// One block transfer and its events; *empty when the board had none.
bool AcquisitionRun::readOnce(EventSink& sink, char* buffer, bool* empty) {
    uint32_t size = 0;
    if (auto code = QARN_DGTZ_ReadData(handle_, QARN_DGTZ_READ_SLAVE_TERMINATED_BLT, buffer, &size);
        code != 0)
        return fail("readout", code);
    totals_.bytes += size;
    uint32_t count = 0;
    if (auto code = QARN_DGTZ_GetNumEvents(handle_, buffer, size, &count); code != 0)
        return fail("event count", code);
    *empty = count == 0;
    const RunDescription& d = description_;
    for (uint32_t index = 0; index < count; ++index) {
        // The limit can fall inside a block: with a limit of 20 and blocks of 16 events, the
        // second block hands over 4 and the other 12 are dropped.
        if (settings_.eventLimit != 0 && totals_.events >= settings_.eventLimit) break;
        EventInfo info{};
        char* event = nullptr;
        if (auto code = QARN_DGTZ_GetEventInfo(handle_, buffer, size, static_cast<int32_t>(index),
                                               &info, &event);
            code != 0)
            return fail("event " + std::to_string(totals_.events), code);
        // Each event gets its own record, freed at the end of the pass, so the sample pointers in
        // the view are good only during sink.event() and a sink has to copy what it keeps.
        EventRecord record(handle_);
        if (auto code = QARN_DGTZ_DecodeEvent(handle_, event, record.slot()); code != 0)
            return fail("decoding event " + std::to_string(totals_.events), code);
        const RecordChannels channels(record.get(), d.bytesPerSample == 1);
        EventView view;
        view.info = &info;
        for (uint32_t c = 0; c < QARN_DGTZ_MAX_CHANNELS; ++c) {
            const bool expected =
                std::find(d.channels.begin(), d.channels.end(), c) != d.channels.end();
            const bool present = channels.samples[c] != nullptr && channels.counts[c] > 0;
            // With a record length of 1024, an expected channel carrying 512 or 0 samples ends the
            // run, as does a channel outside the list that carries any. A channel that is neither
            // expected nor present is passed over. So the view holds one full array per listed
            // channel, in list order.
            if (expected && present && channels.counts[c] == d.recordLength) {
                view.samples.push_back(channels.samples[c]);
            } else if (expected || present) {
                error_ = "event " + std::to_string(totals_.events) + ": channel " +
                         std::to_string(c) + " has " +
                         std::to_string(present ? channels.counts[c] : 0) +
                         " samples where the run records " +
                         std::to_string(expected ? d.recordLength : 0);
                return false;
            }
        }
        sink.event(view);
        // Comes after the sink took the event, so one that makes the sink throw is not counted.
        ++totals_.events;
    }
    return true;
}

bool AcquisitionRun::run(EventSink& sink, const std::function<bool()>& stopRequested,
                         const std::function<void(const RunTotals&)>& progress) {
    totals_ = {};
    // Stands until the very end, so that early returns and caught exceptions both leave it in
    // place.
    totals_.stopReason = "failed";
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    ReadoutBuffer buffer;
    uint32_t allocated = 0;
    if (auto code = QARN_DGTZ_MallocReadoutBuffer(handle_, buffer.slot(), &allocated); code != 0)
        return fail("readout buffer", code);
    bool ok = true;
    // acquire() overwrites this only when a limit ends the loop, which leaves a stop request as
    // the remaining way to finish.
    std::string reason = "interrupted";
    try {
        ok = acquire(sink, buffer.get(), stopRequested, progress, &reason);
    } catch (const std::exception& e) {
        // The sink could not take an event (a file that cannot be written).
        error_ = e.what();
        ok = false;
    }
    // acquire() may have left by an error or an exception with the board still running, so the
    // stop is repeated here for every outcome.
    QARN_DGTZ_SWStopAcquisition(handle_);
    totals_.seconds = elapsed();
    if (ok) totals_.stopReason = reason;
    return ok;
}

bool AcquisitionRun::acquire(EventSink& sink, char* buffer,
                             const std::function<bool()>& stopRequested,
                             const std::function<void(const RunTotals&)>& progress,
                             std::string* reason) {
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    sink.begin(description_);
    // Clearing after the start could throw away events of this run.
    QARN_DGTZ_ClearData(handle_);
    if (auto code = QARN_DGTZ_SWStartAcquisition(handle_); code != 0) return fail("start", code);
    bool ok = true;
    while (ok) {
        // Limits are looked at between reads only, so a run can pass its time limit by one read
        // and one pause. When both limits are reached at once, the event limit gives the reason.
        if (settings_.eventLimit != 0 && totals_.events >= settings_.eventLimit) {
            *reason = "events";
            break;
        }
        if (settings_.secondsLimit > 0 && elapsed() >= settings_.secondsLimit) {
            *reason = "time";
            break;
        }
        if (stopRequested()) break;
        if (settings_.softwareTrigger) QARN_DGTZ_SendSWtrigger(handle_);
        bool empty = false;
        ok = readOnce(sink, buffer, &empty);
        totals_.seconds = elapsed();
        progress(totals_);
        if (ok && empty) std::this_thread::sleep_for(kIdlePause);
    }
    if (!ok) return false;
    // Events the board stored before the stop are part of the run.
    QARN_DGTZ_SWStopAcquisition(handle_);
    // The drain sends no triggers and reports no progress, but the event limit still holds, and a
    // failed read here fails the run as it would in the loop.
    for (int reads = 0; reads < kDrainReads; ++reads) {
        if (settings_.eventLimit != 0 && totals_.events >= settings_.eventLimit) break;
        bool empty = false;
        if (!readOnce(sink, buffer, &empty)) return false;
        if (empty) break;
    }
    return true;
}

}  // namespace wavecore::tools
