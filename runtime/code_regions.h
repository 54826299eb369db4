// A registered range of guest code (an executable segment of the game's file), as guest
// addresses in the mirror the loader used.
#pragma once

#include <cstdint>
#include <vector>

struct CodeRegion {
    uint32_t start = 0;  // first guest address
    uint32_t end = 0;    // first guest address after the range; end - start <= 32 MB
    std::vector<bool> modified;  // one mark per 4-byte word from start, set by stores and DMA
};

inline constexpr uint32_t kMaxCodeRegionBytes = 0x2000000;
