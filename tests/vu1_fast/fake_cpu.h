// A processor seam for the engine-choice tests: every feature the library needs, with one
// bit optionally taken away.
#pragma once

#include <cstdint>

#include "vu/gvr_vu_bridge.h"

namespace fakecpu {

inline uint32_t clearedLeaf = 0xFFFFFFFFu, clearedReg = 0, clearedBit = 0;
inline void cpuid(uint32_t leaf, uint32_t, uint32_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (leaf == 0) out[0] = 7;
    if (leaf == 1) out[2] = (1u << 28) | (1u << 12) | (1u << 27) | (1u << 19);
    if (leaf == 7) out[1] = (1u << 5) | (1u << 3) | (1u << 8);
    if (leaf == 0x80000000u) out[0] = 0x80000001u;
    if (leaf == 0x80000001u) out[2] = 1u << 5;
    if (leaf == clearedLeaf) out[clearedReg] &= ~(1u << clearedBit);
}
inline uint64_t xgetbv() { return 6; }
inline const CpuidSeam kSeam = {&cpuid, &xgetbv};

}  // namespace fakecpu
