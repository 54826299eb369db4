// The sceSdRemote bookkeeping: voice transfers and the block transfer's moving position.
#include "tests/kernel_sif/sif_fixture.h"

#include "kernel/sound_remote.h"

namespace {

using namespace sif_test;

TEST_F(SifTest, SoundRemoteFollowsItsCommandSequence) {
    resetSdRemoteState();
    struct Step {
        uint32_t command, channel, mode, x, y, z;
        int32_t result;
    } steps[] = {
        {0x8100, 0, 0, 0, 0, 0, 0},                      // no transfer yet
        {0x80E0, 0, 0x10, 0x1000, 0x4000, 0x3000, 0},    // start, looping, position 0x2000
        {0x8100, 0, 0, 0, 0, 0, 0x1003400},
        {0x8100, 0, 0, 0, 0, 0, 0x1003800},
        {0x8100, 0, 0, 0, 0, 0, 0x1003C00},
        {0x8100, 0, 0, 0, 0, 0, 0x1004000},
        {0x8100, 0, 0, 0, 0, 0, 0x1004400},
        {0x8100, 0, 0, 0, 0, 0, 0x1004800},
        {0x8100, 0, 0, 0, 0, 0, 0x1004C00},
        {0x8100, 0, 0, 0, 0, 0, 0x1000},                 // wrapped to the first half
        {0x8100, 0, 0, 0, 0, 0, 0x1400},
        {0x8100, 3, 0, 0, 0, 0, 0},                      // channel 1 is its own
        {0x80E0, 0, 2, 0, 0, 0, 0x1400},                 // stop answers the status, then clears
        {0x8100, 0, 0, 0, 0, 0, 0},
        {0x80E0, 1, 0, 0x1000, 0x4000, 0x3000, 0},       // not looping: no second-half bit
        {0x8100, 1, 0, 0, 0, 0, 0x3400},
        {0x80E0, 1, 0, 0x1000, 0x800, 0x3000, 0},        // start past the size: position 0
        {0x8100, 1, 0, 0, 0, 0, 0x1400},
        {0x80E0, 0, 0, 0, 0x4000, 0, -1},
        {0x80D0, 0, 0, 0, 0, 0x800, 0x800},
        {0x80D0, 0, 8, 0, 0, 0x800, 0},
        {0x80F0, 0, 0, 0, 0, 0, 1},
        {0x80D1, 0, 0, 0, 0, 0x800, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(call(ps2_stubs::sceSdRemote, {0, s.command, s.channel, s.mode, s.x, s.y, s.z}), s.result)
            << std::hex << s.command << " " << s.x;
    }
}

TEST_F(SifTest, SoundRemoteTakesZeroArgumentsFromTheStack) {
    resetSdRemoteState();
    put(0x1F80000 + 16, 0x2000);
    put(0x1F80000 + 20, 0x1000);
    EXPECT_EQ(call(ps2_stubs::sceSdRemote, {0, 0x80E0, 0, 0, 0, 0, 0}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSdRemote, {0, 0x8100, 0, 0, 0, 0, 0}), 0x2400);
    EXPECT_EQ(call(ps2_stubs::sceSdRemoteInit), 0);
    EXPECT_EQ(call(ps2_stubs::sceSdRemote, {0, 0x8100, 0, 0, 0, 0, 0}), 0);
}

}  // namespace
