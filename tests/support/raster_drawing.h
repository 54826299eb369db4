// A CPU back end drawing into its own copy of GS memory, for the guards that draw the same
// primitives along two paths (the reference path and a fast one) and compare the bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gs/cpu_backend.h"

namespace gvr_test {

struct RasterDrawing {
    std::vector<uint8_t> memory;
    std::unique_ptr<GSCpuBackend> gs = std::make_unique<GSCpuBackend>();
    std::unique_ptr<DrawSetup> setup;
    explicit RasterDrawing(const std::vector<uint8_t>& initial) : memory(initial) {
        gs->attachMemory(memory.data(), kGsMemoryBytes);
        setup = gs->createDrawSetup();
    }
    // The whole primitive at once (band 0) or in bands of `band` rows over the first 256.
    void draw(const PrimitiveRecord& r, bool reference, int band = 0) {
        setup->referencePath = reference ? 1 : 0;
        setup->pixelCount = 0;
        if (band == 0) {
            gs->rasterizePrimitive(&r.state, r.vertices, 0, setup.get(), 0, 0x100000, gs->clut(),
                                   gs->currentClutVersion(), nullptr);
            return;
        }
        for (int32_t first = 0; first < 256; first += band)
            gs->rasterizePrimitive(&r.state, r.vertices, 0, setup.get(), first, first + band - 1, gs->clut(),
                                   gs->currentClutVersion(), nullptr);
    }
};

// GS memory filled with the generator's words.
inline std::vector<uint8_t> randomGsMemory(std::mt19937& rng) {
    std::vector<uint8_t> m(kGsMemoryBytes);
    for (size_t i = 0; i < m.size(); i += 4) {
        const uint32_t v = static_cast<uint32_t>(rng());
        std::memcpy(m.data() + i, &v, 4);
    }
    return m;
}

}  // namespace gvr_test
