// GS display calls and the OSD configuration store: register effects, the normalisation of
// the configuration words, byte counts, bad addresses and the time-zone default.
#include "tests/kernel_sync/sync_fixture.h"

#include "kernel/gs_osd_calls.h"
#include "tests/support/child_process.h"

namespace sync_test {
namespace {

// Drives the display and OSD kernel calls by number and checks what they leave behind: GS
// registers, return registers, words in guest memory and printed text. Most calls go through the
// fixture's call(), which passes 32-bit arguments and returns v0; the IMR test also fills
// registers by hand because it needs 64-bit values. The first and second OSD call pairs read and
// change one stored configuration, so the fixture resets it before each of its tests. The
// time-zone test builds its own runtime in child processes, since the default depends on TZ.
constexpr uint32_t kGsSetCrt = 0x02, kGsGetImr = 0x70, kGsPutImr = 0x71, kSetOsd = 0x4A, kGetOsd = 0x4B,
                   kSetOsd2 = 0x6E, kGetOsd2 = 0x6F;
constexpr uint32_t kBuf = 0x240000;

class GsOsdTest : public SyncTest {
public:
    void SetUp() override {
        SyncTest::SetUp();
        // The reset takes no runtime, so the store is not part of the one the fixture builds;
        // without this line a configuration set by one test could be read by the next in the same
        // process.
        ee_kernel::resetOsdConfigStore();
    }
    uint8_t byte(uint32_t address) { return ram()[address]; }
};

TEST_F(GsOsdTest, GsSetCrtSetsSmode2AndTurnsOnAReadCircuitOnlyWhenNoneIs) {
    auto& gs = runtime.memory.gsRegs;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(call(kGsSetCrt, 1, 2, 1), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "PS2 GsSetCrt: interlaced=1, videoMode=2, frameMode=1\n");
    EXPECT_EQ(gs.smode2, 3u);
    EXPECT_EQ(gs.pmode, 1u);
    // With PMODE already 2 a read circuit counts as on, so the call must leave the value alone;
    // from 0 it wrote 1.
    gs.pmode = 2;
    // A stale 0xFF that ends as 0 shows that SMODE2 is replaced as a whole, not merged with its
    // old bits.
    gs.smode2 = 0xFF;
    call(kGsSetCrt, 0, 3, 0);
    EXPECT_EQ(gs.pmode, 2u);
    EXPECT_EQ(gs.smode2, 0u);
}

TEST_F(GsOsdTest, ImrCallsAnswerThePreviousValueInBothHalvesAndLogEveryCall) {
    EXPECT_EQ(call(kGsGetImr), 0);
    // call() would cut the argument to 32 bits and return only the low half of v0, so the full
    // registers are loaded and read here by hand.
    host.gpr[reg::a0].d[0] = 0x0000FF00'12345678ull;
    host.gpr[reg::v1].sd[0] = kGsPutImr;
    ASSERT_TRUE(dispatchNumericSyscall(kGsPutImr, ram(), &host, &runtime));
    EXPECT_EQ(host.gpr[reg::v0].d[0], 0u);
    EXPECT_EQ(runtime.memory.gsRegs.imr, 0x0000FF00'12345678ull);
    host.gpr[reg::a0].d[0] = 7;
    ASSERT_TRUE(dispatchNumericSyscall(0xFFFFFF8Fu, ram(), &host, &runtime));  // iGsPutIMR
    EXPECT_EQ(host.gpr[reg::v0].d[0], 0x0000FF00'12345678ull);
    // The old value comes back whole in v0, and its upper 32 bits, 0x0000FF00, come back alone in
    // v1.
    EXPECT_EQ(host.gpr[reg::v1].d[0], 0xFF00u);
    EXPECT_EQ(host.gpr[reg::v0].d[1], 0u);

    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(dispatchNumericSyscall(kGsGetImr, ram(), &host, &runtime));
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(dispatchNumericSyscall(kGsPutImr, ram(), &host, &runtime));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(host.gpr[reg::v0].d[0], 7u);
    size_t gets = 0, puts = 0;
    // find() leaves at on the match and ++at steps past it, so each logged line counts once; npos
    // ends the loop.
    for (size_t at = 0; (at = out.find("PS2 GsGetIMR: Returning IMR=0x7 pc=0x", at)) != std::string::npos; ++at) ++gets;
    for (size_t at = 0; (at = out.find("PS2 GsPutIMR:  new=0x7 a0_64=0x7", at)) != std::string::npos; ++at) ++puts;
    EXPECT_EQ(gets, 40u);
    EXPECT_EQ(puts, 40u);
}

TEST_F(GsOsdTest, SetOsdConfigParamNormalisesScreenTypeAndVersion) {
    // Screen type 3, version 5, language 7, time zone -300 and other bits set.
    const uint32_t w = 0x1u | (3u << 1) | (0x155u << 3) | (5u << 13) | (7u << 16) | (0x6D4u << 21);
    putWords(kBuf, {w});
    EXPECT_EQ(call(kSetOsd, kBuf), 0);
    EXPECT_EQ(call(kGetOsd, kBuf + 4), 0);
    // Screen type 3 becomes 0 and version 5 becomes 1; the other bits, language and time zone
    // among them, come back as given.
    EXPECT_EQ(word(kBuf + 4), (w & ~(3u << 1) & ~(7u << 13)) | (1u << 13));
    putWords(kBuf + 8, {0xFFFFFFFF});
    EXPECT_EQ(call(kGetOsd2, kBuf + 8, 4), 0);
    // Set before any default: bytes 0 and 1 start from 0; byte 2 the version, byte 3 the language.
    EXPECT_EQ(word(kBuf + 8), 0x07010000u);
}

TEST_F(GsOsdTest, SecondConfigurationByteCounts) {
    // The filler shows where writing stops: count 0 leaves all four bytes, count 2 clears the low
    // two and keeps 0xEEEE above them.
    putWords(kBuf, {0xEEEEEEEE});
    EXPECT_EQ(call(kGetOsd2, kBuf, 0), 0);
    EXPECT_EQ(word(kBuf), 0xEEEEEEEEu);
    EXPECT_EQ(call(kGetOsd2, kBuf, 2), 0);  // defaults: byte 0 and 1 zero
    EXPECT_EQ(word(kBuf), 0xEEEE0000u);

    // Count 2 keeps version and language; count 4 takes the language from byte 3.
    putWords(kBuf, {0x02FFD0AB});  // byte 1 0xD0: 0x10 kept at bits 12-13, 3 in bits 14-15 dropped
    EXPECT_EQ(call(kSetOsd2, kBuf, 2), 0);
    EXPECT_EQ(call(kGetOsd2, kBuf + 4, 4), 0);
    // Only 0xAB and 0xD0 were taken from 0x02FFD0AB, and 0xD0 lost its top two bits to become
    // 0x10. Bytes 0xFF and 0x02 were ignored, so version 1 and language 1 of the default remain.
    EXPECT_EQ(word(kBuf + 4), 0x010110ABu);
    putWords(kBuf, {0x2502C0AB});
    EXPECT_EQ(call(kSetOsd2, kBuf, 4), 0);
    EXPECT_EQ(call(kGetOsd, kBuf + 8), 0);
    // Byte 3 was 0x25, but the language field holds five bits: 0x25 & 0x1F = 5.
    EXPECT_EQ((word(kBuf + 8) >> 16) & 0x1F, 5u);
    EXPECT_EQ((word(kBuf + 8) >> 13) & 7, 2u);
    EXPECT_EQ(call(kGetOsd2, kBuf + 4, 9), 0);  // counts above 4 write four bytes
    EXPECT_EQ(word(kBuf + 4), 0x050200ABu);
}

TEST_F(GsOsdTest, BadAddressesFailWithAMessageAndKeepTheStore) {
    struct Case {
        uint32_t number, address, count;
        const char* message;
    };
    // A range fails as soon as one byte falls outside: 0x1FFFFFD + 3 is 0x2000000, one past RAM.
    // The first pair of calls reports the start address, the second pair the first bad byte: from
    // 0x70003FFE the third byte lies at 0x70004000.
    const Case cases[] = {
        {kGetOsd, 0x1FFFFFD, 0, "PS2 GetOsdConfigParam error: Invalid parameter address: 0x1fffffd\n"},
        {kSetOsd, 0x70003FFE, 0, "PS2 SetOsdConfigParam error: Invalid parameter address: 0x70003ffe\n"},
        {kGetOsd, 0x40000000, 0, "PS2 GetOsdConfigParam error: Invalid parameter address: 0x40000000\n"},
        {kGetOsd2, 0x70003FFE, 4, "PS2 GetOsdConfigParam2 error: Invalid parameter address: 0x70004000\n"},
        {kSetOsd2, 0x70003FFF, 3, "PS2 SetOsdConfigParam2 error: Invalid parameter address: 0x70004000\n"},
    };
    putWords(kBuf, {0});
    ASSERT_EQ(call(kGetOsd, kBuf), 0);
    const uint32_t before = word(kBuf);
    for (const Case& tc : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(call(tc.number, tc.address, tc.count), -1) << tc.message;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), tc.message);
    }
    ASSERT_EQ(call(kGetOsd, kBuf), 0);
    EXPECT_EQ(word(kBuf), before);
    EXPECT_EQ(ram()[0] | ram()[1], 0);  // no address above wrapped onto the start of RAM
}

// POSIX TZ values count hours west of UTC, so XXX-1 gives +60 and EST5 gives -300, stored as
// 0x6D4. XXX-20 would be 1200 minutes, but a signed 11-bit field ends at 1023. The common part
// 0x12011 holds language 1 from bit 16 and version 1 from bit 13.
TEST(OsdTimeZone, TheDefaultCarriesTheHostOffsetInMinutes) {
    struct Case {
        const char* tz;
        uint32_t word;
    };
    const Case cases[] = {
        {"UTC0", 0x12011u},
        {"XXX-1", 0x12011u | (60u << 21)},
        {"EST5", 0x12011u | (0x6D4u << 21)},
        {"XXX-5:30", 0x12011u | (330u << 21)},
        {"XXX-20", 0x12011u | (1023u << 21)},  // beyond the 11-bit field: clamped
    };
    for (const Case& tc : cases) {
        // A process per case keeps TZ and the stored configuration from reaching the next case.
        // The result returns as text, so "no memory" would fail the comparison below and show its
        // cause.
        const auto result = testing_support::runInChild({{"TZ", tc.tz}}, [] {
            PS2Runtime runtime;
            if (!runtime.memory.initialize()) return std::string("no memory");
            ee_kernel::resetOsdConfigStore();
            R5900Context ctx = runtime.mainContext;
            ctx.gpr[reg::a0].d[0] = kBuf;
            ctx.gpr[reg::v1].d[0] = kGetOsd;
            dispatchNumericSyscall(kGetOsd, runtime.memory.getRDRAM(), &ctx, &runtime);
            uint32_t w;
            std::memcpy(&w, runtime.memory.getRDRAM() + kBuf, 4);
            return std::to_string(w);
        });
        EXPECT_EQ(result.output, std::to_string(tc.word)) << tc.tz;
    }
}

}  // namespace
}  // namespace sync_test
