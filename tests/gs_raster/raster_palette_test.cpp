// The palette and packed texel sources as the back end's sampler sets them up: the worked texel
// addresses with the nibble or top byte they select, the same addresses against the pixel
// accessors on the edges of pages and of local memory, the PSMCT16 frame offsets, the page
// cache's refills around a bilinear page seam, and the texels of the reader formats.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gs/cpu_backend.h"
#include "gs/raster/fragment_ops.h"
#include "gs/raster/texture.h"

namespace {

using namespace gs_raster;

// A back end over its own zeroed local memory.
struct Fixture {
    std::vector<uint8_t> memory = std::vector<uint8_t>(kGsMemoryBytes);
    std::unique_ptr<GSCpuBackend> gs = std::make_unique<GSCpuBackend>();
    std::unique_ptr<DrawSetup> setup = gs->createDrawSetup();
    Fixture() { gs->attachMemory(memory.data(), kGsMemoryBytes); }

    // The sampler of a texture with a palette whose entry i is 0x5A0000 | i.
    TextureSampler sampler(DrawState& s, uint8_t tpsm, uint32_t tbp0, uint32_t tbw) {
        s.prim.tme = 1;
        s.context.tex0.tpsm = tpsm;
        s.context.tex0.tbp0 = tbp0;
        s.context.tex0.tbw = tbw;
        gs->prepareDrawSetup(setup.get(), &s, gs->clut(), 0);
        for (uint32_t i = 0; i < 256; ++i) setup->palette[i] = 0x5A0000u | i;
        setup->memoryInUse = memory.data();
        setup->texelMemory = memory.data();
        return gs->textureSampler(setup.get());
    }
};

// A textured primitive (sprite 6 or triangle 3) with UV coordinates over a 64 x 64 PSMCT32
// frame at page 0: depth always passes and is never written; decal with the texel's alpha.
PrimitiveRecord texturedPrimitive(uint8_t type, uint8_t tpsm, uint32_t tbp0, uint32_t tbw, uint8_t sizeLog2) {
    PrimitiveRecord r;
    DrawState& s = r.state;
    s.prim.type = type;
    s.prim.tme = 1;
    s.prim.fst = 1;
    s.context.fbw = 1;
    s.context.scax1 = 63;
    s.context.scay1 = 63;
    s.context.zmsk = 1;
    s.context.test = uint64_t{1} << 17;
    s.context.tex0.tpsm = tpsm;
    s.context.tex0.tbp0 = tbp0;
    s.context.tex0.tbw = tbw;
    s.context.tex0.tw = sizeLog2;
    s.context.tex0.th = sizeLog2;
    s.context.tex0.tfx = 1;
    s.context.tex0.tcc = 1;
    s.texWidth = 1u << sizeLog2;
    s.texHeight = 1u << sizeLog2;
    r.vertexCount = type == 6 ? 2 : 3;
    return r;
}

// Local memory filled with distinct words.
void fillWords(std::vector<uint8_t>& memory) {
    for (uint32_t i = 0; i < kGsMemoryBytes; i += 4) {
        const uint32_t w = i * 2654435761u;
        std::memcpy(&memory[i], &w, 4);
    }
}

// The palette index a source reads at (u, v), without and with the page cache (which must agree).
template <class Src>
int32_t indexAt(const TextureSampler& base, uint32_t u, uint32_t v) {
    TexturePageCache cache;
    TextureSampler s = base;
    const uint32_t direct = fetchTexel<Src, false>(&s, u, v);
    s.pageCache = &cache;
    const uint32_t cached = fetchTexel<Src, true>(&s, u, v);
    EXPECT_EQ(direct, cached);
    return static_cast<int32_t>(direct & 0xFF);
}

int32_t indexAt(uint8_t tpsm, const TextureSampler& s, uint32_t u, uint32_t v) {
    switch (tpsm) {
    case 0x14: return indexAt<T4Source>(s, u, v);
    case 0x1B: return indexAt<T8HSource>(s, u, v);
    case 0x24: return indexAt<T4HLSource>(s, u, v);
    case 0x2C: return indexAt<T4HHSource>(s, u, v);
    default: return indexAt<T8Source>(s, u, v);
    }
}

TEST(RasterPalette, WorkedTexelAddressesAndTheIndexTheyHold) {
    // The byte at `at` holds 0xA5 (PSMT4: nibbles 5 and A) or is the top byte 0x9C of a word whose
    // low 24 bits are set and never matter.
    struct Case {
        uint8_t tpsm;
        uint32_t tbp0, tbw, u, v, at;
        int32_t index;
    } cases[] = {
        {0x14, 2629, 4, 200, 10, 683425, 0xA},   // page 83, entry 6,979 (odd): the high nibble
        {0x1B, 2629, 4, 200, 10, 698435, 0x9C},  // page 85, word 528 at 698,432: its byte 3
        {0x24, 2629, 4, 200, 10, 698435, 0xC},   // the same word: bits 24-27
        {0x2C, 2629, 4, 200, 10, 698435, 0x9},   // bits 28-31
        {0x14, 64, 2, 0, 0, 64 * 256, 0x5},      // texel (0, 0) at TBP0 x 256: the low nibble
        {0x14, 64, 2, 4, 2, 64 * 256, 0xA},      // texel (4, 2) shares that byte: the high nibble
        {0x1B, 64, 2, 0, 0, 64 * 256 + 3, 0x9C},
        {0x13, 64, 2, 0, 0, 64 * 256, 0xA5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tpsm " << int(c.tpsm) << " tbp0 " << c.tbp0 << " (" << c.u << ", " << c.v
                                        << ")");
        Fixture f;
        DrawState state;
        const TextureSampler s = f.sampler(state, c.tpsm, c.tbp0, c.tbw);
        if (c.tpsm == 0x14 || c.tpsm == 0x13) {
            f.memory[c.at] = 0xA5;
        } else {
            const uint32_t word = 0x9C123456u;
            std::memcpy(&f.memory[c.at - 3], &word, 4);
        }
        EXPECT_EQ(indexAt(c.tpsm, s, c.u, c.v), c.index);
        EXPECT_EQ(indexAt(c.tpsm, s, c.u + 1, c.v), 0) << "the neighbour reads another byte";
    }
}

TEST(RasterPalette, TexelAddressesAtPageAndMemoryEdgesMatchThePixelAccessors) {
    struct Case {
        uint8_t tpsm;
        uint32_t tbp0, tbw, u, v;
    } cases[] = {
        {0x14, 0x000, 4, 127, 0},   {0x14, 0x000, 4, 128, 0},    // neighbouring page columns
        {0x14, 0x01F, 4, 31, 127},  {0x14, 0x005, 6, 100, 120},  // blocks carried into the next page
        {0x14, 0x020, 1, 5, 200},   {0x14, 0x020, 0, 130, 130},  // TBW 1 and 0: no pages per row
        {0x14, 0x3FE3, 4, 250, 250},                             // beyond 4 MiB: wraps to the start
        {0x1B, 0x000, 2, 63, 31},   {0x1B, 0x000, 2, 64, 32},    {0x1B, 0x01D, 3, 60, 30},
        {0x24, 0x100, 0, 10, 45},   {0x2C, 0x3FF0, 4, 200, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tpsm " << int(c.tpsm) << " tbp0 " << c.tbp0 << " tbw " << c.tbw << " ("
                                        << c.u << ", " << c.v << ")");
        Fixture f;
        DrawState state;
        const TextureSampler s = f.sampler(state, c.tpsm, c.tbp0, c.tbw);
        uint32_t byte = 0;
        bool high = false;
        ASSERT_TRUE(gsPixelByteAddress(c.tpsm, c.tbp0, c.tbw, c.u, c.v, byte, high));
        if (c.tpsm == 0x14) {
            const uint32_t nibble = texelAddress<T4Layout>(&s, c.u, c.v);
            EXPECT_EQ((nibble >> 1) & T4Layout::mask, byte);
            EXPECT_EQ((nibble & 1) != 0, high);
            EXPECT_EQ(texelAddress<T4Layout>(texelRow<T4Layout>(&s, c.v), c.u), nibble);
        } else {
            EXPECT_EQ(texelAddress<Ct32Layout>(&s, c.u, c.v) & Ct32Layout::mask, byte);
        }
        // What the source reads equals what the pixel reader gives there.
        fillWords(f.memory);
        EXPECT_EQ(static_cast<uint32_t>(indexAt(c.tpsm, s, c.u, c.v)),
                  gsReadPixel(c.tpsm)(f.memory.data(), c.tbp0, c.tbw, c.u, c.v));
    }
}

TEST(RasterPalette, Ct16FrameByteOffsets) {
    buildGsSwizzleTables();
    constexpr uint32_t fbp = 10, fbw = 3;
    struct Case {
        uint32_t x, y, at;
    } cases[] = {
        {0, 0, 0},   {8, 0, 2},    {1, 0, 4},   {0, 1, 8}, {0, 8, 256}, {16, 0, 512},
        {64, 0, kGsPageBytes},  // byte 0 of page FBP + 1
        {0, 64, fbw * kGsPageBytes},  // byte 0 of page FBP + FBW
    };
    for (const Case& c : cases) {
        const uint32_t at = gsRowHalfByte(gsSwizzle16[0] + (c.y & 63) * 64, fbp + (c.y >> 6) * fbw, c.x);
        EXPECT_EQ(at, fbp * kGsPageBytes + c.at) << "(" << c.x << ", " << c.y << ")";
    }
}

// One PSMT8H sprite pixel sampled bilinearly at (u, v) through the page cache: the refills, and
// the same colour as the column-table path without the cache.
TEST(RasterPalette, BilinearPageSeamRefillsTheCachePerChangeOfPage) {
    struct Case {
        uint32_t u16, v16;  // the texel coordinate in sixteenths
        uint64_t refills;
    } cases[] = {
        {64 * 16, 32 * 16, 4},      // both seams: four pages
        {64 * 16, 10 * 16 + 8, 4},  // the column seam: the two pages in turn, twice
        {10 * 16, 32 * 16, 2},      // the row seam: top page, then bottom page
        {10 * 16, 10 * 16, 1},      // inside one page
        {64 * 16 + 8, 32 * 16 + 8, 1},  // a texel centre: one read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "u " << c.u16 / 16.0 << " v " << c.v16 / 16.0);
        uint32_t frame[2] = {};
        for (int pass = 0; pass < 2; ++pass) {
            Fixture f;
            fillWords(f.memory);
            PrimitiveRecord r = texturedPrimitive(6, 0x1B, 0x1000, 2, 7);
            DrawState& s = r.state;
            s.linearFilter = 1;
            // A one-pixel sprite sampled at its centre: corners one texel either side of (u, v).
            r.vertices[0].x = 5;
            r.vertices[0].y = 5;
            r.vertices[1].x = 6;
            r.vertices[1].y = 6;
            r.vertices[0].u = static_cast<uint16_t>(c.u16 / 16 * 16 - 16);
            r.vertices[1].u = static_cast<uint16_t>(c.u16 / 16 * 16 + 16);
            r.vertices[0].v = static_cast<uint16_t>(c.v16 / 16 * 16 - 16);
            r.vertices[1].v = static_cast<uint16_t>(c.v16 / 16 * 16 + 16);
            if (c.u16 % 16 != 0) r.vertices[1].u = static_cast<uint16_t>(r.vertices[1].u + 16);  // centre + 0.5
            if (c.v16 % 16 != 0) r.vertices[1].v = static_cast<uint16_t>(r.vertices[1].v + 16);
            TexturePageCache cache;
            f.setup->pageCache = pass == 0 ? &cache : nullptr;
            f.gs->rasterizePrimitive(&s, r.vertices, 0, f.setup.get(), 0, 0x100000, f.gs->clut(), 0, nullptr);
            if (pass == 0) {
                EXPECT_EQ(cache.refills, c.refills);
            }
            frame[pass] = gsLoad32(f.memory.data(), gsRowWordByte(gsSwizzle32[0] + 5 * 64, 0, 5));
        }
        EXPECT_EQ(frame[0], frame[1]);
    }
}

// Sprites of the formats read through the setup's texel reader, decal with texture alpha over a
// PSMCT32 frame, every texel word the same: the frame receives the reader's colour on both
// sprite paths.
TEST(RasterPalette, ReaderFormatsAndTheMagentaTexel) {
    struct Case {
        uint8_t tpsm;
        uint32_t word, frame;
    } cases[] = {
        {0x30, 0x12345678, 0x12345678},  // PSMZ32: the word
        {0x31, 0x12345678, 0x00345678},  // PSMZ24: alpha 0
        {0x03, 0x12345678, 0xFFFF00FF},  // no reader: magenta
        {0x3F, 0x12345678, 0xFFFF00FF},
    };
    for (const Case& c : cases) {
        for (bool cached : {false, true}) {
            SCOPED_TRACE(testing::Message() << "tpsm " << int(c.tpsm) << (cached ? " cached" : " columns"));
            Fixture f;
            for (uint32_t i = 0x200000; i < 0x300000; i += 4) std::memcpy(&f.memory[i], &c.word, 4);
            PrimitiveRecord r = texturedPrimitive(6, c.tpsm, 0x2000, 1, 5);  // texture at byte 0x200000
            const DrawState& s = r.state;
            r.vertices[1].x = 8;
            r.vertices[1].y = 8;
            r.vertices[1].u = 32 * 16;
            r.vertices[1].v = 32 * 16;
            TexturePageCache cache;
            f.setup->pageCache = cached ? &cache : nullptr;
            f.gs->rasterizePrimitive(&s, r.vertices, 0, f.setup.get(), 0, 0x100000, f.gs->clut(), 0, nullptr);
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    ASSERT_EQ(gsReadPixel(0x00)(f.memory.data(), 0, 1, x, y), c.frame) << "(" << x << ", " << y << ")";
            EXPECT_EQ(gsReadPixel(0x00)(f.memory.data(), 0, 1, 8, 8), 0u) << "outside the sprite";
        }
    }
}

// The span rule on a worked triangle, through the PSMT4HL triangle: (0, 0), (16, 0), (16, 16)
// covers columns y to 15 of rows 0 to 15 (136 pixels) and counts the spans 0..16 of rows 0-2
// and y - 2..16 of rows 3-16 (184); the same whole, in bands of 8 rows and in the other winding.
TEST(RasterPalette, WorkedTriangleCoversAndCountsItsSpans) {
    struct Case {
        float xy[3][2];
        int32_t band;  // 0: whole
        bool reference;
        uint64_t counted;  // 0: not checked (the other winding solves its spans from other weights)
    } cases[] = {
        {{{0, 0}, {16, 0}, {16, 16}}, 0, false, 184}, {{{0, 0}, {16, 0}, {16, 16}}, 8, false, 184},
        {{{0, 0}, {16, 0}, {16, 16}}, 0, true, 184},  {{{0, 0}, {16, 16}, {16, 0}}, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "band " << c.band << (c.reference ? " reference" : "") << " vertex 1 ("
                                        << c.xy[1][0] << ", " << c.xy[1][1] << ")");
        Fixture f;
        std::memset(f.memory.data(), 0xFF, 64 * 64 * 4);  // the frame: page 0, 64 pixels wide
        PrimitiveRecord r = texturedPrimitive(3, 0x24, 0x1000, 1, 4);
        const DrawState& s = r.state;
        for (int i = 0; i < 3; ++i) {
            r.vertices[i].x = c.xy[i][0];
            r.vertices[i].y = c.xy[i][1];
        }
        uint64_t counted = 0;
        for (int32_t first = 0; first < (c.band ? 24 : 1); first += c.band ? c.band : 1) {
            auto setup = f.gs->createDrawSetup();  // each band its own setup
            setup->referencePath = c.reference;
            const int32_t last = c.band ? first + c.band - 1 : 0x100000;
            f.gs->rasterizePrimitive(&s, r.vertices, 0, setup.get(), first, last, f.gs->clut(), 0, nullptr);
            counted += setup->pixelCount;
        }
        if (c.counted != 0) {
            EXPECT_EQ(counted, c.counted);
        }
        uint32_t drawn = 0;
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 20; ++x) {
                const bool inside = y < 16 && x >= y && x < 16;
                const bool written = gsReadPixel(0x00)(f.memory.data(), 0, 1, x, y) != 0xFFFFFFFFu;
                EXPECT_EQ(written, inside) << "(" << x << ", " << y << ")";
                drawn += written;
            }
        EXPECT_EQ(drawn, 136u);
    }
}

}  // namespace
