/* The lang program: C control flow as the compiler emits it (loops, calls, recursion, switch,
   function pointers, structs, 64-bit arithmetic, static data), checked against fixed values. */
#include <stdarg.h>

#include "suite.h"

/* Puts plain C constructs through their paces and compares each result with a constant worked out
   beforehand. Small helpers supply the recursion, switches, indirect calls, structs and variadic
   arguments, and four check functions, one per suite group, call them and report through the
   EXPECT macros. Volatile statics feed much of the integer and float arithmetic, so it is done at
   run time and not folded by the compiler. The helpers keep no state, and the groups can run in
   any order between suite_begin and suite_end. */
static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* Each call lowers m, or keeps m and lowers n, so the recursion ends. The inner call's result
   becomes the new n, which makes the depth grow quickly with m. */
static u32 ackermann(u32 m, u32 n)
{
    if (m == 0) return n + 1;
    if (n == 0) return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

/* Deep recursion: every level has a frame of its own whose address the next level reads (so the
   compiler cannot make it a loop). */
static u32 depth(u32 n, const u32 *parent)
{
    u32 mark = n;
    u32 below;
    /* The top call passes no parent. A wrong value seen here gives a huge result; the levels above
       only add 1 each, so it cannot come back as the expected count. */
    if (parent && *parent != n + 1) return 0x80000000u;
    below = n == 0 ? 0 : depth(n - 1, &mark);
    /* Reads mark again after the deeper calls, which catches a frame overwritten by them. Level 0
       gives 1, so depth(n) is n + 1. */
    return mark == n ? below + 1 : 0x80000000u;
}

static u32 crc32(const u8 *data, u32 size)
{
    u32 crc = 0xffffffffu;
    u32 i, bit;
    for (i = 0; i < size; ++i) {
        crc ^= data[i];
        /* Negating the low bit gives a mask of all ones or zero, so the polynomial is applied only
           when the bit shifted out was 1, without a branch. */
        for (bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static const char *classify(s32 value)
{
    switch (value) {
    case 0: return "zero";
    case 1: return "one";
    case 2:
    case 3: return "few";
    case 10: return "ten";
    case 100: return "hundred";
    case -1: return "minus one";
    default: return value < 0 ? "negative" : "many";
    }
}

/* Dense cases: built as a jump table, which the translator resolves. */
static u32 dense(u32 value)
{
    switch (value) {
    case 0: return 11;
    case 1: return 22;
    case 2: return 33;
    case 3: return 44;
    case 4: return 55;
    case 5: return 66;
    case 6: return 77;
    case 7: return 88;
    default: return 0;
    }
}

static u32 sameText(const char *a, const char *b)
{
    while (*a && *a == *b) ++a, ++b;
    /* The loop stops at a difference or at the end of a, so equal characters here mean that both
       texts ended. */
    return *a == *b;
}

typedef u32 (*Op)(u32, u32);
static u32 opAdd(u32 a, u32 b) { return a + b; }
static u32 opSub(u32 a, u32 b) { return a - b; }
static u32 opMul(u32 a, u32 b) { return a * b; }
static u32 opDiv(u32 a, u32 b) { return b ? a / b : 0; }
static Op ops[] = {opAdd, opSub, opMul, opDiv};

typedef struct {
    s16 x, y;
    u8 tag;
    u32 weight;
    char name[9];
} Item;

static Item makeItem(s16 x, s16 y, u32 weight)
{
    Item item;
    /* Clears the padding and the rest of name too, so the two characters set below are already
       terminated. */
    memset(&item, 0, sizeof item);
    item.x = x;
    item.y = y;
    /* For -3 and 40 the exclusive or ends in 0xd5, so the tag is 213. */
    item.tag = (u8)(x ^ y);
    item.weight = weight;
    item.name[0] = 'i';
    item.name[1] = (char)('0' + (weight % 10));
    return item;
}

static u32 itemScore(Item item) { return (u32)(item.x * item.y) + item.tag + item.weight; }

static void sortWords(u32 *v, u32 n)
{
    u32 i, j;
    for (i = 1; i < n; ++i) {
        u32 key = v[i];
        /* The test of j comes first, so v[j - 1] is never read below the array. Equal words do not
           pass each other, and for n of 0 or 1 nothing moves. */
        for (j = i; j > 0 && v[j - 1] > key; --j) v[j] = v[j - 1];
        v[j] = key;
    }
}

/* The count must match the number of s32 arguments that follow, for nothing else marks their end. */
static s32 sumArgs(int count, ...)
{
    va_list ap;
    s32 sum = 0;
    va_start(ap, count);
    while (count-- > 0) sum += va_arg(ap, s32);
    va_end(ap);
    return sum;
}

static u32 initialised[4] = {0xdeadbeef, 1, 2, 3};
/* Nothing in the program writes here, so a sum other than zero means that the memory was not
   cleared at start. */
static u32 zeroed[64];
static volatile s32 minusSeven = -7;
static volatile s64 big = -1234567890123ll;

static void checkCalls(void)
{
    suite_group("calls");
    EXPECT_EQ(fib(20), 6765, "fib(20)");
    EXPECT_EQ(ackermann(2, 3), 9, "ackermann(2, 3)");
    EXPECT_EQ(ackermann(3, 3), 61, "ackermann(3, 3)");
    EXPECT_EQ(depth(10000, 0), 10001, "recursion 10000 deep");
    EXPECT_EQ(ops[0](7, 5), 12, "call through a pointer: add");
    EXPECT_EQ(ops[1](7, 5), 2, "call through a pointer: sub");
    EXPECT_EQ(ops[2](7, 5), 35, "call through a pointer: mul");
    EXPECT_EQ(ops[3](7, 5), 1, "call through a pointer: div");
    EXPECT_EQ(sumArgs(6, 1, -2, 3, 40, 500, 6000), 6542, "variadic guest function");
    suite_group_end();
}

static void checkControl(void)
{
    static const s32 values[] = {0, 1, 2, 3, 10, 100, -1, -50, 7};
    static const char *const names[] = {"zero", "one", "few", "few", "ten", "hundred",
                                        "minus one", "negative", "many"};
    static const u8 digits[] = "123456789";
    u32 words[8] = {50, 3, 99, 3, 0, 0xffffffffu, 12, 7};
    static const u32 sorted[8] = {0, 3, 3, 7, 12, 50, 99, 0xffffffffu};
    u32 i, sum = 0;
    suite_group("control");
    for (i = 0; i < 9; ++i) EXPECT_TRUE(sameText(classify(values[i]), names[i]), names[i]);
    /* The ninth value, 8, lies just past the table and must take the default. */
    for (i = 0; i < 9; ++i) EXPECT_EQ(dense(i), i < 8 ? 11 * (i + 1) : 0, "jump table");
    EXPECT_EQ(crc32(digits, 9), 0xcbf43926u, "crc32 of 123456789");
    sortWords(words, 8);
    for (i = 0; i < 8; ++i) EXPECT_EQ(words[i], sorted[i], "insertion sort");
    for (i = 0; i < 64; ++i) sum += zeroed[i];
    EXPECT_EQ(sum, 0, "bss cleared");
    EXPECT_EQ(initialised[0] + initialised[3], 0xdeadbef2u, "initialised data");
    i = 0;
    do {
        ++i;
        /* In a do-while, continue goes to the condition and not to the top of the body; 5 < 100
           holds, so counting goes on until the break at 10. */
        if (i == 5) continue;
        if (i > 9) break;
    } while (i < 100);
    EXPECT_EQ(i, 10, "do-while with continue and break");
    suite_group_end();
}

static void checkData(void)
{
    Item a = makeItem(-3, 40, 17);
    Item b = a;
    s64 q;
    u64 u;
    suite_group("data");
    /* -120 + 213 + 17 = 110. */
    EXPECT_EQ(itemScore(b), (u32)(-120 + (u8)(-3 ^ 40) + 17), "struct by value");
    EXPECT_EQ(b.name[1], '7', "struct copy");
    EXPECT_EQ(minusSeven / 2, (u32)-3, "signed division truncates");
    EXPECT_EQ(minusSeven % 2, (u32)-1, "signed remainder");
    EXPECT_EQ((u32)minusSeven >> 28, 0xf, "unsigned shift");
    /* The shift rounds down to -4, where the division above rounds toward zero to -3. */
    EXPECT_EQ(minusSeven >> 1, (u32)-4, "arithmetic shift");
    EXPECT_EQ((s8)(u8)0xf0, (u32)-16, "signed char");
    /* Truncates to -1234567890 and leaves -123. The quotient fits in 32 bits, so its high word is
       only sign bits. */
    q = big / 1000;
    EXPECT_EQ((u32)q, (u32)(-1234567890ll), "64-bit division low");
    EXPECT_EQ((u32)((u64)q >> 32), 0xffffffffu, "64-bit division high");
    EXPECT_EQ((u32)(big % 1000), (u32)-123, "64-bit remainder");
    /* The cast comes before the multiplication; without it the product would be made in 32 bits
       and the high word lost. */
    u = (u64)0x12345678u * 0x9abcdef0u;
    EXPECT_EQ((u32)u, 0x242d2080u, "64-bit product low");
    EXPECT_EQ((u32)(u >> 32), 0x0b00ea4eu, "64-bit product high");
    u = (u64)big << 7;
    /* Shifting left by 7 and right by 40 leaves bits 33 to 56 of the value. */
    EXPECT_EQ((u32)(u >> 40), 0x00ffff70u, "64-bit shifts");
    suite_group_end();
}

static volatile float half = 0.5f, three = 3.0f;

static float scaleAndAdd(float a, float b, float c) { return a * b + c; }

/* Single-precision arithmetic on values that every rounding mode gives exactly. */
static void checkFloat(void)
{
    /* Gives the bits of the float, so the results are compared exactly, sign and exponent
       included. */
    union {
        float f;
        u32 u;
    } v;
    float x = three;
    s32 i;
    suite_group("float");
    v.f = scaleAndAdd(1.5f, 2.25f, half);
    EXPECT_EQ(v.u, 0x40780000u, "multiply and add: 3.875");
    v.f = x / 4.0f - half;
    EXPECT_EQ(v.u, 0x3e800000u, "divide and subtract: 0.25");
    v.f = (float)(s32)-7 / 2.0f;
    EXPECT_EQ(v.u, 0xc0600000u, "int to float: -3.5");
    i = (s32)(x * -0.875f);
    EXPECT_EQ(i, (u32)-2, "float to int truncates: -2.625");
    EXPECT_TRUE(half < x && !(x < half) && half <= half && x == 3.0f, "comparisons");
    v.f = -x;
    EXPECT_EQ(v.u, 0xc0400000u, "negate");
    suite_group_end();
}

int main(void)
{
    suite_begin("lang");
    checkCalls();
    checkControl();
    checkData();
    checkFloat();
    return suite_end();
}
