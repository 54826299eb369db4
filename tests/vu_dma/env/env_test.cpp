// Settings read once per process, each in a child process: GVR_VIFSINCRONO keeps all VIF and
// GIF work on the game thread; GVR_SHADOWFIX starting with "0" turns interleaved scratchpad
// transfers off. Nothing in this binary reads them in the parent.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/ps2_memory.h"
#include "tests/support/child_process.h"
#include "vu/gif_packet_collector.h"
#include "vu/vif_dma.h"

using testing_support::runInChild;

namespace {
// Base of the to-scratchpad DMA channel: CHCR sits at +0, MADR at +0x10 and QWC at +0x20.
constexpr uint32_t kTo = 0x1000D400;
}

TEST(VifSynchronousMode, EverythingStaysOnTheGameThread) {
    // All three values must give the same result, so even "0" selects this mode.
    for (const char* value : {"0", "1", ""}) {
        const auto r = runInChild({{"GVR_VIFSINCRONO", value}}, [] {
            PS2Memory mem;
            if (!mem.initialize(kRdramSize)) return std::string("no memory");
            mem.markGameThread();
            GifPacketCollector collector;
            std::vector<uint32_t> sizes;
            collector.setSink([&](const uint8_t*, uint32_t n) { sizes.push_back(n); });
            mem.gifCollectorLink = &collector;
            int hooks = 0;
            const auto caller = std::this_thread::get_id();
            // Adds 1 only when the hook runs on the calling thread; a call from a worker would add
            // 0 and leave the total short of 2.
            mem.vsyncHook = [&] { hooks += std::this_thread::get_id() == caller; };
            std::vector<DmaTransfer> list(1);
            list[0].qwc = 1;
            std::string out = queueToVifWorker(mem, list, 0) ? "taken " : "not taken ";
            // Run on the calling thread: the RAM wrap cuts the transfer into two packets.
            mem.writeIoRegister(0x1000A010, 0x1FFFFF0);
            // Of the two quadwords at 0x1FFFFF0, the first fills the last 16 bytes of the 32 MB
            // RAM and the second comes from address 0.
            mem.writeIoRegister(0x1000A020, 2);
            // STR goes last, because setting it starts the transfer with the MADR and QWC already
            // written.
            mem.writeIoRegister(0x1000A000, 0x100);
            syncVifWorkerAtVBlank(mem);
            syncVifWorkerAtVBlank(mem);
            out += std::to_string(sizes.size()) + " packets, " + std::to_string(hooks) + " hooks, started " +
                   std::to_string(mem.vifWorkerStarted);
            return out;
        });
        EXPECT_EQ(r.output, "not taken 2 packets, 2 hooks, started 0") << value;
    }
}

TEST(ScratchpadShadowFix, ZeroTurnsInterleaveOff) {
    // The cast gives the list one element type; the null entry stands for the variable being
    // absent.
    for (const char* value : {"0", "01", "1", "", static_cast<const char*>(nullptr)}) {
        const auto r = testing_support::runInChild({{"GVR_SHADOWFIX", value}}, [] {
            PS2Memory mem;
            if (!mem.initialize(kRdramSize)) return std::string("no memory");
            mem.writeIoRegister(kTo + 0x10, 0x1000);
            mem.writeIoRegister(kTo + 0x20, 1);
            // 0x108 is STR (0x100) with MOD 2, interleave (0x008).
            mem.writeIoRegister(kTo, 0x108);
            // STR still set after the write means the transfer did not run.
            std::string out = (mem.peekIoRegister(kTo) & 0x100u) ? "interleave off" : "interleave on";
            // A transfer that ran has used up QWC, so it is set again for the normal one.
            mem.writeIoRegister(kTo + 0x20, 1);
            mem.writeIoRegister(kTo, 0x100);
            out += (mem.peekIoRegister(kTo) & 0x100u) ? ", normal off" : ", normal on";
            return out;
        });
        // "01" counts as off too, since only the first character matters; the null test must
        // precede the index.
        const bool off = value && value[0] == '0';
        EXPECT_EQ(r.output, off ? "interleave off, normal on" : "interleave on, normal on")
            << (value ? value : "(absent)");
    }
}
