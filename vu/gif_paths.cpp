// The GIF paths: every packet for the GS passes submitGifPacket, which keeps the game thread off
// GIF state while the VIF worker has work, copies PATH1 packets for the VU1 comparison, holds
// PATH3 back while VIF1 masks it, and feeds the packet collector (or the direct sink). Also the
// two fast paths of a GIF channel start, which hand an image upload or a PACKED-only payload
// straight to the GS.
#include <cstring>
#include <exception>

#include "gs/gs_state.h"
#include "runtime/dma_chain.h"
#include "runtime/io_registers.h"
#include "runtime/ps2_memory.h"
#include "vu/dma_area.h"
#include "vu/gif_packet_collector.h"
#include "vu/vif_dma.h"

thread_local constinit std::vector<std::vector<uint8_t>>* path1Capture = nullptr;

namespace {
void deliver(PS2Memory& m, uint8_t path, const uint8_t* data, uint32_t size, uint8_t flag) {
    if (m.gifCollectorLink) m.gifCollectorLink->add(path, data, size, flag);
    else if (m.gifSink) m.gifSink(data, size);
}
}  // namespace

void submitGifPacket(PS2Memory& m, uint8_t path, const uint8_t* data, uint32_t size,
                     uint8_t flush, uint8_t flag) {
    m.waitForVifIdle();
    if (!data || size < 16) return;
    if (path == 1 && path1Capture) path1Capture->emplace_back(data, data + size);
    if (path == 3) {
        if (m.path3Masked) {
            m.path3Packets.emplace_back(data, data + size);
            return;
        }
        flushPath3Packets(m, false);
    }
    deliver(m, path, data, size, flag);
    if (flush && m.gifCollectorLink) m.gifCollectorLink->flush();
}

void flushPath3Packets(PS2Memory& m, bool flushCollector) {
    if (m.path3Masked || m.path3Packets.empty()) return;
    std::vector<std::vector<uint8_t>> held;
    held.swap(m.path3Packets);
    for (const std::vector<uint8_t>& p : held)
        if (p.size() >= 16) deliver(m, 3, p.data(), static_cast<uint32_t>(p.size()), 0);
    if (flushCollector && m.gifCollectorLink) m.gifCollectorLink->flush();
}

void sendPath3Packet(PS2Memory& m, const uint8_t* data, uint32_t size) {
    if (m.gifCollectorLink) {
        submitGifPacket(m, 3, data, size, 1, 0);
    } else if (data && size >= 16 && m.gifSink) {
        m.gifSink(data, size);
    }
}

void sendGuestQwordsOnPath3(PS2Memory& m, uint32_t physical, uint32_t qwc) {
    if ((qwc & 0xFFFFu) == 0 || !m.rdram) return;
    dma_detail::walkArea(dma_detail::Area{m.rdram, kRdramSize}, physical,
                         dma_detail::transferBytes(qwc), [&](const uint8_t* p, uint32_t, uint32_t n) {
                             if (n < 16) return false;
                             m.gifActivity = 1;
                             m.gifCopyCount.fetch_add(1);
                             submitGifPacket(m, 3, p, n, 1, 0);
                             return true;
                         });
}

namespace {

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// What both fast paths need before they look at the chain; false leaves everything as it was.
bool fastPathReady(PS2Memory& m, uint32_t chcr) {
    m.waitForVifIdle();
    if (!m.rdram || !m.gsLocalMemory || m.path3Masked) return false;
    // Earlier PATH3 work still waiting (held packets, a GIF start left pending) would reach the
    // GS before this chain on the normal path: the fast path must not overtake it.
    if (!m.path3Packets.empty() || !m.pendingGif.empty()) return false;
    if ((chcr & 0x10Cu) != 0x104u) return false;  // STR set, MOD chain
    if (m.gifCollectorLink && m.gifCollectorLink->pendingPackets() != 0) return false;
    if ((chcr & 0xB0u) != 0) return false;  // ASP 0, TIE clear
    const auto dctrl = m.ioRegisters.find(io_reg::kDCtrl);
    return dctrl == m.ioRegisters.end() || (dctrl->second & io_reg::kDCtrlDmae) != 0;
}

// The channel's end as a fast path leaves it: TADR, the call stack cleared, CHCR with the last
// tag's upper half and STR, ASP, TIE and bit 3 cleared, QWC 0, D_STAT bit 2, the completion.
void completeFastPath(PS2Memory& m, uint32_t tadr, uint32_t chcr, uint32_t tagHigh) {
    m.dmaStartCount.fetch_add(1);
    m.gifActivity = 1;
    m.gifCopyCount.fetch_add(1);
    m.ioRegisterSlot(io_reg::kDmaGif + io_reg::kTadr) = tadr;
    m.ioRegisterSlot(io_reg::kDmaGif + io_reg::kAsr0) = 0;
    m.ioRegisterSlot(io_reg::kDmaGif + io_reg::kAsr1) = 0;
    m.ioRegisterSlot(io_reg::kDmaGif + io_reg::kChcr) = (tagHigh << 16) | (chcr & 0xFE47u);
    m.ioRegisterSlot(io_reg::kDmaGif + io_reg::kQwc) = 0;
    setDmaStatusBit(m, dma_channel::kGif);
    postDmaCompletion(m, dma_channel::kGif);
}

}  // namespace

bool readDmaTag(PS2Memory& m, uint32_t address, DmaTagFields& out) {
    const uint8_t* p = nullptr;
    if (!guestRangePointer(m, address, 16, p)) return false;
    const uint64_t lo = load64(p);
    out.qwc = static_cast<uint16_t>(lo & 0xFFFFu);
    out.id = static_cast<uint8_t>((lo >> 28) & 7u);
    out.irq = static_cast<uint8_t>((lo >> 31) & 1u);
    out.addr = static_cast<uint32_t>(lo >> 32) & 0x7FFFFFFFu;
    out.tagHigh = static_cast<uint32_t>(lo >> 16) & 0xFFFFu;
    return true;
}

bool guestRangePointer(PS2Memory& m, uint32_t address, uint32_t size, const uint8_t*& out) {
    uint32_t offset = 0;
    dma_detail::Area area;
    try {
        area = dma_detail::areaOf(m, address, offset);
    } catch (const std::exception&) {
        return false;  // a TLB miss: out of shape, not an error
    }
    if (!area.base || offset >= area.size || uint64_t{offset} + size > area.size) return false;
    out = area.base + offset;
    return true;
}

bool parseImageTransferSetup(const uint8_t* block, uint64_t values[4]) {
    constexpr uint32_t kBlock = 80;
    auto value = [block](uint32_t at) {
        PS2Memory::throwOutOfBounds(at, 8, kBlock, "native gif setup value", at);
        return load64(block + at);
    };
    auto registerNumber = [block](uint32_t at) {
        PS2Memory::throwOutOfBounds(at, 8, kBlock, "native gif setup register", at);
        return load64(block + at) & 0xFFu;
    };
    // GIF tag: NLOOP 4, FLG PACKED, NREG 1, the one descriptor A+D.
    if ((value(0) & 0x0C00000000007FFFull) != 4 || (value(0) >> 60) != 1 || (registerNumber(8) & 0xF) != 0xE)
        return false;
    static constexpr uint8_t kRegisters[4] = {0x50, 0x51, 0x52, 0x53};  // BITBLTBUF ... TRXDIR
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t at = 16 + 16 * i;
        if (registerNumber(at + 8) != kRegisters[i]) return false;
        values[i] = value(at);
    }
    const bool sized = (values[2] & 0xFFFu) != 0 && ((values[2] >> 32) & 0xFFFu) != 0;
    return sized && (values[3] & 3u) == 0;
}

bool tryGifDmaImageFastPath(PS2Memory& m, GsState& gs, uint32_t tadr, uint32_t chcr) {
    if (!fastPathReady(m, chcr)) return false;
    DmaTagFields setupTag;
    if (!readDmaTag(m, tadr, setupTag) || setupTag.qwc != 5 || setupTag.id != dma_tag::kCnt || setupTag.irq)
        return false;
    const uint8_t* setup = nullptr;
    uint64_t values[4];
    if (!guestRangePointer(m, tadr + 16, 80, setup) || !parseImageTransferSetup(setup, values)) return false;

    DmaTagFields imageTag;
    if (!readDmaTag(m, tadr + 96, imageTag) || imageTag.qwc != 1 || imageTag.id != dma_tag::kCnt || imageTag.irq)
        return false;
    const uint8_t* gifTag = nullptr;
    if (!guestRangePointer(m, tadr + 112, 16, gifTag)) return false;
    const uint64_t image = load64(gifTag);
    const uint32_t nloop = static_cast<uint32_t>(image & 0x7FFFu);
    if (((image >> 58) & 3u) != 2 || nloop == 0) return false;

    DmaTagFields t;
    if (!readDmaTag(m, tadr + 128, t) || t.qwc != nloop || t.irq) return false;
    uint32_t dataAddress = 0, nextTadr = 0, tagHigh = 0;
    if (t.id == dma_tag::kRef || t.id == dma_tag::kRefs) {
        DmaTagFields u;
        if (!readDmaTag(m, tadr + 144, u) || u.qwc != 0 || u.irq) return false;
        if (u.id != dma_tag::kRefe && u.id != dma_tag::kEnd) return false;
        dataAddress = t.addr;
        nextTadr = u.id == dma_tag::kRefe ? tadr + 160 : tadr + 144;
        tagHigh = u.tagHigh;
    } else if (t.id == dma_tag::kEnd) {
        dataAddress = tadr + 144;
        nextTadr = tadr + 128;
        tagHigh = t.tagHigh;
    } else {
        return false;
    }
    const uint32_t bytes = nloop * 16;  // at most 0x7FFF0
    const uint8_t* data = nullptr;
    if (!guestRangePointer(m, dataAddress, bytes, data)) return false;

    gs.uploadImage(values[0], values[1], values[2], values[3], data, bytes);
    completeFastPath(m, nextTadr, chcr, tagHigh);
    return true;
}

bool tryGifDmaPackedFastPath(PS2Memory& m, GsState& gs, uint32_t tadr, uint32_t chcr) {
    if (!fastPathReady(m, chcr)) return false;
    DmaTagFields end;
    if (!readDmaTag(m, tadr, end) || end.id != dma_tag::kEnd || end.irq || end.qwc == 0) return false;
    const uint32_t bytes = uint32_t{end.qwc} * 16;  // at most 1 MiB
    const uint8_t* payload = nullptr;
    if (!guestRangePointer(m, tadr + 16, bytes, payload)) return false;
    if (!gs.processPackedOnlyPacket(payload, bytes)) return false;
    completeFastPath(m, tadr, chcr, end.tagHigh);
    return true;
}
