// The graphics-library helpers shared by the DMA, GS, packet, IPU and font handlers.
#include <algorithm>

#include "runtime/io_registers.h"
#include "runtime/ps2_memory.h"
#include "stubs/gfx_detail.h"
#include "vu/vif_dma.h"

namespace ps2_stubs::gfx {

// Gives the graphics handlers their common ground: fetching arguments, holding one shared set of
// video settings, loading the display registers and feeding the GIF. Guest addresses on the stack
// go through guestRecord, so a word without a pointer reads as 0. The settings live in
// videoSettings; writeGParam copies them to the scratchpad, and readGParam reads from there, so it
// sees what the guest has stored since.
uint32_t stackWord(uint8_t* rdram, const R5900Context* ctx, uint32_t offset) {
    const uint8_t* p = guestRecord(rdram, argU32(ctx, reg::sp) + offset, 4);
    return p ? load32(p) : 0;
}

// The fifth and sixth arguments: t0 and t1, or, when both are 0, the two stack words above the
// register save area when either of them is not 0.
ArgPair readExtraArgPair(uint8_t* rdram, const R5900Context* ctx) {
    ArgPair pair{argU32(ctx, reg::t0), argU32(ctx, reg::t1)};
    if (pair.first == 0 && pair.second == 0) {
        const uint32_t x = stackWord(rdram, ctx, 16), y = stackWord(rdram, ctx, 20);
        if (x != 0 || y != 0) pair = {x, y};
    }
    return pair;
}

VideoSettings& videoSettings() {
    static VideoSettings settings;
    return settings;
}

bool writeGParam() {
    uint8_t* scratchpad = guestScratchpad();
    if (!scratchpad) return false;
    const VideoSettings& v = videoSettings();
    const uint8_t bytes[4] = {v.interlace, v.mode, v.field, v.constant};
    std::memcpy(scratchpad + (kGParamAddress - kGuestScratchpadBase), bytes, 4);
    return true;
}

// On false both outputs keep the caller's values. Bytes 1 and 3, mode and constant, are not handed
// back.
bool readGParam(uint8_t& interlace, uint8_t& field) {
    const uint8_t* scratchpad = guestScratchpad();
    if (!scratchpad) return false;
    const uint8_t* p = scratchpad + (kGParamAddress - kGuestScratchpadBase);
    interlace = p[0];
    field = p[2];
    return true;
}

void putDisplayEnvironment(PS2Memory& memory, const uint8_t* record) {
    GsPrivilegedBlock* regs = memory.gsPrivilegedRegisters();
    // The window loop reads these on its own thread.
    storeGsRegister(regs->pmode, load64(record));
    storeGsRegister(regs->smode2, load64(record + 8));
    storeGsRegister(regs->dispfb1, load64(record + 16));
    // The record holds one DISPFB and one DISPLAY word; both display circuits get the same one.
    storeGsRegister(regs->dispfb2, load64(record + 16));
    storeGsRegister(regs->display1, load64(record + 24));
    storeGsRegister(regs->display2, load64(record + 24));
    storeGsRegister(regs->bgcolor, load64(record + 32));
}

void sendGifNormal(PS2Memory& memory, uint32_t address, uint32_t qwc) {
    constexpr uint32_t kMaxQwc = 0xFFFF;
    while (qwc != 0) {
        const uint32_t n = std::min(qwc, kMaxQwc);
        memory.writeIoRegister(io_reg::kDmaGif + io_reg::kMadr, address);
        memory.writeIoRegister(io_reg::kDmaGif + io_reg::kQwc, n);
        // CHCR goes last because its start bit sets off the transfer, which needs MADR and QWC in
        // place. For 0x10000 quadwords the loop sends 0xFFFF, moves address on by 0xFFFF0 and
        // sends 1.
        memory.writeIoRegister(io_reg::kDmaGif + io_reg::kChcr, 0x101);
        runPendingDmaTransfers(memory);
        address += n * 16;
        qwc -= n;
    }
    memory.waitForVifIdle();
}

void appendImageChunks(std::vector<uint8_t>& packet, const uint8_t* data, uint32_t qwc) {
    // The body runs at least once, so qwc 0 still gives one empty tag with EOP. 0x8000 quadwords
    // give a tag of 0x7FFF without EOP, then one of 1 with it.
    do {
        const uint32_t n = std::min(qwc, kMaxNloop);
        const uint64_t tag = n | 0x0800000000000000ull | (qwc == n ? 0x8000ull : 0);
        const size_t at = packet.size();
        packet.resize(at + 16 + size_t(n) * 16, 0);
        store64(packet.data() + at, tag);
        if (n != 0) std::memcpy(packet.data() + at + 16, data, size_t(n) * 16);
        data += size_t(n) * 16;
        qwc -= n;
    } while (qwc != 0);
}

}  // namespace ps2_stubs::gfx
