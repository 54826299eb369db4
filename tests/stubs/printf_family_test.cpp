// The printf family: what each entry point answers, what it stores and where its text goes.
#include <cstdio>

#include "runtime/engine_log.h"
#include "stub_fixture.h"
#include "tests/support/child_process.h"

using namespace ps2_stubs;

namespace {

// Runs the printf handlers on format strings in guest RAM and checks their separate outputs: the
// count or -1 in v0, the bytes stored at a guest address and the text sent to a host stream. The
// entry points differ in where the format and the arguments sit: in successive registers or in a
// guest list of words. Error texts are compared whole, so the order of calls inside one capture
// matters.
constexpr uint32_t kFormat = 0x10000;
// Lies 64 KiB above the format, so the two do not overlap. The tests also keep %s texts at 0x30000
// and argument lists at 0x40000.
constexpr uint32_t kDest = 0x20000;

class PrintfTest : public StubTest {
protected:
    // Returns the address so that it can stand inside an args() list. Each use overwrites the
    // previous format, so one format exists at a time.
    uint32_t format(const std::string& text) {
        putString(kFormat, text);
        return kFormat;
    }
};

TEST_F(PrintfTest, PrintfMeasuresAndDiscards) {
    testing::internal::CaptureStdout();
    args({format("%d-%s"), 12, 0});
    call(printf);
    EXPECT_EQ(v0(), 9u);  // "12-(null)"
    EXPECT_EQ(v0High(), 0u);
    args({format("")});
    call(printf);
    EXPECT_EQ(v0(), 0u);
    args({format("%3000d"), 1});
    call(printf);
    // The width asks for 3000 characters, but the count stops at 2048.
    EXPECT_EQ(v0(), 2048u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(PrintfTest, PrintfRTakesItsFormatFromA1) {
    // The double comes from a2 and a3, the next argument from t0.
    const double d = 0.25;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    // The low word goes first: 0.25 is 0x3FD0000000000000, so a2 gets 0 and a3 gets 0x3FD00000.
    args({0x5555, format("%f %d"), static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), 7});
    call(printf_r);
    EXPECT_EQ(v0(), 10u);  // "0.250000 7"
    args({0x5555, format("%d"), 123});
    call(printf_r);
    EXPECT_EQ(v0(), 3u);
}

TEST_F(PrintfTest, MissingFormatsAreReported) {
    testing::internal::CaptureStderr();
    args({0});
    call(printf);
    EXPECT_EQ(v0s(), -1);
    args({0, 0});
    call(printf_r);
    EXPECT_EQ(v0s(), -1);
    args({kDest, 0});
    call(sprintf);
    EXPECT_EQ(v0s(), -1);
    args({kDest, 0, 0});
    call(vsprintf);
    EXPECT_EQ(v0s(), -1);
    // The size is valid here, so the missing format alone causes the failure.
    args({kDest, 16, 0});
    call(snprintf);
    EXPECT_EQ(v0s(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "printf error: Invalid format string address provided: 0x0\n"
              "printf_r error: Invalid format string address provided: 0x0\n"
              "sprintf error: Invalid format address provided. Dest: 0x20000, Format: 0x0\n"
              "vsprintf error: Invalid address provided. Dest: 0x20000, Format: 0x0\n"
              "snprintf error: Invalid address provided or size is zero. Dest: 0x20000, Format: 0x0, Size: 16\n");
}

TEST_F(PrintfTest, ScePrintfLeavesV0Alone) {
    ctx.gpr[reg::v0].d[0] = 0x0123456789ABCDEFull;
    // Both halves get a value so that a write to either one shows in the 128-bit comparison below,
    // after a valid format and after address 0.
    ctx.gpr[reg::v0].d[1] = 0xFEDCBA9876543210ull;
    const Gpr128 before = ctx.gpr[reg::v0];
    args({format("%d"), 4});
    call(scePrintf);
    args({0});
    call(scePrintf);
    EXPECT_EQ(std::memcmp(&before, &ctx.gpr[reg::v0], sizeof before), 0);
}

TEST_F(PrintfTest, SprintfStoresAtMost255Characters) {
    args({kDest, format("%s|%d"), 0x30000, 42});
    putString(0x30000, "abc");
    call(sprintf);
    EXPECT_EQ(v0(), 6u);
    EXPECT_EQ(peek(kDest, 7), std::string("abc|42\0", 7));

    // The 'z' fill reaches past the 256 bytes that may be stored, so byte 256 shows whether the
    // limit held.
    std::memset(rdram + kDest, 'z', 400);
    args({0x80000000 | kDest, format("%300d"), 1});
    call(sprintf);
    // Counts what was stored, 255 of the 300 characters, whereas snprintf answers the uncut
    // length.
    EXPECT_EQ(v0(), 255u);
    EXPECT_EQ(peek(kDest, 257), std::string(255, ' ') + std::string(1, '\0') + "z");
}

TEST_F(PrintfTest, SprintfKeepsANulFromPercentC) {
    args({kDest, format("a%cb"), 0});
    call(sprintf);
    // The NUL counts as a character and does not end the text: 'a', NUL and 'b' make 3, and a
    // terminator follows.
    EXPECT_EQ(v0(), 3u);
    EXPECT_EQ(peek(kDest, 4), std::string("a\0b\0", 4));
}

TEST_F(PrintfTest, StoresThatWouldPassTheAddressSpaceFail) {
    testing::internal::CaptureStderr();
    // Six characters and a NUL need 7 bytes, but only 2 remain below the 4 GiB limit.
    args({0xFFFFFFFE, format("abcdef")});
    call(sprintf);
    EXPECT_EQ(v0s(), -1);
    // Bit 30 set: every byte of the store lands on the first byte of RAM, the NUL last.
    for (const uint32_t dest : {0xC0000000u, 0x40000000u}) {
        // Refilled on each pass: the 'y' shows that the store did not advance to the second byte.
        poke(0, "xy");
        args({dest, format("abc")});
        call(sprintf);
        EXPECT_EQ(v0s(), 3);
        EXPECT_EQ(peek(0, 2), std::string("\0y", 2));
    }
    // The capture also spans the loop, so a single line here means the bit 30 stores reported
    // nothing.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "sprintf error: Failed to write destination buffer at 0xfffffffe\n");
}

TEST_F(PrintfTest, SnprintfStoresWhatFitsAndAnswersTheFullLength) {
    const struct {
        uint32_t size;
        std::string stored;
    } cases[] = {{10, std::string("abcdefghi\0", 10)}, {1, std::string(1, '\0')}, {0, ""},
                 {100, std::string("abcdefghijklmnopqrst\0", 21)}};
    for (const auto& c : cases) {
        std::memset(rdram + kDest, 'z', 32);
        args({kDest, c.size, format("abcdefghij%s"), 0x30000});
        putString(0x30000, "klmnopqrst");
        call(snprintf);
        // The full text is 10 characters from the format and 10 from %s, whatever the size.
        EXPECT_EQ(v0(), 20u) << c.size;
        EXPECT_EQ(peek(kDest, c.stored.size() + 1), c.stored + "z") << c.size;
    }
}

TEST_F(PrintfTest, VsprintfFormatsFromTheGuestVaList) {
    const uint32_t va = 0x40000;
    // The list is a run of 4-byte words read in order: the number for %d, then the guest address
    // for %s.
    putWord(va, 3);
    putWord(va + 4, 0x30000);
    putString(0x30000, "xyz");
    args({kDest, format("%d:%s"), va});
    call(vsprintf);
    EXPECT_EQ(v0(), 5u);
    EXPECT_EQ(peek(kDest, 6), std::string("3:xyz\0", 6));
}

TEST_F(PrintfTest, VfprintfWritesToTheHandlesStream) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    const uint32_t handle = addStdioHandle(stream);
    const uint32_t va = 0x40000;
    putWord(va, 65);
    putWord(va + 4, 0);
    putWord(va + 8, 66);
    args({handle, format("n=%d %c|%c"), va});
    call(vfprintf);
    EXPECT_EQ(v0(), 5u);  // "n=65 ": the NUL from %c ends the text
    // C requires repositioning between writing and reading the same stream; it also moves back to
    // the start of the text.
    std::rewind(stream);
    char buffer[32] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer, stream);
    EXPECT_EQ(std::string(buffer, n), "n=65 ");
    std::fclose(stream);

    testing::internal::CaptureStderr();
    args({0, format("x"), va});
    call(vfprintf);
    EXPECT_EQ(v0s(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vfprintf error: Invalid file handle or format address. Handle: 0x0 (file valid: 0), Format: 0x10000\n");
}

TEST_F(PrintfTest, PutsWritesTheStringAndALineEnd) {
    testing::internal::CaptureStdout();
    putString(0x50000, "hello guest");
    args({0x80050000});
    call(puts);
    EXPECT_EQ(v0(), 0u);
    // The string touches the end of RAM, so the output must stop there and still get its line end.
    poke(0x1FFFFFC, "tail");  // no NUL before the end of RAM
    args({0x1FFFFFC});
    call(puts);
    putString(0, "head");
    args({0xC0000000});  // bit 30 set: the start of RAM
    call(puts);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello guest\ntail\nhead\n");

    testing::internal::CaptureStderr();
    // a0 still holds 0xC0000000 from the last call, which is the address the error text reports.
    puts(nullptr, &ctx, runtime.get());
    EXPECT_EQ(v0s(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "puts error: Invalid address provided: 0xc0000000\n");
}

// The watch counter is process-wide: the watch runs in a child process.
TEST_F(PrintfTest, SprintfIntoTheWatchWindowIsReportedSixtyFourTimes) {
    // The lambda's return value comes back as result.output, so the checks stay in the parent and
    // the child's count does not affect other tests.
    const auto result = testing_support::runInChild({}, [&] {
        putString(0x30000, "s\x1b\tt");
        putString(kFormat, "%s");
        std::string out;
        testing::internal::CaptureStdout();
        // The mirrored address is caught too and is printed with its segment. The report shows the
        // escape byte as '.' and keeps the tab.
        args({0x81EFFFA0, kFormat, 0x30000, 0});
        call(sprintf);
        out += testing::internal::GetCapturedStdout();
        out += "|" + std::to_string(v0()) + "|";
        testing::internal::CaptureStdout();
        args({0x01F001A0, kFormat, 0x30000, 0});
        call(sprintf);
        // Seventy calls are more than the reports left: one was printed above and 63 follow, 64 in
        // all.
        for (int i = 0; i < 70; ++i) {
            args({0x01F00000, kFormat, 0x30000, 0});
            call(sprintf);
        }
        const std::string rest = testing::internal::GetCapturedStdout();
        size_t lines = 0;
        // The reported text contains no line end, so each '\n' stands for one report.
        for (char c : rest) lines += c == '\n';
        out += std::to_string(lines) + "|" + peek(0x1F00000, 5);
        return out;
    });
    EXPECT_EQ(result.output,
              "[watch:sprintf] dest=0x81efffa0 fmt@0x10000 arg0=0x30000 arg1=0x0 fmt=\"%s\" s0=\"s.\tt\" s1=\"\"\n"
              "|4|63|" + std::string("s\x1b\tt\0", 5));
}

TEST(PrintableCopy, KeepsTabsLineEndsAndPrintables) {
    // The bytes 0x1B, 0x7F and 0x80 each become one dot, so the length stays 12.
    EXPECT_EQ(printableCopy(std::string("a\tb\nc\rd\x1b\x7f\x80~ ", 12)), "a\tb\nc\rd...~ ");
}

}  // namespace
