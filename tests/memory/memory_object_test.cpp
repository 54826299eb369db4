// Guest memory object: translation through the mirrors, scratchpad and TLB, the byte read's
// region order, the VU windows, initial register values and the completion hand-over.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "memory_fixture.h"
#include "vu/vu1_engine.h"

TEST(MemoryTranslate, MirrorsAndScratchpad) {
    PS2Memory mem;
    struct Case {
        uint32_t in, out;
    } cases[] = {
        {0x70001234, 0x1234},     {0xF0001234, 0x1234},     {0x20100000, 0x100000},
        {0x3FF00000, 0x1F00000},  {0x80123456, 0x123456},   {0xA0123456, 0x123456},
        {0x12000000, 0x12000000}, {0x70004000, 0x70004000}, {0xBFC00000, 0x1FC00000},
    };
    for (const Case& c : cases) EXPECT_EQ(mem.translateAddress(c.in), c.out) << std::hex << c.in;
}

TEST(MemoryTranslate, TlbMissMessage) {
    PS2Memory mem;
    EXPECT_EQ(thrownMessage([&] { mem.translateAddress(0xC0000000); }),
              "TLB miss for address: 0xc0000000");
    EXPECT_EQ(mem.tlbProbe(0xC0000000), -1);  // before initialisation: no entries
    ASSERT_TRUE(mem.initialize());
    EXPECT_EQ(thrownMessage([&] { mem.translateAddress(0xC0000000); }),
              "TLB miss for address: 0xc0000000");
}

TEST(MemoryTranslate, TlbEntriesAndPageMask) {
    PS2Memory mem;
    ASSERT_TRUE(mem.initialize());
    ASSERT_TRUE(mem.tlbWrite(0, 0xC0000000, 0x100, 0, 1));
    EXPECT_EQ(mem.translateAddress(0xC0000ABC), 0x100ABCu);
    EXPECT_THROW(mem.translateAddress(0xC0001000), std::runtime_error);
    ASSERT_TRUE(mem.tlbWrite(0, 0xC0000000, 0x100, 0x6000, 1));
    EXPECT_EQ(mem.translateAddress(0xC0006FFC), 0x106FFCu);
    EXPECT_THROW(mem.translateAddress(0xC0001000), std::runtime_error);
    EXPECT_THROW(mem.translateAddress(0xC0003FFC), std::runtime_error);
    EXPECT_EQ(mem.tlbProbe(0xC0006FFC), 0);
    EXPECT_EQ(mem.tlbProbe(0xC0001000), -1);
    // The first valid match in index order wins.
    ASSERT_TRUE(mem.tlbWrite(5, 0xC0000000, 0x200, 0, 1));
    EXPECT_EQ(mem.translateAddress(0xC0000010), 0x100010u);
    ASSERT_TRUE(mem.tlbWrite(0, 0xC0000000, 0x100, 0, 0));
    EXPECT_EQ(mem.translateAddress(0xC0000010), 0x200010u);
    EXPECT_EQ(mem.tlbProbe(0xC0000010), 5);
}

TEST(MemoryTranslate, TlbReadWriteMasksAndRange) {
    PS2Memory mem;
    ASSERT_TRUE(mem.initialize());
    EXPECT_FALSE(mem.tlbWrite(48, 1, 2, 3, 1));
    ASSERT_TRUE(mem.tlbWrite(3, 0xC0000FFF, 0xFFF12345, 0xFFFFFFFF, 1));
    uint32_t vpn = 0, pfn = 0, mask = 0;
    uint8_t valid = 0;
    ASSERT_TRUE(mem.tlbRead(3, vpn, pfn, mask, valid));
    EXPECT_EQ(vpn, 0xC0000000u);
    EXPECT_EQ(pfn, 0x12345u);
    EXPECT_EQ(mask, 0x1FFE000u);
    EXPECT_EQ(valid, 1);
    vpn = 7;
    EXPECT_FALSE(mem.tlbRead(48, vpn, pfn, mask, valid));
    EXPECT_EQ(vpn, 7u);
}

TEST_F(MemoryTest, ByteReadRegions) {
    mem.rdram[0x100000] = 0x5A;
    EXPECT_EQ(mem.read8(0x00100000), 0x5A);
    EXPECT_EQ(mem.read8(0x80100000), 0x5A);
    EXPECT_EQ(mem.read8(0x20100000), 0x5A);
    mem.scratchpad[0x1234] = 0x77;
    EXPECT_EQ(mem.read8(0x70001234), 0x77);
    EXPECT_EQ(mem.read8(0xF0001234), 0x77);
    mem.vu1Data[0x10] = 0x42;
    EXPECT_EQ(mem.read8(0x1100C010), 0x42);
    EXPECT_EQ(mem.read8(0x11001000), 0);  // gap between VU0 micro and data
    mem.gsRegs.pmode = 0xFF;
    EXPECT_EQ(mem.read8(0x12000000), 0);  // the byte read does not reach the GS registers
    mem.writeIoRegister(0x10003010, 0x5);  // GIF_MODE bits 0 and 2 show in GIF_STAT
    mem.ioRegisterSlot(0x10003020) = 0x0000AB00;
    EXPECT_EQ(mem.read8(0x10003021), 0xAB);
    EXPECT_EQ(mem.read8(0x10003020), 0x05);
}

TEST_F(MemoryTest, VuWindowsStopAtTheirEnds) {
    uint32_t off = 0, size = 0;
    EXPECT_EQ(mem.vuMemoryPointer(0x11008FFE, 4, off, size), mem.vu1Micro);
    EXPECT_EQ(off, 0xFFEu);
    EXPECT_EQ(size, kVu1MemorySize);
    EXPECT_EQ(mem.vuMemoryPointer(0x1100BFFE, 4, off, size), nullptr);
    EXPECT_EQ(mem.vuMemoryPointer(0x11000FFC, 4, off, size), mem.vu0Micro);
    EXPECT_EQ(mem.vuMemoryPointer(0x11005000, 4, off, size), nullptr);
    // A write that straddles a window's end is dropped, an aligned one lands.
    mem.write32(0x11004FFC, 0xAABBCCDD);
    EXPECT_EQ(mem.read32(0x11004FFC), 0xAABBCCDDu);
    const uint64_t before = mem.vu1MicroWriteCount.load();
    mem.write32(0x11008000, 1);
    EXPECT_EQ(mem.vu1MicroWriteCount.load(), before + 1);
}

TEST_F(MemoryTest, InitialGsRegistersAndCounters) {
    EXPECT_EQ(mem.read32(0x12000080), 0u);
    EXPECT_EQ(mem.read32(0x12000084), 0x001BF27Fu);
    EXPECT_EQ(mem.read64(0x12000070), 0x1400u);
    EXPECT_EQ(mem.read32(0x12001000), 0u);
    EXPECT_EQ(scratchpadHostPointer, mem.scratchpad);
    EXPECT_EQ(mem.tlb.size(), 48u);
    // The block layout the GS relies on: vblankCount between CSR and IMR.
    auto* block = reinterpret_cast<uint64_t*>(mem.gsPrivilegedRegisters());
    mem.gsRegs.vblankCount = 99;
    EXPECT_EQ(block[16], 99u);
    EXPECT_EQ(block[8], 0x001BF27F00000000ull);
}

TEST(MemoryLifecycle, BorrowedVu1MemoriesAreZeroedAndNeverFreed) {
    static uint8_t micro[kVu1MemorySize], data[kVu1MemorySize];
    micro[5] = data[7] = 0xEE;
    vu1Engine().vu1Micro = micro;
    vu1Engine().vu1Data = data;
    {
        PS2Memory mem;
        ASSERT_TRUE(mem.initialize());
        EXPECT_EQ(mem.vu1Micro, micro);
        EXPECT_EQ(vu1MemoryBorrowed, 1);
        EXPECT_EQ(micro[5], 0);
        EXPECT_EQ(data[7], 0);
        mem.releaseBuffers();  // must not free the engine's memory
        EXPECT_EQ(mem.vu1Micro, nullptr);
        ASSERT_TRUE(mem.initialize());
    }  // nor the destructor
    vu1Engine().vu1Micro = nullptr;
    vu1Engine().vu1Data = nullptr;
    micro[0] = 1;  // still ours (a sanitizer run catches a free)
    PS2Memory own;
    ASSERT_TRUE(own.initialize());
    EXPECT_EQ(vu1MemoryBorrowed, 0);
    EXPECT_NE(own.vu1Micro, micro);
}

TEST_F(MemoryTest, PendingInterruptsComeOutOnceInOrder) {
    EXPECT_TRUE(mem.takePendingInterrupts().empty());
    postDmaCompletion(mem, 2);
    postDmaCompletion(mem, 1);
    EXPECT_EQ(mem.takePendingInterrupts(), (std::vector<uint32_t>{2, 1}));
    EXPECT_TRUE(mem.takePendingInterrupts().empty());
}

TEST_F(MemoryTest, VifIdleWaitOnlyOnTheGameThread) {
    mem.vifPending = 1;
    // Another thread does not wait: it returns while the work is still pending.
    auto other = std::async(std::launch::async, [&] { mem.waitForVifIdle(); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(mem.vifPending.load(), 1u);

    // The game thread waits until the pending work is gone.
    std::atomic<bool> released{false};
    std::thread finisher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        released = true;
        mem.vifPending = 0;
    });
    mem.waitForVifIdle();
    EXPECT_TRUE(released.load());
    finisher.join();
}

TEST_F(MemoryTest, DeadVifWorkerEndsTheWaitWithAMessage) {
    mem.vsyncHook = [] { throw std::runtime_error("boom"); };
    queueVifFrameMarker(mem);
    try {
        mem.waitForVifIdle();
        FAIL() << "the wait returned";
    } catch (const VifWorkerStopped& e) {
        EXPECT_NE(e.message.find("boom"), std::string::npos);
    }
    // Register accesses that wait keep failing rather than spinning.
    EXPECT_THROW(mem.readIoRegister(0x10003C00), VifWorkerStopped);
}
