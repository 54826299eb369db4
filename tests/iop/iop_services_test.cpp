// The IOP kernel, C library, timer and vblank handlers, called as the import binding calls them:
// a context with a0..a3 set, the answer in v0.
#include <gtest/gtest.h>

#include "iop/iop_hle_libraries.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "tests/iop/iop_test_host.h"

namespace {

using namespace vexa::iop::detail;

// Registers 4 to 7 are a0 to a3, and register 29 is the stack pointer, set near the top of the 2
// MB of RAM. Each call gives a fresh context, so nothing carries over from one handler call to the
// next.
IopCpuState args(uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    IopCpuState c;
    c.r[4] = a0;
    c.r[5] = a1;
    c.r[6] = a2;
    c.r[7] = a3;
    c.r[29] = 0x1FF000;
    return c;
}

// No guest instruction runs in these tests. They play the emulator's part themselves: scheduleNext
// picks a thread, a handler is called on that thread's context, and onThreadStopped ends the
// slice. Time moves when a test changes now or passes another cycle to the scheduler.
class IopKernelTest : public ::testing::Test {
protected:
    IopMemory memory;
    IopKernel kernel{memory};
    uint64_t now = 1000;

    // Makes the call from a context that belongs to no thread. Calls that act on the caller, such
    // as SleepThread, go through asCurrent instead.
    uint32_t thread(uint16_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0) {
        IopCpuState c = args(a0, a1, a2);
        EXPECT_TRUE(kernel.handleThreadman(fn, c, now));
        return c.r[2];
    }
    uint32_t sema(uint16_t fn, uint32_t a0 = 0, uint32_t a1 = 0) {
        IopCpuState c = args(a0, a1);
        EXPECT_TRUE(kernel.handleThsemap(fn, c));
        return c.r[2];
    }
    // A thread created and started with the given priority; its entry is never run here.
    uint32_t started(uint32_t priority, uint32_t stackSize = 0x400) {
        // The parameter block at 0x100 is overwritten by each call. Word 2 is the entry, word 3
        // the stack size and word 4 the priority. Function 4 creates the thread dormant, and
        // function 6 makes it ready.
        const uint32_t p = 0x100;
        const uint32_t words[5] = {0, 0, 0x4000, stackSize, priority};
        memory.writeBlock(p, words, sizeof words);
        const uint32_t id = thread(4, p);
        thread(6, id, 0);
        return id;
    }
    // Runs `fn` as if the current thread made the call in its slice; answers v0.
    uint32_t asCurrent(uint32_t id, const std::function<uint32_t(IopCpuState&)>& fn) {
        // Stopping a slice does not make a ready thread less urgent, so the wanted thread has to
        // be the scheduler's choice. Tests with several threads therefore block the more urgent
        // one before they ask for the next.
        IopThread* t = nullptr;
        while ((t = kernel.scheduleNext(now)) && t->id != id) kernel.onThreadStopped(*t, kIopThreadReturnSentinel);
        EXPECT_NE(t, nullptr);
        // The handler gets the context inside the thread record, not a copy, so a v0 written later
        // by a wakeup or a deletion shows up there too.
        const uint32_t r = fn(t->context);
        kernel.onThreadStopped(*t, kIopThreadReturnSentinel);
        return r;
    }
};

// A stack size of 0 becomes 256 and a priority of 0 becomes 1. The heap block is 64 bytes larger
// than the stack, 320 in all, but the starting stack pointer is worked out from the 256: stack +
// 240.
TEST_F(IopKernelTest, CreationClampsStackAndPriorityAndStartSetsTheStack) {
    const uint32_t words[5] = {0, 0, 0x4000, 0, 0};
    memory.writeBlock(0x100, words, sizeof words);
    const uint32_t id = thread(4, 0x100);
    const IopThread* t = kernel.thread(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->stackSize, 256u);
    EXPECT_EQ(t->currentPriority, 1u);
    EXPECT_EQ(memory.findBlock(t->stack)->size, 320u);
    EXPECT_EQ(t->state, IopThreadState::Dormant);
    thread(6, id, 0x55);
    EXPECT_EQ(t->context.r[29], t->stack + 256 - 16);
    EXPECT_EQ(t->context.r[4], 0x55u);
    // With this return address, an entry function that simply returns arrives at the sentinel
    // instead of running on into unrelated memory.
    EXPECT_EQ(t->context.r[31], kIopThreadReturnSentinel);
    EXPECT_EQ(t->state, IopThreadState::Ready);
    // Deleting an id that was never given out answers -1.
    EXPECT_EQ(thread(5, 99), 0xFFFFFFFFu);
}

TEST_F(IopKernelTest, SchedulingTakesTheMostUrgentThenTheSmallerId) {
    // A smaller number is more urgent, so c runs first although it was created last.
    const uint32_t a = started(32), b = started(32), c = started(20);
    EXPECT_EQ(kernel.scheduleNext(now)->id, c);
    kernel.onThreadStopped(*kernel.current(), kIopThreadReturnSentinel);
    // Without this change c would be picked again, since it is still ready. At 50 it falls behind
    // a and b, which are equal at 32, and the smaller id decides between them.
    thread(14, c, 50);  // ChangeThreadPriority
    for (int i = 0; i < 2; ++i) {  // a yield does not rotate equals
        IopThread* t = kernel.scheduleNext(now);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->id, a);
        IopCpuState& ctx = t->context;
        EXPECT_TRUE(kernel.handleThreadman(16, ctx, now));
        EXPECT_TRUE(ctx.yield);
        kernel.onThreadStopped(*t, kIopThreadReturnSentinel);
    }
    (void)b;
}

TEST_F(IopKernelTest, SleepWakeupAndDelays) {
    const uint32_t id = started(10);
    thread(25, id);  // WakeupThread while not sleeping: counted
    // The earlier wakeup left a count of 1. SleepThread uses it up and returns without blocking,
    // so the thread is still ready and the count is back at 0.
    asCurrent(id, [&](IopCpuState& c) { return kernel.handleThreadman(24, c, now), c.r[2]; });
    EXPECT_EQ(kernel.thread(id)->state, IopThreadState::Ready);  // the count was used instead
    EXPECT_EQ(kernel.thread(id)->wakeupCount, 0);

    now = 5000;
    asCurrent(id, [&](IopCpuState& c) {
        c.r[4] = 1000;  // microseconds
        kernel.handleThreadman(33, c, now);
        return 0u;
    });
    EXPECT_EQ(kernel.thread(id)->state, IopThreadState::Delay);
    // The IOP clock runs at 36.864 cycles per microsecond, so 1000 microseconds are 36,864 cycles.
    // The thread is not runnable one cycle before its wake cycle and is runnable exactly on it.
    EXPECT_EQ(kernel.nextWakeCycle(UINT64_MAX), 5000u + 36864u);
    EXPECT_EQ(kernel.scheduleNext(5000 + 36863), nullptr);
    EXPECT_EQ(kernel.scheduleNext(5000 + 36864)->id, id);
}

// idleBefore keeps its answer between changes: each change below comes after an answer was
// given, and the next answer follows it.
TEST_F(IopKernelTest, IdleBeforeFollowsEveryThreadChange) {
    EXPECT_TRUE(kernel.idleBefore(UINT64_MAX));  // no thread
    const uint32_t id = started(10);
    EXPECT_FALSE(kernel.idleBefore(1));  // ready
    // SleepThread blocks this time, as no wakeup has been counted. With its one thread asleep and
    // no deadline set, the kernel is idle however far ahead the question reaches.
    asCurrent(id, [&](IopCpuState& c) { return kernel.handleThreadman(24, c, now), 0u; });  // SleepThread
    EXPECT_TRUE(kernel.idleBefore(UINT64_MAX));
    thread(25, id);  // WakeupThread
    EXPECT_FALSE(kernel.idleBefore(1));

    now = 5000;
    asCurrent(id, [&](IopCpuState& c) {
        c.r[4] = 1000;  // DelayThread, microseconds
        kernel.handleThreadman(33, c, now);
        return 0u;
    });
    // The limit itself is excluded: a thread that wakes at cycle 41,864 leaves the kernel idle
    // before 41,864 but not before 41,865.
    EXPECT_TRUE(kernel.idleBefore(5000 + 36864));
    EXPECT_FALSE(kernel.idleBefore(5000 + 36865));
    // The delay ends inside scheduleNext, which is another change the remembered answer has to
    // follow. Ending the slice leaves the thread ready.
    ASSERT_NE(kernel.scheduleNext(5000 + 36864), nullptr);  // woken and running
    kernel.onThreadStopped(*kernel.current(), kIopThreadReturnSentinel);
    EXPECT_FALSE(kernel.idleBefore(1));

    const uint32_t params[4] = {0, 0, 0, 0};
    memory.writeBlock(0x300, params, sizeof params);
    const uint32_t s = sema(4, 0x300);
    asCurrent(id, [&](IopCpuState& c) {
        c.r[4] = s;  // WaitSema at count 0
        kernel.handleThsemap(8, c);
        return 0u;
    });
    EXPECT_TRUE(kernel.idleBefore(UINT64_MAX));
    sema(6, s);  // SignalSema wakes it
    EXPECT_FALSE(kernel.idleBefore(1));
    asCurrent(id, [&](IopCpuState& c) { return kernel.handleThreadman(24, c, now), 0u; });
    EXPECT_TRUE(kernel.idleBefore(UINT64_MAX));
    // The first thread is asleep, so it is the new thread alone that ends the idle state.
    const uint32_t other = started(20);  // a new thread
    EXPECT_FALSE(kernel.idleBefore(1));
    (void)other;
}

// One second is 36,864,000 cycles, stored as a low and a high word. The way back splits a clock
// into seconds and microseconds and rounds down: the 37 cycles left over from 36,864,037 are
// slightly more than one microsecond and give 1. The high word at 0x204 is still the 0 from the
// first conversion.
TEST_F(IopKernelTest, SystemClockConversions) {
    thread(39, 1000000, 0x200);
    EXPECT_EQ(memory.read32(0x200), 36864000u);
    EXPECT_EQ(memory.read32(0x204), 0u);
    memory.write32(0x200, 36864037);
    thread(40, 0x200, 0x210, 0x214);
    EXPECT_EQ(memory.read32(0x210), 1u);
    EXPECT_EQ(memory.read32(0x214), 1u);
}

TEST_F(IopKernelTest, SemaphoresWakeTheMostUrgentWaiter) {
    const uint32_t params[4] = {0, 0, 0, 0};
    memory.writeBlock(0x300, params, sizeof params);
    const uint32_t s = sema(4, 0x300);
    // The maximum of 0 in the parameters is raised to 1.
    EXPECT_EQ(kernel.semaphore(s)->maxCount, 1);
    EXPECT_EQ(sema(9, s), static_cast<uint32_t>(-419));  // PollSema at count 0
    // There is no thread to block here, so WaitSema on an empty semaphore fails with the same -419
    // as PollSema.
    IopCpuState outside = args(s);
    EXPECT_TRUE(kernel.handleThsemap(8, outside));
    EXPECT_EQ(outside.r[2], static_cast<uint32_t>(-419));  // WaitSema with no current thread

    const uint32_t low = started(40), high = started(20);
    // The more urgent thread has to block first; while it is ready, the scheduler would not choose
    // the other.
    for (uint32_t id : {high, low})
        asCurrent(id, [&](IopCpuState& c) {
            c.r[4] = s;
            kernel.handleThsemap(8, c);
            EXPECT_TRUE(c.yield);
            return 0u;
        });
    EXPECT_EQ(kernel.thread(low)->state, IopThreadState::Sema);
    // The signal goes straight to the waiter, which is why the count is still 0 afterwards.
    sema(6, s);
    EXPECT_EQ(kernel.thread(high)->state, IopThreadState::Ready);
    EXPECT_EQ(kernel.thread(low)->state, IopThreadState::Sema);
    EXPECT_EQ(kernel.semaphore(s)->count, 0);
    // The status block goes to 0x400. The initial count is at offset 8 and the number of waiting
    // threads at offset 20.
    sema(11, s, 0x400);
    EXPECT_EQ(memory.read32(0x408), 0u);   // initial count is not kept
    EXPECT_EQ(memory.read32(0x414), 1u);   // one waiter left
    sema(5, s);  // delete: the waiter is released with -1
    EXPECT_EQ(kernel.thread(low)->state, IopThreadState::Ready);
    EXPECT_EQ(kernel.thread(low)->context.r[2], 0xFFFFFFFFu);
    EXPECT_EQ(sema(6, s), 0xFFFFFFFFu);
    IopCpuState c = args();
    // A function number the handler does not serve is reported by its return value, not through
    // v0.
    EXPECT_FALSE(kernel.handleThsemap(10, c));
}

// Both threads wait for the pattern 3, and one set call could satisfy both. Waiters are tried one
// after another: the first gets its result, 3, and clears the bits, so the second is tested
// against 0 and keeps waiting.
TEST_F(IopKernelTest, EventFlagsWakeInIdOrderAndClearOnRequest) {
    const uint32_t flag = kernel.createEventFlag(0, 0, 0);
    const uint32_t first = started(30), second = started(30);
    for (uint32_t id : {first, second})
        asCurrent(id, [&](IopCpuState& c) {
            c.r[4] = flag;
            c.r[5] = 3;
            c.r[6] = id == first ? 0x10 : 0;  // the first clears the bits when woken
            // Each thread gets its own result word, so the address shows which wait was answered.
            c.r[7] = 0x500 + 4 * id;
            kernel.handleThevent(10, c);
            return 0u;
        });
    EXPECT_TRUE(kernel.setEventFlagBits(flag, 3));
    EXPECT_EQ(kernel.thread(first)->state, IopThreadState::Ready);
    EXPECT_EQ(memory.read32(0x500 + 4 * first), 3u);
    EXPECT_EQ(kernel.thread(second)->state, IopThreadState::EventFlag);
    EXPECT_EQ(kernel.eventFlag(flag)->bits, 0u);

    IopCpuState poll = args(flag, 0, 0, 0);  // a pattern of 0 never holds
    // Bit 0 stays set for both polls. A pattern of 0 fails even so, and the second waiter is not
    // woken because it needs both bits of 3. Pattern 5 asks for bits 0 and 2 and succeeds in the
    // any mode through bit 0 alone.
    kernel.setEventFlagBits(flag, 1);
    EXPECT_TRUE(kernel.handleThevent(11, poll));
    EXPECT_EQ(poll.r[2], static_cast<uint32_t>(-418));
    IopCpuState any = args(flag, 5, 1, 0);  // mode bit 0: any bit
    EXPECT_TRUE(kernel.handleThevent(11, any));
    EXPECT_EQ(any.r[2], 0u);
    EXPECT_FALSE(kernel.setEventFlagBits(999, 1));
}

TEST_F(IopKernelTest, DeletingTheRunningThreadWaitsForTheEndOfItsSlice) {
    const uint32_t id = started(10);
    IopThread* t = kernel.scheduleNext(now);
    ASSERT_EQ(t->id, id);
    // Read now, because the record is gone by the time the stack's heap block is checked.
    const uint32_t stack = t->stack;
    IopCpuState& c = t->context;  // the slice's context lives in the thread record
    c.r[4] = id;
    // The call answers 0 at once, but the record has to outlive it: c refers into that record, and
    // v0 is written there. onThreadStopped then frees the record and the stack together.
    EXPECT_TRUE(kernel.handleThreadman(5, c, now));
    EXPECT_EQ(c.r[2], 0u);
    EXPECT_NE(kernel.thread(id), nullptr);  // still there while its slice runs
    c.r[8] = 1;  // the context stays usable
    kernel.onThreadStopped(*t, kIopThreadReturnSentinel);
    EXPECT_EQ(kernel.thread(id), nullptr);
    EXPECT_FALSE(memory.findBlock(stack).has_value());
}

// --- sysclib strtol / strtoul with the IOP's 32-bit long ---

TEST(IopSysclib, StrtolAndStrtoulUse32BitLong) {
    // The consumed count runs from the start of the text and includes leading blanks and the sign,
    // so "  -42xyz" gives 2 + 1 + 2 = 5. Text without a number consumes nothing. On overflow the
    // digits are still consumed to the end, 20 of them in the longest case. For strtoul a minus
    // sign negates modulo 2^32: 4294967296 - 2147483649 = 2147483647, or 0x7FFFFFFF.
    struct Case {
        const char* text;
        uint32_t base;
        uint32_t strtol, strtoul, consumed;
    } cases[] = {
        {"123", 10, 123, 123, 3},
        {"  -42xyz", 10, static_cast<uint32_t>(-42), static_cast<uint32_t>(-42), 5},
        {"2147483647", 10, 0x7FFFFFFF, 0x7FFFFFFF, 10},
        {"2147483648", 10, 0x7FFFFFFF, 0x80000000, 10},          // strtol saturates at LONG_MAX
        {"-2147483648", 10, 0x80000000, 0x80000000, 11},
        {"-2147483649", 10, 0x80000000, 0x7FFFFFFF, 11},         // LONG_MIN; strtoul wraps
        {"4294967295", 10, 0x7FFFFFFF, 0xFFFFFFFF, 10},
        {"4294967296", 10, 0x7FFFFFFF, 0xFFFFFFFF, 10},          // ULONG_MAX on overflow
        {"99999999999999999999", 10, 0x7FFFFFFF, 0xFFFFFFFF, 20},
        {"0x1F", 0, 31, 31, 4},
        {"0x", 16, 0, 0, 1},                                     // just the 0
        {"017", 0, 15, 15, 3},
        {"zz", 36, 1295, 1295, 2},
        {"xyz", 10, 0, 0, 0},
        {"12", 1, 0, 0, 0},                                      // base 1 is no base
    };
    for (const Case& k : cases) {
        // The start value of 99 shows that the count is written even when nothing is consumed.
        uint32_t consumed = 99;
        EXPECT_EQ(static_cast<uint32_t>(iopStrtol(k.text, k.base, consumed)), k.strtol) << k.text;
        EXPECT_EQ(consumed, k.consumed) << k.text;
        EXPECT_EQ(iopStrtoul(k.text, k.base, consumed), k.strtoul) << k.text;
    }
}

TEST(IopSysclib, StringAndMemoryFunctionsStayBounded) {
    IopMemory m;
    // Answers v0 of the call, or 0xBAD when the function is not served. The 0x99 put into v0
    // beforehand keeps a handler that forgets its answer from passing as one that answered 0.
    const auto run = [&](uint16_t fn, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
        IopCpuState c = args(a0, a1, a2);
        c.r[2] = 0x99;
        const bool served = handleSysclibImport(m, fn, c);
        return served ? c.r[2] : 0xBAD;
    };
    m.writeBlock(0x1000, "hello", 6);
    EXPECT_EQ(run(21, 0x1000, 0), 0x1005u);  // strchr of NUL finds the terminator
    EXPECT_EQ(run(27, 0x1000), 5u);
    // Function 5 answers its second argument, except that 0 turns into 1.
    EXPECT_EQ(run(5, 0, 0), 1u);
    EXPECT_EQ(run(5, 0, 7), 7u);
    EXPECT_EQ(run(39, 0), 0xBADu);  // not served
    // The 0xEE bytes after the NUL would show up in the copy if strncpy went on reading the source
    // past its end. Instead, bytes 2 to 4 of the five must be NUL.
    m.writeBlock(0x2000, "ab\0\xEE\xEE\xEE", 6);
    EXPECT_EQ(run(30, 0x3000, 0x2000, 5), 0x3000u);  // strncpy fills with NULs
    for (uint32_t i = 2; i < 5; ++i) EXPECT_EQ(m.read8(0x3000 + i), 0u);
    EXPECT_EQ(run(28, 0x1000, 0x2000, 0), 0x1000u);  // strncat of 0 characters
    EXPECT_EQ(m.read8(0x1005), 0u);
    // A guest count of 4 GB is refused rather than run byte by byte across the bus.
    EXPECT_EQ(run(14, 0x1000, 'x', 0xFFFFFFFF), 0x1000u);
    // The refused fill still answers its destination as usual, but not even the first byte has
    // changed. The copy below behaves the same way, and the comparison answers 0.
    EXPECT_EQ(m.read8(0x1000), 'h');
    EXPECT_EQ(run(12, 0x4000, 0x1000, 0xFFFFFFFF), 0x4000u);
    EXPECT_EQ(run(11, 0x1000, 0x2000, 0xFFFFFFFF), 0u);
    m.writeBlock(0x1100, "-0x10", 6);
    // Base 0 takes the base from the prefix, here hexadecimal after the sign. The end pointer
    // stored at 0x1200 is 0x1100 plus the five characters consumed.
    EXPECT_EQ(run(36, 0x1100, 0x1200, 0), static_cast<uint32_t>(-16));
    EXPECT_EQ(m.read32(0x1200), 0x1105u);
}

// --- timers and vblank ---

TEST(IopTimers, AllocationOrderCountsAndCompareEvents) {
    IopTimerBank bank;
    resetTimerBank(bank);
    const auto call = [&](uint16_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                          uint64_t now = 0) {
        IopCpuState c = args(a0, a1, a2, a3);
        EXPECT_TRUE(handleTimrmanImport(bank, fn, c, now));
        return c.r[2];
    };
    // The arguments are source, width in bits and highest prescale. The 16-bit request gets timer
    // 2. The 32-bit requests with prescale 256 get timer 5, then timer 4, and the next one finds
    // nothing left and answers -150.
    EXPECT_EQ(call(4, 1, 16, 1), timerIdFor(2));
    EXPECT_EQ(call(4, 1, 32, 256), timerIdFor(5));
    EXPECT_EQ(call(4, 1, 32, 256), timerIdFor(4));
    EXPECT_EQ(call(4, 1, 32, 256), static_cast<uint32_t>(-150));
    const uint32_t t2 = timerIdFor(2);
    // Timer 2 is 16 bits wide, so 0x12345 is cut to 0x2345.
    call(9, t2, 0x12345);
    EXPECT_EQ(call(10, t2), 0x2345u);
    EXPECT_EQ(call(10, 0x12345678), static_cast<uint32_t>(-151));

    // Source 4 (15,734 ticks per second), prescale 1: one tick takes ceil(36,864,000 / 15,734).
    IopHardTimer t;
    t.source = 4;
    EXPECT_EQ(timerTicksToCycles(t, 1), 2343u);
    // A 32-bit count from cycles far beyond 32 bits of product stays exact.
    IopHardTimer fast = bank.timers[5];
    fast.running = 1;
    fast.prescale = 1;
    // One hundred seconds of the IOP clock are 3,686,400,000 counts, which fit into 32 bits but
    // not into a signed 32-bit value.
    EXPECT_EQ(timerCurrentCount(fast, 36864000ull * 100), static_cast<uint32_t>(36864000ull * 100));
    call(13, 8, 0xF);
    EXPECT_EQ(bank.nibbles, 0xFu);  // field 8 is field 0
}

TEST(IopVblank, WaitsFollowThePeriod) {
    IopMemory memory;
    IopKernel kernel(memory);
    // A thread made by this direct call is ready at once; the first scheduleNext below already
    // picks it.
    const uint32_t id = kernel.createThread(0x4000, 0, 0, 0x400);
    const IopVblankTiming ntsc;  // 615,014 cycles
    // Makes one vblank call in the thread's slice and answers the cycle at which the thread will
    // wake. It then schedules once at that cycle, which ends the delay. Otherwise the next call,
    // whose time may lie earlier, would find no thread to run.
    const auto waitUntil = [&](const IopVblankTiming& timing, uint16_t fn, uint64_t now) {
        IopThread* t = kernel.scheduleNext(now);
        EXPECT_EQ(t->id, static_cast<uint32_t>(id));
        EXPECT_TRUE(handleVblankImport(kernel, timing, fn, t->context, now));
        const uint64_t wake = t->wakeCycle;
        kernel.onThreadStopped(*t, kIopThreadReturnSentinel);
        kernel.scheduleNext(wake);
        kernel.onThreadStopped(*kernel.current(), kIopThreadReturnSentinel);
        return wake;
    };
    // A wait for the start made exactly on a start goes on to the next one: 2 x 615,014 =
    // 1,230,028.
    EXPECT_EQ(waitUntil(ntsc, 4, 615014), 1230028u);
    // The end comes 38,438 cycles into each period, a sixteenth of 615,014 rounded down. At
    // 615,014 the end of that period is still ahead, at 653,452; at cycle 10 it is the one at
    // 38,438.
    EXPECT_EQ(waitUntil(ntsc, 5, 615014), 653452u);
    EXPECT_EQ(waitUntil(ntsc, 5, 10), 38438u);
    // 20,000 microseconds x 36.864 cycles give 737,280.
    const IopVblankTiming pal = iopVblankTimingForMicroseconds(20000);
    EXPECT_EQ(pal.period, 737280u);
    EXPECT_EQ(waitUntil(pal, 6, 1), 737280u);
}

}  // namespace

// --- intrman and ioman device drivers, with guest handlers ---

namespace {

// Unlike the kernel fixture, this one holds a whole emulator, because the handlers and drivers
// registered here are guest code that has to be executed. The handlers under test get iop as their
// last argument for that purpose.
class IopDriverTest : public ::testing::Test {
protected:
    iop_test::TestHost host;
    IopEmulator emulator{host};
    IopEmulator::Impl& iop = emulator.impl();
    uint32_t intrman(uint16_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        IopCpuState c = args(a0, a1, a2, a3);
        EXPECT_TRUE(handleIntrmanImport(iop.interruptTable, iop.memory, fn, c, iop));
        return c.r[2];
    }
    uint32_t ioman(uint16_t fn, uint32_t a0) {
        IopCpuState c = args(a0);
        EXPECT_TRUE(handleIomanImport(iop.devices, iop.memory, fn, c, iop));
        return c.r[2];
    }
};

TEST_F(IopDriverTest, InterruptsRunOnlyWhenEnabledAndLinesAbove31KeepTheMask) {
    // The handler stores its argument at 0x3000.
    iop_test::poke(iop, 0x1000, {iop_test::as::lui(8, 0), iop_test::as::sw(4, 8, 0x3000), iop_test::as::ret,
                                 iop_test::as::nop});
    intrman(4, 40, 0, 0x1000, 0x77);
    EXPECT_FALSE(dispatchIopInterrupt(iop.interruptTable, 40, iop));  // registered, not enabled
    const uint32_t mask = iop.memory.interruptMask();
    intrman(6, 40);
    EXPECT_EQ(iop.memory.interruptMask(), mask);
    EXPECT_TRUE(dispatchIopInterrupt(iop.interruptTable, 40, iop));
    EXPECT_EQ(iop.memory.read32(0x3000), 0x77u);
    intrman(6, 9);
    EXPECT_NE(iop.memory.interruptMask() & (1u << 9), 0u);
    // A marker value: the disable call with an address of 0 must leave it alone, and
    // CpuSuspendIntr then replaces it with the earlier interrupt state, 1.
    iop.memory.write32(0x3100, 0x5555);
    intrman(7, 9, 0);  // no address: nothing written
    EXPECT_EQ(iop.memory.read32(0x3100), 0x5555u);
    EXPECT_EQ(iop.memory.interruptMask() & (1u << 9), 0u);
    intrman(17, 0x3100);  // CpuSuspendIntr
    EXPECT_EQ(iop.memory.read32(0x3100), 1u);
    EXPECT_EQ(iop.memory.interruptControl(), 0u);
}

TEST_F(IopDriverTest, DeviceDriversInitAndAreLimitedToSixteen) {
    // init answers a0's word at +8: 0 or -5.
    iop_test::poke(iop, 0x1000, {iop_test::as::lw(2, 4, 8), iop_test::as::nop, iop_test::as::ret, iop_test::as::nop});
    iop.memory.write32(0x2000, 0x1000);  // operations: init
    iop.memory.write32(0x2004, 0);
    // Builds a device record at the given address: the name pointer at offset 0, the answer for
    // init at offset 8 and the operations table at offset 16. The name itself goes to offset 0x40,
    // so records 0x100 apart do not overlap.
    const auto device = [&](uint32_t at, const char* name, uint32_t answer) {
        iop.memory.writeBlock(at + 0x40, name, std::strlen(name) + 1);
        iop.memory.write32(at, at + 0x40);
        iop.memory.write32(at + 8, answer);
        iop.memory.write32(at + 16, 0x2000);
        return at;
    };
    // A driver whose init answers a negative value is not kept, so it does not use up one of the
    // sixteen places filled below.
    EXPECT_EQ(ioman(20, device(0x4000, "bad", static_cast<uint32_t>(-5))), 0xFFFFFFFFu);
    EXPECT_TRUE(iop.devices.drivers.empty());
    for (uint32_t i = 0; i < 16; ++i) {
        const std::string name = "dev" + std::to_string(i);
        EXPECT_EQ(ioman(20, device(0x5000 + 0x100 * i, name.c_str(), 0)), 0u);
    }
    // This init would answer 0, so it is the full table that refuses the driver.
    EXPECT_EQ(ioman(20, device(0x7000, "extra", 0)), 0xFFFFFFFFu);
    // Drivers are removed by name, and the five bytes include the NUL. A second removal finds no
    // such name and answers -1.
    iop.memory.writeBlock(0x8000, "dev3", 5);
    EXPECT_EQ(ioman(21, 0x8000), 0u);
    EXPECT_EQ(iop.devices.drivers.size(), 15u);
    EXPECT_EQ(ioman(21, 0x8000), 0xFFFFFFFFu);
}

}  // namespace

namespace {

TEST_F(IopDriverTest, CompareHandlersRestartOrStopTheirTimer) {
    // The handler counts its calls at 0x3000 and answers the word at 0x3004 as the next compare.
    namespace as = iop_test::as;
    iop_test::poke(iop, 0x1000, {as::lui(8, 0), as::lw(9, 8, 0x3000), as::lw(2, 8, 0x3004), as::addiu(9, 9, 1),
                                 as::sw(9, 8, 0x3000), as::ret, as::nop});
    iop.memory.write32(0x3004, 100);
    // Passes the emulator's own cycle count, so a timer started here and the deadlines met in
    // iop.advance share one time base.
    const auto timrman = [&](uint16_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        IopCpuState c = args(a0, a1, a2, a3);
        EXPECT_TRUE(handleTimrmanImport(iop.timers, fn, c, iop.cycles));
        return c.r[2];
    };
    const uint32_t id = timrman(4, 1, 32, 1);  // timer 5 comes first: the IOP clock, 32 bits
    ASSERT_EQ(id, timerIdFor(5));
    EXPECT_EQ(timrman(20, id, 50, 0x1000, 0), 0u);  // compare 50 with the handler
    // Source 1 with prescale 1 makes one count per IOP cycle, so the compare value of 50 falls due
    // 50 cycles after the start.
    EXPECT_EQ(timrman(22, id, 1, 0, 1), 0u);
    EXPECT_EQ(timrman(23, id), 0u);
    EXPECT_EQ(timrman(20, id, 50, 0x1000, 0), static_cast<uint32_t>(-156));  // running
    EXPECT_EQ(nextTimerDeadline(iop.timers, UINT64_MAX), iop.cycles + 50);
    // Sixty cycles pass the compare at 50 once. The handler's answer of 100 then counts from 0
    // again, so it is not reached in the 10 cycles left.
    iop.advance(60);
    EXPECT_EQ(iop.memory.read32(0x3000), 1u);
    EXPECT_EQ(timrman(12, id), 100u);  // restarted from 0 with the answered compare
    iop.memory.write32(0x3004, 0);
    // Long enough to reach the compare at 100. The handler now answers 0, so the timer does not
    // run on to a third call.
    iop.advance(200);
    EXPECT_EQ(iop.memory.read32(0x3000), 2u);
    EXPECT_EQ(timrman(8, id), 0u);  // an answer of 0 stopped it
    // With no compare pending, the limit passed in comes back unchanged.
    EXPECT_EQ(nextTimerDeadline(iop.timers, 7), 7u);
}

}  // namespace
