// DMA channel starts: the D_CTRL gate, the scratchpad channels, normal transfers and the chain
// walk of the VIF0, VIF1 and GIF channels, and the "[dma]" tag dump.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "runtime/dma_chain.h"
#include "runtime/io_registers.h"
#include "runtime/ps2_memory.h"

namespace {

// The dump settings, fixed the first time a chain tag is examined.
struct DmaDump {
    long limit = 0;
    double delaySeconds = 0.0;
    std::chrono::steady_clock::time_point start;
    long printed = 0;
};

DmaDump& dmaDump() {
    static DmaDump dump = [] {
        DmaDump d;
        if (const char* v = std::getenv("GVR_DMADUMP")) d.limit = std::atol(v);
        if (const char* v = std::getenv("GVR_GIFDUMP_DA")) d.delaySeconds = std::atof(v);
        d.start = std::chrono::steady_clock::now();
        return d;
    }();
    return dump;
}

void dumpTag(uint32_t base, uint32_t n, uint32_t chcr, uint32_t tagAddress, uint32_t id,
             uint32_t qwc, uint32_t addr, uint32_t irq, uint64_t hi) {
    DmaDump& d = dmaDump();
    if (d.printed >= d.limit) return;
    if (id == dma_tag::kNext && qwc == 0 && n != kMaxChainTags) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - d.start).count();
    if (elapsed < d.delaySeconds) return;
    ++d.printed;
    std::printf("[dma] ch=%x n=%d chcr=%x tag@%x id=%u qwc=%u addr=%x irq=%d hi=%016llx\n", base,
                static_cast<int>(n), chcr, tagAddress, id, qwc, addr, static_cast<int>(irq),
                static_cast<unsigned long long>(hi));
}

std::vector<DmaTransfer>* pendingListFor(PS2Memory& m, uint32_t base) {
    switch (base) {
        case io_reg::kDmaVif0: return &m.pendingVif0;
        case io_reg::kDmaVif1: return &m.pendingVif1;
        case io_reg::kDmaGif: return &m.pendingGif;
        default: return nullptr;
    }
}

}  // namespace

void PS2Memory::startDma(uint32_t chcrAddress, uint32_t value) {
    auto dctrl = ioRegisters.find(io_reg::kDCtrl);
    if (dctrl != ioRegisters.end() && (dctrl->second & io_reg::kDCtrlDmae) == 0) return;
    const uint32_t base = chcrAddress & 0xFFFFFF00u;
    const uint32_t madr = ioRegisterEntry(base + io_reg::kMadr);
    // QWC is a 16-bit register on the console: a larger stored value cannot ask for more.
    const uint32_t qwc = ioRegisterEntry(base + io_reg::kQwc) & 0xFFFFu;
    dmaStartCount.fetch_add(1);
    if (applyShadowFix(*this, base, value)) return;
    const int channel = dmaChannelOfChcr(base);
    if (channel == static_cast<int>(dma_channel::kSprFrom) ||
        channel == static_cast<int>(dma_channel::kSprTo))
        return;  // a scratchpad start that was not performed keeps STR set
    std::vector<DmaTransfer>* list = pendingListFor(*this, base);
    if (list && base != io_reg::kDmaVif0 && !gsLocalMemory) list = nullptr;
    const size_t before = list ? list->size() : 0;
    if (list) {
        const uint32_t mode = (value & dma_chcr::kModMask) >> dma_chcr::kModShift;
        if (mode == 1) walkDmaChain(base, value);
        else if (qwc != 0) queueDmaTransfer(*this, base, madr, qwc);
    }
    if (!list || list->size() == before) {
        // Nothing to transfer (QWC 0, a chain without data, a channel this system does not
        // move): the channel still finishes, so a guest waiting for it is not left hanging.
        if (channel >= 0) completeDmaChannel(*this, static_cast<uint32_t>(channel));
        if (!list) return;
    }
    if (base == io_reg::kDmaGif && !gifCollectorLink && !gifSink) return;  // left pending until wired
    runPendingDmaTransfers(*this);
}

void PS2Memory::walkDmaChain(uint32_t base, uint32_t value) {
    // Everything stays local until the walk has finished: a TLB miss in the data leaves the
    // channel registers as they were and drops what was gathered.
    uint32_t tadr = ioRegisterEntry(base + io_reg::kTadr);
    uint32_t asr0 = ioRegisterEntry(base + io_reg::kAsr0);
    uint32_t asr1 = ioRegisterEntry(base + io_reg::kAsr1);
    uint32_t asp = (value & dma_chcr::kAspMask) >> dma_chcr::kAspShift;
    const bool tte = (base & 0xFFFFEF00u) == 0x10008000u && (value & dma_chcr::kTte);
    uint32_t tag = value >> dma_chcr::kTagShift;
    std::vector<uint8_t> buffer;

    for (uint32_t n = 1;; ++n) {
        const uint32_t t = tadr;
        const bool spr = (t & 0xFFFFC000u) == 0x70000000u || (t & 0xFFFFC000u) == 0xF0000000u;
        uint32_t p = 0;
        try {
            p = translateAddress(t);
        } catch (const std::runtime_error&) {
            break;  // an unmapped tag address ends the chain quietly
        }
        const uint64_t storeSize = spr ? kScratchpadSize : kRdramSize;
        if (static_cast<uint64_t>(p) + 16 > storeSize) break;
        const uint8_t* tagBytes = (spr ? scratchpad : rdram) + p;
        uint64_t lo = 0, hi = 0;
        std::memcpy(&lo, tagBytes, 8);
        std::memcpy(&hi, tagBytes + 8, 8);
        const uint32_t qwc = static_cast<uint32_t>(lo & 0xFFFFu);
        const uint32_t id = static_cast<uint32_t>(lo >> 28) & 7u;
        const bool irq = (lo >> 31) & 1u;
        const uint32_t addr = static_cast<uint32_t>(lo >> 32) & 0x7FFFFFFFu;
        dumpTag(base, n, value, t, id, qwc, addr, irq, hi);

        const uint32_t after = t + 16 + qwc * 16;
        uint32_t dataAddress = t + 16;
        uint32_t next = t + 16;
        bool ends = false;
        switch (id) {
            case dma_tag::kRefe: dataAddress = addr; ends = true; break;
            case dma_tag::kCnt: next = after; break;
            case dma_tag::kNext: next = addr; break;
            case dma_tag::kRef:
            case dma_tag::kRefs: dataAddress = addr; break;
            case dma_tag::kCall:
                if (asp == 0) {
                    asr0 = after;
                    asp = 1;
                } else if (asp == 1) {
                    asr1 = after;
                    asp = 2;
                }
                next = addr;
                break;
            case dma_tag::kRet:
                if (asp == 2) {
                    next = asr1;
                    asp = 1;
                } else if (asp == 1) {
                    next = asr0;
                    asp = 0;
                } else {
                    ends = true;
                }
                break;
            default: next = t; ends = true; break;  // END
        }
        if (tte) appendDmaTagPayload(*this, buffer, t);
        if (qwc != 0) appendGuestQwords(*this, buffer, dataAddress, qwc);
        tag = static_cast<uint32_t>(lo >> 16) & 0xFFFFu;

        if (id == dma_tag::kRefe) tadr = t + 16;  // refe leaves TADR after itself
        if (ends) break;
        tadr = next;
        // A tag's interrupt with TIE stops the chain after its data, TADR on the next tag, so
        // that a restart goes on from there.
        if (irq && (value & dma_chcr::kTie)) break;
        // A chain that loops or runs on forever ends after the tag cap or the byte cap.
        if (n >= kMaxChainTags || buffer.size() >= kMaxChainBytes) break;
    }

    ioRegisterEntry(base + io_reg::kTadr) = tadr;
    ioRegisterEntry(base + io_reg::kAsr0) = asr0;
    ioRegisterEntry(base + io_reg::kAsr1) = asr1;
    ioRegisterEntry(base + io_reg::kChcr) =
        (tag << dma_chcr::kTagShift) | (asp << dma_chcr::kAspShift) | (value & 0xFFCFu);
    if (!buffer.empty()) {
        DmaTransfer record;
        record.data = std::move(buffer);
        pendingListFor(*this, base)->push_back(std::move(record));
    }
}
