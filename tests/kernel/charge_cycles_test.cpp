// The cycle charge where its inline common case meets the out-of-line cases: a charge that
// completes a 1,024-cycle step, reaches the end of the slice or the earliest timed event, alone
// or together, and charges one cycle short of each.
#include "tests/kernel/kernel_fixture.h"

#include <thread>

#include "runtime/ee_timers.h"

namespace kernel_test {
namespace {

constexpr int32_t kRunningPriority = 10;
constexpr uint64_t kFar = 1'000'000;

struct ChargeCase {
    const char* name;
    uint32_t primed;       // cycles added before the charge, if any (the step's remainder)
    uint32_t charge;       // the charge under test
    uint64_t sliceEnd;     // relative to the clock before the charge
    uint64_t nextTimed;    // relative to the clock before the charge; 0 = no timed event
    int32_t peerPriority;  // priority of the one other ready thread
    bool stop;             // a stop was requested before the charge
    // Expected:
    bool yields;
    uint64_t remainder;
    bool reschedule;
    bool preempt;
    bool newSlice;  // the slice was renewed from the clock after the charge
};

// Clock before the charge is the primed clock; the charge adds max(charge, 1).
const ChargeCase kCases[] = {
    {"below every limit", 0, 32, kFar, kFar, kRunningPriority, false, false, 32, false, false, false},
    {"a charge of 0 completes the step", 1023, 0, kFar, kFar, kRunningPriority, false, false, 0, false, false, false},
    {"step without timer events", 1000, 32, kFar, kFar, kRunningPriority, false, false, 0, false, false, false},
    {"one cycle short of the slice end", 0, 32, 33, 0, kRunningPriority, false, false, 32, false, false, false},
    {"slice end reached, same priority ready", 0, 32, 32, 0, kRunningPriority, false, true, 32, false, true, false},
    {"slice end reached, only less urgent ready", 0, 32, 32, 0, kRunningPriority + 1, false, false, 32, false, false, true},
    {"step and slice end, same priority ready", 1000, 32, 32, 0, kRunningPriority, false, true, 0, false, true, false},
    {"step and slice end, only less urgent ready", 1000, 32, 32, 0, kRunningPriority + 1, false, false, 0, false, false, true},
    {"one cycle short of the timed event", 0, 32, kFar, 33, kRunningPriority, false, false, 32, false, false, false},
    {"timed event reached", 0, 32, kFar, 32, kRunningPriority, false, true, 32, true, false, false},
    {"step and timed event", 1000, 32, kFar, 32, kRunningPriority, false, true, 0, true, false, false},
    {"timed event comes before the slice end", 0, 32, 32, 32, kRunningPriority, false, true, 32, true, false, false},
    {"stop requested at the slice end", 0, 32, 32, 0, kRunningPriority, true, true, 32, true, false, false},
};

TEST(ChargeCyclesTest, InlineAndOutOfLineCasesGiveTheSchedulerRule) {
    for (const ChargeCase& tc : kCases) {
        SCOPED_TRACE(tc.name);
        PS2Runtime runtime;
        EeScheduler& s = startOnThreadOne(runtime);
        s.findThread(1)->priority = kRunningPriority;
        EeScheduler::CreateThreadParams params;
        params.entry = kCodeBase;
        params.initPriority = tc.peerPriority;
        const int32_t peer = s.createThread(params);
        ASSERT_GT(peer, 1);
        s.makeReady(*s.findThread(peer), false);
        s.clearRescheduleForTest();
        ASSERT_EQ(s.cycleRemainder(), 0u);

        if (tc.primed != 0) s.addCycles(tc.primed);
        const uint64_t before = s.eeCycles();
        s.setSliceEndForTest(before + tc.sliceEnd);
        s.setNextTimedCycleForTest(tc.nextTimed == 0 ? 0 : before + tc.nextTimed);
        if (tc.stop) s.requestStop();

        EXPECT_EQ(s.chargeCycles(tc.charge), tc.yields);
        const uint64_t after = before + (tc.charge == 0 ? 1 : tc.charge);
        EXPECT_EQ(s.eeCycles(), after);
        EXPECT_EQ(s.cycleRemainder(), tc.remainder);
        EXPECT_EQ(s.pendingTimerInterrupts(), 0u);
        EXPECT_EQ(s.rescheduleRequested(), tc.reschedule);
        EXPECT_EQ(s.preemptPending(), tc.preempt);
        EXPECT_EQ(s.preemptRotate(), tc.preempt);
        EXPECT_EQ(s.sliceEnd(), tc.newSlice ? after + EeScheduler::kTimeSlice : before + tc.sliceEnd);
    }
}

// Requests from another host thread reach the very next charge, and a reschedule flag that the
// drain cleared while an event was being posted is restored from the queue's own flag.
TEST(ChargeCyclesTest, RequestsFromOtherThreadsReachTheNextCharge) {
    enum class Request { Event, Stop };
    for (const Request request : {Request::Event, Request::Stop}) {
        SCOPED_TRACE(request == Request::Event ? "posted event" : "stop");
        PS2Runtime runtime;
        EeScheduler& s = startOnThreadOne(runtime);
        ASSERT_FALSE(s.chargeCycles(32));
        ASSERT_GT(s.cyclesWithoutEvent(), 0u);

        std::thread poster([&] {
            if (request == Request::Event) s.postEvent(EePostedEvent{ee_event::kNothing, 0, 0});
            else s.requestStop();
        });
        poster.join();
        EXPECT_EQ(s.cyclesWithoutEvent(), 0u);
        const uint64_t before = s.eeCycles();
        EXPECT_TRUE(s.chargeCycles(32));
        EXPECT_EQ(s.eeCycles(), before + 32);
        if (request == Request::Event) {
            s.clearRescheduleForTest();  // as a drain that read the queue flag just before the post
            EXPECT_TRUE(s.chargeCycles(32));
            EXPECT_TRUE(s.rescheduleRequested());
            s.drainPostedEvents();
            EXPECT_FALSE(s.chargeCycles(32));
        }
    }
}

}  // namespace
}  // namespace kernel_test
