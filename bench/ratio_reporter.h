// A console reporter that also keeps every run's time per iteration by benchmark name, so that a
// benchmark's main can print ratios against the baseline measured in the same run. A benchmark
// run with repetitions keeps its best repetition: on a shared machine the others measure the
// neighbours as well.
#pragma once

#include <benchmark/benchmark.h>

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
