// One instruction pair as the exact interpreter's run loop uses it, made once per microprogram
// upload from the pair's analysis: the scoreboard entries it waits for and marks, what each half
// executes and where its results go.
#pragma once

#include <cstdint>
#include <vector>

#include "vu/vu_fmac_form.h"

struct VuDecodedInstruction;
struct VuUnit;

// Lower operations the run loop executes itself; the rest go to the lower executor.
enum class VuExactLower : uint8_t {
    Nop, Other, Lq, Sq, Ilw, Isw, Iaddiu, Isubiu, Fsset, Fcset, Ibeq, Ibne, Iadd, Isub, Iaddi, Iand,
    Ior, Lqi, Sqi, Sqd, Iswr, Div, Waitq, Xgkick, Move
};

struct VuExactPair {
    // Issue: VF lanes (register * 4 + lane), VI registers and ACC lanes read by either half.
    uint8_t vfReads[16];
    uint8_t viReads[4];
    uint8_t accReads[4];
    uint8_t vfReadCount = 0, viReadCount = 0, accReadCount = 0;
    uint8_t lowerUnit = 0, waitQ = 0, waitP = 0;
    uint8_t upperReserved = 0, lowerReserved = 0;
    uint8_t iBit = 0, eBit = 0, dBit = 0, tBit = 0, isBranch = 0;
    uint8_t readsFlags = 0;  // the lower half reads MAC, STATUS or CLIP

    // Upper half: its operation, operands, the register its executor writes (0xFF: none or ACC)
    // and the queued VF and ACC writes.
    FmacForm form;
    uint8_t fs = 0, ft = 0, dest = 0, target = 0xFF;
    uint8_t upperReg = 0, upperMask = 0, upperLatency = 0, accMask = 0;

    // Lower half: its operation, the VF write queued separately (lowerQueued) and the scoreboard
    // write (lowerMarkReg), the VI result (viReg, the lowest written), its latency and bypass.
    VuExactLower lower = VuExactLower::Nop;
    uint8_t lowerReg = 0, lowerMask = 0, lowerLatency = 0, lowerQueued = 0, lowerMarkReg = 0;
    uint8_t viReg = 0, viLatency = 0, viBypass = 0, viWhole = 0;
    uint16_t viWriteMask = 0;

    uint32_t upperWord = 0, lowerWord = 0;
    uint32_t immediate = 0;  // the I register's value of an I-bit pair, clamped
    uint8_t upperExec = 0;  // the upper half's executor, an index into the run loop's table
    uint8_t markReach = 0;   // the furthest scoreboard mark the pair makes, in cycles from its issue
    uint8_t inBlock = 0;     // the pair may run inside a scheduled block
};

void makeVuExactPair(VuExactPair& out, const VuDecodedInstruction& d);

// A straight run of pairs (up to a branch and its delay slot) whose timing is fixed when it is
// entered with nothing in flight but flag writes: every pair's issue cycle, every result's commit
// and what is still in flight at the end are worked out once, so that the run executes the pairs
// and commits in that order, with no scoreboard lookups and no per-cycle queue scans.
// Fused: an upper half of the four-lane kinds with no lower half, its result landing in the
// block (reg: the VF register, 0xFF ACC; mask: the lanes, 0 none). Skip: a pair with nothing to
// do, left out of the steps.
enum class VuBlockStep : uint8_t { Exec, Fused, Skip, CommitQ, CommitVf, CommitVi, CommitAcc };
struct VuBlockOp {
    VuBlockStep step = VuBlockStep::Exec;
    uint8_t pair = 0;  // within the block
    uint8_t lower = 0;  // a VF result of the lower half (else of the upper half)
    uint8_t reg = 0;
    uint8_t mask = 0;  // the lanes that land (dest order: x 8 ... w 1)
    uint16_t at = 0;   // cycle from the block's entry
    // What a step takes from the pair when the block is made, so that it need not decode it:
    // - fused: the operands (fs, ft, the broadcast lane bc, the dest mask), the byte offset in the
    //   unit of the register its lanes land in (land), and whether its result is kept for a write
    //   still in flight at the block's end (keep);
    // - both halves: land and mask of the upper result, the VI register that lands (fs) and
    //   whether it is kept whole (bc);
    // - load and store: the base VI register (fs), the stored VF register (ft), dest and imm;
    // - DIV: fs and its lane (bc), ft and its lane (dest); a compare branch: fs, ft and target.
    uint8_t fs = 0, ft = 0, bc = 0, dest = 0;
    uint16_t land = 0;
    uint8_t keep = 0;
    int16_t imm = 0;
    uint16_t target = 0;  // a branch step's target pc
    // The step's own executor, and an issue's half executors (the run loop's own types), chosen
    // when the block is made: null where the half does nothing.
    void (*run)() = nullptr;
    void (*upper)() = nullptr;
    void (*lowerExec)() = nullptr;
};
// The results of one pair of a block that land within it, written as the pair ends.
struct VuBlockEager {
    uint8_t upperReg = 0, upperMask = 0, lowerReg = 0, lowerMask = 0, accMask = 0, viReg = 0;
};
struct VuExactBlock {
    uint32_t first = 0;  // the first pair's index
    uint16_t pairCount = 0;
    uint16_t cycles = 0;     // from entry to the cycle after the last pair's issue
    uint16_t lastMark = 0;   // the furthest scoreboard mark, from entry
    uint8_t foldFlags = 0;   // no pair reads or sets the flags (and the block is long enough)
    uint8_t clean = 0;       // nothing of it stays in flight or marked past its end (but flag writes and Q)
    uint32_t lastUpper = 0;  // the last pair's upper word
    uint32_t nextPc = 0;     // the pc after the last pair, where no branch is taken
    std::vector<VuBlockOp> ops;      // issues and Q's commits in their order
    std::vector<VuBlockOp> pending;  // results still in flight at the end, in queue order
    std::vector<VuBlockEager> eager;  // by pair
    std::vector<VuBlockOp> marks;    // final scoreboard marks: reg is the lane index (VF reg * 4 +
                                     // lane; 128 + VI reg; 144 + ACC lane)
};
inline constexpr uint32_t kVuMaxBlockPairs = 48;

inline constexpr uint16_t kVuNoBlock = 0xFFFF;

// The pairs of one micro-memory upload, made as they are first fetched, and the blocks that
// start at each pair (made when first entered).
struct VuExactProgram {
    std::vector<VuExactPair> pairs;
    std::vector<uint8_t> made;
    std::vector<VuExactBlock> blocks;
    // By pair: 0 not looked at, kVuNoBlock none starts there, else the block's index + 1.
    std::vector<uint16_t> blockAt;
};

// Pairs the exact interpreter has run inside scheduled blocks (process-wide, for tests).
uint64_t vu1ExactBlockPairs();
