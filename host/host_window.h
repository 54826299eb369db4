// What the host layer tells about itself beyond the raylib calls: which renderer draws the
// window, and the pixels of the frame in progress (for checks of what was drawn); and an image
// load that prints nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/raylib.h"

namespace gvr_host {

// "OpenGL (<GL renderer>)" or "SDL software renderer"; "none" without a window.
const char* rendererName();
bool rendererIsOpenGl();

// How often the key went down since the window opened, as of the latest frame (auto-repeats are
// no presses; the count wraps). A caller that looks at its own pace, less often than once a
// frame, compares it with the count it saw last: every press since then shows, however short,
// and a held key only once.
uint32_t keyPressCount(int key);

// Of the mouse buttons given (bit n for raylib button n), those the pointer does not hold now.
// Under X11 SDL is told of their release too. Main thread.
uint32_t releasedPointerButtons(void* nativeWindow, uint32_t believedDown);

// The window in front of the desktop now: none, one of this program's, or another program's
// (with its title in UTF-8). Under X11 the window manager's active window; elsewhere only SDL's
// own windows are known. Main thread.
enum class FrontWindow { Nothing, OfThisProgram, OfAnotherProgram };
FrontWindow frontWindow(std::string& title);

// Draws the pending batch, then reads the colour buffer of the frame in progress: RGBA8, top
// row first, width × height of the drawable. Main thread, between BeginDrawing and EndDrawing.
bool readScreenPixels(std::vector<unsigned char>& rgba, int& width, int& height);

// LoadImage without its warning, for a caller whose failures say nothing (the window icon).
Image loadImageQuietly(const char* fileName);

}  // namespace gvr_host
