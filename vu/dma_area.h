// The area walk of DMA transfers: a transfer reads one area (RAM or the scratchpad) as
// contiguous pieces, continuing at the area's start when it runs past its end.
#pragma once

#include <cstdint>

#include "runtime/ps2_memory.h"

namespace dma_detail {

// Length in bytes of qwc quadwords: QWC is a 16-bit register, so at most 1 MiB.
inline uint32_t transferBytes(uint32_t qwc) { return (qwc & 0xFFFFu) * 16u; }

struct Area {
    uint8_t* base = nullptr;
    uint32_t size = 0;
};

// The area an address lies in (by the scratchpad rule) and its offset there; translation
// errors propagate.
inline Area areaOf(PS2Memory& m, uint32_t address, uint32_t& offset) {
    offset = m.translateAddress(address);
    if (isScratchpadAddress(address)) return Area{m.scratchpad, kScratchpadSize};
    return Area{m.rdram, kRdramSize};
}

// A record without data whose MADR does not translate: reported (the first 20 lines), not run.
void reportUntranslatableMadr(uint32_t channel, uint32_t madr);

// Calls piece(pointer, offset, bytes) for each contiguous piece of length bytes from offset;
// stops when the piece callback returns false. Nothing for an unallocated area.
template <class Piece>
void walkArea(const Area& area, uint32_t offset, uint32_t length, Piece&& piece) {
    if (!area.base) return;
    while (length != 0) {
        if (offset >= area.size) offset = 0;
        const uint32_t n = uint64_t{offset} + length <= area.size ? length : area.size - offset;
        if (n == 0) return;
        if (!piece(area.base + offset, offset, n)) return;
        offset += n;
        length -= n;
    }
}

}  // namespace dma_detail
