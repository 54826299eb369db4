// SDL's inputs in raylib's numbering.
#include "host/input_mapping.h"

#include <SDL.h>

#include "host/raylib.h"

namespace gvr_host {

// Translates key, button and axis numbers from SDL to raylib, and mouse buttons in both
// directions. Each function is a lookup or a calculation that keeps no state, so the order of
// calls does not matter. Key runs that are consecutive in both libraries are mapped by offset:
// SDL_SCANCODE_C lies 2 past SDL_SCANCODE_A and gives KEY_A + 2, which is KEY_C. The rest goes
// through switches, whose defaults return a "none" value that callers must test for.
int raylibKeyForScancode(int sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return KEY_A + (sc - SDL_SCANCODE_A);
    // The run stops at 9 because SDL places 0 after 9 while raylib places it before 1, so 0 needs
    // a case of its own below.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return KEY_ONE + (sc - SDL_SCANCODE_1);
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return KEY_F1 + (sc - SDL_SCANCODE_F1);
    // The keypad digits are ordered the same way in SDL, so KP_0 is also left to the switch.
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return KEY_KP_1 + (sc - SDL_SCANCODE_KP_1);
    switch (sc) {
    case SDL_SCANCODE_0: return KEY_ZERO;
    case SDL_SCANCODE_SPACE: return KEY_SPACE;
    case SDL_SCANCODE_APOSTROPHE: return KEY_APOSTROPHE;
    case SDL_SCANCODE_COMMA: return KEY_COMMA;
    case SDL_SCANCODE_MINUS: return KEY_MINUS;
    case SDL_SCANCODE_PERIOD: return KEY_PERIOD;
    case SDL_SCANCODE_SLASH: return KEY_SLASH;
    case SDL_SCANCODE_SEMICOLON: return KEY_SEMICOLON;
    case SDL_SCANCODE_EQUALS: return KEY_EQUAL;
    case SDL_SCANCODE_LEFTBRACKET: return KEY_LEFT_BRACKET;
    case SDL_SCANCODE_BACKSLASH: return KEY_BACKSLASH;
    case SDL_SCANCODE_RIGHTBRACKET: return KEY_RIGHT_BRACKET;
    case SDL_SCANCODE_GRAVE: return KEY_GRAVE;
    // The extra key of ISO keyboards gets a code of its own, so it is not confused with the
    // ordinary backslash.
    case SDL_SCANCODE_NONUSBACKSLASH: return KEY_WORLD_2;
    case SDL_SCANCODE_ESCAPE: return KEY_ESCAPE;
    case SDL_SCANCODE_RETURN: return KEY_ENTER;
    case SDL_SCANCODE_TAB: return KEY_TAB;
    case SDL_SCANCODE_BACKSPACE: return KEY_BACKSPACE;
    case SDL_SCANCODE_INSERT: return KEY_INSERT;
    case SDL_SCANCODE_DELETE: return KEY_DELETE;
    case SDL_SCANCODE_RIGHT: return KEY_RIGHT;
    case SDL_SCANCODE_LEFT: return KEY_LEFT;
    case SDL_SCANCODE_DOWN: return KEY_DOWN;
    case SDL_SCANCODE_UP: return KEY_UP;
    case SDL_SCANCODE_PAGEUP: return KEY_PAGE_UP;
    case SDL_SCANCODE_PAGEDOWN: return KEY_PAGE_DOWN;
    case SDL_SCANCODE_HOME: return KEY_HOME;
    case SDL_SCANCODE_END: return KEY_END;
    case SDL_SCANCODE_CAPSLOCK: return KEY_CAPS_LOCK;
    case SDL_SCANCODE_SCROLLLOCK: return KEY_SCROLL_LOCK;
    case SDL_SCANCODE_NUMLOCKCLEAR: return KEY_NUM_LOCK;
    case SDL_SCANCODE_PRINTSCREEN: return KEY_PRINT_SCREEN;
    case SDL_SCANCODE_PAUSE: return KEY_PAUSE;
    case SDL_SCANCODE_KP_0: return KEY_KP_0;
    case SDL_SCANCODE_KP_PERIOD: return KEY_KP_DECIMAL;
    case SDL_SCANCODE_KP_DIVIDE: return KEY_KP_DIVIDE;
    case SDL_SCANCODE_KP_MULTIPLY: return KEY_KP_MULTIPLY;
    case SDL_SCANCODE_KP_MINUS: return KEY_KP_SUBTRACT;
    case SDL_SCANCODE_KP_PLUS: return KEY_KP_ADD;
    case SDL_SCANCODE_KP_ENTER: return KEY_KP_ENTER;
    case SDL_SCANCODE_KP_EQUALS: return KEY_KP_EQUAL;
    case SDL_SCANCODE_LSHIFT: return KEY_LEFT_SHIFT;
    case SDL_SCANCODE_LCTRL: return KEY_LEFT_CONTROL;
    case SDL_SCANCODE_LALT: return KEY_LEFT_ALT;
    case SDL_SCANCODE_LGUI: return KEY_LEFT_SUPER;
    case SDL_SCANCODE_RSHIFT: return KEY_RIGHT_SHIFT;
    case SDL_SCANCODE_RCTRL: return KEY_RIGHT_CONTROL;
    case SDL_SCANCODE_RALT: return KEY_RIGHT_ALT;
    case SDL_SCANCODE_RGUI: return KEY_RIGHT_SUPER;
    case SDL_SCANCODE_APPLICATION: return KEY_KB_MENU;
    default: return KEY_NULL;
    }
}

// Face buttons are matched by place, not by letter: A is the lower one, Y the upper one. The lower
// triggers have no case because SDL reports them as axes.
int raylibButtonForControllerButton(int b) {
    switch (b) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return GAMEPAD_BUTTON_LEFT_FACE_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return GAMEPAD_BUTTON_LEFT_FACE_RIGHT;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return GAMEPAD_BUTTON_LEFT_FACE_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return GAMEPAD_BUTTON_LEFT_FACE_LEFT;
    case SDL_CONTROLLER_BUTTON_Y: return GAMEPAD_BUTTON_RIGHT_FACE_UP;
    case SDL_CONTROLLER_BUTTON_B: return GAMEPAD_BUTTON_RIGHT_FACE_RIGHT;
    case SDL_CONTROLLER_BUTTON_A: return GAMEPAD_BUTTON_RIGHT_FACE_DOWN;
    case SDL_CONTROLLER_BUTTON_X: return GAMEPAD_BUTTON_RIGHT_FACE_LEFT;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return GAMEPAD_BUTTON_LEFT_TRIGGER_1;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return GAMEPAD_BUTTON_RIGHT_TRIGGER_1;
    case SDL_CONTROLLER_BUTTON_BACK: return GAMEPAD_BUTTON_MIDDLE_LEFT;
    case SDL_CONTROLLER_BUTTON_GUIDE: return GAMEPAD_BUTTON_MIDDLE;
    case SDL_CONTROLLER_BUTTON_START: return GAMEPAD_BUTTON_MIDDLE_RIGHT;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return GAMEPAD_BUTTON_LEFT_THUMB;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return GAMEPAD_BUTTON_RIGHT_THUMB;
    default: return GAMEPAD_BUTTON_UNKNOWN;
    }
}

int raylibAxisForControllerAxis(int a) {
    switch (a) {
    case SDL_CONTROLLER_AXIS_LEFTX: return GAMEPAD_AXIS_LEFT_X;
    case SDL_CONTROLLER_AXIS_LEFTY: return GAMEPAD_AXIS_LEFT_Y;
    case SDL_CONTROLLER_AXIS_RIGHTX: return GAMEPAD_AXIS_RIGHT_X;
    case SDL_CONTROLLER_AXIS_RIGHTY: return GAMEPAD_AXIS_RIGHT_Y;
    // 0 is a real axis in raylib (left stick X), so "none" must be negative here, unlike for keys
    // and gamepad buttons.
    default: return -1;
    }
}

float stickAxisValue(int16_t v) {
    // SDL's range is asymmetric (-32768..32767): each side is scaled to reach exactly 1.
    return v < 0 ? static_cast<float>(v) / 32768.0f : static_cast<float>(v) / 32767.0f;
}

// SDL counts left, middle, right from 1, raylib left, right, middle from 0. Passing numbers
// through would confuse right with middle, and 0 cannot mean "none" because it is raylib's left
// button.
int raylibMouseButtonForSdl(int b) {
    switch (b) {
    case SDL_BUTTON_LEFT: return MOUSE_BUTTON_LEFT;
    case SDL_BUTTON_RIGHT: return MOUSE_BUTTON_RIGHT;
    case SDL_BUTTON_MIDDLE: return MOUSE_BUTTON_MIDDLE;
    case SDL_BUTTON_X1: return MOUSE_BUTTON_SIDE;
    case SDL_BUTTON_X2: return MOUSE_BUTTON_EXTRA;
    default: return -1;
    }
}

// Inverse of raylibMouseButtonForSdl for the five shared buttons: raylib's right button 1 becomes
// SDL's 3, which maps back to 1. 0 is free to mean "none" because SDL's buttons start at 1.
int sdlMouseButtonForRaylib(int button) {
    switch (button) {
    case MOUSE_BUTTON_LEFT: return SDL_BUTTON_LEFT;
    case MOUSE_BUTTON_RIGHT: return SDL_BUTTON_RIGHT;
    case MOUSE_BUTTON_MIDDLE: return SDL_BUTTON_MIDDLE;
    case MOUSE_BUTTON_SIDE: return SDL_BUTTON_X1;
    case MOUSE_BUTTON_EXTRA: return SDL_BUTTON_X2;
    default: return 0;
    }
}

}  // namespace gvr_host
