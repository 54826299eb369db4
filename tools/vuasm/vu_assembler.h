// A small assembler for VU microprograms: one instruction pair per line, the upper (FMAC) half
// first, then "|" and the lower half. Mnemonics are the micro-mode names (ADD, MULAx, LQI, ...,
// case-insensitive, an optional leading "v" as in the EE's macro mode), operands in the usual
// forms ($vf1 or vf1, vf3x for one lane, $vi2, ($vi2++), (--$vi2), 4($vi1), $ACC, $Q, $I, $P, $R).
//
//   start:
//     mulax.xyzw acc, vf10, vf1x   | lqi.xyzw vf1, (vi2++)
//     nop[e]                       | xgkick vi3
//     add.x vf1, vf1, vf0          | loi 1.5
//
// Upper bits are written as a bracketed suffix of the upper mnemonic: [e], [i], [m], [d], [t]
// (several may follow each other). "loi <float or 0x...>" in the lower half sets the I bit and
// stores the immediate. Branch operands are labels or signed pair counts. "#" and "//" start a
// comment; a line with only a label names the next pair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vuasm {

struct AssembledPair {
    uint32_t lower = 0;
    uint32_t upper = 0;
};

struct Program {
    std::vector<AssembledPair> pairs;
    std::string error;  // empty when the source assembled; else "line N: reason"
    bool ok() const { return error.empty(); }
    // Micro-memory image: lower word then upper word per pair, little-endian.
    std::vector<uint8_t> image() const;
    // VIF MPG commands loading the program at pair address loadPair (at most 256 pairs each).
    std::vector<uint32_t> mpgCodes(uint32_t loadPair = 0) const;
};

Program assemble(std::string_view source);
// One half on its own (no labels): the word, or false with the reason.
bool assembleUpper(std::string_view text, uint32_t& word, std::string* error = nullptr);
bool assembleLower(std::string_view text, uint32_t& word, std::string* error = nullptr);

// Encodings that need no assembler text.
inline constexpr uint32_t kUpperNop = 0x000002FFu;
inline constexpr uint32_t kLowerNop = 0x8000033Cu;
inline constexpr uint32_t kUpperE = 1u << 30, kUpperI = 1u << 31, kUpperM = 1u << 29,
                          kUpperD = 1u << 28, kUpperT = 1u << 27;

}  // namespace vuasm
