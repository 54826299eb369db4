// Page footprints of queued GS work: which 8 KiB pages of local memory a primitive writes, reads
// as texture or touches through its depth and frame tests, and the page-writer tables that keep
// every page of a batch on one pixel layout (so a page always falls into the same bands).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gs/gs_records.h"

// 512 bits, bit p for page p of local memory.
struct PageSet {
    uint64_t words[8];
    // Vector stores: a footprint's seven sets cleared as one block would become a slow string store.
    PageSet() { clear(); }
    void clear() {
#if defined(__SSE2__)
        for (int i = 0; i < 8; i += 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), _mm_setzero_si128());
#else
        for (uint64_t& w : words) w = 0;
#endif
    }
    void set(uint32_t page) {
        page &= 511;
        words[page >> 6] |= uint64_t{1} << (page & 63);
    }
    // Pages first, first + 1, ..., first + count - 1, modulo 512.
    void setRun(uint32_t first, uint32_t count) {
        first &= 511;
        count = count < 512 ? count : 512;
        while (count != 0) {
            const uint32_t bit = first & 63, n = count < 64 - bit ? count : 64 - bit;
            words[first >> 6] |= (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) << bit;
            first = (first + n) & 511;
            count -= n;
        }
    }
    // Whether any of pages first, first + 1, ..., first + count - 1 (modulo 512) is set.
    bool testRun(uint32_t first, uint32_t count) const {
        first &= 511;
        count = count < 512 ? count : 512;
        uint64_t any = 0;
        while (count != 0) {
            const uint32_t bit = first & 63, n = count < 64 - bit ? count : 64 - bit;
            any |= words[first >> 6] & ((n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) << bit);
            first = (first + n) & 511;
            count -= n;
        }
        return any != 0;
    }
    bool test(uint32_t page) const {
        page &= 511;
        return (words[page >> 6] >> (page & 63)) & 1;
    }
    bool empty() const {
        uint64_t any = 0;
        for (uint64_t w : words) any |= w;
        return any == 0;
    }
    void add(const PageSet& o) {
#if defined(__SSE2__)
        for (int i = 0; i < 8; i += 2) {
            __m128i* w = reinterpret_cast<__m128i*>(words + i);
            const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o.words + i));
            _mm_storeu_si128(w, _mm_or_si128(_mm_loadu_si128(w), other));
        }
#else
        for (int i = 0; i < 8; ++i) words[i] |= o.words[i];
#endif
    }
};

inline bool pageSetsIntersect(const PageSet& a, const PageSet& b) {
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < 8; i += 2)
        any = _mm_or_si128(any, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.words + i)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.words + i))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
#else
    uint64_t any = 0;
    for (int i = 0; i < 8; ++i) any |= a.words[i] & b.words[i];
    return any != 0;
#endif
}

// A rectangle of pages in one buffer: page row r (r0 to r1) holds the pages
// base + r * perRow + c0 to base + r * perRow + c1, modulo 512. Empty when r0 > r1 or c0 > c1.
struct PageRect {
    uint32_t base = 0, perRow = 1, r0 = 1, r1 = 0, c0 = 1, c1 = 0;
    bool empty() const { return r0 > r1 || c0 > c1; }
    uint32_t columns() const { return c1 - c0 + 1; }
};

// Whether a page of the rectangle is in the set.
inline bool pageRectMeets(const PageRect& r, const PageSet& set) {
    if (r.empty()) return false;
    for (uint32_t row = r.r0; row <= r.r1; ++row)
        if (set.testRun(r.base + row * r.perRow + r.c0, r.columns())) return true;
    return false;
}

// Whether every page of the rectangle is in the set (an empty rectangle is).
inline bool pageRectWithin(const PageRect& r, const PageSet& set) {
    if (r.empty()) return true;
    const uint32_t columns = r.columns();
    if (columns > 64) return false;
    const uint64_t run = columns == 64 ? ~uint64_t{0} : (uint64_t{1} << columns) - 1;
    for (uint32_t row = r.r0; row <= r.r1; ++row) {
        const uint32_t first = (r.base + row * r.perRow + r.c0) & 511, bit = first & 63;
        const uint64_t low = run << bit, high = bit == 0 ? 0 : run >> (64 - bit);
        if ((set.words[first >> 6] & low) != low || (set.words[((first >> 6) + 1) & 7] & high) != high) return false;
    }
    return true;
}

inline void addPageRect(PageSet& set, const PageRect& r) {
    if (r.empty()) return;
    for (uint32_t row = r.r0; row <= r.r1; ++row) set.setRun(r.base + row * r.perRow + r.c0, r.columns());
}

// Whether two rectangles share a page: at once when their page ranges lie apart.
bool pageRectsMeet(const PageRect& a, const PageRect& b);

// A range of pages first to last that holds every page of some rectangles: all of local memory
// once a rectangle's pages wrap past page 511. Empty when first > last.
struct PageRange {
    uint32_t first = 1, last = 0;
    bool empty() const { return first > last; }
    void add(const PageRect& r) {
        if (r.empty()) return;
        const uint64_t low = r.base + uint64_t{r.r0} * r.perRow + r.c0, high = r.base + uint64_t{r.r1} * r.perRow + r.c1;
        const uint64_t start = low & 511, end = start + (high - low);
        const uint32_t from = end < 512 ? static_cast<uint32_t>(start) : 0, to = end < 512 ? static_cast<uint32_t>(end) : 511;
        if (empty()) {
            first = from;
            last = to;
        } else {
            first = first < from ? first : from;
            last = last > to ? last : to;
        }
    }
    // False only when no page can be in both.
    bool meets(const PageRange& o) const { return !empty() && !o.empty() && first <= o.last && o.first <= last; }
    bool meets(const PageRect& r) const {
        PageRange range;
        range.add(r);
        return meets(range);
    }
};

// Part bits of a 32-bit pixel: the high part (bits 24-31) and the low part (bits 0-23).
constexpr uint8_t kHighPart = 1, kLowPart = 2;

// A primitive's pages, as one rectangle per buffer with the parts it writes or reads there.
struct PrimitiveFootprint {
    // Every page the frame and Z buffers reach in the box (the Z rectangle only when depth is
    // written or tested), and the parts written there.
    PageRect frame, depth;
    uint8_t frameWrites = 0, depthWrites = 0;
    // The frame read by the tests with every frame bit masked, or Z read by the depth test with
    // Z writes masked: those pages only keep their layout and are guarded against inline transfers.
    uint8_t frameTouched = 0, depthTouched = 0;
    // The texture's pages and the parts it reads; those widened by one texel on each side (what
    // a feedback copy must hold).
    PageRect texture, copy;
    uint8_t textureReads = 0;
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive window box after offset and scissor
    // The vertices' bounds as given (XYOFFSET not subtracted, not clamped; NaN where the first
    // vertex's is): what the queue takes the primitive's rows and width from, with the floor of
    // the lowest and the ceiling of the highest Y clamped to +-1e7 (meaningless when a Y bound
    // is NaN). Set unless culled.
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    int32_t rowFloor = 0, rowCeil = 0;
    uint32_t frameMask = 0, zMask = 0;
    uint32_t zTouchMask = 0, frameTouchMask = 0;
    uint8_t culled = 0, inPlace = 0;

    // The written pages of one part meet the set.
    bool writesMeet(uint8_t part, const PageSet& set) const {
        return ((frameWrites & part) && pageRectMeets(frame, set)) || ((depthWrites & part) && pageRectMeets(depth, set));
    }
    bool readsMeet(uint8_t part, const PageSet& set) const { return (textureReads & part) && pageRectMeets(texture, set); }
    void addWrites(uint8_t part, PageSet& set) const {
        if (frameWrites & part) addPageRect(set, frame);
        if (depthWrites & part) addPageRect(set, depth);
    }
    void addReads(uint8_t part, PageSet& set) const {
        if (textureReads & part) addPageRect(set, texture);
    }
    void addTouched(PageSet& set) const {
        if (frameTouched) addPageRect(set, frame);
        if (depthTouched) addPageRect(set, depth);
    }
    // The texture samples pages the primitive writes, in the same part.
    bool samplesOwnWrites() const {
        for (uint8_t part : {kHighPart, kLowPart}) {
            if (!(textureReads & part)) continue;
            if ((frameWrites & part) && pageRectsMeet(texture, frame)) return true;
            if ((depthWrites & part) && pageRectsMeet(texture, depth)) return true;
        }
        return false;
    }
};

// Page width and height of a pixel storage format.
void gsPageSize(uint8_t psm, uint32_t& width, uint32_t& height);

// What a footprint takes from the draw state, prepared once per draw-state change.
struct FootprintSetup {
    uint8_t type = 0, used = 3, fst = 0, tme = 0, grow = 1, linearFilter = 0;
    float ox = 0, oy = 0;
    int32_t texWidth = 1, texHeight = 1;
    int32_t scax0 = 0, scax1 = 0, scay0 = 0, scay1 = 0;
    uint32_t frameMask = 0, frameTouchMask = 0, zMask = 0, zTouchMask = 0;
    uint32_t frameBase = 0, depthBase = 0, perRow = 1;
    uint8_t frameWidthShift = 6, frameHeightShift = 5, depthWidthShift = 6, depthHeightShift = 5;
    uint8_t frameWrites = 0, depthWrites = 0, frameTouched = 0, depthTouched = 0;
    uint8_t regionU = 0, regionV = 0, textureReads = 0, inPlaceState = 0;
    // Every frame (depth) page within the scissor is reached from one page row and column only,
    // so it always enters the page-writer tables with the same layout signature.
    uint8_t frameUnique = 0, depthUnique = 0;
    uint8_t texWidthShift = 6, texHeightShift = 5;
    uint32_t texBase = 0, texPerRow = 1;
    int32_t texExtraWidth = 0, texExtraHeight = 0;
};
void prepareFootprint(const DrawState& state, FootprintSetup& setup);

PrimitiveFootprint computeFootprint(const FootprintSetup& setup, const GsVertex* vertices);
// The same with the record's own draw state.
PrimitiveFootprint computeFootprint(const PrimitiveRecord& record);

// The destination pages of a host-to-local transfer.
PageSet transferDestinationPages(const TransferRegisters& registers);

// Which batch last wrote each part (0 high, 1 low) of each page, and with which layout.
struct PageWriterTables {
    uint32_t batch[2][512] = {};
    uint32_t layout[2][512] = {};
};

// True when a page of the footprint's box, in a part the mask touches, was written by the batch
// `batchTag` with another layout signature.
bool checkPageLayout(const PageWriterTables& tables, uint32_t batchTag, uint32_t base, uint32_t pagesPerRow,
                     uint8_t psm, const PrimitiveFootprint& footprint, uint32_t mask);
// The window rows whose pixels lie in `page` for the writers of batch `batchTag` (every writer
// of a page in one batch has one layout, so one page row): false when that batch wrote no part of it.
bool pageWriterRows(const PageWriterTables& tables, uint32_t batchTag, uint32_t page, uint32_t& first, uint32_t& last);
// checkPageLayout and then recordPageWriters for every part of the rectangle's pages (a page
// rectangle of the format `psm`), in one pass: true when a page had another layout in the
// batch `batchTag` before this rectangle's pages were entered.
bool updatePageWriters(PageWriterTables& tables, uint32_t batchTag, const PageRect& rect, uint8_t psm);
void recordPageWriters(PageWriterTables& tables, uint32_t batchTag, uint32_t base, uint32_t pagesPerRow, uint8_t psm,
                       const PrimitiveFootprint& footprint, uint32_t mask);
// Whether a page of the rectangle (of the format `psm`) was written, in either part, by the
// batch `batchTag` with another layout signature (what updatePageWriters finds, entering nothing).
bool pageLayoutDiffers(const PageWriterTables& tables, uint32_t batchTag, const PageRect& rect, uint8_t psm);
