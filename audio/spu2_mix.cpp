// One output frame of the SPU2: both cores' voices, AutoDMA streams, reverb and volumes. The
// reverb serves the left side on even frames and the right side on odd frames, in a ring area of
// sound memory, and resamples its input and output with 39-tap filters.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>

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
// The work-area ring of the reverb: an area of size halfwords from esa, the position x taken
// modulo the size.
inline uint32_t reverbSize(uint32_t esa, uint32_t eea) {
    return (eea & 0x3F0000) - (esa & 0x3FFFFF) + 0x10000;  // at least 1 when esa < eea
}

// The cells of one reverb call, by slot.
enum ReverbCell : int {
    kCellComb1, kCellComb2, kCellComb3, kCellComb4,
    kCellApf1, kCellApf2,            // the all-pass reads, apfSize before the destinations
    kCellDiffOld, kCellDiffSrc,      // diffDest - 1, diffSrc
    kCellSameOld, kCellSameSrc,      // sameDest - 1, sameSrc
    kCellSameDest, kCellDiffDest, kCellApfDest1, kCellApfDest2,
    kCellCount
};

// x + 1 and (x mod size) + 1 for every cell: the ring wraps where it reaches the size, and where
// the 32-bit position itself wraps to 0. The addresses follow.
inline void advanceCells(Spu2Core::ReverbCells& cells) {
    const __m128i one = _mm_set1_epi32(1), size = _mm_set1_epi32(static_cast<int32_t>(cells.size));
    const __m128i zero = _mm_setzero_si128();
    const __m128i esa = _mm_set1_epi32(static_cast<int32_t>(cells.esa)), mask = _mm_set1_epi32(kSpu2RamMask);
    for (int i = 0; i < 16; i += 4) {
        __m128i* xp = reinterpret_cast<__m128i*>(cells.position + i);
        __m128i* rp = reinterpret_cast<__m128i*>(cells.ring + i);
        const __m128i x = _mm_add_epi32(_mm_load_si128(xp), one);
        const __m128i r1 = _mm_add_epi32(_mm_load_si128(rp), one);
        const __m128i wrap = _mm_or_si128(_mm_cmpeq_epi32(r1, size), _mm_cmpeq_epi32(x, zero));
        const __m128i r = _mm_andnot_si128(wrap, r1);
        _mm_store_si128(xp, x);
        _mm_store_si128(rp, r);
        _mm_store_si128(reinterpret_cast<__m128i*>(cells.address + i), _mm_and_si128(_mm_add_epi32(esa, r), mask));
    }
}
}  // namespace

uint32_t Spu2::reverbAddress(int core, uint32_t offsetA, uint32_t offsetB) const {
    const Spu2Core& k = cores[core & 1];
    const uint32_t x = static_cast<uint32_t>(mixedSamples >> 1) + offsetA + offsetB;
    return (k.esa + x % reverbSize(k.esa, k.eea)) & kSpu2RamMask;
}

void Spu2::processReverb(int core, int32_t inLeft, int32_t inRight, int32_t& outLeft, int32_t& outRight) {
    const bool right = (mixedSamples & 1) != 0;
    if ((core & 1) == 0)
        right ? reverbSide<0, 1>(inLeft, inRight, outLeft, outRight) : reverbSide<0, 0>(inLeft, inRight, outLeft, outRight);
    else
        right ? reverbSide<1, 1>(inLeft, inRight, outLeft, outRight) : reverbSide<1, 0>(inLeft, inRight, outLeft, outRight);
}

// One reverb call of core c on side p (0 left frame, 1 right frame): every register offset is a
// constant here.
template <int c, int p>
void Spu2::reverbSide(int32_t inLeft, int32_t inRight, int32_t& outLeft, int32_t& outRight) {
    outLeft = outRight = 0;
    Spu2Core& k = cores[c];
    if (k.esa >= k.eea) return;
    constexpr uint32_t base = kCoreStride * static_cast<uint32_t>(c);
    constexpr uint32_t sharedBase = kSharedBase + kSharedStride * static_cast<uint32_t>(c);
    constexpr uint32_t side = 4 * p;  // right registers follow the left
    // A 32-bit register: the high halfword at the offset, the low one after it.
    auto reg32 = [this](uint32_t off) {
        uint32_t v;
        std::memcpy(&v, &regs[(base + off) >> 1], sizeof v);
        return (v << 16) | (v >> 16);
    };
    auto coef = [this](uint32_t off) { return s16(regs[(sharedBase + off) >> 1]); };

    const uint16_t attrValue = regs[(base + reg::kAttr) >> 1];
    const int32_t evolL = coef(shared::kEvolLeft);
    const int32_t evolR = coef(shared::kEvolRight);
    if ((attrValue & attr::kReverbWrite) == 0 && evolL == 0 && evolR == 0) return;

    // The cells follow the frame pairs one by one; anything else rebuilds them.
    Spu2Core::ReverbCells& cells = k.reverbCells[p];
    const uint32_t pos = static_cast<uint32_t>(mixedSamples >> 1);
    if (!cells.valid || cells.esa != k.esa || cells.eea != k.eea || (pos != cells.pos + 1 && pos != cells.pos)) {
        const uint32_t offset[kCellCount] = {
            reg32(reg::kComb1 + side), reg32(reg::kComb2 + side), reg32(reg::kComb3 + side), reg32(reg::kComb4 + side),
            reg32(reg::kApfDest1 + side) - reg32(reg::kApfSize1), reg32(reg::kApfDest2 + side) - reg32(reg::kApfSize2),
            reg32(reg::kDiffDest + side) - 1u, reg32(p == 0 ? reg::kDiffSrcLeft : reg::kDiffSrcRight),
            reg32(reg::kSameDest + side) - 1u, reg32(reg::kSameSrc + side),
            reg32(reg::kSameDest + side), reg32(reg::kDiffDest + side),
            reg32(reg::kApfDest1 + side), reg32(reg::kApfDest2 + side)};
        cells.size = reverbSize(k.esa, k.eea);
        for (int i = 0; i < 16; ++i) {
            cells.position[i] = pos + (i < kCellCount ? offset[i] : 0u);
            cells.ring[i] = cells.position[i] % cells.size;
            cells.address[i] = (k.esa + cells.ring[i]) & kSpu2RamMask;
        }
        cells.esa = k.esa;
        cells.eea = k.eea;
        cells.valid = true;
    } else if (pos != cells.pos) {
        advanceCells(cells);
    }
    cells.pos = pos;
    auto at = [&](int slot) { return cells.address[slot]; };
    auto cell = [&](int slot) { return static_cast<int32_t>(static_cast<int16_t>(ram[at(slot)])); };
    const uint32_t idx = k.reverbIndex;
    k.reverbInL[idx] = k.reverbInL[idx + 64] = static_cast<int16_t>(clamp16(inLeft));
    k.reverbInR[idx] = k.reverbInR[idx + 64] = static_cast<int16_t>(clamp16(inRight));

    int32_t comb = 0;
    comb += (cell(kCellComb1) * coef(shared::kComb1)) >> 15;
    comb += (cell(kCellComb2) * coef(shared::kComb1 + 2)) >> 15;
    comb += (cell(kCellComb3) * coef(shared::kComb1 + 4)) >> 15;
    comb += (cell(kCellComb4) * coef(shared::kComb1 + 6)) >> 15;

    const int32_t apf1 = coef(shared::kApf1);
    const int32_t apf2 = coef(shared::kApf2);
    const int32_t a1 = cell(kCellApf1);
    const int32_t w1 = comb - mul15(a1, apf1);
    const int32_t a2 = cell(kCellApf2);
    const int32_t w2 = a1 + mul15(apf1, w1) - mul15(a2, apf2);
    const int32_t y = a2 + mul15(apf2, w2);

    if ((attrValue & attr::kReverbWrite) != 0) {
        const int16_t* inHistory = p == 0 ? k.reverbInL : k.reverbInR;
        const int32_t x = filter39(inHistory + ((idx + 25) & 63), kInputTaps);
        const int32_t in = mul15(x, coef(p == 0 ? shared::kInLeft : shared::kInRight));
        const int32_t wall = coef(shared::kWall);
        const int32_t iir = coef(shared::kIir);
        const int32_t d0 = cell(kCellDiffOld);
        const int32_t nd = d0 + mul15(in - d0 + mul15(cell(kCellDiffSrc), wall), iir);
        const int32_t s0 = cell(kCellSameOld);
        const int32_t ns = s0 + mul15(in - s0 + mul15(cell(kCellSameSrc), wall), iir);
        ram[at(kCellSameDest)] = static_cast<uint16_t>(clamp16(ns));
        ram[at(kCellDiffDest)] = static_cast<uint16_t>(clamp16(nd));
        ram[at(kCellApfDest1)] = static_cast<uint16_t>(clamp16(w1));
        ram[at(kCellApfDest2)] = static_cast<uint16_t>(clamp16(w2));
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

namespace {

// The 24 phases as bits: set for the voices that are not off.
inline uint32_t playingVoices(const uint8_t* phase) {
    const __m128i zero = _mm_setzero_si128();
    const uint32_t low = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(phase)), zero)));
    const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(phase + 16)), zero))) & 0xFF;
    return ~(low | (high << 16)) & 0xFFFFFF;
}

#define GVR_LANES __attribute__((always_inline)) static inline
#define GVR_LANES_AVX2 __attribute__((target("avx2"), always_inline)) static inline

// Four voices in 32-bit lanes, baseline instructions.
struct Lanes4 {
    using I = __m128i;
    static constexpr int kN = 4;
    GVR_LANES I set1(int32_t v) { return _mm_set1_epi32(v); }
    // set1(v) for the values of kSplats, read from the table.
    template <int32_t v> GVR_LANES I splat() {
        static_assert(splatIndex(v) >= 0);
        return _mm_load_si128(reinterpret_cast<const I*>(kSplats.lanes[splatIndex(v)]));
    }
    GVR_LANES I add(I a, I b) { return _mm_add_epi32(a, b); }
    GVR_LANES I and_(I a, I b) { return _mm_and_si128(a, b); }
    GVR_LANES I andnot(I a, I b) { return _mm_andnot_si128(a, b); }  // ~a & b
    GVR_LANES I or_(I a, I b) { return _mm_or_si128(a, b); }
    GVR_LANES I cmpeq(I a, I b) { return _mm_cmpeq_epi32(a, b); }
    GVR_LANES I cmpgt(I a, I b) { return _mm_cmpgt_epi32(a, b); }
    template <int n> GVR_LANES I srli(I a) { return _mm_srli_epi32(a, n); }
    template <int n> GVR_LANES I slli(I a) { return _mm_slli_epi32(a, n); }
    template <int n> GVR_LANES I srai(I a) { return _mm_srai_epi32(a, n); }
    GVR_LANES I blend(I m, I a, I b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    GVR_LANES I min(I a, I b) { return blend(_mm_cmpgt_epi32(a, b), b, a); }
    // The low 32 bits of the products.
    GVR_LANES I mul32(I a, I b) {
        const I even = _mm_mul_epu32(a, b);
        const I odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    }
    // Lanes of all ones from mask bits, and back.
    GVR_LANES I mask(uint32_t bits) { return _mm_load_si128(reinterpret_cast<const I*>(kLaneMasks.lanes[bits & 0xF])); }
    GVR_LANES uint32_t bits(I m) { return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(m))); }
    GVR_LANES I load(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const I*>(p)); }
    GVR_LANES void store(int32_t* p, I v) { _mm_store_si128(reinterpret_cast<I*>(p), v); }
    GVR_LANES I loadU16(const uint16_t* p) { return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const I*>(p)), _mm_setzero_si128()); }
    GVR_LANES I loadU8(const uint8_t* p) {
        int32_t four;
        std::memcpy(&four, p, sizeof four);
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128()), _mm_setzero_si128());
    }
    // The 4-sample history of voice v (oldest first) as four 16-bit lanes in the low 64 bits.
    GVR_LANES I history(const Spu2Voices& voice, int v) {
        return _mm_loadl_epi64(reinterpret_cast<const I*>(voice.samples[v] + voice.decodeIndex[v]));
    }
    // Histories of two voices side by side (16-bit lanes a0-a3 b0-b3 in either half).
    GVR_LANES I historyPair(const Spu2Voices& voice, int v) {
        return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(history(voice, v)),
                                             reinterpret_cast<const __m64*>(voice.samples[v + 1] + voice.decodeIndex[v + 1])));
    }
    // From pairs (a, b) and (c, d): entry k of a, b, c, d in 32-bit lanes, for k = 0-3, by
    // interleaving the 16-bit lanes twice and widening.
    GVR_LANES void transposeHistories(I ab, I cd, I (&h)[4]) {
        const I t0 = _mm_unpacklo_epi16(ab, cd), t1 = _mm_unpackhi_epi16(ab, cd);  // a0 c0 a1 c1 .., b0 d0 ..
        const I u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);  // a0 b0 c0 d0 a1 .., a2 ..
        h[0] = _mm_srai_epi32(_mm_unpacklo_epi16(u0, u0), 16);
        h[1] = _mm_srai_epi32(_mm_unpackhi_epi16(u0, u0), 16);
        h[2] = _mm_srai_epi32(_mm_unpacklo_epi16(u1, u1), 16);
        h[3] = _mm_srai_epi32(_mm_unpackhi_epi16(u1, u1), 16);
    }
    // The interpolated samples of voices v0..v0+3, truncated to integers.
    GVR_LANES I interpolate(const Spu2Voices& voice, int v0) {
        I h[4];
        transposeHistories(historyPair(voice, v0), historyPair(voice, v0 + 2), h);  // h[0]: the oldest samples
        // t = counter / 4096, exact (a 12-bit integer times a power of two).
        const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(load(reinterpret_cast<const int32_t*>(voice.pitchCounter + v0))),
                                    _mm_set1_ps(1.0f / 4096.0f));
        return _mm_cvttps_epi32(catmullRom4(t, _mm_cvtepi32_ps(h[0]), _mm_cvtepi32_ps(h[1]), _mm_cvtepi32_ps(h[2]),
                                            _mm_cvtepi32_ps(h[3])));
    }
    // The four horizontal sums at once: a transpose, then three additions.
    GVR_LANES void sums(I dryL, I dryR, I wetL, I wetR, int32_t (&out)[4]) {
        __m128 a = _mm_castsi128_ps(dryL), b = _mm_castsi128_ps(dryR), c = _mm_castsi128_ps(wetL), d = _mm_castsi128_ps(wetR);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        const I total = _mm_add_epi32(_mm_add_epi32(_mm_castps_si128(a), _mm_castps_si128(b)),
                                      _mm_add_epi32(_mm_castps_si128(c), _mm_castps_si128(d)));
        _mm_storeu_si128(reinterpret_cast<I*>(out), total);
    }
};

// catmullRom4 on eight voices, in the same order of operations.
__attribute__((target("avx2"), always_inline)) inline __m256 catmullRom8(__m256 t, __m256 h0, __m256 h1, __m256 h2, __m256 h3) {
    const __m256 two = _mm256_set1_ps(2.0f), three = _mm256_set1_ps(3.0f), four = _mm256_set1_ps(4.0f);
    const __m256 five = _mm256_set1_ps(5.0f), half = _mm256_set1_ps(0.5f);
    __m256 c = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(three, _mm256_sub_ps(h1, h2)), h3), h0);
    __m256 b = _mm256_sub_ps(
        _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(two, h0), _mm256_mul_ps(five, h1)), _mm256_mul_ps(four, h2)), h3);
    b = _mm256_add_ps(b, _mm256_mul_ps(t, c));
    const __m256 a = _mm256_add_ps(_mm256_sub_ps(h2, h0), _mm256_mul_ps(t, b));
    return _mm256_add_ps(h1, _mm256_mul_ps(_mm256_mul_ps(half, t), a));
}

// Eight voices in 32-bit lanes, AVX2.
struct Lanes8 {
    using I = __m256i;
    static constexpr int kN = 8;
    GVR_LANES_AVX2 I set1(int32_t v) { return _mm256_set1_epi32(v); }
    template <int32_t v> GVR_LANES_AVX2 I splat() {
        static_assert(splatIndex(v) >= 0);
        return _mm256_load_si256(reinterpret_cast<const I*>(kSplats.lanes[splatIndex(v)]));
    }
    GVR_LANES_AVX2 I add(I a, I b) { return _mm256_add_epi32(a, b); }
    GVR_LANES_AVX2 I and_(I a, I b) { return _mm256_and_si256(a, b); }
    GVR_LANES_AVX2 I andnot(I a, I b) { return _mm256_andnot_si256(a, b); }
    GVR_LANES_AVX2 I or_(I a, I b) { return _mm256_or_si256(a, b); }
    GVR_LANES_AVX2 I cmpeq(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    GVR_LANES_AVX2 I cmpgt(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    template <int n> GVR_LANES_AVX2 I srli(I a) { return _mm256_srli_epi32(a, n); }
    template <int n> GVR_LANES_AVX2 I slli(I a) { return _mm256_slli_epi32(a, n); }
    template <int n> GVR_LANES_AVX2 I srai(I a) { return _mm256_srai_epi32(a, n); }
    GVR_LANES_AVX2 I blend(I m, I a, I b) { return _mm256_blendv_epi8(b, a, m); }
    GVR_LANES_AVX2 I min(I a, I b) { return _mm256_min_epi32(a, b); }
    GVR_LANES_AVX2 I mul32(I a, I b) { return _mm256_mullo_epi32(a, b); }
    GVR_LANES_AVX2 I mask(uint32_t bits) { return _mm256_load_si256(reinterpret_cast<const I*>(kLaneMasks.lanes[bits & 0xFF])); }
    GVR_LANES_AVX2 uint32_t bits(I m) { return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(m))); }
    GVR_LANES_AVX2 I load(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const I*>(p)); }
    GVR_LANES_AVX2 void store(int32_t* p, I v) { _mm256_store_si256(reinterpret_cast<I*>(p), v); }
    GVR_LANES_AVX2 I loadU16(const uint16_t* p) { return _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(p))); }
    GVR_LANES_AVX2 I loadU8(const uint8_t* p) { return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
    // The histories of voices v0..v0+3 in the low half and v0+4..v0+7 in the high half, by pairs
    // as in Lanes4, transposed the same way in each half.
    GVR_LANES_AVX2 __m256i historyPairs(const Spu2Voices& voice, int v) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(Lanes4::historyPair(voice, v)), Lanes4::historyPair(voice, v + 4), 1);
    }
    GVR_LANES_AVX2 I interpolate(const Spu2Voices& voice, int v0) {
        const I ab = historyPairs(voice, v0), cd = historyPairs(voice, v0 + 2);
        const I t0 = _mm256_unpacklo_epi16(ab, cd), t1 = _mm256_unpackhi_epi16(ab, cd);
        const I u0 = _mm256_unpacklo_epi16(t0, t1), u1 = _mm256_unpackhi_epi16(t0, t1);
        const __m256 h0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpacklo_epi16(u0, u0), 16));
        const __m256 h1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpackhi_epi16(u0, u0), 16));
        const __m256 h2 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpacklo_epi16(u1, u1), 16));
        const __m256 h3 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpackhi_epi16(u1, u1), 16));
        const __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(load(reinterpret_cast<const int32_t*>(voice.pitchCounter + v0))),
                                       _mm256_set1_ps(1.0f / 4096.0f));
        return _mm256_cvttps_epi32(catmullRom8(t, h0, h1, h2, h3));
    }
    // Pairwise additions leave dry left, dry right, wet left and wet right in the four lanes.
    GVR_LANES_AVX2 void sums(I dryL, I dryR, I wetL, I wetR, int32_t (&out)[4]) {
        const I pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(dryL, dryR), _mm256_hadd_epi32(wetL, wetR));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1)));
    }
};

}  // namespace

// The voice step of every playing voice of a core (the scalar forms are in spu2_voice_step.h): the
// envelope counters, the source steps inside the current block, the volumes, then the
// interpolation and the scaling, each stage over groups of voices at once. Voices whose
// envelope step is due, whose phase ends, whose source steps leave the block or whose slide
// step is due take the scalar form for that stage. Voices are independent of each other, so
// the stage order across voices leaves every result as the voice-by-voice order gives it.
#define GVR_STAGES_NAME mixVoices
#define GVR_STAGES_LANES Lanes4
#define GVR_STAGES_TARGET
#include "audio/spu2_voice_stages.h"
#undef GVR_STAGES_NAME
#undef GVR_STAGES_LANES
#undef GVR_STAGES_TARGET
#define GVR_STAGES_NAME mixVoicesWide
#define GVR_STAGES_LANES Lanes8
#define GVR_STAGES_TARGET __attribute__((target("avx2")))
#include "audio/spu2_voice_stages.h"
#undef GVR_STAGES_NAME
#undef GVR_STAGES_LANES
#undef GVR_STAGES_TARGET

template <int c>
void Spu2::mixCore(int32_t& inL, int32_t& inR, int32_t& outL, int32_t& outR) {
    constexpr uint32_t base = kCoreStride * static_cast<uint32_t>(c);
    constexpr uint32_t sharedBase = kSharedBase + kSharedStride * static_cast<uint32_t>(c);
    // A core with nothing to mix (no voice playing, no stream, no input, its reverb off) puts out
    // silence and changes nothing: it is skipped.
    const Spu2Core& k = cores[c];
    if ((inL | inR) == 0 && !k.streamActive &&
        (k.esa >= k.eea || ((regs[(base + reg::kAttr) >> 1] & attr::kReverbWrite) == 0 &&
                            (regs[(sharedBase + shared::kEvolLeft) >> 1] | regs[(sharedBase + shared::kEvolRight) >> 1]) == 0)) &&
        playingVoices(k.voices.phase) == 0) {
        outL = outR = 0;
        return;
    }
    int32_t sums[4];
    if (wideVoices)
        mixVoicesWide<c>(sums);
    else
        mixVoices<c>(sums);
    int32_t sL, sR;
    streamStep(c, sL, sR);
    const int32_t dL = clamp16(sums[0]), dR = clamp16(sums[1]), vwL = clamp16(sums[2]), vwR = clamp16(sums[3]);

    const uint16_t mmix = regs[(base + reg::kMmix) >> 1];
    auto on = [mmix](int bit, int32_t value) { return (mmix >> bit) & 1 ? value : 0; };
    const int32_t wL = clamp16(int64_t{on(1, inL)} + on(5, sL) + on(9, vwL));
    const int32_t wR = clamp16(int64_t{on(0, inR)} + on(4, sR) + on(8, vwR));
    int32_t rL, rR;
    if ((mixedSamples & 1) != 0)
        reverbSide<c, 1>(wL, wR, rL, rR);
    else
        reverbSide<c, 0>(wL, wR, rL, rR);
    if (noReverbSwitch == 1) rL = rR = 0;
    const int64_t sumL = int64_t{rL} + on(3, inL) + on(7, sL) + on(11, dL);
    const int64_t sumR = int64_t{rR} + on(2, inR) + on(6, sR) + on(10, dR);

    const int32_t mL = masterVolume(regs[(sharedBase + shared::kMvolLeft) >> 1]);
    const int32_t mR = masterVolume(regs[(sharedBase + shared::kMvolRight) >> 1]);
    outL = static_cast<int32_t>(std::min<int64_t>((clamp16(sumL) * int64_t{mL}) >> 15, 32767));
    outR = static_cast<int32_t>(std::min<int64_t>((clamp16(sumR) * int64_t{mR}) >> 15, 32767));
}

void Spu2::mixSample(int32_t& outLeft, int32_t& outRight) {
    if (noReverbSwitch < 0) noReverbSwitch = std::getenv("GVR_SENZAECO") != nullptr ? 1 : 0;
    int32_t inL = 0, inR = 0, outL, outR;
    mixCore<0>(inL, inR, outL, outR);
    // Core 0's output enters core 1 through core 1's avol (core 0's own has no effect).
    constexpr uint32_t core1Shared = kSharedBase + kSharedStride;
    inL = (s16(regs[(core1Shared + shared::kAvolLeft) >> 1]) * outL) >> 15;
    inR = (s16(regs[(core1Shared + shared::kAvolRight) >> 1]) * outR) >> 15;
    mixCore<1>(inL, inR, outL, outR);
    outLeft = outL;
    outRight = outR;
    ++mixedSamples;
}
