// GS local memory: the block and column arrangements, the address rules, and a write/read
// round trip per format at several starting blocks and widths.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "gs/local_memory.h"

namespace {

// Checks the address tables and pixel access of the emulated GS memory, first against fixed
// numbers and then by round trips. The table tests go through blockRow and columnRow, which split
// an entry into its block number and its offset inside the block. The pixel tests write into the
// zeroed buffer held by Memory and read back through the same format, an overlapping one or a page
// cache. The tables must be built before an address is computed, so a test that needs one creates
// a Memory or calls buildGsSwizzleTables itself.
struct Memory {
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[kGsMemoryBytes]()};
    Memory() { buildGsSwizzleTables(); }
    uint8_t* data() { return bytes.get(); }
};

// Block number at block column bx, row by of section 0 = entry >> k at the block's first pixel.
std::vector<uint32_t> blockRow(const uint16_t* section, uint32_t pageW, uint32_t blockW, uint32_t blockH,
                               uint32_t by, uint32_t columns, uint32_t k) {
    std::vector<uint32_t> row;
    // The index is that of the block's top left pixel: with by 3, bx 1 and 8 x 8 blocks in a
    // 64-wide page it is 24 * 64 + 8 = 1544, whose entry shifted right by 6 must give block 11.
    for (uint32_t bx = 0; bx < columns; ++bx) row.push_back(section[(by * blockH) * pageW + bx * blockW] >> k);
    return row;
}

using Row = std::vector<uint32_t>;

// The last argument is the base-two logarithm of the pixels in a 256-byte block: 6 for 8 x 8
// words, 7 for 16 x 8 halfwords, 8 for 16 x 16 bytes, 9 for 32 x 16 nibbles.
TEST(LocalMemory, BlockArrangementsAreTheGsOnes) {
    buildGsSwizzleTables();
    EXPECT_EQ(blockRow(gsSwizzle32[0], 64, 8, 8, 0, 8, 6), (Row{0, 1, 4, 5, 16, 17, 20, 21}));
    EXPECT_EQ(blockRow(gsSwizzle32[0], 64, 8, 8, 3, 8, 6), (Row{10, 11, 14, 15, 26, 27, 30, 31}));
    // The depth row is the colour row with each block number XORed with 24: 0 becomes 24 and 16
    // becomes 8. The same holds between row 0 of gsSwizzle16 and of gsSwizzleZ16.
    EXPECT_EQ(blockRow(gsSwizzleZ32[0], 64, 8, 8, 0, 8, 6), (Row{24, 25, 28, 29, 8, 9, 12, 13}));
    EXPECT_EQ(blockRow(gsSwizzle16[0], 64, 16, 8, 0, 4, 7), (Row{0, 2, 8, 10}));
    EXPECT_EQ(blockRow(gsSwizzle16[0], 64, 16, 8, 7, 4, 7), (Row{21, 23, 29, 31}));
    EXPECT_EQ(blockRow(gsSwizzle16S[0], 64, 16, 8, 2, 4, 7), (Row{8, 10, 24, 26}));
    EXPECT_EQ(blockRow(gsSwizzle16S[0], 64, 16, 8, 4, 4, 7), (Row{4, 6, 20, 22}));
    EXPECT_EQ(blockRow(gsSwizzleZ16[0], 64, 16, 8, 0, 4, 7), (Row{24, 26, 16, 18}));
    EXPECT_EQ(blockRow(gsSwizzleZ16S[0], 64, 16, 8, 0, 4, 7), (Row{24, 26, 8, 10}));
    EXPECT_EQ(blockRow(gsSwizzle8[0], 128, 16, 16, 1, 8, 8), (Row{2, 3, 6, 7, 18, 19, 22, 23}));
    EXPECT_EQ(blockRow(gsSwizzle4[0], 128, 32, 16, 1, 4, 9), (Row{1, 3, 9, 11}));
}

// blockMask is the block's pixel count less one, which drops the block number and leaves the
// offset inside the block.
Row columnRow(const uint16_t* section, uint32_t pageW, uint32_t y, uint32_t count, uint32_t blockMask) {
    Row row;
    for (uint32_t x = 0; x < count; ++x) row.push_back(section[y * pageW + x] & blockMask);
    return row;
}

TEST(LocalMemory, ColumnArrangementsAreTheGsOnes) {
    buildGsSwizzleTables();
    EXPECT_EQ(columnRow(gsSwizzle32[0], 64, 0, 8, 63), (Row{0, 1, 4, 5, 8, 9, 12, 13}));
    EXPECT_EQ(columnRow(gsSwizzle32[0], 64, 1, 8, 63), (Row{2, 3, 6, 7, 10, 11, 14, 15}));
    EXPECT_EQ(columnRow(gsSwizzle16[0], 64, 0, 16, 127),
              (Row{0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27}));
    EXPECT_EQ(columnRow(gsSwizzle8[0], 128, 0, 16, 255),
              (Row{0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54}));
    // Row 2 has the offsets of row 0 plus 1, with neighbouring groups of four swapped: 0, 4, 16,
    // 20 returns as 1, 5, 17, 21 in second place.
    EXPECT_EQ(columnRow(gsSwizzle8[0], 128, 2, 16, 255),
              (Row{33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23}));
    const Row t4 = columnRow(gsSwizzle4[0], 128, 0, 32, 511);
    EXPECT_EQ(Row(t4.begin(), t4.begin() + 10), (Row{0, 8, 32, 40, 64, 72, 96, 104, 2, 10}));
    EXPECT_EQ(Row(t4.end() - 8, t4.end()), (Row{6, 14, 38, 46, 70, 78, 102, 110}));
}

// Indices count 4-byte words and a block holds 64 of them, so index >> 6 is the block number. The
// last check starts at block 0x3FFF and reaches far beyond it; its limit of 1 << 20 words is 4
// MiB.
TEST(LocalMemory, StartingBlockShiftsIntoTheNextPage) {
    buildGsSwizzleTables();
    EXPECT_EQ(gsWordIndex(gsSwizzle32, 1, 1, 0, 0), 64u);       // first word of block 1
    EXPECT_EQ(gsWordIndex(gsSwizzle32, 1, 1, 8, 0) >> 6, 2u);  // block 1 + 1
    // Block 31 of a page + 1 lands in block 0 of the next page.
    EXPECT_EQ(gsWordIndex(gsSwizzle32, 1, 1, 56, 24) >> 6, 32u);
    // Addresses wrap inside 4 MiB.
    EXPECT_LT(gsWordIndex(gsSwizzle32, 0x3FFF, 63, 2047, 2047), 1u << 20);
}

struct FormatCase {
    uint8_t psm;
    uint32_t mask;
};

TEST(LocalMemory, EveryFormatReadsBackWhatItsWriterStored) {
    Memory m;
    const FormatCase formats[] = {{0x00, 0xFFFFFFFF}, {0x01, 0xFFFFFF}, {0x02, 0xFFFF}, {0x0A, 0xFFFF},
                                  {0x13, 0xFF},       {0x14, 0xF},      {0x1B, 0xFF},   {0x24, 0xF},
                                  {0x2C, 0xF},        {0x30, 0xFFFFFFFF}, {0x31, 0xFFFFFF}, {0x32, 0xFFFF},
                                  {0x3A, 0xFFFF}};
    for (const FormatCase& f : formats)
        for (uint32_t start : {0u, 5u, 31u})
            for (uint32_t bw : {2u, 4u, 10u}) {
                // Block 0x200 begins page 16, so starts 5 and 31 lie inside a page. The widths
                // begin at 2 because 8-bit and 4-bit pages are 128 pixels wide: at width 1 several
                // rows would share an address.
                const uint32_t bp = 0x200 + start;
                // 160 rows are five page rows of a 32-bit format, 50 pages at width 10, so no case
                // wraps round the 512 pages onto itself.
                const uint32_t w = bw * 64, h = 160;
                // The operators bind as *, then <<, then ^. In a 4-bit format pixel (1, 1) gets 1
                // ^ 7 = 6, the low nibbles of the two multipliers.
                auto value = [&](uint32_t x, uint32_t y) { return (x * 2654435761u ^ y * 40503u ^ y << 16) & f.mask; };
                const GsWritePixelFn write = gsWritePixel(f.psm);
                const GsReadPixelFn read = gsReadPixel(f.psm);
                // The whole rectangle is written before the first read, so two pixels sharing an
                // address show up wherever their values differ. It also makes clearing memory
                // between cases unnecessary.
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) write(m.data(), bp, bw, x, y, value(x, y));
                uint32_t wrong = 0;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) wrong += read(m.data(), bp, bw, x, y) != value(x, y);
                EXPECT_EQ(wrong, 0u) << "psm " << int(f.psm) << " start " << start << " bw " << bw;
            }
}

// Follows one 32-bit word through formats that own parts of it. The 24-bit write turns 0xA0112233
// into 0xA0445566, its own 0xFF being dropped; 0x1B reads the top byte, 0x24 sets that byte's low
// nibble and 0x2C its high nibble.
TEST(LocalMemory, PartialFormatsKeepTheOtherBits) {
    Memory m;
    gsWritePixel(0x00)(m.data(), 0, 1, 3, 3, 0xA0112233);
    gsWritePixel(0x01)(m.data(), 0, 1, 3, 3, 0xFF445566);
    EXPECT_EQ(gsReadPixel(0x01)(m.data(), 0, 1, 3, 3), 0x445566u);
    EXPECT_EQ(gsReadPixel(0x1B)(m.data(), 0, 1, 3, 3), 0xA0u);
    gsWritePixel(0x24)(m.data(), 0, 1, 3, 3, 0x5);
    EXPECT_EQ(gsReadPixel(0x1B)(m.data(), 0, 1, 3, 3), 0xA5u);
    gsWritePixel(0x00)(m.data(), 0, 1, 3, 3, 0xA0000000);
    gsWritePixel(0x2C)(m.data(), 0, 1, 3, 3, 0x5);
    EXPECT_EQ(gsReadPixel(0x1B)(m.data(), 0, 1, 3, 3), 0x50u);
    // PSMT4: an even nibble index is the low nibble of its byte.
    gsWritePixel(0x14)(m.data(), 0, 2, 0, 0, 0xC);
    EXPECT_EQ(m.data()[0] & 0xF, 0xC);
}

TEST(LocalMemory, UnsupportedFormatsReadZeroAndWriteNothing) {
    Memory m;
    // 64 KiB is the first eight pages, which include block 0, where pixel (0, 0) of this buffer
    // lies.
    std::vector<uint8_t> before(m.data(), m.data() + 65536);
    gsWritePixel(0x03)(m.data(), 0, 1, 0, 0, 0xFFFFFFFF);
    EXPECT_EQ(gsReadPixel(0x03)(m.data(), 0, 1, 0, 0), 0u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), m.data()));
    EXPECT_FALSE(gsPsmSupported(0x03));
}

TEST(LocalMemory, BitsPerPixelForTransfers) {
    // 0x1B, 0x24 and 0x2C count the bits sent per pixel, not the 32-bit word they live in. 59 and
    // 63 are not among the formats of the round trip and still count as 32.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 32}, {0x01, 24}, {0x31, 24}, {0x0A, 16}, {0x1B, 8},
                                                   {0x24, 4}, {0x2C, 4}, {59, 32}, {63, 32}, {0x30, 32}};
    for (auto [psm, bits] : cases) EXPECT_EQ(gsPsmBitsPerPixel(psm), bits) << psm;
}

TEST(LocalMemory, EightBitBufferOfWidthOneReusesItsPagesEveryPageRow) {
    buildGsSwizzleTables();
    // Width 1 is half an 8-bit page, so the pages per row round down to 0 and row 70, which is row
    // 6 of the second page row, falls back on the first page.
    EXPECT_EQ(gsByteAddress8(0, 1, 5, 70), gsByteAddress8(0, 1, 5, 6));
}

TEST(LocalMemory, CachedReadsKeepTheOldPageUntilInvalidated) {
    Memory m;
    auto cache = std::make_unique<TexturePageCache>();
    gsWritePixel(0x00)(m.data(), 0, 1, 1, 1, 0x11111111);
    EXPECT_EQ(gsReadPixelCached(cache.get(), m.data(), 0x00, 0, 1, 1, 1), 0x11111111u);
    gsWritePixel(0x00)(m.data(), 0, 1, 1, 1, 0x22222222);
    EXPECT_EQ(gsReadPixelCached(cache.get(), m.data(), 0x00, 0, 1, 1, 1), 0x11111111u);
    cache->invalidate();
    EXPECT_EQ(gsReadPixelCached(cache.get(), m.data(), 0x00, 0, 1, 1, 1), 0x22222222u);
    // Every format through the cache gives what its reader gives.
    for (uint8_t psm : {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B, 0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A}) {
        // x reaches 189, past the 128 pixels of width 2, and narrow formats drop bits of the
        // value. Neither matters, since the cached read is compared with the plain reader and not
        // with the value written.
        for (uint32_t i = 0; i < 64; ++i) gsWritePixel(psm)(m.data(), 7, 2, i * 3, i, i * 0x01010101u + 0x3A5C);
        cache->invalidate();
        for (uint32_t i = 0; i < 64; ++i)
            ASSERT_EQ(gsReadPixelCached(cache.get(), m.data(), psm, 7, 2, i * 3, i),
                      gsReadPixel(psm)(m.data(), 7, 2, i * 3, i))
                << int(psm);
    }
}

}  // namespace
