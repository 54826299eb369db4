// Translated guest routines run under the harness: delay slots, likely branches, calls and
// returns, slot entries, traps, loop ticks, yields, thread-switch transfers and tail-call loops.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "recomp/generated_code.h"
#include "tests/translator/harness.h"

namespace tr_harness {
extern uint32_t boundFirstEntryPc;
}

namespace {

using tr_harness::Harness;

class GuestRun : public ::testing::Test {
protected:
    void SetUp() override { h.loadElf(tr_harness::guestElf("translator_tests")); }
    uint64_t gpr(int r) const { return h.ctx.gpr[r].d[0]; }
    Harness h;
};

TEST_F(GuestRun, BranchConditionIsReadBeforeTheSlotOverwritesIt) {
    for (const auto& [a0, a1, taken] : {std::tuple{5, 5, 1}, std::tuple{5, 0x58, 0}}) {
        h.callNamed("tr_delay_beq", a0, a1);
        EXPECT_EQ(gpr(reg::v0), 0x58u);
        EXPECT_EQ(gpr(reg::v1), static_cast<uint64_t>(taken)) << a0 << " " << a1;
    }
}

TEST_F(GuestRun, LikelyBranchRunsItsSlotOnlyWhenTaken) {
    h.ctx.branchPc = 0x1234;
    // Not taken: the slot's load from an unaligned scratchpad word never happens.
    h.callNamed("tr_likely", 0, tr_harness::kScratchpad + 1);
    EXPECT_EQ(gpr(reg::v0), 7u);
    EXPECT_TRUE(h.exceptionCodes.empty());
    EXPECT_EQ(h.ctx.branchPc, 0x1234u);
    // Taken: the slot loads, and the target adds 100.
    std::memcpy(h.ram.data() + 0x200000, "\x2a\0\0\0", 4);
    h.callNamed("tr_likely", 1, 0x200000);
    EXPECT_EQ(gpr(reg::v0), 142u);
    EXPECT_EQ(h.ctx.branchPc, h.symbol("tr_likely") + 20);  // the JR at the target, whose slot ran
}

TEST_F(GuestRun, JalLinksBeforeItsSlotAndContinuesAtTheReturnPoint) {
    h.callNamed("tr_jal_slot");
    const uint32_t jal = h.symbol("tr_jal_slot") + 8;
    EXPECT_EQ(gpr(reg::v1), jal + 8u);
    EXPECT_EQ(gpr(reg::v0), 5u);
    ASSERT_EQ(h.dispatches.size(), 1u);
    EXPECT_EQ(h.dispatches[0].target, h.symbol("tr_leaf"));
    EXPECT_EQ(h.dispatches[0].source, jal);
    EXPECT_EQ(h.dispatches[0].returnAddress, jal + 8);
    EXPECT_EQ(h.dispatches[0].kind, branch_kind::DirectCall);
    EXPECT_EQ(h.schedulerCalls, 1u);  // the caller went on inline after the call
}

// A JAL of the function's own start links, runs its slot with the flag at 1 and the branch pc
// at the JAL (seen by a store that takes the slow path), and goes on at the start's code with no
// runtime call and no tick. The inner run's return through ra leaves the host function with pc at
// the return point, an entry of the same function, where the loop enters it once per level.
TEST_F(GuestRun, JalToTheOwnStartIsAHostJump) {
    const uint32_t f = h.symbol("tr_self_call"), jal = f + 28;
    const int64_t startSlot = guestFunctionSlot(f), returnSlot = guestFunctionSlot(jal + 8);
    ASSERT_GE(startSlot, 0);
    ASSERT_GE(returnSlot, 0);
    EXPECT_EQ(guestFunctionTable[returnSlot], guestFunctionTable[startSlot]);
    for (const uint32_t buffer : {0x200000u, tr_harness::kScratchpad}) {
        SCOPED_TRACE(buffer);
        Harness t;
        t.loadElf(tr_harness::guestElf("translator_tests"));
        setGpr32(t.ctx, reg::a0, 2);
        setGpr32(t.ctx, reg::a1, buffer);
        setGpr32(t.ctx, reg::sp, tr_harness::kStackTop);
        setGpr32(t.ctx, reg::ra, tr_harness::kReturnAddress);
        t.ctx.pc = f;
        guestFunctionTable[startSlot](t.ram.data(), &t.ctx, t.runtime());
        EXPECT_EQ(t.ctx.pc, jal + 8);
        EXPECT_EQ(t.ctx.gpr[reg::ra].d[0], jal + 8u);
        EXPECT_EQ(t.ctx.gpr[reg::v0].d[0], 0u);  // the innermost level's result
        EXPECT_EQ(t.ctx.inDelaySlot, 0);
        EXPECT_TRUE(t.dispatches.empty());
        EXPECT_EQ(t.ticks, 0u);
        const uint8_t stored = buffer == tr_harness::kScratchpad ? t.scratchpad[0] : t.ram[buffer];
        EXPECT_EQ(stored, 1u);  // the inner level's slot ran last
        if (buffer == tr_harness::kScratchpad) {
            EXPECT_EQ(t.slowAccessSlots, (std::vector<uint32_t>{jal, jal}));
        }
        t.run();
        EXPECT_EQ(t.ctx.gpr[reg::v0].d[0], 3u);
        EXPECT_EQ(t.schedulerCalls, 2u);  // entered again at the return point, once per outer level
        EXPECT_TRUE(t.dispatches.empty());
    }
}

TEST_F(GuestRun, FaultInADelaySlotRecordsTheBranch) {
    h.callNamed("tr_slot_fault", tr_harness::kScratchpad + 2);
    ASSERT_EQ(h.exceptionCodes.size(), 1u);
    EXPECT_EQ(h.exceptionCodes[0], exc_code::kAddressStore);
    EXPECT_EQ(h.ctx.cop0Epc, h.symbol("tr_slot_fault"));
    EXPECT_NE(h.ctx.cop0Cause & cop0::kCauseBD, 0u);
    EXPECT_EQ(h.ctx.inDelaySlot, 0);
    EXPECT_EQ(gpr(reg::v0), 9u);  // the branch still went to its target
    EXPECT_EQ(h.ctx.pc, tr_harness::kReturnAddress);
}

TEST_F(GuestRun, AddiOverflowTrapsInAndOutOfADelaySlot) {
    struct Case {
        const char* routine;
        uint32_t epcOffset;
        bool inSlot;
    };
    for (const Case& c : {Case{"tr_addi", 0, false}, Case{"tr_addi_slot", 0, true}}) {
        Harness t;
        t.loadElf(tr_harness::guestElf("translator_tests"));
        t.ctx.gpr[reg::v0].d[0] = 0x77;
        t.ctx.gpr[reg::v0].d[1] = 0xABCD;
        t.callNamed(c.routine, 0x7FFFFFFF);
        ASSERT_EQ(t.exceptionCodes.size(), 1u) << c.routine;
        EXPECT_EQ(t.exceptionCodes[0], exc_code::kOverflow);
        EXPECT_EQ(t.ctx.gpr[reg::v0].d[0], 0x77u) << "destination kept";
        EXPECT_EQ(t.ctx.gpr[reg::v0].d[1], 0xABCDu);
        EXPECT_EQ(t.ctx.cop0Epc, t.symbol(c.routine) + c.epcOffset);
        EXPECT_EQ((t.ctx.cop0Cause & cop0::kCauseBD) != 0, c.inSlot);
        EXPECT_NE(t.ctx.cop0Status & cop0::kStatusEXL, 0u);
        EXPECT_EQ(t.ctx.pc, tr_harness::kReturnAddress) << "the guest went on after the trap";
        // No overflow: the sum, sign-extended.
        Harness u;
        u.loadElf(tr_harness::guestElf("translator_tests"));
        u.callNamed(c.routine, 0x80000000u);
        EXPECT_TRUE(u.exceptionCodes.empty());
        EXPECT_EQ(u.ctx.gpr[reg::v0].d[0], 0xFFFFFFFF80000001ull);
    }
}

TEST_F(GuestRun, BreakRecordsAndGoesOn) {
    h.callNamed("tr_break");
    EXPECT_EQ(h.breaks, 1u);
    EXPECT_EQ(h.ctx.cop0Epc, h.symbol("tr_break"));
    EXPECT_EQ(gpr(reg::v0), 3u);
    // The divide check: the BREAK in a likely slot runs only for a zero divisor.
    for (const auto& [n, d, breaks, lo, hi] : {std::tuple{7, 0, 1, ~0ull, 7ull}, std::tuple{-7, 2, 0, ~2ull, ~0ull}}) {
        Harness t;
        t.loadElf(tr_harness::guestElf("translator_tests"));
        t.callNamed("tr_div_check", static_cast<uint64_t>(n), static_cast<uint64_t>(d));
        EXPECT_EQ(t.breaks, static_cast<uint64_t>(breaks));
        EXPECT_EQ(t.ctx.gpr[reg::v0].d[0], lo);
        EXPECT_EQ(t.ctx.gpr[reg::v1].d[0], hi);
        if (breaks) {
            EXPECT_EQ(t.ctx.cop0Epc, t.symbol("tr_div_check") + 12);
            EXPECT_NE(t.ctx.cop0Cause & cop0::kCauseBD, 0u);
            EXPECT_EQ(t.ctx.inDelaySlot, 0);
        }
    }
}

TEST_F(GuestRun, EveryBackEdgeTicksThirtyTwoCycles) {
    EXPECT_EQ(h.call(h.symbol("tr_count_loop"), 10), 55u);
    EXPECT_EQ(h.ticks, 9u);  // the last pass falls through
    EXPECT_EQ(h.tickCycles, 9u * 32u);
    EXPECT_TRUE(h.dispatches.empty());
}

TEST_F(GuestRun, RegistersPassBetweenLocalCodeAndTheHelpers) {
    for (uint32_t a : {4u, 0xFFFFFFF0u}) {
        const uint32_t t = a + 3;
        EXPECT_EQ(static_cast<uint32_t>(h.call(h.symbol("tr_locals_mix"), a)), 2 * t + t * t) << a;
        EXPECT_EQ(h.ctx.gpr[reg::t3].d[1], h.ctx.gpr[reg::t0].d[0]);  // the high half went through memory
    }
}

// Locals are stored only where they may differ from the context and reloaded only where they
// are read again: every path still leaves the context as the guest's own registers would be.
TEST_F(GuestRun, LocalsReachTheContextOnEveryPath) {
    struct Case {
        const char* routine;
        uint64_t a0, a1;
        int reg;
        uint64_t expected;
    };
    const Case cases[] = {
        {"tr_join_store", 1, 0, reg::t0, 7},            // written on the path that joins
        {"tr_join_store", 0, 0, reg::t0, 99},           // not written: the context's value stays
        {"tr_dead_after_call", 5, 0, reg::v0, 69},      // written again after the call, then read
        {"tr_dead_after_call", 5, 0, reg::t1, 3},
        {"tr_dead_after_call", 5, 0, reg::t3, 77},      // dead after the call: the callee's value
        {"tr_call_join", 5, 0, reg::t3, 5},             // the path without the call
        {"tr_call_join", 5, 1, reg::t3, 77},            // the call's path joins the other one
        {"tr_branch_out", 0, 0, reg::v0, 5},            // past a branch that dispatches when taken
        {"tr_branch_out", 1, 0, reg::v0, 14},
    };
    for (const Case& c : cases) {
        h.ctx.gpr[reg::t0].d[0] = 99;
        h.call(h.symbol(c.routine), c.a0, c.a1);
        EXPECT_EQ(gpr(c.reg), c.expected) << c.routine << " a0=" << c.a0 << " a1=" << c.a1 << " reg " << c.reg;
    }
}

// A run of accesses on one base tests its range once; where the range is not RAM reached in
// place, every access goes its own way: the slow path in order, the wrap at the end of RAM, the
// kseg1 mirror, the faults with their own addresses. The address is the base's low word plus the
// offset, whatever the base's high word holds.
TEST_F(GuestRun, AccessRunsBehaveAsTheirSingleAccesses) {
    struct Case {
        uint32_t base;
        uint64_t result;
        std::vector<uint32_t> slow;       // slow-path addresses, in order
        std::vector<uint32_t> faultsAt;   // offsets of the faulting instructions
        uint32_t ramAt;                   // where the first word lands in RAM (or ~0u)
        std::optional<uint32_t> high = {};  // the base register's high word, when not the sign
    };
    const uint32_t pad = tr_harness::kScratchpad;
    const Case cases[] = {
        {0x00200000, 12, {}, {}, 0x00200000},
        {pad, 12, {pad, pad + 4, pad, pad + 4}, {}, ~0u},
        {0x01FFFFFC, 12, {}, {}, 0x01FFFFFC},  // the second word wraps to the start of RAM
        {0x80300000, 12, {}, {}, 0x00300000},  // kseg0: outside the one-compare range, still RAM
        {0xA0300000, 12, {}, {}, 0x00300000},  // kseg1 as well
        {pad + 2, 0, {}, {0, 4, 8, 12}, ~0u},  // unaligned: each access faults at its own pc
        {0x00200000, 12, {}, {}, 0x00200000, 0x12345678},  // a high word that is not the sign
        {0x00200000, 12, {}, {}, 0x00200000, 0xFFFFFFFF},
        {0x80300000, 12, {}, {}, 0x00300000, 0x00000000},  // kseg0 with a zero high word
        {pad, 12, {pad, pad + 4, pad, pad + 4}, {}, ~0u, 0x00000001},
    };
    for (const Case& c : cases) {
        Harness t;
        t.loadElf(tr_harness::guestElf("translator_tests"));
        const uint32_t routine = t.symbol("tr_access_run");
        t.wordArguments = !c.high;
        t.callNamed("tr_access_run", c.high ? uint64_t{*c.high} << 32 | c.base : c.base, 5, 7);
        EXPECT_EQ(t.ctx.gpr[reg::v0].d[0], c.result) << std::hex << c.base;
        std::vector<uint32_t> slow;
        for (uint32_t a : t.slowAccesses)
            if ((a & ~3u) == (c.base & ~3u) || (a & ~3u) == ((c.base + 4) & ~3u)) slow.push_back(a);
        if (c.faultsAt.empty()) {
            EXPECT_EQ(slow, c.slow) << std::hex << c.base;
        }
        EXPECT_EQ(t.exceptionCodes.size(), c.faultsAt.size()) << std::hex << c.base;
        if (!c.faultsAt.empty() && t.exceptionCodes.size() == c.faultsAt.size()) {
            EXPECT_EQ(t.exceptionCodes[0], exc_code::kAddressStore);
            EXPECT_EQ(t.exceptionCodes[3], exc_code::kAddressLoad);
            EXPECT_EQ(t.ctx.cop0Epc, routine + c.faultsAt.back()) << "the last fault's pc";
        }
        if (c.ramAt != ~0u) {
            uint32_t first = 0, second = 0;
            std::memcpy(&first, t.ram.data() + c.ramAt, 4);
            std::memcpy(&second, t.ram.data() + ((c.ramAt + 4) & 0x1FFFFFFu), 4);
            EXPECT_EQ(first, 5u) << std::hex << c.base;
            EXPECT_EQ(second, 7u) << std::hex << c.base;
        }
    }
}

// A load's run whose test also covers the store at its back-edge's target (the store's own
// test skipped on that edge) stores and loads what each access alone would, RAM's wrap at its
// end included: the covering test is the wider one, so that a load in RAM whose store is not
// (at 0x1FFFFFC, the store after it at 0x2000000) takes the slow path, and the store its own
// test. Checked against the loop run on a copy of RAM.
TEST_F(GuestRun, ACoveredStoreLandsWhereItsOwnTestWouldSendIt) {
    struct Case {
        uint32_t base, passes;
    };
    const Case cases[] = {
        {0x00200010, 4}, {0x00000010, 4}, {0x02000008, 4}, {0x02000004, 3}, {0x02000000, 3}, {0x01FFFFFC, 3},
    };
    for (const Case& c : cases) {
        Harness t;
        t.loadElf(tr_harness::guestElf("translator_tests"));
        for (uint32_t a : {0u, 0x1FFFFE0u, 0x1FFFE0u})
            for (uint32_t i = 0; i < 32; ++i) t.ram[a + i] = static_cast<uint8_t>(a + i * 37 + 1);
        std::vector<uint8_t> model = t.ram;
        uint32_t expected = 0;
        auto word = [&](uint32_t address) { return model.data() + (address & 0x1FFFFFFu); };
        const uint32_t value = 0xC0FFEE00u;
        for (uint32_t a = c.base, n = c.passes;; a -= 4) {
            std::memcpy(word(a), &value, 4);
            if (--n == 0) break;
            uint32_t loaded = 0;
            std::memcpy(&loaded, word(a - 8), 4);
            expected += loaded;
        }
        t.callNamed("tr_cover_loop", c.base, c.passes, value);
        EXPECT_EQ(t.ctx.gpr[reg::v0].w[0], expected) << std::hex << c.base;
        EXPECT_TRUE(t.ram == model) << std::hex << c.base;
        EXPECT_TRUE(t.exceptionCodes.empty()) << std::hex << c.base;
    }
}

// Accesses at non-negative offsets test the base register alone, as a run (two stores and two
// loads at 8 and 12) and one by one (a store at 8, its load in the return's slot). The fast path
// takes a base only while base + offset + size stays in RAM; the rest (the wrap at the end of
// RAM, a negative base whose sum wraps to the start, a high word that is not the sign, the
// scratchpad) lands where the effective address says.
TEST_F(GuestRun, AccessesAtOffsetsFromTheBaseLandAtTheEffectiveAddress) {
    struct Case {
        const char* routine;
        uint32_t base;
        std::vector<uint32_t> ramAt;       // where the stored words land in RAM, in order
        std::vector<uint32_t> slow = {};   // slow-path addresses, in order
        std::optional<uint32_t> high = {};  // the base register's high word, when not the sign
    };
    const uint32_t pad = tr_harness::kScratchpad;
    const Case cases[] = {
        {"tr_access_run_at8", 0x00200000, {0x00200008, 0x0020000C}},
        {"tr_access_run_at8", 0x01FFFFF0, {0x01FFFFF8, 0x01FFFFFC}},  // the last base in range
        {"tr_access_run_at8", 0x01FFFFF4, {0x01FFFFFC, 0x00000000}},  // the second word wraps
        {"tr_access_run_at8", 0xFFFFFFF8, {0x00000000, 0x00000004}},  // the sum wraps to 0
        {"tr_access_run_at8", pad - 8, {}, {pad, pad + 4, pad, pad + 4}},
        {"tr_access_run_at8", 0x00200000, {0x00200008, 0x0020000C}, {}, 0x12345678},
        {"tr_access_at8", 0x00200000, {0x00200008}},
        {"tr_access_at8", 0x01FFFFF4, {0x01FFFFFC}},  // the last base in range
        {"tr_access_at8", 0x01FFFFF8, {0x00000000}},  // past the end: the start of RAM
        {"tr_access_at8", 0xFFFFFFF8, {0x00000000}},
        {"tr_access_at8", pad - 8, {}, {pad, pad}},
        {"tr_access_at8", 0x00200000, {0x00200008}, {}, 0xFFFFFFFF},
    };
    const uint32_t values[] = {5, 7};
    for (const Case& c : cases) {
        Harness t;
        t.loadElf(tr_harness::guestElf("translator_tests"));
        t.wordArguments = !c.high;
        t.callNamed(c.routine, c.high ? uint64_t{*c.high} << 32 | c.base : c.base, values[0], values[1]);
        const bool run = std::strcmp(c.routine, "tr_access_run_at8") == 0;
        EXPECT_EQ(t.ctx.gpr[reg::v0].d[0], run ? 12u : 5u) << c.routine << " " << std::hex << c.base;
        EXPECT_EQ(t.slowAccesses, c.slow) << c.routine << " " << std::hex << c.base;
        EXPECT_TRUE(t.exceptionCodes.empty()) << c.routine << " " << std::hex << c.base;
        for (size_t i = 0; i < c.ramAt.size(); ++i) {
            uint32_t word = 0;
            std::memcpy(&word, t.ram.data() + c.ramAt[i], 4);
            EXPECT_EQ(word, values[i]) << c.routine << " " << std::hex << c.base << " word " << i;
        }
    }
}

TEST_F(GuestRun, YieldAtALoopHeadResumesThere) {
    h.yieldEvery = 3;
    EXPECT_EQ(h.call(h.symbol("tr_count_loop"), 10), 55u);
    EXPECT_EQ(h.yields, 3u);
    EXPECT_EQ(h.schedulerCalls, 4u);  // entered again at the loop head after each yield
}

TEST_F(GuestRun, YieldInsideACalleeUnwindsAndResumesThroughTheReturnPoints) {
    h.yieldEvery = 4;
    EXPECT_EQ(h.call(h.symbol("tr_call_loop"), 20), 420u);
    EXPECT_GT(h.yields, 5u);
    // Each yield returns to the loop; the caller is entered again at its return points.
    EXPECT_GT(h.schedulerCalls, h.yields);
}

TEST_F(GuestRun, TransferThrownInsideALoopResumesAfterTheKernelCall) {
    h.transferEvery = 2;
    EXPECT_EQ(h.call(h.symbol("tr_syscall_loop"), 12), 78u);
    EXPECT_EQ(h.syscalls, 12u);
    EXPECT_EQ(h.transfers, 6u);
    EXPECT_EQ(h.schedulerCalls, 7u);
}

TEST_F(GuestRun, MutualTailJumpsTickAndKeepTheHostStackFlat) {
#ifdef GVR_TSAN
    GTEST_SKIP() << "ThreadSanitizer's instrumentation turns the generated tail jumps into calls";
#endif
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's fake stacks move the frames whose depth this test measures";
#endif
    h.ctx.gpr[reg::v0].d[0] = 0;
    h.call(h.symbol("tr_ping"), 20000);
    EXPECT_EQ(h.ctx.gpr[reg::v0].d[0], 20000u);
    EXPECT_EQ(h.ticks, 20000u);  // the backward jump of each round trip ticks
    EXPECT_TRUE(h.dispatches.empty());
    EXPECT_EQ(h.lowestTickFrame, h.highestTickFrame) << "tail calls grew the host stack";
    // The ticks can make the loop yield and resume like any other.
    Harness y;
    y.loadElf(tr_harness::guestElf("translator_tests"));
    y.yieldEvery = 1000;
    y.call(y.symbol("tr_ping"), 5000);
    EXPECT_EQ(y.yields, 5u);
    EXPECT_EQ(y.ctx.gpr[reg::v0].d[0], 5000u);
}

TEST_F(GuestRun, EntryAtADelaySlotRunsOnlyTheSlot) {
    const uint32_t f = h.symbol("tr_every");
    h.ctx.gpr[reg::a1].d[0] = h.symbol("tr_leaf");
    h.ctx.gpr[reg::a0].d[0] = 10;
    h.ctx.gpr[reg::sp].d[0] = tr_harness::kStackTop - 16;
    std::memcpy(h.ram.data() + tr_harness::kStackTop - 16, &tr_harness::kReturnAddress, 4);
    h.ctx.gpr[reg::ra].d[0] = 0x4444;
    h.ctx.pc = f + 12;  // the slot of the JAL: no link, no call
    h.run();
    EXPECT_EQ(h.ctx.gpr[reg::a0].d[0], 13u);
    ASSERT_EQ(h.dispatches.size(), 1u);
    EXPECT_EQ(h.dispatches[0].kind, branch_kind::IndirectCall);
    EXPECT_EQ(h.dispatches[0].source, f + 16);
    EXPECT_EQ(h.ctx.pc, tr_harness::kReturnAddress);

    // The slot of the final JR ra: sp moves, the function returns with pc at B + 8.
    Harness t;
    t.loadElf(tr_harness::guestElf("translator_tests"));
    t.ctx.gpr[reg::sp].d[0] = 0x1000;
    t.ctx.gpr[reg::ra].d[0] = 0x5555;
    t.ctx.pc = f + 32;
    GuestFunction fn = guestFunctionTable[(f + 32 - guestFunctionTableBase) / 4];
    ASSERT_NE(fn, nullptr);
    fn(t.ram.data(), &t.ctx, t.runtime());
    EXPECT_EQ(t.ctx.gpr[reg::sp].d[0], 0x1010u);
    EXPECT_EQ(t.ctx.pc, f + 36);
    EXPECT_TRUE(t.dispatches.empty());
}

TEST_F(GuestRun, RegisterJumpsGoThroughTheRuntimeUnlessTheTargetIsListed) {
    EXPECT_EQ(h.call(h.symbol("tr_jr_register"), 1, h.symbol("tr_leaf")), 5u);
    ASSERT_EQ(h.dispatches.size(), 1u);
    EXPECT_EQ(h.dispatches[0].kind, branch_kind::IndirectJump);
    EXPECT_EQ(h.dispatches[0].target, h.symbol("tr_leaf"));
    EXPECT_EQ(h.dispatches[0].returnAddress, 0u);
    EXPECT_EQ(h.schedulerCalls, 2u);  // the jump returned to the loop, which entered tr_leaf
    // A switch's jump table: its listed targets are host jumps inside the function.
    Harness t;
    t.loadElf(tr_harness::guestElf("translator_tests"));
    for (int32_t x = 0; x < 16; ++x) t.call(t.symbol("tr_c_classify"), static_cast<uint32_t>(x));
    EXPECT_TRUE(t.dispatches.empty());
    EXPECT_EQ(t.schedulerCalls, 16u);
}

// A pc that names no entry begins the function at its start, silently (nothing on stderr, no
// extra runtime call): a selective function entered inside its range, misaligned or at the next
// function's start, a single-entry one at its slot, and an every-instruction one outside its
// range each run as when entered at the start.
TEST_F(GuestRun, UnknownEntriesBeginSilentlyAtTheStart) {
    struct Case {
        const char* routine;
        uint32_t pc;  // the unknown entry pc
        uint32_t a0, a1;
    };
    const uint32_t count = h.symbol("tr_count_loop"), leaf = h.symbol("tr_leaf");
    const Case cases[] = {
        {"tr_count_loop", count + 12, 4, 0},
        {"tr_count_loop", count + 2, 4, 0},
        {"tr_count_loop", h.symbol("tr_call_loop"), 4, 0},
        {"tr_leaf", leaf + 4, 0, 0},
        {"tr_every", h.symbol("tr_bound_calls"), 1, leaf},
    };
    struct Outcome {
        uint64_t v0, a0, ticks, schedulerCalls;
        size_t dispatches;
        uint32_t pc;
        bool operator==(const Outcome&) const = default;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.routine) + " entered at " + std::to_string(c.pc));
        const uint32_t f = h.symbol(c.routine);
        auto enter = [&](uint32_t pc, std::string& err) {
            Harness t;
            t.loadElf(tr_harness::guestElf("translator_tests"));
            setGpr32(t.ctx, reg::a0, c.a0);
            setGpr32(t.ctx, reg::a1, c.a1);
            setGpr32(t.ctx, reg::sp, tr_harness::kStackTop);
            setGpr32(t.ctx, reg::ra, tr_harness::kReturnAddress);
            t.ctx.pc = pc;
            testing::internal::CaptureStderr();
            guestFunctionTable[guestFunctionSlot(f)](t.ram.data(), &t.ctx, t.runtime());
            t.run();
            err = testing::internal::GetCapturedStderr();
            return Outcome{t.ctx.gpr[reg::v0].d[0], t.ctx.gpr[reg::a0].d[0], t.ticks, t.schedulerCalls,
                           t.dispatches.size(), t.ctx.pc};
        };
        std::string atStartErr, unknownErr;
        const Outcome atStart = enter(f, atStartErr), unknown = enter(c.pc, unknownErr);
        EXPECT_EQ(unknown.pc, tr_harness::kReturnAddress);
        EXPECT_TRUE(unknown == atStart) << "v0 " << unknown.v0 << " against " << atStart.v0;
        EXPECT_EQ(unknownErr, "");
        EXPECT_EQ(atStartErr, "");
    }
    // tr_delay_beq returns from its start on both sides of its branch, the taken one in front of
    // the function: from an unknown pc the whole function begins at the start, where that branch
    // has not been taken yet and goes either way.
    const uint32_t beq = h.symbol("tr_delay_beq");
    for (const auto& [a1, taken] : {std::pair{5, 1}, std::pair{6, 0}}) {
        h.ctx.gpr[reg::a0].d[0] = 5;
        h.ctx.gpr[reg::a1].d[0] = static_cast<uint64_t>(a1);
        h.ctx.gpr[reg::ra].d[0] = tr_harness::kReturnAddress;
        h.ctx.pc = beq + 12;
        guestFunctionTable[(beq - guestFunctionTableBase) / 4](h.ram.data(), &h.ctx, h.runtime());
        EXPECT_EQ(h.ctx.gpr[reg::v1].d[0], static_cast<uint64_t>(taken)) << a1;
        EXPECT_EQ(h.ctx.gpr[reg::v0].d[0], 0x58u) << a1;
        EXPECT_EQ(h.ctx.pc, tr_harness::kReturnAddress) << a1;
    }
}

TEST_F(GuestRun, BindingsSetPcToRaAndTailCallTheirHandler) {
    EXPECT_EQ(h.call(h.symbol("tr_bound_calls")), 1022u);  // (11 * 2) + 1000
    const uint32_t jal = h.symbol("tr_bound_calls") + 8;
    EXPECT_EQ(tr_harness::boundFirstEntryPc, jal + 8);
    ASSERT_EQ(h.dispatches.size(), 1u);  // the J to the second binding is a direct tail call
    EXPECT_EQ(h.ctx.pc, tr_harness::kReturnAddress);
}

TEST_F(GuestRun, FpuConditionBranches) {
    h.ctx.fcr31 = fcr31::kCondition;
    EXPECT_EQ(h.call(h.symbol("tr_bc1t")), 1u);
    h.ctx.fcr31 = ~fcr31::kCondition;
    EXPECT_EQ(h.call(h.symbol("tr_bc1t")), 0u);
}

TEST_F(GuestRun, SystemCallLeafAndTlbWrite) {
    const uint32_t leaf = h.symbol("tr_syscall_leaf");
    h.ctx.gpr[reg::v1].d[1] = 0x66;
    h.ctx.pc = leaf;
    guestFunctionTable[(leaf - guestFunctionTableBase) / 4](h.ram.data(), &h.ctx, h.runtime());
    EXPECT_EQ(h.syscalls, 1u);
    EXPECT_EQ(h.lastSyscallPc, leaf + 8);  // the kernel call sees the address after the SYSCALL
    EXPECT_EQ(h.ctx.gpr[reg::v1].d[0], 0x23u);
    EXPECT_EQ(h.ctx.gpr[reg::v1].d[1], 0x66u);
    EXPECT_EQ(h.ctx.pc, leaf + 8);

    h.callNamed("tr_tlb_write", 0x45, 0x70004000);
    EXPECT_EQ(h.tlbWrites, 1u);
    EXPECT_EQ(h.lastTlbWritePc, h.symbol("tr_tlb_write") + 8);
    EXPECT_EQ(h.ctx.cop0Index, 5u);
    EXPECT_EQ(h.ctx.cop0EntryHi, 0x40000000u);  // bits 13-29 are not kept
}

TEST_F(GuestRun, EretAndCop0Moves) {
    h.ctx.cop0Status = 0x13;
    h.ctx.gpr[reg::ra].d[0] = tr_harness::kReturnAddress;
    h.ctx.gpr[reg::a0].d[0] = tr_harness::kReturnAddress;
    h.ctx.pc = h.symbol("tr_eret");
    h.run();
    EXPECT_EQ(h.ctx.cop0Status, 0x11u);
    EXPECT_EQ(h.erets, 1u);
    EXPECT_EQ(h.ctx.pc, tr_harness::kReturnAddress);

    h.ctx.cop0Random = 3;
    h.ctx.gpr[reg::a3].d[1] = 0x99;
    h.callNamed("tr_cop0", 0xFFFFFFFF, 70, 0x1FF);
    EXPECT_EQ(gpr(reg::v0), 0xFFFFFFFFFF57FFFFull);
    EXPECT_EQ(h.ctx.cop0Wired, 6u);
    EXPECT_EQ(h.ctx.cop0Random, 47u);
    EXPECT_EQ(gpr(reg::v1), 0xFFFFFFFFFF57FFFFull);
    EXPECT_EQ(h.ctx.sa, 0x7Fu);
    EXPECT_EQ(gpr(reg::a3), 0x7Fu);
    EXPECT_EQ(h.ctx.gpr[reg::a3].d[1], 0x99u);
}

}  // namespace
