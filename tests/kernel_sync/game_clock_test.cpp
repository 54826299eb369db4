// The game clock: vblank start and end in both clocks without drift, pacing waits, catch-up,
// paced periods, posted events that end its sleep, the stall test, and the guest's vsync
// services (SetVSyncFlag, the vsync wait and callback).
#include "tests/kernel_sync/sync_fixture.h"

#include <atomic>
#include <csignal>
#include <thread>

#include "kernel/game_clock.h"
#include "tests/support/child_process.h"

namespace sync_test {
namespace {

using GameClockTest = SyncTest;

constexpr uint32_t kMain = kCodeBase;
constexpr uint32_t kP = kCodeBase + 0x3000, kQ = kCodeBase + 0x3100, kCallback = kCodeBase + 0x3200;
constexpr int64_t kPeriodNs = 16'667'000;
constexpr uint64_t kPeriodCycles = 4'915'299;

struct Tick {
    uint32_t cause;
    int64_t now;
    uint64_t cycles;
};

// 600 vblanks of a guest that waits for each: start before end, 0.5 ms and 147,456 cycles
// apart, and the n-th start exactly n periods after the first in host time, within a few
// cycles of n periods in EE time, so nothing accumulates.
TEST_F(GameClockTest, SixHundredVBlanksKeepTheirOrderSpacingAndPhase) {
    std::vector<Tick> ticks;
    at(kMain, [&](R5900Context& c) {
        sys(c, nr::kAddIntc, kMain, 2, kP, 0, 0);
        sys(c, nr::kAddIntc, kMain, 3, kP, 0, 0);
        c.pc = kMain + 4;
    });
    at(kMain + 4, [&](R5900Context& c) {
        if (sched().vblankCount() == 600) {
            stop();
            return;
        }
        c.pc = kMain + 4;
        waitForNextVSync(ram(), &c, &runtime, 0);
    });
    at(kP, [&](R5900Context& c) {
        ticks.push_back({c.gpr[reg::a0].w[0], clock->now, sched().eeCycles()});
        c.pc = 0;
    });
    runFrom(kMain);
    EXPECT_EQ(sched().vblankCount(), 600u);
    EXPECT_EQ(runtime.memory.gsRegs.vblankCount, 600u);
    ASSERT_GE(ticks.size(), 1199u);  // the 600th end may still be pending
    const Tick first = ticks[0];
    for (size_t i = 0; i + 1 < ticks.size(); i += 2) {
        const size_t n = i / 2;
        const Tick& start = ticks[i];
        const Tick& end = ticks[i + 1];
        ASSERT_EQ(start.cause, 2u) << n;
        ASSERT_EQ(end.cause, 3u) << n;
        ASSERT_EQ(start.now - first.now, static_cast<int64_t>(n) * kPeriodNs) << n;
        ASSERT_EQ(end.now - start.now, 500'000) << n;
        ASSERT_GE(end.cycles - start.cycles, 147'456u) << n;
        ASSERT_LT(end.cycles - start.cycles, 147'456u + 200) << n;
        const int64_t cycleDrift = static_cast<int64_t>(start.cycles - first.cycles) - static_cast<int64_t>(n * kPeriodCycles);
        ASSERT_LT(std::abs(cycleDrift), 200) << n;
    }
}

// A guest that never waits reaches each vblank's cycle early: GameThread waits for the host
// deadline, and every nanosecond the clock moved is pacing wait.
TEST_F(GameClockTest, AGuestThatSpinsWaitsForTheHostDeadlines) {
    const uint64_t waited0 = gameClockPacingWaitMicroseconds();
    int64_t t0 = 0;
    at(kMain, [&](R5900Context& c) {
        t0 = clock->now;
        c.pc = kMain + 4;
    });
    at(kMain + 4, [&](R5900Context& c) {
        if (sched().vblankCount() == 10) {
            stop();
            return;
        }
        sched().addCycles(300'000);
        c.pc = kMain + 4;
    });
    runFrom(kMain);
    EXPECT_EQ(clock->now - t0, 10 * kPeriodNs);
    const uint64_t waited = gameClockPacingWaitMicroseconds() - waited0;
    EXPECT_LE(waited, static_cast<uint64_t>(10 * kPeriodNs / 1000));
    EXPECT_GE(waited, static_cast<uint64_t>(10 * kPeriodNs / 1000) - 20);  // one rounding per wait
}

// After vblank 5 the host stalls. Less than a period late past the next deadline keeps the
// phase; more drops the backlog, and the lost time is counted.
TEST_F(GameClockTest, CatchUpKeepsThePhaseOrDropsTheBacklog) {
    struct Case {
        int64_t late;
        std::vector<int64_t> wakes;  // vblanks 6, 7, 8 after vblank 5
        int64_t lost;
    };
    const Case cases[] = {
        {kPeriodNs * 3 / 2, {kPeriodNs * 3 / 2, 2 * kPeriodNs, 3 * kPeriodNs}, 0},
        {kPeriodNs * 7 / 2, {kPeriodNs * 7 / 2, kPeriodNs * 7 / 2, kPeriodNs * 9 / 2}, kPeriodNs * 7 / 2 - 2 * kPeriodNs},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.late);
        const int64_t lost0 = gameClockLostNanoseconds();
        int64_t h5 = 0;
        std::vector<int64_t> wakes;
        at(kMain, [&](R5900Context& c) {
            const uint64_t count = sched().vblankCount();
            if (count == 5) {
                h5 = clock->now;
                clock->now += tc.late;
            } else if (count > 5) {
                wakes.push_back(clock->now - h5);
            }
            if (count == 8) {
                stop();
                return;
            }
            c.pc = kMain;
            waitForNextVSync(ram(), &c, &runtime, 0);
        });
        runFrom(kMain);
        EXPECT_EQ(wakes, tc.wakes);
        EXPECT_EQ(gameClockLostNanoseconds() - lost0, tc.lost);
    }
}

uint64_t tenMilliseconds(uint32_t) { return 10'000'000; }
uint64_t twelveMilliseconds(uint32_t) { return 12'000'000; }
uint64_t noPace(uint32_t) { return 0; }
uint64_t negativePace(uint32_t) { return ~uint64_t{0}; }

TEST_F(GameClockTest, APacedFilmComesBeforeTheRendererAndTheNominalPeriod) {
    struct Case {
        VBlankPaceSource film, renderer;
        uint32_t nominal;
        int64_t period;
    };
    const Case cases[] = {
        {nullptr, nullptr, 16'667, 16'667'000},   {tenMilliseconds, twelveMilliseconds, 16'667, 10'000'000},
        {noPace, twelveMilliseconds, 16'667, 12'000'000}, {noPace, negativePace, 16'667, 16'667'000},
        {nullptr, nullptr, 20'000, 20'000'000},
    };
    for (const Case& tc : cases) {
        setFilmPaceSource(tc.film);
        setRendererPaceSource(tc.renderer);
        EXPECT_EQ(pacedVBlankNanoseconds(tc.nominal), tc.period);
    }
    setFilmPaceSource(nullptr);
    setRendererPaceSource(nullptr);
}

// PAL spacing in cycles with a film's pace in host time; the shared timebase follows the pace.
TEST_F(GameClockTest, CyclesFollowTheNominalPeriodAndHostTimeThePacedOne) {
    EXPECT_EQ(nominalVBlankMicroseconds(), 16'667u);
    EXPECT_EQ(exchangeNominalVBlankMicroseconds(20'000), 16'667u);
    setFilmPaceSource(tenMilliseconds);
    std::vector<std::pair<int64_t, uint64_t>> wakes;
    uint64_t gameTime1 = 0;
    at(kMain, [&](R5900Context& c) {
        const uint64_t count = sched().vblankCount();
        if (count >= 1) wakes.emplace_back(clock->now, sched().eeCycles());
        if (count == 1) gameTime1 = guestTimebase().gameTimeNanoseconds.load();
        if (count == 4) {
            stop();
            return;
        }
        c.pc = kMain;
        waitForNextVSync(ram(), &c, &runtime, 0);
    });
    runFrom(kMain);
    exchangeNominalVBlankMicroseconds(16'667);
    setFilmPaceSource(nullptr);
    ASSERT_EQ(wakes.size(), 4u);
    for (size_t i = 1; i < wakes.size(); ++i) {
        EXPECT_EQ(wakes[i].first - wakes[i - 1].first, 10'000'000);
        EXPECT_NEAR(static_cast<double>(wakes[i].second - wakes[i - 1].second), 5'898'240.0, 200.0);
    }
    EXPECT_EQ(guestTimebase().periodNanoseconds.load(), 10'000'000u);
    EXPECT_EQ(guestTimebase().gameTimeNanoseconds.load() - gameTime1, 30'000'000u);
}

// A clock whose waits end only when someone notifies the event condition.
class NotifiedOnlyClock final : public EeSchedulerClock {
public:
    std::atomic<int64_t> now{1'000'000'000};
    std::atomic<int> waits{0};
    int64_t nowNanoseconds() override { return now; }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t) override {
        ++waits;
        cv.wait(lock);
    }
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv) override {
        ++waits;
        cv.wait(lock);
    }
};

// Another host thread posts while GameThread sleeps for a vblank deadline: the post ends the
// sleep without firing the vblank; a later post, once the deadline has passed, lets it fire.
TEST_F(GameClockTest, EventsPostedFromAnotherThreadEndTheGameClockSleep) {
    const auto result = testing_support::runInChild({}, [&]() -> std::string {
        alarm(20);  // a lost wake-up fails the test instead of hanging it
        auto notified = std::make_shared<NotifiedOnlyClock>();
        sched().setClock(notified);
        int wakesSeen = 0;
        at(kMain, [&](R5900Context& c) {
            if (sched().vblankCount() == 1) {
                stop();
                return;
            }
            sched().addCycles(1'000'000);
            c.pc = kMain;
        });
        std::thread poster([&] {
            while (notified->waits < 1) std::this_thread::yield();
            sched().postEvent(EePostedEvent{ee_event::kNothing, 0, 0});
            while (notified->waits < 2) std::this_thread::yield();
            wakesSeen = notified->waits;
            notified->now += 1'000'000'000;
            sched().postEvent(EePostedEvent{ee_event::kNothing, 0, 0});
        });
        runFrom(kMain);
        poster.join();
        return "vblanks " + std::to_string(sched().vblankCount()) + " waits " + std::to_string(wakesSeen >= 2);
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "vblanks 1 waits 1");
}

// GVR_PROVA_STALLO=50: the 120th vblank start sleeps 50 ms and catch-up drops 50 ms less one
// period; GVR_TEMPI prints the running total.
TEST_F(GameClockTest, TheStallTestSleepsEvery120thVBlankAndCatchUpDropsTheRest) {
    struct Case {
        const char* stall;
        const char* timing;
        std::string expected;
    };
    const Case cases[] = {
        {"50", "1", "lost 33333000 line [ee] t 3.1 orologio del gioco: perso in tutto 33 ms\n"},
        {"50", nullptr, "lost 33333000 line "},
        {nullptr, "1", "lost 0 line "},
        {"-5", nullptr, "lost 0 line "},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.stall ? tc.stall : "unset");
        const auto result = testing_support::runInChild(
            {{"GVR_PROVA_STALLO", tc.stall}, {"GVR_TEMPI", tc.timing}}, [&]() -> std::string {
                game_clock_detail::resetForTests();  // the child starts as a fresh program, whatever ran before
                const int64_t lost0 = gameClockLostNanoseconds();
                at(kMain, [&](R5900Context& c) {
                    if (sched().vblankCount() == 125) {
                        stop();
                        return;
                    }
                    c.pc = kMain;
                    waitForNextVSync(ram(), &c, &runtime, 0);
                });
                clock->now = 1'000'000'000;
                ::testing::internal::CaptureStdout();
                runFrom(kMain);
                std::string out = ::testing::internal::GetCapturedStdout();
                std::string line;
                if (size_t at = out.find("[ee] t "); at != std::string::npos) line = out.substr(at, out.find('\n', at) - at + 1);
                return "lost " + std::to_string(gameClockLostNanoseconds() - lost0) + " line " + line;
            });
        EXPECT_EQ(result.output, tc.expected);
    }
}

TEST_F(GameClockTest, SetVSyncFlagChecksItsAddressesAndServesOneVBlank) {
    struct Case {
        uint32_t flag, count;
        int32_t v0;
    };
    const Case cases[] = {
        {0x00100002, 0, -1},   {0, 0x00100004, -1},   {0x40000000, 0, -1},  {0x70003FFE, 0, -1},
        {0, 0x70003FFC, -1},   {0x1FFFFFC, 0x1FFFFF8, 0}, {0x70003FFC, 0x70003FF8, 0}, {0x80100000, 0xA0100008, 0},
        {0, 0, 0},
    };
    for (const Case& tc : cases)
        EXPECT_EQ(call(nr::kSetVSyncFlag, tc.flag, tc.count), tc.v0) << std::hex << tc.flag << " " << tc.count;

    auto fill = [&] { putWords(0x100000, {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE}); };
    std::vector<std::string> seen;
    auto words = [&] {
        return std::to_string(word(0x100000)) + " " + std::to_string(word(0x100008)) + " " + std::to_string(word(0x10000C));
    };
    at(kMain, [&](R5900Context& c) {
        fill();
        sys(c, nr::kSetVSyncFlag, kMain + 4, 0x100000, 0x100008);
        seen.push_back("set " + std::to_string(v0(c)) + ": " + words());
        c.pc = kMain + 4;
        waitForNextVSync(ram(), &c, &runtime, 0);
    });
    at(kMain + 4, [&](R5900Context& c) {
        seen.push_back("vblank " + std::to_string(sched().vblankCount()) + ": " + words());
        fill();
        c.pc = kMain + 8;
        waitForNextVSync(ram(), &c, &runtime, 0);
    });
    at(kMain + 8, [&](R5900Context& c) {
        seen.push_back("vblank " + std::to_string(sched().vblankCount()) + ": " + words());
        sys(c, nr::kSetVSyncFlag, kMain + 12, 0x100000, 0);
        sys(c, nr::kSetVSyncFlag, kMain + 12, 0, 0);  // clears the registration
        fill();
        waitForNextVSync(ram(), &c, &runtime, 0);
    });
    at(kMain + 12, [&](R5900Context&) {
        seen.push_back("vblank " + std::to_string(sched().vblankCount()) + ": " + words());
        stop();
    });
    runFrom(kMain);
    EXPECT_EQ(seen, (std::vector<std::string>{"set 0: 0 0 0", "vblank 1: 1 1 0", "vblank 2: 61166 61166 61166",
                                              "vblank 3: 61166 61166 61166"}));
}

// sceGsSyncV's wait: result -1 answers 1 on an even count and 0 on an odd one. The vsync
// callback gets the new count and runs before the cause-2 handlers.
TEST_F(GameClockTest, VSyncWaitsAndTheCallbackSeeEachVBlankStart) {
    std::vector<std::string> seen;
    uint32_t previous[2] = {};
    at(kMain, [&](R5900Context& c) {
        previous[0] = sched().setVSyncCallback(kCallback, 0x1234);
        previous[1] = sched().setVSyncCallback(kCallback, 0x1234);
        sys(c, nr::kAddIntc, kMain + 4, 2, kP, 0, 0);
        waitForNextVSync(ram(), &c, &runtime, -1);
    });
    at(kMain + 4, [&](R5900Context& c) {
        seen.push_back("v0 " + std::to_string(v0(c)));
        const uint64_t count = sched().vblankCount();
        if (count == 3) {
            stop();
            return;
        }
        c.pc = kMain + 4;
        waitForNextVSync(ram(), &c, &runtime, count == 2 ? 1 : -1);
    });
    at(kCallback, [&](R5900Context& c) {
        seen.push_back("callback " + std::to_string(c.gpr[reg::a0].w[0]) + " gp " + std::to_string(c.gpr[reg::gp].w[0]));
        c.pc = 0;
    });
    at(kP, [&](R5900Context& c) {
        seen.push_back("intc " + std::to_string(c.gpr[reg::a0].w[0]));
        c.pc = 0;
    });
    runFrom(kMain);
    EXPECT_EQ(previous[0], 0u);
    EXPECT_EQ(previous[1], kCallback);
    EXPECT_EQ(seen, (std::vector<std::string>{"callback 1 gp 4660", "intc 2", "v0 0", "callback 2 gp 4660", "intc 2",
                                              "v0 1", "callback 3 gp 4660", "intc 2", "v0 1"}));
}

}  // namespace
}  // namespace sync_test
