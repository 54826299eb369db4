// The AVX-512 form of the AVX2 lane loops of the PSMCT32 source with depth write (fast loops 4 to 7), one per
// choice index (see gsCt32LanesAvx512).
// The lane loops pass vector registers only between functions inlined into them; GCC's note
// about their calling convention (-Wpsabi) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "gs/raster/ct32_lanes_table.h"

#if defined(__SSE2__) && GVR_RASTER_LANES_AVX2
const gs_raster::Ct32LanesTable gs_raster::gsCt32LanesAvx512DepthWrite = gs_raster::ct32LaneTable<4, true>();
#endif
