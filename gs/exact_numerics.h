// Exact numerics shared by every drawing path: float-to-int conversions that give INT_MIN for
// NaN and out-of-range values as the x86 conversion does (a bare cast would be undefined),
// floor/ceil to i32, saturating clamps. Built without FMA contraction and without fast-math:
// one reordered or fused operation changes pixels.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

inline constexpr int32_t kGsIntIndefinite = INT_MIN;

// Truncation toward zero; NaN and values outside i32 give INT_MIN.
inline int32_t gsTruncToInt(float v) {
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) return kGsIntIndefinite;
    return static_cast<int32_t>(v);
}
inline int32_t gsTruncToInt(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return kGsIntIndefinite;
    return static_cast<int32_t>(v);
}
// Below 2^23 in magnitude the truncation, one less where it lies above (floor) or one more where
// it lies below (ceil); beyond, every float is whole and NaN gives INT_MIN, as for the truncation.
inline int32_t gsFloorToInt(float v) {
    if (!(v > -8388608.0f && v < 8388608.0f)) return gsTruncToInt(v);
    const int32_t t = static_cast<int32_t>(v);
    return t - (static_cast<float>(t) > v ? 1 : 0);
}
inline int32_t gsCeilToInt(float v) {
    if (!(v > -8388608.0f && v < 8388608.0f)) return gsTruncToInt(v);
    const int32_t t = static_cast<int32_t>(v);
    return t + (static_cast<float>(t) < v ? 1 : 0);
}
// Rounding to nearest, halves away from zero.
inline int32_t gsRoundToInt(float v) { return gsTruncToInt(std::round(v)); }

// f64 truncated toward zero to i64 (INT64_MIN for NaN and out of range, as the x86 conversion),
// then its low 32 bits: the depth every drawing path stores and compares (a Z of 2^32, which
// PACKED XYZ2 gives for 0xFFFFFF80 and up, is 0 on every path).
inline uint32_t gsDepthLow32(double z) {
    if (!(z > -9223372036854775808.0 && z < 9223372036854775808.0)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(z)));
}

// Unsigned 16-bit lane arithmetic of the bilinear filter: a weight is kept as an int (0 to 256,
// or INT_MIN from a NaN coordinate) and enters the blend as its low 16 bits, 256 - w likewise.
inline uint16_t gsWeight16(int32_t w) { return static_cast<uint16_t>(static_cast<uint32_t>(w)); }
inline uint16_t gsMul16(uint32_t a, uint16_t b) { return static_cast<uint16_t>(a * b); }

inline int32_t gsClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline uint8_t gsClamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
