// The game window's side of input, on the main thread: focus tracking and the mouse capture of
// mouse look (once per frame), the engine panel's open state, borderless full screen and the
// window icon. The native window handle is raylib's GetWindowHandle (an SDL window here).
#pragma once

#include <cstdint>

#include "input/mouse_look.h"  // installMouseLook, called by the start-up

class PS2Runtime;

// Once per frame, right after EndDrawing: focus changes, pointer capture and release, the
// mouse movement for mouse look and the mouse buttons that may reach the game.
void pollMouseAndFocus();
bool isEnginePanelOpen();
// The engine panel's hook reports each change of its open state; the external GS renderer's
// window, which this host has not, would hide while the panel is open.
void setGsWindowVisible(uint8_t panelOpen);
// Switches the game window between its framed form and a borderless window over its monitor.
void toggleBorderlessFullscreen(void* nativeWindow);
// Gives the window the icon "Valdoria.png" beside the executable, when there is one.
void setWindowIconFromLauncher(void* nativeWindow);
