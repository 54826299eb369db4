// Indirect branch dispatch: call results, the return-versus-yield mark, jumps, missing targets
// and the missing-target report line.
#include <string>

#include "abi_fixture.h"

namespace {

// The addresses are picked for the tests: kSource is the branch instruction and kReturn, 0x100108,
// lies past it and its delay slot. No test here binds kElsewhere, so it doubles as the missing
// target.
constexpr uint32_t kCallee = 0x200000;
constexpr uint32_t kSource = 0x100100;
constexpr uint32_t kReturn = kSource + 8;
constexpr uint32_t kElsewhere = 0x300000;

// Guest functions are plain function pointers and cannot capture the fixture, so loopsAtEntry and
// callsItselfFirst reach the scheduler through this pointer. SetUp must aim it at the current
// test's scheduler before either one runs.
ScriptedScheduler* script = nullptr;
int calleeCalls = 0;

void returnsThroughRa(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ++calleeCalls;
    ctx->pc = ctx->gpr[reg::ra].w[0];
}
// Acts like a host override that does its work and never touches the guest pc. The dispatcher has
// to count that as a return and move pc to the return address itself.
void leavesPcAlone(uint8_t*, R5900Context*, PS2Runtime*) { ++calleeCalls; }
void zeroesPc(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = 0; }
void leavesPcElsewhere(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = kElsewhere; }
// The pc is left exactly where a normal return leaves it, so only the stop flag can make the call
// report false.
void requestsStop(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    runtime->stopRequested = true;
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

// A loop whose head is the function's first instruction: the tick may send it back.
void loopsAtEntry(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    ++calleeCalls;
    // The pc has to name the loop head before the tick, because a yield leaves at once and the
    // thread must resume there. That is also the entry address, so after a yield pc looks the same
    // as if the callee had never written it.
    ctx->pc = kCallee;
    if (guestLoopTickWith(script, runtime, kLoopTickCycles)) {
        return;
    }
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

// First instruction: JAL to itself; its delay slot done, the call goes through the dispatcher.
void callsItselfFirst(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ++calleeCalls;
    // The nested entry returns straight through ra, which bounds the recursion at two levels.
    if (calleeCalls > 1) {
        ctx->pc = ctx->gpr[reg::ra].w[0];
        return;
    }
    // A JAL overwrites ra, so the nested call gets its own return point, 0x200008. The function's
    // own return address is lost by this, which is why the last line names kReturn directly.
    ctx->gpr[reg::ra].w[0] = kCallee + 8;
    if (!dispatchIndirectBranchWith(script, runtime, rdram, ctx, kCallee, kCallee, kCallee + 8,
                                    branch_kind::DirectCall, "JAL")) {
        // False means control did not come back to the return point. The function must leave with
        // pc untouched, since pc already holds the address to resume at.
        return;
    }
    ctx->pc = kReturn;
}

// Each test drives the dispatcher through call or jump with a scripted scheduler, then checks the
// boolean result, ctx->pc and, where it matters, the charges, output or stop flag. A true result
// tells the calling guest code to carry on after its branch; false tells it to unwind.
class DispatchTest : public AbiTest {
protected:
    void SetUp() override {
        // The base set-up comes first because call and jump use the runtime, rdram and ctx that it
        // creates.
        AbiTest::SetUp();
        script = &scheduler;
        calleeCalls = 0;
    }

    bool call(uint32_t target, uint32_t kind = branch_kind::DirectCall,
              const char* op = "JAL") {
        // The guest's own JAL would have written ra before dispatch, so the helper does it here.
        // The same address is passed as the expected return point, and the dispatcher can compare
        // the callee's final pc with it.
        ctx->gpr[reg::ra].w[0] = kReturn;
        return dispatchIndirectBranchWith(&scheduler, runtime.get(), rdram, ctx, target, kSource,
                                          kReturn, kind, op);
    }
    // A jump has no return point, so 0 is passed and ra stays as the test left it.
    bool jump(uint32_t target, uint32_t kind) {
        return dispatchIndirectBranchWith(&scheduler, runtime.get(), rdram, ctx, target, kSource,
                                          0, kind, "JR");
    }

    // With no scripted answers it answers false, meaning no yield, so tests that do not care about
    // yielding need no script.
    ScriptedScheduler scheduler;
};

TEST_F(DispatchTest, CallResultFollowsWhereTheCalleeLeftThePc) {
    struct Case {
        const char* name;
        GuestFunction callee;
        bool result;
        uint32_t pc;
    };
    // Only the first two rows end at kReturn and give true. A pc of 0 or an address elsewhere must
    // be kept as the callee left it, since that is where the guest goes next.
    const Case cases[] = {
        {"return through ra", returnsThroughRa, true, kReturn},
        {"pc left alone (host override)", leavesPcAlone, true, kReturn},
        {"pc 0", zeroesPc, false, 0},
        {"pc elsewhere", leavesPcElsewhere, false, kElsewhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bind(kCallee, c.callee);
        EXPECT_EQ(call(kCallee), c.result);
        EXPECT_EQ(ctx->pc, c.pc);
    }
    // One charge per call, four in total: none of these callees ticks a loop, so the record shows
    // the dispatcher's own charges alone.
    EXPECT_EQ(scheduler.charges, std::vector<uint32_t>(4, kDispatchCycles));
}

TEST_F(DispatchTest, StopRequestedByTheCalleeEndsTheCall) {
    bind(kCallee, requestsStop);
    EXPECT_FALSE(call(kCallee));
}

// The charge comes before the callee runs. On a yield, pc is already the target, so the thread can
// enter the callee when it resumes, and the call counter proves it has not been entered yet.
TEST_F(DispatchTest, YieldAtTheChargeSkipsTheCall) {
    bind(kCallee, returnsThroughRa);
    scheduler.answers = {true};
    EXPECT_FALSE(call(kCallee));
    EXPECT_EQ(ctx->pc, kCallee);
    EXPECT_EQ(calleeCalls, 0);
}

// Here pc ends at kCallee, just as it does for an override that leaves pc alone, yet that case
// must give true and this one false. Only the yield mark separates them.
TEST_F(DispatchTest, CalleeYieldingAtItsEntryLoopIsNotTakenAsReturned) {
    bind(kCallee, loopsAtEntry);
    scheduler.answers = {false, true};  // the call's charge, then the loop tick
    EXPECT_FALSE(call(kCallee));
    EXPECT_EQ(ctx->pc, kCallee);

    // The same loop without a yield runs through and returns.
    scheduler.answers = {false, false};
    EXPECT_TRUE(call(kCallee));
    EXPECT_EQ(ctx->pc, kReturn);
}

// The nested call yields before its callee is entered, so pc is kCallee, which is also the outer
// call's target. Judged by pc alone, the outer dispatch would take this for a callee that left pc
// alone and would run on at kReturn.
TEST_F(DispatchTest, RecursiveCallYieldingAtItsChargeIsNotTakenAsReturned) {
    bind(kCallee, callsItselfFirst);
    scheduler.answers = {false, true};  // outer charge goes on, the nested one yields
    EXPECT_FALSE(call(kCallee));
    EXPECT_EQ(ctx->pc, kCallee);  // the thread resumes at the nested call's target
    EXPECT_EQ(calleeCalls, 1);
}

// A mark kept from the first call would make the second look like a yield, because the override
// leaves pc alone. The dispatcher therefore has to drop the old mark before it enters a callee.
TEST_F(DispatchTest, OverrideAfterAnEarlierYieldStillCountsAsReturned) {
    bind(kCallee, leavesPcAlone);
    scheduler.answers = {true};
    EXPECT_FALSE(call(kCallee));  // leaves the yield mark set
    EXPECT_TRUE(call(kCallee));
    EXPECT_EQ(ctx->pc, kReturn);
}

TEST_F(DispatchTest, JumpsHandTheTargetToTheScheduler) {
    bind(kCallee, returnsThroughRa);
    // By the names checked in the BranchKind test, 0, 2 and 4 are DirectJump, IndirectJump and
    // Return. The value 9 has no name and must still be handled as a jump, not as a call.
    for (const uint32_t kind : {0u, 2u, 4u, 9u}) {
        SCOPED_TRACE(kind);
        // Resetting pc makes each pass prove that its own jump wrote the target.
        ctx->pc = 0;
        EXPECT_FALSE(jump(kCallee, kind));
        EXPECT_EQ(ctx->pc, kCallee);
    }
    EXPECT_EQ(calleeCalls, 0);
}

// Only a call of a present target goes through the lookup and so into the thread's trace.
TEST_F(DispatchTest, TraceRecordsCalledTargetsOnly) {
    bind(kCallee, returnsThroughRa);
    bind(kCallee + 4, returnsThroughRa);
    // The missing call in the middle must not request a stop, because a set stop flag would make
    // the last call report false.
    setMissingTargetPolicy(runtime.get(), missing_target_policy::kContinue);
    std::string trace;
    onFreshThread([&] {
        EXPECT_TRUE(call(kCallee));
        EXPECT_FALSE(jump(kCallee + 4, branch_kind::IndirectJump));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(call(kElsewhere, branch_kind::IndirectCall, "JALR"));
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(call(kCallee + 4, branch_kind::IndirectCall, "JALR"));
        trace = formatPcTrace();
    });
    // Had the missing target been recorded, 0x300000 would stand between the two entries.
    EXPECT_EQ(trace, "0x200000 -> 0x200004");
}

TEST_F(DispatchTest, MissingTargetsFollowThePolicy) {
    struct Case {
        uint32_t policy;
        uint32_t kind;
        bool result;
        uint32_t pc;
        bool stops;
    };
    // Policy 1 leaves pc at the missing target and gives false, and the unlisted value 7 behaves
    // the same. Policy 3 skips a missing call as if it had returned, but a jump has nowhere to
    // return to and stays at the target. Policy 0 also requests a stop.
    const Case cases[] = {
        {1, branch_kind::DirectCall, false, kElsewhere, false},
        {3, branch_kind::IndirectCall, true, kReturn, false},
        {3, branch_kind::IndirectJump, false, kElsewhere, false},
        {7, branch_kind::DirectCall, false, kElsewhere, false},
        {0, branch_kind::DirectCall, false, kElsewhere, true},
        {0, branch_kind::DirectJump, false, kElsewhere, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << c.policy << " kind " << c.kind);
        // The flag stays set once a stop is requested, so it is cleared to let each row show its
        // own effect.
        runtime->stopRequested = false;
        setMissingTargetPolicy(runtime.get(), c.policy);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool isCall =
            c.kind == branch_kind::DirectCall || c.kind == branch_kind::IndirectCall;
        const bool result = isCall ? call(kElsewhere, c.kind) : jump(kElsewhere, c.kind);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ctx->pc, c.pc);
        EXPECT_EQ(isStopRequested(runtime.get()), c.stops);
    }
}

// Only the report line is limited to one. The second target differs from the first, and pc and the
// stop flag must still follow from it even though nothing is printed.
TEST_F(DispatchTest, MissingTargetIsReportedOnceButAlwaysResolved) {
    setMissingTargetPolicy(runtime.get(), missing_target_policy::kStop);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(jump(kElsewhere, branch_kind::IndirectJump));
    const std::string first = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(jump(kElsewhere + 4, branch_kind::IndirectJump));
    const std::string second = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(first.rfind("[guest-branch:missing-target] kind=IndirectJump op=JR ", 0), 0u);
    EXPECT_EQ(second, "");
    EXPECT_EQ(ctx->pc, kElsewhere + 4);
    EXPECT_TRUE(isStopRequested(runtime.get()));
    // Equal first and last positions mean at most one match, but they are also equal when there is
    // none, so the npos check below completes the proof.
    EXPECT_EQ(out.find("[gvr] PS2Runtime::requestStop"),
              out.rfind("[gvr] PS2Runtime::requestStop"));  // printed once
    EXPECT_NE(out.find("[gvr] PS2Runtime::requestStop"), std::string::npos);

    // Clearing the flag arms the report again, so the next missing target prints a line.
    clearMissingTargetReported(runtime.get());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    jump(kElsewhere, branch_kind::IndirectJump);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

// The charge is settled before the target is looked up, so a yield leaves the report flag unset
// and the one report unspent.
TEST_F(DispatchTest, YieldAtTheChargeReportsNothingForAMissingTarget) {
    scheduler.answers = {true};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(call(kElsewhere));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ctx->pc, kElsewhere);
    EXPECT_FALSE(runtime->missingTargetReported.load());
}

TEST_F(DispatchTest, ReportLineCarriesRegistersProbesAndTrace) {
    bind(kCallee, returnsThroughRa);
    const auto set = [&](int r, uint32_t v) { ctx->gpr[r].w[0] = v; };
    // The line must show this pc, while the last check finds the target in ctx->pc. The report
    // therefore has to be printed before pc is overwritten.
    ctx->pc = 0x1234;
    set(reg::ra, 0x100108);
    set(reg::sp, 0x1ff0000);
    set(reg::gp, 0x5000);
    set(reg::a0, 0x1000);
    set(reg::a1, 1);
    set(reg::a2, 2);
    set(reg::a3, 3);
    set(reg::s0, 0x2000);
    set(reg::s1, 0x11);
    set(reg::v0, 0x22);
    set(reg::v1, 0x33);
    // Two pointers are followed: the first word at a0, 0x3000, is the vtable address, and the
    // second word at s0, 0x4000, is the record address. Distinct values in each table show a probe
    // that reads the wrong place.
    const uint32_t a0Words[] = {0x3000, 0xa1, 0xa2, 0xa3};
    const uint32_t vtable[] = {0xb0, 0xb1, 0xb2, 0xb3};
    const uint32_t s0Words[] = {0xc0, 0x4000, 0xc2, 0xc3};
    const uint32_t record[] = {0xd0, 0, 0xd2, 0xd3};
    for (uint32_t i = 0; i < 4; ++i) {
        writeWord(0x1000 + 4 * i, a0Words[i]);
        writeWord(0x3000 + 4 * i, vtable[i]);
        writeWord(0x2000 + 4 * i, s0Words[i]);
        writeWord(0x4000 + 4 * i, record[i]);
    }
    // The target 0x150000 lies inside this region, which gives codeRegion=yes in the line.
    runtime->memory.registerCodeRegion(0x100000, 0x200000);

    std::string line;
    onFreshThread([&] {
        // The lookup puts 0x200000 into the fresh thread's trace, so the expected line can end
        // with exactly that address.
        lookupGuestFunction(runtime.get(), kCallee);
        testing::internal::CaptureStderr();
        reportMissingBranchTarget(runtime.get(), rdram, ctx, 0x150000, kSource,
                                  branch_kind::IndirectCall, "JALR");
        line = testing::internal::GetCapturedStderr();
    });
    EXPECT_EQ(line,
              "[guest-branch:missing-target] kind=IndirectCall op=JALR source=0x100100 "
              "target=0x150000 pc=0x1234 ra=0x100108 sp=0x1ff0000 gp=0x5000 a0=0x1000 a1=0x1 "
              "a2=0x2 a3=0x3 s0=0x2000 s1=0x11 v0=0x22 v1=0x33 a0Readable=yes a0[0]=0x3000 "
              "a0[4]=0xa1 a0[8]=0xa2 a0[c]=0xa3 s0Readable=yes s0[0]=0xc0 s0[4]=0x4000 "
              "s0[8]=0xc2 s0[c]=0xc3 recordReadable=yes record[0]=0xd0 record[4]=0x0 "
              "record[8]=0xd2 record[c]=0xd3 vtableReadable=yes vtbl[0]=0xb0 vtbl[4]=0xb1 "
              "vtbl[8]=0xb2 vtbl[c]=0xb3 codeRegion=yes policy=1 trace=0x200000\n");
    EXPECT_EQ(ctx->pc, 0x150000u);
}

// RAM ends at 0x2000000. With a0 at 0x1FFFFF8 the words at +0 and +4 fit and are printed, while +8
// falls outside and prints 0. The Readable flag needs all four words, so it says no although two
// values were read.
TEST_F(DispatchTest, ReportProbesOnlyWordsInsideTheFirst32Megabytes) {
    writeWord(0x1FFFFF8, 0x11);
    writeWord(0x1FFFFFC, 0x22);
    writeWord(0x100000, 0x44);  // what 0x80100000 would reach if segments were folded
    writeWord(0x2000, 0xc0);    // s0 readable, record address 0
    struct Case {
        uint32_t a0;
        uint32_t s0;
        bool withRam;
        uint32_t kind;
        const char* op;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0x1FFFFF8, 0, true, 2, "JR",
         {" a0Readable=no a0[0]=0x11 a0[4]=0x22 a0[8]=0x0 a0[c]=0x0 ",
          " vtableReadable=no vtbl[0]=0x0 vtbl[4]=0x0 vtbl[8]=0x0 vtbl[c]=0x0 "}},
        {0x1FFFFFC, 0, true, 2, "JR", {" a0Readable=no a0[0]=0x22 a0[4]=0x0 a0[8]=0x0 "}},
        {0x80100000, 0, true, 2, "JR", {" a0Readable=no a0[0]=0x0 a0[4]=0x0 "}},
        {0x1000, 0x2000, true, 2, "JR",
         {" s0Readable=yes s0[0]=0xc0 s0[4]=0x0 ",
          " recordReadable=no record[0]=0x0 record[4]=0x0 record[8]=0x0 record[c]=0x0 "}},
        {0x1000, 0x2000, false, 2, "JR",
         {" a0Readable=no ", " s0Readable=no ", " recordReadable=no ", " vtableReadable=no "}},
        {0, 0, true, 7, nullptr, {"kind=Unknown op=<unknown> "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "a0 0x" << c.a0);
        ctx->gpr[reg::a0].w[0] = c.a0;
        ctx->gpr[reg::s0].w[0] = c.s0;
        // Without this only the first row would print a line, as reports are made once.
        clearMissingTargetReported(runtime.get());
        testing::internal::CaptureStderr();
        // A null RAM pointer has to turn each probe into "no" instead of being read through.
        reportMissingBranchTarget(runtime.get(), c.withRam ? rdram : nullptr, ctx, kElsewhere, 0,
                                  c.kind, c.op);
        const std::string line = testing::internal::GetCapturedStderr();
        for (const std::string& part : c.expected) {
            EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
        }
    }
}

TEST(BranchKind, Names) {
    // The position in the array is the kind's value, and 5 stands for a value past the last named
    // kind.
    const char* const names[] = {"DirectJump", "DirectCall", "IndirectJump", "IndirectCall",
                                 "Return", "Unknown"};
    for (uint32_t kind = 0; kind < 6; ++kind) {
        EXPECT_STREQ(branchKindName(kind), names[kind]);
    }
}

}  // namespace
