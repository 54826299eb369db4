/*
 * Pins down the CPU context as plain data: what a fresh one holds, what the reset and thread
 * initialisers put on top, how it is aligned, how far each register write reaches, and that a copy
 * carries its state along. The cases share nothing; each builds its own context and reads the
 * fields directly. Constructing a context and initialising it are separate steps, and the expected
 * values differ between them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "runtime/r5900_context.h"

namespace {

// Looks at bytes, not values, so a float of -0.0 would count as non-zero. A size of 0 gives true.
bool bytesZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

TEST(R5900Context, DefaultStateIsZeroButTheFourResetFields) {
    R5900Context ctx;
    EXPECT_EQ(ctx.vu0Q, 1.0f);
    EXPECT_EQ(ctx.cop0Random, 47u);
    EXPECT_EQ(ctx.cop0Status, 0x10001u);
    EXPECT_EQ(ctx.cop0PRId, 0x2E20u);
    // Clear the four and every other field must read zero.
    ctx.vu0Q = 0.0f;
    ctx.cop0Random = 0;
    ctx.cop0Status = 0;
    ctx.cop0PRId = 0;
    EXPECT_TRUE(bytesZero(ctx.gpr, sizeof ctx.gpr));
    EXPECT_TRUE(bytesZero(ctx.vf, sizeof ctx.vf));
    EXPECT_TRUE(bytesZero(ctx.fpr, sizeof ctx.fpr));
    const R5900Context& copy = ctx;
    EXPECT_EQ(copy.pc, 0u);
    // The OR of several fields is 0 only if each of them is 0.
    EXPECT_EQ(copy.hi | copy.lo | copy.hi1 | copy.lo1, 0u);
    EXPECT_EQ(copy.sa | copy.vu0Mac | copy.vu0Clip | copy.vpuStat | copy.fbrst | copy.fcr31, 0u);
    EXPECT_EQ(copy.cop0Epc | copy.cop0Cause | copy.cop0Wired | copy.branchPc, 0u);
    EXPECT_EQ(copy.inDelaySlot, 0);
    EXPECT_EQ(copy.vu0Status, 0);
    // Construction alone leaves vf[0].w at 0; the 1.0 comes from either initialiser, as the next
    // test shows.
    EXPECT_EQ(copy.vf[0].w, 0.0f);
    EXPECT_EQ(copy.vu0R.x, 0.0f);
    EXPECT_EQ(copy.fpuAcc, 0.0f);
}

TEST(R5900Context, ResetAndThreadBaseStates) {
    R5900Context ctx;
    ctx.pc = 0x1234;
    setRuntimeResetState(ctx);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.vf[0].x, 0.0f);
    EXPECT_EQ(ctx.vf[0].w, 1.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx.vu0R[i], 1.0f);

    R5900Context thread;
    setThreadBaseState(thread);
    EXPECT_EQ(thread.vf[0].w, 1.0f);
    // The two initialisers differ here: a reset fills vu0R with ones, the thread base leaves it
    // zero.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(thread.vu0R[i], 0.0f);
    EXPECT_EQ(thread.cop0Status, 0x10001u);
}

TEST(R5900Context, VectorFieldsAreSixteenByteAligned) {
    static_assert(std::is_trivially_copyable_v<R5900Context>);
    static_assert(alignof(R5900Context) == 16);
    static_assert(offsetof(R5900Context, gpr) % 16 == 0);
    static_assert(offsetof(R5900Context, vf) % 16 == 0);
    static_assert(offsetof(R5900Context, vu0R) % 16 == 0);
    static_assert(offsetof(R5900Context, vu0Acc) % 16 == 0);
    R5900Context* heap = new R5900Context;
    // The asserts above cover only the layout, so this checks that a plain new gives aligned
    // storage as well.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(heap) % 16, 0u);
    delete heap;
}

TEST(R5900Context, RegisterWriteWidths) {
    R5900Context ctx;
    // A marker in the upper half shows which writes leave it alone.
    ctx.gpr[reg::t0].d[1] = 0x1122334455667788ull;
    // Bit 31 is set, so the 32-bit write must sign-extend through the low 64 bits.
    setGpr32(ctx, reg::t0, 0x80000000u);
    EXPECT_EQ(ctx.gpr[reg::t0].d[0], 0xFFFFFFFF80000000ull);
    EXPECT_EQ(ctx.gpr[reg::t0].d[1], 0x1122334455667788ull);
    setGpr64(ctx, reg::t0, 0x0123456789ABCDEFull);
    EXPECT_EQ(ctx.gpr[reg::t0].d[0], 0x0123456789ABCDEFull);
    EXPECT_EQ(ctx.gpr[reg::t0].d[1], 0x1122334455667788ull);
    Gpr128 q{};
    q.w[3] = 7;
    setGpr128(ctx, reg::t0, q);
    EXPECT_EQ(ctx.gpr[reg::t0].d[0], 0u);
    EXPECT_EQ(ctx.gpr[reg::t0].w[3], 7u);
    // r0 is never written.
    setGpr32(ctx, reg::zero, 5);
    setGpr64(ctx, reg::zero, 5);
    // q still has 7 in its top word, so a write that got through would show in d[1].
    setGpr128(ctx, reg::zero, q);
    EXPECT_EQ(ctx.gpr[0].d[0] | ctx.gpr[0].d[1], 0u);
}

TEST(R5900Context, CopyResumesExactly) {
    R5900Context a;
    a.pc = 0x100100;
    a.gpr[reg::sp].d[0] = 0x01FFFFF0;
    a.vf[5] = Vec4f{1, 2, 3, 4};
    a.fcr31 = fcr31::kCondition;
    a.inDelaySlot = 1;
    R5900Context b = a;
    EXPECT_EQ(std::memcmp(&a.gpr, &b.gpr, sizeof a.gpr), 0);
    EXPECT_EQ(b.pc, a.pc);
    EXPECT_EQ(b.vf[5].z, 3.0f);
    EXPECT_EQ(b.fcr31, fcr31::kCondition);
    EXPECT_EQ(b.inDelaySlot, 1);
}

}  // namespace
