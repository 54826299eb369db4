// Guest memory for the VIF and DMA fuzz targets: initialised once, wired to a GIF collector whose
// sink keeps every packet and to recording VU1 start/continue callables, and put back to its start
// state between inputs without clearing all 32 MB again. The fuzzing thread is not the game
// thread, so every transfer runs synchronously on it and no VIF worker is started.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "runtime/ps2_memory.h"
#include "vu/gif_packet_collector.h"
#include "vu/vif_dma.h"

namespace fuzz_support {

struct VuFuzzMemory {
    PS2Memory mem;
    GifPacketCollector collector;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<std::array<uint32_t, 3>> runs;
    size_t ramTouched = 0;  // bytes from RAM's start that an input wrote

    VuFuzzMemory() {
        mem.initialize(kRdramSize);
        collector.setSink([this](const uint8_t* b, uint32_t n) { packets.emplace_back(b, b + n); });
        mem.gifCollectorLink = &collector;
        mem.vu1Start = [this](uint32_t pc, uint32_t top, uint32_t itop) { runs.push_back({pc, top, itop}); };
        mem.vu1Continue = [this](uint32_t top, uint32_t itop) { runs.push_back({0xFFFFFFFFu, top, itop}); };
    }

    void reset() {
        std::memset(mem.rdram, 0, ramTouched);
        ramTouched = 0;
        std::memset(mem.scratchpad, 0, kScratchpadSize);
        std::memset(mem.vu0Micro, 0, kVu0MemorySize);
        std::memset(mem.vu0Data, 0, kVu0MemorySize);
        std::memset(mem.vu1Micro, 0, kVu1MemorySize);
        std::memset(mem.vu1Data, 0, kVu1MemorySize);
        mem.ioRegisters.clear();
        mem.vifUnitState = VifUnitState{};
        mem.directRemaining = 0;
        mem.directHl = 0;
        mem.path3Masked = 0;
        mem.path3Packets.clear();
        mem.pendingGif.clear();
        mem.pendingVif0.clear();
        mem.pendingVif1.clear();
        mem.takePendingInterrupts();
        collector.packets.clear();
        packets.clear();
        runs.clear();
    }

    // Copies bytes to RAM's start, remembered for the next reset.
    void putRam(const uint8_t* data, size_t size) {
        size = std::min<size_t>(size, kRdramSize);
        std::memcpy(mem.rdram, data, size);
        ramTouched = std::max(ramTouched, size);
    }
};

}  // namespace fuzz_support
