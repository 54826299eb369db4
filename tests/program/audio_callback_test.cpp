// The audio stream callback: sound from the ring, silence for the rest, the two totals, and the
// statistics line every five seconds of frames with GVR_TEMPI.
#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_ring.h"
#include "capture_fd.h"
#include "runtime/audio_callback.h"
#include "tests/support/child_process.h"

namespace {

void fillRing(uint64_t frames) {
    std::vector<uint32_t> samples(frames);
    for (uint64_t i = 0; i < frames; ++i) samples[i] = 0x00010001u * static_cast<uint32_t>(i + 1);
    ASSERT_EQ(audioRingWrite(samples.data(), frames), frames);
}

class AudioCallback : public ::testing::TestWithParam<uint8_t> {
protected:
    void SetUp() override {
        audioRingReset();
        audioSmoothingSwitch = GetParam();
    }
    void TearDown() override { audioSmoothingSwitch = 0; }
};

TEST_P(AudioCallback, FillsWhatTheRingHoldsAndSilencesTheRest) {
    fillRing(300);
    std::vector<uint32_t> buffer(1024, 0xDEADBEEF);
    const uint64_t delivered = audioFramesDelivered;
    const uint64_t missed = audioFramesMissed;
    captureFd(1, [&] { audioStreamCallback(buffer.data(), 1024); });
    EXPECT_EQ(audioFramesDelivered - delivered, 300u);
    EXPECT_EQ(audioFramesMissed - missed, 724u);
    EXPECT_EQ(buffer[0], 0x00010001u);
    EXPECT_EQ(buffer[299], 0x00010001u * 300);
    for (size_t i = 300; i < 1024; ++i) ASSERT_EQ(buffer[i], 0u) << i;
    EXPECT_EQ(audioRingAvailable(), 0);

    // An empty ring: a whole buffer of silence.
    buffer.assign(1024, 0xDEADBEEF);
    captureFd(1, [&] { audioStreamCallback(buffer.data(), 1024); });
    EXPECT_EQ(audioFramesMissed - missed, 724u + 1024u);
    EXPECT_EQ(buffer[0], 0u);
}

// The smoothed path waits for its high mark first; tests/audio covers it.
INSTANTIATE_TEST_SUITE_P(Plain, AudioCallback, ::testing::Values(uint8_t{0}));

// Feeds 240,000 frames in calls of 1,024 and reports which call printed the line.
std::string callsUntilReport() {
    audioRingReset();
    std::vector<uint32_t> buffer(1024);
    std::string lines;
    int firstLineCall = -1;
    for (int call = 1; call <= 240; ++call) {
        const std::string out = captureFd(1, [&] { audioStreamCallback(buffer.data(), 1024); });
        if (out.find("[audio] ") != std::string::npos) {
            if (firstLineCall < 0) firstLineCall = call;
            lines += out.substr(out.find("[audio] "));
        }
    }
    return std::to_string(firstLineCall) + "\n" + lines;
}

TEST(AudioCallbackReport, PrintsOnceTheTotalsReach240000FramesOnlyWithGvrTempi) {
    // 234 calls of 1,024 frames make 239,616; the 235th reaches 240,640.
    auto on = testing_support::runInChild({{"GVR_TEMPI", "1"}}, callsUntilReport);
    EXPECT_EQ(on.output, "235\n[audio] consegnati alle casse 0, mancati 240640, in coda 0 ms\n");
    auto off = testing_support::runInChild({{"GVR_TEMPI", nullptr}}, callsUntilReport);
    EXPECT_EQ(off.output, "-1\n");
}

}  // namespace
