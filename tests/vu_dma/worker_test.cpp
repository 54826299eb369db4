// The VIF worker: the hand-over rules, gathering a transfer's data, the vblank hand-off at most
// two frames behind, the frame statistics with an injected clock, and the synchronous mode (in
// its own binary, tests/vu_dma/env).
#include <atomic>
#include <thread>

#include "tests/memory/memory_fixture.h"
#include "vu/vif_dma.h"
#include "vu/vif_worker_stats.h"

TEST_F(MemoryTest, HandOverRules) {
    // Off the game thread nothing is taken or touched.
    std::vector<DmaTransfer> list(1);
    list[0].qwc = 1;
    bool taken = true;
    std::thread([&] { taken = queueToVifWorker(mem, list, 1); }).join();
    EXPECT_FALSE(taken);
    EXPECT_EQ(list[0].kind, 0u);
    EXPECT_EQ(mem.vifWorkerStarted, 0);
    // Nothing with data: nothing queued, but taken and the worker started.
    std::vector<DmaTransfer> empty(2);
    EXPECT_TRUE(queueToVifWorker(mem, empty, 0));
    EXPECT_EQ(mem.vifWorkerStarted, 1);
    EXPECT_EQ(mem.vifPending.load(), 0u);
    // qwc 4 from 0x1FFFFF0: the last 16 bytes of RAM, then 48 from offset 0, as one item.
    fillQwords(0x1FFFFF0, 1, 0x10);
    fillQwords(0, 3, 0x20);
    std::vector<DmaTransfer> wrap(1);
    wrap[0].madr = 0x1FFFFF0;
    wrap[0].qwc = 4;
    EXPECT_TRUE(queueToVifWorker(mem, wrap, 1));
    EXPECT_TRUE(wrap[0].data.empty());
    mem.waitForVifIdle();
    ASSERT_EQ(sunk.size(), 1u);
    std::vector<uint8_t> expect = ramBytes(0x1FFFFF0, 16);
    const auto low = ramBytes(0, 48);
    expect.insert(expect.end(), low.begin(), low.end());
    EXPECT_EQ(sunk[0], expect);
}

TEST_F(MemoryTest, VblankHandOffKeepsAtMostTwoFramesQueued) {
    std::atomic<int> hooks{0};
    std::atomic<bool> hold{true};
    mem.vsyncHook = [&] {
        while (hold) std::this_thread::yield();
        ++hooks;
    };
    // Before the worker exists the hook runs on the game thread.
    hold = false;
    syncVifWorkerAtVBlank(mem);
    EXPECT_EQ(hooks.load(), 1);
    hold = true;
    std::vector<DmaTransfer> none;
    ASSERT_TRUE(queueToVifWorker(mem, none, 0));
    syncVifWorkerAtVBlank(mem);  // 0 queued: no wait
    syncVifWorkerAtVBlank(mem);  // 1 queued: no wait
    EXPECT_EQ(mem.queuedFrames.load(), 2u);
    std::atomic<bool> third{false};
    std::thread game([&] {
        mem.markGameThread();
        syncVifWorkerAtVBlank(mem);  // 2 queued: waits until the worker handles one
        third = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(third.load());
    hold = false;
    game.join();
    mem.waitForVifIdle();
    EXPECT_EQ(hooks.load(), 4);
    EXPECT_EQ(mem.queuedFrames.load(), 0u);
}

TEST(VifFrameStats, SpikeReportRules) {
    VifWorkerFrameStats s;
    std::string line;
    const int64_t ms = 1000000;
    int64_t now = 1000 * ms;
    EXPECT_FALSE(vifFrameStatsStep(s, now, 0, {}, 0, line));  // the first marker only starts
    EXPECT_EQ(s.frames, 0u);
    for (int f = 1; f <= 300; ++f) {
        now += 30 * ms;  // slow frames, but not yet 301 of them
        s.transfers = 2;
        EXPECT_FALSE(vifFrameStatsStep(s, now, 0, {}, 0, line));
    }
    now += 20 * ms;  // exactly 20.0 ms: not a spike
    EXPECT_FALSE(vifFrameStatsStep(s, now, 0, {}, 0, line));
    VifTimingTotals t;
    t.vu1Ns = 5 * ms;
    t.vu1Count = 3;
    t.gifCount = 7;
    s.waiting = 4 * ms;
    s.bytes = 2048;
    s.transfers = 5;
    now += 25 * ms;
    ASSERT_TRUE(vifFrameStatsStep(s, now, 1 * ms, t, 2, line));
    EXPECT_EQ(line.rfind("[gvr-spike] VIF thread: 25.0 ms between vblanks, working 21.0 (usually ", 0), 0u)
        << line;
    EXPECT_NE(line.find("waiting for work 4.0; vu1 5.0 (usually 0.0, 3 runs)"), std::string::npos) << line;
    EXPECT_NE(line.find("gif 0.0 (usually 0.0, 7 packets), the rest 16.0; picture handoff 1.0; "
                        "5 transfers (usually 2), 2 KB (usually 0); 2 still queued\n"),
              std::string::npos)
        << line;
    for (int i = 0; i < 100; ++i) {
        now += 25 * ms;
        vifFrameStatsStep(s, now, 0, t, 0, line);
    }
    EXPECT_EQ(s.reports, 80u);
}

