// The black box's costs: the per-frame capture at 640x448 and 1592x448 as a share of a 16.7 ms
// frame (every frame sampled, and frames at 60 Hz of which 25 a second are sampled), and printf
// through the log capture as a ratio to printf into a file.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "panel/black_box.h"
#include "panel/black_box_internal.h"

namespace {

uint64_t benchNs = 1000000000ull;
uint64_t benchClock() { return benchNs; }

std::map<std::string, double> nsPerItem;  // the last run of each benchmark

void ensureStarted() {
    static bool started = false;
    if (started) return;
    black_box::setClockForTest(benchClock);
    black_box::BlackBoxConfig c = black_box::defaultBlackBoxConfig();
    c.logicCounter = nullptr;
    black_box::startBlackBox(c, false);
    black_box::state().blackBoxOn.store(1);
    started = true;
}

void captureFrames(benchmark::State& state, int width, int height, uint64_t stepNs, const char* name) {
    ensureStarted();
    std::vector<uint8_t> a(size_t(width) * height * 4), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<uint8_t>(i * 7);
        b[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    bool flip = false;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchNs += stepNs;
        blackBoxCaptureFrame((flip = !flip) ? a.data() : b.data(), uint32_t(width), uint32_t(height));
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    nsPerItem[name] = ns / double(state.iterations());
}

void BM_CaptureEveryFrame640(benchmark::State& s) { captureFrames(s, 640, 448, 40000000, "every 640x448"); }
void BM_CaptureEveryFrame1592(benchmark::State& s) { captureFrames(s, 1592, 448, 40000000, "every 1592x448"); }
void BM_Capture60Hz640(benchmark::State& s) { captureFrames(s, 640, 448, 16666667, "60 Hz 640x448"); }
void BM_Capture60Hz1592(benchmark::State& s) { captureFrames(s, 1592, 448, 16666667, "60 Hz 1592x448"); }

constexpr const char* kLine = "[gvr] a log line of the runtime, number %d, with a few words\n";

std::string tempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && dir[0] ? dir : "/tmp") + "/gvr_bench_black_box_" + std::to_string(getpid()) + name;
}

off_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// printf through the capture: the stream's descriptor goes through a pipe to the file; the
// time runs until the reader has forwarded every byte.
void BM_PrintfThroughTee(benchmark::State& state) {
    ensureStarted();
    const std::string path = tempPath("tee");
    FILE* file = std::fopen(path.c_str(), "w");
    black_box::teeOutputStream(file, fileno(file));
    off_t bytes = 0;
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) bytes += std::fprintf(file, kLine, n++);
    std::fclose(file);  // the reader meets the end of the pipe once it has forwarded everything
    while (fileSize(path) < bytes) std::this_thread::yield();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    nsPerItem["tee"] = ns / double(state.iterations());
    std::remove(path.c_str());
}

// The baseline: printf into a file, unbuffered as the captured streams are, and buffered.
void printfToFile(benchmark::State& state, bool buffered, const char* name) {
    const std::string path = tempPath(name);
    FILE* file = std::fopen(path.c_str(), "w");
    if (!buffered) std::setvbuf(file, nullptr, _IONBF, 0);
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) std::fprintf(file, kLine, n++);
    std::fclose(file);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    nsPerItem[name] = ns / double(state.iterations());
    std::remove(path.c_str());
}
void BM_PrintfToFileUnbuffered(benchmark::State& s) { printfToFile(s, false, "file unbuffered"); }
void BM_PrintfToFileBuffered(benchmark::State& s) { printfToFile(s, true, "file buffered"); }

BENCHMARK(BM_CaptureEveryFrame640);
BENCHMARK(BM_CaptureEveryFrame1592);
BENCHMARK(BM_Capture60Hz640);
BENCHMARK(BM_Capture60Hz1592);
BENCHMARK(BM_PrintfToFileUnbuffered);
BENCHMARK(BM_PrintfToFileBuffered);
BENCHMARK(BM_PrintfThroughTee);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    constexpr double kFrameNs = 16.7e6;
    for (const char* name : {"every 640x448", "every 1592x448", "60 Hz 640x448", "60 Hz 1592x448"}) {
        if (!nsPerItem.count(name)) continue;
        std::printf("capture, %s: %.1f us per frame = %.5f of a 16.7 ms frame\n", name, nsPerItem[name] / 1000.0,
                    nsPerItem[name] / kFrameNs);
    }
    if (nsPerItem.count("tee") && nsPerItem.count("file unbuffered") && nsPerItem.count("file buffered")) {
        std::printf("printf through the log capture: %.0f ns per line = %.2f x printf to an unbuffered file, "
                    "%.2f x printf to a buffered file\n",
                    nsPerItem["tee"], nsPerItem["tee"] / nsPerItem["file unbuffered"],
                    nsPerItem["tee"] / nsPerItem["file buffered"]);
    }
    return 0;
}
