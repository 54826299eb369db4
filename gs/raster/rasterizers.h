// The specialised rasterisers the CPU back end's fast path calls, one per texture format, and
// the untextured triangle. Each draws exactly the pixels of the reference path inside the
// bounds it is given and adds to the setup's pixelCount by its own rule: a triangle its rows'
// candidate spans, a sprite's column-table path its whole clipped rectangle, a sprite's
// per-pixel path (page cache or reference path) nothing.
#pragma once

#include <cstdint>

#include "gs/draw_setup.h"

using TriangleRasterFn = void (*)(DrawSetup* setup, const TextureSampler* sampler, const TriangleSetup* triangle,
                                  uint8_t iip, uint8_t fst);
using SpriteRasterFn = void (*)(DrawSetup* setup, const TextureSampler* sampler, const GsVertex* vertices,
                                int32_t xStart, int32_t yStart, int32_t xEnd, int32_t yEnd, int32_t left, int32_t top,
                                int32_t width, int32_t height);

void gsDrawTriangleGeneric(DrawSetup* setup, const TriangleSetup* triangle, uint8_t iip);
// An untextured sprite's fast form over its clipped rectangle (inclusive), when its draw state
// has one; false (nothing drawn) sends it to the per-pixel pipeline. Counts nothing: the caller
// counts the rectangle for both.
bool gsDrawSpriteFlat(DrawSetup* setup, const GsVertex* vertices, int32_t xStart, int32_t yStart, int32_t xEnd,
                      int32_t yEnd);

void gsDrawTriangleCT32(DrawSetup*, const TextureSampler*, const TriangleSetup*, uint8_t, uint8_t);
void gsDrawTriangleCT24(DrawSetup*, const TextureSampler*, const TriangleSetup*, uint8_t, uint8_t);
void gsDrawTriangleCT16(DrawSetup*, const TextureSampler*, const TriangleSetup*, uint8_t, uint8_t);
void gsDrawTriangleT8(DrawSetup*, const TextureSampler*, const TriangleSetup*, uint8_t, uint8_t);
void gsDrawTriangleT4(DrawSetup*, const TextureSampler*, const TriangleSetup*, uint8_t, uint8_t);
void gsDrawTriangleT8H(DrawSetup*, const TextureSampler*, const TriangleSetup*, uint8_t, uint8_t);
void gsDrawTriangleT4HL(DrawSetup*, const TextureSampler*, const TriangleSetup*, uint8_t, uint8_t);
void gsDrawTriangleT4HH(DrawSetup*, const TextureSampler*, const TriangleSetup*, uint8_t, uint8_t);
void gsDrawTriangleOther(DrawSetup*, const TextureSampler*, const TriangleSetup*, uint8_t, uint8_t);

void gsDrawSpriteCT32(DrawSetup*, const TextureSampler*, const GsVertex*, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t, int32_t, int32_t);
void gsDrawSpriteCT24(DrawSetup*, const TextureSampler*, const GsVertex*, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t, int32_t, int32_t);
void gsDrawSpriteCT16(DrawSetup*, const TextureSampler*, const GsVertex*, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t, int32_t, int32_t);
void gsDrawSpriteT8(DrawSetup*, const TextureSampler*, const GsVertex*, int32_t, int32_t, int32_t, int32_t, int32_t,
                    int32_t, int32_t, int32_t);
void gsDrawSpriteT4(DrawSetup*, const TextureSampler*, const GsVertex*, int32_t, int32_t, int32_t, int32_t, int32_t,
                    int32_t, int32_t, int32_t);
void gsDrawSpriteT8H(DrawSetup*, const TextureSampler*, const GsVertex*, int32_t, int32_t, int32_t, int32_t, int32_t,
                     int32_t, int32_t, int32_t);
void gsDrawSpriteT4HL(DrawSetup*, const TextureSampler*, const GsVertex*, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t, int32_t, int32_t);
void gsDrawSpriteT4HH(DrawSetup*, const TextureSampler*, const GsVertex*, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t, int32_t, int32_t);
void gsDrawSpriteOther(DrawSetup*, const TextureSampler*, const GsVertex*, int32_t, int32_t, int32_t, int32_t, int32_t,
                       int32_t, int32_t, int32_t);

// The fast path's table by texture format: the nine texture classes (CT32, CT24, CT16, T8, T4,
// T8H, T4HL, T4HH, other), each entry the shared sprite or triangle template over the class's
// texel source (raster_entries.cpp).
enum GsTextureClass : uint8_t { kTexCT32, kTexCT24, kTexCT16, kTexT8, kTexT4, kTexT8H, kTexT4HL, kTexT4HH, kTexOther };
GsTextureClass gsTextureClass(uint8_t tpsm);
struct GsRasterTable {
    TriangleRasterFn triangle[9];
    SpriteRasterFn sprite[9];
};
extern const GsRasterTable gsRasterTable;
