// The one object that stands for the console: guest memory, the IOP, the main EE context, the
// scheduler, the kernel maps, the guest heap and stack area, the stop flag and the panel hooks.
// Every guest function receives it as its third argument.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "audio/host_sfx_player.h"
#include "gs/gs_state.h"
#include "gs/timing_scopes.h"
#include "input/pad.h"
#include "iop/iop_facade.h"
#include "iop/iop_host_adapter.h"
#include "iop/rom_file_table.h"
#include "runtime/guest_abi.h"
#include "runtime/guest_heap.h"
#include "runtime/kernel_maps.h"
#include "runtime/ps2_memory.h"
#include "runtime/r5900_context.h"
#include "storage/guest_files.h"
#include "vu/gif_packet_collector.h"
#include "vu/vu_unit.h"

class EeScheduler;
struct EePostedEvent;

class PS2Runtime;
using PanelHook = void (*)(PS2Runtime* runtime, void* user);

// The engine panel's callbacks, in this order, with the user pointer handed to each.
struct DebugPanelHooks {
    PanelHook init = nullptr;
    PanelHook frame = nullptr;
    PanelHook shutdown = nullptr;
    void* user = nullptr;
    uint8_t initialised = 0;
};

// What an indirect branch to a guest pc without a function does (dispatchIndirectBranch).
namespace missing_target_policy {
inline constexpr uint32_t kStop = 0;
inline constexpr uint32_t kContinue = 1;  // after construction
inline constexpr uint32_t kSkipCall = 3;
}  // namespace missing_target_policy

// Guest call depth is host stack depth: every guest call level nests one dispatch frame and one
// generated frame. GameThread runs on a stack of this size (reserved address space, committed
// as it is touched), which holds guest call chains well over 100,000 levels deep.
inline constexpr size_t kGameThreadStackBytes = size_t{512} << 20;

// Runs body on a new host thread with the given stack size and returns when it has finished.
// Exceptions thrown by body are rethrown in the caller.
void runOnHostThreadWithStack(size_t stackBytes, const std::function<void()>& body);

// Set by GameThread on itself: this thread runs the EE scheduler. A VU1 program started here
// works on the running guest thread's context; elsewhere on a private scratch context.
extern thread_local uint8_t insideScheduler;

// Names the calling host thread for debuggers (the system keeps at most 15 characters).
void setThreadDescription(std::string_view name);

// The body of the game thread: runs the EE scheduler until it stops, reports how it ended and
// sets *finished (release) as its last action.
void GameThread(PS2Runtime* runtime, std::atomic<bool>* finished);

// Runs a VU1 microprogram for the VIF: the external engine when it lent its memories, else
// the system's own VU1; records the D-bit and T-bit stops in the context's VPU-STAT.
void runVu1Microprogram(PS2Runtime* runtime, bool resume, uint32_t startPc, uint32_t top,
                        uint32_t itop);
// Runs a VU0 microprogram (VIF0 MSCAL, VCALLMS, VCALLMSR; kVu0Continue for VIF0 MSCNT) on the
// runtime's VU0 unit with the VU0 registers of ctx, taken in before the run, written back after.
void runVu0Microprogram(PS2Runtime* runtime, R5900Context* ctx, uint32_t startPc);
// VPU-STAT as the guest reads it: the context's word with VU1's stop bits (9 and 10) from the
// last VU1 program, wherever it ran (the VIF worker reports them to the runtime only).
uint32_t guestVpuStat(const PS2Runtime* runtime, const R5900Context* ctx);
// The guest context a VU start works on: the running guest thread's on GameThread, else a
// private scratch context of the VIF worker.
R5900Context* vuCallerContext(PS2Runtime* runtime);

class PS2Runtime : public GuestRunState {
public:
    PS2Runtime();
    ~PS2Runtime();
    PS2Runtime(const PS2Runtime&) = delete;
    PS2Runtime& operator=(const PS2Runtime&) = delete;

    // Allocates guest memory, wires it to the GS, VU1 and IOP, opens the window and the audio
    // stream; false with the reason on standard error.
    bool initialize(const char* title);
    // Binds the GIF sink, the vsync hook and the VU1 callbacks once per pair of buffers.
    bool syncCoreSubsystems();
    // Loads the game's executable file; false with the reason on standard error.
    bool loadELF(const std::string& path);
    // Starts GameThread and keeps the calling (main) thread in the window loop until the window
    // closes, the runtime stops or the game thread ends; then shuts down and returns.
    void run();

    // Asks the run to end: prints its line the first time, sets the flag, stops the scheduler.
    void requestStop();
    void setPanelHooks(PanelHook init, PanelHook frame, PanelHook shutdown, void* user);

    // --- scheduler ---
    EeScheduler* scheduler() { return schedulerPtr_; }
    const EeScheduler* scheduler() const { return schedulerPtr_; }
    void postSchedulerEvent(const EePostedEvent& event);
    // Blocks the running guest thread for ticks vblanks (at least 1); it resumes at resumePc.
    [[noreturn]] void eeWaitVSyncTicks(uint32_t ticks, uint32_t resumePc);

    // --- guest heap and stack area (results are guest addresses, 0 on failure) ---
    void initGuestHeap(uint32_t base, uint32_t limit);
    void setupGuestHeap(uint32_t base, uint32_t limit);
    uint32_t guestMalloc(uint32_t size, uint32_t alignment);
    uint32_t guestCalloc(uint32_t count, uint32_t size, uint32_t alignment);
    uint32_t guestRealloc(uint32_t address, uint32_t size, uint32_t alignment);
    void guestFree(uint32_t address);
    uint32_t guestHeapBase();
    uint32_t guestHeapHighWater();
    uint32_t guestHeapEnd();
    void setGuestStackArea(uint32_t low, uint32_t top);
    uint32_t allocGuestStack(uint32_t size, uint32_t alignment);
    // A copy of the block list, for diagnostics and tests.
    std::vector<GuestHeapBlock> guestHeapBlocks();

    // --- kernel maps ---
    void addExitHandler(uint32_t threadId, uint32_t function, uint32_t argument);
    std::vector<GuestExitHandler> exitHandlers(uint32_t threadId);
    void clearExitHandlers(uint32_t threadId);
    bool findSyscallOverride(int32_t number, uint32_t& handler);
    void setSyscallOverride(uint8_t* rdram, int32_t number, uint32_t handler);
    void writeKernelTablesToRam(uint8_t* rdram);

    // --- IOP forwarding ---
    IopLoadOutcome iopLoadModule(std::string_view path, const uint8_t* args, uint32_t argsLength);
    IopLoadOutcome iopLoadModuleBuffer(uint32_t eeAddress, const uint8_t* args,
                                       uint32_t argsLength);
    int32_t iopStopModule(uint32_t moduleId, uint32_t& moduleResult);
    int32_t iopPreRpc(const IopRpcProbe& probe);
    bool iopHasRpcServer(uint32_t sid);
    // Writes the guard's binding serial into the request's first 64-bit word before forwarding.
    IopRpcReply iopCallRpc(uint8_t* rdram, R5900Context* ctx, IopRpcRequest& request);
    void iopOnSifDma(uint8_t* rdram, const SifDmaNotice& notice);
    // Every accounting step of the scheduler comes here; while the timing scopes are off, a step
    // that only gathers cycles for the IOP stays inline, and one whose IOP run finds nothing due
    // skips the timing scope.
    void iopAdvance(uint64_t eeCycles) {
        if (!iopAdvanceWithoutWork(eeCycles)) [[unlikely]] iopAdvanceTimed(eeCycles);
    }
    // That part: true when it is all the step had to do; false, with nothing done, when the IOP
    // has work to run or the timing scopes may be on.
    bool iopAdvanceWithoutWork(uint64_t eeCycles) {
        return !timingScopesMaybeOn() && iop->advanceWithoutWork(eeCycles);
    }
    void iopAdvanceTimed(uint64_t eeCycles);
    void iopReset();
    IopStatusSnapshot iopStatusSnapshot();
    uint32_t iopAllocMemory(uint32_t size, uint32_t alignment);
    uint32_t iopFreeMemory(uint32_t iopAddress);
    bool readIop(uint32_t iopAddress, void* destination, uint64_t size);
    bool writeIop(uint32_t iopAddress, const void* source, uint64_t size);
    bool zeroIop(uint32_t iopAddress, uint64_t size);
    bool iopRangeValid(uint32_t iopAddress, uint64_t size);

    // Members in declaration order; construction builds them in this order and destruction
    // tears them down in reverse (the adapter and the scheduler hold this runtime's pointer,
    // the IOP object holds the adapter).
    uint8_t hostHeapFixed = false;
    PS2Memory memory;
    GifPacketCollector gifCollector;
    GsState gs;
    // The two vector units; only their own microprograms change them.
    VuUnit vu0{0};
    VuUnit vu1{1};
    // The guest's VU control word (FBRST) as the game thread last saw it, and VU1's last stop
    // bits (VPU-STAT bits 9 and 10): a VU1 program started on the VIF worker, which has no
    // guest context, takes its D/T enables from the one and reports into the other.
    std::atomic<uint32_t> vuControlWord{0};
    std::atomic<uint32_t> vu1StopBits{0};
    std::unique_ptr<PS2IopHostAdapter> iopHost;
    std::unique_ptr<IopFacade> iop;
    HostSfxPlayer sfxPlayer;
    RomFileTable romFiles;
    GuestFileTable guestFiles;
    R5900Context mainContext{};
    std::unique_ptr<EeScheduler> schedulerOwner;

    std::mutex kernelMapsMutex;
    std::unordered_map<uint32_t, std::vector<GuestExitHandler>> exitHandlerMap;
    std::unordered_map<int32_t, uint32_t> syscallOverrides;
    std::unordered_set<uint32_t> kernelRamWords;

    std::mutex heapMutex;
    std::mutex stackMutex;
    std::vector<GuestHeapBlock> heapBlocks;
    uint32_t heapBase = guest_heap::kDefaultBase;
    uint32_t heapHighWater = guest_heap::kDefaultBase;
    uint32_t heapEnd = guest_heap::kHeapCeiling;
    uint32_t heapRequestedBase = guest_heap::kDefaultBase;
    uint8_t heapReady = false;
    uint32_t stackAreaLow = 0x1F00000;
    uint32_t stackAreaTop = 0x2000000;

    uint32_t missingTargetPolicy = missing_target_policy::kContinue;
    std::atomic<bool> missingTargetReported{false};
    // stopRequested and guestYieldMark come from GuestRunState.
    DebugPanelHooks panelHooks;
    // Stateless: how scePadRead reaches the host's input.
    PadBackend padBackend;
    // Written on GameThread, read for diagnostics from other threads (stop requests, dumps).
    std::atomic<uint32_t> lastGuestPc{0};
    std::atomic<uint32_t> lastGuestRa{0};
    std::atomic<uint32_t> lastGuestSp{0};
    std::atomic<uint32_t> lastGuestGp{0};
    uint8_t* boundRdram = nullptr;
    uint8_t* boundGsMemory = nullptr;

    // How the last game thread ended: failed is set (before the finished flag) when guest
    // execution ended by an exception, whose text is kept in failure.
    std::atomic<bool> gameThreadFailed{false};
    std::string gameThreadFailure;

private:
    void resetGuestHeapLocked(uint32_t base, uint32_t limit);
    void buildGuestHeapLocked(uint32_t start, uint32_t limit);
    void ensureGuestHeapLocked();
    int32_t findGuestHeapBlock(uint32_t address);
    uint32_t guestMallocLocked(uint32_t size, uint32_t alignment);
    void coalesceGuestHeap();
    void guestFreeLocked(uint32_t address);
    void resetAtConstruction();

    // The scheduler as generated code reaches it: one load, no indirection through the owner.
    EeScheduler* schedulerPtr_ = nullptr;
};
