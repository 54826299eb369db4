// The exact single-precision routines: conditioning of the operands into doubles, the double
// operation, and the result step back to a console pattern.
#include "recomp/fpu_exact.h"

#include <cmath>

namespace {

// The console's value of a pattern as a double: exponent 255 is finite ((1 + f) * 2^128, built
// from the same pattern with exponent 254 and doubled), exponent 0 is a zero of its sign.
double conditionOperand(uint32_t x) {
    uint32_t e = x & 0x7F800000u;
    if (e == 0x7F800000u) return 2.0 * static_cast<double>(fpuFromBits(x - 0x00800000u));
    if (e == 0) return (x & 0x80000000u) ? -0.0 : 0.0;
    return static_cast<double>(fpuFromBits(x));
}

// The result step: saturate at 2^129, flush below 2^-126 (tested before rounding), round to
// single below 2^128, and from 2^128 to 2^129 store the exponent-255 pattern of the value.
uint32_t narrowResult(double r) {
    uint32_t s = std::signbit(r) ? 0x80000000u : 0u;
    double m = std::fabs(r);
    if (m >= 0x1p129) return s | 0x7FFFFFFFu;
    if (m < 0x1p-126) return s;
    if (m < 0x1p128) return fpuBits(static_cast<float>(r));  // may round up to s | 0x7F800000
    uint32_t h = fpuBits(static_cast<float>(r * 0.5));
    if ((h & 0x7F800000u) == 0x7F800000u) return s | 0x7FFFFFFFu;
    return h + 0x00800000u;
}

bool noneSpecial(uint32_t a, uint32_t b, uint32_t h) {
    return !fpuIsSpecial(a) && !fpuIsSpecial(b) && !fpuIsSpecial(h);
}

}  // namespace

float fpuAdd(float a, float b) {
    float h = a + b;
    uint32_t ab = fpuBits(a), bb = fpuBits(b);
    if (noneSpecial(ab, bb, fpuBits(h))) return h;
    return fpuFromBits(narrowResult(conditionOperand(ab) + conditionOperand(bb)));
}

float fpuSub(float a, float b) {
    float h = a - b;
    uint32_t ab = fpuBits(a), bb = fpuBits(b);
    if (noneSpecial(ab, bb, fpuBits(h))) return h;
    return fpuFromBits(narrowResult(conditionOperand(ab) - conditionOperand(bb)));
}

float fpuMul(float a, float b) {
    float h = a * b;
    uint32_t ab = fpuBits(a), bb = fpuBits(b);
    if (noneSpecial(ab, bb, fpuBits(h))) return h;
    return fpuFromBits(narrowResult(conditionOperand(ab) * conditionOperand(bb)));
}

float fpuDiv(float a, float b) {
    uint32_t ab = fpuBits(a), bb = fpuBits(b);
    if ((bb & 0x7F800000u) == 0) return fpuFromBits(((ab ^ bb) & 0x80000000u) | 0x7FFFFFFFu);
    float h = a / b;
    if (noneSpecial(ab, bb, fpuBits(h))) return h;
    return fpuFromBits(narrowResult(conditionOperand(ab) / conditionOperand(bb)));
}

float fpuSqrt(float a) {
    uint32_t ab = fpuBits(a);
    if ((ab & 0x7F800000u) == 0) return 0.0f;
    return fpuFromBits(narrowResult(std::sqrt(std::fabs(conditionOperand(ab)))));
}
