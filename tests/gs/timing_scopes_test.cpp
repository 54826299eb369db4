// Timing scopes with an injected clock: nesting, the five-second report, deep nesting.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "gs/timing_scopes.h"

namespace {

// Drives the timing scopes with a clock that moves only when a test adds to it, so expected times
// are exact. The fixture installs that clock and clears the shared totals before each of its
// tests. The clock is never set back, so the tests rely on differences, and it is atomic because
// scopes on other threads read it.
std::atomic<uint64_t> fakeNow{1000};
uint64_t fakeClock() { return fakeNow.load(); }

struct TimingFixture : ::testing::Test {
    void SetUp() override {
        setTimingClock(fakeClock);
        setTimingScopesForTest(true);
        for (int i = 0; i < 4; ++i) {
            timingTotals().windowSelf[i] = 0;
            timingTotals().windowCount[i] = 0;
            timingTotals().totalSelf[i] = 0;
        }
        timingTotals().lastReport = 0;
    }
    void TearDown() override {
        setTimingClock(nullptr);
        setTimingScopesForTest(false);
    }
};

TEST_F(TimingFixture, NestedScopeTimeCountsOnce) {
    {
        // This scope lasts 5,000,000 in all; the 2,000,000 spent in the inner one is taken off,
        // leaving 3,000,000.
        ScopedTiming vu1(kTimingVu1);
        fakeNow += 1'000'000;
        {
            ScopedTiming gif(kTimingGif);
            fakeNow += 2'000'000;
        }
        fakeNow += 2'000'000;
    }
    EXPECT_EQ(timingTotals().totalSelf[kTimingGif].load(), 2'000'000u);
    EXPECT_EQ(timingTotals().totalSelf[kTimingVu1].load(), 3'000'000u);
    EXPECT_EQ(currentTimingDepth(), 0);
}

TEST_F(TimingFixture, OneReportAfterFiveSecondsFromTheFirstScope) {
    testing::internal::CaptureStdout();
    { ScopedTiming a(kTimingGif); }
    fakeNow += 4'000'000'000ull;
    { ScopedTiming b(kTimingGif); }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    fakeNow += 1'000'000'000ull;
    testing::internal::CaptureStdout();
    // Both threads end a scope at the same fake instant, five seconds after the first, and only
    // one of them may print the report.
    std::thread t1([] { ScopedTiming c(kTimingIop); });
    std::thread t2([] { ScopedTiming d(kTimingIop); });
    t1.join();
    t2.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("[gvr-time] last 5.0 s"), 0u) << out;
    EXPECT_EQ(out.find("[gvr-time]", 1), std::string::npos) << out;
}

TEST_F(TimingFixture, NestingDeeperThanThirtyTwoStillBalances) {
    TimingScope scopes[34];
    for (auto& s : scopes) beginTimingScope(&s, kTimingVif1);
    fakeNow += 10;
    // Scopes end innermost first. Each spans the same 10 units, so sums that ignored nesting would
    // reach 340.
    for (int i = 33; i >= 0; --i) endTimingScope(&scopes[i]);
    EXPECT_EQ(currentTimingDepth(), 0);
    // Level 34's time is not separated from level 33's, but nothing is counted twice above.
    EXPECT_EQ(timingTotals().totalSelf[kTimingVif1].load(), 20u);
}

TEST(TimingScopes, OffScopesCountNothing) {
    setTimingScopesForTest(false);
    // SetUp does not clear totalCount, so the count is compared with its earlier value and not
    // with 0.
    const uint64_t before = timingTotals().totalCount[kTimingGif].load();
    { ScopedTiming s(kTimingGif); }
    EXPECT_EQ(timingTotals().totalCount[kTimingGif].load(), before);
}

}  // namespace
