// Shared pieces of the game-modification tests: a runtime with guest memory, recorder guest
// functions placed in the guest function table at the game's fixed PCs, names for what a slot
// holds, and a fresh work folder. Behaviour read from the environment runs in a child process
// (input_test::inChild) per setting.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/ee_scheduler.h"
#include "mods/detail/overrides.h"
#include "mods/game_mods.h"
#include "runtime/function_table.h"
#include "runtime/ps2_runtime.h"
#include "tests/input/input_fixture.h"
#include "tests/support/host_folder.h"

namespace mods_test {

using input_test::contains;
using input_test::inChild;

// What the recorders saw, in call order.
inline std::string calls;

inline GuestFunction& slotOf(uint32_t pc) { return guestFunctionTable[(pc - guestFunctionTableBase) / 4]; }

// The game's function at PC: records "game:<pc>" and returns to ra.
template <uint32_t PC>
void gameFunction(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    char text[24];
    std::snprintf(text, sizeof text, "game:%x ", PC);
    calls += text;
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

struct Guest {
    std::unique_ptr<PS2Runtime> runtime = std::make_unique<PS2Runtime>();
    R5900Context ctx{};
    uint8_t* ram = nullptr;

    Guest() {
        if (runtime->memory.initialize()) ram = runtime->memory.getRDRAM();
    }
    // A call of the game through the table slot of pc, as a JAL would make it.
    void call(uint32_t pc, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t ra = 0x100100) {
        ctx.gpr[reg::a0].d[0] = a0;
        ctx.gpr[reg::a1].d[0] = a1;
        ctx.gpr[reg::ra].d[0] = ra;
        ctx.pc = pc;
        slotOf(pc)(ram, &ctx, runtime.get());
    }
    void vblanks(int n) {
        for (int i = 0; i < n; ++i) runtime->scheduler()->handlePostedEvent(EePostedEvent{ee_event::kVBlankStart, 0, 0});
    }
    template <typename T>
    T peek(uint32_t address) const {
        T v;
        std::memcpy(&v, ram + address, sizeof v);
        return v;
    }
    template <typename T>
    void poke(uint32_t address, T v) {
        std::memcpy(ram + address, &v, sizeof v);
    }
};

// A work folder of its own for each test, removed at the end. The child process of inChild
// makes none: it works on the paths the parent hands it in the environment.
struct WorkDir {
    std::filesystem::path path;
    WorkDir() {
        if (std::getenv("GVR_INPUT_CHILD_OUT") == nullptr) path = gvr_test::freshFolder("gvr-mods");
    }
    ~WorkDir() { gvr_test::removeFolder(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Writes in the parent only: the child of inChild finds what the parent wrote.
inline void writeFile(const std::string& path, const std::string& text) {
    if (std::getenv("GVR_INPUT_CHILD_OUT") != nullptr) return;
    std::ofstream(path, std::ios::binary) << text;
}
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "(none)";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The part of an inChild answer before its captured stdout, and the stdout.
inline std::string answerOf(const std::string& out) { return out.substr(0, out.find("\n--\n")); }
inline std::string stdoutOf(const std::string& out) {
    const size_t at = out.find("\n--\n");
    return at == std::string::npos ? std::string() : out.substr(at + 4);
}

}  // namespace mods_test
