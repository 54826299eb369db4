// The VIF1 packet library: DMA source chains for the VIF1 channel built in a guest buffer, with
// DIRECT codes that carry GIF data; the state lies in a record the game owns.
#include "stubs/gfx_detail.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

using namespace gfx;

namespace {

// The handlers append words to a guest buffer at the current pointer, which is the first word of
// the record addressed by a0, and keep the addresses of open tags in other words of that record so
// that a later close can find them. Init has to come first. DIRECT codes and GIF tags sit inside a
// DMA tag, so they are closed before the next Cnt, End or Call, each of which goes through openTag
// and closes the previous DMA tag. Handlers that load the current pointer themselves return
// without writing when it cannot be read.
constexpr uint32_t kCurrent = 0, kBase = 4, kDmaTag = 8, kDirect = 12, kGifTag = 20;

uint32_t recordAddress(const R5900Context* ctx) { return argU32(ctx, reg::a0); }

// An 8-byte DMA tag at the aligned current pointer, left open; the open DIRECT code is dropped.
void openTag(uint8_t* rdram, PS2Runtime* runtime, uint32_t record, uint32_t word0, uint32_t word1) {
    // pkCloseDmaTag works from the record as the previous tag left it, so it must run before
    // kDmaTag is overwritten.
    const uint32_t p = pkCloseDmaTag(rdram, record, runtime);
    const uint32_t words[2] = {word0, word1};
    pkWriteWord(rdram, runtime, record + kDmaTag, p);
    pkWriteBytes(rdram, runtime, p, words, 8);
    pkWriteWord(rdram, runtime, record + kDirect, 0);
    // The tag takes half a quadword and VIF codes may fill the rest: a tag at 0x100 leaves current
    // at 0x108.
    pkWriteWord(rdram, runtime, record + kCurrent, p + 8);
}

// NOP words from current up to target.
void padTo(uint8_t* rdram, PS2Runtime* runtime, uint32_t record, uint32_t current, uint32_t target) {
    while (current < target) {
        pkWriteWord(rdram, runtime, current, 0);
        current += 4;
    }
    pkWriteWord(rdram, runtime, record + kCurrent, current);
}

// The next position k words into a block of mask + 1 bytes at or after current.
uint32_t alignTarget(uint32_t current, uint32_t mask, uint32_t k) {
    // With mask 15 and k 3, current 0x108 gives 0x10C. With k 1, current 0x10C first gives 0x104,
    // which lies behind it, so one block is added and the result is 0x114.
    uint32_t target = (current & ~mask) + 4 * k;
    if (target < current) target += mask + 1;
    return target;
}

}  // namespace

void sceVif1PkInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Current and base start equal, and zero in the other two words means that no DMA tag or
    // DIRECT code is open.
    const uint32_t words[4] = {argU32(ctx, reg::a1), argU32(ctx, reg::a1), 0, 0};
    pkWriteBytes(rdram, runtime, recordAddress(ctx), words, 16);
    pkWriteWord(rdram, runtime, recordAddress(ctx) + kGifTag, 0);
}

void sceVif1PkReset(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint32_t base = 0;
    const bool readable = pkReadWord(rdram, runtime, recordAddress(ctx) + kBase, base);
    // Rewinding moves the pointers only; the words already in the buffer stay. Without a readable
    // base, the first four words keep their values and the result is 0.
    if (readable) {
        const uint32_t words[4] = {base, base, 0, 0};
        pkWriteBytes(rdram, runtime, recordAddress(ctx), words, 16);
    }
    pkWriteWord(rdram, runtime, recordAddress(ctx) + kGifTag, 0);
    setReturnS32(ctx, readable ? static_cast<int32_t>(base) : 0);
}

void sceVif1PkReserve(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { pkReserve(rdram, ctx, runtime); }
void sceVif1PkTerminate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { pkTerminate(rdram, ctx, runtime); }

void sceVif1PkCnt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    openTag(rdram, runtime, recordAddress(ctx), argU32(ctx, reg::a1) | 0x10000000u, 0);
}

void sceVif1PkEnd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    openTag(rdram, runtime, recordAddress(ctx), argU32(ctx, reg::a1) | 0x70000000u, 0);
}

void sceVif1PkCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Unlike Cnt and End, the count word comes from a2, because a1 holds the address of the called
    // chain. The mask clears address bits 29 and 30, so 0x20100000 becomes 0x00100000.
    openTag(rdram, runtime, recordAddress(ctx), argU32(ctx, reg::a2) | 0x50000000u,
            argU32(ctx, reg::a1) & 0x9FFFFFFFu);
}

void sceVif1PkAlign(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint32_t current = 0;
    if (!pkReadWord(rdram, runtime, recordAddress(ctx), current)) return;
    // The block is 4 << a1 bytes: a1 = 2 shifts by 28 and gives mask 15, a1 = 4 gives mask 63. The
    // & 31 keeps the shift count in range.
    const uint32_t mask = 0xFFFFFFFFu >> ((30 - argU32(ctx, reg::a1)) & 31);
    padTo(rdram, runtime, recordAddress(ctx), current, alignTarget(current, mask, argU32(ctx, reg::a2)));
}

void sceVif1PkOpenDirectCode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t record = recordAddress(ctx);
    uint32_t current = 0;
    if (!pkReadWord(rdram, runtime, record, current)) return;
    // DIRECT goes in the last word of a quadword so that its data starts on a 16-byte boundary.
    // After a tag at 0x100, one NOP fills 0x108, the code lands at 0x10C and data begins at 0x110.
    const uint32_t at = alignTarget(current, 15, 3);
    padTo(rdram, runtime, record, current, at);
    // A nonzero a1 selects DIRECTHL instead of DIRECT. The count field starts at zero and is
    // filled by the close.
    pkWriteWord(rdram, runtime, at, argU32(ctx, reg::a1) == 0 ? 0x50000000u : 0xD0000000u);
    pkWriteWord(rdram, runtime, record + kDirect, at);
    pkWriteWord(rdram, runtime, record + kCurrent, at + 4);
}

void sceVif1PkCloseDirectCode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t record = recordAddress(ctx);
    uint32_t c = 0, p = 0, w = 0;
    if (!pkReadWord(rdram, runtime, record, c) || !pkReadWord(rdram, runtime, record + kDirect, p) || p == 0 ||
        !pkReadWord(rdram, runtime, p, w))
        return;
    pkWriteWord(rdram, runtime, record + kDirect, 0);
    // The size is in whole quadwords after the code: p = 0x10C and c = 0x150 give 0x40 / 16 = 4.
    // Adding works because the count was opened as zero.
    pkWriteWord(rdram, runtime, p, w + (c - p - 4) / 16);
}

void sceVif1PkOpenGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t record = recordAddress(ctx);
    uint32_t current = 0;
    if (!pkReadWord(rdram, runtime, record, current)) return;
    pkWriteBytes(rdram, runtime, current, ctx->gpr[reg::a1].b, 16);
    // The tag's address is kept because its loop count can be settled only after the data has been
    // appended.
    pkWriteWord(rdram, runtime, record + kGifTag, current);
    pkWriteWord(rdram, runtime, record, current + 16);
}

void sceVif1PkCloseGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    pkCloseGifTag(rdram, runtime, recordAddress(ctx), kGifTag);
}

void sceVif1PkAddGsAD(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t record = recordAddress(ctx);
    uint32_t current = 0;
    if (!pkReadWord(rdram, runtime, record, current)) return;
    const uint64_t data = argU64(ctx, reg::a2);
    // This is the GIF's A+D layout: 64 bits of data first, then the GS register number from a1 in
    // the upper half.
    const uint32_t tail[2] = {argU32(ctx, reg::a1), 0};
    uint8_t quad[16];
    std::memcpy(quad, &data, 8);
    std::memcpy(quad + 8, tail, 8);
    pkWriteBytes(rdram, runtime, current, quad, 16);
    pkWriteWord(rdram, runtime, record, current + 16);
}

}  // namespace ps2_stubs
