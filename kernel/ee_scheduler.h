// The EE kernel's scheduler: every guest EE thread runs on GameThread as a record with its own
// R5900Context; a thread switch is an EeDispatcherTransfer that unwinds the generated frames back
// to the run loop.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "runtime/r5900_context.h"

class PS2Runtime;

// Thrown by kernel operations to hand control back to the run loop. Deliberately not a
// std::exception, so that no guest-side catch of standard errors swallows a switch.
struct EeDispatcherTransfer {};

// Process-wide counters read by the timing report from its own thread.
extern std::atomic<uint64_t> eeThreadSwitchCount;   // counted throws of EeDispatcherTransfer
extern std::atomic<uint64_t> eeIdleMicroseconds;    // time spent in EeScheduler::idleWait

// Counts the switch and throws EeDispatcherTransfer.
[[noreturn]] void throwEeDispatcherTransfer();

// An event handed to the scheduler, possibly from another host thread.
struct EePostedEvent {
    uint32_t kind = 0;   // see ee_event
    uint32_t id = 0;
    uint64_t value = 0;
};

namespace ee_event {
inline constexpr uint32_t kStop = 0;
inline constexpr uint32_t kVBlankStart = 1;
inline constexpr uint32_t kVBlankEnd = 2;
inline constexpr uint32_t kNothing = 3;
inline constexpr uint32_t kWakeExternal = 4;
inline constexpr uint32_t kAlarm = 5;
}  // namespace ee_event

enum class EeThreadState : uint8_t {
    Running = 0,
    Ready = 1,
    Waiting = 2,
    WaitingSuspended = 3,
    Suspended = 4,
    Dormant = 5,
};

enum class EeWaitKind : uint8_t {
    None = 0,
    Sleep = 1,
    Semaphore = 2,
    EventFlag = 3,
    VSync = 4,
    External = 5,
    Mpeg = 6,
};

// Names the state dump prints.
const char* eeThreadStateName(EeThreadState state);
const char* eeWaitKindName(EeWaitKind kind);

struct EeSemaWait {
    uint32_t semaId = 0;
};
struct EeEventFlagWait {
    uint32_t flagId = 0;
    uint32_t bits = 0;
    uint32_t mode = 0;
    uint32_t resultAddress = 0;
};
struct EeVSyncWait {
    uint64_t targetCount = 0;
    int32_t result = 0;
};
struct EeExternalWait {
    uint32_t key = 0;
    uint64_t value = 0;
    bool operator==(const EeExternalWait&) const = default;
};

using EeResumeFunction = std::function<void(R5900Context&)>;

struct EeWaitInfo {
    EeWaitKind kind = EeWaitKind::None;
    std::variant<std::monostate, EeSemaWait, EeEventFlagWait, EeVSyncWait, EeExternalWait> data;
    EeResumeFunction onWake;
};

// Kinds of guest invocations (who built them).
namespace ee_invocation {
inline constexpr uint8_t kInterruptHandler = 0;
inline constexpr uint8_t kAlarmHandler = 1;
inline constexpr uint8_t kVSyncCallback = 2;
inline constexpr uint8_t kRpcCallback = 3;
inline constexpr uint8_t kSyscallOverride = 4;
inline constexpr uint8_t kThreadExitHandler = 5;
inline constexpr uint8_t kIpuCallback = 6;
inline constexpr uint8_t kFilmNoDataCallback = 7;
inline constexpr uint8_t kSifCommandHandler = 8;
}  // namespace ee_invocation

// A guest call made on the guest's behalf; it runs nested on a guest thread with its own context.
struct GuestInvocation {
    using Completion = std::function<void(const R5900Context& finished, R5900Context& resumed)>;

    uint8_t kind = 0;
    uint64_t sequence = 0;
    uint64_t key = 0;
    R5900Context context{};
    Completion completion;

    GuestInvocation() = default;
    GuestInvocation(GuestInvocation&& other) noexcept;
    GuestInvocation& operator=(GuestInvocation&& other) noexcept;
    GuestInvocation(const GuestInvocation&) = delete;
    GuestInvocation& operator=(const GuestInvocation&) = delete;
};

// Fresh invocation (and new thread record) context: all zero except Q, Random, Status and PRId.
inline R5900Context freshGuestContext() { return R5900Context{}; }

struct EeThread {
    int32_t id = 0;
    R5900Context context{};
    uint32_t entry = 0;
    uint32_t stack = 0;
    uint32_t stackSize = 0;
    uint32_t gp = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
    uint32_t startArgument = 0;
    int32_t initPriority = 0;
    int32_t priority = 0;
    EeThreadState state = EeThreadState::Dormant;
    uint32_t suspendCount = 0;
    uint32_t wakeupCount = 0;
    bool ownsStack = false;
    uint32_t tlsAddress = 0;
    EeWaitInfo wait;
    EeResumeFunction resumeAction;
    std::vector<GuestInvocation> invocations;

    // The innermost nested invocation's context, else the base context.
    R5900Context& currentContext() {
        return invocations.empty() ? context : invocations.back().context;
    }
};

struct EeSemaphore {
    int32_t id = 0;
    int32_t count = 0;
    int32_t maxCount = 0;
    int32_t initCount = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
    std::deque<int32_t> waiters;
};

struct EeEventFlag {
    int32_t id = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
    uint32_t initPattern = 0;
    uint32_t pattern = 0;
    std::deque<int32_t> waiters;
};

// Alarm and interrupt-handler records (their calls are built on top of these maps).
struct EeAlarm {
    int32_t id = 0;
    uint16_t time = 0;  // as the caller gave it, in horizontal-sync periods
    uint32_t handler = 0;
    uint32_t commonArg = 0;
    uint32_t gp = 0;
};

struct EeInterruptHandler {
    int32_t id = 0;
    uint32_t cause = 0;
    uint32_t handler = 0;
    uint32_t arg = 0;
    uint32_t gp = 0;
    uint32_t sp = 0;
    uint8_t enabled = 1;
    int32_t order = 0;
};

struct EeTimedEvent {
    uint64_t cycle = 0;
    int64_t hostDeadline = 0;
    EePostedEvent event;
    uint64_t sequence = 0;
};

struct EeThreadRow {
    int32_t id = 0;
    uint32_t pc = 0, ra = 0, sp = 0, gp = 0;
    uint32_t entry = 0, stack = 0, stackSize = 0, threadGp = 0;
    int32_t initPriority = 0;
    int32_t priority = 0;
    uint8_t state = 0;     // EeThreadState
    uint8_t waitKind = 0;  // EeWaitKind
    uint32_t waitId = 0;
    uint32_t suspendCount = 0;
    uint32_t wakeupCount = 0;
    uint32_t nestingDepth = 0;
};

struct EeSemaRow {
    int32_t id = 0;
    int32_t count = 0;
    int32_t maxCount = 0;
    int32_t waiters = 0;
};

struct EeEventFlagRow {
    int32_t id = 0;
    uint32_t pattern = 0;
    uint32_t initPattern = 0;
    uint32_t attr = 0;
    int32_t waiters = 0;
};

// The copy of scheduler state that other host threads read (state dump, panel, black box).
struct EeSchedulerSnapshot {
    uint64_t sequence = 0;
    uint64_t eeCycles = 0;
    uint64_t sliceEnd = 0;
    uint64_t nextTimedCycle = 0;
    int32_t currentThreadId = 0;
    std::vector<EeThreadRow> threads;
    std::vector<EeSemaRow> semaphores;
    std::vector<EeEventFlagRow> eventFlags;
};

// The scheduler's time source: steady-clock nanoseconds and a deadline wait on the event
// condition. The product uses the steady clock; tests inject a clock that jumps to deadlines.
class EeSchedulerClock {
public:
    virtual ~EeSchedulerClock() = default;
    virtual int64_t nowNanoseconds() = 0;
    // Waits on cv (lock held) until deadline or a notification; may return spuriously.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           int64_t deadlineNanoseconds) = 0;
    // Waits without a deadline until a notification; may return spuriously.
    virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv) = 0;
};

std::shared_ptr<EeSchedulerClock> makeSteadyEeSchedulerClock();

// A game-thread value that other host threads only read for reports: relaxed loads and stores,
// so that the run loop's writes cost no locked instruction.
template <class T>
class EeRelaxed {
public:
    constexpr EeRelaxed(T value = T{}) : value_(value) {}
    EeRelaxed& operator=(T value) {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator T() const { return value_.load(std::memory_order_relaxed); }
    T load() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};

class EeScheduler {
public:
    static constexpr uint64_t kEeClockHz = 294'912'000;
    static constexpr uint32_t kAccountingStep = 1024;
    static constexpr uint64_t kTimeSlice = 0x10000;
    static constexpr int kPriorityLevels = 128;
    static constexpr uint64_t kVBlankPeriodCycles = 4'915'299;    // 16,667 us at the EE clock
    static constexpr int64_t kVBlankPeriodNanoseconds = 16'667'000;
    static constexpr uint32_t kInvocationStackSize = 16384;

    explicit EeScheduler(PS2Runtime* runtime);
    ~EeScheduler();
    EeScheduler(const EeScheduler&) = delete;
    EeScheduler& operator=(const EeScheduler&) = delete;

    // Replaces the time source (tests); call before start.
    void setClock(std::shared_ptr<EeSchedulerClock> clock);

    // --- lifecycle (runtime core) ---
    void start(uint8_t* rdram, const R5900Context* mainContext);
    void run();
    void requestStop();
    bool isGuestRunning() const { return guestRunning_; }
    bool isStarted() const { return hostThreadId_ != 0; }
    bool stopRequested() const { return asked(kStopAsked); }

    // --- cycle accounting ---
    // Runs at every loop back-edge and dispatched branch, so the common charge is inline: one
    // addition and one comparison against a single deadline cycle, the earliest of the slice end,
    // the next timed event and the next 1,024-cycle step. A reschedule or stop request (from any
    // thread) pulls the deadline to 0, so the next charge goes out of line, which sorts out what
    // happened.
    bool chargeCycles(uint32_t cycles) {
        eeCycles_ += cycles + (cycles == 0);
        if (eeCycles_ < deadline_.load(std::memory_order_relaxed)) [[likely]] return false;
        return chargeAtDeadline();
    }
    void addCycles(uint32_t cycles) {
        eeCycles_ += cycles + (cycles == 0);
        if (eeCycles_ >= deadline_.load(std::memory_order_relaxed)) [[unlikely]] accountAtDeadline();
    }
    // How many cycles, in any number of charges, can be charged before one of them reaches the
    // accounting step, the next timed event or the slice end (0 when a reschedule or a stop is
    // asked): below it chargeCycles only counts and answers false.
    uint64_t cyclesWithoutEvent() const {
        const uint64_t deadline = deadline_.load(std::memory_order_relaxed);
        return deadline > eeCycles_ ? deadline - eeCycles_ : 0;
    }
    // The refill of the cycle budget that generated code counts against (R5900Context::
    // cycleGrant, cycleBudget): one charge of the cycles counted against the last grant (at
    // least `cycles`), then a new grant just below the point where a charge does more than
    // count. True, with no grant and the runtime's yield mark set, when the charge asks for a
    // yield. Inline (kernel/ee_scheduler_refill.h), for a caller that holds the scheduler's
    // runtime already (runtime == this->runtime()), which the step then reaches without a load.
    [[gnu::always_inline]] inline bool refillBudgetOf(PS2Runtime* runtime, R5900Context& ctx, uint32_t cycles);
    void idleWait();
    uint64_t eeCycles() const { return eeCycles_; }

    // --- events, vblank ---
    void postEvent(EePostedEvent event);
    void drainPostedEvents();
    void handlePostedEvent(const EePostedEvent& event);
    void runGameClock();
    void applyPendingPreemption();
    uint64_t vblankCount() const { return vblankCount_.load(std::memory_order_relaxed); }
    // The EE cycle count as it stood at the last vblank start, for readers on other threads (the
    // live count is the game thread's own).
    uint64_t eeCyclesAtLastVblank() const { return eeCyclesAtVblank_.load(std::memory_order_relaxed); }
    [[noreturn]] void waitVSync(uint64_t target, int32_t result, EeResumeFunction onWake);
    void wakeVSyncWaiters(uint64_t count);
    void scheduleTimedEvent(uint64_t cycle, int64_t hostDeadline, const EePostedEvent& event);

    // --- current thread and context ---
    R5900Context* currentContext();
    EeThread* currentThread();
    int32_t currentThreadId() const { return currentThreadId_; }
    uint8_t* rdram() const { return rdram_; }
    PS2Runtime* runtime() const { return runtime_; }
    void syncCallingContext(R5900Context* context, uint8_t* rdram);

    // --- snapshot ---
    EeSchedulerSnapshot snapshot() const;
    void publishSnapshot();
    void publishRegisters(const R5900Context& context);
    void publishIdleRegisters();
    static uint32_t waitObjectId(const EeWaitInfo& wait);

    // --- thread records and switching ---
    EeThread* findThread(int32_t id);
    void makeCurrent(EeThread& thread);
    void resetTimeSlice();
    void makeReady(EeThread& thread, bool atFront);
    void retireThread(EeThread& thread);
    EeThread& acquireSystemThread();
    bool hasReadyThreadAtOrAbove(int32_t priority) const;
    EeThread* pickNextReadyThread();
    [[noreturn]] void blockCurrentThread(EeWaitInfo wait);
    void yieldIfNeeded(bool fromInterrupt);
    void setCurrentThreadStack(uint32_t stack, uint32_t stackSize, uint32_t gp);

    // --- thread lifecycle ---
    struct CreateThreadParams {
        uint32_t attr = 0;
        uint32_t entry = 0;
        uint32_t stack = 0;
        int32_t stackSize = 0;
        uint32_t gp = 0;
        int32_t initPriority = 0;
        uint32_t option = 0;
    };
    int32_t createThread(const CreateThreadParams& params);
    int32_t allocateThreadId();
    int32_t startThread(int32_t id, uint32_t argument, const R5900Context* caller,
                        bool fromInterrupt);
    void notePreemption(const EeThread& thread, bool fromInterrupt);
    [[noreturn]] void exitCurrentThread(bool deleteRecord);
    int32_t terminateThread(int32_t id, uint32_t& stackToFree);
    int32_t deleteThread(int32_t id, uint32_t& stackToFree);
    void releaseInvocationStacks(int32_t id);

    // --- thread state ---
    int32_t suspendThread(int32_t id);
    int32_t resumeThread(int32_t id);
    R5900Context* sleepThread();
    int32_t wakeupThread(int32_t id, bool fromInterrupt);
    int32_t cancelWakeupThread(int32_t id);
    int32_t changeThreadPriority(int32_t id, int32_t priority, bool fromInterrupt);
    int32_t rotateThreadReadyQueue(int32_t priority, bool fromInterrupt);
    int32_t releaseWaitThread(int32_t id, bool fromInterrupt);
    void wakeFromWait(EeThread& thread, int32_t result, bool fromInterrupt);
    // Wakes the threads that waited on a deleted semaphore or event flag with the deletion result.
    void wakeDeletedWaiters(const std::deque<int32_t>& waiters, bool fromInterrupt);
    void detachFromWaitObject(EeThread& thread);
    void removeFromReadyQueue(EeThread& thread);

    // --- guest invocations and external waits ---
    void queueInvocation(GuestInvocation&& invocation);
    [[noreturn]] void runGuestInvocation(GuestInvocation& invocation);
    [[noreturn]] void startInvocation(std::vector<GuestInvocation>& invocations);
    uint32_t acquireInvocationStack();
    bool hasActiveInvocation(uint8_t kind, uint64_t key);
    [[noreturn]] void waitExternal(uint8_t kind, uint32_t key, uint64_t value,
                                   EeResumeFunction onWake);
    void wakeExternalWaiters(uint32_t key, uint64_t value, int32_t result);

    // --- interrupts: queues the enabled guest handlers of an INTC cause or DMAC channel ---
    void raiseInterrupt(bool dmac, uint32_t cause);

    // --- kernel objects, looked up by id ---
    EeSemaphore* findSema(int32_t id);
    EeEventFlag* findEventFlag(int32_t id);

    // --- semaphores (results: id or the kernel's negative codes) ---
    int32_t createSema(int32_t initCount, int32_t maxCount, uint32_t attr, uint32_t option);
    int32_t deleteSema(int32_t id, bool fromInterrupt);
    int32_t signalSema(int32_t id, bool fromInterrupt);
    int32_t pollSema(int32_t id);
    void waitSema(int32_t id);  // writes v0 of the caller, or blocks it

    // --- event flags ---
    int32_t createEventFlag(uint32_t initPattern, uint32_t attr, uint32_t option);
    int32_t deleteEventFlag(int32_t id, bool fromInterrupt);
    int32_t setEventFlag(int32_t id, uint32_t bits, bool fromInterrupt);
    int32_t clearEventFlag(int32_t id, uint32_t bitsToKeep);
    int32_t pollEventFlag(int32_t id, uint32_t bits, uint32_t mode, uint32_t& pattern);
    void waitEventFlag(int32_t id, uint32_t bits, uint32_t mode, uint32_t resultAddress);
    void wakeEventFlagWaiters(EeEventFlag& flag, bool fromInterrupt);

    // --- alarms (time in horizontal-sync periods) ---
    int32_t setAlarm(uint16_t time, uint32_t handler, uint32_t commonArg, uint32_t gp);
    int32_t cancelAlarm(int32_t id);
    void expireAlarm(int32_t id);
    size_t pendingAlarmCount() const { return alarms_.size(); }

    // --- interrupt handlers and enable masks (dmac selects the DMAC side) ---
    int32_t addInterruptHandler(bool dmac, uint32_t cause, uint32_t handler, bool atTail, uint32_t arg,
                                uint32_t gp, uint32_t sp);
    int32_t removeInterruptHandler(bool dmac, uint32_t cause, int32_t id);
    int32_t setInterruptHandlerEnabled(bool dmac, int32_t id, bool enabled);
    int32_t setInterruptMask(bool dmac, uint32_t bit, bool enable);

    // --- vsync callback and SetVSyncFlag ---
    uint32_t setVSyncCallback(uint32_t function, uint32_t gp);
    void setVSyncFlag(uint32_t flagAddress, uint32_t countAddress);

    // --- read-outs for tests and diagnostics ---
    size_t readyQueueSize(int32_t priority) const;
    std::vector<int32_t> readyQueue(int32_t priority) const;
    bool preemptPending() const { return preemptPending_; }
    bool preemptRotate() const { return preemptRotate_; }
    bool rescheduleRequested() const { return asked(kRescheduleAsked, std::memory_order_seq_cst); }
    bool inInterruptHandler() const { return inInterruptHandler_; }
    uint32_t pendingTimerInterrupts() const { return pendingTimerInterrupts_; }
    uint64_t cycleRemainder() const { return eeCycles_ - stepStart_; }
    uint64_t sliceEnd() const { return sliceEnd_; }
    uint64_t nextTimedCycle() const;
    size_t timedEventCount() const;
    size_t pendingInvocationCount() const { return pendingInvocations_.size(); }
    size_t pooledInvocationStackCount() const { return invocationStacks_.size(); }
    size_t freeInvocationStackCount() const { return freeInvocationStacks_.size(); }
    uint32_t intcEnableMask() const { return intcEnableMask_; }
    uint32_t dmacEnableMask() const { return dmacEnableMask_; }

    // Test hooks: place the clock and flags where an edge case needs them.
    void setSliceEndForTest(uint64_t sliceEnd) {
        sliceEnd_ = sliceEnd;
        refreshQuietUntil();
        refreshDeadline();
    }
    void setNextTimedCycleForTest(uint64_t cycle);
    void setInInterruptHandlerForTest(bool value) { inInterruptHandler_ = value; }
    void clearRescheduleForTest() {
        unask(kRescheduleAsked);
        refreshDeadline();
    }

private:
    void recomputeNextTimedCycleLocked();
    // The out-of-line halves of chargeCycles and addCycles: the step when 1,024 cycles have
    // gathered, then (for a charge) the yield decision, and a new deadline.
    bool chargeAtDeadline();
    // Its body, also taken by refillBudgetOf's out-of-line part.
    [[gnu::always_inline]] inline bool chargeAtDeadlineInline();
    // The step as most charges that reach the deadline take it; see the definitions.
    [[gnu::always_inline]] inline bool onlyStepDue(PS2Runtime* runtime, uint64_t now) const;
    [[gnu::always_inline]] inline uint64_t finishOnlyStep(uint64_t now, uint64_t quiet);
    [[gnu::always_inline]] static inline void grantBelow(R5900Context& ctx, uint64_t free);
    // refillBudgetOf's out-of-line parts.
    bool refillAtDeadline(R5900Context& ctx);
    void accountAtDeadline();
    bool yieldDecision();
    // Recomputes the deadline from the state of the game thread; only that thread calls it.
    void refreshDeadline() {
        uint64_t deadline = 0;
        if (requests_.load(std::memory_order_relaxed) == 0)
            deadline = deadlineWithoutRequests(nextTimedCycle_.load(std::memory_order_relaxed));
        deadline_.store(deadline, std::memory_order_relaxed);
    }
    // quietUntil_ from the slice end and the next timed event; called wherever either changes.
    void refreshQuietUntil() {
        const uint64_t nextTimed = nextTimedCycle_.load(std::memory_order_relaxed);
        quietUntil_ = !runtime_ ? 0 : nextTimed != 0 ? std::min(sliceEnd_, nextTimed) : sliceEnd_;
    }
    // The deadline while nothing is asked: the step end, the slice end or the next timed event.
    uint64_t deadlineWithoutRequests(uint64_t nextTimed) const {
        const uint64_t deadline = std::min(stepStart_ + kAccountingStep, sliceEnd_);
        return nextTimed != 0 ? std::min(deadline, nextTimed) : deadline;
    }
    // Asks for a reschedule and pulls the deadline in; callable from any thread.
    void requestReschedule() {
        ask(kRescheduleAsked);
        deadline_.store(0, std::memory_order_relaxed);
    }
    [[gnu::always_inline]] inline void accountingStep();
    bool sliceOver();
    void advanceIdleClock(uint64_t cycles);
    // The parts of drainPostedEvents that have work to do.
    void raisePendingTimerInterrupts();
    void handleQueuedEvents();
    void mirrorThreadOneToMain();
    void appendInvocation(EeThread& thread, GuestInvocation&& invocation);
    void removeFromQueue(int32_t priority, int32_t id);
    void eraseThread(int32_t id);
    void runVBlankChain(const EeTimedEvent& start);
    bool runOneTurn();

    PS2Runtime* runtime_;
    uint8_t* rdram_ = nullptr;
    std::array<std::deque<int32_t>, kPriorityLevels> readyQueues_;
    std::unordered_map<int32_t, EeThread> threads_;
    EeThread* foundThread_ = nullptr;  // the record findThread found last
    std::unordered_map<int32_t, EeSemaphore> semaphores_;
    std::unordered_map<int32_t, EeEventFlag> eventFlags_;
    std::unordered_map<int32_t, EeAlarm> alarms_;
    std::unordered_map<int32_t, EeInterruptHandler> intcHandlers_;
    std::unordered_map<int32_t, EeInterruptHandler> dmacHandlers_;
    int32_t nextThreadId_ = 2;
    int32_t nextSystemThreadId_ = -1;
    int32_t nextSemaId_ = 1;
    int32_t nextEventFlagId_ = 1;
    int32_t nextAlarmId_ = 1;
    int32_t nextIntcHandlerId_ = 1;
    int32_t nextDmacHandlerId_ = 1;
    int32_t intcHeadOrder_ = 0;
    int32_t intcTailOrder_ = 1000;
    int32_t dmacHeadOrder_ = 0;
    int32_t dmacTailOrder_ = 1000;
    uint32_t intcEnableMask_ = 0xFFFFFFFFu;
    uint32_t dmacEnableMask_ = 0xFFFFFFFFu;
    EeRelaxed<int32_t> currentThreadId_{0};  // read by requestStop from any thread
    bool preemptPending_ = false;
    bool preemptRotate_ = false;
    bool inInterruptHandler_ = false;
    uint32_t pendingTimerInterrupts_ = 0;
    uint64_t eeCycles_ = 0;
    // eeCycles_ at the last step, so that the gathered cycles are eeCycles_ - stepStart_ (modulo
    // 2^64: start resets the clock but keeps what was gathered).
    uint64_t stepStart_ = 0;
    uint64_t sliceEnd_ = kTimeSlice;
    // min(sliceEnd_, the next timed event): before it, with nothing asked, a charge that reaches
    // the deadline can only be due for the accounting step. Game thread only, like both inputs.
    uint64_t quietUntil_ = kTimeSlice;
    // The first cycle at which a charge must do more than count: min(step end, slice end, next
    // timed event), or 0 while a reschedule or stop is asked. Other threads only lower it to 0;
    // a lowering lost to the game thread's own refresh is caught at the step end at the latest,
    // where the out-of-line path reads the flags themselves.
    std::atomic<uint64_t> deadline_{kAccountingStep};
    uint32_t hostThreadId_ = 0;
    EeRelaxed<bool> guestRunning_{false};
    // What other threads (and the game thread) ask of the run loop, one bit each, so that a
    // charge tests all of it with one load: events posted (postedEvents_ is not empty; set and
    // cleared under eventMutex_), a reschedule, a stop.
    static constexpr uint32_t kEventsPosted = 1, kRescheduleAsked = 2, kStopAsked = 4;
    std::atomic<uint32_t> requests_{0};
    bool asked(uint32_t bits, std::memory_order order = std::memory_order_relaxed) const {
        return (requests_.load(order) & bits) != 0;
    }
    void ask(uint32_t bits) { requests_.fetch_or(bits); }
    // The game thread's clear: a write only when a bit is set.
    void unask(uint32_t bits) {
        if (asked(bits)) requests_.fetch_and(~bits);
    }
    void setAsked(uint32_t bits, bool on) {
        if (on) {
            if (!asked(bits)) ask(bits);
        } else {
            unask(bits);
        }
    }
    uint32_t mirrorCountdown_ = 0;
    mutable std::mutex eventMutex_;
    std::condition_variable eventCondition_;
    std::deque<EePostedEvent> postedEvents_;
    std::vector<EeTimedEvent> timedEvents_;
    std::deque<GuestInvocation> pendingInvocations_;
    uint64_t timedEventSeq_ = 0;
    uint64_t invocationSeq_ = 0;
    std::atomic<uint64_t> vblankCount_{0};
    std::atomic<uint64_t> eeCyclesAtVblank_{0};
    uint32_t vsyncFlagAddress_ = 0;
    uint32_t vsyncCountAddress_ = 0;
    uint32_t vsyncCallbackPc_ = 0;
    uint32_t vsyncCallbackGp_ = 0;
    uint32_t vsyncCallbackSp_ = 0;
    std::unordered_map<uint64_t, uint32_t> invocationStacks_;
    std::vector<uint32_t> freeInvocationStacks_;
    // Written under eventMutex_; read without it by the cycle charge and the game clock's fast path.
    std::atomic<uint64_t> nextTimedCycle_{0};
    mutable std::mutex snapshotMutex_;
    EeSchedulerSnapshot snapshot_;
    uint64_t snapshotSeq_ = 0;
    uint64_t snapshotRequests_ = 0;
    std::shared_ptr<EeSchedulerClock> clock_;
};
