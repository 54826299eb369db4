// The decoder against binutils' objdump (-m mips:5900, no aliases): every word of the guest
// programs, and a corpus of encodings across all primary opcodes and sub-tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/translator/harness.h"
#include "tools/translator/code_emitter.h"
#include "tools/translator/elf_reader.h"
#include "tools/translator/emit_float.h"
#include "tools/translator/program.h"
#include "tools/translator/r5900_decoder.h"

namespace {

using translator::decode;
using translator::Op;
using translator::OpClass;

struct Disassembly {
    uint32_t address;
    uint32_t word;
    std::string mnemonic;
};

// objdump's listing of raw little-endian words; its aliases that survive -M no-aliases are mapped
// back to the instruction they stand for.
std::vector<Disassembly> objdumpWords(const std::vector<uint32_t>& words) {
    const std::string dir = std::string(GVR_TEST_BINARY_DIR) + "/tests/translator";
    // One pair of files per process: ctest runs the objdump cases in parallel.
    const std::string stem = dir + "/decoder_corpus_" + std::to_string(getpid());
    const std::string bin = stem + ".bin", txt = stem + ".txt";
    {
        std::ofstream out(bin, std::ios::binary);
        out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    }
    const std::string cmd = std::string(GVR_MIPS_OBJDUMP) + " -D -z -b binary -m mips:5900 -EL -M no-aliases " + bin +
                            " > " + txt;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    static const std::map<std::string, std::string> kAliases = {
        {"negu", "subu"}, {"neg", "sub"}, {"dnegu", "dsubu"}, {"dneg", "dsub"}, {"li", "ori"}, {"dli", "ori"}};
    std::vector<Disassembly> out;
    std::ifstream in(txt);
    std::string line;
    while (std::getline(in, line)) {
        unsigned address = 0, word = 0;
        char mnemonic[64] = {};
        if (std::sscanf(line.c_str(), " %x:\t%x \t%63s", &address, &word, mnemonic) < 3) continue;
        std::string m = mnemonic;
        if (auto a = kAliases.find(m); a != kAliases.end()) m = a->second;
        if (m == "c0" || m == "c1" || m == "c2") m = ".word";  // coprocessor words it cannot name
        out.push_back({address, word, m});
    }
    std::remove(bin.c_str());
    std::remove(txt.c_str());
    return out;
}

std::string ours(uint32_t word) {
    const auto insn = decode(word, 0);
    return insn.valid() ? insn.mnemonic : ".word";
}

TEST(Decoder, AgreesWithObjdumpOnEveryWordOfTheGuestPrograms) {
    std::vector<uint32_t> words;
    for (const char* name : {"translator_tests", "hello"}) {
        translator::ElfImage image;
        std::string error;
        ASSERT_TRUE(translator::loadElf(std::string(GVR_TEST_BINARY_DIR) + "/guest/" + name + ".elf", image, error)) << error;
        for (const auto& s : image.codeSections)
            for (uint32_t a = s.address; a < s.address + s.size; a += 4) {
                uint32_t w = 0;
                ASSERT_TRUE(image.readWord(a, w));
                words.push_back(w);
            }
    }
    const auto listing = objdumpWords(words);
    ASSERT_EQ(listing.size(), words.size());
    for (const auto& d : listing) {
        // sqrtf's SQRT.S in the console's encoding (fs zero), which objdump cannot name.
        const auto insn = decode(d.word, 0);
        if (d.mnemonic == ".word" && insn.op == Op::SQRT_S && insn.rd == 0) continue;
        EXPECT_EQ(ours(d.word), d.mnemonic) << std::hex << d.word;
    }
}

TEST(Decoder, AgreesWithObjdumpAcrossTheInstructionSet) {
    std::mt19937 rng(7);
    std::vector<uint32_t> words;
    for (uint32_t op = 0; op < 64; ++op)
        for (int i = 0; i < 400; ++i) words.push_back((op << 26) | (rng() & 0x03FFFFFFu));
    // Sub-tables: every function code and sa/rs/rt selector, with the other fields random or zero.
    for (uint32_t op : {0u, 1u, 16u, 17u, 18u, 28u})
        for (uint32_t funct = 0; funct < 64; ++funct)
            for (uint32_t sel = 0; sel < 32; ++sel) {
                words.push_back((op << 26) | (sel << 6) | funct);
                words.push_back((op << 26) | (sel << 21) | funct);
                words.push_back((op << 26) | (sel << 16) | funct);
                words.push_back((op << 26) | (sel << 21) | (rng() & 0x001FFFC0u) | funct);
                words.push_back((op << 26) | (rng() & 0x03FF0000u) | (sel << 6) | funct);
            }
    // objdump knows these MIPS instructions the R5900 does not have.
    static const std::set<std::string> kNotR5900 = {
        "cvt.s.l", "cvt.d.l", "cvt.l.s", "cvt.l.d", "round.l.d", "round.l.s", "round.w.s", "trunc.l.s",
        "trunc.l.d", "floor.l.s", "floor.l.d", "floor.w.s", "ceil.l.s", "ceil.l.d", "jalx", "cfc0",
        "ctc0", "wait"};
    size_t compared = 0;
    for (const auto& d : objdumpWords(words)) {
        const std::string mine = ours(d.word);
        if (d.mnemonic == ".word" && mine != ".word") continue;  // objdump also insists on zero spare fields
        if (mine == ".word" && kNotR5900.count(d.mnemonic)) continue;
        EXPECT_EQ(mine, d.mnemonic) << std::hex << d.word;
        ++compared;
    }
    EXPECT_GT(compared, 30000u);
}

// Every form objdump decodes for mips:5900 translates: a corpus over every primary opcode, every
// sub-table selector, every VU0 destination field and the COP0 debug and counter registers. The
// words that objdump names are decoded as objdump names them, pass the analysis and emit code of
// their own; the words it cannot name are reserved encodings and refused by the analysis.
TEST(Decoder, EveryFormObjdumpDecodesTranslates) {
    std::mt19937 rng(11);
    std::vector<uint32_t> words;
    for (uint32_t op = 0; op < 64; ++op)
        for (int i = 0; i < 300; ++i) words.push_back((op << 26) | (rng() & 0x03FFFFFFu));
    for (uint32_t op : {0u, 1u, 16u, 17u, 18u, 28u})
        for (uint32_t funct = 0; funct < 64; ++funct)
            for (uint32_t sel = 0; sel < 32; ++sel) {
                words.push_back((op << 26) | (sel << 6) | funct);
                words.push_back((op << 26) | (sel << 21) | funct);
                words.push_back((op << 26) | (sel << 11) | funct);
                words.push_back((op << 26) | (sel << 21) | (rng() & 0x001FFFC0u) | funct);
            }
    for (uint32_t dest = 0; dest < 16; ++dest)  // VU0 macro operations
        for (uint32_t funct = 0; funct < 64; ++funct)
            for (uint32_t sa = 0; sa < 32; ++sa) words.push_back(0x4A000000u | (dest << 21) | (sa << 6) | funct);
    for (uint32_t rs : {0u, 4u})  // COP0 registers 24 and 25
        for (uint32_t rd : {24u, 25u})
            for (uint32_t low = 0; low < 64; ++low) words.push_back(0x40000000u | (rs << 21) | (8u << 16) | (rd << 11) | low);
    static const std::set<std::string> kNotR5900 = {
        "cvt.s.l", "cvt.d.l", "cvt.l.s", "cvt.l.d", "round.l.d", "round.l.s", "round.w.s", "trunc.l.s",
        "trunc.l.d", "floor.l.s", "floor.l.d", "floor.w.s", "ceil.l.s", "ceil.l.d", "jalx", "cfc0",
        "ctc0", "wait"};
    std::vector<uint32_t> plain;  // named, not transfers: emitted together below
    std::set<std::string> forms;
    for (const auto& d : objdumpWords(words)) {
        const auto insn = decode(d.word, 0x100008);
        if (d.mnemonic == ".word" || kNotR5900.count(d.mnemonic)) {
            // Reserved: refused with its address and word (or a form objdump cannot name).
            if (!insn.valid()) {
                translator::Program program;
                std::string error;
                EXPECT_FALSE(translator::analyzeProgram(tr_harness::imageOf({d.word, 0x03e00008, 0}), {}, {}, program, error));
                EXPECT_NE(error.find("unknown instruction at 0x00100008"), std::string::npos) << error;
            }
            continue;
        }
        ASSERT_TRUE(insn.valid()) << std::hex << d.word << " " << d.mnemonic;
        EXPECT_EQ(insn.mnemonic, d.mnemonic) << std::hex << d.word;
        EXPECT_TRUE(translator::isTranslatable(insn) || translator::isFloatTranslatable(insn))
            << std::hex << d.word << " " << d.mnemonic;
        forms.insert(insn.mnemonic.substr(0, insn.mnemonic.find('.', 1)));
        // Binutils' SQRT.S (operand in fs) is refused on purpose; see the analysis tests.
        if (!insn.hasDelaySlot() && !(insn.op == Op::SQRT_S && insn.rd != 0)) plain.push_back(d.word);
    }
    EXPECT_GT(forms.size(), 330u);
    plain.push_back(0x03e00008);
    plain.push_back(0);
    translator::Program program;
    std::string error;
    ASSERT_TRUE(translator::analyzeProgram(tr_harness::imageOf(plain), {}, {}, program, error)) << error;
    for (const auto& f : program.functions) {
        const std::string code = translator::emitFunction(program, f);
        EXPECT_EQ(code.find("unreachable"), std::string::npos);
    }
}

TEST(Decoder, FieldsAndTargets) {
    struct Case {
        uint32_t word, address;
        Op op;
        int rs, rt, rd, sa;
        int32_t simm;
        uint32_t target;  // branch or jump target, 0 when none
    };
    const Case cases[] = {
        {0x27bdffd0, 0x100000, Op::ADDIU, 29, 29, 31, 31, -48, 0},
        {0x1040002f, 0x10097c, Op::BEQ, 2, 0, 0, 0, 47, 0x100a3c},
        {0x1000ffe5, 0x100a40, Op::BEQ, 0, 0, 31, 31, -27, 0x1009d8},
        {0x0c040073, 0x100984, Op::JAL, 0, 4, 0, 1, 0x73, 0x1001cc},
        {0x0800001a, 0x80100000, Op::J, 0, 0, 0, 0, 26, 0x80000068},
        {0x03e00008, 0, Op::JR, 31, 0, 0, 0, 8, 0},
        {0x0040f809, 0, Op::JALR, 2, 0, 31, 0, -2039, 0},
        {0x0000000c, 0, Op::SYSCALL, 0, 0, 0, 0, 12, 0},
        {0x70000000 | (4 << 21) | (5 << 16) | 24, 0, Op::MULT1, 4, 5, 0, 0, 24, 0},
        {0x7c000000, 0, Op::SQ, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto i = decode(c.word, c.address);
        EXPECT_EQ(i.op, c.op) << std::hex << c.word << " " << i.mnemonic;
        EXPECT_EQ(i.rs, c.rs) << std::hex << c.word;
        EXPECT_EQ(i.rt, c.rt) << std::hex << c.word;
        EXPECT_EQ(i.simm, c.simm) << std::hex << c.word;
        if (i.opClass == OpClass::Branch) {
            EXPECT_EQ(i.branchTarget(), c.target) << std::hex << c.word;
        }
        if (i.op == Op::J || i.op == Op::JAL) {
            EXPECT_EQ(i.jumpTarget(), c.target) << std::hex << c.word;
        }
    }
}

// isTranslatable covers the integer, memory, control and system emitters; the FPU, VU0 and MMI
// families are decoded and left to their own emitter.
TEST(Decoder, ClassesAndWhatTheIntegerEmittersTranslate) {
    struct Case {
        uint32_t word;
        const char* mnemonic;
        OpClass opClass;
        bool translatable;
    };
    const Case cases[] = {
        {0x46000003, "div.s", OpClass::Fpu, false},
        {0x45010004, "bc1t", OpClass::Branch, true},
        {0x41010004, "bc0t", OpClass::Branch, true},
        {0x4be208c0, "vaddx.xyzw", OpClass::Vu0, false},
        {0x48220800, "qmfc2", OpClass::Vu0, false},
        {0x70000208, "paddb", OpClass::Mmi, false},
        {0x70000030, "pmfhl.lw", OpClass::Mmi, false},
        {0xd8000000, "lqc2", OpClass::Memory, true},
        {0xc4000000, "lwc1", OpClass::Memory, true},
        {0x70000018, "mult1", OpClass::Integer, true},
        {0x42000018, "eret", OpClass::System, true},
        {0x00000000, "sll", OpClass::Integer, true},
        {0xc0000000, "", OpClass::Invalid, false},  // LL: not on the R5900
    };
    for (const Case& c : cases) {
        const auto i = decode(c.word, 0);
        EXPECT_EQ(i.mnemonic, c.mnemonic) << std::hex << c.word;
        EXPECT_EQ(i.opClass, c.opClass) << std::hex << c.word;
        EXPECT_EQ(translator::isTranslatable(i), c.translatable) << std::hex << c.word;
    }
}

}  // namespace
