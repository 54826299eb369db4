// The state of the IOP emulator core and the operations its parts share: the clock, the module
// table, the interrupt and callback queues, guest calls, the step, the IRX loader and the
// import binding.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "audio/spu2.h"
#include "iop/cdvd_drive.h"
#include "iop/iop_cpu.h"
#include "iop/iop_emulator.h"
#include "iop/iop_hle_libraries.h"
#include "iop/iop_kernel.h"
#include "iop/iop_libraries.h"
#include "iop/iop_memory.h"
#include "iop/iop_sif.h"

namespace vexa::iop::detail {

enum class IrxLoadStatus : uint32_t { Loaded = 0, NotMipsElf = 1, ArenaExhausted = 2, Unloadable = 3 };

struct IrxImageInfo {
    IrxLoadStatus status = IrxLoadStatus::Unloadable;
    uint32_t base = 0;
    uint32_t size = 0;
    uint32_t entry = 0;
    uint32_t gp = 0;
    uint32_t arenaCursor = 0;
    bool relocationsSupported = true;
};

struct IopModuleRecord {
    int32_t id = 0;
    std::string path;
    std::string name;
    uint32_t base = 0;
    uint32_t size = 0;
    uint32_t entry = 0;
    uint32_t gp = 0;
    bool resident = false;
};

struct IopTimedCall {
    uint32_t function = 0;
    uint32_t gp = 0;
    uint32_t argument = 0;
};

// How a guest call ended.
enum class IopCallEnd : uint8_t { Returned, Halted, Yielded, BudgetExhausted };

inline constexpr uint32_t kIopArenaBase = 0x10000;
inline constexpr uint32_t kIopArenaEnd = 0x11FFFF;
inline constexpr uint64_t kIopAdvanceThreshold = IopFacade::kIopAdvanceThreshold;
inline constexpr uint32_t kIopSliceSteps = 256;
inline constexpr uint32_t kIopHandlerBudget = 100000;
inline constexpr uint64_t kIopCdCallbackDelay = 128;

// Places and relocates an IRX image into IOP RAM (module arena or its own addresses).
IrxImageInfo parseAndRelocateIrx(const std::vector<uint8_t>& image, IopMemory& memory,
                                 uint32_t arenaCursor);
// The whole host file behind a guest path (1 byte to 64 MiB); a path the file layer refuses is
// not opened.
bool readIrxFile(IopHost& host, std::string_view guestPath, std::vector<uint8_t>& image);
// An ELF image out of EE memory, as far as its headers, sections and segments reach.
bool readIrxFromGuestMemory(IopHost& host, uint32_t eeAddress, std::vector<uint8_t>& image);

// What the CD drive reaches of the IOP: the host's files and folders, IOP memory, event flags.
class IopCdDriveLink final : public IopCdDriveServices {
public:
    IopCdDriveLink(IopHost& host, IopMemory& memory, IopKernel& kernel)
        : host_(host), memory_(memory), kernel_(kernel) {}
    std::string hostRootPath(int kind) override;
    uint64_t openHostFile(const std::string& path) override;
    bool readHostFile(uint64_t handle, uint64_t offset, void* dst, uint64_t count,
                      uint64_t& delivered) override;
    void closeHostFile(uint64_t handle) override;
    bool isWritten(uint32_t address, uint32_t size) override;
    bool writeBlock(uint32_t address, const void* src, uint32_t size) override;
    std::string readString(uint32_t address, size_t maxLength) override;
    uint32_t read32(uint32_t address) override;
    uint8_t read8(uint32_t address) override;
    void write32(uint32_t address, uint32_t value) override;
    uint32_t createEventFlag(uint32_t attribute, uint32_t option, uint32_t initialBits) override;
    void setEventFlagBits(uint32_t id, uint32_t bits) override;

private:
    IopHost& host_;
    IopMemory& memory_;
    IopKernel& kernel_;
};

class IopEmulator::Impl final : public IopGuestExecutor {
public:
    explicit Impl(IopHost& host);
    ~Impl() override;

    void reset();
    IopLoadOutcome loadModuleFromPath(std::string_view path, const uint8_t* args, uint32_t argsLength);
    IopLoadOutcome loadModuleFromBuffer(uint32_t eeAddress, const uint8_t* args, uint32_t argsLength);
    IopLoadOutcome loadIrxImage(std::string_view path, const std::vector<uint8_t>& image,
                                const uint8_t* args, uint32_t argsLength);
    bool stopModule(int32_t id, uint32_t* result);
    void advanceEe(uint64_t eeCycles);
    // The run advanceEe would make when it only moves the clock: the SPU2 tick only counts, no
    // SPU2 event is pending and nothing falls due before the target. Then it is made here (true)
    // touching no state that another thread reads but the clock, which is stored atomically.
    [[gnu::always_inline]] inline bool advanceEeIfIdle(uint64_t eeCycles) { return advanceEeIfIdle(eeCycles, memory.spu2()); }
    // The same with the SPU2 (memory.spu2()) at hand.
    [[gnu::always_inline]] inline bool advanceEeIfIdle(uint64_t eeCycles, Spu2& spu) {
        return advanceEeIfIdleSum(eeCycleRemainder + eeCycles, spu);
    }
    // advanceEe when it does no IOP work: gathers the cycles below the run threshold, or makes
    // that run (true); false, with nothing done, otherwise.
    [[gnu::always_inline]] inline bool advanceEeWithoutWork(uint64_t eeCycles, Spu2& spu) {
        const uint64_t sum = eeCycleRemainder + eeCycles;
        if (sum < kIopAdvanceThreshold) [[likely]] {
            eeCycleRemainder = sum;
            return true;
        }
        return advanceEeIfIdleSum(sum, spu);
    }
    [[gnu::always_inline]] inline bool advanceEeIfIdleSum(uint64_t sum, Spu2& spu);
    void advance(uint64_t iopCycles);
    std::string diagnosticsText() const;

    uint32_t call(uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                  uint32_t gp) override;
    uint32_t callWithBudget(uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                            uint32_t gp, uint32_t maxSteps) override;
    // Runs the guest function until it returns, halts, yields or uses up the budget; `end`
    // tells which.
    uint32_t callGuest(uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                       uint32_t gp, uint64_t budget, IopCallEnd* end = nullptr);
    bool step(IopCpuState& context);
    // Up to maxSteps interpreted instructions at once, ending where a single step would first
    // check something (a possible import stub, pc outside RAM, an armed interrupt, a bus store,
    // an event falling due); 0 when the next one needs the single step.
    uint64_t runBatch(IopCpuState& context, uint64_t maxSteps);
    void queueDeviceEvent();
    // 0 served, 1 redirected to an export, 2 not served.
    int bindImport(const ImportStubInfo& stub, IopCpuState& context);
    void deliverInterrupts();
    void deliverCdCallbacks();
    void raiseInterrupt(int32_t line, uint64_t due) { pendingInterrupts[line] = due; }
    void queueCdCallback(uint64_t due, const IopTimedCall& call) { cdCallbacks.emplace(due, call); }
    // The earliest cycle at which a queued event (interrupt, CD callback, timer) falls due.
    uint64_t nextEventCycle(uint64_t limit) const;
    // True when no interrupt, CD callback, timer or thread falls due before `target`: the run up
    // to it only moves the clock. Inline: the clock-only run of every fourth accounting step
    // asks it.
    bool idleBefore(uint64_t target) const {
        return pendingInterrupts.empty() && cdCallbacks.empty() && nextTimerDeadline(timers, UINT64_MAX) >= target &&
               kernel.idleBefore(target);
    }
    // The same for the clock-only run, which calls nothing: false also while the kernel has not
    // learnt its terms since its last change (the locked run that follows learns them).
    bool idleBeforeWithoutCalls(uint64_t target) const {
        return pendingInterrupts.empty() && cdCallbacks.empty() && nextTimerDeadline(timers, UINT64_MAX) >= target &&
               kernel.idleBeforeIfKnown(target);
    }
    // A guest interrupt handler for a line, registered and enabled: it runs when the line is
    // delivered.
    void setInterruptHandler(int32_t line, uint32_t function, uint32_t argument, uint32_t gp);

    IopHost* host;
    IopMemory memory;
    IopKernel kernel;
    IopCdDriveLink cdLink;
    std::unique_ptr<IopCdDrive> cdDrive;
    IopSif sif;
    IopTimerBank timers;
    IopInterruptTable interruptTable;
    IopDeviceTable devices;
    IopVblankTiming vblank;
    IopInterpreter cpu;
    IopLibraryRegistry libraryRegistry;
    std::map<int32_t, IopModuleRecord> modules;
    std::map<int32_t, uint64_t> pendingInterrupts;
    std::multimap<uint64_t, IopTimedCall> cdCallbacks;
    uint32_t nextModuleId = 1;
    uint32_t arenaCursor = kIopArenaBase;
    // Read by other threads (cycleCount) through an atomic view, under the lock; an idle run
    // stores it through the same view without the lock.
    alignas(std::atomic_ref<uint64_t>::required_alignment) uint64_t cycles = 0;
    uint64_t instructions = 0;
    uint64_t eeCycleRemainder = 0;
    IopCpuState* currentContext = nullptr;
    bool deliveringInterrupts = false;
    bool deliveringCallbacks = false;
    uint32_t callDepth = 0;
    // Held by every public entry and by the status queries, which other threads make.
    std::recursive_mutex stateLock;

private:
    bool handleSysmem(uint16_t function, IopCpuState& context);
    bool handleLoadcore(uint16_t function, IopCpuState& context);
    bool handleStdio(uint16_t function, IopCpuState& context);
    bool handleHeaplib(uint16_t function, IopCpuState& context);
    bool bindKernelLibrary(const ImportStubInfo& stub, IopCpuState& context);
    void logGuestText(IopCpuState& context, const char* prefix, uint32_t address, uint32_t limit,
                      uint32_t extra);
    void log(int32_t level, const std::string& text);
};

// advanceEeIfIdle's run for eeCycleRemainder plus its cycles (sum). Defined here so that the EE's
// accounting step can take the whole run inline.
inline bool IopEmulator::Impl::advanceEeIfIdleSum(uint64_t sum, Spu2& spu) {
    if (!spu.nextTickCountsByNumber() || spu.events != 0) return false;
    const uint64_t target = cycles + (sum >> 3);
    if (sum < kIopAdvanceThreshold || !idleBeforeWithoutCalls(target)) return false;
    // The clock last, on one run in four: a tick that acts by the time since the last acting one
    // runs the general advance, whose tick then acts (the clock only moves on).
    if (spu.nextTickReadsClock() && spu.actDueByClock()) [[unlikely]] return false;
    // The SPU2 tick that only counts, without the call.
    ++spu.tickCalls;
    eeCycleRemainder = sum & 7;
    std::atomic_ref<uint64_t>(cycles).store(target, std::memory_order_relaxed);
    return true;
}

}  // namespace vexa::iop::detail
