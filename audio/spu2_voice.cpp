// The SPU2 voices: key on and off and ADPCM block decoding (the per-frame step is in
// spu2_voice_step.h, inlined into the mixer).
#include <emmintrin.h>

#include <algorithm>

#include "audio/spu2.h"
#include "audio/spu2_detail.h"
#include "audio/spu2_voice_step.h"

using namespace spu2_detail;

void Spu2::keyOn(int core, uint32_t mask) {
    const int c = core & 1;
    for (uint32_t v = 0; v < 24; ++v) {
        if ((mask & (1u << v)) == 0) continue;
        Spu2Voice& voice = cores[c].voices[v];
        voice.nax = voice.ssa;
        voice.level = 0;
        voice.envCounter = 0;
        voice.phase = adsr::kAttack;
        voice.pitchCounter = 0;
        voice.decodeIndex = 28;
        voice.blockFlags = 0;
        voice.hist1 = voice.hist2 = 0;
        std::fill(std::begin(voice.interp), std::end(voice.interp), 0);
        voice.lsaFixed = voice.lsaWritten;
        voice.lsaWritten = false;
        cores[c].endFlags &= ~(1u << v);
        ++keyOnCount;
        if (spuTraceLevel() != 0)
            std::printf("[spux] %.3f kon c%d v%u ssa %05x lsa %05x%s pitch %04x vol %04x/%04x adsr %04x/%04x\n",
                        spuTraceSeconds(), c, v, voice.ssa, voice.lsa, voice.lsaFixed ? " (set)" : "", voice.pitch,
                        voice.volLeftReg, voice.volRightReg, voice.adsr1, voice.adsr2);
    }
}

void Spu2::keyOff(int core, uint32_t mask) {
    const int c = core & 1;
    if (spuTraceLevel() != 0 && mask != 0)
        std::printf("[spux] %.3f koff c%d %06x\n", spuTraceSeconds(), c, mask);
    for (uint32_t v = 0; v < 24; ++v) {
        Spu2Voice& voice = cores[c].voices[v];
        if ((mask & (1u << v)) == 0 || voice.phase == adsr::kOff) continue;
        voice.phase = adsr::kRelease;
        voice.envCounter = 0;
    }
}

int Spu2::decodeBlock(Spu2Voice& voice) {
    const uint32_t a = voice.nax & 0xFFFF8;
    checkIrq(a, 8);
    const uint16_t header = ram[a];
    int shift = header & 0xF;
    if (shift >= 13) shift = 9;
    const int32_t* coef = kAdpcmFilters[std::min((header >> 4) & 7, 4)];  // 5-7 use row 4
    voice.blockFlags = static_cast<uint8_t>(header >> 8);
    if ((header & 0x400) != 0 && !voice.lsaFixed) voice.lsa = a;
    // The 28 differences first, four nibbles of each data halfword at a time (d[q][w] is sample
    // 4w + q): the nibble in bits 12-15 of a 16-bit value, shifted arithmetically. The block's
    // eight halfwords lie inside sound memory (a is a multiple of 8).
    const __m128i block = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&ram[a])), 2);
    const __m128i count = _mm_cvtsi32_si128(shift);
    alignas(16) int16_t d[4][8];
    _mm_store_si128(reinterpret_cast<__m128i*>(d[0]), _mm_sra_epi16(_mm_slli_epi16(block, 12), count));
    _mm_store_si128(reinterpret_cast<__m128i*>(d[1]), _mm_sra_epi16(_mm_slli_epi16(_mm_srli_epi16(block, 4), 12), count));
    _mm_store_si128(reinterpret_cast<__m128i*>(d[2]), _mm_sra_epi16(_mm_slli_epi16(_mm_srli_epi16(block, 8), 12), count));
    _mm_store_si128(reinterpret_cast<__m128i*>(d[3]), _mm_sra_epi16(_mm_slli_epi16(_mm_srli_epi16(block, 12), 12), count));
    int32_t h1 = voice.hist1, h2 = voice.hist2;
    const int32_t c0 = coef[0], c1 = coef[1];
    int16_t* out = voice.decoded;
    if (c0 == 0 && c1 == 0) {
        // Filter 0: the prediction is (0 + 32) >> 6 = 0 and the 16-bit differences need no clamp;
        // the samples are the differences, put back in order by interleaving the four rows.
        const __m128i d01lo = _mm_unpacklo_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(d[0])),
                                                 _mm_load_si128(reinterpret_cast<const __m128i*>(d[1])));
        const __m128i d01hi = _mm_unpackhi_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(d[0])),
                                                 _mm_load_si128(reinterpret_cast<const __m128i*>(d[1])));
        const __m128i d23lo = _mm_unpacklo_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(d[2])),
                                                 _mm_load_si128(reinterpret_cast<const __m128i*>(d[3])));
        const __m128i d23hi = _mm_unpackhi_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(d[2])),
                                                 _mm_load_si128(reinterpret_cast<const __m128i*>(d[3])));
        alignas(16) int16_t ordered[32];
        _mm_store_si128(reinterpret_cast<__m128i*>(ordered), _mm_unpacklo_epi32(d01lo, d23lo));
        _mm_store_si128(reinterpret_cast<__m128i*>(ordered + 8), _mm_unpackhi_epi32(d01lo, d23lo));
        _mm_store_si128(reinterpret_cast<__m128i*>(ordered + 16), _mm_unpacklo_epi32(d01hi, d23hi));
        _mm_store_si128(reinterpret_cast<__m128i*>(ordered + 24), _mm_unpackhi_epi32(d01hi, d23hi));
        std::copy(ordered, ordered + 28, out);
        h1 = ordered[27];
        h2 = ordered[26];
    } else {
        for (int w = 0; w < 7; ++w) {
            for (int q = 0; q < 4; ++q) {
                const int32_t p = (h1 * c0 + h2 * c1 + 32) >> 6;
                const int32_t sample = std::clamp(p + d[q][w], -32768, 32767);
                *out++ = static_cast<int16_t>(sample);
                h2 = h1;
                h1 = sample;
            }
        }
    }
    voice.hist1 = h1;
    voice.hist2 = h2;
    voice.nax = (voice.nax + 8) & 0xFFFF8;
    voice.decodeIndex = 0;
    return shift;
}

