// Predecoded R3000 instructions: one record per word of IOP RAM, decoded the first time the word
// runs and dropped by every write to that word (a store, a block copy, a module loaded over old
// code, a DMA transfer into RAM), and the runner that executes runs of them.
#pragma once

#include <cstdint>

namespace vexa::iop::detail {

struct IopCpuState;
struct IopInterpreter;

// The operation of a record. Operand registers: s and t as the instruction names them; d the
// register the instruction writes directly (kIopSinkRegister when none or r0), for a load the
// register it loads into (the sink for r0).
enum class IopOp : uint8_t {
    Decode,  // not decoded yet: an all-zero record
    Exit,    // left to the single step: COP0, SYSCALL, BREAK, reserved encodings
    Sll, Srl, Sra, Sllv, Srlv, Srav,
    Jr, JrRa, Jalr,
    Mfhi, Mthi, Mflo, Mtlo, Mult, Multu, Div, Divu,
    Add, Addu, Sub, Subu, And, Or, Xor, Nor, Slt, Sltu,
    Bltz, Bgez, Bltzal, Bgezal, J, Jal, Beq, Bne, Blez, Bgtz,
    Addi, Addiu, Slti, Sltiu, Andi, Ori, Xori, Li,
    Lb, Lbu, Lh, Lhu, Lw, Lwl, Lwr,
    Sb, Sh, Sw, Swl, Swr,
    Count
};

// Register index that absorbs writes to r0 and stands for "no register" in the load delay.
inline constexpr uint8_t kIopSinkRegister = 32;

// All zero is a record still to be decoded.
struct alignas(16) IopDecodedWord {
    int32_t handler = 0;  // the runner's code for the operation; 0 decodes the word first
    uint32_t imm = 0;     // the operand prepared for the operation (shift, immediate, offset)
    IopOp op = IopOp::Decode;
    uint8_t s = 0;
    uint8_t t = 0;
    uint8_t d = 0;
};
static_assert(sizeof(IopDecodedWord) == 16);

// The record of one instruction word (its handler still 0).
IopDecodedWord decodeIopWord(uint32_t word);

// Runs up to maxCount instructions from c.pc through the predecoded records, with exactly the
// single step's results. It stops before an instruction that the step must handle (pc outside
// RAM or misaligned, a possible import stub, an instruction that would raise an exception,
// COP0, SYSCALL, BREAK, a reserved encoding) and after a store outside RAM. Answers the number
// of instructions executed.
uint32_t runPredecoded(IopInterpreter& unit, IopCpuState& c, uint32_t maxCount);

}  // namespace vexa::iop::detail
