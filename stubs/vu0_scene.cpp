// The VU0 maths library's scene routines: the camera, screen, light and shadow matrices, the
// perspective projection of vertices to fixed-point screen coordinates and the clip tests.
#include <cmath>

#include "stubs/ps2_stubs.h"
#include "stubs/vu0_operands.h"

namespace ps2_stubs {

namespace {

using vu0::fpr;
using vu0::IntVec;
using vu0::Mat;
using vu0::negate;
using vu0::Vec;

// These handlers build the matrices that take a vertex from world to screen, then apply them.
// Camera and view-screen matrices are meant to be multiplied together and passed to the
// RotTransPers handlers, which transform each vertex, divide by w and store fixed-point integers
// through project. The clip handlers only return codes in v0 and write no memory. Operands are
// read into host copies first, and for the matrix builders an unreadable vector operand means that
// nothing is stored.
constexpr float kMinLength = 1e-6f;

uint32_t arg(const R5900Context* ctx, int r) { return argU32(ctx, r); }

// A length that is too small or NaN gives a factor of 0, so a degenerate finite direction becomes
// a zero axis instead of infinities.
float inverseLength(float length) { return length > kMinLength ? 1.0f / length : 0.0f; }

float dot3(const float* p, const float* u) { return (p[0] * u[0] + p[1] * u[1]) + p[2] * u[2]; }

// Lane j of v applied to m: ((m0 x + m1 y) + m2 z) + m3 w.
float transformLane(const Mat& m, const Vec& v, int j) {
    return ((m.m[0][j] * v.v[0] + m.m[1][j] * v.v[1]) + m.m[2][j] * v.v[2]) + m.m[3][j] * v.v[3];
}

IntVec project(const Mat& m, const Vec& v, int32_t mode) {
    const float x = transformLane(m, v, 0), y = transformLane(m, v, 1);
    const float z = transformLane(m, v, 2), w = transformLane(m, v, 3);
    // A zero w makes q zero, so finite x, y and z come out as 0 rather than overflowing.
    const float q = vu0::reciprocalOrZero(w);
    float zs = z * q, ws = w;
    if (mode != 0) {
        // A nonzero mode gives z and w four fraction bits as well. For z = 10 and w = 2 the stored
        // pair is 5 and 2 in mode 0, 80 and 32 otherwise.
        zs = zs * 16.0f;
        ws = w * 16.0f;
    }
    // x and y carry four fraction bits in either mode: x = 100 with w = 2 gives 50, stored as 800.
    return IntVec{{vu0::toInt((x * q) * 16.0f), vu0::toInt((y * q) * 16.0f), vu0::toInt(zs), vu0::toInt(ws)}};
}

uint32_t clipCode(const Vec& v) {
    uint32_t code = 0;
    // The limits themselves count as inside, and a NaN lane sets no bit. (5000, -5000) gives 1 | 8
    // = 9.
    if (v.v[0] > 4096.0f) code |= 1;
    if (v.v[0] < -4096.0f) code |= 2;
    if (v.v[1] > 4096.0f) code |= 4;
    if (v.v[1] < -4096.0f) code |= 8;
    return code;
}

}  // namespace

void sceVu0CameraMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 0);
    Vec p, zd, yd;
    if (!vu0::read(rdram, arg(ctx, reg::a1), p) || !vu0::read(rdram, arg(ctx, reg::a2), zd) ||
        !vu0::read(rdram, arg(ctx, reg::a3), yd))
        return;
    // The side axis is yd cross zd, so yd need not be perpendicular to zd. If the two are
    // parallel, this is zero and the x and y columns of the matrix vanish.
    const float xd[3] = {yd.v[1] * zd.v[2] - yd.v[2] * zd.v[1], yd.v[2] * zd.v[0] - yd.v[0] * zd.v[2],
                         yd.v[0] * zd.v[1] - yd.v[1] * zd.v[0]};
    // The w of zd enters this length, so a nonzero w shortens the z axis.
    const float lz = std::sqrt(((zd.v[0] * zd.v[0] + zd.v[1] * zd.v[1]) + zd.v[2] * zd.v[2]) + zd.v[3] * zd.v[3]);
    const float lx = std::sqrt((xd[0] * xd[0] + xd[1] * xd[1]) + xd[2] * xd[2]);
    const float ix = inverseLength(lx), iz = inverseLength(lz);
    const float x[3] = {xd[0] * ix, xd[1] * ix, xd[2] * ix};
    const float z[3] = {zd.v[0] * iz, zd.v[1] * iz, zd.v[2] * iz};
    // z and x are already unit length and perpendicular, so their cross product needs no scaling.
    const float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    Mat m{};
    for (int i = 0; i < 3; ++i) {
        // The axes go into columns, so a row vector times the matrix yields its dot product with
        // each axis.
        m.m[i][0] = x[i];
        m.m[i][1] = y[i];
        m.m[i][2] = z[i];
        m.m[i][3] = 0.0f;
    }
    // Row 3 moves the camera position to the origin: from (0, 0, -10) looking along +z, [3][2] is
    // 10.
    m.m[3][0] = negate(dot3(p.v, x));
    m.m[3][1] = negate(dot3(p.v, y));
    m.m[3][2] = negate(dot3(p.v, z));
    m.m[3][3] = 1.0f;
    vu0::write(rdram, arg(ctx, reg::a0), m);
}

void sceVu0ViewScreenMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 0);
    const float s = fpr(ctx, 12), ax = fpr(ctx, 13), ay = fpr(ctx, 14), cx = fpr(ctx, 15), cy = fpr(ctx, 16);
    const float zmin = fpr(ctx, 17), zmax = fpr(ctx, 18), zn = fpr(ctx, 19);
    float zf = 0.0f;
    // The ninth float argument no longer fits in f12 to f19 and is passed on the guest stack.
    if (!vu0::read(rdram, arg(ctx, reg::sp), zf)) zf = 0.0f;
    const float d = zf - zn;
    float az = 0.0f, bz = 0.0f;
    if (d != 0.0f) {
        // After the division by w, depth is az / z + bz, which is zmax at zn and zmin at zf. With
        // zn = 1, zf = 3, zmin = 0 and zmax = 6, az is 9 and bz is -3, giving 6 and 0. Equal
        // planes leave both at zero.
        az = ((zmax - zmin) * (zn * zf)) / d;
        bz = ((zmin * zf) - (zmax * zn)) / d;
    }
    Mat p{}, sc{};
    p.m[0][0] = s;
    p.m[1][1] = s;
    // These two ones swap z and w: the input depth becomes the divisor, and the input w takes the
    // z lane, where az scales it.
    p.m[2][3] = 1.0f;
    p.m[3][2] = 1.0f;
    sc.m[0][0] = ax;
    sc.m[1][1] = ay;
    sc.m[2][2] = az;
    sc.m[3][0] = cx;
    sc.m[3][1] = cy;
    sc.m[3][2] = bz;
    sc.m[3][3] = 1.0f;
    Mat m;
    vu0::matrixProduct(p, sc, m);
    if (rdram != nullptr) vu0::write(rdram, arg(ctx, reg::a0), m);
}

void sceVu0NormalLightMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 0);
    Vec l[3];
    if (!vu0::read(rdram, arg(ctx, reg::a1), l[0]) || !vu0::read(rdram, arg(ctx, reg::a2), l[1]) ||
        !vu0::read(rdram, arg(ctx, reg::a3), l[2]))
        return;
    Vec e[3];
    for (int k = 0; k < 3; ++k) {
        const Vec& v = l[k];
        const float i = inverseLength(std::sqrt(((v.v[0] * v.v[0] + v.v[1] * v.v[1]) + v.v[2] * v.v[2]) + v.v[3] * v.v[3]));
        // The direction is reversed so that it points towards the light, which makes its dot
        // product with a facing normal positive.
        for (int j = 0; j < 4; ++j) e[k].v[j] = negate(v.v[j]) * i;
    }
    Mat m{};
    for (int j = 0; j < 4; ++j) {
        // Each light fills a column, so a normal times the matrix gives one light's intensity per
        // lane.
        for (int k = 0; k < 3; ++k) m.m[j][k] = e[k].v[j];
        m.m[j][3] = j == 3 ? 1.0f : 0.0f;
    }
    vu0::write(rdram, arg(ctx, reg::a0), m);
}

void sceVu0LightColorMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 0);
    Mat m;
    // The fifth argument arrives in t0. All four rows are read before the write, so the
    // destination may overlap them.
    const uint32_t rows[4] = {arg(ctx, reg::a1), arg(ctx, reg::a2), arg(ctx, reg::a3), arg(ctx, reg::t0)};
    for (int i = 0; i < 4; ++i) {
        Vec row;
        if (!vu0::read(rdram, rows[i], row)) return;
        std::memcpy(m.m[i], row.v, 16);
    }
    vu0::write(rdram, arg(ctx, reg::a0), m);
}

void sceVu0DropShadowMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 0);
    Vec l;
    if (!vu0::read(rdram, arg(ctx, reg::a1), l)) return;
    const int32_t mode = argS32(ctx, reg::a2);
    const float plane[3] = {fpr(ctx, 12), fpr(ctx, 13), fpr(ctx, 14)};
    // The plane is the set of points where a x + b y + c z = 1, so d tells where l lies relative
    // to it.
    const float d = (plane[0] * l.v[0] + plane[1] * l.v[1]) + plane[2] * l.v[2];
    Mat m{};
    if (mode != 0) {
        // Here l is a position. For the plane y = 1 and a light at (0, 3, 0), the point (2, 2, 0)
        // becomes (-4, -1, 0) with w = -1, which is (4, 1, 0) after the division.
        const float k = 1.0f - d;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m.m[i][j] = i == j ? plane[i] * l.v[j] + k : plane[i] * l.v[j];
            m.m[i][3] = plane[i];
        }
        for (int j = 0; j < 3; ++j) m.m[3][j] = negate(l.v[j]);
        m.m[3][3] = negate(d);
    } else {
        // Here l is a direction, and scaling by -1 / d keeps w at 1. For the plane y = 1 and
        // direction (0, -1, 0), the point (5, 3, 2) lands on (5, 1, 2). When d is 0, the scale is
        // 0.
        const float r = d != 0.0f ? negate(1.0f / d) : 0.0f;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m.m[i][j] = (i == j ? plane[i] * l.v[j] - d : plane[i] * l.v[j]) * r;
            m.m[i][3] = 0.0f;
        }
        for (int j = 0; j < 3; ++j) m.m[3][j] = negate(l.v[j]) * r;
        m.m[3][3] = 1.0f;
    }
    vu0::write(rdram, arg(ctx, reg::a0), m);
}

void sceVu0RotTransPers(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 0);
    Mat m;
    Vec v;
    if (!vu0::read(rdram, arg(ctx, reg::a1), m) || !vu0::read(rdram, arg(ctx, reg::a2), v)) return;
    vu0::write(rdram, arg(ctx, reg::a0), project(m, v, argS32(ctx, reg::a3)));
}

void sceVu0RotTransPersN(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 0);
    const int32_t count = argS32(ctx, reg::a3);
    const int32_t mode = argS32(ctx, reg::t0);
    Mat m;
    if (count <= 0 || !vu0::read(rdram, arg(ctx, reg::a1), m)) return;
    const uint32_t out = arg(ctx, reg::a0), in = arg(ctx, reg::a2);
    for (int32_t i = 0; i < count; ++i) {
        Vec v;
        // Each vertex is read just before its own result is stored, so converting in place works.
        // An unreadable vertex ends the run, and earlier results stay.
        if (!vu0::read(rdram, in + 16u * static_cast<uint32_t>(i), v)) return;
        vu0::write(rdram, out + 16u * static_cast<uint32_t>(i), project(m, v, mode));  // a refused result is skipped
    }
}

void sceVu0ClipAll(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 0);
    if (rdram == nullptr) return;
    Vec lower, upper;
    Mat m;
    if (!vu0::read(rdram, arg(ctx, reg::a0), lower) || !vu0::read(rdram, arg(ctx, reg::a1), upper) ||
        !vu0::read(rdram, arg(ctx, reg::a2), m))
        return;
    const int32_t count = argS32(ctx, reg::t0);
    const uint32_t vertices = arg(ctx, reg::a3);
    for (int32_t i = 0; i < count; ++i) {
        Vec v;
        if (!vu0::read(rdram, vertices + 16u * static_cast<uint32_t>(i), v)) break;  // ends the test: outside
        const float x = transformLane(m, v, 0), y = transformLane(m, v, 1), w = transformLane(m, v, 3);
        // The bounds are multiplied by w rather than dividing by it, so w = 0 needs no special
        // case: w = 2 with an upper x of 10 makes x = 25 outside, since 20 < 25.
        const bool outside = w * upper.v[0] < x || w * upper.v[1] < y || x < w * lower.v[0] || y < w * lower.v[1];
        if (!outside) return;
    }
    // Reached when no vertex was inside, which includes a count of zero or less. Different
    // vertices may be outside on different sides.
    setReturnU64(ctx, 1);
}

void sceVu0ClipScreen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 0);
    Vec v;
    if (rdram == nullptr || !vu0::read(rdram, arg(ctx, reg::a0), v)) return;
    setReturnU32(ctx, clipCode(v));
}

void sceVu0ClipScreen3(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 0);
    if (rdram == nullptr) return;
    uint32_t code = 0;
    for (const int r : {reg::a0, reg::a1, reg::a2}) {
        Vec v;
        // The codes are merged, so the result shows the sides crossed by at least one vertex: 1
        // and 8 give 9. An unreadable vertex adds nothing, and the others still count.
        if (vu0::read(rdram, arg(ctx, r), v)) code |= clipCode(v);
    }
    setReturnU32(ctx, code);
}

}  // namespace ps2_stubs
