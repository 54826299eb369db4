// The state dump: nothing before the runtime is published, the header and lines after.
#include <gtest/gtest.h>

#include "capture_fd.h"
#include "runtime/ps2_runtime.h"
#include "runtime/state_dump.h"

namespace {

// Captures file descriptor 1 while dumpRuntimeState runs and compares the text. The dump takes no
// runtime argument: it finds one through a process-wide pointer set by publishRuntimeInstance, so
// this test withdraws first to be independent of test order.
TEST(StateDump, PrintsNothingUntilARuntimeIsPublished) {
    withdrawRuntimeInstance();
    EXPECT_EQ(captureFd(1, [] { dumpRuntimeState(10); }), "");
}

TEST(StateDump, AFreshRuntimeShowsTheHeaderThenTheGraphicsAndIopLines) {
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory.initialize());
    runtime.memory.gsRegs.pmode = 0x1234;
    runtime.memory.dmaStartCount = 7;
    publishRuntimeInstance(&runtime);
    const std::string out = captureFd(1, [] { dumpRuntimeState(-1); });
    // Withdrawn before the checks, because the published pointer refers to a local object that
    // dies with this test.
    withdrawRuntimeInstance();
    // rfind with position 0 matches at the start only, making this a prefix test; later register
    // values stay free.
    EXPECT_EQ(out.rfind("\n[gvr] === stato a -1 s: ciclo EE 0, thread in corsa 0 ===\n"
                        "[gvr] grafica: DMA avviati 7, copie GIF 0, scritture GS 0, scritture VIF 0\n"
                        "[gvr] GS registri: pmode=0x1234 smode2=0x0",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("\n[gvr] IOP: cicli "), std::string::npos) << out;
}

TEST(StateDump, NamesOutsideTheTablesPrintAQuestionMark) {
    EXPECT_STREQ(dumpThreadStateName(0), "in corsa");
    EXPECT_STREQ(dumpThreadStateName(5), "dormiente");
    EXPECT_STREQ(dumpThreadStateName(9), "?");
    EXPECT_STREQ(dumpWaitKindName(4), "vsync");
    EXPECT_STREQ(dumpWaitKindName(6), "mpeg");
    // 6 is the last named wait kind, so 7 tests the table's edge.
    EXPECT_STREQ(dumpWaitKindName(7), "?");
}

}  // namespace
