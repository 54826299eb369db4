// Mouse look and the mouse's way into the pad: GVR_MOUSE_LOOK replaces the game's camera
// update (classCAMERA_CTRL::move at guest 0x269450) with one that turns the camera by the
// mouse for the camera types it knows; elsewhere the mouse moves the first pad's right stick.
// Mouse buttons and the wheel become the mapping's mouse codes with a minimum press length.
#pragma once

#include <cstdint>

class PS2Runtime;
struct R5900Context;

inline constexpr uint32_t kCameraMovePc = 0x269450;

// Start-up, main thread, after the free camera is installed: reads GVR_MOUSE_LOOK,
// GVR_MOUSE_SPEED and GVR_MOUSE_INVERT_Y, prints the settings line and installs the camera
// function over whatever is bound at 0x269450.
void installMouseLook(PS2Runtime* runtime);
bool isMouseLookEnabled();

// The camera function bound at 0x269450 (GameThread); always ends in the function it wraps.
void mouseLookCameraMove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Sets the turning signs from the game's projection once; answers the text for the log line.
const char* measureMouseCamera(float pitchUnits, float yawUnits);

// Main thread, once per frame while the pointer is captured: adds the frame's mouse motion.
void accumulateMouseDelta();
// Drops all mouse movement collected so far (the pointer was given back).
void clearMouseDeltas();
// The free camera takes (true) or gives back (false) the mouse movement.
void setMouseTakenByFreeCamera(bool taken);
// The free camera's movement since the last call, in radians; false when there was none.
bool takeMouseDelta(float* outYaw, float* outPitch);

// Port 0 reads: mouse movement as right-stick deflection where the camera is not turned directly.
void applyMouseToRightStick(int32_t port, uint8_t* status);
// Main thread, once per frame: the mouse buttons and wheel that may reach the game.
void updateMouseButtons(bool passAllowed);
// Mouse code n (code - 4096: 0-4 buttons, 5 wheel up, 6 wheel down) counts as held.
bool isMouseCodeDown(uint32_t n);
