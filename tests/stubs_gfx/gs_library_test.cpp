// The graphics library's video mode, display and drawing environments, double buffers and image
// transfers: records laid out in guest RAM, register writes seen by a recording GS, and a full
// 640 x 448 x 32-bit frame (more than 32,767 quadwords) uploaded to and read back from GS local
// memory.
#include "tests/stubs_gfx/gfx_fixture.h"

#include "kernel/game_clock.h"

namespace {

class GsLibrary : public GfxTest {
protected:
    void resetGraph(uint32_t mode, uint32_t interlace, uint32_t video, uint32_t field) {
        args({mode, interlace, video, field});
        call(ps2_stubs::sceGsResetGraph);
    }
};

TEST_F(GsLibrary, ResetGraphSetsTheModeTheGParamAndTheDisplay) {
    exchangeNominalVBlankMicroseconds(16'667);
    testing::internal::CaptureStdout();
    resetGraph(0, 1, 3, 1);
    resetGraph(0, 1, 3, 1);
    EXPECT_EQ(nominalVBlankMicroseconds(), 20'000u);
    resetGraph(0, 1, 2, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[gvr] modo video 3: vblank ogni 20000 us\n[gvr] modo video 2: vblank ogni 16667 us\n");
    EXPECT_EQ(v0s(), 0);
    uint32_t gparam = 0;
    std::memcpy(&gparam, scratchpad + 0x100, 4);
    EXPECT_EQ(gparam, 0x03010201u);
    const GsPrivilegedBlock* regs = runtime->memory.gsPrivilegedRegisters();
    EXPECT_EQ(regs->smode2, 3u);
    EXPECT_EQ(regs->pmode, 0x8005u);
    // The display registers arrive through the GIF packet.
    EXPECT_EQ(regs->dispfb1, 0x1400u);
    EXPECT_EQ(regs->display2, 0x001BF27F00000000u);
    EXPECT_EQ(liveHeapBlocks(), 0u);

    resetGraph(1, 0, 3, 0);  // a non-zero reset mode changes nothing
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(nominalVBlankMicroseconds(), 16'667u);
    std::memcpy(&gparam, scratchpad + 0x100, 4);
    EXPECT_EQ(gparam, 0x03010201u);
}

TEST_F(GsLibrary, DisplayEnvironmentRecords) {
    // t0 and t1 both 0: the position comes from the stack words at sp + 16 and sp + 20.
    putWord(0x1F00010, 636);
    putWord(0x1F00014, 50);
    ctx.gpr[reg::sp].w[0] = 0x1F00000;
    args({0x3000, 0, 0, 0, 0, 0});
    call(ps2_stubs::sceGsSetDefDispEnv);
    EXPECT_EQ(dword(0x3000 + 16), 0x1400u);
    EXPECT_EQ(dword(0x3000 + 24), 636u | 50u << 12 | 0x001BF27F00000000u);
    // Either register non-zero: the registers, the stack left alone.
    args({0x3000, 2, 320, 224, 0, 7});
    call(ps2_stubs::sceGsSetDefDispEnv);
    EXPECT_EQ(dword(0x3000 + 16), uint64_t{2} << 15 | 5 << 9);
    EXPECT_EQ(dword(0x3000 + 24), 7u << 12 | uint64_t{319} << 32 | uint64_t{223} << 44);
    // Both stack words 0 as well: position (0, 0).
    putWord(0x1F00010, 0);
    putWord(0x1F00014, 0);
    args({0x3000, 0, 0, 0, 0, 0});
    call(ps2_stubs::sceGsSetDefDispEnv);
    EXPECT_EQ(dword(0x3000 + 24), 0x001BF27F00000000u);

    for (int i = 0; i < 5; ++i) std::memcpy(rdram + 0x3100 + 8 * i, "\x11\x22\x33\x44\x55\x66\x77\x00", 8);
    args({0x3100});
    call(ps2_stubs::sceGsPutDispEnv);
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(runtime->memory.gsPrivilegedRegisters()->display2, 0x0077665544332211u);
    args({0x01FFFFE0});  // 40 bytes would run past the end of RAM
    call(ps2_stubs::sceGsPutDispEnv);
    EXPECT_EQ(v0s(), -1);
}

TEST_F(GsLibrary, ZBufferPages) {
    resetGraph(0, 1, 2, 1);
    const struct {
        uint32_t psm, w, h;
        uint8_t field;
        int32_t pages;
    } cases[] = {{0, 640, 448, 1, 280}, {2, 640, 448, 1, 140}, {0, 640, 448, 0, 140}, {0, 640, 224, 1, 140}};
    for (const auto& c : cases) {
        scratchpad[0x102] = c.field;
        args({c.psm, 0, c.w, c.h});
        call(ps2_stubs::sceGszbufaddr);
        EXPECT_EQ(v0s(), c.pages) << c.psm << " " << c.h;
    }
}

TEST_F(GsLibrary, DoubleBufferRecordAndSwap) {
    resetGraph(0, 1, 2, 1);
    constexpr uint32_t db = 0x4000;
    args({db, 0, 640, 224, 2, 0x31});
    call(ps2_stubs::sceGsSetDefDBuff);
    EXPECT_EQ(v0s(), 0);
    // Both buffers are drawn and shown at base page 0: the two halves of the record are the same.
    for (auto env : {96u, 336u}) {
        EXPECT_EQ(dword(db + env), 0xA0000u);                // FRAME_1
        EXPECT_EQ(dword(db + env + 8), 0x4Cu);
        EXPECT_EQ(dword(db + env + 16), 0x0100008Cu);        // ZBUF_1
        EXPECT_EQ(dword(db + env + 32), 0x790000006C00u);    // XYOFFSET_1
        EXPECT_EQ(dword(db + env + 48), 0xDF0000027F0000u);  // SCISSOR_1
        EXPECT_EQ(dword(db + env + 112), 0x50000u);          // TEST_1
    }
    EXPECT_EQ(dword(db + 16), 0x1400u);  // DISPFB of both display environments
    EXPECT_EQ(dword(db + 40 + 16), 0x1400u);
    EXPECT_EQ(std::memcmp(rdram + db, rdram + db + 40, 40), 0);
    EXPECT_EQ(std::memcmp(rdram + db + 80, rdram + db + 320, 240), 0);
    EXPECT_EQ(dword(db + 24), 0xDF27F0002027Cu);
    EXPECT_EQ(dword(db + 80), 0x100000000000800Eu);

    // sceGsPutDrawEnv with the tag at offset 80 writes the eight registers in order.
    recordGs();
    args({db + 80});
    call(ps2_stubs::sceGsPutDrawEnv);
    EXPECT_EQ(v0s(), 0);
    std::vector<uint8_t> addresses;
    for (const auto& [address, value] : gsRegisterWrites()) addresses.push_back(address);
    // (The GS's history keeps the registers that change drawing state; the others are checked
    // in its decoded state.)
    EXPECT_EQ(addresses, (std::vector<uint8_t>{0x4C, 0x4E, 0x18, 0x40, 0x47}));
    runtime->gs.inspect([](GsState& gs) {
        EXPECT_EQ(gs.prmodecont, 1u);
        EXPECT_EQ(gs.colclamp, 1u);
        EXPECT_EQ(gs.dthe, 0u);
        EXPECT_EQ(gs.contexts[0].fbw, 10u);
        return 0;
    });

    putDword(db + 40 + 16, 0x1234);  // buffer 1's DISPFB
    args({db, 3});
    call(ps2_stubs::sceGsSwapDBuff);
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(runtime->memory.gsPrivilegedRegisters()->dispfb1, 0x1234u);
    args({db, 0});
    call(ps2_stubs::sceGsSwapDBuff);
    EXPECT_EQ(v0s(), 1);
    args({0x01FFFF00, 0});
    call(ps2_stubs::sceGsSwapDBuff);
    EXPECT_EQ(v0s(), -1);
    args({0x01FFFF00, 0, 640, 224, 2, 0x31});
    call(ps2_stubs::sceGsSetDefDBuff);
    EXPECT_EQ(v0s(), -1);

    // In field mode the z-buffer follows one frame; the buffers stay at page 0.
    resetGraph(0, 1, 2, 0);
    args({db, 0, 640, 224, 2, 0x31});
    call(ps2_stubs::sceGsSetDefDBuff);
    EXPECT_EQ(dword(db + 16 + 40 * 0), 0x1400u);
    EXPECT_EQ(dword(db + 336), 0xA0000u);
    EXPECT_EQ(dword(db + 96 + 16), 0x01000046u);  // ZBUF at page 70
}

TEST_F(GsLibrary, DoubleBufferWithClear) {
    resetGraph(0, 1, 2, 1);
    constexpr uint32_t db = 0x5000;
    args({db, 0, 640, 224, 1, 0, 1});
    call(ps2_stubs::sceGsSetDefDBuffDc);
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(dword(db + 80), 0x1000000000008016u);
    EXPECT_EQ(dword(db + 448), 0x1000000000008016u);
    EXPECT_EQ(dword(db + 352 + 48), 0x79006C00u);
    EXPECT_EQ(dword(db + 352 + 64), 0x87009400u);
    EXPECT_EQ(dword(db + 720 + 16), 0x206u);
    // Buffer 1 draws to a second frame that overlaps neither the first nor the z-buffer.
    const uint32_t secondFbp = dword(db + 464) & 0x1FF;
    const uint32_t zbp = dword(db + 96 + 16) & 0x1FF;
    EXPECT_GE(secondFbp, 70u);
    EXPECT_TRUE(secondFbp + 70 <= zbp || secondFbp >= zbp + 70) << secondFbp << " " << zbp;
    EXPECT_EQ((dword(db + 16) >> 0) & 0x1FF, secondFbp);  // shown by buffer 0's display

    recordGs();
    args({db, 1});
    call(ps2_stubs::sceGsSwapDBuffDc);
    EXPECT_EQ(v0s(), 0);
    const auto regs = gsRegisterWrites();
    ASSERT_FALSE(regs.empty());
    EXPECT_EQ(regs.front(), (std::pair<uint8_t, uint64_t>{0x4C, dword(db + 464)}));
    EXPECT_EQ(regs.back(), (std::pair<uint8_t, uint64_t>{0x48, 0x30000}));  // the clear block's last pair

    args({db, 0, 640, 224, 0, 0, 0});
    call(ps2_stubs::sceGsSetDefDBuffDc);
    EXPECT_EQ(dword(db + 80), 0x1000000000008010u);
    EXPECT_EQ(dword(db + 352 + 48), 0u);
}

// A 640 x 448 PSMCT32 frame in guest RAM: its own pattern per pixel.
uint32_t pixelPattern(uint32_t x, uint32_t y) { return (x * 2654435761u) ^ (y * 40503u) ^ 0x5A000000u; }

TEST_F(GsLibrary, FullFrameUploadArrivesIntactAndReadsBack) {
    ASSERT_TRUE(runtime->syncCoreSubsystems());
    constexpr uint32_t pixels = 0x400000, packet = 0x300000, desc = 0x300100, back = 0x900000;
    for (uint32_t y = 0; y < 448; ++y)
        for (uint32_t x = 0; x < 640; ++x) putWord(pixels + 4 * (y * 640 + x), pixelPattern(x, y));
    putQuad(packet, 0, 0);
    putQuad(packet + 16, uint64_t{0x1000} << 32 | uint64_t{10} << 48, 0x50);  // DBP 0x1000, DBW 10
    putQuad(packet + 32, 0, 0x51);
    putQuad(packet + 48, 640 | uint64_t{448} << 32, 0x52);
    args({packet, pixels});
    call(ps2_stubs::sceGsExecLoadImage);
    ASSERT_EQ(v0s(), 0);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 448; ++y)
        for (uint32_t x = 0; x < 640; ++x) wrong += runtime->gs.readPixel(0, 0x1000, 10, x, y) != pixelPattern(x, y);
    EXPECT_EQ(wrong, 0u);

    // The descriptor routine, then the read-back of the same frame.
    args({desc, 0x1000, 10, 0, 0, 0, 640, 448});
    call(ps2_stubs::sceGsSetDefStoreImage);
    const uint8_t expected[12] = {0, 0, 0, 0, 0x80, 2, 0xC0, 1, 0, 0x10, 10, 0};
    EXPECT_EQ(std::memcmp(rdram + desc, expected, 12), 0);
    args({desc, back});
    call(ps2_stubs::sceGsExecStoreImage);
    ASSERT_EQ(v0s(), 0);
    EXPECT_EQ(std::memcmp(rdram + back, rdram + pixels, 640 * 448 * 4), 0);
    EXPECT_EQ(liveHeapBlocks(), 0u);
}

TEST_F(GsLibrary, LoadImagePacketBytes) {
    ASSERT_TRUE(runtime->syncCoreSubsystems());
    std::vector<std::vector<uint8_t>> sent;
    GifPacketCollector* collector = runtime->memory.gifCollectorLink;
    auto sink = std::move(runtime->memory.gifSink);
    runtime->memory.gifCollectorLink = nullptr;
    runtime->memory.gifSink = [&](const uint8_t* bytes, uint32_t size) { sent.emplace_back(bytes, bytes + size); };
    constexpr uint32_t packet = 0x300000;
    const struct {
        uint32_t psm, w, h, dbw;
        std::vector<uint32_t> nloops;
        uint32_t sentDbw;
    } cases[] = {{0x14, 64, 32, 1, {64}, 1}, {0x13, 63, 32, 1, {126}, 1}, {0x00, 100, 1, 0, {25}, 2},
                 {0x00, 640, 448, 10, {32767, 32767, 6146}, 10}};
    for (const auto& c : cases) {
        sent.clear();
        putQuad(packet + 16, uint64_t{c.psm} << 56 | uint64_t{c.dbw} << 48 | uint64_t{0x1200} << 32, 0x50);
        putQuad(packet + 32, uint64_t{7} << 32 | uint64_t{9} << 48, 0x51);
        putQuad(packet + 48, c.w | uint64_t{c.h} << 32, 0x52);
        args({packet, 0x400000});
        call(ps2_stubs::sceGsExecLoadImage);
        ASSERT_EQ(v0s(), 0);
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<uint8_t>& p = sent[0];
        uint64_t q[10];
        std::memcpy(q, p.data(), 80);
        EXPECT_EQ(q[0], 0x1000000000008004u);
        EXPECT_EQ(q[2], uint64_t{c.psm} << 56 | uint64_t{c.sentDbw} << 48 | uint64_t{0x1200} << 32 |
                            uint64_t{c.psm} << 24 | 0x10000);
        EXPECT_EQ(q[4], uint64_t{7} << 32 | uint64_t{9} << 48);
        EXPECT_EQ(q[9], 0x53u);
        size_t at = 80;
        for (size_t i = 0; i < c.nloops.size(); ++i) {
            uint64_t tag = 0;
            std::memcpy(&tag, p.data() + at, 8);
            const bool last = i + 1 == c.nloops.size();
            EXPECT_EQ(tag, c.nloops[i] | 0x0800000000000000ull | (last ? 0x8000u : 0)) << c.w;
            at += 16 + size_t(c.nloops[i]) * 16;
        }
        EXPECT_EQ(at, p.size());
    }
    runtime->memory.gifCollectorLink = collector;
    runtime->memory.gifSink = std::move(sink);
}

TEST_F(GsLibrary, ImageTransferErrors) {
    ASSERT_TRUE(runtime->syncCoreSubsystems());
    constexpr uint32_t packet = 0x300000;
    putQuad(packet + 16, uint64_t{0x14} << 56, 0x50);
    putQuad(packet + 48, 0 | uint64_t{32} << 32, 0x52);  // width 0
    args({packet, 0x100000});
    call(ps2_stubs::sceGsExecLoadImage);
    EXPECT_EQ(v0s(), -1);
    putQuad(packet + 48, 64 | uint64_t{32} << 32, 0x52);
    args({packet, 0x01FFFF00});  // 1,024 bytes would run past the end of RAM
    call(ps2_stubs::sceGsExecLoadImage);
    EXPECT_EQ(v0s(), -1);
    args({packet, 0x100000});
    call(ps2_stubs::sceGsExecLoadImage);
    EXPECT_EQ(v0s(), 0);
    args({0x01FFFFF8, 0x100000});
    call(ps2_stubs::sceGsExecStoreImage);
    EXPECT_EQ(v0s(), -1);
}

TEST_F(GsLibrary, LoadImageDescriptorForms) {
    args({0x6000, 0x1000, 10, 0, 16, 8, 64, 32});
    call(ps2_stubs::sceGsSetDefLoadImage);
    const uint8_t longForm[12] = {16, 0, 8, 0, 64, 0, 32, 0, 0, 0x10, 10, 0};
    EXPECT_EQ(std::memcmp(rdram + 0x6000, longForm, 12), 0);
    args({0x6000, 5, 6, 7, 0, 0, 0, 0});
    call(ps2_stubs::sceGsSetDefLoadImage);
    const uint8_t shortForm[12] = {5, 0, 6, 0, 7, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(rdram + 0x6000, shortForm, 12), 0);
    EXPECT_EQ(v0s(), 0);
}

TEST_F(GsLibrary, SyncPathOnIdlePaths) {
    ASSERT_TRUE(runtime->syncCoreSubsystems());
    args({1});
    call(ps2_stubs::sceGsSyncPath);
    EXPECT_EQ(v0s(), 0);
    args({0});
    call(ps2_stubs::sceGsSyncPath);
    EXPECT_EQ(v0s(), 0);
}

}  // namespace
