// The IOP core: the clock from EE cycles, the advance loop with its slices and event jumps,
// interrupt and CD-callback delivery, the IOP address rule and the diagnostics.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio/spu2.h"
#include "iop_test_host.h"
#include "tests/support/host_folder.h"
#include "tests/support/run_program.h"

using namespace vexa::iop::detail;
using namespace iop_test;
namespace a = iop_test::as;

namespace {

class IopCore : public ::testing::Test {
protected:
    TestHost host;
    IopEmulator emulator{host};
    IopEmulator::Impl& iop = emulator.impl();
};

TEST_F(IopCore, ClockGathersEeCycles) {
    emulator.advance(4095);
    EXPECT_EQ(emulator.cycleCount(), 0u);
    EXPECT_EQ(iop.eeCycleRemainder, 4095u);
    emulator.advance(1);
    EXPECT_EQ(emulator.cycleCount(), 512u);  // nothing to run: one jump to the target
    EXPECT_EQ(iop.eeCycleRemainder, 0u);
    emulator.advance(4100);
    EXPECT_EQ(emulator.cycleCount(), 1024u);
    EXPECT_EQ(iop.eeCycleRemainder, 4u);
    iop.advance(12345);
    EXPECT_EQ(emulator.cycleCount(), 1024u + 12345u);
}

// A run with nothing due only moves the clock; what arrives between such runs (an interrupt, a
// CD callback, a thread, a timer) is still served in the run that passes its cycle.
TEST_F(IopCore, WorkArrivingBetweenIdleRunsIsServedAtItsCycle) {
    poke(iop, 0x1000, {a::lw(8, 4, 0), a::nop, a::addiu(8, 8, 1), a::ret, a::sw(8, 4, 0)});
    iop.setInterruptHandler(36, 0x1000, 0x3000, 0);
    iop.advance(1000);
    EXPECT_EQ(iop.cycles, 1000u);
    EXPECT_EQ(iop.instructions, 0u);

    iop.raiseInterrupt(36, 1200);
    iop.advance(100);
    EXPECT_EQ(iop.memory.read32(0x3000), 0u);
    iop.advance(200);
    EXPECT_EQ(iop.memory.read32(0x3000), 1u);
    EXPECT_EQ(iop.cycles, 1300u);

    iop.queueCdCallback(1400, {0x1000, 0, 0x3004});
    iop.advance(50);
    EXPECT_EQ(iop.memory.read32(0x3004), 0u);
    iop.advance(100);
    EXPECT_EQ(iop.memory.read32(0x3004), 1u);

    // A timer on the IOP clock with a compare handler, 40 cycles after it starts.
    IopCpuState c{};
    const auto timrman = [&](uint16_t fn, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        c.r[4] = a0, c.r[5] = a1, c.r[6] = a2, c.r[7] = a3;
        EXPECT_TRUE(handleTimrmanImport(iop.timers, fn, c, iop.cycles));
        return c.r[2];
    };
    iop.advance(500);
    const uint32_t id = timrman(4, 1, 32, 1);
    iop.memory.write32(0x2000, 0);  // the handler's answer: 0 stops the timer after one call
    poke(iop, 0x1100, {a::lui(8, 0), a::lw(9, 8, 0x3008), a::lw(2, 8, 0x2000), a::addiu(9, 9, 1), a::ret,
                       a::sw(9, 8, 0x3008)});
    timrman(20, id, 40, 0x1100, 0);
    timrman(22, id, 1, 0, 1);
    timrman(23, id);
    iop.advance(39);
    EXPECT_EQ(iop.memory.read32(0x3008), 0u);
    iop.advance(2);
    EXPECT_EQ(iop.memory.read32(0x3008), 1u);
    EXPECT_EQ(nextTimerDeadline(iop.timers, UINT64_MAX), UINT64_MAX);  // the answer 0 stopped it

    // A thread created after an idle run runs in the next one.
    iop.advance(1000);
    const uint64_t before = iop.instructions;
    poke(iop, 0x1200, {a::ret, a::nop});
    const int32_t thread = iop.kernel.createThread(0x1200, 0, 0, 0x400);
    iop.advance(100);
    EXPECT_GT(iop.instructions, before);
    EXPECT_EQ(iop.kernel.thread(thread)->state, IopThreadState::Dormant);
}

// Runs from EE cycles that find nothing due take no lock; they still count the SPU2 ticks, and
// what is raised between them (an interrupt, an SPU2 event) is served by the next run.
TEST_F(IopCore, IdleRunsFromEeCyclesKeepTheSoundTickAndServeWhatArrives) {
    poke(iop, 0x1000, {a::lw(8, 4, 0), a::nop, a::addiu(8, 8, 1), a::ret, a::sw(8, 4, 0)});
    iop.setInterruptHandler(36, 0x1000, 0x3000, 0);
    iop.setInterruptHandler(9, 0x1000, 0x3004, 0);
    const uint32_t ticks = iop.memory.spu2().tickCalls;
    for (int k = 0; k < 40; ++k) emulator.advance(4096);
    EXPECT_EQ(iop.memory.spu2().tickCalls, ticks + 40);
    EXPECT_EQ(emulator.cycleCount(), 40u * 512u);
    EXPECT_EQ(iop.instructions, 0u);

    iop.raiseInterrupt(36, iop.cycles + 100);
    emulator.advance(4096);
    EXPECT_EQ(iop.memory.read32(0x3000), 1u);
    EXPECT_EQ(emulator.cycleCount(), 41u * 512u);

    iop.memory.spu2().events = 1u << 9;  // the SPU2 interrupt, as a DMA or IRQ address sets it
    emulator.advance(4096);
    EXPECT_EQ(iop.memory.read32(0x3004), 1u);
    EXPECT_EQ(iop.memory.spu2().tickCalls, ticks + 42);
    EXPECT_EQ(emulator.cycleCount(), 42u * 512u);
}

TEST_F(IopCore, InterruptsAndCallbacksAreDeliveredWhenDue) {
    // Handlers that count into RAM words.
    poke(iop, 0x1000, {a::lw(8, 4, 0), a::nop, a::addiu(8, 8, 1), a::ret, a::sw(8, 4, 0)});
    iop.setInterruptHandler(36, 0x1000, 0x3000, 0);
    iop.raiseInterrupt(36, 100);
    iop.raiseInterrupt(36, 300);  // one entry per line: the later raise wins
    EXPECT_EQ(iop.pendingInterrupts.size(), 1u);
    iop.raiseInterrupt(40, 50);  // no handler: dropped after delivery
    iop.advance(200);
    EXPECT_EQ(iop.memory.read32(0x3000), 0u);
    EXPECT_EQ(iop.pendingInterrupts.size(), 1u);
    iop.advance(200);
    EXPECT_EQ(iop.memory.read32(0x3000), 1u);
    EXPECT_TRUE(iop.pendingInterrupts.empty());

    // Two callbacks due at one cycle run in queue order; a callback at 0 is dropped.
    poke(iop, 0x1100, {a::lw(8, 0, 0x3010), a::nop, a::sll(8, 8, 4), a::addu(8, 8, 4), a::ret,
                       a::sw(8, 0, 0x3010)});
    const uint64_t due = iop.cycles + 10;
    iop.queueCdCallback(due, {0x1100, 0, 1});
    iop.queueCdCallback(due, {0, 0, 7});
    iop.queueCdCallback(due, {0x1100, 0, 2});
    iop.advance(5);
    EXPECT_EQ(iop.memory.read32(0x3010), 0u);
    iop.advance(600);
    EXPECT_EQ(iop.memory.read32(0x3010), 0x12u);
    EXPECT_TRUE(iop.cdCallbacks.empty());
}

TEST_F(IopCore, SpuDmaCompletionBecomesADueInterrupt) {
    poke(iop, 0x1000, {a::lw(8, 4, 0), a::nop, a::addiu(8, 8, 1), a::ret, a::sw(8, 4, 0)});
    iop.setInterruptHandler(36, 0x1000, 0x3000, 0);
    // Guest code starts channel 4 with one word: line 36 due 64 cycles after the store.
    poke(iop, 0x1200, {a::lui(9, 0x1F80), a::ori(9, 9, 0x10C8), a::lui(10, 0x0100), a::ret,
                       a::sw(10, 9, 0)});
    iop.callGuest(0x1200, 0, 0, 0, 0, 0, 100);
    ASSERT_EQ(iop.pendingInterrupts.count(36), 1u);
    EXPECT_EQ(iop.pendingInterrupts[36], 16u + 64u);  // after the store's step (4 steps, 16 cycles)
    iop.advance(100);
    EXPECT_EQ(iop.memory.read32(0x3000), 1u);
}

TEST_F(IopCore, ThreadsRunInSlicesAndAdvanceTheClock) {
    // Two threads that count in RAM forever; each slice is at most 256 steps.
    poke(iop, 0x1000, {a::lw(8, 4, 0), a::nop, a::addiu(8, 8, 1), a::sw(8, 4, 0),
                       a::beq(0, 0, -5), a::nop});
    ASSERT_GT(iop.kernel.createThread(0x1000, 0x3000, 0, 0x400), 0);
    ASSERT_GT(iop.kernel.createThread(0x1000, 0x3004, 0, 0x400), 0);
    iop.advance(1024);  // 256 steps of 4 cycles: one slice
    EXPECT_EQ(iop.instructions, 256u);
    EXPECT_EQ(iop.cycles, 1024u);
    EXPECT_GT(iop.memory.read32(0x3000), 0u);
    EXPECT_EQ(iop.memory.read32(0x3004), 0u);
    iop.advance(4096);
    EXPECT_EQ(iop.memory.read32(0x3004), 0u);  // equal priority: the smaller id keeps the CPU
    EXPECT_EQ(iop.cycles, 1024u + 4096u);
    iop.kernel.reset();
    iop.memory.write32(0x3000, 0);
    iop.kernel.createThread(0x1000, 0x3000, 0, 0x400, 40);
    iop.kernel.createThread(0x1000, 0x3004, 0, 0x400, 20);
    iop.advance(1024);
    EXPECT_EQ(iop.memory.read32(0x3000), 0u);  // the more urgent thread runs
    EXPECT_GT(iop.memory.read32(0x3004), 0u);

    // A thread whose entry returns goes dormant and keeps its record; with none ready the
    // clock jumps.
    poke(iop, 0x1100, {a::ret, a::nop});
    iop.kernel.reset();
    const int32_t id = iop.kernel.createThread(0x1100, 0, 0, 0x400);
    iop.advance(100);
    ASSERT_NE(iop.kernel.thread(id), nullptr);
    EXPECT_EQ(iop.kernel.thread(id)->state, IopThreadState::Dormant);
}

TEST_F(IopCore, AThreadThatTrapsStopsWithAReport) {
    poke(iop, 0x1000, {a::brk});
    iop.kernel.createThread(0x1000, 0, 0, 0x400);
    iop.advance(10000);
    EXPECT_TRUE(host.logged("unhandled exception code=9", 3));
    EXPECT_EQ(iop.cycles, 10000u);  // the stopped thread no longer holds the clock
    EXPECT_EQ(iop.kernel.thread(1)->state, IopThreadState::Dormant);
}

TEST_F(IopCore, AHostFailureInsideAdvanceStopsTheThreadWithAReport) {
    // The host's log fails on the import warning of the thread's first call.
    host.throwOn = "unhandled import";
    const uint32_t stub = 0x3000;
    poke(iop, stub - 20, {kIopImportMagic, 0, 0x0101, 0x656E6F6E /* "none" */, 0});
    poke(iop, stub, {kIopStubJrRa, 0x24000004u, 0, 0});
    poke(iop, 0x1000, {a::jal(stub), a::nop, a::beq(0, 0, -1), a::nop});
    iop.kernel.createThread(0x1000, 0, 0, 0x400);
    iop.advance(1000);
    EXPECT_TRUE(host.logged("[IOP] exception during IOP advance, thread stopped", 3));
    EXPECT_EQ(iop.currentContext, nullptr);
    iop.advance(1000);  // the thread is not run again
    EXPECT_EQ(host.count("exception during IOP advance"), 1);
    iop.kernel.reapDeadThreads();
    EXPECT_EQ(iop.kernel.threadCount(), 0u);
}

TEST_F(IopCore, StatusAndMemoryReadsFromAnotherThreadWhileTheIopRuns) {
    poke(iop, 0x1000, {a::lw(8, 4, 0), a::nop, a::addiu(8, 8, 1), a::sw(8, 4, 0),
                       a::beq(0, 0, -5), a::nop});
    iop.kernel.createThread(0x1000, 0x3000, 0, 0x400);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        uint64_t last = 0;
        uint32_t word = 0;
        while (!done) {
            const uint64_t now = emulator.cycleCount();
            EXPECT_GE(now, last);  // the clock only moves forward
            last = now;
            EXPECT_TRUE(emulator.read(0x3000, &word, 4));
            EXPECT_FALSE(emulator.diagnosticsText().empty());
        }
    });
    for (int k = 0; k < 200; ++k) emulator.advance(8192);
    done = true;
    reader.join();
    EXPECT_EQ(emulator.cycleCount(), 200u * 1024u);
    EXPECT_GT(iop.memory.read32(0x3000), 0u);
}

TEST_F(IopCore, AddressRuleAndDiagnostics) {
    uint8_t buffer[0x20];
    EXPECT_TRUE(emulator.read(0x801FFFF0u, buffer, 16));
    EXPECT_FALSE(emulator.read(0x801FFFF0u, buffer, 17));
    EXPECT_FALSE(emulator.read(0x00200000u, buffer, 0));
    EXPECT_TRUE(emulator.rangeValid(0xA0000000u, 0x200000));
    EXPECT_FALSE(emulator.rangeValid(0xC0000000u, 4));
    EXPECT_FALSE(emulator.rangeValid(0x1F800000u, 4));
    EXPECT_TRUE(emulator.write(0xA0001000u, "abc", 3));
    EXPECT_TRUE(iop.memory.isWritten(0x1000, 3));
    EXPECT_EQ(emulator.diagnosticsText(), "rpc servers:\nmodules:");
    uint32_t untouched = 5;
    EXPECT_FALSE(emulator.stopModule(3, &untouched));
    EXPECT_EQ(untouched, 5u);

    EXPECT_EQ(emulator.allocate(100, 64), 0x120000u);
    EXPECT_TRUE(emulator.free(0x80120000u));
    EXPECT_FALSE(emulator.free(0x120000u));
}

// Run by the next test in a process of its own, where GVR_SPU_TRACCIA is set before the first
// delivery reads it.
TEST(IopCoreTrace, DISABLED_DeliverTracedLines) {
    TestHost host;
    IopEmulator emulator(host);
    IopEmulator::Impl& iop = emulator.impl();
    poke(iop, 0x1000, {a::ret, a::nop});
    iop.setInterruptHandler(36, 0x1000, 0, 0);
    iop.setInterruptHandler(9, 0x1000, 0, 0);
    iop.raiseInterrupt(9, 0);
    iop.raiseInterrupt(36, 0);
    iop.raiseInterrupt(40, 0);
    iop.advance(10);
}

TEST(IopCoreTrace, SpuTraceNamesLineNineAndUnhandledLines) {
    const gvr_test::WorkFolder work("gvr_iop_trace");
    const auto run = testing_support::runProgram(
        "/proc/self/exe",
        {"--gtest_also_run_disabled_tests", "--gtest_filter=IopCoreTrace.DISABLED_DeliverTracedLines"},
        {{"GVR_SPU_TRACCIA", ""}}, work, 30);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("[spux] iop interrupt 9 handled\n"), std::string::npos);
    EXPECT_NE(run.out.find("[spux] iop interrupt 40 NOT HANDLED\n"), std::string::npos);
    EXPECT_EQ(run.out.find("interrupt 36"), std::string::npos);
}

}  // namespace
