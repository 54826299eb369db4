// Integer instructions as generated code performs them: one helper per form, operating on the
// context with register numbers that are constants at every call site. 32-bit results are
// sign-extended into the low doubleword, 64-bit results replace it, the high doubleword is kept
// (MOVZ/MOVN move all 128 bits); r0 reads as zero and is never written.
#pragma once

#include <cstdint>

#include "runtime/guest_abi.h"
#include "runtime/r5900_context.h"

namespace recomp {

inline uint32_t lo32(const R5900Context* ctx, int r) { return r == 0 ? 0u : ctx->gpr[r].w[0]; }
inline uint64_t lo64(const R5900Context* ctx, int r) { return r == 0 ? 0u : ctx->gpr[r].d[0]; }
inline int64_t slo64(const R5900Context* ctx, int r) { return static_cast<int64_t>(lo64(ctx, r)); }
// A register's low doubleword loaded into a local where a generated function starts (its head
// and the loads it defers). The value is kept scalar: the vectoriser would otherwise join two
// registers' loads into one 16-byte load (to pack them into a guest store of 4-byte words, as a
// prologue saves its registers), and a 16-byte load cannot take the 8-byte stores that the
// caller has just made from the store buffer, so it waits for them to reach the cache.
[[gnu::always_inline]] inline uint64_t gprLocal(const R5900Context* ctx, int r) {
    uint64_t v = ctx->gpr[r].d[0];
    asm("" : "+r"(v));
    return v;
}
inline uint64_t sext32(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }
inline void set32(R5900Context* ctx, int r, uint32_t v) { setGpr32(*ctx, r, v); }
inline void set64(R5900Context* ctx, int r, uint64_t v) { setGpr64(*ctx, r, v); }

// The forms' values from their operands' low doublewords: generated code that keeps registers in
// locals computes with these, and the context helpers below are made of them.
inline uint64_t adduV(uint64_t s, uint64_t t) { return sext32(static_cast<uint32_t>(s) + static_cast<uint32_t>(t)); }
inline uint64_t subuV(uint64_t s, uint64_t t) { return sext32(static_cast<uint32_t>(s) - static_cast<uint32_t>(t)); }
inline uint64_t addiuV(uint64_t s, int32_t imm) { return sext32(static_cast<uint32_t>(s) + static_cast<uint32_t>(imm)); }
inline uint64_t sllV(uint64_t t, int sa) { return sext32(static_cast<uint32_t>(t) << sa); }
inline uint64_t srlV(uint64_t t, int sa) { return sext32(static_cast<uint32_t>(t) >> sa); }
inline uint64_t sraV(uint64_t t, int sa) { return sext32(static_cast<uint32_t>(static_cast<int32_t>(t) >> sa)); }
inline uint64_t sllvV(uint64_t t, uint64_t s) { return sllV(t, static_cast<int>(s & 31)); }
inline uint64_t srlvV(uint64_t t, uint64_t s) { return srlV(t, static_cast<int>(s & 31)); }
inline uint64_t sravV(uint64_t t, uint64_t s) { return sraV(t, static_cast<int>(s & 31)); }
inline uint64_t luiV(uint32_t imm) { return sext32(imm << 16); }
inline uint64_t dadduV(uint64_t s, uint64_t t) { return s + t; }
inline uint64_t dsubuV(uint64_t s, uint64_t t) { return s - t; }
inline uint64_t daddiuV(uint64_t s, int32_t imm) { return s + static_cast<uint64_t>(static_cast<int64_t>(imm)); }
inline uint64_t andV(uint64_t s, uint64_t t) { return s & t; }
inline uint64_t orV(uint64_t s, uint64_t t) { return s | t; }
inline uint64_t xorV(uint64_t s, uint64_t t) { return s ^ t; }
inline uint64_t norV(uint64_t s, uint64_t t) { return ~(s | t); }
inline uint64_t dsllV(uint64_t t, int sa) { return t << sa; }
inline uint64_t dsrlV(uint64_t t, int sa) { return t >> sa; }
inline uint64_t dsraV(uint64_t t, int sa) { return static_cast<uint64_t>(static_cast<int64_t>(t) >> sa); }
inline uint64_t dsllvV(uint64_t t, uint64_t s) { return dsllV(t, static_cast<int>(s & 63)); }
inline uint64_t dsrlvV(uint64_t t, uint64_t s) { return dsrlV(t, static_cast<int>(s & 63)); }
inline uint64_t dsravV(uint64_t t, uint64_t s) { return dsraV(t, static_cast<int>(s & 63)); }
inline uint64_t sltV(uint64_t s, uint64_t t) { return static_cast<int64_t>(s) < static_cast<int64_t>(t) ? 1 : 0; }
inline uint64_t sltuV(uint64_t s, uint64_t t) { return s < t ? 1 : 0; }
inline uint64_t sltiV(uint64_t s, int32_t imm) { return static_cast<int64_t>(s) < static_cast<int64_t>(imm) ? 1 : 0; }
inline uint64_t sltiuV(uint64_t s, int32_t imm) { return s < static_cast<uint64_t>(static_cast<int64_t>(imm)) ? 1 : 0; }

// --- Table 1: 32-bit operations ---
inline void addu(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, adduV(lo64(c, rs), lo64(c, rt))); }
inline void subu(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, subuV(lo64(c, rs), lo64(c, rt))); }
inline void addiu(R5900Context* c, int rt, int rs, int32_t imm) { set64(c, rt, addiuV(lo64(c, rs), imm)); }
inline void sll(R5900Context* c, int rd, int rt, int sa) { set64(c, rd, sllV(lo64(c, rt), sa)); }
inline void srl(R5900Context* c, int rd, int rt, int sa) { set64(c, rd, srlV(lo64(c, rt), sa)); }
inline void sra(R5900Context* c, int rd, int rt, int sa) { set64(c, rd, sraV(lo64(c, rt), sa)); }
inline void sllv(R5900Context* c, int rd, int rt, int rs) { set64(c, rd, sllvV(lo64(c, rt), lo64(c, rs))); }
inline void srlv(R5900Context* c, int rd, int rt, int rs) { set64(c, rd, srlvV(lo64(c, rt), lo64(c, rs))); }
inline void srav(R5900Context* c, int rd, int rt, int rs) { set64(c, rd, sravV(lo64(c, rt), lo64(c, rs))); }
inline void lui(R5900Context* c, int rt, uint32_t imm) { set64(c, rt, luiV(imm)); }

// --- Table 2: 64-bit operations ---
inline void daddu(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, dadduV(lo64(c, rs), lo64(c, rt))); }
inline void dsubu(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, dsubuV(lo64(c, rs), lo64(c, rt))); }
inline void daddiu(R5900Context* c, int rt, int rs, int32_t imm) { set64(c, rt, daddiuV(lo64(c, rs), imm)); }
inline void and_(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, andV(lo64(c, rs), lo64(c, rt))); }
inline void or_(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, orV(lo64(c, rs), lo64(c, rt))); }
inline void xor_(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, xorV(lo64(c, rs), lo64(c, rt))); }
inline void nor(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, norV(lo64(c, rs), lo64(c, rt))); }
inline void andi(R5900Context* c, int rt, int rs, uint32_t imm) { set64(c, rt, andV(lo64(c, rs), imm)); }
inline void ori(R5900Context* c, int rt, int rs, uint32_t imm) { set64(c, rt, orV(lo64(c, rs), imm)); }
inline void xori(R5900Context* c, int rt, int rs, uint32_t imm) { set64(c, rt, xorV(lo64(c, rs), imm)); }
inline void dsll(R5900Context* c, int rd, int rt, int sa) { set64(c, rd, dsllV(lo64(c, rt), sa)); }
inline void dsrl(R5900Context* c, int rd, int rt, int sa) { set64(c, rd, dsrlV(lo64(c, rt), sa)); }
inline void dsra(R5900Context* c, int rd, int rt, int sa) { set64(c, rd, dsraV(lo64(c, rt), sa)); }
inline void dsll32(R5900Context* c, int rd, int rt, int sa) { set64(c, rd, dsllV(lo64(c, rt), sa + 32)); }
inline void dsrl32(R5900Context* c, int rd, int rt, int sa) { set64(c, rd, dsrlV(lo64(c, rt), sa + 32)); }
inline void dsra32(R5900Context* c, int rd, int rt, int sa) { set64(c, rd, dsraV(lo64(c, rt), sa + 32)); }
inline void dsllv(R5900Context* c, int rd, int rt, int rs) { set64(c, rd, dsllvV(lo64(c, rt), lo64(c, rs))); }
inline void dsrlv(R5900Context* c, int rd, int rt, int rs) { set64(c, rd, dsrlvV(lo64(c, rt), lo64(c, rs))); }
inline void dsrav(R5900Context* c, int rd, int rt, int rs) { set64(c, rd, dsravV(lo64(c, rt), lo64(c, rs))); }
inline void slt(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, sltV(lo64(c, rs), lo64(c, rt))); }
inline void sltu(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, sltuV(lo64(c, rs), lo64(c, rt))); }
inline void slti(R5900Context* c, int rt, int rs, int32_t imm) { set64(c, rt, sltiV(lo64(c, rs), imm)); }
inline void sltiu(R5900Context* c, int rt, int rs, int32_t imm) { set64(c, rt, sltiuV(lo64(c, rs), imm)); }

// --- Table 3: conditional moves copy all 128 bits ---
inline void movz(R5900Context* c, int rd, int rs, int rt) {
    if (rd != 0 && lo64(c, rt) == 0) c->gpr[rd] = rs == 0 ? Gpr128{} : c->gpr[rs];
}
inline void movn(R5900Context* c, int rd, int rs, int rt) {
    if (rd != 0 && lo64(c, rt) != 0) c->gpr[rd] = rs == 0 ? Gpr128{} : c->gpr[rs];
}

// --- HI/LO moves: all 64 bits ---
inline void mfhi(R5900Context* c, int rd) { set64(c, rd, c->hi); }
inline void mflo(R5900Context* c, int rd) { set64(c, rd, c->lo); }
inline void mthi(R5900Context* c, int rs) { c->hi = lo64(c, rs); }
inline void mtlo(R5900Context* c, int rs) { c->lo = lo64(c, rs); }
inline void mfhi1(R5900Context* c, int rd) { set64(c, rd, c->hi1); }
inline void mflo1(R5900Context* c, int rd) { set64(c, rd, c->lo1); }
inline void mthi1(R5900Context* c, int rs) { c->hi1 = lo64(c, rs); }
inline void mtlo1(R5900Context* c, int rs) { c->lo1 = lo64(c, rs); }

// --- multiply: each half of the 64-bit product sign-extended from bit 31; a three-operand form
// also writes the new LO to rd ---
inline void setProduct(uint64_t p, uint64_t& hi, uint64_t& lo) {
    lo = sext32(static_cast<uint32_t>(p));
    hi = sext32(static_cast<uint32_t>(p >> 32));
}
// The products on operand values: HI and LO written, the new LO answered (for rd).
inline uint64_t multV(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
    const int64_t p = static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b);
    setProduct(static_cast<uint64_t>(p), hi, lo);
    return lo;
}
inline uint64_t multuV(uint64_t a, uint64_t b, uint64_t& hi, uint64_t& lo) {
    setProduct(static_cast<uint64_t>(static_cast<uint32_t>(a)) * static_cast<uint32_t>(b), hi, lo);
    return lo;
}
inline void mult(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, multV(lo64(c, rs), lo64(c, rt), c->hi, c->lo)); }
inline void multu(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, multuV(lo64(c, rs), lo64(c, rt), c->hi, c->lo)); }
inline void mult1(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, multV(lo64(c, rs), lo64(c, rt), c->hi1, c->lo1)); }
inline void multu1(R5900Context* c, int rd, int rs, int rt) { set64(c, rd, multuV(lo64(c, rs), lo64(c, rt), c->hi1, c->lo1)); }
// Multiply-add: HI:LO (low words) plus the product, modulo 2^64.
inline uint64_t hiLoPair(uint64_t hi, uint64_t lo) { return (hi << 32) | (lo & 0xFFFFFFFFu); }
inline void madd(R5900Context* c, int rd, int rs, int rt) {
    const int64_t p = static_cast<int64_t>(static_cast<int32_t>(lo32(c, rs))) * static_cast<int32_t>(lo32(c, rt));
    setProduct(hiLoPair(c->hi, c->lo) + static_cast<uint64_t>(p), c->hi, c->lo);
    set64(c, rd, c->lo);
}
inline void maddu(R5900Context* c, int rd, int rs, int rt) {
    const uint64_t p = static_cast<uint64_t>(lo32(c, rs)) * lo32(c, rt);
    setProduct(hiLoPair(c->hi, c->lo) + p, c->hi, c->lo);
    set64(c, rd, c->lo);
}
inline void madd1(R5900Context* c, int rd, int rs, int rt) {
    const int64_t p = static_cast<int64_t>(static_cast<int32_t>(lo32(c, rs))) * static_cast<int32_t>(lo32(c, rt));
    setProduct(hiLoPair(c->hi1, c->lo1) + static_cast<uint64_t>(p), c->hi1, c->lo1);
    set64(c, rd, c->lo1);
}
inline void maddu1(R5900Context* c, int rd, int rs, int rt) {
    const uint64_t p = static_cast<uint64_t>(lo32(c, rs)) * lo32(c, rt);
    setProduct(hiLoPair(c->hi1, c->lo1) + p, c->hi1, c->lo1);
    set64(c, rd, c->lo1);
}

// --- divide: the zero divisor and -2^31 / -1 are decided before any host division ---
inline void divSigned(uint32_t un, uint32_t ud, uint64_t& hi, uint64_t& lo) {
    const auto n = static_cast<int32_t>(un);
    const auto d = static_cast<int32_t>(ud);
    if (d == 0) {
        lo = n < 0 ? 1u : ~0ull;
        hi = sext32(un);
    } else if (un == 0x80000000u && d == -1) {
        lo = sext32(0x80000000u);
        hi = 0;
    } else {
        lo = sext32(static_cast<uint32_t>(n / d));
        hi = sext32(static_cast<uint32_t>(n % d));
    }
}
inline void divUnsigned(uint32_t n, uint32_t d, uint64_t& hi, uint64_t& lo) {
    if (d == 0) {
        lo = ~0ull;
        hi = sext32(n);
    } else {
        lo = sext32(n / d);
        hi = sext32(n % d);
    }
}
inline void div(R5900Context* c, int rs, int rt) { divSigned(lo32(c, rs), lo32(c, rt), c->hi, c->lo); }
inline void divu(R5900Context* c, int rs, int rt) { divUnsigned(lo32(c, rs), lo32(c, rt), c->hi, c->lo); }
inline void div1(R5900Context* c, int rs, int rt) { divSigned(lo32(c, rs), lo32(c, rt), c->hi1, c->lo1); }
inline void divu1(R5900Context* c, int rs, int rt) { divUnsigned(lo32(c, rs), lo32(c, rt), c->hi1, c->lo1); }

// --- trapping arithmetic: on overflow the destination is kept and exception 12 is recorded;
// the generated function goes on with the next instruction ---
// The trapping sums and differences on values held in locals: true on overflow, when the
// destination is left as it was.
inline bool addOverflows32(uint64_t a, uint64_t b, uint64_t& result) {
    int32_t v;
    if (__builtin_add_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &v)) return true;
    result = sext32(static_cast<uint32_t>(v));
    return false;
}
inline bool subOverflows32(uint64_t a, uint64_t b, uint64_t& result) {
    int32_t v;
    if (__builtin_sub_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &v)) return true;
    result = sext32(static_cast<uint32_t>(v));
    return false;
}
inline bool addOverflows64(uint64_t a, uint64_t b, uint64_t& result) {
    int64_t v;
    if (__builtin_add_overflow(static_cast<int64_t>(a), static_cast<int64_t>(b), &v)) return true;
    result = static_cast<uint64_t>(v);
    return false;
}
inline bool subOverflows64(uint64_t a, uint64_t b, uint64_t& result) {
    int64_t v;
    if (__builtin_sub_overflow(static_cast<int64_t>(a), static_cast<int64_t>(b), &v)) return true;
    result = static_cast<uint64_t>(v);
    return false;
}

inline bool raiseOnOverflow(PS2Runtime* runtime, R5900Context* c, bool overflow) {
    if (overflow) [[unlikely]] raiseGuestException(runtime, c, exc_code::kOverflow);
    return overflow;
}
inline uint64_t sextImm(int32_t imm) { return static_cast<uint64_t>(static_cast<int64_t>(imm)); }
inline void addi(PS2Runtime* runtime, R5900Context* c, int rt, int rs, int32_t imm) {
    uint64_t v;
    if (!raiseOnOverflow(runtime, c, addOverflows32(lo64(c, rs), sextImm(imm), v))) set64(c, rt, v);
}
inline void add(PS2Runtime* runtime, R5900Context* c, int rd, int rs, int rt) {
    uint64_t v;
    if (!raiseOnOverflow(runtime, c, addOverflows32(lo64(c, rs), lo64(c, rt), v))) set64(c, rd, v);
}
inline void sub(PS2Runtime* runtime, R5900Context* c, int rd, int rs, int rt) {
    uint64_t v;
    if (!raiseOnOverflow(runtime, c, subOverflows32(lo64(c, rs), lo64(c, rt), v))) set64(c, rd, v);
}
inline void dadd(PS2Runtime* runtime, R5900Context* c, int rd, int rs, int rt) {
    uint64_t v;
    if (!raiseOnOverflow(runtime, c, addOverflows64(lo64(c, rs), lo64(c, rt), v))) set64(c, rd, v);
}
inline void daddi(PS2Runtime* runtime, R5900Context* c, int rt, int rs, int32_t imm) {
    uint64_t v;
    if (!raiseOnOverflow(runtime, c, addOverflows64(lo64(c, rs), sextImm(imm), v))) set64(c, rt, v);
}
inline void dsub(PS2Runtime* runtime, R5900Context* c, int rd, int rs, int rt) {
    uint64_t v;
    if (!raiseOnOverflow(runtime, c, subOverflows64(lo64(c, rs), lo64(c, rt), v))) set64(c, rd, v);
}

// Conditional traps compare the low doublewords; a true condition records exception 13.
inline void trapIf(PS2Runtime* runtime, uint8_t* rdram, R5900Context* c, bool condition) {
    if (condition) [[unlikely]] raiseTrapException(runtime, rdram, c);
}

}  // namespace recomp
