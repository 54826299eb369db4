// Guest calls from host code and the single step of the IOP: stop conditions, interrupt entry,
// import-stub dispatch and interpreted instructions with their cycle counting.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "iop/iop_emulator_impl.h"
#include "iop/iop_host_adapter.h"
#include "iop/iop_interpreter_inl.h"

namespace vexa::iop::detail {

// Runs a guest function for host code until it returns, halts or has used its instruction budget.
// The callGuest loop lets runBatch take long stretches in which nothing needs checking and falls
// back to step for what the batch leaves out: returns, import stubs, interrupt entry. Both advance
// the shared cycles and instructions counters and put device events into pendingInterrupts, which
// the loop delivers between passes. Library code reached through an import can call back in here,
// so calls nest, each with its own register context and stack area.
uint32_t IopEmulator::Impl::call(uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                 uint32_t gp) {
    return callGuest(pc, a0, a1, a2, a3, gp, kDefaultBudget);
}

uint32_t IopEmulator::Impl::callWithBudget(uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2,
                                           uint32_t a3, uint32_t gp, uint32_t maxSteps) {
    return callGuest(pc, a0, a1, a2, a3, gp, maxSteps);
}

uint32_t IopEmulator::Impl::callGuest(uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2,
                                      uint32_t a3, uint32_t gp, uint64_t budget, IopCallEnd* end) {
    const uint32_t depth = callDepth;
    IopCpuState* const previous = currentContext;
    struct Restore {
        Impl& self;
        uint32_t depth;
        IopCpuState* previous;
        // The context is a local of this call, so currentContext must be back on the caller's
        // before it goes out of scope, whichever way the call ends.
        ~Restore() {
            self.callDepth = depth;
            self.currentContext = previous;
        }
    } restore{*this, depth, previous};
    callDepth = depth + 1;

    IopCpuState context;
    context.pc = pc;
    context.r[4] = a0;
    context.r[5] = a1;
    context.r[6] = a2;
    context.r[7] = a3;
    context.r[28] = gp;
    context.r[31] = kIopCallReturnSentinel;
    // Depths 0 to 6 get fixed stack tops 0x2000 bytes apart, from 0x1FFEE0 down to 0x1F3EE0.
    // Deeper calls continue 64 bytes below the caller's aligned stack pointer, so 0x1F3EE0 gives
    // 0x1F3EA0. The limit 0x1F0041 keeps that result at 0x1F0000 or above.
    if (depth < 7)
        context.r[29] = 0x1FFEE0u - depth * 0x2000u;
    else if (previous && previous->r[29] >= 0x1F0041u)
        context.r[29] = (previous->r[29] & ~15u) - 64;
    else
        context.r[29] = 0x1EFFE0u;
    currentContext = &context;

    const uint64_t start = instructions;
    IopCallEnd how = IopCallEnd::BudgetExhausted;
    // The instruction counter is shared, so guest calls nested inside this one also use up its
    // budget.
    while (instructions - start < budget) {
        if (runBatch(context, budget - (instructions - start)) != 0) {
            if (context.halted) {
                how = IopCallEnd::Halted;
                break;
            }
        } else if (!step(context)) {
            how = context.halted && (context.pc | 4) == kIopCallReturnSentinel ? IopCallEnd::Returned
                                                                              : IopCallEnd::Halted;
            break;
        }
        if (!deliveringInterrupts && !pendingInterrupts.empty()) deliverInterrupts();
        if (!deliveringCallbacks && !cdCallbacks.empty()) deliverCdCallbacks();
        // Needed after step too, which answers true for a redirected import without looking at
        // halted.
        if (context.halted) {
            how = IopCallEnd::Halted;
            break;
        }
        // A synchronous call has no thread to give control back to: a block request made
        // inside it does not end it.
        context.yield = 0;
    }
    if (end) *end = how;
    return context.r[2];
}

void IopEmulator::Impl::queueDeviceEvent() {
    if (!memory.deviceEventPending()) return;
    const IopDeviceEvent event = memory.takeDeviceEvent();
    // One entry is kept for each line, so a new event replaces the due time of one still waiting
    // there.
    pendingInterrupts[static_cast<int32_t>(event.line)] = cycles + event.delay;
}

uint64_t IopEmulator::Impl::runBatch(IopCpuState& context, uint64_t maxSteps) {
    if (context.halted || maxSteps < 2) return 0;
    if ((context.cop0[kCop0Status] & 3) == 1 &&
        (memory.interruptStatus() & memory.interruptMask()) != 0 && memory.interruptControl() != 0)
        return 0;
    // Stop where the earliest queued event falls due, so that it is delivered after the same
    // instruction as with single steps.
    const uint64_t due = nextEventCycle(UINT64_MAX);
    if (due <= cycles) return 0;
    // Rounds up to whole instructions of 4 cycles: an event 10 cycles away allows (10 + 3) / 4 = 3
    // of them.
    if (due != UINT64_MAX) maxSteps = std::min(maxSteps, (due - cycles + 3) / 4);
    const uint32_t count =
        runPredecoded(cpu, context, static_cast<uint32_t>(std::min<uint64_t>(maxSteps, 1u << 20)));
    if (count == 0) return 0;
    // Only the last instruction of a run can post a device event (a bus store ends the run): it
    // falls due counting from that instruction's start, as after a single step.
    cycles += 4 * uint64_t{count - 1};
    // With 5 instructions from cycle 1000, the event counts from 1016 and the clock ends at 1020.
    queueDeviceEvent();
    cycles += 4;
    instructions += count;
    return count;
}

bool IopEmulator::Impl::step(IopCpuState& context) {
    if (context.halted) return false;
    const uint32_t pc = context.pc;
    if ((pc | 4) == kIopCallReturnSentinel) {
        context.halted = 1;
        return false;
    }
    const uint32_t ppc = iopPhysicalAddress(pc);
    if (ppc >= kIopRamSize) {
        char line[64];
        std::snprintf(line, sizeof line, "[IOP] execution outside RAM pc=0x%x", pc);
        log(3, line);
        context.halted = 1;
        return false;
    }
    // Taken before the instruction at pc, which has not run and is not counted. The status test
    // wants interrupts enabled and kernel mode.
    if ((context.cop0[kCop0Status] & 3) == 1 &&
        (memory.interruptStatus() & memory.interruptMask()) != 0 && memory.interruptControl() != 0) {
        context.cop0[kCop0Cause] |= 1u << 10;
        raiseIopException(cpu, context, kExcInterrupt, pc, false);
        return !context.halted;
    }
    // The bound leaves room for two words, and the jr ra comparison spares ordinary instructions
    // the stub decoding.
    if ((pc & 3) == 0 && ppc <= kIopRamSize - 8) {
        uint32_t word;
        std::memcpy(&word, memory.ram() + ppc, 4);
        if (word == kIopStubJrRa) [[unlikely]] {
            const ImportStubInfo stub = decodeImportStub(memory, pc);
            if (stub.found) {
                ++cycles;
                ++instructions;
                if (bindImport(stub, context) == 1) return true;
                // Served or not, the import goes back to its caller through ra. Only a redirect
                // keeps the pc that bindImport left.
                context.pc = context.r[31];
                context.inDelaySlot = 0;
                return !context.halted;
            }
        }
    }
    const bool running = interpretIopInstruction(cpu, context);
    queueDeviceEvent();
    cycles += 4;
    ++instructions;
    return running;
}

}  // namespace vexa::iop::detail
