// What an upper (FMAC) word computes: the operation, the second operand's source and whether
// the result goes to ACC. Shared by the upper executor and the exact flag recomputation.
#pragma once

#include <cstdint>

// Turns the low bits of an upper word into an operation, a second-operand source and a
// destination. Low six bits below 0x30 index the first table directly, 0x30 to 0x3B are reserved,
// and 0x3C and up select a second table indexed by bits 6-10 and 0-1. The two tables agree on most
// codes, so the second one returns its exceptions early and shares the rest of the decoding. The
// executor and the flag recomputation both switch on this form, so a new kind has to be handled in
// both.
enum class FmacKind : uint8_t {
    Reserved, Nop, Add, Sub, Madd, Msub, Mul, Max, Mini, Opmsub, Opmula, Itof, Ftoi, Abs, Clip
};
// Vector pairs each lane with the same lane of ft; it is also the filler for kinds that have no
// second operand.
enum class FmacSource : uint8_t { Broadcast, Q, I, Vector };

// The defaults describe a reserved word, so returning an untouched form rejects the word.
struct FmacForm {
    FmacKind kind = FmacKind::Reserved;
    FmacSource source = FmacSource::Vector;
    uint32_t bc = 0;     // broadcast lane, or the ITOF/FTOI scale index
    bool toAcc = false;  // second table: result into ACC
    // True for the kinds whose exact value wideLane can recompute; in the executor these are also
    // the ones that reach the flag-setting write-back.
    bool flagged() const {
        return kind == FmacKind::Add || kind == FmacKind::Sub || kind == FmacKind::Madd ||
               kind == FmacKind::Msub || kind == FmacKind::Mul || kind == FmacKind::Opmsub ||
               kind == FmacKind::Opmula;
    }
};

inline FmacForm fmacForm(uint32_t word) {
    FmacForm f;
    const uint32_t op = word & 63;
    uint32_t code;
    if (op < 0x3C) {
        if (op >= 0x30) return f;
        code = op;
    } else {
        // For example, the low bits 0x13D hold 4 in bits 6-10 and 1 in bits 0-1, giving code 0x11:
        // ITOF with scale index 1.
        code = ((word >> 6) & 31) * 4 + (word & 3);
        f.toAcc = true;
        if (code >= 0x10 && code <= 0x13) return {FmacKind::Itof, FmacSource::Vector, code & 3, false};
        if (code >= 0x14 && code <= 0x17) return {FmacKind::Ftoi, FmacSource::Vector, code & 3, false};
        if (code == 0x1D) return {FmacKind::Abs, FmacSource::Vector, 0, false};
        if (code == 0x1F) return {FmacKind::Clip, FmacSource::Vector, 0, false};
        if (code == 0x2F || code == 0x30) return {FmacKind::Nop, FmacSource::Vector, 0, false};
        // Returns a fresh form because f already has toAcc set. Together with the early returns
        // above, this keeps MAX and MINI out of the second table, so they never target ACC.
        if (code == 0x2B || code > 0x30) return FmacForm{};
        if (code == 0x2E) return {FmacKind::Opmula, FmacSource::Vector, 0, true};
    }
    if (code < 0x1C) {
        static const FmacKind kBc[7] = {FmacKind::Add, FmacKind::Sub, FmacKind::Madd, FmacKind::Msub,
                                        FmacKind::Max, FmacKind::Mini, FmacKind::Mul};
        // Four codes per operation, one for each broadcast lane: code 0x0A gives index 2, Madd,
        // with lane 2.
        f.kind = kBc[code >> 2];
        f.source = FmacSource::Broadcast;
        f.bc = code & 3;
        return f;
    }
    switch (code) {
        case 0x1C: f.kind = FmacKind::Mul, f.source = FmacSource::Q; break;
        case 0x1D: f.kind = FmacKind::Max, f.source = FmacSource::I; break;
        case 0x1E: f.kind = FmacKind::Mul, f.source = FmacSource::I; break;
        case 0x1F: f.kind = FmacKind::Mini, f.source = FmacSource::I; break;
        case 0x20: f.kind = FmacKind::Add, f.source = FmacSource::Q; break;
        case 0x21: f.kind = FmacKind::Madd, f.source = FmacSource::Q; break;
        case 0x22: f.kind = FmacKind::Add, f.source = FmacSource::I; break;
        case 0x23: f.kind = FmacKind::Madd, f.source = FmacSource::I; break;
        case 0x24: f.kind = FmacKind::Sub, f.source = FmacSource::Q; break;
        case 0x25: f.kind = FmacKind::Msub, f.source = FmacSource::Q; break;
        case 0x26: f.kind = FmacKind::Sub, f.source = FmacSource::I; break;
        case 0x27: f.kind = FmacKind::Msub, f.source = FmacSource::I; break;
        case 0x28: f.kind = FmacKind::Add; break;
        case 0x29: f.kind = FmacKind::Madd; break;
        case 0x2A: f.kind = FmacKind::Mul; break;
        case 0x2B: f.kind = FmacKind::Max; break;
        case 0x2C: f.kind = FmacKind::Sub; break;
        case 0x2D: f.kind = FmacKind::Msub; break;
        case 0x2E: f.kind = FmacKind::Opmsub; break;
        case 0x2F: f.kind = FmacKind::Mini; break;
        default: break;
    }
    return f;
}
