// The HDF5 file of one acquisition run.  Layout (documented in
// doc/tools.md):
//   /             attributes: format, complete, stop_reason, events, ...
//   /board        attributes: the board description
//   /settings     attributes: the settings as the board holds them
//   /events/      counter, time_tag, pattern, channel_mask: one entry per event
//   /channels/    chNN: events x samples, one dataset per channel
// The file is written under a temporary name and takes its own name only
// once it is complete, so that no partial file ever looks complete.
#pragma once

#include <hdf5.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition.hpp"

namespace wavecore::tools {

// An HDF5 object identifier, closed with the close function of its kind.
class Hdf5Id {
  public:
    Hdf5Id() = default;
    Hdf5Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~Hdf5Id() { reset(); }
    Hdf5Id(Hdf5Id&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
    Hdf5Id& operator=(Hdf5Id&& other) noexcept;
    Hdf5Id(const Hdf5Id&) = delete;
    Hdf5Id& operator=(const Hdf5Id&) = delete;
    hid_t get() const { return id_; }
    void reset();
    // Gives up the identifier without closing it.
    hid_t release();

  private:
    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

class RunFile : public EventSink {
  public:
    // The name a file has while it is being written.
    static std::string temporaryPath(const std::string& path);

    // Creates the file under its temporary name; throws std::runtime_error.
    RunFile(const std::string& path, const AcquireSettings& settings);
    ~RunFile() override;

    void begin(const RunDescription& run) override;
    void event(const EventView& event) override;

    // Writes what is still buffered and the run's summary, closes the file
    // and, when the run is complete, gives it its name.  An incomplete run
    // stays under the temporary name with complete = 0 and the error.
    // Returns the path the file has; throws std::runtime_error.
    std::string finish(const RunTotals& totals, bool complete, const std::string& error);

  private:
    struct Column {
        Hdf5Id dataset;
        hid_t type = -1;
        size_t rowBytes = 0;
        std::vector<unsigned char> pending;
    };

    Column createColumn(hid_t group, const std::string& name, hid_t type, hsize_t samples);
    void flush();

    std::string path_;
    std::string temporary_;
    AcquireSettings settings_;
    Hdf5Id file_;
    Hdf5Id channelsGroup_;
    Hdf5Id eventsGroup_;
    std::vector<Column> headers_;   // counter, time_tag, pattern, channel_mask
    std::vector<Column> channels_;  // one per channel of the run
    hsize_t written_ = 0;           // events in the datasets
    hsize_t pendingEvents_ = 0;
    hsize_t flushEvents_ = 64;
    std::chrono::steady_clock::time_point lastFlush_;
    std::string startTime_;
    bool closed_ = false;
};

}  // namespace wavecore::tools
