// Windows owned by the game window, in the manner of user32's owned popup windows: a window
// class with a procedure, a window made hidden with extended styles, moved, shown and hidden,
// painted from 32-bit top-down pictures, and a small message queue that its thread pumps.
//
// SDL windows can only be made and driven on the thread that runs the game window, so every
// call here may come from any thread: creation waits for the window thread to make the window
// (at its next frame, or at once on that thread); the other calls are recorded and carried out
// at the window thread's next frame. The window thread also answers for the styles: a window
// with WS_EX_NOACTIVATE hands the keyboard focus back to its owner, one with WS_EX_TRANSPARENT
// lets pointer input through to its owner (an empty input region under X11; elsewhere its pointer
// events are passed on to the owner in the owner's coordinates).
#pragma once

#include <cstdint>
#include <vector>

namespace gvr_host {

using OwnedWindow = uint32_t;  // a window handle; 0 is none

// Extended styles, with the values of Windows.
constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
constexpr uint32_t WS_EX_LAYERED = 0x00080000;
constexpr uint32_t WS_EX_NOACTIVATE = 0x08000000;
constexpr uint32_t WS_POPUP = 0x80000000;
// SetWindowPos flags that the layer honours: the others (no z-order, no owner z-order) are what
// it always does.
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr int SW_HIDE = 0;

// The messages a window's procedure receives from the queue.
enum class OwnedWindowMessage : uint32_t { Paint = 0x000F };  // WM_PAINT

using OwnedWindowProc = void (*)(OwnedWindow window, OwnedWindowMessage message);

struct ScreenRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const ScreenRect&) const = default;
};

// A window class: the name, the procedure, and the background (black when blackBackground).
// Registering a name twice fails, as RegisterClass does.
bool registerWindowClass(const char* className, OwnedWindowProc procedure, bool blackBackground);

// Makes a hidden window of a registered class at (x, y) with the size w x h, owned by `owner`,
// which must be the game window (GetWindowHandle()). 0 when the class is unknown, the owner is
// not the game window, or the window cannot be made.
OwnedWindow createOwnedWindow(uint32_t exStyle, const char* className, const char* title, uint32_t style, int32_t x,
                              int32_t y, int32_t w, int32_t h, void* owner);
bool destroyOwnedWindow(OwnedWindow window);
bool isOwnedWindow(OwnedWindow window);

// IsWindow, IsIconic, IsWindowVisible, GetClientRect + ClientToScreen for the game window, as the
// window thread saw it at its latest frame.
bool isGameWindow(void* window);
bool gameWindowMinimised(void* window);
bool gameWindowVisible(void* window);
bool gameWindowClientOnScreen(void* window, ScreenRect& client);

// SetWindowPos with a position and a size; with SWP_SHOWWINDOW it also shows the window.
bool setOwnedWindowPos(OwnedWindow window, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags);
// ShowWindow: SW_HIDE hides the window; any other command shows it without activating it.
bool showOwnedWindow(OwnedWindow window, int command);
// SetLayeredWindowAttributes with LWA_ALPHA: the window's constant opacity (255 opaque).
bool setOwnedWindowAlpha(OwnedWindow window, uint8_t alpha);
void setOwnedWindowUserData(OwnedWindow window, void* data);
void* ownedWindowUserData(OwnedWindow window);

// Paints a top-down BGRA picture (width x 4 bytes a row) onto the whole client area: copied when
// the sizes match, else stretched with smoothing.
bool paintOwnedWindow(OwnedWindow window, const uint8_t* bgra, int32_t width, int32_t height);

// PeekMessage with removal for one window: false when its queue is empty.
bool peekOwnedWindowMessage(OwnedWindow window, OwnedWindowMessage& message);

// On the window thread: carries out what other threads asked (also done at every frame's event
// poll). Elsewhere it does nothing. Used by waits of the window thread that other threads'
// windows depend on, as a message wait that delivers sent messages.
void deliverOwnedWindowRequests();

// What the window thread shows of an owned window (for checks): whether it exists and is
// shown, its position and size, its SDL window (as void*), and its SDL window id.
struct OwnedWindowState {
    bool exists = false;
    bool shown = false;
    ScreenRect rect;
    void* sdlWindow = nullptr;
    uint32_t sdlWindowId = 0;
};
// Window thread only.
OwnedWindowState ownedWindowState(OwnedWindow window);
std::vector<OwnedWindow> ownedWindows();
// Reads the window's client area as BGRA, top row first. Window thread only.
bool readOwnedWindowPixels(OwnedWindow window, std::vector<uint8_t>& bgra, int32_t& width, int32_t& height);

}  // namespace gvr_host
