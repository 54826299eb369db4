// The predecoded runner against the single step: random programs (delay-slot hazards, loads
// and stores, traps, code that rewrites itself) must leave the same state both ways; and code
// changed after it ran (stores, block writes, a module loaded over an old one, writes straight
// into RAM) runs as it now stands.
#include <gtest/gtest.h>

#include <random>

#include "iop_test_host.h"

using namespace vexa::iop::detail;
using namespace iop_test;
namespace a = iop_test::as;

namespace {

enum Reg : uint32_t { zero = 0, v0 = 2, v1 = 3, t0 = 8, t1 = 9, s0 = 16, s1 = 17, s2 = 18, s3 = 19, k0 = 26, ra = 31 };

constexpr uint32_t kCode = 0x1000;
constexpr uint32_t kData = 0x4000;
constexpr uint32_t kProgramLength = 96;

// Resumes after the faulting instruction, counting the exceptions in k1.
void installHandler(IopEmulator::Impl& iop) {
    poke(iop, 0x80, {a::mfc0(k0, kCop0Epc), a::addiu(27, 27, 1), a::addiu(k0, k0, 4), a::jr(k0),
                     0x42000010u /* rfe */});
}

// One random instruction: ALU forms on v0..t7, loads and stores around the data block (some
// misaligned, some through its KSEG1 mirror, some on the scratchpad outside RAM), stores into
// the code ahead, forward branches and jumps, traps, HI/LO.
uint32_t randomInstruction(std::mt19937& rng, uint32_t index) {
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto reg = [&] { return pick(14) + 2; };         // v0..t7 (never s0, s1, k0, k1, ra)
    auto src = [&] { return pick(6) == 0 ? 0 : reg(); };
    const uint32_t ahead = kProgramLength - index;  // words up to the program's end
    auto forward = [&] { return static_cast<int32_t>(1 + pick(std::min<uint32_t>(ahead, 6))); };
    switch (pick(25)) {
    case 0: return a::addu(reg(), src(), src());
    case 1: return a::r(35, reg(), src(), src());                      // subu
    case 2: return a::add(pick(4) ? reg() : 0, src(), src());          // may trap, also into r0
    case 3: return a::r(34, reg(), src(), src());                      // sub
    case 4: return a::addi(reg(), src(), static_cast<int32_t>(rng()) >> 16);
    case 5: return a::i(10 + pick(5), reg(), src(), rng());           // slti, sltiu, andi, ori, xori
    case 6: return a::r(36 + pick(4), reg(), src(), src());            // and, or, xor, nor
    case 7: return a::r(42 + pick(2), reg(), src(), src());            // slt, sltu
    case 8: {
        static constexpr uint32_t shifts[] = {0, 2, 3};  // sll, srl, sra
        return a::r(shifts[pick(3)], reg(), 0, src(), pick(32));
    }
    case 9: {
        static constexpr uint32_t shifts[] = {4, 6, 7};  // sllv, srlv, srav
        return a::r(shifts[pick(3)], reg(), src(), src());
    }
    case 10: return a::r(24 + pick(4), 0, src(), src());               // mult, multu, div, divu
    case 11: return a::r(16 + pick(4), pick(2) ? reg() : 0, src(), 0);  // mfhi, mthi, mflo, mtlo
    case 12: return a::lui(reg(), rng());
    case 13:
    case 14: {
        static constexpr uint32_t loads[] = {32, 33, 34, 35, 36, 37, 38};
        static constexpr uint32_t bases[] = {s0, s0, s2, s3};
        return a::i(loads[pick(7)], pick(8) ? reg() : 0, bases[pick(4)], pick(64) * (pick(4) ? 4 : 1));
    }
    case 15:
    case 16: {
        static constexpr uint32_t stores[] = {40, 41, 42, 43, 46};
        static constexpr uint32_t bases[] = {s0, s0, s2, s3};
        return a::i(stores[pick(5)], src(), bases[pick(4)], pick(64) * (pick(4) ? 4 : 1));
    }
    case 17:  // rewrite a word ahead in the code with a register's value or a copy of a word
        return pick(2) ? a::sw(src(), s1, static_cast<int32_t>(4 * (index + forward())))
                       : a::lw(reg(), s1, static_cast<int32_t>(4 * (index + forward())));
    case 18: return a::i(4 + pick(4), pick(4) ? 0 : src(), src(), static_cast<uint32_t>(forward()));  // beq..bgtz
    case 19: return a::i(1, pick(2) ? 0 : 1, src(), static_cast<uint32_t>(forward()));  // bltz, bgez
    case 20: return a::i(1, pick(2) ? 16 : 17, src(), static_cast<uint32_t>(forward()));  // bltzal, bgezal
    case 21: {
        const uint32_t target = kCode + 4 * (index + 1 + static_cast<uint32_t>(forward()));
        return pick(2) ? a::jal(target) : (2u << 26) | ((target >> 2) & 0x03FFFFFF);
    }
    case 22: return pick(8) == 0 ? (pick(2) ? a::syscall : a::brk) : a::nop;
    case 23: {  // jalr linking into its own target register, jr back to the start, jr anywhere
        const uint32_t x = reg();
        return pick(3) == 0 ? a::jalr(x, x) : pick(2) ? a::jr(pick(2) ? s1 : src()) : a::jalr(pick(2) ? 0 : x, src());
    }
    default: return a::addiu(reg(), src(), static_cast<int32_t>(rng()) >> 20);
    }
}

struct Machine {
    TestHost host;
    IopEmulator emulator{host};
    IopEmulator::Impl& iop = emulator.impl();
    IopCpuState c;

    explicit Machine(uint32_t seed) {
        std::mt19937 rng(seed);
        installHandler(iop);
        std::vector<uint32_t> program;
        for (uint32_t k = 0; k < kProgramLength; ++k) program.push_back(randomInstruction(rng, k));
        program.push_back(a::ret);
        program.push_back(a::nop);
        poke(iop, kCode, program);
        std::vector<uint32_t> data;
        for (int k = 0; k < 80; ++k) data.push_back(rng());
        poke(iop, kData, data);
        for (uint32_t k = 0; k < 0x400; k += 4) iop.memory.write32(kIopScratchpadBase + k, rng());
        // The code runs at its physical address or through a KSEG0 or KSEG1 mirror.
        static constexpr uint32_t segments[] = {0, 0x80000000u, 0xA0000000u};
        c.pc = kCode | segments[seed % 3];
        c.r[ra] = kIopCallReturnSentinel;
        c.r[29] = 0x1FFEE0;
        c.r[s0] = kData;
        c.r[s1] = kCode;
        c.r[s2] = kIopScratchpadBase + 0x100;
        c.r[s3] = kData | 0xA0000000u;
        static constexpr uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x8000};
        for (uint32_t reg = 2; reg < 16; ++reg) c.r[reg] = rng() % 3 ? rng() : extremes[rng() % 6];
        c.cop0[kCop0Status] = 0;
    }
};

// Drives a context the way a guest call does: runs of predecoded instructions, single steps
// where a run cannot go on.
void runBatched(IopEmulator::Impl& iop, IopCpuState& c, uint64_t budget) {
    const uint64_t start = iop.instructions;
    while (iop.instructions - start < budget)
        if (iop.runBatch(c, budget - (iop.instructions - start)) == 0 && !iop.step(c)) break;
}

void runStepped(IopEmulator::Impl& iop, IopCpuState& c, uint64_t budget) {
    const uint64_t start = iop.instructions;
    while (iop.instructions - start < budget && iop.step(c)) {
    }
}

void expectSameState(Machine& x, Machine& y) {
    const IopCpuState& p = x.c;
    const IopCpuState& q = y.c;
    for (int k = 0; k < 32; ++k) EXPECT_EQ(p.r[k], q.r[k]) << "r" << k;
    EXPECT_EQ(p.hi, q.hi);
    EXPECT_EQ(p.lo, q.lo);
    EXPECT_EQ(p.pc, q.pc);
    EXPECT_EQ(p.halted, q.halted);
    EXPECT_EQ(p.inDelaySlot, q.inDelaySlot);
    if (p.inDelaySlot) {
        EXPECT_EQ(p.branchTarget, q.branchTarget);
    }
    const bool pendingP = p.pendingLoad && p.pendingLoadRegister != 0;
    const bool pendingQ = q.pendingLoad && q.pendingLoadRegister != 0;
    EXPECT_EQ(pendingP, pendingQ);
    if (pendingP && pendingQ) {
        EXPECT_EQ(p.pendingLoadRegister, q.pendingLoadRegister);
        EXPECT_EQ(p.pendingLoadValue, q.pendingLoadValue);
    }
    for (uint32_t reg : {kCop0BadVAddr, kCop0Status, kCop0Cause, kCop0Epc}) EXPECT_EQ(p.cop0[reg], q.cop0[reg]) << "cop0 " << reg;
    EXPECT_EQ(x.iop.instructions, y.iop.instructions);
    EXPECT_EQ(x.iop.cycles, y.iop.cycles);
    EXPECT_EQ(std::memcmp(x.iop.memory.ram(), y.iop.memory.ram(), 0x6000), 0);
    for (uint32_t k = 0; k < 0x400; k += 4)
        ASSERT_EQ(x.iop.memory.read32(kIopScratchpadBase + k), y.iop.memory.read32(kIopScratchpadBase + k)) << k;
}

TEST(R3000Predecoded, RandomProgramsMatchTheSingleStep) {
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Machine stepped(seed), batched(seed);
        runStepped(stepped.iop, stepped.c, 600);
        runBatched(batched.iop, batched.c, 600);
        expectSameState(stepped, batched);
        if (testing::Test::HasFailure()) break;
    }
}

// A budget that ends a run anywhere (in a delay slot, with a load pending) and the run that
// picks it up again give the single step's state.
TEST(R3000Predecoded, RunsResumeAtAnyInstruction) {
    for (uint32_t seed = 1000; seed < 1100; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Machine stepped(seed), batched(seed);
        runStepped(stepped.iop, stepped.c, 300);
        for (uint64_t done = 0; done < 300;) {
            const uint64_t slice = std::min<uint64_t>(1 + seed % 7, 300 - done);
            const uint64_t before = batched.iop.instructions;
            runBatched(batched.iop, batched.c, slice);
            if (batched.iop.instructions == before) break;
            done += batched.iop.instructions - before;
        }
        expectSameState(stepped, batched);
        if (testing::Test::HasFailure()) break;
    }
}

TEST(R3000Predecoded, CodeChangedAfterItRanRunsAsItNowStands) {
    TestHost host;
    IopEmulator emulator(host);
    IopEmulator::Impl& iop = emulator.impl();
    // The changed word comes before the return: its delay slot, whose target leaves RAM, is
    // left to the single step.
    poke(iop, 0x1000, {a::addiu(v0, zero, 1), a::ret, a::nop});
    ASSERT_EQ(iop.callGuest(0x1000, 0, 0, 0, 0, 0, 100), 1u);

    // A bus write, as a store by another module or a SIF transfer makes it.
    iop.memory.write32(0x1000, a::addiu(v0, zero, 2));
    EXPECT_EQ(iop.callGuest(0x1000, 0, 0, 0, 0, 0, 100), 2u);

    // A block write, as the IRX loader places a module.
    const uint32_t three = a::addiu(v0, zero, 3);
    ASSERT_TRUE(iop.memory.writeBlock(0x80001000, &three, 4));
    EXPECT_EQ(iop.callGuest(0x1000, 0, 0, 0, 0, 0, 100), 3u);

    // A byte and a halfword, each changing part of the word only.
    iop.memory.write8(0x1000, 4);
    EXPECT_EQ(iop.callGuest(0x1000, 0, 0, 0, 0, 0, 100), 4u);
    iop.memory.write16(0x0FFF, 0x0500);  // straddles two words
    EXPECT_EQ(iop.callGuest(0x1000, 0, 0, 0, 0, 0, 100), 5u);

    // A DMA transfer from the sound processor's memory (all zero) into the code: a nop now.
    poke(iop, 0x3000, {a::addiu(v0, zero, 7), a::ret, a::nop});
    ASSERT_EQ(iop.callGuest(0x3000, 0, 0, 0, 0, 0, 100), 7u);
    iop.memory.write32(kIopDmaSpu2Core0 - 4, 0x00010001);  // one block of one word
    iop.memory.write32(kIopDmaSpu2Core0 - 8, 0x3000);
    iop.memory.write32(kIopDmaSpu2Core0, 1u << 24);  // start, towards IOP memory
    ASSERT_EQ(iop.memory.read32(0x3000), 0u);
    EXPECT_EQ(iop.callGuest(0x3000, 0, 0, 0, 0, 0, 100), 0u);

    // Zeroed memory, and a reset, leave nops.
    poke(iop, 0x1008, {a::ret, a::nop});
    ASSERT_TRUE(iop.memory.zeroBlock(0x1000, 8));
    EXPECT_EQ(iop.callGuest(0x1000, 0, 0, 0, 0, 0, 100), 0u);
    poke(iop, 0x1000, {a::addiu(v0, zero, 1), a::ret, a::nop});
    EXPECT_EQ(iop.callGuest(0x1000, 0, 0, 0, 0, 0, 100), 1u);
    iop.memory.reset();
    poke(iop, 0x1010, {a::ret, a::nop});
    IopCallEnd end{};
    EXPECT_EQ(iop.callGuest(0x1000, 0, 0, 0, 0, 0, 100, &end), 0u);
    EXPECT_EQ(end, IopCallEnd::Returned);

    // The guest rewrites the instruction it is about to run, inside one run: the store lands
    // two instructions ahead, so the new word is what executes.
    const uint32_t patched = a::addiu(v0, zero, 9);
    poke(iop, 0x2000, {a::lui(t0, patched >> 16), a::ori(t0, t0, patched & 0xFFFF), a::sw(t0, s1, 16),
                       a::nop, a::addiu(v0, zero, 5), a::ret, a::nop});
    IopCpuState c;
    c.pc = 0x2000;
    c.r[ra] = kIopCallReturnSentinel;
    c.r[s1] = 0x2000;
    runBatched(iop, c, 100);  // the first pass decodes the old word, then rewrites it
    EXPECT_EQ(c.r[v0], 9u);
    c = IopCpuState{};
    c.pc = 0x2000;
    c.r[ra] = kIopCallReturnSentinel;
    c.r[s1] = 0x2000;
    poke(iop, 0x2010, {a::addiu(v0, zero, 5)});
    runBatched(iop, c, 100);
    EXPECT_EQ(c.r[v0], 9u);
}

TEST(R3000Predecoded, AModuleLoadedOverAnOldOneRunsTheNewCode) {
    TestHost host;
    for (const char* name : {"fixloop", "fixexp", "fiximp"})
        host.files[std::string("host0:") + name + ".irx"] = fixtureModule(name);
    ASSERT_FALSE(host.files["host0:fixloop.irx"].empty());
    IopEmulator emulator(host);
    IopEmulator::Impl& iop = emulator.impl();
    const IopLoadOutcome loop = emulator.loadModule("host0:fixloop.irx", nullptr, 0);
    ASSERT_GT(loop.moduleId, 0);
    const IopModuleRecord first = iop.modules.at(loop.moduleId);
    const uint32_t sum = iop.callGuest(first.entry, 2, 0, 0, 0, first.gp, 1000000);

    // After a reset the next modules take the arena place of the old one, whose words were
    // decoded: their start routines and the import between them give their own results.
    emulator.reset();
    const uint8_t argX[2] = {'x', 0};
    const IopLoadOutcome exporter = emulator.loadModule("host0:fixexp.irx", argX, 2);
    EXPECT_EQ(iop.modules.at(exporter.moduleId).base, first.base);
    EXPECT_EQ(exporter.startResult, 2);
    EXPECT_EQ(emulator.loadModule("host0:fiximp.irx", nullptr, 0).startResult, 42 + 100 + 34000);

    emulator.reset();
    const IopLoadOutcome again = emulator.loadModule("host0:fixloop.irx", nullptr, 0);
    const IopModuleRecord second = iop.modules.at(again.moduleId);
    EXPECT_EQ(iop.callGuest(second.entry, 2, 0, 0, 0, second.gp, 1000000), sum);
}

}  // namespace
