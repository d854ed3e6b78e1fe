// The bus-wide choice between the deterministic simulated clock (every link
// access takes a fixed time, and only qarnsim_advance lets more pass) and a
// clock that follows the wall clock, for scripts that wait for events in
// real time.
#pragma once

#include <cstdint>

namespace qarnsim::wallclock {

// Whether the boards' clocks follow the wall clock.
bool following();
// Switches following on or off.  Each switch-on starts a new epoch: every
// board's clock then goes on from where it stands.
void follow(bool on);
uint64_t epoch();
// A monotonic wall clock, in nanoseconds.
uint64_t nowNs();

// The point at which one board's clock was tied to the wall clock.
struct Anchor {
    uint64_t epoch = 0;  // 0: never tied
    uint64_t wallNs = 0;
    uint64_t simulatedNs = 0;

    // The simulated time the board's clock should show now, `simulatedNow`
    // being what it shows; ties the clock when the epoch is new.
    uint64_t target(uint64_t simulatedNow);
};

}  // namespace qarnsim::wallclock
