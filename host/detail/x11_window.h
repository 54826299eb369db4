#pragma once
// The X11 display and window behind an SDL window, for the requests to the X server that SDL
// does not make itself (owned windows' hints, the pointer's real buttons, the active window).
#include <SDL.h>

#if defined(GVR_HOST_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>

namespace gvr_host::detail {

// False when there is no window or it is not an X11 one.
bool x11Window(SDL_Window* window, Display*& display, ::Window& xwindow);

}  // namespace gvr_host::detail
#endif
