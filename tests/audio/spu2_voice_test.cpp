// The SPU2 voices: block decoding, end and loop marks, the pitch step with its interpolation,
// the envelope's rate steps and the volume registers.
#include <bit>
#include <cmath>

#include "audio/spu2_detail.h"
#include "spu2_fixture.h"

namespace {

using namespace testing_support;
using spu2_test::Spu2Test;

std::array<int, 28> ramp(int from) {
    std::array<int, 28> n{};
    for (int i = 0; i < 28; ++i) n[i] = ((from + i) % 15) - 7;
    return n;
}

// Mixes one frame and answers core 0's voice 0 output as the mixer's left side saw it.
int32_t mixLeft(Spu2& spu) {
    int32_t l, r;
    spu.mixSample(l, r);
    return l;
}

TEST_F(Spu2Test, DecodeBlockUsesTheShiftRulesFilterRowsAndTheArithmeticShift) {
    // The voice decoder against the test decoder's voice rule over blocks of every filter 0-7 and
    // shift 0-15 (13-15 decode as 9, 5-7 take filter 4's row, the prediction goes through >> 6).
    std::vector<AdpcmBlock> blocks;
    for (int b = 0; b < 32; ++b) blocks.push_back(adpcmRawBlock(static_cast<uint8_t>((b % 16) | ((b % 8) << 4)), 0, ramp(b)));
    load(0x800, blocks);
    Spu2Voices& voice = spu->cores[0].voices;
    voice.nax[0] = 0x800;
    AdpcmHistory h;
    for (int b = 0; b < 32; ++b) {
        const int shift = spu->decodeBlock(0, 0);
        EXPECT_EQ(shift, (b % 16) >= 13 ? 9 : b % 16);
        const auto expected = adpcmDecodeBlock(blocks[b], h, AdpcmRule::Voice);
        for (int i = 0; i < 28; ++i) ASSERT_EQ(voice.decoded(0)[i], expected[i]) << "block " << b << " sample " << i;
    }
    EXPECT_EQ(voice.nax[0], 0x800u + 32 * 8);

    // s1 = -1 under filter 1: (-60 + 32) >> 6 is -1 (a division toward zero would give 0).
    std::array<int, 28> minusOne{}, zeros{};
    minusOne[27] = -1;
    load(0x2000, {adpcmRawBlock(0x0C, 0, minusOne), adpcmRawBlock(0x1C, 0, zeros)});
    voice.nax[1] = 0x2000;
    spu->decodeBlock(0, 1);
    spu->decodeBlock(0, 1);
    EXPECT_EQ(voice.decoded(1)[0], -1);
}

TEST_F(Spu2Test, EndWithoutRepeatPlaysTheBlockThenStopsWithoutRelease) {
    load(0x1000, {adpcmRawBlock(0x0C, adpcm_flag::kEnd, ramp(0))});
    heldVoice(0, 3, 0x1000, 0x1000);
    keyOn(0, 3);
    const Spu2Voices& voice = spu->cores[0].voices;
    for (int f = 0; f < 28; ++f) {
        int32_t l, r;
        spu->mixSample(l, r);
        ASSERT_NE(voice.phase[3], 0) << f;
    }
    EXPECT_EQ(spu->cores[0].endFlags, 0u);
    int32_t l, r;
    spu->mixSample(l, r);
    EXPECT_EQ(voice.phase[3], 0);
    EXPECT_EQ(voice.level[3], 0);
    EXPECT_EQ(spu->cores[0].endFlags, 1u << 3);
    // A key-on clears the end flag and restarts from ssa.
    spu->keyOn(0, 1u << 3);
    EXPECT_EQ(spu->cores[0].endFlags, 0u);
    EXPECT_EQ(voice.nax[3], 0x1000u);
}

TEST_F(Spu2Test, EndWithRepeatLoopsAtTheLoopStartMarkAndFlagsEachPass) {
    // Block 0 plain, block 1 marks the loop start, block 2 ends with repeat.
    load(0x1000, {adpcmRawBlock(0x0C, 0, ramp(0)), adpcmRawBlock(0x0C, adpcm_flag::kLoopStart, ramp(3)),
                  adpcmRawBlock(0x0C, adpcm_flag::kEnd | adpcm_flag::kRepeat, ramp(6))});
    heldVoice(0, 0, 0x1000, 0x1000);
    keyOn(0, 0);
    Spu2Voices& voice = spu->cores[0].voices;
    for (int f = 0; f < 3 * 28; ++f) mixLeft(*spu);
    EXPECT_EQ(voice.lsa[0], 0x1008u);  // the loop-start mark set it
    EXPECT_EQ(spu->cores[0].endFlags, 0u);
    mixLeft(*spu);  // passes the end: back to lsa
    EXPECT_EQ(spu->cores[0].endFlags, 1u);
    EXPECT_EQ(voice.nax[0], 0x1010u);
    EXPECT_NE(voice.phase[0], 0);
    spu->cores[0].endFlags = 0;
    for (int f = 0; f < 2 * 28; ++f) mixLeft(*spu);
    EXPECT_EQ(spu->cores[0].endFlags, 1u);
    EXPECT_EQ(voice.nax[0], 0x1010u);

    // A loop address written after the key-on survives the loop-start mark.
    heldVoice(0, 1, 0x1000, 0x1000);
    spu->keyOn(0, 2);
    voiceAddress(0, 1, 0x4, 0x1000);
    for (int f = 0; f < 3 * 28 + 1; ++f) mixLeft(*spu);
    EXPECT_EQ(voice.lsa[1], 0x1000u);
    EXPECT_EQ(voice.nax[1], 0x1008u);
}

TEST_F(Spu2Test, TheOutputRunsBetweenInterpolationEntriesOneAndTwo) {
    std::array<int, 28> n{};
    for (int i = 0; i < 28; ++i) n[i] = (i % 2) ? 7 : -3 - (i % 5);
    load(0x3000, {adpcmRawBlock(0x04, adpcm_flag::kEnd | adpcm_flag::kRepeat, n)});
    openOutput();
    heldVoice(0, 0, 0x3000, 0x800);  // half speed: t alternates between 0 and 0.5
    keyOn(0, 0);
    AdpcmHistory h;
    const auto samples = adpcmDecodeBlock(adpcmRawBlock(0x04, 0, n), h, AdpcmRule::Voice);
    auto expectedOut = [](float y) {
        const int32_t s = (static_cast<int32_t>(y) * 32766) >> 15;
        return (s * 32766) >> 15;
    };
    std::array<float, 4> hist{};
    uint32_t counter = 0;
    int next = 0;
    for (int f = 0; f < 20; ++f) {
        counter += 0x800;
        while (counter >= 0x1000) {
            counter -= 0x1000;
            hist = {hist[1], hist[2], hist[3], static_cast<float>(samples[next++])};
        }
        const float t = counter / 4096.0f;
        const float y = spu2_detail::catmullRom(t, hist[0], hist[1], hist[2], hist[3]);
        const int32_t left = mixLeft(*spu);
        // Core 0's master volume, core 1's avol and core 1's master volume: 32767 each.
        int32_t e = expectedOut(y);
        for (int stage = 0; stage < 3; ++stage) e = (e * 32767) >> 15;
        ASSERT_EQ(left, e) << "frame " << f;
    }
    // A new sample is reached exactly two source steps after it was decoded: at full speed the
    // output of frame f is decoded sample f - 2.
    EXPECT_EQ(next, 10);
}

TEST_F(Spu2Test, PitchZeroHoldsTheVoiceAndPitchesAbove3FFFStepAs3FFF) {
    load(0x1000, {adpcmRawBlock(0x08, adpcm_flag::kEnd | adpcm_flag::kRepeat, ramp(1))});
    heldVoice(0, 0, 0x1000, 0x3FFF);
    heldVoice(0, 1, 0x1000, 0x4000);
    heldVoice(0, 2, 0x1000, 0xFFFF);
    heldVoice(0, 3, 0x1000, 0);
    for (int v = 0; v < 4; ++v) keyOn(0, v);
    for (int f = 0; f < 200; ++f) {
        mixLeft(*spu);
        const auto& voices = spu->cores[0].voices;
        ASSERT_EQ(voices.pitchCounter[1], voices.pitchCounter[0]);
        ASSERT_EQ(voices.nax[2], voices.nax[0]);
        ASSERT_EQ(voices.interp(3, 3), 0);
    }
    EXPECT_EQ(spu->cores[0].voices.decodeIndex[3], 28);  // never decoded a block
}

// Levels after each frame of a voice in one phase, from a start level.
std::vector<int32_t> envelope(Spu2& spu, uint16_t adsr1, uint16_t adsr2, uint8_t phase, int32_t start, int frames) {
    Spu2Voices& v = spu.cores[1].voices;
    v = Spu2Voices{};
    v.adsr1[7] = adsr1;
    v.adsr2[7] = adsr2;
    v.phase[7] = phase;
    v.level[7] = start;
    std::vector<int32_t> levels;
    for (int f = 0; f < frames; ++f) {
        mixLeft(spu);
        levels.push_back(v.level[7]);
    }
    return levels;
}

TEST_F(Spu2Test, EnvelopeRateSteps) {
    struct Case {
        const char* what;
        uint16_t adsr1, adsr2;
        uint8_t phase;
        int32_t start;
        std::vector<int32_t> levels;
    } cases[] = {
        // Attack, linear, rate 48: +7 every second frame; the first step comes at once.
        {"linear attack", 0x3000, 0, 1, 0, {7, 7, 14, 14, 21}},
        // Exponential attack above 0x6000 waits four times longer.
        {"exponential attack high", 0xB000, 0, 1, 0x6001, {0x6008, 0x6008, 0x6008, 0x6008, 0x6008, 0x6008, 0x6008, 0x6008, 0x600F}},
        {"exponential attack low", 0xB000, 0, 1, 0x6000, {0x6007, 0x6007, 0x600E}},
        // Attack rate 0: 7 << 11 per frame, then decay once 32767 is reached.
        {"fast attack", 0x0000, 0, 1, 0, {14336, 28672, 32767}},
        // Release, exponential, rate 4 * 31 = 124: step -8 scaled by the level, every 2^20 frames.
        {"release to zero", 0, 0x0000, 4, 1000, {0}},
        // Decay rate 0 (exponential): -16384 x level / 32768 toward zero.
        {"decay", 0x000F, 0, 2, 32767, {16384}},
        // Sustain, decreasing linear, rate 0x10: -8 << 7 per frame.
        {"sustain down", 0, 0x4400, 3, 5000, {3976, 2952}},
    };
    for (const Case& c : cases) {
        const auto levels = envelope(*spu, c.adsr1, c.adsr2, c.phase, c.start, static_cast<int>(c.levels.size()));
        EXPECT_EQ(levels, c.levels) << c.what;
    }
    // The voice left off by the release yields nothing; key-off of an off voice keeps it off.
    EXPECT_EQ(spu->cores[1].voices.phase[7], 3);
    envelope(*spu, 0, 0, 4, 1000, 1);
    EXPECT_EQ(spu->cores[1].voices.phase[7], 0);
    spu->keyOff(1, 1u << 7);
    EXPECT_EQ(spu->cores[1].voices.phase[7], 0);
}

TEST_F(Spu2Test, VolumeRegistersFixedAndSliding) {
    Spu2Voices& v = spu->cores[0].voices;
    struct Case {
        uint16_t reg;
        int32_t start;
        std::vector<int32_t> volumes;
    } cases[] = {
        {0x4000, 0, {-32768}},               // bit 14 is the sign of the 15-bit volume
        {0x3FFF, 0, {32766}},
        {0x8000 | 0x7F, 1234, {1234, 1234}},  // rate 127 holds
        {0x8000 | 0x30, 0, {7, 7, 14}},       // increasing linear slide at rate 48
        {0xA000 | 0x00, 100, {0}},             // decreasing, clamped at 0
    };
    for (const Case& c : cases) {
        v = Spu2Voices{};
        v.phase[0] = 3;
        v.adsr2[0] = 0x1FC0;
        v.level[0] = 1;
        v.volLeftReg[0] = c.reg;
        v.volLeft[0] = c.start;
        std::vector<int32_t> got;
        for (size_t f = 0; f < c.volumes.size(); ++f) {
            mixLeft(*spu);
            got.push_back(v.volLeft[0]);
        }
        EXPECT_EQ(got, c.volumes) << std::hex << c.reg;
    }
}

}  // namespace

namespace {

// The mixer interpolates four voices at a time; each lane must round exactly as the scalar form.
TEST(Spu2Interpolation, FourAtATimeEqualsTheScalarForm) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>(seed >> 16) - 32768;
    };
    for (int round = 0; round < 20000; ++round) {
        alignas(16) float t[4], h[4][4], out[4];
        for (int lane = 0; lane < 4; ++lane) {
            t[lane] = static_cast<float>(static_cast<uint32_t>(next()) & 0xFFF) * (1.0f / 4096.0f);
            for (int k = 0; k < 4; ++k) h[k][lane] = static_cast<float>(next());
        }
        _mm_store_ps(out, spu2_detail::catmullRom4(_mm_load_ps(t), _mm_load_ps(h[0]), _mm_load_ps(h[1]),
                                                   _mm_load_ps(h[2]), _mm_load_ps(h[3])));
        for (int lane = 0; lane < 4; ++lane) {
            const float scalar = spu2_detail::catmullRom(t[lane], h[0][lane], h[1][lane], h[2][lane], h[3][lane]);
            ASSERT_EQ(std::bit_cast<uint32_t>(out[lane]), std::bit_cast<uint32_t>(scalar)) << round;
        }
    }
}

}  // namespace
