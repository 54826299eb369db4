// The parts of drawing that the reference path and the rasterisers share, so that both give the
// same pixels: triangle gradients and walk, sprite coordinates, wrapping, nearest and bilinear
// sampling, texel colour expansion.
#pragma once

#include <cmath>
#include <cstdint>

#include "gs/draw_setup.h"
#include "gs/exact_numerics.h"

namespace gs_detail {

inline uint8_t channel(uint32_t c, int i) { return static_cast<uint8_t>(c >> (8 * i)); }
inline uint32_t packRgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// A 16-bit texel with TEXA: A = TA1 with bit 15, else TA0 unless AEM and black.
inline uint32_t expand16Texa(uint32_t p, uint8_t ta0, uint8_t aem, uint8_t ta1) {
    const uint32_t r = (p & 31) << 3, g = ((p >> 5) & 31) << 3, b = ((p >> 10) & 31) << 3;
    uint32_t a = (p & 0x8000) ? ta1 : ta0;
    if ((p & 0x8000) == 0 && aem && r == 0 && g == 0 && b == 0) a = 0;
    return packRgba(r, g, b, a);
}
inline uint32_t expand24Texa(uint32_t p, uint8_t ta0, uint8_t aem) {
    const uint32_t rgb = p & 0xFFFFFF;
    return rgb | uint32_t{aem && rgb == 0 ? uint8_t{0} : ta0} << 24;
}
// Depth formats sampled as textures.
inline uint32_t expandZ16(uint32_t p) {
    return packRgba((p & 31) << 3, ((p >> 5) & 31) << 3, ((p >> 10) & 31) << 3, (p & 0x8000) ? 0x80 : 0);
}

inline constexpr uint32_t kMagenta = 0xFFFF00FFu;

// The alpha test of TEST (ATST bits 1-3 against AREF bits 4-11).
inline bool alphaTestPasses(uint64_t test, uint32_t a) {
    const uint32_t ref = (test >> 4) & 0xFF;
    switch ((test >> 1) & 7) {
    case 0: return false;
    case 1: return true;
    case 2: return a < ref;
    case 3: return a <= ref;
    case 4: return a == ref;
    case 5: return a >= ref;
    case 6: return a > ref;
    default: return a != ref;
    }
}

struct SampleParams {
    uint8_t linear = 0, wms = 0, wmt = 0;
    uint32_t texWidth = 1, texHeight = 1;
    uint16_t minU = 0, maxU = 0, minV = 0, maxV = 0;
};

inline int32_t wrapCoordinate(uint8_t mode, int32_t c, uint32_t size, uint16_t lo, uint16_t hi) {
    switch (mode & 3) {
    case 0: return static_cast<int32_t>(static_cast<uint32_t>(c) & (size - 1));
    case 1: return gsClampInt(c, 0, static_cast<int32_t>(size) - 1);
    case 2: return gsClampInt(c, lo, hi < lo ? lo : hi);
    default: return static_cast<int32_t>((static_cast<uint32_t>(c) & lo) | hi);
    }
}

// Nearest or bilinear texel at texel coordinates (u, v); fetch(x, y) gives an RGBA colour.
// Bilinear reads T00, T10, T01, T11 in that order.
template <typename Fetch>
uint32_t sampleTexture(float u, float v, const SampleParams& p, Fetch&& fetch) {
    auto wu = [&](int32_t c) { return wrapCoordinate(p.wms, c, p.texWidth, p.minU, p.maxU); };
    auto wv = [&](int32_t c) { return wrapCoordinate(p.wmt, c, p.texHeight, p.minV, p.maxV); };
    if (!p.linear) return fetch(wu(gsTruncToInt(u)), wv(gsTruncToInt(v)));
    u -= 0.5f;
    v -= 0.5f;
    const float fu0 = std::floor(u), fv0 = std::floor(v);
    const int32_t x0 = gsTruncToInt(fu0), y0 = gsTruncToInt(fv0);
    const float fu = u - fu0, fv = v - fv0;
    const int32_t x1 = x0 == INT32_MAX ? x0 : x0 + 1, y1 = y0 == INT32_MAX ? y0 : y0 + 1;
    const uint32_t t00 = fetch(wu(x0), wv(y0));
    const uint32_t t10 = fetch(wu(x1), wv(y0));
    const uint32_t t01 = fetch(wu(x0), wv(y1));
    const uint32_t t11 = fetch(wu(x1), wv(y1));
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const float c00 = channel(t00, i), c10 = channel(t10, i), c01 = channel(t01, i), c11 = channel(t11, i);
        const float top = c00 + (c10 - c00) * fu;
        const float bottom = c01 + (c11 - c01) * fu;
        const float r = top + (bottom - top) * fv;
        out |= uint32_t{gsClamp8(gsRoundToInt(r))} << (8 * i);
    }
    return out;
}

// One interpolated fragment of a primitive.
struct Fragment {
    uint32_t z = 0;
    uint32_t rgba = 0;
    uint8_t fog = 0;
    float u = 0.0f, v = 0.0f;  // texel coordinates (textured primitives only)
};

// Triangle gradients and bounds; false for a degenerate triangle (|area| < 0.001).
inline bool triangleGradients(const GsVertex* vx, int32_t offX, int32_t offY, TriangleSetup& t) {
    const float x0 = vx[0].x - static_cast<float>(offX), y0 = vx[0].y - static_cast<float>(offY);
    const float x1 = vx[1].x - static_cast<float>(offX), y1 = vx[1].y - static_cast<float>(offY);
    const float x2 = vx[2].x - static_cast<float>(offX), y2 = vx[2].y - static_cast<float>(offY);
    const float area = (y1 - y2) * (x0 - x2) + (y0 - y2) * (x2 - x1);
    if (!(std::fabs(area) >= 0.001f)) return false;
    const float inv = (area < 0.0f ? -1.0f : 1.0f) / std::fabs(area);
    t.vertices = vx;
    t.x2 = x2;
    t.y2 = y2;
    t.dl0dx = (y1 - y2) * inv;
    t.dl0dy = (x2 - x1) * inv;
    t.dl1dx = (y2 - y0) * inv;
    t.dl1dy = (x0 - x2) * inv;
    t.minX = gsFloorToInt(std::fmin(x0, std::fmin(x1, x2)));
    t.maxX = gsCeilToInt(std::fmax(x0, std::fmax(x1, x2)));
    t.minY = gsFloorToInt(std::fmin(y0, std::fmin(y1, y2)));
    t.maxY = gsCeilToInt(std::fmax(y0, std::fmax(y1, y2)));
    return true;
}

// Walks the covered pixels of a triangle inside its bounds; emit(x, y, fragment). Returns the
// number of pixels covered.
template <typename Emit>
uint64_t walkTriangle(const TriangleSetup& t, uint8_t iip, bool textured, uint8_t fst, uint32_t texWidth,
                      uint32_t texHeight, Emit&& emit) {
    const GsVertex* v = t.vertices;
    uint64_t covered = 0;
    Fragment f;
    for (int32_t y = t.minY; y <= t.maxY; ++y) {
        const float py = (static_cast<float>(y) + 0.5f) - t.y2;
        for (int32_t x = t.minX; x <= t.maxX; ++x) {
            const float px = (static_cast<float>(x) + 0.5f) - t.x2;
            const float l0 = t.dl0dx * px + t.dl0dy * py;
            const float l1 = t.dl1dx * px + t.dl1dy * py;
            const float l2 = 1.0f - l0 - l1;
            if (l0 < -0.0001f || l1 < -0.0001f || l2 < -0.0001f) continue;
            ++covered;
            if (iip) {
                f.rgba = 0;
                for (int i = 0; i < 4; ++i) {
                    const float c = l0 * channel(v[0].rgba, i) + l1 * channel(v[1].rgba, i) + l2 * channel(v[2].rgba, i);
                    f.rgba |= uint32_t{gsClamp8(gsTruncToInt(c))} << (8 * i);
                }
            } else {
                f.rgba = v[2].rgba;
            }
            const double z = static_cast<double>(l0) * (v[0].z - v[2].z) + static_cast<double>(l1) * (v[1].z - v[2].z) +
                             v[2].z + 0.5;
            f.z = gsDepthToU32(z);
            f.fog = gsClamp8(gsTruncToInt(l0 * v[0].fog + l1 * v[1].fog + l2 * v[2].fog));
            if (textured) {
                if (fst) {
                    const int32_t U = gsClampInt(gsTruncToInt(l0 * v[0].u + l1 * v[1].u + l2 * v[2].u), 0, 65535);
                    const int32_t V = gsClampInt(gsTruncToInt(l0 * v[0].v + l1 * v[1].v + l2 * v[2].v), 0, 65535);
                    f.u = static_cast<float>(U) / 16.0f;
                    f.v = static_cast<float>(V) / 16.0f;
                } else {
                    const float s = l0 * v[0].s + l1 * v[1].s + l2 * v[2].s;
                    const float tt = l0 * v[0].t + l1 * v[1].t + l2 * v[2].t;
                    const float q = l0 * v[0].q + l1 * v[1].q + l2 * v[2].q;
                    const float invQ = std::fabs(q) > 1e-8f ? 1.0f / q : 1.0f;
                    f.u = static_cast<float>(texWidth) * s * invQ;
                    f.v = static_cast<float>(texHeight) * tt * invQ;
                }
            }
            emit(x, y, f);
        }
    }
    return covered;
}

// Walks a sprite rectangle (already clipped); colour, Z and fog from vertex 1.
template <typename Emit>
void walkSprite(const GsVertex* v, int32_t xStart, int32_t yStart, int32_t xEnd, int32_t yEnd, int32_t left,
                int32_t top, int32_t width, int32_t height, bool textured, uint8_t fst, uint32_t texWidth,
                uint32_t texHeight, Emit&& emit) {
    Fragment f;
    f.rgba = v[1].rgba;
    f.z = gsDepthToU32(v[1].z);
    f.fog = v[1].fog;
    float uA = 0, uB = 0, vA = 0, vB = 0;
    if (textured) {
        if (fst) {
            uA = static_cast<float>(v[0].u >> 4);
            uB = static_cast<float>(v[1].u >> 4);
            vA = static_cast<float>(v[0].v >> 4);
            vB = static_cast<float>(v[1].v >> 4);
        } else {
            const float q0 = std::fabs(v[0].q) <= 1e-8f ? 1.0f : v[0].q;
            const float q1 = std::fabs(v[1].q) <= 1e-8f ? 1.0f : v[1].q;
            uA = v[0].s / q0 * static_cast<float>(texWidth);
            uB = v[1].s / q1 * static_cast<float>(texWidth);
            vA = v[0].t / q0 * static_cast<float>(texHeight);
            vB = v[1].t / q1 * static_cast<float>(texHeight);
        }
    }
    auto coordinate = [&](int32_t p, int32_t origin, int32_t size, float a, float b, uint32_t texSize) {
        const float c = (static_cast<float>(p - origin) + 0.5f) / static_cast<float>(size) * (b - a) + a;
        if (fst) return static_cast<float>(gsClampInt(gsTruncToInt(16.0f * c + 0.5f), 0, 65535)) / 16.0f;
        const float normalised = c / static_cast<float>(texSize);
        return static_cast<float>(texSize) * normalised;
    };
    for (int32_t y = yStart; y <= yEnd; ++y) {
        if (textured) f.v = coordinate(y, top, height, vA, vB, texHeight);
        for (int32_t x = xStart; x <= xEnd; ++x) {
            if (textured) f.u = coordinate(x, left, width, uA, uB, texWidth);
            emit(x, y, f);
        }
    }
}

// The sprite rectangle of a primitive, clipped to the scissor and the rows; false when empty.
struct SpriteRect {
    int32_t xStart, yStart, xEnd, yEnd, left, top, width, height;
};
inline bool spriteRect(const GsVertex* v, int32_t offX, int32_t offY, const DrawContext& c, int32_t firstRow,
                       int32_t lastRow, SpriteRect& r) {
    const int32_t x0 = gsTruncToInt(v[0].x) - offX, x1 = gsTruncToInt(v[1].x) - offX;
    const int32_t y0 = gsTruncToInt(v[0].y) - offY, y1 = gsTruncToInt(v[1].y) - offY;
    r.left = x0 < x1 ? x0 : x1;
    r.top = y0 < y1 ? y0 : y1;
    r.width = x1 > x0 ? x1 - x0 : x0 - x1;
    r.height = y1 > y0 ? y1 - y0 : y0 - y1;
    if (r.width < 2) r.width = 1;
    if (r.height < 2) r.height = 1;
    if (r.left + r.width <= c.scax0 || r.left > c.scax1 || r.top + r.height <= c.scay0 || r.top > c.scay1)
        return false;
    r.xStart = r.left > c.scax0 ? r.left : c.scax0;
    r.xEnd = r.left + r.width - 1 < c.scax1 ? r.left + r.width - 1 : c.scax1;
    r.yStart = r.top > c.scay0 ? r.top : c.scay0;
    r.yEnd = r.top + r.height - 1 < c.scay1 ? r.top + r.height - 1 : c.scay1;
    if (r.yStart < firstRow) r.yStart = firstRow;
    if (r.yEnd > lastRow) r.yEnd = lastRow;
    return r.yStart <= r.yEnd;
}

}  // namespace gs_detail
