// UNPACK throughput per format, fast way against the generic way in the same run (MB of input
// per second and their ratio), and VIF1 DMA throughput of a typical geometry stream (UNPACK
// V4-32 blocks with MSCAL) as a ratio to memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "runtime/ps2_memory.h"
#include "vu/gif_packet_collector.h"
#include "vu/vif_dma.h"
#include "vu/vif_unpack.h"

namespace {

// Times UNPACK for each format in kFormats, and a VIF1 DMA transfer against memcpy. main registers
// a "Fast/" and a "Generic/" benchmark per format, both of which run unpackFormat, while the two
// geometry benchmarks register themselves and share one Vif1Bench. Results come back through the
// RatioReporter's realTimes map, where main finds them by benchmark name, so the names built at
// registration and at printing must match.
struct FormatCase {
    const char* name;
    uint32_t vn, vl;
};
constexpr FormatCase kFormats[] = {
    {"S-32", 0, 0}, {"V2-32", 1, 0}, {"V3-32", 2, 0}, {"V4-32", 3, 0}, {"S-16", 0, 1},
    {"V2-16", 1, 1}, {"V3-16", 2, 1}, {"V4-16", 3, 1}, {"S-8", 0, 2},  {"V2-8", 1, 2},
    {"V3-8", 2, 2},  {"V4-8", 3, 2},  {"V4-5", 3, 3}};

void unpackFormat(benchmark::State& state, uint32_t vn, uint32_t vl, bool fast) {
    VifRegisters regs;
    // CL and WL are both 1, so each element fills one quadword and none are skipped.
    regs.cycle = 0x0101;
    // vn and vl go into the low bits of the command byte: V4-32 (3, 0) gives 0x6C000000. The NUM
    // byte is left at 0, which VIF reads as 256, so V4-32 takes 256 * 16 = 4096 input bytes.
    const VifUnpackParams p = makeVifUnpackParams(0x60000000u | (vn << 26) | (vl << 24), regs);  // NUM 256
    std::vector<uint8_t> data(vifUnpackInputBytes(p));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> vu(16384);
    uint32_t row[4] = {};
    for (auto _ : state) {
        if (fast) vifUnpackFast(p, data.data(), vu.data(), row);
        else vifUnpackGeneric(p, data.data(), vu.data(), row);
        // Makes the writes to vu observable, so the optimiser can't drop the unpack as dead work.
        benchmark::DoNotOptimize(vu.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

// 64 blocks of: STCYCL 1/1, UNPACK V4-32 of 64 vertices at a double-buffered address, MSCAL.
std::vector<uint8_t> geometryStream() {
    std::vector<uint8_t> s;
    auto word = [&](uint32_t w) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(w >> (8 * i)));
    };
    // STCYCL, BASE 0 and OFFSET 512 are written once, ahead of the blocks. With the first UNPACK
    // code they fill one quadword, so the vertex data starts on a 16-byte boundary.
    word(0x01000101);
    word(0x03000000);
    word(0x02000200);
    for (int block = 0; block < 64; ++block) {
        // NUM is 0x40, and bit 15 of the immediate adds TOPS to address 0. 64 quadwords fit within
        // the 512 between the two buffers.
        word(0x6C408000u);  // UNPACK V4-32, 64 vertices at TOPS
        for (int i = 0; i < 64 * 4; ++i) word(static_cast<uint32_t>(block * 1000 + i));
        word(0x14000000);  // MSCAL 0
        // Two NOPs after MSCAL, with the next UNPACK code, complete a quadword and keep the next
        // block's vertices aligned.
        word(0);
        word(0);
    }
    return s;
}

struct Vif1Bench {
    PS2Memory mem;
    GifPacketCollector collector;
    std::vector<uint8_t> stream = geometryStream();
    Vif1Bench() {
        mem.initialize(kRdramSize);
        std::memcpy(mem.rdram + 0x100000, stream.data(), stream.size());
        // An empty start hook means MSCAL runs no VU1 program, so the time is that of the transfer
        // and unpacking.
        mem.vu1Start = [](uint32_t, uint32_t, uint32_t) {};
    }
};

Vif1Bench& vif1Bench() {
    // Built on first use and kept, so set-up stays outside the timed loops and both benchmarks
    // read the same guest bytes.
    static Vif1Bench b;
    return b;
}

void Vif1DmaGeometry(benchmark::State& state) {
    Vif1Bench& b = vif1Bench();
    const uint32_t qwc = static_cast<uint32_t>(b.stream.size() / 16);
    for (auto _ : state) {
        queueDmaTransfer(b.mem, 0x10009000, 0x100000, qwc);
        runPendingDmaTransfers(b.mem);
        // Takes the interrupts the transfer raised, so they don't pile up over the iterations.
        b.mem.takePendingInterrupts();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.stream.size()));
}
BENCHMARK(Vif1DmaGeometry);

void MemcpyGeometry(benchmark::State& state) {
    Vif1Bench& b = vif1Bench();
    std::vector<uint8_t> dst(b.stream.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), b.mem.rdram + 0x100000, b.stream.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.stream.size()));
}
BENCHMARK(MemcpyGeometry);

}  // namespace

int main(int argc, char** argv) {
    for (const FormatCase& f : kFormats) {
        benchmark::RegisterBenchmark((std::string("Fast/") + f.name).c_str(),
                                     [f](benchmark::State& s) { unpackFormat(s, f.vn, f.vl, true); });
        benchmark::RegisterBenchmark((std::string("Generic/") + f.name).c_str(),
                                     [f](benchmark::State& s) { unpackFormat(s, f.vn, f.vl, false); });
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;
    std::printf("\nUNPACK of 256 elements, MB/s of input (fast / generic):\n");
    for (const FormatCase& f : kFormats) {
        const std::string fast = std::string("Fast/") + f.name, generic = std::string("Generic/") + f.name;
        // A benchmark filter on the command line can leave either half out; such a format gets no
        // row.
        if (!t.count(fast) || !t.count(generic) || t[fast] <= 0) continue;
        VifRegisters regs;
        regs.cycle = 0x0101;
        // Bytes per nanosecond times 1e3 is MB/s: 4096 bytes in 512 ns is 8000 MB/s.
        const double bytes = vifUnpackInputBytes(
            makeVifUnpackParams(0x60000000u | (f.vn << 26) | (f.vl << 24), regs));
        // Times are in nanoseconds per iteration.
        std::printf("%-6s %9.0f %9.0f  %.1fx\n", f.name, bytes / t[fast] * 1e3, bytes / t[generic] * 1e3,
                    t[generic] / t[fast]);
    }
    if (t.count("Vif1DmaGeometry") && t.count("MemcpyGeometry") && t["MemcpyGeometry"] > 0)
        std::printf("VIF1 DMA geometry stream / memcpy of the same bytes: %.1fx the time\n",
                    t["Vif1DmaGeometry"] / t["MemcpyGeometry"]);
    benchmark::Shutdown();
    return 0;
}
