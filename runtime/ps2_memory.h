// Guest memory and the state of the EE's memory-mapped devices: 32 MB RAM with its mirrors, the
// scratchpad, the VU memory windows, the GS local memory and privileged registers, the I/O
// register store with DMA starts, the TLB, the EE timers, the registered code regions, and the
// hand-over to the VIF worker thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/code_regions.h"
#include "runtime/ee_timers.h"
#include "runtime/io_register_store.h"
#include "runtime/io_registers.h"
#include "runtime/r5900_context.h"
#include "runtime/step_work.h"
#include "vu/vif_dma.h"

class GifPacketCollector;

inline constexpr uint32_t kRdramSize = 0x2000000;          // 32 MB
inline constexpr uint32_t kScratchpadSize = 0x4000;        // 16 KB
inline constexpr uint32_t kGsLocalMemorySize = 0x400000;   // 4 MB
inline constexpr uint32_t kVu0MemorySize = 0x1000;         // 4 KB each
inline constexpr uint32_t kVu1MemorySize = 0x4000;         // 16 KB each
inline constexpr uint32_t kVu0Continue = 0xFFFFFFFFu;  // vu0Start: continue, not start
inline constexpr uint32_t kTlbEntries = 48;

struct TlbEntry {
    uint32_t vpn = 0;       // bits 12-31 of the virtual page
    uint32_t pfn = 0;       // 20-bit page frame number
    uint32_t pageMask = 0;  // bits 13-24 only
    uint8_t valid = 0;
};

// The GS privileged registers PMODE to SIGLBLID as one block of twenty 64-bit fields; the GS
// reads the registers and vblankCount at these fixed places.
struct GsPrivilegedBlock {
    uint64_t pmode = 0, smode1 = 0, smode2 = 0, srfsh = 0, synch1 = 0, synch2 = 0, syncv = 0,
             dispfb1 = 0, display1 = 0, dispfb2 = 0, display2 = 0, extbuf = 0, extdata = 0,
             extwrite = 0, bgcolor = 0;
    std::atomic<uint64_t> csr{0};
    uint64_t vblankCount = 0;
    uint64_t imr = 0, busdir = 0, siglblid = 0;
};
static_assert(sizeof(GsPrivilegedBlock) == 20 * 8);

// The privileged registers are written by the guest on GameThread and read by the window loop and
// the diagnostics on other threads: every access outside initialisation is a relaxed atomic one.
inline uint64_t loadGsRegister(const uint64_t& r) { return __atomic_load_n(&r, __ATOMIC_RELAXED); }
inline void storeGsRegister(uint64_t& r, uint64_t v) { __atomic_store_n(&r, v, __ATOMIC_RELAXED); }

// Thrown on the game thread when the VIF worker has stopped on a failure: queued work can no
// longer finish, so the run must end. Not a standard exception, so that the memory slow paths
// do not turn it into a guest address error.
struct VifWorkerStopped {
    std::string message;
};

class PS2Memory {
public:
    PS2Memory();
    ~PS2Memory();
    PS2Memory(const PS2Memory&) = delete;
    PS2Memory& operator=(const PS2Memory&) = delete;

    bool initialize(uint64_t ramSize = kRdramSize);
    void releaseBuffers();

    // --- addresses and reads/writes (guest virtual addresses) ---
    uint32_t translateAddress(uint32_t address) const;
    uint8_t read8(uint32_t address);
    uint16_t read16(uint32_t address);
    uint32_t read32(uint32_t address);
    uint64_t read64(uint32_t address);
    Gpr128 read128(uint32_t address);
    void write8(uint32_t address, uint8_t value);
    void write16(uint32_t address, uint16_t value);
    void write32(uint32_t address, uint32_t value);
    void write64(uint32_t address, uint64_t value);
    void write128(uint32_t address, const Gpr128& value);
    // Physical register addresses.
    uint32_t readIoRegister(uint32_t address);
    bool writeIoRegister(uint32_t address, uint32_t value);
    // Returns when offset + size <= limit (in 64 bits); otherwise throws label + " out-of-bounds".
    static void throwOutOfBounds(uint32_t offset, uint64_t size, uint64_t limit, const char* label,
                                 uint32_t address);
    // Host base of the VU memory serving [P, P + size), with the offset and window size; null
    // when none. Waits for an idle VIF worker for the VU1 windows.
    uint8_t* vuMemoryPointer(uint32_t physical, uint32_t size, uint32_t& offset,
                             uint32_t& windowSize);

    // --- TLB ---
    bool tlbRead(uint32_t index, uint32_t& vpn, uint32_t& pfn, uint32_t& pageMask,
                 uint8_t& valid) const;
    bool tlbWrite(uint32_t index, uint32_t vpn, uint32_t pfn, uint32_t pageMask, uint8_t valid);
    int32_t tlbProbe(uint32_t address) const;

    // --- VIF worker hand-over and DMA completions ---
    void waitForVifIdle();
    std::vector<uint32_t> takePendingInterrupts();
    void markGameThread();

    // --- EE timers ---
    void resetTimers();
    // Every scheduler accounting step calls this; most find all four timers stopped and GIF_STAT
    // untouched, which costs one test here.
    uint32_t advanceTimers(uint64_t cycles) {
        if (timerStepDoesNothing()) return 0;
        return advanceTimersCounting(cycles);
    }
    bool timerStepDoesNothing() const {
        return !gifFifoCountMayBeSet &&
               ((timers[0].mode | timers[1].mode | timers[2].mode | timers[3].mode) & ee_timer_mode::kCue) == 0;
    }
    uint32_t advanceTimersCounting(uint64_t cycles);
    uint64_t cyclesToNextTimerEvent() const;

    // --- code regions ---
    void registerCodeRegion(uint32_t start, uint32_t end);
    bool isCodeAddress(uint32_t address) const;
    void markCodeModified(uint32_t address, uint32_t size);

    // --- accessors for the other subsystems ---
    GsPrivilegedBlock* gsPrivilegedRegisters() { return &gsRegs; }
    uint8_t* getRDRAM() { return rdram; }
    uint8_t* getScratchpad() { return scratchpad; }
    uint8_t* getGSLocalMemory() { return gsLocalMemory; }
    // The register map value, 0 when never written; creates nothing and has no side effects.
    uint32_t peekIoRegister(uint32_t address) const;
    // The register map value through a creating lookup (inserts a zero entry when missing).
    // A slot of GIF_STAT may receive FIFO count bits, which the next timer step clears.
    uint32_t& ioRegisterSlot(uint32_t address) {
        if (address == io_reg::kGifStat) noteGifFifoCountMayBeSet(true);
        return ioRegisterEntry(address);
    }
    // The store's entry of a register, created when missing. Safe against a creation on another
    // thread: the I/O and GS windows never change shape (see IoRegisterStore).
    uint32_t& ioRegisterEntry(uint32_t address) { return ioRegisters[address]; }
    // For readers on other threads (the engine panel): the values that guest reads of these DMA,
    // VIF and GIF registers return (a channel control word without STR). Changes nothing and
    // never waits for the VIF worker.
    void copyIoRegisters(const uint32_t* addresses, size_t count, uint32_t* values);
    // Sets or clears gifFifoCountMayBeSet, keeping the process's summary (step_work) in step.
    void noteGifFifoCountMayBeSet(bool set) {
        if (set == (gifFifoCountMayBeSet != 0)) return;
        gifFifoCountMayBeSet = set ? 1 : 0;
        if (set) step_work::add(step_work::kGifFifoCount);
        else step_work::remove(step_work::kGifFifoCount);
    }

    // Members in declaration order.
    uint8_t* rdram = nullptr;
    uint8_t* scratchpad = nullptr;
    std::atomic<uint64_t> dmaStartCount{0};
    std::atomic<uint64_t> gifCopyCount{0};
    std::atomic<uint64_t> gsWriteCount{0};
    std::atomic<uint64_t> vifWriteCount{0};
    std::atomic<uint64_t> vu0MicroWriteCount{0};
    std::atomic<uint64_t> vu1MicroWriteCount{0};
    IoRegisterStore ioRegisters;
    // Set by every write path that can put FIFO count bits into GIF_STAT (writeIoRegister,
    // ioRegisterSlot), so that the timer step looks the register up only after such a write.
    // Writing GIF_STAT through ioRegisters itself bypasses it. Written by noteGifFifoCountMayBeSet.
    uint8_t gifFifoCountMayBeSet = 0;
    GsPrivilegedBlock gsRegs;
    uint8_t* gsLocalMemory = nullptr;
    VifUnitState vifUnitState;
    std::vector<TlbEntry> tlb;
    GifPacketCollector* gifCollectorLink = nullptr;
    // The direct GIF sink, used only while no collector is attached.
    std::function<void(const uint8_t* bytes, uint32_t size)> gifSink;
    uint8_t gifActivity = 0;
    std::function<void(uint32_t startAddress, uint32_t top, uint32_t itop)> vu1Start;
    std::function<void(uint32_t top, uint32_t itop)> vu1Continue;
    // True while the VU1 program last started or continued is still running (cut by its cycle
    // budget): MSCAL, MSCALF, FLUSHE, FLUSH, FLUSHA and MPG finish it through vu1Continue first.
    std::function<bool()> vu1Running;
    std::function<void(uint32_t startAddress)> vu0Start;  // VIF0 MSCAL; MSCNT passes kVu0Continue
    uint8_t* vu0Micro = nullptr;
    uint8_t* vu0Data = nullptr;
    uint8_t* vu1Micro = nullptr;
    uint8_t* vu1Data = nullptr;
    uint8_t path3Masked = 0;
    uint32_t directRemaining = 0;
    uint8_t directHl = 0;
    std::vector<std::vector<uint8_t>> path3Packets;  // PATH3 packets held while masked
    std::vector<DmaTransfer> pendingGif;
    std::vector<DmaTransfer> pendingVif0;
    std::vector<DmaTransfer> pendingVif1;
    std::deque<DmaTransfer> vifQueue;
    std::mutex vifQueueMutex;
    std::condition_variable vifQueueSignal;
    std::atomic<uint32_t> vifPending{0};
    std::thread vifWorker;
    uint8_t vifWorkerStarted = 0;
    std::function<void()> vsyncHook;
    std::atomic<uint32_t> queuedFrames{0};
    std::mutex completedMutex;
    std::vector<uint32_t> completedDmaChannels;
    std::vector<CodeRegion> codeRegions;
    std::array<EeTimer, kEeTimerCount> timers{};

    // Sees every writeIoRegister call (address, value) before it takes effect; tests record
    // the order of a routine's register writes with it. Null: nothing is observed.
    void (*ioWriteObserver)(void* user, uint32_t address, uint32_t value) = nullptr;
    void* ioWriteObserverUser = nullptr;

    // The VIF worker's end: set by the destructor (stop) or by the worker when a work item
    // failed (failed, with its message under vifQueueMutex).
    std::atomic<bool> vifWorkerStop{false};
    std::atomic<bool> vifWorkerFailed{false};
    std::string vifWorkerFailure;

private:
    uint64_t* gsRegisterByAddress(uint32_t address);
    void writeCsr32(uint32_t address, uint32_t value);
    void writeCsr64(uint64_t value);
    uint32_t readGsRegister32(uint32_t address);
    void writeGsRegister32(uint32_t address, uint32_t value);
    void writeSubWordIo(uint32_t physical, uint32_t value, uint32_t laneMask, uint32_t shift);
    void startDma(uint32_t chcrAddress, uint32_t value);
    void walkDmaChain(uint32_t base, uint32_t value);
    void resetVif1();
};

// True for 0x70000000-0x70003FFF and its 0xF0000000 mirror.
inline bool isScratchpadAddress(uint32_t address) {
    return (address & 0x7FFFC000u) == 0x70000000u;
}

// The scratchpad buffer for code that reaches it without the memory object (null before
// initialisation); whole microseconds the game thread spent waiting; whether the external
// VU1 engine lent its memories.
extern uint8_t* scratchpadHostPointer;
extern std::atomic<uint64_t> gameThreadWaitMicroseconds;
extern uint8_t vu1MemoryBorrowed;
// Set on the thread that runs the guest (markGameThread); only that thread waits for the VIF.
extern thread_local uint8_t onGameThread;
