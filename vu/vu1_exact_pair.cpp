// The exact interpreter's pair decoder: a pair's analysis made, once per microprogram upload,
// into the record the run loop and the block planner use (what it waits for and marks, which
// executors its halves take, where its results go, whether it may run inside a block).
#include "vu/vu1_exact_pair.h"

#include "vu/vu1_exact_fmac.h"
#include "vu/vu_detail.h"
#include "vu/vu_unit.h"

namespace {

// Flattens a decoded pair into one record that later steps can read without looking at the
// instruction words again. lowerKind names the lower operation through up to three levels of
// opcode fields and gives Other for what it does not list. makeVuExactPair merges the reads of
// both halves, then fills in the upper form and its executor, the lower half's destinations, and
// last the summary fields. The order counts: upperHandler reads the form, and the reach and
// inBlock are worked out from fields set before them.
VuExactLower lowerKind(uint32_t w) {
    // Both words need this early test: by their fields 0 would come out as Lq and 0x8000033C as
    // Move.
    if (w == 0 || w == 0x8000033Cu) return VuExactLower::Nop;
    switch (w >> 25) {
        case 0x00: return VuExactLower::Lq;
        case 0x01: return VuExactLower::Sq;
        case 0x04: return VuExactLower::Ilw;
        case 0x05: return VuExactLower::Isw;
        case 0x08: return VuExactLower::Iaddiu;
        case 0x09: return VuExactLower::Isubiu;
        case 0x11: return VuExactLower::Fcset;
        case 0x15: return VuExactLower::Fsset;
        case 0x28: return VuExactLower::Ibeq;
        case 0x29: return VuExactLower::Ibne;
        case 0x40: break;
        default: return VuExactLower::Other;
    }
    switch (w & 63) {
        case 0x30: return VuExactLower::Iadd;
        case 0x31: return VuExactLower::Isub;
        case 0x32: return VuExactLower::Iaddi;
        case 0x34: return VuExactLower::Iand;
        case 0x35: return VuExactLower::Ior;
        // These four values share the low six bits with a further opcode field, which the next
        // switch reads.
        case 0x3C: case 0x3D: case 0x3E: case 0x3F: break;
        default: return VuExactLower::Other;
    }
    // Joins bits 6-10 with bits 0-1 into one number: a field of 27 with low bits 0 gives 108,
    // 0x6C, Xgkick.
    switch (((w >> 6) & 31) * 4 + (w & 3)) {
        case 0x30: return VuExactLower::Move;
        case 0x34: return VuExactLower::Lqi;
        case 0x35: return VuExactLower::Sqi;
        case 0x37: return VuExactLower::Sqd;
        case 0x38: return VuExactLower::Div;
        case 0x3B: return VuExactLower::Waitq;
        case 0x3F: return VuExactLower::Iswr;
        case 0x6C: return VuExactLower::Xgkick;
        default: return VuExactLower::Other;
    }
}

}  // namespace

// Every field of out is replaced, so a record can be reused for another pair.
void makeVuExactPair(VuExactPair& out, const VuDecodedInstruction& d) {
    out = VuExactPair{};
    out.upperWord = d.upperWord;
    out.lowerWord = d.lowerWord;
    out.iBit = d.iBit, out.eBit = d.eBit, out.dBit = d.dBit, out.tBit = d.tBit;
    out.upperReserved = d.upper.reserved;
    out.lowerReserved = d.lower.reserved;
    out.lowerUnit = d.lower.unit;
    out.waitQ = d.lower.waitQ;
    out.waitP = d.lower.waitP;
    out.isBranch = d.lower.unit == kVuUnitBranch;
    // One entry per lane, at register times four plus lane: vf5 z is 22. The tables are shared by
    // both halves, so a lane read by both is listed once.
    bool vfSeen[128] = {};
    bool viSeen[16] = {};
    bool accSeen[4] = {};
    for (const VuOperandInfo* h : {&d.upper, &d.lower}) {
        const VuOperandSet& o = h->operands;
        for (uint8_t n = 0; n < o.readCount; ++n)
            for (int l = 0; l < 4; ++l) {
                const int index = o.readReg[n] * 4 + l;
                if ((o.readMask[n] & (8u >> l)) && !vfSeen[index]) {
                    vfSeen[index] = true;
                    out.vfReads[out.vfReadCount++] = static_cast<uint8_t>(index);
                }
            }
        // Starts at 1 because vi00 is not listed as a read; the list stops at four entries.
        for (int r = 1; r < 16; ++r)
            if ((h->viReadMask & (1u << r)) && !viSeen[r] && out.viReadCount < 4) {
                viSeen[r] = true;
                out.viReads[out.viReadCount++] = static_cast<uint8_t>(r);
            }
        for (int l = 0; l < 4; ++l)
            if ((h->accReadMask & (8u >> l)) && !accSeen[l]) {
                accSeen[l] = true;
                out.accReads[out.accReadCount++] = static_cast<uint8_t>(l);
            }
    }
    const uint32_t w = d.upperWord;
    out.form = fmacForm(w);
    out.dest = (w >> 21) & 15;
    out.ft = (w >> 16) & 31;
    out.fs = (w >> 11) & 31;
    const uint8_t fd = (w >> 6) & 31;
    switch (out.form.kind) {
        // These take their destination from the ft field, not from fd.
        case FmacKind::Itof: case FmacKind::Ftoi: case FmacKind::Abs: out.target = out.ft; break;
        case FmacKind::Nop: case FmacKind::Reserved: case FmacKind::Clip: break;
        // 0xFF stands for ACC, a number no 5-bit register field can give.
        default: out.target = out.form.toAcc ? 0xFF : fd; break;
    }
    // Must come after out.form is set, since the executor is chosen from its kind, source and bc.
    out.upperExec = vu_exact_detail::upperHandler(out);
    out.upperReg = d.upper.operands.writeReg;
    out.upperMask = d.upper.operands.writeMask;
    out.upperLatency = d.upper.latency;
    out.accMask = d.upper.accWriteMask;
    out.lower = d.iBit ? VuExactLower::Nop : lowerKind(d.lowerWord);
    const uint8_t y = d.lower.operands.writeReg;
    out.lowerReg = y;
    out.lowerMask = d.lower.operands.writeMask;
    out.lowerLatency = d.lower.latency;
    // A lower result for the register the upper half also writes is not queued but can still be
    // marked below; one for sharedDestReg is neither.
    out.lowerQueued = y != 0 && y != out.upperReg && y != d.sharedDestReg;
    out.lowerMarkReg = (y != 0 && y != d.sharedDestReg) ? y : 0;
    out.viWriteMask = d.lower.viWriteMask & 0xFFFEu;
    // viReg is the lowest register written, while viWriteMask keeps them all: a mask of 0x6 gives
    // viReg 1.
    for (uint32_t r = 1; r < 16; ++r)
        if (d.lower.viWriteMask & (1u << r)) {
            out.viReg = static_cast<uint8_t>(r);
            break;
        }
    // A zero viLatency means the unit's general latency applies.
    out.viLatency = d.lower.viLatency ? d.lower.viLatency : d.lower.latency;
    out.viBypass = d.lower.viBypass;
    out.viWhole = !d.iBit && vu_detail::lowerKeepsWholeVi(d.lowerWord);
    if (!d.iBit) {
        const uint32_t op = d.lowerWord >> 25;
        // The two opcodes left out are those lowerKind calls Fcset and Fsset, which set flags
        // instead of reading them.
        out.readsFlags = op >= 0x10 && op <= 0x1C && op != 0x11 && op != 0x15;
    }
    // The longest latency among the results this pair marks, with ACC counted as 1; 0 when it
    // marks none. An upper latency of 4 beside a vi latency of 1 gives 4.
    uint8_t reach = 0;
    auto upto = [&reach](uint8_t v) { if (v > reach) reach = v; };
    if (out.lowerMarkReg) upto(out.lowerLatency);
    if (out.upperReg) upto(out.upperLatency);
    if (out.viWriteMask) upto(out.viLatency);
    if (out.accMask) upto(1);
    out.markReach = reach;
    // Pairs a block leaves to the per-pair path: faults, the ends of a program (E bit, D and T
    // bits), XGKICK (which moves with the cycle), and the EFU and P (not scheduled in blocks).
    const uint32_t ext = ((d.lowerWord >> 6) & 31) * 4 + (d.lowerWord & 3);
    const bool readsP = !d.iBit && (d.lowerWord >> 25) == 0x40 && (d.lowerWord & 0x3C) == 0x3C && ext == 0x64;
    out.inBlock = !out.upperReserved && !out.lowerReserved && !out.eBit && !out.dBit && !out.tBit &&
                  out.lowerUnit != kVuUnitEfu && out.lowerUnit != kVuUnitXgkick && !out.waitP && !readsP;
    if (d.iBit) {
        // The constant gets the operand clamp once, here: 0x7F800001 becomes 0x7F7FFFFF and
        // 0x80000001 becomes 0x80000000.
        uint32_t imm = d.lowerWord;
        const uint32_t exp = imm & 0x7F800000u;
        if (exp == 0x7F800000u) imm = (imm & 0x80000000u) | 0x7F7FFFFFu;
        else if (exp == 0) imm &= 0x80000000u;
        out.immediate = imm;
    }
}
