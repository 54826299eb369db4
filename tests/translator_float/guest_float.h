// The fixture of the translated float test program: a harness with the program loaded, a runner
// for one routine, and helpers for bit patterns and vector lanes.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "tests/translator/harness.h"

namespace guest_float {

inline uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float flt(uint32_t b) { return std::bit_cast<float>(b); }

// A vector given as four bit patterns, x first.
inline Vec4f vec(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return Vec4f{flt(x), flt(y), flt(z), flt(w)}; }
inline Vec4f vecf(float x, float y, float z, float w) { return Vec4f{x, y, z, w}; }

// Lane-by-lane bit comparison with the lanes named in the message.
inline ::testing::AssertionResult sameBits(const Vec4f& got, const Vec4f& want) {
    for (int i = 0; i < 4; ++i) {
        if (bits(got[i]) != bits(want[i])) {
            return ::testing::AssertionFailure() << "lane " << "xyzw"[i] << ": got 0x" << std::hex << bits(got[i])
                                                 << ", want 0x" << bits(want[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

class GuestFloat : public ::testing::Test {
protected:
    void SetUp() override { h.loadElf(tr_harness::guestElf("float_tests")); }

    // Runs the routine from its start until it returns to the harness.
    void run(const std::string& name) {
        h.ctx.gpr[reg::sp].d[0] = tr_harness::kStackTop;
        h.ctx.gpr[reg::ra].d[0] = tr_harness::kReturnAddress;
        h.ctx.pc = h.symbol(name);
        h.run();
        ASSERT_EQ(h.missingPc, 0u) << name;
        ASSERT_EQ(h.ctx.pc, tr_harness::kReturnAddress) << name;
    }
    uint64_t gpr(int r) const { return h.ctx.gpr[r].d[0]; }
    void setGpr(int r, uint64_t lo, uint64_t hi = 0) {
        h.ctx.gpr[r].d[0] = lo;
        h.ctx.gpr[r].d[1] = hi;
    }

    tr_harness::Harness h;
};

}  // namespace guest_float
