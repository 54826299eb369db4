// GIF packets: PACKED, REGLIST and IMAGE against a recording back end, the upload fast path, the
// packed-only path, cut packets and huge NLOOPs.
#include <gtest/gtest.h>

#include <cstring>

#include "recording_backend.h"

namespace {

// Builds packets with GifBuilder, feeds them to a GsState whose back end records its calls, and
// checks the draws and image bytes in the log. The arguments of tag() are NLOOP, FLG, NREG, the
// register list, EOP, PRE and PRIM. The register list has four bits per entry with the first entry
// lowest, which is how these constants are combined. Each log is declared before the GsState that
// writes to it, so it lives longer.
constexpr uint64_t kStq = 0x2, kRgba = 0x1, kXyz2 = 0x5;


TEST(GifPackets, ShortBuffersAreIgnored) {
    BackendLog log;
    auto gs = recordingGs(log);
    GifBuilder g;
    g.tag(1, 0, 1, 0xE);
    g.ad(0x00, 6);
    // One byte short of the 16-byte tag, so not even the tag may be read.
    std::vector<uint8_t> cut(g.bytes.begin(), g.bytes.begin() + 15);
    // gifTagCount is shared by all the tests in the process, so a test compares it with an earlier
    // reading, not with a fixed number.
    const uint64_t tags = gifTagCount;
    gs->processGifPacket(cut.data(), 15);
    gs->processGifPacket(nullptr, 64);
    EXPECT_EQ(gifTagCount, tags);
}

TEST(GifPackets, PackedAppliesRegistersInOrderAndQComesFromStq) {
    BackendLog log;
    auto gs = recordingGs(log);
    GifBuilder g;
    // Two loops of three registers take six qwords. PRE sets PRIM 6, a sprite, so the second XYZ2
    // draws. A PACKED colour has no room for Q, which is why the Q of the latest STQ goes with it.
    g.tag(2, 0, 3, kStq | kRgba << 4 | kXyz2 << 8, false, true, 6);
    g.qword(0x3F800000'3F000000ull, 0x3F000000);  // S 0.5, T 1.0, Q 0.5
    // Each 32-bit word carries one component in its low byte: 0x11, 0x22, 0x33 and 0x44 become
    // 0x44332211.
    g.qword(0x00000022'00000011ull, 0x00000044'00000033ull);
    // X 0x10 and Y 0x20 are 12.4 fixed point, so 1.0 and 2.0.
    g.qword(0x00000020'00000010ull, 0x12345678);
    g.qword(0, 0);  // Q bits 0: Q 1.0
    g.qword(0x11, 0x80ull << 32);
    g.qword(0x00000040'00000030ull, 7);
    gs->processGifPacket(g.bytes.data(), static_cast<uint32_t>(g.bytes.size()));
    ASSERT_EQ(log.draws.size(), 1u);
    const GsVertex& a = log.draws[0].vertices[0];
    const GsVertex& b = log.draws[0].vertices[1];
    EXPECT_EQ(a.q, 0.5f);
    EXPECT_EQ(a.s, 0.5f);
    EXPECT_EQ(a.t, 1.0f);
    EXPECT_EQ(a.rgba, 0x44332211u);
    EXPECT_EQ(a.x, 1.0f);
    EXPECT_EQ(a.y, 2.0f);
    EXPECT_EQ(b.q, 1.0f);
    EXPECT_EQ(b.rgba >> 24, 0x80u);
    EXPECT_EQ(b.z, 7.0);
}

TEST(GifPackets, EachTagStartsWithQOne) {
    BackendLog log;
    auto gs = recordingGs(log);
    GifBuilder g;
    g.tag(1, 0, 1, kStq, false, true, 0);
    // Leaves Q at 0.5. The next tag has a colour but no STQ, so without the reset its vertex would
    // carry 0.5.
    g.qword(0, 0x3F000000);
    // No PRE here: the type stays 0, a point, from the first tag, and one XYZ2 is enough to draw.
    g.tag(1, 0, 2, kRgba | kXyz2 << 4, true);
    g.qword(0, 0);
    g.qword(0, 0);
    gs->processGifPacket(g.bytes.data(), static_cast<uint32_t>(g.bytes.size()));
    ASSERT_EQ(log.draws.size(), 1u);
    EXPECT_EQ(log.draws[0].vertices[0].q, 1.0f);
}

TEST(GifPackets, EopDoesNotStopParsingAndReglistPadsOddCounts) {
    BackendLog log;
    auto gs = recordingGs(log);
    GifBuilder g;
    g.tag(1, 1, 3, 0x00 | 0x01 << 4 | 0x05 << 8, true);  // PRIM, RGBAQ, XYZ2: 24 bytes + 8 padding
    g.u64(0);                                             // point
    g.u64(0x3F000000'000000FFull);                        // RGBAQ with Q 0.5 (REGLIST: the A+D form)
    g.u64(0x0030'0010);
    g.u64(0xDEADBEEF);  // padding, never applied
    g.tag(1, 0, 1, 0xE, true);
    // X 0x40 is 4.0. If the padding were not skipped, the tag before this data would be read 8
    // bytes too early and this draw would be missing.
    g.ad(0x05, 0x0050'0040);
    gs->processGifPacket(g.bytes.data(), static_cast<uint32_t>(g.bytes.size()));
    ASSERT_EQ(log.draws.size(), 2u);
    EXPECT_EQ(log.draws[0].vertices[0].q, 0.5f);
    EXPECT_EQ(log.draws[0].vertices[0].rgba & 0xFF, 0xFFu);
    EXPECT_EQ(log.draws[1].vertices[0].x, 4.0f);
}

TEST(GifPackets, AdcSuppressesTheKickAndPackedZIsRoundedToSinglePrecision) {
    BackendLog log;
    auto gs = recordingGs(log);
    GifBuilder g;
    g.tag(1, 0, 1, 0xE, false, true, 0);
    g.qword(0, 1ull << 47);  // PACKED XYZ2 with ADC, via a second tag below
    g.bytes.clear();
    g.tag(3, 0, 1, kXyz2, false, true, 0);
    // Bit 47 of the upper half is ADC. Z is 0x01000001 = 16777217, the first whole number that
    // single precision cannot hold.
    g.qword(0, 0x01000001ull | 1ull << 47);
    g.qword(0, 0x01000001ull);
    g.qword(0, 0x01000001ull);
    gs->processGifPacket(g.bytes.data(), static_cast<uint32_t>(g.bytes.size()));
    ASSERT_EQ(log.draws.size(), 2u);  // the first vertex was queued without a kick
    EXPECT_EQ(log.draws[0].vertices[0].z, 16777216.0);
    // A direct register write keeps all 32 bits of Z, so 16777217 survives here while the PACKED
    // form gave 16777216.
    gs->writeRegister(0x05, 0x01000001ull << 32);
    ASSERT_EQ(log.draws.size(), 3u);
    EXPECT_EQ(log.draws[2].vertices[0].z, 16777217.0);
}

TEST(GifPackets, FlagThreeIsImageAndImageDataIsCutToTheBuffer) {
    BackendLog log;
    auto gs = recordingGs(log);
    GifBuilder g;
    // NLOOP 2 announces two qwords, which matches the 32 bytes appended.
    g.tag(2, 3, 1, 0);
    for (int i = 0; i < 32; ++i) g.bytes.push_back(static_cast<uint8_t>(i));
    gs->processGifPacket(g.bytes.data(), static_cast<uint32_t>(g.bytes.size()));
    EXPECT_EQ(log.transferBytes.size(), 32u);
    // NLOOP 0x7FFF with 20 bytes of data sends just those bytes.
    log.transferBytes.clear();
    GifBuilder h;
    // The tag announces 0x7FFF x 16 = 524272 bytes, far more than the buffer holds.
    h.tag(0x7FFF, 2, 1, 0);
    for (int i = 0; i < 20; ++i) h.bytes.push_back(1);
    gs->processGifPacket(h.bytes.data(), static_cast<uint32_t>(h.bytes.size()));
    EXPECT_EQ(log.transferBytes.size(), 20u);
}

TEST(GifPackets, HugePackedNloopWithLittleDataStopsAtTheEnd) {
    BackendLog log;
    auto gs = recordingGs(log);
    GifBuilder g;
    g.tag(0x7FFF, 0, 1, kXyz2, false, true, 0);
    for (int i = 0; i < 3; ++i) g.qword(0, 0);
    // The last 8 bytes are not a whole qword, so they must not count as a fourth vertex.
    g.bytes.resize(g.bytes.size() + 8, 0);  // half a qword more
    gs->processGifPacket(g.bytes.data(), static_cast<uint32_t>(g.bytes.size()));
    EXPECT_EQ(log.draws.size(), 3u);
}

// Sets up a transfer of 4 x 2 pixels of 32 bits at block 0x100 and appends the data. TRXDIR at
// 0x53 comes last because writing it starts the transfer. dataBytes must be a multiple of 16,
// since NLOOP is dataBytes / 16.
GifBuilder uploadPacket(uint32_t dataBytes) {
    GifBuilder g;
    g.tag(4, 0, 1, 0xE, false);
    g.ad(0x50, uint64_t{0x100} << 32 | uint64_t{1} << 48);
    g.ad(0x51, 0);
    g.ad(0x52, 4 | uint64_t{2} << 32);
    g.ad(0x53, 0);
    g.tag(dataBytes / 16, 2, 1, 0, true);
    for (uint32_t i = 0; i < dataBytes; ++i) g.bytes.push_back(static_cast<uint8_t>(i));
    return g;
}

TEST(GifPackets, TheUploadPacketGoesStraightToTheUpload) {
    BackendLog log;
    auto gs = recordingGs(log);
    GifBuilder g = uploadPacket(32);
    const uint64_t tags = gifTagCount;
    gs->processGifPacket(g.bytes.data(), static_cast<uint32_t>(g.bytes.size()));
    // The packet has the exact shape and size of an upload: 16 + 64 + 16 + 32 = 128 bytes. An
    // unchanged counter proves that the shortcut was taken.
    EXPECT_EQ(gifTagCount, tags);  // no tag loop
    ASSERT_EQ(log.transfers.size(), 1u);
    EXPECT_EQ(log.transfers[0].dbp, 0x100u);
    EXPECT_EQ(log.transferBytes.size(), 32u);
    // One byte more: parsed tag by tag, and still uploads.
    BackendLog log2;
    auto gs2 = recordingGs(log2);
    // At 129 bytes the shape no longer matches, so both tags are counted. The image tag still
    // limits the upload to 32 bytes.
    g.bytes.push_back(0);
    gs2->processGifPacket(g.bytes.data(), static_cast<uint32_t>(g.bytes.size()));
    EXPECT_EQ(gifTagCount, tags + 2);
    ASSERT_EQ(log2.transfers.size(), 1u);
    EXPECT_EQ(log2.transferBytes.size(), 32u);
}

TEST(GifPackets, PackedOnlyPathRefusesOtherTagsAndChangesNothing) {
    BackendLog log;
    auto gs = recordingGs(log);
    GifBuilder g;
    // FLG 1 is REGLIST and its data would set PRIM to 6. The type stays 0, so the refusal comes
    // before any register is applied.
    g.tag(1, 1, 1, 0x0);
    g.u64(6);
    g.u64(0);
    EXPECT_FALSE(gs->processPackedOnlyPacket(g.bytes.data(), static_cast<uint32_t>(g.bytes.size())));
    EXPECT_EQ(gs->inspect([](GsState& s) { return s.primReg.type; }), 0);
    GifBuilder p;
    p.tag(2, 0, 1, kXyz2, false, true, 0);
    p.qword(0, 0);
    p.qword(0, 0);
    EXPECT_TRUE(gs->processPackedOnlyPacket(p.bytes.data(), static_cast<uint32_t>(p.bytes.size())));
    EXPECT_EQ(log.draws.size(), 2u);
    // Two loops are announced and one qword is left. The packet is refused as a whole: the first
    // vertex would fit, yet no draw is added.
    p.bytes.resize(p.bytes.size() - 16);  // data no longer fills the buffer exactly
    EXPECT_FALSE(gs->processPackedOnlyPacket(p.bytes.data(), static_cast<uint32_t>(p.bytes.size())));
    EXPECT_EQ(log.draws.size(), 2u);
}

// A packet cut at any byte applies a prefix of what the whole one applies and never sends more
// image bytes than arrived (each cut lives in a buffer of exactly its size).
TEST(GifPackets, APacketCutAtAnyByteGivesAPrefixOfTheWholeOne) {
    // PACKED sends two vertices and REGLIST three more. With type 3 the first three make one
    // triangle and two stay queued, so the whole packet draws once. One 8-byte pad follows the
    // three REGLIST values.
    GifBuilder g;
    g.tag(2, 0, 2, kRgba | kXyz2 << 4, false, true, 3);
    for (int i = 0; i < 4; ++i) g.qword(static_cast<uint64_t>(i), static_cast<uint64_t>(i) << 32);
    g.tag(3, 1, 1, 0x05);
    for (int i = 0; i < 3; ++i) g.u64(static_cast<uint64_t>(i) << 4);
    g.u64(0);
    g.tag(2, 2, 1, 0, true);
    for (int i = 0; i < 32; ++i) g.bytes.push_back(static_cast<uint8_t>(i));
    BackendLog whole;
    recordingGs(whole)->processGifPacket(g.bytes.data(), static_cast<uint32_t>(g.bytes.size()));
    ASSERT_EQ(whole.draws.size(), 1u);
    // Both ends count: cut 0 is an empty packet and the last cut is the whole one.
    for (size_t cut = 0; cut <= g.bytes.size(); ++cut) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[cut + 1]);
        std::memcpy(exact.get(), g.bytes.data(), cut);
        BackendLog log;
        recordingGs(log)->processGifPacket(exact.get(), static_cast<uint32_t>(cut));
        ASSERT_LE(log.draws.size(), whole.draws.size()) << cut;
        ASSERT_LE(log.transferBytes.size(), cut) << cut;
        ASSERT_TRUE(std::equal(log.transferBytes.begin(), log.transferBytes.end(), whole.transferBytes.begin()))
            << cut;
    }
}

}  // namespace

#include <filesystem>
#include <fstream>

#include "tests/support/host_folder.h"
#include "tests/support/run_program.h"

namespace {

// The dump switches are read once per process: this case runs as a child.
TEST(GifDumpChild, TextAndImageDumps) {
    // The variable gives the path for the image file and also marks the child run; in a normal run
    // of the test binary the case skips itself.
    const char* prefix = std::getenv("GVR_IMGDUMP");
    if (prefix == nullptr) GTEST_SKIP() << "runs as the child of GifDumps";
    BackendLog log;
    auto gs = recordingGs(log);
    GifBuilder g;
    g.tag(1, 0, 2, 0x1 | 0x5 << 4, false, true, 6);
    g.qword(0x11, 0x22);
    g.qword(0x33, 0x44);
    g.tag(1, 1, 1, 0x3);
    g.u64(0x55);
    g.u64(0);
    // 64 qwords are 1024 bytes, the size expected of the image file.
    g.tag(64, 2, 1, 0, true);
    g.bytes.resize(g.bytes.size() + 1024, 0xAB);
    testing::internal::CaptureStdout();
    gs->processGifPacket(g.bytes.data(), static_cast<uint32_t>(g.bytes.size()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("nloop=1 flg=0 nreg=2 eop=0 pre=1 prim=0x6 regs=0000000000000051 fbp=0x0\n"
                       "[gif]    0000000000000011 0000000000000022\n"
                       "[gif]    0000000000000033 0000000000000044\n"),
              std::string::npos)
        << out;
    // REGLIST values are printed one per line behind their register number, here 3.
    EXPECT_NE(out.find("[gif]    r3=0000000000000055\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("nloop=64"), std::string::npos) << out;  // GVR_GIFDUMP=2: two tags only
    // Image files are numbered from 0 behind the prefix.
    std::ifstream image(std::string(prefix) + "_0.bin", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), 1024u);
}

TEST(GifPackets, GifDumps) {
    const gvr_test::WorkFolder dir("gs_gifdump");
    const std::string prefix = (dir / "image").string();
    // Starts this same test binary again with a filter, so the switches are in the environment
    // before their first use.
    const auto r = testing_support::runProgram("/proc/self/exe", {"--gtest_filter=GifDumpChild.*"},
                                               {{"GVR_GIFDUMP", "2"}, {"GVR_IMGDUMP", prefix.c_str()}}, dir, 60);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // A skipped child also exits with 0, so the output must show that one test really passed.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
