// Drawing diagnostics: the F3 frame dump, the compare mode (in a child process: its switch is
// read once), and the build's floating-point settings that exact drawing relies on.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "draw_scene.h"
#include "gs/exact_numerics.h"
#include "gs/gs_diagnostics.h"
#include "tests/support/host_folder.h"
#include "tests/support/run_program.h"

namespace {

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FrameDump, F3WritesFourFramesIntoTheNamedFileAndReportsAFileItCannotWrite) {
    const gvr_test::WorkFolder dir("gs_f3");
    const std::string prefix = (dir / "shot").string();
    setenv("GVR_FOTO", prefix.c_str(), 1);
    Scene s;
    testing::internal::CaptureStdout();
    requestGsFrameDump();
    s.gs->onVSync();
    EXPECT_EQ(frameDumpOpen.load(), 1);
    s.prim(6);
    s.sprite(0, 0, 2, 2);
    s.prim(6);
    s.reg(0x0D, 0);  // XYZ3: assembled without a kick
    s.reg(0x0D, 0);
    for (int i = 0; i < 4; ++i) s.gs->onVSync();
    EXPECT_EQ(frameDumpOpen.load(), 0);
    const std::string name = (dir / "shot_gs1.txt").string();  // the first dump of the process
    const std::string dump = readFile(name);
    EXPECT_EQ(dump.find("P t6 tme=0"), 0u) << dump;
    EXPECT_NE(dump.find("\nAP t6"), std::string::npos) << dump;
    size_t frames = 0;
    for (size_t at = dump.find("V\n"); at != std::string::npos; at = dump.find("V\n", at + 1)) ++frames;
    EXPECT_EQ(frames, 4u);
    setenv("GVR_FOTO", (dir / "missing" / "shot").string().c_str(), 1);
    requestGsFrameDump();
    s.gs->onVSync();
    unsetenv("GVR_FOTO");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[gvr] F3: every primitive of the next 4 frames goes in " + name), std::string::npos) << out;
    EXPECT_NE(out.find("[gvr] F3: could not write"), std::string::npos) << out;
    EXPECT_EQ(frameDumpOpen.load(), 0);
}

TEST(CompareModeChild, BothPathsAgreeAndSmallDifferencesAreOnlyRetouches) {
    if (std::getenv("GVR_GSCONFRONTO") == nullptr) GTEST_SKIP() << "runs as the child of CompareMode";
    Scene s;
    s.reg(0x42, 0 | 1 << 2 | 0 << 4 | 1 << 6);
    for (int i = 0; i < 3999; ++i) {
        s.prim(i % 2 ? 6 : 3 | 1 << 3 | 1 << 6);
        s.rgba(0x80000000u | static_cast<uint32_t>(i * 2654435761u));
        s.xyz(static_cast<float>(i % 50), static_cast<float>(i % 37));
        s.xyz(static_cast<float>(i % 50 + 7), static_cast<float>(i % 37 + 3));
        if (i % 2 == 0) s.xyz(static_cast<float>(i % 50 + 2), static_cast<float>(i % 37 + 9));
    }
    for (const auto& [key, g] : gsCompareGroups()) EXPECT_EQ(g.differing, 0u) << std::hex << key;
    // A pixel changed behind the compare copy's back, next to a sprite: one retouch of 3 in a
    // channel, not a difference.
    const uint32_t before = s.framePixel(100, 100);
    uint32_t word = before + 3;
    uint32_t address = 0;
    bool high = false;
    gsPixelByteAddress(0x00, 0, 1, 100, 100, address, high);
    std::memcpy(s.memory.data() + address, &word, 4);
    testing::internal::CaptureStdout();
    s.prim(6);
    s.xyz(101, 101);
    s.xyz(104, 104);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[gvr] GS confronto dopo 4000 primitive"), std::string::npos) << out;
    uint64_t retouched = 0, different = 0;
    for (const auto& [key, g] : gsCompareGroups()) {
        retouched += g.differing;
        different += g.different;
    }
    EXPECT_EQ(retouched, 1u);
    EXPECT_EQ(different, 0u);
}

// The plain mode, variant 2 (no page cache on the fast side) and variant 3 (the fast path with
// its plain per-pixel loops as the reference for the first 4,000 of every 40,000 primitives).
TEST(CompareMode, RunsBothPathsInAChild) {
    for (const char* variant : {"1", "2", "3"}) {
        const gvr_test::WorkFolder dir("gs_compare");
        const auto r = testing_support::runProgram("/proc/self/exe", {"--gtest_filter=CompareModeChild.*"},
                                                   {{"GVR_GSCONFRONTO", variant}}, dir, 120);
        EXPECT_EQ(r.exitCode, 0) << variant << r.out;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << variant << r.out;
    }
}

// Exact drawing needs IEEE single precision without contraction into FMA, without fast-math
// and with rounding to nearest.
TEST(FloatingPoint, TheBuildKeepsExactArithmetic) {
#ifdef __FAST_MATH__
    FAIL() << "built with fast-math";
#endif
    EXPECT_EQ(FLT_EVAL_METHOD, 0);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    volatile float a = 1.0f + 0x1p-12f;
    const float product = a * a;
    volatile float p = product;
    const float residue = a * a - p;  // an FMA would give the rounding error 2^-24, not 0
    EXPECT_EQ(residue, 0.0f);
    EXPECT_EQ(gsTruncToInt(std::numeric_limits<float>::quiet_NaN()), INT_MIN);
    EXPECT_EQ(gsTruncToInt(3e9f), INT_MIN);
    EXPECT_EQ(gsTruncToInt(-2.9f), -2);
}

}  // namespace

namespace {

// GVR_GSDUMP and GVR_GSCLASSI are read once per process: this case runs as a child.
TEST(StateRunChild, RunsOfOneStateAndTheirMarkersAndTheClassReport) {
    if (std::getenv("GVR_GSDUMP") == nullptr) GTEST_SKIP() << "runs as the child of StateRuns";
    Scene s;
    testing::internal::CaptureStdout();
    s.gs->onVSync();  // vblank 1: the window opens
    s.prim(6);
    for (int i = 0; i < 5; ++i) s.sprite(static_cast<float>(i), 0, static_cast<float>(i + 2), 3);
    s.reg(0x06, tex0(0x100, 1, 0x13, 2, 2, 0, 0, 0x200, 0, 0, 0, 1));  // a CLUT load: a marker
    s.prim(6);
    for (int i = 0; i < 5; ++i) s.sprite(static_cast<float>(i), 0, static_cast<float>(i + 2), 3);
    s.gs->onVSync();  // the window closes
    for (int i = 0; i < 254; ++i) s.gs->onVSync();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[gsd] INIZIO vb=1\n"), std::string::npos) << out;
    const size_t first = out.find(" n=5 via=B xy=0,0-6,3");
    const size_t marker = out.find("[gsd] -- clut 200 1\n");
    const size_t second = out.find(" n=5 via=B", first + 1);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_LT(first, marker) << out;
    EXPECT_LT(marker, second) << out;
    EXPECT_NE(out.find("[gsd] FINE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[cla] totale Gcicli"), std::string::npos) << out;
    EXPECT_NE(out.find("t6 tme0 abe0 lin0 foto0 ztst1 zm1 tpsm00 fpsm00 prim(k)=0"), std::string::npos) << out;
    EXPECT_NE(out.find("[seg] bande 16+:"), std::string::npos) << out;
}

TEST(StateRuns, RunInAChildWithTheirSwitches) {
    const gvr_test::WorkFolder dir("gs_runs");
    const auto r = testing_support::runProgram("/proc/self/exe", {"--gtest_filter=StateRunChild.*"},
                                               {{"GVR_GSDUMP", "1"}, {"GVR_GSCLASSI", "1"}}, dir, 60);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
