// Results of single operations on the fast engine where it departs from the interpreter or where
// the edge matters: saturation, rounding toward zero, conversion limits, CLIP with a zero w,
// the divider's zero cases, address wrap and the 16-bit integer rules; and the static timing of
// dependent pairs.
#include <functional>

#include "tests/vu1_fast/fast_harness.h"

namespace {

using fasttest::bits;
using fasttest::Machine;

// Reads the lane as raw bits, because a float comparison would call +0 and -0 equal and could
// never match a NaN.
uint32_t vfBits(const Machine& m, int r, int lane) { return bits(m.unit.vf[r][lane]); }
// Sets a register from bit patterns, so NaNs, infinities and denormals arrive exactly as written
// instead of passing through float arguments.
void setBits(Machine& m, int r, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    const uint32_t v[4] = {x, y, z, w};
    std::memcpy(m.unit.vf[r], v, 16);
}

// Each case runs one instruction pair on a new machine and looks at the registers or memory it
// leaves.
TEST(Vu1FastHandlers, EdgeResults) {
    struct Case {
        const char* name;
        const char* pair;
        // Called after the program is loaded and before it runs; it sets the inputs the edge
        // depends on, and sometimes a marker in the destination, such as the 9s that show OPMSUB
        // really wrote w.
        std::function<void(Machine&)> prepare;
        std::function<void(const Machine&)> check;
    };
    // Expected bits are chosen to tell truncation from rounding to nearest. ITOF0 of 0x7FFFFFFF
    // (2^31 - 1) needs 31 significant bits; cutting it to 24 gives 0x4EFFFFFF, whereas nearest
    // would give 2^31, 0x4F000000. Likewise an infinity clamped to 0x7F7FFFFF and then reduced by
    // 1 truncates to 0x7F7FFFFE, whereas nearest would leave it at the maximum.
    const Case cases[] = {
        {"ADD saturates at the largest finite value", "add.x vf1, vf2, vf2 | nop",
         [](Machine& m) { setBits(m, 2, 0x7F7FFFFF, 0, 0, 0); }, [](const Machine& m) { EXPECT_EQ(vfBits(m, 1, 0), 0x7F7FFFFFu); }},
        {"an infinity operand is clamped", "add.x vf1, vf2, vf3 | nop",
         [](Machine& m) { setBits(m, 2, 0x7F800000, 0, 0, 0); setBits(m, 3, 0xBF800000, 0, 0, 0); },
         [](const Machine& m) { EXPECT_EQ(vfBits(m, 1, 0), 0x7F7FFFFEu); }},
        {"negative NaNs and infinities are clamped with their sign, the largest finite values kept",
         "add.xyzw vf1, vf2, vf3 | nop",
         [](Machine& m) { setBits(m, 2, 0xFFC00000, 0xFF800000, 0xFF7FFFFF, 0x7FFFFFFF); m.setVf(3, 1, 1, 1, -1); },
         [](const Machine& m) {
             // The first three lanes all become -max before 1 is added, and the exact sum lies
             // just inside -max, so truncation moves it one step to 0xFF7FFFFE.
             EXPECT_EQ(vfBits(m, 1, 0), 0xFF7FFFFEu);
             EXPECT_EQ(vfBits(m, 1, 1), 0xFF7FFFFEu);
             EXPECT_EQ(vfBits(m, 1, 2), 0xFF7FFFFEu);
             // 0x7FFFFFFF is a NaN with a clear sign bit, so it clamps to +max; adding -1 then
             // truncates one step down.
             EXPECT_EQ(vfBits(m, 1, 3), 0x7F7FFFFEu);
         }},
        {"ITOF0 rounds toward zero", "itof0.x vf1, vf2 | nop", [](Machine& m) { setBits(m, 2, 0x7FFFFFFF, 0, 0, 0); },
         [](const Machine& m) { EXPECT_EQ(vfBits(m, 1, 0), 0x4EFFFFFFu); }},
        {"FTOI0 saturates both ways", "ftoi0.xy vf1, vf2 | nop",
         [](Machine& m) { m.setVf(2, 3.0e9f, -3.0e9f, 0, 0); },
         [](const Machine& m) { EXPECT_EQ(vfBits(m, 1, 0), 0x7FFFFFFFu); EXPECT_EQ(vfBits(m, 1, 1), 0x80000000u); }},
        {"MADD: a saturated product cancels against ACC", "maddx.x vf1, vf2, vf3x | nop",
         [](Machine& m) { setBits(m, 2, 0x7F7FFFFF, 0, 0, 0); m.setVf(3, 2.0f, 0, 0, 0); setBits(m, 4, 0xFF7FFFFF, 0, 0, 0);
                          // ACC is loaded by way of vf4 with -max. The product max * 2 must
                          // saturate to +max before the addition for the sum to be exactly 0; an
                          // unclamped infinity would not cancel.
                          std::memcpy(m.unit.acc, m.unit.vf[4], 16); },
         [](const Machine& m) { EXPECT_EQ(vfBits(m, 1, 0), 0u); }},
        {"MAX of +0 and -0 is the second operand", "max.x vf1, vf2, vf3 | nop",
         [](Machine& m) { setBits(m, 2, 0, 0, 0, 0); setBits(m, 3, 0x80000000, 0, 0, 0); },
         [](const Machine& m) { EXPECT_EQ(vfBits(m, 1, 0), 0x80000000u); }},
        {"OPMSUB writes 0 into w", "opmsub.xyzw vf1, vf2, vf3 | nop", [](Machine& m) { m.setVf(1, 9, 9, 9, 9); },
         [](const Machine& m) { EXPECT_EQ(vfBits(m, 1, 3), 0u); }},
        {"DIV of 1 by -0", "nop | div q, vf2x, vf3x", [](Machine& m) { m.setVf(2, 1, 0, 0, 0); setBits(m, 3, 0x80000000, 0, 0, 0); },
         [](const Machine& m) { EXPECT_EQ(bits(m.unit.q), 0xFF7FFFFFu); }},
        {"SQRT ignores the sign", "nop | sqrt q, vf3x", [](Machine& m) { m.setVf(3, -4, 0, 0, 0); },
         [](const Machine& m) { EXPECT_EQ(m.unit.q, 2.0f); }},
        {"RSQRT of -1 by 0", "nop | rsqrt q, vf2x, vf3x", [](Machine& m) { m.setVf(2, -1, 0, 0, 0); },
         [](const Machine& m) { EXPECT_EQ(bits(m.unit.q), 0xFF7FFFFFu); }},
        {"LQ at -1 wraps to the last quadword", "nop | lq.xyzw vf1, -1(vi0)",
         [](Machine& m) { m.putQuad(0x3FF0, 1, 2, 3, 4); }, [](const Machine& m) { EXPECT_EQ(vfBits(m, 1, 3), 4u); }},
        {"LQI steps VI past 0x7FFF to -32768", "nop | lqi.xyzw vf1, (vi2++)",
         [](Machine& m) { m.unit.vi[2] = 0x7FFF; m.putQuad(0x3FF0, 5, 6, 7, 8); },
         [](const Machine& m) { EXPECT_EQ(vfBits(m, 1, 0), 5u); EXPECT_EQ(m.unit.vi[2], 0xFFFF8000u); }},
        {"ISW stores the 16 bits zero-extended", "nop | isw.xw vi2, 0(vi0)", [](Machine& m) { m.unit.vi[2] = 0xFFFFFFFFu; },
         [](const Machine& m) {
             uint32_t w[4];
             // The cast is only there to call data(); the memory is read and not changed.
             std::memcpy(w, const_cast<Machine&>(m).data(), 16);
             EXPECT_EQ(w[0], 0xFFFFu);
             // The dest mask is xw, so y must keep its earlier zero.
             EXPECT_EQ(w[1], 0u);
             EXPECT_EQ(w[3], 0xFFFFu);
         }},
        {"IADDIU wraps to -32768", "nop | iaddiu vi2, vi2, 1", [](Machine& m) { m.unit.vi[2] = 0x7FFF; },
         [](const Machine& m) { EXPECT_EQ(m.unit.vi[2], 0xFFFF8000u); }},
        {"MR32 with dest x takes y", "nop | mr32.x vf1, vf2", [](Machine& m) { m.setVf(2, 1, 2, 3, 4); },
         [](const Machine& m) { EXPECT_EQ(m.unit.vf[1][0], 2.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Engine state is reset before every case, so one case cannot affect the next.
        resetVu1FastForTest();
        Machine m;
        // The pair marked [e] ends the program after one more pair has run, hence the final NOP
        // pair.
        m.load(std::string(c.pair) + "\n nop[e] | nop\n nop | nop\n");
        c.prepare(m);
        const uint64_t done = vuProgramsTotal.load();
        // Whatever the run prints is captured and dropped.
        testing::internal::CaptureStdout();
        m.run(false);
        testing::internal::GetCapturedStdout();
        // A result from the interpreter would prove nothing here, so the counter must rise by
        // exactly one. A failed ASSERT leaves the whole test, skipping the remaining cases.
        ASSERT_EQ(vuProgramsTotal.load(), done + 1);  // ran on the fast engine
        c.check(m);
    }
}

// DIV over every pairing of the operands at the divider's edges (zeros, denormals, infinities,
// NaNs, the largest and smallest normal values, and ordinary values whose quotient overflows or
// underflows) gives the interpreter's Q on the fast engine, bit for bit.
TEST(Vu1FastHandlers, DivGivesTheInterpretersQOnEdgeOperands) {
    // For example, 0x7E000000 / 0x01000000 is 2^125 / 2^-125 = 2^250, which overflows, and the
    // reverse order underflows. The 18 values give 324 ordered pairs, each run on both engines.
    static const uint32_t kValues[] = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0x80800000,
                                       0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFFFFFFF,
                                       0x3F800000, 0xC0400000, 0x3EAAAAAB, 0x7E000000, 0x01000000, 0x3F7FFFFF};
    for (const uint32_t x : kValues)
        for (const uint32_t y : kValues) {
            SCOPED_TRACE(testing::Message() << std::hex << "0x" << x << " / 0x" << y);
            uint32_t q[2];
            // The flag also indexes the result: q[1] is the interpreter's and q[0] the fast
            // engine's.
            for (const bool exact : {true, false}) {
                resetVu1FastForTest();
                Machine m;
                // WAITQ holds the program until the quotient has reached Q, so the value read
                // afterwards is the result of this DIV.
                m.load("nop | div q, vf1x, vf2y\n nop | waitq\n nop[e] | nop\n nop | nop\n");
                // The operands sit in different lanes, x in vf1x and y in vf2y, with zeros
                // elsewhere, so picking the wrong lane would show up for most values.
                setBits(m, 1, x, 0, 0, 0);
                setBits(m, 2, 0, y, 0, 0);
                const uint64_t done = vuProgramsTotal.load();
                testing::internal::CaptureStdout();
                m.run(exact);
                testing::internal::GetCapturedStdout();
                if (!exact) {
                    ASSERT_EQ(vuProgramsTotal.load(), done + 1);  // ran on the fast engine
                }
                q[exact] = bits(m.unit.q);
            }
            // Comparing bits also catches a difference in the sign of a zero.
            EXPECT_EQ(q[0], q[1]);
        }
}

// The expected count is the issued pairs plus the stalls. MUL could issue at cycle 1 but waits
// until 4, so four pairs and three stalls make 7. WAITQ could issue at 2 but waits until 7, so
// five pairs and five stalls make 10.
TEST(Vu1FastHandlers, StallsOfDependentPairsAreInTheBlockCycles) {
    struct Case { const char* name; const char* source; uint64_t cycles; };
    const Case cases[] = {
        {"two NOP pairs", "nop[e] | nop\n nop | nop\n", 2},
        {"MUL reads the ADD's result four cycles later", "add.xyzw vf1, vf2, vf3 | nop\n mul.xyzw vf4, vf1, vf1 | nop\n nop[e] | nop\n nop | nop\n", 4 + 3},
        {"WAITQ waits out the DIV", "nop | div q, vf1x, vf2x\n nop | nop\n nop | waitq\n nop[e] | nop\n nop | nop\n", 7 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetVu1FastForTest();
        Machine m;
        m.load(c.source);
        // vf2x is the divisor in the WAITQ case, so this keeps the division away from the
        // zero-divisor path.
        m.setVf(2, 1, 1, 1, 1);
        testing::internal::CaptureStdout();
        m.run(false);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(m.unit.cycle, c.cycles);
    }
}

}  // namespace
