// Counting semaphores: the scheduler's operations and the kernel calls on them. Waiters are
// served first in, first out, whatever their priorities.
#include "kernel/semaphores.h"

#include <utility>

#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host.h"

namespace ee_kernel {

// Implements counting semaphores on the scheduler and the guest calls that wrap them. A handler
// obtains the scheduler through syncedScheduler, runs one operation and passes its result to v0. A
// wait either takes a unit at once or queues the thread and blocks it; a later signal hands its
// unit directly to the head of that queue, and a deletion wakes the whole queue with kWaitDeleted.
// Operations that change a semaphore publish a new snapshot, while signal and delete calls store
// their result before offering to yield.
void setResult(R5900Context* ctx, int32_t value) {
    ctx->gpr[reg::v0].sd[0] = value;
    ctx->gpr[reg::v0].d[1] = 0;
}

// A wait's result arrives in the scheduler's current context. When the handler was given a
// different context object, v0 is copied across so that its caller sees the result too.
void passWaitResult(EeScheduler& scheduler, R5900Context* ctx) {
    if (R5900Context* current = scheduler.currentContext(); current && current != ctx)
        ctx->gpr[reg::v0] = current->gpr[reg::v0];
}

}  // namespace ee_kernel

using namespace ee_kernel;

int32_t EeScheduler::createSema(int32_t initCount, int32_t maxCount, uint32_t attr, uint32_t option) {
    // Accepts 0 <= initCount <= maxCount with maxCount at least 1, so a semaphore may start empty
    // but must be able to hold a unit.
    if (initCount > maxCount || initCount < 0 || maxCount < 1) return -1;
    const int32_t id = allocateObjectId(nextSemaId_, semaphores_);
    if (id < 0) return -1;
    EeSemaphore sema;
    sema.id = id;
    sema.count = sema.initCount = initCount;
    sema.maxCount = maxCount;
    sema.attr = attr;
    sema.option = option;
    semaphores_.emplace(id, std::move(sema));
    publishSnapshot();
    return id;
}

void EeScheduler::wakeDeletedWaiters(const std::deque<int32_t>& waiters, bool fromInterrupt) {
    // Waiters are kept as ids and looked up here, so an id whose thread no longer exists is
    // skipped.
    for (int32_t waiter : waiters)
        if (EeThread* thread = findThread(waiter)) wakeFromWait(*thread, kWaitDeleted, fromInterrupt);
}

int32_t EeScheduler::deleteSema(int32_t id, bool fromInterrupt) {
    auto it = semaphores_.find(id);
    if (it == semaphores_.end()) return kNoSemaphore;
    // The queue is moved out first because erase destroys it. The semaphore is then already gone
    // when its waiters wake, so none of them can find it again under this id.
    std::deque<int32_t> waiters = std::move(it->second.waiters);
    semaphores_.erase(it);
    wakeDeletedWaiters(waiters, fromInterrupt);
    publishSnapshot();
    return id;
}

int32_t EeScheduler::signalSema(int32_t id, bool fromInterrupt) {
    EeSemaphore* sema = findSema(id);
    if (!sema) return kNoSemaphore;
    if (!sema->waiters.empty()) {
        // The unit passes straight to the oldest waiter; the count stays 0.
        const int32_t waiter = sema->waiters.front();
        sema->waiters.pop_front();
        // The waiter's wait result is the semaphore id, the same answer waitSema gives when a unit
        // is free at once.
        if (EeThread* thread = findThread(waiter)) wakeFromWait(*thread, id, fromInterrupt);
    } else if (sema->count >= sema->maxCount) {
        // A signal at the maximum changes nothing: with maxCount 1 and count 1 it returns
        // kSemaFull, and no snapshot is published.
        return kSemaFull;
    } else {
        ++sema->count;
    }
    publishSnapshot();
    return id;
}

int32_t EeScheduler::pollSema(int32_t id) {
    EeSemaphore* sema = findSema(id);
    if (!sema) return kNoSemaphore;
    // Polling never queues the thread: an empty semaphore is reported as kSemaZero at once.
    if (sema->count == 0) return kSemaZero;
    --sema->count;
    publishSnapshot();
    return id;
}

// Writes v0 itself for an unknown id or a free unit. On the blocking path the result comes from
// whatever ends the wait.
void EeScheduler::waitSema(int32_t id) {
    R5900Context* ctx = currentContext();
    EeSemaphore* sema = findSema(id);
    if (!sema) {
        if (ctx) setResult(ctx, kNoSemaphore);
        return;
    }
    if (sema->count > 0) {
        --sema->count;
        if (ctx) setResult(ctx, id);
        publishSnapshot();
        return;
    }
    EeThread* thread = currentThread();
    if (!thread) blockCurrentThread(EeWaitInfo{});  // throws: there is no thread to block
    // The thread must be queued before it blocks, or a signal could not find it. With count 1,
    // thread A takes the unit and B queues; the next signal wakes B and the count stays 0.
    sema->waiters.push_back(thread->id);
    EeWaitInfo wait;
    wait.kind = EeWaitKind::Semaphore;
    wait.data = EeSemaWait{static_cast<uint32_t>(id)};
    blockCurrentThread(std::move(wait));
}

namespace {

using kernel_host::syncedScheduler;

int32_t argId(const R5900Context* ctx) { return ctx->gpr[reg::a0].sw[0]; }

void referSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    const EeSemaphore* sema = scheduler.findSema(argId(ctx));
    if (!sema) {
        setResult(ctx, kNoSemaphore);
        return;
    }
    // All six words are checked as one block before the first store, so a bad address leaves no
    // partial status. An unknown id is reported first, whatever the address.
    uint8_t* block = guestBlock(rdram, kernel_host::scratchpad(runtime), ctx->gpr[reg::a1].w[0], 24);
    if (!block) {
        setResult(ctx, -1);
        return;
    }
    storeWord(block, 0, static_cast<uint32_t>(sema->count));
    storeWord(block, 4, static_cast<uint32_t>(sema->maxCount));
    storeWord(block, 8, static_cast<uint32_t>(sema->initCount));
    storeWord(block, 12, static_cast<uint32_t>(sema->waiters.size()));
    storeWord(block, 16, sema->attr);
    storeWord(block, 20, sema->option);
    setResult(ctx, 0);
}

void signalOrDelete(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool del, bool fromInterrupt) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    const int32_t id = argId(ctx);
    // v0 must be set before yieldIfNeeded, since the wake-up may let another thread run there, and
    // this call's answer has to be in its context by then.
    setResult(ctx, del ? scheduler.deleteSema(id, fromInterrupt) : scheduler.signalSema(id, fromInterrupt));
    scheduler.yieldIfNeeded(fromInterrupt);
}

}  // namespace

namespace ps2_syscalls {

void CreateSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = ctx->gpr[reg::a0].w[0];
    // Address 0 counts as a missing parameter block. Any bad block is refused before the scheduler
    // is involved.
    const uint8_t* block = address == 0 ? nullptr : guestBlock(rdram, kernel_host::scratchpad(runtime), address, 24);
    if (!block) {
        setResult(ctx, -1);
        return;
    }
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    // The block has the layout referSemaStatus writes: maximum at 4, initial count at 8, attr at
    // 16, option at 20. The words at 0 and 12, current count and waiters there, are ignored on
    // creation.
    setResult(ctx, scheduler.createSema(static_cast<int32_t>(loadWord(block, 8)),
                                        static_cast<int32_t>(loadWord(block, 4)), loadWord(block, 16),
                                        loadWord(block, 20)));
}

void DeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    signalOrDelete(rdram, ctx, runtime, true, false);
}
void iDeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    signalOrDelete(rdram, ctx, runtime, true, true);
}
void SignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    signalOrDelete(rdram, ctx, runtime, false, false);
}
void iSignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    signalOrDelete(rdram, ctx, runtime, false, true);
}

void WaitSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    scheduler.waitSema(argId(ctx));
    // Follows the wait because the result exists only once waitSema has returned.
    passWaitResult(scheduler, ctx);
}

void PollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setResult(ctx, syncedScheduler(rdram, ctx, runtime).pollSema(argId(ctx)));
}
// Polling neither blocks nor wakes a thread, so the interrupt form needs no handling of its own.
void iPollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { PollSema(rdram, ctx, runtime); }

void ReferSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referSemaStatus(rdram, ctx, runtime);
}
void iReferSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referSemaStatus(rdram, ctx, runtime);
}

}  // namespace ps2_syscalls
