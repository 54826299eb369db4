// Generated code's budget refill takes the usual accounting step inline (the IOP gathering or
// making its clock-only run). Across many steps, a slice end and IOP runs of both kinds, ticks
// through the refill must leave the scheduler, the EE timers and the IOP exactly as the general
// order leaves them; the timing scopes switched on send every step there.
#include "tests/kernel/kernel_fixture.h"

#include "gs/timing_scopes.h"
#include "iop/iop_emulator_impl.h"
#include "iop/iop_facade.h"
#include "kernel/game_clock.h"
#include "recomp/control_ops.h"
#include "runtime/ee_timers.h"

namespace kernel_test {
namespace {

constexpr int kTicks = 2'200;  // 70,400 cycles: past the first slice end, 17 IOP runs

struct Observed {
    uint64_t eeCycles = 0, remainder = 0, sliceEnd = 0;
    uint64_t iopCycles = 0, iopGathered = 0;
    uint32_t spuTicks = 0;
    uint32_t timerCounts[kEeTimerCount] = {};
    std::vector<int> yieldTicks;
    int32_t grant = 0;
    bool operator==(const Observed&) const = default;
};

struct StepSetup {
    const char* name;
    void (*prepare)(PS2Runtime&);
};

const StepSetup kSetups[] = {
    {"nothing but counting", [](PS2Runtime&) {}},
    {"a timer counts", [](PS2Runtime& r) { r.memory.timers[2].mode = ee_timer_mode::kCue | 2; }},
    {"a timer raises a compare event",
     [](PS2Runtime& r) {
         r.memory.timers[1].mode = ee_timer_mode::kCue | ee_timer_mode::kCmpe;
         r.memory.timers[1].compare = 20'000;
     }},
    {"the video mode changes", [](PS2Runtime&) { exchangeNominalVBlankMicroseconds(20'000); }},
};

Observed drive(const StepSetup& setup, bool generalOrder) {
    PS2Runtime runtime;
    EeScheduler& s = startOnThreadOne(runtime);
    const uint32_t period = nominalVBlankMicroseconds();
    setup.prepare(runtime);
    setTimingScopesForTest(generalOrder);

    Observed seen;
    R5900Context ctx;
    for (int i = 0; i < kTicks; ++i) {
        if (recomp::loopTick(&runtime, &ctx, 0x100)) {
            seen.yieldTicks.push_back(i);
            s.drainPostedEvents();
            s.clearRescheduleForTest();
        }
    }
    seen.grant = ctx.cycleGrant;
    recomp::commitCycles(&runtime, &ctx);
    setTimingScopesForTest(false);
    exchangeNominalVBlankMicroseconds(period);

    auto& iop = runtime.iop->emulator().impl();
    seen.eeCycles = s.eeCycles();
    seen.remainder = s.cycleRemainder();
    seen.sliceEnd = s.sliceEnd();
    seen.iopCycles = iop.cycles;
    seen.iopGathered = iop.eeCycleRemainder;
    seen.spuTicks = iop.memory.spu2().tickCalls;
    for (int t = 0; t < kEeTimerCount; ++t) seen.timerCounts[t] = runtime.memory.timers[t].count;
    return seen;
}

TEST(RefillStepTest, RefilledTicksLeaveWhatTheGeneralOrderLeaves) {
    for (const StepSetup& setup : kSetups) {
        SCOPED_TRACE(setup.name);
        const Observed inlineStep = drive(setup, false);
        const Observed general = drive(setup, true);
        EXPECT_EQ(inlineStep.eeCycles, 32u * kTicks);
        EXPECT_EQ(inlineStep.eeCycles, general.eeCycles);
        EXPECT_EQ(inlineStep.remainder, general.remainder);
        EXPECT_EQ(inlineStep.sliceEnd, general.sliceEnd);
        EXPECT_EQ(inlineStep.iopCycles, general.iopCycles);
        EXPECT_EQ(inlineStep.iopGathered, general.iopGathered);
        EXPECT_EQ(inlineStep.spuTicks, general.spuTicks);
        EXPECT_GT(inlineStep.spuTicks, 8u);  // the IOP ran, mostly by its clock-only run
        for (int t = 0; t < kEeTimerCount; ++t) EXPECT_EQ(inlineStep.timerCounts[t], general.timerCounts[t]) << t;
        EXPECT_EQ(inlineStep.yieldTicks, general.yieldTicks);
        EXPECT_EQ(inlineStep.grant, general.grant);
    }
}

}  // namespace
}  // namespace kernel_test
