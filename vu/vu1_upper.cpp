// The exact interpreter's upper (FMAC) executor: vector arithmetic on clamped operands in
// single precision, results with exact flags, MAX/MINI, conversions, ABS and CLIP.
#include <cstring>

#include "vu/vu_fmac_form.h"
#include "vu/vu_detail.h"
#include "vu/vu_unit.h"

namespace {

using vu_detail::bitsOf;
using vu_detail::fromBits;


using vu_detail::saturatingToInt;

}  // namespace

// Decodes the upper word, clamps the operands and computes all four lanes into a local array, so a
// destination that is also a source is never read half written. Conversions, ABS, MAX and MINI are
// then masked straight into a register and set no flags, and CLIP queues its judgement. Arithmetic
// kinds leave through writeAccResult or writeFmacResult, which correct the lanes and queue the
// flags. The word is stored in currentUpper first because that flag recomputation reads its
// register numbers from there.
void vu1ExecuteUpper(VuUnit& u, uint32_t w) {
    u.currentUpper = w;
    const FmacForm f = u.upperForm();
    if (f.kind == FmacKind::Reserved) return u.reportFault(true, w);
    if (f.kind == FmacKind::Nop) return;
    // In dest, bit 8 is lane 0 and bit 1 is lane 3, so dest 0xA writes lanes 0 and 2.
    const uint32_t dest = (w >> 21) & 15, ft = (w >> 16) & 31, fs = (w >> 11) & 31, fd = (w >> 6) & 31;
    float FS[4], FT[4], ACC[4], res[4];
    for (int l = 0; l < 4; ++l) {
        FS[l] = VuUnit::clampOperand(u.vf[fs][l]);
        FT[l] = VuUnit::clampOperand(u.vf[ft][l]);
        ACC[l] = VuUnit::clampOperand(u.acc[l]);
    }
    const float Q = VuUnit::clampOperand(u.q), I = VuUnit::clampOperand(u.i);
    auto second = [&](int l) {
        switch (f.source) {
            case FmacSource::Broadcast: return FT[f.bc];
            case FmacSource::Q: return Q;
            case FmacSource::I: return I;
            default: return FT[l];
        }
    };
    switch (f.kind) {
        case FmacKind::Itof: {
            static const float kScale[4] = {1.0f, 1.0f / 16, 1.0f / 4096, 1.0f / 32768};
            // Reads the raw register, since a small integer looks like a denormal and the clamp
            // would turn it into zero. With scale index 1, integer 40 becomes 2.5.
            for (int l = 0; l < 4; ++l)
                res[l] = static_cast<float>(static_cast<int32_t>(bitsOf(u.vf[fs][l]))) * kScale[f.bc];
            // The result goes to ft: in this table the fd bits are part of the operation code.
            return VuUnit::writeMasked(u.vf[ft], res, dest);
        }
        case FmacKind::Ftoi: {
            static const double kScale[4] = {1.0, 16.0, 4096.0, 32768.0};
            for (int l = 0; l < 4; ++l)
                res[l] = fromBits(static_cast<uint32_t>(saturatingToInt(static_cast<double>(FS[l]) * kScale[f.bc])));
            return VuUnit::writeMasked(u.vf[ft], res, dest);
        }
        case FmacKind::Abs:
            for (int l = 0; l < 4; ++l) res[l] = fromBits(bitsOf(FS[l]) & 0x7FFFFFFFu);
            return VuUnit::writeMasked(u.vf[ft], res, dest);
        case FmacKind::Clip: {
            // Compares bit patterns as signed integers, which orders non-negative floats by value.
            // The limit is lane 3 of ft without its sign; a zero or denormal limit becomes the
            // largest denormal pattern, so denormals in fs count as zero.
            const uint32_t wBits = bitsOf(u.vf[ft][3]);
            const int32_t limit = (wBits & 0x7F800000u) ? static_cast<int32_t>(wBits & 0x7FFFFFFFu) : 0x7FFFFF;
            uint32_t judgement = 0;
            for (int l = 0; l < 3; ++l) {
                const uint32_t b = bitsOf(u.vf[fs][l]);
                if (static_cast<int32_t>(b) > limit) judgement |= 1u << (2 * l);
                // Flipping the sign tests the negative side. With limit 1.0 (0x3F800000), x = -2.0
                // flips to 0x40000000, which is greater, so bit 1 is set; y uses bits 2 and 3, z
                // bits 4 and 5.
                if (static_cast<int32_t>(b ^ 0x80000000u) > limit) judgement |= 2u << (2 * l);
            }
            return u.pushClip(judgement);
        }
        case FmacKind::Max:
        case FmacKind::Mini:
            for (int l = 0; l < 4; ++l) {
                const float a = FS[l], b = second(l);
                res[l] = f.kind == FmacKind::Max ? (a > b ? a : b) : (a < b ? a : b);
            }
            return VuUnit::writeMasked(u.vf[fd], res, dest);
        case FmacKind::Opmsub:
        case FmacKind::Opmula: {
            // Lane pairs of a cross product: lane 0 multiplies FS[1] by FT[2], so (1,2,3) and
            // (4,5,6) give 12 there.
            static const int kA[3] = {1, 2, 0}, kB[3] = {2, 0, 1};
            for (int l = 0; l < 3; ++l) {
                const float prod = FS[kA[l]] * FT[kB[l]];
                res[l] = f.kind == FmacKind::Opmsub ? ACC[l] - prod : prod;
            }
            res[3] = 0.0f;
            break;
        }
        default:
            for (int l = 0; l < 4; ++l) {
                const float a = FS[l], b = second(l);
                switch (f.kind) {
                    case FmacKind::Add: res[l] = a + b; break;
                    case FmacKind::Sub: res[l] = a - b; break;
                    case FmacKind::Mul: res[l] = a * b; break;
                    // The product is rounded to single precision before the sum, so there are two
                    // roundings here where the flag recomputation has one.
                    case FmacKind::Madd: { const float prod = a * b; res[l] = ACC[l] + prod; break; }
                    case FmacKind::Msub: { const float prod = a * b; res[l] = ACC[l] - prod; break; }
                    default: break;
                }
            }
            break;
    }
    if (f.toAcc) u.writeAccResult(res, dest);
    else u.writeFmacResult(fd, res, dest);
}
