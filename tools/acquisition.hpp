// One acquisition run of wavecore-acquire: open the board, apply the
// settings, acquire until a limit or a stop request, and hand every decoded
// event to a sink.  Kept apart from the command line so that tests can run
// it in their own process and look at each event as it is handed over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board_words.hpp"
#include "wavecore.h"

namespace wavecore::tools {

// A value for one channel (or group, on boards that set it per group).
struct ChannelValue {
    uint32_t channel = 0;
    uint32_t value = 0;
};

struct AcquireSettings {
    BoardPlace place;
    // Unset values (-1) keep what the board has after open.
    int64_t recordLength = -1;             // samples per channel
    int64_t postTrigger = -1;              // percent of the record after the trigger
    int64_t enableMask = -1;               // channels, or groups on Hazel; -1: all
    std::vector<ChannelValue> dcOffsets;   // DAC counts, 0..0xFFFF
    std::vector<ChannelValue> thresholds;  // ADC counts
    bool softwareTrigger = true;           // the host sends one software trigger per read
    bool externalTrigger = false;
    bool selfTrigger = false;  // on the enabled channels (groups)
    uint32_t eventsPerRead = 16;
    uint64_t eventLimit = 0;  // 0: no limit
    double secondsLimit = 0;  // 0: no limit
};

// What the run learnt of the board and the settings it ended up with, read
// back from the board.
struct RunDescription {
    BoardInfo info{};
    std::string place;
    std::string linkLibrary;
    uint32_t recordLength = 0;
    uint32_t postTrigger = 0;
    uint32_t enableMask = 0;
    bool groupMask = false;  // enableMask names groups of eight channels
    std::string triggers;    // "software", "external", "self", joined by ","
    int bytesPerSample = 2;
    // The channels an event carries, each with record length samples.
    std::vector<uint32_t> channels;
    std::vector<int64_t> dcOffsets;   // per entry of channels; -1 when unreadable
    std::vector<int64_t> thresholds;  // per entry of channels; -1 when unreadable
};

// One decoded event: the header fields and the samples of each channel of
// RunDescription::channels, in that order.
struct EventView {
    const EventInfo* info = nullptr;
    std::vector<const void*> samples;  // bytesPerSample each, recordLength of them
};

struct RunTotals {
    uint64_t events = 0;
    uint64_t bytes = 0;  // read from the board
    double seconds = 0;
    std::string stopReason;  // "events", "time", "interrupted", or "failed"
};

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Either may throw std::exception: the run then fails with its text.
    virtual void begin(const RunDescription& run) = 0;
    virtual void event(const EventView& event) = 0;
};

class AcquisitionRun {
  public:
    // Opens the board; error() tells why when it did not open.
    explicit AcquisitionRun(const AcquireSettings& settings);
    ~AcquisitionRun();
    AcquisitionRun(const AcquisitionRun&) = delete;
    AcquisitionRun& operator=(const AcquisitionRun&) = delete;

    bool opened() const { return handle_ >= 0; }
    const std::string& error() const { return error_; }

    // Applies the settings and reads them back; false (error() set) when
    // the board refuses one.
    bool configure();
    const RunDescription& description() const { return description_; }

    // Acquires until a limit is reached or stopRequested() answers true,
    // handing each event to the sink; progress() is called after each read.
    // False (error() set) when the board or the sink fails; the totals then
    // hold what was acquired before.
    bool run(EventSink& sink, const std::function<bool()>& stopRequested,
             const std::function<void(const RunTotals&)>& progress);
    const RunTotals& totals() const { return totals_; }

  private:
    bool fail(const std::string& what, QARN_DGTZ_ErrorCode code);
    bool acquire(EventSink& sink, char* buffer, const std::function<bool()>& stopRequested,
                 const std::function<void(const RunTotals&)>& progress, std::string* reason);
    bool readOnce(EventSink& sink, char* buffer, bool* empty);

    AcquireSettings settings_;
    int handle_ = -1;
    std::string error_;
    RunDescription description_;
    RunTotals totals_;
};

}  // namespace wavecore::tools
