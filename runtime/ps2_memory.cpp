// Guest memory object: buffers, address translation, the byte read, the VU windows, the TLB,
// the wait for an idle VIF worker and the hand-over of completed DMA channels.
#include "runtime/ps2_memory.h"

#include <immintrin.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "runtime/io_registers.h"
#include "vu/vu1_engine.h"

// One pointer for the whole process, set by initialize to the scratchpad it has just allocated. An
// object being released clears it only if it still points at its own buffer.
uint8_t* scratchpadHostPointer = nullptr;
// Grows only in waitForPendingVifWork, by whole microseconds per wait: 1,999 ns adds 1, and a wait
// under 1,000 ns adds nothing.
std::atomic<uint64_t> gameThreadWaitMicroseconds{0};
// 1 while the VU1 buffers belong to the VU1 engine. They must then never be deleted here, so both
// release paths test it first.
uint8_t vu1MemoryBorrowed = 0;
// One flag per thread, set by markGameThread. Only a thread that carries it waits in
// waitForVifIdle.
thread_local uint8_t onGameThread = 0;

namespace {

uint8_t* allocateZeroed(size_t size) {
    uint8_t* p = new uint8_t[size];
    std::memset(p, 0, size);
    return p;
}

// Polls until no VIF work is pending, spinning first and then yielding; adds the time spent
// to gameThreadWaitMicroseconds. A worker that stopped on a failure ends the run.
void waitForPendingVifWork(PS2Memory& memory) {
    const auto start = std::chrono::steady_clock::now();
    uint32_t polls = 0;
    while (memory.vifPending.load(std::memory_order_acquire) != 0) {
        // Tested on every poll, because a stopped worker would leave the count above zero and this
        // loop would never end.
        if (memory.vifWorkerFailed.load(std::memory_order_acquire)) {
            std::string reason;
            {
                // The text is copied under the queue's lock, which is released before the message
                // is printed and the exception thrown.
                std::lock_guard lock(memory.vifQueueMutex);
                reason = memory.vifWorkerFailure;
            }
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start).count();
            gameThreadWaitMicroseconds.fetch_add(static_cast<uint64_t>(ns) / 1000);
            std::string message = "[vif] the VIF worker stopped (" + reason +
                                  "): queued VIF work cannot finish, ending the run";
            std::fprintf(stderr, "%s\n", message.c_str());
            std::fflush(stderr);
            throw VifWorkerStopped{message};
        }
        // The first 1999 polls only pause the processor, which suits short waits; after that the
        // thread gives up its time slice. The counter stops there, so a long wait cannot overflow
        // it.
        if (polls < 1999) {
            _mm_pause();
            ++polls;
        } else {
            std::this_thread::yield();
        }
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start).count();
    gameThreadWaitMicroseconds.fetch_add(static_cast<uint64_t>(ns) / 1000);
}

// TLB match: every bit 12-31 outside the page mask equals vpn (bit 12 always compared).
inline bool tlbMatches(const TlbEntry& e, uint32_t address) {
    // XOR leaves a 1 wherever the two addresses differ, and the mask drops the bits that lie
    // inside the page. Page mask 0 compares bits 12-31; 0x6000 gives 0xFFFF9000, so bits 13 and 14
    // may differ.
    return e.valid == 1 &&
           ((e.vpn ^ address) & (0xFFFFF000u ^ (e.pageMask & 0x1FFE000u))) == 0;
}

}  // namespace

PS2Memory::PS2Memory() { scratchpadHostPointer = nullptr; }

PS2Memory::~PS2Memory() {
    noteGifFifoCountMayBeSet(false);
    // The worker reads this object: stop it and wait for it before the buffers go.
    if (vifWorker.joinable()) {
        vifWorkerStop.store(true);
        {
            // Taking and releasing the lock after setting the flag closes a gap: a worker that
            // checked the flag under this lock just before it was set has begun its wait by now,
            // so the notification reaches it.
            std::lock_guard lock(vifQueueMutex);
        }
        vifQueueSignal.notify_all();
        vifWorker.join();
    }
    delete[] rdram;
    rdram = nullptr;
    if (scratchpadHostPointer == scratchpad) scratchpadHostPointer = nullptr;
    delete[] scratchpad;
    scratchpad = nullptr;
    delete[] gsLocalMemory;
    gsLocalMemory = nullptr;
    if (!vu1MemoryBorrowed) {
        delete[] vu1Micro;
        delete[] vu1Data;
    }
    vu1Micro = nullptr;
    vu1Data = nullptr;
    delete[] vu0Micro;
    delete[] vu0Data;
    vu0Micro = nullptr;
    vu0Data = nullptr;
}

void PS2Memory::releaseBuffers() {
    delete[] rdram;
    delete[] scratchpad;
    delete[] gsLocalMemory;
    delete[] vu0Micro;
    delete[] vu0Data;
    // Reads the flag left by the previous initialisation, so this must run before initialize
    // chooses the VU1 buffers again.
    if (!vu1MemoryBorrowed) {
        delete[] vu1Micro;
        delete[] vu1Data;
    }
    if (scratchpadHostPointer == scratchpad) scratchpadHostPointer = nullptr;
    // Nulling every pointer makes a second release harmless, since delete[] ignores null.
    // initialize relies on it after a failed allocation, when only some buffers exist.
    rdram = scratchpad = gsLocalMemory = vu0Micro = vu0Data = vu1Micro = vu1Data = nullptr;
}

// May be called again on the same object: the old buffers go first. On a standard exception, such
// as a failed allocation, everything is released and the result is false.
bool PS2Memory::initialize(uint64_t ramSize) {
    try {
        releaseBuffers();
        dmaStartCount = 0;
        gifCopyCount = 0;
        gifActivity = 0;
        gsWriteCount = 0;
        vifWriteCount = 0;
        {
            std::lock_guard lock(completedMutex);
            completedDmaChannels.clear();
        }
        codeRegions.clear();
        path3Masked = 0;
        path3Packets.clear();
        directRemaining = 0;
        directHl = 0;
        resetTimers();
        // The accessors admit every physical address below 32 MB, so RAM is never smaller.
        rdram = allocateZeroed(static_cast<size_t>(ramSize < kRdramSize ? kRdramSize : ramSize));
        scratchpad = allocateZeroed(kScratchpadSize);
        scratchpadHostPointer = scratchpad;
        tlb.assign(kTlbEntries, TlbEntry{});
        ioRegisters.clear();

        // The runtime is already published to the diagnostics threads, which read these.
        for (uint64_t* r : {&gsRegs.pmode, &gsRegs.smode1, &gsRegs.smode2, &gsRegs.srfsh, &gsRegs.synch1,
                            &gsRegs.synch2, &gsRegs.syncv, &gsRegs.extbuf, &gsRegs.extdata, &gsRegs.extwrite,
                            &gsRegs.bgcolor, &gsRegs.vblankCount, &gsRegs.imr, &gsRegs.busdir, &gsRegs.siglblid})
            storeGsRegister(*r, 0);
        gsRegs.csr.store(0);
        // A 640-wide PSMCT32 frame buffer at 0, shown as 640 x 448.
        storeGsRegister(gsRegs.dispfb1, 0x1400);
        // The buffer width sits in bits 9-14 in units of 64 pixels: 0x1400 >> 9 = 10, and 10 * 64
        // = 640.
        storeGsRegister(gsRegs.dispfb2, 0x1400);
        // The upper word holds the size less one: 0x27F = 639 in its low 12 bits and 0x1BF = 447
        // above them.
        storeGsRegister(gsRegs.display1, 0x001BF27F00000000ull);
        storeGsRegister(gsRegs.display2, 0x001BF27F00000000ull);

        gsLocalMemory = allocateZeroed(kGsLocalMemorySize);
        vu0Micro = allocateZeroed(kVu0MemorySize);
        vu0Data = allocateZeroed(kVu0MemorySize);
        const Vu1EngineHooks& hooks = vu1Engine();
        // The engine's memory is used only when it offers both buffers; otherwise both are
        // allocated here, so the single borrowed flag is true of the pair.
        if (hooks.vu1Micro && hooks.vu1Data) {
            vu1MemoryBorrowed = 1;
            vu1Micro = hooks.vu1Micro;
            vu1Data = hooks.vu1Data;
        } else {
            vu1MemoryBorrowed = 0;
            vu1Micro = new uint8_t[kVu1MemorySize];
            vu1Data = new uint8_t[kVu1MemorySize];
        }
        // Cleared here for both cases, since borrowed memory may still hold old contents and the
        // new arrays start uninitialised.
        std::memset(vu1Micro, 0, kVu1MemorySize);
        std::memset(vu1Data, 0, kVu1MemorySize);
        // The counters are raised, not reset, so anyone comparing them with an earlier value sees
        // that the micro memory changed.
        vu0MicroWriteCount.fetch_add(1);
        vu1MicroWriteCount.fetch_add(1);
        vifUnitState = VifUnitState{};
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Error initializing PS2 memory: " << e.what() << std::endl;
        releaseBuffers();
        return false;
    }
}

// The tests run from special to general. Both scratchpad windows give a 14-bit offset, 0x20100000
// gives 0x00100000, and 0xB0008000 gives 0x10008000. Other addresses below 0x80000000 pass
// unchanged, and the TLB is searched only from 0xC0000000 up.
uint32_t PS2Memory::translateAddress(uint32_t address) const {
    if ((address & 0x7FFFC000u) == 0x70000000u) return address & 0x3FFFu;
    if ((address & 0xE0000000u) == 0x20000000u) return address & 0x1FFFFFFu;
    if (address >= 0x80000000u && address < 0xC0000000u) return address & 0x1FFFFFFFu;
    if ((address & 0x80000000u) == 0) return address;
    for (const TlbEntry& e : tlb) {
        // The first matching entry wins. With vpn 0xC0000000, page mask 0 and pfn 0x100, address
        // 0xC0000234 keeps 0x234 and gains 0x100000, giving 0x00100234.
        if (tlbMatches(e, address)) return (address & (e.pageMask | 0xFFFu)) | (e.pfn << 12);
    }
    throw std::runtime_error("TLB miss for address: 0x" + hexText(address));
}

uint8_t PS2Memory::read8(uint32_t address) {
    if ((address & 0xFFFFC000u) == 0x70000000u) return scratchpad[translateAddress(address)];
    const uint32_t p = translateAddress(address);
    // The upper scratchpad window must be caught before the RAM test, because its translated
    // offset is small enough to pass as a RAM address.
    if ((address & 0x80000000u) && (address & 0x7FFFC000u) == 0x70000000u) return scratchpad[p];
    if (p <= 0x1FFFFFFu) return rdram[p];
    uint32_t offset = 0, size = 0;
    if (uint8_t* vu = vuMemoryPointer(p, 1, offset, size)) return vu[offset];
    // Reads the whole register word and shifts the byte down: an address ending in 2 shifts by 16.
    if ((p & 0xFFFF0000u) == 0x10000000u)
        return static_cast<uint8_t>(readIoRegister(p & 0x1000FFFCu) >> ((p & 3u) * 8));
    return 0;
}

uint8_t* PS2Memory::vuMemoryPointer(uint32_t physical, uint32_t size, uint32_t& offset,
                                    uint32_t& windowSize) {
    struct Window {
        uint32_t base;
        uint32_t size;
        uint8_t* memory;
        bool vu1;
    };
    const Window windows[4] = {{0x11000000u, kVu0MemorySize, vu0Micro, false},
                               {0x11004000u, kVu0MemorySize, vu0Data, false},
                               {0x11008000u, kVu1MemorySize, vu1Micro, true},
                               {0x1100C000u, kVu1MemorySize, vu1Data, true}};
    for (const Window& w : windows) {
        if (!w.memory || physical < w.base || physical >= w.base + w.size) continue;
        // An access must fit whole in one window; one that starts inside and runs past the end is
        // refused, even where another window follows.
        if (size > w.base + w.size - physical) continue;
        // Keeps the game thread off VU1 memory while VIF work is still queued. The VU0 windows
        // need no wait.
        if (w.vu1) waitForVifIdle();
        // The two outputs are set only on success; on null they keep the caller's values.
        offset = physical - w.base;
        windowSize = w.size;
        return w.memory;
    }
    return nullptr;
}

bool PS2Memory::tlbRead(uint32_t index, uint32_t& vpn, uint32_t& pfn, uint32_t& pageMask,
                        uint8_t& valid) const {
    if (index >= tlb.size()) return false;
    const TlbEntry& e = tlb[index];
    vpn = e.vpn;
    pfn = e.pfn;
    pageMask = e.pageMask;
    valid = e.valid;
    return true;
}

bool PS2Memory::tlbWrite(uint32_t index, uint32_t vpn, uint32_t pfn, uint32_t pageMask,
                         uint8_t valid) {
    if (index >= tlb.size()) return false;
    // Stores only the bits that matching and translation use: vpn bits 12-31, a 20-bit frame
    // number and page mask bits 13-24. An index past the table changes nothing and returns false.
    tlb[index] = TlbEntry{vpn & 0xFFFFF000u, pfn & 0xFFFFFu, pageMask & 0x1FFE000u, valid};
    return true;
}

// Searches the entries for any address, including ranges that translateAddress resolves without
// them. Returns the lowest matching index, or -1.
int32_t PS2Memory::tlbProbe(uint32_t address) const {
    for (size_t i = 0; i < tlb.size(); ++i) {
        if (tlbMatches(tlb[i], address)) return static_cast<int32_t>(i);
    }
    return -1;
}

void PS2Memory::waitForVifIdle() {
    // Other threads never wait here. The worker in particular must not, as it would be waiting for
    // its own work to finish.
    if (!onGameThread || vifPending.load(std::memory_order_acquire) == 0) return;
    waitForPendingVifWork(*this);
}

std::vector<uint32_t> PS2Memory::takePendingInterrupts() {
    std::vector<uint32_t> out;
    std::lock_guard lock(completedMutex);
    // The swap empties the shared list under the lock, so each recorded channel is handed over
    // once, in the order it was added.
    out.swap(completedDmaChannels);
    return out;
}

// Must run on the game thread itself, because the flag is thread-local; without it that thread
// would skip every VIF wait.
void PS2Memory::markGameThread() { onGameThread = 1; }

void PS2Memory::copyIoRegisters(const uint32_t* addresses, size_t count, uint32_t* values) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = addresses[i];
        // Peeking neither waits for the VIF worker nor alters a register. STR is cleared in the
        // copy alone, so channels look idle as they do to readIoRegister, but timers and GIF_STAT
        // are not computed.
        uint32_t v = peekIoRegister(p);
        if ((p & 0xFFu) == 0 && p >= 0x10008000u && p <= 0x1000EFFFu) v &= ~dma_chcr::kStr;
        values[i] = v;
    }
}

uint32_t PS2Memory::peekIoRegister(uint32_t address) const { return ioRegisters.peek(address); }
