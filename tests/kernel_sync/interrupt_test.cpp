// Interrupt handlers: ids, delivery order of head and tail registrations, the enable masks and
// single-handler switches, and the way a handler's wake-up of a higher thread waits for its end.
#include "tests/kernel_sync/sync_fixture.h"

#include <functional>
#include <sstream>

namespace sync_test {
namespace {

using InterruptTest = SyncTest;

// Plays guest code as native steps: at() ties a function to a guest address, and runFrom() starts
// at kMain and goes on from the pc each step leaves. Steps register handlers through kernel calls
// and raise a cause; the handlers, steps themselves, append to the shared log, whose order is
// compared with the expected one. Handlers run between the raising step and the next step of that
// thread, and end by leaving pc at 0. The first test needs no run loop and checks ids and masks
// directly.
constexpr uint32_t kMain = kCodeBase;
constexpr uint32_t kP = kCodeBase + 0x3000, kQ = kCodeBase + 0x3100, kR = kCodeBase + 0x3200;
// No step is registered at this address, so a handler placed here has nothing to run.
constexpr uint32_t kNotAFunction = kCodeBase + 0x3800;

// One id counter runs across the INTC causes, 1 for cause 2 and then 2 for cause 3, while the DMAC
// map starts again at 1.
TEST_F(InterruptTest, IdsCountPerMapAndTheMasksIgnoreCausesAbove31) {
    EXPECT_EQ(call(nr::kAddIntc, 2, kP, 0, 0), 1);
    EXPECT_EQ(call(nr::kAddIntc, 3, kP, 0, 0), 2);
    EXPECT_EQ(call(nr::kAddDmac, 5, kP, 0, 0), 1);
    // Cause 40 has no bit in a 32-bit mask; the call still answers 0 and must not clear another
    // bit, such as 40 - 32 = 8.
    EXPECT_EQ(call(nr::kDisableIntc, 40), 0);
    EXPECT_EQ(sched().intcEnableMask(), 0xFFFFFFFFu);
    EXPECT_EQ(call(nr::kDisableDmac, 5), 0);
    EXPECT_EQ(sched().dmacEnableMask(), 0xFFFFFFDFu);
    EXPECT_EQ(call(0xFFFFFFE4u, 5), 0);  // iEnableDmac
    EXPECT_EQ(sched().dmacEnableMask(), 0xFFFFFFFFu);
    // Unknown ids also answer 0, so a caller cannot tell from the result whether a handler was
    // found.
    EXPECT_EQ(call(nr::kRemoveIntc, 2, 99), 0);
    EXPECT_EQ(call(nr::kEnableIntcHandler, 0, 99), 0);
}

// Each case registers handlers and switches, then raises a cause from thread 1; the handlers
// run nested on thread 1 before its next step, in the order shown.
struct Case {
    const char* what;
    std::function<void(SyncTest&)> setup;
    bool dmac;
    uint32_t cause;
    // An entry is the handler's letter, the cause in decimal and the argument in hex: "Q 2 b" is
    // kQ run for cause 2 with 0xB.
    std::vector<std::string> ran;
};

TEST_F(InterruptTest, RaisedCausesRunTheirEnabledHandlersInOrder) {
    const Case cases[] = {
        {"head additions run latest first, before tail additions",
         [](SyncTest& t) {
             // The third argument chooses the place: 0 adds at the head, while 1 and 0xFFFFFFFF
             // add at the tail. P, then Q at the head gives Q P, and R at the tail makes it Q P R.
             t.call(nr::kAddIntc, 2, kP, 0, 0xA);
             t.call(nr::kAddIntc, 2, kQ, 0, 0xB);
             t.call(nr::kAddIntc, 2, kR, 0xFFFFFFFFu, 0xC);
             t.call(nr::kAddIntc, 3, kP, 0, 0xD);  // another cause
         },
         false, 2, {"Q 2 b", "P 2 a", "R 2 c"}},
        {"tail additions run in registration order",
         [](SyncTest& t) {
             t.call(nr::kAddIntc, 9, kR, 1, 1);
             t.call(nr::kAddIntc, 9, kP, 1, 2);
             t.call(nr::kAddIntc, 9, kQ, 1, 3);
         },
         false, 9, {"R 9 1", "P 9 2", "Q 9 3"}},
        {"a disabled cause runs nothing",
         [](SyncTest& t) {
             t.call(nr::kAddIntc, 2, kP, 0, 0xA);
             t.call(nr::kDisableIntc, 2);
         },
         false, 2, {}},
        {"re-enabling the cause keeps the handlers' own switches",
         [](SyncTest& t) {
             t.call(nr::kAddIntc, 2, kP, 0, 0xA);
             const int32_t q = t.call(nr::kAddIntc, 2, kQ, 1, 0xB);
             t.call(nr::kDisableIntc, 2);
             // Q is switched off while its cause is masked; enabling the cause afterwards restores
             // only the mask bit, so P alone runs.
             t.call(nr::kDisableIntcHandler, 2, u(q));
             t.call(nr::kEnableIntc, 2);
         },
         false, 2, {"P 2 a"}},
        {"a handler switched back on runs in its old place",
         [](SyncTest& t) {
             const int32_t p = t.call(nr::kAddIntc, 2, kP, 0, 0xA);
             t.call(nr::kAddIntc, 2, kQ, 1, 0xB);
             t.call(nr::kDisableIntcHandler, 2, u(p));
             t.call(0xFFFFFFA4u, 2, u(p));  // iEnableIntcHandler
         },
         false, 2, {"P 2 a", "Q 2 b"}},
        {"removal needs the handler's own cause",
         [](SyncTest& t) {
             const int32_t p = t.call(nr::kAddIntc, 2, kP, 0, 0xA);
             const int32_t q = t.call(nr::kAddIntc, 2, kQ, 0, 0xB);
             // The id is right but the cause is not, so P stays; the next call names Q's own cause
             // and removes it.
             t.call(nr::kRemoveIntc, 3, u(p));
             t.call(nr::kRemoveIntc, 2, u(q));
         },
         false, 2, {"P 2 a"}},
        {"handlers that are not guest functions are skipped",
         [](SyncTest& t) {
             t.call(nr::kAddIntc, 2, kNotAFunction, 0, 0);
             // Both unusable entries stand ahead of Q, so Q's line in the log shows that they are
             // passed over without ending the chain.
             t.call(nr::kAddIntc, 2, 0, 0, 0);
             t.call(nr::kAddIntc, 2, kQ, 1, 0xB);
         },
         false, 2, {"Q 2 b"}},
        {"DMAC channels have their own handlers and mask",
         [](SyncTest& t) {
             t.call(nr::kAddDmac, 5, kP, 1, 0xA);
             t.call(nr::kAddIntc, 5, kQ, 1, 0xB);
             // Masking INTC cause 5 must not stop DMAC channel 5, and the INTC handler Q must not
             // run for the channel.
             t.call(nr::kDisableIntc, 5);
         },
         true, 5, {"P 5 a"}},
        {"a masked DMAC channel runs nothing",
         [](SyncTest& t) {
             t.call(nr::kAddDmac, 5, kP, 1, 0xA);
             t.call(nr::kDisableDmac, 5);
         },
         true, 5, {}},
    };
    // Several cases reuse cause 2, so the expected lists rely on each run starting without the
    // registrations of the case before.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        log.clear();
        for (uint32_t pc : {kP, kQ, kR}) {
            const char name = pc == kP ? 'P' : pc == kQ ? 'Q' : 'R';
            // The letter is captured by value because the step runs later, when this loop's
            // variable is gone.
            at(pc, [this, name](R5900Context& c) {
                std::ostringstream line;
                line << name << ' ' << c.gpr[reg::a0].w[0] << ' ' << std::hex << c.gpr[reg::a1].w[0];
                log.push_back(line.str());
                EXPECT_EQ(c.gpr[reg::gp].w[0], 0x4C0000u);
                EXPECT_TRUE(sched().inInterruptHandler());
                c.pc = 0;
            });
        }
        at(kMain, [&](R5900Context& c) {
            // setup works through call(), which overwrites the registers and pc of host; copying
            // the running context there keeps c itself untouched.
            host = c;
            tc.setup(*this);
            if (tc.dmac) raiseDmacInterrupt(ram(), &runtime, tc.cause);
            else sched().raiseInterrupt(false, tc.cause);
            c.pc = kMain + 4;
        });
        // Stopping is left to this later step so that the handlers get their turn first.
        at(kMain + 4, [&](R5900Context&) { stop(); });
        runFrom(kMain);
        EXPECT_EQ(log, tc.ran);
    }
}

// A handler that signals a semaphore on which a higher-priority thread waits runs to its return;
// the woken thread runs after it, before the interrupted thread goes on.
TEST_F(InterruptTest, AWakeUpFromAHandlerWaitsForTheHandlersReturn) {
    constexpr uint32_t kHigh = kCodeBase + 0x1000, kLow = kCodeBase + 0x2000;
    int32_t sema = 0;
    at(kMain, [&](R5900Context& c) {
        // The second word is the maximum, 1, and the third the initial count, 0, so the first wait
        // blocks.
        putWords(0x210000, {0, 1, 0, 0, 0, 0});
        sys(c, nr::kCreateSema, kMain, 0x210000);
        sema = v0(c);
        sys(c, nr::kAddIntc, kMain, 2, kP, 0, 0);
        // The lower number is the higher priority: once main sleeps, kHigh runs first and blocks
        // on the semaphore, and only then does kLow get to raise the cause.
        spawn(c, kHigh, 5);
        spawn(c, kLow, 30);
        sys(c, nr::kSleep, kMain + 4);
    });
    at(kHigh, [&](R5900Context& c) { sys(c, nr::kWaitSema, kHigh + 4, u(sema)); });
    at(kHigh + 4, [&](R5900Context&) {
        log.push_back("high woke");
        // Ending the run here keeps "low goes on" out of the log; if the interrupted thread
        // resumed first, that line would appear and the comparison would fail.
        stop();
    });
    at(kLow, [&](R5900Context& c) {
        log.push_back("low raises");
        sched().raiseInterrupt(false, 2);
        c.pc = kLow + 4;
    });
    at(kLow + 4, [&](R5900Context&) { log.push_back("low goes on"); });
    at(kP, [&](R5900Context& c) {
        // Outside a handler, a plain signal that readies a higher thread switches before its
        // caller goes on. Here the switch has to wait, so the line below is still logged before
        // "high woke".
        sys(c, nr::kSignalSema, 0, u(sema));  // the plain form; pc 0: the handler then returns
        log.push_back("handler returns");
    });
    runFrom(kMain);
    EXPECT_EQ(log, (std::vector<std::string>{"low raises", "handler returns", "high woke"}));
}

}  // namespace
}  // namespace sync_test
