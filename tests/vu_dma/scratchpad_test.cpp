// The scratchpad channels in both directions, normal and interleaved, with the modified-code
// marks of what fromSPR writes.
#include "tests/memory/memory_fixture.h"
#include "vu/vif_dma.h"

namespace {
constexpr uint32_t kFrom = 0x1000D000, kTo = 0x1000D400;
}

TEST_F(MemoryTest, FromScratchpadWrapsAndMarksCode) {
    mem.registerCodeRegion(0x100000, 0x100100);
    for (int i = 0; i < 0x20; ++i) mem.scratchpad[0x3FE0 + i] = static_cast<uint8_t>(i), mem.scratchpad[i] = static_cast<uint8_t>(0x80 + i);
    EXPECT_FALSE(hasModifiedCodeInRange(mem, 0x100000, 0x100));
    mem.writeIoRegister(kFrom + 0x10, 0x1000F0);  // the last 16 bytes land in the code region
    mem.writeIoRegister(kFrom + 0x20, 4);
    mem.writeIoRegister(kFrom + 0x80, 0x3FE0);
    mem.writeIoRegister(kFrom, 0x100);
    std::vector<uint8_t> expect(mem.scratchpad + 0x3FE0, mem.scratchpad + 0x4000);
    expect.insert(expect.end(), mem.scratchpad, mem.scratchpad + 0x20);
    EXPECT_EQ(ramBytes(0x1000F0, 64), expect);
    EXPECT_EQ(mem.peekIoRegister(kFrom + 0x80), 0x20u);
    EXPECT_EQ(mem.peekIoRegister(kFrom + 0x10), 0x100130u);
    EXPECT_EQ(mem.peekIoRegister(kFrom + 0x20), 0u);
    EXPECT_EQ(mem.peekIoRegister(kFrom) & 0x100u, 0u);
    EXPECT_NE(mem.peekIoRegister(0x1000E010) & 0x100u, 0u);
    EXPECT_EQ(mem.takePendingInterrupts(), std::vector<uint32_t>{8});
    // The marks: only the words inside the region; the range operations look at overlaps only.
    EXPECT_TRUE(hasModifiedCodeInRange(mem, 0x1000FC, 4));
    EXPECT_FALSE(hasModifiedCodeInRange(mem, 0x100000, 0xF0));
    EXPECT_TRUE(hasModifiedCodeInRange(mem, 0xFFF00, 0x200));
    EXPECT_FALSE(hasModifiedCodeInRange(mem, 0x1000F0, 0));
    clearModifiedCodeRange(mem, 0x1000F0, 8);
    EXPECT_FALSE(hasModifiedCodeInRange(mem, 0x1000F0, 8));
    EXPECT_TRUE(hasModifiedCodeInRange(mem, 0x1000F8, 8));
}

TEST_F(MemoryTest, InterleavedToScratchpadSkipsInRam) {
    for (uint32_t q = 0; q < 9; ++q) fillQwords(0x1000 + q * 16, 1, static_cast<uint8_t>(q * 16));
    mem.writeIoRegister(0x1000E030, (2u << 16) | 1);  // TQWC 2, SQWC 1
    mem.writeIoRegister(kTo + 0x10, 0x1000);
    mem.writeIoRegister(kTo + 0x20, 6);
    mem.writeIoRegister(kTo + 0x80, 0);
    mem.writeIoRegister(kTo, 0x108);
    const uint32_t read[6] = {0, 1, 3, 4, 6, 7};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(std::vector<uint8_t>(mem.scratchpad + i * 16, mem.scratchpad + i * 16 + 16),
                  ramBytes(0x1000 + read[i] * 16, 16));
    EXPECT_EQ(mem.peekIoRegister(kTo + 0x10), 0x1090u);
    EXPECT_EQ(mem.takePendingInterrupts(), std::vector<uint32_t>{9});
    // TQWC 0: one block of QWC quadwords, MADR still moves past the gap.
    mem.writeIoRegister(0x1000E030, 3);
    mem.writeIoRegister(kTo + 0x10, 0x2000);
    mem.writeIoRegister(kTo + 0x20, 2);
    mem.writeIoRegister(kTo, 0x108);
    EXPECT_EQ(mem.peekIoRegister(kTo + 0x10), 0x2050u);
    // Chain mode is not performed: only CHCR is stored.
    mem.takePendingInterrupts();
    mem.writeIoRegister(kTo + 0x20, 1);
    mem.writeIoRegister(kTo, 0x104);
    EXPECT_EQ(mem.peekIoRegister(kTo + 0x20), 1u);
    EXPECT_EQ(mem.peekIoRegister(kTo), 0x104u);
    EXPECT_TRUE(mem.takePendingInterrupts().empty());
}

