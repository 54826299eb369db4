// The once-a-second timing report's parts that its tests reach: the counter readings and the
// printing of one report from two readings.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class PS2Runtime;

namespace timing_report_detail {

// One reading of every counter the report shows (each only ever grows).
struct TimingCounters {
    uint64_t vblanks = 0, eeCycles = 0, padReads = 0, presented = 0;
    uint64_t vu1Cycles = 0, vu1Runs = 0, vu1SlowRuns = 0, mpgUploads = 0;
    uint64_t primitives = 0, barriers = 0, drains = 0, queueWaitMicros = 0, vsyncWaitMicros = 0;
    uint64_t bandBarrierMicros[4] = {}, bandIdleMicros[4] = {}, bandPixels[4] = {};
    uint64_t stallMicros = 0, pacingMicros = 0, threadSwitches = 0;
    uint64_t recordCount[10] = {}, recordMicros[10] = {};
};
TimingCounters readTimingCounters(PS2Runtime& runtime);

struct TimingReporter {
    TimingCounters previous;
    std::map<uint32_t, uint64_t> cpuTimes;  // thread id -> total processor time (100 ns) last seen
};

// Prints the [tempi], [ban] and [bar] lines for the interval since the previous reading (t is the
// reporter's age in seconds, elapsed the interval in seconds), then keeps `now` as the previous
// reading. threadTimes holds (thread id, total processor time in 100 ns) of the live threads;
// a total below the one kept (a recycled thread id) counts from zero, never as a wrapped figure.
void printTimingReport(TimingReporter& reporter, const TimingCounters& now, double t, double elapsed,
                       const std::vector<std::pair<uint32_t, uint64_t>>& threadTimes);

// Reports keep to whole seconds of the reporter's age: the one due at `due` seconds, made at
// `age`, is followed by the one at due + 1, or, when the reporter was held up past that, at the
// next whole second. A report a little late does not push the later ones back, so the t field
// does not skip a second as the lateness adds up.
double nextReportDue(double due, double age);

}  // namespace timing_report_detail
