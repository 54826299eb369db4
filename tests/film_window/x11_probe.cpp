/*
 * Reads the window-manager properties of one window from the X server and fills the caller's
 * X11Probe. Both SDL windows are first turned into Xlib handles; if either cannot be, the call
 * returns false and leaves the result untouched. Each property is then queried by itself, so a
 * missing one does not stop the rest. Builds without X11 get a stub that returns false.
 */
#include "x11_probe.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <vector>

#if defined(GVR_HOST_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace {

bool x11Of(SDL_Window* w, Display*& display, ::Window& window) {
    SDL_SysWMinfo info;
    // SDL checks this version to learn which struct layout the caller was built with, so it is set
    // before the query.
    SDL_VERSION(&info.version);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    display = info.info.x11.display;
    window = info.info.x11.window;
    return true;
}

bool hasAtom(Display* d, ::Window w, const char* property, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // The length 64 counts 32-bit units, so at most 64 atoms are searched. Xlib returns format-32
    // items as longs, which is why the data can be read as Atom.
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        found = std::find(atoms, atoms + count, XInternAtom(d, name, False)) != atoms + count;
        XFree(data);
    }
    return found;
}

}  // namespace

bool probeX11(SDL_Window* window, SDL_Window* owner, X11Probe& out) {
    Display* d = nullptr;
    Display* od = nullptr;
    ::Window w = 0, o = 0;
    if (!x11Of(window, d, w) || !x11Of(owner, od, o)) return false;
    ::Window transientFor = 0;
    out.ownedByOwner = XGetTransientForHint(d, w, &transientFor) && transientFor == o;
    XClassHint cls{};
    if (XGetClassHint(d, w, &cls)) {
        out.wmClass = cls.res_class ? cls.res_class : "";
        XFree(cls.res_name);
        XFree(cls.res_class);
    }
    if (XWMHints* hints = XGetWMHints(d, w)) {
        // The input field means nothing unless InputHint is set in flags.
        out.neverFocused = (hints->flags & InputHint) && !hints->input;
        XFree(hints);
    }
    out.skipTaskbar = hasAtom(d, w, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR");
    out.utility = hasAtom(d, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY");
    char* title = nullptr;
    if (XFetchName(d, w, &title) && title) {
        out.title = title;
        XFree(title);
    }
    int count = -1, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
    // 0 means an empty input region: pointer events pass through the window.
    out.inputRectangles = count;
    if (rects) XFree(rects);
    return true;
}

#else

bool probeX11(SDL_Window*, SDL_Window*, X11Probe&) { return false; }

#endif
