// The triangle template: the row walk (per-row span solved from the three edges, the span
// counted first, coverage tested per pixel at its centre), the interpolants (depth in f64,
// flat or Gouraud colour, fog) and the loops: the reference loop (gsShadePixel), the general
// loop (depth test inline, then gsShadePixelNoDepthTest) and the eight fast PSMCT32 loops,
// numbered k = 2·ATE + ABE + 4·(1 − ZMSK).
#pragma once

#include <cmath>
#include <cstdint>

#include "gs/draw_setup.h"
#include "gs/exact_numerics.h"
#include "gs/raster/fragment_ops.h"

namespace gs_raster {

using gs_detail::TriangleInterpolants;
using gs_detail::TriangleRow;

// Loop kinds: the reference loop, the general loop and the fast loops 0 to 7.
inline constexpr int kTriangleReference = -2, kTriangleGeneral = -1;

// Everything after the depth test of a fast loop: alpha test (failures go to the pipeline for
// AFAIL), blend, the frame word in place, the PSMZ24 depth in place.
template <int K>
inline void fastTrianglePixel(const ShadeContext& c, const Blender& blender, const RowBases& row, uint32_t x,
                              uint32_t z, uint32_t cs) {
    constexpr bool alphaTest = (K & 2) != 0, blend = (K & 1) != 0, depthWrite = (K & 4) != 0;
    const uint32_t as = cs >> 24;
    if constexpr (alphaTest) {
        if (!gs_detail::alphaTestPasses(c.test, as)) {
            gsShadePixelNoDepthTest(&c, &row, x, z, cs, 0);
            return;
        }
    }
    const uint32_t at = gsRowWordByte(row.colourRow, row.framePageRow, x);
    uint32_t rgb = cs & 0xFFFFFFu;
    if constexpr (blend) {
        if (!c.pabe || as >= 0x80) rgb = blender(rgb, gsLoad32(c.memory, at), as);
    }
    gsStore32(c.memory, at, rgb | (as | (c.fba ? 0x80u : 0u)) << 24);
    if constexpr (depthWrite) {
        const uint32_t zat = gsRowWordByte(row.depthRow, row.depthPageRow, x);
        gsStore32(c.memory, zat, (gsLoad32(c.memory, zat) & 0xFF000000u) | (z & 0xFFFFFFu));
    }
}

// The walk of one untextured triangle through the loop K.
template <int K>
void triangleLoop(DrawSetup* d, const TriangleSetup* t, uint8_t iip) {
    if (t->minY > t->maxY) return;
    ShadeContext sc;
    gsBuildShadeContext(&sc, d);
    RowBases row;
    const TriangleInterpolants in(t->vertices, iip);
    const Blender blender(sc);
    for (int32_t y = t->minY; y <= t->maxY; ++y) {
        const TriangleRow span(*t, y);
        if (span.empty) continue;
        d->pixelCount += span.count();
        gsFillRowBases(&row, &sc, static_cast<uint32_t>(y));
        for (int32_t x = span.x0; x <= span.x1; ++x) {
            float l0, l1;
            if (!span.covers(*t, x, l0, l1)) continue;
            const uint32_t z = in.depth(l0, l1);
            const uint32_t ux = static_cast<uint32_t>(x);
            if constexpr (K == kTriangleReference) {
                gsShadePixel(&sc, &row, ux, z, in.colour(l0, l1), sc.fge ? in.fog(l0, l1) : 0);
            } else {
                if (!depthTestPasses(&sc, &row, ux, z)) continue;
                if constexpr (K == kTriangleGeneral)
                    gsShadePixelNoDepthTest(&sc, &row, ux, z, in.colour(l0, l1), sc.fge ? in.fog(l0, l1) : 0);
                else
                    fastTrianglePixel<K>(sc, blender, row, ux, z, in.colour(l0, l1));
            }
        }
    }
}

using TriangleLoopFn = void (*)(DrawSetup*, const TriangleSetup*, uint8_t);

struct TriangleLoops {
    TriangleLoopFn reference, general;
    TriangleLoopFn fast[8];
};
inline constexpr TriangleLoops kTriangleLoops = {
    triangleLoop<kTriangleReference>,
    triangleLoop<kTriangleGeneral>,
    {triangleLoop<0>, triangleLoop<1>, triangleLoop<2>, triangleLoop<3>, triangleLoop<4>, triangleLoop<5>,
     triangleLoop<6>, triangleLoop<7>},
};

// The fast loop index of a draw state, or -1 for the general loop.
inline int fastTriangleLoop(const DrawSetup* d) {
    if (d->frameMask != 0 || d->destAlphaTest || d->fge || !d->frameIs32 || !(d->zmsk || d->depthIs24)) return -1;
    return (d->alphaTest & 1) * 2 + (d->abe & 1) + 4 * (1 - (d->zmsk & 1));
}

inline TriangleLoopFn chooseTriangleLoop(const DrawSetup* d) {
    if (d->noRowPath) return kTriangleLoops.reference;
    const int k = fastTriangleLoop(d);
    return k < 0 ? kTriangleLoops.general : kTriangleLoops.fast[k];
}

}  // namespace gs_raster
