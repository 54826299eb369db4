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
    all(7), all(3),
    {0x05040100, 0x0D0C0908, 0, 0},  // x bits 0-2 as word bits 0, 2, 3
    {0x05040100, 0x15141110, 0, 0},  // x bits 3-5 as word bits 6, 8, 10, shifted down by 6
    {0x12100200, 0x32302220, 0, 0},  // y bits 0-2 as word bits 1, 4, 5
    {0x05040100, 0, 0, 0},           // y bits 3-4 as word bits 7, 9, shifted down by 7
}};
#endif
