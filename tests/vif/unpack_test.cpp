// UNPACK: the record the processor fills, the reference write loop against the cases that pin
// its rules, and every fast routine against the reference over formats, masks, modes and
// write cycles with random data.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "tests/vif/vif_fixture.h"
#include "vu/vif_dma.h"
#include "vu/vif_unpack.h"

namespace {

struct Vu {
    std::vector<uint8_t> mem = std::vector<uint8_t>(kVuDataQwords * 16, 0);
    uint32_t row[4] = {};
    uint32_t word(uint32_t q, uint32_t lane) const {
        uint32_t v;
        std::memcpy(&v, mem.data() + q * 16 + lane * 4, 4);
        return v;
    }
    void set(uint32_t q, std::array<uint32_t, 4> v) { std::memcpy(mem.data() + q * 16, v.data(), 16); }
    std::array<uint32_t, 4> quad(uint32_t q) const { return {word(q, 0), word(q, 1), word(q, 2), word(q, 3)}; }
};

VifUnpackParams params(uint32_t vn, uint32_t vl, uint32_t num, uint32_t cl = 1, uint32_t wl = 1) {
    VifRegisters regs;
    regs.cycle = cl | (wl << 8);
    const uint32_t code = 0x60000000u | (vn << 26) | (vl << 24) | ((num & 0xFF) << 16);
    return makeVifUnpackParams(code, regs);
}

// Runs the generic way, and the fast way on a copy when it takes the record; both must agree.
void unpackBoth(Vu& vu, const VifUnpackParams& p, const std::vector<uint8_t>& data) {
    Vu fast = vu;
    vifUnpackGeneric(p, data.data(), vu.mem.data(), vu.row);
    if (vifUnpackFast(p, data.data(), fast.mem.data(), fast.row)) {
        EXPECT_EQ(fast.mem, vu.mem);
        EXPECT_EQ(0, std::memcmp(fast.row, vu.row, 16));
    }
}

std::vector<uint8_t> bytesOf(std::initializer_list<uint32_t> words) { return VifStream().words(words).bytes; }

}  // namespace

TEST(UnpackParams, FilledFromTheCodeAndRegisters) {
    VifRegisters regs;
    regs.cycle = 0;  // CL 0, WL 0 behave as 1, 1
    regs.tops = 1000;
    // V3-16, NUM 0 (256), FLG with ADDR 100 and TOPS 1000.
    VifUnpackParams p = makeVifUnpackParams(0x69008064u, regs);
    EXPECT_EQ(p.num, 256u);
    EXPECT_EQ(p.cl, 1u);
    EXPECT_EQ(p.wl, 1u);
    EXPECT_EQ(p.addr, 76u);
    EXPECT_EQ(p.elementSize, 6u);
    EXPECT_EQ(vifUnpackInputBytes(p), 256u * 6);
    // Filling: CL 1, WL 4, NUM 8 reads two elements; V3-8 rounds 6 bytes up to 8.
    regs.cycle = 0x0401;
    p = makeVifUnpackParams(0x6A080000u, regs);
    EXPECT_EQ(p.inputCount, 2u);
    EXPECT_EQ(vifUnpackInputBytes(p), 8u);
    // Element sizes of every format, the undefined vl 3 ones included.
    const uint32_t sizes[16] = {4, 8, 12, 16, 2, 4, 6, 8, 1, 2, 3, 4, 2, 4, 6, 2};
    for (uint32_t vn = 0; vn < 4; ++vn)
        for (uint32_t vl = 0; vl < 4; ++vl) EXPECT_EQ(params(vn, vl, 1).elementSize, sizes[vn + 4 * vl]);
}

TEST(Unpack, ReferenceRules) {
    {  // S-8 sign and zero extension into all four lanes.
        Vu vu;
        VifUnpackParams p = params(0, 2, 1);
        unpackBoth(vu, p, {0x80, 0, 0, 0});
        EXPECT_EQ(vu.quad(0), (std::array<uint32_t, 4>{0xFFFFFF80u, 0xFFFFFF80u, 0xFFFFFF80u, 0xFFFFFF80u}));
        p.zeroExtend = 1;
        unpackBoth(vu, p, {0x80, 0, 0, 0});
        EXPECT_EQ(vu.quad(0), (std::array<uint32_t, 4>{0x80, 0x80, 0x80, 0x80}));
    }
    for (uint32_t mode : {0u, 1u, 2u}) {  // V4-5: MODE never applies
        Vu vu;
        vu.row[0] = vu.row[3] = 5;
        VifUnpackParams p = params(3, 3, 1);
        p.mode = mode;
        unpackBoth(vu, p, {0xFF, 0xFF, 0, 0});
        EXPECT_EQ(vu.quad(0), (std::array<uint32_t, 4>{0xF8, 0xF8, 0xF8, 0x80}));
        EXPECT_EQ(vu.row[0], 5u);
    }
    {  // V2-32 MODE 1: the lanes the format does not supply take old + ROW.
        Vu vu;
        vu.set(0, {9, 9, 100, 200});
        const uint32_t row[4] = {1, 2, 3, 4};
        std::memcpy(vu.row, row, 16);
        VifUnpackParams p = params(1, 0, 1);
        p.mode = 1;
        unpackBoth(vu, p, bytesOf({10, 20}));
        EXPECT_EQ(vu.quad(0), (std::array<uint32_t, 4>{11, 22, 103, 204}));
    }
    {  // CL 1, WL 4: fill writes store ROW; a field 2 in mask row 2 takes C2 on the third write.
        const uint32_t col[4] = {50, 51, 52, 53};
        for (uint8_t masked : {0, 1}) {
            Vu vu;
            const uint32_t row[4] = {1, 2, 3, 4};
            std::memcpy(vu.row, row, 16);
            VifUnpackParams p = params(3, 0, 4, 1, 4);
            p.useMask = masked;
            p.maskRegister = 0x2u << 16;  // row 2, lane x: COL
            p.col = col;
            unpackBoth(vu, p, bytesOf({7, 7, 7, 7}));
            EXPECT_EQ(vu.quad(0), (std::array<uint32_t, 4>{7, 7, 7, 7}));
            EXPECT_EQ(vu.quad(1), (std::array<uint32_t, 4>{1, 2, 3, 4}));
            EXPECT_EQ(vu.word(2, 0), masked ? 52u : 1u);
            EXPECT_EQ(vu.quad(3), (std::array<uint32_t, 4>{1, 2, 3, 4}));
        }
    }
    {  // WL 6: positions 3, 4 and 5 all use mask row 3 and C3.
        const uint32_t col[4] = {50, 51, 52, 53};
        Vu vu;
        VifUnpackParams p = params(0, 0, 6, 1, 6);
        p.useMask = 1;
        p.maskRegister = 0xAAu << 24;  // row 3: every lane COL
        p.col = col;
        unpackBoth(vu, p, bytesOf({1}));
        for (uint32_t q = 3; q < 6; ++q) EXPECT_EQ(vu.quad(q), (std::array<uint32_t, 4>{53, 53, 53, 53}));
    }
    {  // MODE 2: lane y with field 1 takes R1 and leaves it; the others accumulate into ROW.
        Vu vu;
        const uint32_t row[4] = {10, 20, 30, 40};
        std::memcpy(vu.row, row, 16);
        VifUnpackParams p = params(3, 0, 1);
        p.mode = 2;
        p.useMask = 1;
        p.maskRegister = 0x1u << 2;
        unpackBoth(vu, p, bytesOf({1, 2, 3, 4}));
        EXPECT_EQ(vu.quad(0), (std::array<uint32_t, 4>{11, 20, 33, 44}));
        EXPECT_EQ(vu.row[0], 11u);
        EXPECT_EQ(vu.row[1], 20u);
        EXPECT_EQ(vu.row[3], 44u);
    }
    {  // A field of 3 keeps the old value even on a fill write.
        Vu vu;
        vu.set(1, {5, 6, 7, 8});
        VifUnpackParams p = params(3, 0, 2, 1, 2);
        p.useMask = 1;
        p.maskRegister = 0xFFu << 8;
        unpackBoth(vu, p, bytesOf({1, 1, 1, 1}));
        EXPECT_EQ(vu.quad(1), (std::array<uint32_t, 4>{5, 6, 7, 8}));
    }
    {  // vl 3 with vn 1: the 4 element bytes replace lane x; the fast way refuses.
        Vu vu;
        vu.set(0, {1, 2, 3, 4});
        const VifUnpackParams p = params(1, 3, 1);
        Vu copy = vu;
        EXPECT_FALSE(vifUnpackFast(p, bytesOf({0xAABBCCDD}).data(), copy.mem.data(), copy.row));
        EXPECT_EQ(copy.mem, vu.mem);
        vifUnpackGeneric(p, bytesOf({0xAABBCCDD}).data(), vu.mem.data(), vu.row);
        EXPECT_EQ(vu.quad(0), (std::array<uint32_t, 4>{0xAABBCCDD, 2, 3, 4}));
    }
    {  // ADDR 1023 with NUM 2 wraps to quadword 0; skipping CL 4 WL 2 writes 10, 11, 14, 15.
        Vu vu;
        VifUnpackParams p = params(0, 0, 2);
        p.addr = 1023;
        unpackBoth(vu, p, bytesOf({3, 4}));
        EXPECT_EQ(vu.word(1023, 0), 3u);
        EXPECT_EQ(vu.word(0, 0), 4u);
        Vu skip;
        p = params(0, 0, 4, 4, 2);
        p.addr = 10;
        unpackBoth(skip, p, bytesOf({1, 2, 3, 4}));
        EXPECT_EQ(skip.word(10, 0) + skip.word(11, 0) + skip.word(14, 0) + skip.word(15, 0), 10u);
        EXPECT_EQ(skip.word(12, 0), 0u);
    }
    {  // Fewer elements than the cycle needs: the writes after the last become fill writes.
        Vu vu;
        vu.row[0] = 77;
        VifUnpackParams p = params(0, 0, 3);
        p.inputCount = 1;
        unpackBoth(vu, p, bytesOf({5}));
        EXPECT_EQ(vu.word(0, 0), 5u);
        EXPECT_EQ(vu.word(1, 0), 77u);
        EXPECT_EQ(vu.word(2, 0), 77u);
    }
}

// Every format, with and without the mask, every MODE, sign and zero extension, over normal,
// skipping and filling write cycles, random data, memory, ROW, COL and destinations.
TEST(Unpack, FastWayEqualsTheReferenceEverywhere) {
    std::mt19937 rng(12345);
    const std::pair<uint32_t, uint32_t> cycles[] = {{1, 1}, {4, 4}, {4, 2}, {2, 4}, {1, 4},
                                                    {3, 1}, {1, 6}, {255, 1}, {1, 255}, {7, 5}};
    uint32_t checkedCount = 0;
    for (uint32_t vn = 0; vn < 4; ++vn)
        for (uint32_t vl = 0; vl < 4; ++vl)
            for (uint8_t useMask = 0; useMask < 2; ++useMask)
                for (uint32_t mode = 0; mode < 4; ++mode)
                    for (uint8_t zx = 0; zx < 2; ++zx)
                        for (const auto& [cl, wl] : cycles) {
                            VifUnpackParams p = params(vn, vl, 1 + rng() % 256, cl, wl);
                            p.useMask = useMask;
                            p.zeroExtend = zx;
                            p.mode = mode;
                            p.maskRegister = rng();
                            p.addr = rng() % kVuDataQwords;
                            uint32_t col[4] = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()),
                                               static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())};
                            p.col = col;
                            std::vector<uint8_t> data(vifUnpackInputBytes(p));
                            for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
                            Vu ref;
                            for (uint8_t& b : ref.mem) b = static_cast<uint8_t>(rng());
                            for (uint32_t& r : ref.row) r = rng();
                            Vu fast = ref;
                            vifUnpackGeneric(p, data.data(), ref.mem.data(), ref.row);
                            const bool eligible = !(vl == 3 && vn < 3);
                            ASSERT_EQ(vifUnpackFast(p, data.data(), fast.mem.data(), fast.row), eligible);
                            if (!eligible) continue;
                            ++checkedCount;
                            ASSERT_EQ(fast.mem, ref.mem) << "vn " << vn << " vl " << vl << " mask "
                                                         << int(useMask) << " mode " << mode << " cl "
                                                         << cl << " wl " << wl << " num " << p.num;
                            ASSERT_EQ(0, std::memcmp(fast.row, ref.row, 16));
                        }
    EXPECT_EQ(checkedCount, 13u * 2 * 4 * 2 * 10);
}
