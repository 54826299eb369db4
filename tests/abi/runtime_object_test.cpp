// The runtime object: its state after construction, the stop request and the panel hooks.
#include "abi_fixture.h"
#include "kernel/ee_scheduler.h"

namespace {

TEST(RuntimeObject, FreshRuntime) {
    PS2Runtime runtime;
    const R5900Context& c = runtime.mainContext;
    EXPECT_EQ(c.pc, 0u);
    EXPECT_EQ(c.cop0Status, 0x10001u);
    EXPECT_EQ(c.cop0PRId, 0x2E20u);
    EXPECT_EQ(c.cop0Random, 47u);
    // VU register vf0 is the constant (0, 0, 0, 1), so w has to be 1 before any guest code runs.
    EXPECT_EQ(c.vf[0].w, 1.0f);
    EXPECT_EQ(c.vf[0].x, 0.0f);
    EXPECT_EQ(c.vu0Q, 1.0f);
    EXPECT_EQ(c.vu0R.z, 1.0f);
    EXPECT_FALSE(runtime.heapReady);
    // The default layout can be read before the heap is set up. The heap range ends at 0x1F00000,
    // exactly where the stack area begins, and the stack area runs to 0x2000000, the 32 MB mark.
    EXPECT_EQ(runtime.guestHeapBase(), 0x100000u);
    EXPECT_EQ(runtime.heapEnd, 0x1F00000u);
    EXPECT_EQ(runtime.stackAreaLow, 0x1F00000u);
    EXPECT_EQ(runtime.stackAreaTop, 0x2000000u);
    EXPECT_EQ(getMissingTargetPolicy(&runtime), 1u);
    EXPECT_NE(runtime.scheduler(), nullptr);
    EXPECT_NE(runtime.iop, nullptr);
    EXPECT_EQ(runtime.panelHooks.shutdown, nullptr);
    EXPECT_FALSE(isStopRequested(&runtime));
}

TEST(RuntimeObject, StopRequestPrintsOnceAndAsksTheSchedulerEveryTime) {
    PS2Runtime runtime;
    runtime.lastGuestPc = 0x100abc;
    runtime.lastGuestRa = 0x100020;
    testing::internal::CaptureStdout();
    runtime.requestStop();
    runtime.requestStop();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "[gvr] PS2Runtime::requestStop pc=0x100abc ra=0x100020\n";
    ASSERT_NE(out.find(line), std::string::npos);
    // The first and last match are at the same position only if the line was printed once,
    // although the stop was requested twice.
    EXPECT_EQ(out.find(line), out.rfind(line));
    EXPECT_TRUE(isStopRequested(&runtime));
    EXPECT_TRUE(runtime.scheduler()->stopRequested());
}

TEST(RuntimeObject, PostedStopEventReachesTheScheduler) {
    PS2Runtime runtime;
    EePostedEvent stop;
    stop.kind = ee_event::kStop;
    testing::internal::CaptureStdout();
    // Output is captured only to keep it out of the test log; the captured text is dropped.
    runtime.postSchedulerEvent(stop);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(runtime.scheduler()->stopRequested());
    EXPECT_FALSE(isStopRequested(&runtime));  // the runtime's own flag is the stop request's
}

// These counters are shared by the whole file and not reset, so the expected count of 1 holds only
// while a single test uses the hook.
int shutdownCalls = 0;
void* shutdownUser = nullptr;
void countShutdown(PS2Runtime*, void* user) {
    ++shutdownCalls;
    shutdownUser = user;
}

TEST(RuntimeObject, ReplacingHooksShutsAnInitialisedPanelDownOnce) {
    PS2Runtime runtime;
    int first = 0, second = 0;
    runtime.setPanelHooks(nullptr, nullptr, countShutdown, &first);
    // The flag is set by hand to stand for a panel that has started. The earlier call ran with the
    // flag clear and so shut nothing down.
    runtime.panelHooks.initialised = 1;
    runtime.setPanelHooks(nullptr, nullptr, countShutdown, &second);
    EXPECT_EQ(shutdownCalls, 1);
    // The outgoing hook must get the user pointer it was registered with, not the one that
    // replaces it.
    EXPECT_EQ(shutdownUser, &first);
    // countShutdown is still installed here with &second, yet the count stays at 1: the previous
    // replacement must have left the panel marked as not initialised.
    runtime.setPanelHooks(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(shutdownCalls, 1);
    EXPECT_EQ(runtime.panelHooks.user, nullptr);
}

}  // namespace
