// The VIF worker's spike report fed by the real timing scopes: each frame the worker runs a VIF1
// stream whose MSCAL runs a VU1 program and whose DIRECT packet reaches the GS, under a clock
// that advances a fixed step per reading, so every figure of the report is known exactly. The
// worker's frame statistics live as long as the process: the test expects a fresh one (ctest
// runs each test in a process of its own).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "gs/gs_state.h"
#include "gs/timing_scopes.h"
#include "runtime/ps2_memory.h"
#include "vu/gif_packet_collector.h"
#include "vu/vif_dma.h"
#include "vu/vu_unit.h"

namespace {

constexpr uint64_t kStep = 4'000'000;  // 4 ms per clock reading
std::atomic<uint64_t> clockNow{1'000'000'000};
uint64_t steppingClock() { return clockNow.fetch_add(kStep); }

void put32(std::vector<uint8_t>& v, uint32_t word) {
    const size_t at = v.size();
    v.resize(at + 4);
    std::memcpy(v.data() + at, &word, 4);
}

TEST(VifWorkerTiming, SpikeReportShowsTheTimeOfEachCategory) {
    setTimingClock(steppingClock);
    setTimingScopesForTest(true);
    {
        PS2Memory mem;
        ASSERT_TRUE(mem.initialize(kRdramSize));
        mem.markGameThread();
        GsState gs;
        gs.attach(mem.gsLocalMemory, kGsLocalMemorySize, mem.gsPrivilegedRegisters());
        GifPacketCollector collector([&gs](const uint8_t* b, uint32_t n) { gs.processGifPacket(b, n); });
        mem.gifCollectorLink = &collector;
        mem.vsyncHook = [] {};
        // VU1: a NOP pair with the E bit and its delay slot.
        const uint32_t program[4] = {0x8000033C, 0x400002FF, 0x8000033C, 0x000002FF};
        std::memcpy(mem.vu1Micro, program, sizeof program);
        VuUnit vu1(1);
        mem.vu1Start = [&](uint32_t pc, uint32_t top, uint32_t itop) {
            vu1.execute(mem.vu1Micro, kVu1MemorySize, mem.vu1Data, kVu1MemorySize, &gs, &mem, pc, top, itop,
                        0x10000);
        };
        // MSCAL 0, then DIRECT with one empty PACKED tag.
        std::vector<uint8_t> stream;
        put32(stream, 0x14000000);
        put32(stream, 0x50000001);
        put32(stream, 0x00008000);  // NLOOP 0, EOP
        for (int i = 0; i < 3; ++i) put32(stream, 0);

        testing::internal::CaptureStdout();
        for (int frame = 0; frame < 302; ++frame) {
            std::vector<DmaTransfer> list(1);
            list[0].data = stream;
            ASSERT_TRUE(queueToVifWorker(mem, list, 0));
            syncVifWorkerAtVBlank(mem);
            mem.waitForVifIdle();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        // Per frame the worker reads the clock twelve times: two waits for work (2 each), the
        // vif1 scope with the vu1 and gif scopes nested in it (6), the vsync hook (2).
        const std::string expected =
            "[gvr-spike] VIF thread: 48.0 ms between vblanks, working 40.0 (usually 40.0), waiting for work "
            "8.0; vu1 4.0 (usually 4.0, 1 runs), vif1 12.0 (usually 12.0), gif 4.0 (usually 4.0, 1 packets), "
            "the rest 20.0; picture handoff 4.0; 1 transfers (usually 1), 0 KB (usually 0); 0 still queued\n";
        EXPECT_NE(out.find(expected), std::string::npos) << out;
        EXPECT_EQ(out.find("[gvr-spike]"), out.rfind("[gvr-spike]")) << "one report only (frame 301)";
    }
    setTimingClock(nullptr);
    setTimingScopesForTest(false);
}

// One "vu1" scope per VU1 program, also when the exact check runs it twice inside; VU0
// programs are not VU1 time.
TEST(VifWorkerTiming, Vu1ScopeCountsEachProgramOnce) {
    setTimingScopesForTest(true);
    const uint32_t program[4] = {0x8000033C, 0x400002FF, 0x8000033C, 0x000002FF};
    std::vector<uint8_t> micro(kVu1MemorySize), data(kVu1MemorySize);
    std::memcpy(micro.data(), program, sizeof program);
    auto runs = [] { return timingTotals().totalCount[kTimingVu1].load(); };
    for (uint8_t check : {0, 1}) {
        SCOPED_TRACE(int{check});
        vu1ExactCheckRequested = check;
        VuUnit vu1(1);
        const uint64_t before = runs();
        vu1.execute(micro.data(), kVu1MemorySize, data.data(), kVu1MemorySize, nullptr, nullptr, 0, 0, 0, 1000);
        EXPECT_EQ(runs(), before + 1);
    }
    vu1ExactCheckRequested = 0;
    VuUnit vu0(0);
    const uint64_t before = runs();
    vu0.execute(micro.data(), kVu0MemorySize, data.data(), kVu0MemorySize, nullptr, nullptr, 0, 0, 0, 1000);
    EXPECT_EQ(runs(), before);
    setTimingScopesForTest(false);
}

}  // namespace
