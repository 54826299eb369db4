// Guest invocations nested on guest threads, their pooled stacks, and external waits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host.h"

namespace {

// Process-wide tallies for the stack report, changed only while timingReportOn() is true.
struct StackCounts {
    std::atomic<uint32_t> fresh{0};
    std::atomic<uint32_t> reused{0};
};
StackCounts stackCounts;

bool timingReportOn() {
    // The environment is read once, on the first call, so a later change has no effect. A variable
    // that is set but empty also counts as on.
    static const bool on = std::getenv("GVR_TEMPI") != nullptr;
    return on;
}

void setGprSigned(R5900Context& ctx, int r, uint32_t value) {
    // Bit 31 fills the upper half of the low 64 bits: 0x80001000 is stored as 0xFFFFFFFF80001000.
    ctx.gpr[r].sd[0] = static_cast<int32_t>(value);
    ctx.gpr[r].d[1] = 0;
}

}  // namespace

void EeScheduler::appendInvocation(EeThread& thread, GuestInvocation&& invocation) {
    // A zero sp asks for a pooled stack. It must be taken before the push, because the list size
    // is part of the stack's key, and `thread` must already be current, because the key uses the
    // current thread's id.
    if (invocation.context.gpr[reg::sp].w[0] == 0)
        setGprSigned(invocation.context, reg::sp, acquireInvocationStack());
    thread.invocations.push_back(std::move(invocation));
}

void EeScheduler::queueInvocation(GuestInvocation&& invocation) {
    invocation.sequence = ++invocationSeq_;
    pendingInvocations_.push_back(std::move(invocation));
    requestReschedule();
}

// Does not return: the throw unwinds the caller's host frames and the run loop goes on with the
// pushed invocation. The caller's object has been moved from by then.
void EeScheduler::runGuestInvocation(GuestInvocation& invocation) {
    EeThread* thread = currentThread();
    if (!thread) throw std::logic_error("EE invocation stack requested without a current guest context");
    invocation.sequence = ++invocationSeq_;
    appendInvocation(*thread, std::move(invocation));
    publishSnapshot();
    throw EeDispatcherTransfer{};
}

void EeScheduler::startInvocation(std::vector<GuestInvocation>& invocations) {
    EeThread* thread = currentThread();
    if (!thread && !invocations.empty())
        throw std::logic_error("EE invocation stack requested without a current guest context");
    // Pushed last to first, so the first element ends on top: for A, B, C the pushes are C, B, A,
    // and A runs first.
    for (auto it = invocations.rbegin(); it != invocations.rend(); ++it) {
        it->sequence = ++invocationSeq_;
        appendInvocation(*thread, std::move(*it));
    }
    invocations.clear();
    publishSnapshot();
    throw EeDispatcherTransfer{};
}

uint32_t EeScheduler::acquireInvocationStack() {
    EeThread* thread = currentThread();
    if (!thread) throw std::logic_error("EE invocation stack requested without a current guest context");
    // Thread id above, nesting depth below: thread 3 at depth 1 gives 0x0000000300000001. The same
    // thread at the same depth gets its earlier stack back, while deeper levels get their own.
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(thread->id)) << 32) |
                         static_cast<uint64_t>(thread->invocations.size());
    if (auto it = invocationStacks_.find(key); it != invocationStacks_.end()) return it->second;

    uint32_t sp = 0;
    bool reused = false;
    if (!freeInvocationStacks_.empty()) {
        sp = freeInvocationStacks_.back();
        freeInvocationStacks_.pop_back();
        reused = true;
    } else {
        sp = kernel_host::allocGuestStack(runtime_, kInvocationStackSize, 16);
        if (sp == 0) throw std::runtime_error("EE invocation stack space exhausted");
    }
    invocationStacks_.emplace(key, sp);
    if (timingReportOn()) {
        (reused ? stackCounts.reused : stackCounts.fresh).fetch_add(1);
        std::printf("[stacks] new=%u reused=%u\n", stackCounts.fresh.load(), stackCounts.reused.load());
    }
    return sp;
}

bool EeScheduler::hasActiveInvocation(uint8_t kind, uint64_t key) {
    EeThread* thread = currentThread();
    if (!thread) return false;
    // Looks at each nesting level, not just the innermost; invocations still pending are not seen.
    return std::any_of(thread->invocations.begin(), thread->invocations.end(),
                       [&](const GuestInvocation& inv) { return inv.kind == kind && inv.key == key; });
}

void EeScheduler::waitExternal(uint8_t kind, uint32_t key, uint64_t value, EeResumeFunction onWake) {
    EeWaitInfo wait;
    // Any kind other than Mpeg is recorded as External. wakeExternalWaiters accepts both and
    // matches on key and value alone.
    wait.kind = kind == static_cast<uint8_t>(EeWaitKind::Mpeg) ? EeWaitKind::Mpeg : EeWaitKind::External;
    wait.data = EeExternalWait{key, value};
    wait.onWake = std::move(onWake);
    blockCurrentThread(std::move(wait));
}

void EeScheduler::wakeExternalWaiters(uint32_t key, uint64_t value, int32_t result) {
    const EeExternalWait wanted{key, value};
    std::vector<int32_t> ids;
    for (auto& [id, thread] : threads_) {
        if (thread.state != EeThreadState::Waiting && thread.state != EeThreadState::WaitingSuspended)
            continue;
        if (thread.wait.kind != EeWaitKind::External && thread.wait.kind != EeWaitKind::Mpeg) continue;
        const auto* wait = std::get_if<EeExternalWait>(&thread.wait.data);
        if (wait && *wait == wanted) ids.push_back(id);
    }
    // The map has no fixed order, so sorting makes threads wake by ascending id on each run.
    std::sort(ids.begin(), ids.end());
    for (int32_t id : ids) wakeFromWait(*findThread(id), result, false);
    publishSnapshot();
}
