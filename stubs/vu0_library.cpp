// The VU0 maths library's vector, conversion and matrix routines, computed in host single
// precision with every operation rounded on its own and sums in the library's order. Sources are
// read in argument order before the destination is written, so a destination may alias a source.
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <tuple>

#include "recomp/fpu_exact.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stubs.h"
#include "stubs/vu0_operands.h"

namespace ps2_stubs {

namespace vu0 {

// Guest operands are copied into host values, computed on and copied back, so the arithmetic never
// works on guest memory directly. Handlers that turn source operands into a destination go through
// apply, which reads with readGuest, runs the handler's lambda and stores with writeGuest. Scalars
// come from the float registers, f12 onward, and are taken before apply starts. Matrices hold
// their rows in sequence and act on row vectors, so in a product the left matrix takes effect
// first and row 3 carries the translation. The handlers keep no state between calls, apart from
// the report counter of sceVu0UnitMatrix.
bool readGuest(uint8_t* rdram, uint32_t address, void* out, uint32_t size) {
    const GuestPointer first = guestPointer(rdram, address);
    if (!first) return false;
    // The window is the run of bytes that can be reached from this host pointer, so a larger
    // operand must not be copied in one piece.
    if (first.window >= size) {
        std::memcpy(out, first.host, size);
        return true;
    }
    uint8_t* bytes = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < size; ++i) {
        // The sum is made in 64 bits because a 32-bit one would wrap to address 0 and read from
        // the wrong end of memory. Bytes already copied to out stay there on failure, so callers
        // must not use out after false.
        if (uint64_t{address} + i > 0xFFFFFFFFull) return false;
        const GuestPointer p = guestPointer(rdram, address + i);
        if (!p) return false;
        bytes[i] = *p.host;
    }
    return true;
}

bool writeGuest(uint8_t* rdram, uint32_t address, const void* in, uint32_t size) {
    const GuestPointer first = guestPointer(rdram, address);
    if (!first) return false;
    if (first.window >= size) {
        std::memcpy(first.host, in, size);
        return true;
    }
    // Every byte is checked before any is written, so a refused operand leaves memory alone.
    if (uint64_t{address} + size - 1 > 0xFFFFFFFFull) return false;
    for (uint32_t i = 0; i < size; ++i)
        if (!guestPointer(rdram, address + i)) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(in);
    // Pointers are looked up again for each byte, since neighbouring guest addresses need not be
    // neighbours on the host.
    for (uint32_t i = 0; i < size; ++i) *guestPointer(rdram, address + i).host = bytes[i];
    return true;
}

void matrixProduct(const Mat& a, const Mat& b, Mat& out) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            // Each element is stored while later ones still need the inputs, which is why out must
            // be a separate matrix.
            for (int k = 0; k < 4; ++k) sum = sum + a.m[i][k] * b.m[k][j];
            out.m[i][j] = sum;
        }
}

int32_t toInt(float v) { return truncFloatToInt32(v, INT32_MIN); }

}  // namespace vu0

namespace {

using vu0::IntVec;
using vu0::Mat;
using vu0::Vec;
using vu0::fpr;

uint32_t arg(const R5900Context* ctx, int r) { return argU32(ctx, r); }

// Reads the sources in order, computes, then writes the destination; a source or destination
// without a pointer ends the routine with nothing written. v0 = 0 in every case.
template <typename Out, typename... In, typename Fn>
void apply(uint8_t* rdram, R5900Context* ctx, uint32_t destination, Fn fn, const uint32_t (&sources)[sizeof...(In)]) {
    setReturnU64(ctx, 0);
    std::tuple<In...> values;
    bool ok = true;
    size_t index = 0;
    // The comma fold runs left to right, which fixes the read order, and once ok is false the &&
    // skips the remaining reads.
    std::apply([&](auto&... v) { ((ok = ok && vu0::read(rdram, sources[index++], v)), ...); }, values);
    if (!ok) return;
    // The sources are host copies by now, so fn may be written without regard to overlap with the
    // destination.
    const Out result = std::apply(fn, values);
    vu0::write(rdram, destination, result);
}

template <typename Fn>
Vec lanes(Fn fn) {
    // The lanes are left uninitialised here because the loop sets all four.
    Vec d;
    for (int j = 0; j < 4; ++j) d.v[j] = fn(j);
    return d;
}

float squaredLength4(const Vec& s) {
    // Float addition is not associative, so the brackets are part of the result. Lane 3 counts as
    // well: (2, 2, 2, 2) gives 16.
    return ((s.v[0] * s.v[0] + s.v[1] * s.v[1]) + s.v[2] * s.v[2]) + s.v[3] * s.v[3];
}

// The length test of the library: greater than 1e-6 (a NaN length fails it).
constexpr float kMinLength = 1e-6f;

Mat rotationX(float t) {
    // For row vectors this turns the y axis towards z: (0, 1, 0, 0) becomes (0, c, s, 0). The
    // angle is in radians.
    const float c = std::cos(t), s = std::sin(t);
    Mat r{};
    r.m[0][0] = 1.0f;
    r.m[1][1] = c;
    r.m[1][2] = s;
    // Negation flips the sign bit, so an angle of +0.0 leaves -0.0 here rather than +0.0.
    r.m[2][1] = vu0::negate(s);
    r.m[2][2] = c;
    r.m[3][3] = 1.0f;
    return r;
}

Mat rotationY(float t) {
    const float c = std::cos(t), s = std::sin(t);
    Mat r{};
    r.m[0][0] = c;
    // The minus sign sits in row 0 here, unlike in the X and Z rotations, because this one turns z
    // towards x: (0, 0, 1, 0) becomes (s, 0, c, 0).
    r.m[0][2] = vu0::negate(s);
    r.m[1][1] = 1.0f;
    r.m[2][0] = s;
    r.m[2][2] = c;
    r.m[3][3] = 1.0f;
    return r;
}

Mat rotationZ(float t) {
    const float c = std::cos(t), s = std::sin(t);
    Mat r{};
    r.m[0][0] = c;
    // The x axis turns towards y: a quarter turn takes (1, 0, 0, 0) to about (0, 1, 0, 0).
    r.m[0][1] = s;
    r.m[1][0] = vu0::negate(s);
    r.m[1][1] = c;
    r.m[2][2] = 1.0f;
    r.m[3][3] = 1.0f;
    return r;
}

Mat product(const Mat& a, const Mat& b) {
    // A fresh result matrix meets matrixProduct's aliasing rule even when the caller passes the
    // same matrix twice.
    Mat out;
    vu0::matrixProduct(a, b, out);
    return out;
}

template <Mat (*Rotation)(float)>
void rotateBy(uint8_t* rdram, R5900Context* ctx) {
    const float theta = fpr(ctx, 12);
    // The rotation is the right-hand factor, so it acts after whatever m already does. It is built
    // only once the source matrix has been read.
    apply<Mat, Mat>(rdram, ctx, arg(ctx, reg::a0), [&](const Mat& m) { return product(m, Rotation(theta)); },
                    {arg(ctx, reg::a1)});
}

// The scale of sceVu0ScaleVector: f12, or a2's bits when f12 is a zero, or a2 as an unsigned
// integer when those bits are a zero too.
float scaleArgument(const R5900Context* ctx) {
    float t = fpr(ctx, 12);
    if (t != 0.0f) return t;
    const uint32_t bits = arg(ctx, reg::a2);
    // The bits are copied, not converted: a2 = 0x3F800000 is taken as 1.0.
    std::memcpy(&t, &bits, 4);
    if (t != 0.0f) return t;
    // An a2 of 0x80000000 reads as -0.0 above, so it arrives here and gives 2147483648.0; an a2 of
    // 0 gives 0.0.
    return static_cast<float>(bits);
}

}  // namespace

void sceVpu0Reset(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }

void sceVu0AddVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<Vec, Vec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                         [](const Vec& x, const Vec& y) { return lanes([&](int j) { return x.v[j] + y.v[j]; }); },
                         {arg(ctx, reg::a1), arg(ctx, reg::a2)});
}

void sceVu0SubVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // Lane 3 is subtracted too, so the difference of two points with w = 1 is a direction with w =
    // 0.
    apply<Vec, Vec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                         [](const Vec& x, const Vec& y) { return lanes([&](int j) { return x.v[j] - y.v[j]; }); },
                         {arg(ctx, reg::a1), arg(ctx, reg::a2)});
}

void sceVu0MulVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<Vec, Vec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                         [](const Vec& x, const Vec& y) { return lanes([&](int j) { return x.v[j] * y.v[j]; }); },
                         {arg(ctx, reg::a1), arg(ctx, reg::a2)});
}

void sceVu0ScaleVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The fallbacks to a2 apply to this handler alone; the XYZ form below takes f12 as it is, zero
    // included.
    const float t = scaleArgument(ctx);
    apply<Vec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                    [&](const Vec& s) { return lanes([&](int j) { return s.v[j] * t; }); }, {arg(ctx, reg::a1)});
}

void sceVu0ScaleVectorXYZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float t = fpr(ctx, 12);
    apply<Vec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                    [&](const Vec& s) { return lanes([&](int j) { return j < 3 ? s.v[j] * t : s.v[3]; }); },
                    {arg(ctx, reg::a1)});
}

void sceVu0DivVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // One reciprocal is multiplied into the lanes instead of dividing each, which can differ from
    // a true division in the last bit. A zero divisor gives a factor of 0.0, so finite lanes
    // become zero instead of infinite.
    const float r = vu0::reciprocalOrZero(fpr(ctx, 12));
    apply<Vec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                    [&](const Vec& s) { return lanes([&](int j) { return s.v[j] * r; }); }, {arg(ctx, reg::a1)});
}

void sceVu0DivVectorXYZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float r = vu0::reciprocalOrZero(fpr(ctx, 12));
    // Lane 3 is passed through, so a zero divisor clears finite x, y and z but keeps w.
    apply<Vec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                    [&](const Vec& s) { return lanes([&](int j) { return j < 3 ? s.v[j] * r : s.v[3]; }); },
                    {arg(ctx, reg::a1)});
}

void sceVu0InterVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float t = fpr(ctx, 12);
    const float u = 1.0f - t;
    apply<Vec, Vec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                         [&](const Vec& x, const Vec& y) {
                             // The factor t weights the first source: with t = 0.25, x = 8 and y =
                             // 4 the lane is 2 + 3 = 5. At t = 1 finite lanes equal x, at t = 0
                             // they equal y.
                             return lanes([&](int j) { return x.v[j] * t + u * y.v[j]; });
                         },
                         {arg(ctx, reg::a1), arg(ctx, reg::a2)});
}

void sceVu0InterVectorXYZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float t = fpr(ctx, 12);
    const float u = 1.0f - t;
    apply<Vec, Vec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                         [&](const Vec& x, const Vec& y) {
                             // Lane 3 is not blended; it comes from the first source whatever t
                             // is.
                             return lanes([&](int j) { return j < 3 ? x.v[j] * t + u * y.v[j] : x.v[3]; });
                         },
                         {arg(ctx, reg::a1), arg(ctx, reg::a2)});
}

void sceVu0ClampVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float lo = fpr(ctx, 12), hi = fpr(ctx, 13);
    apply<Vec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                    [&](const Vec& s) {
                        return lanes([&](int j) {
                            // The order of the comparisons decides the odd cases. A NaN lane fails
                            // both and passes through unchanged, and when lo is greater than hi
                            // the result is hi.
                            const float m = lo > s.v[j] ? lo : s.v[j];
                            return hi < m ? hi : m;
                        });
                    },
                    {arg(ctx, reg::a1)});
}

void sceVu0CopyVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<Vec, Vec>(rdram, ctx, arg(ctx, reg::a0), [](const Vec& s) { return s; }, {arg(ctx, reg::a1)});
}

void sceVu0CopyVectorXYZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // With a 12-byte operand the destination's fourth word is neither read nor written, whereas
    // the other XYZ handlers store all 16 bytes.
    struct Xyz {
        float v[3];
    };
    apply<Xyz, Xyz>(rdram, ctx, arg(ctx, reg::a0), [](const Xyz& s) { return s; }, {arg(ctx, reg::a1)});
}

void sceVu0Normalize(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<Vec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                    [](const Vec& s) {
                        const float n = std::sqrt(squaredLength4(s));
                        // Written as a negated test so that a NaN length also yields the zero
                        // vector. Otherwise (2, 2, 2, 2) has length 4 and becomes 0.5 in each
                        // lane, w included.
                        if (!(n > kMinLength)) return Vec{};
                        const float k = 1.0f / n;
                        return lanes([&](int j) { return s.v[j] * k; });
                    },
                    {arg(ctx, reg::a1)});
}

void sceVu0InnerProduct(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU64(ctx, 0);
    // There is no destination operand, so apply does not fit. Both result registers are cleared
    // first, so an unreadable source leaves 0.0 in f0 and 0 in v0.
    ctx->fpr[0] = 0;
    Vec x, y;
    if (!vu0::read(rdram, arg(ctx, reg::a0), x) || !vu0::read(rdram, arg(ctx, reg::a1), y)) return;
    const float r = ((x.v[0] * y.v[0] + x.v[1] * y.v[1]) + x.v[2] * y.v[2]) + x.v[3] * y.v[3];
    uint32_t bits;
    std::memcpy(&bits, &r, 4);
    ctx->fpr[0] = bits;
    // The float's bit pattern goes to v0 as well as f0; it is not converted to an integer.
    setReturnS32(ctx, static_cast<int32_t>(bits));
}

void sceVu0OuterProduct(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<Vec, Vec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                         [](const Vec& u, const Vec& v) {
                             // Lane 3 of both sources is ignored and the result's w is 0. The x
                             // axis crossed with the y axis gives (0, 0, 1, 0).
                             return Vec{{u.v[1] * v.v[2] - u.v[2] * v.v[1], u.v[2] * v.v[0] - u.v[0] * v.v[2],
                                         u.v[0] * v.v[1] - u.v[1] * v.v[0], 0.0f}};
                         },
                         {arg(ctx, reg::a1), arg(ctx, reg::a2)});
}

void sceVu0ecossin(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float t = fpr(ctx, 12);
    setReturnU64(ctx, 0);
    // The cosine comes first: an angle of 0 stores (1, 0, 0, 0). Nothing is read from guest
    // memory, so only the write can be refused.
    vu0::write(rdram, arg(ctx, reg::a0), Vec{{std::cos(t), std::sin(t), 0.0f, 0.0f}});
}

void sceVu0FTOI0Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<IntVec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                       [](const Vec& s) {
                           IntVec d;
                           // The fraction is dropped, not rounded: 2.75 gives 2 and -2.75 gives
                           // -2.
                           for (int j = 0; j < 4; ++j) d.v[j] = vu0::toInt(s.v[j]);
                           return d;
                       },
                       {arg(ctx, reg::a1)});
}

void sceVu0FTOI4Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<IntVec, Vec>(rdram, ctx, arg(ctx, reg::a0),
                       [](const Vec& s) {
                           IntVec d;
                           // Scaling before the truncation keeps four fraction bits: 1.5 becomes
                           // 24. It also narrows the range, since 134217728.0 times 16 no longer
                           // fits and gives INT_MIN.
                           for (int j = 0; j < 4; ++j) d.v[j] = vu0::toInt(s.v[j] * 16.0f);
                           return d;
                       },
                       {arg(ctx, reg::a1)});
}

namespace {
template <int Scale>  // 0: none, 4: 1/16, 12: 1/4096
void intToFloat(uint8_t* rdram, R5900Context* ctx) {
    constexpr float kScale = Scale == 0 ? 1.0f : Scale == 4 ? 0.0625f : 0.000244140625f;
    apply<Vec, IntVec>(rdram, ctx, arg(ctx, reg::a0),
                       [](const IntVec& s) {
                           return lanes([&](int j) {
                               // Integers beyond 24 significant bits are rounded here: 16777217
                               // becomes 16777216.0. The power-of-two scale that follows adds no
                               // further error, so 24 with Scale 4 is exactly 1.5.
                               const float f = static_cast<float>(s.v[j]);
                               return Scale == 0 ? f : f * kScale;
                           });
                       },
                       {arg(ctx, reg::a1)});
}
}  // namespace

void sceVu0ITOF0Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { intToFloat<0>(rdram, ctx); }
void sceVu0ITOF4Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { intToFloat<4>(rdram, ctx); }
void sceVu0ITOF12Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { intToFloat<12>(rdram, ctx); }

// Written byte by byte, each byte's address translated on its own; where a byte has no pointer
// the matrix is written again through the runtime's guest memory, and a failure is reported
// (the first eight times).
void sceVu0UnitMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The counter is shared by all calls in the process, so the limit of eight is not per address.
    static uint32_t reports = 0;
    setReturnU64(ctx, 0);
    Mat identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
    uint8_t bytes[64];
    std::memcpy(bytes, &identity, 64);
    const uint32_t base = arg(ctx, reg::a0);
    bool written = false;
    if (rdram != nullptr) {
        bool fallback = false;
        uint32_t k = 0;
        // The loop also ends where the address would pass 2^32. That leaves k below 64 without
        // setting fallback, so the call counts as failed and the runtime is not tried.
        for (; k < 64 && uint64_t{base} + k <= 0xFFFFFFFFull; ++k) {
            const GuestPointer p = guestPointer(rdram, base + k);
            if (!p) {
                fallback = true;
                break;
            }
            *p.host = bytes[k];
        }
        written = k == 64;
        if (fallback && runtime != nullptr) {
            try {
                // The second attempt starts again from byte 0, rewriting those the first loop had
                // stored. Unlike writeGuest, a failure here can leave part of the matrix in
                // memory.
                for (k = 0; k < 64 && uint64_t{base} + k <= 0xFFFFFFFFull; ++k) runtime->memory.write8(base + k, bytes[k]);
                written = k == 64;
            } catch (const std::exception&) {
                written = false;
            }
        }
    }
    if (!written && reports < 8) {
        ++reports;
        std::fprintf(stderr, "sceVu0UnitMatrix: failed to write matrix at 0x%x\n", base);
    }
}

void sceVu0CopyMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<Mat, Mat>(rdram, ctx, arg(ctx, reg::a0), [](const Mat& s) { return s; }, {arg(ctx, reg::a1)});
}

void sceVu0TransposeMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<Mat, Mat>(rdram, ctx, arg(ctx, reg::a0),
                    [](const Mat& s) {
                        Mat d;
                        for (int i = 0; i < 4; ++i)
                            for (int j = 0; j < 4; ++j) d.m[i][j] = s.m[j][i];
                        return d;
                    },
                    {arg(ctx, reg::a1)});
}

void sceVu0TransMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<Mat, Mat, Vec>(rdram, ctx, arg(ctx, reg::a0),
                         [](const Mat& s, const Vec& t) {
                             Mat d = s;
                             // Translation is added to row 3 only. The w of the vector is ignored
                             // and the matrix's own [3][3] is kept.
                             for (int j = 0; j < 3; ++j) d.m[3][j] = s.m[3][j] + t.v[j];
                             return d;
                         },
                         {arg(ctx, reg::a1), arg(ctx, reg::a2)});
}

void sceVu0InversMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<Mat, Mat>(rdram, ctx, arg(ctx, reg::a0),
                    [](const Mat& s) {
                        // This inverts only a rotation with a translation: the 3x3 part is
                        // transposed, which equals its inverse when its rows are unit length and
                        // perpendicular. A matrix with scale or shear gives something else.
                        Mat d{};
                        for (int i = 0; i < 3; ++i)
                            for (int j = 0; j < 3; ++j) d.m[i][j] = s.m[j][i];
                        const float* t = s.m[3];
                        for (int j = 0; j < 3; ++j)
                            d.m[3][j] = vu0::negate((t[0] * s.m[j][0] + t[1] * s.m[j][1]) + t[2] * s.m[j][2]);
                        d.m[3][3] = s.m[3][3];
                        return d;
                    },
                    {arg(ctx, reg::a1)});
}

void sceVu0MulMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The matrix at a1 is the left factor, so a vector put through the result meets a1's transform
    // first, then a2's.
    apply<Mat, Mat, Mat>(rdram, ctx, arg(ctx, reg::a0), product, {arg(ctx, reg::a1), arg(ctx, reg::a2)});
}

void sceVu0ApplyMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<Vec, Mat, Vec>(rdram, ctx, arg(ctx, reg::a0),
                         [](const Mat& m, const Vec& v) {
                             return lanes([&](int j) {
                                 // The sum starts from the first product, not from +0.0 as in
                                 // matrixProduct, so a lane whose products are all -0.0 stays -0.0
                                 // here.
                                 return ((m.m[0][j] * v.v[0] + m.m[1][j] * v.v[1]) + m.m[2][j] * v.v[2]) +
                                        m.m[3][j] * v.v[3];
                             });
                         },
                         {arg(ctx, reg::a1), arg(ctx, reg::a2)});
}

void sceVu0RotMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    apply<Mat, Mat, Vec>(rdram, ctx, arg(ctx, reg::a0),
                         [](const Mat& m, const Vec& r) {
                             // The angles are applied in the order z, y, x after m. Rotations do
                             // not commute, and regrouping the products would also change the
                             // rounding.
                             return product(product(product(m, rotationZ(r.v[2])), rotationY(r.v[1])),
                                            rotationX(r.v[0]));
                         },
                         {arg(ctx, reg::a1), arg(ctx, reg::a2)});
}

void sceVu0RotMatrixX(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { rotateBy<rotationX>(rdram, ctx); }
void sceVu0RotMatrixY(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { rotateBy<rotationY>(rdram, ctx); }
void sceVu0RotMatrixZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { rotateBy<rotationZ>(rdram, ctx); }

}  // namespace ps2_stubs
