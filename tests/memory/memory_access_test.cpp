// Typed accessors: alignment and bounds messages, the GS privileged window with CSR
// write-one-to-clear, the register map lookups, the FIFOs and the region order.
#include "memory_fixture.h"

TEST_F(MemoryTest, UnalignedAccessMessages) {
    struct Case {
        std::function<void()> access;
        const char* message;
    } cases[] = {
        {[&] { mem.read16(0x100001); }, "Unaligned 16-bit read at address: 0x100001"},
        {[&] { mem.read32(0x100002); }, "Unaligned 32-bit read at address: 0x100002"},
        {[&] { mem.read64(0x100004); }, "Unaligned 64-bit read at address: 0x100004"},
        {[&] { mem.read128(0x100008); }, "Unaligned 128-bit read at address: 0x100008"},
        {[&] { mem.write16(0x100001, 0); }, "Unaligned 16-bit write at address: 0x100001"},
        {[&] { mem.write32(0x100002, 0); }, "Unaligned 32-bit write at address: 0x100002"},
        {[&] { mem.write64(0x12000004, 0); }, "Unaligned 64-bit write at address: 0x12000004"},
        {[&] { mem.write128(0x70000008, Gpr128{}); }, "Unaligned 128-bit write at address: 0x70000008"},
    };
    for (const Case& c : cases) EXPECT_EQ(thrownMessage(c.access), c.message);
    EXPECT_EQ(mem.read32(0x100000), 0u);  // nothing was written by the refused stores
}

TEST(MemoryBounds, CheckSumsInSixtyFourBits) {
    EXPECT_NO_THROW(PS2Memory::throwOutOfBounds(0x3FF0, 16, 0x4000, "x", 0));
    EXPECT_EQ(thrownMessage([] { PS2Memory::throwOutOfBounds(0x3FF4, 16, 0x4000, "write128 scratchpad", 0x70003FF4); }),
              "write128 scratchpad out-of-bounds at address: 0x70003ff4");
    // offset + size would wrap in 32 bits.
    EXPECT_THROW(PS2Memory::throwOutOfBounds(0xFFFFFFF0u, 0x20, 0x2000000, "r", 0), std::runtime_error);
}

TEST_F(MemoryTest, WidthsAgreeAcrossStores) {
    Gpr128 v{};
    for (int i = 0; i < 16; ++i) v.b[i] = static_cast<uint8_t>(0x10 + i);
    for (uint32_t base : {0x00200000u, 0x70000100u, 0x1100C100u}) {
        mem.write128(base, v);
        EXPECT_EQ(mem.read128(base).d[1], v.d[1]);
        EXPECT_EQ(mem.read64(base + 8), v.d[1]);
        EXPECT_EQ(mem.read32(base + 4), v.w[1]);
        EXPECT_EQ(mem.read16(base + 2), v.h[1]);
        EXPECT_EQ(mem.read8(base + 15), 0x1F);
        mem.write8(base + 1, 0xAA);
        mem.write16(base + 4, 0xBBCC);
        EXPECT_EQ(mem.read32(base), 0x1312AA10u);
        EXPECT_EQ(mem.read32(base + 4), 0x1716BBCCu);
    }
    mem.write32(0xA0200000, 0xDEADBEEF);  // kseg1 mirror of the same RAM
    EXPECT_EQ(mem.read32(0x00200000), 0xDEADBEEFu);
    EXPECT_EQ(mem.read32(0x22200000), 0xDEADBEEFu);  // the uncached mirror repeats every 32 MB
}

TEST_F(MemoryTest, UnmappedAddressesReadZeroAndDropWrites) {
    mem.write32(0x14000000, 5);
    EXPECT_EQ(mem.read32(0x14000000), 0u);
    EXPECT_EQ(mem.read128(0x14000000).d[0], 0u);
    mem.write8(0x11001000, 1);  // VU gap
    EXPECT_EQ(mem.read8(0x11001000), 0);
}

TEST_F(MemoryTest, GsWindowThirtyTwoAndSixtyFourBit) {
    mem.write64(0x12000000, 0x1122334455667788ull);
    EXPECT_EQ(mem.read32(0x12000004), 0x11223344u);
    mem.write32(0x12000004, 0xAABBCCDD);
    EXPECT_EQ(mem.read64(0x12000000), 0xAABBCCDD55667788ull);
    EXPECT_EQ(mem.read64(0x12000008), 0u);  // 64-bit accesses use the exact address only
    EXPECT_EQ(mem.read32(0x1200000C), 0u);  // 0x12000008 holds no register
    // Through kseg1 the window is not recognised.
    EXPECT_EQ(mem.read32(0xB2000004), 0u);
    mem.write32(0xB2000000, 0);
    EXPECT_EQ(mem.read64(0x12000000), 0xAABBCCDD55667788ull);
    EXPECT_EQ(mem.ioRegisters.count(0x12000000), 0u);
    EXPECT_EQ(mem.gsWriteCount.load(), 0u);
}

TEST_F(MemoryTest, CsrWriteOneToClear) {
    mem.gsRegs.csr = 0x12345678'00000003ull;
    mem.write32(0x12001000, 3);  // clears SIGNAL and FINISH, bits 2-31 from the value
    EXPECT_EQ(mem.gsRegs.csr.load(), 0x12345678'00000000ull);
    mem.gsRegs.csr = 0x3;
    mem.write32(0x12001000, 0x100);  // zeros do not clear
    EXPECT_EQ(mem.gsRegs.csr.load(), 0x103u);
    mem.write32(0x12001004, 0xCAFE);
    EXPECT_EQ(mem.gsRegs.csr.load(), 0x0000CAFE'00000103ull);
    EXPECT_EQ(mem.read32(0x12001004), 0xCAFEu);
    mem.write64(0x12001000, 0xFFFF0000'00000012ull);  // bit 1 cleared, bit 0 kept
    EXPECT_EQ(mem.gsRegs.csr.load(), 0xFFFF0000'00000011ull);
    // Through writeIoRegister the entry is recorded and counted.
    mem.writeIoRegister(0x12001000, 1);
    EXPECT_EQ(mem.gsRegs.csr.load(), 0xFFFF0000'00000000ull);
    EXPECT_EQ(mem.peekIoRegister(0x12001000), 1u);
    EXPECT_EQ(mem.gsWriteCount.load(), 1u);
}

TEST_F(MemoryTest, TimerReadsAndRawSixtyFourBitIoRead) {
    mem.writeIoRegister(0x10000000, 0x12345);
    EXPECT_EQ(mem.read32(0x10000000), 0x2345u);
    EXPECT_EQ(mem.read64(0x10000000), 0u);  // the map, not the timer
    mem.ioRegisterSlot(0x10003800) = 7;
    mem.ioRegisterSlot(0x10003804) = 9;
    EXPECT_EQ(mem.read64(0x10003800), 0x9'00000007ull);
    EXPECT_EQ(mem.ioRegisters.count(0x10003808), 0u);
}

TEST_F(MemoryTest, GifStatComposedFromRegisters) {
    mem.ioRegisterSlot(0x10003020) = 0x1F00000F;
    mem.writeIoRegister(0x10003010, 0x7);  // GIF_MODE: bits 0 and 2
    mem.writeIoRegister(0x10003000, 0x8);  // GIF_CTRL: bit 3
    mem.path3Masked = 1;
    EXPECT_EQ(mem.readIoRegister(0x10003020), 0x1F00000Fu);
    mem.path3Masked = 0;
    mem.writeIoRegister(0x10003000, 0);
    EXPECT_EQ(mem.read32(0x10003020), 0x1F000005u);
    EXPECT_EQ(mem.read16(0x10003022), 0x1F00u);
}

TEST_F(MemoryTest, ChannelControlReadsAsIdle) {
    mem.ioRegisterSlot(0x10009000) = 0x145;
    EXPECT_EQ(mem.read32(0x10009000), 0x45u);
    EXPECT_EQ(mem.peekIoRegister(0x10009000), 0x45u);
    EXPECT_EQ(mem.read32(0x1000A000), 0u);
    EXPECT_EQ(mem.ioRegisters.count(0x1000A000), 1u);  // a creating lookup
    EXPECT_EQ(mem.read32(0x10000200), 0u);
    EXPECT_EQ(mem.read32(0x1000F230), 0x00060000u);
    EXPECT_EQ(mem.read32(0x1000F240), 0xF0000002u);
    mem.writeIoRegister(0x1000F250, 5);
    EXPECT_EQ(mem.read32(0x1000F250), 0u);
    mem.writeIoRegister(0x10002010, 0xC0000000);
    EXPECT_EQ(mem.peekIoRegister(0x10002010), 0x40000000u);
}

TEST_F(MemoryTest, ReadingDctrlBeforeItIsWrittenGatesDmaUntilDmaeIsSet) {
    fillQwords(0x1010, 1, 0);
    putTag(0x1000, tag(7, 1));
    // Never written and never read: a start goes ahead.
    startChannel(0x1000A000, 0x1000, 0x104 | 0x0);  // GIF chain
    EXPECT_EQ(mem.dmaStartCount.load(), 1u);
    EXPECT_EQ(sunkBytes().size(), 16u);
    // A read leaves a zero entry, and a zero DMAE stops every start.
    EXPECT_EQ(mem.read32(0x1000E000), 0u);
    EXPECT_EQ(mem.ioRegisters.count(0x1000E000), 1u);
    startChannel(0x1000A000, 0x1000, 0x104 | 0x0);
    EXPECT_EQ(mem.dmaStartCount.load(), 1u);
    EXPECT_EQ(mem.peekIoRegister(0x1000A000) & 0x100u, 0x100u);  // STR kept, nothing moved
    mem.writeIoRegister(0x1000E000, 1);
    startChannel(0x1000A000, 0x1000, 0x104 | 0x0);
    EXPECT_EQ(mem.dmaStartCount.load(), 2u);
}

TEST_F(MemoryTest, NarrowWritesMergeIntoRegisterWords) {
    mem.writeIoRegister(0x10003C70, 0x11223344);  // VIF1_MASK, stored
    mem.write8(0x10003C71, 0xAA);
    EXPECT_EQ(mem.peekIoRegister(0x10003C70), 0x1122AA44u);
    mem.write16(0x10003C72, 0xBEEF);
    EXPECT_EQ(mem.vifUnitState.vif1.regs.mask, 0xBEEFAA44u);
}

TEST_F(MemoryTest, NarrowDstatWriteCarriesTheStoredWord) {
    // Status bits 0-2 pending, masks for channels 0 and 1 set.
    mem.writeIoRegister(0x1000E010, 0x00030000);
    mem.ioRegisterSlot(0x1000E010) |= 0x7;
    // A byte 1 into byte 2: the stored word with byte 2 replaced reaches the D_STAT rules, so
    // the stored status bits are written back as ones and cleared, and mask byte 3 (zero)
    // toggles nothing.
    mem.write8(0x1000E012, 0x01);
    EXPECT_EQ(mem.peekIoRegister(0x1000E010), 0x00020000u);
    // The stored mask of channel 1 goes back into the untouched byte too and toggles off.
    mem.ioRegisterSlot(0x1000E010) |= 0x2;
    mem.write8(0x1000E010, 0x00);
    EXPECT_EQ(mem.peekIoRegister(0x1000E010), 0x00000002u);
}

TEST_F(MemoryTest, NarrowTimerModeWriteKeepsTheOtherByte) {
    mem.writeIoRegister(0x10000010, 0x0380);  // CUE, CMPE, OVFE
    mem.timers[0].mode |= 0x400;               // EQUF raised
    mem.write8(0x10000010, 0x81);              // clock select 1, CUE: bits 8-15 untouched
    EXPECT_EQ(mem.timers[0].mode, 0x0781u);
    mem.write8(0x10000011, 0x07);  // bits 8-10 written: CMPE, OVFE, and 1 clears EQUF
    EXPECT_EQ(mem.timers[0].mode, 0x0381u);
    EXPECT_EQ(mem.ioRegisters.count(0x10000010), 0u);
}

TEST_F(MemoryTest, FifoWritesAndIoQuadwords) {
    Gpr128 v{};
    v.w[0] = 0x01000404;  // STCYCL 0x0404
    v.w[1] = 0x05000002;  // STMOD 2
    mem.write128(0x10004000, v);  // VIF0 FIFO: a command stream
    EXPECT_EQ(mem.vifUnitState.vif0.regs.cycle, 0x0404u);
    EXPECT_EQ(mem.vifUnitState.vif0.regs.mode, 2u);
    mem.write128(0x10005000, v);
    EXPECT_EQ(mem.vifUnitState.vif1.regs.cycle, 0x0404u);
    mem.write128(0x10004010, v);  // another FIFO word: four stored register writes
    EXPECT_EQ(mem.peekIoRegister(0x10004010), 0x01000404u);
    EXPECT_EQ(mem.peekIoRegister(0x10004014), 0x05000002u);
    EXPECT_EQ(mem.read128(0x10004010).d[0], 0u);
    EXPECT_EQ(mem.read128(0x10005000).d[1], 0u);
}
