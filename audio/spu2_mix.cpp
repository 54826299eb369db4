// One output frame of the SPU2: both cores' voices, AutoDMA streams, reverb and volumes. The
// reverb serves the left side on even frames and the right side on odd frames, in a ring area of
// sound memory, and resamples its input and output with 39-tap filters.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>

#include "audio/spu2.h"
#include "audio/spu2_detail.h"
#include "audio/spu2_voice_step.h"

namespace {

using namespace spu2_detail;

// The resampling filters, 39 taps and a zero to make 40 (five vectors of eight); every odd tap but
// the centre is 0.
alignas(16) constexpr int16_t kInputTaps[40] = {
    -1, 0, 2, 0, -10, 0, 35, 0, -103, 0, 266, 0, -616, 0, 1332, 0, -2960, 0, 10246, 16384,
    10246, 0, -2960, 0, 1332, 0, -616, 0, 266, 0, -103, 0, 35, 0, -10, 0, 2, 0, -1, 0};
alignas(16) constexpr int16_t kOutputTaps[40] = {
    -2, 0, 4, 0, -20, 0, 70, 0, -206, 0, 532, 0, -1232, 0, 2664, 0, -5920, 0, 20492, 32767,
    20492, 0, -5920, 0, 2664, 0, -1232, 0, 532, 0, -206, 0, 70, 0, -20, 0, 4, 0, -2, 0};

// The 39-tap sum over h[0..38] (h is a window into a doubled history, readable up to h[39]) in
// 32-bit lanes, wrapping as the hardware's accumulator, shifted by 15 and clamped.
inline int32_t filter39(const int16_t* h, const int16_t (&taps)[40]) {
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < 40; i += 8)
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)),
                                                _mm_load_si128(reinterpret_cast<const __m128i*>(taps + i))));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return clamp16(_mm_cvtsi128_si32(sum) >> 15);
}

// GVR_SENZAECO, read at the first mixed frame: -1 not yet, 1 set.
int noReverbSwitch = -1;

inline int32_t s16(uint16_t v) { return static_cast<int16_t>(v); }

// (a x b) >> 15 without a 32-bit overflow: the reverb's sums of several cells can pass 16 bits
// before they meet a coefficient.
inline int32_t mul15(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 15); }

inline uint32_t voiceMask(const uint16_t* regs, uint32_t base, uint32_t off) {
    return regs[(base + off) >> 1] | (uint32_t{regs[(base + off + 2) >> 1] & 0xFFu} << 16);
}

inline int32_t masterVolume(uint16_t v) {
    return (v & 0x8000) ? 32767 : static_cast<int16_t>(static_cast<uint16_t>(v << 1));
}

}  // namespace

void Spu2::streamStep(int core, int32_t& left, int32_t& right) {
    Spu2Core& k = cores[core];
    left = right = 0;
    if (!k.streamActive) return;
    if (k.streamPos >= 256) {
        if (k.streamRemaining == 0) {
            k.streamActive = false;
            return;
        }
        const uint32_t n = std::min<uint32_t>(k.streamRemaining, 1024);
        std::memset(k.streamBlock, 0, sizeof k.streamBlock);
        if (k.streamBase != nullptr && uint64_t{k.streamOffset} + n <= k.streamSize) {
            const uint8_t* src = k.streamBase + k.streamOffset;
            auto copy = [](int16_t* dst, const uint8_t* from, uint32_t bytes) {
                for (uint32_t i = 0; i < bytes; ++i)
                    reinterpret_cast<uint16_t*>(dst)[i / 2] |= static_cast<uint16_t>(from[i] << (8 * (i & 1)));
            };
            copy(k.streamBlock, src, std::min<uint32_t>(n, 512));
            if (k.streamRemaining > 512 && n > 512) copy(k.streamBlock + 256, src + 512, n - 512);
        }
        k.streamOffset += n;
        if (k.streamRemaining <= 1024) events |= core == 0 ? event::kStreamCore0 : event::kStreamCore1;
        k.streamRemaining -= n;
        k.streamPos = 0;
    }
    const uint32_t sharedBase = kSharedBase + kSharedStride * static_cast<uint32_t>(core);
    left = (k.streamBlock[k.streamPos] * s16(regs[(sharedBase + shared::kBvolLeft) >> 1])) >> 15;
    right = (k.streamBlock[256 + k.streamPos] * s16(regs[(sharedBase + shared::kBvolRight) >> 1])) >> 15;
    ++k.streamPos;
}

namespace {
// The work-area ring of one reverb call: x mod size by a multiply (exact for every 32-bit x and
// size), so that one division serves the call's fourteen cells.
struct ReverbRing {
    uint32_t esa = 0, pos = 0, size = 1;
    uint64_t magic = 0;
    ReverbRing() = default;
    ReverbRing(uint32_t esaValue, uint32_t eea, uint32_t position)
        : esa(esaValue), pos(position), size((eea & 0x3F0000) - (esaValue & 0x3FFFFF) + 0x10000),
          magic(magicOf(size)) {}
    // The reciprocal depends on the size alone: the last one of each core is kept (per thread,
    // as several SPU2s may mix at once), so that the division runs only when an area changes.
    static uint64_t magicOf(uint32_t size) { return ~uint64_t{0} / size + 1; }
    static ReverbRing cached(int core, uint32_t esaValue, uint32_t eea, uint32_t position) {
        thread_local uint32_t lastSize[2] = {0, 0};
        thread_local uint64_t lastMagic[2] = {0, 0};
        ReverbRing ring;
        ring.esa = esaValue;
        ring.pos = position;
        ring.size = (eea & 0x3F0000) - (esaValue & 0x3FFFFF) + 0x10000;  // at least 1 when esa < eea
        if (lastSize[core] != ring.size) {
            lastSize[core] = ring.size;
            lastMagic[core] = magicOf(ring.size);
        }
        ring.magic = lastMagic[core];
        return ring;
    }
    uint32_t address(uint32_t a, uint32_t b = 0) const {
        const uint32_t x = pos + a + b;
        const uint32_t mod = static_cast<uint32_t>((static_cast<unsigned __int128>(magic * x) * size) >> 64);
        return (esa + mod) & kSpu2RamMask;
    }
};
}  // namespace

uint32_t Spu2::reverbAddress(int core, uint32_t offsetA, uint32_t offsetB) const {
    return ReverbRing(cores[core].esa, cores[core].eea, static_cast<uint32_t>(mixedSamples >> 1)).address(offsetA, offsetB);
}

void Spu2::processReverb(int core, int32_t inLeft, int32_t inRight, int32_t& outLeft, int32_t& outRight) {
    outLeft = outRight = 0;
    Spu2Core& k = cores[core];
    if (k.esa >= k.eea) return;
    const uint32_t base = kCoreStride * static_cast<uint32_t>(core);
    const uint32_t sharedBase = kSharedBase + kSharedStride * static_cast<uint32_t>(core);
    auto reg16 = [&](uint32_t off) { return regs[(base + off) >> 1]; };
    auto reg32 = [&](uint32_t off) { return (uint32_t{reg16(off)} << 16) | reg16(off + 2); };
    auto coef = [&](uint32_t off) { return s16(regs[(sharedBase + off) >> 1]); };

    const uint16_t attrValue = reg16(reg::kAttr);
    const int32_t evolL = coef(shared::kEvolLeft);
    const int32_t evolR = coef(shared::kEvolRight);
    if ((attrValue & attr::kReverbWrite) == 0 && evolL == 0 && evolR == 0) return;

    const ReverbRing ring = ReverbRing::cached(core, k.esa, k.eea, static_cast<uint32_t>(mixedSamples >> 1));
    auto reverbCellAt = [&](uint32_t a, uint32_t b) { return static_cast<int32_t>(static_cast<int16_t>(ram[ring.address(a, b)])); };
    const uint32_t idx = k.reverbIndex;
    k.reverbInL[idx] = k.reverbInL[idx + 64] = static_cast<int16_t>(clamp16(inLeft));
    k.reverbInR[idx] = k.reverbInR[idx + 64] = static_cast<int16_t>(clamp16(inRight));

    const uint32_t p = static_cast<uint32_t>(mixedSamples & 1);  // 0 left frame, 1 right frame
    const uint32_t side = 4 * p;                                 // right registers follow the left

    int32_t comb = 0;
    comb += (reverbCellAt(reg32(reg::kComb1 + side), 0) * coef(shared::kComb1)) >> 15;
    comb += (reverbCellAt(reg32(reg::kComb2 + side), 0) * coef(shared::kComb1 + 2)) >> 15;
    comb += (reverbCellAt(reg32(reg::kComb3 + side), 0) * coef(shared::kComb1 + 4)) >> 15;
    comb += (reverbCellAt(reg32(reg::kComb4 + side), 0) * coef(shared::kComb1 + 6)) >> 15;

    const uint32_t apfDest1 = reg32(reg::kApfDest1 + side);
    const uint32_t apfDest2 = reg32(reg::kApfDest2 + side);
    const int32_t apf1 = coef(shared::kApf1);
    const int32_t apf2 = coef(shared::kApf2);
    const int32_t a1 = reverbCellAt(apfDest1, 0u - reg32(reg::kApfSize1));
    const int32_t w1 = comb - mul15(a1, apf1);
    const int32_t a2 = reverbCellAt(apfDest2, 0u - reg32(reg::kApfSize2));
    const int32_t w2 = a1 + mul15(apf1, w1) - mul15(a2, apf2);
    const int32_t y = a2 + mul15(apf2, w2);

    if ((attrValue & attr::kReverbWrite) != 0) {
        const int16_t* inHistory = p == 0 ? k.reverbInL : k.reverbInR;
        const int32_t x = filter39(inHistory + ((idx + 25) & 63), kInputTaps);
        const int32_t in = mul15(x, coef(p == 0 ? shared::kInLeft : shared::kInRight));
        const int32_t wall = coef(shared::kWall);
        const int32_t iir = coef(shared::kIir);
        const uint32_t diffDest = reg32(reg::kDiffDest + side);
        const uint32_t sameDest = reg32(reg::kSameDest + side);
        const uint32_t diffSrc = reg32(p == 0 ? reg::kDiffSrcLeft : reg::kDiffSrcRight);
        const uint32_t sameSrc = reg32(reg::kSameSrc + side);
        const int32_t d0 = reverbCellAt(diffDest, 0xFFFFFFFFu);
        const int32_t nd = d0 + mul15(in - d0 + mul15(reverbCellAt(diffSrc, 0), wall), iir);
        const int32_t s0 = reverbCellAt(sameDest, 0xFFFFFFFFu);
        const int32_t ns = s0 + mul15(in - s0 + mul15(reverbCellAt(sameSrc, 0), wall), iir);
        ram[ring.address(sameDest)] = static_cast<uint16_t>(clamp16(ns));
        ram[ring.address(diffDest)] = static_cast<uint16_t>(clamp16(nd));
        ram[ring.address(apfDest1)] = static_cast<uint16_t>(clamp16(w1));
        ram[ring.address(apfDest2)] = static_cast<uint16_t>(clamp16(w2));
    }

    int16_t* own = p == 0 ? k.reverbOutL : k.reverbOutR;
    int16_t* other = p == 0 ? k.reverbOutR : k.reverbOutL;
    own[idx] = own[idx + 64] = static_cast<int16_t>(clamp16(y));
    other[idx] = other[idx + 64] = 0;
    k.reverbIndex = (idx + 1) & 63;

    const uint32_t start = (idx + 26) & 63;
    const int32_t zL = filter39(k.reverbOutL + start, kOutputTaps);
    const int32_t zR = filter39(k.reverbOutR + start, kOutputTaps);
    outLeft = mul15(zL, evolL);
    outRight = mul15(zR, evolR);
}

void Spu2::mixSample(int32_t& outLeft, int32_t& outRight) {
    if (noReverbSwitch < 0) noReverbSwitch = std::getenv("GVR_SENZAECO") != nullptr ? 1 : 0;
    int32_t inL = 0, inR = 0;
    int32_t outL = 0, outR = 0;
    for (int c = 0; c < 2; ++c) {
        const uint32_t base = kCoreStride * static_cast<uint32_t>(c);
        const uint32_t sharedBase = kSharedBase + kSharedStride * static_cast<uint32_t>(c);
        const uint32_t dryLMask = voiceMask(regs, base, reg::kDryLeft);
        const uint32_t wetLMask = voiceMask(regs, base, reg::kWetLeft);
        const uint32_t dryRMask = voiceMask(regs, base, reg::kDryRight);
        const uint32_t wetRMask = voiceMask(regs, base, reg::kWetRight);

        // The voices' integer steps first, then their interpolation four at a time, then the
        // scaling and the sums by mask. The first loop gathers what the later ones read into
        // arrays, so that they run over n packed entries rather than through the voices.
        alignas(16) int32_t frac[28];
        alignas(16) float h[28][4];  // each voice's four history samples
        alignas(16) int32_t y[28];
        int32_t level[24], volL[24], volR[24];
        uint32_t bits[24];
        uint32_t played = 0;
        int n = 0;
        for (int v = 0; v < 24; ++v) {
            if (cores[c].voices[v].phase == 0 || !voiceAdvance(c, v)) continue;
            const Spu2Voice& voice = cores[c].voices[v];
            frac[n] = static_cast<int32_t>(voice.pitchCounter);  // below 0x1000 after the step
            _mm_store_ps(h[n], _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(voice.interp))));
            level[n] = voice.level;
            volL[n] = voice.volLeft;
            volR[n] = voice.volRight;
            bits[n++] = 1u << v;
            played |= 1u << v;
        }
        for (int i = n; i < ((n + 3) & ~3); ++i) {
            frac[i] = 0;
            _mm_store_ps(h[i], _mm_setzero_ps());
        }
        const __m128 fracScale = _mm_set1_ps(1.0f / 4096.0f);
        for (int i = 0; i < n; i += 4) {
            __m128 h0 = _mm_load_ps(h[i]), h1 = _mm_load_ps(h[i + 1]), h2 = _mm_load_ps(h[i + 2]),
                   h3 = _mm_load_ps(h[i + 3]);
            _MM_TRANSPOSE4_PS(h0, h1, h2, h3);  // now h0 holds the four voices' oldest samples
            // t = counter / 4096, exact (a 12-bit integer times a power of two).
            const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(frac + i))), fracScale);
            // |y| stays far inside 32 bits (16-bit sources, t < 1): the truncating conversion is exact.
            const __m128 r = catmullRom4(t, h0, h1, h2, h3);
            _mm_store_si128(reinterpret_cast<__m128i*>(y + i), _mm_cvttps_epi32(r));
        }
        // |y| < 2^16 and the level and volumes are 16-bit: every product fits in 32 bits, and the
        // sums of 24 such terms fit as well.
        int32_t dryL = 0, dryR = 0, wetL = 0, wetR = 0;
        if ((dryLMask & wetLMask & dryRMask & wetRMask & played) == played) {
            // Every playing voice goes everywhere (the usual routing): no tests per voice.
            for (int i = 0; i < n; ++i) {
                const int32_t s = (y[i] * level[i]) >> 15;
                dryL += (s * volL[i]) >> 15;
                dryR += (s * volR[i]) >> 15;
            }
            wetL = dryL;
            wetR = dryR;
        } else {
            for (int i = 0; i < n; ++i) {
                const int32_t s = (y[i] * level[i]) >> 15;
                const int32_t l = (s * volL[i]) >> 15;
                const int32_t r = (s * volR[i]) >> 15;
                const uint32_t bit = bits[i];
                if (dryLMask & bit) dryL += l;
                if (wetLMask & bit) wetL += l;
                if (dryRMask & bit) dryR += r;
                if (wetRMask & bit) wetR += r;
            }
        }
        int32_t sL, sR;
        streamStep(c, sL, sR);
        const int32_t dL = clamp16(dryL), dR = clamp16(dryR), vwL = clamp16(wetL), vwR = clamp16(wetR);

        const uint16_t mmix = regs[(base + reg::kMmix) >> 1];
        auto on = [mmix](int bit, int32_t value) { return (mmix >> bit) & 1 ? value : 0; };
        const int32_t wL = clamp16(int64_t{on(1, inL)} + on(5, sL) + on(9, vwL));
        const int32_t wR = clamp16(int64_t{on(0, inR)} + on(4, sR) + on(8, vwR));
        int32_t rL, rR;
        processReverb(c, wL, wR, rL, rR);
        if (noReverbSwitch == 1) rL = rR = 0;
        const int64_t sumL = int64_t{rL} + on(3, inL) + on(7, sL) + on(11, dL);
        const int64_t sumR = int64_t{rR} + on(2, inR) + on(6, sR) + on(10, dR);

        const int32_t mL = masterVolume(regs[(sharedBase + shared::kMvolLeft) >> 1]);
        const int32_t mR = masterVolume(regs[(sharedBase + shared::kMvolRight) >> 1]);
        outL = static_cast<int32_t>(std::min<int64_t>((clamp16(sumL) * int64_t{mL}) >> 15, 32767));
        outR = static_cast<int32_t>(std::min<int64_t>((clamp16(sumR) * int64_t{mR}) >> 15, 32767));

        if (c == 0) {
            // Core 0's output enters core 1 through core 1's avol (core 0's own has no effect).
            const uint32_t core1Shared = kSharedBase + kSharedStride;
            inL = (s16(regs[(core1Shared + shared::kAvolLeft) >> 1]) * outL) >> 15;
            inR = (s16(regs[(core1Shared + shared::kAvolRight) >> 1]) * outR) >> 15;
        }
    }
    outLeft = outL;
    outRight = outR;
    ++mixedSamples;
}
