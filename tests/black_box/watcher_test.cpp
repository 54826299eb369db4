// The watcher on a fake clock: freeze, black and slow escalation at their thresholds, the
// watcher's own pause, and the incident noted again at every retry while a request waits.
#include "tests/black_box/fixture.h"

using namespace bb_test;

namespace {

std::atomic<uint64_t> logic{0};
uint64_t fakeLogic() { return logic.load(); }

struct Posted {
    double time;
    std::string reason;
    uint32_t images;
    int repeat;
};

class WatcherTest : public BlackBoxTest {
protected:
    // Ticks every 0.1 s from the current tick up to `until`; each tick first presents the frames
    // that `frame` gives for it (a picture or null) and then takes any posted request.
    template <class Frames>
    void run(double until, Frames frames) {
        for (; tick * 0.1 <= until + 1e-9; ++tick) {
            const double t = tick * 0.1;
            frames(t);
            setTime(t);
            black_box::watcherTick(watcher, t);
            black_box::ReportRequest r;
            if (takeRequests && takeRequest(r)) posted.push_back({t, r.reason, r.images, r.repeat});
        }
    }
    void begin(black_box::BlackBoxConfig c) {
        start(c);
        watcher = black_box::makeWatcherState(0.0);
    }
    void nullFrame(double t) {
        setTime(t);
        black_box::recordFrame(nullptr, 0, 0);
    }
    black_box::WatcherState watcher;
    int tick = 1;
    bool takeRequests = true;
    std::vector<Posted> posted;
};

}  // namespace

TEST_F(WatcherTest, LogicStallEscalatesAtOneThreeAndTenTimesTheFreezeTime) {
    black_box::BlackBoxConfig c = smallConfig();
    c.logicCounter = fakeLogic;
    begin(c);
    logic = 0;
    run(75.0, [&](double t) {
        nullFrame(t);  // frames keep coming
        if (t <= 10.0 + 1e-9) logic += 1;  // the pad is read until 10 s
    });
    ASSERT_EQ(posted.size(), 3u);
    const double times[3] = {16.0, 28.0, 70.0};
    const uint32_t images[3] = {50, 75, 100};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(posted[i].time, times[i], 0.11) << i;
        EXPECT_EQ(posted[i].reason, "freeze");
        EXPECT_EQ(posted[i].images, images[i]);
        EXPECT_EQ(posted[i].repeat, i > 0 ? 1 : 0);
    }
    EXPECT_EQ(countNotes("[blackbox] freeze is over"), 0);
    logic += 1;  // the logic moves again: the incident is over
    run(76.0, [&](double t) { nullFrame(t); });
    EXPECT_EQ(countNotes("[blackbox] freeze is over"), 1);
}

TEST_F(WatcherTest, NoFrameAtAllReportsTheThreeLevelsOnceTheGraceIsOver) {
    begin(smallConfig());
    run(60.5, [](double) {});
    ASSERT_EQ(posted.size(), 3u);
    for (const Posted& p : posted) EXPECT_GT(p.time, 60.0);
    EXPECT_LT(posted[2].time, 60.45);
    EXPECT_EQ(posted[2].images, 100u);
}

// A pending request holds the level; every tick notes the incident again and tries again.
TEST_F(WatcherTest, APendingRequestHoldsTheIncidentAndEveryTickNotesIt) {
    begin(smallConfig());
    run(5.0, [&](double t) { nullFrame(t); });
    requestBlackBoxReport("key", 0);  // pending through the start of the freeze
    takeRequests = false;
    run(14.0, [](double) {});  // frames stop at 5 s: frozen from 11 s on, 31 ticks to 14 s
    EXPECT_EQ(countNotes("[blackbox] freeze for"), 31);
    EXPECT_EQ(watcher.freezeLevel, 0);
    black_box::ReportRequest r;
    ASSERT_TRUE(takeRequest(r));
    EXPECT_STREQ(r.reason, "key");
    takeRequests = true;
    run(14.1, [](double) {});
    EXPECT_EQ(countNotes("[blackbox] freeze for"), 32);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].reason, "freeze");
    EXPECT_EQ(posted[0].images, 50u);
}

// The slow report retries once a second while a request waits, noting each time.
TEST_F(WatcherTest, APendingRequestHoldsTheSlowReportAndEverySecondNotesIt) {
    begin(smallConfig());
    takeRequests = false;
    auto frames = [&](double t) {
        const int perTick = t <= 10.0 + 1e-9 ? 3 : 2;
        for (int f = 0; f < perTick; ++f) nullFrame(t - 0.1 + 0.1 * (f + 1) / perTick);
    };
    run(9.0, frames);
    requestBlackBoxReport("key", 0);
    run(25.0, frames);
    const int noted = countNotes("[blackbox] slow:");
    EXPECT_GE(noted, 8);  // slow for 5 s from about 11 s: a note each second from about 16 s
    EXPECT_LE(noted, 10);
    black_box::ReportRequest r;
    ASSERT_TRUE(takeRequest(r));
    EXPECT_STREQ(r.reason, "key");
    takeRequests = true;
    run(27.0, frames);
    EXPECT_EQ(countNotes("[blackbox] slow:"), noted + 1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].reason, "slow");
}

TEST_F(WatcherTest, ShortBlackSpellIsNotedNotReported) {
    begin(smallConfig());
    const auto lit = picture(32, 24, 200, 200, 200), dark = picture(32, 24, 0, 0, 0);
    run(19.5, [&](double t) {
        const bool black = t > 5.0 + 1e-9 && t <= 19.0 + 1e-9;
        frameAt(t, black ? dark : lit, 32, 24);
    });
    EXPECT_TRUE(posted.empty());
    bool found = false;
    for (const auto& text : noteTexts())
        found |= text == "[blackbox] the screen was black for 14.0 s";
    EXPECT_TRUE(found);
}

TEST_F(WatcherTest, BlackFromTheStartWaitsForTheGraceThenEscalatesAtOnce) {
    begin(smallConfig());
    const auto dark = picture(32, 24, 0, 0, 0);
    run(61.0, [&](double t) { frameAt(t, dark, 32, 24); });
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_NEAR(posted[0].time, 60.1, 0.11);
    EXPECT_EQ(posted[0].reason, "black");
    EXPECT_EQ(posted[0].images, 25u);
    EXPECT_EQ(posted[1].images, 50u);
    EXPECT_EQ(posted[2].images, 100u);
    EXPECT_EQ(posted[2].repeat, 1);
}

TEST_F(WatcherTest, SlowAfterABestOfThirtyReportsOnceInFiveMinutes) {
    begin(smallConfig());
    // 30 frames per second for 10 s, then 20.
    run(120.0, [&](double t) {
        const int perTick = t <= 10.0 + 1e-9 ? 3 : 2;
        for (int f = 0; f < perTick; ++f) nullFrame(t - 0.1 + 0.1 * (f + 1) / perTick);
    });
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].reason, "slow");
    EXPECT_EQ(posted[0].images, 25u);
    EXPECT_GT(posted[0].time, 15.0);
    EXPECT_LT(posted[0].time, 17.5);
    EXPECT_NEAR(s().bestFps.load(), 30.0, 0.01);
    EXPECT_GE(s().speedIndex, 100u);  // one sample a second
}

TEST_F(WatcherTest, AWatcherPauseIsNotedAndIsNoFreeze) {
    begin(smallConfig());
    run(5.0, [&](double t) { nullFrame(t); });
    tick = 120;  // the watcher next runs at 12 s; no frame came meanwhile either
    run(12.0, [](double) {});
    run(13.0, [&](double t) { nullFrame(t); });
    EXPECT_EQ(countNotes("[blackbox] the watcher did not run for 7.0 s"), 1);
    EXPECT_TRUE(posted.empty());
}

TEST_F(WatcherTest, ASecondFreezeWaitsThirtySecondsAfterTheFirstReport) {
    begin(smallConfig());
    // Frames stop at 1 s and at 28 s, each time for 8 s: reports at 7 s and, held back until
    // 30 s after the first, at 37 s.
    run(50.0, [&](double t) {
        const bool stalled = (t > 1.0 + 1e-9 && t < 9.0) || (t > 28.0 + 1e-9 && t < 40.0);
        if (!stalled) nullFrame(t);
    });
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_NEAR(posted[0].time, 7.0, 0.11);
    EXPECT_NEAR(posted[1].time, 37.0, 0.11);
    EXPECT_EQ(posted[1].repeat, 0);
}
