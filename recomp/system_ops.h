// System-control instructions as generated code performs them: COP0 moves with their write
// masks, ERET's pc and Status update, EI/DI and the shift-amount moves. None calls the runtime;
// ERET's hook, SYSCALL, BREAK and the TLB instructions are runtime calls the emitter writes.
#pragma once

#include <cstdint>

#include "runtime/guest_abi.h"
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
    case 10: c->cop0EntryHi = v & 0xC00000FFu; break;  // bits 30-31 and the ASID only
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

// The debug and performance-counter moves as plain 32-bit registers: the breakpoint group of
// COP0 register 24 (sel 0 = BPC, 2..7 = IAB, IABM, DAB, DABM, DVB, DVBM) and register 25, whose
// number 0 is PCCR (MFPS/MTPS) or the counters PCR0 and PCR1 (MFPC/MTPC 0 and 1). Other
// numbers read 0 and ignore writes.
inline uint32_t* breakpointRegister(R5900Context* c, int sel) {
    return sel == 0 ? &c->cop0Debug : (sel >= 2 && sel <= 7 ? &c->cop0BreakRegs[sel - 2] : nullptr);
}
inline uint32_t* counterRegister(R5900Context* c, bool control, int number) {
    if (control) return number == 0 ? &c->cop0Perf : nullptr;
    return number == 0 ? &c->cop0Pcr0 : (number == 1 ? &c->cop0Pcr1 : nullptr);
}
inline void moveFrom(R5900Context* c, int rt, const uint32_t* field) { setGpr32(*c, rt, field == nullptr ? 0u : *field); }
inline void moveTo(R5900Context* c, int rt, uint32_t* field) {
    if (field != nullptr) *field = rt == 0 ? 0u : c->gpr[rt].w[0];
}
inline void mfbpc(R5900Context* c, int rt, int sel) { moveFrom(c, rt, breakpointRegister(c, sel)); }
inline void mtbpc(R5900Context* c, int rt, int sel) { moveTo(c, rt, breakpointRegister(c, sel)); }
inline void mfps(R5900Context* c, int rt, int number) { moveFrom(c, rt, counterRegister(c, true, number)); }
inline void mtps(R5900Context* c, int rt, int number) { moveTo(c, rt, counterRegister(c, true, number)); }
inline void mfpc(R5900Context* c, int rt, int number) { moveFrom(c, rt, counterRegister(c, false, number)); }
inline void mtpc(R5900Context* c, int rt, int number) { moveTo(c, rt, counterRegister(c, false, number)); }

// BC0F/BC0T test CPCOND0, the DMA controller's condition: true when every channel that D_PCR
// selects (CPC, bits 0-9) has its D_STAT interrupt status (CIS, bits 0-9) set.
inline constexpr uint32_t kDStat = 0x1000E010u, kDPcr = 0x1000E020u;
inline bool cpcond0(PS2Runtime* runtime, uint8_t* rdram, R5900Context* c) {
    const uint32_t pcr = guestRead32(runtime, rdram, c, kDPcr);
    const uint32_t stat = guestRead32(runtime, rdram, c, kDStat);
    return ((~pcr | stat) & 0x3FFu) == 0x3FFu;
}
// BC2F/BC2T test CPCOND2: VU0 busy (VPU-STAT bit 0), set while a microprogram runs.
inline bool cpcond2(const R5900Context* c) { return (c->vpuStat & 1u) != 0; }

inline void mfsa(R5900Context* c, int rd) { setGpr32(*c, rd, c->sa); }
inline void mtsa(R5900Context* c, int rs) { c->sa = (rs == 0 ? 0u : c->gpr[rs].w[0]) & 0x7Fu; }

}  // namespace recomp
