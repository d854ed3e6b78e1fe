// Register-level channel settings shared by the standard families.  Cedar's
// family functions are these routines with Cedar's parameters; Fir, Hazel,
// Olive and Ebony call them with their own register blocks and masks.
//
// Every routine returns a result code: a communication status is
// translated where it arises, and a result code is never translated again.
#pragma once

#include <cstdint>

#include "wavecore_family.h"

namespace wavecore {

// The per-channel register blocks 0x1000 .. 0x1F00.  A channel or group
// number whose block lies beyond them names no register of the board.
constexpr uint32_t kChannelBlocks = 16;

// Trigger routing of the channel self triggers: bit n of the trigger source
// mask (0x810C) lets channel n trigger the acquisition, bit n of the trigger
// output mask (0x8110) lets it drive the trigger output.  Mode 1 routes to
// the acquisition only, 2 to the output only, 3 to both, anything else to
// neither.  Bits of `settable` are the ones a mode may set, bits of
// `clearable` the ones it may clear.  -1 at the first failing step.
int routeSelfTriggers(int handle, QARN_DGTZ_TriggerMode mode, uint32_t settable,
                      uint32_t clearable);

// The routing rule of most boards: a requested channel is routed only when
// it is enabled in the channel enable register (0x8120), and unrouted for
// any requested bit within `existing` (the bits that name channels).
int routeEnabledSelfTriggers(int handle, QARN_DGTZ_TriggerMode mode, uint32_t requested,
                             uint32_t existing);

// The routing of one bit: (bit of 0x8110) * 2 + (bit of 0x810C).  -10 when a
// read fails, -13 for a bit beyond the masks.
int readSelfTriggerRoute(int handle, uint32_t bit, QARN_DGTZ_TriggerMode* mode);

// One register of a channel block, given by its address in block 0.  The
// write gives the translated status, the read the low 16 bits or -10; both
// give -13 for a block beyond the per-channel register space.
int writeBlockRegister(int handle, uint32_t channel0Address, uint32_t block, uint32_t value);
int readBlockRegister16(int handle, uint32_t channel0Address, uint32_t block, uint32_t* value);

// The trigger threshold of a channel block: bits 15..0 of its control
// register 0x1n80, whose upper bits hold the pulse polarity (bit 16) and
// other channel settings that a new threshold leaves as they are.  A value
// beyond 16 bits gives -3 and writes nothing; otherwise the translated
// status of the read-modify-write.  -13 for a block beyond the register
// space.
int writeTriggerThreshold(int handle, uint32_t block, uint32_t value);

// The DC offset DAC of a channel block (0x1n98): the DAC is loaded through
// the block's serial interface, so it is written and read only once that
// interface is free (the wait's failure is returned).  Writes give the
// translated status, reads the low 16 bits or -10.
int writeDcOffset(int handle, uint32_t block, uint32_t value);
int readDcOffset(int handle, uint32_t block, uint32_t* value);

}  // namespace wavecore
