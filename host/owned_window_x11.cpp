// The X11 part of the owned windows' styles: the owner as WM_TRANSIENT_FOR (the window manager
// keeps an owned window above its owner), the class as WM_CLASS, no keyboard input for a window
// that is never activated (WM_HINTS input False), an empty input region (the XShape extension)
// for a window that lets pointer input through to the windows below it, and showing without
// the focus that SDL hands a shown window when no window manager runs.
#include <SDL.h>
#include <SDL_syswm.h>

#include <string>

#include "host/detail/owned_windows.h"
#include "host/detail/x11_window.h"
#include "host/owned_window.h"

#if defined(GVR_HOST_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace gvr_host::detail {

bool x11Window(SDL_Window* window, Display*& display, ::Window& xwindow) {
    if (!window) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    display = info.info.x11.display;
    xwindow = info.info.x11.window;
    return display != nullptr && xwindow != 0;
}

bool applyNativeOwnedStyle(SDL_Window* window, SDL_Window* owner, const char* className, uint32_t exStyle) {
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (!x11Window(window, display, xwindow)) return false;
    Display* ownerDisplay = nullptr;
    ::Window ownerWindow = 0;
    if (x11Window(owner, ownerDisplay, ownerWindow) && ownerDisplay == display)
        XSetTransientForHint(display, xwindow, ownerWindow);
    std::string name = className ? className : "";
    XClassHint* classHint = XAllocClassHint();
    if (classHint) {
        classHint->res_name = name.data();
        classHint->res_class = name.data();
        XSetClassHint(display, xwindow, classHint);
        XFree(classHint);
    }
    if (exStyle & WS_EX_NOACTIVATE) {
        XWMHints* hints = XGetWMHints(display, xwindow);
        if (!hints) hints = XAllocWMHints();
        if (hints) {
            hints->flags |= InputHint;
            hints->input = False;
            XSetWMHints(display, xwindow, hints);
            XFree(hints);
        }
    }
    bool passes = false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if ((exStyle & WS_EX_TRANSPARENT) && XShapeQueryExtension(display, &eventBase, &errorBase) &&
        XShapeQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 1))) {
        XShapeCombineRectangles(display, xwindow, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        passes = true;
    }
    XFlush(display);
    return passes;
}

bool showNative(SDL_Window* window, bool show) {
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (!x11Window(window, display, xwindow)) return false;
    if (show) XMapRaised(display, xwindow);
    else XUnmapWindow(display, xwindow);
    XFlush(display);
    return true;
}

}  // namespace gvr_host::detail

#else

namespace gvr_host::detail {

// Drivers without a native window system (offscreen, dummy): the styles the window thread
// keeps itself are all there is.
bool applyNativeOwnedStyle(SDL_Window*, SDL_Window*, const char*, uint32_t) { return false; }
bool showNative(SDL_Window*, bool) { return false; }

}  // namespace gvr_host::detail

#endif
