// The code of the instructions that are not transfers: the forms that work on the locals, and
// the recomp helpers that the others call on the context.
#include "tools/translator/function_emitter.h"

#include "tools/translator/emit_float.h"

namespace translator::detail {

// The code of an instruction that is not a transfer.
std::string FunctionEmitter::plain(const Instruction& in) const {
    // Everything built here names registers by number, so the helper works on ctx->gpr and knows
    // nothing of the locals r1 to r31. That is why translated() has to bring the two in step
    // around this text.
    const int rs = in.rs, rt = in.rt, rd = in.rd, sa = in.sa;
    const std::string M = "rdram, ctx, runtime";
    // The arguments go out in the helper's order, not the encoding's: destination first, then the
    // operands. The last one is a register number in most forms but the plain shift amount in the
    // immediate shifts, such as SLL with rd, rt, sa.
    auto r3 = [&](const char* fn, int a, int b, int c) {
        return std::string("recomp::") + fn + "(ctx, " + num(a) + ", " + num(b) + ", " + num(c) + ");";
    };
    auto r2 = [&](const char* fn, int a, int b) {
        return std::string("recomp::") + fn + "(ctx, " + num(a) + ", " + num(b) + ");";
    };
    auto r1 = [&](const char* fn, int a) { return std::string("recomp::") + fn + "(ctx, " + num(a) + ");"; };
    // Loads and stores take their own address, which only their slow path stores in pc.
    auto mem = [&](const char* fn) {
        // The text passes the data register rt, then the base rs, then the signed offset. It holds
        // the word runtime through M, which is why translated() sets memory forms apart before it
        // searches for that word.
        return std::string("recomp::") + fn + "(" + M + ", " + num(rt) + ", " + num(rs) + ", " +
               std::to_string(in.simm) + ", " + hex(in.address) + ");";
    };
    auto trap = [&](const char* fn, int a, int b, int c) {
        // Overflow raises a guest exception, so these helpers take the runtime as well. Naming it
        // in the text is what makes translated() store and reload every local around the call.
        return std::string("recomp::") + fn + "(runtime, ctx, " + num(a) + ", " + num(b) + ", " + num(c) + ");";
    };
    auto trapIf = [&](const std::string& cond) {
        return "recomp::trapIf(runtime, rdram, ctx, " + cond + ");";
    };
    const std::string imm = std::to_string(in.simm);
    const std::string uimm = std::to_string(in.uimm) + "u";
    // Two readings of the same 64-bit register: the signed one serves TGE, TLT and the signed
    // immediate traps, the unsigned one TGEU and TLTU. For the equality tests the choice makes no
    // difference as long as both sides use the same one.
    const std::string rsS = "recomp::slo64(ctx, " + num(rs) + ")", rtS = "recomp::slo64(ctx, " + num(rt) + ")";
    const std::string rsU = "recomp::lo64(ctx, " + num(rs) + ")", rtU = "recomp::lo64(ctx, " + num(rt) + ")";
    switch (in.op) {
    case Op::SLL: return in.word == 0 ? std::string() : r3("sll", rd, rt, sa);
    case Op::SRL: return r3("srl", rd, rt, sa);
    case Op::SRA: return r3("sra", rd, rt, sa);
    // The value to shift is rt and the amount is in rs, so the operands stand the other way round
    // than in the arithmetic forms below.
    case Op::SLLV: return r3("sllv", rd, rt, rs);
    case Op::SRLV: return r3("srlv", rd, rt, rs);
    case Op::SRAV: return r3("srav", rd, rt, rs);
    case Op::MOVZ: return r3("movz", rd, rs, rt);
    case Op::MOVN: return r3("movn", rd, rs, rt);
    case Op::MFHI1: return r1("mfhi1", rd);
    case Op::MTHI1: return r1("mthi1", rs);
    case Op::MFLO1: return r1("mflo1", rd);
    case Op::MTLO1: return r1("mtlo1", rs);
    case Op::DSLLV: return r3("dsllv", rd, rt, rs);
    case Op::DSRLV: return r3("dsrlv", rd, rt, rs);
    case Op::DSRAV: return r3("dsrav", rd, rt, rs);
    case Op::MULT1: return r3("mult1", rd, rs, rt);
    case Op::MULTU1: return r3("multu1", rd, rs, rt);
    case Op::MADD: return r3("madd", rd, rs, rt);
    case Op::MADDU: return r3("maddu", rd, rs, rt);
    case Op::MADD1: return r3("madd1", rd, rs, rt);
    case Op::MADDU1: return r3("maddu1", rd, rs, rt);
    case Op::DIV1: return r2("div1", rs, rt);
    case Op::DIVU1: return r2("divu1", rs, rt);
    case Op::ADDU: return r3("addu", rd, rs, rt);
    case Op::SUBU: return r3("subu", rd, rs, rt);
    case Op::AND: return r3("and_", rd, rs, rt);
    case Op::OR: return r3("or_", rd, rs, rt);
    case Op::XOR: return r3("xor_", rd, rs, rt);
    case Op::NOR: return r3("nor", rd, rs, rt);
    case Op::SLT: return r3("slt", rd, rs, rt);
    case Op::SLTU: return r3("sltu", rd, rs, rt);
    case Op::DADDU: return r3("daddu", rd, rs, rt);
    case Op::DSUBU: return r3("dsubu", rd, rs, rt);
    case Op::DSLL: return r3("dsll", rd, rt, sa);
    case Op::DSRL: return r3("dsrl", rd, rt, sa);
    case Op::DSRA: return r3("dsra", rd, rt, sa);
    // The amount goes out as encoded, 0 to 31, and the 32 is left to the helper's own name.
    // native() differs: it adds the 32 itself and uses the ordinary 64-bit shift.
    case Op::DSLL32: return r3("dsll32", rd, rt, sa);
    case Op::DSRL32: return r3("dsrl32", rd, rt, sa);
    case Op::DSRA32: return r3("dsra32", rd, rt, sa);
    // Immediate forms write rt, not rd. The arithmetic and compare ones take the signed immediate,
    // the logical ones from ANDI on the unsigned one with its u suffix.
    case Op::ADDIU: return "recomp::addiu(ctx, " + num(rt) + ", " + num(rs) + ", " + imm + ");";
    case Op::DADDIU: return "recomp::daddiu(ctx, " + num(rt) + ", " + num(rs) + ", " + imm + ");";
    case Op::SLTI: return "recomp::slti(ctx, " + num(rt) + ", " + num(rs) + ", " + imm + ");";
    case Op::SLTIU: return "recomp::sltiu(ctx, " + num(rt) + ", " + num(rs) + ", " + imm + ");";
    case Op::ANDI: return "recomp::andi(ctx, " + num(rt) + ", " + num(rs) + ", " + uimm + ");";
    case Op::ORI: return "recomp::ori(ctx, " + num(rt) + ", " + num(rs) + ", " + uimm + ");";
    case Op::XORI: return "recomp::xori(ctx, " + num(rt) + ", " + num(rs) + ", " + uimm + ");";
    case Op::LUI: return "recomp::lui(ctx, " + num(rt) + ", " + uimm + ");";
    case Op::ADDI: return "recomp::addi(runtime, ctx, " + num(rt) + ", " + num(rs) + ", " + imm + ");";
    case Op::DADDI: return "recomp::daddi(runtime, ctx, " + num(rt) + ", " + num(rs) + ", " + imm + ");";
    case Op::ADD: return trap("add", rd, rs, rt);
    case Op::SUB: return trap("sub", rd, rs, rt);
    case Op::DADD: return trap("dadd", rd, rs, rt);
    case Op::DSUB: return trap("dsub", rd, rs, rt);
    case Op::TGE: return trapIf(rsS + " >= " + rtS);
    case Op::TGEU: return trapIf(rsU + " >= " + rtU);
    case Op::TLT: return trapIf(rsS + " < " + rtS);
    case Op::TLTU: return trapIf(rsU + " < " + rtU);
    case Op::TEQ: return trapIf(rsU + " == " + rtU);
    case Op::TNE: return trapIf(rsU + " != " + rtU);
    case Op::TGEI: return trapIf(rsS + " >= int64_t{" + imm + "}");
    // The immediate is sign-extended first and only then taken as unsigned. An immediate of -1
    // becomes 0xFFFFFFFFFFFFFFFF, so TGEIU with it holds just for a register with all 64 bits set.
    case Op::TGEIU: return trapIf(rsU + " >= uint64_t(int64_t{" + imm + "})");
    case Op::TLTI: return trapIf(rsS + " < int64_t{" + imm + "}");
    case Op::TLTIU: return trapIf(rsU + " < uint64_t(int64_t{" + imm + "})");
    case Op::TEQI: return trapIf(rsS + " == int64_t{" + imm + "}");
    case Op::TNEI: return trapIf(rsS + " != int64_t{" + imm + "}");
    case Op::LB: return mem("lb");
    case Op::LBU: return mem("lbu");
    case Op::LH: return mem("lh");
    case Op::LHU: return mem("lhu");
    case Op::LW: return mem("lw");
    case Op::LWU: return mem("lwu");
    case Op::LD: return mem("ld");
    case Op::LQ: return mem("lq");
    case Op::LWL: return mem("lwl");
    case Op::LWR: return mem("lwr");
    case Op::LDL: return mem("ldl");
    case Op::LDR: return mem("ldr");
    case Op::SB: return mem("sb");
    case Op::SH: return mem("sh");
    case Op::SW: return mem("sw");
    case Op::SD: return mem("sd");
    case Op::SQ: return mem("sq");
    case Op::SWL: return mem("swl");
    case Op::SWR: return mem("swr");
    case Op::SDL: return mem("sdl");
    case Op::SDR: return mem("sdr");
    case Op::LWC1: return mem("lwc1");
    case Op::SWC1: return mem("swc1");
    case Op::LQC2: return mem("lqc2");
    case Op::SQC2: return mem("sqc2");
    case Op::SYSCALL:
        // pc must already name the next instruction when the handler runs, so that execution
        // resumes behind the SYSCALL. body() leaves its usual pc store out for this op, and the
        // cycles are committed before the handler is entered.
        return "ctx->pc = " + hex(in.address + 4) + "; recomp::commitCycles(runtime, ctx); guestSyscall(runtime, rdram, ctx, 0);";
    case Op::BREAK: return "guestBreak(runtime, rdram, ctx);";
    // No code at all: translated() returns the empty text without wrapping it in stores and loads,
    // and body() writes at most an empty statement for a label to stand on.
    case Op::SYNC: case Op::SYNC_P: case Op::CACHE: case Op::PREF: return std::string();
    case Op::MFSA: return r1("mfsa", rd);
    case Op::MTSA: return r1("mtsa", rs);
    case Op::MFC0: return r2("mfc0", rt, rd);
    case Op::MTC0: return r2("mtc0", rt, rd);
    // The register is selected by the low three bits of the instruction word, not by rd: low bits
    // 010 select number 2.
    case Op::MFBPC: return r2("mfbpc", rt, static_cast<int>(in.word & 7));
    case Op::MTBPC: return r2("mtbpc", rt, static_cast<int>(in.word & 7));
    // Bit 0 is dropped and the five bits above it are the register number, so a word ending in
    // 000011 gives 1. The three forms below take theirs from the same bits.
    case Op::MFPS: return r2("mfps", rt, static_cast<int>((in.word >> 1) & 31));
    case Op::MTPS: return r2("mtps", rt, static_cast<int>((in.word >> 1) & 31));
    case Op::MFPC: return r2("mfpc", rt, static_cast<int>((in.word >> 1) & 31));
    case Op::MTPC: return r2("mtpc", rt, static_cast<int>((in.word >> 1) & 31));
    case Op::EI: return "recomp::ei(ctx);";
    case Op::DI: return "recomp::di(ctx);";
    case Op::TLBR: return "guestTlbRead(runtime, rdram, ctx);";
    case Op::TLBWI: return "guestTlbWrite(runtime, rdram, ctx);";
    case Op::TLBWR: return "guestTlbWriteRandom(runtime, rdram, ctx);";
    case Op::TLBP: return "guestTlbProbe(runtime, rdram, ctx);";
    // The text names runtime, so translated() puts the stores of the locals in front of it. They
    // have to be in the context before eret and the hook run, because the text then ends with the
    // function's return statement.
    case Op::ERET: return "recomp::eret(ctx); recomp::commitCycles(runtime, ctx); guestEretHook(runtime, ctx); " + returnStatement();
    default:
        // Coprocessor loads and stores have their own cases above, so what arrives here is
        // arithmetic, moves and MMI forms. emitFloat gets the program and the function because it
        // must look ahead to decide whether the MAC flag word is stored.
        if (isFloatTranslatable(in)) return emitFloat(program_, f_, in);
        return "/* unreachable: " + in.mnemonic + " */";
    }
}

// The integer and trap forms that work on the locals directly, and the loads and stores (see
// nativeAccess). False for the others, which their recomp helper performs on the context.
bool FunctionEmitter::native(const Instruction& in, std::string& out) {
    const int rs = in.rs, rt = in.rt, rd = in.rd, sa = in.sa;
    // The locals are uint64_t, so a signed comparison needs the cast: 0xFFFFFFFFFFFFFFFF has to
    // count as -1 and not as the largest value.
    auto sgn = [&](int r) { return "int64_t(" + read(r) + ")"; };
    // The value helpers of the forms (recomp/integer_ops.h), which the context helpers share.
    auto v = [](const char* fn, const std::string& a, const std::string& b) {
        return std::string("recomp::") + fn + "(" + a + ", " + b + ")";
    };
    const std::string simm = std::to_string(in.simm);
    const std::string imm64 = "recomp::sextImm(" + simm + ")";
    const std::string uimm = std::to_string(in.uimm) + "u";
    const std::string sh = num(sa);
    // Trapping arithmetic: the destination is kept and exception 12 is raised on overflow.
    // The destination keeps its value when the trap is taken: it is read as well as written.
    auto trapping = [&](const char* fn, int dest, const std::string& b) {
        // The destination goes to the helper by name and not through write(), so the bookkeeping
        // is done by hand. Without the entry in written_, run() could declare the register as a
        // const reference, which the helper could not assign.
        if (dest != 0) {
            cached_.insert(dest);
            written_.insert(dest);
            if (reads_ != nullptr) reads_->insert(dest);
            if (writes_ != nullptr) writes_->insert(dest);
        }
        // Register 0 cannot take a result, but the overflow test must still run and may still
        // raise. A throwaway variable therefore receives the sum; with rd 2 the helper would get
        // r2 instead.
        const std::string target = dest == 0 ? std::string("discard") : "r" + num(dest);
        const std::string s = dest == 0 ? "uint64_t discard; " : "";
        return s + "if (recomp::" + fn + "(" + read(rs) + ", " + b + ", " + target +
               ")) [[unlikely]] raiseGuestException(runtime, ctx, exc_code::kOverflow);";
    };
    auto hilo = [&](const char* fn, const char* hi, const char* lo) {
        return std::string("recomp::") + fn + "(" + read(rs) + ", " + read(rt) + ", ctx->" + hi + ", ctx->" + lo + ")";
    };
    auto trapIf = [&](const std::string& cond) { return "recomp::trapIf(runtime, rdram, ctx, " + cond + ");"; };
    switch (in.op) {
    case Op::SLL: out = write(rd, v("sllV", read(rt), sh)); return true;
    case Op::SRL: out = write(rd, v("srlV", read(rt), sh)); return true;
    case Op::SRA: out = write(rd, v("sraV", read(rt), sh)); return true;
    case Op::SLLV: out = write(rd, v("sllvV", read(rt), read(rs))); return true;
    case Op::SRLV: out = write(rd, v("srlvV", read(rt), read(rs))); return true;
    case Op::SRAV: out = write(rd, v("sravV", read(rt), read(rs))); return true;
    case Op::ADDU: out = write(rd, v("adduV", read(rs), read(rt))); return true;
    case Op::SUBU: out = write(rd, v("subuV", read(rs), read(rt))); return true;
    case Op::ADDIU: out = write(rt, v("addiuV", read(rs), simm)); return true;
    case Op::LUI: out = write(rt, "recomp::luiV(" + uimm + ")"); return true;
    case Op::DADDU: out = write(rd, v("dadduV", read(rs), read(rt))); return true;
    case Op::DSUBU: out = write(rd, v("dsubuV", read(rs), read(rt))); return true;
    case Op::DADDIU: out = write(rt, v("daddiuV", read(rs), simm)); return true;
    case Op::AND: out = write(rd, v("andV", read(rs), read(rt))); return true;
    case Op::OR: out = write(rd, v("orV", read(rs), read(rt))); return true;
    case Op::XOR: out = write(rd, v("xorV", read(rs), read(rt))); return true;
    case Op::NOR: out = write(rd, v("norV", read(rs), read(rt))); return true;
    // The unsigned literal widens with zeros, so the register form's helper serves here too: ANDI
    // with 65535u keeps the low 16 bits and clears the 48 above them.
    case Op::ANDI: out = write(rt, v("andV", read(rs), uimm)); return true;
    case Op::ORI: out = write(rt, v("orV", read(rs), uimm)); return true;
    case Op::XORI: out = write(rt, v("xorV", read(rs), uimm)); return true;
    case Op::DSLL: out = write(rd, v("dsllV", read(rt), sh)); return true;
    case Op::DSRL: out = write(rd, v("dsrlV", read(rt), sh)); return true;
    case Op::DSRA: out = write(rd, v("dsraV", read(rt), sh)); return true;
    // The encoded amount covers 0 to 31 and the form means 32 more, so sa 3 is emitted as a shift
    // by 35. This lets the ordinary 64-bit shift helper cover amounts from 0 to 63.
    case Op::DSLL32: out = write(rd, v("dsllV", read(rt), num(sa + 32))); return true;
    case Op::DSRL32: out = write(rd, v("dsrlV", read(rt), num(sa + 32))); return true;
    case Op::DSRA32: out = write(rd, v("dsraV", read(rt), num(sa + 32))); return true;
    case Op::DSLLV: out = write(rd, v("dsllvV", read(rt), read(rs))); return true;
    case Op::DSRLV: out = write(rd, v("dsrlvV", read(rt), read(rs))); return true;
    case Op::DSRAV: out = write(rd, v("dsravV", read(rt), read(rs))); return true;
    case Op::SLT: out = write(rd, v("sltV", read(rs), read(rt))); return true;
    case Op::SLTU: out = write(rd, v("sltuV", read(rs), read(rt))); return true;
    case Op::SLTI: out = write(rt, v("sltiV", read(rs), simm)); return true;
    case Op::SLTIU: out = write(rt, v("sltiuV", read(rs), simm)); return true;
    // The multiply/divide unit: operands from the locals, HI and LO in the context.
    case Op::MULT: out = rd == 0 ? "(void)" + hilo("multV", "hi", "lo") + ";" : write(rd, hilo("multV", "hi", "lo")); return true;
    // With rd 0 the call must stay, since it still sets HI and LO; only its value is cast away.
    // With another rd the same call also supplies that register's value.
    case Op::MULTU: out = rd == 0 ? "(void)" + hilo("multuV", "hi", "lo") + ";" : write(rd, hilo("multuV", "hi", "lo")); return true;
    // Just the low 32 bits of each operand take part, hence the casts. The results go to LO and HI
    // alone, so no general register is written.
    case Op::DIV: out = "recomp::divSigned(uint32_t(" + read(rs) + "), uint32_t(" + read(rt) + "), ctx->hi, ctx->lo);"; return true;
    case Op::DIVU: out = "recomp::divUnsigned(uint32_t(" + read(rs) + "), uint32_t(" + read(rt) + "), ctx->hi, ctx->lo);"; return true;
    // The text reaches into ctx although reach_ stays at Locals. plainStep() therefore also
    // searches the text for ctx, and so keeps such an instruction out of the early-exit path.
    case Op::MFHI: out = write(rd, "ctx->hi"); return true;
    case Op::MFLO: out = write(rd, "ctx->lo"); return true;
    case Op::MTHI: out = "ctx->hi = " + read(rs) + ";"; return true;
    case Op::MTLO: out = "ctx->lo = " + read(rs) + ";"; return true;
    case Op::ADD: out = trapping("addOverflows32", rd, read(rt)); return true;
    case Op::SUB: out = trapping("subOverflows32", rd, read(rt)); return true;
    case Op::DADD: out = trapping("addOverflows64", rd, read(rt)); return true;
    case Op::DSUB: out = trapping("subOverflows64", rd, read(rt)); return true;
    // The destination is rt here, and the immediate is widened to 64 bits so that it can stand
    // where the register forms pass read(rt).
    case Op::ADDI: out = trapping("addOverflows32", rt, imm64); return true;
    case Op::DADDI: out = trapping("addOverflows64", rt, imm64); return true;
    case Op::TGE: out = trapIf(sgn(rs) + " >= " + sgn(rt)); return true;
    case Op::TGEU: out = trapIf(read(rs) + " >= " + read(rt)); return true;
    case Op::TLT: out = trapIf(sgn(rs) + " < " + sgn(rt)); return true;
    case Op::TLTU: out = trapIf(read(rs) + " < " + read(rt)); return true;
    case Op::TEQ: out = trapIf(read(rs) + " == " + read(rt)); return true;
    case Op::TNE: out = trapIf(read(rs) + " != " + read(rt)); return true;
    case Op::TGEI: out = trapIf(sgn(rs) + " >= int64_t{" + std::to_string(in.simm) + "}"); return true;
    case Op::TGEIU: out = trapIf(read(rs) + " >= " + imm64); return true;
    case Op::TLTI: out = trapIf(sgn(rs) + " < int64_t{" + std::to_string(in.simm) + "}"); return true;
    case Op::TLTIU: out = trapIf(read(rs) + " < " + imm64); return true;
    case Op::TEQI: out = trapIf(sgn(rs) + " == int64_t{" + std::to_string(in.simm) + "}"); return true;
    case Op::TNEI: out = trapIf(sgn(rs) + " != int64_t{" + std::to_string(in.simm) + "}"); return true;
    // The answer of nativeAccess becomes this method's own. When it is false, translated() falls
    // back to plain().
    default: return nativeAccess(in, out);
    }
}

// The plain translation of an instruction that is not a transfer. A form its helper performs on
// the context gets the registers it names stored before and loaded after; one that calls the
// runtime gets every local stored and loaded, and a helper-made load or store the budget.
std::string FunctionEmitter::translated(const Instruction& in) {
    std::string out;
    // Set afresh for each instruction, because plainStep() reads it after generating the code and
    // refuses a step that went beyond the locals.
    reach_ = Reach::Locals;
    if (in.isNop()) return out;
    if (native(in, out)) return out;
    out = plain(in);
    if (out.empty()) return out;
    const bool movesGpr = in.op == Op::MFC1 || in.op == Op::MTC1 || in.op == Op::CFC1 || in.op == Op::CTC1 ||
                          in.op == Op::QMFC2 || in.op == Op::QMTC2 || in.op == Op::CFC2 || in.op == Op::CTC2;
    const bool memory = in.opClass == OpClass::Memory;
    // The generated text itself is searched, so a new form in plain() that mentions the runtime is
    // covered without a list to maintain. The runtime may read or change any register, hence the
    // full store before and the full load after.
    if (!memory && out.find("runtime") != std::string::npos) {
        reach_ = Reach::Runtime;
        return storeLocals() + " " + out + " " + loadLocals();
    }
    // In these forms the register fields number coprocessor registers, so matching them against
    // the general-register locals would be meaningless. The moves listed above are the exception:
    // they do name a general register.
    if ((in.opClass == OpClass::Fpu || in.opClass == OpClass::Vu0) && !movesGpr) return out;
    reach_ = Reach::Helper;
    std::string before, after;
    // The set removes duplicates, so rs 4, rt 4, rd 2 gives one pass each for 2 and 4. All three
    // fields are taken whether or not the form uses them as registers; an extra one costs a
    // redundant copy but changes no value.
    for (int r : std::set<int>{in.rs, in.rt, in.rd}) {
        if (!cached_.count(r)) continue;
        if (written_.count(r)) {
            // Only a local that may be newer than the context is stored: dirtyNow_ 0x14 means r2
            // and r4. The destination counts too, because a helper may leave it alone. MOVZ with a
            // nonzero rt keeps rd, and the load afterwards would bring back a stale value if r2
            // had not been stored first.
            if ((dirtyNow_ >> r) & 1) before += "ctx->gpr[" + num(r) + "].d[0] = r" + num(r) + "; ";
            if (reads_ != nullptr) reads_->insert(r);
        }
        if (writes_ != nullptr) writes_->insert(r);
        // A read-only register is a const reference into ctx->gpr, so it needs no reload and could
        // not be assigned one.
        if (!readOnly_.count(r)) after += " r" + num(r) + " = ctx->gpr[" + num(r) + "].d[0];";
    }
    if (memory) {
        // The running budget lives in a local, so the helper is lent the current value through the
        // context. Taking it back afterwards keeps whatever the helper did to it.
        before += "ctx->cycleBudget = budget; ";
        after += " budget = ctx->cycleBudget;";
    }
    // For MOVZ with rd 2, rs 4, rt 5, all cached and written, and dirtyNow_ 0x14, the result is
    // stores of r2 and r4, the call movz(ctx, 2, 4, 5), then loads of r2, r4 and r5.
    return before + out + after;
}

}  // namespace translator::detail
