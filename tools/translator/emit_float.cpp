#include "tools/translator/emit_float.h"

#include <cstdio>
#include <cstring>

namespace translator {
namespace {

// COP2 control registers that CFC2 and CTC2 reach in macro-mode code.
constexpr int kVuStatus = 16, kVuMac = 17, kVuClip = 18, kVuQ = 22, kVuCmsar1 = 31;
// FCR31, the FPU control word that CTC1 writes.
constexpr int kFcr31 = 31;
// How far after a vector arithmetic instruction a CFC2 of the MAC word is looked for.
constexpr uint32_t kMacWindow = 32;

std::string num(int v) { return std::to_string(v); }
std::string hexU(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08xu", v);
    return buf;
}

// The fields of a COP2 macro operation word.
struct VuFields {
    uint32_t dest;   // bits 21-24: x = 8, y = 4, z = 2, w = 1
    int ft, fs, fd;  // bits 16-20, 11-15 and 6-10
    int bc;          // bits 0-1: the broadcast lane of ft, x = 0 to w = 3
    int fsf, ftf;    // bits 21-22 and 23-24: the lanes that VDIV, VSQRT and VRSQRT read
};
VuFields vuFields(const Instruction& in) {
    const uint32_t w = in.word;
    return VuFields{(w >> 21) & 15u, in.rt, in.rd, in.sa, static_cast<int>(w & 3u),
                    static_cast<int>((w >> 21) & 3u), static_cast<int>((w >> 23) & 3u)};
}

// The mnemonic without its destination suffix: "vmaddx.xyz" -> "vmaddx".
std::string vuBase(const Instruction& in) {
    const auto dot = in.mnemonic.find('.');
    return dot == std::string::npos ? in.mnemonic : in.mnemonic.substr(0, dot);
}

// The families that take a second operand T: plain (ft), broadcast (one lane of ft) or Q.
enum class VuShape { ToFd, ToAcc };
struct VuFamily {
    const char* name;  // the plain form's mnemonic and the helper's name in namespace vu0
    VuShape shape;
    bool arithmetic;   // goes through the vector fast path and has a MAC word
};
constexpr VuFamily kFamilies[] = {
    {"vadd", VuShape::ToFd, true},    {"vsub", VuShape::ToFd, true},    {"vmul", VuShape::ToFd, true},
    {"vmadd", VuShape::ToFd, true},   {"vmsub", VuShape::ToFd, true},   {"vadda", VuShape::ToAcc, true},
    {"vsuba", VuShape::ToAcc, true},  {"vmula", VuShape::ToAcc, true},  {"vmadda", VuShape::ToAcc, true},
    {"vmsuba", VuShape::ToAcc, true}, {"vmax", VuShape::ToFd, false},   {"vmini", VuShape::ToFd, false},
};

const VuFamily* family(const std::string& name) {
    for (const VuFamily& f : kFamilies)
        if (name == f.name) return &f;
    return nullptr;
}

// A two-operand VU0 form: its family and how T is formed ('\0' plain, 'x'..'w' broadcast, 'q').
struct VuForm {
    const VuFamily* fam = nullptr;
    char operand = 0;
};
VuForm vuForm(const std::string& base) {
    if (const VuFamily* f = family(base)) return {f, 0};
    if (base.size() < 2) return {};
    const char last = base.back();
    if (std::strchr("xyzwqi", last) == nullptr) return {};
    const VuFamily* f = family(base.substr(0, base.size() - 1));
    if (f == nullptr || (last == 'q' && !f->arithmetic)) return {};
    return {f, last};
}

// The VU0 forms without a second operand T, each with a helper of its own.
constexpr const char* kVuOthers[] = {
    "vopmula", "vopmsub", "vclipw", "vdiv",   "vsqrt",  "vrsqrt", "vwaitq",  "vnop",   "vftoi0",  "vftoi4",
    "vftoi12", "vftoi15", "vitof0", "vitof4", "vitof12", "vitof15", "vmove", "vmr32",  "vabs",    "vcallms",
    "vcallmsr", "viadd",  "visub",  "viand",  "vior",   "viaddi", "vmtir",   "vmfir",  "vlqi",    "vlqd",
    "vsqi",    "vsqd",    "vilwr",  "viswr",  "vrnext", "vrget",  "vrinit",  "vrxor"};
bool isVuOther(const std::string& base) {
    for (const char* n : kVuOthers)
        if (base == n) return true;
    return false;
}
// The forms that reach VU0 data memory or start a microprogram: they call the runtime.
bool vuCallsOut(const std::string& base) {
    return base == "vcallms" || base == "vcallmsr" || base == "vlqi" || base == "vlqd" || base == "vsqi" ||
           base == "vsqd" || base == "vilwr" || base == "viswr";
}

// MMI operand shapes other than "rd, rs, rt", by the decoder's names.
constexpr const char* kMmiRdRt[] = {"pabsw", "pabsh", "pext5", "ppac5", "pexeh", "prevh", "pexew",
                                    "prot3w", "pexch", "pcpyh", "pexcw"};
constexpr const char* kMmiRsRt[] = {"pdivw", "pdivuw", "pdivbw"};
constexpr const char* kMmiRd[] = {"pmfhi", "pmflo"};
constexpr const char* kMmiRs[] = {"pmthi", "pmtlo"};
// Lane forms that pass rs through unchanged when rt is r0: a whole-register move.
constexpr const char* kMmiPassThrough[] = {"por",    "pxor",   "paddw",  "paddh",  "paddb",  "psubw",  "psubh",
                                           "psubb",  "paddsw", "paddsh", "paddsb", "psubsw", "psubsh", "psubsb",
                                           "padduw", "padduh", "paddub", "psubuw", "psubuh", "psubub"};
template <size_t N>
bool listed(const char* const (&list)[N], const std::string& name) {
    for (const char* n : list)
        if (name == n) return true;
    return false;
}
bool isMmiMove(const Instruction& in) {
    return in.op == Op::MMI_OP && in.rt == 0 && listed(kMmiPassThrough, in.mnemonic);
}

// A C++ name for a decoder mnemonic: "pmfhl.lw" -> "pmfhl_lw".
std::string helperName(std::string name) {
    for (char& c : name)
        if (c == '.') c = '_';
    return name;
}

bool isFpuArithmetic(Op op) {
    switch (op) {
    case Op::ADD_S: case Op::SUB_S: case Op::MUL_S: case Op::DIV_S: case Op::SQRT_S:
    case Op::ADDA_S: case Op::SUBA_S: case Op::MULA_S: case Op::MADD_S: case Op::MSUB_S:
    case Op::RSQRT_S: case Op::MADDA_S: case Op::MSUBA_S:
        return true;
    default:
        return false;
    }
}

// Every FPU-class form has a helper; BC1x are branches and LWC1/SWC1 memory forms.
bool fpuTranslatable(const Instruction& in) { return in.opClass == OpClass::Fpu; }

bool vuTranslatable(const Instruction& in) {
    switch (in.op) {
    case Op::QMFC2: case Op::QMTC2: case Op::CFC2: case Op::CTC2:
        return true;
    case Op::VU0_OP: {
        const std::string base = vuBase(in);
        return vuForm(base).fam != nullptr || isVuOther(base);
    }
    default:
        return false;
    }
}

// Every MMI-class form the decoder names has a helper.
bool mmiTranslatable(const Instruction& in) { return in.opClass == OpClass::Mmi; }

std::string fpuCode(const Instruction& in) {
    const int ft = in.rt, fs = in.rd, fd = in.sa;
    auto three = [&](const char* fn) {
        return std::string("fpu::") + fn + "(ctx, " + num(fd) + ", " + num(fs) + ", " + num(ft) + ");";
    };
    auto two = [&](const char* fn, int a, int b) {
        return std::string("fpu::") + fn + "(ctx, " + num(a) + ", " + num(b) + ");";
    };
    switch (in.op) {
    case Op::ADD_S: return three("addS");
    case Op::SUB_S: return three("subS");
    case Op::MUL_S: return three("mulS");
    case Op::DIV_S: return three("divS");
    case Op::MADD_S: return three("maddS");
    case Op::MSUB_S: return three("msubS");
    case Op::MAX_S: return three("maxS");
    case Op::MIN_S: return three("minS");
    case Op::SQRT_S: return two("sqrtS", fd, ft);
    case Op::RSQRT_S: return three("rsqrtS");
    case Op::ABS_S: return two("absS", fd, fs);
    case Op::MADDA_S: return two("maddaS", fs, ft);
    case Op::MSUBA_S: return two("msubaS", fs, ft);
    case Op::C_F_S: return "fpu::cFS(ctx);";
    case Op::CFC1: return two("cfc1", in.rt, fs);
    case Op::ADDA_S: return two("addaS", fs, ft);
    case Op::SUBA_S: return two("subaS", fs, ft);
    case Op::MULA_S: return two("mulaS", fs, ft);
    case Op::MOV_S: return two("movS", fd, fs);
    case Op::NEG_S: return two("negS", fd, fs);
    case Op::CVT_W_S: return two("cvtWS", fd, fs);
    case Op::CVT_S_W: return two("cvtSW", fd, fs);
    case Op::C_EQ_S: return two("cEqS", fs, ft);
    case Op::C_LT_S: return two("cLtS", fs, ft);
    case Op::C_LE_S: return two("cLeS", fs, ft);
    case Op::MFC1: return two("mfc1", in.rt, fs);
    case Op::MTC1: return two("mtc1", in.rt, fs);
    case Op::CTC1:
        return fs == kFcr31 ? "fpu::ctc1Fcr31(ctx, " + num(in.rt) + ");" : "fpu::ctc1(ctx, " + num(in.rt) + ", " + num(fs) + ");";
    default: return std::string();
    }
}

std::string vuControlCode(const Instruction& in) {
    const std::string rt = num(in.rt);
    switch (in.op) {
    case Op::QMFC2: return "vu0::qmfc2(ctx, " + rt + ", " + num(in.rd) + ");";
    case Op::QMTC2: return "vu0::qmtc2(ctx, " + rt + ", " + num(in.rd) + ");";
    case Op::CFC2:
        switch (in.rd) {
        case kVuStatus: return "vu0::cfc2Status(ctx, " + rt + ");";
        case kVuMac: return "vu0::cfc2Mac(ctx, " + rt + ");";
        case kVuClip: return "vu0::cfc2Clip(ctx, " + rt + ");";
        case kVuQ: return "vu0::cfc2Q(ctx, " + rt + ");";
        default: return "vu0::cfc2(ctx, " + rt + ", " + num(in.rd) + ");";
        }
    case Op::CTC2:
        switch (in.rd) {
        case kVuStatus: return "vu0::ctc2Status(ctx, " + rt + ");";
        case kVuQ: return "vu0::ctc2Q(ctx, " + rt + ");";
        case kVuCmsar1:
            // A write of CMSAR1 starts VU1 at that doubleword.
            return "vu0::ctc2(ctx, " + rt + ", " + num(in.rd) +
                   "); guestVu1CallMicroprogram(runtime, rdram, ctx, ctx->vu1Cmsar1 * 8u);";
        default: return "vu0::ctc2(ctx, " + rt + ", " + num(in.rd) + ");";
        }
    default:
        return std::string();
    }
}

std::string vuOpCode(const Instruction& in, bool storeMac) {
    const VuFields f = vuFields(in);
    const std::string base = vuBase(in);
    const std::string dest = num(static_cast<int>(f.dest));
    // An arithmetic helper returns its whole result; the MAC word is formed from it when read.
    auto arith = [&](const std::string& call) { return storeMac ? "vu0::setMac(ctx, " + call + ");" : call + ";"; };
    if (const VuForm form = vuForm(base); form.fam != nullptr) {
        std::string t;
        switch (form.operand) {
        case 0: t = "ctx->vf[" + num(f.ft) + "]"; break;
        case 'q': t = "vu0::broadcastQ(ctx)"; break;
        case 'i': t = "vu0::broadcastI(ctx)"; break;
        default: t = "vu0::bc(ctx->vf[" + num(f.ft) + "], " + num(f.bc) + ")"; break;
        }
        const std::string target = form.fam->shape == VuShape::ToFd ? num(f.fd) + ", " : std::string();
        const std::string call =
            std::string("vu0::") + form.fam->name + "(ctx, " + dest + ", " + target + num(f.fs) + ", " + t + ")";
        return form.fam->arithmetic ? arith(call) : call + ";";
    }
    if (base == "vopmula") return arith("vu0::vopmula(ctx, " + dest + ", " + num(f.fs) + ", " + num(f.ft) + ")");
    if (base == "vopmsub")
        return arith("vu0::vopmsub(ctx, " + dest + ", " + num(f.fd) + ", " + num(f.fs) + ", " + num(f.ft) + ")");
    if (base == "vclipw") return "vu0::vclip(ctx, " + num(f.fs) + ", " + num(f.ft) + ");";
    if (base == "vdiv" || base == "vrsqrt")
        return "vu0::" + base + "(ctx, " + num(f.fs) + ", " + num(f.fsf) + ", " + num(f.ft) + ", " + num(f.ftf) + ");";
    if (base == "vsqrt") return "vu0::vsqrt(ctx, " + num(f.ft) + ", " + num(f.ftf) + ");";
    // The conversions and lane moves of the upper table write ft from fs.
    if (base == "vftoi0" || base == "vftoi4" || base == "vftoi12" || base == "vftoi15" || base == "vitof0" ||
        base == "vitof4" || base == "vitof12" || base == "vitof15" || base == "vmove" || base == "vmr32" ||
        base == "vabs")
        return "vu0::" + base + "(ctx, " + dest + ", " + num(f.ft) + ", " + num(f.fs) + ");";
    if (base == "vcallms") {
        // The 15-bit immediate counts doublewords of VU0 micro memory.
        const uint32_t start = ((in.word >> 6) & 0x7FFFu) * 8u;
        return "guestVu0CallMicroprogram(runtime, rdram, ctx, " + hexU(start) + ");";
    }
    if (base == "vcallmsr") return "guestVu0CallMicroprogram(runtime, rdram, ctx, vu0::cmsar0Start(ctx));";
    // Integer forms: id is the fd field, is the fs field, it the ft field.
    if (base == "viadd" || base == "visub" || base == "viand" || base == "vior")
        return "vu0::" + base + "(ctx, " + num(f.fd) + ", " + num(f.fs) + ", " + num(f.ft) + ");";
    if (base == "viaddi") {
        const int imm5 = static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(f.fd) << 27) >> 27);
        return "vu0::viaddi(ctx, " + num(f.ft) + ", " + num(f.fs) + ", " + num(imm5) + ");";
    }
    if (base == "vmtir") return "vu0::vmtir(ctx, " + num(f.ft) + ", " + num(f.fs) + ", " + num(f.fsf) + ");";
    if (base == "vmfir") return "vu0::vmfir(ctx, " + dest + ", " + num(f.ft) + ", " + num(f.fs) + ");";
    // Memory forms: the first register is ft (loads, VILWR/VISWR) or fs (stores), the address
    // register the other one.
    if (base == "vlqi" || base == "vlqd" || base == "vilwr" || base == "viswr")
        return "vu0::" + base + "(runtime, rdram, ctx, " + dest + ", " + num(f.ft) + ", " + num(f.fs) + ");";
    if (base == "vsqi" || base == "vsqd")
        return "vu0::" + base + "(runtime, rdram, ctx, " + dest + ", " + num(f.fs) + ", " + num(f.ft) + ");";
    if (base == "vrnext" || base == "vrget") return "vu0::" + base + "(ctx, " + dest + ", " + num(f.ft) + ");";
    if (base == "vrinit" || base == "vrxor") return "vu0::" + base + "(ctx, " + num(f.fs) + ", " + num(f.fsf) + ");";
    return std::string();  // VNOP, VWAITQ: Q is ready as soon as it is written
}

std::string mmiCode(const Instruction& in) {
    const std::string rd = num(in.rd), rs = num(in.rs), rt = num(in.rt), sa = num(in.sa);
    switch (in.op) {
    case Op::MTSAB: return "mmi::mtsab(ctx, " + rs + ", " + std::to_string(in.uimm) + "u);";
    case Op::MTSAH: return "mmi::mtsah(ctx, " + rs + ", " + std::to_string(in.uimm) + "u);";
    case Op::PSLLH: case Op::PSRLH: case Op::PSRAH: case Op::PSLLW: case Op::PSRLW: case Op::PSRAW:
        return "mmi::" + in.mnemonic + "(ctx, " + rd + ", " + rt + ", " + sa + ");";
    case Op::PLZCW: return "mmi::plzcw(ctx, " + rd + ", " + rs + ");";
    case Op::PMFHL: return "mmi::" + helperName(in.mnemonic) + "(ctx, " + rd + ");";
    case Op::PMTHL: return "mmi::" + helperName(in.mnemonic) + "(ctx, " + rs + ");";
    default: break;
    }
    if (isMmiMove(in)) return "mmi::move128(ctx, " + rd + ", " + rs + ");";
    const std::string& m = in.mnemonic;
    if (listed(kMmiRdRt, m)) return "mmi::" + m + "(ctx, " + rd + ", " + rt + ");";
    if (listed(kMmiRsRt, m)) return "mmi::" + m + "(ctx, " + rs + ", " + rt + ");";
    if (listed(kMmiRd, m)) return "mmi::" + m + "(ctx, " + rd + ");";
    if (listed(kMmiRs, m)) return "mmi::" + m + "(ctx, " + rs + ");";
    return "mmi::" + m + "(ctx, " + rd + ", " + rs + ", " + rt + ");";
}

}  // namespace

bool isFloatTranslatable(const Instruction& in) {
    switch (in.opClass) {
    case OpClass::Fpu: return fpuTranslatable(in);
    case OpClass::Vu0: return vuTranslatable(in);
    case OpClass::Mmi: return mmiTranslatable(in);
    default: return false;
    }
}

bool isVectorArithmetic(const Instruction& in) {
    if (in.op != Op::VU0_OP) return false;
    const std::string base = vuBase(in);
    const VuForm form = vuForm(base);
    return (form.fam != nullptr && form.fam->arithmetic) || base == "vopmula" || base == "vopmsub";
}

bool floatNeedsPc(const Instruction& in) {
    if (!isFloatTranslatable(in)) return false;
    return isFpuArithmetic(in.op) || isVectorArithmetic(in) || (in.op == Op::VU0_OP && vuCallsOut(vuBase(in))) ||
           (in.op == Op::CTC2 && in.rd == kVuCmsar1);
}

namespace {

bool readsMac(const Instruction& in) { return in.op == Op::CFC2 && in.rd == kVuMac; }

// Whether straight-line code from `from` reads the MAC word before another vector arithmetic
// instruction, a transfer or the end of the window; a transfer's own slot still counts.
bool macReadFrom(const Program& program, const Function& f, uint32_t from) {
    for (uint32_t a = from, n = 0; a < f.end && n < kMacWindow; a += 4, ++n) {
        const Instruction* in = program.at(a);
        if (in == nullptr) return false;
        if (readsMac(*in)) return true;
        if (isVectorArithmetic(*in) || in->op == Op::ERET) return false;
        if (in->hasDelaySlot()) {
            const Instruction* slot = program.at(a + 4);
            return slot != nullptr && a + 4 < f.end && readsMac(*slot);
        }
    }
    return false;
}

}  // namespace

bool macFlagsRead(const Program& program, const Function& f, uint32_t pc) {
    // In the delay slot of a branch the run goes on at the branch target or after the slot.
    if (pc > f.start) {
        const Instruction* prev = program.at(pc - 4);
        if (prev != nullptr && prev->hasDelaySlot()) {
            const bool toTarget = prev->opClass == OpClass::Branch || prev->op == Op::J;
            const uint32_t target = prev->opClass == OpClass::Branch ? prev->branchTarget() : prev->jumpTarget();
            if (toTarget && f.contains(target) && macReadFrom(program, f, target)) return true;
            return prev->opClass == OpClass::Branch && macReadFrom(program, f, pc + 4);
        }
    }
    return macReadFrom(program, f, pc + 4);
}

std::string emitFloatInstruction(const Instruction& in, bool storeMac) {
    switch (in.opClass) {
    case OpClass::Fpu: return fpuCode(in);
    case OpClass::Vu0: return in.op == Op::VU0_OP ? vuOpCode(in, storeMac) : vuControlCode(in);
    case OpClass::Mmi: return mmiCode(in);
    default: return std::string();
    }
}

std::string emitFloat(const Program& program, const Function& f, const Instruction& in) {
    return emitFloatInstruction(in, isVectorArithmetic(in) && macFlagsRead(program, f, in.address));
}

}  // namespace translator
