/*
 * Turns a primitive's drawing state and vertices into the memory pages its frame, depth and
 * texture accesses can reach, and tells whether pages written in a batch are reached again under
 * another layout. prepareFootprint condenses the state once, and computeFootprint then applies
 * that setup to the vertices to give a pixel box and page rectangles. The page writer functions
 * share PageWriterTables, where an entry counts only while its stored batch equals the tag passed
 * in, so moving to an unused tag drops old entries without clearing. Checks must run before the
 * same footprint is recorded, because recording overwrites what they compare.
 */
#include "gs/batch_hazards.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The masks with 511 in this code wrap page numbers to this count, so they work only while it is a
// power of two and must change along with it.
constexpr uint64_t kPages = 512;

// A page's width and height are powers of two: their shifts.
struct PageShape {
    uint32_t widthShift, heightShift;
};

// The shapes differ because a page is always 8192 bytes: 64 x 32 at 32 bits, 64 x 64 at 16, 128 x
// 64 at 8 and 128 x 128 at 4. A format not listed is treated as 64 x 32, not rejected.
PageShape pageShape(uint8_t psm) {
    switch (psm) {
    case 0x02: case 0x0A: case 0x32: case 0x3A: return {6, 6};
    case 0x13: return {7, 6};
    case 0x14: return {7, 7};
    default: return {6, 5};
    }
}

// v / 2^shift, truncated toward zero as an integer division is.
int32_t divideByPower(int32_t v, uint32_t shift) {
    // A negative v gets 2^shift - 1 added first, since a bare shift rounds down. With shift 6, -65
    // becomes -2 and then -1, where -65 >> 6 would give -2.
    return (v + ((v >> 31) & static_cast<int32_t>((1u << shift) - 1))) >> shift;
}

}  // namespace

void gsPageSize(uint8_t psm, uint32_t& width, uint32_t& height) {
    const PageShape shape = pageShape(psm);
    width = 1u << shape.widthShift;
    height = 1u << shape.heightShift;
}

namespace {

#if !defined(__SSE2__)
// Floor and ceiling of values within +-1e7 (the clamped positions), without a library call.
int32_t floorToInt(float v) {
    const int32_t t = static_cast<int32_t>(v);
    return t - (v < static_cast<float>(t) ? 1 : 0);
}
int32_t ceilToInt(float v) {
    const int32_t t = static_cast<int32_t>(v);
    return t + (v > static_cast<float>(t) ? 1 : 0);
}
#endif

// The page rows and columns of the footprint's box (whose bounds are not negative).
struct PageBox {
    // Both ends are inclusive. A culled footprint must not come here: its y1 can be -1, which the
    // cast and a shift of 5 turn into row 134217727.
    uint32_t r0, r1, c0, c1;
    PageBox(const PrimitiveFootprint& f, PageShape shape)
        : r0(static_cast<uint32_t>(f.y0) >> shape.heightShift), r1(static_cast<uint32_t>(f.y1) >> shape.heightShift),
          c0(static_cast<uint32_t>(f.x0) >> shape.widthShift), c1(static_cast<uint32_t>(f.x1) >> shape.widthShift) {}
};

// The parts of a 32-bit pixel a write mask reaches.
uint8_t maskParts(uint32_t mask) {
    // The high part is the top byte and the low part the other 24 bits. A mask of 0xFF000000
    // yields only the high part, 0x00FFFFFF only the low one, and 0 neither.
    return static_cast<uint8_t>((mask >= 0x01000000u ? kHighPart : 0) | ((mask & 0xFFFFFFu) != 0 ? kLowPart : 0));
}

uint32_t zMaskOf(uint8_t zpsm) {
    if (zpsm == 0x1B || zpsm == 0x24 || zpsm == 0x2C) return 0xFF000000u;
    if (zpsm == 0x01 || zpsm == 0x31) return 0x00FFFFFFu;
    return 0xFFFFFFFFu;
}

// 24-bit formats place their pixels as the 32-bit ones do, so both fold to one value and mixing
// them on a page is no layout conflict.
uint8_t layoutPsm(uint8_t psm) { return psm == 0x01 ? 0x00 : psm == 0x31 ? 0x30 : psm; }

// Calls visit for each page of the box and each part the mask reaches, and stops everything as
// soon as visit returns true. Index 0 is the high part and 1 the low part, the order the writer
// tables use too. A zero mask visits nothing.
template <typename Visit>
void forEachPart(const PrimitiveFootprint& f, uint32_t base, uint32_t pagesPerRow, uint8_t psm, uint32_t mask,
                 Visit visit) {
    bool parts[2] = {mask > 0xFFFFFFu, (mask & 0xFFFFFFu) != 0};
    const PageShape shape = pageShape(psm);
    const PageBox box(f, shape);
    const uint32_t layout = uint32_t{layoutPsm(psm)} << 16;
    for (uint32_t r = box.r0; r <= box.r1; ++r) {
        // The signature joins the first pixel row of the page row with the format. Page row 3 of
        // format 0x31 gives 96 | 0x30 << 16, or 0x300060. The pixel row must stay below 65536, or
        // it would run into the format bits.
        const uint32_t signature = (r << shape.heightShift) | layout;
        for (uint32_t c = box.c0; c <= box.c1; ++c) {
            // Pages wrap at the end of memory: base 500, row 1 of 10 pages and column 4 make 514,
            // which is page 2.
            const uint32_t p = (base + r * pagesPerRow + c) & 511;
            for (int part = 0; part < 2; ++part)
                if (parts[part] && visit(part, p, signature)) return;
        }
    }
}

}  // namespace

// Holds whatever depends on the state alone, so that primitives sharing a state can reuse it. The
// setup is reset first, and fields that a branch below skips keep their defaults.
void prepareFootprint(const DrawState& s, FootprintSetup& p) {
    const DrawContext& c = s.context;
    p = FootprintSetup{};
    p.type = s.prim.type;
    // This is how many vertices computeFootprint reads: two for a sprite (6), one for a point (0)
    // and three for other types. The vertex array must hold at least that many.
    p.used = p.type == 6 ? 2 : p.type == 0 ? 1 : 3;
    p.fst = s.prim.fst;
    p.tme = s.prim.tme;
    // Offsets are in sixteenths of a pixel, and the fraction is dropped: 32776 becomes 2048.
    p.ox = static_cast<float>(c.ofx >> 4);
    p.oy = static_cast<float>(c.ofy >> 4);
    p.texWidth = s.texWidth;
    p.texHeight = s.texHeight;
    p.scax0 = c.scax0;
    p.scax1 = c.scax1;
    p.scay0 = c.scay0;
    p.scay1 = c.scay1;
    // Primitives other than sprites get a margin of one pixel on each side of their vertex bounds.
    p.grow = p.type == 6 ? 0 : 1;
    // A width of 0 would put all page rows on the same pages, so it counts as 1.
    const uint32_t fbw = std::max<uint32_t>(c.fbw, 1);
    // Bits set in fbmsk are protected, hence the inversion. A 24-bit frame never writes the top
    // byte, and the remaining formats count as writing the whole word whatever fbmsk holds.
    if (c.fpsm == 0x00 || c.fpsm == 0x30) p.frameMask = ~c.fbmsk;
    else if (c.fpsm == 0x01 || c.fpsm == 0x31) p.frameMask = ~c.fbmsk & 0xFFFFFFu;
    else p.frameMask = 0xFFFFFFFFu;
    const PageShape frameShape = pageShape(c.fpsm);
    p.frameBase = c.fbp;
    p.perRow = fbw;
    p.frameWidthShift = static_cast<uint8_t>(frameShape.widthShift);
    p.frameHeightShift = static_cast<uint8_t>(frameShape.heightShift);
    // With every bit masked the frame is still read (tests, blending) and its words stored back.
    if (p.frameMask == 0) {
        p.frameTouchMask = 0xFFFFFFFFu;
        p.frameTouched = 1;
    } else {
        p.frameWrites = maskParts(p.frameMask);
    }
    const uint32_t ztst = (c.test >> 17) & 3;
    // Depth that is written needs no separate touch mask. With writes masked and a test of 0 or 1
    // (never, always), Z is not accessed at all, both masks stay at their defaults and
    // computeFootprint can leave out the depth rectangle.
    if (c.zmsk == 0) {
        p.zMask = zMaskOf(c.zpsm);
        p.depthWrites = maskParts(p.zMask);
    } else if (ztst >= 2) {
        // The depth test reads Z with writes masked.
        p.zTouchMask = zMaskOf(c.zpsm);
        p.depthTouched = 1;
    }
    const PageShape depthShape = pageShape(c.zpsm);
    p.depthBase = c.zbp;
    p.depthWidthShift = static_cast<uint8_t>(depthShape.widthShift);
    p.depthHeightShift = static_cast<uint8_t>(depthShape.heightShift);
    // Columns past the buffer's width reach the next page row's pages; rows past 512 pages wrap.
    auto unique = [&](uint32_t widthShift, uint32_t heightShift) {
        // Tells whether no two page positions up to the scissor's far corner fall on the same
        // page. With scax1 639, scay1 447, 64 x 32 pages and fbw 10 there are 10 columns and 14
        // rows, so 13 * 10 + 10 = 140 pages and the answer is 1. With fbw 8 the 10 columns spill
        // into the next row and it is 0.
        if (c.scax0 > c.scax1 || c.scay0 > c.scay1) return uint8_t{0};
        const uint64_t columns = (static_cast<uint32_t>(c.scax1) >> widthShift) + 1;
        const uint64_t rows = (static_cast<uint32_t>(c.scay1) >> heightShift) + 1;
        return static_cast<uint8_t>(columns <= fbw && (rows - 1) * fbw + columns <= kPages);
    };
    p.frameUnique = unique(frameShape.widthShift, frameShape.heightShift);
    p.depthUnique = unique(depthShape.widthShift, depthShape.heightShift);
    if (!p.tme) return;
    const Tex0Fields& t = c.tex0;
    p.linearFilter = s.linearFilter;
    // Region clamp and region repeat (WMS, WMT 2 and 3) move texels anywhere in the texture.
    p.regionU = (c.clamp & 3) >= 2;
    p.regionV = ((c.clamp >> 2) & 3) >= 2;
    const PageShape shape = pageShape(t.tpsm);
    p.texWidthShift = static_cast<uint8_t>(shape.widthShift);
    p.texHeightShift = static_cast<uint8_t>(shape.heightShift);
    // tbp0 counts blocks, 32 to a page. The remainder is lost here, and the extra width and height
    // below make up for it.
    p.texBase = t.tbp0 >> 5;
    // tbw counts units of 64 texels whatever the format. A tbw of 10 with 128-wide pages gives 5
    // pages, and a tbw of 1 would give 0 without the lower limit.
    p.texPerRow = std::max<uint32_t>((t.tbw * 64u) >> shape.widthShift, 1);
    // A texture that starts inside a page runs over into the next column and row of pages, so its
    // far edges are pushed out by one page.
    p.texExtraWidth = (t.tbp0 & 31) ? 1 << shape.widthShift : 0;
    p.texExtraHeight = (t.tbp0 & 31) ? 1 << shape.heightShift : 0;
    const bool high = t.tpsm == 0x1B || t.tpsm == 0x24 || t.tpsm == 0x2C;
    const bool low = t.tpsm == 0x01 || t.tpsm == 0x31;
    // Formats 0x1B, 0x24 and 0x2C live in the top byte of 32-bit words, and 24-bit formats leave
    // that byte unread. Keeping the parts apart lets a write to one part of a page be told from a
    // read of the other.
    p.textureReads = static_cast<uint8_t>((low ? 0 : kHighPart) | (high ? 0 : kLowPart));
    const bool texPsm = t.tpsm == 0x00 || t.tpsm == 0x01 || high || t.tpsm == 0x2C;
    // What an in-place sprite needs of the state (its corners are tested per primitive).
    p.inPlaceState = p.type == 6 && (c.fpsm == 0x00 || c.fpsm == 0x01) && s.linearFilter == 0 &&
                     c.fbp * 32 == t.tbp0 && c.fbw == t.tbw && texPsm && p.fst != 0 && !p.regionU && !p.regionV;
}

// Prepares the setup anew on each call; for several primitives with one state, prepare it once and
// use the other overload.
PrimitiveFootprint computeFootprint(const PrimitiveRecord& record) {
    FootprintSetup p;
    prepareFootprint(record.state, p);
    return computeFootprint(p, record.vertices);
}

// The vertex bounds are stored as one vector.
static_assert(offsetof(PrimitiveFootprint, minY) == offsetof(PrimitiveFootprint, minX) + 4 &&
              offsetof(PrimitiveFootprint, maxX) == offsetof(PrimitiveFootprint, minX) + 8 &&
              offsetof(PrimitiveFootprint, maxY) == offsetof(PrimitiveFootprint, minX) + 12);

// The setup must come from the state these vertices are drawn with. The vertex bounds are clipped
// to the scissor, then turned into page rectangles for frame, depth and texture. A culled
// primitive returns early with only its vertex bounds, queue rows and pixel box filled in.
PrimitiveFootprint computeFootprint(const FootprintSetup& p, const GsVertex* v) {
    PrimitiveFootprint f;
    const float ox = p.ox, oy = p.oy;
    const int32_t grow = p.grow;
    // Bounds first, offset after: the subtraction is monotonic, so these are the bounds of the
    // offset positions, and the raw ones serve the queue as well.
#if defined(__SSE2__)
    // Lanes X and Y of every vertex at once. minps(x, m) is (x < m ? x : m) and maxps(x, m)
    // (x > m ? x : m): std::min(m, x) and std::max(m, x), NaN included.
    auto load = [](const GsVertex& vertex) {
        // Eight bytes are read from x, so y must directly follow x in GsVertex. The upper two
        // lanes become zero and are not used.
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&vertex.x)));
    };
    const __m128 first = load(v[0]);
    __m128 lo = first, hi = first;
    for (int i = 1; i < p.used; ++i) {
        const __m128 xy = load(v[i]);
        // The operand order decides what NaN does: one in a later vertex is passed over, while one
        // in the first vertex stays in the bounds. Swapping the operands would part this from the
        // scalar branch.
        lo = _mm_min_ps(xy, lo);
        hi = _mm_max_ps(xy, hi);
    }
    const __m128 raw = _mm_movelh_ps(lo, hi);  // minX, minY, maxX, maxY
    _mm_storeu_ps(&f.minX, raw);
    // Floor and ceiling, lane by lane, of values within +-1e7 (as floorToInt and ceilToInt).
    auto floorCeil = [](__m128 value, __m128i& floor, __m128i& ceil) {
        const __m128i t = _mm_cvttps_epi32(value);
        const __m128 back = _mm_cvtepi32_ps(t);
        // A true comparison is -1 as an integer, so adding it lowers and subtracting it raises by
        // one. For -2.5, t is -2 and the floor becomes -3; for 2.5, t is 2 and the ceiling becomes
        // 3.
        floor = _mm_add_epi32(t, _mm_castps_si128(_mm_cmplt_ps(value, back)));
        ceil = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(value, back)));
    };
    // Clamping keeps the conversion within int32 range. The limit is also below 2^24, up to which
    // integers convert to float exactly, so the comparison with the converted value is reliable.
    const __m128 low = _mm_set1_ps(-1.0e7f), high = _mm_set1_ps(1.0e7f);
    // The offset positions: NaN counts as 0, then everything is clamped (as clampF).
    __m128 box = _mm_sub_ps(raw, _mm_setr_ps(ox, oy, ox, oy));
    box = _mm_and_ps(box, _mm_cmpord_ps(box, box));
    box = _mm_min_ps(_mm_max_ps(box, low), high);
    __m128i boxFloor, boxCeil, rowFloor, rowCeil;
    floorCeil(box, boxFloor, boxCeil);
    // The queue's rows: the raw Y bounds clamped (it gives no rows when one is NaN).
    floorCeil(_mm_min_ps(_mm_max_ps(raw, low), high), rowFloor, rowCeil);
    alignas(16) int32_t floors[4], ceils[4], rowFloors[4], rowCeils[4];
    alignas(16) float clamped[4];
    _mm_store_ps(clamped, box);
    const float minX = clamped[0], minY = clamped[1], maxX = clamped[2], maxY = clamped[3];
    _mm_store_si128(reinterpret_cast<__m128i*>(floors), boxFloor);
    _mm_store_si128(reinterpret_cast<__m128i*>(ceils), boxCeil);
    _mm_store_si128(reinterpret_cast<__m128i*>(rowFloors), rowFloor);
    _mm_store_si128(reinterpret_cast<__m128i*>(rowCeils), rowCeil);
    const int32_t floorMinX = floors[0], floorMinY = floors[1], ceilMaxX = ceils[2], ceilMaxY = ceils[3];
    // These rows come from the raw Y bounds, before the offset is subtracted, so they are not in
    // the same coordinates as y0 and y1.
    f.rowFloor = rowFloors[1];
    f.rowCeil = rowCeils[3];
#else
    float rawMinX = v[0].x, rawMaxX = rawMinX, rawMinY = v[0].y, rawMaxY = rawMinY;
    for (int i = 1; i < p.used; ++i) {
        rawMinX = std::min(rawMinX, v[i].x);
        rawMaxX = std::max(rawMaxX, v[i].x);
        rawMinY = std::min(rawMinY, v[i].y);
        rawMaxY = std::max(rawMaxY, v[i].y);
    }
    f.minX = rawMinX, f.maxX = rawMaxX, f.minY = rawMinY, f.maxY = rawMaxY;
    float minX = rawMinX - ox, maxX = rawMaxX - ox, minY = rawMinY - oy, maxY = rawMaxY - oy;
    // A position far outside the integer range is clamped before rounding.
    auto clampF = [](float value) { return std::isnan(value) ? 0.0f : std::clamp(value, -1.0e7f, 1.0e7f); };
    minX = clampF(minX), maxX = clampF(maxX), minY = clampF(minY), maxY = clampF(maxY);
    const int32_t floorMinX = floorToInt(minX), floorMinY = floorToInt(minY);
    const int32_t ceilMaxX = ceilToInt(maxX), ceilMaxY = ceilToInt(maxY);
    f.rowFloor = floorToInt(std::clamp(rawMinY, -1.0e7f, 1.0e7f));
    f.rowCeil = ceilToInt(std::clamp(rawMaxY, -1.0e7f, 1.0e7f));
#endif
    f.x0 = std::max<int32_t>(p.scax0, floorMinX - grow);
    f.y0 = std::max<int32_t>(p.scay0, floorMinY - grow);
    if (p.type == 6) {
        // A sprite narrower or lower than two pixels still covers one column or row.
        f.x1 = std::min<int32_t>(p.scax1, std::max(ceilMaxX - 1, floorMinX));
        f.y1 = std::min<int32_t>(p.scay1, std::max(ceilMaxY - 1, floorMinY));
    } else {
        f.x1 = std::min<int32_t>(p.scax1, ceilMaxX + 1);
        f.y1 = std::min<int32_t>(p.scay1, ceilMaxY + 1);
    }
    if (f.x0 > f.x1 || f.y0 > f.y1) {
        f.culled = 1;
        return f;
    }
    const uint32_t x0 = static_cast<uint32_t>(f.x0), x1 = static_cast<uint32_t>(f.x1);
    const uint32_t y0 = static_cast<uint32_t>(f.y0), y1 = static_cast<uint32_t>(f.y1);
    f.frameMask = p.frameMask;
    f.frameTouchMask = p.frameTouchMask;
    f.frameTouched = p.frameTouched;
    f.frameWrites = p.frameWrites;
    f.frame.base = p.frameBase;
    f.frame.perRow = p.perRow;
    f.frame.r0 = y0 >> p.frameHeightShift;
    f.frame.r1 = y1 >> p.frameHeightShift;
    f.frame.c0 = x0 >> p.frameWidthShift;
    f.frame.c1 = x1 >> p.frameWidthShift;
    f.zMask = p.zMask;
    f.zTouchMask = p.zTouchMask;
    f.depthWrites = p.depthWrites;
    f.depthTouched = p.depthTouched;
    // The depth buffer has no width of its own and takes the frame's pages per row, but its page
    // shape follows its own format.
    if ((p.zMask | p.zTouchMask) != 0) {
        f.depth.base = p.depthBase;
        f.depth.perRow = p.perRow;
        f.depth.r0 = y0 >> p.depthHeightShift;
        f.depth.r1 = y1 >> p.depthHeightShift;
        f.depth.c0 = x0 >> p.depthWidthShift;
        f.depth.c1 = x1 >> p.depthWidthShift;
    }
    if (!p.tme) return f;
    float minU = 0, maxU = 0, minV = 0, maxV = 0;
    bool reliable = true;
    for (int i = 0; i < p.used; ++i) {
        float u = 0, w = 0;
        if (p.fst) {
            u = v[i].u * (1.0f / 16.0f);  // exact: a power of two
            w = v[i].v * (1.0f / 16.0f);
        } else {
            float q = v[i].q;
            // While every q is positive, an interpolated coordinate stays between those of the
            // vertices. With a zero, negative or NaN q that no longer holds, so the whole texture
            // is assumed. A q too close to zero is replaced by 1 merely to keep the division
            // finite.
            if (!(q > 1e-8f)) reliable = false;
            if (!(std::fabs(q) > 1e-8f)) q = 1.0f;
            u = v[i].s / q * p.texWidth;
            w = v[i].t / q * p.texHeight;
        }
        if (i == 0) {
            minU = maxU = u;
            minV = maxV = w;
        }
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minV = std::min(minV, w);
        maxV = std::max(maxV, w);
    }
    const int32_t tw = p.texWidth, th = p.texHeight;
    int32_t u0 = 0, u1 = tw - 1, v0 = 0, v1 = th - 1;
    // Coordinates more than one texel outside may wrap or clamp to any place, so the full range
    // set above is kept. The test also keeps huge values and NaN bounds away from the integer
    // casts below.
    const bool inside = minU >= -1 && maxU <= tw + 1 && minV >= -1 && maxV <= th + 1;
    if (inside && reliable) {
        const int32_t lin = p.linearFilter;
        // The far coordinate is exclusive and linear filtering adds a texel on both sides. U from
        // 16.0 to 64.0 gives texels 16 to 63 unfiltered, which is page column 0 at 64 texels per
        // page, but 15 to 64 filtered, which adds column 1.
        u0 = std::max(0, static_cast<int32_t>(minU) - lin);
        u1 = std::max(static_cast<int32_t>(maxU) - 1 + lin, u0);
        v0 = std::max(0, static_cast<int32_t>(minV) - lin);
        v1 = std::max(static_cast<int32_t>(maxV) - 1 + lin, v0);
    }
    // This has to follow the narrowing above, which it overrides for the axis concerned.
    if (p.regionU) u0 = 0, u1 = tw - 1;
    if (p.regionV) v0 = 0, v1 = th - 1;
    const uint32_t ws = p.texWidthShift, hs = p.texHeightShift;
    const int32_t ew = p.texExtraWidth, eh = p.texExtraHeight;
    f.textureReads = p.textureReads;
    // Rows and columns are not negative here (u0, v0 >= 0); an empty range stays empty.
    auto rect = [&](int32_t row0, int32_t row1, int32_t col0, int32_t col1) {
        PageRect r;
        r.base = p.texBase;
        r.perRow = p.texPerRow;
        if (row0 > row1 || col0 > col1) return r;
        r.r0 = static_cast<uint32_t>(row0);
        r.r1 = static_cast<uint32_t>(row1);
        r.c0 = static_cast<uint32_t>(col0);
        r.c1 = static_cast<uint32_t>(col1);
        return r;
    };
    f.texture = rect(divideByPower(v0, hs), divideByPower(v1 + eh, hs), divideByPower(u0, ws),
                     divideByPower(u1 + ew, ws));
    // The same box widened by one texel on each side, within the texture and its extra page. If u0
    // is 64 on 64-wide pages, the texture rectangle starts at column 1 but this one at column 0.
    f.copy = rect(divideByPower(std::max(v0, 1) - 1, hs), divideByPower(std::min(th + eh - 1, v1 + eh + 1), hs),
                  divideByPower(std::max(u0, 1) - 1, ws), divideByPower(std::min(tw + ew - 1, u1 + ew + 1), ws));
    if (!p.inPlaceState) return f;
    // Each corner must sit on a whole pixel and sample that same texel, and the sprite must
    // not be mirrored: otherwise a pixel may sample a neighbour in another band. The texel box
    // must lie inside the texture.
    bool sameCorners = v[0].x <= v[1].x && v[0].y <= v[1].y && maxU <= tw && maxV <= th;
    for (int i = 0; i < 2 && sameCorners; ++i)
        sameCorners = (v[i].u & 15) == 0 && (v[i].v & 15) == 0 && v[i].x == std::floor(v[i].x) &&
                      v[i].y == std::floor(v[i].y) && static_cast<float>(v[i].u >> 4) == v[i].x - ox &&
                      static_cast<float>(v[i].v >> 4) == v[i].y - oy;
    f.inPlace = sameCorners && static_cast<int32_t>(minU) == static_cast<int32_t>(minX) &&
                        static_cast<int32_t>(maxU) == static_cast<int32_t>(maxX) &&
                        static_cast<int32_t>(minV) == static_cast<int32_t>(minY) &&
                        static_cast<int32_t>(maxV) == static_cast<int32_t>(maxY)
                    ? 1
                    : 0;
    return f;
}

// Gives an exact answer, with a cheap range test first to avoid building a page set. Overlapping
// ranges prove nothing: columns 0 to 3 and 5 to 8 of the same rows share no page, yet their ranges
// interleave, so such cases go on to the set.
bool pageRectsMeet(const PageRect& a, const PageRect& b) {
    if (a.empty() || b.empty()) return false;
    // Each rectangle lies within its first to last page; two such ranges that do not wrap past
    // page 511 and lie apart share no page.
    const uint64_t aFirst = a.base + uint64_t{a.r0} * a.perRow + a.c0, aLast = a.base + uint64_t{a.r1} * a.perRow + a.c1;
    const uint64_t bFirst = b.base + uint64_t{b.r0} * b.perRow + b.c0, bLast = b.base + uint64_t{b.r1} * b.perRow + b.c1;
    // Only the first page is wrapped, and the length is added to it, so an end of 512 or more
    // reveals a range that runs past the last page.
    const uint64_t a0 = aFirst & 511, a1 = a0 + (aLast - aFirst), b0 = bFirst & 511, b1 = b0 + (bLast - bFirst);
    if (a1 < 512 && b1 < 512 && (a1 < b0 || b1 < a0)) return false;
    PageSet pages;
    addPageRect(pages, a);
    return pageRectMeets(b, pages);
}

PageSet transferDestinationPages(const TransferRegisters& r) {
    PageSet set;
    uint32_t pw = 0, ph = 0;
    gsPageSize(r.dpsm, pw, ph);
    const uint32_t base = r.dbp >> 5;
    const uint32_t perRow = std::max<uint32_t>(std::max<uint32_t>(r.dbw, 1) * 64u / pw, 1);
    const uint32_t ew = (r.dbp & 31) ? pw : 0, eh = (r.dbp & 31) ? ph : 0;
    // The last row is inclusive, and a height of 0 still counts as one row. With dsay 30, rrh 4
    // and 32-row pages the last row is 33, so page rows 0 and 1 are marked.
    const uint32_t r1 = std::max<uint32_t>(r.dsay + r.rrh + eh, r.dsay + 1) - 1;
    const uint32_t c1 = std::max<uint32_t>(r.dsax + r.rrw + ew, r.dsax + 1) - 1;
    for (uint32_t row = r.dsay / ph; row <= r1 / ph; ++row)
        for (uint32_t col = r.dsax / pw; col <= c1 / pw; ++col) set.set(base + row * perRow + col);
    return set;
}

// Only reads the tables, so it does not notice a footprint that meets one of its own pages twice;
// the unique flags of the setup cover that case.
bool checkPageLayout(const PageWriterTables& t, uint32_t batchTag, uint32_t base, uint32_t pagesPerRow, uint8_t psm,
                     const PrimitiveFootprint& f, uint32_t mask) {
    bool conflict = false;
    forEachPart(f, base, pagesPerRow, psm, mask, [&](int part, uint32_t p, uint32_t signature) {
        // Plain assignment is enough because the walk stops at the first true result, which leaves
        // that value in place.
        conflict = t.batch[part][p] == batchTag && t.layout[part][p] != signature;
        return conflict;
    });
    return conflict;
}

// Replaces the layout held for each page part it reaches, so a conflict with an earlier writer can
// no longer be found afterwards. Call checkPageLayout first.
void recordPageWriters(PageWriterTables& t, uint32_t batchTag, uint32_t base, uint32_t pagesPerRow, uint8_t psm,
                       const PrimitiveFootprint& f, uint32_t mask) {
    forEachPart(f, base, pagesPerRow, psm, mask, [&](int part, uint32_t p, uint32_t signature) {
        t.batch[part][p] = batchTag;
        t.layout[part][p] = signature;
        return false;
    });
}

// Checks and records in one pass. It goes on after a conflict, because the remaining pages must
// still be recorded. A rectangle that reaches one page from two page rows conflicts with its own
// earlier entry.
bool updatePageWriters(PageWriterTables& t, uint32_t batchTag, const PageRect& rect, uint8_t psm) {
    if (rect.empty()) return false;
    const uint32_t heightShift = pageShape(psm).heightShift, layout = uint32_t{layoutPsm(psm)} << 16;
    bool conflict = false;
    for (uint32_t r = rect.r0; r <= rect.r1; ++r) {
        const uint32_t signature = (r << heightShift) | layout;
        for (uint32_t c = rect.c0; c <= rect.c1; ++c) {
            const uint32_t p = (rect.base + r * rect.perRow + c) & 511;
            // No mask is given here, so both parts count as written.
            for (int part = 0; part < 2; ++part) {
                if (t.batch[part][p] == batchTag && t.layout[part][p] != signature) conflict = true;
                t.batch[part][p] = batchTag;
                t.layout[part][p] = signature;
            }
        }
    }
    return conflict;
}

// The reading counterpart of updatePageWriters: it leaves the tables alone and can therefore
// return at the first difference. An empty rectangle never differs.
bool pageLayoutDiffers(const PageWriterTables& t, uint32_t batchTag, const PageRect& rect, uint8_t psm) {
    if (rect.empty()) return false;
    const uint32_t heightShift = pageShape(psm).heightShift, layout = uint32_t{layoutPsm(psm)} << 16;
    for (uint32_t r = rect.r0; r <= rect.r1; ++r) {
        const uint32_t signature = (r << heightShift) | layout;
        for (uint32_t c = rect.c0; c <= rect.c1; ++c) {
            const uint32_t p = (rect.base + r * rect.perRow + c) & 511;
            for (int part = 0; part < 2; ++part)
                if (t.batch[part][p] == batchTag && t.layout[part][p] != signature) return true;
        }
    }
    return false;
}

// Recovers from the stored signatures which pixel rows the batch wrote through this page. If
// neither part was written it returns false and leaves first and last untouched.
bool pageWriterRows(const PageWriterTables& t, uint32_t batchTag, uint32_t page, uint32_t& first, uint32_t& last) {
    bool written = false;
    for (int part = 0; part < 2; ++part) {
        if (t.batch[part][page & 511] != batchTag) continue;
        // A signature is the page row's first window row and the layout's format (see forEachPart).
        const uint32_t signature = t.layout[part][page & 511];
        const uint32_t top = signature & 0xFFFFu;
        // For signature 0x300060 the top is 96 and the page is 32 rows high, so the bottom is 127.
        // Folding 24-bit formats into 32-bit ones does no harm here, as their pages are equally
        // high.
        const uint32_t bottom = top + (1u << pageShape(static_cast<uint8_t>(signature >> 16)).heightShift) - 1;
        // Parts written at different rows give one range spanning both, gap included: 0 to 31 and
        // 96 to 127 become 0 to 127.
        first = written ? std::min(first, top) : top;
        last = written ? std::max(last, bottom) : bottom;
        written = true;
    }
    return written;
}
