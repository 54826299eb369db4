// Texel sources and sampling shared by the sprite and triangle templates.
//
// A source is a layout (page geometry, unit of the swizzle entry, read width and mask) with a
// decoder to the 32-bit colour (R in bits 0-7). The one reader takes a texel either through
// the page cache (the only code that fills it) or straight from texture memory. Sampling holds
// the wrap modes, the sprite coordinate rule, the point and bilinear taps and the bilinear
// blend in unsigned 16-bit lanes. All float work is single precision, one operation at a time.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "gs/draw_setup.h"
#include "gs/exact_numerics.h"
#include "gs/local_memory.h"
#include "gs/raster_core.h"

namespace gs_raster {

// ---- layouts and decoders ----

// Page of 64 x 32 texels of 32 bits (PSMCT32 swizzle table, word entries).
struct Ct32Layout {
    static constexpr uint32_t widthLog2 = 6, heightLog2 = 5, unitShift = 2, readBytes = 4, mask = 0x3FFFFC;
};
// Page of 64 x 64 texels of 16 bits (PSMCT16 swizzle table, halfword entries).
struct Ct16Layout {
    static constexpr uint32_t widthLog2 = 6, heightLog2 = 6, unitShift = 1, readBytes = 2, mask = 0x3FFFFE;
};
// Page of 128 x 64 texels of 8 bits (PSMT8 swizzle table, byte entries).
struct T8Layout {
    static constexpr uint32_t widthLog2 = 7, heightLog2 = 6, unitShift = 0, readBytes = 1, mask = 0x3FFFFF;
};

struct Ct32Source : Ct32Layout {
    static uint32_t decode(uint32_t raw, const TextureSampler*) { return raw; }
};
struct Ct24Source : Ct32Layout {
    static uint32_t decode(uint32_t raw, const TextureSampler* s) { return gs_detail::expand24Texa(raw, s->ta0, s->aem); }
};
struct Ct16Source : Ct16Layout {
    static uint32_t decode(uint32_t raw, const TextureSampler* s) {
        return gs_detail::expand16Texa(raw, s->ta0, s->aem, s->ta1);
    }
};
struct T8Source : T8Layout {
    static uint32_t decode(uint32_t raw, const TextureSampler* s) { return s->palette[raw & 0xFF]; }
};

// ---- addressing ----

// Byte address (not yet reduced to local memory) of wrapped texel (u, v).
template <class L>
inline uint32_t texelAddress(const TextureSampler* s, uint32_t u, uint32_t v) {
    constexpr uint32_t pw = 1u << L::widthLog2, ph = 1u << L::heightLog2;
    const uint32_t page = s->texturePage + (u >> L::widthLog2) + (v >> L::heightLog2) * s->texturePageStride;
    const uint32_t entry = s->rowTable[(v & (ph - 1)) * pw + (u & (pw - 1))];
    return page * kGsPageBytes + (entry << L::unitShift);
}

// The row part of a texel address: the row's slice of the swizzle table and its page base.
struct TexelRow {
    const uint16_t* slice = nullptr;
    uint32_t page = 0;
};
template <class L>
inline TexelRow texelRow(const TextureSampler* s, uint32_t v) {
    constexpr uint32_t pw = 1u << L::widthLog2, ph = 1u << L::heightLog2;
    return {s->rowTable + (v & (ph - 1)) * pw, s->texturePage + (v >> L::heightLog2) * s->texturePageStride};
}
template <class L>
inline uint32_t texelAddress(const TexelRow& row, uint32_t u) {
    constexpr uint32_t pw = 1u << L::widthLog2;
    return (row.page + (u >> L::widthLog2)) * kGsPageBytes + (uint32_t{row.slice[u & (pw - 1)]} << L::unitShift);
}

template <uint32_t Bytes>
inline uint32_t loadRaw(const uint8_t* p) {
    if constexpr (Bytes == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (Bytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        return *p;
    }
}

// The page-cache fill: the bytes at `at` from the copy of its page, copied on a miss. The only
// writer of a page cache's data and tag outside its owner's emptying.
inline const uint8_t* cachedTexelBytes(TexturePageCache* cache, const uint8_t* memory, uint32_t at) {
    const uint32_t page = at & 0x3FE000u;
    if (cache->tag != page) {
        std::memcpy(cache->data, memory + page, kGsPageBytes);
        cache->tag = page;
    }
    return cache->data + (at & 0x1FFFu);
}

// The one reader of texture memory. Cached: the page of the address is copied into the cache
// on a miss (one 8 KiB page, one tag), the texel is read from the copy.
template <class Src, bool Cached>
inline uint32_t readTexel(const TextureSampler* s, uint32_t address) {
    const uint32_t at = address & Src::mask;
    if constexpr (Cached) {
        return Src::decode(loadRaw<Src::readBytes>(cachedTexelBytes(s->pageCache, s->memory, at)), s);
    } else {
        return Src::decode(loadRaw<Src::readBytes>(s->memory + at), s);
    }
}

// ---- wrapping ----

// One axis of the wrap: mode 0 REPEAT, 1 CLAMP, 2 REGION_CLAMP, 3 REGION_REPEAT; signed
// comparisons; the result is never negative.
struct WrapAxis {
    uint8_t mode = 0;
    uint32_t size = 1;
    int32_t min = 0, max = 0;
    int32_t operator()(int32_t k) const {
        return gs_detail::wrapCoordinate(mode, k, size, static_cast<uint16_t>(min), static_cast<uint16_t>(max));
    }
};

// ---- coordinates and taps (shared with the reference walk) ----

using gs_detail::bilinearBlend;
using gs_detail::bilinearTap;
using gs_detail::quantiseUv;
using gs_detail::Tap;

}  // namespace gs_raster
