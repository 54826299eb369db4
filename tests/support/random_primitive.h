// The parts of a random primitive that the GS guards draw alike: the alpha, fog and filter
// settings after the context, and the vertices. The guards choose their own contexts; the call
// order here is fixed, so each guard's seeded stream stays the same.
#pragma once

#include <cstdint>
#include <random>

#include "gs/gs_records.h"

namespace gvr_test {

// Vertex ranges: x and y in [0, xyPixels) at 1/16 pixel, s and t in
// [stOffset, stOffset + stThousandths / 1000), u and v in [0, uvLimit).
struct RandomVertexRanges {
    uint32_t xyPixels;
    uint32_t stThousandths;
    float stOffset;
    uint32_t uvLimit;
};

inline void randomizeShadingAndVertices(std::mt19937& rng, PrimitiveRecord& r, const RandomVertexRanges& k) {
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    DrawState& s = r.state;
    DrawContext& c = s.context;
    c.fba = pick(4) == 0;
    s.ta0 = static_cast<uint8_t>(rng());
    s.aem = pick(2);
    s.ta1 = static_cast<uint8_t>(rng());
    s.pabe = pick(3) == 0;
    s.fogR = static_cast<uint8_t>(rng());
    s.fogG = static_cast<uint8_t>(rng());
    s.fogB = static_cast<uint8_t>(rng());
    s.texWidth = gsTextureSize(c.tex0.tw);
    s.texHeight = gsTextureSize(c.tex0.th);
    s.linearFilter = pick(2);
    for (GsVertex& v : r.vertices) {
        v.x = static_cast<float>(pick(k.xyPixels * 16)) / 16.0f;
        v.y = static_cast<float>(pick(k.xyPixels * 16)) / 16.0f;
        v.z = static_cast<double>(rng() & (pick(2) ? 0xFFFFFFu : 0xFFFFFFFFu));
        v.rgba = static_cast<uint32_t>(rng());
        v.q = pick(8) == 0 ? 0.0f : 0.25f + static_cast<float>(pick(1000)) / 500.0f;
        v.s = static_cast<float>(pick(k.stThousandths)) / 1000.0f + k.stOffset;
        v.t = static_cast<float>(pick(k.stThousandths)) / 1000.0f + k.stOffset;
        v.u = static_cast<uint16_t>(pick(k.uvLimit));
        v.v = static_cast<uint16_t>(pick(k.uvLimit));
        v.fog = static_cast<uint8_t>(rng());
    }
}

}  // namespace gvr_test
