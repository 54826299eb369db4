// The sampling profiler's cost: the translator's CPU-bound test workload, translated and run on
// the runtime, timed in a process of its own without the profiler, with the
// timing-only mode (GVR_TEMPI) and with the sampling mode (GVR_PROFILO), the three in turns;
// each mode's best mean pass time (over a 1.5 s window) is printed as a ratio to the best
// without the profiler.
// Goal: under 1.05 in timing-only mode.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/translated_workload.h"
#include "panel/diagnostics.h"

// Handlers of the workload's bound routines, as in the translator's benchmark.
namespace tr_harness {
void boundFirst(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->gpr[reg::v0].d[0] = ctx->gpr[reg::a0].d[0] * 2; }
void boundSecond(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->gpr[reg::v0].d[0] = ctx->gpr[reg::a0].d[0] + 1000; }
void exitHandler(uint8_t*, R5900Context*, PS2Runtime* runtime) { runtime->requestStop(); }
}  // namespace tr_harness

namespace {

// The timing-only mode samples a thread only from its second refresh, a second after the start.
constexpr double kWarmSeconds = 1.5;
constexpr double kMeasuredSeconds = 1.5;
constexpr int kTurns = 5;

using translated_workload::Workload;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The child: the profiler in the mode its variable names, a warm-up, then the mean pass of a
// window. The variable is present only while startProfiler reads it, so that the other readers
// of GVR_TEMPI (the timing scopes, the sound's reports) stay off and only the profiler is timed.
int runChild(const char* variable, const char* profilePath) {
    static Workload w;
    if (!w.load()) return 1;
    if (variable != nullptr) setenv(variable, std::strcmp(variable, "GVR_PROFILO") == 0 ? profilePath : "1", 1);
    startProfiler();
    if (variable != nullptr) unsetenv(variable);
    const auto start = std::chrono::steady_clock::now();
    uint32_t seed = 1;
    while (secondsSince(start) < kWarmSeconds) w.run(seed++);
    // Whole passes over a window of many samples, so that the profiler's interruptions count.
    const auto window = std::chrono::steady_clock::now();
    uint64_t passes = 0;
    while (secondsSince(window) < kMeasuredSeconds) {
        w.run(seed++);
        ++passes;
    }
    std::printf("pass_seconds=%.9f\n", secondsSince(window) / static_cast<double>(passes));
    return 0;
}

double runMode(const char* self, const char* variable, const std::string& profilePath) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("GVR_TEMPI");
        unsetenv("GVR_PROFILO");
        dup2(pipeFds[1], 1);
        execl(self, self, "--child", variable != nullptr ? variable : "-", profilePath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char piece[4096];
    for (ssize_t n; (n = read(pipeFds[0], piece, sizeof piece)) != 0;)
        if (n > 0) text.append(piece, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const size_t at = text.find("pass_seconds=");
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + 13);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3 && std::strcmp(argv[1], "--child") == 0)
        return runChild(std::strcmp(argv[2], "-") == 0 ? nullptr : argv[2], argv[3]);
    const std::string profilePath = "/tmp/gvr-bench-profile-" + std::to_string(getpid()) + ".txt";
    struct Mode {
        const char* name;
        const char* variable;
        double best = 1e9;
    } modes[] = {{"without profiler", nullptr}, {"timing-only (GVR_TEMPI)", "GVR_TEMPI"}, {"sampling (GVR_PROFILO)", "GVR_PROFILO"}};
    for (int turn = 0; turn < kTurns; ++turn)
        for (Mode& m : modes) {
            const double t = runMode("/proc/self/exe", m.variable, profilePath);
            if (t > 0) m.best = std::min(m.best, t);
        }
    std::remove(profilePath.c_str());
    for (const Mode& m : modes) std::printf("%-26s pass %8.3f ms\n", m.name, m.best * 1e3);
    std::printf("ratio timing-only / without: %.3f (goal under 1.05)\n", modes[1].best / modes[0].best);
    std::printf("ratio sampling / without:    %.3f\n", modes[2].best / modes[0].best);
    return 0;
}
