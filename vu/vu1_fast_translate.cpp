// Translation of a VU1 microprogram into fast-engine records: the builders for one upper and one
// lower word, the block walk with its static pipeline model (issue cycles, stalls, delayed MAC,
// CLIP and Q visibility), branch and jump records, and the linking of blocks by record index.
#include <algorithm>
#include <cstring>

#include "vu/vu1_fast_detail.h"

// Turns microcode into records in two passes. walkVu1Program follows control flow from the entry
// and yields block starts and reachable pairs, in the form translateVu1Program takes to build one
// run of records per block. Within a block, translateVuPair advances a simulated cycle count in
// Context and queues flag and Q publications, which are emitted ahead of the first pair issued at
// or after their due cycle, or at the block's end. Jumps are noted as fixups and given record
// indices last. A false return refuses the whole program; fastVuStopPc tells the address at which
// work stopped.
uint32_t fastVuStopPc = 0;

namespace vu1_fast_detail {
namespace {

using vu_detail::bitsOf;

constexpr uint32_t kIBit = 1u << 31, kEBit = 1u << 30;

// A result that has been computed but is not yet visible: from cycle due on, readers must see it,
// through a record of this handler and ring slot.
struct Publication {
    uint64_t due;
    FastVuHandler handler;
    uint8_t slot;
};

// State shared by the builders. The fields down to fixups last for the whole translation; the ones
// below are reset by clearBlock, because a block is scheduled without knowledge of what ran before
// it.
struct Context {
    VuUnit& unit;
    FastVuProgram& program;
    const uint8_t* micro;
    uint32_t microSize;
    std::vector<uint8_t> blockStart = std::vector<uint8_t>(2048, 0);
    // While this is false, FMAC records skip the flag computation and those without a visible
    // result are dropped, so it has to be settled before the first record is built.
    bool macFlagsRead = false;
    std::vector<uint32_t> returnPoints;
    // Pairs of a jump record's index and its target address, resolved once the blocks have their
    // record indices.
    std::vector<std::pair<size_t, uint32_t>> fixups;
    // per block
    uint64_t vfReady[32][4];
    // The ready arrays hold the cycle from which a result can be read. Zero means that this block
    // has not written it, which mayStallOnEarlierBlock relies on.
    uint64_t viReady[16];
    uint64_t accReady[4];
    uint64_t cycle = 0;
    bool qPending = false;
    uint64_t qDue = 0;
    std::vector<Publication> pending;
    // Next free ring slots. A MAC result is due 4 cycles after issue and at most one is made per
    // cycle, so cycling through 16 slots (8 for CLIP) does not overwrite one still waiting.
    uint8_t macSlot = 0, clipSlot = 0;
    // Latest due cycle of a flag publication queued before a pair that can stall on a result
    // of an earlier block: the interpreter's stall would show that flag sooner to later readers.
    uint64_t macHazardDue = 0, clipHazardDue = 0;

    Context(VuUnit& u, FastVuProgram& p, const uint8_t* m, uint32_t size) : unit(u), program(p), micro(m), microSize(size) {}
    // Restarting the slots at 0 and dropping the queue loses nothing, since a finished block has
    // already emitted its publications.
    void clearBlock() {
        std::memset(vfReady, 0, sizeof vfReady);
        std::memset(viReady, 0, sizeof viReady);
        std::memset(accReady, 0, sizeof accReady);
        cycle = 0;
        qPending = false;
        qDue = 0;
        pending.clear();
        macSlot = clipSlot = 0;
        macHazardDue = clipHazardDue = 0;
    }
    // No bounds check: the caller must know that p + 8 lies within microSize.
    uint32_t lower(uint32_t p) const { uint32_t w; std::memcpy(&w, micro + p, 4); return w; }
    uint32_t upper(uint32_t p) const { uint32_t w; std::memcpy(&w, micro + p + 4, 4); return w; }
    bool isStart(uint32_t p) const { return p < microSize && blockStart[(p / 8) & 2047]; }
    // The reference is good until the next add, which may reallocate the vector. Code that needs a
    // record later keeps its index instead.
    FastVuOp& add(FastVuHandler h) {
        program.records.push_back(FastVuOp{});
        program.records.back().handler = h;
        return program.records.back();
    }
    float* vf(uint32_t r) { return unit.vf[r & 31]; }
};

uint32_t op7(uint32_t lower) { return lower >> 25; }
// Accepts the whole range 0x28 to 0x2F, although translateBranch has handlers for just six of
// these and refuses the program on the other two.
bool isBranchOp(uint32_t o) { return o == 0x20 || o == 0x21 || o == 0x24 || o == 0x25 || (o >= 0x28 && o <= 0x2F); }
bool isConditional(uint32_t o) { return o >= 0x28 && o <= 0x2F; }
// Lower words with these opcodes make the translation fail, in a delay slot as well.
bool isStatusOp(uint32_t o) { return o == 0x11 || (o >= 0x14 && o <= 0x17); }
bool isMacReader(uint32_t o) { return o == 0x18 || o == 0x1A || o == 0x1B; }
bool isClipReader(uint32_t o) { return o == 0x10 || o == 0x12 || o == 0x13 || o == 0x1C; }
bool readsQ(uint32_t upperWord) {
    const FmacForm f = fmacForm(upperWord);
    return f.source == FmacSource::Q && f.flagged();
}

// ---- builders ----

uint32_t modeOf(const FmacForm& f) {
    switch (f.source) {
        case FmacSource::Broadcast: return f.bc;
        case FmacSource::Vector: return 4;
        case FmacSource::Q: return 5;
        default: return 6;
    }
}

void publish(Context& c, uint64_t due, FastVuHandler h, uint8_t slot) { c.pending.push_back({due, h, slot}); }

// Returns true without adding a record when the operation has no visible effect; false means that
// it cannot be translated.
bool buildUpperOp(Context& c, uint32_t w) {
    const FmacForm f = fmacForm(w);
    const uint32_t dest = (w >> 21) & 15, ft = (w >> 16) & 31, fs = (w >> 11) & 31, fd = (w >> 6) & 31;
    // Operands are stored as addresses inside this VuUnit, so the records are bound to that unit.
    auto fill = [&](FastVuOp& op, float* dst) {
        op.dst = dst;
        op.src1 = c.vf(fs);
        op.src2 = c.vf(ft);
        op.mask = static_cast<uint8_t>(dest);
    };
    // Queues the flags for 4 cycles after issue: an FMAC issued at cycle 10 is seen by readers
    // issued at 14 or later. op stays valid because publish adds to pending, not to the records.
    auto macFlag = [&](FastVuOp& op) {
        if (dest == 0 || !c.macFlagsRead) return;
        op.flags = 1;
        op.slot = c.macSlot;
        publish(c, c.cycle + 4, kHandlers.publishMac, c.macSlot);
        c.macSlot = (c.macSlot + 1) & 15;
    };
    switch (f.kind) {
        case FmacKind::Nop: return true;
        case FmacKind::Reserved: return false;
        case FmacKind::Add: case FmacKind::Sub: case FmacKind::Mul: case FmacKind::Madd: case FmacKind::Msub: {
            static constexpr uint32_t kKind[] = {0, 0, 0, 1, 3, 4, 2};  // by FmacKind: Add 0, Sub 1, Madd 3, Msub 4, Mul 2
            const uint32_t kind = kKind[static_cast<int>(f.kind)];
            float* dst = nullptr;
            if (!f.toAcc) {
                // VF0 as destination, or no lanes, leaves no result to store. If the program reads
                // MAC flags the operation must still run for them, so it writes to the scratch
                // vector.
                const bool unseen = dest == 0 || fd == 0;
                if (unseen && !c.macFlagsRead) return true;
                dst = unseen ? fastVuScratchVf : c.vf(fd);
            }
            FastVuOp& op = c.add(selectFmacHandler(kind, modeOf(f), f.toAcc));
            fill(op, dst);
            macFlag(op);
            return true;
        }
        case FmacKind::Opmsub: case FmacKind::Opmula: {
            const bool toAcc = f.kind == FmacKind::Opmula;
            FastVuOp& op = c.add(toAcc ? kHandlers.opmula : kHandlers.opmsub);
            fill(op, toAcc ? nullptr : (dest == 0 || fd == 0 ? fastVuScratchVf : c.vf(fd)));
            macFlag(op);
            return true;
        }
        case FmacKind::Max: case FmacKind::Mini: {
            FastVuOp& op = c.add(selectMinMaxHandler(f.kind == FmacKind::Max, modeOf(f)));
            fill(op, dest == 0 || fd == 0 ? fastVuScratchVf : c.vf(fd));
            return true;
        }
        case FmacKind::Itof: case FmacKind::Ftoi: case FmacKind::Abs: {
            // These write ft rather than fd and set no flags, so without a destination nothing
            // remains to be done.
            if (ft == 0 || dest == 0) return true;
            FastVuHandler h = f.kind == FmacKind::Itof   ? selectItofHandler(f.bc)
                              : f.kind == FmacKind::Ftoi ? selectFtoiHandler(f.bc)
                                                         : kHandlers.abs;
            fill(c.add(h), c.vf(ft));
            return true;
        }
        case FmacKind::Clip: {
            // CLIP publishes whether or not macFlagsRead is set. Its slot wraps at 8, and the
            // record below must carry the same slot as this publication.
            publish(c, c.cycle + 4, kHandlers.publishClip, c.clipSlot);
            FastVuOp& op = c.add(kHandlers.clip);
            fill(op, c.vf(ft));
            op.slot = c.clipSlot;
            c.clipSlot = (c.clipSlot + 1) & 7;
            return true;
        }
    }
    return false;
}

// Mask bit 3 is x, so dest 0110 gives lane 1 (y). An empty mask gives lane 3.
uint8_t firstLane(uint32_t dest) {
    for (uint8_t l = 0; l < 4; ++l)
        if (dest & (8u >> l)) return l;
    return 3;
}

bool buildLowerOp(Context& c, uint32_t w) {
    // Neither word needs a record: 0 is a load without a destination, and 0x8000033C decodes below
    // to code 0x30, a move with neither lanes nor register.
    if (w == 0 || w == 0x8000033Cu) return true;
    const uint32_t o = op7(w), is = (w >> 11) & 15, it = (w >> 16) & 15, fs = (w >> 11) & 31, ft = (w >> 16) & 31,
                   dest = (w >> 21) & 15;
    // Shifting up and back sign-extends the 11-bit field, so 0x7FF becomes -1.
    const int32_t imm11 = static_cast<int32_t>(w << 21) >> 21;
    // The 15-bit immediate is split: its top four bits sit where dest is in other forms. A field
    // of 15 with 0x7FF gives 15 * 2048 + 2047 = 32767.
    const int32_t imm15 = static_cast<int32_t>(((w >> 21) & 15) * 2048 + (w & 0x7FF));
    auto rec = [&](FastVuHandler h) -> FastVuOp& {
        FastVuOp& op = c.add(h);
        op.mask = static_cast<uint8_t>(dest);
        return op;
    };
    switch (o) {
        case 0x00: if (ft && dest) { auto& op = rec(kHandlers.lq); op.dst = c.vf(ft); op.imm = imm11; op.is = is; } return true;
        // Stores swap the roles of the fields: the data comes from fs and the base index from it.
        case 0x01: if (dest) { auto& op = rec(kHandlers.sq); op.src1 = c.vf(fs); op.imm = imm11; op.is = it; } return true;
        case 0x04: if (it) { auto& op = rec(kHandlers.ilw); op.imm = imm11; op.is = is; op.it = it; op.sub = firstLane(dest); } return true;
        case 0x05: if (dest) { auto& op = rec(kHandlers.isw); op.imm = imm11; op.is = is; op.it = it; } return true;
        case 0x08: case 0x09:
            // The subtracting form shares the iaddi handler through a negated immediate; the
            // handler wraps the sum to 16 bits.
            if (it) { auto& op = rec(kHandlers.iaddi); op.imm = o == 0x09 ? -imm15 : imm15; op.is = is; op.it = it; }
            return true;
        case 0x10: case 0x12: case 0x13: {
            auto& op = rec(o == 0x10 ? kHandlers.fceq : o == 0x12 ? kHandlers.fcand : kHandlers.fcor);
            op.imm = static_cast<int32_t>(w & 0xFFFFFF);
            return true;
        }
        case 0x18: case 0x1A: case 0x1B:
            if (it) { auto& op = rec(o == 0x18 ? kHandlers.fmeq : o == 0x1A ? kHandlers.fmand : kHandlers.fmor); op.is = is; op.it = it; }
            return true;
        case 0x1C: if (it) rec(kHandlers.fcget).it = static_cast<uint16_t>(it); return true;
        // Leaves the switch for the second-level decoding below.
        case 0x40: break;
        default: return false;
    }
    const uint32_t op6 = w & 63;
    if (op6 < 0x3C) {
        const uint32_t id = (w >> 6) & 15;
        switch (op6) {
            case 0x30: case 0x31: case 0x34: case 0x35:
                if (id) {
                    auto& op = rec(op6 == 0x30 ? kHandlers.iadd : op6 == 0x31 ? kHandlers.isub : op6 == 0x34 ? kHandlers.iand : kHandlers.ior);
                    op.is = is; op.it = it; op.sub = static_cast<uint8_t>(id);
                }
                return true;
            case 0x32:
                // The 5-bit immediate in bits 6 to 10 is moved to the top and shifted back with
                // its sign, so a field of 31 means -1.
                if (it) { auto& op = rec(kHandlers.iaddi); op.imm = static_cast<int32_t>(w << 21) >> 27; op.is = is; op.it = it; }
                return true;
            default: return false;
        }
    }
    // Joins bits 6 to 10 with the two low bits into one code; it is reached when the low six bits
    // are 0x3C or above.
    const uint32_t code = ((w >> 6) & 31) * 4 + (w & 3);
    const uint32_t fsf = (w >> 21) & 3, ftf = (w >> 23) & 3;
    switch (code) {
        case 0x30: case 0x31:
            if (dest && ft) { auto& op = rec(code == 0x30 ? kHandlers.move : kHandlers.mr32); op.dst = c.vf(ft); op.src1 = c.vf(fs); }
            return true;
        // The record is kept even without a destination, since the index register still has to
        // step; a null dst tells the handler to skip the load.
        case 0x34: case 0x36: { auto& op = rec(code == 0x34 ? kHandlers.lqi : kHandlers.lqd); op.dst = (dest && ft) ? c.vf(ft) : nullptr; op.is = is; return true; }
        case 0x35: case 0x37: { auto& op = rec(code == 0x35 ? kHandlers.sqi : kHandlers.sqd); op.src1 = c.vf(fs); op.is = it; return true; }
        case 0x38: case 0x39: case 0x3A: {
            auto& op = rec(code == 0x38 ? kHandlers.div : code == 0x39 ? kHandlers.sqrt : kHandlers.rsqrt);
            op.mask = static_cast<uint8_t>(dest);
            op.src1 = c.vf(fs); op.src2 = c.vf(ft); op.is = static_cast<uint16_t>(fsf); op.it = static_cast<uint16_t>(ftf);
            // Q becomes visible 7 cycles after issue, or 13 for RSQRT. qDue also serves
            // translateVuPair, which holds back a later divide or WAITQ until then.
            c.qDue = c.cycle + (code == 0x3A ? 13 : 7);
            c.qPending = true;
            publish(c, c.qDue, kHandlers.publishQ, 0);
            return true;
        }
        // WAITQ needs no record: its whole effect is the stall that translateVuPair adds to the
        // issue cycle.
        case 0x3B: return true;
        case 0x3C: if (it) { auto& op = rec(kHandlers.mtir); op.src1 = c.vf(fs); op.it = it; op.sub = static_cast<uint8_t>(fsf); } return true;
        case 0x3D: if (dest && ft) { auto& op = rec(kHandlers.mfir); op.dst = c.vf(ft); op.is = is; } return true;
        case 0x3E: if (it) { auto& op = rec(kHandlers.ilwr); op.is = is; op.it = it; op.sub = firstLane(dest); } return true;
        case 0x3F: if (dest) { auto& op = rec(kHandlers.iswr); op.is = is; op.it = it; } return true;
        case 0x68: case 0x69: if (it) rec(code == 0x68 ? kHandlers.xtop : kHandlers.xitop).it = static_cast<uint16_t>(it); return true;
        case 0x6C: rec(kHandlers.xgkick).is = static_cast<uint16_t>(is); return true;
        default: return false;
    }
}

// ---- publications ----

void emitDuePublications(Context& c, uint64_t upTo) {
    // A stable sort keeps publications with the same due cycle in the order they were queued, so
    // the later one has the last word.
    std::stable_sort(c.pending.begin(), c.pending.end(), [](const Publication& a, const Publication& b) { return a.due < b.due; });
    size_t n = 0;
    // The limit is inclusive: a result due at cycle 14 is visible to a pair issued at 14, so its
    // record must stand before that pair's.
    while (n < c.pending.size() && c.pending[n].due <= upTo) {
        c.add(c.pending[n].handler).slot = c.pending[n].slot;
        ++n;
    }
    c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(n));
    if (c.qPending && c.qDue <= upTo) c.qPending = false;
}

// A block's end publishes everything still queued, possibly too early. This tests whether a pair
// at the target could notice: it returns false if one that might issue before the due cycle reads
// the flag or Q.
bool checkPublicationsAtBoundary(const Context& c, uint32_t target) {
    for (const Publication& p : c.pending) {
        if (p.due <= c.cycle) continue;
        const uint64_t d = p.due - c.cycle;
        // Pair k of the next block issues no earlier than c.cycle + k. With due 10 and cycle 7,
        // the pairs at target, target + 8 and target + 16 are examined.
        for (uint64_t k = 0; k < d; ++k) {
            const uint64_t a = uint64_t{target} + k * 8;
            if (a + 8 > c.microSize) break;
            const uint32_t lo = c.lower(static_cast<uint32_t>(a)), up = c.upper(static_cast<uint32_t>(a));
            if (p.handler == kHandlers.publishQ) {
                if (readsQ(up)) return false;
                continue;
            }
            if (up & kIBit) continue;
            if (p.handler == kHandlers.publishMac && isMacReader(op7(lo))) return false;
            if (p.handler == kHandlers.publishClip && isClipReader(op7(lo))) return false;
        }
    }
    return true;
}

// ---- one pair ----

// True when the pair reads something this block has not written (a VF lane, VI, ACC lane, or Q
// through the divider or WAITQ) or kicks a packet: the interpreter may stall there on work of
// an earlier block, which this block's static schedule does not see.
bool maybeOutside(uint64_t ready) { return ready == 0; }
bool mayStallOnEarlierBlock(const Context& c, const VuDecodedInstruction& d) {
    for (const VuOperandInfo* h : {&d.upper, &d.lower}) {
        const VuOperandSet& o = h->operands;
        for (uint8_t n = 0; n < o.readCount; ++n)
            for (int l = 0; l < 4; ++l)
                if ((o.readMask[n] & (8u >> l)) && o.readReg[n] != 0 && maybeOutside(c.vfReady[o.readReg[n]][l])) return true;
        // 0xFFFE leaves out VI0, which no pair makes wait; m &= m - 1 clears the lowest set bit at
        // each turn.
        for (uint32_t m = h->viReadMask & 0xFFFEu; m; m &= m - 1)
            if (maybeOutside(c.viReady[__builtin_ctz(m)])) return true;
        for (int l = 0; l < 4; ++l)
            if ((h->accReadMask & (8u >> l)) && maybeOutside(c.accReady[l])) return true;
    }
    if ((d.lower.unit == kVuUnitFdiv || d.lower.waitQ) && !c.qPending) return true;
    return d.lower.unit == kVuUnitXgkick;
}

bool translateVuPair(Context& c, uint32_t p, bool backupNeeded, uint32_t backupReg) {
    fastVuStopPc = p;
    VuDecodedInstruction d;
    decodeVuInstructionPair(d, c.unit, c.micro, p);
    if (d.upper.reserved || d.lower.reserved || d.dBit || d.tBit) return false;
    uint64_t t = c.cycle;
    // The pair issues at the latest ready cycle among its operands: at cycle 5, a read of a lane
    // ready at 8 moves t to 8.
    auto upto = [&t](uint64_t v) { if (v > t) t = v; };
    for (const VuOperandInfo* h : {&d.upper, &d.lower}) {
        const VuOperandSet& o = h->operands;
        for (uint8_t n = 0; n < o.readCount; ++n)
            for (int l = 0; l < 4; ++l)
                if (o.readMask[n] & (8u >> l)) upto(c.vfReady[o.readReg[n]][l]);
        for (uint32_t m = h->viReadMask & 0xFFFEu; m; m &= m - 1) upto(c.viReady[__builtin_ctz(m)]);
        for (int l = 0; l < 4; ++l)
            if (h->accReadMask & (8u >> l)) upto(c.accReady[l]);
    }
    if ((d.lower.unit == kVuUnitFdiv || d.lower.waitQ) && c.qPending) upto(c.qDue);
    // Must run before this pair's own results are noted, since they would make its operands look
    // as if written in this block.
    if (mayStallOnEarlierBlock(c, d))
        for (const Publication& pub : c.pending) {
            if (pub.handler == kHandlers.publishMac) c.macHazardDue = std::max(c.macHazardDue, pub.due);
            if (pub.handler == kHandlers.publishClip) c.clipHazardDue = std::max(c.clipHazardDue, pub.due);
        }
    c.cycle = t;
    if (!d.iBit) {
        const uint32_t o = op7(d.lowerWord);
        // Before the hazard cycle a reader could see different flags here than under the
        // interpreter, depending on the earlier block's stalls, so the program is refused.
        if (isMacReader(o) && c.cycle < c.macHazardDue) return false;
        if (isClipReader(o) && c.cycle < c.clipHazardDue) return false;
    }
    emitDuePublications(c, c.cycle);
    // Has to stand before the pair's own records, because its lower half overwrites the register
    // that the branch will still want to read.
    if (backupNeeded) c.add(kHandlers.backupVi).is = static_cast<uint16_t>(backupReg);
    // The branch itself is left to translateBranch, which places its records around the delay
    // slot.
    const bool lowerIsBranch = !d.iBit && isBranchOp(op7(d.lowerWord));
    if (d.iBit) {
        if (!buildUpperOp(c, d.upperWord)) return false;
        uint32_t imm = d.lowerWord;
        const uint32_t e = imm & 0x7F800000u;
        if (e == 0x7F800000u) imm = (imm & 0x80000000u) | 0x7F7FFFFFu;
        else if (e == 0) imm &= 0x80000000u;
        c.add(kHandlers.loadI).imm = static_cast<int32_t>(imm);
    } else if (const uint32_t h = d.hazardReg) {
        // The upper half runs first, but the lower half must not see its result in the shared
        // register. The three records give the lower half the old value and leave the upper result
        // standing.
        c.add(kHandlers.saveVf).src1 = c.vf(h);
        if (!buildUpperOp(c, d.upperWord)) return false;
        c.add(kHandlers.swapVf).dst = c.vf(h);
        if (!lowerIsBranch && !buildLowerOp(c, d.lowerWord)) return false;
        c.add(kHandlers.restoreVf).dst = c.vf(h);
    } else {
        if (!buildUpperOp(c, d.upperWord)) return false;
        if (!lowerIsBranch && !buildLowerOp(c, d.lowerWord)) return false;
    }
    const VuOperandSet& lw = d.lower.operands;
    // When both halves write the same register the upper result is the one that stays, so the
    // lower latency must not mark its lanes.
    if (lw.writeReg != 0 && lw.writeReg != d.sharedDestReg)
        for (int l = 0; l < 4; ++l)
            if (lw.writeMask & (8u >> l)) c.vfReady[lw.writeReg][l] = c.cycle + d.lower.latency;
    const VuOperandSet& uw = d.upper.operands;
    if (uw.writeReg != 0)
        for (int l = 0; l < 4; ++l)
            if (uw.writeMask & (8u >> l)) c.vfReady[uw.writeReg][l] = c.cycle + d.upper.latency;
    // The VI result may have a latency of its own; zero means that the general one applies.
    const uint32_t viLatency = d.lower.viLatency ? d.lower.viLatency : d.lower.latency;
    for (uint32_t r = 1; r < 16; ++r)
        if (d.lower.viWriteMask & (1u << r)) c.viReady[r] = c.cycle + viLatency;
    // ACC is ready for the very next pair, so consecutive accumulating operations do not stall on
    // it.
    for (int l = 0; l < 4; ++l)
        if (d.upper.accWriteMask & (8u >> l)) c.accReady[l] = c.cycle + 1;
    c.cycle += 1;
    return true;
}

// The VI register the pair before a branch writes with the bypass rule, or 0.
uint32_t bypassWritten(const Context& c, uint32_t p, uint16_t* mask = nullptr) {
    VuDecodedInstruction d;
    decodeVuInstructionPair(d, c.unit, c.micro, p);
    if (d.iBit || !d.lower.viBypass) return 0;
    if (mask) *mask = d.lower.viWriteMask;
    const uint32_t m = d.lower.viWriteMask & 0xFFFEu;
    // If the mask names several registers the highest is returned. Callers that must consider them
    // all pass mask and test its bits.
    return m ? 31 - __builtin_clz(m) : 0;
}

bool delaySlotOk(const Context& c, uint32_t slot) {
    if (uint64_t{slot} + 8 > c.microSize) return false;
    const uint32_t up = c.upper(slot);
    if (up & kEBit) return false;
    if (up & kIBit) return true;
    const uint32_t o = op7(c.lower(slot));
    return !isBranchOp(o) && !isStatusOp(o);
}

// Emits the pair's upper half, the condition or register target, the link, the delay slot and
// finally the jump. Deciding before the slot keeps the slot's writes from changing the outcome.
bool translateBranch(Context& c, uint32_t p) {
    const uint32_t lo = c.lower(p), o = op7(lo);
    const uint32_t is = (lo >> 11) & 15, it = (lo >> 16) & 15;
    const bool conditional = isConditional(o), indirect = o == 0x24 || o == 0x25;
    // When the branch starts a block, the pair before it lies in another one and saved no backup.
    // If that pair writes a register the branch reads under the bypass rule, the program is
    // refused.
    if ((conditional || indirect) && c.isStart(p) && p >= 8) {
        uint16_t mask = 0;
        if (bypassWritten(c, p - 8, &mask) && ((mask & (1u << is)) || (conditional && (mask & (1u << it))))) return false;
    }
    if (c.upper(p) & kEBit) return false;
    if (!translateVuPair(c, p, false, 0)) return false;
    uint8_t backupFlags = 0;
    // Mirrors the look-ahead in translateVu1Program, which put a backupVi record before the
    // previous pair; these flags make the handler read that saved value.
    if ((conditional || indirect) && p >= 8 && !c.isStart(p)) {
        uint16_t mask = 0;
        if (bypassWritten(c, p - 8, &mask)) {
            if (mask & (1u << is)) backupFlags |= 1;
            if (conditional && (mask & (1u << it))) backupFlags |= 2;
        }
    }
    if (conditional) {
        FastVuHandler h;
        switch (o) {
            case 0x28: h = kHandlers.ibeq; break;
            case 0x29: h = kHandlers.ibne; break;
            case 0x2C: h = kHandlers.ibltz; break;
            case 0x2D: h = kHandlers.ibgtz; break;
            case 0x2E: h = kHandlers.iblez; break;
            case 0x2F: h = kHandlers.ibgez; break;
            default: return false;
        }
        FastVuOp& op = c.add(h);
        op.is = static_cast<uint16_t>(is);
        op.it = static_cast<uint16_t>(it);
        op.flags = backupFlags;
    } else if (indirect) {
        FastVuOp& op = c.add(kHandlers.jrTarget);
        op.is = static_cast<uint16_t>(is);
        op.flags = backupFlags & 1;
    }
    // The link value is the index of the pair after the slot: a branch at 0x100 stores 0x110 / 8 =
    // 34. It follows jrTarget, so a jump that links into its own target register still uses the
    // old value.
    if ((o == 0x21 || o == 0x25) && it != 0) {
        FastVuOp& op = c.add(kHandlers.link);
        op.imm = static_cast<int32_t>((p + 16) / 8);
        op.it = static_cast<uint16_t>(it);
    }
    if (uint64_t{p} + 16 > c.microSize || !delaySlotOk(c, p + 8)) {
        fastVuStopPc = p;
        return false;
    }
    if (!translateVuPair(c, p + 8, false, 0)) return false;
    const int32_t imm11 = static_cast<int32_t>(lo << 21) >> 21;
    // The offset counts pairs from the delay slot, and the address wraps at 16 KB: p = 0x40 with
    // offset -2 gives 0x48 - 16 = 0x38.
    const uint32_t target = static_cast<uint32_t>(static_cast<int32_t>(p + 8) + imm11 * 8) & 0x3FFFu;
    if (indirect) {
        // The real target is known only at run time, so the collected return points are tested in
        // its place.
        for (uint32_t r : c.returnPoints)
            if (!checkPublicationsAtBoundary(c, r)) return false;
    } else {
        if (!checkPublicationsAtBoundary(c, target)) return false;
        if (conditional && !checkPublicationsAtBoundary(c, p + 16)) return false;
    }
    // Empties the queue before control leaves, since the next block starts with no pending
    // publications.
    emitDuePublications(c, ~uint64_t{0});
    if (indirect) {
        c.add(kHandlers.jumpIndirect);
    } else if (conditional) {
        // The size before add is the index of the record about to be added, so the fixup must be
        // pushed first. The not-taken path gets a jump of its own right after the conditional one.
        c.fixups.push_back({c.program.records.size(), target});
        c.add(kHandlers.branchIfTaken);
        c.fixups.push_back({c.program.records.size(), p + 16});
        c.add(kHandlers.jump);
    } else {
        c.fixups.push_back({c.program.records.size(), target});
        c.add(kHandlers.jump);
    }
    return true;
}

}  // namespace
}  // namespace vu1_fast_detail

using namespace vu1_fast_detail;

bool translateVu1Program(VuUnit& unit, FastVuProgram& program, const uint8_t* micro, uint32_t microSize,
                         uint32_t entry, const std::vector<uint32_t>& blockStarts, const uint8_t* reachable) {
    Context c(unit, program, micro, microSize);
    program.records.clear();
    std::vector<int32_t> indexByPc(2048, -1);
    for (uint32_t s : blockStarts) c.blockStart[(s / 8) & 2047] = 1;
    // This scan must finish before records are built: it decides whether FMACs compute flags and
    // collects the pairs that calls return to.
    for (uint32_t s = 0; s < 2048 && s * 8 + 8 <= microSize; ++s) {
        if (!reachable[s]) continue;
        const uint32_t lo = c.lower(s * 8), up = c.upper(s * 8);
        if (up & kIBit) continue;
        const uint32_t o = op7(lo);
        if (isMacReader(o)) c.macFlagsRead = true;
        if (o == 0x21 || o == 0x25) c.returnPoints.push_back(s * 8 + 16);
    }
    for (uint32_t start : blockStarts) {
        indexByPc[(start / 8) & 2047] = static_cast<int32_t>(program.records.size());
        // The block's cycle total is known only at its end, so its first record is remembered by
        // index; a reference would not survive the vector's growth.
        const size_t head = program.records.size();
        c.add(kHandlers.addBlockCycles);
        c.clearBlock();
        uint32_t p = start;
        for (;;) {
            if (uint64_t{p} + 8 > microSize) return false;
            fastVuStopPc = p;
            const uint32_t lo = c.lower(p), up = c.upper(p);
            const bool iBit = (up & kIBit) != 0;
            const uint32_t o = op7(lo);
            if (!iBit && isStatusOp(o)) return false;
            if (!iBit && isBranchOp(o)) {
                if (!translateBranch(c, p)) return false;
                break;
            }
            if (up & kEBit) {
                if (!translateVuPair(c, p, false, 0)) return false;
                // The pair after an E bit runs as a delay slot inside this block, so a program in
                // which that pair also starts a block is refused.
                if (uint64_t{p} + 16 > microSize || c.isStart(p + 8) || !delaySlotOk(c, p + 8)) return false;
                if (!translateVuPair(c, p + 8, false, 0)) return false;
                emitDuePublications(c, ~uint64_t{0});
                // The run ends after the slot, with the exit address just past it.
                c.add(kHandlers.end).imm = static_cast<int32_t>(p + 16);
                break;
            }
            bool backupNeeded = false;
            uint32_t backupReg = 0;
            // Looks ahead for a branch that reads a VI this pair writes under the bypass rule. The
            // backup has to be requested now, while this pair's records are still to come.
            if (uint64_t{p} + 16 <= microSize && !c.isStart(p + 8)) {
                const uint32_t nlo = c.lower(p + 8), nup = c.upper(p + 8), no = op7(nlo);
                if (!(nup & kIBit) && (isConditional(no) || no == 0x24 || no == 0x25)) {
                    if (const uint32_t k = bypassWritten(c, p)) {
                        const uint32_t bis = (nlo >> 11) & 15, bit = (nlo >> 16) & 15;
                        backupNeeded = bis == k || (isConditional(no) && bit == k);
                        backupReg = k;
                    }
                }
            }
            if (!translateVuPair(c, p, backupNeeded, backupReg)) return false;
            // Another path enters at the next pair, so this block ends and reaches it by an
            // explicit jump. That jump counts toward the limit like a branch does.
            if (c.isStart(p + 8)) {
                if (!checkPublicationsAtBoundary(c, p + 8)) return false;
                emitDuePublications(c, ~uint64_t{0});
                c.fixups.push_back({program.records.size(), p + 8});
                c.add(kHandlers.jump);
                break;
            }
            p += 8;
        }
        program.records[head].imm = static_cast<int32_t>(c.cycle);
    }
    program.recordIndexByPc = indexByPc;
    program.entryIndex = indexByPc[(entry / 8) & 2047];
    // Resolved after the last block so that forward jumps find their target. A target without a
    // block makes the translation fail.
    for (const auto& [record, target] : c.fixups) {
        const int32_t i = program.recordIndexByPc[(target / 8) & 2047];
        if (i < 0) return false;
        program.records[record].imm = i;
    }
    return program.entryIndex >= 0;
}

// Depth-first walk over a work list. It stops a path at a branch, at the end of the program or at
// a pair already seen, and fails if a path or its delay slot runs past the end of micro.
bool walkVu1Program(const uint8_t* micro, uint32_t microSize, uint32_t entry, std::vector<uint32_t>& blockStarts,
                    std::vector<uint8_t>& reachable) {
    reachable.assign(2048, 0);
    std::vector<uint8_t> start(2048, 0), visited(2048, 0);
    std::vector<uint32_t> work{entry};
    start[(entry / 8) & 2047] = 1;
    bool ok = true;
    auto mark = [&](uint32_t a) {
        start[(a / 8) & 2047] = 1;
        work.push_back(a);
    };
    while (!work.empty() && ok) {
        uint32_t p = work.back();
        work.pop_back();
        for (;;) {
            if (uint64_t{p} + 8 > microSize) { ok = false; break; }
            const uint32_t s = p / 8;
            // This path falls into code walked before, so the meeting point must become a block
            // start for the new path to jump to.
            if (visited[s]) { start[s] = 1; break; }
            visited[s] = reachable[s] = 1;
            uint32_t lo, up;
            std::memcpy(&lo, micro + p, 4);
            std::memcpy(&up, micro + p + 4, 4);
            if (up & kEBit) {
                if (uint64_t{p} + 16 > microSize) { ok = false; break; }
                // The slot is marked reachable but not visited, so a jump that lands on it is
                // still walked from there.
                reachable[s + 1] = 1;
                break;
            }
            if (up & kIBit) { p += 8; continue; }
            const uint32_t o = op7(lo);
            if (o == 0x20 || o == 0x21 || isConditional(o)) {
                if (uint64_t{p} + 16 > microSize) { ok = false; break; }
                reachable[s + 1] = 1;
                const int32_t imm11 = static_cast<int32_t>(lo << 21) >> 21;
                // Must compute the same address as translateBranch, or the fixup for this jump
                // would find no block.
                mark(static_cast<uint32_t>(static_cast<int32_t>(p + 8) + imm11 * 8) & 0x3FFFu);
                // The pair after the slot is the fall-through of a conditional branch or the
                // return point of a call; the plain jump has neither.
                if (o != 0x20) mark(p + 16);
                break;
            }
            if (o == 0x24 || o == 0x25) {
                if (uint64_t{p} + 16 > microSize) { ok = false; break; }
                reachable[s + 1] = 1;
                // A register jump's target is unknown here, so the path ends. The linking form
                // still marks the pair it will return to.
                if (o == 0x25) mark(p + 16);
                break;
            }
            p += 8;
        }
        if (!ok) fastVuStopPc = p;
    }
    blockStarts.clear();
    // Scanning by pair index yields the starts in ascending order without duplicates.
    for (uint32_t s = 0; s < 2048; ++s)
        if (start[s]) blockStarts.push_back(s * 8);
    return ok;
}
