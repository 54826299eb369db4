// What the X server knows of a window (kept apart from the tests: Xlib's macros clash with
// the system's names).
#pragma once

#include <string>

struct SDL_Window;

struct X11Probe {
    bool ownedByOwner = false;     // WM_TRANSIENT_FOR names the owner
    std::string wmClass;           // WM_CLASS's class
    bool neverFocused = false;     // WM_HINTS with input False
    bool skipTaskbar = false;      // _NET_WM_STATE_SKIP_TASKBAR
    bool utility = false;          // _NET_WM_WINDOW_TYPE_UTILITY
    std::string title;             // WM_NAME
    int inputRectangles = -1;      // rectangles of the XShape input region
};

// False when either window is not an X11 window.
bool probeX11(SDL_Window* window, SDL_Window* owner, X11Probe& out);
