// What the exact interpreter's block planner, block executors and run loop share: the lower
// halves' and the steps' executor types (chosen by the planner, run by the block executors), the
// planner's entry, and the block run with the record its steps share.
#pragma once

#include <cstdint>
#include <cstring>

#include "vu/vu1_exact_pair.h"
#include "vu/vu1_exact_pipe.h"
#include "vu/vu_unit.h"

namespace vu_exact_detail {

// A lower half inside a block: what executeLower does, except that its VF result goes to newY
// and its VI result to newVi instead of the registers (which the block's commits write when they
// land), and a store lands at once (it would land the next cycle, before anything can read data
// memory again).
using BlockLower = void (*)(VuUnit&, Pipe&, const VuExactPair&, float* newY, uint32_t& newVi);
// The lower executor of a pair in a block; lowerNone where the half does nothing, lowerAny where
// it takes executeLower itself.
BlockLower blockLower(const VuExactPair& p);
void lowerNone(VuUnit&, Pipe&, const VuExactPair&, float*, uint32_t&);
void lowerAny(VuUnit& u, Pipe& pipe, const VuExactPair& p, float* newY, uint32_t& newVi);
// What an issue step of a block does besides executing (VuBlockOp::lower of Exec steps).
constexpr uint8_t kExecNeedsPc = 1, kExecNeedsZero = 2, kExecWrites = 4, kExecVf0 = 8, kExecSetsBypass = 16,
                  kExecClearsBypass = 32, kExecViLands = 64, kExecLowerVfLands = 128;

// A block step's executor (see runBlock), chosen when the block is made.
struct BlockRun;
using BlockStepRun = void (*)(BlockRun&, const VuBlockOp&);
BlockStepRun fusedStep(uint8_t upperExec, int flags, bool full);
BlockStepRun lowerStep(BlockLower lower);
BlockStepRun bothStep(uint8_t upperExec, BlockLower lower);
BlockStepRun memoryStep(BlockLower lower, bool full);
BlockStepRun genericStep();
BlockStepRun nothingStep();
BlockStepRun commitQStep();
BlockStepRun endStep();
BlockStepRun lowerOnlyStep(BlockLower lower);

// Makes the block that starts at pair n, or notes that none does (vu1_exact_plan.cpp).
void planBlockAt(VuUnit& u, VuExactProgram& program, const uint8_t* micro, uint32_t n);
// The block that starts at pair n, made when first asked for; null when none does.
[[gnu::always_inline]] inline const VuExactBlock* blockAt(VuUnit& u, VuExactProgram& program, const uint8_t* micro,
                                                          uint32_t n) {
    if (program.blockAt[n] == 0) planBlockAt(u, program, micro, n);
    const uint16_t at = program.blockAt[n];
    return at == kVuNoBlock ? nullptr : &program.blocks[at - 1];
}

// What a block's steps share: the unit, the pipeline, the entry cycle, the block's pairs and the
// results of its pairs that land later (or are still in flight at its end).
struct BlockRun {
    // The result arrays are left unset: every step writes a pair's results before they are read.
    BlockRun(VuUnit& unit, Pipe& p, uint64_t at, const VuExactBlock& block, const VuExactPair* pairs)
        : u(unit), pipe(p), entry(at), b(block), base(pairs) {}
    VuUnit& u;
    Pipe& pipe;
    uint64_t entry;
    const VuExactBlock& b;
    const VuExactPair* base;
    alignas(16) float res[kVuMaxBlockPairs][4];
    alignas(16) float newY[kVuMaxBlockPairs][4];
    uint32_t newVi[kVuMaxBlockPairs];
};

// Runs block b, entered at the unit's cycle with nothing but flag writes in flight: its steps,
// then what is still in flight at its end handed to the pipeline. In line in the run loop, which
// enters a block for every pass of a microprogram's loop.
[[gnu::always_inline]] inline void runBlock(VuUnit& u, Pipe& pipe, const VuExactBlock& b, const VuExactPair* pairs) {
    const uint64_t entry = u.cycle;
    BlockRun r(u, pipe, entry, b, pairs + b.first);
    const VuExactPair* const base = r.base;
    float (&res)[kVuMaxBlockPairs][4] = r.res;
    float (&newY)[kVuMaxBlockPairs][4] = r.newY;
    uint32_t (&newVi)[kVuMaxBlockPairs] = r.newVi;
    // In a block that neither reads nor sets the flags, the flag writes due by its end land as
    // they are made: the writes before them land first (all are due by then, and nothing else is
    // in flight), and Q's STATUS bits are not among the bits an FMAC result writes.
    if (b.foldFlags) {
        if (pipe.flags.earliest <= entry + b.cycles) commitFlags(u, pipe, entry + b.cycles);
        pipe.foldUntil = entry + b.cycles;
    }
    reinterpret_cast<BlockStepRun>(b.ops[0].run)(r, b.ops[0]);
    u.cycle = entry + b.cycles;
    pipe.foldUntil = 0;
    u.currentUpper = b.lastUpper;
    // The pc after the last pair: a branch taken in the pair before it jumps now.
    u.pc = b.nextPc;
    if (u.branchPending) {
        u.pc = u.branchTarget & u.pcMask();
        u.branchPending = 0;
        u.branchDelay = 0;
    }
    // Every Q result due by now has landed: the flag writes due by now may land too.
    if (pipe.flags.earliest <= u.cycle) commitFlags(u, pipe, u.cycle);
    if (b.clean) {
        // Nothing to hand to the queues or the scoreboard; entered with nothing in flight but flag
        // writes, a block that leaves no Q result behind (it schedules no P) leaves nothing to
        // commit.
        if (u.qQueue[0].valid != 1) pipe.nextDue = pipe.qpEarliest = ~uint64_t{0};
        else pipe.refresh(u);
        return;
    }
    // What is still in flight goes to the queues, as the per-pair loop would have left it.
    for (const VuBlockOp& op : b.pending) {
        const uint64_t ready = entry + op.at;
        const uint64_t tag = ++u.lastWriteTag;
        switch (op.step) {
            case VuBlockStep::CommitVf: {
                VuPendingVf& s = pipe.vf.add(ready);
                s.tag = tag;
                std::memcpy(s.lanes, op.lower ? newY[op.pair] : res[op.pair], 16);
                s.reg = op.reg;
                s.mask = op.mask;
                s.valid = 1;
                for (int l = 0; l < 4; ++l)
                    if (op.mask & (8u >> l)) u.vfWriteTag[op.reg][l] = tag;
                break;
            }
            case VuBlockStep::CommitVi: {
                VuPendingVi& s = pipe.vi.add(ready);
                s.tag = tag;
                s.reg = op.reg;
                s.value = newVi[op.pair];
                s.whole = base[op.pair].viWhole;
                s.valid = 1;
                u.viWriteTag[op.reg] = tag;
                break;
            }
            case VuBlockStep::CommitAcc: {
                VuPendingAcc& s = pipe.acc.add(ready);
                s.tag = tag;
                s.mask = op.mask;
                std::memcpy(s.lanes, res[op.pair], 16);
                s.valid = 1;
                for (int l = 0; l < 4; ++l)
                    if (op.mask & (8u >> l)) u.accWriteTag[l] = tag;
                break;
            }
            default: break;
        }
    }
    uint64_t* const vfReady = &u.vfReady[0][0];
    for (const VuBlockOp& m : b.marks) {
        const uint64_t at = entry + m.at;
        if (m.reg < 128) vfReady[m.reg] = at;
        else if (m.reg < 144) u.viReady[m.reg - 128] = at;
        else u.accReady[m.reg - 144] = at;
    }
    pipe.refresh(u);
}

// The lower half of a pair as the per-pair loop executes it (vu1_exact_run.cpp).
void executeLower(VuUnit& u, Pipe& pipe, const VuExactPair& p);

}  // namespace vu_exact_detail
