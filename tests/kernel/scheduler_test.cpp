// The run loop, thread switching, cycle accounting and the idle wait.
#include "tests/kernel/kernel_fixture.h"

#include <atomic>
#include <thread>

#include "runtime/guest_abi.h"

namespace kernel_test {
namespace {

// Each step group gets its own 0x1000 range of pcs, so the +4, +8 resume points of one thread
// never run into the entry of the next. The two parameter blocks are 0x40 bytes apart, enough for
// the nine words (36 bytes) that threadParam writes.
constexpr uint32_t kMain = kCodeBase;
constexpr uint32_t kA = kCodeBase + 0x1000;
constexpr uint32_t kB = kCodeBase + 0x2000;
constexpr uint32_t kParamA = 0x200000;
constexpr uint32_t kParamB = 0x200040;

using SchedulerTest = KernelTest;

// Start alone leaves thread 1 in the ready queue of priority 0 and not yet running. The step is
// bound after start, which works because the function table is looked up when the thread is
// dispatched.
TEST_F(SchedulerTest, StartMakesThreadOneReadyAndTheFirstTurnRunsItOnItsOwnContext) {
    R5900Context main = runtime.mainContext;
    main.pc = kMain;
    main.gpr[reg::gp].sd[0] = 0x4C0000;
    sched().start(ram(), &main);
    EeThread* t1 = sched().findThread(1);
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1->entry, kMain);
    EXPECT_EQ(t1->gp, 0x4C0000u);
    EXPECT_EQ(t1->state, EeThreadState::Ready);
    EXPECT_EQ(sched().readyQueue(0), std::vector<int32_t>{1});
    EXPECT_EQ(sched().timedEventCount(), 1u);
    EXPECT_EQ(sched().nextTimedCycle(), 4'915'299u);

    at(kMain, [&](R5900Context& c) {
        EXPECT_EQ(sched().currentThreadId(), 1);
        EXPECT_EQ(&c, &sched().findThread(1)->context);
        EXPECT_EQ(runtime.mainContext.pc, kMain);  // mirrored at the first dispatch
        c.pc = 0;                                  // thread 1 returns: it ends
    });
    // JumpClock counts a wait before it compares with the limit, so a limit of 1 asks for the stop
    // in the very first wait. Without it nothing in this test would end the loop before the
    // default 100,000 waits.
    clock->waitLimit = 1;  // stop once the loop goes idle
    sched().run();
    EXPECT_EQ(sched().findThread(1)->state, EeThreadState::Dormant);
}

// A lower number is more urgent: main drops to 64, so A at 10 overtakes it as soon as it starts,
// while B at 80 must wait until main sleeps. Thread ids follow creation order after main's 1, so A
// is 2 and B is 3.
TEST_F(SchedulerTest, HigherPriorityThreadPreemptsItsStarterAndFifoHoldsWithinALevel) {
    at(kMain, [&](R5900Context& c) { sys(c, 0x29, kMain + 4, 0, 64); });  // ChangeThreadPriority(0, 64)
    at(kMain + 4, [&](R5900Context& c) { sys(c, 0x20, kMain + 8, threadParam(kParamA, kA, 10)); });
    at(kMain + 8, [&](R5900Context& c) {
        EXPECT_EQ(v0(c), 2);
        sys(c, 0x20, kMain + 12, threadParam(kParamB, kB, 80));
    });
    at(kMain + 12, [&](R5900Context& c) {
        EXPECT_EQ(v0(c), 3);
        // Starting a less urgent thread returns to the step, so the log line can follow the call
        // directly. Starting A switches away, which is why its result is read from v0 in the step
        // at the next pc.
        sys(c, 0x22, kMain + 16, 3, 0);  // start B: lower priority, no switch
        log.push_back("main: B started " + std::to_string(v0(c)));
    });
    at(kMain + 16, [&](R5900Context& c) { sys(c, 0x22, kMain + 20, 2, 0x80000000u); });  // start A
    at(kMain + 20, [&](R5900Context& c) {
        log.push_back("main: A started " + std::to_string(v0(c)));
        sys(c, 0x32, kMain + 24);  // SleepThread: B gets the processor
    });
    at(kA, [&](R5900Context& c) {
        log.push_back("A");
        // The start argument 0x80000000 is handed over as a signed 32-bit value, so the upper half
        // of the 64-bit register is filled with ones.
        EXPECT_EQ(c.gpr[reg::a0].d[0], 0xFFFFFFFF80000000ull);
        // With ra at 0, a return from the entry function lands on pc 0, which is how a thread
        // ends; the steps imitate it by setting pc to 0.
        EXPECT_EQ(c.gpr[reg::ra].d[0], 0u);
        EXPECT_EQ(c.gpr[reg::gp].w[0], 0x4C0000u);  // the starter's gp
        c.pc = 0;
    });
    at(kB, [&](R5900Context& c) {
        log.push_back("B");
        c.pc = 0;
        stop();
    });
    runFrom(kMain);
    EXPECT_EQ(log, (std::vector<std::string>{"main: B started 0", "A", "main: A started 0", "B"}));
}

// Two spinning threads charge cycles as loop back-edges do; each log entry is one turn.
void spinner(KernelTest& t, std::vector<std::string>& log, const char* name, size_t turns) {
    EeScheduler& s = *t.runtime.scheduler();
    // A true result means the thread must give up its turn. The step then returns with pc
    // untouched, so the next turn starts the same spin again. The log is shared, so the turns
    // limit counts entries of both threads together.
    while (!s.chargeCycles(32)) {
    }
    log.push_back(name);
    if (log.size() == turns) s.requestStop();
}

// At equal priority the slice end rotates A and B. When B is less urgent, the slice end just
// renews A's slice inside chargeCycles, so A's turns end for other reasons, such as a timed event,
// and A is picked again afterwards.
TEST_F(SchedulerTest, TimeSliceRotatesEqualPrioritiesOnly) {
    struct Case {
        int32_t priorityB;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {10, {"A", "B", "A", "B"}},
        {20, {"A", "A", "A", "A"}},
    };
    for (const Case& tc : cases) {
        // Both cases run on the same runtime, and the steps name threads 2 and 3 outright. This
        // relies on start numbering threads afresh and dropping the stop request left by the
        // previous case.
        log.clear();
        // Thread 1 keeps priority 0 while it starts both, then sleeps.
        at(kMain, [&](R5900Context& c) { sys(c, 0x20, kMain + 4, threadParam(kParamA, kA, 10)); });
        at(kMain + 4, [&](R5900Context& c) { sys(c, 0x20, kMain + 8, threadParam(kParamB, kB, tc.priorityB)); });
        at(kMain + 8, [&](R5900Context& c) { sys(c, 0x22, kMain + 12, 2, 0); });
        at(kMain + 12, [&](R5900Context& c) { sys(c, 0x22, kMain + 16, 3, 0); });
        at(kMain + 16, [&](R5900Context& c) { sys(c, 0x32, kMain + 20); });
        at(kA, [&](R5900Context&) { spinner(*this, log, "A", 4); });
        at(kB, [&](R5900Context&) { spinner(*this, log, "B", 4); });
        runFrom(kMain);
        EXPECT_EQ(log, tc.expected) << "priority of B " << tc.priorityB;
    }
}

// A's host function is left in the middle of its loop by the sleep and entered anew on wake-up, so
// host locals would be lost. The count survives because it lives in s0 of the thread's own
// context: main reads 3 there, and A goes on with 4.
TEST_F(SchedulerTest, TransferFromAKernelCallInsideAGuestLoopKeepsTheLoopState) {
    // Thread A counts in s0 and sleeps at the third iteration; the loop head is its resume pc.
    at(kMain, [&](R5900Context& c) { sys(c, 0x29, kMain + 4, 0, 64); });
    at(kMain + 4, [&](R5900Context& c) { sys(c, 0x20, kMain + 8, threadParam(kParamA, kA, 10)); });
    at(kMain + 8, [&](R5900Context& c) { sys(c, 0x22, kMain + 12, 2, 0); });
    at(kMain + 12, [&](R5900Context& c) {
        log.push_back("main s0=" + std::to_string(sched().findThread(2)->context.gpr[reg::s0].w[0]));
        sys(c, 0x33, kMain + 16, 2);  // WakeupThread(A): A preempts main again
    });
    at(kMain + 16, [&](R5900Context&) { stop(); });
    at(kA, [&](R5900Context& c) {
        while (true) {
            // The tick comes before the count, so a turn that ends here has not yet counted its
            // iteration and restarts at the loop head without skipping or repeating one.
            if (guestLoopTick(&runtime, 32)) return;  // pc is still the loop head
            const uint32_t i = ++c.gpr[reg::s0].w[0];
            log.push_back("A" + std::to_string(i));
            if (i == 3) sys(c, 0x32, kA);  // SleepThread, resume at the loop head
            if (i == 5) {
                c.pc = 0;
                return;
            }
        }
    });
    runFrom(kMain);
    EXPECT_EQ(log, (std::vector<std::string>{"A1", "A2", "A3", "main s0=3", "A4", "A5"}));
}

// A finished step drops its surplus instead of carrying it over: 1 + 1,022 + 1 completes a step
// exactly, and 1,000 + 100 passes 1,024 yet leaves a remainder of 0, not 76. The clock still
// counts the lot: 1 + 1,022 + 1 + 1,100 = 2,124.
TEST_F(SchedulerTest, ChargeAccountingStepsEvery1024Cycles) {
    sched().start(ram(), &runtime.mainContext);
    sched().clearRescheduleForTest();
    const uint64_t before = sched().eeCycles();
    EXPECT_FALSE(sched().chargeCycles(0));
    EXPECT_EQ(sched().eeCycles(), before + 1);
    sched().addCycles(1022);
    EXPECT_EQ(sched().cycleRemainder(), 1023u);
    sched().addCycles(1);
    EXPECT_EQ(sched().cycleRemainder(), 0u);
    sched().addCycles(1000);
    sched().addCycles(100);
    EXPECT_EQ(sched().cycleRemainder(), 0u);
    EXPECT_EQ(sched().eeCycles(), before + 2124);
}

TEST_F(SchedulerTest, TimerEventsOfAStepAreKeptAndAskForAReschedule) {
    sched().start(ram(), &runtime.mainContext);
    sched().clearRescheduleForTest();
    EeTimer& timer = runtime.memory.timers[1];
    timer.mode = ee_timer_mode::kCue | ee_timer_mode::kCmpe;  // bus clock, compare event on
    timer.compare = 100;
    // These 1,000 cycles already exceed the compare value, but the timers are brought up to date
    // when a 1,024-cycle step completes, so no event shows until the next 24 cycles.
    EXPECT_FALSE(sched().chargeCycles(1000));
    EXPECT_EQ(sched().pendingTimerInterrupts(), 0u);
    EXPECT_TRUE(sched().chargeCycles(24));  // the step of 1,024 cycles passes the compare value
    // The pending mask has one bit per timer index, here bit 1 for timer 1.
    EXPECT_EQ(sched().pendingTimerInterrupts(), 1u << 1);
    EXPECT_TRUE(sched().rescheduleRequested());
    sched().drainPostedEvents();  // delivers them as interrupt causes and clears the bits
    EXPECT_EQ(sched().pendingTimerInterrupts(), 0u);
}

TEST_F(SchedulerTest, ChargeYieldsForTimedEventsAndEndedSlices) {
    sched().start(ram(), &runtime.mainContext);
    // Start leaves thread 1 merely ready. If it were not made current, it would still sit in the
    // ready queue, and the slice check below would find a peer to rotate to instead of renewing
    // the slice.
    sched().syncCallingContext(&runtime.mainContext, ram());  // thread 1 current
    sched().clearRescheduleForTest();

    sched().setNextTimedCycleForTest(5000);
    sched().addCycles(4000);
    // With the clock counting from 0, this charge stops at 4,900, short of the event at 5,000. The
    // next one lands on 5,000 exactly, and reaching the event is enough to yield.
    EXPECT_FALSE(sched().chargeCycles(900));
    EXPECT_TRUE(sched().chargeCycles(100));
    EXPECT_TRUE(sched().rescheduleRequested());

    sched().clearRescheduleForTest();
    // 0 stands for no timed event. The one at 5,000 is already due and would make the next charge
    // yield before the slice end is considered.
    sched().setNextTimedCycleForTest(0);
    sched().setSliceEndForTest(sched().eeCycles());
    EXPECT_FALSE(sched().chargeCycles(8));  // nothing else ready: a new slice begins
    // The new slice is measured from the clock after the charge, not from the old slice end.
    EXPECT_EQ(sched().sliceEnd(), sched().eeCycles() + EeScheduler::kTimeSlice);
}

TEST_F(SchedulerTest, IdleWaitSleepsUntilTheNextVBlankAndAdvancesTheClockToIt) {
    sched().start(ram(), &runtime.mainContext);
    // Cleared first so that the reschedule flag checked at the end can come from the wait alone.
    sched().clearRescheduleForTest();
    const int64_t t0 = clock->now;
    sched().idleWait();
    EXPECT_EQ(clock->now, t0 + EeScheduler::kVBlankPeriodNanoseconds);
    EXPECT_GE(sched().eeCycles(), EeScheduler::kVBlankPeriodCycles);
    EXPECT_TRUE(sched().rescheduleRequested());
}

TEST_F(SchedulerTest, VBlankStartsArriveInStepWithTheClockWhileTheGuestIsIdle) {
    at(kMain, [&](R5900Context& c) {
        if (sched().vblankCount() >= 3) {
            EXPECT_EQ(runtime.memory.gsRegs.vblankCount, 3u);
            EXPECT_NE(runtime.memory.gsRegs.csr.load() & 0x2000u, 0u);  // odd count
            stop();
            return;
        }
        // Block until the next vblank start (target = the current count).
        c.pc = kMain;
        // The wait leaves the step without returning, so pc must already point back to kMain. The
        // targets are 0, 1 and 2, so the step finds a count of 3 on its fourth run and stops.
        sched().waitVSync(sched().vblankCount(), 0, nullptr);
    });
    runFrom(kMain);
    EXPECT_EQ(sched().vblankCount(), 3u);
}

TEST_F(SchedulerTest, StopFromAnotherThreadEndsAnIdleLoop) {
    at(kMain, [&](R5900Context& c) { sys(c, 0x32, kMain + 4); });  // sleeps for good
    // Lifts the clock's own safety stop, which could otherwise end the loop and let the test pass
    // without the other thread's request.
    clock->waitLimit = std::numeric_limits<int>::max();
    auto stopper = std::thread([&] {
        while (sched().vblankCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The stop travels through the posted-event queue here, rather than by a direct
        // requestStop call.
        sched().postEvent(EePostedEvent{ee_event::kStop, 0, 0});
    });
    runFrom(kMain);
    stopper.join();
    EXPECT_TRUE(sched().stopRequested());
}

// The product's steady clock, watched. Once armed, every wait is handed on with no deadline in
// reach, so it can end only by a notification: a stop that failed to wake the idle wait would
// hold it until the watchdog disarms the clock, and the test sees that it had to.
class ArmableSteadyClock final : public EeSchedulerClock {
public:
    std::shared_ptr<EeSchedulerClock> steady = makeSteadyEeSchedulerClock();
    std::atomic<bool> armed{false};
    std::atomic<bool> disarmed{false};
    std::atomic<int> armedWaits{0};  // armed waits entered
    // These two plain pointers are written by the waiting thread before it increments armedWaits.
    // Another thread may read them after it has seen that atomic count above zero; before that
    // they can be null.
    std::mutex* waitMutex = nullptr;
    std::condition_variable* waitCondition = nullptr;

    int64_t nowNanoseconds() override { return steady->nowNanoseconds(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadline) override {
        // Disarming overrides arming, so after a rescue the later waits get their real deadlines
        // back and the loop can finish.
        if (armed && !disarmed) {
            waitMutex = lock.mutex();
            waitCondition = &cv;
            ++armedWaits;
            deadline = std::numeric_limits<int64_t>::max();
        }
        steady->waitUntil(lock, cv, deadline);
    }
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv) override { steady->wait(lock, cv); }
};

TEST_F(SchedulerTest, OnTheSteadyClockAStopEndsTheIdleWaitAtOnce) {
    auto watched = std::make_shared<ArmableSteadyClock>();
    sched().setClock(watched);
    at(kMain, [&](R5900Context& c) { sys(c, 0x32, kMain + 4); });
    std::atomic<bool> ended{false};
    bool rescued = false;
    auto stopper = std::thread([&] {
        // Waits as long as a busy machine needs, bounded only against a hang.
        auto poll = [](auto done) {
            // At least 60 seconds in total, so a slow machine does not fail the test; giving up is
            // not reported here but shows in the checks after the join.
            for (int i = 0; i < 60'000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        poll([&] { return sched().vblankCount() >= 1; });  // vblanks go on in real time while idle
        watched->armed = true;
        poll([&] { return watched->armedWaits.load() >= 1; });  // the game thread waits with no deadline
        sched().requestStop();
        poll([&] { return ended.load(); });
        // The armedWaits check also guards the pointers used below, which are unset if no armed
        // wait was entered.
        if (!ended && watched->armedWaits.load() >= 1) {  // the stop did not end the wait: let it run out so that the test can fail
            rescued = true;
            watched->disarmed = true;
            // Holding the wait's own mutex means the notification cannot fall between the waiter's
            // last check and its going to sleep. The clock is disarmed beforehand so that the
            // woken loop does not block without a deadline again.
            std::lock_guard lock(*watched->waitMutex);
            watched->waitCondition->notify_all();
        }
    });
    runFrom(kMain);
    ended = true;
    // The join comes before rescued is read, since that flag is a plain bool written by the other
    // thread.
    stopper.join();
    EXPECT_GE(sched().vblankCount(), 1u);
    EXPECT_GE(watched->armedWaits.load(), 1);
    EXPECT_FALSE(rescued) << "the stop left the idle wait waiting";
    EXPECT_TRUE(sched().stopRequested());
}

// The second request takes the event route, so the single line must hold across both ways of
// stopping. The thread number is 0 because start has made no thread current yet.
TEST_F(SchedulerTest, TwoStopRequestsPrintOneLine) {
    sched().start(ram(), &runtime.mainContext);
    ::testing::internal::CaptureStdout();
    sched().requestStop();
    sched().postEvent(EePostedEvent{ee_event::kStop, 0, 0});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[gvr] EeScheduler::requestStop (thread corrente 0)\n");
    EXPECT_TRUE(sched().rescheduleRequested());
}

TEST_F(SchedulerTest, PostedWakeEventReleasesExternalWaitersOnTheGameThread) {
    at(kMain, [&](R5900Context& c) {
        // Another host thread posts the wake while thread 1 is blocked.
        std::thread([&] { sched().postEvent(EePostedEvent{ee_event::kWakeExternal, 7, 0x1234}); }).join();
        // 55 is a marker: the log expects 0, which proves that the wake wrote the wait's result
        // into v0. The poster was joined before this point, so the event must stay queued until
        // the thread has blocked; if it were lost, the clock would end the loop with an empty log.
        c.gpr[reg::v0].sd[0] = 55;
        c.pc = kMain + 4;
        sched().waitExternal(5, 7, 0x1234, nullptr);
    });
    at(kMain + 4, [&](R5900Context& c) {
        log.push_back("woke " + std::to_string(v0(c)));
        stop();
    });
    runFrom(kMain);
    EXPECT_EQ(log, std::vector<std::string>{"woke 0"});
}

TEST_F(SchedulerTest, KernelCallOutsideAnyThreadNeverRunsAWaitingThreadOne) {
    R5900Context host = runtime.mainContext;
    sched().syncCallingContext(&host, ram());  // starts the scheduler, thread 1 current
    // Blocking leaves by exception to reach the dispatcher. No run loop is active here, so the
    // test catches it itself, with thread 1 left waiting.
    EXPECT_THROW(sched().sleepThread(), EeDispatcherTransfer);
    ASSERT_EQ(sched().findThread(1)->state, EeThreadState::Waiting);

    host.gpr[reg::v1].sd[0] = 0x2F;
    ASSERT_TRUE(dispatchNumericSyscall(0x2F, ram(), &host, &runtime));  // GetThreadId
    // System threads have negative ids, so the sign tells who served the call. Answering as thread
    // 1 would mean running a thread that is still blocked.
    EXPECT_LT(v0(host), 0);  // served on a system thread
    EXPECT_EQ(sched().findThread(1)->state, EeThreadState::Waiting);
}

TEST_F(SchedulerTest, KernelCallOutsideAnyThreadActsAsReadyThreadOne) {
    R5900Context host = runtime.mainContext;
    sched().start(ram(), &host);
    ASSERT_EQ(sched().findThread(1)->state, EeThreadState::Ready);
    ASSERT_TRUE(dispatchNumericSyscall(0x2F, ram(), &host, &runtime));
    EXPECT_EQ(v0(host), 1);
    EXPECT_EQ(sched().findThread(1)->state, EeThreadState::Running);
    // Becoming the running thread must also take thread 1 out of its queue, or it could be
    // dispatched a second time.
    EXPECT_EQ(sched().readyQueueSize(0), 0u);
}

TEST_F(SchedulerTest, QueuedInvocationsRunNestedOnTheRunningThreadOrOnASystemThread) {
    constexpr uint32_t kHandler = kCodeBase + 0x3000;
    auto queue = [&](uint32_t a0) {
        GuestInvocation invocation;
        invocation.kind = ee_invocation::kInterruptHandler;
        invocation.context.pc = kHandler;
        invocation.context.gpr[reg::a0].sd[0] = a0;
        // The id is captured by value because the completion runs long after queue has returned.
        // It receives the handler's final registers and, separately, the context that goes on
        // afterwards, so the handler's v0 of 9 is seen in the first.
        invocation.completion = [this, a0](const R5900Context& finished, R5900Context& resumed) {
            log.push_back("done " + std::to_string(a0) + " v0=" + std::to_string(finished.gpr[reg::v0].w[0]) +
                          " resumed " + (resumed.pc ? "main+" + std::to_string(resumed.pc - kMain) : "pc 0"));
        };
        sched().queueInvocation(std::move(invocation));
    };
    at(kMain, [&](R5900Context& c) {
        // Both are queued within one step and run in order before kMain + 4, borrowing thread 1
        // and its stack. The second starts at the same stack pointer as the first, so the first
        // has been fully unwound.
        queue(1);
        queue(2);
        c.pc = kMain + 4;
    });
    at(kMain + 4, [&](R5900Context& c) {
        queue(3);
        // With thread 1 asleep, the third invocation runs on system thread -1 with a stack of its
        // own. It interrupted no guest code, so the context to resume has pc 0.
        sys(c, 0x32, kMain + 8);  // SleepThread: no guest thread is left to run the third
    });
    uint32_t firstSp = 0;
    at(kHandler, [&](R5900Context& c) {
        const uint32_t sp = c.gpr[reg::sp].w[0];
        if (firstSp == 0) firstSp = sp;
        log.push_back("H" + std::to_string(c.gpr[reg::a0].w[0]) + " thread " +
                      std::to_string(sched().currentThreadId()) + (sp == firstSp ? " same stack" : " own stack") +
                      (sched().inInterruptHandler() ? " irq" : ""));
        c.gpr[reg::v0].sd[0] = 9;
        c.pc = 0;
    });
    // No step asks for a stop, so the clock ends the run at its second idle wait.
    clock->waitLimit = 2;
    runFrom(kMain);
    EXPECT_EQ(log, (std::vector<std::string>{"H1 thread 1 same stack irq", "done 1 v0=9 resumed main+4",
                                             "H2 thread 1 same stack irq", "done 2 v0=9 resumed main+4",
                                             "H3 thread -1 own stack irq", "done 3 v0=9 resumed pc 0"}));
    EXPECT_EQ(sched().findThread(-1)->state, EeThreadState::Dormant);
}

TEST_F(SchedulerTest, ReadyQueuesAreFifoWithFrontInsertionAndRetireRemovesEveryCopy) {
    EeScheduler fresh(&runtime);
    EXPECT_EQ(fresh.intcEnableMask(), 0xFFFFFFFFu);
    EXPECT_EQ(fresh.dmacEnableMask(), 0xFFFFFFFFu);
    EXPECT_EQ(fresh.sliceEnd(), EeScheduler::kTimeSlice);
    EXPECT_FALSE(fresh.isStarted());

    sched().start(ram(), &runtime.mainContext);
    // Picking also removes the thread from its queue; otherwise thread 1, at the more urgent
    // priority 0, would be returned again by the last check instead of c.
    EXPECT_EQ(sched().pickNextReadyThread()->id, 1);
    EeScheduler::CreateThreadParams params;
    params.entry = kMain;
    params.initPriority = 20;
    for (int32_t id : {2, 3, 4}) ASSERT_EQ(sched().createThread(params), id);
    EeThread* a = sched().findThread(2);
    EeThread* b = sched().findThread(3);
    EeThread* c = sched().findThread(4);
    sched().makeReady(*a, false);
    sched().makeReady(*b, false);
    sched().makeReady(*c, true);
    EXPECT_EQ(sched().readyQueue(20), (std::vector<int32_t>{4, 2, 3}));
    // The queue now reads 4, 2, 3, 2. Retiring must drop both copies of 2, leaving 4, 3, so that
    // no stale id is dispatched later.
    sched().makeReady(*a, false);  // a second copy of 2
    sched().retireThread(*a);
    EXPECT_EQ(sched().readyQueue(20), (std::vector<int32_t>{4, 3}));
    // Both arguments lie outside the kernel's priority range of 0 to 127 and must still give an
    // answer: level 20 is at or above 500, and nothing is at or above -5.
    EXPECT_TRUE(sched().hasReadyThreadAtOrAbove(500));
    EXPECT_FALSE(sched().hasReadyThreadAtOrAbove(-5));
    EXPECT_EQ(sched().pickNextReadyThread(), c);
}

TEST_F(SchedulerTest, SystemThreadsAreReusedOnceDormant) {
    sched().start(ram(), &runtime.mainContext);
    // Ids count down from -1, and a system thread is handed out again once it is dormant. The
    // reference is still used after the second thread is created, so creation must not move
    // existing threads.
    EeThread& first = sched().acquireSystemThread();
    EXPECT_EQ(first.id, -1);
    first.state = EeThreadState::Running;
    EXPECT_EQ(sched().acquireSystemThread().id, -2);
    first.state = EeThreadState::Dormant;
    EXPECT_EQ(sched().acquireSystemThread().id, -1);
}

TEST_F(SchedulerTest, SnapshotPublishesEvery256thRequestWithoutSystemThreads) {
    sched().start(ram(), &runtime.mainContext);
    sched().acquireSystemThread();
    const uint64_t before = sched().snapshot().sequence;
    // 512 requests contain exactly two multiples of 256 wherever the request counter stood before,
    // hence a sequence increase of 2.
    for (int i = 0; i < 512; ++i) sched().publishSnapshot();
    const EeSchedulerSnapshot snap = sched().snapshot();
    EXPECT_EQ(snap.sequence, before + 2);
    ASSERT_EQ(snap.threads.size(), 1u);
    EXPECT_EQ(snap.threads[0].id, 1);
}

}  // namespace
}  // namespace kernel_test
