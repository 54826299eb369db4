// The rasteriser table's entries: each walks its primitive exactly as the reference path does,
// samples through the TextureSampler (palette, page cache) and shades through gsShadePixel.
// A specialised rasteriser for a format replaces its entry here.
#include <cstring>

#include "gs/raster/rasterizers.h"
#include "gs/raster_core.h"
#include "gs/raster/texture.h"

namespace {

using namespace gs_detail;

// The byte address of texel (x, y) from the sampler's table row base, page and stride; for
// PSMT4 also whether it is the high nibble.
template <GsTextureClass C>
uint32_t texelByte(const TextureSampler* s, uint32_t x, uint32_t y, bool& high) {
    // Only the T4 branch changes this; elsewhere one address unit is at least a byte, so there is
    // no nibble to choose.
    high = false;
    if constexpr (C == kTexCT16) {
        // Pages here are 64 by 64 texels. With texturePage 10 and stride 2, texel (70, 65) falls
        // in page 10 + 1 + 1 * 2 = 13, at table index 1 * 64 + 6 = 70.
        const uint32_t page = s->texturePage + (x >> 6) + (y >> 6) * s->texturePageStride;
        // The sum counts halfwords, so the mask is applied before doubling: 0x200000 halfwords is
        // 4 MB, and an address past the end wraps to the start.
        return 2 * ((page * 4096u + s->rowTable[(y & 63) * 64 + (x & 63)]) & 0x1FFFFFu);
    } else if constexpr (C == kTexT8) {
        const uint32_t page = s->texturePage + (x >> 7) + (y >> 6) * s->texturePageStride;
        return (page * 8192u + s->rowTable[(y & 63) * 128 + (x & 127)]) & 0x3FFFFFu;
    } else if constexpr (C == kTexT4) {
        // Pages are 128 texels on both sides, and n counts nibbles rather than bytes. For n =
        // 0x4003 the low bit selects the high nibble and the byte address is 0x2001.
        const uint32_t page = s->texturePage + (x >> 7) + (y >> 7) * s->texturePageStride;
        const uint32_t n = page * 16384u + s->rowTable[(y & 127) * 128 + (x & 127)];
        high = (n & 1) != 0;
        return (n >> 1) & 0x3FFFFFu;
    } else {
        // CT32, CT24 and the three formats held in byte 3 of a word (T8H, T4HL, T4HH) share this
        // 64 by 32 word layout, so the result is the address of the whole word.
        const uint32_t page = s->texturePage + (x >> 6) + (y >> 5) * s->texturePageStride;
        return 4 * ((page * 2048u + s->rowTable[(y & 31) * 64 + (x & 63)]) & 0xFFFFFu);
    }
}

// The one reader of texture bytes: through the page cache when one is attached (loading the
// page on a miss), else straight from memory.
const uint8_t* texelBytes(const TextureSampler* s, uint32_t address) {
    if (s->pageCache == nullptr) return s->memory + address;
    return gs_raster::cachedTexelBytes(s->pageCache, s->memory, address);
}

// Reads one texel as a 32-bit colour. The casts to unsigned mean tx and ty should already be
// wrapped to non-negative values: a negative one would select a far-off page, although the masked
// table index would stay in range.
template <GsTextureClass C>
uint32_t fetchTexel(const TextureSampler* s, int32_t tx, int32_t ty) {
    if constexpr (C == kTexOther) {
        return s->setup->fetchTexel(s->setup, tx, ty);
    } else {
        bool high;
        const uint8_t* p = texelBytes(s, texelByte<C>(s, static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), high));
        // Direct colours are loaded or expanded, the rest index the palette. When byte 3 of the
        // word is 0xA7, T8H looks up entry 0xA7, T4HL entry 7 and T4HH entry 0xA.
        if constexpr (C == kTexCT32) return gsLoad32(p, 0);
        else if constexpr (C == kTexCT24) return expand24Texa(gsLoad32(p, 0), s->ta0, s->aem);
        else if constexpr (C == kTexCT16) return expand16Texa(gsLoad16(p, 0), s->ta0, s->aem, s->ta1);
        else if constexpr (C == kTexT8) return s->palette[p[0]];
        else if constexpr (C == kTexT4) return s->palette[(p[0] >> (high ? 4 : 0)) & 0xF];
        else if constexpr (C == kTexT8H) return s->palette[p[3]];
        else if constexpr (C == kTexT4HL) return s->palette[p[3] & 0xF];
        else return s->palette[p[3] >> 4];
    }
}

// Gathers the filter, wrap and size state once per primitive, so the per-pixel sampling does not
// go back to the setup for it.
SampleParams sampleParams(const DrawSetup* s) {
    SampleParams p;
    p.linear = s->linearFilter;
    p.wms = s->wms;
    p.wmt = s->wmt;
    p.texWidth = s->texWidth;
    p.texHeight = s->texHeight;
    p.minU = s->minU;
    p.maxU = s->maxU;
    p.minV = s->minV;
    p.maxV = s->maxV;
    return p;
}

// Shades one fragment: texture (when given), texture function, pipeline.
struct FastShader {
    // Both pointers are borrowed and must outlive the shader, which lives for one primitive.
    DrawSetup* setup;
    const TextureSampler* sampler;
    ShadeContext context;
    RowBases row;
    SampleParams params;
    // The row whose bases are held in row; -1 means none yet, so the first pixel of row 0 or below
    // it on screen fills them.
    int32_t rowY = -1;
    explicit FastShader(DrawSetup* s, const TextureSampler* smp) : setup(s), sampler(smp), params(sampleParams(s)) {
        // The context is built once here, before any pixel, because gsFillRowBases and
        // gsShadePixel both work from it.
        gsBuildShadeContext(&context, s);
    }
    // With Textured false the sampler is never touched and the fragment's own colour goes straight
    // to the pipeline.
    template <GsTextureClass C, bool Textured>
    void shade(int32_t x, int32_t y, const Fragment& f) {
        // Row bases depend on y alone, so they are refilled only when y changes. A walker that
        // goes row by row pays for this once per row; any other order stays correct but refills
        // more often.
        if (y != rowY) {
            gsFillRowBases(&row, &context, static_cast<uint32_t>(y));
            rowY = y;
        }
        uint32_t colour = f.rgba;
        if constexpr (Textured) {
            // The sampler asks for texels through the lambda, which fixes the format at compile
            // time.
            const uint32_t t = sampleTexture(f.u, f.v, params,
                                             [this](int32_t tx, int32_t ty) { return fetchTexel<C>(sampler, tx, ty); });
            colour = gsTextureFunction(setup->tcc, setup->tfx, channel(f.rgba, 0), channel(f.rgba, 1),
                                       channel(f.rgba, 2), channel(f.rgba, 3), channel(t, 0), channel(t, 1),
                                       channel(t, 2), channel(t, 3));
        }
        // The depth test happens in here, after the texel reads, so a pixel that fails it has
        // still loaded its pages into an attached cache.
        gsShadePixel(&context, &row, static_cast<uint32_t>(x), f.z, colour, f.fog);
    }
};

// The walker's return value is what the triangle adds to pixelCount, so pixels rejected later in
// gsShadePixel are not subtracted. fst comes from the caller here, whereas spriteEntry takes it
// from the setup.
template <GsTextureClass C>
void triangleEntry(DrawSetup* s, const TextureSampler* smp, const TriangleSetup* t, uint8_t iip, uint8_t fst) {
    FastShader shader(s, smp);
    s->pixelCount += walkTriangle(*t, iip, true, fst, s->texWidth, s->texHeight,
                                  [&](int32_t x, int32_t y, const Fragment& f) { shader.shade<C, true>(x, y, f); });
}

template <GsTextureClass C>
void spriteEntry(DrawSetup* s, const TextureSampler* smp, const GsVertex* v, int32_t xs, int32_t ys, int32_t xe,
                 int32_t ye, int32_t left, int32_t top, int32_t width, int32_t height) {
    FastShader shader(s, smp);
    // Both bounds are inclusive: columns 10 to 19 and rows 4 to 7 add 10 * 4 = 40, whatever the
    // depth or alpha tests reject.
    s->pixelCount += uint64_t(xe - xs + 1) * uint64_t(ye - ys + 1);
    walkSprite(v, xs, ys, xe, ye, left, top, width, height, true, s->fst, s->texWidth, s->texHeight,
               [&](int32_t x, int32_t y, const Fragment& f) { shader.shade<C, true>(x, y, f); });
}

}  // namespace

// Name is pasted into the function name and must give one declared in rasterizers.h; Class selects
// the texel decoding.
#define GVR_TRIANGLE_ENTRY(Name, Class)                                                                            \
    void gsDrawTriangle##Name(DrawSetup* s, const TextureSampler* smp, const TriangleSetup* t, uint8_t iip,         \
                              uint8_t fst) {                                                                       \
        triangleEntry<Class>(s, smp, t, iip, fst);                                                                  \
    }
#define GVR_RASTER_ENTRIES(Name, Class)                                                                            \
    GVR_TRIANGLE_ENTRY(Name, Class)                                                                                \
    void gsDrawSprite##Name(DrawSetup* s, const TextureSampler* smp, const GsVertex* v, int32_t xs, int32_t ys,     \
                            int32_t xe, int32_t ye, int32_t l, int32_t t, int32_t w, int32_t h) {                  \
        spriteEntry<Class>(s, smp, v, xs, ys, xe, ye, l, t, w, h);                                                  \
    }
GVR_TRIANGLE_ENTRY(T8, kTexT8)
GVR_RASTER_ENTRIES(T4, kTexT4)
GVR_RASTER_ENTRIES(T8H, kTexT8H)
GVR_RASTER_ENTRIES(T4HL, kTexT4HL)
GVR_RASTER_ENTRIES(T4HH, kTexT4HH)
void gsDrawSpriteOther(DrawSetup* s, const TextureSampler* smp, const GsVertex* v, int32_t xs, int32_t ys, int32_t xe,
                       int32_t ye, int32_t l, int32_t t, int32_t w, int32_t h) {
    // This class reads through the setup's fetchTexel, bypassing texelBytes and with it the
    // sampler's page cache and palette.
    spriteEntry<kTexOther>(s, smp, v, xs, ys, xe, ye, l, t, w, h);
}
#undef GVR_RASTER_ENTRIES
#undef GVR_TRIANGLE_ENTRY

// The result is an index into both arrays of gsRasterTable: 0x1B gives kTexT8H, slot 5, and an
// unlisted value gives the last slot.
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

// Entries are positional and must follow the order of GsTextureClass. All functions in one array
// have the same type, so a swapped pair would compile and draw with the wrong decoding. The extern
// declaration in rasterizers.h is what gives this const object external linkage.
const GsRasterTable gsRasterTable = {
    {gsDrawTriangleCT32, gsDrawTriangleCT24, gsDrawTriangleCT16, gsDrawTriangleT8, gsDrawTriangleT4,
     gsDrawTriangleT8H, gsDrawTriangleT4HL, gsDrawTriangleT4HH, gsDrawTriangleOther},
    {gsDrawSpriteCT32, gsDrawSpriteCT24, gsDrawSpriteCT16, gsDrawSpriteT8, gsDrawSpriteT4, gsDrawSpriteT8H,
     gsDrawSpriteT4HL, gsDrawSpriteT4HH, gsDrawSpriteOther},
};
