// Drawing scenes with exact expected bytes: textured sprites in every format, a Gouraud
// triangle with blending, depth, DATE, FBA, FBMSK, alpha test, fog, CLUT modes, bilinear at
// texel edges, the four wrap modes, lines and the texture page cache.
#include <gtest/gtest.h>

#include <functional>

#include "draw_scene.h"

namespace {

constexpr uint32_t kTex = 0x100;   // texture base (blocks)
constexpr uint32_t kClut = 0x200;  // CLUT base (blocks)

uint32_t expand16(uint32_t p, uint32_t ta0, uint32_t ta1) {
    return ((p & 31) << 3) | (((p >> 5) & 31) << 3) << 8 | (((p >> 10) & 31) << 3) << 16 | ((p & 0x8000) ? ta1 : ta0)
                                                                                               << 24;
}

struct TexFormat {
    const char* name;
    uint8_t psm;
    uint32_t bytesPerPixel;  // in the upload; 0 for 4-bit
    uint32_t cpsm;           // CLUT format for indexed textures (0xFF: not indexed)
};

// 8 x 2 texels of raw value raw(i); the indexed formats read a CLUT whose entry n is clutColour(n).
uint32_t raw(uint32_t i, uint32_t mask) { return (i * 0x9E3779B1u + 0x01020304u) & mask; }
uint32_t clutColour32(uint32_t n) { return 0x80000000u | n * 0x010305u; }
uint32_t clutColour16(uint32_t n) { return (n * 0x0841u + 0x21) & 0xFFFF; }

TEST(CpuDraw, ATexturedSpriteInEachFormatCopiesItsDecodedTexels) {
    const TexFormat formats[] = {
        {"CT32", 0x00, 4, 0xFF}, {"CT24", 0x01, 3, 0xFF}, {"CT16", 0x02, 2, 0xFF}, {"CT16S", 0x0A, 2, 0xFF},
        {"T8", 0x13, 1, 0x00},   {"T4", 0x14, 0, 0x02},   {"T8H", 0x1B, 1, 0x00},  {"T4HL", 0x24, 0, 0x00},
        {"T4HH", 0x2C, 0, 0x0A}, {"Z16", 0x32, 2, 0xFF},  {"none", 0x03, 4, 0xFF},
    };
    for (const TexFormat& f : formats) {
        SCOPED_TRACE(f.name);
        Scene s;
        s.reg(0x3B, 0x11 | uint64_t{0x99} << 32);  // TEXA
        const bool four = f.bytesPerPixel == 0;
        const uint32_t mask = four ? 0xF : f.bytesPerPixel == 1 ? 0xFF : f.bytesPerPixel == 2 ? 0xFFFF
                                                      : f.bytesPerPixel == 3 ? 0xFFFFFF : 0xFFFFFFFF;
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < 16; ++i) {
            if (four) {
                if (i & 1) bytes.back() |= static_cast<uint8_t>(raw(i, mask) << 4);
                else bytes.push_back(static_cast<uint8_t>(raw(i, mask)));
            } else {
                for (uint32_t b = 0; b < f.bytesPerPixel; ++b) bytes.push_back(static_cast<uint8_t>(raw(i, mask) >> (8 * b)));
            }
        }
        const uint32_t tbw = (f.psm == 0x13 || f.psm == 0x14) ? 2 : 1;
        s.upload(kTex, tbw, f.psm == 0x03 ? 0x00 : f.psm, 8, 2, bytes);
        const bool indexed = f.cpsm != 0xFF;
        if (indexed) {
            for (uint32_t n = 0; n < 256; ++n) {
                uint32_t x, y;
                clutPosition(n, x, y);
                if (f.cpsm == 0x00) s.put(0x00, kClut, 1, x, y, clutColour32(n));
                else if (n < 16) s.put(f.cpsm, kClut, 1, x, y, clutColour16(n));
            }
        }
        s.reg(0x06, tex0(kTex, tbw, f.psm, 3, 1, 1, 1, kClut, indexed ? f.cpsm : 0, 0, 0, indexed ? 1 : 0));
        s.prim(6 | 1 << 4 | 1 << 8);
        s.sprite(0, 0, 8, 2, 0, 0, 8, 2);
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t r = raw(i, mask);
            uint32_t expected;
            switch (f.psm) {
            case 0x00: expected = r; break;
            case 0x01: expected = r | 0x11000000u; break;
            case 0x02: case 0x0A: expected = expand16(r, 0x11, 0x99); break;
            case 0x32: expected = expand16(r, 0, 0x80); break;
            case 0x03: expected = 0xFFFF00FFu; break;
            default:
                expected = f.cpsm == 0x00 ? clutColour32(r) : expand16(clutColour16(r), 0x11, 0x99);
                break;
            }
            EXPECT_EQ(s.framePixel(i % 8, i / 8), expected) << "texel " << i;
        }
    }
}

// Triangle (0,0) (16,0) (0,16): the barycentric weights are (15 - x - y)/16, (x + 0.5)/16 and
// (y + 0.5)/16 at pixel centres, exact in binary, so every pixel is known.
TEST(CpuDraw, AGouraudTriangleWithBlendingGivesTheExactPixels) {
    for (bool z16 : {false, true}) {
        Scene s;
        DrawContext c;
        c.fbw = 1;
        c.scax1 = 63;
        c.scay1 = 63;
        s.gs->fillRect(0, 0x80404040);
        s.reg(0x42, 0 | 1 << 2 | 0 << 4 | 1 << 6);  // (Cs - Cd) * As >> 7 + Cd
        s.zbuf(0x10, z16 ? 0x32 : 0x31);
        s.prim(3 | 1 << 3 | 1 << 6);
        s.rgba(0x400000FF);
        s.xyz(0, 0, 0x30000);
        s.rgba(0x40008000);
        s.xyz(16, 0, 0x10000);
        s.rgba(0x40FF0000);
        s.xyz(0, 16, 0x20000);
        uint32_t covered = 0;
        for (uint32_t y = 0; y < 18; ++y)
            for (uint32_t x = 0; x < 18; ++x) {
                const uint32_t p = s.framePixel(x, y);
                if (x + y > 15) {
                    EXPECT_EQ(p, 0x80404040u) << x << "," << y;
                    continue;
                }
                ++covered;
                const int32_t r = 255 * (15 - int32_t(x) - int32_t(y)) / 16;
                const int32_t g = 8 * int32_t(x) + 4;
                const int32_t b = (255 * (2 * int32_t(y) + 1)) / 32;
                auto blend = [](int32_t cs) { return std::clamp(((cs - 0x40) * 0x40 >> 7) + 0x40, 0, 255); };
                const uint32_t expected = blend(r) | blend(g) << 8 | blend(b) << 16 | 0x40u << 24;
                EXPECT_EQ(p, expected) << x << "," << y;
            }
        EXPECT_EQ(covered, 136u);
    }
}

TEST(CpuDraw, DepthTestAndWriteInZ24AndZ16) {
    Scene s;
    s.zbuf(0x10, 0x31);
    s.put(0x30, 0x10 * 32, 1, 1, 0, 0xAB000000);
    s.test(uint64_t{2} << 17);  // GEQUAL
    s.prim(6);
    s.rgba(0xFF0000FF);
    s.sprite(0, 0, 4, 1, 0, 0, 0, 0, 100);
    s.rgba(0xFF00FF00);
    s.sprite(2, 0, 6, 1, 0, 0, 0, 0, 50);
    EXPECT_EQ(s.framePixel(1, 0), 0xFF0000FFu);
    EXPECT_EQ(s.framePixel(3, 0), 0xFF0000FFu);  // 50 < 100: rejected
    EXPECT_EQ(s.framePixel(5, 0), 0xFF00FF00u);
    EXPECT_EQ(s.pixel(0x30, 0x10 * 32, 1, 1, 0), 0xAB000064u);  // Z24 keeps the top byte
    // Z16 stores 16 bits, but the test compares the whole z with what is stored.
    Scene t;
    t.zbuf(0x10, 0x32);
    t.test(uint64_t{3} << 17);  // GREATER
    t.prim(6);
    t.sprite(0, 0, 1, 1, 0, 0, 0, 0, 0x12345);
    EXPECT_EQ(t.pixel(0x32, 0x10 * 32, 1, 0, 0), 0x2345u);
    t.rgba(0x01020304);
    t.sprite(0, 0, 1, 1, 0, 0, 0, 0, 0x10000);
    EXPECT_EQ(t.framePixel(0, 0), 0x01020304u);
    // ZTST never draws nothing.
    t.test(0);
    t.rgba(0x0A0B0C0D);
    t.sprite(0, 0, 1, 1);
    EXPECT_EQ(t.framePixel(0, 0), 0x01020304u);
}

TEST(CpuDraw, DestinationAlphaTestFollowsTheFrameFormat) {
    struct Case {
        uint8_t psm;
        uint32_t stored0, stored1;  // the second has the top bit set
        bool datm;
        bool draw0, draw1;
    } cases[] = {
        {0x00, 0x00000000, 0x80000000, false, true, false}, {0x00, 0x00000000, 0x80000000, true, false, true},
        {0x02, 0x0000, 0x8000, false, true, false},         {0x01, 0x000000, 0x000000, true, true, true},
    };
    for (const Case& c : cases) {
        Scene s;
        s.frame(0, 0, 1, c.psm);
        s.put(c.psm, 0, 1, 0, 0, c.stored0);
        s.put(c.psm, 0, 1, 1, 0, c.stored1);
        s.test(uint64_t{1} << 17 | uint64_t{1} << 14 | uint64_t{c.datm} << 15);
        s.prim(6);
        s.rgba(0x7F1F1F1F);
        s.sprite(0, 0, 2, 1);
        EXPECT_EQ(s.framePixel(0, 0, c.psm) != c.stored0, c.draw0) << int(c.psm);
        EXPECT_EQ(s.framePixel(1, 0, c.psm) != c.stored1, c.draw1) << int(c.psm);
    }
}

TEST(CpuDraw, FbaAndFrameMask) {
    Scene s;
    s.reg(0x4A, 1);
    s.prim(6);
    s.rgba(0x10203040);
    s.sprite(0, 0, 1, 1);
    EXPECT_EQ(s.framePixel(0, 0), 0x90203040u);
    s.frame(0, 0, 1, 0x02);
    s.sprite(2, 0, 3, 1);
    EXPECT_EQ(s.framePixel(2, 0, 0x02) >> 15, 1u);
    s.reg(0x4A, 0);
    s.rgba(0x7F203040);
    s.sprite(3, 0, 4, 1);
    EXPECT_EQ(s.framePixel(3, 0, 0x02) >> 15, 0u);  // alpha bit only from A >= 0x80
    Scene m;
    m.put(0x00, 0, 1, 0, 0, 0x11223344);
    m.frame(0, 0, 1, 0x00, 0xFF00FF00);
    m.prim(6);
    m.rgba(0xAABBCCDD);
    m.sprite(0, 0, 1, 1);
    EXPECT_EQ(m.framePixel(0, 0), 0x11BB33DDu);
}

TEST(CpuDraw, AlphaTestFailureModes) {
    struct Case {
        uint8_t psm;
        uint32_t afail;
        uint32_t frame;  // expected frame after drawing 0x10AABBCC over 0xFF000000 (CT32) / 0x8000
        bool zWritten;
    } cases[] = {
        {0x00, 0, 0xFF000000, false}, {0x00, 1, 0x10AABBCC, false}, {0x00, 2, 0xFF000000, true},
        {0x00, 3, 0xFFAABBCC, false}, {0x02, 3, 0x56F9, false},
    };
    for (const Case& c : cases) {
        Scene s;
        s.frame(0, 0, 1, c.psm);
        s.zbuf(0x10, 0x30);
        s.put(c.psm, 0, 1, 0, 0, c.psm == 0 ? 0xFF000000 : 0x8000);
        s.test(1 | 0 << 1 | uint64_t{c.afail} << 12 | uint64_t{1} << 17);  // ATE, ATST never
        s.prim(0);
        s.rgba(0x10AABBCC);
        s.xyz(0, 0, 77);
        EXPECT_EQ(s.framePixel(0, 0, c.psm), c.frame) << c.afail;
        EXPECT_EQ(s.pixel(0x30, 0x10 * 32, 1, 0, 0) == 77, c.zWritten) << c.afail;
    }
}

TEST(CpuDraw, FogAndPartialAlphaBlend) {
    Scene s;
    s.reg(0x3D, 0x00302010);  // FOGCOL
    s.prim(0 | 1 << 5);
    s.reg(0x0A, uint64_t{255} << 56);
    s.rgba(0x00FF00FF);
    s.xyz(0, 0);
    EXPECT_EQ(s.framePixel(0, 0), 0x00FE00FEu);
    s.reg(0x0A, 0);
    s.xyz(1, 0);
    EXPECT_EQ(s.framePixel(1, 0), 0x002F1F0Fu);
    // PABE: A 0x7F is not blended, 0x80 is.
    Scene p;
    p.reg(0x49, 1);
    p.reg(0x42, 2 | 2 << 2 | 2 << 4 | 1 << 6 | uint64_t{0x80} << 32);  // 0 * FIX + Cd
    p.gs->fillRect(0, 0x00101010);
    p.prim(0 | 1 << 6);
    p.rgba(0x7FFFFFFF);
    p.xyz(0, 0);
    p.rgba(0x80FFFFFF);
    p.xyz(1, 0);
    EXPECT_EQ(p.framePixel(0, 0), 0x7FFFFFFFu);
    EXPECT_EQ(p.framePixel(1, 0), 0x80101010u);
}

TEST(CpuDraw, ClutStorageModesAndOffsets) {
    // CSM2: a 16-bit CLUT read from a buffer line at (COU x 16, COV), loaded at CSA 1.
    Scene s;
    for (uint32_t n = 0; n < 16; ++n) s.put(0x02, kClut, 2, 16 + n, 3, clutColour16(n));
    s.reg(0x1C, 2 | 1 << 6 | 3 << 12);  // CBW 2, COU 1, COV 3
    std::vector<uint8_t> texels = {0x10, 0x32};
    s.upload(kTex, 2, 0x14, 4, 1, texels);
    s.reg(0x06, tex0(kTex, 2, 0x14, 2, 0, 1, 1, kClut, 0x02, 1, 1, 1));
    s.prim(6 | 1 << 4 | 1 << 8);
    s.sprite(0, 0, 4, 1, 0, 0, 4, 1);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(s.framePixel(i, 0), expand16(clutColour16(i), 0, 0)) << i;
    // A 32-bit CLUT with CSM1 and CSA 2 for PSMT8 loads entries 32..255 only; index i reads
    // entry min((i >> 4) + 2, 15) x 16 + (i & 15).
    Scene t;
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t x, y;
        clutPosition(n, x, y);
        t.put(0x00, kClut, 1, x, y, clutColour32(n));
    }
    std::vector<uint8_t> idx = {0x05, 0xF3};
    t.upload(kTex, 2, 0x13, 2, 1, idx);
    t.reg(0x06, tex0(kTex, 2, 0x13, 1, 0, 1, 1, kClut, 0x00, 0, 2, 1));
    t.prim(6 | 1 << 4 | 1 << 8);
    t.sprite(0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(t.framePixel(0, 0), clutColour32(0x25));
    EXPECT_EQ(t.framePixel(1, 0), clutColour32(0xF3));
}

// A 2 x 1 texture (R 0 and 255) stretched over 4 pixels: bilinear weights 0.75 and 0.25.
TEST(CpuDraw, BilinearAtTexelEdgesWithRepeatAndClamp) {
    for (uint32_t wms : {0u, 1u}) {
        Scene s;
        s.upload(kTex, 1, 0x00, 2, 1, {0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF});
        s.reg(0x06, tex0(kTex, 1, 0x00, 1, 0, 1, 1));
        s.reg(0x08, wms | 1 << 2);      // WMT clamp: one row
        s.reg(0x14, 1 << 5 | 1 << 6);  // bilinear
        s.prim(6 | 1 << 4 | 1 << 8);
        s.sprite(0, 0, 4, 1, 0, 0, 2, 1);
        const uint32_t expected[2][4] = {{64, 64, 191, 191}, {0, 64, 191, 255}};
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(s.framePixel(x, 0) & 0xFF, expected[wms][x]) << wms << " " << x;
    }
}

TEST(CpuDraw, WrapModesPickTheTexels) {
    struct Case {
        uint32_t wms, minu, maxu;
        uint32_t texels[8];
    } cases[] = {
        {0, 0, 0, {0, 1, 2, 3, 0, 1, 2, 3}},
        {1, 0, 0, {0, 1, 2, 3, 3, 3, 3, 3}},
        {2, 1, 2, {1, 1, 2, 2, 2, 2, 2, 2}},
        {3, 1, 2, {2, 3, 2, 3, 2, 3, 2, 3}},
    };
    for (const Case& c : cases) {
        Scene s;
        s.upload(kTex, 1, 0x00, 4, 1, {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0, 40, 0, 0, 0});
        s.reg(0x06, tex0(kTex, 1, 0x00, 2, 0, 0, 1));
        s.reg(0x08, c.wms | 1 << 2 | uint64_t{c.minu} << 4 | uint64_t{c.maxu} << 14);
        s.prim(6 | 1 << 4 | 1 << 8);
        s.sprite(0, 0, 8, 1, 0, 0, 8, 1);
        for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(s.framePixel(x, 0) & 0xFF, 10 * (c.texels[x] + 1)) << c.wms << " " << x;
    }
}

TEST(CpuDraw, LinesAreDrawnWithBresenhamIncludingBothEnds) {
    Scene s;
    s.prim(1);
    s.rgba(0xFFFFFFFF);
    s.xyz(0, 0);
    s.xyz(4, 2);
    std::vector<std::pair<uint32_t, uint32_t>> lit;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            if (s.framePixel(x, y)) lit.push_back({x, y});
    EXPECT_EQ(lit, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));
}

TEST(CpuDraw, SpriteWidthsAndSourceVertex) {
    Scene s;
    s.prim(6);
    s.rgba(0x11111111);
    s.xyz(10, 0);
    s.rgba(0x22222222);
    s.xyz(12, 1);
    EXPECT_EQ(s.framePixel(10, 0), 0x22222222u);
    EXPECT_EQ(s.framePixel(11, 0), 0x22222222u);
    EXPECT_EQ(s.framePixel(12, 0), 0u);
    s.xyz(20, 0);
    s.xyz(21, 1);
    EXPECT_EQ(s.framePixel(20, 0), 0x22222222u);
    EXPECT_EQ(s.framePixel(21, 0), 0u);
}

TEST(CpuDraw, ATexturePageKeepsItsOldTexelsUntilTexflush) {
    Scene s;
    s.upload(kTex, 1, 0x00, 1, 1, {1, 2, 3, 4});
    s.reg(0x06, tex0(kTex, 1, 0x00, 0, 0, 1, 1));
    s.prim(6 | 1 << 4 | 1 << 8);
    s.sprite(0, 0, 1, 1, 0, 0, 1, 1);
    s.put(0x00, kTex, 1, 0, 0, 0x0A0B0C0D);
    s.sprite(1, 0, 2, 1, 0, 0, 1, 1);
    EXPECT_EQ(s.framePixel(1, 0), 0x04030201u);
    s.reg(0x3F, 0);
    s.sprite(2, 0, 3, 1, 0, 0, 1, 1);
    EXPECT_EQ(s.framePixel(2, 0), 0x0A0B0C0Du);
}

TEST(CpuDraw, DegenerateTrianglesDrawNothing) {
    Scene s;
    s.prim(3);
    s.rgba(0xFFFFFFFF);
    s.xyz(0, 0);
    s.xyz(10, 0);
    s.xyz(20, 0);
    for (uint32_t x = 0; x < 21; ++x) EXPECT_EQ(s.framePixel(x, 0), 0u);
}

}  // namespace
