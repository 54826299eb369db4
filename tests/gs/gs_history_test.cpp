// GS history ring, panel snapshot and draw statistics.
#include <gtest/gtest.h>

#include "recording_backend.h"
#include "runtime/ps2_memory.h"
#include "tests/support/host_folder.h"
#include "tests/support/run_program.h"

#include <filesystem>

namespace {

// Writes registers to a GsState with a recording back end and checks what its debug views report:
// the history ring, the decoded snapshot and the draw statistics. The ring starts paused, so a
// test that expects entries calls setHistoryPaused(0) before its writes. The statistics depend on
// an environment switch and run in a child process, which the last test starts.
TEST(GsHistory, NothingIsRecordedUntilUnpaused) {
    BackendLog log;
    auto gs = recordingGs(log);
    for (int i = 0; i < 10; ++i) gs->writeRegister(0x4C, i);
    EXPECT_TRUE(gs->copyHistory().empty());
    gs->setHistoryPaused(0);
    gs->writeRegister(0x46, 1);  // COLCLAMP: not kept
    gs->writeRegister(0x4C, 0x80);
    const auto h = gs->copyHistory();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].kind, kHistoryRegister);
    EXPECT_EQ(h[0].address, 0x4C);
    EXPECT_EQ(h[0].fbp, 0x80u);  // the state after the write
}

TEST(GsHistory, TheRingKeepsTheLast512InOrder) {
    BackendLog log;
    auto gs = recordingGs(log);
    gs->setHistoryPaused(0);
    for (int i = 0; i < 600; ++i) gs->writeRegister(0x4C, i);
    const auto h = gs->copyHistory();
    ASSERT_EQ(h.size(), 512u);
    // Sequence numbers start at 1 and go on when old entries are overwritten: of 600 writes the
    // last 512 remain, from 600 - 512 + 1 = 89.
    EXPECT_EQ(h.front().sequence, 89u);
    EXPECT_EQ(h.back().sequence, 600u);
    gs->clearHistory();
    EXPECT_TRUE(gs->copyHistory().empty());
}

TEST(GsHistory, FrameIndexCountsVblankChangesBetweenEntries) {
    BackendLog log;
    auto gs = recordingGs(log);
    GsPrivilegedBlock block;
    // Starting at 7 shows that frameIndex counts changes from the first entry, while frameId is
    // the counter value itself.
    block.vblankCount = 7;
    gs->attach(nullptr, 0, &block);
    gs->setHistoryPaused(0);
    gs->writeRegister(0x4C, 1);
    gs->writeRegister(0x4C, 2);
    // The count is read through the attached pointer when an entry is made, so changing the block
    // is enough.
    block.vblankCount = 8;
    gs->writeRegister(0x4C, 3);
    const auto h = gs->copyHistory();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].frameIndex, 0u);
    EXPECT_EQ(h[1].frameIndex, 0u);
    EXPECT_EQ(h[2].frameIndex, 1u);
    EXPECT_EQ(h[2].frameId, 8u);
}

TEST(GsHistory, DrawEntriesCarryTheVertexBounds) {
    BackendLog log;
    auto gs = recordingGs(log);
    gs->setHistoryPaused(0);
    gs->writeRegister(0x00, 6);
    // Coordinates are 12.4 fixed point, so 10 * 16 is reported as 10.0.
    gs->writeRegister(0x05, (10 * 16) | uint64_t{20 * 16} << 16);
    gs->writeRegister(0x05, (100 * 16) | uint64_t{80 * 16} << 16);
    const auto h = gs->copyHistory();
    // The second vertex completes the sprite, and its draw is the newest entry in the ring.
    ASSERT_EQ(h.back().kind, kHistoryDraw);
    EXPECT_EQ(h.back().xMin, 10.0f);
    EXPECT_EQ(h.back().xMax, 100.0f);
    EXPECT_EQ(h.back().yMin, 20.0f);
    EXPECT_EQ(h.back().yMax, 80.0f);
}

TEST(GsHistory, SnapshotShowsTheDecodedState) {
    BackendLog log;
    auto gs = recordingGs(log);
    // 0x4D is FRAME_2, so the value appears in contexts[1].
    gs->writeRegister(0x4D, 0x55);
    gs->writeRegister(0x3B, 0x12);
    const GsDebugSnapshot s = gs->debugSnapshot();
    EXPECT_EQ(s.contexts[1].fbp, 0x55u);
    EXPECT_EQ(s.ta0, 0x12);
    // No display frame has been captured yet.
    EXPECT_EQ(s.latestFrameValid, 0);
}

// GVR_GSDISEGNI is read once per process: the statistics run in a child process of this test
// binary (the child case skips itself without the switch).
TEST(GsHistoryChild, DrawStatisticsAreKeptPerFrameBuffer) {
    if (std::getenv("GVR_GSDISEGNI") == nullptr) GTEST_SKIP() << "runs as the child of DrawStatisticsSwitch";
    BackendLog log;
    auto gs = recordingGs(log);
    testing::internal::CaptureStdout();
    // Before the first draw the report must print nothing.
    reportGsDrawStats();
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("GS disegni"), std::string::npos);
    gs->writeRegister(0x4C, 0x20 | uint64_t{2} << 24);
    gs->writeRegister(0x00, 6);
    gs->writeRegister(0x05, 0);
    // X is 5.0 and Y is 0, which puts the right edge x1 of the statistics at 5.
    gs->writeRegister(0x05, 16 * 5);
    const auto stats = copyGsDrawStats();
    // The key is FBP << 8 | PSM, here 0x2002, so one buffer drawn in two formats has two entries.
    const auto it = stats.find(0x20 << 8 | 2);
    ASSERT_NE(it, stats.end());
    EXPECT_EQ(it->second.count, 1u);
    EXPECT_EQ(it->second.x1, 5);
    testing::internal::CaptureStdout();
    reportGsDrawStats();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[gvr] GS disegni fbp=0x20 psm=0x2: 1,"), std::string::npos);
}

TEST(GsHistory, DrawStatisticsSwitch) {
    const gvr_test::WorkFolder dir("gs_stats");
    const auto r = testing_support::runProgram("/proc/self/exe", {"--gtest_filter=GsHistoryChild.*"},
                                               {{"GVR_GSDISEGNI", "1"}}, dir, 60);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // A child that skipped its case would exit with 0 too, hence the check for one passed test.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
