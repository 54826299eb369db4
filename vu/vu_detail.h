// Small helpers shared by the VU interpreter's files: float bit patterns and the lowest free
// slot of a pending-write queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vu_detail {

inline uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

inline float fromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// The lowest slot whose valid byte is not 1, or null when all are taken.
template <typename Slot, size_t N>
Slot* freeSlot(Slot (&queue)[N]) {
    for (Slot& s : queue)
        if (s.valid != 1) return &s;
    return nullptr;
}

// Lower words whose VI result keeps the slot's whole 32 bits: FMAND and FMOR (a zero-extended
// 16-bit value) and IAND/IOR (the two slots combined as they are), as the fast engine keeps them.
inline bool lowerKeepsWholeVi(uint32_t lower) {
    const uint32_t op = lower >> 25;
    if (op == 0x1A || op == 0x1B) return true;
    return op == 0x40 && ((lower & 63) == 0x34 || (lower & 63) == 0x35);
}

}  // namespace vu_detail
