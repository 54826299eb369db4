// Decoder for the R5900 (PS2 EE) instruction set: integer, memory, control flow, COP0, FPU
// (COP1), VU0 macro mode (COP2) and the MMI parallel instructions. Pure: word in, fields out.
#pragma once

#include <cstdint>
#include <string>

namespace translator {

// What the translator can do with an instruction family this build.
enum class OpClass : uint8_t {
    Invalid,   // no R5900 instruction has this encoding
    Integer,   // ALU, shifts, HI/LO, multiply and divide
    Memory,    // loads and stores of 8 to 128 bits, LWC1/SWC1/LQC2/SQC2
    Branch,    // conditional branches with a 16-bit offset (normal and likely)
    Jump,      // J, JAL, JR, JALR
    System,    // SYSCALL, BREAK, SYNC, COP0, TLB, ERET, EI/DI, MFSA/MTSA, CACHE, PREF
    Trap,      // TGE...TNEI and the trapping ADD/SUB/DADD/DADDI/DSUB
    Fpu,       // COP1
    Vu0,       // COP2 macro mode
    Mmi,       // parallel instructions
};

// One enumerator per instruction form; the mnemonic table in the .cpp is in the same order.
#define GVR_R5900_OPS(X)                                                                       \
    X(Invalid) X(SLL) X(SRL) X(SRA) X(SLLV) X(SRLV) X(SRAV) X(JR) X(JALR) X(MOVZ) X(MOVN)       \
    X(SYSCALL) X(BREAK) X(SYNC) X(SYNC_P) X(MFHI) X(MTHI) X(MFLO) X(MTLO) X(DSLLV) X(DSRLV)     \
    X(DSRAV) X(MULT) X(MULTU) X(DIV) X(DIVU) X(ADD) X(ADDU) X(SUB) X(SUBU) X(AND) X(OR) X(XOR)  \
    X(NOR) X(MFSA) X(MTSA) X(SLT) X(SLTU) X(DADD) X(DADDU) X(DSUB) X(DSUBU) X(TGE) X(TGEU)      \
    X(TLT) X(TLTU) X(TEQ) X(TNE) X(DSLL) X(DSRL) X(DSRA) X(DSLL32) X(DSRL32) X(DSRA32)          \
    X(BLTZ) X(BGEZ) X(BLTZL) X(BGEZL) X(TGEI) X(TGEIU) X(TLTI) X(TLTIU) X(TEQI) X(TNEI)         \
    X(BLTZAL) X(BGEZAL) X(BLTZALL) X(BGEZALL) X(MTSAB) X(MTSAH)                                 \
    X(J) X(JAL) X(BEQ) X(BNE) X(BLEZ) X(BGTZ) X(ADDI) X(ADDIU) X(SLTI) X(SLTIU) X(ANDI) X(ORI)  \
    X(XORI) X(LUI) X(BEQL) X(BNEL) X(BLEZL) X(BGTZL) X(DADDI) X(DADDIU) X(LDL) X(LDR) X(LQ)     \
    X(SQ) X(LB) X(LH) X(LWL) X(LW) X(LBU) X(LHU) X(LWR) X(LWU) X(SB) X(SH) X(SWL) X(SW) X(SDL)  \
    X(SDR) X(SWR) X(CACHE) X(LWC1) X(PREF) X(LQC2) X(LD) X(SWC1) X(SQC2) X(SD)                  \
    /* COP0 */                                                                                 \
    X(MFC0) X(MTC0) X(MFBPC) X(MTBPC) X(MFPS) X(MTPS) X(MFPC) X(MTPC) X(BC0F) X(BC0T) X(BC0FL)  \
    X(BC0TL) X(TLBR) X(TLBWI) X(TLBWR) X(TLBP) X(ERET) X(EI) X(DI)                              \
    /* COP1 */                                                                                 \
    X(MFC1) X(CFC1) X(MTC1) X(CTC1) X(BC1F) X(BC1T) X(BC1FL) X(BC1TL) X(ADD_S) X(SUB_S)         \
    X(MUL_S) X(DIV_S) X(SQRT_S) X(ABS_S) X(MOV_S) X(NEG_S) X(RSQRT_S) X(ADDA_S) X(SUBA_S)       \
    X(MULA_S) X(MADD_S) X(MSUB_S) X(MADDA_S) X(MSUBA_S) X(CVT_W_S) X(MAX_S) X(MIN_S) X(C_F_S)   \
    X(C_EQ_S) X(C_LT_S) X(C_LE_S) X(CVT_S_W)                                                    \
    /* COP2 macro mode */                                                                      \
    X(QMFC2) X(CFC2) X(QMTC2) X(CTC2) X(BC2F) X(BC2T) X(BC2FL) X(BC2TL) X(VU0_OP)               \
    /* MMI */                                                                                  \
    X(MADD) X(MADDU) X(PLZCW) X(MFHI1) X(MTHI1) X(MFLO1) X(MTLO1) X(MULT1) X(MULTU1) X(DIV1)    \
    X(DIVU1) X(MADD1) X(MADDU1) X(PMFHL) X(PMTHL) X(PSLLH) X(PSRLH) X(PSRAH) X(PSLLW) X(PSRLW)  \
    X(PSRAW) X(MMI_OP)

enum class Op : uint16_t {
#define GVR_OP_ENUM(name) name,
    GVR_R5900_OPS(GVR_OP_ENUM)
#undef GVR_OP_ENUM
    Count
};

// Instruction flags.
inline constexpr uint32_t kFlagLikely = 1u << 0;       // branch-likely: slot only when taken
inline constexpr uint32_t kFlagLink = 1u << 1;         // writes a link register
inline constexpr uint32_t kFlagHasDelaySlot = 1u << 2;
inline constexpr uint32_t kFlagLoad = 1u << 3;
inline constexpr uint32_t kFlagStore = 1u << 4;

struct Instruction {
    uint32_t address = 0;
    uint32_t word = 0;
    Op op = Op::Invalid;
    OpClass opClass = OpClass::Invalid;
    uint32_t flags = 0;
    uint8_t rs = 0, rt = 0, rd = 0, sa = 0;
    uint8_t funct = 0;
    int32_t simm = 0;    // 16-bit immediate, sign-extended
    uint32_t uimm = 0;   // 16-bit immediate, zero-extended
    // Name as binutils prints it without aliases ("sll", "paddw", "vaddx.xyzw", "c.eq.s").
    std::string mnemonic;

    bool valid() const { return op != Op::Invalid; }
    bool hasDelaySlot() const { return (flags & kFlagHasDelaySlot) != 0; }
    bool likely() const { return (flags & kFlagLikely) != 0; }
    // The target of a branch (address + 4 + offset * 4) or of J/JAL (region of the slot).
    uint32_t branchTarget() const { return address + 4 + static_cast<uint32_t>(simm * 4); }
    uint32_t jumpTarget() const { return ((address + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2); }
    bool isNop() const { return word == 0; }
};

Instruction decode(uint32_t word, uint32_t address);
const char* opName(Op op);
const char* opClassName(OpClass c);

// True when the emitter can translate instructions of this class in this build.
bool isTranslatable(const Instruction& insn);

}  // namespace translator
