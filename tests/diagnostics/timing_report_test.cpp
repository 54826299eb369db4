// The timing report: the three lines printed from two readings of the counters, the divisor of
// an interval without vblanks, the processor share of each thread (its 3 % threshold, a thread
// seen for the first time, a recycled thread id), and which counters a reading takes.
#include "gs/banded_backend.h"
#include "input/pad.h"
#include "kernel/ee_scheduler.h"
#include "panel/timing_report_internal.h"
#include "runtime/ps2_runtime.h"
#include "tests/diagnostics/diag_fixture.h"

namespace {

using namespace diag_test;
using namespace timing_report_detail;

TEST(TimingReport, PrintsRatesPerSecondAndPerVblankFromCounterDeltas) {
    TimingReporter reporter;
    reporter.previous.vblanks = 100;
    TimingCounters now;
    now.vblanks = 220;  // 120 in 2 s
    now.eeCycles = 590'000'000;
    now.padReads = 120;
    now.presented = 119;
    now.vu1Cycles = 240'000;
    now.vu1Runs = 360;
    now.vu1SlowRuns = 12;
    now.mpgUploads = 24;
    now.primitives = 60'000;
    now.barriers = 240;
    now.drains = 12;
    now.queueWaitMicros = 30'000;
    now.vsyncWaitMicros = 4'000;
    now.bandBarrierMicros[1] = 10'000;
    now.bandIdleMicros[3] = 500'000;
    now.bandPixels[0] = 5'000'000;
    now.stallMicros = 100'000;
    now.pacingMicros = 900'000;
    now.threadSwitches = 3'000;
    now.recordCount[6] = 1'200;
    now.recordMicros[6] = 96'000;
    // 100-ns units over 2 s: 3.0 % is 600,000, 2.9 % is 580,000.
    reporter.cpuTimes = {{11, 1'000'000}, {12, 0}, {13, 9'000'000}};
    const std::vector<std::pair<uint32_t, uint64_t>> threads = {
        {11, 1'600'000}, {12, 580'000}, {13, 2'000'000}, {14, 20'000'000}};
    const std::string out = captureOut([&] { printTimingReport(reporter, now, 5.4, 2.0, threads); });
    EXPECT_EQ(out,
              "[tempi] t=5 vblank/s=60.0 cicliEE(M)/s=295 pad/s=60.0 presentati/s=59.5 ogni-vblank: vu1cicli(k)=2 "
              "vu1run=3 lenti=0 mpg=0 prim(k)=0.5 barriere=2 svuota=0.1 attesaMs/s=15 vblankMs/s=2 cpu: 11=3% 13=10% 14=100%\n"
              "[ban] 0: barriera 0 vuoto 0 pixel(M) 2.50 | 1: barriera 5 vuoto 0 pixel(M) 0.00 | 2: barriera 0 vuoto 0 "
              "pixel(M) 0.00 | 3: barriera 0 vuoto 250 pixel(M) 0.00 |\n"
              "[bar] fermoMs/s=50 ritmoMs/s=450 scambiThread/s=1500 0:0.0/0.0ms 1:0.0/0.0ms 2:0.0/0.0ms 3:0.0/0.0ms "
              "4:0.0/0.0ms 5:0.0/0.0ms 6:10.0/0.8ms 7:0.0/0.0ms 8:0.0/0.0ms 9:0.0/0.0ms\n");
    // Thread 13's id was given to a new thread with less time: its whole time counts, no wrap.
    EXPECT_EQ(reporter.cpuTimes.at(13), 2'000'000u);
    EXPECT_EQ(reporter.cpuTimes.at(14), 20'000'000u);

    // The next interval has no vblank: per-vblank figures are the raw deltas.
    TimingCounters later = now;
    later.vu1Runs += 7;
    later.recordCount[2] += 3;
    const std::string quiet = captureOut([&] { printTimingReport(reporter, later, 6.4, 1.0, {}); });
    EXPECT_NE(quiet.find("vblank/s=0.0 "), std::string::npos) << quiet;
    EXPECT_NE(quiet.find(" vu1run=7 "), std::string::npos) << quiet;
    EXPECT_NE(quiet.find(" 2:3.0/0.0ms "), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("cpu:\n[ban]"), std::string::npos) << quiet;
}

TEST(TimingReport, ReadsTheCountersOfTheirOwners) {
    PS2Runtime runtime;
    const TimingCounters before = readTimingCounters(runtime);
    padReadCount.fetch_add(3);
    gsBandeStatistics.workerPixels[2].fetch_add(1000);
    gsBandeStatistics.workerIdleMicros[0].fetch_add(5);
    gsBandeStatistics.commandMicros[9].fetch_add(70);
    gsBandeStatistics.workerPixels[4].fetch_add(1000);  // band 4 is not shown
    const TimingCounters after = readTimingCounters(runtime);
    EXPECT_EQ(after.padReads - before.padReads, 3u);
    EXPECT_EQ(after.bandPixels[2] - before.bandPixels[2], 1000u);
    EXPECT_EQ(after.bandIdleMicros[0] - before.bandIdleMicros[0], 5u);
    EXPECT_EQ(after.recordMicros[9] - before.recordMicros[9], 70u);
    EXPECT_EQ(after.bandPixels[3], before.bandPixels[3]);
}

// The EE cycles of an interval come from the count the scheduler publishes at each vblank: its
// snapshot copy is refreshed only now and then, so in an interval with vblanks and work but no
// refresh it would show 0.
TEST(TimingReport, TheEeCycleFigureFollowsTheSchedulerClockBetweenSnapshots) {
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory.initialize());
    EeScheduler* scheduler = runtime.scheduler();
    TimingReporter reporter;
    reporter.previous = readTimingCounters(runtime);
    const uint64_t snapshotBefore = scheduler->snapshot().eeCycles;
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 1000; ++k) scheduler->addCycles(500);
        scheduler->handlePostedEvent(EePostedEvent{ee_event::kVBlankStart, 0, 0});
    }
    const TimingCounters now = readTimingCounters(runtime);
    EXPECT_EQ(now.eeCycles - reporter.previous.eeCycles, 3'000'000u);
    EXPECT_EQ(now.vblanks - reporter.previous.vblanks, 6u);
    EXPECT_EQ(scheduler->snapshot().eeCycles, snapshotBefore) << "the snapshot was refreshed: the case is not shown";
    const std::string out = captureOut([&] { printTimingReport(reporter, now, 1.0, 0.5, {}); });
    EXPECT_NE(out.find("vblank/s=12.0 cicliEE(M)/s=6 "), std::string::npos) << out;
}

// A reset of the EE inside the interval restarts its clock at 0: the cycles since then count.
TEST(TimingReport, AnEeResetInsideTheIntervalCountsTheCyclesSinceIt) {
    TimingReporter reporter;
    reporter.previous.eeCycles = 900'000'000;
    TimingCounters now;
    now.eeCycles = 60'000'000;
    const std::string out = captureOut([&] { printTimingReport(reporter, now, 3.0, 1.0, {}); });
    EXPECT_NE(out.find(" cicliEE(M)/s=60 "), std::string::npos) << out;
}

// Reports made a little late each time keep to whole seconds: the t field never skips one. A
// reporter held up for longer goes on at the next whole second.
TEST(TimingReport, ReportsKeepToWholeSecondsOfTheReporterAge) {
    double due = 1.0;
    std::string shown;
    for (int i = 0; i < 40; ++i) {
        const double age = due + 0.03;  // each report 30 ms late
        char t[16];
        std::snprintf(t, sizeof t, "%.0f ", age);
        shown += t;
        due = nextReportDue(due, age);
    }
    std::string expected;
    for (int i = 1; i <= 40; ++i) expected += std::to_string(i) + " ";
    EXPECT_EQ(shown, expected);
    EXPECT_DOUBLE_EQ(nextReportDue(21.0, 23.4), 24.0);
    EXPECT_DOUBLE_EQ(nextReportDue(21.0, 21.99), 22.0);
    EXPECT_DOUBLE_EQ(nextReportDue(21.0, 22.0), 23.0);
}

}  // namespace
