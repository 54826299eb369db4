// The fast path's per-pixel pipeline: fog, alpha test, destination read, destination alpha
// test, depth test, blend, FBA, frame mask and the frame and depth stores. PSMCT32 frames and
// PSMZ24 depth buffers are addressed straight through the row bases; other formats go through
// the accessors.
#include "gs/draw_setup.h"
#include "gs/exact_numerics.h"
#include "gs/raster_core.h"
#include "gs/raster/fragment_ops.h"

#include <algorithm>

namespace {

using gs_raster::widenFrame16;

// Both pipelines in one body: gsShadePixel tests the depth between the destination alpha test
// and the blend, gsShadePixelNoDepthTest follows a depth test its caller made inline.
template <bool DepthTest>
void shadePixel(const ShadeContext* c, const RowBases* row, uint32_t x, uint32_t z, uint32_t rgba, uint8_t fog) {
    uint32_t r = rgba & 0xFF, g = (rgba >> 8) & 0xFF, b = (rgba >> 16) & 0xFF;
    const uint32_t a = rgba >> 24;
    if (c->fge) {
        // For 8-bit colours the two truncated products sum to at most 254, so no clamp is needed:
        // r = 255 with fog = 255 gives 254.
        r = ((c->fogR * (255u - fog)) >> 8) + ((r * fog) >> 8);
        g = ((c->fogG * (255u - fog)) >> 8) + ((g * fog) >> 8);
        b = ((c->fogB * (255u - fog)) >> 8) + ((b * fog) >> 8);
    }
    bool writeFrame = true, writeDepth = true, keepDestAlpha = false;
    if (c->alphaTest && !gs_detail::alphaTestPasses(c->test, a)) {
        switch (c->afail) {
        case 0: return;
        case 1: writeDepth = false; break;
        case 2: writeFrame = false; break;
        // Colour is still written; the stored alpha survives only in a 32-bit frame, and other
        // formats act like case 1.
        default:
            writeDepth = false;
            keepDestAlpha = c->frameIs32 != 0;
            break;
        }
    }
    const uint32_t frameByte = c->frameIs32 ? gsRowWordByte(row->colourRow, row->framePageRow, x) : 0;
    // The frame is read only when a later step uses the value; a new use of dest or destColour has
    // to join this condition.
    const bool needDest =
        c->destAlphaTestApplies || (writeFrame && (c->frameMask != 0 || c->abe || keepDestAlpha));
    uint32_t dest = 0, destColour = 0;
    if (needDest) {
        dest = c->frameIs32 ? gsLoad32(c->memory, frameByte)
                            : c->readFrame(c->memory, c->frameBase, c->frameWidth, x, row->y);
        // Blend and mask work on this 32-bit form, where a 24-bit frame has alpha 0x80; dest stays
        // raw for the alpha test and the kept alpha.
        destColour = c->frameIs16 ? widenFrame16(dest) : (c->frameIs24 ? (dest & 0xFFFFFF) | 0x80000000u : dest);
    }
    if (c->destAlphaTestApplies) {
        // The alpha bit is bit 15 of a raw 16-bit pixel, otherwise bit 31.
        const uint32_t top = c->frameIs16 ? (dest >> 15) & 1 : (dest >> 31) & 1;
        if (top != ((c->test >> 15) & 1)) return;
    }
    if (DepthTest && !gs_raster::depthTestPasses(c, row, x, z)) return;
    if (writeFrame) {
        uint32_t outA = a;
        uint32_t rgb = r | g << 8 | b << 16;
        // With pabe set, a = 0x7F stores its colour unblended and 0x80 blends. Blending uses a
        // itself, before fba sets the top bit of outA.
        if (c->abe && (a >= 0x80 || !c->pabe)) rgb = gs_raster::blendRgb(c, rgb, destColour, a);
        if (c->fba && !c->frameIs24 && !keepDestAlpha) outA |= 0x80;
        uint32_t word = rgb | outA << 24;
        // Set mask bits keep the destination. 16-bit frames are masked in widened form, before
        // packing.
        if (c->frameMask != 0) word = (word & ~c->frameMask) | (destColour & c->frameMask);
        if (keepDestAlpha) word = (word & 0xFFFFFF) | (dest & 0xFF000000u);
        if (c->frameIs32) {
            gsStore32(c->memory, frameByte, word);
        } else {
            c->writeFrame(c->memory, c->frameBase, c->frameWidth, x, row->y,
                          c->frameIs16 ? gs_raster::packFrame16(word) : word);
        }
    }
    if (writeDepth && !c->zmsk) {
        if (c->depthIs24) {
            const uint32_t at = gsRowWordByte(row->depthRow, row->depthPageRow, x);
            // The word's top byte is not part of the depth, so it is read back and kept: z =
            // 0x12345678 over 0xAB000000 stores 0xAB345678.
            gsStore32(c->memory, at, (gsLoad32(c->memory, at) & 0xFF000000u) | (z & 0xFFFFFF));
        } else {
            c->writeDepth(c->memory, c->depthBase, c->frameWidth, x, row->y, z);
        }
    }
}

}  // namespace

void gsShadePixel(const ShadeContext* c, const RowBases* row, uint32_t x, uint32_t z, uint32_t rgba, uint8_t fog) {
    shadePixel<true>(c, row, x, z, rgba, fog);
}

// z must already have passed the depth test for this pixel, as here it is only stored. The alpha
// tests can still reject the pixel.
void gsShadePixelNoDepthTest(const ShadeContext* c, const RowBases* row, uint32_t x, uint32_t z, uint32_t rgba,
                             uint8_t fog) {
    shadePixel<false>(c, row, x, z, rgba, fog);
}

// Run this before gsFillRowBases, which takes the pages and the width from the context, and again
// when the setup changes, since the fields are copies.
void gsBuildShadeContext(ShadeContext* c, const DrawSetup* s) {
    c->memory = s->memoryInUse;
    c->frameBase = s->frameBase;
    c->frameWidth = s->frameWidth;
    c->depthBase = s->depthBase;
    c->frameMask = s->frameMask;
    // A page is 32 blocks, so base 4480 gives page 140; the low five bits are dropped.
    c->framePage = s->frameBase >> 5;
    c->depthPage = s->depthBase >> 5;
    c->test = s->test;
    c->framePsm = s->framePsm;
    c->afail = s->afail;
    c->ztst = s->ztst;
    c->blendA = s->blendA;
    c->blendB = s->blendB;
    c->blendC = s->blendC;
    c->blendD = s->blendD;
    c->blendFix = s->blendFix;
    c->fogR = s->fogR;
    c->fogG = s->fogG;
    c->fogB = s->fogB;
    c->frameIs32 = s->frameIs32;
    c->depthIs24 = s->depthIs24;
    c->frameIs16 = s->frameIs16;
    c->alphaTest = s->alphaTest;
    c->destAlphaTest = s->destAlphaTest;
    c->destAlphaTestApplies = s->destAlphaTestApplies;
    c->abe = s->abe;
    c->pabe = s->pabe;
    c->fba = s->fba;
    c->zmsk = s->zmsk;
    c->fge = s->fge;
    c->frameIs24 = s->framePsm == 0x01;
    c->readFrame = s->readFrame;
    c->writeFrame = s->writeFrame;
    c->readDepth = s->readDepth;
    c->writeDepth = s->writeDepth;
}

// The result holds for one y and one context. 32-bit and depth pages are 32 rows high, 16-bit ones
// 64: y = 40 with a frameWidth of 10 lies 10 pages past the base at row 8 for the first two, but
// still in the first row of pages, at row 40, for 16-bit.
void gsFillRowBases(RowBases* row, const ShadeContext* c, uint32_t y) {
    row->colourRow = &gsSwizzle32[0][(y & 31) * 64];
    row->depthRow = &gsSwizzleZ32[0][(y & 31) * 64];
    row->colour16Row = &gsSwizzle16[0][(y & 63) * 64];
    row->framePageRow = (y >> 5) * c->frameWidth + c->framePage;
    row->depthPageRow = (y >> 5) * c->frameWidth + c->depthPage;
    row->frame16PageRow = (y >> 6) * c->frameWidth + c->framePage;
    row->y = y;
}

uint32_t gsTextureFunction(uint8_t tcc, uint8_t tfx, uint8_t vr, uint8_t vg, uint8_t vb, uint8_t va, uint8_t tr,
                           uint8_t tg, uint8_t tb, uint8_t ta) {
    // 0x80 stands for 1.0: t = 200 with v = 128 stays 200, and v = 192 gives 300, which the uses
    // below clamp to 255.
    auto mod = [](uint32_t t, uint32_t v) { return (t * v) >> 7; };
    uint32_t r, g, b, a;
    switch (tfx) {
    case 0:
        r = std::min<uint32_t>(mod(tr, vr), 255);
        g = std::min<uint32_t>(mod(tg, vg), 255);
        b = std::min<uint32_t>(mod(tb, vb), 255);
        a = tcc ? std::min<uint32_t>(mod(ta, va), 255) : va;
        break;
    // Both add the vertex alpha to the modulated colour. They differ only in alpha when tcc is
    // set: 2 adds the two alphas, 3 takes the texel's.
    case 2:
    case 3:
        r = std::min<uint32_t>(mod(tr, vr) + va, 255);
        g = std::min<uint32_t>(mod(tg, vg) + va, 255);
        b = std::min<uint32_t>(mod(tb, vb) + va, 255);
        a = !tcc ? va : tfx == 2 ? std::min<uint32_t>(uint32_t{ta} + va, 255) : ta;
        break;
    default:
        r = tr;
        g = tg;
        b = tb;
        a = tcc ? ta : va;
        break;
    }
    return r | g << 8 | b << 16 | a << 24;
}
