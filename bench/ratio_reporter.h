// A console reporter that also keeps every run's time per iteration by benchmark name, so that a
// benchmark's main can print ratios against the baseline measured in the same run. A benchmark
// run with repetitions keeps its best repetition: on a shared machine the others measure the
// neighbours as well.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            benchmark::BenchmarkName name = r.run_name;
            name.repetitions.clear();  // the same key with and without repetitions
            keepBest(cpuTimes, name.str(), r.GetAdjustedCPUTime());
            keepBest(realTimes, name.str(), r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpuTimes;   // in each benchmark's own time unit
    std::map<std::string, double> realTimes;

private:
    static void keepBest(std::map<std::string, double>& times, const std::string& name, double t) {
        const auto [it, added] = times.emplace(name, t);
        if (!added && t < it->second) it->second = t;
    }
};

// benchmark::Initialize with the repetitions of different benchmarks interleaved, unless the
// command line says otherwise, so that both sides of a ratio meet the same machine.
inline void initializeInterleaved(int argc, char** argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static std::vector<char*> args;
    args.assign(argv, argv + argc);
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
        }))
        args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
}
