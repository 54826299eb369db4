// Behaviour read once per process from the environment, each setting in a child process:
// the "[dma]" tag dump, the scratchpad interleave switch and the synchronous VIF. Nothing in
// this binary reads these settings in the parent, so every child reads them afresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "runtime/ps2_memory.h"
#include "tests/support/child_process.h"
#include "vu/gif_packet_collector.h"

// The limit counts printed lines, not tags walked: the skipped NEXT tag takes n=1, so the two
// lines carry n=2 and n=3, and the tag at 0x1030 is not printed.
TEST(DmaDump, PrintsTheFirstTagsUpToTheLimit) {
    auto r = testing_support::runInChild({{"GVR_DMADUMP", "2"}}, [] {
        PS2Memory mem;
        mem.initialize();
        GifPacketCollector collector;
        mem.gifCollectorLink = &collector;
        std::fflush(stdout);
        std::string out;
        char path[] = "/tmp/gvr-dmadump-XXXXXX";
        int fd = mkstemp(path);
        // Empties the stdio buffer before descriptor 1 is redirected; text still buffered would
        // otherwise end up in the file.
        fflush(stdout);
        // Keeps the real stdout so that it can be put back after the capture.
        int saved = dup(1);
        dup2(fd, 1);
        auto tagAt = [&](uint32_t at, uint64_t lo) { std::memcpy(mem.rdram + at, &lo, 8); };
        // The ID sits in bits 28-30 and the address in the upper word, so this tag leads to
        // 0x1010. Each CNT with no data continues at the following quadword, until ID 7 ends the
        // chain.
        tagAt(0x1000, 0x20000000ull | (0x1010ull << 32));  // NEXT qwc 0: skipped
        tagAt(0x1010, 0x10000000ull);                       // CNT qwc 0
        tagAt(0x1020, 0x10000000ull);
        tagAt(0x1030, 0x70000000ull);
        // The tag address must be in place first, because the control write on the next line
        // starts the channel.
        mem.writeIoRegister(0x1000A030, 0x1000);
        mem.writeIoRegister(0x1000A000, 0x104);
        // Must run while descriptor 1 still points at the file, or the buffered dump would go to
        // the real stdout.
        fflush(stdout);
        dup2(saved, 1);
        FILE* f = fopen(path, "r");
        char line[256];
        while (fgets(line, sizeof line, f)) out += line;
        fclose(f);
        unlink(path);
        return out;
    });
    EXPECT_EQ(r.output,
              "[dma] ch=1000a000 n=2 chcr=104 tag@1010 id=1 qwc=0 addr=0 irq=0 hi=0000000000000000\n"
              "[dma] ch=1000a000 n=3 chcr=104 tag@1020 id=1 qwc=0 addr=0 irq=0 hi=0000000000000000\n");
}

TEST(ShadowFix, InterleaveOffWithZero) {
    auto r = testing_support::runInChild({{"GVR_SHADOWFIX", "0"}}, [] {
        PS2Memory mem;
        mem.initialize();
        mem.writeIoRegister(0x1000D420, 1);
        mem.writeIoRegister(0x1000D400, 0x108);  // interleave: not served
        // A start that was not served leaves the control word as written. Peeking matters, since
        // an ordinary read of a channel control register can clear the start bit.
        const bool interleaveServed = mem.peekIoRegister(0x1000D400) != 0x108;
        // Sets the count again so the second start has one quadword whatever the first one did.
        mem.writeIoRegister(0x1000D420, 1);
        mem.writeIoRegister(0x1000D400, 0x100);  // normal mode: always served
        const bool normalServed = mem.peekIoRegister(0x1000D400) == 0;
        return std::string(interleaveServed ? "i" : "-") + (normalServed ? "n" : "-");
    });
    EXPECT_EQ(r.output, "-n");
}

TEST(VifSynchronous, WorkRunsOnTheCallingThread) {
    // The cast gives both list elements the type const char*; a bare nullptr would break the
    // deduction of the list type.
    for (const char* setting : {"1", static_cast<const char*>(nullptr)}) {
        auto r = testing_support::runInChild({{"GVR_VIFSINCRONO", setting}}, [] {
            PS2Memory mem;
            mem.initialize();
            // waitForVifIdle waits only on the marked thread; without this the packet count could
            // be read before the worker has finished.
            mem.markGameThread();
            GifPacketCollector collector;
            int packets = 0;
            collector.setSink([&](const uint8_t*, uint32_t) { ++packets; });
            mem.gifCollectorLink = &collector;
            mem.write32(0x1000A010, 0x1000);
            mem.write32(0x1000A020, 1);
            mem.write32(0x1000A000, 0x100);
            mem.waitForVifIdle();
            std::string out = std::to_string(packets) + (mem.vifWorkerStarted ? "w" : "s");
            return out;
        });
        // One packet arrives either way; only the use of the worker differs.
        EXPECT_EQ(r.output, setting ? "1s" : "1w");
    }
}
