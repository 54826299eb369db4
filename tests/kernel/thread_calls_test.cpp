// The thread lifecycle and thread state calls, run by synthetic guest threads.
#include "tests/kernel/kernel_fixture.h"

namespace kernel_test {
namespace {

// Each guest thread is cut into steps four bytes apart, starting at one of these bases. A step
// makes its kernel call last, because a call that switches threads does not come back into the
// step; the thread goes on at the address given to sys().
constexpr uint32_t kMain = kCodeBase;
constexpr uint32_t kA = kCodeBase + 0x1000;
constexpr uint32_t kB = kCodeBase + 0x2000;
constexpr uint32_t kF = kCodeBase + 0x3000;
constexpr uint32_t kG = kCodeBase + 0x3100;
// Parameter blocks and the status record have their own places in RAM, so writing one leaves the
// others intact. The status record is 12 words, 48 bytes, long.
constexpr uint32_t kParamA = 0x200000;
constexpr uint32_t kParamB = 0x200040;
constexpr uint32_t kStatus = 0x200100;

using ThreadCallsTest = KernelTest;

// Kernel-call numbers used below.
constexpr uint32_t kCreateThread = 0x20, kDeleteThread = 0x21, kStartThread = 0x22, kExitThread = 0x23,
                   kExitDeleteThread = 0x24, kTerminateThread = 0x25, kChangePriority = 0x29,
                   kRotate = 0x2B, kReleaseWait = 0x2D, kGetThreadId = 0x2F, kReferStatus = 0x30,
                   kSleep = 0x32, kWakeup = 0x33, kCancelWakeup = 0x35, kSuspend = 0x37, kResume = 0x39;

// A kernel call from outside the run loop: the caller acts as thread 1.
int32_t call(KernelTest& t, R5900Context& ctx, uint32_t number, uint32_t a0 = 0, uint32_t a1 = 0,
             uint32_t a2 = 0) {
    // The current pc is passed as the next address, so the context does not move. Just the low 32
    // bits of v0 are returned, and callers that care about sign extension look at the register.
    t.sys(ctx, number, ctx.pc, a0, a1, a2);
    return KernelTest::v0(ctx);
}

TEST_F(ThreadCallsTest, CallNumbersAndTheirResults) {
    struct Case {
        const char* what;
        uint32_t number, a0, a1, a2;
        int32_t v0;
    };
    // The rows share one context and act as thread 1. Several pin the order of checks: a bad
    // priority gives -403 even for the unknown thread 99, and ReferThreadStatus(99) gives -407
    // even with an odd address. Others sit at the end of RAM, 0x2000000: a status record at
    // 0x01FFFFD4 has 44 of its 48 bytes left, and SetupThread with stack -1 and size 0x10000
    // answers 0x2000000 - 0x10000 = 0x1FF0000.
    const Case cases[] = {
        {"ResetEE", 0x01, 0, 0, 0, 0},
        {"FlushCache", 0x64, 0, 0, 0, 0},
        {"iFlushCache", 0xFFFFFF98u, 0, 0, 0, 0},
        {"EnableCache", 0x61, 0, 0, 0, 0},
        {"DisableCache", 0x62, 0, 0, 0, 0},
        {"SetMemoryMode", 0x85, 0, 0, 0, 0},
        {"GetThreadId", 0x2F, 0, 0, 0, 1},
        {"GetThreadId (i)", 0xFFFFFFD1u, 0, 0, 0, 1},
        {"CreateThread null block", kCreateThread, 0, 0, 0, -1},
        {"CreateThread unaligned block", kCreateThread, 0x200002, 0, 0, -1},
        {"CreateThread block past RAM", kCreateThread, 0x01FFFFE0, 0, 0, -1},
        {"CreateThread block in I/O space", kCreateThread, 0x10000000, 0, 0, -1},
        {"DeleteThread(0)", kDeleteThread, 0, 0, 0, -406},
        {"DeleteThread(1)", kDeleteThread, 1, 0, 0, -406},
        {"DeleteThread(99)", kDeleteThread, 99, 0, 0, -407},
        {"StartThread(99)", kStartThread, 99, 0, 0, -407},
        {"StartThread(1) running", kStartThread, 1, 0, 0, -414},
        {"TerminateThread(0)", kTerminateThread, 0, 0, 0, -406},
        {"TerminateThread(self)", 0xFFFFFFDAu, 1, 0, 0, -406},
        {"ChangeThreadPriority(99, 0)", kChangePriority, 99, 0, 0, -403},
        {"ChangeThreadPriority(99, 128)", kChangePriority, 99, 128, 0, -403},
        {"ChangeThreadPriority(99, 10)", kChangePriority, 99, 10, 0, -407},
        {"RotateThreadReadyQueue(200)", kRotate, 200, 0, 0, -403},
        {"RotateThreadReadyQueue(-1)", kRotate, 0xFFFFFFFFu, 0, 0, -403},
        {"ReleaseWaitThread(0)", kReleaseWait, 0, 0, 0, -406},
        {"ReleaseWaitThread(self)", kReleaseWait, 1, 0, 0, -416},
        {"WakeupThread(0)", kWakeup, 0, 0, 0, -406},
        {"WakeupThread(self)", kWakeup, 1, 0, 0, -406},
        {"CancelWakeupThread(0)", kCancelWakeup, 0, 0, 0, 0},
        {"iCancelWakeupThread(0)", 0xFFFFFFCAu, 0, 0, 0, -406},
        {"ResumeThread(0)", kResume, 0, 0, 0, -406},
        {"ResumeThread(self) not suspended", kResume, 1, 0, 0, -415},
        {"SuspendThread(99)", kSuspend, 99, 0, 0, -407},
        {"ReferThreadStatus(99)", kReferStatus, 99, 0x200001, 0, -407},
        {"ReferThreadStatus odd address", kReferStatus, 0, 0x200001, 0, -1},
        {"ReferThreadStatus past RAM", kReferStatus, 0, 0x01FFFFD4, 0, -1},
        {"SetupThread top of RAM", 0x3C, 0x1234, 0xFFFFFFFFu, 0x10000, 0x1FF0000},
        {"SetupThread stack + size", 0x3C, 0x1234, 0x1000000, 0x8000, 0x1008000},
    };
    R5900Context ctx = runtime.mainContext;
    ctx.pc = kMain;
    for (const Case& tc : cases) {
        // A stale upper half is planted before each call, so a handler that writes only the lower
        // half is noticed.
        ctx.gpr[reg::v0].d[1] = 0xDEAD;
        EXPECT_EQ(call(*this, ctx, tc.number, tc.a0, tc.a1, tc.a2), tc.v0) << tc.what;
        EXPECT_EQ(ctx.gpr[reg::v0].d[1], 0u) << tc.what;
        // Negative results must be sign-extended to 64 bits, which the 32-bit comparison above
        // cannot show.
        EXPECT_EQ(ctx.gpr[reg::v0].sd[0], tc.v0) << tc.what;
    }
}

TEST_F(ThreadCallsTest, CreateThreadChecksPriorityFirstAndHandsOutIdsInACycle) {
    R5900Context ctx = runtime.mainContext;
    // The accepted priorities are 1 to 127: 0 and 128 are refused here, and 1 and 127 succeed
    // below.
    EXPECT_EQ(call(*this, ctx, kCreateThread, threadParam(kParamA, kA, 0)), -403);
    EXPECT_EQ(call(*this, ctx, kCreateThread, threadParam(kParamA, kA, 128)), -403);
    // The block's sizes are checked before the priority.
    EXPECT_EQ(call(*this, ctx, kCreateThread, threadParam(kParamA, kA, -1, 0, -4)), -1);
    EXPECT_EQ(call(*this, ctx, kCreateThread, threadParam(kParamA, kA, 5, 0, -4)), -1);
    // The stack would end at 0x1FFF000 + 0x2000 = 0x2001000, past the end of RAM at 0x2000000.
    EXPECT_EQ(call(*this, ctx, kCreateThread, threadParam(kParamA, kA, 5, 0x1FFF000, 0x2000)), -1);
    // The first success gets id 2, since thread 1 exists already and the refused calls used up no
    // id.
    EXPECT_EQ(call(*this, ctx, kCreateThread, threadParam(kParamA, kA, 1)), 2);
    // A block in a RAM mirror is read from its RAM offset.
    threadParam(0x100000, kA, 127, 0, 0, 0, 0x11, 0x22);
    EXPECT_EQ(call(*this, ctx, kCreateThread, 0x80100000u), 3);
    EXPECT_EQ(sched().findThread(3)->attr, 0x11u);
    // The block at kParamA still holds the values written for thread 2, so it can be used again
    // and again. Ids 4 to 255 fill the rest of the range.
    for (int32_t id = 4; id <= 255; ++id) ASSERT_EQ(call(*this, ctx, kCreateThread, kParamA), id);
    EXPECT_EQ(call(*this, ctx, kCreateThread, kParamA), -1);  // every id in use
    // Deleting works because thread 7 was created but not started. The search for an id then has
    // to wrap round past 255 to find it.
    EXPECT_EQ(call(*this, ctx, kDeleteThread, 7), 0);
    EXPECT_EQ(call(*this, ctx, kCreateThread, kParamA), 7);   // the only free id
}

TEST_F(ThreadCallsTest, StartThreadAllocatesAMissingStackAndTerminateFreesIt) {
    R5900Context ctx = runtime.mainContext;
    ctx.gpr[reg::sp].sd[0] = 0x1F7FF48;
    // The step is installed so that kA counts as a guest function; without it StartThread would
    // answer -1, as it does for thread 3. No run loop is active, so the thread only becomes ready.
    at(kA, [](R5900Context& c) { c.pc = 0; });
    // Stack address 0 with a nonzero size asks the kernel to find the memory, which happens at
    // start and not at creation.
    ASSERT_EQ(call(*this, ctx, kCreateThread, threadParam(kParamA, kA, 10, 0, 0x1000)), 2);
    ASSERT_EQ(call(*this, ctx, kCreateThread, threadParam(kParamB, 0x100004, 10)), 3);
    EXPECT_EQ(call(*this, ctx, kStartThread, 3, 0), -1);  // entry is no guest function
    // A refused start must leave the thread dormant, so that it could still be started or deleted.
    EXPECT_EQ(sched().findThread(3)->state, EeThreadState::Dormant);

    EXPECT_EQ(call(*this, ctx, kStartThread, 2, 7), 0);
    // The pointer is used again after TerminateThread, which is sound because terminating makes
    // the thread dormant and keeps its record.
    EeThread* a = sched().findThread(2);
    EXPECT_TRUE(a->ownsStack);
    EXPECT_EQ(a->stack % 16, 0u);
    // The stack grows down, so sp starts at the upper end of the block, rounded down to 16 bytes.
    EXPECT_EQ(a->context.gpr[reg::sp].w[0], (a->stack + 0x1000) & ~15u);
    // Starting needs a dormant thread, so a second start gives -414. Terminating is the reverse: a
    // thread that is already dormant gives -413.
    EXPECT_EQ(call(*this, ctx, kStartThread, 2, 7), -414);
    EXPECT_EQ(call(*this, ctx, kTerminateThread, 2), 0);
    EXPECT_EQ(a->stack, 0u);
    EXPECT_FALSE(a->ownsStack);
    EXPECT_EQ(call(*this, ctx, kTerminateThread, 2), -413);
    EXPECT_EQ(call(*this, ctx, kStartThread, 2, 7), 0);  // a fresh stack
    EXPECT_TRUE(a->ownsStack);

    // Stack 0 and size 0: the thread starts on the starter's sp.
    ASSERT_EQ(call(*this, ctx, kCreateThread, threadParam(kParamB, kA, 10)), 4);
    EXPECT_EQ(call(*this, ctx, kStartThread, 4, 0), 0);
    // The starter's sp is taken over as it is, without rounding, although 0x1F7FF48 is not a
    // multiple of 16.
    EXPECT_EQ(sched().findThread(4)->context.gpr[reg::sp].w[0], 0x1F7FF48u);
}

TEST_F(ThreadCallsTest, ExitHandlersRunInOrderOnTheExitingThreadThenItEnds) {
    // At priority 64 main is outranked by A at 10, so A and its exit handlers finish before
    // StartThread gives control back to main. This is why "main" comes last in the log.
    at(kMain, [&](R5900Context& c) { sys(c, kChangePriority, kMain + 4, 0, 64); });
    at(kMain + 4, [&](R5900Context& c) { sys(c, kCreateThread, kMain + 8, threadParam(kParamA, kA, 10)); });
    at(kMain + 8, [&](R5900Context& c) { sys(c, kStartThread, kMain + 12, 2, 0); });
    at(kMain + 12, [&](R5900Context& c) {
        log.push_back("main");
        sys(c, kReferStatus, kMain + 16, 2, kStatus);
    });
    at(kMain + 16, [&](R5900Context& c) {
        EXPECT_EQ(word(kStatus), 0x10u);  // dormant
        // The handlers were consumed: a second exit runs none.
        EXPECT_TRUE(runtime.exitHandlers(2).empty());
        c.pc = 0;
        stop();
    });
    at(kA, [&](R5900Context& c) {
        c.gpr[reg::a0].sd[0] = kF;
        c.gpr[reg::a1].sd[0] = 1;
        // The handler is called directly and not by number, with the function in a0 and its
        // argument in a1. The order of registration is the order of running.
        ps2_syscalls::RegisterExitHandler(ram(), &c, &runtime);
        c.gpr[reg::a0].sd[0] = 0x100004;  // not a guest function: skipped at exit
        ps2_syscalls::RegisterExitHandler(ram(), &c, &runtime);
        c.gpr[reg::a0].sd[0] = kG;
        c.gpr[reg::a1].sd[0] = 2;
        ps2_syscalls::RegisterExitHandler(ram(), &c, &runtime);
        // A null handler is refused at once with -1, while a nonzero address that is no function
        // is accepted and passed over later.
        c.gpr[reg::a0].sd[0] = 0;
        ps2_syscalls::RegisterExitHandler(ram(), &c, &runtime);
        EXPECT_EQ(v0(c), -1);
        sys(c, kExitThread, kA + 4);
    });
    auto handler = [&](const char* name) {
        // The name is captured by value, because the returned step runs long after this call has
        // ended.
        return [this, name](R5900Context& c) {
            log.push_back(std::string(name) + "(" + std::to_string(c.gpr[reg::a0].w[0]) + ") thread " +
                          std::to_string(sched().currentThreadId()) + " ra " +
                          std::to_string(c.gpr[reg::ra].w[0]));
            // Exit handlers run on a stack in the kernel's low area and not on the ending thread's
            // own, though the current thread id is still 2.
            EXPECT_GE(c.gpr[reg::sp].w[0], 0x80000u);
            EXPECT_LT(c.gpr[reg::sp].w[0], 0x100000u);
            c.pc = 0;
        };
    };
    at(kF, handler("f"));
    at(kG, handler("g"));
    runFrom(kMain);
    EXPECT_EQ(log, (std::vector<std::string>{"f(1) thread 2 ra 0", "g(2) thread 2 ra 0", "main"}));
}

TEST_F(ThreadCallsTest, ExitDeleteThreadErasesOtherThreadsButKeepsThreadOne) {
    at(kMain, [&](R5900Context& c) { sys(c, kChangePriority, kMain + 4, 0, 64); });
    at(kMain + 4, [&](R5900Context& c) { sys(c, kCreateThread, kMain + 8, threadParam(kParamA, kA, 10, 0, 0x800)); });
    at(kMain + 8, [&](R5900Context& c) { sys(c, kStartThread, kMain + 12, 2, 0); });
    at(kMain + 12, [&](R5900Context& c) {
        // A has run to its end inside StartThread, and its record is gone by the time main goes
        // on.
        EXPECT_EQ(sched().findThread(2), nullptr);
        // Thread 1 goes through the same call but must stay in the table as dormant. The later
        // DeleteThread(1) is refused with -406 too.
        sys(c, kExitDeleteThread, kMain + 16);
    });
    at(kA, [&](R5900Context& c) { sys(c, kExitDeleteThread, kA + 4); });
    clock->waitLimit = 3;  // thread 1 ends dormant; nothing runs afterwards
    runFrom(kMain);
    ASSERT_NE(sched().findThread(1), nullptr);
    EXPECT_EQ(sched().findThread(1)->state, EeThreadState::Dormant);
    R5900Context ctx = runtime.mainContext;
    EXPECT_EQ(call(*this, ctx, kDeleteThread, 1), -406);
}

// The packed values read as state in the low byte and wait kind above it: 0x10 dormant, 0x104
// sleeping (4, wait 1), 0x10C sleeping and suspended, 0x08 suspended, 0x01 running.
TEST_F(ThreadCallsTest, SuspendResumeAndReferThreadStatus) {
    // main (64) starts A (10); A sleeps at once. main then drives A through its states.
    std::vector<uint32_t> statuses;
    auto refer = [&](R5900Context& c, uint32_t next) { sys(c, kReferStatus, next, 2, kStatus); };
    // The callback is copied into the step, since the parameter is gone when runFrom() gets there.
    // The step first checks that ReferThreadStatus succeeded, then reads the record, then makes
    // the next call.
    auto note = [&](uint32_t pc, std::function<void(R5900Context&)> then) {
        at(pc, [&, then](R5900Context& c) {
            EXPECT_EQ(v0(c), 0);
            statuses.push_back(word(kStatus) | word(kStatus + 36) << 8);
            then(c);
        });
    };
    at(kMain, [&](R5900Context& c) { sys(c, kChangePriority, kMain + 4, 0, 64); });
    at(kMain + 4, [&](R5900Context& c) {
        sys(c, kCreateThread, kMain + 8, threadParam(kParamA, kA, 10, 0x300000, 0x1000, 0x12345, 7, 9));
    });
    at(kMain + 8, [&](R5900Context& c) { refer(c, kMain + 12); });
    note(kMain + 12, [&](R5900Context& c) { sys(c, kStartThread, kMain + 16, 2, 0); });
    at(kMain + 16, [&](R5900Context& c) { refer(c, kMain + 20); });                       // sleeping
    note(kMain + 20, [&](R5900Context& c) { sys(c, kSuspend, kMain + 24, 2); });
    at(kMain + 24, [&](R5900Context& c) { refer(c, kMain + 28); });                       // waiting+susp
    // Waking a thread that both waits and is suspended ends the wait alone: the state goes from
    // 0x10C to 0x08, and A does not run yet.
    note(kMain + 28, [&](R5900Context& c) { sys(c, kWakeup, kMain + 32, 2); });
    at(kMain + 32, [&](R5900Context& c) { refer(c, kMain + 36); });                       // suspended
    note(kMain + 36, [&](R5900Context& c) { sys(c, kSuspend, kMain + 40, 2); });         // count 2
    // Suspensions are counted, so one resume after two suspends leaves A at 0x08.
    at(kMain + 40, [&](R5900Context& c) { sys(c, kResume, kMain + 44, 2); });             // count 1
    at(kMain + 44, [&](R5900Context& c) { refer(c, kMain + 48); });                       // still suspended
    note(kMain + 48, [&](R5900Context& c) {
        log.push_back("main resumes A");
        sys(c, kResume, kMain + 52, 2);  // A becomes ready and outranks main
    });
    at(kMain + 52, [&](R5900Context& c) {
        log.push_back("main " + std::to_string(v0(c)));
        // A has ended by now, so there is no suspension left to undo and the answer is -415.
        sys(c, kResume, kMain + 56, 2);
    });
    at(kMain + 56, [&](R5900Context& c) {
        EXPECT_EQ(v0(c), -415);
        sys(c, kReferStatus, kMain + 60, 0, kStatus);  // the caller itself
    });
    note(kMain + 60, [&](R5900Context&) { stop(); });
    at(kA, [&](R5900Context& c) { sys(c, kSleep, kA + 4); });
    at(kA + 4, [&](R5900Context& c) {
        log.push_back("A woke " + std::to_string(v0(c)));
        c.pc = 0;
    });
    runFrom(kMain);
    EXPECT_EQ(statuses, (std::vector<uint32_t>{0x10, 0x104, 0x10C, 0x08, 0x08, 0x01}));
    EXPECT_EQ(log, (std::vector<std::string>{"main resumes A", "A woke 0", "main 0"}));
}

TEST_F(ThreadCallsTest, ReferThreadStatusReportsTheRecord) {
    R5900Context ctx = runtime.mainContext;
    ASSERT_EQ(call(*this, ctx, kCreateThread, threadParam(kParamA, kA, 33, 0x300000, 0x1000, 0x12345, 7, 9)), 2);
    // The filler makes sure that all 12 words are written, including the ones expected to be zero.
    std::memset(ram() + kStatus, 0xAB, 48);
    ASSERT_EQ(call(*this, ctx, kReferStatus, 2, 0xA0000000u | kStatus), 0);  // uncached mirror
    // In order: state, entry, stack, stack size, gp, the priority twice, attr, the last creation
    // value 9, and then three words that stay zero for a thread that has not been started.
    const uint32_t expected[12] = {0x10, kA, 0x300000, 0x1000, 0x12345, 33, 33, 7, 9, 0, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(word(kStatus + 4 * i), expected[i]) << "word " << i;
}

TEST_F(ThreadCallsTest, SuspendingItselfSwitchesUntilResumed) {
    at(kMain, [&](R5900Context& c) { sys(c, kChangePriority, kMain + 4, 0, 64); });
    at(kMain + 4, [&](R5900Context& c) { sys(c, kCreateThread, kMain + 8, threadParam(kParamA, kA, 10)); });
    at(kMain + 8, [&](R5900Context& c) { sys(c, kStartThread, kMain + 12, 2, 0); });
    // Main gets here because A, although it outranks main, has suspended itself with id 0. The
    // resume lets A go on before main's next step, and A's own SuspendThread then answers 0.
    at(kMain + 12, [&](R5900Context& c) {
        log.push_back("main");
        sys(c, kResume, kMain + 16, 2);
    });
    at(kMain + 16, [&](R5900Context&) { stop(); });
    at(kA, [&](R5900Context& c) { sys(c, kSuspend, kA + 4, 0); });
    at(kA + 4, [&](R5900Context& c) {
        log.push_back("A " + std::to_string(v0(c)));
        c.pc = 0;
    });
    runFrom(kMain);
    EXPECT_EQ(log, (std::vector<std::string>{"main", "A 0"}));
}

// The kept results are, in order: waking a dormant thread (-413), cancelling three banked wakeups
// (3), cancelling with none left (0), and three sleeps that return at once (0, 0, 0).
TEST_F(ThreadCallsTest, WakeupsAreBankedAndUsedOnePerSleep) {
    // main (64) banks wakeups on A (80), which is ready but has not run.
    std::vector<int32_t> results;
    auto keep = [&](R5900Context& c) { results.push_back(v0(c)); };
    at(kMain, [&](R5900Context& c) { sys(c, kChangePriority, kMain + 4, 0, 64); });
    at(kMain + 4, [&](R5900Context& c) { sys(c, kCreateThread, kMain + 8, threadParam(kParamA, kA, 80)); });
    at(kMain + 8, [&](R5900Context& c) { sys(c, kWakeup, kMain + 12, 2); });
    // The result must be kept before the next call, which overwrites v0. The same holds for the
    // other steps that call keep().
    at(kMain + 12, [&](R5900Context& c) { keep(c); sys(c, kStartThread, kMain + 16, 2, 0); });
    at(kMain + 16, [&](R5900Context& c) { sys(c, kWakeup, kMain + 20, 2); });
    at(kMain + 20, [&](R5900Context& c) { sys(c, kWakeup, kMain + 24, 2); });
    at(kMain + 24, [&](R5900Context& c) { sys(c, kWakeup, kMain + 28, 2); });
    at(kMain + 28, [&](R5900Context& c) { sys(c, kCancelWakeup, kMain + 32, 2); });
    at(kMain + 32, [&](R5900Context& c) { keep(c); sys(c, kCancelWakeup, kMain + 36, 2); });
    // Three wakeups are banked anew, here and in the next two steps, after the cancel has emptied
    // the count.
    at(kMain + 36, [&](R5900Context& c) { keep(c); sys(c, kWakeup, kMain + 40, 2); });
    at(kMain + 40, [&](R5900Context& c) { sys(c, kWakeup, kMain + 44, 2); });
    at(kMain + 44, [&](R5900Context& c) { sys(c, kWakeup, kMain + 48, 2); });
    // Main drops below A's 80, so A runs for the first time and uses up the three wakeups. Its
    // fourth sleep finds none, and main goes on at priority 90.
    at(kMain + 48, [&](R5900Context& c) { sys(c, kChangePriority, kMain + 52, 0, 90); });  // A runs
    at(kMain + 52, [&](R5900Context& c) { sys(c, kReferStatus, kMain + 56, 2, kStatus); });
    at(kMain + 56, [&](R5900Context&) {
        log.push_back("A status " + std::to_string(word(kStatus)) + " wait " + std::to_string(word(kStatus + 36)));
        stop();
    });
    at(kA, [&](R5900Context& c) { sys(c, kSleep, kA + 4); });
    at(kA + 4, [&](R5900Context& c) { keep(c); sys(c, kSleep, kA + 8); });
    at(kA + 8, [&](R5900Context& c) { keep(c); sys(c, kSleep, kA + 12); });
    at(kA + 12, [&](R5900Context& c) {
        keep(c);
        log.push_back("A sleeps for good");
        sys(c, kSleep, kA + 16);
    });
    runFrom(kMain);
    EXPECT_EQ(results, (std::vector<int32_t>{-413, 3, 0, 0, 0, 0}));
    EXPECT_EQ(log, (std::vector<std::string>{"A sleeps for good", "A status 4 wait 1"}));
}

TEST_F(ThreadCallsTest, WakingAHigherPrioritySleeperSwitchesOnlyFromThreadContext) {
    for (const bool fromInterrupt : {false, true}) {
        // Both passes use the same fixture, so the log has to be emptied between them.
        log.clear();
        at(kMain, [&](R5900Context& c) { sys(c, kChangePriority, kMain + 4, 0, 50); });
        at(kMain + 4, [&](R5900Context& c) { sys(c, kCreateThread, kMain + 8, threadParam(kParamA, kA, 10)); });
        at(kMain + 8, [&](R5900Context& c) { sys(c, kStartThread, kMain + 12, 2, 0); });
        at(kMain + 12, [&, fromInterrupt](R5900Context& c) {
            // The number 0xFFFFFFCC is -0x34, the interrupt form. WakeupThread switches to A
            // inside the call and control does not come back to this step, so the line after it is
            // not logged. The interrupt form returns first, and A runs before main's next step.
            sys(c, fromInterrupt ? 0xFFFFFFCCu : kWakeup, kMain + 16, 2);
            log.push_back("wakeup returned");
        });
        at(kMain + 16, [&](R5900Context& c) {
            log.push_back("main");
            c.pc = 0;
            stop();
        });
        at(kA, [&](R5900Context& c) { sys(c, kSleep, kA + 4); });
        at(kA + 4, [&](R5900Context& c) {
            log.push_back("A");
            c.pc = 0;
        });
        runFrom(kMain);
        const std::vector<std::string> expected =
            fromInterrupt ? std::vector<std::string>{"wakeup returned", "A", "main"}
                          : std::vector<std::string>{"A", "main"};
        EXPECT_EQ(log, expected) << (fromInterrupt ? "iWakeupThread" : "WakeupThread");
    }
}

TEST_F(ThreadCallsTest, RotateAndPriorityChangeDecideWhoRuns) {
    struct Case {
        const char* what;
        int32_t mainPriority, priorityA, priorityB;
        uint32_t number, a0, a1;
        std::vector<std::string> expected;
    };
    // Threads of equal priority run in queue order. Rotating level 64 puts main behind A and B;
    // rotating level 40 puts A behind B while main, at 30, keeps running. Setting thread 2 to the
    // priority it already has also moves it to the back. When main drops from 30 to 60, a ready
    // thread at 40 takes over, but one at 60 does not.
    const Case cases[] = {
        {"rotate own level", 64, 64, 64, kRotate, 0, 0, {"A", "B", "main"}},
        {"rotate alone at its level", 64, 70, 70, kRotate, 0, 0, {"main", "A", "B"}},
        {"rotate another level", 30, 40, 40, kRotate, 40, 0, {"main", "B", "A"}},
        {"lower own priority below a ready thread", 30, 40, 90, kChangePriority, 0, 60, {"A", "main", "B"}},
        {"lower own priority to a ready thread's", 30, 60, 90, kChangePriority, 0, 60, {"main", "A", "B"}},
        {"re-set a ready thread's priority", 10, 40, 40, kChangePriority, 2, 40, {"main", "B", "A"}},
        // The preempted caller goes to the front of its level, ahead of A.
        {"raise a ready thread above the caller", 40, 40, 90, kChangePriority, 3, 10, {"B", "main", "A"}},
    };
    for (const Case& tc : cases) {
        log.clear();
        // Main works at priority 1 during the set-up, so that starting A and B cannot switch to
        // them. It takes the priority of the case just before the call under test.
        at(kMain, [&](R5900Context& c) { sys(c, kChangePriority, kMain + 4, 0, 1); });
        at(kMain + 4, [&](R5900Context& c) { sys(c, kCreateThread, kMain + 8, threadParam(kParamA, kA, tc.priorityA)); });
        at(kMain + 8, [&](R5900Context& c) { sys(c, kCreateThread, kMain + 12, threadParam(kParamB, kB, tc.priorityB)); });
        // The ids 2 and 3 are fixed, so each case needs a run that starts without the threads of
        // the case before.
        at(kMain + 12, [&](R5900Context& c) { sys(c, kStartThread, kMain + 16, 2, 0); });
        at(kMain + 16, [&](R5900Context& c) { sys(c, kStartThread, kMain + 20, 3, 0); });
        at(kMain + 20, [&](R5900Context& c) { sys(c, kChangePriority, kMain + 24, 0, tc.mainPriority); });
        at(kMain + 24, [&](R5900Context& c) { sys(c, tc.number, kMain + 28, tc.a0, tc.a1); });
        at(kMain + 28, [&](R5900Context& c) {
            // Main may have been switched out during the call; the result has to be in its v0 when
            // it goes on.
            EXPECT_EQ(v0(c), 0) << tc.what;
            log.push_back("main");
            c.pc = 0;
        });
        at(kA, [&](R5900Context& c) {
            log.push_back("A");
            c.pc = 0;
        });
        at(kB, [&](R5900Context& c) {
            log.push_back("B");
            c.pc = 0;
        });
        // The clock lives across the cases, so its count of waits is reset before the limit
        // applies again.
        clock->waits = 0;
        clock->waitLimit = 2;  // all three end; the idle loop then stops
        runFrom(kMain);
        EXPECT_EQ(log, tc.expected) << tc.what;
    }
}

TEST_F(ThreadCallsTest, ReleaseWaitThreadEndsASleepWithMinus418) {
    at(kMain, [&](R5900Context& c) { sys(c, kChangePriority, kMain + 4, 0, 64); });
    at(kMain + 4, [&](R5900Context& c) { sys(c, kCreateThread, kMain + 8, threadParam(kParamA, kA, 10)); });
    at(kMain + 8, [&](R5900Context& c) { sys(c, kStartThread, kMain + 12, 2, 0); });
    // A sleeps at priority 10. The release makes it ready, so it runs with -418 as the result of
    // its sleep before main sees its own 0.
    at(kMain + 12, [&](R5900Context& c) { sys(c, kReleaseWait, kMain + 16, 2); });
    at(kMain + 16, [&](R5900Context& c) {
        log.push_back("main " + std::to_string(v0(c)));
        // A dormant thread is not waiting either, so the second release gives -416.
        sys(c, kReleaseWait, kMain + 20, 2);  // A has ended: not waiting
    });
    at(kMain + 20, [&](R5900Context& c) {
        log.push_back("main " + std::to_string(v0(c)));
        stop();
    });
    at(kA, [&](R5900Context& c) { sys(c, kSleep, kA + 4); });
    at(kA + 4, [&](R5900Context& c) {
        log.push_back("A " + std::to_string(v0(c)));
        c.pc = 0;
    });
    runFrom(kMain);
    EXPECT_EQ(log, (std::vector<std::string>{"A -418", "main 0", "main -416"}));
}

TEST_F(ThreadCallsTest, SetupThreadAndThreadLocalStorage) {
    R5900Context ctx = runtime.mainContext;
    ctx.gpr[reg::sp].sd[0] = 0x1F7FF4C;
    ctx.gpr[reg::gp].sd[0] = 0x4C0000;
    // With stack 0 the current sp is rounded down to 16 bytes, 0x1F7FF4C to 0x1F7FF40, and a gp
    // argument of 0 leaves gp alone.
    EXPECT_EQ(call(*this, ctx, 0x3C, 0, 0, 0), 0x1F7FF40);
    EXPECT_EQ(ctx.gpr[reg::gp].w[0], 0x4C0000u);
    EXPECT_EQ(ctx.gpr[reg::sp].w[0], 0x1F7FF4Cu);  // the guest moves the result itself
    EXPECT_EQ(call(*this, ctx, 0x3C, 0x4D0000, 0xFFFFFFFFu, 0x10000), 0x1FF0000);
    EXPECT_EQ(ctx.gpr[reg::gp].w[0], 0x4D0000u);
    // The stack and gp are also stored in the thread's record, besides changing the live
    // registers.
    EXPECT_EQ(sched().findThread(1)->stack, 0x1FF0000u);
    EXPECT_EQ(sched().findThread(1)->gp, 0x4D0000u);

    // The area is filled first so that the zero read below shows that the block is cleared when it
    // is handed out.
    std::memset(ram() + 0x1F20000, 0xCD, 512);
    ps2_syscalls::GetThreadTLS(ram(), &ctx, &runtime);
    const uint32_t first = ctx.gpr[reg::v0].w[0];
    EXPECT_EQ(first % 256, 0u);
    EXPECT_GE(first, 0x1F20000u);
    EXPECT_EQ(ram()[first], 0);
    // A mark is left in the block: the second call must return the same address and must not clear
    // it again.
    ram()[first] = 0x55;
    ps2_syscalls::GetThreadTLS(ram(), &ctx, &runtime);
    EXPECT_EQ(ctx.gpr[reg::v0].w[0], first);
    EXPECT_EQ(ram()[first], 0x55);  // not zeroed again
    ps2_syscalls::InitThread(ram(), &ctx, &runtime);
    EXPECT_EQ(v0(ctx), 1);
}

// SetupThread copies the program's arguments into the start-up code's block at a3: argc, the
// argv words (argv[argc] null) and the strings after the 16 words; what does not fit in 16
// words or 256 bytes is left out, and without arguments the block is left alone.
TEST_F(ThreadCallsTest, SetupThreadFillsTheArgumentBlock) {
    // The strings start after argc and 16 argv words: 4 + 16 * 4 = 68 bytes.
    constexpr uint32_t kBlock = 0x300000, kStrings = kBlock + 68;
    auto word = [&](uint32_t address) {
        uint32_t w;
        std::memcpy(&w, ram() + address, 4);
        return w;
    };
    R5900Context ctx = runtime.mainContext;
    std::memset(ram() + kBlock, 0xEE, 400);
    // The block address goes in as the fourth argument. No program arguments are set at this
    // point, so the filler must stay.
    sys(ctx, 0x3C, ctx.pc, 0, 0, 0, kBlock);
    EXPECT_EQ(word(kBlock), 0xEEEEEEEEu);

    ps2_syscalls::setProgramArguments({"cdrom0:\\DEMO.ELF;1", "45", ""});
    sys(ctx, 0x3C, ctx.pc, 0, 0, 0, kBlock);
    EXPECT_EQ(word(kBlock), 3u);
    EXPECT_EQ(word(kBlock + 4), kStrings);
    // The first string has 18 characters and a terminator, so the second starts at 19. "45" takes
    // three bytes, which puts the third at 22.
    EXPECT_EQ(word(kBlock + 8), kStrings + 19);
    EXPECT_EQ(word(kBlock + 12), kStrings + 22);
    EXPECT_EQ(word(kBlock + 16), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(ram() + kStrings), "cdrom0:\\DEMO.ELF;1");
    EXPECT_STREQ(reinterpret_cast<const char*>(ram() + kStrings + 19), "45");
    EXPECT_EQ(ram()[kStrings + 22], 0);

    std::vector<std::string> many(20, "x");
    // Two arguments use 2 + 253 = 255 of the 256 bytes. The third would end at 257, so the list
    // stops with argc 2.
    many[1] = std::string(252, 'y');  // 2 + 253 bytes fit, the next 2 do not
    ps2_syscalls::setProgramArguments(many);
    sys(ctx, 0x3C, ctx.pc, 0, 0, 0, kBlock);
    EXPECT_EQ(word(kBlock), 2u);
    // Twenty short strings need just 40 bytes, so here the 16 argv words are the limit and argc is
    // 16.
    many.assign(20, "z");
    ps2_syscalls::setProgramArguments(many);
    sys(ctx, 0x3C, ctx.pc, 0, 0, 0, kBlock);
    EXPECT_EQ(word(kBlock), 16u);

    // A block that would run past the end of RAM is not written.
    std::memset(ram() + 0x1FFFF00, 0xEE, 256);
    sys(ctx, 0x3C, ctx.pc, 0, 0, 0, 0x1FFFF00);
    EXPECT_EQ(word(0x1FFFF00), 0xEEEEEEEEu);
    // The arguments stay set from one call to the next, so they are emptied again at the end.
    ps2_syscalls::setProgramArguments({});
}

TEST_F(ThreadCallsTest, ExternalWaitWakesOnlyForItsKeyAndValue) {
    at(kMain, [&](R5900Context& c) { sys(c, kChangePriority, kMain + 4, 0, 64); });
    at(kMain + 4, [&](R5900Context& c) { sys(c, kCreateThread, kMain + 8, threadParam(kParamA, kA, 10)); });
    at(kMain + 8, [&](R5900Context& c) { sys(c, kStartThread, kMain + 12, 2, 0); });
    at(kMain + 12, [&](R5900Context& c) {
        // A waits for key 1 and value 0x4000. One call here has the wrong value and the next the
        // wrong key, so A's state must still be 2 when it is logged.
        sched().wakeExternalWaiters(1, 0x5000, 0);
        sched().wakeExternalWaiters(2, 0x4000, 0);
        log.push_back("still " + std::to_string(static_cast<int>(sched().findThread(2)->state)));
        sched().wakeExternalWaiters(1, 0x4000, -425);
        // pc must be moved on before yielding, because main is resumed from its context. The
        // wake-up only makes A ready; the switch happens in yieldIfNeeded().
        c.pc = kMain + 16;
        sched().yieldIfNeeded(false);
    });
    at(kMain + 16, [&](R5900Context&) { stop(); });
    at(kA, [&](R5900Context& c) {
        c.pc = kA + 4;
        // The callback works on A's registers when the wait ends, and s1 = 77 shows that it ran.
        // The wait's result, -425, comes from the matching wake-up and arrives in v0.
        sched().waitExternal(6, 1, 0x4000, [&](R5900Context& ctx) { ctx.gpr[reg::s1].d[0] = 77; });
    });
    at(kA + 4, [&](R5900Context& c) {
        log.push_back("A " + std::to_string(v0(c)) + " " + std::to_string(c.gpr[reg::s1].d[0]));
        c.pc = 0;
    });
    runFrom(kMain);
    EXPECT_EQ(log, (std::vector<std::string>{"still 2", "A -425 77"}));
}

}  // namespace
}  // namespace kernel_test
