// GSCpuBackend transfers, fills, attach and the CLUT load.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "gs/cpu_backend.h"

namespace {

struct Fixture {
    std::vector<uint8_t> memory = std::vector<uint8_t>(kGsMemoryBytes, 0);
    std::unique_ptr<GSCpuBackend> gs = std::make_unique<GSCpuBackend>();
    Fixture() { gs->attachMemory(memory.data(), kGsMemoryBytes); }
    void begin(uint32_t xdir, uint8_t dpsm, uint16_t w, uint16_t h, uint8_t spsm = 0, uint8_t dir = 0) {
        TransferRegisters t;
        t.dbp = 0x40;
        t.dbw = 1;
        t.dpsm = dpsm;
        t.sbp = 0x40;
        t.sbw = 1;
        t.spsm = spsm;
        t.rrw = w;
        t.rrh = h;
        t.dir = dir;
        t.xdir = xdir;
        gs->beginTransfer(&t);
    }
};

TEST(CpuTransfers, HostToLocalResumesFromThePixelsDoneAndKeepsCutPixels) {
    Fixture f;
    f.begin(0, 0x00, 3, 2);
    std::vector<uint8_t> data(24);
    for (int i = 0; i < 24; ++i) data[i] = static_cast<uint8_t>(i + 1);
    f.gs->writeTransfer(data.data(), 10);
    EXPECT_EQ(f.gs->transferStatus().donePixels, 2u);
    f.gs->writeTransfer(data.data() + 10, 14);
    EXPECT_EQ(f.gs->transferStatus().state, 3u);
    for (uint32_t n = 0; n < 6; ++n)
        EXPECT_EQ(f.gs->readPixel(0x00, 0x40, 1, n % 3, n / 3),
                  uint32_t(4 * n + 1) | uint32_t(4 * n + 2) << 8 | uint32_t(4 * n + 3) << 16 | uint32_t(4 * n + 4) << 24)
            << n;
}

// A PSMCT24 image sent in 8-byte pieces (HWREG writes) loses no pixel at the piece borders.
TEST(CpuTransfers, Psmct24InEightBytePiecesKeepsEveryPixel) {
    Fixture f;
    f.begin(0, 0x01, 8, 1);
    std::vector<uint8_t> data(24);
    for (int i = 0; i < 24; ++i) data[i] = static_cast<uint8_t>(0x10 + i);
    for (int i = 0; i < 3; ++i) f.gs->writeTransfer(data.data() + 8 * i, 8);
    for (uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(f.gs->readPixel(0x01, 0x40, 1, x, 0),
                  uint32_t(data[3 * x]) | uint32_t(data[3 * x + 1]) << 8 | uint32_t(data[3 * x + 2]) << 16)
            << x;
}

TEST(CpuTransfers, FourBitUploadWithOddWidthWrapsTheHighNibble) {
    Fixture f;
    f.begin(0, 0x14, 3, 2);
    const uint8_t data[3] = {0x21, 0x43, 0x65};
    f.gs->writeTransfer(data, 3);
    EXPECT_EQ(f.gs->readPixel(0x14, 0x40, 1, 2, 0), 3u);
    EXPECT_EQ(f.gs->readPixel(0x14, 0x40, 1, 0, 1), 4u);
    EXPECT_EQ(f.gs->readPixel(0x14, 0x40, 1, 2, 1), 6u);
}

TEST(CpuTransfers, LocalToLocalWithDirThreeMovesRawValuesFromTheLastCorner) {
    Fixture f;
    f.gs->writePixel(0x00, 0x40, 1, 0, 0, 0x11223344);
    f.gs->writePixel(0x00, 0x40, 1, 1, 1, 0x55667788);
    TransferRegisters t;
    t.sbp = 0x40;
    t.sbw = 1;
    t.spsm = 0x00;
    t.dbp = 0x80;
    t.dbw = 1;
    t.dpsm = 0x02;  // different format: the raw value moves, cut by the writer
    t.dsax = 4;
    t.rrw = 2;
    t.rrh = 2;
    t.dir = 3;
    t.xdir = 2;
    f.gs->beginTransfer(&t);
    EXPECT_EQ(f.gs->readPixel(0x02, 0x80, 1, 4, 0), 0x3344u);
    EXPECT_EQ(f.gs->readPixel(0x02, 0x80, 1, 5, 1), 0x7788u);
    EXPECT_EQ(f.gs->transferStatus().state, 3u);
}

TEST(CpuTransfers, LocalToHostPacksFourBitPixelsAndHandsOutWhatIsLeft) {
    Fixture f;
    for (uint32_t x = 0; x < 3; ++x) f.gs->writePixel(0x14, 0x40, 1, x, 0, x + 7);
    f.begin(1, 0, 3, 1, 0x14);
    EXPECT_EQ(f.gs->transferStatus().bytesLeftToRead, 2u);
    uint8_t out[8] = {};
    EXPECT_EQ(f.gs->readTransfer(out, 8), 2u);
    EXPECT_EQ(out[0], 0x87);
    EXPECT_EQ(out[1], 0x09);
    EXPECT_EQ(f.gs->readTransfer(out, 8), 0u);
}

TEST(CpuTransfers, FillRectUsesTheScissorAndTheSixteenBitAlphaThreshold) {
    Fixture f;
    DrawContext c;
    c.fbp = 2;
    c.fbw = 1;
    c.fpsm = 0x02;
    c.scax0 = 10;
    c.scax1 = 5;
    c.scay0 = 0;
    c.scay1 = 0;
    EXPECT_TRUE(f.gs->fillRect(&c, 0x40FFFFFF));
    EXPECT_EQ(f.gs->readPixel(0x02, 64, 1, 10, 0), 0xFFFFu);
    EXPECT_EQ(f.gs->readPixel(0x02, 64, 1, 11, 0), 0u);
    EXPECT_TRUE(f.gs->fillRect(&c, 0x3FFFFFFF));
    EXPECT_EQ(f.gs->readPixel(0x02, 64, 1, 10, 0), 0x7FFFu);
    c.fba = 1;
    EXPECT_TRUE(f.gs->fillRect(&c, 0x00000000));
    EXPECT_EQ(f.gs->readPixel(0x02, 64, 1, 10, 0), 0x8000u);
    c.fpsm = 0x13;
    EXPECT_FALSE(f.gs->fillRect(&c, 0));
}

TEST(CpuTransfers, AttachRefusesSmallMemoryAndKeepsTheOldOne) {
    Fixture f;
    f.gs->writePixel(0x00, 0, 1, 0, 0, 0x12345678);
    std::vector<uint8_t> small(kGsMemoryBytes - 1);
    EXPECT_THROW(f.gs->attachMemory(small.data(), kGsMemoryBytes - 1), std::invalid_argument);
    EXPECT_EQ(f.gs->readPixel(0x00, 0, 1, 0, 0), 0x12345678u);
    f.gs->attachMemory(nullptr, 0);
    EXPECT_EQ(f.gs->readPixel(0x00, 0, 1, 0, 0), 0u);
    std::vector<uint8_t> copy(5);
    f.gs->copyLocalMemory(copy);
    EXPECT_TRUE(copy.empty());
}

TEST(CpuTransfers, ClutLoadFollowsCldAndCsa) {
    Fixture f;
    // A 32-bit CLUT in CSM1 layout at block 0x100.
    for (uint32_t n = 0; n < 256; ++n) {
        const uint32_t x = (n & 7) | ((n >> 1) & 8), y = ((n >> 3) & 1) | ((n >> 4) & 14);
        f.gs->writePixel(0x00, 0x100, 1, x, y, 0xA0000000u | n);
    }
    Tex0Fields t;
    t.tpsm = 0x13;
    t.cpsm = 0x00;
    t.cbp = 0x100;
    t.csa = 2;
    t.cld = 1;
    TexclutFields tc;
    f.gs->loadClut(&t, &tc);
    EXPECT_EQ(f.gs->clut()[31], 0u);  // below CSA x 16: kept
    EXPECT_EQ(f.gs->clut()[32], 32u);
    EXPECT_EQ(f.gs->clut()[32 + 256], 0xA000u);
    // CLD 4: loads when CBP differs from CBP0, then not again.
    const uint32_t version = f.gs->currentClutVersion();
    t.cld = 4;
    t.cbp = 0;
    f.gs->loadClut(&t, &tc);
    EXPECT_EQ(f.gs->currentClutVersion(), version);  // CBP0 starts at 0
    t.cbp = 0x100;
    f.gs->loadClut(&t, &tc);
    f.gs->loadClut(&t, &tc);
    EXPECT_EQ(f.gs->currentClutVersion(), version + 1);
}

}  // namespace
