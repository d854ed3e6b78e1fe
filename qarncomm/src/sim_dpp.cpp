/*
 * Turns triggers into the data a pulse-processing board leaves in its output memory. For each
 * enabled channel a trigger has the format write an event into scratch_, append moves it to the
 * open group of the channel or pair, and store packs groups into one board aggregate. Events enter
 * the history that storedEvents reads only when their group is stored, so dropped ones do not
 * appear there. A complete group waits while the memory is full, and a channel whose count is full
 * records nothing until a later call finds room.
 */
#include "sim_dpp.hpp"

#include <algorithm>
#include <cmath>

namespace qarnsim {

namespace {

constexpr uint32_t kEventsPerAggregateOffset = 0x34;
constexpr uint32_t kEventsPerAggregateBits = 0x3FF;
constexpr uint32_t kChannelAggregateMarker = 1u << 31;
constexpr uint32_t kBoardAggregateMarker = 0xAu << 28;
constexpr uint32_t kBoardAggregateCounterBits = 0x7FFFFF;
constexpr size_t kBoardHeaderWords = 4;
constexpr size_t kChannelHeaderWords = 2;

}  // namespace

// pairs_ asks format_ rather than the parameter, which has been moved from by then; this relies on
// format_ being declared first.
DppAcquisition::DppAcquisition(std::unique_ptr<DppFormat> format, int channels)
    : format_(std::move(format)),
      channels_(static_cast<uint32_t>(std::clamp(channels, 0, 16))),
      pairs_(format_->channelPairs()) {}

uint32_t DppAcquisition::groupCount() const {
    return pairs_ ? (channels_ + 1) / 2 : channels_;
}

// A register of 0 counts as one event.
uint32_t DppAcquisition::eventsPerAggregate(const BoardRegisters& r, uint32_t group) const {
    const uint32_t n =
        r.channel(firstChannel(group), kEventsPerAggregateOffset) & kEventsPerAggregateBits;
    return n == 0 ? 1 : n;
}

bool DppAcquisition::complete(const BoardRegisters& r, uint32_t group) const {
    const Group& g = groups_[group];
    const uint32_t n = eventsPerAggregate(r, group);
    return g.counts[0] >= n || g.counts[1] >= n;
}

void DppAcquisition::clear() {
    for (Group& g : groups_) g = Group{};
    for (auto& h : history_) h.clear();
    aggregateCounter_ = 0;
    format_->restart();
}

// Without dropWhenFull a full memory leaves the groups as they are, to be tried again; with it the
// groups in mask are empty on return, whether stored or lost. append and trigger rely on that to
// start a fresh aggregate.
void DppAcquisition::store(uint32_t mask, uint64_t ticks, const BoardRegisters& r,
                           OutputMemory& memory, bool dropWhenFull) {
    if (mask == 0) return;
    if (memory.size() >= r.bufferCount()) {
        if (!dropWhenFull) return;
        for (uint32_t g = 0; g < groupCount(); ++g)
            if ((mask >> g) & 1) groups_[g] = Group{};
        return;
    }
    std::vector<uint32_t> aggregate(kBoardHeaderWords);
    for (uint32_t g = 0; g < groupCount(); ++g) {
        if (((mask >> g) & 1) == 0) continue;
        Group& group = groups_[g];
        aggregate.push_back(kChannelAggregateMarker |
                            static_cast<uint32_t>(kChannelHeaderWords + group.words.size()));
        aggregate.push_back(group.format);
        aggregate.insert(aggregate.end(), group.words.begin(), group.words.end());
        for (const Event& e : group.events) {
            auto& h = history_[e.channel];
            if (h.size() == kHistoryEvents) h.pop_front();
            h.push_back(e.made);
        }
        group = Group{};
    }
    aggregate[0] = kBoardAggregateMarker | static_cast<uint32_t>(aggregate.size());
    aggregate[1] = ((r[reg::kBoardId] & reg::kBoardIdMask) << 27) | (mask & 0xFF);
    // Only stored aggregates advance the counter, which shows 0 again after 0x7FFFFF.
    aggregate[2] = aggregateCounter_++ & kBoardAggregateCounterBits;
    aggregate[3] = static_cast<uint32_t>(ticks);
    memory.push_back(std::move(aggregate));
}

void DppAcquisition::storeComplete(uint64_t ticks, const BoardRegisters& r, OutputMemory& memory) {
    uint32_t mask = 0;
    for (uint32_t g = 0; g < groupCount(); ++g)
        if (!groups_[g].empty() && complete(r, g)) mask |= 1u << g;
    store(mask, ticks, r, memory, false);
}

bool DppAcquisition::append(uint32_t g, uint32_t slot, uint32_t format, const Event& event,
                            uint64_t ticks, const BoardRegisters& r, OutputMemory& memory) {
    Group& group = groups_[g];
    // A complete aggregate goes to the memory first; without room there the
    // channel's events are lost.
    if (group.counts[slot] >= eventsPerAggregate(r, g)) store(1u << g, ticks, r, memory, false);
    // The count is still at the limit only if store found no room, as a stored group starts again
    // from zero.
    if (group.counts[slot] >= eventsPerAggregate(r, g)) return false;
    const size_t sizeLimit = format_->aggregateSizeBits();
    // With a size limit of 100, 90 words held and 10 new ones make 102 with the header, so the
    // group is closed first and the event opens the next one.
    if (!group.empty() && kChannelHeaderWords + group.words.size() + scratch_.size() > sizeLimit)
        store(1u << g, ticks, r, memory, true);
    if (kChannelHeaderWords + scratch_.size() > sizeLimit) return false;  // never fits
    // Set on each append because storing the group above resets its format to 0.
    group.format = format;
    group.words.insert(group.words.end(), scratch_.begin(), scratch_.end());
    group.events.push_back(event);
    ++group.counts[slot];
    return true;
}

void DppAcquisition::trigger(uint64_t time, uint64_t runStart, DppTrigger trigger,
                             const BoardRegisters& r, OutputMemory& memory, NoiseGenerator& noise) {
    // time must not lie before runStart, as the unsigned difference would wrap; a part of a tick
    // is cut off.
    const uint64_t ticks = (time - runStart) / format_->tickNs();
    // Aggregates that found the memory full get another try here, before their channels are
    // skipped below.
    storeComplete(ticks, r, memory);
    const uint32_t enabled = r[reg::kChannelEnableMask];
    for (uint32_t c = 0; c < channels_; ++c) {
        if (((enabled >> c) & 1) == 0) continue;
        const uint32_t g = groupOf(c);
        Group& group = groups_[g];
        const uint32_t slot = pairs_ ? c % 2 : 0;
        // A complete aggregate waits for room in the output memory; the
        // channel's events are lost meanwhile.
        if (group.counts[slot] >= eventsPerAggregate(r, g)) continue;
        const uint32_t format = format_->formatWord(r, firstChannel(g));
        // Settings that change the event layout close the open aggregate.
        if (!group.empty() && group.format != format) store(1u << g, ticks, r, memory, true);
        // The marks the firmware stores before the event.
        for (;;) {
            scratch_.clear();
            Event marker{c, {}};
            if (!format_->makeMarker(r, c, format, ticks, scratch_, marker.made)) break;
            // At 8 ns a tick, a mark at 125 ticks in a run begun at 1000 ns gets the time 2000 ns.
            marker.made.time = runStart + marker.made.timeStamp * format_->tickNs();
            append(g, slot, format, marker, ticks, r, memory);
        }
        scratch_.clear();
        Event event{c, {}};
        event.made.time = time;
        if (!format_->makeEvent(r, c, format, ticks, trigger, noise, scratch_, event.made))
            continue;
        append(g, slot, format, event, ticks, r, memory);
    }
    storeComplete(ticks, r, memory);
}

void DppAcquisition::runStopped(uint64_t time, uint64_t runStart, const BoardRegisters& r,
                                OutputMemory& memory) {
    const uint64_t ticks = (time - runStart) / format_->tickNs();
    // Complete groups try first in an aggregate of their own; what is left, including those that
    // found no room, is then stored or dropped, so none stays open.
    storeComplete(ticks, r, memory);
    uint32_t open = 0;
    for (uint32_t g = 0; g < groupCount(); ++g)
        if (!groups_[g].empty()) open |= 1u << g;
    store(open, ticks, r, memory, true);
}

void keepInputSamples(const std::vector<double>& values, double baseline, size_t first,
                      uint32_t count, std::vector<uint16_t>& kept) {
    kept.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = first + i;
        // Values lose their fraction while the baseline is rounded: with 100 values, first 98 and
        // count 4, the last two entries hold the baseline.
        kept[i] = static_cast<uint16_t>(at < values.size() ? values[at] : std::lround(baseline));
    }
}

// The result is the number held, not the number copied: with 10 held and max 4, the 4 oldest are
// copied and 10 is returned. A null events with max 0 just asks for the count.
int DppAcquisition::storedEvents(int channel, QarnSimDppEvent* events, size_t max) const {
    if (channel < 0 || channel >= static_cast<int>(history_.size()) ||
        (events == nullptr && max != 0))
        return QARNComm_InvalidParam;
    const auto& h = history_[static_cast<size_t>(channel)];
    std::copy_n(h.begin(), std::min(max, h.size()), events);
    return static_cast<int>(h.size());
}

}  // namespace qarnsim
