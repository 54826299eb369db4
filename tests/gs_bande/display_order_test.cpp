// The window shows the newest finished frame: a double-buffered stream flips DISPFB at every
// vblank while the workers are still drawing, and a display capture running beside it must never
// show an older frame than one it showed before (the registers and the memory it reads belong to
// one vblank).
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gs/banded_backend.h"
#include "gs/gs_state.h"
#include "gs/local_memory.h"
#include "runtime/ps2_memory.h"

namespace {

constexpr uint32_t kBufferPages[2] = {100, 200};
constexpr uint32_t kFrames = 300;

uint32_t shownNumber(const std::vector<uint8_t>& rgba) {
    return rgba[0] | uint32_t{rgba[1]} << 8 | uint32_t{rgba[2]} << 16;
}

TEST(BandedDisplayOrder, ADoubleBufferedStreamNeverShowsAnOlderFrame) {
    for (uint32_t workers : {1u, 2u, 8u}) {
        SCOPED_TRACE(workers);
        std::vector<uint8_t> memory(kGsMemoryBytes, 0);
        GsPrivilegedBlock block;
        GsState gs;
        gs.replaceBackend(std::make_unique<GSBande>(workers));
        gs.attach(memory.data(), kGsMemoryBytes, &block);
        storeGsRegister(block.pmode, 1);                                            // read circuit 1 only
        storeGsRegister(block.display1, uint64_t{63} << 32 | uint64_t{63} << 44);  // 64 x 64
        gs.writeRegister(0x47, uint64_t{1} << 17);                                  // TEST: Z always
        gs.writeRegister(0x4E, uint64_t{1} << 32);                                  // ZBUF: Z masked
        gs.writeRegister(0x40, uint64_t{63} << 16 | uint64_t{63} << 48);            // SCISSOR 64 x 64

        std::atomic<bool> done{false};
        uint32_t backward = 0, shown = 0, distinct = 0;
        std::thread window([&] {
            std::vector<uint8_t> out;
            uint32_t last = 0;
            while (!done.load(std::memory_order_acquire)) {
                gs.captureDisplayFrame();
                if (!gs.fetchDisplayFrame(out, nullptr, nullptr, nullptr, nullptr, nullptr)) continue;
                const uint32_t n = shownNumber(out);
                ++shown;
                if (n < last) ++backward;
                if (n != last) ++distinct;
                last = n;
            }
        });
        // Frame k is drawn into buffer k % 2 by many overlapping sprites carrying k, then shown.
        for (uint32_t k = 1; k <= kFrames; ++k) {
            const uint32_t page = kBufferPages[k % 2];
            gs.writeRegister(0x4C, page | uint64_t{1} << 16);  // FRAME_1: FBW 1, PSMCT32
            gs.writeRegister(0x00, 6);                         // PRIM: sprite
            gs.writeRegister(0x01, k | uint64_t{0x3F800000} << 32);
            for (int i = 0; i < 24; ++i) {
                gs.writeRegister(0x05, 0);
                gs.writeRegister(0x05, uint64_t{64 * 16} | uint64_t{64 * 16} << 16);
            }
            // The flip a little before the vblank, while the workers draw: the window must go
            // on showing the last finished frame with the registers it was shown with.
            storeGsRegister(block.dispfb1, page | uint64_t{1} << 9);
            storeGsRegister(block.vblankCount, k);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            gs.onVSync();
            if (k % 4 == 0) {
                // Now and then the workers catch up and the window sees the newest frame.
                gs.readPixel(0, 0, 1, 0, 0);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        done.store(true, std::memory_order_release);
        window.join();
        EXPECT_EQ(backward, 0u) << "of " << shown << " captures";
        EXPECT_GT(distinct, 1u);
        // After the stream the newest frame is shown.
        gs.onVSync();
        gs.readPixel(0, 0, 1, 0, 0);  // waits for the queue
        std::vector<uint8_t> out;
        for (int tries = 0; tries < 1000; ++tries) {
            gs.captureDisplayFrame();
            ASSERT_TRUE(gs.fetchDisplayFrame(out, nullptr, nullptr, nullptr, nullptr, nullptr));
            if (shownNumber(out) == kFrames) break;
            std::this_thread::yield();
        }
        EXPECT_EQ(shownNumber(out), kFrames);
    }
}

}  // namespace
