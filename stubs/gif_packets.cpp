// The GIF packet library: DMA source chains for the GIF channel built in a guest buffer, with
// their state in a record the game owns; and the helpers it shares with the VIF1 packets.
#include <algorithm>
#include <exception>

#include "runtime/ps2_runtime.h"
#include "stubs/gfx_detail.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

namespace gfx {

// Builds DMA chains in guest memory around a record of four words: the current write pointer, the
// buffer's base, the address of the open DMA tag and that of the open GIF tag, where 0 means none
// is open. Handlers take the record's address from a0, write at current and move it on. Sizes are
// not known when a tag is written, so closing a tag measures the distance to current and patches
// the count in. Opening a DMA tag closes the one before it; a GIF tag has to be closed explicitly,
// and before the next DMA tag, or its count would take in that tag too.
bool pkReadWord(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t& value) {
    if (const uint8_t* p = guestRecord(rdram, address, 4)) {
        value = load32(p);
        return true;
    }
    if (!runtime) return false;
    // The bytes are ORed together, lowest address in the lowest bits, so value has to start at 0.
    // When a read throws, the answer is false and value may hold only some of the bytes.
    try {
        value = 0;
        for (uint32_t i = 0; i < 4; ++i) value |= uint32_t(runtime->memory.read8(address + i)) << (8 * i);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void pkWriteBytes(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, const void* source, uint32_t count) {
    const auto* bytes = static_cast<const uint8_t*>(source);
    if (uint8_t* p = guestRecord(rdram, address, count)) {
        std::memcpy(p, bytes, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The write stops at the top of the 32-bit address space instead of wrapping round to
        // address 0.
        if (uint64_t{address} + i >= (uint64_t{1} << 32)) return;
        if (uint8_t* p = guestRecord(rdram, address + i, 1)) {
            *p = bytes[i];
            continue;
        }
        // A byte without a host pointer: the whole write goes through the memory map.
        if (!runtime) return;
        // Starts again at byte 0, so bytes already stored through host pointers are written a
        // second time. An exception ends the write quietly, and the bytes before it stay written.
        try {
            for (uint32_t j = 0; j < count && uint64_t{address} + j < (uint64_t{1} << 32); ++j)
                runtime->memory.write8(address + j, bytes[j]);
        } catch (const std::exception&) {
        }
        return;
    }
}

uint32_t pkCloseDmaTag(uint8_t* rdram, uint32_t record, PS2Runtime* runtime) {
    uint32_t current = 0;
    if (!pkReadWord(rdram, runtime, record, current)) return 0;
    // Only bits 2 and 3 are tested, so current has to be word-aligned. From 0x1024 this writes
    // three zero words and stops at 0x1030.
    while ((current & 0xC) != 0) {
        pkWriteWord(rdram, runtime, current, 0);
        current += 4;
    }
    pkWriteWord(rdram, runtime, record, current);
    uint32_t tag = 0, word = 0;
    if (pkReadWord(rdram, runtime, record + 8, tag) && tag != 0 && current > tag &&
        pkReadWord(rdram, runtime, tag, word)) {
        // The tag's own quadword does not count: a tag at 0x1000 with current at 0x1040 spans 64
        // bytes and gets QWC 3. The upper half of the word, with the tag ID, is kept.
        const uint32_t span = current - tag;
        const uint32_t qwc = span < 16 ? 0 : span / 16 - 1;
        pkWriteWord(rdram, runtime, tag, (word & 0xFFFF0000u) | (qwc & 0xFFFF));
    }
    // Forgetting the tag keeps a second close from measuring it again with data that is not its
    // own.
    pkWriteWord(rdram, runtime, record + 8, 0);
    return current;
}

// gifTagField is the byte offset in the record of the word that holds the open GIF tag's address.
// With no tag open nothing changes, not even the alignment of current.
void pkCloseGifTag(uint8_t* rdram, PS2Runtime* runtime, uint32_t record, uint32_t gifTagField) {
    uint32_t g = 0, c = 0, lo = 0, hi = 0;
    if (!pkReadWord(rdram, runtime, record + gifTagField, g) || !pkReadWord(rdram, runtime, record, c) || g == 0)
        return;
    if (!pkReadWord(rdram, runtime, g, lo) || !pkReadWord(rdram, runtime, g + 4, hi)) return;
    const uint64_t tag = uint64_t(hi) << 32 | lo;
    const uint32_t flg = (tag >> 58) & 3;
    uint32_t nreg = (tag >> 60) & 0xF;
    // In a GIF tag an NREG of 0 stands for 16 registers.
    if (nreg == 0) nreg = 16;
    // Counts the doublewords after the 16-byte tag. REGLIST (1) divides them by NREG, PACKED (0)
    // first halves them to quadwords, and the IMAGE formats use the quadwords as they are; partial
    // loops round up. Four A+D pairs under a PACKED tag with NREG 1: 80 / 8 - 2 = 8, halved to 4,
    // so NLOOP is 4.
    uint32_t n = (c - g) / 8 - 2;
    if (flg != 1) n /= 2;
    if (flg <= 1) n = (n + nreg - 1) / nreg;
    pkWriteWord(rdram, runtime, record + gifTagField, 0);
    // The count is added, not masked in, so the tag must have been written with NLOOP 0.
    pkWrite64(rdram, runtime, g, tag + n);
    // REGLIST data can end in the middle of a quadword. The padding comes after the count, so
    // NLOOP leaves it out.
    while ((c & 0xF) != 0) {
        pkWriteWord(rdram, runtime, c, 0);
        c += 4;
    }
    pkWriteWord(rdram, runtime, record, c);
}

void pkReserve(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t record = argU32(ctx, reg::a0);
    uint32_t current = 0;
    if (!pkReadWord(rdram, runtime, record, current)) {
        setReturnS32(ctx, 0);
        return;
    }
    // a1 counts 32-bit words: 6 moves current on by 24 bytes. The caller gets the old pointer and
    // fills the space itself.
    pkWriteWord(rdram, runtime, record, current + 4 * argU32(ctx, reg::a1));
    setReturnS32(ctx, static_cast<int32_t>(current));
}

void pkTerminate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, static_cast<int32_t>(pkCloseDmaTag(rdram, argU32(ctx, reg::a0), runtime)));
}

}  // namespace gfx

using namespace gfx;

namespace {

uint32_t recordAddress(const R5900Context* ctx) { return argU32(ctx, reg::a0); }

// A quadword DMA tag at the aligned current pointer, left open; current moves past it.
void openDmaTag(uint8_t* rdram, PS2Runtime* runtime, uint32_t record, const uint32_t words[4]) {
    // The close comes first: it measures the previous tag, aligns current and zeroes the open-tag
    // word, which the next line then sets for the new tag.
    const uint32_t p = pkCloseDmaTag(rdram, record, runtime);
    pkWriteWord(rdram, runtime, record + 8, p);
    pkWriteBytes(rdram, runtime, p, words, 16);
    pkWriteWord(rdram, runtime, record, p + 16);
}

// Writes data at current and advances it.
void append(uint8_t* rdram, PS2Runtime* runtime, uint32_t record, const void* data, uint32_t size) {
    uint32_t current = 0;
    if (!pkReadWord(rdram, runtime, record, current)) return;
    pkWriteBytes(rdram, runtime, current, data, size);
    pkWriteWord(rdram, runtime, record, current + size);
}

void appendAd(uint8_t* rdram, PS2Runtime* runtime, uint32_t record, uint64_t address, uint64_t value) {
    const uint64_t pair[2] = {value, address};
    append(rdram, runtime, record, pair, 16);
}

}  // namespace

void sceGifPkInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t words[4] = {argU32(ctx, reg::a1), argU32(ctx, reg::a1), 0, 0};
    pkWriteBytes(rdram, runtime, recordAddress(ctx), words, 16);
}

void sceGifPkReset(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint32_t base = 0;
    if (!pkReadWord(rdram, runtime, recordAddress(ctx) + 4, base)) {
        setReturnS32(ctx, 0);
        return;
    }
    // Open tags are dropped without being closed, so their counts stay unpatched.
    const uint32_t words[4] = {base, base, 0, 0};
    pkWriteBytes(rdram, runtime, recordAddress(ctx), words, 16);
    setReturnS32(ctx, static_cast<int32_t>(base));
}

void sceGifPkReserve(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { pkReserve(rdram, ctx, runtime); }
void sceGifPkTerminate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { pkTerminate(rdram, ctx, runtime); }

void sceGifPkCnt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The ID in bits 28-30 is 1, cnt: the data follows the tag. QWC is filled in when the tag is
    // closed.
    const uint32_t words[4] = {argU32(ctx, reg::a3) | 0x10000000u, 0, argU32(ctx, reg::a1), argU32(ctx, reg::a2)};
    openDmaTag(rdram, runtime, recordAddress(ctx), words);
}

void sceGifPkEnd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t words[4] = {argU32(ctx, reg::a3) | 0x70000000u, argU32(ctx, reg::a1), argU32(ctx, reg::a2), 0};
    // The end tag stays open as well, so data appended after it still counts until
    // sceGifPkTerminate closes it.
    openDmaTag(rdram, runtime, recordAddress(ctx), words);
}

void sceGifPkRef(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t record = recordAddress(ctx);
    // A ref tag's data lies elsewhere, so its QWC comes from a2. The close leaves the open-tag
    // word at 0 and it is not set again, which keeps a later close from overwriting that count.
    const uint32_t p = pkCloseDmaTag(rdram, record, runtime);
    const uint32_t words[4] = {argU32(ctx, reg::t1) | argU32(ctx, reg::a2) | 0x30000000u,
                               argU32(ctx, reg::a1) & 0x9FFFFFFFu, argU32(ctx, reg::a3), argU32(ctx, reg::t0)};
    pkWriteBytes(rdram, runtime, p, words, 16);
    pkWriteWord(rdram, runtime, record, p + 16);
}

void sceGifPkOpenGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint32_t current = 0;
    if (!pkReadWord(rdram, runtime, recordAddress(ctx), current)) return;
    // All 128 bits of a1 are the tag. It goes to current as it stands, without alignment.
    pkWriteBytes(rdram, runtime, current, ctx->gpr[reg::a1].b, 16);
    pkWriteWord(rdram, runtime, recordAddress(ctx) + 12, current);
    pkWriteWord(rdram, runtime, recordAddress(ctx), current + 16);
}

void sceGifPkCloseGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    pkCloseGifTag(rdram, runtime, recordAddress(ctx), 12);
}

void sceGifPkAddGsAD(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    appendAd(rdram, runtime, recordAddress(ctx), argU32(ctx, reg::a1), argU64(ctx, reg::a2));
}

void sceGifPkAddGsData(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint64_t data = argU64(ctx, reg::a1);
    append(rdram, runtime, recordAddress(ctx), &data, 8);
}

// (record, DBP, DPSM, DBW, pixels, quadwords, DSAX, DSAY, RRW at sp, RRH at sp + 8): the
// register set-up, then per chunk of at most 32,767 quadwords an IMAGE tag that references the
// pixels in place.
void sceGifPkRefLoadImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t record = recordAddress(ctx);
    const uint64_t dbp = argU32(ctx, reg::a1) & 0xFFFF, dpsm = argU32(ctx, reg::a2) & 0xFF,
                   dbw = argU32(ctx, reg::a3) & 0xFF;
    uint32_t data = argU32(ctx, reg::t0), remaining = argU32(ctx, reg::t1);
    const uint64_t dsax = argU32(ctx, reg::t2), dsay = argU32(ctx, reg::t3);
    const uint64_t rrw = stackWord(rdram, ctx, 0), rrh = stackWord(rdram, ctx, 8);
    const uint32_t cnt[4] = {0x10000000u, 0, 0, 0};
    openDmaTag(rdram, runtime, record, cnt);
    uint32_t current = 0;
    if (!pkReadWord(rdram, runtime, record, current)) return;
    // A PACKED tag with one register, A+D, and NLOOP 0; the close below adds the four pairs. It
    // has no EOP, so the packet runs on into the IMAGE tags.
    const uint64_t gifTag[2] = {0x1000000000000000ull, 0xE};
    pkWriteBytes(rdram, runtime, current, gifTag, 16);
    pkWriteWord(rdram, runtime, record + 12, current);
    pkWriteWord(rdram, runtime, record, current + 16);
    appendAd(rdram, runtime, record, 0x50, dpsm << 56 | dbw << 48 | dbp << 32);
    appendAd(rdram, runtime, record, 0x51, dsay << 48 | dsax << 32);
    appendAd(rdram, runtime, record, 0x52, rrh << 32 | rrw);
    // TRXDIR has to come last: writing it starts the transfer that the three registers before it
    // describe.
    appendAd(rdram, runtime, record, 0x53, 0);
    pkCloseGifTag(rdram, runtime, record, 12);
    while (remaining != 0) {
        const uint32_t n = std::min<uint32_t>(remaining, kMaxNloop);
        openDmaTag(rdram, runtime, record, cnt);
        // EOP goes on the last chunk only: 40,000 quadwords give 32,767 without it, then 7,233
        // with it.
        const uint64_t image[2] = {n | 0x0800000000000000ull | (remaining < 0x8000 ? 0x8000ull : 0), 0};
        append(rdram, runtime, record, image, 16);
        // Closing here gives the cnt tag a QWC of 1, the IMAGE tag alone; the pixels come through
        // the ref tag that follows.
        const uint32_t r = pkCloseDmaTag(rdram, record, runtime);
        const uint32_t ref[4] = {n + 0x30000000u, data & 0x9FFFFFFFu, 0, 0};
        pkWriteBytes(rdram, runtime, r, ref, 16);
        pkWriteWord(rdram, runtime, record, r + 16);
        data += 16 * n;
        remaining -= n;
    }
}

}  // namespace ps2_stubs
