// Translated MMI routines: the lane rules of each form, the 128-bit writes, r0 as a source, the
// shift-amount register with QFSRV, MMI in delay slots, and the game's image loop and transpose.
#include "tests/translator_float/guest_float.h"

#include <array>
#include <cstring>
#include <random>

namespace {

// Lanes are listed from the least significant up: on a little-endian host the first argument fills
// bits 0 to 15, the last bits 112 to 127. An expected value therefore reads in the reverse order
// of the hex string from show().
Gpr128 halves(std::array<uint16_t, 8> h) {
    Gpr128 r{};
    std::memcpy(r.h, h.data(), 16);
    return r;
}
Gpr128 words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    Gpr128 r{};
    r.w[0] = w0, r.w[1] = w1, r.w[2] = w2, r.w[3] = w3;
    return r;
}
// Steps of 0x11 wrap modulo 256 but give sixteen different bytes, so a lane taken from the wrong
// place shows up. From 0xA0 the bytes run 0xA0, 0xB1, and so on, with byte 6 wrapping to 0x06.
Gpr128 bytesFrom(uint8_t first) {
    Gpr128 r{};
    for (int i = 0; i < 16; ++i) r.b[i] = static_cast<uint8_t>(first + 0x11 * i);
    return r;
}
bool same(const Gpr128& a, const Gpr128& b) { return a.d[0] == b.d[0] && a.d[1] == b.d[1]; }
// The high doubleword is printed first, which puts lane 0 at the right end. The 32 digits and the
// terminator fit in the 40 bytes.
std::string show(const Gpr128& v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(v.d[1]),
                  static_cast<unsigned long long>(v.d[0]));
    return buf;
}

// Bits n to n+127 of the 256-bit value rs:rt, bit by bit.
Gpr128 funnel(const Gpr128& rs, const Gpr128& rt, uint32_t n) {
    // rt supplies bits 0 to 127 and rs bits 128 to 255. For n = 24, result bit 0 is rt bit 24 and
    // result bit 104 is rs bit 0.
    const uint64_t v[4] = {rt.d[0], rt.d[1], rs.d[0], rs.d[1]};
    Gpr128 r{};
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t b = n + i;
        if (b < 256 && ((v[b / 64] >> (b % 64)) & 1u)) r.d[i / 64] |= 1ull << (i % 64);
    }
    return r;
}

// Works on whole 128-bit registers, where the base class's gpr() reads just the low doubleword.
// Each test gets its own harness, but registers carry over between runs inside one test.
class MmiRun : public guest_float::GuestFloat {
protected:
    // This is a reference into the live context: a later run can change what it shows, so copy the
    // value to keep it.
    Gpr128& r(int n) { return h.ctx.gpr[n]; }
    // Sets a0, a1 and v0; a2, v1 and the shift amount are the caller's to set beforehand. The
    // 0xDEAD filler in v0 exposes a routine that writes only part of its 128-bit result.
    Gpr128 runOn(const char* routine, const Gpr128& a0, const Gpr128& a1 = Gpr128{}) {
        r(reg::a0) = a0;
        r(reg::a1) = a1;
        r(reg::v0) = words(0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD);
        run(routine);
        return r(reg::v0);
    }
};

TEST_F(MmiRun, LaneFormsFollowTheirTable) {
    struct Case {
        const char* routine;
        Gpr128 a0, a1, want;
    };
    // Halfword sums wrap without carrying into the next lane: 0x7FFF + 1 gives 0x8000 and 0xFFFF +
    // 1 gives 0. Maximum, minimum and greater-than compare as signed, so 0x8000 loses to 0x00FF in
    // PMAXH. PEXTLW puts rt's word before rs's, giving 5, 1, 6, 2. PCPYLD takes its low half from
    // rt, whereas PCPYUD takes it from rs.
    const Case cases[] = {
        {"mmi_paddh", halves({0x7FFF, 0xFFFF, 1, 2, 3, 4, 5, 6}), halves({1, 1, 0xFFFF, 2, 3, 4, 5, 0xFFFA}),
         halves({0x8000, 0, 0, 4, 6, 8, 10, 0})},
        {"mmi_psubh", halves({0, 5, 0x8000, 0, 0, 0, 0, 9}), halves({1, 7, 1, 0, 0, 0, 0, 9}),
         halves({0xFFFF, 0xFFFE, 0x7FFF, 0, 0, 0, 0, 0})},
        {"mmi_psubw", words(0x80000000, 5, 0, 9), words(1, 6, 1, 9), words(0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)},
        {"mmi_pmaxh", halves({0x8000, 0xFFFF, 5, 7, 0, 0, 0, 0x7FFF}), halves({0x00FF, 0, 6, 7, 0, 0, 0, 0x8000}),
         halves({0x00FF, 0, 6, 7, 0, 0, 0, 0x7FFF})},
        {"mmi_pminh", halves({0x8000, 0xFFFF, 5, 7, 0, 0, 0, 0x7FFF}), halves({0x00FF, 0, 6, 7, 0, 0, 0, 0x8000}),
         halves({0x8000, 0xFFFF, 5, 7, 0, 0, 0, 0x8000})},
        {"mmi_pcgth_zero", halves({1, 0, 0x8000, 0x7FFF, 0xFFFF, 2, 0, 0x100}), Gpr128{},
         halves({0xFFFF, 0, 0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF})},
        {"mmi_psrah15", halves({0x8000, 0x7FFF, 0xFFFF, 1, 0, 0x4000, 0xC000, 0}), Gpr128{},
         halves({0xFFFF, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0})},
        {"mmi_pextlw", words(1, 2, 3, 4), words(5, 6, 7, 8), words(5, 1, 6, 2)},
        {"mmi_pextuw", words(1, 2, 3, 4), words(5, 6, 7, 8), words(7, 3, 8, 4)},
        {"mmi_prot3w", words(1, 2, 3, 4), Gpr128{}, words(2, 3, 1, 4)},
        // rt's low bytes first, then rs's: truncation.
        {"mmi_ppacb", halves({0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10}),
         halves({0x0180, 0xFF7F, 0x00FF, 1, 2, 3, 4, 5}), words(0x01FF7F80, 0x05040302, 0x08060402, 0x100E0C0A)},
        {"mmi_pcpyld", words(1, 2, 3, 4), words(5, 6, 7, 8), words(5, 6, 1, 2)},
        {"mmi_pcpyud", words(1, 2, 3, 4), words(5, 6, 7, 8), words(3, 4, 7, 8)},
    };
    for (const Case& c : cases) {
        const Gpr128 got = runOn(c.routine, c.a0, c.a1);
        EXPECT_TRUE(same(got, c.want)) << c.routine << ": " << show(got) << " want " << show(c.want);
    }
}

TEST_F(MmiRun, HalfwordShiftsAndWideningsFillWithZerosOrTheSign) {
    // The expected values are logical right shifts by 1, 2 and 15 bits. 0x8001 tells them from
    // arithmetic ones: shifted by 1 it must give 0x4000, not 0xC000.
    r(reg::a0) = halves({0xFFFF, 0x8001, 0x0004, 0x7FFF, 0, 0, 0, 0x0002});
    run("mmi_psrlh");
    EXPECT_TRUE(same(r(reg::v0), halves({0x7FFF, 0x4000, 0x0002, 0x3FFF, 0, 0, 0, 0x0001})));
    EXPECT_TRUE(same(r(reg::v1), halves({0x3FFF, 0x2000, 0x0001, 0x1FFF, 0, 0, 0, 0})));
    EXPECT_TRUE(same(r(reg::a2), halves({1, 1, 0, 0, 0, 0, 0, 0})));

    r(reg::a0) = bytesFrom(0x80);  // bytes 0x80, 0x91, ... 0x35
    run("mmi_widen");
    // Byte 0 is 0x80, with its top bit set: sign extension would make it 0xFF80 instead of 0x0080.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(r(reg::v0).h[i], r(reg::a0).b[i]) << i;      // zero extension
        EXPECT_EQ(r(reg::v1).h[i], r(reg::a0).b[8 + i]) << i;
    }
}

// In both PCPYLD forms the destination is also a source, so its old low half must survive the
// write of the high half.
TEST_F(MmiRun, CopiesReplaceWhatTheirTableSays) {
    r(reg::a0) = words(1, 2, 3, 4);
    r(reg::a1) = words(5, 6, 7, 8);
    r(reg::a2) = words(9, 10, 11, 12);
    run("mmi_copies");
    EXPECT_TRUE(same(r(reg::a1), words(5, 6, 1, 2)));   // PCPYLD rd, rs, rd: only the high half
    EXPECT_TRUE(same(r(reg::a2), words(9, 10, 0, 0)));  // PCPYLD rd, r0, rd clears it
    EXPECT_TRUE(same(r(reg::v0), words(1, 2, 3, 4)));   // POR rd, rs, r0 moves all 128 bits
}

TEST_F(MmiRun, QfsrvTakes128BitsAtTheShiftAmount) {
    const Gpr128 rs = bytesFrom(0x01), rt = bytesFrom(0xA0);
    // The amounts surround 64, where the source doublewords change, and include ones that are not
    // whole bytes. At 0 and 64 a shift built from two 64-bit halves would need a complementary
    // shift by 64, which C++ leaves undefined.
    for (const uint32_t sa : {0u, 4u, 8u, 24u, 63u, 64u, 65u, 100u, 120u, 127u}) {
        h.ctx.sa = sa;
        const Gpr128 got = runOn("mmi_qfsrv", rs, rt);
        EXPECT_TRUE(same(got, funnel(rs, rt, sa))) << sa << ": " << show(got);
        // Set again so that the second routine does not depend on what the first left in the
        // register.
        h.ctx.sa = sa;
        const Gpr128 zeroFill = runOn("mmi_qfsrv_zero", rs, rt);
        EXPECT_TRUE(same(zeroFill, funnel(Gpr128{}, rt, sa))) << sa;
    }
    h.ctx.sa = 0;
    EXPECT_TRUE(same(runOn("mmi_qfsrv", rs, rt), rt));  // SA = 0: rt whatever rs holds
    h.ctx.sa = 8;
    const Gpr128 byte = runOn("mmi_qfsrv_zero", rs, rt);
    EXPECT_EQ(byte.b[15], 0u);
    EXPECT_EQ(byte.b[0], rt.b[1]);
}

TEST_F(MmiRun, MtsabAndMtsaSetABitCountThatQfsrvAndMfsaRead) {
    struct Case {
        const char* routine;
        uint64_t a2;
        uint32_t sa;
    };
    const Gpr128 reg = bytesFrom(0x10);
    // MTSAB keeps the low four bits as a byte count and stores it times eight: 0x13 gives 3 * 8 =
    // 24, and 0xFFFFFFFF gives 15 * 8 = 120. MTSA keeps seven bits of a bit count, so 0x1FF gives
    // 127.
    for (const Case& c : {Case{"mmi_mtsab", 0x13, 24}, Case{"mmi_mtsab", 0x10, 0}, Case{"mmi_mtsab", 0xFFFFFFFF, 120},
                          Case{"mmi_mtsa", 0x1FF, 127}, Case{"mmi_mtsa", 4, 4}, Case{"mmi_mtsa", 64, 64}}) {
        r(reg::a2) = words(static_cast<uint32_t>(c.a2), static_cast<uint32_t>(c.a2 >> 32), 0, 0);
        // The low half must be replaced by the zero-extended amount, while 0x5555 and 0x6666 must
        // come through untouched.
        r(reg::v1) = words(0xAAAA, 0xAAAA, 0x5555, 0x6666);
        const Gpr128 got = runOn(c.routine, reg, reg);
        EXPECT_EQ(h.ctx.sa, c.sa) << c.routine << " " << c.a2;
        EXPECT_TRUE(same(got, funnel(reg, reg, c.sa))) << c.routine << " " << c.a2;  // rs = rt: a rotation
        EXPECT_TRUE(same(r(reg::v1), words(c.sa, 0, 0x5555, 0x6666))) << "MFSA keeps the high half";
    }
    // A rotation by three bytes.
    r(reg::a2) = words(3, 0, 0, 0);
    const Gpr128 rot = runOn("mmi_mtsab", reg, reg);
    // Byte 0 comes from byte 3, and the top three bytes wrap round to bytes 0, 1 and 2.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(rot.b[k], reg.b[(k + 3) % 16]) << k;
}

TEST_F(MmiRun, InstructionInADelaySlotRunsOnBothPaths) {
    for (const uint32_t a2 : {0u, 1u}) {
        r(reg::a2) = words(a2, 0, 0, 0);
        const Gpr128 got = runOn("mmi_slot", bytesFrom(0x30));
        // a2 selects the path: the low eight bytes widened to halfwords, or twice that. Lane 7
        // holds 0xA7, which doubles to 0x14E and no longer fits a byte.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(got.h[i], (0x30 + 0x11 * i) * (a2 ? 2 : 1)) << a2 << " " << i;
    }
}

TEST_F(MmiRun, ImageLoopAveragesRowsLikeTheHost) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    constexpr int kBlocks = 5;
    uint8_t a[16 * kBlocks], b[16 * kBlocks];
    for (auto& x : a) x = static_cast<uint8_t>(rng());
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // The rounded average is 511 >> 1 = 255; a sum cut to eight bits would give 127.
    a[0] = b[0] = 0xFF;  // 255 + 255 + 1 needs the halfword width
    std::memcpy(h.ram.data() + 0x200000, a, sizeof a);
    std::memcpy(h.ram.data() + 0x201000, b, sizeof b);
    r(reg::a0) = words(0x200000, 0, 0, 0);
    r(reg::a1) = words(0x201000, 0, 0, 0);
    r(reg::a2) = words(0x202000, 0, 0, 0);
    // The count is in blocks of 16 bytes, not in bytes, so the routine covers 80 bytes of each
    // buffer.
    r(reg::a3) = words(kBlocks, 0, 0, 0);
    run("mmi_average");
    for (int i = 0; i < 16 * kBlocks; ++i)
        EXPECT_EQ(h.ram[0x202000 + i], (a[i] + b[i] + 1) >> 1) << i;
    // This works only if the byte was zero before the run.
    EXPECT_EQ(h.ram[0x202000 + 16 * kBlocks], 0u);  // nothing past the last block
}

TEST_F(MmiRun, TransposeOfWordsThroughTheInterleaves) {
    uint32_t m[16], t[16];
    // Each word encodes its own place, row in the high digits and column in the low: m[6] is
    // 0x1002. After the transpose it must be at row 2, column 1, which is t[9].
    for (uint32_t i = 0; i < 16; ++i) m[i] = 0x1000 * (i / 4) + i % 4;
    std::memcpy(h.ram.data() + 0x200000, m, sizeof m);
    r(reg::a0) = words(0x200000, 0, 0, 0);
    // The output starts 0x100 bytes after the input, clear of the matrix's 64 bytes.
    r(reg::a1) = words(0x200100, 0, 0, 0);
    run("mmi_transpose");
    std::memcpy(t, h.ram.data() + 0x200100, sizeof t);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) EXPECT_EQ(t[4 * row + col], m[4 * col + row]) << row << " " << col;
}

}  // namespace
