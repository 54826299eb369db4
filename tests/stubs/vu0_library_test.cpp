// The VU0 maths library: vectors, conversions, matrices, camera, light, projection and clip
// routines, checked bit for bit on the library's own cases.
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "stub_fixture.h"

namespace {

using namespace ps2_stubs;

// The buffers lie 0x100 bytes apart, so a 4 x 4 float matrix (64 bytes) in one cannot reach the
// next.
constexpr uint32_t kD = 0x40000, kA = 0x40100, kB = 0x40200, kC = 0x40300, kE = 0x40400;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Operands go into guest RAM and results come out as raw bytes, so signed zeros and NaN patterns
// survive the trip. Argument registers are set once and reused by later calls until a test sets
// them again.
class Vu0Test : public StubTest {
protected:
    // Writes exactly v.size() words and leaves whatever follows untouched. There is no bounds
    // check: the caller keeps the whole run inside RAM.
    void putVec(uint32_t at, std::vector<float> v) { std::memcpy(rdram + at, v.data(), 4 * v.size()); }
    void putInts(uint32_t at, std::vector<int32_t> v) { std::memcpy(rdram + at, v.data(), 4 * v.size()); }
    std::vector<float> vec(uint32_t at, int n = 4) {
        std::vector<float> v(n);
        std::memcpy(v.data(), rdram + at, 4 * n);
        return v;
    }
    std::vector<uint32_t> bits(uint32_t at, int n = 4) {
        std::vector<uint32_t> v(n);
        std::memcpy(v.data(), rdram + at, 4 * n);
        return v;
    }
    std::vector<int32_t> ints(uint32_t at) {
        std::vector<int32_t> v(4);
        std::memcpy(v.data(), rdram + at, 16);
        return v;
    }
    void putIdentity(uint32_t at) {
        std::vector<float> m(16, 0.0f);
        // Index 5 * i walks the diagonal: 0, 5, 10, 15.
        for (int i = 0; i < 4; ++i) m[5 * i] = 1.0f;
        putVec(at, m);
    }
    void setF(int r, float v) { ctx.fpr[r] = std::bit_cast<uint32_t>(v); }
    // Bit comparison tells -0.0 from +0.0 and lets identical NaNs match; operator== on the vectors
    // would do neither.
    static bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
        return true;
    }
};

TEST_F(Vu0Test, VectorRoutines) {
    // Only w is non-zero, so the result {0, 0, 0, 1} shows that w counts in the length.
    putVec(kA, {0, 0, 0, 2});
    args({kD, kA});
    call(sceVu0Normalize);
    EXPECT_EQ(vec(kD), (std::vector<float>{0, 0, 0, 1}));
    putVec(kA, {1e-7f, 0, 0, 0});
    call(sceVu0Normalize);
    // The source is short but not zero, and still the result is all zeros, not a unit vector.
    EXPECT_EQ(vec(kD), (std::vector<float>{0, 0, 0, 0}));

    putVec(kA, {1, 2, 3, 4});
    putVec(kB, {1, 1, 1, 1});
    args({kA, kB});
    call(sceVu0InnerProduct);
    // 1 + 2 + 3 + 4 = 10, which is 0x41200000 as a float; the w lanes take part.
    EXPECT_EQ(ctx.fpr[0], 0x41200000u);
    EXPECT_EQ(v0(), 0x41200000u);
    putVec(kA, {-1, 0, 0, 0});
    putVec(kB, {1, 0, 0, 0});
    call(sceVu0InnerProduct);
    // -1.0f is 0xBF800000. Its top bit is set, so v0 carries the word sign-extended to 64 bits.
    EXPECT_EQ(v0(), 0xFFFFFFFFBF800000ull);
    EXPECT_EQ(v0High(), 0u);

    // Division multiplies by the reciprocal; a zero divisor gives a zero reciprocal.
    putVec(kA, {2, -4, INFINITY, 1});
    args({kD, kA});
    setF(12, -0.0f);
    call(sceVu0DivVector);
    const std::vector<float> byZero = vec(kD);
    EXPECT_EQ(byZero[0], 0.0f);
    // Infinity times the zero reciprocal is NaN, so the lanes really are multiplied and not just
    // cleared.
    EXPECT_TRUE(std::isnan(byZero[2]));
    setF(12, kNaN);
    call(sceVu0DivVector);
    // A NaN divisor does not count as zero: it reaches the lanes.
    EXPECT_TRUE(std::isnan(vec(kD)[0]));

    // The scale falls back to a2's bits, then to a2 as an unsigned integer.
    struct Scale {
        uint32_t a2;
        float factor;
    } scales[] = {{0x40000000, 2.0f}, {0, 0.0f}, {0x80000000, 2147483648.0f}};
    // 0x40000000 read as float bits is 2.0. 0x80000000 read that way is -0.0, which still counts
    // as zero, so the integer value 2147483648 is used.
    for (const Scale& s : scales) {
        putVec(kA, {1, 1, 1, 1});
        args({kD, kA, s.a2});
        setF(12, 0.0f);
        call(sceVu0ScaleVector);
        EXPECT_EQ(vec(kD)[0], s.factor) << std::hex << s.a2;
        call(sceVu0ScaleVectorXYZ);  // no fallback
        EXPECT_EQ(vec(kD), (std::vector<float>{0, 0, 0, 1})) << std::hex << s.a2;
    }

    // Clamp: NaN lanes and NaN bounds pass through the comparisons.
    putVec(kA, {-1, 0.5f, 2, kNaN});
    args({kD, kA});
    setF(12, 0.0f);
    setF(13, 1.0f);
    call(sceVu0ClampVector);
    const std::vector<float> clamped = vec(kD);
    // NaN never equals itself, so the three ordinary lanes are compared apart from the fourth.
    EXPECT_EQ(std::vector<float>(clamped.begin(), clamped.begin() + 3), (std::vector<float>{0, 0.5f, 1}));
    EXPECT_TRUE(std::isnan(clamped[3]));

    // XYZ forms keep or take w as the library does.
    putVec(kD, {9, 9, 9, 7});
    putVec(kA, {1, 2, 3, 4});
    args({kD, kA});
    call(sceVu0CopyVectorXYZ);
    // The 7 was in the destination beforehand; the source's w of 4 must not replace it.
    EXPECT_EQ(vec(kD), (std::vector<float>{1, 2, 3, 7}));
    putVec(kB, {5, 6, 7, 8});
    args({kD, kA, kB});
    setF(12, 0.25f);
    call(sceVu0InterVectorXYZ);
    // Here w comes from the first source: not 8 from the second, nor the blend 0.25 * 4 + 0.75 * 8
    // = 7.
    EXPECT_EQ(vec(kD)[3], 4.0f);
    EXPECT_EQ(vec(kD)[0], 1 * 0.25f + 0.75f * 5);
}

TEST_F(Vu0Test, Conversions) {
    putVec(kA, {2.9f, -2.9f, 3.0e9f, kNaN});
    args({kD, kA});
    call(sceVu0FTOI0Vector);
    // Fractions are cut towards zero. 3.0e9 is above INT32_MAX and, like NaN, gives INT32_MIN.
    EXPECT_EQ(ints(kD), (std::vector<int32_t>{2, -2, INT32_MIN, INT32_MIN}));
    putVec(kA, {1.03f, 0, 0, 0});
    call(sceVu0FTOI4Vector);
    // 1.03 * 16 = 16.48, cut to 16.
    EXPECT_EQ(ints(kD)[0], 16);
    putInts(kA, {4096, -8, 0, 3});
    call(sceVu0ITOF12Vector);
    // 4096 / 2^12 = 1; the next call divides the same source by 2^4, so -8 becomes -0.5.
    EXPECT_EQ(vec(kD)[0], 1.0f);
    call(sceVu0ITOF4Vector);
    EXPECT_EQ(vec(kD)[1], -0.5f);
    call(sceVu0ITOF0Vector);
    EXPECT_EQ(vec(kD), (std::vector<float>{4096, -8, 0, 3}));
}

TEST_F(Vu0Test, MatrixRoutinesAllowTheDestinationToBeASource) {
    std::vector<float> m(16);
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i + 1);
    std::vector<float> n(16);
    for (int i = 0; i < 16; ++i) n[i] = static_cast<float>(16 - i) * 0.5f;
    const StubHandler twoSources[] = {sceVu0MulMatrix};
    for (StubHandler h : twoSources) {
        putVec(kA, m), putVec(kB, n);
        args({kD, kA, kB});
        call(h);
        const std::vector<float> separate = vec(kD, 16);
        // The second run overwrites its own first source. A routine that stored a row before it
        // had read all the elements it needs would differ from the separate result.
        args({kA, kA, kB});
        call(h);
        EXPECT_TRUE(sameBits(vec(kA, 16), separate));
    }
    for (StubHandler h : {sceVu0TransposeMatrix, sceVu0InversMatrix, sceVu0CopyMatrix}) {
        // Reloaded on each pass, because the in-place call leaves its result in kA.
        putVec(kA, m);
        args({kD, kA});
        call(h);
        const std::vector<float> separate = vec(kD, 16);
        args({kA, kA});
        call(h);
        EXPECT_TRUE(sameBits(vec(kA, 16), separate));
    }
    // The product starts from +0.0: a -0.0 leading product comes out +0.0.
    putIdentity(kA);
    args({kD, kA});
    setF(12, 0.0f);
    call(sceVu0RotMatrixZ);
    std::vector<float> identity(16, 0.0f);
    for (int i = 0; i < 4; ++i) identity[5 * i] = 1.0f;
    EXPECT_TRUE(sameBits(vec(kD, 16), identity));

    // Inverse of a translation: the translation negated, [3][3] kept.
    putIdentity(kA);
    putVec(kA + 48, {1, 2, 3, 5});
    args({kD, kA});
    call(sceVu0InversMatrix);
    // The last element stays 5; a general matrix inverse would give 1/5 there.
    EXPECT_EQ(vec(kD + 48), (std::vector<float>{-1, -2, -3, 5}));

    // Apply: v on the left, row 3 the translation.
    putIdentity(kA);
    putVec(kA + 48, {10, 20, 30, 1});
    putVec(kB, {1, 2, 3, 1});
    args({kD, kA, kB});
    call(sceVu0ApplyMatrix);
    // With w = 1 the translation is added once: 1 + 10, 2 + 20, 3 + 30.
    EXPECT_EQ(vec(kD), (std::vector<float>{11, 22, 33, 1}));

    // RotMatrix applies z, then y, then x: a quarter turn about z maps x to y.
    putIdentity(kA);
    putVec(kB, {0, 0, static_cast<float>(M_PI_2), 0});
    args({kD, kA, kB});
    call(sceVu0RotMatrix);
    // Row 0 is the image of the x axis, (cos, sin). The float quarter turn is not exact, hence the
    // tolerance.
    EXPECT_NEAR(vec(kD)[1], 1.0f, 1e-6f);
    EXPECT_NEAR(vec(kD)[0], 0.0f, 1e-6f);
}

TEST_F(Vu0Test, UnitMatrixAtTheTopOfTheAddressSpaceStopsAndReports) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) {
        // Only 16 bytes are left below 2^32, and the matrix needs 64.
        args({0xFFFFFFF0u});
        call(sceVu0UnitMatrix);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = err.find("sceVu0UnitMatrix: failed to write matrix at 0xfffffff0\n"); at != std::string::npos;
         at = err.find("sceVu0UnitMatrix", at + 1))
        ++lines;
    // Ten calls fail but eight lines are expected: the reports are capped.
    EXPECT_EQ(lines, 8u);
    // A valid address must still work after the failures.
    args({kD});
    call(sceVu0UnitMatrix);
    EXPECT_EQ(vec(kD, 16)[0], 1.0f);
    EXPECT_EQ(vec(kD, 16)[15], 1.0f);
}

TEST_F(Vu0Test, OperandsAtTheEndOfAWindowStayInsideGuestMemory) {
    // A vector 8 bytes before the end of RAM continues at RAM offset 0, byte by byte.
    putVec(0x1FFFFF8, {1, 2});
    putVec(0, {3, 4});
    putVec(kB, {1, 1, 1, 1});
    args({kD, 0x1FFFFF8, kB});
    call(sceVu0AddVector);
    // The lanes read are 1, 2 from the end of RAM and 3, 4 from its start, each plus 1.
    EXPECT_EQ(vec(kD), (std::vector<float>{2, 3, 4, 5}));
    // Bit 30 set: the vector is read whole from RAM offset 0.
    putVec(0, {3, 4, 5, 6});
    args({kD, 0x40001000u, kB});
    call(sceVu0AddVector);
    EXPECT_EQ(vec(kD), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(v0(), 0u);
}

TEST_F(Vu0Test, CameraAndScreenMatrices) {
    putVec(kA, {0, 0, 0, 1});
    putVec(kB, {0, 0, 1, 0});
    putVec(kC, {0, 1, 0, 0});
    args({kD, kA, kB, kC});
    call(sceVu0CameraMatrix);
    // The camera sits at the origin, and negating its position gives -0.0 in the translation row.
    EXPECT_TRUE(sameBits(vec(kD, 16), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.0f, -0.0f, -0.0f, 1}));
    putVec(kB, {0, 0, 1, 1});  // w counts in the length
    call(sceVu0CameraMatrix);
    // The length is sqrt(1 + 1), so the z axis comes out as 1 / sqrt(2), while the x axis below
    // stays at unit length.
    EXPECT_EQ(std::bit_cast<uint32_t>(vec(kD, 16)[10]), std::bit_cast<uint32_t>(1.0f / std::sqrt(2.0f)));
    EXPECT_EQ(vec(kD, 16)[0], 1.0f);

    // View screen: zn == zf gives az = bz = 0; zf comes from the stack word.
    ctx.gpr[reg::sp].w[0] = kE;
    putVec(kE, {100.0f});
    args({kD});
    // Each register holds its own number, so every expected value shows which registers it was
    // made from.
    for (int r = 12; r <= 18; ++r) setF(r, static_cast<float>(r));
    setF(19, 100.0f);
    ctx.gpr[reg::sp].w[0] = kE;
    call(sceVu0ViewScreenMatrix);
    const std::vector<float> m = vec(kD, 16);
    EXPECT_EQ(m[0], 12.0f * 13.0f);
    EXPECT_EQ(m[5], 12.0f * 14.0f);
    EXPECT_EQ(m[8], 15.0f);
    EXPECT_EQ(m[10], 0.0f);  // bz
    EXPECT_EQ(m[14], 0.0f);  // az
}

TEST_F(Vu0Test, LightsAndShadows) {
    putVec(kA, {1, 0, 0, 0});
    putVec(kB, {0, 0, 0, 0});
    putVec(kC, {0, 0, 2, 0});
    args({kD, kA, kB, kC});
    call(sceVu0NormalLightMatrix);
    const std::vector<float> m = vec(kD, 16);
    // Column 1 belongs to the zero light. Its lanes are negated zeros, and a float comparison
    // would accept +0.0 too.
    for (int row = 0; row < 4; ++row) EXPECT_EQ(std::bit_cast<uint32_t>(m[4 * row + 1]), 0x80000000u) << row;
    EXPECT_EQ(m[0], -1.0f);
    // The third light has length 2; it is normalised and negated, giving -1.
    EXPECT_EQ(m[10], -1.0f);
    EXPECT_EQ(m[15], 1.0f);

    // Mode 0 with the light parallel to the plane: signed zeros and w = 1.
    putVec(kA, {1, 0, 0, 0});
    args({kD, kA, 0});
    // The plane normal (0, 1, 0) has a zero dot product with the light (1, 0, 0), which makes them
    // parallel.
    setF(12, 0.0f), setF(13, 1.0f), setF(14, 0.0f);
    call(sceVu0DropShadowMatrix);
    const std::vector<float> s = vec(kD, 16);
    // This comparison accepts either sign of zero.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(s[i], 0.0f) << i;
    EXPECT_EQ(s[15], 1.0f);
}

TEST_F(Vu0Test, ProjectionAndClipping) {
    putIdentity(kA);
    putVec(kB, {1.5f, -2.25f, 8, 2});
    args({kD, kA, kB, 0});
    call(sceVu0RotTransPers);
    // x is 1.5 / 2 * 16 = 12 and y is -2.25 / 2 * 16 = -18; z is 8 / 2 = 4 without the factor of
    // 16, and w stays 2.
    EXPECT_EQ(ints(kD), (std::vector<int32_t>{12, -18, 4, 2}));
    args({kD, kA, kB, 1});
    call(sceVu0RotTransPers);
    // Mode 1 scales z and w by 16 as well: 4 becomes 64 and 2 becomes 32.
    EXPECT_EQ(ints(kD), (std::vector<int32_t>{12, -18, 64, 32}));
    putVec(kB, {1, 2, 3, 0});
    args({kD, kA, kB, 0});
    call(sceVu0RotTransPers);
    // With w = 0 there is nothing to divide by, and all four outputs are 0.
    EXPECT_EQ(ints(kD), (std::vector<int32_t>{0, 0, 0, 0}));
    putInts(kD, {5, 5, 5, 5});
    // The count is -1 as a signed number, so nothing may be written; read as unsigned it would run
    // through about four billion vertices.
    args({kD, kA, kB, 0xFFFFFFFFu, 0});
    call(sceVu0RotTransPersN);
    EXPECT_EQ(ints(kD), (std::vector<int32_t>{5, 5, 5, 5}));

    struct Clip {
        float x, y;
        uint32_t code;
    } clips[] = {{4096, -4096, 0}, {4096.5f, 0, 1}, {-4097, 4097, 6}, {kNaN, kNaN, 0}};
    // The limit of 4096 itself is inside. Bit 1 means x above it, 2 x below -4096, 4 y above, so
    // (-4097, 4097) gives 2 + 4 = 6. NaN fails every comparison and sets no bit.
    for (const Clip& c : clips) {
        putVec(kB, {c.x, c.y, 0, 0});
        args({kB});
        call(sceVu0ClipScreen);
        EXPECT_EQ(v0(), c.code) << c.x << "," << c.y;
    }
    putVec(kA, {5000, 0, 0, 0});
    putVec(kB, {0, -5000, 0, 0});
    putVec(kC, {0, 0, 0, 0});
    args({kA, kB, kC});
    call(sceVu0ClipScreen3);
    // The codes of the three vertices are ORed: 1 for the first's x, 8 for the second's y below
    // -4096.
    EXPECT_EQ(v0(), 9u);

    putVec(kA, {-1, -1, 0, 0});
    putVec(kB, {1, 1, 0, 0});
    putIdentity(kC);
    args({kA, kB, kC, kE, 0});
    call(sceVu0ClipAll);
    EXPECT_EQ(v0(), 1u);  // no vertices
    putVec(kE, {2, 0, 0, 1, 0, 0, 0, 1});
    args({kA, kB, kC, kE, 2});
    call(sceVu0ClipAll);
    // The second vertex, the origin, is inside the box from (-1, -1) to (1, 1), so the set is not
    // clipped.
    EXPECT_EQ(v0(), 0u);
    putVec(kE, {2, 0, 0, 1, 0, -3, 0, 1});
    call(sceVu0ClipAll);
    // Both vertices are now outside, though past different sides (x above, y below), and that is
    // enough for 1.
    EXPECT_EQ(v0(), 1u);
}

}  // namespace
