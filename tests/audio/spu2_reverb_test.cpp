// SPU2 reverb on a 256-halfword work area and the mixer's routing and volumes.
#include "spu2_fixture.h"
#include "tests/support/child_process.h"

namespace {

using spu2_test::Spu2Test;

constexpr uint32_t kArea = 0xFF00;  // esa; eea 0xFFFF: 256 halfwords
constexpr int32_t kOutputTaps[39] = {-2,    0, 4,     0, -20,  0, 70,    0, -206, 0, 532,  0, -1232,
                                     0,     2664, 0, -5920, 0, 20492, 32767, 20492, 0, -5920, 0, 2664, 0,
                                     -1232, 0, 532, 0, -206, 0, 70,   0, -20,   0, 4,     0, -2};

class ReverbTest : public Spu2Test {
protected:
    void SetUp() override {
        coreWrite(0, 0x2E0, 0);
        coreWrite(0, 0x2E2, kArea);
        coreWrite(0, 0x33C, 0);
        coreWrite(0, 0x19A, 0x80);
        sharedWrite(0, 0x4, 0x7FFF);   // evol
        sharedWrite(0, 0x6, 0x7FFF);
        sharedWrite(0, 0x24, 0x7FFF);  // input coefficients
        sharedWrite(0, 0x26, 0x7FFF);
        sharedWrite(0, 0x14, 0x4000);  // iir
        // Left and right destinations in separate stretches of the area.
        core32(0, 0x2EC, 0x00);
        core32(0, 0x30C, 0x20);
        core32(0, 0x32C, 0x40);
        core32(0, 0x334, 0x60);
        core32(0, 0x2F0, 0x80);
        core32(0, 0x310, 0xA0);
        core32(0, 0x330, 0xC0);
        core32(0, 0x338, 0xE0);
    }
    std::vector<std::pair<int32_t, int32_t>> run(int frames, int32_t impulseLeft) {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int f = 0; f < frames; ++f) {
            spu->mixedSamples = static_cast<uint64_t>(f);
            int32_t l, r;
            spu->processReverb(0, f == 0 ? impulseLeft : 0, 0, l, r);
            out.emplace_back(l, r);
        }
        return out;
    }
    int16_t cell(uint32_t offset) const { return static_cast<int16_t>(spu->ram[kArea + offset]); }
};

TEST_F(ReverbTest, AnImpulseEntersThroughTheCentreTapAndDecaysThroughTheIir) {
    run(40, 16384);
    // Left frames see the impulse only at the centre tap, 20 frames later (pos 10): x = 8192,
    // I = 8191, new value = I x iir = 4095, at both the same-side and the other-side destination.
    // Each later left frame takes the cell before it and halves it (iir 0.5, input 0).
    int16_t expected[256]{};
    int32_t v = 4095;
    for (uint32_t pos = 10; pos < 20; ++pos) {
        expected[0x00 + pos] = expected[0x20 + pos] = static_cast<int16_t>(v);
        v += (-v * 16384) >> 15;
    }
    for (uint32_t off = 0; off < 256; ++off) ASSERT_EQ(cell(off), expected[off]) << std::hex << off;
}

TEST_F(ReverbTest, RightFramesSeeAnImpulseThroughTheEvenInputTaps) {
    constexpr int32_t kInputTaps[39] = {-1,   0, 2,     0, -10,  0, 35,    0, -103, 0, 266,  0, -616,
                                        0,    1332, 0, -2960, 0, 10246, 16384, 10246, 0, -2960, 0, 1332, 0,
                                        -616, 0, 266, 0, -103, 0, 35,   0, -10,   0, 2,     0, -1};
    for (int f = 0; f < 40; ++f) {
        spu->mixedSamples = static_cast<uint64_t>(f);
        int32_t l, r;
        spu->processReverb(0, 0, f == 0 ? 16384 : 0, l, r);
    }
    // Right frame f (odd) holds the impulse at tap 39 - f; the same-side cell at pos f / 2 gets
    // the filtered value through the input coefficient and the iir, which also carries the cell
    // before it forward.
    int32_t previous = 0;
    for (int f = 1; f < 40; f += 2) {
        const int32_t x = (16384 * kInputTaps[39 - f]) >> 15;
        const int32_t in = (x * 32767) >> 15;
        previous += ((in - previous) * 16384) >> 15;
        ASSERT_EQ(cell(0x80 + f / 2), previous) << "frame " << f;
    }
}

TEST_F(ReverbTest, AValueReadFromTheWorkAreaPlaysOutThroughTheOutputFilter) {
    // Writes off: the reverb still reads the area and plays what it finds, and writes nothing.
    coreWrite(0, 0x19A, 0x00);
    spu->ram[kArea + 0x60 + 5] = 10000;  // all-pass 2 destination at pos 5: y on left frame 10
    const auto out = run(10 + 40, 0);
    EXPECT_EQ(cell(0x60 + 5), 10000);
    for (int f = 0; f < 50; ++f) {
        const int m = f - 10;
        int32_t expected = 0;
        if (m >= 0 && m <= 38) expected = ((10000 * kOutputTaps[38 - m]) >> 15) * 32767 >> 15;
        ASSERT_EQ(out[f].first, expected) << "frame " << f;
        ASSERT_EQ(out[f].second, 0) << "frame " << f;
    }
}

TEST_F(ReverbTest, OffWithoutAWorkAreaOrWithNeitherWritesNorVolume) {
    spu->reset();
    int32_t l = 1, r = 1;
    spu->processReverb(0, 30000, 30000, l, r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(spu->cores[0].reverbIndex, 0u);
    EXPECT_EQ(spu->cores[0].reverbInL[0], 0);

    SetUp();
    coreWrite(0, 0x19A, 0x00);
    sharedWrite(0, 0x4, 0);
    sharedWrite(0, 0x6, 0);
    spu->processReverb(0, 30000, 30000, l, r);
    EXPECT_EQ(spu->cores[0].reverbIndex, 0u);
}

TEST_F(ReverbTest, NoEchoSilencesTheReverbButKeepsItsWorkArea) {
    const auto result = testing_support::runInChild({{"GVR_SENZAECO", ""}}, [this] {
        spu->ram[kArea + 0x60 + 5] = 10000;
        coreWrite(0, 0x198, 0);
        int32_t peak = 0;
        for (int f = 0; f < 60; ++f) {
            int32_t l, r;
            spu->mixSample(l, r);
            if (f == 0) spu->cores[0].reverbInL[0] = 0;
            peak = std::max(peak, std::abs(l));
        }
        return std::to_string(peak) + " " + std::to_string(cell(0x60 + 5));
    });
    // The all-pass 2 cell was rewritten (with 0) while the output stayed silent.
    EXPECT_EQ(result.output, "0 0");
}

TEST_F(Spu2Test, MixerRoutesByMmixAndScalesByTheMasterVolume) {
    // Core 1's AutoDMA stream carries a constant 1000 left, -1000 right into core 1 only.
    std::vector<uint8_t> iop(0x200000);
    for (int i = 0; i < 256; ++i) {
        iop[2 * i] = 0xE8, iop[2 * i + 1] = 0x03;
        iop[512 + 2 * i] = 0x18, iop[512 + 2 * i + 1] = 0xFC;
    }
    coreWrite(1, 0x1B0, 0x2);
    sharedWrite(1, 0xC, 0x7FFF);
    sharedWrite(1, 0xE, 0x7FFF);
    sharedWrite(0, 0x8, 0x1234);  // core 0's own avol does nothing
    struct Case {
        uint16_t mmix, mvol;
        int32_t left, right;
    } cases[] = {
        {0x0C0, 0x8000, (999 * 32767) >> 15, (-1000 * 32767) >> 15},
        {0x0C0, 0x3FFF, (999 * 32766) >> 15, (-1000 * 32766) >> 15},
        {0x080, 0x8000, (999 * 32767) >> 15, 0},
        {0x030, 0x8000, 0, 0},  // wet only: reverb is off, nothing comes out
        {0x000, 0x8000, 0, 0},
    };
    for (const Case& c : cases) {
        spu->dma(1, iop.data(), 0x200000, 0, 256, true);
        coreWrite(1, 0x198, c.mmix);
        sharedWrite(1, 0x0, c.mvol);
        sharedWrite(1, 0x2, c.mvol);
        int32_t l, r;
        spu->mixSample(l, r);
        EXPECT_EQ(l, c.left) << std::hex << c.mmix << " " << c.mvol;
        EXPECT_EQ(r, c.right) << std::hex << c.mmix << " " << c.mvol;
    }
}

// The mixer keeps each work-area cell's place from one call to the next; a register write makes it
// start again from the registers. A run that rewrites a register every frame (so every call starts
// from the registers) must therefore write and return the same as a plain run, across a ring end
// of an area that is no power of two (0x9000 halfwords from 0x27000) and across the 32-bit wrap
// of the positions (offsets just short of 2^32, all-pass sizes above their destinations).
TEST(ReverbCells, FollowingCallsMatchCallsThatStartFromTheRegisters) {
    constexpr uint32_t kSize = 0x9000, kPos0 = 0x1000;
    constexpr uint32_t kEnd = kSize - kPos0, kWrap = 0u - kPos0;  // cross at pos kPos0 + k for offsets kEnd - k, kWrap - k
    const uint32_t left[] = {
        kEnd - 10,  kWrap - 30, 0x20, kEnd - 150,  // combs 1-4
        0x40, 0x80,                                // all-pass destinations
        kWrap - 100, kEnd - 120,                   // same and diff destinations
        kEnd - 80, 0x10};                          // same and diff sources
    auto setUp = [&](Spu2& spu) {
        auto write32 = [&](uint32_t off, uint32_t v) {
            spu.write16(off, static_cast<uint16_t>(v >> 16));
            spu.write16(off + 2, static_cast<uint16_t>(v));
        };
        write32(0x2E0, 0x27000);
        spu.write16(0x33C, 0x2);
        spu.write16(0x19A, 0x80);
        for (uint32_t r = 0x14; r <= 0x26; r += 2) spu.write16(0x760 + r, static_cast<uint16_t>(0x3000 + r * 0x111));
        spu.write16(0x764, 0x7FFF);
        spu.write16(0x766, 0x7FFF);
        write32(0x2E4, 0x40 + kPos0 + 60);  // all-pass 1 reads below position 0 from frame pair 60 on
        write32(0x2E8, 0x200);
        const uint32_t regsLeft[] = {0x2F4, 0x2FC, 0x314, 0x31C, 0x32C, 0x334, 0x2EC, 0x30C, 0x304, 0x328};
        const uint32_t regsRight[] = {0x2F8, 0x300, 0x318, 0x320, 0x330, 0x338, 0x2F0, 0x310, 0x308, 0x324};
        for (int i = 0; i < 10; ++i) {
            write32(regsLeft[i], left[i]);
            write32(regsRight[i], left[i] + 7);
        }
    };
    auto run = [&](bool restartEveryFrame) {
        auto spu = std::make_unique<Spu2>();
        setUp(*spu);
        std::vector<int32_t> out;
        uint32_t noise = 12345;
        for (uint32_t f = 0; f < 400; ++f) {
            if (restartEveryFrame) spu->write16(0x2E8, 0), spu->write16(0x2EA, 0x200);
            spu->mixedSamples = 2 * kPos0 + f;
            noise = noise * 1103515245u + 12345u;
            int32_t l, r;
            spu->processReverb(0, static_cast<int16_t>(noise >> 8), static_cast<int16_t>(noise >> 14), l, r);
            out.push_back(l);
            out.push_back(r);
        }
        out.insert(out.end(), spu->ram.get() + 0x27000, spu->ram.get() + 0x27000 + kSize);
        return out;
    };
    const std::vector<int32_t> plain = run(false);
    EXPECT_EQ(plain, run(true));
    int64_t written = 0;
    for (size_t i = 800; i < plain.size(); ++i) written += plain[i] != 0;
    EXPECT_GT(written, 400);  // the run wrote the area
}

}  // namespace
