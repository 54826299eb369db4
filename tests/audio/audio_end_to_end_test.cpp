// From SPU2 register writes to the speakers: a voice keyed on with a looping sine sample, paced by
// the SPU2 tick into the audio ring, read by the audio stream callback and played by SDL's disk
// audio driver; the recorded output has the sine's frequency and level.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "audio/audio_ring.h"
#include "host/raylib.h"
#include "runtime/audio_callback.h"
#include "spu2_fixture.h"
#include "tests/program/capture_fd.h"
#include "tests/support/child_process.h"

namespace {

using namespace testing_support;

constexpr int kPeriod = 112;           // source samples per sine period
constexpr int kBlocks = 28;            // 784 samples: seven periods, looping
constexpr uint16_t kPitch = 0x2555;    // 48 kHz x 9557/4096 / 112 = 999.97 Hz
constexpr double kAmplitude = 16000.0;

class AudioEndToEnd : public spu2_test::Spu2Test {
protected:
    // Keys on core 0's voice 0 through the register window as the IOP would write it.
    void keyOnSine() {
        std::vector<AdpcmBlock> blocks;
        AdpcmHistory h;
        for (int b = 0; b < kBlocks; ++b) {
            int16_t pcm[28];
            for (int i = 0; i < 28; ++i)
                pcm[i] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(2 * M_PI * (b * 28 + i) / kPeriod)));
            const uint8_t flags = b == 0 ? adpcm_flag::kLoopStart
                                         : (b == kBlocks - 1 ? adpcm_flag::kEnd | adpcm_flag::kRepeat : 0);
            blocks.push_back(adpcmEncodeBlock(pcm, 2, 2, flags, h, AdpcmRule::Voice));
        }
        // The sample enters sound memory by manual DMA from IOP memory.
        std::vector<uint8_t> iop(0x200000);
        for (size_t b = 0; b < blocks.size(); ++b) std::copy(blocks[b].begin(), blocks[b].end(), iop.begin() + 16 * b);
        coreWrite(0, 0x1A8, 0x0);
        coreWrite(0, 0x1AA, 0x2000);
        ASSERT_TRUE(spu->dma(0, iop.data(), 0x200000, 0, static_cast<uint32_t>(blocks.size() * 4), true));
        openOutput();
        for (int c = 0; c < 2; ++c) sharedWrite(c, 0x0, 0x3FFF), sharedWrite(c, 0x2, 0x3FFF);
        voiceAddress(0, 0, 0x0, 0x2000);
        voiceWrite(0, 0, 0x4, kPitch);
        voiceWrite(0, 0, 0x6, 0x00FF);  // fast attack, gentlest decay to the top sustain level
        voiceWrite(0, 0, 0x8, 0x1FC0);  // sustain held
        voiceWrite(0, 0, 0x0, 0x3FFF);
        voiceWrite(0, 0, 0x2, 0x3FFF);
        coreWrite(0, 0x1A0, 0x0001);
    }
};

TEST_F(AudioEndToEnd, TheDiskDriverRecordsTheSineAtItsFrequencyAndLevel) {
    char path[] = "/tmp/gvr_disk_audio_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const auto child = runInChild({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", path}}, [&] {
        std::string log = captureFd(2, [&] {
            keyOnSine();
            audioRingReset();
            int64_t now = 1'000'000'000;
            spu->clockNs = [&] { return now; };
            spu->timebase = nullptr;  // wall-clock pacing, on the test's clock
            InitAudioDevice();
            if (!IsAudioDeviceReady()) return;
            SetAudioStreamBufferSizeDefault(1024);
            AudioStream stream = LoadAudioStream(48000, 16, 2);
            SetAudioStreamCallback(stream, audioStreamCallback);
            PlayAudioStream(stream);
            // Keep about 200 ms queued, so a loaded machine cannot starve the device, until it
            // has written 0.6 s (or 20 s have passed).
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            auto written = [&] {
                std::error_code ec;
                const auto bytes = std::filesystem::file_size(path, ec);
                return ec ? 0 : bytes;
            };
            while (std::chrono::steady_clock::now() < limit && written() < 48000 * 6 / 10 * 8) {
                if (audioRingAvailable() < 9600) {
                    now += 10'000'000;
                    for (int i = 0; i < 16; ++i) spu->tick();
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            CloseAudioDevice();
            UnloadAudioStream(stream);
        });
        return log;
    });
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    ASSERT_EQ(child.exitCode, 0) << child.output;

    // The device plays 48 kHz stereo float: take the left channel after the start.
    std::vector<float> left;
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        float l;
        std::memcpy(&l, bytes.data() + i, 4);
        left.push_back(l);
    }
    ASSERT_GT(left.size(), 24000u) << child.output;
    size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 0.1f) ++start;
    start += 2400;
    const size_t stop = std::min(left.size(), start + 14400);  // 0.3 s
    ASSERT_GT(stop, start + 9600) << "too little sound recorded";

    // Frequency from the first and last rising zero crossings (linearly interpolated).
    double first = -1, last = -1;
    int cycles = -1;
    double sumSquares = 0;
    for (size_t i = start; i + 1 < stop; ++i) {
        sumSquares += double{left[i]} * left[i];
        if (left[i] < 0 && left[i + 1] >= 0) {
            const double t = i + left[i] / (left[i] - left[i + 1]);
            if (first < 0) first = t;
            last = t;
            ++cycles;
        }
    }
    ASSERT_GT(cycles, 100);
    const double frequency = cycles * 48000.0 / (last - first);
    EXPECT_NEAR(frequency, 48000.0 * kPitch / 4096 / kPeriod, 1.0);
    // Level: the sine's amplitude through envelope (~1.0), voice and master volumes (32766/32768
    // each) and core 1's passing of core 0 (32767/32768): about 0.488 of full scale.
    const double amplitude = std::sqrt(2 * sumSquares / (stop - start - 1));
    EXPECT_NEAR(amplitude, kAmplitude / 32768.0, 0.01);
}

}  // namespace
