// What the desktop knows beyond SDL's events: the buttons the pointer really holds (SDL learns of
// a release only when it is sent to one of its windows, so a button let go while the window was
// unmapped stays down for it), and which window is in front (under X11 the window manager names
// it on the root window).
#include <SDL.h>
#include <SDL_syswm.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "host/detail/x11_window.h"
#include "host/host_window.h"
#include "host/input_mapping.h"
#include "host/raylib.h"

#if defined(GVR_HOST_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#define GVR_DESKTOP_X11 1
#endif

namespace gvr_host {
namespace {

#if GVR_DESKTOP_X11

using detail::x11Window;

// The property reads name windows of other clients, which may be gone by then: their errors are
// caught here instead of ending the program in Xlib's default handler.
bool propertyError = false;
int recordError(Display*, XErrorEvent*) {
    propertyError = true;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        propertyError = false;
        previous_ = XSetErrorHandler(recordError);
    }
    ~ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    bool failed() {
        XSync(display_, False);
        return propertyError;
    }

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// The property's items (format 8 or 32) as bytes, or nothing when it is absent or of another type.
bool readProperty(Display* display, ::Window window, Atom property, Atom type, std::string& bytes,
                  int& format) {
    Atom actualType = None;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bytes.clear();
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format, &items, &after,
                           &data) != Success)
        return false;
    const bool ok = data != nullptr && actualType == type && (format == 8 || format == 32);
    // Xlib hands 32-bit items as longs.
    if (ok) bytes.assign(reinterpret_cast<const char*>(data), items * (format == 32 ? sizeof(long) : 1));
    if (data) XFree(data);
    return ok && items > 0;
}

bool readLong(Display* display, ::Window window, const char* name, Atom type, long& value) {
    std::string bytes;
    int format = 0;
    if (!readProperty(display, window, XInternAtom(display, name, False), type, bytes, format) || format != 32)
        return false;
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
}

std::string windowTitle(Display* display, ::Window window) {
    std::string title;
    int format = 0;
    if (readProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                     XInternAtom(display, "UTF8_STRING", False), title, format) &&
        format == 8)
        return title;
    title.clear();
    XTextProperty text{};
    if (XGetWMName(display, window, &text) != 0 && text.value != nullptr) {
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list != nullptr) {
            if (count > 0 && list[0] != nullptr) title = list[0];
            XFreeStringList(list);
        }
        XFree(text.value);
    }
    return title;
}

// A window of this program: the game window itself, or one whose client says it is this process
// on this machine.
bool ofThisProcess(Display* display, ::Window window, ::Window gameWindow) {
    if (window == gameWindow) return true;
    long pid = 0;
    if (!readLong(display, window, "_NET_WM_PID", XA_CARDINAL, pid) || pid != static_cast<long>(getpid()))
        return false;
    std::string machine;
    int format = 0;
    if (!readProperty(display, window, XA_WM_CLIENT_MACHINE, XA_STRING, machine, format)) return true;
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) return true;
    return std::string(machine.c_str()) == host;
}

#endif

}  // namespace

uint32_t releasedPointerButtons(void* nativeWindow, uint32_t believedDown) {
    auto* window = static_cast<SDL_Window*>(nativeWindow);
    uint32_t released = 0;
#if GVR_DESKTOP_X11
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (x11Window(window, display, xwindow)) {
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XQueryPointer(display, xwindow, &root, &child, &rootX, &rootY, &x, &y, &mask);
        // The core pointer state holds the three main buttons; the side buttons keep what the
        // events said.
        constexpr unsigned int kXButton[3] = {Button1, Button3, Button2};
        constexpr unsigned int kXMask[3] = {Button1Mask, Button3Mask, Button2Mask};
        for (int b = 0; b < 3; ++b) {
            if (!(believedDown & (1u << b)) || (mask & kXMask[b])) continue;
            released |= 1u << b;
            // The release SDL missed, sent to its window, so that its own state lets the next
            // press through (it drops a press of a button that it counts as down).
            XEvent event{};
            event.xbutton.type = ButtonRelease;
            event.xbutton.display = display;
            event.xbutton.window = xwindow;
            event.xbutton.root = root;
            event.xbutton.time = CurrentTime;
            event.xbutton.x = x;
            event.xbutton.y = y;
            event.xbutton.x_root = rootX;
            event.xbutton.y_root = rootY;
            event.xbutton.state = mask | kXMask[b];
            event.xbutton.button = kXButton[b];
            event.xbutton.same_screen = True;
            XSendEvent(display, xwindow, False, ButtonReleaseMask, &event);
        }
        XFlush(display);
        return released;
    }
#endif
    // Elsewhere SDL's global state is what the system says (or, without one, SDL's own).
    (void)window;
    const Uint32 mask = SDL_GetGlobalMouseState(nullptr, nullptr);
    for (int b = 0; b < 5; ++b)
        if ((believedDown & (1u << b)) && !(mask & SDL_BUTTON(sdlMouseButtonForRaylib(b)))) released |= 1u << b;
    return released;
}

FrontWindow frontWindow(std::string& title) {
    title.clear();
    auto* window = static_cast<SDL_Window*>(GetWindowHandle());
#if GVR_DESKTOP_X11
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (x11Window(window, display, xwindow)) {
        ErrorTrap trap(display);
        long active = 0;
        if (!readLong(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW, active) || active == 0)
            return FrontWindow::Nothing;
        const auto front = static_cast<::Window>(active);
        if (ofThisProcess(display, front, xwindow))
            return trap.failed() ? FrontWindow::Nothing : FrontWindow::OfThisProgram;
        title = windowTitle(display, front);
        if (trap.failed()) {  // gone meanwhile
            title.clear();
            return FrontWindow::Nothing;
        }
        return FrontWindow::OfAnotherProgram;
    }
#endif
    // Without a window system to ask, only SDL's own windows are known.
    return SDL_GetKeyboardFocus() != nullptr ? FrontWindow::OfThisProgram : FrontWindow::OfAnotherProgram;
}

}  // namespace gvr_host
