// The rasteriser entries: every sprite and triangle entry of the CPU back end's table
// (gsRasterTable) is one instantiation of the shared sprite or triangle template over the texel
// source of its texture format; the formats without a source of their own go through the draw
// setup's texel reader.
// The AVX2 lane loops pass 256-bit registers only between functions inlined into them; GCC's
// note about their calling convention (-Wpsabi) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "gs/raster/rasterizers.h"
#include "gs/raster/sprite.h"
#include "gs/raster/triangle.h"

using namespace gs_raster;

#if defined(__SSE2__)
bool gs_raster::gsRasterLanesAvx2 = GVR_RASTER_LANES_AVX2 && __builtin_cpu_supports("avx2");
bool gs_raster::gsRasterLanesAvx512 = gsRasterLanesAvx2 && __builtin_cpu_supports("avx512f") &&
                                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
                                      __builtin_cpu_supports("avx512dq");
bool gs_raster::gsRasterLanes = true;
#endif

#define GVR_SPRITE_ENTRY(Name, Source)                                                                             \
    void gsDrawSprite##Name(DrawSetup* d, const TextureSampler* s, const GsVertex* v, int32_t xs, int32_t ys,        \
                            int32_t xe, int32_t ye, int32_t l, int32_t t, int32_t w, int32_t h) {                  \
        drawSprite<Source>(d, s, v, xs, ys, xe, ye, l, t, w, h);                                                    \
    }
GVR_SPRITE_ENTRY(CT32, Ct32Source)
GVR_SPRITE_ENTRY(CT24, Ct24Source)
GVR_SPRITE_ENTRY(CT16, Ct16Source)
GVR_SPRITE_ENTRY(T8, T8Source)
GVR_SPRITE_ENTRY(T4, T4Source)
GVR_SPRITE_ENTRY(T8H, T8HSource)
GVR_SPRITE_ENTRY(T4HL, T4HLSource)
GVR_SPRITE_ENTRY(T4HH, T4HHSource)
GVR_SPRITE_ENTRY(Other, ReaderSource)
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
GVR_TRIANGLE_ENTRY(T8, T8Source)
GVR_TRIANGLE_ENTRY(T4, T4Source)
GVR_TRIANGLE_ENTRY(T8H, T8HSource)
GVR_TRIANGLE_ENTRY(T4HL, T4HLSource)
GVR_TRIANGLE_ENTRY(T4HH, T4HHSource)
GVR_TRIANGLE_ENTRY(Other, ReaderSource)
#undef GVR_TRIANGLE_ENTRY

GsTextureClass gsTextureClass(uint8_t tpsm) {
    switch (tpsm) {
    case 0x00: return kTexCT32;
    case 0x01: return kTexCT24;
    case 0x02: return kTexCT16;
    case 0x13: return kTexT8;
    case 0x14: return kTexT4;
    case 0x1B: return kTexT8H;
    case 0x24: return kTexT4HL;
    case 0x2C: return kTexT4HH;
    default: return kTexOther;
    }
}

const GsRasterTable gsRasterTable = {
    {gsDrawTriangleCT32, gsDrawTriangleCT24, gsDrawTriangleCT16, gsDrawTriangleT8, gsDrawTriangleT4,
     gsDrawTriangleT8H, gsDrawTriangleT4HL, gsDrawTriangleT4HH, gsDrawTriangleOther},
    {gsDrawSpriteCT32, gsDrawSpriteCT24, gsDrawSpriteCT16, gsDrawSpriteT8, gsDrawSpriteT4, gsDrawSpriteT8H,
     gsDrawSpriteT4HL, gsDrawSpriteT4HH, gsDrawSpriteOther},
};
