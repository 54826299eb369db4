// The audio ring: plain and discarding reads, the full ring, and the latency trimming.
#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_ring.h"
#include "tests/support/child_process.h"

namespace {

class AudioRingTest : public ::testing::Test {
protected:
    void SetUp() override { audioRingReset(); }
    void TearDown() override { audioRingReset(); }
    // Frames are numbered from 1 in the order produced, so a value read back tells which frame it
    // was. GoogleTest builds a new fixture for each test, which restarts the count.
    uint32_t next = 1;
    void produce(uint64_t frames) {
        std::vector<uint32_t> f(frames);
        for (auto& x : f) x = next++;
        audioRingWrite(f.data(), frames);
    }
    // Keeps `fill` frames queued at the start of each read of `request` frames, over one window.
    uint64_t oneWindow(uint64_t fill, uint64_t request, uint64_t& droppedOnLast) {
        std::vector<uint32_t> out(request);
        uint64_t reads = 0;
        // 24,000 frames are half a second at 48 kHz. With requests of 1,000 that makes 24 reads,
        // and the last one completes the window.
        for (uint64_t asked = 0; asked < 24000; asked += request, ++reads) {
            // The subtraction is unsigned, so the ring must not already hold more than `fill`
            // frames when this runs.
            produce(fill - static_cast<uint64_t>(audioRingAvailable()));
            const uint32_t oldest = next - static_cast<uint32_t>(fill);
            audioRingReadTrimmed(out.data(), request);
            // `oldest` is the frame a plain read would return first, so the difference is the
            // number trimmed before copying. Each read overwrites it, leaving the last one's
            // count.
            droppedOnLast = out[0] - oldest;
        }
        return reads;
    }
};

TEST_F(AudioRingTest, ReadsCopyTheOldestFramesAndANullDestinationDiscards) {
    std::vector<uint32_t> out(8, 0);
    EXPECT_EQ(audioRingRead(out.data(), 8), 0u);
    produce(5);
    EXPECT_EQ(audioRingRead(nullptr, 2), 2u);
    EXPECT_EQ(audioRingRead(out.data(), 8), 3u);
    // Frames 1 and 2 went to the null destination, so the copy starts at 3.
    EXPECT_EQ(out[0], 3u);
    EXPECT_EQ(out[2], 5u);
    EXPECT_EQ(audioRingAvailable(), 0);
}

TEST_F(AudioRingTest, AFullRingDropsNewFramesAndKeepsTheOldOnes) {
    produce(kAudioRingFrames);
    // The ring is full, so this is the number of the first frame that will not fit; the newest one
    // kept is one less.
    const uint32_t lost = next;
    produce(10);
    EXPECT_EQ(audioRingAvailable(), static_cast<int64_t>(kAudioRingFrames));
    std::vector<uint32_t> out(kAudioRingFrames);
    audioRingRead(out.data(), kAudioRingFrames);
    EXPECT_EQ(out.front(), 1u);
    EXPECT_EQ(out.back(), lost - 1);
}

TEST_F(AudioRingTest, TrimmingDropsTheLowestFillAbove40msOncePerWindow) {
    struct Case {
        uint64_t fill;
        // Trimming goes down to 1,920 frames, which is 40 ms: 3000 - 1920 = 1080. The 2,880 row
        // shows that an excess of 960 is still tolerated, while 961 is dropped.
        uint64_t dropped;
    } cases[] = {{3000, 1080}, {2881, 961}, {2880, 0}, {1000, 0}};
    for (const Case& c : cases) {
        audioRingReset();
        uint64_t dropped = 0;
        EXPECT_EQ(oneWindow(c.fill, 1000, dropped), 24u);
        EXPECT_EQ(dropped, c.dropped) << c.fill;
    }
    // An empty ring: the request still counts, and a fill of 0 keeps the window from dropping.
    audioRingReset();
    std::vector<uint32_t> out(1024);
    EXPECT_EQ(audioRingReadTrimmed(out.data(), 1024), 0u);
    // 1,024 + 23 x 1,000 = 24,024 requested frames, so the last read closes the window that the
    // empty read opened. Nothing is trimmed, and 4,000 - 1,000 leaves 3,000.
    for (int i = 0; i < 23; ++i) {
        produce(4000 - static_cast<uint64_t>(audioRingAvailable()));
        audioRingReadTrimmed(out.data(), 1000);
    }
    EXPECT_EQ(audioRingAvailable(), 3000);
}

TEST(AudioRingSwitch, CodaStartingWithZeroTurnsTrimmingOff) {
    for (const char* value : {"0", "00", "0x"}) {
        const auto result = testing_support::runInChild({{"GVR_AUDIO_CODA", value}}, [] {
            audioRingReset();
            std::vector<uint32_t> frames(5000, 1), out(1000);
            audioRingWrite(frames.data(), 5000);
            // Each pass adds and takes 1,000 frames, so 5,000 remain only if nothing is trimmed.
            // With trimming on, the 24th read would start from 6,000 and drop 4,080.
            for (int i = 0; i < 24; ++i) {
                audioRingWrite(frames.data(), 1000);
                audioRingReadTrimmed(out.data(), 1000);
            }
            return std::to_string(audioRingAvailable());
        });
        EXPECT_EQ(result.output, "5000") << value;
    }
}

}  // namespace
