// The row of gsCt32LanesAvx2 for fast loop K: the loop for each of the twelve choice indices.
#pragma once

#include <array>
#include <utility>

#include "gs/raster/triangle.h"

#if defined(__SSE2__) && GVR_RASTER_LANES_AVX2
namespace gs_raster {
template <int K, int... Choice>
constexpr std::array<Ct32LanesFn, 12> ct32LaneRow(std::integer_sequence<int, Choice...>) {
    return {kCt32LanesAvx2<K, Choice>...};
}
template <int K>
constexpr std::array<Ct32LanesFn, 12> ct32LaneChoices() {
    return ct32LaneRow<K>(std::make_integer_sequence<int, 12>{});
}
}  // namespace gs_raster
#endif
