// A translated guest program that draws runs headless: the picture its window showed (the
// screenshot of the window loop) equals the GS display read-back of the local memory saved
// with it, and holds what the program drew.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/display_readback.h"
#include "tests/support/host_folder.h"
#include "tests/support/run_program.h"

namespace {

TEST(GsProgram, TheWindowShowsTheGsPicture) {
    const gvr_test::WorkFolder dir;
    const auto r = testing_support::runProgram(
        GVR_GS_DRAW_PATH, {dir.copy(GVR_GS_DRAW_ELF), "", "20"},
        {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}, {"GVR_FOTO", "shot"},
         {"GVR_FOTO_OGNI", "0.3"}, {"GVR_FOTO_VRAM", "1"}},
        dir, 60);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
#ifdef GVR_TSAN
    // The run above is checked for races (a report fails its exit code); its pictures are not:
    // under ThreadSanitizer a turn of the window loop (software OpenGL through the sanitizer's
    // interceptors) outlasts the program, so the last shot is of an early frame.
    GTEST_SKIP() << "pictures are not compared under ThreadSanitizer: the window loop's shots lag the program";
#endif
    std::filesystem::path png, vram;
    for (int n = 1; n < 100; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "shot_%02d", n);
        if (!std::filesystem::exists(dir / (std::string(name) + ".png"))) break;
        png = dir / (std::string(name) + ".png");
        vram = dir / (std::string(name) + ".vram");
    }
    ASSERT_FALSE(png.empty()) << r.out;
    int w = 0, h = 0, channels = 0;
    stbi_uc* picture = stbi_load(png.c_str(), &w, &h, &channels, 4);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 448);

    std::ifstream in(vram, std::ios::binary);
    std::vector<uint8_t> memory((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(memory.size(), kGsMemoryBytes);
    const DisplayFrame frame = testing_support::readDisplay640x448(memory, 10 << 9);
    ASSERT_EQ(frame.width, 640u);
    ASSERT_EQ(frame.height, 448u);
    EXPECT_EQ(testing_support::differingRows(picture, frame), 0);
    auto at = [&](int x, int y) {
        const stbi_uc* p = picture + (size_t(y) * w + x) * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    EXPECT_EQ(at(5, 5), 0xFF202020u);
    EXPECT_EQ(at(100, 80), 0xFF0000FFu);
    EXPECT_EQ(at(300, 200), 0xFF00FF00u);
    EXPECT_EQ(at(500, 300), 0xFFFF0000u);
    // Inside the Gouraud triangle: a mix of its three colours, none of them pure.
    const uint32_t mix = at(190, 380);
    EXPECT_NE(mix, 0xFF202020u);
    EXPECT_NE(mix & 0xFF, 0u);
    EXPECT_NE((mix >> 8) & 0xFF, 0u);
    EXPECT_NE((mix >> 16) & 0xFF, 0u);
    stbi_image_free(picture);
}

// With a renderer library beside the executable and a settings file asking for it (its own
// window), the program's GIF stream, register writes and vsyncs reach the library, and the
// wireframe switch finds it available.
TEST(GsProgram, AStandInRendererBesideTheExecutableReceivesTheGifStream) {
    namespace fs = std::filesystem;
    const gvr_test::WorkFolder dir;
    fs::copy_file(GVR_GS_DRAW_PATH, dir / "gvr_gs_draw");
    fs::permissions(dir / "gvr_gs_draw", fs::perms::owner_all, fs::perm_options::add);
    fs::copy_file(GVR_STAND_IN_GS, dir / "gvr-gs.so");
    std::ofstream(dir / "gpu") << "1 1 0\n";
    const std::string record = (dir / "record.txt").string();
    const auto r = testing_support::runProgram(
        (dir / "gvr_gs_draw").c_str(), {dir.copy(GVR_GS_DRAW_ELF), "", "5"},
        {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}, {"GVR_TEST_GS_RECORD", record.c_str()},
         {"GVRGS_WIREFRAME", "1"}, {"GVR_GRAPHICS", nullptr}, {"GVR_GPU", nullptr}},
        dir, 60);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("[gpu] gvr-gs.so loaded, upscale 1.0 renderer 1"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("[gvr] wireframe: available (F7)"), std::string::npos) << r.out;
    std::ifstream in(record);
    const std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(recorded.rfind("open parent=0 upscale*10=10\n", 0), 0u) << recorded;
    EXPECT_NE(recorded.find("\ngif "), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("\nvsync field=1"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("\nclose 1\n"), std::string::npos) << recorded;  // closed on the way out
}

}  // namespace
