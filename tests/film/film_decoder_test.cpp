// The MPEG-2 film decoder: picture periods, resynchronisation at a sequence header, the held
// bytes' bound, and pictures decoded from films made with ffmpeg.
#include "film/film_decoder.h"
#include "film_fixture.h"

namespace {

using namespace film_test;

// One vblank in 32.32 fixed point: the high 32 bits count whole vblanks and the low 32 the
// fraction, so 2.5 vblanks is kOne * 5 / 2.
constexpr uint64_t kOne = uint64_t{1} << 32;

// Reads the index back from the red of one pixel in the quarter without noise. The film gives
// index n a red of 10 x n and lossy coding may shift it a little, so the value is rounded: a red
// of 47 gives (47 + 5) / 10 = 5. Red fits a byte up to index 25, enough for the 24 pictures of the
// longest film here.
int pictureIndex(const FilmPicture& p) {
    return indexOfRed(p.pixels[pixelOfIndex(p.width, p.height)]);
}

std::vector<int> indices(const FilmPictureQueue& q) {
    std::vector<int> out;
    for (const FilmPicture& p : q) out.push_back(pictureIndex(p));
    return out;
}

std::vector<int> range(int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = i;
    return v;
}

// Hands the bytes over in pieces of at most chunk bytes, so start codes and pictures fall across
// calls: 250 bytes in chunks of 100 go as 100, 100 and 50. The chunk must not be 0, or the loop
// would not advance.
void feed(MpegStreamState& s, const std::vector<uint8_t>& bytes, size_t chunk) {
    for (size_t at = 0; at < bytes.size(); at += chunk)
        feedVideoBytes(s, bytes.data() + at, std::min(chunk, bytes.size() - at), ~0ull, ~0ull);
}

TEST(FilmPeriod, FrameRateCodesAndExtensions) {
    struct Case {
        uint8_t code, extN, extD;
        uint64_t period;
    } cases[] = {
        {1, 0, 0, kOne * 5 / 2},  // 23.976: 2.5 vblanks
        {4, 0, 0, 2 * kOne},      // 29.97: exactly 2.0
        {7, 0, 0, kOne},
        {8, 0, 0, kOne},          // 60: 0.999 held at 1.0
        {4, 1, 0, kOne},          // frame rate doubled by the extension
        {0, 0, 0, 0},
        {9, 0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(sequencePicturePeriod(c.code, c.extN, c.extD), c.period) << int(c.code);
    // The shift comes before the division to keep 32 fraction bits. The division cuts the
    // remainder off, so the + 1 gives the rounded value.
    EXPECT_EQ(framePicturePeriod(3), (uint64_t{60000} << 32) / 25025 + 1);  // 2.3976, rounded
    EXPECT_EQ(framePicturePeriod(15), 0u);
}

TEST(FilmDecoder, RawStreamsAtSeveralRatesGiveEveryPictureInOrderWithItsPeriod) {
    struct Case {
        const char* rate;
        uint64_t period;
    } cases[] = {
        {"30000/1001", 2 * kOne},
        {"25", framePicturePeriod(3)},
        {"24", framePicturePeriod(2)},
        {"60", kOne},
    };
    for (const Case& c : cases) {
        // The rate 30000/1001 has a slash, which a file name can't hold, hence 2997. The name is
        // also makeFilm's cache key: a film asked for again under the same name is not remade, so
        // its other arguments must match too.
        const std::string name = std::string("raw_") + (c.rate[0] == '3' ? "2997" : c.rate) + ".m2v";
        const auto bytes = readFile(makeFilm(name, "64x48", c.rate, 14, std::string(kMpeg2) + " -f mpeg2video"));
        MpegStreamState s;
        feed(s, bytes, 100);  // coded pictures split across calls
        ASSERT_TRUE(s.decoder);
        // With B pictures a decoder holds a reference picture back until a later one arrives, so
        // the end of the film comes out only at the flush.
        s.decoder->flush(s.pictureQueue);
        EXPECT_EQ(indices(s.pictureQueue), range(14)) << c.rate;
        EXPECT_EQ(s.picturePeriod, c.period) << c.rate;
        EXPECT_EQ(s.pictureQueue.front().width, 64);
        EXPECT_EQ(s.pictureQueue.front().height, 48);
        EXPECT_EQ(s.pictureQueue.front().pts, -1);  // raw video has no time stamps
        EXPECT_EQ(s.hasData, 1);
    }
}

TEST(FilmDecoder, AStartInTheMiddleOfAGopWaitsForTheNextSequenceHeader) {
    const auto bytes = readFile(makeFilm("gop.m2v", "64x48", "25", 24, std::string(kMpeg2) + " -f mpeg2video"));
    std::vector<size_t> headers;
    // Collects the offset of each sequence header start code, 00 00 01 B3. The films have a GOP of
    // 12, so 24 pictures are expected to give at least two.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3) headers.push_back(i);
    ASSERT_GE(headers.size(), 2u);
    MpegStreamState s;
    // Starts 200 bytes past the first header, so the stream opens inside the first GOP. That GOP
    // must be longer than 200 bytes for the lengths here to hold.
    const std::vector<uint8_t> middle(bytes.begin() + static_cast<long>(headers[0] + 200), bytes.end());
    // Stops just before the second header: with no header seen, no decoder may exist yet.
    feed(s, std::vector<uint8_t>(middle.begin(), middle.begin() + static_cast<long>(headers[1] - headers[0] - 200)), 64);
    EXPECT_TRUE(s.pictureQueue.empty());
    EXPECT_EQ(s.awaitingSequenceHeader, 1);
    EXPECT_FALSE(s.decoder);
    feed(s, std::vector<uint8_t>(bytes.begin() + static_cast<long>(headers[1]), bytes.end()), 64);
    s.decoder->flush(s.pictureQueue);
    // Decoding starts at the second GOP and goes on from there: no picture before it.
    const std::vector<int> got = indices(s.pictureQueue);
    ASSERT_GE(got.size(), 2u);
    EXPECT_GT(got.front(), 2);
    // Steps of exactly one rule out gaps, repeats and swapped pictures after the restart.
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[i - 1] + 1);
    EXPECT_EQ(got.back(), 23);
}

TEST(FilmDecoder, HeldBytesStayBoundedAndKeepASplitStartCode) {
    MpegStreamState s;
    // A run of 0x11 can't contain 00 00 01, so no start code ever lets the held bytes go.
    std::vector<uint8_t> noise(1 << 20, 0x11);
    for (int i = 0; i < 3; ++i) feedVideoBytes(s, noise.data(), noise.size(), ~0ull, ~0ull);
    EXPECT_LE(s.pendingVideo.size(), kFilmPendingVideoLimit);
    EXPECT_LE(s.headerWindow.size(), kFilmHeaderWindow);
    // A sequence header that starts in the last 3 bytes of a call is found by the next one.
    const auto film = readFile(makeFilm("raw_2997.m2v", "64x48", "30000/1001", 14, std::string(kMpeg2) + " -f mpeg2video"));
    // Fills the held bytes to 5 past the limit, then adds the film's first 3 bytes, 8 past it in
    // all. The trimming must keep those last 3, the longest part of a 4-byte start code that can
    // be cut off.
    std::vector<uint8_t> big(kFilmPendingVideoLimit - s.pendingVideo.size() + 5, 0x22);
    big.insert(big.end(), film.begin(), film.begin() + 3);
    feedVideoBytes(s, big.data(), big.size(), ~0ull, ~0ull);
    EXPECT_EQ(s.pendingVideo.size(), 3u);
    feedVideoBytes(s, film.data() + 3, film.size() - 3, ~0ull, ~0ull);
    s.decoder->flush(s.pictureQueue);
    EXPECT_EQ(s.pictureQueue.size(), 14u);
}

// A game that gives all its video at once and takes one picture after each call: the queue
// stays bounded, the bytes not taken are given again, and every picture arrives in order.
TEST_F(FilmTest, AFullPictureQueueHoldsTheInputBackAndLosesNoPicture) {
    constexpr uint32_t kMp = 0x100000, kVideo = 0x200000;
    const auto film = readFile(makeFilm("gop.m2v", "64x48", "25", 24, std::string(kMpeg2) + " -f mpeg2video"));
    std::vector<uint8_t> bytes;
    // The copies are joined end to end, so the indices run 0 to 23 four times and the expected
    // list is i % 24.
    for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), film.begin(), film.end());  // 96 pictures
    put(kVideo, bytes);
    std::vector<int> seen;
    size_t most = 0;
    uint32_t given = 0;
    bool heldBack = false;
    // The cap of 400 calls ends the loop if the handler stops taking bytes.
    for (int calls = 0; calls < 400 && given < bytes.size(); ++calls) {
        const uint32_t rest = static_cast<uint32_t>(bytes.size()) - given;
        // Offers everything from the first byte not yet taken. The result is the count taken,
        // which may be less than offered, or 0.
        const int32_t n = call(ps2_stubs::sceMpegAddBs, kMp, kVideo + given, rest);
        ASSERT_GE(n, 0);
        heldBack |= static_cast<uint32_t>(n) < rest;
        given += static_cast<uint32_t>(n);
        MpegStreamState& s = stream(kMp);
        most = std::max(most, s.pictureQueue.size());
        ASSERT_FALSE(s.pictureQueue.empty());
        seen.push_back(pictureIndex(s.pictureQueue.front()));
        // Taking one picture makes room, so a later call can accept more input.
        s.pictureQueue.pop_front();
    }
    ASSERT_EQ(given, bytes.size());
    EXPECT_TRUE(heldBack);
    // Reaching the limit shows that the queue really filled up. The next check allows 4 pictures
    // above it.
    EXPECT_GE(most, kFilmPictureQueueLimit);
    EXPECT_LE(most, kFilmPictureQueueLimit + 4);
    MpegStreamState& s = stream(kMp);
    s.decoder->flush(s.pictureQueue);
    for (const FilmPicture& p : s.pictureQueue) seen.push_back(pictureIndex(p));
    std::vector<int> expected;
    for (int i = 0; i < 96; ++i) expected.push_back(i % 24);
    EXPECT_EQ(seen, expected);
}

TEST(FilmDecoder, DamagedAndTruncatedVideoNeverStopsDecoding) {
    auto bytes = readFile(makeFilm("gop.m2v", "64x48", "25", 24, std::string(kMpeg2) + " -f mpeg2video"));
    ASSERT_GT(bytes.size(), 600u);  // the film was made: its damaged middle lies inside it
    // XOR with a nonzero value changes each of the 200 bytes.
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 200; ++i) bytes[i] ^= 0x5A;  // damaged middle
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(bytes.size() / 5), bytes.end());  // cut end
    testing::internal::CaptureStderr();
    MpegStreamState s;
    feed(s, bytes, 333);
    if (s.decoder) s.decoder->flush(s.pictureQueue);
    testing::internal::GetCapturedStderr();
    // Some pictures may be lost to the damage, but at least 6 of the 24 must come out, each with
    // its full 64 x 48 x 4 bytes.
    EXPECT_GE(s.pictureQueue.size(), 6u);
    for (const FilmPicture& p : s.pictureQueue) EXPECT_EQ(p.pixels.size(), 64u * 48 * 4);
}

TEST(FilmDecoder, ASizeChangeInTheMiddleQueuesBothSizes) {
    auto a = readFile(makeFilm("raw_2997.m2v", "64x48", "30000/1001", 14, std::string(kMpeg2) + " -f mpeg2video"));
    const auto b = readFile(makeFilm("raw_small.m2v", "32x32", "30000/1001", 3, std::string(kMpeg2) + " -f mpeg2video"));
    a.insert(a.end(), b.begin(), b.end());  // two streams joined
    MpegStreamState s;
    feed(s, a, 512);
    s.decoder->flush(s.pictureQueue);
    // The two films hold 14 + 3 = 17 pictures, so one may be missing at the join.
    ASSERT_GE(s.pictureQueue.size(), 16u);
    EXPECT_EQ(s.pictureQueue.front().width, 64);
    EXPECT_EQ(s.pictureQueue.back().width, 32);
    for (const FilmPicture& p : s.pictureQueue)
        EXPECT_EQ(p.pixels.size(), static_cast<size_t>(p.width) * p.height * 4);
}

TEST(FilmDecoder, BytesAfterTheFlushQueueNothing) {
    const auto bytes = readFile(makeFilm("raw_2997.m2v", "64x48", "30000/1001", 14, std::string(kMpeg2) + " -f mpeg2video"));
    MpegStreamState s;
    feed(s, bytes, 4096);
    s.decoder->flush(s.pictureQueue);
    // The queue is not emptied in between, so an unchanged size means the second feed, sequence
    // header included, added nothing.
    const size_t n = s.pictureQueue.size();
    testing::internal::CaptureStderr();
    feed(s, bytes, 4096);
    s.decoder->flush(s.pictureQueue);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.pictureQueue.size(), n);
}

}  // namespace
