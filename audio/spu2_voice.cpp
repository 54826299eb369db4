// The SPU2 voices: key on and off, the nax write, and ADPCM block decoding (the per-frame step
// is in the mixer and spu2_voice_step.h).
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "audio/spu2.h"
#include "audio/spu2_detail.h"
#include "audio/spu2_voice_step.h"

using namespace spu2_detail;

void Spu2::keyOn(int core, uint32_t mask) {
    const int c = core & 1;
    Spu2Voices& voice = cores[c].voices;
    for (uint32_t v = 0; v < 24; ++v) {
        if ((mask & (1u << v)) == 0) continue;
        voice.nax[v] = voice.ssa[v];
        voice.level[v] = 0;
        voice.envCounter[v] = 0;
        voice.phase[v] = adsr::kAttack;
        voice.pitchCounter[v] = 0;
        voice.decodeIndex[v] = 28;
        voice.blockFlags[v] = 0;
        voice.hist1[v] = voice.hist2[v] = 0;
        std::memset(voice.samples[v], 0, sizeof voice.samples[v]);  // a history of zeros
        voice.lsaFixed[v] = voice.lsaWritten[v];
        voice.lsaWritten[v] = false;
        cores[c].endFlags &= ~(1u << v);
        ++keyOnCount;
        if (spuTraceLevel() != 0)
            std::printf("[spux] %.3f kon c%d v%u ssa %05x lsa %05x%s pitch %04x vol %04x/%04x adsr %04x/%04x\n",
                        spuTraceSeconds(), c, v, voice.ssa[v], voice.lsa[v], voice.lsaFixed[v] ? " (set)" : "",
                        voice.pitch[v], voice.volLeftReg[v], voice.volRightReg[v], voice.adsr1[v], voice.adsr2[v]);
    }
}

void Spu2::keyOff(int core, uint32_t mask) {
    const int c = core & 1;
    if (spuTraceLevel() != 0 && mask != 0)
        std::printf("[spux] %.3f koff c%d %06x\n", spuTraceSeconds(), c, mask);
    Spu2Voices& voice = cores[c].voices;
    for (uint32_t v = 0; v < 24; ++v) {
        if ((mask & (1u << v)) == 0 || voice.phase[v] == adsr::kOff) continue;
        voice.phase[v] = adsr::kRelease;
        voice.envCounter[v] = 0;
    }
}

void Spu2::restartBlock(int core, int v) {
    Spu2Voices& voice = cores[core & 1].voices;
    int16_t* s = voice.samples[v];
    int16_t history[4];
    std::memcpy(history, s + voice.decodeIndex[v], sizeof history);
    std::memcpy(s + 28, history, sizeof history);
    voice.decodeIndex[v] = 28;
}

namespace {

// The 28 samples of a block under the filter row (c0, c1) from the differences d and the history
// h1 (newest), h2. ((newer c0 + older c1 + 32) >> 6) + diff is (newer c0 + (older c1 + 32 +
// 64 diff)) >> 6: the difference joins before the shift, which leaves a multiply, an add and the
// shift on the chain from one sample to the next. Two samples a round, the history names swapped
// rather than moved. A sample is rarely out of range: a branch keeps the clamp off the chain.
template <int32_t c0, int32_t c1>
inline void predictBlock(int16_t* out, const int16_t* d, int32_t& h1, int32_t& h2) {
    // 64 diff + 32 in 32-bit lanes, widened four at a time. The array is then read from memory
    // (the empty asm), each entry an operand of its add, rather than taken apart lane by lane.
    alignas(16) int32_t joined[32];
    const __m128i round = _mm_set1_epi32(32);
    for (int q = 0; q < 4; ++q) {
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(d + 8 * q));
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16), high = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        _mm_store_si128(reinterpret_cast<__m128i*>(joined + 8 * q), _mm_add_epi32(_mm_slli_epi32(low, 6), round));
        _mm_store_si128(reinterpret_cast<__m128i*>(joined + 8 * q + 4), _mm_add_epi32(_mm_slli_epi32(high, 6), round));
    }
    asm volatile("" : : "r"(joined) : "memory");
    auto next = [](int32_t newer, int32_t older, int32_t k) {
        int32_t sample = (newer * c0 + (older * c1 + k)) >> 6;
        if (__builtin_expect(static_cast<uint32_t>(sample + 32768) > 0xFFFF, 0)) sample = sample < 0 ? -32768 : 32767;
        return sample;
    };
    int32_t a = h1, b = h2;
#pragma GCC unroll 14
    for (int i = 0; i < 28; i += 2) {
        b = next(a, b, joined[i]);
        out[i] = static_cast<int16_t>(b);
        a = next(b, a, joined[i + 1]);
        out[i + 1] = static_cast<int16_t>(a);
    }
    h1 = a;
    h2 = b;
}

}  // namespace

int Spu2::decodeBlock(int core, int v) {
    Spu2Voices& voice = cores[core & 1].voices;
    const uint32_t a = voice.nax[v] & 0xFFFF8;
    // The interrupt check only acts for a core whose interrupt is enabled.
    if (((regs[reg::kAttr >> 1] | regs[(kCoreStride + reg::kAttr) >> 1]) & attr::kIrqEnable) != 0) checkIrq(a, 8);
    const uint16_t header = ram[a];
    int shift = header & 0xF;
    if (shift >= 13) shift = 9;
    const int row = std::min((header >> 4) & 7, 4);  // 5-7 use row 4
    voice.blockFlags[v] = static_cast<uint8_t>(header >> 8);
    if ((header & 0x400) != 0 && !voice.lsaFixed[v]) voice.lsa[v] = a;

    // The interpolation history moves to the front; the block's samples follow it.
    int16_t* const buffer = voice.samples[v];
    int16_t history[4];
    std::memcpy(history, buffer + voice.decodeIndex[v], sizeof history);
    std::memcpy(buffer, history, sizeof history);
    int16_t* out = buffer + 4;

    // The 28 differences first, four nibbles of each data halfword at a time (d[q][w] is sample
    // 4w + q): the nibble in bits 12-15 of a 16-bit value, shifted arithmetically. The block's
    // eight halfwords lie inside sound memory (a is a multiple of 8).
    const __m128i block = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&ram[a])), 2);
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128i d0 = _mm_sra_epi16(_mm_slli_epi16(block, 12), count);
    const __m128i d1 = _mm_sra_epi16(_mm_slli_epi16(_mm_srli_epi16(block, 4), 12), count);
    const __m128i d2 = _mm_sra_epi16(_mm_slli_epi16(_mm_srli_epi16(block, 8), 12), count);
    const __m128i d3 = _mm_sra_epi16(_mm_slli_epi16(_mm_srli_epi16(block, 12), 12), count);
    // Back in sample order by interleaving the four rows (32 entries, the last four unused).
    alignas(16) int16_t d[32];
    const __m128i d01lo = _mm_unpacklo_epi16(d0, d1), d01hi = _mm_unpackhi_epi16(d0, d1);
    const __m128i d23lo = _mm_unpacklo_epi16(d2, d3), d23hi = _mm_unpackhi_epi16(d2, d3);
    _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi32(d01lo, d23lo));
    _mm_store_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi32(d01lo, d23lo));
    _mm_store_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpacklo_epi32(d01hi, d23hi));
    _mm_store_si128(reinterpret_cast<__m128i*>(d + 24), _mm_unpackhi_epi32(d01hi, d23hi));

    int32_t h1 = voice.hist1[v], h2 = voice.hist2[v];
    switch (row) {
    case 0:
        // Filter 0: the prediction is (0 + 32) >> 6 = 0 and the 16-bit differences need no clamp.
        std::memcpy(out, d, 28 * sizeof(int16_t));
        h1 = d[27];
        h2 = d[26];
        break;
    // The rows' coefficients as constants, so that the multiplies may become shifts and adds.
    case 1: predictBlock<kAdpcmFilters[1][0], kAdpcmFilters[1][1]>(out, d, h1, h2); break;
    case 2: predictBlock<kAdpcmFilters[2][0], kAdpcmFilters[2][1]>(out, d, h1, h2); break;
    case 3: predictBlock<kAdpcmFilters[3][0], kAdpcmFilters[3][1]>(out, d, h1, h2); break;
    default: predictBlock<kAdpcmFilters[4][0], kAdpcmFilters[4][1]>(out, d, h1, h2); break;
    }
    voice.hist1[v] = h1;
    voice.hist2[v] = h2;
    voice.nax[v] = (voice.nax[v] + 8) & 0xFFFF8;
    voice.decodeIndex[v] = 0;
    return shift;
}
