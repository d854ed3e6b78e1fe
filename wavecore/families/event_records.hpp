// Event records and their sample arrays.  Every sample array the library
// hands out is allocated here and remembered with the number of samples it
// holds, so that a decoder filling a record it did not allocate itself never
// writes past an array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wavecore.h"

namespace wavecore {

// A zero-filled array of `count` samples of `sampleBytes` bytes, or nullptr.
void* allocateSamples(size_t count, size_t sampleBytes);
// Releases an array from allocateSamples (nullptr is a no-op).
void freeSamples(void* array);
// The number of samples the array holds; 0 for an array this library did not
// allocate (or nullptr).
size_t sampleCapacity(const void* array);
// How many arrays have been released so far.  A capacity found while this
// count stands still is still the array's capacity: decoders that meet the
// same array again and again remember it instead of asking each time.
uint64_t sampleArrayReleases();

// Zero-filled records, or nullptr.
UINT16Event* newUINT16Event();
UINT8Event* newUINT8Event();

// Release of a record handed out as void*: the freeEvent members of the
// family tables.  Both return 0 and set the caller's pointer to null.
int freeUINT16EventRecord(void** record);
int freeUINT8EventRecord(void** record);

}  // namespace wavecore
