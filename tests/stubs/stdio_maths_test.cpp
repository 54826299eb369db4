// The stdio streams (confined to the guest's device folders, C modes only, transfers inside guest
// memory, a bounded handle map) and the maths routines with the results the library fixes.
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "runtime/host_paths.h"
#include "stub_fixture.h"
#include "tests/support/host_folder.h"

namespace {

using namespace ps2_stubs;
namespace fs = std::filesystem;

// Runs the stdio handlers against a temporary folder tree and, in a last test on the plain
// fixture, the maths handlers against fixed results. SetUp points the shared host path
// configuration at the tree, open passes a guest path and mode to fopen, and the handle it returns
// feeds the transfers, seeks and close. The configuration outlives a test, so TearDown has to put
// the saved one back. lastError holds the error text of the latest open and is replaced by the
// next.
class StdioTest : public StubTest {
protected:
    void SetUp() override {
        StubTest::SetUp();
        root = gvr_test::freshFolder("gvr-stdio");
        fs::create_directories(root / "host");
        fs::create_directories(root / "cd");
        // Has to be read before setHostPathConfig replaces it, or TearDown would restore the
        // test's own folders.
        saved = hostPathConfig();
        HostPathConfig config;
        config.baseDir = root;
        config.hostRoot = root / "host";
        config.cdromRoot = root / "cd";
        config.mcRoot = root / "mc0";
        setHostPathConfig(config);
    }
    void TearDown() override {
        // Restored before the folder goes, so the configuration does not name a deleted tree.
        setHostPathConfig(saved);
        gvr_test::removeFolder(root);
    }
    // fopen(path, mode): the handle, or 0.
    uint32_t open(const std::string& path, const std::string& mode) {
        putString(0x10000, path);
        // The mode sits 1 KiB above the path and is written after it, so a longer path would be
        // overwritten from there on.
        putString(0x10400, mode);
        args({0x10000, 0x10400});
        testing::internal::CaptureStdout();
        // gtest allows one capture per stream at a time, so a test must not call open while it is
        // capturing stdout or stderr itself.
        testing::internal::CaptureStderr();
        call(fopen);
        testing::internal::GetCapturedStdout();
        lastError = testing::internal::GetCapturedStderr();
        return static_cast<uint32_t>(v0());
    }
    int64_t close(uint32_t handle) {
        args({handle});
        call(fclose);
        return v0s();
    }
    fs::path root;
    HostPathConfig saved;
    std::string lastError;
};

TEST_F(StdioTest, PathsResolveUnderTheDeviceFoldersAndNeverOutside) {
    const uint32_t handle = open("host0:out.txt", "wb");
    ASSERT_NE(handle, 0u) << lastError;
    putString(0x20000, "hello");
    // The order is buffer, element size, element count, handle, and v0 answers in elements.
    args({0x20000, 1, 5, handle});
    call(fwrite);
    EXPECT_EQ(v0(), 5u);
    // Closed before the host reads the file, so that buffered bytes have reached it.
    EXPECT_EQ(close(handle), 0);
    std::ifstream in(root / "host" / "out.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "hello");

    // Paths that would leave the folders, or name any host file, are refused before the host
    // sees them: nothing is created.
    for (const char* path : {"host0:../escape.txt", "host0:/../../escape.txt", "/tmp/gvr-escape.txt",
                             "C:\\gvr-escape.txt", "rom0:IOPBTCONF"}) {
        // Mode "w" would create the file if the path got through, which the exists checks below
        // would notice.
        EXPECT_EQ(open(path, "w"), 0u) << path;
        EXPECT_NE(lastError.find("ps2_stub fopen error: Failed to open"), std::string::npos) << path;
    }
    EXPECT_FALSE(fs::exists(root / "escape.txt"));
    EXPECT_FALSE(fs::exists("/tmp/gvr-escape.txt"));
}

TEST_F(StdioTest, OnlyTheCLibrarysModesArePassedOn) {
    // The file exists beforehand, so a refused open can be put down to the mode.
    std::ofstream(root / "host" / "in.bin") << "data";
    struct Case {
        const char* mode;
        bool accepted;
    } cases[] = {{"r", true}, {"rb", true}, {"r+b", true}, {"rb+", true}, {"a+", true},
                 {"", false}, {"x", false}, {"rw", false}, {"r+bx", false}, {"wx", false}, {"rt,ccs=UTF-8", false}};
    for (const Case& c : cases) {
        const uint32_t handle = open("host0:in.bin", c.mode);
        EXPECT_EQ(handle != 0, c.accepted) << "mode '" << c.mode << "'";
        if (handle != 0) close(handle);
    }
}

TEST_F(StdioTest, HandlesRiseClosedOnesAreRefusedAndTheMapIsBounded) {
    std::ofstream(root / "host" / "f.bin") << "0123456789";
    const uint32_t first = open("host0:f.bin", "rb");
    const uint32_t second = open("host0:f.bin", "rb");
    ASSERT_NE(first, 0u);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(close(first), 0);
    // Reusing a number would let an old guest handle reach a newer stream.
    EXPECT_EQ(open("host0:f.bin", "rb"), second + 1);  // a closed handle is not given out again
    testing::internal::CaptureStderr();
    EXPECT_EQ(close(first), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ps2_stub fclose error: Invalid file handle 0x" + (std::stringstream() << std::hex << first).str() + "\n");
    EXPECT_EQ(close(0), 0);

    std::vector<uint32_t> open_;
    // Four more attempts than the limit, so the loop meets a refusal and stops with its message in
    // lastError.
    for (size_t i = 0; i < kMaxStdioStreams + 4; ++i) {
        const uint32_t h = open("host0:f.bin", "rb");
        if (h == 0) break;
        open_.push_back(h);
    }
    // An upper bound, not an exact count, because two streams opened above are still open.
    EXPECT_LE(open_.size(), kMaxStdioStreams);
    EXPECT_NE(lastError.find("too many open streams"), std::string::npos);
    for (uint32_t h : open_) close(h);
}

TEST_F(StdioTest, TransfersStayInsideGuestMemory) {
    {
        std::ofstream out(root / "host" / "big.bin", std::ios::binary);
        out << std::string(256, 'x');
    }
    const uint32_t handle = open("host0:big.bin", "rb");
    ASSERT_NE(handle, 0u);
    // 64 elements of 4 bytes asked for 32 bytes before the end of RAM: only the 8 that fit.
    args({0x1FFFFE0, 4, 64, handle});
    call(fread);
    EXPECT_EQ(v0(), 8u);
    // Element count 0 is invalid.
    testing::internal::CaptureStderr();
    args({0x20000, 4, 0, handle});
    call(fread);
    EXPECT_EQ(v0(), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("fread error: Invalid arguments."), std::string::npos);
    // fseek: whence 3 refused; a negative offset moves back.
    args({handle, 0, 3});
    testing::internal::CaptureStderr();
    call(fseek);
    EXPECT_EQ(v0s(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fseek error: Invalid whence value: 3\n");
    args({handle, 0, 2});
    call(fseek);
    // 0xFFFFFFF0 is -16 as a signed 32-bit offset. From the end at 256 it leads to 240, which
    // ftell confirms.
    args({handle, 0xFFFFFFF0u, 1});
    call(fseek);
    EXPECT_EQ(v0s(), 0);
    args({handle});
    call(ftell);
    EXPECT_EQ(v0(), 240u);
    close(handle);
}

TEST_F(StubTest, MathsRoutinesGiveTheLibrarysResults) {
    auto setF = [&](int r, float v) { std::memcpy(&ctx.fpr[r], &v, 4); };
    auto f0 = [&] { return ctx.fpr[0]; };

    struct Rem {
        uint32_t x, n, y0;
    } rems[] = {{0x40400000, 2, 0xBE10FDB0}, {0x3F490FDB, 0, 0x3F490FDB}, {0x41200000, 6, 0x3F1341C0}};
    for (const Rem& r : rems) {
        ctx.fpr[12] = r.x;
        args({0x30000});
        // Filled with ones so that the zero expected in the second word proves it was written.
        putWord(0x30004, 0xFFFFFFFF);
        call(__ieee754_rem_pio2f);
        EXPECT_EQ(v0s(), static_cast<int32_t>(r.n)) << std::hex << r.x;
        EXPECT_EQ(word(0x30000), r.y0) << std::hex << r.x;
        EXPECT_EQ(word(0x30004), 0u);
    }
    // atan of a zero f12 takes a0's bits; v0 holds the result's bits.
    setF(12, 0.0f);
    // 0x3F800000 is 1.0, whose arctangent is pi/4, 0x3F490FDB.
    args({0x3F800000});
    call(atan);
    EXPECT_EQ(f0(), 0x3F490FDBu);
    EXPECT_EQ(v0(), 0x3F490FDBu);
    // atan2 reads f14; __kernel_sinf ignores f13 when a0 is 0.
    setF(12, 1.0f), setF(13, 5.0f), setF(14, -1.0f);
    call(atan2);
    EXPECT_FLOAT_EQ(std::bit_cast<float>(f0()), std::atan2(1.0f, -1.0f));
    args({0});
    call(__kernel_sinf);
    EXPECT_EQ(f0(), std::bit_cast<uint32_t>(std::sin(1.0f)));
    // fabs clears the sign bit only.
    ctx.fpr[12] = 0xFFC00001u;
    call(fabs);
    EXPECT_EQ(f0(), 0x7FC00001u);

    struct Abs {
        uint32_t in, out;
    } abss[] = {{0x80000000u, 0x7FFFFFFFu}, {0xFFFFFFFFu, 1}, {5, 5}};
    for (const Abs& a : abss) {
        args({a.in});
        call(abs);
        EXPECT_EQ(v0(), a.out);
        EXPECT_EQ(v0High(), 0u);
    }

    struct Div {
        int64_t a, b;
        uint64_t v0, v1;
    } divs[] = {{-7, 2, 0xFFFFFFFFFFFFFFFDull, 0xFFFFFFFFull},
                {5, 0, 0, 0},
                {INT64_MIN, -1, 0x8000000000000000ull, 0x80000000ull},
                {0x100000000ll, 3, 0x55555555ull, 0}};
    for (const Div& d : divs) {
        // Written as 64-bit values because args() would keep only the low 32 bits.
        ctx.gpr[reg::a0].sd[0] = d.a;
        ctx.gpr[reg::a1].sd[0] = d.b;
        call(__divdi3);
        EXPECT_EQ(v0(), d.v0) << d.a << "/" << d.b;
        EXPECT_EQ(ctx.gpr[reg::v1].d[0], d.v1) << d.a << "/" << d.b;
    }
}

}  // namespace
