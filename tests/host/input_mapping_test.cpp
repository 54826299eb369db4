/*
 * Pins the translation from SDL's numbering to raylib's for keys, controller buttons, axes and
 * mouse buttons, and the scaling of raw stick and trigger values. The functions are called
 * directly with constants, so no window or event is involved. An input without a counterpart gives
 * 0 for keys and controller buttons, but -1 for axes and mouse buttons, where 0 is a real answer.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include "host/input_mapping.h"
#include "host/raylib.h"

namespace {

// Printable keys give the ASCII code of their unshifted US character, letters in upper case:
// SDL_SCANCODE_A gives 65. SDL puts 0 after 9, on the main row and on the keypad, while raylib
// puts it before 1, so 0, 1 and 9 are all checked. F13 and mute have no raylib key here and give
// 0.
TEST(HostInputMapping, ScancodesGiveRaylibKeysByUsLayoutPosition) {
    struct Case { int scancode; int key; };
    const Case cases[] = {
        {SDL_SCANCODE_A, 65},          {SDL_SCANCODE_Z, 90},        {SDL_SCANCODE_0, 48},
        {SDL_SCANCODE_1, 49},          {SDL_SCANCODE_9, 57},        {SDL_SCANCODE_SPACE, 32},
        {SDL_SCANCODE_APOSTROPHE, 39}, {SDL_SCANCODE_COMMA, 44},    {SDL_SCANCODE_MINUS, 45},
        {SDL_SCANCODE_PERIOD, 46},     {SDL_SCANCODE_SLASH, 47},    {SDL_SCANCODE_SEMICOLON, 59},
        {SDL_SCANCODE_EQUALS, 61},     {SDL_SCANCODE_LEFTBRACKET, 91},
        {SDL_SCANCODE_BACKSLASH, 92},  {SDL_SCANCODE_RIGHTBRACKET, 93},
        {SDL_SCANCODE_GRAVE, 96},      {SDL_SCANCODE_NONUSBACKSLASH, 162},
        {SDL_SCANCODE_ESCAPE, 256},    {SDL_SCANCODE_RETURN, 257},  {SDL_SCANCODE_TAB, 258},
        {SDL_SCANCODE_BACKSPACE, 259}, {SDL_SCANCODE_INSERT, 260},  {SDL_SCANCODE_DELETE, 261},
        {SDL_SCANCODE_RIGHT, 262},     {SDL_SCANCODE_LEFT, 263},    {SDL_SCANCODE_DOWN, 264},
        {SDL_SCANCODE_UP, 265},        {SDL_SCANCODE_PAGEUP, 266},  {SDL_SCANCODE_PAGEDOWN, 267},
        {SDL_SCANCODE_HOME, 268},      {SDL_SCANCODE_END, 269},     {SDL_SCANCODE_CAPSLOCK, 280},
        {SDL_SCANCODE_SCROLLLOCK, 281}, {SDL_SCANCODE_NUMLOCKCLEAR, 282},
        {SDL_SCANCODE_PRINTSCREEN, 283}, {SDL_SCANCODE_PAUSE, 284},
        {SDL_SCANCODE_F1, 290},        {SDL_SCANCODE_F11, 300},     {SDL_SCANCODE_F12, 301},
        {SDL_SCANCODE_KP_0, 320},      {SDL_SCANCODE_KP_1, 321},    {SDL_SCANCODE_KP_9, 329},
        {SDL_SCANCODE_KP_PERIOD, 330}, {SDL_SCANCODE_KP_DIVIDE, 331},
        {SDL_SCANCODE_KP_MULTIPLY, 332}, {SDL_SCANCODE_KP_MINUS, 333},
        {SDL_SCANCODE_KP_PLUS, 334},   {SDL_SCANCODE_KP_ENTER, 335}, {SDL_SCANCODE_KP_EQUALS, 336},
        {SDL_SCANCODE_LSHIFT, 340},    {SDL_SCANCODE_LCTRL, 341},   {SDL_SCANCODE_LALT, 342},
        {SDL_SCANCODE_LGUI, 343},      {SDL_SCANCODE_RSHIFT, 344},  {SDL_SCANCODE_RCTRL, 345},
        {SDL_SCANCODE_RALT, 346},      {SDL_SCANCODE_RGUI, 347},    {SDL_SCANCODE_APPLICATION, 348},
        {SDL_SCANCODE_F13, 0},         {SDL_SCANCODE_MUTE, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gvr_host::raylibKeyForScancode(c.scancode), c.key) << "scancode " << c.scancode;
}

TEST(HostInputMapping, ControllerButtonsGiveRaylibNumbering) {
    struct Case { int sdl; int raylib; };
    // The raylib numbers 10 and 12 do not appear: they are the triggers, which SDL reports as axes
    // and not as buttons. The last three rows are buttons with no raylib number.
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 1},     {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 2},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 3},   {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 4},
        {SDL_CONTROLLER_BUTTON_Y, 5},           {SDL_CONTROLLER_BUTTON_B, 6},
        {SDL_CONTROLLER_BUTTON_A, 7},           {SDL_CONTROLLER_BUTTON_X, 8},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 9}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 11},
        {SDL_CONTROLLER_BUTTON_BACK, 13},       {SDL_CONTROLLER_BUTTON_GUIDE, 14},
        {SDL_CONTROLLER_BUTTON_START, 15},      {SDL_CONTROLLER_BUTTON_LEFTSTICK, 16},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 17}, {SDL_CONTROLLER_BUTTON_MISC1, 0},
        {SDL_CONTROLLER_BUTTON_PADDLE1, 0},     {SDL_CONTROLLER_BUTTON_TOUCHPAD, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gvr_host::raylibButtonForControllerButton(c.sdl), c.raylib) << "button " << c.sdl;

    EXPECT_EQ(gvr_host::raylibAxisForControllerAxis(SDL_CONTROLLER_AXIS_LEFTX), 0);
    EXPECT_EQ(gvr_host::raylibAxisForControllerAxis(SDL_CONTROLLER_AXIS_LEFTY), 1);
    EXPECT_EQ(gvr_host::raylibAxisForControllerAxis(SDL_CONTROLLER_AXIS_RIGHTX), 2);
    EXPECT_EQ(gvr_host::raylibAxisForControllerAxis(SDL_CONTROLLER_AXIS_RIGHTY), 3);
    // Triggers are not passed on as axes. The answer has to be -1, because 0 is the left stick's
    // x.
    EXPECT_EQ(gvr_host::raylibAxisForControllerAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT), -1);
    EXPECT_EQ(gvr_host::raylibAxisForControllerAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT), -1);
}

TEST(HostInputMapping, StickAxesReachExactlyOneWithNoDeadZone) {
    // The raw range is lopsided: -32768 / 32767 would come out slightly below -1, so the negative
    // end has to be brought to exactly -1.
    EXPECT_EQ(gvr_host::stickAxisValue(-32768), -1.0f);
    EXPECT_EQ(gvr_host::stickAxisValue(32767), 1.0f);
    EXPECT_EQ(gvr_host::stickAxisValue(0), 0.0f);
    // One raw step off centre must already show, which a dead zone would swallow.
    EXPECT_GT(gvr_host::stickAxisValue(1), 0.0f);
    EXPECT_LT(gvr_host::stickAxisValue(-1), 0.0f);
    EXPECT_FLOAT_EQ(gvr_host::stickAxisValue(16384), 16384.0f / 32767.0f);

    EXPECT_FALSE(gvr_host::triggerButtonDown(0));
    // The threshold itself counts as pressed; one below it does not.
    EXPECT_FALSE(gvr_host::triggerButtonDown(gvr_host::kTriggerButtonThreshold - 1));
    EXPECT_TRUE(gvr_host::triggerButtonDown(gvr_host::kTriggerButtonThreshold));
    EXPECT_TRUE(gvr_host::triggerButtonDown(32767));
}

TEST(HostInputMapping, MouseButtonsFollowRaylib) {
    // SDL counts left, middle, right from 1, while raylib counts left, right, middle from 0, so
    // subtracting one would swap the right and middle buttons.
    EXPECT_EQ(gvr_host::raylibMouseButtonForSdl(SDL_BUTTON_LEFT), MOUSE_BUTTON_LEFT);
    EXPECT_EQ(gvr_host::raylibMouseButtonForSdl(SDL_BUTTON_RIGHT), MOUSE_BUTTON_RIGHT);
    EXPECT_EQ(gvr_host::raylibMouseButtonForSdl(SDL_BUTTON_MIDDLE), MOUSE_BUTTON_MIDDLE);
    EXPECT_EQ(gvr_host::raylibMouseButtonForSdl(SDL_BUTTON_X1), 3);
    EXPECT_EQ(gvr_host::raylibMouseButtonForSdl(SDL_BUTTON_X2), 4);
    EXPECT_EQ(gvr_host::raylibMouseButtonForSdl(6), -1);
}

}  // namespace
