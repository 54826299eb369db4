// Alarms: ids, times in horizontal-sync periods measured in both clocks, the handler's registers,
// cancelling, and alarms set again from their own handler.
#include "tests/kernel_sync/sync_fixture.h"

#include "kernel/alarms.h"

namespace sync_test {
namespace {

using AlarmTest = SyncTest;

constexpr uint32_t kMain = kCodeBase;
constexpr uint32_t kHandler = kCodeBase + 0x3000;
constexpr uint32_t kNotAFunction = kCodeBase + 0x3800;
constexpr uint32_t kGp = 0x4C0000;  // thread 1's gp in runFrom

struct Fired {
    int32_t id;
    uint32_t a1, a2, gp;
    int64_t afterNs;
    uint64_t afterCycles;
};

TEST_F(AlarmTest, CallResultsAndIds) {
    at(kHandler, [](R5900Context& c) { c.pc = 0; });
    EXPECT_EQ(call(nr::kSetAlarm, 10, 0, 0), -1);
    EXPECT_EQ(call(nr::kSetAlarm, 10, kNotAFunction, 0), -1);
    EXPECT_EQ(sched().pendingAlarmCount(), 0u);
    EXPECT_EQ(call(nr::kSetAlarm, 10, kHandler, 0), 1);
    EXPECT_EQ(call(0xFCu, 10, kHandler, 0), 2);
    EXPECT_EQ(call(nr::kCancelAlarm, 1), 0);
    EXPECT_EQ(call(nr::kCancelAlarm, 1), -1);
    EXPECT_EQ(call(nr::kSetAlarm, 10, kHandler, 0), 3);  // a cancelled id is not given out again
    EXPECT_EQ(call(0xFFFFFFE1u, 2), 0);                   // iCancelAlarm
    EXPECT_EQ(call(0xFFFFFF01u, 3), 0);                   // iCancelAlarm at -0xFF
    EXPECT_EQ(sched().pendingAlarmCount(), 0u);
    EXPECT_EQ(sched().timedEventCount(), 1u);  // only the pending vblank start is left

    host.gpr[reg::v0].d[0] = 0x1234;
    host.gpr[reg::v0].d[1] = 0x5678;
    ASSERT_TRUE(dispatchNumericSyscall(nr::kDeci2Call, ram(), &host, &runtime));
    EXPECT_EQ(host.gpr[reg::v0].d[0], 0x1234u);
    EXPECT_EQ(host.gpr[reg::v0].d[1], 0x5678u);
}

// Alarms set at the same moment by an idle guest fire in time order, each when both its EE
// deadline and its host deadline have passed, with their registers as set.
TEST_F(AlarmTest, AlarmsFireAfterTheirPeriodsInBothClocksWithTheCallersRegisters) {
    std::vector<Fired> fired;
    int64_t t0 = 0;
    uint64_t c0 = 0;
    std::vector<int32_t> ids;
    at(kMain, [&](R5900Context& c) {
        t0 = clock->now;
        c0 = sched().eeCycles();
        for (uint32_t time : {0x10005u, 1u, 0u, 100u}) {
            sys(c, nr::kSetAlarm, kMain, time, kHandler, 0xC0DE0000u + time);
            ids.push_back(v0(c));
        }
        sys(c, nr::kSleep, kMain + 4);
    });
    at(kHandler, [&](R5900Context& c) {
        fired.push_back({c.gpr[reg::a0].sw[0], c.gpr[reg::a1].w[0], c.gpr[reg::a2].w[0], c.gpr[reg::gp].w[0],
                         clock->now - t0, sched().eeCycles() - c0});
        if (fired.size() == 4) stop();
        c.pc = 0;
    });
    runFrom(kMain);
    ASSERT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
    ASSERT_EQ(fired.size(), 4u);
    // time 1 and time 0 both take one period; 0x10005 only counts its low 16 bits.
    const int32_t order[] = {2, 3, 1, 4};
    const uint32_t periods[] = {1, 1, 5, 100};
    const uint32_t times[] = {1, 0, 5, 100};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fired[i].id, order[i]);
        EXPECT_EQ(fired[i].a1, times[i]);
        EXPECT_EQ(fired[i].a2, 0xC0DE0000u + (order[i] == 1 ? 0x10005u : times[i]));
        EXPECT_EQ(fired[i].gp, kGp);
        // While every thread waits the host clock jumps to the deadline and the EE clock follows.
        EXPECT_EQ(fired[i].afterNs, int64_t{periods[i]} * ee_kernel::kHsyncNanoseconds);
        EXPECT_GE(fired[i].afterCycles, uint64_t{periods[i]} * ee_kernel::kHsyncCycles);
        EXPECT_LT(fired[i].afterCycles, uint64_t{periods[i]} * ee_kernel::kHsyncCycles + 2000);
    }
}

// A 100-period alarm: a guest that runs the EE clock past 1,887,500 cycles early still waits for
// 6.4 ms of host time; a host that is 6.4 ms on still waits for the cycles.
TEST_F(AlarmTest, AnAlarmNeedsBothItsCycleAndItsHostDeadline) {
    for (const bool cyclesFirst : {true, false}) {
        SCOPED_TRACE(cyclesFirst ? "cycles first" : "host time first");
        int64_t t0 = 0;
        uint64_t c0 = 0;
        bool fired = false;
        at(kMain, [&](R5900Context& c) {
            t0 = clock->now;
            c0 = sched().eeCycles();
            sys(c, nr::kSetAlarm, kMain + 4, 100, kHandler, 0);
            if (!cyclesFirst) clock->now += 10'000'000;
        });
        at(kMain + 4, [&](R5900Context& c) {
            c.pc = kMain + 4;  // spins, 1,000 cycles a turn
            sched().addCycles(cyclesFirst ? 500'000 : 1'000);
        });
        at(kHandler, [&](R5900Context& c) {
            fired = true;
            EXPECT_GE(clock->now - t0, 6'400'000);
            EXPECT_GE(sched().eeCycles() - c0, 1'887'500u);
            if (cyclesFirst) {
                EXPECT_EQ(clock->now - t0, 6'400'000);  // it slept until the host deadline
            }
            stop();
            c.pc = 0;
        });
        runFrom(kMain);
        EXPECT_TRUE(fired);
    }
}

TEST_F(AlarmTest, CancelledAlarmsNeverRunAndAHandlerCanSetItsSuccessor) {
    std::vector<std::string> events;
    int32_t kept = 0;
    at(kMain, [&](R5900Context& c) {
        sys(c, nr::kSetAlarm, kMain, 3, kHandler, 1);
        sys(c, nr::kCancelAlarm, kMain, u(v0(c)));
        events.push_back("cancel " + std::to_string(v0(c)));
        sys(c, nr::kSetAlarm, kMain, 2, kHandler, 1);
        sys(c, 0xFFFFFFE1u, kMain, u(v0(c)));  // iCancelAlarm
        sys(c, nr::kSetAlarm, kMain, 4, kHandler, 2);
        kept = v0(c);
        ps2_syscalls::InitAlarm(ram(), &c, &runtime);
        events.push_back("InitAlarm " + std::to_string(v0(c)) + ", pending " +
                         std::to_string(sched().pendingAlarmCount()));
        c.pc = kMain + 4;
    });
    at(kMain + 4, [&](R5900Context& c) { sys(c, nr::kSleep, kMain + 8); });
    at(kHandler, [&](R5900Context& c) {
        const int32_t id = c.gpr[reg::a0].sw[0];
        const uint32_t arg = c.gpr[reg::a2].w[0];
        sys(c, nr::kCancelAlarm, kHandler + 4, u(id));
        events.push_back("H" + std::to_string(id) + " arg " + std::to_string(arg) + " cancel-self " +
                         std::to_string(v0(c)));
        if (arg == 2) {
            sys(c, 0xFFFFFFE2u, kHandler + 4, 4, kHandler, 3);  // iSetAlarm again
        } else {
            stop();
        }
        c.pc = 0;
    });
    runFrom(kMain);
    EXPECT_EQ(kept, 3);
    EXPECT_EQ(events, (std::vector<std::string>{"cancel 0", "InitAlarm 0, pending 1", "H3 arg 2 cancel-self -1",
                                                "H4 arg 3 cancel-self -1"}));
}

}  // namespace
}  // namespace sync_test
