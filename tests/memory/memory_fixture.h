// A fresh, initialised guest memory wired to a GIF packet collector whose sink keeps every
// packet, on a thread marked as the game thread (so register accesses wait for VIF work).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/ps2_memory.h"
#include "vu/gif_packet_collector.h"

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mem.initialize(kRdramSize));
        mem.markGameThread();
        collector.setSink([this](const uint8_t* bytes, uint32_t size) {
            sunk.emplace_back(bytes, bytes + size);
        });
        mem.gifCollectorLink = &collector;
    }

    void put32(uint32_t physical, uint32_t value) { std::memcpy(mem.rdram + physical, &value, 4); }
    void put64(uint32_t physical, uint64_t value) { std::memcpy(mem.rdram + physical, &value, 8); }
    // A DMA tag: low word (QWC, ID, IRQ, ADDR) and high word.
    void putTag(uint32_t physical, uint64_t lo, uint64_t hi = 0) {
        put64(physical, lo);
        put64(physical + 8, hi);
    }
    static uint64_t tag(uint32_t id, uint32_t qwc, uint32_t addr = 0, bool irq = false) {
        return uint64_t{qwc} | (uint64_t{id} << 28) | (irq ? 1ull << 31 : 0) |
               (uint64_t{addr} << 32);
    }
    // Fills n quadwords at physical with bytes counting up from seed.
    void fillQwords(uint32_t physical, uint32_t n, uint8_t seed) {
        for (uint32_t i = 0; i < n * 16; ++i) mem.rdram[physical + i] = static_cast<uint8_t>(seed + i);
    }
    std::vector<uint8_t> ramBytes(uint32_t physical, uint32_t n) {
        return std::vector<uint8_t>(mem.rdram + physical, mem.rdram + physical + n);
    }
    void startChannel(uint32_t base, uint32_t tadr, uint32_t chcr) {
        mem.writeIoRegister(base + 0x30, tadr);
        mem.writeIoRegister(base, chcr);
        mem.waitForVifIdle();
    }
    // All bytes the GIF sink received, in order.
    std::vector<uint8_t> sunkBytes() const {
        std::vector<uint8_t> all;
        for (const auto& p : sunk) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    PS2Memory mem;
    GifPacketCollector collector;
    std::vector<std::vector<uint8_t>> sunk;
};

// qwords quadwords of bytes counting up from seed, and byte vectors joined.
inline std::vector<uint8_t> seq(uint8_t seed, uint32_t qwords) {
    std::vector<uint8_t> v(qwords * 16);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(seed + i);
    return v;
}
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

template <typename F>
std::string thrownMessage(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}
