// The exact interpreter's upper executors out of line: the four-lane kinds with their scalar
// fall-back, the table a pair's upperExec indexes and its numbering, and the scalar path, which
// does every upper operation and gives the exact flags, recomputing wide the lanes whose rounded
// result does not decide them.
#include "vu/vu1_exact_fmac.h"

#include <cmath>
#include <cstring>

#include "vu/vu_detail.h"

namespace vu_exact_detail {

using vu_detail::classifyWide;
using vu_detail::clampOperand;
using vu_detail::fromBits;
using vu_detail::saturatingToInt;

namespace {

// A single-rounded result (toward zero, no denormals) that is normal and below the largest
// float has an exact value of the same sign in the normal range: its code is its sign alone.
inline bool plainSingle(float r) {
    // The sign is masked off first. Zero is refused, since it may be an exact zero or an
    // underflow, and so is 0x7F7FFFFF, since rounding toward zero turns an overflow into the
    // largest float.
    const uint32_t b = bitsOf(r) & 0x7FFFFFFFu;
    return b >= 0x00800000u && b < 0x7F7FFFFFu;
}
// acc ± p, p itself rounded: when the sum is well inside the normal range and not much smaller
// than the product, the product's rounding error (below 2^-23 of it) cannot change the sign or
// the range of the exact value.
inline bool plainAccumulated(float r, float p) {
    // Compares biased exponents. With a sum of 1.0 (127) a product of 2^20 (147) passes, as 127 +
    // 20 reaches 147; a product of 2^21 (148) means heavy cancellation and is refused.
    const uint32_t er = (bitsOf(r) >> 23) & 0xFF, ep = (bitsOf(p) >> 23) & 0xFF;
    return er >= 27 && er <= 253 && er + 20 >= ep && (bitsOf(p) & 0x7FFFFFFFu) < 0x7F7FFFFFu;
}

// Takes the operands from the pair and stores the vector result in res, which stays untouched when
// a lane is refused.
template <FmacKind Kind, FmacSource Source, int Flags, bool Full = false>
inline bool arithmetic4(VuUnit& u, Pipe& pipe, const VuExactPair& p, float res[4]) {
    __m128 v;
    if (!arithmetic4<Kind, Source, Flags, Full>(u, pipe, p.fs, p.ft, p.form.bc, p.dest, v)) return false;
    _mm_storeu_ps(res, v);
    return true;
}

// An upper half of the four-lane kinds: on four lanes when the rounded results decide the
// flags, else on the scalar path.
template <FmacKind Kind, FmacSource Source, bool Fold = false>
bool upperFour(VuUnit& u, Pipe& pipe, const VuExactPair& p, float res[4]) {
    // A refusal comes before any flag is written, so the scalar path can redo the whole operation
    // without counting flags twice. That path queues its flags even when Fold is set.
    if (arithmetic4<Kind, Source, Fold ? kFlagsFolded : kFlagsQueued>(u, pipe, p, res)) return true;
    return executeUpperScalar(u, pipe, p, res);
}
// Returning false tells the caller that res holds nothing to write.
bool upperNone(VuUnit&, Pipe&, const VuExactPair&, float*) { return false; }

}  // namespace

// The order is a contract with upperHandler: 0 is none, 1-20 are five kinds of four sources each,
// 21 is the scalar path, 22-25 FTOI and 26-29 ITOF. Within a kind the sources follow their
// FmacSource values.
const UpperHandler kUpperHandlers[] = {
    upperNone,
    upperFour<FmacKind::Add, FmacSource::Broadcast>, upperFour<FmacKind::Add, FmacSource::Q>,
    upperFour<FmacKind::Add, FmacSource::I>, upperFour<FmacKind::Add, FmacSource::Vector>,
    upperFour<FmacKind::Sub, FmacSource::Broadcast>, upperFour<FmacKind::Sub, FmacSource::Q>,
    upperFour<FmacKind::Sub, FmacSource::I>, upperFour<FmacKind::Sub, FmacSource::Vector>,
    upperFour<FmacKind::Mul, FmacSource::Broadcast>, upperFour<FmacKind::Mul, FmacSource::Q>,
    upperFour<FmacKind::Mul, FmacSource::I>, upperFour<FmacKind::Mul, FmacSource::Vector>,
    upperFour<FmacKind::Madd, FmacSource::Broadcast>, upperFour<FmacKind::Madd, FmacSource::Q>,
    upperFour<FmacKind::Madd, FmacSource::I>, upperFour<FmacKind::Madd, FmacSource::Vector>,
    upperFour<FmacKind::Msub, FmacSource::Broadcast>, upperFour<FmacKind::Msub, FmacSource::Q>,
    upperFour<FmacKind::Msub, FmacSource::I>, upperFour<FmacKind::Msub, FmacSource::Vector>,
    executeUpperScalar,
    upperFtoi<0>, upperFtoi<1>, upperFtoi<2>, upperFtoi<3>,
    upperItof<0>, upperItof<1>, upperItof<2>, upperItof<3>};

// The four-lane kinds write the flags at once; the others are those of kUpperHandlers.
const UpperHandler kUpperFoldHandlers[] = {
    upperNone,
    upperFour<FmacKind::Add, FmacSource::Broadcast, true>, upperFour<FmacKind::Add, FmacSource::Q, true>,
    upperFour<FmacKind::Add, FmacSource::I, true>, upperFour<FmacKind::Add, FmacSource::Vector, true>,
    upperFour<FmacKind::Sub, FmacSource::Broadcast, true>, upperFour<FmacKind::Sub, FmacSource::Q, true>,
    upperFour<FmacKind::Sub, FmacSource::I, true>, upperFour<FmacKind::Sub, FmacSource::Vector, true>,
    upperFour<FmacKind::Mul, FmacSource::Broadcast, true>, upperFour<FmacKind::Mul, FmacSource::Q, true>,
    upperFour<FmacKind::Mul, FmacSource::I, true>, upperFour<FmacKind::Mul, FmacSource::Vector, true>,
    upperFour<FmacKind::Madd, FmacSource::Broadcast, true>, upperFour<FmacKind::Madd, FmacSource::Q, true>,
    upperFour<FmacKind::Madd, FmacSource::I, true>, upperFour<FmacKind::Madd, FmacSource::Vector, true>,
    upperFour<FmacKind::Msub, FmacSource::Broadcast, true>, upperFour<FmacKind::Msub, FmacSource::Q, true>,
    upperFour<FmacKind::Msub, FmacSource::I, true>, upperFour<FmacKind::Msub, FmacSource::Vector, true>,
    executeUpperScalar,
    upperFtoi<0>, upperFtoi<1>, upperFtoi<2>, upperFtoi<3>,
    upperItof<0>, upperItof<1>, upperItof<2>, upperItof<3>};
// One upperExec number indexes both tables. This checks only their length; the order must be kept
// equal by hand.
static_assert(sizeof(kUpperFoldHandlers) == sizeof(kUpperHandlers));

uint8_t upperHandler(const VuExactPair& p) {
    const int source = static_cast<int>(p.form.source);
    switch (p.form.kind) {
        case FmacKind::Nop: return 0;
        case FmacKind::Add: return static_cast<uint8_t>(1 + source);
        case FmacKind::Sub: return static_cast<uint8_t>(5 + source);
        case FmacKind::Mul: return static_cast<uint8_t>(9 + source);
        case FmacKind::Madd: return static_cast<uint8_t>(13 + source);
        case FmacKind::Msub: return static_cast<uint8_t>(17 + source);
        // For the conversions bc selects the scale instead of a lane: bc 1 gives 23, upperFtoi<1>,
        // which multiplies by 16.
        case FmacKind::Ftoi: return static_cast<uint8_t>(22 + (p.form.bc & 3));
        case FmacKind::Itof: return static_cast<uint8_t>(26 + (p.form.bc & 3));
        // Abs, Clip, Max, Mini, Opmula, Opmsub and Reserved share the scalar path, which tells
        // them apart again by kind.
        default: return 21;
    }
}

// Conversions, Abs, Max and Mini return early without touching flags, and Clip queues only its
// own; the arithmetic kinds go on to the MAC and STATUS work at the end. Lanes outside dest are
// computed too but add nothing to the flags.
__attribute__((noinline)) bool executeUpperScalar(VuUnit& u, Pipe& pipe, const VuExactPair& p, float res[4]) {
    const FmacForm& f = p.form;
    if (f.kind == FmacKind::Nop || f.kind == FmacKind::Reserved) return false;
    const float* vs = u.vf[p.fs];
    const float* vt = u.vf[p.ft];
    float FS[4], FT[4];
    // The raw vs and vt stay in use beside the clamped copies: Itof reads integers and Clip
    // compares bit patterns, which the clamp would change.
    for (int l = 0; l < 4; ++l) FS[l] = clampOperand(vs[l]), FT[l] = clampOperand(vt[l]);
    switch (f.kind) {
        case FmacKind::Itof: {
            // The scales are powers of two, indexed by bc: the integer 24 with bc 1 gives 24 / 16
            // = 1.5.
            static const float kScale[4] = {1.0f, 1.0f / 16, 1.0f / 4096, 1.0f / 32768};
            for (int l = 0; l < 4; ++l)
                res[l] = static_cast<float>(static_cast<int32_t>(bitsOf(vs[l]))) * kScale[f.bc];
            return true;
        }
        case FmacKind::Ftoi: {
            // In double the scaled value is exact, so the conversion sees the true product: 1.5
            // with bc 1 gives 24. The integer's bits are then carried in a float lane.
            static const double kScale[4] = {1.0, 16.0, 4096.0, 32768.0};
            for (int l = 0; l < 4; ++l)
                res[l] = fromBits(static_cast<uint32_t>(saturatingToInt(static_cast<double>(FS[l]) * kScale[f.bc])));
            return true;
        }
        case FmacKind::Abs:
            // Works on the clamped operand, so a NaN pattern becomes the largest float and a
            // denormal becomes +0.
            for (int l = 0; l < 4; ++l) res[l] = fromBits(bitsOf(FS[l]) & 0x7FFFFFFFu);
            return true;
        case FmacKind::Clip: {
            const uint32_t wBits = bitsOf(vt[3]);
            // Float magnitudes order like their bits taken as integers. A w with exponent 0 gives
            // the limit 0x7FFFFF, the largest denormal, so that no denormal lane counts as beyond
            // it.
            const int32_t limit = (wBits & 0x7F800000u) ? static_cast<int32_t>(wBits & 0x7FFFFFFFu) : 0x7FFFFF;
            uint32_t judgement = 0;
            for (int l = 0; l < 3; ++l) {
                const uint32_t b = bitsOf(vs[l]);
                // A negative lane is a negative integer and fails this test; flipping the sign
                // below tests the other side. With w = 1.0, x = 2.0 sets bit 0 and y = -2.0 sets
                // bit 3, a judgement of 9.
                if (static_cast<int32_t>(b) > limit) judgement |= 1u << (2 * l);
                if (static_cast<int32_t>(b ^ 0x80000000u) > limit) judgement |= 2u << (2 * l);
            }
            // The newest judgement enters at the bottom and the 24 bits keep the last four: 0x9
            // followed by 1 gives 0x241.
            u.pendingClip = ((u.pendingClip << 6) & 0xFFFFC0u) | (judgement & 63u);
            VuPendingFlags s{};
            s.clip = u.pendingClip;
            s.writeClip = 1;
            pushFlags(u, pipe, s, true, vu_fault::kFlagQueueClip);
            // No register is written; the judgement leaves through the flag queue alone.
            return false;
        }
        default: break;
    }
    float B[4];
    switch (f.source) {
        case FmacSource::Broadcast: B[0] = B[1] = B[2] = B[3] = FT[f.bc]; break;
        case FmacSource::Q: B[0] = B[1] = B[2] = B[3] = clampOperand(u.q); break;
        case FmacSource::I: B[0] = B[1] = B[2] = B[3] = clampOperand(u.i); break;
        default: std::memcpy(B, FT, 16); break;
    }
    if (f.kind == FmacKind::Max || f.kind == FmacKind::Mini) {
        for (int l = 0; l < 4; ++l) {
            const float a = FS[l], b = B[l];
            // Equal operands, +0 against -0 included, give the lane of B.
            res[l] = f.kind == FmacKind::Max ? (a > b ? a : b) : (a < b ? a : b);
        }
        return true;
    }
    // The rounded product is kept apart from the sum because the accumulating kinds test it again
    // for the plain check and for the product flags.
    float ACC[4], prod[4] = {0, 0, 0, 0};
    for (int l = 0; l < 4; ++l) ACC[l] = clampOperand(u.acc[l]);
    bool accumulated = false;
    switch (f.kind) {
        case FmacKind::Add: for (int l = 0; l < 4; ++l) res[l] = FS[l] + B[l]; break;
        case FmacKind::Sub: for (int l = 0; l < 4; ++l) res[l] = FS[l] - B[l]; break;
        case FmacKind::Mul: for (int l = 0; l < 4; ++l) res[l] = FS[l] * B[l]; break;
        case FmacKind::Madd:
            for (int l = 0; l < 4; ++l) prod[l] = FS[l] * B[l], res[l] = ACC[l] + prod[l];
            accumulated = true;
            break;
        case FmacKind::Msub:
            for (int l = 0; l < 4; ++l) prod[l] = FS[l] * B[l], res[l] = ACC[l] - prod[l];
            accumulated = true;
            break;
        case FmacKind::Opmsub:
        case FmacKind::Opmula: {
            // The lanes of a cross product: x takes fs.y * ft.z, y takes fs.z * ft.x, z takes fs.x
            // * ft.y. FT is read directly, so B plays no part.
            static const int kA[3] = {1, 2, 0}, kB[3] = {2, 0, 1};
            for (int l = 0; l < 3; ++l) {
                prod[l] = FS[kA[l]] * FT[kB[l]];
                res[l] = f.kind == FmacKind::Opmsub ? ACC[l] - prod[l] : prod[l];
            }
            res[3] = 0.0f;
            // For Opmula the result is the product itself, so the single-rounding test applies to
            // it.
            accumulated = f.kind == FmacKind::Opmsub;
            break;
        }
        default: return false;
    }
    const uint32_t mask = p.dest;
    // With an empty dest no flag entry is pushed, but the half still reports a result.
    if (mask == 0) return true;
    // Exact flags: from the rounded result where it decides them, else recomputed wide.
    uint32_t codes[4] = {0, 0, 0, 0};
    bool slow = false;
    for (int l = 0; l < 4; ++l) {
        // Dest bits run from x at 8 to w at 1, so 8 >> l is the bit of lane l.
        if (!(mask & (8u >> l))) continue;
        // Lane 3 of Opmsub holds only the 0.0 put there above, which decides nothing, so it goes
        // to the wide path.
        const bool plain = f.kind == FmacKind::Opmsub && l == 3
                               ? false
                               : (accumulated ? plainAccumulated(res[l], prod[l]) : plainSingle(res[l]));
        // Code 2 marks a negative lane and 0 a positive one; other bits come only from
        // classifyWide.
        if (plain) codes[l] = (bitsOf(res[l]) >> 31) ? 2u : 0u;
        else slow = true;
    }
    if (slow) {
        u.currentUpper = p.upperWord;
        for (int l = 0; l < 4; ++l) {
            if (!(mask & (8u >> l))) continue;
            const bool plain = f.kind == FmacKind::Opmsub && l == 3
                                   ? false
                                   : (accumulated ? plainAccumulated(res[l], prod[l]) : plainSingle(res[l]));
            if (plain) continue;
            long double wide;
            u.wideLane(f, l, wide);
            float replaced = res[l];
            codes[l] = classifyWide(wide, &replaced);
            // 0xD leaves out the sign bit. If another bit is set, the lane takes the value
            // classifyWide put in replaced; a sign alone keeps the rounded result.
            if ((codes[l] & 0xDu) != 0) {
                res[l] = replaced;
            } else {
                // The wide value is in range here, so an infinite, NaN or denormal pattern can
                // only come from the narrow computation and is rounded again from the wide value.
                const uint32_t exp = bitsOf(res[l]) & 0x7F800000u;
                if (exp == 0x7F800000u || (exp == 0 && (bitsOf(res[l]) & 0x7FFFFFu) != 0))
                    res[l] = static_cast<float>(wide);
            }
        }
    }
    // One code for the products of all dest lanes together, kept apart from the per-lane codes of
    // the sum. Opmula and the plain kinds leave it 0.
    uint32_t product = 0;
    if (f.kind == FmacKind::Madd || f.kind == FmacKind::Msub || f.kind == FmacKind::Opmsub) {
        for (int l = 0; l < 4; ++l) {
            if (!(mask & (8u >> l))) continue;
            // prod[3] is never computed for Opmsub, so lane w must take the wide product below.
            if (l < 3 || f.kind != FmacKind::Opmsub) {
                if (plainSingle(prod[l])) {
                    product |= (bitsOf(prod[l]) >> 31) ? 2u : 0u;
                    continue;
                }
            }
            long double wp;
            if (f.kind == FmacKind::Opmsub) {
                static const int kA[4] = {1, 2, 0, 3}, kB[4] = {2, 0, 1, 3};
                wp = static_cast<long double>(FS[kA[l]]) * static_cast<long double>(FT[kB[l]]);
            } else {
                // Two 24-bit significands give at most 48 bits, so this product is exact. Only its
                // code is wanted, hence the null replacement.
                wp = static_cast<long double>(FS[l]) * static_cast<long double>(B[l]);
            }
            product |= classifyWide(wp, nullptr);
        }
    }
    uint32_t status = 0;
    // macFlagsOf also fills status, so it must run before the push reads it.
    const uint32_t mac = vu_detail::macFlagsOf(codes, mask, status);
    pushFmacFlags(u, pipe, mac, status, product);
    return true;
}

}  // namespace vu_exact_detail
