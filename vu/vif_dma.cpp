// DMA transfers of the VIF0, VIF1 and GIF channels: the pending records a channel start makes,
// gathering chain data, running the records (or handing VIF1 and GIF work to the VIF worker),
// and completing the channels.
#include "vu/vif_dma.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "runtime/copy_block.h"
#include "runtime/io_registers.h"
#include "runtime/ps2_memory.h"
#include "vu/dma_area.h"
#include "vu/gif_packet_collector.h"

using dma_detail::Area;
using dma_detail::areaOf;
using dma_detail::transferBytes;
using dma_detail::walkArea;

namespace {

// The array index is the channel number, and dmaChannelOfChcr searches the same table backwards. A
// channel of 10 or more yields 0, which completeDmaChannel takes as having no registers to update.
uint32_t chcrOfChannel(uint32_t channel) {
    static constexpr uint32_t kChcr[10] = {0x10008000, 0x10009000, 0x1000A000, 0x1000B000,
                                           0x1000B400, 0x1000C000, 0x1000C400, 0x1000C800,
                                           0x1000D000, 0x1000D400};
    return channel < 10 ? kChcr[channel] : 0;
}

// Runs the area walk of one record without data, handing each piece to run(pointer, offset,
// bytes, scratchpad); false when MADR does not translate.
template <class Run>
bool walkRecord(PS2Memory& m, uint32_t channel, const DmaTransfer& r, Run&& run) {
    uint32_t offset = 0;
    Area area;
    try {
        // A failed translation arrives as an exception. Turning it into false here drops only this
        // record, so the caller's loop goes on with the records after it.
        area = areaOf(m, r.madr, offset);
    } catch (const std::runtime_error&) {
        dma_detail::reportUntranslatableMadr(channel, r.madr);
        return false;
    }
    // The piece's offset counts from its own area's base, so the callback must know which area it
    // is: the same offset means different bytes in RAM and in the scratchpad.
    const bool spr = area.base == m.scratchpad;
    walkArea(area, offset, transferBytes(r.qwc),
             [&](const uint8_t* p, uint32_t off, uint32_t n) { return run(p, off, n, spr); });
    return true;
}

// Chain data counts by its collected bytes, rounded down to whole quadwords (40 bytes give 2); a
// normal transfer counts by the low 16 bits of qwc.
uint64_t recordQwords(const DmaTransfer& r) {
    return r.data.empty() ? (r.qwc & 0xFFFFu) : r.data.size() / 16;
}

// Collected chain data goes out on PATH3 as one packet, while a normal transfer makes one packet
// for each contiguous piece of its area walk.
void runGifRecords(PS2Memory& m, std::vector<DmaTransfer>& list) {
    for (DmaTransfer& r : list) {
        if (!r.data.empty()) {
            m.gifActivity = 1;
            m.gifCopyCount.fetch_add(1);
            submitGifPacket(m, 3, r.data.data(), static_cast<uint32_t>(r.data.size()), 0, 0);
            continue;
        }
        if ((r.qwc & 0xFFFFu) == 0) continue;
        walkRecord(m, dma_channel::kGif, r, [&](const uint8_t* p, uint32_t, uint32_t n, bool) {
            if (n < 16) return false;
            m.gifActivity = 1;
            m.gifCopyCount.fetch_add(1);
            submitGifPacket(m, 3, p, n, 0, 0);
            return true;
        });
    }
}

void runVifRecords(PS2Memory& m, std::vector<DmaTransfer>& list, bool one) {
    const uint32_t channel = one ? dma_channel::kVif1 : dma_channel::kVif0;
    for (DmaTransfer& r : list) {
        if (!r.data.empty()) {
            if (one) vif1ProcessCommands(m, r.data.data(), static_cast<uint32_t>(r.data.size()));
            else vif0ProcessCommands(m, r.data.data(), static_cast<uint32_t>(r.data.size()));
            continue;
        }
        if ((r.qwc & 0xFFFFu) == 0) continue;
        walkRecord(m, channel, r, [&](const uint8_t* p, uint32_t offset, uint32_t n, bool spr) {
            // vif0Write and vif1Write read from the RAM base plus an offset, so scratchpad bytes
            // have to go to the command processor by pointer instead.
            if (spr) {
                if (one) vif1ProcessCommands(m, p, n);
                else vif0ProcessCommands(m, p, n);
            } else if (one) {
                vif1Write(m, offset, n);
            } else {
                vif0Write(m, offset, n);
            }
            return true;
        });
    }
}

}  // namespace

void dma_detail::reportUntranslatableMadr(uint32_t channel, uint32_t madr) {
    static std::atomic<int> reported{0};
    // fetch_add returns the count before this call, so the first 20 reports print. All channels
    // share the one counter.
    if (reported.fetch_add(1) >= 20) return;
    std::printf("[gvr] DMA channel %u: MADR 0x%08x does not translate; transfer skipped\n", channel,
                madr);
    std::fflush(stdout);
}

// No table entry is 0, so address 0 also gives -1.
int dmaChannelOfChcr(uint32_t chcrAddress) {
    for (uint32_t c = 0; c < 10; ++c)
        if (chcrOfChannel(c) == chcrAddress) return static_cast<int>(c);
    return -1;
}

// Only records the transfer; nothing moves until runPendingDmaTransfers. A base other than the
// VIF0, VIF1 or GIF channel is ignored.
void queueDmaTransfer(PS2Memory& m, uint32_t base, uint32_t madr, uint32_t qwc) {
    std::vector<DmaTransfer>* list = base == io_reg::kDmaVif0   ? &m.pendingVif0
                                     : base == io_reg::kDmaVif1 ? &m.pendingVif1
                                     : base == io_reg::kDmaGif  ? &m.pendingGif
                                                                : nullptr;
    if (!list) return;
    DmaTransfer record;
    record.scratchpad = isScratchpadAddress(madr) ? 1 : 0;
    record.madr = madr;
    record.qwc = qwc & 0xFFFFu;  // the register has 16 bits
    list->push_back(std::move(record));
}

void appendDmaTagPayload(PS2Memory& m, std::vector<uint8_t>& buffer, uint32_t tagAddress) {
    uint32_t offset = 0;
    const Area area = areaOf(m, tagAddress, offset);
    // The sum is widened to 64 bits so that an offset near the top of the 32-bit range cannot wrap
    // and pass the check.
    if (!area.base || uint64_t{offset} + 16 > area.size) return;
    // Only the upper half of the 16-byte tag is copied, so the buffer grows by 8 bytes and may
    // stop being a multiple of 16.
    buffer.insert(buffer.end(), area.base + offset + 8, area.base + offset + 16);
}

void appendGuestQwords(PS2Memory& m, std::vector<uint8_t>& buffer, uint32_t address,
                       uint32_t qwc) {
    // Returning before the translation means that a zero count never throws, whatever the address.
    if ((qwc & 0xFFFFu) == 0) return;
    uint32_t offset = 0;
    const Area area = areaOf(m, address, offset);  // a TLB miss propagates to the start
    // No exact reserve here: a chain appends tag after tag, and the buffer must grow
    // geometrically, or a long chain of small tags copies it once per tag.
    walkArea(area, offset, transferBytes(qwc), [&](const uint8_t* p, uint32_t, uint32_t n) {
        appendBlock(buffer, p, n);
        return true;
    });
}

void runPendingDmaTransfers(PS2Memory& m) {
    // The flags are taken up front because the lists are swapped empty below, yet the flush and
    // completion steps still need to know which channels had work.
    const bool hadGif = !m.pendingGif.empty();
    const bool hadVif0 = !m.pendingVif0.empty();
    const bool hadVif1 = !m.pendingVif1.empty();

    // VIF0 records always run on the calling thread, so work already handed to the worker is
    // finished first.
    if (hadVif0) m.waitForVifIdle();

    if (hadGif) {
        uint64_t qwords = 0;
        for (const DmaTransfer& r : m.pendingGif) qwords += recordQwords(r);
        if (qwords != 0) {
            // The count field starts at bit 24 and is capped at 16: 5 quadwords store 0x05000000,
            // 40 store 0x10000000.
            uint32_t& stat = m.ioRegisterSlot(io_reg::kGifStat);
            stat = (stat & ~io_reg::kGifStatFqcMask) |
                   (static_cast<uint32_t>(std::min<uint64_t>(qwords, 16)) << 24);
        }
    }

    bool workerTook = false;
    if (hadGif) {
        std::vector<DmaTransfer> list;
        list.swap(m.pendingGif);
        if (queueToVifWorker(m, list, static_cast<uint8_t>(kVifWorkGif))) {
            workerTook = true;
        } else {
            // The worker refused the list, so earlier work it still holds must finish before these
            // packets are submitted from this thread.
            m.waitForVifIdle();
            runGifRecords(m, list);
        }
    }
    if (hadVif0) {
        std::vector<DmaTransfer> list;
        list.swap(m.pendingVif0);
        runVifRecords(m, list, false);
    }
    if (hadVif1) {
        std::vector<DmaTransfer> list;
        list.swap(m.pendingVif1);
        if (queueToVifWorker(m, list, static_cast<uint8_t>(kVifWorkVif1))) workerTook = true;
        else runVifRecords(m, list, true);
    }

    if (!workerTook && m.gifCollectorLink) {
        // With neither GIF nor VIF0 work, the collector is flushed only if the worker has nothing
        // pending, which avoids blocking here. Otherwise the code waits for the worker and then
        // flushes.
        if (!hadGif && !hadVif0) {
            if (m.vifPending.load(std::memory_order_acquire) == 0) m.gifCollectorLink->flush();
        } else {
            m.waitForVifIdle();
            m.gifCollectorLink->flush();
        }
    }

    // Channels complete here even when the worker took their records, so completion does not mean
    // that the data has been processed.
    if (hadGif) completeDmaChannel(m, dma_channel::kGif);
    if (hadVif0) completeDmaChannel(m, dma_channel::kVif0);
    if (hadVif1) completeDmaChannel(m, dma_channel::kVif1);
}

void completeDmaChannel(PS2Memory& m, uint32_t channel) {
    setDmaStatusBit(m, channel);
    postDmaCompletion(m, channel);
    if (const uint32_t chcr = chcrOfChannel(channel)) {
        m.ioRegisterSlot(chcr) &= ~dma_chcr::kStr;
        m.ioRegisterSlot(chcr + io_reg::kQwc) = 0;
    }
}

// Bits 0-9 are channel status, bits 16-25 their masks, and bit 31 is recomputed from all ten
// pairs. With 0x00040000 stored, channel 2 gives 0x00040004; status and mask meet, so 0x80040004
// is written. Without the mask bit the result would be 0x00000004.
void setDmaStatusBit(PS2Memory& m, uint32_t channel) {
    uint32_t& stat = m.ioRegisterSlot(io_reg::kDStat);
    const uint32_t value = stat | (1u << (channel & 31u));
    const bool irq = ((value >> 16) & value & 0x3FFu) != 0;
    stat = (value & 0x7FFFFFFFu) | (irq ? 0x80000000u : 0u);
}

// Unlike completeDmaChannel, this leaves QWC as it is and takes the CHCR address from the caller.
void setDmaChannelDone(PS2Memory& m, uint32_t chcrAddress, uint32_t channel) {
    m.ioRegisterSlot(chcrAddress) &= ~dma_chcr::kStr;
    setDmaStatusBit(m, channel);
    postDmaCompletion(m, channel);
}

void postDmaCompletion(PS2Memory& m, uint32_t channel) {
    // The lock guards the list against other threads. A channel that completes twice is listed
    // twice, in order of completion.
    std::lock_guard lock(m.completedMutex);
    m.completedDmaChannels.push_back(channel);
}
