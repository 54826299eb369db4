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
