// Kernel calls that create, start, end and inspect guest threads.
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "kernel/kernel_host.h"
#include "kernel/ps2_syscalls.h"

namespace {

constexpr uint32_t kRamSize = 0x02000000;
constexpr uint32_t kScratchpadBase = 0x70000000;
constexpr uint32_t kScratchpadSize = 0x4000;
// 256 blocks of 256 bytes fill 0x1F20000 up to 0x1F30000, inside the 32 MB of RAM. Moving the base
// or raising the count must keep that end within kRamSize, as GetThreadTLS clears blocks through
// rdram without a further test.
constexpr uint32_t kTlsBase = 0x1F20000;
constexpr uint32_t kTlsBlockSize = 256;
constexpr uint32_t kTlsBlockCount = 256;

uint32_t arg(const R5900Context* ctx, int r) { return ctx->gpr[r].w[0]; }

void setV0(R5900Context* ctx, int32_t value) {
    ctx->gpr[reg::v0].sd[0] = value;
    ctx->gpr[reg::v0].d[1] = 0;
}

// The mask drops bit 31 and the low 14 bits, which leaves one 16 KB window: 0x70003FFF and
// 0xF0000010 pass, 0x70004000 does not.
bool inScratchpadWindow(uint32_t address) {
    return (address & 0x7FFFC000u) == kScratchpadBase;  // 0x70000000.. and its bit-31 mirror
}

bool inRamMirror(uint32_t address) {
    return (address >= 0x20000000u && address <= 0x3FFFFFFFu) ||
           (address >= 0x80000000u && address <= 0xBFFFFFFFu);
}

// Host pointer to a word-aligned guest block of `size` bytes that lies wholly in RAM (direct window
// or a mirror) or in the scratchpad; null for any other place.
uint8_t* guestBlock(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t size) {
    // Callers read and write whole words at offsets that are multiples of four, so an aligned
    // start keeps each of those words aligned.
    if ((address & 3u) != 0) return nullptr;
    if (address < kRamSize) {
        // Compares with the room left instead of adding, since address + size could wrap past 32
        // bits. At 0x01FFFFF0 there are 16 bytes left, so a block of 36 is refused.
        if (size > kRamSize - address || !rdram) return nullptr;
        return rdram + address;
    }
    if (inRamMirror(address)) {
        const uint32_t offset = address & 0x1FFFFFFCu;
        if (size > kRamSize - offset || !rdram) return nullptr;
        return rdram + offset;
    }
    if (inScratchpadWindow(address)) {
        // Bit 31 is dropped first, so 0xF0000100 and 0x70000100 both give offset 0x100. The window
        // test above keeps the offset below 0x4000, and the subtraction in the size test cannot
        // wrap.
        const uint32_t offset = (address & 0x7FFFFFFCu) - kScratchpadBase;
        uint8_t* spr = kernel_host::scratchpad(runtime);
        if (size > kScratchpadSize - offset || !spr) return nullptr;
        return spr + offset;
    }
    return nullptr;
}

// Copied with memcpy, which needs no alignment of the host pointer and breaks no aliasing rule;
// the bytes are taken in host order.
uint32_t readWord(const uint8_t* p, size_t offset) {
    uint32_t value;
    std::memcpy(&value, p + offset, 4);
    return value;
}

void writeWord(uint8_t* p, size_t offset, uint32_t value) { std::memcpy(p + offset, &value, 4); }

// The thread's stack range must lie wholly in RAM or in the scratchpad.
bool stackRangeValid(uint32_t stack, int32_t size) {
    // A negative size becomes a value of at least 0x80000000 and fails both limits below.
    const uint32_t n = static_cast<uint32_t>(size);
    if (inScratchpadWindow(stack))
        return n <= kScratchpadSize && (stack & 0x7FFFFFFFu) - kScratchpadBase <= kScratchpadSize - n;
    uint32_t offset;
    if (stack < kRamSize) offset = stack;
    else if (inRamMirror(stack)) offset = stack & 0x1FFFFFFFu;
    else return false;
    // The size is tested first so that kRamSize - n cannot wrap. A range may end exactly at the
    // end of RAM: base 0x01FFF000 with size 0x1000 passes, with 0x1001 it fails.
    return n <= kRamSize && offset <= kRamSize - n;
}

using kernel_host::syncedScheduler;

// The program's arguments and the start-up code's block that receives them: argc, 16 argv
// words, then 256 bytes for the strings.
struct ProgramArguments {
    std::mutex mutex;
    std::vector<std::string> values;
};
ProgramArguments& programArguments() {
    static ProgramArguments arguments;
    return arguments;
}
constexpr uint32_t kArgvWords = 16, kArgStringBytes = 256;
// 4 + 64 + 256 = 324 bytes, all of which guestBlock must find in one place before anything is
// written.
constexpr uint32_t kArgBlockBytes = 4 + 4 * kArgvWords + kArgStringBytes;

// Fills the argument block at `address` (its guest address, as the program sees it); arguments
// that no longer fit in the 16 words or the 256 bytes are left out.
void writeProgramArguments(uint8_t* rdram, PS2Runtime* runtime, uint32_t address) {
    ProgramArguments& arguments = programArguments();
    std::lock_guard lock(arguments.mutex);
    // With no arguments set, the program's block is left untouched, not even argc is written; the
    // same holds when the block cannot be reached.
    if (arguments.values.empty()) return;
    uint8_t* block = guestBlock(rdram, runtime, address, kArgBlockBytes);
    if (!block) return;
    // argv has to hold addresses the program can use, so they are built from the guest address and
    // not from the host pointer.
    const uint32_t strings = address + 4 + 4 * kArgvWords;
    uint32_t argc = 0, used = 0;
    for (const std::string& value : arguments.values) {
        const size_t length = std::strlen(value.c_str());  // a string ends at its first NUL
        // The extra 1 is for the closing NUL. With 250 bytes used, a string of 5 fills the area
        // exactly and one of 6 stops the loop. Stopping, instead of skipping to a shorter string,
        // keeps argv in order without gaps. used never passes 256, so the subtraction cannot wrap.
        if (argc == kArgvWords || length + 1 > kArgStringBytes - used) break;
        std::memcpy(block + 4 + 4 * kArgvWords + used, value.data(), length);
        block[4 + 4 * kArgvWords + used + length] = 0;
        writeWord(block, 4 + 4 * argc, strings + used);
        used += static_cast<uint32_t>(length) + 1;
        ++argc;
    }
    // With all 16 words taken there is no room for the null: a seventeenth word would fall on the
    // first string.
    if (argc < kArgvWords) writeWord(block, 4 + 4 * argc, 0);  // argv[argc] is null
    writeWord(block, 0, argc);
}

// Hands out thread blocks by a counter that only rises; no code here lowers it when a thread ends.
// The mutex makes the limit test and the increment one step.
struct TlsAllocator {
    std::mutex mutex;
    uint32_t next = 0;
};
TlsAllocator tlsAllocator;

// The values are bits: a thread that waits and is suspended reports 0x04 and 0x08 together, 0x0C.
// A state outside the enumeration falls through to 0.
uint32_t threadStatusValue(EeThreadState state) {
    switch (state) {
    case EeThreadState::Running: return 0x01;
    case EeThreadState::Ready: return 0x02;
    case EeThreadState::Waiting: return 0x04;
    case EeThreadState::WaitingSuspended: return 0x0C;
    case EeThreadState::Suspended: return 0x08;
    case EeThreadState::Dormant: return 0x10;
    }
    return 0;
}

// External and Mpeg waits share the value 5, so a program cannot tell them apart by
// ReferThreadStatus.
uint32_t waitTypeValue(EeWaitKind kind) {
    switch (kind) {
    case EeWaitKind::None: return 0;
    case EeWaitKind::Sleep: return 1;
    case EeWaitKind::Semaphore: return 2;
    case EeWaitKind::EventFlag: return 3;
    case EeWaitKind::VSync: return 4;
    case EeWaitKind::External:
    case EeWaitKind::Mpeg: return 5;
    }
    return 0;
}

}  // namespace

namespace ps2_syscalls {

// ---------------------------------------------------------------------------------------------
// Lifecycle

void CreateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = arg(ctx, reg::a0);
    // Address 0 is refused here because guestBlock would accept it as the start of RAM. The block
    // is nine words; those at offsets 0 and 24 are not read.
    const uint8_t* block = address == 0 ? nullptr : guestBlock(rdram, runtime, address, 36);
    if (!block) {
        setV0(ctx, -1);
        return;
    }
    EeScheduler::CreateThreadParams params;
    params.entry = readWord(block, 4);
    params.stack = readWord(block, 8);
    params.stackSize = static_cast<int32_t>(readWord(block, 12));
    params.gp = readWord(block, 16);
    params.initPriority = static_cast<int32_t>(readWord(block, 20));
    params.attr = readWord(block, 28);
    params.option = readWord(block, 32);
    // A stack of 0 is allowed and is left for StartThread to allocate. The sign is tested for that
    // case too, as the range test is skipped there and a negative size would otherwise reach the
    // allocation.
    if (params.stackSize < 0 || (params.stack != 0 && !stackRangeValid(params.stack, params.stackSize))) {
        setV0(ctx, -1);
        return;
    }
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    setV0(ctx, scheduler.createThread(params));
}

void DeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    const int32_t id = static_cast<int32_t>(arg(ctx, reg::a0));
    uint32_t stackToFree = 0;
    const int32_t result = scheduler.deleteThread(id, stackToFree);
    // The handlers registered under this id are dropped on success alone; after a failed delete
    // the thread keeps them.
    if (result == 0) kernel_host::clearExitHandlers(runtime, id);
    // The scheduler reports through stackToFree which guest stack is to be given back; 0 means
    // there is none.
    if (stackToFree != 0) kernel_host::guestFree(runtime, stackToFree);
    setV0(ctx, result);
}

// Checks go from the id to the state to the entry, each with its own answer: -407 for an unknown
// id, -414 for a thread that is not dormant, -1 for an entry that is no guest function. A stack is
// allocated after all of them, so a refused start has nothing to give back.
void StartThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    const int32_t id = static_cast<int32_t>(arg(ctx, reg::a0));
    const uint32_t argument = arg(ctx, reg::a1);
    EeThread* thread = scheduler.findThread(id);
    if (!thread) {
        setV0(ctx, -407);
        return;
    }
    if (thread->state != EeThreadState::Dormant) {
        setV0(ctx, -414);
        return;
    }
    if (!kernel_host::isGuestFunction(runtime, thread->entry)) {
        setV0(ctx, -1);
        return;
    }
    // The new stack is recorded in the thread, so a later start that still finds it there uses it
    // again. A size of 0 with no stack allocates nothing and the start goes ahead.
    if (thread->stack == 0 && thread->stackSize != 0) {
        const uint32_t stack = kernel_host::guestMalloc(runtime, thread->stackSize, 16);
        if (stack == 0) {
            setV0(ctx, -1);
            return;
        }
        thread->stack = stack;
        thread->ownsStack = true;
    }
    // The result is in v0 before yieldIfNeeded gets control, the same order as in the other calls
    // that yield.
    setV0(ctx, scheduler.startThread(id, argument, ctx, false));
    scheduler.yieldIfNeeded(false);
}

// Runs the thread's registered exit handlers as guest code, then ends the thread. ExitThread and
// ExitDeleteThread differ only in deleteRecord. Control is not expected back: the thread ends
// either here or from the last handler's completion.
void exitThreadWithHandlers(int threadId, R5900Context* callerContext, PS2Runtime* runtime,
                            bool deleteRecord) {
    EeScheduler& scheduler = kernel_host::scheduler(runtime);
    std::vector<GuestInvocation> chain;
    for (const auto& [function, argument] : kernel_host::takeExitHandlers(runtime, threadId)) {
        // Handlers that cannot run are skipped, so one bad address does not keep the others, or
        // the exit itself, from happening.
        if (function == 0 || !kernel_host::isGuestFunction(runtime, function)) continue;
        GuestInvocation invocation;
        invocation.kind = ee_invocation::kThreadExitHandler;
        // Each handler gets its own copy of the exiting thread's registers, with its registered
        // argument in a0 and a stack acquired for it.
        invocation.context = *callerContext;
        invocation.context.pc = function;
        invocation.context.gpr[reg::a0].sd[0] = static_cast<int32_t>(argument);
        invocation.context.gpr[reg::sp].sd[0] = static_cast<int32_t>(scheduler.acquireInvocationStack());
        invocation.context.gpr[reg::ra].d[0] = 0;
        chain.push_back(std::move(invocation));
    }
    // Nothing to run, so the thread ends at once. exitCurrentThread must not return: the next line
    // takes the last element, which an empty chain does not have.
    if (chain.empty()) scheduler.exitCurrentThread(deleteRecord);
    // The exit hangs on the last handler, so the thread is still there while the earlier ones run.
    // runtime and deleteRecord are captured by value because the callback runs after this frame
    // may be gone.
    chain.back().completion = [runtime, deleteRecord](const R5900Context&, R5900Context&) {
        kernel_host::scheduler(runtime).exitCurrentThread(deleteRecord);
    };
    scheduler.startInvocation(chain);
}

void ExitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    exitThreadWithHandlers(scheduler.currentThreadId(), ctx, runtime, false);
}

void ExitDeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    exitThreadWithHandlers(scheduler.currentThreadId(), ctx, runtime, true);
}

// Ends another thread by id without the chain used by ExitThread: no exit handler is run from
// here. The stack is freed when the scheduler reports one, whatever the result.
void TerminateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    uint32_t stackToFree = 0;
    const int32_t result = scheduler.terminateThread(static_cast<int32_t>(arg(ctx, reg::a0)), stackToFree);
    if (stackToFree != 0) kernel_host::guestFree(runtime, stackToFree);
    setV0(ctx, result);
}

void SetupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    const uint32_t gp = arg(ctx, reg::a0);
    const uint32_t stack = arg(ctx, reg::a1);
    const int32_t size = static_cast<int32_t>(arg(ctx, reg::a2));
    // A negative size counts as 0, so it cannot pull the stack top below its base.
    const uint32_t sizeOrZero = size < 0 ? 0u : static_cast<uint32_t>(size);
    // A gp of 0 keeps the current one. This comes before setCurrentThreadStack, which is given the
    // register's value and so records the new gp.
    if (gp != 0) ctx->gpr[reg::gp].sd[0] = static_cast<int32_t>(gp);

    uint32_t sp;
    // All ones asks for a place measured from the end of RAM: size 0x10000 gives 0x01FF0000, and a
    // size outside 1 to 0x1FFFFFF gives the end itself, 0x02000000. A stack of 0 keeps the present
    // stack pointer; any other value is a base to which the size is added.
    if (stack == 0xFFFFFFFFu) sp = (size >= 1 && size <= 0x1FFFFFF) ? kRamSize - static_cast<uint32_t>(size) : kRamSize;
    else if (stack == 0) sp = ctx->gpr[reg::sp].w[0];
    else sp = stack + sizeOrZero;
    // Rounded down to 16 bytes: base 0x01F00008 with size 0x1000 gives 0x01F01008 and then
    // 0x01F01000.
    sp &= 0xFFFFFFF0u;

    // For all ones there is no base from the program, so the computed address is recorded in its
    // place.
    scheduler.setCurrentThreadStack(stack == 0xFFFFFFFFu ? sp : stack, sizeOrZero, ctx->gpr[reg::gp].w[0]);
    // a3: the block where the start-up code takes main's argc and argv from.
    if (const uint32_t block = arg(ctx, reg::a3); block != 0) writeProgramArguments(rdram, runtime, block);
    // The new stack pointer is answered in v0; the sp register in ctx is not changed here.
    setV0(ctx, static_cast<int32_t>(sp));
}

void setProgramArguments(std::vector<std::string> arguments) {
    // Replaces the whole list. It has to be called before the program reaches SetupThread, which
    // copies the strings into guest memory; a change after that copy does not show there.
    ProgramArguments& state = programArguments();
    std::lock_guard lock(state.mutex);
    state.values = std::move(arguments);
}

void GetThreadTLS(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    EeThread* thread = scheduler.currentThread();
    if (!thread) {
        setV0(ctx, 0);
        return;
    }
    // The first call of a thread allocates its block, and later calls answer the same address from
    // the thread's record.
    if (thread->tlsAddress == 0) {
        std::lock_guard lock(tlsAllocator.mutex);
        // Once every block is handed out the call answers 0: blocks are never shared.
        if (rdram && tlsAllocator.next < kTlsBlockCount) {
            const uint32_t address = kTlsBase + kTlsBlockSize * tlsAllocator.next++;
            // Cleared at hand-out, so the thread starts with zeros whatever the program left at
            // that address.
            std::memset(rdram + address, 0, kTlsBlockSize);
            thread->tlsAddress = address;
        }
    }
    setV0(ctx, static_cast<int32_t>(thread->tlsAddress));
}

void RegisterExitHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t function = arg(ctx, reg::a0);
    if (function == 0) {
        setV0(ctx, -1);
        return;
    }
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    // Stored under the calling thread's id with its argument; exitThreadWithHandlers takes the
    // list when that thread exits. Whether the address is a guest function is tested then, not
    // here.
    kernel_host::addExitHandler(runtime, scheduler.currentThreadId(), function, arg(ctx, reg::a1));
    setV0(ctx, 0);
}

void InitThread(uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0(ctx, 1); }

// ---------------------------------------------------------------------------------------------
// Thread state

void SuspendThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    // The scheduler's answer goes into v0 before the yield, so it is already in the caller's
    // context should another thread run next.
    setV0(ctx, scheduler.suspendThread(static_cast<int32_t>(arg(ctx, reg::a0))));
    scheduler.yieldIfNeeded(false);
}

void ResumeThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    setV0(ctx, scheduler.resumeThread(static_cast<int32_t>(arg(ctx, reg::a0))));
    scheduler.yieldIfNeeded(false);
}

void GetThreadId(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    setV0(ctx, scheduler.currentThreadId());
}

void ReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    int32_t id = static_cast<int32_t>(arg(ctx, reg::a0));
    // Id 0 stands for the calling thread and is replaced before the lookup, so -407 is left for
    // ids that match no thread.
    if (id == 0) id = scheduler.currentThreadId();
    const EeThread* thread = scheduler.findThread(id);
    if (!thread) {
        setV0(ctx, -407);
        return;
    }
    uint8_t* block = guestBlock(rdram, runtime, arg(ctx, reg::a1), 48);
    if (!block) {
        setV0(ctx, -1);
        return;
    }
    // The twelve words written below cover all 48 bytes. The block is resolved after the thread is
    // found, so a bad id answers -407 even when the address is bad too.
    std::memset(block, 0, 48);
    writeWord(block, 0, threadStatusValue(thread->state));
    writeWord(block, 4, thread->entry);
    writeWord(block, 8, thread->stack);
    writeWord(block, 12, thread->stackSize);
    writeWord(block, 16, thread->gp);
    writeWord(block, 20, static_cast<uint32_t>(thread->initPriority));
    writeWord(block, 24, static_cast<uint32_t>(thread->priority));
    writeWord(block, 28, thread->attr);
    writeWord(block, 32, thread->option);
    // Wait kind and object id come from the same wait record, so the two fields describe one wait.
    writeWord(block, 36, waitTypeValue(thread->wait.kind));
    writeWord(block, 40, EeScheduler::waitObjectId(thread->wait));
    writeWord(block, 44, thread->wakeupCount);
    setV0(ctx, 0);
}

// Reading the record is the same from either call: neither yields, so no separate form is needed.
void iReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ReferThreadStatus(rdram, ctx, runtime);
}

void SleepThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    scheduler.sleepThread();
    setV0(ctx, 0);
}

void WakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    setV0(ctx, scheduler.wakeupThread(static_cast<int32_t>(arg(ctx, reg::a0)), false));
    scheduler.yieldIfNeeded(false);
}

void iWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    // This form and WakeupThread differ in the flag, true here and false there, which goes to the
    // scheduler and again to yieldIfNeeded. The two uses must agree; the priority, rotate and
    // release pairs below follow the same pattern.
    setV0(ctx, scheduler.wakeupThread(static_cast<int32_t>(arg(ctx, reg::a0)), true));
    scheduler.yieldIfNeeded(true);
}

void CancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    setV0(ctx, scheduler.cancelWakeupThread(static_cast<int32_t>(arg(ctx, reg::a0))));
}

void iCancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const int32_t id = static_cast<int32_t>(arg(ctx, reg::a0));
    // Id 0 is refused before the scheduler is touched, whereas CancelWakeupThread passes it on.
    if (id == 0) {
        setV0(ctx, -406);
        return;
    }
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    setV0(ctx, scheduler.cancelWakeupThread(id));
}

void ChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    // a0 is the thread id and a1 the new priority, both read as signed; range and id are left to
    // the scheduler, whose answer goes back unchanged.
    setV0(ctx, scheduler.changeThreadPriority(static_cast<int32_t>(arg(ctx, reg::a0)),
                                              static_cast<int32_t>(arg(ctx, reg::a1)), false));
    scheduler.yieldIfNeeded(false);
}

void iChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    setV0(ctx, scheduler.changeThreadPriority(static_cast<int32_t>(arg(ctx, reg::a0)),
                                              static_cast<int32_t>(arg(ctx, reg::a1)), true));
    scheduler.yieldIfNeeded(true);
}

void RotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    // a0 selects the queue to rotate and is no thread id, unlike in the neighbouring calls.
    setV0(ctx, scheduler.rotateThreadReadyQueue(static_cast<int32_t>(arg(ctx, reg::a0)), false));
    scheduler.yieldIfNeeded(false);
}

void iRotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    setV0(ctx, scheduler.rotateThreadReadyQueue(static_cast<int32_t>(arg(ctx, reg::a0)), true));
    scheduler.yieldIfNeeded(true);
}

void ReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    setV0(ctx, scheduler.releaseWaitThread(static_cast<int32_t>(arg(ctx, reg::a0)), false));
    scheduler.yieldIfNeeded(false);
}

void iReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = syncedScheduler(rdram, ctx, runtime);
    // The scheduler's answer is stored first, then the yield is made with the same true flag as
    // the release.
    setV0(ctx, scheduler.releaseWaitThread(static_cast<int32_t>(arg(ctx, reg::a0)), true));
    scheduler.yieldIfNeeded(true);
}

}  // namespace ps2_syscalls
