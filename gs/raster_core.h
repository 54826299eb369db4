// The parts of drawing that the reference path and the rasterisers share, so that both give the
// same pixels: triangle gradients and walk, sprite coordinates, wrapping, nearest and bilinear
// sampling, texel colour expansion.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>

#include "gs/raster/lane_ops.h"
#endif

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

// gsTruncToInt in one instruction: the x86 truncating conversion gives INT_MIN for NaN and out
// of range, as gsTruncToInt does.
[[gnu::always_inline]] inline int32_t truncToInt(float v) {
#if defined(__SSE2__)
    return _mm_cvttss_si32(_mm_set_ss(v));
#else
    return gsTruncToInt(v);
#endif
}

// std::floor without the library call (SSE2 has no rounding instruction): below 2^23 in
// magnitude through the truncation, the sign of the input kept (floor(-0.0) is -0.0); larger
// values, infinities and NaN are their own floor.
[[gnu::always_inline]] inline float floorExact(float x) {
    if (!(std::fabs(x) < 8388608.0f)) return x;
    const float t = static_cast<float>(static_cast<int32_t>(x));
    return std::copysign(t > x ? t - 1.0f : t, x);
}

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

[[gnu::always_inline]] inline int32_t wrapCoordinate(uint8_t mode, int32_t c, uint32_t size, uint16_t lo, uint16_t hi) {
    switch (mode & 3) {
    case 0: return static_cast<int32_t>(static_cast<uint32_t>(c) & (size - 1));
    case 1: return gsClampInt(c, 0, static_cast<int32_t>(size - 1u));  // size 2^31: no signed overflow
    case 2: {  // MIN when at or below it, then MAX when at or above it (MAX wins over MIN)
        const int32_t r = c <= lo ? lo : c;
        return r >= hi ? hi : r;
    }
    default: return static_cast<int32_t>((static_cast<uint32_t>(c) & lo) | hi);
    }
}

// A UV coordinate held to 1/16 texel, 0 to 4,095.9375 (NaN gives 0).
inline float quantiseUv(float c) {
    int32_t q = gsTruncToInt(c * 16.0f + 0.5f);
    q = q < 65535 ? q : 65535;
    q = q > 0 ? q : 0;
    return static_cast<float>(q) * 0.0625f;
}

// The bilinear footprint on one axis: lower and upper integer coordinates (unwrapped) and the
// weight of the upper one, (fraction x 256) truncated; INT_MIN when the coordinate is NaN.
struct Tap {
    int32_t lower = 0, upper = 0, weight = 0;
};
[[gnu::always_inline]] inline Tap bilinearTap(float c) {
    const float shifted = c - 0.5f;
    const float lower = floorExact(shifted);
    Tap t;
    t.lower = truncToInt(lower);
    t.upper = static_cast<int32_t>(static_cast<uint32_t>(t.lower) + 1u);
    t.weight = truncToInt((shifted - lower) * 256.0f);
    return t;
}

#if defined(__SSE2__)
// bilinearTap of U and V on lanes 0 and 1 of one register (lanes::taps): `lower` and `weight`
// get the lower coordinates and the weights.
[[gnu::always_inline]] inline void tapLanes(float u, float v, __m128i& lower, __m128i& weight) {
    gs_raster::lanes::taps(_mm_setr_ps(u, v, 0.0f, 0.0f), lower, weight);
}
#endif

// The taps of both axes at once, equal to bilinearTap(u) and bilinearTap(v).
[[gnu::always_inline]] inline void bilinearTaps(float u, float v, Tap& tu, Tap& tv) {
#if defined(__SSE2__)
    __m128i li, wi;
    tapLanes(u, v, li, wi);
    const __m128i ui = _mm_add_epi32(li, _mm_set1_epi32(1));
    alignas(16) int32_t l[4], up[4], w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), li);
    _mm_store_si128(reinterpret_cast<__m128i*>(up), ui);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), wi);
    tu = {l[0], up[0], w[0]};
    tv = {l[1], up[1], w[1]};
#else
    tu = bilinearTap(u);
    tv = bilinearTap(v);
#endif
}

// The blend of four texels, each channel in unsigned 16-bit arithmetic: a weight of 0 makes
// its complement 256, so neither is ever kept in a byte.
[[gnu::always_inline]] inline uint32_t bilinearBlend(uint32_t t00, uint32_t t10, uint32_t t01, uint32_t t11, int32_t wu, int32_t wv) {
    const uint16_t u = gsWeight16(wu), v = gsWeight16(wv);
    const uint16_t iu = static_cast<uint16_t>(256u - u), iv = static_cast<uint16_t>(256u - v);
#if defined(__SSE2__)
    // The same 16-bit products and sums, four channels at once (mullo keeps the low 16 bits).
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
    auto lanes = [&](uint32_t t) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(t)), zero); };
    const __m128i lu = _mm_set1_epi16(static_cast<short>(u)), wiu = _mm_set1_epi16(static_cast<short>(iu));
    const __m128i top = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(lanes(t00), wiu), round), _mm_mullo_epi16(lanes(t10), lu)), 8);
    const __m128i bottom = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(lanes(t01), wiu), round), _mm_mullo_epi16(lanes(t11), lu)), 8);
    const __m128i r = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(static_cast<short>(iv))),
                                    _mm_mullo_epi16(bottom, _mm_set1_epi16(static_cast<short>(v)))),
                      round),
        8);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(r, zero)));
#else
    uint32_t out = 0;
    for (int i = 0; i < 32; i += 8) {
        const uint32_t top =
            static_cast<uint16_t>(gsMul16((t00 >> i) & 0xFF, iu) + 128u + gsMul16((t10 >> i) & 0xFF, u)) >> 8;
        const uint32_t bottom =
            static_cast<uint16_t>(gsMul16((t01 >> i) & 0xFF, iu) + 128u + gsMul16((t11 >> i) & 0xFF, u)) >> 8;
        const uint32_t r = static_cast<uint16_t>(gsMul16(top, iv) + gsMul16(bottom, v) + 128u) >> 8;
        out |= (r & 0xFF) << i;
    }
    return out;
#endif
}

// Nearest or bilinear texel at texel coordinates (u, v); fetch(x, y) gives an RGBA colour of
// wrapped coordinates. Bilinear reads T00, T10, T01, T11 in that order, only T00 when both
// weights are 0; the right and bottom texels are wrapped from the unwrapped left and top.
template <typename Fetch>
uint32_t sampleTexture(float u, float v, const SampleParams& p, Fetch&& fetch) {
    auto wu = [&](int32_t c) { return wrapCoordinate(p.wms, c, p.texWidth, p.minU, p.maxU); };
    auto wv = [&](int32_t c) { return wrapCoordinate(p.wmt, c, p.texHeight, p.minV, p.maxV); };
    if (!p.linear) return fetch(wu(gsTruncToInt(u)), wv(gsTruncToInt(v)));
    const Tap tu = bilinearTap(u), tv = bilinearTap(v);
    const int32_t left = wu(tu.lower), top = wv(tv.lower);
    const uint32_t t00 = fetch(left, top);
    if (tu.weight == 0 && tv.weight == 0) return t00;
    const int32_t right = wu(tu.upper), bottom = wv(tv.upper);
    const uint32_t t10 = fetch(right, top);
    const uint32_t t01 = fetch(left, bottom);
    const uint32_t t11 = fetch(right, bottom);
    return bilinearBlend(t00, t10, t01, t11, tu.weight, tv.weight);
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

// Clamps the triangle's bounds into the scissor (which must not be inverted) and the rows;
// false when no row is left.
inline bool clipTriangleBounds(TriangleSetup& t, const DrawContext& c, int32_t firstRow, int32_t lastRow) {
    t.minX = gsClampInt(t.minX, c.scax0, c.scax1);
    t.maxX = gsClampInt(t.maxX, c.scax0, c.scax1);
    t.minY = gsClampInt(t.minY, c.scay0, c.scay1);
    t.maxY = gsClampInt(t.maxY, c.scay0, c.scay1);
    if (t.minY < firstRow) t.minY = firstRow;
    if (t.maxY > lastRow) t.maxY = lastRow;
    return t.minY <= t.maxY;
}

inline constexpr float kCoverageEpsilon = -0.0001f;

// The per-call constants of a triangle's interpolants, relative to vertex 2: colour and fog in
// f32, depth in f64, rounded half up and kept as the low 32 bits of its i64 truncation.
struct TriangleInterpolants {
    float c2[4], dc0[4], dc1[4];
    float f2, df0, df1;
    double z2, dz0, dz1;
    uint32_t flatColour;
    bool gouraud;

    TriangleInterpolants(const GsVertex* v, uint8_t iip) {
#if defined(__SSE2__)
        // The same differences of the channels as floats, four channels at once.
        const __m128i zero = _mm_setzero_si128();
        auto channels = [&](uint32_t c) {
            return _mm_cvtepi32_ps(
                _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c)), zero), zero));
        };
        const __m128 c = channels(v[2].rgba);
        _mm_storeu_ps(c2, c);
        _mm_storeu_ps(dc0, _mm_sub_ps(channels(v[0].rgba), c));
        _mm_storeu_ps(dc1, _mm_sub_ps(channels(v[1].rgba), c));
#else
        for (int i = 0; i < 4; ++i) {
            const float a = channel(v[0].rgba, i), b = channel(v[1].rgba, i), c = channel(v[2].rgba, i);
            c2[i] = c;
            dc0[i] = a - c;
            dc1[i] = b - c;
        }
#endif
        f2 = v[2].fog;
        df0 = static_cast<float>(v[0].fog) - f2;
        df1 = static_cast<float>(v[1].fog) - f2;
        z2 = v[2].z;
        dz0 = v[0].z - v[2].z;
        dz1 = v[1].z - v[2].z;
        flatColour = v[2].rgba;
        gouraud = iip != 0;
    }
    uint32_t depth(float l0, float l1) const {
        return gsDepthLow32(((static_cast<double>(l0) * dz0 + z2) + static_cast<double>(l1) * dz1) + 0.5);
    }
    uint32_t colour(float l0, float l1) const {
        if (!gouraud) return flatColour;
#if defined(__SSE2__)
        // The same single-precision operations on four lanes; the truncating conversion gives
        // INT_MIN for NaN and out of range, and the two saturating packs clamp to 0..255.
        const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(l0), _mm_loadu_ps(dc0)),
                                               _mm_mul_ps(_mm_set1_ps(l1), _mm_loadu_ps(dc1))),
                                    _mm_loadu_ps(c2));
        const __m128i i16 = _mm_packs_epi32(_mm_cvttps_epi32(v), _mm_setzero_si128());
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(i16, _mm_setzero_si128())));
#else
        uint32_t out = 0;
        for (int i = 0; i < 4; ++i)
            out |= uint32_t{gsClamp8(gsTruncToInt((l0 * dc0[i] + l1 * dc1[i]) + c2[i]))} << (8 * i);
        return out;
#endif
    }
    uint8_t fog(float l0, float l1) const { return gsClamp8(gsTruncToInt((l0 * df0 + l1 * df1) + f2)); }
};

// The texel-space coordinates of a triangle's pixels. Per vertex the lanes (U, V, 0) or
// (S, T, Q), interpolated as (w1·dA1 + w0·dA0) + A2 in f32. U and V are truncated to i32 and
// kept to their low 16 bits, in sixteenths of a texel (no clamp, no texture-size scale); S and T
// are multiplied by 1/Q at every pixel (|Q| up to 1e-8, or NaN, counts as 1), then by the size.
struct TriangleTexCoords {
    float a2[3], da0[3], da1[3];
    float width, height;
    bool fst;
    alignas(16) float lanes4[4][4];  // da0, da1, a2 and the size as register images

    TriangleTexCoords(const GsVertex* v, uint8_t uv, uint32_t texWidth, uint32_t texHeight)
        : width(static_cast<float>(texWidth)), height(static_cast<float>(texHeight)), fst(uv != 0) {
#if defined(__SSE2__)
        // Per vertex the lanes (U, V, 0, 0) or (S, T, Q, 0); the differences lane by lane.
        auto at = [&](const GsVertex& p) {
            return fst ? _mm_cvtepi32_ps(_mm_setr_epi32(p.u, p.v, 0, 0)) : _mm_setr_ps(p.s, p.t, p.q, 0.0f);
        };
        const __m128 a2v = at(v[2]);
        _mm_store_ps(lanes4[0], _mm_sub_ps(at(v[0]), a2v));
        _mm_store_ps(lanes4[1], _mm_sub_ps(at(v[1]), a2v));
        _mm_store_ps(lanes4[2], a2v);
        _mm_store_ps(lanes4[3], _mm_setr_ps(width, height, 0.0f, 0.0f));
        std::memcpy(da0, lanes4[0], sizeof da0);
        std::memcpy(da1, lanes4[1], sizeof da1);
        std::memcpy(a2, lanes4[2], sizeof a2);
#else
        float a[3][3];
        for (int i = 0; i < 3; ++i) {
            a[i][0] = fst ? static_cast<float>(v[i].u) : v[i].s;
            a[i][1] = fst ? static_cast<float>(v[i].v) : v[i].t;
            a[i][2] = fst ? 0.0f : v[i].q;
        }
        for (int l = 0; l < 3; ++l) {
            a2[l] = a[2][l];
            da0[l] = a[0][l] - a[2][l];
            da1[l] = a[1][l] - a[2][l];
            lanes4[0][l] = da0[l];
            lanes4[1][l] = da1[l];
            lanes4[2][l] = a2[l];
        }
        for (int r = 0; r < 3; ++r) lanes4[r][3] = 0.0f;
        lanes4[3][0] = width;
        lanes4[3][1] = height;
        lanes4[3][2] = lanes4[3][3] = 0.0f;
#endif
    }
    float lane(int l, float w0, float w1) const { return (w1 * da1[l] + w0 * da0[l]) + a2[l]; }
    static float sixteenths(float c) {
        return static_cast<float>(static_cast<uint16_t>(static_cast<uint32_t>(truncToInt(c)))) * 0.0625f;
    }
    [[gnu::always_inline]] void operator()(float w0, float w1, float& u, float& v) const {
        if (fst) {
            u = sixteenths(lane(0, w0, w1));
            v = sixteenths(lane(1, w0, w1));
            return;
        }
        const float s = lane(0, w0, w1), t = lane(1, w0, w1), q = lane(2, w0, w1);
        const float r = std::fabs(q) > 1e-8f ? 1.0f / q : 1.0f;
        u = (s * r) * width;
        v = (t * r) * height;
    }
    // The same on the lanes of one register: the three interpolations at once, the truncation
    // and the sixteenths of U and V, or the products by 1/Q and the size.
    [[gnu::always_inline]] void lanes(float w0, float w1, float& u, float& v) const {
#if defined(__SSE2__)
        const __m128 a = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(w1), _mm_load_ps(lanes4[1])),
                                               _mm_mul_ps(_mm_set1_ps(w0), _mm_load_ps(lanes4[0]))),
                                    _mm_load_ps(lanes4[2]));
        __m128 uv;
        if (fst) {
            const __m128i q = _mm_and_si128(_mm_cvttps_epi32(a), _mm_set1_epi32(0xFFFF));
            uv = _mm_mul_ps(_mm_cvtepi32_ps(q), _mm_set1_ps(0.0625f));
        } else {
            const float q = _mm_cvtss_f32(_mm_shuffle_ps(a, a, 2));
            const float r = std::fabs(q) > 1e-8f ? 1.0f / q : 1.0f;
            uv = _mm_mul_ps(_mm_mul_ps(a, _mm_set1_ps(r)), _mm_load_ps(lanes4[3]));
        }
        u = _mm_cvtss_f32(uv);
        v = _mm_cvtss_f32(_mm_shuffle_ps(uv, uv, 1));
#else
        (*this)(w0, w1, u, v);
#endif
    }
};

// One row of a triangle: the weights at x are l0 = dl0dx * x + b0, l1 = dl1dx * x + b1 and
// l2 = (1 - l0) - l1 (the pixel centre); [x0, x1] is the candidate span solved from the three
// edges, widened by one pixel; coverage is decided per pixel by covers().
struct TriangleRow {
    float b0 = 0, b1 = 0;
    int32_t x0 = 0, x1 = -1;
    bool empty = true;

    TriangleRow() = default;
    TriangleRow(const TriangleSetup& t, int32_t y) {
        const float tx = 0.5f - t.x2;
        const float dy = (static_cast<float>(y) + 0.5f) - t.y2;
        b0 = t.dl0dy * dy + t.dl0dx * tx;
        b1 = t.dl1dy * dy + t.dl1dx * tx;
        const float b2 = (1.0f - b0) - b1;
        float left = static_cast<float>(t.minX), right = static_cast<float>(t.maxX);
        const float as[3] = {t.dl0dx, t.dl1dx, -(t.dl0dx + t.dl1dx)}, bs[3] = {b0, b1, b2};
        for (int e = 0; e < 3; ++e) {
            const float a = as[e], b = bs[e];
            if (a > 0.0f) {
                const float c = (kCoverageEpsilon - b) / a - 1.0f;
                if (c > left) left = c;
            } else if (a < 0.0f) {
                const float c = (kCoverageEpsilon - b) / a + 1.0f;
                if (c < right) right = c;
            } else if (a == 0.0f && b < kCoverageEpsilon) {
                right = -1.0f;
            }
        }
        if (left > right) return;
        x0 = gsFloorToInt(left);
        x1 = gsCeilToInt(right);
        if (x0 < t.minX) x0 = t.minX;
        if (x1 > t.maxX) x1 = t.maxX;
        empty = x1 < x0;
    }
    // The span's pixel count (the rule every triangle loop counts by).
    uint64_t count() const { return empty ? 0 : static_cast<uint64_t>(static_cast<int64_t>(x1) - x0 + 1); }
    bool covers(const TriangleSetup& t, int32_t x, float& l0, float& l1) const {
        const float fx = static_cast<float>(x);
        l0 = t.dl0dx * fx + b0;
        l1 = t.dl1dx * fx + b1;
        const float l2 = (1.0f - l0) - l1;
        return l0 >= kCoverageEpsilon && l1 >= kCoverageEpsilon && l2 >= kCoverageEpsilon;
    }
};

// Walks the covered pixels of a triangle inside its bounds; emit(x, y, fragment). Returns the
// candidate pixels of the rows' spans.
template <typename Emit>
uint64_t walkTriangle(const TriangleSetup& t, uint8_t iip, bool textured, uint8_t fst, uint32_t texWidth,
                      uint32_t texHeight, Emit&& emit) {
    const GsVertex* v = t.vertices;
    const TriangleInterpolants in(v, iip);
    const TriangleTexCoords coords(v, fst, texWidth, texHeight);
    uint64_t counted = 0;
    Fragment f;
    for (int32_t y = t.minY; y <= t.maxY; ++y) {
        const TriangleRow row(t, y);
        if (row.empty) continue;
        counted += row.count();
        for (int32_t x = row.x0; x <= row.x1; ++x) {
            float l0, l1;
            if (!row.covers(t, x, l0, l1)) continue;
            f.z = in.depth(l0, l1);
            f.rgba = in.colour(l0, l1);
            f.fog = in.fog(l0, l1);
            if (textured) coords(l0, l1, f.u, f.v);
            emit(x, y, f);
        }
    }
    return counted;
}

// Q of magnitude up to 1e-8, or NaN, counts as 1.0.
inline float spriteQ(float q) { return std::fabs(q) > 1e-8f ? q : 1.0f; }

// The texture coordinates of a sprite: the first vertex at the left and top edges, the second
// at the right and bottom (never mirrored); pixel centres stepped from the corners; UV corners
// in whole texels and every UV coordinate held to 1/16 texel; STQ divided per vertex.
struct SpriteCoordinates {
    float u0 = 0, v0 = 0, stepU = 0, stepV = 0;
    int32_t spriteX = 0, spriteY = 0;
    bool fst = false;

    SpriteCoordinates() = default;
    SpriteCoordinates(const GsVertex* v, bool uv, uint32_t texWidth, uint32_t texHeight, int32_t left, int32_t top,
                      int32_t width, int32_t height)
        : spriteX(left), spriteY(top), fst(uv) {
        float u1, v1;
        if (uv) {
            u0 = static_cast<float>(v[0].u >> 4);
            v0 = static_cast<float>(v[0].v >> 4);
            u1 = static_cast<float>(v[1].u >> 4);
            v1 = static_cast<float>(v[1].v >> 4);
        } else {
            const float q0 = spriteQ(v[0].q), q1 = spriteQ(v[1].q);
            const float w = static_cast<float>(texWidth), h = static_cast<float>(texHeight);
            u0 = v[0].s / q0 * w;
            v0 = v[0].t / q0 * h;
            u1 = v[1].s / q1 * w;
            v1 = v[1].t / q1 * h;
        }
        stepU = (u1 - u0) / static_cast<float>(width);
        stepV = (v1 - v0) / static_cast<float>(height);
    }
    float u(int32_t x) const {
        const float c = (static_cast<float>(x - spriteX) + 0.5f) * stepU + u0;
        return fst ? quantiseUv(c) : c;
    }
    float v(int32_t y) const {
        const float c = (static_cast<float>(y - spriteY) + 0.5f) * stepV + v0;
        return fst ? quantiseUv(c) : c;
    }
};

// Walks a sprite rectangle (already clipped); colour, Z and fog from vertex 1.
template <typename Emit>
void walkSprite(const GsVertex* v, int32_t xStart, int32_t yStart, int32_t xEnd, int32_t yEnd, int32_t left,
                int32_t top, int32_t width, int32_t height, bool textured, uint8_t fst, uint32_t texWidth,
                uint32_t texHeight, Emit&& emit) {
    Fragment f;
    f.rgba = v[1].rgba;
    f.z = gsDepthLow32(v[1].z);
    f.fog = v[1].fog;
    const SpriteCoordinates coords =
        textured ? SpriteCoordinates(v, fst != 0, texWidth, texHeight, left, top, width, height) : SpriteCoordinates();
    for (int32_t y = yStart; y <= yEnd; ++y) {
        if (textured) f.v = coords.v(y);
        for (int32_t x = xStart; x <= xEnd; ++x) {
            if (textured) f.u = coords.u(x);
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
