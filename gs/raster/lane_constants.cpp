// The vector constants of the lane forms. Defined apart from the loops that read them: seen
// there, the compiler rebuilt them from immediates in every group of pixels instead of reading
// them as operands.
#include <array>

#include "gs/raster/lanes.h"

#if defined(__SSE2__)
namespace {
constexpr std::array<int32_t, 4> all(uint32_t v) {
    const int32_t i = static_cast<int32_t>(v);
    return {i, i, i, i};
}
}  // namespace
alignas(16) const std::array<std::array<int32_t, 4>, gs_raster::lanes::kConstantCount> gs_raster::lanes::gsLaneConstants = {{
    all(1), all(6), all(8), all(16), all(32),
    all(1), all(0xFFFF), all(0xFFFFFF), all(0x3FFFFC), all(0x3FFFFE),
    all(0x00FF00FF), all(0x01000100), all(0x00800080), all(0x02000200),
    {0, static_cast<int32_t>(0xFFFF0000u), 0, static_cast<int32_t>(0xFFFF0000u)},
}};
#endif
