// DMA channel transfers built in guest RAM against a recording GIF sink: every tag id, TTE,
// TIE with IRQ, chains past the end of RAM, huge QWC values, untranslatable addresses, the
// completion of each channel, and the GIF paths with PATH3 masking.
#include "tests/memory/memory_fixture.h"
#include "vu/vif_dma.h"

namespace {
constexpr uint32_t kVif0 = 0x10008000, kVif1 = 0x10009000, kGif = 0x1000A000;
constexpr uint32_t kChain = 0x104;  // STR, MOD chain
constexpr uint32_t kRefe = 0, kCnt = 1, kNext = 2, kRef = 3, kRefs = 4, kCall = 5, kRet = 6, kEnd = 7;
constexpr uint32_t kDStat = 0x1000E010;
}  // namespace

// One GIF chain through every id: cnt, next, ref, refs, call (two levels), ret (two levels),
// and the end.
TEST_F(MemoryTest, ChainOfEveryTagGathersItsData) {
    putTag(0x1000, tag(kCnt, 1));            // data 0x1010, next 0x1020
    fillQwords(0x1010, 1, 0x10);
    putTag(0x1020, tag(kNext, 1, 0x2000));   // data 0x1030, next 0x2000
    fillQwords(0x1030, 1, 0x20);
    putTag(0x2000, tag(kRef, 2, 0x8000));    // data at 0x8000, next 0x2010
    fillQwords(0x8000, 2, 0x30);
    putTag(0x2010, tag(kRefs, 1, 0x8100));   // data at 0x8100, next 0x2020
    fillQwords(0x8100, 1, 0x50);
    putTag(0x2020, tag(kCall, 0, 0x3000));   // push 0x2030
    putTag(0x3000, tag(kCall, 1, 0x4000));   // data 0x3010, push 0x3020
    fillQwords(0x3010, 1, 0x60);
    putTag(0x4000, tag(kRet, 0));            // back to 0x3020
    putTag(0x3020, tag(kRet, 1));            // data 0x3030, back to 0x2030
    fillQwords(0x3030, 1, 0x70);
    putTag(0x2030, tag(kRefe, 1, 0x8200));   // data at 0x8200, end
    fillQwords(0x8200, 1, 0x80);
    startChannel(kGif, 0x1000, kChain);
    EXPECT_EQ(sunkBytes(), cat({seq(0x10, 1), seq(0x20, 1), seq(0x30, 2),
                                seq(0x50, 1), seq(0x60, 1), seq(0x70, 1),
                                seq(0x80, 1)}));
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x30), 0x2040u);  // refe leaves TADR after itself
    EXPECT_EQ(mem.peekIoRegister(kGif) & 0x130u, 0u);  // STR clear, ASP back at 0
    EXPECT_EQ(mem.takePendingInterrupts(), std::vector<uint32_t>{2});
    // An end tag sends its data and stops; ret at ASP 0 ends the chain too.
    sunk.clear();
    putTag(0x5000, tag(kEnd, 1));
    fillQwords(0x5010, 1, 0x90);
    startChannel(kGif, 0x5000, kChain);
    EXPECT_EQ(sunkBytes(), seq(0x90, 1));
    putTag(0x5100, tag(kRet, 1));
    fillQwords(0x5110, 1, 0x99);
    startChannel(kGif, 0x5100, kChain);
    EXPECT_EQ(sunk.back(), seq(0x99, 1));
}

TEST_F(MemoryTest, TteSendsTagHalvesToTheVifAndTieStopsAtIrq) {
    // VIF1 with TTE: each tag's upper 64 bits (two MARK codes here) go ahead of its data.
    putTag(0x1000, tag(kCnt, 0), 0x0700000107000002ull);
    putTag(0x1010, tag(kEnd, 0, 0, /*irq=*/false), 0x0000000007000033ull);
    startChannel(kVif1, 0x1000, kChain | 0x40);
    EXPECT_EQ(mem.vifUnitState.vif1.regs.mark, 0x33u);
    // TIE with an IRQ tag stops after that tag, TADR on the next one.
    putTag(0x2000, tag(kCnt, 1, 0, /*irq=*/true));
    fillQwords(0x2010, 1, 1);
    putTag(0x2020, tag(kEnd, 1));
    startChannel(kGif, 0x2000, kChain | 0x80);
    EXPECT_EQ(sunkBytes(), seq(1, 1));
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x30), 0x2020u);
    EXPECT_EQ(mem.peekIoRegister(kGif) >> 16, 0x8000u | (kCnt << 12));  // the tag's upper half
}

TEST_F(MemoryTest, TransfersWrapAtTheEndOfTheirArea) {
    // A normal GIF transfer from the last 64 bytes of RAM continues at offset 0.
    fillQwords(0x1FFFFC0, 4, 0x40);
    fillQwords(0, 4, 0x80);
    mem.writeIoRegister(kGif + 0x10, 0x1FFFFC0);
    mem.writeIoRegister(kGif + 0x20, 8);
    startChannel(kGif, 0, 0x100);
    EXPECT_EQ(sunkBytes(), cat({seq(0x40, 4), seq(0x80, 4)}));
    // From the scratchpad's last quadword: 16 bytes there, 16 from its start.
    sunk.clear();
    for (int i = 0; i < 16; ++i) mem.scratchpad[0x3FF0 + i] = static_cast<uint8_t>(i), mem.scratchpad[i] = 0xEE;
    mem.writeIoRegister(kGif + 0x10, 0x70003FF0);
    mem.writeIoRegister(kGif + 0x20, 2);
    startChannel(kGif, 0, 0x100);
    EXPECT_EQ(sunkBytes(), cat({seq(0, 1), std::vector<uint8_t>(16, 0xEE)}));
    // A chain's ref data past the end of RAM wraps the same way.
    sunk.clear();
    putTag(0x1000, tag(kRefe, 8, 0x1FFFFC0));
    startChannel(kGif, 0x1000, kChain);
    EXPECT_EQ(sunkBytes(), cat({seq(0x40, 4), seq(0x80, 4)}));
}

TEST_F(MemoryTest, QwcIsSixteenBitsEverywhere) {
    // QWC 0x10000000 is QWC 0: nothing to move, and the channel still completes.
    mem.writeIoRegister(kGif + 0x10, 0x1000);
    mem.writeIoRegister(kGif + 0x20, 0x10000000);
    startChannel(kGif, 0, 0x100);
    EXPECT_TRUE(sunk.empty());
    EXPECT_EQ(mem.takePendingInterrupts(), std::vector<uint32_t>{2});
    EXPECT_EQ(mem.peekIoRegister(kGif) & 0x100u, 0u);
    // A caller's record with a huge QWC moves its low 16 bits only.
    fillQwords(0x1000, 1, 5);
    queueDmaTransfer(mem, kGif, 0x1000, 0x10000001);
    runPendingDmaTransfers(mem);
    mem.waitForVifIdle();
    EXPECT_EQ(sunkBytes(), seq(5, 1));
    sendGuestQwordsOnPath3(mem, 0x1000, 0xFFFF0001);
    EXPECT_EQ(sunk.size(), 2u);
}

TEST_F(MemoryTest, StartsThatRecordNothingStillComplete) {
    struct Case {
        uint32_t chcr, value;
        uint32_t channel;
    } cases[] = {
        {kVif1, 0x100, 1},       // normal, QWC 0
        {kVif0, kChain, 0},      // a chain without data
        {0x1000B000, 0x100, 3},  // IPU from: no transfer here
        {0x1000C400, 0x100, 6},  // SIF1
    };
    putTag(0x1000, tag(kEnd, 0));
    for (const Case& c : cases) {
        mem.writeIoRegister(c.chcr + 0x20, 0);
        mem.writeIoRegister(c.chcr + 0x30, 0x1000);
        mem.writeIoRegister(c.chcr, c.value);
        EXPECT_EQ(mem.takePendingInterrupts(), std::vector<uint32_t>{c.channel}) << std::hex << c.chcr;
        EXPECT_EQ(mem.peekIoRegister(c.chcr) & 0x100u, 0u);
        EXPECT_NE(mem.peekIoRegister(kDStat) & (1u << c.channel), 0u);
    }
}

TEST_F(MemoryTest, UntranslatableMadrIsReportedAndTheChannelCompletes) {
    const uint64_t copies = mem.gifCopyCount.load();
    queueDmaTransfer(mem, kGif, 0xC0001000, 4);  // TLB miss
    runPendingDmaTransfers(mem);
    EXPECT_TRUE(sunk.empty());
    EXPECT_EQ(mem.gifCopyCount.load(), copies);
    EXPECT_EQ(mem.takePendingInterrupts(), std::vector<uint32_t>{2});
}

TEST_F(MemoryTest, CompletionOrderAndStatusBits) {
    // With D_STAT absent, completing VIF1 stores only bit 1; with CIM bit 1 set, bits 1, 17, 31.
    EXPECT_EQ(mem.ioRegisters.count(kDStat), 0u);
    setDmaStatusBit(mem, 1);
    EXPECT_EQ(mem.peekIoRegister(kDStat), 0x2u);
    mem.ioRegisterSlot(kDStat) = 1u << 17;
    setDmaStatusBit(mem, 1);
    EXPECT_EQ(mem.peekIoRegister(kDStat), 0x80020002u);
    // A run with all three lists completes GIF, VIF0, VIF1 in that order; a GIF run of 40
    // quadwords is one packet and sets FQC to 16.
    fillQwords(0x4000, 40, 0);
    queueDmaTransfer(mem, kVif1, 0x6000, 1);
    queueDmaTransfer(mem, kVif0, 0x6000, 1);
    queueDmaTransfer(mem, kGif, 0x4000, 40);
    mem.ioRegisterSlot(kGif + 0x20) = 40;
    runPendingDmaTransfers(mem);
    mem.waitForVifIdle();
    EXPECT_EQ(mem.takePendingInterrupts(), (std::vector<uint32_t>{2, 0, 1}));
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(sunk[0].size(), 640u);
    EXPECT_EQ((mem.peekIoRegister(0x10003020) >> 24) & 0x1F, 16u);
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x20), 0u);
    // Nothing pending: nothing completes, the collector is flushed when nothing is pending.
    const auto p = seq(0, 1);
    collector.add(3, p.data(), 16, 0);
    runPendingDmaTransfers(mem);
    EXPECT_TRUE(mem.takePendingInterrupts().empty());
    EXPECT_EQ(sunk.size(), 2u);
}

TEST_F(MemoryTest, GifPathsAndPath3Masking) {
    // A 15-byte packet does nothing on any path.
    std::vector<std::vector<uint8_t>> capture;
    path1Capture = &capture;
    const auto small = seq(0, 1);
    for (uint8_t path = 1; path <= 3; ++path) submitGifPacket(mem, path, small.data(), 15, 1, 0);
    EXPECT_TRUE(sunk.empty());
    EXPECT_TRUE(capture.empty());
    // PATH1 packets are captured and still delivered.
    submitGifPacket(mem, 1, small.data(), 16, 1, 0);
    path1Capture = nullptr;
    EXPECT_EQ(capture.size(), 1u);
    EXPECT_EQ(sunk.size(), 1u);
    // Masked: PATH3 packets are held, PATH2 goes out at once; unmasking by MSKPATH3 delivers
    // the held ones in order and flushes.
    sunk.clear();
    const uint32_t mask[1] = {0x06008000}, unmask[1] = {0x06000000};
    vif1ProcessCommands(mem, reinterpret_cast<const uint8_t*>(mask), 4);
    const auto a = seq(0xA0, 1), b = seq(0xB0, 2), c = seq(0xC0, 1);
    submitGifPacket(mem, 3, a.data(), 16, 1, 0);
    submitGifPacket(mem, 3, b.data(), 32, 1, 0);
    submitGifPacket(mem, 2, c.data(), 16, 1, 0);
    EXPECT_EQ(sunk, std::vector<std::vector<uint8_t>>{c});
    flushPath3Packets(mem, true);  // still masked: nothing
    EXPECT_EQ(mem.path3Packets.size(), 2u);
    vif1ProcessCommands(mem, reinterpret_cast<const uint8_t*>(unmask), 4);
    EXPECT_EQ(sunk, (std::vector<std::vector<uint8_t>>{c, a, b}));
    // flushPath3Packets with nothing held does not flush the collector.
    collector.add(1, a.data(), 16, 0);
    flushPath3Packets(mem, true);
    EXPECT_EQ(collector.pendingPackets(), 1u);
    // Without a collector the direct sink receives packets.
    mem.gifCollectorLink = nullptr;
    std::vector<uint32_t> direct;
    mem.gifSink = [&](const uint8_t*, uint32_t n) { direct.push_back(n); };
    sendPath3Packet(mem, b.data(), 32);
    submitGifPacket(mem, 2, a.data(), 16, 1, 0);
    EXPECT_EQ(direct, (std::vector<uint32_t>{32, 16}));
}

// With the worker running, a VIF1 start completes inside the CHCR write while its data still
// waits behind a VU1 program that has not returned.
TEST_F(MemoryTest, WorkerTakesVif1AndTheChannelCompletesAtOnce) {
    std::atomic<bool> release{false}, entered{false};
    mem.vu1Start = [&](uint32_t, uint32_t, uint32_t) {
        entered = true;
        while (!release) std::this_thread::yield();
    };
    const uint32_t mscal = 0x14000000;
    put32(0x6000, mscal);
    mem.writeIoRegister(kVif1 + 0x10, 0x6000);
    mem.writeIoRegister(kVif1 + 0x20, 1);
    mem.writeIoRegister(kVif1, 0x100);
    EXPECT_EQ(mem.takePendingInterrupts(), std::vector<uint32_t>{1});
    EXPECT_EQ(mem.peekIoRegister(kVif1) & 0x100u, 0u);
    while (!entered) std::this_thread::yield();
    EXPECT_EQ(mem.vifPending.load(), 1u);
    release = true;
    mem.waitForVifIdle();
    EXPECT_EQ(mem.vifPending.load(), 0u);
}
