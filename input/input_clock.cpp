/*
 * Serves input's time from the steady clock or a stored replacement, loading that pointer once per
 * reading so a concurrent reset cannot null it before the call.
 */
#include "input/input_clock.h"

#include <atomic>
#include <chrono>

namespace input_clock {
namespace {
std::atomic<int64_t (*)()> testClock{nullptr};
}

int64_t nowNs() {
    if (auto* clock = testClock.load(std::memory_order_relaxed)) return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setTestClock(int64_t (*clock)()) { testClock.store(clock); }

}  // namespace input_clock
