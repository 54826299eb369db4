// The scratchpad channels fromSPR (scratchpad to RAM) and toSPR (RAM to scratchpad), run inside
// the CHCR write that starts them, and the range operations over the modified-code marks.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "runtime/copy_block.h"
#include "runtime/io_registers.h"
#include "runtime/ps2_memory.h"
#include "vu/vif_dma.h"

namespace {

// GVR_SHADOWFIX, read at the first interleaved start: off only when it begins with "0".
bool interleaveEnabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("GVR_SHADOWFIX");
        return !(v && v[0] == '0');
    }();
    return enabled;
}

// Turns the exception of a failed translation into false, so that it does not escape from the CHCR
// write; offset is then left as it was.
bool translateRam(PS2Memory& m, uint32_t address, uint32_t& offset) {
    try {
        offset = m.translateAddress(address);
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

// Copies one contiguous RAM block. Only the start address is translated, and the whole range is
// checked before any byte moves, so a return of 0 leaves memory and registers untouched. QWC 0
// copies nothing but still completes the channel.
uint8_t normalTransfer(PS2Memory& m, uint32_t chcrAddress, bool fromSpr) {
    const uint32_t qwc = m.peekIoRegister(chcrAddress + io_reg::kQwc);
    const uint32_t madr = m.peekIoRegister(chcrAddress + io_reg::kMadr);
    const uint32_t sadr = m.peekIoRegister(chcrAddress + io_reg::kSadr);
    uint32_t r = 0;
    if (!translateRam(m, madr & 0x7FFFFFF0u, r)) return 0;
    // Must come before the length test, whose subtraction would wrap for an offset beyond the end
    // of RAM.
    if (r > kRdramSize) return 0;
    const uint32_t bytes = (qwc << 4) & 0xFFFF0u;
    if (bytes > kRdramSize - r) return 0;
    uint32_t s = sadr & 0x3FF0u;
    uint32_t done = 0;
    while (done < bytes) {
        // The scratchpad address wraps while RAM runs on, so the copy is split at the scratchpad's
        // end. From 0x3FF0 with 0x40 bytes, the first piece is 0x10, the second 0x30 from offset
        // 0, and SADR ends at 0x30.
        const uint32_t piece = std::min(kScratchpadSize - s, bytes - done);
        if (fromSpr) {
            copyBlock(m.rdram + r + done, m.scratchpad + s, piece);
            // Writes to RAM may replace guest code, so they are marked; the other direction leaves
            // RAM unchanged.
            m.markCodeModified(r + done, piece);
        } else {
            copyBlock(m.scratchpad + s, m.rdram + r + done, piece);
        }
        s = (s + piece) & (kScratchpadSize - 1);
        done += piece;
    }
    m.ioRegisterSlot(chcrAddress + io_reg::kMadr) = (madr + bytes) & 0x7FFFFFF0u;
    m.ioRegisterSlot(chcrAddress + io_reg::kQwc) = 0;
    m.ioRegisterSlot(chcrAddress + io_reg::kSadr) = (sadr + bytes) & 0x3FF0u;
    setDmaChannelDone(m, chcrAddress, fromSpr ? dma_channel::kSprFrom : dma_channel::kSprTo);
    return 1;
}

// Alternates copied blocks with skipped gaps in RAM, while the scratchpad side stays packed. Each
// quadword is translated by itself; a failure returns 0 with the registers unwritten, though
// earlier quadwords are already copied.
uint8_t interleavedTransfer(PS2Memory& m, uint32_t chcrAddress, bool fromSpr) {
    uint32_t q = m.peekIoRegister(chcrAddress + io_reg::kQwc) & 0xFFFFu;
    uint32_t skip = 0, block = q;
    const auto sqwc = m.ioRegisters.find(io_reg::kDSqwc);
    if (sqwc != m.ioRegisters.end()) {
        skip = sqwc->second & 0xFFu;
        block = (sqwc->second >> 16) & 0xFFu;
        // A zero block length would never reduce q, so the whole count becomes one block.
        if (block == 0) block = q;
    }
    uint32_t madr = m.peekIoRegister(chcrAddress + io_reg::kMadr) & 0x7FFFFFF0u;
    uint32_t s = m.peekIoRegister(chcrAddress + io_reg::kSadr);
    while (q > 0) {
        const uint32_t n = std::min(q, block);
        const uint32_t blockMadr = madr, blockSadr = s & 0x3FF0u;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t r = 0;
            if (!translateRam(m, madr, r) || r > kRdramSize - 16) return 0;
            uint8_t* spr = m.scratchpad + (s & 0x3FF0u);
            if (fromSpr) {
                std::memcpy(m.rdram + r, spr, 16);
                m.markCodeModified(r, 16);
            } else {
                std::memcpy(spr, m.rdram + r, 16);
            }
            madr += 16;
            s += 16;
        }
        q -= n;
        s = blockSadr + n * 16;
        // The gap is added after the last block too. With QWC 8, block 4 and skip 2, MADR grows by
        // 0x60 twice, 0xC0 in all, while SADR grows by 0x80.
        madr = (blockMadr + (n + skip) * 16) & 0x7FFFFFF0u;
    }
    m.ioRegisterSlot(chcrAddress + io_reg::kMadr) = madr;
    m.ioRegisterSlot(chcrAddress + io_reg::kQwc) = 0;
    m.ioRegisterSlot(chcrAddress + io_reg::kSadr) = s & 0x3FF0u;
    setDmaChannelDone(m, chcrAddress, fromSpr ? dma_channel::kSprFrom : dma_channel::kSprTo);
    return 1;
}

// Calls visit for the marks of a range in each overlapping code region until one call returns
// true. For a range of 8 bytes starting 8 bytes into a region, these are marks 2 and 3.
template <class Visit>
bool walkMarks(PS2Memory& m, uint32_t address, uint32_t length, Visit&& visit) {
    if (length == 0) return false;
    // 64-bit ends keep address + length from wrapping near the top of the address space.
    const uint64_t a = address, b = a + length;
    for (CodeRegion& r : m.codeRegions) {
        if (!(a < r.end && b > r.start)) continue;
        const uint64_t high = b < r.end ? b : r.end;
        for (uint64_t w = a > r.start ? a : r.start; w < high; w += 4) {
            const uint64_t index = (w - r.start) / 4;
            if (index >= r.modified.size()) continue;
            if (visit(r, static_cast<size_t>(index))) return true;
        }
    }
    return false;
}

}  // namespace

uint8_t applyShadowFix(PS2Memory& m, uint32_t chcrAddress, uint32_t chcr) {
    // Clearing bit 10 folds the two channels' addresses into one, so a single test accepts both
    // and refuses other channels.
    if ((chcrAddress & ~0x400u) != io_reg::kDmaSprFrom) return 0;
    if (!m.rdram || !m.scratchpad) return 0;
    const bool fromSpr = chcrAddress == io_reg::kDmaSprFrom;
    // The mode is bits 2 and 3 of CHCR: 0x108 gives 2, interleaved. Chain modes fall through to
    // the final 0, which tells the caller that nothing was transferred here.
    const uint32_t mode = (chcr >> 2) & 3u;
    if (mode == 0) return normalTransfer(m, chcrAddress, fromSpr);
    if (mode == 2 && interleaveEnabled()) return interleavedTransfer(m, chcrAddress, fromSpr);
    return 0;
}

bool hasModifiedCodeInRange(PS2Memory& m, uint32_t address, uint32_t length) {
    return walkMarks(m, address, length,
                     [](CodeRegion& r, size_t i) { return static_cast<bool>(r.modified[i]); });
}

void clearModifiedCodeRange(PS2Memory& m, uint32_t address, uint32_t length) {
    // Returning false keeps the walk going, so it does not stop after the first mark cleared.
    walkMarks(m, address, length, [](CodeRegion& r, size_t i) {
        r.modified[i] = false;
        return false;
    });
}
