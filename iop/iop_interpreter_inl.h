// The R3000 instruction interpreter, one instruction at a time, inline in the single step.
#pragma once

#include <cstring>

#include "iop/iop_cpu.h"
#include "iop/iop_memory.h"

namespace vexa::iop::detail {

// Executes the one instruction at c.pc: the reference form of every instruction, which the
// predecoded runner matches and leaves to it whatever needs the step's checks or raises an
// exception.
[[gnu::always_inline]] inline void runIopInstruction(IopInterpreter& unit, IopCpuState& c) {
    IopMemory& mem = unit.memory;
    uint8_t* const ram = mem.ram();
    uint32_t* const r = c.r;
    // The step works on local copies of pc, the branch slot and the pending load, and stores them
    // back at its end. General registers, hi, lo and cop0 are changed in place.
    uint32_t pc = c.pc;
    bool inDelay = c.inDelaySlot != 0;
    uint32_t branchTarget = c.branchTarget;
    bool pending = c.pendingLoad != 0;
    uint32_t pendingRegister = c.pendingLoadRegister;
    uint32_t pendingValue = c.pendingLoadValue;
    c.yield = 0;
    // Cleared before the instruction runs, so that a set flag afterwards means this very step
    // raised an exception.
    c.exceptionRaised = 0;
    bool raised = false;

    {
        // Dropping the top three address bits makes the cached and uncached mirrors reach the same
        // RAM: 0x80001000 and 0xA0001000 both give 0x1000.
        const uint32_t ppc = pc & 0x1FFFFFFFu;
        uint32_t word;
        // The bound keeps a four-byte fetch inside 2 MB of RAM; the last aligned word is at
        // 0x1FFFFC. Other addresses take the memory object's slower path.
        if ((pc & 3) == 0 && ppc < 0x1FFFFDu)
            std::memcpy(&word, ram + ppc, 4);
        else
            word = mem.read32(pc);
        // Remembers whether this instruction itself sits in a delay slot. The instruction may set
        // a target of its own, so the jump made at the end of the step uses slotTarget.
        const bool delaySlot = inDelay;
        const uint32_t slotTarget = branchTarget;

        const uint32_t op = word >> 26;
        const uint32_t rs = (word >> 21) & 31;
        const uint32_t rt = (word >> 16) & 31;
        const uint32_t rd = (word >> 11) & 31;
        const uint32_t imm = word & 0xFFFF;
        // Sign extension by way of int16: 0xFFFC becomes 0xFFFFFFFC, which adds as -4 in wrapping
        // arithmetic.
        const uint32_t simm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm)));

        uint32_t wrote = 0;       // register written directly (0: none)
        bool isLoad = false;      // this instruction's value becomes the pending load
        uint32_t loadRegister = 0;
        uint32_t loadValue = 0;
        bool taken = false;
        uint32_t target = 0;

        // Writes to register 0 are dropped. The register written is noted because it must win over
        // an older load that is still pending for it.
        auto setReg = [&](uint32_t reg, uint32_t value) __attribute__((always_inline)) {
            if (reg != 0) {
                r[reg] = value;
                wrote = reg;
            }
        };
        // Cases call this before changing a register or memory, so the faulting instruction can be
        // run again. raiseIopException moves the reported address back by 4 for a delay slot, so
        // that the branch is repeated as well.
        auto fault = [&](uint32_t code, uint32_t bad) __attribute__((always_inline)) {
            c.pc = pc;
            raiseIopException(unit, c, code, pc, delaySlot, bad);
            raised = true;
        };
        // The value is not stored in the register yet: it is held for one more instruction, which
        // gives the R3000 load delay.
        auto load = [&](uint32_t value) __attribute__((always_inline)) {
            isLoad = true;
            loadRegister = rt;
            loadValue = value;
        };
        auto loadByte = [&](uint32_t address) __attribute__((always_inline)) -> uint8_t {
            const uint32_t p = address & 0x1FFFFFFFu;
            return p < kIopRamSize ? ram[p] : mem.read8(address);
        };
        auto loadHalf = [&](uint32_t address) __attribute__((always_inline)) -> uint16_t {
            const uint32_t p = address & 0x1FFFFFFFu;
            // The bound is size minus 2, so that both bytes lie in RAM. Alignment is checked by
            // the LH and LHU case before the call.
            if (p <= kIopRamSize - 2) {
                uint16_t v;
                std::memcpy(&v, ram + p, 2);
                return v;
            }
            return mem.read16(address);
        };
        auto loadWord = [&](uint32_t address) __attribute__((always_inline)) -> uint32_t {
            const uint32_t p = address & 0x1FFFFFFFu;
            if (p <= kIopRamSize - 4 && (p & 3) == 0) {
                uint32_t v;
                std::memcpy(&v, ram + p, 4);
                return v;
            }
            return mem.read32(address);
        };
        // SWL (left) and SWR: the part of rt that falls into the aligned word at the address.
        auto storeUnaligned = [&](bool left) __attribute__((always_inline)) {
            // The masks keep the memory bytes the store must not touch. With rt 0x11223344, memory
            // 0xAABBCCDD and low address bits 1, SWL writes 0xAABB1122 and SWR writes 0x223344DD.
            static constexpr uint32_t leftKeep[4] = {0xFFFFFF00u, 0xFFFF0000u, 0xFF000000u, 0};
            static constexpr uint32_t rightKeep[4] = {0, 0xFFu, 0xFFFFu, 0xFFFFFFu};
            const uint32_t address = r[rs] + simm;
            const uint32_t aligned = address & ~3u;
            const uint32_t k = address & 3;
            const uint32_t m = mem.read32(aligned);
            const uint32_t out = left ? (m & leftKeep[k]) | (r[rt] >> (24 - 8 * k))
                                      : (r[rt] << (8 * k)) | (m & rightKeep[k]);
            mem.write32(aligned, out);
        };
        // LWL and LWR merge with a load of the same register still in its delay slot, as the R3000
        // forwards it: the compiler's back-to-back unaligned pair depends on it.
        auto mergeBase = [&]() __attribute__((always_inline)) -> uint32_t {
            return (pending && pendingRegister == rt) ? pendingValue : r[rt];
        };
        auto branch = [&](bool condition) __attribute__((always_inline)) {
            if (condition) {
                taken = true;
                // The offset counts words from the delay slot, not from the branch: at pc 0x1000
                // an immediate of 0xFFFF gives 0x1004 - 4 = 0x1000, a branch to itself.
                target = pc + 4 + (simm << 2);
            }
        };

        // SPECIAL instructions dispatch by 64 + funct in the same table as the primary opcodes.
        const uint32_t sa = (word >> 6) & 31;
        // Primary opcodes are at most 63, so adding 64 keeps the two groups apart: ADDU, funct 33,
        // is case 97.
        switch (op != 0 ? op : 64 + (word & 63)) {
        case 64: setReg(rd, r[rt] << sa); break;
        case 66: setReg(rd, r[rt] >> sa); break;
        case 67: setReg(rd, static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> sa)); break;
        case 68: setReg(rd, r[rt] << (r[rs] & 31)); break;
        case 70: setReg(rd, r[rt] >> (r[rs] & 31)); break;
        case 71:
            setReg(rd, static_cast<uint32_t>(static_cast<int32_t>(r[rt]) >> (r[rs] & 31)));
            break;
        case 72: taken = true; target = r[rs]; break;
        // The target is read now, so the delay-slot instruction may change rs without moving the
        // jump.
        case 73: {
            setReg(rd ? rd : 31, pc + 8);
            taken = true;
            target = r[rs];
            break;
        }
        case 76: fault(kExcSyscall, 0); break;
        case 77: fault(kExcBreak, 0); break;
        case 80: setReg(rd, c.hi); break;
        case 81: c.hi = r[rs]; break;
        case 82: setReg(rd, c.lo); break;
        case 83: c.lo = r[rs]; break;
        case 88: {
            // Both operands are widened with their sign before multiplying, so no bits are lost:
            // -1 times 2 leaves lo 0xFFFFFFFE and hi 0xFFFFFFFF.
            const int64_t p = int64_t{static_cast<int32_t>(r[rs])} * static_cast<int32_t>(r[rt]);
            c.lo = static_cast<uint32_t>(p);
            c.hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
            break;
        }
        case 89: {
            const uint64_t p = uint64_t{r[rs]} * r[rt];
            c.lo = static_cast<uint32_t>(p);
            c.hi = static_cast<uint32_t>(p >> 32);
            break;
        }
        case 90: {
            const int32_t n = static_cast<int32_t>(r[rs]);
            const int32_t d = static_cast<int32_t>(r[rt]);
            // The R3000 does not trap on division by zero but leaves fixed results, while the same
            // division is undefined in C++. So 7 / 0 gives lo 0xFFFFFFFF and hi 7, and -7 / 0
            // gives lo 1 and hi -7. The most negative value divided by -1 does not fit in 32 bits
            // and needs its own branch for the same reason.
            if (d == 0) {
                c.lo = n >= 0 ? 0xFFFFFFFFu : 1u;
                c.hi = r[rs];
            } else if (r[rs] == 0x80000000u && d == -1) {
                c.lo = 0x80000000u;
                c.hi = 0;
            } else {
                c.lo = static_cast<uint32_t>(n / d);
                c.hi = static_cast<uint32_t>(n % d);
            }
            break;
        }
        case 91:
            if (r[rt] == 0) {
                c.lo = 0xFFFFFFFFu;
                c.hi = r[rs];
            } else {
                c.lo = r[rs] / r[rt];
                c.hi = r[rs] % r[rt];
            }
            break;
        case 96: {
            int32_t sum;
            // The trapping form: 0x7FFFFFFF + 1 raises the overflow exception and leaves rd as it
            // was, while ADDU in case 97 wraps to 0x80000000.
            if (__builtin_add_overflow(static_cast<int32_t>(r[rs]), static_cast<int32_t>(r[rt]), &sum))
                fault(kExcOverflow, 0);
            else
                setReg(rd, static_cast<uint32_t>(sum));
            break;
        }
        case 97: setReg(rd, r[rs] + r[rt]); break;
        case 98: {
            int32_t diff;
            if (__builtin_sub_overflow(static_cast<int32_t>(r[rs]), static_cast<int32_t>(r[rt]), &diff))
                fault(kExcOverflow, 0);
            else
                setReg(rd, static_cast<uint32_t>(diff));
            break;
        }
        case 99: setReg(rd, r[rs] - r[rt]); break;
        case 100: setReg(rd, r[rs] & r[rt]); break;
        case 101: setReg(rd, r[rs] | r[rt]); break;
        case 102: setReg(rd, r[rs] ^ r[rt]); break;
        case 103: setReg(rd, ~(r[rs] | r[rt])); break;
        case 106: setReg(rd, static_cast<int32_t>(r[rs]) < static_cast<int32_t>(r[rt]) ? 1 : 0); break;
        case 107: setReg(rd, r[rs] < r[rt] ? 1 : 0); break;
        case 1:
            // For opcode 1 the rt field selects the branch instead of naming a register.
            switch (rt) {
            case 0: branch(static_cast<int32_t>(r[rs]) < 0); break;
            case 1: branch(static_cast<int32_t>(r[rs]) >= 0); break;
            case 16: {
                // The condition is taken before the link is written, because rs may be register 31
                // itself. The link is written whether or not the branch is taken, and pc + 8 skips
                // the delay slot.
                const bool cond = static_cast<int32_t>(r[rs]) < 0;
                setReg(31, pc + 8);
                branch(cond);
                break;
            }
            case 17: {
                const bool cond = static_cast<int32_t>(r[rs]) >= 0;
                setReg(31, pc + 8);
                branch(cond);
                break;
            }
            default: fault(kExcReserved, 0); break;
            }
            break;
        case 2:
        case 3:
            if (op == 3) setReg(31, pc + 8);
            taken = true;
            // The 26-bit field covers 256 MB; the top four bits come from the delay slot's
            // address. From pc 0x80010000 a field of 0x8000 gives 0x80020000.
            target = ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
            break;
        case 4: branch(r[rs] == r[rt]); break;
        case 5: branch(r[rs] != r[rt]); break;
        case 6: branch(static_cast<int32_t>(r[rs]) <= 0); break;
        case 7: branch(static_cast<int32_t>(r[rs]) > 0); break;
        case 8: {
            int32_t sum;
            if (__builtin_add_overflow(static_cast<int32_t>(r[rs]), static_cast<int32_t>(simm), &sum))
                fault(kExcOverflow, 0);
            else
                setReg(rt, static_cast<uint32_t>(sum));
            break;
        }
        case 9: setReg(rt, r[rs] + simm); break;
        case 10: setReg(rt, static_cast<int32_t>(r[rs]) < static_cast<int32_t>(simm) ? 1 : 0); break;
        // The immediate is sign-extended first and then compared unsigned, so 0xFFFF stands for
        // 0xFFFFFFFF, not 65535.
        case 11: setReg(rt, r[rs] < simm ? 1 : 0); break;
        // The logical immediates are zero-extended, unlike those of the arithmetic and compare
        // forms above.
        case 12: setReg(rt, r[rs] & imm); break;
        case 13: setReg(rt, r[rs] | imm); break;
        case 14: setReg(rt, r[rs] ^ imm); break;
        case 15: setReg(rt, imm << 16); break;
        case 16:
            if (rs == 0) {
                // A move from cop0 goes through the load delay just like a memory load.
                load(c.cop0[rd]);
            } else if (rs == 4) {
                c.cop0[rd] = r[rt];
            } else if (rs == 16 && (word & 63) == 16) {
                // Return from exception undoes the shift made at entry: low status bits 0x01
                // became 0x04 there, and this brings them back to 0x01. Bits 4 and 5 stay as they
                // are.
                const uint32_t s = c.cop0[kCop0Status];
                c.cop0[kCop0Status] = (s & ~15u) | ((s >> 2) & 15u);
            } else {
                fault(kExcReserved, 0);
            }
            break;
        case 32: load(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(loadByte(r[rs] + simm))))); break;
        case 36: load(loadByte(r[rs] + simm)); break;
        case 33:
        case 37: {
            const uint32_t address = r[rs] + simm;
            if (address & 1) {
                fault(kExcAddressLoad, address);
            } else {
                const uint16_t h = loadHalf(address);
                load(op == 33 ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h))) : h);
            }
            break;
        }
        case 34: {
            const uint32_t address = r[rs] + simm;
            // Reads the aligned word and moves its bytes up to the top of rt, keeping the low
            // bytes of the merge base. For an unaligned word at address 2, LWL uses address 5: low
            // bits 1, a shift of 16, and the low half of rt kept.
            const uint32_t m = loadWord(address & ~3u);
            static constexpr uint32_t shift[4] = {24, 16, 8, 0};
            static constexpr uint32_t mask[4] = {0x00FFFFFFu, 0x0000FFFFu, 0x000000FFu, 0};
            load((m << shift[address & 3]) | (mergeBase() & mask[address & 3]));
            break;
        }
        case 35: {
            const uint32_t address = r[rs] + simm;
            if (address & 3)
                fault(kExcAddressLoad, address);
            else
                load(loadWord(address));
            break;
        }
        case 38: {
            const uint32_t address = r[rs] + simm;
            // The other half of the pair. For the word at address 2 the low bits are 2, so the
            // upper half of the aligned word moves down by 16 and the upper half of rt is kept.
            const uint32_t m = loadWord(address & ~3u);
            static constexpr uint32_t shift[4] = {0, 8, 16, 24};
            static constexpr uint32_t mask[4] = {0, 0xFF000000u, 0xFFFF0000u, 0xFFFFFF00u};
            load((m >> shift[address & 3]) | (mergeBase() & mask[address & 3]));
            break;
        }
        case 40:
            // Stores go through the memory object, not through the ram pointer that the loads use
            // for their fast path.
            mem.write8(r[rs] + simm, static_cast<uint8_t>(r[rt]));
            break;
        case 41: {
            const uint32_t address = r[rs] + simm;
            if (address & 1) {
                fault(kExcAddressStore, address);
            } else {
                mem.write16(address, static_cast<uint16_t>(r[rt]));
            }
            break;
        }
        case 42:
            storeUnaligned(true);
            break;
        case 43: {
            const uint32_t address = r[rs] + simm;
            if (address & 3) {
                fault(kExcAddressStore, address);
            } else {
                mem.write32(address, r[rt]);
            }
            break;
        }
        case 46:
            storeUnaligned(false);
            break;
        default: fault(kExcReserved, 0); break;
        }

        r[0] = 0;
        if (raised) [[unlikely]] return;  // the exception entry set pc, the slots and the flags

        // The older load lands only after this instruction has run, so the instruction still read
        // the register's former value. If it wrote the same register directly, its own value
        // stands and the loaded one is dropped.
        if (pending) {
            if (pendingRegister != 0 && pendingRegister != wrote) r[pendingRegister] = pendingValue;
            pending = false;
        }
        // Must follow the commit above, since both share the one pending slot; the other order
        // would overwrite the older load before it reached its register.
        if (isLoad) {
            pending = true;
            pendingRegister = loadRegister;
            pendingValue = loadValue;
        }
        // After a delay slot control goes to the target saved on entry. Otherwise pc steps on, and
        // a taken branch only marks the next instruction as its slot.
        if (delaySlot) {
            pc = slotTarget;
            inDelay = false;
        } else {
            pc += 4;
            inDelay = taken;
            if (taken) branchTarget = target;
        }
    }

    c.pc = pc;
    c.inDelaySlot = inDelay ? 1 : 0;
    c.branchTarget = branchTarget;
    c.pendingLoad = pending ? 1 : 0;
    c.pendingLoadRegister = pendingRegister;
    c.pendingLoadValue = pendingValue;
}

// One instruction; false when the context is halted afterwards.
[[gnu::always_inline]] inline bool interpretIopInstruction(IopInterpreter& unit, IopCpuState& c) {
    runIopInstruction(unit, c);
    // The step itself can set halted, when an exception finds no handler at the RAM vector.
    return c.halted == 0;
}

}  // namespace vexa::iop::detail
