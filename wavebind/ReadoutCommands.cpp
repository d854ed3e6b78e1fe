// Readout subcommands: events from a board into Tcl lists whose sample arrays
// are byte arrays, and the helpers a display needs to expand (traceToList),
// thin out (decimate) and window (clip) them.
#include <tcl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "CommandHelpers.h"
#include "Digitizer.h"
#include "Subcommands.h"
#include "TCLInterpreter.h"
#include "wavecore.h"
#include "wavecore_family.h"

namespace wavebind {

namespace {

// Channel lists carry 16-bit samples, {count 2 bytes}, or the corrected
// 32-bit float samples of SAM boards, {count 4 bytes}.
constexpr int kSampleBytes = 2;
constexpr int kFloatSampleBytes = 4;

// The decoded record a board's family hands out.
enum class RecordKind { Samples16, Samples8, LarchFloats, NotSupported };

RecordKind recordKindOf(uint32_t familyCode) {
    switch (familyCode) {
        case QARN_DGTZ_FAMILY_BIRCH:
        case QARN_DGTZ_FAMILY_FIR:
            return RecordKind::Samples8;
        case QARN_DGTZ_FAMILY_LARCH:
            return RecordKind::LarchFloats;
        // DRS4 boards have records of floats of their own: readEvents742
        // reads them.
        case QARN_DGTZ_FAMILY_HOLLY:
            return RecordKind::NotSupported;
        default:
            return RecordKind::Samples16;
    }
}

// A readout buffer of the library, returned to it on every path.
class ReadoutBuffer {
  public:
    explicit ReadoutBuffer(int handle) : m_Handle(handle) {
        check(QARN_DGTZ_MallocReadoutBuffer(handle, &m_pData, &m_Allocated));
    }
    ReadoutBuffer(const ReadoutBuffer&) = delete;
    ReadoutBuffer& operator=(const ReadoutBuffer&) = delete;
    ~ReadoutBuffer() {
        if (m_pData != nullptr) QARN_DGTZ_FreeReadoutBuffer(&m_pData);
    }

    void read(QARN_DGTZ_ReadMode mode) {
        check(QARN_DGTZ_ReadData(m_Handle, mode, m_pData, &m_Size));
    }
    char* data() const { return m_pData; }
    uint32_t size() const { return m_Size; }

  private:
    int m_Handle;
    char* m_pData = nullptr;
    uint32_t m_Allocated = 0;
    uint32_t m_Size = 0;
};

// An event record decoded by the library (null when the firmware's data is
// not decoded by it), returned to it on every path.
class DecodedEvent {
  public:
    DecodedEvent(int handle, char* event) : m_Handle(handle) {
        check(QARN_DGTZ_DecodeEvent(handle, event, &m_pRecord));
    }
    DecodedEvent(const DecodedEvent&) = delete;
    DecodedEvent& operator=(const DecodedEvent&) = delete;
    ~DecodedEvent() {
        if (m_pRecord != nullptr) QARN_DGTZ_FreeEvent(m_Handle, &m_pRecord);
    }

    const void* record() const { return m_pRecord; }

  private:
    int m_Handle;
    void* m_pRecord = nullptr;
};

// The lists of one readEvents result are built straight from Tcl objects:
// a result holds thousands of them.  An object is held by a CTCLObject, or
// by the list it was made for, from the moment it exists, so that a failure
// anywhere releases everything built so far.

// The channel lists of one event, each {count size bytes}.  The integers are
// shared by the channel lists of one result: the count repeats from channel
// to channel.
class ChannelLists {
  public:
    void startEvent() { m_Channels.clear(); }
    void add(const void* samples, uint32_t count, int sampleBytes) {
        m_Channels.push_back(make(samples, count, sampleBytes));
    }
    // The event's channel lists as one list.
    CTCLObject eventChannels() {
        m_Objects.clear();
        for (const CTCLObject& channel : m_Channels) m_Objects.push_back(channel.getObject());
        return CTCLObject(Tcl_NewListObj(static_cast<int>(m_Objects.size()), m_Objects.data()));
    }

  private:
    CTCLObject make(const void* samples, uint32_t count, int sampleBytes) {
        static const uint32_t kNoSamples = 0;
        if (samples == nullptr) {
            samples = &kNoSamples;
            count = 0;
        }
        if (count > static_cast<uint32_t>(INT_MAX / sampleBytes))
            throw errorMessage(QARN_DGTZ_InvalidEvent);
        if (count != m_CountValue) {
            m_Count = CTCLObject(Tcl_NewIntObj(static_cast<int>(count)));
            m_CountValue = count;
        }
        const CTCLObject& size =
            sampleBytes == kFloatSampleBytes ? m_FloatSampleBytes : m_SampleBytes;
        Tcl_Obj* elements[] = {m_Count.getObject(), size.getObject(),
                               Tcl_NewByteArrayObj(static_cast<const unsigned char*>(samples),
                                                   static_cast<int>(count) * sampleBytes)};
        return CTCLObject(Tcl_NewListObj(3, elements));
    }

    std::vector<CTCLObject> m_Channels;  // of the event being built
    std::vector<Tcl_Obj*> m_Objects;
    CTCLObject m_SampleBytes{Tcl_NewIntObj(kSampleBytes)};
    CTCLObject m_FloatSampleBytes{Tcl_NewIntObj(kFloatSampleBytes)};
    CTCLObject m_Count{Tcl_NewIntObj(0)};
    uint32_t m_CountValue = 0;
};

// Appends to a list this code made and holds alone.
void append(CTCLObject& list, const CTCLObject& element) {
    Tcl_ListObjAppendElement(nullptr, list.getObject(), element.getObject());
}

CTCLObject newInt(uint32_t value) {
    return CTCLObject(Tcl_NewIntObj(static_cast<int>(value)));
}

// Samples of one entry of a decoded record, widened to 16 bits where the
// record holds 8-bit samples.  Entries beyond the record's arrays are empty.
// On SAM boards entry e is channel e: group e / 2, the group's even or odd
// channel.
class ChannelSamples {
  public:
    ChannelSamples(const void* record, RecordKind kind, uint64_t entry) {
        if (record == nullptr) return;
        switch (kind) {
            case RecordKind::Samples16: {
                const auto* event = static_cast<const UINT16Event*>(record);
                if (entry >= std::size(event->channelSize)) return;
                m_pSamples = event->channelData[entry];
                m_Count = event->channelSize[entry];
                return;
            }
            case RecordKind::LarchFloats: {
                const auto* event = static_cast<const LarchEvent*>(record);
                const uint64_t group = entry / 2;
                if (group >= std::size(event->Group) || !event->GroupPresent[group]) return;
                m_pSamples = event->Group[group].DataChannel[entry % 2];
                m_Count = m_pSamples != nullptr ? event->Group[group].ChSize : 0;
                m_SampleBytes = kFloatSampleBytes;
                return;
            }
            default: {
                const auto* event = static_cast<const UINT8Event*>(record);
                if (entry >= std::size(event->channelSize) || event->channelData[entry] == nullptr)
                    return;
                m_Widened.assign(event->channelData[entry],
                                 event->channelData[entry] + event->channelSize[entry]);
                m_pSamples = m_Widened.data();
                m_Count = event->channelSize[entry];
                return;
            }
        }
    }

    const void* samples() const { return m_pSamples; }
    uint32_t count() const { return m_Count; }
    int sampleBytes() const { return m_SampleBytes; }

  private:
    std::vector<uint16_t> m_Widened;
    const void* m_pSamples = nullptr;
    uint32_t m_Count = 0;
    int m_SampleBytes = kSampleBytes;
};

// {pattern channelMask triggerTimeTag {channel ...}} for event `index`.
// Bit k of the mask stands for the record entries k * channelsPerBit ..
// (k + 1) * channelsPerBit - 1 (Hazel: eight channels a group bit).
CTCLObject eventList(ChannelLists& lists, int handle, const ReadoutBuffer& buffer, uint32_t index,
                     RecordKind kind, uint32_t channelsPerBit) {
    EventInfo info{};
    char* event = nullptr;
    check(QARN_DGTZ_GetEventInfo(handle, buffer.data(), buffer.size(), static_cast<int32_t>(index),
                                 &info, &event));
    DecodedEvent decoded(handle, event);

    lists.startEvent();
    if (decoded.record() != nullptr) {
        for (uint32_t bit = 0; bit < 32; ++bit) {
            if ((info.ChannelMask & (1u << bit)) == 0) continue;
            const uint64_t first = uint64_t{bit} * channelsPerBit;
            if (first >= QARN_DGTZ_MAX_CHANNELS) break;
            for (uint64_t entry = first;
                 entry < first + channelsPerBit && entry < QARN_DGTZ_MAX_CHANNELS; ++entry) {
                const ChannelSamples samples(decoded.record(), kind, entry);
                lists.add(samples.samples(), samples.count(), samples.sampleBytes());
            }
        }
    }
    const CTCLObject channels = lists.eventChannels();
    const CTCLObject pattern = newInt(info.Pattern), mask = newInt(info.ChannelMask),
                     timeTag = newInt(info.TriggerTimeTag);
    Tcl_Obj* elements[] = {pattern.getObject(), mask.getObject(), timeTag.getObject(),
                           channels.getObject()};
    return CTCLObject(Tcl_NewListObj(4, elements));
}

QARN_DGTZ_ReadMode readMode(CDigitizer& digitizer, const CTCLObject& word) {
    return static_cast<QARN_DGTZ_ReadMode>(
        digitizer.keywords().readModes.valueOf(getStringParam(word)));
}

}  // namespace

// readEvents handle readMode ?channelsPerBit? -> {count {event ...}}
int readEventsCommand(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    requireAtLeast(words, 4, kTooFew);
    const int handle = lookupHandle(words[2]);
    const QARN_DGTZ_ReadMode mode = readMode(digitizer, words[3]);
    int channelsPerBit = 1;
    if (words.size() >= 5) {
        requireExactly(words, 5, kWrongCount);
        channelsPerBit = getIntParam(words[4]);
        if (channelsPerBit < 1)
            throw "readEvents - channels per mask bit must be 1 or more, was " +
                std::to_string(channelsPerBit);
    }
    BoardInfo info{};
    check(QARN_DGTZ_GetInfo(handle, &info));
    const RecordKind kind = recordKindOf(info.FamilyCode);
    if (kind == RecordKind::NotSupported) throw errorMessage(QARN_DGTZ_FunctionNotAllowed);

    ReadoutBuffer buffer(handle);
    buffer.read(mode);
    uint32_t count = 0;
    check(QARN_DGTZ_GetNumEvents(handle, buffer.data(), buffer.size(), &count));
    ChannelLists lists;
    CTCLObject events(Tcl_NewListObj(0, nullptr));
    for (uint32_t index = 0; index < count; ++index)
        append(events, eventList(lists, handle, buffer, index, kind,
                                 static_cast<uint32_t>(channelsPerBit)));
    const CTCLObject eventCount = newInt(count);
    Tcl_Obj* elements[] = {eventCount.getObject(), events.getObject()};
    const CTCLObject result(Tcl_NewListObj(2, elements));
    setResult(interp, result);
    return TCL_OK;
}

namespace {

// ---------------------------------------------------------------------------
// readEvents742: Holly boards

constexpr int kFloatBytes = 8;  // the sample-size word of readEvents742's channel lists
constexpr int kHollyGroups = QARN_DGTZ_HOLLY_GROUPS;
constexpr int kHollyChannels = QARN_DGTZ_HOLLY_GROUP_CHANNELS;

const char* const kHollyCountFailed = "Unable to get the number of events in a holly read";
const char* const kHollyLocateFailed = "Unable to locate an event in an holly buffer";
const char* const kHollyDecodeFailed = "Unable to decode an holly event";

// Services every pending event of the interpreter's thread (timers, file
// events, queued interrupt scripts) without waiting, so that a long Holly
// readout keeps the application alive.  The scripts that run may close the
// board: the readout goes on only while the handle name still stands for
// the board it started with.
class EventPump {
  public:
    EventPump(const CTCLObject& name, int handle) : m_Name(name), m_Handle(handle) {}

    void operator()() const {
        while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
        }
        if (lookupHandle(m_Name) != m_Handle)
            throw "The handle: QARN::" + static_cast<std::string>(m_Name) + " does not exist";
    }

  private:
    const CTCLObject& m_Name;
    int m_Handle;
};

// Reads the tables of the board's current sampling frequency into the
// cache entry, once per frequency: groups in order, up to the first whose
// flash cannot be read.  The library's loader reads the group flashes under
// the board lock.  A failed load is not an error: groups without a table
// are decoded uncorrected.
void loadCorrectionTables(int handle, CorrectionCacheEntry& entry) {
    QARN_DGTZ_DRS4Frequency frequency = QARN_DGTZ_DRS4_5GHz;
    if (QARN_DGTZ_GetDRS4SamplingFrequency(handle, &frequency) != 0) return;
    const int f = static_cast<int>(frequency);
    if (f < 0 || f >= CorrectionCacheEntry::kFrequencies || entry.loaded[f]) return;
    entry.loaded[f] = true;
    BoardInfo info{};
    if (QARN_DGTZ_GetInfo(handle, &info) != 0) return;
    const int groups = std::min<int>(kHollyGroups, static_cast<int>(info.Channels / 8));
    for (int g = 0; g < groups; ++g) {
        auto table = std::make_unique<DRS4CorrectionTable>();
        if (Holly_LoadCorrectionTables(handle, table.get(), static_cast<uint32_t>(g), f) != 0)
            return;
        entry.tables[f].push_back(std::move(table));
    }
}

DRS4CorrectionSet correctionSet(const CorrectionCacheEntry& entry) {
    DRS4CorrectionSet set{};
    for (int f = 0; f < CorrectionCacheEntry::kFrequencies; ++f)
        for (size_t g = 0; g < entry.tables[f].size() && g < kHollyGroups; ++g)
            set.tables[g][f] = entry.tables[f][g].get();
    return set;
}

// A decoded Holly event, released on every path.
class HollyRecord {
  public:
    HollyRecord() = default;
    HollyRecord(const HollyRecord&) = delete;
    HollyRecord& operator=(const HollyRecord&) = delete;
    ~HollyRecord() {
        auto* event = static_cast<HollyEvent*>(m_pRecord);
        COMMON_FreeHollyEvent(&event);
    }

    void** slot() { return &m_pRecord; }
    const HollyEvent& event() const { return *static_cast<const HollyEvent*>(m_pRecord); }

  private:
    void* m_pRecord = nullptr;
};

// {0 channelMask triggerTimeTag {channel ...}} with {count 8 floats} for
// every channel with samples, group 0 channels 0..8 first.  Bit 9g + c of
// the mask (up to bit 35) marks channel c of group g; the time tag is the
// last present group's.
CTCLObject hollyEventList(CTCLInterpreter& interp, const HollyEvent& event) {
    uint64_t mask = 0;
    uint32_t timeTag = 0;
    CTCLObject channels = newList(interp);
    for (int g = 0; g < kHollyGroups; ++g) {
        if (!event.groupPresent[g]) continue;
        const HollyGroup& group = event.groups[g];
        timeTag = group.triggerTimeTag;
        for (int c = 0; c < kHollyChannels; ++c) {
            const uint32_t count = group.channelSize[c];
            if (count == 0 || group.channelData[c] == nullptr) continue;
            if (count > static_cast<uint32_t>(INT_MAX / 4)) throw std::string(kHollyDecodeFailed);
            mask |= uint64_t{1} << (kHollyChannels * g + c);
            CTCLObject channel = newList(interp);
            channel += static_cast<int>(count);
            channel += kFloatBytes;
            channel += CTCLObject(
                Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(group.channelData[c]),
                                    static_cast<int>(count) * 4));
            channels += channel;
        }
    }
    CTCLObject result = newList(interp);
    result += 0;
    result += CTCLObject(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(mask)));
    result += static_cast<int>(timeTag);
    result += channels;
    return result;
}

}  // namespace

// readEvents742 handle readMode -> {count {event ...}}, or {0}.  The events
// of Holly boards are decoded with the DRS4 corrections of the handle's
// cache (tables of the board's sampling frequency, read from its flashes
// on first use).  The event loop is serviced between the long steps.
int readEvents742Command(CDigitizer& digitizer, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, 4, kWrongCount);
    const int handle = lookupHandle(words[2]);
    const QARN_DGTZ_ReadMode mode = readMode(digitizer, words[3]);
    BoardInfo info{};
    check(QARN_DGTZ_GetInfo(handle, &info));
    if (info.FamilyCode != QARN_DGTZ_FAMILY_HOLLY) throw errorMessage(QARN_DGTZ_FunctionNotAllowed);

    ReadoutBuffer buffer(handle);
    // The entry stays with this readout even when a script closes the board.
    const std::shared_ptr<CorrectionCacheEntry> cache = digitizer.correctionCache(handle);
    loadCorrectionTables(handle, *cache);
    const EventPump pump(words[2], handle);
    pump();
    buffer.read(mode);
    pump();

    uint32_t count = 0;
    if (QARN_DGTZ_GetNumEvents(handle, buffer.data(), buffer.size(), &count) != 0)
        throw std::string(kHollyCountFailed);
    pump();
    const DRS4CorrectionSet corrections = correctionSet(*cache);
    CTCLObject events = newList(interp);
    for (uint32_t index = 0; index < count; ++index) {
        EventInfo eventInfo{};
        char* event = nullptr;
        if (QARN_DGTZ_GetEventInfo(handle, buffer.data(), buffer.size(),
                                   static_cast<int32_t>(index), &eventInfo, &event) != 0)
            throw std::string(kHollyLocateFailed);
        HollyRecord record;
        if (Holly_DecodeEventCorrected(event, &corrections, record.slot()) != 0)
            throw std::string(kHollyDecodeFailed);
        pump();
        events += hollyEventList(interp, record.event());
    }
    CTCLObject result = newList(interp);
    result += static_cast<int>(count);
    if (count != 0) result += events;
    pump();
    setResult(interp, result);
    return TCL_OK;
}

namespace {

// A trace repeats its values (a baseline with a little noise): the list's
// elements share one integer object per value, found in a small cache by
// the value's low bits.  The objects belong to the list being built, which
// takes them all at once.
class SharedIntegers {
  public:
    Tcl_Obj* of(int value) {
        const auto bits = static_cast<uint32_t>(value);
        Entry& e = m_Entries[(bits ^ (bits >> 10) ^ (bits >> 20)) % kEntries];
        if (e.object == nullptr || e.value != value) {
            e.object = Tcl_NewIntObj(value);
            e.value = value;
        }
        return e.object;
    }

  private:
    static constexpr std::size_t kEntries = 1024;
    struct Entry {
        int value;
        Tcl_Obj* object;
    };
    Entry m_Entries[kEntries] = {};
};

}  // namespace

// traceToList bytes count size: count samples of 1, 2 or 4 bytes, in host
// order.  Reading stops at the end of the byte array.
int traceToListCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, 5, kWrongCount);
    const int count = static_cast<int>(words[3]);
    const int size = static_cast<int>(words[4]);
    if (static_cast<unsigned>(size) > 4)
        throw "traceToList - Data type parameter must be in the range [0-4] was " +
            std::to_string(size);
    int length = 0;
    const unsigned char* bytes = Tcl_GetByteArrayFromObj(words[2].getObject(), &length);
    if (size != 1 && size != 2 && size != 4)
        throw "Invalid data type specifier must be 1,2,4 was: " + std::to_string(size);

    const int available = length / size;
    const int values = count <= 0 ? 0 : (count < available ? count : available);
    std::vector<Tcl_Obj*> elements(static_cast<std::size_t>(values));
    SharedIntegers integers;
    for (int i = 0; i < values; ++i) {
        const unsigned char* at = bytes + static_cast<std::size_t>(i) * size;
        int value = 0;
        if (size == 1) {
            value = *at;
        } else if (size == 2) {
            uint16_t sample = 0;
            std::memcpy(&sample, at, sizeof sample);
            value = sample;
        } else {
            uint32_t sample = 0;
            std::memcpy(&sample, at, sizeof sample);
            value = static_cast<int>(sample);
        }
        elements[static_cast<std::size_t>(i)] = integers.of(value);
    }
    setResult(interp, CTCLObject(Tcl_NewListObj(values, elements.data())));
    return TCL_OK;
}

namespace {

// The display bound of pixel j: the x value up to which samples fall into
// it.  Pixel j stands at p0 + j.
struct PixelScale {
    double p0, p1, x0, x1;

    double bound(double j) const { return ((p0 + j) - p0) * (x1 - x0) / (p1 - p0) + x0; }
    // The bound grows with the pixel only when x and pixels run the same way.
    bool rising() const { return (x1 - x0) / (p1 - p0) > 0; }
};

// Pixels are counted as whole numbers a double holds exactly; a range
// beyond that has no next pixel to step to.
constexpr double kLastCountablePixel = 9007199254740992.0;  // 2^53

// The first pixel after `from`, up to `last`, whose bound lies above x, or
// -1.  With a rising scale the bounds never decrease, so the pixels between
// that collect nothing are skipped by bisection instead of one by one; with
// any other scale (falling, flat, not a number) no later pixel can collect
// what this one left.
double nextPixelAbove(const PixelScale& scale, double x, double from, double last) {
    double low = from + 1;
    if (!(low <= last) || !scale.rising() || !(scale.bound(last) > x)) return -1;
    double high = last;  // bound(high) > x
    while (low < high) {
        const double middle = low + std::floor((high - low) / 2);
        if (scale.bound(middle) > x) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return high;
}

}  // namespace

// decimate {xList yList} firstPixel lastPixel xAtFirstPixel xAtLastPixel:
// the minimum and the maximum of the samples falling into each pixel, as
// the points (h, min) and (h, max), h being the pixel's upper x bound.
// Samples are taken in list order; pixels that collect nothing add no
// points.
int decimateCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, 7, kWrongCount);
    CTCLObject xList = words[2].lindex(0);
    CTCLObject yList = words[2].lindex(1);
    const PixelScale scale{static_cast<double>(words[3]), static_cast<double>(words[4]),
                           static_cast<double>(words[5]), static_cast<double>(words[6])};
    std::vector<CTCLObject> xs = xList.getListElements();
    std::vector<CTCLObject> ys = yList.getListElements();
    const std::size_t n = ys.size();
    // An x missing from a shorter x list reads as an empty element, which
    // does not convert.
    auto xAt = [&](std::size_t i) {
        if (i < xs.size()) return static_cast<double>(xs[i]);
        CTCLObject missing = newList(interp);
        return static_cast<double>(missing);
    };

    CTCLObject outX = newList(interp);
    CTCLObject outY = newList(interp);
    const double lastPixel = std::min(std::floor(scale.p1 - scale.p0), kLastCountablePixel);
    std::size_t i = 0;
    double pixel = 0;
    while (scale.p0 <= scale.p1 && i < n) {
        const double h = scale.bound(pixel);
        double lo = 4294967295.0;
        double hi = 0.0;
        bool collected = false;
        while (i < n && xAt(i) < h) {
            const double y = static_cast<double>(ys[i]);
            if (y < lo) lo = y;
            if (y > hi) hi = y;
            collected = true;
            ++i;
        }
        if (collected) {
            outX += h;
            outX += h;
            outY += lo;
            outY += hi;
        }
        if (i >= n) break;
        pixel = nextPixelAbove(scale, xAt(i), pixel, lastPixel);
        if (pixel < 0) break;
    }
    CTCLObject result = newList(interp);
    result += outX;
    result += outY;
    setResult(interp, result);
    return TCL_OK;
}

// clip list low high -> {first last}: first, the first index whose value is
// at least low (0 when none is); last, the first index from there whose
// value is at least high (the last index when none is).
int clipCommand(CDigitizer&, CTCLInterpreter& interp, Words& words) {
    requireExactly(words, 5, kWrongCount);
    const double low = static_cast<double>(words[3]);
    const double high = static_cast<double>(words[4]);
    std::vector<CTCLObject> values = words[2].getListElements();
    const int n = static_cast<int>(values.size());

    int first = 0;
    for (int i = 0; i < n; ++i) {
        if (static_cast<double>(values[i]) >= low) {
            first = i;
            break;
        }
    }
    int last = n - 1;
    for (int i = first; i < n; ++i) {
        if (static_cast<double>(values[i]) >= high) {
            last = i;
            break;
        }
    }
    CTCLObject result = newList(interp);
    result += first;
    result += last;
    setResult(interp, result);
    return TCL_OK;
}

}  // namespace wavebind
