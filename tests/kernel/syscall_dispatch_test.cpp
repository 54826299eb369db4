// Numbered dispatch, SetSyscall overrides, the unhandled-call report, placeholder warnings,
// the handler-name resolver and the invocation stack pool.
#include "tests/kernel/kernel_fixture.h"

#include <sstream>
#include <stdexcept>

#include "kernel/game_overrides.h"
#include "kernel/unimplemented_stubs.h"
#include "tests/support/child_process.h"

namespace kernel_test {
namespace {

// Guest code in these tests is a chain of C++ steps, one per address: at() installs a step, and
// sys() makes a kernel call and names the address where the guest goes on. The bases are spaced so
// that the chains do not overlap; the longest, from kMain, ends at kMain + 28.
constexpr uint32_t kMain = kCodeBase;
constexpr uint32_t kH = kCodeBase + 0x1000;
constexpr uint32_t kH2 = kCodeBase + 0x1100;
constexpr uint32_t kA = kCodeBase + 0x2000;
constexpr uint32_t kF = kCodeBase + 0x3000;

using SyscallDispatchTest = KernelTest;

// The search moves on by one character and not by the needle's length, so overlapping matches
// would be counted too.
size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

// The number is read as signed, so 0xFFFFFFDA finds the entry for -0x26. Two numbers may share a
// handler, as 0x04 and 0x23 do, and a slot inside the table may be empty, as 0 is.
TEST_F(SyscallDispatchTest, TableSlotsCoverMinus255To254) {
    EXPECT_EQ(ps2_syscalls::syscallHandler(0x22), &ps2_syscalls::StartThread);
    EXPECT_EQ(ps2_syscalls::syscallHandler(0x04), &ps2_syscalls::ExitThread);
    EXPECT_EQ(ps2_syscalls::syscallHandler(0x23), &ps2_syscalls::ExitThread);
    EXPECT_EQ(ps2_syscalls::syscallHandler(0xFFFFFFDAu), &ps2_syscalls::TerminateThread);  // -0x26
    EXPECT_EQ(ps2_syscalls::syscallHandler(0xFFFFFFC8u), &ps2_syscalls::SuspendThread);    // -0x38
    EXPECT_EQ(ps2_syscalls::syscallHandler(0xFFFFFFCCu), &ps2_syscalls::iWakeupThread);    // -0x34
    EXPECT_EQ(ps2_syscalls::syscallHandler(0), nullptr);
    EXPECT_EQ(ps2_syscalls::syscallHandler(0xFF), nullptr);          // 255: past the table
    EXPECT_EQ(ps2_syscalls::syscallHandler(0xFFFFFF00u), nullptr);   // -256: past the table
}

// The call number travels in v1. A nonzero v0 on entry separates the value that is reported (77
// prints as 0x4d) from the zero that is answered afterwards.
TEST_F(SyscallDispatchTest, UnhandledCallIsReportedAndAnswersZero) {
    R5900Context ctx = runtime.mainContext;
    ctx.pc = 0x100abc;
    ctx.gpr[reg::ra].sd[0] = 0x100a00;
    ctx.gpr[reg::v0].sd[0] = 77;
    // The upper half of v0 starts out nonzero, so an answer that cleared just the lower 64 bits
    // would fail below.
    ctx.gpr[reg::v0].d[1] = 5;
    ctx.gpr[reg::v1].sd[0] = 0xFF;
    ctx.gpr[reg::a0].sd[0] = 0x11;
    ::testing::internal::CaptureStderr();
    // The report that follows still shows v0 as 0x4d, so a refused dispatch must leave the
    // registers as they were.
    ASSERT_FALSE(dispatchNumericSyscall(0xFF, ram(), &ctx, &runtime));
    logUnimplementedSyscall(ram(), &ctx, &runtime, 0);
    logUnimplementedSyscall(ram(), &ctx, &runtime, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx.gpr[reg::v0].d[0], 0u);
    EXPECT_EQ(ctx.gpr[reg::v0].d[1], 0u);
    const std::string first =
        "[Syscall TODO] encoded=0x0 v1=0xff v0=0x4d a0=0x11 a1=0x0 a2=0x0 a3=0x0 pc=0x100abc\n"
        "Warning: Unimplemented PS2 syscall called. PC=0x100abc, RA=0x100a00, Encoded=0x0, v0=0x4d, "
        "v1=0xff, Chosen=0xff\n"
        "  Args: $a0=0x11, $a1=0x0, $a2=0x0, $a3=0x0\n"
        "  -> Unknown syscallId=0xff hits=1\n";
    // Only the start is compared, because the second report follows in the same capture.
    EXPECT_EQ(err.substr(0, first.size()), first);
    EXPECT_EQ(countOf(err, "[Syscall TODO]"), 2u);
    EXPECT_EQ(countOf(err, "Unknown syscallId"), 1u);  // the second call is not counted aloud
}

TEST_F(SyscallDispatchTest, UnhandledCountLineEvery5000Hits) {
    R5900Context ctx = runtime.mainContext;
    // The value is sign-extended into the 64-bit register, while the report prints it as 32 bits,
    // 0xffffff00.
    ctx.gpr[reg::v1].sd[0] = static_cast<int32_t>(0xFFFFFF00u);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 10000; ++i) logUnimplementedSyscall(ram(), &ctx, &runtime, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Every call is reported in full; only the count line is thinned out.
    EXPECT_EQ(countOf(err, "[Syscall TODO]"), 10000u);
    EXPECT_EQ(countOf(err, "  Args: $a0="), 10000u);
    // The count line comes at hits 1, 5000 and 10000, hence three. The count for this number has
    // to start from zero.
    EXPECT_EQ(countOf(err, "Unknown syscallId=0xffffff00 hits="), 3u);
    // The newline in the needle keeps hits=1 from also matching inside hits=10000.
    EXPECT_EQ(countOf(err, "hits=1\n"), 1u);
    EXPECT_EQ(countOf(err, "hits=5000\n"), 1u);
    EXPECT_EQ(countOf(err, "hits=10000\n"), 1u);
}

// Main takes the 0x2F slot through three states: overridden by H, restored with address 0, and
// pointed at an address that holds no function. It calls 0x2F once in each state and logs the
// answer.
TEST_F(SyscallDispatchTest, OverrideRunsAsANestedGuestCallOnTheCallingThread) {
    // GetThreadId (0x2F) is overridden by H; H issues 0x2F itself, which reaches the built-in
    // handler, and 0x300 (an overridden number outside the table), which runs H2.
    at(kMain, [&](R5900Context& c) { sys(c, 0x74, kMain + 4, 0x2F, kH); });      // SetSyscall
    at(kMain + 4, [&](R5900Context& c) { sys(c, 0x74, kMain + 8, 0x300, kH2); });
    at(kMain + 8, [&](R5900Context& c) {
        // s0, sp and a0 carry marks that must survive the nested call; 0x5050 is logged as 20560
        // and 0x1F80000 as 33030144. Main should see a change in v0 alone: 5 from H2 plus 100 from
        // H gives 105.
        c.gpr[reg::s0].d[0] = 0x5050;
        c.gpr[reg::sp].sd[0] = 0x1F80000;
        sys(c, 0x2F, kMain + 12, 40);
    });
    at(kMain + 12, [&](R5900Context& c) {
        log.push_back("main v0=" + std::to_string(v0(c)) + " s0=" + std::to_string(c.gpr[reg::s0].d[0]) +
                      " sp=" + std::to_string(c.gpr[reg::sp].w[0]) + " a0=" + std::to_string(c.gpr[reg::a0].w[0]));
        EXPECT_EQ(c.gpr[reg::v0].d[1], 0u);
        // Handler address 0 drops the override, so the next 0x2F reaches the built-in handler and
        // answers thread id 1.
        sys(c, 0x74, kMain + 16, 0x2F, 0);  // remove the override
    });
    at(kMain + 16, [&](R5900Context& c) { sys(c, 0x2F, kMain + 20); });
    at(kMain + 20, [&](R5900Context& c) {
        log.push_back("plain v0=" + std::to_string(v0(c)));
        sys(c, 0x74, kMain + 24, 0x2F, 0x100004);  // not a guest function
    });
    // With a target that is no guest function the call answers -1; it does not fall back to the
    // built-in handler.
    at(kMain + 24, [&](R5900Context& c) { sys(c, 0x2F, kMain + 28); });
    at(kMain + 28, [&](R5900Context& c) {
        log.push_back("bad override v0=" + std::to_string(c.gpr[reg::v0].sd[0]));
        EXPECT_EQ(c.gpr[reg::v0].d[1], 0u);
        stop();
    });
    at(kH, [&](R5900Context& c) {
        // ra is 0 on entry, so a handler that returns to its caller arrives at pc 0, which ends
        // the nested call.
        log.push_back("H a0=" + std::to_string(c.gpr[reg::a0].w[0]) + " thread " +
                      std::to_string(sched().currentThreadId()) + " ra=" + std::to_string(c.gpr[reg::ra].w[0]));
        // H gets a stack in low memory, far from main's sp at 0x1F80000, so its frames cannot
        // overwrite main's. The other registers are inherited, as s0 shows.
        EXPECT_GE(c.gpr[reg::sp].w[0], 0x80000u);
        EXPECT_LT(c.gpr[reg::sp].w[0], 0x100000u);
        EXPECT_EQ(c.gpr[reg::s0].d[0], 0x5050u);
        sys(c, 0x2F, kH + 4);
    });
    // The answer 1 shows that the inner 0x2F went to the built-in handler. If it reached the
    // override again, H would call itself without end.
    at(kH + 4, [&](R5900Context& c) {
        log.push_back("H inner v0=" + std::to_string(v0(c)));
        sys(c, 0x300, kH + 8);
    });
    at(kH + 8, [&](R5900Context& c) {
        c.gpr[reg::v0].sd[0] = v0(c) + 100;
        c.pc = 0;
    });
    at(kH2, [&](R5900Context& c) {
        c.gpr[reg::v0].sd[0] = 5;
        c.pc = 0;
    });
    ::testing::internal::CaptureStderr();
    runFrom(kMain);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // 0x300 lies past the table, yet an overridden number must not be reported as unhandled.
    EXPECT_EQ(countOf(err, "[Syscall TODO]"), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"H a0=40 thread 1 ra=0", "H inner v0=1",
                                             "main v0=105 s0=20560 sp=33030144 a0=40", "plain v0=1",
                                             "bad override v0=-1"}));
    // The address is stored even though no guest function is there. The entry sits at 0x11F80 +
    // 0xBC = 0x1203C.
    EXPECT_EQ(word(0x11F80 + 4 * 0x2F), 0x100004u);  // the kernel's vector table in RAM
}

// The count for sceCdRI must be zero on entry. Calls 1 to 8 throw, call 9 prints the suppression
// line, and the calls after it are silent; from call 9 on the answer is -1.
TEST_F(SyscallDispatchTest, PlaceholderEndsTheRunEightTimesThenQuietlyAnswersMinusOne) {
    R5900Context ctx = runtime.mainContext;
    ctx.pc = 0x100200;
    ctx.gpr[reg::ra].sd[0] = 0x100200;
    ctx.gpr[reg::a1].sd[0] = 0xAB;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) {
        // The report quotes v0 as its stub number guess, so v0 needs a known value before the
        // call.
        ctx.gpr[reg::v0].sd[0] = 0x74;
        try {
            ps2_stubs::sceCdRI(ram(), &ctx, &runtime);
            ADD_FAILURE() << "call " << i + 1 << " did not end the run";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unimplemented PS2 stub called: sceCdRI");
        }
        EXPECT_EQ(ctx.gpr[reg::v0].sd[0], 0x74);  // v0 is not written on a throwing call
    }
    const std::string eight = ::testing::internal::GetCapturedStderr();
    // The needle spans both lines of the report, so the argument values are checked along with the
    // name.
    EXPECT_EQ(countOf(eight, "Warning: Unimplemented PS2 stub called. name=sceCdRI PC=0x100200, RA=0x100200, "
                             "Stub# guess (from $v0)=0x74\n  Args: $a0=0x0, $a1=0xab, $a2=0x0, $a3=0x0\n"),
              8u);

    ::testing::internal::CaptureStderr();
    // These are calls nine and ten. The suppression line is expected once for the two of them.
    EXPECT_NO_THROW(ps2_stubs::sceCdRI(ram(), &ctx, &runtime));
    EXPECT_NO_THROW(ps2_stubs::sceCdRI(ram(), &ctx, &runtime));
    // A name of its own keeps its own count: its first call still ends the run.
    EXPECT_THROW(ps2_stubs::sceCdRM(ram(), &ctx, &runtime), std::runtime_error);
    const std::string later = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(later, "Warning: Further calls to PS2 stub 'sceCdRI' are suppressed after 8 warnings\n"), 1u);
    EXPECT_EQ(countOf(later, "name=sceCdRI"), 0u);
    EXPECT_EQ(countOf(later, "name=sceCdRM"), 1u);
    EXPECT_NO_THROW(ps2_stubs::sceCdRI(ram(), &ctx, &runtime));
    // The -1 fills the lower 64 bits by sign extension, and the upper half is cleared.
    EXPECT_EQ(ctx.gpr[reg::v0].d[0], ~0ull);
    EXPECT_EQ(ctx.gpr[reg::v0].d[1], 0u);

    ::testing::internal::CaptureStderr();
    // A null name is reported as "unknown" and its first call throws like that of a named stub.
    EXPECT_THROW(warnUnimplementedStub(nullptr, ram(), &ctx, &runtime), std::runtime_error);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("name=unknown "), std::string::npos);
}

TEST_F(SyscallDispatchTest, HandlerNamesMatchWithOneUnderscoreAtMost) {
    // The sizes are pinned, so adding or removing a handler name means updating these numbers as
    // well.
    EXPECT_EQ(kSyscallHandlerNames.size(), 121u);
    EXPECT_EQ(kStubHandlerNames.size(), 543u);
    struct Case {
        const char* name;
        const char* expected;  // "" for no match
    };
    // A name matches as it stands or after losing one leading underscore. "___divdi3" becomes
    // "__divdi3" and matches, while "__Copy" becomes "_Copy" and does not. Underscores are not
    // added, so "_divdi3" fails, and case counts, so "createthread" fails.
    const Case cases[] = {
        {"Copy", "Copy"},         {"_Copy", "Copy"},          {"__Copy", ""},
        {"memcpy", "memcpy"},     {"___divdi3", "__divdi3"},  {"_divdi3", ""},
        {"divdi3", ""},           {"", ""},                   {"sceSifLoadModule", "sceSifLoadModule"},
        {"createthread", ""},
    };
    for (const Case& tc : cases) {
        std::string_view found = matchHandlerName(tc.name, kSyscallHandlerNames);
        if (found.empty()) found = matchHandlerName(tc.name, kStubHandlerNames);
        EXPECT_EQ(found, std::string_view(tc.expected)) << tc.name;
    }
    // The loop stops at the system call table when the name is found there, so the stub table is
    // checked here by itself.
    EXPECT_FALSE(matchHandlerName("sceSifLoadModule", kStubHandlerNames).empty());
    EXPECT_EQ(resolveOverrideHandler("_CreateThread"), &ps2_syscalls::CreateThread);
    EXPECT_EQ(resolveOverrideHandler("RegisterExitHandler"), &ps2_syscalls::RegisterExitHandler);
    EXPECT_EQ(resolveOverrideHandler("sceSifCmdIntrHdlr"), &ps2_stubs::sceSifCmdIntrHdlr);
    EXPECT_EQ(resolveOverrideHandler("noSuchRoutine"), nullptr);
}

TEST_F(SyscallDispatchTest, BindOverrideHandlerReplacesTheSlotOrReportsTheName) {
    const uint32_t pc = 0x100300;
    ::testing::internal::CaptureStderr();
    // A failed bind must leave the slot alone. The null check below also relies on nothing being
    // bound at this address beforehand.
    EXPECT_FALSE(bindOverrideHandler(&runtime, pc, "noSuchRoutine"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[game_overrides] unresolved handler 'noSuchRoutine' for address 0x100300\n");
    EXPECT_EQ(guestFunctionTable[guestFunctionSlot(pc)], nullptr);
    ASSERT_TRUE(bindOverrideHandler(&runtime, pc, "InitThread"));
    EXPECT_EQ(guestFunctionTable[guestFunctionSlot(pc)], &ps2_syscalls::InitThread);
    // The table is not local to the test, so the binding is taken out again by hand.
    guestFunctionTable[guestFunctionSlot(pc)] = nullptr;
}

TEST_F(SyscallDispatchTest, OverrideDescriptorsMatchTheExecutable) {
    // The registry lives for the process, so each setting runs in a child of its own.
    auto apply = [](PS2Runtime&) { std::printf("applied\n"); };
    const auto out = testing_support::runInChild({}, [&] {
        testing::internal::CaptureStdout();
        // With nothing registered there is no output at all, not even the summary line; this gives
        // the "[]" at the start of the expected text.
        applyGameOverrides(&runtime, "/games/SLES_604.17", 0x100008, 0x1234, true);
        const std::string empty = testing::internal::GetCapturedStdout();
        // "upper" matches the file name without regard to case or directory, and "short" fails
        // because a prefix is not enough. The unnamed one matches by its address 0x100008. "none"
        // has no function to apply and is not counted.
        registerGameOverride(GameOverrideDescriptor{"upper", "SLES_604.17", 0, 0, apply});
        registerGameOverride(GameOverrideDescriptor{"short", "SLES_604.1", 0, 0, apply});
        registerGameOverride(GameOverrideDescriptor{nullptr, "", 0x100008, 0, apply});
        registerGameOverride(GameOverrideDescriptor{"crc", nullptr, 0, 0x1234, apply});
        registerGameOverride(GameOverrideDescriptor{"none", nullptr, 0, 0, nullptr});
        testing::internal::CaptureStdout();
        // The value 0x1234 equals the one in "crc", but the last argument is false and that
        // descriptor is not applied. Two matches remain.
        applyGameOverrides(&runtime, "/games/sles_604.17", 0x100008, 0x1234, false);
        return "[" + empty + "]" + testing::internal::GetCapturedStdout();
    });
    EXPECT_EQ(out.output,
              "[][game_overrides] applying 'upper'\napplied\n[game_overrides] applying 'unnamed'\napplied\n"
              "[game_overrides] applied 2 matching override(s).\n");
}

// Every thread registers an exit handler and ends; each handler needs a stack at (thread, 0).
void exitWithHandlers(KernelTest& t, int threads, uint32_t exitNumber) {
    EeScheduler& s = t.sched();
    // Main drops to 64 so that the new threads, at priority 10, run to their end inside
    // StartThread. One pass of the loop therefore adds one log entry before main looks at the log
    // size again.
    t.at(kMain, [&t](R5900Context& c) { t.sys(c, 0x29, kMain + 4, 0, 64); });
    t.at(kMain + 4, [&t, threads, &s](R5900Context& c) {
        if (static_cast<int>(t.log.size()) == threads) {
            s.requestStop();
            return;
        }
        t.sys(c, 0x20, kMain + 8, t.threadParam(0x200000, kA, 10));
    });
    // v0 still holds the id from CreateThread, and naming kMain + 4 as the next address closes the
    // loop.
    t.at(kMain + 8, [&t](R5900Context& c) { t.sys(c, 0x22, kMain + 4, KernelTest::v0(c), 0); });
    t.at(kA, [&t, exitNumber](R5900Context& c) {
        c.gpr[reg::a0].sd[0] = kF;
        ps2_syscalls::RegisterExitHandler(t.ram(), &c, &t.runtime);
        // No step is installed at kA + 4, because neither exit call comes back to its caller.
        t.sys(c, exitNumber, kA + 4);
    });
    t.at(kF, [&t](R5900Context& c) {
        t.log.push_back("f");
        c.pc = 0;
    });
    t.runFrom(kMain);
}

TEST_F(SyscallDispatchTest, DeletedThreadsGiveTheirInvocationStacksBack) {
    exitWithHandlers(*this, 40, 0x24);  // ExitDeleteThread
    EXPECT_EQ(log.size(), 40u);
    EXPECT_EQ(sched().pooledInvocationStackCount(), 0u);
    // Each thread ends before the next is created, so its stack is back on the free list in time
    // to be reused.
    EXPECT_EQ(sched().freeInvocationStackCount(), 1u);  // one stack served all forty
}

// The threads stay dormant and keep their stacks, so the 33rd handler finds no room. Its thread
// has registered it, but it does not run, which leaves 32 log entries.
TEST_F(SyscallDispatchTest, ThreadsThatOnlyExitExhaustTheStackArea) {
    try {
        exitWithHandlers(*this, 40, 0x23);  // ExitThread keeps the pool entries
        FAIL() << "expected the stack area to run out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "EE invocation stack space exhausted");
    }
    EXPECT_EQ(log.size(), 32u);
}

}  // namespace
}  // namespace kernel_test
