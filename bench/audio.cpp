// The SPU2 mixer: frames per second of Spu2::mixSample with all 48 voices playing and reverb on
// both cores, against the console's 48,000 frames per second (and, for scale, an idle mixer
// measured in the same run).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "audio/spu2.h"
#include "bench/ratio_reporter.h"
#include "runtime/function_table.h"

namespace {

// The high half goes to the lower address.
void write32(Spu2& spu, uint32_t address, uint32_t value) {
    spu.write16(address, static_cast<uint16_t>(value >> 16));
    spu.write16(address + 2, static_cast<uint16_t>(value));
}

std::unique_ptr<Spu2> busySpu2(bool voices, bool reverb) {
    auto spu = std::make_unique<Spu2>();
    // A looping noise-like sample of 64 blocks at 0x1000, filters and shifts varied.
    for (uint32_t b = 0; b < 64; ++b) {
        const uint32_t a = 0x1000 + 8 * b;
        // The high byte holds the block marks: loop start (4) on the first block, end and repeat
        // (3) on the last, so no voice stops at the sample's end.
        const uint16_t flags = b == 0 ? 0x0400 : (b == 63 ? 0x0300 : 0);
        spu->ram[a] = static_cast<uint16_t>(flags | ((b % 5) << 4) | (b % 12));
        for (uint32_t i = 1; i < 8; ++i) spu->ram[a + i] = static_cast<uint16_t>((a * 2654435761u + i * 40503u) >> 7);
    }
    for (int c = 0; c < 2; ++c) {
        const uint32_t base = 0x400u * c;
        const uint32_t shared = 0x760u + 0x28u * c;
        // 16 bits in the first word and 8 in the second cover all 24 voices, so the output stage
        // takes its branch without masks.
        for (uint32_t mask : {0x188u, 0x18Cu, 0x190u, 0x194u}) {
            spu->write16(base + mask, 0xFFFF);
            spu->write16(base + mask + 2, 0xFF);
        }
        spu->write16(base + 0x198, 0xFFF);
        spu->write16(shared + 0x0, 0x3FFF);
        spu->write16(shared + 0x2, 0x3FFF);
        spu->write16(shared + 0x8, 0x7FFF);
        spu->write16(shared + 0xA, 0x7FFF);
        if (reverb) {
            spu->write16(base + 0x19A, 0x80);
            spu->write16(base + 0x2E0, static_cast<uint16_t>(c == 0 ? 0x8 : 0xC));
            spu->write16(base + 0x2E2, 0);
            spu->write16(base + 0x33C, static_cast<uint16_t>(c == 0 ? 0xB : 0xF));
            uint32_t offset = 0x100;
            // 22 registers get distinct offsets; the last is 0x100 + 21 * 0x733 = 0x982F, so the
            // mask cuts nothing.
            for (uint32_t r = 0x2E4; r <= 0x338; r += 4, offset += 0x733) write32(*spu, base + r, offset & 0x1FFFF);
            for (uint32_t r = 0x14; r <= 0x26; r += 2) spu->write16(shared + r, static_cast<uint16_t>(0x2000 + r * 0x101));
            spu->write16(shared + 0x4, 0x3000);
            spu->write16(shared + 0x6, 0x3000);
        }
        if (!voices) continue;
        for (int v = 0; v < 24; ++v) {
            spu->write16(base + 0x1C0 + 12 * v, 0);
            spu->write16(base + 0x1C2 + 12 * v, 0x1000);
            spu->write16(base + 16 * v + 0x0, static_cast<uint16_t>(0x1000 + 0x100 * v));
            // Rate 0x40, linear and rising: each due step adds 7 and sets the counter to 32, so
            // the scalar slide runs once in 32 frames per voice.
            spu->write16(base + 16 * v + 0x2, 0x8000 | 0x40);  // a volume slide
            // Pitches run from 0x0800 (half a source sample per frame) to 0x1718 (about 1.44),
            // which spreads the block crossings over different frames.
            spu->write16(base + 16 * v + 0x4, static_cast<uint16_t>(0x0800 + 0xA8 * v));
            // These two values keep the voice alive. After the attack reaches 32767, the first
            // decay step takes the level to 16384, under the sustain mark of 0x8000, and sustain
            // rate 127 then holds it there without further steps.
            spu->write16(base + 16 * v + 0x6, 0x3F0F);
            spu->write16(base + 16 * v + 0x8, 0x1FC0);
        }
        // Key on comes last, when the sample and every voice register are in place.
        spu->keyOn(c, 0xFFFFFF);
    }
    return spu;
}

void mixFrames(benchmark::State& state, bool voices, bool reverb, bool fourAtATime = false) {
    auto spu = busySpu2(voices, reverb);
    // Must be set before the first mixSample, so that the whole run uses the four-lane form.
    if (fourAtATime) spu->wideVoices = false;
    int32_t l = 0, r = 0, sum = 0;
    for (auto _ : state) {
        spu->mixSample(l, r);
        sum += l ^ r;
        benchmark::DoNotOptimize(sum);
    }
    // Counted after the run: 48 confirms that the busy forms kept every voice playing, as phase 0
    // is off.
    int playing = 0;
    for (const Spu2Core& k : spu->cores)
        for (uint8_t phase : k.voices.phase) playing += phase != 0;
    state.counters["voices"] = playing;
}

void MixSample48VoicesReverb(benchmark::State& state) { mixFrames(state, true, true); }
void MixSampleIdle(benchmark::State& state) { mixFrames(state, false, false); }
// The baseline form of the voice stages, which processors without AVX2 run.
void MixSample48VoicesReverbFourAtATime(benchmark::State& state) { mixFrames(state, true, true, true); }
BENCHMARK(MixSample48VoicesReverb);
BENCHMARK(MixSample48VoicesReverbFourAtATime);
BENCHMARK(MixSampleIdle);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;  // ns per frame
    for (const char* name : {"MixSample48VoicesReverb", "MixSample48VoicesReverbFourAtATime", "MixSampleIdle"}) {
        if (!t.count(name) || t[name] <= 0) continue;
        // One iteration mixes one frame, so 1000 ns per iteration would be 1,000,000 frames/s, or
        // 20.8x.
        const double framesPerSecond = 1e9 / t[name];
        std::printf("%-34s %10.0f frames/s = %.1fx the console's 48,000 (goal 50x)\n", name, framesPerSecond,
                    framesPerSecond / 48000.0);
    }
    // A benchmark filter can leave either result out; count is asked first because operator[]
    // would insert a zero entry.
    if (t.count("MixSample48VoicesReverb") && t.count("MixSampleIdle") && t["MixSampleIdle"] > 0)
        std::printf("48 voices + reverb / idle mixer: %.1fx\n", t["MixSample48VoicesReverb"] / t["MixSampleIdle"]);
    benchmark::Shutdown();
    return 0;
}
