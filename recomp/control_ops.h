// Branch conditions, links and the delay-slot bookkeeping of generated code. The conditions read
// the low doublewords (or FCR31.C) before the delay slot runs; the emitter holds the result.
#pragma once

#include <cstdint>

#include "recomp/integer_ops.h"
#include "runtime/r5900_context.h"

namespace recomp {

inline bool beq(const R5900Context* c, int rs, int rt) { return lo64(c, rs) == lo64(c, rt); }
inline bool bne(const R5900Context* c, int rs, int rt) { return lo64(c, rs) != lo64(c, rt); }
inline bool blez(const R5900Context* c, int rs) { return slo64(c, rs) <= 0; }
inline bool bgtz(const R5900Context* c, int rs) { return slo64(c, rs) > 0; }
inline bool bltz(const R5900Context* c, int rs) { return slo64(c, rs) < 0; }
inline bool bgez(const R5900Context* c, int rs) { return slo64(c, rs) >= 0; }
inline bool bc1t(const R5900Context* c) { return (c->fcr31 & fcr31::kCondition) != 0; }
inline bool bc1f(const R5900Context* c) { return (c->fcr31 & fcr31::kCondition) == 0; }

// The link of JAL/JALR (and the branch-and-link forms): B + 8 sign-extended into the low half.
inline void link(R5900Context* c, int rd, uint32_t returnAddress) { setGpr32(*c, rd, returnAddress); }

// Delay-slot protocol around the slot instruction of the branch at B.
inline void enterDelaySlot(R5900Context* c, uint32_t branchAddress) {
    c->pc = branchAddress + 4;
    c->inDelaySlot = 1;
    c->branchPc = branchAddress;
}
inline void leaveDelaySlot(R5900Context* c) { c->inDelaySlot = 0; }

}  // namespace recomp
