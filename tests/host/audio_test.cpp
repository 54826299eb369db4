// The audio device, streams and sounds through SDL's disk driver, which writes what the device
// played (48 kHz stereo float) to a file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "host/raylib.h"

namespace {

// Each test opens an SDL disk device on its own file, plays something, then calls played(), which
// closes the device and hands back the raw floats for comparison. The environment must name the
// driver and file before InitAudioDevice, and the device must be closed before the file is read.
// Sound tests build their input in memory with wavImage and poll until playback ends, while the
// stream test shares counters with its callback. Samples are interleaved, so an even index is left
// and the next one right.
class HostAudio : public ::testing::Test {
protected:
    void SetUp() override {
        // One file per process and test: concurrent test runs must not share a device file.
        path_ = ::testing::TempDir() + "gvr_host_audio_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".raw";
        // A leftover file of the same name must not pass for this test's output.
        std::remove(path_.c_str());
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
        InitAudioDevice();
        ASSERT_TRUE(IsAudioDeviceReady());
    }
    void TearDown() override {
        // A second close for tests that called played(); the first one for those that did not or
        // that stopped early.
        CloseAudioDevice();
        // One test leaves the master volume at 0.25, which must not carry over to the next.
        SetMasterVolume(1.0f);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        std::remove(path_.c_str());
    }

    // Closes the device and returns every sample it wrote.
    std::vector<float> played() {
        CloseAudioDevice();
        std::ifstream in(path_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The division drops an incomplete float at the end of the file.
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

    // Gives an index in samples, not frames, and s.size() if everything is silent, so callers
    // check the size before indexing.
    static size_t firstNonZero(const std::vector<float>& s) {
        size_t i = 0;
        while (i < s.size() && s[i] == 0.0f) ++i;
        return i;
    }

    std::string path_;
};

// Starts at 1 so that the very first frame is non-zero and firstNonZero can find it.
std::atomic<int> streamCounter{1};
std::atomic<unsigned int> lastFrames{0};
std::thread::id callbackThread;

void fillCounting(void* buffer, unsigned int frames) {
    auto* out = static_cast<int16_t*>(buffer);
    for (unsigned int f = 0; f < frames; ++f) {
        // The mask keeps v in 0 to 16383, so both v and -v fit 16 bits.
        const int v = streamCounter.fetch_add(1) & 0x3FFF;
        out[f * 2] = static_cast<int16_t>(v);
        out[f * 2 + 1] = static_cast<int16_t>(-v);
    }
    lastFrames = frames;
    callbackThread = std::this_thread::get_id();
}

TEST_F(HostAudio, StreamCallbackSamplesReachTheDevice) {
    // Set before the stream is loaded, because the default applies to streams created afterwards.
    SetAudioStreamBufferSizeDefault(1024);
    AudioStream stream = LoadAudioStream(48000, 16, 2);
    ASSERT_TRUE(IsAudioStreamValid(stream));
    SetAudioStreamCallback(stream, fillCounting);
    PlayAudioStream(stream);
    // At 48 kHz, 300 ms is about 14,400 frames, well over the 2,048 compared below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<float> s = played();
    UnloadAudioStream(stream);

    EXPECT_EQ(lastFrames.load(), 1024u);  // one sub-buffer per call
    EXPECT_NE(callbackThread, std::this_thread::get_id());
    const size_t start = firstNonZero(s);
    ASSERT_GE(s.size(), start + 4096) << "the device wrote too little";
    // An odd start would mean the first sound came on the right channel, and the pairs below would
    // be misaligned.
    ASSERT_EQ(start % 2, 0u);
    // 2,048 frames in a row carry the counter, unchanged: 16-bit v arrives as v / 32768.
    const int first = static_cast<int>(s[start] * 32768.0f);
    for (int f = 0; f < 2048; ++f) {
        // The expectation wraps as the callback does: 16383 is followed by 0. Dividing by 32768 is
        // exact in float, so equality can be strict.
        const float expect = static_cast<float>((first + f) & 0x3FFF) / 32768.0f;
        ASSERT_EQ(s[start + 2 * f], expect) << "frame " << f;
        ASSERT_EQ(s[start + 2 * f + 1], -expect) << "frame " << f;
    }
}

// A RIFF/WAVE image of 16-bit stereo PCM.
std::vector<unsigned char> wavImage(const std::vector<int16_t>& interleaved, uint32_t rate) {
    const uint32_t dataBytes = static_cast<uint32_t>(interleaved.size() * 2);
    // The header is 44 bytes: 12 for RIFF and WAVE, 24 for the fmt chunk, 8 for the data tag and
    // size.
    std::vector<unsigned char> w(44 + dataBytes);
    size_t at = 0;
    // Writes the low byte first: 48000 (0xBB80) in four bytes becomes 80 BB 00 00.
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) w[at++] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) w[at++] = static_cast<unsigned char>(t[i]); };
    tag("RIFF"); put(36 + dataBytes, 4); tag("WAVE");
    tag("fmt "); put(16, 4); put(1, 2); put(2, 2); put(rate, 4); put(rate * 4, 4); put(4, 2); put(16, 2);
    tag("data"); put(dataBytes, 4);
    // Negative samples go through uint16_t to keep their two's complement bits: -1000 is 0xFC18,
    // stored as 18 FC.
    for (int16_t v : interleaved) put(static_cast<uint16_t>(v), 2);
    return w;
}

TEST_F(HostAudio, SoundsPlayWithTheirVolumeAndPitch) {
    struct Case { float volume; float pitch; int step; };
    // step is the source frames consumed per output frame, so pitch 2 turns 4000 frames into 2000.
    const Case cases[] = {{0.5f, 1.0f, 1}, {1.0f, 2.0f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pitch " << c.pitch);
        // played() closed the device in the previous case, so later cases open it again.
        if (!IsAudioDeviceReady()) InitAudioDevice();
        ASSERT_TRUE(IsAudioDeviceReady());
        std::vector<int16_t> pcm;
        for (int f = 0; f < 4000; ++f) {
            // A ramp starting at 1000 has no zero samples, and a skipped or repeated frame shows
            // as a wrong value.
            pcm.push_back(static_cast<int16_t>(1000 + f));
            pcm.push_back(static_cast<int16_t>(-1000 - f));
        }
        const std::vector<unsigned char> file = wavImage(pcm, 48000);
        Wave wave = LoadWaveFromMemory(".wav", file.data(), static_cast<int>(file.size()));
        ASSERT_EQ(wave.frameCount, 4000u);
        EXPECT_EQ(wave.sampleRate, 48000u);
        EXPECT_EQ(wave.sampleSize, 16u);
        EXPECT_EQ(wave.channels, 2u);
        Sound sound = LoadSoundFromWave(wave);
        // Freed before playback, so the sound must not depend on the wave's buffer.
        UnloadWave(wave);
        ASSERT_TRUE(IsSoundValid(sound));
        EXPECT_EQ(sound.frameCount, 4000u);
        SetSoundVolume(sound, c.volume);
        SetSoundPitch(sound, c.pitch);
        PlaySound(sound);
        EXPECT_TRUE(IsSoundPlaying(sound));
        // The deadline keeps a sound that never ends from hanging the test; the check after the
        // loop then fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (IsSoundPlaying(sound) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(IsSoundPlaying(sound));
        const std::vector<float> s = played();
        UnloadSound(sound);

        const size_t start = firstNonZero(s);
        const int frames = 4000 / c.step;
        ASSERT_GE(s.size(), start + 2 * frames + 2);
        for (int f = 0; f < frames; ++f) {
            // For pitch 2 and volume 1, frame 3 is source frame 6: 1006 / 32768.
            const float left = static_cast<float>(1000 + f * c.step) / 32768.0f * c.volume;
            ASSERT_EQ(s[start + 2 * f], left) << "frame " << f;
            ASSERT_EQ(s[start + 2 * f + 1], -left) << "frame " << f;
        }
        EXPECT_EQ(s[start + 2 * frames], 0.0f);  // and then silence
    }
}

TEST_F(HostAudio, MasterVolumeScalesEverything) {
    std::vector<int16_t> pcm(2 * 1000, 16384);
    const std::vector<unsigned char> file = wavImage(pcm, 48000);
    Wave wave = LoadWaveFromMemory(".WAV", file.data(), static_cast<int>(file.size()));
    Sound sound = LoadSoundFromWave(wave);
    UnloadWave(wave);
    SetMasterVolume(0.25f);
    // The expected 0.5 x 0.25 below holds only if this call leaves 0.25 in place.
    SetMasterVolume(-1.0f);  // refused
    PlaySound(sound);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (IsSoundPlaying(sound) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<float> s = played();
    UnloadSound(sound);
    const size_t start = firstNonZero(s);
    ASSERT_LT(start, s.size());
    EXPECT_EQ(s[start], 0.5f * 0.25f);
}

TEST_F(HostAudio, MalformedWaveDataLoadsNothing) {
    const unsigned char junk[64] = {'R', 'I', 'F', 'F', 1, 2, 3};
    EXPECT_EQ(LoadWaveFromMemory(".wav", junk, sizeof junk).frameCount, 0u);
    std::vector<unsigned char> file = wavImage(std::vector<int16_t>(200, 5), 48000);
    EXPECT_EQ(LoadWaveFromMemory(".ogg", file.data(), static_cast<int>(file.size())).frameCount, 0u);
    EXPECT_EQ(LoadWaveFromMemory(".wav", nullptr, 100).frameCount, 0u);
    // A data chunk that claims more bytes than the image holds.
    file[40] = 0xFF;
    // Bytes 40 to 43 are the data chunk's size, low byte first, now 0x7FFFFFFF against 400 bytes
    // present.
    file[41] = 0xFF;
    file[42] = 0xFF;
    file[43] = 0x7F;
    Wave clipped = LoadWaveFromMemory(".wav", file.data(), static_cast<int>(file.size()));
    // Loading nothing and loading only the 100 frames present both pass.
    EXPECT_LE(clipped.frameCount, 100u);
    UnloadWave(clipped);

    Sound none = LoadSoundFromWave(Wave{0, 48000, 16, 2, nullptr});
    EXPECT_FALSE(IsSoundValid(none));
    PlaySound(none);  // does nothing
    EXPECT_FALSE(IsSoundPlaying(none));
}

}  // namespace
