// Guest loads and stores as generated code performs them: the address test, the RAM fast path
// with its wrap at the end of the 32 MB, the slow-path calls, and one helper per load/store form.
#pragma once

#include <cstdint>
#include <cstring>

#include "recomp/control_ops.h"
#include "runtime/guest_abi.h"
#include "runtime/r5900_context.h"

// The address test of generated code's loads and stores. An address takes the slow path when it
// is in kseg2/3 (0xC0000000 up) or when its physical address p (a & 0x1FFFFFFF for kseg0/1, a
// itself for kuseg) lies in the BIOS (0x1FC00000-0x1FFFFFFF), the scratchpad (0x70000000-
// 0x70003FFF), the I/O registers (0x10000000-0x1000FFFF), the GS privileged registers (8 KB
// from 0x12000000) or any of the four VU memory windows (0x11000000-0x1100FFFF). Every other
// address is guest RAM at offset a & 0x1FFFFFF: the mirrors at 0x20000000 and 0x30000000,
// 0x70004000 (offset 0x4000) and 0x10010000 (offset 0x10000) among them.
inline bool isSlowPathWindow(uint32_t a) {
    if (a > 0xBFFFFFFFu) return true;
    const uint32_t p = (a & 0x80000000u) ? (a & 0x1FFFFFFFu) : a;
    return (p & 0x7FC00000u) == 0x1FC00000u || (p & 0x7FFFC000u) == 0x70000000u ||
           (p & 0x7FFF0000u) == 0x10000000u || (p & 0x7FFFE000u) == 0x12000000u ||
           (p & 0x7FFF0000u) == 0x11000000u;
}
// The hot path is one mask and compare: an address below 32 MB in kuseg, kseg0 or kseg1 is RAM
// (no window lies there); only other addresses go through the window test, out of line.
[[gnu::noinline]] bool isSlowPathWindowOutOfLine(uint32_t address);
inline bool isSlowPathAddress(uint32_t address) {
    if ((address & 0x7E000000u) == 0) [[likely]] return false;
    return isSlowPathWindowOutOfLine(address);
}

namespace recomp {

inline constexpr uint32_t kRamMask = 0x1FFFFFFu;
inline constexpr uint32_t kRamSize = 0x2000000u;

// Effective address: low word of the base register plus the sign-extended offset, mod 2^32.
inline uint32_t effectiveAddress(const R5900Context* ctx, int base, int32_t offset) {
    const uint32_t b = base == 0 ? 0u : ctx->gpr[base].w[0];
    return b + static_cast<uint32_t>(offset);
}

// Fast path of N bytes: one host access when all N bytes lie inside RAM, else byte by byte with
// each byte's offset wrapped to the start of RAM.
template <typename T>
inline T ramLoad(const uint8_t* rdram, uint32_t address) {
    const uint32_t offset = address & kRamMask;
    T value;
    if (offset <= kRamSize - sizeof(T)) [[likely]] {
        std::memcpy(&value, rdram + offset, sizeof(T));
    } else {
        uint8_t bytes[sizeof(T)];
        for (uint32_t i = 0; i < sizeof(T); ++i) bytes[i] = rdram[(address + i) & kRamMask];
        std::memcpy(&value, bytes, sizeof(T));
    }
    return value;
}

template <typename T>
inline void ramStore(uint8_t* rdram, uint32_t address, T value) {
    const uint32_t offset = address & kRamMask;
    if (offset <= kRamSize - sizeof(T)) [[likely]] {
        std::memcpy(rdram + offset, &value, sizeof(T));
    } else {
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (uint32_t i = 0; i < sizeof(T); ++i) rdram[(address + i) & kRamMask] = bytes[i];
    }
}

// The pc argument of the accessors: the instruction's address, stored only on the slow path,
// where the runtime can see it; kPcStored when the caller has stored pc itself.
inline constexpr uint32_t kPcStored = 1;

// Slow paths, out of line so that a generated frame holds no buffer whose address escapes (its
// tail calls stay plain jumps). The memory layer may raise interrupts or start DMA, so the cycles
// counted against the budget are charged first.
#define GVR_SLOW_READ(N, T)                                                                          \
    [[gnu::noinline, gnu::cold]] inline T slowRead##N(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, \
                                                      uint32_t address, uint32_t pc) {               \
        if (pc != kPcStored) ctx->pc = pc;                                                           \
        commitCycles(runtime, ctx);                                                                  \
        return guestRead##N(runtime, rdram, ctx, address);                                           \
    }
#define GVR_SLOW_WRITE(N, T)                                                                         \
    [[gnu::noinline, gnu::cold]] inline void slowWrite##N(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, \
                                                          uint32_t address, T value, uint32_t pc) {  \
        if (pc != kPcStored) ctx->pc = pc;                                                           \
        commitCycles(runtime, ctx);                                                                  \
        guestWrite##N(runtime, rdram, ctx, address, value);                                          \
    }
GVR_SLOW_READ(8, uint8_t)
GVR_SLOW_READ(16, uint16_t)
GVR_SLOW_READ(32, uint32_t)
GVR_SLOW_READ(64, uint64_t)
GVR_SLOW_READ(128, Gpr128)
GVR_SLOW_WRITE(8, uint8_t)
GVR_SLOW_WRITE(16, uint16_t)
GVR_SLOW_WRITE(32, uint32_t)
GVR_SLOW_WRITE(64, uint64_t)
#undef GVR_SLOW_READ
#undef GVR_SLOW_WRITE
[[gnu::noinline, gnu::cold]] inline void slowWrite128(PS2Runtime* runtime, uint8_t* rdram,
                                                      R5900Context* ctx, uint32_t address,
                                                      const Gpr128& value, uint32_t pc) {
    if (pc != kPcStored) ctx->pc = pc;
    commitCycles(runtime, ctx);
    alignas(16) Gpr128 buffer = value;
    guestWrite128(runtime, rdram, ctx, address, buffer);
}

// The accessors. The hot path is one compare of the address itself: an address below 32 MB - N
// (kuseg, where the game's data lives) is RAM with all N bytes inside it, read or written in
// place. Every other address goes out of line to the window test, and from there to the slow
// path or to RAM: the kseg0 mirror, the other mirrors and the wrap at its end.
template <typename T>
inline bool inRamDirect(uint32_t a) {
    return a <= kRamSize - sizeof(T);
}
template <typename T>
[[gnu::noinline, gnu::cold]] inline T readElsewhere(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a,
                                                    uint32_t pc) {
    if (isSlowPathWindow(a)) {
        if constexpr (sizeof(T) == 1) return slowRead8(runtime, rdram, ctx, a, pc);
        else if constexpr (sizeof(T) == 2) return slowRead16(runtime, rdram, ctx, a, pc);
        else if constexpr (sizeof(T) == 4) return slowRead32(runtime, rdram, ctx, a, pc);
        else if constexpr (sizeof(T) == 8) return slowRead64(runtime, rdram, ctx, a, pc);
        else return slowRead128(runtime, rdram, ctx, a, pc);
    }
    return ramLoad<T>(rdram, a);
}
template <typename T>
[[gnu::noinline, gnu::cold]] inline void writeElsewhere(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a,
                                                        const T& v, uint32_t pc) {
    if (isSlowPathWindow(a)) {
        if constexpr (sizeof(T) == 1) slowWrite8(runtime, rdram, ctx, a, v, pc);
        else if constexpr (sizeof(T) == 2) slowWrite16(runtime, rdram, ctx, a, v, pc);
        else if constexpr (sizeof(T) == 4) slowWrite32(runtime, rdram, ctx, a, v, pc);
        else if constexpr (sizeof(T) == 8) slowWrite64(runtime, rdram, ctx, a, v, pc);
        else slowWrite128(runtime, rdram, ctx, a, v, pc);
        return;
    }
    ramStore<T>(rdram, a, v);
}
template <typename T>
inline T readAt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a, uint32_t pc) {
    if (inRamDirect<T>(a)) [[likely]] {
        T value;
        std::memcpy(&value, rdram + a, sizeof(T));
        return value;
    }
    return readElsewhere<T>(rdram, ctx, runtime, a, pc);
}
template <typename T>
inline void writeAt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a, const T& v, uint32_t pc) {
    if (inRamDirect<T>(a)) [[likely]] {
        std::memcpy(rdram + a, &v, sizeof(T));
        return;
    }
    writeElsewhere<T>(rdram, ctx, runtime, a, v, pc);
}

// A run of accesses on one base register tests their whole range [a, a + span) once: true when
// every byte of it is RAM reached in place, so that each access of the run would take its fast
// path at the same distance from a. span is at most 64 KB + 16.
// a is the base register's whole doubleword plus the sign-extended offset. When that sum lies
// in [0, 32 MB - span], it equals its low word, the effective address, which is then RAM; a sum
// outside it (the effective address elsewhere, or a base whose high word is not the sign of its
// low word) takes the run's other copy, which works on the effective address. The host address
// is then the sum itself, with no zero extension of a 32-bit address first.
[[gnu::always_inline]] inline bool inRamRange(uint64_t a, uint32_t span) {
    return a <= kRamSize - span;
}
// The same test of a run whose lowest offset is not negative, made on the base register alone:
// base in [0, 32 MB - span - offset] puts base + offset in [offset, 32 MB - span]. It is
// stricter than inRamRange(base + offset, span) only for a negative base whose sum wraps into
// [0, offset), which takes the run's other copy, exact as for any other address; the sum
// itself then needs no register of its own before the test.
[[gnu::always_inline]] inline bool baseInRamRange(uint64_t base, uint32_t offset, uint32_t span) {
    return offset <= kRamSize - span && base <= kRamSize - span - offset;
}
[[gnu::always_inline]] inline uint8_t* ramAt(uint8_t* rdram, uint64_t a) { return rdram + a; }
template <typename T>
[[gnu::always_inline]] inline T hostRead(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}
template <typename T>
[[gnu::always_inline]] inline void hostWrite(uint8_t* at, const T& value) {
    std::memcpy(at, &value, sizeof(T));
}

// The accessors of generated code that holds the cycle budget in a local: the budget goes to
// the context only on the way to the slow path, which may charge it, and is read back after.
// A pc with kSlotAccess is the address of a delay slot: only the slow path, where the runtime
// can see them, enters the delay-slot state (pc, flag, branch pc) and leaves it again.
inline constexpr uint32_t kSlotAccess = 2;
template <typename T>
[[gnu::always_inline]] inline T memRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a,
                                        uint32_t pc, int32_t& budget) {
    if (inRamDirect<T>(a)) [[likely]] {
        T value;
        std::memcpy(&value, rdram + a, sizeof(T));
        return value;
    }
    ctx->cycleBudget = budget;
    T value;
    if (pc & kSlotAccess) {
        enterDelaySlot(ctx, (pc & ~3u) - 4);
        value = readElsewhere<T>(rdram, ctx, runtime, a, kPcStored);
        leaveDelaySlot(ctx);
    } else {
        value = readElsewhere<T>(rdram, ctx, runtime, a, pc);
    }
    budget = ctx->cycleBudget;
    return value;
}
template <typename T>
[[gnu::always_inline]] inline void memWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a,
                                            const T& v, uint32_t pc, int32_t& budget) {
    if (inRamDirect<T>(a)) [[likely]] {
        std::memcpy(rdram + a, &v, sizeof(T));
        return;
    }
    ctx->cycleBudget = budget;
    if (pc & kSlotAccess) {
        enterDelaySlot(ctx, (pc & ~3u) - 4);
        writeElsewhere<T>(rdram, ctx, runtime, a, v, kPcStored);
        leaveDelaySlot(ctx);
    } else {
        writeElsewhere<T>(rdram, ctx, runtime, a, v, pc);
    }
    budget = ctx->cycleBudget;
}

// The same for an access at a non-negative offset from a base register's doubleword, tested on
// the base as baseInRamRange does; everything else goes on as above with the effective address.
template <typename T>
[[gnu::always_inline]] inline T memReadFrom(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint64_t base,
                                            uint32_t offset, uint32_t pc, int32_t& budget) {
    if (baseInRamRange(base, offset, sizeof(T))) [[likely]] {
        T value;
        std::memcpy(&value, rdram + base + offset, sizeof(T));
        return value;
    }
    return memRead<T>(rdram, ctx, runtime, static_cast<uint32_t>(base) + offset, pc, budget);
}
template <typename T>
[[gnu::always_inline]] inline void memWriteFrom(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint64_t base,
                                                uint32_t offset, const T& v, uint32_t pc, int32_t& budget) {
    if (baseInRamRange(base, offset, sizeof(T))) [[likely]] {
        std::memcpy(rdram + base + offset, &v, sizeof(T));
        return;
    }
    memWrite<T>(rdram, ctx, runtime, static_cast<uint32_t>(base) + offset, v, pc, budget);
}

inline uint8_t read8(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a, uint32_t pc = kPcStored) {
    return readAt<uint8_t>(rdram, ctx, runtime, a, pc);
}
inline uint16_t read16(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a, uint32_t pc = kPcStored) {
    return readAt<uint16_t>(rdram, ctx, runtime, a, pc);
}
inline uint32_t read32(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a, uint32_t pc = kPcStored) {
    return readAt<uint32_t>(rdram, ctx, runtime, a, pc);
}
inline uint64_t read64(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a, uint32_t pc = kPcStored) {
    return readAt<uint64_t>(rdram, ctx, runtime, a, pc);
}
inline Gpr128 read128(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a, uint32_t pc = kPcStored) {
    return readAt<Gpr128>(rdram, ctx, runtime, a, pc);
}
inline void write8(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a, uint8_t v, uint32_t pc = kPcStored) {
    writeAt<uint8_t>(rdram, ctx, runtime, a, v, pc);
}
inline void write16(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a, uint16_t v, uint32_t pc = kPcStored) {
    writeAt<uint16_t>(rdram, ctx, runtime, a, v, pc);
}
inline void write32(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a, uint32_t v, uint32_t pc = kPcStored) {
    writeAt<uint32_t>(rdram, ctx, runtime, a, v, pc);
}
inline void write64(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a, uint64_t v, uint32_t pc = kPcStored) {
    writeAt<uint64_t>(rdram, ctx, runtime, a, v, pc);
}
inline void write128(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t a, const Gpr128& v, uint32_t pc = kPcStored) {
    writeAt<Gpr128>(rdram, ctx, runtime, a, v, pc);
}

// --- the load and store forms; the caller has stored pc (and the delay-slot state) ---
#define GVR_MEM_ARGS uint8_t *rdram, R5900Context *ctx, PS2Runtime *runtime

inline void lb(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    const auto v = static_cast<int8_t>(read8(rdram, ctx, runtime, effectiveAddress(ctx, base, off), pc));
    setGpr64(*ctx, rt, static_cast<uint64_t>(static_cast<int64_t>(v)));
}
inline void lbu(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    setGpr64(*ctx, rt, read8(rdram, ctx, runtime, effectiveAddress(ctx, base, off), pc));
}
inline void lh(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    const auto v = static_cast<int16_t>(read16(rdram, ctx, runtime, effectiveAddress(ctx, base, off), pc));
    setGpr64(*ctx, rt, static_cast<uint64_t>(static_cast<int64_t>(v)));
}
inline void lhu(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    setGpr64(*ctx, rt, read16(rdram, ctx, runtime, effectiveAddress(ctx, base, off), pc));
}
inline void lw(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    setGpr32(*ctx, rt, read32(rdram, ctx, runtime, effectiveAddress(ctx, base, off), pc));
}
inline void lwu(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    setGpr64(*ctx, rt, read32(rdram, ctx, runtime, effectiveAddress(ctx, base, off), pc));
}
inline void ld(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    setGpr64(*ctx, rt, read64(rdram, ctx, runtime, effectiveAddress(ctx, base, off), pc));
}
inline void lq(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    const Gpr128 v = read128(rdram, ctx, runtime, effectiveAddress(ctx, base, off), pc);
    if (rt != 0) ctx->gpr[rt] = v;
}
inline void sb(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    write8(rdram, ctx, runtime, effectiveAddress(ctx, base, off), rt == 0 ? 0 : ctx->gpr[rt].b[0], pc);
}
inline void sh(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    write16(rdram, ctx, runtime, effectiveAddress(ctx, base, off), rt == 0 ? 0 : ctx->gpr[rt].h[0], pc);
}
inline void sw(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    write32(rdram, ctx, runtime, effectiveAddress(ctx, base, off), rt == 0 ? 0 : ctx->gpr[rt].w[0], pc);
}
inline void sd(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    write64(rdram, ctx, runtime, effectiveAddress(ctx, base, off), rt == 0 ? 0 : ctx->gpr[rt].d[0], pc);
}
inline void sq(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    const Gpr128 v = rt == 0 ? Gpr128{} : ctx->gpr[rt];
    write128(rdram, ctx, runtime, effectiveAddress(ctx, base, off), v, pc);
}

// FPU and VU0 registers move their bits unchanged: no conversion, no check of the patterns.
inline void lwc1(GVR_MEM_ARGS, int ft, int base, int32_t off, uint32_t pc = kPcStored) {
    ctx->fpr[ft] = read32(rdram, ctx, runtime, effectiveAddress(ctx, base, off), pc);
}
inline void swc1(GVR_MEM_ARGS, int ft, int base, int32_t off, uint32_t pc = kPcStored) {
    write32(rdram, ctx, runtime, effectiveAddress(ctx, base, off), ctx->fpr[ft], pc);
}
inline void lqc2(GVR_MEM_ARGS, int ft, int base, int32_t off, uint32_t pc = kPcStored) {
    const Gpr128 v = read128(rdram, ctx, runtime, effectiveAddress(ctx, base, off), pc);
    std::memcpy(static_cast<void*>(&ctx->vf[ft]), &v, sizeof v);
}
inline void sqc2(GVR_MEM_ARGS, int ft, int base, int32_t off, uint32_t pc = kPcStored) {
    Gpr128 v;
    std::memcpy(&v, static_cast<const void*>(&ctx->vf[ft]), sizeof v);
    write128(rdram, ctx, runtime, effectiveAddress(ctx, base, off), v, pc);
}

// The read-merge-write pairs: the aligned unit is read (and written) in one access, classified
// by its own address; the high half of the register never changes.
inline void lwl(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    const uint32_t a = effectiveAddress(ctx, base, off);
    const uint32_t shift = 8 * (3 - (a & 3));
    const uint32_t m = read32(rdram, ctx, runtime, a & ~3u, pc);
    const uint32_t r = rt == 0 ? 0u : ctx->gpr[rt].w[0];
    const uint32_t keep = shift == 0 ? 0u : (0xFFFFFFFFu >> (32 - shift));
    setGpr32(*ctx, rt, (m << shift) | (r & keep));
}
inline void lwr(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    const uint32_t a = effectiveAddress(ctx, base, off);
    const uint32_t shift = 8 * (a & 3);
    const uint32_t m = read32(rdram, ctx, runtime, a & ~3u, pc);
    if (rt == 0) return;
    if (shift == 0) {
        setGpr32(*ctx, rt, m);
    } else {
        const uint32_t keep = 0xFFFFFFFFu << (32 - shift);
        ctx->gpr[rt].w[0] = (m >> shift) | (ctx->gpr[rt].w[0] & keep);
    }
}
inline void ldl(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    const uint32_t a = effectiveAddress(ctx, base, off);
    const uint32_t shift = 8 * (7 - (a & 7));
    const uint64_t m = read64(rdram, ctx, runtime, a & ~7u, pc);
    const uint64_t r = rt == 0 ? 0u : ctx->gpr[rt].d[0];
    const uint64_t keep = shift == 0 ? 0u : (~0ull >> (64 - shift));
    setGpr64(*ctx, rt, (m << shift) | (r & keep));
}
inline void ldr(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    const uint32_t a = effectiveAddress(ctx, base, off);
    const uint32_t shift = 8 * (a & 7);
    const uint64_t m = read64(rdram, ctx, runtime, a & ~7u, pc);
    const uint64_t r = rt == 0 ? 0u : ctx->gpr[rt].d[0];
    const uint64_t keep = shift == 0 ? 0u : (~0ull << (64 - shift));
    setGpr64(*ctx, rt, (m >> shift) | (r & keep));
}
inline void swl(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    const uint32_t a = effectiveAddress(ctx, base, off);
    const uint32_t aligned = a & ~3u;
    const uint32_t shift = 8 * (3 - (a & 3));
    const uint32_t r = rt == 0 ? 0u : ctx->gpr[rt].w[0];
    const uint32_t m = read32(rdram, ctx, runtime, aligned, pc);
    write32(rdram, ctx, runtime, aligned, (r >> shift) | (m & ~(0xFFFFFFFFu >> shift)), pc);
}
inline void swr(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    const uint32_t a = effectiveAddress(ctx, base, off);
    const uint32_t aligned = a & ~3u;
    const uint32_t shift = 8 * (a & 3);
    const uint32_t r = rt == 0 ? 0u : ctx->gpr[rt].w[0];
    const uint32_t m = read32(rdram, ctx, runtime, aligned, pc);
    write32(rdram, ctx, runtime, aligned, (r << shift) | (m & ~(0xFFFFFFFFu << shift)), pc);
}
inline void sdl(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    const uint32_t a = effectiveAddress(ctx, base, off);
    const uint32_t aligned = a & ~7u;
    const uint32_t shift = 8 * (7 - (a & 7));
    const uint64_t r = rt == 0 ? 0u : ctx->gpr[rt].d[0];
    const uint64_t m = read64(rdram, ctx, runtime, aligned, pc);
    write64(rdram, ctx, runtime, aligned, (r >> shift) | (m & ~(~0ull >> shift)), pc);
}
inline void sdr(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc = kPcStored) {
    const uint32_t a = effectiveAddress(ctx, base, off);
    const uint32_t aligned = a & ~7u;
    const uint32_t shift = 8 * (a & 7);
    const uint64_t r = rt == 0 ? 0u : ctx->gpr[rt].d[0];
    const uint64_t m = read64(rdram, ctx, runtime, aligned, pc);
    write64(rdram, ctx, runtime, aligned, (r << shift) | (m & ~(~0ull << shift)), pc);
}

// One of the forms above, called out of line and cold: generated code's copy of a run of
// accesses for an address that is not RAM reached in place, one call per access, which costs
// little to compile.
using AccessForm = void (*)(GVR_MEM_ARGS, int, int, int32_t, uint32_t);
template <AccessForm Form>
[[gnu::noinline, gnu::cold]] void accessOutOfLine(GVR_MEM_ARGS, int rt, int base, int32_t off, uint32_t pc) {
    Form(rdram, ctx, runtime, rt, base, off, pc);
}

#undef GVR_MEM_ARGS

}  // namespace recomp
