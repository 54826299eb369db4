// Every exact result in this suite assumes the host's default floating-point mode; a build or a
// process that changed it would make the tables below meaningless, so it is checked first.
#include <gtest/gtest.h>

#include <cfloat>
#include <xmmintrin.h>

#ifdef __FAST_MATH__
#error "the exact float routines must not be built with fast-math"
#endif

namespace {

class FloatingPointMode : public ::testing::Environment {
public:
    void SetUp() override {
        const unsigned csr = _mm_getcsr();
        ASSERT_EQ(csr & 0x6000u, 0u) << "rounding is not to nearest even";
        ASSERT_EQ(csr & 0x8000u, 0u) << "flush-to-zero is on";
        ASSERT_EQ(csr & 0x0040u, 0u) << "denormals-are-zero is on";
        ASSERT_EQ(csr & 0x1F80u, 0x1F80u) << "floating-point exceptions are unmasked";
        ASSERT_EQ(FLT_EVAL_METHOD, 0);
        // A contracted a * b + c would be fused into one rounding: 1 + 2^-23 squared minus
        // 1 + 2^-22 is 2^-46 exactly, but 0 after the product's own rounding.
        volatile float a = 1.0f + 0x1p-23f, c = -(1.0f + 0x1p-22f);
        float r = a * a + c;
        ASSERT_EQ(r, 0.0f) << "a * b + c was contracted";
    }
};

[[maybe_unused]] ::testing::Environment* const kMode =
    ::testing::AddGlobalTestEnvironment(new FloatingPointMode);

}  // namespace
