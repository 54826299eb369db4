// F9 through the host window's key state: held over many frames it asks for one report, and a
// press while a report is pending asks for none.
#include <SDL2/SDL.h>

#include "host/raylib.h"
#include "tests/black_box/fixture.h"
#include "tests/support/sdl_keys.h"

using namespace bb_test;

namespace {

void pushF9(bool down) { test_sdl::pushKey(SDL_SCANCODE_F9, down); }

}  // namespace

TEST_F(BlackBoxTest, F9AsksForOneReportPerPress) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SetConfigFlags(FLAG_WINDOW_HIDDEN);
    InitWindow(64, 48, "black box keys");
    ASSERT_TRUE(IsWindowReady());
    start(smallConfig());
    s().blackBoxOn.store(1);
    auto presentFrames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            BeginDrawing();
            EndDrawing();
            blackBoxCaptureFrame(nullptr, 0, 0);
        }
    };
    pushF9(true);
    presentFrames(1);
    black_box::ReportRequest r;
    ASSERT_TRUE(takeRequest(r));  // the report is written while F9 stays down
    EXPECT_STREQ(r.reason, "key");
    EXPECT_EQ(r.images, 25u);
    presentFrames(10);
    EXPECT_FALSE(s().requestPending.load());
    pushF9(false);
    presentFrames(1);
    requestBlackBoxReport("freeze", 50);  // pending while F9 is pressed again
    pushF9(true);
    presentFrames(2);
    ASSERT_TRUE(takeRequest(r));
    EXPECT_STREQ(r.reason, "freeze");
    EXPECT_EQ(s().reportsRequested.load(), 2u);
    CloseWindow();
    unsetenv("SDL_VIDEODRIVER");
}

// F9 counts when it is down at a captured frame or went down since the previous one: a tap whose
// press and release fall within one window frame, or between two captured frames of a slow game
// (window frames without a capture), asks for one report; a key held over many frames for one.
TEST_F(BlackBoxTest, F9TapsShorterThanAFrameAskOncePerPress) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SetConfigFlags(FLAG_WINDOW_HIDDEN);
    InitWindow(64, 48, "black box taps");
    ASSERT_TRUE(IsWindowReady());
    start(smallConfig());
    s().blackBoxOn.store(1);
    auto windowFrame = [] {
        BeginDrawing();
        EndDrawing();
    };
    // Each step: F9 down and up, window frames with no capture, then captured frames; the
    // reports asked for by the step.
    struct Step {
        const char* what;
        bool down, up;
        int framesBetween, captures;
        uint64_t reports;
        bool upAndDownAgain = false;  // released and pressed again before the frames
    } steps[] = {
        {"a tap within one frame", true, true, 0, 3, 1},
        {"a tap between two captures", true, false, 1, 0, 0},
        {"... released before the next capture", false, true, 2, 2, 1},
        {"a press held over frames", true, false, 0, 5, 1},
        {"... held on", false, false, 3, 5, 0},
        {"... released", false, true, 0, 2, 0},
        {"a press held again", true, false, 0, 2, 1},
        {"... released and pressed again within one frame", false, false, 0, 2, 1, true},
        {"... released at last", false, true, 0, 2, 0},
    };
    for (const Step& step : steps) {
        const uint64_t before = s().reportsRequested.load();
        if (step.down) pushF9(true);
        if (step.upAndDownAgain) {
            pushF9(false);
            pushF9(true);
        }
        if (step.up && step.framesBetween == 0) pushF9(false);
        for (int i = 0; i < step.framesBetween; ++i) {
            windowFrame();
            if (step.up && i == 0) pushF9(false);
        }
        for (int i = 0; i < step.captures; ++i) {
            windowFrame();
            blackBoxCaptureFrame(nullptr, 0, 0);
            black_box::ReportRequest r;
            if (takeRequest(r)) EXPECT_STREQ(r.reason, "key") << step.what;
        }
        EXPECT_EQ(s().reportsRequested.load() - before, step.reports) << step.what;
    }
    CloseWindow();
    unsetenv("SDL_VIDEODRIVER");
}
