// System-control instructions as generated code performs them: COP0 moves with their write
// masks, ERET's pc and Status update, EI/DI and the shift-amount moves. None calls the runtime;
// ERET's hook, SYSCALL, BREAK and the TLB instructions are runtime calls the emitter writes.
#pragma once

#include <cstdint>

#include "runtime/r5900_context.h"

namespace recomp {

// The context field of a COP0 register, or null for a number the R5900 does not implement
// (those read as 0 and ignore writes).
inline uint32_t* cop0Register(R5900Context* c, int rd) {
    switch (rd) {
    case 0: return &c->cop0Index;
    case 1: return &c->cop0Random;
    case 2: return &c->cop0EntryLo0;
    case 3: return &c->cop0EntryLo1;
    case 4: return &c->cop0Context;
    case 5: return &c->cop0PageMask;
    case 6: return &c->cop0Wired;
    case 8: return &c->cop0BadVAddr;
    case 9: return &c->cop0Count;
    case 10: return &c->cop0EntryHi;
    case 11: return &c->cop0Compare;
    case 12: return &c->cop0Status;
    case 13: return &c->cop0Cause;
    case 14: return &c->cop0Epc;
    case 15: return &c->cop0PRId;
    case 16: return &c->cop0Config;
    case 23: return &c->cop0BadPAddr;
    case 24: return &c->cop0Debug;
    case 25: return &c->cop0Perf;
    case 28: return &c->cop0TagLo;
    case 29: return &c->cop0TagHi;
    case 30: return &c->cop0ErrorEpc;
    default: return nullptr;
    }
}

// MFC0: the 32-bit register sign-extended into the low doubleword.
inline void mfc0(R5900Context* c, int rt, int rd) {
    const uint32_t* field = cop0Register(c, rd);
    setGpr32(*c, rt, field == nullptr ? 0u : *field);
}

// MTC0: the low word of rt through the register's write mask.
inline void mtc0(R5900Context* c, int rt, int rd) {
    const uint32_t v = rt == 0 ? 0u : c->gpr[rt].w[0];
    switch (rd) {
    case 0: c->cop0Index = v & 0x3Fu; break;
    case 2: c->cop0EntryLo0 = v & 0x3FFFFFFFu; break;
    case 3: c->cop0EntryLo1 = v & 0x3FFFFFFFu; break;
    case 5: c->cop0PageMask = v & cop0::kPageMaskBits; break;
    case 6:
        c->cop0Wired = v & 0x3Fu;
        c->cop0Random = cop0::kDefaultRandom;
        break;
    case 10: c->cop0EntryHi = v & 0xC00000FFu; break;
    case 12: c->cop0Status = v & 0xFF57FFFFu; break;  // bits 19, 21 and 23 are never set
    default:
        if (uint32_t* field = cop0Register(c, rd)) *field = v;
        break;
    }
}

// ERET: back to ErrorEPC when ERL is set (clearing ERL), else to EPC (clearing EXL).
inline void eret(R5900Context* c) {
    if (c->cop0Status & cop0::kStatusERL) {
        c->pc = c->cop0ErrorEpc;
        c->cop0Status &= ~cop0::kStatusERL;
    } else {
        c->pc = c->cop0Epc;
        c->cop0Status &= ~cop0::kStatusEXL;
    }
}

// EI/DI touch only Status.EIE: one read-modify-write of the byte that holds bits 16-23.
inline void ei(R5900Context* c) { c->cop0Status |= cop0::kStatusEIE; }
inline void di(R5900Context* c) { c->cop0Status &= ~cop0::kStatusEIE; }

inline void mfsa(R5900Context* c, int rd) { setGpr32(*c, rd, c->sa); }
inline void mtsa(R5900Context* c, int rs) { c->sa = (rs == 0 ? 0u : c->gpr[rs].w[0]) & 0x7Fu; }

}  // namespace recomp
