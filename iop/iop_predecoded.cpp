// The predecoded runner: threaded dispatch over records decoded once per RAM word (IOP memory
// drops a word's record when the word is written). Every case that raises an exception or needs
// the step's checks ends the run before the instruction, so the single step executes it;
// everything else gives the single step's results exactly.
#include "iop/iop_predecoded.h"

#include <cstring>

#include "iop/iop_cpu.h"
#include "iop/iop_memory.h"

namespace vexa::iop::detail {

namespace {

// Turns each instruction word into a small record once, then runs by jumping from handler to
// handler through the offsets those records hold. decodeIopWord chooses the operation, the
// register numbers and a ready-made immediate; runPredecoded copies the CPU state into locals,
// dispatches until the budget or a special case ends the run, and writes everything back at done.
// A record whose handler is zero leads to op_decode, which fills it from RAM, so dropping a record
// is enough to have its word decoded again. Destinations naming r0 are sent to a sink entry, so
// handlers write their result without testing for it.
uint8_t dest(uint32_t reg) { return reg == 0 ? kIopSinkRegister : static_cast<uint8_t>(reg); }

// Widens the low 16 bits with their sign: 0xFFFC becomes 0xFFFFFFFC, which adds as -4 in unsigned
// arithmetic.
uint32_t signedImm(uint32_t word) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word & 0xFFFF)));
}

}  // namespace

// Depends on the word alone, not on its address, and leaves the handler for op_decode to set.
IopDecodedWord decodeIopWord(uint32_t word) {
    IopDecodedWord w;
    const uint32_t op = word >> 26;
    const uint32_t rs = (word >> 21) & 31;
    const uint32_t rt = (word >> 16) & 31;
    const uint32_t rd = (word >> 11) & 31;
    w.s = static_cast<uint8_t>(rs);
    w.t = static_cast<uint8_t>(rt);
    // Operations that write no general register, such as stores and plain branches, keep the sink
    // as their destination.
    w.d = kIopSinkRegister;
    // Register forms name their destination in rd. The all-zero word decodes as a shift of r0 into
    // r0, so it writes the sink and acts as a no-op.
    auto special = [&](IopOp o) {
        w.op = o;
        w.d = dest(rd);
    };
    // Immediate forms name their destination in rt; the caller has already extended or shifted the
    // immediate, so handlers use it as it is.
    auto immediate = [&](IopOp o, uint32_t imm) {
        w.op = o;
        w.d = dest(rt);
        w.imm = imm;
    };
    switch (op) {
    case 0:
        switch (word & 63) {
        case 0: special(IopOp::Sll); w.imm = (word >> 6) & 31; break;
        case 2: special(IopOp::Srl); w.imm = (word >> 6) & 31; break;
        case 3: special(IopOp::Sra); w.imm = (word >> 6) & 31; break;
        case 4: special(IopOp::Sllv); break;
        case 6: special(IopOp::Srlv); break;
        case 7: special(IopOp::Srav); break;
        // The exact word for jr ra gets its own operation, so that the look at the following word
        // costs nothing for other register jumps.
        case 8: w.op = word == 0x03E00008u ? IopOp::JrRa : IopOp::Jr; break;
        case 9: w.op = IopOp::Jalr; w.d = rd ? static_cast<uint8_t>(rd) : 31; break;
        case 16: special(IopOp::Mfhi); break;
        case 17: w.op = IopOp::Mthi; break;
        case 18: special(IopOp::Mflo); break;
        case 19: w.op = IopOp::Mtlo; break;
        case 24: w.op = IopOp::Mult; break;
        case 25: w.op = IopOp::Multu; break;
        case 26: w.op = IopOp::Div; break;
        case 27: w.op = IopOp::Divu; break;
        case 32: special(IopOp::Add); break;
        case 33: special(IopOp::Addu); break;
        case 34: special(IopOp::Sub); break;
        case 35: special(IopOp::Subu); break;
        case 36: special(IopOp::And); break;
        case 37: special(IopOp::Or); break;
        case 38: special(IopOp::Xor); break;
        case 39: special(IopOp::Nor); break;
        case 42: special(IopOp::Slt); break;
        case 43: special(IopOp::Sltu); break;
        default: w.op = IopOp::Exit; break;  // SYSCALL, BREAK, reserved
        }
        break;
    case 1:
        // The displacement is kept in bytes: a field of 0xFFFF becomes 0xFFFFFFFC, or -4, and
        // counted from pc + 4 that is a branch to itself.
        w.imm = signedImm(word) << 2;
        switch (rt) {
        case 0: w.op = IopOp::Bltz; break;
        case 1: w.op = IopOp::Bgez; break;
        // The rt field selects the condition here, so the link register is fixed at 31 and not
        // taken from the word.
        case 16: w.op = IopOp::Bltzal; w.d = 31; break;
        case 17: w.op = IopOp::Bgezal; w.d = 31; break;
        default: w.op = IopOp::Exit; break;
        }
        break;
    // Only the low 28 bits of the target are known here. The top four come from pc at run time,
    // because one record serves every mirror of its RAM word, for example 0x00001000 and
    // 0x80001000.
    case 2: w.op = IopOp::J; w.imm = (word & 0x03FFFFFFu) << 2; break;
    case 3: w.op = IopOp::Jal; w.imm = (word & 0x03FFFFFFu) << 2; w.d = 31; break;
    case 4: w.op = IopOp::Beq; w.imm = signedImm(word) << 2; break;
    case 5: w.op = IopOp::Bne; w.imm = signedImm(word) << 2; break;
    case 6: w.op = IopOp::Blez; w.imm = signedImm(word) << 2; break;
    case 7: w.op = IopOp::Bgtz; w.imm = signedImm(word) << 2; break;
    case 8: immediate(IopOp::Addi, signedImm(word)); break;
    // With r0 as the source the sum is just the immediate, so the record becomes a plain constant
    // load that reads no register.
    case 9: immediate(rs == 0 ? IopOp::Li : IopOp::Addiu, signedImm(word)); break;
    case 10: immediate(IopOp::Slti, signedImm(word)); break;
    // The immediate is sign-extended even though the comparison is unsigned: 0xFFFF compares as
    // 0xFFFFFFFF.
    case 11: immediate(IopOp::Sltiu, signedImm(word)); break;
    // The logical operations zero-extend their immediate, unlike the arithmetic ones above.
    case 12: immediate(IopOp::Andi, word & 0xFFFF); break;
    case 13: immediate(rs == 0 ? IopOp::Li : IopOp::Ori, word & 0xFFFF); break;
    case 14: immediate(IopOp::Xori, word & 0xFFFF); break;
    // The shift is done at decode time: a field of 0x1F80 gives the constant 0x1F800000.
    case 15: immediate(IopOp::Li, (word & 0xFFFF) << 16); break;
    case 32: immediate(IopOp::Lb, signedImm(word)); break;
    case 33: immediate(IopOp::Lh, signedImm(word)); break;
    case 34: immediate(IopOp::Lwl, signedImm(word)); break;
    case 35: immediate(IopOp::Lw, signedImm(word)); break;
    case 36: immediate(IopOp::Lbu, signedImm(word)); break;
    case 37: immediate(IopOp::Lhu, signedImm(word)); break;
    case 38: immediate(IopOp::Lwr, signedImm(word)); break;
    case 40: w.op = IopOp::Sb; w.imm = signedImm(word); break;
    case 41: w.op = IopOp::Sh; w.imm = signedImm(word); break;
    case 42: w.op = IopOp::Swl; w.imm = signedImm(word); break;
    case 43: w.op = IopOp::Sw; w.imm = signedImm(word); break;
    case 46: w.op = IopOp::Swr; w.imm = signedImm(word); break;
    default: w.op = IopOp::Exit; break;  // COP0 and reserved
    }
    return w;
}

// Runs at most maxCount instructions from c and returns how many were completed. Zero means the
// next instruction was not executed, and the caller has to take it by the single step to make
// progress.
uint32_t runPredecoded(IopInterpreter& unit, IopCpuState& c, uint32_t maxCount) {
    // An address the records do not cover as code: misaligned, or outside RAM.
    auto outside = [](uint32_t address) { return (address & 0x1FE00003u) != 0; };
    uint32_t pc = c.pc;
    bool inDelay = c.inDelaySlot != 0;
    // The address of the instruction after this one: the branch target in a delay slot.
    uint32_t npc = inDelay ? c.branchTarget : pc + 4;
    // The test ignores the top three address bits, so 0x80001000 passes while 0x00200000 and
    // 0x00001002 do not. In a delay slot the branch target is checked too, because the dispatch
    // after the slot goes there without a test. This is also where a run is refused after a branch
    // to an outside target, until the step has run the slot.
    if (maxCount == 0 || outside(pc) || (inDelay && outside(npc))) return 0;

    IopMemory& mem = unit.memory;
    uint8_t* const ram = mem.ram();
    // A byte pointer lets the dispatch scale pc directly: pc 0x100 is word 0x40, and 0x40 records
    // of 16 bytes make offset 0x400.
    uint8_t* const records = reinterpret_cast<uint8_t*>(mem.decoded());
    static_assert(sizeof(IopDecodedWord) == 16);  // the record of pc lies at pc x 4

    // The registers live in a local file for the run, with one more entry that absorbs the
    // writes to r0 and the loads that have no register.
    uint32_t r[kIopSinkRegister + 1];
    std::memcpy(r, c.r, sizeof c.r);
    // Nothing in the run writes entry 0 afterwards, so reading r0 needs no special case.
    r[0] = 0;
    r[kIopSinkRegister] = 0;
    uint32_t hi = c.hi;
    uint32_t lo = c.lo;
    // A load still waiting from before the run is taken over. With none waiting, or with one for
    // r0, the sink takes its place, so landing is an unconditional store.
    uint32_t pendingRegister =
        c.pendingLoad && c.pendingLoadRegister != 0 && c.pendingLoadRegister < 32 ? c.pendingLoadRegister
                                                                                    : kIopSinkRegister;
    uint32_t pendingValue = c.pendingLoadValue;
    c.yield = 0;
    c.exceptionRaised = 0;

    // Counts down only for completed instructions; leaving before an instruction does not touch
    // it, which keeps the return value exact.
    uint32_t left = maxCount;
    IopDecodedWord* w = nullptr;
    uint32_t address = 0;
    uint32_t loaded = 0;

    // Handlers by operation, as offsets from the first so that a record holds 32 bits of them.
#define IOP_HANDLER(name) static_cast<int32_t>(static_cast<char*>(&&name) - static_cast<char*>(&&op_decode))
    // The order has to follow IopOp, since op_decode indexes the table by operation. Entry 0 is
    // op_decode itself with offset zero, the same value IopMemory stores to drop a record.
    static const int32_t kHandlers[] = {
        IOP_HANDLER(op_decode), IOP_HANDLER(op_exit),
        IOP_HANDLER(op_sll), IOP_HANDLER(op_srl), IOP_HANDLER(op_sra),
        IOP_HANDLER(op_sllv), IOP_HANDLER(op_srlv), IOP_HANDLER(op_srav),
        IOP_HANDLER(op_jr), IOP_HANDLER(op_jrra), IOP_HANDLER(op_jalr),
        IOP_HANDLER(op_mfhi), IOP_HANDLER(op_mthi), IOP_HANDLER(op_mflo), IOP_HANDLER(op_mtlo),
        IOP_HANDLER(op_mult), IOP_HANDLER(op_multu), IOP_HANDLER(op_div), IOP_HANDLER(op_divu),
        IOP_HANDLER(op_add), IOP_HANDLER(op_addu), IOP_HANDLER(op_sub), IOP_HANDLER(op_subu),
        IOP_HANDLER(op_and), IOP_HANDLER(op_or), IOP_HANDLER(op_xor), IOP_HANDLER(op_nor),
        IOP_HANDLER(op_slt), IOP_HANDLER(op_sltu),
        IOP_HANDLER(op_bltz), IOP_HANDLER(op_bgez), IOP_HANDLER(op_bltzal), IOP_HANDLER(op_bgezal),
        IOP_HANDLER(op_j), IOP_HANDLER(op_jal), IOP_HANDLER(op_beq), IOP_HANDLER(op_bne),
        IOP_HANDLER(op_blez), IOP_HANDLER(op_bgtz),
        IOP_HANDLER(op_addi), IOP_HANDLER(op_addiu), IOP_HANDLER(op_slti), IOP_HANDLER(op_sltiu),
        IOP_HANDLER(op_andi), IOP_HANDLER(op_ori), IOP_HANDLER(op_xori), IOP_HANDLER(op_li),
        IOP_HANDLER(op_lb), IOP_HANDLER(op_lbu), IOP_HANDLER(op_lh), IOP_HANDLER(op_lhu),
        IOP_HANDLER(op_lw), IOP_HANDLER(op_lwl), IOP_HANDLER(op_lwr),
        IOP_HANDLER(op_sb), IOP_HANDLER(op_sh), IOP_HANDLER(op_sw), IOP_HANDLER(op_swl), IOP_HANDLER(op_swr),
    };
#undef IOP_HANDLER
    // Compares the number of entries only; their order has to be kept in step with IopOp by hand.
    static_assert(std::size(kHandlers) == static_cast<size_t>(IopOp::Count));

// Both read the local file at the point of use, so a handler has to evaluate them before IOP_LAND:
// an instruction in a load's delay slot still sees the old register value.
#define IOP_RS r[w->s]
#define IOP_RT r[w->t]

// The fetch: pc is word-aligned and inside RAM, or the word just past it, whose record never
// decodes; every branch target is checked when the branch is taken.
#define IOP_DISPATCH()                                                                        \
    do {                                                                                      \
        w = reinterpret_cast<IopDecodedWord*>(records + 4 * static_cast<uintptr_t>(pc & 0x1FFFFFFCu)); \
        goto* static_cast<void*>(static_cast<char*>(&&op_decode) + w->handler);                                                     \
    } while (0)

// The end of an instruction: the load of the instruction before lands, and pc moves on (to the
// branch target after a delay slot). An instruction that writes a register directly writes it
// after the landing load (IOP_WRITE), so its own value wins when both name the same register;
// its operands were read before either.
#define IOP_LAND()                                                                            \
    do {                                                                                      \
        r[pendingRegister] = pendingValue;                                                    \
        pendingRegister = kIopSinkRegister;                                                   \
    } while (0)

// After a branch at 0x1000 to 0x2000 the slot runs at 0x1004 with npc 0x2000; this step then gives
// pc 0x2000 and npc 0x2004. The budget is tested after the move, so a run that ends here leaves pc
// at the next instruction to execute.
#define IOP_ADVANCE()                                                                         \
    do {                                                                                      \
        pc = npc;                                                                             \
        npc += 4;                                                                             \
        inDelay = false;                                                                      \
        if (--left == 0) goto done;                                                           \
        IOP_DISPATCH();                                                                       \
    } while (0)

// For instructions that write no general register. They still have to land the earlier load, or
// its value would arrive one instruction late.
#define IOP_NEXT()                                                                            \
    do {                                                                                      \
        IOP_LAND();                                                                           \
        IOP_ADVANCE();                                                                        \
    } while (0)

#define IOP_WRITE(value)                                                                      \
    do {                                                                                      \
        const uint32_t v_ = (value);                                                          \
        IOP_LAND();                                                                           \
        r[w->d] = v_;                                                                         \
        IOP_ADVANCE();                                                                        \
    } while (0)

// A load: the earlier load lands, and this one's value waits for the end of the next
// instruction.
#define IOP_LOADED(value)                                                                     \
    do {                                                                                      \
        const uint32_t v_ = (value);                                                          \
        IOP_LAND();                                                                           \
        pendingRegister = w->d;                                                               \
        pendingValue = v_;                                                                    \
        IOP_ADVANCE();                                                                        \
    } while (0)

// A branch or jump: taken outside a delay slot, the next instruction is its delay slot; inside
// a delay slot it is ignored (its link register is still written). A target outside RAM or
// misaligned ends the run after the branch: the step runs the delay slot and stops there.
#define IOP_BRANCH(taken, to, link)                                                           \
    do {                                                                                      \
        const bool taken_ = (taken);                                                          \
        const uint32_t target_ = (to);                                                        \
        IOP_LAND();                                                                           \
        if (link) r[w->d] = pc + 8;                                                           \
        pc = npc;                                                                             \
        if (taken_ && !inDelay) {                                                             \
            npc = target_;                                                                    \
            inDelay = true;                                                                   \
            if (outside(target_)) [[unlikely]] {                                              \
                --left;                                                                       \
                goto done;                                                                    \
            }                                                                                 \
        } else {                                                                              \
            npc += 4;                                                                         \
            inDelay = false;                                                                  \
        }                                                                                     \
        if (--left == 0) goto done;                                                           \
        IOP_DISPATCH();                                                                       \
    } while (0)

// Uses the branch's own pc, which holds because IOP_BRANCH evaluates the target before it moves
// pc. At 0x1000 with an immediate of 0xFFFFFFF0 the target is 0xFF4.
#define IOP_BRANCH_OFFSET() (pc + 4 + w->imm)

// A store: one outside RAM may start a DMA or change the interrupt registers, so the run ends
// after it and the step looks at the bus again. A store into RAM drops the record of the word
// it changes, so code written by the program runs as written.
#define IOP_STORED(bytes)                                                                     \
    do {                                                                                      \
        const bool bus_ = (address & 0x1FFFFFFFu) > kIopRamSize - (bytes);                    \
        IOP_LAND();                                                                           \
        pc = npc;                                                                             \
        npc += 4;                                                                             \
        inDelay = false;                                                                      \
        if (--left == 0 || bus_) goto done;                                                   \
        IOP_DISPATCH();                                                                       \
    } while (0)

    // The entry checks have established that pc is aligned and inside RAM, as the fetch requires.
    IOP_DISPATCH();

op_decode: {
    // The same mask as in the dispatch, so the word read and the record filled belong together
    // whichever mirror pc names.
    const uint32_t ppc = pc & 0x1FFFFFFCu;
    // Reached when execution runs on from 0x1FFFFC to 0x200000. Leaving without filling the record
    // keeps its handler at zero, so the next arrival ends here as well.
    if (ppc >= kIopRamSize) goto done;  // the record past the end of RAM
    uint32_t word;
    std::memcpy(&word, ram + ppc, 4);
    *w = decodeIopWord(word);
    // A nonzero handler is what makes later dispatches skip the decoding.
    w->handler = kHandlers[static_cast<uint8_t>(w->op)];
    mem.noteDecoded();
    // Goes straight to the new handler without touching the count, since decoding is not an
    // executed instruction.
    goto* static_cast<void*>(static_cast<char*>(&&op_decode) + w->handler);
}
// Nothing has landed, moved or been counted yet, so the state written back is exactly the one
// before this instruction. Every early goto done in the handlers below relies on the same order.
op_exit:
    goto done;

op_sll: IOP_WRITE(IOP_RT << w->imm);
op_srl: IOP_WRITE(IOP_RT >> w->imm);
// Shifting as a signed value copies the sign bit downwards: 0x80000000 shifted by 4 gives
// 0xF8000000.
op_sra: IOP_WRITE(static_cast<uint32_t>(static_cast<int32_t>(IOP_RT) >> w->imm));
// Only the low five bits of the register count, so 33 shifts by 1; this also keeps the C++ shift
// below 32, beyond which it is undefined.
op_sllv: IOP_WRITE(IOP_RT << (IOP_RS & 31));
op_srlv: IOP_WRITE(IOP_RT >> (IOP_RS & 31));
op_srav: IOP_WRITE(static_cast<uint32_t>(static_cast<int32_t>(IOP_RT) >> (IOP_RS & 31)));

op_jrra:
    // jr ra followed by `addiu $zero, $zero, n` may be an import stub: the step decides.
    if ((pc & 0x1FFFFFFFu) <= kIopRamSize - 8) {
        // The bound above leaves room for this word, so a jr ra in the last word of RAM skips the
        // look. The word comes from RAM because its own record may not be decoded yet.
        uint32_t second;
        std::memcpy(&second, ram + (pc & 0x1FFFFFFFu) + 4, 4);
        // The upper half 0x2400 matches for any n in the lower half. Without a match control falls
        // through into op_jr, so that label has to stay directly below.
        if ((second >> 16) == 0x2400) goto done;
    }
op_jr: IOP_BRANCH(true, IOP_RS, false);
// The link is written first and the target read after it: jalr with rd = rs jumps to pc + 8.
op_jalr: IOP_BRANCH(true, w->s == w->d ? pc + 8 : IOP_RS, true);

op_mfhi: IOP_WRITE(hi);
op_mthi: hi = IOP_RS; IOP_NEXT();
op_mflo: IOP_WRITE(lo);
op_mtlo: lo = IOP_RS; IOP_NEXT();
// The signed product is split over both registers: -2 times 3 gives lo 0xFFFFFFFA and hi
// 0xFFFFFFFF.
op_mult: {
    const int64_t p = int64_t{static_cast<int32_t>(IOP_RS)} * static_cast<int32_t>(IOP_RT);
    lo = static_cast<uint32_t>(p);
    hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
    IOP_NEXT();
}
op_multu: {
    const uint64_t p = uint64_t{IOP_RS} * IOP_RT;
    lo = static_cast<uint32_t>(p);
    hi = static_cast<uint32_t>(p >> 32);
    IOP_NEXT();
}
op_div: {
    const int32_t n = static_cast<int32_t>(IOP_RS);
    const int32_t d = static_cast<int32_t>(IOP_RT);
    // Division by zero raises nothing here: 7 / 0 leaves lo 0xFFFFFFFF and hi 7, while -7 / 0
    // leaves lo 1 and hi -7. The C++ division must not be reached with this divisor.
    if (d == 0) {
        lo = n >= 0 ? 0xFFFFFFFFu : 1u;
        hi = static_cast<uint32_t>(n);
    } else if (n == INT32_MIN && d == -1) {
        // The true quotient, 2 to the power 31, does not fit in int32_t and would be undefined in
        // C++, so the wrapped result and a zero remainder are set directly.
        lo = 0x80000000u;
        hi = 0;
    } else {
        // C++ truncates towards zero and gives the remainder the sign of the dividend: -7 / 2
        // leaves lo -3 and hi -1.
        lo = static_cast<uint32_t>(n / d);
        hi = static_cast<uint32_t>(n % d);
    }
    IOP_NEXT();
}
op_divu: {
    const uint32_t n = IOP_RS;
    const uint32_t d = IOP_RT;
    // The unsigned form has one result for a zero divisor, whatever the dividend.
    if (d == 0) {
        lo = 0xFFFFFFFFu;
        hi = n;
    } else {
        lo = n / d;
        hi = n % d;
    }
    IOP_NEXT();
}

op_add: {
    int32_t sum;
    // On overflow, as with 0x7FFFFFFF + 1, the run ends before the earlier load lands, so the
    // single step meets the instruction with its operands unchanged.
    if (__builtin_add_overflow(static_cast<int32_t>(IOP_RS), static_cast<int32_t>(IOP_RT), &sum)) goto done;
    IOP_WRITE(static_cast<uint32_t>(sum));
}
op_addu: IOP_WRITE(IOP_RS + IOP_RT);
op_sub: {
    int32_t diff;
    // The same exit for differences: 0x80000000 - 1 overflows, whereas op_subu simply wraps.
    if (__builtin_sub_overflow(static_cast<int32_t>(IOP_RS), static_cast<int32_t>(IOP_RT), &diff)) goto done;
    IOP_WRITE(static_cast<uint32_t>(diff));
}
op_subu: IOP_WRITE(IOP_RS - IOP_RT);
op_and: IOP_WRITE(IOP_RS & IOP_RT);
op_or: IOP_WRITE(IOP_RS | IOP_RT);
op_xor: IOP_WRITE(IOP_RS ^ IOP_RT);
op_nor: IOP_WRITE(~(IOP_RS | IOP_RT));
// Signed and unsigned order differ: 0xFFFFFFFF is less than 1 here, as -1, but not in op_sltu.
op_slt: IOP_WRITE(static_cast<int32_t>(IOP_RS) < static_cast<int32_t>(IOP_RT) ? 1 : 0);
op_sltu: IOP_WRITE(IOP_RS < IOP_RT ? 1 : 0);

op_bltz: IOP_BRANCH(static_cast<int32_t>(IOP_RS) < 0, IOP_BRANCH_OFFSET(), false);
op_bgez: IOP_BRANCH(static_cast<int32_t>(IOP_RS) >= 0, IOP_BRANCH_OFFSET(), false);
// The link, pc + 8, is written whether or not the branch is taken. The condition is evaluated
// before that, so a test of r31 sees its old value.
op_bltzal: IOP_BRANCH(static_cast<int32_t>(IOP_RS) < 0, IOP_BRANCH_OFFSET(), true);
op_bgezal: IOP_BRANCH(static_cast<int32_t>(IOP_RS) >= 0, IOP_BRANCH_OFFSET(), true);
// The jump stays in the 256 MB region of its delay slot: from 0x80001000 an immediate of 0x2000
// leads to 0x80002000.
op_j: IOP_BRANCH(true, ((pc + 4) & 0xF0000000u) | w->imm, false);
op_jal: IOP_BRANCH(true, ((pc + 4) & 0xF0000000u) | w->imm, true);
op_beq: IOP_BRANCH(IOP_RS == IOP_RT, IOP_BRANCH_OFFSET(), false);
op_bne: IOP_BRANCH(IOP_RS != IOP_RT, IOP_BRANCH_OFFSET(), false);
op_blez: IOP_BRANCH(static_cast<int32_t>(IOP_RS) <= 0, IOP_BRANCH_OFFSET(), false);
op_bgtz: IOP_BRANCH(static_cast<int32_t>(IOP_RS) > 0, IOP_BRANCH_OFFSET(), false);

op_addi: {
    int32_t sum;
    // Unlike op_addiu, a signed overflow ends the run before the instruction.
    if (__builtin_add_overflow(static_cast<int32_t>(IOP_RS), static_cast<int32_t>(w->imm), &sum)) goto done;
    IOP_WRITE(static_cast<uint32_t>(sum));
}
op_addiu: IOP_WRITE(IOP_RS + w->imm);
op_slti: IOP_WRITE(static_cast<int32_t>(IOP_RS) < static_cast<int32_t>(w->imm) ? 1 : 0);
op_sltiu: IOP_WRITE(IOP_RS < w->imm ? 1 : 0);
op_andi: IOP_WRITE(IOP_RS & w->imm);
op_ori: IOP_WRITE(IOP_RS | w->imm);
op_xori: IOP_WRITE(IOP_RS ^ w->imm);
op_li: IOP_WRITE(w->imm);

op_lb:
    address = IOP_RS + w->imm;
    // RAM is read directly; any other address goes through the bus, which may answer from a device
    // register. Unlike a store, such a read does not end the run.
    loaded = (address & 0x1FFFFFFFu) < kIopRamSize ? ram[address & 0x1FFFFFFFu] : mem.read8(address);
    // The cast to eight bits restores the sign, so 0x80 arrives as 0xFFFFFF80.
    IOP_LOADED(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(loaded))));
op_lbu:
    address = IOP_RS + w->imm;
    loaded = (address & 0x1FFFFFFFu) < kIopRamSize ? ram[address & 0x1FFFFFFFu] : mem.read8(address);
    IOP_LOADED(loaded);
op_lh: {
    address = IOP_RS + w->imm;
    if (address & 1) goto done;  // address error: the step raises it
    uint16_t h;
    if ((address & 0x1FFFFFFFu) <= kIopRamSize - 2)
        std::memcpy(&h, ram + (address & 0x1FFFFFFFu), 2);
    else
        h = mem.read16(address);
    IOP_LOADED(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h))));
}
op_lhu: {
    address = IOP_RS + w->imm;
    // An odd address ends the run here too, before the bus is read.
    if (address & 1) goto done;
    uint16_t h;
    if ((address & 0x1FFFFFFFu) <= kIopRamSize - 2)
        std::memcpy(&h, ram + (address & 0x1FFFFFFFu), 2);
    else
        h = mem.read16(address);
    IOP_LOADED(h);
}
op_lw:
    address = IOP_RS + w->imm;
    // The alignment test comes first, so a misaligned address reaches neither the copy nor the
    // bus.
    if (address & 3) goto done;
    if ((address & 0x1FFFFFFFu) <= kIopRamSize - 4)
        std::memcpy(&loaded, ram + (address & 0x1FFFFFFFu), 4);
    else
        loaded = mem.read32(address);
    IOP_LOADED(loaded);
op_lwl: {
    address = IOP_RS + w->imm;
    // Only the aligned word around the address is read, so no address is misaligned for this load.
    const uint32_t m = mem.read32(address & ~3u);
    const uint32_t k = address & 3;
    // Merges with a load of the same register still in its delay slot, as the R3000 forwards it.
    const uint32_t base = pendingRegister == w->d ? pendingValue : r[w->d];
    static constexpr uint32_t shift[4] = {24, 16, 8, 0};
    static constexpr uint32_t mask[4] = {0x00FFFFFFu, 0x0000FFFFu, 0x000000FFu, 0};
    // For k = 1, memory word 0x44332211 and register 0xAABBCCDD the result is 0x22110000 |
    // 0x0000CCDD = 0x2211CCDD.
    IOP_LOADED((m << shift[k]) | (base & mask[k]));
}
op_lwr: {
    address = IOP_RS + w->imm;
    const uint32_t m = mem.read32(address & ~3u);
    const uint32_t k = address & 3;
    // In the usual pair, lwl at A + 3 followed by lwr at A, the first result is still pending
    // here. Taking the register instead would merge with the value from before the pair.
    const uint32_t base = pendingRegister == w->d ? pendingValue : r[w->d];
    static constexpr uint32_t mask[4] = {0, 0xFF000000u, 0xFFFF0000u, 0xFFFFFF00u};
    // The counterpart of the merge in op_lwl: with the same word and register, k = 1 gives
    // 0x00443322 | 0xAA000000 = 0xAA443322.
    IOP_LOADED((m >> (8 * k)) | (base & mask[k]));
}

op_sb:
    address = IOP_RS + w->imm;
    // Stores go through IopMemory even for RAM, unlike loads, because it also marks the bytes as
    // written and drops the record; a direct write would leave old code running. The value is read
    // before the earlier load lands.
    mem.write8(address, static_cast<uint8_t>(IOP_RT));
    IOP_STORED(1);
op_sh:
    address = IOP_RS + w->imm;
    if (address & 1) goto done;
    mem.write16(address, static_cast<uint16_t>(IOP_RT));
    IOP_STORED(2);
op_sw:
    address = IOP_RS + w->imm;
    // Misaligned stores leave before memory is changed, so the step does not repeat a write.
    if (address & 3) goto done;
    mem.write32(address, IOP_RT);
    IOP_STORED(4);
op_swl: {
    static constexpr uint32_t keep[4] = {0xFFFFFF00u, 0xFFFF0000u, 0xFF000000u, 0};
    const uint32_t unaligned = IOP_RS + w->imm;
    // Holds the aligned address from here on, so IOP_STORED(4) judges the word that is really
    // written.
    address = unaligned & ~3u;
    const uint32_t k = unaligned & 3;
    // For k = 1, memory word 0x44332211 and register 0xAABBCCDD the word becomes 0x44330000 |
    // 0x0000AABB = 0x4433AABB.
    mem.write32(address, (mem.read32(address) & keep[k]) | (IOP_RT >> (24 - 8 * k)));
    IOP_STORED(4);
}
op_swr: {
    static constexpr uint32_t keep[4] = {0, 0xFFu, 0xFFFFu, 0xFFFFFFu};
    const uint32_t unaligned = IOP_RS + w->imm;
    address = unaligned & ~3u;
    const uint32_t k = unaligned & 3;
    // With the same values and k = 1 the word becomes 0xBBCCDD00 | 0x11 = 0xBBCCDD11. The whole
    // word is written back, so all four bytes count as written.
    mem.write32(address, (IOP_RT << (8 * k)) | (mem.read32(address) & keep[k]));
    IOP_STORED(4);
}

#undef IOP_RS
#undef IOP_RT
#undef IOP_DISPATCH
#undef IOP_LAND
#undef IOP_ADVANCE
#undef IOP_NEXT
#undef IOP_WRITE
#undef IOP_LOADED
#undef IOP_BRANCH
#undef IOP_BRANCH_OFFSET
#undef IOP_STORED

// Each way out meets here with pc at the next instruction to execute, so one write-back serves
// them all. The sink entry is not part of the CPU state and is left behind.
done:
    std::memcpy(c.r, r, sizeof c.r);
    c.hi = hi;
    c.lo = lo;
    c.pc = pc;
    c.inDelaySlot = inDelay ? 1 : 0;
    // Outside a delay slot npc is just pc + 4 and is rebuilt at the next entry, so the old branch
    // target may stay.
    if (inDelay) c.branchTarget = npc;
    // A load in its delay slot is handed over rather than landed, so the next instruction still
    // sees the old register. A load to r0 sits in the sink and is reported as none.
    c.pendingLoad = pendingRegister != kIopSinkRegister ? 1 : 0;
    c.pendingLoadRegister = pendingRegister != kIopSinkRegister ? pendingRegister : 0;
    c.pendingLoadValue = pendingValue;
    return maxCount - left;
}

}  // namespace vexa::iop::detail
