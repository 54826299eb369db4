// The graphics library's drawing environments and double buffers: the records the game keeps in
// its memory, their sending to the GS register by register, and the buffer swap.
#include "runtime/ps2_runtime.h"
#include "stubs/gfx_detail.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

using namespace gfx;

namespace {

// Builds default drawing and display environments as records in guest memory, and later plays such
// records into the GS. Each drawing environment is a list of value and register-address pairs,
// which the put and swap handlers write straight to the GS registers, stepping over the GIF tag in
// front. A double buffer starts with two 40-byte display environments, followed by one drawing
// block per buffer. The plain and the Dc layouts differ in size and offsets, so a record must be
// swapped by the handler that matches the one that set it up.
constexpr uint8_t kFrame1 = 0x4C, kZbuf1 = 0x4E, kXyoffset1 = 0x18, kScissor1 = 0x40, kPrmodecont = 0x1A,
                  kColclamp = 0x46, kDthe = 0x45, kTest1 = 0x47, kPrim = 0x00, kRgbaq = 0x01, kXyz2 = 0x05;
// A plain block is 16 + 128 + 96 = 240 bytes, so 80 + 2 * 240 = 560. A Dc block has two
// environments, 16 + 256 + 96 = 368, so 80 + 2 * 368 = 816.
constexpr uint32_t kDrawEnvBytes = 128, kClearBytes = 96, kDBuffBytes = 560, kDBuffDcBytes = 816;
constexpr uint64_t kDBuffTag = 0x100000000000800Eull;

int32_t zbufPages(uint32_t psm, int32_t w, int32_t h, PS2Runtime* runtime) {
    const int32_t cols = (w + 63) / 64;
    // A page is 64 pixels wide and 32 lines high, or 64 lines for formats with bit 1 set. 640 x
    // 448 with psm 0 is 10 * 14 = 140 pages, with psm 2 it is 10 * 7 = 70.
    const int32_t rows = (psm & 2) ? (h + 63) / 64 : (h + 31) / 32;
    const int32_t pages = rows * cols;
    uint8_t interlace = 0, field = 0;
    // The settings come from the scratchpad block, not from videoSettings, so the guest's changes
    // count. Without a runtime the result is always the doubled one, which sceGsSetDefDBuffDc
    // relies on.
    const bool fieldMode = runtime && readGParam(interlace, field) && interlace == 1 && field == 0;
    return fieldMode ? pages : pages * 2;
}

// Everything a drawing environment or double buffer is built from.
struct EnvParams {
    uint32_t w = 640, h = 448, psm = 0, ztest = 0, zpsm = 0, zbp = 0;
};

uint32_t frameWidth(uint32_t w) {
    // FBW counts units of 64 pixels, rounded up: 640 gives 10. A width of 0 becomes one unit.
    const uint32_t fbw = (w + 63) >> 6;
    return (fbw == 0 ? 1 : fbw) & 0x3F;
}

// A context's eight register pairs (context 1 or 2) with the given FRAME pixel format, base
// page and DTHE value.
void buildDrawEnv(uint8_t* p, const EnvParams& e, int context, uint32_t framePsm, uint32_t fbp, uint64_t dthe) {
    // The second context's register address is one above the first's; the registers written
    // without c are common to both contexts.
    const uint8_t c = context == 2 ? 1 : 0;
    const uint64_t frame = uint64_t(framePsm) << 24 | uint64_t(frameWidth(e.w)) << 16 | fbp;
    // With a z-test of 0, bit 32 masks depth writes, and the TEST value below lets every pixel
    // pass.
    const uint64_t zbuf = e.zbp | uint64_t(e.zpsm & 0xF) << 24 | ((e.ztest & 3) == 0 ? uint64_t{1} << 32 : 0);
    // Puts the picture's centre at 2048, 2048 in coordinates with four fraction bits. For 640 x
    // 448 the offsets are 1728 and 1824, stored as 0x6C00 and 0x7200.
    const uint64_t xyoffset = ((0x8000u - ((e.w * 8) & 0xFFFF0u)) & 0xFFFF0u) |
                              uint64_t((2048 - (e.h >> 1)) & 0xFFFF) << 36;
    const uint64_t scissor = uint64_t((e.w - 1) & 0x7FF) << 16 | uint64_t((e.h - 1) & 0x7FF) << 48;
    // Bit 16 turns the depth test on and the method sits from bit 17: a ztest of 2 gives 0x50000.
    const uint64_t test = (e.ztest & 3) ? (uint64_t(e.ztest & 3) << 17 | 0x10000) : 0x30000;
    storePair(p, frame, kFrame1 + c);
    storePair(p + 16, zbuf, kZbuf1 + c);
    storePair(p + 32, xyoffset, kXyoffset1 + c);
    storePair(p + 48, scissor, kScissor1 + c);
    storePair(p + 64, 1, kPrmodecont);
    storePair(p + 80, 1, kColclamp);
    storePair(p + 96, dthe, kDthe);
    storePair(p + 112, test, kTest1 + c);
}

// Writes five doublewords in the order putDisplayEnvironment reads them. Interlace and field mode
// come from the video settings at this moment, so later changes do not reach a record already
// built.
void buildDispEnv(uint8_t* p, const EnvParams& e, uint32_t fbp) {
    const VideoSettings& v = videoSettings();
    store64(p, 0x8007);
    store64(p + 8, v.interlace | (v.field << 1));
    store64(p + 16, uint64_t(e.psm & 0x1F) << 15 | uint64_t(frameWidth(e.w)) << 9 | fbp);
    store64(p + 24, 0x2027Cull + (uint64_t((e.w - 1) & 0xFFF) << 32) + (uint64_t((e.h - 1) & 0x7FF) << 44));
    store64(p + 32, 0);
}

void buildClear(uint8_t* p, const EnvParams& e, int buffer) {
    const uint8_t testReg = buffer == 0 ? kTest1 : kTest1 + 1;
    // The corners use the same centre as XYOFFSET, so the sprite covers the whole frame: for 640 x
    // 448 it runs from 0x6C00, 0x7200 to 0x9400, 0x8E00.
    const uint32_t x0 = ((2048 - (e.w >> 1)) << 4) & 0xFFFF, y0 = (2048 - (e.h >> 1)) << 4;
    const uint32_t x1 = ((2048 - (e.w >> 1) + e.w) << 4) & 0xFFFF, y1 = (2048 - (e.h >> 1) + e.h) << 4;
    const uint64_t test = (e.ztest & 3) ? (uint64_t(e.ztest & 3) << 17 | 0x10000) : 0x30000;
    // Depth testing is set to pass always while the sprite is drawn; the last pair puts the
    // environment's own test back.
    storePair(p, 0x30000, testReg);
    // 6 is a sprite. Bit 9 in 0x206 selects context 2, which matches the TEST register chosen
    // above for buffer 1.
    storePair(p + 16, buffer == 0 ? 6 : 0x206, kPrim);
    storePair(p + 32, 0, kRgbaq);
    storePair(p + 48, uint32_t(x0 | y0 << 16), kXyz2);
    storePair(p + 64, uint32_t(x1 | y1 << 16), kXyz2);
    storePair(p + 80, test, testReg);
}

void gsWriteRegisterPairs(PS2Runtime* runtime, const uint8_t* pairs, uint32_t count = 8) {
    if (!runtime || !runtime->syncCoreSubsystems()) return;
    for (uint32_t i = 0; i < count; ++i) {
        // Direct writes bypass the VIF worker, so each waits until the worker is idle to keep its
        // place behind data sent earlier.
        runtime->memory.waitForVifIdle();
        runtime->gs.writeRegister(pairs[i * 16 + 8], load64(pairs + i * 16));
    }
}

bool holdsClear(const uint8_t* block) {
    // Checks the register addresses of the third to fifth pairs. A block filled with zeros fails,
    // which is how a record without a clear is told apart.
    return load64(block + 40) == kRgbaq && load64(block + 56) == kXyz2 && load64(block + 72) == kXyz2;
}

void gsWriteClearPairs(PS2Runtime* runtime, const uint8_t* block) {
    if (!holdsClear(block)) return;
    gsWriteRegisterPairs(runtime, block, 6);
}

// w, h from a2/a3 (0 gives 640 x 448) and the z-buffer page of a double buffer.
EnvParams dbuffParams(const R5900Context* ctx, PS2Runtime* runtime) {
    EnvParams e;
    e.psm = argU32(ctx, reg::a1);
    if (argU32(ctx, reg::a2) != 0) e.w = argU32(ctx, reg::a2);
    if (argU32(ctx, reg::a3) != 0) e.h = argU32(ctx, reg::a3);
    // ZBP has 9 bits. The default 640 x 448 with psm 0 gives 280, or 140 in field mode. The
    // callers fill in ztest and zpsm.
    e.zbp = static_cast<uint32_t>(zbufPages(e.psm, int16_t(e.w), int16_t(e.h), runtime)) & 0x1FF;
    return e;
}

void setDefDrawEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, int context) {
    EnvParams e;
    e.psm = argU32(ctx, reg::a1);
    const int16_t w = static_cast<int16_t>(argU32(ctx, reg::a2)), h = static_cast<int16_t>(argU32(ctx, reg::a3));
    // Only the low 16 bits count, as a signed number, so 0 and negative sizes fall back to the
    // default.
    e.w = w > 0 ? uint32_t(w) : 640;
    e.h = h > 0 ? uint32_t(h) : 448;
    const ArgPair z = readExtraArgPair(rdram, ctx);
    e.ztest = z.first;
    e.zpsm = z.second;
    e.zbp = static_cast<uint32_t>(zbufPages(e.psm, int32_t(e.w), int32_t(e.h), runtime)) & 0x1FF;
    // Without a host pointer for the whole record nothing is written, yet the answer is still 8.
    // Dithering is switched on when bit 1 of psm is set.
    if (uint8_t* p = guestRecord(rdram, argU32(ctx, reg::a0), kDrawEnvBytes))
        buildDrawEnv(p, e, context, e.psm & 0xF, 0, (e.psm >> 1) & 1);
    setReturnS32(ctx, 8);
}

// Copies a record out of guest memory and shows buffer f's display environment.
bool beginSwap(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint8_t* copy, uint32_t size, uint32_t& f) {
    // f is set before anything can fail. The caller works from the copy afterwards, so its
    // register writes do not depend on guest memory staying unchanged.
    f = argU32(ctx, reg::a1) & 1;
    if (!runtime || !readRecord(rdram, argU32(ctx, reg::a0), copy, size)) return false;
    if (runtime->syncCoreSubsystems()) putDisplayEnvironment(runtime->memory, copy + 40 * f);
    return true;
}

}  // namespace

void sceGszbufaddr(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, zbufPages(argU32(ctx, reg::a0), int16_t(argU32(ctx, reg::a2)), int16_t(argU32(ctx, reg::a3)),
                                runtime));
}

void sceGsSetDefDrawEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setDefDrawEnv(rdram, ctx, runtime, 1);
}
void sceGsSetDefDrawEnv2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setDefDrawEnv(rdram, ctx, runtime, 2);
}

void sceGsSetDefClear(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void sceGsPutDrawEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t pairs[kDrawEnvBytes];
    // a0 points at the 16 bytes in front of the pairs; both parts must be readable, or nothing is
    // sent.
    if (!readRecord(rdram, argU32(ctx, reg::a0) + 16, pairs, kDrawEnvBytes) ||
        !guestRecord(rdram, argU32(ctx, reg::a0), 16)) {
        setReturnS32(ctx, -1);
        return;
    }
    gsWriteRegisterPairs(runtime, pairs);
    setReturnS32(ctx, 0);
}

void sceGsSetDefDBuff(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EnvParams e = dbuffParams(ctx, runtime);
    const ArgPair z = readExtraArgPair(rdram, ctx);
    e.ztest = z.first;
    e.zpsm = z.second;
    uint8_t* p = guestRecord(rdram, argU32(ctx, reg::a0), kDBuffBytes);
    if (!p) {
        setReturnS32(ctx, -1);
        return;
    }
    // The library's plain double buffer: both buffers are drawn and shown at page 0, with the
    // same environments; a second frame buffer is what sceGsSetDefDBuffDc sets up.
    buildDispEnv(p, e, 0);
    buildDispEnv(p + 40, e, 0);
    for (uint32_t at : {80u, 320u}) {
        // NLOOP in the tag is 14: the eight environment pairs plus the six pairs' worth of zeroed
        // space behind them.
        storePair(p + at, kDBuffTag, 0x0E0E0E0E0E0E0E0Eull);
        buildDrawEnv(p + at + 16, e, 1, e.psm & 0x3F, 0, 0);
        std::memset(p + at + 16 + kDrawEnvBytes, 0, 96);
    }
    setReturnS32(ctx, 0);
}

void sceGsSetDefDBuffDc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EnvParams e = dbuffParams(ctx, runtime);
    e.ztest = argU32(ctx, reg::t0);
    e.zpsm = argU32(ctx, reg::t1);
    const bool clear = argU32(ctx, reg::t2) != 0;
    uint8_t* p = guestRecord(rdram, argU32(ctx, reg::a0), kDBuffDcBytes);
    if (!p) {
        setReturnS32(ctx, -1);
        return;
    }
    // The second frame buffer follows the first (one frame's pages) when the z-buffer lies
    // beyond both, else it follows the z-buffer (of one frame's size).
    const uint32_t framePages =
        static_cast<uint32_t>(zbufPages(e.psm, int16_t(e.w), int16_t(e.h), nullptr)) / 2;
    // For 640 x 448 with psm 0 a frame is 140 pages. A z-buffer at 280 leaves room, so the second
    // frame goes to 140; in field mode it sits at 140, and the second frame goes to 280.
    const uint32_t secondFbp = (e.zbp < 2 * framePages ? e.zbp + framePages : framePages) & 0x1FF;
    // NLOOP is 16 for the two environments, or 22 with the six clear pairs.
    const uint64_t tag = clear ? 0x1000000000008016ull : 0x1000000000008010ull;
    buildDispEnv(p, e, secondFbp);  // buffer 0's display shows what buffer 1 drew
    buildDispEnv(p + 40, e, 0);
    const uint32_t starts[2] = {80, 448};
    for (int buffer = 0; buffer < 2; ++buffer) {
        uint8_t* b = p + starts[buffer];
        const uint32_t fbp = buffer == 0 ? 0 : secondFbp;
        storePair(b, tag, 0xE);
        buildDrawEnv(b + 16, e, 1, e.psm & 0x3F, fbp, 0);
        buildDrawEnv(b + 16 + kDrawEnvBytes, e, 2, e.psm & 0x3F, fbp, 0);
        uint8_t* c = b + 16 + 2 * kDrawEnvBytes;
        // Zeros make holdsClear fail at the swap, so no clear is drawn.
        if (clear) buildClear(c, e, buffer);
        else std::memset(c, 0, kClearBytes);
    }
    setReturnS32(ctx, 0);
}

void sceGsSwapDBuff(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t copy[kDBuffBytes];
    uint32_t f = 0;
    if (!beginSwap(rdram, ctx, runtime, copy, kDBuffBytes, f)) {
        setReturnS32(ctx, -1);
        return;
    }
    // 96 and 336 are the block starts 80 and 320 plus the 16-byte tag.
    gsWriteRegisterPairs(runtime, copy + (f == 0 ? 96 : 336));
    // Answers the other buffer's index, ready to be passed as a1 next time.
    setReturnS32(ctx, 1 - int32_t(f));
}

void sceGsSwapDBuffDc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t copy[kDBuffDcBytes];
    uint32_t f = 0;
    if (!beginSwap(rdram, ctx, runtime, copy, kDBuffDcBytes, f)) {
        setReturnS32(ctx, -1);
        return;
    }
    const uint8_t* b = copy + (f == 0 ? 80 : 448);
    gsWriteRegisterPairs(runtime, b + 16);
    gsWriteRegisterPairs(runtime, b + 16 + kDrawEnvBytes);
    const uint8_t* clear = b + 16 + 2 * kDrawEnvBytes;
    if (holdsClear(clear) && runtime->syncCoreSubsystems()) {
        runtime->memory.waitForVifIdle();
        // The context bit comes from the record's PRIM value and the colour from its RGBAQ value,
        // so a colour the game stored there is used. This follows the environment writes, which
        // select the frame buffer to clear.
        runtime->gs.fillRect((load64(clear + 16) >> 9) & 1, static_cast<uint32_t>(load64(clear + 32)));
        gsWriteClearPairs(runtime, clear);
    }
    setReturnS32(ctx, 1 - int32_t(f));
}

}  // namespace ps2_stubs
