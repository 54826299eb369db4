// Shared by the banded back end's tests: a back end over its own local memory and a flat sprite.
#pragma once

#include <memory>
#include <vector>

#include "gs/local_memory.h"
#include "gs/raster_backend.h"

// One back end over its own 4 MiB of local memory.
struct Target {
    std::vector<uint8_t> memory = std::vector<uint8_t>(kGsMemoryBytes, 0);
    std::unique_ptr<GSRasterBackend> backend;
    explicit Target(std::unique_ptr<GSRasterBackend> b) : backend(std::move(b)) {
        backend->attachMemory(memory.data(), kGsMemoryBytes);
    }
    std::vector<uint8_t> contents() {
        std::vector<uint8_t> out;
        backend->copyLocalMemory(out);
        return out;
    }
};

// An untextured sprite into a 640-pixel PSMCT32 frame at page 0, Z test always, Z masked.
inline PrimitiveRecord flatSprite(float x0, float y0, float x1, float y1, uint32_t colour, uint16_t scay1 = 447) {
    PrimitiveRecord r;
    r.vertexCount = 2;
    r.state.prim.type = 6;
    DrawContext& c = r.state.context;
    c.fbw = 10;
    c.scax1 = 639;
    c.scay1 = scay1;
    c.zmsk = 1;
    c.test = uint64_t{1} << 17;
    r.vertices[0].x = x0;
    r.vertices[0].y = y0;
    r.vertices[1].x = x1;
    r.vertices[1].y = y1;
    r.vertices[1].rgba = colour;
    return r;
}
