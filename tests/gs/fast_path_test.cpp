// The fast path (rasteriser table, gsShadePixel, palette, TextureSampler) against the reference
// path: seeded random draw states, vertices, textures and memory; local memory compared byte
// for byte. Also the row limits of rasterizePrimitive and the lines it leaves alone.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "gs/cpu_backend.h"
#include "tests/support/random_primitive.h"

namespace {

// Runs two CPU back ends side by side, each on its own local memory, and requires the same bytes
// after the same work. The random test starts both memories equal, loads the same palette into
// both, then sends one record down the reference path and down the fast path. The second test uses
// the fast back end alone and calls the rasteriser directly.
struct Pair {
    std::vector<uint8_t> a = std::vector<uint8_t>(kGsMemoryBytes), b = std::vector<uint8_t>(kGsMemoryBytes);
    std::unique_ptr<GSCpuBackend> ref = std::make_unique<GSCpuBackend>(), fast = std::make_unique<GSCpuBackend>();
    Pair() {
        ref->attachMemory(a.data(), kGsMemoryBytes);
        fast->attachMemory(b.data(), kGsMemoryBytes);
    }
};

// Each pick advances the shared generator, so adding or removing one changes all the states that
// follow for the same seed.
PrimitiveRecord randomRecord(std::mt19937& rng) {
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    PrimitiveRecord r;
    DrawState& s = r.state;
    DrawContext& c = s.context;
    // Line types 1 and 2 are left out because the fast rasteriser does not draw them. Triangles
    // and sprites are listed twice to come up twice as often.
    static const uint8_t prims[] = {0, 3, 4, 5, 6, 6, 3};
    s.prim.type = prims[pick(7)];
    s.prim.iip = pick(2);
    s.prim.tme = pick(3) != 0;
    s.prim.fge = pick(4) == 0;
    s.prim.abe = pick(2);
    s.prim.fst = pick(2);
    static const uint8_t frames[] = {0x00, 0x00, 0x01, 0x02, 0x0A, 0x32};
    c.fbp = pick(4);
    c.fbw = 1 + pick(2);
    c.fpsm = frames[pick(6)];
    c.fbmsk = pick(4) == 0 ? static_cast<uint32_t>(rng()) : 0;
    c.scax0 = pick(8);
    c.scax1 = 40 + pick(30);
    c.scay0 = pick(8);
    c.scay1 = 40 + pick(30);
    // 0x05 is not a defined GS format, nor is 0x04 in the palette list below, so the two paths
    // must also agree on unknown formats.
    static const uint8_t texes[] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B, 0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A, 0x05};
    // TBP0 counts blocks and ZBP counts pages of 32 blocks. Textures from 0x100 therefore overlap
    // depth buffers from page 8, and a draw may sample what earlier depth writes left.
    c.tex0.tbp0 = 0x100 + pick(64);
    c.tex0.tbw = 1 + pick(3);
    c.tex0.tpsm = texes[pick(14)];
    c.tex0.tw = 2 + pick(5);
    c.tex0.th = 2 + pick(5);
    c.tex0.tcc = pick(2);
    c.tex0.tfx = pick(4);
    c.tex0.cpsm = std::array<uint8_t, 5>{0x00, 0x01, 0x02, 0x0A, 0x04}[pick(5)];
    c.tex0.csm = pick(2);
    c.tex0.csa = pick(32);
    c.ofx = static_cast<uint16_t>(pick(4) * 16);
    c.ofy = static_cast<uint16_t>(pick(4) * 16);
    c.zbp = 8 + pick(4);
    c.zpsm = std::array<uint8_t, 4>{0x30, 0x31, 0x32, 0x3A}[pick(4)];
    c.zmsk = pick(3) == 0;
    c.clamp = pick(4) | pick(4) << 2 | uint64_t{pick(16)} << 4 | uint64_t{pick(16)} << 14 | uint64_t{pick(16)} << 24 |
              uint64_t{pick(16)} << 34;
    c.alpha = pick(4) | pick(4) << 2 | pick(4) << 4 | pick(4) << 6 | uint64_t{pick(256)} << 32;
    // ZTST is 1 to 3. The value 0 would reject every pixel and leave nothing to compare.
    c.test = pick(2) | pick(8) << 1 | pick(256) << 4 | pick(4) << 12 | pick(2) << 14 | pick(2) << 15 |
             uint64_t{1 + pick(3)} << 17;
    r.vertexCount = s.prim.type == 0 ? 1 : s.prim.type == 6 ? 2 : 3;
    gvr_test::randomizeShadingAndVertices(rng, r, {80, 2000, -0.5f, 0x4000});
    return r;
}

TEST(FastPath, DrawsTheReferencePixelsForRandomStates) {
    std::mt19937 rng(20261226);
    Pair p;
    // Random words give textures, palettes, destination colours and depths varied input. The copy
    // to b must follow the fill so both sides start equal.
    for (size_t i = 0; i < kGsMemoryBytes / 4; ++i) {
        const uint32_t v = static_cast<uint32_t>(rng());
        std::memcpy(p.a.data() + 4 * i, &v, 4);
    }
    p.b = p.a;
    const std::vector<uint8_t> initial = p.a;
    uint32_t primitives = 0;
    for (int n = 0; n < 1500; ++n) {
        const PrimitiveRecord r = randomRecord(rng);
        // The palette is loaded by a separate call, not by the draw. CLD 1 on this copy requests
        // the load, and CBP is moved to 0x300 and up, while the record stays as drawn.
        Tex0Fields t = r.state.context.tex0;
        t.cld = 1;
        t.cbp = 0x300 + static_cast<uint32_t>(rng() % 64);
        TexclutFields tc{static_cast<uint8_t>(rng() % 4), static_cast<uint8_t>(rng() % 4), static_cast<uint16_t>(rng() % 8)};
        p.ref->loadClut(&t, &tc);
        p.fast->loadClut(&t, &tc);
        p.ref->texFlush();
        p.ref->drawPrimitive(&r);
        p.fast->drawPrimitiveFast(&r, true);
        ++primitives;
        // Comparing after each primitive names the first one that differs, before later draws can
        // cover or spread the difference.
        if (p.a != p.b) {
            // The search needs no bound because the vectors have equal size and are known to
            // differ.
            size_t at = 0;
            while (p.a[at] == p.b[at]) ++at;
            FAIL() << "primitive " << n << " type " << int(r.state.prim.type) << " tme " << int(r.state.prim.tme)
                   << " tpsm " << int(r.state.context.tex0.tpsm) << " fpsm " << int(r.state.context.fpsm)
                   << ": first difference at byte 0x" << std::hex << at;
        }
    }
    EXPECT_EQ(primitives, 1500u);
    // Two paths that both drew nothing would agree as well, so a minimum number of changed bytes
    // is required.
    size_t changed = 0;
    for (size_t i = 0; i < kGsMemoryBytes; ++i) changed += p.a[i] != initial[i];
    EXPECT_GT(changed, 50000u);   // the states drew a lot, not just rejected pixels
}

TEST(FastPath, RowLimitsAndLines) {
    Pair p;
    PrimitiveRecord r;
    r.vertexCount = 2;
    r.state.prim.type = 6;
    r.state.context.fbw = 1;
    r.state.context.scax1 = 63;
    r.state.context.scay1 = 63;
    r.state.context.test = uint64_t{1} << 17;
    r.state.context.zmsk = 1;
    r.vertices[0].x = 0;
    r.vertices[0].y = 0;
    r.vertices[1].x = 4;
    r.vertices[1].y = 16;
    // The colour is set on the second vertex alone, and that is the one a flat sprite uses.
    r.vertices[1].rgba = 0xFFFFFFFF;
    auto setup = p.fast->createDrawSetup();
    // Rows 8 and 9 are both included, so the sprite, 4 wide and 16 high, is cut to 2 x 4 = 8
    // pixels.
    p.fast->rasterizePrimitive(&r.state, r.vertices, 0, setup.get(), 8, 9, p.fast->clut(), 0, nullptr);
    EXPECT_EQ(setup->pixelCount, 8u);
    for (uint32_t y = 0; y < 16; ++y)
        EXPECT_EQ(p.fast->readPixel(0, 0, 1, 0, y), (y == 8 || y == 9) ? 0xFFFFFFFFu : 0u) << y;
    r.state.prim.type = 1;
    r.vertices[0].x = 20;
    r.vertices[1].x = 30;
    // The row range now covers the whole line, so the untouched pixel shows that the type was
    // skipped, not clipped. drawPrimitive below does draw it.
    p.fast->rasterizePrimitive(&r.state, r.vertices, 0, setup.get(), 0, 0x100000, p.fast->clut(), 0, nullptr);
    EXPECT_EQ(p.fast->readPixel(0, 0, 1, 20, 0), 0u);
    p.fast->drawPrimitive(&r);
    EXPECT_EQ(p.fast->readPixel(0, 0, 1, 20, 0), 0xFFFFFFFFu);
}

}  // namespace
