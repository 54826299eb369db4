// The GIF and VIF1 packet builders: the byte image of the chain each sequence of builder calls
// leaves in guest memory, with padding, closed counts and split image uploads.
#include "tests/stubs_gfx/gfx_fixture.h"

namespace {

// Guest address of the packet record that each builder takes first. The checks read its word 0 as
// the write pointer, +8 as the open DMA tag and, for VIF1, +12 as the address of the open DIRECT
// code; 0 means nothing is open.
constexpr uint32_t kRecord = 0x8000;

class Packets : public GfxTest {
protected:
    void SetUp() override {
        GfxTest::SetUp();
        // Non-zero filler over 0x9000-0xBFFF: padding passes as zero only if a builder wrote it,
        // and an untouched 0xEE marks where the chain ends.
        std::memset(rdram + 0x9000, 0xEE, 0x3000);
    }
    // A GIF tag is one 128-bit argument, so both halves of a1 are set directly, after args() has
    // placed the 32-bit ones.
    void gifTagArg(uint64_t lo, uint64_t hi) {
        ctx.gpr[reg::a1].d[0] = lo;
        ctx.gpr[reg::a1].d[1] = hi;
    }
    std::vector<uint32_t> words(uint32_t offset, size_t n) const {
        std::vector<uint32_t> out(n);
        std::memcpy(out.data(), rdram + offset, 4 * n);
        return out;
    }
};

TEST_F(Packets, GifChainWithRegListAndAd) {
    args({kRecord, 0x9000});
    call(ps2_stubs::sceGifPkInit);
    args({kRecord, 0x11, 0x22, 0});
    call(ps2_stubs::sceGifPkCnt);
    args({kRecord});
    // FLG 1 (REGLIST) with NREG 3: each loop takes three 64-bit values. The five values below need
    // two loops, so closing adds one zero doubleword and sets NLOOP to 2.
    const uint64_t regList = uint64_t{1} << 58 | uint64_t{3} << 60;
    gifTagArg(regList, 0x321);
    call(ps2_stubs::sceGifPkOpenGifTag);
    for (uint64_t i = 0; i < 5; ++i) {
        args({kRecord});
        ctx.gpr[reg::a1].d[0] = 0x100 + i;
        call(ps2_stubs::sceGifPkAddGsData);
    }
    args({kRecord});
    call(ps2_stubs::sceGifPkCloseGifTag);
    args({kRecord, 0x4C});
    ctx.gpr[reg::a2].d[0] = 0xABCD00000000ABCDull;
    // Added after the GIF tag is closed, so it leaves NLOOP alone but still counts in the DMA tag:
    // 1 tag + 3 data + 1 here = QWC 5.
    call(ps2_stubs::sceGifPkAddGsAD);
    args({kRecord});
    call(ps2_stubs::sceGifPkTerminate);
    EXPECT_EQ(v0(), 0x9060u);
    const uint64_t expected[] = {0x10000005,         0x0000002200000011ull, regList + 2, 0x321, 0x100, 0x101,
                                 0x102,              0x103,                 0x104,       0,     0xABCD00000000ABCDull,
                                 0x4C};
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(dword(0x9000 + 8 * i), expected[i]) << i;
    EXPECT_EQ(rdram[0x9060], 0xEE);
    EXPECT_EQ(word(kRecord + 8), 0u);
    EXPECT_EQ(word(kRecord + 12), 0u);
}

TEST_F(Packets, GifTagEndAndRefForms) {
    args({kRecord, 0x9000});
    call(ps2_stubs::sceGifPkInit);
    args({kRecord, 0x55, 0x66, 0x80000000});
    call(ps2_stubs::sceGifPkEnd);
    // The END id 0x70000000 joined with the 0x80000000 flag passed in.
    EXPECT_EQ(words(0x9000, 4), (std::vector<uint32_t>{0xF0000000, 0x55, 0x66, 0}));
    args({kRecord, 0x20100000, 7, 0x1, 0x2, 0});
    // The tag holds the address without its 0x20000000 bit: 0x20100000 becomes 0x00100000.
    call(ps2_stubs::sceGifPkRef);
    // The end tag is closed with no quadwords after it; the ref tag is not left open.
    EXPECT_EQ(words(0x9000, 8), (std::vector<uint32_t>{0xF0000000, 0x55, 0x66, 0, 0x30000007, 0x00100000, 1, 2}));
    EXPECT_EQ(word(kRecord + 8), 0u);
    // A NREG 0 (16 registers) PACKED tag counts whole loops of 16 quadwords.
    args({kRecord});
    gifTagArg(0, 0);
    call(ps2_stubs::sceGifPkOpenGifTag);
    for (int i = 0; i < 17; ++i) {
        args({kRecord, 0x1});
        ctx.gpr[reg::a2].d[0] = 0;
        call(ps2_stubs::sceGifPkAddGsAD);
    }
    args({kRecord});
    call(ps2_stubs::sceGifPkCloseGifTag);
    // 17 quadwords round up to two loops of 16.
    EXPECT_EQ(dword(0x9020), 2u);
}

TEST_F(Packets, RefLoadImageSplitsAtTheNloopLimit) {
    const struct {
        uint32_t qwc;
        std::vector<uint32_t> chunks;
    } cases[] = {{32767, {32767}}, {32768, {32767, 1}}, {0, {}}};
    for (const auto& c : cases) {
        // Refilled for each case, so that the chain of the case before cannot satisfy these
        // checks.
        std::memset(rdram + 0xA000, 0xEE, 0x200);
        args({kRecord, 0xA000});
        call(ps2_stubs::sceGifPkInit);
        putWord(0x1F00000, 640);
        // Stack arguments sit in 8-byte slots; the upper word of the width's slot must be ignored.
        putWord(0x1F00004, 0x99);  // not an argument
        putWord(0x1F00008, 448);
        ctx.gpr[reg::sp].w[0] = 0x1F00000;
        args({kRecord, 0x1234, 0, 10, 0x20100000, c.qwc, 5, 7});
        call(ps2_stubs::sceGifPkRefLoadImage);
        // The five quadwords are the A+D tag and the four transfer registers. With data, the next
        // DMA tag closes this one and fills in the count.
        EXPECT_EQ(dword(0xA000), c.qwc == 0 ? 0x10000000u : 0x10000005u);  // open when there is no data
        EXPECT_EQ(dword(0xA010), 0x1000000000000004u);
        EXPECT_EQ(dword(0xA020), uint64_t{10} << 48 | uint64_t{0x1234} << 32);
        EXPECT_EQ(dword(0xA030), uint64_t{7} << 48 | uint64_t{5} << 32);
        EXPECT_EQ(dword(0xA040), uint64_t{448} << 32 | 640);
        EXPECT_EQ(dword(0xA058), 0x53u);
        uint32_t at = 0xA060, data = 0x00100000;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            const uint32_t n = c.chunks[i];
            const bool last = i + 1 == c.chunks.size();
            EXPECT_EQ(dword(at), 0x10000001u);
            // FLG 2 (IMAGE) with the chunk's size; EOP, 0x8000, is set on the last chunk alone, so
            // the upload stays one GIF packet.
            EXPECT_EQ(dword(at + 16), n | 0x0800000000000000ull | (last ? 0x8000u : 0));
            EXPECT_EQ(words(at + 32, 4), (std::vector<uint32_t>{0x30000000 + n, data, 0, 0}));
            at += 48;
            // The next ref continues where this chunk ended: after 32767 quadwords, at 0x00100000
            // + 0x7FFF0 = 0x0017FFF0.
            data += 16 * n;
        }
        EXPECT_EQ(word(kRecord), at);
    }
}

TEST_F(Packets, VifChainWithDirectCodeCallAndEnd) {
    // Init must keep the word at +16 and clear the one at +20, so both start non-zero.
    putWord(kRecord + 16, 0xDEADBEEF);
    putWord(kRecord + 20, 0x1234);
    args({kRecord, 0xB000});
    call(ps2_stubs::sceVif1PkInit);
    EXPECT_EQ(word(kRecord + 16), 0xDEADBEEFu);
    EXPECT_EQ(word(kRecord + 20), 0u);
    args({kRecord, 0});
    call(ps2_stubs::sceVif1PkCnt);
    args({kRecord, 0});
    // The DMA tag fills only two words here, so one NOP puts the DIRECT code in word 3 and its
    // data starts on a quadword boundary.
    call(ps2_stubs::sceVif1PkOpenDirectCode);
    args({kRecord});
    gifTagArg(uint64_t{1} << 60, 0xE);
    call(ps2_stubs::sceVif1PkOpenGifTag);
    for (auto [reg, value] : {std::pair<uint32_t, uint64_t>{0x4C, 0x11}, {0x4E, 0x22}}) {
        args({kRecord, reg});
        ctx.gpr[reg::a2].d[0] = value;
        call(ps2_stubs::sceVif1PkAddGsAD);
    }
    args({kRecord});
    // The inner GIF tag is closed first, giving NLOOP 2; DIRECT then counts that tag and its two
    // registers, 3 quadwords.
    call(ps2_stubs::sceVif1PkCloseGifTag);
    call(ps2_stubs::sceVif1PkCloseDirectCode);
    args({kRecord, 2, 3});
    // Three NOPs lead to word 3 of the quadword, and the call tag pads the fourth. That whole
    // quadword belongs to the cnt tag, hence QWC 4 against DIRECT's 3.
    call(ps2_stubs::sceVif1PkAlign);
    args({kRecord, 0x20200000, 0});
    call(ps2_stubs::sceVif1PkCall);
    args({kRecord, 0});
    call(ps2_stubs::sceVif1PkEnd);
    args({kRecord});
    call(ps2_stubs::sceVif1PkTerminate);
    EXPECT_EQ(v0(), 0xB070u);
    const std::vector<uint32_t> expected = {
        0x10000004, 0, 0, 0x50000003, 2, 0x10000000, 0xE, 0, 0x11, 0, 0x4C, 0, 0x22, 0, 0x4E, 0,
        0, 0, 0, 0, 0x50000000, 0x00200000, 0, 0, 0x70000000, 0, 0, 0};
    EXPECT_EQ(words(0xB000, expected.size()), expected);
    EXPECT_EQ(rdram[0xB070], 0xEE);
}

TEST_F(Packets, VifAlignPadsToTheWordOfTheBlock) {
    const struct {
        uint32_t start;
        // Words to skip to reach word 3 of a 4-word block: from 0xC004 to 0xC00C is two.
        uint32_t nops;
    } cases[] = {{0xC00C, 0}, {0xC004, 2}, {0xC000, 3}};
    for (const auto& c : cases) {
        putWord(kRecord, c.start);
        args({kRecord, 2, 3});
        call(ps2_stubs::sceVif1PkAlign);
        EXPECT_EQ(word(kRecord), c.start + 4 * c.nops);
    }
}

TEST_F(Packets, CloseDirectCodeCountsWholeQuadwords) {
    // 64 bytes are 4 quadwords; 72 bytes are 4.5, and the half is dropped.
    for (uint32_t bytes : {64u, 72u}) {
        putWord(0xD00C, 0x50000000);
        putWord(kRecord, 0xD010 + bytes);
        putWord(kRecord + 12, 0xD00C);
        args({kRecord});
        call(ps2_stubs::sceVif1PkCloseDirectCode);
        EXPECT_EQ(word(0xD00C), 0x50000004u) << bytes;
        EXPECT_EQ(word(kRecord + 12), 0u);
    }
}

TEST_F(Packets, UnmappedRecordGivesTheErrorResult) {
    // A non-zero start value shows that the 0 comes from the handler.
    ctx.gpr[reg::v0].d[0] = 0x77;
    args({0x40001000});
    call(ps2_stubs::sceGifPkReserve);
    EXPECT_EQ(v0(), 0u);
    call(ps2_stubs::sceVif1PkTerminate);
    EXPECT_EQ(v0(), 0u);
}

}  // namespace
