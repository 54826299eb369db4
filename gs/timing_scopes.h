// Timing scopes: wall-clock self time of four kinds of work (VU1 runs, VIF1 commands, GIF
// packets, IOP calls), nested scopes counted once, a five-second summary line when GVR_TEMPI is
// set. The clock is injectable for tests. Also the slot of the chosen VU1 engine's hooks.
#pragma once

#include <atomic>
#include <cstdint>

#include "vu/vu1_engine.h"

enum TimingCategory : uint32_t { kTimingVu1 = 0, kTimingVif1 = 1, kTimingGif = 2, kTimingIop = 3 };

extern const uint8_t timingScopesEnabled;

struct TimingTotals {
    std::atomic<uint64_t> windowSelf[4];
    std::atomic<uint64_t> windowCount[4];
    std::atomic<uint64_t> totalSelf[4];
    std::atomic<uint64_t> totalCount[4];
    std::atomic<uint64_t> lastReport{0};
};
TimingTotals& timingTotals();

// Nanoseconds of the steady clock; tests replace it (null restores the steady clock).
using TimingClockFn = uint64_t (*)();
void setTimingClock(TimingClockFn clock);
uint64_t timingNow();
// Tests switch the scopes on or off regardless of GVR_TEMPI (the flag itself is read once).
void setTimingScopesForTest(bool on);
bool timingScopesOn();

namespace timing_detail {
// 0 off, 1 on, 0xFF not yet settled (the first scope reads GVR_TEMPI). A scope on the hot path
// tests this one byte inline and goes out of line only when it is not 0.
extern std::atomic<uint8_t> scopesState;
}  // namespace timing_detail
// False only when the scopes are known to be off: a caller may then skip a scope's work.
inline bool timingScopesMaybeOn() { return timing_detail::scopesState.load(std::memory_order_relaxed) != 0; }

void ensureTimingStack();
uint64_t* currentTimingStack();
int32_t currentTimingDepth();

struct TimingScope {
    uint32_t category;
    uint64_t start;
};
void beginTimingScopeOn(TimingScope* scope, uint32_t category);
void endTimingScopeOn(const TimingScope* scope);
inline void beginTimingScope(TimingScope* scope, uint32_t category) {
    if (timingScopesMaybeOn()) [[unlikely]] {
        beginTimingScopeOn(scope, category);
        return;
    }
    scope->category = category & 3;
    scope->start = 0;
}
// A scope opened while the scopes were off has no start and counts nothing.
inline void endTimingScope(const TimingScope* scope) {
    if (scope->start != 0) [[unlikely]] endTimingScopeOn(scope);
}

// A scope closed on every way out of the enclosing block.
class ScopedTiming {
public:
    explicit ScopedTiming(uint32_t category) { beginTimingScope(&scope_, category); }
    ~ScopedTiming() { endTimingScope(&scope_); }
    ScopedTiming(const ScopedTiming&) = delete;
    ScopedTiming& operator=(const ScopedTiming&) = delete;

private:
    TimingScope scope_;
};

// The VU1 engine slot (setVu1Engine) lives with the VU1 side in vu/vu1_engine.h; the choice at
// start-up copies its hooks in.
