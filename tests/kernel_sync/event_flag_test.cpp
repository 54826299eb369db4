// Event flags: argument checks, AND/OR conditions, clearing modes and the order in which a set
// satisfies its waiters.
#include "tests/kernel_sync/sync_fixture.h"

namespace sync_test {
namespace {

using EventFlagTest = SyncTest;

constexpr uint32_t kMain = kCodeBase;
constexpr uint32_t kWaiters = kCodeBase + 0x1000;  // waiter i at kWaiters + 0x100 * i
constexpr uint32_t kSetter = kCodeBase + 0x4000;
constexpr uint32_t kParam = 0x210000;
constexpr uint32_t kResults = 0x230000;  // result word of waiter i at kResults + 4 * i

// Each call overwrites the same three words at kParam, so the returned address describes a flag
// only until the next call. The middle word, 0x77, is a marker that CallResults looks for again in
// the kReferFlag answer.
uint32_t flagParam(SyncTest& t, uint32_t attr, uint32_t pattern) {
    t.putWords(kParam, {attr, 0x77, pattern});
    return kParam;
}

TEST_F(EventFlagTest, CallResults) {
    EXPECT_EQ(call(nr::kCreateFlag, 0), -1);
    EXPECT_EQ(call(nr::kCreateFlag, 0x1FFFFF8), -1);  // 12 bytes do not fit below 32 MB
    EXPECT_EQ(call(nr::kCreateFlag, flagParam(*this, 0, 0x5)), 1);
    // Filled with nines first, so each zero expected below must have been written by the call.
    putWords(0x220000, {9, 9, 9, 9, 9, 9, 9});
    EXPECT_EQ(call(nr::kReferFlag, 1, 0x220000), 0);
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(word(0x220000 + 4 * i), (std::vector<uint32_t>{0, 0x77, 5, 5, 0, 0, 0}[i])) << i;
    EXPECT_EQ(call(nr::kReferFlag, 1, 0x70003FE8), -1);  // 28 bytes pass the scratchpad's end
    EXPECT_EQ(call(nr::kReferFlag, 9, 0x220000), -409);

    struct Case {
        const char* what;
        uint32_t number, id, bits, mode, result;
        int32_t v0;
    };
    // The rows run in order against flag 1, whose pattern starts as 0x5, so moving one changes the
    // later answers. The OR poll wants 0x6: 0x5 & 0x6 is 0x4, enough for OR, and clearing the
    // wanted bits leaves 0x1. That makes the next poll for 0x4 fail and still satisfies the last
    // wait, whose mode 0x20 then empties the pattern.
    const Case cases[] = {
        {"illegal mode before the id", nr::kWaitFlag, 9, 1, 0x2, 0, -405},
        {"no bits before the id", nr::kWaitFlag, 9, 0, 0, 0, -423},
        {"unknown id", nr::kWaitFlag, 9, 1, 0, 0, -409},
        {"unaligned result word", nr::kWaitFlag, 1, 1, 0, 0x220002, -1},
        {"poll: illegal mode", nr::kPollFlag, 1, 1, 0x40, 0, -405},
        {"poll: condition not met", nr::kPollFlag, 1, 0x2, 0, kResults, -421},
        {"poll: OR with clear-bits", nr::kPollFlag, 1, 0x6, 0x11, kResults, 0},
        {"poll: the cleared bit is gone", nr::kPollFlag, 1, 0x4, 0x01, 0, -421},
        {"wait satisfied at once, clear all", nr::kWaitFlag, 1, 0x1, 0x20, kResults + 4, 0},
    };
    // Values no row can produce, so the two reads after the loop prove that the result words were
    // stored.
    putWords(kResults, {0xAAAA, 0xBBBB});
    for (const Case& tc : cases) EXPECT_EQ(call(tc.number, tc.id, tc.bits, tc.mode, tc.result), tc.v0) << tc.what;
    EXPECT_EQ(word(kResults), 0x5u);      // the pattern as it was before the poll cleared 0x4
    EXPECT_EQ(word(kResults + 4), 0x1u);  // ... and before the wait cleared everything
    EXPECT_EQ(sched().findEventFlag(1)->pattern, 0u);

    EXPECT_EQ(call(nr::kSetFlag, 1, 0x1F), 0);
    // The argument is the mask of bits to keep: 0x1F & 0xFFFFFFF0 leaves 0x10.
    EXPECT_EQ(call(nr::kClearFlag, 1, 0xFFFFFFF0), 0);
    EXPECT_EQ(sched().findEventFlag(1)->pattern, 0x10u);
    EXPECT_EQ(call(nr::kSetFlag, 9, 1), -409);
    EXPECT_EQ(call(nr::kDeleteFlag, 1), 0);
    EXPECT_EQ(call(nr::kDeleteFlag, 1), -409);
}

// One flag, waiters that block in order (equal priority, above the setter), then one set by a
// lower-priority thread. The log shows who woke, with v0 and the pattern stored for them.
struct Scenario {
    const char* what;
    // Attribute 2 lets several threads wait on one flag; with 0 a second waiter is refused, as the
    // last test shows.
    uint32_t attr, initial;
    std::vector<std::pair<uint32_t, uint32_t>> waits;  // wanted bits, mode
    // When true the setter deletes the flag and setBits goes unused.
    bool deleteInstead;
    uint32_t setBits;
    std::vector<std::string> log;
};

TEST_F(EventFlagTest, SetWakesSatisfiedWaitersInArrivalOrder) {
    // Waiters are checked one by one against the pattern the previous one left. In the third
    // scenario the set gives 0x5, which holds the 0x4 that W1 wants, but W0 comes first and clears
    // everything, so W1 stays blocked.
    const Scenario scenarios[] = {
        {"AND waits for every wanted bit", 0, 0x1, {{0x3, 0x00}}, false, 0x2, {"W0 0 r=3", "pattern 3, 0 waiting"}},
        {"clear-bits leaves the second waiter unsatisfied",
         2, 0, {{0x1, 0x10}, {0x1, 0x10}}, false, 0x1, {"W0 0 r=1", "pattern 0, 1 waiting"}},
        {"clear-all after OR leaves the second waiter unsatisfied",
         2, 0, {{0x1, 0x21}, {0x4, 0x01}}, false, 0x5, {"W0 0 r=5", "pattern 0, 1 waiting"}},
        {"without clearing every satisfied waiter wakes",
         2, 0, {{0x1, 0x01}, {0x6, 0x00}, {0x8, 0x01}}, false, 0x7, {"W0 0 r=7", "W1 0 r=7", "pattern 7, 1 waiting"}},
        {"deletion releases every waiter", 2, 0, {{0x1, 0}, {0x2, 0}}, true, 0, {"W0 -425 r=0", "W1 -425 r=0", "deleted 0"}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        log.clear();
        int32_t flag = 0;
        at(kMain, [&](R5900Context& c) {
            sys(c, nr::kCreateFlag, kMain, flagParam(*this, s.attr, s.initial));
            flag = v0(c);
            // Equal priorities and creation in index order make waiter i the i-th to block; the
            // setter at 30 runs only once they all wait.
            for (size_t i = 0; i < s.waits.size(); ++i) spawn(c, kWaiters + 0x100 * static_cast<uint32_t>(i), 10);
            spawn(c, kSetter, 30);
            sys(c, nr::kSleep, kMain + 4);
        });
        for (size_t i = 0; i < s.waits.size(); ++i) {
            const uint32_t pc = kWaiters + 0x100 * static_cast<uint32_t>(i);
            const uint32_t result = kResults + 4 * static_cast<uint32_t>(i);
            // The result words are shared by all scenarios, and the deletion case expects to read
            // back an untouched 0.
            putWords(result, {0});
            // pc, i and result are copied because they go out of scope before runFrom calls the
            // handler; flag and s outlive the run and can stay references.
            at(pc, [&, pc, i, result](R5900Context& c) {
                sys(c, nr::kWaitFlag, pc + 4, u(flag), s.waits[i].first, s.waits[i].second, result);
            });
            // The thread resumes here once its wait ends, with v0 and the result word already
            // filled in.
            at(pc + 4, [&, pc, i, result](R5900Context& c) {
                log.push_back("W" + std::to_string(i) + " " + std::to_string(v0(c)) + " r=" + std::to_string(word(result)));
                sys(c, nr::kExitThread, pc + 8);
            });
        }
        at(kSetter, [&](R5900Context& c) {
            if (s.deleteInstead) sys(c, nr::kDeleteFlag, kSetter + 4, u(flag));
            else sys(c, nr::kSetFlag, kSetter + 4, u(flag), s.setBits);
        });
        // A separate step after the set or delete: the woken waiters outrank the setter and log
        // first, which puts this line last in the log.
        at(kSetter + 4, [&](R5900Context& c) {
            if (const EeEventFlag* f = sched().findEventFlag(flag))
                log.push_back("pattern " + std::to_string(f->pattern) + ", " + std::to_string(f->waiters.size()) +
                              " waiting");
            else
                log.push_back("deleted " + std::to_string(v0(c)));
            stop();
        });
        runFrom(kMain);
        EXPECT_EQ(log, s.log);
    }
}

TEST_F(EventFlagTest, ASingleWaiterFlagRefusesASecondWaiterEvenWhenSatisfied) {
    int32_t flag = 0;
    at(kMain, [&](R5900Context& c) {
        sys(c, nr::kCreateFlag, kMain, flagParam(*this, 0, 0x4));
        flag = v0(c);
        spawn(c, kWaiters, 10);
        sys(c, nr::kSleep, kMain + 4);
    });
    // Wants 0x1 while the pattern is 0x4, so it blocks and takes the flag's only waiting place.
    at(kWaiters, [&](R5900Context& c) { sys(c, nr::kWaitFlag, kWaiters + 4, u(flag), 0x1, 0, 0); });
    // Thread 1 sleeps and the waiter waits: the calls below run on a system thread.
    clock->waitLimit = 1;
    runFrom(kMain);
    // 0x4 is already set, so only the occupied waiting place can explain -422; the poll is refused
    // too, although it would never block.
    EXPECT_EQ(call(nr::kWaitFlag, u(flag), 0x4, 0, 0), -422);
    EXPECT_EQ(call(nr::kPollFlag, u(flag), 0x4, 0, 0), -422);
    EXPECT_EQ(sched().findEventFlag(flag)->pattern, 0x4u);
}

}  // namespace
}  // namespace sync_test
