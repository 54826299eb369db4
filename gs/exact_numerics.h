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
inline int32_t gsFloorToInt(float v) { return gsTruncToInt(std::floor(v)); }
inline int32_t gsCeilToInt(float v) { return gsTruncToInt(std::ceil(v)); }
// Rounding to nearest, halves away from zero.
inline int32_t gsRoundToInt(float v) { return gsTruncToInt(std::round(v)); }

// A non-negative depth value truncated to u32 (z is exact in f64); out of range saturates.
inline uint32_t gsDepthToU32(double z) {
    if (!(z >= 0.0)) return 0;
    if (z >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(z);
}

inline int32_t gsClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline uint8_t gsClamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
