// Emission of the FPU (COP1), VU0 macro-mode (COP2) and MMI parallel instructions: each becomes a
// call of its recomp helper (recomp/fpu_instructions.h, recomp/vu0_instructions.h,
// recomp/mmi_instructions.h). LWC1, SWC1, LQC2 and SQC2 are the memory emitter's.
#pragma once

#include <cstdint>
#include <string>

#include "tools/translator/program.h"

namespace translator {

// True for the forms of those families that the emitter translates. The others (ABS.S, RSQRT.S,
// CFC1, the I-register forms, VU0 integer instructions, VCALLMSR, MTSAH, the MMI forms without a
// helper) are refused, so a program holding them fails to translate instead of running wrongly.
bool isFloatTranslatable(const Instruction& in);

// True when such an instruction's code can leave the generated function's own code (an exact
// routine, the VU0 microprogram entry), so pc must hold its address first.
bool floatNeedsPc(const Instruction& in);

// True for the VU0 add, subtract and multiply forms, the ones that produce a MAC flag word.
bool isVectorArithmetic(const Instruction& in);

// True when a CFC2 of the MAC flag word reads the flags of the vector arithmetic instruction at
// pc: it follows in the same straight run of code with no other vector arithmetic between.
bool macFlagsRead(const Program& program, const Function& f, uint32_t pc);

// The C++ statements of one translatable instruction (empty for VNOP and VWAITQ). storeMac makes
// a vector arithmetic instruction store its MAC flag word.
std::string emitFloatInstruction(const Instruction& in, bool storeMac);

// The same, with the MAC store decided by macFlagsRead.
std::string emitFloat(const Program& program, const Function& f, const Instruction& in);

}  // namespace translator
