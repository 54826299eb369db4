// The SPU2 register file: what a write does, what a read returns, the acknowledgement of the
// interrupt through attr, and the bgm volume line.
#include "tests/program/capture_fd.h"
#include "spu2_fixture.h"

namespace {

using spu2_test::Spu2Test;

TEST_F(Spu2Test, WritesReachTheirFieldsAndReadsFollowTheTable) {
    struct Case {
        uint32_t address;
        uint16_t value;
        int32_t readBack;
    } cases[] = {
        {0x1A8, 0xFFF3, 0x3},        // tsa high keeps bits 16-19
        {0x1AA, 0x1235, 0x1235},     // tsa low
        {0x5A8 + 1, 0x0002, 0x2},    // core 1 tsa high through an odd address
        {0x19C, 0x00FF, 0x00FF},     // irqa high: mirror reads back as written
        {0x33C, 0x0003, 0x0003},     // eea high reads the mirror
        {0x2E0, 0x00FF, 0x00FF},     // esa high
        {0x180, 0xABCD, 0xABCD},     // pitch-modulation mask: stored only
        {0x7C0, 0x1111, 0x1111},     // an unnamed shared register
    };
    for (const Case& c : cases) {
        spu->write16(c.address, c.value);
        EXPECT_EQ(spu->read16(c.address), c.readBack) << std::hex << c.address;
    }
    EXPECT_EQ(spu->cores[0].tsa, 0x31235u);
    EXPECT_EQ(spu->cores[1].tsa, 0x20000u);
    EXPECT_EQ(spu->cores[0].irqa, 0xF0000u);
    EXPECT_EQ(spu->cores[0].eea, 0x3FFFFu);
    EXPECT_EQ(spu->cores[0].esa, 0x3F0000u);

    // Voice registers: the copies, the live level and volumes, nax.
    voiceWrite(1, 5, 0x4, 0x1234);
    voiceWrite(1, 5, 0xA, 0xFFFF);
    EXPECT_EQ(spu->cores[1].voices.pitch[5], 0x1234);
    EXPECT_EQ(spu->cores[1].voices.level[5], 0x7FFF);
    spu->cores[1].voices.level[5] = 0x1111;
    spu->cores[1].voices.volLeft[5] = -2;
    EXPECT_EQ(spu->read16(0x400 + 16 * 5 + 0xA), 0x1111);  // the live level, not the write
    EXPECT_EQ(spu->read16(0x400 + 16 * 5 + 0xC), 0xFFFE);
    voiceAddress(0, 23, 0x8, 0x9ABCD);
    EXPECT_EQ(spu->cores[0].voices.nax[23], 0x9ABCDu);
    EXPECT_EQ(spu->read16(0x1C0 + 12 * 23 + 0x8), 0x9);
    EXPECT_EQ(spu->read16(0x1C0 + 12 * 23 + 0xA), 0xABCD);
}

TEST_F(Spu2Test, EndFlagsClearOnlyTheBitsWritten) {
    spu->cores[0].endFlags = 0xFFFFFF;
    coreWrite(0, 0x340, 0x0001);
    EXPECT_EQ(spu->read16(0x340), 0xFFFE);
    coreWrite(0, 0x342, 0x00FF);
    EXPECT_EQ(spu->read16(0x342), 0x0000);
    EXPECT_EQ(spu->cores[0].endFlags, 0xFFFEu);
}

TEST_F(Spu2Test, LoopAddressWritesMarkItFixedUntilAKeyOnWithoutAWrite) {
    voiceAddress(0, 2, 0x4, 0x2000);
    EXPECT_TRUE(spu->cores[0].voices.lsaWritten[2]);
    spu->keyOn(0, 1u << 2);
    EXPECT_TRUE(spu->cores[0].voices.lsaFixed[2]);
    EXPECT_FALSE(spu->cores[0].voices.lsaWritten[2]);
    spu->keyOn(0, 1u << 2);
    EXPECT_FALSE(spu->cores[0].voices.lsaFixed[2]);
}

TEST_F(Spu2Test, DataPortWritesSoundMemoryAndWrapsTsa) {
    coreWrite(0, 0x1A8, 0xF);
    coreWrite(0, 0x1AA, 0xFFFF);
    coreWrite(0, 0x1AC, 0xBEEF);
    coreWrite(0, 0x1AC, 0xCAFE);
    EXPECT_EQ(spu->ram[0xFFFFF], 0xBEEF);
    EXPECT_EQ(spu->ram[0], 0xCAFE);
    EXPECT_EQ(spu->cores[0].tsa, 1u);
}

TEST_F(Spu2Test, AttrWithInterruptClearAcknowledgesTheInterrupt) {
    for (int c = 0; c < 2; ++c) {
        coreWrite(c, 0x19A, 0x0040);
        core32(c, 0x19C, 0x100);
    }
    spu->checkIrq(0xF8, 16);  // covers both cores' irqa
    EXPECT_EQ(spu->read16(0x344) & 0x40, 0x40);
    EXPECT_EQ(spu->read16(0x744) & 0x40, 0x40);
    EXPECT_EQ(spu->read16(0x7C2), 0x000C);
    coreWrite(0, 0x19A, 0x00C0);  // bit 6 stays set: nothing acknowledged
    EXPECT_EQ(spu->read16(0x7C2), 0x000C);
    coreWrite(1, 0x19A, 0x0000);
    EXPECT_EQ(spu->read16(0x744) & 0x40, 0);
    EXPECT_EQ(spu->read16(0x7C2), 0x0004);
    EXPECT_EQ(spu->read16(0x344) & 0x40, 0x40);
}

TEST_F(Spu2Test, BgmVolumeChangesPrintOnce) {
    const std::string first = captureFd(1, [&] { spu->write16(0x76C, 0x1234); });
    EXPECT_EQ(first, "[gvr] spu: bgm volume core 0 L = 1234\n");
    EXPECT_EQ(captureFd(1, [&] { spu->write16(0x76C, 0x1234); }), "");
    EXPECT_EQ(captureFd(1, [&] { spu->write16(0x797, 0x0001); }), "[gvr] spu: bgm volume core 1 R = 0001\n");
}

TEST_F(Spu2Test, ResetClearsTheMachineButKeepsTheClocksAndStatistics) {
    coreWrite(0, 0x1AC, 0x1234);
    heldVoice(0, 0, 0x100, 0x1000);
    keyOn(0, 0);
    spu->mixedSamples = 77;
    spu->produced = 5000;
    spu->paceOriginNs = 9;
    spu->events = 0x210;
    spu->reset();
    EXPECT_EQ(spu->ram[0], 0);
    EXPECT_EQ(spu->read16(0x1AC), 0);
    EXPECT_EQ(spu->cores[0].voices.phase[0], 0);
    EXPECT_EQ(spu->cores[0].voices.decodeIndex[0], 28);
    EXPECT_EQ(spu->cores[0].streamPos, 256);
    EXPECT_EQ(spu->events, 0u);
    EXPECT_EQ(spu->produced, 0u);
    EXPECT_EQ(spu->paceOriginNs, 0);
    EXPECT_EQ(spu->mixedSamples, 77u);
    EXPECT_EQ(spu->keyOnCount, 1u);
}

}  // namespace
