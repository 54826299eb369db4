/*
 * Checks how images are generated, exported to a file and read back. The pixels written to disk
 * are decoded again, by stb_image or by LoadImage, and compared byte for byte or, for JPEG, within
 * a tolerance. Each test names its files through tempFile, and removes them and unloads its images
 * by hand, so a failed ASSERT, which returns at once, leaves them behind.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "host/raylib.h"
#include "tests/host/stb_image_impl.h"

namespace {

// Per process, so that concurrent test runs do not share files.
std::string tempFile(const char* name) {
    // TempDir ends in a separator, so the name follows directly. Process 1234 and "load.png" give
    // a file called gvr_host_1234_load.png. Tests of one process share the prefix and need
    // different names.
    return ::testing::TempDir() + "gvr_host_" + std::to_string(getpid()) + "_" + name;
}

// A 5 × 3 picture with a different colour and alpha in every pixel.
Image patternImage() {
    // The caller owns the pixels and must pass the image to UnloadImage.
    Image image = GenImageColor(5, 3, BLANK);
    auto* px = static_cast<Color*>(image.data);
    // The factors keep each channel within a byte: the last pixel, i = 14, is (238, 129, 73, 222).
    // As the pixels all differ, swapped rows, columns or channels cannot pass a byte comparison.
    for (int i = 0; i < 15; ++i)
        px[i] = Color{static_cast<unsigned char>(i * 17), static_cast<unsigned char>(255 - i * 9),
                      static_cast<unsigned char>(i * 5 + 3), static_cast<unsigned char>(40 + i * 13)};
    return image;
}

TEST(HostImage, GenImageColorFillsEveryPixel) {
    Image image = GenImageColor(640, 512, Color{0xFF, 0x00, 0xFF, 0xFF});
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 512);
    EXPECT_EQ(image.mipmaps, 1);
    EXPECT_EQ(image.format, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
    const auto* bytes = static_cast<const unsigned char*>(image.data);
    const unsigned char magenta[4] = {0xFF, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bytes, magenta, 4), 0);
    // The last pixel starts at byte 327679 * 4 = 1310716, so this also shows that the buffer is
    // filled to its end.
    EXPECT_EQ(std::memcmp(bytes + (640 * 512 - 1) * 4, magenta, 4), 0);
    UnloadImage(image);

    // A zero or negative side gives an image without data, so there is nothing to unload.
    EXPECT_EQ(GenImageColor(0, 4, WHITE).data, nullptr);
    EXPECT_EQ(GenImageColor(4, -1, WHITE).data, nullptr);
}

TEST(HostImage, ExportedPngDecodesToTheImage) {
    Image image = patternImage();
    const std::string path = tempFile("export.png");
    ASSERT_TRUE(ExportImage(image, path.c_str()));
    int w = 0, h = 0, comp = 0;
    unsigned char* decoded = stbi_load(path.c_str(), &w, &h, &comp, 4);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    // comp is the channel count stored in the file, not the 4 asked for, so this proves that alpha
    // was written and not filled in by the decoder.
    EXPECT_EQ(comp, 4);
    EXPECT_EQ(std::memcmp(decoded, image.data, 5 * 3 * 4), 0);
    stbi_image_free(decoded);
    std::remove(path.c_str());
    UnloadImage(image);
}

TEST(HostImage, ExportChoosesTheFormatByExtension) {
    Image image = GenImageColor(16, 8, Color{200, 100, 50, 255});
    // The upper-case extension shows that the match ignores case.
    const std::string jpg = tempFile("export.JPG");
    ASSERT_TRUE(ExportImage(image, jpg.c_str()));
    std::FILE* f = std::fopen(jpg.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char magic[3] = {};
    ASSERT_EQ(std::fread(magic, 1, 3, f), 3u);
    std::fclose(f);
    EXPECT_EQ(magic[0], 0xFF);  // JPEG start of image
    EXPECT_EQ(magic[1], 0xD8);
    int w = 0, h = 0, comp = 0;
    unsigned char* decoded = stbi_load(jpg.c_str(), &w, &h, &comp, 3);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    // JPEG is lossy even for a flat colour, hence the margin of 8.
    EXPECT_NEAR(decoded[0], 200, 8);
    EXPECT_NEAR(decoded[1], 100, 8);
    EXPECT_NEAR(decoded[2], 50, 8);
    stbi_image_free(decoded);
    std::remove(jpg.c_str());

    EXPECT_FALSE(ExportImage(image, tempFile("export.bmp").c_str()));
    EXPECT_FALSE(ExportImage(image, tempFile("noextension").c_str()));
    EXPECT_FALSE(ExportImage(image, "/nonexistent-folder/x.png"));
    EXPECT_FALSE(ExportImage(Image{nullptr, 16, 8, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8},
                             tempFile("null.png").c_str()));
    UnloadImage(image);
}

}  // namespace

namespace {

TEST(HostImage, LoadImageReadsAFileBackAsRgba) {
    Image image = patternImage();
    const std::string path = tempFile("load.png");
    ASSERT_TRUE(ExportImage(image, path.c_str()));
    Image loaded = LoadImage(path.c_str());
    ASSERT_NE(loaded.data, nullptr);
    EXPECT_EQ(loaded.width, 5);
    EXPECT_EQ(loaded.height, 3);
    EXPECT_EQ(loaded.format, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
    EXPECT_EQ(std::memcmp(loaded.data, image.data, 5 * 3 * 4), 0);
    UnloadImage(loaded);
    // Removed before the checks below, which use the same path as their missing file.
    std::remove(path.c_str());
    UnloadImage(image);

    // Missing or not an image: no data, no failure.
    EXPECT_EQ(LoadImage(path.c_str()).data, nullptr);
    EXPECT_EQ(LoadImage(nullptr).data, nullptr);
    const std::string junk = tempFile("junk.png");
    if (FILE* f = std::fopen(junk.c_str(), "wb")) {
        std::fputs("not a picture", f);
        std::fclose(f);
    }
    // The name ends in .png, so it is the content that is refused. Had the file not been created,
    // the result would be the same.
    EXPECT_EQ(LoadImage(junk.c_str()).data, nullptr);
    std::remove(junk.c_str());
}

}  // namespace
