// Scheduler state and lifecycle, the run loop and thread switching, EE cycle accounting.
#include "kernel/ee_scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "kernel/kernel_host.h"
#include "kernel/ee_scheduler_refill.h"
#include "kernel/kernel_host_step.h"

// Runs guest threads one at a time through a loop of turns. Each turn drains posted events, picks
// a ready thread, finishes or starts invocations and calls the guest function at the thread's pc.
// Blocking and yielding update the thread's record, clear the current thread id and throw
// EeDispatcherTransfer, which unwinds the guest's host frames back to the loop. Charged cycles
// drive timers, time slices and timed events, and when nothing can run the loop sleeps on the host
// clock and then moves the cycle count forward. start() must come before the first turn.
std::atomic<uint64_t> eeThreadSwitchCount{0};
std::atomic<uint64_t> eeIdleMicroseconds{0};

void throwEeDispatcherTransfer() {
    // Relaxed order is enough for a statistic. Invocation pushes throw EeDispatcherTransfer
    // directly and are not counted here.
    eeThreadSwitchCount.fetch_add(1, std::memory_order_relaxed);
    throw EeDispatcherTransfer{};
}

const char* eeThreadStateName(EeThreadState state) {
    switch (state) {
    case EeThreadState::Running: return "in corsa";
    case EeThreadState::Ready: return "pronto";
    case EeThreadState::Waiting: return "in attesa";
    case EeThreadState::WaitingSuspended: return "in attesa+sospeso";
    case EeThreadState::Suspended: return "sospeso";
    case EeThreadState::Dormant: return "dormiente";
    }
    return "?";
}

const char* eeWaitKindName(EeWaitKind kind) {
    switch (kind) {
    case EeWaitKind::None: return "-";
    case EeWaitKind::Sleep: return "sleep";
    case EeWaitKind::Semaphore: return "semaforo";
    case EeWaitKind::EventFlag: return "eventflag";
    case EeWaitKind::VSync: return "vsync";
    case EeWaitKind::External: return "esterno";
    case EeWaitKind::Mpeg: return "mpeg";
    }
    return "?";
}

namespace {

class SteadyClock final : public EeSchedulerClock {
public:
    int64_t nowNanoseconds() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   int64_t deadlineNanoseconds) override {
        // The largest value means "no deadline", so it takes the plain wait instead of being
        // turned into a time point.
        if (deadlineNanoseconds == std::numeric_limits<int64_t>::max()) {
            cv.wait(lock);
            return;
        }
        cv.wait_until(lock, std::chrono::steady_clock::time_point(
                                std::chrono::nanoseconds(deadlineNanoseconds)));
    }
    // May return without a notification, as condition variables do, so the caller has to test its
    // condition again in a loop.
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv) override {
        cv.wait(lock);
    }
};

// A host-thread id that is never 0.
uint32_t callingHostThreadId() {
    // Starts at 1, which leaves 0 free for syncCallingContext to read as "not started yet".
    static std::atomic<uint32_t> next{1};
    thread_local uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
    return id;
}

// ceil(cycles * 1e9 / EE clock) without overflow for any 64-bit cycle count.
int64_t cyclesToNanoseconds(uint64_t cycles) {
    // The product needs 128 bits: the largest 64-bit count times 1e9 is about 1.8e28. Adding the
    // clock rate minus one rounds up, so 0 cycles give 0 but a single cycle gives at least 1 ns,
    // and an idle wait does not end before its cycle is due.
    const unsigned __int128 ns =
        (static_cast<unsigned __int128>(cycles) * 1'000'000'000u + EeScheduler::kEeClockHz - 1) /
        EeScheduler::kEeClockHz;
    return ns > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(ns);
}

}  // namespace

std::shared_ptr<EeSchedulerClock> makeSteadyEeSchedulerClock() {
    return std::make_shared<SteadyClock>();
}

// Only the completion is handed over. The context is copied, so the source keeps its registers,
// key and sequence number.
GuestInvocation::GuestInvocation(GuestInvocation&& other) noexcept
    : kind(other.kind),
      sequence(other.sequence),
      key(other.key),
      context(other.context),
      completion(std::move(other.completion)) {}

GuestInvocation& GuestInvocation::operator=(GuestInvocation&& other) noexcept {
    kind = other.kind;
    sequence = other.sequence;
    key = other.key;
    context = other.context;
    completion = std::move(other.completion);
    return *this;
}

EeScheduler::EeScheduler(PS2Runtime* runtime) : runtime_(runtime), clock_(makeSteadyEeSchedulerClock()) {
    threads_.max_load_factor(1.0f);
    semaphores_.max_load_factor(1.0f);
    eventFlags_.max_load_factor(1.0f);
    alarms_.max_load_factor(1.0f);
    intcHandlers_.max_load_factor(1.0f);
    dmacHandlers_.max_load_factor(1.0f);
    invocationStacks_.max_load_factor(1.0f);
    // No guest thread exists yet; thread 1 and the first timed event are made by start().
    refreshQuietUntil();
}

// Raises the stop request and wakes an idle wait, but does not wait for run() to return; the owner
// has to see to that first.
EeScheduler::~EeScheduler() { requestStop(); }

void EeScheduler::setClock(std::shared_ptr<EeSchedulerClock> clock) {
    // Null selects the steady clock, so clock_ is not left empty. Timed events carry host
    // deadlines read from the clock in use when they were scheduled, so a new clock belongs before
    // start().
    clock_ = clock ? std::move(clock) : makeSteadyEeSchedulerClock();
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void EeScheduler::start(uint8_t* rdram, const R5900Context* mainContext) {
    hostThreadId_ = callingHostThreadId();
    rdram_ = rdram;

    // The queues and the cached pointer go along with the records: foundThread_ points into
    // threads_ and would dangle after the clear.
    for (auto& queue : readyQueues_) queue.clear();
    foundThread_ = nullptr;
    threads_.clear();
    semaphores_.clear();
    eventFlags_.clear();
    alarms_.clear();
    intcHandlers_.clear();
    dmacHandlers_.clear();

    // Id 1 is the main thread made below and 0 means "no current thread". Further threads count up
    // from 2, system threads down from -1.
    nextThreadId_ = 2;
    nextSystemThreadId_ = -1;
    nextSemaId_ = nextEventFlagId_ = nextAlarmId_ = 1;
    nextIntcHandlerId_ = nextDmacHandlerId_ = 1;
    intcHeadOrder_ = dmacHeadOrder_ = 0;
    intcTailOrder_ = dmacTailOrder_ = 1000;
    intcEnableMask_ = dmacEnableMask_ = 0xFFFFFFFFu;
    currentThreadId_ = 0;
    pendingTimerInterrupts_ = 0;
    // The clock restarts at 0; the cycles gathered towards the next step stay.
    stepStart_ = 0 - cycleRemainder();
    // Cleared after the remainder has been read. With 300 cycles gathered, stepStart_ wraps to
    // 2^64 - 300, and the unsigned difference eeCycles_ - stepStart_ is still 300.
    eeCycles_ = 0;
    preemptPending_ = preemptRotate_ = inInterruptHandler_ = false;
    sliceEnd_ = kTimeSlice;
    mirrorCountdown_ = 0;

    {
        std::lock_guard lock(eventMutex_);
        postedEvents_.clear();
        // Drops every pending request, an earlier stop included, so run() can loop again after a
        // restart.
        requests_.store(0);
        timedEvents_.clear();
        pendingInvocations_.clear();
        // 0 stands for "no timed event"; the charging code tests for it before comparing.
        nextTimedCycle_ = 0;
        timedEventSeq_ = 0;
    }
    refreshQuietUntil();
    invocationSeq_ = 0;
    vblankCount_ = 0;
    eeCyclesAtVblank_ = 0;
    vsyncFlagAddress_ = vsyncCountAddress_ = 0;
    vsyncCallbackPc_ = vsyncCallbackGp_ = vsyncCallbackSp_ = 0;

    kernel_host::setMemoryVBlankCount(runtime_, 0);
    kernel_host::resetTimers(runtime_);

    EeThread main;
    main.id = 1;
    // Without a given context the thread keeps the one it was constructed with, and entry and gp
    // are taken from that.
    if (mainContext) main.context = *mainContext;
    main.entry = main.context.pc;
    main.gp = main.context.gpr[reg::gp].w[0];
    main.priority = main.initPriority = 0;
    main.state = EeThreadState::Ready;
    threads_.emplace(1, std::move(main));
    // Queue 0 matches the priority set above; removeFromQueue finds a thread through its priority,
    // so the two must agree.
    readyQueues_[0].push_back(1);

    // Gives the event both a guest cycle and a host time. Running code reaches it by cycle count,
    // while idleWait sleeps until the host time and then moves the count up to the cycle.
    scheduleTimedEvent(eeCycles_ + kVBlankPeriodCycles,
                       clock_->nowNanoseconds() + kVBlankPeriodNanoseconds,
                       EePostedEvent{ee_event::kVBlankStart, 0, 0});
    refreshDeadline();
    publishSnapshot();
}

void EeScheduler::requestStop() {
    // The message is for the first request; later calls still set the flag and notify.
    if (!asked(kStopAsked, std::memory_order_seq_cst)) {
        std::printf("[gvr] EeScheduler::requestStop (thread corrente %d)\n", currentThreadId_.load());
        std::fflush(stdout);
    }
    {
        // The flag is set under the mutex that idleWait holds from its check until it sleeps, so
        // the notification cannot fall between the two and be lost.
        std::lock_guard lock(eventMutex_);
        ask(kStopAsked);
        requestReschedule();
    }
    eventCondition_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Thread records

EeThread* EeScheduler::findThread(int32_t id) {
    // Most lookups ask for the thread found last (the current one); records do not move while
    // they exist, and eraseThread forgets a removed one.
    if (foundThread_ != nullptr && foundThread_->id == id) return foundThread_;
    auto it = threads_.find(id);
    // A miss leaves the cached thread as it was.
    if (it == threads_.end()) return nullptr;
    foundThread_ = &it->second;
    return foundThread_;
}

void EeScheduler::eraseThread(int32_t id) {
    // Forgets the cached pointer whichever thread goes, at the cost of one map lookup. Removing a
    // record from threads_ in another way must do the same, or findThread could read a freed
    // record.
    foundThread_ = nullptr;
    threads_.erase(id);
}

EeThread* EeScheduler::currentThread() {
    // Null also when the id is set but its record is gone; runOneTurn handles that case.
    return currentThreadId_ == 0 ? nullptr : findThread(currentThreadId_);
}

R5900Context* EeScheduler::currentContext() {
    EeThread* thread = currentThread();
    return thread ? &thread->currentContext() : nullptr;
}

// Does not touch the ready queues: the caller must already have taken the thread out, or it could
// be picked a second time.
void EeScheduler::makeCurrent(EeThread& thread) {
    thread.state = EeThreadState::Running;
    currentThreadId_ = thread.id;
    resetTimeSlice();
}

void EeScheduler::resetTimeSlice() {
    // The slice counts from now, not from the old end, so cycles spent past the old end are not
    // deducted. The values cached from the slice end are refreshed after it moves.
    sliceEnd_ = eeCycles_ + kTimeSlice;
    preemptRotate_ = false;
    refreshQuietUntil();
    refreshDeadline();
}

void EeScheduler::makeReady(EeThread& thread, bool atFront) {
    thread.state = EeThreadState::Ready;
    // Clamped for the queue index only; the thread keeps its own priority. A value of -5 goes into
    // queue 0. There is no check for duplicates, so the thread must not be queued already.
    auto& queue = readyQueues_[static_cast<size_t>(std::clamp(thread.priority, 0, kPriorityLevels - 1))];
    // At the front the thread keeps its turn among equals; at the back it waits behind them.
    if (atFront) queue.push_front(thread.id);
    else queue.push_back(thread.id);
}

void EeScheduler::removeFromQueue(int32_t priority, int32_t id) {
    // Needs the priority under which the thread was queued, so a change of priority must remove
    // the thread first. An id that is not there is ignored.
    auto& queue = readyQueues_[static_cast<size_t>(std::clamp(priority, 0, kPriorityLevels - 1))];
    queue.erase(std::remove(queue.begin(), queue.end(), id), queue.end());
}

void EeScheduler::retireThread(EeThread& thread) {
    // Tested before the state is overwritten, since Ready is what tells that the thread is in a
    // queue.
    if (thread.state == EeThreadState::Ready) removeFromQueue(thread.priority, thread.id);
    detachFromWaitObject(thread);
    thread.state = EeThreadState::Dormant;
    thread.resumeAction = nullptr;
    thread.suspendCount = 0;
    thread.wakeupCount = 0;
    // Nested invocations are dropped without calling their completions. The record itself stays in
    // threads_, and a caller retiring the current thread must clear currentThreadId_ itself.
    thread.invocations.clear();
}

EeThread& EeScheduler::acquireSystemThread() {
    // Reuses a retired system thread before making one, which keeps the number of negative ids
    // down to those in use at once. The result is in no ready queue; the caller makes it current.
    for (auto& [id, thread] : threads_)
        if (id < 0 && thread.state == EeThreadState::Dormant && thread.invocations.empty())
            return thread;
    EeThread thread;
    thread.id = nextSystemThreadId_--;
    thread.context = freshGuestContext();
    thread.priority = 0;
    thread.state = EeThreadState::Dormant;
    const int32_t id = thread.id;
    return threads_.emplace(id, std::move(thread)).first->second;
}

bool EeScheduler::hasReadyThreadAtOrAbove(int32_t priority) const {
    // Lower numbers are more urgent: priority 2 looks at queues 0, 1 and 2. A negative priority
    // still looks at queue 0.
    const int32_t last = std::min(std::max(priority, 0), kPriorityLevels - 1);
    for (int32_t p = 0; p <= last; ++p)
        if (!readyQueues_[static_cast<size_t>(p)].empty()) return true;
    return false;
}

EeThread* EeScheduler::pickNextReadyThread() {
    for (auto& queue : readyQueues_) {
        if (queue.empty()) continue;
        const int32_t id = queue.front();
        // The thread leaves its queue here but stays marked Ready until the caller passes it to
        // makeCurrent.
        queue.pop_front();
        return findThread(id);
    }
    return nullptr;
}

void EeScheduler::setCurrentThreadStack(uint32_t stack, uint32_t stackSize, uint32_t gp) {
    if (EeThread* thread = currentThread()) {
        thread->stack = stack;
        thread->stackSize = stackSize;
        thread->gp = gp;
    }
    publishSnapshot();
}

size_t EeScheduler::readyQueueSize(int32_t priority) const {
    // Out of range gives an empty answer here, whereas makeReady clamps such a priority into the
    // nearest queue.
    if (priority < 0 || priority >= kPriorityLevels) return 0;
    return readyQueues_[static_cast<size_t>(priority)].size();
}

std::vector<int32_t> EeScheduler::readyQueue(int32_t priority) const {
    if (priority < 0 || priority >= kPriorityLevels) return {};
    const auto& queue = readyQueues_[static_cast<size_t>(priority)];
    return {queue.begin(), queue.end()};
}

EeSemaphore* EeScheduler::findSema(int32_t id) {
    // The pointer leads into the map's own record, so it must not be kept past that record's
    // removal.
    auto it = semaphores_.find(id);
    return it == semaphores_.end() ? nullptr : &it->second;
}

EeEventFlag* EeScheduler::findEventFlag(int32_t id) {
    auto it = eventFlags_.find(id);
    return it == eventFlags_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// Snapshot and published registers

uint32_t EeScheduler::waitObjectId(const EeWaitInfo& wait) {
    if (const auto* sema = std::get_if<EeSemaWait>(&wait.data)) return sema->semaId;
    if (const auto* flag = std::get_if<EeEventFlagWait>(&wait.data)) return flag->flagId;
    // Waits on neither a semaphore nor an event flag, such as sleep or vsync, report 0.
    return 0;
}

void EeScheduler::publishSnapshot() {
    // Builds a snapshot on one request in 256, counted over all callers together, so readers may
    // see a state that is many changes old.
    if (++snapshotRequests_ % 256 != 0) return;

    std::vector<EeThreadRow> threadRows;
    threadRows.reserve(threads_.size());
    for (auto& [id, thread] : threads_) {
        // Negative ids are system threads and are left out of the table.
        if (id < 0) continue;
        const R5900Context& ctx = thread.currentContext();
        EeThreadRow row;
        row.id = id;
        row.pc = ctx.pc;
        row.ra = ctx.gpr[reg::ra].w[0];
        row.sp = ctx.gpr[reg::sp].w[0];
        row.gp = ctx.gpr[reg::gp].w[0];
        row.entry = thread.entry;
        row.stack = thread.stack;
        row.stackSize = thread.stackSize;
        row.threadGp = thread.gp;
        row.initPriority = thread.initPriority;
        row.priority = thread.priority;
        row.state = static_cast<uint8_t>(thread.state);
        row.waitKind = static_cast<uint8_t>(thread.wait.kind);
        row.waitId = waitObjectId(thread.wait);
        row.suspendCount = thread.suspendCount;
        row.wakeupCount = thread.wakeupCount;
        row.nestingDepth = static_cast<uint32_t>(thread.invocations.size());
        threadRows.push_back(row);
    }
    // Map order is not fixed; sorting keeps each row in a stable place from one snapshot to the
    // next.
    std::sort(threadRows.begin(), threadRows.end(),
              [](const EeThreadRow& a, const EeThreadRow& b) { return a.id < b.id; });

    std::vector<EeSemaRow> semaRows;
    semaRows.reserve(semaphores_.size());
    for (auto& [id, sema] : semaphores_)
        semaRows.push_back({id, sema.count, sema.maxCount, static_cast<int32_t>(sema.waiters.size())});
    std::sort(semaRows.begin(), semaRows.end(),
              [](const EeSemaRow& a, const EeSemaRow& b) { return a.id < b.id; });

    std::vector<EeEventFlagRow> flagRows;
    flagRows.reserve(eventFlags_.size());
    for (auto& [id, flag] : eventFlags_)
        flagRows.push_back({id, flag.pattern, flag.initPattern, flag.attr,
                            static_cast<int32_t>(flag.waiters.size())});
    std::sort(flagRows.begin(), flagRows.end(),
              [](const EeEventFlagRow& a, const EeEventFlagRow& b) { return a.id < b.id; });

    // Read before snapshotMutex_ is taken, because nextTimedCycle() locks eventMutex_; the two
    // locks are thus not nested here.
    const uint64_t nextTimed = nextTimedCycle();
    std::lock_guard lock(snapshotMutex_);
    snapshot_.sequence = ++snapshotSeq_;
    snapshot_.eeCycles = eeCycles_;
    snapshot_.sliceEnd = sliceEnd_;
    snapshot_.nextTimedCycle = nextTimed;
    snapshot_.currentThreadId = currentThreadId_;
    // The rows were built outside the lock and are only moved in under it, so a reader is held up
    // briefly.
    snapshot_.threads = std::move(threadRows);
    snapshot_.semaphores = std::move(semaRows);
    snapshot_.eventFlags = std::move(flagRows);
}

EeSchedulerSnapshot EeScheduler::snapshot() const {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

void EeScheduler::publishRegisters(const R5900Context& context) {
    kernel_host::setLastGuestRegisters(runtime_, context.pc, context.gpr[reg::ra].w[0],
                                       context.gpr[reg::sp].w[0], context.gpr[reg::gp].w[0]);
}

void EeScheduler::publishIdleRegisters() {
    // Thread 1 is preferred even when dormant; the search runs only if its record is gone. If no
    // thread qualifies, the registers published last stay.
    EeThread* chosen = findThread(1);
    if (!chosen) {
        // Any fixed order will do: the lowest id of 1 or above that is not dormant.
        for (auto& [id, thread] : threads_)
            if (id >= 1 && thread.state != EeThreadState::Dormant && (!chosen || id < chosen->id))
                chosen = &thread;
    }
    if (chosen) publishRegisters(chosen->currentContext());
}

void EeScheduler::mirrorThreadOneToMain() {
    // Copies the thread's base context, not that of a nested invocation, so an interrupt handler's
    // registers do not reach the main context.
    if (EeThread* main = findThread(1)) kernel_host::mainContext(runtime_) = main->context;
}

// ---------------------------------------------------------------------------------------------
// Switching primitives

void EeScheduler::blockCurrentThread(EeWaitInfo wait) {
    EeThread* thread = currentThread();
    if (!thread) throw std::logic_error("EE thread block requested without a current guest thread");
    thread->wait = std::move(wait);
    // A thread that already has a suspend count enters the combined state, so the end of the wait
    // alone does not make it runnable.
    thread->state = thread->suspendCount != 0 ? EeThreadState::WaitingSuspended : EeThreadState::Waiting;
    // Zero makes the next turn pick another thread. The throw below means no code after a blocking
    // call runs; what must happen on waking belongs in wait.onWake.
    currentThreadId_ = 0;
    publishSnapshot();
    throwEeDispatcherTransfer();
}

void EeScheduler::yieldIfNeeded(bool fromInterrupt) {
    // preemptPending_ stays set when an interrupt handler holds the switch back, so a later call
    // outside the handler can still make it.
    if (fromInterrupt || inInterruptHandler_ || !preemptPending_) return;
    if (EeThread* thread = currentThread()) {
        // Goes to the front because the thread did not give up its turn: a more urgent thread runs
        // first, then this one before its equals.
        makeReady(*thread, true);
        currentThreadId_ = 0;
    }
    preemptPending_ = false;
    preemptRotate_ = false;
    publishSnapshot();
    throwEeDispatcherTransfer();
}

void EeScheduler::syncCallingContext(R5900Context* context, uint8_t* rdram) {
    // The first caller starts the scheduler with its own context as thread 1, which is then the
    // one ready thread and becomes current.
    if (hostThreadId_ == 0) {
        start(rdram, context);
        if (EeThread* thread = pickNextReadyThread()) makeCurrent(*thread);
        return;
    }
    rdram_ = rdram;
    if (currentThreadId_ != 0) return;

    // The caller runs outside any guest thread and acts as thread 1, unless thread 1 is blocked or
    // suspended: a waiting thread must not run, so the call then runs on a system thread, which the
    // run loop retires once the caller's code is done with it.
    EeThread* main = findThread(1);
    if (main && (main->state == EeThreadState::Ready || main->state == EeThreadState::Dormant ||
                 main->state == EeThreadState::Running)) {
        // Taken out of its queue before it becomes current; otherwise the run loop could pick
        // thread 1 again while it is already running.
        if (main->state == EeThreadState::Ready) removeFromQueue(main->priority, 1);
        makeCurrent(*main);
        return;
    }
    makeCurrent(acquireSystemThread());
}

// ---------------------------------------------------------------------------------------------
// The run loop

void EeScheduler::run() {
    while (!stopRequested()) runOneTurn();

    // Reached after a stop request. A guest exception other than EeDispatcherTransfer leaves run()
    // directly and skips this closing part.
    std::printf("[gvr] EeScheduler::run esce: stop=%d thread=%d\n", stopRequested() ? 1 : 0,
                currentThreadId_.load());
    std::fflush(stdout);
    guestRunning_ = false;
    mirrorThreadOneToMain();
    publishSnapshot();
}

bool EeScheduler::runOneTurn() {
    // Drained before a thread is chosen, so a thread woken by an event can compete in this same
    // turn. False is returned only for a stop; true means one more turn.
    drainPostedEvents();
    if (stopRequested()) return false;

    if (currentThreadId_ == 0) {
        if (EeThread* next = pickNextReadyThread()) {
            makeCurrent(*next);
        } else if (!pendingInvocations_.empty()) {
            // With no ready thread to carry it, the oldest pending invocation runs on a system
            // thread.
            EeThread& system = acquireSystemThread();
            GuestInvocation invocation = std::move(pendingInvocations_.front());
            pendingInvocations_.pop_front();
            // Must precede appendInvocation, which may take a stack keyed by the current thread.
            makeCurrent(system);
            appendInvocation(system, std::move(invocation));
        } else {
            mirrorThreadOneToMain();
            publishIdleRegisters();
            publishSnapshot();
            idleWait();
            return true;
        }
    }

    EeThread* thread = currentThread();
    if (!thread) {
        // The id names a record that no longer exists. Clearing it lets the next turn choose
        // afresh.
        currentThreadId_ = 0;
        return true;
    }

    if (thread->resumeAction) {
        // Moved out and cleared before the call, because the action may block the thread again and
        // leave a new action behind; clearing afterwards would wipe that one.
        EeResumeFunction action = std::move(thread->resumeAction);
        thread->resumeAction = nullptr;
        try {
            action(thread->currentContext());
        } catch (const EeDispatcherTransfer&) {
        }
        // The action may have blocked or yielded, so the current thread is looked up again before
        // going on.
        if (currentThreadId_ == 0) return true;
        thread = currentThread();
        if (!thread) return true;
    }

    // Fetched after the action, which may have pushed an invocation and so changed which context
    // is current.
    R5900Context& ctx = thread->currentContext();
    if (mirrorCountdown_ != 0) {
        --mirrorCountdown_;
    } else {
        mirrorThreadOneToMain();
        publishSnapshot();
        // One full turn plus 4095 counted ones: the mirror is refreshed every 4096 turns that get
        // this far, starting with the first after start().
        mirrorCountdown_ = 4095;
    }
    publishRegisters(ctx);

    // A pc of 0 marks code that has returned from its outermost function: a bare thread is
    // retired, an invocation is popped.
    if (ctx.pc == 0) {
        if (thread->invocations.empty()) {
            retireThread(*thread);
            currentThreadId_ = 0;
            mirrorThreadOneToMain();
            publishIdleRegisters();
            publishSnapshot();
        } else {
            // Popped before its completion runs, so the completion receives the finished registers
            // and those of the code beneath it, and may push a new invocation without disturbing
            // this one.
            GuestInvocation finished = std::move(thread->invocations.back());
            thread->invocations.pop_back();
            if (finished.completion) {
                try {
                    finished.completion(finished.context, thread->currentContext());
                } catch (const EeDispatcherTransfer&) {
                }
            }
        }
        return true;
    }

    // A pending invocation starts on a bare thread or on top of a kFilmNoDataCallback invocation;
    // under any other it waits until that one ends. One is taken per turn.
    if (!pendingInvocations_.empty() &&
        (thread->invocations.empty() ||
         thread->invocations.back().kind == ee_invocation::kFilmNoDataCallback)) {
        GuestInvocation invocation = std::move(pendingInvocations_.front());
        pendingInvocations_.pop_front();
        appendInvocation(*thread, std::move(invocation));
        return true;
    }

    if (!kernel_host::isGuestFunction(runtime_, ctx.pc)) {
        if (thread->invocations.empty()) {
            kernel_host::reportMissingBranchTarget(runtime_, rdram_, &ctx, ctx.pc, "EE scheduler");
            retireThread(*thread);
            currentThreadId_ = 0;
        } else {
            // Ends the invocation as if it had returned: the next turn sees pc 0, pops it and
            // calls its completion, and the thread beneath goes on.
            ctx.pc = 0;
        }
        return true;
    }

    kernel_host::GuestFn fn = kernel_host::lookupGuestFunction(runtime_, ctx.pc);
    // When the charge calls for a yield, the turn ends with pc untouched, so the same function is
    // called on a later turn.
    if (chargeCycles(8)) return true;

    // While this is set yieldIfNeeded does not switch. Each way out of the call below clears it
    // again, the rethrow included.
    inInterruptHandler_ = !thread->invocations.empty() &&
                          thread->invocations.back().kind == ee_invocation::kInterruptHandler;
    guestRunning_ = true;
    try {
        fn(rdram_, &ctx, runtime_);
    } catch (const EeDispatcherTransfer&) {
        guestRunning_ = false;
        inInterruptHandler_ = false;
        return true;
    } catch (...) {
        guestRunning_ = false;
        inInterruptHandler_ = false;
        publishSnapshot();
        throw;
    }
    guestRunning_ = false;
    inInterruptHandler_ = false;
    // Only a normal return drains here; after a transfer the drain at the start of the next turn
    // does it.
    drainPostedEvents();
    return true;
}

// ---------------------------------------------------------------------------------------------
// EE cycle accounting

// The timer and IOP step with the whole gathered amount (which may exceed 1,024).
inline void EeScheduler::accountingStep() {
    const uint64_t step = eeCycles_ - stepStart_;
    stepStart_ = eeCycles_;
    // Added to the interrupts still waiting rather than replacing them, so one that has not been
    // taken yet is not lost.
    pendingTimerInterrupts_ |= kernel_host::advanceTimersAndIop(runtime_, step);
    if (pendingTimerInterrupts_ != 0) ask(kRescheduleAsked);
}

inline bool EeScheduler::chargeAtDeadlineInline() {
    // The step comes first because it can ask for a reschedule, which the tests below must see.
    if (eeCycles_ - stepStart_ >= kAccountingStep) accountingStep();
    // The usual way here is the step alone: the slice still running, no timed event reached,
    // nothing asked. That answer is the yield decision's own, and the new deadline is
    // refreshDeadline's, with the flags read once, just before the store.
    const uint64_t nextTimed = nextTimedCycle_.load(std::memory_order_relaxed);
    // With the slice ending at 10,000 and an event at 8,000, a count of 7,000 takes the short way;
    // at 8,000 it falls through to yieldDecision().
    if (eeCycles_ < sliceEnd_ && (nextTimed == 0 || eeCycles_ < nextTimed)) {
        const uint64_t deadline = deadlineWithoutRequests(nextTimed);
        if (requests_.load(std::memory_order_relaxed) == 0) {
            deadline_.store(deadline, std::memory_order_relaxed);
            return false;
        }
    }
    // Decided before the deadline is refreshed, since the decision may raise a request or open a
    // new slice, and both bear on the next deadline.
    const bool yield = yieldDecision();
    refreshDeadline();
    return yield;
}

bool EeScheduler::chargeAtDeadline() {
    const uint64_t now = eeCycles_;
    // Short way for when nothing but the step is due; any other case goes through the general
    // order below. True tells the caller to yield.
    if (onlyStepDue(runtime_, now) && kernel_host::iopGathersOrRunsIdle(runtime_, now - stepStart_)) {
        finishOnlyStep(now, quietUntil_);
        return false;
    }
    return chargeAtDeadlineInline();
}

// The general order: the step, the yield decision and the deadline, then the grant.
bool EeScheduler::refillAtDeadline(R5900Context& ctx) {
    // Zeroed first, so a context that has to yield leaves with no cycles still granted.
    ctx.cycleGrant = ctx.cycleBudget = 0;
    if (chargeAtDeadlineInline()) {
        runtime_->guestYieldMark = 1;
        return true;
    }
    // With no free cycles the grant stays 0.
    const uint64_t free = cyclesWithoutEvent();
    if (free > 0) grantBelow(ctx, free);
    return false;
}

void EeScheduler::accountAtDeadline() {
    // Steps and moves the deadline without a yield decision: an ended slice is not renewed here,
    // and requests stay set for a later check.
    if (eeCycles_ - stepStart_ >= kAccountingStep) accountingStep();
    refreshDeadline();
}

bool EeScheduler::yieldDecision() {
    // A posted event always asks for a reschedule; the flag alone can be lost to the drain that
    // clears it while another thread posts, the queue's own flag cannot.
    if (asked(kEventsPosted)) ask(kRescheduleAsked);
    if (asked(kRescheduleAsked | kStopAsked))
        return true;
    const uint64_t nextTimed = nextTimedCycle_.load(std::memory_order_relaxed);
    // Reaching the cycle exactly counts as due. The request is raised here because the count
    // moving past an event sets no flag by itself.
    if (nextTimed != 0 && eeCycles_ >= nextTimed) {
        // The clock has reached the earliest timed event: the run loop must take it.
        ask(kRescheduleAsked);
        return true;
    }
    if (eeCycles_ < sliceEnd_) return false;
    return sliceOver();
}

// The slice is over: yield to a ready thread of the same or a more urgent priority, else go on
// with a new slice.
bool EeScheduler::sliceOver() {
    EeThread* thread = currentThread();
    if (thread && hasReadyThreadAtOrAbove(thread->priority)) {
        // Recorded for yieldIfNeeded, which does nothing without it; returning true alone does not
        // switch threads.
        preemptPending_ = true;
        preemptRotate_ = true;
        return true;
    }
    resetTimeSlice();
    return false;
}

void EeScheduler::advanceIdleClock(uint64_t cycles) {
    while (cycles > 0) {
        // addCycles is given at most 32 bits at a time: 5,000,000,000 cycles go in as
        // 4,294,967,295 and then 705,032,705.
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(cycles, 0xFFFFFFFFu));
        addCycles(chunk);
        cycles -= chunk;
    }
    requestReschedule();
}

void EeScheduler::idleWait() {
    const int64_t t0 = clock_->nowNanoseconds();
    // Held from the first check until the wait itself releases it, so an event posted in between
    // still wakes the thread.
    std::unique_lock lock(eventMutex_);
    auto woken = [&] { return asked(kEventsPosted | kStopAsked, std::memory_order_seq_cst); };
    if (!woken()) {
        const uint64_t c = kernel_host::cyclesToNextTimerEvent(runtime_);
        const bool noTimer = c == std::numeric_limits<uint64_t>::max();
        if (timedEvents_.empty() && noTimer) {
            while (!woken()) clock_->wait(lock, eventCondition_);
        } else {
            int64_t deadline = std::numeric_limits<int64_t>::max();
            uint64_t target = 0;
            if (!timedEvents_.empty()) {
                const EeTimedEvent* earliest = &timedEvents_.front();
                // Finds the earliest event by cycle, and on equal cycles the one with the lower
                // sequence number.
                for (const EeTimedEvent& e : timedEvents_)
                    if (e.cycle < earliest->cycle ||
                        (e.cycle == earliest->cycle && e.sequence < earliest->sequence))
                        earliest = &e;
                target = earliest->cycle;
                deadline = earliest->hostDeadline;
            }
            if (!noTimer) {
                const int64_t timerDeadline = clock_->nowNanoseconds() + cyclesToNanoseconds(c);
                // The nearer host time wins, with its own target: at cycle 5,000, a timer 2,000
                // cycles away that beats the event's deadline gives target 7,000. On a tie the
                // timed event stands.
                if (timerDeadline < deadline) {
                    deadline = timerDeadline;
                    target = eeCycles_ + c;
                }
            }
            bool interrupted = false;
            while (true) {
                // Checked before the time, so a posted event or a stop wins over a deadline that
                // has passed as well. The loop also absorbs early returns from the wait.
                if (woken()) {
                    interrupted = true;
                    break;
                }
                if (clock_->nowNanoseconds() >= deadline) break;
                clock_->waitUntil(lock, eventCondition_, deadline);
            }
            // The cycle count jumps only when the deadline was reached; a wait cut short leaves it
            // where it was.
            if (!interrupted) {
                lock.unlock();
                // An overdue target may lie below the count already, and the unsigned difference
                // would then wrap to a huge number. The lock is released first, so eventMutex_ is
                // not held while the clock advances.
                if (target > eeCycles_) advanceIdleClock(target - eeCycles_);
                requestReschedule();
            }
        }
    }
    if (lock.owns_lock()) lock.unlock();
    const int64_t waited = clock_->nowNanoseconds() - t0;
    if (waited > 0) {
        // Rounded down for each wait: 2,700 ns count as 2 microseconds.
        const uint64_t us = static_cast<uint64_t>(waited) / 1000u;
        eeIdleMicroseconds.fetch_add(us, std::memory_order_relaxed);
        kernel_host::addGameThreadWaitMicroseconds(runtime_, us);
    }
}

uint64_t EeScheduler::nextTimedCycle() const {
    // Takes eventMutex_, which is not recursive, so a caller must not hold it already.
    std::lock_guard lock(eventMutex_);
    return nextTimedCycle_;
}

size_t EeScheduler::timedEventCount() const {
    std::lock_guard lock(eventMutex_);
    return timedEvents_.size();
}

void EeScheduler::setNextTimedCycleForTest(uint64_t cycle) {
    {
        std::lock_guard lock(eventMutex_);
        // Changes the cached cycle but not timedEvents_: yieldDecision() sees the value, while
        // idleWait() goes by the list. The cached limits are refreshed afterwards, or charging
        // would go on against the old ones.
        nextTimedCycle_ = cycle;
    }
    refreshQuietUntil();
    refreshDeadline();
}
