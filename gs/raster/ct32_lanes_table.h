// The rows of gsCt32LanesAvx2: for fast loop K, the loop of each of the twelve choice indices;
// a table holds the four loops from First on.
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
template <int First>
constexpr Ct32LanesTable ct32LaneTable() {
    return {ct32LaneChoices<First>(), ct32LaneChoices<First + 1>(), ct32LaneChoices<First + 2>(),
            ct32LaneChoices<First + 3>()};
}
}  // namespace gs_raster
#endif
