// Film playback. The decode and the conversion into the guest's picture format of a 640 x 448
// MPEG-2 film, per picture, against the 33.37 ms that one picture of a 29.97 fps film lasts; and
// the PSS demultiplexer's throughput (its video retagged as audio, so no decoding is counted)
// against a plain copy of the same bytes. Prints each ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "film/film_decoder.h"
#include "film/film_host.h"
#include "film/mpeg_stubs.h"
#include "film/pss_demux.h"
#include "runtime/function_table.h"
#include "runtime/r5900_context.h"

namespace fs = std::filesystem;

namespace {

// The encoder's frame count, the number of sceMpegGetPicture calls per pass and the division in
// main all use this value, so they stay in step. 60 pictures last about 2 seconds of film.
constexpr int kPictures = 60;
// One picture at 30000/1001 fps lasts 1000 * 1001 / 30000 = 1001 / 30 = 33.37 ms.
constexpr double kPictureBudgetMs = 1001.0 / 30.0;

struct Setup {
    std::vector<uint8_t> video;  // elementary stream
    std::vector<uint8_t> pss;    // program stream, video retagged as audio
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x2000000);
};
// Set by setup() before the benchmarks run; each of them dereferences it without a check.
Setup* setupData = nullptr;

std::vector<uint8_t> make(const fs::path& dir, const char* name, const char* format) {
    const fs::path path = dir / name;
    // The GOP length of 12 and up to 2 B pictures in a row give the decoder intra, predicted and
    // bidirectional pictures, so the measurement covers motion compensation and reordering, not
    // just intra decoding.
    const std::string command =
        std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=640x448:r=30000/1001 ") +
        "-frames:v " + std::to_string(kPictures) + " -c:v mpeg2video -g 12 -bf 2 -b:v 6M -an -f " + format + " \"" +
        path.string() + "\"";
    // Without the film there is nothing to measure, so a failed encode ends the program.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", command.c_str());
        std::exit(1);
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void setup() {
    setupData = new Setup;
    char pattern[] = "/tmp/gvr-bench-film-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    setupData->video = make(dir, "film.m2v", "mpeg2video");
    setupData->pss = make(dir, "film.mpg", "vob");
    std::vector<uint8_t>& p = setupData->pss;
    // Each video start code 00 00 01 E0 becomes 00 00 01 C0, the first MPEG audio stream. Only the
    // identifier byte changes, so packet lengths and the total size stay the same. Writing the
    // bound as i + 4 <= size keeps it valid for a file shorter than 4 bytes, where size - 4 would
    // wrap.
    for (size_t i = 0; i + 4 <= p.size(); ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xE0) p[i + 3] = 0xC0;
    fs::remove_all(dir);
    // Both clocks return constants, so what the film code does with them cannot vary with the
    // speed of the host.
    FilmHostHooks h;
    h.vblankCount = [] { return uint64_t{100}; };
    h.steadyNanoseconds = [] { return uint64_t{1}; };
    setFilmHostHooks(std::move(h));
}

void FilmDecodeAndConvert(benchmark::State& state) {
    R5900Context ctx{};
    uint8_t* ram = setupData->ram.data();
    for (auto _ : state) {
        // Each pass starts from a reset playback and feeds the whole film again, so the time
        // covers 60 pictures from the first byte to the last conversion.
        resetFilmPlayback();
        {
            // The lock covers the direct use of the stream state; the block releases it before the
            // sceMpegGetPicture calls below.
            std::lock_guard lock(filmRegistry().filmRegistryMutex);
            MpegStreamState& s = getMpegStream(0x100000);
            feedVideoBytes(s, setupData->video.data(), setupData->video.size(), ~0ull, ~0ull);
            // With B pictures a decoder holds back a reference picture until later input arrives.
            // No more input follows here, so the flush is what brings the last pictures into the
            // queue.
            s.decoder->flush(s.pictureQueue);
        }
        for (int i = 0; i < kPictures; ++i) {
            // a0 names the same stream that was fed above, and a1 is the guest address whose first
            // byte is kept observable after the loop.
            ctx.gpr[reg::a0].sd[0] = 0x100000;
            ctx.gpr[reg::a1].sd[0] = 0x400000;
            ps2_stubs::sceMpegGetPicture(ram, &ctx, nullptr);
        }
        benchmark::DoNotOptimize(ram[0x400000]);
    }
}
BENCHMARK(FilmDecodeAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

void PssDemux(benchmark::State& state) {
    const std::vector<uint8_t>& pss = setupData->pss;
    for (auto _ : state) {
        std::lock_guard lock(filmRegistry().filmRegistryMutex);
        // The callback is registered after the reset and under the same stream key that parsePss
        // gets below, so the order of these two lines matters.
        resetFilmRegistry();
        filmRegistry().callbacks[0x100000] = {{3, 0, 0x120000, 0, 1, 1}};
        MpegStreamState& s = getMpegStream(0x100000);
        std::vector<MpegStreamCallbackEvent> events;
        // The film goes in by pieces of one 2048-byte sector, the last one possibly shorter: 5000
        // bytes would arrive as 2048, 2048 and 904.
        for (size_t at = 0; at < pss.size(); at += 2048) {
            const size_t n = std::min<size_t>(2048, pss.size() - at);
            s.hasData = 1;
            s.pssBytes.insert(s.pssBytes.end(), pss.begin() + static_cast<long>(at),
                              pss.begin() + static_cast<long>(at + n));
            // Every byte gets its own guest address, so pssAddresses grows in step with pssBytes:
            // byte k of the film has address 0x200000 + k. This bookkeeping is part of the
            // measured time.
            for (size_t i = 0; i < n; ++i) s.pssAddresses.push_back(static_cast<uint32_t>(0x200000 + at + i));
            parsePss(0x100000, s, events, false);
        }
        benchmark::DoNotOptimize(events.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pss.size()));
}
BENCHMARK(PssDemux)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainCopy(benchmark::State& state) {
    const std::vector<uint8_t>& pss = setupData->pss;
    // The destination is allocated once outside the loop, so the baseline times the copy alone.
    std::vector<uint8_t> copy(pss.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), pss.data(), pss.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pss.size()));
}
BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setup();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;
    // UseRealTime adds "/real_time" to the reported names, so the lookups must include it.
    const std::string decode = "FilmDecodeAndConvert/real_time", demux = "PssDemux/real_time",
                      copy = "PlainCopy/real_time";
    // The times are in milliseconds because of the benchmarks' unit. A pass of 120 ms would be 120
    // / 60 = 2.00 ms per picture, or 0.060 of the budget.
    if (t.count(decode))
        std::printf("decode + conversion per 640x448 picture / its %.2f ms budget: %.3fx (%.2f ms)\n", kPictureBudgetMs,
                    t[decode] / kPictures / kPictureBudgetMs, t[decode] / kPictures);
    if (t.count(demux) && t.count(copy)) {
        // Megabytes here are 10^6 bytes: 6 MB in 30 ms would print as 200 MB/s.
        const double mb = static_cast<double>(setupData->pss.size()) / 1e6;
        std::printf("PSS demultiplexing: %.0f MB/s; PssDemux / PlainCopy: %.2fx\n", mb / (t[demux] / 1e3),
                    t[demux] / t[copy]);
    }
    benchmark::Shutdown();
    return 0;
}
