// The R3000 interpreter: a table of short programs for the delay slots, arithmetic edge cases,
// unaligned pairs, traps and the absence of branch-likely forms, then interrupt entry, guest
// calls with their stacks and budgets.
#include <gtest/gtest.h>

#include "iop_test_host.h"

using namespace vexa::iop::detail;
using namespace iop_test;
namespace a = iop_test::as;

namespace {

// Unscoped, so a name can be used directly as an index into the register array or as a register
// field for the assembler helpers.
enum Reg : uint32_t { zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, t0 = 8, t1 = 9, t2 = 10, s0 = 16, t9 = 25, k0 = 26, ra = 31 };

// An exception handler at the RAM vector that notes the exception in v1 and resumes after the
// faulting instruction.
void installHandler(IopEmulator::Impl& iop) {
    // v1 is set first as the mark the tests look for. The nop lets the load delay of mfc0 pass
    // before k0 is used, and rfe sits in the slot of jr so that the status is popped on the way
    // out. EPC + 4 suits a fault outside a delay slot; for a fault inside one EPC names the
    // branch, and this handler would resume at the slot.
    poke(iop, 0x80, {a::addiu(v1, zero, 0x77), a::mfc0(k0, kCop0Epc), a::nop, a::addiu(k0, k0, 4),
                     a::jr(k0), 0x42000010u /* rfe */});
}

struct Outcome {
    IopCpuState context;
    uint64_t steps;
};

// Sets no exception handler: a test that wants one must poke it at 0x80 beforehand. The given
// registers are applied last, so they can override the return sentinel and the stack pointer.
Outcome run(IopEmulator::Impl& iop, const std::vector<uint32_t>& program,
            std::initializer_list<std::pair<uint32_t, uint32_t>> registers = {}) {
    poke(iop, 0x1000, program);
    IopCpuState c;
    c.pc = 0x1000;
    c.r[ra] = kIopCallReturnSentinel;
    c.r[29] = 0x1FFEE0;
    for (const auto& [reg, value] : registers) c.r[reg] = value;
    // Counts the steps that returned true; the one that ends the run is left out. The limit of
    // 1000 stops a program that loops.
    uint64_t steps = 0;
    while (steps < 1000 && iop.step(c)) ++steps;
    return {c, steps};
}

// Both lists hold register number and value pairs; registers left out of expect are not checked.
struct InstructionCase {
    const char* name;
    std::vector<uint32_t> program;
    std::vector<std::pair<uint32_t, uint32_t>> setup;
    std::vector<std::pair<uint32_t, uint32_t>> expect;
};

TEST(R3000, InstructionTable) {
    const uint32_t data = 0x2000;
    // Addresses in the programs assume a start at 0x1000: the jalr at 0x1008 links 0x1010, past
    // its slot. The lwr at offset 1 and lwl at offset 4 gather bytes 22 33 44 55, which read as
    // 0x55443322. The swr at offset 5 puts D4 C3 B2 into bytes 5 to 7, and the swl at offset 8
    // puts A1 into byte 8. In the nested branch case the second beq, if obeyed, would lead to the
    // write of 2 instead of 1.
    const InstructionCase cases[] = {
        {"load delay: the next instruction sees the old value",
         {a::lw(t0, a0, 0), a::addu(t1, t0, zero), a::addu(t2, t0, zero), a::ret, a::nop},
         {{a0, data + 0x100}, {t0, 7}},
         {{t1, 7}, {t2, 0x55}}},
        {"a direct write wins over the pending load",
         {a::lw(t0, a0, 0), a::addiu(t0, zero, 5), a::nop, a::ret, a::nop},
         {{a0, data + 0x100}},
         {{t0, 5}}},
        {"a taken branch in a delay slot is ignored",
         {a::beq(zero, zero, 3), a::beq(zero, zero, 5), a::nop, a::nop, a::addiu(v0, zero, 1),
          a::ret, a::nop, a::nop, a::nop, a::addiu(v0, zero, 2), a::ret, a::nop},
         {},
         {{v0, 1}}},
        {"jalr with rd 0 links into ra",
         {a::addu(s0, ra, zero), a::ori(t9, zero, 0x1014), a::jalr(0, t9), a::nop, a::nop,
          a::addu(v0, ra, zero), a::jr(s0), a::nop},
         {},
         {{v0, 0x1010}}},
        {"div 0x80000000 by -1",
         {a::div(a0, a1), a::mflo(v0), a::mfhi(v1), a::ret, a::nop},
         {{a0, 0x80000000u}, {a1, 0xFFFFFFFFu}},
         {{v0, 0x80000000u}, {v1, 0}}},
        {"div -7 by 0",
         {a::div(a0, zero), a::mflo(v0), a::mfhi(v1), a::ret, a::nop},
         {{a0, static_cast<uint32_t>(-7)}},
         {{v0, 1}, {v1, static_cast<uint32_t>(-7)}}},
        {"unaligned pair lwr/lwl back to back",
         {a::lwr(t0, a0, 1), a::lwl(t0, a0, 4), a::nop, a::addu(v0, t0, zero), a::ret, a::nop},
         {{a0, data}, {t0, 0xFFFFFFFFu}},
         {{v0, 0x55443322u}}},
        {"unaligned pair swr/swl",
         {a::swr(a1, a0, 5), a::swl(a1, a0, 8), a::lw(v0, a0, 4), a::lw(v1, a0, 8), a::nop, a::ret, a::nop},
         {{a0, data}, {a1, 0xA1B2C3D4u}},
         {{v0, 0xB2C3D455u /* byte 4 kept */}, {v1, 0xA1u}}},
        {"add overflow traps and writes nothing",
         {a::lui(a0, 0x7FFF), a::ori(a0, a0, 0xFFFF), a::add(v0, a0, a0), a::ret, a::nop},
         {{v0, 9}},
         {{v0, 9}, {v1, 0x77}}},
        {"addi overflow traps",
         {a::addi(v0, a0, 1), a::ret, a::nop},
         {{a0, 0x7FFFFFFFu}, {v0, 9}},
         {{v0, 9}, {v1, 0x77}}},
        {"branch-likely forms are reserved instructions",
         {(20u << 26) | 2 /* beql zero, zero */, a::addiu(v0, zero, 3), a::ret, a::nop},
         {},
         {{v0, 3}, {v1, 0x77}}},
    };
    for (const InstructionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        IopEmulator emulator(host);
        IopEmulator::Impl& iop = emulator.impl();
        installHandler(iop);
        // The word the load delay cases read, placed clear of the byte pattern at 0x2000.
        poke(iop, data + 0x100, {0x55});
        // The zeros at the end make the word at offset 8 read 0xA1 after swl has stored its one
        // byte there.
        const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0};
        iop.memory.writeBlock(data, bytes, sizeof bytes);
        poke(iop, 0x1000, c.program);
        IopCpuState ctx;
        ctx.pc = 0x1000;
        ctx.r[ra] = kIopCallReturnSentinel;
        for (const auto& [reg, value] : c.setup) ctx.r[reg] = value;
        int steps = 0;
        while (steps < 200 && iop.step(ctx)) ++steps;
        // Reaching the sentinel shows that the program ran to its return, which for the trapping
        // cases also means the handler resumed them.
        EXPECT_EQ(ctx.pc, kIopCallReturnSentinel);
        for (const auto& [reg, value] : c.expect) EXPECT_EQ(ctx.r[reg], value) << "r" << reg;
    }
}

TEST(R3000, ExceptionEntryRecordsCauseAndEpc) {
    TestHost host;
    IopEmulator emulator(host);
    IopEmulator::Impl& iop = emulator.impl();
    // Returning through ra, which still holds the sentinel, leaves the cause and EPC of the fault
    // in the context for the checks below.
    poke(iop, 0x80, {a::ret, a::nop});  // a handler that ends the call
    // The faulting load sits in the delay slot of a taken branch.
    const Outcome o = run(iop, {a::beq(zero, zero, 2), a::lw(v0, a0, 2), a::nop, a::ret, a::nop},
                          {{a0, 0x2000}});
    // The exception code occupies bits 2 to 6 of Cause, hence the mask 0x7C and the shift by two.
    EXPECT_EQ(o.context.cop0[kCop0Cause] & 0x7C, kExcAddressLoad << 2);
    // Bit 31 of Cause marks an exception taken in a branch delay slot.
    EXPECT_NE(o.context.cop0[kCop0Cause] & 0x80000000u, 0u);
    EXPECT_EQ(o.context.cop0[kCop0Epc], 0x1000u);  // the branch, since the fault was in its slot
    EXPECT_EQ(o.context.cop0[kCop0BadVAddr], 0x2002u);
}

TEST(R3000, WithoutAHandlerTrapsStopTheContextWithAReport) {
    struct Case {
        const char* name;
        std::vector<uint32_t> program;
        uint32_t code;
    };
    const Case cases[] = {
        {"syscall", {a::syscall, a::ret, a::nop}, kExcSyscall},
        {"break", {a::brk, a::ret, a::nop}, kExcBreak},
        {"misaligned load", {a::lw(v0, a0, 1), a::ret, a::nop}, kExcAddressLoad},
        {"misaligned store", {a::sw(v0, a0, 2), a::ret, a::nop}, kExcAddressStore},
        {"overflow", {a::addi(v0, a1, 1), a::ret, a::nop}, kExcOverflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        IopEmulator emulator(host);
        // The same two registers serve the whole table: a0 plus 1 or 2 gives a misaligned word
        // address, and a1 plus 1 overflows a signed word.
        const Outcome o = run(emulator.impl(), c.program, {{a0, 0x2000}, {a1, 0x7FFFFFFF}});
        EXPECT_TRUE(o.context.halted);
        EXPECT_EQ(o.steps, 0u);  // the trapping instruction's step already stops it
        EXPECT_EQ((o.context.cop0[kCop0Cause] >> 2) & 31, c.code);
        EXPECT_TRUE(host.logged("unhandled exception code=" + std::to_string(c.code), 3));
    }
}

TEST(R3000, InterruptEntryTakesNoCyclesAndKeepsPc) {
    TestHost host;
    IopEmulator emulator(host);
    IopEmulator::Impl& iop = emulator.impl();
    installHandler(iop);
    poke(iop, 0x1000, {a::nop});
    // The request needs its status bit and the matching mask bit, and the context must have
    // interrupts enabled, which is bit 0 of Status below.
    iop.memory.raiseInterruptStatus(1);
    iop.memory.setInterruptMask(1);
    IopCpuState c;
    c.pc = 0x1000;
    c.cop0[kCop0Status] = 1;
    const uint64_t cycles = iop.cycles, instructions = iop.instructions;
    // This step performs the entry alone; the nop at 0x1000 has not run, so EPC must name it for
    // the return to execute it.
    ASSERT_TRUE(iop.step(c));
    EXPECT_EQ(iop.cycles, cycles);
    EXPECT_EQ(iop.instructions, instructions);
    EXPECT_EQ(c.cop0[kCop0Epc], 0x1000u);
    // The KSEG0 mirror of 0x80, where the handler was poked.
    EXPECT_EQ(c.pc, 0x80000080u);
    EXPECT_NE(c.cop0[kCop0Cause] & (1u << 10), 0u);
    // The low six bits are a three-level stack of mode and enable bits. Entry shifts it left by
    // two, so 1 becomes 4 and the current enable bit is clear.
    EXPECT_EQ(c.cop0[kCop0Status] & 0x3F, 4u);  // interrupts off, the old state pushed
}

TEST(R3000, GuestCallsStacksAndBudgets) {
    TestHost host;
    IopEmulator emulator(host);
    IopEmulator::Impl& iop = emulator.impl();
    poke(iop, 0x1000, {a::ret, a::nop});
    IopCallEnd end{};
    EXPECT_EQ(iop.callGuest(0x1000, 1, 2, 3, 4, 0, 100, &end), 0u);
    EXPECT_EQ(end, IopCallEnd::Returned);
    // The jump and its delay slot, at four cycles apiece.
    EXPECT_EQ(iop.instructions, 2u);
    EXPECT_EQ(iop.cycles, 8u);

    poke(iop, 0x1100, {a::ret, a::addu(v0, 29, zero)});  // answers its stack pointer
    EXPECT_EQ(iop.callGuest(0x1100, 0, 0, 0, 0, 0, 100), 0x1FFEE0u);
    iop.callDepth = 6;
    // Stacks lie 0x2000 apart by call depth: 0x1FFEE0 - 6 * 0x2000 = 0x1F3EE0.
    EXPECT_EQ(iop.callGuest(0x1100, 0, 0, 0, 0, 0, 100), 0x1F3EE0u);
    IopCpuState outer;
    // At depth 7 with a context already running, the new stack goes below that context's own
    // pointer, here 0x48 bytes lower, and not at the 0x1F1EE0 that the depth step would give.
    outer.r[29] = 0x1F3EE8;
    iop.currentContext = &outer;
    iop.callDepth = 7;
    EXPECT_EQ(iop.callGuest(0x1100, 0, 0, 0, 0, 0, 100), 0x1F3EA0u);
    // The call must put back the depth and the current context it found, or the caller's nesting
    // would drift.
    EXPECT_EQ(iop.callDepth, 7u);
    EXPECT_EQ(iop.currentContext, &outer);
    // Cleared by hand because the test set them by hand; the calls below start again from the
    // outermost stack.
    iop.currentContext = nullptr;
    iop.callDepth = 0;

    // The branch targets itself and its slot counts in v0, so one pass is two instructions and the
    // budget of 1000 ends after 500 passes.
    poke(iop, 0x1200, {a::beq(zero, zero, -1), a::addiu(v0, v0, 1)});  // never returns
    const uint64_t before = iop.instructions;
    iop.callGuest(0x1200, 0, 0, 0, 0, 0, 1000, &end);
    EXPECT_EQ(end, IopCallEnd::BudgetExhausted);
    EXPECT_EQ(iop.instructions - before, 1000u);

    // A handler that asks the running context to yield (as a blocking thread call does) does
    // not end a synchronous call: it goes on to its return.
    host.onLog = [&] {
        // Runs inside the log call made for the unhandled import, while the guest context is
        // current; the check covers messages logged with no context running.
        if (iop.currentContext) iop.currentContext->yield = 1;
    };
    // Five words from 0x2FEC end exactly at 0x3000, so the stub poked next follows its table
    // header directly.
    poke(iop, 0x2FEC, {kIopImportMagic, 0, 0x0101, 0x656E6F6E /* "none" */, 0});
    // The low half of the second word is the function number, 4, which the log line repeats as
    // none:4.
    poke(iop, 0x3000, {kIopStubJrRa, 0x24000004u, 0, 0});
    // ra is kept in register 16 because jal overwrites it. The 5 is added after the import
    // returns, so the result shows that the call went on in spite of the yield request.
    poke(iop, 0x1300, {a::addu(16, ra, zero), a::jal(0x3000), a::nop, a::addiu(v0, v0, 5),
                       a::jr(16), a::nop});
    EXPECT_EQ(iop.callGuest(0x1300, 0, 0, 0, 0, 0, 100, &end), 5u);
    EXPECT_EQ(end, IopCallEnd::Returned);
    EXPECT_TRUE(host.logged("unhandled import none:4"));
    host.onLog = nullptr;

    // Leaving RAM stops the call with its report.
    poke(iop, 0x1400, {a::lui(t0, 0x0030), a::jr(t0), a::nop});
    // The jump goes to 0x300000, beyond the 2 MB of RAM, so the call ends as halted, neither
    // returned nor out of budget.
    iop.callGuest(0x1400, 0, 0, 0, 0, 0, 100, &end);
    EXPECT_EQ(end, IopCallEnd::Halted);
    EXPECT_TRUE(host.logged("[IOP] execution outside RAM pc=0x300000", 3));
}

}  // namespace
