// A VU1 bound to a guest-memory object whose VU1 micro and data memories the tests fill, so
// programs can run on the exact interpreter or through the fast engine.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/ps2_memory.h"
#include "tools/vuasm/vu_assembler.h"
#include "vu/vu1_fast.h"
#include "vu/vu_detail.h"
#include "vu/vu_unit.h"

namespace fasttest {

inline uint32_t bits(float f) { return vu_detail::bitsOf(f); }

struct Machine {
    Machine() {
        memory.vu1Micro = new uint8_t[16384]();
        memory.vu1Data = new uint8_t[16384]();
        unit.packetCapture = &packets;
    }
    uint8_t* micro() { return memory.vu1Micro; }
    uint8_t* data() { return memory.vu1Data; }

    void load(const std::string& source, uint32_t atPair = 0) {
        const vuasm::Program p = vuasm::assemble(source);
        ASSERT_TRUE(p.ok()) << p.error;
        const auto image = p.image();
        std::memcpy(micro() + atPair * 8, image.data(), image.size());
        // A process-wide count: the fast engine's entry table belongs to one micro-memory generation.
        static std::atomic<uint64_t> uploads{1000};
        memory.vu1MicroWriteCount.store(uploads.fetch_add(1) + 1);
    }
    // exact: the interpreter only; else the fast engine is tried first.
    void run(bool exact, uint32_t pc = 0, uint32_t budget = 1000000) {
        unit.exactOnly = exact ? 1 : 0;
        setVu1FastEngine(exact ? nullptr : &runVu1Fast);
        unit.execute(micro(), 16384, data(), 16384, nullptr, &memory, pc, 0, 0, budget);
        unit.packetCapture = &packets;
        setVu1FastEngine(nullptr);
    }
    void setVf(int r, float x, float y, float z, float w) {
        const float v[4] = {x, y, z, w};
        std::memcpy(unit.vf[r], v, 16);
    }
    void putQuad(uint32_t address, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        const uint32_t v[4] = {a, b, c, d};
        std::memcpy(data() + address, v, 16);
    }

    PS2Memory memory;
    VuUnit unit{1};
    std::vector<std::vector<uint8_t>> packets;
};

}  // namespace fasttest
