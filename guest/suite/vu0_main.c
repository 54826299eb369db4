/* The vu0 program: VU0 macro-mode forms end to end, from memory through the vector and integer
   registers and back, checked in the guest. */
#include "suite.h"

/* The routines take their operands from in and leave their results in out, four words to a vector.
   The indexes in the checks below fix which result goes to which word. */
void v_iregister(const void *in, u32 *out);
void v_abs(const void *in, u32 *out);
void v_integer_loop(const void *in, u32 *out, u32 count);
void v_flags(const void *in, u32 *out);
void v_memory(const void *in, u32 *out);
void v_fixed12(const void *in, u32 *out);

/* Bit patterns of the floats used. */
#define F_0 0x00000000u
/* Negative zero differs from zero in the sign bit alone, so only a comparison of bit patterns
   tells the two apart. */
#define F_M0 0x80000000u
#define F_HALF 0x3f000000u
#define F_1 0x3f800000u
#define F_M1 0xbf800000u
#define F_2 0x40000000u
#define F_M2 0xc0000000u
#define F_3 0x40400000u
#define F_M3 0xc0400000u
#define F_4 0x40800000u
#define F_5 0x40a00000u
#define F_6 0x40c00000u
#define F_8 0x41000000u
#define F_12 0x41400000u
#define F_16 0x41800000u

/* VU0 vector loads and stores work on 16-byte quadwords, hence the alignment of both arrays. */
static u32 in[8] __attribute__((aligned(16)));
static u32 out[16] __attribute__((aligned(16)));

/* Fills just the first quadword of in; words 4 to 7 keep their earlier contents unless a check
   sets them itself. */
static void set4(u32 a, u32 b, u32 c, u32 d)
{
    in[0] = a, in[1] = b, in[2] = c, in[3] = d;
}

static void checkIRegister(void)
{
    suite_group("I register");
    set4(F_1, F_2, F_3, F_4);
    v_iregister(in, out);
    EXPECT_EQ(out[0], F_2, "vmuli x");
    EXPECT_EQ(out[3], F_8, "vmuli w");
    EXPECT_EQ(out[4], F_3, "vaddi x");
    EXPECT_EQ(out[7], F_6, "vaddi w");
    EXPECT_EQ(out[8], F_4, "vmulai then vmaddi x");  /* 1*2 + 1*2 */
    EXPECT_EQ(out[11], F_16, "vmulai then vmaddi w"); /* 4*2 + 4*2 */
    EXPECT_EQ(out[12], F_2, "cfc2 of I");
    suite_group_end();
}

static void checkAbs(void)
{
    suite_group("vabs");
    set4(F_M1, F_2, F_M0, F_M3);
    in[4] = in[5] = in[6] = 0;
    /* This -2 is the w that must survive. Had vabs written w as well, out[3] would be 3, from the
       -3 in the source. */
    in[7] = F_M2;
    v_abs(in, out);
    EXPECT_EQ(out[0], F_1, "vabs x");
    EXPECT_EQ(out[1], F_2, "vabs y");
    EXPECT_EQ(out[2], F_0, "vabs z of -0");
    EXPECT_EQ(out[3], F_M2, "vabs keeps w");
    suite_group_end();
}

static void checkIntegers(void)
{
    suite_group("integer registers");
    /* With a count of 10 the loop adds 0 to 9, giving 45. The later results combine 45 with other
       operands: 45 & 15 is 13, 45 | 10 is 47 and 45 - 10 is 35. */
    v_integer_loop(in, out, 10);
    EXPECT_EQ(out[0], 45, "viadd loop sum");
    EXPECT_EQ(out[1], 45 & 15, "viand");
    EXPECT_EQ(out[2], 45 | 10, "vior");
    EXPECT_EQ(out[3], 35, "visub");
    EXPECT_EQ(out[4], 35, "vmfir x");
    EXPECT_EQ(out[7], 35, "vmfir w");
    EXPECT_EQ(out[8], 35, "vmtir");
    /* A count of 1 leaves a sum of 0, so the subtraction goes below zero and shows both the 16-bit
       wrap and the sign extension to 32 bits. */
    v_integer_loop(in, out, 1);
    EXPECT_EQ(out[3], 0xffff, "visub wraps at 16 bits");  /* 0 - 1 */
    EXPECT_EQ(out[4], 0xffffffff, "vmfir sign-extends");
    suite_group_end();
}

static void checkFlags(void)
{
    suite_group("status and clip");
    set4(F_2, F_M3, F_HALF, F_1);
    v_flags(in, out);
    EXPECT_EQ(out[0], 0, "ctc2/cfc2 status");
    EXPECT_EQ(out[1], 0x3f, "ctc2/cfc2 clip");
    /* A new clip judgement shifts the earlier ones up by six bits, so the 0x3f written before
       reappears in bits 6 to 11. */
    EXPECT_EQ(out[2], (0x3f << 6) | 0x6, "vclipw after ctc2 clip");
    suite_group_end();
}

static void checkMemory(void)
{
    suite_group("VU0 data memory");
    set4(F_1, F_2, F_3, F_4);
    in[4] = F_5, in[5] = F_6, in[6] = F_8, in[7] = F_12;
    v_memory(in, out);
    /* Two stores that each advance the index leave it at 2. The loads step it down before reading,
       which is why quadword 1 comes back before quadword 0. */
    EXPECT_EQ(out[0], 2, "vsqi counts up");
    EXPECT_EQ(out[4], F_5, "vlqd reads quadword 1 first");
    EXPECT_EQ(out[7], F_12, "vlqd quadword 1 w");
    EXPECT_EQ(out[8], F_1, "vlqd then quadword 0");
    EXPECT_EQ(out[11], F_4, "vlqd quadword 0 w");
    EXPECT_EQ(out[1], 0x1234, "viswr then vilwr");
    suite_group_end();
}

static void checkFixed(void)
{
    suite_group("fixed point");
    set4(F_1, F_M1, F_HALF, F_16);
    v_fixed12(in, out);
    /* The format has 12 fraction bits, so a value is scaled by 4096: 0.5 becomes 2048, and 16
       becomes 65536 before it is converted back. */
    EXPECT_EQ(out[0], 4096, "vftoi12 of 1");
    EXPECT_EQ(out[1], (u32)-4096, "vftoi12 of -1");
    EXPECT_EQ(out[2], 2048, "vftoi12 of 0.5");
    EXPECT_EQ(out[4], F_1, "vitof12 back");
    EXPECT_EQ(out[7], F_16, "vitof12 of 16 back");
    suite_group_end();
}

int main(void)
{
    suite_begin("vu0");
    checkIRegister();
    checkAbs();
    checkIntegers();
    checkFlags();
    checkMemory();
    checkFixed();
    return suite_end();
}
