// Event records and their sample arrays.  Every sample array the library
// hands out is allocated here and remembered with the number of samples it
// holds, so that a decoder filling a record it did not allocate itself never
// writes past an array.
//
// A record the library builds is one block: the record and all its sample
// arrays carved from a single allocation.  COMMON_FreeUINT16Event and
// COMMON_FreeUINT8Event release such a block as a whole, and still release a
// record assembled from separate arrays (allocateSamples, or a client's own)
// array by array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wavecore.h"

namespace wavecore {

struct RecordBlock;

// A zero-filled array of `count` samples of `sampleBytes` bytes, or nullptr.
void* allocateSamples(size_t count, size_t sampleBytes);
// Releases an array from allocateSamples (nullptr is a no-op).  An array
// carved from a record block is left to its block; anything else is given
// back to the C library, as the record release has always done.
void freeSamples(void* array);
// The number of samples the array holds; 0 for an array this library did not
// allocate (or nullptr).
size_t sampleCapacity(const void* array);
// How many arrays have been released so far.  A capacity found while this
// count stands still is still the array's capacity: decoders that meet the
// same array again and again remember it instead of asking each time.
uint64_t sampleArrayReleases();

// Zero-filled records without arrays, or nullptr.
UINT16Event* newUINT16Event();
UINT8Event* newUINT8Event();

// A zero-filled record in one block with its arrays: entry e gets an array of
// samples[e] samples when bit e of `entries` is set (its channelData points
// at it; channelSize stays 0).  The arrays are zero-filled when `cleared`,
// otherwise left for the caller to fill.  nullptr when the block cannot be
// allocated.
UINT16Event* newUINT16EventBlock(uint64_t entries, const size_t samples[], bool cleared);
UINT8Event* newUINT8EventBlock(uint64_t entries, const size_t samples[], bool cleared);

// The arrays carved from the block of a record, for a decoder filling it.
// Taken once per record; valid as long as the record lives.
class CarvedArrays {
  public:
    CarvedArrays() = default;
    // Looks the record up; a record that is not a block has no carved arrays.
    explicit CarvedArrays(const void* record);
    // The capacity of `array` as entry `entry`'s array of the record: its
    // carved array when it still points there, else what sampleCapacity says.
    size_t capacityOf(unsigned entry, const void* array) const;

  private:
    const RecordBlock* block_ = nullptr;
};

// Release of a record handed out as void*: the freeEvent members of the
// family tables.  Both return 0 and set the caller's pointer to null.
int freeUINT16EventRecord(void** record);
int freeUINT8EventRecord(void** record);

}  // namespace wavecore
