// EE timers: compare, overflow and ZRET, the clocks, the split property and the exactness of
// cyclesToNextTimerEvent.
#include <random>

#include "memory_fixture.h"

namespace {
// Sets the timer fields directly instead of through writeIoRegister, so a mode with EQUF or OVFF
// set is stored as given. Zeroing remainder drops any part tick left by an earlier step.
void setTimer(PS2Memory& mem, int i, uint32_t mode, uint32_t count, uint32_t compare) {
    mem.timers[i].mode = mode;
    mem.timers[i].count = count;
    mem.timers[i].compare = compare;
    mem.timers[i].remainder = 0;
}
}  // namespace

TEST_F(MemoryTest, CompareEventOnceAndZret) {
    setTimer(mem, 0, 0x0180, 0, 100);  // CUE, CMPE, bus clock: two EE cycles per tick
    // 199 cycles make 99 whole ticks, and the odd cycle stays in remainder. The single cycle of
    // the next call completes tick 100. The result is a bit mask with one bit per timer, so 1
    // means timer 0.
    EXPECT_EQ(mem.advanceTimers(199), 0u);
    EXPECT_EQ(mem.timers[0].count, 99u);
    EXPECT_EQ(mem.advanceTimers(1), 1u);
    EXPECT_EQ(mem.timers[0].count, 100u);
    EXPECT_TRUE(mem.timers[0].mode & 0x400);
    // 0x20000 cycles are 0x10000 ticks, one full turn of the 16-bit counter, so the count meets
    // 100 again. With the flag still up, that match raises nothing.
    EXPECT_EQ(mem.advanceTimers(0x20000), 0u);  // EQUF still set: nothing more
    mem.writeIoRegister(0x10000010, mem.timers[0].mode);  // writing EQUF as 1 clears it
    EXPECT_FALSE(mem.timers[0].mode & 0x400);

    setTimer(mem, 0, 0x01C0, 0, 100);  // with ZRET
    // 125 ticks: the count returns to 0 at 100 and the other 25 ticks follow.
    EXPECT_EQ(mem.advanceTimers(250), 1u);
    EXPECT_EQ(mem.timers[0].count, 25u);
}

TEST_F(MemoryTest, OverflowAndStoppedTimers) {
    setTimer(mem, 2, 0x0280, 0xFFF0, 0);  // CUE, OVFE
    setTimer(mem, 3, 0x0300, 0, 10);      // no CUE: does not count
    EXPECT_EQ(mem.advanceTimers(2 * 16), 1u << 2);
    EXPECT_EQ(mem.timers[2].count, 0u);
    EXPECT_TRUE(mem.timers[2].mode & 0x800);
    EXPECT_EQ(mem.timers[3].count, 0u);
    // ZRET with the compare value before the overflow point never overflows.
    setTimer(mem, 1, 0x02C0, 0, 0x100);
    // Timer 2 is still running and wraps here too, but its overflow flag is already set, so it
    // adds no bit to the result.
    EXPECT_EQ(mem.advanceTimers(2 * 0x20000), 0u);
    EXPECT_EQ(mem.advanceTimers(0), 0u);
}

TEST_F(MemoryTest, HblankClockExactOverAnySplit) {
    setTimer(mem, 0, 0x0083, 0, 0);
    mem.advanceTimers(294912000);
    PS2Memory other;
    ASSERT_TRUE(other.initialize());
    setTimer(other, 0, 0x0083, 0, 0);
    // 294912000 is exactly 288000 steps of 1024. Each step is far shorter than one hblank (about
    // 18743 cycles), so the count moves only because remainder carries the fraction across calls.
    for (uint64_t done = 0; done < 294912000; done += 1024) other.advanceTimers(1024);
    EXPECT_EQ(mem.timers[0].count, 15734u);
    EXPECT_EQ(other.timers[0].count, mem.timers[0].count);
    EXPECT_EQ(other.timers[0].remainder, mem.timers[0].remainder);
}

TEST(EeTimerArithmetic, AnySplitGivesTheSameState) {
    std::mt19937_64 rng(1234);
    for (int round = 0; round < 300; ++round) {
        EeTimer base;
        // CUE is always set; clock select, ZRET, CMPE and OVFE are random. Both flags start clear,
        // so an event can be raised.
        base.mode = 0x80 | (rng() & 0x3) | (rng() & 0x40) | (rng() & 0x300);
        base.count = rng() & 0xFFFF;
        base.compare = rng() & 0xFFFF;
        const uint64_t total = rng() % 3000000000ull;
        EeTimer whole = base;
        // The elapsed time is passed as whole seconds and the cycles left over.
        const bool wholeRaised = advanceEeTimer(whole, total / kEeClockHz, total % kEeClockHz);
        EeTimer split = base;
        bool splitRaised = false;
        for (uint64_t left = total; left != 0;) {
            // The step is at least 1, so the loop ends, and it can exceed one second, so the
            // seconds argument is exercised too.
            const uint64_t step = std::min<uint64_t>(left, 1 + rng() % 500000000);
            // The |= operator evaluates the call every time; a short-circuiting || would stop
            // advancing the timer after the first event.
            splitRaised |= advanceEeTimer(split, step / kEeClockHz, step % kEeClockHz);
            left -= step;
        }
        EXPECT_EQ(split.count, whole.count) << round;
        EXPECT_EQ(split.remainder, whole.remainder) << round;
        EXPECT_EQ(split.mode, whole.mode) << round;
        EXPECT_EQ(splitRaised, wholeRaised) << round;
    }
}

TEST(EeTimerArithmetic, CyclesToEventIsExact) {
    std::mt19937_64 rng(99);
    int checked = 0;
    for (int round = 0; round < 2000; ++round) {
        EeTimer t;
        t.mode = 0x80 | (rng() & 0x3) | (rng() & 0x40) | (rng() & 0x300);
        t.count = rng() & 0xFFFF;
        t.compare = rng() & 0xFFFF;
        // A random part tick checks that the prediction counts from the middle of a tick.
        t.remainder = rng() % kEeClockHz;
        const uint64_t cycles = eeTimerCyclesToEvent(t);
        // With neither CMPE nor OVFE set, about a quarter of the rounds, there is no event to
        // predict.
        if (cycles == kNoTimerEvent) continue;
        ++checked;
        EeTimer before = t;
        if (cycles > 1) {
            const uint64_t n = cycles - 1;
            // One cycle short of the prediction must raise nothing; the full count, run on a fresh
            // copy, must raise.
            EXPECT_FALSE(advanceEeTimer(before, n / kEeClockHz, n % kEeClockHz)) << round;
        }
        EeTimer at = t;
        EXPECT_TRUE(advanceEeTimer(at, cycles / kEeClockHz, cycles % kEeClockHz)) << round;
    }
    // Guards against a pass in which nearly every round was skipped.
    EXPECT_GT(checked, 1000);
}

TEST_F(MemoryTest, CyclesToNextTimerEvent) {
    EXPECT_EQ(mem.cyclesToNextTimerEvent(), kNoTimerEvent);
    setTimer(mem, 1, 0x0280, 0, 0);
    // 0x10000 ticks to the overflow at two cycles each.
    EXPECT_EQ(mem.cyclesToNextTimerEvent(), 131072u);
    setTimer(mem, 3, 0x0180, 0, 10);  // an earlier compare on another timer
    // The nearest event wins: 10 ticks are 20 cycles, well before 131072.
    EXPECT_EQ(mem.cyclesToNextTimerEvent(), 20u);
}

TEST_F(MemoryTest, AdvanceClearsTheGifFifoCount) {
    mem.advanceTimers(5);
    EXPECT_EQ(mem.ioRegisters.count(0x10003020), 0u);
    mem.ioRegisterSlot(0x10003020) = 0x1F000005;
    // Zero cycles leave the FIFO count alone; one cycle clears bits 24-28 and keeps the low bits.
    mem.advanceTimers(0);
    EXPECT_EQ(mem.peekIoRegister(0x10003020), 0x1F000005u);
    mem.advanceTimers(1);
    EXPECT_EQ(mem.peekIoRegister(0x10003020), 0x00000005u);
}
