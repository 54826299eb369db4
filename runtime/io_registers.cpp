// writeIoRegister: the one entry for a 32-bit store to an I/O or GS privileged register, with
// the registers' write rules; the merge of byte and halfword stores into register words.
#include "runtime/io_registers.h"

#include "runtime/ps2_memory.h"

namespace {

// Splits an address into timer number and register offset by exact match: 0x10000810 gives index 1
// and reg 0x10, the mode. The outputs count only when the result is true, as they may be written
// before a mismatch shows.
inline bool isTimerRegister(uint32_t a, uint32_t& index, uint32_t& reg) {
    if (a < io_reg::kTimerBase || a >= io_reg::kTimerBase + 4 * io_reg::kTimerStride) return false;
    index = (a - io_reg::kTimerBase) / io_reg::kTimerStride;
    reg = a & (io_reg::kTimerStride - 1);
    if (reg == io_reg::kTimerCount || reg == io_reg::kTimerMode || reg == io_reg::kTimerComp)
        return true;
    // Only timers 0 and 1 have a hold register, so a store to 0x10001030 is treated as an ordinary
    // register.
    return reg == io_reg::kTimerHold && index < 2;
}

// Stores to these addresses skip the wait for the VIF in writeIoRegister. The VIF registers and
// the DMA block at 0x10008000 are not listed, so a store there waits first.
inline bool vifIdleExempt(uint32_t p) {
    return p == io_reg::kGifMode || (p >= 0x10000000u && p <= 0x10001FFFu) ||
           (p >= 0x10009000u && p <= 0x100090FFu) || (p >= 0x1000A000u && p <= 0x1000A0FFu) ||
           (p >= 0x1000B000u && p <= 0x1000D4FFu) || (p >= 0x1000E000u && p <= 0x1000F5FFu);
}

}  // namespace

// laneMask is unshifted and shift is the lane's bit position in the word, both chosen by the
// caller. Storing byte 0x12 with mask 0xFF and shift 8 over 0x0000ABCD gives 0x000012CD.
void PS2Memory::writeSubWordIo(uint32_t physical, uint32_t value, uint32_t laneMask,
                               uint32_t shift) {
    // Dropping the low two bits finds the containing word. The mask also drops bit 25, so a GS
    // window address would fold into the I/O window; this is for I/O addresses only.
    const uint32_t word = physical & 0x1000FFFCu;
    uint32_t stored;
    uint32_t index = 0, reg = 0;
    if (isTimerRegister(word, index, reg)) {
        // Timers keep no map entry: merge with the register itself, and never with the
        // raised-event flags, so that a narrow store does not clear EQUF/OVFF by accident.
        const EeTimer& t = timers[index];
        stored = reg == io_reg::kTimerCount  ? t.count & 0xFFFFu
                 : reg == io_reg::kTimerMode ? t.mode & ee_timer_mode::kWritable
                 : reg == io_reg::kTimerComp ? t.compare & 0xFFFFu
                                             : t.hold & 0xFFFFu;
    } else {
        // D_STAT included: the stored word goes back in the untouched lanes, so the status bits
        // set there are cleared and the mask bits set there toggled, as by a full-word write.

        stored = ioRegisterEntry(word);
    }
    const uint32_t merged = (stored & ~(laneMask << shift)) | ((value & laneMask) << shift);
    // Going through the full-word entry gives a narrow store the same side effects as a 32-bit
    // one.
    writeIoRegister(word, merged);
}

void PS2Memory::resetVif1() {
    // The old mask must be read before it is cleared: the flush runs only if PATH3 was masked, and
    // only once the mask is off.
    const bool wasMasked = path3Masked != 0;
    vifUnitState.vif1 = VifUnit{};
    directRemaining = 0;
    directHl = 0;
    path3Masked = 0;
    if (wasMasked) flushPath3Packets(*this, true);
}

// The first matching rule wins: timers, GS window, IPU, D_STAT, then plain storage with VIF1 and
// DMA effects. The result tells whether a rule claimed the address, not whether the value was
// kept.
bool PS2Memory::writeIoRegister(uint32_t a, uint32_t v) {
    // The observer sees the raw value before the wait and before any write rule changes it.
    if (ioWriteObserver) [[unlikely]] ioWriteObserver(ioWriteObserverUser, a, v);
    if (!vifIdleExempt(a)) waitForVifIdle();

    uint32_t index = 0, reg = 0;
    if (isTimerRegister(a, index, reg)) {
        EeTimer& t = timers[index];
        switch (reg) {
            case io_reg::kTimerCount:
                t.count = v & 0xFFFFu;
                t.remainder = 0;
                break;
            case io_reg::kTimerMode: writeEeTimerMode(t, v); break;
            case io_reg::kTimerComp: t.compare = v & 0xFFFFu; break;
            default: t.hold = v & 0xFFFFu; break;
        }
        return true;
    }

    if ((a & gs_reg::kWindowMask) == gs_reg::kWindowBase) {
        // The raw word is kept here as well as in the 64-bit register, even when no GS register
        // matches the address.
        ioRegisterEntry(a) = v;
        const uint32_t regAddress = a & 0x12001FF8u;
        // GS registers are 64 bits wide and written by halves. For 0x12000074 the register is
        // 0x12000070 and shift is 32, so the low half survives.
        const uint32_t shift = (a & 7u) * 8;
        const uint64_t laneMask = 0xFFFFFFFFull << shift;
        const uint64_t laneValue = static_cast<uint64_t>(v) << shift;
        if (regAddress == gs_reg::kCsr) {
            if (shift == 0) {
                writeCsr32(gs_reg::kCsr, v);
            } else {
                uint64_t old = gsRegs.csr.load();
                // A failed exchange reloads old, so a change made to the low half by another
                // thread meanwhile is merged, not overwritten.
                while (!gsRegs.csr.compare_exchange_weak(old, (old & ~laneMask) | laneValue)) {
                }
            }
        } else if (uint64_t* r = gsRegisterByAddress(regAddress)) {
            storeGsRegister(*r, (loadGsRegister(*r) & ~laneMask) | laneValue);
        }
        gsWriteCount.fetch_add(1);
        return true;
    }

    if (a >= io_reg::kIpuCmd && a <= io_reg::kIpuTop) {
        if (a == io_reg::kIpuCtrl) {
            // The busy bit is masked out, so a guest store can't leave the IPU looking busy.
            ioRegisterEntry(a) = v & ~io_reg::kIpuCtrlBusy;
            if (v & io_reg::kIpuCtrlRst) {
                ioRegisterEntry(io_reg::kIpuCmd) = 0;
                ioRegisterEntry(io_reg::kIpuBp) = 0;
                ioRegisterEntry(io_reg::kIpuTop) = 0;
            }
        } else {
            ioRegisterEntry(a) = v;
        }
        return true;
    }

    if (a == io_reg::kDStat) {
        const uint32_t old = peekIoRegister(a);
        // Ones in v clear status bits and flip mask bits, and the interrupt bit is recomputed from
        // the result. With old 0x80020002 and v 0x2, status becomes 0, the mask stays 0x20000 and
        // the stored word is 0x00020000.
        const uint32_t status = old & io_reg::kDStatStatusMask & ~v;
        const uint32_t mask = (old ^ v) & io_reg::kDStatMaskMask;
        const uint32_t kept = old & 0x7C00FC00u;  // bits 10-15 and 26-30
        const uint32_t irq = (status & (mask >> io_reg::kDStatMaskShift)) ? io_reg::kDStatIrq : 0;
        ioRegisterEntry(a) = status | mask | kept | irq;
        return true;
    }

    ioRegisterEntry(a) = v;
    if (a == io_reg::kGifStat) noteGifFifoCountMayBeSet(true);
    if (a >= 0x10003800u && a <= 0x100039FFu) {
        vifWriteCount.fetch_add(1);
        return true;
    }
    if (a >= 0x10003C00u && a <= 0x10003DFFu) {
        vifWriteCount.fetch_add(1);
        // The unit has its own copy of the registers, cut to field width below, while the entry
        // stored above keeps all 32 bits.
        VifRegisters& r = vifUnitState.vif1.regs;
        switch (a) {
            case io_reg::kVif1Fbrst:
                // The reset assigns the unit in place, so r stays valid for the STC step when both
                // bits are set.
                if (v & 1u) resetVif1();
                if (v & 8u) r.stat &= ~(0x3Fu << 8);  // STC: VSS, VFS, VIS, INT, ER0, ER1
                break;
            case 0x10003C30u:
                r.mark = v & 0xFFFFu;
                r.stat &= ~(1u << 6);  // MRK
                break;
            case 0x10003C40u: r.cycle = v & 0xFFFFu; break;
            case 0x10003C50u: r.mode = v & 3u; break;
            case 0x10003C60u: r.num = v & 0xFFu; break;
            case 0x10003C70u: r.mask = v; break;
            case 0x10003C80u: r.code = v; break;
            case 0x10003C90u: r.itops = v & 0x3FFu; break;
            case 0x10003CA0u: r.base = v & 0x3FFu; break;
            case 0x10003CB0u: r.ofst = v & 0x3FFu; break;
            case 0x10003CC0u: r.tops = v & 0x3FFu; break;
            case 0x10003CD0u: r.itop = v & 0x3FFu; break;
            case 0x10003CE0u: r.top = v & 0x3FFu; break;
            default: break;
        }
        return true;
    }
    if (a >= 0x10008000u && a <= 0x1000EFFFu) {
        // Offset 0 of a channel block is CHCR: 0x1000A000 with 0x100 set starts a transfer, while
        // 0x1000A010 is only stored. The entry already holds v when startDma runs.
        if ((a & 0xFFu) == 0 && (v & dma_chcr::kStr)) startDma(a, v);
        return true;
    }
    // The word has been stored by now in either case; 0x1000F000, for example, is kept but
    // reported as false.
    return (a >= 0x10000000u && a <= 0x100000FFu) || (a >= 0x10000200u && a <= 0x100002FFu);
}
