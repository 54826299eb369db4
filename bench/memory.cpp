// Guest 32-bit loads and stores through the fast path of generated code (plain RAM) and the
// memory layer's slow path (scratchpad, I/O registers), and the EE timer advance. Prints each
// as ns per operation and the slow paths against the fast path of the same run. Also a copy of a
// VU1 packet's size whose destination lies just above its source modulo 4 KiB, by the C
// library's memcpy and by copyBlock, and into a vector by std::vector::assign and by
// assignBlock, against the same copies placed elsewhere.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "recomp/guest_memory.h"
#include "runtime/copy_block.h"
#include "runtime/ps2_memory.h"
#include "bench/ratio_reporter.h"

namespace {

PS2Memory& memory() {
    static PS2Memory* m = [] {
        auto* mem = new PS2Memory;
        mem->initialize(kRdramSize);
        mem->markGameThread();
        return mem;
    }();
    return *m;
}

// 256 addresses spread over 64 KB so that the loop is not one cache line.
constexpr uint32_t kSpread = 256;
inline uint32_t spread(uint32_t base, uint32_t i) { return base + ((i * 0x104u) & 0xFFFCu); }

void FastLoad32(benchmark::State& state) {
    uint8_t* rdram = memory().rdram;
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        const uint32_t a = spread(0x00100000, i++ % kSpread);
        if (isSlowPathAddress(a)) [[unlikely]] sum += memory().read32(a);
        else sum += recomp::ramLoad<uint32_t>(rdram, a);
        benchmark::DoNotOptimize(sum);
    }
}

void FastStore32(benchmark::State& state) {
    uint8_t* rdram = memory().rdram;
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t a = spread(0x00100000, i++ % kSpread);
        if (isSlowPathAddress(a)) [[unlikely]] memory().write32(a, i);
        else recomp::ramStore<uint32_t>(rdram, a, i);
        benchmark::ClobberMemory();
    }
}

void SlowLoad32Scratchpad(benchmark::State& state) {
    PS2Memory& m = memory();
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        sum += m.read32(0x70000000u + ((i++ * 0x104u) & 0x3FFCu));
        benchmark::DoNotOptimize(sum);
    }
}

void SlowStore32Scratchpad(benchmark::State& state) {
    PS2Memory& m = memory();
    uint32_t i = 0;
    for (auto _ : state) {
        m.write32(0x70000000u + ((i * 0x104u) & 0x3FFCu), i);
        ++i;
        benchmark::ClobberMemory();
    }
}

void SlowLoad32Io(benchmark::State& state) {
    PS2Memory& m = memory();
    m.writeIoRegister(0x1000F010, 0x1234);  // INTC_MASK: a stored register
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += m.read32(0x1000F010);
        benchmark::DoNotOptimize(sum);
    }
}

void SlowStore32Io(benchmark::State& state) {
    PS2Memory& m = memory();
    uint32_t i = 0;
    for (auto _ : state) {
        m.write32(0x1000F010, i++);
        benchmark::ClobberMemory();
    }
}

void TimerAdvance(benchmark::State& state) {
    PS2Memory& m = memory();
    for (int t = 0; t < 4; ++t) {
        m.timers[t].mode = 0x0380 | static_cast<uint32_t>(t);  // counting, both events armed
        m.timers[t].compare = 0x8000;
    }
    uint32_t events = 0;
    for (auto _ : state) {
        events |= m.advanceTimers(1024);
        benchmark::DoNotOptimize(events);
    }
}

BENCHMARK(FastLoad32);
BENCHMARK(FastStore32);
BENCHMARK(SlowLoad32Scratchpad);
BENCHMARK(SlowStore32Scratchpad);
BENCHMARK(SlowLoad32Io);
BENCHMARK(SlowStore32Io);
BENCHMARK(TimerAdvance);

constexpr size_t kPacketBytes = 6416;  // 400 quadwords and a tag

// arg 0: memcpy (0) or copyBlock (1); arg 1: the destination's distance above the source
// modulo 4 KiB.
void PacketCopy(benchmark::State& state) {
    static std::vector<uint8_t> source(3 * 4096 + kPacketBytes, 1), target(3 * 4096 + kPacketBytes, 2);
    const auto base = [](std::vector<uint8_t>& v) {
        return v.data() + ((4096 - reinterpret_cast<uintptr_t>(v.data()) % 4096) % 4096);
    };
    const uint8_t* from = base(source);
    uint8_t* to = base(target) + state.range(1);
    size_t bytes = kPacketBytes;
    benchmark::DoNotOptimize(bytes);  // a size known only at run time, as the callers' are
    for (auto _ : state) {
        if (state.range(0) == 0) std::memcpy(to, from, bytes);
        else copyBlock(to, from, bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PacketCopy)->ArgsProduct({{0, 1}, {16, 1040}});

// The same packet into a vector (a GIF packet's bytes, an image transfer's data, a DMA
// transfer's gathered data): arg 0 std::vector::assign (0), assignBlock (1), std::vector::insert
// at the end of the emptied vector (2) or appendBlock (3); arg 1: the vector's buffer's distance
// above the source modulo 4 KiB.
void PacketAssign(benchmark::State& state) {
    static std::vector<uint8_t> source(3 * 4096 + kPacketBytes, 1);
    std::vector<uint8_t> target;
    target.reserve(kPacketBytes);
    const uintptr_t lowest = reinterpret_cast<uintptr_t>(source.data());
    const auto* const from = reinterpret_cast<const uint8_t*>(
        lowest + ((reinterpret_cast<uintptr_t>(target.data()) - static_cast<uintptr_t>(state.range(1)) - lowest) & 4095));
    size_t bytes = kPacketBytes;
    benchmark::DoNotOptimize(bytes);
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: target.assign(from, from + bytes); break;
        case 1: assignBlock(target, from, bytes); break;
        case 2: target.clear(); target.insert(target.end(), from, from + bytes); break;
        default: target.clear(); appendBlock(target, from, bytes); break;
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PacketAssign)->ArgsProduct({{0, 1, 2, 3}, {16, 1040}});

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;
    for (const auto& [name, ns] : t) std::printf("%-24s %8.2f ns/op\n", name.c_str(), ns);
    auto ratio = [&](const char* slow, const char* fast) {
        if (t.count(slow) && t.count(fast) && t[fast] > 0)
            std::printf("%s / %s: %.1fx\n", slow, fast, t[slow] / t[fast]);
    };
    ratio("SlowLoad32Scratchpad", "FastLoad32");
    ratio("SlowLoad32Io", "FastLoad32");
    ratio("SlowStore32Scratchpad", "FastStore32");
    ratio("SlowStore32Io", "FastStore32");
    for (const char* ahead : {"16", "1040"}) {
        const std::string library = std::string("PacketCopy/0/") + ahead, ours = std::string("PacketCopy/1/") + ahead;
        if (t.count(library) && t.count(ours) && t[ours] > 0)
            std::printf("copy of %zu bytes %s bytes above its source modulo 4 KiB: memcpy %.0f ns, copyBlock %.0f ns (%.1fx)\n",
                        kPacketBytes, ahead, t[library], t[ours], t[library] / t[ours]);
        const std::string assign = std::string("PacketAssign/0/") + ahead, block = std::string("PacketAssign/1/") + ahead;
        if (t.count(assign) && t.count(block) && t[block] > 0)
            std::printf("vector of %zu bytes filled %s bytes above its source modulo 4 KiB: std::vector::assign %.0f ns, "
                        "assignBlock %.0f ns (%.1fx)\n",
                        kPacketBytes, ahead, t[assign], t[block], t[assign] / t[block]);
        const std::string insert = std::string("PacketAssign/2/") + ahead, append = std::string("PacketAssign/3/") + ahead;
        if (t.count(insert) && t.count(append) && t[append] > 0)
            std::printf("the same appended to the emptied vector: std::vector::insert %.0f ns, appendBlock %.0f ns (%.1fx)\n",
                        t[insert], t[append], t[insert] / t[append]);
    }
    benchmark::Shutdown();
    return 0;
}
