// Guest call depth is host stack depth: a deep guest call chain through the dispatcher runs on
// a host thread with GameThread's stack size.
#include <cstdio>

#include "abi_fixture.h"

namespace {

constexpr uint32_t kChain = 0x200000;
constexpr uint32_t kChainReturn = kChain + 0x10;  // the return point after its JAL
ScriptedScheduler neverYields;
uint32_t levelsLeft = 0;
uintptr_t deepestFrame = 0;

// One guest function that calls itself until the chain is deep enough, saving ra as guest
// code keeps it in its stack frame.
void chainLevel(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t savedRa = ctx->gpr[reg::ra].w[0];
    volatile uint8_t frameMark = 0;
    deepestFrame = reinterpret_cast<uintptr_t>(&frameMark);
    if (--levelsLeft > 0) {
        ctx->gpr[reg::ra].w[0] = kChainReturn;
        if (!dispatchIndirectBranchWith(&neverYields, runtime, rdram, ctx, kChain,
                                        kChainReturn - 8, kChainReturn, branch_kind::DirectCall,
                                        "JAL")) {
            return;
        }
    }
    ctx->pc = savedRa;
}

using CallDepthTest = AbiTest;

TEST_F(CallDepthTest, GameThreadStackHoldsADeepGuestCallChain) {
#ifdef GVR_TSAN
    GTEST_SKIP() << "a 200,000-level call chain exceeds ThreadSanitizer's stack-frame limit";
#endif
    bind(kChain, chainLevel);
    constexpr uint32_t kLevels = 200000;
    bool returned = false;
    uintptr_t top = 0;
    runOnHostThreadWithStack(kGameThreadStackBytes, [&] {
        volatile uint8_t topMark = 0;
        top = reinterpret_cast<uintptr_t>(&topMark);
        levelsLeft = kLevels;
        ctx->gpr[reg::ra].w[0] = 0x100008;
        returned = dispatchIndirectBranchWith(&neverYields, runtime.get(), rdram, ctx, kChain,
                                              0x100000, 0x100008, branch_kind::DirectCall, "JAL");
    });
    EXPECT_TRUE(returned);
    EXPECT_EQ(ctx->pc, 0x100008u);
    const double bytesPerLevel = static_cast<double>(top - deepestFrame) / kLevels;
    std::printf("host stack per guest call level: %.0f bytes; GameThread stack: %zu MiB\n",
                bytesPerLevel, kGameThreadStackBytes >> 20);
    EXPECT_LT(bytesPerLevel * kLevels, static_cast<double>(kGameThreadStackBytes));
}

TEST(HostThreadWithStack, RethrowsWhatTheBodyThrows) {
    EXPECT_THROW(runOnHostThreadWithStack(1 << 20, [] { throw std::runtime_error("x"); }),
                 std::runtime_error);
}

}  // namespace
