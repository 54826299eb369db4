// The records that cross from the CPU back end into the rasterisers: the per-draw setup, the
// pixel pipeline's context and per-row bases, the texture sampler and the triangle set-up.
#pragma once

#include <cstdint>

#include "gs/gs_records.h"
#include "gs/local_memory.h"

struct DrawSetup;
struct TriangleSetup;
using FetchTexelFn = uint32_t (*)(const DrawSetup* setup, int32_t u, int32_t v);

// What the pixel pipeline reads, copied from the setup per draw.
struct ShadeContext {
    uint8_t* memory = nullptr;
    uint32_t frameBase = 0, frameWidth = 1, depthBase = 0, frameMask = 0;
    uint32_t framePage = 0, depthPage = 0;  // frameBase >> 5, depthBase >> 5
    uint64_t test = 0;
    uint8_t framePsm = 0, afail = 0, ztst = 0, blendA = 0, blendB = 0, blendC = 0, blendD = 0, blendFix = 0,
            fogR = 0, fogG = 0, fogB = 0, frameIs32 = 0, depthIs24 = 0, frameIs16 = 0, alphaTest = 0,
            destAlphaTest = 0, destAlphaTestApplies = 0, abe = 0, pabe = 0, fba = 0, zmsk = 0, fge = 0,
            frameIs24 = 0;
    GsReadPixelFn readFrame = nullptr;
    GsWritePixelFn writeFrame = nullptr;
    GsReadPixelFn readDepth = nullptr;
    GsWritePixelFn writeDepth = nullptr;
};

struct TextureSampler {
    const uint16_t* rowTable = nullptr;  // address table of the format at section TBP0 & 31
    const uint8_t* memory = nullptr;
    TexturePageCache* pageCache = nullptr;
    uint32_t texturePage = 0, texturePageStride = 0;
    const uint32_t* palette = nullptr;
    uint8_t ta0 = 0, aem = 0, ta1 = 0;
    const DrawSetup* setup = nullptr;  // the only field for formats without their own rasteriser
};

// Everything a fast draw needs, derived once from one draw state. Read only during a draw but
// for `pixelCount`.
struct DrawSetup {
    const DrawContext* context = nullptr;
    const DrawState* state = nullptr;
    uint64_t fillKey = 0;
    uint8_t* localMemory = nullptr;
    uint8_t* memoryInUse = nullptr;  // the memory frame and depth of this draw go to
    // The memory its texels are read from: the caller's texel source (the banded back end's
    // feedback copy), else `memoryInUse`.
    const uint8_t* texelMemory = nullptr;
    uint32_t frameBase = 0, frameWidth = 1, depthBase = 0, frameMask = 0;
    uint8_t framePsm = 0, depthPsm = 0, frameIs32 = 0, depthIs24 = 0, frameIs16 = 0;
    GsReadPixelFn readFrame = nullptr;
    GsWritePixelFn writeFrame = nullptr;
    GsReadPixelFn readDepth = nullptr;
    GsWritePixelFn writeDepth = nullptr;
    int32_t offsetX = 0, offsetY = 0;
    uint64_t test = 0;
    uint8_t alphaTest = 0, destAlphaTest = 0, destAlphaTestApplies = 0, abe = 0, pabe = 0, fba = 0, zmsk = 0,
            fge = 0, afail = 0, ztst = 0, blendA = 0, blendB = 0, blendC = 0, blendD = 0, blendFix = 0, fogR = 0,
            fogG = 0, fogB = 0;
    // Texture part (PRIM.TME 1 only).
    uint32_t tbp0 = 0, tbw = 0, texWidth = 1, texHeight = 1;
    uint8_t tpsm = 0, tfx = 0, wms = 0, wmt = 0, tcc = 0, linearFilter = 0, fst = 0;
    uint16_t minU = 0, maxU = 0, minV = 0, maxV = 0;
    FetchTexelFn fetchTexel = nullptr;
    uint64_t pixelCount = 0;
    TexturePageCache* pageCache = nullptr;
    uint8_t referencePath = 0;  // 1: the rasterisers keep to their reference (per-pixel) paths
    uint32_t paletteVersion = 0;
    uint64_t paletteKey = ~uint64_t{0};
    uint32_t palette[256] = {};
    // The triangles' sampler, formed with the setup but for its memory and page cache (set per
    // draw), and the texture's class in the rasteriser table (GsTextureClass).
    TextureSampler triangleSampler;
    uint8_t textureClass = 0;
    // The pipeline context a keyed draw built (see gsKeyedShadeContext); prepareDrawSetup sets
    // shadeKey 0.
    ShadeContext shade;
    uint64_t shadeKey = 0;
    // What a triangle's loop forms and decides from the draw state alone (gs_raster::planKept):
    // formed for `key` (a fillKey) and the loop, texel source, IIP and FST of `arguments`, or for
    // one call where the setup has no key (key 0 holds no plan); prepareDrawSetup clears it.
    struct TrianglePlan {
        uint64_t key = 0;
        const void* source = nullptr;
        uint32_t arguments = 0;
        uint32_t texturePage = 0, texturePages = 0;  // the pages the texture's lanes can read
        uint8_t textureLanes = 0;  // the wraps, coordinates and pages let the texture's lanes serve
        uint8_t common = 0;        // the common lane state of the PSMCT32 lane loops
        uint8_t choice = 0;        // the PSMCT32 lane loop's choice index
        // The PSMCT32 lane loop that a call of this plan enters directly (gs_raster::drawTriangle),
        // with its own set-up; valid for the IIP, FST and lane switches of `entryArguments`
        // (gs_raster::laneEntryArguments). Null when the plan's calls take the general path.
        void (*entry)(DrawSetup*, const TextureSampler*, const TriangleSetup*, uint8_t, uint8_t) = nullptr;
        uint8_t entryArguments = 0;
        // The rectangle (inclusive; empty where x0 > x1) within which the PSMCT32 lane loops serve
        // every triangle without a page cache: its frame, depth and texture pages stay apart
        // (gs_raster::planApartRectangle).
        int32_t apartX0 = 1, apartY0 = 1, apartX1 = 0, apartY1 = 0;
        // The loop's blender and the texture's wraps (gs_raster::TrianglePlanObjects).
        alignas(16) unsigned char objects[128];
    } trianglePlan;
};


// Per-row addresses of the pipeline.
struct RowBases {
    const uint16_t* colourRow = nullptr;    // PSMCT32 table, section 0, row y & 31
    const uint16_t* depthRow = nullptr;     // PSMZ32 table, section 0, row y & 31
    const uint16_t* colour16Row = nullptr;  // PSMCT16 table, section 0, row y & 63
    uint32_t framePageRow = 0, depthPageRow = 0, frame16PageRow = 0;
    uint32_t y = 0;
};

struct TriangleSetup {
    const GsVertex* vertices = nullptr;
    float x2 = 0.0f, y2 = 0.0f;
    float dl0dx = 0.0f, dl0dy = 0.0f, dl1dx = 0.0f, dl1dy = 0.0f;
    int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// A sprite as the sprite rasterisers take it: the clipped rectangle (inclusive) and the
// unclipped one, with the primitive's vertices.
struct SpriteRectangle {
    const GsVertex* vertices = nullptr;
    int32_t xStart = 0, yStart = 0, xEnd = 0, yEnd = 0, left = 0, top = 0, width = 1, height = 1;
};

// The shared pixel pipeline: with the depth test, and after a depth test done inline.
void gsShadePixel(const ShadeContext* c, const RowBases* row, uint32_t x, uint32_t z, uint32_t rgba, uint8_t fog);
void gsShadePixelNoDepthTest(const ShadeContext* c, const RowBases* row, uint32_t x, uint32_t z, uint32_t rgba,
                             uint8_t fog);
void gsBuildShadeContext(ShadeContext* c, const DrawSetup* s);
// The pipeline context of a keyed setup (fillKey not 0: its fields change only with a new key or
// palette version, each of which prepares it again), built once per preparation and memory and
// kept in the setup; null for a setup without a key, whose caller builds its own.
inline const ShadeContext* gsKeyedShadeContext(DrawSetup* d) {
    if (d->fillKey == 0) return nullptr;
    if (d->shadeKey != d->fillKey || d->shade.memory != d->memoryInUse) {
        gsBuildShadeContext(&d->shade, d);
        d->shadeKey = d->fillKey;
    }
    return &d->shade;
}
void gsFillRowBases(RowBases* row, const ShadeContext* c, uint32_t y);
// The texture function (R in bits 0-7 of colours).
uint32_t gsTextureFunction(uint8_t tcc, uint8_t tfx, uint8_t vr, uint8_t vg, uint8_t vb, uint8_t va, uint8_t tr,
                           uint8_t tg, uint8_t tb, uint8_t ta);
