// Texel sources and sampling shared by the sprite and triangle templates.
//
// A source is a layout (page geometry, unit of the swizzle entry, read width and mask) with a
// decoder to the 32-bit colour (R in bits 0-7): the direct-colour formats, the palette formats
// (PSMT8, PSMT4 and the indices in the top byte of 32-bit words), or the draw setup's texel
// reader for every other format. The one reader takes a texel either through the page cache
// (TexturePageCache::bytesAt) or straight from texture memory. Sampling holds
// the wrap modes, the sprite coordinate rule, the point and bilinear taps and the bilinear
// blend in unsigned 16-bit lanes. All float work is single precision, one operation at a time.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gs/draw_setup.h"
#include "gs/exact_numerics.h"
#include "gs/local_memory.h"
#include "gs/raster_core.h"

namespace gs_raster {

// ---- layouts and decoders ----

// A layout gives the page geometry, the page size in units of its swizzle entries, the shift of
// an entry to bytes, the width of the read and the mask of its byte address. A texel address is
// in bytes, or in nibbles for the 4-bit layout (`nibbles`), whose parity then picks the half of
// the byte.
//
// Page of 64 x 32 texels of 32 bits (PSMCT32 swizzle table, word entries).
struct Ct32Layout {
    static constexpr uint32_t widthLog2 = 6, heightLog2 = 5, unitShift = 2, readBytes = 4, mask = 0x3FFFFC;
    static constexpr uint32_t pageUnits = kGsPageBytes;
    static constexpr bool nibbles = false;
};
// Page of 64 x 64 texels of 16 bits (PSMCT16 swizzle table, halfword entries).
struct Ct16Layout {
    static constexpr uint32_t widthLog2 = 6, heightLog2 = 6, unitShift = 1, readBytes = 2, mask = 0x3FFFFE;
    static constexpr uint32_t pageUnits = kGsPageBytes;
    static constexpr bool nibbles = false;
};
// Page of 128 x 64 texels of 8 bits (PSMT8 swizzle table, byte entries).
struct T8Layout {
    static constexpr uint32_t widthLog2 = 7, heightLog2 = 6, unitShift = 0, readBytes = 1, mask = 0x3FFFFF;
    static constexpr uint32_t pageUnits = kGsPageBytes;
    static constexpr bool nibbles = false;
};
// Page of 128 x 128 texels of 4 bits (PSMT4 swizzle table, nibble entries): an even nibble is
// bits 0-3 of its byte, an odd one bits 4-7.
struct T4Layout {
    static constexpr uint32_t widthLog2 = 7, heightLog2 = 7, unitShift = 0, readBytes = 1, mask = 0x3FFFFF;
    static constexpr uint32_t pageUnits = 2 * kGsPageBytes;
    static constexpr bool nibbles = true;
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
// The palette formats: the index looked up in the expanded palette (for the 4-bit formats its
// entries 0-15 already hold the 16 colours CSA selects).
struct T8Source : T8Layout {
    static uint32_t decode(uint32_t raw, const TextureSampler* s) { return s->palette[raw & 0xFF]; }
};
struct T4Source : T4Layout {
    static uint32_t decode(uint32_t raw, const TextureSampler* s) { return s->palette[raw & 0xF]; }
};
// The index in the top byte of a PSMCT32-layout word: all of it, its low or its high nibble.
struct T8HSource : Ct32Layout {
    static uint32_t decode(uint32_t raw, const TextureSampler* s) { return s->palette[raw >> 24]; }
};
struct T4HLSource : Ct32Layout {
    static uint32_t decode(uint32_t raw, const TextureSampler* s) { return s->palette[(raw >> 24) & 0xF]; }
};
struct T4HHSource : Ct32Layout {
    static uint32_t decode(uint32_t raw, const TextureSampler* s) { return s->palette[raw >> 28]; }
};

// Sources without a layout: no texture (untextured triangles), and the draw setup's texel
// reader (one call per tap, coordinates already wrapped) for the formats without their own.
struct NoTexture {};
struct ReaderSource {};

// ---- addressing ----

// Address (bytes, or nibbles for PSMT4; not yet reduced to local memory) of wrapped texel (u, v).
template <class L>
inline uint32_t texelAddress(const TextureSampler* s, uint32_t u, uint32_t v) {
    constexpr uint32_t pw = 1u << L::widthLog2, ph = 1u << L::heightLog2;
    const uint32_t page = s->texturePage + (u >> L::widthLog2) + (v >> L::heightLog2) * s->texturePageStride;
    const uint32_t entry = s->rowTable[(v & (ph - 1)) * pw + (u & (pw - 1))];
    return page * L::pageUnits + (entry << L::unitShift);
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
    return (row.page + (u >> L::widthLog2)) * L::pageUnits + (uint32_t{row.slice[u & (pw - 1)]} << L::unitShift);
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

// The one reader of texture memory. Cached: the page of the address is copied into the cache
// on a miss (one 8 KiB page, one tag), the texel is read from the copy.
template <class Src, bool Cached>
[[gnu::always_inline]] inline uint32_t readTexel(const TextureSampler* s, uint32_t address) {
    const uint32_t at = (Src::nibbles ? address >> 1 : address) & Src::mask;
    uint32_t raw;
    if constexpr (Cached) {
        raw = loadRaw<Src::readBytes>(s->pageCache->bytesAt(s->memory, at));
    } else {
        raw = loadRaw<Src::readBytes>(s->memory + at);
    }
    if constexpr (Src::nibbles) raw >>= (address & 1) << 2;
    return Src::decode(raw, s);
}

// The four bilinear taps through the page cache, in the order T00, T10, T01, T11: one page
// check when they share a page (the cache ends as the four reads would leave it), else one read
// each.
template <class Src>
[[gnu::always_inline]] inline void readTexels4(const TextureSampler* s, uint32_t a00, uint32_t a10, uint32_t a01,
                                               uint32_t a11, uint32_t& t00, uint32_t& t10, uint32_t& t01,
                                               uint32_t& t11) {
    auto at = [](uint32_t address) { return (Src::nibbles ? address >> 1 : address) & Src::mask; };
    const uint32_t b00 = at(a00), b10 = at(a10), b01 = at(a01), b11 = at(a11);
    constexpr uint32_t pageMask = 0x3FE000u;
    if (((b00 ^ b10) | (b00 ^ b01) | (b00 ^ b11)) & pageMask) {
        t00 = readTexel<Src, true>(s, a00);
        t10 = readTexel<Src, true>(s, a10);
        t01 = readTexel<Src, true>(s, a01);
        t11 = readTexel<Src, true>(s, a11);
        return;
    }
    const uint8_t* page = s->pageCache->bytesAt(s->memory, b00) - (b00 & 0x1FFFu);
    auto texel = [&](uint32_t address, uint32_t b) {
        uint32_t raw = loadRaw<Src::readBytes>(page + (b & 0x1FFFu));
        if constexpr (Src::nibbles) raw >>= (address & 1) << 2;
        return Src::decode(raw, s);
    };
    t00 = texel(a00, b00);
    t10 = texel(a10, b10);
    t01 = texel(a01, b01);
    t11 = texel(a11, b11);
}

// The texel at wrapped (u, v) of any source, and the same split into a row part (what depends
// on v alone, formed once per row) and a column part.
template <class Src, bool Cached>
[[gnu::always_inline]] inline uint32_t fetchTexel(const TextureSampler* s, uint32_t u, uint32_t v) {
    if constexpr (std::is_same_v<Src, ReaderSource>) {
        return s->setup->fetchTexel(s->setup, static_cast<int32_t>(u), static_cast<int32_t>(v));
    } else {
        return readTexel<Src, Cached>(s, texelAddress<Src>(s, u, v));
    }
}
template <class Src>
struct SourceRow {
    TexelRow row;
    SourceRow(const TextureSampler* s, uint32_t v) : row(texelRow<Src>(s, v)) {}
    template <bool Cached>
    uint32_t fetch(const TextureSampler* s, uint32_t u) const {
        return readTexel<Src, Cached>(s, texelAddress<Src>(row, u));
    }
};
template <>
struct SourceRow<ReaderSource> {
    uint32_t v;
    SourceRow(const TextureSampler*, uint32_t row) : v(row) {}
    template <bool Cached>
    uint32_t fetch(const TextureSampler* s, uint32_t u) const {
        return fetchTexel<ReaderSource, Cached>(s, u, v);
    }
};

// Whether a sampler can serve the source: memory and a swizzle table, or the setup's reader.
template <class Src>
inline bool samplerReady(const TextureSampler* s) {
    if constexpr (std::is_same_v<Src, NoTexture>) return true;
    else if constexpr (std::is_same_v<Src, ReaderSource>)
        return s != nullptr && s->setup != nullptr && s->setup->fetchTexel != nullptr;
    else return s != nullptr && s->memory != nullptr && s->rowTable != nullptr;
}

// ---- wrapping ----

// One axis of the wrap: mode 0 REPEAT, 1 CLAMP, 2 REGION_CLAMP, 3 REGION_REPEAT; signed
// comparisons; the result is never negative. The mode is resolved once: the repeats are an AND
// and an OR, the clamps a lower then an upper bound (the upper one wins); a CLAMP whose upper
// bound would fall below 0 (size 0, or beyond i32) keeps the general form.
struct WrapAxis {
    uint8_t mode = 0;
    uint32_t size = 1;
    int32_t min = 0, max = 0;
    enum Kind : uint8_t { kMask, kBounds, kGeneral };
    Kind kind = kMask;
    uint32_t andMask = 0, orMask = 0;
    int32_t lower = 0, upper = 0;

    WrapAxis() = default;
    WrapAxis(uint8_t m, uint32_t sz, int32_t mn, int32_t mx) : mode(m), size(sz), min(mn), max(mx) {
        const uint16_t lo = static_cast<uint16_t>(mn), hi = static_cast<uint16_t>(mx);
        switch (m & 3) {
        case 0: andMask = sz - 1; break;
        case 1:
            if (sz >= 1 && sz <= 0x80000000u) {
                kind = kBounds;
                upper = static_cast<int32_t>(sz - 1);
            } else {
                kind = kGeneral;
            }
            break;
        case 2:
            kind = kBounds;
            lower = lo;
            upper = hi;
            break;
        default:
            andMask = lo;
            orMask = hi;
            break;
        }
    }
    [[gnu::always_inline]] int32_t operator()(int32_t k) const {
        if (kind == kMask) return static_cast<int32_t>((static_cast<uint32_t>(k) & andMask) | orMask);
        if (kind == kBounds) {
            const int32_t r = k <= lower ? lower : k;
            return r >= upper ? upper : r;
        }
        return gs_detail::wrapCoordinate(mode, k, size, static_cast<uint16_t>(min), static_cast<uint16_t>(max));
    }
};

// ---- coordinates and taps (shared with the reference walk) ----

using gs_detail::bilinearBlend;
using gs_detail::bilinearTap;
using gs_detail::quantiseUv;
using gs_detail::Tap;

}  // namespace gs_raster
