// Readout buffers handed to clients.  Every one is remembered with its size,
// so that a block transfer never fills past its end and only buffers the
// library allocated are released.
#pragma once

#include <cstdint>

namespace wavecore {

// A new readout buffer of `bytes` bytes (not cleared): 0, -2 for a size of
// 0, -22 when it cannot be allocated.  Released by QARN_DGTZ_FreeReadoutBuffer.
int allocateReadoutBuffer(uint32_t bytes, char** buffer, uint32_t* size);

}  // namespace wavecore
