// The graphics library's image transfers between guest memory and GS local memory, and the wait
// for idle graphics paths.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "gs/gpu_bridge.h"
#include "runtime/io_registers.h"
#include "runtime/ps2_runtime.h"
#include "stubs/gfx_detail.h"
#include "stubs/ps2_stubs.h"
#include "vu/vif_dma.h"

namespace ps2_stubs {

using namespace gfx;

namespace {

// Turns the guest's image-transfer calls into GIF register packets and moves pixels between guest
// memory and GS local memory. sceGsExecLoadImage builds its packet in host memory and sends the
// pixels behind the register writes; sceGsExecStoreImage builds its packet in guest memory and
// then reads the pixels back from the GS. The store takes the 12-byte record that the two SetDef
// calls lay out, and both directions size a row with rowBytes. sceGsSyncPath polls or waits for
// the VIF1 and GIF paths that carry such work.
constexpr uint64_t kAdTag = 0x1000000000008004ull;
constexpr uint8_t kBitbltbuf = 0x50, kTrxpos = 0x51, kTrxreg = 0x52, kTrxdir = 0x53;

// Format 0x14 packs two pixels into a byte and rounds up, so w = 5 gives 3 bytes. An unlisted
// format counts as 4 bytes per pixel. Both callers refuse a result of 0, which is what a zero
// width gives.
uint32_t rowBytes(uint32_t psm, uint32_t w) {
    switch (psm) {
        case 0x02:
        case 0x0A: return w * 2;
        case 0x13: return w;
        case 0x14: return (w + 1) >> 1;
        default: return w * 4;
    }
}

std::atomic<uint32_t> readBackMessages{0};

}  // namespace

void sceGsExecLoadImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t desc[64];
    if (!runtime || !runtime->syncCoreSubsystems() || !readRecord(rdram, argU32(ctx, reg::a0), desc, sizeof desc)) {
        setReturnS32(ctx, -1);
        return;
    }
    const uint64_t bitbltbuf = load64(desc + 16), trxpos = load64(desc + 32), trxreg = load64(desc + 48);
    const uint32_t psm = (bitbltbuf >> 56) & 0x3F;
    // Both sizes have 12 bits, so the largest image, 4095 * 4 * 4095 = 67,076,100 bytes, still
    // fits the 32-bit size.
    const uint32_t w = trxreg & 0xFFF, h = (trxreg >> 32) & 0xFFF;
    const uint32_t row = rowBytes(psm, w);
    if (row == 0) {
        setReturnS32(ctx, -1);
        return;
    }
    uint32_t dbw = (bitbltbuf >> 48) & 0x3F;
    // A buffer width of 0 is replaced by the smallest one that holds a row, in units of 64 pixels:
    // w = 100 gives (100 + 63) >> 6 = 2.
    if (dbw == 0) dbw = std::max<uint32_t>((w + 63) >> 6, 1);
    const uint32_t size = row * h;
    // The pixels must lie inside the source address's window; a longer image is refused.
    const uint8_t* source = guestRecord(rdram, argU32(ctx, reg::a1), size);
    if (!source) {
        setReturnS32(ctx, -1);
        return;
    }
    const uint32_t qwc = (size + 15) >> 4;
    // Image data travels in whole quadwords, so the tail is filled with zeros: 100 bytes become 7
    // quadwords, or 112 bytes.
    std::vector<uint8_t> pixels(size_t(qwc) * 16, 0);
    if (size != 0) std::memcpy(pixels.data(), source, size);
    std::vector<uint8_t> packet(80);
    // The tag announces four address-and-data pairs, matching the four writes below; another
    // register needs a new count here and a larger packet.
    storePair(packet.data(), kAdTag, 0xE);
    storePair(packet.data() + 16,
              uint64_t(psm) << 56 | uint64_t(dbw) << 48 | (bitbltbuf & 0x00003FFF00000000ull) | uint64_t(psm) << 24 |
                  0x10000,
              kBitbltbuf);
    storePair(packet.data() + 32, trxpos & 0x07FF07FF00000000ull, kTrxpos);
    storePair(packet.data() + 48, trxreg & 0x00000FFF00000FFFull, kTrxreg);
    // Writing TRXDIR starts the transfer, so the other three registers must come before it.
    storePair(packet.data() + 64, 0, kTrxdir);
    // NLOOP holds 15 bits: a larger image goes in several IMAGE tags.
    appendImageChunks(packet, pixels.data(), qwc);
    sendPath3Packet(runtime->memory, packet.data(), static_cast<uint32_t>(packet.size()));
    runPendingDmaTransfers(runtime->memory);
    setReturnS32(ctx, 0);
}

void sceGsExecStoreImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t desc[12];
    if (!runtime || !runtime->syncCoreSubsystems() || !readRecord(rdram, argU32(ctx, reg::a0), desc, sizeof desc)) {
        setReturnS32(ctx, -1);
        return;
    }
    const uint32_t psm = desc[11], w = load16(desc + 4);
    const uint32_t row = rowBytes(psm, w);
    const uint32_t x = load16(desc), y = load16(desc + 2), h = load16(desc + 6), block = load16(desc + 8);
    const uint32_t bw = desc[10] != 0 ? desc[10] : (w + 63) >> 6;
    const uint32_t size = row * h;
    uint8_t* destination = row != 0 ? guestRecord(rdram, argU32(ctx, reg::a1), size) : nullptr;
    if (!destination) {
        setReturnS32(ctx, -1);
        return;
    }
    // sendGifNormal takes a guest address, so this packet has to live in guest memory: five
    // quadwords, aligned to 16.
    const uint32_t address = runtime->guestMalloc(80, 16);
    uint8_t* p = address != 0 ? guestRecord(rdram, address, 80) : nullptr;
    if (!p) {
        if (address != 0) runtime->guestFree(address);
        setReturnS32(ctx, -1);
        return;
    }
    storePair(p, kAdTag, 0xE);
    // The buffer width sits above the block number, and the mask cuts both to their fields: bw =
    // 10 and block = 0x1000 give 0xA1000.
    storePair(p + 16, 0x0001000000000000ull | uint64_t(psm & 0x3F) << 24 | (((bw << 16) + block) & 0x3F3FFF),
              kBitbltbuf);
    storePair(p + 32, uint64_t(y & 0x7FF) << 16 | (x & 0x7FF), kTrxpos);
    storePair(p + 48, uint64_t(w) | uint64_t(h) << 32, kTrxreg);
    storePair(p + 64, 1, kTrxdir);
    sendGifNormal(runtime->memory, address, 5);
    if (gpuBridgeDrawsFrames() && readBackMessages.load() < 8) {
        readBackMessages.fetch_add(1);
        std::fprintf(stderr, "[gpu] the game reads the GS memory: %ux%u psm %u at block %u (CPU copy, may be old)\n", w,
                     h, psm, block);
    }
    // Work still queued with the VIF worker must finish first, or the pixels could be read before
    // it has reached GS memory.
    runtime->memory.waitForVifIdle();
    runtime->gs.readTransferData(destination, size);
    if (runtime->memory.pendingGif.empty()) runtime->guestFree(address);
    setReturnS32(ctx, 0);
}

// sceGsSetDefLoadImage(desc, block, buffer width, format, x, y, width, height); a call whose
// width and height (t2, t3) are both 0 is read as (desc, x, y, width, height in t0, block in
// t1).
void sceGsSetDefLoadImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    uint16_t x, y, w, h, block;
    uint8_t bw = 0, psm = 0;
    // The short form leaves bw and psm at 0. sceGsExecStoreImage then derives the buffer width
    // from w and counts 4 bytes per pixel, so w = 64 gives a width of 1.
    if (argU32(ctx, reg::t2) != 0 || argU32(ctx, reg::t3) != 0) {
        block = uint16_t(argU32(ctx, reg::a1));
        bw = uint8_t(argU32(ctx, reg::a2));
        psm = uint8_t(argU32(ctx, reg::a3));
        x = uint16_t(argU32(ctx, reg::t0));
        y = uint16_t(argU32(ctx, reg::t1));
        w = uint16_t(argU32(ctx, reg::t2));
        h = uint16_t(argU32(ctx, reg::t3));
    } else {
        x = uint16_t(argU32(ctx, reg::a1));
        y = uint16_t(argU32(ctx, reg::a2));
        w = uint16_t(argU32(ctx, reg::a3));
        h = uint16_t(argU32(ctx, reg::t0));
        block = uint16_t(argU32(ctx, reg::t1));
    }
    if (uint8_t* p = guestRecord(rdram, argU32(ctx, reg::a0), 12)) {
        const uint16_t halves[5] = {x, y, w, h, block};
        std::memcpy(p, halves, 10);
        p[10] = bw;
        p[11] = psm;
    }
    setReturnS32(ctx, 0);
}

void sceGsSetDefStoreImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    sceGsSetDefLoadImage(rdram, ctx, runtime);
}

void sceGsSyncPath(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (!runtime) {
        setReturnS32(ctx, -1);
        return;
    }
    PS2Memory& memory = runtime->memory;
    const bool poll = argU32(ctx, reg::a0) != 0;
    auto vif1Busy = [&] { return (memory.readIoRegister(io_reg::kVif1RegsBase) & 0x1F000003u) != 0; };
    auto gifBusy = [&] { return (memory.readIoRegister(io_reg::kGifStat) & 0xC00u) != 0; };
    auto strSet = [&](uint32_t chcr) { return (memory.peekIoRegister(chcr) & dma_chcr::kStr) != 0; };
    if (poll) {
        // Work still with the VIF worker keeps the VIF1 path busy.
        const bool worker = memory.vifPending.load(std::memory_order_acquire) != 0;
        // Each busy unit has its own bit: a running VIF1 channel together with a busy GIF returns
        // 1 | 0x10 = 0x11, and 0 means idle.
        int32_t bits = (strSet(io_reg::kDmaVif1) || worker ? 1 : 0) | (strSet(io_reg::kDmaGif) ? 2 : 0);
        bits |= (vif1Busy() ? 4 : 0) | (gifBusy() ? 0x10 : 0);
        setReturnS32(ctx, bits);
        return;
    }
    runPendingDmaTransfers(memory);
    memory.waitForVifIdle();
    // One count serves all four waits below, so the budget limits the whole call and not each
    // unit.
    uint32_t failed = 0;
    constexpr uint32_t kReadBudget = 16'777'216;
    auto waitUntil = [&](auto busy) {
        while (busy()) {
            if (++failed > kReadBudget) return false;
        }
        return true;
    };
    // The DMA channels are waited for first because a running channel can refill VIF1 or the GIF
    // after that unit has looked idle. The first wait to run out of budget skips the rest and
    // gives -1.
    const bool idle = waitUntil([&] { return (memory.readIoRegister(io_reg::kDmaVif1) & dma_chcr::kStr) != 0; }) &&
                      waitUntil([&] { return (memory.readIoRegister(io_reg::kDmaGif) & dma_chcr::kStr) != 0; }) &&
                      waitUntil(vif1Busy) && waitUntil(gifBusy);
    setReturnS32(ctx, idle ? 0 : -1);
}

}  // namespace ps2_stubs
