// The monotonic clock that input measures time with (steady clock nanoseconds; milliseconds are
// nanoseconds / 1,000,000). Tests put a clock of their own in its place.
#pragma once

#include <cstdint>

namespace input_clock {

int64_t nowNs();
inline int64_t nowMs() { return nowNs() / 1000000; }

// Replaces the clock for tests; null restores the steady clock.
void setTestClock(int64_t (*clock)());

}  // namespace input_clock
