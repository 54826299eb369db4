// The scalar parts of an SPU2 voice's step: the rate step of the envelope and of the volume
// slides, the envelope's phases, and the source steps that cross a block (loop and end marks,
// block decoding). The mixer runs the common cases four or eight voices at a time and comes here
// for the voices that need them; inline, so that the mixer's stages take them in.
#pragma once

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

// A sliding volume register (bit 15 set; the fixed form is set by the mixer).
inline void volumeSlide(uint16_t regValue, int32_t& volume, int32_t& counter) {
    const uint32_t r = regValue & 0x7F;
    if (r == 127) return;
    rateStep(r, (regValue & 0x2000) == 0, (regValue & 0x4000) != 0, volume, counter);
}

}  // namespace spu2_detail

// The envelope of voice v: the rate step of its phase when due says the counter ran out (the
// mixer has already counted down the others), then the phase's end test. False when the voice
// turned off.
inline bool Spu2::envelopeStep(int core, int v, bool due) {
    using namespace spu2_detail;
    Spu2Voices& voice = cores[core].voices;
    int32_t& level = voice.level[v];
    int32_t& counter = voice.envCounter[v];
    const uint16_t adsr1 = voice.adsr1[v], adsr2 = voice.adsr2[v];
    switch (voice.phase[v]) {
    case adsr::kOff: return false;
    case adsr::kAttack: {
        const uint32_t r = (adsr1 >> 8) & 0x7F;
        if (due && r != 127) rateStep(r, true, (adsr1 & 0x8000) != 0, level, counter);
        if (level >= 32767) {
            voice.phase[v] = adsr::kDecay;
            counter = 0;
        }
        break;
    }
    case adsr::kDecay:
        if (due) rateStep(4 * ((adsr1 >> 4) & 0xF), false, true, level, counter);
        if (level <= ((adsr1 & 0xF) << 11) + 0x800) {
            voice.phase[v] = adsr::kSustain;
            counter = 0;
        }
        break;
    case adsr::kSustain: {
        const uint32_t r = (adsr2 >> 6) & 0x7F;
        if (due && r != 127) rateStep(r, (adsr2 & 0x4000) == 0, (adsr2 & 0x8000) != 0, level, counter);
        break;
    }
    default:
        if (due) rateStep(4 * (adsr2 & 0x1F), false, (adsr2 & 0x20) != 0, level, counter);
        if (level <= 0) {
            voice.phase[v] = adsr::kOff;
            return false;
        }
        break;
    }
    return true;
}

// The source steps of voice v when they pass the end of its block: the end and repeat marks,
// then the next block. False when the voice stopped at an end without repeat.
inline bool Spu2::pitchStepSlow(int core, int v) {
    using namespace spu2_detail;
    Spu2Voices& voice = cores[core].voices;
    uint32_t counter = voice.pitchCounter[v] + std::min<uint32_t>(voice.pitch[v], 0x3FFF);
    int32_t index = voice.decodeIndex[v];
    while (counter >= 0x1000) {
        counter -= 0x1000;
        if (index >= 28) {
            voice.decodeIndex[v] = index;  // the history the next block keeps, or where it stops
            if (voice.blockFlags[v] & block::kEnd) {
                cores[core].endFlags |= 1u << v;
                voice.nax[v] = voice.lsa[v];
                if ((voice.blockFlags[v] & block::kRepeat) == 0) {
                    voice.pitchCounter[v] = counter;
                    voice.phase[v] = adsr::kOff;
                    voice.level[v] = 0;
                    return false;
                }
            }
            decodeBlock(core, v);
            index = 0;
        }
        ++index;
    }
    voice.pitchCounter[v] = counter;
    voice.decodeIndex[v] = index;
    return true;
}
