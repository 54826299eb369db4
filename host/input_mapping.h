// How SDL's inputs become raylib's numbers: keyboard scancodes to raylib key codes (physical
// keys by their US-layout position), SDL game controller buttons and axes to raylib's gamepad
// buttons and axes.
#pragma once

#include <cstdint>

namespace gvr_host {

// Raylib key code for an SDL scancode, 0 for a key raylib has no code for.
int raylibKeyForScancode(int sdlScancode);

// Raylib gamepad button for an SDL_GameControllerButton, 0 (unknown) when it has none.
int raylibButtonForControllerButton(int sdlButton);

// Raylib axis (0..3) for an SDL_GameControllerAxis, -1 for the triggers and unknown axes.
int raylibAxisForControllerAxis(int sdlAxis);

// A stick axis in -1..1 with no dead zone: -32768 gives exactly -1, 32767 exactly 1.
float stickAxisValue(int16_t sdlValue);

// The triggers are read as buttons 10 and 12: down once pressed past half of their travel.
constexpr int16_t kTriggerButtonThreshold = 16384;
inline bool triggerButtonDown(int16_t sdlValue) { return sdlValue >= kTriggerButtonThreshold; }

// Raylib mouse button for an SDL mouse button (1 left, 2 middle, 3 right, 4 X1, 5 X2), -1 none.
int raylibMouseButtonForSdl(int sdlButton);
// The SDL button of raylib's buttons 0-4; 0 for any other.
int sdlMouseButtonForRaylib(int button);

}  // namespace gvr_host
