// The VAG decoder: header rules, block framing, filters and shifts, and a comparison with an
// independent decoder (FFmpeg's adpcm_psx) on images made by the test encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "audio/vag_decoder.h"
#include "tests/support/adpcm_encoder.h"

namespace {

using namespace testing_support;

std::vector<int16_t> referenceDecode(const std::vector<uint8_t>& image, AdpcmRule rule) {
    AdpcmHistory h;
    std::vector<int16_t> out;
    for (size_t off = 48; off + 16 <= image.size(); off += 16) {
        AdpcmBlock b;
        std::copy(image.begin() + static_cast<std::ptrdiff_t>(off), image.begin() + static_cast<std::ptrdiff_t>(off + 16),
                  b.begin());
        const auto samples = adpcmDecodeBlock(b, h, rule);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    return out;
}

// A sine with a rising amplitude through blocks of every filter 0-4 and shift 0-12.
std::vector<uint8_t> sineImage(uint32_t rate, int blocks) {
    std::vector<AdpcmBlock> list;
    AdpcmHistory h;
    for (int b = 0; b < blocks; ++b) {
        int16_t pcm[28];
        for (int i = 0; i < 28; ++i)
            pcm[i] = static_cast<int16_t>((2000 + 300 * b) * std::sin((b * 28 + i) * 0.07));
        list.push_back(adpcmEncodeBlock(pcm, b % 5, (b * 7) % 13, b == blocks - 1 ? adpcm_flag::kEnd : 0, h,
                                        AdpcmRule::VagFile));
    }
    return makeVagImage(list, rate);
}

std::vector<int16_t> decodeWithFfmpeg(const std::vector<uint8_t>& image) {
    char vagPath[] = "/tmp/gvr_vag_XXXXXX";
    const int fd = mkstemp(vagPath);
    if (fd < 0) return {};
    (void)!write(fd, image.data(), image.size());
    close(fd);
    const std::string rawPath = std::string(vagPath) + ".raw";
    const std::string cmd = std::string("ffmpeg -v error -y -f vag -i ") + vagPath +
                            " -f s16le -acodec pcm_s16le " + rawPath + " 2>/dev/null";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(rawPath, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(vagPath);
    unlink(rawPath.c_str());
    if (rc != 0) return {};
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return pcm;
}

TEST(VagDecoder, MatchesFfmpegWhoseOnlyDifferenceIsTheRoundingTerm) {
    const std::vector<uint8_t> image = sineImage(22050, 60);
    const std::vector<int16_t> ffmpeg = decodeWithFfmpeg(image);
    ASSERT_EQ(ffmpeg.size(), 60u * 28) << "ffmpeg did not decode the image";
    // FFmpeg agrees with the test decoder on framing, nibble order, shifts and filters; it
    // leaves out the +32 of the prediction, which the console's decoder has.
    EXPECT_EQ(ffmpeg, referenceDecode(image, AdpcmRule::FfmpegPsx));

    std::vector<int16_t> pcm;
    uint32_t rate = 44100;
    ASSERT_TRUE(decodeVag(image.data(), static_cast<uint32_t>(image.size()), pcm, rate));
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(pcm, referenceDecode(image, AdpcmRule::VagFile));
    EXPECT_NE(pcm, ffmpeg);  // the rounding term shows
}

TEST(VagDecoder, WithoutPredictionItIsFfmpegsPcmExactly) {
    std::vector<AdpcmBlock> list;
    AdpcmHistory h;
    for (int shift = 0; shift <= 12; ++shift) {
        int16_t pcm[28];
        for (int i = 0; i < 28; ++i) pcm[i] = static_cast<int16_t>(((i * 37 + shift * 11) % 16 - 8) << (12 - shift));
        list.push_back(adpcmEncodeBlock(pcm, 0, shift, 0, h, AdpcmRule::VagFile));
    }
    auto image = makeVagImage(list, 32000);
    std::vector<int16_t> pcm;
    uint32_t rate = 1;
    ASSERT_TRUE(decodeVag(image.data(), static_cast<uint32_t>(image.size()), pcm, rate));
    EXPECT_EQ(pcm, decodeWithFfmpeg(image));
    image[17] = image[18] = image[19] = 0;  // a rate field of 0
    ASSERT_TRUE(decodeVag(image.data(), static_cast<uint32_t>(image.size()), pcm, rate));
    EXPECT_EQ(rate, 44100u);
}

TEST(VagDecoder, RefusesWhatIsNotAVagAndLeavesTheOutputsAlone) {
    std::vector<uint8_t> image = sineImage(8000, 1);
    std::vector<int16_t> pcm{7};
    uint32_t rate = 123;
    EXPECT_FALSE(decodeVag(nullptr, 100, pcm, rate));
    EXPECT_FALSE(decodeVag(image.data(), 47, pcm, rate));
    image[0] = 'X';
    EXPECT_FALSE(decodeVag(image.data(), static_cast<uint32_t>(image.size()), pcm, rate));
    EXPECT_EQ(pcm, std::vector<int16_t>{7});
    EXPECT_EQ(rate, 123u);
    // The byte-reversed magic is accepted, the fields still big-endian.
    std::copy_n("pGAV", 4, image.begin());
    EXPECT_TRUE(decodeVag(image.data(), static_cast<uint32_t>(image.size()), pcm, rate));
    EXPECT_EQ(rate, 8000u);
    EXPECT_EQ(pcm.size(), 28u);
}

TEST(VagDecoder, TheDataSizeNeverReachesPastTheImage) {
    const auto blocks3 = sineImage(8000, 3);
    struct Case {
        int64_t dataSize;
        size_t imageBytes;
        size_t samples;
    } cases[] = {
        {0, blocks3.size(), 0},       {1, blocks3.size(), 28},      {16, blocks3.size(), 28},
        {17, blocks3.size(), 56},     {48, 63, 0},                  {1000, blocks3.size(), 84},
        {0xFFFFFFF0, blocks3.size(), 84},  // a huge header count: only what the image holds
        {0xFFFFFFF1, blocks3.size(), 0},   // wraps to 0 blocks in 32 bits
        {48, 48 + 16 + 15, 28},            // a partial block is left out
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = blocks3;
        for (int i = 0; i < 4; ++i) image[12 + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.dataSize) >> (24 - 8 * i));
        image.resize(c.imageBytes);
        std::vector<int16_t> pcm{1, 2, 3};
        uint32_t rate = 0;
        ASSERT_TRUE(decodeVag(image.data(), static_cast<uint32_t>(image.size()), pcm, rate)) << c.dataSize;
        EXPECT_EQ(pcm.size(), c.samples) << c.dataSize;
        EXPECT_LE(pcm.capacity(), 84u + 28u) << "reserved from the header: " << c.dataSize;
    }
}

TEST(VagDecoder, ShiftsFiltersAndTheTruncatingDivision) {
    auto decodeOne = [](std::vector<AdpcmBlock> blocks) {
        const auto image = makeVagImage(blocks, 44100);
        std::vector<int16_t> pcm;
        uint32_t rate = 0;
        decodeVag(image.data(), static_cast<uint32_t>(image.size()), pcm, rate);
        return pcm;
    };
    std::array<int, 28> ones{};
    ones.fill(1);
    // Shifts 13-15 decode as 9; filters 5-7 add no prediction.
    for (uint8_t shift : {13, 14, 15}) EXPECT_EQ(decodeOne({adpcmRawBlock(shift, 0, ones)})[0], 8) << int(shift);
    for (uint8_t filter : {5, 6, 7}) {
        const auto pcm = decodeOne({adpcmRawBlock(static_cast<uint8_t>(filter << 4), 0, ones)});
        EXPECT_EQ(pcm[27], 4096) << int(filter);
    }
    // Full scale with prediction clamps, and the clamped value feeds the next prediction.
    std::array<int, 28> sevens{};
    sevens.fill(7);
    const auto loud = decodeOne({adpcmRawBlock(0x40, 0, sevens)});
    EXPECT_EQ(loud.back(), 32767);
    std::array<int, 28> eights{};
    eights.fill(-8);
    EXPECT_EQ(decodeOne({adpcmRawBlock(0x40, 0, eights)}).back(), -32768);
    // s1 = -1, s2 = 0 with filter 1: (-60 + 32) / 64 is 0 toward zero, where a shift by 6 gives -1.
    std::array<int, 28> minusOne{};
    minusOne[27] = -1;
    std::array<int, 28> zeros{};
    auto pcm = decodeOne({adpcmRawBlock(0x0C, 0, minusOne), adpcmRawBlock(0x1C, 0, zeros)});
    EXPECT_EQ(pcm[27], -1);
    EXPECT_EQ(pcm[28], 0);
    // The history runs across blocks: filter 2 predicts the first sample from the last two.
    std::array<int, 28> tail{};
    tail[26] = 4;
    tail[27] = 7;
    pcm = decodeOne({adpcmRawBlock(0x0C, 0, tail), adpcmRawBlock(0x2C, 0, zeros)});
    EXPECT_EQ(pcm[28], (7 * 115 + 4 * -52 + 32) / 64);
}

}  // namespace
