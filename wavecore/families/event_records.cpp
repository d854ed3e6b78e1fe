#include "event_records.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "wavecore_family.h"

namespace wavecore {

// The head of a record block: where each entry's carved array lies and how
// many samples it holds.  The record follows, then the arrays.
struct RecordBlock {
    void* allocation = nullptr;           // what the C library handed out; the block lies in it
    size_t bytes = 0;                     // the whole block
    unsigned entries = 0;                 // entries of the record type
    void* slots[QARN_DGTZ_MAX_CHANNELS];  // carved array of each entry, or nullptr
    size_t capacities[QARN_DGTZ_MAX_CHANNELS];
};

namespace {

// Arrays start on cache lines, so that no two arrays share one and the
// decoders' wide stores run aligned.
constexpr size_t kAlignment = 64;

constexpr size_t roundUp(size_t bytes) {
    return (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

constexpr size_t kRecordOffset = roundUp(sizeof(RecordBlock));

// Addresses and what the library knows about them, in one flat table (open
// addressing with linear probing): inserting and removing take no allocation
// of their own once the table has grown to the number of live entries.
template <class Value>
class AddressTable {
  public:
    // False when the table cannot grow.
    bool insert(const void* key, const Value& value) {
        if (2 * (used_ + 1) > slots_.size() && !grow()) return false;
        place(key, value);
        ++used_;
        return true;
    }

    const Value* find(const void* key) const {
        if (key == nullptr || slots_.empty()) return nullptr;
        for (size_t i = home(key);; i = next(i)) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (slots_[i].key == nullptr) return nullptr;
        }
    }

    bool erase(const void* key) {
        if (key == nullptr || slots_.empty()) return false;
        size_t gap = home(key);
        while (slots_[gap].key != key) {
            if (slots_[gap].key == nullptr) return false;
            gap = next(gap);
        }
        // Entries further along the run move back into the gap when their
        // home position lets them, so that no search stops short of them.
        for (size_t j = next(gap); slots_[j].key != nullptr; j = next(j)) {
            const size_t fromHome = (j - home(slots_[j].key)) & mask();
            if (fromHome >= ((j - gap) & mask())) {
                slots_[gap] = slots_[j];
                gap = j;
            }
        }
        slots_[gap] = Slot{};
        --used_;
        return true;
    }

    template <class F>
    const Value* findIf(F matches) const {
        for (const Slot& slot : slots_)
            if (slot.key != nullptr && matches(slot.value)) return &slot.value;
        return nullptr;
    }

  private:
    struct Slot {
        const void* key = nullptr;
        Value value{};
    };

    size_t mask() const { return slots_.size() - 1; }
    size_t next(size_t i) const { return (i + 1) & mask(); }
    size_t home(const void* key) const {
        const uint64_t spread = uint64_t{reinterpret_cast<uintptr_t>(key)} * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(spread >> 32) & mask();
    }
    void place(const void* key, const Value& value) {
        size_t i = home(key);
        while (slots_[i].key != nullptr) i = next(i);
        slots_[i] = Slot{key, value};
    }
    bool grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        try {
            slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
        } catch (const std::bad_alloc&) {
            slots_.swap(old);
            return false;
        }
        for (const Slot& slot : old)
            if (slot.key != nullptr) place(slot.key, slot.value);
        return true;
    }

    std::vector<Slot> slots_;  // a power of two in size
    size_t used_ = 0;
};

struct Registry {
    std::mutex mutex;
    AddressTable<size_t> arrays;        // allocateSamples arrays: their capacities
    AddressTable<RecordBlock*> blocks;  // records that are blocks, by record address
    std::atomic<uint64_t> releases{0};  // arrays released, carved ones included

    // The block whose memory holds `address`, if any.
    const RecordBlock* blockHolding(const void* address) const {
        const auto at = reinterpret_cast<uintptr_t>(address);
        const auto* found = blocks.findIf([at](const RecordBlock* block) {
            const auto first = reinterpret_cast<uintptr_t>(block);
            return at >= first && at - first < block->bytes;
        });
        return found == nullptr ? nullptr : *found;
    }
};

// Never destroyed: records may be freed by clients while the process exits.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// Counts the records that became blocks or stopped being ones.  A thread
// that looked a record up keeps the answer while the count stands still: a
// client filling one record event after event then finds it without taking
// the registry's lock.
std::atomic<uint64_t> blockChanges{0};

struct LastLookup {
    const void* record = nullptr;
    uint64_t changes = 0;
    const RecordBlock* block = nullptr;
};
thread_local LastLookup lastLookup;

template <class Record>
constexpr unsigned kEntriesOf = std::size(Record{}.channelData);

template <class Record>
Record* newBlock(uint64_t entries, const size_t samples[], bool cleared) {
    using Sample =
        std::remove_pointer_t<std::remove_reference_t<decltype(Record{}.channelData[0])>>;
    constexpr unsigned kEntries = kEntriesOf<Record>;
    size_t offsets[kEntries];
    size_t total = kRecordOffset + roundUp(sizeof(Record));
    for (unsigned e = 0; e < kEntries; ++e) {
        if ((entries >> e & 1) == 0) continue;
        // Every array takes room, also an empty one, so that each has an
        // address of its own.
        if (samples[e] > (SIZE_MAX / 2 - total) / sizeof(Sample)) return nullptr;
        offsets[e] = total;
        total += roundUp(samples[e] == 0 ? 1 : samples[e] * sizeof(Sample));
    }
    // Plain malloc, the block placed at the first cache line in it: an
    // aligned allocation costs the allocator more than the few bytes.
    void* allocation = std::malloc(total + kAlignment);
    if (allocation == nullptr) return nullptr;
    auto* base = reinterpret_cast<unsigned char*>(roundUp(reinterpret_cast<uintptr_t>(allocation)));
    auto* block = new (base) RecordBlock;
    block->allocation = allocation;
    block->bytes = total;
    block->entries = kEntries;
    auto* record = new (base + kRecordOffset) Record();
    for (unsigned e = 0; e < kEntries; ++e) {
        block->slots[e] = nullptr;
        if ((entries >> e & 1) == 0) continue;
        auto* array = reinterpret_cast<Sample*>(base + offsets[e]);
        if (cleared) std::memset(array, 0, samples[e] * sizeof(Sample));
        block->slots[e] = array;
        block->capacities[e] = samples[e];
        record->channelData[e] = array;
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.blocks.insert(record, block)) {
        std::free(allocation);
        return nullptr;
    }
    blockChanges.fetch_add(1, std::memory_order_release);
    return record;
}

}  // namespace

void* allocateSamples(size_t count, size_t sampleBytes) {
    // At least one byte, so that an empty channel still has a distinct array.
    void* array = std::calloc(count == 0 ? 1 : count, sampleBytes);
    if (array == nullptr) return nullptr;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.arrays.insert(array, count)) {
        std::free(array);
        return nullptr;
    }
    return array;
}

void freeSamples(void* array) {
    if (array == nullptr) return;
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        // An array carved from a record block goes with its block.
        const bool own = r.arrays.erase(array);
        if (!own && r.blockHolding(array) != nullptr) return;
        r.releases.fetch_add(1, std::memory_order_release);
    }
    std::free(array);
}

uint64_t sampleArrayReleases() {
    return registry().releases.load(std::memory_order_acquire);
}

size_t sampleCapacity(const void* array) {
    if (array == nullptr) return 0;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (const size_t* capacity = r.arrays.find(array)) return *capacity;
    if (const RecordBlock* block = r.blockHolding(array))
        for (unsigned e = 0; e < block->entries; ++e)
            if (block->slots[e] == array) return block->capacities[e];
    return 0;
}

UINT16Event* newUINT16Event() {
    return static_cast<UINT16Event*>(std::calloc(1, sizeof(UINT16Event)));
}

UINT8Event* newUINT8Event() {
    return static_cast<UINT8Event*>(std::calloc(1, sizeof(UINT8Event)));
}

UINT16Event* newUINT16EventBlock(uint64_t entries, const size_t samples[], bool cleared) {
    return newBlock<UINT16Event>(entries, samples, cleared);
}

UINT8Event* newUINT8EventBlock(uint64_t entries, const size_t samples[], bool cleared) {
    return newBlock<UINT8Event>(entries, samples, cleared);
}

CarvedArrays::CarvedArrays(const void* record) {
    LastLookup& last = lastLookup;
    if (record != nullptr && last.record == record &&
        last.changes == blockChanges.load(std::memory_order_acquire)) {
        block_ = last.block;
        return;
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (RecordBlock* const* block = r.blocks.find(record)) block_ = *block;
    last = LastLookup{record, blockChanges.load(std::memory_order_relaxed), block_};
}

size_t CarvedArrays::capacityOf(unsigned entry, const void* array) const {
    if (block_ != nullptr && array != nullptr && entry < block_->entries &&
        block_->slots[entry] == array)
        return block_->capacities[entry];
    return sampleCapacity(array);
}

int freeUINT16EventRecord(void** record) {
    auto* event = static_cast<UINT16Event*>(*record);
    *record = nullptr;
    return COMMON_FreeUINT16Event(&event);
}

int freeUINT8EventRecord(void** record) {
    auto* event = static_cast<UINT8Event*>(*record);
    *record = nullptr;
    return COMMON_FreeUINT8Event(&event);
}

}  // namespace wavecore

namespace {

// Frees every sample array of the record that is not carved from its block,
// then the record (with its block), and clears the caller's pointer; a null
// record is nothing to free.
template <class Record>
int freeRecord(Record** event) {
    if (event == nullptr || *event == nullptr) return 0;
    Record* record = *event;
    wavecore::RecordBlock* block = nullptr;
    {
        auto& r = wavecore::registry();
        std::lock_guard lock(r.mutex);
        if (wavecore::RecordBlock* const* found = r.blocks.find(record)) {
            block = *found;
            r.blocks.erase(record);
            wavecore::blockChanges.fetch_add(1, std::memory_order_release);
            r.releases.fetch_add(1, std::memory_order_release);
        }
    }
    // An array inside this block (under whichever entry the client left it)
    // goes with the block; any other array is released as before.
    const auto first = reinterpret_cast<uintptr_t>(block);
    for (auto*& data : record->channelData) {
        const auto at = reinterpret_cast<uintptr_t>(data);
        const bool carved = block != nullptr && at >= first && at - first < block->bytes;
        if (data != nullptr && !carved) wavecore::freeSamples(data);
        data = nullptr;
    }
    std::free(block != nullptr ? block->allocation : static_cast<void*>(record));
    *event = nullptr;
    return 0;
}

}  // namespace

extern "C" {

int COMMON_FreeUINT16Event(UINT16Event** event) {
    return freeRecord(event);
}

int COMMON_FreeUINT8Event(UINT8Event** event) {
    return freeRecord(event);
}

}  // extern "C"
