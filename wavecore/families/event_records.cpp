#include "event_records.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#include "wavecore_family.h"

namespace wavecore {

namespace {

struct ArrayRegistry {
    std::mutex mutex;
    std::unordered_map<const void*, size_t> capacities;
    std::atomic<uint64_t> releases{0};
};

// Never destroyed: records may be freed by clients while the process exits.
ArrayRegistry& registry() {
    static ArrayRegistry* instance = new ArrayRegistry;
    return *instance;
}

}  // namespace

void* allocateSamples(size_t count, size_t sampleBytes) {
    // At least one byte, so that an empty channel still has a distinct array.
    void* array = std::calloc(count == 0 ? 1 : count, sampleBytes);
    if (array == nullptr) return nullptr;
    auto& r = registry();
    try {
        std::lock_guard lock(r.mutex);
        r.capacities[array] = count;
    } catch (const std::bad_alloc&) {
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
        r.capacities.erase(array);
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
    auto it = r.capacities.find(array);
    return it == r.capacities.end() ? 0 : it->second;
}

UINT16Event* newUINT16Event() {
    return static_cast<UINT16Event*>(std::calloc(1, sizeof(UINT16Event)));
}

UINT8Event* newUINT8Event() {
    return static_cast<UINT8Event*>(std::calloc(1, sizeof(UINT8Event)));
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

// Frees every sample array of the record, then the record, and clears the
// caller's pointer; a null record is nothing to free.
template <class Record>
int freeRecord(Record** event) {
    if (event == nullptr || *event == nullptr) return 0;
    for (auto*& data : (*event)->channelData) {
        wavecore::freeSamples(data);
        data = nullptr;
    }
    std::free(*event);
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
