// The translated test program on the real runtime: its entry points (dispatch, loop tick,
// memory slow paths) and its scheduler's cycle accounting, entered through the guest table.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernel/ee_scheduler.h"
#include "tests/support/child_process.h"
#include "recomp/control_ops.h"
#include "recomp/generated_code.h"
#include "runtime/function_table.h"
#include "runtime/ps2_runtime.h"
#include "tools/translator/elf_reader.h"

extern "C" uint32_t tr_c_main(uint32_t seed, uint32_t rounds);

extern "C" uint32_t tr_c_state;

// Handlers of the test program's bound routines (as under the harness); exit ends the run.
namespace tr_harness {
int exitCode = -1;
// What boundFirst saw at its entry: the scheduler's cycles and whether any were left uncounted.
uint64_t boundFirstCycles = 0;
bool boundFirstUncommitted = false;
void boundFirst(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    boundFirstCycles = runtime->scheduler()->eeCycles();
    boundFirstUncommitted = ctx->cycleGrant != 0 || ctx->cycleBudget != 0 || ctx->budgetLent != 0;
    ctx->gpr[reg::v0].d[0] = ctx->gpr[reg::a0].d[0] * 2;
}
void boundSecond(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->gpr[reg::v0].d[0] = ctx->gpr[reg::a0].d[0] + 1000; }
void exitHandler(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    exitCode = static_cast<int>(ctx->gpr[reg::a0].w[0]);
    runtime->requestStop();
}
}  // namespace tr_harness

namespace {

constexpr uint32_t kReturnAddress = 0x100;

class OnTheRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.memory.initialize());
        std::string error;
        ASSERT_TRUE(translator::loadElf(std::string(GVR_TEST_BINARY_DIR) + "/guest/translator_tests.elf", image, error))
            << error;
        for (const auto& seg : image.segments)
            std::memcpy(runtime.memory.getRDRAM() + seg.address, seg.bytes.data(), seg.bytes.size());
        setThreadBaseState(ctx);
    }
    uint32_t symbol(const std::string& name) {
        for (const auto& s : image.symbols)
            if (s.name == name) return s.value;
        ADD_FAILURE() << name;
        return 0;
    }
    // Enters the function of pc once with 60 of a grant of 100 cycles left, lent or the frame's
    // own, and checks what it leaves of the budget: the mark cleared, the counted 40 cycles
    // committed by a frame of its own, a lent budget left to its caller.
    void enterWithBudget(uint32_t pc, bool lent, const std::string& what) {
        EeScheduler* s = runtime.scheduler();
        ctx.pc = pc;
        ctx.cycleGrant = 100;
        ctx.cycleBudget = 60;
        ctx.budgetLent = lent ? 1 : 0;
        const uint64_t before = s->eeCycles();
        guestFunctionTable[guestFunctionSlot(pc)](runtime.memory.getRDRAM(), &ctx, &runtime);
        EXPECT_EQ(ctx.pc, kReturnAddress) << what;
        EXPECT_EQ(ctx.budgetLent, 0) << what;
        EXPECT_EQ(s->eeCycles() - before, lent ? 0u : 40u) << what;
        EXPECT_EQ(ctx.cycleBudget, lent ? 60 : 0) << what;
        EXPECT_EQ(ctx.cycleGrant, lent ? 100 : 0) << what;
    }
    // Runs the function registered for `function` once, entered at pc with a0, a stack and a
    // return to kReturnAddress, with `budget` of a grant of `grant` cycles (lent or its own).
    void enterOnce(uint32_t function, uint32_t pc, uint32_t a0, int32_t grant, int32_t budget, bool lent = false) {
        setGpr32(ctx, reg::a0, a0);
        setGpr32(ctx, reg::sp, 0x01F00000);
        setGpr32(ctx, reg::ra, kReturnAddress);
        ctx.pc = pc;
        ctx.cycleGrant = grant;
        ctx.cycleBudget = budget;
        ctx.budgetLent = lent ? 1 : 0;
        guestFunctionTable[guestFunctionSlot(function)](runtime.memory.getRDRAM(), &ctx, &runtime);
    }
    // Enters the function registered for pc until the routine returns to kReturnAddress.
    uint64_t call(const std::string& name, uint32_t a0, uint32_t a1 = 0) {
        setGpr32(ctx, reg::a0, a0);
        setGpr32(ctx, reg::a1, a1);
        setGpr32(ctx, reg::sp, 0x01F00000);
        setGpr32(ctx, reg::ra, kReturnAddress);
        ctx.pc = symbol(name);
        for (int n = 0; ctx.pc != kReturnAddress; ++n) {
            const int64_t slot = guestFunctionSlot(ctx.pc);
            if (slot < 0 || guestFunctionTable[slot] == nullptr || n > 1000000) {
                ADD_FAILURE() << "no function for pc 0x" << std::hex << ctx.pc;
                break;
            }
            guestFunctionTable[slot](runtime.memory.getRDRAM(), &ctx, &runtime);
        }
        return ctx.gpr[reg::v0].d[0];
    }
    PS2Runtime runtime;
    R5900Context ctx;
    translator::ElfImage image;
};

TEST_F(OnTheRuntime, CallsLoopsAndBindings) {
    const uint64_t cyclesBefore = runtime.scheduler()->eeCycles();
    EXPECT_EQ(call("tr_call_loop", 20), 420u);
    // Two dispatched calls (8 each) and 2 x 19 back-edges (32 each).
    EXPECT_EQ(runtime.scheduler()->eeCycles() - cyclesBefore, 2u * 8u + 38u * 32u);
    EXPECT_EQ(call("tr_bound_calls", 0), 1022u);
    ctx.gpr[reg::v0].d[0] = 0;
    EXPECT_EQ(call("tr_ping", 1000), 1000u);
}

// Ticks counted against the context's budget charge the scheduler what one call per tick would:
// the same cycle total and the same accounting steps, across many steps and a slice end, with
// the remainder charged at the commit.
TEST_F(OnTheRuntime, BudgetedTicksChargeAsSingleTicks) {
    EeScheduler* s = runtime.scheduler();
    for (int ticks : {1, 31, 32, 33, 1000, 5000}) {
        const uint64_t before = s->eeCycles(), remainderBefore = s->cycleRemainder();
        R5900Context c;
        for (int i = 0; i < ticks; ++i) recomp::loopTick(&runtime, &c, 0x100);
        recomp::commitCycles(&runtime, &c);
        EXPECT_EQ(s->eeCycles() - before, 32u * static_cast<uint64_t>(ticks)) << ticks;
        EXPECT_EQ(s->cycleRemainder(), (remainderBefore + 32u * static_cast<uint64_t>(ticks)) % 1024u) << ticks;
        EXPECT_EQ(c.cycleBudget, 0);
        EXPECT_EQ(c.cycleGrant, 0);
    }
}

// The grant ends before the slice end and the next timed event: the tick that reaches either
// is the one that goes out of line, as without a budget. A stop asked while a budget runs
// (from another thread) is seen within one accounting step.
TEST_F(OnTheRuntime, BudgetsEndAtTheSliceEndTimedEventsAndStops) {
    EeScheduler* s = runtime.scheduler();
    struct Case {
        const char* what;
        uint64_t distance;  // from the current cycle to the boundary
        bool slice;
    };
    for (const Case& c : {Case{"slice end", 200, true}, Case{"timed event", 300, false}, Case{"slice end", 32, true}}) {
        R5900Context ctx;
        const uint64_t start = s->eeCycles();
        if (c.slice) s->setSliceEndForTest(start + c.distance);
        else s->setNextTimedCycleForTest(start + c.distance);
        EXPECT_LE(s->cyclesWithoutEvent(), c.distance) << c.what;
        // Ticks until one goes out of line at or past the boundary: the cycles charged by then.
        int ticks = 0;
        while (s->eeCycles() - start < c.distance && ticks < 100) {
            recomp::loopTick(&runtime, &ctx, 0x100);
            ++ticks;
        }
        recomp::commitCycles(&runtime, &ctx);
        EXPECT_EQ(s->eeCycles() - start, 32u * static_cast<uint64_t>(ticks)) << c.what;
        EXPECT_EQ(static_cast<uint64_t>(ticks), (c.distance + 31) / 32) << c.what;
        s->setSliceEndForTest(s->eeCycles() + EeScheduler::kTimeSlice);
        s->setNextTimedCycleForTest(0);
    }
    s->clearRescheduleForTest();  // the slice ends above asked for one
    R5900Context ctx;
    recomp::loopTick(&runtime, &ctx, 0x100);
    ASSERT_GT(ctx.cycleGrant, 0);
    s->requestStop();
    int ticks = 0;
    while (!recomp::loopTick(&runtime, &ctx, 0x100) && ticks < 100) ++ticks;
    EXPECT_LE(ticks, 1024 / 32);
    EXPECT_EQ(ctx.pc, 0x100u);  // the yield names the loop head
}

// Host functions put into the table: each records the scheduler's cycle count at its entry and
// whether any cycles were left uncounted there, then runs the generated function it replaces.
struct Replacement {
    GuestFunction original = nullptr;
    std::vector<uint64_t> cyclesAtEntry;
    int uncommitted = 0;
};
Replacement replacedCrc, replacedSort;
template <Replacement& r>
void replacement(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    r.cyclesAtEntry.push_back(runtime->scheduler()->eeCycles());
    if (ctx->cycleGrant != 0 || ctx->cycleBudget != 0 || ctx->budgetLent != 0) ++r.uncommitted;
    r.original(rdram, ctx, runtime);
}

// Generated callers call generated callees inline, with the budget lent; a slot replaced by a
// host function is honoured, and that function sees every cycle of the run so far charged,
// exactly as many as when the other calls go through the runtime's dispatch.
TEST_F(OnTheRuntime, InlineCallsKeepReplacedSlotsAndTheExactCycleCount) {
    EXPECT_EQ(static_cast<void*>(static_cast<GuestRunState*>(&runtime)), static_cast<void*>(&runtime));
    EeScheduler* s = runtime.scheduler();
    const uint32_t crc = symbol("tr_c_crc"), sort = symbol("tr_c_sort");
    const int64_t crcSlot = guestFunctionSlot(crc), sortSlot = guestFunctionSlot(sort);
    ASSERT_GE(crcSlot, 0);
    ASSERT_GE(sortSlot, 0);
    replacedCrc.original = guestFunctionTable[crcSlot];
    replacedSort.original = guestFunctionTable[sortSlot];
    const uint32_t expected = tr_c_main(5, 3);
    // Cycles of one run, and the crc replacement's entry counts relative to its start.
    auto run = [&] {
        replacedCrc.cyclesAtEntry.clear();
        const uint64_t start = s->eeCycles();
        EXPECT_EQ(static_cast<uint32_t>(call("tr_c_main", 5, 3)), expected);
        for (uint64_t& c : replacedCrc.cyclesAtEntry) c -= start;
        return s->eeCycles() - start;
    };
    const uint64_t plain = run();
    char fibText[16];  // the run ends in the call of tr_c_fib, the last that enters the trace
    std::snprintf(fibText, sizeof fibText, "0x%x", symbol("tr_c_fib"));
    EXPECT_NE(formatPcTrace().find(fibText), std::string::npos) << "inline calls enter the trace";

    ASSERT_TRUE(replaceGuestFunction(&runtime, crc, replacement<replacedCrc>));
    EXPECT_EQ(run(), plain);
    const std::vector<uint64_t> crcOnly = replacedCrc.cyclesAtEntry;
    ASSERT_TRUE(replaceGuestFunction(&runtime, sort, replacement<replacedSort>));
    EXPECT_EQ(run(), plain);
    replaceGuestFunction(&runtime, crc, replacedCrc.original);
    replaceGuestFunction(&runtime, sort, replacedSort.original);

    EXPECT_EQ(crcOnly.size(), 3u);  // once per round
    EXPECT_EQ(replacedCrc.cyclesAtEntry, crcOnly);
    EXPECT_EQ(replacedSort.cyclesAtEntry.size(), 3u);
    EXPECT_EQ(replacedCrc.uncommitted + replacedSort.uncommitted, 0);
    EXPECT_EQ(ctx.cycleGrant, 0);  // the outermost frame committed its budget
}

// An inline call whose callee returns straight from its start leaves the budget to its caller
// in a register; a stop asked before the call is seen once it returns, and the caller's frame,
// which gives up there, commits the cycles counted before it (40) and the call's 8. tr_jal_slot
// calls tr_leaf, which returns at once.
TEST_F(OnTheRuntime, AnInlineCallThatEndsTheFrameLeavesItsBudgetToTheCommit) {
    EeScheduler* s = runtime.scheduler();
    const uint32_t caller = symbol("tr_jal_slot");
    runtime.requestStop();
    const uint64_t before = s->eeCycles();
    enterOnce(caller, caller, 0, 100, 60);
    EXPECT_EQ(ctx.gpr[reg::v0].d[0], 5u);  // the callee's result
    EXPECT_NE(ctx.pc, kReturnAddress);
    EXPECT_EQ(s->eeCycles() - before, 40u + 8u);
    EXPECT_EQ(ctx.cycleGrant, 0);
}

// A lent entry standing in for a generated one: it records what it was entered with and hands
// back the pc it is told, its budget less 5 and a branch pc of its own.
struct LentCall {
    uint32_t nextPc = 0;
    int32_t budgetIn = 0;
    uint32_t branchPcIn = 0;
};
LentCall lentCall;
recomp::FrameExit fakeLent(uint8_t*, R5900Context*, PS2Runtime*, int32_t budget, uint32_t branchPc) {
    lentCall.budgetIn = budget;
    lentCall.branchPcIn = branchPc;
    return recomp::FrameExit{lentCall.nextPc, budget - 5, 0x4444};
}

// An inline call through a lent entry enters it with the caller's budget less the call's 8 and
// its branch pc, and goes on with the budget and branch pc handed back; when the callee does not
// come back to the return point, the caller's frame gives up with the pc, budget and branch pc
// it handed back in the context. A callee that leaves pc at its entry has returned, whatever
// mark an earlier yield left.
TEST_F(OnTheRuntime, InlineCallsGoOnWithWhatTheLentEntryHandsBack) {
    const uint32_t leaf = symbol("tr_leaf");
    const auto slot = static_cast<uint32_t>(guestFunctionSlot(leaf));
    const recomp::CallSite site{guestFunctionTable[slot], slot, 0x100008, 0x100010, branch_kind::DirectCall, "JAL", 0,
                                fakeLent};
    struct Case {
        uint32_t nextPc;
        bool returned;
        uint32_t pcLeft;  // in the context, when the call did not simply come back
    };
    const Case cases[] = {{0x100010, true, 0}, {0x100400, false, 0x100400}, {leaf, true, 0x100010}};
    for (const Case& c : cases) {
        lentCall = {c.nextPc, 0, 0};
        ctx.pc = 0x777;
        ctx.cycleBudget = 99;
        ctx.branchPc = 0x999;
        runtime.guestYieldMark = 1;
        int32_t budget = 40;
        uint32_t branchPc = 0x100008;
        EXPECT_EQ(recomp::callGuestLent(&runtime, runtime.memory.getRDRAM(), &ctx, site, leaf, budget, branchPc),
                  c.returned) << c.nextPc;
        EXPECT_EQ(lentCall.budgetIn, 32);
        EXPECT_EQ(lentCall.branchPcIn, 0x100008u);
        EXPECT_EQ(budget, 27) << c.nextPc;
        EXPECT_EQ(branchPc, 0x4444u) << c.nextPc;
        if (c.pcLeft == 0) continue;
        EXPECT_EQ(ctx.pc, c.pcLeft) << c.nextPc;
        EXPECT_EQ(ctx.cycleBudget, 27) << c.nextPc;
        EXPECT_EQ(ctx.branchPc, 0x4444u) << c.nextPc;
    }
    runtime.guestYieldMark = 0;
    ctx.cycleGrant = ctx.cycleBudget = 0;
}

// Generated code makes the clear of callGuestLent at its inline calls too: a mark that an
// earlier yield left is gone once tr_call_loop(1) has called tr_count_loop twice through its
// lent entry.
TEST_F(OnTheRuntime, InlineCallsOfGeneratedCodeClearAMarkLeftByAnEarlierYield) {
    const uint32_t caller = symbol("tr_call_loop");
    runtime.guestYieldMark = 1;
    enterOnce(caller, caller, 1, 100, 100);
    EXPECT_EQ(ctx.pc, kReturnAddress);
    EXPECT_EQ(ctx.gpr[reg::v0].d[0], 2u);
    EXPECT_EQ(runtime.guestYieldMark, 0);
    runtime.guestYieldMark = 0;
    ctx.cycleGrant = ctx.cycleBudget = 0;
}

// A JAL to a binding from a frame with a budget is made inline too: the binding charges what was
// counted (the earlier tick and the call's 8) before its handler runs.
TEST_F(OnTheRuntime, InlineCallsOfBindingsCommitBeforeTheHandler) {
    EeScheduler* s = runtime.scheduler();
    const uint64_t start = s->eeCycles();
    recomp::loopTick(&runtime, &ctx, 0x100);  // a budget, as the caller's loop would have
    ASSERT_GT(ctx.cycleBudget, 8);
    EXPECT_EQ(call("tr_bound_calls", 0), 1022u);
    EXPECT_EQ(tr_harness::boundFirstCycles - start, 32u + 8u);
    EXPECT_FALSE(tr_harness::boundFirstUncommitted);
    EXPECT_EQ(s->eeCycles() - start, 32u + 8u);
    EXPECT_EQ(ctx.cycleGrant, 0);
}

// A return reached straight from the start (tr_leaf; tr_delay_beq taken) runs without the
// function's frame; the other side (tr_delay_beq not taken) runs the whole function. Both leave
// the same state: results, pc, the branch pc of the last slot that ran, and the budget, which a
// frame of its own commits (the counted 40 cycles) and a lent one leaves to its caller.
TEST_F(OnTheRuntime, ReturnsFromTheStartLeaveWhatTheWholeFunctionLeaves) {
    struct Case {
        const char* name;
        uint32_t a0, a1;
        uint64_t v0, v1;
        uint32_t branchOffset;  // the JR whose slot ran, from the routine's start
    };
    const Case cases[] = {
        {"tr_leaf", 0, 0, 5, 0, 0},
        {"tr_delay_beq", 5, 5, 0x58, 1, 20},  // taken: the return at the branch target
        {"tr_delay_beq", 5, 6, 0x58, 0, 12},  // not taken: the whole function
    };
    for (const Case& c : cases)
        for (const bool lent : {false, true}) {
            const std::string what = std::string(c.name) + (lent ? " lent" : " own budget") + " a1=" + std::to_string(c.a1);
            const uint32_t start = symbol(c.name);
            setGpr32(ctx, reg::a0, c.a0);
            setGpr32(ctx, reg::a1, c.a1);
            setGpr32(ctx, reg::v1, 0x77);
            setGpr32(ctx, reg::ra, kReturnAddress);
            ctx.branchPc = 0x1234;
            enterWithBudget(start, lent, what);
            EXPECT_EQ(ctx.gpr[reg::v0].d[0], c.v0) << what;
            EXPECT_EQ(ctx.gpr[reg::v1].d[0], c.name == std::string("tr_leaf") ? 0x77u : c.v1) << what;
            EXPECT_EQ(ctx.branchPc, start + c.branchOffset) << what;
        }
    ctx.cycleGrant = ctx.cycleBudget = 0;
}

// A function with a front entered past its start goes straight to the whole function, which
// takes the lent mark there as at its start: tr_c_fib at the return point of its loop's call,
// on the pass that leaves the loop, restores its frame and returns the sum, and commits its
// budget only when it is its own.
TEST_F(OnTheRuntime, EntriesPastTheStartOfAFrontedFunctionTakeTheLentMark) {
    const uint32_t fib = symbol("tr_c_fib"), resume = fib + 0x48;  // after the JAL at +0x40
    ASSERT_NE(guestFunctionSlot(resume), -1);
    const uint32_t frame = 0x01F00000 - 40;
    const uint32_t saved[5] = {0x11, 0x22, 0x33, 0x44, kReturnAddress};  // s0..s3, ra at frame + 20
    for (const bool lent : {false, true}) {
        const char* what = lent ? "lent" : "own budget";
        std::memcpy(runtime.memory.getRDRAM() + frame + 20, saved, sizeof saved);
        setGpr32(ctx, reg::v0, 7);        // the call's result
        setGpr32(ctx, reg::s0, 10);       // the sum so far
        setGpr32(ctx, reg::s1, 3);        // the next n, two above the loop's end
        setGpr32(ctx, reg::s2, 1);        // the loop's end
        setGpr32(ctx, reg::s3, 5);        // n - 2, whose low bit is added
        setGpr32(ctx, reg::sp, frame);
        enterWithBudget(resume, lent, what);
        EXPECT_EQ(ctx.gpr[reg::v0].d[0], 18u) << what;  // 10 + 7 + (5 & 1)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(ctx.gpr[reg::s0 + k].d[0], saved[k]) << what << " s" << k;
        EXPECT_EQ(ctx.gpr[reg::sp].d[0], frame + 40u) << what;
    }
    ctx.cycleGrant = ctx.cycleBudget = 0;
}

// A pc that names no entry of a function that makes calls begins it at its start, with no
// report, and with the budget and branch pc it was entered with: tr_call_loop(5) then returns
// what, and charges or leaves as many cycles as, a run entered at its start.
TEST_F(OnTheRuntime, UnknownEntriesOfACallingFunctionKeepTheBudget) {
    EeScheduler* s = runtime.scheduler();
    const uint32_t caller = symbol("tr_call_loop");
    for (const bool lent : {false, true}) {
        const char* what = lent ? "lent" : "own budget";
        uint64_t charged[2] = {};
        int32_t left[2] = {};
        for (const uint32_t pc : {caller, caller + 4}) {
            const int k = pc == caller ? 0 : 1;
            const uint64_t before = s->eeCycles();
            testing::internal::CaptureStderr();
            enterOnce(caller, pc, 5, 1000, 900, lent);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << what << " pc " << pc;
            EXPECT_EQ(ctx.pc, kReturnAddress) << what << " pc " << pc;
            EXPECT_EQ(ctx.gpr[reg::v0].d[0], 30u) << what << " pc " << pc;
            charged[k] = s->eeCycles() - before;
            left[k] = ctx.cycleBudget;
        }
        EXPECT_EQ(charged[1], charged[0]) << what;
        EXPECT_EQ(left[1], left[0]) << what;
        EXPECT_GT(lent ? 900 - left[0] : static_cast<int64_t>(charged[0]), 100) << what;  // the run counted its cycles
    }
    ctx.cycleGrant = ctx.cycleBudget = 0;
}

// A JAL of the function's own start is a host jump: no dispatch charge, no tick. tr_self_call(3)
// runs its levels with no cycle charged, coming back to its return point through the table.
TEST_F(OnTheRuntime, JalToTheOwnStartChargesNothing) {
    EeScheduler* s = runtime.scheduler();
    const uint64_t before = s->eeCycles();
    EXPECT_EQ(call("tr_self_call", 3, 0x200000), 6u);
    EXPECT_EQ(runtime.memory.getRDRAM()[0x200000], 1u);
    EXPECT_EQ(s->eeCycles() - before, 0u);
    EXPECT_EQ(ctx.cycleGrant, 0);
}

// An inline call of a generated function charges the dispatch's 8 cycles against the caller's
// grant, refills a grant that runs short as a loop tick would (one charge, then the yield that
// charge asks for, at the target), and leaves a frame without a grant to the runtime's dispatch.
// After the caller's commit every case has charged what the runtime's dispatch charges.
TEST_F(OnTheRuntime, InlineCallsChargeTheDispatchAgainstTheGrant) {
    EeScheduler* s = runtime.scheduler();
    const uint32_t leaf = symbol("tr_leaf"), slot = static_cast<uint32_t>(guestFunctionSlot(leaf));
    const recomp::CallSite site{guestFunctionTable[slot], slot, 0x100008, 0x100010, branch_kind::DirectCall, "JAL", 0};
    struct Case {
        const char* name;
        int32_t grant, budget;
        bool event;              // a timed event falls due within the charge
        bool returned;           // the call came back to the return point
        uint64_t chargedAtCall;  // cycles charged by the time the call answers
    };
    const Case cases[] = {
        {"budget holds the charge", 100, 60, false, true, 0},
        {"short grant refilled", 100, 3, false, true, 97 + 8},
        {"short grant, event due", 100, 3, true, false, 97 + 8},
        {"no grant", 0, 0, false, true, 8},
    };
    for (const Case& c : cases) {
        s->clearRescheduleForTest();
        const uint64_t start = s->eeCycles();
        s->setNextTimedCycleForTest(c.event ? start + 50 : 0);
        setGpr32(ctx, reg::ra, 0x100010);
        ctx.cycleGrant = c.grant;
        ctx.cycleBudget = c.budget;
        runtime.guestYieldMark = 0;
        const bool returned = recomp::callGuest(&runtime, runtime.memory.getRDRAM(), &ctx, site, leaf, c.budget);
        EXPECT_EQ(returned, c.returned) << c.name;
        EXPECT_EQ(ctx.pc, c.returned ? 0x100010u : leaf) << c.name;
        EXPECT_EQ(runtime.guestYieldMark, c.returned ? 0 : 1) << c.name;
        EXPECT_EQ(s->eeCycles() - start, c.chargedAtCall) << c.name;
        EXPECT_EQ(ctx.budgetLent, 0) << c.name;
        recomp::commitCycles(&runtime, &ctx);
        EXPECT_EQ(s->eeCycles() - start, static_cast<uint64_t>(c.grant - c.budget) + 8u) << c.name;
        s->setNextTimedCycleForTest(0);
    }
    s->clearRescheduleForTest();
}

TEST_F(OnTheRuntime, TheCWorkloadMatchesTheHost) {
    EXPECT_EQ(static_cast<uint32_t>(call("tr_c_main", 5, 3)), tr_c_main(5, 3));
}

TEST_F(OnTheRuntime, SlowPathFaultsBecomeGuestAddressErrors) {
    call("tr_slot_fault", 0x70000002);  // an unaligned scratchpad word
    EXPECT_EQ((ctx.cop0Cause & cop0::kCauseExcCodeMask) >> cop0::kCauseExcCodeShift, 5u);
    EXPECT_EQ(ctx.cop0Epc, symbol("tr_slot_fault"));
    EXPECT_NE(ctx.cop0Cause & cop0::kCauseBD, 0u);
    EXPECT_EQ(ctx.gpr[reg::v0].d[0], 9u);
}

TEST_F(OnTheRuntime, TheProgramRunsOnTheSchedulerFromItsEntryToExit) {
    const uint32_t stateAddress = symbol("tr_c_state");
    const auto result = testing_support::runInChild({}, [&]() -> std::string {
        alarm(30);  // a run that does not end fails instead of hanging
        R5900Context main;
        setRuntimeResetState(main);
        main.pc = image.entry;
        setGpr32(main, reg::sp, 0x01F00000);
        runtime.scheduler()->start(runtime.memory.getRDRAM(), &main);
        runtime.scheduler()->run();
        uint32_t state = 0;
        std::memcpy(&state, runtime.memory.getRDRAM() + stateAddress, 4);
        return std::to_string(tr_harness::exitCode) + " " + std::to_string(state);
    });
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const uint32_t code = tr_c_main(1, 4) & 0x7f;
    EXPECT_EQ(result.output, std::to_string(code) + " " + std::to_string(tr_c_state));
}

}  // namespace
