// The per-frame step of an SPU2 voice: the ADSR envelope, the pitch step through the ADPCM
// blocks with their loop and end marks, and the volume slides. Included by the mixer only, so
// that the step is inlined into its voice loop.
#pragma once

#include <emmintrin.h>

#include <algorithm>

#include "audio/spu2.h"
#include "audio/spu2_detail.h"

namespace spu2_detail {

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

}  // namespace spu2_detail

__attribute__((always_inline)) inline bool Spu2::voiceAdvance(int core, int v) {
    using namespace spu2_detail;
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

    const uint32_t counter = voice.pitchCounter + std::min<uint32_t>(voice.pitch, 0x3FFF);
    const int32_t steps = static_cast<int32_t>(counter >> 12);
    if (steps != 0 && voice.decodeIndex + steps <= 28) {
        // The usual case: every sample of this step lies in the current block, so the counter,
        // the index and the history stay in registers.
        auto* history = reinterpret_cast<__m128i*>(voice.interp);
        __m128i h = _mm_loadu_si128(history);
        const int16_t* next = voice.decoded + voice.decodeIndex;
        for (int32_t i = 0; i < steps; ++i)
            h = _mm_or_si128(_mm_srli_si128(h, 4), _mm_slli_si128(_mm_cvtsi32_si128(next[i]), 12));
        _mm_storeu_si128(history, h);
        voice.decodeIndex += steps;
        voice.pitchCounter = counter & 0xFFF;
    } else if ((voice.pitchCounter = counter) >= 0x1000) {
        // The history moves as one 16-byte value, so that the mixer's 16-byte read of it is
        // forwarded from this store rather than pieced together from four.
        auto* history = reinterpret_cast<__m128i*>(voice.interp);
        __m128i h = _mm_loadu_si128(history);
        do {
            voice.pitchCounter -= 0x1000;
            if (voice.decodeIndex >= 28) {
                // Rare: the history goes back to memory around the block's handling rather than
                // living across a call on every step.
                _mm_storeu_si128(history, h);
                if (voice.blockFlags & block::kEnd) {
                    cores[core].endFlags |= 1u << v;
                    voice.nax = voice.lsa;
                    if ((voice.blockFlags & block::kRepeat) == 0) {
                        voice.phase = adsr::kOff;
                        voice.level = 0;
                        return false;
                    }
                }
                decodeBlock(voice);
                h = _mm_loadu_si128(history);
            }
            h = _mm_or_si128(_mm_srli_si128(h, 4), _mm_slli_si128(_mm_cvtsi32_si128(voice.decoded[voice.decodeIndex++]), 12));
        } while (voice.pitchCounter >= 0x1000);
        _mm_storeu_si128(history, h);
    }

    volumeStep(voice.volLeftReg, voice.volLeft, voice.volLeftCounter);
    volumeStep(voice.volRightReg, voice.volRight, voice.volRightCounter);
    return true;
}
