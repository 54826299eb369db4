// The typed guest memory accessors, the GS privileged window, readIoRegister and the bounds
// check. Every access walks the same region order: alignment, the GS window (32/64-bit only),
// scratchpad, translation, the VIF FIFOs (128-bit writes), RAM, the VU windows, the I/O page.
#include <cstring>
#include <stdexcept>

#include "runtime/io_registers.h"
#include "runtime/ps2_memory.h"

namespace {

[[noreturn]] void throwUnaligned(const char* what, uint32_t address) {
    throw std::runtime_error(std::string("Unaligned ") + what + " at address: 0x" +
                             hexText(address));
}

inline bool inScratchpadWindow(uint32_t address) {
    return (address & 0xFFFFC000u) == 0x70000000u || (address & 0xFFFFC000u) == 0xF0000000u;
}

inline bool inGsWindow(uint32_t address) {
    return (address & gs_reg::kWindowMask) == gs_reg::kWindowBase;
}

// CSR SIGNAL and FINISH are write-one-to-clear; bits 2-31 of a low write are stored.
inline uint64_t csrLowWrite(uint64_t old, uint32_t value) {
    const uint64_t flags = old & 3u & ~static_cast<uint64_t>(value & 3u);
    return (old & 0xFFFFFFFF00000000ull) | (value & ~3u) | flags;
}

template <typename T>
inline T loadLe(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void storeLe(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Register and I/O addresses that do not wait for an idle VIF worker.
inline bool vifIdleExempt(uint32_t p) {
    return p == io_reg::kGifMode || (p >= 0x10000000u && p <= 0x10001FFFu) ||
           (p >= 0x10009000u && p <= 0x100090FFu) || (p >= 0x1000A000u && p <= 0x1000A0FFu) ||
           (p >= 0x1000B000u && p <= 0x1000D4FFu) || (p >= 0x1000E000u && p <= 0x1000F5FFu);
}

}  // namespace

void PS2Memory::throwOutOfBounds(uint32_t offset, uint64_t size, uint64_t limit,
                                 const char* label, uint32_t address) {
    if (static_cast<uint64_t>(offset) + size <= limit) return;
    throw std::runtime_error(std::string(label) + " out-of-bounds at address: 0x" +
                             hexText(address));
}

uint64_t* PS2Memory::gsRegisterByAddress(uint32_t address) {
    switch (address) {
        case 0x12000000u: return &gsRegs.pmode;
        case 0x12000010u: return &gsRegs.smode1;
        case 0x12000020u: return &gsRegs.smode2;
        case 0x12000030u: return &gsRegs.srfsh;
        case 0x12000040u: return &gsRegs.synch1;
        case 0x12000050u: return &gsRegs.synch2;
        case 0x12000060u: return &gsRegs.syncv;
        case 0x12000070u: return &gsRegs.dispfb1;
        case 0x12000080u: return &gsRegs.display1;
        case 0x12000090u: return &gsRegs.dispfb2;
        case 0x120000A0u: return &gsRegs.display2;
        case 0x120000B0u: return &gsRegs.extbuf;
        case 0x120000C0u: return &gsRegs.extdata;
        case 0x120000D0u: return &gsRegs.extwrite;
        case 0x120000E0u: return &gsRegs.bgcolor;
        case 0x12001010u: return &gsRegs.imr;
        case 0x12001040u: return &gsRegs.busdir;
        case 0x12001080u: return &gsRegs.siglblid;
        default: return nullptr;  // CSR is atomic and handled by the callers
    }
}

void PS2Memory::writeCsr32(uint32_t address, uint32_t value) {
    uint64_t old = gsRegs.csr.load();
    uint64_t next;
    do {
        next = (address & 4u) ? ((old & 0xFFFFFFFFull) | (static_cast<uint64_t>(value) << 32))
                              : csrLowWrite(old, value);
    } while (!gsRegs.csr.compare_exchange_weak(old, next));
}

void PS2Memory::writeCsr64(uint64_t value) {
    uint64_t old = gsRegs.csr.load();
    uint64_t next;
    do {
        next = (value & ~3ull) | (old & 3u & ~(value & 3u));
    } while (!gsRegs.csr.compare_exchange_weak(old, next));
}

uint32_t PS2Memory::readGsRegister32(uint32_t address) {
    const uint32_t reg = address & 0x12001FF8u;
    const uint32_t shift = (address & 4u) * 8;
    if (reg == gs_reg::kCsr) return static_cast<uint32_t>(gsRegs.csr.load() >> shift);
    const uint64_t* r = gsRegisterByAddress(reg);
    return r ? static_cast<uint32_t>(*r >> shift) : 0;
}

void PS2Memory::writeGsRegister32(uint32_t address, uint32_t value) {
    const uint32_t reg = address & 0x12001FF8u;
    if (reg == gs_reg::kCsr) {
        writeCsr32(address, value);
        return;
    }
    if (uint64_t* r = gsRegisterByAddress(reg)) {
        const uint32_t shift = (address & 4u) * 8;
        *r = (*r & ~(0xFFFFFFFFull << shift)) | (static_cast<uint64_t>(value) << shift);
    }
}

uint16_t PS2Memory::read16(uint32_t address) {
    if (address & 1u) throwUnaligned("16-bit read", address);
    if (inScratchpadWindow(address)) {
        const uint32_t off = translateAddress(address);
        throwOutOfBounds(off, 2, kScratchpadSize, "read16 scratchpad", address);
        return loadLe<uint16_t>(scratchpad + off);
    }
    const uint32_t p = translateAddress(address);
    if (p < kRdramSize) {
        throwOutOfBounds(p, 2, kRdramSize, "read16 rdram", address);
        return loadLe<uint16_t>(rdram + p);
    }
    uint32_t off = 0, size = 0;
    if (uint8_t* vu = vuMemoryPointer(p, 2, off, size)) {
        throwOutOfBounds(off, 2, size, "read16 vu", address);
        return loadLe<uint16_t>(vu + off);
    }
    if ((p & 0xFFFF0000u) == 0x10000000u)
        return static_cast<uint16_t>(readIoRegister(p & 0x1000FFFCu) >> ((p & 2u) * 8));
    return 0;
}

uint32_t PS2Memory::read32(uint32_t address) {
    if (address & 3u) throwUnaligned("32-bit read", address);
    if (inGsWindow(address)) return readGsRegister32(address);
    if (inScratchpadWindow(address)) {
        const uint32_t off = translateAddress(address);
        throwOutOfBounds(off, 4, kScratchpadSize, "read32 scratchpad", address);
        return loadLe<uint32_t>(scratchpad + off);
    }
    const uint32_t p = translateAddress(address);
    if (p < kRdramSize) {
        throwOutOfBounds(p, 4, kRdramSize, "read32 rdram", address);
        return loadLe<uint32_t>(rdram + p);
    }
    uint32_t off = 0, size = 0;
    if (uint8_t* vu = vuMemoryPointer(p, 4, off, size)) {
        throwOutOfBounds(off, 4, size, "read32 vu", address);
        return loadLe<uint32_t>(vu + off);
    }
    if ((p & 0xFFFF0000u) == 0x10000000u) return readIoRegister(p);
    return 0;
}

uint64_t PS2Memory::read64(uint32_t address) {
    if (address & 7u) throwUnaligned("64-bit read", address);
    if (inGsWindow(address)) {
        if (address == gs_reg::kCsr) return gsRegs.csr.load();
        const uint64_t* r = gsRegisterByAddress(address);
        return r ? *r : 0;
    }
    if (inScratchpadWindow(address)) {
        const uint32_t off = translateAddress(address);
        throwOutOfBounds(off, 8, kScratchpadSize, "read64 scratchpad", address);
        return loadLe<uint64_t>(scratchpad + off);
    }
    const uint32_t p = translateAddress(address);
    if (p < kRdramSize) {
        throwOutOfBounds(p, 8, kRdramSize, "read64 rdram", address);
        return loadLe<uint64_t>(rdram + p);
    }
    uint32_t off = 0, size = 0;
    if (uint8_t* vu = vuMemoryPointer(p, 8, off, size)) {
        throwOutOfBounds(off, 8, size, "read64 vu", address);
        return loadLe<uint64_t>(vu + off);
    }
    if ((p & 0xFFFF0000u) == 0x10000000u) {
        // The raw register map words, without register side effects.
        if (address >= 0x10000000u && address <= 0x1000FFFFu)
            return peekIoRegister(address) | (static_cast<uint64_t>(peekIoRegister(address + 4)) << 32);
        return read32(address) | (static_cast<uint64_t>(read32(address + 4)) << 32);
    }
    return 0;
}

Gpr128 PS2Memory::read128(uint32_t address) {
    if (address & 15u) throwUnaligned("128-bit read", address);
    Gpr128 v{};
    if (inScratchpadWindow(address)) {
        const uint32_t off = translateAddress(address);
        throwOutOfBounds(off, 16, kScratchpadSize, "read128 scratchpad", address);
        std::memcpy(v.b, scratchpad + off, 16);
        return v;
    }
    const uint32_t p = translateAddress(address);
    if (p < kRdramSize) {
        throwOutOfBounds(p, 16, kRdramSize, "read128 rdram", address);
        std::memcpy(v.b, rdram + p, 16);
        return v;
    }
    uint32_t off = 0, size = 0;
    if (uint8_t* vu = vuMemoryPointer(p, 16, off, size)) {
        throwOutOfBounds(off, 16, size, "read128 vu", address);
        std::memcpy(v.b, vu + off, 16);
    }
    return v;  // the I/O page and unmapped addresses read as 0
}

void PS2Memory::write8(uint32_t address, uint8_t value) {
    if (inScratchpadWindow(address)) {
        scratchpad[translateAddress(address)] = value;
        return;
    }
    const uint32_t p = translateAddress(address);
    if (p < kRdramSize) {
        rdram[p] = value;
        return;
    }
    uint32_t off = 0, size = 0;
    if (uint8_t* vu = vuMemoryPointer(p, 1, off, size)) {
        vu[off] = value;
        if (vu == vu0Micro) vu0MicroWriteCount.fetch_add(1);
        if (vu == vu1Micro) vu1MicroWriteCount.fetch_add(1);
        return;
    }
    if ((p & 0xFFFF0000u) == 0x10000000u) writeSubWordIo(p, value, 0xFFu, (p & 3u) * 8);
}

void PS2Memory::write16(uint32_t address, uint16_t value) {
    if (address & 1u) throwUnaligned("16-bit write", address);
    if (inScratchpadWindow(address)) {
        const uint32_t off = translateAddress(address);
        throwOutOfBounds(off, 2, kScratchpadSize, "write16 scratchpad", address);
        storeLe(scratchpad + off, value);
        return;
    }
    const uint32_t p = translateAddress(address);
    if (p < kRdramSize) {
        throwOutOfBounds(p, 2, kRdramSize, "write16 rdram", address);
        storeLe(rdram + p, value);
        return;
    }
    uint32_t off = 0, size = 0;
    if (uint8_t* vu = vuMemoryPointer(p, 2, off, size)) {
        throwOutOfBounds(off, 2, size, "write16 vu", address);
        storeLe(vu + off, value);
        if (vu == vu0Micro) vu0MicroWriteCount.fetch_add(1);
        if (vu == vu1Micro) vu1MicroWriteCount.fetch_add(1);
        return;
    }
    if ((p & 0xFFFF0000u) == 0x10000000u) writeSubWordIo(p, value, 0xFFFFu, (p & 2u) * 8);
}

void PS2Memory::write32(uint32_t address, uint32_t value) {
    if (address & 3u) throwUnaligned("32-bit write", address);
    if (inGsWindow(address)) {
        writeGsRegister32(address, value);
        return;
    }
    if (inScratchpadWindow(address)) {
        const uint32_t off = translateAddress(address);
        throwOutOfBounds(off, 4, kScratchpadSize, "write32 scratchpad", address);
        storeLe(scratchpad + off, value);
        return;
    }
    const uint32_t p = translateAddress(address);
    if (p < kRdramSize) {
        markCodeModified(address, 4);
        throwOutOfBounds(p, 4, kRdramSize, "write32 rdram", address);
        storeLe(rdram + p, value);
        return;
    }
    uint32_t off = 0, size = 0;
    if (uint8_t* vu = vuMemoryPointer(p, 4, off, size)) {
        throwOutOfBounds(off, 4, size, "write32 vu", address);
        storeLe(vu + off, value);
        if (vu == vu0Micro) vu0MicroWriteCount.fetch_add(1);
        if (vu == vu1Micro) vu1MicroWriteCount.fetch_add(1);
        return;
    }
    if ((p & 0xFFFF0000u) == 0x10000000u) writeIoRegister(p, value);
}

void PS2Memory::write64(uint32_t address, uint64_t value) {
    if (address & 7u) throwUnaligned("64-bit write", address);
    if (inGsWindow(address)) {
        if (address == gs_reg::kCsr) {
            writeCsr64(value);
        } else if (uint64_t* r = gsRegisterByAddress(address)) {
            *r = value;
        }
        return;
    }
    if (inScratchpadWindow(address)) {
        const uint32_t off = translateAddress(address);
        throwOutOfBounds(off, 8, kScratchpadSize, "write64 scratchpad", address);
        storeLe(scratchpad + off, value);
        return;
    }
    const uint32_t p = translateAddress(address);
    if (p < kRdramSize) {
        markCodeModified(address, 8);
        throwOutOfBounds(p, 8, kRdramSize, "write64 rdram", address);
        storeLe(rdram + p, value);
        return;
    }
    uint32_t off = 0, size = 0;
    if (uint8_t* vu = vuMemoryPointer(p, 8, off, size)) {
        throwOutOfBounds(off, 8, size, "write64 vu", address);
        storeLe(vu + off, value);
        if (vu == vu0Micro) vu0MicroWriteCount.fetch_add(1);
        if (vu == vu1Micro) vu1MicroWriteCount.fetch_add(1);
        return;
    }
    if ((p & 0xFFFF0000u) == 0x10000000u) {
        write32(address, static_cast<uint32_t>(value));
        write32(address + 4, static_cast<uint32_t>(value >> 32));
    }
}

void PS2Memory::write128(uint32_t address, const Gpr128& value) {
    if (address & 15u) throwUnaligned("128-bit write", address);
    if (inScratchpadWindow(address)) {
        const uint32_t off = translateAddress(address);
        throwOutOfBounds(off, 16, kScratchpadSize, "write128 scratchpad", address);
        std::memcpy(scratchpad + off, value.b, 16);
        return;
    }
    const uint32_t p = translateAddress(address);
    if (p == io_reg::kVif0Fifo) {
        vif0ProcessCommands(*this, value.b, 16);
        return;
    }
    if (p == io_reg::kVif1Fifo) {
        waitForVifIdle();
        vif1ProcessCommands(*this, value.b, 16);
        return;
    }
    if (p < kRdramSize) {
        markCodeModified(address, 16);
        throwOutOfBounds(p, 16, kRdramSize, "write128 rdram", address);
        std::memcpy(rdram + p, value.b, 16);
        return;
    }
    uint32_t off = 0, size = 0;
    if (uint8_t* vu = vuMemoryPointer(p, 16, off, size)) {
        throwOutOfBounds(off, 16, size, "write128 vu", address);
        std::memcpy(vu + off, value.b, 16);
        if (vu == vu0Micro) vu0MicroWriteCount.fetch_add(1);
        if (vu == vu1Micro) vu1MicroWriteCount.fetch_add(1);
        return;
    }
    if ((p & 0xFFFF0000u) == 0x10000000u) {
        write64(address, value.d[0]);
        write64(address + 8, value.d[1]);
    }
}

uint32_t PS2Memory::readIoRegister(uint32_t p) {
    if (!vifIdleExempt(p)) waitForVifIdle();

    if (p >= io_reg::kTimerBase && p < io_reg::kTimerBase + 4 * io_reg::kTimerStride) {
        const uint32_t index = (p - io_reg::kTimerBase) / io_reg::kTimerStride;
        const EeTimer& t = timers[index];
        switch (p & (io_reg::kTimerStride - 1)) {
            case io_reg::kTimerCount: return t.count & 0xFFFFu;
            case io_reg::kTimerMode: return t.mode & 0xFFFu;
            case io_reg::kTimerComp: return t.compare & 0xFFFFu;
            case io_reg::kTimerHold:
                if (index < 2) return t.hold & 0xFFFFu;
                break;
            default: break;
        }
    }
    if (inGsWindow(p)) {
        const uint32_t reg = p & 0x12001FF8u;
        const uint32_t shift = (p & 7u) * 8;
        if (reg == gs_reg::kCsr) return static_cast<uint32_t>(gsRegs.csr.load() >> shift);
        const uint64_t* r = gsRegisterByAddress(reg);
        return r ? static_cast<uint32_t>(*r >> shift) : 0;
    }
    if (p >= io_reg::kIpuCmd && p <= io_reg::kIpuTop) {
        switch (p) {
            case io_reg::kIpuCmd:
            case io_reg::kIpuBp:
            case io_reg::kIpuTop: return ioRegisters[p];
            case io_reg::kIpuCtrl: return ioRegisters[p] & ~io_reg::kIpuCtrlBusy;
            default: return 0;
        }
    }
    if (p == io_reg::kGifStat) {
        return (peekIoRegister(io_reg::kGifStat) & ~0xFu) | (peekIoRegister(io_reg::kGifMode) & 0x5u) |
               (peekIoRegister(io_reg::kGifCtrl) & 0x8u) | (path3Masked ? 0x2u : 0u);
    }
    if (p >= 0x10000000u && p <= 0x1000FFFFu) {
        if ((p & 0xFFu) == 0 && p >= 0x10008000u && p <= 0x1000EFFFu) {
            // Reading D_CTRL before it was written must not create the zero entry that would
            // then gate every DMA start: a missing D_CTRL reads 0 and stays missing.
            if (p == io_reg::kDCtrl && ioRegisters.find(p) == ioRegisters.end()) return 0;
            // A channel always reads as idle; the first read clears a stored STR.
            uint32_t& slot = ioRegisters[p];
            slot &= ~dma_chcr::kStr;
            return slot;
        }
        if (p >= 0x10000200u && p <= 0x100002FFu) return 0;
        if (p >= 0x1000F200u && p <= 0x1000F260u) {
            if (p == 0x1000F230u) return 0x00060000u;
            if (p == 0x1000F240u) return 0xF0000002u;
            return 0;
        }
    }
    return peekIoRegister(p);
}
