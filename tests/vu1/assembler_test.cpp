// The VU assembler: its shared subset against binutils' macro-mode words, labels and branch
// fix-ups, the flag bits and LOI, the image and MPG forms, and its error messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tools/vuasm/vu_assembler.h"

namespace {

struct Golden {
    const char* text;
    uint32_t macroWord;
};
const Golden kGolden[] = {
#include "tests/vu1/golden_macro_words.inc"
};

// binutils writes two fields that do not matter to the unit in its own way: VADDA and VMSUBA
// (commutative in fs and ft) with the two sources swapped, and VSQRT with fsf = 1.
uint32_t normalise(const std::string& text, uint32_t word) {
    if (text.rfind("adda.", 0) == 0 || text.rfind("msuba.", 0) == 0) {
        const uint32_t fs = (word >> 11) & 31, ft = (word >> 16) & 31;
        word = (word & ~0x1FFF800u) | (std::min(fs, ft) << 11) | (std::max(fs, ft) << 16) | (word & 0x1E00000u);
    }
    if (text.rfind("sqrt ", 0) == 0) word &= ~(3u << 21);
    return word;
}

TEST(VuAssembler, SharedSubsetMatchesBinutilsMacroModeWords) {
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(g.text);
        const uint32_t low25 = g.macroWord & 0x1FFFFFFu;
        // Macro-mode functions 0x30-0x3B, and extended codes from 0x30 up, are lower ops.
        const uint32_t funct = g.macroWord & 63, ext = ((g.macroWord >> 6) & 31) * 4 + (g.macroWord & 3);
        const bool lowerOp = (funct >= 0x30 && funct < 0x3C) || (funct >= 0x3C && ext >= 0x30);
        uint32_t word = 0;
        std::string error;
        if (lowerOp) {
            ASSERT_TRUE(vuasm::assembleLower(g.text, word, &error)) << error;
            EXPECT_EQ(normalise(g.text, word), normalise(g.text, 0x80000000u | low25));
        } else {
            ASSERT_TRUE(vuasm::assembleUpper(g.text, word, &error)) << error;
            EXPECT_EQ(normalise(g.text, word), normalise(g.text, low25));
        }
    }
}

// Every EFU operation, WAITP and MFP against the words the published vector-unit assembler gives:
// the vector operations carry their lanes in the dest field, the scalar ones fsf in bits 22-21.
TEST(VuAssembler, EfuWaitpAndMfpGiveThePublishedWords) {
    const struct {
        const char* text;
        uint32_t word;
    } cases[] = {
        {"esadd p, vf1", 0x81C00F3Cu},    {"ersadd p, vf1", 0x81C00F3Du},  {"eleng p, vf1", 0x81C00F3Eu},
        {"erleng p, vf1", 0x81C00F3Fu},   {"eatanxy p, vf1", 0x81800F7Cu}, {"eatanxz p, vf1", 0x81400F7Du},
        {"esum p, vf1", 0x81E00F7Eu},     {"esqrt p, vf1x", 0x80000FBCu},  {"ersqrt p, vf1y", 0x80200FBDu},
        {"ercpr p, vf1z", 0x80400FBEu},   {"esin p, vf1x", 0x80000FFCu},   {"eatan p, vf1w", 0x80600FFDu},
        {"eexp p, vf1x", 0x80000FFEu},    {"esum p, vf31", 0x81E0FF7Eu},   {"waitp", 0x800007BFu},
        {"mfp.xyzw vf1, p", 0x81E1067Cu}, {"mfp.x vf2, p", 0x8102067Cu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t word = 0;
        std::string error;
        ASSERT_TRUE(vuasm::assembleLower(c.text, word, &error)) << error;
        EXPECT_EQ(word, c.word) << std::hex << word;
    }
}

TEST(VuAssembler, LabelsFlagBitsAndImmediates) {
    const vuasm::Program p = vuasm::assemble(R"(
        loop:                                   # backward target
          nop[e]              | b loop
          nop                 | ibne vi1, vi2, done
          add.x vf1, vf1, vf0 | loi 1.5
          nop[dt]             | iaddiu vi3, vi0, 0x7fff
        done: nop             | fsset 0xfc0
    )");
    ASSERT_TRUE(p.ok()) << p.error;
    ASSERT_EQ(p.pairs.size(), 5u);
    EXPECT_EQ(p.pairs[0].upper, vuasm::kUpperNop | vuasm::kUpperE);
    EXPECT_EQ(p.pairs[0].lower, 0x40000000u | 0x7FFu);  // B -1
    EXPECT_EQ(p.pairs[1].lower, (0x29u << 25) | (1u << 16) | (2u << 11) | 2u);
    EXPECT_EQ(p.pairs[2].upper, 0x81000868u);          // I bit, ADD.x vf1, vf1, vf0
    EXPECT_EQ(p.pairs[2].lower, 0x3FC00000u);
    EXPECT_EQ(p.pairs[3].upper, vuasm::kUpperNop | vuasm::kUpperD | vuasm::kUpperT);
    EXPECT_EQ(p.pairs[3].lower, (0x08u << 25) | (15u << 21) | (3u << 16) | 0x7FFu);
    EXPECT_EQ(p.pairs[4].lower, (0x15u << 25) | (1u << 21) | 0x7C0u);

    const auto image = p.image();
    ASSERT_EQ(image.size(), 40u);
    EXPECT_EQ(image[0], 0xFF);  // lower word first, little-endian
    EXPECT_EQ(image[4], 0xFF);
    EXPECT_EQ(image[7], 0x40);
    const auto mpg = p.mpgCodes(0x10);
    ASSERT_EQ(mpg.size(), 11u);
    EXPECT_EQ(mpg[0], 0x4A050010u);
    EXPECT_EQ(mpg[1], p.pairs[0].lower);
}

TEST(VuAssembler, ErrorsNameTheLine) {
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        {"nop | nop\nfoo vf1 | nop", "line 2: unknown upper instruction: foo"},
        {"nop | b nowhere", "line 1: unknown label: nowhere"},
        {"add.xyzw vf1, vf2 | nop", "line 1: add takes 3 operands"},
        {"nop | iaddi vi1, vi2, 16", "line 1: imm5 out of range: 16"},
        {"nop | lq.x vf1, 5(vf2)", "line 1: expected a vi register: vf2"},
        {"nop", "line 1: expected \"upper | lower\""},
        {"a: nop | nop\na: nop | nop", "line 2: label defined twice: a"},
    };
    for (const auto& c : cases) {
        const vuasm::Program p = vuasm::assemble(c.source);
        EXPECT_EQ(p.error, c.message) << c.source;
        EXPECT_TRUE(p.pairs.empty());
    }
}

}  // namespace
