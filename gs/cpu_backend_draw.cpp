// GSCpuBackend drawing: the reference path (points, lines, triangles, sprites through one
// per-pixel function over the accessor tables and a generic sampler), the fast path through the
// rasteriser table, and the compare mode that runs both.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "gs/cpu_backend.h"
#include "gs/gs_diagnostics.h"
#include "gs/raster/rasterizers.h"
#include "gs/raster_core.h"

using namespace gs_detail;

namespace {

// For these formats the value read from memory is a palette index, to be resolved by clutColour,
// not a colour.
bool indexed(uint8_t psm) { return psm == 0x13 || psm == 0x14 || psm == 0x1B || psm == 0x24 || psm == 0x2C; }
bool fourBit(uint8_t psm) { return psm == 0x14 || psm == 0x24 || psm == 0x2C; }

// CLUT entry of index i as the texture's CLUT settings select it.
uint32_t clutColour(const uint16_t* clut, const Tex0Fields& t, uint8_t ta0, uint8_t aem, uint8_t ta1, uint32_t i) {
    // Lets callers pass a full byte: prepareDrawSetup asks for all 256 indices, and for a four-bit
    // texture index 0x13 then returns the same colour as index 3.
    if (fourBit(t.tpsm)) i &= 15;
    const bool sixteen = t.cpsm == 0x02 || t.cpsm == 0x0A;
    uint32_t e;
    if (sixteen) {
        // Sixteen-bit entries use all 512 halfwords, and the sum wraps: CSA 31 with index 20 gives
        // 516 & 511 = 4.
        e = (i + (t.csa & 31) * 16u) & 511;
        return expand16Texa(clut[e], ta0, aem, ta1);
    }
    // For eight-bit indices with CSM 0 the row of sixteen saturates at 15 instead of wrapping.
    // Index 0x25 with CSA 15 gives row 17, held at 15, so entry 245; the other cases wrap at 256.
    if (t.csm == 0 && !fourBit(t.tpsm))
        e = std::min<uint32_t>((i >> 4) + (t.csa & 15), 15) * 16 + (i & 15);
    else
        e = (i + (t.csa & 15) * 16u) & 255;
    // A 32-bit entry is stored in two halves, the low one in the first 256 halfwords and the high
    // one 256 further on. This is why e must not exceed 255 here.
    const uint32_t c = uint32_t{clut[e]} | uint32_t{clut[e + 256]} << 16;
    if (t.cpsm == 0x00) return c;
    if (t.cpsm == 0x01) return expand24Texa(c, ta0, aem);
    return kMagenta;
}

// Texel colour of a raw value read in any format (non-indexed formats; indexed ones use the CLUT).
uint32_t directTexelColour(uint32_t raw, uint8_t psm, uint8_t ta0, uint8_t aem, uint8_t ta1) {
    switch (psm) {
    case 0x00: return raw;
    case 0x01: return expand24Texa(raw, ta0, aem);
    case 0x02: case 0x0A: return expand16Texa(raw, ta0, aem, ta1);
    case 0x30: return raw;
    // The 24-bit depth format leaves alpha at zero, whereas the 24-bit colour format 0x01 takes
    // its alpha from the TEXA values.
    case 0x31: return raw & 0xFFFFFF;
    case 0x32: case 0x3A: return expandZ16(raw);
    default: return kMagenta;
    }
}

SampleParams paramsOf(const DrawState& s) {
    SampleParams p;
    const uint64_t clamp = s.context.clamp;
    p.linear = s.linearFilter;
    p.wms = clamp & 3;
    p.wmt = (clamp >> 2) & 3;
    p.texWidth = s.texWidth;
    p.texHeight = s.texHeight;
    // The four region values are adjacent 10-bit fields starting at bit 4 of CLAMP.
    // prepareDrawSetup unpacks the same layout for the fast path, so the two must change together.
    p.minU = (clamp >> 4) & 0x3FF;
    p.maxU = (clamp >> 14) & 0x3FF;
    p.minV = (clamp >> 24) & 0x3FF;
    p.maxV = (clamp >> 34) & 0x3FF;
    return p;
}


// The reference path's per-pixel function: every rule of the pipeline, every access through the
// accessor tables.
struct ReferencePixel {
    const DrawState& s;
    uint8_t* memory;
    const GsReadPixelFn* readTable;
    const GsWritePixelFn* writeTable;
    // Counts pixels that pass the scissor, including those that the alpha, destination alpha or
    // depth test later drops.
    uint64_t pixels = 0;

    // Applies scissor, fog, alpha test, destination alpha test, depth test, blending, FBA, frame
    // mask and packing in that order. An early return leaves both the frame and the depth buffer
    // untouched.
    void operator()(int32_t x, int32_t y, uint32_t z, uint32_t rgba, uint8_t f) {
        const DrawContext& c = s.context;
        if (x < c.scax0 || x > c.scax1 || y < c.scay0 || y > c.scay1) return;
        ++pixels;
        const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
        int32_t r = rgba & 0xFF, g = (rgba >> 8) & 0xFF, b = (rgba >> 16) & 0xFF;
        const uint32_t a = rgba >> 24;
        if (s.prim.fge) {
            // The two products are truncated separately before they are added. With f = 128, fog
            // 100 and colour 200 the sum is (12700 >> 8) + (25600 >> 8) = 49 + 100 = 149.
            r = static_cast<int32_t>(((s.fogR * (255u - f)) >> 8) + ((static_cast<uint32_t>(r) * f) >> 8));
            g = static_cast<int32_t>(((s.fogG * (255u - f)) >> 8) + ((static_cast<uint32_t>(g) * f) >> 8));
            b = static_cast<int32_t>(((s.fogB * (255u - f)) >> 8) + ((static_cast<uint32_t>(b) * f) >> 8));
        }
        const uint8_t fpsm = c.fpsm;
        const bool frame16 = fpsm == 0x02 || fpsm == 0x0A || fpsm == 0x32 || fpsm == 0x3A;
        bool colourOut = true, depthOut = true, keepAlpha = false;
        if ((c.test & 1) && !alphaTestPasses(c.test, a)) {
            // What a failed alpha test still allows: 0 drops the pixel, 1 writes only the frame, 2
            // writes only depth, and 3 writes the frame's colour but keeps its stored alpha.
            // Keeping alpha applies to format 0x00 only, so in other formats 3 acts like 1.
            const uint32_t afail = (c.test >> 12) & 3;
            if (afail == 0) return;
            if (afail == 1) depthOut = false;
            if (afail == 2) colourOut = false;
            if (afail == 3) {
                depthOut = false;
                keepAlpha = fpsm == 0x00;
            }
        }
        // FBP counts pages and the accessors take blocks, 32 to a page. A zero width is raised to
        // 1, here and in prepareDrawSetup.
        const uint32_t fb = c.fbp * 32, fbw = std::max<uint32_t>(c.fbw, 1);
        const bool dateApplies = ((c.test >> 14) & 1) && (fpsm == 0x00 || fpsm == 0x02 || fpsm == 0x0A);
        uint32_t stored = 0, dr = 0, dg = 0, db = 0, da = 0;
        // The frame is read only when a later step needs it. Otherwise stored and the destination
        // channels stay zero, so any new use of them must be added to this condition.
        if (dateApplies || c.fbmsk != 0 || s.prim.abe || keepAlpha) {
            stored = readTable[fpsm & 63](memory, fb, fbw, ux, uy);
            if (frame16) {
                // Five-bit channels are widened by shifting alone. Packing drops the same three
                // bits again, so a masked channel returns unchanged: 21 becomes 168 and then 21.
                dr = (stored & 31) << 3;
                dg = ((stored >> 5) & 31) << 3;
                db = ((stored >> 10) & 31) << 3;
                da = (stored & 0x8000) ? 0x80 : 0;
            } else {
                dr = stored & 0xFF;
                dg = (stored >> 8) & 0xFF;
                db = (stored >> 16) & 0xFF;
                // The 24-bit format has no stored alpha, so 0x80 stands in for it, which is a
                // factor of exactly one in the blend below.
                da = fpsm == 0x01 ? 0x80 : stored >> 24;
            }
        }
        if (dateApplies) {
            const uint32_t top = fpsm == 0x00 ? stored >> 31 : (stored >> 15) & 1;
            if (top != ((c.test >> 15) & 1)) return;
        }
        // Method 0 rejects every pixel, 1 accepts without reading depth, 2 needs z at or above the
        // stored depth, and 3 needs it strictly above. A rejected pixel writes no colour either.
        const uint32_t ztst = (c.test >> 17) & 3;
        if (ztst == 0) return;
        const uint32_t zb = c.zbp * 32;
        if (ztst >= 2) {
            const uint32_t depth = readTable[c.zpsm & 63](memory, zb, fbw, ux, uy);
            if (ztst == 2 ? z < depth : z <= depth) return;
        }
        if (colourOut) {
            // With PABE set, only pixels whose source alpha has its top bit set are blended; the
            // others keep their own colour.
            if (s.prim.abe && (a >= 0x80 || s.pabe == 0)) {
                const uint64_t al = c.alpha;
                // Selector 0 takes source alpha, 1 destination alpha, and both 2 and 3 the fixed
                // value. The factor is in 128ths.
                const int32_t cfac = ((al >> 4) & 3) == 0 ? static_cast<int32_t>(a)
                                     : ((al >> 4) & 3) == 1 ? static_cast<int32_t>(da)
                                                            : static_cast<int32_t>((al >> 32) & 0xFF);
                auto pick = [](uint32_t sel, int32_t src, int32_t dst) { return sel == 0 ? src : sel == 1 ? dst : 0; };
                auto blend = [&](int32_t src, int32_t dst) {
                    const int32_t A = pick(al & 3, src, dst), B = pick((al >> 2) & 3, src, dst),
                                  D = pick((al >> 6) & 3, src, dst);
                    // Computes (A - B) * C / 128 + D, then clamps. With A 200, B and D 100 and a
                    // factor of 64 this is (6400 >> 7) + 100 = 150.
                    return std::clamp(((A - B) * cfac >> 7) + D, 0, 255);
                };
                r = blend(r, static_cast<int32_t>(dr));
                g = blend(g, static_cast<int32_t>(dg));
                b = blend(b, static_cast<int32_t>(db));
            }
            uint32_t outA = a;
            // FBA is applied before the frame mask, so a masked alpha bit still keeps its stored
            // value.
            if ((c.fba & 1) && fpsm != 0x01 && !keepAlpha) outA |= 0x80;
            uint32_t value = static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 |
                             outA << 24;
            const uint32_t dest = dr | dg << 8 | db << 16 | da << 24;
            // The mask works on the 32-bit layout for every format, so for a 16-bit frame it must
            // come before the packing below.
            if (c.fbmsk != 0) value = (value & ~c.fbmsk) | (dest & c.fbmsk);
            if (keepAlpha) value = (value & 0xFFFFFF) | (stored & 0xFF000000u);
            // Packs to 5-5-5-1 by taking the top bits of each channel: 0x80FF8040 becomes 0x8000 |
            // 31 << 10 | 16 << 5 | 8 = 0xFE08.
            if (frame16)
                value = (value >> 31) << 15 | ((value >> 19) & 31) << 10 | ((value >> 11) & 31) << 5 |
                        ((value >> 3) & 31);
            writeTable[fpsm & 63](memory, fb, fbw, ux, uy, value);
        }
        if (depthOut && !c.zmsk) writeTable[c.zpsm & 63](memory, zb, fbw, ux, uy, z);
    }
};

// The reference sampler: generic reads through the page cache and the CLUT.
struct ReferenceSampler {
    const DrawState& s;
    const uint16_t* clut;
    TexturePageCache* cache;
    const uint8_t* memory;
    SampleParams params;

    uint32_t texel(int32_t tx, int32_t ty) const {
        const Tex0Fields& t = s.context.tex0;
        const uint32_t raw = gsReadPixelCached(cache, memory, t.tpsm, t.tbp0, t.tbw, static_cast<uint32_t>(tx),
                                               static_cast<uint32_t>(ty));
        // The palette lookup is done for each texel, so whatever sampleTexture filters is colours
        // and not indices.
        if (indexed(t.tpsm)) return clutColour(clut, t, s.ta0, s.aem, s.ta1, raw);
        return directTexelColour(raw, t.tpsm, s.ta0, s.aem, s.ta1);
    }
    uint32_t colour(const Fragment& f) const {
        const uint32_t t = sampleTexture(f.u, f.v, params, [this](int32_t x, int32_t y) { return texel(x, y); });
        const Tex0Fields& tex = s.context.tex0;
        return gsTextureFunction(tex.tcc, tex.tfx, channel(f.rgba, 0), channel(f.rgba, 1), channel(f.rgba, 2),
                                 channel(f.rgba, 3), channel(t, 0), channel(t, 1), channel(t, 2), channel(t, 3));
    }
};

}  // namespace

// Draws one primitive into the given memory, which is either local memory or compare mode's copy.
// The pixels counted are added to referencePixels, from which drawPrimitive takes its statistics.
void GSCpuBackend::drawReference(const PrimitiveRecord* record, uint8_t* memory) {
    const DrawState& s = record->state;
    const DrawContext& c = s.context;
    const GsVertex* v = record->vertices;
    // An inverted scissor holds no pixel (the per-pixel scissor test would drop them all).
    if (c.scax0 > c.scax1 || c.scay0 > c.scay1) return;
    // The offsets are fixed point with four fraction bits, which are dropped: 0x7000 becomes 1792
    // whole pixels.
    const int32_t offX = c.ofx >> 4, offY = c.ofy >> 4;
    ReferencePixel pixel{s, memory, readPixelTable, writePixelTable};
    switch (s.prim.type) {
    case 0:
        pixel(gsTruncToInt(v[0].x) - offX, gsTruncToInt(v[0].y) - offY, gsDepthLow32(v[0].z), v[0].rgba, v[0].fog);
        break;
    case 1:
    case 2: {
        int32_t x = gsTruncToInt(v[0].x) - offX, y = gsTruncToInt(v[0].y) - offY;
        const int32_t x1 = gsTruncToInt(v[1].x) - offX, y1 = gsTruncToInt(v[1].y) - offY;
        const int32_t dx = std::abs(x1 - x), dy = std::abs(y1 - y);
        const int32_t sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
        // The minimum of 1 avoids dividing by zero when both ends fall on the same pixel.
        const int32_t n = std::max({dx, dy, 1});
        int32_t error = dx - dy;
        for (int32_t i = 0;; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(n);
            // Without Gouraud shading the whole line takes the colour of the second vertex.
            uint32_t colour = v[1].rgba;
            if (s.prim.iip) {
                colour = 0;
                for (int k = 0; k < 4; ++k) {
                    const float c0 = channel(v[0].rgba, k), c1 = channel(v[1].rgba, k);
                    colour |= uint32_t{gsClamp8(gsTruncToInt(c0 + (c1 - c0) * t))} << (8 * k);
                }
            }
            // t is widened first so that the product and sum run in double; a float's 24-bit
            // significand cannot hold every 32-bit depth.
            const uint32_t z = gsDepthLow32(static_cast<double>(t) * (v[1].z - v[0].z) + v[0].z);
            const uint8_t fog = gsClamp8(gsTruncToInt((static_cast<float>(v[1].fog) - v[0].fog) * t + v[0].fog));
            pixel(x, y, z, colour, fog);
            // The test follows the draw, so both end pixels are included. The count limit ends the
            // walk even if the end point has not been met.
            if ((x == x1 && y == y1) || i > 8192) break;
            // Both comparisons use the error as it was before this step, so one step can move in x
            // and y together. From (0,0) to (4,2) the walk visits (1,1), (2,1), (3,2) and (4,2).
            const int32_t e2 = 2 * error;
            if (e2 >= -dy) {
                error -= dy;
                x += sx;
            }
            if (e2 <= dx) {
                error += dx;
                y += sy;
            }
        }
        break;
    }
    case 3:
    case 4:
    case 5: {
        TriangleSetup t;
        // The extreme row limits mean that no band restricts the reference path, leaving the
        // scissor as the limit. rasterizePrimitive passes its own rows to the same function.
        if (!triangleGradients(v, offX, offY, t) || !clipTriangleBounds(t, c, INT32_MIN, INT32_MAX)) break;
        // Texels come from the memory being drawn into, so in compare mode the reference path
        // samples the private copy and not local memory.
        const ReferenceSampler sampler{s, clutBuffer, &pageCache, memory, paramsOf(s)};
        walkTriangle(t, s.prim.iip, s.prim.tme != 0, s.prim.fst, s.texWidth, s.texHeight,
                     [&](int32_t x, int32_t y, const Fragment& f) {
                         pixel(x, y, f.z, s.prim.tme ? sampler.colour(f) : f.rgba, f.fog);
                     });
        break;
    }
    case 6: {
        SpriteRect r;
        if (!spriteRect(v, offX, offY, c, INT32_MIN, INT32_MAX, r)) break;
        const ReferenceSampler sampler{s, clutBuffer, &pageCache, memory, paramsOf(s)};
        walkSprite(v, r.xStart, r.yStart, r.xEnd, r.yEnd, r.left, r.top, r.width, r.height, s.prim.tme != 0,
                   s.prim.fst, s.texWidth, s.texHeight, [&](int32_t x, int32_t y, const Fragment& f) {
                       pixel(x, y, f.z, s.prim.tme ? sampler.colour(f) : f.rgba, f.fog);
                   });
        break;
    }
    default: break;
    }
    referencePixels += pixel.pixels;
}

namespace {

// Readers of the texture formats without a rasteriser of their own.
template <uint8_t Psm>
uint32_t fetchOther(const DrawSetup* s, int32_t u, int32_t v) {
    // Goes through the page cache when the setup has one; callers set pageCache to null to read
    // texel memory directly.
    const uint32_t raw = s->pageCache != nullptr
                             ? gsReadPixelCached(s->pageCache, s->texelMemory, Psm, s->tbp0, s->tbw,
                                                 static_cast<uint32_t>(u), static_cast<uint32_t>(v))
                             : gsReadPixel(Psm)(s->texelMemory, s->tbp0, s->tbw, static_cast<uint32_t>(u),
                                                static_cast<uint32_t>(v));
    return directTexelColour(raw, Psm, s->state->ta0, s->state->aem, s->state->ta1);
}
uint32_t fetchMagenta(const DrawSetup*, int32_t, int32_t) { return kMagenta; }

// The sampler of a setup's texture but for its memory and page cache.
void formSampler(TextureSampler& smp, DrawSetup* d) {
    const DrawState* s = d->state;
    const Tex0Fields& t = s->context.tex0;
    // Splits the texture base into the block within its page, which selects the swizzle slice, and
    // the page itself. Base 0x2A45 gives block 5 of page 0x152.
    const uint32_t section = t.tbp0 & 31;
    switch (gsTextureClass(t.tpsm)) {
    case kTexCT16: smp.rowTable = gsSwizzle16[section]; break;
    case kTexT8: smp.rowTable = gsSwizzle8[section]; break;
    case kTexT4: smp.rowTable = gsSwizzle4[section]; break;
    default: smp.rowTable = gsSwizzle32[section]; break;
    }
    smp.texturePage = t.tbp0 >> 5;
    // Pages of the plain 8-bit and 4-bit formats are 128 pixels wide while TBW counts 64, so TBW
    // 10 means 5 pages per row. The indexed formats held in the upper bits of 32-bit pixels keep
    // the full count.
    smp.texturePageStride = (t.tpsm == 0x13 || t.tpsm == 0x14) ? t.tbw >> 1 : t.tbw;
    smp.palette = d->palette;
    smp.ta0 = s->ta0;
    smp.aem = s->aem;
    smp.ta1 = s->ta1;
    smp.setup = d;
}

}  // namespace

// Unpacks the draw state into the setup and stores pointers to the state and its context. The
// state must therefore outlive every later draw that reuses this setup under the same fill key.
void GSCpuBackend::prepareDrawSetup(DrawSetup* d, const DrawState* s, const uint16_t* clut, uint32_t version) {
    const DrawContext& c = s->context;
    d->shadeKey = 0;
    d->trianglePlan.key = 0;
    d->context = &c;
    d->state = s;
    d->localMemory = localMemory;
    d->frameBase = c.fbp * 32;
    d->frameWidth = std::max<uint32_t>(c.fbw, 1);
    d->depthBase = c.zbp * 32;
    d->frameMask = c.fbmsk;
    d->framePsm = c.fpsm;
    d->depthPsm = c.zpsm;
    d->frameIs32 = c.fpsm == 0x00;
    d->depthIs24 = c.zpsm == 0x31;
    d->frameIs16 = c.fpsm == 0x02 || c.fpsm == 0x0A || c.fpsm == 0x32 || c.fpsm == 0x3A;
    // Masking with 63 keeps any format number inside the 64-entry accessor tables.
    d->readFrame = readPixelTable[c.fpsm & 63];
    d->writeFrame = writePixelTable[c.fpsm & 63];
    d->readDepth = readPixelTable[c.zpsm & 63];
    d->writeDepth = writePixelTable[c.zpsm & 63];
    d->offsetX = c.ofx >> 4;
    d->offsetY = c.ofy >> 4;
    d->test = c.test;
    d->alphaTest = c.test & 1;
    d->destAlphaTest = (c.test >> 14) & 1;
    d->destAlphaTestApplies = d->destAlphaTest && (c.fpsm == 0x00 || c.fpsm == 0x02 || c.fpsm == 0x0A);
    d->abe = s->prim.abe;
    d->pabe = s->pabe;
    d->fba = c.fba & 1;
    d->zmsk = c.zmsk;
    d->fge = s->prim.fge;
    d->afail = (c.test >> 12) & 3;
    d->ztst = (c.test >> 17) & 3;
    d->blendA = c.alpha & 3;
    d->blendB = (c.alpha >> 2) & 3;
    d->blendC = (c.alpha >> 4) & 3;
    d->blendD = (c.alpha >> 6) & 3;
    d->blendFix = (c.alpha >> 32) & 0xFF;
    d->fogR = s->fogR;
    d->fogG = s->fogG;
    d->fogB = s->fogB;
    // For an untextured draw the texture fields keep the values of an earlier draw, so they may be
    // read only when tme is set.
    if (!s->prim.tme) return;
    const Tex0Fields& t = c.tex0;
    d->tbp0 = t.tbp0;
    d->tbw = t.tbw;
    d->tpsm = t.tpsm;
    d->texWidth = s->texWidth;
    d->texHeight = s->texHeight;
    d->tfx = t.tfx;
    d->wms = c.clamp & 3;
    d->wmt = (c.clamp >> 2) & 3;
    d->tcc = t.tcc != 0;
    d->linearFilter = s->linearFilter;
    d->fst = s->prim.fst;
    d->minU = (c.clamp >> 4) & 0x3FF;
    d->maxU = (c.clamp >> 14) & 0x3FF;
    d->minV = (c.clamp >> 24) & 0x3FF;
    d->maxV = (c.clamp >> 34) & 0x3FF;
    formSampler(d->triangleSampler, d);
    d->textureClass = gsTextureClass(t.tpsm);
    // Only formats without a rasteriser of their own get a working reader here; for all the others
    // fetchTexel returns magenta.
    switch (t.tpsm) {
    case 0x0A: d->fetchTexel = fetchOther<0x0A>; break;
    case 0x30: d->fetchTexel = fetchOther<0x30>; break;
    case 0x31: d->fetchTexel = fetchOther<0x31>; break;
    case 0x32: d->fetchTexel = fetchOther<0x32>; break;
    case 0x3A: d->fetchTexel = fetchOther<0x3A>; break;
    default: d->fetchTexel = fetchMagenta; break;
    }
    if (!indexed(t.tpsm)) return;
    // Holds everything the palette depends on, packed without overlap: TPSM from bit 0, CPSM 6,
    // CSM 10, CSA 11, TA0 16, AEM 24, TA1 25 and the CLUT version from 33. The CLUT's contents
    // count only through the version, so it must change whenever they do.
    const uint64_t key = uint64_t{t.tpsm} | uint64_t{t.cpsm} << 6 | uint64_t{t.csm} << 10 | uint64_t{t.csa} << 11 |
                         uint64_t{s->ta0} << 16 | uint64_t{s->aem} << 24 | uint64_t{s->ta1} << 25 |
                         uint64_t{version} << 33;
    if (d->paletteKey == key) return;
    d->paletteKey = key;
    // Fills all 256 entries even for four-bit textures, whose sixteen colours then repeat.
    // formSampler has already been given this palette, so the entries are replaced in place.
    for (uint32_t i = 0; i < 256; ++i) d->palette[i] = clutColour(clut, t, s->ta0, s->aem, s->ta1, i);
}

std::unique_ptr<DrawSetup> GSCpuBackend::createDrawSetup() const { return std::make_unique<DrawSetup>(); }

// On a cache line of its own: every band entry calls it, and where the linker happened to put it
// moved the flat sprites' rate on one worker by 5 %.
[[gnu::aligned(64)]] void GSCpuBackend::rasterizePrimitive(const DrawState* s, const GsVertex* v, uint64_t fillKey, DrawSetup* d,
                                      int32_t firstRow, int32_t lastRow, const uint16_t* clut, uint32_t version,
                                      uint8_t* memoryOverride, const uint8_t* texelSource,
                                      const TriangleSetup* preparedTriangle) {
    // A key of 0 prepares the setup on every call. Reusing a nonzero key is the caller's promise
    // that the draw state is the same, since only the key and the CLUT version are compared.
    if (fillKey == 0 || fillKey != d->fillKey || version != d->paletteVersion) {
        d->fillKey = fillKey;
        d->paletteVersion = version;
        prepareDrawSetup(d, s, clut, version);
    }
    // Set on every call, outside the key check, because the target and texel memory can change
    // between primitives that share one prepared state.
    d->memoryInUse = memoryOverride != nullptr ? memoryOverride : localMemory;
    if (d->memoryInUse == nullptr) return;
    d->texelMemory = texelSource != nullptr ? texelSource : d->memoryInUse;
    const DrawContext& c = s->context;
    if (c.scax0 > c.scax1 || c.scay0 > c.scay1) return;
    switch (s->prim.type) {
    case 0: {
        const int32_t x = gsTruncToInt(v[0].x) - d->offsetX, y = gsTruncToInt(v[0].y) - d->offsetY;
        // firstRow and lastRow are inclusive, like the scissor, so bands with adjoining row ranges
        // draw the point exactly once.
        if (x < c.scax0 || x > c.scax1 || y < c.scay0 || y > c.scay1 || y < firstRow || y > lastRow) return;
        ShadeContext sc;
        gsBuildShadeContext(&sc, d);
        RowBases row;
        gsFillRowBases(&row, &sc, static_cast<uint32_t>(y));
        gsShadePixel(&sc, &row, static_cast<uint32_t>(x), gsDepthLow32(v[0].z), v[0].rgba, v[0].fog);
        return;
    }
    case 6: {
        SpriteRect r;
        if (!spriteRect(v, d->offsetX, d->offsetY, c, firstRow, lastRow, r)) return;
        if (s->prim.tme) {
            drawSprite(d, SpriteRectangle{v, r.xStart, r.yStart, r.xEnd, r.yEnd, r.left, r.top, r.width, r.height});
            return;
        }
        // Both ends of the rectangle are inclusive, hence the + 1: columns 0 to 15 count as 16.
        d->pixelCount += uint64_t(r.xEnd - r.xStart + 1) * uint64_t(r.yEnd - r.yStart + 1);
        // A true result means the sprite has been drawn; otherwise the loop below shades it pixel
        // by pixel.
        if (gsDrawSpriteFlat(d, v, r.xStart, r.yStart, r.xEnd, r.yEnd)) return;
        ShadeContext sc;
        gsBuildShadeContext(&sc, d);
        RowBases row;
        // A flat sprite takes depth, colour and fog from its second vertex.
        const uint32_t z = gsDepthLow32(v[1].z);
        for (int32_t y = r.yStart; y <= r.yEnd; ++y) {
            gsFillRowBases(&row, &sc, static_cast<uint32_t>(y));
            for (int32_t x = r.xStart; x <= r.xEnd; ++x)
                gsShadePixel(&sc, &row, static_cast<uint32_t>(x), z, v[1].rgba, v[1].fog);
        }
        return;
    }
    case 3:
    case 4:
    case 5: {
        // A prepared triangle holds triangleGradients' result for these vertices and offsets.
        TriangleSetup t;
        // Works on a copy because clipTriangleBounds narrows the bounds to this call's rows, while
        // the prepared triangle is const and can serve other row ranges.
        if (preparedTriangle != nullptr) t = *preparedTriangle;
        else if (!triangleGradients(v, d->offsetX, d->offsetY, t)) return;
        if (!clipTriangleBounds(t, c, firstRow, lastRow)) return;
        if (!s->prim.tme) {
            gsDrawTriangleGeneric(d, &t, s->prim.iip);
            return;
        }
        // The setup's sampler (prepareDrawSetup), with this draw's memory and page cache.
        TextureSampler& smp = d->triangleSampler;
        // Refreshed for each triangle, since a reused setup skips prepareDrawSetup and would
        // otherwise keep the memory and cache of an earlier draw.
        smp.memory = d->texelMemory;
        smp.pageCache = d->pageCache;
        gsRasterTable.triangle[d->textureClass](d, &smp, &t, s->prim.iip, s->prim.fst);
        return;
    }
    default: return;
    }
}

// Builds a separate sampler and leaves the setup's triangleSampler alone. It needs a setup that
// prepareDrawSetup has filled for a textured state and whose texelMemory is already set.
TextureSampler GSCpuBackend::textureSampler(DrawSetup* d) const {
    TextureSampler smp;
    formSampler(smp, d);
    smp.memory = d->texelMemory;
    smp.pageCache = d->pageCache;
    return smp;
}

void GSCpuBackend::drawSprite(DrawSetup* d, const SpriteRectangle& r) const {
    const TextureSampler smp = textureSampler(d);
    gsRasterTable.sprite[gsTextureClass(d->state->context.tex0.tpsm)](d, &smp, r.vertices, r.xStart, r.yStart, r.xEnd,
                                                                      r.yEnd, r.left, r.top, r.width, r.height);
}

void GSCpuBackend::drawPrimitiveFast(const PrimitiveRecord* record, bool flushTextureFirst) {
    if (!drawSetup) drawSetup = createDrawSetup();
    if (flushTextureFirst) pageCache.invalidate();
    drawSetup->pageCache = &pageCache;
    // Key 0 forces a full preparation for every primitive, and the row range 0 to 0x100000 leaves
    // the scissor as the effective limit.
    rasterizePrimitive(&record->state, record->vertices, 0, drawSetup.get(), 0, 0x100000, clutBuffer,
                       clutVersion.load(), nullptr);
}

namespace {

// Compare mode's process-wide state (used only under a back end's mutex).
struct CompareGroup {
    // differing counts pixels with any frame difference, different those off by 4 or more in a
    // channel, and depths the depth values off by 3 or more.
    uint64_t primitives = 0, differing = 0, different = 0, depths = 0;
    int32_t firstX = -1, firstY = -1;
    uint32_t fastValue = 0, referenceValue = 0;
};
struct CompareState {
    // The first character of the environment variable. '2' runs the fast path without a page
    // cache, and '3' checks it against a second setup marked referencePath instead of
    // drawReference.
    char variant = 0;
    uint64_t calls = 0, counter = 0;
    DrawSetup fastSetup, checkSetup;
    TexturePageCache cache;
    std::map<uint32_t, CompareGroup> groups;
    // Starts at 1 because rasterizePrimitive treats key 0 as no key.
    uint64_t nextKey = 1;
};
CompareState& compareState() {
    // Allocated once and never deleted, so the state stays usable until the process ends.
    static CompareState* state = [] {
        auto* s = new CompareState;
        const char* v = std::getenv("GVR_GSCONFRONTO");
        s->variant = v != nullptr ? v[0] : 0;
        s->checkSetup.referencePath = 1;
        return s;
    }();
    return *state;
}
bool compareModeOn() {
    static const bool on = std::getenv("GVR_GSCONFRONTO") != nullptr;
    return on;
}

void printCompareReport(const CompareState& cs) {
    std::printf("[gvr] GS confronto dopo %llu primitive (tipo|tme10|abe20|lin40|fst80, tpsm, fpsm, tfx):\n",
                static_cast<unsigned long long>(cs.calls));
    // Unpacks the key as drawCompare builds it: 0x01001316 prints as 16 t13 f00 x1, a textured
    // sprite in format 0x13 on a 32-bit frame.
    for (const auto& [key, g] : cs.groups)
        std::printf("[gvr]   %02x t%02x f%02x x%u: prim %llu, ritocchi %llu, diversi %llu, Z %llu, primo (%d,%d) "
                    "veloce %08x vecchio %08x\n",
                    key & 0xFF, (key >> 8) & 0xFF, (key >> 16) & 0xFF, key >> 24,
                    static_cast<unsigned long long>(g.primitives), static_cast<unsigned long long>(g.differing),
                    static_cast<unsigned long long>(g.different), static_cast<unsigned long long>(g.depths), g.firstX,
                    g.firstY, g.fastValue, g.referenceValue);
    std::fflush(stdout);
}

}  // namespace

// Draws the primitive into the private copy by the checking path and into local memory by the fast
// path, then compares the pixels around it. Differences are overwritten in the copy with the fast
// result, so both memories match there before the next primitive.
void GSCpuBackend::drawCompare(const PrimitiveRecord* record) {
    CompareState& cs = compareState();
    if (compareMemory.size() != localMemorySize) compareMemory.assign(localMemory, localMemory + localMemorySize);
    const DrawState& s = record->state;
    const uint64_t n = cs.counter++;
    if (cs.variant == '3') {
        // Variant '3' compares the first 4000 of every 40000 primitives. The rest are drawn to
        // local memory alone, so the copy is stale by the next window and must be taken afresh.
        if (n % 40000 == 0) std::memcpy(compareMemory.data(), localMemory, localMemorySize);
        if (n % 40000 >= 4000) {
            cs.fastSetup.pageCache = nullptr;
            rasterizePrimitive(&s, record->vertices, 0, &cs.fastSetup, 0, 0x100000, clutBuffer, clutVersion.load(),
                               nullptr);
            return;
        }
        cs.checkSetup.pageCache = nullptr;
        rasterizePrimitive(&s, record->vertices, 0, &cs.checkSetup, 0, 0x100000, clutBuffer, clutVersion.load(),
                           compareMemory.data());
    } else {
        // The back end's page cache may hold pages filled from earlier contents, so it is emptied
        // before the reference path samples the copy.
        pageCache.invalidate();
        drawReference(record, compareMemory.data());
    }
    cs.cache.invalidate();
    cs.fastSetup.pageCache = (cs.variant == '2' || cs.variant == '3') ? nullptr : &cs.cache;
    // A new key for each primitive forces the setup to be prepared again, so no state carries over
    // from the previous comparison.
    rasterizePrimitive(&s, record->vertices, cs.nextKey++, &cs.fastSetup, 0, 0x100000, clutBuffer, clutVersion.load(),
                       nullptr);

    const DrawContext& c = s.context;
    // Groups results by primitive type in bits 0-2, flags in bits 4-7, then texture format, frame
    // format and texture function, one byte apart. A textured sprite has 6 | 1 << 4 = 0x16 in its
    // low byte.
    const uint32_t key = s.prim.type | s.prim.tme << 4 | s.prim.abe << 5 | s.linearFilter << 6 | s.prim.fst << 7 |
                         uint32_t{c.tex0.tpsm} << 8 | uint32_t{c.fpsm} << 16 | uint32_t{c.tex0.tfx} << 24;
    CompareGroup& g = cs.groups[key];
    g.primitives += 1;
    ++cs.calls;
    const int32_t offX = c.ofx >> 4, offY = c.ofy >> 4;
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int i = 0; i < std::max<int>(record->vertexCount, 1); ++i) {
        const int32_t x = gsTruncToInt(record->vertices[i].x) - offX, y = gsTruncToInt(record->vertices[i].y) - offY;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    // Two extra pixels on each side take in edge pixels beyond the truncated vertex positions.
    // Differences outside this box are neither counted nor copied back.
    x0 = std::max<int32_t>(x0 - 2, c.scax0);
    y0 = std::max<int32_t>(y0 - 2, c.scay0);
    x1 = std::min<int32_t>(x1 + 2, c.scax1);
    y1 = std::min<int32_t>(y1 + 2, c.scay1);
    const GsReadPixelFn readFrame = readPixelTable[c.fpsm & 63], readDepth = readPixelTable[c.zpsm & 63];
    const GsWritePixelFn writeFrame = writePixelTable[c.fpsm & 63], writeDepth = writePixelTable[c.zpsm & 63];
    const uint32_t fbw = std::max<uint32_t>(c.fbw, 1);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
            const uint32_t fast = readFrame(localMemory, c.fbp * 32, fbw, ux, uy);
            const uint32_t ref = readFrame(compareMemory.data(), c.fbp * 32, fbw, ux, uy);
            if (fast != ref) {
                g.differing += 1;
                uint32_t largest = 0;
                for (int k = 0; k < 4; ++k)
                    largest = std::max<uint32_t>(largest, static_cast<uint32_t>(std::abs(
                                                              int(channel(fast, k)) - int(channel(ref, k)))));
                if (largest >= 4) {
                    // Only the group's first large difference keeps its position and values; later
                    // ones just add to the count.
                    if (g.different == 0) {
                        g.firstX = x;
                        g.firstY = y;
                        g.fastValue = fast;
                        g.referenceValue = ref;
                    }
                    g.different += 1;
                }
                // Copying the fast value back keeps one difference from being counted again by
                // later primitives that cover or blend over this pixel.
                writeFrame(compareMemory.data(), c.fbp * 32, fbw, ux, uy, fast);
            }
            // When depth and frame share a base, the frame comparison has already handled this
            // memory, so depth is not compared separately.
            if (c.zbp != c.fbp) {
                const uint32_t zf = readDepth(localMemory, c.zbp * 32, fbw, ux, uy);
                const uint32_t zr = readDepth(compareMemory.data(), c.zbp * 32, fbw, ux, uy);
                if (zf != zr) {
                    // Subtracts the smaller from the larger because the values are unsigned.
                    // Differences of 1 or 2 are not counted, but the copy is still brought level.
                    if ((zf > zr ? zf - zr : zr - zf) >= 3) g.depths += 1;
                    writeDepth(compareMemory.data(), c.zbp * 32, fbw, ux, uy, zf);
                }
            }
        }
    if (cs.calls % 4000 == 0) printCompareReport(cs);
}

// Holds the back end's mutex for the whole draw, which also guards the process-wide compare state
// against other calls on this back end.
void GSCpuBackend::drawPrimitive(const PrimitiveRecord* record) {
    std::lock_guard lock(mutex);
    if (localMemory == nullptr || record->vertexCount == 0) return;
    gsPrimitivesDrawn.fetch_add(1, std::memory_order_relaxed);
    dumpPrimitiveLine(*record);
    if (gsDumpActive()) dumpStateRun(*record, 'B');
    const uint64_t before = referencePixels;
    const uint64_t started = gsClassStatisticsOn() ? gsCycleCounter() : 0;
    const bool line = record->state.prim.type == 1 || record->state.prim.type == 2;
    // Lines are not compared because rasterizePrimitive has no case for types 1 and 2 and would
    // draw nothing.
    if (compareModeOn() && !line) {
        drawCompare(record);
    } else {
        drawReference(record, localMemory);
        // Repeats the line in the copy so that later comparisons start from equal memory. The size
        // check skips this until drawCompare has created the copy.
        if (compareModeOn() && compareMemory.size() == localMemorySize) drawReference(record, compareMemory.data());
    }
    // The pixel figure is the growth of referencePixels, so a primitive that variant '3' draws
    // without drawReference is recorded with zero pixels.
    if (gsClassStatisticsOn())
        noteClassStatistics(0, gsClassKey(record->state, 0), referencePixels - before, gsCycleCounter() - started);
}

// Returns a snapshot in ascending key order, the order of the map. With compare mode off no group
// is ever added, so the list is empty.
std::vector<std::pair<uint32_t, GsCompareCounts>> gsCompareGroups() {
    std::vector<std::pair<uint32_t, GsCompareCounts>> out;
    for (const auto& [key, g] : compareState().groups)
        out.push_back({key, GsCompareCounts{g.primitives, g.differing, g.different, g.depths, g.firstX, g.firstY,
                                            g.fastValue, g.referenceValue}});
    return out;
}

void GSCpuBackend::onVSync() { gsDiagnosticsVSync(); }
