// The GIF paths: every packet for the GS passes submitGifPacket, which keeps the game thread off
// GIF state while the VIF worker has work, copies PATH1 packets for the VU1 comparison, holds
// PATH3 back while VIF1 masks it, and feeds the packet collector (or the direct sink).
#include <cstring>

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

// The chain shapes these serve need the GS's direct image upload and PACKED-only entry; until
// the GS offers them every chain takes the general path (the caller starts the channel).
bool tryGifDmaImageFastPath(PS2Memory&, GsState&, uint32_t, uint32_t) { return false; }
bool tryGifDmaPackedFastPath(PS2Memory&, GsState&, uint32_t, uint32_t) { return false; }
