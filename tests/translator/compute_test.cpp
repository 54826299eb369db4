// The C workload built with gcc -O2 for the guest and translated must compute what the same C
// computes on the host, with and without yields and thread-switch style unwinding.
#include <gtest/gtest.h>

#include "tests/translator/harness.h"

extern "C" {
int32_t tr_c_fib(int32_t n);
int32_t tr_c_classify(int32_t x);
int32_t tr_c_masked(int32_t x);
uint32_t tr_c_main(uint32_t seed, uint32_t rounds);
int64_t tr_c_mix64(int64_t a, int64_t b);
}

namespace {

using tr_harness::Harness;

Harness& loaded(Harness& h) {
    h.loadElf(tr_harness::guestElf("translator_tests"));
    return h;
}

TEST(GuestCompute, RecursionMatchesTheHost) {
    Harness h;
    loaded(h);
    for (int32_t n : {0, 1, 2, 10, 20}) {
        EXPECT_EQ(static_cast<int32_t>(h.call(h.symbol("tr_c_fib"), static_cast<uint32_t>(n))), tr_c_fib(n)) << n;
    }
}

TEST(GuestCompute, SwitchStatementMatchesTheHost) {
    Harness h;
    loaded(h);
    for (int32_t x = -40; x <= 40; ++x) {
        const int32_t guest = static_cast<int32_t>(h.call(h.symbol("tr_c_classify"), static_cast<uint64_t>(static_cast<int64_t>(x))));
        EXPECT_EQ(guest, tr_c_classify(x)) << x;
        const int32_t masked = static_cast<int32_t>(h.call(h.symbol("tr_c_masked"), static_cast<uint64_t>(static_cast<int64_t>(x))));
        EXPECT_EQ(masked, tr_c_masked(x)) << x;
    }
}

TEST(GuestCompute, SixtyFourBitDivisionThroughTheHelpersMatchesTheHost) {
    Harness h;
    loaded(h);
    // o32: each 64-bit argument in a register pair (a0:a1 and a2:a3), the result in v0:v1.
    // Each path of the helper: zero, a dividend below the divisor, both in 32 bits, a divisor of
    // 16 bits under a wide dividend (at the digit limit and one past it), a 32-bit divisor, a
    // divisor above 32 bits and one above 2^63 in magnitude.
    const std::pair<int64_t, int64_t> cases[] = {
        {1234567890123LL, -977}, {-5, 3}, {1LL << 40, 0}, {-(1LL << 50), 12345}, {5, 1LL << 33},
        {123456789, -7}, {(1LL << 40) + 12345, 65535}, {-(1LL << 40) - 1, 65536}, {INT64_MAX, 0x7FFFFFFF},
        {INT64_MIN + 1, 0x123456789LL}, {INT64_MIN, INT64_MIN + 3}, {-1, 1}};
    for (const auto& [a, b] : cases) {
        h.call(h.symbol("tr_c_mix64"), static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32),
               static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32));
        const uint64_t got = (h.ctx.gpr[reg::v1].d[0] << 32) | h.ctx.gpr[reg::v0].w[0];
        EXPECT_EQ(static_cast<int64_t>(got), tr_c_mix64(a, b)) << a << " " << b;
    }
}

TEST(GuestCompute, WholeWorkloadMatchesTheHostAlsoWhenItYields) {
    for (uint32_t seed : {1u, 77u, 123456u}) {
        const uint32_t expected = tr_c_main(seed, 6);
        Harness plain;
        loaded(plain);
        EXPECT_EQ(static_cast<uint32_t>(plain.call(plain.symbol("tr_c_main"), seed, 6)), expected) << seed;
        EXPECT_GT(plain.ticks, 1000u);
        Harness yielding;
        loaded(yielding);
        yielding.yieldEvery = 97;
        EXPECT_EQ(static_cast<uint32_t>(yielding.call(yielding.symbol("tr_c_main"), seed, 6)), expected) << seed;
        EXPECT_GT(yielding.yields, 10u);
    }
}

TEST(GuestCompute, ProgramRunsFromItsEntryToExit) {
    Harness h;
    loaded(h);
    h.ctx.gpr[reg::sp].d[0] = tr_harness::kStackTop;
    h.ctx.pc = h.symbol("_start");
    h.run();
    EXPECT_TRUE(h.stopRequested);
    EXPECT_EQ(h.exitCode, static_cast<int>(tr_c_main(1, 4) & 0x7f));
    EXPECT_EQ(h.syscalls, 1u) << "SetupThread only: exit is a bound routine";
}

}  // namespace
