// The free camera on a synthetic game: a camera record at 0x4C8B40, the world-to-screen matrix at
// 0x4D3930, recorders at the three hooked PCs, keys and gamepads fed through a headless window,
// a test clock. Each setting runs in a fresh process.
#include <cmath>

#include "input/mouse_look.h"
#include "mods/detail/free_camera.h"
#include "panel/remote_control.h"
#include "tests/mods/mods_fixture.h"

namespace {

using namespace mods_test;
using input_test::pushKey;
namespace md = mods_detail;

constexpr uint32_t kController = 0x523230;

// The game's three routines; the view update records the record it was given.
void gameFrame(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    calls += "F";
    ctx->pc = ctx->gpr[reg::ra].w[0];
}
void gameController(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    calls += "C";
    ctx->pc = ctx->gpr[reg::ra].w[0];
}
void gameViewUpdate(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    char text[64];
    std::snprintf(text, sizeof text, "V(%x,%llx,%x)", ctx->gpr[reg::a0].w[0],
                  static_cast<unsigned long long>(ctx->gpr[reg::a1].d[0]), ctx->pc);
    calls += text;
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

struct Game : Guest {
    uint8_t record[112];

    Game() {
        slotOf(0x1E92D0) = gameFrame;
        slotOf(0x269450) = gameController;
        slotOf(0x146F90) = gameViewUpdate;
        for (int i = 0; i < 112; ++i) record[i] = static_cast<uint8_t>(0xA0 + i);
        const float eyeTarget[8] = {1.0f, 2.0f, 3.0f, 0.0f, 1.0f, 2.0f, 13.0f, 0.0f};  // looks along +Z, 10 away
        std::memcpy(record, eyeTarget, sizeof eyeTarget);
        std::memcpy(ram + 0x4C8B40, record, sizeof record);
        matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        poke<uint16_t>(0x4BE2E8, 0x12);
        poke<uint16_t>(0x4BE2E0, 3);
        poke<uint32_t>(0x4EA170, 0x00000401);  // normal play: bit 27 clear
    }
    void matrix(std::initializer_list<float> m) {
        float v[16];
        std::copy(m.begin(), m.end(), v);
        std::memcpy(ram + 0x4D3930, v, sizeof v);
    }
    // One frame of the game: input, the per-frame point, the camera controller.
    void play(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            input_test::fakeNowMs += 50;
            input_test::frame();
            call(0x1E92D0);
            call(0x269450, kController);
        }
    }
    void tap(SDL_Scancode key) {
        pushKey(key, true);
        play();
        pushKey(key, false);
        play();
    }
    std::string position() const {
        const md::FreeCameraState& s = md::freeCamera();
        char text[96];
        std::snprintf(text, sizeof text, "%.2f %.2f %.2f", s.position.x, s.position.y, s.position.z);
        return text;
    }
};

// Opens the window, installs the free camera (and mouse look, for its hand-over) on a fresh game.
std::string withGame(const input_test::Env& env, const std::function<std::string(Game&)>& steps) {
    input_test::Env all = {{"GVR_FREECAM", "1"}, {"GVR_MOUSE_LOOK", "1"}};
    for (const auto& [k, v] : env) all[k] = v;
    return inChild(all, [&] {
        if (!input_test::openWindow()) return std::string("no window");
        input_test::useFakeClock();
        Game game;
        installFreeCamera(game.runtime.get());
        installMouseLook(game.runtime.get());
        return steps(game);
    });
}

TEST(FreeCamera, SwitchOnFlyAndSwitchOffRestoresTheRecord) {
    const std::string out = withGame({}, [](Game& game) {
        game.play(2);
        calls.clear();
        game.tap(SDL_SCANCODE_F8);
        std::string text = calls + " | ";
        const PadSnapshot pad = snapshotPadState();
        text += std::to_string(pad.injectedActive) + " " + std::to_string(pad.injectedButtons) + " | ";
        // Each control alone for one frame of 50 ms: step 0.5 at speed 10.
        const std::pair<SDL_Scancode, const char*> controls[] = {
            {SDL_SCANCODE_W, "W"}, {SDL_SCANCODE_S, "S"}, {SDL_SCANCODE_D, "D"}, {SDL_SCANCODE_A, "A"},
            {SDL_SCANCODE_E, "E"}, {SDL_SCANCODE_Q, "Q"},
        };
        for (const auto& [key, name] : controls) {
            pushKey(key, true);
            game.play();
            pushKey(key, false);
            text += std::string(name) + ":" + game.position() + " ";
        }
        pushKey(SDL_SCANCODE_LSHIFT, true);
        pushKey(SDL_SCANCODE_W, true);
        game.play();
        pushKey(SDL_SCANCODE_LSHIFT, false);
        pushKey(SDL_SCANCODE_W, false);
        text += "shift W:" + game.position() + " | ";
        float eye[3];
        std::memcpy(eye, game.ram + 0x4C8B40, sizeof eye);
        char written[64];
        std::snprintf(written, sizeof written, "eye %.2f %.2f %.2f flags %08x | ", eye[0], eye[1], eye[2],
                      game.peek<uint32_t>(0x4EA170));
        text += written;
        std::memset(game.ram + 0x4C8B40, 0x5A, 112);  // the game rewrites the whole record meanwhile
        pushKey(SDL_SCANCODE_F8, true);  // off: looked at before the game's controller runs again
        input_test::frame();
        game.call(0x1E92D0);
        text += std::to_string(std::memcmp(game.ram + 0x4C8B40, game.record, 112) == 0) + " ";
        char flags[16];
        std::snprintf(flags, sizeof flags, "%08x ", game.peek<uint32_t>(0x4EA170));
        text += flags + std::to_string(snapshotPadState().injectedActive);
        return text;
    });
    // While on, the game's controller does not run: the view update gets the camera record.
    EXPECT_EQ(answerOf(out),
              "FV(4c8b40,0,146f90)FV(4c8b40,0,146f90) | 1 65535 | W:1.00 2.00 3.50 S:1.00 2.00 3.00 D:1.50 2.00 3.00 "
              "A:1.00 2.00 3.00 E:1.00 1.50 3.00 Q:1.00 2.00 3.00 shift W:1.00 2.00 5.00 | "
              "eye 1.00 2.00 5.00 flags ffe98401 | 1 ffe98401 0")
        << out;
    const std::string log = stdoutOf(out);
    EXPECT_TRUE(contains(log, "[gvr] free camera on (area 012 scene 3): F8 back to the game;")) << log;
    EXPECT_TRUE(contains(log, "[gvr] free camera: up is -Y, right sign +1, distance 10.00\n")) << log;
    EXPECT_TRUE(contains(log, "[gvr] camera at 1.00 2.00 3.00 looking 0.0000 0.0000 1.0000 (area 012 scene 3)\n")) << log;
    EXPECT_TRUE(contains(log, "[gvr] free camera off: the game's camera is back, the game goes on\n")) << log;
}

TEST(FreeCamera, SignsMeasuredThroughTheGameMatrix) {
    struct Case {
        const char* name;
        std::vector<float> m;
        float upHint;
        const char* line;
    };
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0.0f,
         "up is -Y, right sign +1, distance 10.00"},
        {"perspective with x and y flipped", {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 0.0f,
         "up is +Y, right sign -1, distance 10.00"},
        {"no projection: up from the record", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1.0f,
         "up is -Y (not measured), right sign +1 (not measured), distance 10.00"},
        {"no projection, hint not above 0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1.0f,
         "up is +Y (not measured), right sign +1 (not measured), distance 10.00"},
    };
    for (const Case& c : cases) {
        const std::string out = withGame({}, [&](Game& game) {
            float v[16];
            std::copy(c.m.begin(), c.m.end(), v);
            std::memcpy(game.ram + 0x4D3930, v, sizeof v);
            game.poke<float>(0x4C8B84, c.upHint);
            game.play(2);
            game.tap(SDL_SCANCODE_F8);
            return std::string(md::freeCamera().turnSign < 0 ? "turn -1" : "turn +1");
        });
        EXPECT_TRUE(contains(stdoutOf(out), c.line)) << c.name << "\n" << out;
        EXPECT_EQ(answerOf(out), contains(c.line, "right sign -1") ? "turn -1" : "turn +1") << c.name;
    }
}

TEST(FreeCamera, PlayTestRefusesOutsideNormalPlay) {
    const std::string out = withGame({}, [](Game& game) {
        game.play();
        game.poke<uint8_t>(0x4EA173, 0x08);  // loading: the controller runs with the flag bit set
        game.play(4);
        game.tap(SDL_SCANCODE_F8);
        std::string text = std::to_string(md::freeCamera().on);
        game.tap(SDL_SCANCODE_1);  // a point jump is refused the same way
        game.poke<uint8_t>(0x4EA173, 0x00);
        game.play();
        pushKey(SDL_SCANCODE_F8, true);
        game.play(3);  // held: switches once
        pushKey(SDL_SCANCODE_F8, false);
        game.play();
        return text + std::to_string(md::freeCamera().on);
    });
    EXPECT_EQ(answerOf(out), "01");
    EXPECT_TRUE(contains(stdoutOf(out),
                         "[gvr] free camera: not now (only while playing: not in films, events, menus or loading)\n"));
    EXPECT_TRUE(contains(stdoutOf(out), "[gvr] camera point 1: not now (only while playing"));
}

// The play test passes while the camera controller ran in normal play at most 3 frames before:
// F8 in the 3rd frame after its last run switches on, in the 4th it is refused.
TEST(FreeCamera, PlayTestAtThreeAndFourFrames) {
    for (const auto& [quiet, expected] : {std::pair{2, "1"}, std::pair{3, "0"}}) {
        const std::string out = withGame({}, [quiet = quiet](Game& game) {
            game.play();  // the controller runs in normal play
            game.poke<uint8_t>(0x4EA173, 0x08);
            game.play(quiet);  // it runs with the flag bit set: the mark stays
            pushKey(SDL_SCANCODE_F8, true);
            input_test::frame();
            game.call(0x1E92D0);  // the frame that reads F8 counts too
            return std::to_string(md::freeCamera().frameCounter - md::freeCamera().cameraSeenFrame) + " " +
                   std::to_string(md::freeCamera().on);
        });
        EXPECT_EQ(answerOf(out), std::to_string(quiet + 1) + " " + expected) << stdoutOf(out);
    }
}

TEST(FreeCamera, TurningAndTimeLimits) {
    const std::string out = withGame({}, [](Game& game) {
        game.play(2);
        game.tap(SDL_SCANCODE_F8);
        md::FreeCameraState& s = md::freeCamera();
        char text[160];
        pushKey(SDL_SCANCODE_RIGHT, true);
        input_test::fakeNowMs += 5000;  // a long frame counts as 0.1 s
        game.play();
        pushKey(SDL_SCANCODE_RIGHT, false);
        const float yaw = s.yaw;
        input_test::fakeNowMs -= 10000;  // a clock that went back: dt 0
        pushKey(SDL_SCANCODE_W, true);
        game.play();
        pushKey(SDL_SCANCODE_W, false);
        const std::string still = game.position();
        pushKey(SDL_SCANCODE_DOWN, true);
        game.play(40);  // pitch stops at the limit
        pushKey(SDL_SCANCODE_DOWN, false);
        std::snprintf(text, sizeof text, "%.3f %s %.3f", yaw, still.c_str(), s.pitch);
        return std::string(text);
    });
    // 1.6 rad/s for 0.1 s from the +Z view (yaw 0); the frame after it has dt 0.
    EXPECT_EQ(answerOf(out), "0.160 1.00 2.00 3.00 -1.480");
}

TEST(FreeCamera, GamepadAndMouseTurnAndMove) {
    const std::string out = withGame({{"GVR_PAD_INVERT_Y", "1"}}, [](Game& game) {
        SDL_Joystick* joystick = nullptr;
        const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                     SDL_CONTROLLER_BUTTON_TOUCHPAD, 0);
        if (device < 0 || (joystick = SDL_JoystickOpen(device)) == nullptr) return std::string("no virtual joystick");
        game.play(2);
        game.tap(SDL_SCANCODE_F8);
        md::FreeCameraState& s = md::freeCamera();
        std::string text;
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // full forward
        game.play();
        text += game.position() + " | ";
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, 0);
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 4900);  // inside the dead zone
        game.play();
        text += game.position() + " | ";
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 0);
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTY, -32768);  // up, inverted: down
        const float pitch = s.pitch;
        game.play();
        text += std::string(s.pitch < pitch ? "down" : "up") + " | ";
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTY, 0);
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);  // rise: -Y is up here
        game.play();
        text += game.position() + " | ";
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
        input_test::frame();
        const float yaw = s.yaw;
        input_test::pushMotion(40, 0);
        input_test::frame();
        accumulateMouseDelta();
        game.play();
        text += std::string(s.yaw > yaw ? "mouse right" : "mouse left");
        return text;
    });
    if (contains(out, "no virtual joystick")) GTEST_SKIP() << out;
    EXPECT_EQ(answerOf(out), "1.00 2.00 3.50 | 1.00 2.00 3.50 | down | 1.00 1.50 3.50 | mouse right") << out;
}

// The remote control's keys drive the camera; the physical keyboard is ignored meanwhile.
TEST(FreeCamera, RemoteControlKeys) {
    const std::string out = withGame({}, [](Game& game) {
        game.play(2);
        game.tap(SDL_SCANCODE_F8);
        raiseRemoteControlFlag();
        holdRemoteKey(87, 1000);  // W
        pushKey(SDL_SCANCODE_D, true);
        game.play();
        return game.position();
    });
    EXPECT_EQ(answerOf(out), "1.00 2.00 3.50");
}

TEST(FreeCamera, ViewUpdateFromOtherCodeAndAreaChange) {
    const std::string out = withGame({}, [](Game& game) {
        game.play(2);
        game.tap(SDL_SCANCODE_F8);
        calls.clear();
        game.poke<float>(0x4C8B40, -7.0f);
        game.call(0x146F90, 0x4C8B40, 5);  // the camera record: the free camera's eye, a1 = 0
        float eye;
        std::memcpy(&eye, game.ram + 0x4C8B40, 4);
        game.call(0x146F90, 0x4C9000, 5);  // another record passes unchanged
        std::string text = calls + " " + std::to_string(static_cast<int>(eye)) + " | ";
        game.poke<uint16_t>(0x4BE2E8, 0x13);  // the game moved on to another area
        std::memset(game.ram + 0x4C8B40, 0x5A, 112);
        pushKey(SDL_SCANCODE_F8, true);
        input_test::frame();
        game.call(0x1E92D0);
        // The record saved at switch-on comes back whole in the new area too.
        return text + std::to_string(std::memcmp(game.ram + 0x4C8B40, game.record, 112) == 0) + " " +
               std::to_string(md::freeCamera().on);
    });
    EXPECT_EQ(answerOf(out), "V(4c8b40,0,146f90)V(4c9000,5,146f90) 1 | 1 0");
    EXPECT_FALSE(contains(stdoutOf(out), "where it started")) << stdoutOf(out);
}

// Ctrl+digit in the game saves the camera into the file GVR_CAMERA_POINTS names; the digit
// alone jumps back to it.
TEST(FreeCamera, CtrlDigitSavesIntoTheNamedPointsFile) {
    WorkDir dir;
    const std::string points = dir.file("my_points.ini");
    const std::string out = withGame({{"GVR_CAMERA_POINTS", points.c_str()}}, [](Game& game) {
        game.play(2);
        game.tap(SDL_SCANCODE_F8);
        pushKey(SDL_SCANCODE_RCTRL, true);
        game.tap(SDL_SCANCODE_3);
        pushKey(SDL_SCANCODE_RCTRL, false);
        pushKey(SDL_SCANCODE_W, true);
        game.play(4);
        pushKey(SDL_SCANCODE_W, false);
        const std::string moved = game.position();
        game.tap(SDL_SCANCODE_3);
        return moved + " | " + game.position();
    });
    EXPECT_EQ(answerOf(out), "1.00 2.00 5.00 | 1.00 2.00 3.00") << stdoutOf(out);
    const std::string text = readFile(points);
    // Flying turned the pitch from -0 to +0: with up as -Y the view's y reads -0.
    EXPECT_NE(text.find("\npoint3=1.000,2.000,3.000,0.00000,-0.00000,1.00000,012\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("; Valdoria free camera points", 0), 0u) << text;
    EXPECT_TRUE(contains(stdoutOf(out), "[gvr] free camera ready: F8 in the game (points: " + points + ")\n"));
    EXPECT_TRUE(contains(stdoutOf(out), "[gvr] camera point 3 saved: 1.00 2.00 3.00 looking 0.0000 -0.0000 1.0000 "
                                        "(area 012 scene 3) in " + points + "\n"))
        << stdoutOf(out);
}

TEST(FreeCamera, InstallationNeedsAllThreeFunctions) {
    const std::string out = inChild({{"GVR_FREECAM", "1"}}, [] {
        slotOf(0x1E92D0) = gameFrame;
        slotOf(0x146F90) = gameViewUpdate;
        Guest guest;
        installFreeCamera(guest.runtime.get());
        return std::to_string(slotOf(0x1E92D0) == gameFrame);
    });
    EXPECT_EQ(answerOf(out), "1");
    EXPECT_TRUE(contains(stdoutOf(out), "[gvr] free camera: game functions not found (0x1E92D0 1, 0x269450 0, "
                                        "0x146F90 1), it stays off\n"));
}

// The start-up order makes the chains: at the per-frame point the free camera, then the cheats,
// then the trace, then the game; at the camera routine mouse look, then the free camera.
TEST(FreeCamera, ChainsInStartUpOrder) {
    WorkDir dir;
    const std::string map = dir.file("map.csv");
    writeFile(map, "name,address\nframe,1E92D0\n");
    const std::string out = inChild({{"GVR_FREECAM", "1"}, {"GVR_MOUSE_LOOK", "1"}, {"GVR_CHEATS", "gold"},
                                     {"GVR_TRACCIA", map.c_str()}, {"GVR_IMPOSTAZIONI", "/nonexistent/s.ini"}},
                                    [] {
        slotOf(0x1E92D0) = gameFrame;
        slotOf(0x269450) = gameController;
        slotOf(0x146F90) = gameViewUpdate;
        Guest guest;
        installGameOverrides(guest.runtime.get());
        installCheats(guest.runtime.get());
        installFreeCamera(guest.runtime.get());
        installVignetteRemoval(guest.runtime.get());
        installMouseLook(guest.runtime.get());
        const md::FreeCameraState& s = md::freeCamera();
        std::string text;
        text += std::to_string(slotOf(0x1E92D0) == md::freeCameraFrame);
        text += std::to_string(s.savedFrame == md::applyCheatWrites);
        text += std::to_string(md::cheatState().savedFrame == md::traceWrapper);
        text += std::to_string(slotOf(0x269450) == mouseLookCameraMove);
        text += std::to_string(s.savedControlMove == gameController);
        guest.call(0x1E92D0);
        text += " " + calls + std::to_string(guest.peek<uint32_t>(0x551C00)) + " " +
                std::to_string(md::freeCamera().frameCounter);
        return text;
    });
    EXPECT_EQ(answerOf(out), "11111 F9999 1");
}

}  // namespace
