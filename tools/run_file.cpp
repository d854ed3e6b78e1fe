/*
 * Stores a run in an HDF5 file that carries a temporary name until it is complete. The layout is
 * created at the start of the run, with one growing dataset per event header field and per
 * channel. Events are first gathered as raw bytes in memory and then appended in batches, and the
 * shared counts written_ and pendingEvents_ place every batch, so all datasets have to grow
 * together. begin() has to come before the first event because it creates the columns, and
 * finish() comes last: it writes the summary, closes the file and renames it if the run was
 * complete.
 */
#include "run_file.hpp"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace wavecore::tools {

namespace {

constexpr const char* kFormat = "wavecore-acquire 1";
constexpr const char* kTemporarySuffix = ".partial";
// Rows of a chunk: about a mebibyte of samples, and at most this many events
// wait in memory before they are written.
constexpr hsize_t kChunkBytes = 1 << 20;
constexpr hsize_t kLargestChunkRows = 1024;
constexpr auto kFlushInterval = std::chrono::seconds(1);

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Throws when an HDF5 call failed (a negative identifier or status).
template <typename T>
T checked(T result, const std::string& what) {
    if (result < 0) throw std::runtime_error("HDF5: cannot " + what);
    return result;
}

void attribute(hid_t object, const char* name, hid_t type, const void* value) {
    // The other overloads end here. The same type describes the value in memory and in the file,
    // so no conversion takes place.
    Hdf5Id space(checked(H5Screate(H5S_SCALAR), "make a dataspace"), H5Sclose);
    Hdf5Id attr(checked(H5Acreate2(object, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT),
                        std::string("create attribute ") + name),
                H5Aclose);
    checked(H5Awrite(attr.get(), type, value), std::string("write attribute ") + name);
}

// Callers widen smaller integers with uint64_t{...}, because a uint32_t would fit the three number
// overloads equally well and not compile.
void attribute(hid_t object, const char* name, uint64_t value) {
    attribute(object, name, H5T_NATIVE_UINT64, &value);
}

void attribute(hid_t object, const char* name, int64_t value) {
    attribute(object, name, H5T_NATIVE_INT64, &value);
}

void attribute(hid_t object, const char* name, double value) {
    attribute(object, name, H5T_NATIVE_DOUBLE, &value);
}

// A UTF-8 string of variable length: a str in Python, a string in MATLAB.
void attribute(hid_t object, const char* name, const std::string& value) {
    Hdf5Id type(checked(H5Tcopy(H5T_C_S1), "make a string type"), H5Tclose);
    checked(H5Tset_size(type.get(), H5T_VARIABLE), "make a string type");
    checked(H5Tset_cset(type.get(), H5T_CSET_UTF8), "make a string type");
    const char* text = value.c_str();
    // For a variable-length string HDF5 expects the address of the character pointer, not the
    // characters.
    attribute(object, name, type.get(), &text);
}

Hdf5Id group(hid_t parent, const char* name) {
    return Hdf5Id(checked(H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                          std::string("create group ") + name),
                  H5Gclose);
}

}  // namespace

Hdf5Id& Hdf5Id::operator=(Hdf5Id&& other) noexcept {
    if (this != &other) {
        // Closes what this object held before taking over; the source then drops its identifier,
        // so only one of the two will close it.
        reset();
        id_ = other.id_;
        close_ = other.close_;
        other.id_ = -1;
    }
    return *this;
}

hid_t Hdf5Id::release() {
    const hid_t id = id_;
    id_ = -1;
    return id;
}

void Hdf5Id::reset() {
    if (id_ >= 0 && close_ != nullptr) close_(id_);
    id_ = -1;
}

std::string RunFile::temporaryPath(const std::string& path) {
    return path + kTemporarySuffix;
}

RunFile::RunFile(const std::string& path, const AcquireSettings& settings)
    : path_(path), temporary_(temporaryPath(path)), settings_(settings) {
    // Failures are reported through the exceptions below, not printed.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // Truncation replaces a partial file left at this name by an earlier run, while a finished
    // file at the final path stays until the rename.
    file_ =
        Hdf5Id(H5Fcreate(temporary_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    if (file_.get() < 0) throw std::runtime_error("cannot create " + temporary_);
    startTime_ = utcNow();
    lastFlush_ = std::chrono::steady_clock::now();
}

RunFile::~RunFile() = default;

RunFile::Column RunFile::createColumn(hid_t parent, const std::string& name, hid_t type,
                                      hsize_t samples) {
    Column column;
    column.type = type;
    column.rowBytes = H5Tget_size(type) * samples;
    // A single sample per row gives a plain one-dimensional dataset, and HDF5 then reads only the
    // first entry of the arrays below.
    const int rank = samples > 1 ? 2 : 1;
    const hsize_t dims[2] = {0, samples};
    const hsize_t maxDims[2] = {H5S_UNLIMITED, samples};
    // HDF5 needs chunked storage for a dataset that can grow. A chunk has flushEvents_ rows, so
    // begin() sets that number before it creates a column.
    const hsize_t chunk[2] = {flushEvents_, samples};
    Hdf5Id space(checked(H5Screate_simple(rank, dims, maxDims), "make a dataspace"), H5Sclose);
    Hdf5Id properties(checked(H5Pcreate(H5P_DATASET_CREATE), "make dataset properties"), H5Pclose);
    checked(H5Pset_chunk(properties.get(), rank, chunk), "set the chunk size");
    column.dataset = Hdf5Id(checked(H5Dcreate2(parent, name.c_str(), type, space.get(), H5P_DEFAULT,
                                               properties.get(), H5P_DEFAULT),
                                    "create dataset " + name),
                            H5Dclose);
    return column;
}

void RunFile::begin(const RunDescription& run) {
    const hid_t file = file_.get();
    attribute(file, "format", std::string(kFormat));
    attribute(file, "start_time", startTime_);
    // Stays 0 until finish() replaces it, so a file from a run that was cut off does not pass for
    // a complete one.
    attribute(file, "complete", uint64_t{0});

    Hdf5Id board = group(file, "board");
    const BoardInfo& info = run.info;
    attribute(board.get(), "place", run.place);
    attribute(board.get(), "link_library", run.linkLibrary);
    attribute(board.get(), "model", fieldText(info.ModelName));
    attribute(board.get(), "model_code", uint64_t{info.Model});
    attribute(board.get(), "family", familyWord(info.FamilyCode));
    attribute(board.get(), "form_factor", formFactorWord(info.FormFactor));
    attribute(board.get(), "channels", uint64_t{info.Channels});
    attribute(board.get(), "adc_bits", uint64_t{info.AdcBits});
    attribute(board.get(), "board_firmware", fieldText(info.BoardFirmwareRel));
    attribute(board.get(), "channel_firmware", fieldText(info.ChannelFirmwareRel));
    attribute(board.get(), "serial_number", uint64_t{info.SerialNumber});
    attribute(board.get(), "pcb_revision", uint64_t{info.PcbRevision});

    Hdf5Id settings = group(file, "settings");
    attribute(settings.get(), "record_length", uint64_t{run.recordLength});
    attribute(settings.get(), "post_trigger", uint64_t{run.postTrigger});
    attribute(settings.get(), "enable_mask", uint64_t{run.enableMask});
    attribute(settings.get(), "enable_mask_of", std::string(run.groupMask ? "groups" : "channels"));
    attribute(settings.get(), "triggers", run.triggers);
    attribute(settings.get(), "events_per_read", uint64_t{settings_.eventsPerRead});
    attribute(settings.get(), "event_limit", uint64_t{settings_.eventLimit});
    attribute(settings.get(), "seconds_limit", settings_.secondsLimit);

    // A record length of 0 would otherwise lead to a division by zero.
    const hsize_t rowBytes = std::max<hsize_t>(1, run.recordLength * run.bytesPerSample);
    // 1024 samples of 2 bytes make 2048 bytes a row and 1048576 / 2048 = 512 rows. Rows of 200
    // bytes would give 5242, cut to 1024, and rows above a mebibyte give 0, raised to 1.
    flushEvents_ = std::clamp<hsize_t>(kChunkBytes / rowBytes, 1, kLargestChunkRows);

    eventsGroup_ = group(file, "events");
    // The order has to match the header array in event(), which pairs values and columns by
    // position; headers_[1] below is the time tag for the same reason.
    for (const char* name : {"counter", "time_tag", "pattern", "channel_mask"})
        headers_.push_back(createColumn(eventsGroup_.get(), name, H5T_NATIVE_UINT32, 1));
    attribute(headers_[1].dataset.get(), "unit", std::string("ticks of the board's trigger clock"));

    channelsGroup_ = group(file, "channels");
    const hid_t sampleType = run.bytesPerSample == 1 ? H5T_NATIVE_UINT8 : H5T_NATIVE_UINT16;
    for (size_t i = 0; i < run.channels.size(); ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "ch%02u", run.channels[i]);
        Column column = createColumn(channelsGroup_.get(), name, sampleType, run.recordLength);
        const hid_t dataset = column.dataset.get();
        attribute(dataset, "channel", uint64_t{run.channels[i]});
        attribute(dataset, "unit", std::string("ADC counts"));
        attribute(dataset, "dc_offset", run.dcOffsets[i]);
        attribute(dataset, "trigger_threshold", run.thresholds[i]);
        channels_.push_back(std::move(column));
    }
}

void RunFile::event(const EventView& event) {
    const uint32_t header[] = {event.info->EventCounter, event.info->TriggerTimeTag,
                               event.info->Pattern, event.info->ChannelMask};
    for (size_t i = 0; i < headers_.size(); ++i) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&header[i]);
        headers_[i].pending.insert(headers_[i].pending.end(), bytes, bytes + sizeof header[i]);
    }
    if (event.samples.size() != channels_.size())
        throw std::runtime_error("an event with " + std::to_string(event.samples.size()) +
                                 " channels in a run of " + std::to_string(channels_.size()));
    for (size_t i = 0; i < channels_.size(); ++i) {
        const auto* bytes = static_cast<const unsigned char*>(event.samples[i]);
        // The samples are copied because they belong to the caller; each array has to hold a full
        // row of rowBytes.
        channels_[i].pending.insert(channels_[i].pending.end(), bytes,
                                    bytes + channels_[i].rowBytes);
    }
    ++pendingEvents_;
    // The time is checked only when an event arrives, so on a quiet board pending events wait for
    // the next one or for finish().
    if (pendingEvents_ >= flushEvents_ ||
        std::chrono::steady_clock::now() - lastFlush_ >= kFlushInterval)
        flush();
}

// Appends the pending events to every dataset and lets the file catch up.
void RunFile::flush() {
    lastFlush_ = std::chrono::steady_clock::now();
    if (pendingEvents_ == 0) return;
    auto append = [&](Column& column) {
        const hid_t dataset = column.dataset.get();
        Hdf5Id current(checked(H5Dget_space(dataset), "read a dataspace"), H5Sclose);
        const int rank = H5Sget_simple_extent_ndims(current.get());
        hsize_t dims[2] = {0, 0};
        checked(H5Sget_simple_extent_dims(current.get(), dims, nullptr), "read a dataspace");
        // With 512 rows written and 100 pending, each dataset grows to 612 rows and the batch
        // fills rows 512 to 611.
        const hsize_t grown[2] = {written_ + pendingEvents_, dims[1]};
        checked(H5Dset_extent(dataset, grown), "extend a dataset");
        // The dataspace is read again because the earlier one still describes the size before the
        // extension.
        Hdf5Id space(checked(H5Dget_space(dataset), "read a dataspace"), H5Sclose);
        const hsize_t start[2] = {written_, 0};
        const hsize_t count[2] = {pendingEvents_, dims[1]};
        checked(H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr),
                "select rows");
        Hdf5Id memory(checked(H5Screate_simple(rank, count, nullptr), "make a dataspace"),
                      H5Sclose);
        checked(H5Dwrite(dataset, column.type, memory.get(), space.get(), H5P_DEFAULT,
                         column.pending.data()),
                "write events");
        column.pending.clear();
    };
    for (auto& column : headers_) append(column);
    for (auto& column : channels_) append(column);
    // Moved on only after the last column, since every append above uses the same start row.
    written_ += pendingEvents_;
    pendingEvents_ = 0;
    checked(H5Fflush(file_.get(), H5F_SCOPE_GLOBAL), "flush the file");
}

std::string RunFile::finish(const RunTotals& totals, bool complete, const std::string& error) {
    if (closed_) return complete ? path_ : temporary_;
    const hid_t file = file_.get();
    std::string failure;
    try {
        flush();
    } catch (const std::exception& e) {
        failure = e.what();
        // A run whose last events could not be written is not complete, whatever the caller says,
        // and so keeps the temporary name.
        complete = false;
    }
    // The summary is written even when the events could not all be.
    if (H5Aexists(file, "complete") > 0)
        checked(H5Adelete(file, "complete"), "rewrite attribute complete");
    // HDF5 does not create an attribute that already exists, so the value from begin() is deleted
    // first.
    attribute(file, "complete", uint64_t{complete ? 1u : 0u});
    attribute(file, "stop_reason", totals.stopReason);
    attribute(file, "events", uint64_t{written_});
    attribute(file, "bytes_read", totals.bytes);
    attribute(file, "duration_s", totals.seconds);
    attribute(file, "stop_time", utcNow());
    if (!complete) attribute(file, "error", error.empty() ? failure : error);
    // Datasets and groups are closed before the file, because HDF5 keeps a file open while
    // identifiers into it remain, and the rename should follow a real close.
    headers_.clear();
    channels_.clear();
    eventsGroup_.reset();
    channelsGroup_.reset();
    // Released instead of reset, so that the status of the close can be checked.
    const herr_t closed = H5Fclose(file_.release());
    closed_ = true;
    if (closed < 0) throw std::runtime_error("cannot close " + temporary_);
    // A failed flush is reported only now, when the file already holds its summary and is closed.
    if (!failure.empty()) throw std::runtime_error(failure);
    if (!complete) return temporary_;
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
        throw std::runtime_error("cannot rename " + temporary_ + " to " + path_);
    return path_;
}

}  // namespace wavecore::tools
