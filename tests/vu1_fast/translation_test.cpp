// Translation of small programs: the records and block cycles of a loop with an end bit, the
// report line, and the programs the translator refuses.
#include <algorithm>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "tests/vu1_fast/fast_harness.h"

namespace {

using fasttest::Machine;

// Result of translate. When ok is false the program must not be relied on; starts holds the block
// addresses found by the walk.
struct Translated {
    FastVuProgram program;
    bool ok = false;
    std::vector<uint32_t> starts;
};

// Walks the code from entry to find block starts and reachable pairs, then translates from those
// lists; a failed walk skips translation. The records hold pointers into m.unit, so the machine
// has to outlive the result.
Translated translate(Machine& m, uint32_t entry = 0) {
    Translated t;
    std::vector<uint8_t> reachable;
    const bool walked = walkVu1Program(m.micro(), 16384, entry, t.starts, reachable);
    t.ok = walked && translateVu1Program(m.unit, t.program, m.micro(), 16384, entry, t.starts, reachable.data());
    return t;
}

// Pairs take 8 bytes: the loop body is 0x00 to 0x18, with the branch at 0x10 and its delay slot at
// 0x18. The end bit is at 0x20 and its own delay slot at 0x28.
constexpr const char* kLoop = R"(
top:    add.xyzw vf1, vf2, vf3   | nop
        nop                      | iaddiu vi1, vi1, 1
        nop                      | ibne vi1, vi2, top
        nop                      | nop
        nop[e]                   | nop
        nop                      | nop
)";

TEST(Vu1FastTranslation, LoopWithEndBitGivesNineRecordsAndBlockCycles) {
    Machine m;
    m.load(kLoop);
    Translated t = translate(m);
    ASSERT_TRUE(t.ok);
    // The second block starts at 0x20, where control falls through after the branch's delay slot.
    EXPECT_EQ(t.starts, (std::vector<uint32_t>{0x000, 0x020}));
    struct Expected { const char* handler; int32_t imm; uint16_t is, it; uint8_t flags; };
    // The branch must compare VI1 from before the IADDIU, hence fastOpBackupVi ahead of
    // fastOpIaddi. fastOpJump carries 7, the index of the second block's first record, and
    // fastOpEnd carries 0x30, the address after the last delay slot. The plain nops have no
    // record; their time is in the block cycles, 4 and 2.
    const Expected expected[] = {
        {"fastOpAddBlockCycles", 4, 0, 0, 0}, {"fmac", 0, 0, 0, 0},          {"fastOpBackupVi", 0, 1, 0, 0},
        {"fastOpIaddi", 1, 1, 1, 0},          {"fastOpIbne", 0, 2, 1, 2},    {"fastOpBranchIfTaken", 0, 0, 0, 0},
        {"fastOpJump", 7, 0, 0, 0},           {"fastOpAddBlockCycles", 2, 0, 0, 0}, {"fastOpEnd", 0x30, 0, 0, 0},
    };
    // Fatal on a mismatch, since the loop below indexes both lists with one counter.
    ASSERT_EQ(t.program.records.size(), std::size(expected));
    for (size_t n = 0; n < std::size(expected); ++n) {
        const FastVuOp& op = t.program.records[n];
        SCOPED_TRACE(n);
        EXPECT_STREQ(fastVuHandlerName(op.handler), expected[n].handler);
        EXPECT_EQ(op.imm, expected[n].imm);
        EXPECT_EQ(op.is, expected[n].is);
        EXPECT_EQ(op.it, expected[n].it);
        EXPECT_EQ(op.flags, expected[n].flags);
    }
    const FastVuOp& add = t.program.records[1];
    // Operands are direct addresses in the unit's register file, which is why a translation
    // belongs to one unit.
    EXPECT_EQ(add.dst, m.unit.vf[1]);
    EXPECT_EQ(add.src1, m.unit.vf[2]);
    EXPECT_EQ(add.src2, m.unit.vf[3]);
    EXPECT_EQ(add.mask, 0xF);
    EXPECT_EQ(t.program.entryIndex, 0);
    EXPECT_EQ(t.program.recordIndexByPc[0], 0);
    // The table is indexed by pair, address / 8: entry 4 is 0x20, whose block begins at record 7.
    // Entry 1 is 0x08, in the middle of a block, so it has no record to enter at.
    EXPECT_EQ(t.program.recordIndexByPc[4], 7);
    EXPECT_EQ(t.program.recordIndexByPc[1], -1);
}

TEST(Vu1FastTranslation, RunReportsOnceAndChargesBlockCycles) {
    // Clears state left by earlier tests; a program already known would print no report line.
    resetVu1FastForTest();
    Machine m;
    m.load(kLoop);
    // The branch compares the VI1 from before the IADDIU: with VI2 = 3 the body runs four times,
    // on the interpreter as here.
    m.unit.vi[2] = 3;
    // Interpreter run for reference. The branch sees VI1 as 0, 1, 2 and then 3, so it is taken
    // three times and VI1 ends at 4.
    m.run(true);
    EXPECT_EQ(m.unit.vi[1], 4u);
    m.unit.reset();
    m.unit.vi[2] = 3;
    testing::internal::CaptureStdout();
    m.run(false);
    const std::string first = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, "[gvr] VU1 veloce: ingresso 0x0, 2 blocchi, 9 operazioni: tradotto\n");
    // The closing block costs 2 cycles and the loop block 4 on each of its four passes: 18.
    EXPECT_EQ(m.unit.cycle, 2u + 4u * 4u);
    EXPECT_EQ(m.unit.pc, 0x30u);
    EXPECT_EQ(m.unit.vi[1], 4u);
    // Same code uploaded again: found by its key, no second line.
    m.memory.vu1MicroWriteCount.fetch_add(1);
    // VI1 is still 4 from the last run; from 0 the loop again meets VI2 = 3 on its fourth pass.
    m.unit.vi[1] = 0;
    testing::internal::CaptureStdout();
    m.run(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(m.unit.vi[1], 4u);
}

TEST(Vu1FastTranslation, RefusedProgramsNameThePairAndRunOnTheInterpreter) {
    // stopPc is the pair named in the report line, which need not hold the offending operation:
    // trouble in a delay slot is reported at its branch, so FSAND at 0x08 gives 0x00.
    struct Case { const char* name; const char* source; uint32_t stopPc; };
    const Case cases[] = {
        {"status flag operation", "nop | nop\n nop | fsand vi1, 1\n nop[e] | nop\n nop | nop\n", 0x08},
        {"status flag operation in a delay slot", "nop | b 1\n nop | fsand vi1, 1\n nop[e] | nop\n nop | nop\n", 0x00},
        {"random unit", "nop | rnext.x vf1, r\n nop[e] | nop\n nop | nop\n", 0x00},
        {"elementary function", "nop | esqrt p, vf1x\n nop[e] | nop\n nop | nop\n", 0x00},
        {"end bit on a branch", "nop[e] | b 1\n nop | nop\n nop | nop\n", 0x00},
        {"branch in a delay slot", "nop | b 1\n nop | b 1\n nop[e] | nop\n nop | nop\n", 0x00},
        {"d bit", "nop[d] | nop\n nop[e] | nop\n nop | nop\n", 0x00},
        {"branch target reading a bypassed VI",
         "nop | iaddiu vi2, vi2, 1\nl: nop | ibne vi2, vi0, l\n nop | nop\n nop[e] | nop\n nop | nop\n", 0x08},
        {"MAC flag read behind a boundary too early",
         "add.x vf1, vf1, vf1 | nop\nl: nop | fmand vi1, vi2\n nop | ibne vi3, vi0, l\n nop | nop\n nop[e] | nop\n nop | nop\n",
         0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetVu1FastForTest();
        Machine m;
        m.load(c.source);
        m.unit.vi[3] = 0;
        testing::internal::CaptureStdout();
        // The total is shared by the whole process, so the check is on its growth.
        const uint64_t slowBefore = vuSlowProgramsTotal.load();
        m.unit.pc = 0;
        // Called directly to see the return value: false leaves the program to the interpreter,
        // which this test never starts.
        EXPECT_FALSE(runVu1Fast(m.unit, m.micro(), 16384, m.data(), 16384, &m.memory));
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_NE(line.find("resta all'interprete"), std::string::npos) << line;
        char stop[32];
        // The closing bracket and newline are part of the search, so 0x8 cannot match a longer
        // address such as 0x80.
        std::snprintf(stop, sizeof stop, "(fermo a 0x%x)\n", c.stopPc);
        EXPECT_NE(line.find(stop), std::string::npos) << line;
        EXPECT_EQ(vuSlowProgramsTotal.load(), slowBefore + 1);
        // Later runs of it: counted, silent.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(runVu1Fast(m.unit, m.micro(), 16384, m.data(), 16384, &m.memory));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// These refusals depend on the state of the unit or the arguments, not on the code. Unlike a
// program that cannot be translated, they leave both totals unchanged.
TEST(Vu1FastTranslation, OnlyAProgramStartingFromRestIsEligible) {
    resetVu1FastForTest();
    Machine m;
    m.load(kLoop);
    const uint64_t slow = vuSlowProgramsTotal.load(), done = vuProgramsTotal.load();
    struct Case { const char* name; void (*prepare)(Machine&); };
    const Case cases[] = {
        {"pc not a multiple of 8", [](Machine& x) { x.unit.pc = 0x1A4; }},
        {"pending branch", [](Machine& x) { x.unit.branchPending = 1; }},
        {"pending end bit", [](Machine& x) { x.unit.eBitPending = 1; }},
        {"deferred stop", [](Machine& x) { x.unit.deferredStop = 1; }},
        {"faulted", [](Machine& x) { x.unit.faulted = 1; }},
        {"queued result", [](Machine& x) { x.unit.qQueue[0].valid = 1; }},
        {"XGKICK in flight", [](Machine& x) { x.unit.xgkickActive = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a clean unit, so the refusal comes from the one condition it sets.
        m.unit.reset();
        m.unit.pc = 0;
        c.prepare(m);
        EXPECT_FALSE(runVu1Fast(m.unit, m.micro(), 16384, m.data(), 16384, &m.memory));
    }
    m.unit.reset();
    // Three refusals with a unit at rest: a VU0 unit, no memory object, and a code buffer other
    // than the machine's own micro memory.
    VuUnit vu0(0);
    EXPECT_FALSE(runVu1Fast(vu0, m.micro(), 16384, m.data(), 16384, &m.memory));
    EXPECT_FALSE(runVu1Fast(m.unit, m.micro(), 16384, m.data(), 16384, nullptr));
    std::vector<uint8_t> other(16384, 0);
    EXPECT_FALSE(runVu1Fast(m.unit, other.data(), 16384, m.data(), 16384, &m.memory));
    EXPECT_EQ(vuSlowProgramsTotal.load(), slow);
    EXPECT_EQ(vuProgramsTotal.load(), done);
}

// A run of the interpreter cut by its budget leaves queued results and scoreboard marks; a new
// program started afterwards begins from a cleared pipeline on either engine, as on a fresh unit.
TEST(Vu1FastTranslation, ANewProgramAfterACutRunStartsFromAClearPipeline) {
    // VF0 is (0, 0, 0, 1), so VF1.x becomes 1, Q is 1 / 1 and VF2.x is 1. SQ stores VF2 at
    // quadword 5, byte 0x50. A stale Q or leftover waiting time would show in the registers, the
    // data or the cycles.
    constexpr const char* kQueued = R"(
        nop                      | iaddiu vi1, vi0, 5
        addw.x vf1, vf0, vf0w    | div q, vf0w, vf0w
        nop                      | waitq
        mulq.x vf2, vf1, q       | nop
        nop                      | sq.xyzw vf2, 0(vi1)
        nop[e]                   | nop
        nop                      | nop
)";
    for (const bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "then the interpreter" : "then the fast engine");
        resetVu1FastForTest();
        Machine fresh, m;
        fresh.load(kQueued);
        m.load(kQueued);
        testing::internal::CaptureStdout();
        fresh.run(true);
        // The budget of 3 stops the program while the DIV result is still queued.
        m.run(true, 0, 3);
        // Without queued work at this point the rest of the test would prove nothing.
        ASSERT_TRUE(m.unit.pipelineBusy());
        m.unit.vi[1] = 0;
        const uint64_t slow = vuSlowProgramsTotal.load(), before = m.unit.cycle;
        m.run(exact);
        testing::internal::GetCapturedStdout();
        if (!exact) {
            // Translated (not turned away as a unit with queued work) and run to its end.
            EXPECT_EQ(fastVuCachedPrograms(), 1u);
            EXPECT_EQ(vuSlowProgramsTotal.load(), slow);
        }
        // The cycle counter carries on across runs, so the cut run's share is taken off before
        // comparing with the fresh unit, which began at 0.
        EXPECT_EQ(m.unit.cycle - before, fresh.unit.cycle);
        // Compared as bit patterns, so that 0.0 and -0.0 count as different.
        for (int r = 1; r < 3; ++r)
            for (int l = 0; l < 4; ++l) EXPECT_EQ(fasttest::bits(m.unit.vf[r][l]), fasttest::bits(fresh.unit.vf[r][l]));
        EXPECT_EQ(fasttest::bits(m.unit.q), fasttest::bits(fresh.unit.q));
        EXPECT_TRUE(std::equal(m.data(), m.data() + 16384, fresh.data()));
    }
}

TEST(Vu1FastTranslation, CacheComparesCodeAndStaysBounded) {
    resetVu1FastForTest();
    Machine m;
    // Many different microprograms at one entry: the cache keeps at most its limit.
    for (uint32_t n = 0; n < kFastVuProgramLimit + 8; ++n) {
        // n is in the immediate, so the code differs each time while the entry stays 0. A lookup
        // by entry alone would run an older program and leave the wrong number in VI1.
        m.load("nop | iaddiu vi1, vi0, " + std::to_string(n) + "\n nop[e] | nop\n nop | nop\n");
        m.unit.reset();
        testing::internal::CaptureStdout();
        m.run(false);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(m.unit.vi[1], n);
    }
    EXPECT_LE(fastVuCachedPrograms(), kFastVuProgramLimit);
}

// The loop has no exit, so the jump limit is what ends the fast run.
TEST(Vu1FastTranslation, JumpLimitCutsTheRunAndTheInterpreterResumes) {
    resetVu1FastForTest();
    Machine m;
    m.load(R"(
l:  nop | iaddiu vi1, vi1, 1
    nop | b l
    nop | nop
)");
    testing::internal::CaptureStdout();
    // The unit is prepared by hand because m.run would pass the unfinished program on to the
    // interpreter, hiding the state at the cut.
    m.unit.reset();
    m.unit.pc = 0;
    m.unit.resetPipeline();
    m.unit.setVf0();
    m.unit.dataMemory = m.data();
    m.unit.dataSize = 16384;
    EXPECT_FALSE(runVu1Fast(m.unit, m.micro(), 16384, m.data(), 16384, &m.memory));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.unit.pc, 0u);  // at the jump's target, for the interpreter to continue
    // VI1 is raised before each jump, so the pass whose jump goes over the limit is counted too.
    // VI registers are 16 bits kept sign-extended, hence the casts: a count of 0x8000 would be
    // held as 0xFFFF8000.
    EXPECT_EQ(m.unit.vi[1], static_cast<uint32_t>(static_cast<int16_t>(kFastVuJumpLimit + 1)));
}

// VI2 = 4 sends JR to 4 * 8 = 0x20. The target is known at run time alone and no block was made
// for it. The nop between IADDIU and JR matters: a branch right after the write would see the old
// VI2.
TEST(Vu1FastTranslation, JrWithoutBlockHandsOverAtTheTarget) {
    resetVu1FastForTest();
    Machine m;
    m.load(R"(
    nop | iaddiu vi2, vi0, 4
    nop | nop
    nop | jr vi2
    nop | nop
    nop | iaddiu vi3, vi0, 7
    nop[e] | nop
    nop | nop
)");
    testing::internal::CaptureStdout();
    m.run(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[gvr] VU1 veloce: JR a 0x20 senza blocco, continua l'interprete\n"), std::string::npos) << out;
    // VI3 is written at 0x20, so 7 shows that the interpreter carried on from the target. The end
    // bit at 0x28 and its delay slot at 0x30 leave the pc at 0x38.
    EXPECT_EQ(m.unit.vi[3], 7u);
    EXPECT_EQ(m.unit.pc, 0x38u);
}

}  // namespace

namespace {

TEST(Vu1FastTranslation, RefusedProgramIsDumpedOnRequest) {
    resetVu1FastForTest();
    Machine m;
    m.load("nop | fsand vi1, 1\n nop[e] | nop\n nop | nop\n", 2);  // entry 0x10
    // Named by the process, so that two runs of the suite never share the file.
    const std::string base = testing::TempDir() + "vu1fast_dump_" + std::to_string(getpid());
    // The suffix is the entry address in decimal: 0x10 is 16.
    const std::string path = base + "_scarto_16.bin";
    // Removes a leftover file, so that the one opened below was written by this run.
    std::remove(path.c_str());
    setenv("GVR_MPGDUMP", base.c_str(), 1);
    m.unit.pc = 0x10;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runVu1Fast(m.unit, m.micro(), 16384, m.data(), 16384, &m.memory));
    testing::internal::GetCapturedStdout();
    // Unset before the fatal checks, so that a failure here does not make later tests write dumps.
    unsetenv("GVR_MPGDUMP");
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One byte more than expected, so that a file that is too long makes the count differ.
    std::vector<uint8_t> bytes(16968 + 16384 + 1);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::remove(path.c_str());
    ASSERT_EQ(n, 16968u + 16384u);
    // The dump is 16968 zero bytes followed by the 16384 bytes of micro memory, 33352 in all.
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 16968, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::memcmp(bytes.data() + 16968, m.micro(), 16384), 0);
}

}  // namespace

namespace {

// A translation points into one unit's registers: another unit running the same code gets its own.
TEST(Vu1FastTranslation, AnotherUnitGetsItsOwnTranslation) {
    resetVu1FastForTest();
    // Builds a new machine for each call. Code and write count are the same both times, so the
    // unit is the one thing that can tell the two runs apart.
    auto runOn = [](uint32_t start) {
        Machine m;
        m.load("nop | iaddiu vi1, vi1, 5\n nop[e] | nop\n nop | nop\n");
        m.memory.vu1MicroWriteCount.store(7);  // the same generation and code for both
        m.unit.vi[1] = start;
        testing::internal::CaptureStdout();
        m.run(false);
        testing::internal::GetCapturedStdout();
        return m.unit.vi[1];
    };
    EXPECT_EQ(runOn(1), 6u);
    // Reusing the first translation would add 5 to the other unit's VI1 and leave this one at 2.
    EXPECT_EQ(runOn(2), 7u);
}

}  // namespace
