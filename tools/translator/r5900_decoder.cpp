/*
 * Decodes one 32-bit R5900 instruction word into an Instruction: its operation, class, flags,
 * operand fields and printed name. decode picks by the top six bits and either settles the
 * operation itself or hands the word to a helper for the SPECIAL, REGIMM, COP0, COP1, COP2 or MMI
 * group. The helpers for COP0, COP2 and MMI can also fill in a name, for encodings whose spelling
 * depends on more than the operation. decode then looks the operation up in info for class, flags
 * and a default mnemonic, and a name from a helper wins over that default. No state is kept
 * between calls; the tables are constants, so results depend on the word and address alone.
 */
#include "tools/translator/r5900_decoder.h"

#include <array>

namespace translator {
namespace {

// The static properties of one operation, the same for every word that decodes to it. The mnemonic
// points at a string literal, so copies of this struct can be passed around without any ownership
// concern.
struct OpInfo {
    // Empty for Invalid and for the two catch-all operations, VU0_OP and MMI_OP, whose names come
    // from the word and not from the operation.
    const char* mnemonic;
    OpClass opClass;
    uint32_t flags;
};

// Shorthand for the table below. Every Branch and Jump row carries it, since on MIPS the
// instruction after a branch or jump belongs to it; a new control-flow row without it would make
// hasDelaySlot() return false and the following word would look like ordinary code.
constexpr uint32_t kSlot = kFlagHasDelaySlot;

// Maps an operation to its mnemonic, class and flags by a plain switch, so the rows may stand in
// any order. A new operation needs a row here as well as an entry in GVR_R5900_OPS and a case in a
// decoder; without the row it falls to the default and decode reports class Invalid although op
// itself is set.
OpInfo info(Op op) {
    switch (op) {
    case Op::SLL: return {"sll", OpClass::Integer, 0};
    case Op::SRL: return {"srl", OpClass::Integer, 0};
    case Op::SRA: return {"sra", OpClass::Integer, 0};
    case Op::SLLV: return {"sllv", OpClass::Integer, 0};
    case Op::SRLV: return {"srlv", OpClass::Integer, 0};
    case Op::SRAV: return {"srav", OpClass::Integer, 0};
    case Op::JR: return {"jr", OpClass::Jump, kSlot};
    // jalr links as well as jumping, so it carries both bits: kSlot is 4 and kFlagLink is 2,
    // giving flags of 6. jr above has 4 alone.
    case Op::JALR: return {"jalr", OpClass::Jump, kSlot | kFlagLink};
    case Op::MOVZ: return {"movz", OpClass::Integer, 0};
    case Op::MOVN: return {"movn", OpClass::Integer, 0};
    // syscall and break leave the normal flow through an exception, not through a branch, so they
    // have no delay slot and no flags.
    case Op::SYSCALL: return {"syscall", OpClass::System, 0};
    case Op::BREAK: return {"break", OpClass::System, 0};
    case Op::SYNC: return {"sync", OpClass::System, 0};
    case Op::SYNC_P: return {"sync.p", OpClass::System, 0};
    case Op::MFHI: return {"mfhi", OpClass::Integer, 0};
    case Op::MTHI: return {"mthi", OpClass::Integer, 0};
    case Op::MFLO: return {"mflo", OpClass::Integer, 0};
    case Op::MTLO: return {"mtlo", OpClass::Integer, 0};
    case Op::DSLLV: return {"dsllv", OpClass::Integer, 0};
    case Op::DSRLV: return {"dsrlv", OpClass::Integer, 0};
    case Op::DSRAV: return {"dsrav", OpClass::Integer, 0};
    case Op::MULT: return {"mult", OpClass::Integer, 0};
    case Op::MULTU: return {"multu", OpClass::Integer, 0};
    case Op::DIV: return {"div", OpClass::Integer, 0};
    case Op::DIVU: return {"divu", OpClass::Integer, 0};
    // add raises an exception on signed overflow where addu wraps, which is why the two differ in
    // class although they compute the same sum. The same split holds for sub and subu, dadd and
    // daddu, dsub and dsubu.
    case Op::ADD: return {"add", OpClass::Trap, 0};
    case Op::ADDU: return {"addu", OpClass::Integer, 0};
    case Op::SUB: return {"sub", OpClass::Trap, 0};
    case Op::SUBU: return {"subu", OpClass::Integer, 0};
    case Op::AND: return {"and", OpClass::Integer, 0};
    case Op::OR: return {"or", OpClass::Integer, 0};
    case Op::XOR: return {"xor", OpClass::Integer, 0};
    case Op::NOR: return {"nor", OpClass::Integer, 0};
    case Op::MFSA: return {"mfsa", OpClass::System, 0};
    case Op::MTSA: return {"mtsa", OpClass::System, 0};
    case Op::SLT: return {"slt", OpClass::Integer, 0};
    case Op::SLTU: return {"sltu", OpClass::Integer, 0};
    case Op::DADD: return {"dadd", OpClass::Trap, 0};
    case Op::DADDU: return {"daddu", OpClass::Integer, 0};
    case Op::DSUB: return {"dsub", OpClass::Trap, 0};
    case Op::DSUBU: return {"dsubu", OpClass::Integer, 0};
    case Op::TGE: return {"tge", OpClass::Trap, 0};
    case Op::TGEU: return {"tgeu", OpClass::Trap, 0};
    case Op::TLT: return {"tlt", OpClass::Trap, 0};
    case Op::TLTU: return {"tltu", OpClass::Trap, 0};
    case Op::TEQ: return {"teq", OpClass::Trap, 0};
    case Op::TNE: return {"tne", OpClass::Trap, 0};
    case Op::DSLL: return {"dsll", OpClass::Integer, 0};
    case Op::DSRL: return {"dsrl", OpClass::Integer, 0};
    case Op::DSRA: return {"dsra", OpClass::Integer, 0};
    case Op::DSLL32: return {"dsll32", OpClass::Integer, 0};
    case Op::DSRL32: return {"dsrl32", OpClass::Integer, 0};
    case Op::DSRA32: return {"dsra32", OpClass::Integer, 0};
    case Op::BLTZ: return {"bltz", OpClass::Branch, kSlot};
    case Op::BGEZ: return {"bgez", OpClass::Branch, kSlot};
    // The likely forms run their delay slot only when the branch is taken and annul it otherwise.
    // Code that moves or emits the slot must test kFlagLikely as well as kFlagHasDelaySlot, or the
    // slot would run on the not-taken path too.
    case Op::BLTZL: return {"bltzl", OpClass::Branch, kSlot | kFlagLikely};
    case Op::BGEZL: return {"bgezl", OpClass::Branch, kSlot | kFlagLikely};
    case Op::TGEI: return {"tgei", OpClass::Trap, 0};
    case Op::TGEIU: return {"tgeiu", OpClass::Trap, 0};
    case Op::TLTI: return {"tlti", OpClass::Trap, 0};
    case Op::TLTIU: return {"tltiu", OpClass::Trap, 0};
    case Op::TEQI: return {"teqi", OpClass::Trap, 0};
    case Op::TNEI: return {"tnei", OpClass::Trap, 0};
    // The linking branches write the return address to register 31 whether or not the branch is
    // taken, so kFlagLink must not be read as "a call happened".
    case Op::BLTZAL: return {"bltzal", OpClass::Branch, kSlot | kFlagLink};
    case Op::BGEZAL: return {"bgezal", OpClass::Branch, kSlot | kFlagLink};
    case Op::BLTZALL: return {"bltzall", OpClass::Branch, kSlot | kFlagLink | kFlagLikely};
    case Op::BGEZALL: return {"bgezall", OpClass::Branch, kSlot | kFlagLink | kFlagLikely};
    // mtsab and mtsah are encoded under REGIMM but classed with MMI, while mtsa and mfsa are
    // System. isTranslatable therefore answers false for the first pair and true for the second.
    case Op::MTSAB: return {"mtsab", OpClass::Mmi, 0};
    case Op::MTSAH: return {"mtsah", OpClass::Mmi, 0};
    case Op::J: return {"j", OpClass::Jump, kSlot};
    case Op::JAL: return {"jal", OpClass::Jump, kSlot | kFlagLink};
    case Op::BEQ: return {"beq", OpClass::Branch, kSlot};
    case Op::BNE: return {"bne", OpClass::Branch, kSlot};
    case Op::BLEZ: return {"blez", OpClass::Branch, kSlot};
    case Op::BGTZ: return {"bgtz", OpClass::Branch, kSlot};
    case Op::ADDI: return {"addi", OpClass::Integer, 0};
    case Op::ADDIU: return {"addiu", OpClass::Integer, 0};
    case Op::SLTI: return {"slti", OpClass::Integer, 0};
    case Op::SLTIU: return {"sltiu", OpClass::Integer, 0};
    case Op::ANDI: return {"andi", OpClass::Integer, 0};
    case Op::ORI: return {"ori", OpClass::Integer, 0};
    case Op::XORI: return {"xori", OpClass::Integer, 0};
    case Op::LUI: return {"lui", OpClass::Integer, 0};
    case Op::BEQL: return {"beql", OpClass::Branch, kSlot | kFlagLikely};
    case Op::BNEL: return {"bnel", OpClass::Branch, kSlot | kFlagLikely};
    case Op::BLEZL: return {"blezl", OpClass::Branch, kSlot | kFlagLikely};
    case Op::BGTZL: return {"bgtzl", OpClass::Branch, kSlot | kFlagLikely};
    case Op::DADDI: return {"daddi", OpClass::Trap, 0};
    case Op::DADDIU: return {"daddiu", OpClass::Integer, 0};
    // Memory rows carry exactly one of kFlagLoad and kFlagStore, so a caller can tell the
    // direction without listing operations. The unaligned forms such as ldl and lwr count as loads
    // too, though they also merge with the old value of the target register.
    case Op::LDL: return {"ldl", OpClass::Memory, kFlagLoad};
    case Op::LDR: return {"ldr", OpClass::Memory, kFlagLoad};
    case Op::LQ: return {"lq", OpClass::Memory, kFlagLoad};
    case Op::SQ: return {"sq", OpClass::Memory, kFlagStore};
    case Op::LB: return {"lb", OpClass::Memory, kFlagLoad};
    case Op::LH: return {"lh", OpClass::Memory, kFlagLoad};
    case Op::LWL: return {"lwl", OpClass::Memory, kFlagLoad};
    case Op::LW: return {"lw", OpClass::Memory, kFlagLoad};
    case Op::LBU: return {"lbu", OpClass::Memory, kFlagLoad};
    case Op::LHU: return {"lhu", OpClass::Memory, kFlagLoad};
    case Op::LWR: return {"lwr", OpClass::Memory, kFlagLoad};
    case Op::LWU: return {"lwu", OpClass::Memory, kFlagLoad};
    case Op::SB: return {"sb", OpClass::Memory, kFlagStore};
    case Op::SH: return {"sh", OpClass::Memory, kFlagStore};
    case Op::SWL: return {"swl", OpClass::Memory, kFlagStore};
    case Op::SW: return {"sw", OpClass::Memory, kFlagStore};
    case Op::SDL: return {"sdl", OpClass::Memory, kFlagStore};
    case Op::SDR: return {"sdr", OpClass::Memory, kFlagStore};
    case Op::SWR: return {"swr", OpClass::Memory, kFlagStore};
    // cache and pref form an address like a load does, but move no data to or from a register, so
    // they are System and carry neither the load nor the store flag.
    case Op::CACHE: return {"cache", OpClass::System, 0};
    case Op::LWC1: return {"lwc1", OpClass::Memory, kFlagLoad};
    case Op::PREF: return {"pref", OpClass::System, 0};
    case Op::LQC2: return {"lqc2", OpClass::Memory, kFlagLoad};
    case Op::LD: return {"ld", OpClass::Memory, kFlagLoad};
    case Op::SWC1: return {"swc1", OpClass::Memory, kFlagStore};
    case Op::SQC2: return {"sqc2", OpClass::Memory, kFlagStore};
    case Op::SD: return {"sd", OpClass::Memory, kFlagStore};
    case Op::MFC0: return {"mfc0", OpClass::System, 0};
    case Op::MTC0: return {"mtc0", OpClass::System, 0};
    case Op::MFBPC: return {"mfbpc", OpClass::System, 0};
    case Op::MTBPC: return {"mtbpc", OpClass::System, 0};
    case Op::MFPS: return {"mfps", OpClass::System, 0};
    case Op::MTPS: return {"mtps", OpClass::System, 0};
    case Op::MFPC: return {"mfpc", OpClass::System, 0};
    case Op::MTPC: return {"mtpc", OpClass::System, 0};
    // Branches on a coprocessor condition are classed as Branch whichever coprocessor supplies the
    // condition, here and in the bc1 and bc2 rows. They share the 16-bit offset and the delay slot
    // with beq and the rest.
    case Op::BC0F: return {"bc0f", OpClass::Branch, kSlot};
    case Op::BC0T: return {"bc0t", OpClass::Branch, kSlot};
    case Op::BC0FL: return {"bc0fl", OpClass::Branch, kSlot | kFlagLikely};
    case Op::BC0TL: return {"bc0tl", OpClass::Branch, kSlot | kFlagLikely};
    case Op::TLBR: return {"tlbr", OpClass::System, 0};
    case Op::TLBWI: return {"tlbwi", OpClass::System, 0};
    case Op::TLBWR: return {"tlbwr", OpClass::System, 0};
    case Op::TLBP: return {"tlbp", OpClass::System, 0};
    // Unlike the jumps, eret has no delay slot, so it stays without kSlot even though it changes
    // the program counter.
    case Op::ERET: return {"eret", OpClass::System, 0};
    case Op::EI: return {"ei", OpClass::System, 0};
    case Op::DI: return {"di", OpClass::System, 0};
    case Op::MFC1: return {"mfc1", OpClass::Fpu, 0};
    case Op::CFC1: return {"cfc1", OpClass::Fpu, 0};
    case Op::MTC1: return {"mtc1", OpClass::Fpu, 0};
    case Op::CTC1: return {"ctc1", OpClass::Fpu, 0};
    case Op::BC1F: return {"bc1f", OpClass::Branch, kSlot};
    case Op::BC1T: return {"bc1t", OpClass::Branch, kSlot};
    case Op::BC1FL: return {"bc1fl", OpClass::Branch, kSlot | kFlagLikely};
    case Op::BC1TL: return {"bc1tl", OpClass::Branch, kSlot | kFlagLikely};
    case Op::ADD_S: return {"add.s", OpClass::Fpu, 0};
    case Op::SUB_S: return {"sub.s", OpClass::Fpu, 0};
    case Op::MUL_S: return {"mul.s", OpClass::Fpu, 0};
    case Op::DIV_S: return {"div.s", OpClass::Fpu, 0};
    case Op::SQRT_S: return {"sqrt.s", OpClass::Fpu, 0};
    case Op::ABS_S: return {"abs.s", OpClass::Fpu, 0};
    case Op::MOV_S: return {"mov.s", OpClass::Fpu, 0};
    case Op::NEG_S: return {"neg.s", OpClass::Fpu, 0};
    case Op::RSQRT_S: return {"rsqrt.s", OpClass::Fpu, 0};
    case Op::ADDA_S: return {"adda.s", OpClass::Fpu, 0};
    case Op::SUBA_S: return {"suba.s", OpClass::Fpu, 0};
    case Op::MULA_S: return {"mula.s", OpClass::Fpu, 0};
    case Op::MADD_S: return {"madd.s", OpClass::Fpu, 0};
    case Op::MSUB_S: return {"msub.s", OpClass::Fpu, 0};
    case Op::MADDA_S: return {"madda.s", OpClass::Fpu, 0};
    case Op::MSUBA_S: return {"msuba.s", OpClass::Fpu, 0};
    case Op::CVT_W_S: return {"trunc.w.s", OpClass::Fpu, 0};  // the EE's CVT.W.S truncates
    case Op::MAX_S: return {"max.s", OpClass::Fpu, 0};
    case Op::MIN_S: return {"min.s", OpClass::Fpu, 0};
    case Op::C_F_S: return {"c.f.s", OpClass::Fpu, 0};
    case Op::C_EQ_S: return {"c.eq.s", OpClass::Fpu, 0};
    case Op::C_LT_S: return {"c.lt.s", OpClass::Fpu, 0};
    case Op::C_LE_S: return {"c.le.s", OpClass::Fpu, 0};
    case Op::CVT_S_W: return {"cvt.s.w", OpClass::Fpu, 0};
    // decodeCop2 sets a name for all four of these moves, with or without ".i", so through decode
    // the mnemonics in these rows are replaced by that name.
    case Op::QMFC2: return {"qmfc2", OpClass::Vu0, 0};
    case Op::CFC2: return {"cfc2", OpClass::Vu0, 0};
    case Op::QMTC2: return {"qmtc2", OpClass::Vu0, 0};
    case Op::CTC2: return {"ctc2", OpClass::Vu0, 0};
    case Op::BC2F: return {"bc2f", OpClass::Branch, kSlot};
    case Op::BC2T: return {"bc2t", OpClass::Branch, kSlot};
    case Op::BC2FL: return {"bc2fl", OpClass::Branch, kSlot | kFlagLikely};
    case Op::BC2TL: return {"bc2tl", OpClass::Branch, kSlot | kFlagLikely};
    // Stands for every macro-mode arithmetic word. The operation alone does not say which one it
    // is; decodeCop2 supplies the name, and later stages have to go by the mnemonic or the word.
    case Op::VU0_OP: return {"", OpClass::Vu0, 0};
    // The rows from here to maddu1, apart from plzcw, say Mmi, but decode replaces that class with
    // Integer through isIntegerMmi.
    case Op::MADD: return {"madd", OpClass::Mmi, 0};
    case Op::MADDU: return {"maddu", OpClass::Mmi, 0};
    case Op::PLZCW: return {"plzcw", OpClass::Mmi, 0};
    case Op::MFHI1: return {"mfhi1", OpClass::Mmi, 0};
    case Op::MTHI1: return {"mthi1", OpClass::Mmi, 0};
    case Op::MFLO1: return {"mflo1", OpClass::Mmi, 0};
    case Op::MTLO1: return {"mtlo1", OpClass::Mmi, 0};
    case Op::MULT1: return {"mult1", OpClass::Mmi, 0};
    case Op::MULTU1: return {"multu1", OpClass::Mmi, 0};
    case Op::DIV1: return {"div1", OpClass::Mmi, 0};
    case Op::DIVU1: return {"divu1", OpClass::Mmi, 0};
    case Op::MADD1: return {"madd1", OpClass::Mmi, 0};
    case Op::MADDU1: return {"maddu1", OpClass::Mmi, 0};
    case Op::PMFHL: return {"pmfhl", OpClass::Mmi, 0};
    case Op::PMTHL: return {"pmthl", OpClass::Mmi, 0};
    case Op::PSLLH: return {"psllh", OpClass::Mmi, 0};
    case Op::PSRLH: return {"psrlh", OpClass::Mmi, 0};
    case Op::PSRAH: return {"psrah", OpClass::Mmi, 0};
    case Op::PSLLW: return {"psllw", OpClass::Mmi, 0};
    case Op::PSRLW: return {"psrlw", OpClass::Mmi, 0};
    case Op::PSRAW: return {"psraw", OpClass::Mmi, 0};
    // The catch-all for the MMI0 to MMI3 sub-tables; decodeMmi takes the name from the table
    // entry.
    case Op::MMI_OP: return {"", OpClass::Mmi, 0};
    // Reached by Op::Invalid and by any value without a row. The empty mnemonic is a valid string,
    // not null, so decode can build a std::string from it.
    default: return {"", OpClass::Invalid, 0};
    }
}

// The multiply/divide unit's pipeline-1 and HI/LO forms of MMI live with the integer unit: the
// emitter translates them with the pipeline-0 rules.
bool isIntegerMmi(Op op) {
    // plzcw and the parallel forms are left out and keep class Mmi. An operation added here passes
    // isTranslatable from then on, so the integer emitter must be able to handle it.
    switch (op) {
    case Op::MADD: case Op::MADDU: case Op::MFHI1: case Op::MTHI1: case Op::MFLO1:
    case Op::MTLO1: case Op::MULT1: case Op::MULTU1: case Op::DIV1: case Op::DIVU1:
    case Op::MADD1: case Op::MADDU1:
        return true;
    default:
        return false;
    }
}

// MMI0..MMI3 sub-tables, indexed by the sa field (bits 6-10); null = no instruction.
constexpr std::array<const char*, 32> kMmi0 = {
    "paddw", "psubw", "pcgtw", "pmaxw", "paddh", "psubh", "pcgth", "pmaxh",
    "paddb", "psubb", "pcgtb", nullptr, nullptr, nullptr, nullptr, nullptr,
    "paddsw", "psubsw", "pextlw", "ppacw", "paddsh", "psubsh", "pextlh", "ppach",
    "paddsb", "psubsb", "pextlb", "ppacb", nullptr, nullptr, "pext5", "ppac5"};
// An entry's position is its sa value, so the nulls are placeholders: qfsrv has to stay at index
// 27. Dropping one null would shift every later name and still compile, because a short
// initializer list is padded with null pointers at the end.
constexpr std::array<const char*, 32> kMmi1 = {
    nullptr, "pabsw", "pceqw", "pminw", "padsbh", "pabsh", "pceqh", "pminh",
    nullptr, nullptr, "pceqb", nullptr, nullptr, nullptr, nullptr, nullptr,
    "padduw", "psubuw", "pextuw", nullptr, "padduh", "psubuh", "pextuh", nullptr,
    "paddub", "psubub", "pextub", "qfsrv", nullptr, nullptr, nullptr, nullptr};
// The sub-tables are not tied to consecutive funct values: this one is chosen by funct 9, between
// kMmi0 at 8 and kMmi1 at 40.
constexpr std::array<const char*, 32> kMmi2 = {
    "pmaddw", nullptr, "psllvw", "psrlvw", "pmsubw", nullptr, nullptr, nullptr,
    "pmfhi", "pmflo", "pinth", nullptr, "pmultw", "pdivw", "pcpyld", nullptr,
    "pmaddh", "phmadh", "pand", "pxor", "pmsubh", "phmsbh", nullptr, nullptr,
    nullptr, nullptr, "pexeh", "prevh", "pmulth", "pdivbw", "pexew", "prot3w"};
// Many slots mirror kMmi2 with the unsigned, upper or opposite-direction partner: index 0 is
// pmaddw there and pmadduw here, 9 is pmflo and pmtlo, 14 is pcpyld and pcpyud. That makes a quick
// check for a misplaced entry.
constexpr std::array<const char*, 32> kMmi3 = {
    "pmadduw", nullptr, nullptr, "psravw", nullptr, nullptr, nullptr, nullptr,
    "pmthi", "pmtlo", "pinteh", nullptr, "pmultuw", "pdivuw", "pcpyud", nullptr,
    nullptr, nullptr, "por", "pnor", nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "pexch", "pcpyh", nullptr, nullptr, "pexcw", nullptr};

// COP2 macro-mode operations. Lower table: funct 0-59; upper: (sa << 2) | (funct & 3), funct 60-63.
// A trailing '*' marks a name that takes the dest field as a ".xyzw" suffix.
constexpr std::array<const char*, 60> kVuLower = {
    "vaddx*", "vaddy*", "vaddz*", "vaddw*", "vsubx*", "vsuby*", "vsubz*", "vsubw*",
    "vmaddx*", "vmaddy*", "vmaddz*", "vmaddw*", "vmsubx*", "vmsuby*", "vmsubz*", "vmsubw*",
    "vmaxx*", "vmaxy*", "vmaxz*", "vmaxw*", "vminix*", "vminiy*", "vminiz*", "vminiw*",
    "vmulx*", "vmuly*", "vmulz*", "vmulw*", "vmulq*", "vmaxi*", "vmuli*", "vminii*",
    "vaddq*", "vmaddq*", "vaddi*", "vmaddi*", "vsubq*", "vmsubq*", "vsubi*", "vmsubi*",
    "vadd*", "vmadd*", "vmul*", "vmax*", "vsub*", "vmsub*", "vopmsub*", "vmini*",
    "viadd", "visub", "viaddi", nullptr, "viand", "vior", nullptr, nullptr,
    "vcallms", "vcallmsr", nullptr, nullptr};
// Each group of four entries is one sa value, and the position in the group is the low two bits of
// funct, so a row of eight covers two sa values. vdiv at index 56 is sa 14 with funct 60, and
// viswr at 63 is sa 15 with funct 63.
constexpr std::array<const char*, 128> kVuUpper = {
    "vaddax*", "vadday*", "vaddaz*", "vaddaw*", "vsubax*", "vsubay*", "vsubaz*", "vsubaw*",
    "vmaddax*", "vmadday*", "vmaddaz*", "vmaddaw*", "vmsubax*", "vmsubay*", "vmsubaz*", "vmsubaw*",
    "vitof0*", "vitof4*", "vitof12*", "vitof15*", "vftoi0*", "vftoi4*", "vftoi12*", "vftoi15*",
    "vmulax*", "vmulay*", "vmulaz*", "vmulaw*", "vmulaq*", "vabs*", "vmulai*", "vclipw*",
    "vaddaq*", "vmaddaq*", "vaddai*", "vmaddai*", "vsubaq*", "vmsubaq*", "vsubai*", "vmsubai*",
    "vadda*", "vmadda*", "vmula*", nullptr, "vsuba*", "vmsuba*", "vopmula*", "vnop",
    "vmove*", "vmr32*", nullptr, nullptr, "vlqi*", "vsqi*", "vlqd*", "vsqd*",
    "vdiv", "vsqrt", "vrsqrt", "vwaitq", "vmtir", "vmfir*", "vilwr*", "viswr*",
    "vrnext*", "vrget*", "vrinit", "vrxor", nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Turns a table entry into a printed name. An entry ending in '*' loses the star and gains a dot
// and one letter per set dest bit, x being the highest: "vaddx*" with dest 15 gives "vaddx.xyzw",
// and with dest 10 (binary 1010) gives "vaddx.xz". Entries without a star, such as "vdiv", come
// back unchanged because those bits are not a component mask for them. The table pointer must not
// be null; decodeCop2 checks that first.
std::string vuName(const char* table, uint32_t dest) {
    std::string name(table);
    if (!name.empty() && name.back() == '*') {
        name.pop_back();
        name += '.';
        if (dest & 8) name += 'x';
        if (dest & 4) name += 'y';
        if (dest & 2) name += 'z';
        if (dest & 1) name += 'w';
    }
    return name;
}

// Handles major opcode 0, where funct picks the instruction. Register and shift fields are not
// checked, so stray bits in a field the instruction ignores do not make the word invalid. The
// all-zero word, the usual nop, comes out as SLL; Instruction::isNop() tells it apart by the word.
Op decodeSpecial(uint32_t w) {
    const uint32_t funct = w & 63;
    switch (funct) {
    case 0: return Op::SLL;
    case 2: return Op::SRL;
    case 3: return Op::SRA;
    case 4: return Op::SLLV;
    case 6: return Op::SRLV;
    case 7: return Op::SRAV;
    case 8: return Op::JR;
    case 9: return Op::JALR;
    case 10: return Op::MOVZ;
    case 11: return Op::MOVN;
    case 12: return Op::SYSCALL;
    case 13: return Op::BREAK;
    // Bit 10 is the top bit of the sa field, so sa values 0 to 15 give sync and 16 to 31 give
    // sync.p.
    case 15: return (w & 0x400) ? Op::SYNC_P : Op::SYNC;
    case 16: return Op::MFHI;
    case 17: return Op::MTHI;
    case 18: return Op::MFLO;
    case 19: return Op::MTLO;
    case 20: return Op::DSLLV;
    case 22: return Op::DSRLV;
    case 23: return Op::DSRAV;
    case 24: return Op::MULT;
    case 25: return Op::MULTU;
    case 26: return Op::DIV;
    case 27: return Op::DIVU;
    case 32: return Op::ADD;
    case 33: return Op::ADDU;
    case 34: return Op::SUB;
    case 35: return Op::SUBU;
    case 36: return Op::AND;
    case 37: return Op::OR;
    case 38: return Op::XOR;
    case 39: return Op::NOR;
    case 40: return Op::MFSA;
    case 41: return Op::MTSA;
    case 42: return Op::SLT;
    case 43: return Op::SLTU;
    case 44: return Op::DADD;
    case 45: return Op::DADDU;
    case 46: return Op::DSUB;
    case 47: return Op::DSUBU;
    case 48: return Op::TGE;
    case 49: return Op::TGEU;
    case 50: return Op::TLT;
    case 51: return Op::TLTU;
    case 52: return Op::TEQ;
    case 54: return Op::TNE;
    case 56: return Op::DSLL;
    case 58: return Op::DSRL;
    case 59: return Op::DSRA;
    case 60: return Op::DSLL32;
    case 62: return Op::DSRL32;
    case 63: return Op::DSRA32;
    // Covers the unassigned funct values, among them 28 to 31, where MIPS III has the 64-bit
    // multiplies and divides that the EE does not implement.
    default: return Op::Invalid;
    }
}

// Handles major opcode 1, where the rt field is not a register but selects the instruction. In the
// branch codes bit 0 picks bgez over bltz, bit 1 the likely form and bit 4 the linking form: 19 is
// 16 + 2 + 1, so bgezall.
Op decodeRegimm(uint32_t rt) {
    switch (rt) {
    case 0: return Op::BLTZ;
    case 1: return Op::BGEZ;
    case 2: return Op::BLTZL;
    case 3: return Op::BGEZL;
    case 8: return Op::TGEI;
    case 9: return Op::TGEIU;
    case 10: return Op::TLTI;
    case 11: return Op::TLTIU;
    case 12: return Op::TEQI;
    case 14: return Op::TNEI;
    case 16: return Op::BLTZAL;
    case 17: return Op::BGEZAL;
    case 18: return Op::BLTZALL;
    case 19: return Op::BGEZALL;
    case 24: return Op::MTSAB;
    case 25: return Op::MTSAH;
    default: return Op::Invalid;
    }
}

// The breakpoint registers behind COP0 register 24, by the low three bits of the word.
constexpr const char* kBreakpointRegs[] = {"bpc", "iab", "iabm", "dab", "dabm", "dvb", "dvbm"};

// Handles major opcode 16. The rs field picks between moves, condition branches and the TLB and
// exception group. name is written only for the breakpoint registers, and only once the word is
// known to be valid; in all other cases it stays empty and decode uses the mnemonic from info.
Op decodeCop0(uint32_t w, std::string& name) {
    const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
    switch (rs) {
    case 0:
    case 4: {
        // Both move directions share the register checks below; rs 0 reads from COP0 and rs 4
        // writes to it.
        const bool to = rs == 4;
        if (rd == 24) {
            // The low 11 bits must be 0 or 2 to 7. Value 1 names no register, and anything above 7
            // means a bit outside the selector is set. This check also bounds the table index in
            // the next step.
            if ((w & 0x7FF) > 7 || (w & 0x7FF) == 1) return Op::Invalid;
            // The selector skips 1 but the table has no hole, so values from 2 up are shifted down
            // by one: 0 gives index 0 (bpc), 2 gives 1 (iab), 7 gives 6 (dvbm). A write with
            // selector 6 is therefore named "mtdvb", while op stays MTBPC for all seven registers.
            name = std::string(to ? "mt" : "mf") + kBreakpointRegs[(w & 7) == 0 ? 0 : (w & 7) - 1];
            return to ? Op::MTBPC : Op::MFBPC;
        }
        // Register 25: PCCR (even words) and the counters (odd words), numbered by bits 1-5.
        if (rd == 25) {
            // Bits 6 to 10 must be clear. The counter number in bits 1 to 5 is not checked or
            // stored separately; a user of MFPC or MTPC can take it from the word.
            if ((w & 0x7C0) != 0) return Op::Invalid;
            if (w & 1) return to ? Op::MTPC : Op::MFPC;
            return to ? Op::MTPS : Op::MFPS;
        }
        // For the remaining registers the number is in rd, which decode stores, and the low 11
        // bits are not looked at.
        return to ? Op::MTC0 : Op::MFC0;
    }
    case 8:
        switch (rt) {
        case 0: return Op::BC0F;
        case 1: return Op::BC0T;
        case 2: return Op::BC0FL;
        case 3: return Op::BC0TL;
        default: return Op::Invalid;
        }
    case 16:
        // Only funct is tested here. ei and di sit at 56 and 57, apart from the TLB operations.
        switch (w & 63) {
        case 1: return Op::TLBR;
        case 2: return Op::TLBWI;
        case 6: return Op::TLBWR;
        case 8: return Op::TLBP;
        case 24: return Op::ERET;
        case 56: return Op::EI;
        case 57: return Op::DI;
        default: return Op::Invalid;
        }
    default:
        return Op::Invalid;
    }
}

// Handles major opcode 17. rs selects a register move, a condition branch or, from 16 up, the
// operand format. No name parameter is needed, since each operation here has one fixed mnemonic in
// info.
Op decodeCop1(uint32_t w) {
    const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31, funct = w & 63;
    switch (rs) {
    case 0: return Op::MFC1;
    case 2: return Op::CFC1;
    case 4: return Op::MTC1;
    case 6: return Op::CTC1;
    case 8:
        switch (rt) {
        case 0: return Op::BC1F;
        case 1: return Op::BC1T;
        case 2: return Op::BC1FL;
        case 3: return Op::BC1TL;
        default: return Op::Invalid;
        }
    // Format 16 is single precision. The EE's FPU has no double format, so rs 17 ends in the
    // default as Invalid.
    case 16:
        switch (funct) {
        case 0: return Op::ADD_S;
        case 1: return Op::SUB_S;
        case 2: return Op::MUL_S;
        case 3: return Op::DIV_S;
        case 4: return Op::SQRT_S;
        case 5: return Op::ABS_S;
        case 6: return Op::MOV_S;
        case 7: return Op::NEG_S;
        case 22: return Op::RSQRT_S;
        case 24: return Op::ADDA_S;
        case 25: return Op::SUBA_S;
        case 26: return Op::MULA_S;
        case 28: return Op::MADD_S;
        case 29: return Op::MSUB_S;
        case 30: return Op::MADDA_S;
        case 31: return Op::MSUBA_S;
        case 36: return Op::CVT_W_S;
        case 40: return Op::MAX_S;
        case 41: return Op::MIN_S;
        case 48: return Op::C_F_S;
        case 50: return Op::C_EQ_S;
        case 52: return Op::C_LT_S;
        case 54: return Op::C_LE_S;
        default: return Op::Invalid;
        }
    // Format 20 is a 32-bit integer source, for which the conversion to single is the one
    // operation accepted.
    case 20:
        return funct == 32 ? Op::CVT_S_W : Op::Invalid;
    default:
        return Op::Invalid;
    }
}

// Handles major opcode 18. It sets name for the macro operations and the four register moves, and
// leaves it empty for the bc2 branches and for invalid words.
Op decodeCop2(uint32_t w, std::string& name) {
    const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31, funct = w & 63;
    // The top bit of rs marks a macro operation. The four bits below it are then the dest mask and
    // not part of a selector, so this test has to come before the switch on rs.
    if (rs & 16) {
        const uint32_t dest = (w >> 21) & 15;
        const char* entry = nullptr;
        if (funct < 60) {
            entry = kVuLower[funct];
        } else {
            // funct 60 to 63 is an escape to the second table. The index cannot leave it: sa is at
            // most 31, so the largest value is 31 * 4 + 3 = 127, the last slot. With sa 11 and
            // funct 63 it is 11 * 4 + 3 = 47, vnop.
            entry = kVuUpper[(((w >> 6) & 31) << 2) | (funct & 3)];
        }
        if (entry == nullptr) return Op::Invalid;
        name = vuName(entry, dest);
        return Op::VU0_OP;
    }
    switch (rs) {
    // Bit 0 asks for interlock with a running VU0 microprogram and shows only in the ".i" suffix.
    // op is the same either way, so code that cares about the wait must look at the word or the
    // mnemonic.
    case 1: name = (w & 1) ? "qmfc2.i" : "qmfc2"; return Op::QMFC2;
    case 2: name = (w & 1) ? "cfc2.i" : "cfc2"; return Op::CFC2;
    case 5: name = (w & 1) ? "qmtc2.i" : "qmtc2"; return Op::QMTC2;
    case 6: name = (w & 1) ? "ctc2.i" : "ctc2"; return Op::CTC2;
    case 8:
        switch (rt) {
        case 0: return Op::BC2F;
        case 1: return Op::BC2T;
        case 2: return Op::BC2FL;
        case 3: return Op::BC2TL;
        default: return Op::Invalid;
        }
    default:
        return Op::Invalid;
    }
}

// Handles major opcode 28. funct either names an instruction directly or selects one of four
// sub-tables, which sa then indexes. Each switch case returns or sets sub, so sub is not null
// after the switch; a new case has to keep to that.
Op decodeMmi(uint32_t w, std::string& name) {
    const uint32_t funct = w & 63, sa = (w >> 6) & 31;
    const std::array<const char*, 32>* sub = nullptr;
    switch (funct) {
    case 0: return Op::MADD;
    case 1: return Op::MADDU;
    case 4: return Op::PLZCW;
    case 8: sub = &kMmi0; break;
    case 9: sub = &kMmi2; break;
    case 16: return Op::MFHI1;
    case 17: return Op::MTHI1;
    case 18: return Op::MFLO1;
    case 19: return Op::MTLO1;
    case 24: return Op::MULT1;
    case 25: return Op::MULTU1;
    case 26: return Op::DIV1;
    case 27: return Op::DIVU1;
    case 32: return Op::MADD1;
    case 33: return Op::MADDU1;
    case 40: sub = &kMmi1; break;
    case 41: sub = &kMmi3; break;
    case 48: {
        // sa picks the variant of pmfhl. All five share Op::PMFHL, so the variant is to be read
        // from sa or the mnemonic; sa 3, for example, is "pmfhl.lh".
        static constexpr const char* kFmt[] = {"pmfhl.lw", "pmfhl.uw", "pmfhl.slw", "pmfhl.lh", "pmfhl.sh"};
        if (sa > 4) return Op::Invalid;
        name = kFmt[sa];
        return Op::PMFHL;
    }
    case 49:
        // pmthl has one variant, lw, at sa 0.
        if (sa != 0) return Op::Invalid;
        name = "pmthl.lw";
        return Op::PMTHL;
    case 52: return Op::PSLLH;
    case 54: return Op::PSRLH;
    case 55: return Op::PSRAH;
    case 60: return Op::PSLLW;
    case 62: return Op::PSRLW;
    case 63: return Op::PSRAW;
    default: return Op::Invalid;
    }
    // sa is masked to five bits and each table has 32 entries, so the index needs no range check.
    // With funct 8 and sa 18 this reads kMmi0[18], "pextlw".
    const char* entry = (*sub)[sa];
    if (entry == nullptr) return Op::Invalid;
    name = entry;
    return Op::MMI_OP;
}

}  // namespace

// Never fails: an unknown encoding gives an Instruction with op and class Invalid, no flags and an
// empty mnemonic, but with address, word and fields filled in. address is stored as given and does
// not influence the decoding; it serves the branch and jump target methods.
Instruction decode(uint32_t word, uint32_t address) {
    Instruction insn;
    insn.address = address;
    insn.word = word;
    // All fields are cut out regardless of the instruction's format, so they overlap. In an
    // instruction with an immediate, rd, sa and funct are just pieces of that immediate and carry
    // no meaning of their own.
    insn.rs = (word >> 21) & 31;
    insn.rt = (word >> 16) & 31;
    insn.rd = (word >> 11) & 31;
    insn.sa = (word >> 6) & 31;
    insn.funct = word & 63;
    insn.uimm = word & 0xFFFF;
    // The cast to int16_t makes bit 15 the sign: 0xFFFC gives -4 here and 65532 in uimm. For a
    // branch at 0x1000 that offset leads to 0x1000 + 4 - 16 = 0xFF4 in branchTarget().
    insn.simm = static_cast<int16_t>(word & 0xFFFF);

    // Stays empty unless a helper has a more exact name than the table in info.
    std::string name;
    Op op = Op::Invalid;
    switch (word >> 26) {
    case 0: op = decodeSpecial(word); break;
    case 1: op = decodeRegimm(insn.rt); break;
    // The 26-bit target of j and jal is not one of the extracted fields; jumpTarget() takes it
    // from the stored word.
    case 2: op = Op::J; break;
    case 3: op = Op::JAL; break;
    case 4: op = Op::BEQ; break;
    case 5: op = Op::BNE; break;
    case 6: op = Op::BLEZ; break;
    case 7: op = Op::BGTZ; break;
    case 8: op = Op::ADDI; break;
    case 9: op = Op::ADDIU; break;
    case 10: op = Op::SLTI; break;
    case 11: op = Op::SLTIU; break;
    case 12: op = Op::ANDI; break;
    case 13: op = Op::ORI; break;
    case 14: op = Op::XORI; break;
    case 15: op = Op::LUI; break;
    case 16: op = decodeCop0(word, name); break;
    case 17: op = decodeCop1(word); break;
    case 18: op = decodeCop2(word, name); break;
    case 20: op = Op::BEQL; break;
    case 21: op = Op::BNEL; break;
    case 22: op = Op::BLEZL; break;
    case 23: op = Op::BGTZL; break;
    case 24: op = Op::DADDI; break;
    case 25: op = Op::DADDIU; break;
    case 26: op = Op::LDL; break;
    case 27: op = Op::LDR; break;
    case 28: op = decodeMmi(word, name); break;
    case 30: op = Op::LQ; break;
    case 31: op = Op::SQ; break;
    case 32: op = Op::LB; break;
    case 33: op = Op::LH; break;
    case 34: op = Op::LWL; break;
    case 35: op = Op::LW; break;
    case 36: op = Op::LBU; break;
    case 37: op = Op::LHU; break;
    case 38: op = Op::LWR; break;
    case 39: op = Op::LWU; break;
    case 40: op = Op::SB; break;
    case 41: op = Op::SH; break;
    case 42: op = Op::SWL; break;
    case 43: op = Op::SW; break;
    case 44: op = Op::SDL; break;
    case 45: op = Op::SDR; break;
    case 46: op = Op::SWR; break;
    case 47: op = Op::CACHE; break;
    case 49: op = Op::LWC1; break;
    case 51: op = Op::PREF; break;
    case 54: op = Op::LQC2; break;
    case 55: op = Op::LD; break;
    case 57: op = Op::SWC1; break;
    case 62: op = Op::SQC2; break;
    case 63: op = Op::SD; break;
    default: op = Op::Invalid; break;
    }
    const OpInfo oi = info(op);
    insn.op = op;
    // The override is applied to the class alone. mult1 has class Mmi in the table and leaves here
    // as Integer, with its mnemonic and flags untouched.
    insn.opClass = isIntegerMmi(op) ? OpClass::Integer : oi.opClass;
    insn.flags = oi.flags;
    // Operations that cover several encodings get their exact name here: an MTBPC word may print
    // as "mtiab", where the table would say "mtbpc".
    insn.mnemonic = name.empty() ? std::string(oi.mnemonic) : name;
    if (op == Op::Invalid) insn.opClass = OpClass::Invalid;
    return insn;
}

// Gives the enumerator's spelling, not the assembler name: "ADD_S" where the mnemonic is "add.s",
// and "VU0_OP" for every macro operation. The array is generated from the same macro list as the
// enum, so index and value match without upkeep. Op::Count is not in that list and, like anything
// beyond it, gives "?".
const char* opName(Op op) {
    static constexpr const char* kNames[] = {
#define GVR_OP_NAME(name) #name,
        GVR_R5900_OPS(GVR_OP_NAME)
#undef GVR_OP_NAME
    };
    const auto i = static_cast<size_t>(op);
    return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "?";
}

// Returns a label for display. The switch has no default, so compilers that check enum switches
// can point out a class added without a label; the last return serves values outside the enum.
const char* opClassName(OpClass c) {
    switch (c) {
    case OpClass::Invalid: return "invalid";
    case OpClass::Integer: return "integer";
    case OpClass::Memory: return "memory";
    case OpClass::Branch: return "branch";
    case OpClass::Jump: return "jump";
    case OpClass::System: return "system";
    case OpClass::Trap: return "trap";
    case OpClass::Fpu: return "FPU";
    case OpClass::Vu0: return "VU0 macro";
    case OpClass::Mmi: return "MMI";
    }
    return "?";
}

// Every decoded integer, memory, control, system and trap form has its emitter; the FPU, VU0
// and MMI families are the float emitter's (emit_float.h).
bool isTranslatable(const Instruction& insn) {
    // The answer rests on the class that decode assigned, so it follows the regrouping there:
    // mult1 is accepted as Integer, and plzcw is not. Coprocessor loads, stores and branches such
    // as lwc1, sqc2 and bc1t are accepted too, as Memory and Branch. Invalid words fall to the
    // default.
    switch (insn.opClass) {
    case OpClass::Integer:
    case OpClass::Jump:
    case OpClass::Memory:
    case OpClass::Branch:
    case OpClass::System:
    case OpClass::Trap:
        return true;
    default:
        return false;
    }
}

}  // namespace translator
