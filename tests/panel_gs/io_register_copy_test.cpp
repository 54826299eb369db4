// The DMA/IO tab's copy of the I/O register store while the guest side keeps adding registers
// outside the I/O window: the copy never meets a store that is being rehashed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "panel/panel_views.h"
#include "runtime/ps2_memory.h"

namespace {

TEST(IoRegisterCopy, CopiesStayWholeWhileTheStoreGrowsOnAnotherThread) {
    PS2Memory memory;
    uint32_t addresses[kDmaIoRegisterCount];
    for (size_t i = 0; i < kDmaIoRegisterCount; ++i) {
        addresses[i] = dmaIoRegisterTable[i].address;
        memory.ioRegisterEntry(addresses[i]) = 0x11110000u + static_cast<uint32_t>(i);
    }
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Fresh keys outside the table force the store to grow and rehash again and again.
        for (uint32_t round = 0; round < 4; ++round) {
            for (uint32_t k = 0; k < 20000; ++k) memory.ioRegisterEntry(0x20000000u + round * 0x100000u + k * 4) = k;
        }
        done = true;
    });
    uint32_t values[kDmaIoRegisterCount];
    uint64_t copies = 0, wrong = 0;
    while (!done) {
        memory.copyIoRegisters(addresses, kDmaIoRegisterCount, values);
        for (size_t i = 0; i < kDmaIoRegisterCount; ++i) wrong += values[i] != 0x11110000u + i;
        ++copies;
    }
    writer.join();
    EXPECT_GT(copies, 0u);
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
