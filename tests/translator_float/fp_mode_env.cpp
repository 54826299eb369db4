// The translated float routines give the console's bits only in the host's default floating-point
// mode; the mode is checked before any test runs.
#include <gtest/gtest.h>

#include <cfloat>
#include <xmmintrin.h>

namespace {

class FloatingPointMode : public ::testing::Environment {
public:
    void SetUp() override {
        const unsigned csr = _mm_getcsr();
        ASSERT_EQ(csr & 0x6000u, 0u) << "rounding is not to nearest even";
        ASSERT_EQ(csr & 0x8040u, 0u) << "flush-to-zero or denormals-are-zero is on";
        ASSERT_EQ(csr & 0x1F80u, 0x1F80u) << "floating-point exceptions are unmasked";
        ASSERT_EQ(FLT_EVAL_METHOD, 0);
    }
};

[[maybe_unused]] ::testing::Environment* const kMode =
    ::testing::AddGlobalTestEnvironment(new FloatingPointMode);

}  // namespace
