// The SPU2 voices: key on and off, ADPCM block decoding with loop and end marks, the ADSR
// envelope and volume slides, and the Catmull-Rom pitch step.
#include <emmintrin.h>

#include <algorithm>

#include "audio/spu2.h"
#include "audio/spu2_detail.h"

namespace {

using namespace spu2_detail;

namespace adsr {
constexpr uint8_t kOff = 0, kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4;
}
namespace block {
constexpr uint8_t kEnd = 1, kRepeat = 2, kLoopStart = 4;
}

// One step of the envelope or of a volume slide: a 7-bit rate, a direction, linear or
// exponential, on value x with counter c.
inline void rateStep(uint32_t r, bool increase, bool exponential, int32_t& x, int32_t& c) {
    if (c - 1 > 0) {
        --c;
        return;
    }
    const int32_t s = static_cast<int32_t>(r >> 2);
    const int32_t k = static_cast<int32_t>(r & 3);
    const int32_t base = increase ? 7 - k : k - 8;
    int32_t step = base * (1 << std::max(11 - s, 0));
    int32_t counter = 1 << std::max(s - 11, 0);
    if (exponential && increase && x >= 0x6001) counter *= 4;
    c = counter;
    if (exponential && !increase) step = static_cast<int32_t>(int64_t{step} * x / 32768);
    x = std::clamp(x + step, 0, 32767);
}

// A volume register: fixed (bit 15 clear) or a slide.
inline void volumeStep(uint16_t regValue, int32_t& volume, int32_t& counter) {
    if ((regValue & 0x8000) == 0) {
        volume = static_cast<int16_t>(static_cast<uint16_t>(regValue << 1));
        return;
    }
    const uint32_t r = regValue & 0x7F;
    if (r == 127) return;
    rateStep(r, (regValue & 0x2000) == 0, (regValue & 0x4000) != 0, volume, counter);
}

}  // namespace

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
    int32_t h1 = voice.hist1, h2 = voice.hist2;
    const int32_t c0 = coef[0], c1 = coef[1];
    int16_t* out = voice.decoded;
    for (uint32_t w = 0; w < 7; ++w) {
        const uint32_t data = ram[(a + 1 + w) & kSpu2RamMask];
        for (int q = 0; q < 4; ++q) {
            // The nibble in bits 12-15 of a 16-bit value, shifted arithmetically.
            const int32_t d = static_cast<int16_t>(static_cast<uint16_t>((data >> (4 * q)) << 12)) >> shift;
            const int32_t p = (h1 * c0 + h2 * c1 + 32) >> 6;
            const int32_t sample = std::clamp(p + d, -32768, 32767);
            *out++ = static_cast<int16_t>(sample);
            h2 = h1;
            h1 = sample;
        }
    }
    voice.hist1 = h1;
    voice.hist2 = h2;
    voice.nax = (voice.nax + 8) & 0xFFFF8;
    voice.decodeIndex = 0;
    return shift;
}

bool Spu2::voiceAdvance(int core, int v) {
    Spu2Voice& voice = cores[core].voices[v];

    switch (voice.phase) {
    case adsr::kOff: return false;
    case adsr::kAttack: {
        const uint32_t r = (voice.adsr1 >> 8) & 0x7F;
        if (r != 127) rateStep(r, true, (voice.adsr1 & 0x8000) != 0, voice.level, voice.envCounter);
        if (voice.level >= 32767) {
            voice.phase = adsr::kDecay;
            voice.envCounter = 0;
        }
        break;
    }
    case adsr::kDecay:
        rateStep(4 * ((voice.adsr1 >> 4) & 0xF), false, true, voice.level, voice.envCounter);
        if (voice.level <= ((voice.adsr1 & 0xF) << 11) + 0x800) {
            voice.phase = adsr::kSustain;
            voice.envCounter = 0;
        }
        break;
    case adsr::kSustain: {
        const uint32_t r = (voice.adsr2 >> 6) & 0x7F;
        if (r != 127)
            rateStep(r, (voice.adsr2 & 0x4000) == 0, (voice.adsr2 & 0x8000) != 0, voice.level, voice.envCounter);
        break;
    }
    default:
        rateStep(4 * (voice.adsr2 & 0x1F), false, (voice.adsr2 & 0x20) != 0, voice.level, voice.envCounter);
        if (voice.level <= 0) {
            voice.phase = adsr::kOff;
            return false;
        }
        break;
    }

    voice.pitchCounter += std::min<uint32_t>(voice.pitch, 0x3FFF);
    if (voice.pitchCounter >= 0x1000) {
        // The history moves as one 16-byte value, so that the mixer's 16-byte read of it is
        // forwarded from this store rather than pieced together from four.
        auto* history = reinterpret_cast<__m128i*>(voice.interp);
        __m128i h = _mm_loadu_si128(history);
        do {
            voice.pitchCounter -= 0x1000;
            if (voice.decodeIndex >= 28) {
                if (voice.blockFlags & block::kEnd) {
                    cores[core].endFlags |= 1u << v;
                    voice.nax = voice.lsa;
                    if ((voice.blockFlags & block::kRepeat) == 0) {
                        voice.phase = adsr::kOff;
                        voice.level = 0;
                        _mm_storeu_si128(history, h);
                        return false;
                    }
                }
                decodeBlock(voice);
            }
            h = _mm_or_si128(_mm_srli_si128(h, 4), _mm_slli_si128(_mm_cvtsi32_si128(voice.decoded[voice.decodeIndex++]), 12));
        } while (voice.pitchCounter >= 0x1000);
        _mm_storeu_si128(history, h);
    }

    volumeStep(voice.volLeftReg, voice.volLeft, voice.volLeftCounter);
    volumeStep(voice.volRightReg, voice.volRight, voice.volRightCounter);
    return true;
}
