// The window loop's picture: the 4:3 rectangle, the staging copy, and one frame drawn into a
// headless window and read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "host/host_window.h"
#include "runtime/window_loop.h"
#include "tests/support/child_process.h"

namespace {

TEST(PictureRectangle, IsTheLargestCentred43RectangleThatFits) {
    struct Case {
        int w, h;
        float x, y, dw, dh;
    };
    const Case cases[] = {
        {640, 448, 21.3333f, 0.0f, 597.3333f, 448.0f},  // the start-up window: bars left and right
        {796, 448, 99.3333f, 0.0f, 597.3333f, 448.0f},  // widescreen window
        {640, 600, 0.0f, 60.0f, 640.0f, 480.0f},        // tall window: bars above and below
        {800, 600, 0.0f, 0.0f, 800.0f, 600.0f},         // exactly 4:3
        {1, 1, 0.0f, 0.125f, 1.0f, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        const Rectangle r = pictureRectangle(c.w, c.h);
        EXPECT_NEAR(r.x, c.x, 1e-3);
        EXPECT_NEAR(r.y, c.y, 1e-3);
        EXPECT_NEAR(r.width, c.dw, 1e-3);
        EXPECT_NEAR(r.height, c.dh, 1e-3);
    }
}

std::vector<uint8_t> frame(uint32_t w, uint32_t h) {
    std::vector<uint8_t> p(size_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* px = &p[(size_t{y} * w + x) * 4];
            px[0] = static_cast<uint8_t>(x);
            px[1] = static_cast<uint8_t>(y);
            px[2] = 0x55;
            px[3] = 0x80;
        }
    return p;
}

const uint8_t* stagingAt(const std::vector<uint8_t>& s, size_t x, size_t y) { return &s[(y * 640 + x) * 4]; }

TEST(CopyFrameToStaging, CopiesTheTopLeftPartAndStopsAtTheEndOfShortPixels) {
    std::vector<uint8_t> staging(kStagingBytes, 0xCC);

    copyFrameToStaging(frame(640, 448), 640, 448, staging.data());
    EXPECT_EQ(stagingAt(staging, 639, 447)[0], 639 & 0xFF);
    EXPECT_EQ(stagingAt(staging, 639, 447)[1], 447 & 0xFF);
    EXPECT_EQ(stagingAt(staging, 0, 448)[2], 0);  // rows below stay zero
    EXPECT_EQ(stagingAt(staging, 639, 511)[3], 0);

    // Larger than the texture: only its top-left 640 x 512, rows taken at the frame's pitch.
    copyFrameToStaging(frame(700, 600), 700, 600, staging.data());
    EXPECT_EQ(stagingAt(staging, 639, 0)[0], 639 & 0xFF);
    EXPECT_EQ(stagingAt(staging, 5, 511)[1], 511 & 0xFF);
    EXPECT_EQ(stagingAt(staging, 5, 511)[0], 5);

    // Pixels shorter than w x h: the rows that fit, then nothing.
    std::vector<uint8_t> shortPixels = frame(100, 10);
    shortPixels.resize(100 * 4 * 3 + 10);
    copyFrameToStaging(shortPixels, 100, 10, staging.data());
    EXPECT_EQ(stagingAt(staging, 99, 2)[1], 2);
    EXPECT_EQ(stagingAt(staging, 0, 3)[2], 0);

    copyFrameToStaging({}, 100, 10, staging.data());
    EXPECT_EQ(stagingAt(staging, 0, 0)[2], 0);
}

// Draws a frame of a red top half and a blue bottom half into an 800 x 480 window: the picture
// is 640 x 480 at x = 80 with black bars on both sides.
std::string drawOneFrame() {
    SetConfigFlags(FLAG_WINDOW_HIDDEN);
    InitWindow(800, 480, "window loop test");
    if (!IsWindowReady()) return "no window";
    std::vector<uint8_t> pixels(64 * 48 * 4);
    for (size_t i = 0; i < 64 * 48; ++i) {
        const bool top = i < 64 * 24;
        pixels[i * 4 + 0] = top ? 255 : 0;
        pixels[i * 4 + 2] = top ? 0 : 255;
        pixels[i * 4 + 3] = 255;
    }
    std::vector<uint8_t> staging(kStagingBytes);
    copyFrameToStaging(pixels, 64, 48, staging.data());
    Image blank = GenImageColor(kPictureTextureWidth, kPictureTextureHeight, BLANK);
    Texture2D texture = LoadTextureFromImage(blank);
    UnloadImage(blank);
    UpdateTexture(texture, staging.data());

    BeginDrawing();
    drawPicture(texture, 64, 48);
    std::vector<unsigned char> rgba;
    int w = 0, h = 0;
    const bool read = gvr_host::readScreenPixels(rgba, w, h);
    EndDrawing();
    UnloadTexture(texture);
    CloseWindow();
    if (!read) return "no read-back";
    std::ostringstream out;
    out << w << "x" << h;
    const int points[][2] = {{40, 240}, {400, 100}, {400, 380}, {760, 240}, {85, 10}, {714, 470}};
    for (const auto& p : points) {
        const unsigned char* px = &rgba[(static_cast<size_t>(p[1]) * w + p[0]) * 4];
        out << " " << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
    }
    return out.str();
}

TEST(WindowPicture, OneFrameIsDrawnAt43OnBlackAndReadBack) {
    for (const char* driver : {"offscreen", "dummy"}) {
        SCOPED_TRACE(driver);
        const auto result = testing_support::runInChild({{"SDL_VIDEODRIVER", driver}}, drawOneFrame);
        ASSERT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output,
                  "800x480 0,0,0 255,0,0 0,0,255 0,0,0 255,0,0 0,0,255");
    }
}

}  // namespace
