// The graphics library's video mode, display environment and vsync routines.
#include <cstdio>

#include "kernel/ee_scheduler.h"
#include "kernel/game_clock.h"
#include "kernel/kernel_host.h"
#include "runtime/ps2_runtime.h"
#include "stubs/gfx_detail.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

using namespace gfx;

// Turns the guest's video calls into shared display settings, GS register writes and vsync waits.
// sceGsResetGraph does its work only when a0 is 0: it sets the vblank period, records interlace,
// mode and field in videoSettings, and programs a default display when a runtime is present.
// sceGsSyncV later reads the interlace setting from that shared state. sceGsSetDefDispEnv fills a
// 40-byte guest record, which takes effect only once sceGsPutDispEnv passes it to the display.
void sceGsResetGraph(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (argU32(ctx, reg::a0) != 0) {
        setReturnS32(ctx, 0);
        return;
    }
    if (runtime && !runtime->syncCoreSubsystems()) {
        setReturnS32(ctx, -1);
        return;
    }
    const uint8_t mode = static_cast<uint8_t>(argU32(ctx, reg::a2));
    // Mode 3 gets 20,000 us, which is 50 vblanks per second; every other mode gets 16,667 us,
    // about 60.
    const uint32_t period = mode == 3 ? 20'000 : 16'667;
    if (exchangeNominalVBlankMicroseconds(period) != period) {
        std::printf("[gvr] modo video %u: vblank ogni %u us\n", mode, period);
        std::fflush(stdout);
    }
    VideoSettings& v = videoSettings();
    v.interlace = argU32(ctx, reg::a1) & 1;
    v.mode = mode;
    v.field = argU32(ctx, reg::a3) & 1;
    // The result is set before the GS work, so a failed packet allocation below still reports 0.
    setReturnS32(ctx, 0);
    if (!runtime) return;
    writeGParam();

    constexpr uint32_t kPacketQwc = 6;
    const uint32_t block = runtime->guestMalloc(kPacketQwc * 16, 16);
    if (block == 0) return;
    uint8_t* p = guestRecord(rdram, block, kPacketQwc * 16);
    if (!p) {
        runtime->guestFree(block);
        return;
    }
    GsPrivilegedBlock* regs = runtime->memory.gsPrivilegedRegisters();
    storeGsRegister(regs->pmode, 0x8005);
    storeGsRegister(regs->smode2, v.interlace | (v.field << 1));
    // Both values follow the layout sceGsSetDefDispEnv uses: 0x1400 >> 9 = 10 units of 64 pixels,
    // and 0x27F = 639 with 0x1BF = 447 describe a 640 by 448 display.
    constexpr uint64_t kDispfb = 0x1400, kDisplay = 0x001BF27F00000000ull;
    storePair(p, 0x1000000000008005ull, 0xE);
    storePair(p + 16, kDispfb, 0x59);
    storePair(p + 32, kDisplay, 0x5A);
    storePair(p + 48, kDispfb, 0x5B);
    storePair(p + 64, kDisplay, 0x5C);
    storePair(p + 80, 0, 0x5F);
    // The block is freed only when the GS has taken the packet in (sendGifNormal waits for the
    // VIF worker); a transfer still queued keeps it.
    sendGifNormal(runtime->memory, block, kPacketQwc);
    if (runtime->memory.pendingGif.empty()) runtime->guestFree(block);
}

void sceGsResetPath(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void sceGsGetGParam(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, runtime && writeGParam() ? kGParamAddress : 0);
}

void sceGsPutDispEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t record[40];
    if (!readRecord(rdram, argU32(ctx, reg::a0), record, sizeof record)) {
        setReturnS32(ctx, -1);
        return;
    }
    // A missing runtime or a failed sync skips the update, yet the guest still gets 0; only an
    // unreadable record gives -1.
    if (runtime && runtime->syncCoreSubsystems()) putDisplayEnvironment(runtime->memory, record);
    setReturnS32(ctx, 0);
}

void sceGsSetDefDispEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t w = argU32(ctx, reg::a2) != 0 ? argU32(ctx, reg::a2) : 640;
    const uint32_t h = argU32(ctx, reg::a3);
    const ArgPair xy = readExtraArgPair(rdram, ctx);
    if (uint8_t* p = guestRecord(rdram, argU32(ctx, reg::a0), 40)) {
        // Only the two registers at offsets 16 and 24 are written; the rest of the record keeps
        // what the guest had there.
        store64(p + 16, uint64_t(argU32(ctx, reg::a1) & 0x1F) << 15 | uint64_t(((w + 63) >> 6) & 0x3F) << 9);
        // Sizes are stored less one, so h = 224 gives 223 and the default for 0 stands for 448
        // lines.
        const uint64_t height = h != 0 ? (h - 1) & 0x7FF : 447;
        store64(p + 24, uint64_t(xy.first & 0xFFF) | uint64_t(xy.second & 0x7FF) << 12 |
                            uint64_t((w - 1) & 0xFFF) << 32 | height << 44);
    }
    setReturnS32(ctx, 0);
}

void sceGsSyncV(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    waitForNextVSync(rdram, ctx, runtime, videoSettings().interlace ? -1 : 1);
}

void sceGsSyncVCallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& scheduler = kernel_host::scheduler(runtime);
    scheduler.syncCallingContext(ctx, rdram);
    // The caller's gp is registered along with the handler, since guest code reaches its global
    // data through that register. The guest gets the previous handler back.
    const uint32_t previous = scheduler.setVSyncCallback(argU32(ctx, reg::a0), argU32(ctx, reg::gp));
    setReturnS32(ctx, static_cast<int32_t>(previous));
}

void Ps2SwapDBuff(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    static LoggerStub logger;
    logger.report("Ps2SwapDBuff", ctx);
}

}  // namespace ps2_stubs
