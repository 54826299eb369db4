/*
 * Runs translated guest functions on a small in-memory machine and records what they do.
 * Harness::loadElf fills guest RAM and the symbol list, Harness::call sets up registers, and
 * Harness::run enters the function for ctx.pc until the guest returns or stops. Translated code
 * reaches back through the global functions here, which turn the PS2Runtime pointer into the
 * Harness and update its counters and logs. Control passes between these parts through ctx.pc, so
 * a function that ends early must leave it where execution is to continue.
 */
#include "tests/translator/harness.h"

#include <cstring>
#include <stdexcept>

#include "runtime/guest_abi.h"
#include "tools/translator/elf_reader.h"

namespace tr_harness {
namespace {

// Undoes the cast in Harness::runtime(), so the pointer must have come from there; no PS2Runtime
// object exists behind it.
Harness& of(PS2Runtime* runtime) { return *reinterpret_cast<Harness*>(runtime); }

GuestFunction lookup(uint32_t pc) {
    const int64_t slot = guestFunctionSlot(pc);
    return slot < 0 ? nullptr : guestFunctionTable[slot];
}

// The exception entry as the runtime performs it.
uint32_t enterException(R5900Context* ctx, uint32_t code) {
    // A fault in a delay slot reports the branch, so that a return runs the branch again: with a
    // branch at 0x100010 and a fault at 0x100014, EPC is 0x100010 and BD is set. This must be read
    // before inDelaySlot is cleared below.
    ctx->cop0Epc = ctx->inDelaySlot ? ctx->branchPc : ctx->pc;
    ctx->cop0Cause = (ctx->cop0Cause & ~(cop0::kCauseExcCodeMask | cop0::kCauseBD)) |
                     ((code & 31) << cop0::kCauseExcCodeShift) | (ctx->inDelaySlot ? cop0::kCauseBD : 0);
    ctx->cop0Status |= cop0::kStatusEXL;
    const uint32_t vector = code == 2 ? exc_vector::kTlbRefill : exc_vector::kCommon;
    ctx->pc = (ctx->cop0Status & cop0::kStatusBEV) ? exc_vector::kBootstrap : vector;
    ctx->inDelaySlot = 0;
    return vector;
}

// The masks leave windows of 16 KB and 4 KB, the sizes of the two vectors: 0x70003FFF is still
// scratchpad, 0x70004000 is not.
bool isScratchpad(uint32_t a) { return (a & 0xFFFFC000u) == kScratchpad; }
bool isVu0Data(uint32_t a) { return (a & 0xFFFFF000u) == kVu0Data; }

// Slow path: the scratchpad with its alignment rule; any other address reads 0.
template <typename T>
T slowRead(PS2Runtime* runtime, R5900Context* ctx, uint32_t a) {
    Harness& h = of(runtime);
    // The two logs grow together, so one index describes one access. They are filled before the
    // alignment check, so a faulting access is logged too, and before enterException clears
    // inDelaySlot.
    h.slowAccesses.push_back(a);
    h.slowAccessSlots.push_back(ctx->inDelaySlot ? ctx->branchPc : 0);
    T v{};
    if (isScratchpad(a)) {
        // The alignment rule also keeps the copy inside the scratchpad: a 4-byte read at
        // 0x70003FFC ends exactly at its end, while one at 0x70003FFE raises the exception.
        if (a % sizeof(T) != 0) {
            h.exceptionCodes.push_back(exc_code::kAddressLoad);
            enterException(ctx, exc_code::kAddressLoad);
            return T{};
        }
        std::memcpy(&v, h.scratchpad.data() + (a & 0x3FFF), sizeof(T));
    } else if (isVu0Data(a)) {
        std::memcpy(&v, h.vu0Data.data() + (a & 0xFFF), sizeof(T));
    }
    return v;
}

// The store counterpart of slowRead. A misaligned scratchpad store changes no memory, and a store
// outside both windows is logged and dropped.
template <typename T>
void slowWrite(PS2Runtime* runtime, R5900Context* ctx, uint32_t a, const T& v) {
    Harness& h = of(runtime);
    h.slowAccesses.push_back(a);
    h.slowAccessSlots.push_back(ctx->inDelaySlot ? ctx->branchPc : 0);
    if (isScratchpad(a)) {
        if (a % sizeof(T) != 0) {
            h.exceptionCodes.push_back(exc_code::kAddressStore);
            enterException(ctx, exc_code::kAddressStore);
            return;
        }
        std::memcpy(h.scratchpad.data() + (a & 0x3FFF), &v, sizeof(T));
    } else if (isVu0Data(a)) {
        std::memcpy(h.vu0Data.data() + (a & 0xFFF), &v, sizeof(T));
    }
}

}  // namespace

Harness::Harness() { setRuntimeResetState(ctx); }

std::string guestElf(const std::string& name) { return std::string(GVR_TEST_BINARY_DIR) + "/guest/" + name + ".elf"; }

void Harness::loadElf(const std::string& path) {
    translator::ElfImage image;
    std::string error;
    if (!translator::loadElf(path, image, error)) throw std::runtime_error(error);
    // The mask folds an address into the 32 MB of RAM, so a segment at 0x80100000 lands at offset
    // 0x100000.
    for (const auto& seg : image.segments)
        std::memcpy(ram.data() + (seg.address & 0x1FFFFFF), seg.bytes.data(), seg.bytes.size());
    for (const auto& sym : image.symbols) symbols_.emplace_back(sym.name, sym.value);
}

// The first match wins, so after loading two files a name in both resolves to the earlier one. An
// unknown name throws rather than yielding an address to call.
uint32_t Harness::symbol(const std::string& name) const {
    for (const auto& [n, v] : symbols_)
        if (n == name) return v;
    throw std::runtime_error("no guest symbol " + name);
}

// Only the argument registers, sp, ra and pc are set; other registers, the counters and
// stopRequested carry over from earlier calls. Once a stop was requested, a further call enters
// nothing until the flag is cleared.
uint64_t Harness::call(uint32_t entry, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
    // o32 arguments are words; a register holds a word sign-extended, as 32-bit code leaves it.
    const uint64_t args[] = {a0, a1, a2, a3};
    for (int i = 0; i < 4; ++i) {
        if (wordArguments) setGpr32(ctx, reg::a0 + i, static_cast<uint32_t>(args[i]));
        else ctx.gpr[reg::a0 + i].d[0] = args[i];
    }
    ctx.gpr[reg::sp].d[0] = kStackTop;
    ctx.gpr[reg::ra].d[0] = kReturnAddress;
    ctx.pc = entry;
    run();
    // If the run ended by a stop or a missing function, this is merely what v0 held then;
    // stopRequested and missingPc tell the cases apart.
    return ctx.gpr[reg::v0].d[0];
}

void Harness::run() {
    for (uint64_t n = 0; !stopRequested && ctx.pc != kReturnAddress; ++n) {
        // The limit counts entries from this loop, so it does not catch a guest function that
        // loops without returning here.
        if (n > 50'000'000) throw std::runtime_error("guest run does not end");
        GuestFunction fn = lookup(ctx.pc);
        if (fn == nullptr) {
            missingPc = ctx.pc;
            return;
        }
        ++schedulerCalls;
        try {
            fn(ram.data(), &ctx, runtime());
        } catch (const Transfer&) {
            ++transfers;
        }
    }
}

}  // namespace tr_harness

using tr_harness::of;

thread_local constinit GuestPcRing guestPcRing;

// ---- the runtime entry points, as the harness provides them ----

bool dispatchIndirectBranch(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                            uint32_t sourcePc, uint32_t returnAddr, uint32_t kind, const char*) {
    tr_harness::Harness& h = of(runtime);
    h.dispatches.push_back({target, sourcePc, returnAddr, kind});
    // Set before the lookup, so that a false result leaves pc at the target for the run loop to
    // enter or report.
    ctx->pc = target;
    GuestFunction fn = tr_harness::lookup(target);
    if (fn == nullptr) {
        h.missingPc = target;
        return false;
    }
    // Only calls nest on the host stack. Other branches return false without entering the target,
    // so a chain of jumps does not deepen it here.
    if (kind != branch_kind::DirectCall && kind != branch_kind::IndirectCall) return false;
    fn(rdram, ctx, runtime);
    return detail::nestedCallReturned(runtime, ctx, target, returnAddr);
}

bool detail::nestedCallReturned(PS2Runtime* runtime, R5900Context* ctx, uint32_t entryPc, uint32_t returnAddr) {
    if (of(runtime).stopRequested || ctx->pc == 0) return false;
    // A bound routine such as boundFirst does not touch pc, so pc still at the entry counts as a
    // return and is moved to returnAddr. Any other pc gives false: the callee left for somewhere
    // else.
    if (ctx->pc == entryPc) {
        ctx->pc = returnAddr;
        return true;
    }
    return ctx->pc == returnAddr;
}

bool guestLoopTick(PS2Runtime* runtime, uint32_t cycles) {
    tr_harness::Harness& h = of(runtime);
    // The spread between the lowest and highest frame address shows how far the host stack grew
    // between ticks.
    const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    h.lowestTickFrame = std::min(h.lowestTickFrame, frame);
    h.highestTickFrame = std::max(h.highestTickFrame, frame);
    ++h.ticks;
    h.tickCycles += cycles;
    // With yieldEvery 3, ticks 3, 6 and 9 yield; 0 turns this off and must be tested before the
    // modulo. A pending stop makes each tick yield.
    if (h.stopRequested || (h.yieldEvery != 0 && h.ticks % h.yieldEvery == 0)) {
        ++h.yields;
        return true;
    }
    return false;
}

// The harness grants no budget, so every tick reaches it and is counted one by one.
bool guestCycleRefill(PS2Runtime* runtime, R5900Context* ctx, uint32_t cycles) {
    ctx->cycleGrant = ctx->cycleBudget = 0;
    return guestLoopTick(runtime, cycles);
}
void guestCommitCycles(PS2Runtime*, R5900Context* ctx) { ctx->cycleGrant = ctx->cycleBudget = 0; }

// Reads name their type because it cannot be deduced from a return value; the writes deduce it
// from v.
uint8_t guestRead8(PS2Runtime* r, uint8_t*, R5900Context* c, uint32_t a) { return tr_harness::slowRead<uint8_t>(r, c, a); }
uint16_t guestRead16(PS2Runtime* r, uint8_t*, R5900Context* c, uint32_t a) { return tr_harness::slowRead<uint16_t>(r, c, a); }
uint32_t guestRead32(PS2Runtime* r, uint8_t*, R5900Context* c, uint32_t a) { return tr_harness::slowRead<uint32_t>(r, c, a); }
uint64_t guestRead64(PS2Runtime* r, uint8_t*, R5900Context* c, uint32_t a) { return tr_harness::slowRead<uint64_t>(r, c, a); }
Gpr128 guestRead128(PS2Runtime* r, uint8_t*, R5900Context* c, uint32_t a) { return tr_harness::slowRead<Gpr128>(r, c, a); }
void guestWrite8(PS2Runtime* r, uint8_t*, R5900Context* c, uint32_t a, uint8_t v) { tr_harness::slowWrite(r, c, a, v); }
void guestWrite16(PS2Runtime* r, uint8_t*, R5900Context* c, uint32_t a, uint16_t v) { tr_harness::slowWrite(r, c, a, v); }
void guestWrite32(PS2Runtime* r, uint8_t*, R5900Context* c, uint32_t a, uint32_t v) { tr_harness::slowWrite(r, c, a, v); }
void guestWrite64(PS2Runtime* r, uint8_t*, R5900Context* c, uint32_t a, uint64_t v) { tr_harness::slowWrite(r, c, a, v); }
void guestWrite128(PS2Runtime* r, uint8_t*, R5900Context* c, uint32_t a, const Gpr128& v) { tr_harness::slowWrite(r, c, a, v); }

void raiseGuestException(PS2Runtime* runtime, R5900Context* ctx, uint32_t code) {
    of(runtime).exceptionCodes.push_back(code);
    tr_harness::enterException(ctx, code);
}

// Traps and breaks have their own counters and do not appear in exceptionCodes.
void raiseTrapException(PS2Runtime* runtime, uint8_t*, R5900Context* ctx) {
    ++of(runtime).traps;
    tr_harness::enterException(ctx, exc_code::kTrap);
}

void guestBreak(PS2Runtime* runtime, uint8_t*, R5900Context* ctx) {
    ++of(runtime).breaks;
    tr_harness::enterException(ctx, exc_code::kBreakpoint);
}

void guestSyscall(PS2Runtime* runtime, uint8_t*, R5900Context* ctx, uint32_t number) {
    tr_harness::Harness& h = of(runtime);
    if (ctx->inDelaySlot) throw std::runtime_error("syscall in a delay slot");
    ++h.syscalls;
    h.lastSyscallPc = ctx->pc;
    // A zero number means that the guest passed the call number in v1.
    const uint32_t call = number != 0 ? number : ctx->gpr[reg::v1].w[0];
    if (call == 4) {  // ExitThread: the run ends
        h.stopRequested = true;
        h.exitCode = static_cast<int>(ctx->gpr[reg::a0].w[0]);
        // Throwing leaves any nested calls at once; run counts it as a transfer, then sees
        // stopRequested and ends.
        throw tr_harness::Transfer{};
    }
    if (call == 0x3C) {  // SetupThread(0, 0, ...) of the start-up code keeps the stack it has
        // Rounds sp down to 16 bytes: 0x01EFFFF8 gives 0x01EFFFF0.
        ctx->gpr[reg::v0].d[0] = ctx->gpr[reg::sp].w[0] & ~0xFu;
        ctx->gpr[reg::v0].d[1] = 0;
    }
    // The count covers syscalls of all numbers: with transferEvery 2, a kTransferSyscall that is
    // the third syscall overall returns normally, and one that is the fourth throws.
    if (call == tr_harness::kTransferSyscall && h.transferEvery != 0 && h.syscalls % h.transferEvery == 0)
        throw tr_harness::Transfer{};
}

void guestEretHook(PS2Runtime* runtime, R5900Context* ctx) {
    ++of(runtime).erets;
    ctx->eretClearedWords[0] = ctx->eretClearedWords[1] = 0;
}

void guestVu0CallMicroprogram(PS2Runtime* runtime, uint8_t*, R5900Context*, uint32_t startAddress) {
    ++of(runtime).vu0Calls;
    of(runtime).lastVu0Start = startAddress;
}

void guestVu1CallMicroprogram(PS2Runtime* runtime, uint8_t*, R5900Context*, uint32_t startAddress) {
    of(runtime).lastVu1Start = startAddress;
}

void guestTlbRead(PS2Runtime*, uint8_t*, R5900Context*) {}
void guestTlbWrite(PS2Runtime* runtime, uint8_t*, R5900Context* ctx) {
    ++of(runtime).tlbWrites;
    of(runtime).lastTlbWritePc = ctx->pc;
}
// Shares the counter with guestTlbWrite but leaves lastTlbWritePc alone.
void guestTlbWriteRandom(PS2Runtime* runtime, uint8_t*, R5900Context*) { ++of(runtime).tlbWrites; }
void guestTlbProbe(PS2Runtime*, uint8_t*, R5900Context*) {}

// The bound library routines of the test program.
namespace tr_harness {
// Lives outside Harness, so its value outlasts any one instance.
uint32_t boundFirstEntryPc = 0;
void boundFirst(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    boundFirstEntryPc = ctx->pc;
    ctx->gpr[reg::v0].d[0] = ctx->gpr[reg::a0].d[0] * 2;
    ctx->gpr[reg::v0].d[1] = 0;
}
// exit: the run ends with the code in a0.
void exitHandler(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    // Nothing is thrown here: nestedCallReturned sees the flag and answers false, and run ends at
    // its next check.
    of(runtime).stopRequested = true;
    of(runtime).exitCode = static_cast<int>(ctx->gpr[reg::a0].w[0]);
}
void boundSecond(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->gpr[reg::v0].d[0] = ctx->gpr[reg::a0].d[0] + 1000;
    ctx->gpr[reg::v0].d[1] = 0;
}
}  // namespace tr_harness
