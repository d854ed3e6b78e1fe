/*
 * Lets board clocks run along with a monotonic wall clock. Each switch from off to on raises an
 * epoch number, and an anchor holding another number ties itself anew at its next target call.
 */
#include "sim_clock.hpp"

#include <atomic>
#include <chrono>

namespace qarnsim::wallclock {

namespace {

std::atomic<bool> followingWallClock{false};
std::atomic<uint64_t> currentEpoch{0};

}  // namespace

bool following() {
    return followingWallClock.load(std::memory_order_acquire);
}

void follow(bool on) {
    // The epoch rises before the flag is stored, so a reader that sees the flag on also sees the
    // new epoch.
    if (on && !following()) currentEpoch.fetch_add(1, std::memory_order_acq_rel);
    followingWallClock.store(on, std::memory_order_release);
}

uint64_t epoch() {
    return currentEpoch.load(std::memory_order_acquire);
}

uint64_t nowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t Anchor::target(uint64_t simulatedNow) {
    const uint64_t wall = nowNs();
    const uint64_t current = wallclock::epoch();
    if (epoch != current) {
        *this = {current, wall, simulatedNow};
        return simulatedNow;
    }
    // Tied at wall 1000 and simulated 200, a wall time of 1500 gives 700.
    return simulatedNs + (wall - wallNs);
}

}  // namespace qarnsim::wallclock
