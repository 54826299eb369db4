// A VU unit with its own 16 KB micro and data memories, and helpers to assemble a program into
// micro memory, run it and read registers as bit patterns.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/vuasm/vu_assembler.h"
#include "vu/vu_detail.h"
#include "vu/vu_unit.h"

namespace vutest {

inline uint32_t bits(float f) { return vu_detail::bitsOf(f); }
inline float flt(uint32_t b) { return vu_detail::fromBits(b); }

struct Harness {
    explicit Harness(uint8_t index = 1) : unit(index), micro(index == 1 ? 16384 : 4096, 0), data(micro.size(), 0) {
        unit.packetCapture = &packets;
    }

    // Assembles source at pair 0; fails the test on an assembler error.
    void load(const std::string& source, uint32_t atPair = 0) {
        const vuasm::Program p = vuasm::assemble(source);
        ASSERT_TRUE(p.ok()) << p.error;
        const auto image = p.image();
        ASSERT_LE(atPair * 8 + image.size(), micro.size());
        std::memcpy(micro.data() + atPair * 8, image.data(), image.size());
    }
    void execute(uint32_t pc = 0, uint32_t budget = 100000) {
        // The capture list belongs to the exact check while it runs; tests keep their own.
        unit.execute(micro.data(), static_cast<uint32_t>(micro.size()), data.data(),
                     static_cast<uint32_t>(data.size()), nullptr, nullptr, pc, 0, 0, budget);
        unit.packetCapture = &packets;
    }
    void resume(uint32_t budget = 100000) {
        unit.resume(micro.data(), static_cast<uint32_t>(micro.size()), data.data(),
                    static_cast<uint32_t>(data.size()), nullptr, nullptr, 0, 0, budget);
        unit.packetCapture = &packets;
    }
    void setVf(int r, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
        const uint32_t v[4] = {x, y, z, w};
        std::memcpy(unit.vf[r], v, 16);
    }
    void setVf(int r, float x, float y, float z, float w) { setVf(r, bits(x), bits(y), bits(z), bits(w)); }
    uint32_t vf(int r, int lane) const { return bits(unit.vf[r][lane]); }
    void putQuad(uint32_t address, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        const uint32_t v[4] = {a, b, c, d};
        std::memcpy(data.data() + address, v, 16);
    }
    uint32_t word(uint32_t address) const {
        uint32_t v;
        std::memcpy(&v, data.data() + address, 4);
        return v;
    }

    VuUnit unit;
    std::vector<uint8_t> micro, data;
    std::vector<std::vector<uint8_t>> packets;
};

}  // namespace vutest
