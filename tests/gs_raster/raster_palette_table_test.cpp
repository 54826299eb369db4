// The palette a draw setup expands from the CLUT: for each storage mode (CSM1, CSM2), each CLUT
// format and offset, the palette entries named by hand from where the CLUT load takes each entry
// (the CSM1 block order of 16 x 16 pixels, or one row at COU x 16, COV); and, for each CLD, which
// load reaches the CLUT buffer.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gs/cpu_backend.h"

namespace {

constexpr uint32_t kClutA = 0x2000, kClutB = 0x2400;  // blocks

// The CLUT images: a 32-bit pixel names its buffer, row and column; a 16-bit one its row and
// column, with bit 15 set in odd columns.
uint32_t pixel32(uint32_t base, uint32_t x, uint32_t y) { return (base == kClutA ? 0xA0u : 0xB0u) << 24 | y << 16 | x << 8 | 0x5A; }
uint32_t pixel16(uint32_t x, uint32_t y) { return (x & 1) << 15 | (y & 31) << 10 | (x & 31) << 5 | ((x + y) & 31); }

struct Clut {
    std::vector<uint8_t> memory = std::vector<uint8_t>(kGsMemoryBytes, 0);
    std::unique_ptr<GSCpuBackend> gs = std::make_unique<GSCpuBackend>();
    std::unique_ptr<DrawSetup> setup = gs->createDrawSetup();
    Clut() {
        gs->attachMemory(memory.data(), kGsMemoryBytes);
        for (uint32_t base : {kClutA, kClutB})
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 64; ++x) gs->writePixel(0x00, base, 1, x, y, pixel32(base, x, y));
        // A 16-bit CLUT image in a buffer 128 pixels wide.
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 128; ++x) gs->writePixel(0x02, 0x2800, 2, x, y, pixel16(x, y));
    }
    void load(uint8_t tpsm, uint8_t cpsm, uint8_t csm, uint8_t csa, uint8_t cld, uint32_t cbp,
              TexclutFields tc = {}) {
        Tex0Fields t;
        t.tpsm = tpsm;
        t.cpsm = cpsm;
        t.csm = csm;
        t.csa = csa;
        t.cld = cld;
        t.cbp = cbp;
        gs->loadClut(&t, &tc);
    }
    // The palette of a texture of tpsm with this CLUT format and offset (TA0 0x40, TA1 0xC0).
    const uint32_t* palette(uint8_t tpsm, uint8_t cpsm, uint8_t csm, uint8_t csa) {
        DrawState s;
        s.prim.tme = 1;
        s.context.tex0.tpsm = tpsm;
        s.context.tex0.cpsm = cpsm;
        s.context.tex0.csm = csm;
        s.context.tex0.csa = csa;
        s.ta0 = 0x40;
        s.ta1 = 0xC0;
        gs->prepareDrawSetup(setup.get(), &s, gs->clut(), gs->currentClutVersion());
        return setup->palette;
    }
};

uint32_t expand16(uint32_t v) {
    return ((v & 31) << 3) | (((v >> 5) & 31) << 3) << 8 | (((v >> 10) & 31) << 3) << 16 | (v & 0x8000 ? 0xC0u : 0x40u) << 24;
}

struct Entry {
    uint32_t index, expected;
};

struct PaletteCase {
    const char* name;
    uint8_t tpsm, cpsm, csm, csa;
    TexclutFields texclut;
    std::vector<Entry> entries;
};

TEST(RasterPaletteTable, EachStorageModeFormatAndOffsetGivesTheEntriesItNames) {
    const PaletteCase cases[] = {
        // CSM1, 8-bit: entry n at x = (n & 7) | ((n >> 1) & 8), y = ((n >> 3) & 1) | ((n >> 4) & 14).
        {"T8, CT32 CLUT, CSM1, CSA 0", 0x13, 0x00, 0, 0, {},
         {{0, pixel32(kClutA, 0, 0)}, {8, pixel32(kClutA, 0, 1)}, {16, pixel32(kClutA, 8, 0)},
          {26, pixel32(kClutA, 10, 1)}, {255, pixel32(kClutA, 15, 15)}}},
        // CSA 2 moves the upper nibble by 2 and holds at 15.
        {"T8, CT32 CLUT, CSM1, CSA 2", 0x13, 0x00, 0, 2, {},
         {{0, pixel32(kClutA, 0, 2)}, {0xE5, pixel32(kClutA, 13, 14)}, {255, pixel32(kClutA, 15, 15)}}},
        // 4-bit: 16 entries at CSA x 16, the palette repeating them.
        {"T4, CT32 CLUT, CSM1, CSA 3", 0x14, 0x00, 0, 3, {},
         {{9, pixel32(kClutA, 1, 1)}, {0x19, pixel32(kClutA, 1, 1)}, {15, pixel32(kClutA, 7, 1)}}},
        // PSMT8H reads the same CLUT as PSMT8.
        {"T8H, CT32 CLUT, CSM1, CSA 0", 0x1B, 0x00, 0, 0, {}, {{26, pixel32(kClutA, 10, 1)}}},
        // 24-bit CLUT: A from TA0 (AEM 0).
        {"T8, CT24 CLUT, CSM1", 0x13, 0x01, 0, 0, {}, {{16, (pixel32(kClutA, 8, 0) & 0xFFFFFF) | 0x40000000u}}},
        // CSM2: entry n at x = COU x 16 + n, y = COV of a buffer CBW x 64 wide.
        {"T8, CT32 CLUT, CSM2", 0x13, 0x00, 1, 0, {1, 1, 5},
         {{0, pixel32(kClutA, 16, 5)}, {40, pixel32(kClutA, 56, 5)}}},
        // 16-bit CLUT, CSM2, CSA 1: entry i at element 16 + i, expanded with TA0/TA1.
        {"T8, CT16 CLUT, CSM2, CSA 1", 0x13, 0x02, 1, 1, {2, 1, 3},
         {{0, expand16(pixel16(16, 3))}, {1, expand16(pixel16(17, 3))}, {100, expand16(pixel16(116, 3))}}},
    };
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Clut k;
        const uint32_t cbp = c.cpsm == 0x02 && c.csm == 1 ? 0x2800 : kClutA;
        k.load(c.tpsm, c.cpsm, c.csm, c.csa, 1, cbp, c.texclut);
        const uint32_t* p = k.palette(c.tpsm, c.cpsm, c.csm, c.csa);
        for (const Entry& e : c.entries) EXPECT_EQ(p[e.index], e.expected) << "entry " << e.index;
    }
}

// A 16-bit CLUT in CSM1 order: entry n of a T4 CLUT is pixel (n & 7, (n >> 3) & 1) of a 16-bit buffer.
TEST(RasterPaletteTable, A16BitCsm1ClutTakesTheBlockOrderToo) {
    Clut k;
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 8; ++x) k.gs->writePixel(0x02, 0x2C00, 1, x, y, pixel16(x, y));
    k.load(0x14, 0x02, 0, 5, 1, 0x2C00);
    const uint32_t* p = k.palette(0x14, 0x02, 0, 5);
    EXPECT_EQ(p[9], expand16(pixel16(1, 1)));
    EXPECT_EQ(p[6], expand16(pixel16(6, 0)));
}

// Which loads reach the CLUT buffer: CLD 1 always, 2 and 3 always (remembering CBP as CBP0 and
// CBP1), 4 and 5 only when CBP differs from the one remembered, 0 and 6 never.
TEST(RasterPaletteTable, EachCldLoadsOrKeepsTheClut) {
    Clut k;
    auto entry0 = [&] { return k.palette(0x13, 0x00, 0, 0)[0]; };
    const uint32_t a = pixel32(kClutA, 0, 0), b = pixel32(kClutB, 0, 0);
    struct Step {
        uint8_t cld;
        uint32_t cbp, shown;
    } steps[] = {
        {0, kClutA, 0},  // no load: the cleared CLUT
        {2, kClutA, a},  // loads, CBP0 := A
        {4, kClutB, b},  // B is not CBP0: loads, CBP0 := B
        {4, kClutB, b},
        {2, kClutA, a},  // always loads
        {4, kClutA, a},  // CBP0 is A: no load (the CLUT is A's already)
        {3, kClutB, b},  // loads, CBP1 := B
        {5, kClutB, b},
        {1, kClutA, a},  // always loads, CBP1 stays B
        {5, kClutB, a},  // CBP1 is B: no load, A stays
        {3, kClutB, b},
        {5, kClutA, a},  // A is not CBP1: loads A, CBP1 := A
        {6, kClutB, a},  // no load
    };
    int n = 0;
    for (const Step& s : steps) {
        k.load(0x13, 0x00, 0, 0, s.cld, s.cbp);
        EXPECT_EQ(entry0(), s.shown) << "step " << n << " (CLD " << int(s.cld) << ")";
        ++n;
    }
    // CLD 5 after CLD 4: the two remembered bases are apart.
    Clut j;
    j.load(0x13, 0x00, 0, 0, 4, kClutA);
    j.load(0x13, 0x00, 0, 0, 5, kClutB);
    EXPECT_EQ(j.palette(0x13, 0x00, 0, 0)[0], b);
    j.load(0x13, 0x00, 0, 0, 4, kClutA);  // CBP0 is still A
    EXPECT_EQ(j.palette(0x13, 0x00, 0, 0)[0], b);
}

}  // namespace
