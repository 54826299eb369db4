// Focus, mouse capture, full screen and the window icon. The external GS renderer's child
// window does not exist on this host: the picture is always drawn by the processor, so focus
// coming back has nothing to restore and the panel's open state hides no window.
#include "input/window_input.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/host_window.h"
#include "host/raylib.h"
#include "input/control_mapping.h"
#include "input/detail/settings.h"
#include "input/detail/window_frame.h"
#include "input/mouse_look.h"
#include "panel/remote_control.h"

namespace {

struct MouseCaptureState {
    bool focusInitialised = false;
    bool prevFocused = false;
    bool prevMinimized = false;
    bool captureOnStart = false;
    bool captured = false;
    int32_t framesToSkip = 0;
};

struct FullscreenState {
    bool fullscreenOn = false;
    bool savedBordered = true;
    int savedX = 0, savedY = 0, savedWidth = 0, savedHeight = 0;
};

MouseCaptureState capture;     // main thread
FullscreenState fullscreen;    // main thread
std::atomic<bool> enginePanelOpen{false};

void printLine(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Without the external GS renderer the picture is drawn by the processor: nothing to restore.
void restoreGsWindowFocus() {
    if (GetWindowHandle() == nullptr) return;
    printLine("[gvr] focus back: picture drawn by the processor, nothing to restore\n");
}

// The title as the report shows it: at most 94 characters, and at most 255 bytes of UTF-8, cut
// only between characters.
std::string reportedTitle(const std::string& title) {
    size_t end = 0;
    int characters = 0;
    while (end < title.size() && characters < 94) {
        size_t next = end + 1;
        while (next < title.size() && (static_cast<unsigned char>(title[next]) & 0xC0) == 0x80) ++next;
        if (next > 255) break;
        end = next;
        ++characters;
    }
    return title.substr(0, end);
}

// Who took the focus: nothing, a window of the game, or another program with its title.
void reportFocusLoss() {
    std::string title;
    const gvr_host::FrontWindow front = gvr_host::frontWindow(title);
    const char* what = front == gvr_host::FrontWindow::Nothing         ? "nothing"
                       : front == gvr_host::FrontWindow::OfThisProgram ? "a window of the game"
                                                                       : "another program";
    if (front != gvr_host::FrontWindow::OfAnotherProgram) title.clear();
    std::printf("[gvr] focus lost: in front now %s \"%s\"\n", what, reportedTitle(title).c_str());
    std::fflush(stdout);
}

void captureMouse() {
    DisableCursor();
    capture.captured = true;
    capture.framesToSkip = 2;
    std::printf("[gvr] mouse: captured (Alt%s frees it)%s\n", isKeyMapped(KEY_ESCAPE) ? "" : " or Esc",
                mouseCodesInUse() != 0 ? "; the click that took it is not passed to the game" : "");
    std::fflush(stdout);
}

void releaseMouse(const char* reason) {
    EnableCursor();
    capture.captured = false;
    clearMouseDeltas();
    const bool focusLost = std::string(reason) == "focus lost";
    std::printf("[gvr] mouse: released (%s)%s\n", reason, focusLost ? "" : ", click in the game to take it again");
    std::fflush(stdout);
}

}  // namespace

bool isEnginePanelOpen() { return enginePanelOpen.load(); }

void setGsWindowVisible(uint8_t panelOpen) {
    // Only the state: there is no renderer window to hide or show.
    enginePanelOpen.exchange(panelOpen != 0);
}

namespace input_detail {

void pollMouseAndFocusFrame(const WindowFrame& frame) {
    const bool focused = frame.focused;
    const bool minimized = frame.minimized;
    const bool mouseLook = isMouseLookEnabled();
    if (!capture.focusInitialised) {
        capture.focusInitialised = true;
        capture.prevFocused = focused;
        capture.prevMinimized = minimized;
        capture.captureOnStart = input_detail::startsWithOne(std::getenv("GVR_FULLSCREEN")) && mouseLook;
    }
    if (focused && !minimized && (!capture.prevFocused || capture.prevMinimized)) restoreGsWindowFocus();
    else if (!focused && capture.prevFocused) reportFocusLoss();
    capture.prevFocused = focused;
    capture.prevMinimized = minimized;
    const bool active = focused && !minimized;
    const bool remote = isRemoteControlActive();

    if (mouseLook && !remote) {
        const bool panel = isEnginePanelOpen();
        if (capture.captured) {
            if (!active) releaseMouse("focus lost");
            else if (panel) releaseMouse("engine panel open");
            else if (frame.altPressed) releaseMouse("Alt");
            else if (frame.escapePressed && !isKeyMapped(KEY_ESCAPE)) releaseMouse("Esc");
        } else if (active && !panel && (capture.captureOnStart || frame.clickPressed)) {
            capture.captureOnStart = false;
            captureMouse();
        }
        if (capture.captured) {
            if (capture.framesToSkip > 0) --capture.framesToSkip;
            else accumulateMouseDelta();
        }
    }

    const bool pointerAllowed = mouseLook ? capture.captured : frame.cursorOnScreen;
    updateMouseButtons(active && !remote && !isEnginePanelOpen() && pointerAllowed);
}

bool isMouseCaptured() { return capture.captured; }

}  // namespace input_detail

void pollMouseAndFocus() {
    if (!IsWindowReady()) return;
    input_detail::WindowFrame frame;
    frame.focused = IsWindowFocused();
    frame.minimized = IsWindowMinimized();
    frame.altPressed = IsKeyPressed(KEY_LEFT_ALT) || IsKeyPressed(KEY_RIGHT_ALT);
    frame.escapePressed = IsKeyPressed(KEY_ESCAPE);
    frame.clickPressed = IsMouseButtonPressed(MOUSE_BUTTON_LEFT) || IsMouseButtonPressed(MOUSE_BUTTON_RIGHT);
    frame.cursorOnScreen = IsCursorOnScreen();
    input_detail::pollMouseAndFocusFrame(frame);
}

void toggleBorderlessFullscreen(void* nativeWindow) {
    if (nativeWindow == nullptr) return;
    auto* window = static_cast<SDL_Window*>(nativeWindow);
    FullscreenState& f = fullscreen;
    if (!f.fullscreenOn) {
        f.savedBordered = (SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS) == 0;
        SDL_GetWindowPosition(window, &f.savedX, &f.savedY);
        SDL_GetWindowSize(window, &f.savedWidth, &f.savedHeight);
        SDL_Rect monitor{0, 0, 0, 0};
        const int display = SDL_GetWindowDisplayIndex(window);
        SDL_GetDisplayBounds(display < 0 ? 0 : display, &monitor);
        // The whole monitor (not its work area), one line taller, so that the system does not
        // take the window for an exclusive full-screen one.
        SDL_SetWindowBordered(window, SDL_FALSE);
        SDL_SetWindowPosition(window, monitor.x, monitor.y);
        SDL_SetWindowSize(window, monitor.w, monitor.h + 1);
        SDL_ShowWindow(window);
        SDL_RaiseWindow(window);
        f.fullscreenOn = true;
    } else {
        SDL_SetWindowBordered(window, f.savedBordered ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowPosition(window, f.savedX, f.savedY);
        SDL_SetWindowSize(window, f.savedWidth, f.savedHeight);
        SDL_ShowWindow(window);
        f.fullscreenOn = false;
    }
}

namespace input_detail {

void setWindowIconFromFolder(void* nativeWindow, const std::filesystem::path& folder) {
    if (nativeWindow == nullptr) return;
    std::error_code error;
    const std::filesystem::path icon = folder / "Valdoria.png";
    if (!std::filesystem::is_regular_file(icon, error)) return;
    // Any failure leaves the window's icon as it was, and says nothing.
    Image image = gvr_host::loadImageQuietly(icon.string().c_str());
    if (image.data == nullptr) return;
    SetWindowIcon(image);
    UnloadImage(image);
}

}  // namespace input_detail

void setWindowIconFromLauncher(void* nativeWindow) {
    if (nativeWindow == nullptr) return;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.has_parent_path()) return;
    input_detail::setWindowIconFromFolder(nativeWindow, self.parent_path());
}
