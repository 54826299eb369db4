// Reference-path drawing speed: a textured, bilinear, blended triangle and a flat sprite, in
// pixels per second, against a memset of the same frame area in the same run.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "gs/cpu_backend.h"

namespace {

// Times two draws and a plain fill, each repeated on its own buffers, then compares them per
// pixel. The draw benchmarks start from the same base record, add their own primitive and hand it
// to the back end in the timed loop. The reporter gathers the times by benchmark name, and main
// turns them into ratios once all runs have ended.
constexpr int kSize = 256;  // the sprite is kSize x kSize, the triangle half of that

struct Fixture {
    // Declared before the back end, so it is destroyed after it; the back end is handed a raw
    // pointer into this buffer.
    std::vector<uint8_t> memory = std::vector<uint8_t>(kGsMemoryBytes, 0x5A);
    std::unique_ptr<GSCpuBackend> gs = std::make_unique<GSCpuBackend>();
    Fixture() { gs->attachMemory(memory.data(), kGsMemoryBytes); }
};

PrimitiveRecord baseRecord() {
    PrimitiveRecord r;
    DrawContext& c = r.state.context;
    c.fbw = kSize / 64;
    // The scissor bounds are inclusive: 255 keeps all 256 columns.
    c.scax1 = kSize - 1;
    c.scay1 = kSize - 1;
    c.test = uint64_t{1} << 17;
    c.zmsk = 1;
    return r;
}

void MemsetBaseline(benchmark::State& state) {
    std::vector<uint8_t> frame(kSize * kSize * 4);
    for (auto _ : state) {
        std::memset(frame.data(), static_cast<int>(state.iterations() & 0xFF), frame.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void FlatSprite(benchmark::State& state) {
    Fixture f;
    PrimitiveRecord r = baseRecord();
    r.state.prim.type = 6;
    r.vertexCount = 2;
    // Only the second corner is set; the first keeps the record's defaults.
    r.vertices[1].x = kSize;
    r.vertices[1].y = kSize;
    r.vertices[1].rgba = 0x80402010;
    for (auto _ : state) f.gs->drawPrimitive(&r);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void TexturedBilinearBlendedTriangle(benchmark::State& state) {
    Fixture f;
    PrimitiveRecord r = baseRecord();
    DrawState& s = r.state;
    s.prim.type = 3;
    s.prim.tme = 1;
    s.prim.abe = 1;
    s.prim.iip = 1;
    s.prim.fst = 1;
    // In 256-byte blocks, so the texture starts at byte 0x200000, far beyond the 0x40000 bytes of
    // a 256 x 256 32-bit frame at address 0.
    s.context.tex0.tbp0 = 0x2000;
    s.context.tex0.tbw = 4;
    s.context.tex0.tw = 8;
    s.context.tex0.th = 8;
    // (Cs - Cd) x As + Cd, where an alpha of 0x80 counts as 1.0.
    s.context.alpha = 0 | 1 << 2 | 0 << 4 | 1 << 6;
    s.texWidth = 256;
    s.texHeight = 256;
    s.linearFilter = 1;
    r.vertexCount = 3;
    const float xy[3][2] = {{0, 0}, {kSize, 0}, {0, kSize}};
    for (int i = 0; i < 3; ++i) {
        r.vertices[i].x = xy[i][0];
        r.vertices[i].y = xy[i][1];
        // UV has four fraction bits: 256 pixels become 4096, one texel a pixel.
        r.vertices[i].u = static_cast<uint16_t>(xy[i][0] * 16);
        r.vertices[i].v = static_cast<uint16_t>(xy[i][1] * 16);
        // Steps red, green and blue by 0x10 per vertex (0x80, 0x90, 0xA0) and leaves alpha at
        // 0x80.
        r.vertices[i].rgba = 0x80808080u + static_cast<uint32_t>(i) * 0x101010;
    }
    for (auto _ : state) f.gs->drawPrimitive(&r);
    state.SetItemsProcessed(state.iterations() * kSize * kSize / 2);
}

BENCHMARK(MemsetBaseline);
BENCHMARK(FlatSprite);
BENCHMARK(TexturedBilinearBlendedTriangle);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;
    // If a filter skipped the baseline, the lookup yields 0 and the check below suppresses the
    // ratios.
    const double memsetPerPixel = t["MemsetBaseline"] / (kSize * kSize);
    const std::pair<const char*, double> draws[] = {{"FlatSprite", kSize * kSize},
                                                    {"TexturedBilinearBlendedTriangle", kSize * kSize / 2.0}};
    // For example, 655,360 ns for the sprite is 10 ns a pixel, or 1.00e+08 pixels/s; against a
    // memset at 0.1 ns a pixel it prints 100.0x.
    for (const auto& [name, pixels] : draws)
        if (t.count(name) && memsetPerPixel > 0)
            std::printf("%s: %.2e pixels/s, %.1fx the time per pixel of a memset of the frame area\n", name,
                        pixels / (t[name] * 1e-9), t[name] / pixels / memsetPerPixel);
    benchmark::Shutdown();
    return 0;
}
