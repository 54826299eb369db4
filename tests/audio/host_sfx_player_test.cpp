// The host sound-effect player: the sound-driver request, the VAG cache with its recent lists,
// the WAV image, and the four playing slots on a dummy audio device.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/host_sfx_player.h"
#include "host/raylib.h"
#include "tests/program/capture_fd.h"
#include "tests/support/adpcm_encoder.h"
#include "tests/support/child_process.h"

namespace {

using namespace testing_support;

std::vector<uint8_t> request(std::initializer_list<uint32_t> words, uint16_t pitch = 0) {
    std::vector<uint8_t> r(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words) {
        for (int b = 0; b < 4; ++b) r[i + b] = static_cast<uint8_t>(w >> (8 * b));
        i += 4;
    }
    if (r.size() >= 10) r[8] = static_cast<uint8_t>(pitch), r[9] = static_cast<uint8_t>(pitch >> 8);
    return r;
}

TEST(SoundRpcRequestTest, FieldsOfTheRequest) {
    const uint32_t sid = HostSfxPlayer::kSoundServerId;
    auto parse = [&](uint32_t function, const std::vector<uint8_t>& r) {
        return parseSoundRpc(sid, function, r.data(), static_cast<uint32_t>(r.size()));
    };
    const auto base = request({5, 30, 0, 0x1234, 0});
    for (uint32_t function : {0x8010u, 0x8100u, 0x81FFu}) EXPECT_TRUE(parse(function, base).valid) << function;
    for (uint32_t function : {0x8011u, 0x8200u, 0x0010u}) EXPECT_FALSE(parse(function, base).valid) << function;
    EXPECT_FALSE(parseSoundRpc(0x80000700, 0x8010, base.data(), 20).valid);
    EXPECT_FALSE(parseSoundRpc(sid, 0x8010, base.data(), 19).valid);
    EXPECT_FALSE(parseSoundRpc(sid, 0x8010, nullptr, 20).valid);

    // Voice: word 1 when below 24, else word 0, else none.
    EXPECT_EQ(parse(0x8010, request({5, 30, 0, 0, 0})).voice, 5u);
    EXPECT_EQ(parse(0x8010, request({5, 23, 0, 0, 0})).voice, 23u);
    EXPECT_EQ(parse(0x8010, request({24, 30, 0, 0, 0})).voice, 0xFFFFFFFFu);
    // Address: the first candidate in 0x1000..0x1FFFFFF; the words at 20 and 24 only when present.
    const auto skipped = parse(0x8010, request({0, 0, 0, 0x0FFF, 0x2000000, 0, 0x1000}));
    EXPECT_TRUE(skipped.hasAddress);
    EXPECT_EQ(skipped.address, 0x1000u);
    auto shortOne = request({0, 0, 0, 0, 0, 0x5000});
    EXPECT_FALSE(parseSoundRpc(sid, 0x8010, shortOne.data(), 23).hasAddress);
    EXPECT_EQ(parseSoundRpc(sid, 0x8010, shortOne.data(), 24).address, 0x5000u);
    EXPECT_FALSE(parse(0x8010, request({0, 0, 0, 0, 0})).hasAddress);
    // Pitch: 0 is 1.0, otherwise 4096 / value.
    struct Pitch {
        uint16_t value;
        float factor;
    } pitches[] = {{0, 1.0f}, {2048, 2.0f}, {8192, 0.5f}, {4096, 1.0f}};
    for (const Pitch& p : pitches) EXPECT_EQ(parse(0x8010, request({0, 0, 0, 0, 0}, p.value)).pitch, p.factor);
}

std::vector<uint8_t> vag(uint32_t rate, int blocks, int level = 3) {
    std::vector<AdpcmBlock> list;
    std::array<int, 28> n{};
    for (int i = 0; i < 28; ++i) n[i] = (i % 2) ? level : -level;
    for (int b = 0; b < blocks; ++b) list.push_back(adpcmRawBlock(0x04, 0, n));
    return makeVagImage(list, rate);
}

TEST(HostSfxPlayerCache, KeysRecentListsAndWhatIsNotAVag) {
    HostSfxPlayer player;
    for (uint32_t i = 0; i < 33; ++i) {
        const auto image = vag(8000 + i, 1);
        player.cacheVagSample(image.data(), static_cast<uint32_t>(image.size()), 0x100000 + 0x1000 * i);
    }
    const auto recent = player.recentKeyList();
    ASSERT_EQ(recent.size(), 32u);
    EXPECT_EQ(recent.front(), 0x101000u);  // the first pushed out of the recent lists...
    SfxSample kept;
    EXPECT_TRUE(player.cachedSample(0x100000, kept));  // ...but still cached by address
    EXPECT_EQ(kept.sampleRate, 8000u);
    EXPECT_EQ(player.lastCachedKey(), 0x100000u + 0x1000 * 32);

    // Addresses that differ only above bit 24 share a key: the later file replaces the earlier.
    const auto a = vag(11025, 1), b = vag(22050, 2);
    player.cacheVagSample(a.data(), static_cast<uint32_t>(a.size()), 0x00200000);
    player.cacheVagSample(b.data(), static_cast<uint32_t>(b.size()), 0x20200000);
    SfxSample shared;
    ASSERT_TRUE(player.cachedSample(0x200000, shared));
    EXPECT_EQ(shared.sampleRate, 22050u);
    EXPECT_EQ(shared.pcm.size(), 56u);

    // A header-only image is cached with no samples; text and short images are not.
    const auto header = vag(8000, 0);
    player.cacheVagSample(header.data(), 48, 0x300000);
    EXPECT_TRUE(player.cachedSample(0x300000, shared));
    EXPECT_TRUE(shared.pcm.empty());
    const char text[64] = "not a sound file at all, but long enough to be read";
    player.cacheVagSample(reinterpret_cast<const uint8_t*>(text), sizeof text, 0x400000);
    player.cacheVagSample(b.data(), 47, 0x500000);
    player.cacheVagSample(nullptr, 100, 0x600000);
    EXPECT_FALSE(player.cachedSample(0x400000, shared));
    EXPECT_FALSE(player.cachedSample(0x500000, shared));
    EXPECT_FALSE(player.cachedSample(0x600000, shared));
}

TEST(HostSfxPlayerWav, HeaderAndRefusedRates) {
    SfxSample s;
    s.pcm = {1, -2, 3};
    s.sampleRate = 22050;
    const auto wav = buildWavInMemory(s);
    ASSERT_EQ(wav.size(), 44u + 6);
    auto le32 = [&](size_t at) { return wav[at] | (wav[at + 1] << 8) | (wav[at + 2] << 16) | (uint32_t{wav[at + 3]} << 24); };
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(le32(4), 42u);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(16), 16u);
    EXPECT_EQ(le32(20), 0x00010001u);  // PCM, one channel
    EXPECT_EQ(le32(24), 22050u);
    EXPECT_EQ(le32(28), 44100u);
    EXPECT_EQ(le32(32), 0x00100002u);  // 2 bytes a frame, 16 bits
    EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
    EXPECT_EQ(le32(40), 6u);
    EXPECT_EQ(wav[46], 0xFE);
    // A header rate no console sample has (its byte rate would pass 32 bits) is refused.
    for (uint32_t rate : {0u, 192001u, 0x80000000u, 0xFFFFFFFFu}) {
        s.sampleRate = rate;
        EXPECT_TRUE(buildWavInMemory(s).empty()) << rate;
    }
}

// Runs body on SDL's dummy audio driver in a child process; answers what body answers.
std::string onDummyDevice(const std::function<std::string(HostSfxPlayer&)>& body) {
    return testing_support::runInChild({{"SDL_AUDIODRIVER", "dummy"}}, [&] {
        std::string out;
        captureFd(2, [&] {
            InitAudioDevice();
            HostSfxPlayer player;
            player.enabled = IsAudioDeviceReady();
            out = body(player);
        });
        return out;
    }).output;
}

std::string keys(HostSfxPlayer& p) {
    std::string s;
    for (uint32_t k : p.activeKeys()) s += std::to_string(k >> 12) + ",";
    return s;
}

TEST(HostSfxPlayerPlay, FourSlotsOldestOutAndNoRestartOfAPlayingSample) {
    const std::string out = onDummyDevice([](HostSfxPlayer& p) {
        std::string log;
        p.play(0x1000, 1.0f, 1.0f, 0xFFFFFFFF);  // nothing cached yet
        log += keys(p) + "|";
        for (uint32_t i = 1; i <= 6; ++i) {
            const auto image = vag(8000, 400);  // 1.4 s
            p.cacheVagSample(image.data(), static_cast<uint32_t>(image.size()), 0x1000 * i);
        }
        for (uint32_t i = 1; i <= 4; ++i) p.play(0x1000 * i, 1.0f, 1.0f, 0xFFFFFFFF);
        log += keys(p) + "|";
        p.play(0x2000, 1.0f, 1.0f, 0xFFFFFFFF);  // still playing: not restarted
        log += keys(p) + "|";
        p.play(0x5000, 1.0f, 1.0f, 0xFFFFFFFF);  // a fifth replaces the oldest
        log += keys(p) + "|";
        // An unknown address falls back to the recent sample of the voice, then to the last one.
        p.play(0x9000, 1.0f, 1.0f, 0);
        log += keys(p) + "|";
        p.play(0x9000, 1.0f, 1.0f, 0xFFFFFFFF);
        log += keys(p) + "|";
        // A long sample (more than five seconds) stops every other sound first.
        const auto image = vag(8000, 1500);
        p.cacheVagSample(image.data(), static_cast<uint32_t>(image.size()), 0x7000);
        p.play(0x7000, 1.0f, 1.0f, 0xFFFFFFFF);
        log += keys(p);
        return log;
    });
    EXPECT_EQ(out, "|1,2,3,4,|1,2,3,4,|2,3,4,5,|3,4,5,1,|4,5,1,6,|7,");
}

TEST(HostSfxPlayerPlay, WithoutADeviceSamplesAreCachedButNothingPlays) {
    HostSfxPlayer player;  // enabled stays false
    const auto image = vag(8000, 10);
    player.cacheVagSample(image.data(), static_cast<uint32_t>(image.size()), 0x4000);
    const auto r = request({0, 0, 0, 0x4000, 0});
    player.handleSoundRpc(HostSfxPlayer::kSoundServerId, 0x8010, r.data(), static_cast<uint32_t>(r.size()));
    EXPECT_EQ(player.activeCount(), 0u);
    SfxSample s;
    EXPECT_TRUE(player.cachedSample(0x4000, s));
}

TEST(HostSfxPlayerPlay, TheRpcPlaysTheSampleOfItsAddressOrTheLastOneCached) {
    const std::string out = onDummyDevice([](HostSfxPlayer& p) {
        const auto image = vag(8000, 400);
        p.cacheVagSample(image.data(), static_cast<uint32_t>(image.size()), 0x3000);
        p.cacheVagSample(image.data(), static_cast<uint32_t>(image.size()), 0x8000);
        auto r = request({0, 0, 0, 0x3000, 0});
        p.handleSoundRpc(HostSfxPlayer::kSoundServerId, 0x8100, r.data(), static_cast<uint32_t>(r.size()));
        std::string log = keys(p) + "|";
        r = request({40, 40, 0, 0, 0});  // no address, no voice: the last cached
        p.handleSoundRpc(HostSfxPlayer::kSoundServerId, 0x8010, r.data(), static_cast<uint32_t>(r.size()));
        log += keys(p) + "|";
        // A sample whose header rate is absurd is cached but never reaches the audio layer.
        auto bad = vag(0xFFFFFFFF, 40);
        p.cacheVagSample(bad.data(), static_cast<uint32_t>(bad.size()), 0xA000);
        p.play(0xA000, 1.0f, 1.0f, 0xFFFFFFFF);
        return log + keys(p);
    });
    EXPECT_EQ(out, "3,|3,8,|3,8,");
}

}  // namespace
