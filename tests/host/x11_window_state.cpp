/*
 * Asks SDL for a window's native X11 handles, then sends map and unmap requests straight to the X
 * server instead of through SDL's show and hide calls; without GVR_HOST_X11 both requests do
 * nothing.
 */
#include "tests/host/x11_window_state.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if GVR_HOST_X11
#include <X11/Xlib.h>
#endif

namespace test_x11 {

namespace {

bool x11Info(SDL_Window* window, SDL_SysWMinfo& info) {
    // SDL_GetWindowWMInfo reads the version from the struct, so it must be filled in before the
    // call.
    SDL_VERSION(&info.version);
    return window != nullptr && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

unsigned long windowId(SDL_Window* window) {
    SDL_SysWMinfo info;
    return x11Info(window, info) ? static_cast<unsigned long>(info.info.x11.window) : 0;
}

void unmap(SDL_Window* window) {
#if GVR_HOST_X11
    SDL_SysWMinfo info;
    if (!x11Info(window, info)) return;
    XUnmapWindow(info.info.x11.display, info.info.x11.window);
    XFlush(info.info.x11.display);
#else
    (void)window;
#endif
}

void mapFromAnotherConnection(unsigned long windowId) {
#if GVR_HOST_X11
    Display* other = XOpenDisplay(nullptr);
    if (other == nullptr) return;
    XMapWindow(other, static_cast<Window>(windowId));
    XFlush(other);
    XCloseDisplay(other);
#else
    (void)windowId;
#endif
}

}  // namespace test_x11
