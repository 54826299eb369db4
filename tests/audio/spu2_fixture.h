// A fresh SPU2 for each test and the register writes the tests repeat.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "audio/spu2.h"
#include "tests/support/adpcm_encoder.h"

namespace spu2_test {

inline constexpr uint32_t kCore1 = 0x400;

class Spu2Test : public ::testing::Test {
protected:
    std::unique_ptr<Spu2> spu = std::make_unique<Spu2>();

    void coreWrite(int core, uint32_t offset, uint16_t value) { spu->write16(0x400u * core + offset, value); }
    void sharedWrite(int core, uint32_t offset, uint16_t value) { spu->write16(0x760 + 0x28u * core + offset, value); }
    void voiceWrite(int core, int v, uint32_t reg, uint16_t value) { coreWrite(core, 16u * v + reg, value); }
    void voiceAddress(int core, int v, uint32_t reg, uint32_t address) {
        coreWrite(core, 0x1C0 + 12u * v + reg, static_cast<uint16_t>(address >> 16));
        coreWrite(core, 0x1C0 + 12u * v + reg + 2, static_cast<uint16_t>(address));
    }
    void core32(int core, uint32_t offset, uint32_t value) {
        coreWrite(core, offset, static_cast<uint16_t>(value >> 16));
        coreWrite(core, offset + 2, static_cast<uint16_t>(value));
    }
    void load(uint32_t address, const std::vector<testing_support::AdpcmBlock>& blocks) {
        const auto halfwords = testing_support::adpcmHalfwords(blocks);
        for (size_t i = 0; i < halfwords.size(); ++i) spu->ram[(address + i) & 0xFFFFF] = halfwords[i];
    }
    // A voice at ssa with a held envelope (attack rate 127 at level 32766) and fixed volumes
    // 0x3FFF (32766) on both sides, routed dry to both sides.
    void heldVoice(int core, int v, uint32_t ssa, uint16_t pitch) {
        voiceAddress(core, v, 0x0, ssa);
        voiceWrite(core, v, 0x4, pitch);
        voiceWrite(core, v, 0x6, 0x7F00);
        voiceWrite(core, v, 0x8, 0x1FC0);
        voiceWrite(core, v, 0x0, 0x3FFF);
        voiceWrite(core, v, 0x2, 0x3FFF);
    }
    void keyOn(int core, int v) {
        spu->keyOn(core, 1u << v);
        voiceWrite(core, v, 0xA, 32766);
    }
    // Everything of core 0 reaches the output: dry voices, full master volumes, core 1 passing
    // core 0's output through at full scale.
    void openOutput() {
        coreWrite(0, 0x188, 0xFFFF);
        coreWrite(0, 0x18A, 0xFF);
        coreWrite(0, 0x190, 0xFFFF);
        coreWrite(0, 0x192, 0xFF);
        for (int c = 0; c < 2; ++c) {
            coreWrite(c, 0x198, 0xFFF);
            sharedWrite(c, 0x0, 0x8000);
            sharedWrite(c, 0x2, 0x8000);
        }
        sharedWrite(1, 0x8, 0x7FFF);
        sharedWrite(1, 0xA, 0x7FFF);
    }
};

}  // namespace spu2_test
