/* The cpu program: runs the assembly routines of cpu_ops.S and checks their results. */
#include "suite.h"

/* Compares what hand-written assembly routines leave in memory or return with fixed tables of
   expected words. Most routines fill an array whose slots follow the order of a names table and a
   wanted table, so checkTable can walk all three together; the branch routines return one word
   that is compared directly. Each group opens and closes its own suite group, and main runs the
   groups between suite_begin and suite_end, whose value becomes the exit code. */
void t_arith(u32 *out, u32 a, u32 b);
void t_dword(u32 *out, u32 hi, u32 lo);
void t_memory(u32 *out, const u8 *src, u8 *dst);
u32 t_branch(s32 a);
u32 t_likely(s32 a);
u32 t_loop(u32 n);
u32 t_calls(u32 a);
u32 t_table(u32 i);
void t_exceptions(u32 *out);
void t_syscall(u32 *out);
/* Code labels declared as arrays, so that the bare name gives the address to compare with a saved
   epc; their contents are not read here. */
extern const u32 t_overflow_at[], t_trap_at[], t_slot_branch_at[];

static const char *const arithNames[] = {
    "addu", "subu", "and", "or", "xor", "nor", "slt", "sltu", "sll", "srl", "sra", "andi",
    "sllv", "srav", "slti", "sltiu", "lui/ori", "xori", "movz", "movn", "mult lo", "mult hi",
    "multu lo", "multu hi", "div quotient", "div remainder", "divu quotient", "divu remainder",
    "mult rd", "madd rd", "addiu in a delay slot"};
/* One word per name above, in the same order, for a = 0x9e3779b9 and b = 0x13. The signed product
   is -31170099013, so mult hi is -8 (0xfffffff8), while the unsigned one gives multu hi 0x0b. */
static const u32 arithWant[] = {
    0x9e3779cc, 0x9e3779a6, 0x00000011, 0x9e3779bb, 0x9e3779aa, 0x61c88644, 0x00000001,
    0x00000000, 0x1bbcdc80, 0x013c6ef3, 0xff3c6ef3, 0x00000001, 0xcdc80000, 0xfffff3c6,
    0x00000001, 0x00000001, 0x87654321, 0x9e378646, 0x9e3779b9, 0x00000001, 0xbe1e08bb,
    0xfffffff8, 0xbe1e08bb, 0x0000000b, 0xfada7fac, 0xfffffff5, 0x0853c309, 0x0000000e,
    0xbe1e08bb, 0x00000551, 0x9e36f9b9};

static const char *const dwordNames[] = {
    "daddu", "dsra32", "dsrl", "dsubu", "daddiu", "addu of a doubleword", "dsllv", "dsrav",
    "dsll"};
/* Low and high words of each 64-bit result for x = 0x89abcdef01234567. */
static const u32 dwordWant[] = {
    0x02468ace, 0x13579bde, 0xf89abcde, 0xffffffff, 0xdef01234, 0x00089abc, 0xfedcba99,
    0x76543210, 0x01234566, 0x89abcdef, 0x01234567, 0x00000000, 0x00000000, 0x23456700,
    0xff89abcd, 0xffffffff, 0x091a2b38, 0x4d5e6f78};

static const char *const memoryNames[] = {
    "lb", "lbu", "lh", "lhu", "lw upper word", "lwu upper word", "ld low", "ld high",
    "lwl/lwr", "ldl/ldr", "sw through the uncached mirror", "scratchpad word",
    "scratchpad quadword"};
/* Source byte n holds 0x80 + n, so each value shows where it was read from: 0x84838281 is the
   unaligned word at offset 1, lowest byte first. */
static const u32 memoryWant[] = {
    0xffffff80, 0x00000080, 0xffff8382, 0x00008382, 0xffffffff, 0x00000000, 0x8b8a8988,
    0x8f8e8d8c, 0x84838281, 0x86858483, 0x600dcafe, 0x05c2a7c4, 0x8f8e8d8c};

static void checkTable(const u32 *got, const u32 *want, const char *const *names, u32 count)
{
    u32 i;
    for (i = 0; i < count; ++i) EXPECT_EQ(got[i], want[i], names[i]);
}

static void checkArithmetic(void)
{
    u32 out[31];
    /* Nine 64-bit results seen as eighteen words, the low word of each pair first. */
    u32 dwords[18] __attribute__((aligned(16)));
    suite_group("arithmetic");
    memset(out, 0, sizeof out);
    t_arith(out, 0x9e3779b9u, 0x13u);
    checkTable(out, arithWant, arithNames, 31);
    t_dword(dwords, 0x89abcdefu, 0x01234567u);
    {
        u32 i;
        for (i = 0; i < 9; ++i) {
            EXPECT_EQ(dwords[2 * i], dwordWant[2 * i], dwordNames[i]);
            EXPECT_EQ(dwords[2 * i + 1], dwordWant[2 * i + 1], dwordNames[i]);
        }
    }
    suite_group_end();
}

static void checkMemory(void)
{
    static u8 src[32] __attribute__((aligned(16)));
    static u8 dst[32] __attribute__((aligned(16)));
    /* The unaligned word 0x11223344 starts at index 1, 0xa5 is at 8 and 0xbeef at 10. The zeros
       are bytes that the stores must leave alone; dst is static and so starts cleared. */
    static const u8 stored[16] = {0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0xa5, 0, 0xef, 0xbe,
                                  0xfe, 0xca, 0x0d, 0x60};
    u32 out[13];
    u32 i;
    suite_group("memory");
    for (i = 0; i < 32; ++i) src[i] = (u8)(0x80 + i);
    t_memory(out, src, dst);
    checkTable(out, memoryWant, memoryNames, 13);
    for (i = 0; i < 16; ++i) EXPECT_EQ(dst[i], 0x90 + i, "lq/sq copy");
    for (i = 0; i < 16; ++i) EXPECT_EQ(dst[16 + i], stored[i], "swl/swr, sb, sh");
    suite_group_end();
}

static void checkBranches(void)
{
    static const s32 values[] = {0, 7, -3};
    /* beqz bnez bltz bgez blez bgtz bltzal bgezal */
    static const u32 masks[] = {0x01 | 0x08 | 0x10 | 0x80, 0x02 | 0x08 | 0x20 | 0x80,
                                0x02 | 0x04 | 0x10 | 0x40};
    static const u32 tableWant[] = {100, 201, 302, 403};
    u32 i;
    suite_group("branches");
    for (i = 0; i < 3; ++i) EXPECT_EQ(t_branch(values[i]), masks[i], "branch conditions");
    /* A likely branch runs its delay slot only when it is taken, so the two inputs must leave
       different marks. */
    EXPECT_EQ(t_likely(0), 0x107, "likely branches, taken then not");
    EXPECT_EQ(t_likely(5), 0x10000, "likely branches, not taken then taken");
    EXPECT_EQ(t_loop(0), 0, "loop of none");
    /* The squares of 0 to 999, so the count itself is not included: 999 * 1000 * 1999 / 6. */
    EXPECT_EQ(t_loop(1000), 332833500u, "loop sum of squares");
    EXPECT_EQ(t_calls(7), 71, "jal, jalr and bal");
    for (i = 0; i < 4; ++i) EXPECT_EQ(t_table(i), tableWant[i], "jr through a table");
    suite_group_end();
}

static void checkSystem(void)
{
    u32 out[9];
    suite_group("system");
    memset(out, 0, sizeof out);
    t_exceptions(out);
    EXPECT_EQ(out[0], 0x1234, "addi overflow keeps its destination");
    /* Bits 2 to 6 of the cause register hold the exception code: 12 is overflow, 13 a trap. */
    EXPECT_EQ((out[1] >> 2) & 31, 12, "addi overflow cause");
    EXPECT_EQ(out[2], (u32)t_overflow_at, "addi overflow epc");
    EXPECT_EQ(out[3] & 2, 2, "addi overflow sets exl");
    EXPECT_EQ(out[4], 0x7ffffffe, "addi without overflow");
    EXPECT_EQ((out[5] >> 2) & 31, 13, "teq trap cause");
    EXPECT_EQ(out[6], (u32)t_trap_at, "teq trap epc");
    /* Bit 31 says that the fault was in a delay slot; epc then names the branch before it, not the
       faulting instruction. */
    EXPECT_EQ(out[7] & 0x8000007c, 0x80000000 | (12 << 2), "delay-slot overflow cause and bd");
    EXPECT_EQ(out[8], (u32)t_slot_branch_at, "delay-slot overflow epc");
    /* Reuses out[0] and out[1], so the exception results must be checked before this call. */
    t_syscall(out);
    EXPECT_EQ(out[0], 1, "syscall GetThreadId");
    EXPECT_EQ(out[1], 1, "syscall iGetThreadId");
    suite_group_end();
}

int main(void)
{
    suite_begin("cpu");
    checkArithmetic();
    checkMemory();
    checkBranches();
    checkSystem();
    return suite_end();
}
