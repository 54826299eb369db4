// A registered range of guest code (an executable segment of the game's file), as guest
// addresses in the mirror the loader used.
#pragma once

#include <cstdint>

struct CodeRegion {
    uint32_t start = 0;  // first guest address
    uint32_t end = 0;    // first guest address after the range; end - start <= 32 MB
};

inline constexpr uint32_t kMaxCodeRegionBytes = 0x2000000;
