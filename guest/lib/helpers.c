/* Freestanding helpers that gcc calls for guest code: 64-bit division and shifts, and weak
   fallbacks for the memory routines and exit. Written with 32-bit operations only, because the
   o32 ABI keeps 64-bit values in register pairs. */
#include "guest.h"

typedef union {
    u64 u;
    s64 s;
    struct { u32 lo, hi; } w;
} dword;

static u64 udivmod64(u64 num, u64 den, u64 *rem)
{
    u64 q = 0, r = 0;
    int i;
    if (den == 0) {
        if (rem) *rem = num;
        return 0;
    }
    for (i = 63; i >= 0; --i) {
        dword rr, nn;
        rr.u = r;
        nn.u = num;
        /* r = (r << 1) | bit i of num */
        rr.w.hi = (rr.w.hi << 1) | (rr.w.lo >> 31);
        rr.w.lo = (rr.w.lo << 1) | ((i >= 32 ? nn.w.hi >> (i - 32) : nn.w.lo >> i) & 1u);
        r = rr.u;
        if (r >= den) {
            dword qq;
            r -= den;
            qq.u = q;
            if (i >= 32) qq.w.hi |= 1u << (i - 32);
            else qq.w.lo |= 1u << i;
            q = qq.u;
        }
    }
    if (rem) *rem = r;
    return q;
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
