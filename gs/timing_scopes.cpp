/*
 * Adds up the time spent in four categories of work, less the time of scopes nested inside.
 * Opening a scope stamps its start and takes a level on a per-thread stack; closing it deducts
 * what its children left there and passes its whole duration to the parent. Scopes must therefore
 * close on their own thread, innermost first. The sums go to atomics shared by the threads, and a
 * closing scope that finds five seconds gone prints and empties the window.
 */
#include "gs/timing_scopes.h"

#include "runtime/step_work.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

uint64_t steadyNow() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::atomic<TimingClockFn> clockFn{steadyNow};

constexpr int kNestLevels = 32;
// childTime[i] sums the finished children of the open scope at level i. depth goes on counting
// past kNestLevels, so that begins and ends still pair up.
struct TimingStack {
    uint64_t childTime[kNestLevels];
    int32_t depth;
    bool ready;
};
thread_local TimingStack stack{};

}  // namespace

const uint8_t timingScopesEnabled = std::getenv("GVR_TEMPI") != nullptr ? 1 : 0;

namespace timing_detail {
std::atomic<uint8_t> scopesState{0xFF};
}  // namespace timing_detail

TimingTotals& timingTotals() {
    static TimingTotals totals;
    return totals;
}

void setTimingClock(TimingClockFn clock) { clockFn.store(clock != nullptr ? clock : steadyNow); }
uint64_t timingNow() { return clockFn.load()(); }
void setTimingScopesForTest(bool on) {
    timing_detail::scopesState.store(on ? 1 : 0);
    step_work::setScopesMaybeOn(on);
}
bool timingScopesOn() {
    uint8_t state = timing_detail::scopesState.load(std::memory_order_relaxed);
    if (state == 0xFF) {
        // Read here rather than from timingScopesEnabled, which another unit's static
        // initialisation may reach before it is set.
        const uint8_t fromEnvironment = std::getenv("GVR_TEMPI") != nullptr ? 1 : 0;
        // This succeeds only while the state is unsettled, so a value set meanwhile by another
        // thread stands and the reload picks it up.
        timing_detail::scopesState.compare_exchange_strong(state, fromEnvironment);
        state = timing_detail::scopesState.load(std::memory_order_relaxed);
        step_work::setScopesMaybeOn(state != 0);
    }
    return state == 1;
}

void ensureTimingStack() {
    if (!stack.ready) {
        stack.depth = 0;
        stack.ready = true;
    }
}
uint64_t* currentTimingStack() {
    ensureTimingStack();
    return stack.childTime;
}
int32_t currentTimingDepth() {
    ensureTimingStack();
    return stack.depth;
}

void beginTimingScopeOn(TimingScope* scope, uint32_t category) {
    scope->category = category & 3;
    if (!timingScopesOn()) {
        scope->start = 0;
        return;
    }
    scope->start = timingNow();
    ensureTimingStack();
    // Clears what an earlier scope at this level left behind.
    if (stack.depth < kNestLevels) stack.childTime[stack.depth] = 0;
    stack.depth += 1;
}

void endTimingScopeOn(const TimingScope* scope) {
    if (!timingScopesOn() || scope->start == 0) return;
    const uint64_t now = timingNow();
    const uint64_t elapsed = now - scope->start;
    ensureTimingStack();
    const int32_t d = stack.depth;
    stack.depth = d - 1;
    const uint64_t nested = d >= 1 && d <= kNestLevels ? stack.childTime[d - 1] : 0;
    // An outer scope of 100 ns around an inner one of 30 ns counts 70 here.
    const uint64_t self = elapsed - nested;
    TimingTotals& t = timingTotals();
    const uint32_t c = scope->category;
    t.windowSelf[c].fetch_add(self);
    t.totalSelf[c].fetch_add(self);
    t.windowCount[c].fetch_add(1);
    t.totalCount[c].fetch_add(1);
    // The parent gets elapsed, not self, because elapsed already covers the deeper levels. At d =
    // 33 the scope has no slot of its own, but its parent has the last one, 31.
    if (d >= 2 && d <= kNestLevels + 1) stack.childTime[d - 2] += elapsed;

    uint64_t last = t.lastReport.load();
    if (last == 0) {
        t.lastReport.compare_exchange_strong(last, now);
        return;
    }
    // Of several threads closing scopes at once, only the one whose exchange succeeds reports.
    if (now - last < 5000000000ull || !t.lastReport.compare_exchange_strong(last, now)) return;
    uint64_t self4[4], count4[4];
    for (int i = 0; i < 4; ++i) {
        self4[i] = t.windowSelf[i].exchange(0);
        count4[i] = t.windowCount[i].exchange(0);
    }
    const double seconds = static_cast<double>(now - last) / 1e9;
    // Nanoseconds become milliseconds per second: 2.5e9 ns over 5 s gives 500, half a thread.
    auto perSecond = [seconds](uint64_t ns) { return static_cast<double>(ns) / 1e6 / seconds; };
    std::printf("[gvr-time] last %.1f s, ms per second (1000 = a whole thread): vu1 %.0f (%lld runs), vif1 %.0f, "
                "gif %.0f (%lld packets), iop %.0f; the rest of the game thread is game code + waiting\n",
                seconds, perSecond(self4[0]), static_cast<long long>(count4[0]), perSecond(self4[1]),
                perSecond(self4[2]), static_cast<long long>(count4[2]), perSecond(self4[3]));
    std::fflush(stdout);
}

