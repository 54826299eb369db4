// Register layout of the SPU2 and the helpers its files share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <xmmintrin.h>

namespace spu2_detail {

inline constexpr uint32_t kCoreStride = 0x400;   // core c's registers start at 0x400 * c
inline constexpr uint32_t kSharedBase = 0x760;   // registers shared by both cores from here up
inline constexpr uint32_t kSharedStride = 0x28;  // per-core stride within the shared block
inline constexpr uint32_t kIrqFlags = 0x7C2;

// Offsets within a core.
namespace reg {
inline constexpr uint32_t kPitchModLow = 0x180;
inline constexpr uint32_t kDryLeft = 0x188;
inline constexpr uint32_t kWetLeft = 0x18C;
inline constexpr uint32_t kDryRight = 0x190;
inline constexpr uint32_t kWetRight = 0x194;
inline constexpr uint32_t kMmix = 0x198;
inline constexpr uint32_t kAttr = 0x19A;
inline constexpr uint32_t kIrqaHigh = 0x19C;
inline constexpr uint32_t kIrqaLow = 0x19E;
inline constexpr uint32_t kKonLow = 0x1A0;
inline constexpr uint32_t kKonHigh = 0x1A2;
inline constexpr uint32_t kKoffLow = 0x1A4;
inline constexpr uint32_t kKoffHigh = 0x1A6;
inline constexpr uint32_t kTsaHigh = 0x1A8;
inline constexpr uint32_t kTsaLow = 0x1AA;
inline constexpr uint32_t kDataPort = 0x1AC;
inline constexpr uint32_t kAdmas = 0x1B0;
inline constexpr uint32_t kEsaHigh = 0x2E0;
inline constexpr uint32_t kEsaLow = 0x2E2;
// Reverb address registers (32 bits: high halfword at the offset).
inline constexpr uint32_t kApfSize1 = 0x2E4;
inline constexpr uint32_t kApfSize2 = 0x2E8;
inline constexpr uint32_t kSameDest = 0x2EC;     // L, R at + 4
inline constexpr uint32_t kComb1 = 0x2F4;
inline constexpr uint32_t kComb2 = 0x2FC;
inline constexpr uint32_t kSameSrc = 0x304;
inline constexpr uint32_t kDiffDest = 0x30C;
inline constexpr uint32_t kComb3 = 0x314;
inline constexpr uint32_t kComb4 = 0x31C;
inline constexpr uint32_t kDiffSrcRight = 0x324;  // read on right frames
inline constexpr uint32_t kDiffSrcLeft = 0x328;   // read on left frames
inline constexpr uint32_t kApfDest1 = 0x32C;
inline constexpr uint32_t kApfDest2 = 0x334;
inline constexpr uint32_t kEeaHigh = 0x33C;
inline constexpr uint32_t kEndFlagsLow = 0x340;
inline constexpr uint32_t kEndFlagsHigh = 0x342;
inline constexpr uint32_t kStatus = 0x344;
}  // namespace reg

// Offsets within a core's part of the shared block (0x760 + 0x28 * core).
namespace shared {
inline constexpr uint32_t kMvolLeft = 0x0;
inline constexpr uint32_t kMvolRight = 0x2;
inline constexpr uint32_t kEvolLeft = 0x4;
inline constexpr uint32_t kEvolRight = 0x6;
inline constexpr uint32_t kAvolLeft = 0x8;
inline constexpr uint32_t kAvolRight = 0xA;
inline constexpr uint32_t kBvolLeft = 0xC;
inline constexpr uint32_t kBvolRight = 0xE;
inline constexpr uint32_t kIir = 0x14;
inline constexpr uint32_t kComb1 = 0x16;  // combs 2-4 follow
inline constexpr uint32_t kWall = 0x1E;
inline constexpr uint32_t kApf1 = 0x20;
inline constexpr uint32_t kApf2 = 0x22;
inline constexpr uint32_t kInLeft = 0x24;
inline constexpr uint32_t kInRight = 0x26;
}  // namespace shared

namespace attr {
inline constexpr uint16_t kIrqEnable = 1u << 6;
inline constexpr uint16_t kReverbWrite = 1u << 7;
}  // namespace attr
namespace status {
inline constexpr uint16_t kIrq = 1u << 6;
}
namespace event {
inline constexpr uint32_t kStreamCore0 = 1u << 4;
inline constexpr uint32_t kStreamCore1 = 1u << 8;
inline constexpr uint32_t kIrq = 1u << 9;
}  // namespace event

// The ADPCM prediction coefficients (1/64 units) for hist1 and hist2, by filter row 0-4; shared by
// the voice decoder and the VAG file decoder.
inline constexpr int32_t kAdpcmFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// The Catmull-Rom cubic between h1 and h2 at t in [0, 1), in this order of single-precision
// operations; catmullRom4 is the same on four voices at once (each lane rounds as the scalar form).
inline float catmullRom(float t, float h0, float h1, float h2, float h3) {
    return h1 + 0.5f * t *
                    ((h2 - h0) + t * ((2.0f * h0 - 5.0f * h1 + 4.0f * h2 - h3) + t * (3.0f * (h1 - h2) + h3 - h0)));
}
inline __m128 catmullRom4(__m128 t, __m128 h0, __m128 h1, __m128 h2, __m128 h3) {
    const __m128 two = _mm_set1_ps(2.0f), three = _mm_set1_ps(3.0f), four = _mm_set1_ps(4.0f);
    const __m128 five = _mm_set1_ps(5.0f), half = _mm_set1_ps(0.5f);
    __m128 c = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(three, _mm_sub_ps(h1, h2)), h3), h0);
    __m128 b = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(two, h0), _mm_mul_ps(five, h1)), _mm_mul_ps(four, h2)), h3);
    b = _mm_add_ps(b, _mm_mul_ps(t, c));
    const __m128 a = _mm_add_ps(_mm_sub_ps(h2, h0), _mm_mul_ps(t, b));
    return _mm_add_ps(h1, _mm_mul_ps(_mm_mul_ps(half, t), a));
}

// The constants of the mixer's voice stages, each in eight 32-bit lanes. They live in another
// file than the mixer so that its vector code reads them as memory operands: a constant it can
// see it rebuilds from an immediate (three instructions) at every group of voices.
inline constexpr int32_t kSplatValues[] = {1, 2, 3, 0xF, 28, 127, 0x800, 0xFFF, 0x3FFF, 32766, 0x8000};
inline constexpr int kSplatCount = sizeof kSplatValues / sizeof kSplatValues[0];
struct SplatTable {
    alignas(32) int32_t lanes[kSplatCount][8];
};
extern const SplatTable kSplats;
// The row of value v in kSplats (-1 when it has none).
constexpr int splatIndex(int32_t v) {
    for (int i = 0; i < kSplatCount; ++i)
        if (kSplatValues[i] == v) return i;
    return -1;
}

// Lanes of all ones where bit i of the row number is set (lane i of eight), for the mixer's
// voice masks: one load in place of a broadcast, an and and a compare.
struct LaneMaskTable {
    alignas(32) int32_t lanes[256][8];
};
extern const LaneMaskTable kLaneMasks;

inline int32_t clamp16(int64_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : static_cast<int32_t>(v)); }

// The raw PCM dump of GVR_AUDIO_PCM (opened by the first SPU2 constructed), or null.
FILE*& pcmDump();
void openPcmDump();

}  // namespace spu2_detail
