// The guest EE CPU state: one record per guest thread, copied on every switch.
#pragma once

#include <cstddef>
#include <cstdint>

// A 128-bit general register, little-endian: words 0-1 are the low doubleword that 32- and
// 64-bit instructions use; words 2-3 are reached by 128-bit loads, stores and MMI.
union alignas(16) Gpr128 {
    uint8_t b[16];
    uint16_t h[8];
    uint32_t w[4];
    int32_t sw[4];
    uint64_t d[2];
    int64_t sd[2];
};
static_assert(sizeof(Gpr128) == 16);

// Four float32 lanes in the order x, y, z, w.
struct alignas(16) Vec4f {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
};
static_assert(sizeof(Vec4f) == 16);

// MIPS ABI register numbers, as the runtime's messages name them.
namespace reg {
enum : int {
    zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7,
    t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14, t7 = 15,
    s0 = 16, s1 = 17, s2 = 18, s3 = 19, s4 = 20, s5 = 21, s6 = 22, s7 = 23,
    t8 = 24, t9 = 25, k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30, ra = 31,
};
}  // namespace reg

// COP0 Status and Cause bits.
namespace cop0 {
inline constexpr uint32_t kStatusIE = 1u << 0;
inline constexpr uint32_t kStatusEXL = 1u << 1;
inline constexpr uint32_t kStatusERL = 1u << 2;
inline constexpr uint32_t kStatusEIE = 1u << 16;
inline constexpr uint32_t kStatusBEV = 1u << 22;
inline constexpr uint32_t kCauseExcCodeShift = 2;
inline constexpr uint32_t kCauseExcCodeMask = 0x1Fu << kCauseExcCodeShift;
inline constexpr uint32_t kCauseBD = 1u << 31;
inline constexpr uint32_t kIndexProbeFailed = 1u << 31;
inline constexpr uint32_t kEntryLoPfnMask = 0x03FFFFC0u;  // bits 6-25
inline constexpr uint32_t kEntryLoValid = 1u << 1;
inline constexpr uint32_t kPageMaskBits = 0x01FFE000u;    // bits 13-24
inline constexpr uint32_t kEntryHiVpnMask = 0xFFFFF000u;  // bits 12-31
inline constexpr uint32_t kDefaultRandom = 47;            // TLB entries less one
inline constexpr uint32_t kDefaultStatus = kStatusIE | kStatusEIE;
inline constexpr uint32_t kPRIdR5900 = 0x2E20;            // implementation 0x2E, revision 0x20
}  // namespace cop0

// FCR31 bits that the FPU instructions use.
namespace fcr31 {
inline constexpr uint32_t kCondition = 1u << 23;   // C, set by C.cond.S
inline constexpr uint32_t kDivideByZero = 1u << 20;  // sticky, set by DIV.S with a zero divisor
}  // namespace fcr31

// FBRST and VPU-STAT bits shared by VU0 and VU1.
namespace vpu {
inline constexpr uint32_t kFbrstVu0StopOnD = 1u << 2;
inline constexpr uint32_t kFbrstVu0StopOnT = 1u << 3;
inline constexpr uint32_t kFbrstVu1StopOnD = 1u << 10;
inline constexpr uint32_t kFbrstVu1StopOnT = 1u << 11;
inline constexpr uint32_t kStatVu0StoppedD = 1u << 1;
inline constexpr uint32_t kStatVu0StoppedT = 1u << 2;
inline constexpr uint32_t kStatVu1StoppedD = 1u << 9;
inline constexpr uint32_t kStatVu1StoppedT = 1u << 10;
}  // namespace vpu

// A plain record: generated code reaches every field at a fixed place with single loads and
// stores, so it holds plain values only. Default construction gives the default state.
struct alignas(16) R5900Context {
    Gpr128 gpr[32]{};
    uint32_t pc = 0;
    uint64_t hi = 0;
    uint64_t lo = 0;
    uint64_t hi1 = 0;
    uint64_t lo1 = 0;
    uint32_t sa = 0;

    Vec4f vf[32]{};
    int16_t vi[16]{};
    float vu0Q = 1.0f;
    float vu0P = 0.0f;
    float vu0I = 0.0f;
    Vec4f vu0R{};
    Vec4f vu0Acc{};
    uint16_t vu0Status = 0;
    uint32_t vu0Mac = 0;
    uint32_t vu0Clip = 0;
    uint32_t vu0ClipCopy = 0;
    uint32_t vpuStat = 0;
    uint32_t vu0StatExtra = 0;
    uint32_t vu0Tpc = 0;
    uint32_t fbrst = 0;
    uint32_t vu0Itop = 0;
    uint32_t vu0Pc = 0;

    uint32_t cop0Index = 0;
    uint32_t cop0Random = cop0::kDefaultRandom;
    uint32_t cop0EntryLo0 = 0;
    uint32_t cop0EntryLo1 = 0;
    uint32_t cop0Context = 0;
    uint32_t cop0PageMask = 0;
    uint32_t cop0Wired = 0;
    uint32_t cop0BadVAddr = 0;
    uint32_t cop0Count = 0;
    uint32_t cop0EntryHi = 0;
    uint32_t cop0Compare = 0;
    uint32_t cop0Status = cop0::kDefaultStatus;
    uint32_t cop0Cause = 0;
    uint32_t cop0Epc = 0;
    uint32_t cop0PRId = cop0::kPRIdR5900;
    uint32_t cop0Config = 0;
    uint32_t cop0BadPAddr = 0;
    uint32_t cop0Debug = 0;
    uint32_t cop0Perf = 0;
    uint32_t cop0TagLo = 0;
    uint32_t cop0TagHi = 0;
    uint32_t cop0ErrorEpc = 0;
    uint32_t eretClearedWords[2]{};

    uint8_t inDelaySlot = 0;
    uint32_t branchPc = 0;

    uint32_t fpr[32]{};
    float fpuAcc = 0.0f;
    uint32_t fcr31 = 0;

    uint32_t vu0Cmsar0 = 0;  // VCALLMSR's start, in doublewords of VU0 micro memory
    uint32_t vu1Cmsar1 = 0;  // the last VU1 start written through CTC2
    uint32_t cop0Pcr0 = 0;   // performance counters 0 and 1 (MFPC/MTPC)
    uint32_t cop0Pcr1 = 0;
    uint32_t cop0BreakRegs[6]{};  // IAB, IABM, DAB, DABM, DVB, DVBM beside BPC (cop0Debug)

    // Loop-tick cycles that generated code charges without calling out: the scheduler granted
    // cycleGrant cycles in which nothing can fall due, cycleBudget is what remains of them.
    // The difference is charged to the scheduler before the runtime can observe it; outside
    // generated code both are 0.
    int32_t cycleBudget = 0;
    int32_t cycleGrant = 0;
    // 1 only from a generated caller's nested call to its callee's entry: the callee counts
    // against the caller's budget and leaves the commit to it. Every generated function reads
    // and clears it first thing.
    uint8_t budgetLent = 0;
};

// The runtime's reset state: the default state with vf0 = (0, 0, 0, 1) and R = 1.0 in all lanes.
inline void setRuntimeResetState(R5900Context& ctx) {
    ctx = R5900Context{};
    ctx.vf[0] = Vec4f{0.0f, 0.0f, 0.0f, 1.0f};
    ctx.vu0R = Vec4f{1.0f, 1.0f, 1.0f, 1.0f};
}

// A guest thread's base context: the default state with vf0 = (0, 0, 0, 1); R stays zero.
inline void setThreadBaseState(R5900Context& ctx) {
    ctx = R5900Context{};
    ctx.vf[0] = Vec4f{0.0f, 0.0f, 0.0f, 1.0f};
}

// Register-write rules shared by generated code and handlers.
// A 32-bit result is sign-extended into the low doubleword; the upper doubleword keeps its value.
inline void setGpr32(R5900Context& ctx, int r, uint32_t value) {
    if (r != 0) ctx.gpr[r].sd[0] = static_cast<int32_t>(value);
}
// A 64-bit result replaces the low doubleword.
inline void setGpr64(R5900Context& ctx, int r, uint64_t value) {
    if (r != 0) ctx.gpr[r].d[0] = value;
}
// A 128-bit result replaces the whole register.
inline void setGpr128(R5900Context& ctx, int r, const Gpr128& value) {
    if (r != 0) ctx.gpr[r] = value;
}

