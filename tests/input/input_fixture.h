// Shared pieces of the input tests: a child process per environment setting with its stdout
// captured, a headless window whose input is fed as SDL events, a settable clock, and the pad
// handlers called on a runtime with guest memory.
#pragma once

#include <SDL.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/raylib.h"
#include "input/input_clock.h"
#include "input/pad.h"
#include "runtime/ps2_runtime.h"
#include "tests/program/capture_fd.h"

namespace input_test {

using Env = std::map<std::string, const char*>;

// Runs body in a fresh process of this test program with env set (a forked child would inherit
// the state that the parent's earlier tests built once per process). The child runs the same
// test up to its n-th call of this helper, runs body there and exits. Answers what body
// returned, then its stdout after "\n--\n".
inline std::string inChild(const Env& env, const std::function<std::string()>& body) {
    static int calls = 0;
    static const ::testing::TestInfo* callsOf = nullptr;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info != callsOf) {
        callsOf = info;
        calls = 0;
    }
    const int call = ++calls;
    if (const char* outPath = std::getenv("GVR_INPUT_CHILD_OUT")) {
        if (std::atoi(std::getenv("GVR_INPUT_CHILD_CALL")) != call) return std::string();
        std::string answer;
        const std::string out = captureFd(1, [&] { answer = body(); });
        if (FILE* f = std::fopen(outPath, "wb")) {
            const std::string all = answer + "\n--\n" + out;
            std::fwrite(all.data(), 1, all.size(), f);
            std::fclose(f);
        }
        std::fflush(nullptr);
        _exit(0);
    }
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char outPath[] = "/tmp/gvr-input-child-XXXXXX";
    const int fd = mkstemp(outPath);
    if (fd < 0) return std::string();
    close(fd);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            if (value) setenv(name.c_str(), value, 1);
            else unsetenv(name.c_str());
        }
        setenv("GVR_INPUT_CHILD_OUT", outPath, 1);
        setenv("GVR_INPUT_CHILD_CALL", std::to_string(call).c_str(), 1);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        execl("/proc/self/exe", "test_input", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::string text;
    if (FILE* f = std::fopen(outPath, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    std::remove(outPath);
    return text;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A clock the test moves by hand, in milliseconds.
inline int64_t fakeNowMs = 1'000'000;
inline int64_t fakeClock() { return fakeNowMs * 1'000'000; }
inline void useFakeClock() { input_clock::setTestClock(fakeClock); }

// A hidden window on SDL's dummy driver; input reaches the raylib queries one frame at a time.
inline bool openWindow() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SetConfigFlags(FLAG_WINDOW_HIDDEN);
    InitWindow(64, 48, "input test");
    return IsWindowReady();
}
inline void frame() {
    BeginDrawing();
    EndDrawing();
}
inline void pushKey(SDL_Scancode scancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    SDL_PushEvent(&e);
}
inline void pushMouseButton(int sdlButton, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = static_cast<Uint8>(sdlButton);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&e);
}
inline void pushWheel(float y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = static_cast<Sint32>(y);
    e.wheel.preciseY = y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&e);
}
inline void pushMotion(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    SDL_PushEvent(&e);
}

// Pad handlers on a runtime with guest memory; the status buffer lives at kStatus.
struct PadCalls {
    static constexpr uint32_t kStatus = 0x100000;
    std::unique_ptr<PS2Runtime> runtime = std::make_unique<PS2Runtime>();
    R5900Context ctx{};
    uint8_t* ram = nullptr;

    PadCalls() {
        if (runtime->memory.initialize()) ram = runtime->memory.getRDRAM();
    }
    using Handler = void (*)(uint8_t*, R5900Context*, PS2Runtime*);
    uint64_t call(Handler handler, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                  bool withRuntime = true) {
        const uint32_t args[4] = {a0, a1, a2, a3};
        for (int i = 0; i < 4; ++i) {
            ctx.gpr[reg::a0 + i] = Gpr128{};
            ctx.gpr[reg::a0 + i].w[0] = args[i];
        }
        ctx.gpr[reg::v0].d[1] = 0xDEAD;
        handler(ram, &ctx, withRuntime ? runtime.get() : nullptr);
        EXPECT_EQ(ctx.gpr[reg::v0].d[1], 0u) << "upper half of v0";
        return ctx.gpr[reg::v0].d[0];
    }
    // Opens port 0 (analog when asked) and reads it; answers the status bytes.
    std::string read(uint32_t port = 0, bool withRuntime = true) {
        std::memset(ram + kStatus, 0xEE, kPadStatusBytes);
        const uint64_t ok = call(ps2_stubs::scePadRead, port, 0, kStatus, 0, withRuntime);
        EXPECT_EQ(ok, 1u);
        return std::string(reinterpret_cast<const char*>(ram + kStatus), kPadStatusBytes);
    }
    uint16_t buttons(const std::string& status) {
        return static_cast<uint16_t>(static_cast<uint8_t>(status[2]) | static_cast<uint8_t>(status[3]) << 8);
    }
};

inline uint8_t byteAt(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

}  // namespace input_test
