// The smoothing path: the tempo step as a pure function (and steering a producer that runs
// faster or slower than 48 kHz), the start-up switches, the wait for the high mark, underruns
// and the report line.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/audio_ring.h"
#include "audio/audio_smoothing.h"
#include "tests/program/capture_fd.h"
#include "tests/support/child_process.h"

namespace {

constexpr uint32_t kTarget = 720;

float stepsOf(TempoEstimator& e, uint32_t excess, int steps, uint64_t stall = 0) {
    uint32_t resync = 0;
    float tempo = 0;
    for (int i = 0; i < steps; ++i) tempo = tempoStep(e, excess, kTarget, stall, resync);
    return tempo;
}

TEST(TempoStep, TheAverageRatioSetsTheTempo) {
    struct Case {
        uint32_t excess;
        float tempo;
    } cases[] = {
        {0, 1.0f},                       // an average of exactly 0 plays at 1.0
        {1, 0.5f},                       // a small non-zero average gives the slowest tempo
        {kTarget, 1.0f},                 // on target
        {static_cast<uint32_t>(kTarget * 1.99f), std::sqrt(1.99f)},
        {kTarget * 2, 2.0f},             // 2.0 and more give 2.0
        {kTarget * 9, 2.0f},
    };
    for (const Case& c : cases) {
        TempoEstimator e;
        uint32_t resync = 5;  // a restart: the history is just this ratio
        const float tempo = tempoStep(e, c.excess, kTarget, 0, resync);
        EXPECT_NEAR(tempo, c.tempo, 2e-3f) << c.excess;
        EXPECT_EQ(resync, 0u);
        EXPECT_EQ(e.historyCount, 1u);
    }
}

TEST(TempoStep, AStalledProducerPlaysAtOneAndInBandStepsLockTheTempo) {
    TempoEstimator e;
    uint32_t resync = 5;
    EXPECT_EQ(tempoStep(e, kTarget * 3, kTarget, 2400, resync), 1.0f);
    EXPECT_GT(tempoStep(e, kTarget * 3, kTarget, 2399, resync), 1.0f);

    TempoEstimator lock;
    resync = 5;
    for (int i = 0; i < 49; ++i) tempoStep(lock, static_cast<uint32_t>(kTarget * 1.05f), kTarget, 0, resync);
    EXPECT_FALSE(lock.tempoLocked);
    EXPECT_EQ(tempoStep(lock, static_cast<uint32_t>(kTarget * 1.05f), kTarget, 0, resync), 1.0f);
    EXPECT_TRUE(lock.tempoLocked);
    // Held at exactly 1.0 within 0.8333..1.2, released beyond it.
    EXPECT_EQ(stepsOf(lock, static_cast<uint32_t>(kTarget * 1.3f), 5), 1.0f);
    EXPECT_TRUE(lock.tempoLocked);
    EXPECT_GT(stepsOf(lock, kTarget * 3, 60), 1.2f);
    EXPECT_FALSE(lock.tempoLocked);
}

// The queue between a producer at `rate` x 48 kHz and a device taking 1,024 frames a callback,
// with the stretcher consuming 64-frame chunks at the tempo the step answers.
struct Simulation {
    double level = kTarget + 1024 + 2400;
    double consumed = 0;
    double minLevel = 1e9, maxLevel = 0;
};

Simulation simulate(double rate, int callbacks) {
    Simulation s;
    TempoEstimator e;
    uint32_t resync = 5;
    float tempo = 1.0f;
    double budget = 0;
    for (int cb = 0; cb < callbacks; ++cb) {
        s.level += 1024 * rate;
        const uint32_t excess = s.level > 1024 + 2400 ? static_cast<uint32_t>(s.level - 1024 - 2400) : 0;
        // 1,024 frames of output take 1,024 x tempo frames of input, in 64-frame chunks.
        budget += 1024.0 * tempo;
        while (budget >= 64) {
            tempo = tempoStep(e, excess, kTarget, 0, resync);
            budget -= 64;
            s.level -= 64;
            if (cb > callbacks / 2) s.consumed += 64;
        }
        if (cb > callbacks / 2) {
            s.minLevel = std::min(s.minLevel, s.level);
            s.maxLevel = std::max(s.maxLevel, s.level);
        }
    }
    return s;
}

TEST(TempoStep, SteersAProducerFasterOrSlowerThan48kHz) {
    for (double rate : {1.01, 0.99, 1.03, 0.97}) {
        const Simulation s = simulate(rate, 4000);
        // The stretcher took what the producer made (the queue neither ran dry nor grew past the
        // overfull mark, where frames would be dropped): the tempo followed the producer's rate.
        EXPECT_GT(s.minLevel, 1024.0) << rate;
        EXPECT_LT(s.maxLevel, 12000.0) << rate;
        EXPECT_NEAR(s.consumed / (1024.0 * (4000 - 4000 / 2 - 1)), rate, 0.003) << rate;
    }
}

TEST(AudioSmoothingStart, SwitchesAndQueueTarget) {
    struct Case {
        const char* stretch;
        const char* ms;
        const char* line;
    } cases[] = {
        {"0", nullptr, "[gvr-audio] smooth audio off (GVR_AUDIO_STRETCH=0): the old path, holes are zeros\n"},
        {"00", "4", "queue target 15 ms + 50 ms held by SoundTouch)\n"},
        {"", "201", "queue target 15 ms"},
        {"1", "abc", "queue target 15 ms"},
        {nullptr, "5", "queue target 5 ms"},
        {nullptr, "200", "queue target 200 ms"},
    };
    for (const Case& c : cases) {
        const auto out = testing_support::runInChild({{"GVR_AUDIO_STRETCH", c.stretch}, {"GVR_AUDIO_STRETCH_MS", c.ms}},
                                                     [] { return captureFd(1, [] { initAudioSmoothing(); }); });
        EXPECT_NE(out.output.find(c.line), std::string::npos) << out.output;
        if (c.stretch == nullptr || std::string(c.stretch) != "0") {
            EXPECT_EQ(out.output.rfind("[gvr-audio] smooth audio on (SoundTouch 2.3.2, ", 0), 0u) << out.output;
        }
    }
}

TEST(AudioSmoothingPath, WaitsForTheHighMarkPlaysAndFallsSilentAtAnUnderrun) {
    const auto result = testing_support::runInChild({{"GVR_AUDIO_STRETCH", nullptr}, {"GVR_AUDIO_STRETCH_MS", nullptr}}, [] {
        std::string report;
        captureFd(1, [] { initAudioSmoothing(); });
        audioRingReset();
        std::vector<uint32_t> sine(48000);
        for (size_t i = 0; i < sine.size(); ++i) {
            const auto s = static_cast<int16_t>(10000 * std::sin(i * 2 * M_PI * 1000 / 48000));
            sine[i] = static_cast<uint16_t>(s) | (uint32_t{static_cast<uint16_t>(s)} << 16);
        }
        std::vector<int16_t> out(2048, 7);
        // Below 720 + 1,024 + 2,400 frames: silence, nothing taken from the ring.
        audioRingWrite(sine.data(), 4000);
        spu2SamplesProduced += 4000;
        const uint64_t first = readAudioSmoothed(out.data(), 1024);
        report += std::to_string(first) + " " + std::to_string(out[0]) + " " + std::to_string(audioRingAvailable()) + "|";
        // At the high mark: the surplus is dropped and sound comes out.
        audioRingWrite(sine.data() + 4000, 2000);
        spu2SamplesProduced += 2000;
        uint64_t delivered = 0;
        int loud = 0;
        for (int cb = 0; cb < 3; ++cb) {
            delivered += readAudioSmoothed(out.data(), 1024);
            for (int16_t s : out) loud += std::abs(s) > 5000;
        }
        // SoundTouch holds part of the queue itself: the first callbacks carry sound.
        report += std::to_string(delivered >= 1024) + " " + std::to_string(loud > 0) + "|";
        // Drained: an underrun fills with silence and waits for the high mark again.
        for (int cb = 0; cb < 8; ++cb) readAudioSmoothed(out.data(), 1024);
        audioRingWrite(sine.data(), 1000);
        const uint64_t again = readAudioSmoothed(out.data(), 1024);
        report += std::to_string(again) + " " + std::to_string(out[2047]);
        uint64_t given, missing;
        double tmin, tavg, tmax, queue;
        getAudioStats(given, missing, tmin, tavg, tmax, queue);
        report += "|" + std::to_string(given + missing) + " " + std::to_string(tmin <= tavg && tavg <= tmax);
        return report;
    });
    EXPECT_EQ(result.output, "0 0 4000|1 1|0 0|" + std::to_string(13 * 1024) + " 1");
}

TEST(AudioSmoothingReport, TheFiveSecondLineNamesThePath) {
    for (const char* stretch : {"0", "1"}) {
        const auto result = testing_support::runInChild({{"GVR_AUDIO_STRETCH", stretch}}, [] {
            captureFd(1, [] { initAudioSmoothing(); });
            uint64_t given, missing;
            double tmin, tavg, tmax, queue;
            getAudioStats(given, missing, tmin, tavg, tmax, queue);
            std::string lines = std::to_string(tmin) + " " + std::to_string(queue) + "\n";
            audioRingReset();
            lines += captureFd(1, [] {
                for (int i = 0; i < 240; ++i) countAudioPlain(1000, 0);
            });
            return lines;
        });
        const std::string expectedTempo = std::string(stretch) == "0" ? "tempo min/avg/max off |" : "tempo min/avg/max - |";
        EXPECT_NE(result.output.find("1.000000 0.000000\n"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("[gvr-audio] 5 s: given 0, missing 240000 | " + expectedTempo), std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find("[gvr-audio] 5 s", result.output.find("[gvr-audio] 5 s") + 1), std::string::npos);
    }
}

}  // namespace
