// Small helpers shared by the VU interpreter's files (the reference loop and the exact one):
// float bit patterns, the operand clamp, the flag code of an exact value, 16-bit sign
// extension, saturating float-to-int conversion, the VU's SSE mode and the lowest free slot of
// a pending-write queue.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace vu_detail {

inline uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

inline float fromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

// An operand as the VU reads it: infinities and NaNs become the largest float of their sign,
// denormals become zero of their sign.
inline float clampOperand(float v) {
    const uint32_t b = bitsOf(v), exp = b & 0x7F800000u;
    if (exp == 0x7F800000u) return fromBits((b & 0x80000000u) | 0x7F7FFFFFu);
    if (exp == 0) return fromBits(b & 0x80000000u);
    return v;
}

// Flag code (Z 1, S 2, U 4, O 8) of an exact value, and the lane value it stands for.
inline uint32_t classifyWide(long double v, float* lane) {
    uint32_t code = std::signbit(v) ? 2u : 0u;
    const uint32_t sign = std::signbit(v) ? 0x80000000u : 0u;
    const long double mag = std::fabs(v);
    if (v == 0.0L) {
        code |= 1u;
        if (lane) *lane = fromBits(sign);
    } else if (mag > static_cast<long double>(FLT_MAX)) {
        code |= 8u;
        if (lane) *lane = fromBits(sign | 0x7F7FFFFFu);
    } else if (mag < static_cast<long double>(FLT_MIN)) {
        code |= 5u;
        if (lane) *lane = fromBits(sign);
    }
    return code;
}

// The MAC flag bits of the lanes in mask (lane x in the highest bit of each group: Z in bits
// 0-3, S 4-7, U 8-11, O 12-15) from their flag codes; status gets the codes ORed together.
inline uint32_t macFlagsOf(const uint32_t codes[4], uint32_t mask, uint32_t& status) {
    uint32_t mac = 0;
    for (int l = 0; l < 4; ++l) {
        if (!(mask & (8u >> l))) continue;
        const uint32_t pos = 3 - l, c = codes[l];
        if (c & 1) mac |= 1u << pos;
        if (c & 2) mac |= 1u << (pos + 4);
        if (c & 4) mac |= 1u << (pos + 8);
        if (c & 8) mac |= 1u << (pos + 12);
        status |= c;
    }
    return mac;
}

inline int32_t saturatingToInt(double v) {
    if (v >= 2147483647.0) return 0x7FFFFFFF;
    if (v <= -2147483648.0) return static_cast<int32_t>(0x80000000u);
    return static_cast<int32_t>(v);
}

// The interpreter computes in single precision as the console's VU does: rounded toward zero,
// and with no denormals (flushed to zero, read as zero), all exceptions masked: the same SSE
// mode as the fast engine, whatever mode the calling thread runs in; that mode comes back
// afterwards. The x87 unit keeps the caller's rounding, so the extended-precision flag
// recomputation rounds its one sum to nearest.
class VuFloatMode {
public:
    VuFloatMode() : saved_(_mm_getcsr()) { _mm_setcsr(0xFFC0u); }
    ~VuFloatMode() { _mm_setcsr(saved_); }
    VuFloatMode(const VuFloatMode&) = delete;
    VuFloatMode& operator=(const VuFloatMode&) = delete;

private:
    unsigned saved_;
};

// The lowest slot whose valid byte is not 1, or null when all are taken.
template <typename Slot, size_t N>
Slot* freeSlot(Slot (&queue)[N]) {
    for (Slot& s : queue)
        if (s.valid != 1) return &s;
    return nullptr;
}

// Lower words whose VI result keeps the slot's whole 32 bits: FMAND and FMOR (a zero-extended
// 16-bit value) and IAND/IOR (the two slots combined as they are), as the fast engine keeps them.
inline bool lowerKeepsWholeVi(uint32_t lower) {
    const uint32_t op = lower >> 25;
    if (op == 0x1A || op == 0x1B) return true;
    return op == 0x40 && ((lower & 63) == 0x34 || (lower & 63) == 0x35);
}

}  // namespace vu_detail
