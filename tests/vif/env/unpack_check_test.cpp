// The UNPACK check mode, one child process per setting of GVR_UNPACKVERIFICA: the switch, the
// kind announcements, the schedule of checked calls, and differences resolved in favour of the
// generic way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/program/capture_fd.h"
#include "tests/support/child_process.h"
#include "vu/vif_dma.h"
#include "vu/vif_unpack.h"

using testing_support::runInChild;

namespace {

std::string captureStdout(const std::function<void()>& body) { return captureFd(1, body); }

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The value of num lands in bits 16 to 23, so 2 gives 0x6C020000. It must stay below 256, since
// 256 would carry into bit 24 and select another format. The default registers leave MODE at 0 and
// CL and WL acting as 1, which is kind 3.
VifUnpackParams v4_32(uint32_t num) {
    VifRegisters regs;
    return makeVifUnpackParams(0x6C000000u | (num << 16), regs);
}

// Every object starts out equal, so two of them can take the same call by different ways and then
// be compared.
struct Vu {
    std::vector<uint8_t> mem = std::vector<uint8_t>(kVuDataQwords * 16, 0);
    uint32_t row[4] = {1, 2, 3, 4};
};

// A fast way that gets one byte wrong (or, with rowOnly, only ROW).
bool faultyFast(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) {
    vifUnpackFast(p, d, m, r);
    // The XOR flips a bit of whatever the real routine wrote, so the byte is wrong for any data.
    // With address 0 it is byte 5 of memory.
    m[p.addr * 16 + 5] ^= 0x40;
    return true;
}
bool rowFaultyFast(const VifUnpackParams& p, const uint8_t* d, uint8_t* m, uint32_t* r) {
    vifUnpackFast(p, d, m, r);
    // Memory stays right, so a comparison that stopped at its end would miss this fault.
    r[2] += 1;
    return true;
}

// Makes the same call twice, so an announcement repeated on each call, and not once per kind,
// would be counted as two.
std::string onePerKind() {
    return captureStdout([] {
        Vu vu;
        const std::vector<uint8_t> data(64, 7);
        vifUnpack(v4_32(2), data.data(), vu.mem.data(), vu.row);
        vifUnpack(v4_32(2), data.data(), vu.mem.data(), vu.row);
    });
}

}  // namespace

TEST(UnpackCheckMode, TheSwitchBeginsWithOne) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"10", true}, {"0", false}, {"true", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        // Each value gets its own process, so a kind announced in one case is still new in the
        // next.
        const auto r = runInChild({{"GVR_UNPACKVERIFICA", c.value}}, onePerKind);
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(count(r.output, "[gvr-unpack] new kind 3: V4-32, mode 0, cl 1 wl 1, fast way\n"),
                  c.on ? 1u : 0u)
            << (c.value ? c.value : "(absent)");
        if (!c.on) {
            EXPECT_EQ(r.output, "");
        }
    }
}

TEST(UnpackCheckMode, UndefinedFormatsRunTheGenericWay) {
    const auto r = runInChild({{"GVR_UNPACKVERIFICA", "1"}}, [] {
        return captureStdout([] {
            Vu vu;
            VifRegisters regs;
            const std::vector<uint8_t> data(8, 0xAB);
            // vl 3, vn 1, with mask, MODE 1, CL 1 WL 4: kind 1 + 12 + 16 + 32 + 256.
            regs.cycle = 0x0401;
            regs.mode = 1;
            // Command 0x77 holds vl 3, vn 1 and the mask bit, with NUM 1. The fast way refuses vl
            // 3 unless vn is 3, so this call falls to the generic way.
            VifUnpackParams p = makeVifUnpackParams(0x77010000u, regs);
            vifUnpack(p, data.data(), vu.mem.data(), vu.row);
        });
    });
    // Comparing the whole output also shows that a refused call adds no DIFFERENCE line.
    EXPECT_EQ(r.output, "[gvr-unpack] new kind 317: V2-5 with mask, mode 1, cl 1 wl 4, generic way\n");
}

TEST(UnpackCheckMode, DifferencesKeepTheGenericResult) {
    const auto r = runInChild({{"GVR_UNPACKVERIFICA", "1"}}, [] {
        std::string result;
        const std::string out = captureStdout([&] {
            vif_unpack_detail::checkedFastWay = faultyFast;
            const std::vector<uint8_t> data(16 * 4, 0x11);
            for (int i = 0; i < 9; ++i) {
                // A fresh pair each time keeps one call's result out of the next comparison. Nine
                // calls stay within the first 64 of the kind, so each one is checked.
                Vu vu, ref;
                vifUnpack(v4_32(4), data.data(), vu.mem.data(), vu.row);
                vifUnpackGeneric(v4_32(4), data.data(), ref.mem.data(), ref.row);
                if (vu.mem != ref.mem) result += "memory differs from the generic way\n";
            }
            // Only ROW differs: the first different byte is 16384.
            vif_unpack_detail::checkedFastWay = rowFaultyFast;
            Vu vu;
            VifRegisters regs;
            // MODE 2 adds the data to ROW, so lane 2 must end as 3 + 0x11111111 = 0x11111114,
            // while the faulty way leaves 0x11111115. The mode also makes this a second kind,
            // hence the two announcements expected below.
            regs.mode = 2;
            VifUnpackParams p = makeVifUnpackParams(0x6C010000u, regs);
            vifUnpack(p, data.data(), vu.mem.data(), vu.row);
            if (vu.row[2] != 3 + 0x11111111u) result += "ROW is not the generic way's\n";
        });
        return result + out;
    });
    ASSERT_EQ(r.exitCode, 0);
    // The reports say "different" and "DIFFERENCE", never "differs", so this search finds only the
    // message added in the loop above.
    EXPECT_EQ(r.output.find("differs"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ROW is not"), std::string::npos) << r.output;
    // Nine differences, eight described; the ROW one is past the eight.
    EXPECT_EQ(count(r.output, "DIFFERENCE"), 8u);
    EXPECT_EQ(count(r.output, "[gvr-unpack] DIFFERENCE kind 3 (vn 3 vl 0 mask 0 mode 0 cl 1 wl 1 num 4 "
                              "addr 0x0): first different byte 5, the old way's result is kept\n"),
              8u);
    EXPECT_EQ(count(r.output, "new kind"), 2u);
}

TEST(UnpackCheckMode, RowOnlyDifferenceReportsPastTheMemory) {
    const auto r = runInChild({{"GVR_UNPACKVERIFICA", "1"}}, [] {
        return captureStdout([] {
            vif_unpack_detail::checkedFastWay = rowFaultyFast;
            const std::vector<uint8_t> data(16, 1);
            Vu vu;
            vifUnpack(v4_32(1), data.data(), vu.mem.data(), vu.row);
        });
    });
    // Memory takes bytes 0 to 16383 and ROW is reported as 16384. The number marks ROW as a whole:
    // the fault is in r[2], eight bytes into it, yet 16384 is still expected.
    EXPECT_NE(r.output.find("first different byte 16384, the old way"), std::string::npos) << r.output;
}

// The first 64 calls of a kind are checked, later ones only when the call count stood at a
// multiple of 256: a faulty fast way shows through exactly in the unchecked calls.
TEST(UnpackCheckMode, CheckedCallsFollowTheSchedule) {
    const auto r = runInChild({{"GVR_UNPACKVERIFICA", "1"}}, [] {
        std::string faulty;
        captureStdout([&] {
            vif_unpack_detail::checkedFastWay = faultyFast;
            const std::vector<uint8_t> data(16, 1);
            // 300 calls reach past 256, so one check from the periodic part of the schedule is
            // included.
            for (int call = 1; call <= 300; ++call) {
                Vu vu, ref;
                vifUnpack(v4_32(1), data.data(), vu.mem.data(), vu.row);
                vifUnpackGeneric(v4_32(1), data.data(), ref.mem.data(), ref.row);
                // A checked call keeps the generic result and matches the reference; an unchecked
                // one shows the flipped byte and has its number recorded.
                if (vu.mem != ref.mem) faulty += std::to_string(call) + " ";
            }
        });
        return faulty;
    });
    std::string expected;
    // Calls 1 to 64 find the count at 0 to 63 and are checked. Call 257 finds it at 256, the only
    // later multiple within 300.
    for (int call = 65; call <= 300; ++call)
        if (call != 257) expected += std::to_string(call) + " ";
    EXPECT_EQ(r.output, expected);
}
