// The rows of gsCt32LanesAvx2 (gsCt32LanesAvx512 for Avx512): for fast loop K, the loop of each
// of the twelve choice indices; a table holds the four loops from First on.
#pragma once

#include <array>
#include <utility>

#include "gs/raster/triangle.h"

#if defined(__SSE2__) && GVR_RASTER_LANES_AVX2
namespace gs_raster {
template <int K, bool Avx512, int... Choice>
constexpr std::array<Ct32LanesFn, 12> ct32LaneRow(std::integer_sequence<int, Choice...>) {
    return {kCt32LanesAvx2<K, Choice, Avx512>...};
}
template <int K, bool Avx512>
constexpr std::array<Ct32LanesFn, 12> ct32LaneChoices() {
    return ct32LaneRow<K, Avx512>(std::make_integer_sequence<int, 12>{});
}
template <int First, bool Avx512 = false>
constexpr Ct32LanesTable ct32LaneTable() {
    return {ct32LaneChoices<First, Avx512>(), ct32LaneChoices<First + 1, Avx512>(),
            ct32LaneChoices<First + 2, Avx512>(), ct32LaneChoices<First + 3, Avx512>()};
}
}  // namespace gs_raster
#endif
