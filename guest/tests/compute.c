/* A CPU-bound program built from C with gcc -O2 for the guest and for the host: loops, calls,
   recursion, switch statements, memory and 64-bit division. Both builds must agree. */
#ifdef __mips__
#include "guest.h"
#else
#include <stdint.h>
typedef uint8_t u8;
typedef uint32_t u32;
typedef int32_t s32;
typedef int64_t s64;
typedef uint64_t u64;
#endif

#define NOINLINE __attribute__((noinline))

NOINLINE s32 tr_c_fib(s32 n) { return n < 2 ? n : tr_c_fib(n - 1) + tr_c_fib(n - 2); }

NOINLINE s32 tr_c_classify(s32 x) {
    switch (x & 15) {
    case 0: return x * 3;
    case 1: return x ^ 0x55;
    case 2: return -x;
    case 3: return x >> 2;
    case 5: return x + 1000;
    case 7: return (s32)((u32)x << 3) - x;
    case 8: return x / 7;
    case 9: return x % 13;
    case 12: return (s32)((u32)x >> 5);
    default: return x - 1;
    }
}

/* Every value of the mask has its case, so the compiler emits no bound check before the table. */
NOINLINE s32 tr_c_masked(s32 x) {
    switch (x & 7) {
    case 0: return x * 5;
    case 1: return x ^ 0x3C;
    case 2: return x - 77;
    case 3: return x >> 1;
    case 4: return x + 9000;
    case 5: return (s32)((u32)x << 2);
    case 6: return x / 3;
    case 7: return x % 11;
    default: return 0;
    }
}

NOINLINE u32 tr_c_crc(const u8* p, u32 n) {
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

NOINLINE void tr_c_sort(u32* a, u32 n) {
    for (u32 i = 1; i < n; ++i) {
        u32 v = a[i], j = i;
        while (j > 0 && a[j - 1] > v) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = v;
    }
}

NOINLINE s64 tr_c_mix64(s64 a, s64 b) {
    s64 q = b != 0 ? a / b : 0;
    s64 r = b != 0 ? a % b : 0;
    return q * 31 + r + (a >> 3) + (s64)((u64)b << 7);
}

u32 tr_c_state;  /* the generator's state, left behind for the tests to read */

static u32 next(void) {
    tr_c_state = tr_c_state * 1664525u + 1013904223u;
    return tr_c_state;
}

NOINLINE u32 tr_c_main(u32 seed, u32 rounds) {
    u32 data[64];
    u8 bytes[96];
    u32 acc = 0;
    tr_c_state = seed;
    for (u32 r = 0; r < rounds; ++r) {
        for (u32 i = 0; i < 64; ++i) data[i] = next() % 1000u;
        tr_c_sort(data, 64);
        for (u32 i = 0; i < 96; ++i) bytes[i] = (u8)(next() >> 13);
        acc += data[0] + data[63] * 3 + tr_c_crc(bytes, 96);
        acc ^= (u32)tr_c_classify((s32)next());
        const s64 numerator = (s64)(s32)next() * 977;  /* one call per statement: a fixed order */
        const s64 denominator = (s64)(next() % 200u) - 100;
        acc += (u32)tr_c_mix64(numerator, denominator);
    }
    return acc + (u32)tr_c_fib(18);
}
