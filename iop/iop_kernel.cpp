// The IOP thread table.
#include "iop/iop_kernel.h"

#include <cstdio>

#include "iop/iop_memory.h"

namespace vexa::iop::detail {

void IopKernel::reset() {
    threads_.clear();
    nextId_ = 1;
    lastRun_ = 0;
    eventFlags_.clear();
    nextEventFlag_ = 1;
}

uint32_t IopKernel::createEventFlag(uint32_t initialBits) {
    const uint32_t id = nextEventFlag_++;
    eventFlags_[id] = initialBits;
    return id;
}

void IopKernel::setEventFlagBits(uint32_t id, uint32_t bits) {
    if (const auto it = eventFlags_.find(id); it != eventFlags_.end()) it->second |= bits;
}

uint32_t IopKernel::eventFlagBits(uint32_t id) const {
    const auto it = eventFlags_.find(id);
    return it == eventFlags_.end() ? 0 : it->second;
}

int32_t IopKernel::createThread(uint32_t entry, uint32_t argument, uint32_t gp,
                                uint32_t stackSize) {
    const uint32_t size = stackSize < 0x100 ? 0x100 : stackSize;
    const uint32_t stack = memory_.allocate(size, 16);
    if (stack == 0) return -400;
    IopThread thread;
    thread.id = nextId_++;
    thread.entry = entry;
    thread.stack = stack;
    thread.stackSize = size;
    thread.context.pc = entry;
    thread.context.r[4] = argument;
    thread.context.r[28] = gp;
    thread.context.r[29] = (stack + size - 16) & ~15u;
    thread.context.r[31] = kIopThreadReturnSentinel;
    threads_.push_back(thread);
    return thread.id;
}

IopThread* IopKernel::scheduleNext(uint64_t) {
    IopThread* first = nullptr;
    for (IopThread& thread : threads_) {
        if (thread.dead || thread.context.halted) continue;
        if (!first) first = &thread;
        if (thread.id > lastRun_) {
            lastRun_ = thread.id;
            return &thread;
        }
    }
    if (first) lastRun_ = first->id;
    return first;
}

void IopKernel::onThreadStopped(IopThread& thread, uint32_t sentinel) {
    if (thread.context.halted || (thread.context.pc | 4) == (sentinel | 4)) thread.dead = true;
}

void IopKernel::killThreadsInRange(uint32_t base, uint32_t size) {
    for (IopThread& thread : threads_) {
        const uint32_t pc = iopPhysicalAddress(thread.context.pc);
        if (pc >= base && uint64_t{pc} < uint64_t{base} + size) thread.dead = true;
    }
}

void IopKernel::reapDeadThreads() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->dead) {
            memory_.release(it->stack);
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

std::string IopKernel::describeThreads() const {
    std::string text;
    for (const IopThread& thread : threads_) {
        char line[96];
        std::snprintf(line, sizeof line, "thread %d pc=0x%x%s\n", thread.id, thread.context.pc,
                      thread.dead ? " dead" : "");
        text += line;
    }
    return text;
}

}  // namespace vexa::iop::detail
