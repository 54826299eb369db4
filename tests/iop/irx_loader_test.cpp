// The IRX loader on crafted ELF images: header checks, placement in the arena or at the
// image's own addresses, section-by-section layout, REL and RELA relocation with HI16/LO16
// pairs, the argument vector and start results.
#include <gtest/gtest.h>

#include <array>

#include "iop_test_host.h"

using namespace vexa::iop::detail;
using namespace iop_test;
namespace a = iop_test::as;

namespace {

void put32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
    if (b.size() < o + 4) b.resize(o + 4);
    for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, size_t o, uint16_t v) {
    if (b.size() < o + 2) b.resize(o + 2);
    b[o] = static_cast<uint8_t>(v);
    b[o + 1] = static_cast<uint8_t>(v >> 8);
}
std::vector<uint8_t> words(const std::vector<uint32_t>& w) {
    std::vector<uint8_t> b;
    for (size_t k = 0; k < w.size(); ++k) put32(b, 4 * k, w[k]);
    return b;
}

struct Section {
    uint32_t type = 1, flags = 0, address = 0, size = 0, link = 0, info = 0, align = 4, entsize = 0;
    std::vector<uint8_t> bytes;
};
struct Segment {
    uint32_t type = 1, address = 0, memsize = 0;
    std::vector<uint8_t> bytes;
};

// A little-endian MIPS ELF: header, segment and section bytes, program and section tables.
struct Elf {
    uint16_t type = 0xFF80, machine = 8;
    uint32_t entry = 0;
    std::vector<Section> sections{Section{0, 0, 0, 0, 0, 0, 0, 0, {}}};
    std::vector<Segment> segments;

    uint32_t add(const Section& s) {
        sections.push_back(s);
        return static_cast<uint32_t>(sections.size() - 1);
    }
    std::vector<uint8_t> build() const {
        std::vector<uint8_t> b(52, 0);
        put32(b, 0, 0x464C457F);
        b[4] = 1;
        b[5] = 1;
        b[6] = 1;
        put16(b, 16, type);
        put16(b, 18, machine);
        put32(b, 24, entry);
        put16(b, 40, 52);
        std::vector<uint32_t> segOffsets, secOffsets;
        for (const Segment& s : segments) {
            segOffsets.push_back(static_cast<uint32_t>(b.size()));
            b.insert(b.end(), s.bytes.begin(), s.bytes.end());
            while (b.size() % 4) b.push_back(0);
        }
        for (const Section& s : sections) {
            secOffsets.push_back(static_cast<uint32_t>(b.size()));
            if (s.type != 8) b.insert(b.end(), s.bytes.begin(), s.bytes.end());
            while (b.size() % 4) b.push_back(0);
        }
        if (!segments.empty()) {
            put32(b, 28, static_cast<uint32_t>(b.size()));
            put16(b, 42, 32);
            put16(b, 44, static_cast<uint16_t>(segments.size()));
            for (size_t k = 0; k < segments.size(); ++k) {
                const Segment& s = segments[k];
                const size_t o = b.size();
                b.resize(o + 32, 0);
                put32(b, o, s.type);
                put32(b, o + 4, segOffsets[k]);
                put32(b, o + 8, s.address);
                put32(b, o + 16, static_cast<uint32_t>(s.bytes.size()));
                put32(b, o + 20, s.memsize ? s.memsize : static_cast<uint32_t>(s.bytes.size()));
            }
        }
        put32(b, 32, static_cast<uint32_t>(b.size()));
        put16(b, 46, 40);
        put16(b, 48, static_cast<uint16_t>(sections.size()));
        for (size_t k = 0; k < sections.size(); ++k) {
            const Section& s = sections[k];
            const size_t o = b.size();
            b.resize(o + 40, 0);
            put32(b, o + 4, s.type);
            put32(b, o + 8, s.flags);
            put32(b, o + 12, s.address);
            put32(b, o + 16, secOffsets[k]);
            put32(b, o + 20, s.type == 8 ? s.size : static_cast<uint32_t>(s.bytes.size()));
            put32(b, o + 24, s.link);
            put32(b, o + 28, s.info);
            put32(b, o + 32, s.align);
            put32(b, o + 36, s.entsize);
        }
        return b;
    }
};

Section rel(uint32_t target, uint32_t symtab, const std::vector<std::array<uint32_t, 3>>& entries,
            bool withAddend) {
    Section s;
    s.type = withAddend ? 4 : 9;
    s.link = symtab;
    s.info = target;
    s.entsize = withAddend ? 12 : 8;
    for (size_t k = 0; k < entries.size(); ++k) {
        const auto& [offset, symbol, type] = entries[k];
        put32(s.bytes, k * s.entsize, offset);
        put32(s.bytes, k * s.entsize + 4, (symbol << 8) | type);
        if (withAddend) put32(s.bytes, k * s.entsize + 8, 0x10);
    }
    return s;
}

// One loadable segment of `code` at 0 with a module information record naming entry 0.
Elf moduleWith(const std::vector<uint32_t>& code, uint32_t memsize = 0) {
    Elf elf;
    std::vector<uint8_t> info;
    put32(info, 0, 0);
    put32(info, 4, 0);
    put32(info, 8, 0);
    elf.segments.push_back(Segment{0x70000080, 0, 0, info});
    elf.segments.push_back(Segment{1, 0, memsize, words(code)});
    return elf;
}

const std::vector<uint32_t> kReturnArgc = {a::ret, a::addu(2, 4, 0)};

class IrxLoader : public ::testing::Test {
protected:
    IopLoadOutcome load(const std::vector<uint8_t>& image, const uint8_t* args = nullptr,
                        uint32_t length = 0) {
        return iop.loadIrxImage("host0:mod/test.irx", image, args, length);
    }
    TestHost host;
    IopEmulator emulator{host};
    IopEmulator::Impl& iop = emulator.impl();
};

TEST_F(IrxLoader, HeaderChecks) {
    std::vector<uint8_t> image = moduleWith(kReturnArgc).build();
    EXPECT_EQ(load(std::vector<uint8_t>(image.begin(), image.begin() + 51)).moduleId, -1);
    EXPECT_TRUE(host.lines.empty());

    Elf wrongMachine = moduleWith(kReturnArgc);
    wrongMachine.machine = 3;
    EXPECT_EQ(load(wrongMachine.build()).moduleId, -1);
    EXPECT_TRUE(host.logged("[IOP] rejected invalid/non-MIPS IRX ELF", 3));

    image[5] = 2;  // big-endian
    EXPECT_EQ(load(image).moduleId, -1);
    EXPECT_EQ(host.count("rejected invalid/non-MIPS"), 2);

    // A segment whose bytes lie beyond the file: nothing loads, no message, no id used.
    Elf big = moduleWith(kReturnArgc);
    std::vector<uint8_t> bad = big.build();
    const uint32_t phoff = bad[28] | (bad[29] << 8) | (bad[30] << 16) | (bad[31] << 24);
    put32(bad, phoff + 32 + 16, 0x100000);  // file size of the PT_LOAD past the end
    const size_t before = host.lines.size();
    EXPECT_EQ(load(bad).moduleId, -1);
    EXPECT_EQ(host.lines.size(), before);
    EXPECT_EQ(load(moduleWith(kReturnArgc).build()).moduleId, 1);
}

TEST_F(IrxLoader, PlacementInTheArenaAndAtOwnAddresses) {
    Elf odd = moduleWith(kReturnArgc, 0x8F1);
    EXPECT_EQ(load(odd.build()).moduleId, 1);
    odd.type = 0xFF81;
    EXPECT_EQ(load(odd.build()).moduleId, 2);
    EXPECT_EQ(iop.modules.at(1).base, 0x10000u);
    EXPECT_EQ(iop.modules.at(2).base, 0x10900u);
    EXPECT_EQ(iop.modules.at(2).size, 0x900u);
    EXPECT_EQ(iop.arenaCursor, 0x11200u);

    Elf low = moduleWith(kReturnArgc);  // a fixed executable inside 1..0xFFFF is moved
    low.type = 2;
    low.segments[1].address = 0x4000;
    EXPECT_EQ(load(low.build()).moduleId, 3);
    EXPECT_EQ(iop.modules.at(3).base, 0x11200u);

    Elf fixed = moduleWith(kReturnArgc);
    fixed.type = 2;
    fixed.segments[1].address = 0x100000;
    EXPECT_EQ(load(fixed.build()).moduleId, 4);
    EXPECT_EQ(iop.modules.at(4).base, 0x100000u);
    EXPECT_EQ(iop.arenaCursor, 0x11300u);

    Elf huge = moduleWith(kReturnArgc, 0x110000);
    EXPECT_EQ(load(huge.build()).moduleId, -1);
    EXPECT_TRUE(host.logged("[IOP] module arena exhausted", 3));
    EXPECT_EQ(iop.arenaCursor, 0x11300u);
    EXPECT_EQ(iop.memory.read32(0x11300), 0u);  // nothing written
}

TEST_F(IrxLoader, SectionLayoutAndRelRelocationPairs) {
    // A relocatable object without segments: .text and .data get addresses from the base.
    Elf elf;
    elf.type = 1;
    Section text;
    text.flags = 6;
    text.align = 16;
    text.bytes = words({a::lui(2, 0x0000), a::lui(3, 0x0001), a::addiu(2, 2, 0x7FF0),  // hi, hi, lo
                        a::lui(4, 0x0000), a::ret, a::nop, 0x00000008});
    const uint32_t textIndex = elf.add(text);
    Section data;
    data.flags = 3;
    data.align = 64;
    data.bytes = words({0xAAAAAAAA});
    const uint32_t dataIndex = elf.add(data);
    Section symtab;
    symtab.type = 2;
    symtab.entsize = 16;
    symtab.bytes.resize(32, 0);
    put32(symtab.bytes, 16 + 4, 0x10);  // symbol 1: .data + 0x10 (section-relative object)
    put16(symtab.bytes, 16 + 14, static_cast<uint16_t>(dataIndex));
    const uint32_t symIndex = elf.add(symtab);
    // Two HI16 of symbol 1, one LO16 resolving both; a HI16 with no LO16 stays as it is.
    elf.add(rel(textIndex, symIndex, {{0, 1, 5}, {4, 1, 5}, {8, 1, 6}, {12, 0, 5}, {24, 1, 2}}, false));
    ASSERT_EQ(load(elf.build()).moduleId, 1);
    // .text at 0x10000 (28 bytes), .data aligned to 64 at 0x10040; the symbol's value counts
    // from its section: S = 0x10040 + 0x10 = 0x10050.
    EXPECT_EQ(iop.memory.read32(0x10040), 0xAAAAAAAAu);
    const uint32_t s = 0x10050;
    EXPECT_EQ(iop.memory.read32(0x10000) & 0xFFFF, ((0x0000u << 16) + 0x7FF0 + 0x8000 + s) >> 16);
    EXPECT_EQ(iop.memory.read32(0x10004) & 0xFFFF, ((0x0001u << 16) + 0x7FF0 + 0x8000 + s) >> 16);
    EXPECT_EQ(iop.memory.read32(0x10008) & 0xFFFF, (0x7FF0 + s) & 0xFFFF);
    EXPECT_EQ(iop.memory.read32(0x1000C), a::lui(4, 0));  // pending high part never applied
    EXPECT_EQ(iop.memory.read32(0x10018), 0x8u + s);      // R_MIPS_32: the word is the addend
    EXPECT_TRUE(host.lines.size() == 1);                  // only the "loaded" line
}

TEST_F(IrxLoader, RelaUsesItsAddendAndUnsupportedEntriesWarnOnce) {
    Elf elf = moduleWith({a::ret, a::nop, 0xFFFF, 0, 0});
    Section symtab;
    symtab.type = 2;
    symtab.entsize = 16;
    symtab.bytes.resize(16, 0);
    Section textAlias;
    textAlias.flags = 6;
    const uint32_t target = elf.add(textAlias);
    const uint32_t sym = elf.add(symtab);
    // symbol 0 of an IOP executable means the module base.
    elf.add(rel(target, sym, {{8, 0, 2}, {12, 0, 7}, {16, 0, 9}, {0x7FFFFFF0, 0, 2}}, true));
    ASSERT_EQ(load(elf.build()).moduleId, 1);
    EXPECT_EQ(iop.memory.read32(0x10008), 0x10u + 0x10000u);  // addend + S, not the word 0xFFFF
    EXPECT_EQ(host.count("[IOP] one or more IRX relocations were unsupported"), 1);
    EXPECT_TRUE(host.logged("start=0"));  // the module still started
}

// One RELA entry of each type on a word that holds something else in its field: the addend
// gives the value, never the word, and each high or low half stands on its own.
TEST(IrxRela, EachTypeUsesItsAddend) {
    const struct {
        uint32_t type, word, addend, expected;  // S is the module base, 0x10000
    } cases[] = {
        {1, 0x2442FFFF, 0x10, 0x24420010},        // R_MIPS_16
        {2, 0xFFFF, 0x10, 0x10010},               // R_MIPS_32
        {4, 0x0BFFFFFF, 0x40, 0x08004010},        // R_MIPS_26: (0x10040 >> 2)
        {5, 0x3C021234, 0x18000, 0x3C020003},     // R_MIPS_HI16: 0x28000 rounded for a negative low half
        {5, 0x3C021234, 0x17FFC, 0x3C020002},     //   and for a positive one
        {6, 0x24427777, 0x8010, 0x24428010},      // R_MIPS_LO16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Elf elf = moduleWith({a::ret, a::nop, c.word});
        Section textAlias;
        textAlias.flags = 6;
        const uint32_t target = elf.add(textAlias);
        Section symtab;
        symtab.type = 2;
        symtab.entsize = 16;
        symtab.bytes.resize(16, 0);
        const uint32_t sym = elf.add(symtab);
        Section rela = rel(target, sym, {{8, 0, c.type}}, true);
        put32(rela.bytes, 8, c.addend);
        elf.add(rela);
        TestHost host;
        IopEmulator emulator{host};
        IopEmulator::Impl& iop = emulator.impl();
        ASSERT_EQ(iop.loadIrxImage("host0:rela.irx", elf.build(), nullptr, 0).moduleId, 1);
        ASSERT_EQ(iop.modules.at(1).base, 0x10000u);
        EXPECT_EQ(iop.memory.read32(0x10008), c.expected);
    }
}

TEST_F(IrxLoader, ArgumentVectorAndStartResult) {
    const uint8_t args[] = {'a', 0, 0, 'b'};
    const IopLoadOutcome out = load(moduleWith(kReturnArgc).build(), args, sizeof args);
    EXPECT_EQ(out.startResult, 4);  // the path, "a", "" and "b"
    EXPECT_FALSE(iop.modules.at(1).resident);
    const std::string strings(reinterpret_cast<const char*>(iop.memory.ram() + 0x120000), 24);
    EXPECT_EQ(strings, std::string("host0:mod/test.irx\0a\0\0b\0", 24));
    EXPECT_EQ(iop.memory.read32(0x120000 + 24), 0x120000u);       // argv[0]
    EXPECT_EQ(iop.memory.read32(0x120000 + 24 + 12), 0x120016u);  // argv[3] = "b"
    EXPECT_EQ(iop.memory.read32(0x120000 + 24 + 16), 0u);
    EXPECT_TRUE(iop.memory.heapBlocks().empty());  // released after the start routine
    EXPECT_EQ(iop.modules.at(1).name, "test.irx");

    // A start routine that runs out of its budget: r2 at that moment is the start result, and
    // the module is kept, resident by the result's rule.
    const struct {
        int32_t r2;
        bool resident;
    } stuckCases[] = {{2, true}, {1, false}};
    int32_t id = 2;
    for (const auto& c : stuckCases) {
        const IopLoadOutcome stuck = load(moduleWith({a::addiu(2, 0, c.r2), a::beq(0, 0, -1), a::nop}).build());
        EXPECT_EQ(stuck.moduleId, id);
        EXPECT_EQ(stuck.startResult, c.r2);
        ASSERT_EQ(iop.modules.count(id), 1u);
        EXPECT_EQ(iop.modules.at(id).resident, c.resident);
        EXPECT_TRUE(host.logged("loaded IRX id=" + std::to_string(id)));
        ++id;
    }
    EXPECT_TRUE(host.logged("did not return within its instruction budget; start result r2=2", 2));
}

}  // namespace
