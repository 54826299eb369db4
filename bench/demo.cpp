// The demo with pacing off: the whole console model (translated EE code, VIF1, VU1, the GS
// drawing 640 x 448, the disc, the card) runs 600 frames without waiting for the vblank; before
// each swap it waits for the GS's FINISH, so every frame counted is drawn. Its frames per second
// of host time are printed as a ratio to the console's 60 frames/s.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/ratio_reporter.h"

namespace {

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double lastRate = 0.0;

// Runs the unpaced demo and times the arrival of its "frame 60" and "frame 600" lines: the
// frames between them divided by the time between them, free of the start and the end.
void DemoUnpaced(benchmark::State& state) {
    const std::string command = std::string("cd ") + GVR_BINARY_DIR + "/guest && SDL_VIDEODRIVER=offscreen " +
                                "SDL_AUDIODRIVER=dummy " + GVR_DEMO_UNPACED_PATH + " demo_unpaced.elf demo.iso 60 600 2>/dev/null";
    for (auto _ : state) {
        FILE* out = popen(command.c_str(), "r");
        if (out == nullptr) {
            state.SkipWithError("the demo did not start");
            return;
        }
        double first = 0, last = 0;
        char line[4096];
        while (std::fgets(line, sizeof line, out) != nullptr) {
            const double t = nowSeconds();
            if (std::strstr(line, "[demo] frame 60\n") != nullptr) first = t;
            if (std::strstr(line, "[demo] frame 600\n") != nullptr) last = t;
        }
        const int status = pclose(out);
        if (status != 0 || first == 0 || last <= first) {
            state.SkipWithError("the demo did not print its frame lines");
            return;
        }
        lastRate = 540.0 / (last - first);
    }
    state.counters["frames_per_s"] = lastRate;
}

}  // namespace

BENCHMARK(DemoUnpaced)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (lastRate > 0) std::printf("demo frames/s with pacing off / 60: %.2fx\n", lastRate / 60.0);
    benchmark::Shutdown();
    return 0;
}
