// Registration of INTC and DMAC handlers and their enable masks. Handlers added at the head get
// order keys -1, -2, ... (the latest first); those added at the tail 1001, 1002, ... in order.
#include "kernel/interrupts.h"

#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host.h"
#include "kernel/semaphores.h"

using namespace ee_kernel;

int32_t EeScheduler::addInterruptHandler(bool dmac, uint32_t cause, uint32_t handler, bool atTail, uint32_t arg,
                                         uint32_t gp, uint32_t sp) {
    // The flag picks one of two parallel sets of state: handler map, id counter and order
    // counters. INTC and DMAC registrations therefore do not affect each other's order.
    auto& handlers = dmac ? dmacHandlers_ : intcHandlers_;
    const int32_t id = allocateObjectId(dmac ? nextDmacHandlerId_ : nextIntcHandlerId_, handlers);
    // Leaves before an order counter moves, so a failed registration uses up no key.
    if (id < 0) return -1;
    int32_t& headOrder = dmac ? dmacHeadOrder_ : intcHeadOrder_;
    int32_t& tailOrder = dmac ? dmacTailOrder_ : intcTailOrder_;
    // Both counters step first and the new value is the key. If A and then B are added at the head
    // and C at the tail, the keys are -1, -2 and 1001, so the order is B, A, C.
    const int32_t order = atTail ? ++tailOrder : --headOrder;
    // The handler starts enabled (the 1). This does not touch the mask bit of its cause, which is
    // switched separately.
    handlers.emplace(id, EeInterruptHandler{id, cause, handler, arg, gp, sp, 1, order});
    return id;
}

int32_t EeScheduler::removeInterruptHandler(bool dmac, uint32_t cause, int32_t id) {
    auto& handlers = dmac ? dmacHandlers_ : intcHandlers_;
    auto it = handlers.find(id);
    // The id must belong to the given cause; otherwise nothing is erased. The result is 0 either
    // way, so the guest cannot tell the cases apart.
    if (it != handlers.end() && it->second.cause == cause) handlers.erase(it);
    return 0;
}

int32_t EeScheduler::setInterruptHandlerEnabled(bool dmac, int32_t id, bool enabled) {
    auto& handlers = dmac ? dmacHandlers_ : intcHandlers_;
    // Only the flag changes. The order key stays, so a handler that is enabled again returns to
    // its old place. An unknown id is ignored.
    if (auto it = handlers.find(id); it != handlers.end()) it->second.enabled = enabled ? 1 : 0;
    return 0;
}

int32_t EeScheduler::setInterruptMask(bool dmac, uint32_t bit, bool enable) {
    // Shifting a 32-bit value by 32 or more is undefined, so larger numbers leave the mask alone
    // and still return 0.
    if (bit > 31) return 0;
    uint32_t& mask = dmac ? dmacEnableMask_ : intcEnableMask_;
    // Setting a bit that is already set changes nothing, and calls do not nest: one disable undoes
    // any number of enables. Bit 2 stands for mask value 0x4.
    if (enable) mask |= 1u << bit;
    else mask &= ~(1u << bit);
    return 0;
}

namespace {

using kernel_host::syncedScheduler;

uint32_t arg(const R5900Context* ctx, int r) { return ctx->gpr[r].w[0]; }

void addHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool dmac) {
    // Syncs the calling context before the scheduler is changed, as the other helpers here do.
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    // a0 is the cause, a1 the handler address, a nonzero a2 means the tail, and a3 is the
    // handler's argument. gp and sp are the caller's values at registration, kept with the
    // handler.
    setResult(ctx, scheduler.addInterruptHandler(dmac, arg(ctx, reg::a0), arg(ctx, reg::a1), arg(ctx, reg::a2) != 0,
                                                 arg(ctx, reg::a3), arg(ctx, reg::gp), arg(ctx, reg::sp)));
}

void removeHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool dmac) {
    // a0 is the cause and a1 the id; the scheduler checks that they belong together.
    setResult(ctx, syncedScheduler(rdram, ctx, runtime).removeInterruptHandler(dmac, arg(ctx, reg::a0),
                                                                      static_cast<int32_t>(arg(ctx, reg::a1))));
}

void setMask(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool dmac, bool enable) {
    // a0 is the bit number, not a ready-made mask.
    setResult(ctx, syncedScheduler(rdram, ctx, runtime).setInterruptMask(dmac, arg(ctx, reg::a0), enable));
}

void setHandlerEnabled(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool dmac, bool enable) {
    // Only the id in a1 is used. Unlike removal, the cause is not compared.
    setResult(ctx, syncedScheduler(rdram, ctx, runtime).setInterruptHandlerEnabled(
                       dmac, static_cast<int32_t>(arg(ctx, reg::a1)), enable));
}

}  // namespace

namespace ps2_syscalls {

void AddIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { addHandler(rdram, ctx, runtime, false); }
// Same path as AddIntcHandler: both take the position from a2.
void AddIntcHandler2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { addHandler(rdram, ctx, runtime, false); }
void RemoveIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    removeHandler(rdram, ctx, runtime, false);
}
// DMAC ids live in their own map, so an id means something only together with the kind of handler
// it was given for.
void AddDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { addHandler(rdram, ctx, runtime, true); }
void AddDmacHandler2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { addHandler(rdram, ctx, runtime, true); }
void RemoveDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    removeHandler(rdram, ctx, runtime, true);
}

// Switches a whole cause through the mask; EnableIntcHandler switches one handler by its id.
void EnableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setMask(rdram, ctx, runtime, false, true); }
// The i variants run the same code as the plain calls, here and for the DMAC.
void iEnableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setMask(rdram, ctx, runtime, false, true); }
void DisableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setMask(rdram, ctx, runtime, false, false); }
void iDisableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setMask(rdram, ctx, runtime, false, false); }
void EnableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setMask(rdram, ctx, runtime, true, true); }
void iEnableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setMask(rdram, ctx, runtime, true, true); }
void DisableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setMask(rdram, ctx, runtime, true, false); }
void iDisableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setMask(rdram, ctx, runtime, true, false); }

// Takes its id from a1, while EnableIntc takes its bit number from a0.
void EnableIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setHandlerEnabled(rdram, ctx, runtime, false, true);
}
void DisableIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setHandlerEnabled(rdram, ctx, runtime, false, false);
}
void EnableDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setHandlerEnabled(rdram, ctx, runtime, true, true);
}
// Clears the flag of one DMAC handler; others on the same channel keep theirs.
void DisableDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setHandlerEnabled(rdram, ctx, runtime, true, false);
}

}  // namespace ps2_syscalls
