// The exact interpreter's lower executor: loads and stores, integer arithmetic, moves, the
// random register, flag operations, branches and jumps, XGKICK, and the divider and EFU
// (results queued into Q and P with their latencies).
#include <cmath>
#include <cstring>

#include "vu/vu_detail.h"
#include "vu/vu_unit.h"

namespace {

using vu_detail::bitsOf;
using vu_detail::fromBits;

using vu_detail::sext16;
// Carries out one lower instruction word against the state of a VuUnit. The word is cut into its
// possible fields first, then decoded in up to three steps: the top seven bits, the low six bits,
// and an extended code built from two separate fields. Register results go straight into the unit,
// while stores, Q, P and the flag sets are handed to its queueing calls with their latency or
// mask. Jumps only leave a pending target behind. A word that no step recognises ends in
// reportFault.
inline float clamp(float v) { return VuUnit::clampOperand(v); }
// Tests the bits without the sign, so -0 counts as zero but a denormal such as 0x00000001 does
// not.
inline bool isZero(float v) { return (bitsOf(v) & 0x7FFFFFFFu) == 0; }
inline float largest(bool negative) { return fromBits((negative ? 0x80000000u : 0u) | 0x7F7FFFFFu); }

// Kept as bit patterns so the coefficients are exact; entry k multiplies t to the power 2k+1, so
// the last one goes with t^15.
constexpr uint32_t kAtan[8] = {0x3F7FFFF5, 0xBEAAA61C, 0x3E4C40A6, 0xBE05FE6D,
                               0x3DC577DF, 0xBD6501C4, 0x3CB31652, 0xBB84D7E7};
constexpr uint32_t kPiOver4 = 0x3F490FDB;
constexpr uint32_t kSin[4] = {0xBE2AAAA4, 0x3C08873E, 0xB94FB21F, 0x362E9C14};
constexpr uint32_t kExp[6] = {0x3E7FFFA8, 0x3D0007F4, 0x3B29D3FF, 0x3933E553, 0x36B63510, 0x353961AC};

// Horner evaluation from the highest power down. The constant is added last, so t = 0 returns
// kPiOver4 itself. Regrouping the operations could change the rounding.
float atanPolynomial(float t) {
    const float t2 = t * t;
    float v = fromBits(kAtan[7]) * t2;
    for (int k = 6; k >= 1; --k) v = (v + fromBits(kAtan[k])) * t2;
    v = v + fromBits(kAtan[0]);
    v = v * t;
    return v + fromBits(kPiOver4);
}

// Uses x, y and z only. The grouping (xx + yy) + zz is part of the result, since float addition
// rounds after every step.
float sumOfSquares(const float* v) {
    const float xx = v[0] * v[0], yy = v[1] * v[1], zz = v[2] * v[2];
    return (xx + yy) + zz;
}

// The EFU's value for an extended code (the code is known to be an EFU operation).
float efuValue(uint32_t ext, const float* v, float f) {
    // The caller passes operands that are already clamped: v holds the four lanes and f is the
    // lane picked by fsf.
    switch (ext) {
        case 0x70: return sumOfSquares(v);
        // A zero sum is returned as it is, which keeps the division away from 1/0.
        case 0x71: { const float s = sumOfSquares(v); return isZero(s) ? s : 1.0f / s; }
        case 0x72: return std::sqrt(sumOfSquares(v));
        case 0x73: {
            const float s = sumOfSquares(v), r = std::sqrt(s);
            return isZero(s) ? r : 1.0f / r;
        }
        case 0x74: return isZero(v[0]) ? 0.0f : atanPolynomial(v[1] / v[0]);
        case 0x75: return isZero(v[0]) ? 0.0f : atanPolynomial(v[2] / v[0]);
        // Starting from 0.0f matters for signs: four lanes of -0 add up to +0.
        case 0x76: return (((0.0f + v[0]) + v[1]) + v[2]) + v[3];
        case 0x78: return f >= 0.0f ? std::sqrt(f) : f;
        case 0x79: {
            if (!(f >= 0.0f)) return f;
            const float r = std::sqrt(f);
            return isZero(r) ? r : 1.0f / r;
        }
        case 0x7A: return isZero(f) ? f : 1.0f / f;
        // Odd polynomial in f up to f^9, with the leading term f itself. The argument is not
        // reduced to a range first.
        case 0x7C: {
            const float f2 = f * f;
            float s = fromBits(kSin[3]) * f2;
            s = (s + fromBits(kSin[2])) * f2;
            s = (s + fromBits(kSin[1])) * f2;
            s = (s + fromBits(kSin[0])) * f2;
            s = s + 1.0f;
            return s * f;
        }
        case 0x7D: return atanPolynomial(f);
        // Evaluates a degree-six polynomial with constant term 1, raises it to the fourth power
        // and inverts it. For f = 0 this gives g = 1, h = 1 and a result of 1; if h comes out as
        // zero, the largest finite float stands in for the quotient.
        case 0x7E: {
            float g = fromBits(kExp[5]) * f;
            for (int k = 4; k >= 0; --k) g = (g + fromBits(kExp[k])) * f;
            g = g + 1.0f;
            const float g2 = g * g, h = g2 * g2;
            return isZero(h) ? largest(false) : 1.0f / h;
        }
        default: return 0.0f;
    }
}

}  // namespace

// u.pc must still be the address of this pair, because branch targets and link values are computed
// from it; the run loop advances it only afterwards.
void vu1ExecuteLower(VuUnit& u, uint32_t w, uint8_t* data, uint32_t dataSize, GsState*, PS2Memory*,
                     uint32_t) {
    // Both words would otherwise decode to operations with an empty dest mask: 0 as a load,
    // 0x8000033C as extended code 0x30.
    if (w == 0x8000033Cu || w == 0) return;
    const uint32_t op = w >> 25;
    const uint32_t dest = (w >> 21) & 15, ft = (w >> 16) & 31, fs = (w >> 11) & 31;
    const uint32_t it = (w >> 16) & 15, is = (w >> 11) & 15, id = (w >> 6) & 15;
    // These lane selectors share bits with dest, so an operation uses either the mask or the
    // selectors.
    const uint32_t fsf = (w >> 21) & 3, ftf = (w >> 23) & 3;
    // Moves bit 10 into the sign position and shifts back arithmetically, so 0x7FF becomes -1.
    const int32_t imm11 = static_cast<int32_t>(w << 21) >> 21;
    const uint32_t imm12 = (w & 0x7FF) | ((w >> 21) & 1) << 11;
    // The upper four bits come from the dest field; the value is unsigned, 0 to 0x7FFF.
    const uint32_t imm15 = (w & 0x7FF) | ((w >> 21) & 15) << 11;
    const uint32_t imm24 = w & 0xFFFFFF;
    // Works as a wrap only for a power-of-two size. With size 0 the mask is 0 and the bounds tests
    // below reject the access.
    const uint32_t dataMask = dataSize ? dataSize - 1 : 0;
    const uint32_t microMask = u.pcMask();

    // The sum is taken in 64 bits so that an address near the top of the 32-bit range cannot wrap
    // past the test. On failure the destination register stays unchanged.
    auto load = [&](uint32_t address, uint32_t out[4]) {
        if (data == nullptr || uint64_t{address} + 16 > dataSize) return false;
        std::memcpy(out, data + address, 16);
        return true;
    };
    auto loadVf = [&](uint32_t address) {
        uint32_t q[4];
        if (!load(address, q)) return;
        float v[4];
        std::memcpy(v, q, 16);
        VuUnit::writeMasked(u.vf[ft], v, dest);
    };
    auto storeVf = [&](uint32_t address) {
        if (data == nullptr || uint64_t{address} + 16 > dataSize) return;
        uint32_t lanes[4];
        std::memcpy(lanes, u.vf[fs], 16);
        u.queueStore(address, lanes, dest);
    };
    auto loadVi = [&](uint32_t address) {
        uint32_t q[4];
        if (!load(address, q) || it == 0) return;
        // The highest set dest bit wins: dest 6 (binary 0110) takes lane 1, and an empty mask
        // falls to lane 3.
        const int laneIndex = (dest & 8) ? 0 : (dest & 4) ? 1 : (dest & 2) ? 2 : 3;
        u.vi[it] = sext16(q[laneIndex]);
    };
    auto storeVi = [&](uint32_t address) {
        if (data == nullptr || uint64_t{address} + 16 > dataSize) return;
        const uint32_t v = u.vi[it] & 0xFFFFu;
        const uint32_t lanes[4] = {v, v, v, v};
        u.queueStore(address, lanes, dest);
    };
    // Base and offset count quadwords. With 16 KB of data, base 0 and offset -1 give -16, which
    // wraps to 0x3FF0.
    auto offsetAddress = [&](uint32_t base) { return (static_cast<uint32_t>(static_cast<int32_t>(u.vi[base]) + imm11) * 16) & dataMask; };
    // Registers hold sign-extended values; the 0xFFFF0 mask keeps just their low 16 bits as a
    // quadword index.
    auto plainAddress = [&](uint32_t base) { return (u.vi[base] * 16) & dataMask & 0xFFFF0u; };
    auto setVi = [&](uint32_t reg, uint32_t value) {
        if (reg != 0) u.vi[reg] = value;
    };
    // Records the jump without touching pc. A branch not taken leaves an earlier pending one
    // alone.
    auto branch = [&](bool taken, uint32_t target) {
        if (!taken) return;
        u.branchPending = 1;
        u.branchTarget = target & microMask;
        u.branchDelay = 1;
    };
    // Offsets count pairs from the one after the branch: pc 0x100 with offset -2 gives 0x108 -
    // 0x10 = 0xF8.
    const uint32_t branchTarget = (u.pc + 8 + static_cast<uint32_t>(imm11 * 8)) & microMask;
    // Branch operands come from readViForBranch, not from u.vi, and are compared as signed 16-bit
    // values. Reading them before the switch also means the link write of 0x25 cannot disturb its
    // own target.
    const int16_t bIs = static_cast<int16_t>(u.readViForBranch(is));
    const int16_t bIt = static_cast<int16_t>(u.readViForBranch(it));

    switch (op) {
        case 0x00: return loadVf(offsetAddress(is));
        // The base register sits in the it field here, because the fs field names the vector being
        // stored.
        case 0x01: return storeVf(offsetAddress(it));
        case 0x04: return loadVi(offsetAddress(is));
        case 0x05: return storeVi(offsetAddress(is));
        // The sum wraps at 16 bits: 0x7FFF + 1 is kept as 0x8000, sign-extended.
        case 0x08: return setVi(it, sext16(u.vi[is] + imm15));
        case 0x09: return setVi(it, sext16(u.vi[is] - imm15));
        case 0x10: return setVi(1, (u.clipFlag & 0xFFFFFFu) == imm24 ? 1 : 0);
        case 0x11: return u.pushFcset(imm24);
        case 0x12: return setVi(1, (u.clipFlag & imm24) != 0 ? 1 : 0);
        case 0x13: return setVi(1, ((u.clipFlag | imm24) & 0xFFFFFFu) == 0xFFFFFFu ? 1 : 0);
        case 0x14: return setVi(it, (u.statusFlag & 0xFFFu) == imm12 ? 1 : 0);
        case 0x15: return u.pushFsset(imm12);
        case 0x16: return setVi(it, u.statusFlag & imm12);
        case 0x17: return setVi(it, (u.statusFlag & 0xFFFu) | imm12);
        case 0x18: return setVi(it, (u.macFlag & 0xFFFFu) == (u.vi[is] & 0xFFFFu) ? 1 : 0);
        case 0x1A: return setVi(it, u.macFlag & 0xFFFFu & u.vi[is]);
        case 0x1B: return setVi(it, u.macFlag | (u.vi[is] & 0xFFFFu));
        case 0x1C: return setVi(it, u.clipFlag & 0xFFFu);
        case 0x20: return branch(true, branchTarget);
        // The link is the pair after the delay slot, counted in pairs: pc 0x100 gives 0x110 >> 3 =
        // 0x22.
        case 0x21: setVi(it, (u.pc + 16) >> 3); return branch(true, branchTarget);
        case 0x24: return branch(true, (static_cast<uint32_t>(static_cast<int32_t>(bIs)) * 8) & 0x7FFF8u);
        case 0x25: {
            const uint32_t target = (static_cast<uint32_t>(static_cast<int32_t>(bIs)) * 8) & 0x7FFF8u;
            setVi(it, (u.pc + 16) >> 3);
            return branch(true, target);
        }
        case 0x28: return branch(bIt == bIs, branchTarget);
        case 0x29: return branch(bIt != bIs, branchTarget);
        case 0x2C: return branch(bIs < 0, branchTarget);
        case 0x2D: return branch(bIs > 0, branchTarget);
        case 0x2E: return branch(bIs <= 0, branchTarget);
        case 0x2F: return branch(bIs >= 0, branchTarget);
        case 0x40: break;
        default: return u.reportFault(false, w);
    }
    switch (w & 63) {
        case 0x30: return setVi(id, sext16(u.vi[is] + u.vi[it]));
        case 0x31: return setVi(id, sext16(u.vi[is] - u.vi[it]));
        case 0x32: {
            // Sign-extends bits 6 to 10, so the range is -16 to 15 and 0x1F means -1.
            const int32_t imm5 = static_cast<int32_t>(w << 21) >> 27;
            return setVi(it, sext16(u.vi[is] + static_cast<uint32_t>(imm5)));
        }
        case 0x34: return setVi(id, u.vi[is] & u.vi[it]);
        case 0x35: return setVi(id, u.vi[is] | u.vi[it]);
        case 0x3C:
        case 0x3D:
        case 0x3E:
        case 0x3F: break;
        default: return u.reportFault(false, w);
    }
    // Joins bits 6-10 with bits 0-1, since the low six bits are 0x3C to 0x3F here. For 0x8000033C
    // that is 12 * 4 + 0 = 0x30.
    const uint32_t ext = ((w >> 6) & 31) * 4 + (w & 3);
    const bool vu1 = u.index == 1;
    switch (ext) {
        case 0x30: {
            float v[4];
            std::memcpy(v, u.vf[fs], 16);
            return VuUnit::writeMasked(u.vf[ft], v, dest);
        }
        case 0x31: {
            // Rotates the lanes by one through a temporary, so the operation still works when ft
            // and fs are the same register.
            const float v[4] = {u.vf[fs][1], u.vf[fs][2], u.vf[fs][3], u.vf[fs][0]};
            return VuUnit::writeMasked(u.vf[ft], v, dest);
        }
        // Post-increment: the access uses the old address. The 0x36 and 0x37 forms step the
        // register down first, so there the order of the two calls is reversed.
        case 0x34:
            loadVf(plainAddress(is));
            return setVi(is, sext16(u.vi[is] + 1));
        case 0x35:
            storeVf(plainAddress(it));
            return setVi(it, sext16(u.vi[it] + 1));
        case 0x36:
            setVi(is, sext16(u.vi[is] - 1));
            return loadVf(plainAddress(is));
        case 0x37:
            setVi(it, sext16(u.vi[it] - 1));
            return storeVf(plainAddress(it));
        case 0x38: {
            const float s = clamp(u.vf[fs][fsf]), t = clamp(u.vf[ft][ftf]);
            // A zero divisor gives the largest finite value with the combined sign: -1 / +0 yields
            // the negative one with flag 0x20, while 0 / 0 gets flag 0x10.
            if (isZero(t)) {
                const bool negative = std::signbit(s) != std::signbit(t);
                return u.scheduleQ(largest(negative), 7, isZero(s) ? 0x10 : 0x20);
            }
            uint32_t code;
            return u.scheduleQ(VuUnit::clampWithFlags(s / t, code), 7, 0);
        }
        case 0x39: {
            const float t = clamp(u.vf[ft][ftf]);
            // The root is taken of the magnitude, so -4 gives 2 with flag 0x10; -0 raises no flag.
            return u.scheduleQ(std::sqrt(std::fabs(t)), 7, (!isZero(t) && t < 0.0f) ? 0x10 : 0);
        }
        case 0x3A: {
            const float s = clamp(u.vf[fs][fsf]), t = clamp(u.vf[ft][ftf]);
            // The sign follows the numerator alone, since the root in the divisor has no negative
            // side.
            if (isZero(t)) return u.scheduleQ(largest(std::signbit(s)), 13, isZero(s) ? 0x10 : 0x20);
            uint32_t code;
            const float root = std::sqrt(std::fabs(t));
            return u.scheduleQ(VuUnit::clampWithFlags(s / root, code), 13, t < 0.0f ? 0x10 : 0);
        }
        case 0x3B: return;
        case 0x3C: return setVi(it, sext16(bitsOf(u.vf[fs][fsf])));
        case 0x3D: {
            // The integer's bits are placed in the lanes unconverted; 1 becomes the pattern
            // 0x00000001, not 1.0.
            const float v = fromBits(sext16(u.vi[is]));
            const float lanes[4] = {v, v, v, v};
            return VuUnit::writeMasked(u.vf[ft], lanes, dest);
        }
        case 0x3E: return loadVi(plainAddress(is));
        case 0x3F: return storeVi(plainAddress(is));
        case 0x40: {
            // One step of a 23-bit shift register fed by bits 4 and 22. The forced exponent keeps
            // the value in [1, 2): 0x3F800001 becomes 0x3F800002. A zero mantissa stays zero until
            // 0x42 or 0x43 brings in other bits. The fallthrough writes out the new value.
            const uint32_t b = ((u.r >> 4) ^ (u.r >> 22)) & 1u;
            u.r = 0x3F800000u | ((u.r & 0x3FFFFFu) << 1) | b;
            [[fallthrough]];
        }
        case 0x41: {
            const float v = fromBits(u.r);
            const float lanes[4] = {v, v, v, v};
            return VuUnit::writeMasked(u.vf[ft], lanes, dest);
        }
        case 0x42: u.r = 0x3F800000u | (bitsOf(u.vf[fs][fsf]) & 0x7FFFFFu); return;
        case 0x43: u.r = 0x3F800000u | ((u.r ^ bitsOf(u.vf[fs][fsf])) & 0x7FFFFFu); return;
        case 0x64:
            if (!vu1) break;
            {
                const float lanes[4] = {u.p, u.p, u.p, u.p};
                return VuUnit::writeMasked(u.vf[ft], lanes, dest);
            }
        case 0x68: return setVi(it, u.top & 0x3FFu);
        case 0x69: return setVi(it, u.itop & 0x3FFu);
        case 0x6C:
            if (!vu1) break;
            return u.startXgkick(u.vi[is] & 0xFFFFu);
        case 0x7B:
            if (!vu1) break;
            return;
        default:
            // A latency of 0 marks a code that is not an EFU operation, which is the condition
            // efuValue relies on. On VU0 such codes end in the fault below.
            if (const uint32_t latency = vuEfuLatency(ext); latency != 0 && vu1) {
                float v[4];
                for (int l = 0; l < 4; ++l) v[l] = clamp(u.vf[fs][l]);
                return u.scheduleP(efuValue(ext, v, v[fsf]), latency);
            }
            break;
    }
    u.reportFault(false, w);
}
