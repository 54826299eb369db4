// A console reporter that also keeps every run's time per iteration by benchmark name, so that a
// benchmark's main can print ratios against the baseline measured in the same run.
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
            cpuTimes[r.benchmark_name()] = r.GetAdjustedCPUTime();
            realTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpuTimes;   // in each benchmark's own time unit
    std::map<std::string, double> realTimes;
};
