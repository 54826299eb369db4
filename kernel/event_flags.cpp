// Event flags: the scheduler's operations and the kernel calls on them. Waiters are tested in
// arrival order against the pattern as the waiters before them left it.
#include "kernel/event_flags.h"

#include <utility>

#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host.h"
#include "kernel/semaphores.h"

using namespace ee_kernel;

namespace {

// Stores the pattern at a waiter's result word (0: none). The address passed the guest-block
// rule when the wait began; main RAM and the scratchpad are both written.
void storeResultPattern(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t pattern) {
    if (address == 0) return;
    // The block is looked up again at the time of the store, and the store is dropped if the
    // lookup gives none.
    if (uint8_t* word = guestBlock(rdram, kernel_host::scratchpad(runtime), address, 4)) storeWord(word, 0, pattern);
}

// Pattern left after a met wait or poll. Clear-all wins if both clear modes are set. Clear-bits
// removes every wanted bit, including those that were not set: pattern 0x7 with wanted 0x2 leaves
// 0x5. With neither mode the pattern stays.
uint32_t clearedPattern(uint32_t pattern, uint32_t wanted, uint32_t mode) {
    if (mode & kFlagModeClearAll) return 0;
    if (mode & kFlagModeClearBits) return pattern & ~wanted;
    return pattern;
}

}  // namespace

// Returns the new id, or -1 when no id could be allocated, in which case nothing is stored.
int32_t EeScheduler::createEventFlag(uint32_t initPattern, uint32_t attr, uint32_t option) {
    const int32_t id = allocateObjectId(nextEventFlagId_, eventFlags_);
    if (id < 0) return -1;
    EeEventFlag flag;
    flag.id = id;
    flag.attr = attr;
    flag.option = option;
    // initPattern keeps the starting value for the status call, while pattern changes from here
    // on.
    flag.initPattern = flag.pattern = initPattern;
    eventFlags_.emplace(id, std::move(flag));
    publishSnapshot();
    return id;
}

int32_t EeScheduler::deleteEventFlag(int32_t id, bool fromInterrupt) {
    auto it = eventFlags_.find(id);
    if (it == eventFlags_.end()) return kNoEventFlag;
    // The queue is moved out first because erasing the entry destroys it. The waiters are then
    // woken with the id already gone from the table.
    std::deque<int32_t> waiters = std::move(it->second.waiters);
    eventFlags_.erase(it);
    wakeDeletedWaiters(waiters, fromInterrupt);
    publishSnapshot();
    return 0;
}

// Bits are only added here; what a woken waiter consumes is taken away during the scan, so the
// final pattern may lack bits just set.
int32_t EeScheduler::setEventFlag(int32_t id, uint32_t bits, bool fromInterrupt) {
    EeEventFlag* flag = findEventFlag(id);
    if (!flag) return kNoEventFlag;
    flag->pattern |= bits;
    wakeEventFlagWaiters(*flag, fromInterrupt);
    publishSnapshot();
    return 0;
}

void EeScheduler::wakeEventFlagWaiters(EeEventFlag& flag, bool fromInterrupt) {
    // One pass in queue order. With pattern 0x3, a first waiter for 0x1 with clear-bits receives
    // 0x3 and leaves 0x2, so a second waiter for 0x1 stays queued. The iterator advances through
    // erase or ++it, never both.
    for (auto it = flag.waiters.begin(); it != flag.waiters.end();) {
        EeThread* thread = findThread(*it);
        const auto* wait = thread ? std::get_if<EeEventFlagWait>(&thread->wait.data) : nullptr;
        if (!wait) {
            it = flag.waiters.erase(it);  // not a waiter any more: nothing to wake
            continue;
        }
        if (!eventFlagSatisfied(flag.pattern, wait->bits, wait->mode)) {
            ++it;
            continue;
        }
        // The waiter gets the pattern as it was before its own clearing, so this store must
        // precede the next line.
        storeResultPattern(rdram_, runtime_, wait->resultAddress, flag.pattern);
        flag.pattern = clearedPattern(flag.pattern, wait->bits, wait->mode);
        it = flag.waiters.erase(it);
        // Comes last because wait points into this thread's wait data, which must not be read once
        // the thread has been woken.
        wakeFromWait(*thread, 0, fromInterrupt);
    }
}

// The argument is a mask of bits to keep, not to clear: pattern 0xF with 0x3 leaves 0x3. Since
// bits are only removed, the waiters are not scanned.
int32_t EeScheduler::clearEventFlag(int32_t id, uint32_t bitsToKeep) {
    EeEventFlag* flag = findEventFlag(id);
    if (!flag) return kNoEventFlag;
    flag->pattern &= bitsToKeep;
    publishSnapshot();
    return 0;
}

// Never blocks or queues. On success pattern receives the value from before clearing; on either
// failure both it and the flag are left alone.
int32_t EeScheduler::pollEventFlag(int32_t id, uint32_t bits, uint32_t mode, uint32_t& pattern) {
    EeEventFlag* flag = findEventFlag(id);
    if (!flag) return kNoEventFlag;
    if (!eventFlagSatisfied(flag->pattern, bits, mode)) return kFlagNotMet;
    pattern = flag->pattern;
    flag->pattern = clearedPattern(flag->pattern, bits, mode);
    publishSnapshot();
    return 0;
}

// Takes the bits at once when the condition already holds; otherwise queues the current thread and
// blocks it. A blocked wait is completed by wakeEventFlagWaiters, which uses the bits, mode and
// result address saved here.
void EeScheduler::waitEventFlag(int32_t id, uint32_t bits, uint32_t mode, uint32_t resultAddress) {
    R5900Context* ctx = currentContext();
    EeEventFlag* flag = findEventFlag(id);
    if (!flag) {
        if (ctx) setResult(ctx, kNoEventFlag);
        return;
    }
    if (eventFlagSatisfied(flag->pattern, bits, mode)) {
        storeResultPattern(rdram_, runtime_, resultAddress, flag->pattern);
        flag->pattern = clearedPattern(flag->pattern, bits, mode);
        if (ctx) setResult(ctx, 0);
        publishSnapshot();
        return;
    }
    EeThread* thread = currentThread();
    if (!thread) blockCurrentThread(EeWaitInfo{});  // throws: there is no thread to block
    // The thread must be in the queue before it blocks, or a later set would not find it.
    flag->waiters.push_back(thread->id);
    EeWaitInfo wait;
    wait.kind = EeWaitKind::EventFlag;
    wait.data = EeEventFlagWait{static_cast<uint32_t>(id), bits, mode, resultAddress};
    blockCurrentThread(std::move(wait));
}

namespace {

using kernel_host::syncedScheduler;

// Low 32 bits of a guest register.
uint32_t arg(const R5900Context* ctx, int r) { return ctx->gpr[r].w[0]; }

// The tests that WaitEventFlag and PollEventFlag make before they touch the flag, in order;
// 0 when the call may go on.
int32_t checkWaitArguments(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, EeScheduler*& scheduler) {
    const uint32_t bits = arg(ctx, reg::a1), mode = arg(ctx, reg::a2), result = arg(ctx, reg::a3);
    // The first two tests need only the registers, so scheduler is still null when they fail;
    // callers use it only after a 0 result.
    if (mode & ~(kFlagModeOr | kFlagModeClearBits | kFlagModeClearAll)) return kFlagIllegalMode;
    if (bits == 0) return kFlagNoBits;
    scheduler = &syncedScheduler(rdram, ctx, runtime);
    const EeEventFlag* flag = scheduler->findEventFlag(static_cast<int32_t>(arg(ctx, reg::a0)));
    if (!flag) return kNoEventFlag;
    // A flag without the multi-wait attribute allows one waiter at a time. Polls pass through here
    // too, so they are also refused while a thread is waiting.
    if ((flag->attr & kFlagAttrMultiWait) == 0 && !flag->waiters.empty()) return kFlagHasWaiter;
    // Tested before the flag is touched, so a bad result address fails without consuming bits.
    // Address 0 is allowed and means no result is wanted.
    if (result != 0 && !guestBlock(rdram, kernel_host::scratchpad(runtime), result, 4)) return -1;
    return 0;
}

void pollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler* scheduler = nullptr;
    if (const int32_t failure = checkWaitArguments(rdram, ctx, runtime, scheduler)) {
        setResult(ctx, failure);
        return;
    }
    uint32_t pattern = 0;
    const int32_t status = scheduler->pollEventFlag(static_cast<int32_t>(arg(ctx, reg::a0)), arg(ctx, reg::a1),
                                                    arg(ctx, reg::a2), pattern);
    // An unmet poll leaves the guest's result word as it was.
    if (status == 0) storeResultPattern(rdram, runtime, arg(ctx, reg::a3), pattern);
    setResult(ctx, status);
}

void referEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    // The id is tested before the address, so an unknown flag gives kNoEventFlag even if the block
    // is bad too.
    const EeEventFlag* flag = scheduler.findEventFlag(static_cast<int32_t>(arg(ctx, reg::a0)));
    if (!flag) {
        setResult(ctx, kNoEventFlag);
        return;
    }
    // The block is seven words, 28 bytes, tested as a whole so that it is written entirely or not
    // at all.
    uint8_t* block = guestBlock(rdram, kernel_host::scratchpad(runtime), arg(ctx, reg::a1), 28);
    if (!block) {
        setResult(ctx, -1);
        return;
    }
    storeWord(block, 0, flag->attr);
    storeWord(block, 4, flag->option);
    storeWord(block, 8, flag->initPattern);
    storeWord(block, 12, flag->pattern);
    // Number of queued threads at this moment; the two words after it are written as 0.
    storeWord(block, 16, static_cast<uint32_t>(flag->waiters.size()));
    storeWord(block, 20, 0);
    storeWord(block, 24, 0);
    setResult(ctx, 0);
}

void setFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    // The result is stored before the yield, so it is in this context before control can pass to
    // another thread.
    setResult(ctx, scheduler.setEventFlag(static_cast<int32_t>(arg(ctx, reg::a0)), arg(ctx, reg::a1), fromInterrupt));
    scheduler.yieldIfNeeded(fromInterrupt);
}

}  // namespace

namespace ps2_syscalls {

void CreateEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = arg(ctx, reg::a0);
    // The guest block is three words: attr at 0, option at 4 and the initial pattern at 8.
    // createEventFlag takes the pattern first, hence the load order below.
    const uint8_t* block = address == 0 ? nullptr : guestBlock(rdram, kernel_host::scratchpad(runtime), address, 12);
    if (!block) {
        setResult(ctx, -1);
        return;
    }
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    setResult(ctx, scheduler.createEventFlag(loadWord(block, 8), loadWord(block, 0), loadWord(block, 4)));
}

void DeleteEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    setResult(ctx, scheduler.deleteEventFlag(static_cast<int32_t>(arg(ctx, reg::a0)), false));
    // Deleting can wake waiters, so a switch may be due, as after a set.
    scheduler.yieldIfNeeded(false);
}

// The two set calls differ only in fromInterrupt, which reaches both the waking of threads and the
// yield.
void SetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setFlag(rdram, ctx, runtime, false); }
void iSetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setFlag(rdram, ctx, runtime, true); }

void ClearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    // No yield follows, since clearing wakes nobody.
    setResult(ctx, scheduler.clearEventFlag(static_cast<int32_t>(arg(ctx, reg::a0)), arg(ctx, reg::a1)));
}
void iClearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ClearEventFlag(rdram, ctx, runtime); }

// The argument tests run first, so an illegal mode, an empty bit set or a second waiter on a
// single-wait flag is answered without queuing the thread.
void WaitEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler* scheduler = nullptr;
    if (const int32_t failure = checkWaitArguments(rdram, ctx, runtime, scheduler)) {
        setResult(ctx, failure);
        return;
    }
    scheduler->waitEventFlag(static_cast<int32_t>(arg(ctx, reg::a0)), arg(ctx, reg::a1), arg(ctx, reg::a2),
                             arg(ctx, reg::a3));
    passWaitResult(*scheduler, ctx);
}

void PollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { pollEventFlag(rdram, ctx, runtime); }
// Same path as PollEventFlag: a poll wakes no thread, so there is no interrupt case to tell apart.
void iPollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { pollEventFlag(rdram, ctx, runtime); }

void ReferEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referEventFlagStatus(rdram, ctx, runtime);
}
void iReferEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referEventFlagStatus(rdram, ctx, runtime);
}

}  // namespace ps2_syscalls
