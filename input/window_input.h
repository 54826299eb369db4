// The window, focus, mouse and full-screen operations of the input side that start-up,
// initialisation and the window loop call.
#pragma once

#include <cstdint>

class PS2Runtime;

// Wraps the game's camera routine for mouse look (GVR_MOUSE_LOOK).
void installMouseLook(PS2Runtime* runtime);
// The engine panel's open state: the external GS renderer's window hides while it is open.
void setGsWindowVisible(uint8_t panelOpen);
uint8_t gsWindowPanelOpen();
// Sets the window icons from the launcher's executable beside the program, when present.
void setWindowIconFromLauncher(void* nativeWindow);
// Switches the game window between windowed and borderless full screen, showing it.
void toggleBorderlessFullscreen(void* nativeWindow);
// Once per window-loop turn: focus changes, mouse capture, mouse-look sampling.
void pollMouseAndFocus();
