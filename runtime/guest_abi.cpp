// The entry points that generated code calls into the runtime.
#include "runtime/guest_abi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "kernel/ee_scheduler_refill.h"
#include "kernel/ps2_syscalls.h"
#include "runtime/function_table.h"
#include "runtime/guest_abi_impl.h"
#include "runtime/io_registers.h"
#include "runtime/ps2_runtime.h"
#include "vu/vif_dma.h"

// --- indirect branches ---

bool dispatchIndirectBranch(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                            uint32_t target, uint32_t sourcePc, uint32_t returnAddr,
                            uint32_t kind, const char* opName) {
    return dispatchIndirectBranchWith(runtime->scheduler(), runtime, rdram, ctx, target, sourcePc,
                                      returnAddr, kind, opName);
}

namespace detail {
bool nestedCallReturned(PS2Runtime* runtime, R5900Context* ctx, uint32_t entryPc, uint32_t returnAddr) {
    if (runtime->stopRequested.load(std::memory_order_relaxed)) return false;
    const uint32_t pc = ctx->pc;
    if (pc == 0) return false;
    if (pc == entryPc) {
        // A callee that yielded at its own entry (a loop head there, or a nested call whose
        // charge said yield) must be resumed later, not taken as returned.
        if (runtime->guestYieldMark != 0) return false;
        ctx->pc = returnAddr;  // a host override that leaves the pc alone has returned
        return true;
    }
    return pc == returnAddr;
}

bool dispatchWithoutCall(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t target,
                         uint32_t sourcePc, uint32_t returnAddr, uint32_t kind, const char* opName) {
    const bool isCall = kind == branch_kind::DirectCall || kind == branch_kind::IndirectCall;
    if (!isCall && hasGuestFunction(target)) {
        // The scheduler's loop calls the target once every host frame above it has returned.
        runtime->guestYieldMark = 1;
        return false;
    }
    reportMissingBranchTarget(runtime, rdram, ctx, target, sourcePc, kind, opName);
    if (isCall) {
        const uint32_t policy = runtime->missingTargetPolicy;
        if (policy == missing_target_policy::kSkipCall) {
            ctx->pc = returnAddr;
            return true;
        }
        if (policy != missing_target_policy::kContinue) return false;
    }
    ctx->pc = target;
    return false;
}
}  // namespace detail

const char* branchKindName(uint32_t kind) {
    switch (kind) {
        case branch_kind::DirectJump: return "DirectJump";
        case branch_kind::DirectCall: return "DirectCall";
        case branch_kind::IndirectJump: return "IndirectJump";
        case branch_kind::IndirectCall: return "IndirectCall";
        case branch_kind::Return: return "Return";
        default: return "Unknown";
    }
}

void setMissingTargetPolicy(PS2Runtime* runtime, uint32_t policy) {
    runtime->missingTargetPolicy = policy;
}

uint32_t getMissingTargetPolicy(PS2Runtime* runtime) { return runtime->missingTargetPolicy; }

void clearMissingTargetReported(PS2Runtime* runtime) {
    runtime->missingTargetReported.store(false);
}

bool isStopRequested(PS2Runtime* runtime) {
    return runtime->stopRequested.load(std::memory_order_relaxed);
}

namespace {

// Four words at a guest address taken as a plain offset into the first 32 MB (no segment
// folding); a word that does not lie wholly inside counts as 0. True when all four were read.
bool probeFourWords(const uint8_t* rdram, uint32_t address, uint32_t (&words)[4]) {
    bool all = true;
    for (uint32_t i = 0; i < 4; ++i) {
        words[i] = 0;
        const uint64_t at = uint64_t{address} + 4 * i;
        if (rdram != nullptr && at <= 0x1FFFFFCu) {
            std::memcpy(&words[i], rdram + at, 4);
        } else {
            all = false;
        }
    }
    return all;
}

// A record address found in guest memory: probed only when it is from 1 to 0x1FFFFFC.
bool probeRecord(const uint8_t* rdram, uint32_t address, uint32_t (&words)[4]) {
    if (address < 1 || address > 0x1FFFFFCu) {
        for (uint32_t& w : words) w = 0;
        return false;
    }
    return probeFourWords(rdram, address, words);
}

void appendHex(std::string& line, const char* label, uint64_t value) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(value));
    line += label;
    line += digits;
}

void appendWords(std::string& line, const char* readableLabel, bool readable, const char* name,
                 const uint32_t (&words)[4]) {
    line += readableLabel;
    line += readable ? "yes" : "no";
    static const char* const kOffsets[4] = {"0", "4", "8", "c"};
    for (int i = 0; i < 4; ++i) {
        const std::string label = std::string(" ") + name + "[" + kOffsets[i] + "]=0x";
        appendHex(line, label.c_str(), words[i]);
    }
}

std::mutex& missingReportMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void reportMissingBranchTarget(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx,
                               uint32_t target, uint32_t sourcePc, uint32_t kind,
                               const char* opName) {
    const uint32_t policy = runtime->missingTargetPolicy;
    const bool alreadyReported = runtime->missingTargetReported.exchange(true);

    if (!alreadyReported) {
        const auto low = [ctx](int r) { return ctx->gpr[r].w[0]; };
        const uint32_t a0 = low(reg::a0);
        const uint32_t s0 = low(reg::s0);
        uint32_t a0Words[4], s0Words[4], recordWords[4] = {}, vtableWords[4] = {};
        const bool a0Readable = probeFourWords(rdram, a0, a0Words);
        const bool s0Readable = probeFourWords(rdram, s0, s0Words);
        const bool recordReadable = s0Readable && probeRecord(rdram, s0Words[1], recordWords);
        const bool vtableReadable = a0Readable && probeRecord(rdram, a0Words[0], vtableWords);

        std::string line = "[guest-branch:missing-target] kind=";
        line += branchKindName(kind);
        line += " op=";
        line += opName != nullptr ? opName : "<unknown>";
        appendHex(line, " source=0x", sourcePc);
        appendHex(line, " target=0x", target);
        appendHex(line, " pc=0x", ctx->pc);
        appendHex(line, " ra=0x", low(reg::ra));
        appendHex(line, " sp=0x", low(reg::sp));
        appendHex(line, " gp=0x", low(reg::gp));
        appendHex(line, " a0=0x", a0);
        appendHex(line, " a1=0x", low(reg::a1));
        appendHex(line, " a2=0x", low(reg::a2));
        appendHex(line, " a3=0x", low(reg::a3));
        appendHex(line, " s0=0x", s0);
        appendHex(line, " s1=0x", low(reg::s1));
        appendHex(line, " v0=0x", low(reg::v0));
        appendHex(line, " v1=0x", low(reg::v1));
        appendWords(line, " a0Readable=", a0Readable, "a0", a0Words);
        appendWords(line, " s0Readable=", s0Readable, "s0", s0Words);
        appendWords(line, " recordReadable=", recordReadable, "record", recordWords);
        appendWords(line, " vtableReadable=", vtableReadable, "vtbl", vtableWords);
        line += " codeRegion=";
        line += runtime->memory.isCodeAddress(target) ? "yes" : "no";
        appendHex(line, " policy=", policy);
        line += " trace=";
        line += formatPcTrace();
        line += '\n';

        std::lock_guard lock(missingReportMutex());
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

    ctx->pc = target;
    if (policy == missing_target_policy::kStop) {
        runtime->requestStop();
    }
}

// --- memory slow paths ---

namespace {

// Guest memory refuses an address (unaligned, out of range, untranslatable) with a plain
// std::runtime_error; that is the guest's fault and becomes an address error, silently. Any
// other standard exception is a fault of the DMA, VIF or GS code behind the access: it too
// becomes the address error the guest would see, and is logged once per kind with the pc.
void noteInternalFault(const std::exception& error, const R5900Context* ctx, uint32_t address,
                       const char* access) {
    if (typeid(error) == typeid(std::runtime_error)) {
        return;
    }
    static std::mutex mutex;
    static std::set<std::string> seen;
    const std::string kind = typeid(error).name();
    {
        std::lock_guard lock(mutex);
        if (!seen.insert(kind).second) {
            return;
        }
    }
    std::fprintf(stderr,
                 "[gvr] internal fault in guest %s at pc=0x%x address=0x%x: %s (%s); "
                 "further faults of this kind are not shown\n",
                 access, ctx->pc, address, error.what(), kind.c_str());
    std::fflush(stderr);
}

template <class Result, class Access>
Result guestLoad(R5900Context* ctx, uint32_t address, Access&& load) {
    try {
        return load();
    } catch (const std::exception& error) {
        noteInternalFault(error, ctx, address, "load");
        raiseGuestException(nullptr, ctx, exc_code::kAddressLoad);
        return Result{};
    }
}

template <class Access>
void guestStore(R5900Context* ctx, uint32_t address, Access&& store) {
    try {
        store();
    } catch (const std::exception& error) {
        noteInternalFault(error, ctx, address, "store");
        raiseGuestException(nullptr, ctx, exc_code::kAddressStore);
    }
}

void raiseDmacInterrupts(PS2Runtime* runtime, uint8_t* rdram,
                         const std::vector<uint32_t>& channels) {
    for (const uint32_t channel : channels) {
        raiseDmacInterrupt(rdram, runtime, channel);
    }
}

}  // namespace

uint8_t guestRead8(PS2Runtime* runtime, uint8_t*, R5900Context* ctx, uint32_t address) {
    return guestLoad<uint8_t>(ctx, address, [&] { return runtime->memory.read8(address); });
}

uint16_t guestRead16(PS2Runtime* runtime, uint8_t*, R5900Context* ctx, uint32_t address) {
    return guestLoad<uint16_t>(ctx, address, [&] { return runtime->memory.read16(address); });
}

uint32_t guestRead32(PS2Runtime* runtime, uint8_t*, R5900Context* ctx, uint32_t address) {
    return guestLoad<uint32_t>(ctx, address, [&] { return runtime->memory.read32(address); });
}

uint64_t guestRead64(PS2Runtime* runtime, uint8_t*, R5900Context* ctx, uint32_t address) {
    return guestLoad<uint64_t>(ctx, address, [&] { return runtime->memory.read64(address); });
}

Gpr128 guestRead128(PS2Runtime* runtime, uint8_t*, R5900Context* ctx, uint32_t address) {
    return guestLoad<Gpr128>(ctx, address, [&] { return runtime->memory.read128(address); });
}

void guestWrite8(PS2Runtime* runtime, uint8_t*, R5900Context* ctx, uint32_t address,
                 uint8_t value) {
    guestStore(ctx, address, [&] { runtime->memory.write8(address, value); });
}

void guestWrite16(PS2Runtime* runtime, uint8_t*, R5900Context* ctx, uint32_t address,
                  uint16_t value) {
    guestStore(ctx, address, [&] { runtime->memory.write16(address, value); });
}

void guestWrite64(PS2Runtime* runtime, uint8_t*, R5900Context* ctx, uint32_t address,
                  uint64_t value) {
    guestStore(ctx, address, [&] { runtime->memory.write64(address, value); });
}

void guestWrite128(PS2Runtime* runtime, uint8_t*, R5900Context* ctx, uint32_t address,
                   const Gpr128& value) {
    const Gpr128 copy = value;
    guestStore(ctx, address, [&] { runtime->memory.write128(address, copy); });
}

void guestWrite32(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t address,
                  uint32_t value) {
    // A write to a DMA channel register may finish transfers; their interrupts are raised here,
    // in completion order, before the store returns.
    guestStore(ctx, address, [&] {
        runtime->memory.write32(address, value);
        raiseDmacInterrupts(runtime, rdram, runtime->memory.takePendingInterrupts());
    });
}

// --- loop tick and scheduler services ---

bool guestLoopTick(PS2Runtime* runtime, uint32_t cycles) {
    return guestLoopTickWith(runtime->scheduler(), runtime, cycles);
}

// On a cache line of its own start: generated code calls it on every budget that runs out, and
// where the linker happened to put it moved the loop tick's cost by a tenth between builds.
[[gnu::aligned(64)]] bool guestCycleRefill(PS2Runtime* runtime, R5900Context* ctx, uint32_t cycles) {
    // The budget was granted below the next point where a charge does anything but count, so
    // the earlier ticks and this one make one ordinary charge.
    EeScheduler* scheduler = runtime->scheduler();
    if (scheduler == nullptr) [[unlikely]] {
        ctx->cycleGrant = ctx->cycleBudget = 0;
        return false;
    }
    // The runtime's scheduler is built for it, so the step reaches the runtime through the
    // argument.
    return scheduler->refillBudgetOf(runtime, *ctx, cycles);
}

void guestCommitCycles(PS2Runtime* runtime, R5900Context* ctx) {
    const int64_t counted = int64_t{ctx->cycleGrant} - ctx->cycleBudget;
    ctx->cycleGrant = ctx->cycleBudget = 0;
    EeScheduler* scheduler = runtime->scheduler();
    if (scheduler != nullptr && counted > 0) scheduler->addCycles(static_cast<uint32_t>(counted));
}

namespace {
constexpr uint32_t kDPcr = 0x1000E020;  // DMAC priority control
}  // namespace

void kickGifDma(PS2Runtime* runtime, uint8_t* rdram, R5900Context*, uint32_t pcr, uint32_t stat,
                uint32_t tadr, uint32_t chcr) {
    PS2Memory& memory = runtime->memory;
    memory.writeIoRegister(kDPcr, pcr);
    memory.writeIoRegister(io_reg::kDStat, stat);
    memory.writeIoRegister(io_reg::kDmaGif + io_reg::kTadr, tadr);
    if (!tryGifDmaImageFastPath(memory, runtime->gs, tadr, chcr) &&
        !tryGifDmaPackedFastPath(memory, runtime->gs, tadr, chcr)) {
        memory.writeIoRegister(io_reg::kDmaGif + io_reg::kChcr, chcr);
        runPendingDmaTransfers(memory);
    }
    raiseDmacInterrupts(runtime, rdram, memory.takePendingInterrupts());
}

// --- exceptions and CPU instructions ---

void raiseGuestException(PS2Runtime*, R5900Context* ctx, uint32_t excCode) {
    const bool inDelaySlot = ctx->inDelaySlot != 0;
    ctx->cop0Epc = inDelaySlot ? ctx->branchPc : ctx->pc;
    ctx->cop0Cause = (ctx->cop0Cause & 0x7FFFFF83u) |
                     ((excCode & 31u) << cop0::kCauseExcCodeShift) |
                     (inDelaySlot ? cop0::kCauseBD : 0u);
    ctx->cop0Status |= cop0::kStatusEXL;
    if (ctx->cop0Status & cop0::kStatusBEV) {
        ctx->pc = exc_vector::kBootstrap;
    } else if (excCode == exc_code::kTlbLoad) {
        ctx->pc = exc_vector::kTlbRefill;
    } else {
        ctx->pc = exc_vector::kCommon;
    }
    ctx->inDelaySlot = 0;
}

void raiseOverflowException(PS2Runtime* runtime, R5900Context* ctx) {
    raiseGuestException(runtime, ctx, exc_code::kOverflow);
}

void guestBreak(PS2Runtime* runtime, uint8_t*, R5900Context* ctx) {
    raiseGuestException(runtime, ctx, exc_code::kBreakpoint);
}

void raiseTrapException(PS2Runtime* runtime, uint8_t*, R5900Context* ctx) {
    raiseGuestException(runtime, ctx, exc_code::kTrap);
}

void guestSyscall(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx, uint32_t number) {
    if (ctx->inDelaySlot == 1) {
        throw std::runtime_error(
            "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic "
            "basic block model and is structurally unsupported by the emulator.");
    }
    const uint32_t chosen = number != 0 ? number : ctx->gpr[reg::v1].w[0];
    if (!dispatchNumericSyscall(chosen, rdram, ctx, runtime)) {
        logUnimplementedSyscall(rdram, ctx, runtime, number);
    }
}

void guestSyscallV1(PS2Runtime* runtime, uint8_t* rdram, R5900Context* ctx) {
    guestSyscall(runtime, rdram, ctx, 0);
}

void drainPendingInterrupts(PS2Runtime* runtime, uint8_t* rdram) {
    raiseDmacInterrupts(runtime, rdram, runtime->memory.takePendingInterrupts());
}

namespace {

constexpr uint32_t kTlbIndexMask = 63;

// Writes the entry that EntryHi, EntryLo0 and PageMask describe; false when memory refuses.
bool writeTlbEntry(PS2Runtime* runtime, const R5900Context* ctx, uint32_t index) {
    return runtime->memory.tlbWrite(index, ctx->cop0EntryHi & cop0::kEntryHiVpnMask,
                                    (ctx->cop0EntryLo0 >> 6) & 0xFFFFFu,
                                    ctx->cop0PageMask & cop0::kPageMaskBits,
                                    static_cast<uint8_t>((ctx->cop0EntryLo0 >> 1) & 1u));
}

}  // namespace

void guestTlbRead(PS2Runtime* runtime, uint8_t*, R5900Context* ctx) {
    uint32_t vpn = 0, pfn = 0, pageMask = 0;
    uint8_t valid = 0;
    if (!runtime->memory.tlbRead(ctx->cop0Index & kTlbIndexMask, vpn, pfn, pageMask, valid)) {
        raiseGuestException(runtime, ctx, exc_code::kReserved);
        return;
    }
    ctx->cop0EntryHi = (vpn & cop0::kEntryHiVpnMask) | (ctx->cop0EntryHi & 0xFFFu);
    ctx->cop0EntryLo0 = (ctx->cop0EntryLo0 & ~(cop0::kEntryLoValid | cop0::kEntryLoPfnMask)) |
                        ((pfn << 6) & cop0::kEntryLoPfnMask) |
                        (static_cast<uint32_t>(valid & 1u) << 1);
    ctx->cop0PageMask = pageMask & cop0::kPageMaskBits;
}

void guestTlbWrite(PS2Runtime* runtime, uint8_t*, R5900Context* ctx) {
    if (!writeTlbEntry(runtime, ctx, ctx->cop0Index & kTlbIndexMask)) {
        raiseGuestException(runtime, ctx, exc_code::kReserved);
    }
}

void guestTlbWriteRandom(PS2Runtime* runtime, uint8_t*, R5900Context* ctx) {
    const uint32_t entries = kTlbEntries;
    if (entries == 0) {
        raiseGuestException(runtime, ctx, exc_code::kReserved);
        return;
    }
    const uint32_t floor = std::min(ctx->cop0Wired, entries - 1);
    const uint32_t random = ctx->cop0Random % entries;
    const uint32_t index = std::max(random, floor);
    if (!writeTlbEntry(runtime, ctx, index)) {
        raiseGuestException(runtime, ctx, exc_code::kReserved);
        return;
    }
    ctx->cop0Index = (ctx->cop0Index & 0xFFFFFFC0u) | (index & kTlbIndexMask);
    ctx->cop0Random = random > floor ? index - 1 : entries - 1;
}

void guestTlbProbe(PS2Runtime* runtime, uint8_t*, R5900Context* ctx) {
    const int32_t index = runtime->memory.tlbProbe(ctx->cop0EntryHi & cop0::kEntryHiVpnMask);
    if (index < 0) {
        ctx->cop0Index |= cop0::kIndexProbeFailed;
    } else {
        ctx->cop0Index = (ctx->cop0Index & 0x7FFFFFC0u) |
                         (static_cast<uint32_t>(index) & kTlbIndexMask);
    }
}

void guestEretHook(PS2Runtime*, R5900Context* ctx) {
    ctx->eretClearedWords[0] = 0;
    ctx->eretClearedWords[1] = 0;
}

void guestVu1CallMicroprogram(PS2Runtime* runtime, uint8_t*, R5900Context*, uint32_t startAddress) {
    // VU1 micro memory is 16 KB of doubleword instructions; TOP and ITOP stay VIF1's business,
    // so a start from the EE passes 0 for both.
    if (runtime->memory.vu1Start) runtime->memory.vu1Start(startAddress & 0x3FF8u, 0, 0);
}

void guestVu0CallMicroprogram(PS2Runtime* runtime, uint8_t*, R5900Context* ctx,
                              uint32_t startAddress) {
    // Accepted from -8 to 4088 (the start's low three bits cleared) with both VU0 memories
    // present; a refused call clears the flags and runs nothing.
    const int32_t start = static_cast<int32_t>(startAddress & ~7u);
    const bool accepted = start >= -8 && start <= 4088 && runtime->memory.vu0Micro != nullptr &&
                          runtime->memory.vu0Data != nullptr;
    if (ctx == nullptr) return;
    if (accepted) return runVu0Microprogram(runtime, ctx, static_cast<uint32_t>(start) & 0xFFFu);
    ctx->vu0Mac = 0;
    ctx->vu0Clip = 0;
    ctx->vu0ClipCopy = 0;
    ctx->vu0Status = 0;
    ctx->vu0Q = 1.0f;
    ctx->vu0R = Vec4f{1.0f, 1.0f, 1.0f, 1.0f};
    ctx->vpuStat = 0;
    ctx->vu0StatExtra = 0;
}
