// The game patches' hooks in a function's code: what a patched instruction becomes.
#include "tools/translator/function_emitter.h"

namespace translator::detail {

// The game's refresh-choice byte (1 for 60 Hz, 2 for 50 Hz) in main RAM.
constexpr uint32_t kRefreshChoiceByte = 0x551402;

// The code of an instruction that is not a transfer, with the game's patch when one stands at
// its address.
std::string FunctionEmitter::code(const Instruction& in) {
    std::string out = translated(in);
    if (auto p = f_.patches.find(in.address); p != f_.patches.end()) [[unlikely]]
        out = patched(in, p->second, out);
    return out;
}

// What a patched instruction becomes. The patch's own calls (the option getters) read no guest
// register and leave the context alone, so the locals stay as they are; pc names the site while
// they run. Arithmetic added here is plain IEEE single precision on the host.
std::string FunctionEmitter::patched(const Instruction& in, PatchKind kind, const std::string& original) {
    const std::string pc = "ctx->pc = " + hex(in.address) + "; ";
    // The mode's choice among four values, by the widescreen getters in their order: Counted
    // (which counts the query), then Wide, then Super.
    auto byMode = [](const char* var, uint32_t off, uint32_t one, uint32_t two, uint32_t three) {
        return std::string("uint32_t ") + var + " = " + hex(off) + "; if (optionWidescreenCounted()) { " + var + " = " +
               hex(one) + "; if (optionWidescreenWide()) " + var + " = optionWidescreenSuper() ? " + hex(three) +
               " : " + hex(two) + "; } ";
    };
    auto timesFov = [](int fpr) {
        const std::string r = "ctx->fpr[" + num(fpr) + "]";
        return "{ float v; std::memcpy(&v, &" + r + ", 4); v = optionFovFactor() * v; std::memcpy(&" + r +
               ", &v, 4); }";
    };
    switch (kind) {
    case PatchKind::HalfHeight:  // 224.0, 168.0, 126.0, 84.0
        return pc + byMode("c", 0x4360, 0x4328, 0x42fc, 0x42a8) + write(in.rt, "recomp::luiV(c)");
    case PatchKind::YScaleHigh:  // 0x3EEEEEEF, 0x3F1F49F9, 0x3F54629C, 0x3F9F49F5
        return pc + byMode("h", 0x3eee, 0x3f1f, 0x3f54, 0x3f9f) + write(in.rt, "recomp::luiV(h)");
    case PatchKind::YScaleLow:
        return pc + byMode("l", 0xeeef, 0x49f9, 0x629c, 0x49f5) + write(in.rt, "recomp::orV(" + read(in.rs) + ", l)");
    case PatchKind::FovAfterMove:
        return original + " " + pc + timesFov(in.rd);
    case PatchKind::FovAfterLoad:
        return pc + original + " " + pc + timesFov(in.rt) + " ctx->pc = " + hex(in.address + 4) + ";";
    case PatchKind::Refresh60Hz:
        // The refresh-choice byte sits at a fixed place of main RAM: a direct store.
        return pc + "if (const int32_t v = option60Hz(); v != 0) rdram[" + hex(kRefreshChoiceByte) +
               "] = uint8_t(v); " + original;
    case PatchKind::InterlaceMask:
        return pc + write(in.rt, "recomp::andV(" + read(in.rs) + ", optionInterlace() ? 8u : 0u)");
    case PatchKind::Expect:
        break;
    }
    return original;
}

}  // namespace translator::detail
