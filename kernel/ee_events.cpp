// Timed and posted events, the game clock that fires vblank start and end, vsync waits, and the
// queueing of interrupt handlers.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/ee_scheduler.h"
#include "kernel/game_clock.h"
#include "kernel/interrupts.h"
#include "kernel/kernel_host.h"

namespace {

// Both constants are the same 500 microseconds: 500 * 294.912 = 147,456 cycles.
constexpr uint64_t kVBlankEndCycles = 147'456;
constexpr int64_t kVBlankEndNanoseconds = 500'000;

// The product is widened to 64 bits first: 16,683 microseconds gives 4,920,016,896, past the
// 32-bit range, and rounds up to 4,920,017 cycles.
uint64_t vblankPeriodCycles(uint32_t microseconds) {
    // ceil(P * 294.912)
    return (static_cast<uint64_t>(microseconds) * 294'912u + 999u) / 1000u;
}

bool earlier(const EeTimedEvent& a, const EeTimedEvent& b) {
    return a.cycle < b.cycle || (a.cycle == b.cycle && a.sequence < b.sequence);
}

void setGprSigned(R5900Context& ctx, int r, uint32_t value) {
    ctx.gpr[r].sd[0] = static_cast<int32_t>(value);
    ctx.gpr[r].d[1] = 0;
}

}  // namespace

// The caller holds eventMutex_, as the scan walks timedEvents_, which is unsorted. Run it after
// each insertion or removal, or the lock-free readers test a stale cycle.
void EeScheduler::recomputeNextTimedCycleLocked() {
    // The next charge goes out of line and takes the new earliest cycle into its deadline.
    deadline_.store(0, std::memory_order_relaxed);
    if (timedEvents_.empty()) {
        // 0 stands for "no timed event"; readers check for it before comparing cycles.
        nextTimedCycle_ = 0;
    } else {
        const EeTimedEvent* best = &timedEvents_.front();
        for (const EeTimedEvent& e : timedEvents_)
            if (earlier(e, *best)) best = &e;
        nextTimedCycle_ = best->cycle;
    }
    refreshQuietUntil();
}

void EeScheduler::scheduleTimedEvent(uint64_t cycle, int64_t hostDeadline, const EePostedEvent& event) {
    {
        std::lock_guard lock(eventMutex_);
        ++timedEventSeq_;
        timedEvents_.push_back(EeTimedEvent{cycle, hostDeadline, event, timedEventSeq_});
        recomputeNextTimedCycleLocked();
    }
    eventCondition_.notify_one();
}

void EeScheduler::postEvent(EePostedEvent event) {
    // A stop skips the queue, so it does not wait behind events posted earlier.
    if (event.kind == ee_event::kStop) {
        requestStop();
        return;
    }
    {
        std::lock_guard lock(eventMutex_);
        postedEvents_.push_back(event);
        // Set under the same lock as the push. handleQueuedEvents clears the flag in the same
        // locked step as its swap, so a queued event is not left without its flag.
        ask(kEventsPosted);
        requestReschedule();
    }
    eventCondition_.notify_one();
}

void EeScheduler::drainPostedEvents() {
    // The common turn finds nothing due and makes no call: the game clock's own fast path is
    // tested here, and the rarer work is out of line.
    if (const uint64_t nextTimed = nextTimedCycle_.load(std::memory_order_acquire);
        nextTimed != 0 && eeCycles_ >= nextTimed)
        runGameClock();
    if (pendingTimerInterrupts_ != 0) raisePendingTimerInterrupts();
    if (asked(kEventsPosted, std::memory_order_acquire)) handleQueuedEvents();

    // The flags stand for the queue and the earliest cycle, so the common turn takes no lock.
    const uint64_t nextTimed = nextTimedCycle_.load(std::memory_order_acquire);
    // Worked out afresh from what remains: events posted during the drain, a stop, or a timed
    // event still due because its pacing wait was cut short all keep the reschedule request up.
    setAsked(kRescheduleAsked, asked(kEventsPosted | kStopAsked, std::memory_order_acquire) ||
                                   (nextTimed != 0 && eeCycles_ >= nextTimed));
    refreshDeadline();
    // Preemption comes last, after the events above have had their chance to wake threads and
    // queue handlers.
    if (preemptPending_) applyPendingPreemption();
}

void EeScheduler::raisePendingTimerInterrupts() {
    // Taken and cleared before raising, so a bit set meanwhile is kept for the next drain. A mask
    // of 0b0101 raises timers 0 and 2.
    const uint32_t timers = pendingTimerInterrupts_;
    pendingTimerInterrupts_ = 0;
    for (uint32_t n = 0; n < 4; ++n)
        if (timers & (1u << n)) raiseInterrupt(false, ee_kernel::kIntcTimer0 + n);
}

void EeScheduler::handleQueuedEvents() {
    std::deque<EePostedEvent> events;
    {
        std::lock_guard lock(eventMutex_);
        // The swap empties the queue in one step, and the events are then handled without the
        // lock. Anything posted meanwhile lands in the emptied queue and sets the flag again.
        events.swap(postedEvents_);
        unask(kEventsPosted);
    }
    for (const EePostedEvent& event : events) handlePostedEvent(event);
}

void EeScheduler::applyPendingPreemption() {
    if (!preemptPending_) return;
    if (EeThread* thread = currentThread()) {
        makeReady(*thread, !preemptRotate_);
        // With no thread current, the scheduler is free to choose again. Both flags below are
        // cleared even when there was no current thread to put back.
        currentThreadId_ = 0;
    }
    preemptPending_ = false;
    preemptRotate_ = false;
}

// Fires due events batch by batch until none has reached its cycle. It can also return with events
// still due, when a posted event or a stop interrupts the pacing wait.
void EeScheduler::runGameClock() {
    while (true) {
        // Fast path: no timed event has reached its cycle yet.
        const uint64_t nextTimed = nextTimedCycle_.load(std::memory_order_acquire);
        if (nextTimed == 0 || eeCycles_ < nextTimed) return;
        std::unique_lock lock(eventMutex_);
        if (timedEvents_.empty()) {
            recomputeNextTimedCycleLocked();
            return;
        }
        int64_t w = 0;
        bool anyDue = false;
        for (const EeTimedEvent& e : timedEvents_) {
            if (e.cycle > eeCycles_ || e.hostDeadline == 0) continue;
            // w becomes the earliest host deadline among the events due by cycle. With deadlines
            // of 5 ms and 3 ms it is 3 ms; the 5 ms event stays for a later pass of the outer
            // loop.
            if (!anyDue || e.hostDeadline < w) w = e.hostDeadline;
            anyDue = true;
        }
        if (!anyDue) {
            // Events due by cycle with no host deadline fire at once.
            bool zeroDeadlineDue = std::any_of(timedEvents_.begin(), timedEvents_.end(),
                                               [&](const EeTimedEvent& e) { return e.cycle <= eeCycles_; });
            if (!zeroDeadlineDue) {
                recomputeNextTimedCycleLocked();
                return;
            }
        } else {
            // The guest is ahead of real time: sleep until the host deadline.
            if (const int64_t ahead = w - clock_->nowNanoseconds(); ahead > 0)
                game_clock_detail::addPacingWait(static_cast<uint64_t>(ahead) / 1000u);
            // A posted event or a stop ends the wait early, so neither is held up until the
            // deadline.
            while (postedEvents_.empty() && !asked(kStopAsked, std::memory_order_seq_cst) && clock_->nowNanoseconds() < w)
                clock_->waitUntil(lock, eventCondition_, w);
            if (!postedEvents_.empty() || asked(kStopAsked, std::memory_order_seq_cst)) {
                // Interrupted before the deadline, the timed events stay in the list for a later
                // call. If the deadline has passed anyway, they fire now.
                if (clock_->nowNanoseconds() < w) {
                    recomputeNextTimedCycleLocked();
                    return;
                }
            }
        }

        const int64_t now = clock_->nowNanoseconds();
        std::vector<EeTimedEvent> batch;
        for (auto it = timedEvents_.begin(); it != timedEvents_.end();) {
            // Both clocks must agree. A host deadline of 0 passes the second test, so such events
            // join whichever batch is taken once their cycle is reached.
            if (it->cycle <= eeCycles_ && it->hostDeadline <= now) {
                batch.push_back(*it);
                it = timedEvents_.erase(it);
            } else {
                ++it;
            }
        }
        recomputeNextTimedCycleLocked();
        // Released before any handling, because runVBlankChain calls scheduleTimedEvent, which
        // takes eventMutex_ itself.
        lock.unlock();
        if (batch.empty()) return;

        // Within a batch the guest cycle decides, then kind and id, so the order does not follow
        // host deadlines. The sequence number settles events alike in all three.
        std::sort(batch.begin(), batch.end(), [](const EeTimedEvent& a, const EeTimedEvent& b) {
            if (a.cycle != b.cycle) return a.cycle < b.cycle;
            if (a.event.kind != b.event.kind) return a.event.kind < b.event.kind;
            if (a.event.id != b.event.id) return a.event.id < b.event.id;
            return a.sequence < b.sequence;
        });
        for (const EeTimedEvent& e : batch) {
            // The chain runs first, while the vblank count is still the old one; its count + 1 is
            // the number handlePostedEvent then stores.
            if (e.event.kind == ee_event::kVBlankStart) runVBlankChain(e);
            handlePostedEvent(e.event);
        }
    }
}

// Keeps vblank going: each start schedules its own end and the next start. Both are measured from
// the planned cycle and deadline of this start, not from the current time, so small delays in
// handling do not add up.
void EeScheduler::runVBlankChain(const EeTimedEvent& start) {
    scheduleTimedEvent(start.cycle + kVBlankEndCycles, start.hostDeadline + kVBlankEndNanoseconds,
                       EePostedEvent{ee_event::kVBlankEnd, 0, vblankCount() + 1});

    // Cycles follow the nominal period; host time follows the paced one (film, renderer).
    const uint32_t period = nominalVBlankMicroseconds();
    const int64_t d = pacedVBlankNanoseconds(period);
    int64_t next = start.hostDeadline + d;

    if (game_clock_detail::stallTestDue()) {
        // The stall test: GameThread stops as a slow host would, on the scheduler's clock.
        std::mutex stallMutex;
        std::condition_variable stallCondition;
        std::unique_lock stallLock(stallMutex);
        const int64_t until = clock_->nowNanoseconds() + game_clock_detail::stallTestMilliseconds() * 1'000'000;
        while (clock_->nowNanoseconds() < until) clock_->waitUntil(stallLock, stallCondition, until);
    }

    const int64_t now = clock_->nowNanoseconds();
    GuestTimebase& timebase = guestTimebase();
    timebase.periodNanoseconds = static_cast<uint64_t>(d);
    timebase.gameTimeNanoseconds.fetch_add(static_cast<uint64_t>(d));
    timebase.lastVBlankNanoseconds = static_cast<uint64_t>(now);

    // Late by less than a period keeps the phase (the next one follows sooner); later than that
    // the backlog is dropped instead of raced through.
    if (next + d < now) {
        // With d = 16 ms and a start planned for 100 ms, next is 116 ms. Handled at 130 ms it
        // stays 116; handled at 140 ms, past 132, 24 ms are booked as lost and next becomes 140.
        game_clock_detail::addLostTime(now - next, now);
        next = now;
    }

    // The cycle advances by exactly one nominal period even when host time was reset above, so
    // dropped backlog does not shift the guest's own clock.
    scheduleTimedEvent(start.cycle + vblankPeriodCycles(period), next,
                       EePostedEvent{ee_event::kVBlankStart, 0, 0});
}

void EeScheduler::handlePostedEvent(const EePostedEvent& event) {
    switch (event.kind) {
    case ee_event::kStop:
        requestStop();
        break;
    case ee_event::kVBlankStart: {
        eeCyclesAtVblank_.store(eeCycles_, std::memory_order_relaxed);
        // fetch_add returns the old value, so the 1 is added again to get the count of this
        // vblank.
        const uint64_t count = vblankCount_.fetch_add(1) + 1;
        kernel_host::setMemoryVBlankCount(runtime_, count);
        kernel_host::syncVifWorkerAtVBlank(runtime_);
        // The field is the lowest bit of the count and so alternates with each vblank.
        kernel_host::setGsCsrField(runtime_, (count & 1) != 0);
        if (rdram_) {
            // The mask drops the top three address bits, so 0x80100000 becomes 0x00100000. The
            // limit lets a 4-byte write end exactly at 32 MB; the 8-byte count below has a limit 4
            // lower for the same reason.
            if (vsyncFlagAddress_ != 0 && (vsyncFlagAddress_ & 0x1FFFFFFFu) <= 0x1FFFFFCu) {
                const uint32_t word = 1;
                std::memcpy(rdram_ + (vsyncFlagAddress_ & 0x1FFFFFFFu), &word, 4);
            }
            if (vsyncCountAddress_ != 0 && (vsyncCountAddress_ & 0x1FFFFFFFu) <= 0x1FFFFF8u)
                std::memcpy(rdram_ + (vsyncCountAddress_ & 0x1FFFFFFFu), &count, 8);
        }
        // The addresses serve one vblank and are dropped even if nothing was written, so the guest
        // has to register them again.
        vsyncFlagAddress_ = vsyncCountAddress_ = 0;
        wakeVSyncWaiters(count);
        // Waiting threads are woken before this callback is queued, and the callback is queued
        // ahead of the vblank-start interrupt handlers.
        if (vsyncCallbackPc_ != 0 && kernel_host::isGuestFunction(runtime_, vsyncCallbackPc_)) {
            GuestInvocation invocation;
            invocation.kind = ee_invocation::kVSyncCallback;
            invocation.context = freshGuestContext();
            invocation.context.pc = vsyncCallbackPc_;
            setGprSigned(invocation.context, reg::a0, static_cast<uint32_t>(count));
            setGprSigned(invocation.context, reg::gp, vsyncCallbackGp_);
            setGprSigned(invocation.context, reg::sp, vsyncCallbackSp_);
            queueInvocation(std::move(invocation));
        }
        raiseInterrupt(false, ee_kernel::kIntcVBlankStart);
        break;
    }
    case ee_event::kVBlankEnd:
        raiseInterrupt(false, ee_kernel::kIntcVBlankEnd);
        break;
    case ee_event::kWakeExternal:
        wakeExternalWaiters(event.id, event.value, 0);
        break;
    case ee_event::kAlarm:
        // setAlarm stored the signed id as unsigned; this turns it back. An alarm cancelled in the
        // meantime is ignored there.
        expireAlarm(static_cast<int32_t>(event.id));
        break;
    default:
        break;
    }
}

// Blocks the current thread until the vblank count exceeds target. A result of 0 or more is handed
// back as it is; a negative one asks for a value derived from the count at wake-up.
void EeScheduler::waitVSync(uint64_t target, int32_t result, EeResumeFunction onWake) {
    EeWaitInfo wait;
    wait.kind = EeWaitKind::VSync;
    wait.data = EeVSyncWait{target, result};
    wait.onWake = std::move(onWake);
    blockCurrentThread(std::move(wait));
}

void EeScheduler::wakeVSyncWaiters(uint64_t count) {
    std::vector<int32_t> ids;
    for (auto& [id, thread] : threads_) {
        if (thread.state != EeThreadState::Waiting && thread.state != EeThreadState::WaitingSuspended)
            continue;
        if (thread.wait.kind != EeWaitKind::VSync) continue;
        const auto* wait = std::get_if<EeVSyncWait>(&thread.wait.data);
        // The comparison is strict: a target of 10 is released at count 11, not at 10.
        if (wait && wait->targetCount < count) ids.push_back(id);
    }
    // Ids are gathered first so that no thread is woken during the walk over threads_, and sorted
    // so that the wake order does not depend on the container.
    std::sort(ids.begin(), ids.end());
    for (int32_t id : ids) {
        EeThread* thread = findThread(id);
        const int32_t stored = std::get<EeVSyncWait>(thread->wait.data).result;
        // For a negative stored result, an even count such as 8 gives 1 and an odd one such as 9
        // gives 0.
        const int32_t result = stored < 0 ? ((count & 1) == 0 ? 1 : 0) : stored;
        wakeFromWait(*thread, result, false);
    }
    publishSnapshot();
}

// Queues one invocation for each enabled handler of the cause; no handler runs inside this call. A
// cause masked off at this moment is dropped, not remembered for later.
void EeScheduler::raiseInterrupt(bool dmac, uint32_t cause) {
    const uint32_t mask = dmac ? dmacEnableMask_ : intcEnableMask_;
    // Causes above 31 have no mask bit and pass unchecked; the range test also keeps the shift
    // within 32 bits.
    if (cause <= 31 && (mask & (1u << cause)) == 0) return;
    auto& handlers = dmac ? dmacHandlers_ : intcHandlers_;
    std::vector<const EeInterruptHandler*> chosen;
    for (const auto& [id, record] : handlers)
        if (record.enabled == 1 && record.cause == cause && record.handler != 0 &&
            kernel_host::isGuestFunction(runtime_, record.handler))
            chosen.push_back(&record);
    // Handlers are queued by ascending order value, whatever order the container yields them in.
    std::sort(chosen.begin(), chosen.end(),
              [](const EeInterruptHandler* a, const EeInterruptHandler* b) { return a->order < b->order; });
    for (const EeInterruptHandler* record : chosen) {
        GuestInvocation invocation;
        invocation.kind = ee_invocation::kInterruptHandler;
        // Every handler starts from its own fresh context with the gp recorded for it, so register
        // changes in one do not reach the next.
        invocation.context = freshGuestContext();
        invocation.context.pc = record->handler;
        setGprSigned(invocation.context, reg::a0, cause);
        setGprSigned(invocation.context, reg::a1, record->arg);
        setGprSigned(invocation.context, reg::gp, record->gp);
        queueInvocation(std::move(invocation));
    }
}
