// DMA starts: chains built in guest RAM on the GIF and VIF1 channels, the register write rules
// of D_STAT, timers, IPU and VIF1, the D_CTRL gate and the scratchpad channels.
#include <algorithm>

#include "memory_fixture.h"
#include "runtime/dma_chain.h"

namespace {
constexpr uint32_t kGif = 0x1000A000, kVif1 = 0x10009000;
constexpr uint32_t kChain = 0x104;  // MOD 1 and STR
constexpr uint32_t kRefe = 0, kCnt = 1, kNext = 2, kRef = 3, kCall = 5, kRet = 6, kEnd = 7;

}  // namespace

TEST_F(MemoryTest, CntThenEndOnVif1) {
    // The tags' upper halves carry VIF codes: NOP, DIRECT 2 and two NOPs.
    putTag(0x1000, tag(kCnt, 2), 0x50000002'00000000ull);
    fillQwords(0x1010, 2, 0x40);
    putTag(0x1030, tag(kEnd, 0));
    startChannel(kVif1, 0x1000, 0x105);  // without TTE: 32 bytes of UNPACK-free data
    EXPECT_EQ(mem.peekIoRegister(kVif1 + 0x30), 0x1030u);
    EXPECT_EQ(mem.peekIoRegister(kVif1), 0x70000005u);  // TAG of END, STR cleared when done
    EXPECT_EQ(mem.takePendingInterrupts(), std::vector<uint32_t>{1});
    EXPECT_EQ(mem.peekIoRegister(0x1000E010) & 0x3FFu, 0x2u);
    EXPECT_TRUE(sunk.empty());  // the data words themselves were VIF codes, not DIRECT

    startChannel(kVif1, 0x1000, 0x145);  // TTE: the DIRECT in the CNT tag sends its 32 bytes
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(sunk[0], seq(0x40, 2));
}

TEST_F(MemoryTest, ChainTagKindsGatherInOrder) {
    // NEXT -> REF (data elsewhere) -> CNT -> REFE.
    putTag(0x2000, tag(kNext, 1, 0x2100));
    fillQwords(0x2010, 1, 0x00);
    putTag(0x2100, tag(kRef, 2, 0x8000));
    fillQwords(0x8000, 2, 0x20);
    putTag(0x2110, tag(kCnt, 1));
    fillQwords(0x2120, 1, 0x60);
    putTag(0x2130, tag(kRefe, 1, 0x9000));
    fillQwords(0x9000, 1, 0x80);
    startChannel(kGif, 0x2000, kChain);
    EXPECT_EQ(sunkBytes(), cat({seq(0x00, 1), seq(0x20, 2), seq(0x60, 1), seq(0x80, 1)}));
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x30), 0x2140u);  // refe leaves TADR after itself
    EXPECT_EQ(mem.takePendingInterrupts(), std::vector<uint32_t>{2});
}

TEST_F(MemoryTest, CallAndRetAtEachDepth) {
    // main: CALL a; a: CALL b; b: CALL c (depth 2: nothing pushed); c: RET -> ASR1 (after the
    // CALL in a); RET -> ASR0 (after the CALL in main); END.
    putTag(0x3000, tag(kCall, 1, 0x4000));
    fillQwords(0x3010, 1, 0x10);
    putTag(0x3020, tag(kEnd, 1));
    fillQwords(0x3030, 1, 0x90);
    putTag(0x4000, tag(kCall, 1, 0x5000));
    fillQwords(0x4010, 1, 0x20);
    putTag(0x4020, tag(kRet, 1));
    fillQwords(0x4030, 1, 0x70);
    putTag(0x5000, tag(kCall, 0, 0x6000));
    putTag(0x6000, tag(kRet, 1));
    fillQwords(0x6010, 1, 0x40);
    startChannel(kGif, 0x3000, kChain);
    EXPECT_EQ(sunkBytes(), cat({seq(0x10, 1), seq(0x20, 1), seq(0x40, 1), seq(0x70, 1),
                                seq(0x90, 1)}));
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x40), 0x3020u);  // ASR0
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x50), 0x4020u);  // ASR1
    EXPECT_EQ(mem.peekIoRegister(kGif) & 0x30u, 0u);      // ASP back to 0
}

TEST_F(MemoryTest, RetAtDepthZeroEndsTheChain) {
    putTag(0x3000, tag(kRet, 1));
    fillQwords(0x3010, 1, 0x33);
    putTag(0x3020, tag(kEnd, 1));
    startChannel(kGif, 0x3000, kChain);
    EXPECT_EQ(sunkBytes(), seq(0x33, 1));
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x30), 0x3000u);
}

TEST_F(MemoryTest, StartAspIsTakenFromChcr) {
    mem.writeIoRegister(kGif + 0x50, 0x7000);  // ASR1
    putTag(0x3000, tag(kRet, 0));
    putTag(0x7000, tag(kEnd, 1));
    fillQwords(0x7010, 1, 0x55);
    startChannel(kGif, 0x3000, kChain | 0x20);  // ASP 2: RET continues at ASR1
    EXPECT_EQ(sunkBytes(), seq(0x55, 1));
    EXPECT_EQ(mem.peekIoRegister(kGif) & 0x30u, 0x10u);
}

// A tag's IRQ with TIE stops the chain after the tag's data with TADR on the next tag: a
// restart sends the rest of the chain, nothing twice.
TEST_F(MemoryTest, TieStopsAtATagWithIrqAndARestartGoesOn) {
    putTag(0x1000, tag(kCnt, 1, 0, true));
    fillQwords(0x1010, 1, 0x01);
    putTag(0x1020, tag(kNext, 1, 0x1100, true));
    fillQwords(0x1030, 1, 0x02);
    putTag(0x1100, tag(kEnd, 1));
    fillQwords(0x1110, 1, 0x03);
    startChannel(kGif, 0x1000, kChain | 0x80);
    EXPECT_EQ(sunkBytes(), seq(0x01, 1));
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x30), 0x1020u);
    sunk.clear();
    startChannel(kGif, mem.peekIoRegister(kGif + 0x30), kChain | 0x80);
    EXPECT_EQ(sunkBytes(), seq(0x02, 1));
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x30), 0x1100u);  // where the NEXT tag points
    sunk.clear();
    startChannel(kGif, mem.peekIoRegister(kGif + 0x30), kChain | 0x80);
    EXPECT_EQ(sunkBytes(), seq(0x03, 1));
    sunk.clear();
    startChannel(kGif, 0x1000, kChain);  // without TIE the IRQ bit is only carried
    EXPECT_EQ(sunkBytes(), cat({seq(0x01, 1), seq(0x02, 1), seq(0x03, 1)}));
}

TEST_F(MemoryTest, LoopingChainsEnd) {
    putTag(0x1000, tag(kNext, 0, 0x1000));  // jumps to itself, no data
    startChannel(kGif, 0x1000, kChain);
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x30), 0x1000u);
    EXPECT_TRUE(sunk.empty());
    // Nothing gathered: the channel still finishes, so the guest does not wait for ever.
    EXPECT_EQ(mem.takePendingInterrupts(), std::vector<uint32_t>{2});
    EXPECT_EQ(mem.peekIoRegister(kGif) & 0x100u, 0u);

    // A loop that gathers a full quadword block each time ends at the byte cap, not in an
    // unbounded buffer.
    putTag(0x2000, tag(kRef, 0xFFFF, 0x100000));
    putTag(0x2010, tag(kNext, 0, 0x2000));
    startChannel(kGif, 0x2000, kChain);
    ASSERT_EQ(sunk.size(), 1u);
    const size_t total = sunk[0].size();
    EXPECT_GE(total, size_t{64} << 20);
    EXPECT_LE(total, (size_t{64} << 20) + 0x100000);

    // A loop of one-quadword tags ends at the tag cap with the data of every tag: a million
    // appends, which finish only if the gathered buffer grows geometrically.
    sunk.clear();
    putTag(0x3000, tag(kNext, 1, 0x3000));
    fillQwords(0x3010, 1, 0x40);
    startChannel(kGif, 0x3000, kChain);
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(sunk[0].size(), size_t{kMaxChainTags} * 16);
    EXPECT_TRUE(std::equal(sunk[0].end() - 16, sunk[0].end(), seq(0x40, 1).begin()));
}

TEST_F(MemoryTest, TagsOutsideTheirStoreEndQuietly) {
    mem.writeIoRegister(kGif + 0x30, 0x01FFFFF8);  // a tag running past the end of RAM
    mem.writeIoRegister(kGif, kChain);
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x30), 0x01FFFFF8u);
    mem.writeIoRegister(kGif + 0x30, 0xC0000000);  // unmapped: TLB miss
    mem.writeIoRegister(kGif, kChain);
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x30), 0xC0000000u);
    // A tag in the scratchpad.
    const uint64_t lo = tag(kEnd, 1);
    std::memcpy(mem.scratchpad + 0x100, &lo, 8);
    for (int i = 0; i < 16; ++i) mem.scratchpad[0x110 + i] = static_cast<uint8_t>(0xC0 + i);
    startChannel(kGif, 0x70000100, kChain);
    EXPECT_EQ(sunkBytes(), seq(0xC0, 1));
}

TEST_F(MemoryTest, TlbMissInChainDataLeavesTheChannelAsItWas) {
    // The tag is the last quadword of a mapped page; its data run into the unmapped next page.
    ASSERT_TRUE(mem.tlbWrite(0, 0xC0000000, 0x100, 0, 1));  // 0xC0000000 -> 0x100000
    putTag(0x100FE0, tag(kCnt, 0));
    putTag(0x100FF0, tag(kCnt, 1));
    mem.writeIoRegister(kGif + 0x40, 0x1234);
    mem.writeIoRegister(kGif + 0x30, 0xC0000FE0);
    EXPECT_EQ(thrownMessage([&] { mem.writeIoRegister(kGif, kChain); }),
              "TLB miss for address: 0xc0001000");
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x30), 0xC0000FE0u);
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x40), 0x1234u);
    EXPECT_EQ(mem.peekIoRegister(kGif), kChain);
    EXPECT_TRUE(mem.pendingGif.empty());
    mem.waitForVifIdle();
    EXPECT_TRUE(sunk.empty());
}

TEST_F(MemoryTest, NormalTransfersAndTheDctrlGate) {
    fillQwords(0x5000, 2, 0x11);
    mem.writeIoRegister(kGif + 0x10, 0x5000);
    mem.writeIoRegister(kGif + 0x20, 2);
    mem.writeIoRegister(0x1000E000, 0);  // DMAE off: nothing starts
    mem.writeIoRegister(kGif, 0x100);
    mem.waitForVifIdle();
    EXPECT_TRUE(sunk.empty());
    EXPECT_EQ(mem.peekIoRegister(kGif), 0x100u);  // STR stays
    mem.writeIoRegister(0x1000E000, 1);
    startChannel(kGif, 0, 0x100);
    EXPECT_EQ(sunkBytes(), seq(0x11, 2));
    EXPECT_EQ(mem.peekIoRegister(kGif + 0x20), 0u);
    EXPECT_EQ(mem.peekIoRegister(kGif), 0u);
    EXPECT_EQ(mem.peekIoRegister(0x10003020) >> 24 & 0x1F, 2u);  // FQC
    EXPECT_EQ(mem.advanceTimers(1), 0u);
    EXPECT_EQ(mem.peekIoRegister(0x10003020) >> 24 & 0x1F, 0u);
}

TEST_F(MemoryTest, QwcIsSixteenBits) {
    fillQwords(0x5000, 1, 0x44);
    mem.writeIoRegister(kGif + 0x10, 0x5000);
    mem.writeIoRegister(kGif + 0x20, 0x10001);  // only the low 16 bits count: one quadword
    startChannel(kGif, 0, 0x100);
    EXPECT_EQ(sunkBytes(), seq(0x44, 1));
}

TEST_F(MemoryTest, GifWithoutCollectorWaitsInItsList) {
    mem.gifCollectorLink = nullptr;
    fillQwords(0x5000, 1, 0);
    mem.writeIoRegister(kGif + 0x10, 0x5000);
    mem.writeIoRegister(kGif + 0x20, 1);
    mem.writeIoRegister(kGif, 0x100);
    EXPECT_EQ(mem.pendingGif.size(), 1u);
    EXPECT_TRUE(mem.takePendingInterrupts().empty());
}

TEST_F(MemoryTest, ScratchpadChannelsCopyAndComplete) {
    fillQwords(0x6000, 3, 0x30);
    mem.writeIoRegister(0x1000D410, 0x6000);  // SPR_TO: RAM -> scratchpad
    mem.writeIoRegister(0x1000D420, 3);
    mem.writeIoRegister(0x1000D480, 0x3FE0);  // wraps to offset 0 after two quadwords
    mem.writeIoRegister(0x1000D400, 0x100);
    EXPECT_EQ(std::vector<uint8_t>(mem.scratchpad + 0x3FE0, mem.scratchpad + 0x4000), seq(0x30, 2));
    EXPECT_EQ(std::vector<uint8_t>(mem.scratchpad, mem.scratchpad + 16), ramBytes(0x6020, 16));
    EXPECT_EQ(mem.peekIoRegister(0x1000D410), 0x6030u);
    EXPECT_EQ(mem.peekIoRegister(0x1000D480), 0x10u);
    EXPECT_EQ(mem.peekIoRegister(0x1000D400), 0u);
    EXPECT_EQ(mem.takePendingInterrupts(), std::vector<uint32_t>{9});

    // Interleave SPR_FROM: blocks of 1 quadword, skipping 1 in RAM.
    mem.writeIoRegister(0x1000E030, 0x00010001);
    mem.writeIoRegister(0x1000D010, 0x7000);
    mem.writeIoRegister(0x1000D020, 2);
    mem.writeIoRegister(0x1000D080, 0x3FE0);
    mem.writeIoRegister(0x1000D000, 0x108);
    EXPECT_EQ(ramBytes(0x7000, 16), seq(0x30, 1));
    EXPECT_EQ(ramBytes(0x7010, 16), std::vector<uint8_t>(16, 0));
    const std::vector<uint8_t> second = seq(0x30, 2);
    EXPECT_EQ(ramBytes(0x7020, 16), std::vector<uint8_t>(second.begin() + 16, second.end()));
    EXPECT_EQ(mem.peekIoRegister(0x1000D010), 0x7040u);  // past the gap after the last block
    // A RAM range past 32 MB is refused and moves nothing.
    mem.writeIoRegister(0x1000D410, 0x01FFFFF0);
    mem.writeIoRegister(0x1000D420, 2);
    mem.writeIoRegister(0x1000D400, 0x100);
    EXPECT_EQ(mem.peekIoRegister(0x1000D400), 0x100u);
}

TEST_F(MemoryTest, RegisterWriteRules) {
    struct Case {
        uint32_t address, stored, value, expect;
    } dstat[] = {
        {0x1000E010, 0x00000007, 0x00010003, 0x00010004},
        {0x1000E010, 0x00010004, 0x00000004, 0x00010000},
        {0x1000E010, 0x0000FC00, 0xFFFFFFFF, 0x03FFFC00},  // bits 10-15 kept, status cleared
    };
    for (const Case& c : dstat) {
        mem.ioRegisterSlot(c.address) = c.stored;
        EXPECT_TRUE(mem.writeIoRegister(c.address, c.value));
        EXPECT_EQ(mem.peekIoRegister(c.address), c.expect) << std::hex << c.stored << " " << c.value;
    }
    // Only stored, reported false.
    EXPECT_FALSE(mem.writeIoRegister(0x1000F000, 0x55));
    EXPECT_EQ(mem.peekIoRegister(0x1000F000), 0x55u);
    EXPECT_FALSE(mem.writeIoRegister(0x10003000, 1));
    EXPECT_TRUE(mem.writeIoRegister(0x10000080, 1));
    EXPECT_TRUE(mem.writeIoRegister(0x10000210, 1));
    // IPU reset.
    mem.writeIoRegister(0x10002000, 5);
    mem.writeIoRegister(0x10002020, 6);
    mem.writeIoRegister(0x10002010, 0x40000000);
    EXPECT_EQ(mem.peekIoRegister(0x10002010), 0x40000000u);
    EXPECT_EQ(mem.peekIoRegister(0x10002000), 0u);
    EXPECT_EQ(mem.peekIoRegister(0x10002020), 0u);
}

TEST_F(MemoryTest, TimerRegisterWrites) {
    mem.timers[0].mode = 0x0C80;
    mem.timers[0].remainder = 77;
    mem.writeIoRegister(0x10000010, 0x0C80);
    EXPECT_EQ(mem.timers[0].mode, 0x0080u);
    EXPECT_EQ(mem.timers[0].remainder, 77u);
    mem.writeIoRegister(0x10000010, 0x0081);
    EXPECT_EQ(mem.timers[0].remainder, 0u);
    mem.timers[1].remainder = 5;
    mem.writeIoRegister(0x10000800, 0x12345);
    EXPECT_EQ(mem.timers[1].count, 0x2345u);
    EXPECT_EQ(mem.timers[1].remainder, 0u);
    mem.writeIoRegister(0x10000830, 0xABCDE);
    EXPECT_EQ(mem.read32(0x10000830), 0xBCDEu);
    mem.writeIoRegister(0x10001030, 9);  // timer 2 has no HOLD: a plain register
    EXPECT_EQ(mem.read32(0x10001030), 9u);
    EXPECT_TRUE(mem.ioRegisters.count(0x10000010) == 0 && mem.ioRegisters.count(0x10001030) == 1);
}

TEST_F(MemoryTest, Vif1RegistersAndReset) {
    mem.writeIoRegister(0x10003C30, 0x12345);  // MARK
    EXPECT_EQ(mem.vifUnitState.vif1.regs.mark, 0x2345u);
    mem.writeIoRegister(0x10003CE0, 0xFFFF);  // TOP
    EXPECT_EQ(mem.vifUnitState.vif1.regs.top, 0x3FFu);
    mem.vifUnitState.vif1.regs.stat = 0x3F40;
    mem.writeIoRegister(0x10003C10, 8);  // STC
    EXPECT_EQ(mem.vifUnitState.vif1.regs.stat, 0x40u);

    // A reset unmasks PATH3 and sends what was held back.
    mem.path3Masked = 1;
    mem.path3Packets.push_back(seq(0, 1));
    mem.path3Packets.push_back(std::vector<uint8_t>(8, 1));  // shorter than 16: dropped
    mem.directRemaining = 3;
    mem.writeIoRegister(0x10003C10, 1);
    EXPECT_EQ(mem.path3Masked, 0);
    EXPECT_EQ(mem.directRemaining, 0u);
    EXPECT_EQ(mem.vifUnitState.vif1.regs.top, 0u);
    EXPECT_EQ(sunkBytes(), seq(0, 1));
    EXPECT_EQ(mem.vifWriteCount.load(), 4u);
}
