// The window, drawing and input of the host layer, headless: SDL's offscreen driver (OpenGL via
// EGL where Mesa provides it) and its dummy driver (no GL: SDL's software renderer). Each test
// names the renderer it ran on.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/host_window.h"
#include "host/raylib.h"
#include "host/rlgl.h"
#include "tests/host/x11_window_state.h"
#include "tests/support/sdl_keys.h"

namespace {

// The drawing tests use fixed coordinates up to x = 60 and y = 40, so the window cannot shrink
// below that without changing them.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The parameter is the name of an SDL video driver. Each test opens its own window in SetUp and
// closes it in TearDown, so input and drawing state start afresh for every test and driver.
class HostWindow : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // Compared as std::string, since == on two const char* would compare addresses. A skip
        // here keeps the test body from running, but TearDown still runs.
        if (std::string(GetParam()) == "x11" && !std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (ctest runs these under Xvfb)";
        // SDL reads this variable when its video part starts, so it has to be set before
        // InitWindow.
        setenv("SDL_VIDEODRIVER", GetParam(), 1);
        SetConfigFlags(FLAG_WINDOW_HIDDEN);
        InitWindow(kWidth, kHeight, "host test");
        // A fatal failure in SetUp also keeps the test body from running, so the tests can rely on
        // a window being there.
        ASSERT_TRUE(IsWindowReady()) << SDL_GetError();
        RecordProperty("renderer", gvr_host::rendererName());
        std::cout << "[ renderer ] " << GetParam() << ": " << gvr_host::rendererName() << "\n";
        // Only the dummy driver has a fixed answer. Offscreen may run with or without OpenGL,
        // depending on EGL, so its renderer is printed but not checked.
        if (std::string(GetParam()) == "dummy") {
            EXPECT_FALSE(gvr_host::rendererIsOpenGl());
        }
    }
    void TearDown() override {
        if (!IsWindowReady()) return;  // skipped before the window was made
        CloseWindow();
        unsetenv("SDL_VIDEODRIVER");
    }

    // Runs one empty frame. Events queued with SDL_PushEvent show up in the input functions after
    // the next call, and states such as "pressed" last until the one after that.
    static void frame() {
        BeginDrawing();
        EndDrawing();
    }

    static void pushKey(SDL_Scancode scancode, bool down, bool repeat = false) { test_sdl::pushKey(scancode, down, repeat); }

    // A copy of the screen, four bytes per pixel without padding between rows, with row 0 at the
    // top.
    struct Pixels {
        std::vector<unsigned char> rgba;
        int width = 0;
        int height = 0;
        // The position must lie inside the picture. In a picture 64 wide, (2, 1) starts at byte (1
        // * 64 + 2) * 4 = 264.
        Color at(int x, int y) const {
            const unsigned char* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            return Color{p[0], p[1], p[2], p[3]};
        }
    };

    // Call it between the drawing and EndDrawing, as OpenGL does not keep the back buffer's
    // content once it has been presented. It uses EXPECT because ASSERT needs a function that
    // returns void.
    static Pixels readBack() {
        Pixels p;
        EXPECT_TRUE(gvr_host::readScreenPixels(p.rgba, p.width, p.height));
        return p;
    }
};

// Alpha is left out: the tests ask which colour is on the screen, not what the framebuffer keeps
// in its alpha channel.
bool sameRgb(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

::testing::AssertionResult rgbIs(const char* expr, const char*, Color actual, Color expected) {
    // Used through EXPECT_PRED_FORMAT2, which passes the source text of both arguments ahead of
    // their values. The channels are converted to int for the message, since an unsigned char
    // would be printed as a character.
    if (sameRgb(actual, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << expr << " is (" << int(actual.r) << "," << int(actual.g) << "," << int(actual.b)
           << "), expected (" << int(expected.r) << "," << int(expected.g) << "," << int(expected.b) << ")";
}

constexpr Color kRed{255, 0, 0, 255};
constexpr Color kGreen{0, 255, 0, 255};
constexpr Color kBlue{0, 0, 255, 255};
constexpr Color kYellow{255, 255, 0, 255};

// A 4 × 4 texture whose quadrants are red, green (top) and blue, yellow (bottom).
Texture2D quadrantTexture() {
    Image image = GenImageColor(4, 4, kRed);
    auto* px = static_cast<Color*>(image.data);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            px[y * 4 + x] = y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kYellow);
    // The texture no longer needs the image once it is loaded, so the image is released here. The
    // caller has to unload the texture.
    Texture2D texture = LoadTextureFromImage(image);
    UnloadImage(image);
    return texture;
}

TEST_P(HostWindow, CreatesTheWindowWithTheConfigurationFlags) {
    EXPECT_EQ(GetScreenWidth(), kWidth);
    EXPECT_EQ(GetScreenHeight(), kHeight);
    EXPECT_TRUE(IsWindowState(FLAG_WINDOW_HIDDEN));
    EXPECT_FALSE(IsWindowState(FLAG_WINDOW_RESIZABLE));
    EXPECT_FALSE(IsWindowMinimized());
    EXPECT_NE(GetWindowHandle(), nullptr);
    // Going from the handle to SDL's window ID and back only returns the same pointer if the
    // handle really is a live SDL window.
    EXPECT_EQ(SDL_GetWindowFromID(SDL_GetWindowID(static_cast<SDL_Window*>(GetWindowHandle()))),
              GetWindowHandle());
    // Written by the thread and read only after join, so they need no lock.
    bool hiddenSeenElsewhere = false, readySeenElsewhere = false;
    std::thread([&] {
        hiddenSeenElsewhere = IsWindowState(FLAG_WINDOW_HIDDEN);
        readySeenElsewhere = IsWindowReady();
    }).join();
    EXPECT_TRUE(hiddenSeenElsewhere);
    EXPECT_TRUE(readySeenElsewhere);
    // The new size is reported at once, without a frame in between.
    SetWindowSize(80, 40);
    EXPECT_EQ(GetScreenWidth(), 80);
    EXPECT_EQ(GetScreenHeight(), 40);
    EXPECT_EQ(GetFrameTime(), 0.0f);  // no frame has ended yet
}

TEST_P(HostWindow, DrawTextureProLandsOnTheDestinationRectangle) {
    Texture2D texture = quadrantTexture();
    ASSERT_NE(texture.id, 0u);
    EXPECT_TRUE(IsTextureValid(texture));

    BeginDrawing();
    ClearBackground(BLACK);
    // Whole texture into (8, 8)-(24, 24): each quadrant becomes 8 × 8 screen pixels.
    DrawTexturePro(texture, {0, 0, 4, 4}, {8, 8, 16, 16}, {0, 0}, 0.0f, WHITE);
    // Mirrored left to right (negative source width) into (40, 8)-(56, 24).
    DrawTexturePro(texture, {0, 0, -4, 4}, {40, 8, 16, 16}, {0, 0}, 0.0f, WHITE);
    // The bottom-left quadrant, placed by its origin point: lands at (30, 30)-(38, 38).
    DrawTexturePro(texture, {0, 2, 2, 2}, {34, 34, 8, 8}, {4, 4}, 0.0f, WHITE);
    // No flush comes first, so the read-back has to include draws that are still waiting in a
    // batch.
    Pixels p = readBack();
    EndDrawing();

    ASSERT_EQ(p.width, kWidth);
    ASSERT_EQ(p.height, kHeight);
    // Rectangles include their left and top edges but not their right and bottom ones. With 8
    // screen pixels per quadrant, 15 is the last red column and 16 the first green one.
    EXPECT_PRED_FORMAT2(rgbIs, p.at(8, 8), kRed);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(15, 15), kRed);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(16, 8), kGreen);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(23, 15), kGreen);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(8, 16), kBlue);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(23, 23), kYellow);
    // One pixel beyond each side of the first rectangle: left, right, below and above.
    EXPECT_PRED_FORMAT2(rgbIs, p.at(7, 8), BLACK);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(24, 23), BLACK);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(8, 24), BLACK);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(8, 7), BLACK);
    // Mirroring swaps left and right only: green and yellow are now on the left, red and blue on
    // the right. The samples lie one pixel inside the rectangle's corners.
    EXPECT_PRED_FORMAT2(rgbIs, p.at(41, 9), kGreen);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(54, 9), kRed);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(41, 22), kYellow);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(54, 22), kBlue);
    // The origin is subtracted from the destination: 34 - 4 = 30, and 8 pixels from there end at
    // 37.
    EXPECT_PRED_FORMAT2(rgbIs, p.at(30, 30), kBlue);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(37, 37), kBlue);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(38, 38), BLACK);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(29, 33), BLACK);
    UnloadTexture(texture);
}

TEST_P(HostWindow, UpdateTextureReplacesThePixelsDrawn) {
    Image image = GenImageColor(8, 8, BLANK);
    Texture2D texture = LoadTextureFromImage(image);
    // One entry for each of the 8 * 8 pixels. UpdateTexture gets a bare pointer without a length,
    // so the buffer has to cover the whole texture.
    std::vector<Color> magenta(64, MAGENTA);
    UpdateTexture(texture, magenta.data());
    BeginDrawing();
    ClearBackground(BLACK);
    DrawTexturePro(texture, {0, 0, 8, 8}, {0, 0, kWidth, kHeight}, {0, 0}, 0.0f, WHITE);
    Pixels p = readBack();
    EndDrawing();
    EXPECT_PRED_FORMAT2(rgbIs, p.at(0, 0), MAGENTA);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(kWidth - 1, kHeight - 1), MAGENTA);
    UnloadTexture(texture);
    UnloadImage(image);

    // Images without data or of an unknown format make no texture.
    EXPECT_EQ(LoadTextureFromImage(Image{nullptr, 8, 8, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8}).id, 0u);
    Image odd = GenImageColor(2, 2, WHITE);
    // The pixels stay valid and only the format changes, so it must be the format that causes the
    // refusal.
    odd.format = 11;
    EXPECT_EQ(LoadTextureFromImage(odd).id, 0u);
    UnloadImage(odd);
}

TEST_P(HostWindow, BatchTrianglesFollowScissorAndCulling) {
    BeginDrawing();
    ClearBackground(BLACK);
    // A full-window quad in red, clipped to x 10..20, y 10..20 from the top
    // (framebuffer y from the bottom: kHeight - 20).
    rlDrawRenderBatchActive();
    // The batch is submitted before the scissor is switched on and again before it is switched
    // off, so that the clip applies to the red quad alone.
    rlEnableScissorTest();
    // In rows counted from the bottom, 48 - 20 = 28 is the lower edge, and 10 rows up from there
    // reach 38, which is y = 10 from the top.
    rlScissor(10, kHeight - 20, 10, 10);
    rlBegin(RL_TRIANGLES);
    // Texture 0 means no picture: the vertex colour alone decides the pixel.
    rlSetTexture(0);
    rlColor4ub(255, 0, 0, 255);
    rlTexCoord2f(0, 0);
    // Both triangles run counter-clockwise as seen on the screen, which is the front side, so they
    // survive the culling that is on by default.
    rlVertex2f(0, 0);
    rlVertex2f(0, kHeight);
    rlVertex2f(kWidth, kHeight);
    rlVertex2f(0, 0);
    rlVertex2f(kWidth, kHeight);
    rlVertex2f(kWidth, 0);
    rlEnd();
    rlDrawRenderBatchActive();
    rlDisableScissorTest();
    // The same triangle wound the other way is dropped while culling is on, drawn when off.
    rlBegin(RL_TRIANGLES);
    rlColor4ub(0, 255, 0, 255);
    rlVertex2f(30, 30);
    rlVertex2f(40, 30);
    rlVertex2f(30, 40);
    rlEnd();
    // Nothing submits the batch between the green triangle and this switch. For the green one to
    // stay hidden, the culling state in force when it was queued has to be used.
    rlDisableBackfaceCulling();
    rlBegin(RL_TRIANGLES);
    rlColor4ub(0, 0, 255, 255);
    rlVertex2f(50, 30);
    rlVertex2f(60, 30);
    rlVertex2f(50, 40);
    rlEnd();
    // Culling is a lasting state, so it is put back to its default.
    rlEnableBackfaceCulling();
    Pixels p = readBack();
    EndDrawing();

    EXPECT_PRED_FORMAT2(rgbIs, p.at(10, 10), kRed);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(19, 19), kRed);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(9, 15), BLACK);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(20, 15), BLACK);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(15, 20), BLACK);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(15, 9), BLACK);
    // (32, 32) lies inside the green triangle and (52, 32) at the same place in the blue one,
    // which is wound the same way. Only the culling state differs.
    EXPECT_PRED_FORMAT2(rgbIs, p.at(32, 32), BLACK);
    EXPECT_PRED_FORMAT2(rgbIs, p.at(52, 32), kBlue);
}

TEST_P(HostWindow, KeyPressedFiresOnceForOnePress) {
    pushKey(SDL_SCANCODE_F12, true);
    frame();
    EXPECT_TRUE(IsKeyPressed(KEY_F12));
    EXPECT_TRUE(IsKeyDown(KEY_F12));
    EXPECT_FALSE(IsKeyReleased(KEY_F12));

    pushKey(SDL_SCANCODE_F12, true, true);  // auto-repeat while held
    frame();
    EXPECT_FALSE(IsKeyPressed(KEY_F12));
    EXPECT_TRUE(IsKeyDown(KEY_F12));

    pushKey(SDL_SCANCODE_F12, false);
    frame();
    EXPECT_FALSE(IsKeyPressed(KEY_F12));
    EXPECT_FALSE(IsKeyDown(KEY_F12));
    EXPECT_TRUE(IsKeyReleased(KEY_F12));

    // "Released" lasts a single frame, just like "pressed".
    frame();
    EXPECT_FALSE(IsKeyReleased(KEY_F12));

    // A tap inside one frame still counts as one press.
    pushKey(SDL_SCANCODE_X, true);
    pushKey(SDL_SCANCODE_X, false);
    frame();
    // The key is up at both frame ends, so comparing the two states would miss the tap. The press
    // has to be recorded from the event itself.
    EXPECT_TRUE(IsKeyPressed(KEY_X));
    EXPECT_FALSE(IsKeyDown(KEY_X));
    frame();
    EXPECT_FALSE(IsKeyPressed(KEY_X));

    // Key numbers outside the valid range answer false.
    EXPECT_FALSE(IsKeyDown(-1));
    EXPECT_FALSE(IsKeyPressed(100000));
}

TEST_P(HostWindow, TypedTextIsQueuedAsCharacters) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // UTF-8 of one, two and three bytes. C3 A9 gives (3 << 6) + 0x29 = 0xE9, and E2 82 AC gives
    // 0x20AC, so each character comes out whole and not byte by byte.
    std::strcpy(e.text.text, "a\xC3\xA9\xE2\x82\xAC");  // a, e acute, euro sign
    SDL_PushEvent(&e);
    frame();
    EXPECT_EQ(GetCharPressed(), 'a');
    EXPECT_EQ(GetCharPressed(), 0xE9);
    EXPECT_EQ(GetCharPressed(), 0x20AC);
    // Each call takes one character off the queue; 0 means that it is empty.
    EXPECT_EQ(GetCharPressed(), 0);
}

TEST_P(HostWindow, InputOfAFrameIsReadableFromAnotherThread) {
    pushKey(SDL_SCANCODE_LALT, true);
    frame();
    bool down = false, pressed = false;
    // Covers both the lasting state and the one-frame state. The thread is joined before the
    // results are read.
    std::thread reader([&] {
        down = IsKeyDown(KEY_LEFT_ALT);
        pressed = IsKeyPressed(KEY_LEFT_ALT);
    });
    reader.join();
    EXPECT_TRUE(down);
    EXPECT_TRUE(pressed);
}

TEST_P(HostWindow, MouseMotionWheelAndButtonsAddUpPerFrame) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 10;
    e.motion.y = 12;
    e.motion.xrel = 3;
    e.motion.yrel = -2;
    SDL_PushEvent(&e);
    e.motion.x = 15;
    e.motion.y = 11;
    e.motion.xrel = 5;
    e.motion.yrel = -1;
    SDL_PushEvent(&e);
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.y = 1;
    w.wheel.preciseY = 1.0f;
    w.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&w);
    SDL_PushEvent(&w);
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = SDL_BUTTON_X1;
    b.button.state = SDL_PRESSED;
    SDL_PushEvent(&b);
    frame();
    // Movement and wheel steps are summed over the frame, 3 + 5 = 8, -2 - 1 = -3 and 1 + 1 = 2,
    // while the position is that of the last event, (15, 11).
    EXPECT_EQ(GetMouseDelta().x, 8.0f);
    EXPECT_EQ(GetMouseDelta().y, -3.0f);
    EXPECT_EQ(GetMousePosition().x, 15.0f);
    EXPECT_EQ(GetMouseY(), 11);
    EXPECT_EQ(GetMouseWheelMoveV().y, 2.0f);
    EXPECT_TRUE(IsMouseButtonPressed(MOUSE_BUTTON_SIDE));
    EXPECT_TRUE(IsMouseButtonDown(MOUSE_BUTTON_SIDE));

    // This frame brings no motion, wheel or button event, so the sums fall back to zero and
    // "pressed" ends, while the held button stays down.
    SDL_Event enter{};
    enter.type = SDL_WINDOWEVENT;
    enter.window.event = SDL_WINDOWEVENT_ENTER;
    SDL_PushEvent(&enter);
    frame();
    EXPECT_EQ(GetMouseDelta().x, 0.0f);
    EXPECT_EQ(GetMouseWheelMoveV().y, 0.0f);
    EXPECT_TRUE(IsCursorOnScreen());
    EXPECT_FALSE(IsMouseButtonPressed(MOUSE_BUTTON_SIDE));
    EXPECT_TRUE(IsMouseButtonDown(MOUSE_BUTTON_SIDE));
    EXPECT_FALSE(IsMouseButtonDown(7));

    // Dragged out with the button held, SDL keeps the window's mouse focus and sends no leave:
    // the pointer's position outside the window decides.
    for (const auto& [x, y, over] : {std::tuple{kWidth + 5, 11, false}, std::tuple{-3, 11, false},
                                     std::tuple{20, kHeight, false}, std::tuple{20, 20, true}}) {
        // y = 48 is the first row below the window, so the limit itself counts as outside. The
        // last position is inside again and must count as on screen without a new enter event.
        e.motion.x = x;
        e.motion.y = y;
        SDL_PushEvent(&e);
        frame();
        EXPECT_EQ(IsCursorOnScreen(), over) << x << "," << y;
    }

    // The last position, (20, 20), is inside the window, so the leave event alone has to take the
    // cursor off the screen.
    enter.window.event = SDL_WINDOWEVENT_LEAVE;
    SDL_PushEvent(&enter);
    frame();
    EXPECT_FALSE(IsCursorOnScreen());
}

TEST_P(HostWindow, ShouldCloseOnlyOnACloseRequestOrTheExitKey) {
    pushKey(SDL_SCANCODE_ESCAPE, true);
    frame();
    EXPECT_TRUE(WindowShouldClose());  // raylib's default exit key
    // The close request belongs to the window, so a second one is opened to start without it.
    // TearDown closes that one.
    CloseWindow();

    SetConfigFlags(FLAG_WINDOW_HIDDEN);
    InitWindow(kWidth, kHeight, "host test");
    ASSERT_TRUE(IsWindowReady());
    SetExitKey(0);
    pushKey(SDL_SCANCODE_ESCAPE, true);
    frame();
    EXPECT_FALSE(WindowShouldClose());
    SDL_Event quit{};
    // With the exit key switched off, a quit event from SDL still asks the window to close.
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    frame();
    EXPECT_TRUE(WindowShouldClose());
}

TEST_P(HostWindow, EndDrawingPacesToTheTargetRate) {
    // 25 frames a second make 40 ms per frame, and the check below allows 1 ms less for timer
    // rounding. There is no upper limit, since a busy machine may take longer.
    SetTargetFPS(25);
    frame();
    frame();
    EXPECT_GE(GetFrameTime(), 0.039f);
}

TEST_P(HostWindow, ControllerComesOutWithRaylibNumbering) {
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER,
                                                 SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_TOUCHPAD, 0);
    if (device < 0) GTEST_SKIP() << "no virtual joystick in this SDL: " << SDL_GetError();
    // The host layer notices the new device during a frame, so the slot is filled only after this.
    frame();
    ASSERT_TRUE(IsGamepadAvailable(0));
    EXPECT_FALSE(IsGamepadAvailable(1));
    ASSERT_NE(GetGamepadName(0), nullptr);
    EXPECT_STRNE(GetGamepadName(0), "");
    // The test's own handle, needed to set the virtual buttons and axes. SDL counts the openings,
    // so closing it below does not take the device from the host layer.
    SDL_Joystick* joy = SDL_JoystickOpen(device);
    ASSERT_NE(joy, nullptr);

    // A virtual controller's button i is SDL_GameControllerButton i.
    struct Case { SDL_GameControllerButton sdl; int raylib; };
    const Case buttons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 1}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 2},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 3}, {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 4},
        {SDL_CONTROLLER_BUTTON_Y, 5}, {SDL_CONTROLLER_BUTTON_B, 6}, {SDL_CONTROLLER_BUTTON_A, 7},
        {SDL_CONTROLLER_BUTTON_X, 8}, {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 9},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 11}, {SDL_CONTROLLER_BUTTON_BACK, 13},
        {SDL_CONTROLLER_BUTTON_GUIDE, 14}, {SDL_CONTROLLER_BUTTON_START, 15},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 16}, {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 17},
    };
    for (const Case& c : buttons) {
        SDL_JoystickSetVirtualButton(joy, c.sdl, SDL_PRESSED);
        frame();
        // Checks all the numbers, not just the expected one, so a press that also set a second
        // button would be caught.
        for (int b = 1; b <= 17; ++b)
            EXPECT_EQ(IsGamepadButtonDown(0, b), b == c.raylib) << "SDL button " << c.sdl << ", raylib " << b;
        EXPECT_TRUE(IsGamepadButtonPressed(0, c.raylib));
        SDL_JoystickSetVirtualButton(joy, c.sdl, SDL_RELEASED);
        frame();
        EXPECT_FALSE(IsGamepadButtonDown(0, c.raylib));
        EXPECT_TRUE(IsGamepadButtonReleased(0, c.raylib));
    }

    // Triggers as buttons 10 and 12, past half their travel. A virtual trigger's raw range
    // -32768..32767 is the controller's 0..32767: raw -1000 is just short of half, 1000 past it.
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -1000);
    // On the controller's scale the two raw values are about 15884 and 16884 of 32767.
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1000);
    frame();
    EXPECT_FALSE(IsGamepadButtonDown(0, GAMEPAD_BUTTON_LEFT_TRIGGER_2));
    EXPECT_TRUE(IsGamepadButtonDown(0, GAMEPAD_BUTTON_RIGHT_TRIGGER_2));

    // Sticks: full deflection is exactly ±1, y positive downwards.
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTY, 32767);
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    // Less than one percent of the travel, which still has to come through unchanged.
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_RIGHTY, 300);
    frame();
    EXPECT_EQ(GetGamepadAxisMovement(0, GAMEPAD_AXIS_LEFT_X), -1.0f);
    EXPECT_EQ(GetGamepadAxisMovement(0, GAMEPAD_AXIS_LEFT_Y), 1.0f);
    EXPECT_EQ(GetGamepadAxisMovement(0, GAMEPAD_AXIS_RIGHT_X), 1.0f);
    EXPECT_FLOAT_EQ(GetGamepadAxisMovement(0, GAMEPAD_AXIS_RIGHT_Y), 300.0f / 32767.0f);
    // An axis number beyond the two sticks and a slot that does not exist both read as 0.
    EXPECT_EQ(GetGamepadAxisMovement(0, 4), 0.0f);
    EXPECT_EQ(GetGamepadAxisMovement(7, 0), 0.0f);

    // Read from another thread, as GameThread does.
    float fromThread = 0.0f;
    std::thread([&] { fromThread = GetGamepadAxisMovement(0, GAMEPAD_AXIS_LEFT_X); }).join();
    EXPECT_EQ(fromThread, -1.0f);

    SDL_JoystickClose(joy);
    SDL_JoystickDetachVirtual(device);
    frame();
    EXPECT_FALSE(IsGamepadAvailable(0));
}

TEST_P(HostWindow, ControllerSlotsStayStableAcrossHotPlug) {
    const int first = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    if (first < 0) GTEST_SKIP() << "no virtual joystick in this SDL: " << SDL_GetError();
    frame();
    // Attached after a frame of its own, so the first controller is already in slot 0 and this one
    // gets slot 1.
    const int second = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(second, 0);
    // Device indices move down when an earlier device goes away, while the instance ID stays the
    // same. The controller is therefore looked up by ID from here on.
    const SDL_JoystickID secondId = SDL_JoystickGetDeviceInstanceID(second);
    frame();
    ASSERT_TRUE(IsGamepadAvailable(0));
    ASSERT_TRUE(IsGamepadAvailable(1));

    // This finds a joystick that is already open and does not open one. The test has not opened
    // it, so a non-null result shows that the host layer has, and the test must not close it.
    SDL_Joystick* secondJoy = SDL_JoystickFromInstanceID(secondId);
    ASSERT_NE(secondJoy, nullptr);
    // Pressed in the same frame in which the first controller disappears, so the press has to
    // arrive in slot 1 even though the device index changes.
    SDL_JoystickSetVirtualButton(secondJoy, SDL_CONTROLLER_BUTTON_START, SDL_PRESSED);
    SDL_JoystickDetachVirtual(first);
    frame();
    EXPECT_FALSE(IsGamepadAvailable(0));
    EXPECT_TRUE(IsGamepadAvailable(1));  // the second controller keeps its slot
    EXPECT_TRUE(IsGamepadButtonDown(1, GAMEPAD_BUTTON_MIDDLE_RIGHT));

    const int third = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(third, 0);
    frame();
    EXPECT_TRUE(IsGamepadAvailable(0));  // a new controller takes the free slot
    // The newcomer must not take over the button held on the other controller.
    EXPECT_FALSE(IsGamepadButtonDown(0, GAMEPAD_BUTTON_MIDDLE_RIGHT));
    EXPECT_TRUE(IsGamepadButtonDown(1, GAMEPAD_BUTTON_MIDDLE_RIGHT));

    // With all four slots taken a fifth controller waits, and takes the first slot freed.
    SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    frame();
    ASSERT_TRUE(IsGamepadAvailable(2));
    ASSERT_TRUE(IsGamepadAvailable(3));
    const int fifth = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(fifth, 0);
    const SDL_JoystickID fifthId = SDL_JoystickGetDeviceInstanceID(fifth);
    frame();
    // The index of the second controller has changed since the first one was detached, so it is
    // searched for by its ID.
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == secondId) SDL_JoystickDetachVirtual(i);
    frame();
    EXPECT_TRUE(IsGamepadAvailable(1));
    SDL_Joystick* fifthJoy = SDL_JoystickFromInstanceID(fifthId);
    ASSERT_NE(fifthJoy, nullptr);
    // That slot 1 is in use does not tell by which controller. A button pressed on the fifth one
    // and seen in slot 1 does.
    SDL_JoystickSetVirtualButton(fifthJoy, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    frame();
    EXPECT_TRUE(IsGamepadButtonDown(1, GAMEPAD_BUTTON_RIGHT_FACE_DOWN));

    // Goes backwards, because detaching a device moves the indices of those after it.
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) SDL_JoystickDetachVirtual(i);
    frame();
    EXPECT_FALSE(IsGamepadAvailable(1));
}

// A key and a mouse button held, the window minimised (unmapped, as a window manager does it) and
// both released while it stays minimised: the frames go on and publish the releases at once. A
// watchdog restores the window after 3 s, so a frame that waits for that fails the test.
TEST_P(HostWindow, ReleasesWhileMinimisedReachTheGameAtOnce) {
    if (std::string(GetParam()) != "x11") GTEST_SKIP() << "minimising needs an X server";
    auto* window = static_cast<SDL_Window*>(GetWindowHandle());
    // The fixture creates its window hidden, and a hidden window cannot be minimised.
    SDL_ShowWindow(window);
    // Shown and focused first: the window's coming back takes the buttons from the real pointer,
    // which holds none of the queued ones.
    for (int i = 0; i < 50 && ((SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) || !IsWindowFocused()); ++i) frame();
    pushKey(SDL_SCANCODE_F, true);
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = SDL_BUTTON_RIGHT;
    b.button.state = SDL_PRESSED;
    SDL_PushEvent(&b);
    frame();
    ASSERT_TRUE(IsKeyDown(KEY_F));
    ASSERT_TRUE(IsMouseButtonDown(MOUSE_BUTTON_RIGHT));

    const unsigned long xwindow = test_x11::windowId(window);
    ASSERT_NE(xwindow, 0u);
    std::mutex m;
    std::condition_variable cv;
    bool restoreNow = false;
    // Waits until the test sets the flag or 3 seconds have passed, and maps the window in both
    // cases. It is therefore also the normal way back, and it frees a frame that is stuck waiting.
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(3), [&] { return restoreNow; });
        test_x11::mapFromAnotherConnection(xwindow);
    });
    test_x11::unmap(window);
    // The unmapping is reported through events, so a few frames may pass before it shows; the
    // count keeps the loop from running forever.
    for (int i = 0; i < 50 && !IsWindowMinimized(); ++i) frame();
    // Only stored here: a failing ASSERT would return while the watchdog is still joinable, and
    // destroying such a thread ends the whole process. The checks come after join.
    const bool minimised = IsWindowMinimized();

    pushKey(SDL_SCANCODE_F, false);
    b.type = SDL_MOUSEBUTTONUP;
    b.button.state = SDL_RELEASED;
    SDL_PushEvent(&b);
    const auto before = std::chrono::steady_clock::now();
    frame();
    const auto waited = std::chrono::steady_clock::now() - before;
    // Read before the watchdog is told to restore the window, so they describe the minimised
    // state.
    const bool stillMinimised = IsWindowMinimized();
    const bool keyDown = IsKeyDown(KEY_F), buttonDown = IsMouseButtonDown(MOUSE_BUTTON_RIGHT);
    {
        // Set under the lock, so that the watchdog cannot miss the change between its test of the
        // flag and its wait.
        std::lock_guard lock(m);
        restoreNow = true;
    }
    cv.notify_all();
    watchdog.join();
    ASSERT_TRUE(minimised) << "the frames stopped while the window was minimised";
    EXPECT_TRUE(stillMinimised) << "the frame waited for the window to be restored";
    // Well below the watchdog's 3 seconds, so a frame that was only freed by it cannot pass.
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    EXPECT_FALSE(keyDown);
    EXPECT_FALSE(buttonDown);
    // No frame has run since the one measured, so the one-frame "released" states are still there.
    EXPECT_TRUE(IsKeyReleased(KEY_F));
    EXPECT_TRUE(IsMouseButtonReleased(MOUSE_BUTTON_RIGHT));
    // Lets the window come back before TearDown closes it.
    for (int i = 0; i < 50 && IsWindowMinimized(); ++i) frame();
}

INSTANTIATE_TEST_SUITE_P(Drivers, HostWindow, ::testing::Values("offscreen", "dummy", "x11"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The driver becomes the last part of the test's name. GoogleTest
                             // accepts only letters, digits and underscores there, which a new
                             // driver name has to respect.
                             return std::string(info.param);
                         });

}  // namespace
