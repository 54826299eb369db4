// GsState: register decoding, the vertex queue and its kicks, privileged registers, the display
// frame hand-over and the preferred source.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "recording_backend.h"
#include "runtime/ps2_memory.h"

namespace {


// Writes GS registers by address and checks where the values arrive: in the decoded state through
// inspect(), in the privileged block, or in the log of the recording back end. Vertices collect in
// a queue until a position write completes a primitive, which then reaches the log as a record
// with its state and vertices. Most tests start from a fresh GsState, so they rely on the reset
// values checked first. The last test uses the real CPU back end and a second thread.
TEST(GsState, ResetGivesThePowerOnState) {
    BackendLog log;
    auto gs = recordingGs(log);
    gs->inspect([](GsState& s) {
        for (const DrawContext& c : s.contexts) {
            EXPECT_EQ(c.fbw, 10u);
            EXPECT_EQ(c.scax1, 639);
            EXPECT_EQ(c.scay1, 447);
            // The OR is 0 when both corners are 0.
            EXPECT_EQ(c.scax0 | c.scay0, 0);
        }
        EXPECT_EQ(s.rgba[0] & s.rgba[1] & s.rgba[2] & s.rgba[3], 0x80);
        EXPECT_EQ(s.q, 1.0f);
        EXPECT_EQ(s.prmodecont, 1);
        // XDIR 3 means that no transfer is active.
        EXPECT_EQ(s.transfer.xdir, 3u);
        return 0;
    });
}

// One register write and a test of the state after it. name goes into the failure message, as the
// address alone says little.
struct RegisterCase {
    const char* name;
    uint8_t address;
    uint64_t value;
    std::function<bool(GsState&)> check;
};

TEST(GsState, RegisterWritesDecodeIntoFields) {
    // Many values set bits beyond a field or next to it, so a wrong mask shows as well as a wrong
    // shift. UV, for example, gets 16 bits for each half and must keep 14.
    const RegisterCase cases[] = {
        {"RGBAQ Q bits", 0x01, 0x3F000000'44332211ull,
         [](GsState& s) { return s.q == 0.5f && s.rgba[0] == 0x11 && s.rgba[3] == 0x44; }},
        {"RGBAQ negative zero Q", 0x01, 0x80000000'00000000ull, [](GsState& s) { return s.q == 1.0f; }},
        {"UV 14 bits", 0x03, 0xFFFFFFFFull, [](GsState& s) { return s.u == 0x3FFF && s.v == 0x3FFF; }},
        {"TEX0_2", 0x07,
         uint64_t{0x1234} | uint64_t{5} << 14 | uint64_t{0x13} << 20 | uint64_t{8} << 26 | uint64_t{7} << 30 |
             uint64_t{1} << 34 | uint64_t{2} << 35 | uint64_t{0x2A} << 37 | uint64_t{2} << 51 | uint64_t{1} << 55 |
             uint64_t{9} << 56 | uint64_t{4} << 61,
         [](GsState& s) {
             // The fields of TEX0 carry different values where their width allows, so two swapped
             // fields are noticed. TH lies in bits 30 to 33, across the middle of the register.
             const Tex0Fields& t = s.contexts[1].tex0;
             return t.tbp0 == 0x1234 && t.tbw == 5 && t.tpsm == 0x13 && t.tw == 8 && t.th == 7 && t.tcc == 1 &&
                    t.tfx == 2 && t.cbp == 0x2A && t.cpsm == 2 && t.csm == 1 && t.csa == 9 && t.cld == 4;
         }},
        {"TEX2_1 keeps TBP0", 0x16, uint64_t{0x14} << 20 | 0x3FFF,
         [](GsState& s) { return s.contexts[0].tex0.tpsm == 0x14 && s.contexts[0].tex0.tbp0 == 0; }},
        {"XYOFFSET_2", 0x19, 0x00001230'00004560ull,
         [](GsState& s) { return s.contexts[1].ofx == 0x4560 && s.contexts[1].ofy == 0x1230; }},
        {"SCISSOR_1", 0x40, 0x07FF0001'03FF0002ull,
         [](GsState& s) {
             const DrawContext& c = s.contexts[0];
             return c.scax0 == 2 && c.scax1 == 0x3FF && c.scay0 == 1 && c.scay1 == 0x7FF;
         }},
        {"FRAME_2", 0x4D, 0xFF000000'3F0A0123ull | uint64_t{0x3F} << 16,
         [](GsState& s) {
             // FBW is 0x0A | 0x3F = 0x3F, all six bits set, beside an FBP of 0x123 that must not
             // pick up any of them.
             const DrawContext& c = s.contexts[1];
             return c.fbp == 0x123 && c.fbw == 0x3F && c.fpsm == 0x3F && c.fbmsk == 0xFF000000u;
         }},
        {"ZBUF_1 format plus 0x30", 0x4E, 0x00000001'0A000100ull,
         [](GsState& s) { return s.contexts[0].zbp == 0x100 && s.contexts[0].zpsm == 0x3A && s.contexts[0].zmsk == 1; }},
        {"TEXA", 0x3B, 0x000000AB'00008012ull, [](GsState& s) { return s.ta0 == 0x12 && s.aem == 1 && s.ta1 == 0xAB; }},
        {"TEXCLUT", 0x1C, uint64_t{3} | uint64_t{5} << 6 | uint64_t{0x155} << 12,
         [](GsState& s) { return s.texclut.cbw == 3 && s.texclut.cou == 5 && s.texclut.cov == 0x155; }},
        {"FOGCOL", 0x3D, 0x00332211ull, [](GsState& s) { return s.fogR == 0x11 && s.fogG == 0x22 && s.fogB == 0x33; }},
        {"FOG", 0x0A, 0x7F00000000000000ull, [](GsState& s) { return s.fog == 0x7F; }},
        {"BITBLTBUF", 0x50,
         uint64_t{0x3FFF} | uint64_t{0x3F} << 16 | uint64_t{0x31} << 24 | uint64_t{0x2222} << 32 |
             uint64_t{0x21} << 48 | uint64_t{0x14} << 56,
         [](GsState& s) {
             const TransferRegisters& t = s.transfer;
             return t.sbp == 0x3FFF && t.sbw == 0x3F && t.spsm == 0x31 && t.dbp == 0x2222 && t.dbw == 0x21 &&
                    t.dpsm == 0x14;
         }},
        {"TRXPOS", 0x51, uint64_t{1} | uint64_t{2} << 16 | uint64_t{0x7FF} << 32 | uint64_t{4} << 48 | uint64_t{3} << 59,
         [](GsState& s) {
             const TransferRegisters& t = s.transfer;
             // DIR sits at bits 59 and 60, above DSAY, and must not leak into it.
             return t.ssax == 1 && t.ssay == 2 && t.dsax == 0x7FF && t.dsay == 4 && t.dir == 3;
         }},
        {"TRXREG 12 bits", 0x52, 0x0000FFFF'0000FFFFull,
         [](GsState& s) { return s.transfer.rrw == 0xFFF && s.transfer.rrh == 0xFFF; }},
        {"PABE bit 0", 0x49, 3, [](GsState& s) { return s.pabe == 1; }},
        {"unused address changes nothing", 0x5D, ~0ull, [](GsState& s) { return s.contexts[0].fbw == 10; }},
    };
    for (const RegisterCase& c : cases) {
        // A new state for each case keeps one write from influencing the next.
        BackendLog log;
        auto gs = recordingGs(log);
        gs->writeRegister(c.address, c.value);
        EXPECT_TRUE(gs->inspect(c.check)) << c.name;
    }
}

TEST(GsState, PrmodeSuppliesTheFlagsWhenPrmodecontIsZero) {
    BackendLog log;
    auto gs = recordingGs(log);
    // With PRMODECONT 0 the type still comes from PRIM but the flags come from PRMODE. The draw is
    // therefore a sprite with ABE and FST, and the TME from PRIM is gone.
    gs->writeRegister(0x1A, 0);
    gs->writeRegister(0x00, 6 | 1 << 4);           // sprite, TME
    gs->writeRegister(0x1B, 3 | 1 << 6 | 1 << 8);  // type ignored, ABE, FST
    gs->writeRegister(0x05, 0);
    gs->writeRegister(0x05, 0);
    ASSERT_EQ(log.draws.size(), 1u);
    const PrimAttributes& p = log.draws[0].state.prim;
    EXPECT_EQ(p.type, 6);
    EXPECT_EQ(p.tme, 0);
    EXPECT_EQ(p.abe, 1);
    EXPECT_EQ(p.fst, 1);
}

// Sends five vertices with X from 1 to 5 and returns the X values of each draw, so the result
// shows which vertices were used and in what order.
std::vector<std::vector<float>> kicks(uint32_t primType) {
    BackendLog log;
    auto gs = recordingGs(log);
    gs->writeRegister(0x00, primType);
    for (int i = 1; i <= 5; ++i) gs->writeRegister(0x05, static_cast<uint64_t>(i * 16));
    std::vector<std::vector<float>> out;
    for (const PrimitiveRecord& r : log.draws) {
        std::vector<float> xs;
        // Stops at vertexCount because the record has more slots than a small primitive fills.
        for (int i = 0; i < r.vertexCount; ++i) xs.push_back(r.vertices[i].x);
        out.push_back(xs);
    }
    return out;
}

TEST(GsState, StripsAndFansKickWithTheRightVertices) {
    using V = std::vector<std::vector<float>>;
    // A strip keeps its last two vertices for the next triangle; the fan below keeps its first and
    // its latest.
    EXPECT_EQ(kicks(4), (V{{1, 2, 3}, {2, 3, 4}, {3, 4, 5}}));
    EXPECT_EQ(kicks(5), (V{{1, 2, 3}, {1, 3, 4}, {1, 4, 5}}));
    EXPECT_EQ(kicks(2), (V{{1, 2}, {2, 3}, {3, 4}, {4, 5}}));
    // A sprite uses up both vertices, so the fifth one waits in the queue without a draw.
    EXPECT_EQ(kicks(6), (V{{1, 2}, {3, 4}}));
    EXPECT_EQ(kicks(0).size(), 5u);
    // Type 7 is not a primitive and must not draw however many vertices arrive.
    EXPECT_TRUE(kicks(7).empty());
}

TEST(GsState, XyzThreeQueuesWithoutDrawingAndPrimEmptiesTheQueue) {
    BackendLog log;
    auto gs = recordingGs(log);
    gs->writeRegister(0x00, 3);
    // 0x0D is XYZ3, which queues a vertex without a kick. Three of them would complete a triangle
    // if sent as XYZ2.
    for (int i = 0; i < 3; ++i) gs->writeRegister(0x0D, 0);
    EXPECT_TRUE(log.draws.empty());
    // Writing the same type again still empties the queue.
    gs->writeRegister(0x00, 3);
    EXPECT_EQ(gs->inspect([](GsState& s) { return s.queuedVertices; }), 0u);
}

TEST(GsState, VertexPositionAndDepthAreExact) {
    BackendLog log;
    auto gs = recordingGs(log);
    gs->writeRegister(0x00, 6);
    // 0x04 is XYZF2: X and Y are 0x8000 / 16 = 2048, Z has 24 bits and the fog value takes the top
    // byte.
    gs->writeRegister(0x04, 0x80000000ull | 0x8000 | 0xFFFFFFull << 32 | 0x42ull << 56);
    // XYZ2 uses all 32 bits for Z. The value 4294967295 needs double precision; a float would
    // round it to 4294967296.
    gs->writeRegister(0x05, 0xFFFFFFFF00000000ull);
    ASSERT_EQ(log.draws.size(), 1u);
    const GsVertex& a = log.draws[0].vertices[0];
    EXPECT_EQ(a.x, 2048.0f);
    EXPECT_EQ(a.y, 2048.0f);
    EXPECT_EQ(a.z, 16777215.0);
    EXPECT_EQ(a.fog, 0x42);
    EXPECT_EQ(log.draws[0].vertices[1].z, 4294967295.0);
    EXPECT_EQ(log.draws[0].vertices[2].q, 1.0f);  // unused slot keeps its defaults
}

TEST(GsState, RecordDerivesTextureSizeAndBilinearFlag) {
    // Bit 5 of TEX1 is MMAG and bits 6 to 8 are MMIN. Linear filtering in either one sets the
    // flag: 4 << 6 does, while 2 << 6 and 3 << 6 filter between mip levels but not within one.
    struct Case {
        uint64_t tex1;
        uint8_t linear;
    } cases[] = {{0, 0}, {1 << 5, 1}, {1 << 6, 1}, {2 << 6, 0}, {3 << 6, 0}, {4 << 6, 1}, {7 << 6, 1}};
    for (const Case& c : cases) {
        BackendLog log;
        auto gs = recordingGs(log);
        // TW 11 would be 2048 texels and is limited to 1024; TH 3 gives 8.
        gs->writeRegister(0x06, uint64_t{11} << 26 | uint64_t{3} << 30);
        gs->writeRegister(0x14, c.tex1);
        gs->writeRegister(0x00, 0);
        gs->writeRegister(0x05, 0);
        ASSERT_EQ(log.draws.size(), 1u);
        EXPECT_EQ(log.draws[0].state.linearFilter, c.linear) << c.tex1;
        EXPECT_EQ(log.draws[0].state.texWidth, 1024);
        EXPECT_EQ(log.draws[0].state.texHeight, 8);
    }
}

TEST(GsState, SignalLabelFinishAndDisplayAddressesReachThePrivilegedBlock) {
    BackendLog log;
    auto gs = recordingGs(log);
    GsPrivilegedBlock block;
    block.siglblid = 0xAAAAAAAA'FFFFFFFFull;
    gs->attach(nullptr, 0, &block);
    // The upper half is a mask for the lower: only the low 16 bits of SIGID change, so 0xFFFFFFFF
    // becomes 0xFFFF1234. CSR bit 0 reports the signal.
    gs->writeRegister(0x60, 0x0000FFFF'00001234ull);
    EXPECT_EQ(block.siglblid, 0xAAAAAAAA'FFFF1234ull);
    EXPECT_EQ(block.csr.load(), 1u);
    // LABEL works the same way on the upper half of SIGLBLID: mask 0xFF000000 replaces one byte of
    // 0xAAAAAAAA. It sets no CSR bit.
    gs->writeRegister(0x62, 0xFF000000'12345678ull);
    EXPECT_EQ(block.siglblid >> 32, 0x12AAAAAAull);
    EXPECT_EQ(block.csr.load(), 1u);
    // FINISH adds CSR bit 1 to the signal bit still set, giving 3.
    gs->writeRegister(0x61, 0);
    EXPECT_EQ(block.csr.load(), 3u);
    gs->writeRegister(0x5A, 0x1234);
    EXPECT_EQ(block.display1, 0x1234u);
}

TEST(GsState, FetchCopiesRowsOfTheStoredFrameAndRefusesOversizedOnes) {
    BackendLog log;
    auto gs = recordingGs(log);
    GsPrivilegedBlock block;
    gs->attach(nullptr, 0, &block);
    // The stored buffer has kDisplayMaxRows rows, but the fetch returns just the 448 in use: 448 x
    // 2560 = 1146880 bytes.
    log.display.pixels.assign(kDisplayStride * kDisplayMaxRows, 7);
    log.display.width = 640;
    log.display.height = 448;
    log.display.displayFbp = 0x80;
    gs->captureDisplayFrame();
    std::vector<uint8_t> out;
    uint32_t w = 0, h = 0, fbp = 0;
    ASSERT_TRUE(gs->fetchDisplayFrame(out, &w, &h, &fbp, nullptr, nullptr));
    EXPECT_EQ(out.size(), 1146880u);
    EXPECT_EQ(fbp, 0x80u);
    log.display.width = 641;
    // Fetch returns the stored frame, so the new width counts only after another capture. One
    // pixel over 640 is refused, and the outputs are cleared so that no old picture or size
    // remains.
    gs->captureDisplayFrame();
    EXPECT_FALSE(gs->fetchDisplayFrame(out, &w, &h, &fbp, nullptr, nullptr));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(w | h | fbp, 0u);
}

TEST(GsState, FullScreenCopySpriteSetsThePreferredSourceAndTheNextDrawClearsIt) {
    BackendLog log;
    auto gs = recordingGs(log);
    gs->writeRegister(0x07, 0x2000 | uint64_t{10} << 14);
    // The blend is (Cs - Cd) x FIX / 128 + Cd. With FIX 0x80 this is just Cs, so the sprite is a
    // plain copy despite ABE.
    gs->writeRegister(0x43, 0x64 | uint64_t{0x80} << 32);
    gs->writeRegister(0x4D, 0x80);
    // Bit 9 selects context 2, whose TEX0, ALPHA and FRAME were written above. TME, ABE and FST
    // are set too.
    gs->writeRegister(0x00, 6 | 1 << 4 | 1 << 6 | 1 << 8 | 1 << 9);
    gs->writeRegister(0x05, 0);
    // 640 x 448 covers the whole screen. This second vertex draws the sprite and so sets the
    // preferred source.
    gs->writeRegister(0x05, (640 * 16) | uint64_t{448 * 16} << 16);
    PreferredSource p;
    ASSERT_EQ(gs->preferredSourceOut(p), 1);
    EXPECT_EQ(p.frameFbp, 0x2000u);
    EXPECT_EQ(p.fbw, 10u);
    EXPECT_EQ(p.destFbp, 0x80u);
    // A single point in the same context is enough: the frame no longer equals the copied texture.
    gs->writeRegister(0x00, 0 | 1 << 9);
    gs->writeRegister(0x05, 0);
    EXPECT_EQ(gs->preferredSourceOut(p), 0);
}

TEST(GsState, TransferRegistersStartTransfersAndHwregSendsEightBytes) {
    BackendLog log;
    auto gs = recordingGs(log);
    gs->writeRegister(0x52, 4 | uint64_t{2} << 32);
    // TRXDIR starts the transfer with the registers written so far, so TRXREG has to come first.
    gs->writeRegister(0x53, 0);
    // HWREG data goes out lowest byte first.
    gs->writeRegister(0x54, 0x0807060504030201ull);
    ASSERT_EQ(log.transfers.size(), 1u);
    EXPECT_EQ(log.transfers[0].rrw, 4);
    EXPECT_EQ(log.transfers[0].xdir, 0u);
    EXPECT_EQ(log.transferBytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(GsState, TexZeroWritesOfferTheClutLoadAndTexflushReachesTheBackEnd) {
    BackendLog log;
    auto gs = recordingGs(log);
    gs->writeRegister(0x06, uint64_t{0x13} << 20 | uint64_t{1} << 61);
    // CLD is 0 in this TEX2_2 write, yet the load is still offered: GsState passes on CLD and
    // leaves the decision to the back end.
    gs->writeRegister(0x17, uint64_t{0x14} << 20);
    gs->writeRegister(0x3F, 0);
    ASSERT_EQ(log.clutLoads.size(), 2u);
    EXPECT_EQ(log.clutLoads[0].cld, 1);
    EXPECT_EQ(log.clutLoads[1].tpsm, 0x14);
    EXPECT_EQ(log.texFlushes, 1);
}

}  // namespace

#include <thread>

#include "draw_scene.h"

namespace {

TEST(GsStateBackEnd, SnapshotAndReplacementKeepLocalMemoryWhileDrawingGoesOn) {
    Scene s;
    // Row 4 lies outside the sprites drawn below, so this pixel must survive everything that
    // follows.
    s.put(0x00, 0, 1, 3, 4, 0xCAFEF00D);
    s.gs->snapshotLocalMemory();
    s.gs->withLocalMemorySnapshot([&](const uint8_t* data, size_t size) {
        ASSERT_EQ(size, kGsMemoryBytes);
        EXPECT_EQ(std::memcmp(data, s.memory.data(), size), 0);
    });
    // Snapshots and display captures run while the main thread draws, so both sides use the state
    // and the back end at the same time.
    std::thread reader([&] {
        for (int i = 0; i < 20; ++i) {
            s.gs->snapshotLocalMemory();
            s.gs->captureDisplayFrame();
        }
    });
    s.prim(6);
    for (int i = 0; i < 200; ++i) s.sprite(0, 10, 64, 20);
    // The thread holds a reference to s, so it has to end before the back end is replaced and the
    // scene goes away.
    reader.join();
    // A null back end must leave a working one behind on the same memory: the old pixel stays
    // readable and the next sprite is drawn.
    s.gs->replaceBackend(nullptr);
    EXPECT_EQ(s.framePixel(3, 4), 0xCAFEF00Du);
    s.sprite(0, 30, 4, 31);
    // No colour was set, so the sprite has the reset colour, 0x80 in each component.
    EXPECT_EQ(s.framePixel(1, 30), 0x80808080u);
}

}  // namespace
