// The IOP thread manager, semaphores and event flags.
#include "iop/iop_kernel.h"

#include <algorithm>
#include <cstdio>

#include "iop/iop_memory.h"

namespace vexa::iop::detail {

namespace {

// Runs the IOP's threads, semaphores and event flags as host records and answers the guest's calls
// on them. scheduleNext picks a thread, and its slice runs on the context in its record. A call
// that blocks changes the thread's state and sets yield in the context, and onThreadStopped then
// settles what the thread becomes. Wakeups only make a thread Ready; it runs when scheduleNext
// next chooses it. learnIdle caches facts drawn from thread states, so entry points that change
// those states call threadsMayChange first, and the private helpers rely on their callers for it.
constexpr uint32_t kV0 = 2, kA0 = 4, kA1 = 5, kA2 = 6, kA3 = 7, kGp = 28, kSp = 29, kRa = 31;
constexpr uint32_t kNoObject = 0xFFFFFFFFu;           // -1
constexpr uint32_t kNoMemory = static_cast<uint32_t>(-400);
constexpr uint32_t kEventFlagCondition = static_cast<uint32_t>(-418);
constexpr uint32_t kSemaZero = static_cast<uint32_t>(-419);

// Keeps priorities within 1 to 126: 0 becomes 1 and 127 becomes 126. A smaller number is the more
// urgent one.
uint32_t clampPriority(uint32_t priority) {
    if (priority == 0) return 1;
    return priority > 126 ? 126 : priority;
}

// Suspended is not a wait here, so ReleaseWaitThread leaves a suspended thread alone.
bool waiting(IopThreadState s) {
    return s == IopThreadState::Sleep || s == IopThreadState::Delay || s == IopThreadState::Sema ||
           s == IopThreadState::EventFlag;
}

// The four kinds of wait share the status 4; waitType tells them apart. Dormant and dead threads
// fall to the default, 16.
uint32_t statusWord(IopThreadState s) {
    switch (s) {
    case IopThreadState::Ready: return 2;
    case IopThreadState::Running: return 1;
    case IopThreadState::Sleep:
    case IopThreadState::Delay:
    case IopThreadState::Sema:
    case IopThreadState::EventFlag: return 4;
    case IopThreadState::Suspended: return 8;
    default: return 16;
    }
}

uint32_t waitType(IopThreadState s) {
    switch (s) {
    case IopThreadState::Sleep: return 1;
    case IopThreadState::Delay: return 2;
    case IopThreadState::Sema: return 3;
    case IopThreadState::EventFlag: return 4;
    default: return 0;
    }
}

// Mode bit 0 asks for at least one of the pattern's bits, otherwise they must all be set. With
// bits 5 and pattern 6 the first form holds, through bit 2, and the second does not. An empty
// pattern does not hold in either mode.
bool conditionHolds(uint32_t bits, uint32_t pattern, uint32_t mode) {
    if (pattern == 0) return false;
    return (mode & 1) ? (bits & pattern) != 0 : (bits & pattern) == pattern;
}

}  // namespace

const char* iopThreadStateName(IopThreadState state) {
    // The order must follow the values of IopThreadState, because the state is used as the index.
    // A value past the end reads as dead.
    static constexpr const char* kNames[] = {"dormant", "ready",     "running",   "sleep", "delay",
                                             "sema",    "eventflag", "suspended", "dead"};
    const auto index = static_cast<size_t>(state);
    return index < std::size(kNames) ? kNames[index] : "dead";
}

void IopKernel::reset() {
    threadsMayChange();
    threads_.clear();
    semaphores_.clear();
    eventFlags_.clear();
    // Ids start at 1, which leaves 0 free to mean no wait object and no running thread.
    nextThreadId_ = nextSemaphoreId_ = nextEventFlagId_ = 1;
    // current_ points into the map just cleared, so it must be dropped with it.
    current_ = nullptr;
}

// Rebuilds the cached answers in one pass over the threads: whether one is Ready, and the earliest
// cycle at which a delayed one is due, or kNever when none is delayed.
void IopKernel::learnIdle() const {
    anyReady_ = false;
    earliestDelayWake_ = kNever;
    for (const auto& [id, t] : threads_) {
        if (t.state == IopThreadState::Ready) anyReady_ = true;
        if (t.state == IopThreadState::Delay) earliestDelayWake_ = std::min(earliestDelayWake_, t.wakeCycle);
    }
    idleKnown_ = true;
}

IopThread* IopKernel::find(uint32_t id) {
    const auto it = threads_.find(id);
    return it == threads_.end() ? nullptr : &it->second;
}

const IopThread* IopKernel::thread(uint32_t id) const {
    const auto it = threads_.find(id);
    return it == threads_.end() ? nullptr : &it->second;
}

const IopSemaphore* IopKernel::semaphore(uint32_t id) const {
    const auto it = semaphores_.find(id);
    return it == semaphores_.end() ? nullptr : &it->second;
}

const IopEventFlag* IopKernel::eventFlag(uint32_t id) const {
    const auto it = eventFlags_.find(id);
    return it == eventFlags_.end() ? nullptr : &it->second;
}

uint32_t IopKernel::argument(const IopCpuState& context, uint32_t index) const {
    // The first four arguments are in r4 to r7 and the rest on the stack, above the 16 bytes the
    // calling convention reserves for those four: index 4 is at sp + 16 and index 5 at sp + 20.
    if (index < 4) return context.r[kA0 + index];
    return memory_.read32(context.r[kSp] + 16 + 4 * (index - 4));
}

// --- scheduling ---

IopThread* IopKernel::scheduleNext(uint64_t nowCycle) {
    threadsMayChange();
    IopThread* best = nullptr;
    for (auto& [id, t] : threads_) {
        // A delay that has run out becomes Ready inside the same pass, so the thread competes at
        // once with those that were Ready before.
        if (t.state == IopThreadState::Delay && t.wakeCycle <= nowCycle) t.state = IopThreadState::Ready;
        // The strict comparison keeps the first thread met when priorities are equal.
        if (t.state == IopThreadState::Ready && (!best || t.currentPriority < best->currentPriority))
            best = &t;
    }
    if (!best) return nullptr;
    current_ = best;
    best->state = IopThreadState::Running;
    // These flags ended the thread's previous slice and would stop the new one if left set.
    best->context.halted = 0;
    best->context.yield = 0;
    return best;
}

void IopKernel::onThreadStopped(IopThread& thread, uint32_t exitAddress) {
    threadsMayChange();
    // A thread that blocked in a call its entry function tail-calls has its pc at the exit
    // address already; it keeps waiting and ends when it runs again.
    if (thread.state != IopThreadState::Dead) {
        // halted outweighs the recorded state. A thread still marked Running did not block: it has
        // either returned from its entry function, with pc at the exit address, or merely given up
        // its slice and stays Ready. Sleep, Delay and the other waits are kept.
        if (thread.context.halted)
            thread.state = IopThreadState::Dormant;
        else if (thread.state == IopThreadState::Running)
            thread.state = thread.context.pc == exitAddress ? IopThreadState::Dormant : IopThreadState::Ready;
    }
    // Cleared before reaping, because reapDeadThreads spares the current thread; a thread that
    // deleted itself is freed here.
    current_ = nullptr;
    reapDeadThreads();
}

uint64_t IopKernel::nextWakeCycle(uint64_t limit) const {
    // The result does not exceed limit, and equals it when no delayed thread is due earlier. A
    // wake cycle already past is returned as it is.
    uint64_t next = limit;
    for (const auto& [id, t] : threads_)
        if (t.state == IopThreadState::Delay && t.wakeCycle < next) next = t.wakeCycle;
    return next;
}

void IopKernel::reapDeadThreads() {
    threadsMayChange();
    for (auto it = threads_.begin(); it != threads_.end();) {
        // The running thread's record holds the context its slice uses: it goes after the slice.
        if (it->second.state == IopThreadState::Dead && &it->second != current_) {
            if (it->second.stack != 0) memory_.release(it->second.stack);
            // erase hands back the next iterator; the erased one may not be advanced.
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

// Takes a physical base and only marks the threads Dead; their stacks and records go in
// reapDeadThreads.
void IopKernel::killThreadsInRange(uint32_t base, uint32_t size) {
    threadsMayChange();
    for (auto& [id, t] : threads_) {
        // By its pc, or by its entry for a thread parked at the exit address.
        const auto inside = [&](uint32_t address) {
            const uint32_t p = iopPhysicalAddress(address);
            // The end is computed in 64 bits so that base + size cannot wrap. With base 0x100000
            // and size 0x1000, 0x100FFF is inside and 0x101000 is not.
            return p >= base && uint64_t{p} < uint64_t{base} + size;
        };
        if (inside(t.context.pc) || inside(t.entry)) t.state = IopThreadState::Dead;
    }
}

// Puts the running thread to sleep without looking at its wakeup count, unlike the SleepThread
// call. With no running thread it does nothing.
void IopKernel::sleepCurrent(IopCpuState& context) {
    threadsMayChange();
    if (!current_) return;
    current_->state = IopThreadState::Sleep;
    context.yield = 1;
}

void IopKernel::delayCurrentUntil(uint64_t cycle, IopCpuState& context) {
    threadsMayChange();
    if (!current_) return;
    // The cycle is absolute, on the same clock that scheduleNext receives, not a length of time.
    current_->wakeCycle = cycle;
    current_->state = IopThreadState::Delay;
    context.yield = 1;
}

void IopKernel::startThread(IopThread& t, uint32_t a0, uint32_t a1, uint32_t gp) {
    // Starts from a blank context, so no register, pending load or halted flag of an earlier run
    // survives.
    t.context = IopCpuState{};
    t.context.pc = t.entry;
    t.context.r[kA0] = a0;
    t.context.r[kA1] = a1;
    t.context.r[kGp] = gp;
    // The stack pointer starts 16 bytes below the rounded-up end, which leaves the entry function
    // its argument save area. Stack 0x10000 with size 0x200 gives 0x10200 - 16 = 0x101F0. Rounding
    // may pass the nominal end by up to 15 bytes; the 64 extra bytes both creators allocate cover
    // that.
    t.context.r[kSp] = ((t.stack + t.stackSize + 15) & ~15u) - 16;
    // Returning from the entry function therefore leaves pc at a known address instead of in guest
    // code.
    t.context.r[kRa] = kIopThreadReturnSentinel;
    t.state = IopThreadState::Ready;
}

std::string IopKernel::describeThreads() const {
    std::string text;
    for (const auto& [id, t] : threads_) {
        char line[160];
        std::snprintf(line, sizeof line, "thread %d %s pc=0x%x ra=0x%x entry=0x%x prio=%u wait=%d\n",
                      static_cast<int>(id), iopThreadStateName(t.state), t.context.pc, t.context.r[kRa],
                      t.entry, t.currentPriority, static_cast<int>(t.waitId));
        text += line;
    }
    return text;
}

// Creates a thread for host callers and makes it Ready at once, where the guest's CreateThread
// needs a separate StartThread. Returns the id, or -400 when no stack can be had.
int32_t IopKernel::createThread(uint32_t entry, uint32_t argument, uint32_t gp, uint32_t stackSize,
                                uint32_t priority) {
    threadsMayChange();
    // The first test keeps the added 64 from wrapping to a tiny allocation. An id is taken only
    // once the stack exists.
    const uint32_t stack = stackSize > 0xFFFFFF00u ? 0 : memory_.allocate(std::max(stackSize, 256u) + 64, 16);
    if (stack == 0) return -400;
    const uint32_t id = nextThreadId_++;
    IopThread& t = threads_[id];
    t.id = id;
    t.entry = entry;
    t.stack = stack;
    t.stackSize = std::max(stackSize, 256u);
    t.currentPriority = t.initialPriority = clampPriority(priority);
    startThread(t, argument, 0, gp);
    return static_cast<int32_t>(id);
}

// --- thbase / threadman ---

bool IopKernel::handleThreadman(uint16_t fn, IopCpuState& c, uint64_t now) {
    threadsMayChange();
    // v0 refers to r2 of the caller's context, so assigning to it sets the guest's result. The
    // function's own return value says only whether the number is served; a failed call still
    // returns true, with the error in v0.
    uint32_t& v0 = c.r[kV0];
    const uint32_t a0 = c.r[kA0], a1 = c.r[kA1], a2 = c.r[kA2];
    switch (fn) {
    case 4: {  // CreateThread
        const uint32_t id = nextThreadId_++;
        // The parameter block holds attributes, option, entry, stack size and priority in
        // successive words, so the size is at offset 12. Sizes up to 256 are raised to 256.
        const uint32_t given = memory_.read32(a0 + 12);
        const uint32_t stackSize = given <= 256 ? 256 : given;
        // A size above 0xFFFFFFBF would wrap when 64 is added, so it is treated like a failed
        // allocation.
        const uint32_t stack = stackSize > 0xFFFFFFFFu - 64 ? 0 : memory_.allocate(stackSize + 64, 16);
        if (stack == 0) {
            v0 = kNoMemory;
            return true;
        }
        IopThread t;
        t.id = id;
        t.attr = memory_.read32(a0);
        t.option = memory_.read32(a0 + 4);
        t.entry = memory_.read32(a0 + 8);
        t.stack = stack;
        t.stackSize = stackSize;
        t.currentPriority = t.initialPriority = clampPriority(memory_.read32(a0 + 16));
        threads_[id] = t;
        v0 = id;
        return true;
    }
    case 5: {  // DeleteThread: the running thread's record lives on until its slice ends
        IopThread* t = find(a0);
        if (!t) {
            v0 = kNoObject;
            return true;
        }
        // A thread deleting itself is still executing on this record and stack, so it is only
        // marked here and freed when its slice ends. Another thread can be removed at once.
        if (t == current_) {
            t->state = IopThreadState::Dead;
            c.yield = 1;
        } else {
            if (t->stack != 0) memory_.release(t->stack);
            threads_.erase(a0);
        }
        v0 = 0;
        return true;
    }
    case 6:
    case 7: {  // StartThread, StartThreadArgs
        IopThread* t = find(a0);
        if (!t) {
            v0 = kNoObject;
            return true;
        }
        // The new thread inherits the caller's global pointer. StartThread passes one argument
        // from r5; StartThreadArgs passes r5 and r6 as the thread's first two arguments.
        startThread(*t, a1, fn == 7 ? a2 : 0, c.r[kGp]);
        v0 = 0;
        return true;
    }
    case 8:
    case 9:  // ExitThread, ExitDeleteThread
        if (current_) {
            // ExitThread leaves a dormant record that can be started again, while ExitDeleteThread
            // marks it for removal. onThreadStopped finds the state already set.
            current_->state = fn == 8 ? IopThreadState::Dormant : IopThreadState::Dead;
            c.halted = 1;
            c.yield = 1;
        }
        v0 = 0;
        return true;
    case 10:
    case 11: {  // TerminateThread
        IopThread* t = find(a0);
        if (!t) {
            v0 = kNoObject;
            return true;
        }
        // The record and stack remain, so StartThread can run the thread again from its entry.
        t->state = IopThreadState::Dormant;
        if (t == current_) c.yield = 1;
        v0 = 0;
        return true;
    }
    case 12:
    case 13: v0 = 0; return true;
    case 14:
    case 15: {  // ChangeThreadPriority
        IopThread* t = target(a0);
        if (!t) {
            v0 = kNoObject;
            return true;
        }
        // Takes effect when scheduleNext next compares priorities; the call itself does not end
        // the slice.
        t->currentPriority = clampPriority(a1);
        v0 = 0;
        return true;
    }
    case 16:
    // The state stays Running, so onThreadStopped turns the thread Ready and it competes again.
    case 17: c.yield = 1; v0 = 0; return true;
    case 18:
    case 19: {  // ReleaseWaitThread
        IopThread* t = find(a0);
        if (!t) {
            v0 = kNoObject;
            return true;
        }
        // A thread that is not waiting is left as it is, and the call still reports 0.
        if (waiting(t->state)) t->state = IopThreadState::Ready;
        v0 = 0;
        return true;
    }
    case 20: v0 = current_ ? current_->id : 0; return true;
    case 21: v0 = 4096; return true;
    case 22:
    case 23: {  // ReferThreadStatus
        const IopThread* t = target(a0);
        if (!t || a1 == 0) {
            v0 = kNoObject;
            return true;
        }
        // Twelve words, 48 bytes, go out in one block. The global pointer comes from the thread's
        // saved registers, not from its creation parameters.
        const uint32_t words[12] = {t->attr,  t->option, statusWord(t->state), t->entry,
                                    t->stack, t->stackSize, t->context.r[kGp], t->initialPriority,
                                    t->currentPriority, waitType(t->state), t->waitId,
                                    static_cast<uint32_t>(t->wakeupCount)};
        memory_.writeBlock(a1, words, sizeof words);
        v0 = 0;
        return true;
    }
    case 24:  // SleepThread
        if (current_) {
            // Wakeups sent before the thread sleeps are counted, and each one cancels one sleep:
            // after two early wakeups the next two SleepThread calls return at once.
            if (current_->wakeupCount > 0) {
                --current_->wakeupCount;
            } else {
                current_->state = IopThreadState::Sleep;
                c.yield = 1;
            }
        }
        v0 = 0;
        return true;
    case 25:
    case 26: {  // WakeupThread
        IopThread* t = find(a0);
        if (!t) {
            v0 = kNoObject;
            return true;
        }
        // A thread waiting on anything but a plain sleep is not released; the wakeup is saved for
        // its next SleepThread.
        if (t->state == IopThreadState::Sleep)
            t->state = IopThreadState::Ready;
        else
            ++t->wakeupCount;
        v0 = 0;
        return true;
    }
    case 27:
    case 28: {  // CancelWakeupThread
        IopThread* t = target(a0);
        if (!t) {
            v0 = kNoObject;
            return true;
        }
        // Returns the number of saved wakeups before clearing them.
        v0 = static_cast<uint32_t>(t->wakeupCount);
        t->wakeupCount = 0;
        return true;
    }
    case 29:
    case 30: {  // SuspendThread
        IopThread* t = find(a0);
        if (!t) {
            v0 = kNoObject;
            return true;
        }
        t->state = IopThreadState::Suspended;
        if (t == current_) c.yield = 1;
        v0 = 0;
        return true;
    }
    case 31:
    case 32: {  // ResumeThread
        IopThread* t = find(a0);
        if (!t) {
            v0 = kNoObject;
            return true;
        }
        // Only a suspended thread changes state; for others the call has no effect and still
        // returns 0.
        if (t->state == IopThreadState::Suspended) t->state = IopThreadState::Ready;
        v0 = 0;
        return true;
    }
    case 33:  // DelayThread
        if (current_) {
            // Microseconds are rounded up to whole cycles so the wait is not cut short: at
            // 36,864,000 cycles per second, 1 microsecond is 36.864 cycles and becomes 37. Zero
            // still waits one cycle, which gives up the slice.
            const uint64_t delay = a0 == 0 ? 1 : (uint64_t{a0} * kCyclesPerSecond + 999999) / 1000000;
            delayCurrentUntil(now + delay, c);
        }
        v0 = 0;
        return true;
    case 34:
        if (a0 != 0) {
            // A 64-bit clock is stored with its low word first; the conversions below use the same
            // layout.
            memory_.write32(a0, static_cast<uint32_t>(now));
            memory_.write32(a0 + 4, static_cast<uint32_t>(now >> 32));
        }
        v0 = 0;
        return true;
    case 35: case 36: case 37: case 38: v0 = 0; return true;
    case 39: {  // USec2SysClock
        // Rounds down, unlike DelayThread: 1 microsecond at 36,864,000 cycles per second is 36
        // cycles.
        const uint64_t clock = uint64_t{a0} * kCyclesPerSecond / 1000000;
        if (a1 != 0) {
            memory_.write32(a1, static_cast<uint32_t>(clock));
            memory_.write32(a1 + 4, static_cast<uint32_t>(clock >> 32));
        }
        v0 = 0;
        return true;
    }
    case 40: {  // SysClock2USec
        const uint64_t clock = uint64_t{memory_.read32(a0)} | uint64_t{memory_.read32(a0 + 4)} << 32;
        // clock * 1e6 overflows 64 bits only beyond 5.8 days of IOP time: divide first there.
        const uint64_t usec = clock / kCyclesPerSecond * 1000000 + clock % kCyclesPerSecond * 1000000 / kCyclesPerSecond;
        // The result is split into seconds and the remaining microseconds: 2,500,000 is stored as
        // 2 and 500,000. A null address skips that half.
        if (a1 != 0) memory_.write32(a1, static_cast<uint32_t>(usec / 1000000));
        if (a2 != 0) memory_.write32(a2, static_cast<uint32_t>(usec % 1000000));
        v0 = 0;
        return true;
    }
    case 41: v0 = 0; return true;
    default: return false;
    }
}

// --- thsemap ---

void IopKernel::signalSema(IopSemaphore& sema) {
    // The count is raised first and then handed to a waiter: from 0 with one thread waiting it
    // goes to 1 and back to 0. Without a waiter it stays raised, up to maxCount.
    if (sema.count < sema.maxCount) ++sema.count;
    IopThread* best = nullptr;
    for (auto& [id, t] : threads_)
        if (t.state == IopThreadState::Sema && t.waitId == sema.id &&
            (!best || t.currentPriority < best->currentPriority))
            best = &t;
    if (best && sema.count > 0) {
        --sema.count;
        // The waiter's r2 already holds 0 from the moment it blocked, so its WaitSema returns
        // success without a further write.
        best->state = IopThreadState::Ready;
        best->waitId = 0;
    }
}

bool IopKernel::handleThsemap(uint16_t fn, IopCpuState& c) {
    threadsMayChange();
    uint32_t& v0 = c.r[kV0];
    const uint32_t a0 = c.r[kA0], a1 = c.r[kA1];
    if (fn == 4) {
        IopSemaphore s;
        s.id = nextSemaphoreId_++;
        s.attr = memory_.read32(a0);
        s.option = memory_.read32(a0 + 4);
        s.count = static_cast<int32_t>(memory_.read32(a0 + 8));
        const auto max = static_cast<int32_t>(memory_.read32(a0 + 12));
        // A maximum below 2, including a negative one, becomes 1.
        s.maxCount = max < 2 ? 1 : max;
        semaphores_[s.id] = s;
        v0 = s.id;
        return true;
    }
    // Unserved numbers are turned away before the lookup, so they report false instead of a
    // missing semaphore.
    if (fn < 5 || fn > 12 || fn == 10) return false;
    const auto it = semaphores_.find(a0);
    if (it == semaphores_.end()) {
        v0 = kNoObject;
        return true;
    }
    IopSemaphore& sema = it->second;
    switch (fn) {
    case 5:
        for (auto& [id, t] : threads_)
            if (t.state == IopThreadState::Sema && t.waitId == a0) {
                t.state = IopThreadState::Ready;
                t.waitId = 0;
                // The waiters had 0 prepared as their result; -1 replaces it in their saved
                // registers, so each one sees its wait fail. This must come before the erase,
                // while the id still identifies them.
                t.context.r[kV0] = kNoObject;
            }
        semaphores_.erase(it);
        v0 = 0;
        return true;
    case 6:
    case 7: signalSema(sema); v0 = 0; return true;
    case 8:
        if (sema.count >= 1) {
            --sema.count;
            // A free count is taken without yielding.
            v0 = 0;
        } else if (current_) {
            // The wait is recorded in the thread, not in the semaphore; signalSema finds it again
            // by state and id. The 0 stored below is what the thread reads when it is woken.
            current_->state = IopThreadState::Sema;
            current_->waitId = a0;
            c.yield = 1;
            v0 = 0;
        } else {
            // With no running thread there is nothing to block, so the call answers as the polling
            // form does.
            v0 = kSemaZero;
        }
        return true;
    case 9:
        if (sema.count >= 1) {
            --sema.count;
            v0 = 0;
        } else {
            v0 = kSemaZero;
        }
        return true;
    default: {  // 11, 12: ReferSemaStatus
        if (a1 != 0) {
            uint32_t waiters = 0;
            // Waiters are counted by scanning the threads, since the semaphore keeps no list; each
            // comparison adds 0 or 1.
            for (const auto& [id, t] : threads_) waiters += t.state == IopThreadState::Sema && t.waitId == a0;
            const uint32_t words[6] = {sema.attr, sema.option, 0, static_cast<uint32_t>(sema.maxCount),
                                       static_cast<uint32_t>(sema.count), waiters};
            memory_.writeBlock(a1, words, sizeof words);
        }
        v0 = 0;
        return true;
    }
    }
}

// --- thevent ---

uint32_t IopKernel::createEventFlag(uint32_t attr, uint32_t option, uint32_t bits) {
    const uint32_t id = nextEventFlagId_++;
    // The record's order is id, bits, attributes, option, which differs from the order of the
    // parameters.
    eventFlags_[id] = IopEventFlag{id, bits, attr, option};
    return id;
}

// The host's way to set bits, with the same effect as the guest call: waiters whose condition now
// holds become Ready. Returns false for an unknown id.
bool IopKernel::setEventFlagBits(uint32_t id, uint32_t bits) {
    threadsMayChange();
    const auto it = eventFlags_.find(id);
    if (it == eventFlags_.end()) return false;
    it->second.bits |= bits;
    wakeEventFlagWaiters(it->second);
    return true;
}

void IopKernel::wakeEventFlagWaiters(IopEventFlag& flag) {
    for (auto& [id, t] : threads_) {
        // With no bits set no condition can hold, so the scan may end.
        if (flag.bits == 0) return;
        if (t.state != IopThreadState::EventFlag || t.waitId != flag.id ||
            !conditionHolds(flag.bits, t.waitBits, t.waitMode))
            continue;
        // The waiter is given the bits as they stood before its own clear request takes effect.
        if (t.waitResultAddress != 0) memory_.write32(t.waitResultAddress, flag.bits);
        t.context.r[kV0] = 0;
        // Mode bit 0x10 empties the flag on success. It is read here because the next line wipes
        // the wait fields.
        const bool clear = (t.waitMode & 0x10) != 0;
        t.waitId = t.waitBits = t.waitMode = t.waitResultAddress = 0;
        t.state = IopThreadState::Ready;
        // Threads are visited in map order, not by priority. The first satisfied waiter that asks
        // for a clear uses up the bits, and later ones keep waiting.
        if (clear) {
            flag.bits = 0;
            return;
        }
    }
}

uint32_t IopKernel::waitEventFlag(IopCpuState& c, bool poll) {
    const uint32_t id = c.r[kA0], pattern = c.r[kA1], mode = c.r[kA2], result = c.r[kA3];
    // The id must exist: the lookup is dereferenced unchecked, and handleThevent has already
    // rejected unknown ids.
    IopEventFlag& flag = eventFlags_.find(id)->second;
    if (conditionHolds(flag.bits, pattern, mode)) {
        if (result != 0) memory_.write32(result, flag.bits);
        if (mode & 0x10) flag.bits = 0;
        return 0;
    }
    // A poll, or a call made with no running thread, cannot block and reports the unmet condition.
    if (poll || !current_) return kEventFlagCondition;
    current_->state = IopThreadState::EventFlag;
    current_->waitId = id;
    current_->waitBits = pattern;
    current_->waitMode = mode;
    current_->waitResultAddress = result;
    c.yield = 1;
    // The caller stores this 0 in r2 while the thread blocks. Waking writes 0 there again, and
    // deleting the flag replaces it with -1.
    return 0;
}

bool IopKernel::handleThevent(uint16_t fn, IopCpuState& c) {
    threadsMayChange();
    uint32_t& v0 = c.r[kV0];
    const uint32_t a0 = c.r[kA0], a1 = c.r[kA1];
    if (fn == 4) {
        v0 = createEventFlag(memory_.read32(a0), memory_.read32(a0 + 4), memory_.read32(a0 + 8));
        return true;
    }
    if (fn < 5 || fn > 14 || fn == 12) return false;
    const auto it = eventFlags_.find(a0);
    if (it == eventFlags_.end()) {
        v0 = kNoObject;
        return true;
    }
    IopEventFlag& flag = it->second;
    switch (fn) {
    case 5:
        for (auto& [id, t] : threads_)
            if (t.state == IopThreadState::EventFlag && t.waitId == a0) {
                t.state = IopThreadState::Ready;
                t.waitId = 0;
                // As with semaphores, the waiters resume with -1 in place of success.
                t.context.r[kV0] = kNoObject;
            }
        eventFlags_.erase(it);
        v0 = 0;
        return true;
    case 6:
    case 7:
        flag.bits |= a1;
        wakeEventFlagWaiters(flag);
        v0 = 0;
        return true;
    case 8:
    // The argument is the mask of bits to keep: bits 7 with argument 5 leave 5. Waiters need no
    // check, because removing bits cannot make a condition true.
    case 9: flag.bits &= a1; v0 = 0; return true;
    case 10:
    case 11: v0 = waitEventFlag(c, fn == 11); return true;
    default:  // 13, 14: ReferEventFlagStatus
        if (a1 != 0) {
            uint32_t waiters = 0;
            // Counted afresh on each query, like the semaphore's waiters.
            for (const auto& [id, t] : threads_)
                waiters += t.state == IopThreadState::EventFlag && t.waitId == a0;
            const uint32_t words[5] = {flag.attr, flag.option, flag.bits, flag.bits, waiters};
            memory_.writeBlock(a1, words, sizeof words);
        }
        v0 = 0;
        return true;
    }
}

}  // namespace vexa::iop::detail
