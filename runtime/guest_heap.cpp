// The guest heap (first fit over a block list that covers the heap exactly) and the stack area
// (stacks cut downward, never given back).
#include "runtime/guest_heap.h"

#include <algorithm>
#include <cstring>

#include "runtime/kernel_maps.h"
#include "runtime/ps2_runtime.h"

namespace {

using guest_heap_block::kAllocated;
using guest_heap_block::kFree;
using guest_heap_block::kReserved;

// The words of the kernel's system-call table mirror: the heap never hands them out, so a heap
// block and a SetSyscall handler word can never overwrite each other.
struct RamRange {
    // Ranges are half-open: end is the first address past the range, so end - begin is its size.
    uint32_t begin;
    uint32_t end;
};
// The ranges must not overlap each other: buildGuestHeapLocked cuts each one out of a single free
// block and silently skips one that no free block holds whole.
constexpr RamRange kKernelReserved[] = {
    {kernel_maps::kKernelWordsBegin, kernel_maps::kKernelWordsEnd},
    {kernel_maps::kTableBegin, kernel_maps::kTableEnd},
};

// 1 gives 16, 16 stays 16 and 17 gives 32. A size above 0xFFFFFFF0 would wrap to 0, so callers
// compare with kMaxRequest first.
constexpr uint32_t roundUp16(uint32_t size) { return (size + 15u) & ~15u; }

}  // namespace

// Replaces the whole block list, so earlier allocations are forgotten. Runs with heapMutex held
// and leaves the blocks in address order without gaps, which coalesceGuestHeap and the in-place
// growth in guestRealloc rely on.
void PS2Runtime::buildGuestHeapLocked(uint32_t start, uint32_t limit) {
    heapBlocks.clear();
    if (limit > start) {
        heapBlocks.push_back({start, limit - start, kFree});
        for (const RamRange& range : kKernelReserved) {
            // Clips the range to the heap; a range wholly outside ends up with begin >= end and is
            // skipped.
            const uint32_t begin = std::max(range.begin, start);
            const uint32_t end = std::min(range.end, limit);
            if (begin >= end) {
                continue;
            }
            // The range lies inside one free block: cut it into free / reserved / free.
            for (size_t i = 0; i < heapBlocks.size(); ++i) {
                // Taken by value, because the erase and insert below would invalidate a reference.
                const GuestHeapBlock block = heapBlocks[i];
                if (block.free != kFree || begin < block.address ||
                    end > block.address + block.size) {
                    continue;
                }
                // A free block 0x1000-0x5000 with the range 0x2000-0x2100 becomes free
                // 0x1000-0x2000, reserved 0x2000-0x2100 and free 0x2100-0x5000. A side of zero
                // length gets no entry.
                std::vector<GuestHeapBlock> parts;
                if (begin > block.address) {
                    parts.push_back({block.address, begin - block.address, kFree});
                }
                // A reserved block is neither free nor allocated: the allocator skips it,
                // guestFree cannot find it and merging stops at it.
                parts.push_back({begin, end - begin, kReserved});
                if (block.address + block.size > end) {
                    parts.push_back({end, block.address + block.size - end, kFree});
                }
                heapBlocks.erase(heapBlocks.begin() + static_cast<std::ptrdiff_t>(i));
                heapBlocks.insert(heapBlocks.begin() + static_cast<std::ptrdiff_t>(i),
                                  parts.begin(), parts.end());
                break;
            }
        }
        heapBase = start;
        heapHighWater = start;
        heapEnd = limit;
    } else {
        heapBase = 0;
        heapHighWater = 0;
        heapEnd = 0;
    }
    // Set for an empty heap too, so ensureGuestHeapLocked does not rebuild it and allocations
    // return 0.
    heapReady = true;
}

void PS2Runtime::resetGuestHeapLocked(uint32_t base, uint32_t limit) {
    uint32_t start = normalizeHeapStart(base);
    if (start == 0) {
        start = heapRequestedBase != 0 ? normalizeHeapStart(heapRequestedBase)
                                       : guest_heap::kDefaultBase;
    }
    limit = clampHeapLimit(limit);
    if (limit <= start) {
        limit = guest_heap::kHeapCeiling;
        start = normalizeHeapStart(heapRequestedBase);
    }
    buildGuestHeapLocked(start, limit);
}

void PS2Runtime::initGuestHeap(uint32_t base, uint32_t limit) {
    std::lock_guard lock(heapMutex);
    // Stored before the reset, which reads heapRequestedBase when it needs a fallback.
    heapRequestedBase = base;
    resetGuestHeapLocked(base, limit);
    // From here on setupGuestHeap returns without touching the heap.
    hostHeapFixed = true;
}

// Unless the host has fixed the heap, rebuilds it on every call and so drops live blocks. A base
// that normalizes to 0 falls back to the last requested base, then to the default.
void PS2Runtime::setupGuestHeap(uint32_t base, uint32_t limit) {
    std::lock_guard lock(heapMutex);
    if (hostHeapFixed) {
        return;
    }
    uint32_t s = normalizeHeapStart(base);
    if (s == 0) {
        s = heapRequestedBase != 0 ? heapRequestedBase : guest_heap::kDefaultBase;
    }
    heapRequestedBase = s;
    const uint32_t start = normalizeHeapStart(s);
    limit = clampHeapLimit(limit);
    // If start is not below the ceiling either, the build yields an empty heap.
    if (limit <= start) {
        limit = guest_heap::kHeapCeiling;
    }
    buildGuestHeapLocked(start, limit);
}

// Builds the heap on first use, with heapMutex held by the caller.
void PS2Runtime::ensureGuestHeapLocked() {
    if (heapReady) {
        return;
    }
    const uint32_t start = heapRequestedBase != 0 ? normalizeHeapStart(heapRequestedBase)
                                                  : guest_heap::kDefaultBase;
    if (start >= guest_heap::kHeapCeiling) {
        buildGuestHeapLocked(0, 0);
    } else {
        buildGuestHeapLocked(start, guest_heap::kHeapCeiling);
    }
}

// Matches only the exact start of an allocated block; an interior or already freed address gives
// -1. The index is good only until the list next changes.
int32_t PS2Runtime::findGuestHeapBlock(uint32_t address) {
    // Drops the bits above the RAM size, so a mirrored address finds the same block. The mask
    // needs kRamSize to be a power of two.
    const uint32_t offset = address & (guest_heap::kRamSize - 1);
    for (size_t i = 0; i < heapBlocks.size(); ++i) {
        if (heapBlocks[i].free == kAllocated && heapBlocks[i].address == offset) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Takes the lowest free block that fits, and returns 0 when the size is refused or nothing fits.
uint32_t PS2Runtime::guestMallocLocked(uint32_t size, uint32_t alignment) {
    if (size == 0 || size > guest_heap::kMaxRequest) {
        return 0;
    }
    alignment = normalizeHeapAlignment(alignment);
    if (heapBlocks.empty()) {
        return 0;
    }
    const uint32_t rounded = roundUp16(size);
    for (size_t i = 0; i < heapBlocks.size(); ++i) {
        const GuestHeapBlock block = heapBlocks[i];
        if (block.free != kFree) {
            continue;
        }
        // Computed in 64 bits so that rounding up near the top of the address space cannot wrap.
        // With alignment 64, a block at 0x1010 gives 0x1040.
        const uint64_t aligned =
            (uint64_t{block.address} + alignment - 1) & ~uint64_t{alignment - 1};
        if (aligned > 0xFFFFFFFFu) {
            continue;
        }
        if (uint64_t{block.address} + block.size < aligned + rounded) {
            continue;
        }
        const uint32_t p = static_cast<uint32_t>(aligned);
        const uint32_t blockEnd = block.address + block.size;
        // Continuing that example, 100 bytes round to 0x70: a block 0x1010-0x1210 splits into free
        // 0x1010-0x1040, allocated 0x1040-0x10B0 and free 0x10B0-0x1210.
        GuestHeapBlock parts[3];
        size_t count = 0;
        if (p > block.address) {
            parts[count++] = {block.address, p - block.address, kFree};
        }
        parts[count++] = {p, rounded, kAllocated};
        if (blockEnd > p + rounded) {
            parts[count++] = {p + rounded, blockEnd - (p + rounded), kFree};
        }
        // The first part overwrites the old entry and the rest go right behind it, which keeps the
        // list in address order.
        heapBlocks[i] = parts[0];
        heapBlocks.insert(heapBlocks.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts + 1,
                          parts + count);
        heapHighWater = std::max(heapHighWater, p + rounded);
        return p;
    }
    return 0;
}

void PS2Runtime::coalesceGuestHeap() {
    size_t i = 1;
    while (i < heapBlocks.size()) {
        GuestHeapBlock& previous = heapBlocks[i - 1];
        const GuestHeapBlock& block = heapBlocks[i];
        if (previous.free == kFree && block.free == kFree &&
            previous.address + previous.size == block.address) {
            // The size is added before the erase, since block refers to the entry being removed. i
            // stays put, so the grown block is tested against its next neighbour and a run of free
            // blocks collapses into one.
            previous.size += block.size;
            heapBlocks.erase(heapBlocks.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void PS2Runtime::guestFreeLocked(uint32_t address) {
    const int32_t index = findGuestHeapBlock(address);
    // An unknown address, or a second free of the same block, is ignored.
    if (index < 0) {
        return;
    }
    heapBlocks[static_cast<size_t>(index)].free = kFree;
    coalesceGuestHeap();
}

uint32_t PS2Runtime::guestMalloc(uint32_t size, uint32_t alignment) {
    std::lock_guard lock(heapMutex);
    ensureGuestHeapLocked();
    return guestMallocLocked(size, alignment);
}

uint32_t PS2Runtime::guestCalloc(uint32_t count, uint32_t size, uint32_t alignment) {
    if (count == 0 || size == 0) {
        return 0;
    }
    // In 32 bits 0x10000 * 0x10000 would wrap to 0; the 64-bit product lets the check below refuse
    // it.
    const uint64_t total = uint64_t{count} * size;
    if (total > 0xFFFFFFFFu) {
        return 0;
    }
    const uint32_t address = guestMalloc(static_cast<uint32_t>(total), alignment);
    if (address == 0) {
        return 0;
    }
    uint8_t* ram = memory.getRDRAM();
    const uint64_t offset = address & (guest_heap::kRamSize - 1);
    if (ram != nullptr && offset + total <= guest_heap::kRamSize) {
        // Clears the requested bytes only, not the padding up to the next multiple of 16.
        std::memset(ram + offset, 0, static_cast<size_t>(total));
    }
    return address;
}

// Tries to shrink or grow in place before moving the block. The alignment counts only when a new
// block is allocated; a block that stays put keeps its address whatever alignment is asked.
uint32_t PS2Runtime::guestRealloc(uint32_t address, uint32_t size, uint32_t alignment) {
    if (address == 0) {
        return guestMalloc(size, alignment);
    }
    if (size == 0) {
        guestFree(address);
        return 0;
    }
    // On this and the later failures that return 0, an existing block stays allocated and
    // unchanged.
    if (size > guest_heap::kMaxRequest) {
        return 0;
    }
    alignment = normalizeHeapAlignment(alignment);
    std::lock_guard lock(heapMutex);
    ensureGuestHeapLocked();
    if (heapBlocks.empty()) {
        return 0;
    }
    const int32_t found = findGuestHeapBlock(address);
    if (found < 0) {
        return 0;
    }
    const size_t index = static_cast<size_t>(found);
    // Address and size are copied out because later inserts may move the list's storage.
    const uint32_t oldAddress = heapBlocks[index].address;
    const uint32_t oldSize = heapBlocks[index].size;
    const uint32_t rounded = roundUp16(size);

    if (rounded < oldSize) {
        heapBlocks[index].size = rounded;
        heapBlocks.insert(heapBlocks.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                          GuestHeapBlock{oldAddress + rounded, oldSize - rounded, kFree});
        // The cut-off tail may border a free block, so the two are merged here.
        coalesceGuestHeap();
        return oldAddress;
    }
    if (rounded == oldSize) {
        return oldAddress;
    }
    if (index + 1 < heapBlocks.size()) {
        GuestHeapBlock& next = heapBlocks[index + 1];
        if (next.free == kFree && next.address == oldAddress + oldSize &&
            uint64_t{next.size} + oldSize >= rounded) {
            // Growing 0x40 to 0x60 before a free block of 0x100 takes 0x20 from its front, leaving
            // it 0xE0.
            const uint32_t gained = rounded - oldSize;
            heapBlocks[index].size = rounded;
            next.address += gained;
            next.size -= gained;
            if (next.size == 0) {
                heapBlocks.erase(heapBlocks.begin() + static_cast<std::ptrdiff_t>(index) + 1);
            }
            heapHighWater = std::max(heapHighWater, oldAddress + rounded);
            return oldAddress;
        }
    }
    // The old block is still allocated during the search, so the new one cannot overlap it and a
    // failure loses no data.
    const uint32_t newAddress = guestMallocLocked(size, alignment);
    if (newAddress == 0) {
        return 0;
    }
    uint8_t* ram = memory.getRDRAM();
    const uint32_t copyBytes = std::min(size, oldSize);
    if (ram != nullptr && uint64_t{oldAddress} + copyBytes <= guest_heap::kRamSize &&
        uint64_t{newAddress} + copyBytes <= guest_heap::kRamSize) {
        std::memmove(ram + newAddress, ram + oldAddress, copyBytes);
    }
    // Freed by address, not by index: the allocation may have inserted entries ahead of the old
    // block.
    guestFreeLocked(oldAddress);
    return newAddress;
}

void PS2Runtime::guestFree(uint32_t address) {
    if (address == 0) {
        return;
    }
    std::lock_guard lock(heapMutex);
    ensureGuestHeapLocked();
    guestFreeLocked(address);
}

// Does not build the heap; until something else does, the answer is the requested base as stored.
uint32_t PS2Runtime::guestHeapBase() {
    std::lock_guard lock(heapMutex);
    return heapReady ? heapBase : heapRequestedBase;
}

// The highest end address handed out since the last build; frees do not lower it.
uint32_t PS2Runtime::guestHeapHighWater() {
    std::lock_guard lock(heapMutex);
    return heapReady ? heapHighWater : heapRequestedBase;
}

uint32_t PS2Runtime::guestHeapEnd() {
    std::lock_guard lock(heapMutex);
    return heapReady ? heapEnd : heapRequestedBase;
}

// Returns a copy made under the lock, so the caller can walk it while the heap changes.
std::vector<GuestHeapBlock> PS2Runtime::guestHeapBlocks() {
    std::lock_guard lock(heapMutex);
    return heapBlocks;
}

// Also restarts the cutting: the top that allocGuestStack had lowered is replaced.
void PS2Runtime::setGuestStackArea(uint32_t low, uint32_t top) {
    std::lock_guard lock(stackMutex);
    stackAreaLow = std::min(low, guest_heap::kRamSize);
    stackAreaTop = std::min(top, guest_heap::kRamSize);
}

// Returns an initial stack pointer, 16 bytes below the top of the new stack, not its lowest
// address. 0 means failure and leaves the area as it was.
uint32_t PS2Runtime::allocGuestStack(uint32_t size, uint32_t alignment) {
    if (size == 0) {
        return 0;
    }
    // An oversized request becomes the largest value, which top, capped at the RAM size, cannot
    // exceed, so it fails below.
    const uint32_t rounded = size > guest_heap::kMaxRequest ? 0xFFFFFFFFu : roundUp16(size);
    alignment = normalizeHeapAlignment(alignment);
    std::lock_guard lock(stackMutex);
    const uint32_t top = std::min(stackAreaTop, guest_heap::kRamSize) & ~15u;
    if (top > rounded) {
        // With top 0x10000, size 0x1001 and alignment 64, rounded is 0x1010 and newTop is 0xEFC0;
        // the caller gets 0xFFF0 and the next stack starts below 0xEFC0.
        const uint32_t newTop = (top - rounded) & ~(alignment - 1);
        if (newTop < top && newTop >= stackAreaLow) {
            stackAreaTop = newTop;
            return top - 16;
        }
    }
    return 0;
}
