// Integer, multiply/divide, trapping and system-control forms against the tables of cases that
// the conventions of generated code give.
#include <gtest/gtest.h>

#include "recomp/generated_code.h"
#include "tests/translator/harness.h"

namespace {

using tr_harness::Harness;
constexpr uint64_t kHigh = 0x0123456789ABCDEFull;  // a high half that 32/64-bit results keep

// Operands go in registers 1 and 2, and the destination, register 3, gets a marked upper half, so
// a form that wrote all 128 bits would show. The other fields stay as a fresh context has them,
// and the multiply and divide tests count on LO, HI, LO1 and HI1 starting at zero.
R5900Context withRegs(uint64_t s, uint64_t t) {
    R5900Context c;
    c.gpr[1].d[0] = s;
    c.gpr[2].d[0] = t;
    c.gpr[3].d[1] = kHigh;
    return c;
}

TEST(IntegerOps, WidthAndExtension) {
    using Fn = void (*)(R5900Context*, int, int, int);
    struct Case {
        const char* name;
        Fn fn;
        uint64_t rs, rt, expected;
    };
    // 32-bit forms use the low words and sign-extend the 32-bit result: 0x7FFFFFFF + 1 gives
    // 0x80000000, kept as 0xFFFFFFFF80000000, and the 0xDEAD upper bits of the second row are
    // dropped. Logic and compare forms use all 64 bits, so SLTU sees 0xFFFFFFFF80000000 as far
    // above 1.
    const Case cases[] = {
        {"addu", recomp::addu, 0x7FFFFFFF, 1, 0xFFFFFFFF80000000ull},
        {"addu hi bits", recomp::addu, 0xDEAD00000000FFFFull, 1, 0x10000},
        {"subu", recomp::subu, 0, 1, ~0ull},
        {"daddu", recomp::daddu, 0x7FFFFFFFFFFFFFFFull, 1, 0x8000000000000000ull},
        {"dsubu", recomp::dsubu, 0, 5, static_cast<uint64_t>(-5)},
        {"and", recomp::and_, 0xFF00FF00FF00FF00ull, 0x0FF00FF00FF00FF0ull, 0x0F000F000F000F00ull},
        {"or", recomp::or_, 0xF0, 0x0F00000000000000ull, 0x0F000000000000F0ull},
        {"xor", recomp::xor_, ~0ull, 1, ~1ull},
        {"nor", recomp::nor, 0, 0, ~0ull},
        {"slt", recomp::slt, static_cast<uint64_t>(-2), 1, 1},
        {"sltu", recomp::sltu, 0xFFFFFFFF80000000ull, 1, 0},
    };
    for (const Case& c : cases) {
        R5900Context ctx = withRegs(c.rs, c.rt);
        // Register arguments run destination, rs, rt, so SUBU and the compares take register 1 as
        // their left operand.
        c.fn(&ctx, 3, 1, 2);
        EXPECT_EQ(ctx.gpr[3].d[0], c.expected) << c.name;
        EXPECT_EQ(ctx.gpr[3].d[1], kHigh) << c.name;
    }
    using ShiftFn = void (*)(R5900Context*, int, int, int);
    struct Shift {
        const char* name;
        ShiftFn fn;
        uint64_t value;
        int amount;
        uint64_t expected;
    };
    // A 32-bit shift by 0 still sign-extends: SLL 0 drops 0x12345678 and widens 0xFFFFFFFF to all
    // ones. The "32" forms add 32 to the amount, so DSRL32 by 31 shifts by 63 and leaves just the
    // top bit, 1.
    const Shift shifts[] = {
        {"srl 0", recomp::srl, 0x80000000, 0, 0xFFFFFFFF80000000ull},
        {"srl 1", recomp::srl, 0x80000000, 1, 0x40000000},
        {"sra 4", recomp::sra, 0x80000000, 4, 0xFFFFFFFFF8000000ull},
        {"sll 0", recomp::sll, 0x12345678FFFFFFFFull, 0, ~0ull},
        {"dsra32 0", recomp::dsra32, 0x8000000000000000ull, 0, 0xFFFFFFFF80000000ull},
        {"dsrl32 0", recomp::dsrl32, 0x8000000000000000ull, 0, 0x80000000},
        {"dsrl32 31", recomp::dsrl32, 0x8000000000000000ull, 31, 1},
        {"dsll", recomp::dsll, 1, 31, 0x80000000},
        {"dsll32", recomp::dsll32, 1, 31, 0x8000000000000000ull},
    };
    for (const Shift& s : shifts) {
        R5900Context ctx = withRegs(0, s.value);
        // Shifts take their value from rt, which is why it was placed in register 2.
        s.fn(&ctx, 3, 2, s.amount);
        EXPECT_EQ(ctx.gpr[3].d[0], s.expected) << s.name;
        EXPECT_EQ(ctx.gpr[3].d[1], kHigh) << s.name;
    }
    // Variable shifts use the low 5 (32-bit) or 6 (64-bit) bits of rs.
    R5900Context ctx = withRegs(33, 1);
    // The count is 33 & 31 = 1, so 1 becomes 2.
    recomp::sllv(&ctx, 3, 2, 1);
    EXPECT_EQ(ctx.gpr[3].d[0], 2u);
    // The 64-bit count is 65 & 63 = 1, which gives 2 again.
    ctx.gpr[1].d[0] = 65;
    recomp::dsllv(&ctx, 3, 2, 1);
    EXPECT_EQ(ctx.gpr[3].d[0], 2u);
}

TEST(IntegerOps, Immediates) {
    R5900Context ctx = withRegs(5, 0);
    // SLTIU sign-extends its immediate and then compares unsigned: 0xFFFC becomes
    // 0xFFFFFFFFFFFFFFFC, so 5 is below it. SLTI reads the same immediate as -4, and 5 is not.
    recomp::sltiu(&ctx, 3, 1, static_cast<int16_t>(0xFFFC));
    EXPECT_EQ(ctx.gpr[3].d[0], 1u);
    recomp::slti(&ctx, 3, 1, static_cast<int16_t>(0xFFFC));
    EXPECT_EQ(ctx.gpr[3].d[0], 0u);
    // Logical immediates are zero-extended. With sign extension, ANDI of all ones with 0xFFFF
    // would give all ones.
    ctx.gpr[1].d[0] = ~0ull;
    recomp::andi(&ctx, 3, 1, 0xFFFF);
    EXPECT_EQ(ctx.gpr[3].d[0], 0xFFFFu);
    ctx.gpr[1].d[0] = 0x1234000000000000ull;
    recomp::ori(&ctx, 3, 1, 0xFFFF);
    EXPECT_EQ(ctx.gpr[3].d[0], 0x123400000000FFFFull);
    // LUI sign-extends from bit 31 of the shifted value, so 0x8000 fills the upper word and 0x7FFF
    // leaves it clear.
    recomp::lui(&ctx, 3, 0x8000);
    EXPECT_EQ(ctx.gpr[3].d[0], 0xFFFFFFFF80000000ull);
    recomp::lui(&ctx, 3, 0x7FFF);
    EXPECT_EQ(ctx.gpr[3].d[0], 0x7FFF0000u);
    // Source and destination are the same register here. The sum uses the low word only, 0x100000
    // - 48 = 0xFFFD0, and the 0xABCD bits above it are replaced by the sign.
    ctx.gpr[29].d[0] = 0xABCD000000100000ull;
    recomp::addiu(&ctx, 29, 29, -48);
    EXPECT_EQ(ctx.gpr[29].d[0], 0xFFFD0u);
    EXPECT_EQ(ctx.gpr[3].d[1], kHigh);
}

TEST(IntegerOps, ConditionalMovesCopyAllBitsAndRegisterZeroStaysZero) {
    R5900Context ctx;
    ctx.gpr[1].d[0] = 7;
    ctx.gpr[1].d[1] = 9;
    ctx.gpr[2].d[1] = 1;  // low half 0, high half not: MOVN does not move
    ctx.gpr[3].d[0] = 0x55;
    recomp::movn(&ctx, 3, 1, 2);
    EXPECT_EQ(ctx.gpr[3].d[0], 0x55u);
    // MOVZ tests the same low half, finds 0 and moves. Unlike the arithmetic forms, it replaces
    // the upper half of the destination too, so 9 arrives along with 7.
    recomp::movz(&ctx, 3, 1, 2);
    EXPECT_EQ(ctx.gpr[3].d[0], 7u);
    EXPECT_EQ(ctx.gpr[3].d[1], 9u);
    ctx.gpr[2].d[0] = 1;
    recomp::movn(&ctx, 3, 0, 2);
    EXPECT_EQ(ctx.gpr[3].d[0], 0u);
    EXPECT_EQ(ctx.gpr[3].d[1], 0u);
    // Writes aimed at register 0 must be discarded, since later reads of it have to give zero in
    // both halves.
    recomp::addiu(&ctx, 0, 1, 5);
    recomp::lui(&ctx, 0, 0x1234);
    EXPECT_EQ(ctx.gpr[0].d[0], 0u);
    EXPECT_EQ(ctx.gpr[0].d[1], 0u);
}

TEST(IntegerOps, MultiplyAndMultiplyAdd) {
    struct Case {
        const char* name;
        void (*fn)(R5900Context*, int, int, int);
        uint32_t a, b;
        uint64_t lo, hi;
    };
    // LO and HI each hold a 32-bit half of the product, sign-extended even for MULTU: 0xFFFFFFFF
    // squared is 0xFFFFFFFE00000001, so LO is 1 and HI is 0xFFFFFFFFFFFFFFFE.
    const Case cases[] = {
        {"mult", recomp::mult, 0x7FFFFFFF, 2, 0xFFFFFFFFFFFFFFFEull, 0},
        {"mult -1*1", recomp::mult, 0xFFFFFFFF, 1, ~0ull, ~0ull},
        {"mult", recomp::mult, 0x40000000, 4, 0, 1},
        {"multu", recomp::multu, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFFFFFFFFFEull},
        {"multu", recomp::multu, 0x80000000, 2, 0, 1},
    };
    for (const Case& c : cases) {
        R5900Context ctx = withRegs(c.a, c.b);
        c.fn(&ctx, 0, 1, 2);
        EXPECT_EQ(ctx.lo, c.lo) << c.name;
        EXPECT_EQ(ctx.hi, c.hi) << c.name;
        // The first-pipeline forms must leave the second LO/HI pair alone.
        EXPECT_EQ(ctx.lo1, 0u);
        EXPECT_EQ(ctx.hi1, 0u);
    }
    R5900Context ctx = withRegs(0x7FFFFFFF, 2);
    // MULT1 is the reverse: it writes LO1 and leaves LO alone. With a nonzero destination, the
    // register also receives the low result.
    recomp::mult1(&ctx, 3, 1, 2);
    EXPECT_EQ(ctx.lo1, 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(ctx.gpr[3].d[0], ctx.lo1);
    EXPECT_EQ(ctx.gpr[3].d[1], kHigh);
    EXPECT_EQ(ctx.lo, 0u);
    // MADD carries out of LO into HI; HI's bits above 31 play no part.
    ctx = withRegs(1, 1);
    // The accumulator is the low words joined, 0x00000000FFFFFFFF. Adding 1 * 1 gives 0x100000000,
    // so HI becomes 1 and LO 0.
    ctx.hi = 0xFFFFFFFF00000000ull;
    ctx.lo = 0x00000000FFFFFFFFull;
    recomp::madd(&ctx, 0, 1, 2);
    EXPECT_EQ(ctx.hi, 1u);
    EXPECT_EQ(ctx.lo, 0u);
    // The moves keep all 64 bits.
    ctx.gpr[1].d[0] = 0x123456789ABCDEF0ull;
    recomp::mthi(&ctx, 1);
    recomp::mfhi(&ctx, 3);
    EXPECT_EQ(ctx.gpr[3].d[0], 0x123456789ABCDEF0ull);
    EXPECT_EQ(ctx.gpr[3].d[1], kHigh);
}

TEST(IntegerOps, DivideSpecialCases) {
    struct Case {
        const char* name;
        void (*fn)(R5900Context*, int, int);
        uint64_t n, d, lo, hi;
    };
    // Division by zero does not trap: HI gets the dividend, and LO gets -1, or 1 when a signed
    // dividend is negative. The smallest value divided by -1 overflows in C++, so it needs its own
    // case, with the dividend as quotient and remainder 0. Other signed quotients truncate toward
    // zero: -7 / 2 is -3, remainder -1. DIVU also sign-extends both results.
    const Case cases[] = {
        {"7/0", recomp::div, 7, 0, ~0ull, 7},
        {"-7/0", recomp::div, static_cast<uint32_t>(-7), 0, 1, 0xFFFFFFFFFFFFFFF9ull},
        {"0/0", recomp::div, 0, 0, ~0ull, 0},
        {"min/-1", recomp::div, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF80000000ull, 0},
        {"-7/2", recomp::div, static_cast<uint32_t>(-7), 2, static_cast<uint64_t>(-3), ~0ull},
        {"7/-2", recomp::div, 7, static_cast<uint32_t>(-2), static_cast<uint64_t>(-3), 1},
        {"d low word 0", recomp::div, 5, 0x0000000100000000ull, ~0ull, 5},
        {"divu 5/0", recomp::divu, 5, 0, ~0ull, 5},
        {"divu min/0", recomp::divu, 0x80000000, 0, ~0ull, 0xFFFFFFFF80000000ull},
        {"divu max/1", recomp::divu, 0xFFFFFFFF, 1, ~0ull, 0},
        {"divu small/large", recomp::divu, 0x80000001, 0x90000000, 0, 0xFFFFFFFF80000001ull},
    };
    for (const Case& c : cases) {
        R5900Context ctx = withRegs(c.n, c.d);
        c.fn(&ctx, 1, 2);
        EXPECT_EQ(ctx.lo, c.lo) << c.name;
        EXPECT_EQ(ctx.hi, c.hi) << c.name;
    }
    R5900Context ctx = withRegs(static_cast<uint32_t>(-7), 0);
    recomp::div1(&ctx, 1, 2);
    EXPECT_EQ(ctx.lo1, 1u);
    EXPECT_EQ(ctx.hi1, 0xFFFFFFFFFFFFFFF9ull);
    EXPECT_EQ(ctx.lo, 0u);
}

TEST(IntegerOps, TrappingAddsRecordTheOverflowAndKeepTheDestination) {
    struct Case {
        uint64_t rs;
        int32_t imm;
        bool traps;
        uint64_t result;
    };
    // Overflow is judged on the signed 32-bit sum: 0x7FFFFFEF + 16 just fits as 0x7FFFFFFF, while
    // 0x7FFFFFF0 + 16 does not.
    const Case cases[] = {
        {0x7FFFFFFF, 1, true, 0},       {0x80000000, -1, true, 0},
        {0x80000000, 1, false, 0xFFFFFFFF80000001ull},
        {0x0000000180000000ull, -1, true, 0},  // only the low word counts
        {0x7FFFFFF0, 16, true, 0},      {0x7FFFFFEF, 16, false, 0x7FFFFFFF},
        {0x80000001, -1, false, 0xFFFFFFFF80000000ull},
    };
    for (const Case& c : cases) {
        // A fresh harness for each case keeps the exception count down to this one add.
        Harness h;
        h.ctx.pc = 0x100100;
        h.ctx.gpr[1].d[0] = c.rs;
        // This marker must survive a trap, because a trapping add does not write its destination.
        h.ctx.gpr[3].d[0] = 0x77;
        recomp::addi(h.runtime(), &h.ctx, 3, 1, c.imm);
        EXPECT_EQ(h.exceptionCodes.size(), c.traps ? 1u : 0u) << std::hex << c.rs;
        EXPECT_EQ(h.ctx.gpr[3].d[0], c.traps ? 0x77 : c.result) << std::hex << c.rs;
        if (c.traps) {
            EXPECT_EQ(h.ctx.cop0Epc, 0x100100u);
            // BD stays clear because the add is not in a branch delay slot, so EPC is the address
            // of the add itself.
            EXPECT_EQ(h.ctx.cop0Cause & cop0::kCauseBD, 0u);
        }
    }
    // ADD/DADD trap in their own widths; ADDU never does.
    Harness h;
    h.ctx.gpr[1].d[0] = 0x7FFFFFFFFFFFFFFFull;
    h.ctx.gpr[2].d[0] = 1;
    // This one overflows in 64 bits and accounts for the single exception counted below.
    recomp::dadd(h.runtime(), &h.ctx, 3, 1, 2);
    recomp::add(h.runtime(), &h.ctx, 3, 1, 2);  // low words 0xFFFFFFFF + 1: no 32-bit overflow
    EXPECT_EQ(h.exceptionCodes.size(), 1u);
    EXPECT_EQ(h.ctx.gpr[3].d[0], 0u);
}

TEST(SystemOps, Cop0MovesEretAndInterruptEnable) {
    R5900Context ctx;
    ctx.gpr[1].d[0] = 0xFFFFFFFF;
    ctx.gpr[1].d[1] = kHigh;
    // The general register comes first, then the COP0 number. Status drops bits 19, 21 and 23 of
    // what is written.
    recomp::mtc0(&ctx, 1, 12);
    EXPECT_EQ(ctx.cop0Status, 0xFF57FFFFu);
    EXPECT_EQ(ctx.gpr[1].d[0], 0xFFFFFFFFu);
    recomp::mtc0(&ctx, 1, 2);
    EXPECT_EQ(ctx.cop0EntryLo0, 0x3FFFFFFFu);
    recomp::mtc0(&ctx, 1, 14);
    EXPECT_EQ(ctx.cop0Epc, 0xFFFFFFFFu);
    // EntryHi keeps bits 30 and 31 and the ASID (bits 0-7) only.
    for (const auto& [written, kept] : {std::pair{0x70004000u, 0x40000000u}, std::pair{0xE0010000u, 0xC0000000u},
                                        std::pair{0xFFFFFFFFu, 0xC00000FFu}, std::pair{0x3FFFFF00u, 0u}}) {
        ctx.gpr[1].d[0] = written;
        recomp::mtc0(&ctx, 1, 10);
        EXPECT_EQ(ctx.cop0EntryHi, kept) << std::hex << written;
    }
    // Wired and Index keep the low six bits, 70 & 63 = 6. Writing Wired also resets Random to 47,
    // whatever it held.
    ctx.gpr[1].d[0] = 70;
    ctx.cop0Random = 3;
    recomp::mtc0(&ctx, 1, 6);
    recomp::mtc0(&ctx, 1, 0);
    EXPECT_EQ(ctx.cop0Wired, 6u);
    EXPECT_EQ(ctx.cop0Index, 6u);
    EXPECT_EQ(ctx.cop0Random, 47u);
    // MFC0 sign-extends the 32-bit value into the low half and keeps the upper half.
    ctx.cop0Status = 0x80000001;
    recomp::mfc0(&ctx, 1, 12);
    EXPECT_EQ(ctx.gpr[1].d[0], 0xFFFFFFFF80000001ull);
    EXPECT_EQ(ctx.gpr[1].d[1], kHigh);

    struct Eret {
        uint32_t status, epc, errorEpc, pc, statusAfter;
    };
    // With ERL (bit 2) set, ERET returns to ErrorEPC and clears ERL alone, so 0x6 becomes 0x2 with
    // EXL still set. Otherwise it returns to EPC and clears EXL (bit 1): 0x13 becomes 0x11.
    for (const Eret& e : {Eret{0x6, 0x1000, 0x118D7C, 0x118D7C, 0x2}, Eret{0x13, 0x200000, 0, 0x200000, 0x11},
                          Eret{0x0, 0x300000, 0, 0x300000, 0x0}}) {
        ctx.cop0Status = e.status;
        ctx.cop0Epc = e.epc;
        ctx.cop0ErrorEpc = e.errorEpc;
        recomp::eret(&ctx);
        EXPECT_EQ(ctx.pc, e.pc);
        EXPECT_EQ(ctx.cop0Status, e.statusAfter);
    }
    // Starting from all zeros and then from all ones shows that EI and DI change bit 16 and
    // nothing else.
    ctx.cop0Status = 0;
    recomp::ei(&ctx);
    EXPECT_EQ(ctx.cop0Status, 0x10000u);
    ctx.cop0Status = 0xFFFFFFFF;
    recomp::di(&ctx);
    EXPECT_EQ(ctx.cop0Status, 0xFFFEFFFFu);
}

}  // namespace
