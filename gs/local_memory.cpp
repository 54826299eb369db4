/*
 * Turns pixel coordinates into places in GS local memory and reads or writes the pixel there in
 * its storage format. buildTables combines a block order and an in-block order per format into the
 * swizzle tables; the accessors look up their offset there, and PixelTables picks the accessor by
 * format code. buildGsSwizzleTables has to run before pixel access, because the tables start
 * zeroed and every pixel of a page would land on the same spot.
 */
#include "gs/local_memory.h"

#include <mutex>

uint16_t gsSwizzle32[32][kSwizzle32Entries];
uint16_t gsSwizzleZ32[32][kSwizzle32Entries];
uint16_t gsSwizzle16[32][kSwizzle16Entries];
uint16_t gsSwizzle16S[32][kSwizzle16Entries];
uint16_t gsSwizzleZ16[32][kSwizzle16Entries];
uint16_t gsSwizzleZ16S[32][kSwizzle16Entries];
uint16_t gsSwizzle8[32][kSwizzle8Entries];
uint16_t gsSwizzle4[32][kSwizzle4Entries];

namespace {

uint32_t bit(uint32_t v, uint32_t i) { return (v >> i) & 1u; }

// Block numbers inside a page, by block column bx and block row by.
uint32_t block32(uint32_t bx, uint32_t by) {
    // The bits of bx and by alternate from bit 0 up, for a page 8 blocks wide and 4 high. Block
    // (5, 2) gives 1 + 8 + 16 = 25.
    return bit(bx, 0) | bit(by, 0) << 1 | bit(bx, 1) << 2 | bit(by, 1) << 3 | bit(bx, 2) << 4;
}
uint32_t block16(uint32_t bx, uint32_t by) {
    // Here by takes bit 0, as the page is 4 blocks wide and 8 high. Block (1, 4) gives 2 + 16 =
    // 18; block16S moves bit 2 of by down and gives 2 + 4 = 6.
    return bit(by, 0) | bit(bx, 0) << 1 | bit(by, 1) << 2 | bit(bx, 1) << 3 | bit(by, 2) << 4;
}
uint32_t block16S(uint32_t bx, uint32_t by) {
    return bit(by, 0) | bit(bx, 0) << 1 | bit(by, 2) << 2 | bit(by, 1) << 3 | bit(bx, 1) << 4;
}

// Position of pixel (cx, cy) inside its block, in the table's unit.
uint32_t column32(uint32_t cx, uint32_t cy) { return (cy >> 1) * 16 + (cy & 1) * 2 + (cx >> 1) * 4 + (cx & 1); }
uint32_t column16(uint32_t cx, uint32_t cy) {
    // Each pair of rows fills 32 halfwords, and cx >> 3 chooses the half of a word, so pixels 8
    // apart share one. Pixel (9, 3) gives 32 + 4 + 0 + 2 + 1 = 39.
    return (cy >> 1) * 32 + (cy & 1) * 4 + ((cx & 7) >> 1) * 8 + (cx & 1) * 2 + (cx >> 3);
}
uint32_t column8(uint32_t cx, uint32_t cy) {
    // s is 1 in rows 2 to 5 of each eight and swaps the left and right four pixels of each group
    // of eight there. Pixel (0, 2) is placed as if cx were 4: 2 * 16 + 1 = 33.
    const uint32_t s = ((cy >> 1) ^ (cy >> 2)) & 1;
    return (cy >> 2) * 64 + (((cx ^ (4 * s)) & 7) >> 1) * 16 + (cx & 1) * 4 + (cx >> 3) * 2 + ((cy >> 1) & 1) +
           (cy & 1) * 8;
}
uint32_t column4(uint32_t cx, uint32_t cy) {
    const uint32_t s = ((cy >> 1) ^ (cy >> 2)) & 1;
    // The column8 layout counted in nibbles, with cx >> 3 running up to 3. Pixel (31, 15) gives
    // 384 + 96 + 8 + 6 + 1 + 16 = 511, the last nibble of its block.
    return (cy >> 2) * 128 + (((cx ^ (4 * s)) & 7) >> 1) * 32 + (cx & 1) * 8 + (cx >> 3) * 2 + ((cy >> 1) & 1) +
           (cy & 1) * 16;
}

// shift is the log2 of the units in a block: 64 words, 128 halfwords, 256 bytes or 512 nibbles.
template <uint32_t N, typename Block, typename Column>
void fill(uint16_t (*table)[N], uint32_t pageW, uint32_t blockW, uint32_t blockH, uint32_t shift, Block block,
          Column column) {
    const uint32_t pageH = N / pageW;
    // s is added to the block number without wrapping at 32, so an entry can reach into the next
    // page. The largest, (62 << 9) + 511 = 32255 in the 4-bit table, still fits 16 bits.
    for (uint32_t s = 0; s < 32; ++s)
        for (uint32_t y = 0; y < pageH; ++y)
            for (uint32_t x = 0; x < pageW; ++x)
                table[s][y * pageW + x] = static_cast<uint16_t>(((block(x / blockW, y / blockH) + s) << shift) +
                                                                column(x % blockW, y % blockH));
}

void buildTables() {
    fill(gsSwizzle32, 64, 8, 8, 6, block32, column32);
    // XOR 24 flips the top two bits of the block number (0 becomes 24), so with equal bp a depth
    // pixel and a colour pixel at the same x, y lie in different blocks.
    fill(gsSwizzleZ32, 64, 8, 8, 6, [](uint32_t bx, uint32_t by) { return block32(bx, by) ^ 24; }, column32);
    fill(gsSwizzle16, 64, 16, 8, 7, block16, column16);
    fill(gsSwizzle16S, 64, 16, 8, 7, block16S, column16);
    fill(gsSwizzleZ16, 64, 16, 8, 7, [](uint32_t bx, uint32_t by) { return block16(bx, by) ^ 24; }, column16);
    fill(gsSwizzleZ16S, 64, 16, 8, 7, [](uint32_t bx, uint32_t by) { return block16S(bx, by) ^ 24; }, column16);
    // An 8-bit page has 8 by 4 blocks like a 32-bit one, and a 4-bit page 4 by 8 like a 16-bit
    // one, hence the borrowed block orders.
    fill(gsSwizzle8, 128, 16, 16, 8, block32, column8);
    fill(gsSwizzle4, 128, 32, 16, 9, block16, column4);
}

// Accessors, one instantiation per format.
template <const uint16_t (*Table)[kSwizzle32Entries], uint32_t Mask>
uint32_t read32(const uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    return gsLoad32(m, 4 * gsWordIndex(Table, bp, bw, x, y)) & Mask;
}
template <const uint16_t (*Table)[kSwizzle32Entries], uint32_t Mask>
void write32(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) {
    const uint32_t a = 4 * gsWordIndex(Table, bp, bw, x, y);
    // Bits outside Mask survive: a 24-bit write of 0x11223344 over 0xAABBCCDD leaves 0xAA223344,
    // which keeps an H format index in the top byte.
    gsStore32(m, a, (gsLoad32(m, a) & ~Mask) | (v & Mask));
}
template <const uint16_t (*Table)[kSwizzle16Entries]>
uint32_t read16(const uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    return gsLoad16(m, 2 * gsHalfIndex(Table, bp, bw, x, y));
}
template <const uint16_t (*Table)[kSwizzle16Entries]>
void write16(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) {
    gsStore16(m, 2 * gsHalfIndex(Table, bp, bw, x, y), static_cast<uint16_t>(v));
}
uint32_t read8(const uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    return m[gsByteAddress8(bp, bw, x, y)];
}
void write8(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) {
    m[gsByteAddress8(bp, bw, x, y)] = static_cast<uint8_t>(v);
}
uint32_t read4(const uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    const uint32_t n = gsNibbleIndex4(bp, bw, x, y);
    // gsNibbleIndex4 does not wrap its result, so this mask is what keeps the byte inside 4 MiB.
    // Index 7 is the high nibble of byte 3.
    return (m[(n >> 1) & 0x3FFFFFu] >> ((n & 1) * 4)) & 0xF;
}
void write4(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) {
    const uint32_t n = gsNibbleIndex4(bp, bw, x, y);
    uint8_t& b = m[(n >> 1) & 0x3FFFFFu];
    const uint32_t shift = (n & 1) * 4;
    // The other pixel in the byte is kept: writing 3 to the high nibble of 0xA5 gives 0x35.
    b = static_cast<uint8_t>((b & ~(0xF << shift)) | ((v & 0xF) << shift));
}
// The H formats keep their index in the top byte of a PSMCT32 word.
template <uint32_t Shift, uint32_t Mask>
uint32_t readHigh(const uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    return (gsLoad32(m, 4 * gsWordIndex(gsSwizzle32, bp, bw, x, y)) >> Shift) & Mask;
}
template <uint32_t Shift, uint32_t Mask>
void writeHigh(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) {
    const uint32_t a = 4 * gsWordIndex(gsSwizzle32, bp, bw, x, y);
    // The colour bits below the index stay as they were, since both share the word.
    gsStore32(m, a, (gsLoad32(m, a) & ~(Mask << Shift)) | ((v & Mask) << Shift));
}
// Besides reading 0, this address marks an unsupported code for gsPsmSupported.
uint32_t readNone(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
void writeNone(uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

struct PixelTables {
    GsReadPixelFn read[64];
    GsWritePixelFn write[64];
    PixelTables() {
        for (int i = 0; i < 64; ++i) {
            read[i] = readNone;
            write[i] = writeNone;
        }
        auto set = [this](uint8_t psm, GsReadPixelFn r, GsWritePixelFn w) {
            read[psm] = r;
            write[psm] = w;
        };
        set(gs_psm::CT32, read32<gsSwizzle32, 0xFFFFFFFFu>, write32<gsSwizzle32, 0xFFFFFFFFu>);
        set(gs_psm::CT24, read32<gsSwizzle32, 0xFFFFFFu>, write32<gsSwizzle32, 0xFFFFFFu>);
        set(gs_psm::CT16, read16<gsSwizzle16>, write16<gsSwizzle16>);
        set(gs_psm::CT16S, read16<gsSwizzle16S>, write16<gsSwizzle16S>);
        set(gs_psm::T8, read8, write8);
        set(gs_psm::T4, read4, write4);
        set(gs_psm::T8H, readHigh<24, 0xFF>, writeHigh<24, 0xFF>);
        set(gs_psm::T4HL, readHigh<24, 0xF>, writeHigh<24, 0xF>);
        set(gs_psm::T4HH, readHigh<28, 0xF>, writeHigh<28, 0xF>);
        set(gs_psm::Z32, read32<gsSwizzleZ32, 0xFFFFFFFFu>, write32<gsSwizzleZ32, 0xFFFFFFFFu>);
        set(gs_psm::Z24, read32<gsSwizzleZ32, 0xFFFFFFu>, write32<gsSwizzleZ32, 0xFFFFFFu>);
        set(gs_psm::Z16, read16<gsSwizzleZ16>, write16<gsSwizzleZ16>);
        set(gs_psm::Z16S, read16<gsSwizzleZ16S>, write16<gsSwizzleZ16S>);
    }
};
const PixelTables& pixelTables() {
    // Built on the first call, and the language makes concurrent first calls wait for it.
    static const PixelTables tables;
    return tables;
}

}  // namespace

void buildGsSwizzleTables() {
    static std::once_flag once;
    std::call_once(once, buildTables);
}

uint32_t gsPsmBitsPerPixel(uint32_t psm) {
    switch (psm) {
    case 0x01: case 0x31: return 24;
    case 0x02: case 0x0A: case 0x32: case 0x3A: return 16;
    case 0x13: case 0x1B: return 8;
    case 0x14: case 0x24: case 0x2C: return 4;
    // Unknown codes also end up here with 32, so the result does not show whether a format is
    // supported.
    default: return 32;
    }
}

// The range test must come first, as it guards the array index.
bool gsPsmSupported(uint32_t psm) { return psm < 64 && pixelTables().read[psm] != readNone; }

// Codes wrap here, so 0x40 gets the CT32 reader although gsPsmSupported rejects it.
GsReadPixelFn gsReadPixel(uint32_t psm) { return pixelTables().read[psm & 63]; }
GsWritePixelFn gsWritePixel(uint32_t psm) { return pixelTables().write[psm & 63]; }

void gsFillPixelTables(GsReadPixelFn* readTable, GsWritePixelFn* writeTable) {
    for (int i = 0; i < 64; ++i) {
        readTable[i] = pixelTables().read[i];
        writeTable[i] = pixelTables().write[i];
    }
}

bool gsPixelByteAddress(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t& byteAddress,
                        bool& highNibble) {
    highNibble = false;
    switch (psm) {
    case gs_psm::CT32: case gs_psm::CT24: case gs_psm::T8H: case gs_psm::T4HL: case gs_psm::T4HH:
        // For the H formats this is the first byte of the word, and highNibble stays false even
        // for T4HH; the caller picks the bits from byte 3.
        byteAddress = 4 * gsWordIndex(gsSwizzle32, bp, bw, x, y);
        return true;
    case gs_psm::Z32: case gs_psm::Z24: byteAddress = 4 * gsWordIndex(gsSwizzleZ32, bp, bw, x, y); return true;
    case gs_psm::CT16: byteAddress = 2 * gsHalfIndex(gsSwizzle16, bp, bw, x, y); return true;
    case gs_psm::CT16S: byteAddress = 2 * gsHalfIndex(gsSwizzle16S, bp, bw, x, y); return true;
    case gs_psm::Z16: byteAddress = 2 * gsHalfIndex(gsSwizzleZ16, bp, bw, x, y); return true;
    case gs_psm::Z16S: byteAddress = 2 * gsHalfIndex(gsSwizzleZ16S, bp, bw, x, y); return true;
    case gs_psm::T8: byteAddress = gsByteAddress8(bp, bw, x, y); return true;
    case gs_psm::T4: {
        const uint32_t n = gsNibbleIndex4(bp, bw, x, y);
        byteAddress = (n >> 1) & 0x3FFFFFu;
        highNibble = (n & 1) != 0;
        return true;
    }
    // byteAddress is left untouched here, so test the result before using it.
    default: return false;
    }
}

// The cache compares only page addresses. After a write to the cached page, call invalidate() or
// the old pixel is returned.
uint32_t gsReadPixelCached(TexturePageCache* cache, const uint8_t* memory, uint32_t psm, uint32_t bp, uint32_t bw,
                           uint32_t x, uint32_t y) {
    uint32_t address = 0;
    bool high = false;
    if (psm > 58 || !gsPixelByteAddress(psm, bp, bw, x, y, address, high)) return 0;
    // Addresses are aligned to the pixel's storage unit, so the bytes read below never run past
    // the copied page.
    const uint8_t* bytes = cache->bytesAt(memory, address);
    switch (psm) {
    case gs_psm::CT32: case gs_psm::Z32: return gsLoad32(bytes, 0);
    case gs_psm::CT24: case gs_psm::Z24: return gsLoad32(bytes, 0) & 0xFFFFFFu;
    case gs_psm::CT16: case gs_psm::CT16S: case gs_psm::Z16: case gs_psm::Z16S: return gsLoad16(bytes, 0);
    case gs_psm::T8: return bytes[0];
    // Byte 3 is the top byte of the little-endian word. If it is 0xAB, T8H gives 0xAB, T4HL 0xB
    // and T4HH 0xA, as readHigh does.
    case gs_psm::T8H: return bytes[3];
    case gs_psm::T4HL: return bytes[3] & 0xF;
    case gs_psm::T4HH: return bytes[3] >> 4;
    case gs_psm::T4: return (bytes[0] >> (high ? 4 : 0)) & 0xF;
    default: return 0;
    }
}
