// The IOP bus and heap: mirrors, unaligned words, the interrupt registers, the bounded register
// store, SPU2 DMA starts with their word counts, and the first-fit heap.
#include <gtest/gtest.h>

#include "audio/spu2.h"
#include "iop/iop_memory.h"

using namespace vexa::iop::detail;

TEST(IopMemory, MirrorsUnalignedWordsAndRegisters) {
    IopMemory m;
    m.write32(0x80001000u, 0xDEADBEEF);
    EXPECT_EQ(m.read32(0xA0001000u), 0xDEADBEEFu);
    EXPECT_EQ(m.read32(0x00001000u), 0xDEADBEEFu);
    EXPECT_TRUE(m.isWritten(0x1000, 4));
    EXPECT_FALSE(m.isWritten(0x1000, 5));

    const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    ASSERT_TRUE(m.writeBlock(0x1000, bytes, sizeof bytes));
    EXPECT_EQ(m.read32(0x1002), 0x66554433u);
    EXPECT_EQ(m.read16(0x1001), 0x3322u);

    // A word that crosses the end of RAM takes its upper bytes from the register store.
    m.write32(0x200000, 0xAABBCCDD);
    m.write8(0x1FFFFF, 0x99);
    EXPECT_EQ(m.read32(0x1FFFFE), 0xCCDD9900u);
    EXPECT_EQ(m.read16(0x1FFFFF), 0xDD99u);

    m.raiseInterruptStatus(0x7);
    m.write32(0x1F801070, 0xFFFFFFFBu);
    EXPECT_EQ(m.read32(0x1F801070), 0x3u);
    m.write32(0x1F801078, 3);
    EXPECT_EQ(m.read32(0x1F801078), 1u);

    m.write32(0x00300000, 0x12345678);  // no RAM mirror above 2 MB
    EXPECT_EQ(m.read32(0x00300000), 0x12345678u);
    EXPECT_EQ(m.read32(0x00100000), 0u);

    m.write32(0x1F800010, 77);  // scratchpad
    EXPECT_EQ(m.read32(0x9F800010u), 77u);
    m.write8(0x1F900101, 0xAB);  // SPU2 byte into the halfword register
    EXPECT_EQ(m.read16(0x1F900100), 0xAB00u);
}

TEST(IopMemory, RegisterStoreIsBounded) {
    IopMemory m;
    for (uint32_t k = 0; k < kIopRegisterStoreLimit + 100; ++k) m.write32(0x10000000u + 4 * k, k + 1);
    EXPECT_EQ(m.registerCount(), kIopRegisterStoreLimit);
    EXPECT_EQ(m.read32(0x10000000u), 1u);
    m.write32(0x10000000u, 5);  // a word already held still takes writes
    EXPECT_EQ(m.read32(0x10000000u), 5u);
    EXPECT_EQ(m.read32(0x10000000u + 4 * (kIopRegisterStoreLimit + 50)), 0u);
}

TEST(IopMemory, Spu2DmaWordCountsEventsAndBounds) {
    struct Case {
        uint32_t control, blockControl, address;
        bool event;
        uint32_t line;
        uint64_t delay;
    };
    const Case cases[] = {
        {kIopDmaSpu2Core0, 0x00040010, 0x1000, true, 36, 128},  // 16 words x 4 blocks
        {kIopDmaSpu2Core1, 0, 0x1000, true, 40, 64},            // 0 counts as 1: one word
        {kIopDmaSpu2Core0, 0x00010100, 0x1000, true, 36, 512},  // 256 words
        // Past the end of RAM: nothing moves, but the channel still finishes (promptly).
        {kIopDmaSpu2Core0, 0xFFFFFFFF, 0, true, 36, 64},        // 65535^2 words
        {kIopDmaSpu2Core0, 0x00010000, 0x1FFFFC, true, 36, 64}, // the last word of RAM
        {kIopDmaSpu2Core1, 0x00010002, 0x1FFFFC, true, 40, 64}, // two words cross the end
        {kIopDmaSpu2Core1, 0x00010100, 0x1FFF00, true, 40, 64}, // 256 words cross the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockControl);
        IopMemory m;
        m.write32(c.control - 4, c.blockControl);
        m.write32(c.control - 8, c.address);
        m.write32(c.control, (1u << 24) | 1);
        EXPECT_EQ(m.read32(c.control), 1u);  // reads as idle afterwards
        const uint32_t status = c.control == kIopDmaSpu2Core1 ? 0x1F900744u : 0x1F900344u;
        EXPECT_EQ(m.read16(status) & 0x80, 0x80);
        const IopDeviceEvent e = m.takeDeviceEvent();
        EXPECT_EQ(e.pending, c.event);
        if (c.event) {
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.delay, c.delay);
        }
        EXPECT_FALSE(m.takeDeviceEvent().pending);
    }
}

TEST(IopMemory, FirstFitHeap) {
    IopMemory m;
    EXPECT_EQ(m.largestFreeBlock(), 0xD0000u);
    EXPECT_EQ(m.allocate(1, 0), 0x120000u);
    EXPECT_EQ(m.allocate(16, 0), 0x120010u);
    EXPECT_EQ(m.allocate(16, 256), 0x120100u);
    EXPECT_EQ(m.allocate(0, 0), 0x120020u);  // 16 bytes for a size of 0, in the first gap

    EXPECT_FALSE(m.release(0x120104));
    ASSERT_TRUE(m.release(0x120000));
    EXPECT_FALSE(m.isWritten(0x120000, 16));
    EXPECT_EQ(m.allocate(12, 4), 0x120000u);  // first fit reuses the freed block

    EXPECT_EQ(m.allocate(0x100, 16, 0x11FF00), 0u);  // below the heap
    EXPECT_EQ(m.allocate(16, 0, kIopHeapEnd - 16), kIopHeapEnd - 16);
    EXPECT_EQ(m.allocate(32, 0, kIopHeapEnd - 16), 0u);  // leaves the heap / overlaps
    EXPECT_EQ(m.allocate(16, 0, 0x120108), 0u);          // overlaps a live block
    EXPECT_EQ(m.largestFreeBlock(), kIopHeapEnd - 16 - 0x120110);
    EXPECT_EQ(m.allocate(0xD0000, 16), 0u);
    EXPECT_EQ(m.allocate(0xFFFFFFFFu, 16), 0u);  // does not round up to an empty block
    EXPECT_EQ(m.allocate(0xFFFFFFF1u, 16, 0x130000), 0u);

    const auto block = m.findBlock(0x120105);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->address, 0x120100u);
    EXPECT_EQ(block->size, 16u);
    EXPECT_FALSE(m.findBlock(0x120110).has_value());
    m.reset();
    EXPECT_TRUE(m.heapBlocks().empty());
}

TEST(IopMemory, BlockOperationsStayInRam) {
    IopMemory m;
    uint8_t buffer[32] = {};
    EXPECT_TRUE(m.readBlock(0x1FFFF0, buffer, 16));
    EXPECT_FALSE(m.readBlock(0x1FFFF0, buffer, 17));
    EXPECT_TRUE(m.readBlock(0x200000, buffer, 0));
    EXPECT_FALSE(m.writeBlock(0x1000, nullptr, 4));
    EXPECT_FALSE(m.zeroBlock(0x1F800000, 4));  // the scratchpad is not RAM
    EXPECT_TRUE(m.zeroBlock(0x1000, 8));
    EXPECT_TRUE(m.isWritten(0x1000, 8));
    EXPECT_TRUE(m.isWritten(0x5000, 0));
}
