/*
 * Turns text in the VU pair syntax into 32-bit machine words. Each half is looked up in a table
 * whose entry gives the fixed bits and a string of operand letters, and the encoder walks that
 * string to parse the operands and OR each one into its field. Whole sources take two passes: the
 * first strips comments, records labels and collects the pairs, the second encodes them, so a
 * branch can name a label further down. The first error ends the work and reaches the caller as
 * text. A finished program can be written out as a flat memory image or as VIF upload commands.
 */
#include "tools/vuasm/vu_assembler.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace vuasm {
namespace {

// One encoder entry: the fixed bits of the word and the operand kinds, one letter each:
//   d s t  VF register into fd (10-6), fs (15-11), ft (20-16)
//   F G    VF register with a lane suffix into fs + fsf (22-21), ft + ftf (24-23)
//   j k l  VI register into it (20-16), is (15-11), id (10-6)
//   m n    imm11(vi) with the VI into is, into it
//   P Q    (vi++) into is, into it;  M N  (--vi) into is, into it;  R  (vi) into is
//   5 c f g  imm5 (10-6), imm12 (bit 21, 10-0), imm15 (24-21, 10-0), imm24 (23-0)
//   b      branch target (label or signed pair count) into imm11
//   a q i p r 1  the literal registers ACC, Q, I, P, R, VI1
struct Entry {
    // Not owned: the entry only points at the characters, so they must live as long as the table.
    // Literals do; generated names need storage of their own.
    const char* name;
    uint32_t bits;
    const char* operands;
    bool lanes;  // takes a .dest suffix
};

constexpr uint32_t upper1(uint32_t op) { return op; }
// The extended code is split: its low two bits stay at the bottom of the word and the rest moves
// above the fixed 0x3C pattern. For 0x2F that is 0xB << 6 = 0x2C0, plus 0x3C, plus 3, giving
// 0x2FF, the same word as kUpperNop.
constexpr uint32_t upper2(uint32_t ext) { return ((ext >> 2) << 6) | 0x3Cu | (ext & 3u); }
constexpr uint32_t lowerOp(uint32_t op) { return op << 25; }
constexpr uint32_t lowerSpecial(uint32_t funct) { return 0x80000000u | funct; }
// Same split as upper2, with bit 31 set. Code 0x30 gives 0x300 | 0x3C = 0x8000033C, so a move with
// no lanes and both registers 0 is the same word as kLowerNop.
constexpr uint32_t lowerExt(uint32_t op7) { return 0x80000000u | ((op7 >> 2) << 6) | 0x3Cu | (op7 & 3u); }
// The mask counts x as 8, y as 4, z as 2 and w as 1, so x lands in bit 24 and w in bit 21.
constexpr uint32_t dest(uint32_t mask) { return mask << 21; }

// Built once, on the first call, by running the lambda; later calls return the same table, so
// pointers to its entries stay valid.
const std::vector<Entry>& upperTable() {
    static const std::vector<Entry> table = [] {
        std::vector<Entry> t;
        static const char* kLanes[4] = {"x", "y", "z", "w"};
        static std::vector<std::string> names;  // keeps generated names alive
        // The reserve keeps the strings from moving. The entries hold c_str() pointers, and a
        // short string can keep its characters inside the object itself, so a reallocation would
        // leave earlier entries dangling. The calls below generate 12 * 4 = 48 names; raise the
        // number before going past 64.
        names.reserve(64);
        // Adds the four one-lane broadcast forms of an instruction. The lane number is added to
        // the code, so each base must be a multiple of 4 to leave the low two bits free. With base
        // madda, code 0x08 and lane y the entry is madday with upper2(0x09) = 0xBD.
        auto bc = [&](const char* base, uint32_t code, bool acc) {
            for (uint32_t l = 0; l < 4; ++l) {
                names.push_back(std::string(base) + kLanes[l]);
                t.push_back({names.back().c_str(), acc ? upper2(code + l) : upper1(code + l),
                             acc ? "ast" : "dst", true});
            }
        };
        bc("add", 0x00, false), bc("sub", 0x04, false), bc("madd", 0x08, false);
        bc("msub", 0x0C, false), bc("max", 0x10, false), bc("mini", 0x14, false);
        bc("mul", 0x18, false);
        bc("adda", 0x00, true), bc("suba", 0x04, true), bc("madda", 0x08, true);
        bc("msuba", 0x0C, true), bc("mula", 0x18, true);
        // Forms whose name is written in full. Plain add, sub and the like work lane by lane and
        // have codes apart from the broadcast forms above; clip and clipw are two spellings of one
        // encoding.
        const Entry fixed[] = {
            {"mulq", upper1(0x1C), "dsq", true},   {"maxi", upper1(0x1D), "dsi", true},
            {"muli", upper1(0x1E), "dsi", true},   {"minii", upper1(0x1F), "dsi", true},
            {"addq", upper1(0x20), "dsq", true},   {"maddq", upper1(0x21), "dsq", true},
            {"addi", upper1(0x22), "dsi", true},   {"maddi", upper1(0x23), "dsi", true},
            {"subq", upper1(0x24), "dsq", true},   {"msubq", upper1(0x25), "dsq", true},
            {"subi", upper1(0x26), "dsi", true},   {"msubi", upper1(0x27), "dsi", true},
            {"add", upper1(0x28), "dst", true},    {"madd", upper1(0x29), "dst", true},
            {"mul", upper1(0x2A), "dst", true},    {"max", upper1(0x2B), "dst", true},
            {"sub", upper1(0x2C), "dst", true},    {"msub", upper1(0x2D), "dst", true},
            {"opmsub", upper1(0x2E), "dst", true}, {"mini", upper1(0x2F), "dst", true},
            {"itof0", upper2(0x10), "ts", true},   {"itof4", upper2(0x11), "ts", true},
            {"itof12", upper2(0x12), "ts", true},  {"itof15", upper2(0x13), "ts", true},
            {"ftoi0", upper2(0x14), "ts", true},   {"ftoi4", upper2(0x15), "ts", true},
            {"ftoi12", upper2(0x16), "ts", true},  {"ftoi15", upper2(0x17), "ts", true},
            {"mulaq", upper2(0x1C), "asq", true},  {"abs", upper2(0x1D), "ts", true},
            {"mulai", upper2(0x1E), "asi", true},  {"clipw", upper2(0x1F), "st", true},
            {"clip", upper2(0x1F), "st", true},    {"addaq", upper2(0x20), "asq", true},
            {"maddaq", upper2(0x21), "asq", true}, {"addai", upper2(0x22), "asi", true},
            {"maddai", upper2(0x23), "asi", true}, {"subaq", upper2(0x24), "asq", true},
            {"msubaq", upper2(0x25), "asq", true}, {"subai", upper2(0x26), "asi", true},
            {"msubai", upper2(0x27), "asi", true}, {"adda", upper2(0x28), "ast", true},
            {"madda", upper2(0x29), "ast", true},  {"mula", upper2(0x2A), "ast", true},
            {"suba", upper2(0x2C), "ast", true},   {"msuba", upper2(0x2D), "ast", true},
            {"opmula", upper2(0x2E), "ast", true}, {"nop", upper2(0x2F), "", false},
        };
        t.insert(t.end(), std::begin(fixed), std::end(fixed));
        return t;
    }();
    return table;
}

// Operand letters follow the order in the source text, not the order of the fields. Loads such as
// lq take the address register into is because the target fills ft, while sq has its data in fs
// and so puts the address register into it.
const std::vector<Entry>& lowerTable() {
    static const std::vector<Entry> table = {
        {"lq", lowerOp(0x00), "tm", true},        {"sq", lowerOp(0x01), "sn", true},
        {"ilw", lowerOp(0x04), "jm", true},       {"isw", lowerOp(0x05), "jm", true},
        {"iaddiu", lowerOp(0x08), "jkf", false},  {"isubiu", lowerOp(0x09), "jkf", false},
        {"fceq", lowerOp(0x10), "1g", false},     {"fcset", lowerOp(0x11), "g", false},
        {"fcand", lowerOp(0x12), "1g", false},    {"fcor", lowerOp(0x13), "1g", false},
        {"fseq", lowerOp(0x14), "jc", false},     {"fsset", lowerOp(0x15), "c", false},
        {"fsand", lowerOp(0x16), "jc", false},    {"fsor", lowerOp(0x17), "jc", false},
        {"fmeq", lowerOp(0x18), "jk", false},     {"fmand", lowerOp(0x1A), "jk", false},
        {"fmor", lowerOp(0x1B), "jk", false},     {"fcget", lowerOp(0x1C), "j", false},
        {"b", lowerOp(0x20), "b", false},         {"bal", lowerOp(0x21), "jb", false},
        {"jr", lowerOp(0x24), "k", false},        {"jalr", lowerOp(0x25), "jk", false},
        {"ibeq", lowerOp(0x28), "jkb", false},    {"ibne", lowerOp(0x29), "jkb", false},
        {"ibltz", lowerOp(0x2C), "kb", false},    {"ibgtz", lowerOp(0x2D), "kb", false},
        {"iblez", lowerOp(0x2E), "kb", false},    {"ibgez", lowerOp(0x2F), "kb", false},
        {"iadd", lowerSpecial(0x30), "lkj", false}, {"isub", lowerSpecial(0x31), "lkj", false},
        {"iaddi", lowerSpecial(0x32), "jk5", false}, {"iand", lowerSpecial(0x34), "lkj", false},
        {"ior", lowerSpecial(0x35), "lkj", false},
        {"move", lowerExt(0x30), "ts", true},     {"mr32", lowerExt(0x31), "ts", true},
        {"lqi", lowerExt(0x34), "tP", true},      {"sqi", lowerExt(0x35), "sQ", true},
        {"lqd", lowerExt(0x36), "tM", true},      {"sqd", lowerExt(0x37), "sN", true},
        {"div", lowerExt(0x38), "qFG", false},    {"sqrt", lowerExt(0x39), "qG", false},
        {"rsqrt", lowerExt(0x3A), "qFG", false},  {"waitq", lowerExt(0x3B), "", false},
        {"mtir", lowerExt(0x3C), "jF", false},    {"mfir", lowerExt(0x3D), "tk", true},
        {"ilwr", lowerExt(0x3E), "jR", true},     {"iswr", lowerExt(0x3F), "jR", true},
        {"rnext", lowerExt(0x40), "tr", true},    {"rget", lowerExt(0x41), "tr", true},
        {"rinit", lowerExt(0x42), "rF", false},   {"rxor", lowerExt(0x43), "rF", false},
        {"mfp", lowerExt(0x64), "tp", true},      {"xtop", lowerExt(0x68), "j", false},
        {"xitop", lowerExt(0x69), "j", false},    {"xgkick", lowerExt(0x6C), "k", false},
        // The vector EFU operations carry the lanes they read in the dest field, as the
        // published encodings do: xyz for the sums and lengths, xy, xz, and xyzw for ESUM.
        {"esadd", lowerExt(0x70) | dest(0xE), "ps", false},   {"ersadd", lowerExt(0x71) | dest(0xE), "ps", false},
        {"eleng", lowerExt(0x72) | dest(0xE), "ps", false},   {"erleng", lowerExt(0x73) | dest(0xE), "ps", false},
        {"eatanxy", lowerExt(0x74) | dest(0xC), "ps", false}, {"eatanxz", lowerExt(0x75) | dest(0xA), "ps", false},
        {"esum", lowerExt(0x76) | dest(0xF), "ps", false},    {"esqrt", lowerExt(0x78), "pF", false},
        {"ersqrt", lowerExt(0x79), "pF", false},  {"ercpr", lowerExt(0x7A), "pF", false},
        {"waitp", lowerExt(0x7B), "", false},     {"esin", lowerExt(0x7C), "pF", false},
        {"eatan", lowerExt(0x7D), "pF", false},   {"eexp", lowerExt(0x7E), "pF", false},
        {"nop", kLowerNop, "", false},
    };
    return table;
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a plain char above 127 may be.
std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns a view into the caller's text, so that text must outlive the result. A carriage return
// counts as space, which is why sources with CRLF line ends assemble.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Linear search for an exact match. The table names are lower case, so the caller has to lower the
// mnemonic first.
const Entry* find(const std::vector<Entry>& table, const std::string& name) {
    for (const Entry& e : table)
        if (name == e.name) return &e;
    return nullptr;
}

// State for encoding halves. labels and pairIndex matter only to branches: with labels left null,
// a branch accepts nothing but a signed count. The map is borrowed and must outlive the encoder.
struct Encoder {
    const std::map<std::string, int>* labels = nullptr;
    int pairIndex = 0;
    std::string error;

    // Keeps only the first message, so the innermost and most precise reason survives when a
    // caller fails again on the way out. It returns false so that a parser can report and leave in
    // one statement.
    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }

    // Base 0 lets strtol pick the base from the prefix: 16 and 0x10 are equal, and a leading 0
    // means octal, so 010 is 8. The text must be used up completely, so 4x is no number. Values
    // too large for a long are clamped by strtol and then fall to the range check that each caller
    // makes.
    std::optional<long> number(std::string_view text) {
        std::string s(trim(text));
        if (s.empty()) return std::nullopt;
        char* end = nullptr;
        const long v = std::strtol(s.c_str(), &end, 0);
        if (end == nullptr || *end != '\0') return std::nullopt;
        return v;
    }

    // "vf12", "vf12x" (lane in *lane), "vi3"; the "$" is optional.
    bool reg(std::string_view text, char kind, uint32_t& index, int* lane = nullptr) {
        std::string s = lowerCase(trim(text));
        if (!s.empty() && s[0] == '$') s.erase(0, 1);
        const char* prefix = kind == 'f' ? "vf" : "vi";
        // rfind with position 0 is a starts-with test. The prefix must fit the kind, so a VI
        // register is refused where a VF register is due and the other way round.
        if (s.rfind(prefix, 0) != 0) return fail("expected a " + std::string(prefix) + " register: " + s);
        size_t i = 2, digits = 0;
        uint32_t v = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) v = v * 10 + (s[i++] - '0'), ++digits;
        // There are 32 VF but only 16 VI registers, so vf31 passes and vi16 does not.
        if (digits == 0 || v > (kind == 'f' ? 31u : 15u)) return fail("bad register: " + s);
        const std::string rest = s.substr(i);
        // A caller that passes lane needs exactly one lane letter, turned into 0 to 3 for x to w.
        // Without it, trailing lane letters are allowed but dropped: in mulax the lane comes from
        // the mnemonic, and vf1x and vf1 encode alike.
        if (lane != nullptr) {
            static const char* kNames = "xyzw";
            if (rest.size() != 1 || std::strchr(kNames, rest[0]) == nullptr)
                return fail("expected one lane (x, y, z or w): " + s);
            *lane = static_cast<int>(std::strchr(kNames, rest[0]) - kNames);
        } else if (!rest.empty() && rest.find_first_not_of("xyzw") != std::string::npos) {
            return fail("bad register: " + s);
        }
        index = v;
        return true;
    }

    // Checks a register that the instruction implies. Nothing is written to the word, since the
    // opcode already fixes it; the operand is there only for the reader and the operand count.
    bool literal(std::string_view text, const char* name) {
        std::string s = lowerCase(trim(text));
        if (!s.empty() && s[0] == '$') s.erase(0, 1);
        // Lane suffixes of binutils' disassembly ($ACCxyz) are accepted and ignored.
        if (s.rfind(name, 0) == 0 && s.substr(std::strlen(name)).find_first_not_of("xyzw") == std::string::npos)
            return true;
        return fail(std::string("expected ") + name + ": " + s);
    }

    // Address forms: "(vi2++)", "(--vi2)", "(vi2)", "imm(vi2)".
    bool address(std::string_view text, char form, uint32_t& vi, long* imm) {
        std::string s = lowerCase(trim(text));
        // Splits the text into what stands before the parenthesis and what is inside. form selects
        // the accepted shape: + for post-increment, - for pre-decrement, i for an optional offset,
        // and 0 for a bare register.
        const size_t open = s.find('('), close = s.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            return fail("expected an address in parentheses: " + s);
        std::string inner = s.substr(open + 1, close - open - 1);
        const std::string before = std::string(trim(s.substr(0, open)));
        if (form == '+') {
            // The ++ must be the last thing before the closing parenthesis. It is cut off so that
            // reg below sees only the register name.
            if (inner.size() < 3 || inner.substr(inner.size() - 2) != "++") return fail("expected (vi++): " + s);
            inner.resize(inner.size() - 2);
        } else if (form == '-') {
            if (inner.rfind("--", 0) != 0) return fail("expected (--vi): " + s);
            inner.erase(0, 2);
        }
        // Only form i has a field for an offset, and only it writes through imm, which is why the
        // other forms may pass a null pointer.
        if (form != 'i' && !before.empty()) return fail("unexpected offset: " + s);
        if (form == 'i') {
            auto v = before.empty() ? std::optional<long>(0) : number(before);
            // The offset is a signed 11-bit field, hence -1024 to 1023. A missing offset counts as
            // 0, so (vi2) and 0(vi2) encode alike.
            if (!v || *v < -1024 || *v > 1023) return fail("bad offset: " + s);
            *imm = *v;
        }
        return reg(inner, 'i', vi);
    }

    // Fills word from the entry, the dest mask and the operands. On failure word may hold a partly
    // built value, so use it only when the result is true.
    bool encode(const Entry& e, std::string_view operandText, uint32_t dest, uint32_t& word) {
        std::vector<std::string_view> ops;
        std::string_view rest = trim(operandText);
        // Commas separate operands, and no operand form contains one, so a plain split is enough.
        // Empty text yields no operands, as nop and waitq require.
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            ops.push_back(trim(rest.substr(0, comma)));
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
        const size_t want = std::strlen(e.operands);
        if (ops.size() != want)
            return fail(std::string(e.name) + " takes " + std::to_string(want) + " operands");
        // The operand fields in the entry's fixed bits are zero, so the loop can simply OR values
        // in. For mulax.xyzw acc, vf10, vf1x: 0x1BC from the table, 0x01E00000 for the mask, 10 <<
        // 11 = 0x5000 and 1 << 16 = 0x10000 make 0x01E151BC.
        word = e.bits | (dest << 21);
        for (size_t n = 0; n < want; ++n) {
            uint32_t r = 0;
            int lane = 0;
            long imm = 0;
            std::string_view op = ops[n];
            switch (e.operands[n]) {
                case 'd': if (!reg(op, 'f', r)) return false; word |= r << 6; break;
                case 's': if (!reg(op, 'f', r)) return false; word |= r << 11; break;
                case 't': if (!reg(op, 'f', r)) return false; word |= r << 16; break;
                // The lane selectors of F and G share bits 21 to 24 with the dest mask. This
                // cannot clash because the entries that use these letters take no mask.
                case 'F': if (!reg(op, 'f', r, &lane)) return false; word |= r << 11 | uint32_t(lane) << 21; break;
                case 'G': if (!reg(op, 'f', r, &lane)) return false; word |= r << 16 | uint32_t(lane) << 23; break;
                case 'j': if (!reg(op, 'i', r)) return false; word |= r << 16; break;
                case 'k': if (!reg(op, 'i', r)) return false; word |= r << 11; break;
                case 'l': if (!reg(op, 'i', r)) return false; word |= r << 6; break;
                // Masking keeps the low 11 bits of the two's complement value, so an offset of -1
                // is stored as 0x7FF and does not spill into the register fields.
                case 'm': if (!address(op, 'i', r, &imm)) return false; word |= r << 11 | (uint32_t(imm) & 0x7FF); break;
                case 'n': if (!address(op, 'i', r, &imm)) return false; word |= r << 16 | (uint32_t(imm) & 0x7FF); break;
                case 'P': if (!address(op, '+', r, nullptr)) return false; word |= r << 11; break;
                case 'Q': if (!address(op, '+', r, nullptr)) return false; word |= r << 16; break;
                case 'M': if (!address(op, '-', r, nullptr)) return false; word |= r << 11; break;
                case 'N': if (!address(op, '-', r, nullptr)) return false; word |= r << 16; break;
                case 'R': if (!address(op, '0', r, nullptr)) return false; word |= r << 11; break;
                case '5': {
                    auto v = number(op);
                    if (!v || *v < -16 || *v > 15) return fail("imm5 out of range: " + std::string(op));
                    // Signed five-bit value: -1 becomes 31, stored as 31 << 6 = 0x7C0.
                    word |= (uint32_t(*v) & 31u) << 6;
                    break;
                }
                case 'c': {
                    auto v = number(op);
                    if (!v || *v < 0 || *v > 0xFFF) return fail("imm12 out of range: " + std::string(op));
                    // The field is split, with bit 11 of the value kept apart in bit 21. 0xFFF
                    // therefore becomes 0x7FF | 0x200000 = 0x2007FF.
                    word |= (uint32_t(*v) & 0x7FF) | (uint32_t(*v) >> 11 & 1u) << 21;
                    break;
                }
                case 'f': {
                    auto v = number(op);
                    if (!v || *v < 0 || *v > 0x7FFF) return fail("imm15 out of range: " + std::string(op));
                    // Split like imm12, but with four upper bits going to bits 21 to 24: 0x7FFF
                    // becomes 0x01E007FF. The value is unsigned, so a negative one is refused.
                    word |= (uint32_t(*v) & 0x7FF) | (uint32_t(*v) >> 11 & 15u) << 21;
                    break;
                }
                case 'g': {
                    auto v = number(op);
                    if (!v || *v < 0 || *v > 0xFFFFFF) return fail("imm24 out of range: " + std::string(op));
                    word |= uint32_t(*v);
                    break;
                }
                case 'b': {
                    long offset = 0;
                    std::string name(trim(op));
                    // A number is tried before the label map, so a label that reads as a number
                    // cannot be reached by name. Label names are matched with their case, since
                    // operands are not lowered as mnemonics are.
                    if (auto v = number(name)) {
                        offset = *v;
                    } else if (labels != nullptr && labels->count(name)) {
                        // Branches count pairs from the one after the branch. A branch in pair 3
                        // to a label at pair 0 gives 0 - 4 = -4, stored as 0x7FC; a branch to
                        // itself is -1.
                        offset = labels->at(name) - (pairIndex + 1);
                    } else {
                        return fail("unknown label: " + name);
                    }
                    if (offset < -1024 || offset > 1023) return fail("branch out of range: " + name);
                    word |= uint32_t(offset) & 0x7FF;
                    break;
                }
                case 'a': if (!literal(op, "acc")) return false; break;
                case 'q': if (!literal(op, "q")) return false; break;
                case 'i': if (!literal(op, "i")) return false; break;
                case 'p': if (!literal(op, "p")) return false; break;
                case 'r': if (!literal(op, "r")) return false; break;
                // If reg has already failed, its own message is kept; the one here shows up for a
                // valid VI register other than vi1.
                case '1': if (!reg(op, 'i', r) || r != 1) return fail("expected vi1"); break;
            }
        }
        return true;
    }

    // text: "mnemonic[.dest][flags] operands"; flags go to *flagBits (upper only).
    bool half(std::string_view text, bool upper, uint32_t& word, uint32_t* flagBits) {
        text = trim(text);
        size_t split = 0;
        while (split < text.size() && !std::isspace(static_cast<unsigned char>(text[split]))) ++split;
        std::string mnemonic = lowerCase(text.substr(0, split));
        const std::string_view operands = text.substr(split);
        // The flag bracket is removed before the dest suffix is read, so add.x[e] and add[e].x
        // both end up as add.x. Several letters share one bracket, as in [ed].
        if (const size_t open = mnemonic.find('['); open != std::string::npos) {
            const size_t close = mnemonic.find(']', open);
            if (close == std::string::npos || !upper || flagBits == nullptr)
                return fail("flag bits belong to the upper half: " + mnemonic);
            for (size_t i = open + 1; i < close; ++i) {
                switch (mnemonic[i]) {
                    case 'e': *flagBits |= kUpperE; break;
                    case 'i': *flagBits |= kUpperI; break;
                    case 'm': *flagBits |= kUpperM; break;
                    case 'd': *flagBits |= kUpperD; break;
                    case 't': *flagBits |= kUpperT; break;
                    default: return fail("unknown flag bit: " + mnemonic);
                }
            }
            mnemonic.erase(open, close - open + 1);
        }
        // Without a suffix the mask stays 0; it is not filled in as xyzw.
        uint32_t dest = 0;
        if (const size_t dot = mnemonic.find('.'); dot != std::string::npos) {
            for (char c : mnemonic.substr(dot + 1)) {
                const char* lanes = "xyzw";
                const char* at = std::strchr(lanes, c);
                // strchr also finds the terminating zero of the string, so a zero character has to
                // be refused separately.
                if (at == nullptr || c == '\0') return fail("bad dest mask: " + mnemonic);
                // x gives 8, y 4, z 2 and w 1, so .xz is 0xA. The order of the letters does not
                // matter.
                dest |= 8u >> (at - lanes);
            }
            mnemonic.resize(dot);
        }
        const auto& table = upper ? upperTable() : lowerTable();
        const Entry* e = find(table, mnemonic);
        // The full name is tried first and the form without its leading v only after that, so vadd
        // finds add.
        if (e == nullptr && mnemonic.size() > 1 && mnemonic[0] == 'v') e = find(table, mnemonic.substr(1));
        if (e == nullptr) return fail(std::string("unknown ") + (upper ? "upper" : "lower") + " instruction: " + mnemonic);
        // Instructions without lanes may use bits 21 to 24 for lane selectors, immediates or a
        // fixed mask, and a written mask would be ORed over them.
        if (dest != 0 && !e->lanes) return fail(std::string(e->name) + " takes no dest mask");
        return encode(*e, operands, dest, word);
    }
};

// Hex text gives the raw bits, other text is read as a float: 1.5 becomes 0x3FC00000, and 1 means
// 1.0, not the integer. False for empty text or anything left over after the number.
bool parseImmediate(std::string_view text, uint32_t& bits) {
    std::string s(trim(text));
    if (s.empty()) return false;
    char* end = nullptr;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        const unsigned long v = std::strtoul(s.c_str(), &end, 16);
        bits = static_cast<uint32_t>(v);
    } else {
        const float f = std::strtof(s.c_str(), &end);
        // Copies the bits of the float; a cast would convert its value to an integer instead.
        std::memcpy(&bits, &f, 4);
    }
    return end != nullptr && *end == '\0';
}

}  // namespace

// Eight bytes per pair. The words are copied in the host's byte order, so the little-endian layout
// relies on a little-endian host. An empty program gives an empty image.
std::vector<uint8_t> Program::image() const {
    std::vector<uint8_t> out(pairs.size() * 8);
    for (size_t i = 0; i < pairs.size(); ++i) {
        std::memcpy(&out[i * 8], &pairs[i].lower, 4);
        std::memcpy(&out[i * 8 + 4], &pairs[i].upper, 4);
    }
    return out;
}

std::vector<uint32_t> Program::mpgCodes(uint32_t loadPair) const {
    std::vector<uint32_t> out;
    for (size_t at = 0; at < pairs.size(); at += 256) {
        // Programs are cut into blocks of 256 pairs because the count field of the command has
        // eight bits.
        const size_t n = std::min<size_t>(256, pairs.size() - at);
        // A full block stores its count as 0, which the VIF takes as 256. The address counts
        // pairs, not bytes. With 300 pairs loaded at 0, the first command is 0x4A000000 with 512
        // words after it, the second 0x4A2C0100 (44 pairs at 256) with 88.
        out.push_back(0x4A000000u | (uint32_t(n & 0xFF) << 16) | ((loadPair + uint32_t(at)) & 0xFFFF));
        for (size_t i = 0; i < n; ++i) {
            out.push_back(pairs[at + i].lower);
            out.push_back(pairs[at + i].upper);
        }
    }
    return out;
}

bool assembleUpper(std::string_view text, uint32_t& word, std::string* error) {
    Encoder enc;
    uint32_t flags = 0;
    const bool ok = enc.half(text, true, word, &flags);
    // encode assigns the whole word, so the flags are gathered separately and added only after
    // half has returned.
    word |= flags;
    if (!ok && error) *error = enc.error;
    return ok;
}

// Handles table instructions only. loi is not among them, because it also has to set a bit in the
// upper word; assemble deals with it.
bool assembleLower(std::string_view text, uint32_t& word, std::string* error) {
    Encoder enc;
    const bool ok = enc.half(text, false, word, nullptr);
    if (!ok && error) *error = enc.error;
    return ok;
}

Program assemble(std::string_view source) {
    Program program;
    // The source line is stored with each pair because blank, comment and label-only lines make no
    // pair, so the pair index cannot serve for messages.
    struct Line {
        int number;
        std::string upper, lower;
    };
    std::vector<Line> lines;
    std::map<std::string, int> labels;
    int lineNumber = 0;
    while (!source.empty()) {
        const size_t nl = source.find('\n');
        std::string_view raw = source.substr(0, nl);
        source = nl == std::string_view::npos ? std::string_view{} : source.substr(nl + 1);
        ++lineNumber;
        // Both comment marks are cut before labels and the bar are looked for, so a colon or bar
        // inside a comment has no effect.
        if (const size_t c = raw.find('#'); c != std::string_view::npos) raw = raw.substr(0, c);
        if (const size_t c = raw.find("//"); c != std::string_view::npos) raw = raw.substr(0, c);
        raw = trim(raw);
        // Leading labels.
        for (;;) {
            const size_t colon = raw.find(':');
            if (colon == std::string_view::npos) break;
            const std::string name(trim(raw.substr(0, colon)));
            // A colon after text with a space, parenthesis or comma does not end a label; the loop
            // stops and the text is handled as a pair.
            if (name.empty() || name.find_first_of(" \t(,") != std::string::npos) break;
            if (labels.count(name)) {
                program.error = "line " + std::to_string(lineNumber) + ": label defined twice: " + name;
                return program;
            }
            // lines.size() is the index the next pair will get. Labels in a row therefore share
            // one index, and a label after the last pair points one past the end.
            labels[name] = static_cast<int>(lines.size());
            raw = trim(raw.substr(colon + 1));
        }
        if (raw.empty()) continue;
        const size_t bar = raw.find('|');
        // Both halves must be written out; an idle half needs its nop, since an empty one fails
        // later as an unknown instruction.
        if (bar == std::string_view::npos) {
            program.error = "line " + std::to_string(lineNumber) + ": expected \"upper | lower\"";
            return program;
        }
        lines.push_back({lineNumber, std::string(trim(raw.substr(0, bar))), std::string(trim(raw.substr(bar + 1)))});
    }
    // One encoder can serve all pairs although its error is never cleared, because the loop
    // returns at the first failure.
    Encoder enc;
    enc.labels = &labels;
    for (size_t n = 0; n < lines.size(); ++n) {
        // Must be set before the halves are encoded, as branch offsets are measured from it.
        enc.pairIndex = static_cast<int>(n);
        AssembledPair pair;
        uint32_t flags = 0;
        bool ok = enc.half(lines[n].upper, true, pair.upper, &flags);
        // The lowered copy serves only to recognize loi. The original text goes on to half, so
        // that label names keep their case.
        std::string lower = lowerCase(lines[n].lower);
        // The character after loi must be a space or the end, so a longer word starting with loi
        // still goes to the table. A bare loi gets here with no text left and is reported as a bad
        // immediate.
        if (ok && lower.rfind("loi", 0) == 0 && (lower.size() == 3 || std::isspace(static_cast<unsigned char>(lower[3])))) {
            flags |= kUpperI;
            if (!parseImmediate(std::string_view(lines[n].lower).substr(3), pair.lower)) ok = enc.fail("bad loi immediate");
        } else if (ok) {
            ok = enc.half(lines[n].lower, false, pair.lower, nullptr);
        }
        pair.upper |= flags;
        if (!ok) {
            program.error = "line " + std::to_string(lines[n].number) + ": " + enc.error;
            // Pairs encoded so far are dropped, so a caller gets either the complete program or an
            // error with no pairs.
            program.pairs.clear();
            return program;
        }
        program.pairs.push_back(pair);
    }
    return program;
}

}  // namespace vuasm
