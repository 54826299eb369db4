// Guest memory access as generated code performs it: the address test, the fast path and its
// wrap at the end of RAM, the read-merge-write pairs at every offset, and the slow paths.
#include <gtest/gtest.h>

#include <cstring>

#include "recomp/generated_code.h"
#include "tests/translator/harness.h"

namespace {

using tr_harness::Harness;

// Every window outside RAM takes the slow path; every other address below 0xC0000000 is RAM at
// offset address & 0x1FFFFFF, as the fast path reads it.
TEST(GuestMemory, AddressTest) {
    struct Case {
        uint32_t address;
        bool slow;
    };
    const Case cases[] = {
        // RAM directly and through kseg0/kseg1.
        {0x00000000, false}, {0x01FFFFFC, false}, {0x00100008, false},
        {0x80000000, false}, {0x81FFFFFC, false}, {0xA0100000, false},
        // Physical space above 32 MB that no window claims is RAM again: the mirrors at
        // 0x20000000 and 0x30000000, the word below the BIOS, past the scratchpad, the I/O
        // registers and the GS privileged window.
        {0x20100000, false}, {0x30100000, false}, {0x3FFFFFFC, false}, {0x02000000, false},
        {0x40000000, false}, {0x82000000, false}, {0xBFBFFFF0, false}, {0x1FBFFFFC, false},
        {0x70004000, false}, {0x10010000, false}, {0x12002000, false}, {0x1100FFFC + 4, false},
        // The windows.
        {0xC0000000, true},  {0xFFFFFFFC, true},   {0xF0000000, true},
        {0x1FC00000, true},  {0xBFC00000, true},   {0x9FC00000, true},
        {0x70000000, true},  {0x70003FFC, true},   {0x1000FFFC, true},   {0x10000000, true},
        {0xB0000000, true},  {0x12000000, true},   {0x12001FFC, true},   {0x11004000, true},
        {0x1100BFFC, true},  {0xBFFFFFF0, true},
        // The VU0 micro and VU1 data windows reach VU memory too (left to us: slow path).
        {0x11000000, true},  {0x11003FFC, true},   {0x1100C000, true},   {0x1100FFFC, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSlowPathAddress(c.address), c.slow) << std::hex << c.address;
        EXPECT_EQ(isSlowPathWindow(c.address), c.slow) << std::hex << c.address;
    }
}

// The examples as loads: 0x70004000 and 0x10010000 read RAM at offsets 0x4000 and 0x10000, the
// mirrors read the same RAM, and the windows go to the slow path.
TEST(GuestMemory, ExamplesReadTheirRamOffsets) {
    tr_harness::Harness h;
    const std::pair<uint32_t, uint32_t> ram[] = {{0x70004000, 0x4000}, {0x10010000, 0x10000}, {0x20000010, 0x10},
                                                 {0x30000020, 0x20}, {0xBFBFFFF0, 0x1BFFFF0}};
    for (const auto& [address, offset] : ram) {
        const uint32_t value = 0xA5000000u | offset;
        std::memcpy(h.ram.data() + offset, &value, 4);
        h.slowAccesses.clear();
        EXPECT_EQ(recomp::read32(h.ram.data(), &h.ctx, h.runtime(), address), value) << std::hex << address;
        EXPECT_TRUE(h.slowAccesses.empty()) << std::hex << address;
    }
    for (uint32_t address : {0x70000000u, 0x11000000u, 0x1100C000u}) {
        h.slowAccesses.clear();
        recomp::read32(h.ram.data(), &h.ctx, h.runtime(), address);
        EXPECT_EQ(h.slowAccesses.size(), 1u) << std::hex << address;
    }
    // A load's own address reaches pc only on its slow path, where the runtime sees it.
    h.ctx.pc = 0x00100000;
    h.ctx.gpr[reg::a0].d[0] = 0x00200000;
    recomp::lw(h.ram.data(), &h.ctx, h.runtime(), reg::v0, reg::a0, 0, 0x00100010);
    EXPECT_EQ(h.ctx.pc, 0x00100000u);
    h.ctx.gpr[reg::a0].d[0] = 0x70000000;
    recomp::sw(h.ram.data(), &h.ctx, h.runtime(), reg::v0, reg::a0, 0, 0x00100014);
    EXPECT_EQ(h.ctx.pc, 0x00100014u);
}

class Memory : public ::testing::Test {
protected:
    uint8_t* ram() { return h.ram.data(); }
    R5900Context* ctx() { return &h.ctx; }
    PS2Runtime* rt() { return h.runtime(); }
    void setBase(uint32_t address) { h.ctx.gpr[reg::a0].d[0] = address; }
    Harness h;
};

TEST_F(Memory, FastPathWrapsAtTheEndOfRam) {
    for (uint32_t i = 0; i < 16; ++i) {
        h.ram[0x1FFFFF0 + i] = static_cast<uint8_t>(0xF0 + i);
        h.ram[i] = static_cast<uint8_t>(i);
    }
    struct Case {
        void (*load)(uint8_t*, R5900Context*, PS2Runtime*, int, int, int32_t, uint32_t);
        uint32_t address;
        uint64_t expected;
    };
    const Case cases[] = {
        {recomp::lw, 0x01FFFFFC, 0xFFFFFFFFFFFEFDFCull},
        {recomp::lw, 0x01FFFFFD, 0x00FFFEFDull},
        {recomp::lw, 0x01FFFFFF, 0x020100FFull},
        {recomp::lw, 0x81FFFFFE, 0x0100FFFEull},  // kseg0: the same offsets
        {recomp::lhu, 0x01FFFFFE, 0xFFFEull},
        {recomp::lhu, 0x01FFFFFF, 0x00FFull},
        {recomp::ld, 0x01FFFFF8, 0xFFFEFDFCFBFAF9F8ull},
        {recomp::ld, 0x01FFFFF9, 0x00FFFEFDFCFBFAF9ull},
        {recomp::lbu, 0x21FFFFFF, 0xFFull},
    };
    for (const Case& c : cases) {
        h.ctx.gpr[reg::v0].d[1] = 0x5A5A;
        setBase(c.address);
        c.load(ram(), ctx(), rt(), reg::v0, reg::a0, 0, recomp::kPcStored);
        EXPECT_EQ(h.ctx.gpr[reg::v0].d[0], c.expected) << std::hex << c.address;
        EXPECT_EQ(h.ctx.gpr[reg::v0].d[1], 0x5A5Au) << "high half kept";
    }
    h.ctx.gpr[reg::v1].d[0] = 0x1122334455667788ull;
    setBase(0x01FFFFFC);
    recomp::sd(ram(), ctx(), rt(), reg::v1, reg::a0, 0);
    EXPECT_EQ(h.ram[0x1FFFFFC], 0x88);
    EXPECT_EQ(h.ram[0x1FFFFFF], 0x55);
    EXPECT_EQ(h.ram[0], 0x44);
    EXPECT_EQ(h.ram[3], 0x11);
    setBase(0x01FFFFF8);
    recomp::lq(ram(), ctx(), rt(), reg::v0, reg::a0, 0);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(h.ctx.gpr[reg::v0].b[i], h.ram[(0x1FFFFF8 + i) & 0x1FFFFFF]) << "LQ byte " << i;
    EXPECT_TRUE(h.slowAccesses.empty());
}

TEST_F(Memory, SignAndZeroExtension) {
    std::memcpy(ram() + 0x200000, "\x80\x80\x00\x80", 4);
    struct Case {
        void (*load)(uint8_t*, R5900Context*, PS2Runtime*, int, int, int32_t, uint32_t);
        uint32_t address;
        uint64_t expected;
    };
    const Case cases[] = {
        {recomp::lb, 0x200000, 0xFFFFFFFFFFFFFF80ull}, {recomp::lbu, 0x200000, 0x80},
        {recomp::lh, 0x200000, 0xFFFFFFFFFFFF8080ull}, {recomp::lhu, 0x200000, 0x8080},
        {recomp::lw, 0x200000, 0xFFFFFFFF80008080ull}, {recomp::lwu, 0x200000, 0x80008080ull},
        {recomp::lwu, 0x200001, 0x00800080ull},  // unaligned in RAM: the exact bytes, no error
    };
    for (const Case& c : cases) {
        setBase(c.address);
        c.load(ram(), ctx(), rt(), reg::v0, reg::a0, 0, recomp::kPcStored);
        EXPECT_EQ(h.ctx.gpr[reg::v0].d[0], c.expected) << std::hex << c.address;
    }
    EXPECT_TRUE(h.exceptionCodes.empty());
    // Effective address: low word of the base plus the offset, modulo 2^32.
    h.ctx.gpr[reg::a0].d[0] = 0x1234567800200004ull;
    recomp::lbu(ram(), ctx(), rt(), reg::v0, reg::a0, -4);
    EXPECT_EQ(h.ctx.gpr[reg::v0].d[0], 0x80u);
}

// Reference model of the unaligned pairs, byte by byte as the manuals describe them.
uint64_t referenceLoad(const uint8_t* mem, uint32_t a, bool left, bool dword, uint64_t reg) {
    const uint32_t n = dword ? 8 : 4, k = a & (n - 1), base = a & ~(n - 1);
    uint8_t r[8];
    std::memcpy(r, &reg, 8);
    if (left) {
        for (uint32_t i = 0; i <= k; ++i) r[n - 1 - i] = mem[base + k - i];
    } else {
        for (uint32_t i = 0; i < n - k; ++i) r[i] = mem[base + k + i];
    }
    uint64_t out;
    std::memcpy(&out, r, 8);
    if (!dword) {
        const uint32_t low = static_cast<uint32_t>(out);
        // LWL always, and LWR with k = 0, write a whole word: sign-extended.
        if (left || k == 0) return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(low)));
        return (reg & 0xFFFFFFFF00000000ull) | low;
    }
    return out;
}

void referenceStore(uint8_t* mem, uint32_t a, bool left, bool dword, uint64_t reg) {
    const uint32_t n = dword ? 8 : 4, k = a & (n - 1), base = a & ~(n - 1);
    uint8_t r[8];
    std::memcpy(r, &reg, 8);
    if (left) {
        for (uint32_t i = 0; i <= k; ++i) mem[base + k - i] = r[n - 1 - i];
    } else {
        for (uint32_t i = 0; i < n - k; ++i) mem[base + k + i] = r[i];
    }
}

TEST_F(Memory, UnalignedPairsAtEveryOffset) {
    using Fn = void (*)(uint8_t*, R5900Context*, PS2Runtime*, int, int, int32_t, uint32_t);
    struct Form {
        Fn fn;
        bool left, dword, store;
        const char* name;
    };
    const Form forms[] = {
        {recomp::lwl, true, false, false, "lwl"},  {recomp::lwr, false, false, false, "lwr"},
        {recomp::ldl, true, true, false, "ldl"},   {recomp::ldr, false, true, false, "ldr"},
        {recomp::swl, true, false, true, "swl"},   {recomp::swr, false, false, true, "swr"},
        {recomp::sdl, true, true, true, "sdl"},    {recomp::sdr, false, true, true, "sdr"},
    };
    const uint64_t regValue = 0x8877665544332211ull;
    for (const Form& f : forms) {
        for (uint32_t k = 0; k < (f.dword ? 8u : 4u); ++k) {
            const uint32_t a = 0x300000 + k;
            for (uint32_t i = 0; i < 16; ++i) h.ram[0x300000 + i] = static_cast<uint8_t>(0xA0 + i);
            uint8_t expectedMem[16];
            std::memcpy(expectedMem, ram() + 0x300000, 16);
            h.ctx.gpr[reg::v0].d[0] = regValue;
            h.ctx.gpr[reg::v0].d[1] = 0xCAFE;
            setBase(a);
            f.fn(ram(), ctx(), rt(), reg::v0, reg::a0, 0, recomp::kPcStored);
            if (f.store) {
                uint8_t model[16];
                std::memcpy(model, expectedMem, 16);
                referenceStore(model, k, f.left, f.dword, regValue);
                EXPECT_EQ(0, std::memcmp(ram() + 0x300000, model, 16)) << f.name << " k=" << k;
                EXPECT_EQ(h.ctx.gpr[reg::v0].d[0], regValue);
            } else {
                EXPECT_EQ(h.ctx.gpr[reg::v0].d[0], referenceLoad(expectedMem, k, f.left, f.dword, regValue))
                    << f.name << " k=" << k;
            }
            EXPECT_EQ(h.ctx.gpr[reg::v0].d[1], 0xCAFEu) << f.name;
        }
    }
    // LWR with k = 2 keeps bits 16 to 63 (no sign fill).
    std::memcpy(ram() + 0x300000, "\x11\x22\x33\x44", 4);
    h.ctx.gpr[reg::v0].d[0] = 0xFFFFFFFF00000000ull;
    setBase(0x300002);
    recomp::lwr(ram(), ctx(), rt(), reg::v0, reg::a0, 0);
    EXPECT_EQ(h.ctx.gpr[reg::v0].d[0], 0xFFFFFFFF00004433ull);
}

TEST_F(Memory, FpuAndVu0RegistersMoveTheirBitsUnchanged) {
    for (uint32_t i = 0; i < 16; ++i) h.ram[0x400000 + i] = static_cast<uint8_t>(i);
    setBase(0x400000);
    recomp::lqc2(ram(), ctx(), rt(), 5, reg::a0, 0);
    uint32_t x, w;
    std::memcpy(&x, &h.ctx.vf[5].x, 4);
    std::memcpy(&w, &h.ctx.vf[5].w, 4);
    EXPECT_EQ(x, 0x03020100u);
    EXPECT_EQ(w, 0x0F0E0D0Cu);
    recomp::sqc2(ram(), ctx(), rt(), 5, reg::a0, 0x10);
    EXPECT_EQ(0, std::memcmp(ram() + 0x400000, ram() + 0x400010, 16));
    h.ctx.fpr[3] = 0x7F800001;  // a pattern a float conversion would change
    recomp::swc1(ram(), ctx(), rt(), 3, reg::a0, 0x20);
    recomp::lwc1(ram(), ctx(), rt(), 4, reg::a0, 0x20);
    EXPECT_EQ(h.ctx.fpr[4], 0x7F800001u);
}

TEST_F(Memory, SlowPathsRaiseAddressErrorsAndReadZero) {
    h.ctx.pc = 0x100400;
    h.ctx.gpr[reg::v0].d[0] = 0x1234;
    setBase(0x70000008);
    recomp::lq(ram(), ctx(), rt(), reg::v0, reg::a0, 0);  // unaligned quadword in the scratchpad
    ASSERT_EQ(h.exceptionCodes.size(), 1u);
    EXPECT_EQ(h.exceptionCodes[0], exc_code::kAddressLoad);
    EXPECT_EQ(h.ctx.cop0Epc, 0x100400u);
    EXPECT_EQ(h.ctx.gpr[reg::v0].d[0], 0u);
    EXPECT_EQ(h.ctx.gpr[reg::v0].d[1], 0u);
    h.ctx.gpr[reg::v1].d[0] = 0xDEADBEEF;
    setBase(0x70000010);
    recomp::sq(ram(), ctx(), rt(), reg::v1, reg::a0, 0);
    recomp::lw(ram(), ctx(), rt(), reg::v0, reg::a0, 0);
    EXPECT_EQ(h.ctx.gpr[reg::v0].d[0], 0xFFFFFFFFDEADBEEFull);
    EXPECT_EQ(h.exceptionCodes.size(), 1u);
    // The read-merge-write pairs pass the aligned address to the slow path.
    setBase(0x70000013);
    recomp::swl(ram(), ctx(), rt(), reg::v1, reg::a0, 0);
    EXPECT_EQ(h.slowAccesses.back(), 0x70000010u);
    EXPECT_EQ(h.exceptionCodes.size(), 1u);
    // The VU windows that would alias RAM go to the memory layer instead.
    setBase(0x1100C000);
    recomp::sw(ram(), ctx(), rt(), reg::v1, reg::a0, 0);
    EXPECT_EQ(h.slowAccesses.back(), 0x1100C000u);
    uint32_t ramWord;
    std::memcpy(&ramWord, ram() + 0x100C000, 4);
    EXPECT_EQ(ramWord, 0u);
}

}  // namespace
