// SIF RPC client: initialisation, binding, EE-side servers, queues, the call and its completion.
#include "kernel/sif_rpc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host.h"
#include "kernel/module_calls.h"
#include "runtime/engine_log.h"
#include "runtime/ps2_runtime.h"
#include "storage/guest_paths.h"

namespace sif_rpc {

namespace {

// Runs SIF RPC for the guest. Servers and clients are blocks in guest memory, paired by sid
// through tables in SifRpcState: SifBindRpc gives a client a registered server or a proxy for one
// on the IOP side, and SifRegisterRpc updates clients bound earlier. SifCallRpc settles its
// arguments, offers the call to the runtime, runs a guest server function if one applies and ends
// in completeSifRpcCall, which delivers the reply and runs the end function. Nested guest code
// does not return to its C++ caller, so the rest of a call travels in completions holding copies
// of its state.
constexpr uint32_t kChainLimit = 1024;
// One copy or zero fill moves at most 1 MiB; larger requests are cut to that, not refused.
constexpr uint64_t kCopyLimit = 0x100000;
constexpr uint32_t kMaxPlausibleSize = 0x2000000;
constexpr uint32_t kLastSemaphoreId = 65535;
constexpr uint64_t kFnvOffset = 0x14650fb0739d0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

uint32_t copyClampMessages = 0;
uint32_t zeroClampMessages = 0;

// Recursive, so that a SifCallRpc entered again on the same host thread does not block on itself,
// while other threads wait.
std::recursive_mutex& callLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Remembers which kinds of unhandled call were already seen. It has its own mutex, so building and
// checking keys does not hold up the RPC state.
struct UnhandledTraceKeys {
    std::mutex mutex;
    std::unordered_set<uint64_t> keys;
};

UnhandledTraceKeys& unhandledTraceKeys() {
    static UnhandledTraceKeys keys;
    return keys;
}

EeScheduler* schedulerOf(PS2Runtime* runtime) { return runtime ? runtime->scheduler() : nullptr; }

int32_t runningThreadId(PS2Runtime* runtime) {
    EeScheduler* scheduler = schedulerOf(runtime);
    return scheduler ? scheduler->currentThreadId() : 0;
}

bool isGuestCode(PS2Runtime* runtime, uint32_t address) {
    return runtime && address != 0 && kernel_host::isGuestFunction(runtime, address);
}

// Ids outside 1 to 65535 are ignored without an error. SifCallRpc may offer the end parameter as
// an id, and that can just as well be a pointer: 0x00123450 is above the limit and signals
// nothing.
void signalSemaphore(PS2Runtime* runtime, int32_t id) {
    EeScheduler* scheduler = schedulerOf(runtime);
    if (scheduler && id >= 1 && id <= static_cast<int32_t>(kLastSemaphoreId)) scheduler->signalSema(id, true);
}

// Fills in who made the call: pc, return address and thread. A null context or a missing scheduler
// leaves zeros, so the callers need no checks of their own.
RpcHistoryEntry entryFor(const char* operation, const R5900Context* ctx, PS2Runtime* runtime) {
    RpcHistoryEntry entry;
    entry.operation = operation;
    entry.pc = ctx ? ctx->pc : 0;
    entry.ra = ctx ? argument(ctx, reg::ra) : 0;
    entry.threadId = runningThreadId(runtime);
    return entry;
}

// A call refused for a block it cannot reach: recorded with its flags, and -1 to the caller.
void refuseCall(R5900Context* ctx, RpcHistoryEntry& entry, uint32_t flags) {
    entry.flags = flags;
    entry.result = -1;
    appendRpcHistory(entry);
    setResult(ctx, -1);
}

// The caller holds the state lock.
void appendRpcHistoryLocked(SifRpcState& state, RpcHistoryEntry& entry) {
    // Sequence numbers start at 1 and pick the slot by remainder, so once the ring is full the
    // oldest entry is overwritten. historyCounter holds the number of the newest entry.
    entry.sequence = state.historyCounter + 1;
    state.history[entry.sequence % kHistorySize] = entry;
    state.historyCounter = entry.sequence;
}

// Links item at the end of the guest list starting at first (each block of blockSize bytes
// holds its successor at linkOffset); stops at item itself, an unreachable block or the
// chain limit.
void appendToChain(uint8_t* rdram, uint32_t first, uint32_t item, uint32_t linkOffset, uint32_t blockSize) {
    uint32_t current = first;
    for (uint32_t steps = 0; steps < kChainLimit; ++steps) {
        // Meeting item itself means it is already linked; going on would make it its own successor
        // and close the list into a loop.
        if (current == item || !guestAddressable(rdram, current, blockSize)) break;
        const uint32_t link = guestWordOrZero(rdram, current + linkOffset);
        if (link == 0) {
            writeGuestWord(rdram, current + linkOffset, item);
            break;
        }
        current = link;
    }
}

// The address of the link word in the guest list from first that points at item; 0 when the
// list ends, reaches an unreachable block or the chain limit first.
uint32_t linkWordTo(uint8_t* rdram, uint32_t first, uint32_t item, uint32_t linkOffset, uint32_t blockSize) {
    // Only links inside blocks are looked at, never whether first itself is the item, so callers
    // compare the head before they come here.
    uint32_t current = first;
    for (uint32_t steps = 0; steps < kChainLimit && current != 0; ++steps) {
        if (!guestAddressable(rdram, current, blockSize)) break;
        const uint32_t link = guestWordOrZero(rdram, current + linkOffset);
        // The address of the link word is returned, not that of the block, so the caller can
        // unlink with a single write.
        if (link == item) return current + linkOffset;
        current = link;
    }
    return 0;
}

// The mask drops the segment bits, so a ring block is recognised through its 0x80000000 address as
// well.
bool inServerRing(uint32_t block) {
    const uint32_t physical = block & 0x1FFFFFFFu;
    return physical >= kServerRingBase && physical < kServerRingBase + kServerBlockSize * kServerBlockCount;
}

// A proxy block is only good while its ring slot is its own: after 512 further uses of the ring
// the slot belongs to someone else, and a slot that no longer holds the sid was written over.
// The caller holds the state lock.
bool proxyStillHolds(const SifRpcState& state, uint8_t* rdram, const RpcServerEntry& entry) {
    // A server block registered by the guest lives in the guest's own memory and does not age with
    // the ring.
    if (!entry.proxy) return true;
    // Unsigned subtraction keeps the age right when the counter wraps. A proxy made as use 5
    // stores ringUse 6; use 517 takes the same slot and moves serverIndex to 518, and 518 - 6 =
    // 512 marks the proxy stale.
    if (state.serverIndex - entry.ringUse >= kServerBlockCount) return false;
    uint32_t sid = 0;
    return readGuestWord(rdram, entry.block, sid) && sid == entry.sid && inServerRing(entry.block);
}

// A fresh proxy server block for a sid served on the IOP side, registered in servers.
uint32_t makeProxyServer(uint8_t* rdram, uint32_t sid) {
    // Takes the state lock itself; both callers have released it by then. Without guest memory the
    // result is 0, which stands for no server.
    if (!rdram) return 0;
    SifRpcState& state = sifRpcState();
    std::lock_guard lock(state.mutex);
    const uint32_t index = state.serverIndex++;
    const uint32_t block = kServerRingBase + kServerBlockSize * (index % kServerBlockCount);
    std::memset(rdram + block, 0, kServerBlockSize);
    writeGuestWord(rdram, block + server_block::kSid, sid);
    // ringUse is the counter's value just after this use, so a new proxy has age 0. An older entry
    // for the sid is replaced.
    state.servers[sid] = RpcServerEntry{sid, block, true, index + 1};
    return block;
}

// The block registered for a sid, 0 when none; a stale proxy entry is dropped.
uint32_t registeredServerLocked(SifRpcState& state, uint8_t* rdram, uint32_t sid) {
    auto it = state.servers.find(sid);
    if (it == state.servers.end()) return 0;
    if (!proxyStillHolds(state, rdram, it->second)) {
        // Dropping the entry and answering 0 lets SifBindRpc make a new proxy instead of handing
        // out a slot that now serves another sid.
        state.servers.erase(it);
        return 0;
    }
    return it->second.block;
}

// Accepts physical addresses from 64 KiB up to the end of the 32 MiB of RAM, whatever the segment:
// 0x80123456 passes as 0x123456, while 0x40 fails. It only judges whether a value looks like a
// pointer.
bool ramTest(uint32_t address) {
    const uint32_t physical = address & 0x1FFFFFFFu;
    return physical >= 0x10000 && physical < 0x2000000;
}

// The five call arguments that follow the send buffer. SifCallRpc fills one of these from the
// registers and one from the stack and has to tell which is real. The member order matters, as
// both are brace-initialised by position.
struct TrailingArguments {
    uint32_t sendSize = 0;
    uint32_t receiveBuffer = 0;
    uint32_t receiveSize = 0;
    uint32_t endFunction = 0;
    uint32_t endParameter = 0;

    // Zero is accepted for both addresses because a receive buffer and an end function are
    // optional. endParameter is not tested, since it can hold anything.
    bool plausible() const {
        return sendSize <= kMaxPlausibleSize && receiveSize <= kMaxPlausibleSize &&
               (receiveBuffer == 0 || ramTest(receiveBuffer)) && (endFunction == 0 || ramTest(endFunction));
    }
};

// What the completion of one call carries from the call.
struct CallState {
    IopRpcReply result;
    // Used as the reply address when a guest function returns 0 in v0.
    uint32_t fallbackReply = 0;
    uint32_t receiveBuffer = 0;
    uint32_t receiveSize = 0;
    // A borrowed pointer, like runtime; both must stay valid until the completion has run, because
    // completions keep copies of this struct.
    uint8_t* rdram = nullptr;
    uint32_t sendBuffer = 0;
    uint32_t sendSize = 0;
    uint32_t client = 0;
    PS2Runtime* runtime = nullptr;
    uint32_t server = 0;
    uint32_t sid = 0;
    uint32_t rpcNumber = 0;
    uint32_t mode = 0;
    uint32_t endFunction = 0;
    uint32_t endParameter = 0;
    // The id signalled when the call is done. It may be out of range, in which case
    // signalSemaphore does nothing.
    int32_t semaphore = 0;
    bool guestFunctionRun = false;
};

// The call's arguments in a history entry.
void describeCall(RpcHistoryEntry& entry, const CallState& call) {
    entry.sid = call.sid;
    entry.rpcNumber = call.rpcNumber;
    entry.client = call.client;
    entry.sendBuffer = call.sendBuffer;
    entry.sendSize = call.sendSize;
    entry.receiveBuffer = call.receiveBuffer;
    entry.receiveSize = call.receiveSize;
    entry.mode = call.mode;
    entry.endFunction = call.endFunction;
    entry.endParameter = call.endParameter;
}

// A call together with how it ended, copied into the end function's completion so that the trace
// can be written after that function has finished.
struct CallRecord {
    CallState call;
    uint32_t replyUsed = 0;
    bool handled = false;
    bool fallbackCopy = false;
    bool fallbackZero = false;
};

// Takes at most 16 bytes, so out needs that much room, and stops at the first unreachable one. The
// return value tells how many bytes of out are filled.
uint32_t captureBytes(uint8_t* rdram, uint32_t address, uint32_t size, uint8_t* out) {
    if (address == 0 || size == 0) return 0;
    const uint32_t n = std::min<uint32_t>(16, size);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = ps2RangeToHostPtr(rdram, address + i, 1);
        if (!p) return i;
        out[i] = *p;
    }
    return n;
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// Runs at the end of handled calls too: it clears the client's busy flag and writes the history
// entry, and only the printed line is kept for unhandled calls. After a guest end function it runs
// last, so SifCheckStatRpc reports busy until that function is done.
void traceUnhandledRpc(const CallRecord& record, const R5900Context& resumed, bool endFunctionFlag) {
    const CallState& call = record.call;
    SifRpcState& state = sifRpcState();
    {
        std::lock_guard lock(state.mutex);
        state.clients[call.client].busy = false;
    }
    RpcHistoryEntry entry = entryFor("CallRpc", &resumed, call.runtime);
    describeCall(entry, call);
    entry.server = call.server;
    entry.resultPointer = record.replyUsed;
    entry.semaphore = static_cast<uint32_t>(call.semaphore);
    entry.flags = (call.mode & 1u) ? history_flag::kNoWait : 0u;
    if (call.result.handled) entry.flags |= history_flag::kHle;
    if (endFunctionFlag) entry.flags |= history_flag::kCallback;
    if (call.guestFunctionRun) entry.flags |= history_flag::kServer;
    if (!record.handled) entry.flags |= history_flag::kUnhandled;
    if (record.fallbackCopy) entry.flags |= history_flag::kFallbackCopy;
    if (record.fallbackZero) entry.flags |= history_flag::kFallbackZero;
    // The bytes are taken after the reply was delivered, so the receive capture shows what the
    // guest ends up with.
    entry.sendCaptured = captureBytes(call.rdram, call.sendBuffer, call.sendSize, entry.sendBytes);
    entry.receiveCaptured = captureBytes(call.rdram, call.receiveBuffer, call.receiveSize, entry.receiveBytes);

    if (!record.handled) {
        // The key mixes sid, function number and both sizes but no addresses, so repeats of one
        // kind of call from different buffers count as the same.
        uint64_t key = kFnvOffset;
        for (uint32_t value : {call.sid, call.rpcNumber, call.sendSize, call.receiveSize})
            key = (key ^ value) * kFnvPrime;
        bool print = false;
        {
            UnhandledTraceKeys& traced = unhandledTraceKeys();
            std::lock_guard lock(traced.mutex);
            // insert tells whether the key is new, which prints each kind once. The size is read
            // after the insertion, so the 128th kind is still printed and the 129th is not.
            print = traced.keys.insert(key).second && traced.keys.size() <= 128;
        }
        if (print) {
            std::string line = "[IOP/RPC trace:unhandled] sid=0x" + hex(call.sid) + " rpc=0x" + hex(call.rpcNumber) +
                               " pc=0x" + hex(entry.pc) + " ra=0x" + hex(entry.ra) + " send=0x" +
                               hex(call.sendBuffer) + "/" + std::to_string(call.sendSize) + " recv=0x" +
                               hex(call.receiveBuffer) + "/" + std::to_string(call.receiveSize) + " sendBytes=[";
            for (uint32_t i = 0; i < entry.sendCaptured; ++i) {
                char byte[4];
                std::snprintf(byte, sizeof byte, "%02X", entry.sendBytes[i]);
                if (i) line += ' ';
                line += byte;
            }
            line += "] loadedModules=[";
            const std::vector<std::string> modules = loadedSifModuleNames(6);
            for (size_t i = 0; i < modules.size(); ++i) line += (i ? "; " : "") + modules[i];
            line += "]\n";
            std::fputs(line.c_str(), stderr);
        }
    }
    appendRpcHistory(entry);
}

// Starts guest code on top of the current call and does not come back. Whatever remains to be done
// must be in completion, and a lambda passed here has to capture by value because the caller's
// frame is gone when it runs.
[[noreturn]] void runNested(PS2Runtime* runtime, const R5900Context& base, uint32_t pc, const uint32_t (&args)[4],
                            GuestInvocation::Completion completion, uint32_t key) {
    EeScheduler& scheduler = kernel_host::scheduler(runtime);
    GuestInvocation invocation;
    invocation.kind = ee_invocation::kRpcCallback;
    invocation.key = key;
    invocation.context = base;
    invocation.context.pc = pc;
    for (int i = 0; i < 4; ++i) {
        // The cast sign-extends each argument into the 64-bit register, the form in which 32-bit
        // values are kept there.
        invocation.context.gpr[reg::a0 + i].sd[0] = static_cast<int32_t>(args[i]);
    }
    // The nested code gets a stack of its own, so it does not write over the frame that base's
    // stack pointer belongs to.
    invocation.context.gpr[reg::sp].sd[0] = static_cast<int32_t>(scheduler.acquireInvocationStack());
    invocation.context.gpr[reg::ra].sd[0] = 0;
    invocation.completion = std::move(completion);
    scheduler.runGuestInvocation(invocation);
}

// finished is the context of a guest function that has ended, or null if none ran. resumed is the
// caller's context, which receives the result. The steps are reply data, result, end function,
// trace.
void completeSifRpcCall(CallState call, const R5900Context* finished, R5900Context& resumed) {
    CallRecord record;
    // A guest function that ran counts as handled and its v0 is the reply address; if that is 0,
    // the fallback address from the call is used.
    if (finished) {
        record.handled = true;
        record.replyUsed = finished->gpr[reg::v0].w[0];
        if (record.replyUsed == 0) record.replyUsed = call.fallbackReply;
    } else {
        record.handled = call.result.handled;
        record.replyUsed = call.result.replyAddress;
    }
    if (call.receiveBuffer != 0 && call.receiveSize != 0) {
        // A reply that already lies in the receive buffer, or has address 0, needs no copy. The
        // copy length is the receive size, since the reply carries no length of its own here.
        if (record.handled && record.replyUsed != 0 && record.replyUsed != call.receiveBuffer) {
            clampSifRpcCopy(call.rdram, call.receiveBuffer, record.replyUsed, call.receiveSize);
        } else if (!record.handled && call.sendBuffer != 0 && call.sendBuffer != call.receiveBuffer &&
                   call.sendSize != 0) {
            // An unhandled call gets its own send data echoed back, cut to the shorter buffer:
            // with 8 bytes sent and 64 expected, 8 are written.
            clampSifRpcCopy(call.rdram, call.receiveBuffer, call.sendBuffer,
                            std::min(call.receiveSize, call.sendSize));
            record.fallbackCopy = true;
        } else if (!record.handled) {
            // With no separate send data to echo, the receive buffer is zeroed up to the 1 MiB
            // limit, so the guest does not read leftovers as a reply.
            const uint64_t n = std::min<uint64_t>(call.receiveSize, kCopyLimit);
            if (call.receiveSize > kCopyLimit && zeroClampMessages < 8) {
                ++zeroClampMessages;
                std::fprintf(stderr, "[SifCallRpc] clamping zero size from %u to %llu bytes (dst=0x%x)\n",
                             call.receiveSize, static_cast<unsigned long long>(kCopyLimit), call.receiveBuffer);
            }
            for (uint64_t i = 0; i < n; ++i) {
                uint8_t* p = ps2RangeToHostPtr(call.rdram, call.receiveBuffer + static_cast<uint32_t>(i), 1);
                if (!p) break;
                *p = 0;
            }
            record.fallbackZero = true;
        }
    }
    // Must come before the end function is started, because runNested does not return and resumed
    // would be left without its result.
    setResult(&resumed, 0);
    record.call = call;

    // The reply can veto the end function by setting skipEndFunction to 1.
    if (call.endFunction != 0 && call.result.skipEndFunction != 1) {
        // Some callers pass the end function 0x10000 above its code; that lower address runs then.
        // Only addresses the function table knows are ever called.
        uint32_t endFunction = call.endFunction;
        // The address as given is tried first and the lower one only if it is unknown: 0x210400
        // leads to 0x200400 only when the first is not a known function and the second is. The
        // lower bound keeps the subtraction from wrapping.
        if (!isGuestCode(call.runtime, endFunction) && endFunction >= 0x10000 &&
            isGuestCode(call.runtime, endFunction - 0x10000))
            endFunction -= 0x10000;
        if (isGuestCode(call.runtime, endFunction)) {
            const uint32_t args[4] = {call.endParameter, 0, 0, 0};
            // Does not return, so the signal and the trace after this block are reached only when
            // there was no guest function to run.
            runNested(call.runtime, resumed, endFunction, args,
                      [record](const R5900Context&, R5900Context& after) { traceUnhandledRpc(record, after, true); },
                      call.client);
        }
        // An end function that is not guest code is not called; its semaphore stands in for it.
        signalSemaphore(call.runtime, call.semaphore);
        traceUnhandledRpc(record, resumed, false);
        return;
    }
    // Reached without an end function or with one the reply vetoed. In the second case the history
    // still carries the callback flag.
    traceUnhandledRpc(record, resumed, call.endFunction != 0);
}

}  // namespace

SifRpcState& sifRpcState() {
    static SifRpcState state;
    return state;
}

// Takes the entry by value because the locked helper writes the sequence number into it. It locks
// the state, so code that already holds the lock uses the helper directly.
void appendRpcHistory(RpcHistoryEntry entry) {
    SifRpcState& state = sifRpcState();
    std::lock_guard lock(state.mutex);
    appendRpcHistoryLocked(state, entry);
}

bool guestAddressable(uint8_t* rdram, uint32_t address, uint32_t size) {
    return ps2RangeToHostPtr(rdram, address, size) != nullptr;
}

// value is left as it was on failure. The four bytes go through memcpy, so the address need not be
// aligned.
bool readGuestWord(uint8_t* rdram, uint32_t address, uint32_t& value) {
    const uint8_t* p = ps2RangeToHostPtr(rdram, address, 4);
    if (!p) return false;
    std::memcpy(&value, p, 4);
    return true;
}

// A stored 0 and an unreachable address look the same here; callers that must tell them apart use
// readGuestWord.
uint32_t guestWordOrZero(uint8_t* rdram, uint32_t address) {
    uint32_t value = 0;
    return readGuestWord(rdram, address, value) ? value : 0;
}

bool writeGuestWord(uint8_t* rdram, uint32_t address, uint32_t value) {
    uint8_t* p = ps2RangeToHostPtr(rdram, address, 4);
    if (!p) return false;
    std::memcpy(p, &value, 4);
    return true;
}

uint32_t argument(const R5900Context* ctx, int r) { return ctx->gpr[r].w[0]; }

void setResult(R5900Context* ctx, int32_t value) {
    // Sign-extends, so -1 fills the lower 64 bits with ones, while the upper 64 bits of the
    // register are cleared next.
    ctx->gpr[reg::v0].sd[0] = value;
    ctx->gpr[reg::v0].d[1] = 0;
}

// Kind 1 takes a slot from the packet ring and other kinds take one from the server ring. Nothing
// is ever freed: a block is good until its ring has gone round once. Server-kind blocks advance
// the same counter that ages the proxies.
uint32_t allocScratchBlock(uint8_t* rdram, uint32_t kind) {
    if (!rdram) return 0;
    SifRpcState& state = sifRpcState();
    uint32_t block = 0;
    uint32_t size = 0;
    {
        std::lock_guard lock(state.mutex);
        if (kind == 1) {
            block = kPacketRingBase + kPacketBlockSize * (state.packetIndex++ % kPacketBlockCount);
            size = kPacketBlockSize;
        } else {
            block = kServerRingBase + kServerBlockSize * (state.serverIndex++ % kServerBlockCount);
            size = kServerBlockSize;
        }
    }
    std::memset(rdram + block, 0, size);
    return block;
}

// Translates both addresses for each byte, as neither guest range has to be contiguous in host
// memory. It stops without an error at the first unreachable byte and keeps what was copied before
// it.
void clampSifRpcCopy(uint8_t* rdram, uint32_t destination, uint32_t source, uint64_t size) {
    if (size == 0) return;
    const uint64_t n = std::min(size, kCopyLimit);
    if (size > kCopyLimit && copyClampMessages < 8) {
        ++copyClampMessages;
        std::fprintf(stderr, "[SifCallRpc] clamping copy size from %llu to %llu bytes (dst=0x%x src=0x%x)\n",
                     static_cast<unsigned long long>(size), static_cast<unsigned long long>(n), destination, source);
    }
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t offset = static_cast<uint32_t>(i);
        uint8_t* d = ps2RangeToHostPtr(rdram, destination + offset, 1);
        const uint8_t* s = ps2RangeToHostPtr(rdram, source + offset, 1);
        if (!d || !s) return;
        *d = *s;
    }
}

}  // namespace sif_rpc

namespace ps2_syscalls {

using namespace sif_rpc;

void SifInitRpc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    SifRpcState& state = sifRpcState();
    RpcHistoryEntry entry = entryFor("InitRpc", ctx, runtime);
    {
        std::lock_guard lock(state.mutex);
        // Only the first call resets the tables; repeating it would drop servers and clients
        // already in use. The history is cleared before this call's entry is appended, so InitRpc
        // gets sequence 1.
        if (!state.initialized) {
            state.servers.clear();
            state.clients.clear();
            state.nextId = 1;
            state.packetIndex = state.serverIndex = state.activeQueue = 0;
            state.historyCounter = 0;
            state.history.fill(RpcHistoryEntry{});
            state.initialized = true;
            std::fputs("[SifInitRpc] Initialized\n", stdout);
            engineLogAppend("[SifInitRpc] Initialized\n");
        }
        appendRpcHistoryLocked(state, entry);
    }
    setResult(ctx, 0);
}

// Answers 0 even when no server is found; the guest sees that from the server word of its client
// block, which is then 0. Only an unreachable client block gives -1.
void SifBindRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t client = argument(ctx, reg::a0);
    const uint32_t sid = argument(ctx, reg::a1);
    const uint32_t mode = argument(ctx, reg::a2);
    RpcHistoryEntry entry = entryFor("BindRpc", ctx, runtime);
    entry.sid = sid;
    entry.client = client;
    entry.mode = mode;
    if (!guestAddressable(rdram, client, client_block::kSize)) {
        refuseCall(ctx, entry, history_flag::kBadClient);
        return;
    }
    writeGuestWord(rdram, client + client_block::kPacket, 0);
    for (uint32_t offset = client_block::kCommand; offset < client_block::kSize; offset += 4)
        writeGuestWord(rdram, client + offset, 0);
    // SifCallRpc reads -1 as no semaphore in the client block and falls back to the end parameter.
    writeGuestWord(rdram, client + client_block::kSemaphore, 0xFFFFFFFFu);
    writeGuestWord(rdram, client + client_block::kMode, mode);

    SifRpcState& state = sifRpcState();
    uint32_t server = 0;
    {
        std::lock_guard lock(state.mutex);
        // nextId is shared, so the id is drawn under the lock. The first bind after initialisation
        // gets 1.
        writeGuestWord(rdram, client + client_block::kRpcId, state.nextId++);
        server = registeredServerLocked(state, rdram, sid);
        // Binding again replaces the record and clears busy. The sid is kept even without a
        // server, so a later SifRegisterRpc can find this client and complete it.
        state.clients[client] = RpcClientState{false, 0, sid};
    }
    // A registered server goes first; the IOP side is asked only if there is none. makeProxyServer
    // locks the state again, which is why this stands outside the locked block.
    if (server == 0 && runtime && runtime->iopHasRpcServer(sid)) server = makeProxyServer(rdram, sid);

    writeGuestWord(rdram, client + client_block::kServer, server);
    const bool serverAddressable = server != 0 && guestAddressable(rdram, server, server_block::kSize);
    writeGuestWord(rdram, client + client_block::kBuffer,
                   serverAddressable ? guestWordOrZero(rdram, server + server_block::kBuffer) : 0);
    // The client receives copies of the server's two buffer addresses, or zeros without a
    // reachable server.
    writeGuestWord(rdram, client + client_block::kCBuffer,
                   serverAddressable ? guestWordOrZero(rdram, server + server_block::kCBuffer) : 0);
    entry.server = server;
    appendRpcHistory(entry);
    setResult(ctx, 0);
}

// Fills the server block, links it into its queue, makes it the server of the sid and updates
// clients that bound before it existed.
void SifRegisterRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t block = argument(ctx, reg::a0);
    const uint32_t sid = argument(ctx, reg::a1);
    const uint32_t func = argument(ctx, reg::a2);
    const uint32_t buf = argument(ctx, reg::a3);
    const uint32_t cfunc = argument(ctx, reg::t0);
    const uint32_t cbuf = argument(ctx, reg::t1);
    const uint32_t queue = argument(ctx, reg::t2);
    RpcHistoryEntry entry = entryFor("RegisterRpc", ctx, runtime);
    entry.sid = sid;
    entry.server = block;
    entry.sendBuffer = buf;
    entry.receiveBuffer = cbuf;
    entry.resultPointer = queue;
    entry.endFunction = cfunc;
    if (!guestAddressable(rdram, block, server_block::kSize)) {
        refuseCall(ctx, entry, history_flag::kBadClient);
        return;
    }
    // Clearing comes before the linking below, so the block ends its list until another server is
    // appended after it.
    for (uint32_t offset = 0; offset < server_block::kSize; offset += 4) writeGuestWord(rdram, block + offset, 0);
    writeGuestWord(rdram, block + server_block::kSid, sid);
    writeGuestWord(rdram, block + server_block::kFunction, func);
    writeGuestWord(rdram, block + server_block::kBuffer, buf);
    writeGuestWord(rdram, block + server_block::kCFunction, cfunc);
    writeGuestWord(rdram, block + server_block::kCBuffer, cbuf);
    writeGuestWord(rdram, block + server_block::kQueue, queue);

    SifRpcState& state = sifRpcState();
    {
        std::lock_guard lock(state.mutex);
        // A queue of 0 or an unreachable one is skipped; the server is then registered for its sid
        // without being in a list.
        if (queue != 0 && guestAddressable(rdram, queue, queue_block::kSize)) {
            const uint32_t first = guestWordOrZero(rdram, queue + queue_block::kFirstServer);
            if (first == 0) {
                writeGuestWord(rdram, queue + queue_block::kFirstServer, block);
            } else {
                appendToChain(rdram, first, block, server_block::kLink, server_block::kSize);
            }
        }
        // Replaces an earlier entry for the sid, including a proxy. With proxy false the block is
        // not checked for age.
        state.servers[sid] = RpcServerEntry{sid, block, false, 0};
        // The map is keyed by the guest address of the client block. Clients whose block has
        // become unreachable are skipped.
        for (const auto& [address, client] : state.clients) {
            if (client.sid != sid || !guestAddressable(rdram, address, client_block::kSize)) continue;
            writeGuestWord(rdram, address + client_block::kServer, block);
            writeGuestWord(rdram, address + client_block::kBuffer, buf);
            writeGuestWord(rdram, address + client_block::kCBuffer, cbuf);
        }
    }
    const std::string line = "[SifRegisterRpc] sid=0x" + hex(sid) + " sd=0x" + hex(block) + "\n";
    std::fputs(line.c_str(), stdout);
    engineLogAppend(line);
    appendRpcHistory(entry);
    setResult(ctx, 0);
}

void SifCheckStatRpc(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    SifRpcState& state = sifRpcState();
    std::lock_guard lock(state.mutex);
    auto it = state.clients.find(argument(ctx, reg::a0));
    // A client that never bound or called is reported as not busy.
    setResult(ctx, it != state.clients.end() && it->second.busy ? 1 : 0);
}

// The first queue becomes the head held in activeQueue; later ones are appended behind it through
// their next-queue words in guest memory.
void SifSetRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t queue = argument(ctx, reg::a0);
    if (!guestAddressable(rdram, queue, queue_block::kSize)) {
        setResult(ctx, -1);
        return;
    }
    writeGuestWord(rdram, queue + queue_block::kThreadId, argument(ctx, reg::a1));
    // The remaining words are zeroed before the queue is linked, so it starts without servers and
    // without a successor.
    for (uint32_t offset = 4; offset < queue_block::kSize; offset += 4) writeGuestWord(rdram, queue + offset, 0);
    SifRpcState& state = sifRpcState();
    std::lock_guard lock(state.mutex);
    if (state.activeQueue == 0) {
        state.activeQueue = queue;
    } else {
        appendToChain(rdram, state.activeQueue, queue, queue_block::kNextQueue, queue_block::kSize);
    }
    setResult(ctx, 0);
}

// Answers the queue's address when it was taken out and 0 when it was not in the list.
void SifRemoveRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t queue = argument(ctx, reg::a0);
    if (queue == 0) {
        setResult(ctx, 0);
        return;
    }
    const uint32_t successor = guestAddressable(rdram, queue, queue_block::kSize)
                                   ? guestWordOrZero(rdram, queue + queue_block::kNextQueue)
                                   : 0;
    SifRpcState& state = sifRpcState();
    std::lock_guard lock(state.mutex);
    if (state.activeQueue == queue) {
        // Removing the head changes host state only. With an unreachable or last block the
        // successor is 0 and the list becomes empty.
        state.activeQueue = successor;
        setResult(ctx, static_cast<int32_t>(queue));
        return;
    }
    const uint32_t word = linkWordTo(rdram, state.activeQueue, queue, queue_block::kNextQueue, queue_block::kSize);
    if (word != 0) {
        // The predecessor now points past the removed queue: in a list A, B, C, removing B writes
        // C into the word of A that held B.
        writeGuestWord(rdram, word, successor);
        setResult(ctx, static_cast<int32_t>(queue));
        return;
    }
    setResult(ctx, 0);
}

// Answers the server's address when it was unlinked and 0 otherwise. The queue must be reachable,
// because it holds the first link of the server list.
void SifRemoveRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t server = argument(ctx, reg::a0);
    const uint32_t queue = argument(ctx, reg::a1);
    if (server == 0 || !guestAddressable(rdram, queue, queue_block::kSize)) {
        setResult(ctx, 0);
        return;
    }
    const bool serverAddressable = guestAddressable(rdram, server, server_block::kSize);
    const uint32_t successor = serverAddressable ? guestWordOrZero(rdram, server + server_block::kLink) : 0;
    SifRpcState& state = sifRpcState();
    std::lock_guard lock(state.mutex);
    // Works on whichever word points at the server, so the queue's first-server word and a link
    // inside another server are handled alike. The successor was read beforehand, as the server's
    // own link is cleared here.
    auto unlink = [&](uint32_t word) {
        writeGuestWord(rdram, word, successor);
        if (serverAddressable) writeGuestWord(rdram, server + server_block::kLink, 0);
        setResult(ctx, static_cast<int32_t>(server));
    };
    if (guestWordOrZero(rdram, queue + queue_block::kFirstServer) == server) {
        unlink(queue + queue_block::kFirstServer);
        return;
    }
    const uint32_t first = guestWordOrZero(rdram, queue + queue_block::kFirstServer);
    // The head was ruled out above, which linkWordTo relies on.
    const uint32_t word = linkWordTo(rdram, first, server, server_block::kLink, server_block::kSize);
    if (word != 0) {
        unlink(word);
        return;
    }
    setResult(ctx, 0);
}

void sceRpcGetPacket(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, static_cast<int32_t>(argument(ctx, reg::a0)));
}

// Chooses between two argument layouts, records the call in the client and server blocks, lets the
// runtime serve it and then either runs a guest server function or completes at once. Past the
// client check, each path leads to completeSifRpcCall.
void SifCallRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Held until the handler is left, by return or by the switch into a guest invocation.
    std::unique_lock callGuard(callLock());
    if (EeScheduler* scheduler = schedulerOf(runtime)) scheduler->syncCallingContext(ctx, rdram);

    const uint32_t client = argument(ctx, reg::a0);
    const uint32_t rpcNumber = argument(ctx, reg::a1);
    const uint32_t mode = argument(ctx, reg::a2);
    const uint32_t sendBuffer = argument(ctx, reg::a3);
    const uint32_t sp = argument(ctx, reg::sp);
    // In this layout eight arguments are in a0 to a3 and t0 to t3, and the ninth is at sp.
    const TrailingArguments inRegisters{argument(ctx, reg::t0), argument(ctx, reg::t1), argument(ctx, reg::t2),
                                        argument(ctx, reg::t3), guestWordOrZero(rdram, sp)};
    // Here only four arguments are in registers, and the other five follow from sp+16 to sp+32.
    // Words that cannot be read come in as 0.
    const TrailingArguments onStack{guestWordOrZero(rdram, sp + 16), guestWordOrZero(rdram, sp + 20),
                                    guestWordOrZero(rdram, sp + 24), guestWordOrZero(rdram, sp + 28),
                                    guestWordOrZero(rdram, sp + 32)};
    const bool registerPlausible = inRegisters.plausible();
    const bool stackPlausible = onStack.plausible();

    SifRpcState& state = sifRpcState();
    uint32_t sid = 0;
    {
        std::lock_guard lock(state.mutex);
        // A client that never bound has sid 0, and the runtime is still asked with that.
        if (auto it = state.clients.find(client); it != state.clients.end()) sid = it->second.sid;
    }
    IopRpcProbe probe;
    probe.sid = sid;
    probe.function = rpcNumber;
    probe.registerSendSize = inRegisters.sendSize;
    probe.registerReceiveAddress = inRegisters.receiveBuffer;
    probe.registerReceiveSize = inRegisters.receiveSize;
    probe.registerEndFunction = inRegisters.endFunction;
    probe.registerEndParameter = inRegisters.endParameter;
    probe.registerPlausible = registerPlausible;
    probe.stackSendSize = onStack.sendSize;
    probe.stackReceiveAddress = onStack.receiveBuffer;
    probe.stackReceiveSize = onStack.receiveSize;
    probe.stackEndFunction = onStack.endFunction;
    probe.stackEndParameter = onStack.endParameter;
    probe.stackPlausible = stackPlausible;
    // 2 forces the stack layout, another non-zero value forces the registers, and 0 leaves the
    // choice to the plausibility tests.
    const int32_t hint = runtime ? runtime->iopPreRpc(probe) : 0;

    bool useStack = false;
    // With hint 0 the stack wins only if it is plausible and the registers are not: a t0 of
    // 0x80000000 is too large for a send size, so 64, 0x200000, 64, 0, 0 on the stack is taken. If
    // t3 held a RAM address such as 0x120000 while the stack had no end function, the registers
    // would be kept.
    if (hint == 2) useStack = true;
    else if (!stackPlausible || registerPlausible || hint != 0) useStack = false;
    else if (inRegisters.endFunction != 0 && ramTest(inRegisters.endFunction) && onStack.endFunction == 0)
        useStack = false;
    else useStack = true;
    const TrailingArguments& args = useStack ? onStack : inRegisters;

    CallState call;
    call.rdram = rdram;
    call.runtime = runtime;
    call.client = client;
    call.sid = sid;
    call.rpcNumber = rpcNumber;
    call.mode = mode;
    call.sendBuffer = sendBuffer;
    call.sendSize = args.sendSize;
    call.receiveBuffer = args.receiveBuffer;
    call.receiveSize = args.receiveSize;
    call.endFunction = args.endFunction;
    call.endParameter = args.endParameter;

    // Refused before the client is marked busy, because this path has no completion to clear the
    // flag.
    if (!guestAddressable(rdram, client, client_block::kSize)) {
        RpcHistoryEntry entry = entryFor("CallRpc", ctx, runtime);
        describeCall(entry, call);
        refuseCall(ctx, entry, (mode & 1u) | history_flag::kBadClient);
        return;
    }
    writeGuestWord(rdram, client + client_block::kCommand, rpcNumber);
    writeGuestWord(rdram, client + client_block::kEndFunction, args.endFunction);
    writeGuestWord(rdram, client + client_block::kEndParameter, args.endParameter);
    writeGuestWord(rdram, client + client_block::kMode, mode);

    bool staleProxy = false;
    {
        std::lock_guard lock(state.mutex);
        // Creates a record with sid 0 for a client that never bound; the server lookup is then
        // skipped and the server word in its block is used as it stands.
        RpcClientState& record = state.clients[client];
        record.busy = true;
        record.lastRpc = rpcNumber;
        if (record.sid != 0) {
            auto it = state.servers.find(record.sid);
            if (it != state.servers.end() && !proxyStillHolds(state, rdram, it->second)) {
                state.servers.erase(it);
                staleProxy = true;
            } else if (it != state.servers.end() && it->second.block != 0) {
                // Refreshes the client's server word from the table, so a change of server since
                // the bind takes effect.
                writeGuestWord(rdram, client + client_block::kServer, it->second.block);
            }
        }
    }
    if (staleProxy) {
        // The proxy's ring slot was reused: bind the client to a fresh one, or to none.
        const uint32_t fresh = runtime && runtime->iopHasRpcServer(sid) ? makeProxyServer(rdram, sid) : 0;
        writeGuestWord(rdram, client + client_block::kServer, fresh);
    }

    // Read back from guest memory, because a bind, a registration or the refresh above may have
    // been the last to set it.
    const uint32_t server = guestWordOrZero(rdram, client + client_block::kServer);
    const bool known = server != 0 && guestAddressable(rdram, server, server_block::kSize);
    uint32_t serverFunction = 0;
    uint32_t serverBuffer = 0;
    if (known) {
        // The server block must describe the request before any guest server function runs, since
        // that function may read it.
        writeGuestWord(rdram, server + server_block::kClient, client);
        writeGuestWord(rdram, server + server_block::kPacket, guestWordOrZero(rdram, client + client_block::kPacket));
        writeGuestWord(rdram, server + server_block::kRpcNumber, rpcNumber);
        writeGuestWord(rdram, server + server_block::kSendSize, args.sendSize);
        writeGuestWord(rdram, server + server_block::kReceiveBuffer, args.receiveBuffer);
        writeGuestWord(rdram, server + server_block::kReceiveSize, args.receiveSize);
        // 0 only for a no-wait call without an end function. Mode 1 with an end function gives 1,
        // and so does mode 0.
        writeGuestWord(rdram, server + server_block::kReceiveMode, ((mode & 1u) && args.endFunction == 0) ? 0u : 1u);
        writeGuestWord(rdram, server + server_block::kRequestId, 0);
        serverFunction = guestWordOrZero(rdram, server + server_block::kFunction);
        serverBuffer = guestWordOrZero(rdram, server + server_block::kBuffer);
        // The send data has to be in the server's buffer before the call is served; it is skipped
        // if either address or the size is 0.
        if (sendBuffer != 0 && serverBuffer != 0 && args.sendSize != 0)
            clampSifRpcCopy(rdram, serverBuffer, sendBuffer, args.sendSize);
    }
    call.server = server;

    const int32_t clientSemaphore = static_cast<int32_t>(guestWordOrZero(rdram, client + client_block::kSemaphore));
    // A client semaphore of 0 or -1 means none was set, so the end parameter is tried as the id.
    call.semaphore = (clientSemaphore == 0 || clientSemaphore == -1) ? static_cast<int32_t>(args.endParameter)
                                                                     : clientSemaphore;

    IopRpcRequest request;
    request.client = client;
    request.server = server;
    request.sid = sid;
    request.function = rpcNumber;
    request.mode = mode;
    request.sendAddress = sendBuffer;
    request.sendSize = args.sendSize;
    request.receiveAddress = args.receiveBuffer;
    request.receiveSize = args.receiveSize;
    request.endFunction = args.endFunction;
    request.endParameter = args.endParameter;
    // Without a runtime the reply is a default one, and completion goes by its fields.
    call.result = runtime ? runtime->iopCallRpc(rdram, ctx, request) : IopRpcReply{};

    // Each of the reply's two signal flags signals the completion semaphore: a no-wait call whose
    // reply carries both signals it twice, as the library does.
    if ((mode & 1u) && (call.result.noWaitSignal & 1u)) signalSemaphore(runtime, call.semaphore);
    if (call.result.doneSignal == 1) signalSemaphore(runtime, call.semaphore);

    // The reply's guest-function words: function, four arguments, fallback reply address.
    const uint32_t* extra = call.result.reserved;
    uint32_t target = 0;
    uint32_t targetArgs[4] = {};
    // Without a reachable server, or when the reply names a function, the reply's own words
    // decide. Otherwise the server block's function is the candidate.
    if (!known || extra[0] != 0) {
        target = extra[0];
        std::copy(extra + 1, extra + 5, targetArgs);
        call.fallbackReply = extra[5];
    } else {
        // The registered function is left out when the IOP side has already served the call, so
        // the request is not carried out twice.
        target = (serverFunction == 0 || call.result.servedByIop == 1) ? 0 : serverFunction;
        // The guest server function receives the function number, its buffer and the send size, in
        // that order.
        targetArgs[0] = rpcNumber;
        targetArgs[1] = serverBuffer;
        targetArgs[2] = args.sendSize;
        targetArgs[3] = extra[4];
        // If the function returns 0, the reply is taken from the server's buffer. Without one the
        // address equals the receive buffer, and completion then copies nothing.
        call.fallbackReply = serverBuffer != 0 ? serverBuffer : args.receiveBuffer;
    }
    if (isGuestCode(runtime, target)) {
        // Set before the lambda below copies call, otherwise the trace would miss that guest code
        // ran.
        call.guestFunctionRun = true;
        // Leaves this function for good. The completion picks up with the finished function's
        // context, whose v0 names the reply.
        runNested(runtime, *ctx, target, targetArgs,
                  [call](const R5900Context& finished, R5900Context& resumed) {
                      completeSifRpcCall(call, &finished, resumed);
                  },
                  client);
    }
    // No guest function applies, so the call is completed now, on the caller's own context and
    // with the runtime's reply.
    completeSifRpcCall(call, nullptr, *ctx);
}

void sceSifCallRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { SifCallRpc(rdram, ctx, runtime); }

}  // namespace ps2_syscalls
