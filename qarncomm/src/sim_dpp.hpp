// Boards with pulse-processing (DPP) firmware: each channel collects its
// events into a channel aggregate of the number of events in its register
// 0x1n34; complete channel aggregates go to the output memory inside a board
// aggregate.  The aggregate building is shared by every DPP firmware; what
// one event looks like is the firmware's DppFormat.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "qarnsim.h"
#include "sim_board.hpp"
#include "sim_layout.hpp"
#include "sim_signal.hpp"

namespace qarnsim {

// What makes the channels record: a pulse of the pulser (each channel
// triggers itself on it when its pulse crosses its threshold) or a software
// or TRG-IN trigger (every enabled channel records).
enum class DppTrigger { Pulse, Forced };

// The data format of one firmware.
class DppFormat {
  public:
    virtual ~DppFormat() = default;
    // One channel aggregate holds the events of a channel pair (mask bit j
    // for channels 2j and 2j + 1) rather than of one channel.
    virtual bool channelPairs() const = 0;
    // Nanoseconds of one time-tag tick.
    virtual uint64_t tickNs() const = 0;
    // The size field of word 0 of a channel aggregate.
    virtual uint32_t aggregateSizeBits() const = 0;
    // Word 1 of a channel aggregate of `channel` (for pairs the even
    // channel) under the current registers.
    virtual uint32_t formatWord(const BoardRegisters& r, uint32_t channel) const = 0;
    // The event `channel` records for one trigger, `ticks` time-tag ticks
    // after the start of the run, laid out as `format` says: appended to
    // `words`, and described in `event`.  False when the channel does not
    // record (nothing appended).
    virtual bool makeEvent(const BoardRegisters& r, uint32_t channel, uint32_t format,
                           uint64_t ticks, DppTrigger trigger, NoiseGenerator& noise,
                           std::vector<uint32_t>& words, QarnSimDppEvent& event) = 0;
    // An event of no pulse that the firmware stores before the channel's
    // next one (a mark of the time tag's reset or roll-over), as makeEvent;
    // called until it returns false.  Its `timeStamp` says when it happened.
    virtual bool makeMarker(const BoardRegisters&, uint32_t /*channel*/, uint32_t /*format*/,
                            uint64_t /*ticks*/, std::vector<uint32_t>& /*words*/,
                            QarnSimDppEvent& /*event*/) {
        return false;
    }
    // The time tag starts again from zero (run start, software clear).
    virtual void restart() {}
};

using InputSamples = std::array<std::vector<uint16_t>, 64>;

// The PSD format of the family (Alder and Rowan, Myrtle, Ebony), reading the
// detector of each input from `signals` (rise time, noise) and `sources`,
// and leaving the input samples of each waveform stored in `lastSamples`.
std::unique_ptr<DppFormat> makePsdFormat(int familyCode,
                                         const std::array<QarnSimSignal, 64>& signals,
                                         const std::array<QarnSimPsdSource, 64>& sources,
                                         InputSamples& lastSamples);
// The CI format of Alder-based boards: the PSD pulses, one charge.
std::unique_ptr<DppFormat> makeCiFormat(const std::array<QarnSimSignal, 64>& signals,
                                        const std::array<QarnSimPsdSource, 64>& sources,
                                        InputSamples& lastSamples);
// The PHA format of the family (Cedar-based boards, Ebony), the pulse
// heights from `sources`, their shape from `signals`.
std::unique_ptr<DppFormat> makePhaFormat(int familyCode,
                                         const std::array<QarnSimSignal, 64>& signals,
                                         const std::array<QarnSimPhaSource, 64>& sources,
                                         InputSamples& lastSamples);

// The samples [first, first + count) of a digitised input (the baseline
// beyond its end), kept as the input's last samples.
void keepInputSamples(const std::vector<double>& values, double baseline, size_t first,
                      uint32_t count, std::vector<uint16_t>& kept);

// The detector a PSD input sees when nobody changed it: pulse heights over
// most of the converter range, fast and slow decays that PSD separates.
QarnSimPsdSource defaultPsdSource(int adcBits);
// The PHA detector of an input nobody changed: two peaks over a falling
// background.
QarnSimPhaSource defaultPhaSource(int adcBits);
// 0, or QARNComm_InvalidParam for a source outside its ranges.
int checkPhaSource(const QarnSimPhaSource& source);

class DppAcquisition {
  public:
    static constexpr size_t kHistoryEvents = 65536;

    DppAcquisition(std::unique_ptr<DppFormat> format, int channels);

    // One trigger at `time` (ns of the board clock), the run having started
    // at `runStart`.
    void trigger(uint64_t time, uint64_t runStart, DppTrigger trigger, const BoardRegisters& r,
                 OutputMemory& memory, NoiseGenerator& noise);
    // The run stopped: the open aggregates are stored as they are.
    void runStopped(uint64_t time, uint64_t runStart, const BoardRegisters& r,
                    OutputMemory& memory);
    // Software clear, reset and the start of a run: open aggregates, stored
    // events and counters are forgotten.
    void clear();

    int storedEvents(int channel, QarnSimDppEvent* events, size_t max) const;

  private:
    struct Event {
        uint32_t channel;
        QarnSimDppEvent made;
    };
    // The open channel aggregate of a channel (or pair).
    struct Group {
        uint32_t format = 0;
        std::vector<uint32_t> words;  // the events' words
        std::vector<Event> events;
        uint32_t counts[2] = {};  // events of the (even, odd) channel
        bool empty() const { return events.empty(); }
    };

    // Appends the event in scratch_ to the open aggregate of group g: a
    // complete aggregate is stored first, and one about to outgrow its size
    // field closed.  False when the event is lost (no room in the memory).
    bool append(uint32_t g, uint32_t slot, uint32_t format, const Event& event, uint64_t ticks,
                const BoardRegisters& r, OutputMemory& memory);
    uint32_t groupOf(uint32_t channel) const { return pairs_ ? channel / 2 : channel; }
    uint32_t firstChannel(uint32_t group) const { return pairs_ ? 2 * group : group; }
    uint32_t groupCount() const;
    uint32_t eventsPerAggregate(const BoardRegisters& r, uint32_t group) const;
    bool complete(const BoardRegisters& r, uint32_t group) const;
    // Stores the groups of `mask` as one board aggregate when the memory has
    // room (else they stay, or with `dropWhenFull` are lost).
    void store(uint32_t mask, uint64_t ticks, const BoardRegisters& r, OutputMemory& memory,
               bool dropWhenFull);
    void storeComplete(uint64_t ticks, const BoardRegisters& r, OutputMemory& memory);

    const std::unique_ptr<DppFormat> format_;
    const uint32_t channels_;
    const bool pairs_;
    std::array<Group, 16> groups_{};
    uint32_t aggregateCounter_ = 0;
    std::array<std::deque<QarnSimDppEvent>, 16> history_{};
    std::vector<uint32_t> scratch_;
};

}  // namespace qarnsim
