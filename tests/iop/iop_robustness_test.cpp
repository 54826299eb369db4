// Outside input never reaches outside IOP memory: random instruction words run from random
// places with random registers, and damaged copies of a real module go through the loader.
#include <gtest/gtest.h>

#include <random>

#include "iop_test_host.h"

using namespace vexa::iop::detail;
using namespace iop_test;

TEST(IopRobustness, RandomCodeStaysInsideIopMemory) {
    std::mt19937 rng(1234);
    TestHost host;
    IopEmulator emulator(host);
    IopEmulator::Impl& iop = emulator.impl();
    for (int round = 0; round < 40; ++round) {
        for (uint32_t a = 0x1000; a < 0x3000; a += 4) iop.memory.write32(a, rng());
        if (round % 2) poke(iop, 0x80, {0x03400008u /* jr k0 */, 0});  // a handler now and then
        IopCpuState c;
        for (uint32_t& reg : c.r) reg = (rng() & 1) ? rng() : 0x1000 + (rng() & 0x1FFC);
        c.pc = 0x1000 + (rng() & 0x1FFC);
        c.cop0[kCop0Status] = rng() & 0x40000F;
        for (int n = 0; n < 5000 && iop.step(c); ++n) {
        }
        iop.memory.reset();
    }
    SUCCEED();
}

TEST(IopRobustness, DamagedModulesLoadOrFailCleanly) {
    const std::vector<uint8_t> original = fixtureModule("fixexp");
    ASSERT_FALSE(original.empty());
    std::mt19937 rng(99);
    TestHost host;
    IopEmulator emulator(host);
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> image = original;
        const int flips = 1 + static_cast<int>(rng() % 16);
        for (int k = 0; k < flips; ++k) {
            // Mostly the headers and relocation tables at the end, where the offsets are.
            const size_t at = (rng() & 1) ? image.size() - 1 - rng() % std::min<size_t>(image.size(), 1200)
                                          : rng() % image.size();
            image[at] = static_cast<uint8_t>(rng());
        }
        if (round % 50 == 0) image.resize(rng() % image.size());
        emulator.impl().loadIrxImage("host0:damaged.irx", image, nullptr, 0);
        if (round % 20 == 0) emulator.reset();
    }
    SUCCEED();
}
