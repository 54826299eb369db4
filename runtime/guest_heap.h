// The guest heap's block record and the rules that every heap operation shares. The heap itself
// lives in PS2Runtime (guestMalloc, guestFree, ...), guarded by its heapMutex.
#pragma once

#include <cstdint>

struct GuestHeapBlock {
    uint32_t address = 0;  // guest physical address of the first byte
    uint32_t size = 0;
    uint8_t free = 0;      // see guest_heap_block
};

namespace guest_heap_block {
inline constexpr uint8_t kAllocated = 0;
inline constexpr uint8_t kFree = 1;
// Words the kernel keeps in low RAM (its system-call table): never handed out, never freed.
inline constexpr uint8_t kReserved = 2;
}  // namespace guest_heap_block

namespace guest_heap {
inline constexpr uint32_t kRamSize = 0x2000000;     // 32 MB
inline constexpr uint32_t kHeapCeiling = 0x1F00000;  // the heap never reaches above this
inline constexpr uint32_t kDefaultBase = 0x100000;
inline constexpr uint32_t kMaxRequest = 0xFFFFFFF0u;
}  // namespace guest_heap

constexpr bool isPowerOfTwo(uint32_t x) { return x != 0 && (x & (x - 1)) == 0; }

// 16 unless the alignment is a power of two of at least 17.
constexpr uint32_t normalizeHeapAlignment(uint32_t a) {
    return (isPowerOfTwo(a) && a >= 17) ? a : 16;
}

// Folds any mirror of RAM to its offset in the 32 MB, at most the heap ceiling.
constexpr uint32_t clampHeapAddress(uint32_t address) {
    const uint32_t offset = address & (guest_heap::kRamSize - 1);
    return offset > guest_heap::kHeapCeiling ? guest_heap::kHeapCeiling : offset;
}

// 0 and anything above the ceiling mean the ceiling.
constexpr uint32_t clampHeapLimit(uint32_t limit) {
    return (limit >= 1 && limit <= guest_heap::kHeapCeiling) ? limit : guest_heap::kHeapCeiling;
}

// The normalised start: the clamped address rounded up to 16.
constexpr uint32_t normalizeHeapStart(uint32_t address) {
    return (clampHeapAddress(address) + 15u) & ~15u;
}
