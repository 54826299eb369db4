// A translated guest program that sets the video mode, double-buffers two frames, uploads a
// texture and waits for vsync through the graphics-library handlers runs headless: the last
// picture its window showed holds the second frame's clear colour and the texture, and its
// vsync callback ran.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <filesystem>

#include "tests/support/host_folder.h"
#include "tests/support/run_program.h"

namespace {

TEST(GfxProgram, TheShownFrameHoldsTheClearAndTheTexture) {
    const gvr_test::WorkFolder dir;
    const auto r = testing_support::runProgram(
        GVR_GFX_LIB_PATH, {dir.copy(GVR_GFX_LIB_ELF), "", "20"},
        {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}, {"GVR_FOTO", "shot"}, {"GVR_FOTO_OGNI", "0.3"}},
        dir, 60);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
#ifdef GVR_TSAN
    // The run above is checked for races (a report fails its exit code); its pictures are not:
    // under ThreadSanitizer a turn of the window loop (software OpenGL through the sanitizer's
    // interceptors) outlasts the program, so the last shot is of an early frame.
    GTEST_SKIP() << "pictures are not compared under ThreadSanitizer: the window loop's shots lag the program";
#endif
    EXPECT_NE(r.out.find("vsync callback ran"), std::string::npos) << r.out;
    std::filesystem::path png;
    for (int n = 1; n < 100; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "shot_%02d.png", n);
        if (!std::filesystem::exists(dir / name)) break;
        png = dir / name;
    }
    ASSERT_FALSE(png.empty()) << r.out;
    int w = 0, h = 0, channels = 0;
    stbi_uc* picture = stbi_load(png.c_str(), &w, &h, &channels, 4);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 448);
    auto at = [&](int x, int y) {
        const stbi_uc* p = picture + (size_t(y) * w + x) * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    EXPECT_EQ(at(5, 5), 0xFFFF0000u);      // the second frame's clear (blue)
    EXPECT_EQ(at(600, 400), 0xFFFF0000u);
    EXPECT_EQ(at(110, 130), 0xFF402828u);  // texture texel (10, 10)
    EXPECT_EQ(at(163, 183), 0xFF40FCFCu);  // texture texel (63, 63)
    EXPECT_EQ(at(164, 184), 0xFFFF0000u);  // just outside the texture
    stbi_image_free(picture);
}

}  // namespace
