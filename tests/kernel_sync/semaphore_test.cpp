// Semaphores: results of the calls, first-in-first-out release, deletion and the switch rules of
// the plain and interrupt forms.
#include "tests/kernel_sync/sync_fixture.h"

namespace sync_test {
namespace {

using SemaphoreTest = SyncTest;

constexpr uint32_t kMain = kCodeBase;
constexpr uint32_t kA = kCodeBase + 0x1000, kB = kCodeBase + 0x2000, kC = kCodeBase + 0x3000,
                   kD = kCodeBase + 0x4000;
constexpr uint32_t kParam = 0x210000;

uint32_t semaParam(SyncTest& t, int32_t init, int32_t max, uint32_t attr = 0, uint32_t option = 0) {
    t.putWords(kParam, {0, u(max), u(init), 0, attr, option});
    return kParam;
}

TEST_F(SemaphoreTest, CallResults) {
    EXPECT_EQ(call(nr::kCreateSema, 0), -1);
    EXPECT_EQ(call(nr::kCreateSema, kParam + 2), -1);
    EXPECT_EQ(call(nr::kCreateSema, 0x1FFFFF0), -1);  // 24 bytes do not fit below 32 MB
    EXPECT_EQ(call(nr::kCreateSema, semaParam(*this, 2, 1)), -1);
    EXPECT_EQ(call(nr::kCreateSema, semaParam(*this, -1, 1)), -1);
    EXPECT_EQ(call(nr::kCreateSema, semaParam(*this, 0, 0)), -1);
    EXPECT_EQ(call(nr::kCreateSema, semaParam(*this, 0, 1)), 1);
    EXPECT_EQ(call(nr::kCreateSema, semaParam(*this, 1, 1, 0x11, 0x22)), 2);
    // The block may sit at the very end of RAM, through a mirror, or in the scratchpad.
    std::memcpy(ram() + 0x1FFFFE8, ram() + kParam, 24);
    EXPECT_EQ(call(nr::kCreateSema, 0xA1FFFFE8), 3);

    EXPECT_EQ(call(nr::kSignalSema, 99), -408);
    EXPECT_EQ(call(nr::kWaitSema, 99), -408);  // does not block
    EXPECT_EQ(call(nr::kPollSema, 1), -419);
    EXPECT_EQ(call(nr::kSignalSema, 2), -420);
    EXPECT_EQ(sched().findSema(2)->count, 1);
    EXPECT_EQ(call(nr::kWaitSema, 2), 2);  // takes the unit without blocking
    EXPECT_EQ(call(nr::kSignalSema, 2), 2);
    EXPECT_EQ(call(nr::kPollSema, 2), 2);
    EXPECT_EQ(sched().findSema(2)->count, 0);
    EXPECT_EQ(call(0xFFFFFFBAu, 2), -419);  // iPollSema

    putWords(0x220000, {7, 7, 7, 7, 7, 7});
    EXPECT_EQ(call(nr::kReferSema, 2, 0x220001), -1);
    EXPECT_EQ(word(0x220000), 7u);
    EXPECT_EQ(call(nr::kReferSema, 2, 0x70003FEC), -1);  // 24 bytes pass the scratchpad's end
    EXPECT_EQ(call(nr::kReferSema, 99, 0x220000), -408);
    EXPECT_EQ(call(nr::kReferSema, 2, 0x220000), 0);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(word(0x220000 + 4 * i), (std::vector<uint32_t>{0, 1, 1, 0, 0x11, 0x22}[i])) << i;
    EXPECT_EQ(call(nr::kReferSema, 2, 0x70003FE8), 0);

    EXPECT_EQ(call(nr::kDeleteSema, 2), 2);
    EXPECT_EQ(call(nr::kDeleteSema, 2), -408);
    EXPECT_EQ(call(nr::kCreateSema, semaParam(*this, 0, 1)), 4);  // ids are not reused
}

// Three threads wait in the order B, A, C; C is then raised above all of them. Three signals
// still wake B, A, C in that order, each with v0 = the id, and the count stays 0.
TEST_F(SemaphoreTest, WaitersAreReleasedFirstInFirstOutWhateverTheirPriorities) {
    int32_t sema = 0, c = 0;
    at(kMain, [&](R5900Context& ctx) {
        sys(ctx, nr::kCreateSema, kMain, semaParam(*this, 0, 1));
        sema = v0(ctx);
        spawn(ctx, kA, 10);
        spawn(ctx, kB, 5);
        c = spawn(ctx, kC, 20);
        spawn(ctx, kD, 30);
        sys(ctx, nr::kSleep, kMain + 4);
    });
    for (uint32_t entry : {kA, kB, kC}) at(entry, [&, entry](R5900Context& ctx) { sys(ctx, nr::kWaitSema, entry + 4, u(sema)); });
    logAndExit(kA + 4, "A");
    logAndExit(kB + 4, "B");
    logAndExit(kC + 4, "C");
    at(kD, [&](R5900Context& ctx) {
        EXPECT_EQ(sched().findSema(sema)->waiters, (std::deque<int32_t>{3, 2, 4}));
        sys(ctx, nr::kChangePriority, kD, u(c), 1);
        sys(ctx, nr::kSignalSema, kD + 4, u(sema));
    });
    at(kD + 4, [&](R5900Context& ctx) {
        log.push_back("D count " + std::to_string(sched().findSema(sema)->count));
        sys(ctx, nr::kSignalSema, kD + 8, u(sema));
    });
    at(kD + 8, [&](R5900Context& ctx) { sys(ctx, nr::kSignalSema, kD + 12, u(sema)); });
    at(kD + 12, [&](R5900Context& ctx) {
        log.push_back("D count " + std::to_string(sched().findSema(sema)->count) + " v0 " + std::to_string(v0(ctx)));
        stop();
    });
    runFrom(kMain);
    EXPECT_EQ(log, (std::vector<std::string>{"B 1", "D count 0", "A 1", "C 1", "D count 0 v0 1"}));
}

TEST_F(SemaphoreTest, DeletionReleasesEveryWaiterWithMinus425InWaitingOrder) {
    int32_t sema = 0;
    at(kMain, [&](R5900Context& ctx) {
        sys(ctx, nr::kCreateSema, kMain, semaParam(*this, 0, 3, 0x5, 0x6));
        sema = v0(ctx);
        spawn(ctx, kA, 10);
        spawn(ctx, kB, 10);
        spawn(ctx, kD, 30);
        sys(ctx, nr::kSleep, kMain + 4);
    });
    for (uint32_t entry : {kA, kB}) at(entry, [&, entry](R5900Context& ctx) { sys(ctx, nr::kWaitSema, entry + 4, u(sema)); });
    logAndExit(kA + 4, "A");
    logAndExit(kB + 4, "B");
    at(kD, [&](R5900Context& ctx) {
        sys(ctx, nr::kReferSema, kD, u(sema), 0x220000);
        log.push_back("refer " + std::to_string(v0(ctx)) + ": " + std::to_string(word(0x220000)) + " " +
                      std::to_string(word(0x220004)) + " " + std::to_string(word(0x220008)) + " " +
                      std::to_string(word(0x22000C)) + " " + std::to_string(word(0x220010)) + " " +
                      std::to_string(word(0x220014)));
        sys(ctx, nr::kDeleteSema, kD + 4, u(sema));
    });
    at(kD + 4, [&](R5900Context& ctx) {
        log.push_back("D " + std::to_string(v0(ctx)));
        stop();
    });
    runFrom(kMain);
    EXPECT_EQ(log, (std::vector<std::string>{"refer 0: 0 3 0 2 5 6", "A -425", "B -425", "D 1"}));
}

// A plain signal that readies a higher-priority thread switches before the caller goes on; the
// interrupt form returns to the caller and the switch follows at the scheduler's next check.
TEST_F(SemaphoreTest, PlainSignalSwitchesAtOnceAndTheInterruptFormAtTheNextCheck) {
    for (const bool interruptForm : {false, true}) {
        SCOPED_TRACE(interruptForm ? "iSignalSema" : "SignalSema");
        log.clear();
        int32_t sema = 0;
        at(kMain, [&](R5900Context& ctx) {
            sys(ctx, nr::kCreateSema, kMain, semaParam(*this, 0, 1));
            sema = v0(ctx);
            spawn(ctx, kA, 10);
            spawn(ctx, kD, 30);
            sys(ctx, nr::kSleep, kMain + 4);
        });
        at(kA, [&](R5900Context& ctx) { sys(ctx, nr::kWaitSema, kA + 4, u(sema)); });
        at(kA + 4, [&](R5900Context&) {
            log.push_back("A");
            stop();
        });
        at(kD, [&](R5900Context& ctx) {
            sys(ctx, interruptForm ? nr::kISignalSema : nr::kSignalSema, kD + 4, u(sema));
            log.push_back("D goes on");
        });
        at(kD + 4, [&](R5900Context&) { log.push_back("D next"); });
        runFrom(kMain);
        EXPECT_EQ(log, interruptForm ? (std::vector<std::string>{"D goes on", "A"}) : (std::vector<std::string>{"A"}));
    }
}

}  // namespace
}  // namespace sync_test
