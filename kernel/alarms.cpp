// Alarms: SetAlarm enters a timed event that fires when both the EE cycle deadline and the host
// deadline have passed; at expiry the record goes and the handler is queued as an invocation.
#include "kernel/alarms.h"

#include <algorithm>
#include <mutex>

#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host.h"
#include "kernel/semaphores.h"

using namespace ee_kernel;

namespace {

// The 32-bit value is sign-extended, so 0x80000000 is stored as 0xFFFFFFFF80000000, and the upper
// 64 bits are cleared.
void setSigned(R5900Context& ctx, int r, uint32_t value) {
    ctx.gpr[r].sd[0] = static_cast<int32_t>(value);
    ctx.gpr[r].d[1] = 0;
}

}  // namespace

// Returns the new alarm's id, or -1 with nothing scheduled when the handler is 0 or no guest
// function, or when no id can be allocated.
int32_t EeScheduler::setAlarm(uint16_t time, uint32_t handler, uint32_t commonArg, uint32_t gp) {
    if (handler == 0 || !kernel_host::isGuestFunction(runtime_, handler)) return -1;
    const int32_t id = allocateObjectId(nextAlarmId_, alarms_);
    if (id < 0) return -1;
    alarms_.emplace(id, EeAlarm{id, time, handler, commonArg, gp});
    // Times 0 and 1 both wait one period. A time of 3 is due 56,625 cycles and 192,000 ns from
    // now.
    const uint64_t periods = time < 2 ? 1 : time;
    scheduleTimedEvent(eeCycles_ + periods * kHsyncCycles,
                       clock_->nowNanoseconds() + static_cast<int64_t>(periods) * kHsyncNanoseconds,
                       EePostedEvent{ee_event::kAlarm, static_cast<uint32_t>(id), 0});
    return id;
}

int32_t EeScheduler::cancelAlarm(int32_t id) {
    // An alarm that has expired also gives -1, since expireAlarm erases the record too.
    if (alarms_.erase(id) == 0) return -1;
    std::lock_guard lock(eventMutex_);
    // The pending event goes along with the record; left behind, it would still count towards the
    // next timed cycle and could fire a later alarm that was given the same id.
    timedEvents_.erase(std::remove_if(timedEvents_.begin(), timedEvents_.end(),
                                      [&](const EeTimedEvent& e) {
                                          return e.event.kind == ee_event::kAlarm &&
                                                 e.event.id == static_cast<uint32_t>(id);
                                      }),
                       timedEvents_.end());
    recomputeNextTimedCycleLocked();
    return 0;
}

void EeScheduler::expireAlarm(int32_t id) {
    auto it = alarms_.find(id);
    if (it == alarms_.end()) return;  // cancelled
    // Copied because the erase ends the record's life while its fields are still needed below.
    // Once the handler is queued, cancelAlarm no longer finds the alarm.
    const EeAlarm alarm = it->second;
    alarms_.erase(it);

    GuestInvocation invocation;
    invocation.kind = ee_invocation::kAlarmHandler;
    invocation.context = freshGuestContext();
    invocation.context.pc = alarm.handler;
    setSigned(invocation.context, reg::a0, static_cast<uint32_t>(alarm.id));
    // The handler gets the time as the caller gave it, not the clamped period count; a 16-bit
    // value needs no sign extension.
    invocation.context.gpr[reg::a1].d[0] = alarm.time;
    setSigned(invocation.context, reg::a2, alarm.commonArg);
    setSigned(invocation.context, reg::gp, alarm.gp);
    queueInvocation(std::move(invocation));
}

namespace {

using kernel_host::syncedScheduler;

void setAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    // Only the low 16 bits of a0 count, so 0x10002 sets a time of 2. The caller's gp is recorded
    // for the handler to run with.
    setResult(ctx, scheduler.setAlarm(static_cast<uint16_t>(ctx->gpr[reg::a0].w[0]), ctx->gpr[reg::a1].w[0],
                                      ctx->gpr[reg::a2].w[0], ctx->gpr[reg::gp].w[0]));
}

void cancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setResult(ctx, syncedScheduler(rdram, ctx, runtime).cancelAlarm(ctx->gpr[reg::a0].sw[0]));
}

}  // namespace

namespace ps2_syscalls {

void SetAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setAlarm(rdram, ctx, runtime); }
void iSetAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setAlarm(rdram, ctx, runtime); }
void CancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { cancelAlarm(rdram, ctx, runtime); }
void iCancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { cancelAlarm(rdram, ctx, runtime); }
void ReleaseAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { cancelAlarm(rdram, ctx, runtime); }
void iReleaseAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { cancelAlarm(rdram, ctx, runtime); }

// Reports 0 in v0 and leaves pending alarms as they are.
void InitAlarm(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->gpr[reg::v0].d[0] = 0;
    ctx->gpr[reg::v0].d[1] = 0;
}

// Debugger channel of development consoles: nothing answers it, and v0 stays as it was.
void Deci2Call(uint8_t*, R5900Context*, PS2Runtime*) {}

}  // namespace ps2_syscalls
