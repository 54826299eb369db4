// The GS display read-back of a saved local memory, shown through circuit 1 at 640 x 448
// (MAGH 3) as gvr's drawing guest programs set it up, and the rows where a picture that the
// window showed differs from it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "gs/cpu_backend.h"

namespace testing_support {

inline DisplayFrame readDisplay640x448(std::vector<uint8_t>& memory, uint32_t dispfb1) {
    GSCpuBackend gs;
    gs.attachMemory(memory.data(), memory.size());
    DisplayRequest q;
    q.pmode = 1 | 0xFF << 8 | 1 << 5;
    q.dispfb1 = dispfb1;
    q.display1 = uint64_t{3} << 23 | uint64_t{2559} << 32 | uint64_t{447} << 44;
    return gs.readDisplayDirect(&q);
}

// Rows of a 640 x 448 RGBA picture that differ from the frame.
inline int differingRows(const uint8_t* rgba, const DisplayFrame& frame) {
    int rows = 0;
    for (int y = 0; y < 448; ++y)
        rows += std::memcmp(rgba + size_t(y) * 640 * 4, frame.pixels.data() + size_t(y) * kDisplayStride, 640 * 4) != 0;
    return rows;
}

}  // namespace testing_support
