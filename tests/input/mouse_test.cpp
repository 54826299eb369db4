// Mouse look's camera function at 0x269450 (with a recorder standing for the game's routine),
// its speeds, the free camera's hand-over, the stick fallback with the game's dead zone, and
// the timing of mouse buttons and wheel notches. Each setting runs in a fresh process.
#include <gtest/gtest.h>

#include "input/control_mapping.h"
#include "input/detail/mouse_state.h"
#include "input/mouse_look.h"
#include "runtime/function_table.h"
#include "tests/input/input_fixture.h"

namespace {

using input_test::contains;
using input_test::fakeNowMs;
using input_test::frame;
using input_test::inChild;
using input_test::PadCalls;

std::string firstLines(const std::string& out) { return out.substr(0, out.find("\n--\n")); }

TEST(MouseLook, SpeedSetting) {
    const std::pair<const char*, int> cases[] = {{"7.5", 8}, {"0", 1}, {"-3", 1}, {"25", 10}, {"fast", 5},
                                                 {"", 5},    {"inf", 5}, {"nan", 5}, {nullptr, 5}, {"3x", 3}};
    for (const auto& [text, speed] : cases) EXPECT_EQ(input_detail::parseMouseSpeed(text), speed) << (text ? text : "unset");
}

// The game's camera routine: records the angles it finds when it runs.
std::string recorded;
void recorderCameraMove(uint8_t* rdram, R5900Context*, PS2Runtime*) {
    uint16_t yaw, pitch;
    std::memcpy(&yaw, rdram + 0x4C8B62, 2);
    std::memcpy(&pitch, rdram + 0x4C8B60, 2);
    recorded += std::to_string(yaw) + "/" + std::to_string(static_cast<int16_t>(pitch)) + " ";
}

template <typename T>
void poke(uint8_t* ram, uint32_t address, T v) {
    std::memcpy(ram + address, &v, sizeof v);
}

// A direct camera of the given type, angles yaw and pitch.
void directCamera(uint8_t* ram, uint8_t type, uint16_t yaw, int16_t pitch) {
    poke<uint8_t>(ram, 0x5233B0, type);
    poke<int16_t>(ram, 0x523318, 0);
    poke<uint32_t>(ram, 0x523238, 0x4C8B40);
    poke<uint16_t>(ram, 0x4C8B62, yaw);
    poke<int16_t>(ram, 0x4C8B60, pitch);
}

void callCamera(PadCalls& pad, uint32_t pc = kCameraMovePc, uint32_t self = 0x523230) {
    pad.ctx.pc = pc;
    pad.ctx.gpr[reg::a0].w[0] = self;
    guestFunctionTable[(kCameraMovePc - 0x100008) / 4](pad.ram, &pad.ctx, pad.runtime.get());
}

void move(int dx, int dy) {
    input_test::pushMotion(dx, dy);
    frame();
    accumulateMouseDelta();
}

TEST(MouseLook, CameraFunctionTurnsAndHoldsADirectCamera) {
    const std::string out = inChild({{"GVR_MOUSE_LOOK", "1"}}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        input_test::useFakeClock();
        PadCalls pad;
        guestFunctionTable[(kCameraMovePc - 0x100008) / 4] = recorderCameraMove;
        installMouseLook(pad.runtime.get());
        directCamera(pad.ram, 6, 0x100, 0x10);
        callCamera(pad);             // no movement, not synced: the game's own angles
        move(10, 5);
        fakeNowMs += 16;
        callCamera(pad);             // 256 - 10 x 1.7067, 16 - 5 x 1.7067
        poke<uint16_t>(pad.ram, 0x4C8B62, 0x500);  // the game levels: undone while synced
        fakeNowMs += 16;
        callCamera(pad);
        fakeNowMs += 300;            // a pause: free again, the game's angle stays
        poke<uint16_t>(pad.ram, 0x4C8B62, 0x500);
        callCamera(pad);
        callCamera(pad, kCameraMovePc + 4);  // another entry: passed through
        poke<uint8_t>(pad.ram, 0x5233B0, 0x20);
        callCamera(pad);
        callCamera(pad);
        return recorded;
    });
    EXPECT_EQ(firstLines(out), "256/16 239/7 239/7 1280/7 1280/7 1280/7 1280/7 ") << out;
    EXPECT_TRUE(contains(out, "[gvr] mouse look: on, speed 5, invert off (click in the game window to turn the camera "
                              "with the mouse; Alt gives the pointer back)\n"))
        << out;
    EXPECT_TRUE(contains(out, "[gvr] mouse camera: direct (yaw 0x4C8B62, pitch 0x4C8B60), auto-level off; 0.150 "
                              "degrees per pixel, mouse right = yaw -1, mouse up = pitch +1 (not measured (no camera "
                              "distance), defaults), pitch kept in -780..200\n"))
        << out;
    const std::string own = "[gvr] mouse camera: camera type 0x20 is the game's own, the mouse works there as the right stick\n";
    EXPECT_TRUE(contains(out, own)) << out;
    EXPECT_EQ(out.find(own), out.rfind(own));
}

TEST(MouseLook, PitchLimitsAndTypeTen) {
    const std::string out = inChild({{"GVR_MOUSE_LOOK", "1"}, {"GVR_MOUSE_SPEED", "5"}}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        input_test::useFakeClock();
        PadCalls pad;
        guestFunctionTable[(kCameraMovePc - 0x100008) / 4] = recorderCameraMove;
        installMouseLook(pad.runtime.get());
        poke<uint8_t>(pad.ram, 0x5233B3, 1);  // base -50: type 6 keeps pitch in -690..290
        directCamera(pad.ram, 6, 0, 300);
        move(0, -10);  // mouse up would raise a pitch already above the limit: kept
        callCamera(pad);
        move(0, 10);
        fakeNowMs += 10;
        callCamera(pad);
        fakeNowMs += 1000;
        directCamera(pad.ram, 10, 4000, 330);  // type 10: -640..340 whatever the selector
        move(-100, -10);
        callCamera(pad);
        uint16_t controllerPitch, controllerYaw;
        std::memcpy(&controllerPitch, pad.ram + 0x52332C, 2);
        std::memcpy(&controllerYaw, pad.ram + 0x52332E, 2);
        return recorded + std::to_string(controllerYaw) + "/" + std::to_string(controllerPitch);
    });
    // 4000 + 170.67 wraps to 74.67; 330 + 17.07 is held at 340.
    EXPECT_EQ(firstLines(out), "0/300 0/283 75/340 75/340") << out;
}

TEST(MouseLook, MeasuredSignsFromTheGamesProjection) {
    const std::string out = inChild({{"GVR_MOUSE_LOOK", "1"}}, [] {
        PadCalls pad;
        installMouseLook(pad.runtime.get());
        // Camera at the origin looking down -z (angles 0, 0); the matrix maps x to the screen's x
        // and y to the screen's y, w = 1.
        const float target[3] = {0.0f, 0.0f, -10.0f};
        std::memcpy(pad.ram + 0x4C8B50, target, sizeof target);
        float m[16] = {};
        m[0] = 1.0f;
        m[5] = 1.0f;
        m[15] = 1.0f;
        std::memcpy(pad.ram + 0x4D3930, m, sizeof m);
        std::string lines = std::string(measureMouseCamera(0.0f, 1024.0f)) + "\n";  // looks elsewhere
        lines += std::string(measureMouseCamera(0.0f, 0.0f)) + "\n";
        const auto& s = input_detail::mouseLook();
        lines += std::to_string(static_cast<int>(s.yawSign)) + " " + std::to_string(static_cast<int>(s.pitchSign));
        return lines;
    });
    // A larger yaw turns the view to -x (screen left): mouse right = yaw -1; a larger pitch
    // looks up (screen y grows): pitch sign -1.
    EXPECT_EQ(firstLines(out),
              "not measured (the camera's direction does not match its angles), defaults\nmeasured\n-1 -1")
        << out;
}

TEST(MouseLook, WithoutTheGamesFunctionTheMouseIsTheRightStick) {
    const std::string out = inChild({{"GVR_MOUSE_LOOK", "1"}}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        input_test::useFakeClock();
        PadCalls pad;
        installMouseLook(pad.runtime.get());
        poke<uint32_t>(pad.ram, 0x4BD324, 0);
        poke<uint8_t>(pad.ram, 0x4BC905, 200);  // used as 112
        uint8_t status[32];
        std::memset(status, 0x80, sizeof status);
        std::string lines;
        auto stick = [&](int port, uint8_t base = 128) {
            status[4] = base;
            applyMouseToRightStick(port, status);
            lines += std::to_string(status[4]) + "," + std::to_string(status[5]) + " ";
        };
        stick(0);         // sets the interval's start
        fakeNowMs += 16;
        move(10, 0);      // 625 px/s: target 0.625, smoothed 0.3125
        stick(1);         // port 1: nothing
        stick(0);
        fakeNowMs += 16;
        stick(0);         // no movement: halves, then toward zero
        fakeNowMs += 16;
        move(10, 0);
        stick(0, 255);    // the player's stick already full right stays there
        fakeNowMs += 16;
        move(-40, 0);
        stick(0, 255);    // movement to the left pulls it back
        fakeNowMs += 400;  // an interval over 0.25 s drops the movement: the smoothed value halves
        move(40, 0);
        stick(0);
        // The camera function in direct mode holds the stick off for 250 ms.
        directCamera(pad.ram, 6, 0, 0);
        pad.ctx.pc = kCameraMovePc;
        pad.ctx.gpr[reg::a0].w[0] = 0x523230;
        mouseLookCameraMove(pad.ram, &pad.ctx, pad.runtime.get());
        fakeNowMs += 16;
        move(40, 0);
        stick(0);
        return lines;
    });
    EXPECT_TRUE(contains(out, "[gvr] mouse camera: classCAMERA_CTRL::move (0x269450) not found, the mouse works as "
                              "the right stick\n"))
        << out;
    EXPECT_EQ(firstLines(out), "128,128 128,128 245,128 243,128 255,128 138,128 13,128 128,128 ") << out;
    EXPECT_TRUE(contains(out, "[gvr] mouse: the game's stick dead zone is 112 of 127\n")) << out;
}

TEST(MouseLook, TheFreeCameraTakesTheMovement) {
    const std::string out = inChild({{"GVR_MOUSE_LOOK", "1"}, {"GVR_MOUSE_INVERT_Y", "1"}}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        PadCalls pad;
        installMouseLook(pad.runtime.get());
        float yaw = 1, pitch = 1;
        const bool none = takeMouseDelta(&yaw, &pitch);
        std::string lines = std::to_string(none) + " " + std::to_string(yaw) + "\n";
        move(5, 5);  // collected for the camera, dropped by the hand-over
        setMouseTakenByFreeCamera(true);
        move(100, 10);
        const bool taken = takeMouseDelta(&yaw, &pitch);
        char text[64];
        std::snprintf(text, sizeof text, "%d %.5f %.5f ", taken, yaw, pitch);
        lines += text;
        lines += std::to_string(takeMouseDelta(&yaw, &pitch)) + "\n";
        setMouseTakenByFreeCamera(false);
        move(100, 10);
        lines += std::to_string(takeMouseDelta(&yaw, &pitch)) + "\n";
        return lines;
    });
    // 100 px x 0.15 degrees = 0.26180 rad; y inverted.
    EXPECT_EQ(firstLines(out), "0 0.000000\n1 0.26180 -0.02618 0\n0\n") << out;
    const std::string off = inChild({}, [] {
        PadCalls pad;
        installMouseLook(pad.runtime.get());
        float yaw, pitch;
        return std::to_string(takeMouseDelta(&yaw, &pitch));
    });
    EXPECT_EQ(firstLines(off), "0");
    EXPECT_TRUE(contains(off, "[gvr] mouse look: off, speed 5, invert off\n")) << off;
}

// Mouse buttons: one frame per call at the given time, with the buttons' state set before.
TEST(MouseButtons, HoldBackMinimumPressAndWheelNotches) {
    const std::string out = inChild({{"GVR_KEYS", "circle=wheel_up"}}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        input_test::useFakeClock();
        std::string lines;
        auto step = [&](int64_t advanceMs) {
            frame();
            fakeNowMs += advanceMs;
            updateMouseButtons(true);
        };
        input_test::pushMouseButton(SDL_BUTTON_LEFT, true);  // down when passing begins: held back
        step(0);
        lines += std::to_string(isMouseCodeDown(0));
        step(100);
        lines += std::to_string(isMouseCodeDown(0));
        input_test::pushMouseButton(SDL_BUTTON_LEFT, false);
        step(100);
        input_test::pushMouseButton(SDL_BUTTON_LEFT, true);  // the next press passes
        step(100);
        lines += std::to_string(isMouseCodeDown(0));
        input_test::pushMouseButton(SDL_BUTTON_LEFT, false);
        step(16);
        fakeNowMs += 20;  // a pad read 36 ms after the press still sees it
        lines += std::to_string(isMouseCodeDown(0));
        fakeNowMs += 20;
        lines += std::to_string(isMouseCodeDown(0)) + "\n";

        // Three notches in one frame: one press; four frames with a notch each: three presses.
        const int64_t start = fakeNowMs + 1000;
        fakeNowMs = start;
        input_test::pushWheel(1);
        input_test::pushWheel(1);
        input_test::pushWheel(1);
        step(0);
        bool wasDown = isMouseCodeDown(5);
        std::string presses = "0 ";
        for (int i = 0; i < 100; ++i) {
            step(4);
            const bool down = isMouseCodeDown(5);
            if (down && !wasDown) presses += std::to_string(fakeNowMs - start) + " ";
            wasDown = down;
        }
        lines += presses + "\n";
        fakeNowMs = start + 5000;
        presses.clear();
        for (int i = 0; i < 120; ++i) {
            if (i % 4 == 0 && i < 16) input_test::pushWheel(1);
            step(i == 0 ? 0 : 4);
            const bool down = isMouseCodeDown(5);
            if (down && !wasDown) presses += std::to_string(fakeNowMs - start - 5000) + " ";
            wasDown = down;
        }
        lines += presses + "\n";
        // Passing ends: every code is released at once.
        input_test::pushMouseButton(SDL_BUTTON_RIGHT, true);
        step(200);
        step(200);
        lines += std::to_string(isMouseCodeDown(1));
        frame();
        updateMouseButtons(false);
        lines += std::to_string(isMouseCodeDown(1)) + std::to_string(isMouseCodeDown(7));
        return lines;
    });
    EXPECT_EQ(firstLines(out), "00110\n0 \n0 140 280 \n100") << out;
    EXPECT_TRUE(contains(out, "[gvr] mouse: first MOUSE_LEFT press passed to the game\n")) << out;
    EXPECT_TRUE(contains(out, "[gvr] mouse: first WHEEL_UP press passed to the game\n")) << out;
    EXPECT_EQ(out.find("first WHEEL_UP"), out.rfind("first WHEEL_UP"));
}

// A click whose press and release fall within one frame is one press of the minimum length; a
// button held over frames is one press too, seen while held and not renewed by the frames.
TEST(MouseButtons, AClickWithinOneFrameAndAHeldButtonEachCountOnce) {
    const std::string out = inChild({}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        input_test::useFakeClock();
        auto step = [](int64_t advanceMs) {
            frame();
            fakeNowMs += advanceMs;
            updateMouseButtons(true);
        };
        step(0);
        fakeNowMs += 1000;  // past the hold-back of passing's start
        // Each row: the events of one frame and the time to it; the game's view of the left
        // button at that frame.
        struct Row {
            bool down, up;
            int64_t advanceMs;
        } rows[] = {{true, true, 0}, {false, false, 60}, {true, false, 100}, {false, false, 60}, {false, true, 10}};
        std::string seen;
        for (const Row& row : rows) {
            if (row.down) input_test::pushMouseButton(SDL_BUTTON_LEFT, true);
            if (row.up) input_test::pushMouseButton(SDL_BUTTON_LEFT, false);
            step(row.advanceMs);
            seen += std::to_string(isMouseCodeDown(0));
        }
        return seen;
    });
    // The click: seen, then not again 60 ms later. The hold: seen while held; its release 70 ms
    // after the press ends it at once (a press renewed by the frames would last 50 ms more).
    EXPECT_EQ(firstLines(out), "10110") << out;
    EXPECT_EQ(out.find("first MOUSE_LEFT press"), out.rfind("first MOUSE_LEFT press")) << out;
}

TEST(MouseButtons, NothingHappensWithoutAMappedMouseCode) {
    const std::string out = inChild({{"GVR_KEYS", "cross=space;r1=e"}}, [] {
        if (!input_test::openWindow()) return std::string("no window");
        input_test::pushMouseButton(SDL_BUTTON_LEFT, true);
        frame();
        updateMouseButtons(true);
        frame();
        updateMouseButtons(true);
        std::string lines;
        for (uint32_t n = 0; n < 8; ++n) lines += std::to_string(isMouseCodeDown(n));
        return lines;
    });
    EXPECT_EQ(firstLines(out), "00000000") << out;
    EXPECT_FALSE(contains(out, "[gvr] mouse:")) << out;
}

}  // namespace
