// The DMA controller library: channel lookup, the DMAC environment, sends in normal, chain and
// interleave mode, and channel synchronisation, all on the emulated DMAC registers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "kernel/ps2_syscalls.h"
#include "runtime/io_registers.h"
#include "runtime/ps2_runtime.h"
#include "stubs/gfx_detail.h"
#include "stubs/ps2_stubs.h"
#include "vu/vif_dma.h"

namespace ps2_stubs {
namespace {

constexpr uint32_t kChannelBases[10] = {0x10008000, 0x10009000, 0x1000A000, 0x1000B000, 0x1000B400,
                                        0x1000C000, 0x1000C400, 0x1000C800, 0x1000D000, 0x1000D400};
constexpr uint32_t kDCtrl = 0x1000E000, kDPcr = 0x1000E020, kDSqwc = 0x1000E030, kDRbsr = 0x1000E040,
                   kDRbor = 0x1000E050, kDStadr = 0x1000E060;
constexpr uint32_t kEnvSize = 20;

struct DmaLibraryState {
    std::mutex envMutex;
    uint8_t savedEnv[kEnvSize] = {};
    std::mutex sendMutex;
    std::unordered_map<uint32_t, uint32_t> pendingSends;
    uint32_t traceCount = 0;
};

DmaLibraryState& state() {
    static DmaLibraryState s;
    return s;
}

bool isChannelBase(uint32_t value) {
    return std::find(std::begin(kChannelBases), std::end(kChannelBases), value) != std::end(kChannelBases);
}

// GVR_SHADOWFIX = "0" turns interleave sends of the scratchpad channels into chain sends.
bool interleaveSwitch() {
    static const bool on = [] {
        const char* v = std::getenv("GVR_SHADOWFIX");
        return !(v && v[0] == '0');
    }();
    return on;
}

uint32_t stallSourceCode(uint8_t channel) {
    switch (channel) {
        case 5: return 1;
        case 8: return 2;
        case 3: return 3;
        default: return 0;
    }
}
uint32_t stallDrainCode(uint8_t channel) {
    switch (channel) {
        case 1: return 1;
        case 2: return 2;
        case 6: return 3;
        default: return 0;
    }
}
uint32_t mfifoDrainCode(uint8_t channel) {
    switch (channel) {
        case 1: return 2;
        case 2: return 3;
        default: return 0;
    }
}

std::vector<DmaTransfer>* queuedTransfers(PS2Memory& memory, uint32_t channelBase) {
    switch (channelBase) {
        case io_reg::kDmaVif0: return &memory.pendingVif0;
        case io_reg::kDmaVif1: return &memory.pendingVif1;
        case io_reg::kDmaGif: return &memory.pendingGif;
        default: return nullptr;
    }
}

uint32_t dmaChannelAddress(uint8_t* rdram, uint32_t channel) {
    if (isChannelBase(channel)) return channel;
    if (channel <= 9) return kChannelBases[channel];
    if (isChannelBase(channel & ~0xFFu)) return channel & ~0xFFu;
    for (uint32_t offset : {0u, 4u}) {
        const uint8_t* p = gfx::guestRecord(rdram, channel + offset, 4);
        if (!p) return 0;
        if (const uint32_t word = gfx::load32(p); isChannelBase(word)) return word;
    }
    return 0;
}

// The size of a normal or interleave send in quadwords: the library takes a value below 0x10000
// as a quadword count and a larger one as a byte count (rounded up), at most what the 16-bit QWC
// register holds.
uint32_t sendQuadwords(uint32_t size) {
    return size < 0x10000 ? size : static_cast<uint32_t>(std::min<uint64_t>((uint64_t{size} + 15) >> 4, 0xFFFF));
}

int32_t dmaSendCommon(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool normalMode, bool interleave) {
    if (!runtime) return -1;
    const uint32_t ch = dmaChannelAddress(rdram, argU32(ctx, reg::a0));
    if (ch == 0) return -1;
    PS2Memory& memory = runtime->memory;
    const uint32_t a1 = argU32(ctx, reg::a1);
    uint32_t addr = a1 & 0x1FFFFFFFu;
    if (isScratchpadAddress(a1)) addr = a1 & 0x7FFFFFFFu;
    const uint32_t tte = memory.readIoRegister(ch) & dma_chcr::kTte;
    const uint32_t size = sendQuadwords(argU32(ctx, reg::a2));

    uint32_t chcr = tte | 0x185, qwc = 0, madr = 0;
    if (normalMode) {
        chcr = tte | 0x181;
        qwc = size;
        madr = addr;
    }
    if (interleave && (ch == io_reg::kDmaSprFrom || ch == io_reg::kDmaSprTo)) {
        chcr = 0x189;
        qwc = size;
        madr = addr;
    }
    memory.writeIoRegister(ch + io_reg::kQwc, qwc);
    memory.writeIoRegister(ch + io_reg::kMadr, madr);
    memory.writeIoRegister(ch + io_reg::kTadr, addr);
    memory.writeIoRegister(ch, chcr);
    runPendingDmaTransfers(memory);

    std::vector<uint32_t> completed = memory.takePendingInterrupts();
    if (completed.empty()) {
        // The memory layer did not run the transfer (the DMAC is switched off): finish the
        // channel here so the guest does not wait for ever, unless the transfer is still
        // queued, in which case its own completion comes when it runs.
        const std::vector<DmaTransfer>* queued = queuedTransfers(memory, ch);
        const int index = dmaChannelOfChcr(ch);
        const bool started = (memory.peekIoRegister(ch) & dma_chcr::kStr) != 0;
        if (started && queued && queued->empty() && index >= 0 && index <= 2) {
            memory.ioRegisterSlot(ch) &= ~dma_chcr::kStr;
            completed.push_back(static_cast<uint32_t>(index));
        }
    }
    {
        DmaLibraryState& s = state();
        std::lock_guard lock(s.sendMutex);
        s.pendingSends[ch] = 1;
        if (s.traceCount <= 63) {
            char line[256];
            std::snprintf(line, sizeof line, "[sceDmaSend] ch=0x%x madr=0x%x qwc=0x%x tadr=0x%x chcr=0x%x\n", ch, madr,
                          qwc, addr, chcr);
            stubLogLine(line);
            if (!normalMode && (ch == io_reg::kDmaGif || ch == io_reg::kDmaVif1)) {
                if (const uint8_t* tag = gfx::guestRecord(rdram, addr, 16)) {
                    const uint32_t w0 = gfx::load32(tag), w1 = gfx::load32(tag + 4);
                    std::snprintf(line, sizeof line,
                                  "[sceDmaSend:head] ch=0x%x tagQwc=0x%x id=0x%x irq=0x%x addr=0x%x w2=0x%x w3=0x%x\n",
                                  ch, w0 & 0xFFFF, (w0 >> 28) & 7, w0 >> 31, w1 & 0x7FFFFFFF, gfx::load32(tag + 8),
                                  gfx::load32(tag + 12));
                    stubLogLine(line);
                }
            }
            ++s.traceCount;
        }
    }
    for (uint32_t index : completed) raiseDmacInterrupt(rdram, runtime, index);
    return 0;
}

int32_t dmaSyncChannel(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (!runtime) return -1;
    const uint32_t ch = dmaChannelAddress(rdram, argU32(ctx, reg::a0));
    if (ch == 0) return -1;
    const uint32_t mode = argU32(ctx, reg::a1);
    PS2Memory& memory = runtime->memory;
    const bool workerChannel = ch == io_reg::kDmaVif1 || ch == io_reg::kDmaGif;
    // A wait returns only when the VIF worker has finished what it was handed.
    if (mode == 0 && workerChannel) memory.waitForVifIdle();
    bool marked = false;
    {
        DmaLibraryState& s = state();
        std::lock_guard lock(s.sendMutex);
        if (auto it = s.pendingSends.find(ch); it != s.pendingSends.end() && it->second != 0) {
            marked = true;
            if (mode == 0 || --it->second == 0) s.pendingSends.erase(it);
        }
    }
    const bool workerBusy = workerChannel && memory.vifPending.load(std::memory_order_acquire) != 0;
    const bool busy = (memory.peekIoRegister(ch) & dma_chcr::kStr) != 0 || marked || workerBusy;
    memory.readIoRegister(ch);
    return mode != 0 && busy ? 1 : 0;
}

}  // namespace

void DmaAddr(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU32(ctx, argU32(ctx, reg::a0)); }

void sceDmaGetChan(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU32(ctx, dmaChannelAddress(rdram, argU32(ctx, reg::a0)));
}

void sceDmaReset(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime) {
        for (uint32_t r : {kDCtrl, kDPcr, kDSqwc, kDRbor, kDRbsr, kDStadr}) runtime->memory.writeIoRegister(r, 0);
        runtime->memory.writeIoRegister(kDCtrl, 1);
    }
    DmaLibraryState& s = state();
    std::lock_guard lock(s.envMutex);
    std::memset(s.savedEnv, 0, kEnvSize);
    setReturnS32(ctx, 0);
}

void sceDmaPutEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t env[kEnvSize];
    if (!runtime || !gfx::readRecord(rdram, argU32(ctx, reg::a0), env, kEnvSize)) {
        setReturnS32(ctx, -1);
        return;
    }
    const int32_t error = env[0] > 9 ? -1 : env[1] > 9 ? -2 : env[2] > 9 ? -3 : env[3] > 6 ? -4 : 0;
    if (error != 0) {
        setReturnS32(ctx, error);
        return;
    }
    PS2Memory& memory = runtime->memory;
    uint32_t dctrl = memory.readIoRegister(kDCtrl) & ~0xFCu;
    dctrl |= stallSourceCode(env[0]) << 4 | stallDrainCode(env[1]) << 6 | mfifoDrainCode(env[2]) << 2;
    if (env[3] != 0) dctrl = (dctrl & ~0x302u) | (uint32_t(env[3] - 1) << 8) | 2;
    else dctrl &= ~2u;
    memory.writeIoRegister(kDCtrl, dctrl);
    memory.writeIoRegister(kDPcr, gfx::load32(env + 4));
    memory.writeIoRegister(kDSqwc, gfx::load32(env + 8));
    memory.writeIoRegister(kDRbor, gfx::load32(env + 12));
    memory.writeIoRegister(kDRbsr, gfx::load32(env + 16));
    DmaLibraryState& s = state();
    std::lock_guard lock(s.envMutex);
    std::memcpy(s.savedEnv, env, kEnvSize);
    setReturnS32(ctx, 0);
}

void sceDmaGetEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    DmaLibraryState& s = state();
    {
        std::lock_guard lock(s.envMutex);
        gfx::writeRecord(rdram, argU32(ctx, reg::a0), s.savedEnv, kEnvSize);
    }
    setReturnU32(ctx, argU32(ctx, reg::a0));
}

void sceDmaPutStallAddr(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (!runtime) {
        setReturnU32(ctx, 0);
        return;
    }
    const uint32_t previous = runtime->memory.readIoRegister(kDStadr);
    if (argU32(ctx, reg::a0) != 0xFFFFFFFFu) runtime->memory.writeIoRegister(kDStadr, argU32(ctx, reg::a0));
    setReturnU32(ctx, previous);
}

void sceDmaSend(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, dmaSendCommon(rdram, ctx, runtime, false, false));
}
void sceDmaSendM(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceDmaSend(rdram, ctx, runtime); }
void sceDmaSendN(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, dmaSendCommon(rdram, ctx, runtime, true, false));
}
void sceDmaSendI(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, dmaSendCommon(rdram, ctx, runtime, false, interleaveSwitch()));
}
void sceDmaSync(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, dmaSyncChannel(rdram, ctx, runtime));
}
void sceDmaSyncN(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceDmaSync(rdram, ctx, runtime); }

}  // namespace ps2_stubs
