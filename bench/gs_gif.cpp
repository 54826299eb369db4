// GIF packet throughput: PACKED A+D register writes and an IMAGE upload through GsState with the
// CPU back end, against a plain memcpy of the same bytes in the same run.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "gs/gs_state.h"
#include "runtime/ps2_memory.h"

namespace {

constexpr uint32_t kQuadwords = 4096;

struct Packet {
    std::vector<uint8_t> bytes;
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

// PACKED A+D: alternating RGBAQ and XYZ2 writes of points far outside the scissor would still
// draw, so the writes are register state only (TEST, ALPHA, FRAME, TEX1 ...).
Packet packedAd() {
    Packet p;
    p.u64(uint64_t{kQuadwords - 1} | uint64_t{1} << 60);
    p.u64(0xE);
    const uint8_t addresses[] = {0x01, 0x02, 0x03, 0x42, 0x47, 0x08, 0x14, 0x3B};
    for (uint32_t i = 1; i < kQuadwords; ++i) {
        p.u64(i * 0x9E3779B97F4A7C15ull);
        p.u64(addresses[i % 8]);
    }
    return p;
}

Packet imageUpload() {
    Packet p;
    p.u64(4 | uint64_t{1} << 60);
    p.u64(0xE);
    p.u64(uint64_t{0x200} << 32 | uint64_t{4} << 48);  // BITBLTBUF: DBP 0x200, DBW 4, PSMCT32
    p.u64(0x50);
    p.u64(0);
    p.u64(0x51);
    p.u64(256 | uint64_t{(kQuadwords - 6) * 4 / 256} << 32);  // TRXREG: 256 wide
    p.u64(0x52);
    p.u64(0);
    p.u64(0x53);
    p.u64(uint64_t{kQuadwords - 6} | uint64_t{2} << 58);
    p.u64(0);
    for (uint32_t i = 0; i < (kQuadwords - 6) * 2; ++i) p.u64(i * 0x0101010101010101ull);
    return p;
}

struct Gs {
    PS2Memory memory;
    std::unique_ptr<GsState> gs = std::make_unique<GsState>();
    Gs() {
        memory.initialize();
        gs->attach(memory.getGSLocalMemory(), 0x400000, memory.gsPrivilegedRegisters());
    }
};

void MemcpyBaseline(benchmark::State& state) {
    const Packet p = packedAd();
    std::vector<uint8_t> out(p.bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), p.bytes.data(), p.bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kQuadwords);
}

void PackedAd(benchmark::State& state) {
    Gs g;
    const Packet p = packedAd();
    for (auto _ : state) g.gs->processGifPacket(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    state.SetItemsProcessed(state.iterations() * kQuadwords);
}

void ImageUpload(benchmark::State& state) {
    Gs g;
    const Packet p = imageUpload();
    for (auto _ : state) g.gs->processGifPacket(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    state.SetItemsProcessed(state.iterations() * kQuadwords);
}

BENCHMARK(MemcpyBaseline);
BENCHMARK(PackedAd);
BENCHMARK(ImageUpload);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;
    for (const char* name : {"PackedAd", "ImageUpload"})
        if (t.count(name) && t["MemcpyBaseline"] > 0)
            std::printf("%s: %.2e quadwords/s, %.1fx the time of memcpy of the same bytes\n", name,
                        kQuadwords / (t[name] * 1e-9), t[name] / t["MemcpyBaseline"]);
    benchmark::Shutdown();
    return 0;
}
