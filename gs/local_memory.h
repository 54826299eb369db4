// GS local memory layout: the pixel storage formats, the eight swizzle tables (built once), the
// per-format pixel readers and writers, and the one-page texture read cache. Every address is
// taken modulo 4 MiB, so no reader or writer can leave local memory whatever x, y, bp and bw are.
#pragma once

#include <cstdint>
#include <cstring>

inline constexpr uint32_t kGsMemoryBytes = 0x400000;
inline constexpr uint32_t kGsPageBytes = 8192;

// The GS pixel storage format codes.
namespace gs_psm {
inline constexpr uint8_t CT32 = 0x00, CT24 = 0x01, CT16 = 0x02, CT16S = 0x0A, T8 = 0x13, T4 = 0x14,
                         T8H = 0x1B, T4HL = 0x24, T4HH = 0x2C, Z32 = 0x30, Z24 = 0x31, Z16 = 0x32,
                         Z16S = 0x3A;
}

// Swizzle tables: 32 sections (starting block bp & 31), one entry per pixel of a page, row-major.
inline constexpr uint32_t kSwizzle32Entries = 64 * 32;
inline constexpr uint32_t kSwizzle16Entries = 64 * 64;
inline constexpr uint32_t kSwizzle8Entries = 128 * 64;
inline constexpr uint32_t kSwizzle4Entries = 128 * 128;
extern uint16_t gsSwizzle32[32][kSwizzle32Entries];
extern uint16_t gsSwizzleZ32[32][kSwizzle32Entries];
extern uint16_t gsSwizzle16[32][kSwizzle16Entries];
extern uint16_t gsSwizzle16S[32][kSwizzle16Entries];
extern uint16_t gsSwizzleZ16[32][kSwizzle16Entries];
extern uint16_t gsSwizzleZ16S[32][kSwizzle16Entries];
extern uint16_t gsSwizzle8[32][kSwizzle8Entries];
extern uint16_t gsSwizzle4[32][kSwizzle4Entries];

// Fills the eight tables; safe to call from any thread, does the work once per process.
void buildGsSwizzleTables();

// Bits per pixel of a format in a transfer (PSMT8H counts 8, PSMT4HL/HH 4).
uint32_t gsPsmBitsPerPixel(uint32_t psm);
// True for the thirteen formats local memory stores.
bool gsPsmSupported(uint32_t psm);

// Addresses (block 3 of the rasteriser core). 32-bit tables give a word index, 16-bit tables a
// halfword index, PSMT8 a byte address and PSMT4 a nibble index; all wrap inside 4 MiB.
inline uint32_t gsWordIndex(const uint16_t (*table)[kSwizzle32Entries], uint32_t bp, uint32_t bw,
                            uint32_t x, uint32_t y) {
    const uint32_t page = (x >> 6) + (bp >> 5) + (y >> 5) * bw;
    return (page * 2048u + table[bp & 31][(y & 31) * 64 + (x & 63)]) & 0xFFFFFu;
}
inline uint32_t gsHalfIndex(const uint16_t (*table)[kSwizzle16Entries], uint32_t bp, uint32_t bw,
                            uint32_t x, uint32_t y) {
    const uint32_t page = (x >> 6) + (bp >> 5) + (y >> 6) * bw;
    return (page * 4096u + table[bp & 31][(y & 63) * 64 + (x & 63)]) & 0x1FFFFFu;
}
inline uint32_t gsByteAddress8(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    const uint32_t page = (x >> 7) + (bp >> 5) + (bw >> 1) * (y >> 6);
    return (page * 8192u + gsSwizzle8[bp & 31][(y & 63) * 128 + (x & 127)]) & 0x3FFFFFu;
}
inline uint32_t gsNibbleIndex4(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    const uint32_t page = (x >> 7) + (bp >> 5) + (bw >> 1) * (y >> 7);
    return page * 16384u + gsSwizzle4[bp & 31][(y & 127) * 128 + (x & 127)];
}
// The CT32/Z32/CT16 address from a row of a swizzle table (section 0), a page row and x: the
// form the rasterisers use with `RowBases`. Byte address of a 32-bit pixel.
inline uint32_t gsRowWordByte(const uint16_t* swizzleRow, uint32_t pageRow, uint32_t x) {
    return ((pageRow + (x >> 6)) * kGsPageBytes + 4u * swizzleRow[x & 63]) & (kGsMemoryBytes - 1);
}
inline uint32_t gsRowHalfByte(const uint16_t* swizzleRow, uint32_t pageRow, uint32_t x) {
    return ((pageRow + (x >> 6)) * kGsPageBytes + 2u * swizzleRow[x & 63]) & (kGsMemoryBytes - 1);
}

inline uint32_t gsLoad32(const uint8_t* memory, uint32_t byteAddress) {
    uint32_t v;
    std::memcpy(&v, memory + byteAddress, 4);
    return v;
}
inline void gsStore32(uint8_t* memory, uint32_t byteAddress, uint32_t v) { std::memcpy(memory + byteAddress, &v, 4); }
inline uint16_t gsLoad16(const uint8_t* memory, uint32_t byteAddress) {
    uint16_t v;
    std::memcpy(&v, memory + byteAddress, 2);
    return v;
}
inline void gsStore16(uint8_t* memory, uint32_t byteAddress, uint16_t v) { std::memcpy(memory + byteAddress, &v, 2); }

// Pixel readers and writers by format: (memory, bp in blocks, bw in 64-pixel units, x, y).
using GsReadPixelFn = uint32_t (*)(const uint8_t* memory, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y);
using GsWritePixelFn = void (*)(uint8_t* memory, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value);
// The reader and writer of a format code (& 63); unsupported codes read 0 and write nothing.
GsReadPixelFn gsReadPixel(uint32_t psm);
GsWritePixelFn gsWritePixel(uint32_t psm);
// Fills 64-entry tables with the accessors by code.
void gsFillPixelTables(GsReadPixelFn* readTable, GsWritePixelFn* writeTable);
// Byte address of a pixel of any supported format (for 4-bit formats the byte holding it), and
// whether the pixel is the high nibble of that byte. Unsupported formats give false.
bool gsPixelByteAddress(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y,
                        uint32_t& byteAddress, bool& highNibble);

// One 8 KiB page copy of local memory and the byte address of that page (all ones: empty).
struct alignas(64) TexturePageCache {
    uint8_t data[kGsPageBytes];
    uint32_t tag = 0xFFFFFFFFu;
    uint64_t refills = 0;  // pages copied in (a statistic)
    void invalidate() { tag = 0xFFFFFFFFu; }
    // The bytes at `at` (inside local memory) from the copy of its page, copied on a miss: the
    // only writer of the copy and the tag.
    const uint8_t* bytesAt(const uint8_t* memory, uint32_t at) {
        const uint32_t page = at & 0x3FE000u;
        if (tag != page) {
            std::memcpy(data, memory + page, kGsPageBytes);
            tag = page;
            ++refills;
        }
        return data + (at & 0x1FFFu);
    }
};

// The pixel value as the table readers give it, read through the page cache (loaded on a miss).
uint32_t gsReadPixelCached(TexturePageCache* cache, const uint8_t* memory, uint32_t psm,
                           uint32_t bp, uint32_t bw, uint32_t x, uint32_t y);
