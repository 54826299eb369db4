// DMA transfers of the VIF0, VIF1, GIF and scratchpad channels as guest memory starts them:
// the pending lists, gathering guest quadwords, running the transfers and marking channels done.
#include "vu/vif_dma.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "runtime/io_registers.h"
#include "runtime/ps2_memory.h"
#include "vu/gif_packet_collector.h"

namespace {

bool shadowFixInterleaveEnabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("GVR_SHADOWFIX");
        return !(v && std::strcmp(v, "0") == 0);
    }();
    return enabled;
}

uint32_t channelBase(uint32_t channel) {
    switch (channel) {
        case dma_channel::kVif0: return io_reg::kDmaVif0;
        case dma_channel::kVif1: return io_reg::kDmaVif1;
        case dma_channel::kGif: return io_reg::kDmaGif;
        case dma_channel::kSprFrom: return io_reg::kDmaSprFrom;
        case dma_channel::kSprTo: return io_reg::kDmaSprTo;
        default: return 0;
    }
}

// Copies count quadwords between RAM at ram (a physical offset whose whole range was checked)
// and the scratchpad at sadr, which wraps at 16 KB.
void copyScratchpadBlock(PS2Memory& m, bool toRam, uint64_t ram, uint32_t& sadr, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* r = m.rdram + ram + uint64_t{i} * 16;
        uint8_t* s = m.scratchpad + (sadr & (kScratchpadSize - 16));
        if (toRam) std::memcpy(r, s, 16);
        else std::memcpy(s, r, 16);
        sadr = (sadr + 16) & (kScratchpadSize - 1);
    }
}

}  // namespace

bool applyShadowFix(PS2Memory& m, uint32_t base, uint32_t chcr) {
    if (base != io_reg::kDmaSprFrom && base != io_reg::kDmaSprTo) return false;
    const uint32_t mode = (chcr & dma_chcr::kModMask) >> dma_chcr::kModShift;
    if (mode == 1 || mode == 3) return false;
    if (mode == 2 && !shadowFixInterleaveEnabled()) return false;

    const uint32_t madr = m.peekIoRegister(base + io_reg::kMadr) & 0x7FFFFFF0u;
    const uint32_t qwc = m.peekIoRegister(base + io_reg::kQwc) & 0xFFFFu;
    uint32_t sadr = m.peekIoRegister(base + io_reg::kSadr) & 0x3FF0u;
    if (isScratchpadAddress(madr)) return false;  // the RAM side must be RAM
    uint32_t ram = 0;
    try {
        ram = m.translateAddress(madr);
    } catch (const std::runtime_error&) {
        return false;
    }
    uint32_t block = qwc;
    uint32_t skip = 0;
    if (mode == 2) {
        const uint32_t sqwc = m.peekIoRegister(io_reg::kDSqwc);
        skip = sqwc & 0xFFu;
        block = (sqwc >> 16) & 0xFFu;
        if (block == 0) block = qwc;
    }
    // RAM quadwords the transfer spans, skips included, in 64 bits.
    uint64_t span = qwc;
    if (mode == 2 && qwc != 0) {
        const uint64_t blocks = (qwc + block - 1) / block;
        span = uint64_t{qwc} + (blocks - 1) * skip;
    }
    if (uint64_t{ram} + span * 16 > kRdramSize) return false;

    const bool toRam = base == io_reg::kDmaSprFrom;
    if (toRam && qwc != 0) m.markCodeModified(madr, static_cast<uint32_t>(span * 16));
    uint64_t offset = ram;
    uint32_t moved = 0;
    uint64_t advance = 0;
    while (moved < qwc) {
        const uint32_t n = std::min(block, qwc - moved);
        copyScratchpadBlock(m, toRam, offset, sadr, n);
        offset += uint64_t{n} * 16;
        advance += uint64_t{n} * 16;
        moved += n;
        if (mode == 2 && moved < qwc) {
            offset += uint64_t{skip} * 16;
            advance += uint64_t{skip} * 16;
        }
    }
    m.ioRegisterSlot(base + io_reg::kMadr) = static_cast<uint32_t>(madr + advance) & 0x7FFFFFF0u;
    m.ioRegisterSlot(base + io_reg::kQwc) = 0;
    m.ioRegisterSlot(base + io_reg::kSadr) = sadr & 0x3FF0u;
    setDmaChannelDone(m, toRam ? dma_channel::kSprFrom : dma_channel::kSprTo);
    return true;
}

void queueDmaTransfer(PS2Memory& m, uint32_t base, uint32_t madr, uint32_t qwc) {
    std::vector<PendingDmaTransfer>* list = base == io_reg::kDmaVif0   ? &m.pendingVif0
                                            : base == io_reg::kDmaVif1 ? &m.pendingVif1
                                            : base == io_reg::kDmaGif  ? &m.pendingGif
                                                                       : nullptr;
    if (!list) return;
    PendingDmaTransfer record;
    record.scratchpad = isScratchpadAddress(madr) ? 1 : 0;
    record.madr = madr;
    record.qwc = qwc;
    list->push_back(std::move(record));
}

void appendDmaTagPayload(PS2Memory& m, std::vector<uint8_t>& buffer, uint32_t tagAddress) {
    const bool spr = isScratchpadAddress(tagAddress);
    uint32_t p = 0;
    try {
        p = m.translateAddress(tagAddress);
    } catch (const std::runtime_error&) {
        return;
    }
    const uint64_t limit = spr ? kScratchpadSize : kRdramSize;
    if (uint64_t{p} + 16 > limit) return;
    const uint8_t* tag = (spr ? m.scratchpad : m.rdram) + p;
    buffer.insert(buffer.end(), tag + 8, tag + 16);
}

void appendGuestQwords(PS2Memory& m, std::vector<uint8_t>& buffer, uint32_t address,
                       uint32_t qwc) {
    const bool spr = isScratchpadAddress(address);
    const uint32_t limit = spr ? kScratchpadSize : kRdramSize;
    const uint8_t* store = spr ? m.scratchpad : m.rdram;
    uint32_t offset = m.translateAddress(address);  // a TLB miss propagates
    if (offset >= limit) offset = 0;
    uint64_t remaining = uint64_t{qwc} * 16;
    buffer.reserve(buffer.size() + remaining);
    while (remaining != 0) {
        const uint64_t chunk = std::min<uint64_t>(remaining, limit - offset);
        buffer.insert(buffer.end(), store + offset, store + offset + chunk);
        remaining -= chunk;
        offset = 0;  // the store repeats from its start
    }
}

void flushPath3Packets(PS2Memory& m, bool flushCollector) {
    if (m.path3Masked) return;
    for (const std::vector<uint8_t>& packet : m.path3Packets) {
        if (packet.size() < 16) continue;
        if (m.gifCollectorLink)
            m.gifCollectorLink->addPacket(3, packet.data(), static_cast<uint32_t>(packet.size()));
    }
    m.path3Packets.clear();
    if (flushCollector && m.gifCollectorLink) m.gifCollectorLink->flush();
}

// GIF data from DMA: PATH3 packets, held back while VIF1 masks PATH3.
void sendGifDmaData(PS2Memory& m, std::vector<uint8_t> bytes) {
    m.path3Packets.push_back(std::move(bytes));
    flushPath3Packets(m, true);
}

void runPendingDmaTransfers(PS2Memory& m) {
    std::vector<PendingDmaTransfer> gif, vif0, vif1;
    gif.swap(m.pendingGif);
    vif0.swap(m.pendingVif0);
    vif1.swap(m.pendingVif1);

    auto bytesOf = [&m](PendingDmaTransfer& record, std::vector<uint8_t>& out) {
        if (!record.bytes.empty()) {
            out = std::move(record.bytes);
            return true;
        }
        try {
            appendGuestQwords(m, out, record.madr, record.qwc);
        } catch (const std::runtime_error&) {
            return false;  // MADR does not translate: the record is skipped
        }
        return true;
    };

    for (PendingDmaTransfer& record : gif) {
        std::vector<uint8_t> bytes;
        if (!bytesOf(record, bytes)) continue;
        const uint32_t fqc = static_cast<uint32_t>(std::min<size_t>(bytes.size() / 16, 16));
        uint32_t& stat = m.ioRegisterSlot(io_reg::kGifStat);
        stat = (stat & ~io_reg::kGifStatFqcMask) | (fqc << 24);
        m.gifCopyCount.fetch_add(1);
        if (vifWorkerEnabled()) {
            queueToVifWorker(m, VifWorkItem{VifWorkItem::Kind::GifData, std::move(bytes)});
        } else {
            sendGifDmaData(m, std::move(bytes));
        }
    }
    for (PendingDmaTransfer& record : vif0) {
        std::vector<uint8_t> bytes;
        if (bytesOf(record, bytes)) vif0ProcessCommands(m, bytes.data(), bytes.size());
    }
    for (PendingDmaTransfer& record : vif1) {
        std::vector<uint8_t> bytes;
        if (!bytesOf(record, bytes)) continue;
        if (vifWorkerEnabled()) {
            queueToVifWorker(m, VifWorkItem{VifWorkItem::Kind::Vif1Data, std::move(bytes)});
        } else {
            vif1ProcessCommands(m, bytes.data(), bytes.size());
        }
    }
    if (!gif.empty()) setDmaChannelDone(m, dma_channel::kGif);
    if (!vif0.empty()) setDmaChannelDone(m, dma_channel::kVif0);
    if (!vif1.empty()) setDmaChannelDone(m, dma_channel::kVif1);
}

void postDmaCompletion(PS2Memory& m, uint32_t channel) {
    std::lock_guard lock(m.completedMutex);
    m.completedDmaChannels.push_back(channel);
}

void setDmaChannelDone(PS2Memory& m, uint32_t channel) {
    uint32_t& stat = m.ioRegisterSlot(io_reg::kDStat);
    stat |= 1u << channel;
    const uint32_t pending = stat & io_reg::kDStatStatusMask & (stat >> io_reg::kDStatMaskShift);
    stat = pending ? (stat | io_reg::kDStatIrq) : (stat & ~io_reg::kDStatIrq);
    if (const uint32_t base = channelBase(channel)) {
        m.ioRegisterSlot(base + io_reg::kChcr) &= ~dma_chcr::kStr;
        m.ioRegisterSlot(base + io_reg::kQwc) = 0;
    }
    postDmaCompletion(m, channel);
}

bool tryGifDmaImageFastPath(PS2Memory&, GsState&, uint32_t, uint32_t) {
    return false;  // no fast path yet: the general path moves every GIF chain
}

bool tryGifDmaPackedFastPath(PS2Memory&, GsState&, uint32_t, uint32_t) { return false; }
