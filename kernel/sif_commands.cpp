// SIF command handlers and their delivery, SIF DMA, SIF registers and the IOP heap calls.
#include "kernel/sif_commands.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host.h"
#include "kernel/ps2_syscalls.h"
#include "iop/iop_facade.h"
#include "iop/iop_host_adapter.h"
#include "kernel/sif_rpc.h"
#include "runtime/engine_log.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "storage/guest_paths.h"

namespace {

using sif_rpc::argument;
using sif_rpc::setResult;

// Emulates the EE side of the SIF library: guest calls take their arguments from the context's
// registers, act on process-wide state or on IOP memory through the runtime, and leave their
// result in v0. Handlers stored by sceSifAddCmdHandler are looked up by dispatchSifCommand, which
// copies a packet into a guest block and queues the handler as an invocation. Commands going the
// other way leave through sceSifSendCmd. One non-recursive mutex guards the command state and is
// let go before the scheduler is called. DMA is a plain copy made during the call, with a notice
// to the runtime before and after it.
constexpr uint32_t kSifDmaChannel = 5;
constexpr uint32_t kMaxDmaRecords = 32;
constexpr uint32_t kDmaRecordSize = 16;
constexpr int64_t kMaxTransfer = 0x2000000;
// Packets of 16 to 112 bytes, both ends included, are delivered; the two directions share these
// limits.
constexpr uint64_t kMinPacket = 16;
constexpr uint64_t kMaxPacket = 112;

struct SifCommandHandler {
    uint32_t handler = 0;
    uint32_t data = 0;
};

// sifStateMutex guards the maps and both buffer addresses. It is a plain std::mutex, so a function
// that holds it must not call another one that locks it.
struct SifCommandState {
    std::mutex sifStateMutex;
    std::unordered_map<uint32_t, SifCommandHandler> sifCommandHandlers;
    std::unordered_map<uint32_t, uint32_t> sifRegisters;
    std::unordered_map<uint32_t, uint32_t> sifSoftwareRegisters;
    uint32_t sifCommandBuffer = 0;
    uint32_t sifSysCommandBuffer = 0;
};

SifCommandState& commandState();

// The caller holds the mutex. The three zero entries read the same as absent ones, since getValue
// answers 0 for both; register 4 is the one that starts with another value.
void resetLocked(SifCommandState& state) {
    state.sifCommandHandlers.clear();
    state.sifRegisters.clear();
    state.sifSoftwareRegisters.clear();
    state.sifCommandBuffer = 0;
    state.sifSysCommandBuffer = 0;
    state.sifRegisters[4] = 0x20000;
    state.sifRegisters[0x80000000u] = 0;
    state.sifRegisters[0x80000001u] = 0;
    state.sifRegisters[0x80000002u] = 0;
}

// Builds the state on first use, already reset, and never deletes it, so it stays usable while
// other static objects are destroyed at exit. The initialiser works on s because calling
// commandState() there would re-enter the static's own initialisation.
SifCommandState& commandState() {
    static SifCommandState* state = [] {
        auto* s = new SifCommandState;
        std::lock_guard lock(s->sifStateMutex);
        resetLocked(*s);
        return s;
    }();
    return *state;
}

struct DmaIds {
    std::mutex mutex;
    uint32_t sifDmaNextId = 1;
};

DmaIds& dmaIds() {
    static DmaIds ids;
    return ids;
}

uint32_t oversizedReports = 0;
uint32_t sendCmdLogs = 0;

// The SIF copy rule: scratchpad bytes, or main RAM bytes of addresses with bit 30 clear.
uint8_t* sifByte(uint8_t* rdram, uint32_t address) {
    // Only the 16 KiB from 0x70000000 count as scratchpad; 0x70004000 falls through to the bit 30
    // test and gives null.
    if ((address & 0xFFFFC000u) == 0x70000000u)
        return scratchpadHostPointer ? scratchpadHostPointer + (address - 0x70000000u) : nullptr;
    if (address & 0x40000000u) return nullptr;
    // The mask folds the address into 32 MiB of RAM: 0x20100000 and 0x80100000 both reach offset
    // 0x100000, and 0x02000010 wraps to 0x10.
    return rdram ? rdram + (address & 0x1FFFFFFu) : nullptr;
}

// Goes byte by byte because a range can start in one region and run out of it. Size 0 counts as
// valid. The sum address + i wraps at 32 bits, so the callers first make sure that the range ends
// no higher than 0x100000000.
bool sifRangeValid(uint8_t* rdram, uint32_t address, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i)
        if (!sifByte(rdram, address + i)) return false;
    return true;
}

// direction is 0 for EE to IOP and 1 for IOP to EE; completed is 0 in the notice before the copy
// and 1 in the one after it. runtime must not be null.
void notifyDma(PS2Runtime* runtime, uint8_t* rdram, uint32_t direction, uint32_t completed, uint32_t source,
               uint32_t destination, uint32_t size) {
    SifDmaNotice notice;
    notice.direction = direction;
    notice.completed = completed;
    notice.source = source;
    notice.destination = destination;
    notice.size = size;
    runtime->iopOnSifDma(rdram, notice);
}

uint32_t nextDmaId() {
    DmaIds& ids = dmaIds();
    std::lock_guard lock(ids.mutex);
    // 0 is the failure result of sceSifSetDma, so it is never handed out: after 0xFFFFFFFF the
    // counter wraps to 0 and the next id is 1.
    const uint32_t id = ids.sifDmaNextId == 0 ? 1 : ids.sifDmaNextId;
    ids.sifDmaNextId = id + 1;
    return id;
}

// The old value is fetched before the new one is stored, because the guest gets the old one back,
// or 0 for a number not yet in the map. The caller holds the state mutex.
void setPrevious(std::unordered_map<uint32_t, uint32_t>& map, R5900Context* ctx) {
    const uint32_t number = argument(ctx, reg::a0);
    auto it = map.find(number);
    const uint32_t previous = it == map.end() ? 0 : it->second;
    map[number] = argument(ctx, reg::a1);
    setResult(ctx, static_cast<int32_t>(previous));
}

// The value of the register a0 names, 0 when never set.
void getValue(const std::unordered_map<uint32_t, uint32_t>& map, R5900Context* ctx) {
    auto it = map.find(argument(ctx, reg::a0));
    setResult(ctx, it == map.end() ? 0 : static_cast<int32_t>(it->second));
}

int32_t allocIopHeap(PS2Runtime* runtime, uint32_t size) {
    return runtime ? static_cast<int32_t>(runtime->iopAllocMemory(size, 64)) : 0;
}

// A non-zero answer from the runtime becomes 0 for the guest; a zero answer or a null runtime
// becomes -1.
int32_t freeIopHeap(PS2Runtime* runtime, uint32_t address) {
    return runtime && runtime->iopFreeMemory(address) != 0 ? 0 : -1;
}

}  // namespace

void resetSifCommandState() {
    SifCommandState& state = commandState();
    std::lock_guard lock(state.sifStateMutex);
    resetLocked(state);
}

// Takes no lock, because locking a std::mutex that the same thread already holds is not allowed.
void resetSifCommandStateLocked() { resetLocked(commandState()); }

namespace ps2_stubs {

void sceSifAddCmdHandler(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    SifCommandState& state = commandState();
    std::lock_guard lock(state.sifStateMutex);
    // A second registration of an id replaces the first. A handler address of 0 is stored too, but
    // dispatchSifCommand treats it as no handler.
    state.sifCommandHandlers[argument(ctx, reg::a0)] = {argument(ctx, reg::a1), argument(ctx, reg::a2)};
    setResult(ctx, 0);
}

void sceSifRemoveCmdHandler(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    SifCommandState& state = commandState();
    std::lock_guard lock(state.sifStateMutex);
    state.sifCommandHandlers.erase(argument(ctx, reg::a0));
    setResult(ctx, 0);
}

// Swaps in the address from a0 and answers the one it replaces, which is 0 after a reset.
void sceSifSetCmdBuffer(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    SifCommandState& state = commandState();
    std::lock_guard lock(state.sifStateMutex);
    setResult(ctx, static_cast<int32_t>(state.sifCommandBuffer));
    state.sifCommandBuffer = argument(ctx, reg::a0);
}

void sceSifSetSysCmdBuffer(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    SifCommandState& state = commandState();
    std::lock_guard lock(state.sifStateMutex);
    setResult(ctx, static_cast<int32_t>(state.sifSysCommandBuffer));
    state.sifSysCommandBuffer = argument(ctx, reg::a0);
}

void sceSifGetDataTable(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    SifCommandState& state = commandState();
    std::lock_guard lock(state.sifStateMutex);
    setResult(ctx, static_cast<int32_t>(state.sifCommandBuffer));
}

void sceSifInitCmd(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }

void sceSifExitCmd(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // resetSifCommandState locks the mutex itself, so it must not be held here. Both register maps
    // go back to their starting values along with the handlers.
    resetSifCommandState();
    setResult(ctx, 0);
}

// Works in two passes: the whole list is checked before anything is copied, so a bad third record
// also stops the first two. Success answers a non-zero id, failure 0.
void sceSifSetDma(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t records = argument(ctx, reg::a0);
    const uint32_t count = argument(ctx, reg::a1);
    // count is unsigned, so a negative guest value turns into a huge one and is refused by the
    // upper bound.
    if (records == 0 || count < 1 || count > kMaxDmaRecords) {
        setResult(ctx, 0);
        return;
    }
    auto fail = [&] { setResult(ctx, 0); };
    if (!rdram) return fail();

    struct Transfer {
        uint32_t source, destination, size;
    };
    std::vector<Transfer> kept;
    for (uint32_t i = 0; i < count; ++i) {
        // The source is at offset 0 of a record, the destination at 4 and the size at 8; the word
        // at 12 is not read. With the list at 0x100000 the third record starts at 0x100020.
        const uint8_t* record = ps2RangeToHostPtr(rdram, records + kDmaRecordSize * i, kDmaRecordSize);
        if (!record) return fail();
        uint32_t source, destination;
        int32_t size;
        std::memcpy(&source, record, 4);
        std::memcpy(&destination, record + 4, 4);
        std::memcpy(&size, record + 8, 4);
        // An empty record is passed over without a look at its addresses. A list of nothing but
        // empty records still succeeds and gets an id.
        if (size <= 0) continue;
        if (!runtime) return fail();
        if (size > kMaxTransfer) return fail();
        // The 64-bit sum keeps the byte walk that follows from wrapping: 0xFFFFFFF0 plus 0x20
        // gives 0x100000010 and is refused.
        if (uint64_t{source} + static_cast<uint32_t>(size) > 0x100000000ull) return fail();
        if (!sifRangeValid(rdram, source, static_cast<uint32_t>(size))) return fail();
        if (!runtime->iopRangeValid(destination, static_cast<uint32_t>(size))) return fail();
        kept.push_back({source, destination, static_cast<uint32_t>(size)});
    }
    for (const Transfer& t : kept) {
        notifyDma(runtime, rdram, 0, 0, t.source, t.destination, t.size);
        // writeIop takes one contiguous host block, while the guest bytes are looked up singly and
        // may wrap around the end of RAM, so they are gathered here first.
        std::vector<uint8_t> buffer(t.size);
        for (uint32_t i = 0; i < t.size; ++i) {
            const uint8_t* p = sifByte(rdram, t.source + i);
            if (!p) return fail();
            buffer[i] = *p;
        }
        if (!runtime->writeIop(t.destination, buffer.data(), t.size)) return fail();
        notifyDma(runtime, rdram, 0, 1, t.source, t.destination, t.size);
    }
    // One interrupt covers the whole list and comes after the last copy. runtime can only be null
    // here when no record was kept.
    if (runtime) raiseDmacInterrupt(rdram, runtime, kSifDmaChannel);
    setResult(ctx, static_cast<int32_t>(nextDmaId()));
}

void isceSifSetDma(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceSifSetDma(rdram, ctx, runtime); }

void sceSifSetDChain(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void isceSifSetDChain(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
// sceSifSetDma finishes its copies before it returns, so there is no pending transfer to look up
// and the answer does not depend on the id.
void sceSifDmaStat(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, -1); }

// Copies a3 bytes from IOP address a1 to EE address a2. A size of 0 or less is a success with
// nothing done; a refused transfer answers -1.
void sceSifGetOtherData(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t record = argument(ctx, reg::a0);
    const uint32_t source = argument(ctx, reg::a1);
    const uint32_t destination = argument(ctx, reg::a2);
    const int32_t size = static_cast<int32_t>(argument(ctx, reg::a3));
    if (size <= 0) {
        setResult(ctx, 0);
        return;
    }
    if (size > kMaxTransfer) {
        if (oversizedReports < 32) {
            ++oversizedReports;
            std::fprintf(stderr, "sceSifGetOtherData rejected oversized transfer size=0x%x\n",
                         static_cast<uint32_t>(size));
        }
        setResult(ctx, -1);
        return;
    }
    if (!runtime) {
        setResult(ctx, -1);
        return;
    }
    const uint32_t n = static_cast<uint32_t>(size);
    notifyDma(runtime, rdram, 1, 0, source, destination, n);
    // The 64-bit sum has to come before sifRangeValid, whose addresses would otherwise wrap past
    // the top of the address space.
    if (!runtime->iopRangeValid(source, n) || !rdram || uint64_t{destination} + n > 0x100000000ull ||
        !sifRangeValid(rdram, destination, n)) {
        setResult(ctx, -1);
        return;
    }
    // Reading into a host buffer first means that a failed IOP read leaves the guest's destination
    // untouched.
    std::vector<uint8_t> buffer(n);
    if (!runtime->readIop(source, buffer.data(), n)) {
        setResult(ctx, -1);
        return;
    }
    // sifByte is used without a null check because sifRangeValid has just accepted each of these
    // bytes.
    for (uint32_t i = 0; i < n; ++i) *sifByte(rdram, destination + i) = buffer[i];
    // The record gets the source, destination and size only if those three words are reachable; if
    // they are not, the copy still counts as a success.
    if (ps2RangeToHostPtr(rdram, record + 16, 12)) {
        sif_rpc::writeGuestWord(rdram, record + 16, source);
        sif_rpc::writeGuestWord(rdram, record + 20, destination);
        sif_rpc::writeGuestWord(rdram, record + 24, n);
    }
    notifyDma(runtime, rdram, 1, 1, source, destination, n);
    setResult(ctx, 0);
}

void sceSifSetReg(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    SifCommandState& state = commandState();
    std::lock_guard lock(state.sifStateMutex);
    setPrevious(state.sifRegisters, ctx);
}

void sceSifGetReg(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    SifCommandState& state = commandState();
    std::lock_guard lock(state.sifStateMutex);
    getValue(state.sifRegisters, ctx);
}

// Software registers have a map of their own, so number 4 here and number 4 in sceSifSetReg hold
// separate values.
void sceSifSetSreg(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    SifCommandState& state = commandState();
    std::lock_guard lock(state.sifStateMutex);
    setPrevious(state.sifSoftwareRegisters, ctx);
}

void sceSifGetSreg(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    SifCommandState& state = commandState();
    std::lock_guard lock(state.sifStateMutex);
    getValue(state.sifSoftwareRegisters, ctx);
}

void sceSifAllocIopHeap(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setResult(ctx, allocIopHeap(runtime, argument(ctx, reg::a0)));
}

// The size comes from a1 here, not from a0 as in sceSifAllocIopHeap.
void sceSifAllocSysMemory(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setResult(ctx, allocIopHeap(runtime, argument(ctx, reg::a1)));
}

void sceSifFreeIopHeap(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setResult(ctx, freeIopHeap(runtime, argument(ctx, reg::a0)));
}

void sceSifFreeSysMemory(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setResult(ctx, freeIopHeap(runtime, argument(ctx, reg::a0)));
}

// Answers 1 even without a runtime, when there is nothing to reset.
void sceSifResetIop(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime) runtime->iopReset();
    setResult(ctx, 1);
}

void sceSifRebootIop(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    sceSifResetIop(rdram, ctx, runtime);
}

void sceSifSyncIop(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceSifIsAliveIop(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceSifGetIopAddr(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, static_cast<int32_t>(argument(ctx, reg::a0)));
}
void sceSifSetIopAddr(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, static_cast<int32_t>(argument(ctx, reg::a1)));
}
void sceSifInitIopHeap(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceSifLoadIopHeap(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceSifLoadFileReset(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceSifExecRequest(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceSifGetNextRequest(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceSifRpcLoop(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceSifWriteBackDCache(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceSifExitRpc(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceSifStopDma(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }

// From here on the library names forward to the ps2_syscalls versions with the same arguments, so
// both names share one implementation and one state.
void sceSifInitRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifInitRpc(rdram, ctx, runtime);
}
void sceSifBindRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifBindRpc(rdram, ctx, runtime);
}
void sceSifCheckStatRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifCheckStatRpc(rdram, ctx, runtime);
}
void sceSifRegisterRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifRegisterRpc(rdram, ctx, runtime);
}
void sceSifRemoveRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifRemoveRpc(rdram, ctx, runtime);
}
void sceSifRemoveRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifRemoveRpcQueue(rdram, ctx, runtime);
}
void sceSifSetRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2_syscalls::SifSetRpcQueue(rdram, ctx, runtime);
}

// Until the queueing succeeds this function owns the guest block and frees it on each failing
// path; afterwards the completion owns it. A true result means queued, not that the handler has
// already run.
bool dispatchSifCommand(uint8_t* rdram, PS2Runtime* runtime, uint32_t commandId, const uint8_t* packet,
                        uint64_t packetSize) {
    if (packetSize < kMinPacket || packetSize > kMaxPacket || !packet || !runtime || !rdram) return false;
    SifCommandHandler handler;
    {
        SifCommandState& state = commandState();
        std::lock_guard lock(state.sifStateMutex);
        auto it = state.sifCommandHandlers.find(commandId);
        if (it == state.sifCommandHandlers.end() || it->second.handler == 0) return false;
        // The entry is copied so that the mutex can be released before the host and scheduler
        // calls, and a later removal of the handler does not affect this delivery.
        handler = it->second;
    }
    if (!kernel_host::isGuestFunction(runtime, handler.handler)) return false;
    const uint32_t size = static_cast<uint32_t>(packetSize);
    const uint32_t block = kernel_host::guestMalloc(runtime, size, 16);
    if (block == 0) return false;
    uint8_t* first = ps2RangeToHostPtr(rdram, block, 1);
    uint8_t* last = ps2RangeToHostPtr(rdram, block + size - 1, 1);
    // memcpy needs one unbroken host range. For a 64-byte packet the last byte must lie exactly 63
    // bytes after the first; otherwise the block is given back.
    if (!first || !last || last - first != static_cast<ptrdiff_t>(size - 1)) {
        kernel_host::guestFree(runtime, block);
        return false;
    }
    std::memcpy(first, packet, size);

    GuestInvocation invocation;
    invocation.kind = ee_invocation::kSifCommandHandler;
    invocation.sequence = 0;
    invocation.key = commandId;
    invocation.context = kernel_host::mainContext(runtime);
    invocation.context.pc = handler.handler;
    // Addresses go into the 64-bit registers sign-extended from 32 bits, so 0x80100000 becomes
    // 0xFFFFFFFF80100000.
    invocation.context.gpr[reg::a0].sd[0] = static_cast<int32_t>(block);
    invocation.context.gpr[reg::a1].sd[0] = static_cast<int32_t>(handler.data);
    invocation.context.gpr[reg::a2].sd[0] = 0;
    invocation.context.gpr[reg::a3].sd[0] = 0;
    invocation.context.gpr[reg::sp].sd[0] = 0;
    invocation.context.gpr[reg::ra].sd[0] = 0;
    // Captures by value, since it runs after this function has returned.
    invocation.completion = [runtime, block](const R5900Context&, R5900Context&) {
        kernel_host::guestFree(runtime, block);
    };
    try {
        kernel_host::scheduler(runtime).queueInvocation(std::move(invocation));
    } catch (...) {
        kernel_host::guestFree(runtime, block);
        return false;
    }
    return true;
}

}  // namespace ps2_stubs

namespace ps2_syscalls {

// Besides the packet, a caller can have extra data copied: the source is in a3, the destination at
// sp+16 and the size at sp+20. That copy is made before the packet is delivered, so a receiver
// finds the data in place.
void sceSifSendCmd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t sp = argument(ctx, reg::sp);
    const uint32_t source = argument(ctx, reg::a3);
    const uint32_t destination = sif_rpc::guestWordOrZero(rdram, sp + 16);
    uint32_t size = 0;
    const bool sizeRead = sif_rpc::readGuestWord(rdram, sp + 20, size);
    // An unreachable stack word counts as 0 or as not read, and either one skips the copy without
    // failing the call.
    if (rdram && source != 0 && destination != 0 && sizeRead && size != 0)
        sif_rpc::clampSifRpcCopy(rdram, destination, source, size);
    // Only the first five calls of the process are logged.
    if (sendCmdLogs < 5) {
        ++sendCmdLogs;
        char line[160];
        std::snprintf(line, sizeof line, "[sceSifSendCmd] cid=0x%x packet=0x%x psize=0x%x extra=0x%x\n",
                      argument(ctx, reg::a0), argument(ctx, reg::a1), argument(ctx, reg::a2), destination);
        std::fputs(line, stdout);
        engineLogAppend(line);
    }
    // The packet reaches the handler an IOP module added for the command id, if any.
    const uint32_t packetSize = argument(ctx, reg::a2);
    // Stays null for a packet of the wrong size or one outside guest memory; the command is then
    // not delivered, yet the guest still gets 1.
    const uint8_t* packet =
        rdram && packetSize >= kMinPacket && packetSize <= kMaxPacket
            ? ps2RangeToHostPtr(rdram, argument(ctx, reg::a1), packetSize)
            : nullptr;
    if (runtime && runtime->iop && runtime->iopHost && packet) {
        // The guard ties the IOP host to this context and memory for the length of the delivery
        // and ends with the block.
        IopHostEeGuard guard(*runtime->iopHost, ctx, rdram);
        runtime->iop->deliverSifCommand(argument(ctx, reg::a0), packet, packetSize);
    }
    // The library answers 1 for a queued command (0 is its failure value).
    setResult(ctx, 1);
}

}  // namespace ps2_syscalls
