// The rasteriser entries built on the shared templates: the sprites of the direct-colour and
// PSMT8 textures, the triangles of the direct-colour textures and of the formats read through
// the draw setup's texel reader, and the untextured triangle. Each replaces the reference walk in the CPU back
// end's table (gsRasterTable) under the same name.
#include "gs/raster/rasterizers.h"
#include "gs/raster/sprite.h"
#include "gs/raster/triangle.h"

using namespace gs_raster;

#define GVR_SPRITE_ENTRY(Name, Source)                                                                             \
    void gsDrawSprite##Name(DrawSetup* d, const TextureSampler* s, const GsVertex* v, int32_t xs, int32_t ys,        \
                            int32_t xe, int32_t ye, int32_t l, int32_t t, int32_t w, int32_t h) {                  \
        drawSprite<Source>(d, s, v, xs, ys, xe, ye, l, t, w, h);                                                    \
    }
GVR_SPRITE_ENTRY(CT32, Ct32Source)
GVR_SPRITE_ENTRY(CT24, Ct24Source)
GVR_SPRITE_ENTRY(CT16, Ct16Source)
GVR_SPRITE_ENTRY(T8, T8Source)
#undef GVR_SPRITE_ENTRY

void gsDrawTriangleGeneric(DrawSetup* d, const TriangleSetup* t, uint8_t iip) { drawTriangle<NoTexture>(d, nullptr, t, iip, 0); }

#define GVR_TRIANGLE_ENTRY(Name, Source)                                                                           \
    void gsDrawTriangle##Name(DrawSetup* d, const TextureSampler* s, const TriangleSetup* t, uint8_t iip,           \
                              uint8_t fst) {                                                                       \
        drawTriangle<Source>(d, s, t, iip, fst);                                                                    \
    }
GVR_TRIANGLE_ENTRY(CT32, Ct32Source)
GVR_TRIANGLE_ENTRY(CT24, Ct24Source)
GVR_TRIANGLE_ENTRY(CT16, Ct16Source)
GVR_TRIANGLE_ENTRY(Other, ReaderSource)
#undef GVR_TRIANGLE_ENTRY
