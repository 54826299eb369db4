// SPU2 DMA: manual transfers with their bounds, AutoDMA streams, the interrupt-address check and
// the events handed to the IOP.
#include <vector>

#include "spu2_fixture.h"

namespace {

using spu2_test::Spu2Test;

constexpr uint32_t kIopSize = 0x200000;

TEST_F(Spu2Test, ManualTransferWrapsInSoundMemoryAndRefusesWhatPassesIopMemory) {
    std::vector<uint8_t> iop(kIopSize);
    for (uint32_t i = 0; i < 0x1000; ++i) iop[0x10000 + i] = static_cast<uint8_t>(i * 7);
    coreWrite(0, 0x1A8, 0xF);
    coreWrite(0, 0x1AA, 0xFF00);
    EXPECT_TRUE(spu->dma(0, iop.data(), kIopSize, 0x10000, 0x400, true));
    EXPECT_EQ(spu->ram[0xFFF00], static_cast<uint16_t>(0 | (7 << 8)));
    EXPECT_EQ(spu->ram[0xFFFFF], static_cast<uint16_t>((0x1FE * 7 & 0xFF) | ((0x1FF * 7 & 0xFF) << 8)));
    EXPECT_EQ(spu->ram[0x000], static_cast<uint16_t>((0x200 * 7 & 0xFF) | ((0x201 * 7 & 0xFF) << 8)));
    EXPECT_EQ(spu->cores[0].tsa, 0x700u);
    EXPECT_EQ(spu->dmaBytes, 0x1000u);

    // Back from sound memory into IOP memory.
    std::vector<uint8_t> back(kIopSize);
    coreWrite(0, 0x1A8, 0xF);
    coreWrite(0, 0x1AA, 0xFF00);
    EXPECT_TRUE(spu->dma(0, back.data(), kIopSize, 0x20000, 0x400, false));
    EXPECT_TRUE(std::equal(back.begin() + 0x20000, back.begin() + 0x21000, iop.begin() + 0x10000));

    // Past the end of IOP memory, and the largest count a channel can hold (0xFFFF x 0xFFFF
    // words, 16 GB, only countable in 64 bits): reported done, nothing moved.
    const uint16_t before = spu->ram[0x700];
    EXPECT_TRUE(spu->dma(0, iop.data(), kIopSize, kIopSize - 8, 4, true));
    EXPECT_TRUE(spu->dma(0, iop.data(), kIopSize, 0, 0xFFFFu * 0xFFFFu, true));
    EXPECT_EQ(spu->ram[0x700], before);
    EXPECT_EQ(spu->cores[0].tsa, 0x700u);
    EXPECT_EQ(spu->dmaBytes, 0x2000u + 16 + uint64_t{0xFFFFu * 0xFFFFu} * 4);
    // The address is masked to IOP RAM: 0x00200000 reads from 0.
    coreWrite(0, 0x1AA, 0x0);
    coreWrite(0, 0x1A8, 0x0);
    EXPECT_TRUE(spu->dma(0, iop.data(), kIopSize, kIopSize + 0x10000, 1, true));
    EXPECT_EQ(spu->ram[0], static_cast<uint16_t>(7 << 8));
}

TEST_F(Spu2Test, AutoDmaStreamsPlayBlocksAndRaiseTheirEventWithTheLastBlock) {
    std::vector<uint8_t> iop(kIopSize);
    auto put16 = [&](uint32_t at, int16_t v) {
        iop[at] = static_cast<uint8_t>(v);
        iop[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    };
    // 1,000 bytes: 256 left samples, 244 right samples.
    for (int i = 0; i < 256; ++i) put16(0x8000 + 2 * i, static_cast<int16_t>(100 + i));
    for (int i = 0; i < 244; ++i) put16(0x8000 + 512 + 2 * i, static_cast<int16_t>(-100 - i));
    coreWrite(1, 0x1B0, 0x2);
    sharedWrite(1, 0xC, 0x7FFF);
    sharedWrite(1, 0xE, 0x7FFF);
    EXPECT_FALSE(spu->dma(1, iop.data(), kIopSize, 0x8000, 250, true));
    EXPECT_EQ(spu->autoDmaCount, 1u);
    int32_t l, r;
    spu->mixSample(l, r);
    EXPECT_EQ(spu->popEvent(), 40);  // the last (only) block went in at once
    EXPECT_EQ(spu->popEvent(), -1);
    EXPECT_EQ(spu->cores[1].streamBlock[0], 100);
    EXPECT_EQ(spu->cores[1].streamBlock[256 + 243], -343);
    EXPECT_EQ(spu->cores[1].streamBlock[256 + 244], 0);  // the rest of the right half stays zero
    for (int f = 1; f < 256; ++f) spu->mixSample(l, r);
    EXPECT_TRUE(spu->cores[1].streamActive);
    spu->mixSample(l, r);
    EXPECT_FALSE(spu->cores[1].streamActive);  // ran dry: no new transfer came

    // 4,096 bytes: four fetches, the event with the fourth.
    coreWrite(0, 0x1B0, 0x1);
    EXPECT_FALSE(spu->dma(0, iop.data(), kIopSize, 0x8000, 1024, true));
    for (int block = 0; block < 4; ++block) {
        spu->mixSample(l, r);
        EXPECT_EQ(spu->events & 0x10, block == 3 ? 0x10u : 0u) << block;
        for (int f = 1; f < 256; ++f) spu->mixSample(l, r);
    }
    // A new transfer while 2,048 bytes remain drops them after the current block.
    EXPECT_FALSE(spu->dma(0, iop.data(), kIopSize, 0x8000, 1024, true));
    for (int f = 0; f < 256 + 1; ++f) spu->mixSample(l, r);
    EXPECT_FALSE(spu->dma(0, iop.data(), kIopSize, 0x9000, 256, true));
    EXPECT_EQ(spu->cores[0].streamRemaining, 1024u);
    // A read from a core whose admas bit is set is a manual transfer.
    EXPECT_TRUE(spu->dma(0, iop.data(), kIopSize, 0x8000, 4, false));
    // A stream block that passes the end of IOP memory plays as silence.
    EXPECT_FALSE(spu->dma(1, iop.data(), kIopSize, kIopSize - 512, 256, true));
    while (spu->cores[1].streamPos != 1) spu->mixSample(l, r);
    EXPECT_EQ(spu->cores[1].streamBlock[0], 0);
    EXPECT_EQ(spu->cores[1].streamRemaining, 0u);
}

TEST_F(Spu2Test, EventsComeOutLowestBitFirstWithTheIopNumbers) {
    spu->events = (1u << 4) | (1u << 8) | (1u << 9);
    EXPECT_EQ(spu->popEvent(), 36);
    EXPECT_EQ(spu->popEvent(), 40);
    EXPECT_EQ(spu->popEvent(), 9);
    EXPECT_EQ(spu->popEvent(), -1);
}

TEST_F(Spu2Test, InterruptAddressIsCheckedByPortDmaAndEveryDecodedBlock) {
    coreWrite(0, 0x19A, 0x0040);
    core32(0, 0x19C, 0x1004);
    // Ranges that cover irqa raise it; a range ending at irqa does not.
    spu->checkIrq(0x1000, 4);
    EXPECT_EQ(spu->irqCount, 0u);
    spu->checkIrq(0x1004, 1);
    EXPECT_EQ(spu->irqCount, 1u);
    spu->checkIrq(0xFFFF0, 0x20);  // wraps past the end of sound memory, short of irqa
    EXPECT_EQ(spu->irqCount, 1u);
    spu->checkIrq(0xFFFF0, 0x1100);  // a range that wraps round to cover it
    EXPECT_EQ(spu->irqCount, 2u);
    EXPECT_EQ(spu->popEvent(), 9);

    // A looping voice whose block holds irqa raises the interrupt on every decode.
    std::array<int, 28> zeros{};
    load(0x1000, {testing_support::adpcmRawBlock(0x0C, 7, zeros)});
    heldVoice(0, 0, 0x1000, 0x1000);
    keyOn(0, 0);
    int32_t l, r;
    for (int f = 0; f < 3 * 28; ++f) spu->mixSample(l, r);
    EXPECT_EQ(spu->irqCount, 2u + 3);
    // Acknowledged and disabled: no more.
    coreWrite(0, 0x19A, 0x0000);
    for (int f = 0; f < 28; ++f) spu->mixSample(l, r);
    EXPECT_EQ(spu->irqCount, 5u);
}

}  // namespace
