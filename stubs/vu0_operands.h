// Operands of the VU0 maths library's handlers: vectors of four floats and 4x4 matrices in guest
// memory, read and written inside guest memory, and the matrix product the library shares.
#pragma once

#include <cstdint>
#include <cstring>

#include "stubs/stub_convention.h"

namespace ps2_stubs::vu0 {

struct Vec {
    float v[4];
};
struct IntVec {
    int32_t v[4];
};
struct Mat {
    float m[4][4];
};

// Copies size bytes between guest memory and a host block. An operand that fits in its window is
// one copy at its first byte's pointer; one that runs past a window end continues byte by byte,
// each address translated on its own, so nothing outside guest memory is touched. False, with
// nothing of the operand written, when a byte has no pointer or the range passes 2^32.
bool readGuest(uint8_t* rdram, uint32_t address, void* out, uint32_t size);
bool writeGuest(uint8_t* rdram, uint32_t address, const void* in, uint32_t size);

template <typename T>
bool read(uint8_t* rdram, uint32_t address, T& out) {
    return readGuest(rdram, address, &out, sizeof out);
}
template <typename T>
bool write(uint8_t* rdram, uint32_t address, const T& in) {
    return writeGuest(rdram, address, &in, sizeof in);
}

// out = a * b, row vector on the left: out is cleared to +0.0 first and each element summed
// from the left, so a leading -0.0 product comes out +0.0. out must not alias a or b.
void matrixProduct(const Mat& a, const Mat& b, Mat& out);

inline float fpr(const R5900Context* ctx, int r) {
    float v;
    std::memcpy(&v, &ctx->fpr[r], 4);
    return v;
}
inline float negate(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    bits ^= 0x80000000u;
    std::memcpy(&v, &bits, 4);
    return v;
}
// 1/x when x is not zero (a NaN counts as not zero), else +0.0.
inline float reciprocalOrZero(float x) { return x != 0.0f ? 1.0f / x : 0.0f; }
// Truncation toward zero; NaN and out-of-range lanes give INT_MIN.
int32_t toInt(float v);

}  // namespace ps2_stubs::vu0
