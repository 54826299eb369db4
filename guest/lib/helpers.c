/* Freestanding helpers that gcc calls for guest code: 64-bit division and shifts, and weak
   fallbacks for the memory routines and exit. Written with 32-bit operations only, because the
   o32 ABI keeps 64-bit values in register pairs. */
#include "guest.h"

typedef union {
    u64 u;
    s64 s;
    struct { u32 lo, hi; } w;
} dword;

/* The number of significant bits of a nonzero word pair (1..64), by halving. */
static int bitLength(dword v)
{
    u32 w = v.w.hi != 0 ? v.w.hi : v.w.lo;
    int n = v.w.hi != 0 ? 33 : 1;
    if (w >> 16) { w >>= 16; n += 16; }
    if (w >> 8) { w >>= 8; n += 8; }
    if (w >> 4) { w >>= 4; n += 4; }
    if (w >> 2) { w >>= 2; n += 2; }
    if (w >> 1) n += 1;
    return n;
}

/* Unsigned 64-bit division as libgcc does it, from 32-bit divides where the operands allow:
   one divide when both fit in 32 bits, three 32-by-16-bit digit divides when the divisor fits
   in 16 bits, and otherwise restoring shift-and-subtract from the dividend's top bit. The
   partial remainder never exceeds num >> i, so its shift cannot overflow. */
static u64 udivmod64(u64 num, u64 den, u64 *rem)
{
    dword n, d, q, r;
    int i;
    n.u = num;
    d.u = den;
    if (den == 0) {
        if (rem) *rem = num;
        return 0;
    }
    if (num < den) {
        if (rem) *rem = num;
        return 0;
    }
    if (d.w.hi == 0 && n.w.hi == 0) {
        q.w.hi = 0;
        q.w.lo = n.w.lo / d.w.lo;
        if (rem) *rem = n.w.lo % d.w.lo;
        return q.u;
    }
    if (d.w.hi == 0 && d.w.lo <= 0xFFFFu) {
        const u32 dv = d.w.lo;
        u32 part, left;
        q.w.hi = n.w.hi / dv;
        left = n.w.hi % dv;
        part = (left << 16) | (n.w.lo >> 16);
        q.w.lo = (part / dv) << 16;
        left = part % dv;
        part = (left << 16) | (n.w.lo & 0xFFFFu);
        q.w.lo |= part / dv;
        if (rem) *rem = part % dv;
        return q.u;
    }
    q.u = 0;
    r.u = 0;
    for (i = bitLength(n) - 1; i >= 0; --i) {
        /* r = (r << 1) | bit i of num */
        r.w.hi = (r.w.hi << 1) | (r.w.lo >> 31);
        r.w.lo = (r.w.lo << 1) | ((i >= 32 ? n.w.hi >> (i - 32) : n.w.lo >> i) & 1u);
        if (r.u >= den) {
            r.u -= den;
            if (i >= 32) q.w.hi |= 1u << (i - 32);
            else q.w.lo |= 1u << i;
        }
    }
    if (rem) *rem = r.u;
    return q.u;
}

u64 __udivdi3(u64 a, u64 b) { return udivmod64(a, b, 0); }

u64 __umoddi3(u64 a, u64 b)
{
    u64 r;
    udivmod64(a, b, &r);
    return r;
}

s64 __divdi3(s64 a, s64 b)
{
    int neg = (a < 0) != (b < 0);
    u64 ua = a < 0 ? 0 - (u64)a : (u64)a;
    u64 ub = b < 0 ? 0 - (u64)b : (u64)b;
    u64 q = udivmod64(ua, ub, 0);
    return neg ? (s64)(0 - q) : (s64)q;
}

s64 __moddi3(s64 a, s64 b)
{
    u64 ua = a < 0 ? 0 - (u64)a : (u64)a;
    u64 ub = b < 0 ? 0 - (u64)b : (u64)b;
    u64 r;
    udivmod64(ua, ub, &r);
    return a < 0 ? (s64)(0 - r) : (s64)r;
}

s64 __ashldi3(s64 a, int n)
{
    dword d;
    d.s = a;
    if (n >= 32) {
        d.w.hi = d.w.lo << (n - 32);
        d.w.lo = 0;
    } else if (n > 0) {
        d.w.hi = (d.w.hi << n) | (d.w.lo >> (32 - n));
        d.w.lo <<= n;
    }
    return d.s;
}

s64 __lshrdi3(s64 a, int n)
{
    dword d;
    d.s = a;
    if (n >= 32) {
        d.w.lo = d.w.hi >> (n - 32);
        d.w.hi = 0;
    } else if (n > 0) {
        d.w.lo = (d.w.lo >> n) | (d.w.hi << (32 - n));
        d.w.hi >>= n;
    }
    return d.s;
}

s64 __ashrdi3(s64 a, int n)
{
    dword d;
    d.s = a;
    if (n >= 32) {
        d.w.lo = (u32)((s32)d.w.hi >> (n - 32));
        d.w.hi = (u32)((s32)d.w.hi >> 31);
    } else if (n > 0) {
        d.w.lo = (d.w.lo >> n) | (d.w.hi << (32 - n));
        d.w.hi = (u32)((s32)d.w.hi >> n);
    }
    return d.s;
}

__attribute__((weak)) void *memcpy(void *dst, const void *src, size_t n)
{
    u8 *d = dst;
    const u8 *s = src;
    while (n--) *d++ = *s++;
    return dst;
}

__attribute__((weak)) void *memmove(void *dst, const void *src, size_t n)
{
    u8 *d = dst;
    const u8 *s = src;
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

__attribute__((weak)) void *memset(void *dst, int c, size_t n)
{
    u8 *d = dst;
    while (n--) *d++ = (u8)c;
    return dst;
}

__attribute__((weak)) int memcmp(const void *a, const void *b, size_t n)
{
    const u8 *x = a, *y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x - *y;
    return 0;
}

/* ExitThread (system call 4, number in v1) ends the guest's main thread. */
__attribute__((weak, noreturn)) void exit(int code)
{
    register int a0 __asm__("$4") = code;
    register int v1 __asm__("$3") = 4;
    __asm__ volatile("syscall" : : "r"(a0), "r"(v1) : "memory");
    for (;;) {
    }
}
