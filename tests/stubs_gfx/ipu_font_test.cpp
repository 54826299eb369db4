// The IPU initialisation sequence on its registers, and the font library: the CLUT and texture
// uploads reaching GS local memory, the string packet, and the heap blocks and slots it keeps.
#include "tests/stubs_gfx/gfx_fixture.h"

namespace {

class IpuFont : public GfxTest {
protected:
    static constexpr uint32_t kGp = 0x180000;
    uint32_t var(int32_t offset) const { return word(kGp + uint32_t(offset)); }
};

TEST_F(IpuFont, IpuInitFeedsTheTablesAndCommandsInOrder) {
    for (uint32_t i = 0; i < 7; ++i) putQuad(0x1721E0 + 16 * i, 0x1000 + i, 0x2000 + i);
    recordIo();
    ctx.gpr[reg::v0].d[1] = 0x55;
    call(ps2_stubs::sceIpuInit);
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(v0High(), 0u);
    std::vector<Write> sequence;
    uint32_t fifoHalves = 0;
    std::vector<uint64_t> fed;
    for (const Write& w : writes) {
        if (w.first == 0x10002000 || w.first == 0x10002010) sequence.emplace_back(w.first, w.second);
        if (w.first == 0x10002000 && w.second == 0x50000000) {
            EXPECT_EQ(fifoHalves, 16u);
        }
        if (w.first == 0x10002000 && w.second == 0x60000000) {
            EXPECT_EQ(fifoHalves, 20u);
        }
        if (w.first == 0x10007010) {
            ++fifoHalves;
            fed.push_back(w.second);
        }
        if (w.first == 0x10007018) ++fifoHalves;
    }
    const std::vector<Write> expected = {{0x10002010, 0x40000000}, {0x10002000, 0}, {0x10002000, 0x50000000},
                                         {0x10002000, 0x58000000}, {0x10002000, 0x60000000}, {0x10002000, 0x90000000},
                                         {0x10002010, 0x40000000}, {0x10002000, 0}};
    EXPECT_EQ(sequence, expected);
    ASSERT_EQ(fed.size(), 10u);
    for (uint32_t i = 4; i < 8; ++i) EXPECT_EQ(fed[i], 0x1004u);
    EXPECT_EQ(fed[8], 0x1005u);
}

TEST_F(IpuFont, FontInitUploadsTheClutAndFreesItsBlock) {
    ctx.gpr[reg::gp].w[0] = kGp;
    ASSERT_TRUE(runtime->syncCoreSubsystems());
    args({0x3FFF, 640, 448, 0});
    call(ps2_stubs::sceeFontInit);
    EXPECT_EQ(v0(), 0x3FFFu + 4);
    EXPECT_EQ(var(-0x7B4C), 0x7F7F7F7Fu);
    EXPECT_EQ(var(-0x7B54), 0x3F800000u);
    EXPECT_EQ(runtime->gs.readPixel(0, 0x3FFF, 1, 0, 0), 0u);
    EXPECT_EQ(runtime->gs.readPixel(0, 0x3FFF, 1, 1, 0), 0x08808080u);
    EXPECT_EQ(runtime->gs.readPixel(0, 0x3FFF, 1, 15, 0), 0x80808080u);
    EXPECT_EQ(liveHeapBlocks(), 0u);
    args({0x4000, 640, 448, 0});  // 0x400000 is past the GS memory: no upload
    call(ps2_stubs::sceeFontInit);
    EXPECT_EQ(runtime->gs.readPixel(0, 0x3FFF, 1, 1, 0), 0x08808080u);
}

// A font file: a 128 x 2 PSMT4 texture, glyphs for 'A' and 'B', a kerning table.
void buildFont(uint8_t* file, bool kerning) {
    const uint32_t header[4] = {128, 2, kerning ? 4u : (4u | 1u << 30), 128};
    std::memcpy(file, header, 16);
    for (uint32_t i = 0; i < 128; ++i) file[16 + i] = uint8_t(i);
    uint8_t* glyphs = file + 16 + 128;
    for (uint8_t c : {'A', 'B'}) {
        uint8_t* g = glyphs + 32 * c;
        const int16_t values[8] = {int16_t(c * 16), 0, int16_t(c * 16 + 128), 256, 0, -160, 128, 0};
        std::memcpy(g, values, 16);
        const int16_t advance = 160;
        std::memcpy(g + 24, &advance, 2);
    }
    if (kerning) {
        int8_t* kern = reinterpret_cast<int8_t*>(glyphs + 8208);
        kern[('A' - 32) * 224 + ('B' - 32)] = -16;
    }
}

TEST_F(IpuFont, LoadDrawAndCloseAFont) {
    ctx.gpr[reg::gp].w[0] = kGp;
    ASSERT_TRUE(runtime->syncCoreSubsystems());
    args({0x3000, 640, 448, 0});
    call(ps2_stubs::sceeFontInit);
    constexpr uint32_t file = 0x200000;
    buildFont(rdram + file, true);
    args({file, 1, 96, 0x2000});
    call(ps2_stubs::sceeFontLoadFont);
    EXPECT_EQ(v0(), 0x2000u + 1);
    const uint32_t record = 0x176148 + 36;
    EXPECT_NE(word(record), 0u);
    EXPECT_EQ(word(record + 12), 2u);  // TBW
    EXPECT_EQ(word(record + 16), 7u);  // TW
    EXPECT_EQ(word(record + 32), 0u);  // has kerning
    EXPECT_EQ(liveHeapBlocks(), 2u);   // glyphs and kerning; the upload block is gone
    // Texture bytes 0, 1, 2, ... as 4-bit pixels: row 0 reads 0 0 1 0 2 0, row 1 from byte 64.
    for (uint32_t x = 0; x < 128; ++x) {
        EXPECT_EQ(runtime->gs.readPixel(0x14, 0x2000, 2, x, 0), (x & 1) ? (x / 2) >> 4 : (x / 2) & 15) << x;
        EXPECT_EQ(runtime->gs.readPixel(0x14, 0x2000, 2, x, 1), (x & 1) ? (64 + x / 2) >> 4 : (64 + x / 2) & 15) << x;
    }

    // "AB A" at (10, 20): three sprites, B kerned after A, the space advancing the pen.
    constexpr uint32_t buffer = 0x300000, text = 0x310000;
    putString(text, "AB A");
    putWord(0x1F00000, text);
    putWord(0x1F00018, 1);
    ctx.gpr[reg::sp].w[0] = 0x1F00000;
    setFloat(12, 1.0f);
    setFloat(13, 1.0f);
    args({buffer, 10, 20, 200, 40, 0x80FFFFFF, 'L', 1});
    call(ps2_stubs::sceeFontGenerateString);
    EXPECT_EQ(v0(), 19u);
    EXPECT_EQ(dword(buffer + 160), 3u | 0x4400000000000000ull);
    EXPECT_EQ(dword(buffer + 168), 0x5353u);
    auto x0 = [&](int sprite) { return uint32_t(dword(buffer + 176 + 32 * sprite + 8) & 0xFFFF); };
    EXPECT_EQ(x0(0), 0x6C00u + 160);
    EXPECT_EQ(x0(1), 0x6C00u + 160 + 160 - 16);
    EXPECT_EQ(x0(2), 0x6C00u + 160 + 320 - 16 + 96);
    EXPECT_EQ(dword(buffer + 16 * 17), 0x1000000000008001u);
    // Alignment in the 200-pixel box: the free space d = 16 * 200 - pen advance.
    const int32_t advance = 160 + 160 - 16 + 96 + 160;
    const int32_t d = 16 * 200 - advance;
    const struct {
        char align;
        int32_t shift[3];
    } aligns[] = {{'R', {d, d, d}}, {'C', {d >> 1, d >> 1, d >> 1}}, {'J', {0, d / 3, 3 * (d / 3)}}};
    for (const auto& a : aligns) {
        args({buffer, 10, 20, 200, 40, 0x80FFFFFF, uint32_t(a.align), 1});
        call(ps2_stubs::sceeFontGenerateString);
        EXPECT_EQ(x0(0), uint32_t(0x6C00 + 160 + a.shift[0]) & 0xFFFF) << a.align;
        EXPECT_EQ(x0(1), uint32_t(0x6C00 + 304 + a.shift[1]) & 0xFFFF) << a.align;
        EXPECT_EQ(x0(2), uint32_t(0x6C00 + 560 + a.shift[2]) & 0xFFFF) << a.align;
    }
    // With the draw flag clear nothing is built.
    putWord(0x1F00018, 0);
    ctx.gpr[reg::v0].d[0] = 5;
    call(ps2_stubs::sceeFontGenerateString);
    EXPECT_EQ(v0(), 0u);

    // The formatted forms: the text from the format and its arguments, the library's font and
    // colour (slot 1 set by sceeFontSetFont), left-aligned in the screen or in the given box.
    args({1});
    call(ps2_stubs::sceeFontSetFont);
    putString(0x320000, "A%dB%s");
    putString(0x320100, "AA");
    ctx.gpr[reg::ra].w[0] = 0x123450;
    args({buffer, 10, 20, 0x320000, 7, 0x320100});
    call(ps2_stubs::sceeFontPrintfAt);
    EXPECT_EQ(v0(), 13u + 2 * 5);  // "A7BAA": five characters above 32
    EXPECT_EQ(ctx.pc, 0x123450u);
    EXPECT_EQ(dword(buffer + 144), 0x7F7F7F7Fu);
    args({buffer, 10, 20, 200, 40, 'R', 0x320000, 3, 0x320100});
    ctx.gpr[reg::sp].w[0] = 0x1F00000;
    putWord(0x1F00010, 0x320100);  // the ninth argument slot of the variadic list
    call(ps2_stubs::sceeFontPrintfAt2);
    EXPECT_EQ(v0(), 13u + 2 * 5);

    // Loading again into the slot replaces the font without keeping the old tables.
    buildFont(rdram + file, false);
    args({file, 1, 96, 0x2000});
    call(ps2_stubs::sceeFontLoadFont);
    EXPECT_EQ(liveHeapBlocks(), 1u);
    args({1});
    call(ps2_stubs::sceeFontClose);
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(liveHeapBlocks(), 0u);
    call(ps2_stubs::sceeFontClose);
    EXPECT_EQ(v0s(), -1);

    // A slot beyond the font table names no font.
    args({file, 100000, 96, 0x2000});
    call(ps2_stubs::sceeFontLoadFont);
    EXPECT_EQ(v0(), 0x2000u);
    EXPECT_EQ(liveHeapBlocks(), 0u);
    args({100000});
    call(ps2_stubs::sceeFontClose);
    EXPECT_EQ(v0s(), -1);
}

}  // namespace
