// The typed guest memory accessors, the GS privileged window, readIoRegister and the bounds
// check. Every access walks the same region order: alignment, the GS window (32/64-bit only),
// scratchpad, translation, RAM, the VU windows, the VIF FIFOs (128-bit writes), the I/O page.
#include <cstring>
#include <stdexcept>

#include "runtime/io_registers.h"
#include "runtime/ps2_memory.h"

namespace {

[[noreturn]] void throwUnaligned(const char* what, uint32_t address) {
    throw std::runtime_error(std::string("Unaligned ") + what + " at address: 0x" +
                             hexText(address));
}

// Two 16 KB windows, the second being the first with bit 31 set. 0x70003FFC and 0xF0003FFC are
// inside, 0x70004000 is not. translateAddress folds both onto the same 14-bit offset.
inline bool inScratchpadWindow(uint32_t address) {
    return (address & 0xFFFFC000u) == 0x70000000u || (address & 0xFFFFC000u) == 0xF0000000u;
}

inline bool inGsWindow(uint32_t address) {
    return (address & gs_reg::kWindowMask) == gs_reg::kWindowBase;
}

// CSR SIGNAL and FINISH are write-one-to-clear; bits 2-31 of a low write are stored.
inline uint64_t csrLowWrite(uint64_t old, uint32_t value) {
    // A stored flag survives only where the written bit is 0. With both flags set and value 1,
    // flags is 3 & ~1 = 2: SIGNAL is cleared and FINISH stays. Writing 1 to a clear flag does not
    // set it.
    const uint64_t flags = old & 3u & ~static_cast<uint64_t>(value & 3u);
    return (old & 0xFFFFFFFF00000000ull) | (value & ~3u) | flags;
}

template <typename T>
inline T loadLe(const uint8_t* p) {
    T v;
    // Copied rather than read through a cast pointer, which keeps the access within the language's
    // aliasing and alignment rules. The guest's byte order is taken to be the host's,
    // little-endian.
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void storeLe(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Register and I/O addresses that do not wait for an idle VIF worker.
inline bool vifIdleExempt(uint32_t p) {
    // Compares physical addresses, with both ends of each range included. An address outside these
    // ranges makes readIoRegister wait for the queued VIF work before it answers.
    return p == io_reg::kGifMode || (p >= 0x10000000u && p <= 0x10001FFFu) ||
           (p >= 0x10009000u && p <= 0x100090FFu) || (p >= 0x1000A000u && p <= 0x1000A0FFu) ||
           (p >= 0x1000B000u && p <= 0x1000D4FFu) || (p >= 0x1000E000u && p <= 0x1000F5FFu);
}

inline bool inIoPage(uint32_t physical) { return (physical & 0xFFFF0000u) == 0x10000000u; }

// The bounds check of one accessor; its label ("write32 rdram") is put together only to throw.
[[gnu::cold, noreturn]] void throwAccessOutOfBounds(uint32_t offset, uint32_t size, uint64_t limit,
                                                    const char* op, const char* region,
                                                    uint32_t address) {
    PS2Memory::throwOutOfBounds(offset, size, limit, (std::string(op) + region).c_str(), address);
    // throwOutOfBounds returns when the range fits, so this second throw is what keeps the
    // noreturn promise if the two checks ever disagree.
    throw std::logic_error("out-of-bounds access passed its bounds check");
}

inline void checkBounds(uint32_t offset, uint32_t size, uint64_t limit, const char* op,
                        const char* region, uint32_t address) {
    // Summed in 64 bits so that a large offset cannot wrap: 0xFFFFFFFC + 8 gives 0x100000004 and
    // fails, where a 32-bit sum would give 4 and pass.
    if (static_cast<uint64_t>(offset) + size <= limit) [[likely]] return;
    throwAccessOutOfBounds(offset, size, limit, op, region, address);
}

// Where an access lands: the host bytes of the scratchpad, RAM or a VU window (with the VU
// buffer, for the micro-write counters), or none, for the I/O page and unmapped addresses.
struct Landing {
    uint8_t* host;
    uint8_t* vu;
    // For the scratchpad this holds the offset in the buffer, not a bus address. The accessors use
    // it only when host is null, to pick an I/O register or a FIFO.
    uint32_t physical;
};

enum RouteFlags : unsigned {
    kCheckBounds = 1,  // the access checks its bounds in each buffer
    kMarksCode = 2,    // a RAM store marks translated code modified (before its bounds check)
};

// The region walk shared by the accessors after their alignment and GS window checks:
// scratchpad, translation, RAM, the VU windows.
template <uint32_t Size, unsigned Flags>
inline Landing route(PS2Memory& m, uint32_t address, const char* op) {
    // Tested on the guest address, before the general translation. Both windows translate to a
    // small offset, so 0x70000010 becomes 0x10 and would otherwise be taken for RAM.
    if (inScratchpadWindow(address)) {
        const uint32_t off = m.translateAddress(address);
        if constexpr ((Flags & kCheckBounds) != 0)
            checkBounds(off, Size, kScratchpadSize, op, " scratchpad", address);
        return {m.scratchpad + off, nullptr, off};
    }
    // An address from 0xC0000000 up without a matching TLB entry throws here, before anything has
    // been read or stored.
    const uint32_t p = m.translateAddress(address);
    if (p < kRdramSize) {
        if constexpr ((Flags & kMarksCode) != 0) m.markCodeModified(address, Size);
        if constexpr ((Flags & kCheckBounds) != 0)
            checkBounds(p, Size, kRdramSize, op, " rdram", address);
        return {m.rdram + p, nullptr, p};
    }
    uint32_t off = 0, size = 0;
    // For the VU1 windows this call may first wait for the VIF worker. It gives null for an access
    // that would run past its window's end, which then counts as unmapped.
    if (uint8_t* vu = m.vuMemoryPointer(p, Size, off, size)) {
        if constexpr ((Flags & kCheckBounds) != 0) checkBounds(off, Size, size, op, " vu", address);
        return {vu + off, vu, p};
    }
    return {nullptr, nullptr, p};
}

// Counted after the store, so that a reader of the counters finds the new micro code in place.
inline void countMicroWrite(PS2Memory& m, const uint8_t* vu) {
    // RAM and scratchpad landings carry a null vu. A VU data buffer equals neither micro pointer,
    // so storing there counts nothing.
    if (vu == nullptr) return;
    if (vu == m.vu0Micro) m.vu0MicroWriteCount.fetch_add(1);
    if (vu == m.vu1Micro) m.vu1MicroWriteCount.fetch_add(1);
}

}  // namespace

// Despite its name it returns quietly when the range fits, and throws only when offset + size
// passes the limit. A range ending exactly at the limit is accepted.
void PS2Memory::throwOutOfBounds(uint32_t offset, uint64_t size, uint64_t limit,
                                 const char* label, uint32_t address) {
    if (static_cast<uint64_t>(offset) + size <= limit) return;
    throw std::runtime_error(std::string(label) + " out-of-bounds at address: 0x" +
                             hexText(address));
}

// Matches exact addresses only, so callers must pass the 8-byte aligned start of a register; the
// 32-bit paths round down first. On null the callers read 0 or drop the write.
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
    // The exchange loop keeps a change that another thread makes to CSR between the load and the
    // store. A failed exchange reloads old, and next is worked out again from it. Bit 2 of the
    // address selects the half: a high write replaces bits 32-63 whole, while a low one goes
    // through csrLowWrite.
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
        // The same clearing rule as the low 32-bit write, done in one exchange together with the
        // upper half, which is replaced by the value's.
        next = (value & ~3ull) | (old & 3u & ~(value & 3u));
    } while (!gsRegs.csr.compare_exchange_weak(old, next));
}

uint32_t PS2Memory::readGsRegister32(uint32_t address) {
    // Rounds down to the register's start, while bit 2 of the address picks the half. 0x12000074
    // gives register 0x12000070 with a shift of 32, the upper word of dispfb1.
    const uint32_t reg = address & 0x12001FF8u;
    const uint32_t shift = (address & 4u) * 8;
    if (reg == gs_reg::kCsr) return static_cast<uint32_t>(gsRegs.csr.load() >> shift);
    const uint64_t* r = gsRegisterByAddress(reg);
    return r ? static_cast<uint32_t>(loadGsRegister(*r) >> shift) : 0;
}

void PS2Memory::writeGsRegister32(uint32_t address, uint32_t value) {
    const uint32_t reg = address & 0x12001FF8u;
    if (reg == gs_reg::kCsr) {
        writeCsr32(address, value);
        return;
    }
    if (uint64_t* r = gsRegisterByAddress(reg)) {
        const uint32_t shift = (address & 4u) * 8;
        // The other half is kept: for the upper word the shift is 32, so the mask leaves bits 0-31
        // of the old value and the new word goes above them.
        storeGsRegister(*r, (loadGsRegister(*r) & ~(0xFFFFFFFFull << shift)) | (static_cast<uint64_t>(value) << shift));
    }
}

uint16_t PS2Memory::read16(uint32_t address) {
    if (address & 1u) throwUnaligned("16-bit read", address);
    const Landing at = route<2, kCheckBounds>(*this, address, "read16");
    if (at.host) return loadLe<uint16_t>(at.host);
    const uint32_t p = at.physical;
    // I/O registers are read as whole words and the half is shifted out: 0x10000002 reads the word
    // at 0x10000000 and shifts by 16. The side effects of readIoRegister therefore apply to the
    // whole word.
    if (inIoPage(p)) return static_cast<uint16_t>(readIoRegister(p & 0x1000FFFCu) >> ((p & 2u) * 8));
    return 0;
}

uint32_t PS2Memory::read32(uint32_t address) {
    if (address & 3u) throwUnaligned("32-bit read", address);
    if (inGsWindow(address)) return readGsRegister32(address);
    const Landing at = route<4, kCheckBounds>(*this, address, "read32");
    if (at.host) return loadLe<uint32_t>(at.host);
    if (inIoPage(at.physical)) return readIoRegister(at.physical);
    return 0;
}

uint64_t PS2Memory::read64(uint32_t address) {
    if (address & 7u) throwUnaligned("64-bit read", address);
    if (inGsWindow(address)) {
        // CSR needs its own branch because gsRegisterByAddress answers null for it. The address
        // needs no rounding, since the alignment check has already made it a multiple of 8.
        if (address == gs_reg::kCsr) return gsRegs.csr.load();
        const uint64_t* r = gsRegisterByAddress(address);
        return r ? loadGsRegister(*r) : 0;
    }
    const Landing at = route<8, kCheckBounds>(*this, address, "read64");
    if (at.host) return loadLe<uint64_t>(at.host);
    if (inIoPage(at.physical)) {
        // The raw register map words, without register side effects.
        if (address >= 0x10000000u && address <= 0x1000FFFFu)
            return peekIoRegister(address) | (static_cast<uint64_t>(peekIoRegister(address + 4)) << 32);
        // Reached when the guest address is an alias of the I/O page. 0xB0000010 translates to
        // 0x10000010 but lies outside the range above, so both words go through read32, with its
        // waits and side effects.
        return read32(address) | (static_cast<uint64_t>(read32(address + 4)) << 32);
    }
    return 0;
}

Gpr128 PS2Memory::read128(uint32_t address) {
    if (address & 15u) throwUnaligned("128-bit read", address);
    Gpr128 v{};
    const Landing at = route<16, kCheckBounds>(*this, address, "read128");
    if (at.host) std::memcpy(v.b, at.host, 16);
    return v;  // the I/O page and unmapped addresses read as 0
}

void PS2Memory::write8(uint32_t address, uint8_t value) {
    // One byte needs neither an alignment nor a bounds check: a physical address below the RAM
    // size is already a whole valid access.
    const Landing at = route<1, 0>(*this, address, "write8");
    if (at.host) {
        *at.host = value;
        countMicroWrite(*this, at.vu);
        return;
    }
    const uint32_t p = at.physical;
    // Passes the byte's mask and its bit position within the 32-bit word: an address ending in 3
    // gives a shift of 24.
    if (inIoPage(p)) writeSubWordIo(p, value, 0xFFu, (p & 3u) * 8);
}

void PS2Memory::write16(uint32_t address, uint16_t value) {
    if (address & 1u) throwUnaligned("16-bit write", address);
    const Landing at = route<2, kCheckBounds>(*this, address, "write16");
    if (at.host) {
        storeLe(at.host, value);
        countMicroWrite(*this, at.vu);
        return;
    }
    const uint32_t p = at.physical;
    if (inIoPage(p)) writeSubWordIo(p, value, 0xFFFFu, (p & 2u) * 8);
}

void PS2Memory::write32(uint32_t address, uint32_t value) {
    if (address & 3u) throwUnaligned("32-bit write", address);
    // Decided on the guest address, before translation. A GS store ends here whether or not the
    // address names a known register.
    if (inGsWindow(address)) {
        writeGsRegister32(address, value);
        return;
    }
    const Landing at = route<4, kCheckBounds | kMarksCode>(*this, address, "write32");
    if (at.host) {
        storeLe(at.host, value);
        countMicroWrite(*this, at.vu);
        return;
    }
    // A store that lands neither in a buffer nor on the I/O page is dropped without an error.
    if (inIoPage(at.physical)) writeIoRegister(at.physical, value);
}

void PS2Memory::write64(uint32_t address, uint64_t value) {
    if (address & 7u) throwUnaligned("64-bit write", address);
    if (inGsWindow(address)) {
        if (address == gs_reg::kCsr) {
            writeCsr64(value);
        } else if (uint64_t* r = gsRegisterByAddress(address)) {
            storeGsRegister(*r, value);
        }
        return;
    }
    const Landing at = route<8, kCheckBounds | kMarksCode>(*this, address, "write64");
    if (at.host) {
        storeLe(at.host, value);
        countMicroWrite(*this, at.vu);
        return;
    }
    if (inIoPage(at.physical)) {
        // Split into two word stores, low word first, so each 32-bit register gets its own write
        // handling. Each half is translated again, and the 8-byte alignment keeps the pair
        // together.
        write32(address, static_cast<uint32_t>(value));
        write32(address + 4, static_cast<uint32_t>(value >> 32));
    }
}

void PS2Memory::write128(uint32_t address, const Gpr128& value) {
    if (address & 15u) throwUnaligned("128-bit write", address);
    // The VIF FIFOs lie outside RAM and the VU windows, so the walk passes over them untouched.
    const Landing at = route<16, kCheckBounds | kMarksCode>(*this, address, "write128");
    if (at.host) {
        std::memcpy(at.host, value.b, 16);
        countMicroWrite(*this, at.vu);
        return;
    }
    const uint32_t p = at.physical;
    if (p == io_reg::kVif0Fifo) {
        // VIF0 data is processed at once on the calling thread, without waiting for the queued
        // work.
        vif0ProcessCommands(*this, value.b, 16);
        return;
    }
    if (p == io_reg::kVif1Fifo) {
        // On the game thread the queued work must drain first, or these 16 bytes would be
        // processed ahead of commands sent earlier.
        waitForVifIdle();
        vif1ProcessCommands(*this, value.b, 16);
        return;
    }
    if (inIoPage(p)) {
        // Becomes four word stores in ascending order, at +0, +4, +8 and +12, by way of write64
        // and write32.
        write64(address, value.d[0]);
        write64(address + 8, value.d[1]);
    }
}

uint32_t PS2Memory::readIoRegister(uint32_t p) {
    // Waiting first lets the game thread see register values as they stand after the queued VIF
    // work. On other threads the call returns at once.
    if (!vifIdleExempt(p)) waitForVifIdle();

    if (p >= io_reg::kTimerBase && p < io_reg::kTimerBase + 4 * io_reg::kTimerStride) {
        // Each timer owns one stride of addresses, so the division gives its index and the low
        // bits its register. The mask in the switch relies on the stride being a power of two.
        const uint32_t index = (p - io_reg::kTimerBase) / io_reg::kTimerStride;
        const EeTimer& t = timers[index];
        switch (p & (io_reg::kTimerStride - 1)) {
            case io_reg::kTimerCount: return t.count & 0xFFFFu;
            case io_reg::kTimerMode: return t.mode & 0xFFFu;
            case io_reg::kTimerComp: return t.compare & 0xFFFFu;
            case io_reg::kTimerHold:
                // Only timers 0 and 1 have a hold register. For the others, as for an unlisted
                // offset, the switch is left and the later checks decide the answer.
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
        return r ? static_cast<uint32_t>(loadGsRegister(*r) >> shift) : 0;
    }
    if (p >= io_reg::kIpuCmd && p <= io_reg::kIpuTop) {
        switch (p) {
            case io_reg::kIpuCmd:
            case io_reg::kIpuBp:
            case io_reg::kIpuTop: return ioRegisterEntry(p);
            // The busy bit is removed from the answer only, so a guest polling it finds the unit
            // ready; the stored word is unchanged.
            case io_reg::kIpuCtrl: return ioRegisterEntry(p) & ~io_reg::kIpuCtrlBusy;
            default: return 0;
        }
    }
    if (p == io_reg::kGifStat) {
        // The low four bits are computed, not stored: bits 0 and 2 come from GIF_MODE, bit 3 from
        // GIF_CTRL and bit 1 from path3Masked. With mode 1, control 0 and path 3 masked they read
        // as 3.
        return (peekIoRegister(io_reg::kGifStat) & ~0xFu) | (peekIoRegister(io_reg::kGifMode) & 0x5u) |
               (peekIoRegister(io_reg::kGifCtrl) & 0x8u) | (path3Masked ? 0x2u : 0u);
    }
    if (p >= 0x10000000u && p <= 0x1000FFFFu) {
        if ((p & 0xFFu) == 0 && p >= 0x10008000u && p <= 0x1000EFFFu) {
            // A channel always reads as idle; the first read clears a stored STR. D_CTRL too:
            // reading it before it was written leaves a zero entry, which gates later starts.
            uint32_t& slot = ioRegisterEntry(p);
            // slot is a reference, so the clearing changes the stored register and not just the
            // value returned. copyIoRegisters masks its own copy instead.
            slot &= ~dma_chcr::kStr;
            return slot;
        }
        if (p >= 0x10000200u && p <= 0x100002FFu) return 0;
        if (p >= 0x1000F200u && p <= 0x1000F260u) {
            // This block answers with constants; a value stored at these addresses is not what a
            // read returns.
            if (p == 0x1000F230u) return 0x00060000u;
            if (p == 0x1000F240u) return 0xF0000002u;
            return 0;
        }
    }
    return peekIoRegister(p);
}
