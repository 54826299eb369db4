// The guest-pointer rule and its windows, the reverse rule, the size clamp, the logger stubs,
// the result registers and the handler names.
#include <algorithm>
#include <string_view>

#include "kernel/game_overrides.h"
#include "runtime/engine_log.h"
#include "stub_fixture.h"
#include "tests/support/child_process.h"

using namespace ps2_stubs;

namespace {

// Pins down the conventions that the stub handlers share: translation between guest addresses and
// host pointers, the size limit for memory operations, log output, result registers and name
// lookup. The StubTest cases work on the fixture's guest memory and register context, where args
// loads the argument registers and call runs a handler. Cases that count log lines run in a child
// process and return their captured output as one string, which the parent compares.
struct PointerCase {
    uint32_t address;
    int region;  // 0: RAM, 1: scratchpad
    uint32_t offset;
};

TEST_F(StubTest, GuestPointerRuleMapsEveryRegion) {
    const PointerCase cases[] = {
        {0x00000000, 0, 0},          {0x00100000, 0, 0x100000},   {0x01FFFFFF, 0, 0x1FFFFFF},
        {0x02000010, 0, 0x10},       {0x1FFFFFFF, 0, 0x1FFFFFF},  {0x20100000, 0, 0x100000},
        {0x30100000, 0, 0x100000},   {0x80100000, 0, 0x100000},   {0xA0100000, 0, 0x100000},
        {0xBFFFFFFF, 0, 0x1FFFFFF},  {0x70000000, 1, 0},          {0x70003FFF, 1, 0x3FFF},
        {0xF0000010, 1, 0x10},
        // Bit 30 set outside the scratchpad: the first byte of RAM.
        {0x70004000, 0, 0},          {0x40001000, 0, 0},          {0x6FFFFFFF, 0, 0},
        {0xC0000000, 0, 0},          {0xF0004000, 0, 0},          {0xFFFFFFFF, 0, 0},
    };
    for (const PointerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
        // RAM repeats every 0x2000000 bytes in the regions that map to it, so 0xA0100000 and
        // 0x20100000 both give offset 0x100000. The older single-pointer call must agree with this
        // one for each address.
        const GuestPointer p = guestPointer(rdram, c.address);
        EXPECT_EQ(ps2AddrToHostPtr(rdram, c.address), p.host);
        if (c.region == 0) {
            EXPECT_EQ(p.host, rdram + c.offset);
            // The window is the number of bytes left up to the region's end: offset 0x1FFFFFF
            // leaves exactly 1.
            EXPECT_EQ(p.window, 0x2000000u - c.offset);
        } else {
            EXPECT_EQ(p.host, scratchpad + c.offset);
            EXPECT_EQ(p.window, 0x4000u - c.offset);
        }
    }
}

TEST_F(StubTest, NoPointerWithoutGuestMemory) {
    EXPECT_FALSE(guestPointer(nullptr, 0x100000));
    // A null RAM pointer rules out scratchpad addresses too, although the scratchpad still exists
    // at this point.
    EXPECT_FALSE(guestPointer(nullptr, 0x70000000));
    runtime->memory.releaseBuffers();
    EXPECT_FALSE(guestPointer(rdram, 0x70000000));  // no scratchpad any more
}

TEST_F(StubTest, ReverseRuleGivesPhysicalOffsetOrWarns) {
    EXPECT_EQ(hostPtrToPs2Addr(rdram, rdram + 0x1FFFFFF), 0x1FFFFFFu);
    EXPECT_EQ(hostPtrToPs2Addr(rdram, rdram), 0u);
    testing::internal::CaptureStderr();
    // The failure value 0 is also the valid answer for the first byte of RAM, so only the warning
    // tells the two apart.
    EXPECT_EQ(hostPtrToPs2Addr(rdram, scratchpad), 0u);
    EXPECT_EQ(hostPtrToPs2Addr(rdram, rdram + 0x2000000), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning: hostPtrToPs2Addr failed - host pointer "), std::string::npos);
    EXPECT_NE(err.find(" is outside rdram range ["), std::string::npos);
    // One line for each of the two failed conversions.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

// The clamp counters are process-wide: each count runs in a child of its own.
TEST(StubClamp, SizesAboveRamAreClampedAndReportedSixteenTimesPerName) {
    const auto result = testing_support::runInChild({}, [] {
        std::string out;
        testing::internal::CaptureStderr();
        // Exactly the RAM size, 33554432 bytes, passes unchanged and without a report; one byte
        // more is the first value to be clamped.
        out += std::to_string(memOpClampSize(0x2000000, "memcpy")) + ",";
        out += std::to_string(memOpClampSize(0x2000001, "memcpy")) + ",";
        const std::string first = testing::internal::GetCapturedStderr();
        // Together with the call above these make 16 reports, which uses up the allowance for this
        // name.
        for (int i = 0; i < 15; ++i) memOpClampSize(0xFFFFFFFF, "memcpy");
        testing::internal::CaptureStderr();
        memOpClampSize(0x3000000, "memcpy");  // the 17th
        const std::string seventeenth = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        // Each name has its own count, so memset still reports after memcpy has gone silent. A
        // null name is reported as "memop".
        memOpClampSize(0x3000000, "memset");
        memOpClampSize(0x3000000, nullptr);
        const std::string others = testing::internal::GetCapturedStderr();
        return out + "|" + first + "|" + seventeenth + "|" + others;
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "33554432,33554432,|[memcpy] size clamp from 0x2000001 to 0x2000000\n||"
                             "[memset] size clamp from 0x3000000 to 0x2000000\n"
                             "[memop] size clamp from 0x3000000 to 0x2000000\n");
}

TEST(StubLogger, LoggerStubWritesItsTextEightTimesAndAnswersZero) {
    const auto result = testing_support::runInChild({}, [] {
        R5900Context ctx{};
        testing::internal::CaptureStdout();
        for (int i = 0; i < 10; ++i) {
            // Both halves of v0 are made non-zero before the call, so the zeros at the end show
            // that the whole register was written.
            ctx.gpr[reg::v0].d[0] = 7;
            ctx.gpr[reg::v0].d[1] = 7;
            builtin_set_imask(nullptr, &ctx, nullptr);
        }
        // The limit of eight is kept per stub: this one still prints after the other has stopped.
        cvFsSetDefDev(nullptr, &ctx, nullptr);
        std::string out = testing::internal::GetCapturedStdout();
        return out + "|" + std::to_string(ctx.gpr[reg::v0].d[0]) + std::to_string(ctx.gpr[reg::v0].d[1]);
    });
    std::string expected;
    // The text carries no line end, so the repeats run together.
    for (int i = 0; i < 8; ++i) expected += "ps2_stub builtin_set_imask";
    EXPECT_EQ(result.output, expected + "ps2_stub cvFsSetDefDev|00");
}

TEST(StubLogLine, WritesTextUnchangedAndKeepsItInTheEngineLog) {
    // The engine log outlives a single test, so earlier entries must go before counting.
    engineLogClear();
    testing::internal::CaptureStdout();
    stubLogLine("no line end");
    stubLogLine("");
    stubLogLine("second\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no line endsecond\n");
    const auto log = engineLogSnapshot();
    // The empty text adds no entry, which leaves two entries for three calls.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].line, "no line end");
    EXPECT_EQ(log[1].line, "second\n");
}

TEST_F(StubTest, ResultsAreOne128BitStore) {
    ctx.gpr[reg::v0].d[1] = 0xDEADBEEF;
    args({0x80001234});
    ctx.gpr[reg::ra].w[0] = 0x00123450;
    call(reta0);
    // The 32-bit argument is sign-extended: bit 31 of 0x80001234 fills the upper word with ones.
    EXPECT_EQ(v0(), 0xFFFFFFFF80001234ull);
    EXPECT_EQ(v0High(), 0u);
    // A handler returns to its caller by copying ra to pc.
    EXPECT_EQ(ctx.pc, 0x00123450u);

    ctx.gpr[reg::v0].d[1] = 0xDEADBEEF;
    call(ret1);
    EXPECT_EQ(v0(), 1u);
    EXPECT_EQ(v0High(), 0u);
    call(ret0);
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(ctx.pc, 0x00123450u);
}

TEST(StubNames, EveryResolvableHandlerIsInTheHandlerNameTable) {
    // The stub list macro applies GVR_NAME to each of its entries, so a stub added there is
    // checked here without an edit.
    const std::string_view names[] = {
#define GVR_NAME(name) #name,
        GVR_LIBRARY_STUBS(GVR_NAME)
#undef GVR_NAME
    };
    for (std::string_view name : names) {
        EXPECT_NE(std::find(kStubHandlerNames.begin(), kStubHandlerNames.end(), name), kStubHandlerNames.end())
            << name;
    }
    EXPECT_EQ(std::find(kStubHandlerNames.begin(), kStubHandlerNames.end(), "cvFsSetDefDev"),
              kStubHandlerNames.end());
}

TEST(StubStdio, HandlesRiseFromOneAndZeroIsNeverFound) {
    EXPECT_EQ(lookupStdioHandle(0), nullptr);
    // Only the step between the two handles is compared, so handles taken earlier in the same
    // process do not disturb the test.
    const uint32_t first = addStdioHandle(stdout);
    const uint32_t second = addStdioHandle(stderr);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(lookupStdioHandle(first), stdout);
    EXPECT_EQ(lookupStdioHandle(second), stderr);
    EXPECT_EQ(lookupStdioHandle(second + 1), nullptr);
}

}  // namespace
