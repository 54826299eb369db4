// GIF_STAT's FIFO count bits are cleared by the next timer step whichever write path set them.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/ps2_memory.h"

TEST(GifFifoCount, EveryWritePathIsClearedByTheNextTimerStep) {
    struct Case {
        const char* path;
        std::function<void(PS2Memory&)> write;
    };
    const Case cases[] = {
        {"write32", [](PS2Memory& m) { m.write32(0x10003020, 0x1F000005); }},
        {"write8 of the count byte", [](PS2Memory& m) { m.write8(0x10003023, 0x1F); }},
        {"writeIoRegister", [](PS2Memory& m) { m.writeIoRegister(0x10003020, 0x1F000005); }},
        {"ioRegisterSlot", [](PS2Memory& m) { m.ioRegisterSlot(0x10003020) = 0x1F000005; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PS2Memory mem;
        ASSERT_TRUE(mem.initialize(kRdramSize));
        mem.markGameThread();
        mem.advanceTimers(1);  // a step with nothing to clear
        c.write(mem);
        const uint32_t written = mem.peekIoRegister(0x10003020);
        EXPECT_EQ(written & io_reg::kGifStatFqcMask, io_reg::kGifStatFqcMask);
        mem.advanceTimers(1024);
        EXPECT_EQ(mem.peekIoRegister(0x10003020), written & ~io_reg::kGifStatFqcMask);
        // A map cleared behind the step's back leaves nothing to clear and nothing to crash on.
        c.write(mem);
        mem.ioRegisters.clear();
        mem.advanceTimers(1024);
        EXPECT_EQ(mem.ioRegisters.count(0x10003020), 0u);
    }
}
