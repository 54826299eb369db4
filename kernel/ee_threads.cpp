// Thread lifecycle and thread state operations of the scheduler.
#include <algorithm>
#include <stdexcept>

#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host.h"

namespace kernel_result {
// Every code is negative, so it cannot be mistaken for 0, a thread id from createThread or the
// wakeup count that cancelWakeupThread returns.
inline constexpr int32_t kError = -1;
inline constexpr int32_t kIllegalPriority = -403;
inline constexpr int32_t kIllegalThreadId = -406;
inline constexpr int32_t kUnknownThreadId = -407;
inline constexpr int32_t kDormant = -413;
inline constexpr int32_t kNotDormant = -414;
inline constexpr int32_t kNotSuspended = -415;
inline constexpr int32_t kNotWaiting = -416;
// Unlike the other codes, releaseWaitThread does not return this one: it lands in v0 of the
// released thread, as the result of its interrupted wait.
inline constexpr int32_t kReleaseWait = -418;
}  // namespace kernel_result

using namespace kernel_result;

namespace {

// Sign-extends the 32-bit value into the low 64 bits and clears the upper 64, so 0x80001000 is
// stored as 0xFFFFFFFF80001000 and no stale upper half is left behind.
void setGprSigned(R5900Context& ctx, int r, uint32_t value) {
    ctx.gpr[r].sd[0] = static_cast<int32_t>(value);
    ctx.gpr[r].d[1] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lifecycle

int32_t EeScheduler::allocateThreadId() {
    // 254 tries look at each id from 2 to 255 once. The search resumes after the last id handed
    // out, so a freed id is not reused until the counter comes round again.
    for (int tries = 0; tries < 254; ++tries) {
        const int32_t candidate = nextThreadId_;
        nextThreadId_ = candidate >= 255 ? 2 : candidate + 1;
        if (threads_.find(candidate) == threads_.end()) return candidate;
    }
    // 0 means that all ids are taken; createThread turns it into kError.
    return 0;
}

// Only builds a Dormant record; the thread enters a ready queue when startThread is called.
// Priority 0 is refused, although a ready queue with that index exists.
int32_t EeScheduler::createThread(const CreateThreadParams& params) {
    if (params.initPriority < 1 || params.initPriority > 127) return kIllegalPriority;
    const int32_t id = allocateThreadId();
    if (id == 0) return kError;

    EeThread thread;
    thread.id = id;
    thread.context = freshGuestContext();
    thread.entry = params.entry;
    thread.stack = params.stack;
    thread.stackSize = static_cast<uint32_t>(params.stackSize);
    thread.gp = params.gp;
    thread.attr = params.attr;
    thread.option = params.option;
    thread.initPriority = thread.priority = params.initPriority;
    thread.state = EeThreadState::Dormant;
    threads_.emplace(id, std::move(thread));
    publishSnapshot();
    return id;
}

int32_t EeScheduler::startThread(int32_t id, uint32_t argument, const R5900Context* caller,
                                 bool fromInterrupt) {
    EeThread* thread = findThread(id);
    if (!thread) return kUnknownThreadId;
    if (thread->state != EeThreadState::Dormant) return kNotDormant;

    setThreadBaseState(thread->context);
    R5900Context& ctx = thread->context;
    ctx.pc = thread->entry;
    thread->startArgument = argument;
    // Suspends and wakeups counted during an earlier run must not carry over, or the first
    // sleepThread of the new run could return at once.
    thread->suspendCount = 0;
    thread->wakeupCount = 0;
    thread->wait = EeWaitInfo{};
    setGprSigned(ctx, reg::a0, argument);
    // A thread created with a gp or stack of 0 borrows the caller's register instead, or gets 0
    // when there is no caller.
    const uint32_t callerGp = caller ? caller->gpr[reg::gp].w[0] : 0;
    const uint32_t callerSp = caller ? caller->gpr[reg::sp].w[0] : 0;
    setGprSigned(ctx, reg::gp, thread->gp != 0 ? thread->gp : callerGp);
    // The stack grows down from its end, rounded down to 16 bytes: stack 0x100000 with size 0x1008
    // gives sp 0x101000.
    setGprSigned(ctx, reg::sp,
                 thread->stack != 0 ? ((thread->stack + thread->stackSize) & 0xFFFFFFF0u) : callerSp);
    setGprSigned(ctx, reg::ra, 0);

    makeReady(*thread, false);
    notePreemption(*thread, fromInterrupt);
    publishSnapshot();
    return 0;
}

// A smaller number is more urgent, and a thread of equal priority does not preempt. This only
// records the wish to switch. In interrupt context it also asks for a reschedule, which pulls the
// cycle deadline to 0 so that the next charge leaves its fast path.
void EeScheduler::notePreemption(const EeThread& thread, bool fromInterrupt) {
    EeThread* running = currentThread();
    if (!running) return;
    if (thread.priority < running->priority) {
        preemptPending_ = true;
        if (fromInterrupt || inInterruptHandler_) requestReschedule();
    }
}

void EeScheduler::exitCurrentThread(bool deleteRecord) {
    EeThread* thread = currentThread();
    if (!thread) throw std::logic_error("EE thread exit requested without a current guest thread");
    const int32_t id = thread->id;
    // Read before the record is erased below, after which the thread pointer must not be used.
    const uint32_t stackToFree = deleteRecord && thread->ownsStack ? thread->stack : 0;

    retireThread(*thread);
    currentThreadId_ = 0;
    // Thread 1 keeps its record even when deletion is asked for.
    if (deleteRecord && id != 1) {
        releaseInvocationStacks(id);
        eraseThread(id);
    }
    if (stackToFree != 0) {
        kernel_host::guestFree(runtime_, stackToFree);
        // A record that is still here, as for thread 1, must forget the freed stack, or a later
        // exit would free it again.
        if (EeThread* kept = findThread(id)) {
            kept->stack = 0;
            kept->ownsStack = false;
        }
    }
    publishSnapshot();
    throwEeDispatcherTransfer();
}

// Ends another thread but keeps its record, so it can be started again. An owned stack is not
// freed here but handed to the caller through stackToFree; clearing ownsStack keeps deleteThread
// from handing it out a second time.
int32_t EeScheduler::terminateThread(int32_t id, uint32_t& stackToFree) {
    stackToFree = 0;
    if (id == 0 || id == currentThreadId_) return kIllegalThreadId;
    EeThread* thread = findThread(id);
    if (!thread) return kUnknownThreadId;
    if (thread->state == EeThreadState::Dormant) return kDormant;
    if (thread->ownsStack) {
        stackToFree = thread->stack;
        thread->stack = 0;
        thread->ownsStack = false;
    }
    retireThread(*thread);
    publishSnapshot();
    return 0;
}

int32_t EeScheduler::deleteThread(int32_t id, uint32_t& stackToFree) {
    stackToFree = 0;
    // Refuses 0, thread 1 and negative ids, which the system thread counter starts from.
    if (id < 2) return kIllegalThreadId;
    EeThread* thread = findThread(id);
    if (!thread) return kUnknownThreadId;
    if (thread->state != EeThreadState::Dormant) return kNotDormant;
    // Must come before eraseThread, which ends the record's life.
    if (thread->ownsStack) stackToFree = thread->stack;
    releaseInvocationStacks(id);
    eraseThread(id);
    publishSnapshot();
    return 0;
}

void EeScheduler::releaseInvocationStacks(int32_t id) {
    for (auto it = invocationStacks_.begin(); it != invocationStacks_.end();) {
        // The upper half of the key is the thread id. Going through uint32_t and back to int32_t
        // restores negative ids: an upper half of 0xFFFFFFFF matches id -1.
        if (static_cast<int32_t>(static_cast<uint32_t>(it->first >> 32)) == id) {
            freeInvocationStacks_.push_back(it->second);
            it = invocationStacks_.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Thread state

void EeScheduler::wakeFromWait(EeThread& thread, int32_t result, bool fromInterrupt) {
    // Taken out first, because resetting the wait on the next line would destroy it.
    EeResumeFunction onWake = std::move(thread.wait.onWake);
    thread.wait = EeWaitInfo{};
    // The result goes to the innermost nested invocation if there is one, since that is the
    // context that waited.
    setGprSigned(thread.currentContext(), reg::v0, static_cast<uint32_t>(result));
    thread.resumeAction = std::move(onWake);
    // The wait is over, but the thread stays out of the ready queues until resumeThread brings the
    // count to 0.
    if (thread.suspendCount != 0) {
        thread.state = EeThreadState::Suspended;
        return;
    }
    makeReady(thread, false);
    notePreemption(thread, fromInterrupt);
}

void EeScheduler::detachFromWaitObject(EeThread& thread) {
    // Only semaphores and event flags list their waiters by thread id; for other kinds, clearing
    // the wait is enough.
    if (thread.wait.kind == EeWaitKind::Semaphore) {
        if (const auto* wait = std::get_if<EeSemaWait>(&thread.wait.data))
            if (EeSemaphore* sema = findSema(static_cast<int32_t>(wait->semaId)))
                sema->waiters.erase(std::remove(sema->waiters.begin(), sema->waiters.end(), thread.id),
                                    sema->waiters.end());
    } else if (thread.wait.kind == EeWaitKind::EventFlag) {
        if (const auto* wait = std::get_if<EeEventFlagWait>(&thread.wait.data))
            if (EeEventFlag* flag = findEventFlag(static_cast<int32_t>(wait->flagId)))
                flag->waiters.erase(std::remove(flag->waiters.begin(), flag->waiters.end(), thread.id),
                                    flag->waiters.end());
    }
    thread.wait = EeWaitInfo{};
}

void EeScheduler::removeFromReadyQueue(EeThread& thread) {
    // The queue is chosen by the current priority, so call this before changing either priority or
    // state.
    if (thread.state == EeThreadState::Ready) removeFromQueue(thread.priority, thread.id);
}

int32_t EeScheduler::suspendThread(int32_t id) {
    if (id == 0) id = currentThreadId_;
    EeThread* thread = findThread(id);
    if (!thread) return kUnknownThreadId;
    if (thread->state == EeThreadState::Dormant) return kDormant;
    // Suspends nest: two of them need two resumes. A thread that is already suspended only gets
    // the higher count.
    ++thread->suspendCount;
    switch (thread->state) {
    case EeThreadState::Waiting:
        thread->state = EeThreadState::WaitingSuspended;
        break;
    case EeThreadState::Ready:
        removeFromQueue(thread->priority, thread->id);
        thread->state = EeThreadState::Suspended;
        break;
    case EeThreadState::Running:
        // The running thread is in no ready queue, so giving up currentThreadId_ is enough. The
        // call still returns normally, and the switch follows from preemptPending_.
        thread->state = EeThreadState::Suspended;
        currentThreadId_ = 0;
        preemptPending_ = true;
        break;
    default:
        break;
    }
    publishSnapshot();
    return 0;
}

int32_t EeScheduler::resumeThread(int32_t id) {
    if (id == 0) return kIllegalThreadId;
    EeThread* thread = findThread(id);
    if (!thread) return kUnknownThreadId;
    if (thread->suspendCount == 0) return kNotSuspended;
    if (--thread->suspendCount > 0) return 0;
    // Suspended also covers a thread whose wait ended while it was suspended, so it can run now.
    // WaitingSuspended means that the wait still goes on.
    if (thread->state == EeThreadState::Suspended) {
        makeReady(*thread, false);
        notePreemption(*thread, false);
    } else if (thread->state == EeThreadState::WaitingSuspended) {
        thread->state = EeThreadState::Waiting;
    }
    publishSnapshot();
    return 0;
}

R5900Context* EeScheduler::sleepThread() {
    EeThread* thread = currentThread();
    if (!thread) throw std::logic_error("EE sleep requested without a current guest thread");
    // blockCurrentThread does not return, so the decrement below runs only with a count of at
    // least 1. On the blocking path, wakeFromWait writes v0 instead.
    if (thread->wakeupCount == 0) {
        EeWaitInfo wait;
        wait.kind = EeWaitKind::Sleep;
        blockCurrentThread(std::move(wait));
    }
    --thread->wakeupCount;
    R5900Context& ctx = thread->currentContext();
    ctx.gpr[reg::v0].d[0] = 0;
    ctx.gpr[reg::v0].d[1] = 0;
    return &ctx;
}

int32_t EeScheduler::wakeupThread(int32_t id, bool fromInterrupt) {
    if (id == 0 || id == currentThreadId_) return kIllegalThreadId;
    EeThread* thread = findThread(id);
    if (!thread) return kUnknownThreadId;
    if ((thread->state == EeThreadState::Waiting || thread->state == EeThreadState::WaitingSuspended) &&
        thread->wait.kind == EeWaitKind::Sleep) {
        wakeFromWait(*thread, 0, fromInterrupt);
        publishSnapshot();
        return 0;
    }
    if (thread->state == EeThreadState::Dormant) return kDormant;
    // A thread that is not asleep, even one waiting on a semaphore, saves the wakeup for a later
    // sleepThread.
    ++thread->wakeupCount;
    publishSnapshot();
    return 0;
}

int32_t EeScheduler::cancelWakeupThread(int32_t id) {
    if (id == 0) id = currentThreadId_;
    EeThread* thread = findThread(id);
    if (!thread) return kUnknownThreadId;
    const uint32_t previous = thread->wakeupCount;
    thread->wakeupCount = 0;
    publishSnapshot();
    return static_cast<int32_t>(previous);
}

int32_t EeScheduler::changeThreadPriority(int32_t id, int32_t priority, bool fromInterrupt) {
    if (priority < 1 || priority > 127) return kIllegalPriority;
    if (id == 0) id = currentThreadId_;
    EeThread* thread = findThread(id);
    if (!thread) return kUnknownThreadId;
    if (thread->state == EeThreadState::Ready) {
        // The thread must leave the queue of its old priority before the number changes, or it
        // would be looked for in the wrong queue. It rejoins at the back of the new one.
        removeFromQueue(thread->priority, thread->id);
        thread->priority = priority;
        makeReady(*thread, false);
        notePreemption(*thread, fromInterrupt);
    } else {
        // Outside the ready queues, the number alone is enough. If the running thread moves to 20,
        // a ready thread at 19 preempts it, but one at 20 does not.
        thread->priority = priority;
        // Only a ready thread of a strictly more urgent priority takes the processor.
        if (thread->id == currentThreadId_ && hasReadyThreadAtOrAbove(priority - 1)) preemptPending_ = true;
    }
    publishSnapshot();
    return 0;
}

int32_t EeScheduler::rotateThreadReadyQueue(int32_t priority, bool /*fromInterrupt*/) {
    // Priority 0 stands for the running thread's own. The unsigned comparison below also refuses
    // negative values, since -1 becomes 0xFFFFFFFF.
    if (priority == 0) {
        const EeThread* current = currentThread();
        priority = current ? current->priority : 0;
    } else if (static_cast<uint32_t>(priority) > 127) {
        return kIllegalPriority;
    }
    EeThread* current = currentThread();
    if (current && current->priority == priority) {
        // The running thread is not in the queue it belongs to, so rotating means putting it at
        // the back and giving up the processor.
        makeReady(*current, false);
        currentThreadId_ = 0;
        preemptPending_ = true;
    } else {
        auto& queue = readyQueues_[static_cast<size_t>(priority)];
        // Ids 5, 7, 9 become 7, 9, 5; with fewer than two entries there is nothing to rotate.
        if (queue.size() >= 2) {
            const int32_t front = queue.front();
            queue.pop_front();
            queue.push_back(front);
        }
    }
    publishSnapshot();
    return 0;
}

int32_t EeScheduler::releaseWaitThread(int32_t id, bool fromInterrupt) {
    if (id == 0) return kIllegalThreadId;
    EeThread* thread = findThread(id);
    if (!thread) return kUnknownThreadId;
    if (thread->state != EeThreadState::Waiting && thread->state != EeThreadState::WaitingSuspended)
        return kNotWaiting;
    // Must precede wakeFromWait, which clears the record that names the object; otherwise the id
    // would stay among its waiters.
    detachFromWaitObject(*thread);
    wakeFromWait(*thread, kReleaseWait, fromInterrupt);
    publishSnapshot();
    return 0;
}
