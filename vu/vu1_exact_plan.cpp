// The exact interpreter's block planner: a straight run of pairs up to a branch and its delay
// slot, timed once per upload as the per-pair loop would time it when entered with nothing but
// flag writes in flight, into the steps the block executors run (each pair's issue cycle, the
// commits of its results, what stays in flight at the end and the executor of every step).
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "vu/vu1_exact_block.h"
#include "vu/vu1_exact_fmac.h"
#include "vu/vu1_exact_pair.h"
#include "vu/vu_unit.h"

namespace vu_exact_detail {

namespace {

const VuExactPair& pairOf(VuUnit& u, VuExactProgram& program, const uint8_t* micro, uint32_t n) {
    if (!program.made[n]) {
        VuDecodedInstruction d;
        decodeVuInstructionPair(d, u, micro, n * 8);
        makeVuExactPair(program.pairs[n], d);
        program.made[n] = 1;
    }
    return program.pairs[n];
}

// Whether the upper half gives a result for its register or ACC (as executeUpper returns).
inline bool upperGivesResult(const VuExactPair& p) {
    return p.form.kind != FmacKind::Nop && p.form.kind != FmacKind::Reserved && p.form.kind != FmacKind::Clip;
}

// Works out the block that starts at pair first, as the per-pair loop would time it when entered
// with every scoreboard entry ready and nothing but flag writes in flight; false when no pair
// there may run in a block.
bool planBlock(VuUnit& u, VuExactProgram& program, const uint8_t* micro, uint32_t first, VuExactBlock& b) {
    const uint32_t count = static_cast<uint32_t>(program.pairs.size());
    uint32_t n = first, length = 0;
    for (; n < count && length < kVuMaxBlockPairs; ++n) {
        const VuExactPair& p = pairOf(u, program, micro, n);
        if (!p.inBlock) break;
        if (p.isBranch) {
            // The branch with its delay slot, which must be a plain pair.
            if (n + 1 >= count || length + 2 > kVuMaxBlockPairs) break;
            const VuExactPair& slot = pairOf(u, program, micro, n + 1);
            if (slot.inBlock && !slot.isBranch) length += 2;
            break;
        }
        ++length;
    }
    if (length == 0) return false;
    const VuExactPair* const pairs = &program.pairs[first];

    struct Write {
        VuBlockStep kind;
        uint8_t pair, lower, reg, mask;
        int issue, ready;
    };
    std::vector<Write> writes;
    int vfReady[128] = {}, viReady[16] = {}, accReady[4] = {};
    int finalMark[148];
    std::fill(std::begin(finalMark), std::end(finalMark), -1);
    std::vector<int> issue(length), qCommits;
    int qReady = -1;
    int c = 0;
    for (uint32_t k = 0; k < length; ++k) {
        const VuExactPair& p = pairs[k];
        int t = c;
        for (uint8_t r = 0; r < p.vfReadCount; ++r) t = std::max(t, vfReady[p.vfReads[r]]);
        for (uint8_t r = 0; r < p.viReadCount; ++r) t = std::max(t, viReady[p.viReads[r]]);
        for (uint8_t r = 0; r < p.accReadCount; ++r) t = std::max(t, accReady[p.accReads[r]]);
        if ((p.lowerUnit == kVuUnitFdiv || p.waitQ) && qReady > t) t = qReady;
        issue[k] = t;
        const uint8_t pk = static_cast<uint8_t>(k);
        const bool upperResult = upperGivesResult(p);
        const bool lowerResult = !p.iBit && p.lower != VuExactLower::Nop && p.lowerReg != 0 && p.lowerQueued;
        if (upperResult && (p.upperReg & 31) != 0 && p.upperMask != 0)
            writes.push_back({VuBlockStep::CommitVf, pk, 0, static_cast<uint8_t>(p.upperReg & 31), p.upperMask, t, t + p.upperLatency});
        if (lowerResult && p.lowerMask != 0)
            writes.push_back({VuBlockStep::CommitVf, pk, 1, static_cast<uint8_t>(p.lowerReg & 31), p.lowerMask, t, t + p.lowerLatency});
        if (p.accMask && upperResult) writes.push_back({VuBlockStep::CommitAcc, pk, 0, 0, p.accMask, t, t + 1});
        if (p.viReg != 0) writes.push_back({VuBlockStep::CommitVi, pk, 0, p.viReg, 1, t, t + p.viLatency});
        if (p.lowerUnit == kVuUnitFdiv && p.lowerLatency > 0) {
            qReady = t + p.lowerLatency;
            qCommits.push_back(qReady);
        }
        auto mark = [&](uint32_t reg, uint32_t m, int at) {
            for (int l = 0; l < 4; ++l)
                if (m & (8u >> l)) vfReady[reg * 4 + l] = finalMark[reg * 4 + l] = at;
        };
        if (const uint32_t y = p.lowerMarkReg) mark(y, p.lowerMask, t + p.lowerLatency);
        if (const uint32_t x = p.upperReg) mark(x, p.upperMask, t + p.upperLatency);
        for (uint32_t m = p.viWriteMask; m != 0; m &= m - 1)
            viReady[__builtin_ctz(m)] = finalMark[128 + __builtin_ctz(m)] = t + p.viLatency;
        for (int l = 0; l < 4; ++l)
            if (p.accMask & (8u >> l)) accReady[l] = finalMark[144 + l] = t + 1;
        c = t + 1;
    }
    const int cycles = c;

    // A queue that would overflow (a fault of the per-pair path) keeps the pairs out of blocks.
    for (size_t w = 0; w < writes.size(); ++w) {
        int inFlight = 0;
        for (size_t v = 0; v < w; ++v)
            if (writes[v].kind == writes[w].kind && writes[v].ready > writes[w].issue) ++inFlight;
        const int capacity = writes[w].kind == VuBlockStep::CommitVf ? 16 : 8;
        if (inFlight >= capacity) return false;
    }

    struct Timed {
        int at, order, seq;
        VuBlockOp op;
    };
    // No pair reads or sets the flags: the FMAC flag writes due by the block's end land as they
    // are made (see runBlock).
    bool foldFlags = cycles >= 4;
    for (uint32_t k = 0; k < length; ++k) {
        const VuExactPair& p = pairs[k];
        if (p.readsFlags || p.lower == VuExactLower::Fsset || p.lower == VuExactLower::Fcset ||
            p.form.kind == FmacKind::Clip)
            foldFlags = false;
    }
    std::vector<Timed> timed;
    bool bypassBefore = true;  // the bypass may be set at entry
    for (uint32_t k = 0; k < length; ++k) {
        VuBlockOp op;
        const VuExactPair& p = pairs[k];
        const BlockLower lower = blockLower(p);
        op.step = VuBlockStep::Exec;
        if (p.upperExec != 0) {
            const bool fold = foldFlags && issue[k] + 4 <= cycles;
            op.upper = reinterpret_cast<void (*)()>((fold ? kUpperFoldHandlers : kUpperHandlers)[p.upperExec]);
        }
        if (lower != lowerNone) op.lowerExec = reinterpret_cast<void (*)()>(lower);
        // The pc is read by branches and by the lower executor's own operations; VF0 and VI0 are
        // written only by the latter and by an upper result for VF0.
        const bool general = lower == lowerAny;
        const bool setsBypass = p.viReg != 0 && p.viBypass;
        op.lower = static_cast<uint8_t>((general || p.isBranch ? kExecNeedsPc : 0) | (general ? kExecNeedsZero : 0) |
                                        (p.target == 0 && upperGivesResult(p) ? kExecVf0 : 0) |
                                        (setsBypass ? kExecSetsBypass : 0) | (bypassBefore ? kExecClearsBypass : 0));
        bypassBefore = setsBypass;
        op.pair = static_cast<uint8_t>(k);
        op.at = static_cast<uint16_t>(issue[k]);
        timed.push_back({issue[k], 9, static_cast<int>(k), op});
    }
    for (int at : qCommits)
        if (at <= cycles) {
            VuBlockOp op;
            op.step = VuBlockStep::CommitQ;
            op.run = reinterpret_cast<void (*)()>(commitQStep());
            op.at = static_cast<uint16_t>(at);
            timed.push_back({at, 0, 0, op});
        }
    b = VuExactBlock{};
    b.eager.resize(length);
    for (size_t w = 0; w < writes.size(); ++w) {
        const Write& x = writes[w];
        // A lane lands only when no later write to it was queued before it is due.
        uint8_t lands = x.mask;
        for (size_t v = w + 1; v < writes.size(); ++v)
            if (writes[v].kind == x.kind && writes[v].reg == x.reg && writes[v].issue < x.ready) lands &= ~writes[v].mask;
        if (lands == 0) continue;
        VuBlockOp op;
        op.step = x.kind;
        op.pair = x.pair;
        op.lower = x.lower;
        op.reg = x.reg;
        op.mask = lands;
        op.at = static_cast<uint16_t>(x.ready);
        if (x.ready > cycles) {
            b.pending.push_back(op);
            continue;
        }
        // A result that lands within the block is written as its pair ends: every later read of
        // its lanes waits for it by the scoreboard, so no read sees the registers in between,
        // and a younger write to the same lanes is written later.
        VuBlockEager& e = b.eager[x.pair];
        if (x.kind == VuBlockStep::CommitVf && !x.lower) e.upperReg = x.reg, e.upperMask = lands;
        else if (x.kind == VuBlockStep::CommitVf) e.lowerReg = x.reg, e.lowerMask = lands;
        else if (x.kind == VuBlockStep::CommitAcc) e.accMask = lands;
        else e.viReg = x.reg;
    }
    // By pair: a later pair of the block makes a folded FMAC flag write (one of the four-lane
    // kinds, with lanes to write), which replaces MAC and STATUS's current bits.
    std::vector<uint8_t> laterFolded(length, 0);
    for (uint32_t k = length, later = 0; k-- > 0;) {
        laterFolded[k] = static_cast<uint8_t>(later);
        const VuExactPair& p = pairs[k];
        if (foldFlags && issue[k] + 4 <= cycles && p.upperExec >= 1 && p.upperExec <= 20 && p.dest != 0) later = 1;
    }
    for (Timed& t : timed) {
        if (t.op.step != VuBlockStep::Exec) continue;
        const VuBlockEager& e = b.eager[t.op.pair];
        const VuExactPair& p = pairs[t.op.pair];
        if (p.upperExec >= 1 && p.upperExec <= 20 && !t.op.lowerExec && (t.op.lower & ~kExecClearsBypass) == 0 &&
            !e.lowerMask && !e.viReg) {
            // The upper half alone: executed and landed by one executor.
            t.op.step = VuBlockStep::Fused;
            const bool fold = foldFlags && t.op.at + 4 <= cycles;
            const int flags = !fold ? kFlagsQueued : laterFolded[t.op.pair] ? kFlagsSticky : kFlagsFolded;
            t.op.reg = e.accMask ? 0xFF : e.upperReg;
            t.op.mask = e.accMask ? e.accMask : e.upperMask;
            t.op.fs = p.fs, t.op.ft = p.ft, t.op.bc = static_cast<uint8_t>(p.form.bc), t.op.dest = p.dest;
            const char* const unit = reinterpret_cast<const char*>(&u);
            t.op.land = static_cast<uint16_t>(
                (t.op.reg == 0xFF ? reinterpret_cast<const char*>(u.acc) : reinterpret_cast<const char*>(u.vf[t.op.reg])) - unit);
            for (const VuBlockOp& w : b.pending) t.op.keep |= w.pair == t.op.pair;
            // Full: every lane lands.
            t.op.run = reinterpret_cast<void (*)()>(fusedStep(p.upperExec, flags, t.op.mask == 15));
            continue;
        }
        if (e.upperMask | e.lowerMask | e.accMask | e.viReg) t.op.lower |= kExecWrites;
        const bool plainLower = t.op.lowerExec && !(t.op.lower & (kExecNeedsZero | kExecVf0));
        const BlockLower lower = reinterpret_cast<BlockLower>(t.op.lowerExec);
        BlockStepRun run = nullptr;
        bool pending = false;
        for (const VuBlockOp& w : b.pending) pending |= w.pair == t.op.pair;
        if (plainLower && p.upperExec == 0 && !pending) {
            // A load or store whose results all land within the block (or not at all): written
            // where they land.
            const uint32_t w = p.lowerWord;
            const bool load = p.lower == VuExactLower::Lq || p.lower == VuExactLower::Lqi;
            // Full: a load whose four lanes all land, a store of all four.
            const bool full = load ? e.lowerMask == 15 : ((w >> 21) & 15) == 15;
            if ((run = memoryStep(lower, full)) != nullptr) {
                t.op.fs = static_cast<uint8_t>(load ? (w >> 11) & 15 : (w >> 16) & 15);
                t.op.ft = static_cast<uint8_t>((w >> 11) & 31);
                t.op.dest = static_cast<uint8_t>((w >> 21) & 15);
                t.op.imm = static_cast<int16_t>(static_cast<int32_t>(w << 21) >> 21);
                t.op.reg = e.lowerReg;
                t.op.mask = e.lowerMask;
                t.op.lower = static_cast<uint8_t>((t.op.lower & ~kExecWrites) | (e.viReg ? kExecViLands : 0));
            }
        }
        if (plainLower && !run && p.upperExec == 0 && !(t.op.lower & kExecWrites) &&
            (run = lowerOnlyStep(lower)) != nullptr) {
            // DIV and the compare branches alone: their registers (DIV: fs, its lane in bc, ft,
            // its lane in dest) and the branch's target from the step.
            const uint32_t w = p.lowerWord;
            t.op.fs = static_cast<uint8_t>((w >> 11) & 31);
            t.op.ft = static_cast<uint8_t>((w >> 16) & 31);
            t.op.bc = static_cast<uint8_t>((w >> 21) & 3);
            t.op.dest = static_cast<uint8_t>((w >> 23) & 3);
            const int32_t imm11 = static_cast<int32_t>(w << 21) >> 21;
            t.op.target = static_cast<uint16_t>(((first + t.op.pair) * 8 + 8 + static_cast<uint32_t>(imm11 * 8)) & u.pcMask());
        }
        if (plainLower && !run && p.upperExec != 0 && (run = bothStep(p.upperExec, lower)) != nullptr) {
            const char* const unit = reinterpret_cast<const char*>(&u);
            if (e.lowerMask) t.op.lower |= kExecLowerVfLands;
            t.op.mask = e.accMask ? e.accMask : e.upperMask;
            t.op.land = static_cast<uint16_t>(
                (e.accMask ? reinterpret_cast<const char*>(u.acc) : reinterpret_cast<const char*>(u.vf[e.upperReg])) - unit);
            t.op.fs = e.viReg;
            t.op.bc = p.viWhole;
        }
        if (plainLower && !run) run = p.upperExec == 0 ? lowerStep(lower) : bothStep(p.upperExec, lower);
        if (!run && p.upperExec == 0 && !t.op.lowerExec && (t.op.lower & ~kExecClearsBypass) == 0) {
            // Nothing to execute: a step only where the bypass must be cleared.
            if (!(t.op.lower & kExecClearsBypass)) t.op.step = VuBlockStep::Skip;
            run = nothingStep();
        }
        t.op.run = reinterpret_cast<void (*)()>(run ? run : genericStep());
    }
    std::sort(timed.begin(), timed.end(), [](const Timed& l, const Timed& r) {
        if (l.at != r.at) return l.at < r.at;
        if (l.order != r.order) return l.order < r.order;
        return l.seq < r.seq;
    });
    for (const Timed& t : timed)
        if (t.op.step != VuBlockStep::Skip) b.ops.push_back(t.op);
    VuBlockOp end;
    end.step = VuBlockStep::Skip;
    end.run = reinterpret_cast<void (*)()>(endStep());
    b.ops.push_back(end);
    int lastMark = 0;
    // A mark at or before the block's last cycle reads as ready, as every entry did at entry: only
    // the later ones are set.
    for (int index = 0; index < 148; ++index)
        if (finalMark[index] > cycles) {
            VuBlockOp op;
            op.reg = static_cast<uint8_t>(index);
            op.at = static_cast<uint16_t>(finalMark[index]);
            b.marks.push_back(op);
            lastMark = std::max(lastMark, finalMark[index]);
        }
    b.first = first;
    b.pairCount = static_cast<uint16_t>(length);
    b.foldFlags = foldFlags;
    b.clean = b.pending.empty() && b.marks.empty();
    b.lastUpper = pairs[length - 1].upperWord;
    // (The program's pairs are those of one micro memory size.)
    const uint32_t last = (first + length - 1) * 8;
    b.nextPc = last + 8 >= u.exactMicroSize ? 0 : last + 8;
    b.cycles = static_cast<uint16_t>(cycles);
    b.lastMark = static_cast<uint16_t>(lastMark);
    return true;
}

}  // namespace

void planBlockAt(VuUnit& u, VuExactProgram& program, const uint8_t* micro, uint32_t n) {
    VuExactBlock b;
    if (planBlock(u, program, micro, n, b)) {
        program.blocks.push_back(std::move(b));
        program.blockAt[n] = static_cast<uint16_t>(program.blocks.size());
    } else {
        program.blockAt[n] = kVuNoBlock;
    }
}

}  // namespace vu_exact_detail
