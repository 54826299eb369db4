// Memory-card saves: a 192 KiB save written into an open card file in 192 pieces of 1 KiB
// against the same save written in one piece. The writes change the file's copy in memory only
// (the host file is replaced once, at the close), so the ratio stays near 1 when a write costs
// what it writes; a write that replaced the host file each time would cost the whole save.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "runtime/host_paths.h"
#include "runtime/r5900_context.h"
#include "storage/memcard.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kName = 0x10000, kBuffer = 0x20000, kSaveBytes = 192 * 1024;

struct Setup {
    fs::path dir;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x100000);
    R5900Context ctx{};

    Setup() {
        char pattern[] = "/tmp/gvr-bench-memcard-XXXXXX";
        dir = mkdtemp(pattern);
        HostPathConfig config = hostPathConfig();
        config.mcRoot = dir / "mc0";
        setHostPathConfig(config);
        std::memcpy(ram.data() + kName, "/SAVE", 6);
        for (uint32_t i = 0; i < kSaveBytes; ++i) ram[kBuffer + i] = static_cast<uint8_t>(i * 7);
        call(ps2_stubs::sceMcInit, {});
        fd = call(ps2_stubs::sceMcOpen, {0, 0, kName, 0x0602});
    }
    ~Setup() {
        call(ps2_stubs::sceMcClose, {static_cast<uint32_t>(fd)});
        fs::remove_all(dir);
    }
    int32_t fd = 0;

    int32_t call(void (*handler)(uint8_t*, R5900Context*, PS2Runtime*), std::initializer_list<uint32_t> args) {
        ctx = R5900Context{};
        int r = 4;
        for (uint32_t a : args) ctx.gpr[r++].w[0] = a;
        handler(ram.data(), &ctx, nullptr);
        return exchangeMemoryCardRecord({}).result;  // taken as sceMcSync would, without its log line
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Writes the save from its start in pieces of `piece` bytes.
void save(benchmark::State& state, uint32_t piece) {
    Setup& s = setup();
    const uint32_t fd = static_cast<uint32_t>(s.fd);
    if (s.fd <= 0) state.SkipWithError("open failed");
    for (auto _ : state) {
        s.call(ps2_stubs::sceMcSeek, {fd, 0, 0});
        for (uint32_t at = 0; at < kSaveBytes; at += piece)
            if (s.call(ps2_stubs::sceMcWrite, {fd, kBuffer + at, piece}) != static_cast<int32_t>(piece))
                state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSaveBytes);
}

void McSaveIn1KiBPieces(benchmark::State& state) { save(state, 1024); }
void McSaveWhole(benchmark::State& state) { save(state, kSaveBytes); }

}  // namespace

BENCHMARK(McSaveIn1KiBPieces)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(McSaveWhole)->Unit(benchmark::kMicrosecond)->Repetitions(3);

int main(int argc, char** argv) {
    initializeInterleaved(argc, argv);
    setup();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;
    if (t.count("McSaveIn1KiBPieces") && t.count("McSaveWhole"))
        std::printf("McSaveIn1KiBPieces / McSaveWhole: %.2fx\n", t["McSaveIn1KiBPieces"] / t["McSaveWhole"]);
    benchmark::Shutdown();
    return 0;
}
