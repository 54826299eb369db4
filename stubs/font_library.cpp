// The text library: 4-bit glyph textures with a coverage CLUT uploaded to the GS, and strings
// turned into GIF packets of one textured sprite per character, with kerning, scaling,
// alignment in a box and clipping. Its state lies in guest memory: library variables relative
// to gp and a table of font records.
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/ps2_runtime.h"
#include "stubs/gfx_detail.h"
#include "stubs/guest_printf.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

using namespace gfx;

namespace {

// Library variables, as offsets from gp.
constexpr int32_t kVarClut = -0x7B64, kVarWidth = -0x7B60, kVarHeight = -0x7B5C, kVarMode = -0x7C98,
                  kVarColour = -0x7B4C, kVarScaleX = -0x7B54, kVarScaleY = -0x7B50, kVarFont = -0x7B58;
constexpr uint32_t kFontTable = 0x176148, kFontRecordBytes = 36;
// The game's font table has room for this many records; a slot beyond it names no font.
constexpr uint32_t kFontSlots = 16;
constexpr uint32_t kGlyphTableBytes = 8208, kKerningBytes = 50176, kKerningPointer = 8192;

uint32_t varAddress(const R5900Context* ctx, int32_t offset) { return argU32(ctx, reg::gp) + uint32_t(offset); }

void writeVar(uint8_t* rdram, const R5900Context* ctx, int32_t offset, uint32_t value) {
    if (uint8_t* p = guestRecord(rdram, varAddress(ctx, offset), 4)) store32(p, value);
}
uint32_t readVar(uint8_t* rdram, const R5900Context* ctx, int32_t offset) {
    const uint8_t* p = guestRecord(rdram, varAddress(ctx, offset), 4);
    return p ? load32(p) : 0;
}
// The slot's record, or null for a slot beyond the table or a record without a pointer.
uint8_t* fontRecord(uint8_t* rdram, uint32_t slot) {
    if (slot >= kFontSlots) return nullptr;
    return guestRecord(rdram, kFontTable + kFontRecordBytes * slot, kFontRecordBytes);
}

// Builds a GIF upload packet in a guest heap block, sends it on the GIF channel with the QWC of
// what it holds, and frees the block once the GS has it.
void uploadPacket(PS2Runtime* runtime, uint8_t* rdram, const std::vector<uint8_t>& packet) {
    const auto bytes = static_cast<uint32_t>(packet.size());
    const uint32_t block = runtime->guestMalloc(bytes, 16);
    if (block == 0) return;
    uint8_t* p = guestRecord(rdram, block, bytes);
    if (p) {
        std::memcpy(p, packet.data(), bytes);
        sendGifNormal(runtime->memory, block, bytes / 16);
    }
    if (runtime->memory.pendingGif.empty()) runtime->guestFree(block);
}

std::vector<uint8_t> imageHeader(uint64_t bitbltbuf, uint64_t trxreg) {
    std::vector<uint8_t> packet(80);
    storePair(packet.data(), 0x1000000000008004ull, 0xE);
    storePair(packet.data() + 16, bitbltbuf, 0x50);
    storePair(packet.data() + 32, 0, 0x51);
    storePair(packet.data() + 48, trxreg, 0x52);
    storePair(packet.data() + 64, 0, 0x53);
    return packet;
}

uint32_t halvings(uint32_t value) {
    uint32_t n = 0;
    while (value >= 2) {
        value >>= 1;
        ++n;
    }
    return n;
}

void freeFontTables(PS2Runtime* runtime, uint8_t* rdram, uint8_t* record) {
    const uint32_t glyphs = load32(record);
    if (glyphs == 0) return;
    if (load32(record + 32) == 0)
        if (const uint8_t* g = guestRecord(rdram, glyphs + kKerningPointer, 4); g && load32(g) != 0)
            runtime->guestFree(load32(g));
    runtime->guestFree(glyphs);
    store32(record, 0);
}

// Guest RAM addressed by offset; a multi-byte access past the end continues at offset 0.
struct RamView {
    uint8_t* ram;
    uint8_t byte(uint32_t a) const { return ram[a & kGuestRamMask]; }
    uint32_t word(uint32_t a) const {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; ++i) v |= uint32_t(byte(a + i)) << (8 * i);
        return v;
    }
    int16_t half(uint32_t a) const { return int16_t(byte(a) | byte(a + 1) << 8); }
    void put(uint32_t a, const void* data, uint32_t n) const {
        const auto* b = static_cast<const uint8_t*>(data);
        for (uint32_t i = 0; i < n; ++i) ram[(a + i) & kGuestRamMask] = b[i];
    }
    void put64(uint32_t a, uint64_t v) const { put(a, &v, 8); }
    void put32(uint32_t a, uint32_t v) const { put(a, &v, 4); }
    void pair(uint32_t a, uint64_t value, uint64_t address) const {
        put64(a, value);
        put64(a + 8, address);
    }
    void addX(uint32_t sprite, int32_t d) const {
        for (uint32_t slot : {8u, 24u}) {
            const uint16_t x = uint16_t(byte(sprite + slot) | byte(sprite + slot + 1) << 8);
            const uint16_t moved = uint16_t(x + d);
            put(sprite + slot, &moved, 2);
        }
    }
};

struct StringRequest {
    uint32_t buffer = 0;
    int64_t x = 0, y = 0;
    int32_t w = 0, h = 0;
    uint32_t colour = 0;
    uint8_t align = 'L';
    uint32_t slot = 0;
    float scaleX = 1, scaleY = 1;
    bool draw = true;
};

// The string packet; answers its length in quadwords (0 without a drawing or a font).
int32_t generateString(uint8_t* rdram, const R5900Context* ctx, const StringRequest& q, const std::string& text) {
    if (q.buffer == 0 || !rdram) return 0;
    const uint8_t* record = fontRecord(rdram, q.slot);
    if (!record || load32(record) == 0) return 0;
    const RamView ram{rdram};
    const uint32_t glyphs = load32(record);
    const uint32_t tbp = load32(record + 8), tbw = load32(record + 12), tw = load32(record + 16),
                   th = load32(record + 20);
    const int32_t baseline = int32_t(load32(record + 24)), space = int32_t(load32(record + 28));
    const bool kerning = load32(record + 32) == 0;
    const uint32_t shift = readVar(rdram, ctx, kVarMode) & 31;
    const int32_t width = int32_t(readVar(rdram, ctx, kVarWidth)), height = int32_t(readVar(rdram, ctx, kVarHeight));
    const uint32_t clut = readVar(rdram, ctx, kVarClut);
    const int32_t x = int32_t(q.x), y = int32_t(q.y);
    const int32_t base = (int32_t(std::trunc(float(baseline * 16 + 96) * q.scaleY)) >> shift) + 16 * y + 0x7000;
    const uint32_t buffer = q.buffer;
    const uint32_t k = q.draw ? 10 : 0;
    if (q.draw) {
        ram.pair(buffer, 0x1000000000000005ull, 0xE);
        const uint64_t sx0 = uint64_t(std::max<int64_t>(q.x, 0)), sy0 = uint64_t(std::max<int64_t>(q.y, 0));
        const int64_t sx1 = std::min(x + q.w, width - 1), sy1 = std::min(y + q.h, height - 1);
        ram.pair(buffer + 16, sx0 | uint64_t(sx1) << 16 | sy0 << 32 | uint64_t(sy1) << 48, 0x40);
        ram.pair(buffer + 32, 0x20000, 0x47);
        ram.pair(buffer + 48, 0x44, 0x42);
        ram.pair(buffer + 64, 0x160, 0x14);
        ram.pair(buffer + 80, 0x156, 0x00);
        ram.pair(buffer + 96, 0x1000000000000001ull, 0xE);
        const uint64_t tex0 = uint64_t(tbp) | uint64_t(tbw) << 14 | uint64_t(tw) << 26 | uint64_t(th) << 30 |
                              uint64_t(clut) << 37 | 0x2000000401400000ull;
        ram.pair(buffer + 112, tex0, 0x06);
        ram.pair(buffer + 128, 0x1000000000000001ull, 0xE);
        ram.pair(buffer + 144, q.colour, 0x01);
    }
    const uint32_t sprites = buffer + 16 * (k + 1);
    int32_t advance = 0;
    uint32_t m = 0;
    uint8_t prev = 0;
    for (unsigned char c : text) {
        if (c <= 32) {
            advance += int32_t(std::trunc(float(space) * q.scaleX));
        } else {
            if (prev > 32 && kerning) {
                const uint32_t table = ram.word(glyphs + kKerningPointer);
                const auto kern = int8_t(ram.byte(table + (prev - 32u) * 224 + (c - 32u)));
                advance += int32_t(std::trunc(float(kern) * q.scaleX));
            }
            const uint32_t entry = glyphs + 32u * c;
            if (q.draw) {
                const uint32_t s = sprites + 32 * m;
                for (int v = 0; v < 2; ++v) {
                    const uint32_t uv = uint16_t(ram.half(entry + 4 * v)) | uint32_t(uint16_t(ram.half(entry + 4 * v + 2))) << 16;
                    ram.put32(s + 16 * v, uv);
                    const int32_t vx = 16 * x + 0x6C00 + advance + int32_t(std::trunc(float(ram.half(entry + 8 + 4 * v)) * q.scaleX));
                    const int32_t vy = base + (int32_t(std::trunc(float(ram.half(entry + 10 + 4 * v)) * q.scaleY)) >> shift);
                    ram.put64(s + 16 * v + 8, uint64_t(uint16_t(vx)) | uint64_t(uint16_t(vy)) << 16 | uint64_t{1} << 32);
                }
                ++m;
            }
            advance += int32_t(std::trunc(float(ram.half(entry + 24)) * q.scaleX));
        }
        prev = c;
    }
    if (!q.draw) return 0;
    const int32_t d = 16 * q.w - advance;
    const auto length = static_cast<int32_t>(text.size());
    if (q.align == 'R' || q.align == 'C') {
        for (uint32_t i = 0; i < m; ++i) ram.addX(sprites + 32 * i, q.align == 'R' ? d : d >> 1);
    } else if (q.align == 'J' && length >= 2) {
        int32_t o = 0;
        uint32_t i = 0;
        for (unsigned char c : text) {
            if (c > 32) ram.addX(sprites + 32 * i++, o);
            o += d / (length - 1);
        }
    }
    ram.pair(buffer + 16 * k, m | 0x4400000000000000ull, 0x5353);
    const uint32_t tail = buffer + 16 * (k + 1 + 2 * m);
    ram.pair(tail, 0x1000000000008001ull, 0xE);
    ram.pair(tail + 16, 0x01FF0000027F0000ull, 0x40);
    return int32_t(k + 1 + 2 * m + 2);
}

// The text a guest string names, up to its NUL inside its window.
std::string guestString(uint8_t* rdram, uint32_t address) {
    const GuestPointer p = guestPointer(rdram, address);
    if (!p) return {};
    const auto* end = static_cast<const uint8_t*>(std::memchr(p.host, 0, p.window));
    return std::string(reinterpret_cast<const char*>(p.host), end ? size_t(end - p.host) : 0);
}

StringRequest requestFromVariables(uint8_t* rdram, const R5900Context* ctx) {
    StringRequest q;
    q.buffer = argU32(ctx, reg::a0);
    q.x = int64_t(ctx->gpr[reg::a1].sd[0]);
    q.y = int64_t(ctx->gpr[reg::a2].sd[0]);
    q.colour = readVar(rdram, ctx, kVarColour);
    q.slot = readVar(rdram, ctx, kVarFont);
    q.scaleX = std::bit_cast<float>(readVar(rdram, ctx, kVarScaleX));
    q.scaleY = std::bit_cast<float>(readVar(rdram, ctx, kVarScaleY));
    return q;
}

}  // namespace

void sceeFontInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t clut = argU32(ctx, reg::a0);
    writeVar(rdram, ctx, kVarClut, clut);
    writeVar(rdram, ctx, kVarWidth, argU32(ctx, reg::a1));
    writeVar(rdram, ctx, kVarHeight, argU32(ctx, reg::a2));
    writeVar(rdram, ctx, kVarMode, argU32(ctx, reg::a3));
    writeVar(rdram, ctx, kVarColour, 0x7F7F7F7F);
    writeVar(rdram, ctx, kVarScaleX, std::bit_cast<uint32_t>(1.0f));
    writeVar(rdram, ctx, kVarScaleY, std::bit_cast<uint32_t>(1.0f));
    writeVar(rdram, ctx, kVarFont, 0);
    if (runtime && clut != 0 && uint32_t(clut * 256) < 0x3FFFC1) {
        std::vector<uint8_t> packet = imageHeader(uint64_t((clut & 0x3FFF) | 0x10000) << 32, 0x100000010ull);
        std::vector<uint8_t> entries(64, 0);
        for (uint32_t i = 1; i < 16; ++i) {
            const uint8_t rgba[4] = {0x80, 0x80, 0x80, uint8_t(i * 128 / 15)};
            std::memcpy(entries.data() + 4 * i, rgba, 4);
        }
        appendImageChunks(packet, entries.data(), 4);
        uploadPacket(runtime, rdram, packet);
    }
    setReturnS32(ctx, int32_t(clut + 4));
}

void sceeFontLoadFont(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t file = argU32(ctx, reg::a0), tbp = argU32(ctx, reg::a3);
    setReturnS32(ctx, int32_t(tbp));
    uint8_t header[16];
    uint8_t* record = fontRecord(rdram, argU32(ctx, reg::a1));
    if (!runtime || file == 0 || !record || !readRecord(rdram, file, header, 16)) return;
    const int32_t w = int32_t(load32(header)), h = int32_t(load32(header + 4));
    const uint32_t flags = load32(header + 8);
    const int32_t n = int32_t(load32(header + 12));
    freeFontTables(runtime, rdram, record);  // a font loaded into an occupied slot replaces it
    const bool noKerning = (flags >> 30) & 1;
    store32(record + 32, noKerning ? 1 : 0);
    const int32_t tbw = w / 64, q = n / 16;
    const uint32_t glyphs = runtime->guestMalloc(kGlyphTableBytes, 64);
    store32(record, glyphs);
    uint8_t* glyphCopy = glyphs ? guestRecord(rdram, glyphs, kGlyphTableBytes) : nullptr;
    const uint8_t* glyphSource = guestRecord(rdram, file + 16 + uint32_t(n), kGlyphTableBytes);
    if (glyphCopy) {
        if (glyphSource) std::memcpy(glyphCopy, glyphSource, kGlyphTableBytes);
        else std::memset(glyphCopy, 0, kGlyphTableBytes);
        store32(glyphCopy + kKerningPointer, 0);
    }
    if (!noKerning && glyphCopy) {
        const uint32_t kerning = runtime->guestMalloc(kKerningBytes, 64);
        store32(glyphCopy + kKerningPointer, kerning);
        uint8_t* kernCopy = kerning ? guestRecord(rdram, kerning, kKerningBytes) : nullptr;
        const uint8_t* kernSource = guestRecord(rdram, file + 16 + uint32_t(n) + kGlyphTableBytes, kKerningBytes);
        if (kernCopy) {
            if (kernSource) std::memcpy(kernCopy, kernSource, kKerningBytes);
            else std::memset(kernCopy, 0, kKerningBytes);
        }
    }
    store32(record + 24, flags & ~(1u << 30));
    store32(record + 8, tbp);
    store32(record + 12, uint32_t(tbw));
    store32(record + 16, halvings(uint32_t(w)));
    store32(record + 20, halvings(uint32_t(h)));
    store32(record + 4, 0);
    store32(record + 28, argU32(ctx, reg::a2));
    if (q > 0) {
        if (const uint8_t* pixels = guestRecord(rdram, file + 16, uint32_t(q) * 16)) {
            const uint64_t bw = uint64_t(tbw < 2 ? 1 : tbw) & 63;
            const uint64_t bitbltbuf = 0x1400000014010000ull | uint64_t(tbp & 0x3FFF) << 32 | bw << 48;
            const uint64_t trxreg = uint64_t(h >= 2 ? uint32_t(h) : 1) << 32 | (w > 0 ? uint32_t(w) : 64);
            std::vector<uint8_t> packet = imageHeader(bitbltbuf, trxreg);
            appendImageChunks(packet, pixels, uint32_t(q));
            uploadPacket(runtime, rdram, packet);
        }
    }
    setReturnS32(ctx, int32_t(tbp) + n / 128);
}

void sceeFontClose(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t* record = fontRecord(rdram, argU32(ctx, reg::a0));
    if (!record || load32(record) == 0) {
        setReturnS32(ctx, -1);
        return;
    }
    if (runtime) freeFontTables(runtime, rdram, record);
    store32(record, 0);
    setReturnS32(ctx, 0);
}

void sceeFontSetColour(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeVar(rdram, ctx, kVarColour, argU32(ctx, reg::a0));
}
void sceeFontSetMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeVar(rdram, ctx, kVarMode, argU32(ctx, reg::a0));
    setReturnS32(ctx, 0);
}
void sceeFontSetFont(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeVar(rdram, ctx, kVarFont, argU32(ctx, reg::a0));
}
void sceeFontSetScale(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeVar(rdram, ctx, kVarScaleX, ctx->fpr[12]);
    writeVar(rdram, ctx, kVarScaleY, ctx->fpr[13]);
}

// (buffer, x, y, box width, box height, colour, alignment, slot; string at sp, draw flag at
// sp + 24), scales in f12 and f13.
void sceeFontGenerateString(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    StringRequest q;
    q.buffer = argU32(ctx, reg::a0);
    q.x = ctx->gpr[reg::a1].sd[0];
    q.y = ctx->gpr[reg::a2].sd[0];
    q.w = argS32(ctx, reg::a3);
    q.h = argS32(ctx, reg::t0);
    q.colour = argU32(ctx, reg::t1);
    q.align = uint8_t(argU32(ctx, reg::t2));
    q.slot = argU32(ctx, reg::t3);
    q.scaleX = std::bit_cast<float>(ctx->fpr[12]);
    q.scaleY = std::bit_cast<float>(ctx->fpr[13]);
    q.draw = stackWord(rdram, ctx, 24) != 0;
    setReturnS32(ctx, generateString(rdram, ctx, q, guestString(rdram, stackWord(rdram, ctx, 0))));
    returnToCaller(ctx);
}

// (buffer, x, y, format, ...): left-aligned in the screen, with the library's colour, font and
// scales.
void sceeFontPrintfAt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::string format = readGuestCString(rdram, runtime, argU32(ctx, reg::a3), 4096);
    StringRequest q = requestFromVariables(rdram, ctx);
    q.w = int32_t(readVar(rdram, ctx, kVarWidth));
    q.h = int32_t(readVar(rdram, ctx, kVarHeight));
    const std::string text = formatGuestPrintf(rdram, ctx, runtime, &format, 4);
    setReturnS32(ctx, generateString(rdram, ctx, q, text));
    returnToCaller(ctx);
}

// (buffer, x, y, box width, box height, alignment, format, ...).
void sceeFontPrintfAt2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::string format = readGuestCString(rdram, runtime, argU32(ctx, reg::t2), 4096);
    StringRequest q = requestFromVariables(rdram, ctx);
    q.w = argS32(ctx, reg::a3);
    q.h = argS32(ctx, reg::t0);
    q.align = uint8_t(argU32(ctx, reg::t1));
    const std::string text = formatGuestPrintf(rdram, ctx, runtime, &format, 7);
    setReturnS32(ctx, generateString(rdram, ctx, q, text));
    returnToCaller(ctx);
}

}  // namespace ps2_stubs
