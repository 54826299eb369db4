// The black box: records frames and events and writes crash, freeze and stop reports. While it
// is off every call here does nothing.
#pragma once

#include <cstdint>

class PS2Runtime;

// Decides whether the black box runs (GVR_BLACKBOX; unset follows the settings file).
void initBlackBox();
bool isBlackBoxOn();
// The runtime the black box and the engine panel read (null withdraws it).
void setBlackBoxRuntime(PS2Runtime* runtime);
PS2Runtime* blackBoxRuntime();
// Wraps the game's disc-load routine to record each disc load, when the black box is on.
void installBlackBoxLoadHook(PS2Runtime* runtime);
// One presented frame (RGBA pixels, or null for a frame without a picture).
void blackBoxCaptureFrame(const uint8_t* rgba, uint32_t width, uint32_t height);
// The user closed the window; the program is closing.
void blackBoxWindowClosed();
bool wasBlackBoxWindowClosed();
// Writes the report of the given kind ("fatal" or "stopped") with its reason (may be null):
// only when the black box is on, and only for the first such call in the process.
void blackBoxFatal(const char* kind, const char* reason);
