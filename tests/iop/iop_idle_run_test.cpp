// The EE's accounting step feeds the IOP through advanceEeWithoutWork (gather, or a run that only
// moves the clock) and takes the general advanceEe only when that refuses. Fed the same uneven
// steps, that pair must leave the IOP, after every step, exactly as advanceEe alone leaves it,
// also when an interrupt or a CD callback falls due inside the span of a later run.
#include <gtest/gtest.h>

#include <ostream>

#include "audio/audio_ring.h"
#include "iop/iop_emulator_impl.h"
#include "kernel/game_clock.h"
#include "iop_test_host.h"

using namespace vexa::iop::detail;
using namespace iop_test;

namespace {

constexpr uint64_t kDue = 2'900;  // IOP cycles: inside the sixth run's span (runs every 512)

struct Seen {
    uint64_t cycles = 0, remainder = 0;
    size_t interrupts = 0, callbacks = 0;
    uint32_t spuTicks = 0;
    bool operator==(const Seen&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Seen& s) {
        return out << "cycles " << s.cycles << " remainder " << s.remainder << " interrupts " << s.interrupts
                   << " callbacks " << s.callbacks << " SPU2 ticks " << s.spuTicks;
    }
};

struct Iop {
    TestHost host;
    IopEmulator emulator{host};
    IopEmulator::Impl& iop = emulator.impl();
    Spu2& spu = iop.memory.spu2();

    explicit Iop(int queued) {
        spu.clockNs = [] { return int64_t{0}; };  // the SPU2's pacing off the wall clock
        // The IOP kernel knows its idle terms, as earlier runs would have taught it, so that only
        // the queued item stands between a run and the clock-only form.
        EXPECT_TRUE(iop.kernel.idleBefore(kDue));
        if (queued == 1) iop.raiseInterrupt(3, kDue);
        if (queued == 2) iop.queueCdCallback(kDue, {});
    }
    Seen seen() const {
        return {iop.cycles, iop.eeCycleRemainder, iop.pendingInterrupts.size(), iop.cdCallbacks.size(),
                spu.tickCalls};
    }
};

TEST(IopIdleRunTest, WithoutWorkThenGeneralLeavesWhatTheGeneralAdvanceLeaves) {
    const char* names[] = {"nothing queued", "an interrupt falls due", "a CD callback falls due"};
    for (int queued = 0; queued < 3; ++queued) {
        SCOPED_TRACE(names[queued]);
        Iop fast(queued), stepping(queued);
        int clockOnlyRuns = 0;
        for (int step = 0; step < 200; ++step) {
            const uint64_t cycles = 1024 + (step * 37) % 61;  // steps end past 1,024, unevenly
            const uint64_t before = fast.iop.cycles;
            if (fast.iop.advanceEeWithoutWork(cycles, fast.spu)) clockOnlyRuns += fast.iop.cycles != before;
            else fast.iop.advanceEe(cycles);
            stepping.iop.advanceEe(cycles);
            ASSERT_EQ(fast.seen(), stepping.seen()) << "after step " << step;
        }
        EXPECT_GT(clockOnlyRuns, 20);            // the fast form did skip runs
        EXPECT_EQ(fast.seen().interrupts, 0u);   // what was queued was delivered
        EXPECT_EQ(fast.seen().callbacks, 0u);
    }
}

// The EE idling, or waiting for the disc, feeds the IOP one large run about every 8 ms, far from
// the 16 runs an SPU2 acting tick waits for: the ticks act by the clock instead, and a second of
// such runs makes a second of sound without skipping any (the first acting tick, in wall-clock
// mode, skips half its lead).
TEST(IopIdleRunTest, SeldomRunsStillMakeTheSoundOfRealTime) {
    Iop iop(0);
    int64_t now = 1'000'000'000;
    GuestTimebase noGameClock;
    iop.spu.clockNs = [&] { return now; };
    iop.spu.timebase = &noGameClock;
    const uint64_t skipped = spu2PacingCounters().skippedSamples;
    uint64_t made = 0;
    for (int run = 0; run < 136; ++run) {  // the first 16 runs: up to the first acting tick
        if (run == 16) made = spu2SamplesProduced.load();
        now += 8'333'333;
        const uint64_t eeCycles = 2'457'600;  // half a vblank of EE cycles
        if (!iop.iop.advanceEeWithoutWork(eeCycles, iop.spu)) iop.iop.advanceEe(eeCycles);
    }
    made = spu2SamplesProduced.load() - made;
    EXPECT_GE(made, 47'000u);
    EXPECT_LE(made, 49'000u);
    EXPECT_EQ(spu2PacingCounters().skippedSamples - skipped, 2400u);
}

}  // namespace
