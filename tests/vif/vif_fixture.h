// Guest memory wired to a recording GIF sink and recording VU1 start/continue callables, and a
// small builder of VIFcode streams.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "runtime/ps2_memory.h"
#include "vu/gif_packet_collector.h"
#include "vu/vif_dma.h"

// Builds VIFcode streams byte by byte and runs them through the VIF0 or VIF1 command processor
// over a PS2Memory whose outputs are recorded. Builder calls append to one buffer and return the
// stream, so they chain. GIF data comes back through the collector's sink as packets, and VU1
// starts and continues as entries in runs. VIF state lives in mem and carries over between calls
// until reset.
struct VifStream {
    std::vector<uint8_t> bytes;
    // Little-endian whatever the host: 0x12345678 is appended as 78 56 34 12.
    VifStream& word(uint32_t w) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        return *this;
    }
    VifStream& words(std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws) word(w);
        return *this;
    }
    // cmd goes in bits 31-24, num in 23-16, imm in 15-0: code(0x4A, 0x10, 5) appends 0x4A050010.
    // The num mask turns 256 into 0.
    VifStream& code(uint32_t cmd, uint32_t imm = 0, uint32_t num = 0) {
        return word((cmd << 24) | ((num & 0xFF) << 16) | (imm & 0xFFFF));
    }
    // A GIF tag quadword.
    VifStream& gifTag(uint32_t nloop, uint32_t flg, uint32_t nreg, bool eop = true, uint64_t regs = 0) {
        // nloop is not masked, so it must stay below 0x8000 or it runs into EOP. An nreg of 16
        // shifts out to 0, the tag's encoding for sixteen registers.
        const uint64_t lo = nloop | (eop ? 1ull << 15 : 0) | (uint64_t{flg} << 58) | (uint64_t{nreg} << 60);
        word(static_cast<uint32_t>(lo)).word(static_cast<uint32_t>(lo >> 32));
        return word(static_cast<uint32_t>(regs)).word(static_cast<uint32_t>(regs >> 32));
    }
    VifStream& qwords(uint32_t n, uint8_t seed) {
        for (uint32_t i = 0; i < n * 16; ++i) bytes.push_back(static_cast<uint8_t>(seed + i));
        return *this;
    }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};

class VifTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mem.initialize(kRdramSize));
        // Copies the bytes, so a recorded packet does not depend on the sender's buffer.
        collector.setSink([this](const uint8_t* b, uint32_t n) { packets.emplace_back(b, b + n); });
        mem.gifCollectorLink = &collector;
        mem.vu1Start = [this](uint32_t pc, uint32_t top, uint32_t itop) {
            runs.push_back({pc, top, itop});
        };
        mem.vu1Continue = [this](uint32_t top, uint32_t itop) {
            // A continue has no pc; the all-ones value tells it from a start in runs.
            runs.push_back({0xFFFFFFFFu, top, itop});
        };
    }
    // Back to the state after SetUp, without reallocating guest memory.
    void reset() {
        std::memset(mem.vu1Data, 0, kVu1MemorySize);
        std::memset(mem.vu1Micro, 0, kVu1MemorySize);
        std::memset(mem.vu0Data, 0, kVu0MemorySize);
        std::memset(mem.vu0Micro, 0, kVu0MemorySize);
        mem.vifUnitState = VifUnitState{};
        mem.directRemaining = 0;
        mem.directHl = 0;
        mem.path3Masked = 0;
        mem.path3Packets.clear();
        packets.clear();
        runs.clear();
    }
    uint32_t vu1Word(uint32_t q, uint32_t lane) const {
        uint32_t v;
        // q counts quadwords: vu1Word(2, 3) reads the four bytes at offset 44.
        std::memcpy(&v, mem.vu1Data + q * 16 + lane * 4, 4);
        return v;
    }
    void vif1(const VifStream& s) { vif1ProcessCommands(mem, s.bytes.data(), s.size()); }
    void vif0(const VifStream& s) { vif0ProcessCommands(mem, s.bytes.data(), s.size()); }

    PS2Memory mem;
    GifPacketCollector collector;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<std::array<uint32_t, 3>> runs;
};
