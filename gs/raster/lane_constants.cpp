// The vector constants of the lane forms. Defined apart from the loops that read them: seen
// there, the compiler rebuilt them from immediates in every group of pixels instead of reading
// them as operands.
#include <array>
#include <cstddef>
#include <iterator>

#include "gs/raster/lanes.h"

#if defined(__SSE2__)
namespace {
using Group = std::array<int32_t, 4>;
constexpr Group all(uint32_t v) {
    const int32_t i = static_cast<int32_t>(v);
    return {i, i, i, i};
}
constexpr Group kGroups[] = {
    all(1), all(6), all(8), all(16), all(32),
    all(1), all(0xFFFF), all(0xFFFFFF), all(0x3FFFFC), all(0x3FFFFE), all(0xFFFFF),
    all(0x00FF00FF), all(0x01000100), all(0x00800080),
    {0, static_cast<int32_t>(0xFFFF0000u), 0, static_cast<int32_t>(0xFFFF0000u)}, all(0x08000800),
    all(7), all(8), all(15),
    {0x05040100, 0x0D0C0908, 0, 0},  // x bits 0-2 as word bits 0, 2, 3
    {0x05040100, 0x15141110, 0, 0},  // x bits 3-5 as word bits 6, 8, 10, shifted down by 6
    {0x12100200, 0x32302220, static_cast<int32_t>(0x92908280u), static_cast<int32_t>(0xB2B0A2A0u)},  // y bits 0-3 as word bits 1, 4, 5, 7
    {0x01000100, 0x01000100, 0x05040504, 0x05040504},  // the low halves of words 0 and 1, four times each
    {0x09080908, 0x09080908, 0x0D0C0D0C, 0x0D0C0D0C},  // the same of words 2 and 3
    {0x07060706, 0x07060706, 0x0F0E0F0E, 0x0F0E0F0E},  // channel 3 of pixels 0 and 1, four times each
    {0x0C080400, 0x0D090501, 0x0E0A0602, 0x0F0B0703},  // bytes 0, 4, 8, 12 as pixel 0, and so on
    all(14),
    {0x05040100, 0x07060302, 0x0D0C0908, 0x0F0E0B0A},  // c with bits 1 and 2 swapped
    {0x02050401, 0x08070603, 0x0A0D0C09, 0x000F0E0B},  // the same of c + 1
};
static_assert(std::size(kGroups) == gs_raster::lanes::kConstantCount);
constexpr std::array<std::array<int32_t, 8>, gs_raster::lanes::kConstantCount> twice() {
    std::array<std::array<int32_t, 8>, gs_raster::lanes::kConstantCount> out{};
    for (size_t c = 0; c < out.size(); ++c)
        for (size_t i = 0; i < 8; ++i) out[c][i] = kGroups[c][i & 3];
    return out;
}
}  // namespace
alignas(32) const std::array<std::array<int32_t, 8>, gs_raster::lanes::kConstantCount> gs_raster::lanes::gsLaneConstants =
    twice();
#endif
