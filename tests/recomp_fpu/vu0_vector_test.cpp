// The four-lane fast paths and their exact fallback: the listed vectors, and the fast paths
// against a lane model and against vuVectorOp on random operands.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "fpu_reference.h"
#include "recomp/fpu_exact.h"
#include "recomp/vu0_vector.h"

namespace {

using Lanes = std::array<uint32_t, 4>;

Vec4f vec(Lanes l) {
    return Vec4f{fpuFromBits(l[0]), fpuFromBits(l[1]), fpuFromBits(l[2]), fpuFromBits(l[3])};
}
Lanes lanes(const Vec4f& v) { return {fpuBits(v.x), fpuBits(v.y), fpuBits(v.z), fpuBits(v.w)}; }

constexpr uint32_t kOne = 0x3F800000, kTwo = 0x40000000, kThree = 0x40400000;

TEST(Vu0Vector, ListedVectors) {
    // Exact zeros pass unchanged.
    EXPECT_EQ(lanes(vuVectorSub(vec({kOne, kOne, kOne, kOne}), vec({kOne, kOne, kOne, kOne}))), (Lanes{0, 0, 0, 0}));
    const Lanes negZero{0x80000000, 0x80000000, 0x80000000, 0x80000000};
    EXPECT_EQ(lanes(vuVectorAdd(vec(negZero), vec(negZero))), negZero);
    // A denormal product lane becomes a zero of its sign; no exact path (the other lanes would
    // show it: the denormal operand in w keeps its host product).
    EXPECT_EQ(lanes(vuVectorMul(vec({0x1C800000, 0x9C800000, kTwo, 0x00000001}),
                                vec({0x1C800000, 0x1C800000, kThree, 0x7E800000}))),
              (Lanes{0x00000000, 0x80000000, 0x40C00000, 0x34000000}));
    // Overflow in one lane: every lane comes from fpuAdd.
    EXPECT_EQ(lanes(vuVectorAdd(vec({0x7F000000, kOne, kOne, kOne}), vec({0x7F000000, kTwo, kTwo, kTwo}))),
              (Lanes{0x7F800000, kThree, kThree, kThree}));
    EXPECT_EQ(lanes(vuVectorMul(vec({0x71800000, kOne, kOne, kOne}), vec({0x71800000, kTwo, kTwo, kTwo}))),
              (Lanes{0x7FFFFFFF, kTwo, kTwo, kTwo}));
    EXPECT_EQ(lanes(vuVectorMul(vec({0x7F800000, kOne, kOne, kOne}), vec({0x3F000000, kOne, kOne, kOne}))),
              (Lanes{0x7F000000, kOne, kOne, kOne}));
    // A NaN pattern is a large finite value on the exact path.
    EXPECT_EQ(lanes(vuVectorMul(vec({kOne, 0x7FC00000, kOne, kOne}), vec({kOne, kOne, kOne, 0x3F000000}))),
              (Lanes{kOne, 0x7FC00000, kOne, 0x3F000000}));
    EXPECT_EQ(lanes(vuVectorAdd(vec({kOne, 0xFFC00000, kOne, kOne}), vec({kOne, 0x7FC00000, kOne, kOne}))),
              (Lanes{kTwo, 0, kTwo, kTwo}));
    // The denormal operand's host product is kept only while no lane sends the vector exact.
    EXPECT_EQ(lanes(vuVectorMul(vec({0x00000001, kOne, kOne, kOne}), vec({0x7E800000, kOne, kOne, kOne}))),
              (Lanes{0x34000000, kOne, kOne, kOne}));
    EXPECT_EQ(lanes(vuVectorMul(vec({0x00000001, kOne, kOne, 0x71800000}), vec({0x7E800000, kOne, kOne, 0x71800000}))),
              (Lanes{0x00000000, kOne, kOne, 0x7FFFFFFF}));
    // a - b on both paths, with a's lane first in fpuSub.
    EXPECT_EQ(lanes(vuVectorSub(vec({kThree, kOne, kOne, kOne}), vec({kOne, kThree, kOne, kOne}))),
              (Lanes{kTwo, 0xC0000000, 0, 0}));
    EXPECT_EQ(lanes(vuVectorSub(vec({kThree, kOne, 0xFF000000, kOne}), vec({kOne, kThree, 0x7F000000, kOne}))),
              (Lanes{kTwo, 0xC0000000, 0xFF800000, 0}));
}

TEST(Vu0Vector, ExactPathOperationCodes) {
    const Vec4f a = vec({kThree, 0x7F800000, 0x00400000, 0xBF800000});
    const Vec4f b = vec({kTwo, 0x7F800000, 0x00800000, kOne});
    EXPECT_EQ(lanes(vuVectorOp(a, b, 0)), (Lanes{0x40A00000, 0x7FFFFFFF, 0x00800000, 0}));
    EXPECT_EQ(lanes(vuVectorOp(a, b, 1)), (Lanes{kOne, 0, 0x80800000, 0xC0000000}));
    EXPECT_EQ(lanes(vuVectorOp(a, b, 2)), (Lanes{0x40C00000, 0x7FFFFFFF, 0, 0xBF800000}));
    EXPECT_EQ(lanes(vuVectorOp(a, b, 7)), lanes(vuVectorOp(a, b, 2)));
    EXPECT_EQ(lanes(vuVectorOp(a, b, -1)), lanes(vuVectorOp(a, b, 2)));
    // The result may be stored over an operand.
    Vec4f c = a;
    c = vuVectorOp(c, c, 0);
    EXPECT_EQ(lanes(c), (Lanes{0x40C00000, 0x7FFFFFFF, 0, 0xC0000000}));
}

// What a fast path must give: the host lanes, flushed at exponent 0, unless a lane has
// exponent 255, in which case every lane comes from the scalar routine.
Lanes model(const Lanes& a, const Lanes& b, int op) {
    Lanes host{}, exact{};
    bool overflow = false;
    for (int i = 0; i < 4; ++i) {
        float x = fpuFromBits(a[i]), y = fpuFromBits(b[i]);
        float h = op == 0 ? x + y : op == 1 ? x - y : x * y;
        host[i] = fpuBits(h);
        exact[i] = fpuBits(op == 0 ? fpuAdd(x, y) : op == 1 ? fpuSub(x, y) : fpuMul(x, y));
        if ((host[i] & 0x7F800000u) == 0x7F800000u) overflow = true;
        if ((host[i] & 0x7F800000u) == 0) host[i] &= 0x80000000u;
    }
    return overflow ? exact : host;
}

TEST(Vu0Vector, FastPathsMatchLaneModelAndExactPath) {
    std::mt19937 rng(11);
    auto lane = [&]() -> uint32_t {
        uint32_t x = rng();
        switch (rng() % 8) {
            case 0: return x & 0x807FFFFFu;                   // exponent 0
            case 1: return x | 0x7F800000u;                   // exponent 255
            case 2: return (x & 0x80FFFFFFu) | 0x7E800000u;   // near the top
            case 3: return (x & 0x80FFFFFFu) | 0x00800000u;   // near the bottom
            case 4: return x & 0x80000000u;                   // zeros
            default: return (x & 0x8FFFFFFFu) | 0x30000000u;  // ordinary
        }
    };
    for (int i = 0; i < 100000; ++i) {
        Lanes a{lane(), lane(), lane(), lane()}, b{lane(), lane(), lane(), lane()};
        const Vec4f va = vec(a), vb = vec(b);
        const Lanes got[3] = {lanes(vuVectorAdd(va, vb)), lanes(vuVectorSub(va, vb)), lanes(vuVectorMul(va, vb))};
        bool denormalIn = false;
        for (int k = 0; k < 4; ++k) denormalIn |= fpu_ref::isDenormal(a[k]) || fpu_ref::isDenormal(b[k]);
        for (int op = 0; op < 3; ++op) {
            ASSERT_EQ(got[op], model(a, b, op)) << "op " << op << " case " << i;
            // Without denormal operands the fast path and the exact path give the same bits.
            if (!denormalIn) {
                ASSERT_EQ(got[op], lanes(vuVectorOp(va, vb, op))) << "op " << op << " case " << i;
            }
        }
    }
}

}  // namespace
