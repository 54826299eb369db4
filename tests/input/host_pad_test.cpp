// Host pad reading on the full road of a pad read: keyboard keys as SDL events into a headless
// window, gamepads as SDL virtual controllers (hot-plug included), both ports, the remote
// control's keys, and the settings that change the mapping (one child process per setting).
#include <gtest/gtest.h>

#include "input/control_mapping.h"
#include "input/detail/host_pad.h"
#include "input/mouse_look.h"
#include "panel/remote_control.h"
#include "tests/input/input_fixture.h"

namespace {

using input_test::byteAt;
using input_test::contains;
using input_test::frame;
using input_test::inChild;
using input_test::PadCalls;
using input_test::pushKey;

// "buttons rx ry lx ly" of one read of the port, in hex.
std::string readPort(PadCalls& pad, uint32_t port = 0) {
    const std::string s = pad.read(port);
    char text[32];
    std::snprintf(text, sizeof text, "%04x %02x %02x %02x %02x", pad.buttons(s), byteAt(s, 4), byteAt(s, 5),
                  byteAt(s, 6), byteAt(s, 7));
    return text;
}

struct Pad {
    int device = -1;
    SDL_Joystick* joystick = nullptr;
    bool attach() {
        device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                           SDL_CONTROLLER_BUTTON_TOUCHPAD, 0);
        if (device < 0) return false;
        joystick = SDL_JoystickOpen(device);
        frame();
        return joystick != nullptr;
    }
    void button(SDL_GameControllerButton b, bool down) {
        SDL_JoystickSetVirtualButton(joystick, b, down ? SDL_PRESSED : SDL_RELEASED);
    }
    void axis(SDL_GameControllerAxis a, int16_t v) { SDL_JoystickSetVirtualAxis(joystick, a, v); }
    void detach() {
        SDL_JoystickClose(joystick);
        SDL_JoystickDetachVirtual(device);
        frame();
    }
};

// Opens a window and both ports in the child, then runs the steps; answers their lines.
std::string withWindow(const input_test::Env& env, const std::function<std::string(PadCalls&)>& steps) {
    return inChild(env, [&] {
        if (!input_test::openWindow()) return std::string("no window");
        input_test::useFakeClock();
        PadCalls pad;
        pad.call(ps2_stubs::scePadPortOpen, 0, 0, 0);
        pad.call(ps2_stubs::scePadPortOpen, 1, 0, 0);
        return steps(pad);
    });
}

std::string firstLines(const std::string& out) { return out.substr(0, out.find("\n--\n")); }

TEST(HostPad, KeysPressButtonsAndPushTheSticks) {
    const std::string out = withWindow({}, [](PadCalls& pad) {
        std::string lines = readPort(pad) + "\n";
        pushKey(SDL_SCANCODE_UP, true);  // up: the D-pad bit and the left stick up
        frame();
        lines += readPort(pad) + "\n";
        pushKey(SDL_SCANCODE_UP, false);
        pushKey(SDL_SCANCODE_A, true);   // move_left and move_right together: no decision
        pushKey(SDL_SCANCODE_D, true);
        pushKey(SDL_SCANCODE_L, true);   // camera_right
        pushKey(SDL_SCANCODE_Q, true);   // square
        frame();
        lines += readPort(pad) + "\n";
        lines += readPort(pad, 1) + "\n";  // port 1 gets the same keys
        return lines;
    });
    EXPECT_EQ(firstLines(out), "ffff 80 80 80 80\nffef 80 80 80 00\n7fff ff 80 80 80\n7fff ff 80 80 80\n") << out;
    EXPECT_TRUE(contains(out, "[gvr] controller: nessuno\n")) << out;
}

TEST(HostPad, GamepadButtonsSticksAndHotPlug) {
    const std::string out = withWindow({}, [](PadCalls& pad) {
        std::string lines = readPort(pad) + "\n";  // first read: "nessuno"
        Pad gamepad;
        if (!gamepad.attach()) return std::string("no virtual joystick");
        gamepad.button(SDL_CONTROLLER_BUTTON_A, true);
        gamepad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
        gamepad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);  // full left: 1, not 0
        gamepad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
        frame();
        lines += readPort(pad, 1) + "\n";  // the name line comes at the read of either port
        gamepad.button(SDL_CONTROLLER_BUTTON_A, false);
        gamepad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
        gamepad.axis(SDL_CONTROLLER_AXIS_LEFTX, 23170);  // 45 degrees down-right, length 1
        gamepad.axis(SDL_CONTROLLER_AXIS_LEFTY, 23170);
        gamepad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 0);
        frame();
        lines += readPort(pad) + "\n";
        gamepad.axis(SDL_CONTROLLER_AXIS_LEFTX, 16384);  // x = 0.5: 191
        gamepad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
        gamepad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
        gamepad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);  // RT as button 12: r2
        frame();
        lines += readPort(pad) + "\n";
        pushKey(SDL_SCANCODE_LEFT, true);  // a key decides the stick over the gamepad
        frame();
        lines += readPort(pad) + "\n";
        gamepad.detach();
        lines += readPort(pad) + "\n";
        return lines;
    });
    if (contains(out, "no virtual joystick")) GTEST_SKIP() << "SDL without virtual joysticks";
    EXPECT_EQ(firstLines(out),
              "ffff 80 80 80 80\n"
              "bf7f 80 ff 01 80\n"
              "ffff 80 80 ff ff\n"
              "f9ff 80 80 bf 80\n"
              "f97f 80 80 00 80\n"
              "ff7f 80 80 00 80\n")
        << out;
    const size_t none = out.find("[gvr] controller: nessuno\n");
    const size_t name = out.find("[gvr] controller: ", none + 1);
    ASSERT_NE(name, std::string::npos) << out;
    EXPECT_NE(out.substr(name, out.find('\n', name) - name), "[gvr] controller: nessuno");
    EXPECT_NE(out.find("[gvr] controller: nessuno\n", name), std::string::npos) << out;
}

TEST(HostPad, SwapInversionAndKeysSetToNone) {
    const std::string out = withWindow({{"GVR_PAD_SWAP", "1"}, {"GVR_PAD_INVERT_X", "1"}, {"GVR_KEYS", "cross=none"}},
                                       [](PadCalls& pad) {
        Pad gamepad;
        if (!gamepad.attach()) return std::string("no virtual joystick");
        gamepad.button(SDL_CONTROLLER_BUTTON_A, true);
        gamepad.axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
        frame();
        std::string lines = readPort(pad) + "\n";  // A presses circle; right stick right gives 1
        gamepad.button(SDL_CONTROLLER_BUTTON_A, false);
        gamepad.button(SDL_CONTROLLER_BUTTON_B, true);
        pushKey(SDL_SCANCODE_L, true);  // camera_right still gives 255
        frame();
        lines += readPort(pad) + "\n";
        return lines;
    });
    if (contains(out, "no virtual joystick")) GTEST_SKIP() << "SDL without virtual joysticks";
    EXPECT_EQ(firstLines(out), "dfff 01 80 80 80\nbfff ff 80 80 80\n") << out;
}

TEST(HostPad, ToggleLatchesOncePerPress) {
    const std::string out = withWindow({{"GVR_TOGGLE", "l1"}}, [](PadCalls& pad) {
        std::string lines;
        auto step = [&](bool down) {
            pushKey(SDL_SCANCODE_LCTRL, down);
            frame();
            lines += readPort(pad).substr(0, 4) + " " + readPort(pad).substr(0, 4) + "\n";
        };
        step(true);   // held from this read on
        step(false);  // still held
        step(true);   // released
        step(false);  // stays released
        return lines;
    });
    EXPECT_EQ(firstLines(out), "fbff fbff\nfbff fbff\nffff ffff\nffff ffff\n") << out;
}

TEST(HostPad, RemoteControlKeysStandInForThePlayers) {
    const std::string out = withWindow({}, [](PadCalls& pad) {
        std::string lines = readPort(pad) + "\n";  // "nessuno" already said
        Pad gamepad;
        const bool havePad = gamepad.attach();
        raiseRemoteControlFlag();
        if (havePad) gamepad.button(SDL_CONTROLLER_BUTTON_Y, true);
        pushKey(SDL_SCANCODE_Q, true);  // physical keys do not count
        frame();
        holdRemoteKey(KEY_E, padReadCount.load() + 2);  // circle for two port-0 reads
        holdRemoteKey(kMouseCodeBase + 1, padReadCount.load() + 1);  // MOUSE_RIGHT: r1 for one
        lines += readPort(pad) + "\n";
        lines += readPort(pad) + "\n";
        lines += readPort(pad) + "\n";
        return lines;
    });
    EXPECT_EQ(firstLines(out), "ffff 80 80 80 80\nd7ff 80 80 80 80\ndfff 80 80 80 80\nffff 80 80 80 80\n") << out;
    // A connected gamepad was never reported: the remote control runs.
    const std::string log = out.substr(out.find("\n--\n"));
    EXPECT_EQ(log.find("[gvr] controller: "), log.rfind("[gvr] controller: ")) << out;
}

TEST(HostPad, StickBytesFromAxisValues) {
    const std::pair<float, int> cases[] = {{-1.0f, 1}, {0.0f, 128}, {1.0f, 255}, {0.5f, 191}, {-2.0f, 0},
                                           {3.0f, 255}, {NAN, 128}, {-0.999f, 1}};
    for (const auto& [v, byte] : cases) EXPECT_EQ(input_detail::stickByteFromAxis(v), byte) << v;
}

}  // namespace
